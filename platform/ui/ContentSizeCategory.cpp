/*
 * Holds the current text size category behind a mutex and posts a notification when it really
 * changes.
 */
#include "platform/ui/ContentSizeCategory.h"

#include "platform/foundation/NotificationCenter.h"

#include <mutex>

namespace platform::ui {

namespace {
std::mutex categoryMutex;
std::string& category() {
    static std::string current = ContentSizeCategoryLarge;
    return current;
}
}  // namespace

std::string preferredContentSizeCategory() {
    std::lock_guard lock(categoryMutex);
    return category();
}

void setPreferredContentSizeCategory(const std::string& value) {
    {
        std::lock_guard lock(categoryMutex);
        if (category() == value) return;
        category() = value;
    }
    // Posted after the lock is released, so an observer called from here can read the category
    // without deadlocking.
    foundation::NotificationCenter::defaultCenter()->post(ContentSizeCategoryDidChangeNotification);
}

}  // namespace platform::ui
