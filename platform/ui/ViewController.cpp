#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

struct ViewControllerHooks {
    std::mutex m;
    std::vector<ViewController::DismissHook> dismiss;
    std::vector<ViewController::AppearHook> appear;
    std::vector<ViewController::LoadHook> load;
};

ViewControllerHooks& viewControllerHooks() {
    static ViewControllerHooks* hooks = new ViewControllerHooks;
    return *hooks;
}

}  // namespace

std::shared_ptr<ViewController> ViewController::parentViewController() const {
    std::lock_guard g(m_);
    return parent_.lock();
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    std::lock_guard g(m_);
    return presenting_.lock();
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    std::lock_guard g(m_);
    return presented_;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child) return;
    {
        std::lock_guard g(child->m_);
        child->parent_ = std::static_pointer_cast<ViewController>(shared_from_this());
    }
    std::lock_guard g(m_);
    children_.push_back(child);
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool, std::function<void()> completion) {
    if (!controller) return;
    {
        std::lock_guard g(controller->m_);
        controller->presenting_ = std::static_pointer_cast<ViewController>(shared_from_this());
    }
    {
        std::lock_guard g(m_);
        presented_ = controller;
    }
    if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    std::vector<DismissHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.dismiss;
    }
    for (const auto& hook : hooks) hook(*this, animated);
    performDismissal(std::move(completion));
}

void ViewController::performDismissal(std::function<void()> completion) {
    std::shared_ptr<ViewController> presenter;
    {
        std::lock_guard g(m_);
        presenter = presented_ ? std::static_pointer_cast<ViewController>(shared_from_this()) : presenting_.lock();
    }
    if (presenter) {
        std::shared_ptr<ViewController> gone;
        {
            std::lock_guard g(presenter->m_);
            gone = std::move(presenter->presented_);
        }
        if (gone) {
            std::lock_guard g(gone->m_);
            gone->presenting_.reset();
        }
    }
    if (completion) completion();
}

std::shared_ptr<View> ViewController::view() {
    std::shared_ptr<View> made;
    {
        std::lock_guard g(m_);
        if (view_) return view_;
        made = view_ = std::make_shared<View>();
    }
    std::vector<LoadHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.load;
    }
    for (const auto& hook : hooks) hook(*this);
    viewDidLoad();
    return made;
}

bool ViewController::isViewLoaded() const {
    std::lock_guard g(m_);
    return view_ != nullptr;
}

void ViewController::notifyViewDidAppear(bool animated) {
    viewDidAppear(animated);
    std::vector<AppearHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.appear;
    }
    for (const auto& hook : hooks) hook(*this, animated);
}

void ViewController::addDismissHook(DismissHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.dismiss.push_back(std::move(hook));
}

void ViewController::addViewDidAppearHook(AppearHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.appear.push_back(std::move(hook));
}

void ViewController::addViewDidLoadHook(LoadHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.load.push_back(std::move(hook));
}

}  // namespace platform::ui
