#include "kit/servermanager/VNKDeviceManagerAppSettings.h"

VNKDeviceManagerAppSettings::VNKDeviceManagerAppSettings() : participant_(std::make_shared<VNKDeviceManagerSettingsParticipant>()) {}

platform::foundation::Value VNKDeviceManagerAppSettings::objectForSettingWithKeyPath(const std::string& keyPath) {
    return participant_->objectForSettingWithKeyPath(keyPath);
}

void VNKDeviceManagerAppSettings::observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, std::function<void()> block) {
    // At once, then after a change from anywhere, a user's included.
    participant_->observeSettingsWithKeyPaths(
        keyPaths,
        VNKSettingsObservingOptionInitial | VNKSettingsObservingOptionOwnChanges | VNKSettingsObservingOptionOtherChanges |
            VNKSettingsObservingOptionUserChange,
        [block = std::move(block)](const std::string&, const platform::foundation::Value&, const platform::foundation::Value&) {
            if (block) block();
        });
}
