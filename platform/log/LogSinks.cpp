#include "platform/log/LogSinks.h"

#include "platform/log/RotatingFileSink.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/base/Clock.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>

#include <sys/stat.h>

namespace platform::log {

struct FormattingLogSink::Impl {
    explicit Impl(std::shared_ptr<spdlog::sinks::sink> s) : sink(std::move(s)) {
        // The line is complete when it reaches spdlog: its own pattern only adds the line end.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, std::string("\n")));
    }
    std::shared_ptr<spdlog::sinks::sink> sink;
    mutable std::mutex m;
    std::shared_ptr<LogFormatter> formatter;
};

FormattingLogSink::FormattingLogSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FormattingLogSink::~FormattingLogSink() = default;

std::shared_ptr<LogFormatter> FormattingLogSink::formatter() const {
    std::lock_guard g(impl_->m);
    return impl_->formatter;
}

void FormattingLogSink::setFormatter(std::shared_ptr<LogFormatter> formatter) {
    std::lock_guard g(impl_->m);
    impl_->formatter = std::move(formatter);
}

void FormattingLogSink::write(const LogMessage& message) {
    auto f = formatter();
    std::string text = f ? f->formatLogMessage(message) : message.message;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    spdlog::level::level_enum level = spdlog::level::info;
    switch (message.flag) {
        case LogFlagError: level = spdlog::level::err; break;
        case LogFlagWarning: level = spdlog::level::warn; break;
        case LogFlagDebug: level = spdlog::level::debug; break;
        case LogFlagVerbose: level = spdlog::level::trace; break;
        default: break;
    }
    spdlog::details::log_msg record(spdlog::source_loc{}, "vorn", level, spdlog::string_view_t(text));
    // A file that cannot be written (a full disk) costs its lines, never the app: thrown out of
    // here, the failure would end the process from the log writer's thread, or reach the code
    // that logged an error.
    try {
        impl_->sink->log(record);
        // Error lines are handed over synchronously so that they survive a crash right after them.
        if (message.flag & LogFlagError) impl_->sink->flush();
    } catch (const spdlog::spdlog_ex&) {
    }
}

void FormattingLogSink::flush() {
    try {
        impl_->sink->flush();
    } catch (const spdlog::spdlog_ex&) {
    }
}

ConsoleLogSink::ConsoleLogSink(std::shared_ptr<LogFormatter> formatter)
    : FormattingLogSink(std::make_unique<Impl>(std::make_shared<spdlog::sinks::stdout_sink_mt>())) {
    setFormatter(std::move(formatter));
}

SystemLogSink::SystemLogSink(std::shared_ptr<LogFormatter> formatter)
    : FormattingLogSink(std::make_unique<Impl>(std::make_shared<spdlog::sinks::stderr_sink_mt>())) {
    setFormatter(std::move(formatter));
}

RotatingFileLogSink::RotatingFileLogSink(const std::string& path, size_t maxBytes, size_t maxFiles, std::shared_ptr<LogFormatter> formatter)
    : FormattingLogSink(std::make_unique<Impl>(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxBytes, maxFiles))) {
    setFormatter(std::move(formatter));
}

namespace {

namespace fs = std::filesystem;

bool isLogFileOf(const fs::path& path, const std::string& prefix) {
    const std::string name = path.filename().string();
    return name.size() > prefix.size() + 5 && name.compare(0, prefix.size() + 1, prefix + " ") == 0 &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

std::vector<std::string> logFilesIn(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && isLogFileOf(it->path(), prefix)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// spdlog's file helper tries an open five times, 10 ms apart, before it gives up: where no file
// can be had (a folder on a read-only mount) every line would wait that long, and behind it every
// line queued and every error that waits for them. One try of our own tells first, after making
// the folder as the helper would.
bool canOpenForAppending(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Size- and age-rotated files under spdlog's file helper.
class SizeAndAgeRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SizeAndAgeRotatingSink(RotatingFileSink::Options options) : options_(std::move(options)) {
        std::error_code ec;
        fs::create_directories(options_.directory, ec);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const double now = dispatch::Clock::seconds(dispatch::Clock::shared()->now().time_since_epoch());
        if (!opened_ && !triedNewest_) {
            triedNewest_ = true;
            openNewest(now);
        }
        // Removed or renamed from outside, the file would take the lines until its size or age
        // where nobody finds them.
        if (opened_ && !stillNamed()) openNext(now);
        const bool tooOld = opened_ && now - openedAt_ >= options_.rollingSeconds;
        bool tooBig = opened_ && size_ > 0 && size_ + formatted.size() > options_.maxBytes;
        if (tooBig && !tooOld) {
            size_ = sizeReached();
            tooBig = size_ > 0 && size_ + formatted.size() > options_.maxBytes;
        }
        if (!opened_ || tooOld || tooBig) openNext(now);
        if (!opened_) return;
        file_.write(formatted);
        size_ += formatted.size();
    }
    void flush_() override {
        if (opened_) file_.flush();
    }

private:
    // Whether the open file is still the one at the name it was opened under. A name that cannot
    // be looked up now (no permission) counts as still naming it.
    bool stillNamed() const {
        if (!openKnown_) return true;
        struct stat named {};
        if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
        return named.st_dev == open_.st_dev && named.st_ino == open_.st_ino;
    }

    spdlog::file_event_handlers fileEvents() {
        spdlog::file_event_handlers events;
        events.after_open = [this](const spdlog::filename_t&, std::FILE* stream) { openKnown_ = ::fstat(::fileno(stream), &open_) == 0; };
        return events;
    }

    // What reached the open file. Lines a full disk did not take are not in it: counted, they
    // would start file after file and delete the older ones for files holding nothing.
    size_t sizeReached() {
        try {
            file_.flush();
        } catch (const spdlog::spdlog_ex&) {
            // the lines the disk did not take are lost either way
        }
        try {
            return file_.size();
        } catch (const spdlog::spdlog_ex&) {
            return size_;
        }
    }

    // A run goes on in the newest file of earlier runs, from the age and size that file has, so
    // that restarts do not each take a file of the few that are kept.
    void openNewest(double now) {
        auto files = logFilesIn(options_.directory, options_.prefix);
        if (files.empty()) return;
        const std::string& newest = files.back();
        auto started = startOf(newest);
        if (!started || now < *started || now - *started >= options_.rollingSeconds) return;
        std::error_code ec;
        const auto size = fs::file_size(newest, ec);
        if (ec || size >= options_.maxBytes || !canOpenForAppending(newest)) return;
        try {
            file_.open(newest, false);
        } catch (const spdlog::spdlog_ex&) {
            return;
        }
        opened_ = true;
        openedAt_ = *started;
        size_ = size_t(size);
        path_ = newest;
    }

    // The start time a file's name carries (see nextName), in seconds since the epoch.
    std::optional<double> startOf(const std::string& path) const {
        const std::string name = fs::path(path).filename().string();
        int year, month, day, hour, minute, second, millisecond;
        if (std::sscanf(name.c_str() + options_.prefix.size() + 1, "%4d-%2d-%2d--%2d-%2d-%2d-%3d", &year, &month, &day, &hour, &minute,
                        &second, &millisecond) != 7)
            return std::nullopt;
        std::tm utc{};
        utc.tm_year = year - 1900;
        utc.tm_mon = month - 1;
        utc.tm_mday = day;
        utc.tm_hour = hour;
        utc.tm_min = minute;
        utc.tm_sec = second;
        return double(timegm(&utc)) + millisecond / 1000.0;
    }

    void openNext(double now) {
        if (opened_) file_.close();
        opened_ = false;
        const std::string path = nextName(now);
        if (!canOpenForAppending(path)) return;
        try {
            file_.open(path, false);
        } catch (const spdlog::spdlog_ex&) {
            return;  // a file that cannot be opened costs its lines, never the app
        }
        opened_ = true;
        openedAt_ = now;
        size_ = 0;
        path_ = path;
        // The oldest files go, never the one just opened. After the clock went back, names no
        // longer sort by age: the new file sorts before the files kept, and trimming by name alone
        // would drop every line until the clock caught up. A file named after now was started
        // before the clock went back, so those count as the oldest.
        auto files = logFilesIn(options_.directory, options_.prefix);
        const auto openName = fs::path(path).filename();
        files.erase(std::remove_if(files.begin(), files.end(), [&](const std::string& f) { return fs::path(f).filename() == openName; }),
                    files.end());
        std::stable_partition(files.begin(), files.end(), [&](const std::string& f) {
            auto started = startOf(f);
            return started && *started > now;
        });
        std::error_code ec;
        for (size_t i = 0; i + std::max<size_t>(options_.maxFiles, 1) <= files.size(); ++i) fs::remove(files[i], ec);
    }

    std::string nextName(double now) const {
        std::time_t seconds = std::time_t(now);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d--%02d-%02d-%02d-%03d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec, int((now - double(seconds)) * 1000) % 1000);
        // A sequence number keeps names apart (and in order) when two files start in one millisecond.
        const std::string base = options_.directory + "/" + options_.prefix + " " + stamp + "-";
        // After the highest number in use: a freed lower one would sort before newer files.
        int next = 0;
        for (const auto& existing : logFilesIn(options_.directory, options_.prefix)) {
            if (existing.compare(0, base.size(), base) != 0) continue;
            next = std::max(next, std::atoi(existing.c_str() + base.size()) + 1);
        }
        char sequence[16];
        std::snprintf(sequence, sizeof sequence, "%04d", next);
        std::string path = base + sequence + ".log";
        return path;
    }

    RotatingFileSink::Options options_;
    struct stat open_ {};
    bool openKnown_ = false;
    spdlog::details::file_helper file_{fileEvents()};
    std::string path_;
    bool opened_ = false;
    bool triedNewest_ = false;
    double openedAt_ = 0;
    size_t size_ = 0;
};

}  // namespace

RotatingFileSink::RotatingFileSink(Options options, std::shared_ptr<LogFormatter> formatter)
    : FormattingLogSink(std::make_unique<Impl>(std::make_shared<SizeAndAgeRotatingSink>(options))), options_(std::move(options)) {
    setFormatter(std::move(formatter));
}

std::vector<std::string> RotatingFileSink::logFiles() const { return logFilesIn(options_.directory, options_.prefix); }

}  // namespace platform::log
