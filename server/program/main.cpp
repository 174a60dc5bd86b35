// Runs the embedded media server the way the app does: serverMain on a thread of its own,
// while the process waits. SIGTERM or SIGINT stops it with status 0.
//   VORN_MEDIA_SERVER_PORT  listening port (default 32400; "0" takes any free port, printed once it listens)
// It takes no command-line options: any argument ends it at once with status 2.
#include "platform/runtime/ProcessLock.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SignalWatcher.h"
#include "platform/runtime/StandardStreams.h"
#include "server/program/ServerMain.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace vorn::server;
    platform::runtime::settleInheritedProcessState();
    // Its settings come from the environment alone: an option passed over would leave the server
    // running as if it had not been given (on another port than the one asked for, say).
    if (argc > 1) {
        fprintf(stderr,
                "Unknown option: \"%s\"\nUsage: vorn-media-server\n(no options: VORN_MEDIA_SERVER_PORT, "
                "VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR and VORN_MEDIA_SERVER_RESOURCES_DIR set it up)\n",
                argv[1]);
        return 2;
    }
    platform::runtime::Runtime::load();
    // serverMain takes the stop signals as it starts, after this program has printed its lines: a
    // starter that stops it on seeing them would otherwise end it by the signal itself, part way
    // through whatever it was doing. A stop taken here waits for serverMain, which then stops at once.
    platform::runtime::SignalWatcher::instance().watch({SIGINT, SIGQUIT, SIGTERM}, onSignal);
    // A hang-up is no stop: the server ignores it once it runs, and one sent on seeing these lines
    // would otherwise end the program by the signal itself.
    std::signal(SIGHUP, SIG_IGN);
    if (const char* port = std::getenv("VORN_MEDIA_SERVER_PORT"); port && *port) setServerPort(port);

    // A data root that cannot be made (a file in its place, a read-only parent) is the start-up's
    // to report: it fails there with its error line and status 1, not here with an abort.
    std::string dataRoot;
    std::string logFile;
    std::unique_ptr<platform::runtime::ProcessLock> dataFolderClaim;
    try {
        dataRoot = getApplicationSupportPath("");
        // Before the log: a second server would rotate the running one's log away, then write its
        // own view of the preferences and the library over the first one's. A folder whose lock
        // cannot be made is left to the start-up to report.
        const std::string lockPath = dataRoot + vorn::server::dataFolderLockName;
        auto claim = platform::runtime::ProcessLock::acquire(lockPath);
        if (claim.heldElsewhere) {
            fprintf(stderr, "Not starting: another Vorn Media Server%s runs on the data folder %s (it holds %s)\n",
                    claim.holder.empty() ? "" : (" (process " + claim.holder + ")").c_str(), dataRoot.c_str(), lockPath.c_str());
            return 1;
        }
        // A lock that is there but may not be opened (another user's file, a link) leaves the
        // folder unclaimed: this server and a second one would both run on it.
        if (claim.unopenable) {
            fprintf(stderr, "Not starting: the data folder %s cannot be claimed: its lock %s cannot be taken (%s)\n", dataRoot.c_str(),
                    lockPath.c_str(), claim.error.c_str());
            return 1;
        }
        dataFolderClaim = std::move(claim.lock);
        // The server runs on without a log file it may not make; naming one here would send whoever
        // looks for it to a file that is not there.
        const std::string logs = getLogsDirectory();
        if (::access(logs.c_str(), W_OK | X_OK) != 0)
            logFile = "unavailable: " + logs + " may not be written (" + std::strerror(errno) + ")";
        else
            logFile = logs + "Vorn Media Server.log";
    } catch (const std::exception& e) {
        if (dataRoot.empty()) dataRoot = std::string("unavailable: ") + e.what();
        logFile = std::string("unavailable: ") + e.what();
    }
    // The server would go on without a listener and this program would seem to serve on a port
    // another program answers.
    // Read as the listener reads it: leading zeros ("032400") name the same port, and a check
    // that skipped them would let the server start there without its listener.
    const std::string port = getServerPort();
    const bool numeric = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
    unsigned long value = 0;
    for (size_t i = 0; numeric && i < port.size() && value <= 65535; ++i) value = value * 10 + unsigned(port[i] - '0');
    const bool anyPort = numeric && value == 0;
    if (numeric && !anyPort && value <= 65535) {
        if (auto refusal = serverPortRefusal(uint16_t(value))) {
            if (refusal->inUse)
                fprintf(stderr, "Not starting: the port %s is in use, another program listens on it (%s)\n", port.c_str(),
                        refusal->reason.c_str());
            else
                fprintf(stderr, "Not starting: the server may not listen on the port %s (%s)\n", port.c_str(), refusal->reason.c_str());
            return 1;
        }
    }
    printf("Vorn Media Server %s\n", getServerVersion());
    printf("Data: %s\n", dataRoot.c_str());
    printf("Log:  %s\n", logFile.c_str());
    // "0" names no port anyone can reach: the line waits for the one the listener takes. A value
    // that is no port ends the server at once, so no line may name it; the number is the one the
    // listener reads ("032400" as 32400), not text a script could read as another number.
    if (numeric && !anyPort && value <= 65535) printf("Port: %lu\n", value);
    fflush(stdout);

    std::atomic<bool> ok{false};
    std::atomic<bool> ended{false};
    std::thread server([&ok, &ended] {
        ok = serverMain();
        ended = true;
    });
    if (anyPort) {
        uint16_t taken = 0;
        while (!ended && (taken = listeningPort()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (taken) {
            printf("Port: %u\n", unsigned(taken));
            fflush(stdout);
        }
    }
    server.join();
    // A stop ordered by a signal ends the process from the signal watcher; reaching this
    // point means serverMain returned on its own.
    return ok ? 0 : 1;
}
