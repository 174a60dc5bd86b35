#pragma once
// The coordinator of the first run: its screens come with the sign-in and first-run screens.
// Until then it is the type a navigation controller keeps alive while the first run is on screen.

#include "platform/base/Object.h"

class VNNewFirstRunCoordinator : public platform::runtime::Object {
    VN_CLASS(VNNewFirstRunCoordinator, Object)
};
