/*
 * Calls the view helpers on small view trees and reads back the frames, constraints, colours,
 * layers and images they leave behind. Each test builds its own views, so no view state passes
 * between tests. Where a helper refuses or questions its input, a LogCapture opened before the
 * call counts the logged message, and the test then checks what the helper still did or returned.
 * The nib registry is shared by the whole process, so the test that adds a nib also removes it.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNViewCategories.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {
const char* kTransformReason = "Reason: 'You shouldn't rely on frame when the view has a transform applied!'";
}

TEST(VNGeometry, SettersFloorToWholePointsAndKeepTheRestOfTheFrame) {
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        Rect expected;
    };
    // Each expected rectangle is the starting one, (1, 2, 30, 40), with only the set part changed.
    // Flooring goes towards minus infinity, not towards zero: 9.99 gives 9, but -0.5 gives -1 and
    // -2.1 gives -3, where truncation would give 0 and -2.
    const std::vector<Case> table = {
        {"width 100.7", [](View& v) { vn_setFrameWidth(v, 100.7); }, RectMake(1, 2, 100, 40)},
        {"height 9.99", [](View& v) { vn_setFrameHeight(v, 9.99); }, RectMake(1, 2, 30, 9)},
        {"origin (10.5, -0.5)",
         [](View& v) {
             vn_setFrameOrigin(v, {10.5, -0.5});
         },
         RectMake(10, -1, 30, 40)},
        {"x 3.9", [](View& v) { vn_setFrameX(v, 3.9); }, RectMake(3, 2, 30, 40)},
        {"y -2.1", [](View& v) { vn_setFrameY(v, -2.1); }, RectMake(1, -3, 30, 40)},
        {"size (5.5, 6.5)",
         [](View& v) {
             vn_setFrameSize(v, {5.5, 6.5});
         },
         RectMake(1, 2, 5, 6)},
    };
    for (const auto& c : table) {
        // A new view for each case, so one setter's result cannot leak into the next expectation.
        auto view = View::createWithFrame(RectMake(1, 2, 30, 40));
        c.change(*view);
        EXPECT_EQ(view->frame(), c.expected) << c.name;
    }
    auto parent = View::createWithFrame(RectMake(0, 0, 200, 100));
    auto child = View::createWithFrame(RectMake(0, 0, 20, 10));
    parent->addSubview(child);
    // The taller child comes second, 33 against 10, so the maximum has to come from comparing the
    // children and not from reading the first one.
    parent->addSubview(View::createWithFrame(RectMake(0, 0, 5, 33)));
    centerInSuperview(*child);
    EXPECT_EQ(child->center(), (Point{100, 50}));
    EXPECT_EQ(vn_maxSubviewHeight(*parent), 33);
    // Without subviews the maximum is 0.
    EXPECT_EQ(vn_maxSubviewHeight(*child), 0);

    // Laid out at once, with implicit actions off for the pass.
    struct Probe : View {
        // Noted from inside the layout pass, because the flag is back to false by the time the
        // helper returns.
        bool actionsDisabled = false;
        void layoutSubviews() override { actionsDisabled = Transaction::disableActions(); }
    };
    auto probe = std::make_shared<Probe>();
    // Settles the layout a new view may still owe. The count taken afterwards is a baseline, and
    // the helper has to force one more pass although nothing is pending.
    probe->layoutIfNeeded();
    auto passes = probe->layoutCount();
    vn_layoutWithoutAnimations(*probe);
    EXPECT_EQ(probe->layoutCount(), passes + 1);
    EXPECT_TRUE(probe->actionsDisabled);
    EXPECT_FALSE(Transaction::disableActions()) << "back on after the commit";
}

TEST(VNGeometry, FrameMembersLogUnderATransformAndStillAnswer) {
    LogCapture capture;
    auto view = View::createWithFrame(RectMake(0, 0, 100, 20));
    // A quarter turn swaps the sides of the bounding frame, so the 100 by 20 view reports a height
    // of 100. The sine and cosine of M_PI / 2 are not exact in floating point, hence the
    // tolerance.
    view->setTransform(AffineTransform::makeRotation(M_PI / 2));
    EXPECT_NEAR(vn_frameHeight(*view), 100, 1e-9) << "the height of the bounding frame";
    EXPECT_EQ(capture.count(kTransformReason), 1u);
    vn_setFrameOrigin(*view, {1, 1});
    // The capture is still the same one, so a count that stays at 1 means this call added no
    // message.
    EXPECT_EQ(capture.count(kTransformReason), 1u) << "setting the origin never logs";
}

TEST(VNBorders, EdgesAreAddedInOrderWithTheirConstraints) {
    auto view = View::createWithFrame(RectMake(0, 0, 100, 50));
    // 15 sets all four bits. They come back in the order 1, 4, 2, 8, not by rising value, and that
    // order decides the order of the borders.
    EXPECT_EQ(vn_edgesArrayForEdges(15), (std::vector<uint32_t>{1, 4, 2, 8}));
    auto borders = vn_addBordersInEdgesWithColorSideInsetLineWidth(view, VNBorderEdgeTop | VNBorderEdgeRight, VNColorBorder(), 5, 2);
    ASSERT_EQ(borders.size(), 2u);
    // Comparing the whole lists proves that the returned borders are the added ones, in the same
    // order, with nothing else in the view.
    EXPECT_EQ(view->subviews(), borders);
    EXPECT_EQ(borders[0]->backgroundColor(), VNColorBorder());

    // Constraints of the top border: height 2, left +5, right -5, top 0.
    struct Expect {
        LayoutAttribute attribute;
        double constant;
        // False for a height or width, which is a fixed number and does not refer to the view.
        bool toReceiver;
    };
    // A border's constraints lie in two places: those tying it to the view are held by the view,
    // next to those of the other borders, and its thickness is held by the border itself. Both
    // lists are gathered before comparing.
    auto check = [&](const ViewPtr& border, const std::vector<Expect>& expected) {
        std::vector<std::shared_ptr<LayoutConstraint>> mine;
        for (auto& c : view->constraints())
            if (c->firstItem() == border) mine.push_back(c);
        for (auto& c : border->constraints()) mine.push_back(c);
        // The equal count rules out extra constraints, which the search by attribute below would
        // not notice. A failed ASSERT leaves only this lambda, so the second border is still
        // checked.
        ASSERT_EQ(mine.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            auto match = std::find_if(mine.begin(), mine.end(), [&](auto& c) { return c->firstAttribute == expected[i].attribute; });
            ASSERT_NE(match, mine.end());
            EXPECT_EQ((*match)->constant, expected[i].constant);
            EXPECT_EQ((*match)->secondItem() == view, expected[i].toReceiver);
            EXPECT_TRUE((*match)->isActive());
        }
    };
    check(borders[0], {{LayoutAttribute::Height, 2, false},
                       {LayoutAttribute::Left, 5, true},
                       {LayoutAttribute::Right, -5, true},
                       {LayoutAttribute::Top, 0, true}});
    check(borders[1], {{LayoutAttribute::Width, 2, false},
                       {LayoutAttribute::Right, 0, true},
                       {LayoutAttribute::Top, 5, true},
                       {LayoutAttribute::Bottom, -5, true}});

    // One pixel by default (scale 2), and a border on several edges at once is refused but kept.
    auto single = vn_addBorderInEdgeWithColor(view, VNBorderEdgeBottom, VNColorBorder());
    EXPECT_EQ(single->constraints()[0]->constant, 0.5);
    LogCapture capture;
    auto all = vn_addBorderInEdgeWithColor(view, 15, VNColorBorder());
    EXPECT_EQ(capture.count("Reason: 'edge should not be None nor All'"), 1u);
    EXPECT_EQ(all->superview(), view);
    EXPECT_TRUE(all->constraints().empty());
}

TEST(VNSubviewAdjustments, ColourSpreadsDownAndStopsBelowButtonsAndLabels) {
    // The header is white and its background view is not, so the colour found below tells which of
    // the two was used.
    auto header = std::make_shared<TableViewHeaderFooterView>();
    header->setBackgroundColor(VNColorWhite());
    auto background = std::make_shared<View>();
    background->setBackgroundColor(VNColorBackgroundElevated());
    header->setBackgroundView(background);

    auto plain = std::make_shared<View>();
    auto nested = std::make_shared<View>();
    plain->addSubview(nested);
    auto button = Button::button();
    // These inner views mark where the walk ends. They have to keep a null colour, while the
    // button's own title label does take the new one.
    auto insideButton = std::make_shared<View>();
    button->addSubview(insideButton);
    auto label = std::make_shared<Label>();
    auto insideLabel = std::make_shared<View>();
    label->addSubview(insideLabel);
    for (auto& v : std::vector<ViewPtr>{plain, button, label}) header->addSubview(v);

    vn_makeSubviewsMatchParentBackgroundColor(*header);
    auto elevated = VNColorBackgroundElevated();
    EXPECT_EQ(plain->backgroundColor(), elevated) << "the header's background view gives the colour";
    EXPECT_EQ(nested->backgroundColor(), elevated);
    EXPECT_EQ(button->backgroundColor(), elevated);
    EXPECT_EQ(button->titleLabel()->backgroundColor(), elevated);
    EXPECT_EQ(insideButton->backgroundColor(), nullptr);
    EXPECT_EQ(label->backgroundColor(), elevated);
    EXPECT_EQ(insideLabel->backgroundColor(), nullptr);

    LogCapture capture;
    // This view has no background colour to hand down, so the call fails its parameter check.
    auto colourless = std::make_shared<View>();
    colourless->addSubview(std::make_shared<Label>());
    vn_makeSubviewsMatchParentBackgroundColor(*colourless);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: backgroundColor"), 1u);
}

TEST(VNAutolayout, OneCallConstraintsAreActiveAndStopAutoresizing) {
    auto parent = View::createWithFrame(RectMake(0, 0, 100, 100));
    auto child = std::make_shared<View>();
    parent->addSubview(child);
    // The insets become the constants unchanged. Unlike the border helper, this one flips no
    // signs, so a caller who wants the child inside the parent passes negative bottom and trailing
    // values.
    auto pins = vn_autoPinEdgesToEdgesOfViewWithInsets(child, parent, EdgeInsets{1, 2, -3, -4});
    ASSERT_EQ(pins.size(), 4u);
    const std::vector<std::pair<LayoutAttribute, double>> expected = {
        {LayoutAttribute::Top, 1}, {LayoutAttribute::Leading, 2}, {LayoutAttribute::Bottom, -3}, {LayoutAttribute::Trailing, -4}};
    for (size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i]->firstAttribute, expected[i].first);
        EXPECT_EQ(pins[i]->constant, expected[i].second);
        EXPECT_EQ(pins[i]->secondItem(), parent);
    }
    // Left on, the constraints derived from the autoresizing mask would compete with the pins.
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());
    // Counted before the calls below add further constraints.
    EXPECT_EQ(parent->constraints().size(), 4u) << "installed on the common ancestor";
    auto centre = vn_autoCenterInView(child, parent);
    EXPECT_EQ(centre[0]->firstAttribute, LayoutAttribute::CenterX);
    EXPECT_EQ(vn_autoPinFirstTextBaselinesWithView(child, parent)->secondAttribute, LayoutAttribute::FirstBaseline);
    EXPECT_EQ(vn_pinToSuperview(child).size(), 4u);
}

TEST(VNMasking, CircleMasksWithHalfTheSizeAndLogsForAnEmptyView) {
    auto view = View::createWithFrame(RectMake(0, 0, 40, 20));
    makeCircle(*view);
    // The cast gives null for a missing mask as well as for another kind of layer, so the ASSERT
    // guards the reads that follow.
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(view->layer()->mask);
    ASSERT_TRUE(mask);
    // Each radius is half of its own side, 40 / 2 = 20 and 20 / 2 = 10, so a view that is not
    // square gets an ellipse.
    EXPECT_EQ(mask->path, (RoundedRectPath{RectMake(0, 0, 40, 20), RectCornerAllCorners, Size{20, 10}}));
    EXPECT_TRUE(view->layer()->needsDisplay);

    LogCapture capture;
    // A view made without a frame has no size. The temporary pointer keeps it alive until the call
    // returns.
    makeCircle(*std::make_shared<View>());
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: !CGSizeEqualToSize(CGSizeZero, self.vn_frameSize)"), 1u);
}

TEST(VNViewUtils, NibsSwitchesStacksAndClearButtons) {
    // The nib's first object is a Label, so its class name differs from the nib's name, which is
    // the mismatch the helper reports.
    NibRegistry::registerNib("VNWrongNib", [](const platform::runtime::ObjectPtr&) {
        return std::vector<platform::runtime::ObjectPtr>{std::make_shared<Label>()};
    });
    LogCapture capture;
    auto found = vn_viewFromNibWithOwner("VNWrongNib", nullptr);
    EXPECT_STREQ(found->className(), "Label") << "returned even so";
    EXPECT_EQ(capture.count("Reason: 'Nib first element was expected to be VNWrongNib, found Label'"), 1u);
    EXPECT_EQ(vn_viewFromNibWithOwner("VNNoSuchNib", nullptr), nullptr);
    // Without this, later tests in the process would still find the nib.
    NibRegistry::unregisterNib("VNWrongNib");

    Switch toggle;
    vn_applyThemedAppearance(toggle);
    EXPECT_EQ(toggle.onTintColor(), VNColorAccent());
    EXPECT_EQ(toggle.transform(), AffineTransform::makeScale(0.65, 0.65));

    auto stack = std::make_shared<StackView>();
    stack->addArrangedSubview(std::make_shared<View>());
    stack->addArrangedSubview(std::make_shared<View>());
    // The views have to leave both lists: one taken only out of the arranged views would remain a
    // subview and stay visible.
    clearArrangedSubviews(*stack);
    EXPECT_TRUE(stack->arrangedSubviews().empty());
    EXPECT_TRUE(stack->subviews().empty());

    auto field = std::make_shared<TextField>();
    field->init();
    vn_setClearButtonTintColor(*field, VNColorTextSecondary());
    EXPECT_EQ(field->clearButton()->tintColor(), VNColorTextSecondary());
    field->removeClearButtonForTesting();
    vn_setClearButtonTintColor(*field, VNColorTextSecondary());
    // The capture has been open since the start of the test, so a count of 1 also shows that
    // tinting the existing button logged nothing.
    EXPECT_EQ(capture.count("These should not be nil"), 1u);
}

TEST(VNViewUtils, TheClearButtonsImageIsRedrawnInItsTintInBothStates) {
    auto field = std::make_shared<TextField>();
    field->init();
    auto original = vn_imageWithColor(VNColorTextDisabled());
    // Set for the normal state alone, in a colour other than the tint applied next.
    field->clearButton()->setImageForState(original, ControlStateNormal);
    vn_setClearButtonTintColor(*field, VNColorWhite());
    for (uint32_t state : {ControlStateNormal, ControlStateHighlighted}) {
        SCOPED_TRACE(state);
        auto image = std::dynamic_pointer_cast<VNKImage>(field->clearButton()->imageForState(state));
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(vn_isTemplateImage(image)) << "drawn in the tint, not in its own colours";
        // The bitmap stays as it was; the tint takes effect when the template is drawn.
        EXPECT_EQ(image->pixels(), original->pixels());
    }
    // Both states hold the same image.
    EXPECT_EQ(field->clearButton()->imageForState(ControlStateNormal), field->clearButton()->imageForState(ControlStateHighlighted));
}
