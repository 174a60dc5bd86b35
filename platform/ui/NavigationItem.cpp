/*
 * Each setter stores its value before calling notify(), so a handler that re-reads the item sees
 * the new state. Setting an equal value notifies too, and without a handler notify() does nothing.
 */
#include "platform/ui/NavigationItem.h"

#include "platform/ui/View.h"

namespace platform::ui {

void NavigationItem::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    notify();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    notify();
}

void NavigationItem::setRightBarButtonItems(std::vector<BarButtonItemPtr> items, bool) {
    right_ = std::move(items);
    notify();
}

void NavigationItem::setLeftBarButtonItems(std::vector<BarButtonItemPtr> items, bool) {
    left_ = std::move(items);
    notify();
}

void NavigationItem::setHidesBackButton(bool hides, bool) {
    hidesBackButton_ = hides;
    notify();
}

}  // namespace platform::ui
