#pragma once
// The starter of the media server that runs inside the app: it configures SQLite for the process
// (at load, before any database opens), installs the seed library database once, and runs the
// server's main function on its own serial queue "VornMediaServer" for the server's whole run.
// The server's two entry points are handed in by the program that links the server.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct VNSServerEntryPoints {
    // Runs the whole server and returns once it has stopped.
    std::function<bool()> serverMain;
    // Reopens the running server's listener.
    std::function<void()> restartServer;
    // Whether the running server has finished starting up and listens. Without it a running
    // server counts as listening from the start.
    std::function<bool()> isServing;
};

class VNSManager : public platform::runtime::Object {
    VN_CLASS(VNSManager, Object)

    // Set by the program before the first start; without them nothing runs.
    static void setServerEntryPoints(VNSServerEntryPoints entryPoints);
    // SQLite multi-threaded, memory statistics off; runs at load, once per process.
    static void configureSQLite();

    // Installs the seed; none (after "Error installing database: %@") when that fails.
    static std::shared_ptr<VNSManager> create();
    // <Application Support>/Vorn Media Server/Plug-in Support/Databases/com.vornapp.plugins.library.db,
    // computed once per process.
    static std::string databasePath();
    // Forgets the computed path (tests that move the sandbox).
    static void resetDatabasePathForTests();

    // Copies the seed from the kit bundle unless a database is there; the copy is written under a
    // temporary name and renamed, so a cut copy never passes for a library.
    bool installDatabaseWithError(platform::ErrorPtr* error);
    // Changes the working directory to Application Support and queues the server's main function.
    bool runWithError(platform::ErrorPtr* error);
    // Whether any manager of this process has queued the server's main function: without one, no
    // server will report its stop.
    static bool hasQueuedServer();
    void restart();
    // Present while the main function runs.
    platform::dispatch::DispatchQueuePtr serverQueue() const;
    // The main function runs, but the server does not listen yet.
    bool isStarting() const;

private:
    mutable std::mutex mutex_;
    platform::dispatch::DispatchQueuePtr serverQueue_;
};
