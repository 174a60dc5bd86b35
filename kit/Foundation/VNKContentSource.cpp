/*
 * Turns the callback-style token request into a blocking call and compares two sources by
 * identity, then by object equality.
 */
#include "kit/Foundation/VNKContentSource.h"

#include "platform/base/Object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

bool VNKContentSource::waitForTransientToken(double seconds, std::optional<std::string>& token, platform::ErrorPtr& error) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> token;
        platform::ErrorPtr error;
    };
    // Owned jointly with the handler, so an answer that arrives after the timeout still writes to
    // live memory and not to a stack frame that is gone.
    auto wait = std::make_shared<Wait>();
    transientTokenWithCompletionHandler([wait](const std::optional<std::string>& answer, const platform::ErrorPtr& failure) {
        std::lock_guard lock(wait->mutex);
        wait->token = answer;
        wait->error = failure;
        wait->finished = true;
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The predicate covers an answer given before the wait begins, as the base class does inside
    // the call itself, and spurious wakeups. On a timeout, token and error keep the caller's
    // values.
    if (!wait->done.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return wait->finished; })) return false;
    token = wait->token;
    error = wait->error;
    return true;
}

bool VNKContentSourcesEqual(const std::shared_ptr<VNKContentSource>& a, const std::shared_ptr<VNKContentSource>& b) {
    if (a == b) return true;
    auto left = std::dynamic_pointer_cast<platform::runtime::Object>(a), right = std::dynamic_pointer_cast<platform::runtime::Object>(b);
    return left && right && left->isEqual(*right);
}
