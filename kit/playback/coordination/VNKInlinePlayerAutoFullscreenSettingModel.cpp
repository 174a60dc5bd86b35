/*
 * Presents a flag from the local player's settings group as a boolean server setting. init() fills
 * in the identifier, key and texts that describe the setting, while boolValue() and setBoolValue()
 * go straight to the VNKLocalPlayerSettings group, so no copy of the value is kept here. The send
 * step has nothing to transmit and just reports success.
 */
#include "kit/playback/coordination/VNKInlinePlayerAutoFullscreenSettingModel.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Settings/VNKSettingsProtocols.h"

VNK_MODEL_REGISTER(VNKInlinePlayerAutoFullscreenSettingModel);

namespace {
// The kit's texts of the news table; the English text when it has no translation.
std::string newsText(const std::string& text, const std::string& context) {
    auto bundle = vornKitBundle();
    if (!bundle) return text;
    // The lookup key is the context in parentheses followed by the English text, so editing either
    // string also changes which translation is found.
    return bundle->localizedStringForKeyValueTable("(" + context + ")" + text, text, "news");
}
}  // namespace

void VNKInlinePlayerAutoFullscreenSettingModel::init() {
    // Comes first so that the values set below win over anything the base sets.
    VNKServerSettingModel::init();
    iden = kIdentifier;
    // Gives "/private/settings/autoFullscreen".
    key = VNKStringWithFormat("/private/settings/%@", {platform::foundation::Value(kIdentifier)});
    label = newsText("Auto Switch to Fullscreen", "Title for a setting to automatically switch to a full screen player after 30 seconds");
    summary = newsText("Automatically switch to the full screen player when the mini player is active but idle for 30 seconds",
                       "Description for a setting to automatically switch to a full screen player after 30 seconds");
    type = VNKServerSettingTypeBoolean;
}

std::optional<platform::runtime::Property> VNKInlinePlayerAutoFullscreenSettingModel::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNKLocalPlayerSettings::protocol());
}

VNKLocalPlayerSettings VNKInlinePlayerAutoFullscreenSettingModel::localPlayerSettings() const {
    // The settings assistant is made on first use, which needs a non-const participant.
    return const_cast<VNKInlinePlayerAutoFullscreenSettingModel*>(this)->settingsAs<VNKLocalPlayerSettings>();
}

bool VNKInlinePlayerAutoFullscreenSettingModel::boolValue() const { return localPlayerSettings().inlinePlayerAutoFullscreen(); }

void VNKInlinePlayerAutoFullscreenSettingModel::setBoolValue(bool value) { localPlayerSettings().setInlinePlayerAutoFullscreen(value); }

void VNKInlinePlayerAutoFullscreenSettingModel::sendValueWithCompletionHandler(SendCompletion completion) const {
    if (completion) completion(nullptr);
}
