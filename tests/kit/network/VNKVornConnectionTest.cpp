/*
 * Exercises the connections to media servers and to the account service, from building a request
 * to the answer reaching its completion. A connection is made from a factory, a reachability
 * source, a device and a descriptor; requestWithMethod turns a path or URL into a request and
 * decides whether it may carry identity and token, and dataTaskWithRequest makes the task that
 * sends it. Some tests run against local fake servers and look at what arrived, others inspect the
 * built request without sending it. The rest cover connection tests, the completion queue, route
 * and priority, cache keys and certificate names.
 */
#include "kit/network/VNKHTTPHeaderNames.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

using namespace vorn::test;
using platform::foundation::Dictionary;

namespace {

class VornConnectionTest : public ::testing::Test {
protected:
    // The token is filed under the identifier of device_, which is how a connection to that device
    // comes by it. The members below are already initialized when this body runs.
    VornConnectionTest() {
        factory_->sources->tokens["server-1"] = "server-token-1";
        factory_->sources->userName = "alice";
    }

    std::shared_ptr<VNKVornConnection> serverConnection(const VNKConnectionDescriptorPtr& descriptor) {
        return VNKVornConnection::create<VNKVornServerConnection>(factory_, reachability_, device_, descriptor);
    }
    // Uses the loopback address with the port and scheme the service actually has.
    std::shared_ptr<VNKVornConnection> connectionTo(const FakeService& service) {
        return serverConnection(vornDescriptor("127.0.0.1", service.port(), service.secure()));
    }
    // Builds the request and runs it to its end, with the completion on queue_. A request that
    // cannot be built comes back as an outcome holding the builder's error, so callers check one
    // place for both kinds of failure.
    TaskOutcome send(const std::shared_ptr<VNKVornConnection>& connection, const std::string& method, const std::string& path,
                     const Dictionary* parameters = nullptr) {
        platform::ErrorPtr error;
        auto request = connection->requestWithMethod(method, path, parameters, &error);
        if (!request) return {nullptr, error};
        return runTask([&](VNKConnectionCompletion completion) { return connection->dataTaskWithRequest(*request, queue_, completion); });
    }

    std::shared_ptr<TestConnectionFactory> factory_ = std::make_shared<TestConnectionFactory>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<TestDevice> device_ = std::make_shared<TestDevice>("server-1");
    platform::dispatch::DispatchQueuePtr queue_ = platform::dispatch::DispatchQueue::createSerial("test completions");
};

}  // namespace

TEST_F(VornConnectionTest, GetInsideTheBaseURLCarriesIdentityTokenAndUserName) {
    FakeMediaServer server;
    auto connection = connectionTo(server);
    Dictionary parameters{{"type", "1"}};

    auto outcome = send(connection, "GET", "/library/sections", &parameters);

    ASSERT_FALSE(outcome.error) << outcome.error->description();
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.path, "/library/sections");
    // The caller's parameters come first, then the device name. Its space becomes %20 and its plus
    // %2B, which keeps the plus from being read as a space.
    EXPECT_EQ(seen.query, "type=1&X-Vorn-Device-Name=My%20Phone%2B1");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Accept", "text/xml,application/xml"}, {"X-Vorn-Http-Pipeline", "infinite"}, {"X-Vorn-Client-Identifier", "client-1"},
        {"X-Vorn-Platform", "Linux"},           {"X-Vorn-Token", "server-token-1"},   {"X-Vorn-Username", "alice"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(seen.header(name), value) << name;
    // The name travels in the query and is not repeated as a header.
    EXPECT_FALSE(seen.hasHeader("X-Vorn-Device-Name"));
    // This header goes to the account service, as a later test shows, and not to a media server.
    EXPECT_FALSE(seen.hasHeader("X-Vorn-Advertising-DoNotTrack"));
    EXPECT_EQ(std::dynamic_pointer_cast<VNKHTTPRawResponse>(outcome.object)->response.statusCode, 200);
}

TEST_F(VornConnectionTest, OnlyURLsInsideTheBaseURLGetIdentityAndToken) {
    FakeMediaServer server;
    FakeMediaServer otherPort;
    auto connection = connectionTo(server);

    // An absolute URL on the second server is sent there as asked, but counts as outside the
    // connection's base URL.
    ASSERT_FALSE(send(connection, "GET", otherPort.baseURL() + "/library").error);

    auto seen = otherPort.requests().at(0);
    // Neutral headers still go out. What names the user or the device does not, and the query
    // stays empty because the device name is left off too.
    EXPECT_EQ(seen.header("Accept"), "text/xml,application/xml");
    EXPECT_EQ(seen.header("X-Vorn-Http-Pipeline"), "infinite");
    for (const char* absent : {"X-Vorn-Token", "X-Vorn-Username", "X-Vorn-Client-Identifier"})
        EXPECT_FALSE(seen.hasHeader(absent)) << absent;
    EXPECT_EQ(seen.query, "");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VornConnectionTest, AServerOnAnIPv6AddressGetsItsPathsIdentified) {
    // Bare and bracketed hosts lead to one form with a single pair of brackets. Paths join with
    // one slash whether or not they begin with one, and a query already there is extended with an
    // ampersand.
    struct Case {
        std::string host;
        std::string URLString;
        std::string URL;
    } cases[] = {
        {"::1", "/playQueues", "http://[::1]:32400/playQueues?X-Vorn-Device-Name=My%20Phone%2B1"},
        {"[::1]", "library/sections?type=1", "http://[::1]:32400/library/sections?type=1&X-Vorn-Device-Name=My%20Phone%2B1"},
        {"2001:db8::5", "/", "http://[2001:db8::5]:32400/?X-Vorn-Device-Name=My%20Phone%2B1"},
    };
    for (const auto& c : cases) {
        auto connection = serverConnection(vornDescriptor(c.host, 32400));
        // Built but not sent, so no server has to exist at these addresses. The null arguments
        // stand for no parameters and no interest in the error.
        auto request = connection->requestWithMethod("GET", c.URLString, nullptr, nullptr);
        ASSERT_TRUE(request) << c.host;
        EXPECT_EQ(request->URL, c.URL) << c.host;
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Vorn-Token").value_or(""), "server-token-1") << c.host;
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Vorn-Client-Identifier").value_or(""), "client-1") << c.host;
    }
}

TEST_F(VornConnectionTest, SerializerShapesURLsAndBodies) {
    auto server = serverConnection(vornDescriptor("10.0.0.5", 32400));
    auto cloudDevice = std::make_shared<TestDevice>("cloud", 1, 3);
    auto cloud = VNKVornCloudConnection::create(factory_, reachability_, factory_, cloudDevice,
                                                vornDescriptor("accounts.vorn.tv", 443, true, "https://accounts.vorn.tv:443"));
    // A pair with characters that need escaping: it must come out as a%20b=c%2Bd, in a query and
    // in a body alike.
    Dictionary one{{"a b", "c+d"}};
    Dictionary empty;
    struct Case {
        std::string name;
        std::shared_ptr<VNKVornConnection> connection;
        std::string method;
        std::string URLString;
        // Null means no parameters at all, as distinct from the empty dictionary, which must not
        // leave a stray separator in the URL.
        const Dictionary* parameters;
        std::string URL;
        std::string body;
    } cases[] = {
        {"empty parameters", server, "GET", "/library", &empty, "http://10.0.0.5:32400/library?X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"plus in a query", server, "GET", "/search?q=a+b", nullptr,
         "http://10.0.0.5:32400/search?q=a%20b&X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"device name given", server, "GET", "/a?X-Vorn-Device-Name=Mine&z=1", nullptr,
         "http://10.0.0.5:32400/a?z=1&X-Vorn-Device-Name=Mine", ""},
        {"prefixed names last", server, "GET", "/a?x=1&X-Vorn-Product=P&y=X-Vorn-Value", nullptr,
         "http://10.0.0.5:32400/a?x=1&y=X-Vorn-Value&X-Vorn-Product=P&X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"POST to a server", server, "POST", "/a", &one, "http://10.0.0.5:32400/a?a%20b=c%2Bd&X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"PUT to a server", server, "PUT", "/a", &one, "http://10.0.0.5:32400/a?a%20b=c%2Bd&X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"POST to the account service", cloud, "POST", "/users/sign_in", &one,
         "https://accounts.vorn.tv:443/users/sign_in?X-Vorn-Device-Name=My%20Phone%2B1", "a%20b=c%2Bd"},
        {"POST to another account-service host", cloud, "POST", "https://node.vorn.tv/system/x", &one,
         "https://node.vorn.tv/system/x?a%20b=c%2Bd&X-Vorn-Device-Name=My%20Phone%2B1", ""},
        {"another host entirely", server, "GET", "http://192.0.2.9/x", nullptr, "http://192.0.2.9/x", ""},
    };
    // A plus in query text means a space and is rewritten as %20, whereas a plus in a parameter
    // value is literal and becomes %2B. Parameters whose name starts with X-Vorn- move behind the
    // others; values do not count, so y=X-Vorn-Value keeps its place. A device name given by the
    // caller is not added twice. POST parameters go into the body at the account service's own
    // base address, but into the query for a media server (PUT too) and for another account host.
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        auto request = c.connection->requestWithMethod(c.method, c.URLString, c.parameters, &error);
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->URL, c.URL) << c.name;
        EXPECT_EQ(request->HTTPBody, c.body) << c.name;
        // The 20 s default holds whichever host or method is used.
        EXPECT_EQ(request->timeoutInterval, 20) << c.name;
    }
}

TEST_F(VornConnectionTest, AccountServiceSendsTokensOnlyOverHttpsToItsOwnHosts) {
    auto cloudDevice = std::make_shared<TestDevice>("cloud", 1, 3);
    // With a token on file, a missing header in the cases below means it was withheld, not that
    // there was none to send.
    factory_->sources->tokens["cloud"] = "account-token";
    auto cloud = VNKVornCloudConnection::create(factory_, reachability_, factory_, cloudDevice,
                                                vornDescriptor("accounts.vorn.tv", 443, true, "https://accounts.vorn.tv:443"));
    // A host qualifies when it ends in vorn.tv after a dot: node.vorn.tv and a.b.vorn.tv do,
    // evilvorn.tv lacks the dot, and vorn.tv.example.test ends in something else. The scheme
    // counts as well, so plain http to a qualifying host goes without the token.
    struct Case {
        std::string URLString;
        bool identified;
    } cases[] = {
        {"/api/resources", true},
        {"https://node.vorn.tv/system/x", true},
        {"https://a.b.vorn.tv/x", true},
        {"http://node.vorn.tv:32400/system/x", false},
        {"https://vorn.tv.example.test/x", false},
        {"https://evilvorn.tv/x", false},
    };
    for (const auto& c : cases) {
        auto request = cloud->requestWithMethod("GET", c.URLString, nullptr, nullptr);
        ASSERT_TRUE(request) << c.URLString;
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Vorn-Token").has_value(), c.identified) << c.URLString;
        // Follows the same decision as the token: both headers are there or neither is.
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Vorn-Advertising-DoNotTrack").has_value(), c.identified) << c.URLString;
    }
}

TEST_F(VornConnectionTest, AnswersAndFailuresReachTheCompletion) {
    FakeMediaServer server;
    server.script("/cached", {304, ""});
    server.script("/slow", {200, "", "text/xml", {}, 5});
    server.script("/cut", {200, std::string(2048, 'x'), "text/xml", {}, 0, 10});
    auto connection = connectionTo(server);
    // The temporary service is gone at the end of this statement, which leaves a port number with
    // no listener behind it.
    auto closed = serverConnection(vornDescriptor("127.0.0.1", FakeService().port()));

    struct Case {
        std::string name;
        std::shared_ptr<VNKVornConnection> connection;
        std::string path;
        double timeout;
        bool cancel;
        std::string domain;
        int64_t code;
    } cases[] = {
        {"not modified", connection, "/cached", 10, false, VNKHTTPResponseErrorDomain, 304},
        {"time-out", connection, "/slow", 0.3, false, platform::net::URLErrorDomain, platform::net::URLErrorTimedOut},
        {"refused", closed, "/", 10, false, platform::net::URLErrorDomain, platform::net::URLErrorCannotConnectToHost},
        {"dropped", connection, "/cut", 10, false, platform::net::URLErrorDomain, platform::net::URLErrorNetworkConnectionLost},
        {"cancelled", connection, "/slow", 10, true, platform::net::URLErrorDomain, platform::net::URLErrorCancelled},
    };
    for (const auto& c : cases) {
        auto request = c.connection->requestWithMethod("GET", c.path, nullptr, nullptr);
        // Replaces the 20 s default. 0.3 s makes the slow path time out, while 10 s leaves the
        // other cases room to end for their own reason.
        request->timeoutInterval = c.timeout;
        auto outcome = runTask([&](VNKConnectionCompletion completion) {
            auto task = c.connection->dataTaskWithRequest(*request, queue_, completion);
            if (c.cancel) {
                // Started first, so that a task already under way is cancelled. Its completion
                // must still come, with the cancelled code.
                task->resume();
                task->cancel();
            }
            return task;
        });
        // Even the 304 arrives as an error, with the status as its code and the response domain
        // instead of the transport one.
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->domain(), c.domain) << c.name;
        EXPECT_EQ(outcome.error->code(), c.code) << c.name;
    }
}

// The manager's completions run as jobs of its completion queue, after the jobs it already had,
// whether a worker or the thread that sent the request runs them.
TEST_F(VornConnectionTest, SessionManagerCompletionsRunAsJobsOfItsQueue) {
    FakeMediaServer server;
    auto connection = connectionTo(server);
    VNKHTTPSessionManager manager(connection, nullptr, nullptr);
    auto queue = manager.completionQueue();
    std::vector<std::string> order;  // touched only by the queue's jobs
    std::promise<void> release, allDone;
    // A shared future can be copied into the job below, which a plain future cannot.
    auto released = release.get_future().share();
    // Holds the queue until release is set, so the first two requests are sent while it is busy.
    // The wait is bounded to keep a failure from hanging the test.
    queue->async([&order, released] {
        released.wait_for(std::chrono::seconds(20));
        order.push_back("earlier job");
    });
    platform::net::URLRequest request;
    request.URL = server.baseURL() + "/";
    const std::vector<std::string> names{"first", "second", "on an idle queue"};
    // Hides the fixture's send within this test: it goes through the manager and does not wait for
    // the answer.
    auto send = [&](const std::string& name) {
        manager
            .dataTaskWithRequest(request,
                                 [&, name](const auto&, const auto&, const auto&, const auto& error) {
                                     // A failed request or a completion off the queue gets a
                                     // different text, so the comparison at the end fails and
                                     // shows which one it was.
                                     order.push_back(!error && queue->isCurrent() ? name : name + " failed or off its queue");
                                     // Four entries finish the test: the earlier job and the three
                                     // completions.
                                     if (order.size() == names.size() + 1) allDone.set_value();
                                 })
            ->resume();
    };
    send(names[0]);
    send(names[1]);
    release.set_value();
    // Sent after the release, when the queue may have nothing left to run.
    send(names[2]);
    // Once this is ready, order can be read on this thread: the last job makes its entry before it
    // sets the promise.
    ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(order.front(), "earlier job");
    std::vector<std::string> completions(order.begin() + 1, order.end());
    // The requests may finish in any order, so the names are compared as a sorted list. The
    // earlier job's first place is checked above.
    std::sort(completions.begin(), completions.end());
    auto expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completions, expected);
}

TEST_F(VornConnectionTest, ConnectionTestPassesOnALivePortAndNamesThePlayer) {
    FakeMediaServer server;
    // A device other than the fixture's, so the identifier the server sees must come from the
    // connection's own device.
    auto player = std::make_shared<TestDevice>("player-9", 2);
    auto toPlayer =
        VNKVornConnection::create<VNKVornServerConnection>(factory_, reachability_, player, vornDescriptor("127.0.0.1", server.port()));
    auto closed = serverConnection(vornDescriptor("127.0.0.1", FakeService().port()));

    EXPECT_FALSE(runTask([&](VNKConnectionCompletion completion) { return toPlayer->connectWithCompletionHandler(completion); }).error);
    auto failed = runTask([&](VNKConnectionCompletion completion) { return closed->connectWithCompletionHandler(completion); });

    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), platform::net::URLErrorCannotConnectToHost);
    // The connection test is a request for / that also names the device it is meant for.
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.path, "/");
    EXPECT_EQ(seen.header("X-Vorn-Target-Client-Identifier"), "player-9");
}

TEST_F(VornConnectionTest, CloudConnectionTestFollowsReachabilityWithoutARequest) {
    auto cloud = VNKVornCloudConnection::create(factory_, reachability_, factory_, std::make_shared<TestDevice>("cloud", 1, 3),
                                                vornDescriptor("accounts.vorn.tv", 443, true));
    for (bool offline : {false, true}) {
        reachability_->offline = offline;
        platform::ErrorPtr verdict;
        // The handler runs before the call returns, which is why verdict can be read on the next
        // line. The null result says no task was started.
        EXPECT_EQ(cloud->connectWithCompletionHandler([&](const auto&, const auto&, const auto& error) { verdict = error; }), nullptr);
        // No error is counted as 0; being offline gives -1.
        EXPECT_EQ(verdict ? verdict->code() : 0, offline ? -1 : 0);
        if (verdict) {
            EXPECT_EQ(verdict->domain(), VNKVornCloudConnectionErrorDomain);
        }
    }
}

TEST_F(VornConnectionTest, CloudConnectionTestWaitsForTheFirstReachabilityEvaluation) {
    // Unknown until the test delivers; counts the looks at it.
    struct LateReachability : VNKNetworkReachabilitySource {
        int64_t networkReachabilityStatus() const override {
            ++looks;
            return status.load();
        }
        void setReachabilityStatusChangeBlock(std::function<void(int64_t)> b) override { block = std::move(b); }
        void startMonitoring() override {}
        void stopMonitoring() override {}
        // Counted inside a const method and read from another thread, hence both mutable and
        // atomic.
        mutable std::atomic<int> looks{0};
        std::atomic<int64_t> status{VNKNetworkReachabilityStatusUnknown};
        std::function<void(int64_t)> block;
    };
    auto source = std::make_shared<LateReachability>();
    // The real manager takes the place of the fixture's fake here, fed by a source whose status
    // the test controls.
    auto reachability = vn::make<VNKReachabilityManager>(source);
    auto cloud = VNKVornCloudConnection::create(factory_, reachability, factory_, std::make_shared<TestDevice>("cloud", 1, 3),
                                                vornDescriptor("accounts.vorn.tv", 443, true));
    // Building the manager and the connection may already have looked at the status; starting
    // again from 0 leaves the looks made once the connection test begins.
    source->looks = 0;
    std::promise<platform::ErrorPtr> verdict;
    // Connection tests run off the main thread, as this one does.
    std::thread tester(
        [&] { cloud->connectWithCompletionHandler([&](const auto&, const auto&, const auto& error) { verdict.set_value(error); }); });
    // The status changes after the tester has begun to look, so the answer arrives later than the
    // question.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return source->looks.load() > 0; }));
    // Set before the block is called, so code that reads the status again on that notice finds the
    // new value.
    source->status = VNKNetworkReachabilityStatusReachableViaWiFi;
    source->block(VNKNetworkReachabilityStatusReachableViaWiFi);
    auto answer = verdict.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), nullptr);
    // The thread uses locals by reference, so it has to end before they do.
    tester.join();
}

TEST_F(VornConnectionTest, PriorityAndRouteFollowTheDescriptorAndTheNetwork) {
    auto make = [](std::string host, VNKConnectionSource source, VNKConnectionMethod method, bool secure, std::optional<std::string> URI) {
        return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, source, method, VNKConnectionAvailability::Any, std::move(host),
                                               32400, std::move(URI), secure);
    };
    struct Case {
        VNKConnectionDescriptorPtr descriptor;
        int64_t link;
        VNKConnectionRoute route;
        int64_t priority;
    } cases[] = {
        {make("192.168.1.5", VNKConnectionSource::Discovered, VNKConnectionMethod::Direct, true, "https://192.168.1.5:32400"),
         VNKReachabilityLinkTypeWiFi, VNKConnectionRoute::LAN, 108},
        {make("203.0.113.5", VNKConnectionSource::Published, VNKConnectionMethod::Relayed, true, "https://x.example.test:32400"),
         VNKReachabilityLinkTypeWiFi, VNKConnectionRoute::Remote, 80},
        {make("203.0.113.5", VNKConnectionSource::Published, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::Cellular, 90},
        {make("172.20.0.1", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt), VNKReachabilityLinkTypeNone,
         VNKConnectionRoute::LAN, 100},
        {make("172.32.0.1", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt), VNKReachabilityLinkTypeNone,
         VNKConnectionRoute::Unknown, 90},
        {make("10-1-2-3.abc.vorn.direct", VNKConnectionSource::Published, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::LAN, 100},
        // Host names that only begin like private addresses name hosts anywhere on the Internet.
        {make("10.example.test", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::Cellular, 90},
        {make("192.168.example.test", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeWiFi, VNKConnectionRoute::Remote, 90},
        {make("172.16.example.test", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::Cellular, 90},
        {make("127.0.0.example.test", VNKConnectionSource::Manual, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::Cellular, 90},
        {make("10-evil.abc.vorn.direct", VNKConnectionSource::Published, VNKConnectionMethod::Direct, false, std::nullopt),
         VNKReachabilityLinkTypeCellular, VNKConnectionRoute::Cellular, 90},
    };
    for (const auto& c : cases) {
        // Set before the connection is made, so the link is in place whenever the route is worked
        // out.
        reachability_->link = c.link;
        auto connection = serverConnection(c.descriptor);
        EXPECT_EQ(connection->route(), c.route) << c.descriptor->description();
        EXPECT_EQ(connection->priority(), c.priority) << c.descriptor->description();
    }
    // An address offered only on Wi-Fi (or only off it) is the more specific one and ranks above its like for any network.
    auto wifiOnly =
        serverConnection(VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Manual, VNKConnectionMethod::Direct,
                                                         VNKConnectionAvailability::WiFiOnly, "172.20.0.1", 32400, std::nullopt, false));
    // 2 more than the 100 the same address gets in the table, where it is offered on any network.
    EXPECT_EQ(wifiOnly->priority(), 102);
}

TEST_F(VornConnectionTest, CacheKeysDoNotDependOnTheAddressUsed) {
    // Both lead to the device server-1, by different host, port and scheme, so the same path must
    // find the same cache entry.
    auto lan = serverConnection(vornDescriptor("10.0.0.5", 32400));
    auto remote = serverConnection(vornDescriptor("203.0.113.5", 443, true));
    EXPECT_EQ(lan->cacheKeyForURLString("/library/sections?type=1"), remote->cacheKeyForURLString("/library/sections?type=1"));
    // The query is part of the key: the unfiltered list is not the answer to the filtered request.
    EXPECT_NE(lan->cacheKeyForURLString("/library/sections"), lan->cacheKeyForURLString("/library/sections?type=1"));
    // A URL outside the base does not share the key of a path on the server.
    EXPECT_NE(lan->cacheKeyForURLString("http://192.0.2.1/x"), remote->cacheKeyForURLString("/x"));
    // The same request of another server is another answer.
    auto otherDevice = std::make_shared<TestDevice>("server-2");
    auto otherServer =
        VNKVornConnection::create<VNKVornServerConnection>(factory_, reachability_, otherDevice, vornDescriptor("10.0.0.6", 32400));
    EXPECT_NE(otherServer->cacheKeyForURLString("/library/sections?type=1"), lan->cacheKeyForURLString("/library/sections?type=1"));
    // A server on another port of the same host is another server, though its URL's text begins
    // with this base's when the port here is a prefix of the port there.
    auto shortPort = serverConnection(vornDescriptor("10.0.0.5", 3240));
    EXPECT_NE(shortPort->cacheKeyForURLString("http://10.0.0.5:32400/library/sections"),
              shortPort->cacheKeyForURLString("/library/sections"));
    // An absolute URL inside the base shares the key of its bare path.
    EXPECT_EQ(shortPort->cacheKeyForURLString("http://10.0.0.5:3240/library/sections"),
              shortPort->cacheKeyForURLString("/library/sections"));
}

// A connection opened on an address whose URI names a certificate: trusted when the server's chain
// leads to the trusted root and its certificate carries that name; refused otherwise.
TEST_F(VornConnectionTest, AddressedConnectionsTrustOnlyTheCertificateNameOfTheirURI) {
    // The process number keeps test runs going on at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("vorn-kit-pki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TestPki pki(dir.string());
    ASSERT_TRUE(pki.ok());
    // Set before the connections below are created, so they start out with this root as the
    // trusted one.
    factory_->configuration.certificateAuthorityFile = pki.rootPath();
    // Both certificates come from the same test PKI, so the second differs from the first in the
    // name it carries.
    auto rightName = pki.makeLeaf("right", {"*.abc.vorn.direct"});
    auto wrongName = pki.makeLeaf("wrong", {"*.other.vorn.direct"});
    FakeMediaServer right(FakeService::Tls{rightName.certificatePath, rightName.keyPath});
    FakeMediaServer wrong(FakeService::Tls{wrongName.certificatePath, wrongName.keyPath});

    struct Case {
        const FakeService* server;
        std::optional<std::string> URIHost;
        int64_t code;
    } cases[] = {
        {&right, "127-0-0-1.abc.vorn.direct", 0},
        {&right, "x.127-0-0-1.abc.vorn.direct", platform::net::URLErrorServerCertificateUntrusted},
        {&wrong, "127-0-0-1.abc.vorn.direct", platform::net::URLErrorServerCertificateUntrusted},
        {&right, std::nullopt, platform::net::URLErrorServerCertificateUntrusted},
    };
    for (const auto& c : cases) {
        std::optional<std::string> URI;
        if (c.URIHost) URI = "https://" + *c.URIHost + ":" + std::to_string(c.server->port());
        // The address dialled is the loopback one in every case; the certificate name comes in
        // through the URI, and the host to reach does not depend on it.
        auto connection = serverConnection(vornDescriptor("127.0.0.1", c.server->port(), true, URI));
        auto outcome = runTask([&](VNKConnectionCompletion completion) { return connection->connectWithCompletionHandler(completion); });
        EXPECT_EQ(outcome.error ? outcome.error->code() : 0, c.code) << c.URIHost.value_or("no URI");
    }
    std::filesystem::remove_all(dir);
}

// A URL that leaves out its scheme's standard port names the same address as the base URL that
// writes it; the other scheme's standard port is another address.
TEST_F(VornConnectionTest, AURLWithoutItsStandardPortIsInsideTheBaseURLOnThatPort) {
    struct Case {
        bool secure;
        int64_t port;
        std::string URLString;
        bool identified;
    } cases[] = {
        {true, 443, "https://10.0.0.5/library", true},
        {false, 80, "http://10.0.0.5/library", true},
        {true, 80, "https://10.0.0.5/library", false},
        {false, 443, "http://10.0.0.5/library", false},
    };
    for (const auto& c : cases) {
        auto connection = serverConnection(vornDescriptor("10.0.0.5", c.port, c.secure));
        auto request = connection->requestWithMethod("GET", c.URLString, nullptr, nullptr);
        ASSERT_TRUE(request) << c.URLString;
        // The token's presence shows on which side of the base URL the request was placed; nothing
        // is sent.
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Vorn-Token").has_value(), c.identified) << c.URLString << " on port " << c.port;
    }
}
