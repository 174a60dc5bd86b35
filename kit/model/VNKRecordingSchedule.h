#pragma once
// What an item asks of a server's recording schedule: the scheduled grab operations, each with
// the item it records and whether it is a rolling (continuous) recording. The live TV services
// fill the schedule; the model only reads it.

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModel.h"

#include <memory>
#include <vector>

class VNKMediaGrabOperationModel : public VNKModel {
    VNK_MODEL(VNKMediaGrabOperationModel, VNKModel)
    std::string defaultElementName() const override { return "MediaGrabOperation"; }
    // The recorded item arrives as the element of its kind ("Video", "Directory", ...).
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement&) const override {
        return &VNKMetadata::staticModelClass();
    }
    // The item the operation records: its first metadata child.
    std::shared_ptr<VNKMetadata> metadata() const;
    bool isRolling() const { return rolling_; }
    void setRolling(bool rolling) { rolling_ = rolling; }

private:
    bool rolling_ = false;
};

class VNKMediaSubscriptionScheduleManager {
public:
    virtual ~VNKMediaSubscriptionScheduleManager() = default;
    virtual std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const = 0;
};
