#pragma once
// Slots of the servers whose rows are synced into the embedded server's library, and the
// arithmetic that moves a server's row identifiers into its slot's block: slot i owns the
// identifiers from (i + 1) * 2^28 to (i + 2) * 2^28 - 1; below 2^28 lie the embedded server's own
// rows. Also keeps, per server, the changestamp its change stream was acknowledged up to. Stored
// in full as the dictionary "ServerMappings" on every change.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKServer;
class VNKStorageController;

inline constexpr int64_t VNKSyncServerMappingBlockBits = 28;
inline constexpr int64_t VNKSyncServerMappingBlockSize = int64_t(1) << VNKSyncServerMappingBlockBits;
inline constexpr int64_t VNKSyncServerMappingSlotCount = 15;
inline const std::string VNKSyncServerMappingsFileName = "ServerMappings";

class VNKSyncServerMappingManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncServerMappingManager, Object)
    static std::shared_ptr<VNKSyncServerMappingManager> initWithStorageController(std::shared_ptr<VNKStorageController> storageController);
    explicit VNKSyncServerMappingManager(std::shared_ptr<VNKStorageController> storageController);

    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    platform::foundation::Dictionary mappings() const;
    // False when the dictionary could not be stored; the mappings then stay as they were.
    bool setMappings(platform::foundation::Dictionary mappings);
    void loadMappings();

    int64_t registerServer(const VNKServer& server);
    int64_t registerServerWithIdentifier(const std::string& identifier);
    void unregisterServer(const VNKServer& server);
    bool serverIsRegistered(const VNKServer& server) const;
    bool serverWithIdentifierIsRegistered(const std::string& identifier) const;
    std::vector<std::string> allServerIdentifiers() const;
    bool isFull() const;
    int64_t indexForServer(const VNKServer& server) const;
    int64_t indexForServerWithIdentifier(const std::string& identifier) const;
    std::optional<std::string> serverIdentifierForMappedID(int64_t mappedID) const;
    int64_t changestampForServer(const VNKServer& server) const;
    void setChangestampForServer(int64_t changestamp, const VNKServer& server);

    // The embedded server's identifiers stay as they are; another server's give NotFound when it holds
    // no slot, or when the identifier does not fit a block.
    int64_t mappedIDForOriginalIDServer(int64_t originalID, const VNKServer& server) const;
    int64_t mappedIDForOriginalIDServerIdentifier(int64_t originalID, const std::string& identifier) const;
    int64_t originalIDForMappedIDServer(int64_t mappedID, const VNKServer& server) const;

private:
    static std::string identifierOf(const VNKServer& server);
    static bool isEmbedded(const VNKServer& server);
    bool storeMappings(platform::foundation::Dictionary mappings);

    const std::shared_ptr<VNKStorageController> storageController_;
    mutable std::mutex mutex_;
    platform::foundation::Dictionary mappings_;
};
