// The search input: the bar, the controller's begin and end of search, and the header row with
// its filter and cancel buttons.

#include "app/home/VNVornSearchController.h"
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "platform/ui/ViewTreeDump.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform::ui;

namespace search_input_test {

// Each call as one line; the bar's first-responder state at the time of the call rides along, so
// order against the keyboard shows.
class RecordingSearchDelegate : public VNVornSearchControllerDelegate {
public:
    // A missing text is recorded as "(nil)", so a bar without text can be told from one holding an
    // empty string, which would read "text:" alone.
    void searchControllerTextDidChange(VNVornSearchController&, const std::optional<std::string>& text) override {
        calls.push_back("text:" + text.value_or("(nil)"));
    }
    void searchControllerWillBeginSearch(VNVornSearchController& controller) override {
        // The bar is asked during the call itself. Checking it after the test step would only show
        // the final state, not whether the keyboard moved before or after the owner was told.
        calls.push_back(std::string("begin keyboard=") + (controller.searchBar()->isFirstResponder() ? "up" : "down"));
    }
    void searchControllerWillEndSearch(VNVornSearchController& controller) override {
        calls.push_back(std::string("end keyboard=") + (controller.searchBar()->isFirstResponder() ? "up" : "down"));
    }
    std::vector<std::string> calls;
};

// A bar, its controller and a recording owner, wired together. The bar must stay declared before
// the controller, whose initializer uses it. The fixture holds the delegate because the controller
// does not keep its owner alive.
struct SearchFixture {
    SearchFixture() {
        controller->setDelegate(delegate);
        // The first responder is shared by all views in the process, so a bar left editing by an
        // earlier test has to give up the keyboard before this one starts.
        if (auto responder = View::currentFirstResponder()) responder->resignFirstResponder();
    }
    std::shared_ptr<VNVornSearchBar> bar = vn::make<VNVornSearchBar>();
    std::shared_ptr<VNVornSearchController> controller = VNVornSearchController::initWithSearchBar(bar);
    std::shared_ptr<RecordingSearchDelegate> delegate = std::make_shared<RecordingSearchDelegate>();
};

using Calls = std::vector<std::string>;

TEST(VNVornSearchController, EditingTheBarBeginsSearchOnce) {
    SearchFixture f;
    EXPECT_EQ(f.bar->barStyle(), BarStyle::Black);
    EXPECT_EQ(f.bar->searchBarStyle(), SearchBarStyle::Minimal);
    // Editing reaches the controller through this link, which initWithSearchBar sets up; the test
    // never assigns the bar's delegate itself.
    EXPECT_EQ(f.bar->delegate(), f.controller);

    ASSERT_TRUE(f.bar->beginEditing());
    EXPECT_TRUE(f.controller->isActive());
    EXPECT_TRUE(f.bar->isFirstResponder());
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});

    // Already active: neither the owner nor the bar hears anything again.
    f.controller->setActive(true);
    f.bar->beginEditing();
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});
}

TEST(VNVornSearchController, ActivatingFromCodeRaisesTheKeyboardBeforeTellingTheOwnerOnce) {
    SearchFixture f;
    // The bar's own begin-editing call comes back into the controller while it activates.
    f.controller->setActive(true);
    EXPECT_TRUE(f.bar->isFirstResponder());
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});

    f.controller->setActive(false);
    EXPECT_FALSE(f.controller->isActive());
    EXPECT_FALSE(f.bar->isFirstResponder());
    // On the way out the bar resigns first and the owner hears of it second, so "end" already sees
    // the keyboard down.
    EXPECT_EQ(f.delegate->calls, (Calls{"begin keyboard=up", "end keyboard=down"}));

    // Ending a search that is not active changes nothing, and the call count stays at two.
    f.controller->setActive(false);
    EXPECT_EQ(f.delegate->calls.size(), 2u);
}

TEST(VNVornSearchController, SearchKeyHidesTheKeyboardAndKeepsSearchGoing) {
    SearchFixture f;
    f.bar->beginEditing();
    f.bar->tapSearchButton();
    EXPECT_FALSE(f.bar->isFirstResponder());
    EXPECT_TRUE(f.controller->isActive());
    // The flag must be clear again once the search key is handled. Left set, it would make the
    // later setActive(false) end search without lowering the keyboard or telling the owner.
    EXPECT_FALSE(f.controller->suspendDidEndNotifications());
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});

    // The owner still ends search later.
    f.controller->setActive(false);
    EXPECT_EQ(f.delegate->calls, (Calls{"begin keyboard=up", "end keyboard=down"}));
}

TEST(VNVornSearchController, EndingWhileSuspendedLeavesTheBarAndTheOwnerAlone) {
    SearchFixture f;
    f.bar->beginEditing();
    f.controller->setSuspendDidEndNotifications(true);
    // With the flag set, only the active state changes: the keyboard stays up and no "end" is
    // recorded.
    f.controller->setActive(false);
    EXPECT_FALSE(f.controller->isActive());
    EXPECT_TRUE(f.bar->isFirstResponder());
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});
}

TEST(VNVornSearchController, TypedTextReachesTheOwnerAndTextSetFromCodeDoesNot) {
    SearchFixture f;
    f.bar->beginEditing();
    f.bar->typeText("ma");
    // Typing adds to what the bar holds, and the owner gets the whole text each time: "ma", then
    // "max" rather than "x".
    f.bar->typeText("x");
    f.bar->setText(std::string("from code"));
    EXPECT_EQ(f.delegate->calls, (Calls{"begin keyboard=up", "text:ma", "text:max"}));
    EXPECT_EQ(f.bar->text(), "from code");
}

TEST(VNVornSearchController, AnOwnerMayLeaveOutEveryCallOrBeGone) {
    SearchFixture f;
    // The base delegate is used as it stands, so its own empty handling of each call is what runs
    // here. It replaces the fixture's recorder.
    auto silent = std::make_shared<VNVornSearchControllerDelegate>();
    f.controller->setDelegate(silent);
    f.bar->beginEditing();
    f.bar->typeText("a");
    f.controller->setActive(false);
    EXPECT_FALSE(f.bar->isFirstResponder());

    // This was the last owning reference. The controller's delegate then reads as null, and the
    // steps below must work with nobody to tell.
    silent.reset();
    EXPECT_EQ(f.controller->delegate(), nullptr);
    f.bar->beginEditing();
    f.bar->typeText("b");
    f.bar->tapSearchButton();
    EXPECT_TRUE(f.controller->isActive());
    // The "a" typed before search ended is still there, since ending search from the controller
    // does not empty the bar. Only the row's cancel does that.
    EXPECT_EQ(f.bar->text(), "ab");
}

// A row of 200 points in a window, the bar wired to a controller and the row's actions recorded
// with the bar's state at the moment they run.
struct RowFixture : SearchFixture {
    // The base fixture is built first, so the bar exists when the row is made around it. Both
    // actions capture this, so a fixture must not be copied or moved.
    RowFixture() {
        ui.window()->addSubview(row);
        row->setFilterAction([this] { actions.push_back(std::string("filter keyboard=") + keyboard()); });
        row->setCancelAction([this] {
            // The text is read before setActive(false), so the record shows what the row had done
            // by the time it called the action, not what ending search did afterwards.
            actions.push_back(std::string("cancel keyboard=") + keyboard() + " text=" + bar->text().value_or("(nil)"));
            controller->setActive(false);
        });
    }
    std::string keyboard() const { return bar->isFirstResponder() ? "up" : "down"; }
    double barWidth() {
        // Hiding or showing a button reaches the frames only through layout, so pump before
        // reading the width.
        ui.pump();
        return bar->frame().size.width;
    }
    UiHarness ui;
    std::shared_ptr<VNVornSearchBarHeaderView> row = VNVornSearchBarHeaderView::initWithSearchBar(bar);
    std::vector<std::string> actions;
};

TEST(VNVornSearchBarHeaderView, ANewRowShowsTheBarAloneAcrossItsWidth) {
    RowFixture f;
    EXPECT_EQ(f.row->frame(), RectMake(0, 0, 200, 44));
    EXPECT_EQ(f.row->backgroundColor(), VNColorBackground());
    EXPECT_EQ(f.bar->placeholder(), "Search");
    auto arranged = f.row->stackView()->arrangedSubviews();
    // An assertion rather than an expectation, because the next lines index up to 2.
    ASSERT_EQ(arranged.size(), 3u);
    EXPECT_EQ(arranged[0], f.bar);
    EXPECT_EQ(arranged[1], f.row->filterButtonContainerView());
    EXPECT_EQ(arranged[2], f.row->cancelButton());
    // Both buttons are in the stack from the start but hidden, and hidden ones take no width,
    // which leaves the bar all 200 points.
    EXPECT_TRUE(f.row->filterButtonContainerView()->isHidden());
    EXPECT_TRUE(f.row->cancelButton()->isHidden());
    EXPECT_EQ(f.barWidth(), 200);

    auto filter = f.row->filterButton();
    EXPECT_EQ(filter->currentTitle(), "\uF835");
    EXPECT_EQ(filter->accessibilityLabel(), "Filter");
    EXPECT_FALSE(filter->showOuterCircle());
    EXPECT_TRUE(f.row->filterButtonContainerView()->clipsToBounds());
    auto cancel = f.row->cancelButton();
    EXPECT_EQ(cancel->currentTitle(), "Cancel");
    EXPECT_EQ(cancel->titleLabel()->font(), VNFontRegularSmall());
    EXPECT_EQ(cancel->titlePadding(), 10);
    EXPECT_EQ(cancel->backgroundColor(), VNColorBackground());
    EXPECT_NE(dumpViewText(*f.row).find("VNVornSearchBar (0,0,200,44)"), std::string::npos) << dumpViewText(*f.row);
}

TEST(VNVornSearchBarHeaderView, ShownButtonsTakeTheirWidthFromTheBarAndGiveItBack) {
    for (bool animated : {false, true}) {
        RowFixture f;
        // The log is shared by the process, so it is emptied before each step to count only what
        // that step animates.
        AnimationLog::clear();
        f.row->showButtonsAnimated(animated);
        EXPECT_FALSE(f.row->filterButtonContainerView()->isHidden()) << animated;
        EXPECT_FALSE(f.row->cancelButton()->isHidden()) << animated;
        double cancelWidth = f.row->cancelButton()->intrinsicContentSize().width;
        EXPECT_GT(cancelWidth, 20) << animated;
        // The cancel width comes from the button because it depends on the font. If it were 60,
        // the bar would get 200 - 34 - 60 = 106, the filter box would start at 106 and cancel at
        // 140.
        EXPECT_EQ(f.barWidth(), 200 - 34 - cancelWidth) << animated;
        EXPECT_EQ(f.row->filterButtonContainerView()->frame(), RectMake(200 - 34 - cancelWidth, 0, 34, 44)) << animated;
        EXPECT_EQ(f.row->cancelButton()->frame().origin.x, 200 - cancelWidth) << animated;
        // Empty must equal not animated: no records for a plain show, at least one for an animated
        // one.
        EXPECT_EQ(AnimationLog::records().empty(), !animated) << animated;

        AnimationLog::clear();
        f.row->hideButtonsAnimated(animated);
        // No fade on the way out: the bar has its width back at once.
        EXPECT_TRUE(f.row->filterButtonContainerView()->isHidden()) << animated;
        EXPECT_TRUE(f.row->cancelButton()->isHidden()) << animated;
        EXPECT_EQ(f.barWidth(), 200) << animated;
        EXPECT_EQ(AnimationLog::records().size(), animated ? 1u : 0u) << animated;
    }
}

TEST(VNVornSearchBarHeaderView, FilterBoxIsNarrowerOnAPhoneThanOnAPad) {
    auto device = platform::device::Device::currentDevice();
    // Named fonts are made once, from the idiom of their first use: a phone's, as in the program's other tests.
    RowFixture warm;
    struct Case {
        platform::device::UserInterfaceIdiom idiom;
        double width;
    };
    for (auto c : {Case{platform::device::UserInterfaceIdiom::Phone, 34}, Case{platform::device::UserInterfaceIdiom::Pad, 44}}) {
        device->setUserInterfaceIdiom(c.idiom);
        RowFixture f;
        // The idiom is changed only while the row is built, then put back before layout. A width
        // of 44 in the pad case therefore shows that the row settles it when created, and later
        // tests find a phone again.
        device->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
        f.row->showButtonsAnimated(false);
        f.ui.pump();
        EXPECT_EQ(f.row->filterButtonContainerView()->frame().size.width, c.width);
    }
}

TEST(VNVornSearchBarHeaderView, FilterHidesTheKeyboardThenRunsTheAction) {
    RowFixture f;
    f.bar->beginEditing();
    f.bar->typeText("alien");
    f.row->showButtonsAnimated(false);
    // The buttons need their laid-out frames before a touch can land on them.
    f.ui.pump();
    // The tap returns the view it hit, which proves that the button itself received the touch.
    EXPECT_EQ(f.ui.touches().tap(f.row->filterButton()), f.row->filterButton());
    EXPECT_EQ(f.actions, Calls{"filter keyboard=down"});
    // Filtering keeps search and its text.
    EXPECT_TRUE(f.controller->isActive());
    EXPECT_EQ(f.bar->text(), "alien");
}

TEST(VNVornSearchBarHeaderView, CancelEmptiesTheBarThenRunsTheAction) {
    RowFixture f;
    f.bar->beginEditing();
    f.bar->typeText("alien");
    f.row->showButtonsAnimated(false);
    f.ui.pump();
    f.ui.touches().tap(f.row->cancelButton());
    EXPECT_EQ(f.actions, Calls{"cancel keyboard=down text=(nil)"});
    EXPECT_FALSE(f.controller->isActive());
    // Emptying the bar on cancel is a change from code, so no "text:(nil)" appears between the
    // typed text and the end. The end itself comes from the fixture's action.
    EXPECT_EQ(f.delegate->calls, (Calls{"begin keyboard=up", "text:alien", "end keyboard=down"}));
}

TEST(VNVornSearchBarHeaderView, ButtonsWithoutActionsStillEndEditing) {
    RowFixture f;
    // Null takes away the actions the fixture installed, leaving only what the row does by itself.
    f.row->setFilterAction(nullptr);
    f.row->setCancelAction(nullptr);
    f.bar->beginEditing();
    f.bar->setText(std::string("alien"));
    f.row->filter();
    EXPECT_FALSE(f.bar->isFirstResponder());
    // Filtering lowered the keyboard, so it has to be raised again for cancel to have something to
    // lower.
    f.bar->beginEditing();
    f.row->cancel();
    EXPECT_FALSE(f.bar->isFirstResponder());
    EXPECT_EQ(f.bar->text(), std::nullopt);
}

TEST(VNVornSearchBarHeaderView, FirstResponderAnswersAreTheBars) {
    RowFixture f;
    // The row can take the keyboard but does not hold it yet; both answers come from the bar.
    EXPECT_TRUE(f.row->canBecomeFirstResponder());
    EXPECT_FALSE(f.row->isFirstResponder());
    // As a screen shows search: the row takes the keyboard, which begins search.
    ASSERT_TRUE(f.row->becomeFirstResponder());
    EXPECT_TRUE(f.row->isFirstResponder());
    EXPECT_TRUE(f.bar->isFirstResponder());
    EXPECT_EQ(f.delegate->calls, Calls{"begin keyboard=up"});
    EXPECT_TRUE(f.row->resignFirstResponder());
    EXPECT_FALSE(f.bar->isFirstResponder());
}

TEST(VNVornSearchBarHeaderView, ABarThatKeepsTheKeyboardMakesTheRowRefuseToo) {
    RowFixture f;
    f.bar->beginEditing();
    f.bar->typeText("alien");
    f.bar->setRefusesToResignFirstResponder(true);
    EXPECT_FALSE(f.row->canResignFirstResponder());
    // The refusal is returned to the caller, and the row goes on reporting itself as first
    // responder.
    EXPECT_FALSE(f.row->resignFirstResponder());
    EXPECT_TRUE(f.row->isFirstResponder());
    // Cancel still empties the bar and hands over to the owner.
    f.row->cancel();
    // The same cancel with a willing bar records "keyboard=down". Here resigning fails, yet the
    // text is still cleared before the action runs.
    EXPECT_EQ(f.actions, Calls{"cancel keyboard=up text=(nil)"});
    // Lifting the refusal lets the next fixture's constructor take the keyboard from this bar if
    // it still holds it.
    f.bar->setRefusesToResignFirstResponder(false);
}

}  // namespace search_input_test
