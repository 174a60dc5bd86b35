/*
 * Swaps a bell for an unread counter inside one control, which a bar item carries as its custom
 * view. The item keeps neither the count nor the hidden state but forwards both to that view,
 * which picks the child to show. Both children refuse touches, so the control around them gets the
 * tap and the item runs its tapAction.
 */
#include "app/services/VNAnnouncementsBarButtonItem.h"

#include "app/ui-kit/VNAccessibility.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "platform/runtime/Idioms.h"

#include <cmath>

using namespace platform::ui;

void VNAnnouncementsBarButtonItemCounterView::init() {
    View::init();
    setUserInteractionEnabled(false);
}

void VNAnnouncementsBarButtonItemCounterView::setCount(uint64_t count) {
    count_ = count;
    setNeedsDisplay();
}

std::optional<std::string> VNAnnouncementsBarButtonItemCounterView::displayedText() const {
    // Counts of 100 and 250 both show as 99, while count() still returns the full number.
    return std::to_string(count_ > 99 ? 99 : count_);
}

Rect VNAnnouncementsBarButtonItemCounterView::circleFrame() const {
    Rect b = bounds();
    // Adding a half before the floor rounds to the nearest whole point: bounds of 26 by 44 give x
    // = 2 and y = 11, and a width of 27 turns 2.5 into 3.
    double x = std::floor((b.size.width - circleSize) / 2 + 0.5);
    double y = std::floor((b.size.height - circleSize) / 2 + 0.5);
    return {x, y, circleSize, circleSize};
}

void VNAnnouncementsBarButtonItemView::init() {
    Control::init();
    notificationsButton = std::make_shared<Button>();
    notificationsButton->init();
    notificationsButton->setUserInteractionEnabled(false);
    notificationsButton->setTitleForState(std::string("\xEF\xA0\x89"), ControlStateNormal);  // the bell glyph, U+F809
    notificationsButton->setFrame(bounds());
    addSubview(notificationsButton);
    counterView = vn::make<VNAnnouncementsBarButtonItemCounterView>();
    counterView->setFrame(bounds());
    addSubview(counterView);
    // The stored count starts at the largest uint64_t, so this 0 passes the check for an unchanged
    // count and sets the first state: bell shown, counter hidden.
    setNumberOfUnreadAnnouncements(0);
}

// Uses both children without a check, so it may run only after init() has made them.
void VNAnnouncementsBarButtonItemView::setNumberOfUnreadAnnouncements(uint64_t unread) {
    if (unread == unread_) return;
    unread_ = unread;
    notificationsButton->setHidden(unread > 0);
    counterView->setHidden(unread == 0);
    counterView->setCount(unread);
}

void VNAnnouncementsBarButtonItemView::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    // The bell takes no touches and so would not highlight by itself. The check covers a call that
    // comes before init() has made it.
    if (notificationsButton) notificationsButton->setHighlighted(highlighted);
}

void VNAnnouncementsBarButtonItem::init() {
    BarButtonItem::init();
    auto view = vn::make<VNAnnouncementsBarButtonItemView>();
    view->setFrame({0, 0, 26, 44});
    // The children took their frames from the bounds in init(), before the view was given its 26
    // by 44 size, so they are set again here.
    view->notificationsButton->setFrame(view->bounds());
    view->counterView->setFrame(view->bounds());
    setVn_accessibilityTitle(*view, std::string("announcements"));
    view->setAccessibilityLabel(VNLocalizedString("Accessibility label for announcements button", "Announcements"));
    // The item owns the view and the view owns the action, so a strong capture here would close a
    // cycle.
    std::weak_ptr<VNAnnouncementsBarButtonItem> weak = std::static_pointer_cast<VNAnnouncementsBarButtonItem>(shared_from_this());
    view->addActionForControlEvents(
        [weak](Control&) {
            auto self = weak.lock();
            if (self && self->tapAction) self->tapAction();
        },
        ControlEventTouchUpInside);
    setCustomView(view);
}

// Null when the custom view is missing or of another class; the count then reads as 0 and setting
// it does nothing.
std::shared_ptr<VNAnnouncementsBarButtonItemView> VNAnnouncementsBarButtonItem::itemView() const {
    return std::dynamic_pointer_cast<VNAnnouncementsBarButtonItemView>(customView());
}

bool VNAnnouncementsBarButtonItem::isHidden() const { return customView() && customView()->isHidden(); }

void VNAnnouncementsBarButtonItem::setHidden(bool hidden) {
    if (customView()) customView()->setHidden(hidden);
}

uint64_t VNAnnouncementsBarButtonItem::numberOfUnreadAnnouncements() const {
    auto view = itemView();
    return view ? view->numberOfUnreadAnnouncements() : 0;
}

void VNAnnouncementsBarButtonItem::setNumberOfUnreadAnnouncements(uint64_t unread) {
    if (auto view = itemView()) view->setNumberOfUnreadAnnouncements(unread);
}
