#pragma once
// The crash reporter. While the app runs, its log sink keeps the latest lines in the session file
// of the reports directory beside a marker; a clean end removes the marker. A marker found at the
// next start means the previous run crashed: its lines become a report, and the delegate decides
// whether it is sent (moved to the outbox, from where an uploader would take it) or discarded.
// A report whose answer never came is asked about again at the next start, before a newer one.
// Reports carry the user fields and named custom values that were current when the run ended.

#include "platform/log/LogFacility.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::log {

struct CrashReport {
    std::string log;       // the crashed run's last lines
    std::string metadata;  // its user fields and custom values, one "key: value" per line
};

class CrashReporterDelegate {
public:
    virtual ~CrashReporterDelegate() = default;
    // Answer true to send the report of the crashed previous run, false to discard it.
    virtual void crashReporterDidFindReportOfPreviousRun(const CrashReport& report, std::function<void(bool send)> completion) = 0;
};

class CrashReporter : public std::enable_shared_from_this<CrashReporter> {
public:
    static std::shared_ptr<CrashReporter> shared();
    CrashReporter() = default;

    void setDelegate(std::weak_ptr<CrashReporterDelegate> delegate);
    std::shared_ptr<CrashReporterDelegate> delegate() const;

    std::optional<std::string> userIdentifier() const;
    void setUserIdentifier(std::optional<std::string> identifier);
    std::optional<std::string> userName() const;
    void setUserName(std::optional<std::string> name);
    std::optional<std::string> userEmail() const;
    void setUserEmail(std::optional<std::string> email);
    std::optional<std::string> customValue(const std::string& key) const;
    void setCustomValue(const std::string& key, std::optional<std::string> value);

    // Starts the reporter (with its usage-analytics companion, which here only counts starts):
    // offers the reports still unanswered and the previous run's, oldest first, then opens this
    // run's session in `directory`.
    void startWithAnalytics(const std::string& directory);
    bool isStarted() const;
    // The run ends cleanly: no report at the next start.
    void stop();
    std::string reportsDirectory() const;
    std::vector<std::string> sentReports() const;  // paths in the outbox, oldest first

    // The sink that feeds the session's lines (one instance per reporter).
    std::shared_ptr<LogSink> logSink();
    void appendLine(const std::string& line);

private:
    void writeMetadataLocked();
    void appendLineLocked(const std::string& line);
    std::string metadataLocked() const;

    mutable std::mutex m_;
    std::weak_ptr<CrashReporterDelegate> delegate_;
    std::optional<std::string> userIdentifier_, userName_, userEmail_;
    std::map<std::string, std::string> custom_;
    std::string directory_;
    bool started_ = false;
    std::vector<std::string> pending_;  // lines logged before the start
    std::shared_ptr<LogSink> sink_;
};

// Hands each formatted line to the crash reporter's session log.
class CrashReporterSink final : public LogSink {
public:
    explicit CrashReporterSink(std::weak_ptr<CrashReporter> reporter) : reporter_(std::move(reporter)) {}
    void setFormatter(std::shared_ptr<class LogFormatter> formatter);
    void write(const LogMessage& message) override;

private:
    std::weak_ptr<CrashReporter> reporter_;
    std::mutex m_;
    std::shared_ptr<class LogFormatter> formatter_;
};

}  // namespace platform::log
