#include "kit/Foundation/VNKLocalPorts.h"

#include <mutex>

namespace {
std::mutex& portsMutex() {
    static std::mutex m;
    return m;
}
VNKLocalPorts& sharedPorts() {
    static VNKLocalPorts ports;
    return ports;
}
}  // namespace

VNKLocalPorts VNKLocalPorts::shared() {
    std::lock_guard lock(portsMutex());
    return sharedPorts();
}

void VNKLocalPorts::setShared(const VNKLocalPorts& ports) {
    std::lock_guard lock(portsMutex());
    sharedPorts() = ports;
}
