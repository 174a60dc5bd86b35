#pragma once
// The embedded server's entry points. The host runs serverMain on a thread of its own: it builds
// the owner of the server's services (ServerServices), starts it, waits for a stop order and
// stops it, and returns only after the server has stopped; it may run again in the same process.
// restartServer re-opens the listening socket of the running server when the host returns to the
// foreground, and answers whether it listens again (a failure is logged "Couldn't start server: ...").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::server {

bool serverMain();
// The file a server claims in its data folder while it runs there, so that a second one, the
// standalone program or an app's embedded server, is turned away before it touches anything.
inline constexpr char dataFolderLockName[] = ".VornMediaServer.lock";
// SQLite's configuration for the server, which SQLite takes only before its first connection in
// the process: a host that opens databases of its own before serverMain calls this first.
void configureSQLite();
bool restartServer();
// True while serverMain's server has finished starting and listens (until its stop begins).
bool isServerRunning();

// Handles SIGINT, SIGQUIT and SIGTERM. Runs on the signal watcher's thread, never in signal
// context: logs, orders the stop, and lets the watcher end the process once serverMain is done
// (or after 5 seconds).
void onSignal(int signalNumber);

// True once the first stop signal has been handled; it never returns to false.
bool isShuttingDown();

// Orders the running server to stop (the signal path uses it). An order given while no server
// runs is kept for the next serverMain, which then skips its run and goes straight to teardown.
void requestServerStop();

// The port serverMain listens on: "32400" unless set before serverMain runs. "0" takes any free
// port. The host program and tests set it; the app never does.
void setServerPort(const std::string& port);
std::string getServerPort();

// The port the running server's listener holds (the one taken for "0"), or 0 while none runs.
uint16_t listeningPort();

// Why the server could not listen on `port` as it binds it (every address, the address reused),
// or nothing when it could. serverMain meets a taken port only as it starts, and then goes on
// without a listener, so a host that has to be reached on that port checks it first. `inUse`
// tells another program's listener from the other causes (a port below the first one this user
// may take, for one), so that the host names the right one.
struct PortRefusal {
    bool inUse = false;
    std::string reason;
};
std::optional<PortRefusal> serverPortRefusal(uint16_t port);

// Servers besides this machine's own whose documents a decision request may read
// ("scheme://host:port" texts): the host program names its own web server, which describes
// what it keeps outside the library (the camera roll's videos). Replaces the earlier list.
void setKnownDocumentServers(const std::vector<std::string>& origins);

// Whether a peer on another device (its address) may read this device's synced copies of parts;
// it is asked on the server's threads. Unset (the standalone server), they are served to this
// device alone. Replaces the earlier one; nullptr unsets it.
void setSyncedCopyReaders(std::function<bool(const std::string& peerAddress)> mayRead);

}  // namespace vorn::server
