#pragma once
// Which thread is the main one. Runtime::load() names it; it lives below the log so that every
// log statement can say whether it came from the main thread without the log reaching up into
// the runtime.

namespace platform::runtime {

class MainThread {
public:
    // Makes the calling thread the main thread.
    static void markCurrent();
    // True on the marked thread (before markCurrent(), on no thread at all).
    static bool isCurrent();
};

}  // namespace platform::runtime
