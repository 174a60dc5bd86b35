#pragma once
// The app's log files: lines go to the newest file of a directory (an earlier run's too, while it
// is within both limits); a file is closed and the next one started when a line would take it
// past maxBytes or when it is rollingSeconds old on the shared clock; beyond maxFiles the oldest
// files are deleted. Files are named
// "<prefix> <yyyy-MM-dd--HH-mm-ss-SSS>-<nnnn>.log" in UTC, so their names sort by age. Each message
// is one line; the formatter's own line end, if any, is not doubled.

#include "platform/log/LogSinks.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::log {

class RotatingFileSink final : public FormattingLogSink {
public:
    struct Options {
        std::string directory;
        std::string prefix = "Vorn";
        size_t maxBytes = 1048576;
        double rollingSeconds = 86400;
        size_t maxFiles = 7;
    };
    explicit RotatingFileSink(Options options, std::shared_ptr<LogFormatter> formatter = nullptr);
    // The log files, oldest first.
    std::vector<std::string> logFiles() const;
    const Options& options() const { return options_; }

private:
    Options options_;
};

}  // namespace platform::log
