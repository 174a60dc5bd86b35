/*
 * Plays one video item at a time, building a fresh queue player for each start. A start runs from
 * pre-roll ads to a playback session filled asynchronously, then to a new player holding one
 * player item; moving to another part, stream or quality repeats that chain as a restart. The
 * visible state is worked out from flags and the player by currentState and published by
 * updateState, so code that changes a flag has to publish afterwards. Late asynchronous answers
 * are recognised by the session being loaded, playbackGeneration_ and restartCycle_. The position
 * of the whole item is the offset of the current part plus the player's own time.
 */
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string describeForVideoEngine(const std::shared_ptr<platform::runtime::Object>& object) {
    return object ? object->description() : "(null)";
}
std::string describeForVideoEngine(const platform::ErrorPtr& error) { return error ? error->description() : "(null)"; }
std::string describeSeconds(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

platform::ErrorPtr videoEngineError(int64_t code, const std::string& description, const platform::ErrorPtr& underlying = nullptr) {
    return platform::Error::make(VNKPlaybackEngineErrorDomain, code, Dictionary{{platform::LocalizedDescriptionKey, Value(description)}},
                                 underlying);
}

}  // namespace

VNKVideoPlaybackEngine::VNKVideoPlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider,
                                               std::shared_ptr<VNKAVQueuePlayerProvider> avQueuePlayerProvider,
                                               std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider)
    : VNKPlaybackEngine(std::move(playbackSessionProvider)),
      avQueuePlayerProvider_(std::move(avQueuePlayerProvider)),
      avPlayerItemProvider_(std::move(avPlayerItemProvider)),
      playerLayer_(platform::av::PlayerLayer::playerLayerWithPlayer(nullptr)) {
    // The state is set directly because publishState would also notify listeners. A shared pointer
    // to the engine cannot be had inside the constructor either, so all observing that needs one
    // waits for init.
    setState(VNKPlayerState::Stopped);
    // These three questions about the surroundings are held as replaceable functions. The places
    // that ask them test for an empty function first and take it as a no, so clearing one is
    // allowed.
    environment_.hasExternalScreen = [] { return VNKHasExternalScreen(); };
    environment_.isPictureInPictureSupported = [] { return VNKIsPictureInPictureSupported(); };
    environment_.isAppInBackground = [] {
        auto application = platform::foundation::Application::sharedApplication();
        return application && application->applicationState() == platform::foundation::ApplicationState::Background;
    };
}

void VNKVideoPlaybackEngine::init() {
    VNKPlaybackEngine::init();
    // The observer holds the engine weakly; a strong capture would keep it alive through the token
    // it stores in backgroundObserver_, and the destructor would not be reached.
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    backgroundObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationDidEnterBackgroundNotification, nullptr, [weak](const auto&) {
            if (auto me = weak.lock()) me->handleApplicationDidEnterBackgroundNotification();
        });
}

VNKVideoPlaybackEngine::~VNKVideoPlaybackEngine() {
    // The player can outlive the engine, since a provider may have supplied it. The time observer
    // is therefore taken off the player that issued it, and the delegate is cleared before the
    // queue is emptied, so nothing that emptying sets off is sent to an engine being destroyed.
    if (liveStandstillTimer_) liveStandstillTimer_->invalidate();
    if (player_) {
        if (periodicTimeObserver_) player_->removeTimeObserver(periodicTimeObserver_);
        player_->setDelegate({});
        player_->removeAllItems();
    }
}

// MARK: Preparing and starting

void VNKVideoPlaybackEngine::prepareToPlayMetadataWithMediaSelectionOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKAppContext>& appContext) {
    VNKPlaybackEngine::prepareToPlayMetadataWithMediaSelectionOptionsAppContext(metadata, options, appContext);
    VNK_PARAMETER_ASSERT_TEXT(metadata != nullptr, "metadata != nil");
    VN_LOG_DEBUG("Preparing to play video " + describeForVideoEngine(metadata));
    // Timeline handling is off before the old session is torn down and stays off for a prepared
    // item. It comes back when a new player item is ready to be queued, or when the state becomes
    // Playing.
    setShouldHandleTimelineNotifications(false);
    stopPlaybackSession();
    // This has to follow stopPlaybackSession. From here on the prepared item answers for
    // everything: progress and duration read its stored values, seekTo moves its view offset,
    // currentState gives Paused, and resume turns it into a real start.
    metadataPreparedToPlay_ = metadata;
    setCurrentMediaSelectionOptions(options);
    paused_ = true;
    // An item equal to the current one is not set again, so preparing the item that has just
    // failed or finished does not count as a change of the current object.
    if (metadata && (!currentObject() || !currentObject()->isEqualToMetadata(*metadata))) setCurrentObject(metadata);
    updateState();
}

void VNKVideoPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKAppContext>& appContext) {
    // An item that ended in a post-play wait has not been reported as stopped yet. That is done
    // now, before the base class takes on the new item, and under the metadata the post-play
    // controller was built with, because the current object may already be a different entry.
    if (waitingForPostPlayAction_) {
        auto finished = currentPostPlayController_ ? currentPostPlayController_->metadata() : nullptr;
        didStopPlayingReasonContinuing(finished ? finished : currentObject(), VNKPlaybackStopReason::Completed, true);
        setWaitingForPostPlayAction(false);
    }
    VNKPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, options, playbackOptions, appContext);
    auto startedQueue = playQueue();
    // Remembers which queue this playback came from. Both checks for a changed queue compare with
    // it later, and with no queue the value is empty, which makes both of them answer no.
    startedQueueID_ = startedQueue ? startedQueue->iden() : std::nullopt;
    // This must come before the loading flag is set, because it resets that flag. It also clears
    // restartingPlayback_, so that this start plays its ads and is announced. The pause and the
    // prepared item go next; otherwise the state published by setLoadingVideo would be Paused and
    // not Buffering.
    supersedePendingWork();
    paused_ = false;
    metadataPreparedToPlay_ = nullptr;
    setLoadingVideo(true);
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    playWithMediaSelectionOptionsPlaybackOptionsCompletionHandler(
        metadata, options, playbackOptions, [weak, metadata](const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (!me) return;
            if (error) {
                me->handleErrorTryingToPlayMetadata(error, metadata);
            } else {
                VN_LOG_INFO("Succeeded to create playback session for " + describeForVideoEngine(metadata));
            }
            // Loading ends before the waiting seek is taken up, because seekTo would only store
            // the target again while loadingVideo_ is set. The exchange empties the stored target
            // on a failure as well, so it cannot move a later start.
            me->setLoadingVideo(false);
            if (auto target = std::exchange(me->seekDuringRestart_, std::nullopt); target && !error) me->seekTo(*target);
        });
}

void VNKVideoPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsCompletionHandler(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, StartCompletion completion) {
    playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(metadata, options, playbackOptions, nullptr,
                                                                                             std::move(completion));
}

// For an item with ads this runs twice. The first pass hands the rest of the start to the ad
// loader as a step and returns; the second, entered with startingAfterAds_ set, passes the check
// and prepares the session. A restart skips the check through restartingPlayback_, so changing
// quality in the middle of a film does not bring the ads back.
void VNKVideoPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKContainer>& decision, StartCompletion completion) {
    // An item with pre-roll ads loads them first; this step then waits until they have played.
    if (!startingAfterAds_ && !restartingPlayback_ && metadata && metadata->hasVAST()) {
        // The engine keeps this step while the ads play: it must not keep the engine.
        std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
        loadAdsBeforeStartingMetadataOptions(metadata, options, [weak, metadata, options, playbackOptions, decision, completion] {
            auto me = weak.lock();
            if (!me) return;
            // The flag is needed just for the check at the top of the call, which is made before
            // anything asynchronous begins. It can therefore be cleared as soon as the call
            // returns, although the session is still loading, and the next item's ads are not
            // skipped by mistake.
            me->startingAfterAds_ = true;
            me->playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(metadata, options, playbackOptions,
                                                                                                         decision, completion);
            me->startingAfterAds_ = false;
        });
        return;
    }
    VN_LOG_INFO("Preparing video playback...");
    // Until here the ad wait made currentState give Paused and made seeks, skips and resumes do
    // nothing. Clearing it lets the commands reach the item itself.
    waitingForAdPlayback_ = false;
    auto container = metadata ? std::dynamic_pointer_cast<VNKContainer>(metadata->container()) : nullptr;
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    preparePlaybackSessionForMetadataContainerWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
        metadata, container, options, playbackOptions, decision, [weak, completion](const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (!me) return;
            if (error) {
                VN_LOG_ERROR("Couldn't prepare playback session: " + describeForVideoEngine(error));
            } else {
                VN_LOG_INFO("Video playback prepared! Resuming...");
                // The player is told to play even when the user paused during loading; pause()
                // then applies that choice and publishes it. The caller's completion runs after
                // this, so when it ends the loading state the player has already had its order.
                if (me->player_) vnk_playImmediately(me->player_);
                if (me->autoResumeController_) me->autoResumeController_->handlePlayerStateChanged();
                if (me->paused_) {
                    me->pause();
                } else {
                    me->willWaitForFirstFrame();
                }
            }
            if (completion) completion(error);
        });
}

void VNKVideoPlaybackEngine::
    preparePlaybackSessionForMetadataContainerWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
        const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKContainer>& container,
        const std::shared_ptr<VNKMediaSelectionOptions>& options, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
        const std::shared_ptr<VNKContainer>& decision, StartCompletion completion) {
    // The offset counts from the start of the whole item, not of a part. The same value is used to
    // ask for the session and, once the session is filled, to find the part to begin in, so both
    // agree even if the view offset moves in between.
    const double startOffset = metadata ? metadata->viewOffset : 0;
    setCurrentObject(metadata);
    setCurrentMediaSelectionOptions(options);
    // The post-play controller is built from currentObject(), so this has to come after the new
    // item has been made current.
    preparePostPlayController();
    auto provider = playbackSessionProvider();
    auto session = provider ? provider->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
                                  metadata, container, options, playbackOptions, startOffset)
                            : nullptr;
    // A missing provider or session is answered at once, before this method returns. Callers must
    // therefore have their flags set before they call.
    if (!session) {
        if (completion) completion(videoEngineError(VNKPlaybackEngineErrorNoPlayerItem, "Couldn't create playback session"));
        return;
    }
    // Serves as the ticket for this start: the newest session overwrites it and a stop clears it.
    // The session playing until now stays in playbackSession(), with its player, until the new one
    // is filled. A start that loses its ticket does not call its completion, so whoever took over
    // has to clear the loading state.
    loadingPlaybackSession_ = session;
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    session->populateItemsWithPredefinedDecisionContainerCompletionHandler(decision, [weak, session, startOffset, completion](
                                                                                         const auto&, const platform::ErrorPtr& error) {
        auto me = weak.lock();
        // A stop or a newer start replaced this session: its answer goes nowhere.
        if (!me || me->loadingPlaybackSession_ != session) return;
        // Must be cleared before the player is created. The step that receives the player item
        // gives up whenever a session is still loading, and would otherwise drop its own answer.
        me->loadingPlaybackSession_ = nullptr;
        if (error) {
            if (completion) completion(videoEngineError(VNKPlaybackEngineErrorNoPlayerItem, "Couldn't create playback session", error));
            return;
        }
        me->createPlayerWithSessionStartOffsetCompletionHandler(session, startOffset, [completion](bool, const platform::ErrorPtr& error) {
            if (completion) completion(error);
        });
    });
}

// Replaces the player and session and then asks for one player item for the part that holds the
// offset. The completion reports success once the item is queued, which is earlier than the first
// frame. If the player is replaced or the generation moves on meanwhile, the completion is not
// called.
void VNKVideoPlaybackEngine::createPlayerWithSessionStartOffsetCompletionHandler(const VNKPlaybackSessionPtr& session, double startOffset,
                                                                                 CreatePlayerCompletion completion) {
    destroyPlayer();
    // The session goes in before the player, because setPlayer looks at the session's metadata to
    // decide whether live TV needs the auto-resume controller.
    setVideoPlaybackSession(session);
    auto player = avQueuePlayerProvider_ ? avQueuePlayerProvider_->avQueuePlayer() : nullptr;
    if (!player) player = VNKAVQueuePlayer::create();
    setPlayer(player);
    // The delegate is in place while the queue is still empty, so the report that the first item
    // started playing, which does most of the remaining setup, cannot be missed.
    player->setDelegate(std::static_pointer_cast<VNKAVQueuePlayerDelegate>(self()));
    playerLayer_->setPlayer(player);
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    // One thirtieth of a second, so during normal playback progressDidChange runs up to about 30
    // times a second and has to stay cheap. The returned token must be given back to this same
    // player, which is why destroyPlayer removes it before letting the player go.
    periodicTimeObserver_ =
        player->addPeriodicTimeObserverForInterval(platform::av::MediaTime::make(1, 30), nullptr, [weak](platform::av::MediaTime) {
            if (auto me = weak.lock()) me->progressDidChange();
        });
    auto item = session ? session->itemForOffset(startOffset) : nullptr;
    // Turns a time of the whole item into a time in its part: starting at 4000 in a part that
    // begins at 3600 gives 400.
    const double offsetInItem = item ? startOffset - item->itemOffset() : 0;
    // Noted before the request for the player item. A stop or a start by the user raises the
    // engine's number in the meantime, and the answer is then recognised as late even if the
    // player is still the same object.
    const uint64_t generation = playbackGeneration_;
    auto finish = [weak, player, generation, offsetInItem, completion](const VNKAVPlayerItemPtr& playerItem, const platform::ErrorPtr&) {
        auto me = weak.lock();
        // A stop or a newer start took the player away while the item was being made, or a newer
        // start or restart is still on its way to replacing it: the answer, made or not, belongs
        // to no playback.
        if (!me || me->player_ != player || me->playbackGeneration_ != generation || me->loadingPlaybackSession_) return;
        if (!playerItem) {
            // Preparing tears down the half-built player and leaves the item ready, so that resume
            // can try again. It comes before the completion because the restart code looks at
            // metadataPreparedToPlay_ there to learn that the pause now in force came from this
            // step and not from the user.
            me->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(me->currentObject(), me->currentMediaSelectionOptions(),
                                                                         me->currentAppContext());
            if (completion) completion(false, videoEngineError(VNKPlaybackEngineErrorNoPlayerItem, "Couldn't create player items."));
            return;
        }
        me->setShouldHandleTimelineNotifications(true);
        // One part is queued at a time; later parts are reached by a restart at their offset. The
        // seek follows because the player has no item to seek in before this, and it is left out
        // for a start at the very beginning of the part.
        player->addItemsFromArray({playerItem});
        if (offsetInItem != 0) vnk_seekToSeconds(player, offsetInItem);
        if (completion) completion(true, nullptr);
    };
    // With no part for the offset, or nobody to make player items, the same failure path runs at
    // once, so the item still ends up prepared.
    if (!item || !avPlayerItemProvider_) {
        finish(nullptr, nullptr);
        return;
    }
    avPlayerItemProvider_->createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        item, session->playbackOptions(), offsetInItem, finish);
}

// The connection route decides what the user is told. With a known route the fault is put down to
// the item, which stays prepared; without a device, or with an unknown route, the failure is
// reported as a lost server connection whatever the error said.
void VNKVideoPlaybackEngine::handleErrorTryingToPlayMetadata(const platform::ErrorPtr& error,
                                                             const std::shared_ptr<VNKPlayQueueMetadata>& metadata) {
    VNK_ASSERT(error != nullptr, "error");
    VN_LOG_ERROR("Failed to prepare playback session for metadata " + describeForVideoEngine(metadata) + ": " +
                 describeForVideoEngine(error));
    auto device = metadata ? metadata->device() : nullptr;
    if (device && device->connectionRoute() != VNKConnectionRoute::Unknown) {
        didFailToLoadMetadataWithErrorAndPrepare(metadata, error);
    } else {
        playbackDidFailWithServerConnectionLostError();
    }
}

void VNKVideoPlaybackEngine::didFailToLoadMetadataWithErrorAndPrepare(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                      const platform::ErrorPtr& error) {
    // The failure is reported first, while the engine still holds what failed; preparing
    // afterwards replaces that state with a paused item that can be tried again.
    didFailToLoadMetadataWithError(metadata, error);
    prepareToPlayMetadataWithMediaSelectionOptionsAppContext(metadata, currentMediaSelectionOptions(), currentAppContext());
}

void VNKVideoPlaybackEngine::playbackDidFailWithServerConnectionLostError() {
    VN_LOG_ERROR("Video playback failed because server connection was lost");
    playbackDidFailWithError(videoEngineError(VNKPlaybackEngineErrorConnectionLost, "Server connection was lost"));
}

// Starts the current item again using the decision container that came with a timeline response.
// Without a response the decision is null, as it is for an ordinary start. It does not go through
// the user's play method, so ongoing restarts are not superseded and have to be closed by hand in
// the completion.
void VNKVideoPlaybackEngine::handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) {
    auto metadata = currentObject();
    // A restart's attempt still loading is replaced by this start and never answers: this start
    // ends that restart, or the state would show loading for good.
    const bool endsRestart = std::exchange(restartAttemptLoading_, false);
    // The number is read and not raised: this start continues the same playback. If it differs
    // when the answer comes, a stop or another start has taken over, and that one looks after the
    // loading state.
    const uint64_t generation = playbackGeneration_;
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
        metadata, currentMediaSelectionOptions(), playbackOptions(), response ? response->container() : nullptr,
        [weak, metadata, endsRestart, generation](const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (!me) return;
            // Closes the replaced restart just when nothing newer owns the flags: neither a new
            // generation nor another attempt that began loading meanwhile. The order matters as in
            // an ordinary start: loading ends first, then the waiting seek is made, and a pause
            // the user asked for is applied last.
            if (endsRestart && generation == me->playbackGeneration_ && !me->restartAttemptLoading_) {
                me->restartPlaybackOptions_ = nullptr;
                me->setLoadingVideo(false);
                if (auto target = std::exchange(me->seekDuringRestart_, std::nullopt); target && !error) me->seekTo(*target);
                if (me->paused_ && !error) me->pause();
            }
            if (error) me->handleErrorTryingToPlayMetadata(error, metadata);
        });
}

// MARK: Tearing down

void VNKVideoPlaybackEngine::destroyPlayer() {
    // Takes everything off the old player while it can still be reached: the time observer, the
    // delegate, the items and the key-path observers. Then the engine's own references are
    // dropped, the session last. The steps check for what may be missing, so calling this without
    // a player, as the first start does, is allowed.
    if (player_ && periodicTimeObserver_) player_->removeTimeObserver(periodicTimeObserver_);
    periodicTimeObserver_ = nullptr;
    if (player_) {
        player_->setDelegate({});
        player_->removeAllItems();
    }
    if (observedItem_) vnk_unobserveAllKeyPathsOfObject(*this, observedItem_.get());
    observedItem_ = nullptr;
    failedItemError_ = nullptr;
    setPlayer(nullptr);
    playerLayer_->setPlayer(nullptr);
    setVideoPlaybackSession(nullptr);
}

// The handler goes to the session, which gets it together with the change to no current item;
// without a session it is run here directly. This has to happen before destroyPlayer, which clears
// the session. Dropping the loading session first makes a start still under way ignore its answer.
void VNKVideoPlaybackEngine::stopPlaybackSessionWithItemUsageEndedHandler(std::function<void()> handler) {
    loadingPlaybackSession_ = nullptr;
    if (auto session = playbackSession()) {
        session->setCurrentItemWithItemUsageEndedHandler(nullptr, std::move(handler));
    } else if (handler) {
        handler();
    }
    if (player_) player_->pause();
    destroyPlayer();
}

// Moves the delegate and the route observer from the old session to the new one. The old session
// loses its delegate before it is replaced, so its late reports do not reach the engine. Passing
// null stops after this cleaning up.
void VNKVideoPlaybackEngine::setVideoPlaybackSession(const VNKPlaybackSessionPtr& session) {
    if (session == playbackSession()) return;
    serverRouteObserver_ = nullptr;
    if (auto old = playbackSession()) old->setDelegate({});
    setPlaybackSession(session);
    if (!session) return;
    session->setDelegate(std::static_pointer_cast<VNKPlaybackSessionDelegate>(self()));
    auto server = sessionServer(session);
    auto descriptor = server ? server->descriptor() : nullptr;
    // Route changes matter for servers reached over a connection, so an embedded one is not
    // watched. A server without a descriptor counts as not embedded and is watched.
    if (server && (!descriptor || descriptor->type() != VNKDeviceType::Embedded)) {
        serverRouteObserver_ = VNKPlaybackServerRouteObserver::initWithServer(server);
        serverRouteObserver_->setDelegate(std::static_pointer_cast<VNKPlaybackServerRouteObserverDelegate>(self()));
    }
}

std::shared_ptr<VNKServer> VNKVideoPlaybackEngine::sessionServer(const VNKPlaybackSessionPtr& session) const {
    return session ? std::static_pointer_cast<VNKServer>(session->server()) : nullptr;
}

void VNKVideoPlaybackEngine::setPlayer(const VNKAVQueuePlayerPtr& player) {
    if (player == player_) return;
    player_ = player;
    auto session = playbackSession();
    auto metadata = session ? session->metadata() : nullptr;
    // Live TV playback does not leave stalling to the player. Its automatic waiting is turned off
    // and the auto-resume controller, given limits for the buffer and for the buffering time,
    // takes over. For any other item, and when the player is removed, a controller left from
    // before is dropped.
    if (player && metadata && metadata->isFromLiveTVProvider()) {
        vnk_setAutomaticallyWaitsToMinimizeStalling(player, false);
        autoResumeController_ = VNKAVPlayerAutoResumeController::initWithAVPlayer(player);
        autoResumeController_->setMinimumBufferTimeToResumeAfterStall(kLiveMinimumBufferTimeToResume);
        autoResumeController_->setMaximumBufferingTimeBeforeTryingToResume(kLiveMaximumBufferingTime);
        autoResumeController_->setDelegate(std::static_pointer_cast<VNKAVPlayerAutoResumeControllerDelegate>(self()));
    } else {
        autoResumeController_ = nullptr;
    }
    observePlayerRateChanges();
}

void VNKVideoPlaybackEngine::observePlayerRateChanges() {
    if (!player_) return;
    // Both the engine and the player are held weakly, since the handler is registered with that
    // player and a strong reference could keep the player alive through its own handler.
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    std::weak_ptr<VNKAVQueuePlayer> observed = player_;
    vnk_observeEffectiveRateChangesWithHandler(player_, [weak, observed] {
        auto me = weak.lock();
        // A handler of a player the engine already let go of changes nothing.
        if (!me || me->player_ != observed.lock()) return;
        // A stall ends here, when the item's rate is above zero again, and not when the player
        // says it is likely to keep up. The state is updated on each rate change besides, because
        // the setter publishes nothing when the flag stays the same.
        if (me->isPlaybackProgressing()) me->setCurrentItemStalled(false);
        me->updateState();
    });
}

// MARK: Commands

void VNKVideoPlaybackEngine::pause() {
    // Nothing is there to pause once stopped or failed, and setting the flag then would turn the
    // state into Paused. While an item is loading the flag is kept, and the start applies it when
    // its player is ready.
    if (state() == VNKPlayerState::Stopped || state() == VNKPlayerState::Error) return;
    paused_ = true;
    VN_LOG_INFO("Pausing video playback...");
    if (player_) player_->pause();
    updateState();
}

void VNKVideoPlaybackEngine::resume() {
    // The cases go from the most special to the plain one. Ads ignore the call; a post-play wait
    // plays the item again from the beginning; a prepared item gets a full start with a new
    // session. Just an item that already has its playback is simply set running again.
    if (waitingForAdPlayback_) return;
    if (waitingForPostPlayAction_) {
        postPlayResume();
        return;
    }
    if (metadataPreparedToPlay_) {
        // The start clears the prepared item, so it must not be handed over by reference.
        auto prepared = metadataPreparedToPlay_;
        playWithMediaSelectionOptionsPlaybackOptionsAppContext(prepared, currentMediaSelectionOptions(), playbackOptions(),
                                                               currentAppContext());
        return;
    }
    if (state() == VNKPlayerState::Stopped || state() == VNKPlayerState::Error) return;
    paused_ = false;
    VN_LOG_INFO("Resuming video playback...");
    if (player_) vnk_playImmediately(player_);
    updateState();
}

void VNKVideoPlaybackEngine::stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) {
    setShouldHandleTimelineNotifications(false);
    // The flags are cleared directly and not through their setters, which would publish states in
    // between, such as Stopped or Buffering, before the teardown is done. The one updateState
    // further down then publishes the result.
    paused_ = false;
    loadingVideo_ = false;
    currentItemStalled_ = false;
    waitingForPostPlayAction_ = false;
    waitingForAdPlayback_ = false;
    metadataPreparedToPlay_ = nullptr;
    // A version held for the film after its trailers belongs to that play: a stop ends it.
    holdMediaSelectionOptionsForEntryAfterExtras(nullptr);
    supersedePendingWork();
    auto metadata = currentObject();
    // Read before the teardown changes it. An engine that was already Stopped reports no stop, so
    // calling stop twice tells the listeners once.
    const auto previous = state();
    // By now every flag that could give Paused or Buffering is cleared, and this removes the
    // session and the player, so the updateState after it arrives at Stopped. The stop is reported
    // after that, when listeners already see the new state.
    stopPlaybackSessionWithItemUsageEndedHandler(std::move(handler));
    updateState();
    if (metadata && previous != VNKPlayerState::Stopped)
        didStopPlayingReasonContinuing(metadata, reason, reason == VNKPlaybackStopReason::Skipped);
}

void VNKVideoPlaybackEngine::seekTo(double seconds) {
    VNK_PARAMETER_ASSERT_TEXT(seconds >= 0, "time >= 0");
    if (waitingForAdPlayback_) return;
    if (waitingForPostPlayAction_) {
        postPlaySeekTo(seconds);
        return;
    }
    if (usesDateBasedSeeking()) return seekLiveToTime(seconds);
    // Stops a hundredth of a second before the end so that a seek does not itself finish the item:
    // with a duration of 5400, a seek to 6000 becomes 5399.99. With a duration of 0 the inner
    // value is -0.01 and the result is 0, so the branches for items of unknown length use the
    // requested time instead.
    double target = std::max(std::min(seconds, duration() - 0.01), 0.0);
    // The player under a restart is about to be replaced: the seek waits for the new one.
    if (restartingPlayback_ && loadingVideo_) {
        seekDuringRestart_ = target;
        // The view offset is moved as well because progress() reads it while loading, so the
        // display shows the target at once and does not jump back until the new player arrives.
        if (auto current = currentObject()) current->setViewOffset(target);
        return;
    }
    // A prepared item plays nothing yet: the seek moves where resuming starts it.
    if (auto prepared = metadataPreparedToPlay_) {
        // For an item whose length is not known the clamped target would be 0 whatever the user
        // chose, so the requested time is kept, limited at zero.
        prepared->setViewOffset(prepared->duration > 0 ? target : std::max(seconds, 0.0));
        return;
    }
    // An item being started has no player of its own yet (the one there still plays the item
    // before it) nor a known length: the seek waits for its player.
    if (loadingVideo_) {
        seekDuringRestart_ = std::max(seconds, 0.0);
        if (auto current = currentObject()) current->setViewOffset(*seekDuringRestart_);
        return;
    }
    if (!player_) return;
    auto session = playbackSession();
    if (!isTranscoding()) {
        // The player holds the file of one part only: the target, a time of the whole item, is
        // made a time in that part, and a time in another part needs that part's player.
        auto current = session ? session->currentItem() : nullptr;
        auto item = session ? session->itemForOffset(target) : nullptr;
        if (!current || !item || item == current) {
            // The time handed over is cut to whole seconds: a target of 3725.8 in a part that
            // starts at 3600 seeks to 125. If the session cannot name a current part or one for
            // the target, the seek stays in the file that is loaded.
            const double start = current ? current->itemOffset() : 0;
            player_->seekToTime(platform::av::MediaTime::make(int64_t(target - start), 1));
            return;
        }
        VN_LOG_INFO("Restarting video playback trying to seek to another item in playback session");
        restartCurrentSessionWithReasonOffset(VNKPlaybackRestartReason::None, target);
        return;
    }
    auto item = session ? session->itemForOffset(target) : nullptr;
    if (!item) return;
    // In a transcoded item the same part can be sought directly, with fractions kept. A target
    // that no part covers is ignored.
    if (item == session->currentItem()) {
        vnk_seekToSeconds(player_, target - item->itemOffset());
        return;
    }
    // Another part of a transcoded item: a new session starting at the target.
    VN_LOG_INFO("Restarting video playback trying to seek to another item in playback session");
    restartCurrentSessionWithReasonOffset(VNKPlaybackRestartReason::None, target);
}

// MARK: Times

double VNKVideoPlaybackEngine::progress() const {
    // While an item is prepared or loading, the player is missing or still belongs to the item
    // before it, so the stored view offset is the only true position. These checks must come
    // before anything that asks the player.
    if (metadataPreparedToPlay_) return metadataPreparedToPlay_->viewOffset;
    if (loadingVideo_) return currentObject() ? currentObject()->viewOffset : 0;
    // Normally an entry that is current but not started shows its own view offset. While the
    // outgoing item's stop is being reported, the two stopping flags switch these cases off, so
    // that listeners asking for the position get the one of the item that is really playing.
    if (!stoppingEntryOfReplacedQueue_ && holdsEntryOfReplacedQueue()) return currentObject()->viewOffset;
    // The entry made current in place of an item taken out of the queue has not started yet.
    if (!stoppingRemovedEntry_ && playingEntryWasTakenOutOfQueue(playQueue())) return currentObject()->viewOffset;
    if (usesDateBasedSeeking() || isLive()) return liveProgress();
    auto session = playbackSession();
    auto item = session ? session->currentItem() : nullptr;
    // The start of the part plus the time in the part: 3600 and 125 give 3725. A player time that
    // is invalid or indefinite adds nothing, so the position falls back to the start of the part.
    // The result is kept between 0 and the duration, and is 0 while the duration is unknown.
    double position = item ? item->itemOffset() : 0;
    if (player_) {
        auto time = player_->currentTime();
        if (time.isValid() && !time.isIndefinite()) position += time.seconds();
    }
    return std::clamp(position, 0.0, std::max(duration(), 0.0));
}

double VNKVideoPlaybackEngine::duration() const {
    // The order follows progress(), so position and length describe the same item: a prepared one
    // first, then an entry not yet started, unless a stop of the old one is being reported. After
    // that come live items, and the player's length just where the session has none.
    if (metadataPreparedToPlay_) return metadataPreparedToPlay_->duration;
    if (!stoppingEntryOfReplacedQueue_ && holdsEntryOfReplacedQueue()) return currentObject()->duration;
    if (!stoppingRemovedEntry_ && playingEntryWasTakenOutOfQueue(playQueue())) return currentObject()->duration;
    if (liveItemIsCurrent()) return liveDuration();
    if (shouldUseAVPlayerDuration()) return avPlayerDuration();
    return playbackSessionDuration();
}

double VNKVideoPlaybackEngine::playbackSessionDuration() const {
    auto session = playbackSession();
    // The last part is enough, because its offset already covers those before it: an offset of
    // 3600 and a part of 1800 give 5400. Without a session or parts the answer is 0.
    if (!session || !session->items() || session->items()->empty()) return 0;
    const auto& last = session->items()->back();
    return last->itemOffset() + (last->part() ? last->part()->duration : 0);
}

double VNKVideoPlaybackEngine::avPlayerDuration() const {
    if (!player_) return 0;
    // Adds up what the player still has queued. This engine queues one item at a time, so in
    // practice it is the length of the loaded file.
    double total = 0;
    for (const auto& item : player_->items()) total += vnk_durationTimeInterval(item);
    return total;
}

bool VNKVideoPlaybackEngine::shouldUseAVPlayerDuration() const {
    auto session = playbackSession();
    // The player's length stands in when the session has items but they add up to a length of 0.
    // With no items the duration stays at the session's 0.
    return session && session->items() && !session->items()->empty() && playbackSessionDuration() == 0;
}

double VNKVideoPlaybackEngine::currentBufferedTime() const {
    return player_ && player_->currentItem() ? vnk_secondsLoadedAhead(player_->currentItem()) : 0;
}

// MARK: State

bool VNKVideoPlaybackEngine::isPlaybackProgressing() const {
    // Looks at the rate of the item and not of the player, because a player that has been told to
    // play can still be waiting for data.
    return player_ && player_->currentItem() && vnk_rate(player_->currentItem()) > 0;
}

bool VNKVideoPlaybackEngine::isCurrentTimeLoaded() const {
    return player_ && player_->currentItem() && vnk_isCurrentTimeLoaded(player_->currentItem());
}

bool VNKVideoPlaybackEngine::isBuffering() const {
    // All three signs are needed: an empty buffer, no prospect of keeping up, and a current time
    // that is not loaded. An item that is moving, or no item, does not count as buffering.
    if (isPlaybackProgressing()) return false;
    auto item = player_ ? player_->currentItem() : nullptr;
    if (!item) return false;
    return item->isPlaybackBufferEmpty() && !item->isPlaybackLikelyToKeepUp() && !isCurrentTimeLoaded();
}

bool VNKVideoPlaybackEngine::isTranscoding() const {
    auto session = playbackSession();
    auto item = session ? session->currentItem() : nullptr;
    return item && item->isTranscoded();
}

bool VNKVideoPlaybackEngine::isAppInBackground() const { return environment_.isAppInBackground && environment_.isAppInBackground(); }

VNKPlayerState VNKVideoPlaybackEngine::currentState() const {
    // The order sets the priority. Anything that waits for the user or for ads wins, so an item
    // paused while it loads shows Paused and not Buffering. Loading comes before the player's
    // failure and the missing session, because during a start the player and session are old or
    // absent and would wrongly give Error or Stopped.
    if (metadataPreparedToPlay_ || paused_ || waitingForPostPlayAction_ || waitingForAdPlayback_) return VNKPlayerState::Paused;
    if (loadingVideo_ || currentItemStalled_) return VNKPlayerState::Buffering;
    if (player_ && player_->status() == platform::av::PlayerStatus::Failed) return VNKPlayerState::Error;
    if (!playbackSession()) return VNKPlayerState::Stopped;
    if (isBuffering()) return VNKPlayerState::Buffering;
    // Playing needs both a player that was told to run and an item that moves. If just one holds,
    // the item is on its way, which the last line shows as Buffering.
    if (player_ && player_->rate() > 0 && isPlaybackProgressing()) return VNKPlayerState::Playing;
    return VNKPlayerState::Buffering;
}

void VNKVideoPlaybackEngine::updateState() { publishState(currentState()); }

void VNKVideoPlaybackEngine::publishState(VNKPlayerState value) {
    // Publishing the same state again does nothing, so updateState can be called freely after any
    // change. The new value is stored before the live stream code, the auto-resume controller and
    // the listeners are told, because they may ask for it; the listeners come last.
    if (value == state()) return;
    setState(value);
    followLiveStreamInState(value);
    if (value == VNKPlayerState::Playing) setShouldHandleTimelineNotifications(true);
    if (autoResumeController_) autoResumeController_->handlePlayerStateChanged();
    stateDidChange();
}

void VNKVideoPlaybackEngine::setLoadingVideo(bool value) {
    if (value == loadingVideo_) return;
    loadingVideo_ = value;
    updateState();
}

void VNKVideoPlaybackEngine::setCurrentItemStalled(bool value) {
    if (value == currentItemStalled_) return;
    currentItemStalled_ = value;
    updateState();
}

void VNKVideoPlaybackEngine::didUpdatePlaybackDetails() {
    if (auto d = delegate()) d->playbackEngineDidUpdatePlaybackDetails(*this);
}

void VNKVideoPlaybackEngine::handleApplicationDidEnterBackgroundNotification() {
    // Just something running or about to run is affected. Playback goes on in the background if
    // the picture is shown elsewhere, or if the device supports picture in picture at all, whether
    // or not it is in use now.
    if (state() != VNKPlayerState::Buffering && state() != VNKPlayerState::Playing) return;
    if (player_ && player_->isExternalPlaybackActive()) return;
    if (environment_.hasExternalScreen && environment_.hasExternalScreen()) return;
    if (environment_.isPictureInPictureSupported && environment_.isPictureInPictureSupported()) return;
    // Live TV is stopped and not paused, which also ends its session; other items stay where they
    // are and can be resumed.
    if (currentObject() && currentObject()->isFromLiveTVProvider()) {
        stopWithReason(VNKPlaybackStopReason::Stopped);
    } else {
        pause();
    }
}

std::string VNKVideoPlaybackEngine::currentItemDescriptionForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) {
    auto item = currentObject();
    if (!item) return "(null) - (null)";
    return item->playQueueItemID().value_or("(null)") + " - " + item->title().value_or("(null)");
}

// MARK: The player's reports

void VNKVideoPlaybackEngine::avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) {
    // Links the player's report to the session: the player item knows which session item it was
    // made for, and that one becomes current. Items of another class, reports without a session
    // and reports from a player already replaced are ignored.
    auto playerItem = std::dynamic_pointer_cast<VNKAVPlayerItem>(item);
    auto session = playbackSession();
    if (!playerItem || !session || player_.get() != &player) return;
    auto sessionItem = playerItem->playbackSessionItem();
    // A failure noted for an earlier item no longer counts once another item has started; left in
    // place, it would turn the normal end of this item into an error.
    failedItemError_ = nullptr;
    session->setCurrentItem(sessionItem);
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    // The old item's observers go before observedItem_ is overwritten, since that is the reference
    // destroyPlayer uses to find them again.
    if (observedItem_) vnk_unobserveAllKeyPathsOfObject(*this, observedItem_.get());
    observedItem_ = item;
    vnk_observeKeyPathObjectOptionsBlock(*this, "tracks", item, 0, [weak](const auto&, const auto&) {
        if (auto me = weak.lock()) me->didUpdatePlaybackDetails();
    });
    std::weak_ptr<platform::av::PlayerItem> weakItem = item;
    vnk_observeKeyPathObjectOptionsBlock(*this, "loadedTimeRanges", item, 0, [weak, weakItem](const auto&, const auto&) {
        auto me = weak.lock();
        auto observed = weakItem.lock();
        if (!me || !observed) return;
        if (me->autoResumeController_) me->autoResumeController_->handleBufferedTimeChangedForItem(observed);
        me->bufferedTimeDidChange();
    });
    // During a restart the stored subtitle choice must last until the new item's setup has read
    // it. In a fresh start it would belong to another item, so it is thrown away.
    if (!restartingPlayback_) clearStoredMediaSelectionOptions();
    const auto status = player.status();
    if (status == platform::av::PlayerStatus::ReadyToPlay) {
        setupPlayer();
    } else if (status == platform::av::PlayerStatus::Failed) {
        playbackDidFailWithError(player.error());
        return;
    } else {
        // The player is not ready yet, so the track setup is put off; avQueuePlayerStatusDidChange
        // carries it out when the status changes to something other than failed.
        shouldSetupPlayer_ = true;
    }
    updateState();
    // The move on to a later part is a restart, and no new start; a start, whichever part it
    // begins in (a film resumed in its second file), is reported once.
    if (sessionItem && !restartingPlayback_) didStartPlayingDecisionPart(currentObject(), sessionItem->part());
    // Cleared last, because the handling of the stored subtitle choice and the question whether to
    // announce a start both read it above. From here on seeks go to the new player again.
    restartingPlayback_ = false;
}

void VNKVideoPlaybackEngine::avQueuePlayerStatusDidChange(VNKAVQueuePlayer& player) {
    if (player_.get() != &player) return;
    if (player.status() == platform::av::PlayerStatus::Failed) {
        playbackDidFailWithError(player.error());
        return;
    }
    // The flag keeps the setup to one run for each item that started before its player was ready;
    // setupPlayer clears it. Later status reports just refresh the controller and the state.
    if (shouldSetupPlayer_) setupPlayer();
    if (autoResumeController_) autoResumeController_->handleAVPlayerStatusChanged();
    updateState();
}

void VNKVideoPlaybackEngine::avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr& item) {
    // Ends the observation and nothing else. What happens next is decided when the player reports
    // that its queue is finished, so that played-out and failed items go through the same
    // decisions.
    if (item) vnk_unobserveAllKeyPathsOfObject(*this, item.get());
    if (item == observedItem_) observedItem_ = nullptr;
}

void VNKVideoPlaybackEngine::avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer& player,
                                                                               const platform::av::PlayerItemPtr& item) {
    if (item) vnk_unobserveAllKeyPathsOfObject(*this, item.get());
    if (item == observedItem_) observedItem_ = nullptr;
    // The error is kept for the end of the queue, which takes a value that is not null as the sign
    // of a failure. An item that gives no reason therefore gets a general error here. A report
    // from a replaced player must not mark the current one as failed.
    if (item && player_.get() == &player)
        failedItemError_ =
            item->error() ? item->error() : videoEngineError(VNKPlaybackEngineErrorNoPlayerItem, "The player item failed to play");
}

void VNKVideoPlaybackEngine::avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer& player) {
    if (player_.get() != &player) return;
    setCurrentItemStalled(true);
    didStall();
}

void VNKVideoPlaybackEngine::avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer&) {
    if (autoResumeController_) autoResumeController_->handleAVPlayerIsLikelyToKeepUp();
}

void VNKVideoPlaybackEngine::avQueuePlayerDidFinishPlayingQueue(VNKAVQueuePlayer& player) {
    if (player_.get() != &player) return;
    // Taken out before any of the early returns, so that whichever way this end is handled, the
    // error is not left over for the next one.
    const auto failure = std::exchange(failedItemError_, nullptr);
    const bool background = isAppInBackground();
    // In the background, or with a post-play wait already on, nothing new is started. The item is
    // left prepared, and a later resume makes a new session for it.
    if (background || waitingForPostPlayAction_) {
        VN_LOG_INFO(std::string("Playback finished while the app is in background (") + (background ? "YES" : "NO") +
                    ") or waiting for post-play action (" + (waitingForPostPlayAction_ ? "YES" : "NO") +
                    "). Leaving metadata prepared for playback...");
        prepareToPlayMetadataWithMediaSelectionOptionsAppContext(currentObject(), currentMediaSelectionOptions(), currentAppContext());
        return;
    }
    auto session = playbackSession();
    auto sessionItem = session ? session->currentItem() : nullptr;
    // An expired session item explains why the player ran out, so the item is restarted at its
    // view offset. This comes before the check for an early end, so an expiry does not use up one
    // of the counted attempts.
    if (sessionItem && sessionItem->hasExpired()) {
        VN_LOG_INFO("Restarting video playback (AVPlayer is stopping playback and playback session item has expired");
        restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
        return;
    }
    if (isTooSoonToFinish()) {
        handleCurrentItemFinishedTooSoon();
        return;
    }
    // A multi-part item plays its parts one after another, each in a session of its own.
    if (sessionItem && session->items()) {
        // Finds the current part among the session's items and, if there is one after it, restarts
        // at that part's offset, for instance 3600 for the second of two one-hour files. The last
        // part falls through to the real end of the item.
        const auto& all = *session->items();
        auto it = std::find(all.begin(), all.end(), sessionItem);
        if (it != all.end() && std::next(it) != all.end()) {
            restartCurrentSessionWithReasonOffset(VNKPlaybackRestartReason::None, (*std::next(it))->itemOffset());
            return;
        }
    }
    // The end is accepted from here on, so the count of early ends starts anew for the next item.
    // Moving to the next part returns before this line and keeps the count.
    numberOfPrematureSkipAttempts_ = 0;
    // The item is over: a restart still waiting to rebuild it would bring it back.
    supersedePendingWork();
    // An item that could not be played (a synced file gone from the disk, a part the server no
    // longer has) did not play to its end: taken for played out, it would end as completed, with
    // no error for the user and the next entry started in its place.
    if (failure) {
        playbackDidFailWithError(failure);
        return;
    }
    // If the delegate wants a post-play screen, the engine waits paused and does not report the
    // stop yet. The report is made when the next start finds the wait still on.
    if (auto d = delegate(); d && d->playbackEngineShouldWaitForPostPlayActionWithPostPlayController(*this, currentPostPlayController_)) {
        setWaitingForPostPlayAction(true);
        willWaitForPostPlayActionWithPostPlayController(currentPostPlayController_);
        return;
    }
    // The end of an item: the same again (repeat one), on to the next entry, or a completed stop.
    auto queue = playQueue();
    const bool repeatOne = queue && queue->repeat() == VNKPlayQueueRepeatModeOne;
    // With repeat one the queue's current entry comes again, or the current object if the queue
    // names none. Otherwise the queue's next entry is taken, and with no queue or no further entry
    // playback ends with a completed stop.
    auto next = !queue ? nullptr : repeatOne ? queue->currentObject() : queue->hasNextObject() ? queue->nextObject() : nullptr;
    if (repeatOne && !next) next = currentObject();
    if (!next) {
        stopPlaybackSession();
        updateState();
        didStopPlayingReasonContinuing(currentObject(), VNKPlaybackStopReason::Completed, false);
        return;
    }
    auto device = next->device();
    // The server is checked before the finished item is reported as continuing. If it cannot be
    // reached, the error is reported first and then a failed stop that nothing follows.
    if (!device || device->connectionRoute() == VNKConnectionRoute::Unknown) {
        playbackDidFailWithError(videoEngineError(VNKPlaybackEngineErrorConnectionLost, "Connection to the server is lost"));
        didStopPlayingReasonContinuing(currentObject(), VNKPlaybackStopReason::Failed, false);
        return;
    }
    // The stop must be reported while the finished item is still current, with continuing set
    // because another start follows at once. The next entry's view offset is set to zero so that
    // it begins at the start and not where it was once left, also when repeat one plays the same
    // entry again.
    didStopPlayingReasonContinuing(currentObject(), VNKPlaybackStopReason::Completed, true);
    next->setViewOffset(0);
    playWithMediaSelectionOptionsPlaybackOptionsAppContext(next, mediaSelectionOptionsForNextEntry(next), nullptr,
                                                           VNKAppContext::autoPlayQueueContext());
}

// MARK: The queue changed under the item playing

void VNKVideoPlaybackEngine::playQueueDidUpdate(const std::shared_ptr<VNKPlayQueue>& playQueue) {
    if (!playingEntryWasTakenOutOfQueue(playQueue)) return;
    // The queue went on to the entry after the item (as the server does), and so does the
    // player: played out, the item would be followed by what comes after that entry, and the
    // entry itself would be reported completed without ever being played. A paused item gives
    // way paused: the next one waits for the user instead of starting by itself.
    const bool paused = paused_;
    // While this is set, progress and duration give the values of the item still in the player.
    // Without it the stop would be reported with the stored offset and length of the entry that is
    // to follow.
    stoppingRemovedEntry_ = true;
    didStopPlayingReasonContinuing(lastNotifiedMetadata(), VNKPlaybackStopReason::Skipped, true);
    stoppingRemovedEntry_ = false;
    skipTo(currentObject());
    if (paused) pause();
}

// The item playing is no longer in the server queue it was started from (a controller, or the
// user on another device, took it out), which has made another of its entries current.
bool VNKVideoPlaybackEngine::playingEntryWasTakenOutOfQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) const {
    // Compares the entry last announced as playing with the queue's new current one. For example,
    // if the entry with identifier 7 plays, 8 is current, and the same queue no longer knows 7, it
    // was taken out. If a shuffle gave 7 the new identifier 21, the keys are equal and the answer
    // is no.
    auto current = currentObject();
    auto playing = std::dynamic_pointer_cast<VNKPlayQueueMetadata>(lastNotifiedMetadata());
    // While something is loading, prepared or waiting, the player does not show the announced
    // entry in the ordinary way, so a difference between the two entries proves nothing.
    if (!playQueue || !current || !playing || !playbackStarted() || loadingVideo_ || metadataPreparedToPlay_ || waitingForPostPlayAction_ ||
        waitingForAdPlayback_)
        return false;
    const auto playingID = playing->playQueueItemID();
    if (!playingID || playingID == current->playQueueItemID()) return false;
    // Just the queue this playback was started from counts; an entry missing from some other queue
    // is the case of holdsEntryOfReplacedQueue.
    if (!startedQueueID_ || playQueue->iden() != startedQueueID_) return false;
    if (auto player = localPlayer(); player && player->isEvaluatingPlayRequest()) return false;
    if (playQueue->metadataWithPlayQueueItemID(*playingID)) return false;
    // A shuffle fills the queue anew, under new identifiers: the item playing is still there,
    // current under its new one, and plays on.
    return !playing->key || playing->key != current->key;
}

// MARK: A new queue took over

// A new queue (the user played another film) has made its entry current while the item of the
// queue before still plays, and the entry is started only after this. Those told of the new entry
// (the server's timeline first) must not take the item's place for it, and the item is stopped
// now, under its own position and length: the start of the entry would report the stop for the
// entry instead, and the item would never be reported stopped.
bool VNKVideoPlaybackEngine::holdsEntryOfReplacedQueue() const {
    auto queue = playQueue();
    auto current = currentObject();
    auto session = playbackSession();
    auto playing = session ? session->metadata() : nullptr;
    // As with a removed entry, the comparison has no meaning while an item is loading, prepared or
    // waiting. The playing entry is taken from the session here, not from the last announcement,
    // and both its identifier and its queue have to differ from the current ones.
    if (!queue || !current || !playing || loadingVideo_ || metadataPreparedToPlay_ || waitingForPostPlayAction_ || waitingForAdPlayback_)
        return false;
    if (!playing->playQueueItemID() || playing->playQueueItemID() == current->playQueueItemID()) return false;
    return startedQueueID_ && queue->iden() != startedQueueID_;
}

void VNKVideoPlaybackEngine::playQueueCurrentObjectDidChange(const std::shared_ptr<VNKPlayQueue>&) {
    if (!lastNotifiedMetadata() || !playbackStarted() || !holdsEntryOfReplacedQueue()) return;
    // Makes progress and duration describe the outgoing item during the report, then return to the
    // new entry. Nothing is started here; the start of the new entry is a separate call.
    stoppingEntryOfReplacedQueue_ = true;
    didStopPlayingReasonContinuing(lastNotifiedMetadata(), VNKPlaybackStopReason::Skipped, true);
    stoppingEntryOfReplacedQueue_ = false;
}

// MARK: Session and route reports

void VNKVideoPlaybackEngine::playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>& session,
                                                                        const VNKPlaybackSessionItemPtr&) {
    // A session that has already been replaced may still expire, and must not restart the one
    // playing now.
    if (session != playbackSession()) return;
    const bool background = isAppInBackground();
    if (background || waitingForPostPlayAction_) {
        VN_LOG_INFO(std::string("Playback session expired while the app is in background (") + (background ? "YES" : "NO") +
                    ") or waiting for post-play action (" + (waitingForPostPlayAction_ ? "YES" : "NO") +
                    "). Leaving metadata prepared for playback...");
        prepareToPlayMetadataWithMediaSelectionOptionsAppContext(currentObject(), currentMediaSelectionOptions(), currentAppContext());
        return;
    }
    VN_LOG_INFO("Playback session expired, restarting…");
    restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
}

void VNKVideoPlaybackEngine::playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>& session) {
    // The stream choice is read again by the new session, so a change takes effect through a full
    // restart. Its reason is not None, and so the restart is also announced by a notification.
    if (session != playbackSession()) return;
    VN_LOG_INFO("Restarting video playback after selecting a new stream");
    restartCurrentSessionWithReason(VNKPlaybackRestartReason::StreamChange);
}

void VNKVideoPlaybackEngine::playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(
    const std::shared_ptr<VNKPlaybackServerRouteObserver>&, const std::shared_ptr<VNKServer>& server) {
    // The observer may still report for a server whose session is gone; just the server of the
    // present session leads to a restart.
    if (!server || sessionServer(playbackSession()) != server) return;
    VN_LOG_INFO("Restarting playback session due to a connection route change");
    restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
}

// MARK: Restarts and recovery

void VNKVideoPlaybackEngine::restartCurrentSessionWithNewPlaybackOptions() {
    // Without a player there is nothing to rebuild, and the changed options are picked up by the
    // next start.
    if (!player_) return;
    VN_LOG_INFO("Restarting video playback after options change");
    restartCurrentSessionWithReason(VNKPlaybackRestartReason::QualityChange);
}

void VNKVideoPlaybackEngine::restartCurrentSessionWithReason(VNKPlaybackRestartReason reason) {
    // The current object's view offset is the place to go on from; the player's own time is not
    // asked, as it may already be at its end or reset when a restart is needed.
    restartCurrentSessionWithReasonOffset(reason, currentObject() ? currentObject()->viewOffset : 0);
}

void VNKVideoPlaybackEngine::restartCurrentSessionWithReasonOffset(VNKPlaybackRestartReason reason, double offset) {
    // A restart still waiting to try again would rebuild the playback once more after this one,
    // or go on failing and give up on an item that plays.
    ++restartCycle_;
    restartSessionWithMetadataReasonOffsetNumberOfRetriesLastError(currentObject(), reason, offset, 0, nullptr);
}

// One round of a restart: it marks the engine as restarting, waits, and starts the current item
// again at the offset. A failed round calls this again with one more retry, until
// kMaximumRestartAttempts is reached and the last error is reported. A stop, another item, a new
// start or a newer restart ends the series.
void VNKVideoPlaybackEngine::restartSessionWithMetadataReasonOffsetNumberOfRetriesLastError(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, VNKPlaybackRestartReason reason, double offset, unsigned retries,
    const platform::ErrorPtr& lastError) {
    if (state() == VNKPlayerState::Stopped) {
        VN_LOG_INFO("Video playback already stopped, no need to retry again.");
        return;
    }
    setLoadingVideo(true);
    if (retries >= kMaximumRestartAttempts) {
        setLoadingVideo(false);
        VN_LOG_ERROR("Already tried to restart video playback session " + std::to_string(retries) +
                     " times, something is definitely wrong");
        didFailToRestartSessionForMetadataWithError(metadata, lastError);
        return;
    }
    // While this is set, the start skips the ads, is not announced as new, and keeps the stored
    // subtitle choice. Seeks made while it loads wait for the new player.
    restartingPlayback_ = true;
    // The choice must be read now, as the player item that holds it disappears when the new
    // session is ready.
    storeMediaSelectionOptions();
    // The wait grows with the failures: none for the first attempt, one step for the second, two
    // for the third, up to the maximum. Even without a delay the attempt goes through the main
    // queue, so it runs after the current call has returned.
    const double delay = std::min(kRestartDelayStep * retries, kMaximumRestartDelay);
    VN_LOG_INFO("Trying to restart video playback session with offset " + describeSeconds(offset) + ", attempt " + std::to_string(retries) +
                "/" + std::to_string(kMaximumRestartAttempts) + ", after " + describeSeconds(delay) + " seconds");
    VN_LOG_INFO("Sending timeline probe to check playback status");
    if (auto d = delegate()) d->playbackEngineNeedsTimelineProbe(*this);
    // The attempt keeps the engine until it runs; a stop or another item meanwhile cancels it there.
    auto me = self();
    const uint64_t generation = playbackGeneration_;
    const uint64_t cycle = restartCycle_;
    platform::dispatch::DispatchQueue::main()->after(delay, [me, metadata, reason, offset, retries, generation, cycle] {
        // The checks in this block use what was true when the attempt was planned. They return
        // without touching the loading state, because whatever overtook the attempt has set that
        // state for itself.
        if (cycle != me->restartCycle_) {
            VN_LOG_INFO("Video retrying to play was taken over by a newer restart");
            return;
        }
        if (me->state() == VNKPlayerState::Stopped) {
            VN_LOG_INFO("Video playback already stopped, no need to retry again.");
            return;
        }
        auto current = me->currentObject();
        if (!current || !metadata || !metadata->isEqualToMetadata(*current)) {
            VN_LOG_INFO("Video retrying to play is not the current object anymore");
            return;
        }
        if (generation != me->playbackGeneration_) {
            VN_LOG_INFO("Video retrying to play was overtaken by a new start or the end of the item");
            return;
        }
        // A seek made during the wait replaces the planned offset. The value in start is also what
        // a further attempt receives, so the user's target outlives a failure even though the
        // store is emptied here.
        const double start = std::exchange(me->seekDuringRestart_, std::nullopt).value_or(offset);
        current->setViewOffset(start);
        // A failed attempt leaves the item prepared, which is no user's pause: the next attempt
        // keeps the pause the user chose before the restart.
        const bool userPaused = me->paused_;
        // Left by the previous failed attempt. If it stayed, the state would read Paused during
        // loading, and progress, duration and seekTo would go on treating the item as prepared.
        me->metadataPreparedToPlay_ = nullptr;
        // The engine's own options are used while it has them. They are copied to
        // restartPlaybackOptions_, so a later attempt that finds none still starts with the
        // quality and settings of the one before.
        auto options = me->playbackOptions() ? me->playbackOptions() : me->restartPlaybackOptions_;
        me->restartPlaybackOptions_ = options;
        std::weak_ptr<VNKVideoPlaybackEngine> weak = me;
        // Tells a start that comes with a timeline decision that it is replacing this attempt. The
        // attempt's completion would then not run, and that start has to end the loading state in
        // its place.
        me->restartAttemptLoading_ = true;
        me->playWithMediaSelectionOptionsPlaybackOptionsCompletionHandler(
            current, me->currentMediaSelectionOptions(), options,
            [weak, reason, start, retries, userPaused, cycle](const platform::ErrorPtr& error) {
                auto engine = weak.lock();
                if (!engine) return;
                engine->restartAttemptLoading_ = false;
                if (error) {
                    // Only the prepare of a failed attempt stands in for the user's choice; a pause
                    // or resume given while the attempt loaded is the user's own.
                    if (engine->metadataPreparedToPlay_) engine->paused_ = userPaused;
                    VN_LOG_ERROR("Couldn't restart video playback session for " + describeForVideoEngine(engine->currentObject()) + ": " +
                                 describeForVideoEngine(error));
                    // The error belongs to a restart that a newer one has replaced; counting on
                    // here would make two series run side by side.
                    if (cycle != engine->restartCycle_) return;
                    engine->restartSessionWithMetadataReasonOffsetNumberOfRetriesLastError(engine->currentObject(), reason, start,
                                                                                           retries + 1, error);
                    return;
                }
                engine->restartPlaybackOptions_ = nullptr;
                // The prepared item goes before loading ends, so that the state published by
                // setLoadingVideo is the real one. The waiting seek comes after loading, as it
                // would just be stored again otherwise, and the user's pause is applied last to
                // the new player.
                engine->metadataPreparedToPlay_ = nullptr;
                engine->setLoadingVideo(false);
                if (auto target = std::exchange(engine->seekDuringRestart_, std::nullopt)) engine->seekTo(*target);
                if (engine->paused_) engine->pause();
                // Restarts the engine makes for itself, such as the move to the next part or an
                // expired session, carry the reason None and are not announced. Others post their
                // reason as a number.
                if (reason != VNKPlaybackRestartReason::None)
                    platform::foundation::NotificationCenter::defaultCenter()->post(
                        VNKPlaybackEngineDidRestartPlayback, engine, Dictionary{{"restartReason", Value(static_cast<int64_t>(reason))}});
            });
    });
}

// A start of the user's, a stop or the accepted end of the item takes over from what the old
// playback still had under way. A restart that is still waiting must not rebuild it, the start
// that follows is a start of its own (announced, its ads played), and the state no longer shows
// the restart's loading; ads still loading for an earlier start are not shown (see the ads).
void VNKVideoPlaybackEngine::supersedePendingWork() {
    // Work still under way carries the number it began with and gives up when it differs. Raising
    // it is enough to cancel a waiting restart or a player item being made, without keeping a list
    // of them.
    ++playbackGeneration_;
    restartingPlayback_ = false;
    restartAttemptLoading_ = false;
    restartPlaybackOptions_ = nullptr;
    seekDuringRestart_.reset();
    // Set directly, so nothing is published here. Each caller has to bring the state up to date
    // itself: a stop calls updateState and a new start sets loading again.
    loadingVideo_ = false;
    clearStoredMediaSelectionOptions();
}

void VNKVideoPlaybackEngine::didFailToRestartSessionForMetadataWithError(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                         const platform::ErrorPtr& error) {
    VNK_ASSERT(error != nullptr, "error");
    VN_LOG_ERROR("Failed to restart video playback session for metadata " + describeForVideoEngine(metadata) + ": " +
                 describeForVideoEngine(error));
    // The series is over, so nothing of it may reach the next start: not the flag that skips ads,
    // not the kept options, not a waiting seek. An offline device is then reported as a lost
    // connection, as this is more useful than the last error.
    restartingPlayback_ = false;
    restartPlaybackOptions_ = nullptr;
    seekDuringRestart_.reset();
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(metadata ? metadata->device() : nullptr);
    if (device && device->state() == VNKDeviceState::Offline) {
        playbackDidFailWithServerConnectionLostError();
    } else {
        playbackDidFailWithError(error);
    }
}

bool VNKVideoPlaybackEngine::isTooSoonToFinish() {
    // After this many early ends in a row the end is believed. Without the limit, a file that is
    // shorter than the server says would be restarted for ever.
    if (numberOfPrematureSkipAttempts_ >= kMaximumPrematureSkipAttempts) {
        VN_LOG_WARNING("Already tried to finish " + describeForVideoEngine(currentObject()) + " prematurely " +
                       std::to_string(numberOfPrematureSkipAttempts_) + " times. Maybe it's right? Letting it go...");
        return false;
    }
    auto session = playbackSession();
    auto item = session ? session->currentItem() : nullptr;
    const double partDuration = item && item->part() ? item->part()->duration : 0;
    double playerDuration = player_ && player_->currentItem() ? vnk_durationTimeInterval(player_->currentItem()) : 0;
    if (std::abs(playerDuration - partDuration) > 5)
        VN_LOG_WARNING("Player duration (" + describeSeconds(playerDuration) + ") and part duration (" + describeSeconds(partDuration) +
                       ") are too different");
    // An unknown player length is replaced by the part's. If that is 0 too, the threshold is 0 and
    // the end is accepted, because no position lies below it.
    if (playerDuration == 0) {
        VN_LOG_WARNING("Player duration is 0, falling back to part duration (" + describeSeconds(partDuration) + ")");
        playerDuration = partDuration;
    }
    // The end counts as real in the last 5 seconds or the last 2 percent, whichever is shorter.
    // For 5400 seconds the limits are 5395 and 5292, so 5395 holds; for 100 seconds they are 95
    // and 98, so 98 holds. The two meet at 250 seconds.
    const double threshold = std::max(playerDuration - 5, 0.98 * playerDuration);
    // The position counts from the start of the item; the player's length is that of one part.
    const double partStart = item ? item->itemOffset() : 0;
    return currentObject() && currentObject()->viewOffset - partStart < threshold;
}

void VNKVideoPlaybackEngine::handleCurrentItemFinishedTooSoon() {
    // Raised before the restart, and set back to 0 when an end is accepted. The restart goes on
    // from the stored view offset, so the item continues where it broke off.
    ++numberOfPrematureSkipAttempts_;
    auto session = playbackSession();
    auto item = session ? session->currentItem() : nullptr;
    auto part = item ? item->part() : nullptr;
    const double start = item ? item->itemOffset() : 0;
    VN_LOG_DEBUG("It looks like item " + describeForVideoEngine(currentObject()) + " part " +
                 (part && part->key ? *part->key : std::string("(null)")) + " finished prematurely (time=" +
                 describeSeconds(currentObject() ? currentObject()->viewOffset : 0) + ", part interval=" + describeSeconds(start) + "-" +
                 describeSeconds(start + (part ? part->duration : 0)) + "), trying again " +
                 std::to_string(numberOfPrematureSkipAttempts_) + "/" + std::to_string(kMaximumPrematureSkipAttempts) + "...");
    restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
}

// MARK: End of an item and post-play

void VNKVideoPlaybackEngine::preparePostPlayController() {
    auto metadata = currentObject();
    // Built at the start of each session and kept until the next, so at the end of the item it
    // still describes the item that played, even if the queue has moved on by then.
    currentPostPlayController_ =
        metadata ? vn::make<VNKPostPlayController>(metadata, std::dynamic_pointer_cast<VNKContainer>(metadata->container())) : nullptr;
}

void VNKVideoPlaybackEngine::setWaitingForPostPlayAction(bool value) {
    if (value == waitingForPostPlayAction_) return;
    // The flag is set before pausing, so every state published from here on already counts the
    // wait. Ending the wait publishes nothing; the start or stop that ends it does.
    waitingForPostPlayAction_ = value;
    if (value) pause();
}

void VNKVideoPlaybackEngine::postPlayResume() {
    auto metadata = currentObject();
    if (!metadata) return;
    // Resuming after the end means playing again from the beginning. The wait is left on here,
    // because the start reports the finished item as completed when it finds it on, and then ends
    // it.
    metadata->setViewOffset(0);
    playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, currentMediaSelectionOptions(), playbackOptions(),
                                                           currentAppContext());
}

void VNKVideoPlaybackEngine::postPlaySeekTo(double seconds) {
    auto metadata = currentObject();
    if (!metadata) return;
    // The time is not limited here, since the finished item's player may be gone; the new start
    // finds the part for it.
    metadata->setViewOffset(seconds);
    playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, currentMediaSelectionOptions(), playbackOptions(),
                                                           currentAppContext());
}

void VNKVideoPlaybackEngine::postPlaySkipNext() {
    auto queue = playQueue();
    if (queue && queue->hasNextObject()) {
        // The wait is ended before the base class skips. Otherwise resume, seek and a start made
        // on the way would still act as if the post-play screen were open.
        setWaitingForPostPlayAction(false);
        VNKPlaybackEngine::skipNext();
        return;
    }
    // Nothing queued: the app is asked to play the suggested item, and the wait goes on until it does.
    auto upNext = currentPostPlayController_ ? currentPostPlayController_->upNextMetadata() : nullptr;
    if (!upNext) return;
    // The suggested item is to play from its beginning, whatever offset it carries. The hub it
    // came from goes along as content when there is one, else null is passed. The engine starts
    // nothing itself.
    upNext->setViewOffset(0);
    auto hub = currentPostPlayController_->upNextHub();
    auto controller = hub ? vn::make<VNKHubController>(hub) : nullptr;
    if (auto d = delegate()) d->playbackEngineWantsToPlayMetadataWithContentController(*this, upNext, controller);
}

void VNKVideoPlaybackEngine::skipNext() {
    // Ads cannot be skipped by the command for the next entry. In a post-play wait the command has
    // a meaning of its own, and elsewhere the base class handles it.
    if (waitingForAdPlayback_) return;
    if (waitingForPostPlayAction_) {
        postPlaySkipNext();
        return;
    }
    VNKPlaybackEngine::skipNext();
}

// MARK: Streams and subtitles

namespace {

using platform::av::MediaCharacteristicEasyToRead;
using platform::av::MediaCharacteristicLegible;

// Gives null for a missing item, a missing asset or a file without such a group, so callers need
// just one check; a group that is not null also proves that the item is not null.
platform::av::MediaSelectionGroupPtr videoEngineGroupOf(const platform::av::PlayerItemPtr& item, const std::string& characteristic) {
    return item && item->asset() ? item->asset()->mediaSelectionGroupForMediaCharacteristic(characteristic) : nullptr;
}

std::string describeVideoEngineOption(const platform::av::MediaSelectionOptionPtr& option) {
    return option ? option->description() : "(null)";
}

}  // namespace

std::vector<std::shared_ptr<VNKStream>> VNKVideoPlaybackEngine::availableStreamsWithType(int64_t type) const {
    auto session = playbackSession();
    return session ? session->availableStreamsWithType(VNKStreamType(type)) : std::vector<std::shared_ptr<VNKStream>>{};
}

std::shared_ptr<VNKStream> VNKVideoPlaybackEngine::selectedStreamWithType(int64_t type) const {
    auto session = playbackSession();
    return session ? session->selectedStreamWithType(VNKStreamType(type)) : nullptr;
}

void VNKVideoPlaybackEngine::setupPlayer() {
    // Cleared even if the setup stops just below for lack of an item, so a later status change
    // does not repeat it.
    shouldSetupPlayer_ = false;
    auto item = player_ ? player_->currentItem() : nullptr;
    if (!item || !item->asset()) return;
    auto asset = item->asset();
    const std::vector<std::string> keys = {"availableMediaCharacteristicsWithMediaSelectionOptions", "tracks"};
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    std::weak_ptr<platform::av::PlayerItem> weakItem = item;
    // The selection groups and tracks may not be known when the item starts, so they are loaded
    // first and used in the callback. The item is held weakly, and setupPlayerWithPlayerItem
    // checks again that it is still the current one, as the user may have moved on meanwhile.
    vnk_loadValuesAsynchronouslyForKeys(asset, keys, [weak, weakItem, asset, first = keys.front()](const platform::ErrorPtr& error) {
        if (error) {
            VN_LOG_ERROR("Unexpected problem loading '" + first + "' in asset " + asset->description() +
                         ". Error: " + error->description());
            return;
        }
        auto me = weak.lock();
        auto loaded = weakItem.lock();
        if (me && loaded) me->setupPlayerWithPlayerItem(loaded);
    });
}

void VNKVideoPlaybackEngine::setupPlayerWithPlayerItem(const platform::av::PlayerItemPtr& item) {
    if (!player_ || !item || player_->currentItem() != item) return;
    // Where the server lists subtitle streams, its choice rules: captions are switched off first
    // and the chosen track is selected after that, as the other order would undo the selection.
    // Where it lists none, the choice kept from before a restart is brought back.
    if (!availableStreamsWithType(int64_t(VNKStreamType::Subtitle)).empty()) {
        disableClosedCaptions();
    } else {
        restoreMediaSelectionOptions();
    }
    auto session = playbackSession();
    auto sessionItem = session ? session->currentItem() : nullptr;
    auto part = sessionItem ? sessionItem->part() : nullptr;
    // In direct play the file arrives with all its tracks, so the server's choices are carried out
    // on the player. In a transcode the server has already made the stream fit, and at most the
    // subtitle has to be switched on.
    if (part && part->decision == VNKPartDecision::DirectPlay) {
        selectSubtitleStreamFromAsset(item->asset());
        selectAudioStream();
    } else if (part && part->decision == VNKPartDecision::Transcode && selectedStreamWithType(int64_t(VNKStreamType::Subtitle))) {
        // The server burns or muxes exactly the chosen subtitle into the stream: its only option.
        auto legible = videoEngineGroupOf(item, MediaCharacteristicLegible);
        if (legible && !legible->options().empty()) {
            item->selectMediaOptionInMediaSelectionGroup(legible->options().front(), legible);
        } else {
            VN_LOG_ERROR("Media decision included a subtitle stream, but we were unable to find one for the current player item.");
        }
    }
    didUpdatePlaybackDetails();
    updateState();
}

namespace {

// The streams the player holds as tracks of the file, in the file's order: sidecar files are not.
std::vector<std::shared_ptr<VNKStream>> embeddedStreams(std::vector<std::shared_ptr<VNKStream>> streams) {
    // An index of -1 marks a sidecar. Removing it makes positions match the tracks of the file:
    // streams with the indexes 2, -1 and 3 leave two, at positions 0 and 1.
    std::erase_if(streams, [](const std::shared_ptr<VNKStream>& stream) { return !stream || stream->index == -1; });
    return streams;
}

}  // namespace

// Gives the position of the chosen stream among the embedded ones of its type, not the stream's
// own index. With audio streams of index 1 and 2 and the second selected, the answer is 1. An
// empty result means that no embedded stream of that type is chosen.
std::optional<size_t> VNKVideoPlaybackEngine::selectedIndexForStreamWithType(int64_t type) const {
    // A later part may hold its tracks in another order than the first, and the server keeps its
    // own choice for each part: its selected stream is counted in that part's own file.
    auto session = playbackSession();
    auto sessionItem = session ? session->currentItem() : nullptr;
    auto playing = sessionItem ? sessionItem->part() : nullptr;
    auto media = session ? session->originalMedia() : nullptr;
    VNKPartPtr original;
    // The playing part belongs to the server's decision and the original part to the media as it
    // is on the server; they are matched by identifier. The original lists the tracks in the order
    // of the file, which is what the position has to count.
    if (playing && media)
        for (const auto& part : media->parts())
            if (part && part->iden == playing->iden) original = part;
    if (original && media->parts().front() != original) {
        // The selection in the playing part comes first, and the original's own selection is used
        // if the playing part has none. If the chosen stream is not an embedded one of this file,
        // the code goes on to the session's list below.
        std::optional<int64_t> chosen;
        for (const auto& stream : playing->streamsWithType(VNKStreamType(type)))
            if (!chosen && stream && stream->selected) chosen = stream->iden;
        for (const auto& stream : original->streamsWithType(VNKStreamType(type)))
            if (!chosen && stream && stream->selected) chosen = stream->iden;
        auto own = embeddedStreams(original->streamsWithType(VNKStreamType(type)));
        for (size_t i = 0; chosen && i < own.size(); ++i)
            if (own[i]->iden == *chosen) return i;
    }
    auto streams = embeddedStreams(availableStreamsWithType(type));
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i]->selected) return i;
    }
    // No selected subtitle is a valid choice, so none is guessed. Sound is needed, so for other
    // types the stream marked as default is tried next.
    if (type == int64_t(VNKStreamType::Subtitle)) return std::nullopt;
    VN_LOG_WARNING("Selected non-sidecar stream of type " + std::to_string(type) + " not found, checking for a default one...");
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i]->defaultSelected) return i;
    }
    return std::nullopt;
}

void VNKVideoPlaybackEngine::disableClosedCaptions() {
    auto item = player_ ? player_->currentItem() : nullptr;
    if (!item) return;
    // Selecting null in a group turns its options off. Both groups are cleared, because a caption
    // track can be switched on through either of them.
    if (auto group = videoEngineGroupOf(item, MediaCharacteristicEasyToRead)) item->selectMediaOptionInMediaSelectionGroup(nullptr, group);
    if (auto group = videoEngineGroupOf(item, MediaCharacteristicLegible)) item->selectMediaOptionInMediaSelectionGroup(nullptr, group);
}

void VNKVideoPlaybackEngine::selectSubtitleStreamFromAsset(const platform::av::URLAssetPtr& asset) {
    // Turns the server's choice into an option of the file by position alone, as the two lists
    // share no identifier here. With a caption without a companion followed by two subtitles, the
    // candidates are the two subtitles, and position 1 selects the third option of the group.
    auto position = selectedIndexForStreamWithType(int64_t(VNKStreamType::Subtitle));
    if (!position) {
        VN_LOG_ERROR("Selected non-sidecar subtitle stream not found.");
        return;
    }
    auto legible = asset ? asset->mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicLegible) : nullptr;
    // The server's embedded subtitle streams are the file's subtitle tracks, in its order; the
    // captions the video carries share the group but are no stream of the server's. A track's
    // option need not have a companion option in the group to be one of them.
    std::vector<platform::av::MediaSelectionOptionPtr> candidates;
    if (legible) {
        for (const auto& option : legible->options()) {
            if (option->mediaType() == platform::av::MediaTypeSubtitle ||
                option->associatedMediaSelectionOptionInMediaSelectionGroup(*legible))
                candidates.push_back(option);
        }
    }
    auto item = player_ ? player_->currentItem() : nullptr;
    // Selecting counts from 0, so a position equal to the number of candidates is already too
    // large. In that case the error is logged and the player's selection stays as it was.
    if (*position < candidates.size()) {
        if (item) item->selectMediaOptionInMediaSelectionGroup(candidates[*position], legible);
        return;
    }
    VN_LOG_ERROR("Index " + std::to_string(*position) + " of selected subtitle stream is out of range (0-" +
                 std::to_string(candidates.empty() ? 0 : candidates.size() - 1) + ").");
}

void VNKVideoPlaybackEngine::selectAudioStream() {
    auto position = selectedIndexForStreamWithType(int64_t(VNKStreamType::Audio));
    if (!position) {
        VN_LOG_ERROR("Selected non-sidecar stream of type " + std::to_string(int64_t(VNKStreamType::Audio)) + " not found.");
        return;
    }
    auto item = player_ ? player_->currentItem() : nullptr;
    std::vector<platform::av::PlayerItemTrackPtr> candidates;
    if (item) {
        for (const auto& track : item->tracks()) {
            if (track->assetTrack() && track->assetTrack()->mediaType() == platform::av::MediaTypeAudio) candidates.push_back(track);
        }
    }
    // Checked before any track is touched. Switching tracks with a position that matches none
    // would turn them all off and leave the video silent.
    if (*position >= candidates.size()) {
        VN_LOG_ERROR("Index " + std::to_string(*position) + " of selected audio stream is out of range (0-" +
                     std::to_string(candidates.empty() ? 0 : candidates.size() - 1) + ").");
        return;
    }
    VN_LOG_DEBUG("Selected audio stream with index " + std::to_string(*position));
    // Sound is chosen by enabling tracks and not through a selection group. Each track gets its
    // value, so exactly one stays on: position 1 of three gives off, on, off.
    for (size_t i = 0; i < candidates.size(); ++i) candidates[i]->setEnabled(i == *position);
}

std::vector<platform::av::MediaSelectionOptionPtr> VNKVideoPlaybackEngine::embeddedMediaSelectionOptionsWithType(int64_t type) const {
    // Adds the closed captions carried in the video to the base class's list for subtitles, so the
    // user can pick them, although they are no stream of the server's. Other types get the base
    // list unchanged.
    auto options = VNKPlaybackEngine::embeddedMediaSelectionOptionsWithType(type);
    if (type != int64_t(VNKStreamType::Subtitle)) return options;
    auto legible = videoEngineGroupOf(player_ ? player_->currentItem() : nullptr, MediaCharacteristicLegible);
    if (!legible) return options;
    for (const auto& option : legible->options()) {
        if (option->mediaType() == platform::av::MediaTypeClosedCaption) options.push_back(option);
    }
    return options;
}

platform::av::MediaSelectionOptionPtr VNKVideoPlaybackEngine::selectedEmbeddedMediaSelectionOptionWithType(int64_t type) const {
    if (type != int64_t(VNKStreamType::Subtitle)) return VNKPlaybackEngine::selectedEmbeddedMediaSelectionOptionWithType(type);
    auto item = player_ ? player_->currentItem() : nullptr;
    auto legible = videoEngineGroupOf(item, MediaCharacteristicLegible);
    auto selected = legible ? item->selectedMediaOptionInMediaSelectionGroup(legible) : nullptr;
    auto embedded = embeddedMediaSelectionOptionsWithType(type);
    // The group may have an option selected that is not offered to the user. Such a one is not
    // reported as the choice; the base class is asked instead.
    if (selected && std::find(embedded.begin(), embedded.end(), selected) != embedded.end()) return selected;
    return VNKPlaybackEngine::selectedEmbeddedMediaSelectionOptionWithType(type);
}

void VNKVideoPlaybackEngine::selectEmbeddedMediaSelectionOptionWithType(const platform::av::MediaSelectionOptionPtr& option, int64_t type) {
    // Null means no subtitles and is not looked up in the list. An option must come from the list
    // for the current item, since one taken from an earlier asset does not belong to this group.
    if (option) {
        auto embedded = embeddedMediaSelectionOptionsWithType(type);
        VNK_ASSERT(std::find(embedded.begin(), embedded.end(), option) != embedded.end(),
                   "option == nil || [[self embeddedMediaSelectionOptionsWithType:type] containsObject:option]");
    }
    if (type != int64_t(VNKStreamType::Subtitle)) return;
    auto item = player_ ? player_->currentItem() : nullptr;
    if (auto legible = videoEngineGroupOf(item, MediaCharacteristicLegible)) item->selectMediaOptionInMediaSelectionGroup(option, legible);
}

void VNKVideoPlaybackEngine::storeMediaSelectionOptions() {
    // With subtitle streams from the server, the setup of the new item follows the server's
    // selection, so there is nothing to carry over.
    if (!availableStreamsWithType(int64_t(VNKStreamType::Subtitle)).empty()) return;
    // A later attempt after a failed one has no player item to read: the choice stored first stays.
    if (hasStoredMediaSelectionOptions_ && !(player_ && player_->currentItem())) return;
    // A flag of its own is needed because a stored null has a meaning: the user had subtitles off,
    // and they must be off again after the restart. The item is remembered too, so that its own
    // late setup does not use up the choice.
    hasStoredMediaSelectionOptions_ = true;
    storedSelectionItem_ = player_ ? player_->currentItem() : nullptr;
    previousSubtitleMediaSelectionOption_ = selectedEmbeddedMediaSelectionOptionWithType(int64_t(VNKStreamType::Subtitle));
    VN_LOG_DEBUG("Stored subtitle selection option: " + describeVideoEngineOption(previousSubtitleMediaSelectionOption_));
}

void VNKVideoPlaybackEngine::restoreMediaSelectionOptions() {
    // A restart can begin before the playing item's own setup has run; that setup still finds its
    // item current, but the stored choice is meant for the item the restart makes.
    auto item = player_ ? player_->currentItem() : nullptr;
    if (hasStoredMediaSelectionOptions_ && item && item == storedSelectionItem_.lock()) {
        VN_LOG_INFO("Keeping the stored subtitle selection option for the restarted item");
        return;
    }
    if (availableStreamsWithType(int64_t(VNKStreamType::Subtitle)).empty() && hasStoredMediaSelectionOptions_) {
        VN_LOG_DEBUG("Restoring subtitle selection option: " + describeVideoEngineOption(previousSubtitleMediaSelectionOption_));
        // The new item's asset has options of its own: the stored one is found again by its track.
        auto stored = previousSubtitleMediaSelectionOption_;
        platform::av::MediaSelectionOptionPtr match;
        // Track number and language tag must both agree, since options of different assets cannot
        // be compared directly. If several agree, the last one is taken.
        if (stored) {
            for (const auto& option : embeddedMediaSelectionOptionsWithType(int64_t(VNKStreamType::Subtitle))) {
                if (option->trackID() == stored->trackID() && option->extendedLanguageTag() == stored->extendedLanguageTag())
                    match = option;
            }
        }
        // Three cases: nothing was selected, so null is selected and subtitles stay off; the track
        // was found, so it is selected; the track is missing in the new item, so the player's own
        // selection is left alone.
        if (!stored || match) selectEmbeddedMediaSelectionOptionWithType(match, int64_t(VNKStreamType::Subtitle));
    }
    clearStoredMediaSelectionOptions();
}

void VNKVideoPlaybackEngine::clearStoredMediaSelectionOptions() {
    // Does nothing without a stored choice, so starts, stops and setups can call it freely and the
    // log shows just real changes.
    if (!hasStoredMediaSelectionOptions_) return;
    VN_LOG_INFO("Clearing stored subtitle selection option: " + describeVideoEngineOption(previousSubtitleMediaSelectionOption_));
    hasStoredMediaSelectionOptions_ = false;
    previousSubtitleMediaSelectionOption_ = nullptr;
    storedSelectionItem_.reset();
}

// MARK: Media information

void VNKVideoPlaybackEngine::handleTimelineResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) {
    VNKPlaybackEngine::handleTimelineResponse(response);
    // Emptied before the response is read, so an answer without a container or a list leaves no
    // old records behind. If there are several lists, the first one is used.
    bandwidthChanges_.clear();
    auto container = response ? response->container() : nullptr;
    if (!container) return;
    auto lists = container->childrenOfKind<VNKBandwidthContainerModel>();
    if (!lists.empty()) bandwidthChanges_ = lists.front()->bandwidths();
}

std::shared_ptr<VNKBandwidthModel> VNKVideoPlaybackEngine::currentBandwidth() const {
    const double position = progress();
    std::shared_ptr<VNKBandwidthModel> found;
    for (const auto& record : bandwidthChanges_) {
        // Keeps the last record that starts at or before the position, which relies on the list
        // being in order of offset. With records at 0, 60 and 120 and a position of 75, the one at
        // 60 is found; before the first record there is none.
        if (record && record->offset <= position) found = record;
    }
    return found;
}

platform::av::AssetTrackPtr VNKVideoPlaybackEngine::currentAVAssetTrackWithMediaType(const std::string& mediaType) const {
    auto item = player_ ? player_->currentItem() : nullptr;
    if (!item) return nullptr;
    for (const auto& track : item->tracks()) {
        // A player track may have no asset track behind it, so that is tested first. With several
        // tracks of the type the first one is taken, whether it is enabled or not.
        if (track->assetTrack() && track->assetTrack()->mediaType() == mediaType) return track->assetTrack();
    }
    return nullptr;
}

std::optional<platform::av::FormatDescription> VNKVideoPlaybackEngine::currentFormatDescriptionWithMediaType(
    const std::string& mediaType) const {
    auto track = currentAVAssetTrackWithMediaType(mediaType);
    if (!track) return std::nullopt;
    auto formats = track->formatDescriptions();
    if (formats.empty()) return std::nullopt;
    return formats.front();
}

std::string VNKVideoPlaybackEngine::codecStringFromFourCharCode(const std::string& code) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    // Codes are padded to four characters, so "mp3 " has to become "mp3" before it is shown or
    // compared. A null character counts as padding as well, and a code of nothing but padding
    // gives an empty string.
    size_t begin = 0, end = code.size();
    while (begin < end && blank(code[begin])) ++begin;
    while (end > begin && blank(code[end - 1])) --end;
    return code.substr(begin, end - begin);
}

std::optional<std::string> VNKVideoPlaybackEngine::currentCodecWithMediaType(const std::string& mediaType) const {
    auto format = currentFormatDescriptionWithMediaType(mediaType);
    if (!format) return std::nullopt;
    return codecStringFromFourCharCode(format->mediaSubType);
}

std::optional<std::string> VNKVideoPlaybackEngine::currentAudioCodec() const {
    return currentCodecWithMediaType(platform::av::MediaTypeAudio);
}
std::optional<std::string> VNKVideoPlaybackEngine::currentVideoCodec() const {
    return currentCodecWithMediaType(platform::av::MediaTypeVideo);
}

VNKPlayerSize VNKVideoPlaybackEngine::currentSize() const {
    auto track = currentAVAssetTrackWithMediaType(platform::av::MediaTypeVideo);
    // Without a video track, as for an item that is still loading, both sides are zero, and
    // callers can take this as unknown.
    return track ? VNKPlayerSize{double(track->naturalWidth()), double(track->naturalHeight())} : VNKPlayerSize{};
}

float VNKVideoPlaybackEngine::currentFrameRate() const {
    auto track = currentAVAssetTrackWithMediaType(platform::av::MediaTypeVideo);
    return track ? float(track->nominalFrameRate()) : 0;
}

float VNKVideoPlaybackEngine::currentEstimatedBitrate() const {
    auto video = currentAVAssetTrackWithMediaType(platform::av::MediaTypeVideo);
    auto audio = currentAVAssetTrackWithMediaType(platform::av::MediaTypeAudio);
    // A track that is missing counts as 0, so the sum also works for a video without sound.
    return float((video ? video->estimatedDataRate() : 0) + (audio ? audio->estimatedDataRate() : 0));
}

int64_t VNKVideoPlaybackEngine::currentAudioChannels() const {
    auto format = currentFormatDescriptionWithMediaType(platform::av::MediaTypeAudio);
    return format ? format->channelsPerFrame : 0;
}

int64_t VNKVideoPlaybackEngine::currentBitrate() const {
    // The server's record for the present position is preferred, as it is given for the stream
    // being sent. Otherwise the estimate of the tracks is divided by 1024 and cut to a whole
    // number: 2048000 gives 2000.
    if (auto record = currentBandwidth()) return int64_t(record->bitrate);
    return int64_t(currentEstimatedBitrate() / 1024);
}

std::optional<std::string> VNKVideoPlaybackEngine::currentResolutionDescription() const {
    // Uses the same record as currentBitrate, so the two values shown together describe the same
    // stretch of the stream. Just without a record is the text made from the size of the video
    // track, with no bitrate to go by.
    if (auto record = currentBandwidth()) return record->resolution;
    const auto size = currentSize();
    return VNKVideoEncodingQuality::descriptionForResolutionSizeBitRate(VNKResolution{size.width, size.height}, 0);
}

int64_t VNKVideoPlaybackEngine::originalBitrate() const {
    auto session = playbackSession();
    auto media = session ? session->originalMedia() : nullptr;
    // The original values come from the media on the server and not from the player, so they stay
    // the same while a transcode changes quality. Without a session or media the answer is 0.
    return media ? media->bitrate : 0;
}

std::optional<std::string> VNKVideoPlaybackEngine::originalResolutionDescription() const {
    auto session = playbackSession();
    auto media = session ? session->originalMedia() : nullptr;
    return media ? VNKVideoEncodingQuality::descriptionForVideoResolution(media->videoResolution) : std::nullopt;
}

VNKPlayerSize VNKVideoPlaybackEngine::originalSize() const {
    auto session = playbackSession();
    auto media = session ? session->originalMedia() : nullptr;
    return media ? VNKPlayerSize{double(media->width), double(media->height)} : VNKPlayerSize{};
}
