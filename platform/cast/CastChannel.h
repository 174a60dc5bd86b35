#pragma once
// A channel carries text messages of one namespace between the sender and the application on
// the receiver. Subclasses look at messages by overriding the two text methods (and calling
// this class's version to go on).

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::cast {

class DeviceManager;
class GenericChannel;

class GenericChannelDelegate {
public:
    virtual ~GenericChannelDelegate() = default;
    virtual void castChannelDidConnect(GenericChannel&) {}
    virtual void castChannelDidDisconnect(GenericChannel&) {}
    virtual void castChannelDidReceiveTextMessage(GenericChannel&, const std::string& /*message*/) {}
};

class GenericChannel : public runtime::Object {
    VN_CLASS(GenericChannel, runtime::Object)

    explicit GenericChannel(std::string protocolNamespace) : protocolNamespace_(std::move(protocolNamespace)) {}

    const std::string& protocolNamespace() const { return protocolNamespace_; }
    // Added to a device manager whose application is joined.
    bool isConnected() const { return connected_; }
    std::shared_ptr<DeviceManager> deviceManager() const { return deviceManager_.lock(); }

    void setDelegate(std::weak_ptr<GenericChannelDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<GenericChannelDelegate> delegate() const { return delegate_.lock(); }

    // Hands the text to the connection; false when the channel is not connected or the
    // transport did not take it.
    virtual bool sendTextMessage(const std::string& message);
    // A message of this namespace arrived; the default tells the delegate.
    virtual void didReceiveTextMessage(const std::string& message);
    virtual void didConnect();
    virtual void didDisconnect();
    // The connection under the channel is interrupted; it stays added and may come back.
    virtual void didSuspend();

    // A fresh request number of the channel's device manager; 0 when it has none.
    int64_t generateRequestID();

private:
    friend class DeviceManager;
    void attach(const std::shared_ptr<DeviceManager>& deviceManager) { deviceManager_ = deviceManager; }
    void detach() { deviceManager_.reset(); }

    std::string protocolNamespace_;
    std::weak_ptr<DeviceManager> deviceManager_;
    std::weak_ptr<GenericChannelDelegate> delegate_;
    bool connected_ = false;
};

}  // namespace platform::cast
