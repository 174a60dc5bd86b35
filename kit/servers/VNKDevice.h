#pragma once
// A device the kit talks to (a media server, a player, the account service) as the model sees
// it: who owns it, what kind it is and how it is reached right now. The server and device
// managers implement it.

#include "kit/Foundation/VNKUtils.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class VNKConnectionMethod : int64_t {
    Unknown = 0,
    Direct = 1,
    Relay = 2,
};

// One way to reach a device; `URI` is the base URL of the connection ("http://10.0.0.2:32400").
class VNKConnectionDescriptor : public platform::runtime::Object {
public:
    VN_CLASS(VNKConnectionDescriptor, Object)
    VNKConnectionMethod method = VNKConnectionMethod::Unknown;
    std::optional<std::string> URI;
};

class VNKDevice : public platform::runtime::Object {
public:
    VN_CLASS(VNKDevice, Object)
    // The signed-in user owns the device.
    virtual bool owned() const = 0;
    virtual std::shared_ptr<VNKDeviceDescriptor> descriptor() const = 0;
    // The connection in use; null while the device is not reachable.
    virtual std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const = 0;
    virtual VNKConnectionRoute connectionRoute() const = 0;
};
