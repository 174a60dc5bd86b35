/*
 * Exercises the view layer end to end on small hand-built trees: coordinate conversion,
 * autoresizing, constraints, hit testing, tree dumps, touches, animations, nib loading and
 * controller appearance. Geometry, constraint and hit-test cases call the views directly, while
 * the rest go through a UiHarness, which owns a window and a clock that the test advances itself.
 * Touches sent by the harness take the same hit-test path that the ViewHitTest cases pin down. The
 * label and button helpers build the leaves that the dumps and lookups then find by identifier or
 * text. Nib registrations are static, so the nib test removes its own.
 */
#include "platform/ui/Layer.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/UiHarness.h"
#include "platform/ui/ViewTreeDump.h"
#include "tests/support/ScopedLocale.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

std::shared_ptr<Label> label(Rect frame, const std::string& text, const std::string& id = "") {
    auto l = View::createWithFrame<Label>(frame);
    l->setText(text);
    l->setAccessibilityIdentifier(id);
    return l;
}

// The action holds the bare counter pointer, so the caller's int must outlive every tap sent to
// the button. Only a touch released inside counts, which lets a test tell a completed tap from a
// touch that merely began.
std::shared_ptr<Button> button(Rect frame, const std::string& title, const std::string& id, int* taps) {
    auto b = View::createWithFrame<Button>(frame);
    b->setTitleForState(title, ControlStateNormal);
    b->setAccessibilityIdentifier(id);
    b->addActionForControlEvents([taps](Control&) { ++*taps; }, ControlEventTouchUpInside);
    return b;
}

}  // namespace

// Positions add up on the way to the root: the leaf's (5,5) plus the middle view's (10,20) gives
// (15,25). The two point conversions then check that the same offset is added one way and
// subtracted the other.
TEST(ViewGeometry, FramesConvertThroughTheTreeAndTransformsWidenTheFrame) {
    auto root = View::createWithFrame(RectMake(0, 0, 300, 300));
    auto middle = View::createWithFrame(RectMake(10, 20, 200, 200));
    auto leaf = View::createWithFrame(RectMake(5, 5, 50, 40));
    root->addSubview(middle);
    middle->addSubview(leaf);
    EXPECT_EQ(leaf->frameInRoot(), RectMake(15, 25, 50, 40));
    EXPECT_EQ(leaf->convertPointToView({1, 1}, root.get()), (Point{16, 26}));
    EXPECT_EQ(root->convertPointToView({16, 26}, leaf.get()), (Point{1, 1}));

    // A bounds origin scrolls the content.
    middle->setBounds(RectMake(0, 10, 200, 200));
    // With the bounds origin at y = 10 the leaf's y becomes 20 - 10 + 5 = 15, while x stays 15.
    // The leaf's own frame was not touched, so code that caches root positions must notice a
    // change of an ancestor's bounds.
    EXPECT_EQ(leaf->frameInRoot(), RectMake(15, 15, 50, 40));

    // A quarter turn swaps the sides of the frame, from 50 by 40 to 40 by 50, because the frame is
    // the box around the transformed view. The sizes are compared with a tolerance since the sine
    // and cosine of M_PI / 2 are not exact in floating point.
    leaf->setTransform(AffineTransform::makeRotation(M_PI / 2));
    Rect rotated = leaf->frame();
    EXPECT_NEAR(rotated.size.width, 40, 1e-9);
    EXPECT_NEAR(rotated.size.height, 50, 1e-9);
    // The turn is about the centre, which stays at (5 + 25, 5 + 20) = (30,25) in the superview
    // although the frame's origin moves.
    EXPECT_EQ(leaf->center(), (Point{30, 25}));

    // A view never becomes its own ancestor.
    leaf->addSubview(root);
    // The leaf is already two levels below the root, so adding the root to it would close a loop
    // that walks up or down the tree could not leave. The call has to be refused without giving
    // the root a superview.
    EXPECT_EQ(root->superview(), nullptr);
}

// A tree whose middle view is scrolled (bounds origin 0,10) and whose leaf is scrolled too
// (bounds origin 2,3): a point moves between a view and its superview by exactly the frame origin
// less the bounds origin, whichever way it is converted.
TEST(ViewGeometry, AutoresizingSharesAChangeOfSizeAmongTheFlexibleParts) {
    // The parent grows by 100 across and 50 down in each case. A single flexible part takes the
    // whole change: the left margin moves x from 90 to 190. Two flexible margins with 40 on either
    // side get 50 each, so x goes from 40 to 90 and the width stays 20. With only the right and
    // bottom margins flexible the child does not move at all.
    auto parent = View::createWithFrame(RectMake(0, 0, 100, 50));
    struct Case {
        uint32_t mask;
        Rect before, after;
    } cases[] = {
        {ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight, RectMake(10, 5, 80, 40), RectMake(10, 5, 180, 90)},
        {ViewAutoresizingFlexibleWidth, RectMake(0, 0, 0, 0), RectMake(0, 0, 100, 0)},
        {ViewAutoresizingFlexibleLeftMargin, RectMake(90, 0, 10, 50), RectMake(190, 0, 10, 50)},
        {ViewAutoresizingFlexibleTopMargin | ViewAutoresizingFlexibleWidth, RectMake(0, 49, 100, 1), RectMake(0, 99, 200, 1)},
        {ViewAutoresizingFlexibleRightMargin | ViewAutoresizingFlexibleBottomMargin, RectMake(0, 0, 1, 50), RectMake(0, 0, 1, 50)},
        {ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleRightMargin, RectMake(40, 0, 20, 50), RectMake(90, 0, 20, 50)},
    };
    for (const auto& c : cases) {
        // The parent returns to its starting size before the child is added, so the reset itself
        // resizes nothing that is measured. The only change the child sees is the growth from
        // 100x50 to 200x100.
        parent->setFrame(RectMake(0, 0, 100, 50));
        auto child = View::createWithFrame(c.before);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame(RectMake(0, 0, 200, 100));
        EXPECT_EQ(child->frame(), c.after) << c.mask;
        // Without this the child would stay in the parent and be resized again by the next case's
        // reset.
        child->removeFromSuperview();
    }
}

TEST(ViewGeometry, PointsConvertBothWaysBetweenScrolledViews) {
    auto root = View::createWithFrame(RectMake(0, 0, 300, 300));
    auto middle = View::createWithFrame(RectMake(10, 20, 200, 200));
    auto leaf = View::createWithFrame(RectMake(5, 5, 50, 40));
    auto sibling = View::createWithFrame(RectMake(100, 50, 50, 50));
    root->addSubview(middle);
    middle->addSubview(leaf);
    middle->addSubview(sibling);
    middle->setBounds(RectMake(0, 10, 200, 200));
    leaf->setBounds(RectMake(2, 3, 50, 40));

    // Each expected point follows from adding the frame origin and taking off the bounds origin at
    // every step up. Leaf (1,1) gives 1 - 2 + 5 = 4 and 1 - 3 + 5 = 3 in the middle view. Between
    // siblings the path goes up and then down: leaf (2,3) is (5,5) in the middle view, and less
    // the sibling's (100,50) that is (-95,-45). Points outside the target's bounds are legal and
    // are not clamped.
    struct Case {
        const char* name;
        const View* from;
        const View* to;  // null: the root's coordinates
        Point point, expected;
    } cases[] = {
        {"leaf into its superview", leaf.get(), middle.get(), {1, 1}, {4, 3}},
        {"superview into the leaf", middle.get(), leaf.get(), {4, 3}, {1, 1}},
        {"middle into the root", middle.get(), root.get(), {0, 10}, {10, 20}},
        {"root into the middle", root.get(), middle.get(), {10, 20}, {0, 10}},
        {"leaf into the root", leaf.get(), root.get(), {2, 3}, {15, 15}},
        {"root into the leaf", root.get(), leaf.get(), {15, 15}, {2, 3}},
        {"leaf into the window", leaf.get(), nullptr, {2, 3}, {15, 15}},
        {"a view into itself", leaf.get(), leaf.get(), {7, 9}, {7, 9}},
        {"the root into itself", root.get(), root.get(), {7, 9}, {7, 9}},
        {"leaf into its sibling", leaf.get(), sibling.get(), {2, 3}, {-95, -45}},
        {"sibling into the leaf", sibling.get(), leaf.get(), {-95, -45}, {2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from->convertPointToView(c.point, c.to), c.expected) << c.name << " (to)";
        // A null target cannot be the receiver of the reverse call, so that row is checked in one
        // direction here and the null source gets its own check after the loop.
        if (c.to) {
            EXPECT_EQ(c.to->convertPointFromView(c.point, c.from), c.expected) << c.name << " (from)";
        }
    }
    EXPECT_EQ(leaf->convertPointFromView({15, 15}, nullptr), (Point{2, 3})) << "from the window";
}
// A view taken out of the tree takes along the constraints that tied it, or a view inside it, to
// the views it left, wherever they were installed; those within the removed views stay. Views
// rebuilt again and again (a page indicator's dots) would otherwise leave theirs behind.
TEST(ViewConstraints, AViewTakenOutLeavesNoConstraintOfItsBehind) {
    auto root = View::createWithFrame(RectMake(0, 0, 300, 300));
    auto holder = View::createWithFrame(RectMake(0, 0, 200, 200));
    auto leaving = View::createWithFrame(RectMake(0, 0, 50, 50));
    auto inner = View::createWithFrame(RectMake(0, 0, 10, 10));
    auto staying = View::createWithFrame(RectMake(60, 0, 50, 50));
    root->addSubview(holder);
    holder->addSubview(leaving);
    holder->addSubview(staying);
    leaving->addSubview(inner);
    // Activating a constraint is what installs it, on the nearest view that holds both items,
    // which may be one of the items itself. The caller never names the view that will own it.
    auto tie = [](const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) {
        auto c = LayoutConstraint::constraintWithItem(a, LayoutAttribute::Left, LayoutRelation::Equal, b, LayoutAttribute::Left, 1, 0);
        c->setActive(true);
        return c;
    };
    auto toSibling = tie(leaving, staying);      // on the holder
    // The view inside the leaving branch is the second item here, whereas in toSibling the leaving
    // view is the first. Removal therefore has to look at both ends of a constraint, and on
    // ancestors above the direct superview.
    auto innerToRoot = tie(root, inner);         // on the root, naming a view inside the leaving one
    auto withinLeaving = tie(inner, leaving);    // on the leaving view itself
    auto betweenStaying = tie(staying, holder);  // on the holder, naming no leaving view
    // The counts are fixed before the removal, so that the shorter lists afterwards are known to
    // come from it and not from a constraint that was installed elsewhere.
    ASSERT_EQ(holder->constraints().size(), 2u);
    ASSERT_EQ(root->constraints().size(), 1u);

    leaving->removeFromSuperview();
    EXPECT_FALSE(toSibling->isActive());
    EXPECT_FALSE(innerToRoot->isActive());
    EXPECT_TRUE(withinLeaving->isActive());
    EXPECT_TRUE(betweenStaying->isActive());
    // Being inactive is not enough: the removed constraint must also be gone from the owner's
    // list, or the holder would keep it alive.
    EXPECT_EQ(holder->constraints(), std::vector<std::shared_ptr<LayoutConstraint>>{betweenStaying});
    EXPECT_TRUE(root->constraints().empty());
    EXPECT_EQ(leaving->constraints(), std::vector<std::shared_ptr<LayoutConstraint>>{withinLeaving});
}

TEST(ViewHitTest, SkipsHiddenTransparentAndNonInteractiveViews) {
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        bool hitsChild;
    };
    // The alpha limit is inclusive on the visible side: 0.01 still takes touches and 0.009 does
    // not. A view that is skipped lets the touch fall through to what lies behind it, here the
    // root.
    const std::vector<Case> cases = {
        {"visible", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha below 0.01", [](View& v) { v.setAlpha(0.009); }, false},
        {"alpha at 0.01", [](View& v) { v.setAlpha(0.01); }, true},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const auto& c : cases) {
        auto root = View::createWithFrame(RectMake(0, 0, 100, 100));
        auto child = View::createWithFrame(RectMake(10, 10, 20, 20));
        root->addSubview(child);
        c.change(*child);
        EXPECT_EQ(root->hitTest({15, 15}), c.hitsChild ? child : root) << c.name;
        // The child covers 10 up to but not including 30 on both axes, so (30,30) belongs to the
        // root. Half-open edges keep two adjoining views from both claiming the point they share.
        EXPECT_EQ(root->hitTest({30, 30}), root) << c.name << ": the far edge is outside";
    }
    // The later sibling is on top.
    auto root = View::createWithFrame(RectMake(0, 0, 100, 100));
    auto below = View::createWithFrame(RectMake(0, 0, 50, 50));
    auto above = View::createWithFrame(RectMake(0, 0, 50, 50));
    root->addSubview(below);
    root->addSubview(above);
    // Both siblings cover the point equally, so only their order decides; the search has to try
    // the last added subview first.
    EXPECT_EQ(root->hitTest({5, 5}), above);
}

TEST(ViewTreeDump, TextAndJsonShowTheTreeAndLeaveOutDefaults) {
    UiHarness ui(Size{320, 480});
    auto screen = std::make_shared<ViewController>();
    ui.show(screen);
    auto title = label(RectMake(10, 20, 100, 20.5), "Hello \"you\"", "screen.title");
    int taps = 0;
    auto play = button(RectMake(10, 50, 60, 30), "Play", "screen.play", &taps);
    play->setAlpha(0.5);
    play->setHidden(true);
    screen->view()->addSubview(title);
    screen->view()->addSubview(play);

    // Both dumps are compared as whole strings, so field order, spacing and number format are part
    // of what is fixed here. The text form writes hidden and alpha only where they differ from the
    // defaults, while the JSON form writes them for every view. The button's own title label is
    // listed beneath it at (10,50), the button's corner, because frames are given in window
    // coordinates.
    EXPECT_EQ(ui.dumpText(),
              "Window (0,0,320,480)\n"
              "  View (0,0,320,480) controller=ViewController\n"
              "    Label (10,20,100,20.5) id=screen.title text=\"Hello \\\"you\\\"\"\n"
              "    Button (10,50,60,30) id=screen.play text=\"Play\" hidden alpha=0.5\n"
              "      Label (10,50,0,0) text=\"Play\"\n");
    EXPECT_EQ(
        ui.dumpJSON(),
        R"({"windows":[{"class":"Window","frame":[0,0,320,480],"hidden":false,"alpha":1,"children":[)"
        R"({"class":"View","frame":[0,0,320,480],"hidden":false,"alpha":1,"controller":"ViewController","children":[)"
        R"({"class":"Label","frame":[10,20,100,20.5],"id":"screen.title","text":"Hello \"you\"","hidden":false,"alpha":1,"children":[]},)"
        R"({"class":"Button","frame":[10,50,60,30],"id":"screen.play","text":"Play","hidden":true,"alpha":0.5,"children":[)"
        R"({"class":"Label","frame":[10,50,0,0],"text":"Play","hidden":false,"alpha":1,"children":[]}]}]}]}]})");
}

// A label can show bytes a server sent that are no UTF-8 (a content type quoted in an error):
// the JSON dump still comes out, with U+FFFD in their place, rather than throwing.
TEST(ViewTreeDump, JsonOfATextThatIsNoUTF8StillComesOut) {
    UiHarness ui(Size{320, 480});
    auto screen = std::make_shared<ViewController>();
    ui.show(screen);
    // The text holds three kinds of bad input: a byte that can start no character, an encoded
    // surrogate, and a three-byte character cut after two bytes at the very end. The last one
    // checks that the dump copes when the input runs out in the middle of a sequence.
    screen->view()->addSubview(label(RectMake(0, 0, 100, 20), "type: text/\xff\xed\xa0\x80 cut \xe2\x82", "alert.text"));
    std::string dump;
    ASSERT_NO_THROW(dump = ui.dumpJSON());
    // With exceptions turned off the parser returns a discarded value on bad input, so a failure
    // is reported together with the dump that caused it.
    auto parsed = nlohmann::json::parse(dump, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << dump;
    EXPECT_NE(dump.find("\"text\":\"type: text/\xef\xbf\xbd"), std::string::npos) << dump;
}

// The text dump goes to a terminal: a control character a server sent (an ESC in a content type
// quoted by an error alert, a C1 CSI in a title) is written as an escape, not acted on there.
TEST(ViewTreeDump, TextShowsControlCharactersAsEscapes) {
    UiHarness ui(Size{320, 480});
    auto screen = std::make_shared<ViewController>();
    ui.show(screen);
    // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
    // and the 1 would become part of it. Among the expected results the tab and the accented
    // letter come through unchanged, while ESC, carriage return, the C1 character and DEL are
    // spelled out.
    screen->view()->addSubview(label(RectMake(0, 0, 100, 20),
                                     "a\x1b[2Jb\rc\xc2\x9b"
                                     "1md\x7f\te\xc3\xa9",
                                     "alert.text"));
    EXPECT_NE(ui.dumpText().find("id=alert.text text=\"a\\x1b[2Jb\\rc\\u009b1md\\x7f\te\xc3\xa9\"\n"), std::string::npos) << ui.dumpText();
}

// A dump is read by tools: a decimal comma from the process locale would split "20.5" in two.
TEST(ViewTreeDump, FractionsKeepTheirPointUnderTheProcessLocale) {
    vorn::test::ScopedThreadLocale german("de_DE.UTF-8");
    if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    UiHarness ui(Size{320, 480});
    ui.addView(RectMake(10, 20, 100, 20.25));
    EXPECT_NE(ui.dumpText().find("(10,20,100,20.25)"), std::string::npos) << ui.dumpText();
}

// Lookups walk a parent before its children, and a path is a list of child indexes starting from
// the window: "/0/0" is the panel and then its first child. An index past the end or an unknown
// identifier gives null.
TEST(UiHarness, FindsByIdentifierTextAndPathAndTapsThroughTheHitTest) {
    UiHarness ui;
    auto panel = ui.addView(RectMake(0, 100, 375, 200));
    int taps = 0;
    auto play = button(RectMake(20, 20, 100, 40), "Play", "panel.play", &taps);
    panel->addSubview(play);
    panel->addSubview(label(RectMake(20, 80, 100, 20), "Caption"));

    EXPECT_EQ(ui.findByAccessibilityId("panel.play"), play);
    EXPECT_EQ(ui.findByText("Play"), play) << "the button comes before its own title label";
    EXPECT_EQ(ui.findByPath("/0/0"), play);
    EXPECT_EQ(ui.findByPath("/0/7"), nullptr);
    EXPECT_EQ(ui.findByAccessibilityId("missing"), nullptr);

    // The title label takes no touches, so the button gets the tap.
    EXPECT_EQ(ui.touches().tap(play), play);
    EXPECT_EQ(taps, 1);
    // A touch on the caption does not reach the button.
    ui.touches().tap(ui.findByText("Caption"));
    EXPECT_EQ(taps, 1);

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> blocked = {
        {"hidden", [&] { play->setHidden(true); }},
        {"alpha 0.005", [&] { play->setAlpha(0.005); }},
        {"interaction off", [&] { play->setUserInteractionEnabled(false); }},
        {"superview hidden", [&] { panel->setHidden(true); }},
        {"disabled", [&] { play->setEnabled(false); }},
    };
    // All cases share the same two views, so every property is put back before the next change.
    // Otherwise the hidden case would block each later tap and those cases would pass without
    // testing their own change. The count stays at the 1 left by the first tap.
    for (const auto& c : blocked) {
        play->setHidden(false);
        play->setAlpha(1);
        play->setUserInteractionEnabled(true);
        play->setEnabled(true);
        panel->setHidden(false);
        c.change();
        ui.touches().tap(play);
        EXPECT_EQ(taps, 1) << c.name;
    }
}

TEST(UiHarness, HoldRunsTheClockBetweenDownAndUp) {
    UiHarness ui;
    auto control = View::createWithFrame<Control>(RectMake(0, 0, 50, 50));
    ui.window()->addSubview(control);
    std::vector<std::pair<uint32_t, double>> events;
    // Times are recorded relative to this reading, because the harness clock need not start at
    // zero.
    auto start = ui.clock().monotonic();
    control->addActionForControlEvents(
        [&](Control&) { events.emplace_back(ControlEventTouchDown, platform::dispatch::Clock::seconds(ui.clock().monotonic() - start)); },
        ControlEventTouchDown);
    control->addActionForControlEvents(
        [&](Control&) {
            events.emplace_back(ControlEventTouchUpInside, platform::dispatch::Clock::seconds(ui.clock().monotonic() - start));
        },
        ControlEventTouchUpInside);
    // The hold presses, moves the harness clock on by 0.3 seconds and releases, all within this
    // call and without real waiting. The press must be stamped before the clock moves, hence
    // exactly 0.
    ui.touches().hold(control, 0.3);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, 0);
    EXPECT_NEAR(events[1].second, 0.3, 1e-6);
}

TEST(ViewAnimations, ApplyAtOnceAndCompleteWhenTheClockPasses) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 10, 10));
    bool done = false;
    // The delay of 0.1 counts towards completion, which falls at 0.1 + 0.4 = 0.5 seconds. The
    // clock is taken to 0.49 and then 0.51 to stand on either side of it. The new alpha can be
    // read straight away, even before the delay has passed.
    View::animateWithSpring(
        0.4, 0.1, 0.7, 0.5, ViewAnimationOptionAllowUserInteraction, [&] { view->setAlpha(0); }, [&](bool finished) { done = finished; });
    EXPECT_EQ(view->alpha(), 0);
    ui.advance(0.49);
    EXPECT_FALSE(done);
    ui.advance(0.02);
    EXPECT_TRUE(done);
    auto records = AnimationLog::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].spring);
    EXPECT_EQ(records[0].damping, 0.7);
    EXPECT_EQ(records[0].delay, 0.1);

    // Layer animations tell their delegate at the start and after duration × repeats × 2.
    struct Recorder : AnimationDelegate {
        std::vector<std::string> seen;
        void animationDidStart(Animation&) override { seen.push_back("start"); }
        void animationDidStop(Animation&, bool finished) override { seen.push_back(finished ? "stop" : "cut"); }
    };
    auto recorder = std::make_shared<Recorder>();
    auto shake = std::make_shared<KeyframeAnimation>();
    shake->duration = 0.03;
    shake->repeatCount = 4;
    shake->autoreverses = true;
    shake->delegate = recorder;
    view->layer()->addAnimationForKey(shake, "");
    EXPECT_EQ(view->layer()->animations().size(), 1u);
    // One run lasts 0.03 × 4 × 2 = 0.24 seconds, the 2 being the way back of autoreverses. At 0.23
    // only the start has been reported; at 0.25 the stop arrives as finished and the layer has
    // dropped the animation.
    ui.advance(0.23);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"start"}));
    ui.advance(0.02);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(view->layer()->animations().empty());
}

namespace {
class Placeholder : public View {
    VN_CLASS(Placeholder, View)
    std::shared_ptr<View> awakeAfterUsingCoder() override {
        // A view that already has content, or that is being made while its own nib loads, is the
        // real one and stays. Without the isLoading check, a Placeholder decoded inside its own
        // nib would load that nib again without end.
        if (!subviews().empty() || NibRegistry::isLoading("Placeholder")) return View::awakeAfterUsingCoder();
        auto objects = NibRegistry::instantiate("Placeholder", nullptr);
        // The first object of the nib is the one that takes the placeholder's place; an empty nib
        // or a first object that is not a View gives null.
        return objects.empty() ? nullptr : std::dynamic_pointer_cast<View>(objects[0]);
    }
};
}  // namespace

// Both nibs have to be registered before the controller is asked for its view, since that is when
// "Screen" is built. The plain views on either side of the placeholder show that the replacement
// goes back in at index 1 and is not appended at the end.
TEST(NibRegistry, BuildersMakeTheViewsAndPlaceholdersAreReplacedInPlace) {
    NibRegistry::registerNib("Placeholder", [](const platform::runtime::ObjectPtr&) {
        auto real = std::make_shared<Placeholder>();
        real->addSubview(label(RectMake(0, 0, 10, 10), "inside"));
        return std::vector<platform::runtime::ObjectPtr>{real};
    });
    NibRegistry::registerNib("Screen", [](const platform::runtime::ObjectPtr&) {
        auto root = View::createWithFrame(RectMake(0, 0, 100, 100));
        root->addSubview(View::createWithFrame(RectMake(0, 0, 1, 1)));
        root->addSubview(View::createWithFrame<Placeholder>(RectMake(5, 5, 20, 20)));
        root->addSubview(View::createWithFrame(RectMake(0, 0, 2, 2)));
        return std::vector<platform::runtime::ObjectPtr>{root};
    });
    auto screen = std::make_shared<ViewController>(std::string("Screen"));
    auto view = screen->view();
    ASSERT_EQ(view->subviews().size(), 3u);
    auto replaced = view->subviews()[1];
    EXPECT_STREQ(replaced->className(), "Placeholder");
    // The bare placeholder had no subviews, so the single one found here can only have come from
    // the builder.
    ASSERT_EQ(replaced->subviews().size(), 1u) << "the nib's own view took the placeholder's place";
    EXPECT_EQ(view->viewController(), screen);
    EXPECT_TRUE(NibRegistry::instantiate("Nothing", nullptr).empty());
    NibRegistry::unregisterNib("Placeholder");
    NibRegistry::unregisterNib("Screen");
}

TEST(ViewControllers, PresentationAndNavigationDeliverAppearanceAndShowTheTopView) {
    // The overrides note each appearance call under the controller's name in one shared log, so
    // the order between controllers can be checked as well as the order within one.
    struct Recording : ViewController {
        std::vector<std::string>* log;
        std::string name;
        Recording(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
        void viewWillAppear(bool) override { log->push_back(name + " will appear"); }
        void viewDidAppear(bool) override { log->push_back(name + " did appear"); }
        void viewWillDisappear(bool) override { log->push_back(name + " will disappear"); }
        void viewDidDisappear(bool) override { log->push_back(name + " did disappear"); }
    };
    // Declared ahead of the harness and the controllers, so it is destroyed after them and their
    // log pointers stay valid for as long as they live.
    std::vector<std::string> log;
    UiHarness ui;
    auto first = std::make_shared<Recording>(&log, "first");
    auto second = std::make_shared<Recording>(&log, "second");
    auto navigation = NavigationController::createWithRootViewController(first);
    ui.show(navigation);
    EXPECT_EQ(log, (std::vector<std::string>{"first will appear", "first did appear"}));
    EXPECT_EQ(first->view()->frameInRoot(), RectMake(0, 0, 375, 667));
    EXPECT_EQ(first->parentViewController(), navigation);

    log.clear();
    navigation->pushViewController(second, true);
    // The outgoing controller gets both of its calls before the incoming one gets its first; the
    // pairs are not interleaved. Even with animation asked for, all four have arrived when the
    // push returns.
    EXPECT_EQ(log, (std::vector<std::string>{"first will disappear", "first did disappear", "second will appear", "second did appear"}));
    EXPECT_EQ(navigation->popViewController(false), second);
    EXPECT_EQ(second->parentViewController(), nullptr);

    log.clear();
    auto sheet = std::make_shared<Recording>(&log, "sheet");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    UiHarness pad(Size{768, 1024});
    pad.show(std::make_shared<ViewController>());
    pad.window()->rootViewController()->presentViewController(sheet, true, nullptr);
    // The form sheet is centred in the window: (768 - 540) / 2 = 114 and (1024 - 620) / 2 = 202.
    EXPECT_EQ(sheet->view()->frameInRoot(), RectMake(114, 202, 540, 620));
    EXPECT_EQ(log, (std::vector<std::string>{"sheet will appear", "sheet did appear"}));
    sheet->dismissViewControllerAnimated(true, nullptr);
    EXPECT_EQ(sheet->view()->superview(), nullptr);
    EXPECT_EQ(log.back(), "sheet did disappear");
}
