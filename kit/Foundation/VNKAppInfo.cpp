#include "kit/Foundation/VNKAppInfo.h"

#include "platform/device/Device.h"

#include <cmath>
#include <cstdio>

using platform::foundation::Dictionary;

namespace {

bool settingIsOn(const VNKAppInfo::SettingReader& reader, const std::string& keyPath) { return reader && reader(keyPath).boolValue(); }

}  // namespace

std::string VNKAppInfo::providedCapabilities() const {
    std::string provides = "client,controller,sync-target";
    if (settingIsOn(settingReader_, "localPlayer.allowRemoteControl")) provides += ",player,pubsub-player";
    if (settingIsOn(settingReader_, "localServer.shareLocalAssets") || settingIsOn(settingReader_, "localServer.shareSyncedContent")) {
        provides += ",server";
    }
    return provides;
}

Dictionary VNKAppInfo::HTTPHeaderDictionary() const {
    Dictionary headers;
    auto put = [&headers](const std::string& name, const std::optional<std::string>& value) {
        if (value) headers.setObjectForKey(*value, name);
    };
    put("X-Vorn-Client-Identifier", clientIdentifier_);
    put("X-Vorn-Platform", platform_);
    put("X-Vorn-Client-Platform", platform_);
    put("X-Vorn-Platform-Version", platformVersion_);
    put("X-Vorn-Device", device_);
    put("X-Vorn-Device-Name", deviceName_);
    put("X-Vorn-Device-Vendor", deviceVendor());
    put("X-Vorn-Model", model_);
    put("X-Vorn-Product", productName_);
    put("X-Vorn-Version", productVersion_);
    put("X-Vorn-Sync-Version", std::string("2"));
    if (screenResolution_) put("X-Vorn-Device-Screen-Resolution", screenResolution_());
    if (screenScale_) put("X-Vorn-Device-Screen-Density", std::to_string(int64_t(std::trunc(screenScale_()))));
    put("X-Vorn-Provides", providedCapabilities());
    put("X-Vorn-Supported-Commands", std::string("abort,changeQuality"));
    return headers;
}

Dictionary VNKAppInfo::advertisingHTTPHeaderDictionary() const {
    auto manager = platform::device::AdvertisingIdentifierManager::sharedManager();
    Dictionary headers;
    if (manager->isAdvertisingTrackingEnabled()) {
        headers.setObjectForKey(manager->advertisingIdentifier(), "X-Vorn-Advertising-Identifier");
        headers.setObjectForKey(std::string("0"), "X-Vorn-Advertising-DoNotTrack");
    } else {
        headers.setObjectForKey(std::string("1"), "X-Vorn-Advertising-DoNotTrack");
    }
    return headers;
}

std::string VNKAppInfo::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    return std::string("<") + className() + ":" + address + " clientIdentifier=" + text(clientIdentifier_) +
           " productName=" + text(productName_) + " productVersion=" + text(productVersion_) + " device=" + text(device_) +
           " model=" + text(model_) + " platform=" + text(platform_) + " platformVersion=" + text(platformVersion_) + ">";
}
