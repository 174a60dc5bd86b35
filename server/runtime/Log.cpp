#include "server/runtime/Log.h"

#include "server/base/Text.h"

#include "server/runtime/NetworkedLog.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ServerEventManager.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

std::atomic<Logger*> gLogger{nullptr};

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

constexpr std::string_view kTokenMarkers[] = {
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
    // The server's own account token under its preference name: "token=" is matched as written,
    // so "VornOnlineToken=" would otherwise be written whole.
    "VornOnlineToken=",
    "token=",
};
// Where a token ends in a query string, a header line, an XML attribute or element, or a
// sentence. Tokens come in any length, so the whole value is masked, never a fixed count.
constexpr std::string_view kTokenEnds = "& \"'<>;,\r\n\t";

void maskTokenSpan(char* text, std::size_t length) {
    std::string_view view(text, length);
    for (std::string_view marker : kTokenMarkers) {
        std::size_t pos = view.find(marker);
        while (pos != std::string_view::npos) {
            std::size_t start = pos + marker.size();
            std::size_t end = std::min(length, view.find_first_of(kTokenEnds, start));
            for (std::size_t i = start; i < end; ++i) text[i] = 'x';
            pos = view.find(marker, end);
        }
    }
}

// Set while this thread prepares a line: a line logged meanwhile (by a preference read, by
// anything the call itself triggers) is dropped instead of recursing.
thread_local bool tLogBusy = false;

class LogBusyScope {
public:
    LogBusyScope() : entered_(!tLogBusy) { tLogBusy = true; }
    ~LogBusyScope() {
        if (entered_) tLogBusy = false;
    }
    LogBusyScope(const LogBusyScope&) = delete;
    LogBusyScope& operator=(const LogBusyScope&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// The three preferences every line consults, kept in atomics: a locked preference lookup per
// line made every logging thread queue on the store's lock. A change reaches the copies on the
// writing thread through the modified event, before the write returns; a new store (tests
// replace it) is noticed by its address.
class LogGates final : public IServerEventSink {
public:
    static LogGates& get() {
        static LogGates* gates = new LogGates();
        return *gates;
    }

    bool allows(int level) {
        if (level != LOG_LEVEL_DEBUG && level != LOG_LEVEL_VERBOSE) return true;
        followStore();
        return (level == LOG_LEVEL_DEBUG ? debug_ : verbose_).load(std::memory_order_relaxed);
    }

    bool showsTokens() {
        followStore();
        return tokens_.load(std::memory_order_relaxed);
    }

    void onPreferencesModified(const std::string& key) override {
        if (key != "logDebug" && key != "LogVerbose" && key != "logTokens") return;
        LogBusyScope busy;
        std::lock_guard<std::mutex> guard(refreshLock_);
        // Before the first line there is nothing to refresh; reading here could create the store.
        Preferences* store = store_.load(std::memory_order_relaxed);
        if (store) readFrom(store);
    }

private:
    LogGates() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kPreferencesModified, this); }

    void followStore() {
        Preferences* store = Preferences::instance();
        if (store == store_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> guard(refreshLock_);
        readFrom(store);
        // A store still registering its table (a line logged from inside that) reads these as
        // false; it is read again on the next line until the table is complete.
        bool complete = store->hasPreference("logDebug") && store->hasPreference("LogVerbose") && store->hasPreference("logTokens");
        store_.store(complete ? store : nullptr, std::memory_order_release);
    }

    void readFrom(Preferences* store) {
        debug_.store(store->getBool("logDebug"), std::memory_order_relaxed);
        verbose_.store(store->getBool("LogVerbose"), std::memory_order_relaxed);
        tokens_.store(store->getBool("logTokens"), std::memory_order_relaxed);
    }

    std::mutex refreshLock_;
    std::atomic<Preferences*> store_{nullptr};
    std::atomic<bool> debug_{true};
    std::atomic<bool> verbose_{false};
    std::atomic<bool> tokens_{false};
};

// Tests see every line, whatever the level gates say, so that they can check lines of any
// level without changing preferences.
void deliverToCapture(int level, const char* text) {
    LogBusyScope busy;
    if (!busy.entered()) return;
    std::string masked(text);
    if (!LogGates::get().showsTokens()) maskTokens(masked);
    LogCaptureSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = captureSink();
    }
    if (sink) sink(level, masked);
}

// Longest time stamp, thread tag, level name and separators in front of the text.
constexpr std::size_t kLineHeadBytes = 128;
constexpr std::size_t kTextBytes = 4096;

// Per-thread formatting state: the time stamp changes once a second and the thread tag never,
// so neither is formatted again per line, and the line itself needs no allocation. Zero at
// thread start (no dynamic initialisation, so no guard on each access).
struct ThreadLine {
    time_t stampSecond;
    std::size_t stampLength;
    char stamp[64];
    std::size_t tagLength;
    char tag[48];
    char line[kLineHeadBytes + kTextBytes + 1];
};
thread_local ThreadLine tThreadLine;

// Writes "<stamp> [<thread>] <LEVEL> - " and returns its length (at most kLineHeadBytes).
std::size_t formatLineHead(char* out, int level) {
    ThreadLine& t = tThreadLine;
    time_t now = time(nullptr);
    if (t.stampLength == 0 || now != t.stampSecond) {
        struct tm local;
        localtime_r(&now, &local);
        t.stampLength = strftime(t.stamp, sizeof t.stamp, "%b %d, %Y %H:%M:%S", &local);
        t.stampSecond = now;
    }
    if (t.tagLength == 0) {
        int n = snprintf(t.tag, sizeof t.tag, " [%p] ", reinterpret_cast<void*>(pthread_self()));
        t.tagLength = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof t.tag - 1) : 0;
    }
    std::size_t length = 0;
    auto append = [&](const char* data, std::size_t size) {
        std::memcpy(out + length, data, size);
        length += size;
    };
    append(t.stamp, t.stampLength);
    append(t.tag, t.tagLength);
    const char* name = levelName(level);
    append(name, std::strlen(name));
    append(" - ", 3);
    return length;
}

// Lines gather this long before the writer takes them, so that a busy server pays one write
// per batch rather than a writer wake-up per line; it is also the longest a line waits for the
// file when nobody flushes.
constexpr auto kGatherDelay = std::chrono::milliseconds(2);
// A batch this large is written at once.
constexpr std::size_t kHurryBytes = 256 * 1024;
// Beyond this much unwritten text (a disk that stalls for seconds) loggers wait for the writer
// rather than let memory grow without bound.
constexpr std::size_t kHeldBackBytes = 32 * 1024 * 1024;
constexpr std::size_t kFileBufferBytes = 64 * 1024;

}  // namespace

// ---- the writer ----

struct Logger::Writer {
    enum class State { Idle, Gathering, Writing };

    Writer(Logger& owner, std::size_t sizeLimit) : owner(owner), sizeLimit(sizeLimit), fileBuffer(kFileBufferBytes) {}

    void start();
    void stop();
    void submit(const char* line, std::size_t length);
    // Without a deadline waits as long as it takes.
    bool flush(std::optional<std::chrono::steady_clock::time_point> deadline);
    void run();
    void writeLines(const char* data, const std::uint32_t* lengths, std::size_t count);
    void rotateLocked();
    void reopenLocked();
    void followFileNameLocked();
    void hurryLocked();
    bool onWriterThread() const { return tWriterOf == this; }

    static thread_local const Writer* tWriterOf;

    Logger& owner;
    const std::size_t sizeLimit;

    // The file: used by the writer thread, by rotate() and around the thread's life.
    std::mutex fileLock;
    FILE* file = nullptr;
    std::size_t bytesWritten = 0;
    // Set while the last rotation could not open its file.
    bool reopenPending = false;
    // The name the open file was opened under.
    std::string filePath;
    std::vector<char> fileBuffer;

    // The hand-off. Loggers append finished lines; the writer swaps the whole batch out.
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::vector<char> pending;
    std::vector<std::uint32_t> lengths;
    std::uint64_t submitted = 0;
    std::uint64_t written = 0;
    State state = State::Writing;
    // Flushers and held-back loggers waiting on `drained`; while there are any the writer
    // does not let lines gather.
    int waiters = 0;
    bool stopping = false;
    bool threaded = false;
    std::thread thread;
};

thread_local const Logger::Writer* Logger::Writer::tWriterOf = nullptr;

void Logger::Writer::start() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (threaded) return;
        // The new thread's first look finds nothing pending and goes idle from here.
        state = State::Writing;
    }
    // The writer must never be the thread the kernel picks for a process signal.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread started([this] { run(); });
        std::lock_guard<std::mutex> guard(lock);
        thread = std::move(started);
        threaded = true;
    } catch (const std::exception&) {
        // Without a writer thread lines are written on the logging thread, as they always were.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Logger::Writer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!threaded) return;
        stopping = true;
        hurryLocked();
    }
    thread.join();
    // Lines handed over after the writer's last batch are written here; from now on each is
    // written on its logging thread.
    std::lock_guard<std::mutex> guard(lock);
    threaded = false;
    stopping = false;
    if (!pending.empty()) writeLines(pending.data(), lengths.data(), lengths.size());
    pending.clear();
    lengths.clear();
    written = submitted;
    if (waiters > 0) drained.notify_all();
}

void Logger::Writer::hurryLocked() {
    if (state == State::Writing) return;
    state = State::Writing;
    wake.notify_one();
}

void Logger::Writer::submit(const char* line, std::size_t length) {
    auto lineLength = static_cast<std::uint32_t>(length);
    std::unique_lock<std::mutex> guard(lock);
    if (!threaded) {
        writeLines(line, &lineLength, 1);
        return;
    }
    if (pending.size() >= kHeldBackBytes && !onWriterThread()) {
        ++waiters;
        hurryLocked();
        drained.wait(guard, [&] { return pending.size() < kHeldBackBytes; });
        --waiters;
        // The writer may have ended meanwhile.
        if (!threaded) {
            writeLines(line, &lineLength, 1);
            return;
        }
    }
    pending.insert(pending.end(), line, line + length);
    lengths.push_back(lineLength);
    ++submitted;
    // Only a sleeping writer needs a wake-up; one that is writing or gathering comes back on
    // its own.
    bool wakeWriter = state == State::Idle || (state == State::Gathering && pending.size() >= kHurryBytes);
    if (wakeWriter) state = State::Writing;
    guard.unlock();
    if (wakeWriter) wake.notify_one();
}

bool Logger::Writer::flush(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (onWriterThread()) return true;
    std::unique_lock<std::mutex> guard(lock);
    if (!threaded) return true;
    std::uint64_t target = submitted;
    if (written >= target) return true;
    ++waiters;
    hurryLocked();
    auto done = [&] { return written >= target; };
    bool flushed = true;
    if (deadline)
        flushed = drained.wait_until(guard, *deadline, done);
    else
        drained.wait(guard, done);
    --waiters;
    return flushed;
}

void Logger::Writer::run() {
    tWriterOf = this;
    pthread_setname_np(pthread_self(), "vorn-log");
    std::vector<char> batch;
    std::vector<std::uint32_t> batchLengths;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (pending.empty()) {
            if (stopping) return;
            state = State::Idle;
            wake.wait(guard, [&] { return state != State::Idle; });
            continue;
        }
        if (!stopping && waiters == 0 && pending.size() < kHurryBytes) {
            state = State::Gathering;
            wake.wait_for(guard, kGatherDelay, [&] { return state != State::Gathering; });
        }
        state = State::Writing;
        batch.swap(pending);
        batchLengths.swap(lengths);
        std::uint64_t upTo = submitted;
        if (waiters > 0) drained.notify_all();
        guard.unlock();
        writeLines(batch.data(), batchLengths.data(), batchLengths.size());
        batch.clear();
        batchLengths.clear();
        guard.lock();
        written = upTo;
        if (waiters > 0) drained.notify_all();
    }
}

void Logger::Writer::writeLines(const char* data, const std::uint32_t* lineLengths, std::size_t count) {
    std::lock_guard<std::mutex> guard(fileLock);
    followFileNameLocked();
    if (!file && reopenPending) reopenLocked();
    for (std::size_t i = 0; i < count; ++i) {
        const char* line = data;
        data += lineLengths[i];
        if (!file) continue;
        bytesWritten += fwrite(line, 1, lineLengths[i], file);
        if (bytesWritten < sizeLimit) continue;
        // Only what reached the file fills it: lines a full disk did not take, counted, would
        // rotate the older files away for files holding nothing.
        fflush(file);
        struct stat info {};
        if (::fstat(::fileno(file), &info) == 0) bytesWritten = static_cast<std::size_t>(info.st_size);
        // The line that reaches the limit is the last one of its file.
        if (bytesWritten >= sizeLimit) rotateLocked();
    }
    if (file) fflush(file);
}

void Logger::Writer::rotateLocked() {
    std::string dir;
    try {
        dir = owner.directory();
    } catch (const std::exception&) {
        // Without a logs directory lines still reach the capture hook; the next rotation retries.
    }
    if (file) {
        fclose(file);
        file = nullptr;
    }
    bytesWritten = 0;
    reopenPending = true;
    if (dir.empty()) return;
    std::string current = dir + getProductName() + ".log";
    auto path = [&](int n) { return n > 0 ? current + "." + std::to_string(n) : current; };
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::remove(path(kKeptFiles), ec);
    for (int n = kKeptFiles - 1; n >= 0; --n) std::filesystem::rename(path(n), path(n + 1), ec);
    // Owner-only: a line may carry an account token (logTokens) or a user's details. Appending,
    // so that a file emptied from outside (a rotation tool's copy-and-truncate) is written from
    // its new end rather than from the old offset behind a run of zero bytes.
    int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A file left in place (its rename failed) keeps the mode it was made with.
    ::fchmod(fd, 0600);
    file = fdopen(fd, "a");
    if (!file) {
        ::close(fd);
        return;
    }
    setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    filePath = current;
    reopenPending = false;
}

// The log removed (by hand, by a cleaner of old logs) or renamed away by a rotation tool while
// the server runs: written on, the file would take every line until the size limit where nobody
// looks, or nowhere at all. The file at the log's name is taken instead, made when missing,
// without shifting the older files (this is no rotation of the server's own).
void Logger::Writer::followFileNameLocked() {
    if (!file || filePath.empty()) return;
    struct stat open {};
    struct stat named {};
    if (::fstat(::fileno(file), &open) != 0) return;
    if (::stat(filePath.c_str(), &named) == 0) {
        if (named.st_dev == open.st_dev && named.st_ino == open.st_ino) return;
    } else if (errno != ENOENT) {
        return;
    } else if (owner.directory_.empty() && !std::filesystem::is_directory(std::filesystem::path(filePath).parent_path())) {
        // The process logger's folder comes from the environment, which this thread must not
        // read while another may change it; a folder removed whole waits for the next rotation.
        return;
    }
    fclose(file);
    file = nullptr;
    reopenPending = true;
}

// A rotation that could not open its file (no descriptor to spare, no room for another file)
// left the logger without one, and with nothing written no later rotation would come: the file
// is tried again with the next lines, without shifting the older files once more, so the log
// goes on once it can be had instead of staying silent until the next start.
void Logger::Writer::reopenLocked() {
    // The name last opened, when there is one: the folder is the same, and found again without
    // reading the environment on this thread.
    std::string dir = filePath.empty() ? std::string() : std::filesystem::path(filePath).parent_path().string() + "/";
    try {
        if (dir.empty()) dir = owner.directory();
    } catch (const std::exception&) {
        return;
    }
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string current = dir + getProductName() + ".log";
    int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    file = fdopen(fd, "a");
    if (!file) {
        ::close(fd);
        return;
    }
    setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    struct stat info {};
    bytesWritten = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    filePath = current;
    reopenPending = false;
}

// ---- logging ----

std::string getProductName() {
    std::lock_guard<std::mutex> guard(productNameLock());
    return productName();
}

void setProductName(const std::string& name) {
    std::lock_guard<std::mutex> guard(productNameLock());
    productName() = name;
}

const char* getServerVersion() { return kServerVersion; }

void maskTokens(std::string& text) { maskTokenSpan(text.data(), text.size()); }

void setLogSinkForTests(LogCaptureSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    gCaptureActive = static_cast<bool>(sink);
    captureSink() = std::move(sink);
}

namespace {
// A test's capture takes every line while it is installed; otherwise the logger does.
void deliverLine(int level, const char* line) {
    if (gCaptureActive) {
        deliverToCapture(level, line);
        return;
    }
    Logger::instance()->log(level, line);
}
}  // namespace

void logMessage(int level, const char* format, ...) {
    char text[kTextBytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A longer message is cut at a byte count, which may fall inside a character: the log
    // file would get half of it, text no UTF-8 reader takes.
    if (length >= static_cast<int>(sizeof text)) text[wholeUtf8Length(std::string_view(text, sizeof text - 1))] = '\0';
    deliverLine(level, text);
}

void logText(int level, std::string_view text) {
    char line[kTextBytes];
    // Cut as a longer message is cut, and at a NUL as "%s" would.
    std::size_t length = std::min(text.size(), kTextBytes - 1);
    if (length < text.size()) length = wholeUtf8Length(text.substr(0, length));
    std::memcpy(line, text.data(), length);
    line[length] = '\0';
    deliverLine(level, line);
}

void flushLog() {
    if (Logger* logger = gLogger.load(std::memory_order_acquire)) logger->flush();
}

bool flushLog(std::chrono::milliseconds limit) {
    Logger* logger = gLogger.load(std::memory_order_acquire);
    return !logger || logger->flush(limit);
}

// ---- Logger ----

Logger* Logger::instance() {
    Logger* current = gLogger.load(std::memory_order_acquire);
    if (current) return current;
    static std::mutex creation;
    std::lock_guard<std::mutex> guard(creation);
    current = gLogger.load(std::memory_order_relaxed);
    if (!current) {
        current = new Logger();
        gLogger.store(current, std::memory_order_release);
        // The process logger is never destroyed, so a program that simply returns from main
        // would lose the lines still gathering; _exit skips this, hence the program's own flush.
        std::atexit([] { flushLog(std::chrono::seconds(2)); });
    }
    return current;
}

Logger::Logger(std::string logsDirectory, std::size_t sizeLimit)
    : directory_(std::move(logsDirectory)),
      writer_(std::make_unique<Writer>(*this, sizeLimit)),
      networked_(std::make_unique<NetworkedLog>()) {
    {
        std::lock_guard<std::mutex> guard(writer_->fileLock);
        writer_->rotateLocked();
    }
    writer_->start();
}

Logger::~Logger() {
    writer_->stop();
    std::lock_guard<std::mutex> guard(writer_->fileLock);
    if (writer_->file) fclose(writer_->file);
    writer_->file = nullptr;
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
    flush();
    std::lock_guard<std::mutex> guard(writer_->fileLock);
    writer_->rotateLocked();
}

void Logger::flush() { writer_->flush(std::nullopt); }

void Logger::startWriter() { writer_->start(); }

void Logger::stopWriter() { writer_->stop(); }

bool Logger::flush(std::chrono::milliseconds limit) { return writer_->flush(std::chrono::steady_clock::now() + limit); }

void Logger::log(int level, const char* text) {
    LogBusyScope busy;
    if (!busy.entered()) return;
    LogGates& gates = LogGates::get();
    if (!gates.allows(level)) return;
    bool networkedEnded = writeLine(level, text, !gates.showsTokens(), true);
    // The copy's last word follows the line that found its time up, and stays local.
    if (networkedEnded && gates.allows(LOG_LEVEL_DEBUG))
        writeLine(LOG_LEVEL_DEBUG, "Time is up, disabling networked logging.", false, false);
}

bool Logger::writeLine(int level, const char* text, bool mask, bool networked) {
    std::size_t textLength = std::strlen(text);
    char* line = tThreadLine.line;
    std::string longLine;
    if (textLength > kTextBytes) {
        // Only a direct call can pass more than logMessage's buffer holds.
        longLine.resize(kLineHeadBytes + textLength + 1);
        line = longLine.data();
    }
    std::size_t length = formatLineHead(line, level);
    std::memcpy(line + length, text, textLength);
    if (mask) maskTokenSpan(line + length, textLength);
    bool networkedEnded = networked && sendNetworked(level, std::string_view(line + length, textLength));
    length += textLength;
    if (textLength == 0 || text[textLength - 1] != '\n') line[length++] = '\n';
    writer_->submit(line, length);
    return networkedEnded;
}

bool Logger::enableNetworkedLogging(int minutes) { return networked_->enable(minutes, *this); }

bool Logger::sendNetworked(int level, std::string_view maskedText) {
    if (!networked_->isOn()) return false;
    // The copy leaves the machine in cleartext: tokens stay masked even where logTokens shows
    // them in the file.
    std::string masked(maskedText);
    maskTokenSpan(masked.data(), masked.size());
    return networked_->send(level, masked);
}

}  // namespace vorn::server
