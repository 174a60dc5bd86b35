#pragma once
// The bar button that opens the side navigation menu: a tap toggles the menu, a long press (or a
// firm press) opens it with its search field. It shows a selected state while the menu is open
// and a badge variant of its icon when there is something new.

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

#include <memory>

class VNHamburgerMenuBarButtonItem;

class VNHamburgerMenuBarButtonItemDelegate {
public:
    virtual ~VNHamburgerMenuBarButtonItemDelegate() = default;
    virtual void hamburgerBarButtonItemWasTapped(VNHamburgerMenuBarButtonItem&) {}
    virtual void hamburgerBarButtonItemWasLongPressed(VNHamburgerMenuBarButtonItem&) {}
};

// The item's look. Touch-down highlights it; lifting or cancelling the finger clears that.
class VNHamburgerMenuBarButtonItemView : public platform::ui::Control {
    VN_CLASS(VNHamburgerMenuBarButtonItemView, Control)

    explicit VNHamburgerMenuBarButtonItemView(platform::ui::Rect frame);
    void init() override;

    bool isHighlighted() const { return highlightedFlag_; }
    void setHighlighted(bool highlighted);
    bool isSelected() const { return selectedFlag_; }
    void setSelected(bool selected);
    bool isBadgeVisible() const { return badgeVisible_; }
    void setBadgeVisible(bool visible);
    std::shared_ptr<platform::ui::ImageView> iconImageView() const { return iconImageView_; }
    // How many times the look was worked out (a flag set to its current value does not count).
    int stateUpdates() const { return stateUpdates_; }
    // Whether the icon is drawn as a template in the tint colour.
    bool drawsAsTemplate() const { return template_; }

private:
    void updateForCurrentState();
    bool highlightedFlag_ = false;
    bool selectedFlag_ = false;
    bool badgeVisible_ = false;
    bool template_ = false;
    int stateUpdates_ = 0;
    std::shared_ptr<platform::ui::ImageView> iconImageView_;
};

class VNHamburgerMenuBarButtonItem : public platform::ui::BarButtonItem {
    VN_CLASS(VNHamburgerMenuBarButtonItem, BarButtonItem)

    // The only way to make the button; call init() after.
    VNHamburgerMenuBarButtonItem() = default;
    void init() override;
    // The platform's other initializers refuse: the assertion is logged and there is no button.
    static std::shared_ptr<VNHamburgerMenuBarButtonItem> createWithCustomView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNHamburgerMenuBarButtonItem> createWithTitle(const std::string& title);

    std::shared_ptr<VNHamburgerMenuBarButtonItemDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNHamburgerMenuBarButtonItemDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<VNHamburgerMenuBarButtonItemView> itemView() const;
    bool isHighlighted() const { return itemView()->isHighlighted(); }
    void setHighlighted(bool value) { itemView()->setHighlighted(value); }
    bool isSelected() const { return itemView()->isSelected(); }
    void setSelected(bool value) { itemView()->setSelected(value); }
    bool isBadgeVisible() const { return itemView()->isBadgeVisible(); }
    void setBadgeVisible(bool value) { itemView()->setBadgeVisible(value); }
    void setEnabled(bool enabled) override;

    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPressGestureRecognizer() const { return longPress_; }

private:
    std::weak_ptr<VNHamburgerMenuBarButtonItemDelegate> delegate_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
    // Whether the press under way has become a long press.
    bool pressWasLong_ = false;
};
