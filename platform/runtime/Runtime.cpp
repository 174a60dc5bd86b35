#include "platform/runtime/Runtime.h"

#include <atomic>
#include <mutex>
#include <thread>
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
    static LoadState* s = new LoadState;
    return *s;
}

std::atomic<bool> gHasMain{false};
std::thread::id gMainThread;

}  // namespace

void Runtime::load() {
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    {
        auto& s = state();
        std::lock_guard g(s.m);
        if (s.loaded) return;
        s.loaded = true;
        gMainThread = std::this_thread::get_id();
        gHasMain.store(true, std::memory_order_release);
        steps = s.steps;
    }
    for (auto& [name, step] : steps) step();
}

bool Runtime::isLoaded() {
    auto& s = state();
    std::lock_guard g(s.m);
    return s.loaded;
}

bool Runtime::isMainThread() {
    return gHasMain.load(std::memory_order_acquire) && std::this_thread::get_id() == gMainThread;
}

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
