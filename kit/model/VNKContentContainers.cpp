#include "kit/model/VNKContentContainers.h"

#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelClassRegistry.h"

const VNKModelClass* VNKExtrasContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKExtraMetadata::staticModelClass();
}

// An item's popular leaves and its airings are lists of items, whatever element names they use.
const VNKModelClass* VNKPopularLeavesContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKMetadata::staticModelClass();
}

const VNKModelClass* VNKAiringNextContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKMetadata::staticModelClass();
}

const VNKModelClass* VNKAiringNowContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKMetadata::staticModelClass();
}

// A related list is not a library directory: it is read as one of its own kind, whatever
// attributes it carries.
const VNKModelClass* VNKRelatedContentContainer::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("Directory")) return &VNKRelatedDirectory::staticModelClass();
    return VNKContainer::classForChildElement(element);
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
