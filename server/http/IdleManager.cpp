#include "server/http/IdleManager.h"

#include "server/base/RequestText.h"
#include "server/http/HttpPreferences.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {
// Work items are named after the request that runs them, secrets and all.
std::string shownName(const std::string& name) { return loggableRequestText(name); }
}  // namespace

std::shared_ptr<IdleManager> IdleManager::instance() {
    static std::mutex creation;
    static std::shared_ptr<IdleManager> manager;
    std::lock_guard<std::mutex> lock(creation);
    if (!manager) manager.reset(new IdleManager());
    return manager;
}

bool IdleManager::isIdle() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return work_.empty();
}

void IdleManager::addWork(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool wasIdle = isIdle();
    int& count = work_[name];
    logMessage(LOG_LEVEL_VERBOSE, "[IDLE] Adding (%d->%d) work item %s", count, count + 1, shownName(name).c_str());
    ++count;
    if (wasIdle) {
        logMessage(LOG_LEVEL_VERBOSE, "[IDLE] Server is now active");
        if (becameActive_) becameActive_();
    }
    if (httpPreferenceBool("LogVerbose", false)) logWorkItems();
}

void IdleManager::removeWork(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = work_.find(name);
    if (it == work_.end()) {
        logMessage(LOG_LEVEL_WARN, "[IDLE] Tried to remove %s, but no such work is running", shownName(name).c_str());
    } else {
        logMessage(LOG_LEVEL_VERBOSE, "[IDLE] Removing (%d->%d) work item %s", it->second, it->second - 1, shownName(name).c_str());
        if (--it->second == 0) work_.erase(it);
    }
    if (isIdle()) {
        logMessage(LOG_LEVEL_VERBOSE, "[IDLE] Server is now idle");
        if (becameIdle_) becameIdle_();
    }
    if (httpPreferenceBool("LogVerbose", false)) logWorkItems();
}

void IdleManager::logWorkItems() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [name, count] : work_)
        logMessage(LOG_LEVEL_VERBOSE, "[IDLE] * %s - %d active item(s)", shownName(name).c_str(), count);
}

}  // namespace vorn::server
