// Cast receivers on a simulated network becoming players: the scanner's descriptors and scan
// modes, the 30-second grace for receivers that vanish, and the resource manager's connections.

#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/remote/cast/VNKCastDeviceScanner.h"
#include "kit/remote/cast/VNKCastPlayerConnection.h"
#include "kit/remote/cast/VNKGoogleCastResourceManager.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "platform/cast/CastTransport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/SimulatedCastNetwork.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Passed both to the scanner and into each simulated receiver's application list, so the two sides
// name the same application.
const std::string kReceiverApp = "C0FFEE42";

// Names follow from the id, so "living-room" becomes "Receiver living-room" and "Model
// living-room", strings the tests below compare with or search the log for. The default port is
// the one their expected events end in.
SimulatedCastDevice receiver(const std::string& id, const std::string& ip, uint16_t port = 8009) {
    SimulatedCastDevice d;
    d.deviceID = id;
    d.friendlyName = "Receiver " + id;
    d.modelName = "Model " + id;
    d.ipAddress = ip;
    d.servicePort = port;
    d.applications = {kReceiverApp};
    return d;
}

// Runs what the main run loop holds and what that posts in turn (events never loop, so bounded).
void settle() {
    // Stops at the first drain() that returns 0. The cap of 100 rounds means work that kept
    // reposting itself would end the loop instead of hanging the test.
    for (int i = 0; i < 100 && platform::dispatch::RunLoop::main().drain() > 0; ++i) {
    }
}

struct ScannerReports : VNKCastDeviceScannerDelegate {
    std::vector<std::string> events;
    std::vector<VNKCastDeviceDescriptorPtr> descriptors;
    void castDeviceScannerDidFindDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& d) override {
        note("found", d);
    }
    void castDeviceScannerDidUpdateDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& d) override {
        note("updated", d);
    }
    void castDeviceScannerDidLoseDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& d) override {
        note("lost", d);
    }
    void note(const std::string& what, const VNKCastDeviceDescriptorPtr& d) {
        events.push_back(what + " " + d->deviceDescriptor()->identifier().value_or("?") + "@" +
                         d->connectionDescriptor()->host().value_or("?"));
        descriptors.push_back(d);
    }
};

// What a device manager fed by the resource manager hears, in order.
struct ControllerReports : VNKResourceControllerDelegate {
    // Taken by note() and by all(), which returns a copy, so a comparison works on a snapshot even
    // if another report arrives meanwhile.
    std::mutex mutex;
    std::vector<std::string> events;
    void resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                             const VNKDeviceDescriptorPtr& d) override {
        note("add", c, d);
    }
    void resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                                const VNKDeviceDescriptorPtr& d) override {
        note("remove", c, d);
    }
    void note(const std::string& what, const VNKConnectionDescriptorPtr& c, const VNKDeviceDescriptorPtr& d) {
        std::lock_guard lock(mutex);
        // The port is part of the string so that a move to another port at the same address shows
        // as two different connections.
        events.push_back(what + " " + d->identifier().value_or("?") + "@" + c->host().value_or("?") + ":" + std::to_string(c->port()));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class CastDiscoveryTest : public ::testing::Test {
protected:
    // The scanner is made here and not in a member initializer, so the manual clock, the simulated
    // transport and the feature assistants are already installed. Nothing scans yet: each test
    // switches discovery on itself, with the living-room receiver already on the network.
    void SetUp() override {
        network->addDevice(receiver("living-room", "127.0.0.2"));
        scanner = vn::make<VNKCastDeviceScanner>(kReceiverApp);
        scanner->setDelegate(reports);
    }
    // Queued work runs now, while the fixture's members still exist, because TearDown() comes
    // before they are destroyed.
    void TearDown() override { settle(); }

    // The schedulers and notification observers of the kit objects come from it.
    ScopedFeatureAssistantProvider assistants;
    // Time moves only when a test advances this clock, so the 30-second grace costs no waiting.
    // The clock and the network precede the scoped objects that install them, and the scanner
    // comes after both, so it is destroyed while they are still in place.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SimulatedCastNetwork> network = SimulatedCastNetwork::create();
    platform::cast::ScopedCastTransport scopedTransport{network};
    std::shared_ptr<VNKCastDeviceScanner> scanner;
    std::shared_ptr<ScannerReports> reports = std::make_shared<ScannerReports>();
};

TEST_F(CastDiscoveryTest, AReceiverBecomesAPlayerDescriptorWithACastConnection) {
    scanner->setEnableActiveDiscovery(true);
    settle();
    ASSERT_EQ(reports->events, (std::vector<std::string>{"found living-room@127.0.0.2"}));
    auto found = reports->descriptors[0];
    const auto& device = found->deviceDescriptor();
    EXPECT_EQ(device->name(), "Receiver living-room");
    EXPECT_EQ(device->kind(), VNKDeviceKind::Player);
    EXPECT_EQ(device->type(), VNKDeviceType::Standard);
    EXPECT_EQ(device->attributes(), 0);
    const auto& connection = found->connectionDescriptor();
    EXPECT_EQ(connection->kind(), VNKConnectionKind::GoogleCast);
    EXPECT_EQ(connection->source(), VNKConnectionSource::Discovered);
    EXPECT_EQ(connection->method(), VNKConnectionMethod::Direct);
    EXPECT_EQ(connection->availability(), VNKConnectionAvailability::Any);
    EXPECT_EQ(connection->port(), 8009);
    EXPECT_FALSE(connection->URI());
    EXPECT_FALSE(connection->isSecure());
    ASSERT_TRUE(connection->userInfo());
    // The connection carries the platform's own device object in its user info, which is how a
    // cast connection made from this descriptor later gets at the receiver.
    auto castDevice = connection->userInfo()->objectForKey(VNKCastDeviceUserInfoKey).objectAs<const platform::cast::Device>();
    ASSERT_TRUE(castDevice);
    EXPECT_EQ(castDevice->modelName(), "Model living-room");
    EXPECT_EQ(scanner->deviceDescriptors().count("living-room"), 1u);

    // Another object for the same receiver at the same address is the same connection.
    auto again = VNKCastDeviceDescriptor::descriptorWithCastDevice(
        std::make_shared<const platform::cast::Device>("living-room", "Renamed", "Other", "127.0.0.2", 8009));
    EXPECT_TRUE(again->connectionDescriptor()->isEqualToConnectionDescriptor(*connection));
}

TEST_F(CastDiscoveryTest, TheDiscoveryFlagsChooseTheScanMode) {
    struct Case {
        bool autoDiscovery, activeDiscovery;
        bool scanning, active;
    };
    // The order of the rows matters, since the flags carry over from one to the next. Going from
    // passive to both flags, then to active alone, leaves at least one flag on after each setter,
    // so a single scan runs until the last row. That is why one "found" is expected at the end.
    const Case cases[] = {
        {true, false, true, false},
        {true, true, true, true},
        {false, true, true, true},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        settle();
        SCOPED_TRACE(testing::Message() << "auto " << c.autoDiscovery << " active " << c.activeDiscovery);
        scanner->setEnableAutoDiscovery(c.autoDiscovery);
        scanner->setEnableActiveDiscovery(c.activeDiscovery);
        // Checked without a settle() after the setters: the scan mode has to follow the flags at
        // once, in the scanner's view and in the network's. With both flags on, active wins and
        // passiveScan() is false.
        EXPECT_EQ(scanner->isScanning(), c.scanning);
        EXPECT_EQ(network->discovering(), c.scanning);
        EXPECT_EQ(network->discoveringActively(), c.active);
        EXPECT_EQ(scanner->deviceScanner()->passiveScan(), c.autoDiscovery && !c.activeDiscovery);
    }
    settle();
    EXPECT_EQ(reports->events, (std::vector<std::string>{"found living-room@127.0.0.2"}))
        << "switching between passive and active scanning does not start the scan over, and stopping forgets nobody";
}

TEST_F(CastDiscoveryTest, AVanishedReceiverIsLostOnlyWhenStillGone30SecondsLater) {
    struct Case {
        const char* name;
        std::optional<double> backAfter;  // seconds after vanishing; none: stays away
        std::vector<std::string> eventsAfterVanishing;
    };
    // Both rows reach 29.5 and then 30 seconds after the vanishing. The first gets there as 12 +
    // 17.5 + 0.5 and keeps just the "found" of its return. The second hears nothing at 29.5 and
    // "lost" at 30.
    const Case cases[] = {
        {"back within the grace", 12.0, {"found living-room@127.0.0.2"}},
        {"stays away", std::nullopt, {"lost living-room@127.0.0.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network->addDevice(receiver("living-room", "127.0.0.2"));
        scanner->setEnableActiveDiscovery(true);
        settle();
        // Drops the "found" from the start of this row's scan, so the list holds just what follows
        // the vanishing.
        reports->events.clear();

        network->removeDevice("living-room");
        settle();
        if (c.backAfter) {
            clock->advance(*c.backAfter);
            network->addDevice(receiver("living-room", "127.0.0.2"));
            settle();
        }
        // Halves and wholes only: they add up exactly, so the deadline is met exactly.
        clock->advance(29.5 - c.backAfter.value_or(0));
        settle();
        EXPECT_EQ(reports->events.size(), c.backAfter ? 1u : 0u) << "nothing is lost before 30 seconds";
        clock->advance(0.5);
        settle();
        EXPECT_EQ(reports->events, c.eventsAfterVanishing);
        EXPECT_EQ(scanner->deviceDescriptors().count("living-room"), 1u) << "a lost receiver's descriptor stays known";
        scanner->setEnableActiveDiscovery(false);
    }
}

// A receiver that comes back and vanishes again has its whole grace from the second vanishing:
// the check left from the first one finds it gone too, but is not the one to judge it.
TEST_F(CastDiscoveryTest, AReceiverThatVanishesAgainHasItsGraceFromTheLastTime) {
    scanner->setEnableActiveDiscovery(true);
    settle();
    reports->events.clear();
    network->removeDevice("living-room");
    settle();
    clock->advance(5.0);
    network->addDevice(receiver("living-room", "127.0.0.2"));
    settle();
    clock->advance(15.0);
    network->removeDevice("living-room");
    settle();
    reports->events.clear();

    // Counted from the first vanishing at 0, the receiver is back at 5 and gone again at 20. This
    // step goes from 20 to 49.5 and so passes 30, when the first check comes due and finds the
    // receiver absent. The loss belongs at 20 + 30 = 50, which the last half second reaches.
    clock->advance(29.5);
    settle();
    EXPECT_TRUE(reports->events.empty()) << "lost 10 seconds after it vanished the second time";
    clock->advance(0.5);
    settle();
    EXPECT_EQ(reports->events, (std::vector<std::string>{"lost living-room@127.0.0.2"}));
}

TEST_F(CastDiscoveryTest, ChangesReportTheStoredDescriptorAndOnlyForFoundReceivers) {
    scanner->setEnableActiveDiscovery(true);
    settle();
    auto stored = reports->descriptors[0];
    network->moveDevice("living-room", "127.0.0.9", 8010);
    settle();
    ASSERT_EQ(reports->descriptors.size(), 2u);
    EXPECT_EQ(reports->descriptors[1], stored) << "the stored descriptor, not a new one";

    // A change the library reports for a receiver the scanner never found is ignored.
    scanner->deviceDidChange(std::make_shared<const platform::cast::Device>("stranger", "Stranger", "M", "127.0.0.3", 8009));
    EXPECT_EQ(reports->events.size(), 2u);
}

TEST_F(CastDiscoveryTest, TheCastLibrarysLinesAndTheScannersOwnReachTheAppLog) {
    LogCapture log;
    auto& facility = platform::log::LogFacility::shared();
    // The log facility is shared by the whole process, so its mask is saved and put back. No
    // ASSERT stands between the two calls, as its early return would leave the verbose mask on for
    // later tests.
    const uint32_t mask = facility.levelMask();
    facility.setLevelMask(platform::log::LogLevelMaskVerbose);
    scanner->setEnableActiveDiscovery(true);
    settle();
    network->removeDevice("living-room");
    settle();
    facility.setLevelMask(mask);
    EXPECT_EQ(log.count("CHROMECAST: startScan - Starting an active scan"), 1u);
    EXPECT_EQ(log.count("Cast device found: 'Receiver living-room'"), 1u);
    EXPECT_EQ(log.count("Cast device did go offline? Checking 'Receiver living-room' again in 30 seconds…"), 1u);
}

// The manager's connections, as its controllers hear them; the scanner is driven by the network.
class CastResourceManagerTest : public CastDiscoveryTest {
protected:
    void SetUp() override {
        // Has to run first, since it makes the scanner that the manager is built on. From there a
        // find travels from network to scanner, manager and controller, and ends in heard.
        CastDiscoveryTest::SetUp();
        manager = VNKGoogleCastResourceManager::initWithCastDeviceScanner(scanner);
        controller = vn::make<VNKResourceController>(manager, VNKDeviceKind::Player);
        controller->setDelegate(heard);
    }
    std::shared_ptr<VNKGoogleCastResourceManager> manager;
    std::shared_ptr<VNKResourceController> controller;
    std::shared_ptr<ControllerReports> heard = std::make_shared<ControllerReports>();
};

// Refreshes come at 0 and 20 seconds. At 49.5 the first one's 30 seconds are long over, yet
// discovery is still active. It ends at 50, which is 20 + 30, and with it the scan itself.
TEST_F(CastResourceManagerTest, RefreshesKeepActiveDiscoveryOnUntil30SecondsAfterTheLast) {
    EXPECT_FALSE(scanner->isScanning()) << "nothing scans before the first refresh";
    controller->refresh();
    EXPECT_TRUE(network->discoveringActively());
    clock->advance(20.0);
    drainMainQueue();
    controller->refresh();
    clock->advance(29.5);
    drainMainQueue();
    EXPECT_TRUE(scanner->enableActiveDiscovery()) << "the second refresh restarted the wait";
    EXPECT_TRUE(network->discoveringActively());
    clock->advance(0.5);
    ASSERT_TRUE(pumpUntil([&] { return !scanner->enableActiveDiscovery(); }));
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_FALSE(network->discovering());
}

TEST_F(CastResourceManagerTest, EachReceiverKeepsOneConnectionAndAMoveAddsBeforeItRemoves) {
    scanner->setEnableActiveDiscovery(true);
    settle();
    // The name "x" differs from the receiver's on purpose: the manager still finds the connection,
    // so the lookup does not depend on the name.
    auto device = std::make_shared<VNKDeviceDescriptor>("living-room", "x", VNKDeviceKind::Player, VNKDeviceType::Standard);
    ASSERT_EQ(manager->connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{}).size(), 1u);

    struct Case {
        const char* name;
        std::string ip;
        uint16_t port;
        std::vector<std::string> heardAfter;
    };
    // Each row starts from the address the one before left behind, so the last one changes the
    // port alone. The add comes before the remove because a receiver without connections is no
    // device: the other order would make the device vanish for a moment during a move.
    const Case cases[] = {
        {"back at the same address", "127.0.0.2", 8009, {}},
        {"back at another address", "127.0.0.9", 8009, {"add living-room@127.0.0.9:8009", "remove living-room@127.0.0.2:8009"}},
        {"back at another port", "127.0.0.9", 8010, {"add living-room@127.0.0.9:8010", "remove living-room@127.0.0.9:8009"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard->events.clear();
        network->removeDevice("living-room");
        settle();
        clock->advance(5.0);
        network->addDevice(receiver("living-room", c.ip, c.port));
        settle();
        EXPECT_EQ(heard->all(), c.heardAfter);
        auto stored = manager->connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]->host(), c.ip);
        // Goes to 35 seconds after the vanishing, past the point where its check comes due.
        clock->advance(30.0);
        settle();
        EXPECT_EQ(heard->all(), c.heardAfter) << "the returned receiver is not lost later";
    }

    heard->events.clear();
    network->removeDevice("living-room");
    settle();
    clock->advance(30.0);
    settle();
    EXPECT_EQ(heard->all(), (std::vector<std::string>{"remove living-room@127.0.0.9:8010"}));
    EXPECT_TRUE(manager->allDeviceDescriptors().empty()) << "a receiver without connections is no device";
}

// A new scan forgets what the last one found and hears again only the receivers still there: one
// gone meanwhile (or gone while its grace was running) has to be lost all the same, else it stays
// a player for good.
TEST_F(CastResourceManagerTest, AReceiverGoneByTheNextScanIsLostAfterItsGrace) {
    struct Case {
        const char* name;
        bool stopFirst;    // vanishes while nothing scans, else during the scan, 10 seconds before the new one
        double lostAfter;  // seconds after the new scan starts: its grace, or what is left of the vanishing's
    };
    // A receiver that went while nothing scanned is first noticed by the new scan, so its 30
    // seconds start there. One that went during the scan has used up 10 seconds by the time the
    // new scan starts, which leaves 20.
    const Case cases[] = {{"gone while nothing scanned", true, 30.0}, {"gone during the last scan", false, 20.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network->addDevice(receiver("living-room", "127.0.0.2"));
        network->addDevice(receiver("kitchen", "127.0.0.3"));
        scanner->setEnableActiveDiscovery(true);
        settle();
        ASSERT_EQ(manager->allDeviceDescriptors().size(), 2u);
        heard->events.clear();

        if (c.stopFirst) scanner->setEnableActiveDiscovery(false);
        network->removeDevice("living-room");
        settle();
        clock->advance(10.0);
        settle();
        // Off and on again is what makes a new scan. In the row that stopped first, the off
        // changes nothing.
        scanner->setEnableActiveDiscovery(false);
        scanner->setEnableActiveDiscovery(true);
        settle();
        EXPECT_TRUE(heard->all().empty()) << "the receiver still there is heard again as it was";

        clock->advance(c.lostAfter - 0.5);
        settle();
        EXPECT_TRUE(heard->all().empty()) << "nothing is lost before its grace";
        clock->advance(0.5);
        settle();
        EXPECT_EQ(heard->all(), (std::vector<std::string>{"remove living-room@127.0.0.2:8009"}));
        auto left = manager->allDeviceDescriptors();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]->identifier(), "kitchen");

        // The same again for the last receiver, which also leaves the manager empty for the next
        // row.
        scanner->setEnableActiveDiscovery(false);
        network->removeDevice("kitchen");
        settle();
        scanner->setEnableActiveDiscovery(true);
        settle();
        clock->advance(30.0);
        settle();
        EXPECT_TRUE(manager->allDeviceDescriptors().empty());
        scanner->setEnableActiveDiscovery(false);
    }
}

// The whole road: the player manager's refresh scans, and a receiver on the network becomes one
// of its players, reached through a cast connection.
class CastPlayerDeviceTest : public CloudTest {
protected:
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SimulatedCastNetwork> network = SimulatedCastNetwork::create();
    platform::cast::ScopedCastTransport scopedTransport{network};
};

TEST_F(CastPlayerDeviceTest, AReceiverComingOnlineBecomesAPlayerDevice) {
    auto scanner = vn::make<VNKCastDeviceScanner>(kReceiverApp);
    auto manager = VNKGoogleCastResourceManager::initWithCastDeviceScanner(scanner);
    auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    // The app's factory: the real cast connection through its maker.
    VNKDeviceComponentFactory::Neighbours neighbours;
    // Without a maker among its neighbours the factory would have nothing here to build the cast
    // connection with that the checks below look for.
    neighbours.castPlayerConnectionMaker = std::make_shared<VNKCastPlayerComponents>();
    auto castComponents = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_, neighbours);
    auto players = vn::make<VNKPlayerManager>(
        "Player", storage, nullptr, nullptr,
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(manager, VNKDeviceKind::Player)},
        castComponents, HomePlayer::make(), nullptr, nullptr, nullptr);
    players->refresh();
    drainMainQueue();
    EXPECT_TRUE(network->discoveringActively());

    // Added after the refresh, so the receiver is found by a scan already running and not at its
    // start.
    network->addDevice(receiver("living-room", "127.0.0.2"));
    std::shared_ptr<VNKDeviceBase> player;
    ASSERT_TRUE(pumpUntil([&] { return (player = players->deviceWithIdentifier("living-room")) != nullptr; }));
    EXPECT_EQ(player->deviceDescriptor()->name(), "Receiver living-room");
    EXPECT_EQ(player->deviceDescriptor()->kind(), VNKDeviceKind::Player);
    ASSERT_TRUE(player->connectionManager());
    auto connections = player->connectionManager()->allConnections();
    ASSERT_EQ(connections.size(), 1u);
    auto cast = std::dynamic_pointer_cast<VNKCastPlayerConnection>(connections[0]);
    ASSERT_TRUE(cast);
    ASSERT_TRUE(cast->castDevice()) << "the connection reaches the receiver the scanner found";
    EXPECT_EQ(cast->castDevice()->deviceID(), "living-room");
    EXPECT_EQ(connections[0]->descriptor()->kind(), VNKConnectionKind::GoogleCast);
    EXPECT_EQ(connections[0]->descriptor()->host(), "127.0.0.2");

    network->removeDevice("living-room");
    settle();
    // The whole grace passes in one step. The lost receiver's only connection goes, and the player
    // goes with it.
    clock->advance(30.0);
    ASSERT_TRUE(pumpUntil([&] { return players->deviceWithIdentifier("living-room") == nullptr; }));
    drainMainQueue();
}

}  // namespace
}  // namespace vorn::test
