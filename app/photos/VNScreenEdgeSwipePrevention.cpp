/*
 * Keeps the mark as a boxed bool associated with the recogniser, so one that was never marked
 * reads as false.
 */
#include "app/photos/VNScreenEdgeSwipePrevention.h"

#include <memory>

namespace {
// Only the address serves as the key; the value is never read.
const char preventsKey = 0;
}  // namespace

bool vn_shouldPreventScreenEdgeSwipe(const platform::ui::GestureRecognizer& recognizer) {
    auto flag = std::static_pointer_cast<bool>(recognizer.associatedValue(&preventsKey));
    return flag && *flag;
}

void setVn_shouldPreventScreenEdgeSwipe(platform::ui::GestureRecognizer& recognizer, bool prevents) {
    recognizer.setAssociatedValue(&preventsKey, std::make_shared<bool>(prevents));
}
