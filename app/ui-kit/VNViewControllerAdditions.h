#pragma once
// Additions of the platform's view controller the UI kit relies on.

#include "platform/ui/ViewController.h"

#include <memory>

// The key window's root controller, followed through what each presents to the last one.
std::shared_ptr<platform::ui::ViewController> vn_topMostController();
// From any controller: it, or the last one it presents, through the chain.
std::shared_ptr<platform::ui::ViewController> vn_topMostController(const std::shared_ptr<platform::ui::ViewController>& controller);

// Presents the controller from the receiver, animated and without completion, inside a new
// navigation controller; on iPad in the form-sheet style.
void vn_presentViewControllerWithinNavigationController(platform::ui::ViewController& receiver,
                                                        const std::shared_ptr<platform::ui::ViewController>& controller);
