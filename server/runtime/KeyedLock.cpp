#include "server/runtime/KeyedLock.h"

namespace vorn::server {

void KeyedLock::acquire(const std::string& key) {
    std::unique_lock<std::mutex> guard(mutex_);
    released_.wait(guard, [&] { return held_.count(key) == 0; });
    held_.insert(key);
}

void KeyedLock::release(const std::string& key) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_.erase(key);
    }
    released_.notify_all();
}

}  // namespace vorn::server
