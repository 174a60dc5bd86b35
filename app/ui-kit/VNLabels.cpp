/*
 * Implements the text views: labels that rescale with the user's text size, carry paragraph
 * spacing or insets, centre themselves in a navigation bar, or scroll. The dynamic label records a
 * font's name, weight and default size, and changeFont derives the displayed font from that record
 * whenever an input or the system's text-size category changes. The app's label builds on it and
 * rewrites its attributed text when a paragraph setting changes. The scrolling view wraps a label
 * and covers it with a still image while paused.
 */
#include "app/ui-kit/VNLabels.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/ContentSizeCategory.h"

#include <cmath>

using namespace platform::ui;

// MARK: Dynamic type

void VNDynamicTextLabel::init() {
    Label::init();
    // The weak pointer keeps the observer from holding the label alive, and lock() skips a label
    // that is already gone. shared_from_this needs the label to be owned by a shared_ptr before
    // init runs.
    std::weak_ptr<VNDynamicTextLabel> weakSelf = std::static_pointer_cast<VNDynamicTextLabel>(shared_from_this());
    textSizeObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        ContentSizeCategoryDidChangeNotification, nullptr, [weakSelf](const platform::foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->changeFont();
        });
}

void VNDynamicTextLabel::setFont(FontPtr font) {
    if (!font) {
        // Clearing the name turns changeFont into a no-op until a new font arrives, so a text-size
        // change can't bring the old font back.
        fontName_.reset();
        Label::setFont(nullptr);
        return;
    }
    bool newWeight = font->weight() != fontWeight_;
    fontWeight_ = font->weight();
    // The weight isn't part of the comparison in setFontNameDefaultFontSize. A font that differs
    // in weight alone would be dropped there as unchanged, so it is applied here directly.
    if (newWeight && fontName_ == font->fontName() && defaultFontSize_ == font->pointSize()) {
        changeFont();
        return;
    }
    setFontNameDefaultFontSize(font->fontName(), font->pointSize());
}

void VNDynamicTextLabel::setFontNameDefaultFontSize(const std::string& name, double size) {
    if (fontName_ == name && defaultFontSize_ == size) return;
    fontName_ = name;
    // Keeps the unscaled size; later changes start from it, so offsets don't pile up.
    defaultFontSize_ = size;
    setFontSize(size);
    changeFont();
}

void VNDynamicTextLabel::setDynamicFontSizeEnabled(bool enabled) {
    if (dynamicFontSizeEnabled_ == enabled) return;
    dynamicFontSizeEnabled_ = enabled;
    changeFont();
}

void VNDynamicTextLabel::setFontSizeIncrement(double increment) {
    if (fontSizeIncrement_ == increment) return;
    fontSizeIncrement_ = increment;
    // The cached offsets were built from the old increment and must go before changeFont reads
    // them again.
    offsets_.reset();
    changeFont();
}

// Built on first use and kept until the increment changes. Large is the neutral step: with an
// increment of 2, ExtraSmall gives -6 and ExtraExtraExtraLarge 6.
const std::map<std::string, double>& VNDynamicTextLabel::fontSizeOffsetMappingsDictionary() {
    if (!offsets_) {
        double i = fontSizeIncrement_;
        offsets_ = std::map<std::string, double>{
            {ContentSizeCategoryExtraSmall, -3 * i},
            {ContentSizeCategorySmall, -2 * i},
            {ContentSizeCategoryMedium, -i},
            {ContentSizeCategoryLarge, 0},
            {ContentSizeCategoryExtraLarge, i},
            {ContentSizeCategoryExtraExtraLarge, 2 * i},
            {ContentSizeCategoryExtraExtraExtraLarge, 3 * i},
        };
    }
    return *offsets_;
}

void VNDynamicTextLabel::computeNewFontSize() {
    double offset = 0;
    if (dynamicFontSizeEnabled_) {
        const auto& offsets = fontSizeOffsetMappingsDictionary();
        auto found = offsets.find(preferredContentSizeCategory());
        // Drops the fraction towards zero: an increment of 1.5 gives -1 for Medium and 4 for
        // ExtraExtraExtraLarge. A category that isn't in the map leaves the default size, as does
        // switching dynamic sizing off.
        if (found != offsets.end()) offset = std::trunc(found->second);
    }
    setFontSize(offset + defaultFontSize_);
}

void VNDynamicTextLabel::changeFont() {
    if (!fontName_) return;
    // Must run before the font is made, because the lines below read the size it sets.
    computeNewFontSize();
    // A system font keeps the weight it was given; the platform's own setter keeps the recorded
    // default size.
    auto font =
        *fontName_ == ".SystemFont" ? Font::systemFontOfSizeWeight(fontSize_, fontWeight_) : Font::fontWithNameSize(*fontName_, fontSize_);
    Label::setFont(font);
}

// MARK: The app's label

void VNVornLabel::setLineSpacing(double spacing) {
    if (lineSpacing_ == spacing) return;
    lineSpacing_ = spacing;
    layoutNewText();
}

void VNVornLabel::setParagraphSpacing(double spacing) {
    if (paragraphSpacing_ == spacing) return;
    paragraphSpacing_ = spacing;
    layoutNewText();
}

void VNVornLabel::setText(std::optional<std::string> text) {
    VNDynamicTextLabel::setText(std::move(text));
    // Blank text makes layoutNewText return early, so without this reset the previous text's style
    // would stay recorded.
    paragraphStyle_.reset();
    layoutNewText();
}

void VNVornLabel::setTextAlignment(TextAlignment alignment) {
    VNDynamicTextLabel::setTextAlignment(alignment);
    layoutNewText();
}

void VNVornLabel::setLineBreakMode(LineBreakMode mode) {
    VNDynamicTextLabel::setLineBreakMode(mode);
    layoutNewText();
}

// Rebuilds the attributed text from the current text and settings; the setters call it after
// storing their value so that the new one is picked up. Missing or whitespace-only text is left as
// it is.
void VNVornLabel::layoutNewText() {
    if (!text() || VNKTrimmedString(*text()).empty()) return;
    paragraphStyle_ = VNParagraphStyle{lineSpacing(), paragraphSpacing(), textAlignment(), lineBreakMode()};
    // The paragraph style is the text's only attribute; font and colour stay the label's.
    platform::foundation::Dictionary style{{"lineSpacing", platform::foundation::Value(paragraphStyle_->lineSpacing)},
                                           {"paragraphSpacing", platform::foundation::Value(paragraphStyle_->paragraphSpacing)},
                                           {"alignment", platform::foundation::Value(int64_t(paragraphStyle_->alignment))},
                                           {"lineBreakMode", platform::foundation::Value(int64_t(paragraphStyle_->lineBreakMode))}};
    std::string plain = *text();
    // Run lengths count UTF-16 units, not bytes: an emoji of four UTF-8 bytes counts as 2. The
    // length is taken before the string is moved into the attributed text, since it can't be
    // relied on afterwards.
    const size_t length = VNUTF16Length(plain);
    setAttributedText(
        AttributedString{std::move(plain), {AttributedRun{0, length, {{"paragraphStyle", platform::foundation::Value(style)}}}}});
}

void VNVornLabel::layoutSubviews() {
    vn_applyMultilineLayoutFix(*this);
    VNDynamicTextLabel::layoutSubviews();
}

void VNMultilineLabel::layoutSubviews() {
    vn_applyMultilineLayoutFix(*this);
    Label::layoutSubviews();
}

// MARK: Insets

void VNInsetLabel::setInsets(EdgeInsets insets) {
    insets_ = insets;
    setNeedsDisplay();
}

// Without text the insets count as zero, so an empty label doesn't take up room for its padding.
// Measuring and drawing both go through here and therefore agree.
EdgeInsets VNInsetLabel::effectiveInsets() const {
    if (!text() || text()->empty()) return {};
    return insets_;
}

// Text of 40 × 20 with insets of 8 at the sides and 4 above and below measures 56 × 28;
// textDrawingRect takes the same amounts off again and gives 40 × 20 at (8, 4).
Size VNInsetLabel::intrinsicContentSize() const {
    Size size = VNDynamicTextLabel::intrinsicContentSize();
    EdgeInsets e = effectiveInsets();
    return {size.width + e.left + e.right, size.height + e.top + e.bottom};
}

Rect VNInsetLabel::textDrawingRect() const {
    Rect b = bounds();
    EdgeInsets e = effectiveInsets();
    return Rect{{b.origin.x + e.left, b.origin.y + e.top}, {b.size.width - e.left - e.right, b.size.height - e.top - e.bottom}};
}

// MARK: Navigation-bar title

void VNVornNavigationBarTitleView::init() {
    Label::init();
    setTextAlignment(TextAlignment::Center);
    setTextColor(VNColorTextPrimary());
    setFont(VNFontLightLarge());
}

void VNVornNavigationBarTitleView::setText(std::optional<std::string> text) {
    Label::setText(std::move(text));
    Rect current = frame();
    // Calls the base setter to resize in place; this class's own setFrame could move the origin to
    // centre the title.
    Label::setFrame(Rect{current.origin, sizeThatFitsCurrentText()});
}

Size VNVornNavigationBarTitleView::sizeThatFitsCurrentText() const { return intrinsicContentSize(); }

void VNVornNavigationBarTitleView::setFrame(Rect proposed) {
    double fitting = sizeThatFitsCurrentText().width;
    auto bar = superview();
    // Centres only when the proposed frame is wider than the text and there is a superview to
    // centre in; a narrower frame is taken as proposed.
    if (proposed.size.width > fitting && bar) {
        double x = (bar->bounds().size.width - fitting) / 2;
        // Rounds outward to whole points so the text isn't cut: with a bar 320 wide and text 101
        // wide, x is 109.5, left 109 and right 211, a width of 102.
        double left = std::floor(x), top = std::floor(proposed.origin.y);
        double right = std::ceil(x + fitting), bottom = std::ceil(proposed.origin.y + proposed.size.height);
        proposed = Rect{{left, top}, {right - left, bottom - top}};
    }
    Label::setFrame(proposed);
}

// MARK: Scrolling label

void VNScrollingLabel::init() {
    Label::init();
    setTextAlignment(TextAlignment::Center);
    marqueeType = VNMarqueeType::Continuous;
    animationCurve = 0;
    animationDelay = 4;
    fadeLength = 10;
    rate = 25;
}

// MARK: Scrolling label view

void VNScrollingLabelView::init() {
    View::init();
    scrollingLabel_ = vn::make<VNScrollingLabel>();
    addSubview(scrollingLabel_);
    vn_pinToSuperview(scrollingLabel_);
    // Added after the label, so it lies on top and covers it once shown. It stays hidden until
    // pauseScrolling.
    snapshotView_ = vn::make<ImageView>();
    snapshotView_->setHidden(true);
    addSubview(snapshotView_);
    vn_pinToSuperview(snapshotView_);
}

void VNScrollingLabelView::setFont(FontPtr font) {
    scrollingLabel_->setFont(std::move(font));
    invalidateIntrinsicContentSize();
}

void VNScrollingLabelView::setText(std::optional<std::string> text) {
    scrollingLabel_->setText(std::move(text));
    invalidateIntrinsicContentSize();
}

void VNScrollingLabelView::setAllowsVerticalCompressionWhenEmpty(bool allows) {
    allowsCompression_ = allows;
    invalidateIntrinsicContentSize();
}

Size VNScrollingLabelView::intrinsicContentSize() const {
    auto text = scrollingLabel_->text();
    // Keeps one line of height for missing or empty text, so the surrounding layout doesn't jump
    // when text arrives. This branch needs the label to have a font.
    if ((!text || text->empty()) && !allowsCompression_) return {0, scrollingLabel_->font()->lineHeight()};
    return scrollingLabel_->intrinsicContentSize();
}

void VNScrollingLabelView::pauseScrolling() {
    scrollingLabel_->pauseLabel();
    // Taken after the label is paused and before the image view is revealed, so a first pause
    // captures the label itself and not the cover.
    snapshotView_->setImage(vn_snapshot(*this));
    snapshotView_->setHidden(false);
}

void VNScrollingLabelView::unpauseScrolling() {
    scrollingLabel_->unpauseLabel();
    // Lets go of the snapshot as well as hiding it, so its image isn't held while the label
    // scrolls.
    snapshotView_->setImage(nullptr);
    snapshotView_->setHidden(true);
}

void VNScrollingLabelView::setAccessibilityIdentifier(std::string identifier) {
    // Gives the inner label an identifier of its own, such as "title.label" for "title". The
    // suffix is added before the string is moved away on the next line.
    scrollingLabel_->setAccessibilityIdentifier(identifier + ".label");
    View::setAccessibilityIdentifier(std::move(identifier));
}
