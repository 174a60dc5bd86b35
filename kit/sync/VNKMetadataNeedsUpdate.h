#pragma once
// The notice a synced item's record sends when the synced copy of an item changed: every metadata
// controller that holds that very item object reloads it. The sender is the item itself.

#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <string>

inline const std::string VNKMetadataControllerNeedsUpdate = "VNKMetadataControllerNeedsUpdate";

// Posts the notice for the item on the default centre.
inline void VNKPostMetadataNeedsUpdate(const std::shared_ptr<platform::runtime::Object>& item) {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKMetadataControllerNeedsUpdate, item);
}
