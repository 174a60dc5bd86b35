#include "server/database/DatabaseFixups.h"

#include <time.h>

#include <memory>

#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// CPU time, so that a run that waits on a busy database does not read as slow.
int64_t processCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

DatabaseFixups* DatabaseFixups::GetSingleton() {
    static DatabaseFixups* fixups = new DatabaseFixups();
    return fixups;
}

DatabaseFixups::DatabaseFixups() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kServerStartup, this); }

void DatabaseFixups::addFixup(int phase, const std::string& name, std::function<void(Database&)> fixup) {
    std::lock_guard<std::mutex> guard(lock_);
    fixups_.push_back({phase, name, std::move(fixup), {}});
}

void DatabaseFixups::addFixup(int phase, const std::string& name, std::function<void()> fixup) {
    std::lock_guard<std::mutex> guard(lock_);
    fixups_.push_back({phase, name, {}, std::move(fixup)});
}

void DatabaseFixups::run(int phase) {
    std::vector<Fixup> fixups;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fixups = fixups_;
    }
    // Opened on first need, then shared by every fix-up of the run.
    std::unique_ptr<Database> db;
    logMessage(LOG_LEVEL_INFO, "Running database fix-ups.");
    const int64_t start = processCpuNanoseconds();
    for (const auto& fixup : fixups) {
        if (fixup.phase != phase) continue;
        if (fixup.plain) {
            fixup.plain();
            continue;
        }
        if (!db) db = std::make_unique<Database>();
        fixup.run(*db);
    }
    logMessage(LOG_LEVEL_INFO, "Running database fix-ups completed in %.1f seconds.", (processCpuNanoseconds() - start) / 1e9);
}

void DatabaseFixups::onServerStartup() {
    // Leave the bus first: a second start-up event, also one fired while this run is still
    // going, runs nothing.
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kServerStartup, this);
    // The event is fired on the thread that serves the connections: a repair that fails (a
    // library locked by another writer, a damaged table) must not take the server down with it,
    // nor keep the event from the other listeners.
    try {
        run(0);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Database fix-ups failed: %s", e.what());
    }
}

}  // namespace vorn::server
