/*
 * Checks list, text-field and swipe-cell behaviour by driving real objects and reading back their
 * frames, registrations, delegate events and recorded animations. The small data sources,
 * delegates and cells in the unnamed namespaces feed fixed data in and write down what they are
 * told, so the tests can compare whole event lists. Time moves only when a test asks the UiHarness
 * to advance, pump or settle, which is how the code tells "at once" from "after the animation".
 * The nib registry and the animation log are reached through static calls and shared between
 * tests, so tests unregister the nibs they add and clear the log before counting. Swipe tests
 * build their cell with loadSwipeCell, then either send pan states through dragAndRelease or call
 * the cell's own show and restore methods.
 */
#include "app/photos/VNScreenEdgeSwipePrevention.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNSwipeTableViewCell.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNVornTextField.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {

// Stands for a reusable row whose recycling can be observed: prepareForReuse only counts, so a
// count of 1 on a kept pointer proves that the same object was handed out a second time.
class CountingCell : public TableViewCell {
    VN_CLASS(CountingCell, TableViewCell)
    void prepareForReuse() override { ++prepared; }
    int prepared = 0;
};

// Rows of 44 points, except row 2 of 88, under a 20-point header.
struct HeaderedRows : TableViewDataSource, TableViewDelegate {
    // Tests change this after the table has loaded. The table goes on with the old count until it
    // asks again, at a reload or a batch update.
    int64_t rows = 10;
    int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return rows; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) override {
        return table.dequeueReusableCellForIndexPath("Row", path);
    }
    // An empty answer leaves the row at the table's own height, which the frame checks below show
    // to be 44. Only a table that has this object as its delegate, not just as its data source,
    // gets these heights.
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath& path) override {
        return path.item == 2 ? std::optional<double>(88) : std::nullopt;
    }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, int64_t) override { return 20; }
};

struct Items : CollectionViewDataSource, CollectionViewDelegate {
    // One entry for each section, so the vector's size is the section count and {7} is one section
    // of seven items. The item count is read by section index without a bounds check, so callers
    // must stay below that size.
    std::vector<int64_t> counts{7};
    int64_t numberOfSectionsInCollectionView(CollectionView&) override { return static_cast<int64_t>(counts.size()); }
    int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t section) override { return counts[static_cast<size_t>(section)]; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& view, const IndexPath& path) override {
        return view.dequeueReusableCell("Item", path);
    }
};

// 320 wide, items of 100 with 10 between: three to a row, rows 110 apart.
std::shared_ptr<CollectionViewFlowLayout> gridLayout() {
    // The fit is exact: 3 * 100 + 2 * 10 = 320. Item n therefore sits in column n % 3 and row n /
    // 3. A larger item or gap would leave two to a row and break the item numbers the test relies
    // on.
    auto layout = vn::make<CollectionViewFlowLayout>();
    layout->itemSize = Size{100, 100};
    layout->minimumInteritemSpacing = 10;
    layout->minimumLineSpacing = 10;
    return layout;
}

}  // namespace

// Both descriptors carry the same dotted name, so any difference in the identifiers comes from the
// view kind alone. Registering and dequeuing have to shorten the name in the same way, or a table
// would look for a cell under an identifier nobody registered.
TEST(VNTableCollectionCategories, TablesDropTheModulePrefixCollectionsKeepIt) {
    VNViewClass cls{"Module.CellClass", [] { return std::static_pointer_cast<View>(vn::make<TableViewCell>()); }};
    VNViewClass collectionCls{"Module.CellClass", [] { return std::static_pointer_cast<View>(vn::make<CollectionViewCell>()); }};
    auto table = vn::make<TableView>();
    auto collection = vn::make<CollectionView>();
    EXPECT_EQ(vn_classNameWithoutNamespaceForClass(cls), "CellClass");

    vn_registerCellWithClass(*table, cls);
    vn_registerCellWithClass(*collection, collectionCls);
    EXPECT_EQ(table->registrationForIdentifier("CellClass"), "class");
    EXPECT_FALSE(table->registrationForIdentifier("Module.CellClass"));
    EXPECT_EQ(collection->registrationForIdentifier("Module.CellClass"), "class");
    EXPECT_EQ(vn_dequeueReusableCellWithClassForIndexPath(*table, cls, IndexPath{})->reuseIdentifier(), "CellClass");
    EXPECT_EQ(vn_dequeueReusableCellWithClassForIndexPath(*collection, collectionCls, IndexPath{})->reuseIdentifier, "Module.CellClass");

    // Same identifier as the class registration above, so the later one replaces it: the lookup
    // that answered "class" now answers "nib:CellClass". For the table the nib name is shortened
    // together with the identifier.
    vn_registerNibWithClass(*table, cls);
    vn_registerSectionHeaderNibWithClass(*collection, collectionCls);
    EXPECT_EQ(table->registrationForIdentifier("CellClass"), "nib:CellClass");
    EXPECT_EQ(collection->supplementaryRegistration(CollectionElementKindSectionHeader, "Module.CellClass"), "nib:Module.CellClass");
    // Header and footer views have a lookup of their own. The cell nib registered under
    // "CellClass" does not show up there, and this call asks for no nib.
    vn_registerClassForHeaderFooterWithClass(*table, cls);
    EXPECT_EQ(table->headerFooterRegistrationForIdentifier("CellClass"), "class");
}

// The hint is advice only. The class registration must go through even when a nib of the same name
// exists, which is why the test checks both the log and the registration.
TEST(VNTableCollectionCategories, RegisteringAClassThatHasANibHintsAndStillRegistersTheClass) {
    NibRegistry::registerNib("HintedCell", [](const platform::runtime::ObjectPtr&) {
        return std::vector<platform::runtime::ObjectPtr>{vn::make<TableViewCell>()};
    });
    LogCapture capture;
    auto table = vn::make<TableView>();
    vn_registerCellWithClass(*table, VNViewClass{"HintedCell", [] { return std::static_pointer_cast<View>(vn::make<TableViewCell>()); }});
    EXPECT_EQ(capture.count("Are you sure you shouldn't be using vn_registerNibWithClass?"), 1u);
    EXPECT_EQ(table->registrationForIdentifier("HintedCell"), "class");
    // Second registration with the same capture still open: the total must stay at 1, so a class
    // without a nib adds nothing to the log.
    vn_registerCellWithClass(*table, VNViewClass::of<CountingCell>());
    EXPECT_EQ(capture.count("Are you sure"), 1u) << "no nib, no hint";
    // The registry outlives this test. A nib left behind would make a later registration of the
    // same name log the hint.
    NibRegistry::unregisterNib("HintedCell");
}

TEST(TableViewStandIn, RowsStackUnderTheirHeaderAndOnlyVisibleRowsHaveReusedCells) {
    UiHarness ui;
    auto rows = std::make_shared<HeaderedRows>();
    // The viewport is only 100 high, so most of the ten rows are off screen and reuse can be
    // provoked by scrolling.
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 100));
    table->setDataSource(rows);
    table->setDelegate(rows);
    vn_registerCellWithClass(*table, VNViewClass::of<CountingCell>());
    // HeaderedRows dequeues with the identifier "Row", which is not the class name, so the cell
    // has to be registered under that identifier before the reload asks for cells.
    table->registerCellClass([] { return vn::make<CountingCell>(); }, "Row");
    table->reloadData();

    EXPECT_EQ(table->rectForRowAtIndexPath(indexPathForRow(0, 0)), RectMake(0, 20, 320, 44));
    // Row 3 starts below the header, two plain rows and the tall one: 20 + 44 + 44 + 88 = 196. The
    // whole section adds up to 20 + 396 + 88 = 504.
    EXPECT_EQ(table->rectForRowAtIndexPath(indexPathForRow(3, 0)), RectMake(0, 196, 320, 44));
    EXPECT_EQ(table->rectForSection(0), RectMake(0, 0, 320, 20 + 9 * 44 + 88));
    EXPECT_EQ(table->contentSize().height, 20 + 9 * 44 + 88);
    // Rows own their top edge but not their bottom edge: 63.9 is still row 0 and 64 is already row
    // 1. A point in the header (10) or below the content (10000) gives no path at all.
    struct Case {
        double y;
        std::optional<int64_t> row;
    } cases[] = {{10, std::nullopt}, {20, 0}, {63.9, 0}, {64, 1}, {195, 2}, {196, 3}, {10000, std::nullopt}};
    for (const auto& c : cases) {
        auto path = table->indexPathForRowAtPoint(Point{5, c.y});
        EXPECT_EQ(path ? std::optional<int64_t>(path->item) : std::nullopt, c.row) << c.y;
    }

    // The viewport covers 0 to 100. Row 1 spans 64 to 108 and counts as visible although it is cut
    // off; row 2 starts at 108 and does not.
    EXPECT_EQ(table->indexPathsForVisibleRows(), (std::vector<IndexPath>{indexPathForRow(0, 0), indexPathForRow(1, 0)}));
    EXPECT_EQ(table->visibleCells().size(), 2u);
    // The pointer is kept past the scroll below, so the test can tell whether this very object is
    // used again.
    auto first = std::dynamic_pointer_cast<CountingCell>(table->cellForRowAtIndexPath(indexPathForRow(0, 0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame(), RectMake(0, 20, 320, 44));

    // The viewport now covers 200 to 300, touching rows 3 (196 to 240), 4 (240 to 284) and 5 (284
    // to 328). Three cells are needed and two have become free, so the cell of row 0 gets a new
    // row.
    table->setContentOffset(Point{0, 200});
    EXPECT_EQ(table->indexPathsForVisibleRows(),
              (std::vector<IndexPath>{indexPathForRow(3, 0), indexPathForRow(4, 0), indexPathForRow(5, 0)}));
    EXPECT_FALSE(table->cellForRowAtIndexPath(indexPathForRow(0, 0))) << "scrolled away";
    EXPECT_EQ(first->prepared, 1) << "the cell of row 0 came back for a row that scrolled in";
    EXPECT_EQ(first->superview(), table);

    // The data changes first and the update block is null, so the batch update itself has to make
    // the table read the new row count. That happens before the call returns; only the completion
    // is put off until the loop is pumped.
    rows->rows = 1;
    bool finished = false;
    table->performBatchUpdates(nullptr, [&](bool done) { finished = done; });
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_FALSE(finished) << "the completion waits for the main loop";
    ui.pump();
    EXPECT_TRUE(finished);
}

TEST(VNTableCollectionCategories, AnimatedReloadCrossFadesAndCompletesLater) {
    UiHarness ui;
    auto rows = std::make_shared<HeaderedRows>();
    auto table = View::createWithFrame<TableView>(RectMake(0, 0, 320, 100));
    table->setDataSource(rows);
    // Animations recorded by earlier tests would otherwise be counted here, and the checks below
    // need exact numbers.
    AnimationLog::clear();
    std::vector<bool> completions;
    // Without animation the reload and the completion both happen inside the call, so the caller
    // may rely on the new rows as soon as it returns, and no animation is recorded.
    vn_reloadDataAnimatedCompletion(table, false, [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(completions, std::vector<bool>{true}) << "synchronously after the reload";
    EXPECT_EQ(table->reloadCount(), 1u);
    EXPECT_TRUE(AnimationLog::records().empty());

    // With animation the reload still happens at once, as the count of 2 shows. Only the
    // completion waits for the cross-fade, so it is still missing here and arrives after 0.3
    // seconds, past the duration of 0.25.
    vn_reloadDataAnimatedCompletion(table, true, [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(table->reloadCount(), 2u);
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    auto record = AnimationLog::records()[0];
    EXPECT_TRUE(record.transition);
    EXPECT_EQ(record.duration, 0.25);
    EXPECT_EQ(record.options, ViewAnimationOptionTransitionCrossDissolve);
    EXPECT_EQ(completions.size(), 1u);
    ui.advance(0.3);
    EXPECT_EQ(completions, (std::vector<bool>{true, true}));
}

TEST(VNTableCollectionCategories, CellBackgroundsAndTheInnerScrollView) {
    auto cell = vn::make<TableViewCell>();
    // A new cell has no background colour to report. The setter works by installing a background
    // view and the getter reads the colour back, so before the first set there is nothing to read.
    EXPECT_FALSE(vn_backgroundColor(*cell));
    vn_setBackgroundColor(*cell, VNColorAccent());
    // Held on purpose: the old view must be out of the hierarchy after the second colour, or
    // replaced backgrounds would pile up behind the content of a reused cell.
    auto firstBackground = cell->backgroundView();
    vn_setBackgroundColor(*cell, VNColorDestructive());
    EXPECT_NE(cell->backgroundView(), firstBackground) << "a new view each time";
    EXPECT_FALSE(firstBackground->superview());
    EXPECT_EQ(vn_backgroundColor(*cell), VNColorDestructive());

    auto header = vn::make<TableViewHeaderFooterView>();
    vn_setBackgroundColor(*header, VNColorAccent());
    EXPECT_EQ(vn_backgroundColor(*header), VNColorAccent());

    // The content view's parent is the scroll view inside the cell, and it is this view, not the
    // table, whose touch delay the helper changes. The helper depends on that nesting.
    auto inner = std::dynamic_pointer_cast<ScrollView>(cell->contentView()->superview());
    ASSERT_TRUE(inner);
    EXPECT_STREQ(inner->className(), "UITableViewCellScrollView");
    vn_setDelaysContentTouches(*cell, false);
    EXPECT_FALSE(inner->delaysContentTouches());
    // This pointer keeps the scroll view alive outside the cell. Its value must stay false after
    // the next call, which shows that the helper searches the cell's current hierarchy and accepts
    // finding nothing.
    inner->removeFromSuperview();
    vn_setDelaysContentTouches(*cell, true) /* nothing to find: nothing happens */;
    EXPECT_FALSE(inner->delaysContentTouches());
}

TEST(VNTableCollectionCategories, CollectionRowsCentreAndLayoutSwap) {
    UiHarness ui;
    auto items = std::make_shared<Items>();
    auto collection = View::createWithFrame<CollectionView>(RectMake(0, 0, 320, 110));
    auto layout = gridLayout();
    collection->setCollectionViewLayout(layout);
    collection->setDataSource(items);
    collection->setDelegate(items);
    collection->reloadData();

    // Rows: 0-2 at y 0, 3-5 at 110, 6 at 220.
    struct Case {
        // Seven items leave a last row with item 6 alone. The middle row, items 3 to 5, must
        // answer no to both questions, and the ends of each row are tested because a check by item
        // number alone would slip there.
        int64_t item;
        bool first, last;
    } cases[] = {{0, true, false}, {2, true, false}, {3, false, false}, {5, false, false}, {6, false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(vn_isIndexPathInFirstRow(*layout, IndexPath{0, c.item}), c.first) << c.item;
        EXPECT_EQ(vn_isIndexPathInLastRow(*layout, IndexPath{0, c.item}), c.last) << c.item;
    }
    // With a single item the first row is also the last, so both answers are yes. The reload is
    // needed for the layout to work from the new count.
    items->counts = {1};
    collection->reloadData();
    EXPECT_TRUE(vn_isIndexPathInFirstRow(*layout, IndexPath{0, 0}));
    EXPECT_TRUE(vn_isIndexPathInLastRow(*layout, IndexPath{0, 0}));
    items->counts = {7};
    collection->reloadData();

    // The bounds now run from y 110 to 220 and the centre is (160, 110 + 55). Item 4 covers x 110
    // to 210 and y 110 to 210, so it holds the centre.
    collection->setContentOffset(Point{0, 110});
    EXPECT_EQ(vn_indexPathOfVisibleCell(*collection), (IndexPath{0, 4})) << "the centre (160, 165) is on item 4";
    EXPECT_EQ(vn_visibleCell(*collection), collection->cellForItemAtIndexPath(IndexPath{0, 4}));
    std::vector<int64_t> seen;
    vn_eachVisibleCell(*collection, [&](const std::shared_ptr<CollectionViewCell>& cell, const IndexPath& path) {
        EXPECT_TRUE(cell);
        seen.push_back(path.item);
    });
    // Only the middle row is visited, in item order. Item 6 begins at y 220, exactly where the
    // bounds end, and merely touching that edge does not make it visible.
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 4, 5}));
    // A null callback is allowed: the call has to return without trying to invoke it.
    vn_eachVisibleCell(*collection, nullptr);
    // The content ends at 220 + 100 = 320 and the centre lies at 280 + 55 = 335. Item 6 is still
    // partly on screen, so having a visible cell is not enough: the centre point itself must hit
    // one.
    collection->setContentOffset(Point{0, 280});
    EXPECT_FALSE(vn_indexPathOfVisibleCell(*collection)) << "the centre (160, 335) is past the last row";
    EXPECT_FALSE(vn_visibleCell(*collection));

    LogCapture capture;
    auto plain = vn::make<CollectionViewLayout>();
    // Taken as a baseline because the setup has already assigned the delegate. The swap must add
    // exactly two assignments, one to clear and one to restore.
    size_t assignments = collection->delegateAssignments();
    vn_changeCollectionViewLayout(collection, plain);
    EXPECT_EQ(collection->collectionViewLayout(), plain);
    EXPECT_EQ(collection->dataSource(), items);
    EXPECT_EQ(collection->delegate(), items);
    EXPECT_EQ(collection->delegateAssignments(), assignments + 2) << "cleared, then restored";
    // The getter hands back a layout that is not a flow layout all the same and reports the failed
    // check in the log. Callers therefore cannot take a returned layout as proof of its kind.
    EXPECT_EQ(vn_collectionViewFlowLayout(*collection), plain);
    EXPECT_EQ(
        capture.count("Invalid parameter not satisfying: [self.collectionViewLayout isKindOfClass:[UICollectionViewFlowLayout class]]"),
        1u);
}

namespace {
struct ScreenDelegate : VNVornTextFieldDelegateProtocol {
    // Text changes and return taps share one list so that their order can be checked. A missing
    // text is written as "<nil>", which keeps it apart from an empty text, recorded as "change:"
    // with nothing after it.
    std::vector<std::string> events;
    void textFieldTextValueDidChange(VNVornTextField&, const std::optional<std::string>& text) override {
        events.push_back("change:" + text.value_or("<nil>"));
    }
    void textFieldDidTapReturnKey(VNVornTextField&) override { events.push_back("return"); }
};
// Leaves the text-change method at its inherited default. Typing with this delegate set shows that
// a screen may handle only the return key.
struct ReturnOnly : VNVornTextFieldDelegateProtocol {
    int returns = 0;
    void textFieldDidTapReturnKey(VNVornTextField&) override { ++returns; }
};
}  // namespace

TEST(VNVornTextField, ThemedFieldWithPlaceholderAndOneChangePerAutoFill) {
    auto field = vn::make<VNVornTextField>();
    EXPECT_EQ(field->textColor(), VNColorTextPrimary());
    EXPECT_EQ(field->clearButtonMode(), TextFieldViewMode::WhileEditing);
    EXPECT_EQ(field->returnKeyType(), ReturnKeyType::Done);
    EXPECT_EQ(field->autocapitalizationType(), TextAutocapitalizationType::Words);
    EXPECT_EQ(field->keyboardAppearance(), KeyboardAppearance::Dark);
    EXPECT_EQ(field->font(), VNFontSemiboldMedium());

    auto screen = std::make_shared<ScreenDelegate>();
    // The field has two delegates. The screen is set here and told about changes, while the
    // platform's delegate slot stays taken by the field's own object, which must not be replaced.
    field->setTextFieldDelegate(screen);
    EXPECT_EQ(field->textFieldDelegate(), screen);
    EXPECT_EQ(field->delegate(), field->aDelegate()) << "the field's own delegate object is its platform delegate";
    field->setAutoFillText("Living Room");
    // Setting the same suggestion again must stay silent. The event list has one entry after two
    // calls, so a screen that sets it on every refresh is not told of a change each time.
    field->setAutoFillText("Living Room");
    EXPECT_EQ(screen->events, std::vector<std::string>{"change:Living Room"});
    EXPECT_EQ(field->text(), "Living Room");

    field->setPlaceholderText(std::nullopt);
    EXPECT_FALSE(field->attributedPlaceholder()) << "nil equals the initial value: ignored";
    // Once a real placeholder has been set, nil is a change and is applied: the result is an
    // attributed placeholder with empty text that still has its colour, not a missing one.
    field->setPlaceholderText("Name");
    field->setPlaceholderText(std::nullopt);
    ASSERT_TRUE(field->attributedPlaceholder());
    EXPECT_EQ(field->attributedPlaceholder()->text, "");
    EXPECT_EQ(field->attributedPlaceholder()->foregroundColor->alpha(), 0.25);
    EXPECT_EQ(field->attributedPlaceholder()->foregroundColor->red(), 1);

    LogCapture capture;
    // A plain platform delegate is the wrong kind for the field's own slot, and assigning one logs
    // exactly one failed check.
    field->setDelegate(std::make_shared<TextFieldDelegate>());
    EXPECT_EQ(capture.count("[delegate isKindOfClass:[VNVornTextFieldDelegate class]]"), 1u);
}

TEST(VNVornTextField, AutoFillIsSelectedShortlyAfterEditingStartsAndReturnIsTheScreensCall) {
    UiHarness ui;
    auto field = vn::make<VNVornTextField>();
    auto screen = std::make_shared<ScreenDelegate>();
    field->setTextFieldDelegate(screen);
    field->setAutoFillText("Kitchen");
    // Empties the field but leaves the suggestion stored, so that starting to edit has something
    // to fill in. The events of this setup are dropped on the next line.
    field->setText(std::nullopt);
    screen->events.clear();

    // Filling in is immediate and reported as a normal change. Selecting comes later: the text is
    // not selected after 0.04 seconds and is after 0.06.
    ASSERT_TRUE(field->beginEditing());
    EXPECT_EQ(field->text(), "Kitchen");
    EXPECT_EQ(screen->events, std::vector<std::string>{"change:Kitchen"});
    EXPECT_FALSE(field->isAllSelected());
    ui.advance(0.04);
    EXPECT_FALSE(field->isAllSelected());
    ui.advance(0.02);
    EXPECT_TRUE(field->isAllSelected());
    field->typeText("B");
    EXPECT_EQ(field->text(), "B") << "typing replaces the selection";
    EXPECT_EQ(screen->events.back(), "change:B");

    // The screen hears "return" and decides what follows. The field answers false and stays in
    // editing, so a screen that wants the keyboard gone has to end the editing itself.
    EXPECT_FALSE(field->tapReturnKey()) << "the field never ends editing by itself";
    EXPECT_EQ(screen->events.back(), "return");
    EXPECT_TRUE(field->isEditing());

    field->endEditing();
    // Text that is not blank beats the suggestion, which is still "Kitchen". Waiting 0.1 seconds
    // goes well past the selection delay, so a late selection of the user's own text would show up
    // here.
    field->setText("Typed");
    screen->events.clear();
    field->beginEditing();
    ui.advance(0.1);
    EXPECT_EQ(field->text(), "Typed") << "entered text is kept";
    EXPECT_TRUE(screen->events.empty());
    EXPECT_FALSE(field->isAllSelected());

    auto partial = std::make_shared<ReturnOnly>();
    field->setTextFieldDelegate(partial);
    field->typeText("x");
    field->tapReturnKey();
    EXPECT_EQ(partial->returns, 1);
    field->endEditing();
}

// What the kit counts as blank - non-breaking and wide spaces from other keyboards among them -
// is what the field counts as nothing typed, both in the field and in the suggestion.
TEST(VNVornTextField, BlanksOfAnyKeyboardCountAsNothingTyped) {
    UiHarness ui;
    const std::vector<std::string> blanks{" \t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83\n"};
    for (const auto& blank : blanks) {
        SCOPED_TRACE(blank);
        auto field = vn::make<VNVornTextField>();
        auto screen = std::make_shared<ScreenDelegate>();
        field->setTextFieldDelegate(screen);
        field->setAutoFillText("Kitchen");
        // The field holds characters but none that count, so beginning to edit overwrites them
        // with the suggestion. A plain test for empty text would leave the blanks standing.
        field->setText(blank);
        ASSERT_TRUE(field->beginEditing());
        EXPECT_EQ(field->text(), "Kitchen") << "a field of blanks takes the suggestion";
        field->endEditing();

        // The reverse case: with no text and only blanks to suggest, the field stays at nil. It is
        // not filled with invisible characters that would pass for a name.
        auto blankSuggestion = vn::make<VNVornTextField>();
        blankSuggestion->setAutoFillText(blank);
        blankSuggestion->setText(std::nullopt);
        ASSERT_TRUE(blankSuggestion->beginEditing());
        EXPECT_FALSE(blankSuggestion->text()) << "a suggestion of blanks is no suggestion";
        blankSuggestion->endEditing();
    }
}

// --- Swipe cells ---

namespace {

std::shared_ptr<VNSwipeTableViewCell> loadSwipeCell(double width = 320) {
    // The factory stands in for a nib file and connects what a nib would connect. The views go
    // into the content view before the constraints tie them to it. Both constants start at 0,
    // meaning a closed cell with a front view of full width.
    NibRegistry::registerNib("TestSwipeCell", [width](const platform::runtime::ObjectPtr&) {
        auto cell = vn::make<VNSwipeTableViewCell>();
        cell->setFrame(RectMake(0, 0, width, 44));
        cell->backView = View::createWithFrame(RectMake(0, 0, width, 44));
        cell->frontView = View::createWithFrame(RectMake(0, 0, width, 44));
        cell->contentView()->addSubview(cell->backView);
        cell->contentView()->addSubview(cell->frontView);
        cell->frontViewLeadingConstraint = LayoutConstraint::constraintWithItem(
            cell->frontView, LayoutAttribute::Leading, LayoutRelation::Equal, cell->contentView(), LayoutAttribute::Leading, 1, 0);
        cell->frontViewWidthConstraint = LayoutConstraint::constraintWithItem(
            cell->frontView, LayoutAttribute::Width, LayoutRelation::Equal, cell->contentView(), LayoutAttribute::Width, 1, 0);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
    auto objects = NibRegistry::instantiate("TestSwipeCell", nullptr);
    // Registered for one load only, so the next call can register a factory with another width
    // under the same name. The cell lives on through the returned pointer.
    NibRegistry::unregisterNib("TestSwipeCell");
    return std::dynamic_pointer_cast<VNSwipeTableViewCell>(objects.at(0));
}

struct SwipeRecorder : VNSwipeTableViewCellDelegate, VNSwipeTableViewCellDataSource {
    std::vector<std::string> events;
    // Empty means that the data source has no opinion, and the cell then allows the swipe. Only an
    // explicit false forbids it.
    std::optional<bool> canSwipe;
    // Plays a running edit request. The cell has to ask for it anew when its state is updated;
    // changing this field alone notifies nobody.
    bool editing = false;
    platform::ui::ColorPtr edgeBorderViewsColor() override { return VNColorAccent(); }
    bool isPerformingEditRequest() override { return editing; }
    std::optional<bool> swipeTableViewCellCanBeSwiped(VNSwipeTableViewCell&) override { return canSwipe; }
    void swipeTableViewCellWillBeginDragging(VNSwipeTableViewCell&) override { events.push_back("willBeginDragging"); }
    void swipeTableViewCellDidBeginDragging(VNSwipeTableViewCell&) override { events.push_back("didBeginDragging"); }
    void swipeTableViewCellWillEndDragging(VNSwipeTableViewCell&) override { events.push_back("willEndDragging"); }
    void swipeTableViewCellDidEndDragging(VNSwipeTableViewCell&) override { events.push_back("didEndDragging"); }
    void swipeTableViewCellWillOpen(VNSwipeTableViewCell&) override { events.push_back("willOpen"); }
    void swipeTableViewCellDidOpen(VNSwipeTableViewCell&) override { events.push_back("didOpen"); }
    void swipeTableViewCellWillClose(VNSwipeTableViewCell&) override { events.push_back("willClose"); }
    void swipeTableViewCellDidClose(VNSwipeTableViewCell&) override { events.push_back("didClose"); }
};

// Gives the two sides different widths, so a test notices when left and right are mixed up. The
// cell takes them over as its swipe limits, 44 and 70.
class FixedBackView : public VNSwipeCellBackViewContentView {
    VN_CLASS(FixedBackView, VNSwipeCellBackViewContentView)
    double left = 44, right = 70;
    double leftContentWidth() const override { return left; }
    double rightContentWidth() const override { return right; }
};

struct Configurator : VNSwipeCellBackViewConfigurator {
    std::shared_ptr<VNSwipeCellBackViewContentView> content;
    // Held weakly, so the configurator does not keep its cell alive. swipeCell answers null once
    // the cell is gone.
    std::weak_ptr<VNSwipeTableViewCell> cell;
    int reused = 0;
    std::shared_ptr<VNSwipeCellBackViewContentView> backViewContentView() const override { return content; }
    std::shared_ptr<VNSwipeTableViewCell> swipeCell() const override { return cell.lock(); }
    void setSwipeCell(const std::shared_ptr<VNSwipeTableViewCell>& swipeCell) override { cell = swipeCell; }
    void updateBackViewWithViewModel(const platform::runtime::ObjectPtr&) override {}
    void prepareForReuse() override { ++reused; }
};

// Drags from the current offset by dx and lets go; answers the offset just before release.
double dragAndRelease(VNSwipeTableViewCell& cell, double dx, GestureRecognizerState end = GestureRecognizerState::Ended) {
    auto pan = cell.panGestureRecognizer();
    // Lets one cell's recogniser be used for several drags. The states must then run in order,
    // Began, Changed and an end state, and the sideways speed of 500 is what lets the pan begin.
    pan->reset();
    pan->moveTo(GestureRecognizerState::Began, Point{}, Point{}, Point{500, 0});
    pan->moveTo(GestureRecognizerState::Changed, Point{}, Point{dx, 0}, Point{500, 0});
    // Has to be read before the end state is sent, because letting go starts the move to the open
    // or closed position and changes the offset.
    double before = cell.leadingOffset();
    pan->moveTo(end, Point{}, Point{dx, 0}, Point{500, 0});
    return before;
}

}  // namespace

// Beyond a limit only 15 % of the extra distance counts: a drag of 100 against a limit of 80 gives
// 80 + 20 * 0.15 = 83 and opens at 80, while 60 stays undamped and falls back. Without limits
// everything is damped: 300 gives 45 and closes, and 860 gives 129, just over 40 % of 320 (128),
// and opens to the full width.
TEST(VNSwipeTableViewCell, DragsAreDampedBeyondTheLimitAndSnapOpenOnlyPastTheThreshold) {
    struct Case {
        const char* name;
        double left, right;
        int64_t direction;
        double drag, whileDragging, afterRelease;
    } cases[] = {
        {"within the left limit", 80, 0, 0, 60, 60, 0},
        {"past the left limit", 80, 0, 0, 100, 83, 80},
        {"to the left without a limit", 80, 0, 0, -100, -15, 0},
        {"against direction 2", 80, 0, 2, 60, 0, 0},
        {"no limits follow at 15 %", 0, 0, 0, 300, 45, 0},
        {"no limits, past 40 % of 320", 0, 0, 0, 860, 129, 320},
        {"unlimited widths follow the finger", DBL_MAX, DBL_MAX, 0, 300, 300, 0},
    };
    for (const auto& c : cases) {
        UiHarness ui;
        auto cell = loadSwipeCell();
        cell->swipeDistanceLimitLeft = c.left;
        cell->swipeDistanceLimitRight = c.right;
        cell->swipeDirection = c.direction;
        // The factor is the single-precision 0.85, so damped offsets sit a few millionths off.
        EXPECT_NEAR(dragAndRelease(*cell, c.drag), c.whileDragging, 1e-4) << c.name;
        // The release only starts the move, so the final offset can be read after the animations
        // have run. The front view's frame is checked as well, since the offset must reach the
        // layout and not just the constraint.
        ui.settle();
        EXPECT_NEAR(cell->leadingOffset(), c.afterRelease, 1e-6) << c.name;
        EXPECT_NEAR(cell->frontView->frame().origin.x, c.afterRelease, 1e-6) << c.name;
        EXPECT_EQ(cell->isOpen(), c.afterRelease != 0) << c.name;
    }
}

TEST(VNSwipeTableViewCell, TheDelegateHearsEveryStepAndCancelledOrFailedPansEndLikeFinishedOnes) {
    // A pan that is cancelled or fails must not leave the row half open with its borders showing.
    // The same events and the same final state are therefore expected for all three ways of
    // ending.
    for (auto end : {GestureRecognizerState::Ended, GestureRecognizerState::Cancelled, GestureRecognizerState::Failed}) {
        SCOPED_TRACE(int(end));
        UiHarness ui;
        auto cell = loadSwipeCell();
        auto recorder = std::make_shared<SwipeRecorder>();
        cell->setDelegate(recorder);
        cell->setDataSource(recorder);
        cell->swipeDistanceLimitLeft = 80;
        auto pan = cell->panGestureRecognizer();
        pan->reset();
        pan->moveTo(GestureRecognizerState::Began, Point{}, Point{}, Point{500, 0});
        // The border views exist only during a drag: two after Began, none after the end. Their
        // colour comes from the data source, so it has to be set before the pan starts.
        EXPECT_EQ(cell->edgeBorderViews().size(), 2u);
        EXPECT_EQ(cell->edgeBorderViews()[0]->backgroundColor(), VNColorAccent());
        // Down the front view's left and right edges.
        double pixel = 1.0 / platform::device::Screen::mainScreen()->scale();
        EXPECT_EQ(cell->edgeBorderViews()[0]->frame(), RectMake(0, 0, pixel, 44));
        EXPECT_EQ(cell->edgeBorderViews()[1]->frame(), RectMake(320 - pixel, 0, pixel, 44));
        pan->moveTo(GestureRecognizerState::Changed, Point{}, Point{100, 0}, Point{500, 0});
        pan->moveTo(end, Point{}, Point{100, 0}, Point{500, 0});
        // The platform sends no action for a failed recogniser; a failed pan reaching the
        // handler (forwarded by a subclass or an owner) ends all the same.
        if (end == GestureRecognizerState::Failed) cell->panGestureDetected(*pan);
        EXPECT_TRUE(cell->edgeBorderViews().empty());
        EXPECT_EQ(recorder->events,
                  (std::vector<std::string>{"willBeginDragging", "didBeginDragging", "willEndDragging", "didEndDragging", "willOpen"}));
        EXPECT_FALSE(cell->isOpen()) << "open only when the animation completes";
        ui.advance(0.2);
        EXPECT_EQ(recorder->events.back(), "didOpen");
        EXPECT_TRUE(cell->isOpen());

        recorder->events.clear();
        int completions = 0;
        // The cell already stands at 80, so this is no move at all. Neither delegate nor
        // completion is called, and a caller must not wait for the completion.
        cell->showBackViewAmount(80, true, [&](bool) { ++completions; });
        EXPECT_TRUE(recorder->events.empty()) << "opening to the current offset calls nothing";
        // The amounts tell the outcomes apart: 10 for finished, 100 for cut short, and 1 for a
        // call that should have stayed silent. A total of exactly 10 rules out the last two.
        cell->restoreCellAnimated(true, [&](bool finished) { completions += finished ? 10 : 100; });
        EXPECT_EQ(recorder->events, std::vector<std::string>{"willClose"});
        ui.settle();
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"willClose", "didClose"}));
        EXPECT_EQ(completions, 10);
        EXPECT_FALSE(cell->isOpen());
        recorder->events.clear();
        cell->restoreCellAnimated(true, [&](bool) { ++completions; });
        EXPECT_TRUE(recorder->events.empty()) << "closing a closed cell calls nothing";
        EXPECT_EQ(completions, 10);

        // Without animation the events and the completion come inside the call, taking the total
        // from 10 to 11. Opening from the right gives a negative offset.
        cell->showBackViewFromRightAnimated(false, [&](bool) { ++completions; });
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"willOpen", "didOpen"})) << "without animation, before the call returns";
        EXPECT_EQ(completions, 11);
        EXPECT_EQ(cell->leadingOffset(), -320) << "no right limit: the front view's width";
    }
}

TEST(VNSwipeTableViewCell, AMoveCutShortByAnotherLeavesTheStateOfTheLastOne) {
    struct Case {
        const char* name;
        std::function<void(VNSwipeTableViewCell&, std::vector<bool>&)> firstMove;
        std::function<void(VNSwipeTableViewCell&, std::vector<bool>&)> secondMove;
        double offset;
        bool open;
        const char* lastEvent;
        std::vector<bool> completions;
    };
    const std::vector<Case> table = {
        {"reused while it opens",
         [](VNSwipeTableViewCell& cell, std::vector<bool>& done) {
             cell.showBackViewFromLeftAnimated(true, [&](bool f) { done.push_back(f); });
         },
         [](VNSwipeTableViewCell& cell, std::vector<bool>&) { cell.prepareForReuse(); },
         0,
         false,
         "didClose",
         {false}},
        {"swiped open again while it springs closed",
         [](VNSwipeTableViewCell& cell, std::vector<bool>& done) {
             cell.showBackViewFromLeftAnimated(false, nullptr);
             cell.restoreCellAnimated(true, [&](bool f) { done.push_back(f); });
         },
         [](VNSwipeTableViewCell& cell, std::vector<bool>& done) {
             cell.showBackViewFromLeftAnimated(true, [&](bool f) { done.push_back(f); });
         },
         80,
         true,
         "didOpen",
         {true, false}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        auto cell = loadSwipeCell();
        auto recorder = std::make_shared<SwipeRecorder>();
        cell->setDelegate(recorder);
        cell->swipeDistanceLimitLeft = 80;
        std::vector<bool> completions;
        c.firstMove(*cell, completions);
        // Lands in the middle of the first move, before its completion. Waiting longer would let
        // that move finish and leave nothing to cut short.
        ui.advance(0.05);
        c.secondMove(*cell, completions);
        ui.settle();
        EXPECT_EQ(cell->leadingOffset(), c.offset);
        EXPECT_EQ(cell->isOpen(), c.open) << "the row's state is that of where it ended";
        ASSERT_FALSE(recorder->events.empty());
        EXPECT_EQ(recorder->events.back(), c.lastEvent);
        // The cut-short move's caller still hears, as unfinished; the later one's as finished.
        EXPECT_EQ(completions, c.completions);
    }
}

TEST(VNSwipeTableViewCell, OnlyMoreHorizontalThanVerticalPansOfSwipeableCellsBegin) {
    auto cell = loadSwipeCell();
    auto recorder = std::make_shared<SwipeRecorder>();
    cell->setDataSource(recorder);
    // The sideways speed must be strictly greater than the vertical one, whatever its sign: 100
    // against 100 is left to the table's scrolling, 101 against 100 begins. A clearly horizontal
    // pan is still refused when the data source says false.
    struct Case {
        Point velocity;
        std::optional<bool> canSwipe;
        bool begins;
    } cases[] = {{{100, 100}, std::nullopt, false}, {{-100, 100}, std::nullopt, false}, {{101, 100}, std::nullopt, true},
                 {{-300, 10}, std::nullopt, true},  {{300, 10}, false, false},          {{300, 10}, true, true}};
    for (const auto& c : cases) {
        recorder->canSwipe = c.canSwipe;
        auto pan = cell->panGestureRecognizer();
        pan->reset();
        pan->moveTo(GestureRecognizerState::Began, Point{}, Point{}, c.velocity);
        EXPECT_EQ(pan->state() == GestureRecognizerState::Began, c.begins) << c.velocity.x << "," << c.velocity.y;
    }
    // The last case left the data source answering true, so this refusal comes from the kind of
    // recogniser alone.
    auto other = vn::make<TapGestureRecognizer>();
    EXPECT_EQ(cell->gestureRecognizerShouldBegin(*other), false);
}

TEST(VNSwipeTableViewCell, PartialBackViewNarrowsTheFrontViewByBothLimits) {
    // In both directions the front view shrinks by 44 + 70 = 114 to 206. With direction 0 it
    // starts at 44 and leaves 70 free on the right. With direction 2 it starts at 0, so all 114
    // are free on the right.
    for (auto [direction, leading] : {std::pair<int64_t, double>{0, 44}, {2, 0}}) {
        auto cell = loadSwipeCell();
        auto configurator = std::make_shared<Configurator>();
        configurator->content = vn::make<FixedBackView>();
        cell->setBackViewConfigurator(configurator);
        EXPECT_EQ(configurator->content->superview(), cell->backView);
        EXPECT_TRUE(configurator->content->shouldShowReorderButton()) << "the permanent handle is hidden";
        EXPECT_EQ(cell->swipeDistanceLimitLeft, 44);
        EXPECT_EQ(cell->swipeDistanceLimitRight, 70);
        cell->swipeDirection = direction;
        cell->showPartialBackViewAnimated(false, nullptr);
        EXPECT_EQ(cell->frontViewWidthConstraint->constant, -114) << direction;
        EXPECT_EQ(cell->leadingOffset(), leading) << direction;
        EXPECT_EQ(cell->frontView->frame().size.width, 320 - 114);

        // Hiding has to undo both constants. A width left at -114 would keep the front view too
        // narrow after it slid back. The configurator is not told of reuse here, only by
        // prepareForReuse.
        cell->hideBackViewAnimated(false, nullptr);
        EXPECT_EQ(cell->frontViewWidthConstraint->constant, 0);
        EXPECT_EQ(cell->leadingOffset(), 0);
        cell->prepareForReuse();
        EXPECT_EQ(configurator->reused, 1);
    }
}

TEST(VNSwipeTableViewCell, ReorderHandleSpinnerAndEditLimits) {
    auto cell = loadSwipeCell();
    auto recorder = std::make_shared<SwipeRecorder>();
    cell->setDataSource(recorder);
    auto configurator = std::make_shared<Configurator>();
    configurator->content = vn::make<FixedBackView>();
    cell->setBackViewConfigurator(configurator);

    auto handle = cell->reorderButton();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isHidden());
    EXPECT_EQ(handle->currentTitle(), "\uF745");
    EXPECT_FALSE(handle->showOuterCircle());
    EXPECT_EQ(handle->activeAreaPadding(), 20);
    EXPECT_EQ(handle->superview(), cell->frontView);
    auto press = cell->reorderLongPressRecognizer();
    EXPECT_TRUE(vn_shouldPreventScreenEdgeSwipe(*press));
    // The duration is stored from a single-precision number. Widening the same float makes the
    // exact comparison hold, which a plain 0.05 would not. The alpha below is compared in the same
    // way.
    EXPECT_EQ(press->minimumPressDuration, static_cast<double>(0.05f));
    EXPECT_FALSE(std::dynamic_pointer_cast<ScrollView>(cell->contentView()->superview())->delaysContentTouches());

    recorder->editing = true;
    // Showing the permanent handle takes the left limit from 44 to 0 and turns off the reorder
    // button in the back view, so the row never offers both. The running edit request dims the
    // handle to 0.3.
    cell->setShowPermanentReorderButton(true);
    EXPECT_FALSE(handle->isHidden());
    EXPECT_EQ(handle->alpha(), static_cast<double>(0.3f));
    EXPECT_EQ(cell->swipeDistanceLimitLeft, 0);
    EXPECT_FALSE(configurator->content->shouldShowReorderButton());

    cell->isBeingMoved = true;
    // Set to the value it already has, yet it must act: isBeingMoved is a plain field, and this
    // call is what makes the cell read it. The spinner then takes the place of the handle.
    cell->setShowPermanentReorderButton(true);
    EXPECT_TRUE(handle->isHidden());
    EXPECT_TRUE(cell->editingActivityIndicatorView()->isAnimating());
    EXPECT_EQ(cell->editingActivityIndicatorView()->strokeColor(), VNColorAccent());

    cell->isBeingMoved = false;
    cell->isBeingDeleted = true;
    // Applies the two fields changed above and the state of the edit request. The same call serves
    // for both directions: later it stops the spinner and brings the right limit back from 0 to
    // the back view's 70.
    cell->updateDeletionState();
    EXPECT_EQ(cell->editingActivityIndicatorView()->strokeColor(), VNColorDestructive());
    EXPECT_EQ(cell->swipeDistanceLimitRight, 0) << "a running edit request damps swipes to the left";
    recorder->editing = false;
    cell->isBeingDeleted = false;
    cell->updateDeletionState();
    EXPECT_FALSE(cell->editingActivityIndicatorView()->isAnimating());
    EXPECT_EQ(cell->swipeDistanceLimitRight, 70);
}

namespace {
// Makes the highlighted colour equal to the normal one, which leaves nothing to fade between.
class FlatCell : public VNVornTableViewCell {
    VN_CLASS(FlatCell, VNVornTableViewCell)
    ColorPtr highlightedBgColor() const override { return bgColor(); }
};
}  // namespace

TEST(VNVornTableViewCell, TouchColoursAtOnceAndLettingGoFadesBack) {
    UiHarness ui;
    auto cell = vn::make<VNVornTableViewCell>();
    EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::None);
    ASSERT_EQ(cell->borders().size(), 1u);
    EXPECT_EQ(cell->borders()[0]->superview(), cell->contentView());
    // The separator runs along the bottom of the row, one pixel high, whatever size the row is given.
    double pixel = 1.0 / platform::device::Screen::mainScreen()->scale();
    // The frame is set after the cell was made, so the separator has to follow the new size: it
    // starts at 50 minus one pixel and spans all 375.
    cell->setFrame(RectMake(0, 0, 375, 50));
    EXPECT_EQ(cell->borders()[0]->frame(), RectMake(0, 50 - pixel, 375, pixel));
    AnimationLog::clear();
    // Touching has to show without delay, so the colour is set directly and no animation is
    // recorded. Only letting go fades, over 0.25 seconds.
    cell->setHighlighted(true);
    EXPECT_EQ(cell->contentView()->backgroundColor(), VNColorBackgroundHighlighted());
    EXPECT_TRUE(AnimationLog::records().empty());
    cell->setHighlighted(false);
    EXPECT_EQ(cell->backgroundColor(), VNColorBackgroundElevated());
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_EQ(AnimationLog::records()[0].duration, 0.25);

    auto flat = vn::make<FlatCell>();
    AnimationLog::clear();
    // Shows that the colours are compared before an animation starts. Without that check the row
    // would run a fade that nobody can see.
    flat->setHighlighted(false);
    EXPECT_TRUE(AnimationLog::records().empty()) << "equal colours never animate";
}
