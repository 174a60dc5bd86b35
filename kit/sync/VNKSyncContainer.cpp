/*
 * Registers the container model and reads each child element as VNKSyncMetadata, whatever its tag.
 */
#include "kit/sync/VNKSyncContainer.h"

#include "kit/model/VNKModelClassRegistry.h"

VNK_MODEL_REGISTER_BY_NAME(VNKSyncContainer);

const VNKModelClass* VNKSyncContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKSyncMetadata::staticModelClass();
}
