#include "kit/metrics/VNKMetricsEngineCore.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeAnsweringCloud.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using platform::foundation::Array;
using platform::foundation::Value;

namespace {

const char* const kModesAnswer = R"(<MediaContainer><metrics><metric event="client:view" status="anonymous"/>)"
                                 R"(<metric event="client:click" status="identifiable"/><metric event="client:search" status="off"/>)"
                                 R"(<metric event="client:signin" status="sometimes"/></metrics></MediaContainer>)";

class Reachability : public VNKReachabilityManager {
public:
    std::atomic<bool> offline{false};
    int64_t linkType() const override { return offline ? VNKReachabilityLinkTypeNone : VNKReachabilityLinkTypeWiFi; }
    bool isOffline() const override { return offline; }
};

class Settings : public VNKMetricsEnabledSetting {
public:
    std::atomic<bool> on{true};
    std::function<void(bool)> observer;
    bool enabled() const override { return on; }
    void observeEnabled(std::function<void(bool)> block) override { observer = std::move(block); }
    void set(bool value) {
        on = value;
        if (observer) observer(value);
    }
};

// An account service that answers each mode request only long after it was asked.
class LateCloud : public FakeAnsweringCloud {
public:
    VN_CLASS(LateCloud, FakeAnsweringCloud)
    ~LateCloud() override {
        if (late.joinable()) late.join();
    }
    std::shared_ptr<VNKNetworkTask> GETParametersCompletionHandler(const std::string&, const platform::foundation::Dictionary*,
                                                                   Completion completion) override {
        late = std::thread([completion] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            completion(nullptr,
                       Value(R"(<MediaContainer><metrics><metric event="client:late" status="anonymous"/></metrics></MediaContainer>)"),
                       nullptr);
        });
        return nullptr;
    }
    std::thread late;
};

class MetricsEngine : public StorageTest {
protected:
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    httplib::Server collector;
    std::thread thread;
    std::mutex m;
    std::vector<std::string> bodies;
    std::atomic<int> status{200};
    // While set, the collector keeps each request (for at most five seconds) before it answers.
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};
    std::shared_ptr<FakeAnsweringCloud> cloud = std::make_shared<FakeAnsweringCloud>();
    std::shared_ptr<Reachability> reachability = std::make_shared<Reachability>();
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<VNKStorageController> storage;
    VNKMetricsEngineCollaborators collaborators;
    std::shared_ptr<VNKDefaultMetricsEngine> engine;

    MetricsEngine() {
        cloud->setAnswer(Value(kModesAnswer));
        collector.Post("/collect/event", [this](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
            std::lock_guard g(m);
            bodies.push_back(req.body);
            res.status = status;
            ++held;
            for (int i = 0; i < 2500 && hold; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        int port = collector.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { collector.listen_after_bind(); });
        for (int i = 0; i < 500 && !collector.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Metrics"), VNKStorageScopeAllUsers, center);
        auto& c = collaborators;
        c.cloud = cloud;
        c.appInfo = std::make_shared<VNKAppInfo>("Vorn", "7.2", "iOS", "16.1");
        c.hardwareInfo = VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(
            std::make_shared<platform::device::Device>(), std::make_shared<platform::device::Screen>(), nullptr);
        c.reachabilityManager = reachability;
        c.storageController = storage;
        c.settings = settings;
        c.collectorBaseURL = "http://127.0.0.1:" + std::to_string(port);
        c.clientIdentifier = "client-1";
        engine = vn::make<VNKDefaultMetricsEngine>(c);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return engine->eventModes().size() == 3; }));
    }
    ~MetricsEngine() override {
        collector.stop();
        thread.join();
    }
    size_t posts() {
        std::lock_guard g(m);
        return bodies.size();
    }
    Array batch(size_t index) {
        std::lock_guard g(m);
        return *platform::foundation::JSONObjectWithString(bodies.at(index)).array();
    }
    void submit(const std::string& name, const std::string& page) {
        engine
            ->metricsEventWithNameInteractionProperties(name, true, VNKImmutableSafeDictionary::initWithProxiedDictionary({{"page", page}}))
            ->submit();
    }
    void waitPending(size_t count) {
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return engine->pendingEvents().size() == count; }));
    }
    // Runs what is due on the main loop now (timers included) and lets the queue settle.
    void settle() {
        std::atomic<bool> ran{false};
        platform::dispatch::DispatchQueue::main()->async([&] { ran = true; });
        vorn::test::pumpUntil([&] { return ran.load(); });
        engine->pendingEvents();
    }
    Array stored() {
        auto value = storage->unarchiveObjectWithName("pendingEvents");
        return value.array() ? *value.array() : Array{};
    }
    static void post(const std::string& name) { platform::foundation::NotificationCenter::defaultCenter()->post({name, nullptr, {}}); }
    static std::string page(const Value& wire) {
        return wire.dictionary()->objectForKey("properties").dictionary()->objectForKey("page").stringValue();
    }
};

TEST_F(MetricsEngine, EventsLeaveInOnePostAfterTheQuietTime) {
    clock->advance(VNKMetricsSubmitDelay);  // past the send after start, which finds nothing
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("No events to submit") == 1; }));
    for (int i = 0; i < 10; ++i) {
        submit("client:view", "p" + std::to_string(i));
        waitPending(size_t(i + 1));
        clock->advance(5.0);
        settle();
    }
    clock->advance(VNKMetricsSubmitDelay - 5.0 - 1.0);
    settle();
    EXPECT_EQ(posts(), 0u);
    clock->advance(1.5);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return posts() == 1; }));
    auto sent = batch(0);
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(page(sent[i]), "p" + std::to_string(i));
    EXPECT_EQ(sent[0].dictionary()->objectForKey("deviceIdentifier"), Value(VNKDefaultMetricsEngine::anonymousDeviceIdentifier()));
    EXPECT_TRUE(engine->pendingEvents().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(MetricsEngine, ModesDecideWhatIsKept) {
    submit("client:search", "off");
    submit("client:signin", "unknown status");
    submit("client:shutdown", "not in table");
    submit("client:click", "identifiable");
    waitPending(1);
    settle();
    auto pending = engine->pendingEvents();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].dictionary()->objectForKey("deviceIdentifier"), Value("client-1"));
    EXPECT_EQ(pending[0].dictionary()->objectForKey("userId"), Value(int64_t(0)));
}

TEST_F(MetricsEngine, FailedBatchGoesBackAheadOfNewerEventsUnlessRefusedForGood) {
    struct Case {
        int status;
        bool keeps;
    } cases[] = {{500, true}, {429, true}, {400, false}, {413, false}};
    for (const auto& c : cases) {
        status = c.status;
        submit("client:view", "old");
        waitPending(1);
        size_t before = posts();
        engine->submitPendingEvents();
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return posts() == before + 1; }));
        if (c.keeps) {
            ASSERT_TRUE(vorn::test::pumpUntil([&] { return stored().size() == 1; })) << c.status;
        }
        submit("client:view", "new");
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return engine->pendingEvents().size() == (c.keeps ? 2u : 1u); })) << c.status;
        auto pending = engine->pendingEvents();
        if (c.keeps) {
            EXPECT_EQ(page(pending.front()), "old");
        }
        EXPECT_EQ(page(pending.back()), "new");
        EXPECT_EQ(stored().size(), c.keeps ? 1u : 0u) << c.status;  // accepted events are saved with the next batch

        status = 200;  // the next case starts from an empty list
        engine->submitPendingEvents();
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return posts() == before + 2 && engine->pendingEvents().empty(); }));
    }
}

TEST_F(MetricsEngine, OfflineWaitsForTheOnlineNotification) {
    reachability->offline = true;
    submit("client:view", "a");
    submit("client:view", "b");
    waitPending(2);
    EXPECT_FALSE(engine->isSubmitTimerArmed());
    clock->advance(VNKMetricsSubmitDelay * 2);
    settle();
    EXPECT_EQ(posts(), 0u);
    reachability->offline = false;
    platform::foundation::NotificationCenter::defaultCenter()->post({VNKReachabilityManagerDidBecomeOnlineNotification, nullptr, {}});
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return posts() == 1; }));
    EXPECT_EQ(batch(0).size(), 2u);
}

TEST_F(MetricsEngine, PendingEventsAreStoredWhenTheAppLeavesAndSentByTheNextRun) {
    reachability->offline = true;  // nothing leaves, however long the app runs
    submit("client:view", "a");
    submit("client:view", "b");
    waitPending(2);
    EXPECT_TRUE(stored().empty());  // accepting alone writes nothing
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return stored().size() == 2; }));
    submit("client:view", "c");
    waitPending(3);
    post(platform::foundation::ApplicationWillTerminateNotification);
    // Nothing is pumped: the process would end here.
    auto kept = stored();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(page(kept[2]), "c");

    reachability->offline = false;
    engine = vn::make<VNKDefaultMetricsEngine>(collaborators);  // the next run, over the same storage
    clock->advance(VNKMetricsSubmitDelay);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return posts() == 1; }));
    EXPECT_EQ(batch(0).size(), 3u);
}

TEST_F(MetricsEngine, SwitchingOffErasesWhatIsStored) {
    status = 500;
    submit("client:view", "a");
    waitPending(1);
    engine->submitPendingEvents();
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return stored().size() == 1; }));
    settings->set(false);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return stored().empty() && engine->pendingEvents().empty(); }));
    submit("client:view", "while off");
    settings->set(true);
    settle();
    EXPECT_TRUE(engine->pendingEvents().empty());
}

TEST_F(MetricsEngine, ARunThatStartsWithMetricsOffDropsWhatAnEarlierRunStored) {
    reachability->offline = true;
    submit("client:view", "before the switch");
    waitPending(1);
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return stored().size() == 1; }));
    // The user switches metrics off and the app ends before the engine's queue gets to erase
    // the stored list (it may be waiting for a mode answer): the next run starts with them off.
    settings->on = false;
    engine = vn::make<VNKDefaultMetricsEngine>(collaborators);
    settle();
    EXPECT_TRUE(engine->pendingEvents().empty());
    EXPECT_TRUE(stored().empty());
    settings->set(true);  // switching on again restores nothing
    settle();
    EXPECT_TRUE(engine->pendingEvents().empty());
}

TEST_F(MetricsEngine, AnEventSubmittedAsMetricsAreSwitchedOffIsNotKept) {
    // The switch lands on another thread after the submitter has read the setting and before
    // its event reaches the queue: here, while the engine asks the delegate for defaults.
    struct SwitchingDelegate : VNKMetricsEngineDelegate {
        std::shared_ptr<Settings> settings;
        std::shared_ptr<VNKSafeDictionary> defaultPropertiesForMetricsEngine(VNKMetricsEngine&) override {
            settings->set(false);
            return nullptr;
        }
    };
    auto delegate = std::make_shared<SwitchingDelegate>();
    delegate->settings = settings;
    engine->setDelegate(delegate);
    submit("client:view", "as switched off");
    settle();
    engine->setDelegate({});
    settings->set(true);
    settle();
    EXPECT_TRUE(engine->pendingEvents().empty());
    EXPECT_TRUE(stored().empty());
}

// The app hands the engine its delegate at launch, while events submitted before are still being
// worked out on the engine's queue and other threads submit more.
TEST_F(MetricsEngine, ADelegateSetWhileEventsAreWorkedOutIsReadWhole) {
    auto delegate = std::make_shared<VNKMetricsEngineDelegate>();
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000 && !done; ++i) {
            engine->setDelegate(i % 2 ? std::weak_ptr<VNKMetricsEngineDelegate>(delegate) : std::weak_ptr<VNKMetricsEngineDelegate>());
        }
    });
    for (int i = 0; i < 300; ++i) submit("client:view", "launch " + std::to_string(i));
    waitPending(300);
    done = true;
    setter.join();
}

TEST_F(MetricsEngine, ABatchThatFailsAfterSwitchingOffIsNotPutBack) {
    status = 500;
    hold = true;
    submit("client:view", "before");
    waitPending(1);
    engine->submitPendingEvents();
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return held == 1; }));
    settings->set(false);
    settings->set(true);  // switching on again restores nothing, not even a batch under way
    settle();
    hold = false;
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return log.count("metrics were switched off") == 1; }));
    EXPECT_TRUE(engine->pendingEvents().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(MetricsEngine, UnusableModeAnswersKeepTheTable) {
    // A failed request hands over nothing, which is named like any missing object.
    struct Case {
        Value answer;
        const char* received;
    } cases[] = {{Value(), "(received (null))"}, {Value("not xml"), "(received NSString)"}};
    for (const auto& c : cases) {
        cloud->setAnswer(c.answer);
        engine->updateEventModes();
        settle();
        EXPECT_EQ(engine->eventModes().size(), 3u) << c.received;
        EXPECT_EQ(log.count(std::string("Unexpected response when updating metrics configuration ") + c.received), 1u);
    }
    cloud->setAnswer(Value("<MediaContainer><metrics></metrics></MediaContainer>"));
    engine->updateEventModes();
    settle();
    EXPECT_TRUE(engine->eventModes().empty());  // an empty list is a valid answer
}

TEST_F(MetricsEngine, AModeAnswerThatComesAfterTheWaitGaveUpIsNeitherReadNorApplied) {
    struct AnswerBound {
        AnswerBound() { VNKDefaultMetricsEngine::setModeAnswerTimeoutForTesting(std::chrono::milliseconds(20)); }
        ~AnswerBound() { VNKDefaultMetricsEngine::setModeAnswerTimeoutForTesting(std::chrono::seconds(120)); }
    } bound;
    auto slow = std::make_shared<LateCloud>();
    auto c = collaborators;
    c.cloud = slow;
    auto late = vn::make<VNKDefaultMetricsEngine>(c);  // asks for the modes as it starts
    ASSERT_TRUE(
        vorn::test::pumpUntil([&] { return log.count("Unexpected response when updating metrics configuration (received (null))") == 1; }));
    slow->late.join();                                    // the answer arrives after the engine went on
    EXPECT_EQ(late->eventModes(), engine->eventModes());  // the stored table stays
    EXPECT_EQ(late->eventModes().count("client:late"), 0u);
}

}  // namespace
