#pragma once
// The embedded server's entry points. The host runs serverMain once on a thread of its own; it
// returns only after the server has stopped. restartServer re-opens the listening socket of the
// running server when the host returns to the foreground.
#include <string>

namespace vorn::server {

bool serverMain();
void restartServer();

// Handles SIGINT, SIGQUIT and SIGTERM. Runs on the signal watcher's thread, never in signal
// context: logs, orders the stop, and lets the watcher end the process once serverMain is done
// (or after 5 seconds).
void onSignal(int signalNumber);

// True once the first stop signal has been handled; it never returns to false.
bool isShuttingDown();

// Orders the running server to stop (HttpServer::requestStop; the signal path uses it). An
// order given before the run step makes serverMain skip the run and go straight to teardown.
void requestServerStop();

// The port serverMain listens on: "32400" unless set before serverMain runs. "0" takes any free
// port. The host program and tests set it; the app never does.
void setServerPort(const std::string& port);
std::string getServerPort();

}  // namespace vorn::server
