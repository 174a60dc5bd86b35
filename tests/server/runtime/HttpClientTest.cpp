/*
 * Exercises the HTTP client against servers on the loopback address, covering redirects, time
 * limits, credentials, body limits, logging and header parsing. Ordinary routes come from an
 * httplib server started for each test of the fixture, while two small socket servers produce what
 * a well-behaved library would not: unanswered reused connections and answers cut off at a chosen
 * byte. A request returns its body and reports its outcome through a status: the HTTP code, 408
 * for a timeout, or a negated curl error code. The header tests call the receiving callback
 * directly, without a network.
 */
#include "server/runtime/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/Log.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::server {
namespace {

// A loopback answerer with the routes the client's failure paths need.
class HttpClientTest : public ::testing::Test {
protected:
    // The routes are registered before the listening thread starts, so the handler tables do not
    // change while requests are served.
    void SetUp() override {
        server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
        server_.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The number in the path counts the redirects still to come: /hops/2 leads to /hops/1
            // and /hops/0, three requests in all.
            const int left = std::stoi(req.matches[1]);
            if (left == 0) return res.set_content("arrived", "text/plain");
            res.set_redirect("/hops/" + std::to_string(left - 1));
        });
        // A redirect with a body of its own, to the URL and with the status the query names.
        auto redirect = [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 302;
            res.set_header("Location", req.get_param_value("to"));
            res.set_content("moved", "text/plain");
        };
        server_.Get("/redirect", redirect);
        server_.Post("/redirect", redirect);
        server_.Get("/credentials", credentials);
        server_.Post("/credentials", credentials);
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        server_.Get("/to-test-net", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://192.0.2.1:8080/x"); });
        server_.Get("/to-a-name", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://media.invalid/x"); });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
        });
        // Holds the answer back until TearDown releases it, or for ten seconds at most, which is
        // far longer than the one-second limit used by the timeout cases.
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(stallMutex_);
            stallReleased_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        // Binding comes first and separately, so the port the system picked is known before the
        // thread runs and before a test builds its URLs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits for the server to run, but for no more than about a second (500 times 2 ms), so a
        // failed start cannot hang the test.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    void TearDown() override {
        {
            // The flag is set under the mutex, so a handler between checking it and going to sleep
            // cannot miss the notification.
            std::lock_guard<std::mutex> lock(stallMutex_);
            released_ = true;
        }
        stallReleased_.notify_all();
        // Stopping comes after the release: a handler still waiting in /stall would otherwise hold
        // up the join until its ten seconds were over.
        server_.stop();
        thread_.join();
        // A sink may refer to local variables of the test, so it is also removed here for a test
        // that ended before doing so itself.
        setLogSinkForTests({});
    }

    static void echo(const httplib::Request& req, httplib::Response& res) {
        // The answer spells out what arrived as method|body|X-Test|Content-Length; a header that
        // was not sent leaves its place empty.
        res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Test") + "|" + req.get_header_value("Content-Length"),
                        "text/plain");
        // The header map allows repeated names, so both values go out and the client's choice
        // between them can be checked.
        res.headers.emplace("X-Dup", "first");
        res.headers.emplace("X-Dup", "second");
    }

    // What a request arrived with, credentials first.
    static void credentials(const httplib::Request& req, httplib::Response& res) {
        // A missing header leaves nothing between its bars: 'GET|||||t' means that neither token,
        // identifier nor authorization arrived, but X-Test did.
        res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Vorn-Token") + "|" +
                            req.get_header_value("X-Vorn-Client-Identifier") + "|" + req.get_header_value("Authorization") + "|" +
                            req.get_header_value("X-Test"),
                        "text/plain");
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex stallMutex_;
    std::condition_variable stallReleased_;
    // Guarded by stallMutex_, and the condition that stallReleased_ waits for.
    bool released_ = false;
};

TEST_F(HttpClientTest, GetAndPostCarryHeadersBodyAndStatus) {
    int64_t status = 0;
    HttpHeaders received;
    EXPECT_EQ(httpGet(url("/echo"), 5, {{"X-Test", "v"}}, &status, &received, true, ""), "GET||v|");
    EXPECT_EQ(status, 200);
    ASSERT_FALSE(received.empty());
    // Of a repeated field only the last value is kept, once, and at the end of the list.
    EXPECT_EQ(received.back(), (std::pair<std::string, std::string>("X-Dup", "second")));
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& h) { return h.first == "X-Dup"; }), 1);

    EXPECT_EQ(httpPost(url("/echo"), "a=1", 5, {}, &status, nullptr, true, ""), "POST|a=1||3");
    // An empty POST still goes out as a POST with a zero length.
    EXPECT_EQ(httpPost(url("/echo"), "", 5, {}, &status, nullptr, true, ""), "POST|||0");

    // A field with a line break in it is left out rather than sent as fields of its own.
    EXPECT_EQ(httpGet(url("/echo"), 5, {{"X-Other", "v\r\nX-Test: injected"}, {"X-Test\r\nX-Other", "w"}}, &status, nullptr, true, ""),
              "GET|||");
    EXPECT_EQ(status, 200);

    // An error status is still an answer: its body is returned and the code stays positive, so
    // callers have to test the status and not the body.
    EXPECT_EQ(httpGet(url("/missing"), 5, {}, &status, nullptr, true, ""), "not here");
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(isHttpSuccess(status));
}

TEST_F(HttpClientTest, FailuresBecomeNegativeOrTimeoutStatuses) {
    struct Case {
        std::string url;
        int32_t timeout;
        int64_t status;
        const char* body;
    };
    // Eight redirects are followed and a ninth is refused. A file URL is refused both when asked
    // for directly and as the target of a redirect. Failures of the transfer are negated curl
    // codes, so they cannot be mistaken for an HTTP status; a timeout is the exception and reads
    // as 408.
    const Case cases[] = {
        {url("/hops/8"), 5, 200, "arrived"},
        {url("/hops/9"), 5, -CURLE_TOO_MANY_REDIRECTS, ""},
        {url("/to-file"), 5, -CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"file:///etc/passwd", 5, -CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"ftp://127.0.0.1:1/x", 5, -CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"http://127.0.0.1:1/refused", 5, -CURLE_COULDNT_CONNECT, ""},
        {url("/stall"), 1, 408, ""},
        // The time limit covers the whole chain, not only its first hop.
        {url("/redirect?to=/stall"), 1, 408, ""},
    };
    for (const auto& c : cases) {
        int64_t status = 0;
        EXPECT_EQ(httpGet(c.url, c.timeout, {}, &status, nullptr, true, ""), c.body) << c.url;
        EXPECT_EQ(status, c.status) << c.url;
    }
    int64_t status = 0;
    // With following switched off the redirect itself is the result, so its 302 becomes visible.
    httpGet(url("/hops/1"), 5, {}, &status, nullptr, false, "");
    EXPECT_EQ(status, 302);
}

TEST_F(HttpClientTest, CredentialsFollowARedirectOnlyWithinTheirOrigin) {
    // Another origin on this machine: the same address on another port.
    httplib::Server other;
    // Uses the same handler as the fixture's server, so the answers from both origins can be
    // compared field by field.
    other.Get("/credentials", credentials);
    other.Post("/credentials", credentials);
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    std::thread otherThread([&] { other.listen_after_bind(); });
    for (int i = 0; i < 500 && !other.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(otherPort) + "/credentials";

    // Three fields that identify the caller and one that does not: X-Test has to survive the
    // change of origin, which shows that the others were removed selectively.
    const HttpHeaders headers = {
        {"X-Vorn-Token", "tok"}, {"X-Vorn-Client-Identifier", "id"}, {"Authorization", "Basic b"}, {"X-Test", "t"}};
    struct Case {
        const char* verb;
        std::string url;
        const char* answer;
    } cases[] = {
        {"GET", url("/redirect?to=/credentials"), "GET||tok|id|Basic b|t"},
        {"GET", url("/redirect?to=") + url("/credentials"), "GET||tok|id|Basic b|t"},
        {"GET", url("/redirect?to=") + elsewhere, "GET|||||t"},
        {"POST", url("/redirect?status=307&to=") + elsewhere, "POST|a=1||||t"},
        // A POST answered with 303 goes on as a GET, without its body.
        {"POST", url("/redirect?status=303&to=/credentials"), "GET||tok|id|Basic b|t"},
    };
    for (const Case& c : cases) {
        int64_t status = 0;
        // The body is passed for the GET cases as well, and their answers show that it is not sent
        // with them.
        EXPECT_EQ(httpRequest(c.verb, c.url, 5, headers, &status, nullptr, true, "a=1", ""), c.answer) << c.url;
        EXPECT_EQ(status, 200) << c.url;
    }

    // A streamed body gets only the final answer's bytes, not the redirect's.
    std::string streamed;
    auto ctx = std::make_shared<HttpRequestContext>(url("/redirect?to=") + elsewhere, "GET");
    ctx->headers = headers;
    ctx->userData = &streamed;
    // The callback has to return the number of bytes it took; curl treats a different count as a
    // write error and ends the transfer.
    ctx->writeCallback = [](char* data, size_t size, size_t count, void* userData) {
        static_cast<std::string*>(userData)->append(data, size * count);
        return size * count;
    };
    // With a callback of the caller's own the body goes there, and the returned string stays
    // empty.
    EXPECT_EQ(performHttpRequest(ctx), "");
    EXPECT_EQ(streamed, "GET|||||t");

    // The thread uses the local server by reference, so it has to be stopped and joined before
    // that server goes out of scope.
    other.stop();
    otherThread.join();
}

TEST_F(HttpClientTest, OversizedAnswerIsCutAtTheCapAndReported) {
    auto ctx = std::make_shared<HttpRequestContext>(url("/bytes/100000"), "GET");
    // A small cap makes the cut easy to see: of the 100000 bytes offered, exactly the first 4096
    // are returned.
    ctx->maxBufferedBody = 4096;
    EXPECT_EQ(performHttpRequest(ctx), std::string(4096, 'x'));
    EXPECT_EQ(ctx->httpCode, -CURLE_WRITE_ERROR);
    // The write error alone does not say why the transfer ended; this flag records that the body
    // was cut.
    EXPECT_TRUE(ctx->bodyTruncated);

    // The real limit: one byte over it fails, exactly at it passes.
    int64_t status = 0;
    // Both calls return a body of the same size, so only the status tells a complete answer of
    // exactly the limit from one that was cut. The time limit is longer here because the body is
    // large.
    EXPECT_EQ(httpGet(url("/bytes/" + std::to_string(kHttpMaxBufferedBody)), 30, {}, &status, nullptr, true, "").size(),
              kHttpMaxBufferedBody);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(httpGet(url("/bytes/" + std::to_string(kHttpMaxBufferedBody + 1)), 30, {}, &status, nullptr, true, "").size(),
              kHttpMaxBufferedBody);
    EXPECT_EQ(status, -CURLE_WRITE_ERROR);
}

TEST_F(HttpClientTest, HeadAndStreamedBodyReuseOneContext) {
    auto ctx = std::make_shared<HttpRequestContext>(url("/bytes/5000"), "HEAD");
    // Response fields are collected only on request, and for a HEAD they are the whole result: the
    // length says 5000 while the body is empty.
    ctx->wantResponseHeaders = true;
    EXPECT_EQ(performHttpRequest(ctx), "");
    EXPECT_EQ(ctx->httpCode, 200);
    auto length = std::find_if(ctx->respHeaders.begin(), ctx->respHeaders.end(), [](const auto& h) { return h.first == "Content-Length"; });
    ASSERT_NE(length, ctx->respHeaders.end());
    EXPECT_EQ(length->second, "5000");

    std::string streamed;
    // The context keeps its settings between requests, so whatever differs for the second one has
    // to be set again before the call.
    ctx->verb = "GET";
    ctx->wantResponseHeaders = false;
    ctx->userData = &streamed;
    ctx->writeCallback = [](char* data, size_t size, size_t count, void* userData) {
        static_cast<std::string*>(userData)->append(data, size * count);
        return size * count;
    };
    EXPECT_EQ(performHttpRequest(ctx), "");
    // Exactly 5000 bytes shows that nothing from the HEAD request was carried into the streamed
    // body.
    EXPECT_EQ(streamed, std::string(5000, 'x'));
}

TEST_F(HttpClientTest, TokensStayOutOfLogLinesAndQuietUrlsAreNotLogged) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink takes the lock because log lines need not arrive on the test's own thread.
    setLogSinkForTests([&](int, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    });
    int64_t status = 0;
    // The token is given both in the URL and in a header, with different digits, so a failing line
    // shows which of them leaked. The search below looks for their common beginning.
    httpGet(url("/echo?X-Vorn-Token=sekrit42"), 5, {{"X-Vorn-Token", "sekrit43"}}, &status, nullptr, true, "");
    // A connection that fails puts the URL on the error path, whose log lines must hide the token
    // as well.
    httpGet("http://127.0.0.1:1/x?auth_token=sekrit44", 5, {}, &status, nullptr, true, "");
    httpGet(url("/echo?from=metrics.vorn.tv"), 5, {}, &status, nullptr, true, "");
    // Lines still queued have to reach the sink before it is removed, or the checks below would
    // miss them.
    flushLog();
    setLogSinkForTests({});
    // Without this flag the test would also pass if nothing had been logged at all.
    bool sawRequestLine = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("sekrit"), std::string::npos) << line;
        EXPECT_EQ(line.find("metrics.vorn.tv"), std::string::npos) << line;
        if (line.find("HTTP requesting GET") != std::string::npos) sawRequestLine = true;
    }
    EXPECT_TRUE(sawRequestLine);
}

TEST_F(HttpClientTest, LoopbackOnlyGuardRefusesOtherDestinationsBeforeConnecting) {
    setenv("VORN_NET_LOOPBACK_ONLY", "1", 1);
    vorn::test::CapturedLog lines;
    // The refused text is the address as the client logs it: port 80 is filled in where the URL
    // names none, and an IPv6 address keeps its brackets. In the last case the first hop is on
    // loopback and the redirect's target is what gets refused.
    struct Case {
        std::string url;
        const char* refused;
    } cases[] = {
        {"http://192.0.2.1/services", "192.0.2.1:80"},
        {"https://[2001:db8::1]:8443/x", "[2001:db8::1]:8443"},
        {url("/to-test-net"), "192.0.2.1:8080"},
    };
    for (const Case& c : cases) {
        int64_t status = 0;
        EXPECT_EQ(httpGet(c.url, 30, {}, &status, nullptr, true, ""), "") << c.url;
        // The status is the same as for a port where nobody listens, so the log line checked next
        // is what proves that the guard acted.
        EXPECT_EQ(status, -CURLE_COULDNT_CONNECT) << c.url;
        EXPECT_EQ(lines.countAtLevel(LOG_LEVEL_ERROR, std::string("HTTP refused a connection to ") + c.refused + ": only loopback"), 1u)
            << c.url;
    }
    // A name is refused before it is looked up, on the first hop and on a redirect's.
    for (const std::string& name : {std::string("http://example.invalid/services"), url("/to-a-name")}) {
        int64_t status = 0;
        EXPECT_EQ(httpGet(name, 30, {}, &status, nullptr, true, ""), "") << name;
        // A refused name reads as a failed lookup and a refused address as a failed connection, so
        // the two stages can be told apart by the status.
        EXPECT_EQ(status, -CURLE_COULDNT_RESOLVE_HOST) << name;
    }
    EXPECT_EQ(lines.countAtLevel(LOG_LEVEL_ERROR, "HTTP refused a lookup of example.invalid: only loopback"), 1u);
    EXPECT_EQ(lines.countAtLevel(LOG_LEVEL_ERROR, "HTTP refused a lookup of media.invalid: only loopback"), 1u);
    int64_t status = 0;
    // Loopback addresses still work with the guard on, including for the fixture's own server.
    EXPECT_EQ(httpGet(url("/hops/0"), 5, {}, &status, nullptr, true, ""), "arrived");
    EXPECT_EQ(status, 200);
}

// A server that answers an HTTP/1.0 request as HTTP/1.1 without "Connection: close" and then
// closes the connection only when the next request arrives on it, unanswered: the slowest
// server a reused connection could meet, with the race lost on every hop. One connection at a
// time, each request read in one piece (loopback, small requests).
class OneRequestPerConnectionServer {
public:
    // A failure to bind or listen leaves port_ at 0 and starts no thread; the test checks the port
    // before using the server.
    OneRequestPerConnectionServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 8) != 0) return;
        // The address was bound with port 0, so the port the system chose has to be read back. The
        // thread starts only after port_ is set.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneRequestPerConnectionServer() {
        // The thread looks at this flag between waits of 100 ms on the listener. The listener is
        // closed after the join, since the thread still uses it until then.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Also true when the other side has closed the connection, since poll reports that as an
    // event; only a timeout or an error gives false.
    static bool readable(int fd, int milliseconds) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, milliseconds) == 1;
    }
    void serve() {
        // Idle waits count as rounds too, so without connections the loop ends after about 6.4
        // seconds even if nobody stops it.
        for (int i = 0; i < 64 && !stop_; ++i) {
            if (!readable(listener_, 100)) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            char request[2048];
            // One byte of the buffer is left free for the terminating zero that atoi needs.
            const ssize_t got = readable(fd, 2000) ? recv(fd, request, sizeof request - 1, 0) : 0;
            if (got > 0) {
                request[got] = 0;
                // The number starts after the ten characters of 'GET /hops/', and atoi stops at
                // the space behind it.
                const int left = std::atoi(request + 10);  // "GET /hops/<n> HTTP/1.0"
                const std::string answer =
                    left == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived"
                              : "HTTP/1.1 302 Found\r\nLocation: /hops/" + std::to_string(left - 1) + "\r\nContent-Length: 0\r\n\r\n";
                // With MSG_NOSIGNAL a connection the client has already closed gives an error here
                // instead of a signal that would end the test program.
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                // Whatever comes next on this connection (a request or the client's close) ends it.
                readable(fd, 2000);
            }
            close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Written by the serving thread and read by the test while that thread may still be running,
    // hence atomic.
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(HttpClientRedirects, EveryHopGoesOutOnAFreshConnection) {
    OneRequestPerConnectionServer server;
    ASSERT_GT(server.port(), 0);
    int64_t status = 0;
    EXPECT_EQ(httpGet("http://127.0.0.1:" + std::to_string(server.port()) + "/hops/8", 10, {}, &status, nullptr, true, ""), "arrived");
    EXPECT_EQ(status, 200);
    // The paths /hops/8 down to /hops/0 make nine requests, and each needs its own connection: a
    // second request on an old one would get no answer.
    EXPECT_EQ(server.connections(), 9);
}

// Answers each connection, in turn, with the next of its scripted byte strings, then closes it.
class ScriptedAnswerServer {
public:
    explicit ScriptedAnswerServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 8) != 0) return;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedAnswerServer() {
        // There is no stop flag: the thread ends by itself once the script is used up or when a
        // connection fails to come within five seconds.
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The requests received, each as it came in one read (loopback, small requests).
    std::vector<std::string> requests() {
        // Joining first means the list is complete and no longer written to. The destructor then
        // finds the thread no longer joinable and skips its own join.
        if (thread_.joinable()) thread_.join();
        return requests_;
    }

private:
    void serve() {
        // One connection uses up one answer, so a redirect followed on a new connection takes the
        // next string of the script.
        for (const std::string& answer : answers_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 5000) != 1) return;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char request[4096];
            pollfd asking{fd, POLLIN, 0};
            const ssize_t got = poll(&asking, 1, 2000) == 1 ? recv(fd, request, sizeof request, 0) : 0;
            // A failed read returns -1, which is raised to 0 and recorded as an empty request
            // instead of becoming a huge length.
            requests_.emplace_back(request, size_t(std::max<ssize_t>(got, 0)));
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Closing at once is part of the script: it ends a head in the middle, or marks the
            // end of a body sent without a length.
            close(fd);
        }
    }

    std::vector<std::string> answers_;
    std::vector<std::string> requests_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A connection closed before the head of the answer ended carries no answer, even where the
// status line came whole: an empty body taken for a 200 would be stored as a certificate or a
// downloaded extra.
TEST(HttpClientAnswers, AConnectionClosedWithinTheHeadIsNoAnswer) {
    // The first four answers break off before the blank line that ends a head, one of them after a
    // complete interim head, and none may pass for a 200 or be followed. The last is the
    // counterpart: its head is complete and names no length, so the close properly ends the body.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int64_t status;
        const char* body;
    } cases[] = {
        {"within a field", {"HTTP/1.1 200 OK\r\nContent-Le"}, -CURLE_PARTIAL_FILE, ""},
        {"after a whole field", {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"}, -CURLE_PARTIAL_FILE, ""},
        {"after an interim head", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"}, -CURLE_PARTIAL_FILE, ""},
        {"within a redirect's head", {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"}, -CURLE_PARTIAL_FILE, ""},
        {"a whole head, the body ending with the connection", {"HTTP/1.1 200 OK\r\n\r\nwhole"}, 200, "whole"},
    };
    for (const Case& c : cases) {
        for (const char* verb : {"GET", "POST"}) {
            // A fresh server for each verb, since the previous request has used up the script.
            ScriptedAnswerServer server(c.answers);
            int64_t status = 0;
            EXPECT_EQ(httpRequest(verb, server.url("/certificate"), 5, {}, &status, nullptr, true, "", ""), c.body)
                << c.name << " " << verb;
            EXPECT_EQ(status, c.status) << c.name << " " << verb;
        }
    }
}

// The caller is handed the fields of the answer it gets: those of a redirect followed on the way
// (its type, its cookies, its Location) or of an interim answer are not that answer's.
TEST(HttpClientAnswers, TheFieldsAreTheFinalAnswersOnly) {
    const std::vector<std::string> answers = {
        "HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Type: text/html\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok",
    };
    for (const char* verb : {"GET", "HEAD"}) {
        ScriptedAnswerServer server(answers);
        int64_t status = 0;
        HttpHeaders fields;
        httpRequest(verb, server.url("/extra"), 5, {}, &status, &fields, true, "", "");
        EXPECT_EQ(status, 200) << verb;
        // The whole list is compared, so a field left over from the 302 (Content-Type, Set-Cookie)
        // or from the 103 (Link) would make it fail.
        EXPECT_EQ(fields, (HttpHeaders{{"X-Final", "1"}, {"Content-Length", "2"}})) << verb;
    }
}

// A request without "Accept-Encoding" leaves the service free to pick a coding (a CDN that
// compresses XML does): the caller gets the document, not the compressed bytes of it.
TEST(HttpClientAnswers, AnEncodedAnswerIsHandedOverDecoded) {
    // The length is given explicitly because the data contains zero bytes, at which a string built
    // from the bare literal would end.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x28\xca\x4f\xcb\xcc\x49\x55\xb2"
        "\x52\x4a\xaf\xca\x2c\x50\xaa\x05\x00\xad\x60\x41\xa9\x12\x00\x00\x00",
        38);
    const std::string deflated(
        "\x78\x9c\xab\x56\x2a\x28\xca\x4f\xcb\xcc\x49\x55\xb2\x52\x4a\x49\x4d\xcb\x49"
        "\x2c\x49\x55\xaa\x05\x00\x53\x24\x07\x81",
        29);
    for (const auto& [coding, bytes] : {std::pair<std::string, std::string>{"gzip", gzipped}, {"deflate", deflated}}) {
        ScriptedAnswerServer server({"HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
                                     "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes});
        int64_t status = 0;
        // The decoded document names its own coding, so a mix-up between the two cases would show.
        EXPECT_EQ(httpGet(server.url("/profile"), 5, {}, &status, nullptr, true, ""), "{\"profile\":\"" + coding + "\"}") << coding;
        EXPECT_EQ(status, 200) << coding;
        // The request itself still names no coding the caller did not ask for.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << coding;
        EXPECT_EQ(requests[0].find("Accept-Encoding"), std::string::npos) << requests[0];
    }
}

TEST(HttpClientHeaders, KeepsTheLastValueOfANameAtTheEnd) {
    HttpHeaders list;
    // The lines are handed over one at a time, as curl does it. The loop copies each one into a
    // string of its own, because the callback takes a pointer to writable characters.
    for (std::string line : {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "A: 3\r\n", "\r\n"}) {
        // The callback has to report the full size as taken, even for the status line and the
        // blank line, which add no field; curl ends the transfer otherwise.
        EXPECT_EQ(HeaderReceived(line.data(), 1, line.size(), &list), line.size());
    }
    // The second A replaces the first and moves behind B, so the order follows the last appearance
    // of each name.
    EXPECT_EQ(list, (HttpHeaders{{"B", "2"}, {"A", "3"}}));
}

// A field's value is what stands between the colon and the line's end, whatever white space the
// sender put around it: "Content-Type:video/mp4" names video/mp4, not "ideo/mp4".
TEST(HttpClientHeaders, TheValueIsTakenWithoutTheSpaceAroundIt) {
    // Spaces and tabs are dropped on both sides, but the space inside 'video/mp4; charset=x'
    // stays. A line may end in a bare line feed, and a field without a value is kept with an empty
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Type:video/mp4\r\n", "video/mp4"},
        {"Content-Type: video/mp4\r\n", "video/mp4"},
        {"Content-Type:   video/mp4\r\n", "video/mp4"},
        {"Content-Type:\tvideo/mp4 \t\r\n", "video/mp4"},
        {"Content-Type: video/mp4; charset=x\n", "video/mp4; charset=x"},
        {"Content-Type:\r\n", ""},
        {"Content-Type: \r\n", ""},
    };
    for (const auto& [line, value] : cases) {
        HttpHeaders list;
        HeaderReceived(const_cast<char*>(line.data()), 1, line.size(), &list);
        // PrintToString writes the tabs and line ends as escapes, so a failing case can be
        // recognized in the output.
        EXPECT_EQ(list, (HttpHeaders{{"Content-Type", value}})) << testing::PrintToString(line);
    }
}

TEST(HttpClientHelpers, CaBundleAndSuccessRange) {
    EXPECT_TRUE(getCaBundlePath().ends_with("/cacert.pem"));
    // The constructor already fills in the certificate bundle, so a context built by hand has the
    // same one as the helper reports.
    EXPECT_EQ(HttpRequestContext("u", "GET").cacert, getCaBundlePath());
    // Success is the range 200 to 299, tested at both edges and one step outside each.
    EXPECT_FALSE(isHttpSuccess(199));
    EXPECT_TRUE(isHttpSuccess(200));
    EXPECT_TRUE(isHttpSuccess(299));
    EXPECT_FALSE(isHttpSuccess(300));
}

}  // namespace
}  // namespace vorn::server
