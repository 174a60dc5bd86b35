#pragma once
// A device the kit talks to (a media server, a player, the account service) as the model sees
// it: who owns it, what kind it is and how it is reached right now. The server and device
// managers implement it.

#include "kit/Foundation/VNKUtils.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
