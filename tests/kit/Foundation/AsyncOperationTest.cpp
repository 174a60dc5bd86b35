/*
 * Drives an asynchronous operation through its life cycle, on a queue and by direct calls, then
 * checks notification observers made singly and through a factory. RecordingOperation counts its
 * runs but does not report its own end, so each test must call operationDidFinish or cancel before
 * it may wait for the queue. The observer tests post to the shared default center and read a
 * counter straight after each post. Their blocks add 1, 10 or 100, so the total tells which blocks
 * ran and how often.
 */
#include "kit/Foundation/VNKAsyncOperation.h"
#include "kit/Foundation/VNKNotificationObserver.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using platform::dispatch::OperationQueue;
using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::runtime::KeyValueObservingOptionPrior;

namespace {

class RecordingOperation : public VNKAsyncOperation {
    VN_CLASS(RecordingOperation, VNKAsyncOperation)

    void performOperation() override { performed++; }
    // Atomic because a queue may run performOperation on another thread while the test reads the
    // count.
    std::atomic<int> performed{0};
};

}  // namespace

TEST(VNKAsyncOperation, CancelledBeforeStartFinishesWithoutPerformingAndLeavesTheQueue) {
    auto queue = OperationQueue::create("com.vornapp.test.async", 1);
    // Suspending first makes sure the cancel lands before the queue can start the operation.
    // Without it the two would race and performed could be 1.
    queue->setSuspended(true);
    auto operation = std::make_shared<RecordingOperation>();
    queue->addOperation(operation);
    operation->cancel();
    queue->setSuspended(false);
    // A cancelled operation must still reach the finished state, or this wait would not return.
    operation->waitUntilFinished();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(operation->performed.load(), 0);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(VNKAsyncOperation, StaysExecutingUntilTheSubclassSaysItFinished) {
    auto queue = OperationQueue::create("com.vornapp.test.async-running", 1);
    auto operation = std::make_shared<RecordingOperation>();
    queue->addOperation(operation);
    // The queue starts the operation in its own time, so the test polls for up to five seconds. It
    // asserts because the state checks below mean nothing until the run has begun.
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return operation->performed.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    // performOperation has returned or is about to, yet the operation still counts: it leaves the
    // queue on finishing, not on returning.
    EXPECT_EQ(queue->operationCount(), 1u);
    operation->cancel();  // cancelling a running operation does not finish it
    EXPECT_TRUE(operation->isExecuting());
    // Nothing else ends this operation, so without this call the wait below would block for good.
    operation->operationDidFinish();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(VNKAsyncOperation, StateChangesAreAnnouncedNestedFinishedOutside) {
    auto operation = std::make_shared<RecordingOperation>();
    std::vector<std::string> notices;
    std::mutex m;
    auto record = [&](const platform::runtime::ObjectPtr&, const std::string& key, const Dictionary& change) {
        std::lock_guard g(m);
        bool prior = change.objectForKey("notificationIsPrior").boolValue();
        // The value is read at the moment of the notice, so a "will" entry shows the old value and
        // a "did" entry the new one, as in "will isExecuting=0" and "did isExecuting=1".
        notices.push_back((prior ? "will " : "did ") + key + "=" + operation->valueForKey(key).description());
    };
    // The prior option gives two notices per change, one before and one after; the change
    // dictionary tells them apart.
    auto t1 = operation->addObserverForKeyPath("isFinished", KeyValueObservingOptionPrior, record);
    auto t2 = operation->addObserverForKeyPath("isExecuting", KeyValueObservingOptionPrior, record);
    operation->start();
    operation->operationDidFinish();
    // The first four entries come from start and the last four from operationDidFinish. isFinished
    // forms the outer pair both times, and start announces it although its value stays 0.
    EXPECT_EQ(notices, (std::vector<std::string>{"will isFinished=0", "will isExecuting=0", "did isExecuting=1", "did isFinished=0",
                                                 "will isFinished=0", "will isExecuting=1", "did isExecuting=0", "did isFinished=1"}));
    EXPECT_EQ(operation->performed.load(), 1);
    EXPECT_TRUE(operation->isAsynchronous());
}

TEST(VNKAsyncOperation, RunsAndFinishesOnceWhateverCallsItAgain) {
    // Each case drives one operation through calls in order and counts what its observers hear.
    struct Case {
        const char* what;
        std::vector<std::string> calls;
        int performed;
        // A finish that comes before start counts as the one announcement, and the later start
        // must then neither perform nor announce again.
        int finishedAnnouncements;
    } cases[] = {
        {"finished on two roads", {"start", "finish", "finish"}, 1, 1},
        {"started again after finishing", {"start", "finish", "start"}, 1, 1},
        {"started again while executing", {"start", "start", "finish"}, 1, 1},
        {"finished before the queue started it", {"finish", "start"}, 0, 1},
        {"cancelled, started, then finished by its cancel", {"cancel", "start", "finish"}, 0, 1},
    };
    for (const auto& c : cases) {
        auto operation = std::make_shared<RecordingOperation>();
        int finishedAnnouncements = 0;
        auto token = operation->addObserverForKeyPath("isFinished", 0,
                                                      [&](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
                                                          // Notices that arrive while the operation is
                                                          // unfinished are left out, because start announces
                                                          // isFinished too. Counting them would give 2 for the
                                                          // first case instead of 1.
                                                          if (operation->isFinished()) ++finishedAnnouncements;
                                                      });
        for (const auto& call : c.calls) {
            if (call == "start") operation->start();
            if (call == "finish") operation->operationDidFinish();
            if (call == "cancel") operation->cancel();
        }
        EXPECT_EQ(operation->performed.load(), c.performed) << c.what;
        EXPECT_EQ(finishedAnnouncements, c.finishedAnnouncements) << c.what;
        EXPECT_TRUE(operation->isFinished()) << c.what;
        EXPECT_FALSE(operation->isExecuting()) << c.what;
    }
}

TEST(VNKNotificationObserver, ObservesWhileConfiguredAndStopsWhenToldOrDestroyed) {
    auto center = NotificationCenter::defaultCenter();
    int calls = 0;
    auto observer = VNKNotificationObserver::initWithName("VNKTestObserved");
    center->post("VNKTestObserved");
    EXPECT_EQ(calls, 0);  // not observing before it is configured

    observer->configureWithBlock([&](const Notification&) { ++calls; });
    observer->configureWithBlock([&](const Notification&) { calls += 10; });  // replaces, one registration
    center->post("VNKTestObserved");
    // 10 shows that the second block took the first one's place: both blocks together would give
    // 11, and the second registered twice would give 20.
    EXPECT_EQ(calls, 10);

    observer->stopObserving();
    EXPECT_FALSE(observer->block());
    center->post("VNKTestObserved");
    EXPECT_EQ(calls, 10);

    // Stopping is not final: the same observer can be configured again and keeps its name, so 10
    // becomes 110.
    observer->configureWithBlock([&](const Notification&) { calls += 100; });
    center->post("VNKTestObserved");
    EXPECT_EQ(calls, 110);

    // The center is shared and may hold other registrations, so the test compares with the count
    // just before, not with zero.
    size_t before = center->observerCount();
    observer.reset();
    EXPECT_EQ(center->observerCount(), before - 1);
    center->post("VNKTestObserved");
    EXPECT_EQ(calls, 110);
}

TEST(VNKNotificationObserver, NilBlockIsReportedAndPostsAreIgnored) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto observer = VNKNotificationObserver::initWithName("VNKTestNil");
    observer->configureWithBlock(nullptr);
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_TRUE(sink->contains("Reason: 'Invalid parameter not satisfying: block'"));
    // The missing block is reported, but the observer registers all the same, so the post below
    // does reach it with nothing to call.
    EXPECT_TRUE(observer->isObserving());
    NotificationCenter::defaultCenter()->post("VNKTestNil");  // must not crash
}

TEST(VNKNotificationObserverFactory, ObserversForTwoNamesShareTheBlock) {
    VNKNotificationObserverFactory factory;
    int calls = 0;
    // The returned observers must stay alive to the end of the test, since the last count relies
    // on the first of them still listening.
    auto observers = factory.observersForNamesBlock({"VNKTestOne", "VNKTestTwo"}, [&](const Notification&) { ++calls; });
    ASSERT_EQ(observers.size(), 2u);
    NotificationCenter::defaultCenter()->post("VNKTestOne");
    EXPECT_EQ(calls, 1);
    NotificationCenter::defaultCenter()->post("VNKTestTwo");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(factory.observerForName("VNKTestOne")->isObserving());
    auto configured = factory.observerForNameBlock("VNKTestOne", [&](const Notification&) { calls += 10; });
    NotificationCenter::defaultCenter()->post("VNKTestOne");
    // The total was 2; the older observer of this name adds 1 and the new one adds 10, so a new
    // observer does not displace an older one.
    EXPECT_EQ(calls, 13);
}
