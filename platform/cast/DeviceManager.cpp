/*
 * Runs one receiver connection as a state machine: requests go down to the transport's Connection,
 * and its events come back through the connectionDid... methods, which update the state and the
 * channels before telling the delegate. Launch, volume and text requests are sent only while
 * connected and not suspended, and channels are connected only once an application is joined. The
 * object must be owned by a shared_ptr, since it gives weak references to itself to the transport
 * and the run loop.
 */
#include "platform/cast/DeviceManager.h"

#include "platform/cast/CastChannel.h"
#include "platform/cast/CastError.h"
#include "platform/cast/CastLogger.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/NetGuard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::cast {

namespace {

// Together with reconnectToken_ this name identifies the pending give-up, so scheduling and
// cancelling must use the same pair.
const std::string kReconnectTimeoutPerform = "castReconnectTimeout";

// Empty when the process may talk to the address; else why not. Receivers are named by address,
// so the loopback guard judges them like every other outbound peer.
std::string refusalForAddress(const std::string& address) {
    // One zeroed buffer is large enough for either address family. A host name is refused, because
    // inet_pton parses numeric addresses only and looks nothing up.
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        return "'" + address + "' is not an IP address";
    }
    return runtime::netGuardRefusal(reinterpret_cast<const sockaddr*>(&storage));
}

}  // namespace

std::shared_ptr<DeviceManager> DeviceManager::create(DevicePtr device, std::string clientPackageName,
                                                     std::shared_ptr<CastTransport> transport) {
    return std::make_shared<DeviceManager>(std::move(device), std::move(clientPackageName), std::move(transport));
}

// The shared transport is fetched once, here, so a later CastTransport::setShared() does not
// affect an existing manager.
DeviceManager::DeviceManager(DevicePtr device, std::string clientPackageName, std::shared_ptr<CastTransport> transport)
    : device_(std::move(device)),
      clientPackageName_(std::move(clientPackageName)),
      transport_(transport ? std::move(transport) : CastTransport::shared()),
      reconnectToken_(std::make_shared<int>(0)) {}

// Cleans up directly instead of through disconnect(), which needs shared_from_this() and so cannot
// work once the last owner is gone.
DeviceManager::~DeviceManager() {
    dispatch::RunLoop::main().cancelPerforms(reconnectToken_.get(), kReconnectTimeoutPerform);
    if (connection_) connection_->close();
}

void DeviceManager::connect() {
    // Going on here would replace connection_ and lose the attempt or link already in use.
    if (connectionState_ == ConnectionState::Connected || connectionState_ == ConnectionState::Connecting) return;
    if (!device_) return;
    auto self = std::static_pointer_cast<DeviceManager>(shared_from_this());
    // A refused address never reaches the transport, and the connection state is left as it was.
    // The delegate is looked up when the posted report runs, so one set right after connect()
    // still hears it.
    if (auto refusal = refusalForAddress(device_->ipAddress()); !refusal.empty()) {
        Logger::sharedInstance().log(__func__, "Not connecting to " + device_->friendlyName() + ": " + refusal);
        dispatch::RunLoop::main().perform([weak = std::weak_ptr<DeviceManager>(self), refusal] {
            auto manager = weak.lock();
            if (!manager) return;
            if (auto d = manager->delegate())
                d->deviceManagerDidFailToConnectWithError(*manager, makeCastError(CastErrorRefusedByGuard, refusal));
        });
        return;
    }
    Logger::sharedInstance().log(__func__, "Connecting to " + device_->description());
    // Must come before the transport is asked to connect: connectionDidConnect() ignores the event
    // in any state but Connecting.
    connectionState_ = ConnectionState::Connecting;
    connection_ = transport_->makeConnection(device_, clientPackageName_, std::weak_ptr<ConnectionObserver>(self));
    connection_->connect();
}

void DeviceManager::disconnect() {
    if (!connection_) return;
    Logger::sharedInstance().log(__func__, "Disconnecting from " + device_->description());
    auto self = std::static_pointer_cast<DeviceManager>(shared_from_this());
    connectionState_ = ConnectionState::Disconnecting;
    // Cleared before the channels are told, so sendTextMessage() refuses whatever a channel tries
    // to send from didDisconnect().
    application_.reset();
    setChannelsConnected(false);
    connection_->close();
    dropConnection();
    // The transport says nothing after close(): the disconnect is ours to announce.
    dispatch::RunLoop::main().perform([weak = std::weak_ptr<DeviceManager>(self)] {
        auto manager = weak.lock();
        // If the last owner lets go right after disconnect(), nobody is told.
        if (!manager) return;
        if (auto d = manager->delegate()) d->deviceManagerDidDisconnectWithError(*manager, nullptr);
    });
}

// A non-zero result means only that the request was taken; the outcome arrives through the
// observer methods, which carry no request number. A number is drawn only after the connection
// accepts, so on a new manager an accepted, a refused and another accepted launch return 1, 0 and
// 2.
int64_t DeviceManager::launchApplication(const std::string& applicationID, const LaunchOptions& options) {
    if (!connection_ || connectionState_ != ConnectionState::Connected || suspended_) return 0;
    if (!connection_->launchApplication(applicationID, options)) return 0;
    return generateRequestID();
}

bool DeviceManager::leaveApplication() {
    if (!connection_ || !application_) return false;
    application_.reset();
    setChannelsConnected(false);
    return connection_->leaveApplication();
}

bool DeviceManager::addChannel(const std::shared_ptr<GenericChannel>& channel) {
    if (!channel || std::find(channels_.begin(), channels_.end(), channel) != channels_.end()) return false;
    channels_.push_back(channel);
    // Attached first, so the channel has its manager when didConnect() runs. A channel added after
    // the application was joined is told below, because that event has already passed.
    channel->attach(std::static_pointer_cast<DeviceManager>(shared_from_this()));
    if (application_ && !suspended_) channel->didConnect();
    return true;
}

bool DeviceManager::removeChannel(const std::shared_ptr<GenericChannel>& channel) {
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it == channels_.end()) return false;
    // Erased before it is told, so a nested removeChannel() from didDisconnect() just returns
    // false. Detaching comes last, so the channel still has its manager while it hears of the
    // disconnect.
    channels_.erase(it);
    if (channel->isConnected()) channel->didDisconnect();
    channel->detach();
    return true;
}

int64_t DeviceManager::setVolume(float volume) {
    if (!connection_ || connectionState_ != ConnectionState::Connected || suspended_) return 0;
    // Out-of-range levels are clamped, not refused: 1.4 is sent as 1.0 and -0.2 as 0.0.
    if (!connection_->setVolume(std::clamp(volume, 0.0f, 1.0f))) return 0;
    return generateRequestID();
}

bool DeviceManager::sendTextMessage(const std::string& protocolNamespace, const std::string& message) {
    if (!connection_ || connectionState_ != ConnectionState::Connected || suspended_ || !application_) return false;
    return connection_->sendTextMessage(protocolNamespace, message);
}

void DeviceManager::setChannelsConnected(bool connected) {
    // Works on a copy, since a channel may add or remove channels while being told. The
    // isConnected() tests keep a channel from hearing the same change twice.
    auto channels = channels_;
    for (const auto& channel : channels) {
        if (connected && !channel->isConnected()) channel->didConnect();
        if (!connected && channel->isConnected()) channel->didDisconnect();
    }
}

void DeviceManager::dropConnection() {
    // Without this an old give-up could hit a later connection. With a 15 s time-out, a link
    // suspended at 0 s, closed at 5 s, remade and suspended again at 12 s would be given up at 15
    // s, after only 3 s.
    dispatch::RunLoop::main().cancelPerforms(reconnectToken_.get(), kReconnectTimeoutPerform);
    suspended_ = false;
    connection_.reset();
    connectionState_ = ConnectionState::Disconnected;
}

void DeviceManager::connectionDidConnect() {
    if (connectionState_ != ConnectionState::Connecting) return;
    // Keeps the manager alive through the delegate call, which may release its last owner; the
    // other event methods do the same.
    auto self = shared_from_this();
    connectionState_ = ConnectionState::Connected;
    if (auto d = delegate()) d->deviceManagerDidConnect(*this);
}

void DeviceManager::connectionDidFailToConnect(const ErrorPtr& error) {
    auto self = shared_from_this();
    // Dropped before the delegate is told, so it may call connect() again from inside the
    // callback.
    dropConnection();
    if (auto d = delegate()) d->deviceManagerDidFailToConnectWithError(*this, error);
}

void DeviceManager::connectionDidClose(const ErrorPtr& error) {
    auto self = shared_from_this();
    application_.reset();
    setChannelsConnected(false);
    dropConnection();
    if (auto d = delegate()) d->deviceManagerDidDisconnectWithError(*this, error);
}

void DeviceManager::connectionDidSuspend(int reason) {
    // A repeated suspend event must not restart the time-out.
    if (suspended_) return;
    auto self = std::static_pointer_cast<DeviceManager>(shared_from_this());
    // connectionState_ stays Connected during a suspension, so isConnected() still answers true;
    // this flag is what blocks sending. The application and channels are kept for a possible
    // resume.
    suspended_ = true;
    for (const auto& channel : std::vector(channels_)) channel->didSuspend();
    // The time-out is read here, so changing it during a suspension takes effect from the next
    // one.
    dispatch::RunLoop::main().performAfterDelay(reconnectToken_, kReconnectTimeoutPerform, reconnectTimeout_,
                                                [weak = std::weak_ptr<DeviceManager>(self)] {
                                                    if (auto manager = weak.lock()) manager->reconnectTimedOut();
                                                });
    if (auto d = delegate()) d->deviceManagerDidSuspendConnectionWithReason(*this, reason);
}

void DeviceManager::connectionDidResume(bool rejoinedApplication) {
    if (!suspended_) return;
    auto self = shared_from_this();
    suspended_ = false;
    dispatch::RunLoop::main().cancelPerforms(reconnectToken_.get(), kReconnectTimeoutPerform);
    // The link is back but the application is not: the manager stays connected and another launch
    // is possible.
    if (!rejoinedApplication) {
        application_.reset();
        setChannelsConnected(false);
    }
    // The application may have gone during the suspension; then the delegate hears false even if
    // the transport reports a rejoin.
    if (auto d = delegate()) d->deviceManagerDidResumeConnection(*this, rejoinedApplication && application_.has_value());
}

void DeviceManager::reconnectTimedOut() {
    if (!suspended_) return;
    auto self = shared_from_this();
    Logger::sharedInstance().log(__func__, "Giving up on " + device_->description() + " after " + std::to_string(reconnectTimeout_) + " s");
    application_.reset();
    setChannelsConnected(false);
    // The transport may still be trying to restore the link, so it has to be closed before it is
    // dropped.
    if (connection_) connection_->close();
    dropConnection();
    if (auto d = delegate())
        d->deviceManagerDidDisconnectWithError(*this, makeCastError(CastErrorTimeout, "The cast device did not come back in time"));
}

void DeviceManager::connectionDidConnectToApplication(const ApplicationMetadata& metadata, bool launched) {
    if (connectionState_ != ConnectionState::Connected) return;
    auto self = shared_from_this();
    // Set before the channels are told, because sendTextMessage() needs it if a channel sends from
    // didConnect().
    application_ = metadata;
    setChannelsConnected(true);
    if (auto d = delegate()) d->deviceManagerDidConnectToCastApplication(*this, metadata, metadata.sessionID, launched);
}

// Only the launch or join failed, so the connection and any application already joined stay as
// they are.
void DeviceManager::connectionDidFailToConnectToApplication(const ErrorPtr& error) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->deviceManagerDidFailToConnectToApplicationWithError(*this, error);
}

void DeviceManager::connectionDidDisconnectFromApplication(const ErrorPtr& error) {
    if (!application_) return;
    auto self = shared_from_this();
    application_.reset();
    setChannelsConnected(false);
    if (auto d = delegate()) d->deviceManagerDidDisconnectFromApplicationWithError(*this, error);
}

void DeviceManager::connectionDidReceiveTextMessage(const std::string& protocolNamespace, const std::string& message) {
    if (!application_ || suspended_) return;
    auto self = shared_from_this();
    // Several channels may share a namespace, and each connected one gets the message. The
    // connection is tested per channel, because an earlier handler may have left the application.
    for (const auto& channel : std::vector(channels_))
        if (channel->protocolNamespace() == protocolNamespace && channel->isConnected()) channel->didReceiveTextMessage(message);
}

void DeviceManager::connectionDeviceVolumeDidChange(float volume, bool muted) {
    auto self = shared_from_this();
    // The stored level changes only here: after setVolume(0.5), deviceVolume() keeps its old value
    // until the device reports.
    deviceVolume_ = volume;
    deviceMuted_ = muted;
    if (auto d = delegate()) d->deviceManagerVolumeDidChangeToLevel(*this, volume, muted);
}

}  // namespace platform::cast
