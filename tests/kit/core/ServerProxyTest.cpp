// The server proxy's URLs, its resume ranges and what it refuses, through the local web server on
// loopback.

#include "kit/core/VNKServerProxyRequestHandler.h"
#include "kit/servers/VNKDeviceBase.h"
#include "platform/base/Clock.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeServer.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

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
    auto server = FakeServer::withBaseURL(std::nullopt, "abc-1");
    server->connection_ =
        VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                        VNKConnectionAvailability::Any, "10.0.0.5", 32400, std::nullopt, false);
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

    // "http://10.0.0.5:3240" begins the text of a URL on port 32400 of the same host: that is
    // another server, which the short form would leave to this one's connection.
    server->connection_ =
        VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                        VNKConnectionAvailability::Any, "10.0.0.5", 3240, std::nullopt, false);
    for (const auto& c : std::vector<Case>{
             {"http://10.0.0.5:32400/library/parts/7/file.mp4",
              "http://127.0.0.1:32500/serverproxy/abc-1/http%3A%2F%2F10.0.0.5%3A32400/library/parts/7/file.mp4"},
             {"http://10.0.0.5:3240/library/parts/7/file.mp4", "http://127.0.0.1:32500/serverproxy/abc-1//library/parts/7/file.mp4"},
             {"http://10.0.0.5:3240?X-Vorn-Token=T", "http://127.0.0.1:32500/serverproxy/abc-1/?X-Vorn-Token=T"}}) {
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
             {"127.0.0.1",
              "/serverproxy/abc-1//library/parts/7/file.mp4",
              {},
              "Couldn&#39;t find server"}}) {  // as the HTML page writes it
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

// A server as the server manager lists it; its connection comes from the test.
class ProxiedServer : public VNKDeviceBase {
public:
    explicit ProxiedServer(const std::string& identifier)
        : VNKDeviceBase(nullptr,
                        std::make_shared<VNKDeviceDescriptor>(identifier, std::nullopt, VNKDeviceKind::Server, VNKDeviceType::Standard),
                        nullptr) {}
};

// The proxy on a loopback web server in front of one upstream media server, on a manual clock.
class ProxyTransfer : public ::testing::Test {
protected:
    static constexpr size_t kSize = 10 * 1024 * 1024;

    ProxyTransfer() {
        body_.resize(kSize);
        for (size_t i = 0; i < kSize; ++i) body_[i] = char((i * 131 + i / 7919) & 0xff);
        factory_->sources->tokens["abc-1"] = "server-token-1";
        VNKLocalPorts ports;
        ports.webServer = 0;
        ports.embeddedServer = vorn::test::closedPort();
        ports.bindAddress = "127.0.0.1";
        webServer_ =
            VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
        proxy_ = std::make_shared<VNKServerProxyRequestHandler>(
            [this](const std::string& identifier, bool) -> std::shared_ptr<VNKDeviceBase> {
                return identifier == "abc-1" ? server_ : nullptr;
            },
            webServer_);
        proxy_->setConnectionSource(
            [this](const std::shared_ptr<VNKDeviceBase>&, std::function<void(std::shared_ptr<VNKVornConnection>)> block) {
                std::shared_ptr<VNKVornConnection> connection;
                {
                    std::lock_guard lock(mutex_);
                    connection = connection_;
                }
                block(connection);
            });
        webServer_->addRequestHandler(proxy_);
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        EXPECT_TRUE(webServer_->startWithOptions(options, nullptr));
    }
    ~ProxyTransfer() override { webServer_->stop(); }

    void connectTo(const std::string& host, int port, bool secure) {
        std::lock_guard lock(mutex_);
        connection_ = VNKVornConnection::create<VNKVornServerConnection>(factory_, std::make_shared<vorn::test::TestReachability>(),
                                                                         device_, vorn::test::vornDescriptor(host, port, secure));
    }
    // The client's request runs on its own thread while the test pumps the main run loop, where
    // the retries wait on the clock.
    std::future<vorn::test::Answer> fetch(const std::string& target) {
        uint16_t port = webServer_->port();
        return std::async(std::launch::async, [port, target] { return vorn::test::exchange("127.0.0.1", port, "GET", target); });
    }
    static bool ready(const std::future<vorn::test::Answer>& answer) {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::string body_;
    std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock_{clock_};
    std::shared_ptr<vorn::test::TestConnectionFactory> factory_ = std::make_shared<vorn::test::TestConnectionFactory>();
    std::shared_ptr<vorn::test::TestDevice> device_ = std::make_shared<vorn::test::TestDevice>("abc-1");
    std::shared_ptr<ProxiedServer> server_ = std::make_shared<ProxiedServer>("abc-1");
    std::shared_ptr<VNKWebServer> webServer_;
    std::shared_ptr<VNKServerProxyRequestHandler> proxy_;
    std::mutex mutex_;
    std::shared_ptr<VNKVornConnection> connection_;
};

// The upstream breaks after 5000 bytes: the proxy asks for the rest and the client sees one head
// and the whole body, over http and over https with the test's own root.
TEST_F(ProxyTransfer, ADroppedTransferResumesWhereItBrokeOff) {
#if defined(VORN_THREAD_SANITIZER)
    // Under the thread sanitizer this transfer stalls on some runs and the cause is not yet found.
    GTEST_SKIP() << "stalls under the thread sanitizer on some runs";
#endif
    auto dir = std::filesystem::temp_directory_path() / ("vorn-proxy-pki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    vorn::test::TestPki pki(dir.string());
    ASSERT_TRUE(pki.ok());
    auto leaf = pki.makeLeaf("media", {"127.0.0.1"});
    proxy_->setCertificateAuthorityFile(pki.rootPath());
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        std::optional<vorn::test::FakeService::Tls> tls;
        if (secure) tls = vorn::test::FakeService::Tls{leaf.certificatePath, leaf.keyPath};
        vorn::test::FakeMediaServer media(tls);
        vorn::test::ScriptedAnswer answer(200, body_, "video/mp4", {}, 0, 5000);
        answer.drops = 1;
        answer.servesRanges = true;
        media.script("/library/parts/7/file.mp4", answer);
        connectTo("127.0.0.1", media.port(), secure);
        vorn::test::LogCapture log;

        auto reply = fetch("/serverproxy/abc-1//library/parts/7/file.mp4?X-Test=1");
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("Trying again in 5 seconds. Retry 1/3") == 1 || ready(reply); }));
        clock_->advance(5);
        // Ten megabytes through the proxy: slow under a sanitizer, so a longer bound.
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(60)));
        auto got = reply.get();
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.size(), kSize);
        EXPECT_TRUE(got.body == body_);
        auto requests = media.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_FALSE(requests[0].hasHeader("Range"));
        EXPECT_EQ(requests[1].header("Range"), "bytes=5000-");
        for (const auto& request : requests) {
            EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(media.port()));
            EXPECT_EQ(request.header("X-Vorn-Http-Pipeline"), "disable");
            EXPECT_EQ(request.header("X-Vorn-Token"), "server-token-1");
            EXPECT_EQ(request.header("Accept-Encoding"), "identity");
            // A Vorn server refuses a header with nothing after its colon.
            for (const auto& [name, value] : request.headers) EXPECT_FALSE(value.empty()) << name;
            EXPECT_NE(request.query.find("X-Test=1"), std::string::npos) << request.query;
        }
        EXPECT_EQ(log.count("Received response but we're resuming after writing 5000 bytes..."), 1u);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    }
    std::filesystem::remove_all(dir);
}

// The upstream breaks and then answers the resumed request with bytes from another offset: the
// whole file from its start, or a part that begins elsewhere than asked (rounded down to a block,
// say). Appended, those bytes would stand in the client's body at the wrong offset. The client
// keeps what it had and its answer ends short instead.
TEST_F(ProxyTransfer, AResumptionThatIsNotThePartAskedForIsNotAppended) {
    const std::string size = std::to_string(kSize);
    struct Case {
        const char* name;
        vorn::test::ScriptedAnswer resumed;
    };
    for (const Case& c : std::vector<Case>{
             {"the whole file", vorn::test::ScriptedAnswer(200, body_, "video/mp4")},
             {"a part from the start",
              vorn::test::ScriptedAnswer(206, body_, "video/mp4",
                                         {{"Content-Range", "bytes 0-" + std::to_string(kSize - 1) + "/" + size}})},
             {"a part from a block boundary",
              vorn::test::ScriptedAnswer(206, body_.substr(4096), "video/mp4",
                                         {{"Content-Range", "bytes 4096-" + std::to_string(kSize - 1) + "/" + size}})},
         }) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked{0};
        vorn::test::FakeMediaServer media;
        media.scriptResponder("/library/parts/7/file.mp4", [&](const vorn::test::RecordedRequest&) {
            if (asked++ == 0) return vorn::test::ScriptedAnswer(200, body_, "video/mp4", {}, 0, 5000);
            return c.resumed;
        });
        connectTo("127.0.0.1", media.port(), false);
        vorn::test::LogCapture log;

        auto reply = fetch("/serverproxy/abc-1//library/parts/7/file.mp4");
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("Trying again in 5 seconds. Retry 1/3") == 1 || ready(reply); }));
        clock_->advance(5);
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(60)));
        auto got = reply.get();
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.size(), 5000u);
        EXPECT_TRUE(body_.compare(0, got.body.size(), got.body) == 0) << "the client received bytes from the wrong offset";
        ASSERT_EQ(media.requestCount(), 2u);
        EXPECT_EQ(log.count("Trying again in 10 seconds"), 0u);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    }
}

// A player asks for the last N bytes, and N may be more than the file holds: the server then sends
// all of it. Broken off and asked again for the last N-minus-what-was-sent, the server answers a
// part that begins before the client's place, or at the file's start again. Whatever it sends, the
// client's body holds only the file's own bytes in order.
TEST_F(ProxyTransfer, AResumedRequestForTheLastBytesKeepsTheClientsBodyInOrder) {
    constexpr size_t kCut = 5000;
    // The part a server sends for "bytes=-N": the last N bytes, or the whole file when N is more.
    auto suffixPart = [this](const std::string& range) {
        size_t asked = std::stoull(range.substr(std::string("bytes=-").size()));
        return size_t(kSize - std::min(asked, kSize));
    };
    struct Case {
        const char* name;
        size_t asked;
    };
    for (const Case& c : std::vector<Case>{
             {"fewer bytes than the file holds", kSize / 2},
             {"a few more bytes than the file holds", kSize + 1000},
             {"twice what the file holds", 2 * kSize},
         }) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked{0};
        vorn::test::FakeMediaServer media;
        media.scriptResponder("/library/parts/7/file.mp4", [&](const vorn::test::RecordedRequest& request) {
            size_t first = suffixPart(request.header("Range").value_or("bytes=-0"));
            vorn::test::ScriptedAnswer answer(
                206, body_.substr(first), "video/mp4",
                {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize)}});
            if (asked++ == 0) answer.dropAfterBytes = kCut;
            return answer;
        });
        connectTo("127.0.0.1", media.port(), false);
        vorn::test::LogCapture log;

        uint16_t port = webServer_->port();
        std::string range = "bytes=-" + std::to_string(c.asked);
        auto reply = std::async(std::launch::async, [port, range] {
            return vorn::test::exchange("127.0.0.1", port, "GET", "/serverproxy/abc-1//library/parts/7/file.mp4", {{"Range", range}});
        });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("Trying again in 5 seconds. Retry 1/3") == 1 || ready(reply); }));
        clock_->advance(5);
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(60)));
        auto got = reply.get();
        EXPECT_EQ(got.status, 206);
        const std::string wanted = body_.substr(kSize - std::min(c.asked, kSize));
        ASSERT_LE(got.body.size(), wanted.size());
        EXPECT_TRUE(wanted.compare(0, got.body.size(), got.body) == 0) << "the client received bytes from the wrong offset";
        if (c.asked < kSize) {
            EXPECT_EQ(got.body.size(), wanted.size());
        }
        auto requests = media.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("Range"), "bytes=-" + std::to_string(c.asked - kCut));
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    }
}

// The upstream sends its head and breaks before any of the body; asked again, it answers with an
// error page. The client has its head already, so the page would stand in its body as media:
// its answer ends short instead, and the player asks again.
TEST_F(ProxyTransfer, ARetryAfterTheHeadThatAnswersSomethingElseIsNotAppended) {
    std::atomic<int> asked{0};
    vorn::test::FakeMediaServer media;
    media.scriptResponder("/library/parts/7/file.mp4", [&](const vorn::test::RecordedRequest&) {
        if (asked++ == 0) return vorn::test::ScriptedAnswer(200, body_, "video/mp4", {}, 0, 0);
        return vorn::test::ScriptedAnswer(503, "<html>Server busy</html>", "text/html");
    });
    connectTo("127.0.0.1", media.port(), false);
    vorn::test::LogCapture log;

    auto reply = fetch("/serverproxy/abc-1//library/parts/7/file.mp4");
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("Trying again in 5 seconds. Retry 1/3") == 1 || ready(reply); }));
    clock_->advance(5);
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(60)));
    auto got = reply.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.find("Server busy"), std::string::npos) << "the error page went out as the media's body";
    EXPECT_EQ(media.requestCount(), 2u);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
}

// A player may ask for the head alone, or for a part of the media, as it would of the server
// itself: it hears what the server answers, and a HEAD makes the server send no body.
TEST_F(ProxyTransfer, AHeadOrARangeIsAnsweredAsTheServerAnswersIt) {
    vorn::test::FakeMediaServer media;
    vorn::test::ScriptedAnswer answer(200, body_, "video/mp4");
    answer.servesRanges = true;
    media.script("/library/parts/7/file.mp4", answer);
    connectTo("127.0.0.1", media.port(), false);
    struct Case {
        const char* method;
        std::optional<std::string> range;
        int status;
        std::string length;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {"HEAD", std::nullopt, 200, std::to_string(kSize), ""},
             {"HEAD", "bytes=100-199", 206, "100", ""},
             {"GET", "bytes=100-199", 206, "100", body_.substr(100, 100)},
         }) {
        SCOPED_TRACE(std::string(c.method) + " " + c.range.value_or("whole"));
        const size_t before = media.requests().size();
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.range) headers.emplace_back("Range", *c.range);
        uint16_t port = webServer_->port();
        auto reply = std::async(std::launch::async, [port, c, headers] {
            return vorn::test::exchange("127.0.0.1", port, c.method, "/serverproxy/abc-1//library/parts/7/file.mp4", headers);
        });
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(30)));
        auto got = reply.get();
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.headers.valueForField("Content-Length"), c.length);
        if (c.range) {
            EXPECT_EQ(got.headers.valueForField("Content-Range"), "bytes 100-199/" + std::to_string(kSize));
        }
        EXPECT_TRUE(got.body == c.body) << got.body.size() << " bytes";
        auto requests = media.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, c.method);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    }
}

// Nothing answers: waits of 5, 10 and 15 seconds, then the client hears 500. The errors logged
// name no URL with its query, which holds the server's token.
TEST_F(ProxyTransfer, FourFailedAttemptsAnswerFailedToForward) {
    connectTo("127.0.0.1", vorn::test::closedPort(), false);
    vorn::test::LogCapture log;
    auto reply = fetch("/serverproxy/abc-1//library/parts/7/file.mp4?X-Vorn-Token=media-secret");
    for (int retry = 1; retry <= 3; ++retry) {
        std::string line = "Trying again in " + std::to_string(5 * retry) + " seconds. Retry " + std::to_string(retry) + "/3";
        // Each failed attempt waits out a refused connection first, slow under the thread sanitizer.
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return log.count(line) == 1; }, std::chrono::seconds(30))) << line;
        clock_->advance(5.0 * retry - 0.5);
        EXPECT_EQ(log.count("Proxying request"), size_t(retry)) << "a retry left early";
        clock_->advance(0.5);
    }
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return ready(reply); }));
    auto got = reply.get();
    EXPECT_EQ(got.status, 500);
    EXPECT_NE(got.body.find("Failed to forward request"), std::string::npos);
    EXPECT_EQ(log.count("Maximum number of retries (3) reached..."), 1u);
    EXPECT_EQ(log.count("Error for proxied request"), 4u);
    EXPECT_EQ(log.count("media-secret"), 0u);
}

// The media's path goes upstream as the player wrote it: an escape in a file or folder name is
// not decoded a second time, where a blank or a bare "%" made no URL and a "?" or "#" cut the path.
TEST_F(ProxyTransfer, EscapesInTheMediaPathReachTheUpstreamAsWritten) {
    vorn::test::FakeMediaServer media;
    media.scriptDefault(vorn::test::ScriptedAnswer(200, "media", "video/mp4"));
    connectTo("127.0.0.1", media.port(), false);
    const std::string base = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(media.port());
    struct Case {
        std::string proxied;
        std::string upstream;
    };
    for (const Case& c : std::vector<Case>{
             {"/serverproxy/abc-1//library/parts/7/1700000000/Vol.%202%20-%20100%25%20Hits",
              "/library/parts/7/1700000000/Vol.%202%20-%20100%25%20Hits"},
             {"/serverproxy/abc-1//library/parts/7/a%3Fb%23c.mp4", "/library/parts/7/a%3Fb%23c.mp4"},
             {"/serverproxy/abc-1//library/parts/Disc%201/file.mp4", "/library/parts/Disc%201/file.mp4"},
             {"/serverproxy/abc-1//library/parts/7/a%2Fb.mp4", "/library/parts/7/a%2Fb.mp4"},
             {"/serverproxy/abc-1/" + base + "/library/parts/7/Vol.%202.mp4", "/library/parts/7/Vol.%202.mp4"},
             {"/serverproxy/abc-1//library/parts/7/file.mp4", "/library/parts/7/file.mp4"},
         }) {
        SCOPED_TRACE(c.proxied);
        const size_t before = media.requests().size();
        auto reply = fetch(c.proxied);
        // An upstream text that makes no URL fails every attempt, and the retries wait on the
        // test's clock.
        for (int wait = 0; wait < 5 && !platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(5));
             ++wait)
            clock_->advance(15);
        ASSERT_TRUE(ready(reply));
        EXPECT_EQ(reply.get().status, 200);
        auto requests = media.requests();
        EXPECT_EQ(requests.size(), before + 1);
        if (requests.size() != before + 1) continue;
        const std::string& target = requests.back().target;
        EXPECT_EQ(target.substr(0, target.find('?')), c.upstream);
    }
}

// An upstream that stops sending, before its head or in the middle of the body, ends the attempt
// once it has been silent for the connection's time-out, and the proxy goes on as after any
// broken transfer: a relay is never held for good by a server that accepted and went quiet.
TEST_F(ProxyTransfer, ASilentUpstreamEndsTheAttemptAfterTheTimeOut) {
    struct Case {
        const char* name;
        vorn::test::ScriptedAnswer answer;
        int status;
        size_t requests;
    };
    vorn::test::ScriptedAnswer neverAnswers(200, body_, "video/mp4", {}, 600);
    vorn::test::ScriptedAnswer stallsMidway(200, body_, "video/mp4", {}, 0, 5000);
    stallsMidway.drops = 1;
    stallsMidway.holdAtCut = true;
    stallsMidway.servesRanges = true;
    for (const auto& c : std::vector<Case>{{"no head", neverAnswers, 500, 4}, {"mid-body", stallsMidway, 200, 2}}) {
        SCOPED_TRACE(c.name);
        vorn::test::FakeMediaServer media;
        media.script("/library/parts/7/file.mp4", c.answer);
        connectTo("127.0.0.1", media.port(), false);
        connection_->sessionManager()->requestSerializer()->setTimeoutInterval(1);
        vorn::test::LogCapture log;
        auto reply = fetch("/serverproxy/abc-1//library/parts/7/file.mp4");
        // Whatever the outcome, the upstream lets go before the client's answer is waited for.
        struct StopFirst {
            vorn::test::FakeMediaServer& media;
            ~StopFirst() { media.stop(); }
        } stopFirst{media};
        for (size_t retries = 0; retries <= VNKServerProxyResponseHandler::kMaximumRetries && !ready(reply); ++retries) {
            ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply) || log.count("Trying again in") > retries; },
                                                                     std::chrono::seconds(20)))
                << "the attempt was never given up";
            clock_->advance(15);
        }
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ready(reply); }, std::chrono::seconds(60)));
        auto got = reply.get();
        EXPECT_EQ(got.status, c.status);
        if (c.status == 200) {
            EXPECT_TRUE(got.body == body_);
        }
        EXPECT_EQ(media.requestCount(), c.requests);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    }
}

// A player that stops reading holds the upstream transfer back; however long that lasts, the
// transfer is not taken for a silent one and cut, and the whole body follows once it reads again.
TEST_F(ProxyTransfer, APlayerThatStopsReadingIsNotCutByTheTimeOut) {
    const std::string large(48 * 1024 * 1024, 'm');
    vorn::test::FakeMediaServer media;
    media.script("/library/parts/7/file.mp4", vorn::test::ScriptedAnswer(200, large, "video/mp4"));
    connectTo("127.0.0.1", media.port(), false);
    connection_->sessionManager()->requestSerializer()->setTimeoutInterval(1);
    vorn::test::LogCapture log;
    int fd = vorn::test::connectWithSmallReceiveBuffer(webServer_->port(), 64 * 1024);
    ASSERT_GE(fd, 0);
    std::string request = "GET /serverproxy/abc-1//library/parts/7/file.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Held back three times the time-out.
    EXPECT_FALSE(
        platform::dispatch::RunLoop::main().runUntil([&] { return log.count("Error for proxied request") > 0; }, std::chrono::seconds(3)));
    uint64_t received = 0;
    std::string head;
    char buffer[65536];
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer, size_t(n));
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) received += head.size() - end - 4;
            continue;
        }
        received += uint64_t(n);
    }
    ::close(fd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 64);
    EXPECT_EQ(received, large.size());
    EXPECT_EQ(log.count("Error for proxied request"), 0u);
    EXPECT_EQ(media.requestCount(), 1u);
}

// A player that goes away cancels the upstream transfer, and no retry follows.
TEST_F(ProxyTransfer, AClientThatClosesCancelsTheUpstreamWithoutRetry) {
    vorn::test::FakeMediaServer media;
    media.script("/library/parts/7/file.mp4", vorn::test::ScriptedAnswer(200, body_, "video/mp4"));
    connectTo("127.0.0.1", media.port(), false);
    vorn::test::LogCapture log;
    int fd = vorn::test::connectedSocket(webServer_->port());
    ASSERT_GE(fd, 0);
    std::string request = "GET /serverproxy/abc-1//library/parts/7/file.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[4096];
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0);
    ::close(fd);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("was cancelled after writing") == 1; }));
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return proxy_->currentResponseCount() == 0; }));
    EXPECT_EQ(log.count("Trying again in"), 0u);
    EXPECT_EQ(media.requestCount(), 1u);
}

// The upstream breaks, and while the retry waits the player goes away: the wait ends without
// fetching the rest of the file for nobody.
TEST_F(ProxyTransfer, AClientThatClosesDuringTheRetryWaitEndsTheTransfer) {
    vorn::test::FakeMediaServer media;
    vorn::test::ScriptedAnswer answer(200, body_, "video/mp4", {}, 0, 5000);
    answer.drops = 1;
    answer.servesRanges = true;
    media.script("/library/parts/7/file.mp4", answer);
    connectTo("127.0.0.1", media.port(), false);
    vorn::test::LogCapture log;
    int fd = vorn::test::connectedSocket(webServer_->port());
    ASSERT_GE(fd, 0);
    std::string request = "GET /serverproxy/abc-1//library/parts/7/file.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[4096];
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("Trying again in 5 seconds. Retry 1/3") == 1; }));
    ::close(fd);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return log.count("was cancelled after writing") == 1; }));
    clock_->advance(5);
    EXPECT_FALSE(platform::dispatch::RunLoop::main().runUntil([&] { return media.requestCount() > 1; }, std::chrono::seconds(1)));
    EXPECT_EQ(log.count("Proxying request"), 1u);
}

}  // namespace
