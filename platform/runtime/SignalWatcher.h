#pragma once
// Turns process signals into calls on an ordinary thread. The signal handler only writes the
// signal number into a pipe (async-signal-safe); the watcher thread reads it and runs the
// registered handler, where logging, locking and waiting are allowed.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>

namespace platform::runtime {

class SignalWatcher {
public:
    using Handler = std::function<void(int signalNumber)>;

    static SignalWatcher& instance();

    // Installs the handlers for the given signals (empty mask, no flags) and starts the
    // watcher thread on first use. The handler runs on the watcher thread, once per signal.
    void watch(std::initializer_list<int> signals, Handler handler);

    // A step the host runs for the given signals before the handler given to watch(): steps of
    // lower order first, each on the watcher thread. A name registered again replaces its step.
    // The app's will-terminate step thus precedes the embedded server's stop.
    void addStep(const std::string& name, int order, std::initializer_list<int> signals, Handler handler);

    // Ends the process with status 0 as soon as finished() has been called (also before this
    // call), or after the timeout, running onTimeout first in that case. Signals keep being
    // handled meanwhile.
    void exitWhenFinished(std::chrono::milliseconds timeout, std::function<void()> onTimeout);

    // The watched work (serverMain) has returned. Safe from any thread.
    void finished();

private:
    SignalWatcher();
    void loop();
};

}  // namespace platform::runtime
