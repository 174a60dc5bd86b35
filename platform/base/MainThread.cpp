/*
 * Holds the main thread's id beside a flag telling whether one was marked.
 */
#include "platform/base/MainThread.h"

#include <atomic>
#include <thread>

namespace platform::runtime {
namespace {

std::atomic<bool> gHasMain{false};
std::thread::id gMainThread;

}  // namespace

void MainThread::markCurrent() {
    // Written before the release store, so a reader seeing true sees this id.
    gMainThread = std::this_thread::get_id();
    gHasMain.store(true, std::memory_order_release);
}

bool MainThread::isCurrent() { return gHasMain.load(std::memory_order_acquire) && std::this_thread::get_id() == gMainThread; }

}  // namespace platform::runtime
