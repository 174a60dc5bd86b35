#include "platform/log/LogSinks.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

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
    impl_->sink->log(record);
    // Error lines are handed over synchronously so that they survive a crash right after them.
    if (message.flag & LogFlagError) impl_->sink->flush();
}

void FormattingLogSink::flush() { impl_->sink->flush(); }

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

}  // namespace platform::log
