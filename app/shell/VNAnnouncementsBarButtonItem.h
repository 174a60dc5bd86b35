#pragma once
// The bar item that opens the announcements, with the count of unread ones. The main stack shows
// it beside the menu button while the side menu is open.

#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>

class VNAnnouncementsBarButtonItem : public platform::ui::BarButtonItem {
    VN_CLASS(VNAnnouncementsBarButtonItem, BarButtonItem)
    void init() override;

    std::shared_ptr<platform::ui::Button> button() const;
    bool isHidden() const;
    void setHidden(bool hidden);
    uint64_t numberOfUnreadAnnouncements() const { return unread_; }
    void setNumberOfUnreadAnnouncements(uint64_t unread);
    // Run by a tap on the button.
    std::function<void()> tapAction;

private:
    uint64_t unread_ = 0;
};
