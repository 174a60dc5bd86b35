/*
 * Draws the menu button and turns raw touches on it into two delegate calls, tap and long press.
 * The view keeps three flags (highlighted, selected, badge), and a change to one of them redraws
 * the look in one place. The item owns that view and adds its own touch handlers and a long-press
 * recognizer, which share one flag so that a press reports either a long press or a tap. The
 * item's init() has to run first, because its other methods reach the view it creates there
 * without a null check.
 */
#include "app/shell/VNHamburgerMenuBarButtonItem.h"

#include "app/ui-kit/VNAccessibility.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNSmallControls.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "platform/runtime/Assert.h"

using namespace platform::ui;

VNHamburgerMenuBarButtonItemView::VNHamburgerMenuBarButtonItemView(Rect frame) { setFrame(frame); }

// With the item's 32 by 44 frame the icon gets {2, 4, 30, 40}. The size is worked out once here
// from the frame given to the constructor.
void VNHamburgerMenuBarButtonItemView::init() {
    Control::init();
    iconImageView_ = std::make_shared<ImageView>();
    // Insets top 4, left 2: the icon sits unscaled in the rest of the bounds.
    iconImageView_->setFrame({2, 4, frame().size.width - 2, frame().size.height - 4});
    iconImageView_->setContentMode(ViewContentMode::Center);
    // Touches go to the control itself and not to the image lying on it.
    iconImageView_->setUserInteractionEnabled(false);
    addSubview(iconImageView_);
    setAccessibilityLabel(VNLocalizedString("Accessibility label for navigation menu button", "Navigation Menu"));
    addActionForControlEvents([](Control& control) { static_cast<VNHamburgerMenuBarButtonItemView&>(control).setHighlighted(true); },
                              ControlEventTouchDown);
    addActionForControlEvents([](Control& control) { static_cast<VNHamburgerMenuBarButtonItemView&>(control).setHighlighted(false); },
                              ControlEventTouchUpInside | ControlEventTouchUpOutside | ControlEventTouchCancel);
    // The setters return early when a flag keeps its value, so the first look has to be drawn
    // explicitly.
    updateForCurrentState();
}

void VNHamburgerMenuBarButtonItemView::setHighlighted(bool highlighted) {
    if (highlighted == highlightedFlag_) return;
    highlightedFlag_ = highlighted;
    updateForCurrentState();
}

void VNHamburgerMenuBarButtonItemView::setSelected(bool selected) {
    if (selected == selectedFlag_) return;
    selectedFlag_ = selected;
    updateForCurrentState();
}

void VNHamburgerMenuBarButtonItemView::setBadgeVisible(bool visible) {
    if (visible == badgeVisible_) return;
    badgeVisible_ = visible;
    updateForCurrentState();
}

// Reads all three flags afresh, so the order in which they change does not matter. A selected
// button that is pressed and released stays lit, since selected alone is enough.
void VNHamburgerMenuBarButtonItemView::updateForCurrentState() {
    ++stateUpdates_;
    setBackgroundColor(Color::clearColor());
    bool lit = selectedFlag_ || highlightedFlag_;
    setTintColor(lit ? VNColorAccent() : VNColorTextSecondary());
    iconImageView_->setTintColor(tintColor());
    iconImageView_->setImage(VNImageNamed(badgeVisible_ ? "Hamburger (Notification)" : "Hamburger (Normal)"));
    template_ = lit;
}

void VNHamburgerMenuBarButtonItem::init() {
    BarButtonItem::init();
    auto view = std::make_shared<VNHamburgerMenuBarButtonItemView>(Rect{0, 0, 32, 44});
    view->init();
    setVn_accessibilityTitle(*view, "navMenu");
    setCustomView(view);
    // Needs the item to be held by a shared_ptr already. The handlers capture it weakly because
    // the item owns the recognizer that stores one of them; a strong capture would keep both alive
    // forever.
    std::weak_ptr<VNHamburgerMenuBarButtonItem> weak = std::static_pointer_cast<VNHamburgerMenuBarButtonItem>(shared_from_this());
    view->addActionForControlEvents(
        [weak](Control&) {
            // Each new press starts as a short one. Without this reset, the first tap after a long
            // press would be swallowed.
            if (auto self = weak.lock()) self->pressWasLong_ = false;
        },
        ControlEventTouchDown);
    view->addActionForControlEvents(
        [weak](Control&) {
            auto self = weak.lock();
            // The lift that ends a long press is not a tap: it would close the menu just opened.
            if (!self || self->pressWasLong_) return;
            if (auto delegate = self->delegate()) delegate->hamburgerBarButtonItemWasTapped(*self);
        },
        ControlEventTouchUpInside);
    longPress_ = std::make_shared<VNLongPressGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        auto self = weak.lock();
        // Only Began counts, so one hold reports once however many later states the recognizer
        // passes through.
        if (!self || recognizer.state() != GestureRecognizerState::Began) return;
        self->pressWasLong_ = true;
        if (auto delegate = self->delegate()) delegate->hamburgerBarButtonItemWasLongPressed(*self);
        // The highlight ends as soon as the long press is reported, while the finger may still be
        // down.
        self->setHighlighted(false);
    });
    longPress_->minimumPressDuration = VNMeasures::longPressMinimumPressDuration();
    view->addGestureRecognizer(longPress_);
}

std::shared_ptr<VNHamburgerMenuBarButtonItem> VNHamburgerMenuBarButtonItem::createWithCustomView(const ViewPtr&) {
    VNK_ASSERT(false, "Use -init to create a new button");
    return nullptr;
}

std::shared_ptr<VNHamburgerMenuBarButtonItem> VNHamburgerMenuBarButtonItem::createWithTitle(const std::string&) {
    VNK_ASSERT(false, "Use -init to create a new button");
    return nullptr;
}

std::shared_ptr<VNHamburgerMenuBarButtonItemView> VNHamburgerMenuBarButtonItem::itemView() const {
    return std::static_pointer_cast<VNHamburgerMenuBarButtonItemView>(customView());
}

void VNHamburgerMenuBarButtonItem::setEnabled(bool enabled) {
    BarButtonItem::setEnabled(enabled);
    // 0.4f widened to double is about 0.400000006, so an exact comparison with 0.4 fails.
    itemView()->setAlpha(enabled ? 1.0 : double(0.4f));
}
