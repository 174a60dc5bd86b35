#include "server/runtime/Log.h"

#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace vorn::server {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogCaptureSink& captureSink() {
    static LogCaptureSink sink;
    return sink;
}
std::atomic<bool> gCaptureActive{false};

const char* const kServerVersion = "0.9.12.9.1-d80948a";

std::mutex& productNameLock() {
    static std::mutex m;
    return m;
}
std::string& productName() {
    static std::string name = "Vorn Media Server";
    return name;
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

const char* const kTokenMarkers[] = {
    "X-Vorn-Token=",
    "auth_token=",
    "X-Vorn-Token => ",
    "MyVorn: Adding ",
    "We found auth token (",
    "Checking permission for token ",
    "MyVorn: Stored token ",
    "X-Vorn-Token%3D",
    "authenticationToken=\"",
    "<authentication-token>",
    "token=",
};
constexpr std::size_t kMaskedLength = 20;

// Level gates read the preferences; a level that is always written needs no read.
bool levelEnabled(int level) {
    if (level == LOG_LEVEL_VERBOSE) return Preferences::instance()->getBool("LogVerbose");
    if (level == LOG_LEVEL_DEBUG) return Preferences::instance()->getBool("logDebug");
    return true;
}

thread_local bool tCaptureBusy = false;

// Tests see every line, whatever the level gates say, so that they can check lines of any
// level without changing preferences.
void deliverToCapture(int level, const char* text) {
    // A line logged while one is being prepared on this thread (by a preference read) is lost,
    // as in the file path.
    if (tCaptureBusy) return;
    tCaptureBusy = true;
    struct Reset {
        ~Reset() { tCaptureBusy = false; }
    } reset;
    std::string masked(text);
    if (!Preferences::instance()->getBool("logTokens")) maskTokens(masked);
    LogCaptureSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = captureSink();
    }
    if (sink) sink(level, masked);
}

}  // namespace

std::string getProductName() {
    std::lock_guard<std::mutex> guard(productNameLock());
    return productName();
}

void setProductName(const std::string& name) {
    std::lock_guard<std::mutex> guard(productNameLock());
    productName() = name;
}

const char* getServerVersion() { return kServerVersion; }

void maskTokens(std::string& text) {
    for (const char* marker : kTokenMarkers) {
        std::size_t markerLength = std::strlen(marker);
        std::size_t pos = text.find(marker);
        while (pos != std::string::npos) {
            std::size_t start = pos + markerLength;
            std::size_t end = std::min(text.size(), start + kMaskedLength);
            for (std::size_t i = start; i < end; ++i) text[i] = 'x';
            pos = text.find(marker, end);
        }
    }
}

void setLogSinkForTests(LogCaptureSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    gCaptureActive = static_cast<bool>(sink);
    captureSink() = std::move(sink);
}

void logMessage(int level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (gCaptureActive) {
        deliverToCapture(level, text);
        return;
    }
    Logger::instance()->log(level, text);
}

// ---- Logger ----

Logger* Logger::instance() {
    static std::atomic<Logger*> logger{nullptr};
    Logger* current = logger.load(std::memory_order_acquire);
    if (current) return current;
    static std::mutex creation;
    std::lock_guard<std::mutex> guard(creation);
    current = logger.load(std::memory_order_relaxed);
    if (!current) {
        current = new Logger();
        logger.store(current, std::memory_order_release);
    }
    return current;
}

Logger::Logger(std::string logsDirectory, std::size_t sizeLimit) : directory_(std::move(logsDirectory)), sizeLimit_(sizeLimit) { rotate(); }

Logger::~Logger() {
    if (file_) fclose(file_);
}

std::string Logger::directory() const {
    if (!directory_.empty()) return directory_.back() == '/' ? directory_ : directory_ + "/";
    return getLogsDirectory();
}

std::string Logger::logFilePath(int n) const {
    std::string path = directory() + getProductName() + ".log";
    if (n > 0) path += "." + std::to_string(n);
    return path;
}

void Logger::rotate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string dir;
    try {
        dir = directory();
    } catch (const std::exception&) {
        // Without a logs directory lines still reach the capture hook; the next rotation retries.
    }
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    bytesWritten_ = 0;
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::remove(logFilePath(kKeptFiles), ec);
    for (int n = kKeptFiles - 1; n >= 0; --n) std::filesystem::rename(logFilePath(n), logFilePath(n + 1), ec);
    file_ = fopen(logFilePath(0).c_str(), "w");
}

void Logger::log(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (busy_) return;
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};

    if (!levelEnabled(level)) return;

    char stamp[256];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%b %d, %Y %H:%M:%S", &local);

    char prefix[1024];
    snprintf(prefix, sizeof prefix, " [%p] %s - ", reinterpret_cast<void*>(pthread_self()), levelName(level));

    std::string body(text);
    if (!Preferences::instance()->getBool("logTokens")) maskTokens(body);

    // The networked copy of the log hooks in here once it exists.

    if (!file_) return;
    std::size_t written = fwrite(stamp, 1, strlen(stamp), file_);
    written += fwrite(prefix, 1, strlen(prefix), file_);
    written += fwrite(body.data(), 1, body.size(), file_);
    if (body.empty() || body.back() != '\n') written += fwrite("\n", 1, 1, file_);
    fflush(file_);
    bytesWritten_ += written;
    if (bytesWritten_ >= sizeLimit_) rotate();
}

}  // namespace vorn::server
