#pragma once
// The app settings as a device manager reads them: the switches that decide whether its discovery
// responder runs.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/servers/VNKDeviceManager.h"

#include <memory>

// The settings reach a participant through its feature assistant; the bridge owns one.
class VNKDeviceManagerSettingsParticipant : public platform::runtime::Object, public VNKSettingsParticipant {
public:
    VN_CLASS(VNKDeviceManagerSettingsParticipant, Object)
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        return VNKSettingsPropertyWithProtocol(VNKSettings::protocol());
    }
};

class VNKDeviceManagerAppSettings : public VNKDeviceManagerSettings {
public:
    VNKDeviceManagerAppSettings();

    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override;
    void observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, std::function<void()> block) override;

private:
    const std::shared_ptr<VNKDeviceManagerSettingsParticipant> participant_;
};
