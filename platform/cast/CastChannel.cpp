/*
 * Relays text and connection events between a device manager and a delegate. Both are held weakly,
 * so each use locks the pointer first and copes with a target that has gone.
 */
#include "platform/cast/CastChannel.h"

#include "platform/cast/DeviceManager.h"

namespace platform::cast {

bool GenericChannel::sendTextMessage(const std::string& message) {
    auto manager = deviceManager_.lock();
    if (!manager || !connected_) return false;
    return manager->sendTextMessage(protocolNamespace_, message);
}

void GenericChannel::didReceiveTextMessage(const std::string& message) {
    if (auto d = delegate_.lock()) d->castChannelDidReceiveTextMessage(*this, message);
}

// The flag is set before the delegate is told, so sendTextMessage already passes its connected
// check inside that callback.
void GenericChannel::didConnect() {
    connected_ = true;
    if (auto d = delegate_.lock()) d->castChannelDidConnect(*this);
}

void GenericChannel::didDisconnect() {
    connected_ = false;
    if (auto d = delegate_.lock()) d->castChannelDidDisconnect(*this);
}

void GenericChannel::didSuspend() {}

int64_t GenericChannel::generateRequestID() {
    auto manager = deviceManager_.lock();
    return manager ? manager->generateRequestID() : 0;
}

}  // namespace platform::cast
