/*
 * Ties remote logging to one stored switch: its observer starts and stops the sink, and the expiry
 * check ends a session merely by writing false to that switch. A repeating timer runs the check
 * during a session, against an end date kept in the settings.
 */
#include "app/shell/VNNetworkLogManager.h"

#include "app/shell/VNAppSettings.h"
#include "platform/log/RemoteSyslogSink.h"

using platform::foundation::Date;
using platform::foundation::Value;

// The check comes first so that a switch left on with a missing or past date is turned off before
// observation can start a session from it.
void VNNetworkLogManager::init() {
    checkForExpiration();
    configureObservations();
}

std::optional<platform::runtime::Property> VNNetworkLogManager::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNSettings::protocol());
}

void VNNetworkLogManager::checkForExpiration() {
    Value disableDate = objectForSettingWithKeyPath(VNSettingKeyPathNetworkLoggingDisableDate);
    const Date* date = disableDate.date();
    const Date now = Date::now();
    // A date further ahead than one window can only come from a clock set back since the
    // switch-on: read literally it would keep lines going out for as long as the clock was moved.
    const bool expired = !date || *date < now || *date > now.dateByAddingTimeInterval(VNNetworkLoggingDuration);
    // With the 1200 s window, a switch-on at 12:00 stores 12:20. At 12:21 that is past; with the
    // clock set back to 11:00 it lies beyond 11:20. Both count as expired, as does a missing date.
    if (expired) setObjectForSettingWithKeyPath(Value(false), VNSettingKeyPathNetworkLoggingEnabled);
}

void VNNetworkLogManager::configureObservations() {
    std::weak_ptr<VNNetworkLogManager> weak = std::static_pointer_cast<VNNetworkLogManager>(shared_from_this());
    observeSettingWithKeyPath(VNSettingKeyPathNetworkLoggingEnabled,
                              VNKSettingsObservingOptionInitial | VNKSettingsObservingOptionOwnChanges |
                                  VNKSettingsObservingOptionOtherChanges | VNKSettingsObservingOptionUserChange,
                              [weak](const Value&, const Value& value) {
                                  if (auto self = weak.lock()) self->enabledDidChange(value.boolValue());
                              });
}

void VNNetworkLogManager::enabledDidChange(bool enabled) {
    // Dropping the old timer first leaves at most one running, even when the switch reports true
    // twice.
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (!enabled) {
        stopLogging();
        return;
    }
    setObjectForSettingWithKeyPath(Value(Date::now().dateByAddingTimeInterval(VNNetworkLoggingDuration)),
                                   VNSettingKeyPathNetworkLoggingDisableDate);
    scheduleTimer();
    startLogging();
}

void VNNetworkLogManager::scheduleTimer() {
    // The manager owns the timer, so a strong capture would be a cycle keeping both alive.
    std::weak_ptr<VNNetworkLogManager> weak = std::static_pointer_cast<VNNetworkLogManager>(shared_from_this());
    timer_ = platform::dispatch::Timer::scheduledTimer(VNNetworkLoggingCheckInterval, true, [weak](platform::dispatch::Timer&) {
        if (auto self = weak.lock()) self->checkForExpiration();
    });
}

void VNNetworkLogManager::startLogging() {
    VN_LOG_INFO("Starting network logging");
    // A second switch-on while logging keeps the one sink.
    if (!logging_) platform::log::LogFacility::shared().addSink(remoteSyslogLogger_);
    logging_ = true;
}

void VNNetworkLogManager::stopLogging() {
    // Detached before the pending lines are cancelled, so that logging does not refill the queue
    // afterwards.
    platform::log::LogFacility::shared().removeSink(remoteSyslogLogger_);
    // Lines still waiting for the service stay on the device.
    if (auto remote = std::dynamic_pointer_cast<platform::log::RemoteSyslogSink>(remoteSyslogLogger_)) remote->cancelPending();
    logging_ = false;
    VN_LOG_INFO("Stopped network logging");
}
