/*
 * Keeps the crash reporter supplied with the account's user, a client identifier and the enabled
 * experiments, and answers with the user's consent when it finds an old report. Account changes go
 * through updateUserInfoWithAccount, which ends in updateExperiments; remote feature changes go
 * straight to the latter. init must follow construction, because it hooks the object up as
 * delegate and observer.
 */
#include "app/shell/VNCrashReportingManager.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/LogFacility.h"

#include <mutex>

using platform::foundation::Dictionary;
using platform::foundation::UserDefaults;
using platform::foundation::Value;

namespace {
// Registered defaults live with the defaults object, which a reset replaces: registering again
// each time costs nothing and keeps consent on by default whichever object is current.
void registerConsentDefault() {
    UserDefaults::standardUserDefaults()->registerDefaults(Dictionary{{VNCrashReportingEnabledKey, Value(true)}});
}
}  // namespace

VNCrashReportingManager::VNCrashReportingManager(std::shared_ptr<platform::log::CrashReporter> crashReporter)
    : crashReporter_(std::move(crashReporter)) {
    registerConsentDefault();
}

void VNCrashReportingManager::init() {
    // shared_from_this works only once a shared_ptr owns the object, which is why this is not in
    // the constructor. The observer captures weakly, so the observation does not keep the manager
    // alive.
    auto self = std::static_pointer_cast<VNCrashReportingManager>(shared_from_this());
    if (crashReporter_) crashReporter_->setDelegate(std::static_pointer_cast<platform::log::CrashReporterDelegate>(self));
    std::weak_ptr<VNCrashReportingManager> weak = self;
    featuresObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKRemoteFeatureManagerDidChangeNotification, nullptr, [weak](const platform::foundation::Notification&) {
            if (auto strong = weak.lock()) strong->updateExperiments();
        });
}

bool VNCrashReportingManager::crashReportingEnabled() const {
    registerConsentDefault();
    // A stored choice wins over the registered default, so true is read only until the user has
    // turned reporting off.
    return UserDefaults::standardUserDefaults()->objectForKey(VNCrashReportingEnabledKey).boolValue();
}

void VNCrashReportingManager::setCrashReportingEnabled(bool enabled) {
    UserDefaults::standardUserDefaults()->setObjectForKey(Value(enabled), VNCrashReportingEnabledKey);
    UserDefaults::standardUserDefaults()->synchronize();
}

void VNCrashReportingManager::setAccountController(std::shared_ptr<VNKAccountController> controller) {
    // The old controller lets go of this object only if it still points here; a delegate set since
    // by someone else stays. A null controller is allowed and clears the user's name and email.
    if (accountController_ && accountController_->delegate().get() == this) accountController_->setDelegate(nullptr);
    accountController_ = std::move(controller);
    if (accountController_) {
        accountController_->setDelegate(
            std::static_pointer_cast<VNKAccountControllerDelegate>(std::static_pointer_cast<VNCrashReportingManager>(shared_from_this())));
    }
    updateUserInfoWithAccount(accountController_ ? accountController_->account() : nullptr);
}

// Name and email are cleared before the switch, so a report made in between does not carry the old
// account's.
void VNCrashReportingManager::accountControllerWillChangeAccount(VNKAccountController&) { updateUserInfoWithAccount(nullptr); }

void VNCrashReportingManager::accountControllerDidChangeAccount(VNKAccountController& controller) {
    updateUserInfoWithAccount(controller.account());
}

void VNCrashReportingManager::updateUserInfoWithAccount(const std::shared_ptr<VNKAccount>& account) {
    if (crashReporter_) {
        crashReporter_->setUserName(account ? account->username : std::nullopt);
        crashReporter_->setUserEmail(account ? account->email : std::nullopt);
        crashReporter_->setUserIdentifier(VNKUniqueClientIdentifier());
    }
    updateExperiments();
}

void VNCrashReportingManager::updateExperiments() {
    if (!crashReporter_) return;
    std::string list;
    // Two features "a" and "b" give "a,b". With none enabled the empty string is still set,
    // replacing the earlier list.
    for (const auto& uuid : enabledFeatureUUIDs()) list += (list.empty() ? "" : ",") + uuid;
    crashReporter_->setCustomValue("Experiments", list);
}

void VNCrashReportingManager::crashReporterDidFindReportOfPreviousRun(const platform::log::CrashReport&,
                                                                      std::function<void(bool send)> completion) {
    // Consent is read when the report turns up, so the latest choice decides, even for a crash
    // that came before it.
    const bool send = crashReportingEnabled();
    VN_LOG_INFO(std::string("Detected crash report for last execution; ") + (send ? "sending" : "not sending (crash reporting disabled)"));
    if (completion) completion(send);
}
