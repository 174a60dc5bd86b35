/*
 * Keeps the open background tasks in one process-wide table, where a mutex guards the expiration
 * handlers and names. A task leaves the table when it is ended or when all are expired, so its
 * handler runs at most once.
 */
#include "platform/foundation/ApplicationLifecycle.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::foundation {

namespace {
struct BackgroundTaskTable {
    std::mutex m;
    std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
    // Has the same keys as tasks, so both maps must change under one lock.
    std::map<BackgroundTaskIdentifier, std::string> names;
    // Starting at 1 keeps BackgroundTaskInvalid (0) from naming a real task.
    BackgroundTaskIdentifier next = 1;
};
BackgroundTaskTable& backgroundTaskTable() {
    static auto* table = new BackgroundTaskTable;  // tasks may end from threads that outlive statics
    return *table;
}
}  // namespace

BackgroundTaskIdentifier BackgroundTasks::beginBackgroundTask(std::function<void()> expirationHandler, std::string name) {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    BackgroundTaskIdentifier identifier = table.next++;
    table.tasks.emplace(identifier, std::move(expirationHandler));
    table.names.emplace(identifier, std::move(name));
    return identifier;
}

void BackgroundTasks::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    table.tasks.erase(identifier);
    table.names.erase(identifier);
}

std::vector<std::string> BackgroundTasks::activeNames() {
    auto& table = backgroundTaskTable();
    std::lock_guard g(table.m);
    std::vector<std::string> names;
    // Identifiers grow and the map sorts by them, which gives starting order.
    for (const auto& [identifier, name] : table.names) names.push_back(name);
    return names;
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
        table.names.clear();
    }
    // The lock is released by now, so a handler may end its own task without deadlock; the entry
    // is already gone and that call does nothing. Tasks a handler begins stay open.
    for (auto& handler : handlers)
        if (handler) handler();
}

}  // namespace platform::foundation
