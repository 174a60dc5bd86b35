#pragma once
// What the device manager needs of the device factory: a device for a merged descriptor.

#include "kit/servers/VNKDeviceDescriptor.h"

#include <memory>

class VNKDeviceBase;

class VNKDeviceProvider {
public:
    virtual ~VNKDeviceProvider() = default;
    virtual std::shared_ptr<VNKDeviceBase> deviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) = 0;
};
