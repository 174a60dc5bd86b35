#pragma once
// Least form of the side menu's presenter: it records what the window tree asks of it and tells
// its delegate what the real one would, so the root and the main stack run against it until the
// menu lands.

#include "platform/base/Object.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

class VNNavigationMenuPresenter;

class VNNavigationMenuPresenterDataSource {
public:
    virtual ~VNNavigationMenuPresenterDataSource() = default;
    virtual bool navigationMenuPresenterCanShowNavigationMenu(VNNavigationMenuPresenter&) { return true; }
};

class VNNavigationMenuPresenterDelegate {
public:
    virtual ~VNNavigationMenuPresenterDelegate() = default;
    virtual void navigationMenuPresenterWasTappedOnHomeButton(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterWantsToPresentViewController(VNNavigationMenuPresenter&,
                                                                     const std::shared_ptr<platform::ui::ViewController>&) {}
    virtual void navigationMenuPresenterWillShow(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterDidHide(VNNavigationMenuPresenter&) {}
};

class VNNavigationMenuPresenter : public platform::runtime::Object {
    VN_CLASS(VNNavigationMenuPresenter, Object)

    void setDataSource(std::weak_ptr<VNNavigationMenuPresenterDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    void setDelegate(std::weak_ptr<VNNavigationMenuPresenterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VNNavigationMenuPresenterDelegate> delegate() const { return delegate_.lock(); }

    void configureWithViewControllerNavigationMenuContainerView(platform::ui::ViewController&, const platform::ui::ViewPtr&) {
        calls.push_back("configure");
    }
    void toggleNavigationMenu() {
        calls.push_back("toggleNavigationMenu");
        if (showing_)
            hideNavigationMenuAnimated(true);
        else
            show();
    }
    void showNavigationMenuWithSearch() {
        calls.push_back("showNavigationMenuWithSearch");
        if (!showing_) show();
    }
    void hideNavigationMenuAnimated(bool) {
        calls.push_back("hideNavigationMenu");
        showing_ = false;
        if (auto d = delegate_.lock()) d->navigationMenuPresenterDidHide(*this);
    }
    void correctNavigationMenuPositionAnimated(bool) { calls.push_back("correctPosition"); }
    void updateNavigationMenuWithLibraries(const std::vector<platform::runtime::ObjectPtr>& libraries) {
        calls.push_back("updateLibraries");
        lastLibraries = libraries;
    }
    bool isShowingNavigationMenu() const { return showing_; }

    std::vector<std::string> calls;
    std::vector<platform::runtime::ObjectPtr> lastLibraries;

private:
    void show() {
        showing_ = true;
        if (auto d = delegate_.lock()) d->navigationMenuPresenterWillShow(*this);
    }
    std::weak_ptr<VNNavigationMenuPresenterDataSource> dataSource_;
    std::weak_ptr<VNNavigationMenuPresenterDelegate> delegate_;
    bool showing_ = false;
};
