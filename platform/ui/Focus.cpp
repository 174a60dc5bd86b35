/*
 * Moves focus by asking the target first, then telling the old and new holders.
 */
#include "platform/ui/Focus.h"

namespace platform::ui {

void FocusAnimationCoordinator::addCoordinatedAnimationsCompletion(const std::function<void()>& animations,
                                                                   const std::function<void()>& completion) {
    // Counts the call even when both functions are empty; they run at once, one after the other.
    ++count_;
    if (animations) animations();
    if (completion) completion();
}

bool FocusSystem::moveFocus(const ViewPtr& from, const ViewPtr& to) {
    auto next = std::dynamic_pointer_cast<FocusEnvironment>(to);
    // A null target is allowed and means focus just leaves. A refusal comes before anyone is told.
    if (to && (!next || !next->canBecomeFocused())) return false;
    FocusUpdateContext context(from, to);
    FocusAnimationCoordinator coordinator;
    if (auto previous = std::dynamic_pointer_cast<FocusEnvironment>(from)) {
        previous->didUpdateFocusInContextWithAnimationCoordinator(context, coordinator);
    }
    if (next) next->didUpdateFocusInContextWithAnimationCoordinator(context, coordinator);
    return true;
}

}  // namespace platform::ui
