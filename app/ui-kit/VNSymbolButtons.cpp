/*
 * Lays out and colours labels and buttons whose pictures are characters of a symbol font. The
 * classes install constraints but compute the matching frames themselves in layoutSubviews, so an
 * arrangement change has to be made in both places. Setters store a value, then recolour, or
 * invalidate the intrinsic size and ask for layout. The text and symbol button shows its title in
 * a label of its own and uses the built-in title label as the source of the font. The circular
 * button stacks a fill and two rings under a glyph, and the arrow button switches constraint sets
 * by horizontal alignment.
 */
#include "app/ui-kit/VNSymbolButtons.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {
// Missing text counts as 0 characters, so it passes the checks for at most one character and fails
// the check for exactly one.
size_t symbolCharacterCount(const std::optional<std::string>& text) { return text ? FontMetrics::characterCount(*text) : 0; }
bool isEmptySymbolText(const std::optional<std::string>& text) { return !text || text->empty(); }
}  // namespace

// --- VNSymbolsLabel ---

void VNSymbolsLabel::init() {
    VNDynamicTextLabel::init();
    setSymbolSize(VNSymbolSizeRegular());
}

void VNSymbolsLabel::setSymbolSize(double size) { setFont(VNSymbolFontOfSize(size)); }

void VNSymbolsLabel::setFontSize(double size) {
    VNDynamicTextLabel::setFontSize(size);
    // The intrinsic size is computed from the font size, so a new size makes the old measurement
    // stale.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void VNSymbolsLabel::setInsets(EdgeInsets insets) {
    // Equal insets return early and spare a layout pass.
    if (insets == insets_) return;
    insets_ = insets;
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

// The size is a square of the font size less the insets; the text is not measured. At font size 24
// with insets of 2 on each side it is 20 by 20, even when the label is empty, so
// VNTextSymbolButton checks hasGlyph() before counting it.
Size VNSymbolsLabel::intrinsicContentSize() const {
    return {fontSize() - insets_.left - insets_.right, fontSize() - insets_.top - insets_.bottom};
}

// --- VNTextSymbolButton ---

void VNTextSymbolButton::init() {
    VNBorderButton::init();
    setClipsToBounds(true);
    setShouldShowBorder(false);
    setTitlePadding(0);
    disabledTextColor_ = VNColorBorderLight();
    highlightedTextColor_ = VNColorAccent();
    scale_ = double(2.7f);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    symbolsLabel_ = vn::make<VNSymbolsLabel>();
    symbolsLabel_->setTextAlignment(TextAlignment::Center);
    symbolsLabel_->setDynamicFontSizeEnabled(false);
    addSubview(symbolsLabel_);
    LayoutConstraint::constraintWithItem(symbolsLabel_, LayoutAttribute::CenterY, LayoutRelation::Equal, self, LayoutAttribute::CenterY, 1,
                                         0)
        ->setActive(true);
    // A virtual call, so VNSymbolSymbolButton can supply a symbol label here while the rest of the
    // set-up stays the same.
    textLabel_ = newTextLabel();
    addSubview(textLabel_);
    LayoutConstraint::constraintWithItem(textLabel_, LayoutAttribute::CenterY, LayoutRelation::Equal, self, LayoutAttribute::CenterY, 1, 0)
        ->setActive(true);
    // Needs both labels in place; it returns without doing anything while either is missing.
    installArrangement();
    // The button holds the observation, so the callback keeps only a weak reference to avoid a
    // cycle.
    std::weak_ptr<Object> weak = weak_from_this();
    fontObservation_ = addObserverForKeyPath("titleLabel.font", 0, [weak](auto&, auto&, auto&) {
        if (auto button = std::static_pointer_cast<VNTextSymbolButton>(weak.lock())) button->updateFontSizes();
    });
    // The observer answers later font changes; this call applies the font that the title label has
    // now.
    updateFontSizes();
    adjustTextColorForNewState();
}

std::shared_ptr<Label> VNTextSymbolButton::newTextLabel() const { return vn::make<VNVornLabel>(); }

bool VNTextSymbolButton::hasGlyph() const { return symbolsLabel_ && !isEmptySymbolText(symbolsLabel_->text()); }

// Rebuilds the horizontal pins from the present glyph and side, so it has to run after a change to
// either. Without a glyph the text label is pinned to both edges and labelToSymbolConstraint_
// stays null.
void VNTextSymbolButton::installArrangement() {
    if (!symbolsLabel_ || !textLabel_) return;
    for (auto* constraint : {&symbolConstraint_, &labelConstraint_, &labelToSymbolConstraint_}) {
        // The old pins go first, because a pin left active would contradict the new arrangement,
        // for example by holding the glyph to the left edge after it moves right.
        if (*constraint) (*constraint)->setActive(false);
        constraint->reset();
    }
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto pin = [](const ViewPtr& a, LayoutAttribute first, const ViewPtr& b, LayoutAttribute second) {
        auto constraint = LayoutConstraint::constraintWithItem(a, first, LayoutRelation::Equal, b, second, 1, 0);
        constraint->setActive(true);
        return constraint;
    };
    using A = LayoutAttribute;
    if (!hasGlyph()) {
        labelConstraint_ = pin(textLabel_, A::Leading, self, A::Leading);
        // In this case symbolConstraint_ holds the text label's trailing pin, not one of the
        // symbol label.
        symbolConstraint_ = pin(textLabel_, A::Trailing, self, A::Trailing);
    } else if (!alignImageToRight()) {
        symbolConstraint_ = pin(symbolsLabel_, A::Leading, self, A::Leading);
        labelToSymbolConstraint_ = pin(symbolsLabel_, A::Trailing, textLabel_, A::Leading);
        labelConstraint_ = pin(textLabel_, A::Trailing, self, A::Trailing);
    } else {
        labelConstraint_ = pin(textLabel_, A::Leading, self, A::Leading);
        labelToSymbolConstraint_ = pin(textLabel_, A::Trailing, symbolsLabel_, A::Leading);
        symbolConstraint_ = pin(symbolsLabel_, A::Trailing, self, A::Trailing);
    }
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void VNTextSymbolButton::layoutSubviews() {
    VNBorderButton::layoutSubviews();
    if (!symbolsLabel_ || !textLabel_) return;
    // The frames the installed arrangement gives: no solver runs here.
    Rect b = bounds();
    Size glyph = hasGlyph() ? symbolsLabel_->intrinsicContentSize() : Size{0, 0};
    Size text = textLabel_->intrinsicContentSize();
    // The text takes what the glyph leaves. In a 100 wide button with a 27 wide glyph the text
    // gets 73: it starts at 27 with the glyph on the left, or at 0 with the glyph at 73 on the
    // right. Without a glyph the text fills all 100.
    double textWidth = b.size.width - glyph.width;
    double textX = alignImageToRight() || !hasGlyph() ? 0 : glyph.width;
    double glyphX = alignImageToRight() ? textWidth : 0;
    textLabel_->setFrame(RectMake(textX, (b.size.height - text.height) / 2, textWidth, text.height));
    symbolsLabel_->setFrame(RectMake(glyphX, (b.size.height - glyph.height) / 2, glyph.width, glyph.height));
}

void VNTextSymbolButton::setTitleForState(std::optional<std::string> title, uint32_t state) {
    // The built-in title is cleared so that the text is not drawn twice. The button's own label
    // has a single text, so the last call wins whatever state it names.
    Button::setTitleForState(std::nullopt, state);
    if (textLabel_) textLabel_->setText(std::move(title));
    installArrangement();
}

// Null or an empty string removes the glyph and gives its space to the text. The state is ignored:
// one glyph serves all states. Call it after init, since the symbol label is used without a check.
void VNTextSymbolButton::setImageWithUnicodeCharacterForState(const std::optional<std::string>& character, uint32_t) {
    VNK_PARAMETER_ASSERT_TEXT(symbolCharacterCount(character) <= 1, "character.length <= 1");
    symbolsLabel_->setText(character);
    installArrangement();
}

// Pictures are set as characters through setImageWithUnicodeCharacterForState, so a call that gets
// here is a programming error.
void VNTextSymbolButton::setImageForState(platform::runtime::ObjectPtr, uint32_t) { VNK_ASSERT(false, "Unreachable code"); }

void VNTextSymbolButton::setTitleColorForState(ColorPtr color, uint32_t state) {
    switch (state) {
        case ControlStateNormal: normalTextColor_ = std::move(color); break;
        case ControlStateHighlighted:
        // Highlighted and selected share one colour, so setting either replaces the other.
        // Combined states fall to the default and are ignored.
        case ControlStateSelected: highlightedTextColor_ = std::move(color); break;
        case ControlStateDisabled: disabledTextColor_ = std::move(color); break;
        default: return;
    }
    adjustTextColorForNewState();
}

void VNTextSymbolButton::updateTitleColorsForAllStates() { adjustTextColorForNewState(); }

void VNTextSymbolButton::setAlignImageToRight(bool alignImageToRight) {
    // The base stores the side that installArrangement reads, so it has to go first.
    VNBorderButton::setAlignImageToRight(alignImageToRight);
    installArrangement();
}

// The product is kept in single precision on purpose of the rounding: 10 * 2.7f gives 27 and stays
// 27, while in double precision it would be slightly above 27 and round up to 28. A 15 point title
// gives 40.5 and so 41.
double VNTextSymbolButton::symbolSizeForTitleSize(double pointSize) const { return double(std::ceil(float(pointSize) * float(scale_))); }

void VNTextSymbolButton::setSymbolFontScale(double scale) {
    scale_ = scale;
    updateFontSizes();
}

// The title label's font drives both labels: the text takes it unchanged and the glyph takes its
// scaled size. Both change the widths, hence the invalidation.
void VNTextSymbolButton::updateFontSizes() {
    if (!symbolsLabel_ || !textLabel_) return;
    auto font = titleLabel()->font();
    symbolsLabel_->setSymbolSize(symbolSizeForTitleSize(font->pointSize()));
    textLabel_->setFont(font);
    invalidateIntrinsicContentSize();
}

// Highlight wins over the disabled look, and selection counts only when
// shouldAdjustTextColorForSelectedState() allows it. A button whose user interaction is off is
// drawn as disabled. A missing highlighted or disabled colour falls back to the normal one.
void VNTextSymbolButton::adjustTextColorForNewState() {
    if (!symbolsLabel_ || !textLabel_) return;
    bool active = isHighlighted() || (isSelected() && shouldAdjustTextColorForSelectedState());
    ColorPtr color;
    if (active)
        color = highlightedTextColor_ ? highlightedTextColor_ : normalTextColor_;
    else if (isEnabled() && isUserInteractionEnabled())
        color = normalTextColor_;
    else
        color = disabledTextColor_ ? disabledTextColor_ : normalTextColor_;
    symbolsLabel_->setTextColor(color);
    textLabel_->setTextColor(color);
}

void VNTextSymbolButton::setHighlighted(bool highlighted) {
    // The colour is chosen from the state the base stores, so the base call comes first here and
    // in the three setters below.
    VNBorderButton::setHighlighted(highlighted);
    adjustTextColorForNewState();
}

void VNTextSymbolButton::setSelected(bool selected) {
    VNBorderButton::setSelected(selected);
    adjustTextColorForNewState();
}

void VNTextSymbolButton::setEnabled(bool enabled) {
    VNBorderButton::setEnabled(enabled);
    adjustTextColorForNewState();
}

void VNTextSymbolButton::setUserInteractionEnabled(bool enabled) {
    VNBorderButton::setUserInteractionEnabled(enabled);
    adjustTextColorForNewState();
}

Size VNTextSymbolButton::intrinsicContentSize() const {
    double width = textLabel_ ? textLabel_->intrinsicContentSize().width : 0;
    if (hasGlyph()) width += symbolsLabel_->intrinsicContentSize().width;
    EdgeInsets insets = titleEdgeInsets();
    // The summed widths are rounded up before the insets are added, so the text is not cut by a
    // fraction: 40.2 of text and 27 of glyph make 68, and insets of 4 and 4 make 76. The height is
    // the border button's own.
    return {double(std::ceil(float(width))) + insets.left + insets.right, VNBorderButton::intrinsicContentSize().height};
}

std::optional<std::string> VNTextSymbolButton::accessibilityLabel() const {
    // The base title is cleared in setTitleForState, so the spoken label has to come from the text
    // label.
    return textLabel_ ? textLabel_->accessibilityLabel() : std::nullopt;
}

// --- VNSymbolSymbolButton ---

std::shared_ptr<Label> VNSymbolSymbolButton::newTextLabel() const {
    auto label = vn::make<VNSymbolsLabel>();
    label->setTextAlignment(TextAlignment::Center);
    // The size is set by updateFontSizes, and dynamic sizing would compete with it.
    label->setDynamicFontSizeEnabled(false);
    return label;
}

void VNSymbolSymbolButton::setTitleForState(std::optional<std::string> title, uint32_t state) {
    VNK_PARAMETER_ASSERT_TEXT(symbolCharacterCount(title) <= 1, "title.length <= 1");
    VNTextSymbolButton::setTitleForState(std::move(title), state);
}

// Gives both glyphs the same scaled size, where the base would hand the unscaled title font to the
// second label.
void VNSymbolSymbolButton::updateFontSizes() {
    auto symbols = symbolsLabel();
    auto glyphTitle = std::dynamic_pointer_cast<VNSymbolsLabel>(textLabel());
    if (!symbols || !glyphTitle) return;
    double size = symbolSizeForTitleSize(titleLabel()->font()->pointSize());
    symbols->setSymbolSize(size);
    glyphTitle->setSymbolSize(size);
    invalidateIntrinsicContentSize();
}

// --- VNCircularButton ---

void VNCircularButton::init() {
    VNVornButton::init();
    backgroundFillCircle_ = View::createWithFrame(Rect{});
    backgroundFillCircle_->setBackgroundColor(Color::clearColor());
    backgroundFillCircle_->setClipsToBounds(true);
    outerCircleView_ = View::createWithFrame<VNCircularProgressView>(Rect{});
    // The outer ring is a fixed outline, drawn as completed progress; the inner one starts empty
    // and shows the real progress.
    outerCircleView_->setProgressWithDuration(1, 0);
    outerCircleView_->setStrokeWidth(1);
    outerCircleView_->setStrokeColor(VNVornButtonNormalColor());
    innerCircleView_ = View::createWithFrame<VNCircularProgressView>(Rect{});
    innerCircleView_->setProgressWithDuration(0, 0);
    innerCircleView_->setStrokeWidth(2);
    // Remembers the ring's own default colour so that setEnabled can put it back after the
    // disabled colour.
    innerCircleColor_ = innerCircleView_->strokeColor();
    outerCircleColorByState_[ControlStateNormal] = VNVornButtonNormalColor();
    outerCircleColorByState_[ControlStateHighlighted] = VNVornButtonHighlightedColor();
    outerCircleColorByState_[ControlStateSelected] = VNVornButtonHighlightedColor();
    showOuterCircle_ = true;
    hideInnerWhenComplete_ = true;
    innerCircleInset_ = 3;
    // The order sets the stacking: the fill lies at the bottom and the progress ring above the
    // outline.
    addSubview(backgroundFillCircle_);
    addSubview(outerCircleView_);
    addSubview(innerCircleView_);
    setAdjustsImageWhenDisabled(false);
}

void VNCircularButton::layoutSubviews() {
    VNVornButton::layoutSubviews();
    // Not while a tap bounce scales the button.
    if (!transform().isIdentity()) return;
    outerCircleView_->setHidden(!showOuterCircle_);
    Rect b = bounds();
    // A radius of 0 means the ring fills the button; another radius is centred. In a 60 by 60
    // button a radius of 20 gives a 40 wide ring at (10, 10), and the inset of 3 puts the inner
    // ring at (13, 13) with a width of 34.
    Rect outer = outerCircleRadius_ == 0
                     ? RectMake(0, 0, frame().size.width, frame().size.height)
                     : RectMake((b.size.width - 2 * outerCircleRadius_) / 2, (b.size.height - 2 * outerCircleRadius_) / 2,
                                2 * outerCircleRadius_, 2 * outerCircleRadius_);
    outerCircleView_->setFrame(outer);
    double inset = innerCircleInset_;
    innerCircleView_->setFrame(
        RectMake(outer.origin.x + inset, outer.origin.y + inset, outer.size.width - 2 * inset, outer.size.height - 2 * inset));
    backgroundFillCircle_->setFrame(RectMake(0, 0, frame().size.width, frame().size.height));
    // Half the width makes a circle only when the button is square.
    backgroundFillCircle_->layer()->cornerRadius = frame().size.width / 2;
}

void VNCircularButton::setShowOuterCircle(bool show) {
    showOuterCircle_ = show;
    setNeedsLayout();
}

// A null colour removes the entry for that state instead of storing null, so
// outerCircleColorForState then returns null for it.
void VNCircularButton::setOuterCircleColorForState(const ColorPtr& color, uint32_t state) {
    if (color)
        outerCircleColorByState_[state] = color;
    else
        outerCircleColorByState_.erase(state);
    changeOuterCircleColor();
}

ColorPtr VNCircularButton::outerCircleColorForState(uint32_t state) const {
    auto it = outerCircleColorByState_.find(state);
    return it == outerCircleColorByState_.end() ? nullptr : it->second;
}

void VNCircularButton::changeOuterCircleColor() {
    Transaction::begin();
    // Implicit layer animations are switched off so that the ring changes colour together with the
    // touch. The begin and commit must stay paired around the change.
    Transaction::setDisableActions(true);
    ColorPtr color = VNColorForControlState(outerCircleColorByState_, state());
    outerCircleView_->setStrokeColor(color ? color : VNVornButtonNormalColor());
    Transaction::commit();
}

void VNCircularButton::setOuterCircleRadius(double radius) {
    if (radius == outerCircleRadius_) return;
    outerCircleRadius_ = radius;
    setNeedsLayout();
}

void VNCircularButton::setInnerCircleColor(const ColorPtr& color) {
    innerCircleColor_ = color;
    innerCircleView_->setStrokeColor(color);
}

// Reaching 1 fills the ring and then fades it out when hideInnerWhenComplete_ is set. The fade
// uses duration even if animated is false. Repeating the current progress does nothing, and the
// completion holds the button weakly so that a running fill does not keep it alive.
void VNCircularButton::setInnerCircleProgressWithDurationAnimated(double progress, double duration, bool animated) {
    if (progress == innerCircleProgress_) return;
    innerCircleProgress_ = progress;
    // Undoes the fade of an earlier completed run, without which new progress would stay
    // invisible.
    innerCircleView_->setAlpha(1);
    double movement = animated ? duration : 0;
    std::weak_ptr<Object> weak = weak_from_this();
    innerCircleView_->setProgressWithDurationCompletion(progress, movement, [weak, progress, duration](bool) {
        auto self = std::static_pointer_cast<VNCircularButton>(weak.lock());
        // A fill that a newer progress interrupted ends here too: the ring then shows that progress.
        if (!self || progress != 1 || self->innerCircleProgress_ != 1 || !self->hideInnerWhenComplete_) return;
        auto inner = self->innerCircleView_;
        vn_animateWithDurationAnimations(duration, [inner] { inner->setAlpha(0); });
    });
}

void VNCircularButton::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    VNVornButton::setEnabled(enabled);
    innerCircleView_->setStrokeColor(enabled ? innerCircleColor_ : VNColorTextDisabled());
}

void VNCircularButton::setHidden(bool hidden) {
    VNVornButton::setHidden(hidden);
    // A ring switched off by setShowOuterCircle is left alone, so showing the button again does
    // not bring it back.
    if (showOuterCircle_ && outerCircleView_) outerCircleView_->setHidden(hidden);
}

void VNCircularButton::setHighlighted(bool highlighted) {
    VNVornButton::setHighlighted(highlighted);
    // The ring's colour depends on the state the base has just stored. The check lets this run
    // before init has created the ring.
    if (outerCircleView_) changeOuterCircleColor();
}

void VNCircularButton::setSelected(bool selected) {
    VNVornButton::setSelected(selected);
    if (outerCircleView_) changeOuterCircleColor();
}

// --- VNSymbolButton ---

void VNSymbolButton::init() {
    VNCircularButton::init();
    setSymbolSize(VNSymbolSizeRegular());
}

void VNSymbolButton::setSymbolSize(double size) {
    titleLabel()->setFont(VNSymbolFontOfSize(size));
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

// Returns the line height of the symbol font, which need not equal the number given to
// setSymbolSize.
double VNSymbolButton::symbolSize() const { return titleLabel()->font()->lineHeight(); }

void VNSymbolButton::layoutSubviews() {
    // The base lays out first, and the title then gets its own square with the line height as
    // side, centred over the rings.
    VNCircularButton::layoutSubviews();
    auto title = titleLabel();
    double size = symbolSize();
    title->setFrame(RectMake(0, 0, size, size));
    title->setTextAlignment(TextAlignment::Center);
    centerInSuperview(*title);
}

void VNSymbolButton::setTitleForState(std::optional<std::string> title, uint32_t state) {
    // Exactly one character is required, so null and the empty string fail here, unlike in
    // VNSymbolSymbolButton.
    VNK_ASSERT(symbolCharacterCount(title) == 1, std::string(className()) + "'s title should only contain a single character");
    VNCircularButton::setTitleForState(std::move(title), state);
}

// --- VNCircledArrowButton ---

double VNCircledArrowButton::circleWidth() { return VNSymbolSizeRegular() / 2.75; }

// Here and in the getters below a null field means the default colour, so passing null to a setter
// brings the default back.
ColorPtr VNCircledArrowButton::textColor() const { return textColor_ ? textColor_ : VNColorTextBody(); }
ColorPtr VNCircledArrowButton::circleColor() const { return circleColor_ ? circleColor_ : VNColorTextSecondary(); }
ColorPtr VNCircledArrowButton::highlightedForegroundColor() const {
    return highlightedForegroundColor_ ? highlightedForegroundColor_ : VNColorAccentDark();
}
ColorPtr VNCircledArrowButton::circleBackgroundColor() const {
    return circleBackgroundColor_ ? circleBackgroundColor_ : VNColorBackground();
}

// An attributed title takes precedence over the plain one, and an empty string counts as no title.
bool VNCircledArrowButton::hasTitle() const {
    auto attributed = attributedTitleForState(ControlStateNormal);
    return !isEmptySymbolText(attributed ? std::optional<std::string>(attributed->string) : titleForState(ControlStateNormal));
}

void VNCircledArrowButton::init() {
    VNVornButton::init();
    // Set before createCircleView, which copies it into the spacing constraints.
    circleOffset_ = 6;
    if (!hasTitle())
        Button::setTitleForState(std::string(), ControlStateNormal);
    else if (contentHorizontalAlignment() == ControlContentHorizontalAlignment::Center)
        Button::setContentHorizontalAlignment(ControlContentHorizontalAlignment::Left);
    createCircleView();
    setBouncy(false);
    setTextColor(textColor());
}

// Builds the constraints for all three alignments once; those in the sets stay inactive until
// updateCircleView picks a set. Only the circle's width and height are active throughout.
void VNCircledArrowButton::createCircleView() {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    double width = circleWidth();
    circleView_ = View::createWithFrame(RectMake(0, 0, width, width));
    // Touches on the circle then go to the button instead of stopping at this view.
    circleView_->setUserInteractionEnabled(false);
    addSubview(circleView_);
    using A = LayoutAttribute;
    auto make = [](const ViewPtr& a, A first, const ViewPtr& b, A second, double constant) {
        return LayoutConstraint::constraintWithItem(a, first, LayoutRelation::Equal, b, second, 1, constant);
    };
    make(circleView_, A::Width, nullptr, A::NotAnAttribute, width)->setActive(true);
    make(circleView_, A::Height, nullptr, A::NotAnAttribute, width)->setActive(true);
    auto title = titleLabel();
    auto centreOnTitle = make(circleView_, A::CenterY, title, A::CenterY, 0);
    auto afterTitle = make(circleView_, A::Left, title, A::Right, circleOffset_);
    auto atRight = make(circleView_, A::Right, self, A::Right, 0);
    auto atLeft = make(circleView_, A::Left, self, A::Left, 0);
    auto titleAfter = make(title, A::Left, circleView_, A::Right, circleOffset_);
    // centreOnTitle belongs to both the left and the right set, so one set cannot be switched off
    // after the other is switched on without losing it.
    left_ = {centreOnTitle, afterTitle, atRight};
    right_ = {centreOnTitle, atLeft, titleAfter};
    center_ = {make(circleView_, A::CenterX, self, A::CenterX, 0), make(circleView_, A::CenterY, self, A::CenterY, 0)};
    // Holds the same two spacing constraints that sit in the left and right sets, so
    // setCircleOffset can change them together.
    offset_ = {afterTitle, titleAfter};
    arrowLabel_ = vn::make<VNSymbolsLabel>();
    arrowLabel_->setTextAlignment(TextAlignment::Center);
    arrowLabel_->setText(std::string("\xEF\x9D\x91"));  // U+F751
    circleView_->addSubview(arrowLabel_);
    updateCircleViewBackgroundColor();
    arrowLabel_->setTextColor(circleBackgroundColor());
    updateCircleView();
}

void VNCircledArrowButton::updateCircleView() {
    if (!circleView_) return;
    // All sets are switched off before one is chosen, because two active sets would pull the
    // circle to different places and the shared constraint must end up active.
    for (auto* set : {&left_, &right_, &center_})
        for (auto& constraint : *set) constraint->setActive(false);
    switch (contentHorizontalAlignment()) {
        case ControlContentHorizontalAlignment::Left:
            for (auto& constraint : left_) constraint->setActive(true);
            break;
        case ControlContentHorizontalAlignment::Right:
            for (auto& constraint : right_) constraint->setActive(true);
            break;
        default:
            // The centred set places only the circle and leaves no room for a title. A centred
            // button therefore needs a side alignment before it is given text.
            VNK_ASSERT(!hasTitle(), "Title must not be set when using center alignment.");
            for (auto& constraint : center_) constraint->setActive(true);
            break;
    }
    // Index 0 puts the circle behind the title.
    insertSubviewAtIndex(circleView_, 0);
    setNeedsLayout();
    layoutIfNeeded();
}

void VNCircledArrowButton::layoutSubviews() {
    VNVornButton::layoutSubviews();
    if (!circleView_) return;
    // The frames the active constraint set gives: no solver runs here.
    double width = circleWidth();
    Rect b = bounds();
    auto title = titleLabel();
    Size titleSize = title->intrinsicContentSize();
    // With a 50 wide title and an offset of 6, left alignment puts the title at 0 and the circle
    // at 56. Right alignment puts the circle at 0 and the title 6 past its edge. The other
    // alignments centre the circle and do not place the title.
    switch (contentHorizontalAlignment()) {
        case ControlContentHorizontalAlignment::Left:
            title->setFrame(RectMake(0, (b.size.height - titleSize.height) / 2, titleSize.width, titleSize.height));
            circleView_->setFrame(RectMake(titleSize.width + circleOffset_, title->center().y - width / 2, width, width));
            break;
        case ControlContentHorizontalAlignment::Right:
            circleView_->setFrame(RectMake(0, (b.size.height - width) / 2, width, width));
            title->setFrame(RectMake(width + circleOffset_, (b.size.height - titleSize.height) / 2, titleSize.width, titleSize.height));
            break;
        default: circleView_->setFrame(RectMake((b.size.width - width) / 2, (b.size.height - width) / 2, width, width)); break;
    }
    // The label covers the circle, so it is framed after the circle has its final size.
    arrowLabel_->setFrame(circleView_->bounds());
    makeCircle(*circleView_);
}

void VNCircledArrowButton::setTitleForState(std::optional<std::string> title, uint32_t state) {
    VNVornButton::setTitleForState(std::move(title), state);
    updateCircleView();
    // The title's width is part of the intrinsic size, as is the switch between having a title and
    // having none.
    invalidateIntrinsicContentSize();
}

void VNCircledArrowButton::setAttributedTitleForState(std::optional<AttributedString> title, uint32_t state) {
    VNVornButton::setAttributedTitleForState(std::move(title), state);
    updateCircleView();
    invalidateIntrinsicContentSize();
}

void VNCircledArrowButton::setContentHorizontalAlignment(ControlContentHorizontalAlignment alignment) {
    // Centre with a title is turned into left, which keeps the assertion in updateCircleView from
    // firing.
    if (hasTitle() && alignment == ControlContentHorizontalAlignment::Center) alignment = ControlContentHorizontalAlignment::Left;
    VNVornButton::setContentHorizontalAlignment(alignment);
    updateCircleView();
}

void VNCircledArrowButton::setCircleOffset(double offset) {
    if (offset == circleOffset_) return;
    circleOffset_ = offset;
    // The constraints and circleOffset_ must agree, as layoutSubviews computes its frames from the
    // field.
    for (auto& constraint : offset_) constraint->constant = offset;
    updateCircleView();
    invalidateIntrinsicContentSize();
}

void VNCircledArrowButton::setTextColor(const ColorPtr& color) {
    textColor_ = color;
    setTitleColorForState(textColor(), ControlStateNormal);
    // A disabled title keeps the text colour; the disabled look comes from hiding the circle in
    // setEnabledAnimated.
    setTitleColorForState(textColor(), ControlStateDisabled);
    // Until a highlight colour is given, a pressed title keeps the text colour.
    if (!highlightedForegroundColor_) setTitleColorForState(textColor(), ControlStateHighlighted);
}

void VNCircledArrowButton::setCircleColor(const ColorPtr& color) {
    circleColor_ = color;
    updateCircleViewBackgroundColor();
}

void VNCircledArrowButton::setHighlightedForegroundColor(const ColorPtr& color) {
    highlightedForegroundColor_ = color;
    updateCircleViewBackgroundColor();
    setTitleColorForState(highlightedForegroundColor(), ControlStateHighlighted);
}

void VNCircledArrowButton::setCircleBackgroundColor(const ColorPtr& color) {
    circleBackgroundColor_ = color;
    // Despite its name this colour is drawn on the arrow; the circle itself is filled by
    // circleColor().
    if (arrowLabel_) arrowLabel_->setTextColor(circleBackgroundColor());
}

void VNCircledArrowButton::updateCircleViewBackgroundColor() {
    if (!circleView_) return;
    // The comparison is exact, so a state that combines highlighted with another flag uses the
    // normal circle colour.
    circleView_->setBackgroundColor(state() == ControlStateHighlighted ? highlightedForegroundColor() : circleColor());
}

void VNCircledArrowButton::setHighlighted(bool highlighted) {
    VNVornButton::setHighlighted(highlighted);
    updateCircleViewBackgroundColor();
}

void VNCircledArrowButton::setEnabled(bool enabled) { setEnabledAnimated(enabled, false); }

void VNCircledArrowButton::setEnabledAnimated(bool enabled, bool animated) {
    VNVornButton::setEnabled(enabled);
    // Only the return of the circle can be animated: for a disabled button the last argument is
    // false, and the circle disappears at once.
    if (circleView_) vn_setHiddenAnimated(*circleView_, !enabled, enabled && animated);
}

Size VNCircledArrowButton::intrinsicContentSize() const {
    double width = circleWidth();
    // Without a title the button is just the circle. With a title of 50 by 20 and an offset of 6
    // the width is 56 plus the circle's, and the height is the larger of 20 and the circle's.
    if (!hasTitle()) return {width, width};
    Size title = titleLabel()->intrinsicContentSize();
    return {title.width + circleOffset_ + width, std::max(title.height, width)};
}
