#pragma once
// A view shows itself over another view without a controller: as a centred card, a bottom
// sheet or a toast. The presenter adds a dimming view and a shadowed container to the covered
// view, puts the presenting view into the container, animates it in, and later animates it out
// and removes everything. Every presentation ends through one dismissal that runs the caller's
// dismiss handler or not, so callers can tell a close by the user from a close by code. The
// state lives with the presenting view; presentations belong to the main thread (off it, the
// assertion "Not in main queue!" is logged and the presentation goes on).

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

class VNKBlockDebouncer;

using VNOverlayBlock = std::function<void()>;
using VNOverlayCompletionBlock = std::function<void(bool finished)>;
using VNOverlayContainerBlock = std::function<void(const platform::ui::ViewPtr& view)>;

constexpr double VNLayoutPriorityHigh = 750;
constexpr double VNLayoutPriorityLow = 250;

// The state of the current presentation, as the presenting view keeps it.
platform::ui::ViewPtr vn_overlayBackgroundView(const platform::ui::View& view);
platform::ui::ViewPtr vn_overlayContainerView(const platform::ui::View& view);
std::shared_ptr<platform::ui::LayoutConstraint> vn_overlayVerticalConstraint(const platform::ui::View& view);
std::shared_ptr<VNKBlockDebouncer> vn_autoDismissBlockDebouncer(const platform::ui::View& view);
// Whether a dismissal routine is installed (entering or shown).
bool vn_hasOverlayDismissBlock(const platform::ui::View& view);
bool vn_isObservingKeyboardNotifications(const platform::ui::View& view);

// The centred card and its shorter forms (dismissal allowed).
void vn_presentAsOverlayAboveView(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view,
                                  VNOverlayBlock dismissBlock = nullptr, VNOverlayCompletionBlock completionBlock = nullptr);
void vn_presentAsOverlayAboveViewPreventsDismissal(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view,
                                                   VNOverlayBlock dismissBlock, VNOverlayCompletionBlock completionBlock,
                                                   bool preventsDismissal);
// The bottom sheet.
void vn_presentAsOverlayFromBottomOfView(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view,
                                         VNOverlayBlock dismissBlock = nullptr, VNOverlayCompletionBlock completionBlock = nullptr);
// Toasts: one that stays until dismissed, one that dismisses itself `duration` seconds (at least
// 1) after it has arrived, and the general form.
void vn_presentAsToastAboveView(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view, VNOverlayBlock dismissBlock,
                                VNOverlayBlock postDismissBlock);
void vn_presentAsToastAboveViewDuration(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view, double duration,
                                        VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock);
void vn_presentAsToastAboveViewCompletion(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view,
                                          VNOverlayCompletionBlock completionBlock, VNOverlayBlock dismissBlock,
                                          VNOverlayBlock postDismissBlock);

// Dismissal; a view that is not presented (or already leaving) is left alone.
void vn_dismissOverlay(const platform::ui::ViewPtr& self);
void vn_dismissOverlayWithoutFiringDismissBlock(const platform::ui::ViewPtr& self);
void vn_dismissOverlayAndFireDismissBlock(const platform::ui::ViewPtr& self, bool fire);

// Building blocks.
double vn_maxOverlayWidth();
platform::ui::ViewPtr vn_addBackgroundViewWithSuperview(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& superview,
                                                        double alpha, bool capturesTouches, bool preventsDismissal = false);
platform::ui::ViewPtr vn_addContainerViewWithSuperview(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& superview,
                                                       const VNOverlayContainerBlock& containerBlock,
                                                       const VNOverlayContainerBlock& selfBlock, double shadowRadius, double shadowOpacity,
                                                       double cornerRadius);
void vn_pinToSuperviewWithBottomSpacerView(const platform::ui::ViewPtr& self);
std::shared_ptr<VNKBlockDebouncer> vn_configureAutoDismissDebouncerWithDelay(double delay);
void vn_presentWithSpringyAnimation(const platform::ui::ViewPtr& self, VNOverlayCompletionBlock completionBlock,
                                    VNOverlayBlock preDismissBlock, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock);
void vn_presentWithSlideInFromBottomOfView(const platform::ui::ViewPtr& self, const platform::ui::ViewPtr& view, bool slowAnimations,
                                           VNOverlayCompletionBlock completionBlock, VNOverlayBlock dismissBlock,
                                           VNOverlayBlock postDismissBlock);
void vn_fadeOutAnimated(const platform::ui::ViewPtr& self, bool animated, VNOverlayBlock completion);

// Keyboard avoidance of the centred card.
void setupObserversForKeyboardNotifications(const platform::ui::ViewPtr& self);
void stopObservingKeyboardNotifications(const platform::ui::View& self);
void adjustForKeyboardWithKeyboardNotification(const platform::ui::ViewPtr& self, const platform::foundation::Notification& notification);

// Places the dimming view, the container and the presenting view by the presentation's rules
// (nothing solves constraints here, so the presenter sets the frames its constraints describe).
void vn_layoutOverlay(const platform::ui::ViewPtr& self);
