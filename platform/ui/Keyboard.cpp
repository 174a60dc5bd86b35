/*
 * Keeps one process-wide keyboard height and reports show() and hide() as pairs of notifications.
 * Both work out the begin and end frames from the old and new heights, store the new height and
 * then post. The did notification follows the will one without waiting out the duration, which is
 * only carried as data for the reader functions.
 */
#include "platform/ui/Keyboard.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <atomic>

namespace platform::ui {

namespace {

std::atomic<double> currentHeight{0};

foundation::Value entry(const foundation::Notification& notification, const std::string& key) {
    return notification.userInfo.objectForKey(key);
}

void post(const std::string& will, const std::string& did, Rect begin, Rect end, double duration, int64_t curve) {
    foundation::Dictionary info{{KeyboardFrameBeginUserInfoKey, valueWithRect(begin)},
                                {KeyboardFrameEndUserInfoKey, valueWithRect(end)},
                                {KeyboardAnimationDurationUserInfoKey, duration},
                                {KeyboardAnimationCurveUserInfoKey, int64_t(curve)}};
    auto center = foundation::NotificationCenter::defaultCenter();
    center->post(will, nullptr, info);
    center->post(did, nullptr, info);
}

// The key window stands for the screen.
Size screenSize() {
    auto window = Window::keyWindow();
    // Without a key window the frames are laid out on a 375 by 667 screen.
    return window ? window->bounds().size : Size{375, 667};
}

// A height of 216 on a 375 by 667 screen gives origin (0, 451) and size 375 by 216.
Rect frameCovering(double height) {
    auto screen = screenSize();
    return RectMake(0, screen.height - height, screen.width, height);
}

}  // namespace

Rect keyboardEndFrame(const foundation::Notification& notification) {
    return rectFromValue(entry(notification, KeyboardFrameEndUserInfoKey));
}

double keyboardAnimationDuration(const foundation::Notification& notification) {
    return entry(notification, KeyboardAnimationDurationUserInfoKey).doubleValue();
}

int64_t keyboardAnimationCurve(const foundation::Notification& notification) {
    return entry(notification, KeyboardAnimationCurveUserInfoKey).intValue();
}

void KeyboardSimulator::show(double height, double duration, int64_t curve) {
    Rect begin = frameCovering(currentHeight.load());
    if (currentHeight.load() == 0) begin.origin.y = screenSize().height;
    // Stored before posting, so an observer that asks isShown() or shownHeight() gets the new
    // state.
    currentHeight = height;
    post(KeyboardWillShowNotification, KeyboardDidShowNotification, begin, frameCovering(height), duration, curve);
}

void KeyboardSimulator::hide(double duration, int64_t curve) {
    Rect begin = frameCovering(currentHeight.load());
    auto screen = screenSize();
    // The end frame keeps the old height and only moves down, from y 451 to y 667 in the case
    // above, so it must be built before the height is reset.
    Rect end = RectMake(0, screen.height, screen.width, currentHeight.load());
    currentHeight = 0;
    post(KeyboardWillHideNotification, KeyboardDidHideNotification, begin, end, duration, curve);
}

bool KeyboardSimulator::isShown() { return currentHeight.load() > 0; }

double KeyboardSimulator::shownHeight() { return currentHeight.load(); }

}  // namespace platform::ui
