#pragma once
// The cast layer's own log lines go to whoever listens; nothing is written when nobody does.

#include <memory>
#include <mutex>
#include <string>

namespace platform::cast {

class LoggerDelegate {
public:
    virtual ~LoggerDelegate() = default;
    virtual void logFromFunction(const char* function, const std::string& message) = 0;
};

class Logger {
public:
    static Logger& sharedInstance();

    void setDelegate(std::weak_ptr<LoggerDelegate> delegate);
    std::shared_ptr<LoggerDelegate> delegate() const;

    // Hands one line to the delegate (main thread, like everything in this layer).
    void log(const char* function, const std::string& message) const;

private:
    mutable std::mutex mutex_;  // the delegate may be set while another thread builds its scanner
    std::weak_ptr<LoggerDelegate> delegate_;
};

}  // namespace platform::cast
