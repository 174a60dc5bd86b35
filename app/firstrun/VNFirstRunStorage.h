#pragma once
// Whether the first run has been seen through on this device, and the one moment it is. The flag
// is a device-wide setting, read under the name older releases stored it as well.

#include "app/firstrun/VNFirstRunSettings.h"
#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Settings/VNKSettingsAssistant.h"

#include <string>

// Posted once the first run has been seen through (the storage as object).
inline const std::string VNFirstRunStorageFirstRunFinished = "VNFirstRunStorageFirstRunFinished";

class VNFirstRunStorage : public platform::runtime::Object, public NSNotificationCenterParticipant, public VNKSettingsParticipant {
    VN_CLASS(VNFirstRunStorage, Object)

    virtual bool hasFirstRunBeenShown();
    // Sets the flag and posts the notice, both only the first time.
    virtual void headsUpFirstRunShown();
    // The flag keeps its value: showing the first run again does not make it unseen.
    virtual void headsUpFirstRunNotShown() {}

    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;
};
