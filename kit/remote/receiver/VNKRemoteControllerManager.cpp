/*
 * Turns the state of a player into timelines and delivers them to remote controllers, which are
 * registered by client identifier. A generator keeps one timeline for each of the content types 1,
 * 2 and 3 and packs copies of them into a new container after each change. A subscribe generator
 * then posts the container over HTTP, while a poll generator answers its one waiting callback. The
 * manager makes generators through a factory, groups them by controller in a subscriber, and drops
 * them on unsubscribe, timeout or a finished poll. Its registry has no lock, so its calls belong
 * on one thread; a mutex guards just the container pointer.
 */
#include "kit/remote/receiver/VNKRemoteControllerManager.h"

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

using platform::foundation::Value;

namespace {

// The form of %p is up to the platform. snprintf cuts and terminates the text at the buffer's
// size, so a longer form cannot overrun it.
std::string pointerText(const void* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

// For log text. These are the same numbers the generators loop over; any other, such as 4, reads
// "unknown" rather than failing.
const char* subscriptionContentTypeText(int64_t contentType) {
    switch (contentType) {
        case 1: return "video";
        case 2: return "music";
        case 3: return "photo";
        default: return "unknown";
    }
}

const char* stateText(VNKPlayerState state) {
    switch (state) {
        case VNKPlayerState::Stopped: return "stopped";
        case VNKPlayerState::Playing: return "playing";
        case VNKPlayerState::Paused: return "paused";
        case VNKPlayerState::Buffering: return "buffering";
        case VNKPlayerState::Error: return "error";
        default: return "unknown";
    }
}

// Paused and buffering count as live, so a paused video still holds its full-screen location.
// Error does not, nor do stopped and unknown.
bool isLive(VNKPlayerState state) {
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
}

}  // namespace

std::string VNKRemoteControllerSubscriptionDescriptor::description() const {
    return "<" + std::string(className()) + ":" + pointerText(this) + " identifier=" + identifier_ + " name=" + name_ +
           " host=" + host_.value_or("(null)") + " port=" + std::to_string(port_) + " protocol=" + protocol_ + ">";
}

// MARK: - Generator base

VNKRemoteControllerTimelineGenerator::VNKRemoteControllerTimelineGenerator(std::shared_ptr<VNKPlayer> player, bool shouldIncludeMetadata)
    : VNKTimelineGenerator(std::move(player), 1.0), shouldIncludeMetadata_(shouldIncludeMetadata) {}

// The base is set up first, then the timelines. From here on timelineContainer() has a container
// to give, even before the player has reported anything.
void VNKRemoteControllerTimelineGenerator::init() {
    VNKTimelineGenerator::init();
    setupTimelines();
}

// The run loop can hold a scheduled timer longer than this object lives, so dropping the pointer
// alone would not stop it.
VNKRemoteControllerTimelineGenerator::~VNKRemoteControllerTimelineGenerator() {
    if (subscriptionTimer_) subscriptionTimer_->invalidate();
}

// All three types get a stopped timeline, so the first container already lists each of them and
// the later code can count on an entry.
void VNKRemoteControllerTimelineGenerator::setupTimelines() {
    for (int64_t type : {1, 2, 3}) timelines_[type] = stoppedTimelineWithContentType(type);
    updateTimelineContainer();
}

std::shared_ptr<VNKTimeline> VNKRemoteControllerTimelineGenerator::stoppedTimelineWithContentType(int64_t contentType) {
    auto timeline = VNKTimeline::create();
    timeline->state = VNKPlayerState::Stopped;
    timeline->contentType = contentType;
    return timeline;
}

// Stops the old timer before making a new one, so each renewal moves the deadline: renewed 10
// seconds in, the subscription ends kSubscriptionTimeout after that moment and not after the
// start. The timer fires once. Call this on the main thread.
void VNKRemoteControllerTimelineGenerator::restartSubscriptionTimer() {
    if (subscriptionTimer_) subscriptionTimer_->invalidate();
    // Held weakly because the generator owns the timer and the timer owns this callback: a strong
    // pointer would close a cycle, and the destructor that stops the timer would not run.
    std::weak_ptr<VNKRemoteControllerTimelineGenerator> weak =
        std::static_pointer_cast<VNKRemoteControllerTimelineGenerator>(shared_from_this());
    // Timers run on the run loop of the thread that makes them: this one belongs to the main loop.
    subscriptionTimer_ = platform::dispatch::Timer::scheduledTimer(kSubscriptionTimeout, false, [weak](platform::dispatch::Timer&) {
        // The strong pointer must last through the delegate call, in which the manager takes the
        // generator out of its registry and may drop the last other reference.
        auto me = weak.lock();
        if (!me) return;
        if (auto delegate = me->delegate()) delegate->remoteControllerTimelineGeneratorSubscriptionDidTimeOut(*me);
    });
}

std::shared_ptr<VNKTimeline> VNKRemoteControllerTimelineGenerator::timelineWithContentType(int64_t contentType) const {
    auto it = timelines_.find(contentType);
    return it == timelines_.end() ? nullptr : it->second;
}

// Containers are replaced whole, not edited after they are published. The lock is needed for the
// pointer alone, and a reader can go on using the one it got while a newer one takes its place.
std::shared_ptr<VNKTimelineContainer> VNKRemoteControllerTimelineGenerator::timelineContainer() const {
    std::lock_guard lock(containerMutex_);
    return timelineContainer_;
}

// Prepares all three types before the single send, so a controller gets one full picture instead
// of three partial ones.
void VNKRemoteControllerTimelineGenerator::generateInitialTimelines() {
    for (int64_t type : {1, 2, 3}) prepareTimelineWithMetadataContentType(player()->currentObjectWithContentType(type), type);
    sendTimelines();
}

void VNKRemoteControllerTimelineGenerator::sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata,
                                                                               int64_t contentType) {
    prepareTimelineWithMetadataContentType(metadata, contentType);
    sendTimelines();
}

// The caller's state wins over the one the player controller reports, which serves a change the
// controller may not show yet.
void VNKRemoteControllerTimelineGenerator::sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata,
                                                                                    int64_t contentType, VNKPlayerState state) {
    prepareTimelineWithMetadataContentTypeState(metadata, contentType, state);
    sendTimelines();
}

void VNKRemoteControllerTimelineGenerator::prepareTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata,
                                                                                  int64_t contentType) {
    // Made only to read the present state; the method called next makes its own controller for
    // progress, streams and volume.
    auto controller = VNKPlayerController::initWithPlayerContentType(player(), contentType);
    prepareTimelineWithMetadataContentTypeState(metadata, contentType, controller->state());
}

void VNKRemoteControllerTimelineGenerator::prepareTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata,
                                                                                       int64_t contentType, VNKPlayerState state) {
    VN_LOG_VERBOSE("Preparing remote controller timeline for player " + player()->connectionDeviceIdentifier() + ", " +
                   subscriptionContentTypeText(contentType) + ", " + (metadata && metadata->key ? *metadata->key : std::string("(null)")) +
                   ", " + stateText(state));
    // A new stopped timeline replaces the old one instead of just changing its state, so no
    // address, key or queue of the previous item stays behind. Missing metadata alone does not
    // lead here: with a playing state the code goes on and fills in what the player knows.
    if ((metadata && (metadata->isFromLiveTVProvider() || metadata->isFromNewsProvider())) || state == VNKPlayerState::Unknown ||
        state == VNKPlayerState::Stopped) {
        timelines_[contentType] = stoppedTimelineWithContentType(contentType);
        updateTimelineContainer();
        return;
    }
    // A reference into the map, so the writes below change the stored timeline itself. Containers
    // already handed out hold copies and do not change with it.
    auto& timeline = timelines_[contentType];
    if (!timeline) timeline = stoppedTimelineWithContentType(contentType);
    auto controller = VNKPlayerController::initWithPlayerContentType(player(), contentType);
    // Any link of this chain may be missing. Without a server the address block is skipped and the
    // rest is still filled in.
    auto source = metadata ? metadata->contentSource() : nullptr;
    auto server = source ? source->server() : nullptr;
    if (server) {
        auto connection = server->connectionDescriptor();
        if (server->descriptor() && server->descriptor()->type() == VNKDeviceType::CloudService) {
            // The account service serves its media from its node endpoint, not from the host its
            // own connection names: that is where a controller must fetch an item of the service.
            // Its timelines name that host on https's own port, as the controllers reading them expect.
            timeline->address = VNKCloudNodeEndpointOfServer(server).host;
            timeline->machineIdentifier = "node";
            timeline->port = 443;
            timeline->protocol = "https";
        } else if (connection) {
            // The host inside the connection's URI is preferred. A missing URI, or one that does
            // not parse, leaves this empty, and the connection's own host is used.
            std::optional<std::string> host;
            if (connection->URI())
                if (auto url = platform::foundation::URL::URLWithString(*connection->URI())) host = url->host();
            timeline->address = host ? host : connection->host();
            timeline->machineIdentifier = server->descriptor() ? server->descriptor()->identifier() : std::nullopt;
            timeline->port = connection->port();
            auto base = connection->baseURL();
            timeline->protocol = base ? base->scheme() : std::nullopt;
        }
    }
    // The server's token is never put in a companion timeline: any controller that names this
    // device gets these, at an address it chose.
    timeline->token.reset();
    timeline->contentType = contentType;
    if (metadata) {
        timeline->guid = metadata->guid;
        timeline->key = metadata->key;
        timeline->ratingKey = metadata->ratingKey;
    }
    timeline->progress = controller->progress();
    timeline->duration = controller->duration();
    // The length comes from the item's server or its media: one past any count of milliseconds is
    // held at the largest rather than cast out of range, one that is no number reads as none.
    const double lastMillisecond = std::floor(std::max(0.0, timeline->duration * 1000.0));
    // For example, 12.3456 seconds give 12345.6, floored to 12345, and the range "0-12345". A
    // negative duration was raised to 0 above and gives "0-0", and an infinite one gives 0 as
    // well. The comparison is with 2 to the 64th, one past the largest value, because casting a
    // double that large to uint64_t is undefined.
    const uint64_t seekEnd = !std::isfinite(lastMillisecond) ? 0
                             : lastMillisecond >= 0x1p64     ? std::numeric_limits<uint64_t>::max()
                                                             : static_cast<uint64_t>(lastMillisecond);
    timeline->seekRange = "0-" + std::to_string(seekEnd);
    auto queue = player()->playQueueWithContentType(contentType);
    // A queue without an ID counts as no queue for the ID fields, which are then cleared so that
    // those of an earlier queue are not reported. Its repeat and shuffle are still used further
    // down.
    if (queue && queue->iden()) {
        timeline->containerKey = queue->path();
        timeline->playQueueID = queue->iden();
        auto current = queue->currentObject();
        // A queue can have an ID but no current object; the item ID is then left unset.
        timeline->playQueueItemID = current ? current->playQueueItemID() : std::nullopt;
        timeline->playQueueVersion = queue->version();
    } else {
        // Without a numbered queue the item's container path stands in, and an empty key if there
        // is no metadata or no path.
        timeline->containerKey = metadata ? metadata->containerPath().value_or("") : std::string();
        timeline->playQueueID.reset();
        timeline->playQueueItemID.reset();
        timeline->playQueueVersion = 0;
    }
    if (queue) {
        timeline->repeat = queue->repeat();
        timeline->shuffle = queue->shuffle();
    }
    // Takes the argument and not controller->state(), or the state passed to
    // sendTimelineWithMetadataContentTypeState would be lost.
    timeline->state = state;
    timeline->controllable = player()->controllableOptionsWithContentType(contentType);
    // The arguments are stream types, not content types: 3 is subtitles, 2 audio and 1 video,
    // while as content types 3 is photo and 2 is music.
    timeline->subtitleStreamID = controller->selectedStreamIDWithType(3);
    timeline->audioStreamID = controller->selectedStreamIDWithType(2);
    timeline->videoStreamID = controller->selectedStreamIDWithType(1);
    timeline->volume = controller->volume();
    // Subscribe generators are built with this flag off, so only a poll that asked for metadata
    // carries the item. It is copied so that the timeline has a child of its own.
    if (shouldIncludeMetadata_ && metadata) {
        timeline->setChildren(std::vector<VNKModelPtr>{metadata->copy()});
    }
    // Readers see nothing of the changes above until this call publishes a new container.
    updateTimelineContainer();
}

// Builds the container completely before publishing it. The command ID is read at this point, so a
// controller can tell which of its commands the reported state already follows.
void VNKRemoteControllerTimelineGenerator::updateTimelineContainer() {
    auto container = VNKTimelineContainer::create();
    container->commandID = std::to_string(commandID_);
    container->disconnected = false;
    container->textFieldFocused = std::string();
    container->location = currentLocation();
    std::vector<VNKModelPtr> children;
    // A fixed order of types in every container. The copies matter because the stored timelines
    // are rewritten on the next change, while a delivery may still be reading this container.
    for (int64_t type : {1, 2, 3})
        if (auto timeline = timelineWithContentType(type)) children.push_back(timeline->copy());
    container->setChildren(std::move(children));
    // Locked just for the swap, so a reader does not wait while timelines are copied.
    std::lock_guard lock(containerMutex_);
    timelineContainer_ = std::move(container);
}

bool VNKRemoteControllerTimelineGenerator::isPlayingStateForContentType(int64_t contentType) const {
    auto timeline = timelineWithContentType(contentType);
    return timeline && isLive(timeline->state);
}

// The order of the tests is the precedence. With a photo slideshow over playing music, types 3 and
// 2 are both live and the location is the photo screen; music counts only when nothing visual is
// live.
int64_t VNKRemoteControllerTimelineGenerator::currentLocation() const {
    if (isPlayingStateForContentType(3)) return VNKTimelineLocationFullScreenPhoto;
    if (isPlayingStateForContentType(1)) return VNKTimelineLocationFullScreenVideo;
    if (isPlayingStateForContentType(2)) return VNKTimelineLocationFullScreenMusic;
    return VNKTimelineLocationUnknown;
}

// MARK: - Subscribe generator

VNKRemoteControllerSubscribeTimelineGenerator::VNKRemoteControllerSubscribeTimelineGenerator(
    std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppInfo> appInfo,
    std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor> descriptor)
    : VNKRemoteControllerTimelineGenerator(std::move(player), false),
      appInfo_(std::move(appInfo)),
      descriptor_(std::move(descriptor)),
      session_(
          platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration())) {}

// Cancels a post still under way, so the session does not outlive its generator.
VNKRemoteControllerSubscribeTimelineGenerator::~VNKRemoteControllerSubscribeTimelineGenerator() {
    if (session_) session_->invalidateAndCancel();
}

// No host means no URL, and the delivery is then skipped. A host with a colon is an IPv6 literal
// and needs brackets, or its colons would run into the one before the port. The descriptor must
// therefore hold the bare host.
std::optional<std::string> VNKRemoteControllerSubscribeTimelineGenerator::timelinesURL() const {
    const auto& host = descriptor_->host();
    if (!host || host->empty()) return std::nullopt;
    const std::string hostPart = host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
    return descriptor_->protocol() + "://" + hostPart + ":" + std::to_string(descriptor_->port()) + "/:/timeline";
}

// At most one delivery waits behind the one being posted. If ten changes come during a slow post,
// the first sets the flag and queues an event and the other nine return at once. When that event
// runs it reads the newest container, which covers all ten. States in between are not sent.
void VNKRemoteControllerSubscribeTimelineGenerator::sendTimelines() {
    std::weak_ptr<VNKRemoteControllerSubscribeTimelineGenerator> weak =
        std::static_pointer_cast<VNKRemoteControllerSubscribeTimelineGenerator>(shared_from_this());
    // A controller slow to take its posts would otherwise pile up one delivery for every change.
    if (deliveryWaiting_->exchange(true)) return;
    // The flag is captured by its own shared pointer, so the event can clear it even if the
    // generator is gone. Each path through the event must call completion, or the serial queue
    // would not move on to the next one.
    addSerialQueueEvent([weak, waiting = deliveryWaiting_](EventCompletion completion) {
        // Cleared before the container is read, so a change after the read queues a delivery again.
        waiting->store(false);
        auto me = weak.lock();
        if (!me) return completion();
        auto url = me->timelinesURL();
        auto container = me->timelineContainer();
        if (!url || !container) return completion();
        platform::net::URLRequest request;
        request.URL = *url;
        request.HTTPMethod = "POST";
        request.HTTPBody = container->XMLDocument().XMLString();
        // Header values that are not strings are left out, not converted.
        if (me->appInfo_)
            for (const auto& [name, value] : me->appInfo_->HTTPHeaderDictionary())
                if (auto text = value.string()) request.setValueForHTTPHeaderField(*text, name);
        // Both the response and the error are ignored: a failed post is not repeated, and the next
        // change brings the current state anyway. The callback holds only the completion, so a
        // slow controller does not keep the generator alive.
        auto task = me->session_->dataTaskWithRequest(
            std::move(request),
            [completion](const std::string&, const std::optional<platform::net::HTTPURLResponse>&, platform::ErrorPtr) { completion(); });
        task->resume();
    });
}

std::string VNKRemoteControllerSubscribeTimelineGenerator::description() const {
    return "<" + std::string(className()) + ": " + pointerText(this) + ", name: " + name() + ", identifier: " + clientIdentifier() +
           ", host: " + descriptor_->host().value_or("(null)") + ", port: " + std::to_string(descriptor_->port()) + ">";
}

// MARK: - Poll generator

VNKRemoteControllerPollTimelineGenerator::VNKRemoteControllerPollTimelineGenerator(std::shared_ptr<VNKPlayer> player,
                                                                                   bool shouldIncludeMetadata, std::string identifier,
                                                                                   std::string name, bool shouldWait)
    : VNKRemoteControllerTimelineGenerator(std::move(player), shouldIncludeMetadata),
      clientIdentifier_(std::move(identifier)),
      name_(std::move(name)),
      shouldWait_(shouldWait) {}

// A request may still be waiting for its answer, so it is ended with the cancellation error. If
// the poll was already answered the handler is gone and this does nothing.
VNKRemoteControllerPollTimelineGenerator::~VNKRemoteControllerPollTimelineGenerator() { cancelPolling(); }

// With shouldWait_ set, the first send is swallowed and only clears the flag; the second one
// answers. Without it the first send answers at once. The controller thus chooses between the
// present state and the next change.
void VNKRemoteControllerPollTimelineGenerator::sendTimelines() {
    if (shouldWait_) {
        shouldWait_ = false;
        return;
    }
    auto current = timelineContainer();
    // The receiver gets its own container, apart from the one this generator publishes.
    finishPollingWithTimelineContainerError(current ? VNKModel::createWithModel<VNKTimelineContainer>(*current) : nullptr, nullptr);
}

// Code 1 in this error domain means cancelled; the manager uses code 2 for a poll it had no room
// for.
void VNKRemoteControllerPollTimelineGenerator::cancelPolling() {
    platform::foundation::Dictionary userInfo;
    userInfo.setObjectForKey(Value(std::string("Poll was cancelled before it finished.")), platform::LocalizedDescriptionKey);
    finishPollingWithTimelineContainerError(nullptr,
                                            platform::Error::make(VNKRemoteControllerPollTimelineGeneratorErrorDomain, 1, userInfo));
}

void VNKRemoteControllerPollTimelineGenerator::finishPollingWithTimelineContainerError(
    const std::shared_ptr<VNKTimelineContainer>& container, const platform::ErrorPtr& error) {
    // The handler is taken out before it is called, which makes the answer happen once. The
    // handler unsubscribes this generator, which calls cancelPolling and comes back here; it then
    // finds no handler and stops instead of answering again.
    auto completion = std::exchange(completionHandler_, nullptr);
    if (completion) completion(container, error);
}

std::string VNKRemoteControllerPollTimelineGenerator::description() const {
    return "<" + std::string(className()) + ": " + pointerText(this) + ", name: " + name_ + ", identifier: " + clientIdentifier_ + ">";
}

// MARK: - Subscriber

std::shared_ptr<VNKRemoteControllerPollTimelineGenerator> VNKRemoteControllerSubscriber::pollTimelineGenerator() const {
    // The first match is enough, as addTimelineGenerator asserts that a subscriber has one poll
    // generator at most.
    for (auto& generator : generators_)
        if (auto poll = std::dynamic_pointer_cast<VNKRemoteControllerPollTimelineGenerator>(generator)) return poll;
    return nullptr;
}

std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> VNKRemoteControllerSubscriber::subscribeTimelineGenerator() const {
    for (auto& generator : generators_)
        if (auto subscribe = std::dynamic_pointer_cast<VNKRemoteControllerSubscribeTimelineGenerator>(generator)) return subscribe;
    return nullptr;
}

// One poll and one subscription can stand side by side, but not two of a kind. Callers have to
// remove the old one before adding its successor.
void VNKRemoteControllerSubscriber::addTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator) {
    if (std::dynamic_pointer_cast<VNKRemoteControllerPollTimelineGenerator>(generator))
        VNK_ASSERT(pollTimelineGenerator() == nullptr, "self.pollTimelineGenerator == nil");
    if (std::dynamic_pointer_cast<VNKRemoteControllerSubscribeTimelineGenerator>(generator))
        VNK_ASSERT(subscribeTimelineGenerator() == nullptr, "self.subscribeTimelineGenerator == nil");
    generators_.push_back(generator);
}

void VNKRemoteControllerSubscriber::removeTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator) {
    generators_.erase(std::remove(generators_.begin(), generators_.end(), generator), generators_.end());
}

// A command ID belongs to the controller and not to one channel, so its poll and its subscription
// both report the latest.
void VNKRemoteControllerSubscriber::setCommandID(uint64_t commandID) {
    for (auto& generator : generators_) generator->setCommandID(commandID);
}

// MARK: - Factory

std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator>
VNKPlayerRemoteControllerTimelineGeneratorFactory::remoteControllerSubscribeTimelineGeneratorWithDescriptor(
    const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor) {
    return vn::make<VNKRemoteControllerSubscribeTimelineGenerator>(player_, appInfo_, descriptor);
}

std::shared_ptr<VNKRemoteControllerPollTimelineGenerator>
VNKPlayerRemoteControllerTimelineGeneratorFactory::remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(
    bool shouldIncludeMetadata, const std::string& identifier, const std::string& name, bool shouldWait) {
    return vn::make<VNKRemoteControllerPollTimelineGenerator>(player_, shouldIncludeMetadata, identifier, name, shouldWait);
}

// MARK: - Manager

void VNKRemoteControllerManager::setCommandIDForIdentifier(uint64_t commandID, const std::string& identifier) {
    // An unknown identifier is ignored, so a generator not yet registered does not get its ID from
    // here.
    if (auto subscriber = subscriberForClientIdentifier(identifier)) subscriber->setCommandID(commandID);
}

std::shared_ptr<VNKRemoteControllerSubscriber> VNKRemoteControllerManager::subscriberForClientIdentifier(
    const std::string& identifier) const {
    // A lookup with find and not with [], which would insert an empty entry that then counts
    // against the limit on subscribers.
    auto it = subscribers_.find(identifier);
    return it == subscribers_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<VNKRemoteControllerSubscriber>> VNKRemoteControllerManager::allSubscribers() const {
    std::vector<std::shared_ptr<VNKRemoteControllerSubscriber>> all;
    for (auto& [identifier, subscriber] : subscribers_) all.push_back(subscriber);
    return all;
}

bool VNKRemoteControllerManager::hasRoomForIdentifierFromAddress(const std::string& identifier,
                                                                 const std::optional<std::string>& senderAddress) const {
    // A controller already registered takes no new place, so neither limit applies to it.
    if (subscribers_.count(identifier)) return true;
    if (subscribers_.size() >= kMaximumSubscribers) return false;
    // The account service's channel carries no address: its controllers share only the whole cap.
    if (!senderAddress) return true;
    const auto sameAddress = std::count_if(subscribers_.begin(), subscribers_.end(),
                                           [&](const auto& entry) { return entry.second->senderAddress() == senderAddress; });
    // The newcomer is not in the map yet, hence the strict comparison: with one place left it gets
    // in, and at the limit it is refused.
    return size_t(sameAddress) < kMaximumSubscribersPerAddress;
}

bool VNKRemoteControllerManager::subscribeRemoteControllerWithDescriptorCommandID(
    const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor, uint64_t commandID) {
    auto subscriber = subscriberForClientIdentifier(descriptor->identifier());
    auto existing = subscriber ? subscriber->subscribeTimelineGenerator() : nullptr;
    if (existing) {
        const auto& old = existing->descriptor();
        // The same endpoint means a renewal: the generator and its queued deliveries stay, and
        // only the timer and the command ID change.
        if (old->protocol() == descriptor->protocol() && old->host() == descriptor->host() && old->port() == descriptor->port()) {
            resubscribeTimelineGeneratorWithCommandID(existing, commandID);
            return true;
        }
        // The old generator goes before the room check, so a controller that changed its endpoint
        // is not refused because of its own place. It also has to be gone before a second
        // subscribe generator may be added.
        unsubscribeTimelineGenerator(existing);
    }
    if (!hasRoomForIdentifierFromAddress(descriptor->identifier(), descriptor->host())) {
        VN_LOG_WARNING("Refused the subscription of " + descriptor->identifier() + ": too many controllers");
        return false;
    }
    subscribeTimelineGeneratorWithCommandID(factory_->remoteControllerSubscribeTimelineGeneratorWithDescriptor(descriptor), commandID);
    return true;
}

void VNKRemoteControllerManager::unsubscribeRemoteControllerWithIdentifier(const std::string& identifier) {
    auto subscriber = subscriberForClientIdentifier(identifier);
    // This local pointer keeps the subscriber alive after its last generator goes and the registry
    // erases the entry.
    if (!subscriber) return;
    for (auto& generator : subscriber->timelineGenerators()) unsubscribeTimelineGenerator(generator);
}

void VNKRemoteControllerManager::
    pollTimelinesForRemoteControllerShouldIncludeMetadataIdentifierNameCommandIDShouldWaitSenderAddressCompletionHandler(
        bool shouldIncludeMetadata, const std::string& identifier, const std::string& name, uint64_t commandID, bool shouldWait,
        const std::optional<std::string>& senderAddress, PollCompletion completion) {
    if (auto subscriber = subscriberForClientIdentifier(identifier)) {
        // Cancelling answers the old request and, through its handler, unsubscribes the old
        // generator. The check below therefore sees the place it gave up.
        if (auto previous = subscriber->pollTimelineGenerator()) previous->cancelPolling();
    }
    if (!hasRoomForIdentifierFromAddress(identifier, senderAddress)) {
        VN_LOG_WARNING("Refused the poll of " + identifier + ": too many controllers");
        // Answered on the spot, so a refused request does not wait for its time limit.
        if (completion) completion(nullptr, platform::Error::make(VNKRemoteControllerPollTimelineGeneratorErrorDomain, 2));
        return;
    }
    auto generator = factory_->remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(
        shouldIncludeMetadata, identifier, name, shouldWait);
    // Must come before registration, which copies the address into a new subscriber; the limit per
    // address counts those.
    generator->setSenderAddress(senderAddress);
    // This reaches the generators the controller already has, such as its subscription. The new
    // one is not among them yet, so it is given the ID separately on the next line.
    setCommandIDForIdentifier(commandID, identifier);
    generator->setCommandID(commandID);
    std::weak_ptr<VNKRemoteControllerManager> weakManager = std::static_pointer_cast<VNKRemoteControllerManager>(shared_from_this());
    std::weak_ptr<VNKRemoteControllerPollTimelineGenerator> weakGenerator = generator;
    // The generator stores this handler, so a strong pointer to it would keep it alive for good.
    // When the handler runs from the generator's destructor the weak pointer is already empty: the
    // unsubscribing is skipped, but the caller still gets its answer.
    generator->setCompletionHandler(
        [weakManager, weakGenerator, completion](const std::shared_ptr<VNKTimelineContainer>& container, const platform::ErrorPtr& error) {
            auto manager = weakManager.lock();
            auto me = weakGenerator.lock();
            if (manager && me) manager->unsubscribeTimelineGenerator(me);
            if (completion) completion(container, error);
        });
    // The previous poll of the controller was cancelled above; it leaves the registry with it.
    if (auto subscriber = subscriberForClientIdentifier(identifier))
        if (auto previous = subscriber->pollTimelineGenerator()) unsubscribeTimelineGenerator(previous);
    // Comes last because a poll that does not wait can be answered as soon as it is registered,
    // and by then its handler and command ID must be in place.
    subscribeTimelineGeneratorWithCommandID(generator, commandID);
}

void VNKRemoteControllerManager::subscribeTimelineGeneratorWithCommandID(
    const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator, uint64_t commandID) {
    if (!generator) return;
    generator->setDelegate(std::static_pointer_cast<VNKRemoteControllerManager>(shared_from_this()));
    generator->restartSubscription();
    // The [] inserts an empty pointer for a new controller, which the next line fills. It is a
    // reference into the map, so it must not be used after a call that could erase the entry.
    auto& subscriber = subscribers_[generator->clientIdentifier()];
    if (!subscriber) subscriber = vn::make<VNKRemoteControllerSubscriber>(generator->clientIdentifier(), generator->senderAddress());
    subscriber->addTimelineGenerator(generator);
    setCommandIDForIdentifier(commandID, generator->clientIdentifier());
    // Added after the registry entry is complete, so that a generator finishing right away is
    // found and removed like any other.
    if (timelineGenerationManager_) timelineGenerationManager_->addGenerator(generator);
}

void VNKRemoteControllerManager::resubscribeTimelineGeneratorWithCommandID(
    const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator, uint64_t commandID) {
    setCommandIDForIdentifier(commandID, generator->clientIdentifier());
    generator->restartSubscriptionTimer();
}

// Registry first, cancellation last. Cancelling a poll runs its handler, which calls this method
// again; the generator is then already unlisted and its handler taken, so the second pass ends
// quickly. A poll that was answered normally passes through here once and still delivers its
// container. removeGenerator can be called twice for one generator.
void VNKRemoteControllerManager::unsubscribeTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator) {
    if (!generator) return;
    auto keep = generator;  // the registry may hold the last reference
    if (auto subscriber = subscriberForClientIdentifier(generator->clientIdentifier())) {
        subscriber->removeTimelineGenerator(generator);
        // Dropping empty subscribers is what frees their places, since the limits count map
        // entries.
        if (subscriber->isEmpty()) subscribers_.erase(generator->clientIdentifier());
    }
    if (timelineGenerationManager_) timelineGenerationManager_->removeGenerator(generator);
    if (auto poll = std::dynamic_pointer_cast<VNKRemoteControllerPollTimelineGenerator>(generator)) poll->cancelPolling();
}

// Getting a shared pointer from the reference works because the timer's callback holds one during
// this call. The timeout takes the same path as an unsubscribe, but ends this generator alone and
// leaves the controller's others.
void VNKRemoteControllerManager::remoteControllerTimelineGeneratorSubscriptionDidTimeOut(VNKRemoteControllerTimelineGenerator& generator) {
    unsubscribeTimelineGenerator(std::static_pointer_cast<VNKRemoteControllerTimelineGenerator>(generator.shared_from_this()));
}
