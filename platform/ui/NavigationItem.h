#pragma once
// What a controller shows in the navigation bar of the stack it is on: its title, a title view in
// place of the text, the items on either side and whether the back button hides. A stack
// re-reads its top controller's item whenever the item changes, so changes show at once.

#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;

enum class BarButtonSystemItem : int64_t { Done = 0, Cancel = 1, FlexibleSpace = 5, FixedSpace = 6, Add = 4 };
enum class BarButtonItemStyle : int64_t { Plain = 0, Bordered = 1, Done = 2 };

// A bar item: a title, a system item or a custom view, and an action that a tap on it runs.
class BarButtonItem : public runtime::Object {
    VN_CLASS(BarButtonItem, Object)

    BarButtonItem() = default;
    explicit BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}
    static std::shared_ptr<BarButtonItem> itemWithCustomView(const std::shared_ptr<View>& view);
    static std::shared_ptr<BarButtonItem> itemWithSystemItem(BarButtonSystemItem item);

    std::shared_ptr<View> customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> view) { customView_ = std::move(view); }
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    void setSystemItem(std::optional<BarButtonSystemItem> item) { systemItem_ = item; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    virtual std::optional<std::string> accessibilityLabel() const { return std::nullopt; }
    std::function<void(BarButtonItem&)> action;

private:
    std::shared_ptr<View> customView_;
    std::optional<BarButtonSystemItem> systemItem_;
    double width_ = 0;
    std::optional<std::string> title_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    bool enabled_ = true;
};

using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class NavigationItem : public runtime::Object {
    VN_CLASS(NavigationItem, Object)

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    std::shared_ptr<View> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);

    const std::vector<BarButtonItemPtr>& rightBarButtonItems() const { return right_; }
    // The first item sits at the far right.
    void setRightBarButtonItems(std::vector<BarButtonItemPtr> items, bool animated);
    BarButtonItemPtr rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    const std::vector<BarButtonItemPtr>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<BarButtonItemPtr> items, bool animated = false);

    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides, bool animated);
    bool leftItemsSupplementBackButton() const { return supplementsBack_; }
    void setLeftItemsSupplementBackButton(bool supplements) { supplementsBack_ = supplements; }

    // Told after every change; the stack the owner is on listens.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void notify() const {
        if (changed_) changed_();
    }
    std::optional<std::string> title_;
    std::shared_ptr<View> titleView_;
    std::vector<BarButtonItemPtr> right_;
    std::vector<BarButtonItemPtr> left_;
    bool hidesBackButton_ = false;
    bool supplementsBack_ = false;
    std::function<void()> changed_;
};

}  // namespace platform::ui
