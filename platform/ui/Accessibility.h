#pragma once
// What the app tells assistive technology: posted notifications (recorded, since nothing reads
// them headless) and the modal flag of a view, which hides the view's siblings from a screen
// reader while it is on screen.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class View;

// The platform's notification numbers.
enum class AccessibilityNotification : uint32_t {
    ScreenChanged = 1000,
    LayoutChanged = 1001,
    Announcement = 1008,
};

struct AccessibilityPost {
    AccessibilityNotification notification;
    // The element or text handed along, if any.
    runtime::ObjectPtr argument;
    std::string text;
};

void accessibilityPostNotification(AccessibilityNotification notification, runtime::ObjectPtr argument = nullptr);
void accessibilityPostAnnouncement(const std::string& text);

// Every post since the process started or the last clear, in order.
class AccessibilityPostLog {
public:
    static std::vector<AccessibilityPost> posts();
    static size_t countOf(AccessibilityNotification notification);
    static void clear();
};

// Kept with the view (off by default).
bool accessibilityViewIsModal(const View& view);
void setAccessibilityViewIsModal(View& view, bool modal);

}  // namespace platform::ui
