#include "kit/playback/engines/VNKPlaybackEngine.h"

#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/playback/engines/VNKPostPlayController.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string describe(const std::shared_ptr<platform::runtime::Object>& object) { return object ? object->description() : "(null)"; }
std::string describe(const platform::ErrorPtr& error) { return error ? error->description() : "(null)"; }

bool sameObject(const std::shared_ptr<VNKMetadata>& a, const std::shared_ptr<VNKMetadata>& b) {
    if (!a || !b) return a == b;
    return a == b || a->isEqual(*b);
}

}  // namespace

// MARK: Timeline replies

bool VNKServerTimelineResponse::shouldTerminate() const {
    return container_ && container_->hasTerminationInfo() && container_->terminationCode() != kIgnoredTerminationCode;
}

platform::ErrorPtr VNKServerTimelineResponse::terminationError() const { return container_ ? container_->terminationError() : nullptr; }

bool VNKServerTimelineResponse::hasPlayDecision() const { return container_ && container_->hasPlayDecision(); }

std::string VNKServerTimelineResponse::description() const {
    return "<VNKServerTimelineResponse container=" + describe(container_) + " metadata=" + describe(metadata_) + ">";
}

// MARK: Engine

void VNKPlaybackEngine::init() {
    std::weak_ptr<VNKPlaybackEngine> weak = self();
    playbackOptionsObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackOptionsDidChangeNotification, nullptr, [weak](const platform::foundation::Notification& notification) {
            auto me = weak.lock();
            auto current = me ? me->playbackOptions() : nullptr;
            if (!current || !notification.object) return;
            if (notification.object == current || notification.object->isEqual(*current)) me->restartCurrentSessionWithNewPlaybackOptions();
        });
}

std::string VNKPlaybackEngine::engineDescription() const { return std::string("<") + className() + ">"; }

void VNKPlaybackEngine::notImplemented(const char* selector) const {
    VN_LOG_WARNING(std::string(selector) + " is not implemented in " + className());
}

std::shared_ptr<VNKPlaybackOptions> VNKPlaybackEngine::playbackOptions() const {
    return playbackSession_ ? playbackSession_->playbackOptions() : nullptr;
}

void VNKPlaybackEngine::selectStreamWithIDTypeCompletionHandler(int64_t streamID, int64_t streamType, std::function<void()> completion) {
    VNK_PARAMETER_ASSERT_TEXT(contentType() == VNKContentTypeVideo, "[[self class] contentType] == VNKContentTypeVideo");
    selectEmbeddedMediaSelectionOptionWithType(nullptr, streamType);
    // With nothing playing there is nobody to ask; the caller is not left waiting.
    if (!playbackSession_) {
        if (completion) completion();
        return;
    }
    playbackSession_->selectStreamWithIDTypeCompletionHandler(streamID, VNKStreamType(streamType), std::move(completion));
}

void VNKPlaybackEngine::post(const std::string& name, Dictionary userInfo) {
    platform::foundation::NotificationCenter::defaultCenter()->post(name, self(), std::move(userInfo));
}

void VNKPlaybackEngine::setLocalPlayer(const std::shared_ptr<VNKEngineLocalPlayer>& localPlayer) {
    localPlayer_ = localPlayer;
    playQueueDidUpdateObserver_.invalidate();
    playQueueCurrentObjectDidChangeObserver_.invalidate();
    playQueue_ = localPlayer ? localPlayer->playQueueWithContentType(contentType()) : nullptr;
    if (!playQueue_) return;
    std::weak_ptr<VNKPlaybackEngine> weak = self();
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    playQueueDidUpdateObserver_ = center->addObserver(VNKPlayQueueDidUpdate, playQueue_.get(), [weak](const auto&) {
        if (auto me = weak.lock()) me->playQueueDidUpdate(me->playQueue_);
    });
    playQueueCurrentObjectDidChangeObserver_ =
        center->addObserver(VNKPlayQueueCurrentObjectDidChange, playQueue_.get(), [weak](const auto&) {
            if (auto me = weak.lock()) me->setCurrentObject(me->playQueue_->currentObject());
        });
}

void VNKPlaybackEngine::setCurrentObject(const std::shared_ptr<VNKPlayQueueMetadata>& object) {
    if (sameObject(object, currentObject_)) return;
    willChangeValueForKey("currentObject");
    currentObject_ = object;
    didChangeValueForKey("currentObject");
    currentContainer_ = object ? std::dynamic_pointer_cast<VNKContainer>(object->container()) : nullptr;
    if (playQueue_) playQueue_->setCurrentObjectWithCompletionHandler(object, nullptr);
    playQueueCurrentObjectDidChange(playQueue_);
}

// MARK: Abstract operations

void VNKPlaybackEngine::pause() { notImplemented("pause"); }
void VNKPlaybackEngine::resume() { notImplemented("resume"); }
void VNKPlaybackEngine::stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason, std::function<void()>) {
    notImplemented("stopWithReason:itemUsageEndedHandler:");
}
void VNKPlaybackEngine::seekTo(double) { notImplemented("seekTo:"); }
void VNKPlaybackEngine::seekToDate(const platform::foundation::Date&) { notImplemented("seekToDate:"); }
double VNKPlaybackEngine::progress() const {
    notImplemented("progress");
    return 0;
}
double VNKPlaybackEngine::duration() const {
    notImplemented("duration");
    return 0;
}
uint64_t VNKPlaybackEngine::controllableOptions() const {
    notImplemented("controllableOptions");
    return 0;
}
void VNKPlaybackEngine::handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>&) {
    notImplemented("handleTimelinePlayDecisionWithResponse:");
}
VNKPlayerSize VNKPlaybackEngine::currentSize() const {
    notImplemented("currentSize");
    return {};
}
float VNKPlaybackEngine::currentEstimatedBitrate() const {
    notImplemented("currentEstimatedBitrate");
    return 0;
}
float VNKPlaybackEngine::currentFrameRate() const {
    notImplemented("currentFrameRate");
    return 0;
}
std::optional<std::string> VNKPlaybackEngine::currentAudioCodec() const {
    notImplemented("currentAudioCodec");
    return std::nullopt;
}
std::optional<std::string> VNKPlaybackEngine::currentVideoCodec() const {
    notImplemented("currentVideoCodec");
    return std::nullopt;
}
int64_t VNKPlaybackEngine::currentAudioChannels() const {
    notImplemented("currentAudioChannels");
    return 0;
}

// MARK: Preparing and playing

void VNKPlaybackEngine::prepareToPlayMetadataWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>&,
                                                                                 const std::shared_ptr<VNKMediaSelectionOptions>&,
                                                                                 const std::shared_ptr<VNKAppContext>& appContext) {
    currentAppContext_ = appContext;
    preparedToPlay_ = true;
    preparedToPlayAfterFailure_ = false;
}

void VNKPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>&,
                                                                               const std::shared_ptr<VNKMediaSelectionOptions>&,
                                                                               const std::shared_ptr<VNKPlaybackOptions>&,
                                                                               const std::shared_ptr<VNKAppContext>& appContext) {
    if (playbackStarted_ && (state_ == VNKPlayerState::Playing || state_ == VNKPlayerState::Buffering || state_ == VNKPlayerState::Paused))
        didStopPlayingReasonContinuing(currentObject_, VNKPlaybackStopReason::Skipped, true);
    currentAppContext_ = appContext;
    playbackStarted_ = false;
    preparedToPlayAfterFailure_ = false;
}

// MARK: Events

void VNKPlaybackEngine::didStartPlayingDecisionPartInPlaybackEngine(const std::shared_ptr<VNKMetadata>& metadata,
                                                                    const std::shared_ptr<VNKPart>& part, VNKPlaybackEngine& engine) {
    if (!shouldSendPlaybackNotificationsFromPlaybackEngineForMetadata(engine, metadata)) return;
    VNK_ASSERT(currentAppContext_ != nullptr, "Attempting to start playback without specifying an app context.");
    VN_LOG_INFO(engineDescription() + " started playing " + describe(metadata) + " from app context " + describe(currentAppContext_));
    VNK_ASSERT(lastNotifiedMetadata_ == nullptr,
               "Attempting to send didStartPlaying notification without sending didStopPlaying for previous metadata.");
    preparedToPlay_ = false;
    playbackStarted_ = true;
    if (auto d = delegate()) d->playbackEngineDidStartPlayingWithDecisionPart(*this, metadata, part);
    Dictionary userInfo;
    if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
    if (part) userInfo.setObjectForKey(Value(part), VNKPlayerPartUserInfoKey);
    post(VNKPlaybackEngineDidStartPlaying, std::move(userInfo));
    lastNotifiedMetadata_ = metadata;
}

void VNKPlaybackEngine::didStopPlayingReasonContinuingInPlaybackEngine(const std::shared_ptr<VNKMetadata>& metadata,
                                                                       VNKPlaybackStopReason reason, bool continuing,
                                                                       VNKPlaybackEngine& engine) {
    if (!shouldSendPlaybackNotificationsFromPlaybackEngineForMetadata(engine, metadata)) return;
    if (preparedToPlay_ && !lastNotifiedMetadata_) {
        preparedToPlay_ = false;
        return;
    }
    if (auto player = localPlayer(); player && player->isEvaluatingPlayRequest()) {
        continuing = true;
        reason = VNKPlaybackStopReason::Skipped;
    }
    VN_LOG_INFO(engineDescription() + " stopped playing " + describe(metadata) + " from app context " + describe(currentAppContext_));
    const bool announce = playbackStarted_ || continuing || reason != VNKPlaybackStopReason::Stopped;
    playbackStarted_ = false;
    if (announce)
        VNK_ASSERT(sameObject(lastNotifiedMetadata_, metadata),
                   "Attempting to send didStopPlaying notification for a different metadata object to the one used for didStartPlaying.");
    const auto reported = preparedToPlayAfterFailure_ && reason == VNKPlaybackStopReason::Stopped ? VNKPlaybackStopReason::Failed : reason;
    if (auto d = delegate()) d->playbackEngineDidStopPlayingReasonContinuing(*this, metadata, reported, continuing);
    if (announce) {
        Dictionary userInfo;
        if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
        userInfo.setObjectForKey(Value(continuing), VNKPlayerContinuingUserInfoKey);
        userInfo.setObjectForKey(Value(int64_t(reported)), VNKPlayerStopReasonUserInfoKey);
        post(VNKPlaybackEngineDidStopPlaying, std::move(userInfo));
    }
    lastNotifiedMetadata_ = nullptr;
}

void VNKPlaybackEngine::willWaitForFirstFrame() {
    VN_LOG_INFO(engineDescription() + " will wait for first frame");
    if (auto d = delegate()) d->playbackEngineWillWaitForFirstFrame(*this);
}

void VNKPlaybackEngine::willWaitForPostPlayActionWithPostPlayController(const std::shared_ptr<VNKPostPlayController>& controller) {
    VN_LOG_INFO(engineDescription() + " will wait for post-play action on " + (controller ? controller->description() : "(null)"));
    if (auto d = delegate()) d->playbackEngineWillWaitForPostPlayActionWithPostPlayController(*this, controller);
}

void VNKPlaybackEngine::didStall() {
    VN_LOG_INFO(engineDescription() + " did stall");
    if (auto d = delegate()) d->playbackEngineDidStall(*this);
}

void VNKPlaybackEngine::progressDidChange() {
    const double seconds = progress();
    if (seconds > 0 && currentObject_) currentObject_->setViewOffset(seconds);
    if (auto d = delegate()) d->playbackEngineProgressDidChange(*this);
}

void VNKPlaybackEngine::bufferedTimeDidChange() {
    if (auto d = delegate()) d->playbackEngineBufferedTimeDidChange(*this);
}

void VNKPlaybackEngine::stateDidChange() {
    VN_LOG_VERBOSE(engineDescription() + " state did change: " + std::to_string(uint64_t(state_)));
    if (auto d = delegate()) d->playbackEngineStateDidChange(*this);
    post(VNKPlaybackEngineStateDidChange);
}

void VNKPlaybackEngine::playbackDidFailWithError(const platform::ErrorPtr& error) {
    prepareToPlayMetadataWithMediaSelectionOptionsAppContext(currentObject_, currentMediaSelectionOptions_, currentAppContext_);
    preparedToPlayAfterFailure_ = true;
    didReceiveErrorPlayingMetadata(error, currentObject_);
}

void VNKPlaybackEngine::didReceiveErrorPlayingMetadata(const platform::ErrorPtr& error, const std::shared_ptr<VNKMetadata>& metadata) {
    VN_LOG_ERROR(engineDescription() + " did receive error playing metadata " + describe(metadata) + ": " + describe(error));
    if (auto d = delegate()) d->playbackEngineDidReceiveErrorPlayingMetadata(*this, error, metadata);
    Dictionary userInfo;
    if (error) userInfo.setObjectForKey(Value(std::make_shared<VNKErrorBox>(error)), VNKPlayerErrorUserInfoKey);
    if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
    post(VNKPlaybackEngineDidReceiveError, std::move(userInfo));
}

void VNKPlaybackEngine::didFailToLoadMetadataWithError(const std::shared_ptr<VNKMetadata>& metadata, const platform::ErrorPtr& error) {
    VN_LOG_ERROR(engineDescription() + " did fail to load metadata " + describe(metadata) + ": " + describe(error));
    if (auto d = delegate()) d->playbackEngineDidFailToLoadMetadataWithError(*this, metadata, error);
    Dictionary userInfo;
    if (error) userInfo.setObjectForKey(Value(std::make_shared<VNKErrorBox>(error)), VNKPlayerErrorUserInfoKey);
    if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
    post(VNKPlaybackEngineDidFailToLoadMetadata, std::move(userInfo));
}

// MARK: Navigation

bool VNKPlaybackEngine::isLive(const std::shared_ptr<VNKMetadata>& metadata) { return metadata && metadata->isFromLiveTVProvider(); }

void VNKPlaybackEngine::skipNext() {
    if (isLive(currentObject_)) {
        auto current = playQueue_ ? playQueue_->currentTimelineMetadata() : nullptr;
        auto media = current ? current->firstMedia() : nullptr;
        if (!media || !media->endsAt) return;
        auto target = *media->endsAt;
        if (auto latest = latestSeekableDate(); latest && *latest < target) target = *latest;
        seekToDate(target);
        return;
    }
    if (playQueue_ && playQueue_->hasNextObject()) skipTo(playQueue_->nextObject());
}

void VNKPlaybackEngine::skipPrevious() {
    if (isLive(currentObject_)) {
        if (!playQueue_) return;
        auto timeline = playQueue_->timelineMetadata();
        auto current = playQueue_->currentTimelineMetadata();
        auto media = current ? current->firstMedia() : nullptr;
        if (!media || !media->beginsAt) return;
        auto it = std::find(timeline.begin(), timeline.end(), current);
        auto now = currentDate();
        const bool early = now && now->timeIntervalSinceDate(*media->beginsAt) < kSkipPreviousRestartThreshold;
        if (it != timeline.end() && it != timeline.begin() && early) {
            auto previous = (*(it - 1))->firstMedia();
            if (previous && previous->beginsAt) return seekToDate(*previous->beginsAt);
        }
        seekToDate(*media->beginsAt);
        return;
    }
    if (progress() >= kSkipPreviousRestartThreshold) {
        seekTo(0);
        return;
    }
    if (playQueue_ && playQueue_->hasPreviousObject()) skipTo(playQueue_->previousObject());
}

void VNKPlaybackEngine::skipTo(const std::shared_ptr<VNKPlayQueueMetadata>& target) {
    if (!target) return;
    if (isLive(target)) {
        if (!isLive(currentObject_)) {
            VNK_ASSERT(false, "Not playing a live stream.");
            return;
        }
        auto timeline = playQueue_ ? playQueue_->timelineMetadata() : std::vector<VNKMetadataPtr>{};
        auto it = std::find_if(timeline.begin(), timeline.end(), [&](const VNKMetadataPtr& entry) { return sameObject(entry, target); });
        if (it == timeline.end()) {
            VNK_ASSERT(false, "Trying to play a live stream item not in the timeline.");
            return;
        }
        auto media = target->firstMedia();
        if (media && media->beginsAt) seekToDate(*media->beginsAt);
        return;
    }
    if (currentObject_ && playbackStarted_) {
        didStopPlayingReasonContinuing(currentObject_, VNKPlaybackStopReason::Skipped, true);
        setCurrentObject(nullptr);
    }
    target->setViewOffset(0);
    playWithMediaSelectionOptionsPlaybackOptionsAppContext(target, mediaSelectionOptionsForNextEntry(target), nullptr,
                                                           VNKAppContext::playQueueContext());
}

std::shared_ptr<VNKMediaSelectionOptions> VNKPlaybackEngine::mediaSelectionOptionsForNextEntry(
    const std::shared_ptr<VNKPlayQueueMetadata>& entry) {
    if (!entry || entry->isExtra()) return nullptr;
    return std::exchange(heldMediaSelectionOptions_, nullptr);
}

// MARK: Timeline replies

void VNKPlaybackEngine::handleTimelineResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) {
    if (!shouldHandleTimelineNotifications_ || !response) return;
    VN_LOG_INFO("Received timeline response: " + response->description());
    const int64_t replyType = response->playQueue() ? response->playQueue()->contentType() : 0;
    const int64_t ownType = playQueue_ ? playQueue_->contentType() : 0;
    if (replyType != ownType) {
        VN_LOG_INFO("Timeline notification content type (" + std::to_string(replyType) + ") differs from PQ type (" +
                    std::to_string(ownType) + "). Ignoring notification...");
        return;
    }
    auto reported = response->metadata();
    auto replyID = reported ? reported->playQueueItemID() : std::nullopt;
    auto currentID = currentObject_ ? currentObject_->playQueueItemID() : std::nullopt;
    bool matches = replyID && currentID ? *replyID == *currentID : false;
    if (!replyID && !currentID) matches = reported && currentObject_ && reported->key == currentObject_->key;
    if (!matches) {
        VN_LOG_INFO("Timeline notification PQ item ID (" + replyID.value_or("(null)") + ") differs from current object PQ item ID (" +
                    currentID.value_or("(null)") + "). Ignoring notification...");
        return;
    }
    if (response->shouldTerminate()) {
        handleTimelineTerminationWithResponse(response);
    } else if (response->hasPlayDecision()) {
        handleTimelinePlayDecisionWithResponse(response);
    }
}

void VNKPlaybackEngine::handleTimelineTerminationWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) {
    auto error =
        platform::Error::make(VNKPlaybackEngineErrorDomain, VNKPlaybackEngineErrorTerminated,
                              Dictionary{{platform::LocalizedDescriptionKey, Value("Playback session was terminated by the server")}},
                              response ? response->terminationError() : nullptr);
    playbackDidFailWithError(error);
    stopWithReason(VNKPlaybackStopReason::Failed);
}
