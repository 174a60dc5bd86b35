#pragma once
// The container a server's "/sync/items" answers are read into: every child is a synced item.

#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"

class VNKSyncContainer : public VNKContainer {
    VNK_MODEL(VNKSyncContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};
