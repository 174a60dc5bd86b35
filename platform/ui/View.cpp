#include "platform/ui/View.h"

#include <algorithm>

namespace platform::ui {

namespace {

struct ControlHooks {
    std::mutex m;
    std::vector<Control::SetValueHook> setValue;
};

ControlHooks& controlHooks() {
    static ControlHooks* hooks = new ControlHooks;
    return *hooks;
}

}  // namespace

std::shared_ptr<View> View::superview() const {
    std::lock_guard g(m_);
    return superview_.lock();
}

std::vector<std::shared_ptr<View>> View::subviews() const {
    std::lock_guard g(m_);
    return subviews_;
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    {
        std::lock_guard g(view->m_);
        view->superview_ = std::static_pointer_cast<View>(shared_from_this());
    }
    std::lock_guard g(m_);
    subviews_.push_back(view);
}

void View::removeFromSuperview() {
    std::shared_ptr<View> parent;
    {
        std::lock_guard g(m_);
        parent = superview_.lock();
        superview_.reset();
    }
    if (!parent) return;
    std::lock_guard g(parent->m_);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }), siblings.end());
}

void Control::addActionForControlEvents(Action action, uint32_t events) {
    if (!action || events == 0) return;
    std::lock_guard g(actionsMutex_);
    actions_.emplace_back(events, std::move(action));
}

void Control::sendActionsForControlEvents(uint32_t events) {
    std::vector<Action> matching;
    {
        std::lock_guard g(actionsMutex_);
        for (const auto& [mask, action] : actions_)
            if (mask & events) matching.push_back(action);
    }
    // Outside the lock: an action may add further actions to its own control.
    for (const auto& action : matching) action(*this);
}

size_t Control::actionCount() const {
    std::lock_guard g(actionsMutex_);
    return actions_.size();
}

void Control::setValueForKey(const foundation::Value& value, const std::string& key) {
    std::vector<SetValueHook> hooks;
    {
        auto& all = controlHooks();
        std::lock_guard g(all.m);
        hooks = all.setValue;
    }
    for (const auto& hook : hooks)
        if (hook(*this, value, key)) return;
    View::setValueForKey(value, key);
}

void Control::addSetValueHook(SetValueHook hook) {
    auto& all = controlHooks();
    std::lock_guard g(all.m);
    all.setValue.push_back(std::move(hook));
}

}  // namespace platform::ui
