/*
 * Opens a thousand idle connections to a loopback server and divides the growth of heap and
 * session pages by their number, once before any request and once after each connection has had
 * one answer. The server's own connection listing tells when all of them have reached the state to
 * be measured. Finally it closes them and waits for the session pages to be returned.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "server/http/HttpServer.h"
#include "server/http/VornRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"

#if defined(VORN_THREAD_SANITIZER) || defined(VORN_ADDRESS_SANITIZER)
#define VORN_HEAP_COUNTS_ARE_REAL 0
#else
#define VORN_HEAP_COUNTS_ARE_REAL 1
#endif

using namespace vorn::server;
using namespace vorn::test;

namespace {

class SmallAnswer : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.small"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/small"); }
    HttpReplyPtr handle(HttpRequest&) override { return HttpReply::create(200, "<MediaContainer size=\"0\"/>", "text/xml"); }
};

// Sessions live on pages of their own, outside the allocator: they count as heap here.
size_t heapInUse() { return mallinfo2().uordblks + HttpServer::sessionMemoryInUse(); }

// Counts the lines of the server's connection listing that contain the text; an empty text matches
// every line.
size_t listedLines(const std::string& text) {
    size_t count = 0;
    std::istringstream lines(HttpServer::describeConnections());
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// Polls every 20 ms for up to 20 seconds. The count is a minimum, so further matching connections
// do no harm.
bool waitForListed(const std::string& text, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (listedLines(text) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A bare loopback socket: the client side must not weigh on the server's heap figure.
int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without a receive time-out, a server that never answers would block the test for good
    // instead of failing it after five seconds.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed here and -1 returned; otherwise the caller owns it and
    // must close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Idle connections are what a busy household keeps open all day; each must cost little heap,
// both before its first byte and after a kept-alive request.
TEST(ConnectionMemory, AnIdleConnectionCostsAtMostSixteenKilobytesOfHeap) {
    if (!VORN_HEAP_COUNTS_ARE_REAL) GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
    constexpr size_t kConnections = 1000;
    constexpr size_t kBudget = 16 * 1024;
    AllowAll allow;
    LoopbackServer server;
    ASSERT_TRUE(server.start());
    server->addHandler(std::make_shared<SmallAnswer>());
    server->addFilter(&allow);
    server.run();
    {
        // One full request before the baseline, so that memory set up on first use is not charged
        // to the idle connections.
        Client warm(server.port());
        warm.send(get("/small"));
        ASSERT_TRUE(warm.read());
    }
    ASSERT_TRUE(waitForListed("", 0));
    std::vector<int> fds;
    // Reserved before the baseline is taken, so the vector's own storage stays out of the
    // difference.
    fds.reserve(kConnections);
    size_t before = heapInUse();
    size_t pagesBefore = HttpServer::sessionMemoryInUse();
    for (size_t i = 0; i < kConnections; ++i) {
        int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    // Connecting succeeds before the server has set up its session, so measuring earlier could
    // miss some of the cost.
    ASSERT_TRUE(waitForListed(" - waiting for request ", kConnections));
    size_t fresh = heapInUse();
    // With 1000 connections the total growth may reach 16,384,000 bytes.
    EXPECT_LE((fresh - before) / kConnections, kBudget) << (fresh - before) / kConnections << " bytes each before the first byte";

    std::string request = get("/small");
    for (int fd : fds) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    for (int fd : fds) {
        char reply[4096];
        ASSERT_GT(::recv(fd, reply, sizeof reply, 0), 0);
    }
    // A reply can arrive before its session has returned to waiting; the listing shows when every
    // connection is idle again after one request.
    ASSERT_TRUE(waitForListed(" - waiting for pipelined request - 1 ", kConnections));
    size_t served = heapInUse();
    EXPECT_LE((served - before) / kConnections, kBudget) << (served - before) / kConnections << " bytes each after one request";
    std::printf("heap per idle connection: %zu bytes before the first byte, %zu after one request\n", (fresh - before) / kConnections,
                (served - before) / kConnections);
    for (int fd : fds) ::close(fd);
    // The sessions' own pages go back as the connections end.
    for (int i = 0; i < 2000 && HttpServer::sessionMemoryInUse() > pagesBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(HttpServer::sessionMemoryInUse(), pagesBefore);
}
