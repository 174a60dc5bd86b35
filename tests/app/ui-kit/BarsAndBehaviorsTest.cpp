/*
 * Exercises the app's badges, bar button items and behaviour view controllers by building real
 * objects and reading back their state. Widget tests set a value and compare text, colours, sizes
 * and frames at once. Timed tests hold a UiHarness and move its clock with advance(), so fades and
 * the auto-hide are checked just before and just after they are due. Behaviours are attached to a
 * screen with vn_addBehaviorViewController and then driven by direct calls, rotations or
 * navigation. Status bar orientation and the animation log are shared state, so tests set or clear
 * them around the steps that depend on them.
 */
#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNBadges.h"
#include "app/ui-kit/VNBarButtonItems.h"
#include "app/ui-kit/VNBehaviorViewControllers.h"
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNCollectionViewFlowLayout.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::ui;
using vorn::test::LogCapture;
using vorn::test::pumpUntil;

// The three counts cover three shapes: 0 hides the badge and takes no room, 7 gives equal width
// and height, and 128 gives a badge wider than it is tall.
TEST(VNUnseenBadge, SquareForOneDigitWiderForMoreHiddenAtZero) {
    auto badge = vn::make<VNUnseenBadge>();
    badge->updateWithNumber(0);
    EXPECT_TRUE(badge->isHidden());
    EXPECT_EQ(badge->intrinsicContentSize(), (Size{0, 0}));
    badge->updateWithNumber(7);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->unseenBadgeLabel()->text(), "7");
    Size seven = badge->intrinsicContentSize();
    EXPECT_EQ(seven.width, seven.height);
    badge->updateWithNumber(128);
    Size many = badge->intrinsicContentSize();
    EXPECT_GT(many.width, many.height);
    // The wide badge takes its width from the label plus 10 points in total, so a label 22 points
    // wide gives a badge of 32.
    EXPECT_EQ(many.width, badge->unseenBadgeLabel()->intrinsicContentSize().width + 10);

    // Nothing has set the illuminated state yet, so this reads the default. The flag drives
    // background and text colour together; changing one without the other could leave the count
    // unreadable.
    EXPECT_TRUE(badge->isIlluminated());
    EXPECT_EQ(badge->backgroundColor(), VNColorAccent());
    EXPECT_EQ(badge->unseenBadgeLabel()->textColor(), VNColorBackground());
    badge->setIlluminated(false);
    EXPECT_EQ(badge->backgroundColor(), VNColorBorderLight());
    EXPECT_EQ(badge->unseenBadgeLabel()->textColor(), VNColorTextPrimary());

    // The count fills the badge it is pinned in, whatever size the badge is given.
    badge->setFrame(RectMake(0, 0, many.width, many.height));
    // Runs the pending layout so that the label's frame reflects the size just given to the badge
    // before the two are compared.
    badge->layoutIfNeeded();
    EXPECT_EQ(badge->unseenBadgeLabel()->frame(), badge->bounds());

    // Counted before the call, so the check measures the views it adds and does not depend on how
    // many the badge already had.
    size_t subviews = badge->subviews().size();
    badge->vn_configureStyleForUpperRightCornerOfTVMetadataWithAutoLayoutBorders(true);
    EXPECT_EQ(badge->layer()->cornerRadius, 0);
    EXPECT_EQ(badge->subviews().size(), subviews + 2) << "left and bottom borders";
}

TEST(VNSymbolLabelBadge, GlyphTextInsetsAndFont) {
    auto badge = vn::make<VNSymbolLabelBadge>();
    EXPECT_EQ(badge->layer()->cornerRadius, 13);
    EXPECT_EQ(badge->horizontalEdgeInset(), 12);
    EXPECT_EQ(badge->verticalEdgeInset(), 4);
    badge->setText("1 hr 4 min");
    badge->setSymbol("");
    EXPECT_TRUE(badge->symbolLabel()->isHidden()) << "the text alone";
    badge->setSymbol("\uF701");
    EXPECT_FALSE(badge->symbolLabel()->isHidden());
    // One inset drives both side constraints, each with a positive constant. At a width of 120 the
    // content therefore starts at x 8 and is 120 - 8 - 8 = 104 wide.
    badge->setHorizontalEdgeInset(8);
    EXPECT_EQ(badge->leftEdgeConstraint()->constant, 8);
    EXPECT_EQ(badge->rightEdgeConstraint()->constant, 8);
    badge->setFrame(RectMake(0, 0, 120, 26));
    badge->layoutIfNeeded();
    EXPECT_EQ(badge->contentStackView()->frame().origin.x, 8);
    EXPECT_EQ(badge->contentStackView()->frame().size.width, 120 - 16);
    // Changing the size must keep the regular weight, so the weight is compared with that of a
    // fresh regular font of the same size.
    badge->setFontSize(11);
    EXPECT_EQ(badge->textLabel()->font()->pointSize(), 11);
    EXPECT_EQ(badge->textLabel()->font()->weight(), VNFontRegularOfSize(11)->weight());
    EXPECT_EQ(badge->fontSize(), 11);
}

TEST(VNBadges, HighlightUnavailableAndRating) {
    auto cell = View::createWithFrame(RectMake(0, 0, 150, 225));
    auto highlight = VNVornHighlightView::highlightViewForView(cell);
    EXPECT_TRUE(highlight->isHidden());
    EXPECT_EQ(highlight->superview(), cell);
    EXPECT_EQ(highlight->frame(), cell->bounds());
    EXPECT_EQ(highlight->layer()->zPosition, 10000);
    // The expected value is the float 0.3f widened to double, about 0.3000000119. Comparing with
    // the double literal 0.3 would fail on that difference.
    EXPECT_EQ(highlight->backgroundColor()->alpha(), static_cast<double>(0.3f));
    // Pinned to the view's edges: a cell sized after it made its highlight is still covered.
    cell->setFrame(RectMake(0, 0, 180, 270));
    // No layout pass is run between the resize and this check, so the highlight has to follow as
    // part of setFrame itself.
    EXPECT_EQ(highlight->frame(), cell->bounds());

    // The nib is registered before the view is created from it. The ASSERT ends the test if no
    // badge comes back, because the lines after it dereference the pointer.
    VNUnavailableBadge::registerNib();
    auto badge = VNNibView::createWithFrame<VNUnavailableBadge>(RectMake(0, 0, 80, 20));
    ASSERT_TRUE(badge);
    // textLabel does not own the label, so it has to be locked for each read.
    EXPECT_EQ(badge->textLabel.lock()->text(), "Unavailable");
    badge->layoutIfNeeded();
    EXPECT_EQ(badge->textLabel.lock()->frame(), badge->bounds()) << "the tag's text fills the tag";
    EXPECT_EQ(badge->backgroundColor(), VNColorDestructive());

    auto rating = vn::make<VNRatingView>();
    EXPECT_FALSE(rating->continuous);
    EXPECT_TRUE(rating->allowsHalfStars);
    EXPECT_EQ(rating->tintColor(), VNColorTextSecondary());
    int reports = 0;
    rating->addActionForControlEvents([&](Control&) { ++reports; }, ControlEventValueChanged);
    // Values go to the nearest half star and stay within 0 to 5: 3.3 is nearer 3.5 than 3.0, 0.2
    // drops to 0, 7 is capped at 5, -1 is raised to 0, and 4.5 is already a valid half.
    struct Case {
        double in, out;
    } cases[] = {{3.3, 3.5}, {0.2, 0}, {7, 5}, {-1, 0}, {4.5, 4.5}};
    for (const auto& c : cases) {
        rating->trackValue(c.in);
        EXPECT_EQ(rating->value(), c.out) << c.in;
    }
    EXPECT_EQ(reports, 0) << "reported when the touch ends";
    // The five tracked values above sent no event. Ending the touch sends a single value-changed
    // event, so a handler sees the final rating and not each step of the drag.
    rating->endTracking();
    EXPECT_EQ(reports, 1);
}

TEST(VNVornBarButtonItem, FactoriesMakeTheirKindsInTheAppColours) {
    // Each handler adds its own power of ten, so the total of 111 means that all three ran exactly
    // once. A missed or repeated tap would show in that handler's digit.
    int taps = 0;
    auto add = VNVornBarButtonItem::addButtonWithHandler([&] { ++taps; });
    auto dismiss = VNVornBarButtonItem::dismissButtonWithTargetAction([&] { taps += 10; });
    auto text = VNVornBarButtonItem::textButtonWithTextHandler("Edit", [&] { taps += 100; });
    auto arrow = VNVornBarButtonItem::textArrowButtonWithTextHandler("All", nullptr);
    // Each row ties a factory's result to its class name, type number and button class. The names
    // are C strings, so they are compared by content with EXPECT_STREQ and not by address.
    struct Case {
        std::shared_ptr<VNVornBarButtonItem> item;
        const char* itemClass;
        int64_t type;
        const char* buttonClass;
    } cases[] = {{add, "VNAddBarButtonItem", 1, "VNSymbolButton"},
                 {dismiss, "VNDismissBarButtonItem", 2, "VNSymbolButton"},
                 {text, "VNTextBarButtonItem", 3, "VNVornButton"},
                 {arrow, "VNTextArrowBarButtonItem", 4, "VNTextSymbolButton"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.item->className(), c.itemClass);
        EXPECT_EQ(c.item->type(), c.type);
        // An assertion and not an expectation, because every check after it in the loop
        // dereferences the button.
        ASSERT_TRUE(c.item->button());
        EXPECT_STREQ(c.item->button()->className(), c.buttonClass);
        EXPECT_EQ(c.item->customView(), c.item->button());
        // The platform neither dims nor tints any item's image (the arrow glyph included).
        EXPECT_FALSE(c.item->button()->adjustsImageWhenHighlighted()) << c.itemClass;
        EXPECT_FALSE(c.item->button()->adjustsImageWhenDisabled()) << c.itemClass;
        if (c.type == 4) continue;  // keeps its colours in its own labels, below
        EXPECT_EQ(c.item->button()->titleColorForState(ControlStateNormal), VNColorTextSecondary()) << c.itemClass;
        EXPECT_EQ(c.item->button()->titleColorForState(ControlStateDisabled), VNColorBorderLight()) << c.itemClass;
        EXPECT_EQ(c.item->button()->titleColorForState(ControlStateSelected), VNColorAccent()) << c.itemClass;
    }
    EXPECT_EQ(add->button()->currentTitle(), "\uF701");
    EXPECT_EQ(add->button()->frame().size, (Size{30, 30}));
    EXPECT_EQ(dismiss->button()->currentTitle(), "\uF743");
    // The dismiss button keeps its normal colour while pressed and fades it to a quarter, whereas
    // the add button below turns to the accent. Comparing one colour channel and the alpha is
    // enough to tell the two apart.
    auto pressed = dismiss->button()->titleColorForState(ControlStateHighlighted);
    EXPECT_EQ(pressed->red(), VNColorTextSecondary()->red());
    EXPECT_EQ(pressed->alpha(), 0.25) << "not the accent";
    EXPECT_EQ(add->button()->titleColorForState(ControlStateHighlighted), VNColorAccent());
    // button() does not give access to the symbol label, so the cast is needed. The loop above has
    // already checked that this item's button has the matching class name.
    auto arrowButton = std::dynamic_pointer_cast<VNTextSymbolButton>(arrow->button());
    EXPECT_EQ(arrowButton->symbolsLabel()->text(), "\uF720");
    EXPECT_EQ(arrowButton->symbolsLabel()->insets(), (EdgeInsets{0, 8, 0, 8}));
    EXPECT_EQ(arrowButton->normalTextColor(), VNColorTextSecondary());
    EXPECT_EQ(arrowButton->highlightedTextColor(), VNColorAccent());
    EXPECT_EQ(arrowButton->disabledTextColor(), VNColorBorderLight());

    // The casts give the braced list a single element type, which the loop needs to deduce it. The
    // arrow item is left out because it was made with a null handler.
    for (const auto& item : {std::static_pointer_cast<VNVornBarButtonItem>(add), std::static_pointer_cast<VNVornBarButtonItem>(dismiss),
                             std::static_pointer_cast<VNVornBarButtonItem>(text)})
        item->button()->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(taps, 111);

    // Enabling is set on the item but read from its button, so the item must pass the state on and
    // dim the button as well.
    add->setEnabled(false);
    EXPECT_FALSE(add->button()->isEnabled());
    EXPECT_EQ(add->button()->alpha(), static_cast<double>(0.4f));
    // The item is still disabled here; selection is recorded independently of that.
    add->setSelected(true);
    EXPECT_TRUE(add->selected());
}

TEST(VNVornBarButtonItem, HiddenFadesOverAQuarterSecondAndShowingIsImmediate) {
    UiHarness ui;
    auto item = VNVornBarButtonItem::addButtonWithHandler(nullptr);
    // The alpha takes its target value of 0 at once, while the hidden flag waits for the fade to
    // finish. Code that asks whether the item is hidden must expect this gap.
    item->setHiddenAnimated(true, true);
    EXPECT_FALSE(item->hidden()) << "still visible while fading";
    EXPECT_EQ(item->customView()->alpha(), 0);
    // The checks lie on both sides of the 0.25 s fade: 0.2 s is still inside it, and the further
    // 0.1 s makes 0.3 s, just past its end.
    ui.advance(0.2);
    EXPECT_FALSE(item->hidden());
    ui.advance(0.1);
    EXPECT_TRUE(item->hidden());
    // Showing has to restore the alpha as well as the flag, since the fade left it at 0 and the
    // item would otherwise be present but invisible.
    item->setHidden(false);
    EXPECT_FALSE(item->hidden());
    EXPECT_EQ(item->customView()->alpha(), 1);

    // Shown again while it fades out: the fade's end does not hide it after all.
    for (bool animatedShow : {false, true}) {
        // The hide starts at 0 s and is reversed at 0.1 s. Advancing to 0.6 s passes the moment at
        // 0.25 s when the first fade would have set the hidden flag. Each pass leaves the item
        // visible, ready for the next.
        item->setHiddenAnimated(true, true);
        ui.advance(0.1);
        item->setHiddenAnimated(false, animatedShow);
        ui.advance(0.5);
        EXPECT_FALSE(item->hidden()) << "shown " << (animatedShow ? "with" : "without") << " animation";
        EXPECT_EQ(item->customView()->alpha(), 1);
    }
}

TEST(VNVornBarButtonItem, SpacerAbstractInitialisersAndGlyphLength) {
    auto first = VNVornBarButtonItem::addButtonWithHandler(nullptr);
    auto second = VNVornBarButtonItem::textButtonWithTextHandler("Done", nullptr);
    // A fixed space is put in front of the given items, which keep their order. Two items
    // therefore become three and one becomes two, so callers cannot use their own indexes on the
    // result.
    auto items = vn_spacedNavigationBarItemsWithItems({first, second});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->systemItem(), BarButtonSystemItem::FixedSpace);
    EXPECT_EQ(items[0]->width(), -8);
    EXPECT_EQ(items[1], first);
    EXPECT_EQ(items[2], second);
    EXPECT_EQ(vn_spacedNavigationBarItemsWithItem(first).size(), 2u);
    auto button = vn::make<Button>();
    EXPECT_EQ(vn_barButtonItem(button)->customView(), button);

    auto base = vn::make<VNVornBarButtonItem>();
    // The base class refuses these initialisers with an exception. The first call checks the
    // exception's type, the second its exact message.
    EXPECT_THROW(base->initWithHandler(nullptr), std::invalid_argument);
    try {
        base->initWithTargetAction(nullptr);
        // Reached only if the initialiser returns normally; without it, a missing exception would
        // let the test pass.
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "[VNVornBarButtonItem initWithTarget:action:] should be overridden by subclass");
    }

    // The capture exists before the call it has to observe. A two-character title breaks the
    // one-character rule, which is logged once without stopping the initialiser.
    LogCapture capture;
    auto wide = vn::make<VNVornBarButtonItem>();
    wide->initWithUnicodeCharacterHandler("\uF701\uF701", nullptr);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: character.length == 1"), 1u);
    EXPECT_EQ(wide->button()->currentTitle(), "\uF701\uF701") << "goes on with the whole title";
    // A glyph item's colours are its own: the platform neither dims nor tints its image.
    EXPECT_FALSE(wide->button()->adjustsImageWhenHighlighted());
    EXPECT_FALSE(wide->button()->adjustsImageWhenDisabled());
}

// --- Behaviours ---

namespace {

// Members are built in declaration order and destroyed in reverse, so the harness and the feature
// provider are in place before the controllers and outlive them. The screen must also stay above
// the navigation controller that takes it as its root.
struct HideUIScreen {
    UiHarness ui;
    // The auto-hide debouncer takes its queue from the kit's scheduling assistant.
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<ViewController> screen = vn::make<ViewController>();
    std::shared_ptr<NavigationController> navigation = NavigationController::createWithRootViewController(screen);
    std::shared_ptr<VNHideUIBehaviorViewController> behavior = vn::make<VNHideUIBehaviorViewController>();
    ViewPtr top = View::createWithFrame(RectMake(0, 0, 375, 64));
    ViewPtr bottom = View::createWithFrame(RectMake(0, 600, 375, 67));
    std::shared_ptr<NavigationBar> bar;

    explicit HideUIScreen(bool handleBar = true) {
        ui.show(navigation);
        bar = navigationBarOf(*navigation);
        // The behaviour is given its views, constraints and navigation bar setting before it is
        // attached at the end, so it is complete when the screen takes it on.
        behavior->shouldHandleNavigationBar = handleBar;
        behavior->topView = top;
        behavior->bottomView = bottom;
        // Both constraints start with a constant of 0, the shown position. Hiding changes each
        // constant to the height of its view, and the tests read those constants to follow the
        // slide.
        behavior->topViewConstraint = LayoutConstraint::constraintWithItem(top, LayoutAttribute::Top, LayoutRelation::Equal, nullptr,
                                                                           LayoutAttribute::NotAnAttribute, 1, 0);
        behavior->bottomViewConstraint = LayoutConstraint::constraintWithItem(bottom, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                                                              nullptr, LayoutAttribute::NotAnAttribute, 1, 0);
        screen->view()->addSubview(top);
        screen->view()->addSubview(bottom);
        vn_addBehaviorViewController(*screen, behavior);
    }
};

}  // namespace

namespace {
// Notes what is true at the moment the parent callback arrives, which could not be told afterwards
// because adding the behaviour goes on to load its view.
class ParentRecordingBehavior : public VNBehaviorViewController {
    VN_CLASS(ParentRecordingBehavior, VNBehaviorViewController)
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
        movedTo = parent;
        // isViewLoaded() asks without loading. Calling view() here would load the view and spoil
        // the answer.
        viewLoadedWhenMoved = isViewLoaded();
    }

public:
    std::shared_ptr<ViewController> movedTo;
    // Starts as true, the value the test rejects, so a callback that never comes fails the test
    // and does not pass by default.
    bool viewLoadedWhenMoved = true;
};
}  // namespace

TEST(VNBehaviorViewController, AddingTellsTheBehaviourItsParentBeforeItsViewLoads) {
    UiHarness ui;
    auto screen = vn::make<ViewController>();
    auto behavior = vn::make<ParentRecordingBehavior>();
    vn_addBehaviorViewController(*screen, behavior);
    EXPECT_EQ(behavior->movedTo, screen);
    EXPECT_FALSE(behavior->viewLoadedWhenMoved);
    EXPECT_EQ(behavior->view()->superview(), screen->view());
}

TEST(VNViewControllerAdditions, InterfaceOrientationIsTheStatusBars) {
    // Portrait comes last, so the shared status bar is left upright when the loop ends.
    for (auto orientation : {InterfaceOrientation::LandscapeLeft, InterfaceOrientation::LandscapeRight,
                             InterfaceOrientation::PortraitUpsideDown, InterfaceOrientation::Portrait}) {
        setStatusBarOrientation(orientation);
        EXPECT_EQ(vn_interfaceOrientation(), orientation);
    }
}

TEST(VNHideUIBehaviorViewController, HidingShowingAndTheAutoHideAfterFourSeconds) {
    HideUIScreen s;
    // The behaviour's own view joins the screen's hierarchy but is hidden and has an empty frame,
    // so it neither covers nor shifts the screen's content.
    EXPECT_EQ(s.behavior->view()->superview(), s.screen->view());
    EXPECT_EQ(s.behavior->view()->frame(), Rect{});
    EXPECT_TRUE(s.behavior->view()->isHidden());
    EXPECT_EQ(s.behavior->navigationController(), s.navigation);

    // Cleared so that the single record expected below can only come from this hide. One record
    // also means that the bar and both views move in one animation.
    AnimationLog::clear();
    s.behavior->setControlsHiddenAnimated(true, true);
    EXPECT_TRUE(s.behavior->prefersStatusBarHidden());
    EXPECT_EQ(s.behavior->preferredStatusBarUpdateAnimation(), 2) << "the status bar slides";
    // The constants equal the heights given in the fixture: 64 for the top view and 67 for the
    // bottom one.
    EXPECT_EQ(s.behavior->topViewConstraint->constant, 64);
    EXPECT_EQ(s.behavior->bottomViewConstraint->constant, 67);
    for (const auto& view : {std::static_pointer_cast<View>(s.bar), s.top, s.bottom}) EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(s.bar->isHidden()) << "hiding keeps the bar, transparent";
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_EQ(AnimationLog::records()[0].duration, 0.25);

    // Hidden by hand, since the behaviour's own hide above left the bar unhidden with an alpha of
    // 0. Showing must undo both, as raising the alpha of a hidden bar would display nothing.
    s.bar->setHidden(true);
    s.behavior->setControlsHiddenAnimated(false, true);
    EXPECT_FALSE(s.bar->isHidden()) << "a hidden bar is shown to fade in";
    for (const auto& view : {std::static_pointer_cast<View>(s.bar), s.top, s.bottom}) EXPECT_EQ(view->alpha(), 1);
    EXPECT_EQ(s.behavior->topViewConstraint->constant, 0);
    // Showing the controls is what schedules the auto-hide. The two advances read the state at 3.9
    // s and 4.1 s, on either side of the four-second delay.
    EXPECT_TRUE(s.behavior->autoHideBlockDebouncer()->hasBlockPending());
    s.ui.advance(3.9);
    EXPECT_FALSE(s.behavior->areControlsHidden());
    s.ui.advance(0.2);
    // The debounced block runs through a queue, so the result is waited for and not read straight
    // after the clock moves.
    EXPECT_TRUE(pumpUntil([&] { return s.behavior->areControlsHidden(); })) << "hidden again 4.0 s after showing";

    // This show would lead to a hide at 4 s. The repeated request at 2 s changes nothing on screen
    // but drops the pending block, so the controls are still there at 5 s.
    s.behavior->setControlsHidden(false);
    s.ui.advance(2);
    s.behavior->setControlsHidden(false);
    s.ui.advance(3);
    EXPECT_FALSE(s.behavior->areControlsHidden()) << "asking for the current state cancels the pending auto-hide";

    // Turning auto-hide on and straight off must leave nothing pending; five seconds is longer
    // than the delay, so a block left behind would have run.
    s.behavior->setAutoHideEnabled(true);
    s.behavior->setAutoHideEnabled(false);
    s.ui.advance(5);
    EXPECT_FALSE(s.behavior->areControlsHidden());
}

TEST(VNHideUIBehaviorViewController, DisablingShowsFirstThenIgnoresEverything) {
    HideUIScreen s;
    s.behavior->setControlsHidden(true);
    // Controls are brought back before the switch takes effect. A disabled behaviour ignores
    // requests, so hidden controls would otherwise be stuck that way.
    s.behavior->setEnabled(false);
    EXPECT_FALSE(s.behavior->areControlsHidden());
    EXPECT_EQ(s.top->alpha(), 1);
    s.behavior->setControlsHiddenAnimated(true, false);
    EXPECT_FALSE(s.behavior->areControlsHidden());
    // Longer than the four-second delay: showing the controls as part of disabling must not leave
    // an auto-hide waiting.
    s.ui.advance(5);
    EXPECT_FALSE(s.behavior->areControlsHidden());
    // The controls are already visible, so nothing needs showing here, yet the four-second delay
    // starts anyway.
    s.behavior->setEnabled(true);
    s.ui.advance(4.1);
    EXPECT_TRUE(pumpUntil([&] { return s.behavior->areControlsHidden(); })) << "enabling schedules the auto-hide";
}

TEST(VNHideUIBehaviorViewController, WithoutTheNavigationBarItIsNeverTouched) {
    HideUIScreen s(false);
    // With bar handling off the behaviour reports no navigation controller, although its screen
    // sits inside one.
    EXPECT_FALSE(s.behavior->navigationController());
    s.behavior->setControlsHiddenAnimated(true, true);
    EXPECT_EQ(s.top->alpha(), 0);
    // A rotation, a show, a hide and a disappearance follow one another, so each path that could
    // alter the bar is run before its alpha and hidden flag are checked.
    rotateToInterfaceOrientation(*s.navigation, InterfaceOrientation::LandscapeLeft, 0.3);
    s.behavior->setControlsHidden(false);
    s.behavior->setControlsHidden(true);
    s.behavior->viewWillDisappear(false);
    EXPECT_EQ(s.bar->alpha(), 1);
    EXPECT_FALSE(s.bar->isHidden());
    // Orientation is shared between screens, so it is reset before the second screen is built and
    // again at the end of the test.
    setStatusBarOrientation(InterfaceOrientation::Portrait);

    HideUIScreen handled;
    handled.behavior->setControlsHidden(true);
    // Read after hiding, so that the updates asked for by the hide are not counted with the two
    // expected from the rotation.
    uint64_t updates = statusBarAppearanceUpdateCount(*handled.behavior);
    rotateToInterfaceOrientation(*handled.navigation, InterfaceOrientation::LandscapeLeft, 0.3);
    EXPECT_TRUE(handled.bar->isHidden()) << "hidden controls hide the bar around a rotation";
    EXPECT_EQ(statusBarAppearanceUpdateCount(*handled.behavior), updates + 2);
    EXPECT_EQ(handled.behavior->preferredStatusBarUpdateAnimation(), 0);
    setStatusBarOrientation(InterfaceOrientation::Portrait);
}

namespace {
// Gives 5 columns for orientation values of 3 and above and 3 columns below that. Portrait is 1
// and LandscapeRight is 3 in the test, so the column count tells which orientation has reached the
// layout.
class ColumnsLayout : public VNCollectionViewFlowLayout {
    VN_CLASS(ColumnsLayout, VNCollectionViewFlowLayout)
    uint64_t numberOfColumnsForInterfaceOrientation(int64_t orientation) override { return orientation >= 3 ? 5 : 3; }
    void invalidateWholeLayout() override {}
};
}  // namespace

TEST(VNFlowLayoutOrientationBehaviorViewController, FollowsTheOrientationAndFadesAroundRotation) {
    UiHarness ui;
    // Set before the behaviour is attached, because attaching already passes the current
    // orientation to the layout.
    setStatusBarOrientation(InterfaceOrientation::Portrait);
    auto screen = vn::make<ViewController>();
    auto content = View::createWithFrame(RectMake(0, 0, 375, 667));
    auto layout = vn::make<ColumnsLayout>();
    auto behavior = VNFlowLayoutOrientationBehaviorViewController::initWithViewLayout(content, layout);
    vn_addBehaviorViewController(*screen, behavior);
    EXPECT_EQ(layout->currentOrientation(), 1);
    EXPECT_EQ(layout->numberOfColumns(), 3u);

    setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    // Appearing makes the behaviour read the orientation again, which covers a device turned while
    // the screen was away. The second call below finds the same value and must not invalidate the
    // layout again.
    behavior->viewWillAppear(false);
    EXPECT_EQ(layout->currentOrientation(), 3);
    EXPECT_EQ(layout->numberOfColumns(), 5u);
    uint64_t invalidations = layout->invalidationCount();
    behavior->viewWillAppear(false);
    EXPECT_EQ(layout->invalidationCount(), invalidations) << "unchanged orientation: left alone";

    AnimationLog::clear();
    // Called alone first so that the faded-out middle of a rotation can be seen, with the content
    // at alpha 0. The helper below then carries a rotation through to its end, where the content
    // is visible again.
    behavior->willRotateToInterfaceOrientationDuration(InterfaceOrientation::Portrait, 0.3);
    EXPECT_EQ(content->alpha(), 0);
    rotateToInterfaceOrientation(*screen, InterfaceOrientation::Portrait, 0.3);
    EXPECT_EQ(content->alpha(), 1);
    EXPECT_EQ(layout->numberOfColumns(), 3u);
    // The fades keep their own length of 0.25 s and do not adopt the 0.3 s passed for the
    // rotation.
    for (const auto& record : AnimationLog::records()) EXPECT_EQ(record.duration, 0.25);
}

TEST(VNBlurredNavBarBehaviorViewController, BlurSitsAboveTheBarUntilTheNavigationControllerIsDismissed) {
    UiHarness ui;
    // The navigation controller is presented from this one so that it can be dismissed at the end,
    // which is when the blur has to go.
    auto presenter = vn::make<ViewController>();
    ui.show(presenter);
    auto screen = vn::make<ViewController>();
    auto behavior = vn::make<VNBlurredNavBarBehaviorViewController>();
    // Attached before any navigation controller exists, so the behaviour has to find the bar
    // later, once its screen is in one.
    vn_addBehaviorViewController(*screen, behavior);
    auto navigation = NavigationController::createWithRootViewController(screen);
    presenter->presentViewController(navigation, false, nullptr);
    auto bar = navigationBarOf(*navigation);
    auto blur = std::dynamic_pointer_cast<VisualEffectView>(vn_blurredBackgroundView(*bar));
    ASSERT_TRUE(blur);
    EXPECT_EQ(behavior->currentBlurredBackgroundView(), blur);
    EXPECT_EQ(blur->effect()->style, BlurEffectStyle::Dark);
    // The blur begins 20 points above the bar and is 20 points taller, so both end at the same
    // bottom edge. A bar 44 points high gets a blur of 64.
    EXPECT_EQ(blur->frame().origin.y, -20);
    EXPECT_EQ(blur->frame().size.height, bar->bounds().size.height + 20);
    EXPECT_EQ(blur->autoresizingMask(), 18u);
    // With interaction off, touches go to the bar's own controls and are not taken by the blur.
    EXPECT_FALSE(blur->isUserInteractionEnabled());
    // The first subview is the rearmost, so the bar's titles and buttons are drawn over the blur.
    // The translucent bar and clear background checked below are needed for it to show through.
    EXPECT_EQ(bar->subviews().front(), blur);
    EXPECT_TRUE(bar->isTranslucent());
    EXPECT_TRUE(bar->shadowImage());
    EXPECT_EQ(bar->backgroundColor()->alpha(), 0);

    auto second = vn::make<ViewController>();
    // Takes the screen away and brings it back. The pointer comparison proves that the same blur
    // survives, where building another on each return would stack effects in the bar.
    navigation->pushViewController(second, false);
    navigation->popViewController(false);
    EXPECT_EQ(vn_blurredBackgroundView(*bar), blur) << "one blur, kept while screens come and go";
    EXPECT_EQ(bar->subviews().front(), blur);

    // Dismissal must clear the bar's record of the blur and also take the view out of the bar. The
    // test's own pointer keeps the view alive, so its superview can still be asked for.
    navigation->dismissViewControllerAnimated(false, nullptr);
    EXPECT_FALSE(vn_blurredBackgroundView(*bar));
    EXPECT_FALSE(blur->superview());
}
