#pragma once
// Additions of the platform's view controller every screen relies on: borrowed rotation rules,
// the checked access to a screen's capabilities, modal and form-sheet presentation in the app's
// stacks, containment with a layout block, the title, the dismiss button, pushing, and removing
// a controller from a stack.

#include "app/shell/capabilities/VNViewController.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

using VNViewControllerPtr = std::shared_ptr<platform::ui::ViewController>;
using VNNavigationControllerPtr = std::shared_ptr<platform::ui::NavigationController>;
using VNLayoutBlock = std::function<std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>(const platform::ui::ViewPtr& view)>;

// Orientation. The borrowed controller is held weakly: one that has gone away lends nothing.
void vn_mimickInterfaceOrientationFromViewController(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller);
VNViewControllerPtr vn_interfaceOrientationMimickingViewController(const platform::ui::ViewController& receiver);
bool vn_supportsInterfaceOrientation(const platform::ui::ViewController& receiver, platform::ui::InterfaceOrientation orientation);
platform::ui::InterfaceOrientation vn_interfaceOrientation();

// The key window's root controller, followed through what each presents to the last one.
VNViewControllerPtr vn_topMostController();
// From any controller: it, or the last one it presents, through the chain.
VNViewControllerPtr vn_topMostController(const VNViewControllerPtr& controller);

// The stacks the app presents in. The app shell installs the makers of its modal and form-sheet
// stacks at start; until then plain stacks stand in.
struct VNModalStackMakers {
    // The root, and whether the stack closes itself when modal screens are asked to close.
    std::function<VNNavigationControllerPtr(const VNViewControllerPtr& root, bool allowAutoDismiss)> modal;
    // The root, and whether the sheet is the user picker's (first-run backdrop, taps outside ignored).
    std::function<VNNavigationControllerPtr(const VNViewControllerPtr& root, bool userPickerAuthenticationMode)> dismiss;
};
void vn_setModalStackMakers(VNModalStackMakers makers);

void vn_configureFormSheetForiPad(platform::ui::ViewController& receiver);
void vn_presentViewControllerInFormSheetStyle(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller,
                                              bool blockDismissAction = false, bool animated = true,
                                              std::function<void()> completion = nullptr);
void vn_presentViewController(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller, bool animated = true,
                              std::function<void()> completion = nullptr);

// Containment. A missing layout block is reported and the child is added without constraints.
std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> vn_addViewControllerToContainment(platform::ui::ViewController& receiver,
                                                                                               const VNViewControllerPtr& child,
                                                                                               const platform::ui::ViewPtr& container,
                                                                                               const VNLayoutBlock& layoutBlock);
// The default layout: the container's width and height, pinned to its top and leading edges.
std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> vn_addViewControllerToContainment(
    platform::ui::ViewController& receiver, const VNViewControllerPtr& child, const platform::ui::ViewPtr& container = nullptr);
void vn_addViewControllerToContainmentWithoutLayout(platform::ui::ViewController& receiver, const VNViewControllerPtr& child,
                                                    const platform::ui::ViewPtr& container = nullptr);
void vn_removeFromContainment(platform::ui::ViewController& receiver);
void vn_bringViewControllerToFrontOfContainerView(platform::ui::ViewController& receiver, const VNViewControllerPtr& child,
                                                  const platform::ui::ViewPtr& container = nullptr);

// Title.
void vn_removeTitle(platform::ui::ViewController& receiver);
void vn_restoreTitle(platform::ui::ViewController& receiver);

// The dismiss button of modal screens (the app's dismiss bar item), whose tap dismisses the receiver.
void vn_showDismissButton(platform::ui::ViewController& receiver);
void vn_showDismissButtonWithAction(platform::ui::ViewController& receiver, std::function<void()> action);
void vn_dismissButtonTapped(platform::ui::ViewController& receiver);
std::shared_ptr<platform::ui::BarButtonItem> vn_dismissButton(platform::ui::ViewController& receiver);

// Navigation.
void vn_presentViewControllerWithinNavigationController(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller,
                                                        bool blockDismissAction, bool animated, std::function<void()> completion);
// On iPad a form sheet, on iPhone the modal stack, animated. The app's usual way of showing a screen modally.
void vn_presentViewControllerWithinNavigationController(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller,
                                                        bool blockDismissAction = false);
void vn_pushViewController(platform::ui::ViewController& receiver, const VNViewControllerPtr& controller);
// The bar's shadow line: an empty image hides it, none brings back the default. Nothing without
// a navigation controller above the receiver.
void vn_hideNavigationBarShadowAnimated(platform::ui::ViewController& receiver, bool animated);
void vn_showNavigationBarShadowAnimated(platform::ui::ViewController& receiver, bool animated);
void vn_removeViewController(platform::ui::NavigationController& receiver, const VNViewControllerPtr& controller, bool animated);
