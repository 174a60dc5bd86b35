/*
 * Runs real exports and frame grabs on small clips made with ffmpeg, then checks the results from
 * outside the code under test. The fixture makes one six-colour clip for the whole suite and
 * empties an output folder before each test. Export tests create a session, set its type and URL,
 * wait in exportAndWait for the completion callback, and then read the status or reopen the file
 * with probe. Frame tests ask an image generator for RGBA pixels and compare them with colours
 * known from how the clip was made. One test goes through a photo library folder to get its
 * assets.
 */
#include "platform/photos/MediaExport.h"
#include "platform/photos/PhotoLibrary.h"
#include "tests/support/MediaFixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <sys/resource.h>
}

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace platform::photos;
using vorn::test::MediaFixtures;
namespace fs = std::filesystem;

namespace {

// What a fresh libavformat open sees of a file: its duration and stream kinds.
struct Probe {
    // In seconds. The fields keep their zero values when the file can't be opened or its streams
    // can't be read, so callers assert opened before they trust the rest.
    double duration = 0;
    int video = 0, audio = 0;
    bool opened = false;
};
Probe probe(const fs::path& path) {
    Probe p;
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so this early return has nothing to
    // close.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        p.opened = true;
        // The container's duration is counted in units of 1/AV_TIME_BASE second, so 6000000
        // becomes 6.0.
        p.duration = double(context->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            // Each comparison adds 0 or 1, so the two counters end as the number of streams of
            // each kind. Other kinds, such as data or subtitles, count in neither.
            p.video += context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            p.audio += context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        }
    }
    // Reached also when the stream information could not be read, since the context is open by
    // then and must be released.
    avformat_close_input(&context);
    return p;
}

// Turns the asynchronous export into a blocking call of at most 60 seconds. The assertion needs a
// void function, and its failure leaves only this helper: the caller goes on, so it checks the
// session's status itself.
void exportAndWait(const AssetExportSessionPtr& session) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    session->exportAsynchronously([&] {
        // Notifying while the mutex is held keeps the waiter from returning, and so from
        // destroying cv, before notify_all is over.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    // Locked only after the export was started, so a callback that runs at once on this thread
    // does not deadlock. The predicate then finds done already set.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
}

// The clip is costly to make, so it is shared by the suite and only read; whatever a test writes
// goes to the "out" folder below it.
class MediaExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!MediaFixtures::toolAvailable()) return;
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("vorn-media-export-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // One colour a second, so a frame tells which second it shows.
        MediaFixtures::writeColourClip(dir / "clip.MOV", {"black", "red", "lime", "blue", "white", "yellow"});
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void SetUp() override {
        // The skip is repeated for each test because SetUpTestSuite can only return early;
        // skipping in SetUp keeps the test body from running without a clip.
        if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
    }
    // A new asset on each call, so no test sees state that another one left in it.
    static AVAssetPtr clip() { return std::make_shared<URLAsset>("file://" + (dir / "clip.MOV").string()); }
    static fs::path dir;
};
fs::path MediaExportTest::dir;

TEST_F(MediaExportTest, StreamCopyReopensWithTheSourceDuration) {
    auto source = probe(dir / "clip.MOV");
    ASSERT_TRUE(source.opened);
    // The asset's own idea of its length must agree with libavformat's to a hundredth of a second
    // before the copies are compared with it.
    EXPECT_NEAR(clip()->duration(), source.duration, 0.01);
    for (const char* type : {FileTypeQuickTimeMovie, FileTypeAppleM4V, FileTypeMPEG4}) {
        SCOPED_TRACE(type);
        // The names are "copy-mov" and "copy-mp4", with no dot, so they give no extension from
        // which a container could be told: it has to follow from the output type.
        auto out = dir / "out" / (std::string("copy-") + (type == FileTypeQuickTimeMovie ? "mov" : "mp4"));
        // The M4V and MPEG-4 passes share one name, and an export to an existing file fails, so
        // the third pass needs the second one's copy gone.
        fs::remove(out);
        auto session = AssetExportSession::create(clip(), AssetExportPresetHighestQuality);
        session->setOutputFileType(type);
        session->setOutputURL("file://" + out.string());
        exportAndWait(session);
        EXPECT_EQ(session->status(), AssetExportSession::Status::Completed) << session->error();
        EXPECT_FLOAT_EQ(session->progress(), 1.0f);
        auto copy = probe(out);
        ASSERT_TRUE(copy.opened);
        // Wider than the tolerance above, since another container may round or pad the ends of the
        // streams a little differently.
        EXPECT_NEAR(copy.duration, source.duration, 0.05);
        EXPECT_EQ(copy.video, 1);
        EXPECT_EQ(copy.audio, 1);
        // The mask keeps the nine read, write and execute bits; what must remain is 0600, so
        // neither group nor others can read an exported video.
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(MediaExportTest, FailedOrCancelledExportsLeaveNoFileAndNeverOverwrite) {
    auto existing = dir / "out" / "existing.mov";
    // The temporary stream is closed at the end of this statement, so "keep" is on disk before the
    // first export runs.
    std::ofstream(existing) << "keep";
    struct Case {
        const char* name;
        std::string type;
        fs::path output;
        bool cancelFirst;
        AssetExportSession::Status status;
    } cases[] = {
        {"existing file", FileTypeQuickTimeMovie, existing, false, AssetExportSession::Status::Failed},
        {"unknown type", "public.avi", dir / "out" / "a.avi", false, AssetExportSession::Status::Failed},
        {"cancelled", FileTypeMPEG4, dir / "out" / "c.mp4", true, AssetExportSession::Status::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = AssetExportSession::create(clip(), AssetExportPresetHighestQuality);
        session->setOutputFileType(c.type);
        session->setOutputURL(c.output.string());
        // Cancelled before it starts, the export must still call its completion handler, or
        // exportAndWait would run into its timeout.
        if (c.cancelFirst) session->cancelExport();
        exportAndWait(session);
        EXPECT_EQ(session->status(), c.status);
        // A failure has to say why, while a cancellation is no error and leaves the text empty.
        EXPECT_EQ(session->error().empty(), c.status == AssetExportSession::Status::Cancelled);
        // The existing file is meant to be there still; its content is compared after the loop
        // instead.
        if (c.output != existing) {
            EXPECT_FALSE(fs::exists(c.output));
        }
    }
    EXPECT_EQ(MediaFixtures::read(existing), "keep");
}

TEST_F(MediaExportTest, StillFramesShowTheirSecondAndFitTheMaximumSize) {
    struct Case {
        // In seconds. 1.5 lies inside the red second, 2.0 is exactly where lime begins and must
        // show the new colour, and 60 is far past the six-second clip, which gives its last
        // picture, yellow.
        double at;
        uint8_t r, g, b;
    } cases[] = {{0, 0, 0, 0}, {1.5, 255, 0, 0}, {2.0, 0, 255, 0}, {5.0, 255, 255, 0}, {60, 255, 255, 0}};
    AssetImageGenerator generator(clip());
    generator.setAppliesPreferredTrackTransform(true);
    // A box to fit into, not a size to stretch to: the 4:3 picture comes out 32 x 24.
    generator.setMaximumSize({32, 32});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        std::string error;
        auto image = generator.copyImageAtTime(c.at, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->width, 32);
        EXPECT_EQ(image->height, 24);
        // Row 12, column 16 of a picture 32 wide, four bytes a pixel: (12 * 32 + 16) * 4 = 1600.
        // It is the centre, away from any blending at the edges.
        const uint8_t* middle = &image->rgba[(size_t(12) * 32 + 16) * 4];
        EXPECT_NEAR(middle[0], c.r, 12);
        EXPECT_NEAR(middle[1], c.g, 12);
        EXPECT_NEAR(middle[2], c.b, 12);
    }
    std::string error;
    // A file that can't be opened gives no image and a message in the error string.
    EXPECT_FALSE(AssetImageGenerator(std::make_shared<URLAsset>((dir / "missing.mov").string())).copyImageAtTime(0, &error));
    EXPECT_FALSE(error.empty());
}

// Raw video keeps the layout it was stored in: the chroma of NV12 and NV21 comes interleaved in
// one plane, where a reader of three planes finds no third and falls over.
TEST_F(MediaExportTest, StillFramesOfInterleavedChromaShowTheirColour) {
    // NV12 stores U before V and NV21 the reverse, so mixing them up would change the orange,
    // whose two chroma values differ. The three-plane yuv420p is there for comparison.
    for (const char* format : {"nv12", "nv21", "yuv420p"}) {
        SCOPED_TRACE(format);
        const auto path = dir / "out" / (std::string(format) + ".avi");
        MediaFixtures::run("-f lavfi -i color=c=0xff8000:s=64x48:r=5:d=1 -c:v rawvideo -pix_fmt " + std::string(format) + " " +
                           MediaFixtures::exactFlags() + "'" + path.string() + "'");
        std::string error;
        auto image = AssetImageGenerator(std::make_shared<URLAsset>("file://" + path.string())).copyImageAtTime(0, &error);
        ASSERT_TRUE(image) << error;
        // Without a maximum size the frame keeps its stored 64 x 48. These must hold before the
        // pixel at (24 * 64 + 32) * 4 = 6272 is read, hence assertions that stop the test.
        ASSERT_EQ(image->width, 64);
        ASSERT_EQ(image->height, 48);
        const uint8_t* middle = &image->rgba[(size_t(24) * 64 + 32) * 4];
        EXPECT_NEAR(middle[0], 255, 12);
        EXPECT_NEAR(middle[1], 128, 12);
        EXPECT_NEAR(middle[2], 0, 12);
    }
}

// A sanitizer keeps shadow memory beside the memory used, so a peak measured under one says
// nothing of the program's own.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VORN_PEAK_MEMORY_UNMEASURABLE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// GCC announces its sanitizers by these macros and Clang by __has_feature. Where both apply, the
// second definition is identical to the first, which the preprocessor allows.
#define VORN_PEAK_MEMORY_UNMEASURABLE 1
#endif

// A thumbnail of a large frame converts only the pixels it keeps: a frame of 6000 x 6000 would
// take 144 MB as RGBA, as much again turned upright. Turned or not, the picture stays the same.
TEST_F(MediaExportTest, StillFramesAreTurnedAndFittedWithoutConvertingTheWholeFrame) {
    const auto large = dir / "out" / "large.avi";
    MediaFixtures::run("-f lavfi -i color=c=red:s=6000x6000:r=1:d=1 -frames:v 1 -c:v mjpeg -q:v 31 -pix_fmt yuvj420p" +
                       MediaFixtures::exactFlags() + "'" + large.string() + "'");
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the highest resident size so far and never falls, so the growth after the call
    // shows a peak even if the memory was freed again. It is unused when the check below is
    // compiled out.
    [[maybe_unused]] const long before = usage.ru_maxrss;
    AssetImageGenerator fitted(std::make_shared<URLAsset>("file://" + large.string()));
    fitted.setMaximumSize({100, 100});
    std::string error;
    auto thumbnail = fitted.copyImageAtTime(0, &error);
    ASSERT_TRUE(thumbnail) << error;
    EXPECT_EQ(thumbnail->width, 100);
    EXPECT_EQ(thumbnail->height, 100);
    ::getrusage(RUSAGE_SELF, &usage);
#ifndef VORN_PEAK_MEMORY_UNMEASURABLE
    // Linux counts ru_maxrss in kilobytes, so the limit is 100 MB. The decoded 4:2:0 frame, 6000 *
    // 6000 * 1.5 = 54 MB, fits below it, while a whole RGBA frame of 144 MB would not.
    EXPECT_LT(usage.ru_maxrss - before, 100 * 1024) << "kilobytes more at the peak";
#endif

    // Stored 64 x 32, its left half red and its right half blue, then shown a quarter turn one way
    // or the other (the turn is written by a copy): the top is all one half, the same fitted or
    // not, and the other half for the other turn.
    const auto stored = dir / "out" / "stored.mov";
    MediaFixtures::run(
        "-f lavfi -i color=c=blue:s=64x32:r=1:d=1 -vf drawbox=x=0:y=0:w=32:h=32:color=red:t=fill -frames:v 1 -c:v mjpeg "
        "-pix_fmt yuvj444p" +
        MediaFixtures::exactFlags() + "'" + stored.string() + "'");
    // Filled in the order 90 full, 90 fitted, 270 full, 270 fitted, which the comparisons after
    // the loop rely on.
    std::vector<bool> redOnTop;
    for (const char* rotate : {"90", "270"}) {
        SCOPED_TRACE(rotate);
        const auto turned = dir / "out" / (std::string("turned") + rotate + ".mov");
        MediaFixtures::run("-i '" + stored.string() + "' -c copy -metadata:s:v rotate=" + std::string(rotate) +
                           MediaFixtures::exactFlags() + "'" + turned.string() + "'");
        // Zero sets no limit, so the turned frame is 32 x 64. With 16 the height decides: 64
        // shrinks to 16 and 32 to 8.
        for (const double side : {0.0, 16.0}) {
            AssetImageGenerator generator(std::make_shared<URLAsset>("file://" + turned.string()));
            generator.setAppliesPreferredTrackTransform(true);
            generator.setMaximumSize({side, side});
            auto image = generator.copyImageAtTime(0, &error);
            ASSERT_TRUE(image) << error;
            ASSERT_EQ(image->width, side == 0 ? 32 : 8);
            ASSERT_EQ(image->height, side == 0 ? 64 : 16);
            // Both ends of the top row. A picture left unturned would be red at one end and blue
            // at the other, which the comparison with the first end catches.
            for (const int x : {0, image->width - 1}) {
                const uint8_t* top = &image->rgba[size_t(x) * 4];
                // Exactly one of red and blue may be bright, which rules out black, white or a
                // mixture.
                EXPECT_NE(top[0] > 128, top[2] > 128) << "at " << side;
                if (x == 0) redOnTop.push_back(top[0] > 128);
                EXPECT_EQ(top[0] > 128, redOnTop.back()) << "at " << side;
            }
        }
    }
    ASSERT_EQ(redOnTop.size(), 4u);
    EXPECT_EQ(redOnTop[0], redOnTop[1]);
    EXPECT_EQ(redOnTop[2], redOnTop[3]);
    // Opposite turns must put opposite halves on top; which turn gives red is left open.
    EXPECT_NE(redOnTop[0], redOnTop[2]);
}

TEST_F(MediaExportTest, EditedVideosComeAsCompositionsOverTheirFile) {
    fs::copy_file(dir / "clip.MOV", dir / "out" / "slow.MOV");
    std::ofstream(dir / "out" / "library.json") << R"({"assets": [
        {"id": "plain", "mediaType": 2, "resources": [{"file": "slow.MOV"}]},
        {"id": "edit", "mediaType": 2, "composition": true, "resources": [{"file": "slow.MOV"}]},
        {"id": "cloud", "mediaType": 2, "inCloudOnly": true, "resources": [{"file": "slow.MOV"}]}]})";
    auto library = PhotoLibrary::openFolder((dir / "out").string());
    ASSERT_TRUE(library);
    auto all = library->fetchAssets({MediaType::Video});
    auto manager = ImageManager::defaultManager();
    // Returns the answer straight after the request, so it counts on the handler being called
    // before requestAVAssetForVideo returns. An asset that is refused comes back as null.
    auto request = [&](const std::string& id, bool network) {
        AVAssetPtr answer;
        ImageRequestOptions options;
        options.networkAccessAllowed = network;
        manager->requestAVAssetForVideo(all.objectAtIndex(all.indexOfIdentifier(id)), options,
                                        [&](AVAssetPtr a, const ImageResultInfo&) { answer = std::move(a); });
        return answer;
    };
    auto file = "file://" + (dir / "out" / "slow.MOV").string();
    // The cast tells the two kinds of answer apart: an unedited video is a URLAsset, an edited one
    // a Composition whose first segment names the same file.
    auto plain = std::dynamic_pointer_cast<const URLAsset>(request("plain", false));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->URL(), file);
    auto edit = std::dynamic_pointer_cast<const Composition>(request("edit", false));
    ASSERT_TRUE(edit);
    auto video = edit->tracksWithMediaType(CompositionTrack::MediaType::Video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video.front()->segments.front().sourceURL, file);
    // An item only in the cloud is refused without network access and delivered with it, from the
    // same file.
    EXPECT_FALSE(request("cloud", false));
    EXPECT_TRUE(request("cloud", true));

    // An edit exports from its source like a plain file.
    auto session = AssetExportSession::create(edit, AssetExportPresetHighestQuality);
    session->setOutputFileType(FileTypeMPEG4);
    session->setOutputURL((dir / "out" / "edit.mp4").string());
    exportAndWait(session);
    EXPECT_EQ(session->status(), AssetExportSession::Status::Completed) << session->error();
}

// A transport stream may announce a stream only once the reading is under way (here sound joins
// ten seconds of picture, and the file ends in picture alone). Such a stream was not there when
// the export chose its streams: it is left out, and the rest of the file still comes.
TEST_F(MediaExportTest, AStreamAppearingDuringTheCopyIsLeftOut) {
    // Encodes one piece of the stream and returns its bytes. Transport stream packets stand on
    // their own, so pieces can be joined by writing them one after another.
    auto transportStream = [](const std::string& name, const std::string& inputs, const std::string& options) {
        const auto path = dir / "out" / name;
        MediaFixtures::run(inputs + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 " + options + MediaFixtures::exactFlags() +
                           "-f mpegts '" + path.string() + "'");
        return MediaFixtures::read(path);
    };
    const std::string picture = " -f lavfi -i testsrc=size=64x48:rate=30:duration=";
    const auto joined = dir / "out" / "joined.ts";
    {
        // The inner scope closes the file, and so flushes it, before the export opens it.
        std::ofstream out(joined, std::ios::binary);
        out << transportStream("picture.ts", picture + "10", "");
        // The offsets put the pieces on one time line: picture from 0 to 10 seconds, picture and
        // sound from 10 to 12, picture alone from 12 to 13.
        out << transportStream("sound.ts", picture + "2 -f lavfi -i sine=duration=2", "-c:a aac -shortest -output_ts_offset 10 ");
        // Filler packets, so that what the demuxer reads of the end for the length is picture only.
        std::string filler(188, char(0xFF));
        // A null packet of the transport stream: sync byte 0x47, then 0x1F and the 0xFF after it
        // give the packet id 0x1FFF, which demuxers discard, and 0x10 marks payload only. 1400 of
        // them make 263200 bytes.
        filler[0] = 0x47;
        filler[1] = 0x1F;
        filler[3] = 0x10;
        for (int i = 0; i < 1400; ++i) out << filler;
        out << transportStream("tail.ts", picture + "1", "-output_ts_offset 12 ");
    }
    auto session = AssetExportSession::create(std::make_shared<URLAsset>("file://" + joined.string()), AssetExportPresetHighestQuality);
    session->setOutputFileType(FileTypeMPEG4);
    const auto out = dir / "out" / "joined.mp4";
    session->setOutputURL("file://" + out.string());
    exportAndWait(session);
    EXPECT_EQ(session->status(), AssetExportSession::Status::Completed) << session->error();
    auto copy = probe(out);
    ASSERT_TRUE(copy.opened);
    EXPECT_EQ(copy.video, 1);
    EXPECT_EQ(copy.audio, 0);
    // The whole is about 13 seconds. A copy that stopped where the sound joins would have about
    // 10, and one that stopped where it ends about 12.
    EXPECT_GT(copy.duration, 12.5) << "the picture after the sound is in the copy";
}

}  // namespace
