#pragma once
// The container a server's "/sync/items" answers are read into: every child is a synced item.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"

// One item of a sync item as the owning server reports it.
class VNKSyncMetadata : public VNKMetadata {
    VNK_MODEL(VNKSyncMetadata, VNKMetadata)
};

class VNKSyncContainer : public VNKContainer {
    VNK_MODEL(VNKSyncContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};
