#include "kit/Foundation/DataAdditions.h"
#include "kit/core/VNSManager.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ServerTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace vorn::test;

namespace {

// Restarting brings the server back after `failuresBeforeRecovery` restarts (never when absent).
struct RestartingManager : VNKEmbeddedServerManager {
    RestartingManager(FakeMediaServer& media, std::optional<int> failuresBeforeRecovery)
        : media(media), failuresBeforeRecovery(failuresBeforeRecovery) {}
    void restart() override {
        if (++restarts == failuresBeforeRecovery) media.script("/", ScriptedAnswer(200, "<MediaContainer/>"));
    }
    FakeMediaServer& media;
    std::optional<int> failuresBeforeRecovery;
    std::atomic<int> restarts{0};
};

size_t rootRequests(const FakeService& service) {
    size_t n = 0;
    for (const auto& request : service.requests()) n += request.path == "/";
    return n;
}

}  // namespace

TEST(EmbeddedServerConnection, AFailedTestRestartsTheServerAndOnlyTheLastAttemptIsHeard) {
    struct Case {
        std::optional<int> failuresBeforeRecovery;
        int expectedRestarts;
        bool expectedError;
    };
    for (const Case& c : {Case{2, 2, false}, Case{std::nullopt, 5, true}}) {
        FakeMediaServer media;
        media.script("/", ScriptedAnswer(503));
        auto factory = std::make_shared<TestConnectionFactory>();
        auto manager = std::make_shared<RestartingManager>(media, c.failuresBeforeRecovery);
        auto connection =
            VNKVornEmbeddedServerConnection::create(factory, std::make_shared<TestReachability>(), manager,
                                                    std::make_shared<TestDevice>("local", 1, 2), vornDescriptor("127.0.0.1", media.port()));
        std::atomic<int> heard{0};
        platform::ErrorPtr verdict;
        auto task = connection->connectWithCompletionHandler([&](const auto&, const auto&, const platform::ErrorPtr& error) {
            verdict = error;
            ++heard;
        });
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(pumpUntil([&] { return heard.load() == 1; }));
        EXPECT_EQ(manager->restarts, c.expectedRestarts);
        EXPECT_EQ(rootRequests(media), size_t(c.expectedRestarts + 1));
        EXPECT_EQ(verdict != nullptr, c.expectedError);
        if (verdict) {
            EXPECT_EQ(verdict->code(), 503);
        }
    }
}

// The connection manager cancels running tests when the network changes and when it goes away:
// the caller's own cancellation says nothing about the server, which keeps serving its players.
TEST(EmbeddedServerConnection, ACancelledTestEndsWithoutRestartingTheServer) {
    FakeMediaServer media;
    media.script("/", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 30));
    auto factory = std::make_shared<TestConnectionFactory>();
    auto manager = std::make_shared<RestartingManager>(media, std::nullopt);
    auto connection =
        VNKVornEmbeddedServerConnection::create(factory, std::make_shared<TestReachability>(), manager,
                                                std::make_shared<TestDevice>("local", 1, 2), vornDescriptor("127.0.0.1", media.port()));
    struct Heard {
        std::atomic<int> count{0};
        platform::ErrorPtr verdict;
    };
    auto heard = std::make_shared<Heard>();
    auto task = connection->connectWithCompletionHandler([heard](const auto&, const auto&, const platform::ErrorPtr& error) {
        heard->verdict = error;
        ++heard->count;
    });
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return rootRequests(media) == 1; }));
    task->cancel();
    ASSERT_TRUE(pumpUntil([&] { return heard->count.load() == 1; }));
    ASSERT_TRUE(heard->verdict);
    EXPECT_EQ(heard->verdict->domain(), platform::net::URLErrorDomain);
    EXPECT_EQ(heard->verdict->code(), platform::net::URLErrorCancelled);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->restarts, 0);
    EXPECT_EQ(rootRequests(media), size_t(1));
}

namespace {

struct Holder : VNKConnectionHolder {
    void connectionDidDisconnectWithError(const std::shared_ptr<VNKConnection>&, const platform::ErrorPtr&) override {}
};

struct Verdict {
    std::atomic<int> count{0};
    platform::ErrorPtr error;
};

}  // namespace

// A restart of the web server replaces every connection to the embedded server. A test of a
// connection its manager has let go ends there: going on would restart the servers under the
// tests of the connections that replaced it, whose failures restart them again.
TEST(EmbeddedServerConnection, ATestEndsOnceItsManagerLetsTheConnectionGo) {
    FakeMediaServer media;
    media.script("/", ScriptedAnswer(503));
    auto factory = std::make_shared<TestConnectionFactory>();
    struct DroppingManager : RestartingManager {
        using RestartingManager::RestartingManager;
        void restart() override {
            RestartingManager::restart();
            if (auto dropped = connection.lock()) dropped->setConnectionManager({});
        }
        std::weak_ptr<VNKConnection> connection;
    };
    auto manager = std::make_shared<DroppingManager>(media, std::nullopt);
    auto connection =
        VNKVornEmbeddedServerConnection::create(factory, std::make_shared<TestReachability>(), manager,
                                                std::make_shared<TestDevice>("local", 1, 2), vornDescriptor("127.0.0.1", media.port()));
    auto holder = std::make_shared<Holder>();
    connection->setConnectionManager(holder);
    manager->connection = connection;
    auto heard = std::make_shared<Verdict>();
    auto task = connection->connectWithCompletionHandler([heard](const auto&, const auto&, const platform::ErrorPtr& error) {
        heard->error = error;
        ++heard->count;
    });
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return heard->count.load() == 1; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(heard->count.load(), 1);
    ASSERT_TRUE(heard->error);
    EXPECT_EQ(heard->error->code(), 503);
    EXPECT_EQ(manager->restarts, 1);
    EXPECT_EQ(rootRequests(media), size_t(1));
}

// However many connections fail their tests at once, the servers are restarted five times in a
// row at most until one test passes.
TEST(EmbeddedServerConnection, FailedTestsShareTheirRestarts) {
    FakeMediaServer media;
    media.script("/", ScriptedAnswer(503));
    auto factory = std::make_shared<TestConnectionFactory>();
    auto manager = std::make_shared<RestartingManager>(media, std::nullopt);
    std::vector<std::shared_ptr<VNKVornEmbeddedServerConnection>> connections;
    std::vector<std::shared_ptr<Verdict>> verdicts;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(VNKVornEmbeddedServerConnection::create(factory, std::make_shared<TestReachability>(), manager,
                                                                      std::make_shared<TestDevice>("local", 1, 2),
                                                                      vornDescriptor("127.0.0.1", media.port())));
        auto heard = std::make_shared<Verdict>();
        verdicts.push_back(heard);
        auto task = connections.back()->connectWithCompletionHandler([heard](const auto&, const auto&, const platform::ErrorPtr& error) {
            heard->error = error;
            ++heard->count;
        });
        ASSERT_TRUE(task);
        task->resume();
    }
    ASSERT_TRUE(pumpUntil(
        [&] { return std::all_of(verdicts.begin(), verdicts.end(), [](const auto& heard) { return heard->count.load() == 1; }); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->restarts, VNKEmbeddedServerManager::kRestartsForFailedTests);
    for (const auto& heard : verdicts) {
        ASSERT_TRUE(heard->error);
        EXPECT_EQ(heard->error->code(), 503);
    }

    // A test that passes gives the servers their restarts back.
    media.script("/", ScriptedAnswer(200, "<MediaContainer/>"));
    auto passed = std::make_shared<Verdict>();
    auto task = connections[0]->connectWithCompletionHandler([passed](const auto&, const auto&, const platform::ErrorPtr& error) {
        passed->error = error;
        ++passed->count;
    });
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return passed->count.load() == 1; }));
    EXPECT_FALSE(passed->error);
    EXPECT_TRUE(manager->takeRestartForFailedTest());
}

namespace {

const std::string kStillStarting = "The embedded server is still starting";

// A sandbox whose kit bundle holds a seed library, so the real starter can be made.
struct StarterSandbox {
    StarterSandbox() {
        platform::foundation::SandboxPaths::setRoot(dir.path + "/sandbox");
        std::filesystem::create_directories(dir.path + "/bundle/VornKit.bundle");
        std::ofstream(dir.path + "/bundle/VornKit.bundle/com.vornapp.plugins.library.db", std::ios::binary) << "seed";
        platform::foundation::Bundle::setMainBundlePath(dir.path + "/bundle");
        vnk_resetVornKitBundle();
        VNSManager::resetDatabasePathForTests();
    }
    ~StarterSandbox() {
        VNSManager::setServerEntryPoints({});
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
        VNSManager::resetDatabasePathForTests();
    }
    TempDir dir{"vorn-embedded-start"};
};

// The media server's main function as the starter runs it: it opens its library until told to
// listen (or to give up), and counts the restarts it is asked for.
struct SlowStart {
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
    std::atomic<bool> serving{false};
    std::atomic<int> restarts{0};
    void end(bool listens) {
        serving = listens;
        std::lock_guard lock(mutex);
        over = true;
        changed.notify_all();
    }
};

}  // namespace

// A test that fails while the media server is still opening its library says nothing of the
// server, and restarting it then does nothing: on a slow start the app would spend every attempt
// before the server listens and stay without its own server. Such tests are made again, paced,
// until the server listens, or until its main function has ended without listening, which is
// then a failure like any other.
TEST(EmbeddedServerConnection, TestsWhileTheServerStartsAreMadeAgainUntilItListens) {
    for (bool listens : {true, false}) {
        StarterSandbox sandbox;
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        platform::dispatch::ScopedClock scoped(clock);
        auto start = std::make_shared<SlowStart>();
        // A failed check leaves no main function waiting behind it.
        std::shared_ptr<void> release(nullptr, [start](void*) { start->end(start->serving); });
        VNSManager::setServerEntryPoints({[start] {
                                              std::unique_lock lock(start->mutex);
                                              start->changed.wait(lock, [&] { return start->over; });
                                              return true;
                                          },
                                          [start] { ++start->restarts; }, [start] { return start->serving.load(); }});
        auto starter = VNSManager::create();
        ASSERT_NE(starter, nullptr);
        ASSERT_TRUE(starter->runWithError(nullptr));
        auto manager = VNKEmbeddedServerManager::create(nullptr, starter);
        FakeMediaServer media;
        media.script("/", ScriptedAnswer(503));
        auto connection = VNKVornEmbeddedServerConnection::create(
            std::make_shared<TestConnectionFactory>(), std::make_shared<TestReachability>(), manager,
            std::make_shared<TestDevice>("local", 1, 2), vornDescriptor("127.0.0.1", media.port()));
        LogCapture log;
        auto heard = std::make_shared<Verdict>();
        auto task = connection->connectWithCompletionHandler([heard](const auto&, const auto&, const platform::ErrorPtr& error) {
            heard->error = error;
            ++heard->count;
        });
        ASSERT_TRUE(task);
        task->resume();
        // Twice the six attempts of a failing server.
        const size_t tests = 2 * (VNKVornEmbeddedServerConnection::defaultRemainingAttempts + 1);
        ASSERT_TRUE(pumpUntil([&] {
            clock->advance(1.0);
            return log.count(kStillStarting) >= tests || heard->count.load() > 0;
        }));
        EXPECT_EQ(heard->count.load(), 0) << listens;
        EXPECT_EQ(start->restarts.load(), 0) << listens;
        ASSERT_EQ(heard->count.load(), 0) << listens;
        // Between two tests: a test failing just before the server listens and heard just after
        // would take a restart, as it should.
        ASSERT_TRUE(pumpUntil([&] { return log.count(kStillStarting) == rootRequests(media); }));

        if (listens) media.script("/", ScriptedAnswer(200, "<MediaContainer/>"));
        start->end(listens);
        ASSERT_TRUE(pumpUntil([&] {
            clock->advance(1.0);
            return heard->count.load() > 0;
        })) << listens;
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(heard->count.load(), 1) << listens;
        EXPECT_EQ(heard->error == nullptr, listens) << listens;
        EXPECT_EQ(start->restarts.load(), listens ? 0 : VNKEmbeddedServerManager::kRestartsForFailedTests) << listens;
        ASSERT_TRUE(pumpUntil([&] { return starter->serverQueue() == nullptr; }));
    }
}
