#pragma once
// The history of app versions run on this device, kept in the keychain with the date each was
// first run. Apart from the bundle information because it works on versions, which themselves
// read the app's version from the bundle.

#include "platform/base/Value.h"
#include "platform/security/Keychain.h"

#include <memory>
#include <optional>
#include <string>

class VNKVersion;

class VNKAppVersionRecorder {
public:
    static inline const std::string HistoryKey = "VNKAppVersionHistory";

    // A keychain over the default backend, private to the app (service = bundle identifier).
    virtual std::shared_ptr<platform::security::Keychain> keychain() const;
    virtual ~VNKAppVersionRecorder() = default;

    // Short version text -> date first recorded; empty when missing or unreadable.
    platform::foundation::Dictionary history() const;
    void setHistory(const platform::foundation::Dictionary& history);
    std::string keyForVersion(const VNKVersion& version) const;
    // Records the running version unless it is known or older than one that ran before.
    virtual void recordVersion();
    std::optional<platform::foundation::Date> dateOfUpdateForVersion(const VNKVersion& version) const;
    // The version itself when it was run; else the first recorded version after it; else the
    // newest recorded one; null when nothing was ever recorded.
    std::shared_ptr<VNKVersion> recordedVersionClosestToVersion(const std::shared_ptr<VNKVersion>& version) const;
};
