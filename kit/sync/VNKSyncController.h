#pragma once
// What the rest of the kit needs of the sync engine: the two notifications after which the
// embedded server's libraries change, and the sync controller's view of synced libraries.

#include <memory>
#include <string>

class VNKLibrary;
class VNKLocalServer;

// A sync run ended.
inline const std::string VNKSyncEngineSyncDidEnd = "VNKSyncEngineSyncDidEnd";
// The sync data was reset.
inline const std::string VNKSyncEngineDidResetNotification = "VNKSyncEngineDidResetNotification";

class VNKSyncController {
public:
    virtual ~VNKSyncController() = default;
    // Whether synced items of that library section are held on this device.
    virtual bool hasContentFromLibrary(const VNKLibrary& library) const = 0;
    // "/library/sections/<id>" with the embedded server's own section identifier.
    virtual std::string basePathForSyncedLibrary(const VNKLibrary& library) const = 0;
    // The embedded server, whose default content source reaches the synced copies.
    virtual std::shared_ptr<VNKLocalServer> localServer() const = 0;
};
