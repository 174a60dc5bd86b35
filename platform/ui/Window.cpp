#include "platform/ui/Window.h"

#include "platform/ui/ViewController.h"

#include <algorithm>
#include <mutex>

namespace platform::ui {

namespace {

struct WindowList {
    std::mutex m;
    std::vector<std::weak_ptr<Window>> shown;
    std::weak_ptr<Window> key;
};

WindowList& windowList() {
    static WindowList* list = new WindowList;
    return *list;
}

}  // namespace

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
    auto old = root_;
    if (old == controller) return;
    if (old) {
        old->notifyViewWillDisappear(false);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->notifyViewDidDisappear(false);
    }
    root_ = controller;
    if (!controller) return;
    auto view = controller->view();
    view->setFrame(bounds());
    controller->notifyViewWillAppear(false);
    insertSubviewAtIndex(view, 0);
    view->layoutIfNeeded();
    controller->notifyViewDidAppear(false);
}

void Window::makeKeyAndVisible() {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    auto& list = windowList();
    std::lock_guard g(list.m);
    auto& shown = list.shown;
    shown.erase(std::remove_if(shown.begin(), shown.end(), [&](const auto& w) { return w.expired() || w.lock() == self; }), shown.end());
    shown.push_back(self);
    list.key = self;
    setHidden(false);
}

bool Window::isKeyWindow() const {
    auto& list = windowList();
    std::lock_guard g(list.m);
    return list.key.lock().get() == this;
}

void Window::close() {
    auto& list = windowList();
    std::lock_guard g(list.m);
    auto& shown = list.shown;
    shown.erase(std::remove_if(shown.begin(), shown.end(), [&](const auto& w) { return w.expired() || w.lock().get() == this; }),
                shown.end());
    if (list.key.lock().get() == this) list.key = shown.empty() ? std::weak_ptr<Window>() : shown.back();
}

std::shared_ptr<Window> Window::keyWindow() {
    auto& list = windowList();
    std::lock_guard g(list.m);
    return list.key.lock();
}

std::vector<std::shared_ptr<Window>> Window::windows() {
    auto& list = windowList();
    std::lock_guard g(list.m);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& w : list.shown)
        if (auto window = w.lock()) all.push_back(window);
    return all;
}

}  // namespace platform::ui
