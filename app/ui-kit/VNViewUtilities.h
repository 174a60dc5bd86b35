#pragma once
// Properties every view and navigation controller carries: the views that widen a view's point
// test (a touch on a slider's thumb that sticks out of its control still reaches the control),
// and the first-run coordinator a navigation controller keeps alive while the first run shows.

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <vector>

class VNNewFirstRunCoordinator;

std::vector<platform::ui::ViewPtr> vn_indulgedViews(const platform::ui::View& view);
// Setting the first list installs the lenient point test for every view of the process.
void setVn_indulgedViews(platform::ui::View& view, std::vector<platform::ui::ViewPtr> views);
// The platform's answer, else whether any indulged view (with its own lenient test) holds the point.
bool vn_pointInsideWithEvent(const platform::ui::View& view, platform::ui::Point point, bool platformAnswer);

std::shared_ptr<VNNewFirstRunCoordinator> vn_firstRunCoordinator(const platform::ui::NavigationController& controller);
void setVn_firstRunCoordinator(platform::ui::NavigationController& controller, std::shared_ptr<VNNewFirstRunCoordinator> coordinator);
