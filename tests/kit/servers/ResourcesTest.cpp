/*
 * Drives resource sources, their per-kind controllers and device managers from end to end, over
 * sandboxed storage and fake media servers on loopback. A connection enters a source on that
 * source's scheduler, a controller passes it to its delegate if the kind fits, and a device
 * manager merges it into a device by identifier, then selects a device and remembers the preferred
 * one. Work hops between source, manager and save schedulers and the main queue, so tests drain or
 * pump these before they assert. A relaunch is played by a second object over the same storage.
 */
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKManuallyConfiguredResourceManager.h"
#include "kit/servers/VNKResourceManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/UDPSocket.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace vorn::test;
using platform::foundation::Dictionary;

namespace {

// A source whose changes the test makes by hand, on the source's own scheduler.
struct HandSource : VNKResourceManager {
    VN_CLASS(HandSource, VNKResourceManager)
    HandSource(std::shared_ptr<VNKStorageController> storage, std::string name) : VNKResourceManager(std::move(storage), std::move(name)) {}
    // The call returns after the job has run, so the references captured by the lambda stay valid
    // and a test can read the source or a recording delegate straight away.
    void add(const VNKConnectionDescriptorPtr& c, const VNKDeviceDescriptorPtr& d) {
        scheduler()->scheduleSync([&] { _addConnectionDescriptorForDeviceWithDescriptor(c, d); });
    }
    void remove(const VNKConnectionDescriptorPtr& c, const VNKDeviceDescriptorPtr& d) {
        scheduler()->scheduleSync([&] { _removeConnectionDescriptorForDeviceWithDescriptor(c, d); });
    }
    // For a job already on the source's scheduler.
    void addHere(const VNKConnectionDescriptorPtr& c, const VNKDeviceDescriptorPtr& d) {
        _addConnectionDescriptorForDeviceWithDescriptor(c, d);
    }
    void update(const VNKDeviceDescriptorPtr& d) {
        scheduler()->scheduleSync([&] { _updateDeviceDescriptor(d); });
    }
    void removeAll() {
        scheduler()->scheduleSync([&] { _removeAllDescriptors(); });
    }
    // Every save this source scheduled has been written.
    void settle() {
        // The order matters: a change made on the source's scheduler queues its save on the save
        // scheduler. The first empty job lets those changes finish, and the second then lines up
        // behind their saves. Drained the other way round, a save could be queued after the wait
        // was over.
        scheduler()->scheduleSync([] {});
        saveScheduler()->scheduleSync([] {});
    }
};

struct RecordingControllerDelegate : VNKResourceControllerDelegate {
    void resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                             const VNKDeviceDescriptorPtr& d) override {
        events.push_back("add " + d->identifier().value_or("") + " " + c->host().value_or(""));
    }
    void resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                                const VNKDeviceDescriptorPtr& d) override {
        events.push_back("remove " + d->identifier().value_or("") + " " + c->host().value_or(""));
    }
    void resourceControllerDidUpdateDeviceDescriptor(VNKResourceController&, const VNKDeviceDescriptorPtr& d) override {
        events.push_back("update " + d->identifier().value_or("") + " " + d->name().value_or(""));
    }
    std::vector<std::string> events;
};

// Answers with an empty list, which is a value, and not with nullopt. The network interfaces of
// the machine that runs the tests therefore have no part in the results.
struct NoInterfaces : VNKNetworkInterfaceProvider {
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
};

// The factory keeps this provider rather than a controller, so a test can put another account
// controller into the field after the fixture is built, as long as it does so before it makes its
// devices.
struct AccountControllers : VNKAccountControllerProvider {
    std::shared_ptr<VNKAccountController> accountController() override { return controller; }
    std::shared_ptr<VNKAccountController> controller;
};

// The name plays no part when a source looks a device up: server("abc", "") finds the record
// stored as "Den renamed". Identifier and kind decide, so lookups below pass an empty name.
VNKDeviceDescriptorPtr server(const std::string& id, const std::string& name, VNKDeviceType type = VNKDeviceType::Standard) {
    return std::make_shared<VNKDeviceDescriptor>(id, name, VNKDeviceKind::Server, type);
}
VNKDeviceDescriptorPtr player(const std::string& id, const std::string& name) {
    return std::make_shared<VNKDeviceDescriptor>(id, name, VNKDeviceKind::Player, VNKDeviceType::Standard);
}
// Tests do not keep the returned pointer. They call this again with the same host and port to name
// the connection they want removed, so removal relies on descriptors being matched by their
// contents.
VNKConnectionDescriptorPtr at(const std::string& host, int64_t port = 32400, VNKConnectionSource source = VNKConnectionSource::Published) {
    return vornDescriptor(host, port, false, std::nullopt, source);
}

// A port the system just handed out on loopback; nothing listens on it afterwards.
uint16_t unusedLoopbackUDPPort() {
    // Binding to port 0 makes the system pick a free port. The probe is a local, so its socket
    // goes when the function returns and the number can then be bound by someone else.
    platform::net::UDPSocket probe([](const std::string&, const std::string&, uint16_t) {});
    EXPECT_EQ(probe.bind("127.0.0.1", 0), nullptr);
    return probe.localPort();
}

// The result is a set of "host:port" texts, so the order of connections does not matter and two
// connections to one address fold into one entry. A test that cares about duplicates has to
// compare numberOfConnections() instead.
std::set<std::string> hostsOf(const std::vector<VNKConnectionPtr>& connections) {
    std::set<std::string> hosts;
    for (const auto& c : connections) hosts.insert(c->descriptor()->host().value_or("") + ":" + std::to_string(c->descriptor()->port()));
    return hosts;
}

class ResourcesTest : public StorageTest {
protected:
    // The fields with initializers below are ready before this body runs. The info manager and the
    // factory are made here because they need storage() and each other: the factory takes the info
    // manager, so that one comes first.
    ResourcesTest() {
        controllers_->controller = controller;
        infoManager_ = vn::make<VNKDeviceInfoManager>(storage());
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
    }
    ~ResourcesTest() override {
        // The info manager is not in persisted_, so its save queue is drained on its own. A
        // derived destructor's body runs before the base class destructor, so the sandbox of
        // StorageTest still exists at this point.
        infoManager_->saveScheduler()->scheduleSync([] {});
        // Saves still queued would write into the sandbox after it is gone.
        for (const auto& weak : persisted_) {
            // Objects a test has already let go of are skipped. For the others the locked pointer
            // keeps the object alive while its queues are drained.
            auto object = weak.lock();
            if (!object) continue;
            // A device manager asks for its saves from its own queue.
            if (auto manager = std::dynamic_pointer_cast<VNKDeviceManager>(object)) manager->scheduler()->scheduleSync([] {});
            object->saveScheduler()->scheduleSync([] {});
        }
    }

    // Each persistent object is the delegate of its own controller.
    std::shared_ptr<VNKStorageController> storage() {
        // Each call makes another controller over the same factory, scope and center. That is what
        // lets a second object of the same name find what the first one stored.
        return VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    }
    // The name selects the stored descriptors: source("First") made twice reads the same list,
    // while source("Second") has its own.
    std::shared_ptr<HandSource> source(const std::string& name) { return persisted(vn::make<HandSource>(storage(), name)); }
    std::shared_ptr<VNKDeviceManager> deviceManager(const std::vector<std::shared_ptr<VNKResourceManager>>& sources) {
        // The controllers keep the order of the sources, and that order counts: a device takes its
        // name from the first source that lists it. No local device is passed, so tests of the
        // fall-back to one build their manager themselves.
        std::vector<std::shared_ptr<VNKResourceController>> list;
        for (const auto& s : sources) list.push_back(vn::make<VNKResourceController>(s, VNKDeviceKind::Server));
        return persisted(vn::make<VNKDeviceManager>("Server", storage(), list, devices(), nullptr, nullptr));
    }

    // A launch that ends with "server-1" ("Den", published at 127.0.0.1:9) stored as the
    // preferred server, for the next launch to look for.
    void rememberServer1AsPreferred() {
        // The source named "Published" keeps server-1 in storage after this helper returns.
        // Callers that want the preferred server to be absent at first therefore use a source of
        // another name, such as "Gone" or "Other".
        auto published = source("Published");
        published->add(at("127.0.0.1", 9), server("server-1", "Den"));
        auto manager = deviceManager({published});
        // The manager picks its device asynchronously, hence the pumping. A failed ASSERT leaves
        // only this helper and not the test, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        // The save is then drained, because the next manager reads the preference from storage.
        ASSERT_TRUE(pumpUntil([&] { return manager->preferredDeviceIdentifier() == "server-1"; }));
        manager->saveScheduler()->scheduleSync([] {});
    }

    // Both providers are set before anyone adds an address, since adding one tests it and may
    // produce a device. The result is not entered in persisted_; a test that wants its saves
    // drained at teardown wraps the call in persisted(). Two results share one stored list.
    std::shared_ptr<VNKManuallyConfiguredResourceManager> manualSource() {
        auto manual = vn::make<VNKManuallyConfiguredResourceManager>(storage());
        manual->setDeviceProvider(devices());
        manual->setConnectionProvider(components_);
        return manual;
    }
    // Adds through the controller and waits for the handler on the main thread.
    platform::ErrorPtr addManually(VNKManualConnectionController& controller, const std::string& host, int64_t port) {
        bool done = false;
        platform::ErrorPtr result;
        controller.addConnectionWithHostPort(host, port, [&](const platform::ErrorPtr& error) {
            result = error;
            done = true;
        });
        // ASSERT cannot be used in a function that returns a value. A time-out would leave result
        // null, which reads as success to the caller, so the failure is recorded here together
        // with the host. The pumping also keeps done and result alive until the handler has
        // written them.
        EXPECT_TRUE(pumpUntil([&] { return done; })) << host;
        return result;
    }
    // The document a media server gives at "/". A manual add takes the device from it:
    // rootOf("server-1", "Den") makes the typed address a connection of server-1, named "Den",
    // whatever address was typed.
    static std::string rootOf(const std::string& identifier, const std::string& name) {
        return "<MediaContainer size=\"0\" machineIdentifier=\"" + identifier + "\" friendlyName=\"" + name + "\" version=\"1.40.0.0\"/>";
    }

    // Declared first, so it is in place before the other members of this class are built and goes
    // after they are destroyed.
    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<TestSources> sources_ = std::make_shared<TestSources>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<VNKWifiConnectionManager> wifi_ = vn::make<VNKWifiConnectionManager>(std::make_shared<NoInterfaces>(), "en0");
    std::shared_ptr<AccountControllers> controllers_ = std::make_shared<AccountControllers>();
    std::shared_ptr<VNKDeviceInfoManager> infoManager_;
    std::shared_ptr<VNKDeviceComponentFactory> components_;
    // Weak on purpose: a strong list would keep every manager and source alive to the end of the
    // test, and a relaunch needs the earlier object gone when its scope closes.
    std::vector<std::weak_ptr<VNKPersistentObject>> persisted_;
    // Enters the object for the drain in the destructor and hands it back with its own type, so
    // the call can be wrapped around a vn::make expression.
    template <typename T>
    std::shared_ptr<T> persisted(std::shared_ptr<T> object) {
        persisted_.push_back(object);
        return object;
    }
    std::shared_ptr<VNKDeviceProvider> devices() const { return components_; }
};

}  // namespace

TEST_F(ResourcesTest, ASourceKeepsServersAndPlayersApartAndControllersPassOnlyTheirKind) {
    // The this-> is needed because the new variable hides the method of the same name from its own
    // initializer. In the same way the local controller below hides the fixture's account
    // controller.
    auto source = this->source("Hand");
    auto other = this->source("Other");
    auto controller = vn::make<VNKResourceController>(source, VNKDeviceKind::Server);
    auto delegate = std::make_shared<RecordingControllerDelegate>();
    controller->setDelegate(delegate);

    source->add(at("10.0.0.1"), server("abc", "Den"));
    source->add(at("10.0.0.2"), player("abc", "Phone"));
    source->add(at("10.0.0.3"), server("abc", "Den renamed"));
    // Three adds leave two records. The kind is part of a device's identity, so the server "abc"
    // and the player "abc" stand apart, while the third add joins the first one's record and gives
    // it a second connection.
    EXPECT_EQ(source->allDeviceDescriptors().size(), 2u);
    ASSERT_EQ(controller->allDeviceDescriptors().size(), 1u);
    // The latest added connection brings the stored descriptor; an announced update does not.
    EXPECT_EQ(controller->allDeviceDescriptors()[0]->name(), "Den renamed");
    source->update(server("abc", "Announced"));
    EXPECT_EQ(controller->allDeviceDescriptors()[0]->name(), "Den renamed");
    // News about a server reaches every server controller, whichever source announced it.
    other->update(server("abc", "From elsewhere"));
    other->update(player("abc", "Not for servers"));

    source->remove(at("10.0.0.2"), player("abc", "Phone"));
    EXPECT_EQ(source->deviceDescriptorsOfKind(VNKDeviceKind::Player).size(), 0u);
    EXPECT_EQ(source->connectionDescriptorsForDeviceWithDescriptor(server("abc", ""))->size(), 2u);
    EXPECT_FALSE(source->connectionDescriptorsForDeviceWithDescriptor(player("abc", "")).has_value());

    // An unknown connection is still announced, so a device manager drops it if it has it.
    source->remove(at("10.9.9.9"), server("abc", ""));
    EXPECT_EQ(log.count("[array containsObject:connectionDescriptor]"), 1u);
    source->add(at("10.0.0.4"), server("xyz", "Attic"));
    source->removeAll();
    EXPECT_TRUE(source->allDeviceDescriptors().empty());

    // The player's add, remove and update leave no line, as this controller passes servers only.
    // The last three lines come from removeAll(), which announces every connection by itself:
    // first the two of abc in the order they were added, then the one of xyz.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"add abc 10.0.0.1", "add abc 10.0.0.3", "update abc Announced",
                                                          "update abc From elsewhere", "remove abc 10.9.9.9", "add xyz 10.0.0.4",
                                                          "remove abc 10.0.0.1", "remove abc 10.0.0.3", "remove xyz 10.0.0.4"}));
}

TEST_F(ResourcesTest, DescriptorsPersistPerSourceAndASourceWithoutStorageStartsEmpty) {
    {
        // The block ends the first pair of sources before the second pair is made, so what the
        // later ones know can have come from storage alone. Both are settled first, or their saves
        // might still be queued when the new sources read.
        auto first = source("First");
        auto second = source("Second");
        first->add(at("10.0.0.1"), server("abc", "Den"));
        first->add(at("10.0.0.2"), server("abc", "Den"));
        second->add(at("10.0.0.9"), player("p1", "Phone"));
        first->settle();
        second->settle();
    }
    auto first = source("First");
    auto second = source("Second");
    ASSERT_EQ(first->allDeviceDescriptors().size(), 1u);
    EXPECT_EQ(first->allDeviceDescriptors()[0]->name(), "Den");
    auto connections = first->connectionDescriptorsForDeviceWithDescriptor(server("abc", ""));
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->size(), 2u);
    EXPECT_EQ((*connections)[0]->host(), "10.0.0.1");
    EXPECT_EQ((*connections)[1]->host(), "10.0.0.2");
    ASSERT_EQ(second->allDeviceDescriptors().size(), 1u);
    EXPECT_EQ(second->allDeviceDescriptors()[0]->kind(), VNKDeviceKind::Player);

    // It carries the name "First", under which descriptors are stored by now. Without a storage
    // controller it has no way to read them, so an empty list shows that the name alone brings
    // nothing back.
    auto volatileSource = vn::make<HandSource>(nullptr, "First");
    EXPECT_TRUE(volatileSource->allDeviceDescriptors().empty());
}

TEST_F(ResourcesTest, SourcesMergeIntoOneDevicePerIdentifier) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto published = source("Published");
    // The finder is given loopback ports on which nothing listens, so no real server on the
    // network answers its search. The one service the discovered source hears of is the record
    // handed to it by hand below.
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", unusedLoopbackUDPPort(), unusedLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto discovered = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, nullptr, "own-id", ".vorn.direct");
    published->add(at("127.0.0.1", media.port()), server("server-1", "Den"));
    published->add(at("127.0.0.1", 8), server("server-2", "Attic"));
    auto manager = deviceManager({published, discovered});
    auto record = std::make_shared<VNKDiscoveredDeviceRecord>(
        "127.0.0.1", Dictionary{{"Resource-Identifier", "server-1"}, {"Name", "Den (LAN)"}, {"Port", "7"}});
    discovered->serviceFinderDidAddService(*finder, record);
    // The discovered source handles the finder's news on its own scheduler. The empty job waits
    // until the record has been applied, and the same is done after the removal below.
    discovered->scheduler()->scheduleSync([] {});

    auto devices = manager->devices();
    ASSERT_EQ(devices.size(), 2u);
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    // Made from the first source that named it.
    EXPECT_EQ(den->name(), "Den");
    EXPECT_EQ(hostsOf(den->connectionManager()->allConnections()),
              (std::set<std::string>{"127.0.0.1:" + std::to_string(media.port()), "127.0.0.1:7"}));

    // One source letting go keeps the device; the last one removes it.
    discovered->serviceFinderDidRemoveService(*finder, record);
    discovered->scheduler()->scheduleSync([] {});
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 1u);
    published->remove(at("127.0.0.1", 8), server("server-2", "Attic"));
    EXPECT_FALSE(manager->deviceWithIdentifier("server-2"));
    EXPECT_EQ(manager->devices().size(), 1u);
    finder->stop();
}

TEST_F(ResourcesTest, ThePreferredDeviceIsSelectedAndRememberedByANewManager) {
    auto published = source("Published");
    published->add(at("127.0.0.1", 9), server("server-1", "Den"));
    published->add(at("127.0.0.1", 10), server("server-2", "Attic"));
    std::string remembered;
    {
        auto manager = deviceManager({published});
        // Nobody signed in: every standard device counts as owned, so the first one is taken.
        ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() != nullptr; }));
        EXPECT_EQ(manager->selectedDevice()->deviceIdentifier(), "server-1");
        // Observers of "selectedDevice" hear of the change and see the new device.
        std::vector<std::string> announced;
        auto token = manager->addObserverForKeyPath("selectedDevice", 0, [&](const auto&, const std::string&, const auto&) {
            auto selected = manager->selectedDevice();
            announced.push_back(selected ? selected->deviceIdentifier().value_or("") : "");
        });
        bool done = false;
        // The selection is applied on another queue and reported through the handler, so the test
        // pumps until done is set. A Picker choice becomes the preferred device, unlike the
        // Fallback one further down.
        manager->selectDevice(manager->deviceWithIdentifier("server-2"), VNKDeviceSelectionReason::Picker, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(announced, std::vector<std::string>{"server-2"});
        EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-2");
        // A fallback choice is not remembered.
        done = false;
        manager->selectDevice(nullptr, VNKDeviceSelectionReason::Fallback, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-2");
        // The preference has to be written before this block ends, because the next manager learns
        // of server-2 from storage alone.
        manager->saveScheduler()->scheduleSync([] {});
    }
    auto manager = deviceManager({published});
    // server-1 is still first in the list, and a manager without a stored preference would take
    // it. Ending on server-2 shows that the preference wins over the order. The second condition
    // makes sure the search for the preferred device is over and the choice is final.
    ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() != nullptr && !manager->waitingForPreferredDevice(); }));
    EXPECT_EQ(manager->selectedDevice()->deviceIdentifier(), "server-2");
}

TEST_F(ResourcesTest, ADeviceManagerWaitingForAResourceManagerIsReported) {
    auto published = source("Published");
    auto manager = deviceManager({published});
    // The permitted direction: the source waits while the device manager applies the change.
    published->add(at("127.0.0.1", 9), server("server-1", "Den"));
    const std::string reversed = "A device manager must not wait for a resource manager";
    EXPECT_EQ(log.count(reversed), 0u);
    // This job holds the manager's queue while it waits for the source's scheduler. If the source
    // were at that moment waiting for the manager, as in the add above, neither could go on. Here
    // the source is idle, so the call completes and the log line is the one sign of the wrong
    // direction.
    manager->scheduler()->scheduleSync([&] { published->allDeviceDescriptors(); });
    EXPECT_EQ(log.count(reversed), 1u);
}

TEST_F(ResourcesTest, AManualAddressAnsweredByAMediaServerIsKeptAndJoinsThatServersDevice) {
    FakeMediaServer den(std::nullopt, "server-1");
    // The identity in the answer decides where a typed address goes. This server says server-1,
    // which is already published at port 7, so its port joins that device. The other one says
    // server-2, which is new.
    den.script("/", {200, rootOf("server-1", "Den")});
    FakeMediaServer attic(std::nullopt, "server-2");
    attic.script("/", {200, rootOf("server-2", "Attic")});
    auto published = source("Published");
    published->add(at("127.0.0.1", 7), server("server-1", "Den"));
    auto manual = manualSource();
    auto manager = deviceManager({published, manual});
    auto controller = VNKManualConnectionControllerFactory(manual).manualConnectionControllerWithDeviceKind(VNKDeviceKind::Server);
    // Screens watch the list itself, not only the delegate.
    std::vector<size_t> observedSizes;
    auto observation = controller->addObserverForKeyPath(
        "items", platform::runtime::KeyValueObservingOptionNew,
        [&](const platform::runtime::ObjectPtr&, const std::string&, const platform::foundation::Dictionary& change) {
            const auto* items = change.objectForKey("new").array();
            // 99 stands for a change without an array under "new". No list in this test grows that
            // long, so the comparison fails plainly instead of a null pointer being read.
            observedSizes.push_back(items ? items->size() : 99);
        });

    EXPECT_EQ(addManually(*controller, "127.0.0.1", attic.port()), nullptr);
    EXPECT_EQ(observedSizes, std::vector<size_t>{1});
    EXPECT_EQ(addManually(*controller, "127.0.0.1", den.port()), nullptr);
    // The same address again succeeds and keeps one descriptor.
    EXPECT_EQ(addManually(*controller, "127.0.0.1", den.port()), nullptr);
    EXPECT_EQ(manual->connectionDescriptorsForDeviceWithDescriptor(server("server-1", ""))->size(), 1u);

    ASSERT_EQ(controller->items().size(), 2u);
    EXPECT_EQ(controller->items()[0]->deviceDescriptor()->name(), "Attic");
    EXPECT_EQ(controller->items()[1]->deviceDescriptor()->name(), "Den");
    EXPECT_EQ(controller->items()[1]->port(), den.port());
    EXPECT_EQ(controller->items()[1]->connectionDescriptor()->source(), VNKConnectionSource::Manual);
    auto device = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(device);
    EXPECT_EQ(hostsOf(device->connectionManager()->allConnections()),
              (std::set<std::string>{"127.0.0.1:7", "127.0.0.1:" + std::to_string(den.port())}));
    EXPECT_TRUE(manager->deviceWithIdentifier("server-2"));
    // A controller for players over the same source lists nothing, as the items are filtered by
    // the controller's kind.
    EXPECT_TRUE(vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Player)->items().empty());

    // Kept for the user: a new manager over the same storage lists them again.
    manual->scheduler()->scheduleSync([] {});
    // The source's scheduler was drained first, because that is where the saves are queued. The
    // new source below reads storage when it is made, so both additions must be written by now.
    manual->saveScheduler()->scheduleSync([] {});
    auto relaunched = vn::make<VNKManualConnectionController>(manualSource(), VNKDeviceKind::Server);
    EXPECT_EQ(relaunched->items().size(), 2u);

    // The first item is Attic. The manual address was its only connection, so its device leaves
    // the manager as well. Den's device would outlive such a removal, since it is also published
    // at port 7.
    controller->removeConnectionForItem(*controller->items()[0]);
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_EQ(observedSizes.back(), 1u);
    EXPECT_EQ(controller->items()[0]->deviceDescriptor()->name(), "Den");
    EXPECT_FALSE(manager->deviceWithIdentifier("server-2"));
}

TEST_F(ResourcesTest, AManualAddressNowAnsweredByAnotherServerMovesToThatServer) {
    FakeMediaServer address(std::nullopt, "server-1");
    address.script("/", {200, rootOf("server-1", "Den")});
    auto manual = manualSource();
    auto manager = deviceManager({manual});
    auto controller = vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server);
    ASSERT_EQ(addManually(*controller, "127.0.0.1", address.port()), nullptr);
    ASSERT_TRUE(manager->deviceWithIdentifier("server-1"));

    // Another machine took the address; the user types it again.
    address.script("/", {200, rootOf("server-2", "Attic")});
    // The host and port are the same as before and only the scripted answer has changed. The
    // second add is therefore not treated as a duplicate: the address leaves server-1, which has
    // no other connection and goes, and is stored under server-2.
    ASSERT_EQ(addManually(*controller, "127.0.0.1", address.port()), nullptr);

    // One row, one server: the old server no longer claims an address where another answers,
    // so its token is not offered there at every connection test.
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_EQ(controller->items()[0]->deviceDescriptor()->identifier(), "server-2");
    EXPECT_FALSE(manual->connectionDescriptorsForDeviceWithDescriptor(server("server-1", "")));
    EXPECT_FALSE(manager->deviceWithIdentifier("server-1"));
    EXPECT_TRUE(manager->deviceWithIdentifier("server-2"));
}

TEST_F(ResourcesTest, AManualAddressThatIsNotAMediaServerIsRefused) {
    FakeMediaServer other(std::nullopt, "x");
    auto manual = manualSource();
    auto controller = vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server);
    struct Case {
        const char* label;
        ScriptedAnswer answer;
        std::string domain;
        int64_t code;
    };
    // Both answers have status 200, so it is the document that gets them refused: the first has
    // another root element, the second the right root but no machineIdentifier to file the address
    // under.
    const std::vector<Case> cases = {
        {"another document", {200, "<Directory key=\"x\"/>"}, VNKDeviceErrorDomain, 2},
        {"a container without an identifier", {200, "<MediaContainer size=\"0\"/>"}, VNKDeviceErrorDomain, 2},
    };
    for (const auto& c : cases) {
        other.script("/", c.answer);
        auto error = addManually(*controller, "127.0.0.1", other.port());
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->domain(), c.domain) << c.label;
        EXPECT_EQ(error->code(), c.code) << c.label;
    }
    // A failed test passes its own error on.
    other.stop();
    // With the server stopped the test of the address cannot succeed. Only the presence of an
    // error is checked here, not its domain or code, because the error is not one of the two
    // refusals above. None of the three attempts may leave an entry behind.
    EXPECT_TRUE(addManually(*controller, "127.0.0.1", other.port()));
    EXPECT_TRUE(controller->items().empty());
    EXPECT_TRUE(manual->allDeviceDescriptors().empty());
}

TEST_F(ResourcesTest, AManualAddressAnsweredAfterTheUserChangedIsKeptForNeitherUser) {
    FakeMediaServer den(std::nullopt, "server-1");
    den.script("/", {200, rootOf("server-1", "Den")});
    // Holding the answer keeps the address test in flight, so that the change of user can be
    // placed between the request and its answer.
    den.holdAnswers("/");
    // Devices get an account controller of their own, as in the app: each takes its delegate, and
    // the storage must go on hearing of account changes.
    controllers_->controller = vn::make<FakeAccountController>(manager);
    signIn(1);
    auto manual = persisted(manualSource());
    bool done = false;
    platform::ErrorPtr result;
    manual->addConnectionWithHostPortForDeviceOfKind("127.0.0.1", den.port(), VNKDeviceKind::Server, [&](const platform::ErrorPtr& error) {
        result = error;
        done = true;
    });
    // Signing in the second user before the request has arrived would test another case, in which
    // the change comes ahead of the address test. Waiting for the request fixes the order:
    // request, change of user, answer.
    ASSERT_TRUE(pumpUntil([&] { return den.requestCount() > 0; }));
    signIn(2);
    // The next user's list is in place before the old test answers.
    ASSERT_TRUE(pumpUntil([&] { return !manual->ignoreSaveEvents(); }));

    den.releaseAnswers("/");
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(result);
    // The late answer is a good one for server-1, yet the add reports a cancellation. Storing it
    // would put the first user's server into the list of the second, which by now is the list in
    // place.
    EXPECT_EQ(result->code(), platform::net::URLErrorCancelled);
    EXPECT_TRUE(manual->allDeviceDescriptors().empty());
    manual->scheduler()->scheduleSync([] {});
    manual->saveScheduler()->scheduleSync([] {});
    // A new source reads what is stored for the second user. Both queues were drained just before,
    // so an entry saved by mistake would show up here.
    EXPECT_TRUE(vn::make<VNKManualConnectionController>(manualSource(), VNKDeviceKind::Server)->items().empty());
}

TEST_F(ResourcesTest, TheServerListHoldsTheManualServersOfTheSignedInUserOnly) {
    FakeMediaServer den(std::nullopt, "server-1");
    den.script("/", {200, rootOf("server-1", "Den")});
    FakeMediaServer attic(std::nullopt, "server-2");
    attic.script("/", {200, rootOf("server-2", "Attic")});
    controllers_->controller = vn::make<FakeAccountController>(manager);
    signIn(1);
    auto manual = persisted(manualSource());
    auto servers = deviceManager({manual});
    // The controller is a temporary, and it lives until the end of the full expression. That
    // covers the whole pumping inside addManually, so it is still there when the handler is
    // called.
    ASSERT_EQ(addManually(*vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server), "127.0.0.1", den.port()), nullptr);
    ASSERT_TRUE(servers->deviceWithIdentifier("server-1"));

    signIn(2);
    // Saves are ignored while the source swaps one user's list for the other's. Once they count
    // again the second user's list is in place, and an address added from here on is stored for
    // that user.
    ASSERT_TRUE(pumpUntil([&] { return !manual->ignoreSaveEvents(); }));
    // The first user's server is not offered to the second, who cannot even see it to remove it.
    EXPECT_TRUE(pumpUntil([&] { return !servers->deviceWithIdentifier("server-1"); }));
    auto second = vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server);
    EXPECT_TRUE(second->items().empty());
    ASSERT_EQ(addManually(*second, "127.0.0.1", attic.port()), nullptr);
    ASSERT_TRUE(servers->deviceWithIdentifier("server-2"));

    // Back to the first user: that user's server returns without a relaunch, the other leaves.
    signIn(1);
    EXPECT_TRUE(pumpUntil([&] { return servers->deviceWithIdentifier("server-1") && !servers->deviceWithIdentifier("server-2"); }));
    // The first user's entry has survived the time under the second user, and the address added by
    // the second user is not mixed in: one item, not two.
    EXPECT_EQ(vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server)->items().size(), 1u);
}

TEST_F(ResourcesTest, HostileManualAddressesAreRefusedWithoutATestAndLeaveTheListAlone) {
    FakeMediaServer den(std::nullopt, "server-1");
    den.script("/", {200, rootOf("server-1", "Den")});
    auto manual = manualSource();
    auto controller = vn::make<VNKManualConnectionController>(manual, VNKDeviceKind::Server);
    ASSERT_EQ(addManually(*controller, "127.0.0.1", den.port()), nullptr);
    // The accepted address above made requests of its own. Clearing them lets the count of 0 after
    // the loop show that no refused address was ever contacted.
    den.clearRequests();

    struct Case {
        std::string host;
        int64_t port;
        VNKManualConnectionError code;
    };
    const int64_t port = den.port();
    const std::vector<Case> cases = {
        {"", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1/evil", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1?x=1", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1#frag", port, VNKManualConnectionError::InvalidHost},
        {"user@127.0.0.1", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1 ", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1\r\nHost: x", port, VNKManualConnectionError::InvalidHost},
        {"http://127.0.0.1", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1:80", port, VNKManualConnectionError::InvalidHost},
        {"[127.0.0.1]", port, VNKManualConnectionError::InvalidHost},
        {"[::1", port, VNKManualConnectionError::InvalidHost},
        {"::1]", port, VNKManualConnectionError::InvalidHost},
        {"127.0.0.1", 0, VNKManualConnectionError::InvalidPort},
        {"127.0.0.1", -1, VNKManualConnectionError::InvalidPort},
        {"127.0.0.1", 65536, VNKManualConnectionError::InvalidPort},
    };
    // The error must come from the check of the typed text, so its domain is that of manual
    // connections and its code matches the faulty part. Ports 0, -1 and 65536 lie just outside the
    // range on either side.
    for (const auto& c : cases) {
        auto error = addManually(*controller, c.host, c.port);
        ASSERT_TRUE(error) << c.host << " " << c.port;
        EXPECT_EQ(error->domain(), VNKManualConnectionErrorDomain) << c.host;
        EXPECT_EQ(error->code(), static_cast<int64_t>(c.code)) << c.host;
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    EXPECT_EQ(den.requestCount(), 0u);
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_EQ(manual->connectionDescriptorsForDeviceWithDescriptor(server("server-1", ""))->size(), 1u);

    // IPv6 goes into the URL bracketed, however it was typed.
    for (const std::string typed : {"::1", "[::1]"}) {
        auto address = VNKManualAddressFromTypedHostAndPort(typed, 32400);
        EXPECT_EQ(address.error, nullptr) << typed;
        EXPECT_EQ(address.host, "[::1]") << typed;
    }
    // 65535 is the highest port, one below the refused 65536. A host name comes back as typed,
    // without the brackets an IPv6 address gets.
    EXPECT_EQ(VNKManualAddressFromTypedHostAndPort("den.local", 65535).host, "den.local");
}

TEST_F(ResourcesTest, APreferredDeviceThatNeverComesBackGivesWayToTheLocalDeviceAfterTenSeconds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // The clock is replaced before a manager exists, so the manager's time-out is measured on it.
    // Locals are destroyed in reverse order, so the manager goes before the earlier clock is put
    // back.
    platform::dispatch::ScopedClock scopedClock{clock};
    ASSERT_NO_FATAL_FAILURE(rememberServer1AsPreferred());
    auto gone = source("Gone");
    auto local = components_->deviceWithDescriptor(server("local", "This Phone", VNKDeviceType::Embedded));
    ASSERT_TRUE(local);
    auto manager = vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(gone, VNKDeviceKind::Server)}, devices(), local,
        nullptr);
    ASSERT_TRUE(pumpUntil([&] { return manager->waitingForPreferredDevice(); }));
    // 9.9 seconds is short of the ten-second limit, and the 0.2 added below brings the total to
    // 10.1, just past it. The real 100 milliseconds in the run loop give a time-out that came too
    // early the chance to show itself.
    clock->advance(9.9);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->selectedDevice(), nullptr);
    clock->advance(0.2);
    ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() == local && !manager->waitingForPreferredDevice(); }));
    // Falling back to the local device does not replace the stored preference, so a later launch
    // still looks for server-1.
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-1");
}

// The wait's end decides on what is selected when its choice is made, not when the time-out
// fires: a device chosen meanwhile (the user's pick, the preferred device arriving) stays.
TEST_F(ResourcesTest, ADeviceChosenAsTheWaitForThePreferredOneEndsIsKept) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    ASSERT_NO_FATAL_FAILURE(rememberServer1AsPreferred());
    auto other = source("Other");
    other->add(at("127.0.0.1", 10), server("server-2", "Attic"));
    auto local = components_->deviceWithDescriptor(server("local", "This Phone", VNKDeviceType::Embedded));
    auto manager = persisted(vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(other, VNKDeviceKind::Server)}, devices(),
        local, nullptr));
    // server-2 is listed by now, but another listed server does not end the wait for server-1.
    ASSERT_TRUE(pumpUntil([&] { return manager->waitingForPreferredDevice(); }));
    auto attic = manager->deviceWithIdentifier("server-2");
    ASSERT_TRUE(attic);

    // The user picks the other server just as the wait runs out: the pick is queued first.
    auto gate = std::make_shared<Gate>();
    // Blocks the manager's queue, so that the pick stays queued and unapplied when the time-out
    // fires. The gate is captured by value, so the job shares ownership of it and does not depend
    // on the local variable.
    manager->scheduler()->scheduleAsync([gate] { gate->wait(); });
    bool picked = false;
    manager->selectDevice(attic, VNKDeviceSelectionReason::Picker, [&] { picked = true; });
    clock->advance(10.1);
    // Lets the main thread run the time-out while the gate is still closed. Whatever it asks of
    // the manager's queue ends up behind the pick, so after the release the pick is applied first
    // and the fall-back has to respect it.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return picked; }));
    // The end of the wait passes through both the manager's queue and the main queue. Draining
    // manager, main, then manager again gives a late fall-back time to do its damage before the
    // selection is checked.
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(drainMainQueue());
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(manager->selectedDevice());
    EXPECT_EQ(manager->selectedDevice()->deviceIdentifier(), "server-2");
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-2");
}

TEST_F(ResourcesTest, AListedDevicesStateChangesAreAnnouncedAsUpdates) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto published = source("Published");
    published->add(at("127.0.0.1", media.port()), server("server-1", "Den"));
    auto manager = deviceManager({published});
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    std::vector<VNKDeviceState> announced;
    manager->observeNotificationObjectWithBlock(VNKDeviceManagerDidUpdateDevice, manager.get(),
                                                [&](const platform::foundation::Notification& n) {
                                                    // An entry without "device", or for another device,
                                                    // is passed over. The state is read from the device
                                                    // at the time of delivery and not from the
                                                    // notification, so what is recorded is what an
                                                    // observer would see when it looks.
                                                    const auto* device = n.userInfo.find("device");
                                                    if (device && device->objectAs<VNKDeviceBase>() == den)
                                                        announced.push_back(den->state());
                                                });
    // Selecting it puts it to use, so it connects and comes online.
    // The announcement follows the state on the main thread, so it is what the test waits for.
    ASSERT_TRUE(pumpUntil([&] { return !announced.empty() && announced.back() == VNKDeviceState::Online; }));
    EXPECT_EQ(den->state(), VNKDeviceState::Online);
}

TEST_F(ResourcesTest, OnlyThePreferredSelectedDeviceHasItsConnectionOptionsRemembered) {
    auto published = source("Published");
    published->add(at("127.0.0.1", 9), server("server-1", "Den"));
    published->add(at("127.0.0.1", 10), server("server-2", "Attic"));
    auto manager = deviceManager({published});
    ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() != nullptr && !manager->waitingForPreferredDevice(); }));
    auto den = manager->selectedDevice();
    ASSERT_EQ(den->deviceIdentifier(), "server-1");
    // Two rounds, because the first may run a job that queues another one on the same scheduler.
    // That second job is then ahead of the second empty one and has run when settle returns.
    auto settle = [&] {
        manager->scheduler()->scheduleSync([] {});
        manager->scheduler()->scheduleSync([] {});
    };

    den->connectionManager()->setSelectionOptions(VNKConnectionSelectionOptionAllowRelay);
    settle();
    EXPECT_EQ(manager->preferredDeviceConnectionSelectionOptions(), VNKConnectionSelectionOptionAllowRelay);

    // A fallback choice resets the old device's options; that must not reach the stored ones,
    // nor may the options of a selected device that is not the preferred one.
    bool done = false;
    auto attic = manager->deviceWithIdentifier("server-2");
    manager->selectDevice(attic, VNKDeviceSelectionReason::Fallback, [&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // Attic is selected but not preferred, and Den is preferred but no longer selected. Both are
    // given AllowInsecure, and the stored value must stay at the AllowRelay set while Den was
    // both.
    attic->connectionManager()->setSelectionOptions(VNKConnectionSelectionOptionAllowInsecure);
    den->connectionManager()->setSelectionOptions(VNKConnectionSelectionOptionAllowInsecure);
    settle();
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-1");
    EXPECT_EQ(manager->preferredDeviceConnectionSelectionOptions(), VNKConnectionSelectionOptionAllowRelay);

    // Stored with the preference, so a new manager applies them when the device comes back.
    manager->saveScheduler()->scheduleSync([] {});
    auto again = deviceManager({published});
    EXPECT_EQ(again->preferredDeviceConnectionSelectionOptions(), VNKConnectionSelectionOptionAllowRelay);
}

TEST_F(ResourcesTest, TheManagerIsTheDelegateOfEveryDeviceItHolds) {
    auto published = source("Published");
    published->add(at("127.0.0.1", 9), server("server-1", "Den"));
    published->add(at("127.0.0.1", 10, VNKConnectionSource::Transient), server("server-1", "Den"));
    published->add(at("127.0.0.1", 11), server("local", "This Phone", VNKDeviceType::Embedded));
    auto manager = deviceManager({published});
    const std::shared_ptr<VNKDeviceDelegate> expected = manager;
    // Three ways a manager comes to hold a device: the listed server, its transient twin with the
    // same identifier, which is found through the lookup with true, and the embedded one, which
    // becomes the local device although none was passed in.
    const std::vector<std::pair<const char*, VNKDeviceManager::DevicePtr>> held = {
        {"listed", manager->deviceWithIdentifier("server-1")},
        {"transient", manager->deviceWithIdentifierTransient("server-1", true)},
        {"local", manager->localDevice()},
    };
    for (const auto& [label, device] : held) {
        ASSERT_TRUE(device) << label;
        EXPECT_EQ(device->delegate(), expected) << label;
    }
}

TEST_F(ResourcesTest, ADeviceWithoutAnIdentifierIsOneDeviceThatLeavesWithItsLastConnection) {
    // As a resources list entry without a client identifier makes it.
    auto nameless = std::make_shared<VNKDeviceDescriptor>(std::nullopt, "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto published = source("Published");
    auto manager = deviceManager({published});
    published->add(at("127.0.0.1", 9), nameless);
    // Two connections without an identifier must meet in one device, so the absent identifier has
    // to work as a key of its own: one device with two connections, not two devices with one each.
    published->add(at("127.0.0.1", 10), nameless);
    ASSERT_EQ(manager->devices().size(), 1u);
    EXPECT_EQ(manager->devices()[0]->connectionManager()->numberOfConnections(), 2u);
    published->removeAll();
    EXPECT_TRUE(manager->devices().empty());
}

TEST_F(ResourcesTest, AConnectionAddedWhileAManagerStartsIsHeldOnceAndLeavesWithItsSource) {
    auto published = source("Published");
    auto controller = vn::make<VNKResourceController>(published, VNKDeviceKind::Server);
    // Added on the source's scheduler once the new manager listens, before it reads what the
    // source already knows: it hears of the connection and then finds it in the source as well.
    published->scheduler()->scheduleAsync([&] {
        // Waits up to 10000 times 1 ms, about ten seconds, for the manager to become the delegate.
        // The job occupies the source's scheduler meanwhile, so the manager's own reading of the
        // source has to wait behind it. addHere is used because add would wait for the very
        // scheduler this job runs on.
        for (int i = 0; i < 10000 && !controller->delegate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        published->addHere(at("127.0.0.1", 9), server("server-1", "Den"));
    });
    auto manager = persisted(vn::make<VNKDeviceManager>(
        "Server", storage(), std::vector<std::shared_ptr<VNKResourceController>>{controller}, devices(), nullptr, nullptr));
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    // The manager has met the connection twice, once as an announcement and once in the source's
    // list. If it were counted twice, the single removal below would leave one behind and the
    // device would stay.
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 1u);
    published->remove(at("127.0.0.1", 9), server("server-1", "Den"));
    EXPECT_FALSE(manager->deviceWithIdentifier("server-1"));
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 0u);
}

TEST_F(ResourcesTest, AControllersDelegateMayChangeWhileItsSourceAnnounces) {
    // A device manager becomes the delegate on the main thread while the source may be applying a
    // list on its own scheduler.
    auto published = source("Published");
    auto controller = vn::make<VNKResourceController>(published, VNKDeviceKind::Server);
    auto first = std::make_shared<RecordingControllerDelegate>();
    auto second = std::make_shared<RecordingControllerDelegate>();
    controller->setDelegate(first);
    std::atomic<bool> added{false};
    std::thread swapper([&] {
        // Swaps the delegate on another thread for as long as connections are being added. The
        // upper bound ends the loop even if the flag is never set, so the join below cannot hang.
        for (int i = 0; i < 1000000 && !added; ++i) controller->setDelegate(i % 2 ? first : second);
    });
    // The ports run from 1000 to 1199, so each add brings a new connection and is announced.
    for (int i = 0; i < 200; ++i) published->add(at("10.0.0.1", 1000 + i), server("abc", "Den"));
    added = true;
    swapper.join();
    // The events are counted after the join, when nobody writes to the vectors any more. How they
    // are split between the two delegates depends on timing, but the sum of 200 shows that none
    // was lost in a swap or delivered twice.
    EXPECT_EQ(first->events.size() + second->events.size(), 200u);
}

// A transient server (made for a proxied request or a remote command) may name the remembered
// server while the manager still waits for it: the stand-in is not taken, and the listed server
// is selected when it arrives, with the transient one left as it was.
TEST_F(ResourcesTest, ATransientTwinOfThePreferredDeviceIsNotTakenForIt) {
    ASSERT_NO_FATAL_FAILURE(rememberServer1AsPreferred());
    auto other = source("Other");
    auto manager = deviceManager({other});
    ASSERT_TRUE(pumpUntil([&] { return manager->waitingForPreferredDevice(); }));
    other->add(at("127.0.0.1", 11, VNKConnectionSource::Transient), server("server-1", "Den"));
    // The add has already returned; the empty job also lets work that the manager queued for
    // itself in answer finish. Checking that nothing is selected before that would prove little.
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(manager->deviceWithIdentifierTransient("server-1", true));
    EXPECT_EQ(manager->selectedDevice(), nullptr);
    EXPECT_TRUE(manager->waitingForPreferredDevice());

    other->add(at("127.0.0.1", 9), server("server-1", "Den"));
    manager->scheduler()->scheduleSync([] {});
    auto listed = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(listed);
    // Compared with the listed device itself, because the transient twin has the same identifier
    // and a check of the identifier would pass for either.
    EXPECT_EQ(manager->selectedDevice(), listed);
    ASSERT_TRUE(pumpUntil([&] { return !manager->waitingForPreferredDevice(); }));
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "server-1");
}

// A change of user clears the selection on the manager's queue and looks for the new user's
// preferred server from the main thread. The queue may still be busy with the change (the old
// account's servers leaving) when the look begins; the clearing, made later, must not call off
// the wait, or nothing is ever selected for the new user.
TEST_F(ResourcesTest, AChangeOfUserEndsWithASelectionWhileTheManagersQueueIsBusy) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    // Here manager is still the fixture's own member, which the account controller needs. The
    // device manager declared further down takes the same name and hides it from there on.
    controllers_->controller = vn::make<FakeAccountController>(manager);
    signIn(1);
    auto other = source("Other");
    auto local = components_->deviceWithDescriptor(server("local", "This Phone", VNKDeviceType::Embedded));
    ASSERT_TRUE(local);
    auto manager = persisted(vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(other, VNKDeviceKind::Server)}, devices(),
        local, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return manager->waitingForPreferredDevice(); }));
    // The first user has no stored preference and the source lists nothing, yet the manager waits
    // all the same. 10.1 seconds pass the limit and it settles on the local device, which is the
    // selection that the change of user then has to clear.
    clock->advance(10.1);
    ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() == local && !manager->waitingForPreferredDevice(); }));

    auto gate = std::make_shared<Gate>();
    // Keeps the clearing of the old selection queued on the manager's scheduler until the main
    // thread has begun its search for the second user. Releasing the gate afterwards makes the
    // clearing come last, the order this test is about.
    manager->scheduler()->scheduleAsync([gate] { gate->wait(); });
    signIn(2);
    // What the main thread does with the change is done while the queue is still busy.
    ASSERT_TRUE(drainMainQueue());
    gate->release();
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(drainMainQueue());
    // The time-out belonging to the second user's wait. If the late clearing had called that wait
    // off, moving the clock would release nothing and the selection would stay empty until the
    // pumping gives up.
    clock->advance(10.1);
    EXPECT_TRUE(pumpUntil([&] { return manager->selectedDevice() == local && !manager->waitingForPreferredDevice(); }));
}
