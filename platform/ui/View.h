#pragma once
// Headless views and controls: the superview chain that screens hand their context down, and
// controls that run their actions when a control event is sent to them (by the framework or a
// test). Key-value writes to a control go through the class's set-value hooks first, so an
// addition can claim a key for every control of the app.

#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

class View : public runtime::Object {
    VN_CLASS(View, Object)

    std::shared_ptr<View> superview() const;
    std::vector<std::shared_ptr<View>> subviews() const;
    // Moves the view from its old superview, if any.
    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();

private:
    mutable std::mutex m_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
};

// The platform's control-event bits.
enum ControlEvents : uint32_t {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventPrimaryActionTriggered = 1u << 13,
    ControlEventAllEvents = 0xFFFFFFFFu,
};

class Control : public View {
    VN_CLASS(Control, View)

    using Action = std::function<void(Control& sender)>;
    void addActionForControlEvents(Action action, uint32_t events);
    // Runs, in the order they were added, the actions registered for any of the events.
    void sendActionsForControlEvents(uint32_t events);
    size_t actionCount() const;

    // The hooks run first; the first one that answers true has handled the write.
    void setValueForKey(const foundation::Value& value, const std::string& key) override;
    using SetValueHook = std::function<bool(Control& control, const foundation::Value& value, const std::string& key)>;
    // Hooks stay for the process.
    static void addSetValueHook(SetValueHook hook);

private:
    mutable std::mutex actionsMutex_;
    std::vector<std::pair<uint32_t, Action>> actions_;
};

}  // namespace platform::ui
