// VornMobile under rounds of the traffic it meets in a day, all against one running process: the
// relay to the embedded server, synced parts and the camera roll whole and in ranges, companion
// polls, subscriptions and playback commands that fail, refused and malformed requests, and
// connections that come and go without a request. After a warm-up round the process's
// descriptors, threads and resident memory are printed after every round; descriptors and threads
// must come back to where the warm-up left them, memory is bounded only against gross growth.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/CameraRollFixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vornmobile;
using Headers = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// Under a sanitizer the process's memory grows with what passes through it (shadow memory, the
// quarantine of freed blocks): its figures are printed there and bounded in the plain build only.
// Each request costs several times as much there, so a round makes fewer of them.
#if defined(VORN_THREAD_SANITIZER) || defined(VORN_ADDRESS_SANITIZER)
constexpr bool kSoakMemoryIsTheProgramsOwn = false;
constexpr int kPassesPerRound = 1;
#else
constexpr bool kSoakMemoryIsTheProgramsOwn = true;
constexpr int kPassesPerRound = 3;
#endif

constexpr size_t kSyncedPartSize = 1 << 20;

size_t entriesOf(pid_t pid, const char* folder) {
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

long residentKB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct Figures {
    size_t descriptors = 0, threads = 0;
    long residentKB = 0;
};

Figures figuresOf(pid_t pid) { return {entriesOf(pid, "fd"), entriesOf(pid, "task"), residentKB(pid)}; }

// Bytes written on a fresh connection that is then closed without reading an answer.
void sendAndLeave(uint16_t port, const std::string& bytes) {
    const int fd = vorn::test::connectedSocket(port);
    if (fd < 0) return;
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

// VornMobile on a fresh sandbox with a synced part (part 7) and a camera roll of two photos and,
// where the clip tool exists, a clip; its standard output read all along, since the console log
// shares it and a full pipe would stop the program.
class VornMobileSoak : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path part = fs::path(sandbox_.path) / "Library" / "Application Support" / "_Global" / "Sync" / "media_parts" / "7";
        fs::create_directories(part);
        std::ofstream(part / "key.mp4", std::ios::binary) << std::string(kSyncedPartSize, 'v');
        roll_.writeJPEG("IMG_0001.JPG", 640, 480);
        roll_.writeJPEG("IMG_0002.JPG", 480, 640);
        std::vector<vorn::test::RollItem> items = {
            {"P1", 1, vorn::test::kMarch2nd2016, "IMG_0001.JPG", "public.jpeg", false, 0, 640, 480},
            {"P2", 1, vorn::test::kMarch2nd2016 + 60, "IMG_0002.JPG", "public.jpeg", false, 0, 480, 640}};
        hasClip_ = roll_.writeClip("IMG_0003.MP4", {"red", "green", "blue"});
        if (hasClip_) items.push_back({"V1", 2, vorn::test::kMarch2nd2016 + 120, "IMG_0003.MP4", "public.mpeg-4", false, 3, 64, 48});
        roll_.write(items);

        const uint16_t mediaPort = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_.path, mediaPort, webPort_, std::vector<std::string>{},
                                            std::vector<std::string>{"VORN_PHOTO_LIBRARY=" + roll_.dir.string()});
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app_->errors();
        drain_ = std::thread([this] {
            // No line starts with a line end: every line is read and dropped. An early return is
            // the end of the output.
            while (!stopDraining_) {
                const auto started = Clock::now();
                app_->lineStartingWith("\n", std::chrono::seconds(1));
                if (Clock::now() - started < std::chrono::milliseconds(900)) break;
            }
        });
        // Until the app reaches its own embedded server it restarts both servers on every failed
        // test of that connection, which would cut connections of the rounds for reasons of its own.
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        auto resources = firstAnswer(webPort_, "/resources");
        ASSERT_EQ(resources.status, 200) << app_->errors();
        player_ = vorn::test::XmlAnswer(resources.body).value("/MediaContainer/Player/@machineIdentifier");
        ASSERT_FALSE(player_.empty()) << resources.body;
    }
    void TearDown() override {
        if (app_) {
            app_->signal(SIGTERM);
            EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0);
        }
        stopDraining_ = true;
        if (drain_.joinable()) drain_.join();
    }

    Headers controller(const std::string& identifier) const {
        return {{"X-Vorn-Target-Client-Identifier", player_}, {"X-Vorn-Client-Identifier", identifier}, {"X-Vorn-Device-Name", "Phone"}};
    }
    int get(const std::string& target, const Headers& headers = {}) {
        return vorn::test::exchange("127.0.0.1", webPort_, "GET", target, headers).status;
    }
    int command(const std::string& path, const std::string& identifier) {
        const char* join = path.find('?') == std::string::npos ? "?" : "&";
        return get(path + join + "commandID=" + std::to_string(++commandID_), controller(identifier));
    }
    // Counts an answer that is not the one expected; the first few are named for the failure.
    void expectStatus(int status, int expected, const std::string& what) {
        if (status == expected) return;
        if (unexpected_++ < 10) ADD_FAILURE() << what << ": " << status << " instead of " << expected;
    }

    // About a hundred requests of every kind the web server takes; `tag` tells the controllers
    // and servers it names from those of other calls.
    void traffic(const std::string& tag, uint16_t listening, uint16_t closed) {
        // The embedded server through the relay, on one connection kept alive, and one at a time.
        {
            vorn::test::KeepAliveConnection client(webPort_);
            for (int i = 0; i < 4; ++i) {
                expectStatus(client.get("/library/sections"), 200, "relayed sections");
                expectStatus(client.get("/library/metadata/1"), 404, "relayed missing item");
                expectStatus(client.get("/identity"), 200, "relayed identity");
                expectStatus(client.get("/"), 200, "root answer");
                expectStatus(client.get("/hubs"), 200, "relayed hubs");
            }
        }
        for (int i = 0; i < 3; ++i) expectStatus(get("/library/onDeck"), 200, "relayed on deck");

        // The synced part, whole and in ranges, and what it cannot serve.
        {
            vorn::test::KeepAliveConnection client(webPort_);
            for (int i = 0; i < 2; ++i) expectStatus(client.get("/library/parts/7/file.mp4"), 200, "whole part");
            for (const char* range : {"bytes=0-99", "bytes=1000-", "bytes=-500", "bytes=500000-599999", "bytes=0-99999999", "bytes=7-7"})
                expectStatus(client.get("/library/parts/7/file.mp4", {{"Range", range}}), 206, std::string("part ") + range);
            expectStatus(client.get("/library/parts/7/file.mp4", {{"Range", "bytes=99999999-"}}), 416, "range past the part");
            expectStatus(client.get("/library/parts/8/file.mp4"), 404, "missing part");
        }
        expectStatus(get("/library/parts/7/file.mp4", {{"Range", "bytes=2000000-"}}), 416, "range past the part");

        // The camera roll: listings, info, thumbnails, the photo and the clip's bytes.
        for (int i = 0; i < 2; ++i) {
            expectStatus(get("/channels/all"), 200, "channels");
            expectStatus(get("/photos/cameraroll?page=1"), 200, "photos page");
            expectStatus(get("/video/cameraroll?page=1"), 200, "videos page");
            expectStatus(get("/:/cameraroll/photo/info?uri=P1"), 200, "photo info");
            expectStatus(get("/:/cameraroll/photo/thumb?uri=P" + std::to_string(1 + i)), 200, "photo thumbnail");
            expectStatus(get("/:/cameraroll/photo?uri=P2"), 200, "photo");
            expectStatus(get("/:/cameraroll/photo/info?uri=NOPE"), 404, "unknown asset");
            expectStatus(get("/:/cameraroll/photo/thumb"), 400, "thumbnail without uri");
            if (!hasClip_) continue;
            expectStatus(get("/:/cameraroll/video/info?uri=V1"), 200, "clip info");
            expectStatus(get("/:/cameraroll/video?uri=V1", {{"Range", "bytes=0-999"}}), 206, "clip range");
            expectStatus(get("/:/cameraroll/video?uri=V1", {{"Range", "bytes=99999999-"}}), 416, "range past the clip");
        }

        // Companion traffic: polls, a waiting poll cut short by the controller's next one,
        // subscriptions to a listener that answers and to a port that is closed.
        for (int i = 0; i < 5; ++i) expectStatus(command("/player/timeline/poll?wait=0", "poller"), 200, "poll");
        for (int i = 0; i < 2; ++i) {
            std::atomic<int> waited{-1};
            std::thread waiting([&] { waited = command("/player/timeline/poll?wait=1", "waiter"); });
            for (auto deadline = Clock::now() + std::chrono::seconds(20); waited < 0 && Clock::now() < deadline;) {
                command("/player/timeline/poll?wait=0", "waiter");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            waiting.join();
            if (waited <= 0 && unexpected_++ < 10) ADD_FAILURE() << "a waiting poll got no answer";
        }
        for (const auto& [who, port] : {std::pair{"listening", int(listening)}, std::pair{"gone", int(closed)}}) {
            for (int i = 0; i < 3; ++i) {
                const std::string identifier = std::string(who) + "-" + tag + "-" + std::to_string(i);
                expectStatus(command("/player/timeline/subscribe?port=" + std::to_string(port), identifier), 200, "subscribe");
                expectStatus(command("/player/timeline/unsubscribe", identifier), 200, "unsubscribe");
            }
        }
        // Playback commands that fail: nothing plays, and servers that cannot be reached, each
        // named by an identifier of its own as controllers name whatever server they browse.
        for (int i = 0; i < 3; ++i) expectStatus(command("/player/playback/play?type=video", "player"), 200, "play");
        for (int i = 0; i < 5; ++i) {
            const std::string server = "unreachable-" + tag + "-" + std::to_string(i);
            expectStatus(command("/player/playback/playMedia?machineIdentifier=" + server + "&address=127.0.0.1&port=" +
                                     std::to_string(closed) + "&protocol=http&key=%2Flibrary%2Fmetadata%2F1&offset=0",
                                 "player"),
                         400, "playMedia of an unreachable server");
        }
        expectStatus(get("/player/playback/pause?commandID=1", {{"X-Vorn-Target-Client-Identifier", "someone-else"}}), 400,
                     "command for another player");

        // Requests that fail before any route, and connections that never make a request.
        for (int i = 0; i < 3; ++i) {
            expectStatus(vorn::test::exchange("127.0.0.1", webPort_, "BROKEN", "").status, 400, "malformed request");
            expectStatus(get("/:/cameraroll/nothing"), 404, "unknown route");
        }
        for (int i = 0; i < 10; ++i) sendAndLeave(webPort_, "");
        for (int i = 0; i < 3; ++i) sendAndLeave(webPort_, "GET /library/sections HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }

    // Descriptors and threads once two readings a moment apart agree (bounded).
    Figures steadyFigures() const {
        Figures last = figuresOf(app_->pid());
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Figures now = figuresOf(app_->pid());
            if (now.descriptors == last.descriptors && now.threads == last.threads) return now;
            last = now;
        }
        return last;
    }

    vorn::test::CameraRollFixture roll_{"soak"};
    vorn::test::TempDir sandbox_{"vorn-mobile-soak"};
    bool hasClip_ = false;
    uint16_t webPort_ = 0;
    std::unique_ptr<AppProcess> app_;
    std::thread drain_;
    std::atomic<bool> stopDraining_{false};
    std::string player_;
    std::atomic<int> commandID_{0};  // the waiting poll sends from a thread of its own
    int unexpected_ = 0;
};

TEST_F(VornMobileSoak, DescriptorsAndThreadsComeBackAfterRoundsOfMixedTraffic) {
    TimelineListener listener;
    const uint16_t closed = vorn::test::closedPort();
    constexpr int kRounds = 10;
    auto round = [&](int number) {
        for (int pass = 0; pass < kPassesPerRound && !HasFatalFailure(); ++pass)
            traffic(std::to_string(number) + "-" + std::to_string(pass), uint16_t(listener.port()), closed);
    };
    ASSERT_NO_FATAL_FAILURE(round(0));
    const Figures warm = steadyFigures();
    std::printf("[ soak   ] after the warm-up round: %zu descriptors, %zu threads, %ld MiB resident\n", warm.descriptors, warm.threads,
                warm.residentKB / 1024);
    for (int r = 1; r <= kRounds && !HasFatalFailure(); ++r) {
        const auto started = Clock::now();
        round(r);
        const Figures after = figuresOf(app_->pid());
        std::printf("[ soak   ] round %d (%lld ms): %zu descriptors, %zu threads, %ld MiB resident\n", r,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()),
                    after.descriptors, after.threads, after.residentKB / 1024);
    }
    std::fflush(stdout);
    // Connections let go at the end of a round close a moment later, and the dispatch pool keeps
    // idle workers for a while: wait (bounded) for both to come back.
    Figures settled = figuresOf(app_->pid());
    for (auto deadline = Clock::now() + std::chrono::seconds(20);
         (settled.descriptors > warm.descriptors + 4 || settled.threads > warm.threads + 4) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        settled = figuresOf(app_->pid());
    }
    std::printf("[ soak   ] settled: %zu descriptors, %zu threads, %ld MiB resident\n", settled.descriptors, settled.threads,
                settled.residentKB / 1024);
    // Every round names servers, subscribes controllers and opens connections anew: anything a
    // request left behind would have grown these by dozens.
    EXPECT_LE(settled.descriptors, warm.descriptors + 4);
    EXPECT_LE(settled.threads, warm.threads + 4);
    // Decoding images leaves each handler thread's allocator arena at its high mark, so
    // memory is bounded only against a request keeping whole answers.
    if (kSoakMemoryIsTheProgramsOwn) {
        EXPECT_LT(settled.residentKB - warm.residentKB, 256L * 1024) << "KiB";
    }
    EXPECT_EQ(unexpected_, 0);
}

}  // namespace
