#pragma once
// The camera upload as the app core drives it: background uploads that decide a background
// fetch's result (the start-up clean-up of exported assets is VNKAssetController's). Until the
// upload engine lands, the container holds the inert placeholders below under their keys
// ("cameraUploadEngine", "cameraRollRequestHandler").

#include "kit/Foundation/VNKWebRequestHandler.h"

#include <cstdint>
#include <functional>

class VNKCameraUploadEngine : public platform::runtime::Object {
    VN_CLASS(VNKCameraUploadEngine, Object)
    // The completion receives a platform fetch result: 0 new data, 1 no data, 2 failed.
    virtual void uploadWithBackgroundCompletionHandler(std::function<void(int64_t)> completion) = 0;
};

// Nothing to upload: the background fetch learns "no data" at once.
class VNKInertCameraUploadEngine : public VNKCameraUploadEngine {
    VN_CLASS(VNKInertCameraUploadEngine, VNKCameraUploadEngine)
    void uploadWithBackgroundCompletionHandler(std::function<void(int64_t)> completion) override {
        if (completion) completion(1);
    }
};

class VNKInertCameraRollRequestHandler : public VNKWebRequestHandler {
    VN_CLASS(VNKInertCameraRollRequestHandler, VNKWebRequestHandler)
};
