#pragma once
// One cast receiver as discovery sees it. Immutable: when the receiver moves or is renamed the
// transport reports a new object under the same identifier.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::cast {

class Device : public runtime::Object {
    VN_CLASS(Device, runtime::Object)

    Device(std::string deviceID, std::string friendlyName, std::string modelName, std::string ipAddress, uint16_t servicePort)
        : deviceID_(std::move(deviceID)),
          friendlyName_(std::move(friendlyName)),
          modelName_(std::move(modelName)),
          ipAddress_(std::move(ipAddress)),
          servicePort_(servicePort) {}

    const std::string& deviceID() const { return deviceID_; }
    const std::string& friendlyName() const { return friendlyName_; }
    const std::string& modelName() const { return modelName_; }
    const std::string& ipAddress() const { return ipAddress_; }
    uint16_t servicePort() const { return servicePort_; }

    // Same identifier, name, model, address and port.
    bool isSameAs(const Device& other) const;
    std::string description() const override;

private:
    std::string deviceID_;
    std::string friendlyName_;
    std::string modelName_;
    std::string ipAddress_;
    uint16_t servicePort_;
};

using DevicePtr = std::shared_ptr<const Device>;

}  // namespace platform::cast
