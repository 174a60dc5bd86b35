#pragma once
// The base of every content screen: it owns its view model, is the view model's delegate from
// creation on, asks it for data by the load, update and reload rules, brackets modal sheets it
// shows over itself, and hands the services it does not offer itself to its delegate, the
// container that embeds it (service<P>()).

#include "app/shell/capabilities/VNViewController.h"
#include "app/ui-kit/VNViewModel.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class VNContentViewController;

// Every message is optional.
class VNContentViewControllerDelegate {
public:
    virtual ~VNContentViewControllerDelegate() = default;
    virtual void contentViewControllerModalStateWillBegin(VNContentViewController&) {}
    virtual void contentViewControllerModalStateDidBegin(VNContentViewController&) {}
    virtual void contentViewControllerModalStateWillEnd(VNContentViewController&) {}
    virtual void contentViewControllerModalStateDidEnd(VNContentViewController&) {}
    virtual void contentViewControllerHasNoContent(VNContentViewController&) {}
};

class VNContentViewController : public platform::ui::ViewController, public VNViewController, public VNViewModelDelegate {
    VN_CLASS(VNContentViewController, ViewController)

    VNContentViewController(std::optional<std::string> nibName, std::shared_ptr<VNViewModel> viewModel)
        : ViewController(std::move(nibName)), viewModel_(std::move(viewModel)) {}
    // initWithNibName:viewModel: — the screen becomes the view model's delegate.
    template <class T = VNContentViewController, class... Args>
    static std::shared_ptr<T> createWithNibNameViewModel(std::optional<std::string> nibName, std::shared_ptr<VNViewModel> viewModel,
                                                         Args&&... args) {
        return vn::make<T>(std::move(nibName), std::move(viewModel), std::forward<Args>(args)...);
    }
    void init() override;

    const std::shared_ptr<VNViewModel>& viewModel() const { return viewModel_; }
    std::shared_ptr<VNContentViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNContentViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The view model's title.
    std::optional<std::string> title() const override;

    void loadViewControllerData() override;
    // Both only when the view model wants updates when the view reappears.
    void updateViewControllerData() override;
    void reloadViewControllerData() override;

    bool isInModalState() const { return inModalState_; }
    void willBeginModalState();
    void didBeginModalState();
    void willEndModalState();
    void didEndModalState();
    void viewDidDisappear(bool animated) override;

    // The screen itself when it offers P, else its delegate when that does, else null (a message
    // neither offers: the caller's programming error).
    template <class P>
    std::shared_ptr<P> service() {
        if (auto self = std::dynamic_pointer_cast<P>(shared_from_this())) return self;
        if (auto delegate = delegate_.lock()) return std::dynamic_pointer_cast<P>(delegate);
        return nullptr;
    }
    template <class P>
    bool respondsTo() {
        return service<P>() != nullptr;
    }

private:
    std::shared_ptr<VNViewModel> viewModel_;
    std::weak_ptr<VNContentViewControllerDelegate> delegate_;
    bool inModalState_ = false;
};
