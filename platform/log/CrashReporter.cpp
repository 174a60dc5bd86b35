#include "platform/log/CrashReporter.h"
#include "platform/base/FileContents.h"

#include "platform/base/Clock.h"
#include "platform/log/LogSinks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

constexpr const char* kSetAside = "pending";
constexpr const char* kReportExtension = ".report";

std::string readFile(const fs::path& path) { return readFileContents(path.string()).value_or(std::string()); }

// The number of a set-aside report: "pending.report" (the one fixed name of earlier versions) is
// 0, "pending-N.report" is N; any other name is none.
std::optional<uint64_t> setAsideNumber(const std::string& name) {
    const std::string plain = std::string(kSetAside) + kReportExtension;
    if (name == plain) return 0;
    const std::string prefix = std::string(kSetAside) + "-";
    const std::string extension = kReportExtension;
    if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return std::nullopt;
    }
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - extension.size();
    uint64_t number = 0;
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || number == 0) return std::nullopt;
    return number;
}

// The reports set aside and not yet answered, in the order they were set aside.
std::vector<fs::path> setAsideReports(const std::string& directory) {
    std::vector<std::pair<uint64_t, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto number = setAsideNumber(it->path().filename().string())) found.emplace_back(*number, it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

fs::path nextSetAsideName(const std::string& directory) {
    uint64_t highest = 0;
    for (const auto& path : setAsideReports(directory)) highest = std::max(highest, *setAsideNumber(path.filename().string()));
    return fs::path(directory) / (std::string(kSetAside) + "-" + std::to_string(highest + 1) + kReportExtension);
}

// A set-aside report back into its parts: the metadata lines, a blank line, then the log.
CrashReport splitReport(const std::string& text) {
    if (!text.empty() && text.front() == '\n') return CrashReport{text.substr(1), std::string()};
    const size_t blank = text.find("\n\n");
    if (blank == std::string::npos) return CrashReport{text, std::string()};
    return CrashReport{text.substr(blank + 2), text.substr(0, blank + 1)};
}

// Outbox names are the millisecond of sending; a report sent in a millisecond already taken
// (several reports answered at one launch) takes the next free one, so none replaces another
// and the names still sort in the order of sending.
void moveToOutbox(const fs::path& report, const fs::path& outbox) {
    static std::mutex naming;
    std::lock_guard g(naming);
    std::error_code ec;
    if (!fs::exists(report, ec)) return;
    const double now = dispatch::Clock::seconds(dispatch::Clock::shared()->now().time_since_epoch());
    const long long millis = std::llround(now * 1000);
    for (long long taken = 0; taken < 1000; ++taken) {
        const long long stamp = millis + taken;
        char name[64];
        std::snprintf(name, sizeof name, "%013lld.%03lld%s", stamp / 1000, stamp % 1000, kReportExtension);
        const fs::path target = outbox / name;
        if (fs::exists(target, ec)) continue;
        fs::rename(report, target, ec);
        return;
    }
    // Every name taken: the report stays set aside and is offered again at the next launch.
}

// Each field is one line: a break in a value (a user name from the account service may hold one)
// would start a forged field, and a blank line would end the fields there when a report set
// aside is read back, the rest taken for its log.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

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
    if (userIdentifier_) out << "userIdentifier: " << oneLine(*userIdentifier_) << "\n";
    if (userName_) out << "userName: " << oneLine(*userName_) << "\n";
    if (userEmail_) out << "userEmail: " << oneLine(*userEmail_) << "\n";
    for (const auto& [key, value] : custom_) out << oneLine(key) << ": " << oneLine(value) << "\n";
    return out.str();
}

void CrashReporter::writeMetadataLocked() {
    if (!started_) return;
    std::ofstream(fs::path(directory_) / kSessionMetadata, std::ios::trunc) << metadataLocked();
}

void CrashReporter::startWithAnalytics(const std::string& directory) {
    std::error_code ec;
    const fs::path outbox = fs::path(directory) / "outbox";
    fs::create_directories(outbox, ec);
    const fs::path marker = fs::path(directory) / kMarker;
    // Reports whose answer never came (the run ended while the user was asked) go first, oldest
    // first; each is asked about again, so a consent withdrawn since then is honoured.
    std::vector<std::pair<fs::path, CrashReport>> offers;
    std::vector<std::string> setAsideTexts;
    for (const auto& path : setAsideReports(directory)) {
        setAsideTexts.push_back(readFile(path));
        offers.emplace_back(path, splitReport(setAsideTexts.back()));
    }
    if (fs::exists(marker, ec)) {
        CrashReport report{readFile(fs::path(directory) / kSessionLog), readFile(fs::path(directory) / kSessionMetadata)};
        const std::string text = report.metadata + "\n" + report.log;
        // A launch the system ended between setting this report aside and removing the marker
        // left both: the report is among those offered above, and set aside once more it would be
        // offered, and sent, twice.
        if (std::find(setAsideTexts.begin(), setAsideTexts.end(), text) == setAsideTexts.end()) {
            // The report is set aside first, so a crash while the delegate decides loses nothing. It
            // is written under a name of its own, so a report left from an earlier run stays, and
            // renamed into place whole, so a crash while it is written never leaves a piece to offer.
            const fs::path pending = nextSetAsideName(directory);
            fs::path partial = pending;
            partial += ".part";
            std::ofstream out(partial, std::ios::trunc);
            out << text;
            out.close();
            // A piece of the report (a full disk) would reach the outbox as if it were the whole.
            if (out.fail()) {
                fs::remove(partial, ec);
            } else {
                fs::rename(partial, pending, ec);
                if (ec) fs::remove(partial, ec);
            }
            offers.emplace_back(pending, std::move(report));
        }
        fs::remove(marker, ec);
    }
    auto d = delegate();
    for (const auto& [pending, report] : offers) {
        auto answer = [outbox, pending](bool send) {
            if (send) {
                moveToOutbox(pending, outbox);
            } else {
                std::error_code e;
                fs::remove(pending, e);
            }
        };
        if (d) {
            d->crashReporterDidFindReportOfPreviousRun(report, answer);
        } else {
            answer(true);
        }
    }
    std::lock_guard g(m_);
    directory_ = directory;
    started_ = true;
    std::ofstream(fs::path(directory) / kSessionLog, std::ios::trunc);
    std::ofstream(marker, std::ios::trunc) << "running\n";
    writeMetadataLocked();
    // Under the same lock as the start: a line another thread logs now comes after these.
    for (const auto& line : pending_) appendLineLocked(line);
    pending_.clear();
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
    appendLineLocked(line);
}

void CrashReporter::appendLineLocked(const std::string& line) {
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
