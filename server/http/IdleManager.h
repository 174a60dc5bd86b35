#pragma once
// Counts named long-running work items (downloads in flight) to tell whether the server is idle.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::server {

class IdleManager {
public:
    // The server's manager, made on first use, without hooks (the host app has none here).
    static std::shared_ptr<IdleManager> instance();
    // Called at each turn from idle to active and back, under the manager's lock.
    explicit IdleManager(std::function<void()> becameActive = {}, std::function<void()> becameIdle = {})
        : becameActive_(std::move(becameActive)), becameIdle_(std::move(becameIdle)) {}

    bool isIdle();
    void addWork(const std::string& name);
    void removeWork(const std::string& name);
    void logWorkItems();

private:
    const std::function<void()> becameActive_;
    const std::function<void()> becameIdle_;
    std::recursive_mutex mutex_;
    std::map<std::string, int> work_;
};

}  // namespace vorn::server
