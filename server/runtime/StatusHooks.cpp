#include "server/runtime/StatusHooks.h"

#include <mutex>

namespace vorn::server {

namespace {
std::mutex gObserverLock;
std::function<void(const std::string&)> gStatusObserver;
std::function<void(uint32_t)> gProgressObserver;
} // namespace

void setStatusMessageHook(const std::string& text) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> guard(gObserverLock);
        observer = gStatusObserver;
    }
    if (observer) observer(text);
}

void setProgressHook(uint32_t percent) {
    std::function<void(uint32_t)> observer;
    {
        std::lock_guard<std::mutex> guard(gObserverLock);
        observer = gProgressObserver;
    }
    if (observer) observer(percent);
}

void notifyItemCreatedHook(int, int) {}
void notifyItemDeletedHook(int, int) {}
void notifyItemState2Hook(int) {}
void notifyItemState3Hook(int) {}
void notifyItemState5Hook(int) {}
void notifyItemStateHook(int) {}
void metadataCachesClearedHook(void*) {}

void setStatusMessageObserverForTests(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> guard(gObserverLock);
    gStatusObserver = std::move(observer);
}

void setProgressObserverForTests(std::function<void(uint32_t)> observer) {
    std::lock_guard<std::mutex> guard(gObserverLock);
    gProgressObserver = std::move(observer);
}

} // namespace vorn::server
