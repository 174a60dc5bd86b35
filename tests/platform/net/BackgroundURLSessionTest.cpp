#include "platform/net/BackgroundURLSession.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

using namespace platform::net;
namespace fs = std::filesystem;

namespace {

// A loopback server that holds every request open until `hold` requests are open at once (or a
// bounded wait ends), then answers each with a small body. It tells whether they were all open
// together, which only happens when the client runs them side by side.
class HoldingServer {
public:
    // Listens on `ports` ports of 127.0.0.1; the held requests may come to any of them.
    explicit HoldingServer(int hold, int ports = 1) : hold_(hold) {
        for (int i = 0; i < ports; ++i) {
            uint16_t port = 0;
            fds_.push_back(vorn::test::loopbackListener(port));
            ports_.push_back(port);
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~HoldingServer() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
            changed_.notify_all();
        }
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        for (int fd : fds_) ::close(fd);
    }
    std::string url(const std::string& path, size_t port = 0) const { return "http://127.0.0.1:" + std::to_string(ports_.at(port)) + path; }
    int mostOpenAtOnce() {
        std::lock_guard lock(m_);
        return mostOpen_;
    }
    bool sawAllOpenTogether() {
        std::lock_guard lock(m_);
        return sawAll_;
    }

private:
    void acceptLoop() {
        std::vector<pollfd> waiting;
        for (int fd : fds_) waiting.push_back({fd, POLLIN, 0});
        for (;;) {
            if (::poll(waiting.data(), waiting.size(), 100) < 0) return;
            {
                std::lock_guard lock(m_);
                if (stopping_) return;
            }
            for (auto& listener : waiting) {
                if (!(listener.revents & POLLIN)) continue;
                int client = ::accept(listener.fd, nullptr, nullptr);
                if (client < 0) return;
                connections_.emplace_back([this, client] { serve(client); });
            }
        }
    }
    void serve(int client) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(client);
                return;
            }
            request.append(buffer, size_t(got));
        }
        {
            std::unique_lock lock(m_);
            mostOpen_ = std::max(mostOpen_, ++open_);
            if (open_ >= hold_) {
                sawAll_ = true;
                changed_.notify_all();
            }
            changed_.wait_for(lock, std::chrono::seconds(15), [this] { return sawAll_ || stopping_; });
            --open_;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    const int hold_;
    std::vector<int> fds_;
    std::vector<int> ports_;
    std::mutex m_;
    std::condition_variable changed_;
    int open_ = 0;  // requests open now
    int mostOpen_ = 0;
    bool sawAll_ = false;
    bool stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

// A loopback server that answers each request with the raw bytes `answer` gives for it (status
// line, headers and body as a peer may really send them), then closes the connection; where
// `holdsOpen` says so for a request, only once the client has closed it (the rest of a body that
// never comes). It keeps the requests' Range headers in order.
class RawServer {
public:
    explicit RawServer(std::function<std::string(const std::string& range)> answer,
                       std::function<bool(const std::string& range)> holdsOpen = {})
        : answer_(std::move(answer)), holdsOpen_(std::move(holdsOpen)) {
        fd_ = vorn::test::loopbackListener(port_);
        acceptor_ = std::thread([this] {
            for (int served = 0; served < 16; ++served) {
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                serve(client);
            }
        });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> ranges() {
        std::lock_guard lock(m_);
        return ranges_;
    }

private:
    void serve(int client) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, size_t(got));
        }
        std::string range;
        if (auto at = request.find("\r\nRange: "); at != std::string::npos) {
            at += 9;
            range = request.substr(at, request.find("\r\n", at) - at);
        }
        {
            std::lock_guard lock(m_);
            ranges_.push_back(range);
        }
        const std::string answer = answer_(range);
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (holdsOpen_ && holdsOpen_(range)) {
            pollfd closing{client, POLLIN, 0};
            while (::poll(&closing, 1, 15000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(client);
    }

    const std::function<std::string(const std::string&)> answer_;
    const std::function<bool(const std::string&)> holdsOpen_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::string> ranges_;
};

// What one download ended with: the body handed over, its error, and every expected total the
// write reports gave.
class DownloadOutcome : public BackgroundURLSessionDelegate {
public:
    std::optional<std::string> downloadTaskDidFinishDownloadingToLocation(BackgroundURLSession&, const BackgroundSessionTaskPtr&,
                                                                          const std::string& location) override {
        std::ifstream in(location, std::ios::binary);
        std::lock_guard lock(m_);
        body_ = std::string(std::istreambuf_iterator<char>(in), {});
        return std::nullopt;
    }
    void downloadTaskDidWriteData(BackgroundURLSession&, const BackgroundSessionTaskPtr&, int64_t, int64_t written,
                                  int64_t expected) override {
        std::lock_guard lock(m_);
        writes_.push_back({written, expected});
    }
    void taskDidCompleteWithError(BackgroundURLSession&, const BackgroundSessionTaskPtr&, const platform::ErrorPtr& error) override {
        std::lock_guard lock(m_);
        code_ = error ? error->code() : 0;
        done_.set_value();
    }
    bool wait() { return done_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

    std::mutex m_;
    std::optional<std::string> body_;
    int64_t code_ = 0;
    std::vector<std::pair<int64_t, int64_t>> writes_;  // written, expected

private:
    std::promise<void> done_;
};

std::string partialAnswer(const std::string& contentRange, const std::string& body, const std::string& contentLength = "") {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + contentRange +
           "\r\nContent-Length: " + (contentLength.empty() ? std::to_string(body.size()) : contentLength) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string wholeAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Collector : public BackgroundURLSessionDelegate {
public:
    explicit Collector(size_t expected) : expected_(expected) {}
    std::optional<std::string> downloadTaskDidFinishDownloadingToLocation(BackgroundURLSession&, const BackgroundSessionTaskPtr& task,
                                                                          const std::string& location) override {
        std::lock_guard lock(m_);
        bodies_[task->taskIdentifier()] = fs::file_size(location);
        return destination_;
    }
    // Where the owner asks each body to be moved; none keeps it nowhere.
    std::optional<std::string> destination_;
    void taskDidCompleteWithError(BackgroundURLSession&, const BackgroundSessionTaskPtr& task, const platform::ErrorPtr& error) override {
        std::lock_guard lock(m_);
        completed_.push_back({task->taskIdentifier(), error ? error->code() : 0});
        if (error) failures_.push_back(error->localizedDescription());
        // A task's body is handed over before its completion.
        if (!error && !bodies_.count(task->taskIdentifier())) outOfOrder_ = true;
        if (completed_.size() == expected_) done_.set_value();
    }
    bool waitForAll() { return done_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

    std::mutex m_;
    std::map<uint64_t, uintmax_t> bodies_;
    std::vector<std::pair<uint64_t, int64_t>> completed_;
    std::vector<std::string> failures_;
    bool outOfOrder_ = false;

private:
    const size_t expected_;
    std::promise<void> done_;
};

struct Scratch {
    fs::path path = fs::temp_directory_path() / ("bg-session-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)));
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A session of this identifier keeping its bodies under the scratch folder.
    std::shared_ptr<BackgroundURLSession> session(const std::string& identifier,
                                                  std::shared_ptr<BackgroundURLSessionDelegate> delegate) const {
        BackgroundSessionConfiguration configuration;
        configuration.identifier = identifier;
        configuration.downloadDirectory = (path / "bodies").string();
        return BackgroundURLSession::create(configuration, std::move(delegate));
    }
    // A file to upload, holding "uploaded".
    std::string uploadBody() const {
        fs::create_directories(path);
        const std::string body = (path / "body").string();
        std::ofstream(body) << "uploaded";
        return body;
    }
};

}  // namespace

TEST(BackgroundURLSession, TransfersToOneHostRunSideBySideUpToItsConnectionLimit) {
    HoldingServer server(2);
    Scratch scratch;
    auto collector = std::make_shared<Collector>(2);
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "side-by-side";
    configuration.HTTPMaximumConnectionsPerHost = 2;
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    auto session = BackgroundURLSession::create(configuration, collector);
    for (const char* path : {"/a", "/b"}) {
        URLRequest request;
        request.URL = server.url(path);
        request.timeoutInterval = 20;
        session->downloadTaskWithRequest(request)->resume();
    }
    ASSERT_TRUE(collector->waitForAll());
    EXPECT_TRUE(server.sawAllOpenTogether());
    std::lock_guard lock(collector->m_);
    for (const auto& [identifier, code] : collector->completed_) {
        EXPECT_EQ(code, 0) << identifier;
        EXPECT_EQ(collector->bodies_[identifier], 4u) << identifier;
    }
    EXPECT_FALSE(collector->outOfOrder_);
}

// One connection per host still lets a session fetch from two servers at the same time: a sync
// with two servers must not wait on one of them to reach the other.
TEST(BackgroundURLSession, TheConnectionLimitHoldsPerHost) {
    HoldingServer server(2, 2);
    Scratch scratch;
    auto collector = std::make_shared<Collector>(3);
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "two-hosts";
    configuration.HTTPMaximumConnectionsPerHost = 1;
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    auto session = BackgroundURLSession::create(configuration, collector);
    // The second task for the first host waits for its turn; the other host's task goes at once.
    for (auto [path, port] : {std::pair{"/a", 0}, std::pair{"/b", 0}, std::pair{"/c", 1}}) {
        URLRequest request;
        request.URL = server.url(path, size_t(port));
        request.timeoutInterval = 20;
        session->downloadTaskWithRequest(request)->resume();
    }
    ASSERT_TRUE(collector->waitForAll());
    EXPECT_TRUE(server.sawAllOpenTogether());
    EXPECT_LE(server.mostOpenAtOnce(), 2);
}

TEST(BackgroundURLSession, ABodyThatCannotBeMovedToItsDestinationFailsTheTask) {
    HoldingServer server(1);
    Scratch scratch;
    auto collector = std::make_shared<Collector>(1);
    // A folder stands where the owner wants the file: neither a rename nor a copy can put it there.
    const fs::path blocked = scratch.path / "library" / "part";
    fs::create_directories(blocked / "inside");
    collector->destination_ = blocked.string();
    auto session = scratch.session("unmovable", collector);
    URLRequest request;
    request.URL = server.url("/a");
    request.timeoutInterval = 20;
    session->downloadTaskWithRequest(request)->resume();
    ASSERT_TRUE(collector->waitForAll());
    std::lock_guard lock(collector->m_);
    ASSERT_EQ(collector->completed_.size(), 1u);
    EXPECT_NE(collector->completed_[0].second, 0);
    // The failure says where the body could not go, not only why.
    ASSERT_EQ(collector->failures_.size(), 1u);
    EXPECT_NE(collector->failures_[0].find(blocked.string()), std::string::npos) << collector->failures_[0];
    EXPECT_TRUE(fs::is_empty(scratch.path / "bodies"));
}

// A body that cannot be written while it arrives (a full disk, here a file size limit) fails
// with the system's reason, as one that cannot be moved to its place does, and not as an unknown
// network error that its owner would take for a passing one.
TEST(BackgroundURLSession, ABodyThatCannotBeWrittenFailsWithTheSystemsReason) {
    HoldingServer server(1);
    Scratch scratch;
    auto collector = std::make_shared<Collector>(1);
    auto session = scratch.session("unwritable", collector);
    platform::ErrorPtr failure;
    {
        vorn::test::FileSizeLimit full(2);
        ASSERT_TRUE(full.lowered());
        auto task = session->downloadTaskWithRequest([&] {
            URLRequest request;
            request.URL = server.url("/a");
            request.timeoutInterval = 20;
            return request;
        }());
        task->resume();
        ASSERT_TRUE(collector->waitForAll());
        failure = task->error();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(failure->code(), EFBIG);
    EXPECT_NE(failure->localizedDescription().find(std::strerror(EFBIG)), std::string::npos) << failure->localizedDescription();
}

// The session's folder for bodies under way removed from outside while it runs (by hand, with
// the rest of a sync folder): the next download makes it again rather than failing for want of it.
TEST(BackgroundURLSession, ADownloadAfterItsBodiesFolderWasRemovedStillLands) {
    HoldingServer server(1);
    Scratch scratch;
    auto collector = std::make_shared<Collector>(1);
    auto session = scratch.session("folder-removed", collector);
    fs::remove_all(scratch.path / "bodies");
    URLRequest request;
    request.URL = server.url("/a");
    request.timeoutInterval = 20;
    session->downloadTaskWithRequest(request)->resume();
    ASSERT_TRUE(collector->waitForAll());
    std::lock_guard lock(collector->m_);
    ASSERT_EQ(collector->completed_.size(), 1u);
    EXPECT_EQ(collector->completed_[0].second, 0);
    EXPECT_EQ(collector->bodies_[collector->completed_[0].first], 4u);
}

// Background transfers follow redirects as data tasks do: a download gets the body the last hop
// answers (not the redirect's), an upload answered with 307 sends its body again, and the
// credentials go only to the origin the request named.
TEST(BackgroundURLSession, TransfersFollowRedirectsWithCredentialsOnlyToTheirOrigin) {
    vorn::test::FakeService home;
    vorn::test::FakeService other;
    home.script("/moved", {302, "moved", "text/plain", {{"Location", other.baseURL() + "/file"}}});
    other.script("/file", {200, "0123456789", "application/octet-stream"});
    home.script("/upload", {307, "", "text/plain", {{"Location", "/stored"}}});
    home.script("/stored", {201, "", "text/plain"});
    Scratch scratch;
    const std::string body = scratch.uploadBody();
    auto collector = std::make_shared<Collector>(2);
    auto session = scratch.session("redirects", collector);
    auto request = [](std::string url, std::string method) {
        URLRequest request;
        request.URL = std::move(url);
        request.HTTPMethod = std::move(method);
        request.timeoutInterval = 20;
        request.setValueForHTTPHeaderField("tok", "X-Vorn-Token");
        return request;
    };
    auto download = session->downloadTaskWithRequest(request(home.baseURL() + "/moved", "GET"));
    auto upload = session->uploadTaskWithRequest(request(home.baseURL() + "/upload", "POST"), body);
    download->resume();
    upload->resume();
    ASSERT_TRUE(collector->waitForAll());
    std::lock_guard lock(collector->m_);
    for (const auto& [identifier, code] : collector->completed_) EXPECT_EQ(code, 0) << identifier;
    EXPECT_EQ(collector->bodies_[download->taskIdentifier()], 10u);
    ASSERT_TRUE(download->response());
    EXPECT_EQ(download->response()->URL, other.baseURL() + "/file");
    ASSERT_TRUE(upload->response());
    EXPECT_EQ(upload->response()->statusCode, 201);
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests().front().hasHeader("X-Vorn-Token"));
    auto arrived = home.requests();
    ASSERT_EQ(arrived.size(), 3u);
    for (const auto& one : arrived) EXPECT_EQ(one.header("X-Vorn-Token"), "tok") << one.path;
    auto stored = std::find_if(arrived.begin(), arrived.end(), [](const auto& one) { return one.path == "/stored"; });
    ASSERT_NE(stored, arrived.end());
    EXPECT_EQ(stored->method, "POST");
    EXPECT_EQ(stored->body, "uploaded");
}

// An upload whose place moved (301 or 302) is sent again, whole, to the new place: turned into a
// GET, as a form post would be, it never reaches the server and the answer to the GET would read
// as the upload's (the camera upload counts an asset uploaded on a 200).
TEST(BackgroundURLSession, AnUploadWhosePlaceMovedIsSentThereAgain) {
    vorn::test::FakeService home;
    home.script("/moved", {301, "", "text/plain", {{"Location", "/upload"}}});
    home.script("/found", {302, "", "text/plain", {{"Location", "/upload"}}});
    home.script("/upload", {201, "", "text/plain"});
    Scratch scratch;
    const std::string body = scratch.uploadBody();
    auto collector = std::make_shared<Collector>(2);
    auto session = scratch.session("moved-upload", collector);
    std::vector<BackgroundSessionTaskPtr> uploads;
    for (const char* path : {"/moved", "/found"}) {
        URLRequest request;
        request.URL = home.baseURL() + path;
        request.HTTPMethod = "POST";
        request.timeoutInterval = 20;
        uploads.push_back(session->uploadTaskWithRequest(request, body));
        uploads.back()->resume();
    }
    ASSERT_TRUE(collector->waitForAll());
    for (const auto& upload : uploads) {
        ASSERT_TRUE(upload->response());
        EXPECT_EQ(upload->response()->statusCode, 201);
    }
    size_t stored = 0;
    for (const auto& one : home.requests()) {
        if (one.path != "/upload") continue;
        ++stored;
        EXPECT_EQ(one.method, "POST");
        EXPECT_EQ(one.body, "uploaded");
    }
    EXPECT_EQ(stored, 2u);
}

// An upload answered with 303 goes on as a GET without its body, and so without the fields that
// described that body: a GET still announcing the upload's length would leave the server waiting
// for bytes that never come.
TEST(BackgroundURLSession, AnUploadTurnedIntoAGetNoLongerAnnouncesItsBody) {
    vorn::test::FakeService home;
    home.script("/upload", {303, "", "text/plain", {{"Location", "/done"}}});
    home.script("/done", {200, "", "text/plain"});
    Scratch scratch;
    const std::string body = scratch.uploadBody();
    auto collector = std::make_shared<Collector>(1);
    auto session = scratch.session("see-other", collector);
    URLRequest request;
    request.URL = home.baseURL() + "/upload";
    request.HTTPMethod = "POST";
    request.timeoutInterval = 3;
    // As the camera upload sends a resumed asset.
    request.setValueForHTTPHeaderField("8", "Content-Length");
    request.setValueForHTTPHeaderField("bytes 2-9/10", "Content-Range");
    request.setValueForHTTPHeaderField("image/jpeg", "Content-Type");
    auto upload = session->uploadTaskWithRequest(request, body);
    upload->resume();
    ASSERT_TRUE(collector->waitForAll());
    {
        std::lock_guard lock(collector->m_);
        for (const auto& [identifier, code] : collector->completed_) EXPECT_EQ(code, 0) << identifier;
    }
    ASSERT_TRUE(upload->response());
    EXPECT_EQ(upload->response()->statusCode, 200);
    auto arrived = home.requests();
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].header("Content-Length"), "8");
    EXPECT_EQ(arrived[1].method, "GET");
    EXPECT_EQ(arrived[1].body, "");
    for (const char* field : {"Content-Length", "Content-Range", "Content-Type"}) EXPECT_FALSE(arrived[1].hasHeader(field)) << field;
}

// An owner that moves its tasks waits for the resume data answer; once the session is gone the
// answer still comes, with nothing to continue from, whether or not the task was cancelled before.
TEST(BackgroundURLSession, AskingForResumeDataAfterTheSessionIsGoneStillAnswers) {
    for (bool cancelledBefore : {false, true}) {
        SCOPED_TRACE(cancelledBefore ? "cancelled before" : "suspended");
        Scratch scratch;
        BackgroundSessionConfiguration configuration;
        configuration.identifier = "gone";
        configuration.downloadDirectory = (scratch.path / "bodies").string();
        auto session = BackgroundURLSession::create(configuration, {});
        URLRequest request;
        request.URL = "http://127.0.0.1:9/never";
        auto task = session->downloadTaskWithRequest(request);
        session.reset();
        if (cancelledBefore) task->cancel();
        std::promise<std::optional<DownloadResumeData>> answer;
        task->cancelByProducingResumeData([&answer](auto resumeData) { answer.set_value(resumeData); });
        auto heard = answer.get_future();
        ASSERT_EQ(heard.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(heard.get());
    }
}

// A download of the raw server's "/file" with its first four bytes, "0123", already on disk:
// continued from them when `resumed`, asked for whole otherwise. Started at once.
struct FourBytesKept {
    FourBytesKept(const RawServer& server, const char* identifier, bool resumed) {
        fs::create_directories(scratch.path / "bodies");
        const std::string partial = (scratch.path / "bodies" / "kept.part").string();
        std::ofstream(partial, std::ios::binary) << "0123";
        BackgroundSessionConfiguration configuration;
        configuration.identifier = identifier;
        configuration.downloadDirectory = (scratch.path / "bodies").string();
        configuration.networkLossRetries = 0;
        session = BackgroundURLSession::create(configuration, outcome);
        URLRequest request;
        request.URL = server.url("/file");
        request.timeoutInterval = 20;
        task = resumed ? session->downloadTaskWithResumeData(request, {partial, ""}) : session->downloadTaskWithRequest(request);
        task->resume();
    }
    Scratch scratch;
    std::shared_ptr<DownloadOutcome> outcome = std::make_shared<DownloadOutcome>();
    std::shared_ptr<BackgroundURLSession> session;
    BackgroundSessionTaskPtr task;
};

// A range answer counts only where it starts at the byte asked for: one for another place, or one
// that answers a request for the whole body with a part, never passes for the body. Where a part
// was kept the body starts over; a part for a whole request fails the task.
TEST(BackgroundURLSession, ARangeAnswerIsKeptOnlyWhereItStartsAtTheByteAskedFor) {
    const std::string body = "0123456789";
    struct Case {
        const char* name;
        bool resumed;  // "0123" is on disk, so the request asks for bytes=4-
        std::function<std::string(const std::string& range)> answer;
        std::vector<std::string> ranges;
        std::optional<std::string> handedOver;  // nothing: the task fails
    };
    const std::vector<Case> cases = {
        {"the range asked for",
         true,
         [&](const std::string&) { return partialAnswer("bytes 4-9/10", body.substr(4)); },
         {"bytes=4-"},
         body},
        {"the range asked for, with blanks after it",
         true,
         [&](const std::string&) { return partialAnswer("bytes 4-9/10 \t", body.substr(4)); },
         {"bytes=4-"},
         body},
        {"the whole body for a range", true, [&](const std::string&) { return wholeAnswer(body); }, {"bytes=4-"}, body},
        {"another range, then the whole body",
         true,
         [&](const std::string& range) { return range.empty() ? wholeAnswer(body) : partialAnswer("bytes 2-9/10", body.substr(2)); },
         {"bytes=4-", ""},
         body},
        {"another range, then a part for the whole",
         true,
         [&](const std::string&) { return partialAnswer("bytes 2-9/10", body.substr(2)); },
         {"bytes=4-", ""},
         std::nullopt},
        {"a part for the whole",
         false,
         [&](const std::string&) { return partialAnswer("bytes 4-9/10", body.substr(4)); },
         {""},
         std::nullopt},
        {"all of it as a part", false, [&](const std::string&) { return partialAnswer("bytes 0-9/10", body); }, {""}, body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.answer);
        FourBytesKept download(server, "ranges", c.resumed);
        auto& outcome = download.outcome;
        ASSERT_TRUE(outcome->wait());
        std::lock_guard lock(outcome->m_);
        EXPECT_EQ(server.ranges(), c.ranges);
        EXPECT_EQ(outcome->body_, c.handedOver);
        if (c.handedOver) {
            EXPECT_EQ(outcome->code_, 0);
        } else {
            EXPECT_EQ(outcome->code_, URLErrorBadServerResponse);
        }
    }
}

// A continued part that ends short of the body's total (a server that answers an open range with
// a piece of it, or with less than the range it names) leaves the body unfinished: the rest is
// asked for from where the part ended, and the body is never handed over short.
TEST(BackgroundURLSession, AContinuedPartThatEndsShortOfTheTotalIsNotTheWholeBody) {
    const std::string body = "0123456789";
    // Answers "bytes=N-" with at most `piece` bytes from N on, under a range header naming `named`
    // bytes (the rest of the body when 0).
    auto pieces = [&](size_t piece, size_t named = 0) {
        return [&body, piece, named](const std::string& range) {
            const size_t from = std::stoul(range.substr(6));
            const size_t last = named ? from + named - 1 : body.size() - 1;
            return partialAnswer("bytes " + std::to_string(from) + "-" + std::to_string(last) + "/10", body.substr(from, piece));
        };
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string& range)> answer;
        std::vector<std::string> ranges;
        std::optional<std::string> handedOver;  // nothing: the task fails as a lost connection
    };
    const std::vector<Case> cases = {
        {"pieces of the rest", pieces(3, 3), {"bytes=4-", "bytes=7-"}, body},
        {"less than the range named, a byte at a time",
         pieces(1),
         {"bytes=4-", "bytes=5-", "bytes=6-", "bytes=7-", "bytes=8-", "bytes=9-"},
         body},
        {"a part that names the rest and brings nothing", pieces(0), {"bytes=4-"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.answer);
        FourBytesKept download(server, "short-parts", true);
        auto& outcome = download.outcome;
        ASSERT_TRUE(outcome->wait());
        std::lock_guard lock(outcome->m_);
        EXPECT_EQ(server.ranges(), c.ranges);
        EXPECT_EQ(outcome->body_, c.handedOver);
        EXPECT_EQ(outcome->code_, c.handedOver ? 0 : int(URLErrorNetworkConnectionLost));
    }
}

// A hostile length on a continued part does not wrap the expected total into a negative count.
TEST(BackgroundURLSession, AHugeLengthOfAContinuedPartLeavesTheTotalUnknown) {
    RawServer server([](const std::string&) { return partialAnswer("bytes 4-9/10", "456789", "9223372036854775807"); });
    FourBytesKept download(server, "huge", true);
    auto& outcome = download.outcome;
    ASSERT_TRUE(outcome->wait());
    std::lock_guard lock(outcome->m_);
    EXPECT_EQ(outcome->code_, URLErrorNetworkConnectionLost);  // the body ended long before its length
    ASSERT_FALSE(outcome->writes_.empty());
    for (auto [written, expected] : outcome->writes_) {
        EXPECT_EQ(written, 10);
        EXPECT_EQ(expected, -1);
    }
    EXPECT_EQ(download.task->downloadProgress()->totalUnitCount(), -1);
}

// A time-out under a second still bounds how long a transfer may wait for a peer that took the
// connection and never answers.
TEST(BackgroundURLSession, ATimeOutUnderASecondStillEndsATransferThePeerNeverAnswers) {
    uint16_t port = 0;
    const int silent = vorn::test::loopbackListener(port);
    Scratch scratch;
    auto outcome = std::make_shared<DownloadOutcome>();
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "silent-peer";
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    auto session = BackgroundURLSession::create(configuration, outcome);
    URLRequest request;
    request.URL = "http://127.0.0.1:" + std::to_string(port) + "/file";
    request.timeoutInterval = 0.5;
    session->downloadTaskWithRequest(request)->resume();
    ASSERT_TRUE(outcome->wait());
    std::lock_guard lock(outcome->m_);
    EXPECT_EQ(outcome->code_, URLErrorTimedOut);
    EXPECT_FALSE(outcome->body_);
    ::close(silent);
}

// A peer that stops partway (a server frozen or stopped in a debugger) is given up on one time-out
// after its last byte, not several seconds later.
TEST(BackgroundURLSession, ATimeOutEndsADownloadThatStallsPartWay) {
    RawServer stalling([](const std::string&) { return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'x'); },
                       [](const std::string&) { return true; });
    Scratch scratch;
    auto outcome = std::make_shared<DownloadOutcome>();
    auto session = scratch.session("stalling-peer", outcome);
    URLRequest request;
    request.URL = stalling.url("/file");
    request.timeoutInterval = 1;
    auto begun = std::chrono::steady_clock::now();
    session->downloadTaskWithRequest(request)->resume();
    ASSERT_TRUE(outcome->wait());
    auto took = std::chrono::steady_clock::now() - begun;
    std::lock_guard lock(outcome->m_);
    EXPECT_EQ(outcome->code_, URLErrorTimedOut);
    EXPECT_FALSE(outcome->body_);
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// An upload's file that changes while it is sent (shrinks, grows or is written over) would reach
// the server as a mixture of the old and the new file, or short of its announced length: the
// upload fails instead of passing such a body for the file.
TEST(BackgroundURLSession, AnUploadWhoseFileChangesWhileItIsSentFails) {
    constexpr size_t kSize = 32u << 20;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"shrinks", [](const fs::path& file) { fs::resize_file(file, kSize / 8); }},
        {"grows", [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << std::string(kSize / 8, 'c'); }},
        {"is written over",
         [](const fs::path& file) {
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out << std::string(kSize, 'b');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::create_directories(scratch.path);
        const fs::path file = scratch.path / "upload.bin";
        std::ofstream(file, std::ios::binary) << std::string(kSize, 'a');

        // Takes the head and the first part of the body, waits for the change, then reads until
        // the announced length (or the client stops) and answers 200.
        uint16_t port = 0;
        const int listener = vorn::test::loopbackListener(port);
        std::promise<void> paused;
        std::promise<void> changed;
        auto changedFuture = changed.get_future().share();
        std::thread server([&, listener] {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            std::string got;
            char buffer[65536];
            bool told = false;
            for (;;) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 3000) <= 0) break;
                auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, size_t(n));
                auto head = got.find("\r\n\r\n");
                if (!told && head != std::string::npos && got.size() > head + 4 + 65536) {
                    told = true;
                    paused.set_value();
                    changedFuture.wait_for(std::chrono::seconds(10));
                }
                if (head != std::string::npos && got.size() >= head + 4 + kSize) break;
            }
            if (!told) paused.set_value();
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });

        auto collector = std::make_shared<Collector>(1);
        BackgroundSessionConfiguration configuration;
        configuration.identifier = "changing-upload";
        configuration.downloadDirectory = (scratch.path / "bodies").string();
        configuration.networkLossRetries = 0;
        auto session = BackgroundURLSession::create(configuration, collector);
        URLRequest request;
        request.URL = "http://127.0.0.1:" + std::to_string(port) + "/upload";
        request.HTTPMethod = "POST";
        request.timeoutInterval = 5;
        session->uploadTaskWithRequest(request, file.string())->resume();
        ASSERT_EQ(paused.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        c.change(file);
        changed.set_value();
        EXPECT_TRUE(collector->waitForAll());
        server.join();
        ::close(listener);
        std::lock_guard lock(collector->m_);
        ASSERT_EQ(collector->completed_.size(), 1u);
        EXPECT_NE(collector->completed_[0].second, 0) << "the changed file passed for the upload";
        EXPECT_NE(collector->completed_[0].second, int64_t(URLErrorCancelled)) << "nobody cancelled it";
    }
}

// An upload is a POST: a server may well have taken it whole when the connection drops before
// its answer, so the session leaves it to its owner (which can ask the server what it holds)
// instead of sending the file a second time as a new upload.
TEST(BackgroundURLSession, AnUploadWhoseConnectionDropsBeforeItsAnswerIsSentOnce) {
    Scratch scratch;
    fs::create_directories(scratch.path);
    const fs::path file = scratch.path / "upload.bin";
    const std::string content(4096, 'a');
    std::ofstream(file, std::ios::binary) << content;

    // Takes each upload's head and its whole body, then closes without a word.
    uint16_t port = 0;
    const int listener = vorn::test::loopbackListener(port);
    std::atomic<int> wholeBodies{0};
    std::thread server([&, listener] {
        for (int served = 0; served < 8; ++served) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 3000) <= 0) return;
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            std::string got;
            char buffer[8192];
            for (;;) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 3000) <= 0) break;
                auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, size_t(n));
                auto head = got.find("\r\n\r\n");
                if (head != std::string::npos && got.size() >= head + 4 + content.size()) {
                    ++wholeBodies;
                    break;
                }
            }
            ::close(client);
        }
    });

    auto collector = std::make_shared<Collector>(1);
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "dropped-upload";
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    configuration.retryDelaySeconds = 0;
    ASSERT_GT(configuration.networkLossRetries, 0);
    auto session = BackgroundURLSession::create(configuration, collector);
    URLRequest request;
    request.URL = "http://127.0.0.1:" + std::to_string(port) + "/library/metadata";
    request.HTTPMethod = "POST";
    request.timeoutInterval = 5;
    session->uploadTaskWithRequest(request, file.string())->resume();
    EXPECT_TRUE(collector->waitForAll());
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    EXPECT_EQ(wholeBodies.load(), 1);
    std::lock_guard lock(collector->m_);
    ASSERT_EQ(collector->completed_.size(), 1u);
    EXPECT_EQ(collector->completed_[0].second, int64_t(URLErrorNetworkConnectionLost));
}

// A part that brings more bytes than the range it names (its length says more than its range) is
// no piece of the body: what lies past the range would pass for the body's end. The download
// fails as a bad answer instead of handing over a file longer than the body.
TEST(BackgroundURLSession, APartLongerThanItsRangeIsNeverHandedOver) {
    struct Case {
        const char* name;
        bool resumed;  // "0123" is on disk, so the request asks for bytes=4-
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"a continued part", true, partialAnswer("bytes 4-9/10", "456789XY")},
        {"the whole body as a part", false, partialAnswer("bytes 0-9/10", "0123456789XY")},
        {"a continued part of a body of unknown size", true, partialAnswer("bytes 4-9/*", "456789XY")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const std::string&) { return c.answer; });
        FourBytesKept download(server, "long-parts", c.resumed);
        auto& outcome = download.outcome;
        ASSERT_TRUE(outcome->wait());
        std::lock_guard lock(outcome->m_);
        EXPECT_EQ(outcome->body_, std::nullopt);
        EXPECT_EQ(outcome->code_, URLErrorBadServerResponse);
    }
}

// A server that drops the connection before its answer's head ends has sent no body: nothing is
// handed over as the downloaded file.
TEST(BackgroundURLSession, AConnectionClosedWithinTheHeadIsNoDownload) {
    RawServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); });
    Scratch scratch;
    auto outcome = std::make_shared<DownloadOutcome>();
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "cut-head";
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    configuration.networkLossRetries = 1;
    configuration.retryDelaySeconds = 0;
    auto session = BackgroundURLSession::create(configuration, outcome);
    URLRequest request;
    request.URL = server.url("/file");
    session->downloadTaskWithRequest(request)->resume();
    ASSERT_TRUE(outcome->wait());
    std::lock_guard lock(outcome->m_);
    EXPECT_EQ(outcome->code_, URLErrorNetworkConnectionLost);
    EXPECT_FALSE(outcome->body_);
    EXPECT_EQ(server.ranges().size(), 2u);  // the lost connection is tried again, as any other
}

// A download paused and at once resumed while its body arrives may already have seen the pause
// and stopped its exchange when the resume comes. It still continues from the bytes it has and
// completes whole, with no failure.
TEST(BackgroundURLSession, ADownloadPausedAndResumedAtOnceContinuesAndCompletes) {
    const std::string body = "0123456789";
    RawServer server(
        [&](const std::string& range) {
            if (range.empty()) return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"one\"\r\n\r\n" + body.substr(0, 5);
            return partialAnswer("bytes 5-9/10", body.substr(5));
        },
        [](const std::string& range) { return range.empty(); });
    Scratch scratch;
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "pause";
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    configuration.networkLossRetries = 0;
    auto outcome = std::make_shared<DownloadOutcome>();
    auto session = BackgroundURLSession::create(configuration, outcome);
    URLRequest request;
    request.URL = server.url("/file");
    request.timeoutInterval = 20;
    auto task = session->downloadTaskWithRequest(request);
    // The resume lands after the exchange gave up for the pause and before the session looks at
    // why it ended: as late as a resume can come and still find the pause pending.
    std::atomic<bool> resumed{false};
    session->setExchangeEndedHookForTesting([&resumed](const BackgroundSessionTaskPtr& ended) {
        if (!resumed.exchange(true)) ended->resume();
    });
    std::promise<void> halfThere;
    std::atomic<bool> told{false};
    task->downloadProgress()->addObserver([&](const TransferProgress& progress) {
        if (progress.completedUnitCount() >= 5 && !told.exchange(true)) halfThere.set_value();
    });
    task->resume();
    ASSERT_EQ(halfThere.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    task->suspend();
    ASSERT_TRUE(outcome->wait());
    std::lock_guard lock(outcome->m_);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(outcome->code_, 0);
    EXPECT_EQ(outcome->body_, body);
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=5-"}));
}

// A session that ends (its process ending) after a body came whole and before its owner took it
// keeps the body, as it keeps a part: the next session finds it where the resume data names it.
// The owner may end first while the session is still held (by the owner's own task objects).
TEST(BackgroundURLSession, ABodyNotYetHandedOverWhenTheSessionEndsStaysOnDisk) {
    for (bool ownerEndsFirst : {false, true}) {
        SCOPED_TRACE(ownerEndsFirst ? "the owner ends, the session is still held" : "the session ends");
        const std::string body = "the whole body";
        vorn::test::FakeService server;
        server.script("/file", vorn::test::ScriptedAnswer{200, body, "application/octet-stream", {{"ETag", "\"one\""}}});
        Scratch scratch;
        BackgroundSessionConfiguration configuration;
        configuration.identifier = "ended";
        configuration.downloadDirectory = (scratch.path / "bodies").string();
        // The delegate queue is busy until the session has ended, so the hand-over comes after.
        auto delegateQueue = platform::dispatch::DispatchQueue::createSerial("ended-delegate");
        std::promise<void> gate;
        auto gateOpen = gate.get_future().share();
        delegateQueue->async([gateOpen] { gateOpen.wait(); });
        auto outcome = std::make_shared<DownloadOutcome>();
        auto session = BackgroundURLSession::create(configuration, outcome, delegateQueue);
        URLRequest request;
        request.URL = server.baseURL() + "/file";
        auto task = session->downloadTaskWithRequest(request);
        task->resume();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (task->state() != URLSessionTaskState::Completed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(task->state(), URLSessionTaskState::Completed);
        if (ownerEndsFirst) {
            outcome.reset();
        } else {
            session.reset();
        }
        gate.set_value();
        delegateQueue->sync([] {});

        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(configuration.downloadDirectory)) {
            std::ifstream in(entry.path(), std::ios::binary);
            kept.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        EXPECT_EQ(kept, std::vector<std::string>{body});
        if (outcome) {
            std::lock_guard lock(outcome->m_);
            EXPECT_FALSE(outcome->body_) << "no events once the session ended";
        }
        session.reset();
    }
}

// An owner that holds its session may be let go while the session asks it about a certificate
// (an ending process): the transfer's own thread must not be the one that ends the owner, and
// with it the session, under the exchange it still runs.
TEST(BackgroundURLSession, AnOwnerLetGoDuringItsCertificateChallengeEndsOffTheTransfer) {
    struct Owner : BackgroundURLSessionDelegate {
        URLSessionTrustDecision taskDidReceiveChallenge(BackgroundURLSession&, const BackgroundSessionTaskPtr&,
                                                        const URLAuthenticationChallenge&) override {
            std::unique_lock lock(*m);
            asking = std::this_thread::get_id();
            *asked = true;
            changed->notify_all();
            changed->wait_for(lock, std::chrono::seconds(10), [&] { return *letGo; });
            return {};
        }
        ~Owner() override {
            std::lock_guard lock(*m);
            *endedOnTransfer = std::this_thread::get_id() == asking;
            *ended = true;
            changed->notify_all();
        }
        std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
        std::shared_ptr<std::condition_variable> changed = std::make_shared<std::condition_variable>();
        std::shared_ptr<bool> asked = std::make_shared<bool>(false), letGo = std::make_shared<bool>(false),
                              ended = std::make_shared<bool>(false), endedOnTransfer = std::make_shared<bool>(false);
        std::thread::id asking;
        BackgroundURLSessionPtr session;
    };
    uint16_t port = 0;
    const int silent = vorn::test::loopbackListener(port);
    Scratch scratch;
    fs::create_directories(scratch.path);
    const std::string file = (scratch.path / "upload.bin").string();
    std::ofstream(file) << "body";
    auto owner = std::make_shared<Owner>();
    auto m = owner->m;
    auto changed = owner->changed;
    auto asked = owner->asked, letGo = owner->letGo, ended = owner->ended, endedOnTransfer = owner->endedOnTransfer;
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "owner-let-go";
    configuration.downloadDirectory = (scratch.path / "bodies").string();
    owner->session = BackgroundURLSession::create(configuration, owner);
    URLRequest request;
    request.URL = "https://127.0.0.1:" + std::to_string(port) + "/upload";
    request.HTTPMethod = "PUT";
    request.timeoutInterval = 5;
    owner->session->uploadTaskWithRequest(request, file)->resume();
    {
        std::unique_lock lock(*m);
        ASSERT_TRUE(changed->wait_for(lock, std::chrono::seconds(10), [&] { return *asked; }));
    }
    owner.reset();
    std::unique_lock lock(*m);
    *letGo = true;
    changed->notify_all();
    ASSERT_TRUE(changed->wait_for(lock, std::chrono::seconds(10), [&] { return *ended; }));
    EXPECT_FALSE(*endedOnTransfer);
    lock.unlock();
    ::close(silent);
}
