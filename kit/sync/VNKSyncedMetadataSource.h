#pragma once
// What playback asks of the sync engine: whether an item has a synced copy, and where that copy
// lives on the embedded server. The sync engine answers it; until it does, nothing is synced.

#include <optional>
#include <string>

class VNKMetadata;

class VNKSyncedMetadataSource {
public:
    virtual ~VNKSyncedMetadataSource() = default;
    virtual bool hasSyncedMetadata(const VNKMetadata& metadata) const = 0;
    // "/library/metadata/<id>" with the item's identifier on the embedded server, nothing when
    // the item has none.
    virtual std::optional<std::string> localServerKeyForMetadata(const VNKMetadata& metadata) const = 0;
};

class VNKNoSyncedMetadataSource : public VNKSyncedMetadataSource {
public:
    bool hasSyncedMetadata(const VNKMetadata&) const override { return false; }
    std::optional<std::string> localServerKeyForMetadata(const VNKMetadata&) const override { return std::nullopt; }
};
