// The server proxy's URLs, its resume ranges and what it refuses, through the local web server on
// loopback.

#include "kit/core/VNKServerProxyRequestHandler.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

using platform::net::WebServerByteRange;

namespace {

TEST(ServerProxy, NextByteRangeAsksForWhatTheClientHasNotYetReceived) {
    auto range = [](std::optional<uint64_t> first, std::optional<uint64_t> last, std::optional<uint64_t> suffix) {
        return std::optional<WebServerByteRange>(WebServerByteRange{first, last, suffix});
    };
    struct Case {
        std::optional<WebServerByteRange> range;
        uint64_t written;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{{range(500, 999, {}), 100, "bytes=600-999"},
                                           {range({}, {}, 500), 100, "bytes=-400"},
                                           {std::nullopt, 2048, "bytes=2048-"},
                                           {range(0, {}, {}), 1000, "bytes=1000-"},
                                           {range(0, {}, {}), 5000, "bytes=5000-"},
                                           {std::nullopt, 0, std::nullopt},
                                           {range(0, {}, {}), 0, std::nullopt},
                                           {range(500, 999, {}), 0, "bytes=500-999"},
                                           {range({}, {}, 500), 600, "bytes=-0"},
                                           {range(500, 999, {}), 500, "bytes=1000-1000"}}) {
        EXPECT_EQ(VNKServerProxyResponseHandler::nextByteRange(c.range, c.written), c.expected) << c.written;
    }
}

TEST(ServerProxy, ProxiedURLsKeepTheServersPathsShortAndOtherHostsEncoded) {
    auto server = FakeServer::withBaseURL("http://10.0.0.5:32400", "abc-1");
    VNKServerProxyRequestHandler handler(nullptr, {});
    struct Case {
        std::string url;
        std::string expected;
    };
    for (const auto& c :
         std::vector<Case>{{"http://10.0.0.5:32400/library/parts/7/file.mp4?X-Vorn-Token=T",
                            "http://127.0.0.1:32500/serverproxy/abc-1//library/parts/7/file.mp4?X-Vorn-Token=T"},
                           {"http://10.0.0.9:32400/library/parts/7/file.mp4",
                            "http://127.0.0.1:32500/serverproxy/abc-1/http%3A%2F%2F10.0.0.9%3A32400/library/parts/7/file.mp4"},
                           {"/library/parts/7/file.mp4", "http://127.0.0.1:32500/serverproxy/abc-1//library/parts/7/file.mp4"}}) {
        auto url = platform::foundation::URL::URLWithString(c.url);
        ASSERT_TRUE(url) << c.url;
        auto proxied = handler.proxiedURLWithURLServer(*url, *server);
        ASSERT_TRUE(proxied) << c.url;
        EXPECT_EQ(proxied->absoluteString(), c.expected);
    }
}

// Only this device is served, only servers the manager knows, only http and https upstream.
TEST(ServerProxy, RequestsItCannotServeAreRefusedBeforeAnyUpstream) {
    VNKLocalPorts ports;
    ports.webServer = 0;
    ports.embeddedServer = vorn::test::closedPort();
    ports.bindAddress = "127.0.0.1";
    auto server =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
    std::atomic<int> lookups{0};
    auto proxy = std::make_shared<VNKServerProxyRequestHandler>(
        [&](const std::string&, bool) -> std::shared_ptr<VNKDeviceBase> {
            ++lookups;
            return nullptr;
        },
        server);
    server->addRequestHandler(proxy);
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(server->startWithOptions(options, nullptr));

    struct Case {
        std::string from;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"127.0.0.2", "/serverproxy/abc-1//library/parts/7/file.mp4", {}, "Invalid request"},
             {"127.0.0.1", "/serverproxy/abc-1//library/parts/7/file.mp4", {{"Origin", "http://example.test"}}, "Invalid request"},
             {"127.0.0.1", "/serverproxy/abc-1//library/parts/7/file.mp4", {{"Host", "example.test"}}, "Invalid request"},
             {"127.0.0.1", "/serverproxy/abc-1//library/parts/7/file.mp4", {}, "Couldn't find server"}}) {
        SCOPED_TRACE(c.from + " " + c.target);
        auto answer = vorn::test::exchange(c.from, server->port(), "GET", c.target, c.headers);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
    }
    EXPECT_EQ(lookups.load(), 2);  // the known and the transient server, once
    // No slash after the segment that follows the identifier: another route's business.
    EXPECT_NE(vorn::test::exchange("127.0.0.1", server->port(), "GET", "/serverproxy/abc-1/file.mp4").status, 400);
    server->stop();
}

}  // namespace
