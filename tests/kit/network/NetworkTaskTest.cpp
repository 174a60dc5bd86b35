/*
 * Drives network tasks, mostly against a fake server on loopback, and checks how each one ends: by
 * an answer, a cache hit, a timeout, a cancel or a failure to start. The fixture supplies the
 * connection, a task whose completion writes into an Outcome, and an owner that can take over a
 * failed task. A test typically starts the task, pumps until the completion count rises, then
 * compares the error, the requests the server saw and the offers the owner got. Two tests wait by
 * yielding instead of pumping, to show what proceeds without the main thread.
 */
#include "kit/network/VNKConnectionManager.h"
#include "kit/network/VNKNetworkTask.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vorn::test;
using platform::ErrorPtr;

namespace {

// The owner's side of recovery: counts the offers and runs the task again on the same connection.
struct RetryingOwner : VNKNetworkTaskDelegate {
    // Returning true tells the task that the owner has taken over, so it must not complete yet;
    // false lets the failure through to the completion. The offer is counted before takeOver is
    // looked at, so a refused offer counts too.
    bool networkTaskAttemptRecoveryFromError(const VNKNetworkTaskPtr& task, const ErrorPtr&) override {
        ++offers;
        if (!takeOver) return false;
        task->executeWithConnection(connection);
        return true;
    }
    // Has to be set before a test lets a retry happen, because the task is run again on whatever
    // is stored here.
    std::shared_ptr<VNKVornConnection> connection;
    // Atomic because the test thread polls it while the task reports its failures.
    std::atomic<int> offers{0};
    bool takeOver = true;
};

struct MapCache : VNKObjectCache {
    // Looks up with find rather than operator[], so a miss returns null and leaves no empty entry
    // behind.
    VNKResponseObject objectForKey(const std::string& key) override {
        auto found = objects.find(key);
        return found == objects.end() ? nullptr : found->second;
    }
    void setObjectForKey(VNKResponseObject object, const std::string& key) override { objects[key] = std::move(object); }
    std::map<std::string, VNKResponseObject> objects;
};

// GoogleTest builds a new fixture for each test, so the offer count, sources and device start
// fresh; only a test that loops over cases has to reset them itself.
class NetworkTaskTest : public ::testing::Test {
protected:
    // Each call makes a new connection. Port and security come from the running fake, so the
    // service must exist before this is called.
    std::shared_ptr<VNKVornConnection> connectionTo(const FakeService& service) {
        return VNKVornConnection::create<VNKVornServerConnection>(factory_, reachability_, device_,
                                                                  vornDescriptor("127.0.0.1", service.port(), service.secure()));
    }

    // Filled by the completion, possibly on another thread. Only calls is atomic: the other fields
    // may be read once calls is above zero, since the completion writes them first.
    struct Outcome {
        std::atomic<int> calls{0};
        VNKResponseObject object;
        ErrorPtr error;
        bool onMainThread = false;
    };
    // The completion keeps a reference to outcome, so the Outcome must outlive the task's last
    // callback. The fixture's owner becomes the delegate; a test that needs another one replaces
    // it before starting the task.
    VNKNetworkTaskPtr makeTask(const std::string& method, const std::string& path, Outcome& outcome, double timeout = 0,
                               std::shared_ptr<VNKObjectCache> cache = nullptr) {
        VNKNetworkTask::RequestModifier modifier;
        // A timeout of 0 leaves the modifier empty, so the request keeps its own interval.
        if (timeout > 0) modifier = [timeout](platform::net::URLRequest& request) { request.timeoutInterval = timeout; };
        auto task = VNKNetworkTask::create(method, path, std::nullopt, modifier, std::move(cache),
                                           [&outcome](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                                               outcome.object = object;
                                               outcome.error = error;
                                               outcome.onMainThread = platform::runtime::Runtime::isMainThread();
                                               // Must stay the last statement: a waiting test reads
                                               // object, error and onMainThread as soon as it sees
                                               // the count rise.
                                               ++outcome.calls;
                                           });
        task->setDelegate(owner_);
        return task;
    }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<TestConnectionFactory> factory_ = std::make_shared<TestConnectionFactory>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<TestDevice> device_ = std::make_shared<TestDevice>("server-1");
    std::shared_ptr<RetryingOwner> owner_ = std::make_shared<RetryingOwner>();
};

}  // namespace

// The answer comes later than the 0.2 timeout, so each attempt fails the same way. For GET that
// gives one first attempt and three retries, 4 requests for 3 offers, and the fourth timeout goes
// straight to the completion. POST is sent once and not offered, as repeating it could repeat its
// effect on the server.
TEST_F(NetworkTaskTest, OnlyGetAndHeadAreOfferedForRecoveryAndAtMostThreeTimes) {
    FakeMediaServer server;
    server.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    owner_->connection = connectionTo(server);
    struct Case {
        const char* method;
        int expectedOffers;
        size_t expectedRequests;
    };
    for (const Case& c : {Case{"GET", 3, 4}, Case{"HEAD", 3, 4}, Case{"POST", 0, 1}}) {
        // Server and owner are shared by the three cases, so both counters go back to zero before
        // each one.
        server.clearRequests();
        owner_->offers = 0;
        Outcome outcome;
        auto task = makeTask(c.method, "/slow", outcome, 0.2);
        task->executeWithConnection(owner_->connection);

        ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; })) << c.method;
        ASSERT_TRUE(outcome.error) << c.method;
        EXPECT_EQ(outcome.error->code(), platform::net::URLErrorTimedOut) << c.method;
        EXPECT_EQ(owner_->offers, c.expectedOffers) << c.method;
        // The server may read an attempt only after the client has given up on it: wait for all
        // of them, so that none is counted in the next case.
        EXPECT_TRUE(pumpUntil([&] { return server.requestCount() >= c.expectedRequests; })) << c.method;
        // The wait above accepts any count from the expected one upwards; this comparison is what
        // catches a surplus request.
        EXPECT_EQ(server.requestCount(), c.expectedRequests) << c.method;
        EXPECT_TRUE(outcome.onMainThread) << c.method;
        // Four attempts still make one completion: failures handed to the owner are not reported
        // to the caller.
        EXPECT_EQ(outcome.calls, 1) << c.method;
    }
}

TEST_F(NetworkTaskTest, CachedAnswerCompletesWithoutTrafficAndSaysSoInTheLog) {
    FakeMediaServer server;
    auto connection = connectionTo(server);
    auto cache = std::make_shared<MapCache>();
    platform::ErrorPtr error;
    // The connection itself builds the request, so the URL, and the cache key made from it, match
    // what the task will look up. A key written out by hand would miss as soon as the URL rules
    // changed.
    auto request = connection->requestWithMethod("GET", "/library/sections", nullptr, &error);
    ASSERT_TRUE(request);
    auto url = platform::foundation::URL::URLWithString(request->URL);
    ASSERT_TRUE(url);
    auto cached = std::make_shared<VNKHTTPRawResponse>(platform::net::HTTPURLResponse{}, "cached body");
    cache->objects[connection->cacheKeyForFullURL(*url)] = cached;
    // Capturing starts before the task runs, so that its log line cannot be missed.
    LogCapture log;

    Outcome outcome;
    // The test keeps no pointer to the task, so the run itself has to keep it alive until the
    // completion.
    makeTask("GET", "/library/sections", outcome, 0, cache)->executeWithConnection(connection);

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    // Compares pointers: the caller gets the very object that was put in the cache, not a rebuilt
    // one.
    EXPECT_EQ(outcome.object, cached);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(log.count("GET /library/sections (cached)"), 1u);
}

// The verbose dump of a request lists its headers, but no header that lets its reader act for the
// user: the server's token, and the push token that lets the account service reach this device.
TEST_F(NetworkTaskTest, TheVerboseRequestDumpShowsNoTokenOfAHeader) {
    FakeMediaServer server;
    server.script("/library/sections", ScriptedAnswer(200, "<MediaContainer/>", "text/xml"));
    auto connection = connectionTo(server);
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogLevelMaskVerbose);
    LogCapture log;

    Outcome outcome;
    // Built directly instead of through makeTask, because the modifier is needed here to plant the
    // two headers.
    auto task = VNKNetworkTask::create(
        "GET", "/library/sections", std::nullopt,
        [](platform::net::URLRequest& request) {
            // Both values are long and distinctive, so finding either anywhere in the captured log
            // means that it leaked.
            request.allHTTPHeaderFields.setValueForField("server-token-abcdefghijklmnop", "X-Vorn-Token");
            request.allHTTPHeaderFields.setValueForField("0123456789abcdef0123456789abcdef", "X-Vorn-Device-Notification-Token");
        },
        nullptr, [&outcome](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr&) { ++outcome.calls; });
    task->executeWithConnection(connection);
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));

    // An assertion, because the loop below skips lines without this text and would pass without
    // checking anything if the request had not been logged.
    ASSERT_EQ(log.count("GET /library/sections"), 1u);
    EXPECT_EQ(log.count("server-token-abcdefghijklmnop"), 0u);
    EXPECT_EQ(log.count("0123456789abcdef0123456789abcdef"), 0u);
    for (const auto& line : log.lines()) {
        if (line.find("GET /library/sections") == std::string::npos) continue;
        // Header names are padded so that the colons line up: 32 characters plus 4 spaces here, 12
        // plus 24 in the next check, 36 in both. A change to the padding breaks these checks even
        // if the redaction still works.
        EXPECT_NE(line.find("X-Vorn-Device-Notification-Token    :  <redacted>"), std::string::npos) << line;
        EXPECT_NE(line.find("X-Vorn-Token                        :  <redacted>"), std::string::npos) << line;
    }
}

// Two cancels and a later start must add up to one completion. The start matters: a cancelled task
// that is run afterwards may neither send a request nor complete again.
TEST_F(NetworkTaskTest, CancelBeforeTheFirstAttemptCompletesOnceWithCancellation) {
    FakeMediaServer server;
    Outcome outcome;
    auto task = makeTask("GET", "/library/sections", outcome);
    task->cancel();
    task->cancel();
    task->executeWithConnection(connectionTo(server));

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), platform::net::URLErrorCancelled);
    // Whatever was still queued on the task has run once the main thread sees a second round trip.
    std::atomic<bool> drained{false};
    // The flag travels the way a late completion would, through the task's scheduler and then the
    // main queue, so a second completion would have shown up in the count before it is set.
    task->scheduler()->scheduleAsync([&] { platform::dispatch::DispatchQueue::main()->async([&] { drained = true; }); });
    ASSERT_TRUE(pumpUntil([&] { return drained.load(); }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(owner_->offers, 0);
}

TEST_F(NetworkTaskTest, CancellingARunningRequestIsNotOfferedForRecovery) {
    FakeMediaServer server;
    server.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    Outcome outcome;
    auto task = makeTask("GET", "/slow", outcome);
    task->executeWithConnection(connectionTo(server));
    // Waits until the request has reached the server. Cancelling earlier would test the case of a
    // task that has not started, not one with a request in flight.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
    task->cancel();

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), platform::net::URLErrorCancelled);
    // GET would qualify for recovery and the owner is willing, so zero offers shows that the
    // cancellation itself rules recovery out.
    EXPECT_EQ(owner_->offers, 0);
}

// While the owner recovers (retesting connections can take many seconds) no request runs: a cancel
// then ends the task at once, and the owner's next attempt sends nothing.
TEST_F(NetworkTaskTest, CancellingWhileTheOwnerRecoversCompletesAtOnceAndSendsNoMore) {
    struct RecoveringOwner : VNKNetworkTaskDelegate {
        // Claims the task but starts nothing, which holds it in the state between two attempts for
        // as long as the test needs.
        bool networkTaskAttemptRecoveryFromError(const VNKNetworkTaskPtr&, const ErrorPtr&) override {
            ++offers;
            return true;
        }
        std::atomic<int> offers{0};
    };
    auto recovering = std::make_shared<RecoveringOwner>();
    FakeMediaServer server;
    server.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    auto connection = connectionTo(server);
    Outcome outcome;
    auto task = makeTask("GET", "/slow", outcome, 0.2);
    // Replaces the fixture's owner, which would have retried at once.
    task->setDelegate(recovering);
    task->executeWithConnection(connection);
    // The offer follows the 0.2 timeout, so from here on the first request is over and the cancel
    // has no request to abort.
    ASSERT_TRUE(pumpUntil([&] { return recovering->offers == 1; }));

    task->cancel();
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), platform::net::URLErrorCancelled);

    // Stands for the owner coming back late with a connection: the task has already completed, so
    // this run must change nothing.
    task->executeWithConnection(connection);
    // Shared with the closure rather than captured by reference, so the flag still exists if the
    // wait fails and the test returns first.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    task->scheduler()->scheduleAsync([settled] { *settled = true; });
    ASSERT_TRUE(pumpUntil([&] { return settled->load(); }));
    // The one request is the first attempt, which timed out.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(outcome.calls, 1);
}

// An owner that finds no connection may have no error to give: the task still ends as a failure.
TEST_F(NetworkTaskTest, NoConnectionWithoutAnErrorStillFails) {
    Outcome outcome;
    // With a null error the task supplies its own, in the connection manager's domain, so callers
    // can rely on an error being there whenever the object is missing because no connection was
    // found.
    makeTask("GET", "/library/sections", outcome)->failWithConnectionError(nullptr);

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), VNKConnectionManagerErrorDomain);
    EXPECT_EQ(outcome.error->code(), VNKConnectionManagerNoConnectionErrorCode);
    EXPECT_FALSE(outcome.object);
}

TEST_F(NetworkTaskTest, ARequestThatCannotBeBuiltFailsWithoutRecovery) {
    FakeMediaServer server;
    Outcome outcome;
    // The bracket of the IPv6 host is never closed, so no valid URL comes out of this path. A
    // retry would fail in the same way, which is why the owner is not asked even though the method
    // is GET.
    makeTask("GET", "http://[::1", outcome)->executeWithConnection(connectionTo(server));

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(owner_->offers, 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NetworkTaskTest, AnAnswerIsTakenInWhileTheMainThreadIsBusy) {
    // Only the completion needs the main thread: the answer is read and the task finished on the
    // task's own queue meanwhile, so a busy main thread does not hold up the request path.
    FakeMediaServer server;
    server.script("/answer", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}));
    Outcome outcome;
    auto task = makeTask("GET", "/answer", outcome);
    task->executeWithConnection(connectionTo(server));
    // Yields instead of calling pumpUntil, so nothing queued for the main thread can run during
    // the wait. The deadline turns a hang into a failed check.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!task->finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(task->finished());
    // The task is finished but its completion still waits in the main queue; finished() therefore
    // does not mean that the caller has been told.
    EXPECT_EQ(outcome.calls, 0);

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_TRUE(outcome.object);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(NetworkTaskTest, ACallerMayTakeTheOutcomeOnTheTasksOwnSchedulerWithoutTheMainThread) {
    // Answers and failures alike: the main thread is never pumped here.
    FakeMediaServer server;
    server.script("/answer", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}));
    server.script("/missing", ScriptedAnswer(404, "", "text/plain", {}));
    // No connection is stored in the owner here, so it must refuse: taking over the 404 would run
    // the task on a null connection.
    owner_->takeOver = false;
    // The paths become std::string so that the comparisons at the end of the loop compare text,
    // not pointers.
    for (const std::string path : {"/answer", "/missing"}) {
        SCOPED_TRACE(path);
        Outcome outcome;
        auto task = makeTask("GET", path, outcome);
        // Chosen before the start, so that the completion cannot already be on its way to the main
        // queue.
        task->setCompletesOnOwnScheduler();
        task->executeWithConnection(connectionTo(server));
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (outcome.calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.onMainThread);
        // Exactly one of object and error is set: /answer gives an object and no error, /missing
        // an error and no object.
        EXPECT_EQ(bool(outcome.object), path == "/answer");
        EXPECT_EQ(bool(outcome.error), path == "/missing");
    }
}

// Screens and search keep the task they are completing in their completion, to tell its answer
// from a newer one's: once it has answered, a task nobody else holds must be freed, with all
// its completion holds (a screen's content source and server among them).
TEST_F(NetworkTaskTest, ATaskHeldByItsOwnCompletionIsFreedOnceItHasAnswered) {
    FakeMediaServer server;
    server.script("/answer", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}));
    owner_->takeOver = false;
    // The completion is delivered along two paths, and each has to let go of the task afterwards.
    for (bool onOwnScheduler : {false, true}) {
        SCOPED_TRACE(onOwnScheduler ? "own scheduler" : "main thread");
        std::weak_ptr<VNKNetworkTask> weakTask;
        std::atomic<int> calls{0};
        {
            // Builds a cycle on purpose: the task owns its completion, the completion owns this
            // box, and the box owns the task. Nothing here empties the box, so the task is freed
            // only if it drops its completion after calling it.
            auto holder = std::make_shared<VNKNetworkTaskPtr>();
            auto task = VNKNetworkTask::create("GET", "/answer", std::nullopt, nullptr, nullptr,
                                               [holder, &calls](const VNKNetworkTaskPtr& done, const VNKResponseObject&, const ErrorPtr&) {
                                                   // Counts only if the box still holds the task being
                                                   // completed, which is the comparison that callers
                                                   // make to recognise their own answer.
                                                   if (*holder == done) ++calls;
                                               });
            *holder = task;
            if (onOwnScheduler) task->setCompletesOnOwnScheduler();
            task->executeWithConnection(connectionTo(server));
            // Once this scope closes, the test holds only the weak pointer, and any remaining
            // owner is the cycle or the running task.
            weakTask = task;
        }
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        // Polled rather than checked once, because the last reference may go a moment after the
        // completion has returned.
        EXPECT_TRUE(pumpUntil([&] { return weakTask.expired(); }));
    }
}
