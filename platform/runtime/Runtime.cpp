/*
 * Queues load steps under a mutex until load() raises the loaded flag; from then on addLoadStep()
 * runs a step at once, on the thread that adds it.
 */
#include "platform/runtime/Runtime.h"

#include "platform/base/MainThread.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform::runtime {
namespace {

struct LoadState {
    std::mutex m;
    bool loaded = false;
    std::vector<std::pair<std::string, std::function<void()>>> steps;
};

LoadState& state() {
    // Never destroyed, so calls made during static construction or exit still find a live mutex.
    static LoadState* s = new LoadState;
    return *s;
}

}  // namespace

void Runtime::load() {
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    {
        auto& s = state();
        std::lock_guard g(s.m);
        if (s.loaded) return;
        // Raised before the steps run: a step added from within a step runs immediately, ahead of
        // those still waiting.
        s.loaded = true;
        MainThread::markCurrent();
        // Copied so that steps run unlocked; one calling addLoadStep() or isLoaded() would
        // otherwise deadlock.
        steps = s.steps;
    }
    for (auto& [name, step] : steps) step();
}

bool Runtime::isLoaded() {
    auto& s = state();
    std::lock_guard g(s.m);
    return s.loaded;
}

bool Runtime::isMainThread() { return MainThread::isCurrent(); }

void Runtime::addLoadStep(std::string name, std::function<void()> step) {
    if (!step) return;
    {
        auto& s = state();
        std::lock_guard g(s.m);
        if (!s.loaded) {
            s.steps.emplace_back(std::move(name), std::move(step));
            return;
        }
    }
    step();
}

}  // namespace platform::runtime
