#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>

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
