#pragma once
// Repairs of the library database that run once per start, after the HTTP server is up
// ("vorn.event.server.startup"). The registry subscribes itself when first created and leaves
// the bus after its single run.
#include "server/runtime/ServerEventManager.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::server {

class DatabaseFixups : public IServerEventSink {
public:
    static DatabaseFixups* GetSingleton();

    // Adds a fix-up for a phase; phase 0 runs at server start-up, in registration order.
    void addFixup(int phase, const std::string& name, std::function<void()> fixup);

    void onServerStartup() override;

private:
    DatabaseFixups();

    struct Fixup {
        int phase;
        std::string name;
        std::function<void()> run;
    };
    std::mutex lock_;
    std::vector<Fixup> fixups_;
};

}  // namespace vorn::server
