#include "platform/log/CrashReporter.h"
#include "platform/base/FileContents.h"

#include "platform/base/Clock.h"
#include "platform/log/LogSinks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::log {

namespace fs = std::filesystem;

namespace {
constexpr const char* kMarker = "session.running";
constexpr const char* kSessionLog = "session.log";
constexpr const char* kSessionMetadata = "session.metadata";
constexpr size_t kSessionLogLimit = 256 * 1024;

std::string readFile(const fs::path& path) { return readFileContents(path.string()).value_or(std::string()); }
}  // namespace

std::shared_ptr<CrashReporter> CrashReporter::shared() {
    static auto reporter = std::make_shared<CrashReporter>();
    return reporter;
}

void CrashReporter::setDelegate(std::weak_ptr<CrashReporterDelegate> delegate) {
    std::lock_guard g(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<CrashReporterDelegate> CrashReporter::delegate() const {
    std::lock_guard g(m_);
    return delegate_.lock();
}

#define VN_CRASH_FIELD(getter, setter, member) \
    std::optional<std::string> CrashReporter::getter() const { \
        std::lock_guard g(m_); \
        return member; \
    } \
    void CrashReporter::setter(std::optional<std::string> value) { \
        std::lock_guard g(m_); \
        member = std::move(value); \
        writeMetadataLocked(); \
    }
VN_CRASH_FIELD(userIdentifier, setUserIdentifier, userIdentifier_)
VN_CRASH_FIELD(userName, setUserName, userName_)
VN_CRASH_FIELD(userEmail, setUserEmail, userEmail_)
#undef VN_CRASH_FIELD

std::optional<std::string> CrashReporter::customValue(const std::string& key) const {
    std::lock_guard g(m_);
    auto it = custom_.find(key);
    return it == custom_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void CrashReporter::setCustomValue(const std::string& key, std::optional<std::string> value) {
    std::lock_guard g(m_);
    if (value) {
        custom_[key] = *value;
    } else {
        custom_.erase(key);
    }
    writeMetadataLocked();
}

std::string CrashReporter::metadataLocked() const {
    std::ostringstream out;
    if (userIdentifier_) out << "userIdentifier: " << *userIdentifier_ << "\n";
    if (userName_) out << "userName: " << *userName_ << "\n";
    if (userEmail_) out << "userEmail: " << *userEmail_ << "\n";
    for (const auto& [key, value] : custom_) out << key << ": " << value << "\n";
    return out.str();
}

void CrashReporter::writeMetadataLocked() {
    if (!started_) return;
    std::ofstream(fs::path(directory_) / kSessionMetadata, std::ios::trunc) << metadataLocked();
}

void CrashReporter::startWithAnalytics(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(fs::path(directory) / "outbox", ec);
    const fs::path marker = fs::path(directory) / kMarker;
    if (fs::exists(marker, ec)) {
        CrashReport report{readFile(fs::path(directory) / kSessionLog), readFile(fs::path(directory) / kSessionMetadata)};
        // The report is set aside first, so a crash while the delegate decides loses nothing.
        const fs::path pending = fs::path(directory) / "pending.report";
        std::ofstream out(pending, std::ios::trunc);
        out << report.metadata << "\n" << report.log;
        out.close();
        // A piece of the report (a full disk) would reach the outbox as if it were the whole.
        if (out.fail()) fs::remove(pending, ec);
        fs::remove(marker, ec);
        auto answer = [directory, pending](bool send) {
            std::error_code e;
            if (!fs::exists(pending, e)) return;
            if (!send) {
                fs::remove(pending, e);
                return;
            }
            const double now = dispatch::Clock::seconds(dispatch::Clock::shared()->now().time_since_epoch());
            char name[64];
            std::snprintf(name, sizeof name, "%017.3f.report", now);
            fs::rename(pending, fs::path(directory) / "outbox" / name, e);
        };
        if (auto d = delegate()) {
            d->crashReporterDidFindReportOfPreviousRun(report, answer);
        } else {
            answer(true);
        }
    }
    std::vector<std::string> pendingLines;
    {
        std::lock_guard g(m_);
        directory_ = directory;
        started_ = true;
        pendingLines.swap(pending_);
        std::ofstream(fs::path(directory) / kSessionLog, std::ios::trunc);
        std::ofstream(marker, std::ios::trunc) << "running\n";
        writeMetadataLocked();
    }
    for (const auto& line : pendingLines) appendLine(line);
}

bool CrashReporter::isStarted() const {
    std::lock_guard g(m_);
    return started_;
}

void CrashReporter::stop() {
    std::lock_guard g(m_);
    if (!started_) return;
    started_ = false;
    std::error_code ec;
    fs::remove(fs::path(directory_) / kMarker, ec);
}

std::string CrashReporter::reportsDirectory() const {
    std::lock_guard g(m_);
    return directory_;
}

std::vector<std::string> CrashReporter::sentReports() const {
    std::vector<std::string> reports;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(reportsDirectory()) / "outbox", ec), end; !ec && it != end; it.increment(ec)) {
        reports.push_back(it->path().string());
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

std::shared_ptr<LogSink> CrashReporter::logSink() {
    std::lock_guard g(m_);
    if (!sink_) sink_ = std::make_shared<CrashReporterSink>(weak_from_this());
    return sink_;
}

void CrashReporter::appendLine(const std::string& line) {
    std::lock_guard g(m_);
    if (!started_) {
        if (pending_.size() < 1000) pending_.push_back(line);
        return;
    }
    const fs::path path = fs::path(directory_) / kSessionLog;
    std::error_code ec;
    if (fs::file_size(path, ec) > kSessionLogLimit) {
        // Keep the newer half: the last lines before a crash are the ones that tell.
        std::string text = readFile(path);
        text.erase(0, text.size() / 2);
        if (auto cut = text.find('\n'); cut != std::string::npos) text.erase(0, cut + 1);
        std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    }
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
}

void CrashReporterSink::setFormatter(std::shared_ptr<LogFormatter> formatter) {
    std::lock_guard g(m_);
    formatter_ = std::move(formatter);
}

void CrashReporterSink::write(const LogMessage& message) {
    std::shared_ptr<LogFormatter> f;
    {
        std::lock_guard g(m_);
        f = formatter_;
    }
    std::string line = f ? f->formatLogMessage(message) : message.message;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (auto reporter = reporter_.lock()) reporter->appendLine(line);
}

}  // namespace platform::log
