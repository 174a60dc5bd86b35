#pragma once
// What the cast layer needs from the network underneath it: finding receivers and carrying one
// connection's events and text messages. The scanner, device manager and channels are written
// against this interface only, so tests put a simulated network under the real sender code.
//
// Everything happens on the main thread: the layer calls the transport there, and a transport
// reports to its observers there (on a later turn of the main run loop, never from inside the
// call that caused the event).

#include "platform/cast/CastDevice.h"
#include "platform/cast/MediaInformation.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::cast {

// A receiver the network shows right now, with the applications it can run.
struct DeviceSighting {
    DevicePtr device;
    std::set<std::string> availableApplicationIDs;
};

class DiscoveryObserver {
public:
    virtual ~DiscoveryObserver() = default;
    // The list of sightings changed; read it again with CastTransport::sightings().
    virtual void castTransportSightingsDidChange() = 0;
};

// Events of one device connection, in the order the device produced them.
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    virtual void connectionDidConnect() = 0;
    virtual void connectionDidFailToConnect(const ErrorPtr& error) = 0;
    // Closed by the device (cleanly: no error) or by the network (an error).
    virtual void connectionDidClose(const ErrorPtr& error) = 0;
    // The link is interrupted; the transport tries to restore it. Reason 2: a network error;
    // any other: the app went to the background.
    virtual void connectionDidSuspend(int reason) = 0;
    virtual void connectionDidResume(bool rejoinedApplication) = 0;
    virtual void connectionDidConnectToApplication(const ApplicationMetadata& metadata, bool launched) = 0;
    virtual void connectionDidFailToConnectToApplication(const ErrorPtr& error) = 0;
    // The application this connection had joined is gone (stopped, or left with leaveApplication()).
    virtual void connectionDidDisconnectFromApplication(const ErrorPtr& error) = 0;
    virtual void connectionDidReceiveTextMessage(const std::string& protocolNamespace, const std::string& message) = 0;
    virtual void connectionDeviceVolumeDidChange(float volume, bool muted) = 0;
};

// One connection to one receiver. Every request answers at once whether it was taken; its
// outcome arrives later through the observer.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void connect() = 0;
    // Ends the connection; the observer hears nothing more from it.
    virtual void close() = 0;
    virtual bool launchApplication(const std::string& applicationID, const LaunchOptions& options) = 0;
    virtual bool leaveApplication() = 0;
    virtual bool sendTextMessage(const std::string& protocolNamespace, const std::string& message) = 0;
    virtual bool setVolume(float volume) = 0;
};

class CastTransport {
public:
    virtual ~CastTransport() = default;

    // Discovery runs while at least one observer is registered; active when any of them asks
    // for it (an active scan finds receivers faster and costs more).
    virtual uint64_t startDiscovery(std::weak_ptr<DiscoveryObserver> observer, bool active) = 0;
    virtual void setDiscoveryActive(uint64_t discovery, bool active) = 0;
    virtual void stopDiscovery(uint64_t discovery) = 0;
    virtual std::vector<DeviceSighting> sightings() const = 0;

    // A connection to the device, not yet connecting. The client package name tells the
    // receiver who the sender is.
    virtual std::unique_ptr<Connection> makeConnection(const DevicePtr& device, const std::string& clientPackageName,
                                                       std::weak_ptr<ConnectionObserver> observer) = 0;

    // The transport of the process: the production one (it finds no receiver: no wire protocol
    // to real receivers is written) until someone installs another.
    static std::shared_ptr<CastTransport> shared();
    static void setShared(std::shared_ptr<CastTransport> transport);
};

// The production transport: discovery sees nothing and every connection fails.
class UnavailableCastTransport final : public CastTransport {
public:
    uint64_t startDiscovery(std::weak_ptr<DiscoveryObserver> observer, bool active) override;
    void setDiscoveryActive(uint64_t discovery, bool active) override;
    void stopDiscovery(uint64_t discovery) override;
    std::vector<DeviceSighting> sightings() const override { return {}; }
    std::unique_ptr<Connection> makeConnection(const DevicePtr& device, const std::string& clientPackageName,
                                               std::weak_ptr<ConnectionObserver> observer) override;

private:
    uint64_t nextDiscovery_ = 1;
};

// Installs a transport for the life of the scope and restores the previous one after.
class ScopedCastTransport {
public:
    explicit ScopedCastTransport(std::shared_ptr<CastTransport> transport) : previous_(CastTransport::shared()) {
        CastTransport::setShared(std::move(transport));
    }
    ~ScopedCastTransport() { CastTransport::setShared(previous_); }
    ScopedCastTransport(const ScopedCastTransport&) = delete;
    ScopedCastTransport& operator=(const ScopedCastTransport&) = delete;

private:
    std::shared_ptr<CastTransport> previous_;
};

}  // namespace platform::cast
