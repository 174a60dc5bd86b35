/*
 * Records handed-out URLs in one process-wide list behind a mutex, and forwards target-less
 * actions to the current first responder.
 */
#include "platform/ui/SystemServices.h"

#include "platform/ui/View.h"

#include <mutex>

namespace platform::ui {

namespace {
std::mutex openedMutex;
// Returns a bare reference, so callers hold openedMutex for as long as they use it.
std::vector<std::string>& openedURLs() {
    static std::vector<std::string> urls;
    return urls;
}
}  // namespace

bool openURLExternally(const std::string& url) {
    std::lock_guard g(openedMutex);
    openedURLs().push_back(url);
    return true;
}

std::vector<std::string> externallyOpenedURLs() {
    std::lock_guard g(openedMutex);
    return openedURLs();
}

void clearExternallyOpenedURLs() {
    std::lock_guard g(openedMutex);
    openedURLs().clear();
}

bool sendActionToFirstResponder(ResponderAction action) {
    auto responder = View::currentFirstResponder();
    if (!responder) return false;
    switch (action) {
        case ResponderAction::ResignFirstResponder: responder->resignFirstResponder(); break;
    }
    // True means there was a responder to send to, whatever it answered.
    return true;
}

}  // namespace platform::ui
