#pragma once
// The user's consent to crash reports ("CrashReportingEnabled", on by default), the answer to
// the crash reporter when it finds the report of a crashed previous run, and the user and
// experiment data the reporter attaches to reports, kept current across account changes.

#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/CrashReporter.h"

#include <memory>

inline const std::string VNCrashReportingEnabledKey = "CrashReportingEnabled";

class VNCrashReportingManager : public platform::runtime::Object,
                                public VNKRemoteFeatureManagerParticipant,
                                public VNKAccountControllerDelegate,
                                public platform::log::CrashReporterDelegate {
    VN_CLASS(VNCrashReportingManager, Object)

    explicit VNCrashReportingManager(std::shared_ptr<platform::log::CrashReporter> crashReporter);
    // Make it with vn::make: becomes the reporter's delegate and follows the remote features.
    void init() override;

    const std::shared_ptr<platform::log::CrashReporter>& crashReporter() const { return crashReporter_; }
    bool crashReportingEnabled() const;
    void setCrashReportingEnabled(bool enabled);
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    void setAccountController(std::shared_ptr<VNKAccountController> controller);

    void updateUserInfoWithAccount(const std::shared_ptr<VNKAccount>& account);
    void updateExperiments();

    // VNKAccountControllerDelegate
    void accountControllerWillChangeAccount(VNKAccountController& controller) override;
    void accountControllerDidChangeAccount(VNKAccountController& controller) override;
    // CrashReporterDelegate
    void crashReporterDidFindReportOfPreviousRun(const platform::log::CrashReport& report,
                                                 std::function<void(bool send)> completion) override;

private:
    std::shared_ptr<platform::log::CrashReporter> crashReporter_;
    std::shared_ptr<VNKAccountController> accountController_;
    platform::foundation::NotificationToken featuresObservation_;
};
