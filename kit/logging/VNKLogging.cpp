/*
 * Passes the kit's log mask to the shared platform facility and keeps a second level, for the web
 * server, in one mutex-guarded record. Setting that level converts it from the kit's scale, stores
 * it and tells the installed handler; the verbose switch drives both.
 */
#include "kit/logging/VNKLogging.h"

#include "platform/log/LogFacility.h"

#include <mutex>

namespace {

struct WebServerLevel {
    std::mutex m;
    std::function<void(int32_t)> handler;
    int32_t level = 0;
};

WebServerLevel& webServerLevel() {
    // Never deleted, so code that runs during static destruction still finds a valid mutex and
    // handler.
    static WebServerLevel* w = new WebServerLevel;
    return *w;
}

}  // namespace

void VNKLogging::setLogLevel(int32_t level) { platform::log::LogFacility::shared().setLevelMask(uint32_t(level)); }

int32_t VNKLogging::logLevel() { return int32_t(platform::log::LogFacility::shared().levelMask()); }

int32_t VNKLogging::webServerLogLevelForKitLevel(int32_t kitLevel) {
    switch (kitLevel) {
        case 1: return 4;
        case 3: return 3;
        case 15: return 0;
        case 31: return 1;
        default: return 2;
    }
}

void VNKLogging::setWebServerLogLevel(int32_t kitLevel) {
    auto& w = webServerLevel();
    std::function<void(int32_t)> handler;
    int32_t level = webServerLogLevelForKitLevel(kitLevel);
    {
        std::lock_guard g(w.m);
        w.level = level;
        handler = w.handler;
    }
    // Called with the mutex released: a handler that reads webServerLogLevel() would otherwise
    // deadlock.
    if (handler) handler(level);
}

void VNKLogging::setWebServerLogLevelHandler(std::function<void(int32_t)> handler) {
    auto& w = webServerLevel();
    std::lock_guard g(w.m);
    w.handler = std::move(handler);
}

int32_t VNKLogging::webServerLogLevel() {
    auto& w = webServerLevel();
    std::lock_guard g(w.m);
    return w.level;
}

void VNKLogging::setVerboseLogging(bool verbose) {
    VN_LOG_DEBUG(std::string("Verbose logging ") + (verbose ? "enabled" : "disabled"));
    setLogLevel(verbose ? 31 : 15);
    // On the server's scale 15 becomes 0, while 7 takes the default, 2.
    setWebServerLogLevel(verbose ? 15 : 7);
}
