// The local web server on 127.0.0.1:<free port> in front of the real embedded server running in
// this process. "Another device" is a client socket bound to 127.0.0.2, the player this device
// controls is 127.0.0.3.
#include "kit/core/VNKNanoServerRequestHandler.h"
#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/core/VNSManager.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/support/EmbeddedServerSupport.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PhotoTestImages.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ServerTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using platform::net::HTTPHeaderFields;
using platform::net::WebServerCompletion;
using platform::net::WebServerQuery;
using platform::net::WebServerRequestPtr;
using vorn::test::Answer;
using vorn::test::closedPort;
using vorn::test::exchange;

namespace {

// Set at load, before any thread: the embedded server writes below a private root.
vorn::test::ProgramDataRoot gDataRoot("vorn-webserver");

class SignedInAccounts : public VNKAccountManager {
public:
    SignedInAccounts() {
        account_ = std::make_shared<VNKAccount>();
        account_->iden = 1;
    }
    std::shared_ptr<VNKAccount> account() const override { return account_; }
    int64_t primaryUserID() const override { return 1; }
    void setAccount(std::shared_ptr<VNKAccount> account) override { account_ = std::move(account); }

private:
    std::shared_ptr<VNKAccount> account_;
};

class ActivePlayerManager : public VNKAppPlayerManager {
public:
    std::shared_ptr<platform::runtime::Object> localPlayer() override { return nullptr; }
    void refresh() override {}
    std::optional<std::string> activePlayerHost() const override { return std::string("127.0.0.3"); }
};

std::shared_ptr<VNKWebServer> startedWebServer(uint16_t embeddedPort) {
    VNKLocalPorts ports;
    ports.embeddedServer = embeddedPort;
    ports.webServer = 0;
    ports.bindAddress = "127.0.0.1";
    auto server = VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"),
                                       std::make_shared<SignedInAccounts>(), ports);
    return server;
}

// Every request the local web server gets goes on to the embedded server, as the request handler
// sends those it has no route of its own for.
void relayEverything(const std::shared_ptr<VNKWebServer>& server) {
    server->addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) { return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query); },
        [weak = std::weak_ptr<VNKWebServer>(server)](const WebServerRequestPtr& request, WebServerCompletion completion) {
            weak.lock()->forwardRequestToEmbeddedServer(request, std::move(completion));
        });
}

void start(const std::shared_ptr<VNKWebServer>& server) {
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server->startWithOptions(options, &error)) << (error ? error->localizedDescription() : "");
    ASSERT_GT(server->port(), 0);
}

std::atomic<bool> gSharing{false};

std::shared_ptr<VNKNanoServerRequestHandler> nanoHandler() {
    return std::make_shared<VNKNanoServerRequestHandler>(
        VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), std::make_shared<ActivePlayerManager>(),
        [](const std::string& keyPath) {
            return platform::foundation::Value(keyPath == "localServer.shareSyncedContent" && gSharing.load());
        });
}

}  // namespace

class EmbeddedServerRelay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::foundation::SandboxPaths::setRoot(gDataRoot.root.path + "/sandbox");
        vorn::test::prepareEmbeddedServer(VORN_SERVER_RESOURCES_DIR);
        VNSManager::setServerEntryPoints({[] { return vorn::test::runEmbeddedServer(); }, [] { vorn::test::restartEmbeddedServer(); },
                                          [] { return vorn::test::embeddedServerIsRunning(); }});
        vorn::test::EmbeddedServerStartup startup;
        starter = std::make_shared<VNSManager>();
        ASSERT_TRUE(starter->runWithError(nullptr));
        embeddedPort = startup.waitForPort(std::chrono::seconds(60));
        ASSERT_GT(embeddedPort, 0);
        relay = startedWebServer(embeddedPort);
        relay->addRequestHandler(nanoHandler());
        start(relay);
    }
    static void TearDownTestSuite() {
        if (relay) relay->stop();
        vorn::test::stopEmbeddedServer();
    }

    static inline std::shared_ptr<VNSManager> starter;
    static inline uint16_t embeddedPort = 0;
    static inline std::shared_ptr<VNKWebServer> relay;
};

TEST_F(EmbeddedServerRelay, StreamsTheEmbeddedServersAnswerWithTheDefaultHeaders) {
    ASSERT_NE(starter->serverQueue(), nullptr);
    auto answer = exchange("127.0.0.1", relay->port(), "GET", "/library/sections");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("<MediaContainer"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.headers.valueForField("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.headers.valueForField("Access-Control-Allow-Methods"), "OPTIONS,HEAD,GET,POST,DELETE,PUT");
    EXPECT_EQ(answer.headers.valueForField("Access-Control-Max-Age"), "1209600");
    EXPECT_EQ(answer.headers.valueForField("Access-Control-Expose-Headers"), "X-Vorn-Client-Identifier");
    EXPECT_EQ(answer.headers.valueForField("X-Vorn-Client-Identifier"), "client-id");

    auto preflight =
        exchange("127.0.0.1", relay->port(), "OPTIONS", "/library/sections", {{"Access-Control-Request-Headers", "X-Vorn-Token"}});
    EXPECT_EQ(preflight.headers.valueForField("Access-Control-Allow-Headers"), "X-Vorn-Token");

    auto head = exchange("127.0.0.1", relay->port(), "HEAD", "/library/sections");
    EXPECT_NE(head.status, 0);
    EXPECT_TRUE(head.body.empty());
}

// Sharing off: another device that is not the controlled player is refused on every route of the
// bridge, this device and the controlled player are served; sharing on lets the network in.
TEST_F(EmbeddedServerRelay, TheSharingRuleGuardsEveryRoute) {
    struct Case {
        std::string source;
        bool sharing;
        bool served;
    };
    for (const Case& c :
         {Case{"127.0.0.2", false, false}, Case{"127.0.0.1", false, true}, Case{"127.0.0.3", false, true}, Case{"127.0.0.2", true, true}}) {
        gSharing = c.sharing;
        for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/library/sections"}, {"GET", "/"}, {"GET", "/library/parts/12/file.mp4"}, {"POST", "/playQueues"}}) {
            auto answer = exchange(c.source, relay->port(), method, target);
            if (c.served) {
                EXPECT_NE(answer.status, 403) << c.source << " " << method << " " << target;
            } else {
                EXPECT_EQ(answer.status, 403) << c.source << " " << method << " " << target;
            }
        }
    }
    gSharing = false;
}

// The play events the embedded server hears are replayed to the item's own server under this
// device's account: with sharing off, a peer that is not the controlled player reports none.
TEST_F(EmbeddedServerRelay, PlayEventsComeOnlyFromWhomTheBridgeAdmits) {
    auto server = startedWebServer(embeddedPort);
    server->addRequestHandler(nanoHandler());
    std::atomic<int> refusedPeerReports{0};
    for (const char* pattern : {"^/:/timeline/?$", "^/:/scrobble/?$"}) {
        VNKSyncComponentAssembly::syncEventRouteRegistrar()(server, "GET", pattern, [&](const WebServerRequestPtr& request) {
            if (!gSharing && VNKWebServer::remoteHost(*request) == "127.0.0.2") ++refusedPeerReports;
        });
    }
    start(server);
    for (bool sharing : {false, true}) {
        gSharing = sharing;
        for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            for (const char* target :
                 {"/:/timeline?ratingKey=1&key=%2Flibrary%2Fmetadata%2F1&state=stopped&time=1000", "/:/scrobble?key=1"}) {
                bool admitted = sharing || std::string(source) != "127.0.0.2";
                EXPECT_EQ(exchange(source, server->port(), "GET", target).status == 403, !admitted)
                    << source << " " << target << " sharing " << sharing;
            }
        }
    }
    gSharing = false;
    server->stop();
    EXPECT_EQ(refusedPeerReports.load(), 0);
}

// The root answer is this device's, with none of the embedded server's other attributes.
static void expectThisDevicesRoot(const Answer& answer) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto document = platform::foundation::XMLDocument::documentWithXMLString(answer.body);
    ASSERT_TRUE(document);
    auto root = document.rootElement();
    EXPECT_EQ(root.attributeForName("machineIdentifier"), "client-id");
    EXPECT_EQ(root.attributeForName("allowChannelAccess"), "1");
    EXPECT_EQ(root.attributeForName("transcoderPhoto"), "1");
    EXPECT_TRUE(root.attributeForName("version").has_value());
    for (const auto& [name, value] : root.attributes()) {
        static const std::set<std::string> kept{
            "size",     "allowChannelAccess", "friendlyName",      "machineIdentifier", "myVornUsername",
            "platform", "platformVersion",    "readOnlyPlaylists", "transcoderPhoto",   "version"};
        EXPECT_TRUE(kept.count(name)) << name;
    }
}

// A sloppy base URL ("//") names the same root, and the embedded server is sent "/" for it.
TEST_F(EmbeddedServerRelay, TheRootAnswerPresentsThisDevice) {
    for (const char* target : {"/", "//"}) {
        SCOPED_TRACE(target);
        expectThisDevicesRoot(exchange("127.0.0.1", relay->port(), "GET", target));
    }
}

// Synced parts come from Application Support; only plain ids and extensions name a file.
TEST_F(EmbeddedServerRelay, SyncedPartsAreServedFromTheSyncStorage) {
    std::string support = platform::foundation::SandboxPaths::applicationSupportDirectory();
    std::filesystem::create_directories(support + "/_Global/Sync/media_parts/123");
    {
        std::ofstream out(support + "/_Global/Sync/media_parts/123/key.mkv", std::ios::binary);
        out << std::string(1000, 'v');
    }
    auto whole = exchange("127.0.0.1", relay->port(), "GET", "/library/parts/123/file.mkv");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1000u);
    auto range = exchange("127.0.0.1", relay->port(), "GET", "/library/parts/123/file.mkv", {{"Range", "bytes=0-99"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body.size(), 100u);
    EXPECT_EQ(range.headers.valueForField("Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(exchange("127.0.0.1", relay->port(), "GET", "/library/parts/124/file.mkv").status, 404);

    EXPECT_EQ(VNKNanoServerRequestHandler::syncedPartPath(support, "", "mkv"), std::nullopt);
    EXPECT_EQ(VNKNanoServerRequestHandler::syncedPartPath(support, "12", "mkv/../../x"), std::nullopt);
    EXPECT_EQ(VNKNanoServerRequestHandler::syncedPartPath(support, "12", "averyverylongext"), std::nullopt);
    EXPECT_NE(VNKNanoServerRequestHandler::syncedPartPath(support, "12", "mp4"), std::nullopt);
}

TEST_F(EmbeddedServerRelay, OverridesAndUnmatchedRequests) {
    auto server = startedWebServer(embeddedPort);
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/identity$",
        [](const WebServerRequestPtr&, const VNKResponseObject&, const std::string&, VNKWebServerOverrideCompletion completion) {
            completion(std::monostate{});
        });
    start(server);
    auto empty = exchange("127.0.0.1", server->port(), "GET", "/identity");
    EXPECT_EQ(empty.status, 404);
    EXPECT_NE(empty.body.find("Not found"), std::string::npos);
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", "/elsewhere").status, 405);
    server->stop();
    EXPECT_EQ(server->port(), 0);
}

// The embedded server lists no channels (404): an override that may stand without its answer
// still answers, one that needs it fails.
TEST_F(EmbeddedServerRelay, AnOverrideWhoseEmbeddedAnswerIsOptionalAnswersWithoutOne) {
    auto server = startedWebServer(embeddedPort);
    for (bool optional : {false, true}) {
        server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
            "GET", optional ? "^/channels/all$" : "^/channels/other$",
            [](const WebServerRequestPtr&, const VNKResponseObject& object, const std::string&, VNKWebServerOverrideCompletion completion) {
                completion(std::make_shared<platform::net::WebServerDataResponse>(object ? "parsed" : "none", "text/plain"));
            },
            nullptr, optional);
    }
    start(server);
    auto listed = exchange("127.0.0.1", server->port(), "GET", "/channels/all");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "none");
    auto needed = exchange("127.0.0.1", server->port(), "GET", "/channels/other");
    EXPECT_EQ(needed.status, 500);
    EXPECT_NE(needed.body.find("Error when handling response from Vorn Media Server"), std::string::npos) << needed.body;
    server->stop();
}

TEST_F(EmbeddedServerRelay, AnEmbeddedServerThatIsDownGivesOneServerError) {
    auto server = startedWebServer(closedPort());
    server->addRequestHandler(nanoHandler());
    start(server);
    auto answer = exchange("127.0.0.1", server->port(), "GET", "/library/sections");
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("Failed to forward request"), std::string::npos) << answer.body;
    auto root = exchange("127.0.0.1", server->port(), "GET", "/");
    EXPECT_EQ(root.status, 500);
    EXPECT_NE(root.body.find("Error accessing Vorn Media Server"), std::string::npos) << root.body;
    server->stop();
}

// What the relay sends on, for the callers of the account header's table. The forwarded request
// is echoed by a route in place of the embedded server, so the connection facts are real.
TEST(LocalWebServerRelay, TheAccountHeaderOnlyForThisDevice) {
    auto server = startedWebServer(32400);
    std::weak_ptr<VNKWebServer> weak = server;
    server->addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) { return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query); },
        [weak](const WebServerRequestPtr& request, WebServerCompletion completion) {
            auto local = weak.lock()->localRequestForWebServerRequest(*request);
            std::string text = local.URL + "\n";
            for (const auto& [name, value] : local.allHTTPHeaderFields.fields()) text += name + ": " + value + "\n";
            completion(std::make_shared<platform::net::WebServerDataResponse>(text, "text/plain"));
        });
    start(server);

    struct Case {
        const char* caller;
        std::string source;
        std::vector<std::pair<std::string, std::string>> headers;
        bool accountHeader;
    };
    const std::vector<Case> cases = {
        {"relay from this device", "127.0.0.1", {}, true},
        {"a peer", "127.0.0.2", {}, false},
        {"a browser page", "127.0.0.1", {{"Origin", "http://pages.example"}}, false},
        {"a cross-site fetch", "127.0.0.1", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"a same-origin fetch", "127.0.0.1", {{"Sec-Fetch-Site", "same-origin"}}, true},
        {"a rebound host name", "127.0.0.1", {{"Host", "pages.example:32500"}}, false},
        {"localhost", "127.0.0.1", {{"Host", "localhost:32500"}}, true},
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        headers.emplace_back("X-Vorn-Account-ID", "7");
        headers.emplace_back("Accept-Encoding", "gzip");
        headers.emplace_back("Cookie", "a=1; vornRequestParameters=b%3D2");
        auto answer = exchange(c.source, server->port(), "GET", "/library/sections?x-vorn-account-id=8&a=1", headers);
        ASSERT_EQ(answer.status, 200) << c.caller;
        const std::string& echo = answer.body;
        EXPECT_EQ(echo.find("http://127.0.0.1:32400/library/sections?a=1\n"), 0u) << c.caller << ": " << echo;
        EXPECT_EQ(echo.find(": 7\n"), std::string::npos) << c.caller;
        EXPECT_EQ(echo.find("Accept-Encoding"), std::string::npos) << c.caller;
        EXPECT_NE(echo.find("X-Vorn-Http-Pipeline: disable\n"), std::string::npos) << c.caller;
        EXPECT_NE(echo.find("X-Forwarded-For: " + c.source + "\n"), std::string::npos) << c.caller;
        EXPECT_EQ(echo.find("X-Vorn-Account-ID: 1\n") != std::string::npos, c.accountHeader) << c.caller << ": " << echo;
        // Parameters in a cookie pass only from this device, like the account header.
        EXPECT_NE(echo.find(c.accountHeader ? "Cookie: a=1; vornRequestParameters=b%3D2\n" : "Cookie: a=1\n"), std::string::npos)
            << c.caller << ": " << echo;
    }

    // A repeated name goes on once, with the value this server read.
    auto repeated = exchange("127.0.0.1", server->port(), "GET", "/library/sections?a=1&b=%2B&a=3&A=4");
    EXPECT_EQ(repeated.body.find("http://127.0.0.1:32400/library/sections?a=1&b=%2B&A=4\n"), 0u) << repeated.body;

    // The target stays a path on the embedded server, still encoded.
    auto smuggled = exchange("127.0.0.1", server->port(), "GET", "//pages.example/x%3Fy?a=%26b");
    EXPECT_EQ(smuggled.body.find("http://127.0.0.1:32400/pages.example/x%3Fy?a=%26b\n"), 0u) << smuggled.body;
    server->stop();
}

// This device may reach the server over its own network address as well as over loopback; a
// neighbour on the same network is another device.
TEST(LocalWebServerRelay, ThisDeviceOverItsOwnAddressIsLocal) {
    const struct {
        const char* local;
        const char* remote;
        bool isLocal;
    } cases[] = {
        {"192.168.1.5:32500", "192.168.1.5:40000", true},
        {"192.168.1.5:32500", "192.168.1.6:40000", false},
        {"127.0.0.1:32500", "127.0.0.1:40000", true},
    };
    for (const auto& c : cases) {
        platform::net::WebServerRequest request("GET", "/library", HTTPHeaderFields(), "/library", WebServerQuery());
        request.setConnectionFacts("/library", c.local, c.remote);
        EXPECT_EQ(VNKWebServer::isLocal(request), c.isLocal) << c.remote << " to " << c.local;
    }
}

// A query a route rewrote is encoded again, and an account named in it stays behind too.
TEST(LocalWebServerRelay, ARewrittenQueryNamesNoAccount) {
    auto server = startedWebServer(32400);
    platform::net::WebServerRequest request("GET", "/library", HTTPHeaderFields(), "/library", {{"x-vorn-account-id", "8"}, {"a", "1"}});
    EXPECT_EQ(server->localRequestForWebServerRequest(request).URL, "http://127.0.0.1:32400/library?a=1");
}

// Paths are the network's to choose, up to the header limit: a long one is matched like any
// other (it used to overflow a connection thread's stack and take the app down), and "^", "$" and
// "." keep their meaning around a decoded line break.
TEST(LocalWebServerRelay, RoutePatternsMatchLongPathsWhole) {
    auto server = startedWebServer(closedPort());
    server->addHandlerForMethodPathRegex(
        "GET", "^/serverproxy/([0-9a-fA-F-]*)/(.*)(/.*)$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerProcessBlock([](const WebServerRequestPtr& request) -> platform::net::WebServerResponsePtr {
            auto captures = request->attributeForKey(platform::net::WebServerRequestAttributeRegexCaptures);
            std::string text;
            for (const auto& capture : captures) text += std::to_string(capture.size()) + ":" + capture.substr(0, 4) + "\n";
            return std::make_shared<platform::net::WebServerDataResponse>(text, "text/plain");
        }));
    start(server);

    std::string middle(60000, 'a');
    auto answer = exchange("127.0.0.1", server->port(), "GET", "/serverproxy/ab-12/" + middle + "/file.mp4");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "5:ab-1\n60000:aaaa\n9:/fil\n");
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", "/SERVERPROXY/ab/library/file.mp4").status, 200);
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", "/x%0A/serverproxy/ab/library/file.mp4").status, 405);
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", "/serverproxy/ab/li%0Abrary/file.mp4").status, 405);
    server->stop();
}

// A route may still hold a connection's answer when its server has gone (a camera-roll listing
// waits on its own queue): answering then, and letting the answer go, on another thread breaks
// nothing, and the client's connection has ended without an answer.
TEST(LocalWebServerRelay, AnAnswerHeldPastItsServersEndIsDropped) {
    std::mutex mutex;
    std::condition_variable arrived;
    WebServerCompletion kept;
    auto server = std::make_unique<platform::net::WebServer>();
    server->addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) { return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query); },
        [&](const WebServerRequestPtr&, WebServerCompletion completion) {
            std::lock_guard lock(mutex);
            kept = std::move(completion);
            arrived.notify_all();
        });
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(server->startWithOptions(options, nullptr));

    int fd = vorn::test::connectedSocket(server->port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return bool(kept); }));
    }
    server.reset();
    std::thread([&] {
        kept(std::make_shared<platform::net::WebServerErrorResponse>(200, "late"));
        kept = nullptr;
    }).join();
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection ends without an answer";
    ::close(fd);
}

// The last owner lets the local web server go while its routes still have requests in hand: an
// override still judging one, and a route that answers after the server has gone. Neither reaches
// into the server that is no more, and both connections end without an answer.
TEST(LocalWebServerRelay, RequestsInHandWhenTheServerGoesEndWithoutAnswers) {
    auto server = startedWebServer(closedPort());
    std::weak_ptr<VNKWebServer> weak = server;
    std::atomic<bool> judging{false};
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/judged$",
        [](const WebServerRequestPtr&, const VNKResponseObject&, const std::string&, VNKWebServerOverrideCompletion completion) {
            completion(std::monostate{});
        },
        [&judging, weak](const platform::net::WebServerRequest&) -> platform::net::WebServerResponsePtr {
            judging = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!weak.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            return nullptr;
        });
    std::mutex mutex;
    std::condition_variable arrived;
    WebServerCompletion kept;
    server->addHandlerForMethodPath("GET", "/held", platform::net::WebServerRequestKind::Plain,
                                    [&](const WebServerRequestPtr&, WebServerCompletion completion) {
                                        std::lock_guard lock(mutex);
                                        kept = std::move(completion);
                                        arrived.notify_all();
                                    });
    start(server);

    auto ask = [&](const std::string& path) {
        int fd = vorn::test::connectedSocket(server->port());
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd >= 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    };
    int held = ask("/held");
    ASSERT_GE(held, 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return bool(kept); }));
    }
    int judged = ask("/judged");
    ASSERT_GE(judged, 0);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return judging.load(); }));

    server.reset();
    std::thread([&] {
        kept(std::make_shared<platform::net::WebServerDataResponse>("late", "text/plain"));
        kept = nullptr;
    }).join();
    for (int fd : {held, judged}) {
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection ends without an answer";
        ::close(fd);
    }
}

// A slow reader of a large answer: the relay suspends the loopback transfer instead of holding
// the body, and the whole body still arrives.
TEST(LocalWebServerRelay, ASlowReaderKeepsTheQueuedBytesBounded) {
    static constexpr uint64_t kTotal = 64ull * 1024 * 1024;
    static constexpr size_t kChunk = 256 * 1024;
    struct Produced {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t bytes = 0;
    };
    auto produced = std::make_shared<Produced>();
    platform::net::WebServer upstream;
    upstream.addHandlerForMethodPath(
        "GET", "/big", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerProcessBlock([produced](const WebServerRequestPtr&) -> platform::net::WebServerResponsePtr {
            auto response = std::make_shared<platform::net::WebServerStreamedResponse>(
                std::string("application/octet-stream"), [produced](platform::net::WebServerResponse::BodyCompletion completion) {
                    std::unique_lock lock(produced->mutex);
                    size_t n = size_t(std::min<uint64_t>(kChunk, kTotal - produced->bytes));
                    produced->bytes += n;
                    produced->changed.notify_all();
                    lock.unlock();
                    completion(std::string(n, 'b'), nullptr);
                });
            response->setContentLength(kTotal);
            return response;
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(upstream.startWithOptions(options, nullptr));

    auto relay = startedWebServer(upstream.port());
    relayEverything(relay);
    start(relay);

    int fd = vorn::test::connectWithSmallReceiveBuffer(relay->port(), 64 * 1024);
    ASSERT_GE(fd, 0);
    std::string request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

    // Nothing is read: production stalls well short of the whole body.
    {
        std::unique_lock lock(produced->mutex);
        EXPECT_FALSE(produced->changed.wait_for(lock, std::chrono::seconds(3), [&] { return produced->bytes >= kTotal; }));
        EXPECT_LT(produced->bytes, kTotal / 2);
    }
    for (const auto& [identifier, response] :
         std::map<int, std::shared_ptr<VNKWebServerLocalResponse>>{{1, relay->currentResponseForTaskIdentifier(1)}}) {
        ASSERT_NE(response, nullptr);
        // The high mark, plus what the session had on its way to the relay when it was suspended.
        EXPECT_LE(response->queuedBytes(), VNKWebServerLocalResponse::kHighWaterBytes + 1024 * 1024);
    }

    uint64_t received = 0;
    std::string head;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer, size_t(n));
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) received += head.size() - end - 4;
            continue;
        }
        received += uint64_t(n);
    }
    ::close(fd);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
    relay->stop();
    upstream.stop();
}

// A return to the foreground restarts the web server while a relay streams: the client's answer
// ends short (never as a whole body), the loopback transfer ends with it, and the server answers
// again on the same port.
TEST(LocalWebServerRelay, ARestartWhileARelayStreamsEndsItShortAndServesAgain) {
    static constexpr uint64_t kTotal = 64ull * 1024 * 1024;
    platform::net::WebServer upstream;
    upstream.addHandlerForMethodPath(
        "GET", "/big", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerProcessBlock([](const WebServerRequestPtr&) -> platform::net::WebServerResponsePtr {
            auto response = std::make_shared<platform::net::WebServerStreamedResponse>(
                std::string("application/octet-stream"),
                [](platform::net::WebServerResponse::BodyCompletion completion) { completion(std::string(256 * 1024, 'b'), nullptr); });
            response->setContentLength(kTotal);
            return response;
        }));
    upstream.addHandlerForMethodPath("GET", "/small", platform::net::WebServerRequestKind::Plain,
                                     platform::net::WebServerProcessBlock([](const WebServerRequestPtr&) {
                                         return std::make_shared<platform::net::WebServerDataResponse>("small", "text/plain");
                                     }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(upstream.startWithOptions(options, nullptr));

    auto relay = startedWebServer(upstream.port());
    relayEverything(relay);
    start(relay);
    const uint16_t port = relay->port();

    int fd = vorn::test::connectedSocket(port);
    ASSERT_GE(fd, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char buffer[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << "the head arrives";
        head.append(buffer, size_t(n));
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    uint64_t received = head.size() - head.find("\r\n\r\n") - 4;

    relay->stop();
    options.port = port;
    ASSERT_TRUE(relay->startWithOptions(options, nullptr));
    ASSERT_EQ(relay->port(), port);

    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received += uint64_t(n);
    EXPECT_EQ(n, 0) << "the connection ends rather than hanging";
    EXPECT_LT(received, kTotal);
    ::close(fd);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return relay->currentResponseCount() == 0; })) << "the loopback transfer ended";

    auto again = exchange("127.0.0.1", port, "GET", "/small");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "small");
    relay->stop();
    upstream.stop();
}

// The embedded server's decision and photo-transcode requests for camera-roll resources are
// pointed back at this web server; anything else passes with its query as it came.
TEST(LocalWebServerRelay, CameraRollResourcesOfTheEmbeddedServerPointBackHere) {
    struct Case {
        std::string path;
        std::string name;
        std::string value;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"/video/:/transcode/universal/decision", "path", "/:/cameraroll/video/info?uri=ABC",
              "http://localhost:32500/:/cameraroll/video/info?uri=ABC"},
             {"/video/:/transcode/universal/decision", "path", "/library/metadata/5", "/library/metadata/5"},
             {"/photo/:/transcode", "url", "/:/cameraroll/photo?uri=ABC", "http://localhost:32500/:/cameraroll/photo?uri=ABC"},
             {"/photo/:/transcode", "url", "https://10.0.0.2:32400/:/cameraroll/photo?uri=ABC",
              "http://localhost:32500/:/cameraroll/photo?uri=ABC"},
             {"/photo/:/transcode", "url", "/library/metadata/5/thumb", "/library/metadata/5/thumb"},
         }) {
        SCOPED_TRACE(c.value);
        auto request = VNKNanoServerRequestHandler::rewrittenRequest("GET", c.path, HTTPHeaderFields(), c.path,
                                                                     WebServerQuery{{c.name, c.value}, {"width", "10"}}, 32500);
        EXPECT_EQ(request->query().at(c.name), c.expected);
        EXPECT_EQ(request->query().at("width"), "10");
    }
}

// Sharing synced content opens the relay, not the camera roll nor the server proxy: a peer cannot
// have the embedded server read them for it (a photo transcode or a decision naming them, however
// encoded), since the embedded server's own request is this device's. This device and the player
// it controls still can read the camera roll so.
TEST_F(EmbeddedServerRelay, APeerCannotHaveTheEmbeddedServerReadWhatItMayNotReadItself) {
    auto server = startedWebServer(embeddedPort);
    server->addRequestHandler(nanoHandler());
    std::atomic<int> read{0};
    // The two routes as their handlers guard them: the camera roll for this device and the
    // controlled player, the server proxy for this device alone.
    auto guarded = [&read](bool controlledPlayerToo) {
        return platform::net::WebServerProcessBlock(
            [&read, controlledPlayerToo](const WebServerRequestPtr& request) -> platform::net::WebServerResponsePtr {
                bool player = controlledPlayerToo && VNKWebServer::remoteHost(*request) == "127.0.0.3";
                if (!VNKWebServer::isLocal(*request) && !player) return std::make_shared<platform::net::WebServerResponse>(404);
                ++read;
                return std::make_shared<platform::net::WebServerDataResponse>(vorn::test::encodedTestImage(64, 48, false), "image/jpeg");
            });
    };
    server->addHandlerForMethodPathRegex("GET", "^/:/cameraroll/photo/?$", platform::net::WebServerRequestKind::Plain, guarded(true));
    server->addHandlerForMethodPathRegex("GET", "^/serverproxy/", platform::net::WebServerRequestKind::Plain, guarded(false));
    start(server);
    const std::string port = std::to_string(server->port());
    gSharing = true;  // synced content only

    EXPECT_EQ(exchange("127.0.0.2", server->port(), "GET", "/:/cameraroll/photo?uri=P1").status, 404);
    for (const std::string& target : {
             std::string("/photo/:/transcode?width=32&height=32&url=%2F%3A%2Fcameraroll%2Fphoto%3Furi%3DP1"),
             "/photo/:/transcode?width=32&height=32&url=" + std::string("http%3A%2F%2Flocalhost%3A") + port +
                 "%2F%253A%2FCameraRoll%2Fphoto%3Furi%3DP1",
             std::string("/video/:/transcode/universal/decision?path=%2F%3A%2Fcameraroll%2Fvideo%2Finfo%3Furi%3DV1"),
             // The server proxy, which fetches with this device's tokens, likewise.
             "/photo/:/transcode?width=32&height=32&url=" + std::string("http%3A%2F%2Flocalhost%3A") + port +
                 "%2Fserverproxy%2Fabc-1%2F%2Flibrary%2Fmetadata%2F1%2Fthumb",
             // The embedded server reads "%%" as one "%", which this web server keeps: "camera%%72oll"
             // reads "camera%roll" here, but "camera%72oll" there, which it fetches from here.
             "/photo/:/transcode?width=32&height=32&url=" + std::string("http%3A%2F%2Flocalhost%3A") + port +
                 "%2F%3A%2Fcamera%%72oll%2Fphoto%3Furi%3DP1",
             "/photo/:/transcode?width=32&height=32&url=" + std::string("http%3A%2F%2Flocalhost%3A") + port +
                 "%2Fserver%%70roxy%2Fabc-1%2F%2Flibrary%2Fmetadata%2F1%2Fthumb",
         }) {
        SCOPED_TRACE(target);
        EXPECT_EQ(exchange("127.0.0.2", server->port(), "GET", target).status, 403);
    }
    // A name given twice is judged by its first value, which the embedded server must act on too.
    exchange("127.0.0.2", server->port(), "GET",
             "/photo/:/transcode?width=32&height=32&url=%2Flibrary%2Fmetadata%2F1%2Fthumb&url=" + std::string("http%3A%2F%2Flocalhost%3A") +
                 port + "%2F%3A%2Fcameraroll%2Fphoto%3Furi%3DP1");
    // Nor in the cookie the embedded server reads as more of the query.
    exchange("127.0.0.2", server->port(), "GET", "/photo/:/transcode",
             {{"Cookie", "vornRequestParameters=width%3D32%26height%3D32%26url%3Dhttp%253A%252F%252Flocalhost%253A" + port +
                             "%252F%253A%252Fcameraroll%252Fphoto%253Furi%253DP1"}});
    EXPECT_EQ(read.load(), 0);
    // Other transcodes still pass to the embedded server.
    EXPECT_NE(
        exchange("127.0.0.2", server->port(), "GET", "/photo/:/transcode?width=32&height=32&url=%2Flibrary%2Fmetadata%2F1%2Fthumb").status,
        403);

    // Each of another photo: the embedded server keeps the images it fetched.
    for (const auto& [allowed, photo] : std::vector<std::pair<std::string, std::string>>{{"127.0.0.1", "P2"}, {"127.0.0.3", "P3"}}) {
        SCOPED_TRACE(allowed);
        auto scaled = exchange(allowed, server->port(), "GET",
                               "/photo/:/transcode?width=32&height=32&url=%2F%3A%2Fcameraroll%2Fphoto%3Furi%3D" + photo);
        EXPECT_EQ(scaled.status, 200) << scaled.body;
        EXPECT_EQ(scaled.headers.valueForField("Content-Type"), "image/jpeg");
    }
    const std::string proxied = "/photo/:/transcode?width=32&height=32&url=" + std::string("http%3A%2F%2Flocalhost%3A") + port +
                                "%2Fserverproxy%2Fabc-1%2F%2Flibrary%2Fmetadata%2F2%2Fthumb";
    EXPECT_EQ(exchange("127.0.0.3", server->port(), "GET", proxied).status, 403);
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", proxied).status, 200);
    EXPECT_EQ(read.load(), 3);
    gSharing = false;
    server->stop();
}

// Other players' commands and timelines: "X-Vorn-..." query parameters reach the command block as
// headers, the timeline route takes every POST path that continues "/:/timeline" and no GET.
TEST(LocalWebServerRelay, CompanionRoutesTakeTheirRequestsSanitized) {
    auto server = startedWebServer(closedPort());
    std::mutex mutex;
    std::vector<std::string> seen;
    server->addHandlerForTimelineUpdatesWithAsyncProcessBlock([&](const WebServerRequestPtr& request, WebServerCompletion completion) {
        auto data = std::dynamic_pointer_cast<platform::net::WebServerDataRequest>(request);
        {
            std::lock_guard lock(mutex);
            seen.push_back("timeline " + request->path() + " " + (data ? data->data() : "(no body)"));
        }
        completion(std::make_shared<platform::net::WebServerResponse>(200));
    });
    server->addHandlerForRemoteControllerCommandsWithProcessBlock([&](const WebServerRequestPtr& request) {
        std::string query;
        for (const auto& [name, value] : request->query()) query += name + "=" + value + ";";
        std::lock_guard lock(mutex);
        seen.push_back("command " + request->path() + " header " + request->headerValue("X-Vorn-Client-Identifier").value_or("none") +
                       " query " + query);
        return std::make_shared<platform::net::WebServerResponse>(200);
    });
    start(server);

    EXPECT_EQ(exchange("127.0.0.2", server->port(), "GET", "/player/playback/play?X-Vorn-Client-Identifier=remote-1&commandID=4").status,
              200);
    int fd = vorn::test::connectedSocket(server->port());
    ASSERT_GE(fd, 0);
    const std::string post = "POST /:/timeline/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nstate";
    ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
    char reply[512];
    EXPECT_GT(::recv(fd, reply, sizeof reply, 0), 0);
    ::close(fd);
    EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", "/:/timeline").status, 405);

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"command /player/playback/play header remote-1 query commandID=4;",
                                              "timeline /:/timeline/poll state"}));
    server->stop();
}

// New play queues come back with every medium marked as synced, however deep it stands; an answer
// that is no XML passes as it came.
TEST(LocalWebServerRelay, PlayQueueMediaAreMarkedAsSynced) {
    std::atomic<bool> asXML{true};
    platform::net::WebServer embedded;
    embedded.addHandlerForMethodPath(
        "POST", "/playQueues", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerProcessBlock([&asXML](const WebServerRequestPtr&) -> platform::net::WebServerResponsePtr {
            if (!asXML) return std::make_shared<platform::net::WebServerDataResponse>("{\"queue\":1}", "application/json");
            return std::make_shared<platform::net::WebServerDataResponse>(
                "<MediaContainer playQueueID=\"1\"><Media id=\"1\"/><Video><Media id=\"2\"/></Video>"
                "<Track><Part><Media id=\"3\"/></Part></Track></MediaContainer>",
                "text/xml");
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(embedded.startWithOptions(options, nullptr));
    auto server = startedWebServer(embedded.port());
    server->addRequestHandler(nanoHandler());
    start(server);

    auto answer = exchange("127.0.0.1", server->port(), "POST", "/playQueues?type=video&uri=x");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto document = platform::foundation::XMLDocument::documentWithXMLString(answer.body);
    ASSERT_TRUE(document);
    auto media = document.rootElement().nodesForXPath("//Media");
    ASSERT_EQ(media.size(), 3u);
    for (auto& node : media) EXPECT_EQ(node.asElement().attributeForName("origin"), "sync");
    EXPECT_EQ(document.rootElement().attributeForName("playQueueID"), "1");

    asXML = false;
    auto other = exchange("127.0.0.1", server->port(), "POST", "/playQueues?type=video&uri=x");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "{\"queue\":1}");
    EXPECT_EQ(other.headers.valueForField("Content-Type"), "application/json");
    server->stop();
    embedded.stop();
}

// The embedded server is sent a path whose leading slashes, literal or encoded, are one "/": the
// route that judges a request must be the one for that path, or a play event with a doubled slash
// would reach the embedded server past the route that hears it.
TEST(LocalWebServerRelay, ARouteJudgesThePathTheEmbeddedServerIsSent) {
    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<std::string> heard;
    platform::net::WebServer embedded;
    embedded.addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) { return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query); },
        [&](const WebServerRequestPtr& request, WebServerCompletion completion) {
            {
                std::lock_guard lock(mutex);
                sent.push_back(request->rawTarget());
            }
            completion(std::make_shared<platform::net::WebServerDataResponse>("<MediaContainer size=\"0\"/>", "text/xml"));
        });
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(embedded.startWithOptions(options, nullptr));
    auto server = startedWebServer(embedded.port());
    relayEverything(server);
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/:/scrobble/?$",
        [&](const WebServerRequestPtr& request, const VNKResponseObject&, const std::string& raw,
            VNKWebServerOverrideCompletion completion) {
            {
                std::lock_guard lock(mutex);
                heard.push_back(request->path() + "?key=" + request->query().at("key"));
            }
            completion(raw);
        });
    start(server);

    for (const char* target : {"/:/scrobble?key=1", "//:/scrobble?key=2", "/%2F:/scrobble?key=3", "///%2f/:/scrobble?key=4"}) {
        EXPECT_EQ(exchange("127.0.0.1", server->port(), "GET", target).status, 200) << target;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent, (std::vector<std::string>{"/:/scrobble?key=1", "/:/scrobble?key=2", "/:/scrobble?key=3", "/:/scrobble?key=4"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"/:/scrobble?key=1", "/:/scrobble?key=2", "/:/scrobble?key=3", "/:/scrobble?key=4"}));
    server->stop();
    embedded.stop();
}

// The relay sends no body on, so the length the caller counted for its own body must not go on
// either: the embedded server would wait for bytes that never come. A header the caller repeats
// is no way around it.
TEST(LocalWebServerRelay, ACallersBodyLengthStaysWithTheBodyItCounted) {
    std::mutex mutex;
    std::vector<std::string> heard;
    platform::net::WebServer embedded;
    embedded.addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) {
            return std::make_shared<platform::net::WebServerDataRequest>(method, URL, headers, path, query);
        },
        [&](const WebServerRequestPtr& request, WebServerCompletion completion) {
            auto data = std::dynamic_pointer_cast<platform::net::WebServerDataRequest>(request);
            {
                std::lock_guard lock(mutex);
                heard.push_back(request->method() + " length " + request->headerValue("Content-Length").value_or("none") + " body '" +
                                (data ? data->data() : "") + "'");
            }
            completion(std::make_shared<platform::net::WebServerDataResponse>("<MediaContainer size=\"0\"/>", "text/xml"));
        });
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(embedded.startWithOptions(options, nullptr));
    auto server = startedWebServer(embedded.port());
    relayEverything(server);
    start(server);

    for (const std::string lengths : {"Content-Length: 5\r\n", "Content-Length: 5\r\nContent-Length: 5\r\n"}) {
        int fd = vorn::test::connectedSocket(server->port());
        ASSERT_GE(fd, 0);
        // A length that did reach the embedded server leaves it waiting for the body, and this
        // read with it.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string post = "POST /playQueues?type=video HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + lengths + "\r\nstate";
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        std::string raw;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, size_t(n));
        ::close(fd);
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << lengths << raw;
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    for (const auto& request : heard) EXPECT_TRUE(request == "POST length 0 body ''" || request == "POST length none body ''") << request;
    server->stop();
    embedded.stop();
}
