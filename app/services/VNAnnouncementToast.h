#pragma once
// The banner for the first unread priority announcement: the controller finds it after every
// fetch, the presenter makes one toast view per announcement object (a refetch brings new objects,
// so it may be offered again), and the view opens the link or is dismissed, either way marking
// the announcement read.

#include "app/services/VNAnnouncementsViewModel.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

class VNAnnouncementToastController;

class VNAnnouncementToastControllerDelegate {
public:
    virtual ~VNAnnouncementToastControllerDelegate() = default;
    virtual void announcementToastControllerFoundAnnouncementForToast(VNAnnouncementToastController&, const VNKAnnouncementPtr&) = 0;
};

class VNAnnouncementToastController : public platform::runtime::Object {
    VN_CLASS(VNAnnouncementToastController, Object)

    explicit VNAnnouncementToastController(std::shared_ptr<VNKAnnouncementsManager> manager) : manager_(std::move(manager)) {}
    // Make it with vn::make: follows the manager's update notification.
    void init() override;

    const std::shared_ptr<VNKAnnouncementsManager>& announcementsManager() const { return manager_; }
    void setDelegate(std::weak_ptr<VNAnnouncementToastControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void updateAnnouncementsIfNeeded();
    void processAvailableAnnouncements();

private:
    std::shared_ptr<VNKAnnouncementsManager> manager_;
    std::weak_ptr<VNAnnouncementToastControllerDelegate> delegate_;
};

class VNAnnouncementToastView : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNAnnouncementToastView, View)
    void init() override;

    std::shared_ptr<platform::ui::Label> titleLabel;
    std::shared_ptr<platform::ui::Button> dismissButton;
    std::function<void()> dismissBlock;

    void configureWithAnnouncementViewModel(const std::shared_ptr<VNAnnouncementViewModel>& viewModel);
    const std::shared_ptr<VNAnnouncementViewModel>& currentViewModel() const { return viewModel_; }
    void open();
    void dismiss();
    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer&, const platform::ui::Touch& touch) override;

private:
    std::shared_ptr<VNAnnouncementViewModel> viewModel_;
};

class VNAnnouncementToastViewPresenter;

class VNAnnouncementToastViewPresenterDelegate {
public:
    virtual ~VNAnnouncementToastViewPresenterDelegate() = default;
    // The delegate places the view and sets its dismiss block to remove it.
    virtual void announcementToastViewProviderPresentAnnouncementToastView(VNAnnouncementToastViewPresenter&,
                                                                           const std::shared_ptr<VNAnnouncementToastView>&) = 0;
};

class VNAnnouncementToastViewPresenter : public platform::runtime::Object, public VNAnnouncementToastControllerDelegate {
    VN_CLASS(VNAnnouncementToastViewPresenter, Object)

    using ViewModelProvider = std::function<std::shared_ptr<VNAnnouncementViewModel>(const VNKAnnouncementPtr&)>;

    VNAnnouncementToastViewPresenter(std::shared_ptr<VNAnnouncementToastController> controller, ViewModelProvider provider,
                                     std::weak_ptr<VNAnnouncementToastViewPresenterDelegate> delegate)
        : controller_(std::move(controller)), provider_(std::move(provider)), delegate_(std::move(delegate)) {}
    // Make it with vn::make: becomes the controller's delegate and asks for a fetch.
    void init() override;

    const std::shared_ptr<VNAnnouncementToastController>& announcementToastController() const { return controller_; }
    void showAnnouncement(const VNKAnnouncementPtr& announcement);
    void announcementToastControllerFoundAnnouncementForToast(VNAnnouncementToastController&, const VNKAnnouncementPtr&) override;

private:
    std::shared_ptr<VNAnnouncementToastController> controller_;
    ViewModelProvider provider_;
    std::weak_ptr<VNAnnouncementToastViewPresenterDelegate> delegate_;
    VNKAnnouncementPtr lastAnnouncement_;
};
