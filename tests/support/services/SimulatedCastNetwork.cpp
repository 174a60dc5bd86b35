/*
 * Plays cast receivers in memory, so sender code can discover, connect, launch and control them
 * without a network or a device. A sender gets a connection from makeConnection(), then has to
 * connect and launch an application, in that order, before its text messages are accepted. Each
 * accepted message is recorded at once and handled on a later turn of the main run loop, where it
 * changes the receiver's player and sends a status back to the joined connections. The network and
 * its connections share one State: receivers hold what a device remembers, links hold what one
 * sender's connection is in. The remaining network methods let a test change either side and read
 * back what was sent.
 */
#include "tests/support/services/SimulatedCastNetwork.h"

#include "platform/cast/CastError.h"
#include "platform/cast/MediaControlChannel.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"

#include <httplib.h>

#include <map>

namespace vorn::test {

using platform::ErrorPtr;
using platform::cast::ConnectionObserver;
using platform::cast::DevicePtr;
using platform::cast::MediaPlayerState;
using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace cast = platform::cast;

namespace {

// One sender's connection as both ends see it: the SimulatedConnection and the State's list share
// the same Link, so a flag the test changes is what the sender's next call meets. Joined implies
// connected, while a suspended link keeps both flags and only stops carrying traffic.
struct Link {
    std::string deviceID;
    std::weak_ptr<ConnectionObserver> observer;
    bool open = true;  // until the sender closes it
    bool connected = false;
    bool joined = false;
    bool suspended = false;
};

// One device and everything it remembers between connections. Closing a connection changes nothing
// here, so a second sender finds the same application, volume and player.
struct Receiver {
    SimulatedCastDevice spec;
    DevicePtr device;
    SimulatedLaunch launchAnswer = SimulatedLaunch::Accept;
    bool unreachable = false;
    std::string runningApplication;  // empty: none runs
    // Counts started applications and names their sessions: the first launch makes "session-1", a
    // relaunch "session-2".
    int sessions = 0;
    std::string sessionID;
    float volume = 1;
    size_t connects = 0;
    size_t launches = 0;
    std::map<std::string, std::vector<std::string>> messages;
    std::vector<SimulatedMediaFetch> fetches;

    // The receiver application's media player.
    bool loadSucceeds = true;
    MediaPlayerState loadState = MediaPlayerState::Playing;
    std::function<Value(const Value&)> makeCustomData;
    // 0 means no media was loaded since the application started, and a status then carries an
    // empty list. Each successful LOAD adds 1.
    int64_t mediaSessionID = 0;
    MediaPlayerState playerState = MediaPlayerState::Idle;
    double currentTime = 0;
    std::string idleReason;
    Value media;
    Value customData;
};

DevicePtr makeDevice(const SimulatedCastDevice& spec) {
    return std::make_shared<const cast::Device>(spec.deviceID, spec.friendlyName, spec.modelName, spec.ipAddress, spec.servicePort);
}

// Null when the value is no dictionary, so callers can chain lookups and test only the result.
const Dictionary* dictionaryAt(const Value& value, const std::string& key) {
    auto d = value.dictionary();
    return d ? d->objectForKey(key).dictionary() : nullptr;
}

// What a receiver application reports by default: the LOAD's own custom data, reflected.
Value reflectedCustomData(const Value& load) {
    // Custom data inside "media" wins over custom data at the top level of the LOAD, the same
    // order handleMedia() uses to find the server to fetch from.
    Dictionary out;
    auto media = dictionaryAt(load, "media");
    const Dictionary* custom = media ? media->objectForKey("customData").dictionary() : nullptr;
    if (!custom) custom = dictionaryAt(load, "customData");
    if (media) {
        out.setObjectForKey(media->objectForKey("contentType"), "type");
        out.setObjectForKey(media->objectForKey("contentId"), "key");
    }
    if (custom) {
        for (const char* key : {"containerKey", "server", "bitrate"}) out.setObjectForKey(custom->objectForKey(key), key);
    }
    out.setObjectForKey(Value(int64_t(0)), "audioStreamID");
    out.setObjectForKey(Value(int64_t(0)), "subtitleStreamID");
    return Value(std::move(out));
}

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost"; }

}  // namespace

// Nothing here is locked. Deferred work runs on the main run loop and touches the same members, so
// the network and its connections have to be used from that thread.
struct SimulatedCastNetwork::State {
    std::vector<Receiver> receivers;  // in the order they were added
    struct Discovery {
        std::weak_ptr<cast::DiscoveryObserver> observer;
        bool active = false;
    };
    // Keyed by the identifier startDiscovery() returned. An entry stays until stopDiscovery(),
    // even when its observer is gone.
    std::map<uint64_t, Discovery> discoveries;
    std::vector<std::shared_ptr<Link>> links;
    uint64_t nextDiscovery = 1;

    // The pointer leads into the vector, so adding or removing a device can invalidate it.
    // Deferred work therefore captures the device identifier and looks the receiver up again.
    Receiver* receiver(const std::string& deviceID) {
        for (auto& r : receivers)
            if (r.spec.deviceID == deviceID) return &r;
        return nullptr;
    }
    const Receiver* receiver(const std::string& deviceID) const { return const_cast<State*>(this)->receiver(deviceID); }
    // For test calls that make no sense without the device: an unknown identifier throws instead
    // of being silently ignored.
    Receiver& existing(const std::string& deviceID) {
        auto r = receiver(deviceID);
        if (!r) throw std::invalid_argument("no simulated cast device " + deviceID);
        return *r;
    }

    // Returns a copy that owns its links, so a caller can change their flags without depending on
    // the State's list. Links not yet connected are included, and callers filter by the flags they
    // need.
    std::vector<std::shared_ptr<Link>> linksOf(const std::string& deviceID) const {
        std::vector<std::shared_ptr<Link>> out;
        for (const auto& link : links)
            if (link->open && link->deviceID == deviceID) out.push_back(link);
        return out;
    }

    // Observers hear of events on a later turn of the main run loop, and only while the sender
    // keeps the connection.
    static void deliver(const std::shared_ptr<Link>& link, std::function<void(ConnectionObserver&)> event) {
        // Only the open flag is tested when the event's turn comes, not connected or joined. That
        // lets removeDevice() and disconnectDevice() clear those flags first and still have their
        // closing event arrive, while close() silences events already queued.
        platform::dispatch::RunLoop::main().perform([weakLink = std::weak_ptr<Link>(link), event = std::move(event)] {
            auto l = weakLink.lock();
            if (!l || !l->open) return;
            if (auto observer = l->observer.lock()) event(*observer);
        });
    }

    void sightingsChanged() {
        for (const auto& [id, discovery] : discoveries) {
            // The observer is captured weakly on its own, so stopping the discovery does not
            // recall a notice already queued. Active and passive discoveries are both told.
            platform::dispatch::RunLoop::main().perform([observer = discovery.observer] {
                if (auto o = observer.lock()) o->castTransportSightingsDidChange();
            });
        }
    }

    void sendToJoined(const std::string& deviceID, const std::string& protocolNamespace, const std::string& text) {
        for (const auto& link : linksOf(deviceID)) {
            // Decided when the message is sent: a link suspended now misses it for good, since
            // nothing is queued for resume().
            if (!link->joined || link->suspended) continue;
            deliver(link, [protocolNamespace, text](ConnectionObserver& o) { o.connectionDidReceiveTextMessage(protocolNamespace, text); });
        }
    }

    void sendStatus(Receiver& r, int64_t requestID) {
        Array entries;
        // Without a media session the message still goes out with an empty "status" list, so a
        // GET_STATUS is answered even before the first LOAD.
        if (r.mediaSessionID) {
            Dictionary status{{"mediaSessionId", Value(r.mediaSessionID)},
                              {"playbackRate", Value(1.0)},
                              {"playerState", Value(cast::mediaPlayerStateText(r.playerState))},
                              {"currentTime", Value(r.currentTime)},
                              {"volume", Value(Dictionary{{"level", Value(double(r.volume))}, {"muted", Value(false)}})}};
            if (!r.media.isNil()) status.setObjectForKey(r.media, "media");
            if (!r.customData.isNil()) status.setObjectForKey(r.customData, "customData");
            if (!r.idleReason.empty()) status.setObjectForKey(Value(r.idleReason), "idleReason");
            entries.push_back(Value(std::move(status)));
        }
        Dictionary message{{"type", Value("MEDIA_STATUS")}, {"requestId", Value(requestID)}, {"status", Value(std::move(entries))}};
        sendToJoined(r.spec.deviceID, cast::MediaNamespace, platform::foundation::JSONStringWithObject(Value(std::move(message))));
    }

    // The receiver application fetches what it was told to load from the server named in the
    // custom data, with the token handed over.
    void fetchMedia(Receiver& r, const std::string& contentID, const Dictionary* custom) {
        // Without a "server" dictionary in the custom data there is no address to build, and no
        // fetch is recorded at all.
        const Dictionary* server = custom ? custom->objectForKey("server").dictionary() : nullptr;
        if (!server) return;
        SimulatedMediaFetch fetch;
        std::string address = server->objectForKey("address").stringValue();
        std::string scheme = server->objectForKey("protocol").stringValue();
        if (scheme.empty()) scheme = "http";
        int64_t port = server->objectForKey("port").intValue();
        fetch.token = server->objectForKey("accessToken").stringValue();
        std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        fetch.url = scheme + "://" + host + ":" + std::to_string(port) + contentID;
        // Only a loopback address is really requested, so a test never reaches out to another
        // machine. For other addresses the fetch is recorded with its URL and token, and its
        // status keeps the default. The request blocks the main run loop until it is answered or
        // times out, so the server has to answer from another thread.
        if (isLoopback(address) && port > 0) {
            httplib::Client client(scheme + "://" + host + ":" + std::to_string(port));
            client.enable_server_certificate_verification(false);
            client.set_connection_timeout(30);
            client.set_read_timeout(30);
            httplib::Headers headers;
            if (!fetch.token.empty()) headers.emplace("X-Vorn-Token", fetch.token);
            // No answer at all leaves the status at its default, while an HTTP error is recorded
            // with its own code.
            if (auto answer = client.Get(contentID, headers)) fetch.status = answer->status;
        }
        r.fetches.push_back(std::move(fetch));
    }

    void handleMedia(const std::string& deviceID, const std::string& text) {
        // The message was sent on an earlier turn and the device may have been removed since. It
        // then goes unanswered.
        auto r = receiver(deviceID);
        if (!r) return;
        Value message = platform::foundation::JSONObjectWithString(text);
        auto body = message.dictionary();
        if (!body) return;
        const std::string type = body->objectForKey("type").stringValue();
        const int64_t requestID = body->objectForKey("requestId").intValue();
        if (type == "LOAD") {
            auto media = body->objectForKey("media").dictionary();
            const Dictionary* custom = media ? media->objectForKey("customData").dictionary() : nullptr;
            if (!custom) custom = body->objectForKey("customData").dictionary();
            // The fetch comes before the scripted outcome is looked at, so a LOAD that is set to
            // fail still shows up in mediaFetches().
            fetchMedia(*r, media ? media->objectForKey("contentId").stringValue() : std::string(), custom);
            // A failed LOAD gets LOAD_FAILED in place of a status and leaves the previous media,
            // state and session number as they were.
            if (!r->loadSucceeds) {
                Dictionary failure{{"type", Value("LOAD_FAILED")}, {"requestId", Value(requestID)}};
                sendToJoined(deviceID, cast::MediaNamespace, platform::foundation::JSONStringWithObject(Value(std::move(failure))));
                return;
            }
            // A new number for each loaded item lets a sender tell its status from that of the
            // item before: 0 becomes 1 on the first LOAD and 2 on the next.
            r->mediaSessionID += 1;
            r->playerState = r->loadState;
            r->currentTime = body->objectForKey("currentTime").doubleValue();
            r->idleReason.clear();
            r->media = body->objectForKey("media");
            r->customData = r->makeCustomData ? r->makeCustomData(message) : reflectedCustomData(message);
        } else if (type == "SEEK") {
            r->currentTime = body->objectForKey("currentTime").doubleValue();
        } else if (type == "PLAY") {
            r->playerState = MediaPlayerState::Playing;
        } else if (type == "PAUSE") {
            r->playerState = MediaPlayerState::Paused;
        } else if (type == "STOP") {
            // The media session number is kept, so the status that follows still has an entry, in
            // which the sender reads the idle state and its reason.
            r->playerState = MediaPlayerState::Idle;
            r->idleReason = "CANCELLED";
        } else if (type != "GET_STATUS" && type != "SET_VOLUME") {
            // Unknown types get no reply. GET_STATUS and SET_VOLUME pass this test and change
            // nothing, but are answered with a status like the others.
            return;
        }
        // The reply goes to every joined link of the device, not just the one that asked. The
        // echoed request number is what ties it to its request.
        sendStatus(*r, requestID);
    }

    // The receiver application's own commands (play, pause, stop) change what it reports.
    void handleApplicationCommand(const std::string& deviceID, const std::string& text) {
        auto r = receiver(deviceID);
        auto body = platform::foundation::JSONObjectWithString(text);
        // Before a LOAD there is nothing to play or stop, so the command is dropped without a
        // status, unlike the media commands above.
        if (!r || !body.dictionary() || !r->mediaSessionID) return;
        const std::string type = body.dictionary()->objectForKey("type").stringValue();
        if (type == "PLAY")
            r->playerState = MediaPlayerState::Playing;
        else if (type == "PAUSE")
            r->playerState = MediaPlayerState::Paused;
        else if (type == "STOP") {
            r->playerState = MediaPlayerState::Idle;
            r->idleReason = "CANCELLED";
        } else
            return;
        // These commands carry no request number to echo, so the status is sent with 0, as for one
        // nobody asked for.
        sendStatus(*r, 0);
    }
};

namespace {

// Holds the network weakly, so a connection may outlive it: calls that need the receiver then do
// nothing or return false.
class SimulatedConnection final : public cast::Connection {
public:
    SimulatedConnection(std::weak_ptr<SimulatedCastNetwork::State> state, std::shared_ptr<Link> link)
        : state_(std::move(state)), link_(std::move(link)) {}
    // Closing twice is harmless: the flags are already false and erasing a link that is no longer
    // listed does nothing.
    ~SimulatedConnection() override { close(); }

    void connect() override {
        auto state = state_.lock();
        // close() is final: nothing sets open again, so a closed connection cannot be connected a
        // second time.
        if (!state || !link_->open) return;
        auto r = state->receiver(link_->deviceID);
        // Counted before the reachability test, so failed attempts to a known device show up in
        // connectCount() too.
        if (r) r->connects += 1;
        if (!r || r->unreachable) {
            State::deliver(link_, [](ConnectionObserver& o) {
                o.connectionDidFailToConnect(cast::makeCastError(cast::CastErrorNetworkError, "The simulated receiver does not answer"));
            });
            return;
        }
        // Set at once, though the observer hears of it on a later turn, so a launch called right
        // after connect() is already accepted. The volume is copied here and its event queued
        // after the connect event.
        link_->connected = true;
        float volume = r->volume;
        State::deliver(link_, [](ConnectionObserver& o) { o.connectionDidConnect(); });
        State::deliver(link_, [volume](ConnectionObserver& o) { o.connectionDeviceVolumeDidChange(volume, false); });
    }

    void close() override {
        // The observer gets no event for its own close, and those still queued are dropped because
        // deliver() tests this flag.
        link_->open = false;
        link_->connected = false;
        link_->joined = false;
        if (auto state = state_.lock()) std::erase(state->links, link_);
    }

    bool launchApplication(const std::string& applicationID, const cast::LaunchOptions& options) override {
        auto state = state_.lock();
        auto r = state ? state->receiver(link_->deviceID) : nullptr;
        // Refuse is the immediate no: false, no event, and not counted as a launch. Fail, or an
        // application the device does not have, is counted, returns true and reports the error
        // through the observer later.
        if (!r || !link_->connected || link_->suspended || r->launchAnswer == SimulatedLaunch::Refuse) return false;
        r->launches += 1;
        if (r->launchAnswer == SimulatedLaunch::Fail || !r->spec.applications.count(applicationID)) {
            State::deliver(link_, [](ConnectionObserver& o) {
                o.connectionDidFailToConnectToApplication(
                    cast::makeCastError(cast::CastErrorLaunchFailed, "The receiver could not start the application"));
            });
            return true;
        }
        // With "A" running, launching "A" joins the existing session and its media, and the
        // observer is told false. With relaunchIfRunning, or when another application runs, a new
        // session starts and it is told true.
        bool launched = r->runningApplication != applicationID || options.relaunchIfRunning;
        if (launched) {
            r->runningApplication = applicationID;
            r->sessionID = "session-" + std::to_string(++r->sessions);
            // A fresh application has no media, so a status before the next LOAD has an empty list
            // and cannot show the previous session's item.
            r->mediaSessionID = 0;
            r->playerState = MediaPlayerState::Idle;
            r->media = Value();
            r->customData = Value();
        }
        link_->joined = true;
        cast::ApplicationMetadata metadata{applicationID, "Simulated receiver application", r->sessionID};
        State::deliver(link_, [metadata, launched](ConnectionObserver& o) { o.connectionDidConnectToApplication(metadata, launched); });
        return true;
    }

    bool leaveApplication() override {
        if (!link_->joined) return false;
        // Only this link leaves: the application goes on running, and other joined links keep
        // getting its messages.
        link_->joined = false;
        return true;
    }

    bool sendTextMessage(const std::string& protocolNamespace, const std::string& message) override {
        auto state = state_.lock();
        auto r = state ? state->receiver(link_->deviceID) : nullptr;
        if (!r || !link_->connected || !link_->joined || link_->suspended) return false;
        // Recorded before it is handled, so messages() shows it as soon as this call returns,
        // whether or not the receiver ever answers.
        r->messages[protocolNamespace].push_back(message);
        // The receiver answers on a later turn, as a real one answers over the network.
        platform::dispatch::RunLoop::main().perform([weak = state_, deviceID = link_->deviceID, protocolNamespace, message] {
            auto s = weak.lock();
            if (!s) return;
            // Every namespace other than the media one is taken as the application's own.
            if (protocolNamespace == cast::MediaNamespace)
                s->handleMedia(deviceID, message);
            else
                s->handleApplicationCommand(deviceID, message);
        });
        return true;
    }

    bool setVolume(float volume) override {
        auto state = state_.lock();
        auto r = state ? state->receiver(link_->deviceID) : nullptr;
        if (!r || !link_->connected || link_->suspended) return false;
        r->volume = volume;
        // All connected links of the device hear of the change, the caller's own included, because
        // the volume belongs to the device and not to one sender.
        for (const auto& link : state->linksOf(r->spec.deviceID))
            if (link->connected)
                State::deliver(link, [volume](ConnectionObserver& o) { o.connectionDeviceVolumeDidChange(volume, false); });
        return true;
    }

private:
    using State = SimulatedCastNetwork::State;
    std::weak_ptr<State> state_;
    std::shared_ptr<Link> link_;
};

}  // namespace

std::shared_ptr<SimulatedCastNetwork> SimulatedCastNetwork::create() {
    return std::shared_ptr<SimulatedCastNetwork>(new SimulatedCastNetwork);
}

SimulatedCastNetwork::SimulatedCastNetwork() : state_(std::make_shared<State>()) {}

SimulatedCastNetwork::~SimulatedCastNetwork() = default;

void SimulatedCastNetwork::addDevice(SimulatedCastDevice device) {
    if (auto r = state_->receiver(device.deviceID)) {
        // A known identifier only gets its description replaced: volume, counters, running
        // application and open links carry on. The order of the receivers stays the same as well.
        r->spec = device;
        r->device = makeDevice(device);
    } else {
        Receiver receiver;
        // Made before the move below, which empties the description it is built from.
        receiver.device = makeDevice(device);
        receiver.spec = std::move(device);
        state_->receivers.push_back(std::move(receiver));
    }
    state_->sightingsChanged();
}

void SimulatedCastNetwork::removeDevice(const std::string& deviceID) {
    for (const auto& link : state_->linksOf(deviceID)) {
        if (!link->connected) continue;
        // The link stays open and listed on purpose, because deliver() drops events for closed
        // links and the observer would never hear that the device went away.
        link->connected = link->joined = false;
        State::deliver(link, [](ConnectionObserver& o) {
            o.connectionDidClose(cast::makeCastError(cast::CastErrorNetworkError, "The simulated receiver went away"));
        });
    }
    // Everything the receiver remembered goes with it. Adding the same identifier again starts
    // from zero counts and no running application.
    std::erase_if(state_->receivers, [&](const Receiver& r) { return r.spec.deviceID == deviceID; });
    state_->sightingsChanged();
}

void SimulatedCastNetwork::moveDevice(const std::string& deviceID, const std::string& ipAddress, uint16_t servicePort) {
    auto& r = state_->existing(deviceID);
    r.spec.ipAddress = ipAddress;
    r.spec.servicePort = servicePort;
    // A Device is shared as const, so a move makes a new one. Whoever kept the old pointer still
    // sees the old address until it reads sightings() or device() again.
    r.device = makeDevice(r.spec);
    state_->sightingsChanged();
}

void SimulatedCastNetwork::setApplicationAvailable(const std::string& deviceID, const std::string& applicationID, bool available) {
    auto& r = state_->existing(deviceID);
    // An application already running is not stopped when it is made unavailable. The next launch
    // of it fails.
    if (available)
        r.spec.applications.insert(applicationID);
    else
        r.spec.applications.erase(applicationID);
    state_->sightingsChanged();
}

DevicePtr SimulatedCastNetwork::device(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r ? r->device : nullptr;
}

bool SimulatedCastNetwork::discovering() const { return !state_->discoveries.empty(); }

bool SimulatedCastNetwork::discoveringActively() const {
    for (const auto& [id, discovery] : state_->discoveries)
        if (discovery.active) return true;
    return false;
}

void SimulatedCastNetwork::setLaunchAnswer(const std::string& deviceID, SimulatedLaunch answer) {
    state_->existing(deviceID).launchAnswer = answer;
}

bool SimulatedCastNetwork::applicationRunning(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r && !r->runningApplication.empty();
}

bool SimulatedCastNetwork::connected(const std::string& deviceID) const {
    // A suspended link still counts as connected, since suspend() leaves that flag set.
    for (const auto& link : state_->linksOf(deviceID))
        if (link->connected) return true;
    return false;
}

size_t SimulatedCastNetwork::connectCount(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r ? r->connects : 0;
}

size_t SimulatedCastNetwork::launchCount(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r ? r->launches : 0;
}

void SimulatedCastNetwork::suspend(const std::string& deviceID, int reason) {
    for (const auto& link : state_->linksOf(deviceID)) {
        // Links already suspended are skipped, so a second call brings no second event.
        if (!link->connected || link->suspended) continue;
        link->suspended = true;
        State::deliver(link, [reason](ConnectionObserver& o) { o.connectionDidSuspend(reason); });
    }
}

void SimulatedCastNetwork::resume(const std::string& deviceID, bool rejoinedApplication) {
    auto r = state_->receiver(deviceID);
    for (const auto& link : state_->linksOf(deviceID)) {
        if (!link->suspended) continue;
        link->suspended = false;
        // The link stays joined only if it was joined before the suspension, the test asks for it,
        // and an application still runs. A link that never joined is thus told false even when
        // rejoinedApplication is true.
        if (!rejoinedApplication || !r || r->runningApplication.empty()) link->joined = false;
        bool rejoined = link->joined;
        State::deliver(link, [rejoined](ConnectionObserver& o) { o.connectionDidResume(rejoined); });
    }
}

void SimulatedCastNetwork::disconnectApplication(const std::string& deviceID, bool withError) {
    auto& r = state_->existing(deviceID);
    // Clearing the name makes the next launch of the same application a new one: after "session-1"
    // it gets "session-2" even without relaunchIfRunning.
    r.runningApplication.clear();
    r.mediaSessionID = 0;
    for (const auto& link : state_->linksOf(deviceID)) {
        if (!link->joined) continue;
        link->joined = false;
        ErrorPtr error =
            withError ? cast::makeCastError(cast::CastErrorApplicationNotRunning, "The receiver application stopped") : nullptr;
        State::deliver(link, [error](ConnectionObserver& o) { o.connectionDidDisconnectFromApplication(error); });
    }
}

void SimulatedCastNetwork::disconnectDevice(const std::string& deviceID, bool withError) {
    for (const auto& link : state_->linksOf(deviceID)) {
        if (!link->connected) continue;
        // The receiver and its application run on, and the link stays open, so the same connection
        // can call connect() again and rejoin the session.
        link->connected = link->joined = link->suspended = false;
        ErrorPtr error = withError ? cast::makeCastError(cast::CastErrorNetworkError, "The receiver dropped the connection") : nullptr;
        State::deliver(link, [error](ConnectionObserver& o) { o.connectionDidClose(error); });
    }
}

void SimulatedCastNetwork::setUnreachable(const std::string& deviceID, bool unreachable) {
    // Tested only in connect(): connections already made go on working.
    state_->existing(deviceID).unreachable = unreachable;
}

float SimulatedCastNetwork::deviceVolume(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r ? r->volume : 0;
}

std::vector<std::string> SimulatedCastNetwork::messages(const std::string& deviceID, const std::string& protocolNamespace) const {
    auto r = state_->receiver(deviceID);
    if (!r) return {};
    auto it = r->messages.find(protocolNamespace);
    return it == r->messages.end() ? std::vector<std::string>() : it->second;
}

std::vector<Value> SimulatedCastNetwork::jsonMessages(const std::string& deviceID, const std::string& protocolNamespace,
                                                      const std::string& type) const {
    std::vector<Value> out;
    for (const auto& text : messages(deviceID, protocolNamespace)) {
        Value value = platform::foundation::JSONObjectWithString(text);
        auto body = value.dictionary();
        // An empty type returns every message, parsed or not. A given type skips those that are no
        // dictionary or name another one.
        if (!type.empty() && (!body || body->objectForKey("type").stringValue() != type)) continue;
        out.push_back(std::move(value));
    }
    return out;
}

void SimulatedCastNetwork::setLoadAnswer(const std::string& deviceID, bool succeeds, MediaPlayerState state) {
    auto& r = state_->existing(deviceID);
    // Holds for every later LOAD of the device until changed. The state is used only when the load
    // succeeds.
    r.loadSucceeds = succeeds;
    r.loadState = state;
}

void SimulatedCastNetwork::setStatusCustomData(const std::string& deviceID, std::function<Value(const Value&)> make) {
    // The function gets the whole LOAD message. An empty function brings back the reflected custom
    // data.
    state_->existing(deviceID).makeCustomData = std::move(make);
}

void SimulatedCastNetwork::sendMediaStatus(const std::string& deviceID, std::optional<MediaPlayerState> state,
                                           std::optional<double> currentTime, const std::string& idleReason) {
    auto& r = state_->existing(deviceID);
    if (state) r.playerState = *state;
    if (currentTime) r.currentTime = *currentTime;
    // Replaced on every call, unlike state and position, which keep their value when not given. An
    // empty reason thus clears an earlier "CANCELLED".
    r.idleReason = idleReason;
    state_->sendStatus(r, 0);
}

void SimulatedCastNetwork::sendRawMessage(const std::string& deviceID, const std::string& protocolNamespace, const std::string& message) {
    // Sent as it is, without a look at its content, and not listed in messages(), which holds only
    // what senders sent.
    state_->sendToJoined(deviceID, protocolNamespace, message);
}

std::vector<SimulatedMediaFetch> SimulatedCastNetwork::mediaFetches(const std::string& deviceID) const {
    auto r = state_->receiver(deviceID);
    return r ? r->fetches : std::vector<SimulatedMediaFetch>();
}

uint64_t SimulatedCastNetwork::startDiscovery(std::weak_ptr<cast::DiscoveryObserver> observer, bool active) {
    // Identifiers start at 1 and are not reused. Starting queues no notice, so devices already
    // present are read from sightings().
    uint64_t id = state_->nextDiscovery++;
    state_->discoveries[id] = State::Discovery{std::move(observer), active};
    return id;
}

void SimulatedCastNetwork::setDiscoveryActive(uint64_t discovery, bool active) {
    auto it = state_->discoveries.find(discovery);
    if (it != state_->discoveries.end()) it->second.active = active;
}

void SimulatedCastNetwork::stopDiscovery(uint64_t discovery) { state_->discoveries.erase(discovery); }

std::vector<cast::DeviceSighting> SimulatedCastNetwork::sightings() const {
    std::vector<cast::DeviceSighting> out;
    // Unreachable devices are listed too: being seen and answering a connection are set apart, so
    // a test can combine them.
    for (const auto& r : state_->receivers) out.push_back(cast::DeviceSighting{r.device, r.spec.applications});
    return out;
}

std::unique_ptr<cast::Connection> SimulatedCastNetwork::makeConnection(const DevicePtr& device, const std::string&,
                                                                       std::weak_ptr<ConnectionObserver> observer) {
    auto link = std::make_shared<Link>();
    // A null device gives an empty identifier, which normally matches no receiver, so connect()
    // reports a network error through the observer.
    link->deviceID = device ? device->deviceID() : std::string();
    link->observer = std::move(observer);
    // Listed before it is connected. The methods that send events skip it until connect() sets its
    // flag.
    state_->links.push_back(link);
    return std::make_unique<SimulatedConnection>(state_, link);
}

}  // namespace vorn::test
