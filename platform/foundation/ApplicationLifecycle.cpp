#include "platform/foundation/ApplicationLifecycle.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::foundation {

namespace {
struct BackgroundTaskTable {
    std::mutex m;
    std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
    BackgroundTaskIdentifier next = 1;
};
BackgroundTaskTable& backgroundTaskTable() {
    static auto* table = new BackgroundTaskTable;  // tasks may end from threads that outlive statics
    return *table;
}
}  // namespace

BackgroundTaskIdentifier BackgroundTasks::beginBackgroundTask(std::function<void()> expirationHandler) {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    BackgroundTaskIdentifier identifier = table.next++;
    table.tasks.emplace(identifier, std::move(expirationHandler));
    return identifier;
}

void BackgroundTasks::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    table.tasks.erase(identifier);
}

size_t BackgroundTasks::activeCount() {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    return table.tasks.size();
}

void BackgroundTasks::expireAll() {
    std::vector<std::function<void()>> handlers;
    {
        auto& table = backgroundTaskTable();
        std::lock_guard g(table.m);
        for (auto& [identifier, handler] : table.tasks) handlers.push_back(std::move(handler));
        table.tasks.clear();
    }
    for (auto& handler : handlers)
        if (handler) handler();
}

}  // namespace platform::foundation
