/*
 * Composes assemblies into a dependency-injection container and checks what the container answers,
 * without launching an application. The first two tests create a container over one assembly under
 * test, resolve keys from it and compare object identities, because identity is what separates a
 * shared object from one made per request. The third composes the kit's whole list and asks only
 * about definitions, scopes and log output, so it needs none of the kit's objects to exist. A
 * small assembly declared here supplies the two collaborators that the logging formatters look up
 * by key.
 */
#include "kit/core/VNKKitAssemblies.h"
#include "kit/storage/provider/VNKStorageComponentAssembly.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// The identity and the account manager the formatters are made over.
class IdentityAssembly : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "IdentityAssembly"; }
    void registerDefinitions(Registry& r) override {
        // The initializer captures this, so the assembly must live as long as the container may
        // run it. The test holds the assembly in a local declared before the container, which is
        // therefore destroyed after it.
        r.define<VNKAppInfo>("appInfo").scope(Scope::Singleton).initializer([this](Container&) { return appInfo; });
        // The key is defined but yields null, so the formatters are built here without an account
        // manager.
        r.define<VNKAccountManager>("accountManager")
            .scope(Scope::Singleton)
            .initializer([](Container&) -> std::shared_ptr<VNKAccountManager> { return nullptr; });
    }
    // Public so that a test can compare this pointer with the one a formatter holds.
    std::shared_ptr<VNKAppInfo> appInfo = std::make_shared<VNKAppInfo>("Vorn", "8.0", "iOS", "16.1");
};

// The order of the fields matters: flagsOf and the expectation tables fill them by position. For
// example {false, false, false, true, true} means free memory and timestamp only.
struct Flags {
    bool newline, appInfo, userInfo, freeMemory, timestamp;
};

Flags flagsOf(const VNKLogFormatter& f) {
    return {f.appendNewLineCharacter(), f.includeAppInfo(), f.includeUserInfo(), f.includeFreeMemory(), f.includeTimestamp()};
}

// Plain aggregates have no built-in equality. A field added to Flags must be added here too, or a
// difference in it would go unnoticed.
bool operator==(const Flags& a, const Flags& b) {
    return a.newline == b.newline && a.appInfo == b.appInfo && a.userInfo == b.userInfo && a.freeMemory == b.freeMemory &&
           a.timestamp == b.timestamp;
}

}  // namespace

// Resolves each formatter key twice and compares the flags with a table, then resolves the two
// sinks and checks that the formatter each carries has the flags of a table row.
TEST(KitAssemblies, LoggingFormattersAreNewPerRequestWithTheirFlagsAndTheSinksAreShared) {
    auto slot = std::make_shared<VNKContainerSlot>();
    auto identity = std::make_shared<IdentityAssembly>();
    auto c = Container::create({std::make_shared<VNKLoggingComponentAssembly>(slot), identity});
    const std::vector<std::pair<std::string, Flags>> table = {
        {"fullLogFormatter", {true, true, true, true, true}},
        {"basicLogFormatter", {false, false, false, true, true}},
        {"ttyLogFormatter", {false, false, false, false, true}},
    };
    for (const auto& [key, flags] : table) {
        // Both results stay alive while they are compared, so different addresses really mean two
        // objects and not one address used again.
        auto first = c->get<VNKLogFormatter>(key);
        auto second = c->get<VNKLogFormatter>(key);
        ASSERT_TRUE(first && second) << key;
        EXPECT_NE(first, second) << key;
        EXPECT_TRUE(flagsOf(*first) == flags) << key;
        EXPECT_EQ(first->appInfo(), identity->appInfo) << key;
        EXPECT_EQ(c->scopeOf(key), Scope::Prototype) << key;
    }
    auto asl = c->get<VNKFormattingLogSink>("aslLogger");
    EXPECT_EQ(asl, c->get<VNKFormattingLogSink>("aslLogger"));
    // The expected object comes from a static call that involves no container, so this sink is
    // shared beyond the container that hands it out.
    EXPECT_EQ(asl, VNKFormattingLogSink::sharedSystemLogSink());
    ASSERT_TRUE(asl->logFormatter());
    // Compared by flags and not by pointer: formatters are new per request, so the sink's own one
    // could not equal another that is asked for here. The expected flags are the basicLogFormatter
    // row, and those of the tty sink below are the ttyLogFormatter row.
    EXPECT_TRUE(flagsOf(*asl->logFormatter()) == (Flags{false, false, false, true, true}));
    auto tty = c->get<VNKFormattingLogSink>("ttyLogger");
    ASSERT_TRUE(tty->logFormatter());
    EXPECT_TRUE(flagsOf(*tty->logFormatter()) == (Flags{false, false, false, false, true}));
    EXPECT_TRUE(tty->colorsEnabled());
    EXPECT_FALSE(asl->colorsEnabled());
}

TEST(KitAssemblies, TheStorageAssemblyAnswersItsKeys) {
    // The process id in the name keeps test processes that run side by side out of each other's
    // directory.
    auto sandbox = std::filesystem::temp_directory_path() / ("vorn-kit-assemblies-" + std::to_string(::getpid()));
    platform::foundation::SandboxPaths::setRoot(sandbox.string());
    auto storage = std::make_shared<VNKStorageComponentAssembly>();
    auto c = Container::create({storage});
    // The container must answer with the very object that the assembly returns when it is asked
    // directly.
    EXPECT_EQ(c->get<VNKStorageFactory>("storageProvider"), storage->storageProvider());
    auto metrics = c->get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:", {Value("Metrics")});
    auto again = c->get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:", {Value("Metrics")});
    ASSERT_TRUE(metrics && again);
    EXPECT_NE(metrics, again);
    // An empty Value stands in for the group, and a controller must still come back.
    EXPECT_TRUE(c->get<VNKStorageController>("storageControllerInCurrentUserScopeWithGroup:", {Value()}));
    platform::foundation::SandboxPaths::setRoot(std::nullopt);
    std::filesystem::remove_all(sandbox);
}

// Compares the names as one vector, so a missing, extra or moved assembly fails alike.
TEST(KitAssemblies, KeysAreUniqueOverTheKitsAssembliesAndTheOrderIsTheContainers) {
    auto assemblies = VNKAssembly::allAssemblies();
    std::vector<std::string> names;
    for (const auto& a : assemblies) names.push_back(a->assemblyName());
    EXPECT_EQ(names, (std::vector<std::string>{"VNKAssembly", "VNKAccountComponentAssembly", "VNKCameraRollComponentAssembly",
                                               "VNKControllerAssembly", "VNKFeaturesComponentAssembly", "VNKLoggingComponentAssembly",
                                               "VNKMetricsComponentAssembly", "VNKPlaybackComponentAssembly", "VNKPlayerComponentAssembly",
                                               "VNKServerComponentAssembly", "VNKSettingComponentAssembly", "VNKStorageComponentAssembly",
                                               "VNKSyncComponentAssembly"}));
    // Composition registers without creating anything; a key defined twice would be reported.
    vorn::test::LogCapture log;
    // The log capture is already in place here, because a duplicate key would be reported while
    // the container is being created.
    auto c = Container::create(assemblies);
    EXPECT_EQ(log.count("is defined twice"), 0u);
    EXPECT_FALSE(c->isLoaded());
    // A key's colons mark its arguments, as in Objective-C selectors, and they are part of the
    // key: leaving one out would ask for a different definition.
    for (const char* key : {"appInfo", "appController", "accountManager", "accountController", "deviceComponentFactory", "serverManager",
                            "appSettings", "storageProvider", "webServer", "playerManager", "syncEngine", "cameraUploadEngine",
                            "featureAssistantOfKind:forParticipant:", "aslLogger", "ttyLogger", "vornMediaServerManager",
                            "photosAuthorizationHelper", "assetsProcessorWithAssetType:"}) {
        EXPECT_TRUE(c->hasDefinition(key)) << key;
    }
    EXPECT_EQ(c->scopeOf("accountController"), Scope::Prototype);
    EXPECT_EQ(c->scopeOf("nowPlayingManagerWithPlayer:"), Scope::ObjectGraph);
    // One authorization helper for the process, a new camera-roll processor for every request.
    EXPECT_EQ(c->scopeOf("photosAuthorizationHelper"), Scope::Singleton);
    EXPECT_EQ(c->scopeOf("assetsProcessorWithAssetType:"), Scope::Prototype);
}
