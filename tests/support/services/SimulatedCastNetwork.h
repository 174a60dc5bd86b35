#pragma once
// A cast network in the test process: receivers that come and go, launch or refuse
// applications, suspend, resume and drop, and a scripted receiver application that answers the
// media channel the way a real one would (LOAD -> MEDIA_STATUS, SEEK, PLAY/PAUSE/STOP) and
// fetches the loaded media from the media server named in the LOAD's custom data.
//
// Install it with platform::cast::ScopedCastTransport. Main thread only: the test changes the
// network there, and events reach the cast layer on the next turns of the main run loop (pump it).
// Receivers use loopback addresses (127.0.0.x), so the loopback guard lets them through.

#include "platform/cast/CastTransport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::test {

struct SimulatedCastDevice {
    std::string deviceID;
    std::string friendlyName;
    std::string modelName = "Simulated Receiver";
    std::string ipAddress = "127.0.0.1";
    uint16_t servicePort = 8009;
    std::set<std::string> applications;  // application IDs it can run
};

// How a receiver answers a launch.
enum class SimulatedLaunch {
    Accept,  // launches, or joins a running instance when relaunch is off
    Refuse,  // the request is not taken at all (launchApplication answers 0)
    Fail,    // taken, then answered with an application connection failure
};

// One media fetch the scripted receiver made.
struct SimulatedMediaFetch {
    std::string url;  // without the token
    std::string token;
    int status = 0;  // HTTP status, 0 when nothing answered
};

class SimulatedCastNetwork : public platform::cast::CastTransport, public std::enable_shared_from_this<SimulatedCastNetwork> {
public:
    static std::shared_ptr<SimulatedCastNetwork> create();
    ~SimulatedCastNetwork() override;

    // MARK: Receivers
    void addDevice(SimulatedCastDevice device);
    void removeDevice(const std::string& deviceID);
    // Same identifier, new address or port (or name): listeners of a running scan see a change.
    void moveDevice(const std::string& deviceID, const std::string& ipAddress, uint16_t servicePort);
    void setApplicationAvailable(const std::string& deviceID, const std::string& applicationID, bool available);
    platform::cast::DevicePtr device(const std::string& deviceID) const;

    // MARK: Discovery as the layer drives it
    bool discovering() const;
    bool discoveringActively() const;

    // MARK: Connections
    void setLaunchAnswer(const std::string& deviceID, SimulatedLaunch answer);
    // Whether the receiver application runs (a later launch with relaunch off joins it).
    bool applicationRunning(const std::string& deviceID) const;
    bool connected(const std::string& deviceID) const;
    size_t connectCount(const std::string& deviceID) const;
    size_t launchCount(const std::string& deviceID) const;
    // Suspends every open connection to the device (reason 2: network error).
    void suspend(const std::string& deviceID, int reason = 2);
    void resume(const std::string& deviceID, bool rejoinedApplication);
    // The receiver application stops (with an error or cleanly); connections stay up.
    void disconnectApplication(const std::string& deviceID, bool withError);
    // The device drops every connection.
    void disconnectDevice(const std::string& deviceID, bool withError);
    // Connections to the device fail to connect from now on.
    void setUnreachable(const std::string& deviceID, bool unreachable);
    float deviceVolume(const std::string& deviceID) const;

    // MARK: The scripted receiver application
    // Every text the senders sent on that namespace, oldest first (the media namespace too).
    std::vector<std::string> messages(const std::string& deviceID, const std::string& protocolNamespace) const;
    // The same, parsed; only the messages whose "type" is `type` when it is given.
    std::vector<platform::foundation::Value> jsonMessages(const std::string& deviceID, const std::string& protocolNamespace,
                                                          const std::string& type = "") const;
    // A LOAD is answered with a MEDIA_STATUS in the player state given here (PLAYING by
    // default), or, when failing, with LOAD_FAILED.
    void setLoadAnswer(const std::string& deviceID, bool succeeds,
                       platform::cast::MediaPlayerState state = platform::cast::MediaPlayerState::Playing);
    // The custom data the receiver reports in its statuses, made from the LOAD (the default
    // reflects "type" from the content type, "key" from the content id, "containerKey", "server",
    // "bitrate", and 0 for the stream ids).
    void setStatusCustomData(const std::string& deviceID,
                             std::function<platform::foundation::Value(const platform::foundation::Value& load)> make);
    // Sends a MEDIA_STATUS with the receiver's present state (after changing what is given).
    void sendMediaStatus(const std::string& deviceID, std::optional<platform::cast::MediaPlayerState> state = std::nullopt,
                         std::optional<double> currentTime = std::nullopt, const std::string& idleReason = "");
    // Sends a raw text on a namespace to every sender with the application joined.
    void sendRawMessage(const std::string& deviceID, const std::string& protocolNamespace, const std::string& message);
    // Media fetches the receiver made after LOADs.
    std::vector<SimulatedMediaFetch> mediaFetches(const std::string& deviceID) const;

    // MARK: CastTransport
    uint64_t startDiscovery(std::weak_ptr<platform::cast::DiscoveryObserver> observer, bool active) override;
    void setDiscoveryActive(uint64_t discovery, bool active) override;
    void stopDiscovery(uint64_t discovery) override;
    std::vector<platform::cast::DeviceSighting> sightings() const override;
    std::unique_ptr<platform::cast::Connection> makeConnection(const platform::cast::DevicePtr& device,
                                                               const std::string& clientPackageName,
                                                               std::weak_ptr<platform::cast::ConnectionObserver> observer) override;

    struct State;

private:
    SimulatedCastNetwork();
    std::shared_ptr<State> state_;
};

}  // namespace vorn::test
