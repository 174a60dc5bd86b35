/*
 * Checks text measuring, table views, display links and long-press locations against numbers that
 * can be worked out by hand. Tables are fed by small data sources and queried through index paths,
 * points and scroll offsets, while display links fire as the harness advances its clock. The
 * long-press test moves its recogniser from state to state directly instead of playing touches.
 */
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextMeasure.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

#include <map>

using namespace platform::ui;

TEST(TextMeasure, TextWrapsByWordsAtTheWidth) {
    // At 10 points every character is 5.5 wide and a line 12 high; widths round up, as labels do.
    struct Case {
        const char* text;
        double width;
        // Zero means no limit; a positive number caps the count, and the widest line is then taken
        // from the lines that remain.
        int64_t maximumLines;
        int64_t lines;
        double widest;
    } cases[] = {
        {"", 100, 0, 0, 0},
        {"short", 100, 0, 1, 28},
        {"one two three", 44, 0, 2, 39},         // 8 characters a line: "one two" | "three"
        {"abcdefghijklmnopqrst", 44, 0, 3, 44},  // a long word breaks by characters
        {"first\nsecond", 1000, 0, 2, 33},       // an explicit break starts a line
        {"one two three four", 44, 2, 2, 39},    // at most two lines
        {"no width means one line", 0, 0, 1, 127},
    };
    auto font = Font::systemFontOfSize(10);
    for (const auto& c : cases) {
        EXPECT_EQ(numberOfWrappedLines(c.text, 10, c.width, c.maximumLines), c.lines) << c.text;
        Size size = sizeOfWrappedText(c.text, *font, c.width, c.maximumLines);
        EXPECT_EQ(size.height, double(c.lines) * font->lineHeight()) << c.text;
        EXPECT_EQ(size.width, c.widest) << c.text;
    }
    auto label = View::createWithFrame<Label>(Rect{});
    label->setFont(font);
    label->setText(std::string("one two three"));
    label->setNumberOfLines(1);
    // The width of 44 would wrap this text into two lines, so the height of one line comes from
    // the label's own limit. With the limit set to 0 below, the height doubles.
    EXPECT_EQ(labelSizeThatFitsWidth(*label, 44).height, font->lineHeight());
    label->setNumberOfLines(0);
    EXPECT_EQ(labelSizeThatFitsWidth(*label, 44).height, 2 * font->lineHeight());
}

namespace {
struct Numbered : TableViewDataSource {
    std::vector<int> items{0, 1, 2, 3, 4};
    int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return int64_t(items.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath& path) override {
        auto cell = View::createWithFrame<TableViewCell>(Rect{});
        // The tag records which item the cell was built for, so a cell can still be recognised
        // after its row changes.
        cell->setTag(items[size_t(path.item)]);
        return cell;
    }
};
}  // namespace

TEST(TableViewStandIn, AMovedRowTakesItsCellAlong) {
    auto source = std::make_shared<Numbered>();
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 44 * 5));
    table->setDataSource(source);
    table->reloadData();
    auto moved = table->cellForRowAtIndexPath(indexPathForRow(0, 0));
    EXPECT_EQ(table->indexPathForCell(*moved), indexPathForRow(0, 0));
    // The source must already be in its new order when the table is told of the move. Item 0 goes
    // to row 2, and items 1 and 2 each shift up a row.
    source->items = {1, 2, 0, 3, 4};
    table->moveRowAtIndexPathToIndexPath(indexPathForRow(0, 0), indexPathForRow(2, 0));
    EXPECT_EQ(table->indexPathForCell(*moved), indexPathForRow(2, 0));
    // Two rows of 44 points now lie above the cell: 2 * 44 = 88.
    EXPECT_EQ(moved->frame().origin.y, 88);
    for (int64_t row = 0; row < 5; ++row)
        EXPECT_EQ(table->cellForRowAtIndexPath(indexPathForRow(row, 0))->tag(), source->items[size_t(row)]) << row;
    auto stranger = View::createWithFrame<TableViewCell>(Rect{});
    EXPECT_EQ(table->indexPathForCell(*stranger), std::nullopt);
}

namespace {
struct LongList : TableViewDataSource {
    int64_t numberOfSectionsInTableView(TableView&) override { return 2; }
    int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return 100000; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override {
        return View::createWithFrame<TableViewCell>(Rect{});
    }
};
}  // namespace

TEST(TableViewStandIn, ALongListScrollsAndAnswersTapsWithoutStalling) {
    // Two hundred thousand rows: a walk per row over the rows above it would outlast the test's time limit.
    auto source = std::make_shared<LongList>();
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 44 * 5));
    table->setDataSource(source);
    table->reloadData();
    // The extra 22 points start the view half-way down a row. Its height of 220 then shows half a
    // row, four whole rows and another half, which makes six.
    table->setContentOffset(Point{0, 44.0 * 150000 + 22});
    auto visible = table->indexPathsForVisibleRows();
    ASSERT_EQ(visible.size(), 6u);
    // Row 150000 of the whole list lies past the 100000 rows of section 0, which leaves row 50000
    // of section 1.
    EXPECT_EQ(visible.front(), indexPathForRow(50000, 1));
    EXPECT_EQ(table->visibleCells().size(), 6u);
    EXPECT_EQ(table->indexPathForRowAtPoint(Point{10, 44.0 * 100001 + 1}), indexPathForRow(1, 1));
    // The rows end at exactly this height, and the lower edge of the last row does not belong to
    // it.
    EXPECT_EQ(table->indexPathForRowAtPoint(Point{10, 44.0 * 200000}), std::nullopt);
}

TEST(DisplayLink, FramesComeOnTheClockUnlessPausedUntilInvalidated) {
    UiHarness ui;
    std::vector<double> frames;
    auto link = DisplayLink::displayLinkWithTarget([&](DisplayLink& l) { frames.push_back(l.timestamp()); });
    link->addToRunLoop(platform::dispatch::RunLoop::main());
    ui.advance(0.05);
    ASSERT_GE(frames.size(), 2u);
    // The harness moves the clock in 10 ms steps, so a frame comes at the first step past its time.
    EXPECT_NEAR(frames[1] - frames[0], DisplayLink::frameInterval, 0.005);
    size_t seen = frames.size();
    link->setPaused(true);
    ui.advance(0.05);
    EXPECT_EQ(frames.size(), seen);
    // The pause is lifted before invalidating, so the silence that follows can only come from the
    // invalidation.
    link->setPaused(false);
    link->invalidate();
    ui.advance(0.05);
    // Even a direct call delivers no frame once the link is invalid.
    link->fire();
    EXPECT_EQ(frames.size(), seen);
    EXPECT_FALSE(link->isValid());
}

TEST(DisplayLink, ATargetMayInvalidateItsOwnLink) {
    UiHarness ui;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    int frames = 0;
    bool heldAfterInvalidate = false;
    // The closure holds its own copy of the shared pointer, while the weak pointer outside shows
    // whether that copy still exists.
    auto link = DisplayLink::displayLinkWithTarget([&, held](DisplayLink& l) {
        ++frames;
        l.invalidate();
        // What the target holds must outlive its own call.
        heldAfterInvalidate = !watch.expired();
        (void)held;
    });
    // From here the closure's copy is the only owner, so the weak pointer would expire if
    // invalidate destroyed the closure in the middle of the call.
    held.reset();
    link->addToRunLoop(platform::dispatch::RunLoop::main());
    // This is long enough for several frames, so a count of one shows that invalidating from
    // within stops the rest.
    ui.advance(0.1);
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(heldAfterInvalidate);
    EXPECT_FALSE(link->isValid());
}

TEST(LongPressGestureRecognizer, KnowsWhereTheFingerIs) {
    UiHarness ui;
    auto host = ui.addView(RectMake(20, 30, 200, 200));
    auto press = std::make_shared<LongPressGestureRecognizer>();
    std::vector<Point> seen;
    // The location is read during the action, so each entry belongs to the state change that
    // caused the call. The cast holds because this action is attached to a long press only.
    press->addAction([&](GestureRecognizer& r) { seen.push_back(static_cast<LongPressGestureRecognizer&>(r).locationInView(host.get())); });
    host->addGestureRecognizer(press);
    press->moveTo(GestureRecognizerState::Began, Point{50, 60});
    press->moveTo(GestureRecognizerState::Changed, Point{70, 90});
    ASSERT_EQ(seen.size(), 2u);
    // The host's origin is subtracted from the point given to moveTo: (50, 60) - (20, 30) = (30,
    // 30).
    EXPECT_EQ(seen[0], (Point{30, 30}));
    EXPECT_EQ(seen[1], (Point{50, 60}));
    // Without a view the latest point comes back unconverted.
    EXPECT_EQ(press->locationInView(nullptr), (Point{70, 90}));
}
