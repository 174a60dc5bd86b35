#pragma once
// Whether the mini player switches to the full-screen player by itself after 30 idle seconds,
// offered as a setting beside a server's settings. It lives on the device, in the local player's
// settings group: changing it sends nothing to any server.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/model/VNKServerSettingModel.h"

class VNKInlinePlayerAutoFullscreenSettingModel : public VNKServerSettingModel, public VNKSettingsParticipant {
    VNK_MODEL(VNKInlinePlayerAutoFullscreenSettingModel, VNKServerSettingModel)

public:
    inline static const std::string kIdentifier = "autoFullscreen";

    void init() override;
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;

    bool boolValue() const override;
    void setBoolValue(bool value) override;
    // Completes at once with no error: there is no server to tell.
    void sendValueWithCompletionHandler(SendCompletion completion) const override;

private:
    VNKLocalPlayerSettings localPlayerSettings() const;
};
