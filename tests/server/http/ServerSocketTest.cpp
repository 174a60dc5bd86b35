#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/http/HttpPreferences.h"
#include "server/http/HttpServer.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/SecurityFilter.h"
#include "server/http/StreamHandler.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/LoopbackPort.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Answers under "/test" with what it saw of the request.
class EchoHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/test"); }
    HttpReplyPtr handle(HttpRequest& request) override {
        if (request.uri == "/test/throw") throw std::runtime_error("handler failed");
        if (request.uri == "/test/big") return HttpReply::create(200, std::string(1000, 'x'), "text/plain");
        if (request.uri == "/test/connections") return HttpReply::create(200, HttpServer::describeConnections(), "text/plain");
        std::string text =
            request.method + " " + request.uri + " account=" + std::to_string(request.accountId) + " body=" + request.content;
        for (const auto& [name, value] : request.parameters) text += " p:" + name + "=" + value;
        if (request.headerMap.count("X-Vorn-Token")) text += " token=" + request.headerMap["X-Vorn-Token"];
        return HttpReply::create(200, text, "text/plain");
    }
};

class HttpServerTest : public ::testing::Test {
protected:
    void startServer(HttpServerOptions options = {}, bool allowAll = true) {
        ASSERT_TRUE(server_.start(options));
        server_->addHandler(std::make_shared<EchoHandler>());
        if (allowAll) server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }
    uint16_t port() const { return server_.port(); }

    AllowAll allow_;
    LoopbackServer server_;
};

}  // namespace

TEST_F(HttpServerTest, AnswersThroughHandlerWithKeepAliveHeaders) {
    CapturedLog log;
    startServer();
    ASSERT_NE(port(), 0);
    Client client(port());
    client.send(get("/test/a"));
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "GET /test/a account=0 body=");
    EXPECT_EQ(response->header("Connection"), "Keep-Alive");
    EXPECT_EQ(response->header("Keep-Alive"), "timeout=20");
    EXPECT_EQ(response->header("X-Vorn-Protocol"), "1.0");
    EXPECT_EQ(response->header("Cache-Control"), "no-cache");
    EXPECT_TRUE(log.waitFor("Completed: [127.0.0.1:"));
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    CapturedLog log;
    startServer();
    Client client(port());
    client.send(get("/test/1") + get("/test/2") + get("/test/3"));
    for (int i = 1; i <= 3; ++i) {
        auto response = client.read();
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->body, "GET /test/" + std::to_string(i) + " account=0 body=");
    }
    EXPECT_TRUE(log.waitFor("(pipelined: 3)"));
}

TEST_F(HttpServerTest, ABurstOfPipelinedRequestsWrittenAtOnceIsAnsweredInOrder) {
    startServer();
    Client client(port());
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += get("/test/" + std::to_string(i));
    client.send(burst);
    for (int i = 0; i < 1000; ++i) {
        auto response = client.read();
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->body, "GET /test/" + std::to_string(i) + " account=0 body=");
    }
}

// The identity is answered on the connection's own loop, the handler's requests on the pool: a
// burst that mixes them, written at once, still gets every answer in its place.
TEST_F(HttpServerTest, IdentityAnswersKeepTheirPlaceAmongPipelinedRequests) {
    CapturedLog log;
    startServer();
    Client reference(port());
    reference.send(get("/identity"));
    auto identity = reference.read();
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->status, 200);
    ASSERT_NE(identity->body.find("machineIdentifier="), std::string::npos) << identity->body;

    Client client(port());
    constexpr int kRequests = 900;
    std::string burst;
    for (int i = 0; i < kRequests; ++i) {
        if (i == kRequests - 1)
            burst += get("/identity", "", "HEAD");
        else
            burst += i % 3 == 0 ? get("/test/" + std::to_string(i)) : get("/identity");
    }
    client.send(burst);
    for (int i = 0; i < kRequests; ++i) {
        const bool head = i == kRequests - 1;
        auto response = client.read(head);
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->status, 200) << i;
        if (head) {
            EXPECT_EQ(response->headers, identity->headers);
        } else if (i % 3 == 0) {
            ASSERT_EQ(response->body, "GET /test/" + std::to_string(i) + " account=0 body=");
        } else {
            ASSERT_EQ(response->headers, identity->headers) << i;
            ASSERT_EQ(response->body, identity->body) << i;
        }
    }
    EXPECT_TRUE(log.waitFor("Request: [127.0.0.1:"));
    EXPECT_TRUE(log.waitFor("HEAD /identity ("));
    EXPECT_TRUE(log.waitFor(" 200 (pipelined: 900)"));
}

TEST_F(HttpServerTest, ThrowingHandlerGives500AndConnectionStaysUsable) {
    CapturedLog log;
    startServer();
    Client client(port());
    client.send(get("/test/throw"));
    auto failed = client.read();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->header("Connection"), "Keep-Alive");
    EXPECT_TRUE(log.waitFor("Exception handled: handler failed"));
    client.send(get("/test/after"));
    auto next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpServerTest, ChunkedBodySplitAcrossWritesIsRead) {
    startServer();
    const std::string request = "POST /test/up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";
    Client client(port());
    for (size_t cut = 40; cut < request.size(); cut += 3) {
        client.send(request.substr(0, cut));
        client.send(request.substr(cut));
        auto response = client.read();
        ASSERT_TRUE(response) << cut;
        EXPECT_EQ(response->body, "POST /test/up account=0 body=Wikipedia") << cut;
    }
}

TEST_F(HttpServerTest, UnreadBodyNeverParsesAsTheNextRequest) {
    startServer();
    Client client(port());
    const std::string smuggled = "GET /test/smuggled HTTP/1.1\r\n\r\n";
    client.send("PUT /test/put HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled +
                get("/test/after"));
    auto first = client.read();
    auto second = client.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "PUT /test/put account=0 body=" + smuggled);
    EXPECT_EQ(second->body, "GET /test/after account=0 body=");
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
    HttpServerOptions options;
    options.maxBodyInMemory = 1024;
    startServer(options);
    const std::vector<std::string> requests = {
        "GET /test HTTP/1.1\n\n",
        "GET /test HTTP/1.1\r\nBad Header: x\r\n\r\n" + get("/test/next"),
        "POST /test HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
        // Two lengths: whichever one a proxy in front believed, the other would smuggle a request.
        "POST /test HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 30\r\n\r\nWiki" + get("/test/smuggled"),
        "POST /test HTTP/1.1\r\ncontent-length: 30\r\nContent-Length: 4\r\n\r\nWiki" + get("/test/smuggled"),
        "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
        "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nWiki\r\n0\r\n\r\n",
        // Over the body cap: refused as too large, before the body is read; a header block over
        // its cap is refused as too large too (431).
        "POST /test HTTP/1.1\r\nContent-Length: 5000\r\n\r\n",
        "GET /test HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
    };
    for (const std::string& text : requests) {
        Client client(port());
        client.send(text);
        auto response = client.read();
        ASSERT_TRUE(response) << text.substr(0, 40);
        const int expected = text.find("5000") != std::string::npos ? 413 : text.find("X-Big") != std::string::npos ? 431 : 400;
        EXPECT_EQ(response->status, expected) << text.substr(0, 40);
        EXPECT_EQ(response->header("Connection"), "close");
        EXPECT_TRUE(client.closedByServer()) << text.substr(0, 40);
    }
}

TEST_F(HttpServerTest, RepeatedContentLengthWithOneValueIsAccepted) {
    CapturedLog log;
    startServer();
    Client client(port());
    client.send("POST /test/up HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 4\r\n\r\nWiki" + get("/test/next"));
    auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "POST /test/up account=0 body=Wiki");
    auto second = client.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "GET /test/next account=0 body=");

    Client differing(port());
    differing.send("POST /test/up HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nWiki!");
    auto refused = differing.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(differing.closedByServer());
    EXPECT_TRUE(log.waitFor("Error parsing HTTP request: "));
}

// A client that asks before it sends its body waits for the word; a refusal it gets instead, and
// a client of HTTP/1.0 (which never waits) gets no interim line at all.
TEST_F(HttpServerTest, AClientThatAsksBeforeItsBodyIsToldToGoOn) {
    HttpServerOptions options;
    options.maxBodyInMemory = 1024;
    startServer(options);
    struct Case {
        const char* what;
        std::string head;
        std::string body;
    } const cases[] = {
        {"length", "POST /test/up HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", "Wiki"},
        {"chunked", "PUT /test/up HTTP/1.1\r\nTransfer-Encoding: chunked\r\nexpect: 100-Continue\r\n\r\n", "4\r\nWiki\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Client client(port());
        client.send(c.head);
        auto interim = client.read();
        ASSERT_TRUE(interim) << c.what;
        EXPECT_EQ(interim->status, 100) << c.what;
        client.send(c.body + get("/test/next"));
        auto answer = client.read();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 200) << c.what;
        EXPECT_NE(answer->body.find("/test/up account=0 body=Wiki"), std::string::npos) << c.what;
        auto next = client.read();
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->body, "GET /test/next account=0 body=") << c.what;
    }

    Client old(port());
    old.send("POST /test/up HTTP/1.0\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nWiki");
    auto answer = old.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    Client refused(port());
    refused.send("POST /test/up HTTP/1.1\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
    auto refusal = refused.read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 413);
    EXPECT_TRUE(refused.closedByServer());
}

TEST_F(HttpServerTest, KeepAliveDecisionsCloseWhenAsked) {
    startServer();
    const std::vector<std::string> closing = {
        "GET /test/a HTTP/1.0\r\n\r\n",
        get("/test/a", "Connection: close\r\n"),
        get("/test/a", "X-Vorn-Http-Pipeline: disable\r\n"),
    };
    for (const std::string& text : closing) {
        Client client(port());
        client.send(text);
        auto response = client.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->header("Connection"), "close");
        EXPECT_FALSE(response->has("Keep-Alive"));
        EXPECT_TRUE(client.closedByServer());
    }
    Client kept(port());
    kept.send("GET /test/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + get("/test/a?X-Vorn-Http-Pipeline=disable"));
    auto first = kept.read();
    auto second = kept.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header("Connection"), "Keep-Alive");
    EXPECT_EQ(second->header("Connection"), "Keep-Alive");  // the query form is not a header
}

TEST_F(HttpServerTest, SlowClientIsDroppedAfterTheReadTimeout) {
    CapturedLog log;
    HttpServerOptions options;
    options.readTimeout = std::chrono::milliseconds(200);
    startServer(options);
    Client client(port());
    client.send("GET /test HTTP/1.1\r\nHo");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(log.waitFor("in time, dropping connection."));
}

TEST_F(HttpServerTest, NonHttpFirstBytesAreClosedWithoutAnswer) {
    startServer();
    for (const std::string& opening : {std::string("\x16\x03\x01\x00\x05hello", 10), std::string("get / HTTP/1.1\r\n\r\n")}) {
        Client client(port());
        client.send(opening);
        EXPECT_TRUE(client.closedByServer());
    }
}

TEST_F(HttpServerTest, EmptyFilterListRefusesButPreflightIsAnswered) {
    startServer({}, false);
    Client client(port());
    client.send(get("/test/a"));
    auto refused = client.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    client.send(
        "OPTIONS /library HTTP/1.1\r\nOrigin: http://app\r\nAccess-Control-Request-Method: GET\r\n"
        "Access-Control-Request-Headers: X-Vorn-Token\r\n\r\n");
    auto preflight = client.read();
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 200);
    EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight->header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, DELETE, PUT, HEAD");
    EXPECT_EQ(preflight->header("Access-Control-Max-Age"), "1209600");
    EXPECT_EQ(preflight->header("Access-Control-Allow-Headers"), "X-Vorn-Token");
    // The answer says the connection ends, once, and it does end.
    EXPECT_EQ(std::count_if(preflight->headers.begin(), preflight->headers.end(), [](const auto& h) { return h.first == "Connection"; }),
              1);
    EXPECT_EQ(preflight->header("Connection"), "close");
    EXPECT_FALSE(preflight->has("Keep-Alive"));
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, DispatchCleansUrlsAndLiftsIdentityParameters) {
    startServer();
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/test/x?X-Vorn-Token=abc&a=1", 200, "GET /test/x account=0 body= p:a=1 token=abc"},
        {"/test/x?a=1&X-Vorn-Token=abc", 200, "GET /test/x?a=1 account=0 body= p:a=1 token=abc"},
        {"/test/x?a=1&", 200, "GET /test/x?a=1 account=0 body= p:a=1"},
        {"/test?flag", 400, ""},
        {"/test?a=b=c", 400, ""},
        {"/x?&", 400, ""},
        {"/test/../b", 400, ""},
        {"/test/..%5Cb", 400, ""},
        {"/test/%zz", 400, ""},
        {"/test/..b", 200, "GET /test/..b account=0 body="},
        // A one-segment path no handler claims gets the (empty) sub-path listing instead.
        {"/testx/y", 404, ""},
    };
    Client client(port());
    for (const Case& c : cases) {
        client.send(get(c.target));
        auto response = client.read();
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, c.status) << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(response->body, c.body) << c.target;
        }
        if (response->header("Connection") == "close") client = Client(port());
    }
}

TEST_F(HttpServerTest, AccountIdOnlyFromARealHeaderWithoutForeignOrigin) {
    startServer();
    struct Case {
        std::string request;
        std::string account;
    };
    std::string own = "http://127.0.0.1:" + std::to_string(port());
    const std::vector<Case> cases = {
        {get("/test/a", "X-Vorn-Account-ID: 1\r\n"), "account=1"},
        {get("/test/a", "X-Vorn-Account-ID: 1\r\nOrigin: " + own + "\r\n"), "account=1"},
        {get("/test/a?X-Vorn-Account-ID=1"), "account=0"},
        {get("/test/a?X-Vorn-Account-Id=1"), "account=0"},  // header names match in any case, so must this refusal
        {get("/test/a", "x-vorn-account-id: 1\r\n"), "account=1"},
        {get("/test/a", "Cookie: vornRequestParameters=X-Vorn-Account-ID%3D1\r\n"), "account=0"},
        {get("/test/a", "X-Vorn-Account-ID: 1\r\nOrigin: https://evil.example\r\n"), "account=0"},
        {get("/test/a", "X-Vorn-Account-ID: 1\r\nOrigin: null\r\n"), "account=0"},
        {get("/test/a", "X-Vorn-Account-ID: 1x\r\n"), "account=0"},
        {"GET /test/a HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port()) + "\r\nX-Vorn-Account-ID: 1\r\n\r\n", "account=0"},
        {"GET /test/a HTTP/1.1\r\nHost: localhost:" + std::to_string(port()) + "\r\nX-Vorn-Account-ID: 1\r\n\r\n", "account=1"},
    };
    Client client(port());
    for (const Case& c : cases) {
        client.send(c.request);
        auto response = client.read();
        ASSERT_TRUE(response);
        EXPECT_NE(response->body.find(c.account), std::string::npos) << c.request << response->body;
    }
}

TEST_F(HttpServerTest, RootAndRangesOfInMemoryReplies) {
    class Root : public BuiltinAnswers {
    public:
        HttpReplyPtr root(HttpRequest& request, RequestHandlerRegistry&) override {
            return HttpReply::create(200, "root " + request.headerMap["X-Vorn-Token"], "text/plain");
        }
    };
    HttpServerOptions options;
    options.builtinAnswers = std::make_shared<Root>();
    startServer(options);
    Client client(port());
    client.send(get("/?X-Vorn-Token=abc"));
    auto root = client.read();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->body, "root abc");
    client.send(get("/?foo=1"));
    auto notRoot = client.read();
    ASSERT_TRUE(notRoot);
    EXPECT_EQ(notRoot->status, 404);

    client.send(get("/test/big", "Range: bytes=100-199\r\nAccept-Encoding: gzip\r\n"));
    auto partial = client.read();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->status, 206);
    EXPECT_EQ(partial->header("Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(partial->body.size(), 100u);
    EXPECT_FALSE(partial->has("Content-Encoding"));
    client.send(get("/test/big", "Range: bytes=-100\r\n"));
    auto suffix = client.read();
    ASSERT_TRUE(suffix);
    EXPECT_EQ(suffix->header("Content-Range"), "bytes 900-999/1000");
    client.send(get("/test/big", "Range: bytes=2000-\r\n"));
    auto unsatisfiable = client.read();
    ASSERT_TRUE(unsatisfiable);
    EXPECT_EQ(unsatisfiable->status, 416);
    EXPECT_EQ(unsatisfiable->header("Connection"), "Keep-Alive");
    client.send(get("/test/big", "Accept-Encoding: gzip\r\n"));
    auto compressed = client.read();
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->header("Content-Encoding"), "gzip");
    EXPECT_LT(compressed->body.size(), 1000u);
}

TEST_F(HttpServerTest, StartTwiceRebindsAndABusyPortIsReported) {
    CapturedLog log;
    startServer();
    uint16_t first = port();
    ASSERT_TRUE(server_->start());
    EXPECT_EQ(port(), first);
    Client client(first);
    client.send(get("/test/again"));
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    HttpServer other("127.0.0.1", std::to_string(first), 2, false);
    EXPECT_FALSE(other.start());
    EXPECT_TRUE(log.waitFor("Couldn't start server: bind"));
    EXPECT_THROW(HttpServer("127.0.0.1", "70000", 2, false), std::invalid_argument);
}

// A return to the foreground re-opens the listener. Clients queued on the old one have connected
// and sent their requests; closing it under them used to reset them all. No loop runs before
// run(), so the clients stay queued until the restart.
TEST_F(HttpServerTest, ARestartServesTheClientsQueuedOnTheOldListener) {
    ASSERT_TRUE(server_.start());
    server_->addHandler(std::make_shared<EchoHandler>());
    server_->addFilter(&allow_);
    std::vector<Client> clients;
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back(port());
        clients.back().send(get("/test/queued" + std::to_string(i)));
    }
    const uint16_t first = port();
    ASSERT_TRUE(server_->start());
    EXPECT_EQ(port(), first);
    server_.run();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto response = clients[static_cast<size_t>(i)].read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_NE(response->body.find("/test/queued" + std::to_string(i)), std::string::npos);
    }
    // The new listener serves as before.
    Client later(first);
    later.send(get("/test/later"));
    auto response = later.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// A process out of descriptors cannot take the waiting client off the queue: asking again at once
// fails again at once, so the listener must neither spin (flooding the log) nor give up for good.
// Cold, the first client's failure also meets the second loop before its first socket, whose
// set-up needs descriptors too.
TEST_F(HttpServerTest, AcceptWithoutFreeDescriptorsWaitsAndServesTheClientLater) {
    for (bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "after a first client" : "as the first client");
        CapturedLog log;
        LoopbackServer server;
        ASSERT_TRUE(server.start());
        server->addHandler(std::make_shared<EchoHandler>());
        server->addFilter(&allow_);
        server.run();
        if (warm) {
            Client first(server.port());
            first.send(get("/test/first"));
            ASSERT_TRUE(first.read());
        }
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client, 0);
        // Lower the limit to just above what is open, then take the rest.
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> taken;
        for (int i = 0; i < 4096; ++i) {
            int fd = ::dup(client);
            if (fd < 0) break;
            taken.push_back(fd);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const bool refused = log.waitFor("Couldn't accept new TLS connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int failures = log.countContaining("Couldn't accept new TLS connection");
        for (int fd : taken) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_TRUE(connected);
        EXPECT_TRUE(refused);
        EXPECT_LE(failures, 20);
        // Once descriptors are free again the waiting client is served.
        const std::string request = get("/test/after");
        EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        timeval timeout{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char head[12] = {};
        EXPECT_EQ(::recv(client, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
        ::close(client);
    }
}

// A process that gives the server only some of the I/O threads it asks for (its thread limit,
// or too little address space for their stacks) serves on the loops it has: every connection is
// answered, none is handed to a loop without a thread, and the process goes on.
TEST_F(HttpServerTest, AServerGivenOnlySomeOfItsThreadsServesOnThoseItHas) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a connection left unanswered ends the child instead of the run
            HttpServer server("127.0.0.1", "0", 64, false);
            if (!server.start()) std::_Exit(2);
            server.addHandler(std::make_shared<EchoHandler>());
            server.addFilter(&allow_);
            // Room for a few thread stacks, not for sixty-four.
            vorn::test::AddressSpaceLimit limit(48 << 20);
            CapturedLog log;
            server.startServing();
            // Once the loops are set up, the request handlers' threads may be had again.
            if (!log.waitFor("Set up a thread pool for HTTP server")) std::_Exit(4);
            limit.lift();
            // Each client goes to the next loop in turn; more clients than the threads that fit.
            std::vector<std::unique_ptr<Client>> clients;
            for (int i = 0; i < 12; ++i) {
                clients.push_back(std::make_unique<Client>(server.boundPort()));
                clients.back()->send(get("/test/" + std::to_string(i)));
            }
            for (auto& client : clients) {
                auto response = client->read();
                if (!response || response->status != 200) std::_Exit(3);
            }
            // Stopping turns only the loops that ran: the others would each be waited for.
            server.finishServing(std::chrono::milliseconds(100));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A server whose process gives it none of its I/O threads serves on the thread that was to start
// them: it must not listen on and leave every connection unanswered while it counts as running.
TEST_F(HttpServerTest, AServerGivenNoneOfItsIoThreadsServesOnItsOwnThread) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);
            HttpServer server("127.0.0.1", "0", 2, false);
            if (!server.start()) std::_Exit(2);
            server.addHandler(std::make_shared<EchoHandler>());
            server.addFilter(&allow_);
            CapturedLog log;
            {
                // Room for the server's own thread, not for one more stack.
                vorn::test::AddressSpaceLimit limit(12 << 20);
                server.startServing();
                if (!log.waitFor("Set up a thread pool for HTTP server")) std::_Exit(4);
            }
            if (!log.contains("Set up a thread pool for HTTP server with 0 threads")) std::_Exit(5);
            Client client(server.boundPort());
            client.send(get("/test/served"));
            auto response = client.read();
            if (!response || response->status != 200) std::_Exit(3);
            server.finishServing(std::chrono::milliseconds(100));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A request that finds no worker and cannot have one made is refused at once, and the server
// serves the next one once threads can be had again: it must not wait unanswered until some
// later request happens to start a worker.
TEST_F(HttpServerTest, ARequestThatCanGetNoWorkerIsRefusedAndTheServerGoesOn) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);
            HttpServer server("127.0.0.1", "0", 1, false);
            if (!server.start()) std::_Exit(2);
            server.addHandler(std::make_shared<EchoHandler>());
            server.addFilter(&allow_);
            CapturedLog log;
            server.startServing();
            if (!log.waitFor("Set up a thread pool for HTTP server")) std::_Exit(4);
            // The I/O thread's first connection sets up its allocator's arena, which maps and
            // unmaps far more than the room below: it is done before the limit, by a request the
            // I/O thread refuses itself.
            Client bogus(server.boundPort());
            bogus.send("BOGUS\r\n\r\n");
            if (!bogus.read()) std::_Exit(8);
            Client client(server.boundPort());
            {
                // No room for a worker's stack: the request pool has no thread yet.
                vorn::test::AddressSpaceLimit limit(1 << 20);
                client.send(get("/test/refused"));
                auto response = client.read();
                if (!response) std::_Exit(3);
                if (response->status != 503) std::_Exit(5);
            }
            if (!log.contains("Couldn't add a new thread to the pool")) std::_Exit(6);
            Client next(server.boundPort());
            next.send(get("/test/served"));
            auto response = next.read();
            if (!response || response->status != 200) std::_Exit(7);
            server.finishServing(std::chrono::milliseconds(100));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A body within the in-memory cap that the process has no memory left to hold refuses its request
// at once and the server goes on: the connection must not hang, unanswered, until its read
// time-out drops it.
TEST_F(HttpServerTest, ABodyThereIsNoMemoryToHoldRefusesItsRequestAndTheServerGoesOn) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#elif defined(VORN_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer's own allocator ends the process when the memory runs out";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);
            // A cap above an allocator arena's size, so that the body is mapped on its own, as
            // many bodies at the default cap are at once.
            HttpServerOptions options;
            options.maxBodyInMemory = 256 << 20;
            HttpServer server("127.0.0.1", "0", 1, false, options);
            if (!server.start()) std::_Exit(2);
            server.addHandler(std::make_shared<EchoHandler>());
            server.addFilter(&allow_);
            CapturedLog log;
            server.startServing();
            // The I/O thread and a worker are had, and their allocator arenas set up, first.
            Client warm(server.boundPort());
            warm.send(get("/test/warm"));
            if (auto response = warm.read(); !response || response->status != 200) std::_Exit(8);
            const size_t length = size_t(96) << 20;
            const std::string request =
                get("/test/body", "Content-Length: " + std::to_string(length) + "\r\n", "POST") + std::string(length, 'x');
            Client client(server.boundPort());
            timeval timeout{};
            timeout.tv_sec = 5;
            setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            char answer[16] = {};
            size_t received = 0;
            bool ended = false;
            {
                vorn::test::AddressSpaceLimit limit(8 << 20);
                client.send(request);
                for (;;) {
                    char buffer[4096];
                    ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
                    if (n > 0) {
                        for (ssize_t k = 0; k < n && received < sizeof answer; ++k) answer[received++] = buffer[k];
                        continue;
                    }
                    // A reset may overtake the answer; only a read that timed out is a hang.
                    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
            }
            if (!ended) std::_Exit(3);
            if (received > 0 && std::string(answer, received).rfind("HTTP/1.1 503", 0) != 0) std::_Exit(5);
            if (!log.contains("No memory to read")) std::_Exit(6);
            Client next(server.boundPort());
            next.send(get("/test/served"));
            if (auto response = next.read(); !response || response->status != 200) std::_Exit(7);
            server.finishServing(std::chrono::milliseconds(100));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// A server made with its standard input closed, asked to listen on IPv6 too; what went wrong
// (0: it answered on the IPv6 loopback).
int serveOnIPv6WithoutInput(SecurityFilter& allow) {
    setHttpPreferenceReader([](const std::string& key) -> std::optional<std::string> {
        if (key == "EnableIPv6") return "1";
        return std::nullopt;
    });
    ::close(STDIN_FILENO);
    HttpServer server("", "0", 1, false);
    if (!server.start()) return 2;
    // Whatever holds descriptor 0 now (the listener, its loop's own descriptors), it is no IPv6
    // socket left over from the look.
    sockaddr_in6 name{};
    socklen_t length = sizeof name;
    if (::getsockname(STDIN_FILENO, reinterpret_cast<sockaddr*>(&name), &length) == 0 && name.sin6_family == AF_INET6 &&
        ntohs(name.sin6_port) != server.boundPort())
        return 3;
    server.addHandler(std::make_shared<EchoHandler>());
    server.addFilter(&allow);
    server.startServing();
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(server.boundPort());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
    const std::string request = get("/test/six");
    char head[12] = {};
    const bool answered = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                          ::recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    server.finishServing(std::chrono::milliseconds(100));
    return answered && std::string(head, sizeof head) == "HTTP/1.1 200" ? 0 : 5;
}

}  // namespace

// A daemon may be started with its standard input closed. The server then still listens on IPv6
// when asked to: the socket it opens to see whether the machine has IPv6 may get descriptor 0,
// which is a socket like any other, and it does not keep that socket.
TEST_F(HttpServerTest, WithItsInputClosedTheServerStillListensOnIPv6AsAsked) {
    if (!hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Its own process, with no other thread to take descriptor 0 first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a connection left unanswered ends the child instead of the run
            std::_Exit(serveOnIPv6WithoutInput(allow_));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpServerTest, InternalRequestsComeFromLoopback) {
    startServer();
    auto reply = server_->handleInternalRequest("GET", "http://127.0.0.1:32400/test/inner?a=1", {{"X-Vorn-Account-ID", "1"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /test/inner?a=1 account=1 body= p:a=1");
}

// Whoever asks from inside the server (the photo transcoder, the now-playing loader) gets the
// answer a client gets for a failing handler, not the handler's exception.
TEST_F(HttpServerTest, InternalRequestToAThrowingHandlerAnswers500) {
    CapturedLog log;
    startServer();
    HttpReplyPtr reply;
    EXPECT_NO_THROW(reply = server_->handleInternalRequest("GET", "/test/throw", {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_TRUE(log.waitFor("Exception handled: handler failed"));
}

namespace {

// Answers "/hold" once the test lets it.
class HoldingHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.hold"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/hold"); }
    HttpReplyPtr handle(HttpRequest&) override {
        entered.set_value();
        released.wait();
        return HttpReply::create(200, "held", "text/plain");
    }
    std::promise<void> entered;
    std::shared_future<void> released;
};

}  // namespace

// The server asks itself from threads of other parts; it must not go while such a request is
// still being answered with its handlers and filters.
TEST_F(HttpServerTest, AStoppingServerWaitsForTheInternalRequestsItIsAnswering) {
    startServer();
    auto holder = std::make_shared<HoldingHandler>();
    std::promise<void> release;
    holder->released = release.get_future().share();
    std::future<void> entered = holder->entered.get_future();
    server_->addHandler(holder);
    HttpServer* server = server_.operator->();
    HttpReplyPtr reply;
    std::thread inner([&] { reply = server->handleInternalRequest("GET", "/hold", {}); });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    holder.reset();
    auto stopping = std::async(std::launch::async, [this] { server_.stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    release.set_value();
    stopping.wait();
    inner.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "held");
}

// Parts of the server ask the server of the process from threads of their own, whenever they
// need to, while a stop may be destroying it: such a request is answered by a whole server or
// by none.
TEST_F(HttpServerTest, InternalRequestsToTheInstanceNeverMeetAServerThatIsGoing) {
    AllowAll allow;
    for (int round = 0; round < 100; ++round) {
        auto server = std::make_unique<LoopbackServer>();
        ASSERT_TRUE(server->start());
        (*server)->addFilter(&allow);
        server->run();
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::thread asker([&] {
            while (!done)
                if (HttpServer::handleInternalRequestToInstance("GET", "/identity", {})) ++answered;
        });
        // Bounded: the asker has been answered a few times before the server goes.
        for (int spin = 0; spin < 1000000 && answered < 2; ++spin) std::this_thread::yield();
        server.reset();
        EXPECT_EQ(HttpServer::handleInternalRequestToInstance("GET", "/identity", {}), nullptr);
        done = true;
        asker.join();
    }
}

namespace {

// A stream that only records whether it was told it ended.
class RecordingStream : public StreamHandler {
public:
    void onError() override { ended = true; }
    void processInput() override {}
    void handshake(HttpRequest&, HttpReply& reply) override { reply.status = 101; }
    std::atomic<bool> ended{false};
};

// Opens a stream, but only once the server it answers for has been going for longer than the ten
// seconds its destructor waits for requests: an answer held up by a peer that takes its time.
class LateStreamHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.late"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/late"); }
    HttpReplyPtr handle(HttpRequest&) override {
        entered.set_value();
        std::unique_lock<std::mutex> lock(mutex);
        going.wait(lock, [&] { return goingSince.has_value(); });
        going.wait_until(lock, *goingSince + std::chrono::milliseconds(10500), [] { return false; });
        return HttpReply::createNotificationStreamReply(stream);
    }
    void serverGoes() {
        std::lock_guard<std::mutex> lock(mutex);
        goingSince = std::chrono::steady_clock::now();
        going.notify_all();
    }
    std::promise<void> entered;
    std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
    std::mutex mutex;
    std::condition_variable going;
    std::optional<std::chrono::steady_clock::time_point> goingSince;
};

}  // namespace

// A server that has given up waiting for a request still running lets it end with all it may
// reach of the server still there, and the stream it opens too late is told it has ended.
TEST_F(HttpServerTest, ARequestThatOutlastsTheServersWaitEndsWithTheServerWhole) {
    auto server = std::make_unique<HttpServer>("127.0.0.1", "0", 2, false);
    ASSERT_TRUE(server->start());
    auto late = std::make_shared<LateStreamHandler>();
    server->addHandler(late);
    server->addFilter(&allow_);
    server->startServing();
    Client client(server->boundPort());
    client.send(get("/late"));
    ASSERT_EQ(late->entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    server->finishServing(std::chrono::milliseconds(50));
    late->serverGoes();
    server.reset();
    EXPECT_TRUE(late->stream->ended);
}

// The now-playing loader asks the server from a thread of the global pool, which the server
// cannot join: when its answer is held up (a database session it waits for) past the ten
// seconds the destructor gives it, it still ends with the handlers and filters it was found by.
TEST_F(HttpServerTest, AnInternalRequestThatOutlastsTheServersWaitEndsWithItsHandlersWhole) {
    auto server = std::make_unique<HttpServer>("127.0.0.1", "0", 2, false);
    ASSERT_TRUE(server->start());
    auto holder = std::make_shared<HoldingHandler>();
    std::promise<void> release;
    holder->released = release.get_future().share();
    std::future<void> entered = holder->entered.get_future();
    server->addHandler(holder);
    server->addFilter(&allow_);
    server->startServing();
    HttpReplyPtr reply;
    std::thread loader([&] { reply = HttpServer::handleInternalRequestToInstance("GET", "/hold", {}); });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    server->finishServing(std::chrono::milliseconds(50));
    server.reset();
    release.set_value();
    loader.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "held");
}

TEST_F(HttpServerTest, LoopbackOnlyModeDropsOtherPeersWithoutAnswer) {
    setHttpPreferenceReader([](const std::string& key) -> std::optional<std::string> {
        if (key == "secureConnections") return "0";
        return std::nullopt;
    });
    startServer();
    setHttpPreferenceReader(nullptr);
    ASSERT_TRUE(server_->plainLoopbackOnly());

    Client local(port());
    local.send(get("/test/a"));
    auto served = local.read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);

    // 127.0.0.2 is another loopback address, but not this device's own client address.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port());
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    std::string request = get("/test/a");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

namespace {
bool listingEventuallyContains(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HttpServer::describeConnections().find(text) != std::string::npos) return true;
        std::this_thread::yield();
    }
    return false;
}
}  // namespace

TEST_F(HttpServerTest, EndlessConnectionsOnlyForRequestsTheFiltersLetIn) {
    startServer();
    Client allowed(port());
    allowed.send(get("/test/a", "X-Vorn-Http-Pipeline: infinite\r\n"));
    ASSERT_TRUE(allowed.read());
    EXPECT_TRUE(listingEventuallyContains(" - waiting for pipelined request - 1 forever\n"));
}

// The listing is served on any request thread while other connections' threads move their own
// requests along; it must only ever see whole lines (and, under ThreadSanitizer, no race).
TEST_F(HttpServerTest, ListingConnectionsWhileTheyServeRequestsShowsWholeLines) {
    startServer();
    // A request is listed from its first byte on, before its address is known.
    const std::regex line(R"(\d+ (- internal|[0-9.:?]* - (processing - [A-Z]* ?[/\w]*|waiting for pipelined request - \d+ |)"
                          R"(waiting for request ))( \(phone\))?)");
    std::atomic<int> running{3};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([this, &running] {
            Client client(port());
            for (int n = 0; n < 40; ++n) {
                client.send(get("/test/a", "X-Vorn-Device-Name: phone\r\n"));
                if (!client.read()) break;
            }
            --running;
        });
    std::vector<std::string> odd;
    int listings = 0;
    while (running > 0 || listings == 0) {
        std::istringstream text(HttpServer::describeConnections());
        for (std::string entry; std::getline(text, entry);)
            if (!std::regex_match(entry, line)) odd.push_back(entry);
        ++listings;
    }
    for (auto& client : clients) client.join();
    EXPECT_TRUE(odd.empty()) << odd.front();
}

// The listing is an answer to a client: what another client's target carries as a secret is
// not handed on with it.
TEST_F(HttpServerTest, ListingConnectionsMasksTheSecretsOfTheTargetsItShows) {
    startServer();
    Client client(port());
    // A header value may begin with any byte, a line break included; the listing stays one line
    // per connection.
    client.send(get("/test/connections?X-Vorn-Token=s3cr3t-t0ken&password=hunter2&token=t0k2&keep=1",
                    "X-Vorn-Device-Name:\n2 forged - processing - GET /x\r\n"));
    auto response = client.read();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    EXPECT_NE(response->body.find(" - processing - GET /test/connections?X-Vorn-Token="), std::string::npos) << response->body;
    EXPECT_NE(response->body.find("keep=1"), std::string::npos) << response->body;
    for (const char* secret : {"s3cr3t-t0ken", "hunter2", "t0k2"}) EXPECT_EQ(response->body.find(secret), std::string::npos) << secret;
    EXPECT_NE(response->body.find(" (\\n2 forged - processing - GET /x)\n"), std::string::npos) << response->body;
    EXPECT_EQ(response->body.find("\n2 forged"), std::string::npos) << response->body;
}

TEST_F(HttpServerTest, RefusedRequestsDoNotGetAnEndlessConnection) {
    startServer({}, false);
    Client refused(port());
    refused.send(get("/test/a", "X-Vorn-Http-Pipeline: infinite\r\n"));
    auto response = refused.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_TRUE(listingEventuallyContains(" - waiting for pipelined request - 1 \n"));
    EXPECT_EQ(HttpServer::describeConnections().find("forever"), std::string::npos);
}

TEST_F(HttpServerTest, ARequestRefusedFromItsHeadLogsTheTimeItTook) {
    CapturedLog log;
    startServer({}, false);
    Client client(port());
    client.send("PUT /test/put HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    ASSERT_TRUE(log.waitFor("Completed: [127.0.0.1:"));
    for (const auto& [level, line] : log.lines()) {
        std::smatch took;
        if (line.find("Completed: [") == std::string::npos || !std::regex_search(line, took, std::regex(R"( (-?\d+)ms )"))) continue;
        EXPECT_LT(std::stoll(took[1]), 10000) << line;
        EXPECT_GE(std::stoll(took[1]), 0) << line;
    }
}
