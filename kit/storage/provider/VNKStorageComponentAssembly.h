#pragma once
// The storage definitions other assemblies inject: the one storage provider of the process and
// storage controllers by scope and group, a new controller for every request.

#include "kit/storage/VNKStorageController.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/di/Container.h"

#include <mutex>

class VNKStorageComponentAssembly : public platform::runtime::Object, public VNKStorageControllerProvider, public platform::di::Assembly {
    VN_CLASS(VNKStorageComponentAssembly, Object)

    // Container keys: "storageProvider" (singleton); "storageControllerInCurrentUserScopeWithGroup:",
    // "storageControllerInPrimaryUserScopeWithGroup:", "storageControllerInAllUsersScopeWithGroup:"
    // (prototypes; the group is a text argument, nil for none).
    std::string assemblyName() const override { return "VNKStorageComponentAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;

    // One factory for the assembly's life, over the default file manager, the standard user
    // defaults and the default notification centre.
    std::shared_ptr<VNKStorageFactory> storageProvider();

    std::shared_ptr<VNKStorageController> storageControllerInCurrentUserScopeWithGroup(const VNKStorageGroup& group) override;
    std::shared_ptr<VNKStorageController> storageControllerInPrimaryUserScopeWithGroup(const VNKStorageGroup& group) override;
    std::shared_ptr<VNKStorageController> storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) override;

private:
    std::shared_ptr<VNKStorageController> controllerWithGroup(const VNKStorageGroup& group, VNKStorageScope scope);

    std::mutex m_;
    std::shared_ptr<VNKStorageFactory> storageProvider_;
};
