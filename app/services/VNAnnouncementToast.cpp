/*
 * Carries an unread announcement from the manager's list to a toast. The presenter's init() starts
 * the first pass, and the manager's update notification starts later ones. A pass reports at most
 * one announcement to the controller's delegate, the presenter, which builds a view and hands it
 * to its own delegate to place. The presenter owns the controller, while the links back are weak,
 * so the presenter must be kept alive by its maker.
 */
#include "app/services/VNAnnouncementToast.h"

#include "kit/Foundation/ObjectObserving.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/GestureRecognizer.h"

using namespace platform::ui;

void VNAnnouncementToastController::init() {
    Object::init();
    std::weak_ptr<VNAnnouncementToastController> weak = std::static_pointer_cast<VNAnnouncementToastController>(shared_from_this());
    vnk_observeNotificationWithBlock(*this, VNKAnnouncementsManagerDidUpdateAnnouncementsNotification, [weak](const auto&) {
        if (auto self = weak.lock()) self->processAvailableAnnouncements();
    });
}

void VNAnnouncementToastController::updateAnnouncementsIfNeeded() {
    if (manager_) manager_->updateAnnouncementsIfNeeded();
    // Goes through the list as it stands now, so an unread announcement already held is offered
    // without waiting for an update notification.
    processAvailableAnnouncements();
}

void VNAnnouncementToastController::processAvailableAnnouncements() {
    if (!manager_) return;
    auto announcements = manager_->announcements();
    for (const auto& announcement : announcements) {
        if (!announcement || announcement->isRead() || announcement->style != 1) continue;
        if (auto delegate = delegate_.lock()) delegate->announcementToastControllerFoundAnnouncementForToast(*this, announcement);
        // Ends the pass at the first match, even with no delegate alive: with A and B both unread
        // and of style 1, only A is reported, and B gets its turn in a pass after A is read.
        return;
    }
}

void VNAnnouncementToastView::init() {
    View::init();
    titleLabel = std::make_shared<Label>();
    titleLabel->init();
    titleLabel->setNumberOfLines(0);
    addSubview(titleLabel);
    dismissButton = std::make_shared<Button>();
    dismissButton->init();
    dismissButton->setTitleForState(std::string("\xEF\x9D\xA0"), ControlStateNormal);  // the close glyph, U+F760
    dismissButton->setFrame({0, 0, 12, 12});
    // The view owns the button and the recogniser, which own these closures; a strong capture
    // would make the view keep itself alive.
    std::weak_ptr<VNAnnouncementToastView> weak = std::static_pointer_cast<VNAnnouncementToastView>(shared_from_this());
    dismissButton->addActionForControlEvents(
        [weak](Control&) {
            if (auto self = weak.lock()) self->dismiss();
        },
        ControlEventTouchUpInside);
    addSubview(dismissButton);
    auto tap = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock()) self->open();
    });
    tap->setDelegate(std::static_pointer_cast<VNAnnouncementToastView>(shared_from_this()));
    addGestureRecognizer(tap);
}

// The close button is inside the view: a tap on it is the button's alone, or closing the toast
// would also open its link.
bool VNAnnouncementToastView::gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& touch) {
    return !(touch.view && dismissButton && (touch.view == dismissButton || touch.view->isDescendantOfView(*dismissButton)));
}

void VNAnnouncementToastView::configureWithAnnouncementViewModel(const std::shared_ptr<VNAnnouncementViewModel>& viewModel) {
    viewModel_ = viewModel;
    titleLabel->setText(viewModel ? viewModel->title() : std::nullopt);
}

// Ends in dismiss(), so a tap marks the announcement read and closes the toast even when it has no
// link to open.
void VNAnnouncementToastView::open() {
    if (viewModel_) viewModel_->open();
    dismiss();
}

void VNAnnouncementToastView::dismiss() {
    if (viewModel_) viewModel_->markAsRead();
    // Comes last because the block may remove this view; it runs without a view model too, so the
    // toast can still close.
    if (dismissBlock) dismissBlock();
}

void VNAnnouncementToastViewPresenter::init() {
    Object::init();
    if (!controller_) return;
    // Must come before the update, which scans the list at once: a match found with no delegate
    // set would be reported to nobody.
    controller_->setDelegate(std::static_pointer_cast<VNAnnouncementToastViewPresenter>(shared_from_this()));
    controller_->updateAnnouncementsIfNeeded();
}

void VNAnnouncementToastViewPresenter::announcementToastControllerFoundAnnouncementForToast(VNAnnouncementToastController&,
                                                                                            const VNKAnnouncementPtr& announcement) {
    showAnnouncement(announcement);
}

void VNAnnouncementToastViewPresenter::showAnnouncement(const VNKAnnouncementPtr& announcement) {
    VNK_ASSERT(announcement != nullptr, "announcement");
    // Compares objects, not contents. Passes repeat while a toast is still unread, and without
    // this check each would present another view for it. Only the latest object is remembered.
    if (!announcement || announcement == lastAnnouncement_) return;
    auto view = vn::make<VNAnnouncementToastView>();
    view->configureWithAnnouncementViewModel(provider_ ? provider_(announcement) : nullptr);
    if (auto delegate = delegate_.lock()) delegate->announcementToastViewProviderPresentAnnouncementToastView(*this, view);
    lastAnnouncement_ = announcement;
}
