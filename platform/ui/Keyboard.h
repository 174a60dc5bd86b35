#pragma once
// The on-screen keyboard's notifications and a simulator that posts them as the system does:
// will-show, then did-show (will-hide, did-hide) on the default centre, with the keyboard's
// begin and end frames in screen coordinates (the key window stands for the screen), its animation duration and its animation curve.

#include "platform/ui/Geometry.h"

#include <string>

namespace platform::foundation {
struct Notification;
}

namespace platform::ui {

inline const std::string KeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline const std::string KeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline const std::string KeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline const std::string KeyboardDidHideNotification = "UIKeyboardDidHideNotification";

// User-info keys: frames as rect values (valueWithRect), the duration in seconds, the curve as
// the platform's number (7 is the keyboard's own curve).
inline const std::string KeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline const std::string KeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline const std::string KeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline const std::string KeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

// What a notification's user info says (zeroes for missing entries).
Rect keyboardEndFrame(const foundation::Notification& notification);
double keyboardAnimationDuration(const foundation::Notification& notification);
int64_t keyboardAnimationCurve(const foundation::Notification& notification);

class KeyboardSimulator {
public:
    static constexpr double defaultDuration = 0.25;
    static constexpr int64_t defaultCurve = 7;

    // The keyboard rises to cover `height` points at the bottom of the main screen.
    static void show(double height, double duration = defaultDuration, int64_t curve = defaultCurve);
    // It goes below the screen's bottom edge.
    static void hide(double duration = defaultDuration, int64_t curve = defaultCurve);
    static bool isShown();
    static double shownHeight();
};

}  // namespace platform::ui
