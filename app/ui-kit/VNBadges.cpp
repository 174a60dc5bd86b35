/*
 * Builds badges, a touch overlay and a rating control from labels and layer settings, and works
 * out their frames by hand. The pill keeps its insets in the constants of four constraints; its
 * setters change those and ask for layout, and layoutSubviews turns them into frames. The unseen
 * badge derives its size from its text and visibility, so a new count also makes the parent lay
 * out again. The unavailable badge is put together by a factory registered under its class name,
 * not by an init of its own.
 */
#include "app/ui-kit/VNBadges.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

using namespace platform::ui;

// --- VNSymbolLabelBadge ---

void VNSymbolLabelBadge::init() {
    View::init();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    stack_ = vn::make<StackView>();
    symbolLabel_ = vn::make<VNSymbolsLabel>();
    textLabel_ = vn::make<VNVornLabel>();
    stack_->addArrangedSubview(symbolLabel_);
    stack_->addArrangedSubview(textLabel_);
    addSubview(stack_);
    // Returns the active constraint so that it can be stored: the inset setters change its
    // constant later, and layoutSubviews reads it.
    auto edge = [&](LayoutAttribute attribute, double constant) {
        auto constraint = LayoutConstraint::constraintWithItem(stack_, attribute, LayoutRelation::Equal, self, attribute, 1, constant);
        constraint->setActive(true);
        return constraint;
    };
    top_ = edge(LayoutAttribute::Top, 4);
    right_ = edge(LayoutAttribute::Right, 12);
    bottom_ = edge(LayoutAttribute::Bottom, 4);
    left_ = edge(LayoutAttribute::Left, 12);
    setBackgroundColor(VNColorBorderLight());
    layer()->cornerRadius = 13;
    setClipsToBounds(true);
    symbolLabel_->setTextColor(VNColorTextBody());
    symbolLabel_->setSymbolSize(VNFontSizeXSmall());
    textLabel_->setTextColor(VNColorTextPrimary());
    textLabel_->setFont(VNFontRegularXSmall());
}

// The stack spacing between glyph and text.
static constexpr double badgeSpacing = 5;

void VNSymbolLabelBadge::layoutSubviews() {
    // Constraints as data: the stack sits inside the insets, the glyph before the text.
    Size size = bounds().size;
    // With the starting insets, a pill of 100 by 26 puts the stack at (12, 4) with a size of 76 by
    // 18. A pill smaller than its insets gives a stack of size 0, not a negative one.
    stack_->setFrame(Rect{
        {left_->constant, top_->constant},
        {std::max(0.0, size.width - left_->constant - right_->constant), std::max(0.0, size.height - top_->constant - bottom_->constant)}});
    // A glyph 10 wide puts the text at x = 15. A hidden glyph takes neither width nor spacing, so
    // the text starts at 0. Widths are not cut to the stack; the pill clips what runs past its
    // bounds.
    double x = 0;
    for (const auto& view : stack_->arrangedSubviews()) {
        if (view->isHidden()) continue;
        Size own = view->intrinsicContentSize();
        view->setFrame(Rect{{x, 0}, {std::max(0.0, own.width), stack_->bounds().size.height}});
        x += std::max(0.0, own.width) + badgeSpacing;
    }
}

std::optional<std::string> VNSymbolLabelBadge::text() const { return textLabel_->text(); }
void VNSymbolLabelBadge::setText(const std::optional<std::string>& text) { textLabel_->setText(text); }
ColorPtr VNSymbolLabelBadge::textColor() const { return textLabel_->textColor(); }
void VNSymbolLabelBadge::setTextColor(ColorPtr color) { textLabel_->setTextColor(std::move(color)); }
std::optional<std::string> VNSymbolLabelBadge::symbol() const { return symbolLabel_->text(); }

void VNSymbolLabelBadge::setSymbol(const std::optional<std::string>& symbol) {
    symbolLabel_->setText(symbol);
    // Hiding the glyph changes where the text starts, which is why a layout is requested
    // afterwards.
    symbolLabel_->setHidden(!symbol || symbol->empty());
    setNeedsLayout();
}

ColorPtr VNSymbolLabelBadge::symbolColor() const { return symbolLabel_->textColor(); }
void VNSymbolLabelBadge::setSymbolColor(ColorPtr color) { symbolLabel_->setTextColor(std::move(color)); }
void VNSymbolLabelBadge::setSymbolSize(double size) { symbolLabel_->setSymbolSize(size); }
double VNSymbolLabelBadge::fontSize() const { return textLabel_->font() ? textLabel_->font()->pointSize() : 0; }
// This replaces the whole font with the regular one at the given size, so a different font set on
// the label before is lost.
void VNSymbolLabelBadge::setFontSize(double size) { textLabel_->setFont(VNFontRegularOfSize(size)); }

// Both constants change together because verticalEdgeInset() reads only the top one. The stack's
// frame comes from layoutSubviews, so without the layout request the new inset would not show.
void VNSymbolLabelBadge::setVerticalEdgeInset(double inset) {
    top_->constant = inset;
    bottom_->constant = inset;
    setNeedsLayout();
}

void VNSymbolLabelBadge::setHorizontalEdgeInset(double inset) {
    left_->constant = inset;
    right_->constant = inset;
    setNeedsLayout();
}

// --- VNUnseenBadge ---

void VNUnseenBadge::init() {
    View::init();
    label_ = vn::make<Label>();
    label_->setTextAlignment(TextAlignment::Center);
    label_->setFont(VNFontRegularOfSize(VNFontSizeXXSmall()));
    addSubview(label_);
    vn_pinToSuperview(label_);
    layer()->cornerRadius = 2;
    // The label must exist by now, as its colour is set too. The call is needed here because the
    // badge starts illuminated and setIlluminated(true) would return without colouring anything.
    applyColors();
}

void VNUnseenBadge::applyColors() {
    setBackgroundColor(illuminated_ ? VNColorAccent() : VNColorBorderLight());
    label_->setTextColor(illuminated_ ? VNColorBackground() : VNColorTextPrimary());
}

void VNUnseenBadge::setIlluminated(bool illuminated) {
    if (illuminated == illuminated_) return;
    illuminated_ = illuminated;
    applyColors();
}

void VNUnseenBadge::updateWithNumber(uint64_t count) {
    label_->setText(std::to_string(count));
    // Visibility is set before the size is invalidated, because intrinsicContentSize answers 0 by
    // 0 for a hidden badge. The parent then lays out again to close or open the gap.
    setHidden(count == 0);
    invalidateIntrinsicContentSize();
    if (auto parent = superview()) parent->setNeedsLayout();
}

Size VNUnseenBadge::intrinsicContentSize() const {
    if (isHidden()) return Size{0, 0};
    Size text = label_->intrinsicContentSize();
    // A text of 7 by 14 gives max(17, 18) by 18, a square; a text of 14 by 14 gives 24 by 18. The
    // width thus never drops below the height.
    return Size{std::max(text.width + 10, text.height + 4), text.height + 4};
}

void VNUnseenBadge::layoutSubviews() {
    View::layoutSubviews();
    // The count is pinned to every edge (nothing solves the pins here).
    label_->setFrame(bounds());
}

// Squares off the corners and enlarges nothing else but the font choice; in an upper right corner
// the left and bottom edges are the ones that face the artwork, so only they get a line.
void VNUnseenBadge::vn_configureStyleForUpperRightCornerOfTVMetadataWithAutoLayoutBorders(bool borders) {
    layer()->cornerRadius = 0;
    label_->setFont(VNFontRegularSmall());
    if (borders)
        vn_addBordersInEdgesWithColorSideInsetLineWidth(std::static_pointer_cast<View>(shared_from_this()),
                                                        VNBorderEdgeLeft | VNBorderEdgeBottom, VNColorBackground(), 0, 1);
}

// --- VNUnavailableBadge ---

void VNUnavailableBadge::registerNib() {
    // A static local is initialised once, even when several threads get here together, so later
    // calls register nothing.
    static const bool once = [] {
        NibRegistry::registerNib(VNUnavailableBadge::staticClassName(), [](const platform::runtime::ObjectPtr&) {
            auto badge = vn::make<VNUnavailableBadge>();
            badge->layer()->cornerRadius = 2;
            badge->setBackgroundColor(VNColorDestructive());
            auto label = vn::make<Label>();
            label->setTextColor(VNColorTextPrimary());
            label->setFont(VNFontRegularSmall());
            label->setText(VNLocalizedString("Unavailable badge text", "Unavailable"));
            badge->addSubview(label);
            vn_pinToSuperview(label);
            // The pins hold as the badge is sized (nothing solves them here).
            label->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
            // The badge holds the label only weakly here; being its subview is what keeps the
            // label alive after the factory returns.
            badge->textLabel = label;
            return std::vector<platform::runtime::ObjectPtr>{badge};
        });
        return true;
    }();
    (void)once;
}

// --- VNVornHighlightView ---

void VNVornHighlightView::init() {
    View::init();
    // The float literal is widened on purpose of type: 0.3f as a double is slightly more than 0.3,
    // so an exact comparison with 0.3 fails.
    setBackgroundColor(VNColorBackground()->colorWithAlphaComponent(static_cast<double>(0.3f)));
    layer()->zPosition = 10000;
}

std::shared_ptr<VNVornHighlightView> VNVornHighlightView::highlightViewForView(const ViewPtr& view) {
    auto highlight = vn::make<VNVornHighlightView>();
    if (view) {
        view->addSubview(highlight);
        // The flexible mask only carries size changes over, so the highlight has to match the
        // bounds from the start. With a null view the highlight is returned without a parent or a
        // frame.
        highlight->setFrame(view->bounds());
        vn_pinToSuperview(highlight);
        // Nothing solves the pins here: the size follows the view's as they would.
        highlight->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    }
    highlight->setHidden(true);
    return highlight;
}

// --- VNRatingView ---

void VNRatingView::init() {
    // The base init runs first so that the values below replace whatever it sets. Half stars from
    // 0 to 5 allow eleven ratings.
    StarRatingControl::init();
    continuous = false;
    layer()->opaque = false;
    allowsHalfStars = true;
    setTintColor(VNColorTextSecondary());
    minimumValue = 0;
    maximumValue = 5;
}
