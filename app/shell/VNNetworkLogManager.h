#pragma once
// Sends the app's log lines to the remote syslog service for at most twenty minutes after the
// user switches network logging on, then switches it off again: the switch-off date is set when
// logging starts and checked every thirty seconds on the main run loop.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <memory>

inline constexpr double VNNetworkLoggingDuration = 1200;
inline constexpr double VNNetworkLoggingCheckInterval = 30;

class VNNetworkLogManager : public platform::runtime::Object, public VNKSettingsParticipant {
    VN_CLASS(VNNetworkLogManager, Object)

    explicit VNNetworkLogManager(std::shared_ptr<platform::log::LogSink> remoteSyslogLogger)
        : remoteSyslogLogger_(std::move(remoteSyslogLogger)) {}
    // Make it with vn::make: checks the expiry, then observes the switch.
    void init() override;

    const std::shared_ptr<platform::log::LogSink>& remoteSyslogLogger() const { return remoteSyslogLogger_; }
    const std::shared_ptr<platform::dispatch::Timer>& timer() const { return timer_; }
    bool isLogging() const { return logging_; }

    void startLogging();
    void stopLogging();
    void scheduleTimer();
    void checkForExpiration();
    void configureObservations();

    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;

private:
    void enabledDidChange(bool enabled);

    std::shared_ptr<platform::log::LogSink> remoteSyslogLogger_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    bool logging_ = false;
};
