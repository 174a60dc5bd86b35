#pragma once
// The app's settings beside the kit's: whether the first run has finished, and the network log's
// switch with the moment it turns itself off. Both are stored device-wide under the names older
// releases used.

#include "app/firstrun/VNFirstRunSettings.h"
#include "kit/Settings/VNKSettingsProtocols.h"

inline const std::string VNSettingKeyPathNetworkLoggingEnabled = "logging.network.enabled";
inline const std::string VNSettingKeyPathNetworkLoggingDisableDate = "logging.network.disableDate";

class VNNetworkLoggingSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNNetworkLoggingSettings, VNKSettingsView)
    VNK_SETTING_BOOL(enabled, setEnabled)
};

class VNLoggingSettings : public VNKLoggingSettings {
    VNK_SETTINGS_VIEW(VNLoggingSettings, VNKLoggingSettings)
    VNK_SETTING_GROUP(VNNetworkLoggingSettings, network)
};

class VNSettings : public VNKSettings {
    VNK_SETTINGS_VIEW(VNSettings, VNKSettings)
    VNK_SETTING_GROUP(VNFirstRunSettings, firstRun)
    VNK_SETTING_GROUP(VNLoggingSettings, logging)
};
