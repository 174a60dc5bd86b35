/*
 * Launches a test app through AppHarness over recording kit assemblies and checks what the launch
 * and later app events did. The harness makes the delegate itself from a registered class name, so
 * the fixture passes its choices through static fields of TestAppDelegate, set before the launch.
 * The kit's fakes write their calls into one ordered record, which the tests compare along with
 * the log and process-wide state such as the shared cache. Sandbox root and keychain backend are
 * process-wide too: SetUp installs them before a harness exists and TearDown takes them away
 * again.
 */
#include "kit/camera-upload/VNKAssetController.h"
#include "kit/core/VNKAppDelegate.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNKNetworkActivityIndicator.h"
#include "kit/images/VNKMemoryDiskCache.h"
#include "kit/logging/VNKLogging.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Idioms.h"
#include "platform/security/Keychain.h"
#include "platform/testing/AppHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/TestKitAssemblies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using kitfakes::TestKitAssemblies;
using platform::foundation::BackgroundFetchResult;
using platform::foundation::Value;
using platform::testing::AppHarness;

namespace {

// The app shell's part in tests: the recording kit assemblies, optionally a requirements
// assembly, and the "logging.verbose" setting kept here instead of in a settings store.
class TestAppDelegate : public VNKAppDelegate {
public:
    // Static because the registered factory makes the delegate without arguments. The value is
    // read when the delegate is asked for its kit assemblies, so a later change does not reach
    // that delegate.
    static inline std::shared_ptr<TestKitAssemblies> nextKit;
    static inline bool nextWithRequirements = true;
    static inline bool storedVerbose = false;

    // Empty until kitAssemblies() has run. Under the fixture it is the same object as nextKit, so
    // both lead to one record.
    std::shared_ptr<TestKitAssemblies> kit;
    // Kept so that a test can report a later change of the setting by calling the block itself, as
    // a settings store would.
    VNKSettingObservationBlock verboseObserver;
    uint64_t verboseOptions = 0;

    std::vector<std::shared_ptr<platform::di::Assembly>> kitAssemblies() override {
        // A null nextKit still gives a working kit, but then the calls are reachable only through
        // this delegate's own kit field.
        kit = nextKit ? nextKit : std::make_shared<TestKitAssemblies>();
        return {kit};
    }
    std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() override {
        if (!nextWithRequirements) return {};
        return {std::make_shared<VNKKitOnlyRequirementsAssembly>()};
    }
    void observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                   VNKSettingObservationBlock block) override {
        // The observation goes into the same record as the managers' calls, which is what lets a
        // test place it before the embedded server's start.
        kit->record->add("observe:" + keyPath);
        verboseOptions = options;
        verboseObserver = block;
        // The block runs at once, inside the registration, with an empty old value and the stored
        // setting as the new one. The launch therefore knows the verbosity before its next step.
        block(Value(), Value(storedVerbose));
    }
    // The app's extra headers, which the kit's requests ask for through the device component factory.
    std::optional<platform::foundation::Dictionary> headersForHTTPRequestSerializer(const VNKHTTPRequestSerializer&) override {
        return platform::foundation::Dictionary{{"X-Test-App", "1"}};
    }
};

// Gives each test a fresh kit and sandbox. Tests that launch one app per case also call SetUp and
// TearDown themselves, so both must bear being run twice in a row: creating folders that exist and
// removing a folder that is gone are not errors.
class AppLaunchTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox / "tmp");
        platform::foundation::SandboxPaths::setRoot(sandbox.string());
        // A new in-memory backend each time, so nothing an earlier launch stored in the keychain
        // is found by the next one.
        platform::security::Keychain::setDefaultBackend(std::make_shared<platform::security::InMemoryKeychainBackend>());
        platform::foundation::Application::registerDelegateClass("TestAppDelegate", [] { return vn::make<TestAppDelegate>(); });
        // A new kit starts with an empty record and zeroed attempt counters. Counts such as "once"
        // in the tests rely on this, also inside loops over cases.
        TestAppDelegate::nextKit = std::make_shared<TestKitAssemblies>();
        TestAppDelegate::nextWithRequirements = true;
        TestAppDelegate::storedVerbose = false;
    }
    void TearDown() override {
        // The launch clears the export folder on the camera roll's queue; let it finish inside the sandbox.
        VNKAssetController::dirScheduler()->sync([] {});
        platform::security::Keychain::setDefaultBackend(nullptr);
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        std::filesystem::remove_all(sandbox);
    }

    // Usable before the launch as well, which is how a test arranges a failure in the kit that the
    // delegate will hand over.
    std::shared_ptr<TestKitAssemblies> kit() { return TestAppDelegate::nextKit; }

    // The process id keeps test processes running side by side out of each other's folders. Within
    // one process the path stays the same, hence the removal in TearDown.
    std::filesystem::path sandbox = std::filesystem::temp_directory_path() / ("vorn-app-launch-" + std::to_string(::getpid()));
};

}  // namespace

TEST_F(AppLaunchTest, LaunchWiresAndStartsInOrder) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(delegate);
    EXPECT_TRUE(harness.launch());
    // Compared as a whole, so a missing, extra or reordered call fails the test. Handlers and
    // player helpers come before the observation, and the observation before the embedded server's
    // start.
    const std::vector<std::string> expected = {
        "accountManager.setCloud:cloud",
        "libraryManager.setServerManager:serverManager",
        "storageProvider.setAccountController",
        "webServer.addRequestHandler:nanoServerRequestHandler",
        "webServer.addRequestHandler:?",  // the player manager
        "webServer.addRequestHandler:resourcePublisher",
        "webServer.addRequestHandler:serverProxyRequestHandler",
        "webServer.addRequestHandler:cameraRollRequestHandler",
        "webServer.addRequestHandler:syncEventManager",
        "interruptionListenerWithPlayer:",
        "nowPlayingManagerWithPlayer:",
        "remoteControlEventResponderWithPlayer:",
        "observe:logging.verbose",
        "embeddedServerManager.start",
        "serverManager.refresh",
        "playerManager.refresh",
        "friendManager.update",
        "accountManager.refreshAccountData",
        "appVersionRecorder.recordVersion",
        "syncListManager.refresh",  // on the next turn of the main loop, after the launch
    };
    // This comparison has to come before the remote control event below, which adds a further
    // entry to the same record.
    EXPECT_EQ(kit()->record->calls(), expected);
    EXPECT_EQ(delegate->verboseOptions, 14u);

    // Links the container leaves apart are made by the launch.
    auto& c = *delegate->factory();
    VNKHTTPRequestSerializer serializer(nullptr, {});
    // The extra header goes the whole way round: the container's component factory asks the app
    // delegate, whose override supplies it.
    auto extra = c.get<VNKDeviceComponentFactory>("deviceComponentFactory")->headersForHTTPRequestSerializer(serializer);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->objectForKey("X-Test-App").stringValue(), "1");
    EXPECT_EQ(delegate->appController(), c.get<VNKAppController>("appController"));
    EXPECT_EQ(delegate->appController()->delegate(), std::dynamic_pointer_cast<VNKAppControllerDelegate>(delegate));
    ASSERT_TRUE(delegate->accountController());
    EXPECT_EQ(delegate->accountController()->delegate(), std::dynamic_pointer_cast<VNKAccountControllerDelegate>(delegate));
    auto storage = c.get<kitfakes::RecordingStorageProvider>("storageProvider");
    // The storage provider gets an account controller of its own. Sharing the delegate's would
    // pass the recorded call above, so the difference is checked here.
    EXPECT_NE(storage->accountController, delegate->accountController());
    auto player = c.get<kitfakes::RecordingPlayerManager>("playerManager")->player;
    auto responder = std::dynamic_pointer_cast<kitfakes::RecordingPlayerHelper>(delegate->remoteControlEventResponder());
    ASSERT_TRUE(responder);
    EXPECT_EQ(responder->player, player);
    delegate->remoteControlReceivedWithEvent(
        platform::av::RemoteControlEvent::remoteControl(platform::av::EventSubtype::RemoteControlPlay));
    EXPECT_EQ(kit()->record->count("remoteControlEventResponderWithPlayer:.event:100"), 1u);

    // The application controller answers the managers it holds.
    auto controller = std::dynamic_pointer_cast<VNKAppController>(delegate->appController());
    // The fake holds its delegate weakly, so it is locked first. Both sides are cast to
    // VNKAppController because the managers know the controller by different delegate interfaces.
    EXPECT_EQ(std::dynamic_pointer_cast<VNKAppController>(c.get<kitfakes::RecordingAccountManager>("accountManager")->delegate.lock()),
              controller);
    EXPECT_EQ(std::dynamic_pointer_cast<VNKAppController>(c.get<kitfakes::RecordingServerManager>("serverManager")->delegate.lock()),
              controller);
    EXPECT_EQ(std::dynamic_pointer_cast<VNKAppController>(c.get<kitfakes::RecordingPlayerManager>("playerManager")->managerDelegate()),
              controller);

    // One memory-and-disk cache for every server's responses and images, its disk part in the caches folder.
    auto cache = std::dynamic_pointer_cast<VNKMemoryDiskCache>(VNKServerDevice::sharedCache());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->name(), "Vorn");
    // 250 × 1024 × 1024 bytes.
    EXPECT_EQ(cache->diskByteLimit(), 262144000u);
    EXPECT_EQ(cache->diskDirectory(), std::filesystem::path(platform::foundation::SandboxPaths::cachesDirectory()) / "Vorn");
    EXPECT_TRUE(VNKNetworkActivityIndicator::isEnabled());
    // The launch leaves an empty folder for asset exports.
    VNKAssetController::dirScheduler()->sync([] {});
    EXPECT_TRUE(std::filesystem::is_directory(VNKAssetController::temporaryStoragePath()));
    EXPECT_TRUE(std::filesystem::is_empty(VNKAssetController::temporaryStoragePath()));
    EXPECT_FALSE(c.get<VNKAppVersionRecorder>("appVersionRecorder")->history().empty());
    EXPECT_EQ(delegate->appController()->webServerPort(), 32500);
}

// The servers' live TV and the account service's providers follow the account's features from the
// launch on: a change of the live TV flag tells the servers once.
TEST_F(AppLaunchTest, RolloutFlagsFollowTheAccountsFeatures) {
    // The flags are static and outlive the test. A destructor puts them back even when an ASSERT
    // returns early, and as the first local it runs last, after the harness is gone.
    struct Restore {
        ~Restore() {
            VNKServerDevice::setLiveTVFeatureEnabled(false);
            VNKMediaProviderManager::setPodcastsProviderEnabled(true);
            VNKMediaProviderManager::setNewsProviderEnabled(false);
        }
    } restore;
    // Switched on beforehand, so that finding it off after the launch proves the launch applied
    // the stored features rather than leaving the flag alone.
    VNKServerDevice::setLiveTVFeatureEnabled(true);
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    EXPECT_FALSE(VNKServerDevice::liveTVFeatureEnabled()) << "no features stored";
    EXPECT_FALSE(VNKMediaProviderManager::podcastsProviderEnabled());

    size_t liveTVChanges = 0;
    // Added after the launch, so the switch from on to off made by the launch is not counted.
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver("VNKServerLiveTVFeatureDidChange", nullptr,
                                                                                        [&](const auto&) { ++liveTVChanges; });
    auto features = delegate->factory()->get<VNKRemoteFeatureManager>("remoteFeatureManager");
    ASSERT_TRUE(features);
    // The second round reports the same features again. The flag is already on by then, so the
    // count must stay at one.
    for (int round = 0; round < 2; ++round) {
        features->setEnabledFeatureUUIDs({VNKFeatureUUIDLiveTV, VNKFeatureUUIDNewsMediaProvider});
        features->notifyChange();
    }
    EXPECT_TRUE(VNKServerDevice::liveTVFeatureEnabled());
    EXPECT_TRUE(VNKMediaProviderManager::newsProviderEnabled());
    EXPECT_FALSE(VNKMediaProviderManager::podcastsProviderEnabled());
    EXPECT_EQ(liveTVChanges, 1u);
}

TEST_F(AppLaunchTest, SyncListsRefreshOnlyOnTheNextTurnOfTheMainLoop) {
    AppHarness harness("TestAppDelegate");
    // Calls the application directly because harness.launch() also turns the main loop, which
    // would run the queued refresh before it could be checked.
    harness.application()->finishLaunching();
    // The launch has returned; its queued refresh has not run.
    EXPECT_EQ(kit()->record->count("syncListManager.refresh"), 0u);
    EXPECT_EQ(kit()->record->count("accountManager.refreshAccountData"), 1u);
    harness.pump();
    EXPECT_EQ(kit()->record->count("syncListManager.refresh"), 1u);
}

TEST_F(AppLaunchTest, VerboseLoggingFollowsTheSettingFromTheStepAfterTheObservation) {
    for (bool verbose : {true, false}) {
        SetUp();
        TestAppDelegate::storedVerbose = verbose;
        // Capturing starts before the harness exists, so lines written during the launch are
        // counted.
        vorn::test::LogCapture log;
        const std::string on = "Verbose logging enabled", off = "Verbose logging disabled";
        AppHarness harness("TestAppDelegate");
        harness.launch();
        EXPECT_EQ(log.count(verbose ? on : off), 1u) << "one switch, one line";
        auto servers =
            harness.delegateAs<TestAppDelegate>()->factory()->get<kitfakes::RecordingEmbeddedServerManager>("embeddedServerManager");
        // The level is recorded by the fake at its start, so 31 or 15 here shows that the setting
        // had taken effect by then and not merely by the end of the launch.
        EXPECT_EQ(servers->logLevelAtStart, verbose ? 31 : 15);
        EXPECT_EQ(VNKLogging::logLevel(), verbose ? 31 : 15);
        // The web server's level is derived from a lower kit level than the one in force: from 15
        // when the kit logs at 31, from 7 when it logs at 15.
        EXPECT_EQ(VNKLogging::webServerLogLevel(), VNKLogging::webServerLogLevelForKitLevel(verbose ? 15 : 7));
        auto delegate = harness.delegateAs<TestAppDelegate>();
        // A later change of the setting is followed too.
        delegate->verboseObserver(Value(verbose), Value(!verbose));
        EXPECT_EQ(VNKLogging::logLevel(), verbose ? 15 : 31);
        EXPECT_EQ(log.count(verbose ? off : on), 1u);
        TearDown();
    }
}

TEST_F(AppLaunchTest, WithoutARequirementsAssemblyTheAssertionIsLoggedOnceAndTheLaunchGoesOn) {
    TestAppDelegate::nextWithRequirements = false;
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    harness.launch();
    EXPECT_EQ(log.count("One of your application's assemblies must implement VNKAppAssemblyRequirements."), 1u);
    EXPECT_EQ(kit()->record->count("embeddedServerManager.start"), 1u);
}

TEST_F(AppLaunchTest, AStarterThatCannotBeMadeIsTriedAgainAndTheLaunchGoesOn) {
    // Must be set before the launch, since the first attempt already happens while the container
    // loads.
    kit()->starterFails = true;
    AppHarness harness("TestAppDelegate");
    harness.launch();
    // Once at the container's load, once by the launch's own request.
    EXPECT_EQ(kit()->vornMediaServerManagerAttempts, 2);
    EXPECT_EQ(kit()->record->count("embeddedServerManager.start"), 1u);
    // The sync event manager is the last request handler in the launch order, so finding it shows
    // that the handler wiring ran to its end.
    EXPECT_EQ(kit()->record->count("webServer.addRequestHandler:syncEventManager"), 1u);
}

TEST_F(AppLaunchTest, LifecycleEventsAreLoggedAndURLsAreNotHandled) {
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    harness.launch();
    harness.background();
    harness.foreground();
    harness.terminate();
    EXPECT_FALSE(harness.openURL("vorn://anything"));
    // A URL no one takes is logged without its secrets.
    EXPECT_FALSE(harness.openURL("https://pages.example/reset?X-Vorn-Token=launch-secret"));
    // The logged address stops before the query, which is where the token sits.
    EXPECT_EQ(log.count("No handler for URL https://pages.example/reset"), 1u);
    EXPECT_EQ(log.count("launch-secret"), 0u);
    for (const char* line :
         {"Application did finish launching with options: ", "Application did become active", "Application will resign active",
          "Application did enter background", "Application will enter foreground", "Application will terminate"}) {
        EXPECT_GE(log.count(line), 1u) << line;
    }
    // The foreground logs the device information again.
    EXPECT_EQ(log.count("Product Version: 8.0"), 2u);
}

TEST_F(AppLaunchTest, BackgroundFetchReportsTheUploadResultAndRunsASync) {
    struct Case {
        int64_t upload;
        BackgroundFetchResult expected;
    };
    for (const Case& k :
         {Case{0, BackgroundFetchResult::NewData}, Case{1, BackgroundFetchResult::NoData}, Case{2, BackgroundFetchResult::Failed}}) {
        SetUp();
        AppHarness harness("TestAppDelegate");
        harness.launch();
        harness.background();
        auto engine = harness.delegateAs<TestAppDelegate>()->factory()->get<kitfakes::RecordingCameraUploadEngine>("cameraUploadEngine");
        // The engine comes from the launched app's own container, so the result set here is the
        // one the fetch will read.
        engine->result = k.upload;
        EXPECT_EQ(harness.backgroundFetch(), k.expected) << k.upload;
        // A sync runs for all three upload results, a failed upload included. The fresh kit from
        // SetUp keeps the count to this case.
        EXPECT_EQ(kit()->record->count("syncEngine.sync"), 1u);
        TearDown();
    }
}

TEST_F(AppLaunchTest, BackgroundSessionEventsReachOnlyTheNamedManager) {
    AppHarness harness("TestAppDelegate");
    harness.launch();
    std::vector<std::string> asked;
    auto controller = harness.delegateAs<TestAppDelegate>()->appController();
    // The registry's lookup, as the controller was given it.
    auto components = controller->components();
    components.dataTransferManagerRegistry = [&asked](const std::string& name, std::function<void()> completion) {
        // Noted before the name is judged, so the list also shows names that were asked for and
        // refused.
        asked.push_back(name);
        if (name != "CameraUpload") return false;
        completion();
        return true;
    };
    auto routed = std::make_shared<VNKAppController>(components);
    bool called = false;
    routed->handleEventsForBackgroundURLSession("vnk_CameraUpload__1", [&] { called = true; });
    EXPECT_TRUE(called);
    // The first two do not begin with "vnk_" and never reach the lookup. The third does, and is
    // asked for as "Unknown", the part between the prefix and the double underscore, but is
    // refused, so its completion stays uncalled.
    for (const char* identifier : {"CameraUpload__1", "com.other_vnk_CameraUpload__1", "vnk_Unknown__2"}) {
        called = false;
        routed->handleEventsForBackgroundURLSession(identifier, [&] { called = true; });
        EXPECT_FALSE(called) << identifier;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"CameraUpload", "Unknown"}));
    // Through the application: the shared registry knows no manager, so nothing is called.
    EXPECT_FALSE(harness.backgroundSessionEvents("CameraUpload__1"));
    EXPECT_FALSE(harness.backgroundSessionEvents("vnk_NoSuchManager__1"));
}

TEST_F(AppLaunchTest, DiscoveryHeadersAndPortComeFromTheIdentityAndTheWebServer) {
    AppHarness harness("TestAppDelegate");
    auto controller = harness.delegateAs<TestAppDelegate>()->factory()->get<VNKAppController>("appController");
    // The app is not launched here, so the web server has no port yet; after a launch the same
    // call gives 32500.
    EXPECT_EQ(controller->webServerPort(), 0);
    auto headers = controller->serviceAdvertizerHeaders();
    EXPECT_EQ(headers.objectForKey("Product").stringValue(), "Vorn");
    EXPECT_EQ(headers.objectForKey("Version").stringValue(), "8.0");
}
