#include "kit/camera-upload/VNKCameraRollDefinitions.h"

#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Settings/VNKSettingsController.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "kit/camera-upload/VNKCameraUploadController.h"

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
            int64_t type = a.empty() ? VNKCameraRollAssetsProcessorAssetTypePhoto : a[0].intValue();
            return VNKCameraRollAssetsProcessor::create(
                type, std::make_shared<VNKDefaultAssetControllerProvider>(), c.get<VNKAppVersionRecorder>("appVersionRecorder"),
                c.get<VNKPhotosAuthorizationHelper>("photosAuthorizationHelper"),
                c.get<VNKSettingsController>("settingsControllerWithProtocol:", {Value(VNKSettings::protocol()->name)}));
        });
    // Every consumer of camera upload gets a controller of its own over the one engine.
    r.define<VNKCameraUploadController>("cameraUploadController").scope(Scope::Prototype).initializer([](Container& c) {
        auto engine = c.get<VNKCameraUploadEngine>("cameraUploadEngine");
        return engine ? VNKCameraUploadController::initWithCameraUploadEngine(engine) : nullptr;
    });
}
