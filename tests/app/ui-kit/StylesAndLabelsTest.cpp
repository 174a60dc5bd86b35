/*
 * Checks the numbered UI styles, the trimming of label and button texts, and the label classes by
 * setting them up and reading back fonts, colours, paragraph styles and sizes. The style tests
 * look entries up by index and then apply them to controls; several label tests build on the same
 * indexes. Two process-wide states matter here: the preferred content size category, which shifts
 * the size that dynamic labels report, and the shared log, from which failed parameter checks are
 * read. A test that changes either one puts it back before it ends, because both outlive the test.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNStyles.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Color.h"
#include "platform/ui/ContentSizeCategory.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Holds a text size category for the length of a block. The destructor goes back to Large, not to
// the category found on entry, so an inner scope would leave an outer one at Large. Tests that
// need several categories in one block therefore call setPreferredContentSizeCategory directly
// after opening the scope.
struct CategoryScope {
    explicit CategoryScope(const std::string& category) { setPreferredContentSizeCategory(category); }
    ~CategoryScope() { setPreferredContentSizeCategory(ContentSizeCategoryLarge); }
};

// The table has 18 entries, so 17 is the last valid index and 18 the first one past the end.
TEST(StyleTable, LookupsByIndex) {
    EXPECT_EQ(VNUIStyleTable().size(), 18u);
    EXPECT_EQ(VNFontForUIStyle(11)->pointSize(), 16);
    EXPECT_EQ(VNFontForUIStyle(11)->weight(), FontWeightSemibold);
    EXPECT_TRUE(colorsEqual(VNColorForUIStyle(14), VNColorAccent()));
    EXPECT_TRUE(colorsEqual(VNColorForUIStyle(0), VNColorTextPrimary()));
    EXPECT_TRUE(colorsEqual(VNColorForUIStyle(4), VNColorTextPrimary()));
    // Style 16 is in the table but has no single colour: it gives a button one colour per control
    // state, as the next test shows.
    EXPECT_EQ(VNColorForUIStyle(16), nullptr);
    for (int64_t index : {0, 7, 14}) EXPECT_EQ(VNLineSpacingForUIStyle(index), 1.0);
    // Index 15 exists and still yields 0, the same answer as for -1 and 18, so a spacing of 0 does
    // not tell a caller that the index is out of range.
    for (int64_t index : {-1, 15, 18}) EXPECT_EQ(VNLineSpacingForUIStyle(index), 0);
    EXPECT_EQ(VNFontForUIStyle(18), nullptr);
}

TEST(StyleTable, ButtonStylesSetTitleColoursOnce) {
    auto button = Button::button();
    auto disabledBefore = Color::colorWithRedGreenBlueAlpha(0, 0, 1, 1);
    // Set before the style so that the test can tell a state the style leaves alone from one it
    // fills.
    button->setTitleColorForState(disabledBefore, ControlStateDisabled);
    vn_applyStyle(*button, 16);
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateNormal), VNColorTextDisabled()));
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateHighlighted), VNColorAccent()));
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateSelected), VNColorAccent()));
    // The combined state reads like Normal and not like either of its two parts, so the accent
    // colour of Highlighted and Selected does not carry over to it.
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateHighlighted | ControlStateSelected), VNColorTextDisabled()));
    // A direct comparison asks for the very object set above, where colorsEqual would accept any
    // equal colour. Style 16 does not touch the disabled state; style 17, further down, does.
    EXPECT_EQ(button->titleColorForState(ControlStateDisabled), disabledBefore);
    EXPECT_EQ(button->titleLabel()->font()->pointSize(), 12);

    // The same style again does nothing, so a hand-set colour stays; another style resets it.
    auto red = Color::colorWithRedGreenBlueAlpha(1, 0, 0, 1);
    button->setTitleColorForState(red, ControlStateNormal);
    vn_applyStyle(*button, 16);
    EXPECT_EQ(button->titleColorForState(ControlStateNormal), red);
    vn_applyStyle(*button, 17);
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateNormal), VNColorTextPrimary()));
    EXPECT_TRUE(colorsEqual(button->titleColorForState(ControlStateDisabled), VNColorTextDisabled()));
}

// A style of the wrong kind is reported in the log and otherwise ignored: the control keeps its
// look and no style is recorded on it. Indexes 16 and 17 are accepted by buttons, while 3 and 15
// are refused.
TEST(StyleTable, WrongKindOfStyleAsserts) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto label = vn::make<Label>();
    vn_applyStyle(*label, 16);
    auto button = Button::button();
    vn_applyStyle(*button, 15);
    vn_applyStyle(*button, 3);
    // Entries still on their way to the sinks have to arrive before the sink is read.
    platform::log::LogFacility::shared().flush();
    EXPECT_TRUE(sink->contains("Invalid parameter not satisfying: labelStyle"));
    EXPECT_TRUE(sink->contains("Invalid parameter not satisfying: buttonStyle"));
    EXPECT_EQ(label->textColor(), nullptr);
    // The log check above is met by one message, so this is what shows that neither of the two
    // refused calls left a style behind.
    EXPECT_EQ(vn_style(*button), nullptr);

    // A button that never had a style keeps its own title colours and font.
    auto plain = Button::button();
    auto red = Color::colorWithRedGreenBlueAlpha(1, 0, 0, 1);
    plain->setTitleColorForState(red, ControlStateNormal);
    plain->setTitleColorForState(red, ControlStateHighlighted);
    // Size 20 and the red titles are set by hand, so that a refused style which reset the button
    // on its way out would show.
    plain->titleLabel()->setFont(VNFontBoldOfSize(20));
    vn_applyStyle(*plain, 3);
    EXPECT_EQ(plain->titleColorForState(ControlStateNormal), red);
    EXPECT_EQ(plain->titleColorForState(ControlStateHighlighted), red);
    EXPECT_EQ(plain->titleLabel()->font()->pointSize(), 20);
    // The log facility is shared by the whole process and would otherwise go on feeding this sink
    // during later tests.
    platform::log::LogFacility::shared().removeSink(sink);
}

TEST(StyleTable, TextsAndTitlesAreTrimmed) {
    // Nothing installs it here: the trimming is in place before any screen exists.
    auto label = vn::make<Label>();
    label->setText("  word\n");
    EXPECT_EQ(label->text(), "word");
    // Text of nothing but spaces becomes an empty string, which stays distinct from no text at all
    // (nullopt, below).
    label->setText("   ");
    EXPECT_EQ(label->text(), "");
    label->setText(std::nullopt);
    EXPECT_EQ(label->text(), std::nullopt);
    auto vornLabel = vn::make<VNVornLabel>();
    vornLabel->setText(" own class ");
    EXPECT_EQ(vornLabel->text(), "own class");
    auto button = Button::button();
    // Trimming works on the ends alone: the two spaces inside the title survive.
    button->setTitleForState("Play  all ", ControlStateNormal);
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Play  all");

    label->setFrame(Rect{{0, 0}, {280, 40}});
    // The fix takes the label's current width as its wrapping width, so the frame has to be set
    // first.
    vn_applyMultilineLayoutFix(*label);
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 280);
}

// The reported size is the font's own size plus a number of steps from Large times the increment,
// which is 1 unless set. Extra small lies three steps below Large, giving 14 - 3 = 11, and the
// largest ordinary category three above, giving 17. The accessibility category in the table adds
// nothing.
TEST(Labels, DynamicTypeOffsets) {
    auto label = vn::make<VNDynamicTextLabel>();
    label->setFont(Font::systemFontOfSize(14));
    struct Case {
        const std::string& category;
        double size;
    } cases[] = {
        {ContentSizeCategoryLarge, 14},
        {ContentSizeCategoryExtraSmall, 11},
        {ContentSizeCategoryExtraExtraExtraLarge, 17},
        {ContentSizeCategoryAccessibilityMedium, 14},
    };
    for (const auto& c : cases) {
        CategoryScope scope(c.category);
        EXPECT_EQ(label->font()->pointSize(), c.size) << c.category;
    }
    CategoryScope scope(ContentSizeCategoryExtraExtraExtraLarge);
    // Switching off returns the 14 that was set and switching on gives 17 again, so the label has
    // to keep the base size apart from the adjusted one. Storing the adjusted size would add the
    // offset twice.
    label->setDynamicFontSizeEnabled(false);
    EXPECT_EQ(label->font()->pointSize(), 14);
    label->setDynamicFontSizeEnabled(true);
    EXPECT_EQ(label->font()->pointSize(), 17);

    // An increment of 1.5 uses the integer parts -4 ... 4.
    label->setFontSizeIncrement(1.5);
    // Three steps of 1.5 make 4.5, cut to 4, so 14 + 4 = 18.
    EXPECT_EQ(label->font()->pointSize(), 18);
    setPreferredContentSizeCategory(ContentSizeCategoryExtraSmall);
    // The cut goes towards zero: -4.5 becomes -4 and gives 10, where rounding down would give 9.
    // For Medium, -1.5 becomes -1 and gives 13.
    EXPECT_EQ(label->font()->pointSize(), 10);
    setPreferredContentSizeCategory(ContentSizeCategoryMedium);
    EXPECT_EQ(label->font()->pointSize(), 13);

    auto plain = vn::make<VNDynamicTextLabel>();
    setPreferredContentSizeCategory(ContentSizeCategoryExtraLarge);
    // This label was never given a font, so there is no base size to offset, although extra large
    // would add 1.
    EXPECT_EQ(plain->fontName(), std::nullopt);
    EXPECT_EQ(plain->font()->pointSize(), 17);  // the platform default, untouched
}

TEST(Labels, VornLabelStyleFollowsTextSize) {
    CategoryScope scope(ContentSizeCategoryExtraLarge);
    auto label = vn::make<VNVornLabel>();
    vn_applyStyle(*label, 10);
    EXPECT_EQ(label->font()->pointSize(), 14);
    // The style is not applied again here; the label follows the category by itself, from 13 + 1
    // down to 13.
    setPreferredContentSizeCategory(ContentSizeCategoryLarge);
    EXPECT_EQ(label->font()->pointSize(), 13);

    label->setText("");
    EXPECT_FALSE(label->attributedParagraphStyle());
    label->setText("Overview");
    ASSERT_TRUE(label->attributedParagraphStyle());
    EXPECT_EQ(label->attributedParagraphStyle()->lineSpacing, 1.0);
    EXPECT_EQ(label->attributedParagraphStyle()->paragraphSpacing, 1.0);
    label->setLineSpacing(4);
    EXPECT_EQ(label->attributedParagraphStyle()->lineSpacing, 4);
    // Zero does not mean lines without spacing: the label falls back to the 1.0 it had before 4
    // was set.
    label->setLineSpacing(0);
    EXPECT_EQ(label->lineSpacing(), 1.0);
    label->setLineBreakMode(LineBreakMode::ByWordWrapping);
    EXPECT_EQ(label->attributedParagraphStyle()->lineBreakMode, LineBreakMode::ByWordWrapping) << "the text is laid out again";
    // The label's formatted text: its plain text with the paragraph style over all of it.
    label->setText("Épisode");
    ASSERT_TRUE(label->attributedText());
    EXPECT_EQ(label->attributedText()->string, "Épisode");
    ASSERT_EQ(label->attributedText()->runs.size(), 1u);
    // The first letter takes two bytes in UTF-8 but one UTF-16 unit, so a byte count would give 8.
    EXPECT_EQ(label->attributedText()->runs[0].length, 7u) << "counted in UTF-16 units";
    EXPECT_TRUE(label->attributedText()->runs[0].attributes.find("paragraphStyle"));
    label->setText("");
    EXPECT_FALSE(label->attributedText()) << "an empty text stays plain";
}

// The formatted text carries the alignment and line break mode, so changing either after the text
// has to lay the text out again, also when the caller only knows it holds a platform label.
TEST(Labels, VornLabelLaysOutAgainWhenAlignmentOrLineBreakChangesAfterItsText) {
    // Reads the alignment out of the formatted text itself. The label's own property would already
    // hold the new value even if the text had not been laid out again. Yields nullopt at whichever
    // level there is nothing to read.
    auto alignmentIn = [](const VNVornLabel& label) -> std::optional<int64_t> {
        if (!label.attributedText() || label.attributedText()->runs.empty()) return std::nullopt;
        const auto* style = label.attributedText()->runs[0].attributes.find("paragraphStyle");
        if (!style || !style->dictionary()) return std::nullopt;
        const auto* alignment = style->dictionary()->find("alignment");
        if (!alignment) return std::nullopt;
        return alignment->intValue();
    };
    auto label = vn::make<VNVornLabel>();
    label->setText("Medium");
    label->setTextAlignment(TextAlignment::Center);
    ASSERT_TRUE(label->attributedParagraphStyle());
    EXPECT_EQ(label->attributedParagraphStyle()->alignment, TextAlignment::Center);
    EXPECT_EQ(alignmentIn(*label), int64_t(TextAlignment::Center));

    // A setter in the subclass that merely hid the platform's would be bypassed through this
    // reference, and the text would keep Center.
    Label& plain = *label;
    plain.setTextAlignment(TextAlignment::Right);
    EXPECT_EQ(alignmentIn(*label), int64_t(TextAlignment::Right)) << "through the platform label";
    plain.setLineBreakMode(LineBreakMode::ByClipping);
    EXPECT_EQ(label->attributedParagraphStyle()->lineBreakMode, LineBreakMode::ByClipping);

    label->setText("");
    // The alignment is remembered although there is no text to format.
    label->setTextAlignment(TextAlignment::Left);
    EXPECT_FALSE(label->attributedText()) << "an empty text stays plain";
    EXPECT_EQ(label->textAlignment(), TextAlignment::Left);
}

// Extra large adds 1 to each style's size, so style 11 reports 17 for its 16. A label that decided
// by size alone whether its font changed would keep the semibold of style 13 when style 2 arrives.
TEST(Labels, StylesKeepTheirFontWeightThroughDynamicType) {
    CategoryScope scope(ContentSizeCategoryExtraLarge);
    auto label = vn::make<VNVornLabel>();
    // Styles 13 and 2 share the size and differ only in weight; one label takes them in turn.
    struct Case {
        int64_t style;
        double weight, size;
    } cases[] = {{13, FontWeightSemibold, 13}, {2, FontWeightRegular, 13}, {9, FontWeightLight, 14}, {11, FontWeightSemibold, 17}};
    for (const auto& c : cases) {
        vn_applyStyle(*label, c.style);
        EXPECT_EQ(label->font()->weight(), c.weight) << "style " << c.style;
        EXPECT_EQ(label->font()->pointSize(), c.size) << "style " << c.style;
    }
    // Style 11 was applied last, hence semibold at its unshifted 16.
    setPreferredContentSizeCategory(ContentSizeCategoryLarge);
    EXPECT_EQ(label->font()->weight(), FontWeightSemibold) << "a text size change keeps the weight";
    EXPECT_EQ(label->font()->pointSize(), 16);
}

TEST(Labels, InsetLabelGrowsOnlyWithText) {
    auto plain = vn::make<Label>();
    plain->setText("W");
    auto inset = vn::make<VNInsetLabel>();
    inset->setInsets({4, 8, 4, 8});
    // Without text the insets do not count either, so an empty label takes no room in a layout.
    EXPECT_EQ(inset->intrinsicContentSize().width, 0);
    EXPECT_EQ(inset->intrinsicContentSize().height, 0);
    inset->setText("W");
    // Left and right insets add 8 + 8 to the width, top and bottom 4 + 4 to the height, measured
    // against a plain label so that no font metric is fixed here.
    EXPECT_EQ(inset->intrinsicContentSize().width, plain->intrinsicContentSize().width + 16);
    EXPECT_EQ(inset->intrinsicContentSize().height, plain->intrinsicContentSize().height + 8);
}

TEST(Labels, NavigationBarTitleStaysCentredOnTheBar) {
    auto bar = vn::make<View>();
    bar->setFrame(Rect{{0, 0}, {375, 44}});
    auto title = vn::make<VNVornNavigationBarTitleView>();
    // The title goes into the bar before it gets a frame, because its position is worked out from
    // the bar's width.
    bar->addSubview(title);
    title->setText("Library");
    double fitting = title->sizeThatFitsCurrentText().width;
    title->setFrame(Rect{{10, 0}, {300, 44}});
    // Centred on the bar's 375 points, not on the offered frame, whose middle is 160. The left
    // edge rounds down and the right edge up so that the text is not clipped: a fitting width of
    // 50.5 gives x = 162.25, edges 162 and 213, and a width of 51.
    double x = (375 - fitting) / 2;
    EXPECT_EQ(title->frame().origin.x, std::floor(x));
    EXPECT_EQ(title->frame().size.width, std::ceil(x + fitting) - std::floor(x));
    // One point too narrow for the text: centring is given up and the offered origin stays.
    title->setFrame(Rect{{10, 0}, {fitting - 1, 44}});
    EXPECT_EQ(title->frame().origin.x, 10);
}

}  // namespace

namespace {

TEST(Labels, ScrollingLabelViewKeepsOneLineAndPausesBehindASnapshot) {
    auto view = vn::make<VNScrollingLabelView>();
    view->setFont(Font::systemFontOfSize(20));
    EXPECT_EQ(view->intrinsicContentSize().height, 0);
    // While empty, the view now keeps the height of one line in its own font, so the layout does
    // not jump when text arrives; its width stays 0.
    view->setAllowsVerticalCompressionWhenEmpty(false);
    EXPECT_EQ(view->intrinsicContentSize().width, 0);
    EXPECT_EQ(view->intrinsicContentSize().height, Font::systemFontOfSize(20)->lineHeight());
    view->setText("Title");
    EXPECT_EQ(view->intrinsicContentSize().width, view->scrollingLabel()->intrinsicContentSize().width);
    // Layout hears of each change of what the view's size depends on; a colour is not one.
    auto invalidations = view->intrinsicContentSizeInvalidationCount();
    view->setText("Another title");
    view->setFont(Font::systemFontOfSize(18));
    // Counts as a change even though the view holds text at this moment and its size stays the
    // same. With the text and the font that makes three.
    view->setAllowsVerticalCompressionWhenEmpty(true);
    view->setTextColor(Color::colorWithRedGreenBlueAlpha(1, 0, 0, 1));
    EXPECT_EQ(view->intrinsicContentSizeInvalidationCount(), invalidations + 3);

    view->setAccessibilityIdentifier("player.title");
    EXPECT_EQ(view->accessibilityIdentifier(), "player.title");
    // The inner label gets a suffixed identifier, so that a search by identifier can tell it from
    // the view around it.
    EXPECT_EQ(view->scrollingLabel()->accessibilityIdentifier(), "player.title.label");

    view->setFrame(Rect{{0, 0}, {100, 24}});
    view->pauseScrolling();
    EXPECT_TRUE(view->scrollingLabel()->isPaused());
    EXPECT_FALSE(view->snapshotView()->isHidden());
    EXPECT_NE(view->snapshotView()->image(), nullptr);
    view->unpauseScrolling();
    EXPECT_FALSE(view->scrollingLabel()->isPaused());
    EXPECT_TRUE(view->snapshotView()->isHidden());
    // The picture is dropped as well as hidden, so none is held while the live label shows.
    EXPECT_EQ(view->snapshotView()->image(), nullptr);
}

}  // namespace
