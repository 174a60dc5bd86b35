#include "kit/images/VNKImage.h"
#include "kit/servers/VNKDeviceBase.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iterator>
#include <optional>

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(VORN_TEST_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A solid opaque image whose stored pixels are RGBX.
std::shared_ptr<VNKImage> solidImage(int width, int height, double scale = 1, VNKImageOrientation orientation = VNKImageOrientation::Up) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;
        pixels[i + 1] = 100;
        pixels[i + 2] = 50;
        pixels[i + 3] = 255;
    }
    return VNKImage::imageWithPixels(width, height, std::move(pixels), VNKImageAlphaInfo::None, scale, orientation);
}

// JPEG frame header of the given size after an APP0 segment; no scan follows.
std::vector<uint8_t> jpegHeader(uint8_t frameMarker, uint16_t width, uint16_t height) {
    return {0xff,
            0xd8,
            0xff,
            0xe0,
            0x00,
            0x04,
            0x00,
            0x00,
            0xff,
            frameMarker,
            0x00,
            0x11,
            0x08,
            uint8_t(height >> 8),
            uint8_t(height),
            uint8_t(width >> 8),
            uint8_t(width),
            0x03,
            0x01,
            0x22,
            0x00,
            0x02,
            0x11,
            0x01,
            0x03,
            0x11,
            0x01};
}

TEST(VNKImageDecoding, TheHeaderAnnouncesThePixelSizeOfPNGAndJPEGOnly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::optional<std::pair<uint32_t, uint32_t>> expected;
    };
    std::vector<uint8_t> truncated = jpegHeader(0xc0, 640, 480);
    truncated.resize(14);
    const Case cases[] = {
        {"png", fixture("rgba-2x1.png"), std::make_pair(2u, 1u)},
        {"png announcing a huge size", fixture("huge-header.png"), std::make_pair(30000u, 30000u)},
        {"baseline jpeg after APP0", jpegHeader(0xc0, 640, 480), std::make_pair(640u, 480u)},
        {"progressive jpeg", jpegHeader(0xc2, 65535, 3), std::make_pair(65535u, 3u)},
        {"huffman table is no frame", jpegHeader(0xc4, 640, 480), std::nullopt},
        {"truncated jpeg", truncated, std::nullopt},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VNKImage::pixelSizeFromHeader(c.data), c.expected) << c.name;
}

// A JPEG whose scan data varies, so that a cut leaves most of the picture missing.
std::vector<uint8_t> noisyJpeg(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37) ^ (i >> 5));
    return VNKImage::imageWithPixels(width, height, std::move(pixels), VNKImageAlphaInfo::NoneSkipLast)->vnk_jpgRepresentation(0.8);
}

TEST(VNKImageDecoding, DataThatIsNoUsableImageGivesTheNotAnImageError) {
    auto cutJpeg = noisyJpeg(64, 48);
    cutJpeg.resize(cutJpeg.size() * 2 / 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint64_t maxPixelCount;
    };
    const Case cases[] = {
        {"text", {'<', 'h', 't', 'm', 'l', '>'}, VNKImage::kDefaultMaxPixelCount},
        {"damaged png", fixture("damaged.png"), VNKImage::kDefaultMaxPixelCount},
        // Refused from the header: decoding it would allocate 900 million pixels.
        {"png above the default cap", fixture("huge-header.png"), VNKImage::kDefaultMaxPixelCount},
        {"png above a caller's cap", fixture("grey-2x2.png"), 3},
        {"jpeg header without pixels", jpegHeader(0xc0, 64, 64), VNKImage::kDefaultMaxPixelCount},
        {"zero width", jpegHeader(0xc0, 0, 64), VNKImage::kDefaultMaxPixelCount},
        // The decoder would fill the missing rows with grey, and the cache would keep that for good.
        {"jpeg cut short", cutJpeg, VNKImage::kDefaultMaxPixelCount},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        EXPECT_EQ(VNKImage::imageWithData(c.data, &error, c.maxPixelCount), nullptr) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), VNKDeviceErrorDomain) << c.name;
        EXPECT_EQ(error->code(), 2) << c.name;
        EXPECT_EQ(error->localizedDescription(), "Expected an image response") << c.name;
    }
}

namespace {

// Decodes grey photos of 49 megapixels (within the cap) with room for their decoded pixels and
// not for the next form they take (8-bit samples, colour); what went wrong (0: each decode failed
// as an error and a small image decodes after it; the tens say which photo).
int decodePastTheMemoryLeft() {
    struct Case {
        int type;
        size_t room;
    };
    // Decoded, a 16-bit photo takes 98 MB and its 8-bit samples 49 MB more; an 8-bit one takes
    // 49 MB and its colour form 196 MB more.
    const Case cases[] = {{CV_8UC1, size_t(160) << 20}, {CV_16UC1, size_t(120) << 20}};
    for (int i = 0; i < int(std::size(cases)); ++i) {
        std::vector<uint8_t> photo;
        if (!cv::imencode(".png", cv::Mat(7000, 7000, cases[i].type, cv::Scalar(90)), photo)) return 10 * i + 2;
        platform::ErrorPtr error;
        std::shared_ptr<VNKImage> image;
        {
            vorn::test::AddressSpaceLimit limit(cases[i].room);
            image = VNKImage::imageWithData(photo, &error);
        }
        if (image || !error || error->code() != 2) return 10 * i + 3;
        if (!VNKImage::imageWithData(fixture("grey-2x2.png"))) return 10 * i + 4;
    }
    return 0;
}

}  // namespace

// A photo within the pixel cap that the process has no memory left to decode fails like data
// that is no image, instead of ending the app from the queue that decodes it.
TEST(VNKImageDecoding, APhotoThereIsNoMemoryToDecodeFailsWithTheNotAnImageError) {
    vorn::test::expectToEndWellWithoutMemory(decodePastTheMemoryLeft);
}

// A progressive JPEG's decoder goes over the whole image for every scan, and a repeated scan is
// no error to it: thousands of them hold an image thread for minutes.
TEST(VNKImageDecoding, JPEGWithScansBeyondAnyEncodersIsRefused) {
    std::vector<uint8_t> progressive;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(50, 100, 200)), progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    // The last scan, up to the end of the image, repeated.
    auto withLastScanRepeated = [&](int times) {
        size_t scan = 0;
        for (size_t i = 0; i + 1 < progressive.size(); ++i)
            if (progressive[i] == 0xff && progressive[i + 1] == 0xda) scan = i;
        const size_t end = progressive.size() - 2;
        std::vector<uint8_t> repeated(progressive.begin(), progressive.begin() + long(end));
        for (int i = 0; i < times; ++i) repeated.insert(repeated.end(), progressive.begin() + long(scan), progressive.begin() + long(end));
        repeated.insert(repeated.end(), progressive.begin() + long(end), progressive.end());
        return repeated;
    };
    for (const int times : {0, 40}) {
        auto image = VNKImage::imageWithData(withLastScanRepeated(times));
        ASSERT_TRUE(image) << times << " repeated";
        EXPECT_EQ(image->size().width, 64) << times << " repeated";
    }
    platform::ErrorPtr error;
    EXPECT_EQ(VNKImage::imageWithData(withLastScanRepeated(2000), &error), nullptr);
    EXPECT_TRUE(error);
}

TEST(VNKImageDecoding, PNGWithAlphaDecodesToPremultipliedAlphaFirst) {
    platform::ErrorPtr error;
    auto image = VNKImage::imageWithData(fixture("rgba-2x1.png"), &error, VNKImage::kDefaultMaxPixelCount, 2);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    EXPECT_EQ(image->alphaInfo(), VNKImageAlphaInfo::Last);
    EXPECT_EQ(image->pixels(), (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 255, 128}));

    auto decoded = image->decodedImage();
    EXPECT_EQ(decoded->alphaInfo(), VNKImageAlphaInfo::PremultipliedFirst);
    EXPECT_EQ(decoded->pixels(), (std::vector<uint8_t>{255, 255, 0, 0, 128, 128, 128, 128}));
    EXPECT_EQ(decoded->scale(), 2);
    EXPECT_EQ(decoded->size(), (platform::graphics::Size{1, 0.5}));
}

namespace {

// Decodes for drawing a 49-megapixel photo with no room for its copy; what went wrong (0: the
// photo itself came back, and a small one is decoded after it).
int decodeForDrawingPastTheMemoryLeft() {
    auto photo = VNKImage::imageWithPixels(7000, 7000, std::vector<uint8_t>(size_t(7000) * 7000 * 4, 0x80), VNKImageAlphaInfo::Last, 1,
                                           VNKImageOrientation::Up);
    std::shared_ptr<VNKImage> decoded;
    {
        vorn::test::AddressSpaceLimit limit(size_t(64) << 20);
        decoded = photo->decodedImage();
    }
    if (decoded != photo) return 3;
    auto small = VNKImage::imageWithPixels(1, 1, {1, 2, 3, 4}, VNKImageAlphaInfo::Last, 1, VNKImageOrientation::Up);
    if (auto copy = small->decodedImage(); !copy || copy == small) return 4;
    return 0;
}

}  // namespace

// Every image is decoded for drawing before it is cached, off the main thread: a photo whose copy
// the process has no memory left for is cached as it is, instead of ending the app.
TEST(VNKImageDecoding, AnImageThereIsNoMemoryToCopyForDrawingStaysAsItIs) {
    vorn::test::expectToEndWellWithoutMemory(decodeForDrawingPastTheMemoryLeft);
}

TEST(VNKImageDecoding, OpaqueImagesDecodeToSkipFirstKeepingSizeScaleAndOrientation) {
    auto source = solidImage(3, 2, 2, VNKImageOrientation::Right);
    auto jpeg = VNKImage::imageWithData(source->vnk_jpgRepresentation(1.0), nullptr, VNKImage::kDefaultMaxPixelCount, 2);
    ASSERT_TRUE(jpeg);
    // Bytes some encoders leave after the end of the image do not make it damaged.
    auto padded = source->vnk_jpgRepresentation(1.0);
    padded.insert(padded.end(), {0, 0, 0, 0});
    EXPECT_TRUE(VNKImage::imageWithData(padded));
    auto grey = VNKImage::imageWithData(fixture("grey-2x2.png"));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->pixels()[4], 255);  // the second pixel is white

    for (const auto& image : {jpeg, grey, source}) {
        auto decoded = image->decodedImage();
        EXPECT_EQ(image->alphaInfo(), VNKImageAlphaInfo::None);
        EXPECT_EQ(decoded->alphaInfo(), VNKImageAlphaInfo::NoneSkipFirst);
        EXPECT_EQ(decoded->pixelWidth(), image->pixelWidth());
        EXPECT_EQ(decoded->pixelHeight(), image->pixelHeight());
        EXPECT_EQ(decoded->scale(), image->scale());
        EXPECT_EQ(decoded->orientation(), image->orientation());
        EXPECT_EQ(decoded->pixels()[0], 255);
    }
    auto decoded = source->decodedImage();
    EXPECT_EQ(std::vector<uint8_t>(decoded->pixels().begin(), decoded->pixels().begin() + 4), (std::vector<uint8_t>{255, 200, 100, 50}));
    // Skip kinds are already what drawing wants.
    auto skipLast = VNKImage::imageWithPixels(1, 1, {1, 2, 3, 0}, VNKImageAlphaInfo::NoneSkipLast);
    EXPECT_EQ(skipLast->decodedImage()->alphaInfo(), VNKImageAlphaInfo::NoneSkipLast);
    EXPECT_EQ(skipLast->decodedImage()->pixels(), skipLast->pixels());
}

TEST(VNKImageResize, ContentModesScaleToTheIntegralSize) {
    // 400 × 300 pixels at scale 0.1 is 4000 × 3000 points without the memory of it.
    auto large = solidImage(400, 300, 0.1);
    auto small = solidImage(400, 300);
    struct Case {
        const char* name;
        std::shared_ptr<VNKImage> image;
        VNKViewContentMode mode;
        bool upscale;
        platform::graphics::Size target;
        int width, height;  // 0: the receiver itself
    };
    const Case cases[] = {
        {"fit", large, VNKViewContentMode::ScaleAspectFit, false, {1000, 1000}, 1000, 750},
        {"fill rounds outward", large, VNKViewContentMode::ScaleAspectFill, false, {1000, 1000}, 1334, 1000},
        {"no upscaling of a smaller image", small, VNKViewContentMode::ScaleAspectFit, false, {1000, 1000}, 0, 0},
        {"upscaling fit", small, VNKViewContentMode::ScaleAspectFit, true, {1000, 1000}, 1000, 750},
        {"without upscaling the target shrinks to the image", small, VNKViewContentMode::ScaleAspectFill, false, {200, 1000}, 400, 300},
        {"zero size fit", large, VNKViewContentMode::ScaleAspectFit, true, {0, 0}, 0, 0},
        {"zero size fill", large, VNKViewContentMode::ScaleAspectFill, false, {0, 0}, 0, 0},
        {"zero size other mode", large, VNKViewContentMode::ScaleToFill, false, {0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        auto resized = c.image->vnk_resizedImageWithContentMode(c.mode, c.upscale, c.target);
        ASSERT_TRUE(resized) << c.name;
        if (c.width == 0) {
            EXPECT_EQ(resized.get(), c.image.get()) << c.name;
            continue;
        }
        EXPECT_EQ(resized->pixelWidth(), c.width) << c.name;
        EXPECT_EQ(resized->pixelHeight(), c.height) << c.name;
        EXPECT_EQ(resized->scale(), 1) << c.name;
        EXPECT_EQ(resized->pixels()[1], 100) << c.name;
    }
}

TEST(VNKImageResize, AnUnsupportedContentModeIsLoggedAndLeavesTheImage) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto image = solidImage(4, 4);
    EXPECT_EQ(image->vnk_resizedImageWithContentMode(VNKViewContentMode::ScaleToFill, true, {2, 2}).get(), image.get());
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_TRUE(sink->contains("Unsupported content mode: 0"));
}

TEST(VNKImageResize, TheBackgroundFormsAnswerOnTheMainQueue) {
    std::optional<std::pair<int, bool>> resized;
    std::optional<std::pair<size_t, bool>> jpeg;
    {
        auto image = solidImage(400, 300);
        image->vnk_asyncResizedImageWithContentMode(
            VNKViewContentMode::ScaleAspectFit, false, {200, 200}, [&](std::shared_ptr<const VNKImage> result) {
                resized = {result ? result->pixelHeight() : -1, platform::runtime::Runtime::isMainThread()};
            });
        image->vnk_jpgRepresentationWithQuality(0.8, [&](std::vector<uint8_t> data) {
            jpeg = {data.size() > 2 && data[0] == 0xff && data[1] == 0xd8 ? data.size() : 0, platform::runtime::Runtime::isMainThread()};
        });
        // The caller lets go at once: the work holds the image until it answers.
    }
    EXPECT_FALSE(resized || jpeg);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return resized && jpeg; }));
    EXPECT_EQ(resized->first, 150);
    EXPECT_TRUE(resized->second);
    EXPECT_GT(jpeg->first, 0u);
    EXPECT_TRUE(jpeg->second);
}

namespace {

// Fits a turned 49-megapixel photo into a small box with room for the box and not for the photo
// drawn upright; what went wrong (0: no image came back and a small one fits after it).
int fitPastTheMemoryLeft() {
    auto photo = VNKImage::imageWithPixels(7000, 7000, std::vector<uint8_t>(size_t(7000) * 7000 * 4, 0x80), VNKImageAlphaInfo::Last, 1,
                                           VNKImageOrientation::Right);
    std::shared_ptr<VNKImage> fitted;
    {
        vorn::test::AddressSpaceLimit limit(size_t(100) << 20);
        fitted = photo->vnk_resizedImageWithSize({100, 100});
    }
    if (fitted) return 3;
    auto small = VNKImage::imageWithPixels(2, 2, std::vector<uint8_t>(16, 0x80), VNKImageAlphaInfo::Last, 1, VNKImageOrientation::Right);
    if (!small->vnk_resizedImageWithSize({1, 1})) return 4;
    return 0;
}

}  // namespace

// Camera-roll photos are fitted with this off the main thread: one the process has no memory left
// to turn upright gives no image, as a size it cannot make does, instead of ending the app.
TEST(VNKImageResize, APhotoThereIsNoMemoryToFitGivesNoImage) { vorn::test::expectToEndWellWithoutMemory(fitPastTheMemoryLeft); }

TEST(VNKImageResize, OrientationIsDrawnUpright) {
    // Stored as one row: red, blue.
    const std::vector<uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    std::vector<uint8_t> row = red;
    row.insert(row.end(), blue.begin(), blue.end());
    struct Case {
        VNKImageOrientation orientation;
        platform::graphics::Size size;
        std::vector<uint8_t> first, second;  // upright, in reading order
    };
    const Case cases[] = {
        {VNKImageOrientation::Up, {2, 1}, red, blue},
        {VNKImageOrientation::Down, {2, 1}, blue, red},
        {VNKImageOrientation::UpMirrored, {2, 1}, blue, red},
        {VNKImageOrientation::Right, {1, 2}, red, blue},
        {VNKImageOrientation::Left, {1, 2}, blue, red},
        {VNKImageOrientation::LeftMirrored, {1, 2}, red, blue},
        {VNKImageOrientation::RightMirrored, {1, 2}, blue, red},
    };
    for (const auto& c : cases) {
        auto image = VNKImage::imageWithPixels(2, 1, row, VNKImageAlphaInfo::Last, 1, c.orientation);
        EXPECT_EQ(image->size(), c.size) << int(c.orientation);
        auto upright = image->vnk_resizedImageWithSize(c.size);
        ASSERT_TRUE(upright);
        EXPECT_EQ(upright->orientation(), VNKImageOrientation::Up);
        EXPECT_EQ(upright->size(), c.size);
        auto expected = c.first;
        expected.insert(expected.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(upright->pixels(), expected) << int(c.orientation);
    }
    auto image = solidImage(2, 2);
    EXPECT_EQ(image->vnk_resizedImageWithSize({0, 5}), nullptr);
    EXPECT_EQ(image->vnk_resizedImageWithSize({1e6, 1e6}), nullptr);
}

// JPEG data carries no turn of its own: a photo whose tag turns it (an untouched camera photo
// used as now-playing artwork) is encoded as it is seen, or it would show on its side.
TEST(VNKImageResize, TheJpegRepresentationIsUpright) {
    // Stored 16 x 8: the left half red, the right half blue.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pixels.insert(pixels.end(), {uint8_t(x < 8 ? 255 : 0), 0, uint8_t(x < 8 ? 0 : 255), 255});
    struct Case {
        VNKImageOrientation orientation;
        int width, height;
        bool redFirst;  // the top-left corner, upright
    };
    const Case cases[] = {
        {VNKImageOrientation::Up, 16, 8, true},
        {VNKImageOrientation::Down, 16, 8, false},
        {VNKImageOrientation::Right, 8, 16, true},
        {VNKImageOrientation::Left, 8, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        auto image = VNKImage::imageWithPixels(16, 8, pixels, VNKImageAlphaInfo::NoneSkipLast, 1, c.orientation);
        const auto jpeg = image->vnk_jpgRepresentation(1.0);
        const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.cols, c.width);
        EXPECT_EQ(decoded.rows, c.height);
        const cv::Vec3b corner = decoded.at<cv::Vec3b>(1, 1);  // blue, green, red
        EXPECT_EQ(corner[2] > 128, c.redFirst);
        EXPECT_EQ(corner[0] > 128, !c.redFirst);
    }
}

// A panorama may be longer than any JPEG's side (65,500 pixels here): it has no JPEG data, and
// the encoder's refusal must not escape to the queue that asked for it.
TEST(VNKImageResize, AnImageLongerThanAJpegsSideGivesNoJpegData) {
    const struct {
        int width, height;
        VNKImageOrientation orientation;
        bool encodes;
    } cases[] = {
        {65500, 1, VNKImageOrientation::Up, true},    {65501, 1, VNKImageOrientation::Up, false},
        {1, 65501, VNKImageOrientation::Up, false},   {65501, 1, VNKImageOrientation::Right, false},
        {2, 65500, VNKImageOrientation::Right, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto image = solidImage(c.width, c.height, 1, c.orientation);
        std::vector<uint8_t> jpeg;
        EXPECT_NO_THROW(jpeg = image->vnk_jpgRepresentation(0.85));
        EXPECT_EQ(!jpeg.empty(), c.encodes);
    }
}

namespace {

// Reads back the archive of a 49-megapixel image with room for its decoded pixels and not for the
// image made of them; what went wrong (0: nothing came back and a small archive reads after it).
int readArchivePastTheMemoryLeft() {
    std::vector<uint8_t> archive = VNKImage::imageWithPixels(7000, 7000, std::vector<uint8_t>(size_t(7000) * 7000 * 4, 0x80),
                                                             VNKImageAlphaInfo::Last, 1, VNKImageOrientation::Up)
                                       ->archive();
    std::shared_ptr<VNKImage> image;
    {
        vorn::test::AddressSpaceLimit limit(size_t(300) << 20);
        image = VNKImage::imageWithArchive(archive);
    }
    if (image) return 3;
    auto small = VNKImage::imageWithPixels(1, 1, {1, 2, 3, 4}, VNKImageAlphaInfo::Last, 1, VNKImageOrientation::Up);
    if (!VNKImage::imageWithArchive(small->archive())) return 4;
    return 0;
}

}  // namespace

// The disk cache reads its images back with this: one the process has no memory left for is not
// there, as a damaged one is not, instead of ending the app from the cache's queue.
TEST(VNKImageArchive, AnArchiveThereIsNoMemoryToReadGivesNothing) {
    vorn::test::expectToEndWellWithoutMemory(readArchivePastTheMemoryLeft, 60);
}

TEST(VNKImageArchive, ARoundTripKeepsEveryFieldAndDamageGivesNothing) {
    auto image = VNKImage::imageWithPixels(2, 1, {1, 2, 3, 4, 250, 251, 252, 253}, VNKImageAlphaInfo::PremultipliedFirst, 3,
                                           VNKImageOrientation::LeftMirrored);
    auto archive = image->archive();
    auto back = VNKImage::imageWithArchive(archive);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
    EXPECT_EQ(back->alphaInfo(), image->alphaInfo());
    EXPECT_EQ(back->scale(), 3);
    EXPECT_EQ(back->orientation(), VNKImageOrientation::LeftMirrored);

    EXPECT_EQ(VNKImage::imageWithArchive(archive, 1), nullptr);
    auto truncated = archive;
    truncated.resize(archive.size() / 2);
    auto badOrientation = archive;
    badOrientation[12] = 9;
    for (const auto& damaged : {truncated, badOrientation, fixture("rgba-2x1.png")})
        EXPECT_EQ(VNKImage::imageWithArchive(damaged), nullptr);
}

// A JPEG as a camera writes it: the pixels as the sensor saw them and an Exif tag naming the turn.
std::vector<uint8_t> withExifOrientation(std::vector<uint8_t> jpeg, bool littleEndian, uint16_t value, bool cutShort = false) {
    auto u16 = [&](uint16_t v) {
        return littleEndian ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)} : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
    };
    std::vector<uint8_t> tiff =
        littleEndian ? std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0} : std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8};
    auto count = littleEndian ? std::vector<uint8_t>{1, 0, 0, 0} : std::vector<uint8_t>{0, 0, 0, 1};
    for (auto part : {u16(1), u16(0x0112), u16(3), count, u16(value), u16(0), u16(0), u16(0)})
        tiff.insert(tiff.end(), part.begin(), part.end());
    if (cutShort) tiff.resize(12);
    std::vector<uint8_t> segment{0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    segment[2] = uint8_t((segment.size() - 2) >> 8);
    segment[3] = uint8_t(segment.size() - 2);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(VNKImageDecoding, AJPEGsExifOrientationBecomesTheImagesOrientation) {
    const auto stored = solidImage(4, 2)->vnk_jpgRepresentation(1.0);
    struct Case {
        uint16_t exif;
        VNKImageOrientation orientation;
    };
    for (const bool little : {false, true}) {
        for (const auto& c :
             {Case{1, VNKImageOrientation::Up}, Case{2, VNKImageOrientation::UpMirrored}, Case{3, VNKImageOrientation::Down},
              Case{4, VNKImageOrientation::DownMirrored}, Case{5, VNKImageOrientation::LeftMirrored}, Case{6, VNKImageOrientation::Right},
              Case{7, VNKImageOrientation::RightMirrored}, Case{8, VNKImageOrientation::Left}, Case{9, VNKImageOrientation::Up}}) {
            SCOPED_TRACE(std::string(little ? "II " : "MM ") + std::to_string(c.exif));
            auto image = VNKImage::imageWithData(withExifOrientation(stored, little, c.exif), nullptr, VNKImage::kDefaultMaxPixelCount, 2);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->orientation(), c.orientation);
            EXPECT_EQ(image->pixelWidth(), 4) << "the pixels stay as stored";
            const bool turned = c.exif >= 5 && c.exif <= 8;
            EXPECT_EQ(image->size(), (platform::graphics::Size{turned ? 1.0 : 2.0, turned ? 2.0 : 1.0}));
        }
    }
    // A tag cut short names no turn and damages nothing.
    auto cut = VNKImage::imageWithData(withExifOrientation(stored, false, 6, true));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->orientation(), VNKImageOrientation::Up);
}

}  // namespace
