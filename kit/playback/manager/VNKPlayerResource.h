#pragma once
// The "Player" element of a resources answer: the one this app publishes for its own player and
// the one a remote player publishes when its connection is tested.

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKModel.h"

#include <optional>

#include <cstdint>
#include <string>

// protocolCapabilities is a VNKPlayerCapabilities bit set.
class VNKPlayerResource : public VNKModel {
    VNK_MODEL(VNKPlayerResource, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Player"; }
    static std::string staticDefaultElementName() { return "Player"; }
    // The named transformer of capability names: reads the comma-separated names as bits (unknown
    // names add nothing) and writes the names of the set bits in the order of the bits.
    static platform::foundation::ValueTransformerPtr protocolCapabilitiesValueTransformer();
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;

    using OptString = std::optional<std::string>;
    OptString deviceClass, machineIdentifier, title, platform, platformVersion, product, protocol;
    uint64_t protocolCapabilities = 0;
    int64_t protocolVersion = 0;
};
