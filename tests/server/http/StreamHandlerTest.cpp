#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "server/http/StreamHandler.h"
#include "server/http/StreamSession.h"
#include "server/http/VornRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Upgrades when asked to and echoes every line it reads, upper-cased.
class EchoStream : public StreamHandler {
public:
    explicit EchoStream(bool accept) : accept_(accept) {}
    void handshake(HttpRequest&, HttpReply& reply) override {
        reply.status = accept_ ? 101 : 400;
        reply.addHeader("Upgrade", "echo");
    }
    void processInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!inputRing.empty()) {
            char c = inputRing.front();
            inputRing.pop_front();
            pending_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (!writing_ && !pending_.empty()) startWrite();
    }
    void onWritable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++writable_;
        writing_ = false;
        changed_.notify_all();
        if (!pending_.empty()) startWrite();
    }
    void onError() override {
        std::lock_guard<std::mutex> lock(mutex_);
        errored_ = true;
        changed_.notify_all();
    }
    void onAttached() override { ++attachCalls; }

    bool waitForWritable(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return writable_ >= count; });
    }
    bool waitForError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return errored_; });
    }
    int writableCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writable_;
    }

    std::atomic<int> attachCalls{0};

private:
    void startWrite() {
        sending_ = std::move(pending_);
        pending_.clear();
        writing_ = true;
        write(sending_.data(), sending_.size());
    }
    bool accept_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::string sending_;
    bool writing_ = false;
    int writable_ = 0;
    bool errored_ = false;
};

class StreamSource : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.stream"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/stream"); }
    HttpReplyPtr handle(HttpRequest& request) override {
        last = std::make_shared<EchoStream>(request.uri == "/stream/accept");
        return HttpReply::createNotificationStreamReply(last);
    }
    std::shared_ptr<EchoStream> last;
};

// Records what reaches the base class.
class RingProbe : public StreamHandler {
public:
    void onError() override {}
    void processInput() override { ++processed; }
    std::string ring() const { return std::string(inputRing.begin(), inputRing.end()); }
    int processed = 0;
};

class StreamHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        source_ = std::make_shared<StreamSource>();
        server_->addHandler(source_);
        server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }

    AllowAll allow_;
    std::shared_ptr<StreamSource> source_;
    LoopbackServer server_;
};

}  // namespace

TEST(StreamHandlerBase, DetachedHandlersWriteNothingAndTheRingKeepsTheNewestBytes) {
    RingProbe probe;
    EXPECT_EQ(probe.write("abc", 3), 0);
    probe.requestWakeUp(1);
    std::string input = patternBytes(5000);
    probe.onData(input.data(), input.size());
    EXPECT_EQ(probe.processed, 1);
    EXPECT_EQ(probe.ring(), input.substr(5000 - 4096));
}

TEST_F(StreamHandlerTest, AcceptedStreamOwnsTheConnectionBothWays) {
    Client client(server_->boundPort());
    client.send(get("/stream/accept", "Connection: Upgrade\r\n"));
    auto upgrade = client.read(true);
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->status, 101);
    EXPECT_EQ(upgrade->header("Upgrade"), "echo");
    std::shared_ptr<EchoStream> stream = source_->last;
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->attachCalls.load(), 1);
    // The connection offers a first write as soon as the stream begins.
    ASSERT_TRUE(stream->waitForWritable(1));

    client.send("hello");
    EXPECT_EQ(client.readBytes(5), "HELLO");
    ASSERT_TRUE(stream->waitForWritable(2));
    client.send(std::string(3000, 'a'));
    EXPECT_TRUE(client.readBytes(3000) == std::string(3000, 'A'));

    // Wake-ups requested while one is pending collapse into one call.
    int before = stream->writableCount();
    stream->requestWakeUp(1);
    stream->requestWakeUp(1);
    ASSERT_TRUE(stream->waitForWritable(before + 1));
    stream->requestWakeUp(30);
    ASSERT_TRUE(stream->waitForWritable(before + 2));
    EXPECT_EQ(stream->writableCount(), before + 2);

    // The handler ends the stream; the connection tells it and lets it go.
    stream->connection()->shutdown();
    EXPECT_TRUE(stream->waitForError());
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(StreamHandlerTest, RefusedStreamAnswersAndCloses) {
    Client client(server_->boundPort());
    client.send(get("/stream/refuse"));
    auto refused = client.read(true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(client.closedByServer());
    std::shared_ptr<EchoStream> stream = source_->last;
    ASSERT_TRUE(stream);
    // Attached, then detached again: nothing holds the connection any more.
    EXPECT_EQ(stream->attachCalls.load(), 2);
    EXPECT_FALSE(stream->connection());
    EXPECT_EQ(stream->write("x", 1), 0);
}

namespace {

// Counts what the connection tells it, in order: 'i' for a call for a sign of life, 'e' for the end.
class IdleProbe : public StreamHandler {
public:
    void handshake(HttpRequest&, HttpReply& reply) override { reply.status = 101; }
    void processInput() override { inputRing.clear(); }
    void onIdle() override { events += 'i'; }
    void onError() override { events += 'e'; }
    std::string events;
};

}  // namespace

// A server stopped (a frozen container, a debugger) past a stream's whole idle time-out never
// got to ask its peer for a sign of life: the peer is asked at the continue, not dropped for it.
TEST(StreamSessionIdle, AServerStoppedPastTheTimeOutAsksBeforeItDrops) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket served(io);
    acceptor.accept(served);

    constexpr auto timeout = std::chrono::milliseconds(400);
    auto probe = std::make_shared<IdleProbe>();
    auto session = std::make_shared<StreamSession>(std::move(served), probe, nullptr, timeout, nullptr);
    HttpRequest request;
    HttpReply reply;
    session->begin(request, reply, [](StreamSession::Socket&, HttpReply&) { return true; });
    io.poll();  // the stream starts reading and its idle tick is set

    // The stop: nothing of the server runs for longer than the whole time-out.
    auto resumed = std::chrono::steady_clock::now() + timeout * 2;
    std::this_thread::sleep_until(resumed);
    // The continue: the tick that was due runs.
    for (int i = 0; i < 1000 && probe->events.empty(); ++i) io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_EQ(probe->events, "i");

    // A peer that still says nothing is dropped in due course.
    for (int i = 0; i < 1000 && probe->events.find('e') == std::string::npos; ++i) io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_EQ(probe->events, "ie");
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, timeout / 2) << "the peer had time to answer";
}
