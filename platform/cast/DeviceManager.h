#pragma once
// The connection to one receiver: connecting, launching or joining an application, the
// channels that talk to it, the device volume, and riding out short interruptions (a suspended
// connection is given up after the reconnect time-out). Main thread only; timed by the shared
// clock.

#include "platform/base/Object.h"
#include "platform/cast/CastDevice.h"
#include "platform/cast/CastTransport.h"
#include "platform/cast/MediaInformation.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::cast {

class DeviceManager;
class GenericChannel;

enum class ConnectionState : int { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// Reasons of a suspension.
constexpr int ConnectionSuspendReasonAppBackgrounded = 1;
constexpr int ConnectionSuspendReasonNetworkError = 2;

class DeviceManagerDelegate {
public:
    virtual ~DeviceManagerDelegate() = default;
    virtual void deviceManagerDidConnect(DeviceManager&) {}
    virtual void deviceManagerDidFailToConnectWithError(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidDisconnectWithError(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidSuspendConnectionWithReason(DeviceManager&, int /*reason*/) {}
    virtual void deviceManagerDidResumeConnection(DeviceManager&, bool /*rejoinedApplication*/) {}
    virtual void deviceManagerDidConnectToCastApplication(DeviceManager&, const ApplicationMetadata&, const std::string& /*sessionID*/,
                                                          bool /*launchedApplication*/) {}
    virtual void deviceManagerDidFailToConnectToApplicationWithError(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidDisconnectFromApplicationWithError(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerVolumeDidChangeToLevel(DeviceManager&, float /*volume*/, bool /*muted*/) {}
};

class DeviceManager : public runtime::Object, public ConnectionObserver {
    VN_CLASS(DeviceManager, runtime::Object)

    // For a device, naming the sender to the receiver; over the shared transport unless given.
    static std::shared_ptr<DeviceManager> create(DevicePtr device, std::string clientPackageName,
                                                 std::shared_ptr<CastTransport> transport = nullptr);
    ~DeviceManager() override;

    const DevicePtr& device() const { return device_; }
    const std::string& clientPackageName() const { return clientPackageName_; }

    void setDelegate(std::weak_ptr<DeviceManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<DeviceManagerDelegate> delegate() const { return delegate_.lock(); }

    // Seconds a suspended connection may take to come back before it counts as lost.
    double reconnectTimeout() const { return reconnectTimeout_; }
    void setReconnectTimeout(double seconds) { reconnectTimeout_ = seconds; }

    ConnectionState connectionState() const { return connectionState_; }
    bool isConnected() const { return connectionState_ == ConnectionState::Connected; }
    bool isConnectedToApp() const { return application_.has_value(); }
    bool isSuspended() const { return suspended_; }
    const std::optional<ApplicationMetadata>& applicationMetadata() const { return application_; }

    // Connecting to an address the process may not reach (the loopback guard) fails at once,
    // through the delegate.
    void connect();
    // Ends the connection (the receiver application keeps running unless stopped); the
    // delegate hears the disconnect, without an error, on the next turn of the run loop.
    void disconnect();

    // Request numbers; 0 when the request was not sent (not connected, or refused).
    int64_t launchApplication(const std::string& applicationID, const LaunchOptions& options = {});
    // Leaves the joined application running on the receiver for other senders.
    bool leaveApplication();

    bool addChannel(const std::shared_ptr<GenericChannel>& channel);
    bool removeChannel(const std::shared_ptr<GenericChannel>& channel);
    const std::vector<std::shared_ptr<GenericChannel>>& channels() const { return channels_; }

    // 0.0 to 1.0, as the device last reported it.
    float deviceVolume() const { return deviceVolume_; }
    bool deviceMuted() const { return deviceMuted_; }
    int64_t setVolume(float volume);

    // For channels.
    bool sendTextMessage(const std::string& protocolNamespace, const std::string& message);
    int64_t generateRequestID() { return nextRequestID_++; }

    // ConnectionObserver
    void connectionDidConnect() override;
    void connectionDidFailToConnect(const ErrorPtr& error) override;
    void connectionDidClose(const ErrorPtr& error) override;
    void connectionDidSuspend(int reason) override;
    void connectionDidResume(bool rejoinedApplication) override;
    void connectionDidConnectToApplication(const ApplicationMetadata& metadata, bool launched) override;
    void connectionDidFailToConnectToApplication(const ErrorPtr& error) override;
    void connectionDidDisconnectFromApplication(const ErrorPtr& error) override;
    void connectionDidReceiveTextMessage(const std::string& protocolNamespace, const std::string& message) override;
    void connectionDeviceVolumeDidChange(float volume, bool muted) override;

    DeviceManager(DevicePtr device, std::string clientPackageName, std::shared_ptr<CastTransport> transport);

private:
    void setChannelsConnected(bool connected);
    void dropConnection();
    void reconnectTimedOut();

    DevicePtr device_;
    std::string clientPackageName_;
    std::shared_ptr<CastTransport> transport_;
    std::unique_ptr<Connection> connection_;
    std::weak_ptr<DeviceManagerDelegate> delegate_;
    std::vector<std::shared_ptr<GenericChannel>> channels_;
    std::optional<ApplicationMetadata> application_;
    ConnectionState connectionState_ = ConnectionState::Disconnected;
    double reconnectTimeout_ = 15;
    bool suspended_ = false;
    float deviceVolume_ = 1;
    bool deviceMuted_ = false;
    int64_t nextRequestID_ = 1;
    // Owner of the delayed give-up of a suspended connection (the manager itself would be kept
    // alive by the run loop until it fires).
    std::shared_ptr<int> reconnectToken_;
};

}  // namespace platform::cast
