/*
 * Drives a flow layout through fake subclasses and checks when it asks for columns, when it
 * invalidates and how it turns visible items into runs. RecordingLayout feeds the base a hand-made
 * list of attributes and writes down the calls the base makes back into it. Tests compare two
 * separate counters: wholeInvalidations, raised by the subclass hook, and invalidationCount(),
 * kept by the layout itself. Both start at an arbitrary value after set-up, so a test reads them
 * first and then checks the difference. Where bounds or visible items matter, the layout must
 * first be attached to a collection view.
 */
#include "app/ui-kit/VNCollectionViewFlowLayout.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {

// A column layout whose geometry is a list set by the test; it records what the base asks.
class RecordingLayout : public VNCollectionViewFlowLayout {
    VN_CLASS(RecordingLayout, VNCollectionViewFlowLayout)

    CollectionViewLayoutAttributesList visible;
    // Orientations in the order the base asked about them. Construction already adds one entry, so
    // a test that cares about later questions clears the list first.
    std::vector<int64_t> columnQuestions;
    // Counts calls of the subclass hook only; the layout's own invalidationCount() moves
    // independently, which is why tests check both.
    int wholeInvalidations = 0;
    std::vector<IndexPath> recomputed;
    VNCollectionViewFlowLayoutRanges invalidatedRanges;

    // The fixed answer 3 differs from the landscape value 6 used below, so the resulting column
    // count shows which source was used.
    uint64_t numberOfColumnsForInterfaceOrientation(int64_t orientation) override {
        columnQuestions.push_back(orientation);
        return 3;
    }
    void invalidateWholeLayout() override { ++wholeInvalidations; }
    void invalidateLayoutInRanges(const VNCollectionViewFlowLayoutRanges& ranges) override { invalidatedRanges = ranges; }
    // Ignores the rectangle and hands the list back in the order the test built it. Run building
    // therefore sees exactly that order, including unsorted items and a section that comes back
    // later.
    CollectionViewLayoutAttributesList layoutAttributesForElementsInRect(Rect) override { return visible; }
    // Noting the path before answering lets a test read off which items were recomputed and in
    // what order; the empty rectangle is enough because no test looks at the geometry.
    std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const IndexPath& path) override {
        recomputed.push_back(path);
        return CollectionViewLayoutAttributes::forCell(path, Rect{});
    }
};

// Answers the base for everything but the columns.
class ColumnsOnlyLayout : public VNCollectionViewFlowLayout {
    // This override is what lets the object be constructed at all, since the base asks for columns
    // while initialising.
    VN_CLASS(ColumnsOnlyLayout, VNCollectionViewFlowLayout)
    uint64_t numberOfColumnsForInterfaceOrientation(int64_t) override { return 2; }
    void invalidateWholeLayout() override {}
};

// Gives each section 15 items, so the valid item indexes are 0 to 14 and a run reaching past 14
// has to be cut short.
struct Fifteen : CollectionViewDataSource {
    int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t) override { return 15; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, const IndexPath&) override { return nullptr; }
};

// Writes each run as (section,location,length) with no separator, so one string comparison checks
// the values, the number of runs and their order.
std::string rangesText(const VNCollectionViewFlowLayoutRanges& ranges) {
    std::string text;
    for (const auto& run : ranges)
        text += "(" + std::to_string(run->section) + "," + std::to_string(run->location) + "," + std::to_string(run->length) + ")";
    return text;
}

}  // namespace

TEST(VNCollectionViewFlowLayout, FixedLandscapeColumnsWhilePortraitAsksTheSubclass) {
    auto layout = vn::make<RecordingLayout>();
    // Orientation 0 is the one asked about during construction, before any test code has set an
    // orientation.
    EXPECT_EQ(layout->columnQuestions, std::vector<int64_t>{0}) << "asked already while initialising";
    // The portrait count still holds the unset marker, so portrait orientations go to the subclass
    // while landscape, set to 6 on the next line, does not.
    EXPECT_EQ(layout->numberOfColumnsForPortrait(), VNCollectionViewFlowLayout::unsetColumns);
    layout->setNumberOfColumnsForLandscape(6);
    // Orientations 3 and 4 take the stored 6 without a question; 1, 2 and 0 ask the subclass and
    // get 3. Landscape and portrait alternate at the start, so a count left over from the case
    // before would show up as a wrong value.
    struct Case {
        int64_t orientation;
        uint64_t columns;
        bool asks;
    } cases[] = {{3, 6, false}, {1, 3, true}, {4, 6, false}, {2, 3, true}, {0, 3, true}};
    for (const auto& c : cases) {
        // Cleared on each pass, so a question asked in an earlier case cannot count for this one.
        layout->columnQuestions.clear();
        layout->adjustFlowLayoutForInterfaceOrientation(c.orientation);
        EXPECT_EQ(layout->currentOrientation(), c.orientation);
        EXPECT_EQ(layout->numberOfColumns(), c.columns) << c.orientation;
        EXPECT_EQ(!layout->columnQuestions.empty(), c.asks) << c.orientation;
    }
    uint64_t platformInvalidations = layout->invalidationCount();
    // The last case left 3 columns in place, and 7 matches neither group, so that 3 has to
    // survive.
    layout->adjustFlowLayoutForInterfaceOrientation(7);
    EXPECT_EQ(layout->numberOfColumns(), 3u) << "an unknown orientation leaves the columns alone";
    EXPECT_EQ(layout->invalidationCount(), platformInvalidations + 1) << "but still invalidates";
}

TEST(VNCollectionViewFlowLayout, OnlyRealChangesOfSettingsInvalidate) {
    auto layout = vn::make<RecordingLayout>();
    layout->setSectionInset(EdgeInsets{10, 10, 10, 10});
    // The baselines are taken after the first inset change, which may itself invalidate; from here
    // on, only differences count.
    int whole = layout->wholeInvalidations;
    uint64_t platform = layout->invalidationCount();
    // Each of these three setters receives the value it already holds, so neither counter may
    // move.
    layout->setSectionInset(EdgeInsets{10, 10, 10, 10});
    layout->setInteritemSpace(layout->interitemSpace());
    layout->setNumberOfColumns(layout->numberOfColumns());
    EXPECT_EQ(layout->wholeInvalidations, whole);
    EXPECT_EQ(layout->invalidationCount(), platform);
    // A single edge going from 10 to 11 is a real change and must raise each counter by exactly
    // one.
    layout->setSectionInset(EdgeInsets{10, 10, 11, 10});
    EXPECT_EQ(layout->wholeInvalidations, whole + 1);
    EXPECT_EQ(layout->invalidationCount(), platform + 1);
    layout->setNumberOfColumnsForPortrait(4);
    layout->setContentSize(Size{320, 900});
    EXPECT_EQ(layout->wholeInvalidations, whole + 1) << "stored only";
    EXPECT_EQ(layout->collectionViewContentSize(), (Size{320, 900}));
}

TEST(VNCollectionViewFlowLayout, ScrollingNeverInvalidatesAWidthChangeInvalidatesEverything) {
    auto layout = vn::make<RecordingLayout>();
    auto collection = View::createWithFrame<VNFlowCollectionView>(RectMake(0, 0, 320, 480));
    collection->setCollectionViewLayout(layout);
    int whole = layout->wholeInvalidations;
    uint64_t platform = layout->invalidationCount();
    LogCapture capture;
    // Neither step touches the width: the offset moves by 600 and the height drops from 480 to
    // 400, while the width stays 320.
    collection->setContentOffset(Point{0, 600});
    collection->setFrame(RectMake(0, 0, 320, 400));
    EXPECT_EQ(layout->wholeInvalidations, whole);
    EXPECT_EQ(layout->invalidationCount(), platform);
    // The origin differs by 900 points but the width is still 320, so the layout itself answers no
    // as well.
    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange(RectMake(0, 900, 320, 400)));

    collection->setFrame(RectMake(0, 0, 480, 320));
    EXPECT_EQ(layout->wholeInvalidations, whole + 1) << "told by the flow collection view";
    EXPECT_EQ(layout->invalidationCount(), platform + 1) << "the bounds test";
    // The same rule has to hold when the width arrives through setBounds rather than setFrame: 480
    // to 600 brings one more call.
    collection->setBounds(RectMake(0, 0, 600, 320));
    EXPECT_EQ(layout->wholeInvalidations, whole + 2);
    EXPECT_EQ(capture.count("recommended to use VNFlowCollectionView"), 0u);

    auto plain = View::createWithFrame<CollectionView>(RectMake(0, 0, 320, 480));
    auto other = vn::make<RecordingLayout>();
    plain->setCollectionViewLayout(other);
    // In a plain collection view the width change from 320 to 100 still asks for invalidation; the
    // difference is the logged advice, which did not appear for the flow collection view.
    EXPECT_TRUE(other->shouldInvalidateLayoutForBoundsChange(RectMake(0, 0, 100, 480)));
    EXPECT_EQ(capture.count("For this collectionview layout to function properly, it's recommended to use VNFlowCollectionView instead"),
              1u);
}

TEST(VNCollectionViewFlowLayout, VisibleItemsBecomeRunsPerSection) {
    auto layout = vn::make<RecordingLayout>();
    auto collection = View::createWithFrame<VNFlowCollectionView>(RectMake(0, 0, 320, 480));
    collection->setCollectionViewLayout(layout);
    EXPECT_TRUE(layout->estimatedRangeOfVisibleItems().empty()) << "nothing visible, no runs";
    for (int64_t item = 12; item <= 20; ++item)
        layout->visible.push_back(CollectionViewLayoutAttributes::forCell(IndexPath{0, item}, Rect{}));
    for (int64_t item = 0; item <= 4; ++item)
        layout->visible.push_back(CollectionViewLayoutAttributes::forCell(IndexPath{1, item}, Rect{}));
    // The third number is the last item minus the first, not a count: items 12 to 20 are nine
    // items and give 20 - 12 = 8, and items 0 to 4 give 4.
    EXPECT_EQ(rangesText(layout->estimatedRangeOfVisibleItems()), "(0,12,8)(1,0,4)");
    // Item 30 belongs to section 0 but follows the items of section 1. Runs are closed when the
    // section changes and are not merged later, and a run of one item has length 30 - 30 = 0.
    layout->visible.push_back(CollectionViewLayoutAttributes::forCell(IndexPath{0, 30}, Rect{}));
    EXPECT_EQ(rangesText(layout->estimatedRangeOfVisibleItems()), "(0,12,8)(1,0,4)(0,30,0)") << "a section met twice gives two runs";
}

TEST(VNCollectionViewFlowLayout, ARunSpansItsItemsWhateverOrderTheyComeIn) {
    auto layout = vn::make<RecordingLayout>();
    auto collection = View::createWithFrame<VNFlowCollectionView>(RectMake(0, 0, 320, 480));
    collection->setCollectionViewLayout(layout);
    auto cell = [](int64_t item) { return CollectionViewLayoutAttributes::forCell(IndexPath{0, item}, Rect{}); };
    struct Case {
        const char* what;
        CollectionViewLayoutAttributesList visible;
        std::string runs;
    };
    // The run goes from the smallest to the largest item in it, not from first met to last met. A
    // header at item 0 after items 12 to 14 stretches the run to (0,0,14), and 14, 13, 12 gives
    // location 12 and length 2.
    const std::vector<Case> cases = {
        {"the header after the items",
         {cell(12), cell(13), cell(14), CollectionViewLayoutAttributes::forSupplementaryView("header", IndexPath{0, 0}, Rect{})},
         "(0,0,14)"},
        {"items from the bottom up", {cell(14), cell(13), cell(12)}, "(0,12,2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layout->visible = c.visible;
        EXPECT_EQ(rangesText(layout->estimatedRangeOfVisibleItems()), c.runs);
    }
}

TEST(VNCollectionViewFlowLayout, RefreshingARunRecomputesItsItemsThatExistButTheLast) {
    auto layout = vn::make<RecordingLayout>();
    auto source = std::make_shared<Fifteen>();
    auto collection = View::createWithFrame<VNFlowCollectionView>(RectMake(0, 0, 320, 480));
    collection->setCollectionViewLayout(layout);
    collection->setDataSource(source);
    // The run covers items 12 to 20, but the data source has only 15 items, so recomputing stops
    // after item 14.
    VNCollectionViewFlowLayoutRanges runs{std::make_shared<VNCollectionViewFlowLayoutRangeInSection>(0, 12, 8)};
    uint64_t platform = layout->invalidationCount();
    layout->refreshLayoutItemsInRange(runs);
    EXPECT_EQ(layout->invalidatedRanges, runs);
    EXPECT_EQ(layout->recomputed, (std::vector<IndexPath>{{0, 12}, {0, 13}, {0, 14}}));
    EXPECT_EQ(layout->invalidationCount(), platform + 1);

    layout->recomputed.clear();
    // Here the data source does not cut anything: location 2 plus length 3 ends at 5, and the loop
    // stops before that end.
    layout->refreshLayoutItemsInRange({std::make_shared<VNCollectionViewFlowLayoutRangeInSection>(0, 2, 3)});
    EXPECT_EQ(layout->recomputed, (std::vector<IndexPath>{{0, 2}, {0, 3}, {0, 4}})) << "item 5, the run's last, is left for later";
}

TEST(VNCollectionViewFlowLayout, AbstractOperationsThrowTheSubclassResponsibility) {
    try {
        // Construction itself throws, because initialising calls the column question that the bare
        // base cannot answer.
        vn::make<VNCollectionViewFlowLayout>();
        ADD_FAILURE() << "the base asks itself for columns while initialising";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "[VNCollectionViewFlowLayout numberOfColumnsForInterfaceOrientation:] should be overridden by subclass");
    }
    auto layout = vn::make<ColumnsOnlyLayout>();
    EXPECT_EQ(layout->numberOfColumns(), 2u);
    // With the columns answered the object exists, yet each of these operations still throws when
    // the base version is reached, so a concrete layout has to override them too.
    EXPECT_THROW(layout->layoutAttributesForElementsInRect(Rect{}), std::invalid_argument);
    EXPECT_THROW(layout->layoutAttributesForItemAtIndexPath(IndexPath{}), std::invalid_argument);
    EXPECT_THROW(layout->invalidateLayoutInRanges({}), std::invalid_argument);
}
