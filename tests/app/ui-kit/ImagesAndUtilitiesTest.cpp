/*
 * Checks images, nib views, hit testing, date formatters and image views, mostly through what they
 * share. Accessors hand out one cached object per image or formatter, so the tests keep object
 * identity apart from equal content, and a change made through one accessor is seen through
 * another. Several tests write to process-wide state, such as the nib registry, the formatters'
 * locale and the device idiom. They put back or remove what later checks could trip over.
 */
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNDateFormatters.h"
#include "app/ui-kit/VNImageViews.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNNibView.h"
#include "app/ui-kit/VNViewUtilities.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "platform/device/Device.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Straight RGBA of one pixel of an image whose layout is four bytes, colour first.
std::array<int, 4> pixel(const VNImagePtr& image, int x, int y) {
    // Rows follow one another without padding, four bytes per pixel: in an image 10 pixels wide,
    // (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. x and y count pixels, not points, and must lie
    // inside the image, as nothing here checks them. The casts do the sum in size_t rather than
    // int.
    const uint8_t* p = image->pixels().data() + (size_t(y) * size_t(image->pixelWidth()) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(VNImages, NamedImagesAreOneObjectEachAndDerivedOnesFollowTheirRecipe) {
    struct Case {
        const char* name;
        VNImagePtr (*accessor)();
    };
    const std::vector<Case> table = {{"btn_back", VNImageBackButton},
                                     {"server-online", VNImageServerOnline},
                                     {"sync-icon", VNImageSyncIcon},
                                     {"icon-multi-select-selected", VNImageMultiSelectSelected}};
    // The accessor gives the same object each time, while loading by name makes a new one with
    // equal content. Code that compares pointers therefore works only with images from the
    // accessors.
    for (const auto& c : table) {
        auto image = c.accessor();
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image, c.accessor()) << c.name;
        EXPECT_TRUE(vn_imagesEqual(image, VNImageNamed(c.name))) << c.name;
        EXPECT_NE(image, VNImageNamed(c.name)) << "a fresh load is another object";
    }
    // The border stretch has a transparent centre: the accent tint keeps that alpha.
    auto tinted = VNImageBorderStretchHighlighted();
    ASSERT_TRUE(tinted);
    // The solid edge takes the accent colour in full; the pixel at (4, 4) lies in the clear
    // centre, where tinting must leave the alpha at 0.
    EXPECT_EQ(pixel(tinted, 0, 0), (std::array<int, 4>{229, 160, 13, 255}));
    EXPECT_EQ(pixel(tinted, 4, 4)[3], 0);
    auto destructive = VNImageDestructiveStretchHighlighted();
    ASSERT_TRUE(destructive);
    EXPECT_EQ(pixel(destructive, 0, 0), (std::array<int, 4>{120, 34, 19, 255}));

    // The placeholders lose their alpha channel; an opaque image is its own opaque copy.
    auto placeholder = VNImageChevronPlaceholder();
    ASSERT_TRUE(placeholder);
    EXPECT_FALSE(hasAlphaChannel(placeholder));
    EXPECT_TRUE(hasAlphaChannel(VNImageNamed("chevron_placeholder")));
    EXPECT_EQ(imageWithoutAlphaChannel(placeholder), placeholder);
    // The placeholder is recognised by its pixels after the alpha channel is gone, so a fresh copy
    // without alpha is fitted too. The raw file still has its alpha channel, does not match, and
    // is filled like an ordinary picture.
    EXPECT_EQ(contentModeForImage(placeholder), ViewContentMode::ScaleAspectFit);
    EXPECT_EQ(contentModeForImage(imageWithoutAlphaChannel(VNImageNamed("chevron_placeholder"))), ViewContentMode::ScaleAspectFit)
        << "equal pixels count, not identity";
    EXPECT_EQ(contentModeForImage(VNImageNamed("chevron_placeholder")), ViewContentMode::ScaleAspectFill);
    EXPECT_EQ(contentModeForImage(VNImageServer()), ViewContentMode::ScaleAspectFill);
}

TEST(VNImages, SolidColoursRoundCropsAndMonograms) {
    auto solid = vn_imageWithColor(VNColorAccent());
    ASSERT_TRUE(solid);
    EXPECT_EQ(solid->size(), (platform::graphics::Size{1, 1}));
    EXPECT_EQ(solid->scale(), 2);
    // One point at scale 2 is two pixels each way, so (1, 1) is the last pixel and not outside the
    // image.
    EXPECT_EQ(pixel(solid, 1, 1), (std::array<int, 4>{229, 160, 13, 255}));

    // The round image takes the longer side, giving a 100-point square, or 200 pixels at scale 2.
    // The 50-point picture fills the upper 100 rows. Pixel (2, 2) lies about 139 from the centre,
    // beyond the radius of 100; (100, 190) is within the circle but under the picture.
    auto wide = vn_imageWithColorSize(VNColorWhite(), Size{100, 50});
    auto round = roundedImage(wide);
    EXPECT_EQ(round->size(), (platform::graphics::Size{100, 100}));
    EXPECT_EQ(pixel(round, 100, 10)[3], 255) << "inside the circle and the image";
    EXPECT_EQ(pixel(round, 2, 2)[3], 0) << "corner cut off";
    EXPECT_EQ(pixel(round, 100, 190)[3], 0) << "below the image";

    // The first and last words supply the letters, in upper case. A middle word is skipped, and a
    // single word gives one letter.
    EXPECT_EQ(vn_initials("Ada Lovelace"), "AL");
    EXPECT_EQ(vn_initials("madonna"), "M");
    EXPECT_EQ(vn_initials("Jean Luc Picard"), "JP");
    auto monogram = vn_imageWithMonogramForNameSize("Ada Lovelace", Size{44, 44});
    // The same name and size must give the same pixels, since the background is chosen from the
    // name and not at random.
    auto again = vn_imageWithMonogramForNameSize("Ada Lovelace", Size{44, 44});
    EXPECT_TRUE(vn_imagesEqual(monogram, again));
    auto background = VNMonogramColors()[vn_monogramColorIndexForName("Ada Lovelace")];
    // The corner is clear of the initials and shows the plain background, rounded from the 0 to 1
    // range to 0 to 255.
    auto corner = pixel(monogram, 0, 0);
    EXPECT_EQ(corner[0], std::lround(background->red() * 255));
    EXPECT_EQ(corner[2], std::lround(background->blue() * 255));
    EXPECT_EQ(pixel(monogram, 44, 44), (std::array<int, 4>{244, 244, 244, 255})) << "the initials in the primary text colour";
    EXPECT_NE(vn_monogramColorIndexForName("Ada Lovelace"), vn_monogramColorIndexForName("Grace Hopper"));

    auto fill = vn_rectForCenteredAndAspectFillInRect(wide, RectMake(7, 7, 50, 50));
    // Filling a 50 by 50 area with a 100 by 50 picture needs the larger of the ratios 0.5 and 1,
    // so the size stays 100 by 50. Centring gives x = (50 - 100) / 2 = -25. The origin (7, 7)
    // plays no part: the result is relative to the area.
    EXPECT_EQ(fill, RectMake(-25, 0, 100, 50));
}

namespace {
class VNBadgeNibView : public VNNibView {
    VN_CLASS(VNBadgeNibView, VNNibView)
};
}  // namespace

TEST(VNNibView, MadeInCodeItIsTheNibsViewAndPlaceholdersAreReplaced) {
    // The nib is registered under the class name, which is how createWithFrame finds it, so this
    // has to come first.
    NibRegistry::registerNib("VNBadgeNibView", [](const platform::runtime::ObjectPtr&) {
        // Built with make_shared on purpose: createWithFrame goes through the registry and would
        // come back to this same builder.
        auto view = std::make_shared<VNBadgeNibView>();
        view->setFrame(RectMake(0, 0, 30, 30));
        auto text = std::make_shared<Label>();
        text->setText("3");
        view->addSubview(text);
        return std::vector<platform::runtime::ObjectPtr>{view};
    });
    auto made = VNNibView::createWithFrame<VNBadgeNibView>(RectMake(1, 2, 40, 20));
    ASSERT_TRUE(made);
    // The frame passed by the caller wins over the 30 by 30 stored in the nib; the label proves
    // that the view came from the nib.
    EXPECT_EQ(made->frame(), RectMake(1, 2, 40, 20));
    EXPECT_EQ(made->subviews().size(), 1u);

    NibRegistry::registerNib("VNHostNib", [](const platform::runtime::ObjectPtr&) {
        auto root = View::createWithFrame(RectMake(0, 0, 200, 200));
        // The placeholder has no subviews of its own, so finding one after loading shows that it
        // was swapped. Its frame, mask, alpha and hidden flag are set to distinctive values to
        // show that they are carried over.
        auto placeholder = std::make_shared<VNBadgeNibView>();
        placeholder->setFrame(RectMake(5, 6, 50, 20));
        placeholder->setAutoresizingMask(18);
        placeholder->setAlpha(0.5);
        placeholder->setHidden(true);
        root->addSubview(placeholder);
        return std::vector<platform::runtime::ObjectPtr>{root};
    });
    auto host = std::dynamic_pointer_cast<View>(NibRegistry::instantiate("VNHostNib", nullptr).at(0));
    ASSERT_EQ(host->subviews().size(), 1u);
    auto replaced = host->subviews()[0];
    EXPECT_EQ(replaced->subviews().size(), 1u) << "the nib's view took the placeholder's place";
    EXPECT_EQ(replaced->frame(), RectMake(5, 6, 50, 20));
    EXPECT_EQ(replaced->autoresizingMask(), 18u);
    EXPECT_EQ(replaced->alpha(), 0.5);
    EXPECT_TRUE(replaced->isHidden());
    // Neither builder sets this flag, so the checks above on copied values do not cover it; it has
    // to be off on the view that ends up in the host.
    EXPECT_FALSE(replaced->translatesAutoresizingMaskIntoConstraints());
    // The registry outlives the test, so both names are removed. The last check depends on it too:
    // without the nib, creating the view gives null.
    NibRegistry::unregisterNib("VNBadgeNibView");
    NibRegistry::unregisterNib("VNHostNib");
    EXPECT_EQ(VNNibView::createWithFrame<VNBadgeNibView>(RectMake(0, 0, 1, 1)), nullptr) << "no nib, no view";
}

TEST(VNLenientHitTest, IndulgedViewsWidenThePointTest) {
    auto control = View::createWithFrame(RectMake(0, 0, 100, 30));
    // The thumb spans x 90 to 110 and y -10 to 10, so (105, -5) is inside it but outside the 100
    // by 30 control.
    auto thumb = View::createWithFrame(RectMake(90, -10, 20, 20));
    control->addSubview(thumb);
    EXPECT_FALSE(control->pointInside({105, -5}));
    setVn_indulgedViews(*control, {thumb});
    EXPECT_TRUE(control->pointInside({105, -5})) << "inside the thumb that sticks out";
    // Only the views in the list are added to the touch area, so a point away from both the
    // control and the thumb still misses.
    EXPECT_FALSE(control->pointInside({150, 50}));
    EXPECT_TRUE(control->pointInside({50, 15}));
    setVn_indulgedViews(*control, {});
    EXPECT_FALSE(control->pointInside({105, -5})) << "an empty list is the platform's test";

    auto navigation = NavigationController::createWithRootViewController(nullptr);
    EXPECT_EQ(vn_firstRunCoordinator(*navigation), nullptr);
    auto coordinator = std::make_shared<VNNewFirstRunCoordinator>();
    setVn_firstRunCoordinator(*navigation, coordinator);
    EXPECT_EQ(vn_firstRunCoordinator(*navigation), coordinator);
    setVn_firstRunCoordinator(*navigation, nullptr);
    // The navigation controller held its own reference. After it is cleared, the local pointer is
    // the only owner left.
    EXPECT_EQ(coordinator.use_count(), 1) << "released with the clean-up";
}

TEST(VNDateFormatters, ScreensShareTheLongAndFullStylesInThePinnedLocaleAndZone) {
    // Locale and zone are set on the two shared formatters only; the screens' accessors below
    // follow because they use the same ones.
    for (auto* formatter : {&VNFullDateFormatter(), &VNLongDateFormatter()}) {
        formatter->setLocale(platform::foundation::Locale("en_US"));
        formatter->setTimeZone(platform::foundation::TimeZone::timeZoneForSecondsFromGMT(7200));
    }
    platform::foundation::Date lateOnTheFifth(1709681400);  // 2024-03-05 23:30 UTC, the 6th at +2 h
    EXPECT_EQ(VNSubtitleDateFormatter().stringFromDate(lateOnTheFifth), "March 6, 2024");
    EXPECT_EQ(VNShortAiredDateFormatter().stringFromDate(lateOnTheFifth), VNSubtitleDateFormatter().stringFromDate(lateOnTheFifth));
    EXPECT_EQ(VNAiredDateFormatter().stringFromDate(lateOnTheFifth), "Wednesday, March 6, 2024");
    // Compares addresses: both names lead to one formatter, so a change made through either
    // affects the other.
    EXPECT_EQ(&VNEpisodeAirDateFormatter(), &VNAiredDateFormatter());
    // Changing the long formatter must change the subtitle text at once, which would fail if the
    // subtitle had a copy of its own.
    VNLongDateFormatter().setLocale(platform::foundation::Locale("de_DE"));
    EXPECT_EQ(VNSubtitleDateFormatter().stringFromDate(lateOnTheFifth), "6. März 2024");
    // The formatter lives on after this test, so the German locale is taken back.
    VNLongDateFormatter().setLocale(platform::foundation::Locale("en_US"));
}

TEST(VNImageViews, AlignedViewStartsOnThePlaceholderAndTranscodedSizesStepOnPad) {
    auto view = std::make_shared<VNVornImageViewAligned>();
    // make_shared only runs the constructor; the background and the placeholder come from init, so
    // it must be called before the checks.
    view->init();
    EXPECT_EQ(view->backgroundColor(), VNColorBorder());
    EXPECT_EQ(view->image(), VNImageChevronPlaceholder());
    EXPECT_EQ(vnk_loadingPlaceholderImage(*view), VNImageChevronPlaceholder());
    EXPECT_EQ(view->contentMode(), ViewContentMode::ScaleAspectFit) << "the first placeholder is fitted, not stretched";

    view->setImage(VNImageServer());
    EXPECT_EQ(view->contentMode(), ViewContentMode::ScaleAspectFill);
    // A fresh load with equal pixels but another identity. The view keeps the object it already
    // has, so a caller cannot count on getting back the pointer it set.
    auto same = VNImageNamed("server");
    view->setImage(same);
    EXPECT_EQ(view->image(), VNImageServer()) << "an equal image changes nothing";
    view->setImage(VNImageChevronPlaceholder());
    EXPECT_EQ(view->contentMode(), ViewContentMode::ScaleAspectFit);

    // Tinting gives the view a template version of its image. The shared placeholder must stay as
    // it was, since other views show that same object.
    vn_enableTintingForCurrentImage(*view);
    auto tinted = std::dynamic_pointer_cast<VNKImage>(view->image());
    EXPECT_TRUE(vn_isTemplateImage(tinted));
    EXPECT_FALSE(vn_isTemplateImage(VNImageChevronPlaceholder()));

    struct Case {
        platform::device::UserInterfaceIdiom idiom;
        int64_t set, stored;
    };
    using platform::device::UserInterfaceIdiom;
    // On a pad the stored size is one step up, so 2 is kept as 3, while 0 stays 0. The getter
    // takes the step back, and callers read what they set in each of the three cases.
    for (const auto& c :
         std::vector<Case>{{UserInterfaceIdiom::Phone, 2, 2}, {UserInterfaceIdiom::Pad, 2, 3}, {UserInterfaceIdiom::Pad, 0, 0}}) {
        platform::device::Device::currentDevice()->setUserInterfaceIdiom(c.idiom);
        setVn_deviceImageTranscodedSize(*view, c.set);
        EXPECT_EQ(vnk_imageTranscodedSize(*view), c.stored);
        EXPECT_EQ(vn_deviceImageTranscodedSize(*view), c.set);
    }
    // The device object is shared by the process, so the idiom goes back to Phone for the tests
    // that follow.
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(UserInterfaceIdiom::Phone);
}
