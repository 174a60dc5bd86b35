#pragma once
// Three of the kit's assemblies: the features one (the local web server and its handlers, the
// embedded-server starter and manager, the feature assistants), the camera-roll one (the upload
// engine with its own transfer, ownership and storage managers under "CameraUpload", and the
// camera roll's per-request readers) and the controller one (the per-purpose content
// controllers, every one a new object per request).

#include "kit/core/VNKKitAssemblies.h"

class VNKFeaturesComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKFeaturesComponentAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

class VNKCameraRollComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKCameraRollComponentAssembly"; }
    // The storage group of the engine's three managers, and the name of two of them.
    static constexpr const char* kCameraUploadName = "CameraUpload";
    static constexpr const char* kCellularDataSettingKey = "CameraUploadUseCellularData";
    static constexpr int64_t kMaximumConnectionsPerHost = 1;

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

class VNKControllerAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKControllerAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};
