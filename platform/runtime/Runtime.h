#pragma once
// Process start-up of the platform layer. Every main and every test main calls Runtime::load()
// first: it marks the calling thread as the main thread (the one the main run loop belongs to)
// and runs the registered load steps once.

#include <functional>
#include <string>

namespace platform::runtime {

class Runtime {
public:
    static void load();
    static bool isLoaded();
    // True on the thread that called load() (before load(), on no thread at all).
    static bool isMainThread();
    // Load steps run once, in registration order, inside load(); a step registered after load()
    // has run runs at once.
    static void addLoadStep(std::string name, std::function<void()> step);
};

}  // namespace platform::runtime
