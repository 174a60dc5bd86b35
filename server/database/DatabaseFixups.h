#pragma once
// Repairs of the library database. Phase 0 runs once per start, after the HTTP server is up
// ("vorn.event.server.startup"): the registry subscribes itself when first created and leaves
// the bus after that single run. Phase 1 runs after each optimization of the library file.
#include "server/runtime/ServerEventManager.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::server {

class Database;

class DatabaseFixups : public IServerEventSink {
public:
    static DatabaseFixups* GetSingleton();

    // Fix-ups of a phase run in registration order, all on one Database.
    void addFixup(int phase, const std::string& name, std::function<void(Database&)> fixup);
    void addFixup(int phase, const std::string& name, std::function<void()> fixup);

    // A fix-up that throws ends the run there; the exception reaches the caller.
    void run(int phase);

    void onServerStartup() override;

private:
    DatabaseFixups();

    struct Fixup {
        int phase;
        std::string name;
        std::function<void(Database&)> run;
        std::function<void()> plain;
    };
    std::mutex lock_;
    std::vector<Fixup> fixups_;
};

}  // namespace vorn::server
