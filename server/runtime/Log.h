#pragma once
// The embedded server's one logging call. Every server thread logs through it.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn::server {

class NetworkedLog;

enum LogLevel : int {
    LOG_LEVEL_ERROR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_DEBUG = 3,
    LOG_LEVEL_VERBOSE = 4,
};

void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a message already put together (cut where logMessage would cut it): lines
// written for every request skip the format parser.
void logText(int level, std::string_view text);

// Tests see every formatted line (after masking, whatever its level) through this hook; while it
// is set nothing reaches the log file. An empty function removes it.
using LogCaptureSink = std::function<void(int level, const std::string& text)>;
void setLogSinkForTests(LogCaptureSink sink);

// Blocks until every line logged before the call is in the log file (or the limit passed:
// false then). Does nothing before the first line; the program calls it before the process
// ends, since lines reach the file from a writer thread a moment after they are logged.
void flushLog();
bool flushLog(std::chrono::milliseconds limit);

// The product the log belongs to: its file is "<product>.log". The program names it once at
// start-up, before the first line is written.
void setProductName(const std::string& name);
std::string getProductName();
// The build's version text ("0.9.12.9.1-d80948a").
const char* getServerVersion();

// Replaces the value after every occurrence of every token marker with "x", up to the next
// delimiter (& space " ' < > ; , tab or line end) or the end of the text; the length never
// changes.
void maskTokens(std::string& text);

// The process-wide writer of the server log: "<product>.log" in the logs directory, rotated at
// start and whenever it reaches the size limit, keeping five older files. Lines are formatted on
// the logging thread and appended to the file by one writer thread of the logger's own, so a
// logging thread never waits for the disk.
class Logger {
public:
    static constexpr std::size_t kDefaultSizeLimit = 5 * 1024 * 1024;
    static constexpr int kKeptFiles = 5;

    static Logger* instance();

    // Tests build their own loggers on a directory of their choosing.
    explicit Logger(std::string logsDirectory = std::string(), std::size_t sizeLimit = kDefaultSizeLimit);
    // Writes every line still waiting before it returns.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Lines logged before the call stay in the file that is current now.
    void rotate();
    std::string logFilePath(int n) const;

    // Formats, gates, masks and hands over one message; the same path logMessage takes.
    void log(int level, const char* text);

    // Blocks until every line handed over before the call is in the file (or the limit passed:
    // false then).
    void flush();
    bool flush(std::chrono::milliseconds limit);

    // The writer thread that batches lines to the file. Stopping it writes what is waiting and
    // then writes each later line on the thread that logs it; starting it again (both are
    // harmless when repeated) batches again. The server's runtime stage does both, so that a
    // stopped server leaves no thread behind and its late lines still reach the file.
    void startWriter();
    void stopWriter();

    // The networked copy of this log (server/runtime/NetworkedLog.h): true when it is (or
    // already was) on, false when it may not be switched on.
    bool enableNetworkedLogging(int minutes);
    // Sends one accepted line, masked; true when the copy just switched off instead.
    bool sendNetworked(int level, std::string_view maskedText);

private:
    struct Writer;
    std::string directory() const;
    void rotateFile();
    // Formats, masks and hands one line to the writer; true when the networked copy found its
    // time up on this line.
    bool writeLine(int level, const char* text, bool mask, bool networked);

    std::string directory_;
    std::unique_ptr<Writer> writer_;
    std::unique_ptr<NetworkedLog> networked_;
};

}  // namespace vorn::server
