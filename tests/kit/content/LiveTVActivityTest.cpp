#include "kit/servers/VNKServerComponents.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/LiveTVTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::test {
namespace {

using Activity = FakeMediaServer::Activity;

// The manual clock comes first, so the server's poll timer runs on it from the start.
struct ManualClockFirst {
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
};

class ActivityTest : public ManualClockFirst, public LiveTVTest {
protected:
    std::shared_ptr<VNKActivityManager> activities() { return server->activityManager(); }
    std::vector<std::string> known() {
        std::vector<std::string> out;
        for (auto& a : activities()->allActivities()) out.push_back(a->UUID());
        return out;
    }
    // The poll timer is made on the main run loop, which may not have run since the activities
    // the test waited for were posted from the manager's own queue: a clock advanced before it
    // exists moves no poll.
    void advanceOnePollPeriod() {
        ASSERT_TRUE(pumpUntil([&] { return activities()->timer() != nullptr; }));
        clock->advance(VNKActivityManager::kPollInterval);
    }
    // One poll period passes; answers once the poll's answer has been reconciled.
    bool pollPeriodPasses() {
        size_t before = activities()->reconciledPollCount();
        advanceOnePollPeriod();
        return pumpUntil([&] { return activities()->reconciledPollCount() > before; });
    }

    // Every poll the server has answered so far has been reconciled.
    bool pollsSettle() {
        bool settled = pumpUntil([&] { return activities()->reconciledPollCount() == requestsFor("/activities").size(); });
        if (!settled)
            ADD_FAILURE() << activities()->reconciledPollCount() << " answers reconciled of " << requestsFor("/activities").size()
                          << " polls";
        return settled;
    }

    NotificationLog begins{VNKServerActivityDidBegin};
    NotificationLog ends{VNKServerActivityDidEnd};
};

// Events begin an activity once, update it in place (an "updated" event of an unknown one begins
// it) and end it once; the poll runs at once and then every 180 seconds and reconciles. Polls of
// activation and route changes may still be out while the events arrive.
TEST_F(ActivityTest, EventsAndThePollBeginUpdateAndEndEachActivityOnce) {
    media.scriptActivities({});
    start();
    ASSERT_TRUE(pumpUntil([&] { return activities()->reconciledPollCount() >= 1; })) << "activation polls at once";

    Activity a{"A", "grabber.grab", "Film", "Channel 5", 10};
    media.sendActivityNotification("started", a);
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 1; }));
    auto activity = activities()->activityWithUUID("A");
    ASSERT_TRUE(activity);
    EXPECT_TRUE(activity->hasStarted());
    EXPECT_EQ(activity->title(), "Film");

    NotificationLog updates(VNKActivityDidUpdateInformation, activity.get());
    a.progress = 42;
    media.sendActivityNotification("started", a);  // known: only an update
    ASSERT_TRUE(pumpUntil([&] { return updates.count() == 1; }))
        << requestsFor("/activities").size() << " polls, " << activities()->reconciledPollCount() << " reconciled, begins "
        << begins.count() << " ends " << ends.count();
    EXPECT_DOUBLE_EQ(activity->fractionCompleted(), 0.42);
    EXPECT_NE(activity->description().find("progress=42%"), std::string::npos) << activity->description();
    media.sendActivityNotification("updated", a);  // nothing changed: still posted
    ASSERT_TRUE(pumpUntil([&] { return updates.count() == 2; }));

    media.sendActivityNotification("updated", Activity{"B"});
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 2; })) << "an update of an unknown activity begins it";
    media.sendActivityNotification("ended", Activity{"unknown"});
    media.sendActivityNotification("ended", a);
    ASSERT_TRUE(pumpUntil([&] { return ends.count() == 1; }));
    EXPECT_TRUE(activity->hasEnded());
    EXPECT_EQ(ends.all(), std::vector<std::string>{"A"});
    EXPECT_EQ(known(), std::vector<std::string>{"B"});

    // Known {B, C}; the poll answers {A, B}: A begins, B is updated, C ends.
    media.sendActivityNotification("started", Activity{"C"});
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 3; }));
    media.scriptActivities({Activity{"A2"}, Activity{"B", "grabber.grab", "", "", 50}});
    ASSERT_TRUE(pollPeriodPasses());
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 4 && ends.count() == 2; }));
    EXPECT_EQ(begins.all().back(), "A2");
    EXPECT_EQ(ends.all().back(), "C");
    EXPECT_DOUBLE_EQ(activities()->activityWithUUID("B")->fractionCompleted(), 0.5);
    EXPECT_EQ(known(), (std::vector<std::string>{"B", "A2"}));
}

// An answer is the server's list as of the moment it was asked: events that arrive while it is on
// its way are newer. The stale answer neither brings back the activity that ended since nor ends
// the one that began since.
TEST_F(ActivityTest, APollAnswerOlderThanAnEventDoesNotUndoIt) {
    media.scriptActivities({Activity{"A"}});
    start();
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 1; }));
    ASSERT_TRUE(pollsSettle());

    // The next answer still lists A, and is late.
    media.script("/activities", ScriptedAnswer(200, R"(<MediaContainer size="1"><Activity uuid="A" type="grabber.grab"/></MediaContainer>)",
                                               "text/xml", {}, 2));
    const size_t polls = requestsFor("/activities").size();
    const size_t reconciled = activities()->reconciledPollCount();
    advanceOnePollPeriod();
    // (A poll of the route change may go out with it: it is as old.)
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/activities").size() > polls; }));
    media.sendActivityNotification("ended", Activity{"A"});
    media.sendActivityNotification("started", Activity{"B"});
    ASSERT_TRUE(pumpUntil([&] { return ends.count() == 1 && begins.count() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return activities()->reconciledPollCount() > reconciled; }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(begins.all(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ends.all(), std::vector<std::string>{"A"});
    EXPECT_EQ(known(), std::vector<std::string>{"B"});

    // The next poll, asked after the events, is the server's word again.
    media.scriptActivities({Activity{"C"}});
    ASSERT_TRUE(pollPeriodPasses());
    ASSERT_TRUE(pumpUntil([&] { return ends.count() == 2; }));
    EXPECT_EQ(known(), std::vector<std::string>{"C"});
}

// A failed poll says nothing about the server's activities: the list stays, nothing ends.
TEST_F(ActivityTest, AFailedPollKeepsTheList) {
    media.scriptActivities({Activity{"A"}, Activity{"B"}});
    start();
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 2; }));
    // The polls of activation and of a route change have been answered before the server fails.
    ASSERT_TRUE(pollsSettle());
    media.scriptActivities({}, 500);
    advanceOnePollPeriod();  // a failed poll is never reconciled
    ASSERT_TRUE(pumpUntil([&] { return logged("Error polling activities") >= 1; }));
    activities()->scheduler()->scheduleSync([] {});
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(ends.count(), 0u);
    EXPECT_EQ(known(), (std::vector<std::string>{"A", "B"}));
}

// Cancelling sends DELETE /activities/<uuid> and ends the activity without waiting for the answer.
TEST_F(ActivityTest, CancellingDeletesTheActivityAndEndsItAtOnce) {
    media.scriptActivities({Activity{"A"}});
    media.script("/activities/A", ScriptedAnswer(500, "", "text/xml", {}, 30));  // the answer is late and a failure
    start();
    ASSERT_TRUE(pumpUntil([&] { return begins.count() == 1; }));
    ASSERT_TRUE(pollsSettle());
    auto activity = activities()->activityWithUUID("A");
    auto controller = vn::make<VNKActivityController>(activity);
    struct Delegate : VNKActivityControllerDelegate {
        void activityControllerActivityDidEnd(VNKActivityController&) override { ++ended; }
        std::atomic<int> ended{0};
    };
    auto delegate = std::make_shared<Delegate>();
    controller->setDelegate(delegate);
    EXPECT_TRUE(controller->activityIsCancellable());
    controller->cancelActivity();
    ASSERT_TRUE(pumpUntil([&] { return ends.count() == 1 && delegate->ended == 1; }));
    EXPECT_TRUE(known().empty());
    ASSERT_TRUE(pumpUntil([&] { return countOf(media, "/activities/A") == 1; }));
    EXPECT_EQ(requestsFor("/activities/A").front().method, "DELETE");
}

// The description shows the server's percentage as it came, for every percentage and for numbers
// no percentage reaches.
TEST(ActivityDescription, ShowsTheServersPercentage) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    for (int64_t progress : {int64_t(0), int64_t(29), int64_t(57), int64_t(100), kMax, -kMax}) {
        auto activity = vn::make<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "A", "grabber.grab", true);
        activity->updateWithInfoDictionary(platform::foundation::Dictionary{{"progress", platform::foundation::Value(progress)}});
        EXPECT_NE(activity->description().find("progress=" + std::to_string(progress) + "%"), std::string::npos) << activity->description();
    }
}

}  // namespace
}  // namespace vorn::test
