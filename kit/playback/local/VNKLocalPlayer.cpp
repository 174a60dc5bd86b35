/*
 * Plays on this device by passing each command and query to the engine registered for its content
 * type in playbackEngines_. A play request may first wait for a running video to stop; once there
 * is a queue, startPlayingWithPlayQueuePlayRequest stops what cannot run beside it and starts the
 * engine. Engines report back through the delegate methods near the end, which become
 * notifications and delegate calls. playRequestPasses_ and waitingRequestContentType_ tie play and
 * stop together, so that a waiting request can tell it was replaced, and audioWasPlaying_ ties the
 * music to photo clips.
 */
#include "kit/playback/local/VNKLocalPlayer.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/content/VNKContentController.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/engines/VNKPostPlayController.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/av/SystemVolume.h"
#include "platform/device/Device.h"
#include "platform/runtime/Assert.h"

#include <cmath>
#include <functional>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;

namespace {

// Paused counts as active: a paused video still has an item to let go of before a live TV request
// may go on.
bool isActiveState(VNKPlayerState state) {
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
}

}  // namespace

std::shared_ptr<VNKLocalPlayer> VNKLocalPlayer::create(std::shared_ptr<VNKAccountController> accountController,
                                                       std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                       VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                       std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                       std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory,
                                                       std::shared_ptr<VNKAirPlayManager> airPlayManager) {
    // The player has to be owned by a shared_ptr before the next two steps: initPlayer() is given
    // that pointer, and setUpObservations() calls shared_from_this(), which would throw if it ran
    // in the constructor.
    auto player =
        std::make_shared<VNKLocalPlayer>(std::move(accountController), std::move(descriptor), std::move(info), std::move(playQueueGroup),
                                         std::move(playRequestEvaluatorFactory), std::move(airPlayManager));
    player->initPlayer(player, connectionManagerProvider);
    player->setUpObservations();
    return player;
}

// The time taken here for updatedAt_ is the one headersForServiceAdvertizer() sends as Updated-At.
VNKLocalPlayer::VNKLocalPlayer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                               std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                               std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory,
                               std::shared_ptr<VNKAirPlayManager> airPlayManager)
    : VNKPlayer(std::move(accountController), std::move(descriptor), std::move(info), std::move(playQueueGroup),
                std::move(playRequestEvaluatorFactory)),
      airPlayManager_(std::move(airPlayManager)),
      updatedAt_(platform::foundation::Date::now()) {}

VNKDeviceDescriptorPtr VNKLocalPlayer::localPlayerDeviceDescriptor(const std::string& clientIdentifier, const std::string& deviceName) {
    return vn::make<VNKDeviceDescriptor>(clientIdentifier, deviceName, VNKDeviceKind::Player, VNKDeviceType::Embedded);
}

void VNKLocalPlayer::setUpObservations() {
    // The observers hold the player weakly, so that waiting for a notification does not keep it
    // alive; one that arrives after the player is gone does nothing.
    std::weak_ptr<VNKLocalPlayer> weakSelf = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
    auto center = NotificationCenter::defaultCenter();
    volumeDidChangeObserver_ = center->addObserver(platform::av::SystemVolumeDidChangeNotification, nullptr, [weakSelf](const auto&) {
        if (auto self = weakSelf.lock()) self->didChangeVolume();
    });
    (void)platform::av::SystemVolume::sharedInstance()->volume();
    // Connecting and disconnecting AirPlay share this handler. Both change where playback goes, so
    // either one is posted again as a change of the selected device, with this player as its
    // sender.
    auto selectedDeviceDidChange = [weakSelf](const auto&) {
        if (auto self = weakSelf.lock()) NotificationCenter::defaultCenter()->post(VNKDeviceManagerSelectedDeviceDidChange, self);
    };
    airPlayConnectObserver_ =
        center->addObserver(VNKAirPlayManagerDidConnectAirPlayNotification, airPlayManager_.get(), selectedDeviceDidChange);
    airPlayDisconnectObserver_ =
        center->addObserver(VNKAirPlayManagerDidDisconnectAirPlayNotification, airPlayManager_.get(), selectedDeviceDidChange);
}

// MARK: Engines

void VNKLocalPlayer::addPlaybackEngine(const std::shared_ptr<VNKPlaybackEngine>& engine) {
    // There is one engine for each content type, and adding a second one of the same type replaces
    // the first. A null engine is ignored.
    if (!engine) return;
    int64_t key = engine->contentType();
    // The replaced engine loses its delegate, so that its late reports do not reach this player.
    // This comes before the new delegate is set: if the same engine is added again, it is cleared
    // here and set once more below.
    if (auto previous = playbackEngineWithContentType(key)) previous->setDelegate({});
    // The old observations go before observePlaybackSessionOfEngine() stores new ones under the
    // same key.
    sessionObservations_.erase(key);
    playbackEngines_[key] = engine;
    auto self = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
    // Passed as the image delegate for every engine, because the image engine casts its delegate
    // back to that type to announce the start and end of a clip.
    engine->setDelegate(std::static_pointer_cast<VNKImagePlaybackEngineDelegate>(self));
    engine->setLocalPlayer(std::static_pointer_cast<VNKEngineLocalPlayer>(self));
    // The video engine counts as the last active one from the moment it is added, before anything
    // has played. An image engine takes its place when a clip starts.
    if (key == VNKContentTypeVideo) setLastActiveVideoPlayingEngine(engine);
    observePlaybackSessionOfEngine(key, engine);
}

// The playback details follow the engine's session and the item it plays: a new session or a
// move to the next item is a change of details.
void VNKLocalPlayer::observePlaybackSessionOfEngine(int64_t key, const std::shared_ptr<VNKPlaybackEngine>& engine) {
    // Both pointers are weak, so that the observation itself keeps neither the player nor the
    // engine alive. The callback acts only while both still exist.
    std::weak_ptr<VNKLocalPlayer> weakSelf = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
    std::weak_ptr<VNKPlaybackEngine> weakEngine = engine;
    sessionObservations_[key].engine = engine->addObserverForKeyPath(
        "playbackSession", platform::runtime::KeyValueObservingOptionNew | platform::runtime::KeyValueObservingOptionOld,
        [weakSelf, weakEngine, key](const auto&, const auto&, const auto&) {
            auto self = weakSelf.lock();
            auto engine = weakEngine.lock();
            if (self && engine) self->playbackSessionOfEngineDidChange(key, *engine);
        });
}

// Moves the observation of the current item from the old session to the new one, then reports the
// change of details. A session that became null is reported as well, with nothing observed until
// the next one comes.
void VNKLocalPlayer::playbackSessionOfEngineDidChange(int64_t key, VNKPlaybackEngine& engine) {
    auto it = sessionObservations_.find(key);
    // A callback may still come from an engine that has been replaced. It counts only if its key
    // is observed and the engine registered for that key is this very one.
    if (it == sessionObservations_.end() || playbackEngineWithContentType(key).get() != &engine) return;
    // Ended first, so that a move inside the old session is no longer reported as a change of the
    // engine's details.
    it->second.session.invalidate();
    if (const auto& session = engine.playbackSession()) {
        std::weak_ptr<VNKLocalPlayer> weakSelf = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
        std::weak_ptr<VNKPlaybackEngine> weakEngine = std::static_pointer_cast<VNKPlaybackEngine>(engine.shared_from_this());
        it->second.session = session->addObserverForKeyPath(
            "currentItem", platform::runtime::KeyValueObservingOptionNew | platform::runtime::KeyValueObservingOptionOld,
            [weakSelf, weakEngine](const auto&, const auto&, const auto&) {
                auto self = weakSelf.lock();
                auto engine = weakEngine.lock();
                if (self && engine) self->playbackEngineDidUpdatePlaybackDetails(*engine);
            });
    }
    playbackEngineDidUpdatePlaybackDetails(engine);
}

// Observers of the key are told only of a real change. The assignment has to stay between the two
// notices, so that they see the old value before it and the new one after it.
void VNKLocalPlayer::setLastActiveVideoPlayingEngine(const std::shared_ptr<VNKPlaybackEngine>& engine) {
    if (engine == lastActiveVideoPlayingEngine_) return;
    willChangeValueForKey("lastActiveVideoPlayingEngine");
    lastActiveVideoPlayingEngine_ = engine;
    didChangeValueForKey("lastActiveVideoPlayingEngine");
}

// Adds to the engines already there and removes none of the other types. If two in the list have
// the same content type, the later one stays.
void VNKLocalPlayer::setPlaybackEnginesFromArray(const std::vector<std::shared_ptr<VNKPlaybackEngine>>& engines) {
    for (const auto& engine : engines) addPlaybackEngine(engine);
}

// Null when no engine is registered for the type. The methods below then do nothing or answer with
// zero, an empty value or Unknown, so a caller may ask about any type at any time.
std::shared_ptr<VNKPlaybackEngine> VNKLocalPlayer::playbackEngineWithContentType(int64_t contentType) const {
    auto it = playbackEngines_.find(contentType);
    return it == playbackEngines_.end() ? nullptr : it->second;
}

// The type of the queue the engine is playing, which is Unknown while it has none. The engine's
// own contentType() is a separate answer, and the reports below differ in which of the two they
// carry.
int64_t VNKLocalPlayer::queueContentType(const VNKPlaybackEngine& engine) {
    return engine.playQueue() ? engine.playQueue()->contentType() : VNKContentTypeUnknown;
}

VNKPlayerState VNKLocalPlayer::engineState(const VNKPlaybackEngine& engine) {
    // VNKImagePlaybackEngine declares state() without override, so the engine is looked up by its
    // own class first. This makes sure that the version which answers for a running clip is the
    // one called.
    if (auto image = dynamic_cast<const VNKImagePlaybackEngine*>(&engine)) return image->state();
    return engine.state();
}

// MARK: Identity

std::optional<std::string> VNKLocalPlayer::deviceClass() const {
    // Every idiom other than Pad counts as a phone.
    return platform::device::Device::currentDevice()->userInterfaceIdiom() == platform::device::UserInterfaceIdiom::Pad ? "tablet"
                                                                                                                        : "phone";
}

// Any two local players compare equal. A second instance trips the assertion, and if execution
// goes on after it the answer is still true.
bool VNKLocalPlayer::isEqual(const platform::runtime::Object& other) const {
    if (!dynamic_cast<const VNKLocalPlayer*>(&other)) return false;
    if (&other != this) VNK_ASSERT(false, "There should be only one instance of VNKLocalPlayer");
    return true;
}

size_t VNKLocalPlayer::hash() const {
    // Built from the class name, product and device class, not from the address: isEqual() calls
    // any two local players equal, and equal objects need equal hashes.
    return std::hash<std::string>()(std::string(className()) + " " + product().value_or("(null)") + " " + deviceClass().value_or("(null)"));
}

// Without an AirPlay manager there is no external route.
bool VNKLocalPlayer::externalRouteActive() const { return airPlayManager_ && airPlayManager_->isAirPlayConnected(); }

// MARK: Playing

bool VNKLocalPlayer::refusesAirPlayPlaybackOfRequest(const std::shared_ptr<VNKPlayRequest>& request) const {
    // A request is refused only if all of this holds: AirPlay is connected, the content is video,
    // the server requires secure connections, and the connection in use is secure but not
    // verified. Whatever is missing on the way, such as a source, a server or a descriptor, lets
    // the request through.
    if (!externalRouteActive() || request->contentType() != VNKContentTypeVideo) return false;
    auto source = request->contentSource();
    auto server = source ? source->server() : nullptr;
    if (!server) return false;
    auto descriptor = server->descriptor();
    if (!descriptor || !(descriptor->attributes() & VNKDeviceAttributeRequiresSecureConnections)) return false;
    // The connection the server is reached over now; an unreachable server is not refused here.
    auto connection = server->connectionDescriptor();
    // Secure and verified passes, secure and unverified is refused, and a connection that is not
    // secure is not refused here either.
    return connection && connection->isSecure() && !connection->isVerified();
}

void VNKLocalPlayer::playWithRequestCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, PlayCompletion completion) {
    // A null request has no content type to choose an engine by, so the base class answers it, and
    // no pass is counted for it.
    if (!request) return VNKPlayer::playWithRequestCompletionHandler(request, std::move(completion));
    int64_t type = request->contentType();
    // Announced before the wait and the AirPlay check below, so listeners hear of the request even
    // if it is refused or replaced later.
    if (auto engine = playbackEngineWithContentType(type))
        postNotificationForPlaybackEngine(VNKPlayerPlaybackRequestedNotification, *engine);
    // Each request takes the next number and compares it again after waiting. If a channel takes 5
    // and waits while the next one takes 6, the first finds 6 when its wait ends and gives up.
    const uint64_t pass = ++playRequestPasses_;
    waitingRequestContentType_.reset();

    std::weak_ptr<VNKLocalPlayer> weakSelf = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
    // What is left to do once nothing stands in the way, run either at once or after the old video
    // has stopped. The AirPlay check is in here so that it judges the route at the moment of
    // playing, not at the moment of asking.
    auto continuation = [weakSelf, request, completion, type] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->refusesAirPlayPlaybackOfRequest(request)) {
            auto error = platform::Error::make(VNKPlayerErrorDomain, VNKPlayerErrorCodeAirPlayNotSupported);
            // A refusal is told twice: to whoever made the request, through the completion, and to
            // the delegate together with the content type.
            if (completion) completion(nullptr, error);
            if (auto d = self->delegate()) d->playerDidFailToLoadMetadataWithErrorContentType(*self, error, type);
            return;
        }
        // The base class is named on purpose. A plain call would come back into this method, take
        // another number and begin the same checks again.
        self->VNKPlayer::playWithRequestCompletionHandler(request, completion);
    };

    auto source = request->contentSource();
    auto video = playbackEngineWithContentType(VNKContentTypeVideo);
    // Only a live TV source waits, and only while the video engine is Playing, Paused or
    // Buffering. With the video Stopped or Unknown the request goes on at once.
    if (source && source->providesProtocol(VNKContentSourceProtocolLiveTV) && video && isActiveState(engineState(*video))) {
        // This request is the newest from now on: what the player still evaluates ends, as it
        // would for any new request, rather than answering while this one waits.
        setPlayRequestEvaluator(nullptr);
        // Set before the stop is asked for, because the handler clears it: if the handler ran
        // within that call, a value set afterwards would stay behind with no request waiting.
        waitingRequestContentType_ = type;
        // The engine is stopped directly, not through
        // stopWithContentTypeReasonCompletionHandler(). That method takes a stop of the waiting
        // type as the end of the waiting request, so a live video request would cancel itself.
        video->stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason::Skipped, [weakSelf, pass, completion, continuation] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Letting go of a transcoded item waits for the server; a request that came meanwhile
            // (the next channel) has gone on already and keeps the screen, and a stop meanwhile
            // leaves it dark.
            if (self->playRequestPasses_ != pass) {
                if (completion) completion(nullptr, VNKPlayerCancelledPlayError("The play was replaced or stopped"));
                return;
            }
            // The wait is over, so a stop from here on is meant for what plays and must not raise
            // the pass number.
            self->waitingRequestContentType_.reset();
            continuation();
        });
        return;
    }
    continuation();
}

void VNKLocalPlayer::startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& playQueue,
                                                          const std::shared_ptr<VNKPlayRequest>& request) {
    if (!playQueue) return;
    int64_t type = playQueue->contentType();
    // Video shares the player with nothing: it stops music and photos, and either of them stops
    // video. Music and photos leave each other alone, so a slideshow can run with music under it.
    std::vector<int64_t> toStop;
    if (type == VNKContentTypeVideo) toStop = {VNKContentTypeAudio, VNKContentTypeImage};
    if (type == VNKContentTypeAudio || type == VNKContentTypeImage) toStop = {VNKContentTypeVideo};
    for (int64_t other : toStop) stopWithContentTypeReasonCompletionHandler(other, VNKPlaybackStopReason::Stopped, nullptr);

    auto item = playQueue->currentObject();
    // The offset is written to the item before the item is handed on, since the play call below
    // carries no offset of its own and starts from the item's.
    if (item && request) item->setViewOffset(request->startOffsetForMetadata(item));
    auto mediaSelectionOptions = request ? request->mediaSelectionOptions() : nullptr;
    // The version picked is one of the item the user chose. The extras the server puts before it
    // (trailers) have their own versions: asked for the film's second version, a trailer of one
    // version is refused by the server's decision and nothing plays. The film after them still
    // plays in the version picked.
    auto queueRequest = std::dynamic_pointer_cast<VNKPlayQueuePlayRequest>(request);
    std::shared_ptr<VNKMediaSelectionOptions> afterExtras;
    // Takes the options away from the extra and keeps them for the film in one step. With two
    // trailers ahead of a film, the trailer is played with null options and the engine holds the
    // picked version until the extras are over.
    if (item && item->isExtra() && queueRequest && queueRequest->extrasPrefixCount() > 0)
        afterExtras = std::exchange(mediaSelectionOptions, nullptr);
    // Called before the play, and for every queue, with null when nothing is to be held. The
    // engine is thus told each time what applies to the new queue.
    if (auto engine = playbackEngineWithContentType(type)) engine->holdMediaSelectionOptionsForEntryAfterExtras(afterExtras);
    playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
        item, playQueue, mediaSelectionOptions, request ? request->playbackOptions() : nullptr, request ? request->appContext() : nullptr,
        nullptr);
    willStartPlayingContentWithType(type);
}

void VNKLocalPlayer::playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
    const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
    const std::shared_ptr<VNKAppContext>& appContext, Completion completion) {
    auto engine = playQueue ? playbackEngineWithContentType(playQueue->contentType()) : nullptr;
    // Without an engine or an item nothing is started. The completion still runs, with no error:
    // it says that the command was handled, not that anything plays.
    if (engine && metadata)
        engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, mediaSelectionOptions, playbackOptions, appContext);
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::prepareToPlayMetadataInPlayQueueWithMediaSelectionOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
    const std::shared_ptr<VNKMediaSelectionOptions>& options, const std::shared_ptr<VNKAppContext>& appContext) {
    auto engine = playQueue ? playbackEngineWithContentType(playQueue->contentType()) : nullptr;
    if (engine) engine->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(metadata, options, appContext);
}

// MARK: Control interface

void VNKLocalPlayer::pauseWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    // Music a clip holds paused is now paused for another reason too (the user, lost headphones,
    // a call): the clip's end must not start it again.
    if (contentType == VNKContentTypeAudio) audioWasPlaying_ = false;
    // A photo type with a clip running pauses the clip, because the image engine passes the
    // command on to its child.
    if (auto engine = playbackEngineWithContentType(contentType)) engine->pause();
    // Called as soon as the engine has been given the command, as in the other controls below.
    // What comes of it is told by the engine's state reports.
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::resumeWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    // For photos this is also how a clip is started: the image engine plays the current clip when
    // it is resumed.
    if (auto engine = playbackEngineWithContentType(contentType)) engine->resume();
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::skipNextWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->skipNext();
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::skipPreviousWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->skipPrevious();
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                            Completion completion) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->skipTo(item);
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion completion) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->seekTo(seconds);
    if (completion) completion(nullptr);
    // The base class gets a null completion because the caller's has already run just above;
    // passing it on could answer the same seek twice.
    VNKPlayer::seekToWithContentTypeCompletionHandler(seconds, contentType, nullptr);
}

void VNKLocalPlayer::stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason reason, Completion completion) {
    // Stopping the type a live TV request waits under also ends that request: the raised number no
    // longer matches its own, so it answers as cancelled when its wait is over. While nothing
    // waits the optional is empty and equals no type, so the number stays.
    if (waitingRequestContentType_ == contentType) {
        waitingRequestContentType_.reset();
        ++playRequestPasses_;
    }
    std::weak_ptr<VNKLocalPlayer> weakSelf = std::static_pointer_cast<VNKLocalPlayer>(shared_from_this());
    // The engine is stopped from the base class's completion, whatever error that brings. The
    // image engine counts on this order: it looks for an item left in the queue to decide whether
    // only the clip ends or the whole slideshow.
    VNKPlayer::stopWithContentTypeReasonCompletionHandler(contentType, reason, [weakSelf, contentType, reason, completion](const auto&) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto engine = self->playbackEngineWithContentType(contentType)) engine->stopWithReason(reason);
        if (completion) completion(nullptr);
    });
}

// A type without an engine reads as 0. For photos the image engine answers with the clip's length
// while one is active, and with 0 otherwise.
double VNKLocalPlayer::durationWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->duration() : 0;
}

double VNKLocalPlayer::progressWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->progress() : 0;
}

double VNKLocalPlayer::bufferedTimeWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->bufferedTime() : 0;
}

// Goes through engineState(), so that the photo type reads as its clip's state while one is
// active.
VNKPlayerState VNKLocalPlayer::stateWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engineState(*engine) : VNKPlayerState::Unknown;
}

uint64_t VNKLocalPlayer::controllableOptionsWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->controllableOptions() : 0;
}

// Without an engine there is no seeking by date, and the three dates below are then empty as well.
bool VNKLocalPlayer::usesDateBasedSeekingForContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine && engine->usesDateBasedSeeking();
}

std::optional<platform::foundation::Date> VNKLocalPlayer::currentDateForContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentDate() : std::nullopt;
}

std::optional<platform::foundation::Date> VNKLocalPlayer::earliestSeekableDateForContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->earliestSeekableDate() : std::nullopt;
}

std::optional<platform::foundation::Date> VNKLocalPlayer::latestSeekableDateForContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->latestSeekableDate() : std::nullopt;
}

void VNKLocalPlayer::seekToDateWithContentType(const platform::foundation::Date& date, int64_t contentType) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->seekToDate(date);
}

void VNKLocalPlayer::handleTimelineResponseContentType(const std::shared_ptr<platform::runtime::Object>& response, int64_t contentType) {
    auto engine = playbackEngineWithContentType(contentType);
    // The response arrives as a plain object. One of another class becomes null in the cast and is
    // dropped.
    auto timelineResponse = std::dynamic_pointer_cast<VNKServerTimelineResponse>(response);
    if (engine && timelineResponse) engine->handleTimelineResponse(timelineResponse);
}

void VNKLocalPlayer::setRepeatWithContentType(int64_t repeat, int64_t contentType) {
    // The delegate is told of the repeat mode here whether or not there is a queue to take it,
    // whereas shuffle below goes to the queue alone.
    if (auto queue = playQueueWithContentType(contentType)) queue->setRepeat(repeat);
    if (auto d = delegate()) d->playerDidChangeRepeatModeToContentType(*this, repeat, contentType);
}

void VNKLocalPlayer::setShuffleWithContentType(bool shuffle, int64_t contentType) {
    if (auto queue = playQueueWithContentType(contentType)) queue->setShuffle(shuffle);
}

void VNKLocalPlayer::refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t contentType,
                                                                        Completion completion) {
    auto queue = playQueueWithContentType(contentType);
    // With no queue there is nothing to refresh, which is not an error.
    if (!queue) {
        if (completion) completion(nullptr);
        return;
    }
    auto done = [completion](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& error) {
        if (completion) completion(error);
    };
    // The same identifier means the queue has changed and is fetched again. Any other identifier
    // is a different queue, loaded into the same object: with "12" playing, a call for "12"
    // refreshes and a call for "15" loads.
    if (queue->iden() == playQueueID) {
        queue->refreshWithCompletionHandler(done);
        return;
    }
    // Without a server (nothing loaded yet, or the player's own load still running) the other
    // queue cannot be fetched, and loading it anyway would drop the running load's answer: that
    // load would never end.
    auto source = queue->contentSource();
    if (!source) {
        if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "Couldn't retrieve the Play Queue"));
        return;
    }
    // The other queue replaces the strategy whose answer a running load (a prepared queue still
    // setting its repeat mode) waits for: that load ends here.
    if (isLoadingContentWithType(contentType)) cancelLoadingContentWithType(contentType);
    // The other queue is looked up at the content source of the present one, so only the
    // identifier changes and the source stays.
    queue->loadWithContentSourceIdentifier(source, playQueueID, done);
}

// There is no details screen to open from here, so the request is only answered, without an error.
void VNKLocalPlayer::showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>&, Completion completion) {
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                            Completion completion) {
    // Only video is expected here. For a type that has no engine the call is still answered below.
    VNK_ASSERT(contentType == VNKContentTypeVideo, "Stream selection is only available for video content.");
    auto engine = playbackEngineWithContentType(contentType);
    if (!engine) {
        if (completion) completion(nullptr);
        return;
    }
    // Unlike the simple controls, this one answers when the engine calls back, not at once. The
    // engine's callback carries no error, so the caller gets null.
    engine->selectStreamWithIDTypeCompletionHandler(streamID, streamType, [completion] {
        if (completion) completion(nullptr);
    });
}

std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> VNKLocalPlayer::embeddedMediaSelectionOptionsWithTypeContentType(
    int64_t streamType, int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->embeddedMediaSelectionOptionsWithType(streamType)
                  : std::vector<std::shared_ptr<platform::av::MediaSelectionOption>>{};
}

std::shared_ptr<platform::av::MediaSelectionOption> VNKLocalPlayer::selectedEmbeddedMediaSelectionOptionWithTypeContentType(
    int64_t streamType, int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->selectedEmbeddedMediaSelectionOptionWithType(streamType) : nullptr;
}

void VNKLocalPlayer::selectEmbeddedMediaSelectionOptionWithTypeContentType(
    const std::shared_ptr<platform::av::MediaSelectionOption>& option, int64_t streamType, int64_t contentType) {
    if (auto engine = playbackEngineWithContentType(contentType)) engine->selectEmbeddedMediaSelectionOptionWithType(option, streamType);
}

VNKPlaybackSessionPtr VNKLocalPlayer::playbackSessionWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    if (!engine) return nullptr;
    // While a clip is active, the session is the child's and not the image engine's own. The
    // decisions, the session key and the server below are read from it and so describe the clip.
    if (auto image = std::dynamic_pointer_cast<VNKImagePlaybackEngine>(engine)) return image->activePlaybackEngine().playbackSession();
    return engine->playbackSession();
}

VNKPlayerSize VNKLocalPlayer::currentSizeWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentSize() : VNKPlayerSize{};
}

float VNKLocalPlayer::currentEstimatedBitrateWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentEstimatedBitrate() : 0;
}

float VNKLocalPlayer::currentFrameRateWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentFrameRate() : 0;
}

std::optional<std::string> VNKLocalPlayer::currentAudioCodecWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentAudioCodec() : std::nullopt;
}

std::optional<std::string> VNKLocalPlayer::currentVideoCodecWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentVideoCodec() : std::nullopt;
}

int64_t VNKLocalPlayer::currentAudioChannelsWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->currentAudioChannels() : 0;
}

// Null for every type but video, and also if the engine registered for video is of another class.
// The original size, the bitrates and the resolution texts below are therefore zero or empty for
// photos, even while a clip plays.
std::shared_ptr<VNKVideoPlaybackEngine> VNKLocalPlayer::videoEngineForContentType(int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return nullptr;
    return std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(playbackEngineWithContentType(VNKContentTypeVideo));
}

VNKPlayerSize VNKLocalPlayer::originalSizeWithContentType(int64_t contentType) const {
    auto video = videoEngineForContentType(contentType);
    return video ? video->originalSize() : VNKPlayerSize{};
}

int64_t VNKLocalPlayer::currentBitrateWithContentType(int64_t contentType) const {
    auto video = videoEngineForContentType(contentType);
    return video ? video->currentBitrate() : 0;
}

int64_t VNKLocalPlayer::originalBitrateWithContentType(int64_t contentType) const {
    auto video = videoEngineForContentType(contentType);
    return video ? video->originalBitrate() : 0;
}

std::optional<std::string> VNKLocalPlayer::currentResolutionDescriptionWithContentType(int64_t contentType) const {
    auto video = videoEngineForContentType(contentType);
    return video ? video->currentResolutionDescription() : std::nullopt;
}

std::optional<std::string> VNKLocalPlayer::originalResolutionDescriptionWithContentType(int64_t contentType) const {
    auto video = videoEngineForContentType(contentType);
    return video ? video->originalResolutionDescription() : std::nullopt;
}

std::vector<std::shared_ptr<VNKStream>> VNKLocalPlayer::availableStreamsWithTypeContentType(int64_t streamType, int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->availableStreamsWithType(streamType) : std::vector<std::shared_ptr<VNKStream>>{};
}

int64_t VNKLocalPlayer::selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    auto stream = engine ? engine->selectedStreamWithType(streamType) : nullptr;
    // 0 stands for both no engine and no selected stream.
    return stream ? stream->iden : 0;
}

// Follows the session to its current item and that item's part. Any of them may be missing while
// nothing is loaded, and the answer is then 0.
int64_t VNKLocalPlayer::currentPlaybackDecisionWithContentType(int64_t contentType) const {
    auto session = playbackSessionWithContentType(contentType);
    auto item = session ? session->currentItem() : nullptr;
    auto part = item ? item->part() : nullptr;
    return part ? int64_t(part->decision) : 0;
}

int64_t VNKLocalPlayer::currentVideoDecisionWithContentType(int64_t contentType) const {
    return currentStreamDecisionWithStreamTypeContentType(int64_t(VNKStreamType::Video), contentType);
}

int64_t VNKLocalPlayer::currentAudioDecisionWithContentType(int64_t contentType) const {
    return currentStreamDecisionWithStreamTypeContentType(int64_t(VNKStreamType::Audio), contentType);
}

int64_t VNKLocalPlayer::currentStreamDecisionWithStreamTypeContentType(int64_t streamType, int64_t contentType) const {
    auto session = playbackSessionWithContentType(contentType);
    auto item = session ? session->currentItem() : nullptr;
    auto part = item ? item->part() : nullptr;
    if (!part) return 0;
    auto stream = part->selectedStreamWithType(VNKStreamType(streamType));
    // A missing stream and a stream without a decision both give 0, and then the part's decision
    // is used. Stream 0 with part 1 gives 1; stream 2 gives 2 whatever the part says.
    const int64_t decision = stream ? int64_t(stream->decision) : 0;
    // The part's decisions read as stream decisions of the same number (direct play as copy).
    return decision != 0 ? decision : int64_t(part->decision);
}

std::optional<std::string> VNKLocalPlayer::transcodeSessionKeyWithContentType(int64_t contentType) const {
    // Read from the session's current item, so the key changes when the session moves on, and it
    // is empty while there is no item.
    auto session = playbackSessionWithContentType(contentType);
    auto item = session ? session->currentItem() : nullptr;
    return item ? item->sessionKey() : std::nullopt;
}

std::shared_ptr<VNKServer> VNKLocalPlayer::currentServerWithContentType(int64_t contentType) const {
    auto session = playbackSessionWithContentType(contentType);
    // The static cast relies on a session's server being a VNKServer. currentItemServer() below
    // casts dynamically instead, since it starts from an item's device, which may be something
    // else.
    return session ? std::static_pointer_cast<VNKServer>(session->server()) : nullptr;
}

// MARK: Volume

uint64_t VNKLocalPlayer::volumeWithContentType(int64_t) const {
    // Rounded down after a small tolerance, so that a volume set to 0.55 (stored as 0.5499...) reads 55.
    double percent = double(platform::av::SystemVolume::sharedInstance()->volume()) * 100.0;
    // A reading of 0.54999995 becomes 54.999995, with the tolerance 55.000995, and so 55. A true
    // 0.549 becomes 54.901 and stays 54, so the tolerance lifts only values a hair under a whole
    // percent.
    return uint64_t(std::floor(percent + 1e-3));
}

void VNKLocalPlayer::setVolumeWithContentType(uint64_t volume, int64_t) {
    // The reverse of the reading above: 55 is set as 0.55. The content type is ignored, because
    // all engines share the one system volume.
    platform::av::SystemVolume::sharedInstance()->setVolume(float(volume) / 100.0f);
}

void VNKLocalPlayer::didChangeVolume() {
    // The loop runs over a copy, because a listener may add an engine while it is told of the
    // volume. That would change the map during the loop; the copy also keeps every engine alive
    // until the loop ends.
    auto engines = playbackEngines_;
    for (const auto& [type, engine] : engines) volumeDidChangeWithContentType(queueContentType(*engine));
}

// MARK: Playback options

std::shared_ptr<VNKPlaybackOptions> VNKLocalPlayer::playbackOptionsWithContentType(int64_t contentType) const {
    auto engine = playbackEngineWithContentType(contentType);
    return engine ? engine->playbackOptions() : nullptr;
}

// Found through the queue's item, not through a session, so it can answer before the engine has
// one. A device that is not a server gives null.
std::shared_ptr<VNKServer> VNKLocalPlayer::currentItemServer(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    auto item = queue ? queue->currentObject() : nullptr;
    return item ? std::dynamic_pointer_cast<VNKServer>(item->device()) : nullptr;
}

// The route to the device of the queue's current item. With no queue, item or device it is
// Unknown, and the options below are then read and written under that route.
VNKConnectionRoute VNKLocalPlayer::currentConnectionRouteWithContentType(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    auto item = queue ? queue->currentObject() : nullptr;
    auto device = item ? item->device() : nullptr;
    return device ? device->connectionRoute() : VNKConnectionRoute::Unknown;
}

// Defines the getter and the setter of one option. Both expressions are pasted into the bodies, so
// they may use the names options, route and value declared there; route is marked as maybe unused
// because some options ignore it. Without options the getter gives zero or false, and the setter
// changes nothing but still calls its completion.
#define VNK_LOCAL_OPTION(getterType, getter, setter, readExpr, writeExpr) \
    getterType VNKLocalPlayer::getter(int64_t contentType) const { \
        auto options = playbackOptionsWithContentType(contentType); \
        [[maybe_unused]] int64_t route = int64_t(currentConnectionRouteWithContentType(contentType)); \
        return options ? (readExpr) : getterType{}; \
    } \
    void VNKLocalPlayer::setter(getterType value, int64_t contentType, Completion completion) { \
        auto options = playbackOptionsWithContentType(contentType); \
        [[maybe_unused]] int64_t route = int64_t(currentConnectionRouteWithContentType(contentType)); \
        if (options) writeExpr; \
        if (completion) completion(nullptr); \
    }

// Bitrate, direct play and direct stream are read and set for the current item's route, so the
// same getter may answer differently after a move to an item reached another way. The audio boost,
// automatic quality and subtitle size that follow take no route.
VNK_LOCAL_OPTION(int64_t, audioBitrateWithContentType, setAudioBitrateWithContentTypeCompletionHandler,
                 options->audioBitrateForConnectionRoute(route), options->setAudioBitrateForConnectionRoute(value, route))
VNK_LOCAL_OPTION(bool, directPlayWithContentType, setDirectPlayWithContentTypeCompletionHandler,
                 options->directPlayForConnectionRoute(route), options->setDirectPlayForConnectionRoute(value, route))
VNK_LOCAL_OPTION(bool, directStreamWithContentType, setDirectStreamWithContentTypeCompletionHandler,
                 options->directStreamForConnectionRoute(route), options->setDirectStreamForConnectionRoute(value, route))
VNK_LOCAL_OPTION(int64_t, audioBoostWithContentType, setAudioBoostWithContentTypeCompletionHandler, options->audioBoost(),
                 options->setAudioBoost(value))
VNK_LOCAL_OPTION(bool, autoAdjustQualityWithContentType, setAutoAdjustQualityWithContentTypeCompletionHandler, options->autoAdjustQuality(),
                 options->setAutoAdjustQuality(value))
VNK_LOCAL_OPTION(int64_t, subtitleSizeWithContentType, setSubtitleSizeWithContentTypeCompletionHandler, options->subtitleSize(),
                 options->setSubtitleSize(value))

void VNKLocalPlayer::performBatchQualityChangesContentType(std::function<void()> changes, int64_t contentType) {
    // Without options the changes are not run at all, so they should hold nothing but changes to
    // these options.
    if (auto options = playbackOptionsWithContentType(contentType)) options->performBatchUpdates(changes);
}

std::vector<std::shared_ptr<VNKMediaEncodingQuality>> VNKLocalPlayer::availableVideoEncodingQualitiesWithContentType(
    int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return {};
    // The route argument is a fixed 0, so this list does not follow the route of the current item.
    // The selected quality below is read for that route.
    auto list = VNKMediaEncodingQuality::availableEncodingQualitiesForContentTypeForServerConnectionRoute(
        VNKContentTypeVideo, currentItemServer(contentType), 0);
    return std::vector<std::shared_ptr<VNKMediaEncodingQuality>>(list.begin(), list.end());
}

std::shared_ptr<VNKMediaEncodingQuality> VNKLocalPlayer::selectedVideoEncodingQualityWithContentType(int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return nullptr;
    auto options = playbackOptionsWithContentType(contentType);
    if (!options) return nullptr;
    // Depends on the route and the server of the current item, so the selection can change with
    // the item although nobody picked another quality.
    return options->videoEncodingQualityForConnectionRouteInServer(int64_t(currentConnectionRouteWithContentType(contentType)),
                                                                   currentItemServer(contentType));
}

void VNKLocalPlayer::setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                             int64_t contentType, Completion completion) {
    auto options = contentType == VNKContentTypeVideo ? playbackOptionsWithContentType(contentType) : nullptr;
    // Only a video quality can be stored here. One of another kind becomes null in the cast and is
    // left out, and the completion is still called without an error.
    auto video = std::dynamic_pointer_cast<VNKVideoEncodingQuality>(quality);
    if (options && video)
        options->setVideoEncodingQualityForConnectionRoute(video, int64_t(currentConnectionRouteWithContentType(contentType)));
    if (completion) completion(nullptr);
}

void VNKLocalPlayer::resetVideoEncodingQualityWithContentType(int64_t contentType) {
    if (contentType != VNKContentTypeVideo) return;
    if (auto options = playbackOptionsWithContentType(contentType)) options->resetVideoEncodingQuality();
}

// Asks the server of the current item, so it is false while the queue is empty.
bool VNKLocalPlayer::supportsAutomaticBitrateWithContentType(int64_t contentType) const {
    auto server = currentItemServer(contentType);
    return server && server->supportsAutomaticBitrate();
}

// MARK: Engine reports

void VNKLocalPlayer::postNotificationForPlaybackEngine(const std::string& name, VNKPlaybackEngine& engine) {
    // The content type sent along is that of the engine's queue. A clip's stall therefore goes out
    // under the photo queue's type, and an engine without a queue sends Unknown.
    NotificationCenter::defaultCenter()->post(name, shared_from_this(),
                                              {{VNKPlayerContentTypeUserInfoKey, Value(queueContentType(engine))}});
}

void VNKLocalPlayer::playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                                   const std::shared_ptr<VNKPart>&) {
    // The type of the item, which may differ from that of the engine: a clip is a video item
    // played for a photo queue. This is how the image engine can become the last active video
    // engine.
    int64_t itemType = metadata ? VNKContentTypeForMetadataType(int64_t(metadata->type())) : VNKContentTypeUnknown;
    if (itemType == VNKContentTypeVideo) {
        int64_t engineType = engine.contentType();
        // A video item can come from the video engine or, as a clip, from the image engine. One
        // from any other engine means the queues and engines have been mixed up.
        VNK_PARAMETER_ASSERT_TEXT(engineType == VNKContentTypeVideo || engineType == VNKContentTypeImage,
                                  "engineContentType == VNKContentTypeVideo || engineContentType == VNKContentTypeImage");
        if (lastActiveVideoPlayingEngine_.get() != &engine)
            setLastActiveVideoPlayingEngine(std::static_pointer_cast<VNKPlaybackEngine>(engine.shared_from_this()));
    }
    // Reported under the queue's type, so a clip starts as part of its photo queue and not as
    // video.
    didStartPlayingWithContentType(metadata, queueContentType(engine));
}

void VNKLocalPlayer::playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                                  VNKPlaybackStopReason reason, bool continuing) {
    didStopPlayingWithContentTypeReasonContinuing(metadata, queueContentType(engine), reason, continuing);
}

// Progress and buffered time go out under the engine's own type, while starts, stops and state
// changes go out under the queue's.
void VNKLocalPlayer::playbackEngineProgressDidChange(VNKPlaybackEngine& engine) { progressDidChangeWithContentType(engine.contentType()); }
void VNKLocalPlayer::playbackEngineBufferedTimeDidChange(VNKPlaybackEngine& engine) {
    bufferedTimeDidChangeWithContentType(engine.contentType());
}
void VNKLocalPlayer::playbackEngineStateDidChange(VNKPlaybackEngine& engine) { stateDidChangeWithContentType(queueContentType(engine)); }
void VNKLocalPlayer::playbackEngineWillWaitForFirstFrame(VNKPlaybackEngine& engine) {
    postNotificationForPlaybackEngine(VNKPlayerWillWaitForFirstFrame, engine);
}
void VNKLocalPlayer::playbackEngineDidStall(VNKPlaybackEngine& engine) { postNotificationForPlaybackEngine(VNKPlayerDidStall, engine); }
void VNKLocalPlayer::playbackEngineNeedsTimelineProbe(VNKPlaybackEngine& engine) {
    postNotificationForPlaybackEngine(VNKPlayerNeedsTimelineProbe, engine);
}
void VNKLocalPlayer::playbackEngineDidUpdatePlaybackDetails(VNKPlaybackEngine& engine) {
    postNotificationForPlaybackEngine(VNKPlayerPlaybackDetailsDidChange, engine);
}
void VNKLocalPlayer::playbackEngineDidReceiveErrorPlayingMetadata(VNKPlaybackEngine& engine, const platform::ErrorPtr& error,
                                                                  const std::shared_ptr<VNKMetadata>&) {
    // Errors go to the delegate alone, with no notification, under the engine's own type and
    // without the item they belong to.
    if (auto d = delegate()) d->playerDidReceivePlaybackErrorContentType(*this, error, engine.contentType());
}
void VNKLocalPlayer::playbackEngineDidFailToLoadMetadataWithError(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>&,
                                                                  const platform::ErrorPtr& error) {
    if (auto d = delegate()) d->playerDidFailToLoadMetadataWithErrorContentType(*this, error, engine.contentType());
}

void VNKLocalPlayer::playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlaybackEngine&, int64_t contentType,
                                                                              const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) {
    // Copied into the platform's array type, which the delegate expects. The ads come back through
    // completedVASTAdPlaybackForContentType(), which unpacks them and tells the engine.
    platform::foundation::Array list;
    for (const auto& ad : ads) list.emplace_back(ad);
    if (auto d = delegate()) d->playerContentTypeWillWaitForVASTAdPlaybackForAds(*this, contentType, list);
}

void VNKLocalPlayer::completedVASTAdPlaybackForContentType(const platform::foundation::Array& ads, int64_t contentType) {
    std::vector<std::shared_ptr<VNKVASTLinearAd>> list;
    // Entries that are not linear ads are skipped, so the engine may get a shorter list, or an
    // empty one.
    for (const auto& value : ads)
        if (auto ad = std::dynamic_pointer_cast<VNKVASTLinearAd>(value.object())) list.push_back(ad);
    if (auto engine = playbackEngineWithContentType(contentType)) engine->completedVASTAdPlayback(list);
}

bool VNKLocalPlayer::playbackEngineShouldWaitForPostPlayActionWithPostPlayController(
    VNKPlaybackEngine&, const std::shared_ptr<VNKPostPlayController>& controller) {
    auto d = delegate();
    // Waits only on a clear yes: no delegate, or one that gives no answer, counts as no.
    return d && d->playerShouldWaitForPostPlayActionWithPostPlayController(*this, controller).value_or(false);
}
void VNKLocalPlayer::playbackEngineWillWaitForPostPlayActionWithPostPlayController(
    VNKPlaybackEngine&, const std::shared_ptr<VNKPostPlayController>& controller) {
    if (auto d = delegate()) d->playerWillWaitForPostPlayActionWithPostPlayController(*this, controller);
}

void VNKLocalPlayer::playbackEngineWantsToPlayMetadataWithContentController(VNKPlaybackEngine&,
                                                                            const std::shared_ptr<VNKMetadata>& metadata,
                                                                            const std::shared_ptr<VNKContentController>& controller) {
    // Without a controller the request carries only the item and the post-play context.
    auto request =
        vn::make<VNKMetadataPlayRequest>(controller ? controller->contentSource() : nullptr, controller ? controller->container() : nullptr,
                                         metadata, VNKAppContext::postPlayContext());
    // Takes the same way as a request from the user, so the next item also passes the live TV wait
    // and the AirPlay check.
    playWithRequestCompletionHandler(request, nullptr);
}

void VNKLocalPlayer::imagePlaybackEngineWillStartPlayingVideo(VNKImagePlaybackEngine& engine) {
    // Set here already, ahead of the start report that the image engine sends next.
    setLastActiveVideoPlayingEngine(std::static_pointer_cast<VNKPlaybackEngine>(engine.shared_from_this()));
    auto state = stateWithContentType(VNKContentTypeAudio);
    if (state == VNKPlayerState::Playing || state == VNKPlayerState::Buffering) {
        pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
        // Set after the pause, because pauseWithContentTypeCompletionHandler() clears it for
        // audio; set before, it would be lost and the music would stay silent after the clip.
        // Music that was already paused does not get here, so the clip's end does not start it.
        audioWasPlaying_ = true;
    }
}

void VNKLocalPlayer::imagePlaybackEngineDidStopPlayingVideo(VNKImagePlaybackEngine&) {
    if (!audioWasPlaying_) return;
    // Cleared before the music resumes, so that one pause leads to one resume. If the user paused
    // the music during the clip, the flag is already false and the music stays paused.
    audioWasPlaying_ = false;
    resumeWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
}

// MARK: Discovery

Dictionary VNKLocalPlayer::headersForServiceAdvertizer(VNKServiceAdvertizer&) {
    // A missing name or identifier is sent as an empty text, so the set of headers is the same
    // each time.
    return Dictionary{{"Name", Value(name().value_or(""))},
                      {"Content-Type", Value("vorn/media-player")},
                      {"Device-Class", Value(deviceClass().value_or("phone"))},
                      {"Protocol", Value("vorn")},
                      {"Protocol-Capabilities", Value("playback,playqueues,timeline")},
                      {"Protocol-Version", Value("1")},
                      {"Resource-Identifier", Value(deviceIdentifier().value_or(""))},
                      {"Updated-At", Value(updatedAt_)}};
}
