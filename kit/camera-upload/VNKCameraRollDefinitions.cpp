/*
 * Registers three container keys that feed one another: a processor built here receives a provider
 * which comes back to the same container for an export controller each time one is wanted. The
 * authorization helper is shared by the processors a container builds, while processors and export
 * controllers are made anew, so setting up one processor does not disturb another.
 */
#include "kit/camera-upload/VNKCameraRollDefinitions.h"

#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Settings/VNKSettingsController.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/camera-upload/VNKAssetController.h"
#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "kit/camera-upload/VNKCameraUploadController.h"

namespace {

// The container in the role of the processors' export-controller provider.
class ContainerAssetControllerProvider : public VNKAssetControllerProvider {
public:
    explicit ContainerAssetControllerProvider(platform::di::Container& container) : container_(container.weak_from_this()) {}
    std::shared_ptr<VNKAssetController> assetControllerForAsset(const std::shared_ptr<VNKAsset>& asset) override {
        auto container = container_.lock();
        // A processor can outlive its container. Exports still work then, with a controller built
        // straight from the asset, just as the definition below builds it.
        if (!container) return VNKAssetController::createWithAsset(asset);
        return container->get<VNKAssetController>("assetControllerForAsset:", {platform::foundation::Value(asset)});
    }

private:
    // Weak, so that a processor does not keep the container alive. A strong pointer would close a
    // cycle as soon as something the container keeps holds a processor.
    std::weak_ptr<platform::di::Container> container_;
};

}  // namespace

void VNKRegisterCameraRollDefinitions(platform::di::Registry& r) {
    using platform::di::Arguments;
    using platform::di::Container;
    using platform::di::Scope;
    using platform::foundation::Value;
    r.define<VNKPhotosAuthorizationHelper>("photosAuthorizationHelper").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKPhotosAuthorizationHelper>();
    });
    r.define<VNKCameraRollAssetsProcessor>("assetsProcessorWithAssetType:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The number is a bit mask: 1 is photos, 2 is videos and 3 is both. A request without
            // arguments gets photos only.
            int64_t type = a.empty() ? VNKCameraRollAssetsProcessorAssetTypePhoto : a[0].intValue();
            return VNKCameraRollAssetsProcessor::create(
                type, std::make_shared<ContainerAssetControllerProvider>(c), c.get<VNKAppVersionRecorder>("appVersionRecorder"),
                c.get<VNKPhotosAuthorizationHelper>("photosAuthorizationHelper"),
                c.get<VNKSettingsController>("settingsControllerWithProtocol:", {Value(VNKSettings::protocol()->name)}));
        });
    r.define<VNKAssetController>("assetControllerForAsset:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKAssetController> {
            // When no asset can be read from the arguments the answer is null, not a controller
            // with nothing to export.
            auto asset = a.empty() ? nullptr : a[0].objectAs<VNKAsset>();
            return asset ? VNKAssetController::createWithAsset(asset) : nullptr;
        });
}
