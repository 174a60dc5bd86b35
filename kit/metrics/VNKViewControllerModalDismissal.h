#pragma once
// Marks the controller that reappears because a screen above it is being dismissed, until
// shortly after its appearance callback, so appearance code can tell a return from a fresh
// appearance (screen-view metrics skip returns).

#include "platform/ui/ViewController.h"

// True while this controller or one up its parent chain carries the mark.
bool vnk_isBecomingVisibleDuringModalDismissal(const platform::ui::ViewController& controller);
void _vnk_setViewControllerIsBecomingVisibleDuringModalDismissal(platform::ui::ViewController& controller, bool becomingVisible);
// Installs the dismissal and appearance hooks once for every controller of the process; the
// process load step (Runtime::load) does so.
void VNKInstallViewControllerModalDismissalHooks();

// How long the mark outlives the appearance callback.
inline constexpr double VNKModalDismissalMarkLifetime = 0.2;
