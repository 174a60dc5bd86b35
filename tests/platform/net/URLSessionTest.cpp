#include "platform/net/URLSession.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

using namespace platform::net;
using vorn::test::FakeService;
using vorn::test::ScriptedAnswer;

namespace {

struct Outcome {
    std::string data;
    std::optional<HTTPURLResponse> response;
    platform::ErrorPtr error;
    bool onDelegateQueue = false;
};

// Runs one task to its end (bounded) and answers what its completion saw.
Outcome load(const URLSessionPtr& session, URLRequest request, const std::function<void(const URLSessionDataTaskPtr&)>& meanwhile = {}) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto task =
        session->dataTaskWithRequest(std::move(request), [promise, session](const std::string& data, const auto& response, auto error) {
            promise->set_value({data, response, error, session->delegateQueue()->isCurrent()});
        });
    auto future = promise->get_future();
    task->resume();
    if (meanwhile) meanwhile(task);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {"", std::nullopt, nullptr, false};
    return future.get();
}

URLRequest get(const std::string& url, double timeout = 10) {
    URLRequest request;
    request.URL = url;
    request.timeoutInterval = timeout;
    return request;
}

int64_t errorCode(const Outcome& outcome) { return outcome.error ? outcome.error->code() : 0; }

// `plain` as a gzip stream.
std::string gzipped(const std::string& plain) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, uLong(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A loopback port that takes connections into its backlog and never answers them.
struct SilentPort {
    SilentPort() {
        uint16_t port = 0;
        fd = vorn::test::loopbackListener(port);
        URL = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~SilentPort() { ::close(fd); }
    int fd = -1;
    std::string URL;
};

// A loopback server that answers one request with a body it sends a byte at a time.
struct TricklingServer {
    TricklingServer(std::string body, std::chrono::milliseconds gap) : silent() {
        server = std::thread([this, body = std::move(body), gap] {
            int client = ::accept(silent.fd, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            for (char c : body) {
                std::this_thread::sleep_for(gap);
                if (::send(client, &c, 1, MSG_NOSIGNAL) != 1) break;
            }
            ::close(client);
        });
    }
    ~TricklingServer() {
        ::shutdown(silent.fd, SHUT_RDWR);
        server.join();
    }
    SilentPort silent;
    std::thread server;
};

// A loopback server that answers one request with the bytes given, then closes the connection.
struct OneAnswerServer {
    explicit OneAnswerServer(std::string bytes) {
        server = std::thread([this, bytes = std::move(bytes)] {
            int client = ::accept(silent.fd, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            (void)::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~OneAnswerServer() {
        ::shutdown(silent.fd, SHUT_RDWR);
        server.join();
    }
    SilentPort silent;
    std::thread server;
};

class URLSessionTest : public ::testing::Test {
protected:
    URLSessionPtr session_ = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
};

}  // namespace

// The time-out is the longest a request may go without receiving anything, as the platform has it:
// a slow answer that keeps coming is not cut, however long it takes.
TEST_F(URLSessionTest, ATimeOutEndsASilentRequestNotASlowOne) {
    // Each gap is far inside the time-out, the whole answer well beyond it.
    TricklingServer slow("abcdefghijkl", std::chrono::milliseconds(300));
    auto outcome = load(session_, get(slow.silent.URL, 3));
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.data, "abcdefghijkl");
}

// A silence after part of the body counts from the last byte, however much came before it.
TEST_F(URLSessionTest, ATimeOutEndsAnAnswerThatStallsPartWay) {
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::string sent : {head + "5\r\nhello\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'x')}) {
        SilentPort stalling;
        std::thread server([&stalling, sent] {
            int client = ::accept(stalling.fd, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            (void)::send(client, sent.data(), sent.size(), MSG_NOSIGNAL);
            // Holds the connection open until the client gives up.
            while (::recv(client, request, sizeof request, 0) > 0) {
            }
            ::close(client);
        });
        auto begun = std::chrono::steady_clock::now();
        auto outcome = load(session_, get(stalling.URL, 1));
        auto took = std::chrono::steady_clock::now() - begun;
        ::shutdown(stalling.fd, SHUT_RDWR);
        server.join();
        EXPECT_EQ(errorCode(outcome), URLErrorTimedOut);
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << sent.size() << " bytes before the silence";
    }
}

TEST_F(URLSessionTest, SendsOnlyTheRequestsOwnFieldsAndAnswersOnItsQueue) {
    FakeService server;
    server.script("/library", {201, "<MediaContainer/>", "text/xml", {{"X-Answer", "yes"}}});
    auto request = get(server.baseURL() + "/library?a=1");
    request.HTTPMethod = "PUT";
    request.HTTPBody = "name=value";
    request.setValueForHTTPHeaderField("text/xml", "Accept");
    request.setValueForHTTPHeaderField("one", "X-Vorn-Test");

    auto outcome = load(session_, request);

    ASSERT_EQ(errorCode(outcome), 0);
    EXPECT_TRUE(outcome.onDelegateQueue);
    EXPECT_EQ(outcome.response->statusCode, 201);
    EXPECT_EQ(outcome.response->allHeaderFields.valueForField("x-answer"), "yes");
    EXPECT_EQ(outcome.data, "<MediaContainer/>");
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.query, "a=1");
    EXPECT_EQ(seen.body, "name=value");
    EXPECT_EQ(seen.header("Accept"), "text/xml");
    EXPECT_EQ(seen.header("X-Vorn-Test"), "one");
    EXPECT_FALSE(seen.hasHeader("Expect"));
    EXPECT_FALSE(seen.hasHeader("Content-Type"));
}

// The blanks HTTP allows around a field's value are no part of it: a resumed part's range is read
// from its header whatever the server puts after it.
TEST_F(URLSessionTest, AnAnswersFieldValuesComeWithoutTheBlanksAroundThem) {
    OneAnswerServer server(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: \t bytes 4-9/10 \t\r\nX-Empty:  \r\nContent-Length: 6\r\n"
        "Connection: close\r\n\r\n456789");
    auto outcome = load(session_, get(server.silent.URL));
    ASSERT_EQ(errorCode(outcome), 0);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->allHeaderFields.valueForField("Content-Range"), "bytes 4-9/10");
    EXPECT_EQ(outcome.response->allHeaderFields.valueForField("X-Empty"), "");
    EXPECT_EQ(outcome.data, "456789");
}

// Lines opening with a blank continue the field before them (the obsolete folding some servers
// still send), also a field set again and one whose continuation holds a colon.
TEST_F(URLSessionTest, AFieldFoldedOverSeveralLinesReadsAsOneValue) {
    OneAnswerServer server(
        "HTTP/1.1 200 OK\r\nX-Folded: first\r\n  second\r\n\tthird \r\nX-Again: one\r\nX-Other: o\r\nX-Again: two\r\n more\r\n"
        "X-Link: http://127.0.0.1/a\r\n b:c\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    auto outcome = load(session_, get(server.silent.URL));
    ASSERT_EQ(errorCode(outcome), 0);
    ASSERT_TRUE(outcome.response);
    const auto& fields = outcome.response->allHeaderFields;
    EXPECT_EQ(fields.valueForField("X-Folded"), "first second third");
    EXPECT_EQ(fields.valueForField("X-Again"), "two more");
    EXPECT_EQ(fields.valueForField("X-Other"), "o");
    EXPECT_EQ(fields.valueForField("X-Link"), "http://127.0.0.1/a b:c");
    for (const auto& [name, value] : fields.fields()) EXPECT_EQ(name.find_first_of(" \t"), std::string::npos) << name;
    EXPECT_EQ(outcome.data, "ok");
}

TEST_F(URLSessionTest, ADataHandlerTakesTheBodyAsItArrivesAndCanEndTheTransfer) {
    FakeService server;
    const std::string body(300000, 'x');
    server.script("/media", {206, body, "video/mp4", {{"Content-Range", "bytes 0-299999/300000"}}});
    for (bool stopEarly : {false, true}) {
        SCOPED_TRACE(stopEarly ? "stopped" : "whole");
        size_t received = 0;
        int64_t status = 0;
        auto outcome = load(session_, get(server.baseURL() + "/media"), {});
        // The same request, streamed.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto task = session_->dataTaskWithRequest(get(server.baseURL() + "/media"),
                                                  [promise](const std::string& data, const auto& response, auto error) {
                                                      promise->set_value({data, response, error, false});
                                                  });
        task->setDataHandler([&, stopEarly](const HTTPURLResponse& response, std::string_view bytes) {
            status = response.statusCode;
            received += bytes.size();
            return !stopEarly;
        });
        task->resume();
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto streamed = future.get();
        EXPECT_EQ(outcome.data.size(), body.size());
        EXPECT_EQ(status, 206);
        EXPECT_TRUE(streamed.data.empty());
        if (stopEarly) {
            EXPECT_LT(received, body.size());
            EXPECT_EQ(errorCode(streamed), URLErrorCancelled);
        } else {
            EXPECT_EQ(received, body.size());
            EXPECT_EQ(errorCode(streamed), 0);
        }
    }
}

// A body is collected for the completion only up to the session's limit, counted decoded: a
// small gzip answer that inflates past it fails like a long plain one, with nothing of it handed on.
TEST(URLSessionBodyLimit, AnAnswerLongerThanTheLimitFailsInsteadOfFillingMemory) {
    constexpr size_t kLimit = 64 * 1024;
    URLSessionConfiguration configuration;
    configuration.maximumBodyBytes = kLimit;
    auto session = URLSession::sessionWithConfiguration(configuration);
    FakeService server;
    const std::string atLimit(kLimit, 'x');
    // Inflates to sixty-four times the limit from a few kilobytes.
    const std::string bomb = gzipped(std::string(64 * kLimit, '\0'));
    ASSERT_LT(bomb.size(), kLimit / 4);
    server.script("/at-limit", {200, atLimit, "text/plain"});
    server.script("/over-limit", {200, atLimit + "y", "text/plain"});
    server.script("/gzip-within", {200, gzipped(atLimit), "text/plain", {{"Content-Encoding", "gzip"}}});
    server.script("/gzip-bomb", {200, bomb, "text/plain", {{"Content-Encoding", "gzip"}}});
    struct Case {
        const char* path;
        int64_t code;
    } cases[] = {
        {"/at-limit", 0},
        {"/over-limit", URLErrorDataLengthExceedsMaximum},
        {"/gzip-within", 0},
        {"/gzip-bomb", URLErrorDataLengthExceedsMaximum},
    };
    for (const auto& c : cases) {
        auto outcome = load(session, get(server.baseURL() + c.path));
        EXPECT_EQ(errorCode(outcome), c.code) << c.path;
        if (c.code == 0) {
            EXPECT_EQ(outcome.data, atLimit) << c.path;
        } else {
            ASSERT_TRUE(outcome.error) << c.path;
            EXPECT_EQ(outcome.error->domain(), URLErrorDomain) << c.path;
            EXPECT_TRUE(outcome.data.empty()) << c.path;
        }
    }
    // The session goes on as before.
    EXPECT_EQ(load(session, get(server.baseURL() + "/at-limit")).data, atLimit);
}

namespace {

// Loads a short answer, one too long for the memory left (each body sent from one small buffer,
// so that the server needs no memory for it), then a short one again; what went wrong (0: the
// long one failed as too long and the session went on).
int loadPastTheMemoryLeft() {
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    SilentPort port;
    const size_t lengths[] = {16, size_t(128) << 20, 16};
    std::thread server([&] {
        static const std::string piece(64 * 1024, 'x');
        for (size_t length : lengths) {
            int client = ::accept(port.fd, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
            bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (size_t sent = 0; open && sent < length;) {
                ssize_t n = ::send(client, piece.data(), std::min(piece.size(), length - sent), MSG_NOSIGNAL);
                open = n > 0;
                sent += open ? size_t(n) : 0;
            }
            ::close(client);
        }
    });
    int result = 0;
    if (load(session, get(port.URL)).data != std::string(16, 'x')) result = 2;
    Outcome refused;
    if (result == 0) {
        vorn::test::AddressSpaceLimit limit(32 << 20);
        refused = load(session, get(port.URL));
    }
    if (result == 0 && (errorCode(refused) != URLErrorDataLengthExceedsMaximum || !refused.data.empty())) result = 3;
    if (result == 0 && load(session, get(port.URL)).data != std::string(16, 'x')) result = 4;
    ::shutdown(port.fd, SHUT_RDWR);
    server.join();
    return result;
}

}  // namespace

// An answer within the session's limit that the process has no memory left to hold fails its
// task, and the session serves the next one: the body is gathered in libcurl's callback, which an
// allocation failure must not unwind through.
TEST(URLSessionBodyLimit, AnAnswerThereIsNoMemoryToHoldFailsItsTaskAndTheSessionGoesOn) {
    vorn::test::expectToEndWellWithoutMemory(loadPastTheMemoryLeft);
}

TEST_F(URLSessionTest, FailuresMapToTheURLErrorCodes) {
    FakeService server;
    server.script("/slow", {200, "late", "text/plain", {}, 5});
    server.script("/cut", {200, std::string(4096, 'x'), "text/plain", {}, 0, 100});
    int closedPort = FakeService().port();  // listened once, closed again
    struct Case {
        std::string name;
        std::string url;
        double timeout;
        bool cancel;
        int64_t code;
    } cases[] = {
        {"time-out", server.baseURL() + "/slow", 0.3, false, URLErrorTimedOut},
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/", 5, false, URLErrorCannotConnectToHost},
        {"dropped mid-body", server.baseURL() + "/cut", 5, false, URLErrorNetworkConnectionLost},
        {"cancelled", server.baseURL() + "/slow", 5, true, URLErrorCancelled},
        {"outside loopback", "http://192.0.2.1:9/", 5, false, URLErrorCannotConnectToHost},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Under the loopback-only rule a name is refused before it is looked up.
    const char* loopbackOnly = std::getenv("VORN_NET_LOOPBACK_ONLY");
    if (loopbackOnly && std::string(loopbackOnly) == "1")
        all.push_back({"a name", "http://media.example.test:9/", 5, false, URLErrorCannotFindHost});
    for (const auto& c : all) {
        auto outcome = load(session_, get(c.url, c.timeout), [&](const URLSessionDataTaskPtr& task) {
            if (c.cancel) task->cancel();
        });
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->domain(), URLErrorDomain) << c.name;
        EXPECT_EQ(outcome.error->code(), c.code) << c.name;
    }
}

// What a server sends before it drops the connection is an answer only once its head has ended.
TEST_F(URLSessionTest, AConnectionClosedWithinTheHeadIsNoAnswer) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t code;
        const char* body;
    } cases[] = {
        {"within a field", "HTTP/1.1 200 OK\r\nContent-Le", URLErrorNetworkConnectionLost, ""},
        {"after a whole field", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", URLErrorNetworkConnectionLost, ""},
        {"after an interim head", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", URLErrorNetworkConnectionLost, ""},
        {"within a redirect's head", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n", URLErrorNetworkConnectionLost, ""},
        {"a whole head, the body ending with the connection", "HTTP/1.1 200 OK\r\n\r\nwhole", 0, "whole"},
    };
    for (const auto& c : cases) {
        for (bool streamed : {false, true}) {
            OneAnswerServer server(c.bytes);
            std::string handled;
            auto promise = std::make_shared<std::promise<Outcome>>();
            auto task =
                session_->dataTaskWithRequest(get(server.silent.URL), [promise](const std::string& data, const auto& response, auto error) {
                    promise->set_value({data, response, error});
                });
            if (streamed)
                task->setDataHandler([&handled](const HTTPURLResponse&, std::string_view bytes) {
                    handled.append(bytes);
                    return true;
                });
            task->resume();
            auto future = promise->get_future();
            ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
            auto outcome = future.get();
            EXPECT_EQ(errorCode(outcome), c.code) << c.name << (streamed ? " (streamed)" : "");
            EXPECT_EQ(outcome.data + handled, c.body) << c.name << (streamed ? " (streamed)" : "");
        }
    }
}

TEST_F(URLSessionTest, TasksWaitForResumeAndInvalidationCancelsThemAll) {
    FakeService server;
    server.script("/slow", {200, "late", "text/plain", {}, 5});
    std::vector<std::future<int64_t>> codes;
    std::vector<URLSessionDataTaskPtr> tasks;
    for (int i = 0; i < 3; ++i) {
        auto promise = std::make_shared<std::promise<int64_t>>();
        codes.push_back(promise->get_future());
        tasks.push_back(session_->dataTaskWithRequest(get(server.baseURL() + "/slow"), [promise](const auto&, const auto&, auto error) {
            promise->set_value(error ? error->code() : 0);
        }));
    }
    EXPECT_EQ(tasks[0]->state(), URLSessionTaskState::Suspended);
    tasks[0]->resume();
    tasks[1]->resume();

    session_->invalidateAndCancel();

    for (auto& code : codes) {
        ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(code.get(), URLErrorCancelled);
    }
    EXPECT_EQ(tasks[2]->state(), URLSessionTaskState::Completed);
    EXPECT_LE(server.requestCount(), 2u);
}

// Tasks made and released without a resume never complete; a long-lived session must not keep
// a record of each of them.
TEST_F(URLSessionTest, TasksReleasedWithoutAResumeAreNotKeptForever) {
    std::promise<int64_t> keptCode;
    auto kept = session_->dataTaskWithRequest(get("http://127.0.0.1:9/kept"), [&keptCode](const auto&, const auto&, auto error) {
        keptCode.set_value(error ? error->code() : 0);
    });
    for (int i = 0; i < 1000; ++i) session_->dataTaskWithRequest(get("http://127.0.0.1:9/dropped"), [](const auto&, const auto&, auto) {});
    EXPECT_LE(session_->trackedTaskCount(), 130u);
    // The one still held is still the session's: invalidating cancels it.
    session_->invalidateAndCancel();
    auto code = keptCode.get_future();
    ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(code.get(), URLErrorCancelled);
}

// The two ways callers feed a session: the next task resumed from the last one's completion, and
// a burst resumed at once with one of them cancelled. Each must start without waiting for an
// unrelated event to wake the session.
TEST_F(URLSessionTest, ChainedAndBurstTasksAllComplete) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    constexpr int kChain = 25;
    auto chained = std::make_shared<std::promise<int>>();
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [&, chained, weakNext = std::weak_ptr(next)](int done) {
        if (done == kChain) return chained->set_value(done);
        session_
            ->dataTaskWithRequest(get(server.baseURL() + "/chain"),
                                  [chained, weakNext, done](const std::string& data, const auto&, auto error) {
                                      auto step = weakNext.lock();
                                      if (error || data != "ok" || !step) return chained->set_value(done);
                                      (*step)(done + 1);
                                  })
            ->resume();
    };
    (*next)(0);
    auto chainedDone = chained->get_future();
    ASSERT_EQ(chainedDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(chainedDone.get(), kChain);

    constexpr int kBurst = 8;
    std::vector<std::future<int64_t>> codes;
    std::vector<URLSessionDataTaskPtr> tasks;
    for (int i = 0; i < kBurst; ++i) {
        auto promise = std::make_shared<std::promise<int64_t>>();
        codes.push_back(promise->get_future());
        tasks.push_back(session_->dataTaskWithRequest(get(server.baseURL() + "/burst"), [promise](const auto&, const auto&, auto error) {
            promise->set_value(error ? error->code() : 0);
        }));
    }
    for (auto& task : tasks) task->resume();
    tasks[kBurst / 2]->cancel();
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(codes[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << i;
        auto code = codes[i].get();
        if (i == kBurst / 2) {
            EXPECT_TRUE(code == 0 || code == URLErrorCancelled);
        } else {
            EXPECT_EQ(code, 0) << i;
        }
    }
}

// An idle delegate queue, the session's own or one handed in, may have its completions run by the
// thread holding the loop; they must still run one at a time, as the queue's jobs, and before
// anything queued from inside them.
TEST_F(URLSessionTest, CompletionsStayOneAtATimeOnTheQueueWhenDeliveredDirectly) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    server.script("/slow", ScriptedAnswer(200, "ok", "text/plain", {}, 0.05));
    auto given = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration(),
                                                      platform::dispatch::DispatchQueue::createSerial("given"));
    for (const auto& session : {session_, given}) {
        constexpr int kTasks = 40;
        // Shared with the completions: a wait that times out leaves them running past this test.
        struct Counts {
            std::atomic<int> inside{0}, overlaps{0}, offQueue{0}, followUpsTooEarly{0}, finished{0};
            std::promise<void> allFinished;
        };
        auto counts = std::make_shared<Counts>();
        auto allFinished = counts->allFinished.get_future();
        std::vector<URLSessionDataTaskPtr> tasks;
        auto queue = session->delegateQueue();
        for (int i = 0; i < kTasks; ++i) {
            auto path = i % 3 == 0 ? "/slow" : "/fast";
            tasks.push_back(session->dataTaskWithRequest(get(server.baseURL() + path), [counts, queue](const auto&, const auto&, auto) {
                if (counts->inside.fetch_add(1) != 0) ++counts->overlaps;
                if (!queue->isCurrent()) ++counts->offQueue;
                // Widen the window in which a second completion would overlap. A sleep holds it
                // open for a set time; a count of yields took a second per completion on two
                // busy cores, longer than the whole burst may take.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                auto completed = std::make_shared<std::atomic<bool>>(false);
                queue->async([counts, completed] {
                    if (!completed->load()) ++counts->followUpsTooEarly;
                    if (++counts->finished == kTasks) counts->allFinished.set_value();
                });
                completed->store(true);
                counts->inside.fetch_sub(1);
            }));
        }
        for (auto& task : tasks) task->resume();
        ASSERT_EQ(allFinished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(counts->overlaps.load(), 0);
        EXPECT_EQ(counts->offQueue.load(), 0);
        EXPECT_EQ(counts->followUpsTooEarly.load(), 0);
    }
}

// A completion delivered by the resuming thread still waits for the jobs its queue already has.
TEST(URLSessionGivenQueue, ACompletionRunsAfterTheJobsQueuedBeforeIt) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    auto queue = platform::dispatch::DispatchQueue::createSerial("given");
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration(), queue);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::string> order;  // touched only by the queue's jobs
    queue->async([&order, released] {
        released.wait_for(std::chrono::seconds(20));
        order.push_back("blocker");
    });
    queue->async([&order] { order.push_back("queued before"); });
    std::promise<void> done;
    session
        ->dataTaskWithRequest(get(server.baseURL() + "/"),
                              [&](const auto&, const auto&, auto error) {
                                  order.push_back(error ? "failed" : queue->isCurrent() ? "completion" : "completion off its queue");
                                  done.set_value();
                              })
        ->resume();
    auto finished = done.get_future();
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"blocker", "queued before", "completion"}));
}

// The resuming thread may be waiting for the answer itself when another thread cancels: the task
// still ends as cancelled, the resume returns, and the session goes on serving.
TEST_F(URLSessionTest, CancellingWhileTheResumingThreadWaitsEndsTheTask) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    SilentPort silent;
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto code = std::make_shared<std::promise<int64_t>>();
        auto task = session_->dataTaskWithRequest(
            get(silent.URL), [code](const auto&, const auto&, auto error) { code->set_value(error ? error->code() : 0); });
        std::thread canceller([task] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (task->state() == URLSessionTaskState::Suspended && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            task->cancel();
        });
        task->resume();
        canceller.join();
        auto cancelled = code->get_future();
        ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready) << attempt;
        EXPECT_EQ(cancelled.get(), URLErrorCancelled) << attempt;
        auto next = load(session_, get(server.baseURL() + "/next"));
        EXPECT_EQ(errorCode(next), 0) << attempt;
        EXPECT_EQ(next.data, "ok") << attempt;
    }
}

// A cancel that lands while the answer is still arriving wins over that answer: the caller that
// cancelled hears -999, never the answer it gave up on.
TEST_F(URLSessionTest, ACancelMadeWhileTheAnswerArrivesEndsTheTaskAsCancelled) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    auto code = std::make_shared<std::promise<int64_t>>();
    auto task = session_->dataTaskWithRequest(get(server.baseURL() + "/"),
                                              [code](const auto&, const auto&, auto error) { code->set_value(error ? error->code() : 0); });
    // The body's arrival is held until another thread has cancelled the task.
    auto arrived = std::make_shared<std::promise<void>>();
    auto cancelled = std::make_shared<std::promise<void>>();
    auto mayGoOn = cancelled->get_future().share();
    task->setDataHandler([arrived, mayGoOn, once = std::make_shared<std::once_flag>()](const HTTPURLResponse&, std::string_view) {
        std::call_once(*once, [&] { arrived->set_value(); });
        mayGoOn.wait_for(std::chrono::seconds(10));
        return true;
    });
    std::thread canceller([task, arrived, cancelled] {
        if (arrived->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) task->cancel();
        cancelled->set_value();
    });
    task->resume();
    canceller.join();
    auto outcome = code->get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), URLErrorCancelled);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), URLErrorCancelled);
}

// Threads resuming on sessions that other threads hold, some sharing one given queue, with
// completions that resume on yet another session: every task ends once, on its own queue.
TEST(URLSessionDrive, ManySessionsResumedFromManyThreadsAtOnce) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    constexpr int kSessions = 4, kThreads = 6, kRequests = 20;
    auto shared = platform::dispatch::DispatchQueue::createSerial("shared");
    std::vector<URLSessionPtr> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(
            URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration(), i % 2 ? shared : nullptr));
    }
    std::atomic<int> wrong{0}, unfinished{0};
    auto check = [&](const URLSessionPtr& session, const std::string& data, const platform::ErrorPtr& error) {
        if (error || data != "ok" || !session->delegateQueue()->isCurrent()) ++wrong;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r) {
                auto first = sessions[(t + r) % kSessions];
                auto second = sessions[(t + r + 1) % kSessions];
                auto both = std::make_shared<std::promise<void>>();
                first
                    ->dataTaskWithRequest(get(server.baseURL() + "/first"),
                                          [&, first, second, both](const std::string& data, const auto&, auto error) {
                                              check(first, data, error);
                                              second
                                                  ->dataTaskWithRequest(
                                                      get(server.baseURL() + "/second"),
                                                      [&, second, both](const std::string& data, const auto&, auto error) {
                                                          check(second, data, error);
                                                          both->set_value();
                                                      })
                                                  ->resume();
                                          })
                    ->resume();
                if (both->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                    ++unfinished;
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unfinished.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// A completion may hold the last reference to its session, whether the resuming thread (a quick
// answer) or the I/O thread (a late one) delivers it; the session then winds down after it.
TEST(URLSessionLifetime, ASessionReleasedByItsOwnCompletionWindsDown) {
    FakeService server;
    server.scriptDefault({200, "ok", "text/plain"});
    server.script("/late", ScriptedAnswer(200, "ok", "text/plain", {}, 0.05));
    for (const std::string path : {"/once", "/late"}) {
        // Goes with the completion, dropping the session and then saying so.
        struct Holder {
            URLSessionPtr session;
            std::promise<void> released;
            ~Holder() {
                session.reset();
                released.set_value();
            }
        };
        auto holder = std::make_shared<Holder>();
        holder->session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
        std::weak_ptr<URLSession> weak = holder->session;
        auto released = holder->released.get_future();
        auto done = std::make_shared<std::promise<std::string>>();
        auto task = holder->session->dataTaskWithRequest(
            get(server.baseURL() + path), [done, holder](const std::string& data, const auto&, auto) { done->set_value(data); });
        holder.reset();
        task->resume();
        auto answer = done->get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path;
        EXPECT_EQ(answer.get(), "ok") << path;
        ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path;
        EXPECT_TRUE(weak.expired()) << path;
    }
}

// Letting the last reference to a session go ends what it still runs: the release returns without
// waiting for the peer, and each running task's completion hears it was cancelled.
TEST(URLSessionLifetime, ReleasingASessionCancelsItsRunningTasks) {
    SilentPort silent;
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    auto code = std::make_shared<std::promise<int64_t>>();
    session
        ->dataTaskWithRequest(get(silent.URL, 8),
                              [code](const auto&, const auto&, auto error) { code->set_value(error ? error->code() : 0); })
        ->resume();
    auto released = std::make_shared<std::promise<void>>();
    auto releasedFuture = released->get_future();
    std::thread releaser([session = std::move(session), released]() mutable {
        session.reset();
        released->set_value();
    });
    EXPECT_EQ(releasedFuture.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    releaser.join();  // bounded by the request's time-out
    auto outcome = code->get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), URLErrorCancelled);
}

// A connection opened on an address is trusted for the certificate name the trust hook gives: the
// chain must lead to a trusted root and the name must match by the standard rules.
TEST(URLSessionTrust, TheHookNamesTheCertificateWhileTheChainIsStillVerified) {
    auto dir = std::filesystem::temp_directory_path() / ("vorn-pki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    vorn::test::TestPki pki(dir.string());
    ASSERT_TRUE(pki.ok());
    auto wildcard = pki.makeLeaf("wildcard", {"*.abc.direct.test"});
    FakeService server(FakeService::Tls{wildcard.certificatePath, wildcard.keyPath});
    ASSERT_TRUE(server.listening());

    struct Case {
        std::string name;
        URLSessionAuthChallengeDisposition disposition;
        std::string certificateName;
        std::string authority;
        int64_t code;
    } cases[] = {
        {"one label under the wildcard", URLSessionAuthChallengeDisposition::UseCredential, "127-0-0-1.abc.direct.test", pki.rootPath(), 0},
        {"two labels under the wildcard", URLSessionAuthChallengeDisposition::UseCredential, "a.b.abc.direct.test", pki.rootPath(),
         URLErrorServerCertificateUntrusted},
        {"another domain", URLSessionAuthChallengeDisposition::UseCredential, "127-0-0-1.other.test", pki.rootPath(),
         URLErrorServerCertificateUntrusted},
        {"unknown root", URLSessionAuthChallengeDisposition::UseCredential, "127-0-0-1.abc.direct.test", "",
         URLErrorServerCertificateUntrusted},
        {"default checks the address", URLSessionAuthChallengeDisposition::PerformDefaultHandling, "", pki.rootPath(),
         URLErrorServerCertificateUntrusted},
        {"refused by the hook", URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, "", pki.rootPath(), URLErrorCancelled},
    };
    for (const auto& c : cases) {
        URLSessionConfiguration configuration;
        configuration.certificateAuthorityFile = c.authority.empty() ? dir.string() + "/none.pem" : c.authority;
        std::vector<URLAuthenticationChallenge> challenges;
        auto session = URLSession::sessionWithConfiguration(configuration, nullptr, [&](const URLAuthenticationChallenge& challenge) {
            challenges.push_back(challenge);
            return URLSessionTrustDecision{c.disposition, c.certificateName};
        });
        auto outcome = load(session, get(server.baseURL() + "/"));
        EXPECT_EQ(errorCode(outcome), c.code) << c.name;
        ASSERT_EQ(challenges.size(), 1u) << c.name;
        EXPECT_EQ(challenges[0].host, "127.0.0.1");
        EXPECT_EQ(challenges[0].port, server.port());
    }

    // The account service keeps its name in the URL; the session is pointed at the loopback port.
    auto named = pki.makeLeaf("accounts", {"accounts.vorn.test"});
    vorn::test::FakeAccountService accounts(FakeService::Tls{named.certificatePath, named.keyPath}, "accounts.vorn.test");
    URLSessionConfiguration configuration;
    configuration.certificateAuthorityFile = pki.rootPath();
    configuration.connectTo.insert(accounts.connectTo());
    auto outcome = load(URLSession::sessionWithConfiguration(configuration), get("https://accounts.vorn.test/users"));
    EXPECT_EQ(errorCode(outcome), 0);
    EXPECT_EQ(accounts.requests().at(0).header("Host"), "accounts.vorn.test");
    std::filesystem::remove_all(dir);
}

// Redirects are followed hop by hop, as the platform follows them; the caller sees the final
// answer only, and the request's credentials go only to the origin it named.
TEST_F(URLSessionTest, FollowsRedirectsWithCredentialsOnlyToTheirOrigin) {
    FakeService home;
    FakeService other;  // the same address on another port: another origin
    auto redirect = [](int status, std::string to) { return ScriptedAnswer(status, "moved", "text/plain", {{"Location", std::move(to)}}); };
    home.script("/relative", redirect(302, "/final"));
    home.script("/absolute", redirect(302, home.baseURL() + "/final"));
    home.script("/away", redirect(301, other.baseURL() + "/final"));
    home.script("/away-and-back", redirect(302, other.baseURL() + "/back"));
    other.script("/back", redirect(302, home.baseURL() + "/final"));
    home.script("/see-other", redirect(303, "/final"));
    home.script("/temporary-away", redirect(307, other.baseURL() + "/final"));
    home.script("/permanent", redirect(308, "/final"));
    for (int i = 1; i <= 9; ++i) home.script("/hops/" + std::to_string(i), redirect(302, "/hops/" + std::to_string(i - 1)));
    for (auto* server : {&home, &other}) {
        server->script("/final", {200, "arrived", "text/plain"});
        server->script("/hops/0", {200, "arrived", "text/plain"});
    }
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        FakeService* arrivesAt;  // nullptr: the task fails with `error`
        std::string finalPath;
        const char* arrivingMethod;
        const char* arrivingBody;
        size_t requests;
        int64_t error = 0;
    } cases[] = {
        {"same origin, relative", "GET", "/relative", &home, "/final", "GET", "", 2},
        {"same origin, absolute", "GET", "/absolute", &home, "/final", "GET", "", 2},
        {"another origin", "GET", "/away", &other, "/final", "GET", "", 2},
        {"away and back", "GET", "/away-and-back", &home, "/final", "GET", "", 3},
        {"303 after POST", "POST", "/see-other", &home, "/final", "GET", "", 2},
        {"307 keeps POST and body", "POST", "/temporary-away", &other, "/final", "POST", "a=1", 2},
        {"308 keeps PUT and body", "PUT", "/permanent", &home, "/final", "PUT", "a=1", 2},
        {"eight hops", "GET", "/hops/8", &home, "/hops/0", "GET", "", 9},
        {"nine hops", "GET", "/hops/9", nullptr, "", "", "", 9, URLErrorHTTPTooManyRedirects},
    };
    for (const Case& c : cases) {
        home.clearRequests();
        other.clearRequests();
        auto request = get(home.baseURL() + c.path);
        request.HTTPMethod = c.method;
        if (request.HTTPMethod != "GET") {
            request.HTTPBody = "a=1";
            request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
        }
        request.setValueForHTTPHeaderField("tok", "X-Vorn-Token");
        request.setValueForHTTPHeaderField("Basic b", "Authorization");
        request.setValueForHTTPHeaderField("session=1", "Cookie");
        request.setValueForHTTPHeaderField("t", "X-Test");
        auto outcome = load(session_, request);
        EXPECT_EQ(home.requestCount() + other.requestCount(), c.requests) << c.name;
        // Every hop to the first origin carries the credentials, every hop elsewhere none; all
        // carry the other fields.
        for (auto* server : {&home, &other}) {
            for (const auto& arrived : server->requests()) {
                for (const char* credential : {"X-Vorn-Token", "Authorization", "Cookie"})
                    EXPECT_EQ(arrived.header(credential).has_value(), server == &home)
                        << c.name << " " << arrived.path << " " << credential;
                EXPECT_EQ(arrived.header("X-Test"), "t") << c.name << " " << arrived.path;
            }
        }
        if (!c.arrivesAt) {
            EXPECT_EQ(errorCode(outcome), c.error) << c.name;
            continue;
        }
        ASSERT_FALSE(outcome.error) << c.name << ": " << outcome.error->description();
        ASSERT_TRUE(outcome.response) << c.name;
        EXPECT_EQ(outcome.response->statusCode, 200) << c.name;
        EXPECT_EQ(outcome.response->URL, c.arrivesAt->baseURL() + c.finalPath) << c.name;
        EXPECT_EQ(outcome.data, "arrived") << c.name;
        auto arrived = c.arrivesAt->requests();
        ASSERT_FALSE(arrived.empty()) << c.name;
        EXPECT_EQ(arrived.back().path, c.finalPath) << c.name;
        EXPECT_EQ(arrived.back().method, c.arrivingMethod) << c.name;
        EXPECT_EQ(arrived.back().body, c.arrivingBody) << c.name;
        // A hop without the body does not describe one.
        EXPECT_EQ(arrived.back().hasHeader("Content-Type"), *c.arrivingBody != '\0') << c.name;
    }
}

// An answer's fields are kept in their order, found whatever their case, set again in place and
// taken out; a head of very many fields (a peer's, or one built to stall the session) is recorded
// without looking each new one up among all the earlier ones, which would outlast the test's time
// limit at half a million.
TEST(HTTPHeaderFields, ManyFieldsAreKeptInOrderAndFoundWithoutStalling) {
    constexpr int count = 500000;
    HTTPHeaderFields fields;
    for (int i = 0; i < count; ++i) fields.setValueForField(std::to_string(i), "X-Field-" + std::to_string(i));
    fields.setValueForField("again", "x-field-7");
    fields.setValueForField(std::nullopt, "X-FIELD-3");
    fields.setValueForField("last", "X-Added");
    ASSERT_EQ(fields.fields().size(), size_t(count));
    EXPECT_EQ(fields.fields()[3].first, "X-Field-4");
    EXPECT_EQ(fields.fields()[6], std::make_pair(std::string("X-Field-7"), std::string("again")));
    EXPECT_EQ(fields.fields().back(), std::make_pair(std::string("X-Added"), std::string("last")));
    EXPECT_EQ(fields.valueForField("x-FIELD-123456"), "123456");
    EXPECT_EQ(fields.valueForField("X-Field-4"), "4");
    EXPECT_EQ(fields.valueForField("X-Field-3"), std::nullopt);
    fields.setValueForField("back", "X-Field-3");
    EXPECT_EQ(fields.fields().back().first, "X-Field-3");
    EXPECT_EQ(fields.valueForField("x-added"), "last");
}
