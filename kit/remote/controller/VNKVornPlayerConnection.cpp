/*
 * Controls a remote player over HTTP: each command is a GET request with a rising number, and
 * timelines coming back are filtered by that number before they reach the timeline manager. A
 * connection is built through create(), reads the player's description when it connects, and
 * subscribes to timelines while it is selected and the application is in the foreground. The
 * subscription state, the command numbers and the per-type load counts are meant for the main
 * thread, so work from elsewhere is queued there first; the player description, the delegate and
 * the last container are under a mutex. The forwarder at the end passes the timeline manager's
 * reports to the delegate, first looking up the server where a report needs one.
 */
#include "kit/remote/controller/VNKVornPlayerConnection.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModel.h"
#include "kit/network/VNKHTTPHeaderNames.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServer.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The word sent as the "type" of a playback command. A value outside 1 to 3 is not refused: the
// command still goes out, marked "unknown".
std::string timelineTypeText(int64_t contentType) {
    switch (contentType) {
        case 1: return "video";
        case 2: return "music";
        case 3: return "photo";
        default: return "unknown";
    }
}

// Seconds as the whole milliseconds a command carries, rounded down. Positions come from the
// player's own timelines and from servers' answers, either of which may name any number.
int64_t millisecondsOfSeconds(double seconds) { return VNKMillisecondsOfSeconds(seconds, VNKMillisecondRounding::Down); }

ErrorPtr connectionError(int64_t code, const std::string& description) {
    return platform::Error::make(VNKVornPlayerConnectionErrorDomain, code,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value(description)}});
}

// The pointer points into the response object and owns nothing, so it may be used only while the
// caller still holds that response. An answer that is missing or was not parsed as XML gives null.
const platform::foundation::XMLDocument* documentOf(const VNKResponseObject& responseObject) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
    return xml ? &xml->document : nullptr;
}

}  // namespace

std::shared_ptr<VNKVornPlayerConnection> VNKVornPlayerConnection::create(
    const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
    std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager,
    std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) {
    // Without a timeline manager there is nothing to feed the timelines to, so no connection is
    // made, and callers must be ready for null.
    if (!remoteTimelineManager) return nullptr;
    auto connection = std::make_shared<VNKVornPlayerConnection>(std::move(reachabilityManager), std::move(device), std::move(descriptor));
    connection->attachSessionManager(sessionManagerProvider);
    connection->timelineManager_ = std::move(remoteTimelineManager);
    // The manager takes its delegate as a shared pointer to the connection, which exists only once
    // make_shared has returned. That is why this step and the observers are set up here and not in
    // the constructor.
    connection->timelineManager_->setDelegate(std::static_pointer_cast<VNKRemoteTimelineManagerDelegate>(connection));
    connection->observeNotifications();
    return connection;
}

// Leaves the connection half built: the session manager, the timeline manager and the observers
// are added by create(), which is the way to get a working one.
VNKVornPlayerConnection::VNKVornPlayerConnection(std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                 std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor)
    : VNKVornConnection(std::move(reachabilityManager), std::move(device), std::move(descriptor)) {}

void VNKVornPlayerConnection::observeNotifications() {
    // Notifications may be posted on any thread; the connection works on the main thread only,
    // and a notice that arrives after the connection is gone finds nothing to do.
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    // The steps are static functions, so an observer captures a plain function pointer and a weak
    // reference, and nothing in it keeps the connection alive. As a struct local to a member
    // function it has the same access to private members as that function.
    struct Steps {
        static void webServerDidStart(VNKVornPlayerConnection& c) {
            // The subscribe command names the web server's port, so a server that has just started
            // must be announced again. This does not begin a new generation, and with no
            // completion a failure here does not end the subscription; the next renewal reports
            // its own result.
            if (c.wantsTimelineUpdates_) c.subscribeToTimelineUpdates(nullptr);
        }
        static void didEnterBackground(VNKVornPlayerConnection& c) {
            if (c.wantsTimelineUpdates_) {
                VN_LOG_INFO("Application backgrounded, unsubscribing from remote player temporarily…");
                // Turning the updates off erases the wish for them, so it is remembered separately
                // for the return to the foreground. A connection that wanted none clears the mark,
                // and coming back then leaves it unsubscribed.
                c.shouldResubscribe_ = true;
                c.setWantsTimelineUpdates(false);
            } else {
                c.shouldResubscribe_ = false;
            }
        }
        static void willEnterForeground(VNKVornPlayerConnection& c) {
            if (!c.shouldResubscribe_) return;
            c.shouldResubscribe_ = false;
            c.setWantsTimelineUpdates(true);
            VN_LOG_INFO("Application resumed, subscribing to remote player again");
        }
    };
    auto observe = [&](const std::string& name, void (*step)(VNKVornPlayerConnection&)) {
        observers_.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            name, nullptr, [weak, step](const platform::foundation::Notification&) {
                platform::dispatch::DispatchQueue::main()->async([weak, step] {
                    if (auto self = weak.lock()) step(*self);
                });
            }));
    };
    observe(VNKWebServerDidStartNotification, &Steps::webServerDidStart);
    observe(platform::foundation::ApplicationDidEnterBackgroundNotification, &Steps::didEnterBackground);
    observe(platform::foundation::ApplicationWillEnterForegroundNotification, &Steps::willEnterForeground);
}

std::optional<std::string> VNKVornPlayerConnection::product() const {
    // The description is rewritten whenever a connect succeeds, so readers take the lock and get a
    // copy, not a reference into the connection.
    std::lock_guard lock(mutex_);
    return product_;
}

std::optional<std::string> VNKVornPlayerConnection::deviceClass() const {
    std::lock_guard lock(mutex_);
    return deviceClass_;
}

uint64_t VNKVornPlayerConnection::capabilities() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

std::shared_ptr<VNKVornPlayerConnectionDelegate> VNKVornPlayerConnection::vornDelegate() const {
    std::lock_guard lock(mutex_);
    return vornDelegate_.lock();
}

void VNKVornPlayerConnection::setVornDelegate(std::weak_ptr<VNKVornPlayerConnectionDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        vornDelegate_ = delegate;
    }
    // The base class keeps its own delegate, which must be the same object. The call is made after
    // the lock is released, so mutex_ is not held while base code runs. A delegate that has
    // already gone gives the base an empty one.
    setDelegate(std::weak_ptr<VNKConnectionDelegate>(delegate.lock()));
}

std::string VNKVornPlayerConnection::deviceName() const {
    auto owner = device();
    return owner ? owner->connectionDeviceDescription() : std::string("(null)");
}

// MARK: Connection

platform::net::URLSessionDataTaskPtr VNKVornPlayerConnection::connectWithCompletionHandler(const VNKConnectionCompletion& completion) {
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    return VNKVornConnection::connectWithCompletionHandler(
        [weak, completion](const platform::net::URLSessionDataTaskPtr& task, const VNKResponseObject& response, const ErrorPtr& error) {
            auto self = weak.lock();
            const auto* document = self && !error ? documentOf(response) : nullptr;
            // On an error, a connection that has gone, or an answer without an XML root, the
            // caller gets the task, response and error just as they came, and the stored
            // description keeps its earlier values.
            if (!document || !document->rootElement()) {
                if (completion) completion(task, response, error);
                return;
            }
            auto owner = self->device();
            const std::string identifier = owner ? owner->connectionDeviceIdentifier() : std::string();
            for (const auto& player : document->rootElement().elementsForName("Player")) {
                // The answer may list several players, and only the one with this device's
                // identifier counts. An entry without the attribute does not match even when the
                // identifier is empty, because an absent optional differs from one that holds an
                // empty string.
                if (player.attributeForName("machineIdentifier") != std::optional<std::string>(identifier)) continue;
                {
                    // The three values change under one lock, and the lock ends before the
                    // completion runs, so a completion may call product() or capabilities(), which
                    // take the same mutex. A missing protocolCapabilities attribute is read as an
                    // empty string.
                    std::lock_guard lock(self->mutex_);
                    self->deviceClass_ = player.attributeForName("deviceClass");
                    self->product_ = player.attributeForName("product");
                    self->capabilities_ = VNKPlayerCapabilitiesFromString(player.attributeForName("protocolCapabilities").value_or(""));
                }
                if (completion) completion(task, response, nullptr);
                return;
            }
            VN_LOG_ERROR("This player doesn't include a Player entry with a matching identifier for " + identifier);
            if (completion)
                completion(task, response,
                           connectionError(VNKVornPlayerConnectionErrorNoPlayerEntry,
                                           "This player doesn't include a Player entry with a matching identifier"));
        });
}

void VNKVornPlayerConnection::becomeSelectedConnection() {
    VNKVornConnection::becomeSelectedConnection();
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    // Selection may come from another thread, while setWantsTimelineUpdates() asserts the main
    // one. The subscription therefore starts some time after this method has returned.
    platform::dispatch::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->setWantsTimelineUpdates(true);
    });
}

void VNKVornPlayerConnection::resignSelectedConnection() {
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    platform::dispatch::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->setWantsTimelineUpdates(false);
        // A connection resigned while the application is in the background has its updates off
        // already, so the call above does nothing. Without clearing this mark, the return to the
        // foreground would subscribe a connection that is no longer selected.
        self->shouldResubscribe_ = false;
    });
    VNKVornConnection::resignSelectedConnection();
}

void VNKVornPlayerConnection::didDisconnectWithError(const ErrorPtr& error) {
    VNKVornConnection::didDisconnectWithError(error);
    if (auto delegate = vornDelegate()) delegate->connectionDidDisconnectWithError(error);
}

// MARK: Subscription

void VNKVornPlayerConnection::setWantsTimelineUpdates(bool wants) {
    VNK_ASSERT_MAIN_THREAD();
    // Repeating the current wish sends nothing and leaves the generation alone, so the generation
    // changes only when the subscription really begins or ends.
    if (wants == wantsTimelineUpdates_) return;
    wantsTimelineUpdates_ = wants;
    // Answers are matched to the attempt that asked for them. If turning updates on makes this 5,
    // turning them off makes it 6 and on again 7; a late failure carrying 5 is then ignored and
    // cannot end the subscription of 7.
    ++subscriptionGeneration_;
    if (wants) {
        std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
        // The generation is copied into the closure now. Read when the answer arrives, it would
        // always equal the current one and the check for stale answers would let everything
        // through.
        subscribeToTimelineUpdates([weak, generation = subscriptionGeneration_](const ErrorPtr& error) {
            if (auto self = weak.lock()) self->handleSubscriptionDidFinishWithError(error, generation);
        });
        return;
    }
    // The timer must go before the player is told, or it would fire later and subscribe again to a
    // player nobody is listening to. The unsubscribe command has no completion, so its outcome is
    // not waited for, and the manager is reset at once.
    if (resubscribeTimer_) resubscribeTimer_->invalidate();
    resubscribeTimer_ = nullptr;
    sendCommandToControllerWithParameters("unsubscribe", "timeline", nullptr, nullptr);
    if (timelineManager_) timelineManager_->reset();
}

void VNKVornPlayerConnection::subscribeToTimelineUpdates(Completion completion) {
    Dictionary parameters;
    parameters.setObjectForKey(Value(std::string("http")), "protocol");
    auto delegate = vornDelegate();
    auto port = delegate ? delegate->webServerPortForTimelineRequests() : std::nullopt;
    // Tells the player which port to send its timelines to. With no delegate, or a delegate that
    // has no port yet, "0" is sent; the web server's start notification leads to another
    // subscription that asks for the port afresh.
    parameters.setObjectForKey(Value(std::to_string(port.value_or(0))), "port");
    sendCommandToControllerWithParameters("subscribe", "timeline", &parameters, std::move(completion));
    // The renewal holds the connection weakly: a connection that is gone renews nothing.
    if (resubscribeTimer_) resubscribeTimer_->invalidate();
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    // Each subscription arms the timer for the next one, and the old timer is cancelled first, so
    // however often this method is called only one chain of renewals runs. The timer is armed
    // without waiting for the player's answer, which is why a failed attempt has to be stopped
    // through setWantsTimelineUpdates(false).
    resubscribeTimer_ = platform::dispatch::Timer::scheduledTimer(30, false, [weak](platform::dispatch::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        std::weak_ptr<VNKVornPlayerConnection> again = self;
        // A renewal belongs to the generation that stands when the timer fires. It does not raise
        // the number, so the answer counts as long as the updates have not been turned off in the
        // meantime.
        self->subscribeToTimelineUpdates([again, generation = self->subscriptionGeneration_](const ErrorPtr& error) {
            if (auto connection = again.lock()) connection->handleResubscriptionDidFinishWithError(error, generation);
        });
    });
}

bool VNKVornPlayerConnection::isCurrentSubscription(uint64_t generation) const {
    if (generation == subscriptionGeneration_) return true;
    // The subscription was ended, or ended and begun again, while the player took its time: its
    // answer speaks of an attempt nobody waits for, and must not end the one that stands now.
    VN_LOG_DEBUG("Ignoring the answer to a timeline subscription that was given up on");
    return false;
}

void VNKVornPlayerConnection::handleSubscriptionDidFinishWithError(const ErrorPtr& error, uint64_t generation) {
    const std::string where = "\"" + deviceName() + "\" (" + (baseURL() ? baseURL()->absoluteString() : std::string("(null)")) + ")";
    if (error) {
        VN_LOG_ERROR("Couldn't subscribe to " + where + ": " + error->localizedDescription());
        // A stale failure is still logged but goes no further. For the current attempt, turning
        // updates off cancels the renewal timer that was armed together with the request, and the
        // delegates hear of the disconnect after that.
        if (!isCurrentSubscription(generation)) return;
        setWantsTimelineUpdates(false);
        didDisconnectWithError(error);
        return;
    }
    VN_LOG_INFO("Subscribed to " + where + "!");
}

void VNKVornPlayerConnection::handleResubscriptionDidFinishWithError(const ErrorPtr& error, uint64_t generation) {
    const std::string where = "\"" + deviceName() + "\" (" + (baseURL() ? baseURL()->absoluteString() : std::string("(null)")) + ")";
    if (error) {
        VN_LOG_ERROR("Couldn't resubscribe to " + where + ": " + error->localizedDescription());
        // One failed renewal is enough to report the connection as lost; there is no second try.
        // The same stale check applies, so a renewal that fails after the user has moved on
        // disconnects nothing.
        if (!isCurrentSubscription(generation)) return;
        didDisconnectWithError(error);
        setWantsTimelineUpdates(false);
        return;
    }
    VN_LOG_INFO("Resubscribed to " + where + "!");
}

// MARK: Commands

void VNKVornPlayerConnection::sendCommandToControllerWithParameters(const std::string& command, const std::string& controller,
                                                                    const Dictionary* parameters, Completion completion,
                                                                    std::function<void(const VNKResponseObject&)> answer) {
    // Works on a copy, so the caller's parameters stay untouched, and the number is written last
    // over any "commandID" they hold. The command "subscribe" for the controller "timeline" goes
    // to /player/timeline/subscribe.
    Dictionary query = parameters ? *parameters : Dictionary();
    query.setObjectForKey(Value(std::to_string(currentCommandID_)), "commandID");
    const std::string path = "/player/" + controller + "/" + command;
    ErrorPtr error;
    auto request = requestWithMethod("GET", path, &query, &error);
    // Every attempt uses its number up, so the player never sees one number twice.
    ++currentCommandID_;
    // When no request can be built the completion runs right here, before the method returns, so
    // callers must not count on being called back later.
    if (!request) {
        if (completion) completion(error);
        return;
    }
    auto owner = device();
    // Names the player the command is meant for. If the device object has gone, the field is given
    // no value.
    request->setValueForHTTPHeaderField(owner ? std::optional<std::string>(owner->connectionDeviceIdentifier()) : std::nullopt,
                                        VNKHTTPHeaderNameXVornTargetClientIdentifier);
    auto task = dataTaskWithRequest(
        *request, platform::dispatch::DispatchQueue::main(),
        [completion, answer](const platform::net::URLSessionDataTaskPtr&, const VNKResponseObject& response, const ErrorPtr& error) {
            // The order matters: the answer handler runs before the completion and only on
            // success. pollMetadataWithContentType() relies on this to know, in its completion,
            // whether the metadata has been delivered already.
            if (answer && !error) answer(response);
            if (completion) completion(error);
        });
    if (task) task->resume();
}

void VNKVornPlayerConnection::sendPlaybackCommand(const std::string& command, int64_t contentType, const Dictionary& parameters,
                                                  Completion completion) {
    // Must be noted before sending, because sending raises the counter. With the counter at 12,
    // this becomes 12, the request carries 12 and the counter moves to 13; timelines that still
    // carry 11 are then dropped until the player has caught up.
    lastRelevantCommandID_ = currentCommandID_;
    Dictionary all;
    all.setObjectForKey(Value(timelineTypeText(contentType)), "type");
    // The caller's parameters are added after the type, so one that was itself named "type" would
    // take its place.
    for (const auto& [name, value] : parameters) all.setObjectForKey(value, name);
    sendCommandToControllerWithParameters(command, "playback", &all, std::move(completion));
}

void VNKVornPlayerConnection::resumeWithContentType(int64_t contentType, Completion completion) {
    sendPlaybackCommand("play", contentType, {}, std::move(completion));
}
void VNKVornPlayerConnection::pauseWithContentType(int64_t contentType, Completion completion) {
    sendPlaybackCommand("pause", contentType, {}, std::move(completion));
}
void VNKVornPlayerConnection::stopWithContentType(int64_t contentType, Completion completion) {
    // A load of this type may still be waiting for its token. Raising the count makes that load
    // find itself outdated and cancel, so media does not start playing after the user has stopped
    // it.
    ++mediaLoads_[contentType];
    sendPlaybackCommand("stop", contentType, {}, std::move(completion));
}
void VNKVornPlayerConnection::skipNextWithContentType(int64_t contentType, Completion completion) {
    sendPlaybackCommand("skipNext", contentType, {}, std::move(completion));
}
void VNKVornPlayerConnection::skipPreviousWithContentType(int64_t contentType, Completion completion) {
    sendPlaybackCommand("skipPrevious", contentType, {}, std::move(completion));
}

void VNKVornPlayerConnection::seekToWithContentType(double seconds, int64_t contentType, Completion completion) {
    // A position that is no number names no place to go: the start would be a guess.
    if (std::isnan(seconds)) {
        if (completion)
            completion(connectionError(VNKVornPlayerConnectionErrorInvalidPosition, "Couldn't seek to a position that is not a number"));
        return;
    }
    Dictionary parameters;
    // The player takes whole milliseconds as text: 12.3456 seconds is sent as "12345", not rounded
    // up to a position past the one asked for.
    parameters.setObjectForKey(Value(std::to_string(millisecondsOfSeconds(seconds))), "offset");
    sendPlaybackCommand("seekTo", contentType, parameters, std::move(completion));
}

void VNKVornPlayerConnection::skipToWithContentType(const std::string& key, int64_t contentType, Completion completion) {
    Dictionary parameters;
    parameters.setObjectForKey(Value(key), "key");
    sendPlaybackCommand("skipTo", contentType, parameters, std::move(completion));
}

void VNKVornPlayerConnection::refreshPlayQueueWithIDContentType(const std::string& playQueueID, int64_t contentType,
                                                                Completion completion) {
    Dictionary parameters;
    parameters.setObjectForKey(Value(playQueueID), "playQueueID");
    sendPlaybackCommand("refreshPlayQueue", contentType, parameters, std::move(completion));
}

void VNKVornPlayerConnection::setPlaybackParameter(const std::string& command, const std::string& name, const std::string& value,
                                                   int64_t contentType, Completion completion) {
    Dictionary parameters;
    parameters.setObjectForKey(Value(value), name);
    sendPlaybackCommand(command, contentType, parameters, std::move(completion));
}

void VNKVornPlayerConnection::setVolumeWithContentType(uint64_t volume, int64_t contentType, Completion completion) {
    setPlaybackParameter("setParameters", "volume", std::to_string(volume), contentType, std::move(completion));
}
void VNKVornPlayerConnection::setRepeatWithContentType(int64_t repeat, int64_t contentType, Completion completion) {
    setPlaybackParameter("setParameters", "repeat", std::to_string(repeat), contentType, std::move(completion));
}
void VNKVornPlayerConnection::setShuffleWithContentType(bool shuffle, int64_t contentType, Completion completion) {
    setPlaybackParameter("setParameters", "shuffle", shuffle ? "1" : "0", contentType, std::move(completion));
}

void VNKVornPlayerConnection::selectStreamWithIDTypeContentType(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                Completion completion) {
    static const char* const names[] = {"videoStreamID", "audioStreamID", "subtitleStreamID"};
    // The types 1 to 3 map to the names at 0 to 2, so type 3 becomes "subtitleStreamID". Anything
    // else is refused before the array is read; no request is sent and no command number is used
    // up.
    if (streamType < 1 || streamType > 3) {
        if (completion)
            completion(connectionError(VNKVornPlayerConnectionErrorUnknownStreamType,
                                       "Couldn't set stream of type " + std::to_string(streamType)));
        return;
    }
    setPlaybackParameter("setStreams", names[streamType - 1], std::to_string(streamID), contentType, std::move(completion));
}

void VNKVornPlayerConnection::navigation(const std::string& command, bool relevant, Completion completion) {
    // As with playback commands, the number is taken before sending raises it. A command that is
    // not marked relevant leaves the limit alone, so timelines already on their way are still
    // accepted.
    if (relevant) lastRelevantCommandID_ = currentCommandID_;
    sendCommandToControllerWithParameters(command, "navigation", nullptr, std::move(completion));
}

// Describes where the player can fetch an item from. The callers merge the result into their own
// parameters, so a source without a server simply adds nothing, and a detail that is not known is
// left out instead of being sent empty.
Dictionary VNKVornPlayerConnection::infoFromContentSource(const std::shared_ptr<VNKContentSource>& contentSource) {
    Dictionary info;
    auto server = contentSource ? contentSource->server() : nullptr;
    if (!server) return info;
    auto descriptor = server->descriptor();
    if (descriptor && descriptor->type() == VNKDeviceType::CloudService) {
        // The configured node endpoint, https unless configured otherwise, never a fixed plain
        // http: the player fetches the item there with the token the command carries.
        const auto node = VNKCloudNodeEndpointOfServer(server);
        info.setObjectForKey(Value(std::string("node")), "machineIdentifier");
        if (node.host) info.setObjectForKey(Value(*node.host), "address");
        info.setObjectForKey(Value(std::to_string(node.port)), "port");
        info.setObjectForKey(Value(node.protocol), "protocol");
        return info;
    }
    auto base = std::dynamic_pointer_cast<VNKDeviceBase>(server);
    if (!base || base->state() != VNKDeviceState::Online) VNK_ASSERT(false, "Device is not connected");
    if (auto identifier = server->identifier()) info.setObjectForKey(Value(*identifier), "machineIdentifier");
    auto connection = server->connectionDescriptor();
    if (!connection) return info;
    std::optional<std::string> host;
    // The host in the connection's URI is preferred, and the separate host is used only when there
    // is no URI, it cannot be parsed or it names no host. The port comes from the connection and
    // the protocol from its base URL.
    if (connection->URI())
        if (auto url = platform::foundation::URL::URLWithString(*connection->URI())) host = url->host();
    if (!host) host = connection->host();
    if (host) info.setObjectForKey(Value(*host), "address");
    info.setObjectForKey(Value(std::to_string(connection->port())), "port");
    if (auto url = connection->baseURL())
        if (auto scheme = url->scheme()) info.setObjectForKey(Value(*scheme), "protocol");
    return info;
}

void VNKVornPlayerConnection::loadMetadataWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                          const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion) {
    auto delegate = vornDelegate();
    auto queue = delegate ? delegate->playerConnectionPlayQueueWithContentType(contentType) : nullptr;
    auto contentSource = queue ? queue->contentSource() : nullptr;
    Dictionary parameters;
    if (metadata && metadata->key) parameters.setObjectForKey(Value(*metadata->key), "key");
    // Playback resumes where the item was left, so a view offset of 61.5 seconds is sent as
    // "61500". Content type 2, which is sent as "music", and a missing item start from 0.
    const int64_t offset = metadata && metadata->contentType() != 2 ? millisecondsOfSeconds(metadata->viewOffset) : 0;
    parameters.setObjectForKey(Value(std::to_string(offset)), "offset");
    for (const auto& [name, value] : infoFromContentSource(contentSource)) parameters.setObjectForKey(value, name);
    if (auto containerKey = VNKRemotePlayerUtils::containerKeyForMetadataInPlayQueue(metadata, queue))
        parameters.setObjectForKey(Value(*containerKey), "containerKey");
    // The index goes out only for this preference; otherwise the parameter is absent altogether
    // and no choice is made on the player's behalf.
    if (options && options->mediaPreference() == 2)
        parameters.setObjectForKey(Value(std::to_string(options->preferredMediaIndex())), "mediaIndex");
    // Marks this load as the newest of its type. If it gets 4 and a stop or another load raises
    // the count to 5 before the token arrives, 4 no longer matches and the load ends as cancelled.
    // Counts are kept per type, so loading a photo does not cancel music.
    const uint64_t load = ++mediaLoads_[contentType];
    // Without a source there is no token to ask for, so the command is sent at once.
    if (!contentSource) return playMedia(contentType, std::nullopt, std::move(parameters), std::move(completion));
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    contentSource->transientTokenWithCompletionHandler(
        [weak, contentType, load, parameters, completion](const std::optional<std::string>& token, const ErrorPtr&) {
            // The token may arrive on any thread, and the load counts and command numbers belong
            // to the main one. The token's error is not looked at: if no token came, the command
            // is sent without one and the player's answer decides.
            platform::dispatch::DispatchQueue::main()->async([weak, contentType, load, parameters, completion, token] {
                auto self = weak.lock();
                if (self && self->mediaLoads_[contentType] != load) {
                    if (completion) completion(VNKPlayerCancelledPlayError("The play was replaced or stopped"));
                    return;
                }
                if (self) return self->playMedia(contentType, token, parameters, completion);
                // The connection went while the token was on its way: nothing was sent, and the
                // caller, who waits for the answer, hears so.
                if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected"));
            });
        });
}

void VNKVornPlayerConnection::playMedia(int64_t contentType, const std::optional<std::string>& token, Dictionary parameters,
                                        Completion completion) {
    if (token) parameters.setObjectForKey(Value(*token), "token");
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    sendPlaybackCommand("playMedia", contentType, parameters, [weak, contentType, completion](const ErrorPtr& error) {
        auto self = weak.lock();
        // The delegate hears of the failure before the caller does, and only while the connection
        // still exists. The completion runs in either case, so the caller gets its answer even if
        // the connection went in the meantime.
        if (error && self)
            if (auto delegate = self->vornDelegate()) delegate->playerConnectionDidFailToLoadMediaWithError(error, contentType);
        if (completion) completion(error);
    });
}

void VNKVornPlayerConnection::showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) {
    Dictionary parameters;
    if (metadata && metadata->key) parameters.setObjectForKey(Value(*metadata->key), "key");
    auto contentSource = metadata ? metadata->contentSource() : nullptr;
    for (const auto& [name, value] : infoFromContentSource(contentSource)) parameters.setObjectForKey(value, name);
    // Shared by the direct path and the token path. The command bypasses sendPlaybackCommand(), so
    // it leaves lastRelevantCommandID_ alone and showing details does not hold back timelines.
    // Requests are not counted either: two in a row are both sent.
    auto send = [weak = std::weak_ptr<VNKVornPlayerConnection>(selfConnection()), completion](Dictionary parameters,
                                                                                              const std::optional<std::string>& token) {
        if (token) parameters.setObjectForKey(Value(*token), "token");
        if (auto self = weak.lock()) return self->sendCommandToControllerWithParameters("details", "mirror", &parameters, completion);
        // The connection went while the token was on its way: nothing was sent, and the caller
        // hears so.
        if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected"));
    };
    if (!contentSource) return send(std::move(parameters), std::nullopt);
    contentSource->transientTokenWithCompletionHandler([send, parameters](const std::optional<std::string>& token, const ErrorPtr&) {
        platform::dispatch::DispatchQueue::main()->async([send, parameters, token] { send(parameters, token); });
    });
}

void VNKVornPlayerConnection::pollMetadataWithContentType(int64_t contentType, MetadataCompletion completion) {
    Dictionary parameters;
    parameters.setObjectForKey(Value(std::string("1")), "includeMetadata");
    // Shared by the two closures below so that the caller is answered once. An answer with an XML
    // root sets it and delivers the metadata, and the completion that follows sees it and stays
    // silent.
    auto answered = std::make_shared<bool>(false);
    sendCommandToControllerWithParameters(
        "poll", "timeline", &parameters,
        [completion, answered](const ErrorPtr& error) {
            if (*answered || !completion) return;
            completion(nullptr, error);
        },
        [completion, answered, contentType](const VNKResponseObject& response) {
            const auto* document = documentOf(response);
            // Leaves the flag unset, so the completion answers with null metadata and no error.
            // The caller gets the same result when the document holds no timeline of the wanted
            // type, so null metadata by itself does not mean the request failed.
            if (!document || !document->rootElement()) return;
            *answered = true;
            if (!completion) return;
            auto container = VNKTimelineContainer::containerWithXMLElement(document->rootElement());
            auto timeline = container ? container->timelineWithContentType(contentType) : nullptr;
            completion(timeline ? timeline->metadata() : nullptr, nullptr);
        });
}

// MARK: State queries

std::shared_ptr<VNKTimelineContainer> VNKVornPlayerConnection::lastTimelineContainer() const {
    std::lock_guard lock(mutex_);
    return lastTimelineContainer_;
}

// MARK: Timelines in

void VNKVornPlayerConnection::updateStateWithTimelineContainer(std::shared_ptr<VNKTimelineContainer> container) {
    {
        // The container is kept as it arrives, before any check, so lastTimelineContainer() may
        // return one that applyTimelineContainer() then ignores.
        std::lock_guard lock(mutex_);
        lastTimelineContainer_ = container;
    }
    std::weak_ptr<VNKVornPlayerConnection> weak = selfConnection();
    platform::dispatch::DispatchQueue::main()->async([weak, container] {
        if (auto self = weak.lock()) self->applyTimelineContainer(container);
    });
}

void VNKVornPlayerConnection::applyTimelineContainer(const std::shared_ptr<VNKTimelineContainer>& container) {
    // The wish is checked when the queued step runs, not when the container arrived, so timelines
    // still in the queue when updates are turned off do not refill the manager that was just
    // reset.
    if (!wantsTimelineUpdates_ || !container || !timelineManager_) return;
    // A container older than the last command the user waits on would undo what the user sees.
    const int64_t commandID = container->commandID ? std::strtoll(container->commandID->c_str(), nullptr, 10) : 0;
    // The command's own number passes: after command 12, a container with 11 is dropped and one
    // with 12 is used. A container without a number, or with text that is no number, counts as 0
    // and is dropped once a relevant command has had a higher one.
    if (commandID < lastRelevantCommandID_) return;
    timelineManager_->updateWithTimelineContainer(container);
}

// MARK: VNKRemoteTimelineManagerDelegate

void VNKVornPlayerConnection::remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) { didDisconnectWithError(nullptr); }

// MARK: VNKTimelineReportForwarder

void VNKTimelineReportForwarder::remoteTimelineManagerDidChangeToLocation(VNKRemoteTimelineManager&, int64_t location) {
    if (auto d = timelineReportDelegate()) d->playerConnectionDidChangeToTimelineLocation(location);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidBeginPlaying(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionDidBeginPlayingWithContentType(t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeState(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionStateDidChangeWithContentType(t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeCurrentMetadata(VNKRemoteTimelineManager&,
                                                                                       const VNKRemoteTimeline& t) {
    VN_LOG_DEBUG("Current metadata did change");
    auto d = timelineReportDelegate();
    if (!d) return;
    std::weak_ptr<VNKVornPlayerConnectionDelegate> weak = d;
    // Finding the server may take a while, so the report draws a number and is delivered only if
    // isLatest() still accepts it. Metadata and current-object reports draw from the same counter
    // for a type, because both say which item is playing and the later one must win.
    const uint64_t report = itemReports_->next(t.contentType);
    // The timeline is copied into the closure because the reference is only good during this call,
    // and the delegate is held weakly so that a slow lookup does not keep it alive.
    d->playerConnectionServerForTimeline(t, [weak, t, reports = itemReports_, report](const std::shared_ptr<VNKServer>& server) {
        if (!reports->isLatest(t.contentType, report)) return;
        if (!server) VNK_ASSERT(false, "Server should not be nil");
        if (auto delegate = weak.lock()) delegate->playerConnectionMetadataDidChange(t.contentType, server, t.key, t.containerKey);
    });
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(VNKRemoteTimelineManager&,
                                                                                              const VNKRemoteTimeline& t) {
    VN_LOG_DEBUG("Play queue current object did change");
    if (t.playQueueID.empty()) VNK_ASSERT(false, "PlayQueue should be valid");
    auto d = timelineReportDelegate();
    if (!d) return;
    std::weak_ptr<VNKVornPlayerConnectionDelegate> weak = d;
    const uint64_t report = itemReports_->next(t.contentType);
    d->playerConnectionServerForTimeline(t, [weak, t, reports = itemReports_, report](const std::shared_ptr<VNKServer>& server) {
        // Comes before the assertion, so an outdated lookup that found no server is dropped
        // quietly.
        if (!reports->isLatest(t.contentType, report)) return;
        if (!server) VNK_ASSERT(false, "Server should not be nil");
        auto delegate = weak.lock();
        if (!delegate) return;
        // The queue item's ID is preferred because the same item can stand in a queue more than
        // once, and its key would not tell the copies apart. The key is the fallback for a player
        // that names no queue item.
        if (!t.playQueueItemID.empty())
            delegate->playerConnectionCurrentObjectDidChangeWithPlayQueueItemID(t.contentType, server, t.playQueueID, t.playQueueItemID);
        else
            delegate->playerConnectionCurrentObjectDidChangeWithMetadataKey(t.contentType, server, t.playQueueID, t.key);
    });
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangePlayQueue(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    auto d = timelineReportDelegate();
    if (!d) return;
    std::weak_ptr<VNKVornPlayerConnectionDelegate> weak = d;
    // Queue reports have a counter of their own. With a shared one, a change of item right after a
    // change of queue would outdate the queue report, and the delegate would never learn of the
    // new queue.
    const uint64_t report = queueReports_->next(t.contentType);
    d->playerConnectionServerForTimeline(t, [weak, t, reports = queueReports_, report](const std::shared_ptr<VNKServer>& server) {
        if (!reports->isLatest(t.contentType, report)) return;
        if (!server) VNK_ASSERT(false, "Server should not be nil");
        if (auto delegate = weak.lock())
            delegate->playerConnectionPlayQueueDidChange(t.contentType, server, t.playQueueID, t.repeat, t.shuffle);
    });
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeProgress(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionProgressDidChangeWithContentType(t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeRepeat(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    // Repeat and shuffle hand over the new value itself, while progress, volume, streams and state
    // pass only the content type, so for those the delegate has to get the value elsewhere.
    if (auto d = timelineReportDelegate()) d->playerConnectionRepeatDidChange(t.repeat, t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeShuffle(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionShuffleDidChange(t.shuffle, t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeVolume(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionVolumeDidChangeWithContentType(t.contentType);
}

void VNKTimelineReportForwarder::remoteTimelineManagerTimelineDidChangeStreams(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) {
    if (auto d = timelineReportDelegate()) d->playerConnectionStreamsDidChangeWithContentType(t.contentType);
}
