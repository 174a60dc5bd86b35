/*
 * Reads and writes the first-run flag through its settings key path. The flag is stored before the
 * notice is posted, so an observer that asks hasFirstRunBeenShown finds it already set.
 */
#include "app/firstrun/VNFirstRunStorage.h"

using platform::foundation::Value;

std::optional<platform::runtime::Property> VNFirstRunStorage::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNFirstRunSettings::protocol());
}

bool VNFirstRunStorage::hasFirstRunBeenShown() { return objectForSettingWithKeyPath(VNSettingKeyPathFirstRunComplete).boolValue(); }

void VNFirstRunStorage::headsUpFirstRunShown() {
    if (hasFirstRunBeenShown()) return;
    setObjectForSettingWithKeyPath(Value(true), VNSettingKeyPathFirstRunComplete);
    postNotificationWithName(VNFirstRunStorageFirstRunFinished);
}
