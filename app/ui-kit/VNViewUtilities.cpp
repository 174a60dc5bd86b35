/*
 * Attaches a list of extra touch views, or a coordinator, to platform objects as associated
 * values, and lets the point test consult that list.
 */
#include "app/ui-kit/VNViewUtilities.h"

#include <mutex>

using namespace platform::ui;

namespace {
// Only the addresses of these constants serve as keys, so their equal values do not clash.
const char kIndulgedViewsKey = 0;
const char kFirstRunCoordinatorKey = 0;
}  // namespace

std::vector<ViewPtr> vn_indulgedViews(const View& view) {
    auto stored = std::static_pointer_cast<std::vector<ViewPtr>>(view.associatedValue(&kIndulgedViewsKey));
    // The caller gets a copy; changes to it take effect only through the setter.
    return stored ? *stored : std::vector<ViewPtr>{};
}

void setVn_indulgedViews(View& view, std::vector<ViewPtr> views) {
    static std::once_flag installed;
    std::call_once(installed, [] { View::setPointInsideHook(vn_pointInsideWithEvent); });
    view.setAssociatedValue(&kIndulgedViewsKey, views.empty() ? nullptr : std::make_shared<std::vector<ViewPtr>>(std::move(views)));
}

bool vn_pointInsideWithEvent(const View& view, Point point, bool platformAnswer) {
    if (platformAnswer) return true;
    for (auto& indulged : vn_indulgedViews(view)) {
        // Skipping the view itself avoids endless recursion, as pointInside leads back into this
        // hook.
        if (!indulged || indulged.get() == &view) continue;
        if (indulged->pointInside(indulged->convertPointFromView(point, &view))) return true;
    }
    return false;
}

std::shared_ptr<VNNewFirstRunCoordinator> vn_firstRunCoordinator(const NavigationController& controller) {
    return std::static_pointer_cast<VNNewFirstRunCoordinator>(controller.associatedValue(&kFirstRunCoordinatorKey));
}

void setVn_firstRunCoordinator(NavigationController& controller, std::shared_ptr<VNNewFirstRunCoordinator> coordinator) {
    controller.setAssociatedValue(&kFirstRunCoordinatorKey, std::move(coordinator));
}
