/*
 * Drives the section index strip with simulated touches and checks which titles it shows, which
 * events it sends and where its circle goes. A fixture builds the strip in a window 25 points wide
 * at x 300, and stores the current title each time the value changes. Touch positions are worked
 * out from the column of 15 point rows centred in the strip, so a change to row height or centring
 * moves most of the expected numbers. The later tests cover the edges of the touch area and the
 * lift of the circle during a drag.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNSectionIndexView.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

// Titles run on from 'A' by character code, so counts up to 26 stay within the capital letters.
std::vector<std::string> letters(size_t count) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < count; ++i) titles.push_back(std::string(1, static_cast<char>('A' + i)));
    return titles;
}

// A label without a title comes out as an empty string, so the result has as many entries as there
// are labels.
std::vector<std::string> shownTitles(const VNSectionIndexView& strip) {
    std::vector<std::string> shown;
    for (const auto& label : strip.labelViews()) shown.push_back(label->indexTitle().value_or(""));
    return shown;
}

// A strip along the right edge of the window at x 300, 25 points wide, counting its events.
struct StripFixture {
    // The device kind is set just for the strip's construction and put back to phone at once, so a
    // pad fixture does not affect later ones. Touches happen after that, so a strip made for a pad
    // has to remember it.
    explicit StripFixture(double height, size_t titles, bool pad = false) {
        auto device = platform::device::Device::currentDevice();
        device->setUserInterfaceIdiom(pad ? platform::device::UserInterfaceIdiom::Pad : platform::device::UserInterfaceIdiom::Phone);
        strip = vn::make<VNSectionIndexView>();
        device->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
        strip->setFrame(RectMake(300, 0, 25, height));
        strip->setBackgroundColor(VNColorBackground());
        ui.window()->addSubview(strip);
        // The handler captures this, so a fixture must stay where it was built while its strip can
        // send events. An event sent without a current title would be recorded as "(nil)".
        strip->addActionForControlEvents(
            [this](Control& control) { events.push_back(static_cast<VNSectionIndexView&>(control).currentIndexTitle().value_or("(nil)")); },
            ControlEventValueChanged);
        strip->setIndexTitles(letters(titles));
    }
    // The window y of the middle of a shown label's row.
    double rowY(size_t index) const { return strip->labelContainerView()->frame().origin.y + 15 * static_cast<double>(index) + 7.5; }
    // Measured from the strip's left edge, so a negative x lies to the left of the strip.
    Point circleCentreInStrip() const { return strip->circleView()->center(); }

    // Declared before the strip because members are destroyed in reverse order: the window
    // outlives the fixture's own reference to the strip.
    UiHarness ui;
    std::shared_ptr<VNSectionIndexView> strip;
    std::vector<std::string> events;
};

}  // namespace

TEST(VNSectionIndexView, ShowsAsManyTitlesAsFifteenPointRowsFitKeepingFirstAndLast) {
    struct Case {
        double height;
        size_t titles;
        size_t shown;
    };
    // The thinned counts agree with (height - 60) / 15 rounded down, but at least two: 450 gives
    // 26, 300 gives 16, 104 gives 2.9 and so 2, and 60 gives 0, raised to 2. Lists that are
    // shorter than the limit are shown whole, and an empty list shows nothing.
    for (Case c : {Case{450, 26, 26}, Case{300, 26, 16}, Case{104, 26, 2}, Case{60, 26, 2}, Case{450, 3, 3}, Case{450, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.height << " pt, " << c.titles << " titles");
        StripFixture f(c.height, c.titles);
        auto shown = shownTitles(*f.strip);
        ASSERT_EQ(shown.size(), c.shown);
        EXPECT_EQ(f.strip->indexTitles().size(), c.titles) << "the full list is kept";
        // front() and back() below are undefined on an empty vector.
        if (c.shown == 0) continue;
        EXPECT_EQ(shown.front(), "A");
        EXPECT_EQ(shown.back(), letters(c.titles).back());
        // For 300 points and 16 titles the column is 240 high and starts at (300 - 240) / 2 = 30.
        EXPECT_DOUBLE_EQ(f.strip->labelContainerView()->frame().size.height, 15.0 * static_cast<double>(c.shown));
        EXPECT_DOUBLE_EQ(f.strip->labelContainerView()->frame().origin.y, (c.height - 15.0 * static_cast<double>(c.shown)) / 2)
            << "the column is centred";
    }
}

TEST(VNSectionIndexView, AStripTallerThanAnyCountShowsEveryTitleAndOneOfNoHeightTheEnds) {
    struct Case {
        double height;
        size_t shown;
    };
    // A count taken from such heights cannot go straight into an integer: for a double that is NaN
    // or out of range the conversion is undefined in C++. Too much height means all 26 titles, and
    // NaN or negative infinity falls back to the two ends.
    for (Case c : {Case{1e30, 26}, Case{INFINITY, 26}, Case{NAN, 2}, Case{-INFINITY, 2}}) {
        SCOPED_TRACE(testing::Message() << c.height << " pt");
        StripFixture f(c.height, 26);
        EXPECT_EQ(shownTitles(*f.strip).size(), c.shown);
    }
}

TEST(VNSectionIndexView, SameTitlesAgainKeepTheLabelsAndThinnedTitlesAreFoundByLabel) {
    StripFixture f(300, 26);
    auto before = f.strip->labelViews();
    f.strip->setIndexTitles(letters(26));
    // Compares pointers: the same titles must keep the same label objects, not build equal ones.
    EXPECT_EQ(f.strip->labelViews(), before);

    // Z is the sixteenth label, not the twenty-sixth.
    EXPECT_EQ(f.strip->viewForIndexWithTitle("Z"), before.back());
    EXPECT_EQ(f.strip->viewForIndexWithTitle(std::nullopt), nullptr);
    // Focus goes to the first label, and with no labels the list must be empty rather than hold a
    // null view.
    EXPECT_EQ(f.strip->preferredFocusEnvironments(), (std::vector<ViewPtr>{before.front()}));

    f.strip->setIndexTitles({});
    EXPECT_TRUE(f.strip->labelViews().empty());
    EXPECT_TRUE(f.strip->preferredFocusEnvironments().empty());
}

TEST(VNSectionIndexView, OneEventPerRowEnteredAndNoneOnLift) {
    StripFixture f(450, 26);
    // 26 rows take 390 points, so the column starts at y 30 and the middle of row 4 is 30 + 60 +
    // 7.5 = 97.5. Six points higher is 91.5, still inside the row that begins at 90.
    f.ui.touches().touchDown({{312, f.rowY(4) - 6}});
    EXPECT_EQ(f.events, (std::vector<std::string>{"E"})) << "a touch selects without moving";
    EXPECT_EQ(f.strip->backgroundColor(), VNColorBorderLight());
    EXPECT_DOUBLE_EQ(f.strip->labelViews()[4]->alpha(), 0.2);
    EXPECT_DOUBLE_EQ(f.strip->circleView()->alpha(), 1);
    EXPECT_EQ(f.strip->circleView()->text(), "E");

    // The lowest of these points is 103.5, short of row 5 at 105, so no new event may come.
    for (double dy : {-3.0, 0.0, 3.0, 6.0}) f.ui.touches().touchMove({{312, f.rowY(4) + dy}});
    EXPECT_EQ(f.events.size(), 1u) << "moving inside one row";
    f.ui.touches().touchMove({{302, f.rowY(5)}});
    f.ui.touches().touchMove({{324, f.rowY(5) + 2}});
    EXPECT_EQ(f.events, (std::vector<std::string>{"E", "F"})) << "the finger's x does not matter";
    EXPECT_DOUBLE_EQ(f.strip->labelViews()[4]->alpha(), 1) << "the old title is restored";
    EXPECT_DOUBLE_EQ(f.strip->labelViews()[5]->alpha(), 0.2);

    // Lifting clears the title, yet the value change is not announced. A listener hears of rows
    // entered, not of the end of the touch.
    f.ui.touches().touchUp();
    EXPECT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.strip->currentIndexTitle(), std::nullopt);
    EXPECT_EQ(f.strip->backgroundColor(), VNColorBackground());
    EXPECT_DOUBLE_EQ(f.strip->circleView()->alpha(), 0);
    EXPECT_EQ(f.strip->circleView()->transform(), AffineTransform::makeScale(0.2, 0.2));
    for (const auto& label : f.strip->labelViews()) EXPECT_DOUBLE_EQ(label->alpha(), 1);
}

TEST(VNSectionIndexView, TouchesOutsideTheColumnResetAndComingBackFiresAgain) {
    StripFixture f(450, 3);
    // Three rows are 45 high, so the column runs from 202.5 to 247.5. That puts y 100 above it and
    // rowY(2) + 20 = 260 below it.
    f.ui.touches().touchDown({{312, f.rowY(0)}});
    EXPECT_EQ(f.events, (std::vector<std::string>{"A"}));
    f.ui.touches().touchMove({{312, 100}});
    EXPECT_EQ(f.strip->currentIndexTitle(), std::nullopt) << "above the first title resets";
    EXPECT_EQ(f.strip->backgroundColor(), VNColorBackground());
    f.ui.touches().touchMove({{312, f.rowY(0)}});
    EXPECT_EQ(f.events, (std::vector<std::string>{"A", "A"})) << "coming back fires again";
    f.ui.touches().touchMove({{312, f.rowY(2) + 20}});
    EXPECT_EQ(f.strip->currentIndexTitle(), std::nullopt) << "below the last title resets";
    // The title had been reset, so re-entering row 0 sends a third event even this far left. The
    // limit lies between 39 and 41 points.
    f.ui.touches().touchMove({{300 - 39, f.rowY(0)}});
    EXPECT_EQ(f.events.size(), 3u) << "39 points left of the column still tracks";
    f.ui.touches().touchMove({{300 - 41, f.rowY(0)}});
    EXPECT_EQ(f.strip->currentIndexTitle(), std::nullopt) << "41 points left resets";
    EXPECT_DOUBLE_EQ(f.strip->circleView()->alpha(), 0);
    f.ui.touches().touchUp();
    EXPECT_EQ(f.events.size(), 3u);

    StripFixture empty(450, 0);
    empty.ui.touches().touchDown({{312, 200}});
    empty.ui.touches().touchMove({{312, 260}});
    empty.ui.touches().touchUp();
    EXPECT_TRUE(empty.events.empty());
}

TEST(VNSectionIndexView, TheColumnsLowerEdgeIsBelowItAndAnEmptyColumnTakesNoTouch) {
    StripFixture f(450, 3);
    double bottom = f.strip->labelContainerView()->frame().maxY();
    f.ui.touches().touchDown({{312, f.rowY(2)}});
    EXPECT_EQ(f.events, (std::vector<std::string>{"C"}));
    // Here y is 247.5, and (247.5 - 202.5) / 15 = 3 would be one past the last label, so the lower
    // edge must count as outside.
    f.ui.touches().touchMove({{312, bottom}});
    EXPECT_EQ(f.strip->currentIndexTitle(), std::nullopt) << "the line under the last title is below it";
    EXPECT_EQ(f.strip->backgroundColor(), VNColorBackground());
    EXPECT_DOUBLE_EQ(f.strip->circleView()->alpha(), 0);
    f.ui.touches().touchUp();

    // The empty column is a line across the strip's middle: resting on it changes nothing.
    StripFixture empty(450, 0);
    // 225 is half of 450, exactly where a column of no height sits.
    empty.ui.touches().touchDown({{312, 225}});
    EXPECT_EQ(empty.strip->backgroundColor(), VNColorBackground());
    empty.ui.touches().touchUp();
    EXPECT_TRUE(empty.events.empty());
}

TEST(VNSectionIndexView, ATouchTwelvePointsLeftOfTheStripCountsOnAPadOnly) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "pad" : "phone");
        StripFixture f(450, 26, pad);
        // Starting a touch is stricter than continuing one: on a phone 12 points to the left is
        // already too far, though a touch under way is followed up to 39.
        f.ui.touches().touchDown({{300 - 12, f.rowY(0)}});
        f.ui.touches().touchUp();
        EXPECT_EQ(f.events, pad ? std::vector<std::string>{"A"} : std::vector<std::string>{});
    }
}

TEST(VNSectionIndexView, CircleSitsSixtyPointsLeftAndStaysOnTheStrip) {
    StripFixture f(450, 26);
    struct Case {
        Point point;
        int64_t direction;
        Point centre;
    };
    // x is the touch less 60, so 12 gives -48. The lift is 45 for direction 1, 30 for 0 and 2, and
    // none for the unknown 9. Near the top 50 - 45 = 5 is raised to 40, which keeps the circle on
    // the strip.
    for (Case c : {Case{{12, 200}, 0, {-48, 170}}, Case{{12, 200}, 1, {-48, 155}}, Case{{12, 200}, 2, {-48, 170}},
                   Case{{12, 200}, 9, {-48, 200}}, Case{{12, 50}, 1, {-48, 40}}, Case{{12, 440}, 0, {-48, 410}}}) {
        SCOPED_TRACE(testing::Message() << c.point.y << " direction " << c.direction);
        EXPECT_EQ(f.strip->offsetPointForCircleAtPoint(c.point, c.direction), c.centre);
    }
    // Row 0 has its middle at 37.5, so the lift of 30 would give 7.5, again raised to 40. In the
    // strip's coordinates x is 310 - 300 - 60 = -50.
    f.ui.touches().touchDown({{310, f.rowY(0)}});
    EXPECT_EQ(f.circleCentreInStrip(), (Point{-50, 40})) << "near the top";
}

TEST(VNSectionIndexView, AReversedDragKeepsItsLiftForTenPoints) {
    StripFixture f(450, 26);
    f.ui.touches().touchDown({{312, 100}});
    std::vector<double> ys;
    // The finger turns at 120. At 115 and 110 the circle keeps the lift of 30 and follows to 85
    // and 80; at 100, 20 points above the turn, the lift becomes 45 and the circle goes to 55.
    // Changing the lift at the turn itself would make the circle jump on small wobbles.
    for (double y : {105.0, 120.0, 115.0, 110.0, 100.0}) {
        f.ui.touches().touchMove({{312, y}});
        ys.push_back(f.circleCentreInStrip().y);
    }
    // Down: still the resting lift of 30 until 15 points; up: the downward lift until 15 points
    // from the turn, then the upward lift of 45.
    EXPECT_EQ(ys, (std::vector<double>{75, 90, 85, 80, 55}));
    EXPECT_EQ(f.strip->lastPanDirection(), 1);
    f.ui.touches().touchUp();
    // Both directions go back to 0, so the next touch starts with the resting lift.
    EXPECT_EQ(f.strip->lastPanDirection(), 0);
    EXPECT_EQ(f.strip->panDirection(), 0);
}
