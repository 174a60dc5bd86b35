/*
 * Compares receivers by their fields and formats one as text; isEqual is not overridden, so it
 * still means the same object.
 */
#include "platform/cast/CastDevice.h"

namespace platform::cast {

bool Device::isSameAs(const Device& other) const {
    return deviceID_ == other.deviceID_ && friendlyName_ == other.friendlyName_ && modelName_ == other.modelName_ &&
           ipAddress_ == other.ipAddress_ && servicePort_ == other.servicePort_;
}

std::string Device::description() const {
    return "<Device " + deviceID_ + " '" + friendlyName_ + "' " + ipAddress_ + ":" + std::to_string(servicePort_) + ">";
}

}  // namespace platform::cast
