// The sync engine of one process over a sandbox folder, for tests that end that process on the
// way: the library file, sync metadata, storage and transfer records all live in the sandbox, so
// a second run on it is the same installation started again.
//
//   vorn-sync-sandbox <sandbox> <media server port> sync     starts a sync of server "server-1";
//                                                            a dropped download waits 10 minutes
//   vorn-sync-sandbox <sandbox> <media server port> resume   only starts, as an app launch does
//
//   vorn-sync-sandbox <sandbox> <port> sync <n>             the same, waiting for parts 7 .. 7+n-1
//
// Both wait (bounded) until part 7 of that server has landed (or each of the n parts), the engine
// is idle and no download job is left, then end with 0. Lines on standard output say what the process saw:
// "jobs=<n>" once the engine met the transfer records of an earlier run, "landed" at the end.
// <sandbox>/library.db must already hold the library (a copy of the seed).

#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/SyncEngineWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace vorn::test;

namespace {

constexpr auto kWait = std::chrono::seconds(90);

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int run(const std::string& sandbox, int port, bool startSync, int parts) {
    SyncEngineWorld world;
    // The first process waits long after a dropped body, so that it is still waiting when it ends.
    auto options = VNKDataTransferManager::defaultSessionOptions();
    if (startSync) options.retryDelaySeconds = 600;
    if (auto failure = world.start(sandbox, port, kWait, 4, options); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 3;
    }
    auto& engine = world.engine;
    say("jobs=" + std::to_string(engine->downloadJobs().numberOfDownloadJobs()));
    if (startSync && !engine->syncAfterRefreshingSyncListRefreshServers(true, false)) return 5;
    std::vector<std::string> files;
    for (int i = 0; i < parts; ++i) files.push_back(world.partFile(7 + i));
    const auto allLanded = [&] {
        std::error_code ec;
        return std::all_of(files.begin(), files.end(), [&](const std::string& file) { return std::filesystem::exists(file, ec); });
    };
    if (!platform::dispatch::RunLoop::main().runUntil(
            [&] { return allLanded() && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }, kWait))
        return 6;
    world.transfers->saveQueue()->sync([] {});
    say("landed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <sandbox> <media server port> sync|resume [parts]\n", argv[0]);
        return 64;
    }
    platform::runtime::Runtime::load();
    const int result = run(argv[1], std::atoi(argv[2]), std::string(argv[3]) == "sync", argc == 5 ? std::atoi(argv[4]) : 1);
    platform::log::LogFacility::shared().flush();
    std::fflush(nullptr);
    // Worker pools of the kit may still run: the process ends without static destructors.
    std::_Exit(result);
}
