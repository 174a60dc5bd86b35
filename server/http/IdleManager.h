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
    static std::shared_ptr<IdleManager> instance();

    bool isIdle();
    void addWork(const std::string& name);
    void removeWork(const std::string& name);
    void logWorkItems();

    // Hooks a host application could use; empty here. Tests observe the turns through them.
    static void setTransitionHooksForTests(std::function<void()> becameActive, std::function<void()> becameIdle);

private:
    std::recursive_mutex mutex_;
    std::map<std::string, int> work_;
};

void serverBecameActiveHook();
void serverBecameIdleHook();

}  // namespace vorn::server
