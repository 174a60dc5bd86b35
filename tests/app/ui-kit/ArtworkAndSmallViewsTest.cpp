/*
 * Exercises the artwork views and the small controls without a real screen: each test builds a
 * view, changes its state, lays it out or moves the harness's clock, and compares frames, colours,
 * constraints and callbacks. Image loading goes through one operation queue shared by the process,
 * which some tests suspend so that a load stays pending and its cancelling can be observed.
 * Constraints that are not met show up as log lines, and the view goes on working after them.
 */
#include "app/ui-kit/VNArtworkImageViews.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNPaddedContent.h"
#include "app/ui-kit/VNSectionIndexLabelView.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNVornPageControl.h"
#include "app/ui-kit/VNVornSlider.h"
#include "kit/images/VNKImageOperation.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace platform::ui;
using vorn::test::LogCapture;

// --- Image views ---

TEST(VNVornImageView, ShowsThePlaceholderAndIgnoresAnEqualImage) {
    auto view = vn::make<VNVornImageView>();
    EXPECT_EQ(view->backgroundColor(), VNColorBorder());
    EXPECT_TRUE(vnk_requiresWindowToPresentImage(*view));
    EXPECT_EQ(view->image(), VNImageChevronPlaceholder());
    EXPECT_EQ(view->contentMode(), ViewContentMode::ScaleAspectFit);

    // Sixteen bytes make up two by two pixels of four bytes each. Setting real artwork also
    // switches the view from fitting the image to filling its frame.
    auto art = VNKImage::imageWithPixels(2, 2, std::vector<uint8_t>(16, 200), VNKImageAlphaInfo::NoneSkipFirst);
    view->setImage(art);
    EXPECT_EQ(view->contentMode(), ViewContentMode::ScaleAspectFill);
    // A marker: setting an image picks another mode, so if Center survives the next call, that
    // call did nothing.
    view->setContentMode(ViewContentMode::Center);
    auto copy = VNKImage::imageWithPixels(2, 2, std::vector<uint8_t>(16, 200), VNKImageAlphaInfo::NoneSkipFirst);
    view->setImage(copy);
    // This compares pointers. The copy has the same pixels but is another object, so finding the
    // first one here shows that the images were compared by content.
    EXPECT_EQ(view->image(), art) << "an equal image is not set again";
    EXPECT_EQ(view->contentMode(), ViewContentMode::Center);
}

TEST(VNVornImageView, LoadsOnlyInAWindowAndCancelsWhenLeavingIt) {
    UiHarness ui;
    // Loads stay queued, so what the view started can be seen.
    auto queue = VNKImageOperation::sharedImageOperationQueue();
    // Must come before the view gets its address, or the load could run and finish before the
    // checks look at it.
    queue->setSuspended(true);
    // A failed assertion leaves the test early, and the destructor still sets the shared queue
    // going again. Without it the loads of every later test in the process would wait for ever.
    struct Resume {
        std::shared_ptr<platform::dispatch::OperationQueue> queue;
        ~Resume() { queue->setSuspended(false); }
    } resume{queue};

    auto view = vn::make<VNVornImageView>();
    auto art = VNKImage::imageWithPixels(2, 2, std::vector<uint8_t>(16, 90), VNKImageAlphaInfo::NoneSkipFirst);
    setImageWithURLStringContentSource(view, "/library/metadata/1/thumb", nullptr);
    auto presenter = vnk_imagePresenter(*view);
    ASSERT_TRUE(presenter);
    EXPECT_FALSE(presenter->isPresenting()) << "not started outside a window";

    ui.window()->addSubview(view);
    EXPECT_TRUE(presenter->isPresenting()) << "joining the window starts the presenter";
    // Fetched now and held, so that its cancelled state can still be read once the view has left
    // the window.
    auto operation = presenter->imageOperation();
    ASSERT_TRUE(operation);

    // Replaces the placeholder, so that its return after the view leaves the window can be told
    // from its never having gone.
    view->setImage(art);
    view->removeFromSuperview();
    EXPECT_EQ(view->image(), VNImageChevronPlaceholder());
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(presenter->isPresenting());

    ui.window()->addSubview(view);
    EXPECT_TRUE(presenter->isPresenting()) << "re-entering starts it again";
    // Leaves the window once more, so that the second load is cancelled too before the queue is
    // set going again.
    view->removeFromSuperview();
}

TEST(VNVornCircularImageView, ProgressCompletesAtOnceWhenUnchangedAndAFullRingFadesFirst) {
    UiHarness ui;
    auto view = vn::make<VNVornCircularImageView>();
    view->setFrame(RectMake(0, 0, 100, 100));
    view->layoutIfNeeded();
    // In a view 100 points wide the inner ring is inset by 4 on each side, leaving 92, and the
    // image by 12, leaving 76. Half of 76 is the corner radius of 38 that makes the image a
    // circle.
    EXPECT_EQ(view->innerCircleView()->frame(), RectMake(4, 4, 92, 92));
    EXPECT_EQ(view->imageView()->frame(), RectMake(12, 12, 76, 76));
    EXPECT_DOUBLE_EQ(view->imageView()->layer()->cornerRadius, 38);
    EXPECT_DOUBLE_EQ(view->outerCircleView()->progress(), 1);
    EXPECT_EQ(view->subviews().back(), view->imageView()) << "the image lies on top";

    int completions = 0;
    // The progress is 0 already, so there is nothing to animate and the completion runs before the
    // call returns, even though animation was asked for.
    view->setProgressAnimatedCompletion(0, true, [&] { ++completions; });
    EXPECT_EQ(completions, 1);

    view->setProgressAnimatedCompletion(1, true, [&] { ++completions; });
    // Right after the call the ring is still fully visible, because the fade begins when the fill
    // has ended.
    EXPECT_DOUBLE_EQ(view->innerCircleView()->alpha(), 1);
    EXPECT_EQ(completions, 1) << "the completion waits for the fill and the fade";
    ui.advance(1);
    // The fade is started by the end of the fill, so the clock is run until nothing is pending and
    // both have finished.
    ui.settle();
    EXPECT_DOUBLE_EQ(view->innerCircleView()->progress(), 1);
    EXPECT_DOUBLE_EQ(view->innerCircleView()->alpha(), 0);
    EXPECT_EQ(completions, 2);
}

TEST(VNVornCircularImageView, ANewProgressDuringTheFillToCompleteKeepsTheRingShown) {
    UiHarness ui;
    auto view = vn::make<VNVornCircularImageView>();
    view->setFrame(RectMake(0, 0, 100, 100));
    int completions = 0;
    view->setProgressAnimatedCompletion(1, true, [&] { ++completions; });
    // Long enough for the fill to be under way but not for it to end.
    ui.advance(0.05);
    // The next transfer starts before the ring has filled: the interrupted fill must not fade it.
    view->setProgressAnimatedCompletion(0.5, true, [&] { ++completions; });
    ui.advance(1);
    ui.settle();
    EXPECT_DOUBLE_EQ(view->innerCircleView()->progress(), 0.5);
    // Had the end of the interrupted fill started the fade, the ring would be invisible here
    // although half the progress is still to come.
    EXPECT_DOUBLE_EQ(view->innerCircleView()->alpha(), 1);
    EXPECT_EQ(completions, 2) << "the interrupted fill still completes";
}

namespace {

// Creates its request once, so that repeated calls hand out the same object.
class FadeItem : public VNFadeTransitionImageItemViewModel {
public:
    explicit FadeItem(std::string path) : request_(VNKImageRequest::initWithContentSourcePath(nullptr, path)) {}
    std::shared_ptr<VNKImageRequest> imageRequest() const override { return request_; }

private:
    std::shared_ptr<VNKImageRequest> request_;
};

// A view model whose items and current index the tests can change from outside. It holds its
// delegate weakly: a model does not keep its view alive, and delegate() gives null once the view
// is gone.
class FadeModel : public VNFadeTransitionImageViewModel {
public:
    explicit FadeModel(size_t count) {
        // The index becomes part of the path, so a test can tell from an image view's address
        // which item it shows.
        for (size_t i = 0; i < count; ++i) items.push_back(std::make_shared<FadeItem>("/art/" + std::to_string(i)));
    }
    std::shared_ptr<VNFadeTransitionImageViewModelDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNFadeTransitionImageViewModelDelegate>& delegate) override { delegate_ = delegate; }
    std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>> itemViewModels() const override { return items; }
    uint64_t currentItemIndex() const override { return current; }

    std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>> items;
    uint64_t current = 0;
    std::weak_ptr<VNFadeTransitionImageViewModelDelegate> delegate_;
};

// Reads which item an image view is loading. An image view without a presenter gives an empty
// string, so the comparison fails instead of following a null pointer.
std::string pathOf(const std::shared_ptr<ImageView>& view) {
    auto presenter = vnk_imagePresenter(*view);
    return presenter ? presenter->URLString() : "";
}

}  // namespace

TEST(VNFadeTransitionImageView, PositionPicksThePagesAndTheFrontAlpha) {
    // The position runs from 0 to 1 across all items. With four items, 0.375 * 4 = 1.5: page 1 is
    // in front, page 2 behind it, and the front has faded by the fraction to 0.5. At 1.0 the
    // product is 4, past the last item, so both views stay on page 3 and the front alpha is 0. A
    // single item serves as both front and back.
    struct Case {
        size_t items;
        double position;
        uint64_t page;
        std::string front, back;
        double alpha;
    };
    const Case cases[] = {
        {4, 0.375, 1, "/art/1", "/art/2", 0.5},
        {4, 1.0, 3, "/art/3", "/art/3", 0},
        {4, 0, 0, "/art/0", "/art/1", 1},
        {1, 0.5, 0, "/art/0", "/art/0", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        auto view = vn::make<VNFadeTransitionImageView>();
        EXPECT_EQ(view->subviews().back(), view->frontImageView()) << "the front lies above the back";
        auto model = std::make_shared<FadeModel>(c.items);
        view->setViewModel(model);
        view->setPosition(c.position);
        EXPECT_EQ(view->currentPage(), c.page);
        EXPECT_EQ(pathOf(view->frontImageView()), c.front);
        EXPECT_EQ(pathOf(view->backImageView()), c.back);
        // The alpha comes from a calculation, so a tiny rounding error is allowed for.
        EXPECT_NEAR(view->frontImageView()->alpha(), c.alpha, 1e-9);
    }
}

TEST(VNFadeTransitionImageView, TheSameModelAgainNeitherClearsItsDelegateNorReloads) {
    UiHarness ui;
    auto view = vn::make<VNFadeTransitionImageView>();
    auto model = std::make_shared<FadeModel>(2);
    view->setViewModel(model);
    auto updates = view->imageUpdateCount();
    view->setViewModel(model);
    EXPECT_EQ(view->imageUpdateCount(), updates);
    // The old and the new model are the same object here. A setter that let go of the old one
    // after taking on the new one would leave the view without updates.
    EXPECT_EQ(model->delegate().get(), view.get());

    auto other = std::make_shared<FadeModel>(2);
    view->setViewModel(other);
    EXPECT_EQ(model->delegate(), nullptr) << "the old model lets go of the view";

    // From here on the view follows the model's current item. Item 1 of 2 gives position 1 / 2 =
    // 0.5, and 0.5 * 2 = 1 brings that item to the front.
    view->setShouldUpdateAutomatically(true);
    other->current = 1;
    // The call goes through the model's own delegate, which also shows that the view registered
    // itself with the new model.
    other->delegate()->fadeTransitionImageViewModelDidUpdateItems(*other);
    EXPECT_DOUBLE_EQ(view->position(), 0.5);
    EXPECT_EQ(pathOf(view->frontImageView()), "/art/1");
}

TEST(VNFadeTransitionImageView, LoadsOfAModelReplacedByAnEmptyOneNeverLand) {
    UiHarness ui;
    // Loads stay queued, so the ones still running when the model changes can be seen.
    auto queue = VNKImageOperation::sharedImageOperationQueue();
    queue->setSuspended(true);
    struct Resume {
        std::shared_ptr<platform::dispatch::OperationQueue> queue;
        ~Resume() { queue->setSuspended(false); }
    } resume{queue};

    // The two ways of having nothing to show, a model without items and no model at all, must both
    // stop the loads.
    for (bool toNone : {false, true}) {
        SCOPED_TRACE(toNone ? "no model" : "a model without items");
        auto view = vn::make<VNFadeTransitionImageView>();
        view->setViewModel(std::make_shared<FadeModel>(2));
        auto front = vnk_imagePresenter(*view->frontImageView());
        auto back = vnk_imagePresenter(*view->backImageView());
        ASSERT_TRUE(front && back);
        // Both loads are held on to before the model changes, since the presenters that own them
        // are about to be dropped.
        auto frontLoad = front->imageOperation(), backLoad = back->imageOperation();
        ASSERT_TRUE(frontLoad && backLoad);

        view->setViewModel(toNone ? nullptr : std::make_shared<FadeModel>(0));
        EXPECT_TRUE(frontLoad->isCancelled());
        EXPECT_TRUE(backLoad->isCancelled());
        // With the presenter gone as well, a late result has no way into the image view.
        EXPECT_EQ(vnk_imagePresenter(*view->frontImageView()), nullptr);
        EXPECT_EQ(vnk_imagePresenter(*view->backImageView()), nullptr);
    }
}

TEST(VNFadeTransitionImageView, BothImageViewsCoverTheViewThroughResizes) {
    auto view = vn::make<VNFadeTransitionImageView>();
    // The second size swaps width and height, as a rotation does, so frames kept from the first
    // layout would fail.
    for (Rect bounds : {RectMake(0, 0, 375, 667), RectMake(0, 0, 667, 375)}) {
        view->setFrame(bounds);
        view->layoutIfNeeded();
        EXPECT_EQ(view->frontImageView()->frame(), bounds);
        EXPECT_EQ(view->backImageView()->frame(), bounds);
    }
}

// --- Page control ---

TEST(VNVornPageControl, SizesItselfFromDotsAndHidesForOnePage) {
    struct Case {
        uint64_t pages;
        Size size;
        bool hidden;
    };
    // Dots are 7 points wide with gaps of 9, so five of them need 5 * 7 + 4 * 9 = 71. A single
    // page hides the control, whereas no pages leave it shown with a width of 0.
    for (const Case& c : {Case{5, {71, 7}, false}, Case{1, {7, 7}, true}, Case{0, {0, 7}, false}}) {
        SCOPED_TRACE(c.pages);
        auto control = vn::make<VNVornPageControl>();
        control->setNumberOfPages(c.pages);
        EXPECT_EQ(control->intrinsicContentSize(), c.size);
        EXPECT_EQ(control->isHidden(), c.hidden);
        EXPECT_EQ(control->views().size(), c.pages);
    }
}

TEST(VNVornPageControl, RebuildsAndAnimatesOnlyOnChange) {
    UiHarness ui;
    auto control = vn::make<VNVornPageControl>();
    control->setNumberOfPages(3);
    EXPECT_EQ(control->views()[0]->backgroundColor(), VNColorAccent());
    EXPECT_EQ(control->views()[1]->backgroundColor(), VNColorTextSecondary());
    auto rebuilds = control->rebuildCount();
    // The same count again must keep the dots, and the rebuild counter shows it.
    control->setNumberOfPages(3);
    EXPECT_EQ(control->rebuildCount(), rebuilds);

    AnimationLog::clear();
    control->setCurrentPage(2);
    // A change of page is one animation. Choosing the same page again below must leave the number
    // of records at one.
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_DOUBLE_EQ(AnimationLog::records()[0].duration, 0.125);
    EXPECT_EQ(control->views()[2]->backgroundColor(), VNColorAccent());
    control->setCurrentPage(2);
    EXPECT_EQ(AnimationLog::records().size(), 1u);

    // An index beyond the last dot is accepted and highlights none of them; it is not pulled back
    // to the last page.
    control->setCurrentPage(7);
    for (const auto& dot : control->views()) EXPECT_EQ(dot->backgroundColor(), VNColorTextSecondary());

    // Kept for comparison: a new spacing changes the constants of the existing constraints and
    // does not create new dots.
    auto dots = control->views();
    control->setPageSpacing(4);
    control->layoutIfNeeded();
    EXPECT_EQ(control->views(), dots) << "the dots stay";
    ASSERT_EQ(control->spacingConstraints().size(), 2u);
    for (const auto& constraint : control->spacingConstraints()) EXPECT_DOUBLE_EQ(constraint->constant, 4);
    // Three dots and two gaps of 4 give 3 * 7 + 2 * 4 = 29.
    EXPECT_EQ(control->intrinsicContentSize(), (Size{29, 7}));
}

TEST(VNVornPageControl, RebuildingTheDotsLeavesNoConstraintsOfOldOnesBehind) {
    auto control = vn::make<VNVornPageControl>();
    control->setNumberOfPages(4);
    // The number for four dots on a fresh control, which the rounds below must come back to.
    size_t placed = control->constraints().size();
    // A carousel reloaded again and again: the control holds only what its current dots need.
    for (int round = 0; round < 20; ++round) {
        // Going by way of three pages makes every call a real change, since an unchanged count
        // rebuilds nothing and the loop would then prove nothing.
        control->setNumberOfPages(3);
        control->setNumberOfPages(4);
    }
    EXPECT_EQ(control->constraints().size(), placed);
    control->setNumberOfPages(0);
    EXPECT_TRUE(control->constraints().empty());
}

TEST(VNVornPageControl, AControlOfManyPagesRebuildsWithoutStalling) {
#ifdef VORN_THREAD_SANITIZER
    GTEST_SKIP() << "sized for the usual build, one thread: instrumented it takes minutes and finds nothing more";
#endif
    // Forty thousand dots: taken away one by one, each looking through the ties of all the others,
    // they would outlast the test's time limit.
    auto control = vn::make<VNVornPageControl>();
    // No time is measured here. A removal whose cost grows with the square of the number of dots
    // shows itself by running into the time limit.
    control->setNumberOfPages(40000);
    control->setNumberOfPages(3);
    EXPECT_EQ(control->views().size(), 3u);
    EXPECT_EQ(control->spacingConstraints().size(), 2u);
    EXPECT_EQ(control->constraints().size(), 3u * 2) << "a vertical centre and a left edge for each dot";
    // These two belong to the dot itself, which is why they do not appear in the control's own
    // number above.
    for (const auto& dot : control->views()) EXPECT_EQ(dot->constraints().size(), 2u) << "its own width and height";
    control->setNumberOfPages(0);
    EXPECT_TRUE(control->constraints().empty());
}

// --- Section index label ---

namespace {
// Writes down the title of each label that reports focus, so that both the order and the number of
// reports can be checked. A label without a title is noted as an empty string.
struct IndexDelegate : VNSectionIndexLabelViewDelegate {
    std::vector<std::string> focused;
    void sectionIndexLabelWasFocused(VNSectionIndexLabelView& label) override { focused.push_back(label.indexTitle().value_or("")); }
};
}  // namespace

TEST(VNSectionIndexLabelView, TitlesAndHighlightStates) {
    LogCapture capture;
    auto label = vn::make<VNSectionIndexLabelView>();
    EXPECT_EQ(label->intrinsicContentSize(), (Size{25, 15}));
    EXPECT_TRUE(label->indexTitleLabel()->adjustsFontSizeToFitWidth());
    label->setIndexTitle("AB");
    // The same title again is not looked at a second time, so the warning stays at one. The title
    // is shown in full in spite of the warning.
    label->setIndexTitle("AB");
    EXPECT_EQ(capture.count("Section index label title 'AB' isn't one character."), 1u);
    EXPECT_EQ(label->indexTitleLabel()->text(), "AB");
    label->setIndexTitle("É");
    // The shorter text also matches the warning about "AB", so a count of one means that nothing
    // new was logged. The length is taken in characters: counting the bytes of the UTF-8 text
    // would give two and warn wrongly.
    EXPECT_EQ(capture.count("isn't one character"), 1u) << "one character, two bytes";

    auto background = View::createWithFrame(Rect{});
    label->setSelectedBackgroundView(background);
    // The highlight drives three things together: the label's alpha, the text colour and the alpha
    // of the selected background. Switching it off first and then on checks both ends.
    label->setHighlighted(false);
    EXPECT_DOUBLE_EQ(label->alpha(), 0.4);
    EXPECT_EQ(label->indexTitleLabel()->textColor(), VNColorTextPrimary());
    EXPECT_DOUBLE_EQ(background->alpha(), 0);
    label->setHighlighted(true);
    EXPECT_DOUBLE_EQ(label->alpha(), 1);
    EXPECT_EQ(label->indexTitleLabel()->textColor(), VNColorBackground());
    EXPECT_DOUBLE_EQ(background->alpha(), 1);
}

TEST(VNSectionIndexLabelView, FocusMovingAlongTheIndexScalesAndTellsTheDelegateOnce) {
    auto delegate = std::make_shared<IndexDelegate>();
    auto a = vn::make<VNSectionIndexLabelView>();
    auto b = vn::make<VNSectionIndexLabelView>();
    a->setIndexTitle("A");
    b->setIndexTitle("B");
    a->setDelegate(delegate);
    b->setDelegate(delegate);
    auto outside = vn::make<VNSectionIndexLabelView>();
    outside->setDelegate(delegate);

    // Focus arrives from a view that is not an index label. The letter grows, but the delegate
    // hears nothing, as the user has not yet moved along the index.
    ASSERT_TRUE(FocusSystem::moveFocus(View::createWithFrame(Rect{}), a));
    EXPECT_TRUE(delegate->focused.empty()) << "entering the index from elsewhere";
    EXPECT_EQ(a->transform(), AffineTransform::makeScale(1.5, 1.5));

    // A move between two labels is what counts as choosing a letter. The one gaining focus reports
    // it, so B appears in the list and A does not.
    ASSERT_TRUE(FocusSystem::moveFocus(a, b));
    EXPECT_EQ(delegate->focused, std::vector<std::string>{"B"});
    EXPECT_EQ(b->transform(), AffineTransform::makeScale(1.5, 1.5));
    EXPECT_DOUBLE_EQ(b->alpha(), 1);
    EXPECT_TRUE(a->transform().isIdentity());
    // The letter left behind is dimmed, because another letter has taken over the highlight.
    EXPECT_DOUBLE_EQ(a->alpha(), 0.4);

    // Nothing takes the focus here, so the letter shrinks back but keeps its highlight, and no
    // further report is made.
    ASSERT_TRUE(FocusSystem::moveFocus(b, nullptr));
    EXPECT_TRUE(b->transform().isIdentity());
    EXPECT_DOUBLE_EQ(b->alpha(), 1) << "leaving the index keeps the last letter highlighted";
    EXPECT_EQ(delegate->focused.size(), 1u);
}

// --- Padded content and button footer ---

TEST(VNPaddedContentView, OnlySubviewsTakeTouchesEvenBeyondItsBounds) {
    auto root = View::createWithFrame(RectMake(0, 0, 300, 300));
    auto behind = View::createWithFrame(RectMake(0, 0, 300, 300));
    root->addSubview(behind);
    auto padded = View::createWithFrame<VNPaddedContentView>(RectMake(0, 0, 100, 100));
    root->addSubview(padded);
    // Covers 80 to 130 in both directions and so sticks out of its parent, which ends at 100, by
    // 30 points.
    auto sticking = View::createWithFrame(RectMake(80, 80, 50, 50));
    padded->addSubview(sticking);

    // The padded view lies over this point but has no subview there, so the touch passes through
    // it to the view behind.
    EXPECT_EQ(root->hitTest(Point{10, 10}), behind);
    EXPECT_EQ(root->hitTest(Point{90, 90}), sticking);
    // Asked of the padded view directly. A hit test that first checked its own bounds would turn
    // this point down.
    EXPECT_EQ(padded->hitTest(Point{120, 120}), sticking) << "outside the padded view's bounds";

    // Like any view, a padded view that does not show or takes no touches gives none to its
    // subviews: the touch reaches what lies behind.
    struct Case {
        const char* name;
        // Each row can undo its change. The second hit test in the loop then shows that the change
        // alone made the difference, and the next row starts from a view that takes touches again.
        std::function<void(View&)> apply, undo;
    } cases[] = {
        {"hidden", [](View& v) { v.setHidden(true); }, [](View& v) { v.setHidden(false); }},
        {"transparent", [](View& v) { v.setAlpha(0); }, [](View& v) { v.setAlpha(1); }},
        {"no interaction", [](View& v) { v.setUserInteractionEnabled(false); }, [](View& v) { v.setUserInteractionEnabled(true); }},
    };
    for (const auto& c : cases) {
        c.apply(*padded);
        EXPECT_EQ(root->hitTest(Point{90, 90}), behind) << c.name;
        c.undo(*padded);
        EXPECT_EQ(root->hitTest(Point{90, 90}), sticking) << c.name;
    }
}

TEST(VNPaddedContentViewConfigurator, SetsMarginsAndWidthAndLogsMissingConstraints) {
    LogCapture capture;
    auto configurator = vn::make<VNPaddedContentViewConfigurator>();
    auto margin = vn::make<LayoutConstraint>();
    auto width = vn::make<LayoutConstraint>();
    // One margin where at least two are wanted: the shortfall is logged, and the constraint that
    // is there is still set.
    configurator->marginConstraints = {margin};
    configurator->setMaxWidthConstraint(width);
    // Called by hand, as loading from a nib would do. The constraints have to be connected
    // beforehand, because this is the step that sets their constants.
    configurator->awakeFromNib();
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: self.marginConstraints.count >= 2"), 1u);
    EXPECT_DOUBLE_EQ(margin->constant, 10);
    EXPECT_DOUBLE_EQ(width->constant, 628);
}

TEST(VNButtonTableFooterView, ReportsIndexesAndSizesByAxis) {
    struct Delegate : VNButtonTableFooterViewDelegate {
        std::vector<uint64_t> taps;
        void buttonTableFooterButtonWasTappedAtIndex(VNButtonTableFooterView&, uint64_t index) override { taps.push_back(index); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto footer = vn::make<VNButtonTableFooterView>();
    footer->setDelegate(delegate);
    // Without buttons the footer still has a height of 62, and every height below is built on it.
    EXPECT_DOUBLE_EQ(footer->intrinsicContentSize().height, 62);
    footer->setButtonAxis(LayoutConstraintAxis::Horizontal);
    footer->addButtonWithTitleStyle("Keep", 16);
    footer->addButtonWithTitleStyle("Delete", 17);
    // Stops the test if a button is missing, as the lines below fetch both by index and use them
    // at once.
    ASSERT_EQ(footer->numberOfButtons(), 2u);
    EXPECT_EQ(footer->stackView()->distribution(), StackViewDistribution::FillEqually);
    // The second button is tapped first, so the list shows that the index belongs to the button
    // and not to the order of the taps.
    std::dynamic_pointer_cast<Control>(footer->buttonAtIndex(1))->sendActionsForControlEvents(ControlEventTouchUpInside);
    std::dynamic_pointer_cast<Control>(footer->buttonAtIndex(0))->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(delegate->taps, (std::vector<uint64_t>{1, 0}));

    // As the stack lays them out (the headless stack does not size its views).
    const double h = 44;
    for (uint64_t i = 0; i < 2; ++i) footer->buttonAtIndex(i)->setFrame(RectMake(0, 0, 100, h));
    // Side by side the buttons share one row, so a single button height counts: 44 + 62 = 106.
    EXPECT_DOUBLE_EQ(footer->intrinsicContentSize().height, h + 62);
    footer->setButtonAxis(LayoutConstraintAxis::Vertical);
    footer->stackView()->setSpacing(8);
    EXPECT_EQ(footer->stackView()->distribution(), StackViewDistribution::Fill);
    // Stacked, both buttons and the gap between them count: 2 * 44 + 8 + 62 = 158. The width is
    // taken over from the size passed in.
    EXPECT_DOUBLE_EQ(footer->sizeThatFits(Size{320, 0}).height, 2 * h + 62 + 8);
    EXPECT_DOUBLE_EQ(footer->sizeThatFits(Size{320, 0}).width, 320);

    // A reused footer must start without the buttons of its earlier section.
    footer->prepareForReuse();
    EXPECT_EQ(footer->numberOfButtons(), 0u);
    EXPECT_EQ(vn_backgroundColor(*footer), VNColorBackground());

    LogCapture capture;
    // The style is neither of the two the message names. That is logged, but the button is added
    // all the same.
    footer->addButtonWithTitleStyle("Odd", 3);
    EXPECT_EQ(footer->numberOfButtons(), 1u);
    EXPECT_EQ(capture.count("style == VNStyleFooterButton || style == VNStyleFooterDestructiveButton"), 1u);
}

// --- Slider ---

namespace {
// A slider 200 points wide and 5 high. At the default value of 0.5 the middle of the thumb lies at
// x 100, and the positions in the tests below are worked out from that.
std::shared_ptr<VNVornSlider> slider(double value = 0.5) {
    auto s = vn::make<VNVornSlider>();
    s->setFrame(RectMake(0, 0, 200, 5));
    s->setValue(value);
    return s;
}
}  // namespace

TEST(VNVornSlider, BufferedAndPrunedValuesSnapToTheEnds) {
    auto s = slider();
    // Values very close to an end count as the end: 0.995 becomes 1 and 0.005 becomes 0, while 0.7
    // is kept as it is.
    s->setBufferedValue(0.995f);
    EXPECT_FLOAT_EQ(s->bufferedValue(), 1.0f);
    s->setPrunedValue(0.005f);
    EXPECT_FLOAT_EQ(s->prunedValue(), 0.0f);
    s->setBufferedValue(0.7f);
    EXPECT_FLOAT_EQ(s->bufferedValue(), 0.7f);
}

TEST(VNVornSlider, RegionsStayOnTheirSideOfTheThumb) {
    // The buffered region runs from the thumb to the right, the pruned one from the left edge
    // towards the thumb. Buffered 0.8 ends at 160, which leaves 160 - 101 = 59 points, and pruned
    // 0.3 is 60 wide. In the second row buffered 0.4 ends at 80, left of the thumb, so it is
    // hidden, and pruned 0.9 is cut off at 99. With a maximum of 0 there is no scale to place
    // either region on, and both are hidden.
    struct Case {
        double maximum;
        float buffered, pruned;
        bool bufferedShown, prunedShown;
        Rect bufferedFrame, prunedFrame;
    };
    // Value 0.5 on 200 points: the visible thumb spans x 99 to 101.
    const Case cases[] = {
        {1, 0.8f, 0.3f, true, true, RectMake(101, 0, 59, 5), RectMake(0, 0, 60, 5)},
        {1, 0.4f, 0.9f, false, true, Rect{}, RectMake(0, 0, 99, 5)},
        {1, 0.8f, 0, true, false, RectMake(101, 0, 59, 5), Rect{}},
        {0, 0.8f, 0.3f, false, false, Rect{}, Rect{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffered);
        auto s = slider();
        s->maximumValue = c.maximum;
        s->setBufferedValue(c.buffered);
        s->setPrunedValue(c.pruned);
        s->layoutIfNeeded();
        EXPECT_EQ(!s->bufferedImageView()->isHidden(), c.bufferedShown);
        EXPECT_EQ(!s->prunedImageView()->isHidden(), c.prunedShown);
        // The frame of a hidden region is of no interest, so it is compared only where the region
        // shows.
        if (c.bufferedShown) {
            EXPECT_EQ(s->bufferedImageView()->frame(), c.bufferedFrame);
        }
        if (c.prunedShown) {
            EXPECT_EQ(s->prunedImageView()->frame(), c.prunedFrame);
        }
        if (c.bufferedShown && c.prunedShown) {
            EXPECT_EQ(s->subviews().back(), s->prunedImageView()) << "pruned in front";
        }
    }
}

TEST(VNVornSlider, RegionsThatAreNotANumberStayHidden) {
    auto s = slider();
    s->setBufferedValue(0.8f);
    s->setPrunedValue(0.3f);
    // Lays out both regions with ordinary values first, so that they are visible and have to be
    // hidden again afterwards.
    s->layoutIfNeeded();
    ASSERT_FALSE(s->bufferedImageView()->isHidden());
    ASSERT_FALSE(s->prunedImageView()->isHidden());
    // Every ordered comparison with a NaN is false, so a check such as "width is at most 0" would
    // not catch it, and the region would be laid out with a width that is not a number.
    s->setBufferedValue(std::nanf(""));
    s->setPrunedValue(std::nanf(""));
    s->layoutIfNeeded();
    EXPECT_TRUE(s->bufferedImageView()->isHidden()) << s->bufferedImageView()->frame().size.width;
    EXPECT_TRUE(s->prunedImageView()->isHidden()) << s->prunedImageView()->frame().size.width;
}

TEST(VNVornSlider, ThumbIsGrabbedWithin15PointsAndScrubsSlowerFartherAway) {
    auto s = slider();
    // A width of -1 is UIKit's way of saying that a view has no natural width, so the layout
    // decides it.
    EXPECT_EQ(s->intrinsicContentSize(), (Size{-1, 5}));
    EXPECT_EQ(s->thumbRectForBoundsTrackRectValue(s->bounds(), s->bounds(), 0.5).size, (Size{62, 39}));
    // The point lies 12 points above the slider's top edge and is still accepted, because the area
    // that takes touches is larger than the slider itself. The refused point is at the same
    // height, so only its distance to the side makes the difference.
    EXPECT_TRUE(s->pointInside(Point{100, -12}));
    EXPECT_FALSE(s->pointInside(Point{141, -12})) << "40 points to the side of the thumb";
    EXPECT_FALSE(s->beginTrackingAt(Point{141, -12}));

    int changes = 0;
    s->addActionForControlEvents([&](Control&) { ++changes; }, ControlEventValueChanged);
    ASSERT_TRUE(s->beginTrackingAt(Point{100, -12}));
    // The track is 5 high, so 2.5 is its middle and the finger is now 120 points above it. That
    // far away the thumb moves at a quarter of the finger's speed.
    s->continueTrackingAt(Point{100, 2.5 - 120});
    EXPECT_DOUBLE_EQ(s->scrubbingSpeed(), 0.25);
    s->continueTrackingAt(Point{140, 2.5 - 120});
    // Forty points on a track of 200 would be 0.2 at full speed. A quarter of that is 0.05, so the
    // value becomes 0.55.
    EXPECT_NEAR(s->value, 0.5 + 40.0 / 200 * 0.25, 1e-9);
    s->endTrackingAt(Point{140, 2.5 - 120});
    // Grabbing the thumb reports no change of its own.
    EXPECT_EQ(changes, 3) << "two moves and the end";

    s->setVariableScrubbingSpeedEnabled(false);
    // Switched off, a single full speed remains, and with it no distance at which the speed would
    // change.
    EXPECT_EQ(s->scrubbingSpeeds(), std::vector<double>{1.0});
    EXPECT_TRUE(s->scrubbingSpeedChangePositions().empty());
}

TEST(VNVornSlider, ScrubbingThatEndsAwayFromTheSliderEndsAsATouchUpOutside) {
    struct Case {
        const char* what;
        Point end;
        uint32_t expected;
    } cases[] = {
        {"lifted on the track", Point{140, 2.5}, ControlEventTouchUpInside},
        {"lifted 120 points above", Point{140, 2.5 - 120}, ControlEventTouchUpOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = slider();
        // Both events go into one list, so a slider that sent both of them, or neither, fails as
        // well as one that sent the wrong one.
        std::vector<uint32_t> ups;
        s->addActionForControlEvents([&](Control&) { ups.push_back(ControlEventTouchUpInside); }, ControlEventTouchUpInside);
        s->addActionForControlEvents([&](Control&) { ups.push_back(ControlEventTouchUpOutside); }, ControlEventTouchUpOutside);
        ASSERT_TRUE(s->beginTrackingAt(Point{100, 2.5}));
        s->continueTrackingAt(c.end);
        // Read after the last move, as lifting the finger must not shift the value again, not even
        // at the slower speed far above the track.
        double value = s->value;
        s->endTrackingAt(c.end);
        EXPECT_EQ(ups, std::vector<uint32_t>{c.expected});
        EXPECT_EQ(s->value, value) << "the value stays where the last move left it";
        EXPECT_FALSE(s->isTracking());
    }
}

TEST(VNVornSlider, NilColoursGiveTheDefaultsExceptTheThumbs) {
    auto s = slider();
    // Another colour is set first, so that nil has to bring the default back and cannot pass by
    // leaving things unchanged.
    s->setMinimumTrackColor(VNColorWhite());
    s->setMinimumTrackColor(nullptr);
    EXPECT_TRUE(colorsEqual(s->minimumTrackColor(), VNColorAccent()));
    s->setMaximumTrackColor(nullptr);
    EXPECT_TRUE(colorsEqual(s->maximumTrackColor(), Color::colorWithRedGreenBlueAlpha(0, 0, 0, 0.5)));
    s->setBufferedTrackColor(VNColorAccent());
    s->setBufferedTrackColor(nullptr);
    EXPECT_TRUE(colorsEqual(s->bufferedTrackColor(), Color::colorWithRedGreenBlueAlpha(0.31, 0.31, 0.31, 1)));
    s->setPrunedTrackColor(nullptr);
    EXPECT_TRUE(colorsEqual(s->prunedTrackColor(), VNColorAccentDark()));
    s->setThumbColor(nullptr);
    // The thumb has no default colour to fall back on, so nil stays nil.
    EXPECT_EQ(s->thumbColor(), nullptr);

    s->setThumbColor(VNColorAccent());
    auto thumb = std::dynamic_pointer_cast<VNKImage>(s->currentThumbImage());
    ASSERT_TRUE(thumb);
    // The coloured thumb is an image of 2 by 9 points. It is compared by its pixels, since the
    // expected image is created afresh.
    EXPECT_TRUE(vn_imagesEqual(thumb, vn_imageWithColorSize(VNColorAccent(), Size{2, 9})));
    s->setUserInteractionEnabled(false);
    thumb = std::dynamic_pointer_cast<VNKImage>(s->currentThumbImage());
    // Either no image at all or a different one is accepted here, so the pointer is checked before
    // the comparison.
    EXPECT_FALSE(thumb && vn_imagesEqual(thumb, vn_imageWithColorSize(VNColorAccent(), Size{2, 9}))) << "no visible thumb";
    s->setUserInteractionEnabled(true);
    thumb = std::dynamic_pointer_cast<VNKImage>(s->currentThumbImage());
    // The colour was kept while the slider was disabled, so enabling it brings the same thumb back
    // without setting it again.
    EXPECT_TRUE(thumb && vn_imagesEqual(thumb, vn_imageWithColorSize(VNColorAccent(), Size{2, 9})));
}

TEST(VNVornSlider, ASecondSetUpIsLogged) {
    LogCapture capture;
    auto s = slider();
    // Creating the slider has already run the set-up once, so this call finds the buffered image
    // view in place and logs the failed condition.
    s->commonInit();
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: !self.bufferedImageView"), 1u);
}
