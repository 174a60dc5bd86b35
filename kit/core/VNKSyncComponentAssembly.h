#pragma once
// The sync engine and its collaborators in the application's container. Every sync object that
// stores data works in the storage group "Sync" of the all-users scope; the library writer opens
// the embedded server's own library database file.

#include "kit/core/VNKKitAssemblies.h"

class VNKSyncComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKSyncComponentAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};
