#include "platform/ui/DisplayLink.h"

#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"

namespace platform::ui {

std::shared_ptr<DisplayLink> DisplayLink::displayLinkWithTarget(Target target) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(target)));
}

DisplayLink::~DisplayLink() {
    if (timer_) timer_->invalidate();
}

void DisplayLink::addToRunLoop(dispatch::RunLoop& loop) {
    if (timer_ || !valid_) return;
    // The timer holds the link the way the display's loop does, until invalidate breaks it.
    auto self = shared_from_this();
    auto schedule = [self] {
        if (!self->valid_ || self->timer_) return;
        self->timer_ = dispatch::Timer::scheduledTimer(frameInterval, true, [self](dispatch::Timer&) { self->fire(); });
    };
    if (loop.isCurrent())
        schedule();
    else
        loop.perform(schedule);
}

void DisplayLink::fire() {
    if (!valid_ || paused_) return;
    timestamp_ = dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch());
    auto keep = shared_from_this();
    // A copy runs: a target that invalidates its link lets go of `target_` while it runs.
    auto target = target_;
    if (target) target(*this);
}

void DisplayLink::invalidate() {
    if (!valid_) return;
    valid_ = false;
    auto timer = std::move(timer_);
    timer_.reset();
    if (timer) timer->invalidate();
    target_ = nullptr;
}

}  // namespace platform::ui
