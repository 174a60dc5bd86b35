#pragma once
// The process-wide log facility: one level mask, flag-tagged statements, pluggable sinks.
// Error statements reach the sinks before the call returns (standard error while there is no
// sink), after the statements queued before them; all others go through one background writer
// in order, so a slow sink never stalls the caller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::log {

enum LogFlag : uint32_t {
    LogFlagError = 1,
    LogFlagWarning = 2,
    LogFlagInfo = 4,
    LogFlagDebug = 8,
    LogFlagVerbose = 16,
};

constexpr uint32_t LogLevelMaskDefault = 15;
constexpr uint32_t LogLevelMaskVerbose = 31;

struct LogMessage {
    uint32_t flag = LogFlagInfo;
    std::string message;
    std::string file;  // base name of the source file
    std::string function;
    int line = 0;
    std::chrono::system_clock::time_point timestamp;
    uint64_t threadId = 0;
    bool mainThread = false;
    bool synchronous = false;  // handed over before the statement returned
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogMessage& message) = 0;
};

// Keeps every message it receives; tests read it after LogFacility::flush().
class MemorySink final : public LogSink {
public:
    void write(const LogMessage& message) override;
    std::vector<LogMessage> messages() const;
    std::vector<std::string> lines() const;  // the message texts only
    bool contains(const std::string& text) const;
    size_t countContaining(const std::string& text) const;
    void clear();

private:
    mutable std::mutex m_;
    std::vector<LogMessage> messages_;
};

class LogFacility {
public:
    static LogFacility& shared();

    uint32_t levelMask() const;
    void setLevelMask(uint32_t mask);
    void setVerbose(bool verbose);  // mask 31 when on, 15 when off
    bool isEnabled(uint32_t flag) const;

    void log(uint32_t flag, std::string message, const char* file, const char* function, int line);

    void addSink(std::shared_ptr<LogSink> sink);
    void removeSink(const std::shared_ptr<LogSink>& sink);
    // Waits until every asynchronous statement logged before the call has reached the sinks.
    void flush();

    struct Impl;

private:
    LogFacility();
    Impl* impl_;
};

// The base name of a path ("a/b/File.cpp" -> "File.cpp").
const char* fileBaseName(const char* path);

}  // namespace platform::log

#define VN_LOG(flag, message) \
    do { \
        auto& vnLogFacility_ = ::platform::log::LogFacility::shared(); \
        if (vnLogFacility_.isEnabled(flag)) vnLogFacility_.log((flag), (message), __FILE__, __func__, __LINE__); \
    } while (0)
#define VN_LOG_ERROR(message) VN_LOG(::platform::log::LogFlagError, message)
#define VN_LOG_WARNING(message) VN_LOG(::platform::log::LogFlagWarning, message)
#define VN_LOG_INFO(message) VN_LOG(::platform::log::LogFlagInfo, message)
#define VN_LOG_DEBUG(message) VN_LOG(::platform::log::LogFlagDebug, message)
#define VN_LOG_VERBOSE(message) VN_LOG(::platform::log::LogFlagVerbose, message)
