/*
 * Drives a VNKServerManager against fake media servers on the loopback address and checks which
 * selections are counted, which server is offered for transcoding, what the server list shows and
 * which server object a kept content source leads to. A test builds its manager with makeManager,
 * adds servers with add and chooses one with select; the last two work through manager_, so
 * makeManager has to run first. Selection events end in a SelectionMetrics recorder, which the
 * manager receives when it is built. Results arrive asynchronously, so the tests pump until a
 * condition holds and let the loop settle before asserting that nothing more happened.
 */
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/servermanager/VNKServerListController.h"
#include "kit/servermanager/VNKServerManager.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn::test;
using platform::foundation::Value;

namespace {

// One requested event; the three strings in the last row are read from the event's properties
// under keys of the same names.
struct RecordedSelection {
    std::string name;
    bool interaction = false;
    std::string context, serverType, connectionType;
};

// Records every event the manager asks for and hands back null. A selection is therefore counted
// here by the request for its event, not by a submission.
struct SelectionMetrics : VNKMetricsEventProvider {
    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override {
        // Dereferences the properties unchecked, so an event has to come with a dictionary.
        auto text = [&](const char* key) { return properties->objectForKey(key).stringValue(); };
        std::lock_guard lock(mutex);
        events.push_back({name, interaction, text("context"), text("serverType"), text("connectionType")});
        return nullptr;
    }
    // Returns a copy taken under the lock, so the caller can index it while further events arrive.
    // Two calls are two snapshots, but events are only ever appended, so an index that was valid
    // stays valid.
    std::vector<RecordedSelection> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<RecordedSelection> events;
};

// Builds the root container that tells whether a server transcodes: ("server-0", false, true)
// gives transcoderAudio="0" and transcoderVideo="1". The identifier is inserted unescaped, so it
// must hold no characters that are special in XML.
std::string transcodingRoot(const std::string& identifier, bool audio, bool video) {
    return "<MediaContainer size=\"0\" machineIdentifier=\"" + identifier + "\" version=\"1.40.0.0\" transcoderAudio=\"" +
           (audio ? "1" : "0") + "\" transcoderVideo=\"" + (video ? "1" : "0") + "\"/>";
}

class ServerManagerTest : public ServerTest {
protected:
    // Runs an empty block synchronously on the save scheduler, so saves queued ahead of it get
    // their turn before the base fixture and its storage are torn down. The check is needed
    // because some tests build no manager or have already reset theirs.
    ~ServerManagerTest() override {
        if (manager_) manager_->saveScheduler()->scheduleSync([] {});
    }
    // Replaces manager_ with a new manager. The value of metrics_ is read at this moment, so a
    // test that wants no provider has to clear it before the call. Without an argument the manager
    // gets no local server.
    std::shared_ptr<VNKServerManager> makeManager(VNKDeviceManager::DevicePtr local = nullptr) {
        manager_ = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{}, components_, std::move(local), nullptr, metrics_);
        return manager_;
    }
    // Adding a connection is what lists the device. It is then looked up by identifier, so the
    // result is the manager's own object, the one that later comparisons of pointers rely on.
    VNKDeviceManager::DevicePtr add(const FakeService& service, const std::string& identifier, const std::string& name) {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, name, VNKDeviceKind::Server, VNKDeviceType::Standard);
        manager_->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()), descriptor);
        return manager_->deviceWithIdentifier(identifier);
    }
    // Waits for the manager's completion, which does not mean that the server is connected; tests
    // that need a connection wait for it separately. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    void select(const VNKDeviceManager::DevicePtr& device, VNKDeviceSelectionReason reason) {
        bool done = false;
        manager_->selectDevice(device, reason, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Gives work that is already queued 50 milliseconds to run. It stands before checks that
    // something did not happen, since there is no condition to pump for in that case.
    static void settle() { platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(50)); }

    std::shared_ptr<SelectionMetrics> metrics_ = std::make_shared<SelectionMetrics>();
    std::shared_ptr<VNKServerManager> manager_;
};

}  // namespace

// An automatic choice waits two seconds and yields to a newer one; the user's choice counts at
// once, and choosing the same server again counts nothing.
TEST_F(ServerManagerTest, SelectionsAreCountedOncePerServerAndAutomaticOnesWaitTwoSeconds) {
    // Installed before the manager exists, so that the delay of automatic choices is timed on this
    // clock and passes only through advance, however long the pumping takes.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    FakeMediaServer den(std::nullopt, "den"), attic(std::nullopt, "attic"), cellar(std::nullopt, "cellar");
    makeManager();
    auto first = add(den, "den", "Den");
    auto second = add(attic, "attic", "Attic");
    auto third = add(cellar, "cellar", "Cellar");
    // Nobody is signed in, so the first server was taken as owned and is remembered.
    ASSERT_TRUE(pumpUntil([&] { return metrics_->recorded().size() == 1; }));
    EXPECT_EQ(metrics_->recorded()[0].context, "startup");
    EXPECT_EQ(metrics_->recorded()[0].serverType, "owned");
    EXPECT_EQ(metrics_->recorded()[0].connectionType, "local");

    // Neither is the remembered server: the first gives way to the second within the delay.
    select(second, VNKDeviceSelectionReason::Fallback);
    // The connection is awaited and the loop settled before the next step, so that this choice is
    // really pending when the third server replaces it.
    ASSERT_TRUE(pumpUntil([&] { return second->activeConnection() != nullptr; }));
    settle();
    select(third, VNKDeviceSelectionReason::Fallback);
    ASSERT_TRUE(pumpUntil([&] { return third->activeConnection() != nullptr; }));
    settle();
    // Both fallback choices were made at the same manual time. At 1.9 seconds neither may be
    // counted; 0.2 more makes 2.1, past the two seconds, and the total rises from 1 to 2 and not
    // to 3, because the second server's choice was dropped.
    clock->advance(1.9);
    settle();
    EXPECT_EQ(metrics_->recorded().size(), 1u);
    clock->advance(0.2);
    ASSERT_TRUE(pumpUntil([&] { return metrics_->recorded().size() == 2; }));
    EXPECT_EQ(metrics_->recorded()[1].context, "fallback");
    EXPECT_FALSE(metrics_->recorded()[1].interaction);

    // The third server has just been counted, so picking it again adds nothing. Only the pick of
    // the first server does, which brings the total to 3 without the clock moving.
    select(third, VNKDeviceSelectionReason::Picker);
    select(first, VNKDeviceSelectionReason::Picker);
    ASSERT_TRUE(pumpUntil([&] { return metrics_->recorded().size() == 3; }));
    EXPECT_EQ(metrics_->recorded()[2].context, "picker");
    EXPECT_TRUE(metrics_->recorded()[2].interaction);
    // Five more seconds would bring out a delayed or repeated event from either pick.
    clock->advance(5);
    settle();
    EXPECT_EQ(metrics_->recorded().size(), 3u);
}

// The app gives the manager no provider of its own: its selection events then reach the metrics
// engine the way every participant's do.
TEST_F(ServerManagerTest, WithoutAProviderSelectionsReachTheAppsMetricsEngine) {
    // Keeps only the names of submitted events, behind a mutex so that submission and reading may
    // happen on different threads.
    struct Engine : VNKMetricsEngine {
        void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
            std::lock_guard lock(mutex);
            names.push_back(event->eventName());
        }
        std::vector<std::string> submitted() {
            std::lock_guard lock(mutex);
            return names;
        }
        std::mutex mutex;
        std::vector<std::string> names;
    };
    auto engine = vn::make<Engine>();
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
        [engine](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine); });
    FakeMediaServer den(std::nullopt, "den");
    // Has to come before makeManager, which passes the provider on when it builds the manager.
    metrics_ = nullptr;
    makeManager();
    auto server = add(den, "den", "Den");
    ASSERT_TRUE(pumpUntil([&] { return server->activeConnection() != nullptr; }));
    select(server, VNKDeviceSelectionReason::Picker);
    ASSERT_TRUE(pumpUntil([&] { return !engine->submitted().empty(); }));
    // The whole list is compared, so exactly one event is allowed: if the server was already
    // counted when it was added, the pick must not count it again.
    EXPECT_EQ(engine->submitted(), std::vector<std::string>{"client:selectserver"});
}

// A server whose connections all fail is never counted, and a later selection replaces it.
TEST_F(ServerManagerTest, AServerThatNeverConnectsIsNotCounted) {
    FakeMediaServer den(std::nullopt, "den");
    FakeService dead;
    // The service does answer, but with status 500 to every request, so the server is reachable
    // and still never gets a working connection.
    dead.scriptDefault(ScriptedAnswer(500, ""));
    makeManager();
    auto gone = add(dead, "gone", "Gone");
    auto first = add(den, "den", "Den");
    select(gone, VNKDeviceSelectionReason::Picker);
    ASSERT_TRUE(pumpUntil([&] { return gone->state() == VNKDeviceState::Offline; }));
    // Taken only once the failed server is offline. Whatever was counted until then does not
    // matter; the pick that follows must add exactly one.
    size_t before = metrics_->recorded().size();
    select(first, VNKDeviceSelectionReason::Picker);
    ASSERT_TRUE(pumpUntil([&] { return metrics_->recorded().size() == before + 1; }));
    settle();
    for (const auto& event : metrics_->recorded()) EXPECT_EQ(event.connectionType, "local");
}

// Each row gets a fresh manager and its own servers, then asks once for a fallback. A server that
// transcodes only audio or only video is passed over even when it comes first, and the callback
// must also come, with null, when no server fits.
TEST_F(ServerManagerTest, TheTranscodingFallbackIsAnOwnedServerThatTranscodesBoth) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> servers;  // audio, video
        int expected;                                // index of the answer, -1 for nothing
    };
    const Case cases[] = {
        {"no servers", {}, -1},
        {"video only", {{false, true}}, -1},
        {"audio only then both", {{true, false}, {true, true}}, 1},
    };
    for (const auto& c : cases) {
        // Held by pointer, so growing the vector does not move a running server.
        std::vector<std::unique_ptr<FakeMediaServer>> services;
        makeManager();
        std::vector<VNKDeviceManager::DevicePtr> devices;
        for (size_t i = 0; i < c.servers.size(); ++i) {
            std::string id = "server-" + std::to_string(i);
            services.push_back(std::make_unique<FakeMediaServer>(std::nullopt, id));
            // Scripted before the server is added, because connecting may ask for the root
            // container at once.
            services.back()->script("/", ScriptedAnswer(200, transcodingRoot(id, c.servers[i].first, c.servers[i].second)));
            devices.push_back(add(*services.back(), id, id));
            // The facts are read from the root container once a connection is active.
            VNKDeviceActivator activator({devices.back()});
            // The activator lives until the end of this pass, so it still covers the device while
            // the root container is read.
            ASSERT_TRUE(pumpUntil([&] { return devices.back()->activeConnection() != nullptr; })) << c.name;
            settle();
        }
        int calls = 0;
        VNKServerManager::ServerPtr found;
        manager_->findFallbackServerForTranscoding([&](const VNKServerManager::ServerPtr& server) {
            ++calls;
            found = server;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.name;
        // A second callback would arrive during this pause and turn up in the count below.
        settle();
        EXPECT_EQ(calls, 1) << c.name;
        // With -1 the condition picks null and the index is never used. In the last row the answer
        // has to be devices[1], the very object that was listed.
        EXPECT_EQ(found, c.expected < 0 ? nullptr : std::dynamic_pointer_cast<VNKServerDevice>(devices[c.expected])) << c.name;
        // Waits for the saves of this pass, as the fixture's destructor does; after the reset
        // below the destructor finds no manager to wait for.
        manager_->saveScheduler()->scheduleSync([] {});
        manager_.reset();
    }
}

namespace {
struct ListDelegate : VNKServerListControllerDelegate {
    void serverListControllerDidUpdateServers(VNKServerListController&) override { ++updates; }
    int updates = 0;
};
}  // namespace

// The list ends with the local server, keeps its servers connected unless told not to, and
// activates nothing by merely listing.
TEST_F(ServerManagerTest, TheServerListEndsWithTheLocalServerAndKeepsItsServersActive) {
    FakeMediaServer den(std::nullopt, "den");
    // Made directly by the component factory and handed to the manager when it is built, instead
    // of being added through a connection.
    auto local = components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>("local", "This Phone", VNKDeviceKind::Server, VNKDeviceType::Embedded));
    makeManager(local);
    auto list = vn::make<VNKServerListController>(manager_);
    auto passive = vn::make<VNKServerListController>(manager_);
    // Set before any server is added, so this controller sees the same addition as the other one
    // and differs only in this switch.
    passive->setShouldActivateServers(false);
    auto delegate = std::make_shared<ListDelegate>();
    list->setDelegate(delegate);
    EXPECT_EQ(list->servers(), (std::vector<VNKDeviceManager::DevicePtr>{local}));
    // The local server is listed but is not among the servers to activate, neither here nor after
    // another one is added.
    EXPECT_TRUE(list->activator().devices().empty());

    auto device = add(den, "den", "Den");
    ASSERT_TRUE(pumpUntil([&] { return list->servers().size() == 2; }));
    EXPECT_EQ(list->servers(), (std::vector<VNKDeviceManager::DevicePtr>{device, local}));
    EXPECT_EQ(list->activator().devices(), (std::vector<VNKDeviceManager::DevicePtr>{device}));
    EXPECT_TRUE(passive->activator().devices().empty());
    // Only a lower bound, because one added server may cause more than one update.
    EXPECT_GE(delegate->updates, 1);
}

// A server controller hears its own server's activities, with the activity, and no other server's.
TEST_F(ServerManagerTest, TheServerControllerPassesOnItsServersActivities) {
    FakeMediaServer den(std::nullopt, "server-1"), attic(std::nullopt, "server-2");
    auto server = serverFor(den);
    auto other = serverFor(attic, VNKDeviceType::Standard, "server-2");
    // The server is its activity manager's delegate. That is why the test can call the delegate
    // methods on it directly below, as the activity manager would, without any traffic.
    ASSERT_EQ(server->activityManager()->delegate(), std::dynamic_pointer_cast<VNKActivityManagerDelegate>(server));
    struct Heard : VNKServerControllerDelegate {
        void serverControllerActivityDidBegin(const platform::runtime::ObjectPtr& activity) override {
            calls.emplace_back("begin", activity);
        }
        void serverControllerActivityDidEnd(const platform::runtime::ObjectPtr& activity) override { calls.emplace_back("end", activity); }
        std::vector<std::pair<std::string, platform::runtime::ObjectPtr>> calls;
    };
    auto heard = std::make_shared<Heard>();
    auto controller = vn::make<VNKServerController>(server);
    controller->setDelegate(heard);
    auto activity = std::make_shared<platform::runtime::Object>();
    server->activityManagerActivityDidBegin(*server->activityManager(), activity);
    other->activityManagerActivityDidBegin(*other->activityManager(), std::make_shared<platform::runtime::Object>());
    server->activityManagerActivityDidEnd(*server->activityManager(), activity);
    using Calls = std::vector<std::pair<std::string, platform::runtime::ObjectPtr>>;
    // Compared without pumping the loop, so the controller has to pass activities on before the
    // calls return. Two entries with the same object show that the other server's activity was
    // left out.
    EXPECT_EQ(heard->calls, (Calls{{"begin", activity}, {"end", activity}}));
}

// A source kept from an earlier selection ("go back to your content") may name a server object
// that left the list when its last connection went; the server came back since as a new object.
// Choosing the source selects the server as it is listed now, which connects, and not the old
// object, which has nothing to connect over and would stay offline for good.
TEST_F(ServerManagerTest, ASourceKeptFromAnEarlierSelectionSelectsItsServerAsListedNow) {
    FakeMediaServer den(std::nullopt, "den");
    FakeMediaServer attic(std::nullopt, "attic");
    makeManager();
    auto firstDen = add(den, "den", "Den");
    auto atticServer = add(attic, "attic", "Attic");
    ASSERT_TRUE(firstDen && atticServer);
    select(firstDen, VNKDeviceSelectionReason::Picker);
    auto kept = std::static_pointer_cast<VNKServerDevice>(firstDen)->defaultContentSource();
    // Moves the selection away, so that the server about to be removed is not the selected one.
    select(atticServer, VNKDeviceSelectionReason::Picker);

    // The server drops out of its source for a moment and is found again.
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("den", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto connection = vornDescriptor("127.0.0.1", den.port(), den.secure());
    // This was the server's only connection, so removing it takes the whole device off the list.
    manager_->removeConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    ASSERT_FALSE(manager_->deviceWithIdentifier("den"));
    manager_->addConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    auto listedDen = manager_->deviceWithIdentifier("den");
    ASSERT_TRUE(listedDen);
    // The test still holds firstDen, so its address cannot have been reused and differing pointers
    // really mean a new object.
    ASSERT_NE(listedDen, firstDen);

    bool done = false;
    manager_->selectContentSource(kept, [&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(manager_->selectedDevice(), listedDen);
    EXPECT_EQ(manager_->preferredDeviceIdentifier(), "den");
    // Completion only reports the selection, so going online gets a wait of its own.
    EXPECT_TRUE(pumpUntil([&] { return manager_->selectedDevice() && manager_->selectedDevice()->state() == VNKDeviceState::Online; }));
}
