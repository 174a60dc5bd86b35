#include "kit/accounts/VNKEmbeddedResourceManager.h"
#include "kit/assembly/VNKServerComponentAssembly.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/support/LoopbackPort.h"

using namespace vorn::test;

namespace {

// Searches and answers stay on loopback, on ports nobody else uses.
VNKServerDiscoverySettings loopbackSettings(const std::string& identifier, uint16_t searchPort) {
    VNKServerDiscoverySettings settings;
    settings.searchHost = "127.0.0.1";
    settings.bindAddress = "127.0.0.1";
    settings.serverServicePort = searchPort;
    settings.searchResponsePort = closedPort(SOCK_DGRAM);
    settings.advertizerPort = closedPort(SOCK_DGRAM);
    settings.clientIdentifier = identifier;
    settings.deviceName = "Phone " + identifier;
    return settings;
}

struct RunningWebServer : VNKWebServer {
    bool isRunning() const override { return true; }
};

struct SameController : VNKServerAssemblyAccountComponents {
    std::shared_ptr<VNKAccountController> accountController() override { return controller; }
    std::shared_ptr<VNKAccountController> controller;
};

// The main assembly's singletons; its embedded server's resources follow this assembly's
// publisher and Wi-Fi monitor, as in the app.
struct MainComponents : VNKServerAssemblyMainComponents {
    std::shared_ptr<VNKDeviceComponentFactory> deviceComponentFactory() override { return factory; }
    std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager() override { return infoManager; }
    std::shared_ptr<VNKCloudDevice> cloud() override { return cloudDevice; }
    std::shared_ptr<VNKResourceManager> embeddedResourceManager() override {
        if (!embedded) {
            auto local = servers->localServer();
            embedded = VNKEmbeddedResourceManager::create(servers->wifiConnectionManager(), servers->connectionPublisher(),
                                                          std::make_shared<RunningWebServer>(), local->descriptor());
        }
        return embedded;
    }
    std::shared_ptr<VNKResourceManager> publishedResourceManager() override { return published; }
    std::shared_ptr<VNKResourceManager> manuallyConfiguredResourceManager() override { return manual; }
    std::shared_ptr<VNKResourceManager> transientResourceManager() override { return transient; }

    std::shared_ptr<VNKDeviceComponentFactory> factory;
    std::shared_ptr<VNKDeviceInfoManager> infoManager;
    std::shared_ptr<VNKCloudDevice> cloudDevice;
    VNKServerComponentAssembly* servers = nullptr;
    std::shared_ptr<VNKResourceManager> embedded;
    std::shared_ptr<VNKResourceManager> published = vn::make<VNKResourceManager>(nullptr);
    std::shared_ptr<VNKResourceManager> manual = vn::make<VNKResourceManager>(nullptr);
    std::shared_ptr<VNKResourceManager> transient = vn::make<VNKResourceManager>(nullptr);
};

class ServerComponentAssemblyTest : public CloudTest {
protected:
    ServerComponentAssemblyTest() { cloud_ = makeCloud(); }
    ~ServerComponentAssemblyTest() override {
        // Saves run on the managers' own queues; they finish before the storage folder goes.
        for (const auto& manager : managers_) manager->saveScheduler()->scheduleSync([] {});
        managers_.clear();
        assemblies_.clear();
    }
    VNKServerComponentAssembly& makeAssembly(VNKServerDiscoverySettings settings) {
        auto main = std::make_shared<MainComponents>();
        main->factory = components_;
        main->infoManager = infoManager_;
        main->cloudDevice = cloud_;
        auto accounts = std::make_shared<SameController>();
        accounts->controller = controller;
        auto storage = std::make_shared<TestStorageControllerProvider>(factory, center);
        assemblies_.push_back(std::make_unique<VNKServerComponentAssembly>(accounts, main, storage, std::move(settings)));
        main->servers = assemblies_.back().get();
        mains_.push_back(main);
        return *assemblies_.back();
    }

    // Asking for the manager starts discovery, so only the tests that use it make it.
    std::shared_ptr<VNKServerManager> managerOf(VNKServerComponentAssembly& assembly) {
        managers_.push_back(assembly.serverManager());
        return managers_.back();
    }

    std::vector<std::shared_ptr<MainComponents>> mains_;
    std::vector<std::shared_ptr<VNKServerManager>> managers_;
    std::vector<std::unique_ptr<VNKServerComponentAssembly>> assemblies_;
};

}  // namespace

// Singletons are one object each; prototypes are new at every request but share the singletons
// they are built on. The manager is the local server's delegate and its local device.
TEST_F(ServerComponentAssemblyTest, SingletonsAreSharedAndPrototypesAreNew) {
    auto& assembly = makeAssembly(loopbackSettings("phone-a", closedPort(SOCK_DGRAM)));
    auto manager = managerOf(assembly);
    struct Singleton {
        const char* name;
        std::function<std::shared_ptr<void>()> get;
    } singletons[] = {
        {"localServer", [&] { return assembly.localServer(); }},
        {"connectionPublisher", [&] { return assembly.connectionPublisher(); }},
        {"wifiConnectionManager", [&] { return assembly.wifiConnectionManager(); }},
        {"serverManager", [&] { return assembly.serverManager(); }},
        {"discoveredServerResourceManager", [&] { return assembly.discoveredServerResourceManager(); }},
        {"serverServiceAdvertizer", [&] { return assembly.serverServiceAdvertizer(); }},
        {"serverServiceFinder", [&] { return assembly.serverServiceFinder(); }},
    };
    for (const auto& s : singletons) {
        auto first = s.get();
        EXPECT_NE(first, nullptr) << s.name;
        EXPECT_EQ(first, s.get()) << s.name;
    }

    auto firstList = assembly.serverListController(), secondList = assembly.serverListController();
    EXPECT_NE(firstList, secondList);
    EXPECT_EQ(firstList->serverManager(), manager);
    EXPECT_EQ(secondList->serverManager(), manager);
    auto firstMonitor = assembly.contentSourceSelectionMonitor(), secondMonitor = assembly.contentSourceSelectionMonitor();
    EXPECT_NE(firstMonitor, secondMonitor);
    EXPECT_EQ(firstMonitor->serverManager(), manager);
    auto sources = assembly.contentSourceListController();
    EXPECT_NE(sources, assembly.contentSourceListController());
    EXPECT_EQ(sources->cloud(), cloud_);
    EXPECT_EQ(sources->serverListController()->serverManager(), manager);
    EXPECT_NE(assembly.serverClaimController(), assembly.serverClaimController());
    EXPECT_NE(assembly.localServerInfo(), assembly.localServerInfo());
    EXPECT_EQ(assembly.connectionPublisher()->cloud(), cloud_);
    // One Wi-Fi monitor for the process: the one the connection managers follow.
    EXPECT_EQ(assembly.wifiConnectionManager(), components_->wifiConnectionManager());

    EXPECT_EQ(manager->localDevice(), assembly.localServer());
    EXPECT_EQ(assembly.localServer()->delegate(), manager);
    EXPECT_EQ(manager->serviceAdvertizer(), assembly.serverServiceAdvertizer());
    EXPECT_EQ(assembly.localServer()->descriptor()->identifier(), "phone-a");
}

// Embedded, published, discovered, manually configured and transient, all of the server kind;
// the manager's controllers are its own, over the same resource managers.
TEST_F(ServerComponentAssemblyTest, TheManagerHasFiveServerControllersInOrder) {
    auto& assembly = makeAssembly(loopbackSettings("phone-a", closedPort(SOCK_DGRAM)));
    auto manager = managerOf(assembly);
    auto& main = *mains_.back();
    const std::vector<std::shared_ptr<VNKResourceManager>> expected{
        main.embedded, main.published, assembly.discoveredServerResourceManager(), main.manual, main.transient};
    auto made = assembly.serverResourceControllers();
    const auto& owned = manager->resourceControllers();
    ASSERT_EQ(made.size(), 5u);
    ASSERT_EQ(owned.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(made[i]->resourceManager(), expected[i]) << i;
        EXPECT_EQ(owned[i]->resourceManager(), expected[i]) << i;
        EXPECT_EQ(made[i]->deviceKind(), VNKDeviceKind::Server) << i;
        EXPECT_NE(made[i], owned[i]) << i;
    }
    // The embedded server's loopback connection reaches the local server through the first one.
    auto local = assembly.localServer();
    ASSERT_TRUE(pumpUntil([&] { return local->connectionManager()->allConnections().size() == 1; }));
    EXPECT_EQ(local->connectionManager()->allConnections()[0]->descriptor()->host(), "127.0.0.1");
}

// The app's values: both discovery ends are "ServerService" on UDP 32414, the finder searching by
// broadcast and hearing answers on the next port. Nothing is bound or sent while only configured.
TEST_F(ServerComponentAssemblyTest, DiscoveryUsesTheServerServiceNameAndPort) {
    auto& assembly = makeAssembly(VNKServerDiscoverySettings{});
    auto finder = assembly.serverServiceFinder();
    auto advertizer = assembly.serverServiceAdvertizer();
    EXPECT_EQ(finder->name(), "ServerService");
    EXPECT_EQ(advertizer->name(), "ServerService");
    EXPECT_EQ(finder->port(), 32414);
    EXPECT_EQ(advertizer->port(), 32414);
    EXPECT_EQ(finder->searchResponsePort(), 32415);
    EXPECT_EQ(finder->host(), "255.255.255.255");
    EXPECT_FALSE(finder->isRunning());
    EXPECT_FALSE(advertizer->isRunning());
    EXPECT_EQ(finder->storedListName(), "ServerServices");
}

// Two installations on loopback: one's responder answers the other's search with its local
// server, which reaches the other's server manager as a discovered server on the web server port
// its owner gives.
TEST_F(ServerComponentAssemblyTest, AnsweredSearchBringsTheServerToTheManager) {
    struct PortOwner : VNKDeviceManagerDelegate {
        std::optional<int64_t> webServerPortForDeviceManager(VNKDeviceManager&) override { return 32999; }
    };
    auto owner = std::make_shared<PortOwner>();
    auto& answering = makeAssembly(loopbackSettings("phone-b", closedPort(SOCK_DGRAM)));
    managerOf(answering)->setDelegate(owner);
    auto responder = answering.serverServiceAdvertizer();
    ASSERT_TRUE(responder->startWithError());

    auto& searching = makeAssembly(loopbackSettings("phone-a", responder->boundPort()));
    auto manager = managerOf(searching);
    ASSERT_TRUE(searching.serverServiceFinder()->isRunning());

    ASSERT_TRUE(pumpUntil([&] { return manager->deviceWithIdentifier("phone-b") != nullptr; }));
    auto device = manager->deviceWithIdentifier("phone-b");
    EXPECT_EQ(device->name(), "Phone phone-b");
    auto connections =
        searching.discoveredServerResourceManager()->connectionDescriptorsForDeviceWithDescriptor(device->deviceDescriptor());
    ASSERT_TRUE(connections.has_value());
    ASSERT_EQ(connections->size(), 1u);
    EXPECT_EQ((*connections)[0]->host(), "127.0.0.1");
    EXPECT_EQ((*connections)[0]->port(), 32999);
    responder->stop();
}

// The app sets no domain of its own: a server answering with a certificate name in the domain of
// the app's secure connections is reached by that name, and a name elsewhere is not believed.
TEST_F(ServerComponentAssemblyTest, DiscoveredServersGetTheirSecureConnectionsByDefault) {
    auto& assembly = makeAssembly(loopbackSettings("phone-a", closedPort(SOCK_DGRAM)));
    auto resources = assembly.discoveredServerResourceManager();
    const std::pair<std::string, size_t> cases[] = {{"abc123" + VNKVornConnection::connectionDomain(), 2u}, {"bank.example.com", 1u}};
    for (const auto& [host, count] : cases) {
        platform::foundation::Dictionary headers;
        headers.setObjectForKey(platform::foundation::Value(std::string("32400")), "Port");
        headers.setObjectForKey(platform::foundation::Value(host), "Host");
        auto connections = resources->connectionDescriptorsForRecord(VNKDiscoveredDeviceRecord("192.168.1.20", headers));
        ASSERT_EQ(connections.size(), count) << host;
        EXPECT_EQ(connections[0]->isSecure(), count == 2u) << host;
    }
}

// Without a switch given, the responder follows the app's two sharing settings: it runs while
// either is on and stops when both are off.
TEST_F(ServerComponentAssemblyTest, TheResponderFollowsTheSharingSettings) {
    auto settings = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager),
                                                          std::make_shared<TestStorageControllerProvider>(factory, center),
                                                          std::make_shared<TestAppRequirements>());
    std::weak_ptr<VNKSettingComponentAssembly> weak = settings;
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKSettingsAssistant>(),
        [weak](const VNKParticipantPtr& participant) { return VNKSettingsAssistant::initWithParticipant(participant, weak.lock()); });
    auto app = settings->settingsControllerWithProtocol(VNKSettings::protocol());
    app->setObjectForSettingWithKeyPath(platform::foundation::Value(false), "localServer.shareLocalAssets");
    app->setObjectForSettingWithKeyPath(platform::foundation::Value(false), "localServer.shareSyncedContent");

    auto& assembly = makeAssembly(loopbackSettings("phone-a", closedPort(SOCK_DGRAM)));
    managerOf(assembly);
    auto responder = assembly.serverServiceAdvertizer();
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(responder->isRunning()) << "nothing shared at start";
    struct Step {
        const char* keyPath;
        bool on;
        bool running;
    } steps[] = {{"localServer.shareLocalAssets", true, true},
                 {"localServer.shareSyncedContent", true, true},
                 {"localServer.shareLocalAssets", false, true},
                 {"localServer.shareSyncedContent", false, false},
                 {"localPlayer.allowRemoteControl", true, false}};
    for (const auto& step : steps) {
        app->setObjectForSettingWithKeyPath(platform::foundation::Value(step.on), step.keyPath);
        EXPECT_TRUE(pumpUntil([&] { return responder->isRunning() == step.running; })) << step.keyPath << " " << step.on;
    }
    responder->stop();
}
