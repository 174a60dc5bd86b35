#pragma once
// A mark kept with a gesture recogniser: the navigation menu's screen-edge swipe waits for the
// failure of every recogniser marked with it, so a long press on a row's handle is not taken for
// the start of an edge swipe.

#include "platform/ui/GestureRecognizer.h"

bool vn_shouldPreventScreenEdgeSwipe(const platform::ui::GestureRecognizer& recognizer);
void setVn_shouldPreventScreenEdgeSwipe(platform::ui::GestureRecognizer& recognizer, bool prevents);
