#include "kit/model/VNKHub.h"

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"

VNK_MODEL_REGISTER_BY_NAME(VNKHub);

void VNKHub::declareProperties(VNKModelPropertyList& list) {
    list.add("hubIdentifier", &VNKHub::hubIdentifier);
    list.add("hubKey", &VNKHub::hubKey);
    list.add("more", &VNKHub::more);
    list.add("summary", &VNKHub::summary);
    list.add("title", &VNKHub::title);
    list.add("upNext", &VNKHub::upNext);
    list.add("icon", &VNKHub::icon);
}

std::optional<std::string> VNKHub::syntheticHubKey() const {
    std::string keys;
    for (auto& child : metadata()) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
        if (!item || !item->ratingKey || item->ratingKey->empty()) continue;
        if (!keys.empty()) keys += ',';
        keys += *item->ratingKey;
    }
    if (keys.empty()) return std::nullopt;
    return "/library/metadata/" + keys;
}

std::string VNKHub::description() const {
    return VNKDebugDescription(className(), this, {{"hubIdentifier", VNKDescriptionText(hubIdentifier)}});
}
