#include "platform/net/EventSource.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

using platform::net::EventSource;
using platform::net::ServerSentEvent;
using platform::net::ServerSentEventParser;

namespace {

TEST(ServerSentEventParser, CutsEventsByTheStreamRules) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> expected;  // "id|event|data" per event
    };
    const Case cases[] = {
        {{"data: a\n\n"}, {"|message|a"}},
        {{"data: a\r\ndata: b\r\n\r\n"}, {"|message|a\nb"}},                               // CRLF, two data lines
        {{"id: 7\nevent: ping\ndata:x\n\n", "data: y\n\n"}, {"7|ping|x", "7|message|y"}},  // ids carry over
        {{": keep-alive\n\n", "event: empty\n\n"}, {}},                                    // comments and data-less blocks
        {{"da", "ta: spl", "it\r", "\n\r\n"}, {"|message|split"}},                         // any piece boundaries
        {{"data\n\n"}, {"|message|"}},                                                     // a field without a colon
        {{"\357\273\277data: a\n\n"}, {"|message|a"}},                                     // a byte order mark opens the stream
        {{"\357", "\273", "\277data: b\n\n"}, {"|message|b"}},                             // in pieces too
        {{"data: a\n\n\357\273\277data: b\n\n"}, {"|message|a"}},                          // only there
    };
    for (const auto& c : cases) {
        ServerSentEventParser parser;
        std::vector<std::string> got;
        for (const auto& piece : c.pieces)
            parser.feed(piece, [&](const ServerSentEvent& e) { got.push_back(e.lastEventID + "|" + e.event + "|" + e.data); });
        EXPECT_EQ(got, c.expected) << c.pieces.front();
    }
}

// A peer that never ends an event must not fill memory: an event beyond the limit is dropped, in
// one long line or in many data lines, and the events after it arrive as usual.
TEST(ServerSentEventParser, DropsAnEventBeyondTheLimitAndGoesOn) {
    const size_t limit = ServerSentEventParser::kMaxEventBytes;
    const std::string longLine = "data: " + std::string(limit + 1, 'x') + "\n";
    std::string manyLines;
    for (size_t data = 0; data <= limit; data += 1001) manyLines += "data: " + std::string(1000, 'y') + "\n";  // joined by "\n"
    for (const auto& [name, oversized] : {std::pair<std::string, std::string>{"one line", longLine}, {"many lines", manyLines}}) {
        ServerSentEventParser parser;
        std::vector<std::string> got;
        auto record = [&](const ServerSentEvent& e) { got.push_back(e.event + "|" + e.data.substr(0, 16)); };
        parser.feed("event: big\n", record);
        for (size_t at = 0; at < oversized.size(); at += 65536) parser.feed(oversized.substr(at, 65536), record);
        parser.feed("data: still big\n\ndata: after\n\n", record);
        EXPECT_EQ(got, std::vector<std::string>{"message|after"}) << name;
    }
}

class Recorder : public platform::net::EventSourceDelegate {
public:
    void eventSourceDidOpen(EventSource&) override { add("open"); }
    void eventSourceDidClose(EventSource&) override { add("closed"); }
    void eventSourceDidFail(EventSource&, const platform::ErrorPtr& error) override {
        add("failed " + std::to_string(error ? error->code() : 0));
    }
    void eventSourceDidReceiveEvent(EventSource&, const ServerSentEvent& event) override { add("event " + event.data); }

    // Waits (bounded) until `count` reports arrived.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.size() >= count; });
        return reports_;
    }

private:
    void add(std::string report) {
        std::lock_guard g(m_);
        reports_.push_back(std::move(report));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> reports_;
};

class EventSourceStream : public ::testing::Test {
protected:
    vorn::test::FakeMediaServer server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    std::shared_ptr<EventSource> open(const std::string& path) {
        platform::net::URLRequest request;
        request.URL = server.baseURL() + path;
        request.setValueForHTTPHeaderField("abc", "X-Vorn-Token");
        auto source = EventSource::create(request);
        source->setDelegate(recorder);
        source->open();
        return source;
    }
};

TEST_F(EventSourceStream, DeliversEventsThenReportsTheEndAsAFailure) {
    server.script("/:/eventsource/notifications", {200, "data: {\"a\":1}\n\nid: 2\ndata: two\n\n", "text/event-stream"});
    auto source = open("/:/eventsource/notifications");
    auto reports = recorder->waitFor(4);
    EXPECT_EQ(reports, (std::vector<std::string>{"open", "event {\"a\":1}", "event two", "failed -1005"}));
    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("X-Vorn-Token"), "abc");
    EXPECT_FALSE(source->isOpen());
}

TEST_F(EventSourceStream, AnErrorAnswerIsNoStream) {
    server.script("/events", {503, "data: not an event\n\n", "text/event-stream"});
    auto source = open("/events");
    EXPECT_EQ(recorder->waitFor(1), std::vector<std::string>{"failed 503"});
}

// A channel the server moved is followed there, as the platform's own streams are: the token goes
// only to the host the caller named, and a chain that never ends fails like any other.
TEST_F(EventSourceStream, FollowsRedirectsToTheStream) {
    vorn::test::FakeMediaServer other;
    auto moved = [](int status, std::string to) {
        return vorn::test::ScriptedAnswer(status, "moved", "text/plain", {{"Location", std::move(to)}});
    };
    server.script("/moved", moved(301, "/:/eventsource/notifications"));
    server.script("/away", moved(307, other.baseURL() + "/stream"));
    server.script("/:/eventsource/notifications", {200, "data: here\n\n", "text/event-stream"});
    other.script("/stream", {200, "data: there\n\n", "text/event-stream"});
    for (int i = 1; i <= 9; ++i) server.script("/hops/" + std::to_string(i), moved(302, "/hops/" + std::to_string(i - 1)));

    auto local = open("/moved");
    EXPECT_EQ(recorder->waitFor(3), (std::vector<std::string>{"open", "event here", "failed -1005"}));
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests().back().header("X-Vorn-Token"), "abc");

    recorder = std::make_shared<Recorder>();
    auto away = open("/away");
    EXPECT_EQ(recorder->waitFor(3), (std::vector<std::string>{"open", "event there", "failed -1005"}));
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests().front().hasHeader("X-Vorn-Token"));
    EXPECT_EQ(other.requests().front().header("Accept"), "text/event-stream");

    recorder = std::make_shared<Recorder>();
    auto endless = open("/hops/9");
    EXPECT_EQ(recorder->waitFor(1), std::vector<std::string>{"failed -1007"});
}

TEST_F(EventSourceStream, TheOwnersCloseIsReportedAndEndsEveryOtherReport) {
    server.script("/slow", {200, "data: late\n\n", "text/event-stream", {}, 3.0});
    auto source = open("/slow");
    EXPECT_TRUE(source->isConnecting());
    source->close();
    source->close();
    EXPECT_EQ(recorder->waitFor(1), std::vector<std::string>{"closed"});
    auto queue = source->callbackQueue();
    source.reset();      // joins the stream's thread without waiting for the answer
    queue->sync([] {});  // whatever was queued before has run (or found the source gone)
    EXPECT_EQ(recorder->waitFor(1).size(), 1u);
}

// The owner may open a stream on one thread while another closes it (a new request answered as the
// account changes): the close wins or comes after, and nothing but "closed" is ever reported.
TEST_F(EventSourceStream, AnOpenAndACloseOnTwoThreadsLeaveTheStreamClosed) {
    server.script("/held", {200, "data: late\n\n", "text/event-stream"});
    server.holdAnswers("/held");
    platform::net::URLRequest request;
    request.URL = server.baseURL() + "/held";
    for (int round = 0; round < 100; ++round) {
        auto source = EventSource::create(request);
        auto quiet = std::make_shared<Recorder>();
        source->setDelegate(quiet);
        std::atomic<bool> go{false};
        std::thread closer([source, &go] {
            while (!go.load()) std::this_thread::yield();
            source->close();
        });
        go.store(true);
        source->open();
        closer.join();
        EXPECT_FALSE(source->isOpen()) << round;
        EXPECT_FALSE(source->isConnecting()) << round;
        auto queue = source->callbackQueue();
        source.reset();
        queue->sync([] {});
        for (const auto& report : quiet->waitFor(0)) EXPECT_EQ(report, "closed") << round;
    }
    server.releaseAnswers("/held");
}

// Holds the callback queue on the first event until released, as a busy delegate would.
class StalledRecorder : public Recorder {
public:
    void eventSourceDidReceiveEvent(EventSource& source, const ServerSentEvent& event) override {
        {
            std::unique_lock lock(m_);
            cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
        }
        ++events;
        if (events == 1) Recorder::eventSourceDidReceiveEvent(source, event);
    }
    void release() {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::atomic<size_t> events{0};

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// A server that sends events faster than the delegate takes them fills only a bounded backlog, of
// large events or of tiny ones: the stream then fails, after the events already waiting, so the
// owner reconnects.
TEST_F(EventSourceStream, EventsThatOutrunTheDelegateFailTheStreamPastTheBound) {
    for (size_t dataBytes : {size_t(1000), size_t(1)}) {
        const std::string event = "data: " + std::string(dataBytes, 'e') + "\n\n";
        const size_t bound = EventSource::kMaxWaitingEventBytes / (EventSource::kWaitingEventOverheadBytes + dataBytes);
        const size_t total = bound + bound / 4;
        std::string body;
        body.reserve(total * event.size());
        for (size_t i = 0; i < total; ++i) body += event;
        const std::string path = "/flood/" + std::to_string(dataBytes);
        server.script(path, {200, body, "text/event-stream"});
        auto stalled = std::make_shared<StalledRecorder>();
        recorder = stalled;
        auto source = open(path);
        // The stream ends while the delegate is still held on its first event. Asked in the order
        // its states come (connecting, then open), so a stream that opens between the two questions
        // is not taken for one that ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((source->isConnecting() || source->isOpen()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(source->isConnecting() || source->isOpen()) << dataBytes;
        stalled->release();
        auto reports = stalled->waitFor(3);
        ASSERT_EQ(reports.size(), 3u) << dataBytes;
        EXPECT_EQ(reports[0], "open") << dataBytes;
        EXPECT_EQ(reports[2], "failed " + std::to_string(platform::net::URLErrorDataLengthExceedsMaximum)) << dataBytes;
        EXPECT_LE(stalled->events.load(), bound) << dataBytes;
        EXPECT_GT(stalled->events.load(), 0u) << dataBytes;
    }
}

}  // namespace

// A time-out under a second still bounds the silence of a channel whose peer took the connection
// and never answers.
TEST_F(EventSourceStream, ATimeOutUnderASecondStillEndsASilentChannel) {
    uint16_t port = 0;
    const int silent = vorn::test::loopbackListener(port);
    platform::net::URLRequest request;
    request.URL = "http://127.0.0.1:" + std::to_string(port) + "/events";
    request.timeoutInterval = 0.5;
    auto source = EventSource::create(request);
    source->setDelegate(recorder);
    source->open();
    EXPECT_EQ(recorder->waitFor(1), std::vector<std::string>{"failed " + std::to_string(platform::net::URLErrorTimedOut)});
    source->close();
    ::close(silent);
}

// Refused its thread (the process at its thread limit), a stream fails as one that cannot
// connect does, and one opened later, once threads can be had, runs.
TEST_F(EventSourceStream, AStreamRefusedItsThreadFailsAndALaterOneRuns) {
    server.script("/events", {200, "data: after\n\n", "text/event-stream"});
    // A running program's queues have their workers already; the failure is reported on one.
    vorn::test::Gate warm;
    platform::dispatch::DispatchQueue::createSerial("test.warm")->async([&] { warm.release(); });
    ASSERT_TRUE(warm.wait());
    std::shared_ptr<EventSource> refusedSource;
    bool threw = false;
    {
        vorn::test::RefusedThreads refused;
        try {
            refusedSource = open("/events");
        } catch (const std::exception&) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(recorder->waitFor(1), std::vector<std::string>{"failed " + std::to_string(EAGAIN)});
    ASSERT_TRUE(refusedSource);
    EXPECT_FALSE(refusedSource->isOpen());

    auto source = open("/events");
    auto reports = recorder->waitFor(4);
    EXPECT_EQ(reports, (std::vector<std::string>{"failed " + std::to_string(EAGAIN), "open", "event after", "failed -1005"}));
}
