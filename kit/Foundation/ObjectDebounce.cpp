/*
 * Restarts a delayed perform, identified by receiver and selector, on the current run loop.
 */
#include "kit/Foundation/ObjectDebounce.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"

void vnk_debounceDelay(const std::shared_ptr<platform::runtime::Object>& receiver, const std::string& selector, double delay,
                       std::function<void()> perform) {
    VNK_PARAMETER_ASSERT(receiver);
    if (!receiver || !perform) return;
    auto& loop = platform::dispatch::RunLoop::current();
    // Must precede the scheduling, or it would cancel the new perform. With delay 0.3, calls at
    // 0.0 and 0.2 perform once, at 0.5.
    loop.cancelPerforms(receiver.get(), selector);
    loop.performAfterDelay(receiver, selector, delay, std::move(perform));
}
