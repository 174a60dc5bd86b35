/*
 * Exercises the table building blocks: section mapping, edit-mode dragging and deleting, reusable
 * cells and footers, and table screens that react to the keyboard. The drag tests share one
 * fixture, in which a data source owns the row model, the table shows it and an edit-mode
 * controller turns long presses into move requests. Those requests come back to the data source,
 * which changes its model and the table together and logs the call. Time advances by hand, through
 * the harness or its clock, so display-link scrolling and animations give repeatable numbers.
 * Expected positions mostly follow from rows 44 points high.
 */
#include "app/ui-kit/VNArtworkImageViews.h"
#include "app/ui-kit/VNBadges.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNEditModeTableViewDataSource.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNListOptionsTableViewCell.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNSwipeCellEditMode.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTableCells.h"
#include "app/ui-kit/VNTableViewSectionManager.h"
#include "app/ui-kit/VNVornTableViewController.h"
#include "kit/model/VNKMetadata.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/TextMeasure.h"
#include "platform/ui/UiHarness.h"
#include "platform/ui/ViewSnapshot.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace platform::ui;
using vorn::test::LogCapture;

// --- Section manager ---

namespace {

// Answers the manager's questions from plain fields that a test can change between calls. The
// optional questions return nullopt in partial mode, which stands for a delegate that does not
// answer them.
struct Sections : VNTableViewSectionManagerDelegate {
    std::optional<uint64_t> sectionCount;
    std::vector<uint64_t> maxRows{5};
    std::vector<uint64_t> hiddenSections;
    std::vector<uint64_t> hiddenRows;
    bool partial = false;  // answers only the required question
    uint64_t tableViewSectionManagerMaxNumberOfRowsInSection(VNTableViewSectionManager&, uint64_t section) override {
        // Sections past the end of the list report zero rows, so a test need not fill in a value
        // for a section it does not care about.
        return section < maxRows.size() ? maxRows[section] : 0;
    }
    std::optional<uint64_t> tableViewSectionManagerMaxNumberOfSections(VNTableViewSectionManager&) override {
        return partial ? std::nullopt : sectionCount;
    }
    std::optional<bool> tableViewSectionManagerShouldShowSection(VNTableViewSectionManager&, uint64_t section) override {
        if (partial) return std::nullopt;
        return std::find(hiddenSections.begin(), hiddenSections.end(), section) == hiddenSections.end();
    }
    std::optional<bool> tableViewSectionManagerShouldShowRowInSection(VNTableViewSectionManager&, uint64_t row, uint64_t) override {
        if (partial) return std::nullopt;
        // The section argument is ignored: a row listed as hidden is hidden in each section that
        // has it.
        return std::find(hiddenRows.begin(), hiddenRows.end(), row) == hiddenRows.end();
    }
};

}  // namespace

TEST(VNTableViewSectionManager, HiddenRowsAreCompactedAndValuesMapBothWays) {
    auto delegate = std::make_shared<Sections>();
    delegate->hiddenRows = {1, 3};
    auto manager = vn::make<VNTableViewSectionManager>();
    manager->setDelegate(delegate);
    // Values 0 to 4 minus the hidden 1 and 3 leave {0, 2, 4}. The table's row is an index into
    // this list, so row 1 stands for value 2.
    EXPECT_EQ(manager->rowsInSection(0), (std::vector<uint64_t>{0, 2, 4}));
    EXPECT_EQ(manager->numberOfRowsInSection(0), 3u);
    EXPECT_EQ(manager->enumForRowInSection(1, 0), 2u);
    // The row for a value equals the number of shown values below it. The hidden value 3 therefore
    // gives 2, the row that value 4 holds now, and 5 gives 3, one past the last row.
    struct Case {
        uint64_t value, row;
    } cases[] = {{2, 1}, {3, 2}, {0, 0}, {5, 3}};
    for (const auto& c : cases) EXPECT_EQ(manager->rowForEnumInSection(c.value, 0), c.row) << c.value;

    // Only the required answer: one section, every row shown, index = value.
    delegate->partial = true;
    // The same manager gives the new answers without being told of the change, so it must not hold
    // on to rows it worked out from the delegate earlier.
    EXPECT_EQ(manager->numberOfSections(), 1u);
    EXPECT_EQ(manager->rowsInSection(0), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(manager->rowForEnumInSection(3, 0), 3u);
}

TEST(VNTableViewSectionManager, HiddenSectionsKeepTheirIndexAndHaveNoRows) {
    auto delegate = std::make_shared<Sections>();
    delegate->sectionCount = 3;
    delegate->maxRows = {2, 4, 0};
    delegate->hiddenSections = {1};
    auto manager = vn::make<VNTableViewSectionManager>();
    manager->setDelegate(delegate);
    // The count includes the hidden section, because indexes must stay stable: section 2 is still
    // section 2 while section 1 is hidden. sections() is the list that leaves it out.
    EXPECT_EQ(manager->numberOfSections(), 3u);
    EXPECT_EQ(manager->sections(), (std::vector<uint64_t>{0, 2}));
    EXPECT_TRUE(manager->isSectionHidden(1));
    // nullopt tells a hidden section from a shown one without rows, though both make
    // numberOfRowsInSection() return 0.
    EXPECT_EQ(manager->rowsInSection(1), std::nullopt);
    EXPECT_EQ(manager->numberOfRowsInSection(1), 0u);
    // A section without rows is an empty list, not a hidden one.
    EXPECT_EQ(manager->rowsInSection(2), std::vector<uint64_t>{});

    LogCapture capture;
    // Both lookups are misuse: the first names a hidden section, the second row 7 of a section
    // with two rows. Each logs one assertion failure and falls back to 0, and just the first
    // carries the section condition's text, hence the counts of 1 and 2.
    EXPECT_EQ(manager->enumForRowInSection(0, 1), 0u);
    EXPECT_EQ(manager->enumForRowInSection(7, 0), 0u);
    EXPECT_EQ(capture.count("[self shouldShowSection:section]"), 1u);
    EXPECT_EQ(capture.count("Assertion failure"), 2u);
}

// --- Edit mode ---

namespace {

// Registers a nib whose content is built in code and then instantiates it, so the cell comes
// through the same registry as a real one. The factory fills in the views and constraints that a
// nib would otherwise connect.
std::shared_ptr<VNSwipeTableViewCell> makeEditCell() {
    NibRegistry::registerNib("EditModeTestCell", [](const platform::runtime::ObjectPtr&) {
        auto cell = vn::make<VNSwipeTableViewCell>();
        cell->setFrame(RectMake(0, 0, 320, 44));
        cell->backView = View::createWithFrame(RectMake(0, 0, 320, 44));
        cell->frontView = View::createWithFrame(RectMake(0, 0, 320, 44));
        cell->contentView()->addSubview(cell->backView);
        // Added after the back view, so the front view covers it until a swipe moves the front
        // view aside.
        cell->contentView()->addSubview(cell->frontView);
        // With multiplier 1 and constant 0 the front view starts flush with the content view's
        // leading edge; the width constraint below gives it the same width.
        cell->frontViewLeadingConstraint = LayoutConstraint::constraintWithItem(
            cell->frontView, LayoutAttribute::Leading, LayoutRelation::Equal, cell->contentView(), LayoutAttribute::Leading, 1, 0);
        cell->frontViewWidthConstraint = LayoutConstraint::constraintWithItem(
            cell->frontView, LayoutAttribute::Width, LayoutRelation::Equal, cell->contentView(), LayoutAttribute::Width, 1, 0);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
    auto objects = NibRegistry::instantiate("EditModeTestCell", nullptr);
    return std::dynamic_pointer_cast<VNSwipeTableViewCell>(objects.at(0));
}

// Rows of 44 points named by number; rows in `locked` may not be edited or moved; rows listed in
// `loading` get a loading cell. Every controller call is recorded.
class Rows : public VNEditModeTableViewDataSource {
    VN_CLASS(Rows, VNEditModeTableViewDataSource)

    std::shared_ptr<TableView> table;
    std::vector<int> items;
    std::vector<int> locked;
    std::vector<int> loading;
    std::vector<std::string> calls;
    int modelUpdates = 0;

    // Locks go by item number, not by row, so a lock follows its item when a move shifts it. Paths
    // outside the list count as locked, which also keeps the lookup of items[] within bounds.
    bool isLocked(const IndexPath& path) const {
        return path.item < 0 || path.item >= int64_t(items.size()) ||
               std::find(locked.begin(), locked.end(), items[size_t(path.item)]) != locked.end();
    }
    static std::string text(const IndexPath& path) { return std::to_string(path.item); }

    std::shared_ptr<TableView> swipeCellTableView() override { return table; }
    bool canEditRowAtIndexPath(const IndexPath& path) override { return !isLocked(path); }
    int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return int64_t(items.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath& path) override {
        int item = items[size_t(path.item)];
        // A loading cell returns early, without delegate, data source or back view configurator,
        // so edit-mode refreshes have a visible cell that they must pass over.
        if (std::find(loading.begin(), loading.end(), item) != loading.end()) {
            VNVornLoadingTableViewCell::registerNib();
            auto objects = NibRegistry::instantiate(VNVornLoadingTableViewCell::staticClassName(), nullptr);
            return std::dynamic_pointer_cast<TableViewCell>(objects.at(0));
        }
        auto cell = makeEditCell();
        // shared_from_this() needs an object already owned by a shared pointer, so Rows has to be
        // created through vn::make and not on the stack.
        auto self = std::static_pointer_cast<Rows>(shared_from_this());
        cell->setDelegate(self);
        cell->setDataSource(self);
        // A row that is locked when its cell is built gets no configurator, and so no delete or
        // reorder buttons behind it.
        if (!cell->backViewConfigurator() && canEditRowAtIndexPath(path)) createBackViewConfiguratorForCell(cell);
        return cell;
    }
    // Counts the refresh and then lets the base class do it. The using-declaration after this
    // method is needed because an override hides the base overloads of the same name, and a test
    // calls the one that takes just an index path.
    void updateBackViewConfiguratorModelForCellAtIndexPath(VNSwipeTableViewCell& cell, const IndexPath& path) override {
        ++modelUpdates;
        VNEditModeTableViewDataSource::updateBackViewConfiguratorModelForCellAtIndexPath(cell, path);
    }
    using VNEditModeTableViewDataSource::updateBackViewConfiguratorModelForCellAtIndexPath;
    bool swipeCellEditModeControllerShouldMoveRowAtIndexPath(VNSwipeCellEditModeController&, const IndexPath& path) override {
        return !isLocked(path);
    }
    // Accepts the proposed row as it is, so the moves a test sees come from the controller's own
    // hover rules.
    IndexPath swipeCellEditModeControllerTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(VNSwipeCellEditModeController&,
                                                                                                     const IndexPath&,
                                                                                                     const IndexPath& proposed) override {
        return proposed;
    }
    void swipeCellEditModeControllerWantsToMoveRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&, const IndexPath& from,
                                                                           const IndexPath& to) override {
        calls.push_back("move " + text(from) + "->" + text(to));
        // The item is copied before the erase, and the target index counts positions after the
        // removal. Moving 0 to 1 in {0, 1, 2} erases to {1, 2} and inserts at 1, giving {1, 0, 2}.
        // The model changes before the table is told, so that the two agree when the table asks
        // for its rows.
        int item = items[size_t(from.item)];
        items.erase(items.begin() + from.item);
        items.insert(items.begin() + to.item, item);
        table->moveRowAtIndexPathToIndexPath(from, to);
    }
    void swipeCellEditModeControllerWantsToDeleteRowAtIndexPath(VNSwipeCellEditModeController&, const IndexPath& path) override {
        // Records the request without removing the item, so a test can tell one request from two
        // and the row stays where it was.
        calls.push_back("delete " + text(path));
    }
    void swipeCellEditModeControllerWillBeginDraggingRowAtIndexPath(VNSwipeCellEditModeController&, const IndexPath& path) override {
        calls.push_back("begin " + text(path));
    }
    void swipeCellEditModeControllerWillEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&, const IndexPath& from,
                                                                               const IndexPath& to) override {
        calls.push_back("willEnd " + text(from) + "->" + text(to));
    }
    void swipeCellEditModeControllerDidEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&, const IndexPath& from,
                                                                              const IndexPath& to) override {
        calls.push_back("didEnd " + text(from) + "->" + text(to));
    }
};

// Bundles harness, data source, table and controller for a drag test. The harness is declared
// first, so it is constructed before the other members and destroyed after them.
struct EditList {
    UiHarness harness;
    std::shared_ptr<Rows> rows = vn::make<Rows>();
    std::shared_ptr<VNSwipeCellEditModeController> controller;
    std::shared_ptr<LongPressGestureRecognizer> press = vn::make<LongPressGestureRecognizer>();

    // The table is the root of its own tree: press locations are table coordinates.
    explicit EditList(int count, double height = 600) {
        // The animation log is shared by the whole process, so entries from an earlier test have
        // to be dropped here.
        AnimationLog::clear();
        rows->table = View::createWithFrame<TableView>(RectMake(0, 0, 320, height));
        // The items must exist before reloadData(), which asks the data source for its row count
        // and cells.
        for (int i = 0; i < count; ++i) rows->items.push_back(i);
        rows->table->setDataSource(rows);
        rows->table->reloadData();
        // This is a strong reference besides the one the data source keeps. A test that wants the
        // controller to die has to release both.
        controller = rows->swipeCellEditModeController();
    }
    std::shared_ptr<VNSwipeTableViewCell> cell(int64_t row) const {
        return std::dynamic_pointer_cast<VNSwipeTableViewCell>(rows->table->cellForRowAtIndexPath(indexPathForRow(row, 0)));
    }
    // Calls the controller's handler directly with a recognizer that belongs to the fixture, so
    // the wiring of the cell's own handles plays no part. The y value is in table content
    // coordinates: the middle of row n is 44 * n + 22.
    void pressAt(const std::shared_ptr<VNSwipeTableViewCell>& target, GestureRecognizerState state, double y) {
        press->moveTo(state, Point{160, y});
        controller->swipeCellLongPressGestureRecognizerDidFire(*target, *press);
    }
};

}  // namespace

TEST(VNSwipeCellEditModeController, FingerBandsSetTheScrollSpeedOrPauseTheLink) {
    EditList list(30);
    auto cell = list.cell(0);
    list.pressAt(cell, GestureRecognizerState::Began, 22);
    ASSERT_TRUE(list.controller->displayLink());
    // Beginning a drag creates the link in a paused state. It is a later Changed event in one of
    // the edge bands that sets it running.
    EXPECT_TRUE(list.controller->displayLink()->isPaused());
    EXPECT_TRUE(list.controller->isDragging());
    struct Case {
        double y, speed;
        // The table is 600 points high. A finger at 500 scrolls down at 100 and one at 20 scrolls
        // up at 260. At 300 the link pauses while the speed keeps its last value, -260, so a
        // reader of scrollSpeed() must look at the pause too.
        bool paused;
    } cases[] = {{500, 100, false}, {20, -260, false}, {300, -260, true}};
    for (const auto& c : cases) {
        list.pressAt(cell, GestureRecognizerState::Changed, c.y);
        EXPECT_EQ(list.controller->scrollSpeed(), c.speed) << c.y;
        EXPECT_EQ(list.controller->displayLink()->isPaused(), c.paused) << c.y;
    }
    // No frame has fired yet, so the clock for measuring elapsed time has not been started.
    EXPECT_EQ(list.controller->lastFrameTimestamp(), 0);
}

TEST(VNSwipeCellEditModeController, TheFirstTickStartsTheClockAndScrollingStaysWithinTheContent) {
    // Thirty rows make 1320 points of content in a table of 600, so the largest offset is 720.
    // From 0, half a second at 100 points a second gives 50. The upward case stops at 0 and the
    // downward one at 720. Five rows make 220 points, less than the table's height, so the offset
    // stays 0.
    struct Case {
        const char* name;
        int rows;
        double startOffset, fingerY, seconds, offset;
    } cases[] = {
        {"down at 100 pt/s", 30, 0, 500, 0.5, 50},
        {"up stops at the top", 30, 20, 20, 1, 0},
        {"down stops at the content's end", 30, 700, 1250, 1, 720},
        {"short content never scrolls", 5, 0, 500, 1, 0},
    };
    for (const auto& c : cases) {
        EditList list(c.rows);
        list.rows->table->setContentOffset(Point{0, c.startOffset});
        // At a start offset of 700 row 0 is scrolled out of view, so the press goes through the
        // first visible cell and not through row 0.
        auto cell = list.rows->table->visibleCells().front();
        auto swipe = std::dynamic_pointer_cast<VNSwipeTableViewCell>(cell);
        list.pressAt(swipe, GestureRecognizerState::Began, c.startOffset + 22);
        list.pressAt(swipe, GestureRecognizerState::Changed, c.fingerY);
        auto link = list.controller->displayLink();
        // This holds for the short list as well: the link does run there, and it is the limit on
        // the offset that keeps the table still.
        ASSERT_FALSE(link->isPaused()) << c.name;
        // The first tick has no earlier timestamp to measure from, so it may store the time but
        // must not scroll. Without that rule the first step would cover the whole clock value.
        link->fire();
        EXPECT_EQ(list.rows->table->contentOffset().y, c.startOffset) << c.name;
        // Moves the clock alone; the tick is fired by hand afterwards, so the second tick sees
        // exactly this many seconds.
        list.harness.clock().advance(c.seconds);
        link->fire();
        EXPECT_NEAR(list.rows->table->contentOffset().y, c.offset, 1e-3) << c.name;
    }
}

TEST(VNSwipeCellEditModeController, TheDisplayLinkRunsOnTheClockUntilTheDragEnds) {
    EditList list(30);
    auto cell = list.cell(0);
    list.pressAt(cell, GestureRecognizerState::Began, 22);
    list.pressAt(cell, GestureRecognizerState::Changed, 500);
    list.harness.advance(0.5);
    // Here the harness drives the link itself. Half a second at 100 points a second would be 50,
    // but the first tick just starts the clock, so the check asks for more than 40 and not for an
    // exact figure.
    EXPECT_GT(list.rows->table->contentOffset().y, 40);
    // Keeps its own reference to the link, so that its validity can still be checked once the drag
    // is over.
    auto link = list.controller->displayLink();
    list.pressAt(cell, GestureRecognizerState::Ended, 500);
    EXPECT_FALSE(link->isValid());
    EXPECT_EQ(list.controller->lastFrameTimestamp(), 0);
    double offset = list.rows->table->contentOffset().y;
    // A link that was still running would scroll on during this half second, as it did in the one
    // before the finger lifted.
    list.harness.advance(0.5);
    EXPECT_EQ(list.rows->table->contentOffset().y, offset);
}

TEST(VNSwipeCellEditModeController, AListLetGoMidDragStopsItsDisplayLink) {
    EditList list(30);
    auto cell = list.cell(0);
    list.pressAt(cell, GestureRecognizerState::Began, 22);
    list.pressAt(cell, GestureRecognizerState::Changed, 500);
    auto link = list.controller->displayLink();
    ASSERT_TRUE(link && link->isValid());
    // Watches the controller without owning it, so the check below can tell whether it is really
    // gone.
    std::weak_ptr<VNSwipeCellEditModeController> controller = list.controller;
    // Both owners have to go: the fixture's pointer and the data source that created the
    // controller. The test still holds the cell and the link, so this also shows that neither of
    // them owns the controller.
    list.controller.reset();
    list.rows.reset();
    ASSERT_FALSE(controller.lock()) << "nothing else keeps the list's controller";
    EXPECT_FALSE(link->isValid()) << "the run loop would call the link every frame for good";
}

TEST(VNSwipeCellEditModeController, RowsMoveDownOnEntryUpPastHalfAndIntoTheFirstRowAnywhere) {
    // Row 2 spans 88 to 132. Going down, a move happens on entry: 132.5 moves and 131.5 does not.
    // Going up, the finger must pass the middle of row 1, which is 66: 70 waits and 65 moves. The
    // first row is the exception, where 43 is enough although it lies in the lower half. Eight
    // rows end at 352, so 2000 hits no row.
    struct Case {
        const char* name;
        int64_t hovered;
        double y;
        std::optional<std::string> move;
    } cases[] = {
        {"just into the next row down", 2, 132.5, "move 2->3"}, {"still in its own row", 2, 131.5, std::nullopt},
        {"lower half of the row above", 2, 70, std::nullopt},   {"upper half of the row above", 2, 65, "move 2->1"},
        {"the bottom of the first row", 1, 43, "move 1->0"},    {"over no row", 2, 2000, std::nullopt},
    };
    for (const auto& c : cases) {
        EditList list(8);
        list.pressAt(list.cell(c.hovered), GestureRecognizerState::Began, 44 * double(c.hovered) + 22);
        // Drops the "begin" entry, so the list afterwards holds nothing but what the reorder call
        // itself caused.
        list.rows->calls.clear();
        auto snapshot = list.controller->cellSnapshot();
        list.controller->reorderCellsInTableViewForDraggingCellSnapshotAtLocationWithInitialIndexPath(snapshot, Point{160, c.y},
                                                                                                      indexPathForRow(c.hovered, 0));
        if (c.move) {
            EXPECT_EQ(list.rows->calls, std::vector<std::string>{*c.move}) << c.name;
            // After a move the hovered path has to follow the row. Otherwise the next event would
            // be judged from the old place and ask for the same move again.
            EXPECT_NE(list.controller->lastHoveredIndexPath(), indexPathForRow(c.hovered, 0)) << c.name;
        } else {
            EXPECT_TRUE(list.rows->calls.empty()) << c.name;
            EXPECT_EQ(list.controller->lastHoveredIndexPath(), indexPathForRow(c.hovered, 0)) << c.name;
        }
    }
}

TEST(VNSwipeCellEditModeController, ADragReportsItsPathsAndSettlesTheSnapshot) {
    struct Case {
        const char* name;
        // Positions 30 and 40 lie within row 0. Position 60 is in row 1 and 100 in row 2, so each
        // of those asks for one step. The single moves name neighbouring rows, while the end
        // notices name the whole way, 0->2.
        std::vector<double> moves;
        std::vector<std::string> calls;
    } cases[] = {
        {"nothing moved", {30, 40}, {"begin 0", "willEnd 0->0", "didEnd 0->0"}},
        {"two rows down", {60, 100}, {"begin 0", "move 0->1", "move 1->2", "willEnd 0->2", "didEnd 0->2"}},
    };
    for (const auto& c : cases) {
        EditList list(8);
        auto cell = list.cell(0);
        list.pressAt(cell, GestureRecognizerState::Began, 22);
        // Taken while the drag is on, since the test needs the picture after the controller has
        // finished with it.
        auto snapshot = list.controller->cellSnapshot();
        ASSERT_TRUE(snapshot) << c.name;
        EXPECT_EQ(snapshot->superview(), list.rows->table) << c.name;
        // The lifted picture is drawn at 1.1 times its size with a shadow. Once it has settled,
        // the transform must be back to identity.
        EXPECT_NEAR(snapshot->transform().a, 1.1, 1e-6) << c.name;
        EXPECT_NEAR(snapshot->layer()->shadowOpacity, 0.7, 1e-6) << c.name;
        EXPECT_TRUE(std::dynamic_pointer_cast<ViewSnapshotImage>(snapshot->image())) << c.name;
        for (double y : c.moves) list.pressAt(cell, GestureRecognizerState::Changed, y);
        EXPECT_TRUE(list.controller->indexPathOfHoveredItem()) << c.name;
        list.pressAt(cell, GestureRecognizerState::Ended, c.moves.back());
        // The drag state is cleared as soon as the finger lifts, before the settling animation has
        // run, so a new press does not have to wait for it.
        EXPECT_FALSE(list.controller->isDragging()) << c.name;
        EXPECT_EQ(list.controller->indexPathOfHoveredItem(), std::nullopt) << c.name;
        // Settling, then the fade: the picture leaves the table.
        list.harness.settle();
        EXPECT_EQ(list.rows->calls, c.calls) << c.name;
        EXPECT_TRUE(snapshot->transform().isIdentity()) << c.name;
        EXPECT_EQ(snapshot->superview(), nullptr) << c.name;
    }
}

TEST(VNSwipeCellEditModeController, ARefusedRowIgnoresThePressAndADeleteTapAsksOnce) {
    EditList list(4);
    list.rows->locked = {1};
    auto locked = list.cell(1);
    // Sends the full life of a press through the middle of the locked row. None of the three
    // states may create a snapshot, a display link or a log entry.
    for (auto state : {GestureRecognizerState::Began, GestureRecognizerState::Changed, GestureRecognizerState::Ended})
        list.pressAt(locked, state, 66);
    EXPECT_TRUE(list.rows->calls.empty());
    EXPECT_FALSE(list.controller->cellSnapshot());
    EXPECT_FALSE(list.controller->displayLink());
    EXPECT_FALSE(list.controller->isDragging());

    auto cell = list.cell(2);
    auto configurator = std::dynamic_pointer_cast<VNSwipeCellEditModeBackViewConfigurator>(cell->backViewConfigurator());
    ASSERT_TRUE(configurator);
    // Sends the button's touch event directly. The single "delete 2" shows that one tap leads to
    // one request and that the path is worked out from the cell.
    configurator->backView()->deleteButton()->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(list.rows->calls, std::vector<std::string>{"delete 2"});
}

TEST(VNSwipeCellEditModeController, OnlyAPressThatBeganADragMovesRowsAndItsEndAlwaysSettles) {
    EditList list(8);
    auto first = list.cell(0);
    list.pressAt(first, GestureRecognizerState::Began, 22);
    for (double y : {60.0, 100.0}) list.pressAt(first, GestureRecognizerState::Changed, y);
    list.pressAt(first, GestureRecognizerState::Ended, 100);
    list.harness.settle();
    // The finished drag took item 0 from row 0 to row 2. The controller has now handled one
    // complete drag, and its leftovers must not affect the next press.
    ASSERT_EQ(list.rows->items, (std::vector<int>{1, 2, 0, 3, 4, 5, 6, 7}));
    list.rows->calls.clear();

    // A press that began while its row could not move (an edit request ran); the row became
    // movable while the finger stayed down. The finished drag's paths are not this press's.
    list.rows->locked = {3};
    auto refused = list.cell(3);
    // 154 is the middle of row 3, which still holds item 3, so the lock applies and the press is
    // refused.
    list.pressAt(refused, GestureRecognizerState::Began, 154);
    list.rows->locked.clear();
    // 250 lies in row 5, so a press wrongly taken for a drag would move a row here and the model
    // would no longer match.
    list.pressAt(refused, GestureRecognizerState::Changed, 250);
    EXPECT_FALSE(list.controller->indexPathOfHoveredItem());
    list.pressAt(refused, GestureRecognizerState::Ended, 250);
    list.harness.settle();
    EXPECT_TRUE(list.rows->calls.empty());
    EXPECT_EQ(list.rows->items, (std::vector<int>{1, 2, 0, 3, 4, 5, 6, 7}));

    // A drag whose row may no longer move when the finger lifts still puts its picture down.
    auto dragged = list.cell(4);
    list.pressAt(dragged, GestureRecognizerState::Began, 198);
    auto snapshot = list.controller->cellSnapshot();
    // The lock comes after the drag has begun. Whether a row may move decides how a press starts,
    // but the end has to be handled regardless, or the picture would stay on the table.
    list.rows->locked = {4};
    list.pressAt(dragged, GestureRecognizerState::Ended, 198);
    list.harness.settle();
    EXPECT_EQ(list.rows->calls, (std::vector<std::string>{"begin 4", "willEnd 4->4", "didEnd 4->4"}));
    EXPECT_FALSE(list.controller->isDragging());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->superview(), nullptr);
}

TEST(VNSwipeCellEditModeController, BothReorderHandlesReachTheOneController) {
    EditList list(4);
    auto cell = list.cell(1);
    // The handle revealed behind the row.
    auto configurator = std::dynamic_pointer_cast<VNSwipeCellEditModeBackViewConfigurator>(cell->backViewConfigurator());
    std::shared_ptr<LongPressGestureRecognizer> revealed;
    for (const auto& recognizer : configurator->backView()->reorderButton()->gestureRecognizers())
        if (auto press = std::dynamic_pointer_cast<LongPressGestureRecognizer>(recognizer)) revealed = press;
    // The loop above leaves the pointer null if the button has no long-press recognizer, and the
    // lines below dereference it.
    ASSERT_TRUE(revealed);
    // This is 0.05 stored as a float and widened to double, which is why the expected value has
    // the extra digits.
    EXPECT_NEAR(revealed->minimumPressDuration, 0.05000000074505806, 1e-12);
    // Moves the button's own recognizer and not the fixture's, so the entries in the log prove
    // that its target is connected to the controller.
    revealed->moveTo(GestureRecognizerState::Began, Point{20, 66});
    revealed->moveTo(GestureRecognizerState::Ended, Point{20, 66});
    // The permanent handle on the front view.
    auto permanent = cell->reorderLongPressRecognizer();
    permanent->moveTo(GestureRecognizerState::Began, Point{300, 66});
    // A cancelled press closes the drag just as an ended one does.
    permanent->moveTo(GestureRecognizerState::Cancelled, Point{300, 66});
    // There is no "didEnd" entry because nothing has let the settling animation finish. A new drag
    // can begin before that, as the second "begin 1" shows.
    EXPECT_EQ(list.rows->calls, (std::vector<std::string>{"begin 1", "willEnd 1->1", "begin 1", "willEnd 1->1"}));
}

// --- Edit-mode data source ---

TEST(VNEditModeTableViewDataSource, EditRightsMoveRightsAndSwipesFollowOneAnswer) {
    EditList list(3);
    list.rows->locked = {0};
    auto& table = *list.rows->table;
    for (int64_t row = 0; row < 3; ++row) {
        auto path = indexPathForRow(row, 0);
        // The right to move is taken from the edit answer, so a subclass that overrides
        // canEditRowAtIndexPath() changes both.
        EXPECT_EQ(list.rows->tableViewCanMoveRowAtIndexPath(table, path), list.rows->canEditRowAtIndexPath(path));
        EXPECT_EQ(list.rows->tableViewCanEditRowAtIndexPath(table, path), row != 0);
    }
    // A horizontal pan on the locked row does not begin; on an editable one it does.
    for (int64_t row : {0, 1}) {
        auto cell = list.cell(row);
        auto pan = cell->panGestureRecognizer();
        pan->moveTo(GestureRecognizerState::Possible, Point{}, Point{}, Point{500, 0});
        // Compares with a filled optional: the cell has to give a definite yes or no here, and
        // nullopt would fail for both rows.
        EXPECT_EQ(cell->gestureRecognizerShouldBegin(*pan), std::optional<bool>(row != 0)) << row;
    }
    // Asking again returns the controller that the fixture already holds. A second one would have
    // its own drag state beside the first.
    EXPECT_EQ(list.rows->swipeCellEditModeController(), list.controller);
    EXPECT_EQ(list.controller->delegate(), std::static_pointer_cast<VNSwipeCellEditModeControllerDelegate>(list.rows));
    EXPECT_EQ(list.rows->swipeCellEditModeControllerTableView(*list.controller), list.rows->table);
    EXPECT_EQ(list.rows->edgeBorderViewsColor(), VNColorBackgroundHighlighted());
}

TEST(VNEditModeTableViewDataSource, RefreshesReachOnlyVisibleSwipeCells) {
    EditList list(4);
    list.rows->loading = {2};
    list.rows->table->reloadData();
    // Reset after the reload, so that refreshes made while the cells were being built are not
    // counted.
    list.rows->modelUpdates = 0;
    list.rows->updateBackViewConfiguratorModelsForVisibleCells();
    // Four rows are visible and one of them is a loading cell, which leaves three to refresh.
    EXPECT_EQ(list.rows->modelUpdates, 3);
    // Row 40 does not exist and so has no cell; the call returns without reaching a model update.
    list.rows->updateBackViewConfiguratorModelForCellAtIndexPath(indexPathForRow(40, 0));
    EXPECT_EQ(list.rows->modelUpdates, 3);
    // The base model: both buttons on, no spinner.
    auto back = std::dynamic_pointer_cast<VNSwipeCellEditModeBackViewConfigurator>(list.cell(0)->backViewConfigurator())->backView();
    EXPECT_TRUE(back->deleteButton()->isEnabled());
    EXPECT_TRUE(back->reorderButton()->isEnabled());
    EXPECT_FALSE(back->deleteActivityIndicatorView()->isAnimating());
}

TEST(VNEditModeTableViewDataSource, TheBaseClassLeavesRowsToSubclasses) {
    auto base = vn::make<VNEditModeTableViewDataSource>();
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 100));
    // Written out with try and catch because the text matters as well: it names the class and the
    // method that a subclass has to supply.
    try {
        base->tableViewNumberOfRowsInSection(*table, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "[VNEditModeTableViewDataSource tableView:numberOfRowsInSection:] should be overridden by subclass");
    }
    EXPECT_THROW(base->swipeCellTableView(), std::invalid_argument);
}

// --- Edit-mode back view ---

TEST(VNSwipeCellEditModeBackView, SpinnersStandInForTheirButtonsAndSwitchTheOtherOne) {
    auto view = VNSwipeCellEditModeBackView::loadFromNib();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->swipeButtonsPadding, 10);
    EXPECT_EQ(view->deleteButton()->backgroundColor(), VNColorDestructive());
    EXPECT_EQ(view->deleteButton()->titleForState(ControlStateNormal), std::optional<std::string>("Delete"));
    EXPECT_EQ(view->reorderButton()->titleForState(ControlStateNormal), std::optional<std::string>("\uF745"));
    auto spinner = view->deleteActivityIndicatorView();
    EXPECT_EQ(spinner->alpha(), 0);

    AnimationLog::clear();
    // Shown twice on purpose. The second call finds the spinner up already and starts no second
    // animation, so the log holds one record.
    view->showDeleteLoadingIndicator();
    view->showDeleteLoadingIndicator();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->alpha(), 1);
    EXPECT_EQ(AnimationLog::records().size(), 1u);
    // The title takes the colour of the button's background, which hides it behind the spinner
    // while the text and the button's size stay as they are.
    EXPECT_EQ(view->deleteButton()->titleColorForState(ControlStateNormal), VNColorDestructive());
    // Showing one spinner disables the other button, so a delete and a reorder cannot be started
    // at the same time.
    EXPECT_FALSE(view->reorderButton()->isEnabled());
    view->hideDeleteLoadingIndicator();
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_EQ(view->deleteButton()->titleColorForState(ControlStateNormal), VNColorWhite());
    EXPECT_TRUE(view->reorderButton()->isEnabled());

    view->showReorderLoadingIndicator();
    EXPECT_FALSE(view->deleteButton()->isEnabled());
    view->hideReorderLoadingIndicator();
    EXPECT_TRUE(view->deleteButton()->isEnabled());

    // The handle's room is counted even when it is hidden.
    view->setShouldShowReorderButton(false);
    EXPECT_TRUE(view->reorderButton()->isHidden());
    // The 20 is the padding of 10 on both sides of the handle. The delete button has no padding,
    // so its side is just the button's own width.
    EXPECT_EQ(view->leftContentWidth(), view->reorderButton()->intrinsicContentSize().width + 20);
    EXPECT_EQ(view->rightContentWidth(), view->deleteButton()->intrinsicContentSize().width);

    // Matching the parent's colour keeps the delete button red.
    auto parent = View::createWithFrame(RectMake(0, 0, 320, 44));
    parent->setBackgroundColor(VNColorBackgroundSecondary());
    parent->addSubview(view);
    // Passes the parent's background down the tree. The delete button and the spinner on it have
    // to keep their own red, or the button would blend into the row.
    vn_makeSubviewsMatchParentBackgroundColor(*parent);
    EXPECT_EQ(view->backgroundColor(), VNColorBackgroundSecondary());
    EXPECT_EQ(view->reorderButton()->backgroundColor(), VNColorBackgroundSecondary());
    EXPECT_EQ(view->deleteButton()->backgroundColor(), VNColorDestructive());
    EXPECT_EQ(view->deleteActivityIndicatorView()->backgroundColor(), VNColorDestructive());
}

TEST(VNSwipeCellEditModeBackViewConfigurator, ModelsSetButtonsBeforeTheSpinnersSwitchThem) {
    // The model first sets both buttons, then each spinner's show or hide call switches the
    // opposite button. With buttons disabled and no spinner, the two hide calls turn both on
    // again, so both end up enabled. With a delete running, showing its spinner turns reorder off,
    // while hiding the reorder spinner turns delete on.
    struct Case {
        const char* name;
        bool enabled, deleting, reordering;
        bool deleteEnabled, reorderEnabled;
    } cases[] = {
        {"all on", true, false, false, true, true},
        {"disabled, no spinner", false, false, false, true, true},
        {"disabled, deleting", false, true, false, true, false},
        {"enabled, reordering", true, false, true, false, true},
    };
    for (const auto& c : cases) {
        auto configurator = vn::make<VNSwipeCellEditModeBackViewConfigurator>();
        auto model = vn::make<VNSwipeCellEditModeBackViewModel>();
        model->buttonsEnabled = c.enabled;
        model->performingDelete = c.deleting;
        model->performingReorder = c.reordering;
        auto view = std::dynamic_pointer_cast<VNSwipeCellEditModeBackView>(configurator->backViewContentView());
        configurator->updateBackViewWithViewModel(model);
        EXPECT_EQ(view->deleteButton()->isEnabled(), c.deleteEnabled) << c.name;
        EXPECT_EQ(view->reorderButton()->isEnabled(), c.reorderEnabled) << c.name;
        EXPECT_EQ(view->deleteActivityIndicatorView()->isAnimating(), c.deleting) << c.name;
        configurator->prepareForReuse();
        EXPECT_FALSE(view->deleteActivityIndicatorView()->isAnimating()) << c.name;
        EXPECT_FALSE(view->reorderActivityIndicatorView()->isAnimating()) << c.name;
    }
    LogCapture capture;
    auto configurator = vn::make<VNSwipeCellEditModeBackViewConfigurator>();
    // A model of the right class must log nothing, so the single entry counted below belongs to
    // the plain object passed next.
    configurator->updateBackViewWithViewModel(vn::make<VNSwipeCellEditModeBackViewModel>());
    configurator->updateBackViewWithViewModel(std::make_shared<platform::runtime::Object>());
    EXPECT_EQ(capture.count("[viewModel isKindOfClass:[VNSwipeCellEditModeBackViewModel class]]"), 1u);
}

// --- Cells, headers and frames ---

namespace {
// T has to offer registerNib() and staticClassName(). Registration comes first because the lookup
// goes by class name; at(0) throws if the nib yields nothing, and the cast gives null if its first
// object is of another type.
template <class T>
std::shared_ptr<T> loadNib() {
    T::registerNib();
    return std::dynamic_pointer_cast<T>(NibRegistry::instantiate(T::staticClassName(), nullptr).at(0));
}
}  // namespace

TEST(VNTableCells, HeaderHeightLoadingWidthsAndTheAccessoryMargin) {
    auto header = loadNib<VNTableViewBasicHeaderFooterView>();
    EXPECT_EQ(header->intrinsicContentSize().height, 36);
    // The offered height of 10 is ignored and the width is passed through, so the header is 36
    // high at whatever width the table has.
    EXPECT_EQ(header->sizeThatFits(Size{375, 10}), (Size{375, 36}));
    EXPECT_EQ(header->headerBackgroundColor(), VNColorBackgroundSecondary());
    EXPECT_EQ(header->textColor(), VNColorTextDisabled());
    EXPECT_TRUE(header->headerLabel->adjustsFontSizeToFitWidth()) << "a long title shrinks to the width";
    header->setFrame(RectMake(0, 0, 375, 36));
    EXPECT_DOUBLE_EQ(header->headerLabel->frame().maxX(), 375 - 15) << "the title takes the header's width";

    auto loading = loadNib<VNVornLoadingTableViewCell>();
    auto width = loading->loadingIndicatorWidthConstraint();
    struct Step {
        int64_t style;
        double width;
    } steps[] = {{1, 20}, {1, 20}, {0, 44}, {2, 20}};
    // Style 0 uses 44 points and styles 1 and 2 use 20. Style 1 comes twice, to show that setting
    // it again leaves the width as it is.
    for (const auto& step : steps) {
        loading->setStyle(step.style);
        EXPECT_EQ(width->constant, step.width) << step.style;
    }
    loading->setStyle(1);
    loading->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(loading->loadingIndicator()->frame().size.width, 20) << "the spinner takes its area's width";
    loading->setStyle(0);
    loading->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(loading->loadingIndicator()->frame().size.width, 44);
    // The same style again leaves a hand-set width alone.
    width->constant = 7;
    loading->setStyle(0);
    // Setting the current style again returns early. Had it recomputed the width, the constant
    // would be 44 again.
    EXPECT_EQ(width->constant, 7);
    loading->startAnimating();
    loading->prepareForReuse();
    // Reuse stops the spinner, so a cell taken from the pool does not start out animating.
    EXPECT_FALSE(loading->loadingIndicator()->isAnimating());
    loading->setHighlighted(true);
    EXPECT_EQ(loading->backgroundColor(), VNColorBackground());

    auto accessory = View::createWithFrame<VNAccessoryContainerView>(RectMake(0, 0, 30, 30));
    // The view accepts touches a little outside its bounds of 30 by 30: 8 points beyond an edge
    // still counts and 11 does not. The same margin applies at the corner, as (38, 38) shows.
    EXPECT_TRUE(accessory->pointInside(Point{-8, 15}));
    EXPECT_TRUE(accessory->pointInside(Point{38, 38}));
    EXPECT_FALSE(accessory->pointInside(Point{-11, 15}));
    EXPECT_FALSE(accessory->pointInside(Point{15, 41}));
}

namespace {
// Offers no view to highlight, which is the case in which the cell keeps its highlighted flag but
// creates no highlight view.
class PlainGridCell : public VNVornCollectionViewCell {
    VN_CLASS(PlainGridCell, VNVornCollectionViewCell)
    int selections = 0;
    void setSelectedAnimated(bool selected, bool animated) {
        if (selected != isSelected()) ++selections;
        VNVornCollectionViewCell::setSelectedAnimated(selected, animated);
    }
};
class PosterCell : public VNVornCollectionViewCell {
    VN_CLASS(PosterCell, VNVornCollectionViewCell)
    ViewPtr poster = View::createWithFrame(RectMake(0, 0, 100, 150));
    // The poster joins the cell before the base init runs, so that the base finds it in place when
    // it asks viewToHighlight().
    void init() override {
        addSubview(poster);
        VNVornCollectionViewCell::init();
    }
    ViewPtr viewToHighlight() const override { return poster; }
};
}  // namespace

TEST(VNVornCollectionViewCell, HighlightOnlyWithAViewAndSelectionOnlyOnChange) {
    auto plain = vn::make<PlainGridCell>();
    plain->setHighlighted(true);
    EXPECT_TRUE(plain->isHighlighted());
    EXPECT_FALSE(plain->highlightView());
    plain->setSelected(true);
    plain->setSelected(true);
    EXPECT_TRUE(plain->isSelected());
    plain->setInSelectionMode(true);
    EXPECT_TRUE(plain->isInSelectionMode());

    auto poster = vn::make<PosterCell>();
    ASSERT_TRUE(poster->highlightView());
    poster->setHighlighted(true);
    EXPECT_FALSE(poster->highlightView()->isHidden());
    poster->poster->layer()->borderWidth = 3;
    // Reuse has to clear the border, or a cell recycled from a framed item would show the frame on
    // the next one.
    poster->prepareForReuse();
    EXPECT_EQ(poster->poster->layer()->borderWidth, 0);
}

TEST(VNVornCollectionViewCell, ATouchDuringTheHighlightsFadeOutShowsItAgain) {
    UiHarness ui;
    auto poster = vn::make<PosterCell>();
    poster->setHighlighted(true);
    // Starts the fade-out. The next line stops 0.1 seconds in, while that animation is still under
    // way.
    poster->setHighlighted(false);
    ui.advance(0.1);
    // Touched again before the highlight has faded: it shows, and the old fade's end keeps off.
    poster->setHighlighted(true);
    EXPECT_EQ(poster->highlightView()->alpha(), 1);
    // Long enough for the first fade to finish. Its completion must not hide the view now, because
    // the cell has been highlighted again in the meantime.
    ui.advance(1);
    EXPECT_FALSE(poster->highlightView()->isHidden());
    EXPECT_EQ(poster->highlightView()->alpha(), 1);
    poster->setHighlighted(false);
    ui.advance(1);
    EXPECT_TRUE(poster->highlightView()->isHidden()) << "letting go still fades it out";
}

TEST(VNVornSelectView, TwoRingsJustOutsideTheViewOrALoggedRefusal) {
    auto parent = View::createWithFrame(RectMake(0, 0, 300, 300));
    auto image = View::createWithFrame(RectMake(10, 20, 100, 50));
    auto other = View::createWithFrame(RectMake(0, 0, 10, 10));
    parent->addSubview(image);
    parent->addSubview(other);
    auto frame = VNVornSelectView::selectViewForView(image);
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(frame->superview(), parent);
    auto siblings = parent->subviews();
    // The frame goes in directly after the image, at index 1, so it lies above the image but below
    // siblings that were already on top.
    EXPECT_EQ(siblings.at(1), frame);
    // The image's rectangle (10, 20, 100, 50) grown by the outer ring's 2 points on each side
    // gives (8, 18, 104, 54).
    EXPECT_EQ(frame->frame(), RectMake(8, 18, 104, 54));
    auto rings = frame->subviews();
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0]->layer()->borderWidth, 2);
    EXPECT_EQ(rings[0]->layer()->borderColor, VNColorAccent());
    EXPECT_EQ(rings[1]->layer()->borderWidth, 1);
    EXPECT_EQ(rings[1]->layer()->borderColor, VNColorBorderLight());
    // The outer ring fills the frame, the inner one sits 2 points inside it.
    frame->layoutIfNeeded();
    EXPECT_EQ(rings[0]->frame(), RectMake(0, 0, 104, 54));
    // In the frame's own coordinates this is the area of the image itself, so the inner ring runs
    // along the image's edge and the outer one lies outside it.
    EXPECT_EQ(rings[1]->frame(), RectMake(2, 2, 100, 50));

    LogCapture capture;
    auto alone = View::createWithFrame(RectMake(0, 0, 10, 10));
    auto unplaced = VNVornSelectView::selectViewForView(alone);
    // The caller still gets a view, but it has no place in a tree, because there is no parent to
    // insert it into.
    EXPECT_EQ(unplaced->superview(), nullptr);
    EXPECT_EQ(capture.count("View must have a superview"), 1u);
}

namespace {
struct FieldListener : VNEditableTextFieldTableViewCellDelegate {
    std::vector<std::string> events;
    void editableCellTextValueDidChange(VNEditableTextFieldTableViewCell&, const std::optional<std::string>& text) override {
        // Writes "(none)" for a missing text, so that nullopt and an empty string stay different
        // in the log.
        events.push_back("text " + text.value_or("(none)"));
    }
    void editableCellDidTapReturnKey(VNEditableTextFieldTableViewCell&) override { events.push_back("return"); }
};
}  // namespace

TEST(VNEditableTextFieldTableViewCell, TheFieldsEventsReachTheCellsDelegate) {
    auto cell = loadNib<VNEditableTextFieldTableViewCell>();
    auto listener = std::make_shared<FieldListener>();
    // The delegate is set before the update, because filling in the auto-fill text already sends a
    // change event that the listener has to catch.
    cell->setDelegate(listener);
    cell->updateWithPlaceholderTextAutofillText("Name", "My Playlist");
    auto field = cell->editableTextField();
    EXPECT_EQ(field->placeholderText(), std::optional<std::string>("Name"));
    EXPECT_EQ(field->autoFillText(), std::optional<std::string>("My Playlist"));
    ASSERT_TRUE(field->textFieldDelegate());
    field->textFieldDelegate()->textFieldTextValueDidChange(*field, std::string("Mix"));
    field->textFieldDelegate()->textFieldDidTapReturnKey(*field);
    // The auto-fill text counts as the field's first change.
    EXPECT_EQ(listener->events, (std::vector<std::string>{"text My Playlist", "text Mix", "return"}));
    EXPECT_EQ(cell->bgColor(), VNColorBackgroundHighlighted());
    cell->setFrame(RectMake(0, 0, 375, 44));
    EXPECT_DOUBLE_EQ(field->frame().maxX(), 375 - 15) << "the field takes the row's width";
}

// --- Table screens ---

namespace {
// Adds nothing to the base class and supplies no table, so what the tests see is the base screen's
// own behaviour.
class SettingsLike : public VNVornTableViewController {
    VN_CLASS(SettingsLike, VNVornTableViewController)
};
}  // namespace

TEST(VNVornTableViewController, AScreenWithoutATableGetsADarkGroupedOne) {
    UiHarness harness;
    auto screen = vn::make<SettingsLike>();
    harness.show(screen);
    auto table = screen->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->superview(), screen->view());
    EXPECT_EQ(table->frame(), screen->view()->bounds());
    EXPECT_EQ(table->style(), TableViewStyle::Grouped);
    EXPECT_EQ(table->separatorStyle(), TableViewCellSeparatorStyle::None);
    EXPECT_EQ(table->backgroundColor(), VNColorBackground());
    EXPECT_FALSE(table->delaysContentTouches());
}

TEST(VNVornTableViewController, TheKeyboardMovesTheInsetOnceAndTheOffsetWithinTheContent) {
    // Content of 1000 in a table of 600 ends at offset 400. Showing the keyboard asks for 300 +
    // 216 = 516 and is held at 400; hiding it gives 400 - 216 = 184. The way back is therefore not
    // the start value. With 500 points of content there is no room to scroll, so the offset stays
    // 0 both ways.
    struct Case {
        const char* name;
        bool adjustOffset;
        double content, startOffset, offsetShown, offsetHidden;
    } cases[] = {
        {"offset follows", true, 1000, 300, 400, 184},
        {"offset left alone", false, 1000, 300, 300, 300},
        {"short content", true, 500, 0, 0, 0},
    };
    for (const auto& c : cases) {
        UiHarness harness;
        auto screen = vn::make<SettingsLike>();
        screen->setShouldAdjustContentOffsetForKeyboard(c.adjustOffset);
        harness.show(screen);
        auto table = screen->tableView();
        // Set after the screen is shown, so the sums use a fixed table height and not the harness
        // window's.
        table->setFrame(RectMake(0, 0, 375, 600));
        table->setContentSize(Size{375, c.content});
        table->setContentOffset(Point{0, c.startOffset});
        KeyboardSimulator::show(216);
        // A repeated notice of the same keyboard must not add its height again; the inset stays at
        // 216 and does not become 432.
        KeyboardSimulator::show(216);
        EXPECT_EQ(table->contentInset().bottom, 216) << c.name;
        EXPECT_EQ(table->contentOffset().y, c.offsetShown) << c.name;
        KeyboardSimulator::hide();
        EXPECT_EQ(table->contentInset().bottom, 0) << c.name;
        EXPECT_EQ(table->contentOffset().y, c.offsetHidden) << c.name;
        harness.settle();
    }
}

TEST(VNVornTableViewController, AKeyboardThatGrewWhileUpTakesBackOnlyWhatItAdded) {
    UiHarness harness;
    auto screen = vn::make<SettingsLike>();
    harness.show(screen);
    auto table = screen->tableView();
    table->setFrame(RectMake(0, 0, 375, 600));
    table->setContentSize(Size{375, 500});
    // A keyboard switched to a taller layout while up goes down with its new height.
    KeyboardSimulator::show(216);
    KeyboardSimulator::show(260);
    // The second, taller notice leaves the inset alone. Hiding must then take off the 216 that was
    // added: subtracting the new height of 260 would leave -44.
    EXPECT_EQ(table->contentInset().bottom, 216);
    KeyboardSimulator::hide();
    EXPECT_EQ(table->contentInset().bottom, 0) << "never below the inset the table had";
    harness.settle();
}

TEST(VNVornTableViewController, OnlyAVisibleScreenHearsTheKeyboard) {
    UiHarness harness;
    auto screen = vn::make<SettingsLike>();
    harness.show(screen);
    EXPECT_TRUE(screen->isObservingKeyboard());
    // Observing ends with the disappearance, so a keyboard raised for another screen leaves this
    // table's inset at 0.
    screen->viewDidDisappear(false);
    EXPECT_FALSE(screen->isObservingKeyboard());
    KeyboardSimulator::show(216);
    EXPECT_EQ(screen->tableView()->contentInset().bottom, 0);
    KeyboardSimulator::hide();
}

TEST(VNTableViewHeaderFooters, FooterHeightsComeFromTheirTextsAndWidths) {
    auto text = vn::make<VNTableViewHeaderFooterTextView>();
    std::string sentence = "Items you download are kept on this device until you remove them or sign out.";
    auto measuring = text->defaultLabel();
    measuring->setText(sentence);
    // The label gets the table's width less 40 points on each side, 375 - 80 = 295.
    double lines = labelSizeThatFitsWidth(*measuring, 295).height;
    // Makes sure that the sentence really wraps. With a single line, the height check below would
    // also pass for code that ignores the width.
    EXPECT_GT(lines, measuring->font()->lineHeight());
    EXPECT_EQ(text->heightForViewWithTextTableWidth(sentence, 375), lines + 40);
    EXPECT_EQ(text->txtLabel()->numberOfLines(), 0);
    EXPECT_EQ(text->txtLabel()->textAlignment(), TextAlignment::Center);

    auto font = VNTableViewTwoLinesHeaderFooterView::defaultLabel()->font();
    // A title and a subtitle of one line each, plus 50 points of fixed spacing. The width plays no
    // part in this sum.
    EXPECT_EQ(VNTableViewTwoLinesHeaderFooterView::heightForViewWithTitleSubtitleTableWidth("Quality", "Original", 375),
              2 * font->lineHeight() + 50);
    auto twoLines = loadNib<VNTableViewTwoLinesHeaderFooterView>();
    EXPECT_TRUE(twoLines->titleLabel()->adjustsFontSizeToFitWidth());
    EXPECT_TRUE(twoLines->subtitleLabel()->adjustsFontSizeToFitWidth());
    EXPECT_EQ(twoLines->subtitleLabel()->textColor(), VNColorAccentDark());
    twoLines->setFrame(RectMake(0, 0, 375, 60));
    EXPECT_DOUBLE_EQ(twoLines->titleLabel()->frame().maxX(), 375 - 20) << "both lines take the footer's width";
    EXPECT_DOUBLE_EQ(twoLines->subtitleLabel()->frame().maxX(), 375 - 20);

    auto descriptive = loadNib<VNTableViewDescriptiveHeaderFooterView>();
    descriptive->setHorizontalPadding(20);
    descriptive->setVerticalPadding(10);
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 375, 600));
    descriptive->setDescriptiveText("Applies to remote streaming.");
    EXPECT_FALSE(descriptive->needsSpacingBetweenLabels());
    // The gap between the labels exists just when both have text. With a description alone it is
    // 0, so no empty strip is left above it.
    EXPECT_EQ(descriptive->interLabelSpacingConstraint->constant, 0);
    double alone = descriptive->desiredHeightForTableView(*table);
    // Twice the vertical padding of 10, plus one line of the small font; the short text fits in a
    // single line.
    EXPECT_EQ(alone, 20 + VNFontRegularXSmall()->lineHeight());
    descriptive->setTitle("Remote Quality");
    EXPECT_EQ(descriptive->interLabelSpacingConstraint->constant, 14);
    EXPECT_EQ(descriptive->desiredHeightForTableView(*table), alone + 14 + VNFontRegularMedium()->lineHeight());
    EXPECT_EQ(descriptive->descriptiveTextTrailingConstraint->constant, 20);
    // Laid out as measured: inside the paddings, the text under the title, all of it shown.
    std::string longText;
    // Twelve repeats force the description over several lines, so the check covers a measured
    // height that depends on the available width.
    for (int i = 0; i < 12; ++i) longText += "Applies to remote streaming. ";
    descriptive->setDescriptiveText(longText);
    double desired = descriptive->desiredHeightForTableView(*table);
    descriptive->setFrame(RectMake(0, 0, 375, desired));
    descriptive->layoutIfNeeded();
    // The width is 375 less the horizontal padding of 20 on both sides, which is 335. The
    // description has to use the same width, or it would wrap differently from how it was
    // measured.
    EXPECT_EQ(descriptive->titleLabel->frame(), RectMake(20, 10, 335, VNFontRegularMedium()->lineHeight()));
    auto body = descriptive->descriptiveTextLabel->frame();
    EXPECT_DOUBLE_EQ(body.origin.x, 20);
    EXPECT_DOUBLE_EQ(body.size.width, 335);
    EXPECT_DOUBLE_EQ(body.origin.y, descriptive->titleLabel->frame().maxY() + 14);
    EXPECT_DOUBLE_EQ(body.maxY() + 10, desired);
    // Back to the short text, so that the height measured earlier can serve as the base for the
    // comparison further down.
    descriptive->setDescriptiveText("Applies to remote streaming.");

    // A formatted title is a title like any other: shown, measured and spaced from the text.
    descriptive->setTitle(std::nullopt);
    EXPECT_EQ(descriptive->interLabelSpacingConstraint->constant, 0);
    AttributedString formatted{"Remote Quality", {{0, 6, {}}}};
    descriptive->setAttributedTitle(formatted);
    ASSERT_TRUE(descriptive->attributedTitle());
    EXPECT_EQ(descriptive->attributedTitle()->runs.size(), 1u);
    // The plain title is readable from the formatted one, so code that asks for title() need not
    // know which setter was used.
    EXPECT_EQ(descriptive->title(), "Remote Quality");
    EXPECT_EQ(descriptive->interLabelSpacingConstraint->constant, 14);
    EXPECT_EQ(descriptive->desiredHeightForTableView(*table), alone + 14 + VNFontRegularMedium()->lineHeight());
}

// --- List-options cell ---

namespace {
// Supplies the cell's model from plain fields. The two optional fields tell an option that gives
// no answer from one that says no: an unset selectable leaves the row selectable.
struct Option : VNListOptionsTableViewCellViewModel {
    std::string name;
    bool ticked = false;
    std::optional<bool> selectable;
    std::optional<std::shared_ptr<VNKMetadata>> item;
    std::optional<std::string> title() const override { return name; }
    bool isTicked() const override { return ticked; }
    std::optional<bool> canBeSelected() const override { return selectable; }
    std::optional<std::shared_ptr<VNKMetadata>> metadata() const override { return item; }
};
}  // namespace

TEST(VNListOptionsTableViewCell, TickThumbnailAndSelectabilityFollowTheOption) {
    std::vector<std::shared_ptr<VNKMetadata>> requested;
    // The maker is set on the class and captures a local list by reference, so it has to be
    // removed before the test returns. It records whom an image was asked for and returns a null
    // request, so no picture is loaded.
    VNListOptionsTableViewCell::setThumbImageRequestMaker([&](const std::shared_ptr<VNKMetadata>& metadata) {
        requested.push_back(metadata);
        return std::shared_ptr<VNKImageRequest>();
    });
    auto cell = loadNib<VNListOptionsTableViewCell>();
    // The thumbnail is the app's artwork view: dark, with the placeholder until an image comes.
    auto artwork = std::dynamic_pointer_cast<VNVornImageView>(cell->cellImageView());
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->image(), VNImageChevronPlaceholder());
    EXPECT_EQ(artwork->backgroundColor(), VNColorBorder());
    EXPECT_EQ(cell->tickLabel()->textColor(), VNColorAccent());
    EXPECT_EQ(cell->tickLabel()->text(), std::optional<std::string>("\uF753"));

    Option playlist;
    playlist.name = "Road Trip";
    playlist.ticked = true;
    cell->updateWithViewModel(playlist);
    EXPECT_EQ(cell->titleLabel()->text(), std::optional<std::string>("Road Trip"));
    EXPECT_FALSE(cell->tickLabel()->isHidden());
    // An option without an item gives up both the thumbnail's width and its leading margin, so the
    // title moves to the row's start and no gap stays behind.
    EXPECT_EQ(cell->cellImageViewWidthConstraint()->constant, 0);
    EXPECT_EQ(cell->cellImageViewLeadingConstraint()->constant, 0);
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(cell->canBeSelected);
    cell->setFrame(RectMake(0, 0, 375, 44));
    cell->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cell->cellImageView()->frame().size.width, 0);
    double titleWithoutThumbnail = cell->titleLabel()->frame().origin.x;
    EXPECT_LT(titleWithoutThumbnail, 15) << "without a thumbnail the title starts at the row's leading edge";
    EXPECT_DOUBLE_EQ(cell->tickLabel()->frame().maxX(), 375 - 6) << "the tick keeps to the trailing edge";

    auto item = std::make_shared<VNKMetadata>();
    Option media;
    media.name = "Album";
    media.item = item;
    media.selectable = false;
    // Updates the same cell again, as a table does when it recycles a row. Width, margin and tick
    // must follow the second option and keep nothing from the first.
    cell->updateWithViewModel(media);
    EXPECT_TRUE(cell->tickLabel()->isHidden());
    // The width is set from the image view's current height, which is what makes the thumbnail
    // square.
    EXPECT_EQ(cell->cellImageViewWidthConstraint()->constant, cell->cellImageView()->frame().size.height);
    EXPECT_EQ(cell->cellImageViewLeadingConstraint()->constant, 15) << "the row reused for a thumbnail has its margin back";
    EXPECT_EQ(requested, std::vector<std::shared_ptr<VNKMetadata>>{item});
    cell->layoutIfNeeded();
    auto thumbnail = cell->cellImageView()->frame();
    EXPECT_DOUBLE_EQ(thumbnail.origin.x, 15);
    EXPECT_DOUBLE_EQ(thumbnail.size.width, thumbnail.size.height) << "a square thumbnail";
    EXPECT_GT(thumbnail.size.width, 0);
    // The title's position without a thumbnail is the gap before it. With one, the same gap starts
    // at the thumbnail's right edge.
    EXPECT_DOUBLE_EQ(cell->titleLabel()->frame().origin.x, thumbnail.maxX() + titleWithoutThumbnail) << "the title follows it";
    // An unselectable row never shows the highlight.
    cell->setHighlighted(true);
    EXPECT_NE(cell->contentView()->backgroundColor(), VNColorBackgroundHighlighted());
    VNListOptionsTableViewCell::setThumbImageRequestMaker(nullptr);
}

TEST(VNSwipeCellEditModeBackView, TheButtonsSitInTheStripsTheRowUncovers) {
    EditList list(2);
    auto cell = list.cell(0);
    auto back = std::dynamic_pointer_cast<VNSwipeCellEditModeBackViewConfigurator>(cell->backViewConfigurator())->backView();
    ASSERT_TRUE(back);
    // Two widths, because a layout with fixed positions could match at 320 and fail at 375.
    for (double width : {320.0, 375.0}) {
        SCOPED_TRACE(width);
        // The back view fills the row's back, whatever width the row is given.
        cell->backView->setFrame(RectMake(0, 0, width, 44));
        back->layoutIfNeeded();
        EXPECT_EQ(back->frame(), cell->backView->bounds());
        // A swipe to the left uncovers the delete button's own width at the right edge; one to
        // the right uncovers the handle and its padding at the left edge.
        auto remove = back->deleteButton();
        EXPECT_DOUBLE_EQ(remove->frame().maxX(), width);
        // The strip a swipe uncovers is exactly as wide as the button, so a fully opened row shows
        // the whole button and nothing beside it.
        EXPECT_DOUBLE_EQ(remove->frame().size.width, back->rightContentWidth());
        EXPECT_EQ(back->deleteActivityIndicatorView()->center(), remove->center());
        auto handle = back->reorderButton();
        EXPECT_DOUBLE_EQ(handle->frame().origin.x, back->swipeButtonsPadding);
        // Padding, handle and padding again add up to the left strip. It is the same sum that
        // leftContentWidth() reports, checked here against the laid-out frames.
        EXPECT_DOUBLE_EQ(handle->frame().maxX() + back->swipeButtonsPadding, back->leftContentWidth());
        EXPECT_EQ(back->reorderActivityIndicatorView()->center(), handle->center());
    }
}
