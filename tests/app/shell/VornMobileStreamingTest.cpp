// VornMobile's local web server streaming large media the way players fetch it: a 64 MiB synced
// part and camera-roll clip whole and in many ranges by several clients at once over connections
// kept alive, clients that stop reading or go away half way through, a large answer of the
// embedded server relayed to clients that leave, and a known server's large file through
// /serverproxy. Every byte is checked against the file's pattern; the process's memory,
// descriptors and threads are read from /proc, with bounds only a real fault would pass.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/CameraRollFixture.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vornmobile;
using vorn::test::XmlAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

constexpr uint64_t kFileSize = 64ull << 20;

// Under a sanitizer the process's memory grows with the bytes that pass through it (shadow
// memory, the quarantine of freed blocks), not with what the program holds: the figures are
// printed there, and bounded in the plain build only.
#if defined(VORN_THREAD_SANITIZER) || defined(VORN_ADDRESS_SANITIZER)
constexpr bool kMemoryIsTheProgramsOwn = false;
#else
constexpr bool kMemoryIsTheProgramsOwn = true;
#endif

// Bytes of every large file here: each 8-byte word holds a number made from its position, so a
// byte from the wrong offset never matches.
std::string pattern(uint64_t offset, size_t length) {
    const uint64_t first = offset / 8;
    const uint64_t words = (offset + length + 7) / 8 - first;
    std::string bytes(words * 8, '\0');
    for (uint64_t i = 0; i < words; ++i) {
        const uint64_t word = (first + i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(bytes.data() + i * 8, &word, 8);
    }
    return bytes.substr(offset % 8, length);
}

void writePatternFile(const fs::path& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    constexpr size_t kBlock = 4 << 20;
    for (uint64_t at = 0; at < size; at += kBlock) out << pattern(at, size_t(std::min<uint64_t>(kBlock, size - at)));
}

// The same bytes under another name, without a second copy where the file system allows.
void linkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// What /proc tells of a process.
size_t entries(pid_t pid, const char* folder) {
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}
long statusKB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// The process's own connections to `port` on loopback (open sockets whose far end is it), from
// the kernel's table of TCP sockets and the process's descriptors.
size_t connectionsTo(pid_t pid, uint16_t port) {
    std::vector<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    size_t count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, far, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> far >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (far.size() > 5 && far.compare(far.size() - 5, 5, remote) == 0 && std::count(inodes.begin(), inodes.end(), inode)) ++count;
    }
    return count;
}

// One client connection, kept alive across its requests, reading answers as a player does:
// the head, then the body in pieces, each checked against the pattern as it comes.
class Client : public vorn::test::KeepAliveConnection {
public:
    using KeepAliveConnection::KeepAliveConnection;

    // Reads `length` bytes of body; the number of them that came, and whether each equals the
    // pattern's byte at `offset` onwards.
    struct Body {
        uint64_t received = 0;
        bool matches = true;
    };
    Body readBody(uint64_t offset, uint64_t length) {
        Body body;
        while (body.received < length) {
            if (buffer_.empty() && !fill()) break;
            size_t piece = size_t(std::min<uint64_t>(buffer_.size(), length - body.received));
            if (body.matches && buffer_.compare(0, piece, pattern(offset + body.received, piece)) != 0) body.matches = false;
            buffer_.erase(0, piece);
            body.received += piece;
        }
        return body;
    }
};

// A range as a player asks for it and the bytes it stands for in a file of kFileSize bytes.
struct Range {
    std::string header;  // empty: the whole file
    uint64_t first = 0, last = kFileSize - 1;
};
Range randomRange(std::mt19937_64& random, int form) {
    std::uniform_int_distribution<uint64_t> anywhere(0, kFileSize - 1), length(1, 2 << 20);
    Range range;
    if (form == 0) {  // bytes=a-b, the end past the file now and then
        range.first = anywhere(random);
        const uint64_t end = range.first + length(random) - 1;
        range.last = std::min(end, kFileSize - 1);
        range.header = "bytes=" + std::to_string(range.first) + "-" + std::to_string(end);
    } else if (form == 1) {  // bytes=a-, near the end
        range.first = kFileSize - length(random);
        range.header = "bytes=" + std::to_string(range.first) + "-";
    } else {  // bytes=-n
        const uint64_t n = length(random);
        range.first = kFileSize - n;
        range.header = "bytes=-" + std::to_string(n);
    }
    return range;
}

// Fetches `range` of `target` on the client's connection and checks status, framing and bytes.
void expectFetch(Client& client, const std::string& target, const Range& range, int wholeStatus = 200) {
    SCOPED_TRACE(target + " " + (range.header.empty() ? std::string("(whole)") : range.header));
    ASSERT_TRUE(client.send(target, range.header.empty() ? Headers{} : Headers{{"Range", range.header}}));
    auto head = client.readHead();
    const uint64_t length = range.last - range.first + 1;
    ASSERT_EQ(head.status, range.header.empty() ? wholeStatus : 206);
    ASSERT_EQ(head.contentLength(), length);
    if (head.status == 206) {
        EXPECT_EQ(head.headers.valueForField("Content-Range").value_or("(none)"),
                  "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(kFileSize));
    }
    EXPECT_NE(head.headers.valueForField("Connection").value_or(""), "close");
    auto body = client.readBody(range.first, length);
    EXPECT_EQ(body.received, length);
    EXPECT_TRUE(body.matches);
}

// VornMobile on a fresh sandbox whose sync storage holds a large part (part 7) and whose camera
// roll holds the same bytes as a clip (V1).
class VornMobileStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        support_ = fs::path(sandbox_.path) / "Library" / "Application Support";
        const fs::path parts = support_ / "_Global" / "Sync" / "media_parts";
        fs::create_directories(parts / "7");
        largeFile_ = parts / "7" / "key.mp4";
        writePatternFile(largeFile_, kFileSize);
        linkOrCopy(largeFile_, roll_.dir / "IMG_0100.MP4");
        roll_.write({{"V1", 2, vorn::test::kMarch2nd2016, "IMG_0100.MP4", "public.mpeg-4", false, 60, 1920, 1080}});

        mediaPort_ = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort_, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_.path, mediaPort_, webPort_, std::vector<std::string>{},
                                            std::vector<std::string>{"VORN_PHOTO_LIBRARY=" + roll_.dir.string()});
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << recentErrors();
        // Until the app reaches its own embedded server it restarts both servers on every failed
        // test of that connection, which would drop the connections of a test for reasons of its own.
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        ASSERT_EQ(firstAnswer(webPort_, "/resources").status, 200) << recentErrors();
    }
    void TearDown() override {
        if (!app_) return;
        EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort_, "GET", "/resources").status, 200) << recentErrors();
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << recentErrors();
    }

    pid_t pid() const { return app_->pid(); }
    // Descriptors and threads once they hold still (two readings alike), waiting a bounded time.
    std::pair<size_t, size_t> steadyCounts() const {
        std::pair<size_t, size_t> last{entries(pid(), "fd"), entries(pid(), "task")};
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::pair<size_t, size_t> now{entries(pid(), "fd"), entries(pid(), "task")};
            if (now == last) break;
            last = now;
        }
        return last;
    }
    // Descriptors and threads once the connections of a test have been let go, waiting (bounded)
    // until they come down to `fds` and `threads` or the deadline passes.
    std::pair<size_t, size_t> settledCounts(size_t fds, size_t threads) const {
        auto deadline = Clock::now() + std::chrono::seconds(15);
        for (;;) {
            const size_t f = entries(pid(), "fd"), t = entries(pid(), "task");
            if ((f <= fds && t <= threads) || Clock::now() > deadline) return {f, t};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Starts the record of the process's peak memory afresh; false when /proc does not allow it.
    bool resetPeakMemory() const {
        std::ofstream clear("/proc/" + std::to_string(pid()) + "/clear_refs");
        clear << "5";
        clear.flush();
        return bool(clear);
    }

    // `clients` connections that each ask for the whole of `target`, read its head and 1 MiB of
    // body, then stall for `stall` (`whileStalled` runs then) and go away (half with a reset);
    // while they stall, a range of `target` is still served to another client.
    void leaveHalfWay(const std::string& target, int clients, std::chrono::milliseconds stall, int wholeStatus = 200,
                      const std::function<void()>& whileStalled = nullptr) {
        std::vector<std::unique_ptr<Client>> leaving;
        for (int i = 0; i < clients; ++i) {
            auto client = std::make_unique<Client>(webPort_);
            ASSERT_TRUE(client->send(target));
            auto head = client->readHead();
            ASSERT_EQ(head.status, wholeStatus) << recentErrors();
            ASSERT_EQ(head.contentLength(), kFileSize);
            auto body = client->readBody(0, 1 << 20);
            ASSERT_EQ(body.received, 1u << 20);
            EXPECT_TRUE(body.matches);
            leaving.push_back(std::move(client));
        }
        std::this_thread::sleep_for(stall);
        if (whileStalled) whileStalled();
        Client other(webPort_);
        expectFetch(other, target, Range{"bytes=1000-1999", 1000, 1999});
        for (size_t i = 0; i < leaving.size(); ++i) leaving[i]->close(/*reset=*/i % 2 == 1);
    }

    std::string recentErrors() const {
        std::string errors = app_ ? app_->errors() : std::string();
        size_t at = errors.size();
        for (int lines = 0; lines < 20 && at != std::string::npos && at > 0; ++lines) at = errors.rfind('\n', at - 1);
        return "\n" + (at == std::string::npos ? errors : errors.substr(at));
    }

    vorn::test::CameraRollFixture roll_{std::string("streaming-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    vorn::test::TempDir sandbox_{"vorn-mobile-streaming"};
    fs::path support_;
    fs::path largeFile_;
    uint16_t mediaPort_ = 0;
    uint16_t webPort_ = 0;
    std::unique_ptr<AppProcess> app_;
};

// Eight players at once, each on one connection kept alive: two take the whole file, all take
// ranges of every form. The process holds chunks, never the file.
TEST_F(VornMobileStreaming, LargeFilesStreamWholeAndInRangesToManyClientsAtOnce) {
    struct Source {
        const char* what;
        std::string target;
        int wholeStatus;
    };
    const std::vector<Source> sources = {
        {"a synced part", "/library/parts/7/file.mp4", 200},
        // The camera roll answers every request as a range (bytes 0- without a Range header).
        {"a camera roll clip", "/:/cameraroll/video?uri=V1", 206},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.what);
        const long before = statusKB(pid(), "VmRSS");
        const bool peakReset = resetPeakMemory();
        constexpr int kClients = 8, kRanges = 12;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                Client client(webPort_);
                std::mt19937_64 random(c + 1);
                if (c < 2) expectFetch(client, source.target, Range{}, source.wholeStatus);
                for (int r = 0; r < kRanges && !::testing::Test::HasFatalFailure(); ++r) {
                    expectFetch(client, source.target, randomRange(random, r % 3));
                }
            });
        }
        for (auto& client : clients) client.join();
        const long peak = peakReset ? statusKB(pid(), "VmHWM") : statusKB(pid(), "VmRSS");
        std::cout << "[ memory ] " << source.what << ": " << before / 1024 << " MiB before, " << peak / 1024 << " MiB "
                  << (peakReset ? "at the peak" : "after") << " of two whole fetches and " << kClients * kRanges << " ranges of a "
                  << (kFileSize >> 20) << " MiB file\n";
        // Two whole fetches at once would add twice the file's size if either held it.
        if (kMemoryIsTheProgramsOwn) {
            EXPECT_LT(peak - before, long(kFileSize / 1024)) << "KiB";
        }
    }
}

// Requests sent back to back on one connection, before any answer is read, are answered in
// order; a client may send its next range while the body of the last one still streams.
TEST_F(VornMobileStreaming, RangesSentBackToBackOnOneConnectionAreAnsweredInOrder) {
    for (const std::string target : {"/library/parts/7/file.mp4", "/:/cameraroll/video?uri=V1"}) {
        SCOPED_TRACE(target);
        Client client(webPort_);
        const std::vector<Range> ranges = {
            {"bytes=0-99999", 0, 99999}, {"bytes=5000000-5999999", 5000000, 5999999}, {"bytes=-10", kFileSize - 10}};
        std::string all;
        for (const auto& range : ranges) all += Client::requestText(target, {{"Range", range.header}});
        ASSERT_TRUE(client.sendRaw(all));
        for (const auto& range : ranges) {
            SCOPED_TRACE(range.header);
            auto head = client.readHead();
            ASSERT_EQ(head.status, 206) << recentErrors();
            ASSERT_EQ(head.contentLength(), range.last - range.first + 1);
            auto body = client.readBody(range.first, range.last - range.first + 1);
            EXPECT_EQ(body.received, range.last - range.first + 1);
            EXPECT_TRUE(body.matches);
        }
    }
}

// Players that stop reading half way through a large body, then go away (closed or reset),
// leave no descriptor or thread behind, and the server serves others meanwhile.
TEST_F(VornMobileStreaming, ClientsThatStopReadingHalfWayAreLetGo) {
    {
        Client warm(webPort_);
        expectFetch(warm, "/library/parts/7/file.mp4", Range{"bytes=0-99", 0, 99});
        expectFetch(warm, "/:/cameraroll/video?uri=V1", Range{"bytes=0-99", 0, 99});
    }
    const auto [fds, threads] = steadyCounts();
    struct Case {
        const char* what;
        std::string target;
        int wholeStatus;
        std::chrono::milliseconds stall;
    };
    const std::vector<Case> cases = {
        {"synced part, going away at once", "/library/parts/7/file.mp4", 200, std::chrono::milliseconds(0)},
        {"synced part, stalled first", "/library/parts/7/file.mp4", 200, std::chrono::milliseconds(500)},
        {"camera roll clip, stalled first", "/:/cameraroll/video?uri=V1", 206, std::chrono::milliseconds(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(leaveHalfWay(c.target, 8, c.stall, c.wholeStatus));
    }
    const auto [fdsAfter, threadsAfter] = settledCounts(fds + 2, threads + 2);
    std::cout << "[ counts ] " << fds << " descriptors and " << threads << " threads before 24 clients left half way, " << fdsAfter
              << " and " << threadsAfter << " after\n";
    EXPECT_LE(fdsAfter, fds + 2);
    EXPECT_LE(threadsAfter, threads + 2);
    Client after(webPort_);
    expectFetch(after, "/library/parts/7/file.mp4", Range{"bytes=-100", kFileSize - 100});
}

// A large answer of the embedded server (a part of its library, outside the synced-part route)
// relayed to clients that stall and leave: the relay holds no more than its bounded queue, its
// loopback transfers end, and later requests are relayed as before.
TEST_F(VornMobileStreaming, ARelayedLargeAnswerEndsWithTheClientThatLeaves) {
    const std::string library =
        (support_ / "Vorn Media Server" / "Plug-in Support" / "Databases" / "com.vornapp.plugins.library.db").string();
    const fs::path folder = fs::path(sandbox_.path) / "Movies";
    fs::create_directories(folder);
    linkOrCopy(largeFile_, folder / "large.mp4");
    ASSERT_EQ(vorn::test::execSql(library,
                                  "insert into library_sections (id, name, section_type, uuid) values (90,'Movies',1,'u90');"
                                  "insert into section_locations (library_section_id, root_path) values (90,'" +
                                      folder.string() +
                                      "');"
                                      "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) "
                                      "values (9800,90,1,'g9800','Large','Large');"
                                      "insert into media_items (id, library_section_id, metadata_item_id) values (9800,90,9800);"
                                      "insert into media_parts (id, media_item_id, hash, file) values (9800,9800,'h9800','" +
                                      (folder / "large.mp4").string() + "')"),
              "");
    // Not the synced-part route's form: the relay takes it.
    const std::string target = "/library/parts/9800/1/file.mp4";
    {
        Client client(webPort_);
        expectFetch(client, target, Range{"bytes=1000-1999", 1000, 1999});
        expectFetch(client, target, Range{});
        expectFetch(client, target, Range{"bytes=-5", kFileSize - 5});
    }
    // The embedded server keeps a connection whose client went away until its own read deadline
    // (20 s): what this road owns are the relay's loopback transfers and the threads.
    const size_t transfers = connectionsTo(pid(), mediaPort_);
    const size_t threads = steadyCounts().second;
    const long before = statusKB(pid(), "VmRSS");
    const bool peakReset = resetPeakMemory();
    // Each stalled client's transfer waits, suspended, on its own loopback connection.
    ASSERT_NO_FATAL_FAILURE(
        leaveHalfWay(target, 8, std::chrono::milliseconds(1000), 200, [&] { EXPECT_GE(connectionsTo(pid(), mediaPort_), transfers + 8); }));
    const long peak = peakReset ? statusKB(pid(), "VmHWM") : statusKB(pid(), "VmRSS");
    size_t transfersAfter = connectionsTo(pid(), mediaPort_);
    for (auto deadline = Clock::now() + std::chrono::seconds(15); transfersAfter > transfers && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        transfersAfter = connectionsTo(pid(), mediaPort_);
    }
    const size_t threadsAfter = settledCounts(SIZE_MAX, threads + 2).second;
    std::cout << "[ relay  ] 8 stalled clients: " << before / 1024 << " MiB before, " << peak / 1024 << " MiB "
              << (peakReset ? "at the peak" : "after") << "; " << transfers << " loopback connections to the embedded server and "
              << threads << " threads before, " << transfersAfter << " and " << threadsAfter << " after they left\n";
    // Each relay queues a few MiB before it suspends its transfer; eight that queued their whole
    // answers would add eight times the file.
    if (kMemoryIsTheProgramsOwn) {
        EXPECT_LT(peak - before, long(2 * kFileSize / 1024)) << "KiB";
    }
    EXPECT_LE(transfersAfter, transfers);
    EXPECT_LE(threadsAfter, threads + 2);
    Client after(webPort_);
    expectFetch(after, target, Range{"bytes=2000-2999", 2000, 2999});
}

// A known server's large file through /serverproxy: a range and the whole of it, then clients
// that leave half way; the proxy's transfers end with them.
TEST_F(VornMobileStreaming, TheServerProxyStreamsALargeFileAndEndsWithTheClientThatLeaves) {
    if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    vorn::test::MediaPartServer media(vorn::test::MediaFixtures::shared().film(),
                                      vorn::test::MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(media.ready()) << media.error() << media.server().process().log();
    const std::string sectionFolder =
        vorn::test::querySql(media.server().fixture().file(), "select root_path from section_locations where library_section_id=1");
    linkOrCopy(largeFile_, fs::path(sectionFolder) / "large.mp4");
    ASSERT_EQ(vorn::test::execSql(media.server().fixture().file(),
                                  "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
                                  "(9701,1,1,'g9701','Large','Large');"
                                  "insert into media_items (id, library_section_id, metadata_item_id) values (9701,1,9701);"
                                  "insert into media_parts (id, media_item_id, hash, file) values (9701,9701,'h9701','" +
                                      (fs::path(sectionFolder) / "large.mp4").string() + "')"),
              "");
    const std::string serverIdentifier = XmlAnswer(media.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    ASSERT_FALSE(serverIdentifier.empty());

    // The app knows no server without an account until a controller names one.
    const std::string player =
        XmlAnswer(vorn::test::exchange("127.0.0.1", webPort_, "GET", "/resources").body).value("/MediaContainer/Player/@machineIdentifier");
    ASSERT_FALSE(player.empty());
    const Headers controller = {
        {"X-Vorn-Target-Client-Identifier", player}, {"X-Vorn-Client-Identifier", "controller-1"}, {"X-Vorn-Device-Name", "Phone"}};
    auto play = vorn::test::exchange("127.0.0.1", webPort_, "GET",
                                     "/player/playback/playMedia?machineIdentifier=" + serverIdentifier +
                                         "&address=127.0.0.1&port=" + std::to_string(media.port()) +
                                         "&protocol=http&key=%2Flibrary%2Fmetadata%2F9700&offset=0&commandID=1",
                                     controller);
    ASSERT_EQ(play.status, 200) << play.body << recentErrors();
    EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort_, "GET", "/player/playback/stop?type=video&commandID=2", controller).status, 200);

    const std::string proxied = "/serverproxy/" + serverIdentifier + "//library/parts/9701/file.mp4";
    {
        Client client(webPort_);
        expectFetch(client, proxied, Range{"bytes=5000000-5999999", 5000000, 5999999});
        expectFetch(client, proxied, Range{});
    }
    const auto [fds, threads] = steadyCounts();
    ASSERT_NO_FATAL_FAILURE(leaveHalfWay(proxied, 4, std::chrono::milliseconds(500)));
    const auto [fdsAfter, threadsAfter] = settledCounts(fds + 2, threads + 2);
    std::cout << "[ proxy  ] " << fds << " descriptors and " << threads << " threads before 4 clients left half way, " << fdsAfter
              << " and " << threadsAfter << " after\n";
    EXPECT_LE(fdsAfter, fds + 2);
    EXPECT_LE(threadsAfter, threads + 2);
    Client after(webPort_);
    expectFetch(after, proxied, Range{"bytes=-1000", kFileSize - 1000});
}

}  // namespace
