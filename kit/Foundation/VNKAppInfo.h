#pragma once
// What the app says about itself in log lines and reports: its product name and version and the
// platform it runs on. The app core supplies the real one.

#include "platform/base/Object.h"

#include <string>

class VNKAppInfo : public platform::runtime::Object {
    VN_CLASS(VNKAppInfo, Object)

    VNKAppInfo() = default;
    VNKAppInfo(std::string productName, std::string productVersion, std::string platform, std::string platformVersion)
        : productName_(std::move(productName)),
          productVersion_(std::move(productVersion)),
          platform_(std::move(platform)),
          platformVersion_(std::move(platformVersion)) {}

    virtual std::string productName() const { return productName_; }
    virtual std::string productVersion() const { return productVersion_; }
    virtual std::string platform() const { return platform_; }
    virtual std::string platformVersion() const { return platformVersion_; }

private:
    std::string productName_;
    std::string productVersion_;
    std::string platform_;
    std::string platformVersion_;
};
