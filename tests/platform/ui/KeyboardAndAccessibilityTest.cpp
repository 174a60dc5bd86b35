/*
 * Checks that showing and hiding the simulated keyboard posts its notifications in order with the
 * right details, and that accessibility posts and the modal flag can be read back. Both the
 * keyboard and the post log are reached through static calls, so their state is shared rather than
 * owned by a test.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

TEST(KeyboardSimulator, PostsWillThenDidWithTheFramesDurationAndCurve) {
    UiHarness ui(Size{375, 667});
    std::vector<std::string> names;
    std::vector<Rect> ends;
    auto center = NotificationCenter::defaultCenter();
    std::vector<platform::foundation::NotificationToken> tokens;
    for (const auto& name :
         {KeyboardWillShowNotification, KeyboardDidShowNotification, KeyboardWillHideNotification, KeyboardDidHideNotification}) {
        tokens.push_back(center->addObserver(name, nullptr, [&](const Notification& n) {
            names.push_back(n.name);
            ends.push_back(keyboardEndFrame(n));
            // These checks run inside the observer, so they hold for all four notifications,
            // hiding as well as showing.
            EXPECT_DOUBLE_EQ(keyboardAnimationDuration(n), 0.3);
            EXPECT_EQ(keyboardAnimationCurve(n), 7);
        }));
    }
    KeyboardSimulator::show(216, 0.3);
    EXPECT_TRUE(KeyboardSimulator::isShown());
    KeyboardSimulator::hide(0.3);
    EXPECT_FALSE(KeyboardSimulator::isShown());
    // The clock is not advanced before this check, so show and hide must deliver their Will and
    // Did posts before returning.
    EXPECT_EQ(names, (std::vector<std::string>{KeyboardWillShowNotification, KeyboardDidShowNotification, KeyboardWillHideNotification,
                                               KeyboardDidHideNotification}));
    // Entry 0 is the will-show post: 667 - 216 = 451 puts the keyboard against the bottom edge.
    EXPECT_EQ(ends[0], RectMake(0, 451, 375, 216));
    EXPECT_EQ(ends[2], RectMake(0, 667, 375, 216)) << "the keyboard leaves below the screen";
}

TEST(Accessibility, PostsAreRecordedInOrderAndTheModalFlagStaysWithTheView) {
    // The log is shared, so entries left from earlier posts would upset the exact count below.
    AccessibilityPostLog::clear();
    accessibilityPostNotification(AccessibilityNotification::ScreenChanged);
    accessibilityPostAnnouncement("Loading");
    auto posts = AccessibilityPostLog::posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].text, "Loading");
    EXPECT_EQ(AccessibilityPostLog::countOf(AccessibilityNotification::ScreenChanged), 1u);

    auto view = View::createWithFrame(Rect{});
    EXPECT_FALSE(accessibilityViewIsModal(*view));
    setAccessibilityViewIsModal(*view, true);
    EXPECT_TRUE(accessibilityViewIsModal(*view));
}
