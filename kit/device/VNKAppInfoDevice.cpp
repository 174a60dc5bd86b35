// The identity of the running app: the bundle's product name and version, the unique client
// identifier, and the facts of the current device and main screen.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/device/VNKHardwareInfo.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/Assert.h"

using platform::device::Device;
using platform::device::Screen;

std::shared_ptr<VNKAppInfo> VNKAppInfo::initWithClientIdentifierProductNameProductVersion(std::string clientIdentifier,
                                                                                          std::optional<std::string> productName,
                                                                                          std::optional<std::string> productVersion) {
    auto info = std::make_shared<VNKAppInfo>();
    info->clientIdentifier_ = std::move(clientIdentifier);
    info->productName_ = std::move(productName);
    info->productVersion_ = std::move(productVersion);
    auto device = Device::currentDevice();
    const std::string modelName = device->model();
    for (const char* family : {"iPhone", "iPod", "iPad"}) {
        if (modelName.rfind(family, 0) == 0) {
            info->device_ = family;
            break;
        }
    }
    info->model_ = std::to_string(vnk_majorVersion(*device)) + "," + std::to_string(vnk_minorVersion(*device));
    info->platform_ = "iOS";
    info->platformVersion_ = device->systemVersion();
    info->deviceName_ = VNKDeviceName();
    info->screenResolution_ = [] { return vnk_screenResolutionString(*Screen::mainScreen()); };
    info->screenScale_ = [] { return Screen::mainScreen()->scale(); };
    return info;
}

std::shared_ptr<VNKAppInfo> VNKAppInfo::currentAppInfo() {
    auto bundle = platform::foundation::Bundle::mainBundle();
    std::optional<std::string> productName;
    std::optional<std::string> productVersion;
    if (bundle) {
        auto name = bundle->objectForInfoDictionaryKey("VNKProductName");
        if (name.string()) productName = name.stringValue();
        auto version = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
        if (version.string()) productVersion = version.stringValue();
    }
    VNK_ASSERT(productName.has_value(), "VNKProductName must be present in Info.plist when using [VNKAppInfo currentAppInfo].");
    return initWithClientIdentifierProductNameProductVersion(VNKUniqueClientIdentifier(), std::move(productName),
                                                             std::move(productVersion));
}
