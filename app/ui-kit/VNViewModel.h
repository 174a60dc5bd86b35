#pragma once
// The view model of a screen: it loads and keeps the screen's data and tells its delegate, the
// screen, when something changed. Delegates are weak; a missing or released delegate, or one
// that does not implement a message (the default bodies), is simply not told.

#include "kit/model/VNKAppContext.h"
#include "platform/base/Object.h"

#include <memory>
#include <optional>
#include <string>

class VNViewModel;

class VNViewModelDelegate {
public:
    virtual ~VNViewModelDelegate() = default;
    virtual void viewModelDidUpdate(VNViewModel& viewModel) {}
};

class VNViewModel : public platform::runtime::Object {
    VN_CLASS(VNViewModel, Object)

    // Null when there is none or it was released.
    std::shared_ptr<VNViewModelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNViewModelDelegate> delegate) { delegate_ = std::move(delegate); }

    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual void loadContent() {}
    virtual void updateContent() {}
    virtual void reloadContent() {}
    virtual bool shouldUpdateWhenViewReappears() const { return false; }

protected:
    // Tells the delegate, when there is one, that the content changed.
    void notifyDelegateOfUpdate();

private:
    std::weak_ptr<VNViewModelDelegate> delegate_;
};

// The richer contract of view models with a loading state and an empty state (the zero case).
class VNContentViewModel : public VNViewModel {
    VN_CLASS(VNContentViewModel, VNViewModel)

    virtual std::shared_ptr<VNKAppContext> appContext() const = 0;
    virtual bool hasContent() const = 0;
    virtual bool wantsLoadingFeedback() const = 0;
    virtual std::optional<std::string> loadingTitle() const = 0;
    virtual bool wantsZeroCase() const = 0;
    virtual std::optional<std::string> zeroCaseTitle() const = 0;
    virtual std::optional<std::string> zeroCaseHint() const = 0;
    // Optional: nothing when the view model does not answer.
    virtual std::optional<bool> hasError() const { return std::nullopt; }
    virtual platform::runtime::ObjectPtr zeroCaseLogoImage() const { return nullptr; }
    virtual std::optional<std::string> metricsPageTitle() const { return std::nullopt; }
};
