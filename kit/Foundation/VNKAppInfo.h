#pragma once
// The identity of this client: who it is (client identifier, product and version) and what it
// runs on (device family, model, platform and its version, device name and vendor). It makes the
// client-identity headers every request to a media server or the account service carries, and
// the advertising headers of requests to the account service. Both are computed at each call, so
// they follow the sharing and remote-control settings without a new identity.
//
// The identity of the running app comes from currentAppInfo (made where the device facts are
// read, in kit/device).

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKAppInfo : public platform::runtime::Object {
    VN_CLASS(VNKAppInfo, Object)

    // Reads a setting by key path ("localServer.shareLocalAssets").
    using SettingReader = std::function<platform::foundation::Value(const std::string& keyPath)>;

    VNKAppInfo() = default;
    // An identity with the four texts log lines and reports name, and no device facts.
    VNKAppInfo(std::string productName, std::string productVersion, std::string platform, std::string platformVersion)
        : productName_(std::move(productName)),
          productVersion_(std::move(productVersion)),
          platform_(std::move(platform)),
          platformVersion_(std::move(platformVersion)) {}

    // currentAppInfo: the main bundle's VNKProductName and "CFBundleShortVersionString" with the
    // app's unique client identifier. A missing product name is reported and left out.
    static std::shared_ptr<VNKAppInfo> currentAppInfo();
    // initWithClientIdentifier:productName:productVersion: the three values and the current
    // device's facts.
    static std::shared_ptr<VNKAppInfo> initWithClientIdentifierProductNameProductVersion(std::string clientIdentifier,
                                                                                         std::optional<std::string> productName,
                                                                                         std::optional<std::string> productVersion);

    std::string clientIdentifier() const { return clientIdentifier_.value_or(""); }
    void setClientIdentifier(std::optional<std::string> value) { clientIdentifier_ = std::move(value); }
    virtual std::string productName() const { return productName_.value_or(""); }
    const std::optional<std::string>& productNameIfAny() const { return productName_; }
    void setProductName(std::optional<std::string> value) { productName_ = std::move(value); }
    virtual std::string productVersion() const { return productVersion_.value_or(""); }
    void setProductVersion(std::optional<std::string> value) { productVersion_ = std::move(value); }
    virtual std::string platform() const { return platform_.value_or(""); }
    void setPlatform(std::optional<std::string> value) { platform_ = std::move(value); }
    virtual std::string platformVersion() const { return platformVersion_.value_or(""); }
    void setPlatformVersion(std::optional<std::string> value) { platformVersion_ = std::move(value); }
    // "iPhone", "iPod" or "iPad"; nothing for another device family.
    const std::optional<std::string>& device() const { return device_; }
    void setDevice(std::optional<std::string> value) { device_ = std::move(value); }
    // Major and minor hardware model numbers, "9,3".
    const std::optional<std::string>& model() const { return model_; }
    void setModel(std::optional<std::string> value) { model_ = std::move(value); }
    const std::optional<std::string>& deviceName() const { return deviceName_; }
    std::string deviceVendor() const { return "Apple"; }

    // The main screen's facts at the moment of the call: "750x1334" and the truncated scale.
    void setScreenFacts(std::function<std::string()> resolution, std::function<double()> scale) {
        screenResolution_ = std::move(resolution);
        screenScale_ = std::move(scale);
    }
    // Where the capability settings are read; without one, only the three fixed capabilities.
    void setSettingReader(SettingReader reader) { settingReader_ = std::move(reader); }

    // "client,controller,sync-target", then "player,pubsub-player" and "server" as the settings allow.
    std::string providedCapabilities() const;
    platform::foundation::Dictionary HTTPHeaderDictionary() const;
    platform::foundation::Dictionary advertisingHTTPHeaderDictionary() const;
    std::string description() const override;

protected:
    friend struct VNKAppInfoDeviceFacts;
    std::optional<std::string> clientIdentifier_;
    std::optional<std::string> productName_;
    std::optional<std::string> productVersion_;
    std::optional<std::string> platform_;
    std::optional<std::string> platformVersion_;
    std::optional<std::string> device_;
    std::optional<std::string> model_;
    std::optional<std::string> deviceName_;
    std::function<std::string()> screenResolution_;
    std::function<double()> screenScale_;
    SettingReader settingReader_;
};
