/*
 * Builds the app's buttons: a base with tap bounce, paddings and state colours, a bordered kind, a
 * factory by number, and buttons that take one colour per control state. Setters store a value and
 * then recompute what depends on it, such as title insets or the images of four states, and many
 * return early when nothing changes. Initialisation runs from the base class down, because later
 * steps read insets and colours that earlier ones set. Pressing a selected button can show its
 * unselected look, so several methods treat highlighted plus selected as a state of its own.
 */
#include "app/ui-kit/VNButtons.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNGestureRecognizers.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNUnicodeCharactersAccessibility.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <cmath>

using namespace platform::ui;

ColorPtr VNVornButtonNormalColor() { return VNColorTextSecondary(); }
ColorPtr VNVornButtonHighlightedColor() { return VNColorAccent(); }
ColorPtr VNVornButtonSelectedDisabledColor() { return VNColorAccentDark(); }

namespace {
void installImageSizes() {
    // Buttons lay out the app's images by their size in points.
    static bool installed = [] {
        Button::setImageSizeFunction([](const platform::runtime::ObjectPtr& image) {
            auto picture = std::dynamic_pointer_cast<VNKImage>(image);
            // A null object or one of another image class counts as zero-sized.
            if (!picture) return Size{};
            auto size = picture->size();
            return Size{size.width, size.height};
        });
        return true;
    }();
    (void)installed;
}
}  // namespace

// --- VNVornButton ---

void VNVornButton::init() {
    Button::init();
    installImageSizes();
    VNK_ASSERT(buttonType() == ButtonType::Custom,
               "Button type MUST be custom or you'll se weird effects with highlighting and bouncing. Check your xib, please");
    adjustsSelected_ = true;
    // Taken before the setters below, since updateTitleEdgeInsets adds the paddings to this stored
    // value.
    originalTitleEdgeInsets_ = titleEdgeInsets();
    setActiveAreaPadding(0);
    setAlignImageToRight(false);
    setBouncy(true);
    setTextAndImagePadding(0);
    setTitlePadding(0);
    setTitleColorForState(VNVornButtonNormalColor(), ControlStateNormal);
    setTitleColorForState(VNVornButtonNormalColor(), ControlStateDisabled);
    setTitleColorForState(VNVornButtonHighlightedColor(), ControlStateHighlighted);
    setTitleColorForState(VNVornButtonHighlightedColor(), ControlStateSelected);
    setTitleColorForState(VNVornButtonSelectedDisabledColor(), ControlStateDisabled | ControlStateSelected);
}

std::shared_ptr<Button> VNVornButton::vornButtonWithType(int64_t type) { return vn::make<VNVornButtonFactory>()->buttonWithType(type); }

void VNVornButton::setBouncy(bool bouncy) {
    if (bouncy == bouncy_) return;
    bouncy_ = bouncy;
    // shared_from_this needs a button already owned by a shared_ptr, so this can't run from a
    // constructor.
    auto self = std::static_pointer_cast<View>(shared_from_this());
    if (bouncy)
        vn_enableTapBouncing(self);
    else
        vn_disableTapBouncing(self);
}

void VNVornButton::setAlignImageToRight(bool alignImageToRight) {
    if (alignImageToRight == alignImageToRight_) return;
    alignImageToRight_ = alignImageToRight;
    // The gap between title and image goes to the image's side.
    updateTitleEdgeInsets();
    setNeedsLayout();
}

void VNVornButton::setTextAndImagePadding(double padding) {
    if (padding == textAndImagePadding_) return;
    textAndImagePadding_ = padding;
    updateTitleEdgeInsets();
}

void VNVornButton::setTitlePadding(double padding) {
    if (padding == titlePadding_) return;
    titlePadding_ = padding;
    updateTitleEdgeInsets();
}

void VNVornButton::setTitleEdgeInsets(EdgeInsets insets) {
    // The caller's insets are kept apart from the paddings, so either can change later without
    // losing the other.
    originalTitleEdgeInsets_ = insets;
    updateTitleEdgeInsets();
}

void VNVornButton::updateTitleEdgeInsets() {
    // Starts from the stored insets each time, so repeated calls don't add the padding twice. With
    // 2 points left and right, a title padding of 15 and a gap of 6, the result is 23 left and 17
    // right, or 17 and 23 when the image is on the right.
    EdgeInsets insets = originalTitleEdgeInsets_;
    insets.left += titlePadding_;
    insets.right += titlePadding_;
    if (alignImageToRight_)
        insets.right += textAndImagePadding_;
    else
        insets.left += textAndImagePadding_;
    // Calls the base version on purpose: this class's own override would store the padded insets
    // as the originals and call back here without end.
    Button::setTitleEdgeInsets(insets);
}

void VNVornButton::setAdjustsTitleColorForSelectedState(bool adjusts) {
    if (adjusts == adjustsSelected_) return;
    adjustsSelected_ = adjusts;
    // When off, a selected button keeps the normal title colour.
    setTitleColorForState(adjusts ? VNVornButtonHighlightedColor() : VNVornButtonNormalColor(), ControlStateSelected);
}

void VNVornButton::setImage(const VNImagePtr& image) {
    // Compares pointers, not pixels: another image object with the same content is applied again.
    if (image == image_) return;
    image_ = image;
    auto tinted = image ? tintedImage(image) : nullptr;
    setImageForState(image, ControlStateNormal);
    setImageForState(tinted, ControlStateHighlighted);
    setImageForState(tinted, ControlStateSelected);
    // Pressing a selected button shows the plain image, a preview of the state it would return to.
    // A null image clears all four states.
    setImageForState(image, ControlStateHighlighted | ControlStateSelected);
}

void VNVornButton::setHighlightedBackgroundColor(const ColorPtr& color) {
    if (colorsEqual(color, highlightedBackgroundColor_)) return;
    VNK_ASSERT(!hasOwnBackgroundImageForState(ControlStateHighlighted),
               "highlightedBackgroundColor is not compatible with buttons that have a background image");
    highlightedBackgroundColor_ = color;
    // Backgrounds are set per state as images, so the colour is turned into one; a null colour
    // clears it.
    auto image = color ? vn_imageWithColor(color) : nullptr;
    setBackgroundImageForState(image, ControlStateHighlighted);
    setBackgroundImageForState(image, ControlStateHighlighted | ControlStateSelected);
}

void VNVornButton::setSelectedBackgroundColor(const ColorPtr& color) {
    if (colorsEqual(color, selectedBackgroundColor_)) return;
    selectedBackgroundColor_ = color;
    // Only the plain selected state is set here. The look of a selected button while pressed
    // belongs to setHighlightedBackgroundColor.
    setBackgroundImageForState(color ? vn_imageWithColor(color) : nullptr, ControlStateSelected);
}

void VNVornButton::setEnabled(bool enabled) {
    Button::setEnabled(enabled);
    // Overwrites any alpha set from outside, and enabling always returns it to 1. The float
    // constant widens to about 0.400000006, so comparing the alpha with the double 0.4 fails.
    setAlpha(enabled ? 1.0 : double(0.4f));
}

void VNVornButton::layoutSubviews() {
    Button::layoutSubviews();
    if (!alignImageToRight_) return;
    // The base layout puts the image before the title; here they swap. The rects are computed from
    // the bounds again rather than read from the subviews, so repeated layouts don't drift. With
    // zero insets, an image at x = 10 and 20 wide, a title 50 wide and a gap of 6, the title runs
    // from 10 to 60 and the image from 66 to 86.
    Rect content = contentRectForBounds(bounds());
    Rect title = titleRectForContentRect(content);
    Rect image = imageRectForContentRect(content);
    EdgeInsets imageInsets = imageEdgeInsets();
    Rect titleFrame =
        RectMake(image.origin.x - imageInsets.left + titleEdgeInsets().left, title.origin.y, title.size.width, title.size.height);
    if (auto label = titleLabel()) label->setFrame(titleFrame);
    if (auto view = imageView())
        view->setFrame(
            RectMake(titleFrame.maxX() + textAndImagePadding_ + imageInsets.left, image.origin.y, image.size.width, image.size.height));
}

ViewPtr VNVornButton::hitTest(Point point) {
    auto hit = Button::hitTest(point);
    if (!hit) return hit;
    // A hit on a direct subview, such as the label or image, counts as a hit on the button. Views
    // nested deeper are returned as they are.
    if (hit.get() == this || hit->superview().get() == this) return std::static_pointer_cast<View>(shared_from_this());
    return hit;
}

bool VNVornButton::platformPointInside(Point point) const {
    Rect b = bounds();
    // The touch area grows by the padding on each side without changing the frame: a 44 by 30
    // button with a padding of 10 answers from -10 across 64 by 50 points.
    Rect grown = RectMake(b.origin.x - activeAreaPadding_, b.origin.y - activeAreaPadding_, b.size.width + 2 * activeAreaPadding_,
                          b.size.height + 2 * activeAreaPadding_);
    return grown.containsPoint(point);
}

Size VNVornButton::intrinsicContentSize() const {
    Size size = Button::intrinsicContentSize();
    EdgeInsets title = titleEdgeInsets();
    EdgeInsets image = imageEdgeInsets();
    // Horizontal insets of title and image add up because the two stand side by side, while
    // vertically only the larger one counts: tops of 4 and 2 add 4. The sums are done in float, so
    // the result has single precision.
    float width = float(size.width) + float(title.left + title.right) + float(image.left + image.right);
    float height = float(size.height) + float(std::max(title.top, image.top)) + float(std::max(title.bottom, image.bottom));
    return {double(width), double(height)};
}

std::optional<std::string> VNVornButton::accessibilityLabel() const {
    auto label = Button::accessibilityLabel();
    // A label of exactly one character is taken for an icon glyph, which a screen reader can't
    // speak usefully. It is replaced by a readable name if one is known; other labels, including
    // none, pass through.
    if (!label || FontMetrics::characterCount(*label) != 1) return label;
    if (auto name = VNUnicodeCharactersAccessibility::defaultAccessibilityLabelFromUnicodeCharacter(*label)) return name;
    return label;
}

// --- VNBorderButton ---

double VNBorderButton::classTitlePadding() {
    // Chosen once per process: 25 points on a pad, 15 elsewhere.
    static const double padding = VNKIsPad() ? 25 : 15;
    return padding;
}

void VNBorderButton::init() {
    // Must come first: the base sets the normal and disabled title colours that
    // updateTitleColorsForAllStates copies, and it turns on the bounce that is turned off below.
    VNVornButton::init();
    titleLabel()->setTextAlignment(TextAlignment::Center);
    titleLabel()->setLineBreakMode(LineBreakMode::ByTruncatingTail);
    setBouncy(false);
    setTitlePadding(classTitlePadding());
    // The fields are set directly instead of through their setters, so images and colours are
    // refreshed once, below.
    showBorder_ = adjustBorder_ = adjustText_ = true;
    updateImagesForAllStates();
    updateTitleColorsForAllStates();
}

void VNBorderButton::setShouldShowBorder(bool show) {
    if (show == showBorder_) return;
    showBorder_ = show;
    updateImagesForAllStates();
}

void VNBorderButton::setShouldAdjustBorderColorForSelectedState(bool adjust) {
    if (adjust == adjustBorder_) return;
    adjustBorder_ = adjust;
    updateImagesForAllStates();
}

void VNBorderButton::setShouldAdjustTextColorForSelectedState(bool adjust) {
    if (adjust == adjustText_) return;
    adjustText_ = adjust;
    updateTitleColorsForAllStates();
}

void VNBorderButton::setDestructive(bool destructive) {
    if (destructive == destructive_) return;
    destructive_ = destructive;
    // Only the border images change; the title colours stay as they were.
    updateImagesForAllStates();
}

namespace {
std::shared_ptr<VNStretchableImage> stretchableBorder(VNImagePtr image) {
    // The 12 points at the left and right ends keep their shape, and the middle stretches to the
    // button's width.
    return std::make_shared<VNStretchableImage>(std::move(image), EdgeInsets{0, 12, 0, 12});
}
}  // namespace

std::shared_ptr<VNStretchableImage> VNBorderButton::borderBackgroundImage() const {
    return stretchableBorder(destructive_ ? VNImageDestructiveStretch() : VNImageBorderStretch());
}

std::shared_ptr<VNStretchableImage> VNBorderButton::highlightedBorderBackgroundImage() const {
    return stretchableBorder(destructive_ ? VNImageDestructiveStretchHighlighted() : VNImageBorderStretchHighlighted());
}

void VNBorderButton::updateImagesForAllStates() {
    // Both stay null without a border, and setting null clears the background of all four states.
    std::shared_ptr<VNStretchableImage> border, highlighted;
    if (showBorder_) {
        border = borderBackgroundImage();
        highlighted = highlightedBorderBackgroundImage();
    }
    setBackgroundImageForState(border, ControlStateNormal);
    setBackgroundImageForState(highlighted, ControlStateHighlighted);
    // With adjusting on, a selected button wears the highlighted border and drops to the normal
    // one while pressed. With it off, the two are the other way round, as on an unselected button.
    setBackgroundImageForState(adjustBorder_ ? highlighted : border, ControlStateSelected);
    setBackgroundImageForState(adjustBorder_ ? border : highlighted, ControlStateHighlighted | ControlStateSelected);
}

void VNBorderButton::updateTitleColorsForAllStates() {
    // These are copies of the current disabled and normal colours. A later change of either
    // doesn't reach the selected states until this method runs again.
    setTitleColorForState(titleColorForState(ControlStateDisabled), ControlStateDisabled | ControlStateSelected);
    setTitleColorForState(adjustText_ ? VNColorAccent() : titleColorForState(ControlStateNormal), ControlStateSelected);
    setTitleColorForState(adjustText_ ? titleColorForState(ControlStateNormal) : VNColorAccent(),
                          ControlStateHighlighted | ControlStateSelected);
}

void VNBorderButton::setTitleForState(std::optional<std::string> title, uint32_t state) {
    // An unchanged title returns here, so it starts no animation.
    if (titleForState(state) == title) return;
    VNVornButton::setTitleForState(std::move(title), state);
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(shared_from_this());
    // The border follows the new title's width smoothly.
    vn_animateWithDurationAnimations(0.125, [weak] {
        if (auto self = weak.lock()) self->layoutIfNeeded();
    });
}

// --- VNVornButtonFactory ---

std::shared_ptr<Button> VNVornButtonFactory::buttonWithType(int64_t type) const {
    std::shared_ptr<Button> button;
    switch (type) {
        case 0: button = vn::make<VNVornButton>(); break;
        case 1: button = vn::make<VNBorderButton>(); break;
        case 2: button = vn::make<VNCircularButton>(); break;
        case 3: button = vn::make<VNSymbolButton>(); break;
        case 4: button = vn::make<VNCircledArrowButton>(); break;
        case 5: button = vn::make<VNTextSymbolButton>(); break;
        // An unknown number gives null, which vornButtonWithType passes on, so callers with a
        // variable type must check.
        default: return nullptr;
    }
    // The button starts with an empty frame; its size is up to the caller or the layout.
    button->setFrame(Rect{});
    return button;
}

// --- State colours ---

ColorPtr VNColorForControlState(const std::map<uint32_t, ColorPtr>& colors, uint32_t state) {
    // The whole bit combination is looked up, not its parts: with colours for normal and selected
    // only, highlighted plus selected gets the normal colour. The result is null when there is no
    // normal colour either.
    auto it = colors.find(state);
    if (it == colors.end()) it = colors.find(ControlStateNormal);
    return it == colors.end() ? nullptr : it->second;
}

void VNStateBasedColorsButton::setColorForState(const ColorPtr& color, uint32_t state) {
    if (color)
        colorByState_[state] = color;
    else
        colorByState_.erase(state);
    reapply();
}

void VNStateBasedColorsButton::reapply() { applyStateColor(VNColorForControlState(colorByState_, state())); }

void VNStateBasedColorsButton::setHighlighted(bool highlighted) {
    // The base goes first, here and in the two setters below, because reapply reads state() and
    // would otherwise apply the colour of the old state.
    Button::setHighlighted(highlighted);
    reapply();
}

void VNStateBasedColorsButton::setSelected(bool selected) {
    Button::setSelected(selected);
    reapply();
}

void VNStateBasedColorsButton::setEnabled(bool enabled) {
    Button::setEnabled(enabled);
    reapply();
}

// --- VNTabBarButton ---

std::shared_ptr<VNTabBarButton> VNTabBarButton::buttonWithIndexTitle(int64_t index, const std::string& title) {
    auto button = vn::make<VNTabBarButton>();
    button->index_ = index;
    button->setTitleForState(title, ControlStateNormal);
    button->setTitleColorForState(VNColorTextSecondary(), ControlStateNormal);
    button->setTitleColorForState(VNColorAccent(), ControlStateSelected);
    // Set explicitly so that the current tab keeps its accent colour while it is pressed.
    button->setTitleColorForState(VNColorAccent(), ControlStateHighlighted | ControlStateSelected);
    button->titleLabel()->setFont(VNFontRegularMedium());
    return button;
}
