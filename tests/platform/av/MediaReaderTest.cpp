// The real media path: libavformat reads the fixtures from files and, through our URL session,
// from a loopback server that records the Range requests.
#include "platform/av/MediaReader.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using platform::av::MediaReader;
using platform::av::MediaReaderErrorCode;
using vorn::test::MediaFixtures;

namespace {

class MediaReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
        fixtures = &MediaFixtures::shared();
    }
    // Serves a fixture file (with ranges) at path.
    std::string serve(const std::string& path, const std::filesystem::path& file) {
        vorn::test::ScriptedAnswer answer(200, MediaFixtures::read(file), "application/octet-stream");
        answer.servesRanges = true;
        server.script(path, answer);
        return server.baseURL() + path;
    }
    // Each packet's size and end, from the open to the end of the media (bounded); the open and
    // the read end without an error.
    static std::vector<std::pair<int64_t, double>> openAndReadEveryPacket(MediaReader& reader) {
        std::vector<std::pair<int64_t, double>> packets;
        EXPECT_EQ(reader.open(), nullptr);
        int64_t size = 0;
        double end = 0;
        while (packets.size() < 100000 && reader.readPacket(&size, &end)) packets.emplace_back(size, end);
        EXPECT_EQ(reader.error(), nullptr);
        return packets;
    }
    int countTracks(const platform::av::MediaFacts& facts, const std::string& type) {
        return int(std::count_if(facts.tracks.begin(), facts.tracks.end(), [&](const auto& t) { return t.mediaType == type; }));
    }

    const MediaFixtures* fixtures = nullptr;
    vorn::test::FakeMediaServer server;
};

TEST_F(MediaReaderTest, TheMovieReadsTheSameFromAFileAndOverHttpWithRangeRequests) {
    for (bool overHttp : {false, true}) {
        SCOPED_TRACE(overHttp ? "http" : "file");
        auto url = overHttp ? serve("/library/parts/1/file.mp4", fixtures->movie()) : MediaFixtures::fileURL(fixtures->movie());
        MediaReader reader(url);
        ASSERT_EQ(reader.open(), nullptr);
        const auto& facts = reader.facts();
        EXPECT_NEAR(facts.duration, 10.0, 0.05);
        EXPECT_FALSE(facts.indefinite);
        EXPECT_EQ(countTracks(facts, platform::av::MediaTypeAudio), 3);
        EXPECT_EQ(countTracks(facts, platform::av::MediaTypeSubtitle), 1);
        ASSERT_EQ(countTracks(facts, platform::av::MediaTypeVideo), 1);
        auto video = *std::find_if(facts.tracks.begin(), facts.tracks.end(), [](const auto& t) { return t.mediaType == "vide"; });
        EXPECT_EQ(video.codec, "avc1");
        EXPECT_EQ(video.width, 320);
        EXPECT_EQ(video.height, 240);
        EXPECT_NEAR(video.frameRate, 30, 0.01);
        std::vector<std::string> languages;
        for (const auto& t : facts.tracks) {
            if (t.mediaType == "soun") languages.push_back(t.languageCode + "/" + t.codec);
        }
        EXPECT_EQ(languages, (std::vector<std::string>{"eng/mp4a", "fra/mp4a", "deu/mp4a"}));
        EXPECT_TRUE(facts.firstVideoFrameDecoded);
        if (!overHttp) continue;
        auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        for (const auto& r : requests) EXPECT_EQ(r.header("Range").value_or("").rfind("bytes=", 0), 0u) << r.path;
        EXPECT_EQ(facts.mediaRequests, int64_t(requests.size()));
        EXPECT_GT(facts.bytesRead, 0);
    }
}

TEST_F(MediaReaderTest, EveryPacketOfAFileComesThroughTheSessionInOrderWhateverTheOpenRead) {
    // Each packet's size and end, read to the end.
    auto readAll = [](const std::string& url, bool decodeFirstVideoFrame) {
        platform::av::MediaReaderOptions options;
        options.decodeFirstVideoFrame = decodeFirstVideoFrame;
        MediaReader reader(url, options);
        auto packets = openAndReadEveryPacket(reader);
        return std::make_pair(packets, reader.bytesRead());
    };
    auto url = serve("/movie.mp4", fixtures->movie());
    auto [reference, ignored] = readAll(MediaFixtures::fileURL(fixtures->movie()), false);
    EXPECT_GT(reference.size(), 300u);  // 300 video frames alone
    // The first-frame decode reads packets ahead; they must come again, once, in order.
    for (bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "first frame decoded" : "not decoded");
        auto [packets, bytesRead] = readAll(url, decode);
        EXPECT_EQ(packets, reference);
        EXPECT_GE(bytesRead, int64_t(std::filesystem::file_size(fixtures->movie())) * 9 / 10);
    }
}

TEST_F(MediaReaderTest, OtherMediaKinds) {
    struct Case {
        std::string name;
        std::string path;  // served when not empty
        std::filesystem::path file;
        double duration;
        bool indefinite;
        int video;
        int audio;
    };
    std::vector<Case> cases = {
        {"mp3", "", fixtures->song(), 5.0, false, 0, 1},
        {"part 2", "/part2.mp4", fixtures->part2(), 4.0, false, 1, 1},
        {"hls vod", "/vod/index.m3u8", fixtures->vodPlaylist(), 6.0, false, 1, 1},
        {"hls event", "/event/index.m3u8", fixtures->eventPlaylist(), 0, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = MediaFixtures::fileURL(c.file);
        if (!c.path.empty()) {
            url = serve(c.path, c.file);
            // The playlists' segments sit beside them.
            auto folder = c.file.parent_path();
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.path().extension() == ".ts")
                    serve(c.path.substr(0, c.path.rfind('/') + 1) + entry.path().filename().string(), entry.path());
            }
        }
        MediaReader reader(url);
        ASSERT_EQ(reader.open(), nullptr) << url;
        EXPECT_EQ(reader.facts().indefinite, c.indefinite);
        if (!c.indefinite) {
            EXPECT_NEAR(reader.facts().duration, c.duration, 0.15);
        }
        EXPECT_EQ(countTracks(reader.facts(), "vide"), c.video);
        EXPECT_EQ(countTracks(reader.facts(), "soun"), c.audio);
        EXPECT_EQ(reader.facts().firstVideoFrameDecoded, c.video > 0);
        // Our own read of the list: its length, and the event list's fixed first date.
        const bool playlist = !c.path.empty() && c.path.ends_with(".m3u8");
        EXPECT_NEAR(reader.facts().playlistDuration, playlist ? (c.indefinite ? MediaFixtures::eventDuration : c.duration) : 0, 0.15);
        EXPECT_EQ(reader.facts().programDate.has_value(), c.indefinite);
        if (reader.facts().programDate) {
            EXPECT_DOUBLE_EQ(reader.facts().programDate->timeIntervalSince1970(), MediaFixtures::eventProgramDateSeconds);
        }
    }
    // The HLS reader fetched its segments through our session, not by itself.
    auto requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/vod/seg0.ts"; }));
}

// A part answered from another byte than the one asked for is not read as if it began there: one
// that begins earlier is read on from where it begins, like a whole body; one that begins past
// the position leaves bytes out, and the read fails.
TEST_F(MediaReaderTest, APartFromAnotherPlaceThanAskedIsNeverTakenForTheBytesAsked) {
    // Megabytes of pictures before the index at the end, so the read jumps about.
    const auto file = std::filesystem::temp_directory_path() / ("vorn-parts-" + std::to_string(getpid()) + ".mov");
    MediaFixtures::run("-f lavfi -i testsrc=duration=8:size=160x120:rate=25 -c:v rawvideo -pix_fmt uyvy422" + MediaFixtures::exactFlags() +
                       "'" + file.string() + "'");
    const auto movie = MediaFixtures::read(file);
    const std::string size = std::to_string(movie.size());
    server.script("/earlier.mp4",
                  {206, movie, "video/mp4", {{"Content-Range", "bytes 0-" + std::to_string(movie.size() - 1) + "/" + size}}});
    server.scriptResponder("/later.mp4", [movie, size](const vorn::test::RecordedRequest& request) {
        auto range = request.header("Range").value_or("bytes=0-");
        size_t from = std::min(movie.size() - 1, size_t(std::stoull(range.substr(6))) + 1000);
        return vorn::test::ScriptedAnswer(
            206, movie.substr(from), "video/mp4",
            {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(movie.size() - 1) + "/" + size}});
    });
    auto readAll = [](const std::string& url) {
        MediaReader reader(url);
        std::vector<std::pair<int64_t, double>> packets;
        if (reader.open()) return std::make_pair(packets, reader.error());
        int64_t bytes = 0;
        double end = 0;
        while (packets.size() < 100000 && reader.readPacket(&bytes, &end)) packets.emplace_back(bytes, end);
        return std::make_pair(packets, reader.error());
    };
    auto [reference, none] = readAll(MediaFixtures::fileURL(file));
    std::filesystem::remove(file);
    ASSERT_EQ(none, nullptr);
    auto [earlier, earlierError] = readAll(server.baseURL() + "/earlier.mp4");
    EXPECT_EQ(earlierError, nullptr) << (earlierError ? earlierError->localizedDescription() : "");
    EXPECT_EQ(earlier, reference);
    auto [later, laterError] = readAll(server.baseURL() + "/later.mp4");
    ASSERT_NE(laterError, nullptr);
    EXPECT_EQ(laterError->code(), platform::av::MediaReaderErrorInvalidData) << laterError->localizedDescription();
}

// A size the server announces that is negative or not a number at all is no size: the resource
// reads as one of unknown length does, not cut short at whatever digits lead. One past any number
// is the largest there is.
TEST_F(MediaReaderTest, AHostileAnnouncedSizeIsNeverTakenForAShorterOne) {
    const auto segment = fixtures->vodPlaylist().parent_path() / "seg0.ts";
    const auto bytes = MediaFixtures::read(segment);
    auto readAll = [&](const std::string& total) {
        const std::string path = "/sized" + std::to_string(server.requestCount()) + ".ts";
        server.scriptResponder(path, [bytes, total](const vorn::test::RecordedRequest& request) {
            const size_t from = size_t(std::stoull(request.header("Range").value_or("bytes=0-").substr(6)));
            if (from >= bytes.size()) return vorn::test::ScriptedAnswer(416, "", "video/mp2t", {{"Content-Range", "bytes */" + total}});
            return vorn::test::ScriptedAnswer(
                206, bytes.substr(from), "video/mp2t",
                {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" + total}});
        });
        MediaReader reader(server.baseURL() + path);
        return openAndReadEveryPacket(reader);
    };
    const auto unknown = readAll("*");
    const auto largest = readAll("9223372036854775807");
    ASSERT_GT(unknown.size(), 10u);
    struct Case {
        std::string total;
        const std::vector<std::pair<int64_t, double>>* readsAs;
    };
    const std::vector<Case> cases = {
        {"-5", &unknown}, {"12junk", &unknown}, {"+12", &unknown}, {"0x40", &unknown}, {"99999999999999999999", &largest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(readAll(c.total), *c.readsAs);
    }
}

// A server that ignores ranges answers every request with the whole body. A movie whose index
// sits past what the first answer has brought is read on from that body as it comes: asked for
// again, the server would only start the body over once more.
TEST_F(MediaReaderTest, AServerThatIgnoresRangesIsAskedAgainOnlyWhenTheReadGoesBack) {
    // Megabytes of pictures before the index at the end.
    const auto file = std::filesystem::temp_directory_path() / ("vorn-whole-body-" + std::to_string(getpid()) + ".mov");
    MediaFixtures::run("-f lavfi -i testsrc=duration=8:size=160x120:rate=25 -c:v rawvideo -pix_fmt uyvy422" + MediaFixtures::exactFlags() +
                       "'" + file.string() + "'");
    server.script("/whole.mov", vorn::test::ScriptedAnswer(200, MediaFixtures::read(file), "video/quicktime"));
    std::filesystem::remove(file);

    MediaReader reader(server.baseURL() + "/whole.mov");
    // Bounds a read that never ends.
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened; })) reader.interrupt();
    });
    auto error = reader.open();
    {
        std::lock_guard lock(m);
        opened = true;
    }
    cv.notify_all();
    watchdog.join();
    ASSERT_EQ(error, nullptr) << error->description();
    EXPECT_NEAR(reader.facts().duration, 8, 0.05);
    int packets = 0;
    double end = -1;
    while (reader.readPacket(nullptr, &end)) ++packets;
    EXPECT_EQ(reader.error(), nullptr);
    EXPECT_EQ(packets, 200);
    EXPECT_NEAR(end, 8, 0.05);
    // The start, the index at the end, and back to the pictures.
    EXPECT_LE(server.requestCount(), 3u);
}

TEST_F(MediaReaderTest, FailuresAreErrorsOfTheirKind) {
    vorn::test::ScriptedAnswer dropped(200, MediaFixtures::read(fixtures->movie()), "video/mp4");
    dropped.servesRanges = true;
    dropped.dropAfterBytes = 1000;
    server.script("/dropped.mp4", dropped);
    server.script("/missing.mp4", vorn::test::ScriptedAnswer(404, "", "text/plain"));
    server.script("/forbidden.mp4", vorn::test::ScriptedAnswer(403, "", "text/plain"));
    // A playlist from a server that names a local file must not open it.
    server.script("/evil.m3u8",
                  vorn::test::ScriptedAnswer(200,
                                             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\nfile://" +
                                                 fixtures->vodPlaylist().parent_path().string() + "/seg0.ts\n#EXT-X-ENDLIST\n",
                                             "application/vnd.apple.mpegurl"));
    // Beside the test, not in the shared fixture set, which another user may have made.
    const auto truncated = std::filesystem::temp_directory_path() / ("vorn-truncated-" + std::to_string(::getpid()) + ".mp4");
    std::ofstream(truncated, std::ios::binary) << MediaFixtures::read(fixtures->movie()).substr(0, 2000);

    struct Case {
        std::string URL;
        int64_t code;
    };
    std::vector<Case> cases = {
        {server.baseURL() + "/missing.mp4", platform::av::MediaReaderErrorNotFound},
        {server.baseURL() + "/forbidden.mp4", platform::av::MediaReaderErrorHTTPStatus},
        {server.baseURL() + "/dropped.mp4", platform::av::MediaReaderErrorNetwork},
        {server.baseURL() + "/evil.m3u8", platform::av::MediaReaderErrorRefusedURL},
        {MediaFixtures::fileURL(truncated), platform::av::MediaReaderErrorInvalidData},
        {MediaFixtures::fileURL(fixtures->folder / "nothing-here.mp4"), platform::av::MediaReaderErrorCannotOpen},
        {"ftp://127.0.0.1/movie.mp4", platform::av::MediaReaderErrorRefusedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.URL);
        MediaReader reader(c.URL);
        auto error = reader.open();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), platform::av::MediaReaderErrorDomain);
        EXPECT_EQ(error->code(), c.code) << error->localizedDescription();
    }
    std::filesystem::remove(truncated);
}

TEST_F(MediaReaderTest, AnInterruptEndsAWaitingReadAtOnce) {
    vorn::test::ScriptedAnswer slow(200, MediaFixtures::read(fixtures->movie()), "video/mp4");
    slow.delaySeconds = 30;
    server.script("/slow.mp4", slow);
    MediaReader reader(server.baseURL() + "/slow.mp4");
    platform::ErrorPtr error;
    std::thread opener([&] { error = reader.open(); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         server.requestCount() == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
    }
    auto start = std::chrono::steady_clock::now();
    reader.interrupt();
    opener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), platform::av::MediaReaderErrorCancelled);
}

}  // namespace

namespace {

// A master playlist whose variant leads back to a master playlist (itself, or one naming it)
// never reaches media: the read fails after a few hops instead of fetching the lists for good.
TEST_F(MediaReaderTest, PlaylistsNamingEachOtherFailInsteadOfLoading) {
    const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n";
    server.script("/self.m3u8", {200, master + "self.m3u8\n", "application/vnd.apple.mpegurl"});
    server.script("/a.m3u8", {200, master + "b.m3u8\n", "application/vnd.apple.mpegurl"});
    server.script("/b.m3u8", {200, master + "a.m3u8\n", "application/vnd.apple.mpegurl"});
    // Each list names a new one.
    server.scriptResponder("/next.m3u8", [master](const vorn::test::RecordedRequest& request) {
        return vorn::test::ScriptedAnswer(200, master + "next.m3u8?" + request.query + "n\n", "application/vnd.apple.mpegurl");
    });
    // The same from files.
    const auto folder = std::filesystem::temp_directory_path() / ("vorn-master-lists-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "self.m3u8") << master << "self.m3u8\n";
    std::ofstream(folder / "good.m3u8") << master << fixtures->vodPlaylist().string() << "\n";
    for (const std::string& url : {server.baseURL() + "/self.m3u8", server.baseURL() + "/a.m3u8", server.baseURL() + "/next.m3u8?n",
                                   MediaFixtures::fileURL(folder / "self.m3u8")}) {
        SCOPED_TRACE(url);
        const size_t before = server.requestCount();
        MediaReader reader(url);
        std::mutex m;
        std::condition_variable ended;
        bool done = false;
        platform::ErrorPtr error;
        std::thread opener([&] {
            auto result = reader.open();
            std::lock_guard lock(m);
            error = result;
            done = true;
            ended.notify_all();
        });
        bool answered;
        {
            std::unique_lock lock(m);
            answered = ended.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        }
        if (!answered) reader.interrupt();
        opener.join();
        EXPECT_TRUE(answered) << "still loading after " << server.requestCount() - before << " requests";
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), platform::av::MediaReaderErrorDomain);
        EXPECT_EQ(error->code(), platform::av::MediaReaderErrorInvalidData) << error->localizedDescription();
        EXPECT_LE(server.requestCount() - before, 20u);
    }
    // A master list that names a media playlist still plays.
    serve("/vod/index.m3u8", fixtures->vodPlaylist());
    for (const auto& entry : std::filesystem::directory_iterator(fixtures->vodPlaylist().parent_path())) {
        if (entry.path().extension() == ".ts") serve("/vod/" + entry.path().filename().string(), entry.path());
    }
    server.script("/good.m3u8", {200, master + "vod/index.m3u8\n", "application/vnd.apple.mpegurl"});
    for (const std::string& url : {server.baseURL() + "/good.m3u8", MediaFixtures::fileURL(folder / "good.m3u8")}) {
        SCOPED_TRACE(url);
        MediaReader reader(url);
        ASSERT_EQ(reader.open(), nullptr);
        EXPECT_NEAR(reader.facts().duration, 6.0, 0.15);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
