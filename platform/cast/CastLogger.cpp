/*
 * Passes log lines to one weakly held delegate, so a listener that goes away ends the logging
 * without unregistering.
 */
#include "platform/cast/CastLogger.h"

namespace platform::cast {

Logger& Logger::sharedInstance() {
    static Logger* logger = new Logger;  // never destroyed: lines may come during static teardown
    return *logger;
}

void Logger::setDelegate(std::weak_ptr<LoggerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<LoggerDelegate> Logger::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void Logger::log(const char* function, const std::string& message) const {
    // The lock is released before the call, so the delegate may use the logger itself without
    // deadlocking.
    if (auto d = delegate()) d->logFromFunction(function, message);
}

}  // namespace platform::cast
