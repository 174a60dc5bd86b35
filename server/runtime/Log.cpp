#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogCaptureSink& captureSink() {
    static LogCaptureSink sink;
    return sink;
}
const char* levelName(int level) {
    switch (level) {
    case LOG_LEVEL_ERROR: return "ERROR";
    case LOG_LEVEL_WARN: return "WARN";
    case LOG_LEVEL_INFO: return "INFO";
    case LOG_LEVEL_DEBUG: return "DEBUG";
    case LOG_LEVEL_VERBOSE: return "VERBOSE";
    default: return "?";
    }
}
} // namespace

void setLogSinkForTests(LogCaptureSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    captureSink() = std::move(sink);
}

void logMessage(int level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (captureSink()) {
        captureSink()(level, text);
        return;
    }
    fprintf(stderr, "%s - %s\n", levelName(level), text);
}
