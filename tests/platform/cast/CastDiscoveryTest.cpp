#include "tests/platform/cast/CastTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include "platform/cast/CastError.h"

#include <cstdlib>

namespace vorn::test::cast {
namespace {

using platform::cast::DeviceScanner;
using platform::cast::FilterCriteria;

class CastDeviceScanner : public CastFixture {
protected:
    std::shared_ptr<DeviceScanner> scanner = DeviceScanner::create(FilterCriteria::criteriaForAvailableApplicationWithID(kApp));
    std::shared_ptr<ScannerEvents> events = std::make_shared<ScannerEvents>();
    void SetUp() override {
        CastFixture::SetUp();
        scanner->addListener(events);
    }
};

TEST_F(CastDeviceScanner, AdmitsOnlyReceiversThatCanRunTheApplication) {
    network->addDevice(deviceSpec("kitchen", "127.0.0.3", {"FFFFFFFF"}));
    scanner->startScan();
    EXPECT_TRUE(events->events.empty()) << "the first look comes on a later turn, not inside startScan";
    settle();
    EXPECT_EQ(events->events, (std::vector<std::string>{"online living-room@127.0.0.2"}));

    network->setApplicationAvailable("kitchen", kApp, true);
    network->setApplicationAvailable("living-room", kApp, false);
    settle();
    EXPECT_EQ(events->events,
              (std::vector<std::string>{"online living-room@127.0.0.2", "online kitchen@127.0.0.3", "offline living-room"}));
    ASSERT_EQ(scanner->devices().size(), 1u);
    EXPECT_EQ(scanner->devices()[0]->deviceID(), "kitchen");
}

TEST_F(CastDeviceScanner, ReportsMovesAsChangesAndKeepsItsListWhileStopped) {
    scanner->startScan();
    settle();
    network->moveDevice("living-room", "127.0.0.9", 8010);
    settle();
    EXPECT_EQ(events->events.back(), "changed living-room@127.0.0.9");
    EXPECT_EQ(scanner->deviceWithID("living-room")->servicePort(), 8010);

    scanner->stopScan();
    network->removeDevice("living-room");
    settle();
    EXPECT_EQ(events->events.size(), 2u) << "a stopped scanner reports nothing";
    EXPECT_TRUE(scanner->deviceWithID("living-room")) << "what the last scan saw stays known";

    network->addDevice(deviceSpec("living-room", "127.0.0.2"));
    scanner->startScan();
    EXPECT_FALSE(scanner->hasDiscoveredDevices()) << "a new scan starts from nothing";
    settle();
    EXPECT_EQ(events->events.back(), "online living-room@127.0.0.2") << "a new scan reports what it sees as newly online";
}

TEST_F(CastDeviceScanner, PassiveFlagChoosesTheDiscoveryKindAndReleaseStopsIt) {
    scanner->setPassiveScan(true);
    scanner->startScan();
    EXPECT_TRUE(network->discovering());
    EXPECT_FALSE(network->discoveringActively());
    scanner->setPassiveScan(false);
    EXPECT_TRUE(network->discoveringActively()) << "switching while scanning takes effect at once";
    scanner->stopScan();
    EXPECT_FALSE(network->discovering());
    EXPECT_FALSE(scanner->scanning());

    scanner->startScan();
    scanner.reset();
    EXPECT_FALSE(network->discovering()) << "a released scanner stops its discovery";
    settle();
}

class CastDeviceManager : public CastFixture {};

TEST_F(CastDeviceManager, ConnectsLaunchesJoinsAndCarriesChannelMessages) {
    auto manager = connectedManager();
    EXPECT_EQ(manager->connectionState(), platform::cast::ConnectionState::Connected);
    EXPECT_EQ(managerEvents->events, (std::vector<std::string>{"connected", "volume 100", "launched " + kApp + " session-1"}));

    struct Inbox : platform::cast::GenericChannelDelegate {
        std::vector<std::string> texts;
        void castChannelDidReceiveTextMessage(platform::cast::GenericChannel&, const std::string& m) override { texts.push_back(m); }
    };
    auto inbox = std::make_shared<Inbox>();
    auto channel = std::make_shared<platform::cast::GenericChannel>("urn:x-cast:test");
    channel->setDelegate(inbox);
    EXPECT_FALSE(channel->sendTextMessage("early")) << "a channel outside a device manager sends nothing";
    ASSERT_TRUE(manager->addChannel(channel));
    EXPECT_FALSE(manager->addChannel(channel));
    EXPECT_TRUE(channel->isConnected());
    EXPECT_TRUE(channel->sendTextMessage(R"({"type":"HELLO"})"));
    EXPECT_EQ(network->messages("living-room", "urn:x-cast:test"), (std::vector<std::string>{R"({"type":"HELLO"})"}));
    network->sendRawMessage("living-room", "urn:x-cast:test", "hi");
    network->sendRawMessage("living-room", "urn:x-cast:other", "not for this channel");
    settle();
    EXPECT_EQ(inbox->texts, (std::vector<std::string>{"hi"}));

    // A second sender with relaunch off joins the running application.
    auto second = std::make_shared<ManagerEvents>();
    auto other = platform::cast::DeviceManager::create(network->device("living-room"), "Other");
    other->setDelegate(second);
    other->connect();
    settle();
    EXPECT_GT(other->launchApplication(kApp, platform::cast::LaunchOptions{}), 0);
    settle();
    EXPECT_TRUE(second->saw("joined " + kApp + " session-1"));

    ASSERT_TRUE(manager->removeChannel(channel));
    EXPECT_FALSE(channel->isConnected());
    EXPECT_FALSE(channel->sendTextMessage("late"));
}

TEST_F(CastDeviceManager, LaunchAnswers) {
    struct Case {
        const char* name;
        SimulatedLaunch answer;
        std::set<std::string> apps;
        bool taken;
        const char* event;
    };
    const Case cases[] = {
        {"accepted", SimulatedLaunch::Accept, {kApp}, true, "launched"},
        {"refused", SimulatedLaunch::Refuse, {kApp}, false, nullptr},
        {"failed", SimulatedLaunch::Fail, {kApp}, true, "launchFailed error 6"},
        {"not installed", SimulatedLaunch::Accept, {}, true, "launchFailed error 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = std::string("dev-") + c.name;
        network->addDevice(deviceSpec(id, "127.0.0.4", c.apps));
        network->setLaunchAnswer(id, c.answer);
        auto events = std::make_shared<ManagerEvents>();
        auto manager = platform::cast::DeviceManager::create(network->device(id), "Vorn Tests");
        manager->setDelegate(events);
        EXPECT_EQ(manager->launchApplication(kApp), 0) << "nothing is launched before the connection is up";
        manager->connect();
        settle();
        events->events.clear();
        EXPECT_EQ(manager->launchApplication(kApp) > 0, c.taken);
        settle();
        if (!c.event) {
            EXPECT_TRUE(events->events.empty());
        } else {
            ASSERT_EQ(events->events.size(), 1u);
            EXPECT_EQ(events->events[0].rfind(c.event, 0), 0u) << events->events[0];
        }
        EXPECT_EQ(manager->isConnectedToApp(), std::string(c.event ? c.event : "") == "launched");
    }
}

TEST_F(CastDeviceManager, SuspensionResumesOrIsGivenUpAfterTheReconnectTimeout) {
    auto manager = connectedManager();
    manager->setReconnectTimeout(25);
    auto channel = std::make_shared<platform::cast::GenericChannel>("urn:x-cast:test");
    manager->addChannel(channel);
    managerEvents->events.clear();

    network->suspend("living-room", platform::cast::ConnectionSuspendReasonNetworkError);
    settle();
    EXPECT_TRUE(manager->isSuspended());
    EXPECT_FALSE(channel->sendTextMessage("while away")) << "nothing goes out while suspended";
    EXPECT_EQ(manager->setVolume(0.5f), 0);
    clock->advance(24.0);
    settle();
    network->resume("living-room", true);
    settle();
    EXPECT_EQ(managerEvents->events, (std::vector<std::string>{"suspended 2", "resumed rejoined"}));
    EXPECT_TRUE(channel->sendTextMessage("back"));
    clock->advance(5.0);
    settle();
    EXPECT_FALSE(managerEvents->saw("disconnected error 2")) << "a resumed connection is not given up later";

    network->suspend("living-room", platform::cast::ConnectionSuspendReasonAppBackgrounded);
    settle();
    clock->advance(25.0);
    settle();
    EXPECT_EQ(managerEvents->events.back(), "disconnected error 2");
    EXPECT_EQ(manager->connectionState(), platform::cast::ConnectionState::Disconnected);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_FALSE(network->connected("living-room"));

    // Resumed without the application: the sender has to launch again.
    managerEvents->events.clear();
    manager->connect();
    settle();
    manager->launchApplication(kApp);
    settle();
    network->suspend("living-room");
    network->resume("living-room", false);
    settle();
    EXPECT_EQ(managerEvents->events.back(), "resumed alone");
    EXPECT_FALSE(manager->isConnectedToApp());
}

TEST_F(CastDeviceManager, DisconnectsOfTheApplicationTheDeviceAndTheSender) {
    struct Case {
        const char* name;
        std::function<void(SimulatedCastNetwork&, platform::cast::DeviceManager&)> act;
        std::string event;
        bool deviceStillConnected;
    };
    const Case cases[] = {
        {"application stops with an error", [](auto& n, auto&) { n.disconnectApplication("living-room", true); }, "applicationGone error 5",
         true},
        {"application stops cleanly", [](auto& n, auto&) { n.disconnectApplication("living-room", false); }, "applicationGone", true},
        {"device drops with an error", [](auto& n, auto&) { n.disconnectDevice("living-room", true); }, "disconnected error 1", false},
        {"device closes cleanly", [](auto& n, auto&) { n.disconnectDevice("living-room", false); }, "disconnected", false},
        {"the sender leaves and disconnects",
         [](auto&, auto& m) {
             EXPECT_TRUE(m.leaveApplication());
             m.disconnect();
         },
         "disconnected", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = connectedManager();
        auto channel = std::make_shared<platform::cast::MediaControlChannel>();
        manager->addChannel(channel);
        managerEvents->events.clear();
        c.act(*network, *manager);
        settle();
        EXPECT_EQ(managerEvents->events, (std::vector<std::string>{c.event}));
        EXPECT_FALSE(channel->isConnected());
        EXPECT_FALSE(manager->isConnectedToApp());
        EXPECT_EQ(manager->isConnected(), c.deviceStillConnected);
        EXPECT_EQ(network->connected("living-room"), c.deviceStillConnected);
        manager->disconnect();
        settle();
    }
    EXPECT_TRUE(network->applicationRunning("living-room")) << "a sender that leaves keeps the application running for others";
}

TEST_F(CastDeviceManager, VolumeIsTheDevicesAnswer) {
    auto manager = connectedManager();
    EXPECT_FLOAT_EQ(manager->deviceVolume(), 1.0f);
    EXPECT_GT(manager->setVolume(0.25f), 0);
    EXPECT_FLOAT_EQ(manager->deviceVolume(), 1.0f) << "the level changes when the device says so";
    settle();
    EXPECT_FLOAT_EQ(manager->deviceVolume(), 0.25f);
    EXPECT_GT(manager->setVolume(3.0f), 0);
    settle();
    EXPECT_FLOAT_EQ(network->deviceVolume("living-room"), 1.0f) << "levels are kept within 0 to 1";
}

TEST_F(CastDeviceManager, UnreachableAndGuardedReceiversFailToConnect) {
    vorn::test::ScopedEnv loopbackOnly("VORN_NET_LOOPBACK_ONLY", "1");
    struct Case {
        const char* name;
        std::string ip;
        bool unreachable;
        int64_t code;
        size_t connects;
    };
    const Case cases[] = {
        {"off loopback", "192.0.2.7", false, platform::cast::CastErrorRefusedByGuard, 0},
        {"not an address", "receiver.local", false, platform::cast::CastErrorRefusedByGuard, 0},
        {"unreachable", "127.0.0.6", true, platform::cast::CastErrorNetworkError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = std::string("dev-") + c.name;
        network->addDevice(deviceSpec(id, c.ip));
        network->setUnreachable(id, c.unreachable);
        auto events = std::make_shared<ManagerEvents>();
        auto manager = platform::cast::DeviceManager::create(network->device(id), "Vorn Tests");
        manager->setDelegate(events);
        manager->connect();
        settle();
        EXPECT_EQ(events->events, (std::vector<std::string>{"connectFailed error " + std::to_string(c.code)}));
        EXPECT_EQ(network->connectCount(id), c.connects) << "a guarded address is never handed to the transport";
        EXPECT_EQ(manager->connectionState(), platform::cast::ConnectionState::Disconnected);
    }
}

TEST(CastProductionTransport, FindsNoReceiverAndConnectsToNone) {
    auto transport = std::make_shared<platform::cast::UnavailableCastTransport>();
    auto scanner = DeviceScanner::create(std::nullopt, transport);
    auto events = std::make_shared<ScannerEvents>();
    scanner->addListener(events);
    scanner->startScan();
    settle();
    EXPECT_TRUE(events->events.empty());
    EXPECT_TRUE(scanner->scanning());

    auto device = std::make_shared<const platform::cast::Device>("x", "X", "Model", "127.0.0.2", 8009);
    auto managerEvents = std::make_shared<ManagerEvents>();
    auto manager = platform::cast::DeviceManager::create(device, "Vorn Tests", transport);
    manager->setDelegate(managerEvents);
    manager->connect();
    settle();
    EXPECT_EQ(managerEvents->events, (std::vector<std::string>{"connectFailed error 1"}));
}

}  // namespace
}  // namespace vorn::test::cast
