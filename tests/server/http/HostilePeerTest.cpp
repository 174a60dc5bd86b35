// The HTTP layer against peers that lie about framing, send more than they may, hold sockets
// open, flood pings without reading, or hide secrets and line breaks in what gets logged: each
// against the real server on loopback.
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/base/RequestText.h"
#include "server/http/HttpServer.h"
#include "server/http/NotificationStreams.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "tests/server/http/SocketTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Answers under "/peer" with what it read of the request, through the case-sensitive-looking
// names the handlers use.
class PeerEchoHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.peer"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/peer"); }
    // "/peer/small" takes 8 bytes of body, "/peer/none" none.
    uint64_t maxRequestBody(const HttpRequest& request) const override {
        if (request.pathComponents.size() == 3 && request.pathComponents[2] == "small") return 8;
        if (request.pathComponents.size() == 3 && request.pathComponents[2] == "none") return 0;
        return VornRequestHandler::maxRequestBody(request);
    }
    HttpReplyPtr handle(HttpRequest& request) override {
        auto token = request.headerMap.find("X-Vorn-Token");
        std::string text = request.method + " " + request.uri + " body=" + request.content +
                           " token=" + (token == request.headerMap.end() ? "" : token->second) +
                           " client=" + request.getHeader("X-Vorn-Client-Identifier");
        return HttpReply::create(200, text, "text/plain");
    }
};

// Lets everything in but "/peer/locked".
class LockedPathFilter : public SecurityFilter {
public:
    using SecurityFilter::check;
    int check(HttpRequest& request, bool) override { return request.uri.compare(0, 12, "/peer/locked") == 0 ? kRefuse : kAllow; }
};

class HostilePeer : public ::testing::Test {
protected:
    void startServer(HttpServerOptions options = {}) {
        ASSERT_TRUE(server_.start(options));
        server_->addHandler(std::make_shared<PeerEchoHandler>());
        server_->addHandler(std::make_shared<WebSocketRequestHandler>());
        server_->addFilter(&filter_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }
    uint16_t port() const { return server_.port(); }

    LockedPathFilter filter_;
    LoopbackServer server_;
};

std::string post(const std::string& target, const std::string& headers, const std::string& body = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// ---- one framing per body, header names in any case

TEST_F(HostilePeer, AmbiguousFramingGetsOne400AndTheConnectionCloses) {
    startServer();
    const std::string smuggled = "GET /peer/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* what;
        std::string headers;
        std::string body;
    } const cases[] = {
        {"length beside lower-case chunked", "Content-Length: 5\r\ntransfer-encoding: chunked\r\n", "0\r\n\r\n"},
        {"lower-case length beside chunked", "content-length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"},
        {"another coding before chunked", "TRANSFER-ENCODING: gzip, chunked\r\n", "0\r\n\r\n"},
        {"chunked twice over two fields", "Transfer-Encoding: chunked\r\ntransfer-encoding: chunked\r\n", "0\r\n\r\n"},
        {"an unknown coding alone", "Transfer-Encoding: identity\r\n", "hello"},
    };
    for (const Case& c : cases) {
        Client client(port());
        client.send(post("/peer/echo", c.headers, c.body) + smuggled);
        auto response = client.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, 400) << c.what;
        EXPECT_EQ(response->header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.closedByServer()) << c.what << ": the smuggled request must get no answer";
    }
}

// A head past the server's cap is not malformed, only too long: the peer is told which part to
// shorten (a query of 64 KiB or a cookie line that long), and nothing after it is read.
TEST_F(HostilePeer, AHeadPastTheCapIsAnsweredWithWhatToShorten) {
    startServer();
    const std::string tooLong(70 * 1024, 'a');
    struct Case {
        const char* what;
        std::string request;
        int status;
    } const cases[] = {
        {"long query", "GET /peer/echo?q=" + tooLong + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
        {"long cookie", "GET /peer/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: c=" + tooLong + "\r\n\r\n", 431},
        {"many headers",
         "GET /peer/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; lines.size() < 70 * 1024; ++i) lines += "X-Header-" + std::to_string(i) + ": value\r\n";
                 return lines;
             }() +
             "\r\n",
         431},
    };
    for (const Case& c : cases) {
        Client client(port());
        client.send(c.request);
        auto response = client.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_EQ(response->header("Connection"), "close") << c.what;
    }
}

TEST_F(HostilePeer, HeaderNamesAreFoundInAnyCase) {
    startServer();
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;
    } const cases[] = {
        {"lower-case chunked body", post("/peer/a", "transfer-encoding: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 200,
         "POST /peer/a body=hello token= client="},
        {"lower-case length", post("/peer/b", "content-length: 5\r\n", "hello"), 200, "POST /peer/b body=hello token= client="},
        {"lower-case identity headers", get("/peer/c", "x-vorn-token: t0k\r\nX-VORN-CLIENT-IDENTIFIER: dev\r\n"), 200,
         "GET /peer/c body= token=t0k client=dev"},
        {"lower-case range", get("/peer/d", "range: bytes=0-2\r\n"), 206, "GET"},
    };
    for (const Case& c : cases) {
        Client client(port());
        // A pipelined request after each shows the body ended where its framing said.
        client.send(c.request + get("/peer/next"));
        auto response = client.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_EQ(response->body, c.body) << c.what;
        auto next = client.read();
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->body, "GET /peer/next body= token= client=") << c.what;
    }
}

// ---- bodies: the head decides before a byte of the body is read

TEST_F(HostilePeer, BodiesAreRefusedOnTheirHeadBeforeAnyIsRead) {
    HttpServerOptions options;
    options.maxBodyInMemory = 1000;
    options.maxSpooledBody = 4000;
    startServer(options);
    CapturedLog log;
    struct Case {
        const char* what;
        std::string head;
        int status;
    } const cases[] = {
        {"in-memory body over its cap", post("/peer/echo", "Content-Length: 1001\r\n"), 413},
        {"spooled body over its cap", post("/library/metadata", "Content-Length: 4001\r\n"), 413},
        {"body over what its route takes", post("/peer/small", "Content-Length: 9\r\n"), 413},
        {"chunked body for a route that takes none", post("/peer/none", "Transfer-Encoding: chunked\r\n"), 413},
        {"spooled body for a refused peer", post("/peer/locked?x=1", "Content-Length: 10\r\n"), 401},
        {"refused peer, chunked body", post("/peer/locked/chunks", "Transfer-Encoding: chunked\r\n"), 401},
    };
    for (const Case& c : cases) {
        Client client(port());
        // Only the head: the answer comes without the body ever being sent.
        client.send(c.head);
        auto response = client.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_EQ(response->header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.closedByServer()) << c.what;
    }
    EXPECT_FALSE(log.contains("Using temporary file")) << "nothing may reach the disk";

    Client within(port());
    within.send(post("/peer/small", "Content-Length: 8\r\n", "12345678"));
    auto response = within.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "POST /peer/small body=12345678 token= client=");
}

TEST_F(HostilePeer, OnePeerSpoolsNoMoreThanItsShare) {
    HttpServerOptions options;
    options.maxSpoolPerPeer = 6000;
    startServer(options);
    CapturedLog log;
    const std::string head = post("/library/metadata", "Content-Length: 3500\r\n");
    Client first(port());
    first.send(head + std::string(10, 'a'));
    ASSERT_TRUE(log.waitFor("Using temporary file"));

    struct Case {
        const char* what;
        const char* source;
        bool refused;
    } const cases[] = {
        {"the same peer again, past its share", "127.0.0.1", true},
        {"another peer", "127.0.0.2", false},
    };
    for (const Case& c : cases) {
        Client client(port(), c.source);
        client.send(head);
        if (c.refused) {
            auto response = client.read();
            ASSERT_TRUE(response) << c.what;
            EXPECT_EQ(response->status, 413) << c.what;
            continue;
        }
        client.send(std::string(3500, 'b'));
        auto response = client.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_NE(response->status, 413) << c.what;
    }
    // The first body ends and gives its share back once its request is done.
    first.send(std::string(3490, 'a'));
    ASSERT_TRUE(first.read());
    int status = 413;
    for (int attempt = 0; attempt < 1000 && status == 413; ++attempt) {
        Client again(port());
        again.send(head);
        // A refusal comes at once on the head; an accepted head waits for its body.
        pollfd answer{again.fd(), POLLIN, 0};
        if (::poll(&answer, 1, 100) == 0) again.send(std::string(3500, 'c'));
        auto response = again.read();
        ASSERT_TRUE(response);
        status = response->status;
    }
    EXPECT_NE(status, 413);
}

// ---- WebSockets

std::string upgradeRequest() {
    return get("/:/websockets/notifications",
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
}
// The same with every field name in lower case: the upgrade must be found all the same.
std::string lowerCaseUpgradeRequest() {
    return get("/:/websockets/notifications",
               "upgrade: websocket\r\nconnection: Upgrade\r\nsec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
}

// One masked client frame (mask 0: the bytes go as they are).
std::string maskedFrame(int opcode, const std::string& payload) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (payload.size() <= 125) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame += std::string(4, '\0');
    return frame + payload;
}

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(HostilePeer, AClientThatPingsAndNeverReadsIsDropped) {
    startServer();
    // Small from the connect on: a buffer shrunk afterwards drops the pongs already sent into the
    // larger window, and now and then the two sockets then stall each other on loopback, so
    // that the pings stop reaching the server and nothing here is left to test.
    Client client(port(), nullptr, 4096);
    timeval sendLimit{5, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    client.send(upgradeRequest());
    auto response = client.read(true);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 101);

    const long before = residentBytes();
    std::string burst;
    const std::string ping = maskedFrame(9, std::string(125, 'p'));
    while (burst.size() < 64 * 1024) burst += ping;
    // At most 100 MB; the server drops the client long before.
    // A send that times out only says the server has not read yet (a busy machine): up to twelve
    // of them, a minute, before the client counts as kept.
    size_t sent = 0;
    bool dropped = false;
    int timeouts = 0;
    while (sent < 100u * 1024 * 1024) {
        ssize_t n = ::send(client.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++timeouts < 12) continue;
        if (n <= 0) {
            dropped = errno == ECONNRESET || errno == EPIPE;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    EXPECT_TRUE(dropped) << sent << " bytes of pings were taken without the client being dropped";
    EXPECT_LT(residentBytes() - before, 20L * 1024 * 1024);
}

TEST_F(HostilePeer, StreamsAreCappedPerPeerAndInAll) {
    HttpServerOptions options;
    options.maxStreamsPerPeer = 2;
    options.maxStreams = 3;
    startServer(options);
    CapturedLog log;
    struct Case {
        const char* source;
        int status;
    } const cases[] = {
        {"127.0.0.1", 101}, {"127.0.0.1", 101}, {"127.0.0.1", 429},  // the peer's cap
        {"127.0.0.2", 101}, {"127.0.0.3", 503},                      // the server's cap
    };
    std::vector<Client> open;
    for (const Case& c : cases) {
        Client client(port(), c.source);
        client.send(upgradeRequest());
        auto response = client.read(true);
        ASSERT_TRUE(response) << c.source;
        EXPECT_EQ(response->status, c.status) << c.source;
        if (c.status == 101) open.push_back(std::move(client));
    }
    // A closed stream gives its place back (once the server has seen it close).
    open.erase(open.begin());
    bool reopened = false;
    for (int attempt = 0; attempt < 1000 && !reopened; ++attempt) {
        Client later(port(), "127.0.0.3");
        later.send(upgradeRequest());
        auto response = later.read(true);
        ASSERT_TRUE(response);
        reopened = response->status == 101;
    }
    EXPECT_TRUE(reopened);
    // Every client is gone: the test ends once the server has let each of its streams go.
    open.clear();
    auto allGone = [&] {
        return log.countContaining("Removing notification stream") == log.countContaining("Creating a WebSocket for notification stream");
    };
    for (int i = 0; i < 100000 && !allGone(); ++i) std::this_thread::yield();
    EXPECT_TRUE(allGone());
}

TEST_F(HostilePeer, ASilentStreamIsPingedThenDropped) {
    HttpServerOptions options;
    // Asked for a sign of life half-way through its time-out, a stream that stays silent is dropped
    // once the answer is as late again.
    options.streamIdleTimeout = std::chrono::milliseconds(2000);
    startServer(options);
    Client client(port());
    client.send(upgradeRequest());
    auto response = client.read(true);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 101);
    EXPECT_EQ(client.readBytes(2), std::string("\x89\x00", 2)) << "a ping asks for a sign of life";
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HostilePeer, TextThatIsNotUtf8ClosesWith1007) {
    startServer();
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    } const cases[] = {
        {"plain", "hello", true},
        {"two-byte letter", "caf\xc3\xa9", true},
        {"broken sequence", "\xc3\x28", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
    };
    for (const Case& c : cases) {
        Client client(port());
        client.send(lowerCaseUpgradeRequest());
        auto response = client.read(true);
        ASSERT_TRUE(response) << c.what;
        ASSERT_EQ(response->status, 101) << c.what;
        client.send(maskedFrame(1, c.text) + maskedFrame(9, "p"));
        // A valid text is taken (and ignored): the ping after it is answered. An invalid one closes.
        std::string expected = c.valid ? std::string("\x8a\x01p", 3) : std::string("\x88\x02\x03\xef", 4);
        EXPECT_EQ(client.readBytes(expected.size()), expected) << c.what;
    }
}

// ---- logs

TEST_F(HostilePeer, LoggedRequestTextIsEscapedAndMasked) {
    struct Case {
        const char* text;
        const char* logged;
    } const cases[] = {
        {"GET /a?X-Vorn-Token=s3cret&b=1", "GET /a?X-Vorn-Token=xxxxxx&b=1"},
        {"/a?auth_token=s3cret", "/a?auth_token=xxxxxx"},
        {"/a?ACCESS_TOKEN=s3cret&x", "/a?ACCESS_TOKEN=xxxxxx&x"},
        {"/a?X-Vorn-Token%3Ds3cret", "/a?X-Vorn-Token%3Dxxxxxx"},
        {"x-vorn-token: s3cret\r\nNext: 1", "x-vorn-token: xxxxxx\\r\\nNext: 1"},
        {"/a?mytoken=kept", "/a?mytoken=kept"},
        {"line\r\n2026-01-01 ERROR forged\x1b\\", "line\\r\\n2026-01-01 ERROR forged\\x1b\\\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(loggableRequestText(c.text), c.logged) << c.text;
    EXPECT_EQ(loggableRequestText(std::string(2000, 'a'), 10), "aaaaaaaaaa...");
}

TEST_F(HostilePeer, MalformedRequestsAndMessagesAreLoggedWithoutSecretsOrLineBreaks) {
    startServer();
    CapturedLog log;
    {
        Client client(port());
        client.send("GET /a b c HTTP/1.1\r\nX-Vorn-Token: s3cret-value\r\n\x01\r\n\r\n");
        auto response = client.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
    }
    {
        Client client(port());
        client.send(upgradeRequest());
        ASSERT_TRUE(client.read(true));
        client.send(maskedFrame(1, "hi\r\nERROR forged access_token=s3cret-value"));
        ASSERT_TRUE(log.waitFor("Ignoring unexpected message"));
    }
    {
        Client client(port());
        client.send(get("/peer/x?auth_token=s3cret-value&access_token=s3cret-value"));
        ASSERT_TRUE(client.read());
    }
    ASSERT_TRUE(log.waitFor("Error parsing HTTP request"));
    for (const auto& [level, line] : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of("\r\x01"), std::string::npos) << line;
        std::string body = line.substr(0, line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0));
        EXPECT_EQ(body.find('\n'), std::string::npos) << line;
    }
}

// Targets and identity values are decoded before they name a file or a user: a line break a peer
// hides in them as %0A must not start a forged line of its own in the log.
TEST_F(HostilePeer, DecodedTargetsAndUserNamesAreLoggedOnOneLine) {
    startServer();
    CapturedLog log;
    for (const char* target : {"/:/resources/a%0AERROR%20-%20forged-line", "/:/resources/b%0D%0AERROR%20-%20forged-line"}) {
        Client client(port());
        client.send(get(target));
        auto response = client.read();
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 404) << target;
    }
    ASSERT_TRUE(log.waitFor("Couldn't find the file to stream"));
    EXPECT_GE(log.countContainingOnOneLine("forged-line"), 2);
}

// ---- listen queue

// The listener's queue as the kernel reports it (sock_diag: the queue limit of a listener).
int listenerQueueLimit(uint16_t port) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1 << 10;  // listening
    message.request.id.idiag_sport = htons(port);
    int limit = -1;
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[16384];
        for (int reads = 0; reads < 16 && limit < 0; ++reads) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bool done = false;
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                auto* answer = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(answer->id.idiag_sport) == port) limit = static_cast<int>(answer->idiag_wqueue);
            }
            if (done) break;
        }
    }
    ::close(fd);
    return limit;
}

TEST_F(HostilePeer, TheListenQueueIsTheSystemMaximum) {
    startServer();
    int system = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> system;
    EXPECT_GE(listenBacklog(), SOMAXCONN);
    EXPECT_EQ(listenerQueueLimit(port()), system);
}

}  // namespace
