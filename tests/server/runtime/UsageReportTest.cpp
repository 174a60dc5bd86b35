/*
 * Checks which media choices are reported to a usage endpoint, how a report is encoded and signed,
 * and what happens when the endpoint hangs. A small HTTP server on loopback records the request
 * targets, and the tests wait on a condition variable until enough have arrived. Address, secret
 * and consent are process-wide preferences, so each test starts from a known configuration and
 * clears it afterwards. The hanging case replaces the server with a bare listening socket that
 * never answers.
 */
#include "server/runtime/UsageReport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "server/base/Digest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "tests/server/runtime/RuntimeTestSupport.h"
#include "tests/support/LoopbackPort.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// The maker's usage endpoint on loopback, recording the target of every report.
class UsageReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORN_NET_LOOPBACK_ONLY", "1", 1);
        // The handler runs on the server's threads while the test reads the list, hence the mutex;
        // the inner block frees it before the waiting test is woken.
        server_.Get("/services/pickMedia", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                targets_.push_back(req.target);
            }
            arrived_.notify_all();
            res.status = 403;
        });
        // Binding happens before the thread starts, so the chosen port is known when the base
        // address is built.
        int port = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        baseUrl_ = "http://127.0.0.1:" + std::to_string(port) + "/";
        configure(baseUrl_, kSecret, true);
    }
    void TearDown() override {
        // Stopping makes listen_after_bind return; joining first would wait forever.
        server_.stop();
        thread_.join();
        // The preferences outlive the fixture, so they are set back here for whatever test runs
        // next.
        configure("", "", true);
    }

    static void configure(const std::string& url, const std::string& secret, bool collect) {
        Preferences::instance()->platformSetString(kUsageReportUrlPreference, url);
        Preferences::instance()->platformSetString(kUsageReportSecretPreference, secret);
        Preferences::instance()->platformSetBool("collectUsageData", collect);
    }

    std::vector<std::string> waitForTargets(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping, so reports that arrived earlier are not
        // missed. After ten seconds the list is returned even if it is too short, which leaves the
        // size for the caller to check.
        arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return targets_.size() >= count; });
        return targets_;
    }

    static constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> targets_;
    std::string baseUrl_;
};

}  // namespace

TEST_F(UsageReportTest, OnlyAgentMatchedItemsWithConsentAndConfigurationAreReported) {
    const std::string agent = "com.vornapp.agents.imdb://tt01";
    struct Case {
        std::string guid;
        bool collect, url, secret;
        bool allowed, sent;
    } cases[] = {
        {agent, true, true, true, true, true},          {"com.vornapp.agents.none:/12", true, true, true, true, true},
        {agent, false, true, true, false, false},       {agent, true, false, true, true, false},
        {agent, true, true, false, true, false},        {"", true, true, true, false, false},
        {"local://12", true, true, true, false, false}, {"com.vornapp.agents.none://12", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        configure(c.url ? baseUrl_ : "", c.secret ? kSecret : "", c.collect);
        EXPECT_EQ(shouldReportUsage(c.guid), c.allowed) << c.guid;
        EXPECT_EQ(pickMediaReportUrl(c.guid, "poster", "m").has_value(), c.sent) << c.guid;
    }
}

TEST_F(UsageReportTest, ReportsAreEncodedAndSignedOverPathTimestampAndSecret) {
    // A fixed clock makes the time stamp, and with it the signature, predictable.
    platform::dispatch::ScopedClock scoped(
        std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))));
    // One after the other: the fake endpoint's library races with itself on parallel requests.
    std::vector<std::string> targets;
    for (std::size_t i = 1; i <= 2; ++i) {
        sendPickMediaReport("com.vornapp.agents.imdb://tt01?lang=en", "poster&x=1", "http://img.example/a.jpg");
        targets = waitForTargets(i);
    }
    ASSERT_EQ(targets.size(), 2u);
    // Within one second both carry the same time stamp, hence the same signature.
    EXPECT_EQ(targets[0], targets[1]);
    std::smatch parts;
    // Splits the target into the signed part and the signature, which is a SHA-1 written as 40
    // lower-case hex digits.
    ASSERT_TRUE(std::regex_match(targets[0], parts, std::regex("(.*)&signature=([0-9a-f]{40})"))) << targets[0];
    // The encoding goes further than a URL requires: even dots become %2E, and the receiver has to
    // sign the same bytes.
    EXPECT_EQ(parts[1].str(),
              "/services/pickMedia?guid=com%2Evornapp%2Eagents%2Eimdb%3A%2F%2Ftt01%3Flang%3Den&type=poster%26x%3D1"
              "&media=http%3A%2F%2Fimg%2Eexample%2Fa%2Ejpg&timestamp=1700000000");
    // The time stamp is part of the hashed text, and the secret is joined to it with an at sign
    // without appearing in the request.
    EXPECT_EQ(parts[2].str(), CryptoHash(CryptoHash::SHA1, parts[1].str() + "@" + kSecret).getText());
}

// An endpoint that takes the connections of reports and never answers, as one that hangs would.
TEST_F(UsageReportTest, AHangingEndpointHoldsOnlyAFewReportsAndTheRestAreDropped) {
    uint16_t port = 0;
    int listener = vorn::test::loopbackListener(port, 128);
    ASSERT_GE(listener, 0);
    configure("http://127.0.0.1:" + std::to_string(port), kSecret, true);
    std::vector<int> held;
    // Takes connections until count are held, waiting at most five seconds.
    auto holdUntil = [&](std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (held.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Polling in steps of 100 ms lets the loop look at its deadline. Accepted sockets are
            // kept open and unanswered, which keeps their reports in flight.
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) held.push_back(::accept(listener, nullptr, nullptr));
        }
        return held.size() >= count;
    };

    CapturedLog log;
    const int sent = 10 * kMaxPickMediaReportsInFlight;
    // Sending must not block on the endpoint, or this loop would stall at the first report that
    // gets no answer.
    for (int i = 0; i < sent; ++i) sendPickMediaReport("com.vornapp.agents.imdb://tt01", "poster", std::to_string(i));
    EXPECT_TRUE(holdUntil(kMaxPickMediaReportsInFlight));
    // Since no held report can finish, the count is exact: with a limit of 4, 40 would be sent, 4
    // held and 36 dropped.
    EXPECT_EQ(log.countContaining("Dropping an artwork report"), sent - kMaxPickMediaReportsInFlight);

    // Once the endpoint lets go of them, reports are sent again.
    for (int fd : held) ::close(fd);
    // holdUntil goes by the size of this list, so closed descriptors left in it would make the
    // next call succeed at once, and they would be closed a second time below.
    held.clear();
    bool through = false;
    // The senders notice the closed connections in their own time, so the first attempts may still
    // be dropped; the test retries until one gets through.
    for (int attempt = 0; attempt < 50 && !through; ++attempt) {
        sendPickMediaReport("com.vornapp.agents.imdb://tt01", "poster", "again");
        through = holdUntil(1);
    }
    EXPECT_TRUE(through);
    for (int fd : held) ::close(fd);
    ::close(listener);
}
