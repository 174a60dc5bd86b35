#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/metrics/VNKAppSessionManager.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class RecordingEngine : public VNKMetricsEngine {
public:
    std::vector<std::pair<std::string, Dictionary>> events;
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
        events.emplace_back(event->eventName(), event->properties() ? event->properties()->unsafeDictionary() : Dictionary{});
    }
};

class AppSession : public StorageTest {
protected:
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    double uptime = 1000;
    std::shared_ptr<VNKStorageController> storage =
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeAllUsers, center);

    std::vector<std::shared_ptr<VNKAppSessionManager>> made;

    std::shared_ptr<VNKAppSessionManager> make() {
        made.push_back(vn::make<VNKAppSessionManager>(storage, engine, [this] { return uptime; }));
        return made.back();
    }
    // Saves run on a queue of their own: they finish before the folder they write to goes.
    void TearDown() override {
        for (const auto& manager : made) {
            bool saved = false;
            manager->saveWithCompletionHandler([&] { saved = true; });
            EXPECT_TRUE(vorn::test::pumpUntil([&] { return saved; }));
        }
    }
    static void post(const std::string& name) { platform::foundation::NotificationCenter::defaultCenter()->post({name, nullptr, {}}); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : engine->events) all.push_back(e.first);
        return all;
    }
};

TEST_F(AppSession, ForegroundTimeAddsUpAndALongAbsenceStartsANewSession) {
    auto manager = make();
    post(VNKApplicationDidFinishLaunchingNotification);
    uptime += 400;
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 3000;  // back within the hour: the same session
    post(platform::foundation::ApplicationWillEnterForegroundNotification);
    uptime += 200;
    manager->addPlayback(95.7);
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 3601;
    post(platform::foundation::ApplicationWillEnterForegroundNotification);

    EXPECT_EQ(names(), (std::vector<std::string>{"client:start", "client:shutdown", "client:start"}));
    EXPECT_EQ(engine->events[1].second,
              (Dictionary{{"playbackCount", int64_t(1)}, {"playbackTime", int64_t(95)}, {"sessionLength", int64_t(600)}}));
    EXPECT_EQ(manager->sessionPlaybackCount(), 0);
}

TEST_F(AppSession, RelaunchEndsTheSessionAnEarlierRunLeftSuspended) {
    {
        auto first = vn::make<VNKAppSessionManager>(storage, engine, [this] { return uptime; });  // gone before the relaunch
        post(VNKApplicationDidFinishLaunchingNotification);
        uptime += 120;
        post(platform::foundation::ApplicationWillTerminateNotification);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return !storage->unarchiveObjectWithName("AppSessionData").isNil(); }));
        bool saved = false;
        first->saveWithCompletionHandler([&] { saved = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return saved; }));
    }
    engine->events.clear();
    uptime = 50;  // a new boot: the clock starts again
    auto second = make();
    EXPECT_EQ(second->sessionAdditionalForegroundTime(), 120);
    post(VNKApplicationDidFinishLaunchingNotification);
    EXPECT_EQ(names(), (std::vector<std::string>{"client:shutdown", "client:start"}));
    EXPECT_EQ(engine->events[0].second.objectForKey("sessionLength"), Value(int64_t(120)));
}

TEST_F(AppSession, EndingWithoutLengthAssertsAndSendsNothing) {
    auto manager = make();
    manager->endSession();  // never started
    post(VNKApplicationDidFinishLaunchingNotification);
    manager->endSession();  // started, but no foreground period has ended
    EXPECT_EQ(names(), std::vector<std::string>{"client:start"});
    EXPECT_EQ(log.count("Invalid parameter not satisfying: sessionDuration > 0"), 1u);
}

}  // namespace
