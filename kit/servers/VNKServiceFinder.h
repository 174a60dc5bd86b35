#pragma once
// Finds media servers and players on the local network: a search datagram every 10 seconds, the
// answers and announcements kept as records, a record forgotten after 30 seconds of silence.
// Everything runs on the main run loop; the socket only hands datagrams over to it.

#include "kit/storage/VNKStorageController.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class Timer;
}
namespace platform::net {
class UDPSocket;
}

inline constexpr double VNKServiceFinderSearchInterval = 10.0;
inline constexpr double VNKServiceFinderExpiryInterval = 30.0;
// At most this many services are listed: every peer on the network can announce, and each
// service becomes a device with connection tests of its own.
inline constexpr size_t VNKServiceFinderMaximumServices = 128;
inline constexpr double VNKDiscoverySocketRecoveryDelay = 5.0;

// A socket closed by one of these went down with the network under it and is worth opening again.
bool VNKDiscoverySocketCloseIsRecoverable(const platform::ErrorPtr& error);

class VNKDiscoveredDeviceRecord {
public:
    VNKDiscoveredDeviceRecord(std::string host, platform::foundation::Dictionary headers);

    // A record from one datagram, or nothing for anything but an answer or an announcement.
    static std::shared_ptr<VNKDiscoveredDeviceRecord> recordFromDatagram(const std::string& payload, const std::string& host);

    const std::string& host() const { return host_; }
    const platform::foundation::Dictionary& headers() const { return headers_; }
    void setHeaders(platform::foundation::Dictionary headers) { headers_ = std::move(headers); }
    double lastSeenAt() const { return lastSeenAt_; }
    void setLastSeenAt(double seconds) { lastSeenAt_ = seconds; }
    // The header's text, nothing when absent.
    std::optional<std::string> header(const std::string& name) const;
    // The Port header's value; 0 when absent or not a number.
    uint64_t port() const;
    // Same host, port and identifier: the same service heard again.
    bool isEqual(const VNKDiscoveredDeviceRecord& other) const;

private:
    std::string host_;
    platform::foundation::Dictionary headers_;
    double lastSeenAt_;
};

using VNKDiscoveredDeviceRecordPtr = std::shared_ptr<VNKDiscoveredDeviceRecord>;

class VNKServiceFinder;

class VNKServiceFinderDelegate {
public:
    virtual ~VNKServiceFinderDelegate() = default;
    virtual void serviceFinderDidAddService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr&) {}
    virtual void serviceFinderDidUpdateService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr&) {}
    virtual void serviceFinderDidRemoveService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr&) {}
};

class VNKServiceFinder : public std::enable_shared_from_this<VNKServiceFinder>, public VNKStorageControllerDelegate {
public:
    // `host` is where searches go; `bindAddress` is the local address the socket listens on.
    // A `searchResponsePort` of 0 means `port` + 1. With a storage controller the list of
    // services outlives the process, per user; the finder becomes the controller's delegate and
    // loads the stored list at once (there is no delegate yet to hear of it).
    static std::shared_ptr<VNKServiceFinder> create(std::string name, std::string host, uint16_t port, uint16_t searchResponsePort,
                                                    std::optional<platform::foundation::Dictionary> searchHeaders = std::nullopt,
                                                    std::string bindAddress = "0.0.0.0",
                                                    std::shared_ptr<VNKStorageController> storageController = nullptr);
    ~VNKServiceFinder();

    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    uint16_t searchResponsePort() const { return searchResponsePort_; }
    // The port the socket actually holds (searchResponsePort unless that was 0 and port was too).
    uint16_t boundPort() const;
    std::vector<VNKDiscoveredDeviceRecordPtr> services() const { return services_; }
    bool isRunning() const { return running_; }
    bool isPaused() const { return paused_; }
    void setDelegate(std::weak_ptr<VNKServiceFinderDelegate> delegate) { delegate_ = std::move(delegate); }

    bool startWithError(platform::ErrorPtr* error = nullptr);
    void stop();
    void pause();
    bool resumeWithError(platform::ErrorPtr* error = nullptr);

    // The socket's close callback (main thread). After a recoverable close the search begins again
    // 5 seconds later, unless the finder was stopped or paused meanwhile; any other close leaves
    // the finder without a socket.
    void socketDidCloseWithError(const platform::ErrorPtr& error);

    // The stored list is named after the plural of `name` (ServerServices, PlayerServices).
    std::string storedListName() const { return name_ + "s"; }
    void loadServiceData();
    void saveServiceData();
    // Before a user's data goes away the list is saved, reported as removed and dropped; the next
    // user's list is loaded and reported as added.
    void storageControllerWillUnloadUserData(VNKStorageController&) override;
    void storageControllerDidLoadUserData(VNKStorageController&) override;

    // The search datagram of `headers` (none: exactly the 23-byte request line and blank line).
    static std::string searchDatagram(const std::optional<platform::foundation::Dictionary>& headers);

private:
    VNKServiceFinder() = default;
    bool beginSearching(platform::ErrorPtr* error);
    void endSearching();
    void updateServices();
    void receive(const std::string& payload, const std::string& host);

    std::string name_;
    std::string host_;
    uint16_t port_ = 0;
    uint16_t searchResponsePort_ = 0;
    std::optional<platform::foundation::Dictionary> searchHeaders_;
    std::string bindAddress_;
    std::weak_ptr<VNKServiceFinderDelegate> delegate_;
    std::shared_ptr<VNKStorageController> storageController_;
    std::vector<VNKDiscoveredDeviceRecordPtr> services_;
    // False between a user's data going away and the next user's arriving: answers are reported
    // but not kept, and nothing expires.
    bool hasList_ = true;
    // A new service was turned away because the list was full (logged once until there is room).
    bool listWasFull_ = false;
    bool running_ = false;
    bool paused_ = false;
    std::unique_ptr<platform::net::UDPSocket> socket_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    // Tags the pending reopening, so stopping or pausing can cancel it.
    std::shared_ptr<int> recovery_;
    // The application's background and foreground, from the default centre; they end with this object.
    std::vector<platform::foundation::NotificationToken> lifecycleObservers_;
    void observeApplicationLifecycle();
};
