/*
 * Wraps a player and passes rate changes on to it, then tells a weakly held delegate about those
 * that mean pause or resume. Description, equality and class checks draw on the wrapped player
 * too, so the proxy can answer in its place.
 */
#include "kit/playback/engines/VNKAVPlayerProxy.h"

#include "kit/device/VNKDeviceFunctions.h"

#include <cstdio>

std::shared_ptr<VNKAVPlayerProxy> VNKAVPlayerProxy::initWithPlayer(platform::av::PlayerPtr player) {
    return std::shared_ptr<VNKAVPlayerProxy>(new VNKAVPlayerProxy(std::move(player)));
}

std::string VNKAVPlayerProxy::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + ">(" + (wrappedPlayer_ ? wrappedPlayer_->description() : "(null)") + ")";
}

bool VNKAVPlayerProxy::isEqual(const platform::runtime::Object& other) const {
    if (Object::isEqual(other)) return true;
    return wrappedPlayer_ && wrappedPlayer_->isEqual(other);
}

bool VNKAVPlayerProxy::isKindOfClassNamed(std::string_view name) const {
    if (wrappedPlayer_ && wrappedPlayer_->isKindOfClassNamed(name)) return true;
    return name == staticClassName() || Object::isKindOfClassNamed(name);
}

void VNKAVPlayerProxy::setRate(double rate) {
    // The wrapped player gets the rate before the delegate hears of it, and gets it on older
    // systems and without a delegate as well. A rate of 0.5 is applied but reported to no one.
    if (wrappedPlayer_) wrappedPlayer_->setRate(rate);
    if (!VNKIsIOS10OrLater()) return;
    auto delegate = proxyDelegate();
    if (!delegate) return;
    if (rate == 0)
        delegate->playerProxyDidPause(*this);
    else if (rate == 1)
        delegate->playerProxyDidResume(*this);
}
