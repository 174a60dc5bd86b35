/*
 * Wraps a plain button as the item's custom view: a tap runs tapAction, and the unread count
 * becomes the button's title. init must run first, since the title and the hidden state both live
 * on that view.
 */
#include "app/shell/VNAnnouncementsBarButtonItem.h"

#include "app/ui-kit/VNTextFormatting.h"

using namespace platform::ui;

void VNAnnouncementsBarButtonItem::init() {
    BarButtonItem::init();
    auto button = std::make_shared<Button>();
    button->init();
    button->setFrame({0, 0, 32, 44});
    button->setAccessibilityIdentifier("announcements");
    button->setAccessibilityLabel(VNLocalizedString("Accessibility label for announcements button", "Announcements"));
    // The item owns the button and the button owns this action, so a strong capture would keep
    // both alive for good.
    std::weak_ptr<VNAnnouncementsBarButtonItem> weak = std::static_pointer_cast<VNAnnouncementsBarButtonItem>(shared_from_this());
    button->addActionForControlEvents(
        [weak](Control&) {
            auto self = weak.lock();
            if (self && self->tapAction) self->tapAction();
        },
        ControlEventTouchUpInside);
    setCustomView(button);
}

std::shared_ptr<Button> VNAnnouncementsBarButtonItem::button() const { return std::dynamic_pointer_cast<Button>(customView()); }

bool VNAnnouncementsBarButtonItem::isHidden() const { return customView() && customView()->isHidden(); }

void VNAnnouncementsBarButtonItem::setHidden(bool hidden) {
    if (customView()) customView()->setHidden(hidden);
}

void VNAnnouncementsBarButtonItem::setNumberOfUnreadAnnouncements(uint64_t unread) {
    unread_ = unread;
    // Zero clears the title instead of showing "0"; 3 gives "3".
    if (auto view = button())
        view->setTitleForState(unread ? std::optional<std::string>(std::to_string(unread)) : std::nullopt, ControlStateNormal);
}
