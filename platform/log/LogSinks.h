#pragma once
// Sinks that write formatted log lines: the console (stdout), a rotating file, and the system
// log, which on this platform is the process's standard error. Each sink turns a message into
// its text through its formatter; without one it writes the bare message text. Every record
// becomes one line, whether or not the formatter ends it with a newline.

#include "platform/log/LogFacility.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform::log {

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    virtual std::string formatLogMessage(const LogMessage& message) = 0;
};

class FormattingLogSink : public LogSink {
public:
    ~FormattingLogSink() override;
    void write(const LogMessage& message) override;
    std::shared_ptr<LogFormatter> formatter() const;
    void setFormatter(std::shared_ptr<LogFormatter> formatter);
    void flush();

    struct Impl;

protected:
    explicit FormattingLogSink(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

class ConsoleLogSink final : public FormattingLogSink {
public:
    explicit ConsoleLogSink(std::shared_ptr<LogFormatter> formatter = nullptr);
};

// Writes to standard error: the system log's stand-in.
class SystemLogSink final : public FormattingLogSink {
public:
    explicit SystemLogSink(std::shared_ptr<LogFormatter> formatter = nullptr);
};

// Appends to `path`; when a line would take the file past maxBytes the file becomes path.1
// (path.1 becomes path.2 and so on, keeping maxFiles old files).
class RotatingFileLogSink final : public FormattingLogSink {
public:
    RotatingFileLogSink(const std::string& path, size_t maxBytes, size_t maxFiles, std::shared_ptr<LogFormatter> formatter = nullptr);
};

}  // namespace platform::log
