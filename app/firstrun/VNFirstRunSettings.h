#pragma once
// The first-run settings group: whether the first run has been seen through on this device.

#include "kit/Settings/VNKSettingsProtocols.h"

inline const std::string VNSettingKeyPathFirstRunComplete = "firstRun.complete";

class VNFirstRunSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNFirstRunSettings, VNKSettingsView)
    VNK_SETTING_BOOL(complete, setComplete)
};
