#include "kit/model/VNKContentContainers.h"

#include "kit/model/VNKItemUtils.h"

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelClassRegistry.h"

const VNKModelClass* VNKExtrasContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKExtraMetadata::staticModelClass();
}

VNK_MODEL_REGISTER_BY_NAME(VNKExtrasContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKOnDeckContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKPopularLeavesContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKRelatedContentContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKAiringNextContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKAiringNowContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKChannelModel);

void VNKChannelModel::declareProperties(VNKModelPropertyList& list) {
    list.add("filter", &VNKChannelModel::filter);
    list.add("thumb", &VNKChannelModel::thumb);
}

std::shared_ptr<VNKFilter> VNKChannelModel::vnkFilter() const { return filter ? VNKFilterFromFilterStringAndTitle(*filter, tag) : nullptr; }
