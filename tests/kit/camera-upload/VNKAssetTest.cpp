#include "kit/camera-upload/VNKAsset.h"
#include "platform/base/FileContents.h"
#include "tests/support/CameraRollFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <future>
#include <map>

using namespace platform::photos;
using vorn::test::CameraRollFixture;
using vorn::test::kMarch2nd2016;

namespace {

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    return platform::readFileBytes(path.string()).value_or(std::vector<uint8_t>());
}

class VNKAssetTest : public ::testing::Test {
protected:
    VNKAssetTest() : roll(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        roll.writeJPEG("IMG_0001.JPG", 320, 240);
        roll.writeBytes("IMG_0002.MOV", 4000);
        roll.writeBytes("clip.avi", 100);
        library = roll.write({
            {"P1", 1, kMarch2nd2016, "IMG_0001.JPG", "public.jpeg"},
            {"V1", 2, kMarch2nd2016 + 60, "IMG_0002.MOV", "com.apple.quicktime-movie", false, 6},
            {"V2", 2, kMarch2nd2016 + 120, "clip.avi", ""},
            {"NOFILE", 2, kMarch2nd2016 + 180, "", ""},
            {"CLOUD", 1, kMarch2nd2016 + 240, "IMG_0001.JPG", "public.jpeg", true},
        });
        all = library->fetchAssets({MediaType::Image, MediaType::Video});
    }
    std::shared_ptr<VNKAsset> make(size_t index, int64_t format = VNKAssetFileNameFormatOriginal) {
        return VNKAsset::assetWithSystemAsset(all.objectAtIndex(index), format);
    }
    CameraRollFixture roll;
    std::shared_ptr<PhotoLibrary> library;
    FetchResult all;
};

TEST_F(VNKAssetTest, FileNamesFollowTheFormat) {
    struct Case {
        int64_t format;
        std::string filename;
    } cases[] = {{0, "IMG_0001.JPG"}, {1, "2016-03-02 14.05.09.JPG"}, {7, ""}};
    for (const auto& c : cases) {
        auto asset = make(0, c.format);
        EXPECT_EQ(asset->filename(), c.filename) << c.format;
        EXPECT_EQ(asset->uniqueID(), "P1");
        EXPECT_EQ(asset->timeStamp(), 1456927509u);
        EXPECT_EQ(asset->type(), VNKAssetTypePhoto);
        EXPECT_EQ(asset->isValid(), !c.filename.empty());
    }
    // No resource: format 1 has no extension to keep, so the asset has no name and is invalid.
    EXPECT_FALSE(make(3, VNKAssetFileNameFormatCreationDate)->isValid());
    // A photo describes itself by what the upload knows of it.
    const auto text = make(0)->description();
    EXPECT_EQ(text.rfind("<VNKPhotoAsset: 0x", 0), 0u) << text;
    EXPECT_NE(text.find(">{ filename: IMG_0001.JPG  thumb: (null)  timeStamp: 1456927509  uniqueID: P1 }"), std::string::npos) << text;

    // Photos dated before 1970 (scanned prints) are named and titled after their own dates, while
    // their time stamp, which cannot go below 0, is 0: one name for all of them would have the
    // server take every one after the first as already uploaded.
    const auto old = roll.write({{"OLD1", 1, -141832800, "IMG_0001.JPG", "public.jpeg"}, {"OLD2", 1, -1.5, "IMG_0001.JPG", "public.jpeg"}})
                         ->fetchAssets({MediaType::Image});
    auto scanned = VNKAsset::assetWithSystemAsset(old.objectAtIndex(0), VNKAssetFileNameFormatCreationDate);
    auto lastSecond = VNKAsset::assetWithSystemAsset(old.objectAtIndex(1), VNKAssetFileNameFormatCreationDate);
    EXPECT_EQ(scanned->filename(), "1965-07-04 10.00.00.JPG");
    EXPECT_EQ(lastSecond->filename(), "1969-12-31 23.59.58.JPG");
    EXPECT_EQ(scanned->timeStamp(), 0u);
    EXPECT_EQ(scanned->title(), VNKAssetUtils::photoTitleForDate(-141832800));
    EXPECT_NE(scanned->title(), lastSecond->title());
}

// The time stamp the upload sends is the creation second, none before 1970; a date past what the
// stamp can hold names no moment, in the name as in the stamp, instead of an undefined number.
TEST_F(VNKAssetTest, ATimeStampIsTheWholeCreationSecondOrNone) {
    struct Case {
        double created;
        uint64_t timeStamp;
        const char* filename;
    } cases[] = {
        {kMarch2nd2016 + 0.75, 1456927509u, "2016-03-02 14.05.09.JPG"},
        {-0.5, 0u, "1969-12-31 23.59.59.JPG"},
        {1e16, 10000000000000000u, "1970-01-01 00.00.00.JPG"},
        {2e19, 0u, "1970-01-01 00.00.00.JPG"},
        {1e300, 0u, "1970-01-01 00.00.00.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        const auto dated = roll.write({{"D", 1, c.created, "IMG_0001.JPG", "public.jpeg"}})->fetchAssets({MediaType::Image});
        auto asset = VNKAsset::assetWithSystemAsset(dated.firstObject(), VNKAssetFileNameFormatCreationDate);
        EXPECT_EQ(asset->timeStamp(), c.timeStamp);
        EXPECT_EQ(asset->filename(), c.filename);
    }
}

TEST_F(VNKAssetTest, VideoContainerAndContentType) {
    auto mov = std::static_pointer_cast<VNKVideoAsset>(make(1));
    auto avi = std::static_pointer_cast<VNKVideoAsset>(make(2));
    auto none = std::static_pointer_cast<VNKVideoAsset>(make(3));
    EXPECT_EQ(mov->container(), "mp4");
    EXPECT_EQ(mov->contentType(), "video/quicktime");
    EXPECT_EQ(mov->duration(), 6);
    EXPECT_EQ(avi->container(), "avi");
    EXPECT_EQ(avi->contentType(), "video/avi");  // from the extension when the type is unknown
    EXPECT_EQ(none->container(), "mp4");
    EXPECT_FALSE(none->contentType());
}

TEST_F(VNKAssetTest, InvalidIdentifiersAndEquality) {
    for (std::string id : {"", ".", ".."}) {
        Asset item;
        item.localIdentifier = id;
        item.mediaType = MediaType::Image;
        item.resources.push_back({"a.jpg", "public.jpeg", "/nowhere/a.jpg"});
        EXPECT_FALSE(VNKAsset::assetWithSystemAsset(std::make_shared<Asset>(item), 0)->isValid()) << id;
    }
    auto a = make(0), b = make(0, 1);
    b->setFileSize(42);
    EXPECT_TRUE(a->isEqualToAsset(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // Wherever assets are held as values (lists, dictionaries, notifications), the same item is one.
    EXPECT_TRUE(platform::foundation::Value(a) == platform::foundation::Value(b));
    platform::runtime::Object unrelated;
    EXPECT_FALSE(a->isEqual(unrelated));
    EXPECT_FALSE(a->isEqualToAsset(*make(1)));
    VNKAsset bare1, bare2;
    EXPECT_FALSE(bare1.isEqualToAsset(bare2));
    EXPECT_EQ(bare1.type(), -1);
    EXPECT_ANY_THROW(bare1.requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr, nullptr));
}

TEST_F(VNKAssetTest, PhotoRequestGivesTheFileBytesAndAThumbnail) {
    auto asset = make(0);
    bool failed = true;
    std::optional<std::vector<uint8_t>> data;
    asset->requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr,
                                            [&](bool f, auto d, auto) { failed = f, data = std::move(d); });
    EXPECT_FALSE(failed);
    EXPECT_EQ(data, fileBytes(roll.dir / "IMG_0001.JPG"));
    ASSERT_TRUE(asset->thumbnail());
    EXPECT_EQ(asset->thumbnail()->pixelWidth(), 100);
    EXPECT_EQ(asset->thumbnail()->pixelHeight(), 100);

    auto cloud = make(4);
    cloud->requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr,
                                            [&](bool f, auto d, auto) { failed = f, data = std::move(d); });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(data);
}

// The thumbnail's middle pixel, as RGB.
std::array<int, 3> middleColour(const VNKImage& image) {
    const uint8_t* p = &image.pixels()[(size_t(image.pixelHeight() / 2) * image.pixelWidth() + image.pixelWidth() / 2) * 4];
    return {p[0], p[1], p[2]};
}

TEST_F(VNKAssetTest, VideoRequestGivesAnExportSessionAndTheFrameOfSecondFive) {
    if (!roll.writeClip("SIX.MOV", {"black", "red", "lime", "blue", "white", "yellow"}) ||
        !roll.writeClip("three.avi", {"red", "lime", "blue"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    library = roll.write({
        {"SIX", 2, kMarch2nd2016, "SIX.MOV", "com.apple.quicktime-movie"},
        {"THREE", 2, kMarch2nd2016 + 1, "three.avi", "public.avi"},
        {"CLOUDV", 2, kMarch2nd2016 + 2, "SIX.MOV", "com.apple.quicktime-movie", true},
    });
    all = library->fetchAssets({MediaType::Video});
    struct Case {
        size_t index;
        std::string outputType;  // the resource's own type when the session writes it, else QuickTime
        std::array<int, 3> colour;
    } cases[] = {{0, FileTypeQuickTimeMovie, {255, 255, 0}}, {1, FileTypeQuickTimeMovie, {255, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto asset = make(c.index);
        std::promise<std::pair<bool, AssetExportSessionPtr>> answered;
        asset->requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr,
                                                [&](bool failed, auto, AssetExportSessionPtr session) {
                                                    answered.set_value({failed, std::move(session)});
                                                });
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto [failed, session] = future.get();
        EXPECT_FALSE(failed);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->outputFileType(), c.outputType);
        EXPECT_TRUE(std::isinf(session->timeRange().duration));
        // The thumbnail is set before the answer; a 64 x 48 clip already fits 100 x 100.
        auto thumbnail = asset->thumbnail();
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->pixelWidth(), 64);
        EXPECT_EQ(thumbnail->pixelHeight(), 48);
        auto colour = middleColour(*thumbnail);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], c.colour[i], 12) << i;
    }

    // A cloud-only clip without network access: no session, a failure.
    bool failed = false;
    make(2)->requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr, [&](bool f, auto, auto) { failed = f; });
    EXPECT_TRUE(failed);

    // Its file URL is the clip's own file.
    std::optional<std::string> url;
    make(0)->retrieveFileURLFromImageManager(ImageManager::defaultManager(), [&](std::optional<std::string> u) { url = u; });
    EXPECT_EQ(url, "file://" + (roll.dir / "SIX.MOV").string());
}

// A video asked for at a size draws as the frame its thumbnail shows, not as its file's bytes; a
// clip only in the cloud is fetched for the small fallback.
TEST_F(VNKAssetTest, ResizedImageDataOfAVideoIsItsStill) {
    if (!roll.writeClip("SIX.MOV", {"black", "red", "lime", "blue", "white", "yellow"}) ||
        !roll.writeClip("three.mp4", {"red", "lime", "blue"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    library = roll.write({
        {"SIX", 2, kMarch2nd2016, "SIX.MOV", "com.apple.quicktime-movie", false, 6},
        {"THREE", 2, kMarch2nd2016 + 1, "three.mp4", "public.mpeg-4", false, 3},
        {"CLOUDV", 2, kMarch2nd2016 + 2, "three.mp4", "public.mpeg-4", true, 3},
    });
    all = library->fetchAssets({MediaType::Video});
    struct Case {
        size_t index;
        platform::graphics::Size size;
        std::array<int, 3> colour;
    } cases[] = {{0, {1024, 1024}, {255, 255, 0}}, {1, {1024, 1024}, {255, 0, 0}}, {2, {500, 500}, {255, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::optional<std::vector<uint8_t>> data;
        make(c.index)->retrieveImageDataFromImageManager(ImageManager::defaultManager(), c.size,
                                                         [&](std::optional<std::vector<uint8_t>> d) { data = std::move(d); });
        ASSERT_TRUE(data);
        auto image = VNKImage::imageWithData(*data);
        ASSERT_TRUE(image);
        auto colour = middleColour(*image);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], c.colour[i], 12) << i;
    }
}

TEST_F(VNKAssetTest, ResizedImageDataAndTheCloud) {
    auto manager = ImageManager::defaultManager();
    std::optional<std::vector<uint8_t>> data;
    auto take = [&](std::optional<std::vector<uint8_t>> d) { data = std::move(d); };

    make(0)->retrieveImageDataFromImageManager(manager, {0, 0}, take);
    EXPECT_EQ(data, fileBytes(roll.dir / "IMG_0001.JPG"));  // stored bytes, unchanged

    auto cloud = make(4);
    struct Case {
        platform::graphics::Size size;
        bool flag;
        int expectedWidth;  // 0: no data
    } cases[] = {
        {{80, 80}, false, 80},       // small: may download
        {{500, 500}, true, 100},     // medium never downloads: falls back once to 100 x 100
        {{2048, 1536}, false, 100},  // large follows the flag: forbidden here, so the fallback
        {{2048, 1536}, true, 2048},
    };
    for (const auto& c : cases) {
        cloud->setNetworkAccessAllowed(c.flag);
        data.reset();
        cloud->retrieveImageDataFromImageManager(manager, c.size, take);
        if (!c.expectedWidth) {
            EXPECT_FALSE(data) << c.size.width;
            continue;
        }
        ASSERT_TRUE(data) << c.size.width;
        auto image = VNKImage::imageWithData(*data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.expectedWidth);
    }
}

// Where the clocks go back, the wall-clock hour before the change comes round again, so a photo of
// the repeated hour takes the name of the one taken a whole jump earlier; the server knows an upload
// by its name, and the later photo was answered "already uploaded" and stayed on the device.
TEST_F(VNKAssetTest, PhotosOfARepeatedWallClockSecondAreNamedApart) {
    struct Case {
        const char* zone;
        double first;  // the first moment of a wall-clock second the change repeats
        double jump;   // how far the clocks go back
        const char* name;
    } cases[] = {
        {"Europe/London", 1792888200, 3600, "2026-10-25 01.30.00"},        // 01:30 BST, then 01:30 GMT
        {"America/New_York", 1793511000, 3600, "2026-11-01 01.30.00"},     // 01:30 EDT, then 01:30 EST
        {"Australia/Lord_Howe", 1775313000, 1800, "2026-04-05 01.30.00"},  // half an hour repeats
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(ascending ? "oldest first" : "newest first");
            const auto photos = roll.write({{"EARLY", 1, c.first + 0.4, "IMG_0001.JPG", "public.jpeg"},
                                            {"BETWEEN", 1, c.first + 600, "IMG_0001.JPG", "public.jpeg"},
                                            {"LATE", 1, c.first + c.jump + 0.2, "IMG_0001.JPG", "public.jpeg"},
                                            {"BURST", 1, c.first + c.jump + 0.7, "IMG_0001.JPG", "public.jpeg"},
                                            {"NEXT", 1, c.first + c.jump + 1, "IMG_0001.JPG", "public.jpeg"}})
                                    ->fetchAssets({MediaType::Image}, ascending);
            std::map<std::string, std::string> names;
            for (size_t i = 0; i < photos.count(); ++i) {
                auto asset = VNKAsset::assetWithSystemAsset(photos.objectAtIndex(i), VNKAssetFileNameFormatCreationDate,
                                                            VNKAssetUtils::creationDateNameRank(photos, i));
                names[asset->uniqueID()] = asset->filename();
            }
            const std::string name = c.name;
            EXPECT_EQ(names["EARLY"], name + ".JPG");
            EXPECT_EQ(names["LATE"], name + "-1.JPG");
            EXPECT_EQ(names["BURST"], name + "-2.JPG");
            EXPECT_EQ(names["NEXT"].substr(0, 16), name.substr(0, 16));
            EXPECT_EQ(names["NEXT"].find('-', 11), std::string::npos) << names["NEXT"];
        }
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(VNKAssetTest, ArchiveRoundTripFollowsTheLibrary) {
    auto asset = make(0, VNKAssetFileNameFormatCreationDate);
    asset->requestAssetInfoFromImageManager(ImageManager::defaultManager(), nullptr, [](bool, auto, auto) {});
    asset->setFileSize(1234);
    auto back = VNKAsset::decode(asset->encode(), *library);
    EXPECT_STREQ(back->className(), "VNKPhotoAsset");
    EXPECT_EQ(back->uniqueID(), "P1");
    EXPECT_EQ(back->fileNameFormat(), 1);
    EXPECT_EQ(back->filename(), "2016-03-02 14.05.09.JPG");
    EXPECT_EQ(back->fileSize(), 1234u);
    ASSERT_TRUE(back->thumbnail());
    EXPECT_EQ(back->thumbnail()->pixels(), asset->thumbnail()->pixels());

    auto copy = asset->copy();
    EXPECT_EQ(copy->fileSize(), 0u);
    EXPECT_FALSE(copy->thumbnail());

    library->deleteAsset("P1");
    auto gone = VNKAsset::decode(asset->encode(), *library);
    EXPECT_TRUE(gone->uniqueID().empty());
    EXPECT_TRUE(gone->filename().empty());
}

}  // namespace
