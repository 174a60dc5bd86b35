#pragma once
// The embedded server's one logging call. Every server thread logs through it.
#include <functional>
#include <string>

enum LogLevel : int {
    LOG_LEVEL_ERROR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_DEBUG = 3,
    LOG_LEVEL_VERBOSE = 4,
};

void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests see every formatted line (after masking) through this hook; an empty function removes it.
using LogCaptureSink = std::function<void(int level, const std::string& text)>;
void setLogSinkForTests(LogCaptureSink sink);
