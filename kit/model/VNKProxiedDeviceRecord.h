#pragma once
// One client a server knows (a "Server" element without a title in its client list): a player
// that can be reached through that server.

#include "kit/Foundation/VNKVersion.h"
#include "kit/model/VNKModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKProxiedDeviceRecord : public VNKModel {
    VNK_MODEL(VNKProxiedDeviceRecord, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Server"; }
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr protocolCapabilitiesValueTransformer();
    std::string description() const override;

    std::optional<std::string> machineIdentifier, name;
    // The player's host as the server sees it.
    std::optional<std::string> address;
    int64_t port = 0;
    std::optional<std::string> product, deviceClass, protocol;
    int64_t protocolVersion = 0;
    uint64_t protocolCapabilities = 0;  // VNKPlayerCapabilities bits
    std::shared_ptr<VNKVersion> version;
};
