#pragma once
// A count of work in flight: enter before each piece starts, leave when it ends; notify runs a
// job on a queue once the count is back at zero (at once when it already is).

#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::dispatch {

class DispatchGroup {
public:
    static std::shared_ptr<DispatchGroup> create() { return std::make_shared<DispatchGroup>(); }

    void enter() {
        std::lock_guard g(m_);
        ++count_;
    }
    void leave() {
        std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> ready;
        {
            std::lock_guard g(m_);
            if (count_ == 0) return;
            if (--count_ > 0) return;
            ready.swap(waiting_);
        }
        for (auto& [queue, job] : ready) queue->async(std::move(job));
    }
    void notify(DispatchQueuePtr queue, std::function<void()> job) {
        {
            std::lock_guard g(m_);
            if (count_ > 0) {
                waiting_.emplace_back(std::move(queue), std::move(job));
                return;
            }
        }
        queue->async(std::move(job));
    }

private:
    std::mutex m_;
    long count_ = 0;
    std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> waiting_;
};

}  // namespace platform::dispatch
