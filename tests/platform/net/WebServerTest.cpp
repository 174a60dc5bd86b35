// The embedded HTTP server's connections as a client meets them on loopback.

#include "platform/net/WebServer.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/DescriptorShortage.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlatformTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::net::WebServer;
using platform::net::WebServerFileResponse;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponsePtr;

// A file of `size` bytes, each its offset modulo 251, removed with the object.
struct PatternFile {
    explicit PatternFile(size_t size)
        : path(std::filesystem::temp_directory_path() / ("webserver-" + std::to_string(::getpid()) + ".bin")) {
        for (size_t i = 0; i < size; ++i) bytes += char(i % 251);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~PatternFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
    std::string bytes;
};

// The answers on one connection, read until `count` have come whole or the socket times out;
// each as its status line and body (Content-Length framing).
std::vector<std::pair<std::string, std::string>> readAnswers(int fd, size_t count) {
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<std::pair<std::string, std::string>> answers;
    std::string raw;
    char chunk[65536];
    while (answers.size() < count) {
        auto headEnd = raw.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const std::string head = raw.substr(0, headEnd);
            auto at = head.find("Content-Length: ");
            size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
            if (raw.size() >= headEnd + 4 + length) {
                answers.emplace_back(head.substr(0, head.find("\r\n")), raw.substr(headEnd + 4, length));
                raw.erase(0, headEnd + 4 + length);
                continue;
            }
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        raw.append(chunk, size_t(n));
    }
    return answers;
}

// A kept-alive connection whose answers' bodies are read, not only skipped.
struct BodyReader : vorn::test::KeepAliveConnection {
    using KeepAliveConnection::KeepAliveConnection;
    bool readBody(size_t length, std::string& body) {
        while (buffer_.size() < length)
            if (!fill()) return false;
        body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return true;
    }
};

}  // namespace

// A client may send its next requests while a streamed body is still on its way (pipelining, or
// a player asking for its next range early): each is answered in turn on the same connection.
TEST(WebServer, RequestsSentWhileABodyStreamsAreAnsweredInOrder) {
    PatternFile file(3 << 20);
    WebServer server;
    server.addHandlerForMethodPathRegex(
        "GET", "^/file$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerProcessBlock([&](const WebServerRequestPtr& request) -> WebServerResponsePtr {
            return WebServerFileResponse::create(file.path.string(), request->byteRange());
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));

    int fd = vorn::test::connectedSocket(server.port());
    ASSERT_GE(fd, 0);
    const std::string requests =
        "GET /file HTTP/1.1\r\nHost: a\r\nRange: bytes=0-99\r\n\r\n"
        "GET /file HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /file HTTP/1.1\r\nHost: a\r\nRange: bytes=-10\r\n\r\n";
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
    auto answers = readAnswers(fd, 3);
    ::close(fd);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].first, "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(answers[0].second == file.bytes.substr(0, 100));
    EXPECT_EQ(answers[1].first, "HTTP/1.1 200 OK");
    EXPECT_TRUE(answers[1].second == file.bytes);
    EXPECT_EQ(answers[2].first, "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(answers[2].second == file.bytes.substr(file.bytes.size() - 10));
    server.stop();
}

// The file of an answer is replaced under its name (a newer copy moved over it) or removed after
// the answer was made and before its body is read: the body is still the file its head describes,
// never the first bytes of its successor nor a body cut off after the head went out.
TEST(WebServer, AFileAnswerSendsTheFileItsHeadDescribedWhateverBecomesOfItsName) {
    enum class Change { Replaced, Removed };
    for (Change change : {Change::Replaced, Change::Removed}) {
        SCOPED_TRACE(change == Change::Replaced ? "replaced" : "removed");
        PatternFile file(100 << 10);
        auto response =
            WebServerFileResponse::create(file.path.string(), platform::net::WebServerByteRange{10, std::nullopt, std::nullopt});
        ASSERT_TRUE(response);
        ASSERT_EQ(response->contentLength(), file.bytes.size() - 10);
        if (change == Change::Replaced) {
            const auto successor = file.path.string() + ".new";
            std::ofstream(successor, std::ios::binary) << std::string(file.bytes.size() * 2, 'x');
            std::filesystem::rename(successor, file.path);
        } else {
            std::filesystem::remove(file.path);
        }
        std::string body;
        bool failed = false;
        for (int chunk = 0; chunk < 1000 && !failed; ++chunk) {
            std::string got;
            response->readChunk([&](std::string data, platform::ErrorPtr error) {
                got = std::move(data);
                failed = error != nullptr;
            });
            if (got.empty()) break;
            body += got;
        }
        response->close();
        EXPECT_FALSE(failed);
        EXPECT_TRUE(body == file.bytes.substr(10));
    }
}

// A file that is there but cannot be opened (here: no descriptor left, which root meets as well
// as a mode this user may not read) leaves its route without an answer, a server error: the log
// must say which file and why, or nobody can tell it from a fault of the server.
TEST(WebServer, AFileThatIsThereButCannotBeOpenedIsLoggedWithTheReason) {
    PatternFile file(100);
    vorn::test::LogCapture log;
    WebServerResponsePtr made, failed;
    {
        vorn::test::DescriptorShortage shortage;
        ASSERT_TRUE(shortage.inEffect());
        made = WebServerFileResponse::create(file.path.string());
        failed = WebServerFileResponse::failureResponse(file.path.string(), std::nullopt);
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(log.count("Couldn't open " + file.path.string() + ": Too many open files"), 1u) << ::testing::PrintToString(log.lines());
}

// A route may answer after the server has stopped (a proxied request still waiting on its
// upstream): nobody will send that answer, but its owner must still be told it is done with, or
// whatever the answer holds (an upstream transfer, an open file) stays held for good.
TEST(WebServer, AnAnswerThatComesAfterTheServerStoppedIsClosed) {
    struct Held : platform::net::WebServerResponse {
        std::atomic<int> closes{0};
        void close() override { ++closes; }
    };
    std::mutex mutex;
    std::condition_variable changed;
    platform::net::WebServerCompletion pending;
    WebServer server;
    server.addHandlerForMethodPathRegex(
        "GET", "^/later$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerAsyncProcessBlock([&](const WebServerRequestPtr&, platform::net::WebServerCompletion completion) {
            std::lock_guard lock(mutex);
            pending = std::move(completion);
            changed.notify_all();
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));

    int fd = vorn::test::connectedSocket(server.port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /later HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return bool(pending); }));
    }
    server.stop();
    auto answer = std::make_shared<Held>();
    pending(answer);
    ::close(fd);
    EXPECT_EQ(answer->closes.load(), 1);
}

// A route may hold the last reference to its server (a request keeps its server alive until it
// is answered, and the owner lets go meanwhile): the server then ends on one of its own handler
// threads, which must not wait there for itself.
TEST(WebServer, AServerLetGoByItsOwnRouteEnds) {
    auto slot = std::make_shared<std::shared_ptr<WebServer>>(std::make_shared<WebServer>());
    std::weak_ptr<WebServer> weak = *slot;
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto ended = std::make_shared<Ended>();
    (*slot)->addHandlerForMethodPathRegex(
        "GET", "^/last$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerAsyncProcessBlock([slot, ended](const WebServerRequestPtr&, platform::net::WebServerCompletion completion) {
            auto last = std::move(*slot);
            completion(std::make_shared<platform::net::WebServerDataResponse>(std::string("bye"), std::string("text/plain")));
            last.reset();
            std::lock_guard lock(ended->mutex);
            ended->done = true;
            ended->changed.notify_all();
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE((*slot)->startWithOptions(options, nullptr));

    int fd = vorn::test::connectedSocket((*slot)->port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /last HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    {
        std::unique_lock lock(ended->mutex);
        EXPECT_TRUE(ended->changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended->done; }));
    }
    EXPECT_TRUE(weak.expired());
    ::close(fd);
}

// A route may pass on a content type it did not make (a proxied answer's): a line break in it must
// not end the field early and start fields of the sender's choosing in the reply's head.
TEST(WebServer, AContentTypeWithALineBreakDoesNotSplitTheHead) {
    WebServer server;
    server.addHandlerForMethodPathRegex(
        "GET", "^/typed$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerAsyncProcessBlock([](const WebServerRequestPtr& request, platform::net::WebServerCompletion completion) {
            const std::string type = request->query().count("bare") ? "text/plain\rX-Injected: yes" : "text/plain\r\nX-Injected: yes";
            completion(std::make_shared<platform::net::WebServerDataResponse>("ok", type));
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));
    for (const std::string target : {"/typed", "/typed?bare=1"}) {
        int fd = vorn::test::connectedSocket(server.port());
        ASSERT_GE(fd, 0);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string raw;
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, size_t(n));
        ::close(fd);
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << target;
        EXPECT_EQ(head.find("X-Injected"), std::string::npos) << target << "\n" << head;
        EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "ok") << target;
    }
    server.stop();
}

// A client that sends "Expect: 100-continue" holds its body back until the server says it will
// take it; a server that only waits for the body leaves it waiting (libcurl gives up after a
// second, stricter clients not at all). HTTP/1.0 has no interim answers, so none is sent there.
TEST(WebServer, AnExpectingClientIsToldToSendItsBody) {
    WebServer server;
    server.addHandlerForMethodPath("POST", "/echo", platform::net::WebServerRequestKind::Data,
                                   platform::net::WebServerProcessBlock([](const WebServerRequestPtr& request) -> WebServerResponsePtr {
                                       auto data = std::static_pointer_cast<platform::net::WebServerDataRequest>(request);
                                       return std::make_shared<platform::net::WebServerDataResponse>(data->data(), "text/plain");
                                   }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(server.startWithOptions(options, nullptr));

    vorn::test::KeepAliveConnection client(server.port());
    ASSERT_TRUE(client.sendRaw("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(client.readHead().status, 100);
    ASSERT_TRUE(client.sendRaw("hello"));
    auto head = client.readHead();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength(), 5u);
    ASSERT_TRUE(client.skipBody(head));
    // A second request on the same connection, whose body came with its head.
    ASSERT_TRUE(client.sendRaw("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi"));
    EXPECT_EQ(client.readHead().status, 200);
    client.close();

    int fd = vorn::test::connectedSocket(server.port());
    ASSERT_GE(fd, 0);
    const std::string old = "POST /echo HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nok";
    ASSERT_EQ(::send(fd, old.data(), old.size(), MSG_NOSIGNAL), ssize_t(old.size()));
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string raw;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, size_t(n));
    ::close(fd);
    EXPECT_EQ(raw.rfind("HTTP/1.0 200", 0), 0u) << raw;
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "ok");
    server.stop();
}

// A client may name the whole URL on the request line, as it does to a proxy; every server
// must take that form, and the route is the one its path names.
TEST(WebServer, ARequestNamingTheWholeURLReachesTheRouteOfItsPath) {
    WebServer server;
    server.addHandlerForMethodPath("GET", "/item", platform::net::WebServerRequestKind::Plain,
                                   platform::net::WebServerProcessBlock([](const WebServerRequestPtr& request) -> WebServerResponsePtr {
                                       auto found = request->query().find("id");
                                       return std::make_shared<platform::net::WebServerDataResponse>(
                                           request->rawTarget() + " " + (found == request->query().end() ? "-" : found->second),
                                           "text/plain");
                                   }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    ASSERT_TRUE(server.startWithOptions(options, nullptr));
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    BodyReader client(server.port());
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    for (const Case& expected :
         {Case{"http://" + authority + "/item?id=7", 200, "/item?id=7 7"}, Case{"HTTP://" + authority + "/item", 200, "/item -"},
          Case{"/item?id=8", 200, "/item?id=8 8"}, Case{"http://" + authority + "/other", 405, ""}}) {
        ASSERT_TRUE(client.sendRaw("GET " + expected.target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        auto head = client.readHead();
        EXPECT_EQ(head.status, expected.status) << expected.target;
        std::string body;
        if (auto length = head.contentLength(); length && expected.status == 200) {
            ASSERT_TRUE(client.readBody(*length, body));
            EXPECT_EQ(body, expected.body) << expected.target;
        } else {
            ASSERT_TRUE(client.skipBody(head));
        }
    }
    server.stop();
}

// Out of descriptors, the waiting client cannot be taken off the queue and asking again at once
// fails again at once: the listener must neither burn a core on that nor give up for good, and
// the client is answered once descriptors are free again.
TEST(WebServer, AcceptWithoutFreeDescriptorsWaitsAndServesTheClientLater) {
    WebServer server;
    server.addHandlerForMethodPathRegex("GET", "^/after$", platform::net::WebServerRequestKind::Plain,
                                        platform::net::WebServerProcessBlock([](const WebServerRequestPtr&) -> WebServerResponsePtr {
                                            return std::make_shared<platform::net::WebServerDataResponse>("served", "text/plain");
                                        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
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
    // A spinning listener uses a whole core for as long as the shortage lasts.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::getrusage(RUSAGE_SELF, &after);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    auto cpu = [](const rusage& usage) {
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    EXPECT_TRUE(connected);
    EXPECT_LT(cpu(after) - cpu(before), std::chrono::milliseconds(150));

    const std::string request = "GET /after HTTP/1.1\r\nHost: a\r\n\r\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    auto answers = readAnswers(client, 1);
    ::close(client);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "HTTP/1.1 200 OK");
    EXPECT_EQ(answers[0].second, "served");
    server.stop();
}

// A client that asks for an answer and then takes none of it must not hold its connection, and
// the answer's file or memory, for good; one that takes a large answer slowly, with pauses well
// inside the time-out, still gets all of it, a file and an answer made in memory alike.
TEST(WebServer, AClientThatTakesNoneOfItsAnswerIsDroppedWhileASlowOneGetsItAll) {
    // The answers the server let go of, by target.
    struct Closes {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, int> count;
        void note(const std::string& target) {
            std::lock_guard lock(mutex);
            ++count[target];
            changed.notify_all();
        }
    };
    static Closes closes;
    struct ClosedFile : WebServerFileResponse {
        using WebServerFileResponse::WebServerFileResponse;
        void close() override {
            WebServerFileResponse::close();
            closes.note("/file");
        }
    };
    struct ClosedData : platform::net::WebServerDataResponse {
        using WebServerDataResponse::WebServerDataResponse;
        void close() override { closes.note("/memory"); }
    };
    PatternFile file(16 << 20);
    const std::string inMemory(16 << 20, 'm');
    WebServer server;
    server.addHandlerForMethodPathRegex("GET", "^/file$", platform::net::WebServerRequestKind::Plain,
                                        platform::net::WebServerProcessBlock([&](const WebServerRequestPtr&) -> WebServerResponsePtr {
                                            return WebServerFileResponse::createOfClass<ClosedFile>(file.path.string(), std::nullopt);
                                        }));
    server.addHandlerForMethodPathRegex("GET", "^/memory$", platform::net::WebServerRequestKind::Plain,
                                        platform::net::WebServerProcessBlock([&](const WebServerRequestPtr&) -> WebServerResponsePtr {
                                            return std::make_shared<ClosedData>(inMemory, "application/octet-stream");
                                        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    // Several times the slow client's pauses: a loaded machine can hold the client's thread back
    // well past a pause, which is no pause of the client's own.
    options.sendTimeout = std::chrono::milliseconds(1000);
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));

    for (const char* target : {"/file", "/memory"}) {
        SCOPED_TRACE(target);
        std::unique_lock lock(closes.mutex);
        const int before = closes.count[target];
        lock.unlock();
        int fd = vorn::test::connectWithSmallReceiveBuffer(server.port(), 4096);
        ASSERT_GE(fd, 0);
        const std::string request = std::string("GET ") + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        char first[64];
        ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
        // The server's buffers fill; from then on it waits for a client that never reads.
        lock.lock();
        EXPECT_TRUE(closes.changed.wait_for(lock, vorn::test::kWaitLimit, [&] { return closes.count[target] > before; }));
        lock.unlock();
        ::close(fd);
    }

    for (const auto& [target, expected] : {std::pair<const char*, const std::string&>{"/file", file.bytes}, {"/memory", inMemory}}) {
        SCOPED_TRACE(target);
        BodyReader slow(server.port());
        ASSERT_TRUE(slow.send(target));
        auto head = slow.readHead();
        ASSERT_EQ(head.status, 200);
        std::string body;
        for (int pause = 0; pause < 64 && body.size() < expected.size(); ++pause) {
            std::string part;
            if (!slow.readBody(std::min<size_t>(1 << 20, expected.size() - body.size()), part)) break;
            body += part;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected);
    }
    server.stop();
}

// Refused threads (the process at its limit) leave the server stopped with an error, as a taken
// port does, and a later start, once threads can be had, serves.
TEST(WebServer, AStartRefusedThreadsFailsWithAnErrorAndALaterStartServes) {
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "after a first run" : "as the first start");
        WebServer server;
        server.addHandlerForMethodPathRegex("GET", "^/after$", platform::net::WebServerRequestKind::Plain,
                                            platform::net::WebServerProcessBlock([](const WebServerRequestPtr&) -> WebServerResponsePtr {
                                                return std::make_shared<platform::net::WebServerDataResponse>("served", "text/plain");
                                            }));
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        platform::ErrorPtr error;
        if (warm) {
            ASSERT_TRUE(server.startWithOptions(options, &error));
            server.stop();
        }
        vorn::test::RefusedThreads refused;
        bool started = true;
        bool threw = false;
        try {
            started = server.startWithOptions(options, &error);
        } catch (const std::exception&) {
            threw = true;
        }
        refused.release();
        EXPECT_FALSE(threw);
        EXPECT_FALSE(started);
        EXPECT_TRUE(error);
        EXPECT_FALSE(server.isRunning());
        if (threw) server.stop();

        error = nullptr;
        ASSERT_TRUE(server.startWithOptions(options, &error));
        int fd = vorn::test::connectedSocket(server.port());
        ASSERT_GE(fd, 0);
        const std::string request = "GET /after HTTP/1.1\r\nHost: a\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        auto answers = readAnswers(fd, 1);
        ::close(fd);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].second, "served");
        server.stop();
    }
}

// A process that can start a few threads but not every handler thread asked for (its limit, or
// too little address space for their stacks) fails the start, and one later, once threads can be
// had, serves. The handler threads already started must not be waited for as if they would end.
TEST(WebServer, AStartThatGetsOnlySomeOfItsThreadsFailsAndALaterStartServes) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a start waiting for good ends the child instead of the run
            WebServer server;
            platform::net::WebServerOptions options;
            options.bindAddress = "127.0.0.1";
            options.handlerThreads = 40;
            // Room for a few thread stacks, not for forty.
            vorn::test::AddressSpaceLimit limit(48 << 20);
            platform::ErrorPtr error;
            bool started = true;
            try {
                started = server.startWithOptions(options, &error);
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            limit.lift();
            if (started || !error) std::_Exit(3);
            if (!server.startWithOptions(options, &error)) std::_Exit(4);
            int fd = vorn::test::connectedSocket(server.port());
            if (fd < 0) std::_Exit(5);
            const std::string request = "GET /none HTTP/1.1\r\nHost: a\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            auto answers = readAnswers(fd, 1);
            ::close(fd);
            server.stop();
            std::_Exit(answers.size() == 1 && answers[0].first.find(" 405") != std::string::npos ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

// A head past the limit tells the client which part to shorten: a request line that alone passes
// it is a URL too long, a long field the header fields; either way the next client is served.
TEST(WebServer, AHeadPastTheLimitNamesThePartTooLong) {
    WebServer server;
    server.addHandlerForMethodPathRegex(
        "GET", "^/r$", platform::net::WebServerRequestKind::Plain,
        platform::net::WebServerAsyncProcessBlock([](const WebServerRequestPtr&, platform::net::WebServerCompletion completion) {
            completion(std::make_shared<platform::net::WebServerDataResponse>("ok", "text/plain"));
        }));
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    ASSERT_TRUE(server.startWithOptions(options, &error));
    const std::string huge(WebServer::kMaxHeaderBytes + 1024, 'a');
    struct Case {
        std::string request;
        const char* status;
    };
    for (const Case& c :
         {Case{"GET /r?q=" + huge + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 414"},
          Case{"GET /r HTTP/1.1\r\nHost: a\r\nX-Big: " + huge + "\r\n\r\n", "HTTP/1.1 431"},
          // a URL well inside the limit, though longer than the first read takes
          Case{"GET /r?q=" + std::string(2048, 'b') + " HTTP/1.1\r\nHost: a\r\nX-Big: " + huge + "\r\n\r\n", "HTTP/1.1 431"},
          Case{"GET /r HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"}}) {
        int fd = vorn::test::connectedSocket(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), ssize_t(c.request.size()));
        const auto answers = readAnswers(fd, 1);
        ::close(fd);
        ASSERT_EQ(answers.size(), 1u) << c.status;
        EXPECT_EQ(answers[0].first.rfind(c.status, 0), 0u) << answers[0].first;
    }
    server.stop();
}
