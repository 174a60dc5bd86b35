#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "server/http/FileBody.h"
#include "server/http/HttpServer.h"
#include "server/http/HttpSession.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/support/LoopbackPort.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// "/files/<name>" serves <name> from the scratch folder; "/part/<name>" serves bytes 50-149.
class FileHandler : public VornRequestHandler {
public:
    explicit FileHandler(std::string dir) : dir_(std::move(dir)) {}
    std::string getIdentifier() const override { return "com.vornapp.test.files"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override {
        prefixes.push_back("/files");
        prefixes.push_back("/part");
        prefixes.push_back("/memory");
    }
    HttpReplyPtr handle(HttpRequest& request) override {
        const auto& c = request.pathComponents;
        if (c.size() != 3) return HttpReply::create(404);
        // "/memory/<n>": n mebibytes answered from memory.
        if (c[1] == "memory") return HttpReply::create(200, std::string(std::stoul(c[2]) << 20, 'm'), "text/plain");
        if (c[1] == "part") return HttpReply::createFileReply(dir_ + "/" + c[2], 100, 50, "");
        return HttpReply::createFileReply(dir_ + "/" + c[2], -1, -1, "");
    }

private:
    std::string dir_;
};

// An MP3 that starts with an ID3v2 tag of 4,096 bytes in all (size field 4,086).
std::string mp3WithTag(const std::string& audio) {
    std::string tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x1F, 0x76};
    tag.resize(4096, 'T');
    return tag + audio;
}

// While set, every other read of a file below this folder is interrupted before it reads
// anything, as a signal without a restart does to a read that waits on a network share or a
// user-space file system.
struct InterruptedReads {
    explicit InterruptedReads(const std::string& folder) : folder(std::filesystem::canonical(folder).string() + "/") { below = this; }
    ~InterruptedReads() { below = nullptr; }
    InterruptedReads(const InterruptedReads&) = delete;
    InterruptedReads& operator=(const InterruptedReads&) = delete;
    static inline std::atomic<InterruptedReads*> below{nullptr};
    std::string folder;
    std::atomic<unsigned> calls{0};
};

bool interrupts(int fd) {
    InterruptedReads* interrupted = InterruptedReads::below.load();
    if (!interrupted) return false;
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    if (length <= 0 || !std::string_view(path, size_t(length)).starts_with(interrupted->folder)) return false;
    return interrupted->calls++ % 2 == 0;
}

template <typename Call>
Call nextCall(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    Call call = nullptr;
    std::memcpy(&call, &found, sizeof call);
    return call;
}

}  // namespace

// Every read of this program passes here; only those InterruptedReads names are interrupted.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = nextCall<ssize_t (*)(int, void*, size_t)>("read");
    if (interrupts(fd)) {
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = nextCall<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (interrupts(fd)) {
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

namespace {

class FileDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_->addHandler(std::make_shared<FileHandler>(dir_.path()));
        server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }
    std::optional<Response> fetch(Client& client, const std::string& target, const std::string& headers = "") {
        client.send(get(target, headers));
        return client.read();
    }
    uint16_t port() const { return server_.port(); }

    ScratchDir dir_;
    AllowAll allow_;
    LoopbackServer server_;
};

}  // namespace

TEST_F(FileDeliveryTest, RangesOfAFileOnOneKeptAliveConnection) {
    CapturedLog log;
    const std::string content = patternBytes(1000);
    dir_.write("a.txt", content);
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        size_t from;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"", 200, "", 0, 1000},
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        // A suffix longer than the file asks for all of it.
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=100-5000", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=2000-", 416, "", 0, 0},
        // Positions past 64 bits: an end is clipped, a start is beyond the file.
        {"bytes=0-99999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=99999999999999999999-", 416, "", 0, 0},
    };
    Client client(port());
    for (const Case& c : cases) {
        std::string headers = *c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
        auto response = fetch(client, "/files/a.txt", headers);
        ASSERT_TRUE(response) << c.range;
        EXPECT_EQ(response->status, c.status) << c.range;
        EXPECT_EQ(response->header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(response->header("Connection"), "Keep-Alive") << c.range;
        if (c.status == 416) continue;
        EXPECT_EQ(response->body, content.substr(c.from, c.count)) << c.range;
        EXPECT_EQ(response->header("Content-Type"), "text/plain");
        EXPECT_EQ(response->header("Accept-Ranges"), "bytes");
    }
    EXPECT_TRUE(log.contains("Overzealous client asked for end range of 5000, content size is 1000; we'll clip."));
    EXPECT_TRUE(log.contains("Range could not be satisfied 2000"));
}

TEST_F(FileDeliveryTest, TheDownloadsWorkItemLinesKeepTheClientsSecretsOut) {
    CapturedLog log;
    dir_.write("a.txt", patternBytes(10));
    Client client(port());
    auto response = fetch(client, "/files/a.txt?X-Vorn-Pass=5f4dcc3b5aa765d61d8327deb882cf99&password=hunter2");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(log.waitFor("[IDLE] Removing (1->0) work item http_download - /files/a.txt?"));
    EXPECT_EQ(log.countContaining("5f4dcc3b5aa765d61d8327deb882cf99"), 0) << log.linesAtLevel(LOG_LEVEL_VERBOSE);
    EXPECT_EQ(log.countContaining("hunter2"), 0) << log.linesAtLevel(LOG_LEVEL_VERBOSE);
}

TEST_F(FileDeliveryTest, LargeFilesGoOutInChunksAndRangesSpanThem) {
    const std::string content = patternBytes(200 * 1024 + 7);
    dir_.write("big.bin", content);
    Client client(port());
    auto whole = fetch(client, "/files/big.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), content.size());
    EXPECT_TRUE(whole->body == content);
    auto span = fetch(client, "/files/big.bin", "Range: bytes=65530-140000\r\n");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->status, 206);
    EXPECT_TRUE(span->body == content.substr(65530, 140000 - 65530 + 1));
}

// An interrupted read is read again: the file goes out whole, its tag skipped as ever.
TEST_F(FileDeliveryTest, AFileWhoseReadsAreInterruptedGoesOutWhole) {
    const std::string content = patternBytes(200 * 1024 + 7);
    dir_.write("big.bin", content);
    const std::string audio = patternBytes(500, 7);
    dir_.write("song.mp3", mp3WithTag(audio));
    const InterruptedReads interrupted(dir_.path());
    Client client(port());
    for (const auto& [target, body] : {std::pair{"/files/big.bin", content}, std::pair{"/files/song.mp3", audio}}) {
        auto response = fetch(client, target);
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 200) << target;
        EXPECT_EQ(response->body.size(), body.size()) << target;
        EXPECT_TRUE(response->body == body) << target;
    }
}

TEST_F(FileDeliveryTest, Id3TagIsSkippedUnlessStripTagsSaysOtherwise) {
    const std::string audio = patternBytes(500, 7);
    const std::string file = mp3WithTag(audio);
    dir_.write("song.mp3", file);
    dir_.write("upper.MP3", file);
    dir_.write("mixed.Mp3", file);
    EXPECT_EQ(id3TagSize(dir_.path() + "/song.mp3"), 4096);
    struct Case {
        const char* target;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/files/song.mp3", audio},
        {"/files/song.mp3?stripTags=1", audio},
        {"/files/song.mp3?stripTags=0", file},
        {"/files/song.mp3?stripTags=x", file},
        {"/files/upper.MP3", audio},
        {"/files/mixed.Mp3", file},
    };
    Client client(port());
    for (const Case& c : cases) {
        auto response = fetch(client, c.target);
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, 200) << c.target;
        EXPECT_EQ(response->header("Content-Length"), std::to_string(c.body.size())) << c.target;
        EXPECT_TRUE(response->body == c.body) << c.target;
    }
    EXPECT_EQ(fetch(client, "/files/song.mp3")->header("Content-Type"), "audio/mpeg");

    // Ranges count from the end of the tag.
    auto ranged = fetch(client, "/files/song.mp3", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->header("Content-Range"), "bytes 0-9/500");
    EXPECT_TRUE(ranged->body == audio.substr(0, 10));
}

TEST_F(FileDeliveryTest, TagHeadersThatAreNotId3v2AreServedWhole) {
    const std::string audio = patternBytes(300);
    struct Case {
        const char* name;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"version255.mp3", std::string{'I', 'D', '3', char(255), 0, 0, 0, 0, 0x1F, 0x76}},
        {"sizebit.mp3", std::string{'I', 'D', '3', 3, 0, 0, 0, 0, char(0x80), 0x76}},
        {"short.mp3", std::string{'I', 'D', '3', 3}},
        // Claims more bytes than the file holds.
        {"huge.mp3", std::string{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}},
    };
    Client client(port());
    for (const Case& c : cases) {
        std::string content = c.header + audio;
        dir_.write(c.name, content);
        auto response = fetch(client, std::string("/files/") + c.name);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, 200) << c.name;
        EXPECT_TRUE(response->body == content) << c.name;
    }
}

TEST_F(FileDeliveryTest, HeadMissingFilesAndTypes) {
    dir_.write("noextension", "plain bytes");
    dir_.write("page.html", "<p>hi</p>");
    Client client(port());

    client.send(get("/files/page.html", "", "HEAD"));
    auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), "9");
    EXPECT_EQ(head->header("Content-Type"), "text/html");
    // No body followed: the next reply on the same connection parses cleanly.
    auto after = fetch(client, "/files/noextension");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body, "plain bytes");
    EXPECT_EQ(after->header("Content-Type"), "application/octet-stream");

    CapturedLog log;
    auto missing = fetch(client, "/files/none.txt");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(log.contains("Couldn't find the file to stream: " + dir_.path() + "/none.txt"));
    auto still = fetch(client, "/files/noextension");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

// An empty file has no byte a Content-Range could name ("bytes 0--1/0" is none a client reads):
// an open range from its start gets the empty file whole.
TEST_F(FileDeliveryTest, AnOpenRangeOfAnEmptyFileGetsTheEmptyFile) {
    dir_.write("empty.bin", "");
    dir_.write("after.txt", "after");
    Client client(port());
    auto empty = fetch(client, "/files/empty.bin", "Range: bytes=0-\r\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_FALSE(empty->has("Content-Range"));
    EXPECT_EQ(empty->header("Content-Length"), "0");
    auto after = fetch(client, "/files/after.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "after");
}

// A path that names a folder has no bytes to stream: announcing its size and then failing to read
// it left the client waiting for a body that never came.
TEST_F(FileDeliveryTest, AFolderIsNotServedAsAFile) {
    dir_.write("folder/inside.txt", "x");
    dir_.write("after.txt", "after");
    Client client(port());
    CapturedLog log;
    auto folder = fetch(client, "/files/folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, 404);
    EXPECT_TRUE(log.contains("Couldn't find the file to stream: " + dir_.path() + "/folder"));
    auto after = fetch(client, "/files/after.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body, "after");
}

TEST_F(FileDeliveryTest, APartOfAFileNeverSendsMoreThanItsLength) {
    const std::string content = patternBytes(1000);
    dir_.write("part.bin", content);
    Client client(port());
    auto part = fetch(client, "/part/part.bin");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 200);
    EXPECT_TRUE(part->body == content.substr(50, 100));
    auto open = fetch(client, "/part/part.bin", "Range: bytes=10-\r\n");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 206);
    EXPECT_EQ(open->header("Content-Range"), "bytes 10-99/100");
    EXPECT_TRUE(open->body == content.substr(60, 90));
    // Had the rest of the file followed, this reply would not parse.
    auto next = fetch(client, "/files/part.bin", "Range: bytes=0-1\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 206);
    EXPECT_TRUE(next->body == content.substr(0, 2));
}

// A file that shrinks while it goes out ends before the length its reply announced: the client
// still waits for the rest, so the connection must end rather than wait for another request.
TEST_F(FileDeliveryTest, AFileCutShortWhileSentEndsTheConnection) {
    const std::string path = dir_.write("shrinking.bin", std::string(32 * 1024 * 1024, 'x'));
    Client client(port());
    client.send(get("/files/shrinking.bin"));
    char buffer[65536];
    ASSERT_GT(::recv(client.fd(), buffer, sizeof buffer, 0), 0);
    std::filesystem::resize_file(path, 1024);
    size_t received = 0;
    ssize_t n = 0;
    while ((n = ::recv(client.fd(), buffer, sizeof buffer, 0)) > 0 && received < 64u * 1024 * 1024) received += static_cast<size_t>(n);
    EXPECT_LT(received, 32u * 1024 * 1024);
    EXPECT_EQ(n, 0) << "the connection stayed open after a short body";
}

// A newer copy moved over the file's name after its size was read (a download of the part landing
// again) must not lend its bytes to a reply whose head describes the file measured.
TEST_F(FileDeliveryTest, AFileReplacedAfterItWasMeasuredIsSentAsMeasured) {
    const std::string measured = patternBytes(1000);
    const std::string path = dir_.write("replaced.bin", measured);
    const std::string successor = dir_.write("successor.bin", std::string(4000, 'n'));
    std::atomic<bool> moved{false};
    // The line that names the length is written after the file was measured and before its body.
    setLogSinkForTests([&](int, const std::string& text) {
        if (text.find("Content-Length of") != std::string::npos && !moved.exchange(true)) std::filesystem::rename(successor, path);
    });
    Client client(port());
    auto reply = fetch(client, "/files/replaced.bin");
    setLogSinkForTests({});
    ASSERT_TRUE(moved);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Length"), "1000");
    EXPECT_TRUE(reply->body == measured);
}

// A client that resets the connection part way must not hold its session, socket and file open
// until the read deadline (20 s) lets go of them.
TEST_F(FileDeliveryTest, AClientThatLeavesPartWayReleasesItsConnectionAndFileAtOnce) {
    dir_.write("huge.bin", std::string(32 * 1024 * 1024, 'x'));
    auto openDescriptorsOfFile = [&] {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            auto target = std::filesystem::read_symlink(entry.path(), linkError);
            if (!linkError && target.filename() == "huge.bin") ++count;
        }
        return count;
    };
    const long before = HttpSession::liveCount();
    {
        Client client(port());
        client.send(get("/files/huge.bin"));
        char buffer[65536];
        ASSERT_GT(::recv(client.fd(), buffer, sizeof buffer, 0), 0);
        linger reset{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((HttpSession::liveCount() > before || openDescriptorsOfFile() > 0) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(HttpSession::liveCount(), before);
    EXPECT_EQ(openDescriptorsOfFile(), 0);
}

// A file reply's head is written by the request's own thread. A client that stops reading while it
// goes on asking must not hold that thread (one of the few that answer every client) for good.
TEST_F(FileDeliveryTest, AClientThatStopsReadingIsDroppedAndLetsGoOfItsRequestThread) {
    server_.stop();
    HttpServerOptions options;
    options.readTimeout = std::chrono::milliseconds(300);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<FileHandler>(dir_.path()));
    server_->addFilter(&allow_);
    server_.run();
    dir_.write("h.txt", "x");
    CapturedLog log;

    int fd = vorn::test::connectWithSmallReceiveBuffer(port(), 1024);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Heads of a file, asked for again and again and never read, until the server takes no more
    // requests for half a second (it is stuck writing) or has let the connection go.
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += get("/files/h.txt", "", "HEAD");
    bool done = false;
    for (int round = 0; round < 400 && !done; ++round) {
        for (size_t sent = 0; sent < batch.size() && !done;) {
            ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd writable{fd, POLLOUT, 0};
            done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || ::poll(&writable, 1, 500) == 0;
        }
    }
    EXPECT_TRUE(done);
    // Before a write of the server waits, it answers every head its socket's send buffer takes:
    // thousands, as that buffer grows to megabytes, which takes seconds under a sanitizer and
    // load. It gets the time while it goes on answering; stopping without dropping the client
    // fails at once.
    bool dropped = false;
    for (int answered = -1, round = 0; round < 60 && !dropped; ++round) {
        dropped = log.waitFor("Error writing reply", std::chrono::seconds(2));
        const int now = log.countContaining("Completed: ");
        if (now == answered) break;
        answered = now;
    }
    EXPECT_TRUE(dropped);
    ::close(fd);
    // The server still answers others.
    Client other(port());
    auto response = fetch(other, "/files/h.txt");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "x");
}

// While a client that stopped reading holds a request thread in the write of an answer's head,
// the I/O thread its connection belongs to goes on serving the others: the read time-out armed
// when it connected runs out meanwhile, and must not wait for that write to end.
TEST_F(FileDeliveryTest, AClientStuckInAHeadsWriteHoldsUpNoOtherClient) {
    server_.stop();
    HttpServerOptions options;
    options.readTimeout = std::chrono::seconds(4);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<FileHandler>(dir_.path()));
    server_->addFilter(&allow_);
    server_.run();
    dir_.write("h.txt", "x");
    CapturedLog log;

    // The first connection: served on the loop that also accepts.
    int fd = vorn::test::connectWithSmallReceiveBuffer(port(), 1024);
    ASSERT_GE(fd, 0);
    const auto connected = std::chrono::steady_clock::now();
    // Idle for a while first: the write that waits ends that much after the time-out runs out.
    std::this_thread::sleep_until(connected + std::chrono::seconds(1));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += get("/files/h.txt", "", "HEAD");
    bool stuck = false;
    for (int round = 0; round < 400 && !stuck; ++round) {
        for (size_t sent = 0; sent < batch.size() && !stuck;) {
            ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
            pollfd writable{fd, POLLOUT, 0};
            stuck = ::poll(&writable, 1, 500) == 0;
        }
    }
    ASSERT_TRUE(stuck);
    // The server answers what it read before that write began to wait.
    for (int lines = -1, round = 0; round < 100 && log.countContaining("HEAD /files/h.txt") != lines; ++round) {
        lines = log.countContaining("HEAD /files/h.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Past the read time-out armed at the connect; the head's write waits on for a while longer.
    std::this_thread::sleep_until(connected + options.readTimeout + std::chrono::milliseconds(200));
    ASSERT_FALSE(log.contains("Error writing reply"));
    for (int i = 0; i < 2; ++i) {
        Client other(port());
        auto response = fetch(other, "/files/h.txt");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "x");
    }
    EXPECT_FALSE(log.contains("Error writing reply"));
    ::close(fd);
}

// A peer that asks for an answer and then takes none of it must not hold its connection, the
// open file and the answer's memory for good; one that takes it slowly, with pauses, still gets
// all of it.
TEST_F(FileDeliveryTest, AClientThatTakesNoneOfItsAnswerIsDroppedWhileASlowOneGetsItAll) {
    server_.stop();
    HttpServerOptions options;
    // Several times the slow client's pauses: a loaded machine can hold the client's thread
    // back well past a pause, which is no pause of the client's own.
    options.sendTimeout = std::chrono::milliseconds(1000);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<FileHandler>(dir_.path()));
    server_->addFilter(&allow_);
    server_.run();
    const std::string content = patternBytes(32 * 1024 * 1024);
    dir_.write("huge.bin", content);
    CapturedLog log;

    const long before = HttpSession::liveCount();
    auto waitForSessionsToEnd = [&] {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (HttpSession::liveCount() > before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    for (const char* target : {"/files/huge.bin", "/memory/32"}) {
        int fd = vorn::test::connectWithSmallReceiveBuffer(port(), 4096);
        ASSERT_GE(fd, 0);
        const std::string request = get(target);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        char first[64];
        ASSERT_GT(::recv(fd, first, sizeof first, 0), 0) << target;
        // The server's buffers fill; from then on it waits for a client that never reads.
        waitForSessionsToEnd();
        EXPECT_EQ(HttpSession::liveCount(), before) << target;
        ::close(fd);
        waitForSessionsToEnd();
    }
    EXPECT_TRUE(log.contains("took none of its answer in time, dropping connection."));

    // Each pause is shorter than the time-out, the whole transfer much longer: a file and an
    // answer made in memory alike.
    const std::string inMemory(32 * 1024 * 1024, 'm');
    for (const auto& [target, expected] :
         {std::pair<const char*, const std::string&>{"/files/huge.bin", content}, {"/memory/32", inMemory}}) {
        Client slow(port());
        slow.send(get(target));
        auto head = slow.read(true);
        ASSERT_TRUE(head) << target;
        EXPECT_EQ(head->status, 200) << target;
        std::string body;
        for (int pause = 0; pause < 64 && body.size() < expected.size(); ++pause) {
            std::string part = slow.readBytes(std::min<size_t>(2 * 1024 * 1024, expected.size() - body.size()));
            if (part.empty()) break;
            body += part;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(body.size(), expected.size()) << target;
        EXPECT_TRUE(body == expected) << target;
    }
}

// The wait for an answer to go out may be long; the read time-out of the next request on the
// same connection is not stretched by it.
TEST_F(FileDeliveryTest, TheNextRequestsReadTimeOutHoldsAfterALongWaitForTheClient) {
    server_.stop();
    HttpServerOptions options;
    options.readTimeout = std::chrono::milliseconds(300);
    options.sendTimeout = std::chrono::seconds(30);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<FileHandler>(dir_.path()));
    server_->addFilter(&allow_);
    server_.run();
    const std::string content = patternBytes(8 * 1024 * 1024);
    dir_.write("big.bin", content);

    Client client(port());
    client.send(get("/files/big.bin"));
    ASSERT_TRUE(client.read(true));
    // A pause past the read time-out, while the server waits for the client to take the file.
    std::string body = client.readBytes(content.size() / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    body += client.readBytes(content.size() - body.size());
    ASSERT_TRUE(body == content);
    const auto sentHalf = std::chrono::steady_clock::now();
    client.send("GET /files/big.bin HTTP/1.1\r\n");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - sentHalf, std::chrono::seconds(4));
}
