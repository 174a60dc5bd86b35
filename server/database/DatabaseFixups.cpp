#include "server/database/DatabaseFixups.h"

#include "server/runtime/Log.h"

#include <chrono>

namespace vorn::server {

DatabaseFixups* DatabaseFixups::GetSingleton() {
    static DatabaseFixups* fixups = new DatabaseFixups();
    return fixups;
}

DatabaseFixups::DatabaseFixups() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kServerStartup, this); }

void DatabaseFixups::addFixup(int phase, const std::string& name, std::function<void()> fixup) {
    std::lock_guard<std::mutex> guard(lock_);
    fixups_.push_back({phase, name, std::move(fixup)});
}

void DatabaseFixups::onServerStartup() {
    auto start = std::chrono::steady_clock::now();
    logMessage(LOG_LEVEL_INFO, "Running database fix-ups.");
    std::vector<Fixup> fixups;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fixups = fixups_;
    }
    for (const auto& fixup : fixups)
        if (fixup.phase == 0) fixup.run();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logMessage(LOG_LEVEL_INFO, "Running database fix-ups completed in %.1f seconds.", elapsed.count());
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kServerStartup, this);
}

}  // namespace vorn::server
