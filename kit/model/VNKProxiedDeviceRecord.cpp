#include "kit/model/VNKProxiedDeviceRecord.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"
#include "kit/model/VNKValueTransformers.h"

using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKProxiedDeviceRecord);

void VNKProxiedDeviceRecord::declareProperties(VNKModelPropertyList& list) {
    using R = VNKProxiedDeviceRecord;
    list.add("machineIdentifier", &R::machineIdentifier);
    list.add("name", &R::name);
    list.add("address", &R::address);
    list.add("port", &R::port);
    list.add("product", &R::product);
    list.add("deviceClass", &R::deviceClass);
    list.add("protocol", &R::protocol);
    list.add("protocolVersion", &R::protocolVersion);
    list.add("protocolCapabilities", &R::protocolCapabilities);
    list.add("version", &R::version);
}

ValueTransformerPtr VNKProxiedDeviceRecord::protocolCapabilitiesValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer);
}

std::optional<ValueTransformerPtr> VNKProxiedDeviceRecord::valueTransformerHookForKey(const std::string& key) const {
    if (key == "protocolCapabilities") return protocolCapabilitiesValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

std::string VNKProxiedDeviceRecord::description() const {
    return VNKDebugDescription(className(), this,
                               {{"machineIdentifier", VNKDescriptionText(machineIdentifier)},
                                {"name", VNKDescriptionText(name)},
                                {"address", VNKDescriptionText(address)},
                                {"port", std::to_string(port)}});
}
