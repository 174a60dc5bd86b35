#pragma once
// A headless image view: the image it shows (any object the layer above draws), whether it is in
// a window, and the cross-dissolve transition image changes may run in. Without a screen the
// transition applies the change at once and remembers its duration, for tests to read.

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <mutex>

namespace platform::ui {

class ImageView : public View {
    VN_CLASS(ImageView, View)

    runtime::ObjectPtr image() const;
    virtual void setImage(runtime::ObjectPtr image);

    bool isInWindow() const;
    void setInWindow(bool inWindow);

    // Runs `change` inside a cross-dissolve of `duration` seconds.
    void transitionWithCrossDissolve(double duration, const std::function<void()>& change);
    // The duration of the last transition, 0 before any.
    double lastTransitionDuration() const;
    size_t transitionCount() const;

private:
    mutable std::mutex m_;
    runtime::ObjectPtr image_;
    bool inWindow_ = false;
    double lastTransitionDuration_ = 0;
    size_t transitionCount_ = 0;
};

}  // namespace platform::ui
