#include "kit/camera-upload/VNKAssetController.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/support/CameraRollFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

using namespace platform::photos;
using vorn::test::CameraRollFixture;
using vorn::test::kMarch2nd2016;
namespace fs = std::filesystem;
using vorn::test::readFile;

namespace {

class VNKAssetControllerTest : public ::testing::Test {
protected:
    VNKAssetControllerTest() : roll(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        platform::foundation::SandboxPaths::setRoot((roll.dir / "sandbox").string());
        roll.writeJPEG("IMG_0001.JPG", 64, 48);
        hasClips = roll.writeClip("IMG_0002.MOV", {"red", "lime", "blue"});
        library = roll.write({
            {"A", 1, kMarch2nd2016, "IMG_0001.JPG", "public.jpeg"},
            {"A_1", 1, kMarch2nd2016 + 1, "IMG_0001.JPG", "public.jpeg"},
            {"V", 2, kMarch2nd2016 + 2, "IMG_0002.MOV", "com.apple.quicktime-movie"},
            {"9F9C8A2E/L0/001", 1, kMarch2nd2016 + 3, "IMG_0001.JPG", "public.jpeg"},
            {"..", 1, kMarch2nd2016 + 4, "IMG_0001.JPG", "public.jpeg"},
        });
        VNKAssetController::start();
        drainDirectory();
    }
    ~VNKAssetControllerTest() override { platform::foundation::SandboxPaths::setRoot(std::nullopt); }
    static void drainDirectory() {
        VNKAssetController::dirScheduler()->sync([] {});
    }

    std::shared_ptr<VNKAssetController> controllerFor(const std::string& id) {
        auto found = library->fetchAssetsWithLocalIdentifiers({id});
        return VNKAssetController::createWithAsset(VNKAsset::assetWithSystemAsset(found.firstObject(), 0));
    }
    static void write(const std::shared_ptr<VNKAssetController>& c, std::vector<double>* progress = nullptr) {
        std::promise<void> done;
        c->writeAssetDataToTemporaryFileWithProgressHandler(
            [progress](double p) {
                if (progress) progress->push_back(p);
            },
            [&](std::shared_ptr<VNKAsset>) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    static std::optional<std::string> fromOffset(const std::shared_ptr<VNKAssetController>& c, uint64_t offset) {
        std::promise<std::optional<std::string>> done;
        c->generateFileURLForDataFromByteOffset(offset, [&](std::optional<std::string> url) { done.set_value(url); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
    static fs::path tmp() { return VNKAssetController::temporaryStoragePath(); }

    CameraRollFixture roll;
    bool hasClips = false;
    std::shared_ptr<PhotoLibrary> library;
};

// A photo whose library answers only when the test says so.
class HeldPhotoAsset : public VNKPhotoAsset {
public:
    using VNKPhotoAsset::VNKPhotoAsset;
    ImageRequestID requestAssetInfoFromImageManager(const std::shared_ptr<ImageManager>&, ProgressHandler,
                                                    InfoCompletion completion) override {
        std::lock_guard lock(m);
        answers.push_back(std::move(completion));
        return ImageRequestID(answers.size());
    }
    InfoCompletion answer(size_t index) {
        std::lock_guard lock(m);
        return index < answers.size() ? answers[index] : nullptr;
    }
    std::mutex m;
    std::vector<InfoCompletion> answers;
};

TEST_F(VNKAssetControllerTest, WritesThePhotoAndFilesFromOffsets) {
    auto c = controllerFor("A");
    write(c);
    auto photo = readFile(roll.dir / "IMG_0001.JPG");
    ASSERT_TRUE(c->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_EQ(readFile(tmp() / "A"), photo);
    EXPECT_EQ(c->asset()->fileSize(), photo.size());

    // A new controller of a new asset object (a later walk, a relaunch) reuses the file and still
    // learns the asset's size, which the upload needs.
    auto later = controllerFor("A");
    ASSERT_EQ(later->asset()->fileSize(), 0u);
    write(later);
    EXPECT_EQ(later->asset()->fileSize(), photo.size());

    EXPECT_EQ(fromOffset(c, 0), (tmp() / "A").string());
    for (int round = 0; round < 2; ++round) {  // a repeated offset works twice
        EXPECT_EQ(fromOffset(c, 1000), (tmp() / "A_1000").string());
        EXPECT_EQ(readFile(tmp() / "A_1000"), photo.substr(1000));
    }
    auto atEnd = fromOffset(c, photo.size());
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(fs::file_size(*atEnd), 0u);
    // A new offset's file takes the place of the earlier one, which would otherwise stay till the end.
    EXPECT_FALSE(fs::exists(tmp() / "A_1000"));
    EXPECT_FALSE(fromOffset(c, photo.size() + 1));

    // A second request finds the file and asks nothing of the library.
    std::vector<double> progress;
    write(c, &progress);
    EXPECT_TRUE(progress.empty());
}

// The folder removed while the app runs (by hand): without it every later photo and video of the
// run would find no file and be passed over, and the upload would not come back to them.
TEST_F(VNKAssetControllerTest, AFolderRemovedWhileTheAppRunsIsMadeAgainForTheNextAsset) {
    fs::remove_all(tmp());
    auto photo = controllerFor("A");
    write(photo);
    EXPECT_TRUE(photo->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_TRUE(readFile(tmp() / "A") == readFile(roll.dir / "IMG_0001.JPG"));
    if (!hasClips) GTEST_SKIP() << "no video clips could be made here";
    fs::remove_all(tmp());
    auto video = controllerFor("V");
    write(video);
    EXPECT_TRUE(video->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_GT(video->asset()->fileSize(), 0u);
}

// The library's answer to a request the upload cancelled can come after the upload asked again:
// it belongs to the cancelled request and must not end the new one before its file is written.
TEST_F(VNKAssetControllerTest, ALateAnswerToACancelledRequestLeavesTheNextOneAlone) {
    auto asset = std::make_shared<HeldPhotoAsset>(library->fetchAssetsWithLocalIdentifiers({"A"}).firstObject(), 0);
    auto c = VNKAssetController::createWithAsset(asset);
    std::promise<void> cancelled;
    c->writeAssetDataToTemporaryFileWithProgressHandler(nullptr, [&](std::shared_ptr<VNKAsset>) { cancelled.set_value(); });
    c->cancelAllRequests();
    ASSERT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::promise<bool> again;  // whether the file was there when the request ended
    c->writeAssetDataToTemporaryFileWithProgressHandler(
        nullptr, [&](std::shared_ptr<VNKAsset>) { again.set_value(c->hasAssetDataBeenWrittenToTemporaryFile()); });
    auto late = asset->answer(0), current = asset->answer(1);
    ASSERT_TRUE(late && current);
    late(true, std::nullopt, nullptr);
    auto photo = readFile(roll.dir / "IMG_0001.JPG");
    current(false, std::vector<uint8_t>(photo.begin(), photo.end()), nullptr);
    auto ended = again.get_future();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    EXPECT_TRUE(readFile(tmp() / "A") == photo);
}

// A run that ends while its asset is being written and starts again at once makes a new
// controller of the asset beside the one still writing: the file it finds must be the whole asset,
// never the part written so far, or the upload sends that part as the asset.
TEST_F(VNKAssetControllerTest, AControllerBesideOneStillWritingNeverTakesAPartialFile) {
    auto asset = std::make_shared<HeldPhotoAsset>(library->fetchAssetsWithLocalIdentifiers({"A"}).firstObject(), 0);
    auto writer = VNKAssetController::createWithAsset(asset);
    std::atomic<bool> written{false};
    std::promise<void> done;
    writer->writeAssetDataToTemporaryFileWithProgressHandler(nullptr, [&](std::shared_ptr<VNKAsset>) {
        written = true;
        done.set_value();
    });
    auto answer = asset->answer(0);
    ASSERT_TRUE(answer);
    const size_t whole = 48u << 20;
    answer(false, std::vector<uint8_t>(whole, 0x5a), nullptr);

    std::vector<uint64_t> partial;
    for (int i = 0; i < 200000 && !written; ++i) {
        auto beside = controllerFor("A");
        if (!beside->hasAssetDataBeenWrittenToTemporaryFile()) continue;
        std::error_code ec;
        auto size = fs::file_size(*beside->originalFileURL(), ec);
        if (!ec && size != whole) partial.push_back(size);
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(partial.empty()) << partial.size() << " partial sizes seen, first " << partial.front();
    EXPECT_EQ(fs::file_size(tmp() / "A"), whole);
    EXPECT_EQ(writer->originalFileURL(), (tmp() / "A").string());
    // Nothing is left beside the asset's file.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Two controllers of one asset live at once when a run ends while its asset is being sent and
// starts again: the one that asks second for a file from the same offset still gets a whole one,
// not a refusal because the other's file already holds the name.
TEST_F(VNKAssetControllerTest, TwoControllersOfAnAssetBothGetTheFileFromAnOffset) {
    auto first = controllerFor("A"), second = controllerFor("A");
    write(first);
    write(second);
    auto photo = readFile(roll.dir / "IMG_0001.JPG");
    for (const auto& c : {first, second}) {
        EXPECT_EQ(fromOffset(c, 1000), (tmp() / "A_1000").string());
        EXPECT_EQ(readFile(tmp() / "A_1000"), photo.substr(1000));
    }
    EXPECT_EQ(second->byteOffsetFileURL(), (tmp() / "A_1000").string());
}

TEST_F(VNKAssetControllerTest, NeighbouringIdentifiersKeepTheirOwnFiles) {
    auto a = controllerFor("A"), a1 = controllerFor("A_1");
    write(a);
    write(a1);
    EXPECT_EQ(fromOffset(a1, 1), (tmp() / "A%5F1_1").string());
    // Another asset's offset file of a name as long, and an offset file still being written.
    for (const char* name : {"V_1000", "A_1000#7"}) std::ofstream(tmp() / name) << "x";
    auto again = controllerFor("A");
    EXPECT_EQ(again->originalFileURL(), (tmp() / "A").string());
    EXPECT_FALSE(again->byteOffsetFileURL());  // none of these is a whole offset file of "A"
    again->removeTemporaryFiles();
    fromOffset(again, 0);  // runs after the removal on the same queue
    EXPECT_FALSE(fs::exists(tmp() / "A"));
    for (const char* name : {"A%5F1", "A%5F1_1", "V_1000", "A_1000#7"}) EXPECT_TRUE(fs::exists(tmp() / name)) << name;
    fs::remove(tmp() / "V_1000");
    fs::remove(tmp() / "A_1000#7");

    // A later controller finds both files of its asset and removes them.
    auto later = controllerFor("A_1");
    EXPECT_EQ(later->byteOffsetFileURL(), (tmp() / "A%5F1_1").string());
    later->removeTemporaryFiles();
    fromOffset(later, 0);
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// The camera roll's identifiers hold slashes ("<UUID>/L0/001"): the asset's files are named by
// the encoded identifier, one name inside the temporary directory. An identifier that names a
// directory gets no file.
TEST_F(VNKAssetControllerTest, IdentifiersWithSlashesGetOneEncodedFileName) {
    auto slashed = controllerFor("9F9C8A2E/L0/001");
    write(slashed);
    ASSERT_TRUE(slashed->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_EQ(slashed->originalFileURL(), (tmp() / "9F9C8A2E%2FL0%2F001").string());
    EXPECT_EQ(slashed->asset()->fileSize(), readFile(roll.dir / "IMG_0001.JPG").size());
    EXPECT_EQ(fromOffset(slashed, 10), (tmp() / "9F9C8A2E%2FL0%2F001_10").string());

    auto dots = controllerFor("..");
    write(dots);
    EXPECT_FALSE(dots->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_EQ(dots->asset()->fileSize(), 0u);
}

TEST_F(VNKAssetControllerTest, VideoExportReopensWithItsDurationAndLaunchEmptiesTheDirectory) {
    if (!hasClips) GTEST_SKIP() << "ffmpeg is not installed";
    auto v = controllerFor("V");
    std::vector<double> progress;
    write(v, &progress);
    ASSERT_TRUE(v->hasAssetDataBeenWrittenToTemporaryFile());
    double source = URLAsset((roll.dir / "IMG_0002.MOV").string()).duration();
    EXPECT_GT(source, 2.9);
    EXPECT_NEAR(URLAsset((tmp() / "V").string()).duration(), source, 0.05);
    EXPECT_EQ(v->asset()->fileSize(), fs::file_size(tmp() / "V"));
    EXPECT_TRUE(v->asset()->thumbnail());
    // The download half never passes 0.5, and the export never reports 1 itself.
    for (double p : progress) EXPECT_LT(p, 1.0);
    EXPECT_EQ(fromOffset(v, 1000), (tmp() / "V_1000").string());
    EXPECT_EQ(fs::file_size(tmp() / "V_1000"), fs::file_size(tmp() / "V") - 1000);

    v->cancelAllRequests();
    fromOffset(v, 0);
    EXPECT_FALSE(v->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_FALSE(fs::exists(tmp() / "V"));

    fs::create_directories(fs::path(platform::foundation::SandboxPaths::applicationSupportDirectory()) / "cu");
    std::ofstream(tmp() / "stale") << "x";
    VNKAssetController::start();
    drainDirectory();
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_FALSE(fs::exists(fs::path(platform::foundation::SandboxPaths::applicationSupportDirectory()) / "cu"));
}

}  // namespace

namespace {

// A slow-motion video is an edit over its file, and a live photo keeps its clip as a second
// resource: the one is exported whole, the other sends the picture alone.
TEST_F(VNKAssetControllerTest, ASlowMotionVideoIsExportedAndALivePhotoSendsItsPicture) {
    if (!hasClips) GTEST_SKIP() << "ffmpeg is not installed";
    std::ofstream(roll.dir / "library.json") << R"({"assets":[
      {"id":"S","mediaType":2,"creationDate":1456900000,"duration":3,"composition":true,
       "resources":[{"file":"IMG_0002.MOV","uti":"com.apple.quicktime-movie"}]},
      {"id":"L","mediaType":1,"creationDate":1456900001,
       "resources":[{"file":"IMG_0001.JPG","uti":"public.jpeg"},{"file":"IMG_0002.MOV","uti":"com.apple.quicktime-movie"}]}]})";
    library = PhotoLibrary::openFolder(roll.dir.string());
    auto slow = controllerFor("S");
    write(slow);
    ASSERT_TRUE(slow->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_EQ(slow->asset()->fileSize(), fs::file_size(tmp() / "S"));
    EXPECT_NEAR(URLAsset((tmp() / "S").string()).duration(), URLAsset((roll.dir / "IMG_0002.MOV").string()).duration(), 0.05);
    auto live = controllerFor("L");
    write(live);
    ASSERT_TRUE(live->hasAssetDataBeenWrittenToTemporaryFile());
    EXPECT_EQ(live->asset()->filename(), "IMG_0001.JPG");
    EXPECT_EQ(readFile(tmp() / "L"), readFile(roll.dir / "IMG_0001.JPG"));
}

}  // namespace
