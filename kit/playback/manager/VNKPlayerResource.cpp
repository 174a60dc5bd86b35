/*
 * Ties the fields of a Player element to their attribute names and sends one of them through a
 * text conversion. The property list names each field once, and the hook then decides by that same
 * name whether a value needs a transformer on its way in or out.
 */
#include "kit/playback/manager/VNKPlayerResource.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"

using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKPlayerResource);

void VNKPlayerResource::declareProperties(VNKModelPropertyList& list) {
    list.add("deviceClass", &VNKPlayerResource::deviceClass);
    list.add("machineIdentifier", &VNKPlayerResource::machineIdentifier);
    list.add("title", &VNKPlayerResource::title);
    list.add("platform", &VNKPlayerResource::platform);
    list.add("platformVersion", &VNKPlayerResource::platformVersion);
    list.add("product", &VNKPlayerResource::product);
    list.add("protocol", &VNKPlayerResource::protocol);
    list.add("protocolCapabilities", &VNKPlayerResource::protocolCapabilities);
    list.add("protocolVersion", &VNKPlayerResource::protocolVersion);
}

ValueTransformerPtr VNKPlayerResource::protocolCapabilitiesValueTransformer() {
    return VNKValueTransformers::named(VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer);
}

// The key must match the name given in declareProperties, or the capability names would bypass
// their conversion to bits. Other keys go to the base class.
std::optional<ValueTransformerPtr> VNKPlayerResource::valueTransformerHookForKey(const std::string& key) const {
    if (key == "protocolCapabilities") return protocolCapabilitiesValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}
