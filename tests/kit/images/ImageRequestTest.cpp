/*
 * Checks how image request options turn into two things: a suffix that keeps cached variants
 * apart, and the parameters sent to the transcoder. Options start from a default or a preset, are
 * changed through setters and are then compared, hashed and written out. The suffix gives sizes in
 * points, while the parameters give pixels and so depend on the scale of the shared screen. That
 * is why the fixture fixes the screen before each test.
 */
#include "kit/images/VNKImageRequest.h"
#include "platform/device/Device.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using platform::foundation::Dictionary;
using platform::graphics::Color;
using Size = platform::graphics::Size;

namespace {

class ImageRequestOptions : public ::testing::Test {
protected:
    // The expected pixel sizes and preferred dimensions below are worked out from this scale and
    // these bounds.
    void SetUp() override {
        screen_->setScale(2);
        screen_->setBounds({375, 667});
    }
    // The main screen is shared by the whole process, so a scale changed by one test must not
    // reach the next.
    void TearDown() override {
        screen_->setScale(2);
        screen_->setBounds({375, 667});
    }
    std::shared_ptr<platform::device::Screen> screen_ = platform::device::Screen::mainScreen();
};

}  // namespace

TEST_F(ImageRequestOptions, DefaultOptionsHaveNoSuffixWhateverTheirQuality) {
    auto withQuality = VNKImageRequestOptions::defaultOptions();
    withQuality->setQuality(80);
    // Three ways to reach the defaults: untouched, with an empty size, and with only the quality
    // changed.
    for (const auto& options :
         {VNKImageRequestOptions::defaultOptions(), VNKImageRequestOptions::defaultOptionsWithTranscodedSize({}), withQuality}) {
        EXPECT_TRUE(options->isDefaultOptions());
        EXPECT_FALSE(options->requestParametersString());
        EXPECT_TRUE(*options == *VNKImageRequestOptions::defaultOptions());
        // Equality ignores the quality, so the hash must ignore it too, or equal options could
        // land in different buckets.
        EXPECT_EQ(options->hash(), VNKImageRequestOptions::defaultOptions()->hash());
    }
    // A size makes them other options.
    EXPECT_FALSE(VNKImageRequestOptions::defaultOptionsWithTranscodedSize({100, 50})->isDefaultOptions());
    EXPECT_EQ(VNKImageRequestOptions::defaultOptionsWithTranscodedSize({100, 50})->requestParametersString(), "_size-100x50");
}

// Each field but quality on its own makes other options, which go to the transcoder and are cached
// under a key of their own; the smallest change counts as much as a preset's.
TEST_F(ImageRequestOptions, AnyFieldButQualityMakesOptionsOtherThanTheDefaults) {
    // The suffix is optional because having none, as the defaults do, differs from having an empty
    // one. Changing only minSize gives the empty one: the options are no longer the defaults, but
    // this field writes nothing.
    struct Case {
        const char* name;
        std::function<void(VNKImageRequestOptions&)> change;
        std::optional<std::string> suffix;
    };
    const Case cases[] = {
        {"blur 1", [](auto& o) { o.setBlurRadius(1); }, "_blur-1"},
        {"opacity 99", [](auto& o) { o.setImageOpacity(99); }, "_opacity-99"},
        {"upscale", [](auto& o) { o.setUpscale(true); }, "_upscaled"},
        {"jpeg", [](auto& o) { o.setFormat(VNKImageRequestFormat::JPEG); }, "_format-jpg"},
        {"background", [](auto& o) { o.setBackgroundColor(Color::colorWithRGBA(1, 1, 1)); }, "_background-ffffff"},
        {"minSize", [](auto& o) { o.setMinSize(1); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = VNKImageRequestOptions::defaultOptions();
        c.change(*options);
        EXPECT_FALSE(options->isDefaultOptions());
        EXPECT_FALSE(*options == *VNKImageRequestOptions::defaultOptions());
        EXPECT_EQ(options->requestParametersString(), c.suffix);
    }
}

TEST_F(ImageRequestOptions, BlurPresetsGiveTheirSuffixAndTranscodeParametersInOrder) {
    auto blur = VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize({320, 180});
    // The size appears in points here, while the parameters below double it to 640 by 360 at scale
    // 2. The order of the parts is fixed, since the same options must always give the same key.
    EXPECT_EQ(blur->requestParametersString(), "_background-000000_blur-80_opacity-70_size-320x180_quality-0_format-png");
    Dictionary expected{{"width", int64_t(640)},  {"height", int64_t(360)}, {"minSize", int64_t(0)}, {"blur", int64_t(80)},
                        {"opacity", int64_t(70)}, {"quality", int64_t(0)},  {"format", "png"},       {"background", "000000"}};
    EXPECT_EQ(blur->requestParameters(), expected) << blur->requestParameters().description();

    auto light = VNKImageRequestOptions::lightBlurOptions();
    EXPECT_EQ(light->requestParameters().objectForKey("background"), platform::foundation::Value("c7c7d9"));
    // Without a size, width and height are still sent, as 0.
    EXPECT_EQ(light->requestParameters().objectForKey("width").intValue(), 0);
    EXPECT_EQ(light->requestParameters().objectForKey("height").intValue(), 0);
    EXPECT_EQ(light->requestParametersString(), "_background-c7c7d9_blur-20_opacity-75_quality-0_format-png");

    auto jpeg = VNKImageRequestOptions::defaultOptions();
    jpeg->setUpscale(true);
    jpeg->setFormat(VNKImageRequestFormat::JPEG);
    jpeg->setQuality(90);
    jpeg->setMinSize(1);
    EXPECT_EQ(jpeg->requestParametersString(), "_quality-90_upscaled_format-jpg") << "minSize is never part of the key";
    // Blur, opacity and background were not set, so they are left out instead of being sent with
    // default values.
    EXPECT_EQ(jpeg->requestParameters(), (Dictionary{{"width", int64_t(0)},
                                                     {"height", int64_t(0)},
                                                     {"minSize", int64_t(1)},
                                                     {"upscale", int64_t(1)},
                                                     {"quality", int64_t(90)},
                                                     {"format", "jpg"}}));
}

TEST_F(ImageRequestOptions, PixelSizesAreTruncatedNotRounded) {
    struct Case {
        double scale, points;
        int64_t pixels;
    };
    // The products are 201.2, 100.2 and 0.8. Only the last tells truncation from rounding, which
    // would give 1 instead of 0.
    for (const auto& c : {Case{2, 100.6, 201}, Case{3, 33.4, 100}, Case{2, 0.4, 0}}) {
        // Set before the options are made and written out, so that the case's scale is the one
        // used.
        screen_->setScale(c.scale);
        auto parameters = VNKImageRequestOptions::defaultOptionsWithTranscodedSize({c.points, c.points})->requestParameters();
        EXPECT_EQ(parameters.objectForKey("width").intValue(), c.pixels) << c.points << " at " << c.scale;
        EXPECT_EQ(parameters.objectForKey("height").intValue(), c.pixels);
    }
}

TEST_F(ImageRequestOptions, SettersClampAndEqualityIgnoresOnlyQuality) {
    VNKImageRequestOptions options;
    EXPECT_EQ(options.imageOpacity(), 0);
    EXPECT_EQ(options.quality(), 0);
    struct Case {
        int64_t given, opacity, quality;
    };
    // Opacity is held to 0 through 100, but quality may go down to -1: given -5, they become 0 and
    // -1. Values inside the range, such as 42, pass unchanged.
    for (const auto& c : {Case{150, 100, 100}, Case{-5, 0, -1}, Case{-7, 0, -1}, Case{250, 100, 100}, Case{42, 42, 42}}) {
        options.setImageOpacity(c.given);
        options.setQuality(c.given);
        EXPECT_EQ(options.imageOpacity(), c.opacity) << c.given;
        EXPECT_EQ(options.quality(), c.quality) << c.given;
    }

    // Black has to count as a chosen colour, distinct from having no background at all.
    auto black = VNKImageRequestOptions::defaultOptions();
    black->setBackgroundColor(Color::colorWithRGBA(0, 0, 0));
    EXPECT_FALSE(*black == *VNKImageRequestOptions::defaultOptions());
    EXPECT_FALSE(VNKImageRequestOptions::defaultOptions()->isEqualToOptions(nullptr));
    // The free function takes two nulls as equal, whereas options compared with null are not.
    EXPECT_TRUE(VNKImageRequestOptionsEqual(nullptr, nullptr));
    EXPECT_TRUE(*VNKImageRequestOptions::defaultBlurOptions() == *VNKImageRequestOptions::defaultBlurOptions());
    EXPECT_EQ(VNKImageRequestOptions::defaultBlurOptions()->hash(), VNKImageRequestOptions::defaultBlurOptions()->hash());
    EXPECT_FALSE(*VNKImageRequestOptions::defaultBlurOptions() == *VNKImageRequestOptions::lightBlurOptions());
}

TEST_F(ImageRequestOptions, TheDefaultFormatIsNeverSentAndAnswersPngAfterAnAssertion) {
    // Must exist before the call below, whose assertion it records. The assertion only logs, so
    // the call still returns an answer.
    vorn::test::LogCapture log;
    EXPECT_EQ(VNKImageRequestOptions().formatString(), "png");
    EXPECT_EQ(log.count("Reason: 'Unreachable code'"), 1u);
}

TEST_F(ImageRequestOptions, ARequestNeedsAPathAndThePreferredDimensionFollowsTheRoute) {
    // An empty path yields no request, while a null content source is accepted, as the next
    // request shows.
    EXPECT_FALSE(VNKImageRequest::initWithContentSourcePath(nullptr, ""));
    auto request = VNKImageRequest::initWithContentSourcePath(nullptr, "/library/metadata/1/thumb");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path(), "/library/metadata/1/thumb");

    // With the fixture's screen height of 667, these results equal 0.75 of it for the LAN and
    // remote routes and 0.45 for the cellular and unknown ones. A change to the bounds in SetUp
    // would change them.
    EXPECT_DOUBLE_EQ(VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute::LAN), 500.25);
    EXPECT_DOUBLE_EQ(VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute::Remote), 500.25);
    EXPECT_NEAR(VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute::Cellular), 300.15, 0.001);
    EXPECT_NEAR(VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute::Unknown), 300.15, 0.001);
}
