#pragma once
// The bar item that opens the announcements: a bell while everything is read, and in its place an
// amber counter of the unread ones (99 at most). The main stack shows it beside the menu button
// while the side menu is open.

#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <string>

class VNAnnouncementsBarButtonItemCounterView : public platform::ui::View {
    VN_CLASS(VNAnnouncementsBarButtonItemCounterView, View)
    void init() override;

    static constexpr double circleSize = 22;
    uint64_t count() const { return count_; }
    void setCount(uint64_t count);
    // What the circle shows: the count, capped at 99.
    std::optional<std::string> displayedText() const override;
    // The circle's frame, whole points, centred in the bounds.
    platform::ui::Rect circleFrame() const;

private:
    uint64_t count_ = 0;
};

// A control, so that a touch anywhere on it opens the screen; the bell highlights while touched.
class VNAnnouncementsBarButtonItemView : public platform::ui::Control {
    VN_CLASS(VNAnnouncementsBarButtonItemView, Control)
    void init() override;

    std::shared_ptr<platform::ui::Button> notificationsButton;
    std::shared_ptr<VNAnnouncementsBarButtonItemCounterView> counterView;

    uint64_t numberOfUnreadAnnouncements() const { return unread_; }
    void setNumberOfUnreadAnnouncements(uint64_t unread);
    void setHighlighted(bool highlighted) override;

private:
    uint64_t unread_ = uint64_t(-1);
};

class VNAnnouncementsBarButtonItem : public platform::ui::BarButtonItem {
    VN_CLASS(VNAnnouncementsBarButtonItem, BarButtonItem)
    void init() override;

    std::shared_ptr<VNAnnouncementsBarButtonItemView> itemView() const;
    bool isHidden() const;
    void setHidden(bool hidden);
    uint64_t numberOfUnreadAnnouncements() const;
    void setNumberOfUnreadAnnouncements(uint64_t unread);
    // Run by a tap on the item.
    std::function<void()> tapAction;
};
