#pragma once
// The sync engine and its collaborators in the application's container. Every sync object that
// stores data works in the storage group "Sync" of the all-users scope; the library writer opens
// the embedded server's own library database file.

#include "kit/core/VNKKitAssemblies.h"
#include "kit/sync/VNKSyncEventManager.h"

class VNKSyncComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKSyncComponentAssembly"; }
    // How the sync event manager's routes join the local web server: each becomes an override of
    // the embedded server's answer, handed back unchanged.
    static VNKSyncEventManager::RouteRegistrar syncEventRouteRegistrar();

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};
