#pragma once
// Focus navigation, headless: views that take part declare it through the focus environment,
// and moving the focus from one view to another tells both, with a coordinator whose
// coordinated animations run at once (there is no screen to animate on).

#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace platform::ui {

class FocusUpdateContext {
public:
    FocusUpdateContext(ViewPtr previous, ViewPtr next) : previous_(std::move(previous)), next_(std::move(next)) {}
    ViewPtr previouslyFocusedView() const { return previous_; }
    ViewPtr nextFocusedView() const { return next_; }

private:
    ViewPtr previous_;
    ViewPtr next_;
};

class FocusAnimationCoordinator {
public:
    // The animations run now; the completion right after them.
    void addCoordinatedAnimationsCompletion(const std::function<void()>& animations, const std::function<void()>& completion);
    size_t coordinatedAnimationCount() const { return count_; }

private:
    size_t count_ = 0;
};

// What a focusable view implements (mixed into a view class).
class FocusEnvironment {
public:
    virtual ~FocusEnvironment() = default;
    virtual bool canBecomeFocused() const { return false; }
    virtual void didUpdateFocusInContextWithAnimationCoordinator(const FocusUpdateContext&, FocusAnimationCoordinator&) {}
};

// Moves the focus: the view losing it and the view gaining it (each when it is a focus
// environment) are told, the old one first. A next view that cannot be focused takes nothing.
class FocusSystem {
public:
    static bool moveFocus(const ViewPtr& from, const ViewPtr& to);
};

}  // namespace platform::ui
