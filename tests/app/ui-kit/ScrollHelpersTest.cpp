/*
 * Exercises the scroll view helpers through recording delegates: a call goes into a helper or a
 * scroll view, and the test reads back what the recorders heard or where the offset ended up. The
 * multicast tests come first because later helpers rest on it: the constraint binder joins a
 * scroll view's delegates beside a recorder. Paging, edge and progress helpers are checked as
 * arithmetic on frame, content size, inset and offset. The parallax controller is driven from a
 * fake view that keeps the delegate and data source it is given. The recorders must be held by the
 * test, since the multicast does not keep its delegates alive.
 */
#include "app/ui-kit/VNScrollHelpers.h"
#include "app/ui-kit/VNSmallControls.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {

// The calls go into one list in order of arrival, so comparing the list checks order and repeats
// as well as presence.
struct ScrollRecorder : platform::runtime::Object, ScrollViewDelegate {
    std::vector<std::string> calls;
    void scrollViewDidScroll(ScrollView&) override { calls.push_back("scroll"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("decelerated"); }
};

// Takes only the end of deceleration.
struct DecelerationOnly : platform::runtime::Object, ScrollViewDelegate {
    // It leaves scrollViewDidScroll at the interface's default, so a multicast that forwards a
    // scroll must get along with a delegate that ignores it.
    int ends = 0;
    void scrollViewDidEndDecelerating(ScrollView&) override { ++ends; }
};

// Not a scroll delegate at all.
struct Bystander : platform::runtime::Object {};

// Frame and content are both 200 high, which leaves sideways scrolling as the one thing that
// varies. Width and content width are passed on unchecked, so a test can hand in zero, negative or
// NaN sizes.
std::shared_ptr<ScrollView> pagedScrollView(double width, double contentWidth) {
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, width, 200));
    scrollView->setPagingEnabled(true);
    scrollView->setContentSize(Size{contentWidth, 200});
    return scrollView;
}

}  // namespace

// The three recorders stay alive in local variables until the end, so they leave the multicast
// here by explicit removal. The fourth one leaves by being destroyed.
TEST(VNMulticastDelegate, DeliversToEveryLiveDelegateThatTakesTheMessage) {
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 480));
    auto first = std::make_shared<ScrollRecorder>(), second = std::make_shared<ScrollRecorder>();
    auto decelerationOnly = std::make_shared<DecelerationOnly>();
    vn_addDelegate(*scrollView, first);
    vn_addDelegate(*scrollView, second);
    vn_addDelegate(*scrollView, decelerationOnly);
    // Taken after the first three adds. Just one more add runs before the check below, and it
    // raises the count by two.
    size_t assignments = scrollView->delegateAssignments();

    scrollView->setContentOffset({0, 10});
    scrollView->endDecelerating();
    EXPECT_EQ(first->calls, (std::vector<std::string>{"scroll", "decelerated"}));
    EXPECT_EQ(second->calls, first->calls);
    EXPECT_EQ(decelerationOnly->ends, 1);

    {
        // This variable holds the one strong reference the test has. If the multicast kept its
        // delegates alive, the list would still have four entries after the block.
        auto released = std::make_shared<ScrollRecorder>();
        vn_addDelegate(*scrollView, released);
    }
    EXPECT_EQ(vn_multicastDelegate(*scrollView)->delegates().size(), 3u) << "a released delegate leaves by itself";
    scrollView->setContentOffset({0, 20});
    // Two calls from before and one for the move to 20: the delegate released in between does not
    // stop delivery to the others.
    EXPECT_EQ(first->calls.size(), 3u);

    // Each add sets the delegate anew so the scroll view reads it again.
    EXPECT_EQ(scrollView->delegateAssignments(), assignments + 2);
    // The scroll view sees a single delegate, the multicast itself. The individual delegates are
    // reached through it.
    EXPECT_EQ(std::dynamic_pointer_cast<VNMulticastDelegate>(scrollView->delegate()), vn_multicastDelegate(*scrollView));

    // Removal goes by raw pointer, so the caller needs no shared ownership of the delegate it
    // takes out.
    vn_removeDelegate(*scrollView, first.get());
    vn_removeDelegate(*scrollView, second.get());
    EXPECT_TRUE(scrollView->delegate()) << "one delegate remains";
    vn_removeDelegate(*scrollView, decelerationOnly.get());
    EXPECT_FALSE(scrollView->delegate()) << "after the last one the scroll view has no delegate";
}

namespace {

// A list screen: its table's rows are 60 points high and it hears of every selection.
struct RowsScreen : platform::runtime::Object, TableViewDataSource, TableViewDelegate {
    // Paths are kept rather than counted, so the test can tell that the right row arrived and that
    // it arrived once.
    std::vector<IndexPath> selected;
    int scrolls = 0;
    int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return 3; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override {
        return vn::make<TableViewCell>();
    }
    // The row height, 60, and the header height below, 28, differ, so a mix-up of the two answers
    // would show in the row rectangles.
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) override { return 60; }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, int64_t) override { return 28; }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& path) override { selected.push_back(path); }
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
};

}  // namespace

// A stretching header or a cell animator joins a table's delegates: the screen keeps its row
// heights and selections.
TEST(VNMulticastDelegate, ATableKeepsItsOwnDelegateAmongTheOthers) {
    // Data source and both delegates are in place before reloadData, so the heights the table
    // works with come through the multicast. The recorder, added last, has no heights to give and
    // must not hide the screen's answers.
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 480));
    auto screen = std::make_shared<RowsScreen>();
    auto recorder = std::make_shared<ScrollRecorder>();
    table->setDataSource(screen);
    vn_addDelegate(*table, screen);
    vn_addDelegate(*table, recorder);
    table->reloadData();
    // Row 1 is 60 high by the screen's answer, and row 0 starts at 28, directly under the header.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 60);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, 28) << "below the screen's section header";
    ASSERT_TRUE(table->tableDelegate());
    // The selection is sent straight to the table's delegate, with no simulated touch. It has to
    // pass through the multicast to reach the screen.
    table->tableDelegate()->tableViewDidSelectRowAtIndexPath(*table, {0, 2});
    EXPECT_EQ(screen->selected, (std::vector<IndexPath>{{0, 2}}));
    table->setContentOffset({0, 10});
    EXPECT_EQ(screen->scrolls, 1);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"scroll"}));

    // Keeping this pointer lets the test question the multicast after a delegate has been taken
    // out.
    auto multicast = vn_multicastDelegate(*table);
    EXPECT_TRUE(multicast->respondsToSelector("tableView:heightForRowAtIndexPath:"));
    EXPECT_TRUE(multicast->conformsToProtocol("TableViewDelegate"));
    vn_removeDelegate(*table, screen.get());
    // The answer is worked out from the delegates present now. With the screen gone the recorder
    // is left, and it is no table delegate, so the selector is no longer answered.
    EXPECT_FALSE(multicast->respondsToSelector("tableView:didSelectRowAtIndexPath:")) << "the scroll recorder takes no selections";
}

TEST(VNMulticastDelegate, AnswersOnlyForMessagesSomeDelegateTakes) {
    // No scroll view is involved: the answers depend on the delegates added and on nothing else.
    // An empty multicast answers for no scroll message.
    auto multicast = vn::make<VNMulticastDelegate>();
    EXPECT_FALSE(multicast->respondsToSelector("scrollViewDidScroll:"));
    auto bystander = std::make_shared<Bystander>();
    // Being in the list is not enough. A bystander implements no scroll interface, so the answer
    // stays false until the recorder joins.
    multicast->addDelegate(bystander);
    EXPECT_FALSE(multicast->respondsToSelector("scrollViewDidScroll:"));
    auto recorder = std::make_shared<ScrollRecorder>();
    multicast->addDelegate(recorder);
    EXPECT_TRUE(multicast->respondsToSelector("scrollViewDidScroll:"));
    EXPECT_FALSE(multicast->respondsToSelector("collectionView:didSelectItemAtIndexPath:"));
    EXPECT_FALSE(multicast->respondsToSelector("tableView:heightForRowAtIndexPath:"));
    EXPECT_TRUE(multicast->conformsToProtocol("ScrollViewDelegate"));
}

TEST(VNPagination, PagesFollowTheFrameWidth) {
    // 1000 / 320 is 3.125, and a started page counts as a whole one, hence 4.
    auto scrollView = pagedScrollView(320, 1000);
    EXPECT_EQ(vn_numberOfPages(*scrollView), 4u);
    struct Case {
        double offset;
        uint64_t page;
    } cases[] = {{0, 0}, {159, 0}, {160, 1}, {479, 1}, {480, 2}, {2000, 2}};
    // The page changes at the half-way point: 159 / 320 is just under 0.5 and stays on page 0,
    // while 160 / 320 is 0.5 and gives page 1. An offset of 2000 is first clamped to 680, and 680
    // / 320 = 2.125 gives page 2, although there are four pages.
    for (const auto& c : cases) {
        scrollView->setContentOffset({c.offset, 0});
        EXPECT_EQ(vn_currentPage(*scrollView), c.page) << c.offset;
    }
    // The largest offset is content width less frame width: 1000 - 320 = 680.
    EXPECT_EQ(vn_sanitizedCurrentOffsetX(*scrollView), 680) << "an offset past the end is clamped";

    scrollView->setContentOffset({400, 0});
    // Progress is the distance from the starting offset in page widths: (400 - 320) / 320 = 0.25.
    // From 0 it would be 1.25, so it is capped at 1.
    EXPECT_DOUBLE_EQ(vn_progressForInitialContentOffset(*scrollView, 320), 0.25);
    EXPECT_DOUBLE_EQ(vn_progressForInitialContentOffset(*scrollView, 0), 1) << "more than a page counts as one";

    // The target is page times width, 3 * 320 = 960. It is not held to the 680 limit used for the
    // sanitized offset.
    vn_scrollToPage(*scrollView, 3, false);
    EXPECT_EQ(scrollView->contentOffset(), (Point{960, 0}));

    // With a frame width of 0 the page arithmetic would divide by zero, so each of the three
    // helpers has to answer 0.
    auto empty = pagedScrollView(0, 1000);
    EXPECT_EQ(vn_numberOfPages(*empty), 0u);
    EXPECT_EQ(vn_currentPage(*empty), 0u);
    EXPECT_EQ(vn_progressForInitialContentOffset(*empty, 0), 0);

    // Sizes and offsets worked out from a server's numbers can be NaN; such a pager shows no pages.
    const double nan = std::nan("");
    struct Odd {
        double width, contentWidth, offset;
    } odd[] = {{nan, 1000, 0}, {320, nan, 0}, {320, 1000, nan}, {-320, 1000, 0}};
    // The count is only bounded by 4 because the row with the NaN offset has ordinary sizes, and
    // 1000 / 320 still makes up to four pages. Current page and progress must be 0 in each row.
    for (const auto& o : odd) {
        auto pager = pagedScrollView(o.width, o.contentWidth);
        pager->setContentOffset({o.offset, 0});
        EXPECT_LE(vn_numberOfPages(*pager), 4u) << o.width << " " << o.contentWidth << " " << o.offset;
        EXPECT_EQ(vn_currentPage(*pager), 0u) << o.width << " " << o.contentWidth << " " << o.offset;
        EXPECT_EQ(vn_progressForInitialContentOffset(*pager, 0), 0) << o.width << " " << o.contentWidth << " " << o.offset;
    }
}

// The top inset moves the resting top from 0 to -64. At -63 the view is one point away from it,
// which the plain check rejects and a tolerance of 1.5 accepts.
TEST(VNScrollAdditions, TopBottomAndProgress) {
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 400));
    scrollView->setContentInset(EdgeInsets{64, 0, 10, 0});
    scrollView->setContentSize(Size{640, 1000});
    scrollView->setContentOffset({0, -64});
    EXPECT_TRUE(vn_isScrolledAtTop(*scrollView));
    scrollView->setContentOffset({0, -63});
    EXPECT_FALSE(vn_isScrolledAtTop(*scrollView));
    EXPECT_TRUE(vn_isScrolledAtTopWithOffset(*scrollView, 1.5f));

    scrollView->setContentOffset({30, 200});
    // Only y moves, from 200 to -64; the sideways position of 30 is kept.
    vn_scrollToTopAnimated(*scrollView, false);
    EXPECT_EQ(scrollView->contentOffset(), (Point{30, -64}));

    // 1000 - 400 + 10: the bottom is at 610.
    scrollView->setContentOffset({0, 609});
    EXPECT_FALSE(vn_isScrolledAtBottom(*scrollView));
    scrollView->setContentOffset({0, 610});
    EXPECT_TRUE(vn_isScrolledAtBottom(*scrollView));
    scrollView->setContentOffset({0, 0});
    // The target is 1000 - 400 = 600. The bottom inset of 10 is not added here, while the check
    // above counts it and turns true at 610.
    vn_scrollToBottomAnimated(*scrollView, false);
    EXPECT_EQ(scrollView->contentOffset().y, 600);

    scrollView->setContentOffset({160, 0});
    // Progress divides by the full content width, 160 / 640 = 0.25, not by the 320 points that can
    // be scrolled, which would give 0.5.
    EXPECT_DOUBLE_EQ(vn_scrollProgress(*scrollView), 0.25);
    // Pulling past the left edge is held at 0, and a content width of 0 also gives 0 instead of a
    // division by zero.
    scrollView->setContentOffset({-50, 0});
    EXPECT_EQ(vn_scrollProgress(*scrollView), 0);
    scrollView->setContentSize(Size{0, 1000});
    EXPECT_EQ(vn_scrollProgress(*scrollView), 0);
}

// Points are in the scroll view's own coordinates, which move with the offset. At offset -100,
// window y 50 is -50 inside, above the content, so the tap falls to the view behind. Window y 150
// is 50 inside and stays with the scroll view. The view behind must be added first to lie
// underneath.
TEST(VNInsetScrollView, TouchesAboveTheContentPassThrough) {
    UiHarness ui;
    auto behind = ui.addView(RectMake(0, 0, 320, 400));
    auto scrollView = View::createWithFrame<VNInsetScrollView>(RectMake(0, 0, 320, 400));
    EXPECT_FALSE(scrollView->delaysContentTouches());
    ui.window()->addSubview(scrollView);
    scrollView->setContentInset(EdgeInsets{100, 0, 0, 0});
    scrollView->setContentOffset({0, -100});
    EXPECT_FALSE(scrollView->pointInside({10, -1}));
    EXPECT_TRUE(scrollView->pointInside({10, 0}));
    EXPECT_EQ(ui.touches().tapAt({10, 50}), behind) << "the inset area shows what lies behind";
    EXPECT_EQ(ui.touches().tapAt({10, 150}), scrollView);
}

// The constraint ties the header's bottom to the scroll view's top, the shape that awakeFromNib
// checks for. Its constant starts at 5 so that the change to 0 on attaching can be seen.
TEST(VNConstraintToScrollViewBinder, ConstantFollowsThePullPastTheTop) {
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 480));
    auto header = View::createWithFrame(RectMake(0, 0, 320, 100));
    auto other = std::make_shared<ScrollRecorder>();
    vn_addDelegate(*scrollView, other);
    auto constraint = LayoutConstraint::constraintWithItem(header, LayoutAttribute::Bottom, LayoutRelation::Equal, scrollView,
                                                           LayoutAttribute::Top, 1, 5);
    {
        auto binder = vn::make<VNConstraintToScrollViewBinder>();
        binder->setConstraint(constraint);
        binder->setScrollView(scrollView);
        EXPECT_EQ(constraint->constant, 0);
        // The constant is the pull past the top and never negative here: offset -30 gives 30, and
        // offset 40 gives 0 rather than -40.
        scrollView->setContentOffset({0, -30});
        EXPECT_EQ(constraint->constant, 30);
        scrollView->setContentOffset({0, 40});
        EXPECT_EQ(constraint->constant, 0);
        EXPECT_EQ(other->calls.size(), 2u) << "the scroll view's other delegate still hears";

        LogCapture capture;
        // With scroll view and constraint both fitting, the checks log nothing. The capture begins
        // just before the call, so it holds this call's messages.
        binder->awakeFromNib();
        EXPECT_EQ(capture.count("Invalid parameter not satisfying"), 0u);
    }
    EXPECT_EQ(vn_multicastDelegate(*scrollView)->delegates().size(), 1u) << "a released binder leaves";

    // Wrong on three counts: it starts from Height instead of Bottom, its second item is the
    // header, and it ends at Bottom instead of Top. The binder is also given no scroll view, so
    // four conditions fail.
    auto misfit =
        LayoutConstraint::constraintWithItem(header, LayoutAttribute::Height, LayoutRelation::Equal, header, LayoutAttribute::Bottom, 1, 0);
    auto binder = vn::make<VNConstraintToScrollViewBinder>();
    binder->setConstraint(misfit);
    LogCapture capture;
    // Each failed condition logs its own message: the first failure does not end the checks.
    binder->awakeFromNib();
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: self.scrollView"), 1u);
    EXPECT_EQ(capture.count("self.constraint.firstAttribute == NSLayoutAttributeBottom"), 1u);
    EXPECT_EQ(capture.count("self.constraint.secondItem == self.scrollView"), 1u);
    EXPECT_EQ(capture.count("self.constraint.secondAttribute == NSLayoutAttributeTop"), 1u);
}

TEST(VNCollectionViewCellAnimator, CellsAppearingInAFastSidewaysDragGrowAndFadeIn) {
    struct Case {
        double pointsPerCallback;
        bool animated;
        double alpha;
    } cases[] = {{10, true, 0.6}, {-10, true, 0.6}, {20, true, 0.2}, {45, true, 0.2}, {0, false, 1}};
    // Speed is points per callback over 20, held to -1...1, and alpha falls by 0.8 times its size.
    // So 10 gives 0.5 and alpha 0.6, -10 gives the same, and 45 is held to 1 and gives 0.2. At 0
    // the cell is not animated and stays opaque.
    for (const auto& c : cases) {
        auto start = VNCellAppearanceStartForSpeed(std::clamp(c.pointsPerCallback / 20, -1.0, 1.0));
        EXPECT_EQ(start.animated, c.animated) << c.pointsPerCallback;
        EXPECT_NEAR(start.alpha, c.alpha, 1e-9) << c.pointsPerCallback;
        if (c.animated) {
            EXPECT_EQ(start.scale, 0.8);
        }
    }

    UiHarness ui;
    auto list = View::createWithFrame<CollectionView>(RectMake(0, 0, 320, 200));
    auto animator = VNCollectionViewCellAnimator::create(list);
    auto cell = View::createWithFrame(RectMake(0, 0, 100, 100));
    AnimationLog::clear();
    // The animator exists but the list has not been dragged, so the speed is 0 and the cell is
    // left alone.
    animator->applyAnimationToCell(*cell);
    EXPECT_TRUE(AnimationLog::records().empty()) << "no drag: no animation";

    // The speed is that of the last move, not of the whole drag: a step of 10 gives -10 / 20 =
    // -0.5, where the total of 20 would give -1.
    list->beginDragging();
    list->dragTo({10, 0});
    list->dragTo({20, 0});
    EXPECT_DOUBLE_EQ(animator->normalizedSpeed(), -0.5);
    animator->applyAnimationToCell(*cell);
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_EQ(AnimationLog::records()[0].duration, 0.25);
    EXPECT_EQ(AnimationLog::records()[0].options, 0x20002u);
    // The reduced alpha and scale are just the start of the animation. The cell itself must end
    // opaque and untransformed, or it would stay faded in the list.
    EXPECT_EQ(cell->alpha(), 1);
    EXPECT_TRUE(cell->transform().isIdentity());

    // The argument says the list goes on decelerating, so the animator still counts as scrolling.
    // The end of deceleration is what sets the speed back to 0.
    list->endDragging(true);
    EXPECT_TRUE(animator->isScrolling()) << "still decelerating";
    list->endDecelerating();
    EXPECT_EQ(animator->speed(), 0);
}

namespace {

// It has no content of its own, so items are told apart by pointer alone.
struct Item : VNHorizontalScrollingParallaxViewItem {};

// It stores what the controller hands over so the test can play the view's part. Both references
// are weak, so the controller has to stay alive for lock() to succeed.
struct FakeParallaxView : VNHorizontalScrollingParallaxView {
    std::weak_ptr<VNHorizontalScrollingParallaxViewDelegate> delegate;
    std::weak_ptr<VNHorizontalScrollingParallaxViewDataSource> dataSource;
    // Starts at a value other than the 1 passed below, so the check holds only if the setter has
    // run.
    uint64_t initialIndex = 99;
    int reloads = 0;
    void setDelegate(const std::weak_ptr<VNHorizontalScrollingParallaxViewDelegate>& d) override { delegate = d; }
    void setDataSource(const std::weak_ptr<VNHorizontalScrollingParallaxViewDataSource>& s) override { dataSource = s; }
    void setInitialItemIndex(uint64_t index) override { initialIndex = index; }
    void reloadData() override { ++reloads; }
};

}  // namespace

TEST(VNHorizontalScrollingParallaxController, TurnsTheViewsCallbacksIntoHandlers) {
    auto view = std::make_shared<FakeParallaxView>();
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 480));
    scrollView->setContentOffset({0, 120});
    std::vector<VNParallaxViewItemPtr> items{std::make_shared<Item>(), std::make_shared<Item>()};
    auto controller = vn::make<VNHorizontalScrollingParallaxController>();
    controller->configureWithView(view, scrollView, items, 1);
    EXPECT_EQ(view->initialIndex, 1u);
    EXPECT_EQ(view->reloads, 1);
    auto source = view->dataSource.lock();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->numberOfParallaxViewItems(), 2u);
    EXPECT_EQ(source->horizontalScrollingParallaxViewItemForIndex(*view, 1), items[1]);

    std::vector<std::string> heard;
    bool wasAtTopWhenTold = false;
    // The handler reads the scroll view's state while it runs. The offset was 120 before the tap,
    // so it finds the top only if the controller scrolls before it calls.
    controller->parallaxViewItemTappedHandler = [&](const VNParallaxViewItemPtr& item) {
        wasAtTopWhenTold = vn_isScrolledAtTop(*scrollView);
        heard.push_back(item == items[0] ? "tap 0" : "tap ?");
    };
    // The index comes from the configured items. An item outside that list is still reported, with
    // NotFound in place of an index.
    controller->parallaxViewItemLongTappedHandler = [&](const VNParallaxViewItemPtr&, int64_t index) {
        heard.push_back(index == platform::NotFound ? "long none" : "long " + std::to_string(index));
    };
    controller->horizontalScrollingParallaxViewDidScrollHandler = [&](const VNParallaxViewItemPtr&, double progress) {
        heard.push_back("scroll " + std::to_string(int(progress * 100)));
    };
    auto delegate = view->delegate.lock();
    ASSERT_TRUE(delegate);
    delegate->parallaxViewItemTapped(items[0]);
    EXPECT_TRUE(wasAtTopWhenTold) << "the screen scrolls to the top first";
    delegate->parallaxViewItemLongTapped(items[1]);
    delegate->parallaxViewItemLongTapped(std::make_shared<Item>());
    delegate->horizontalScrollingParallaxViewDidScrollInItemWithProgress(items[0], 0.5);
    delegate->horizontalScrollingParallaxViewWillBeginScrollingInItem(items[0]);  // no handler: nothing
    EXPECT_EQ(heard, (std::vector<std::string>{"tap 0", "long 1", "long none", "scroll 50"}));
}
