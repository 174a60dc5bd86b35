#include "kit/playback/engines/VNKAudioPlaybackEngine.h"

#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string describeForAudioEngine(const std::shared_ptr<platform::runtime::Object>& object) {
    return object ? object->description() : "(null)";
}

platform::ErrorPtr audioEngineError(int64_t code, const std::string& description, const platform::ErrorPtr& underlying = nullptr) {
    return platform::Error::make(VNKPlaybackEngineErrorDomain, code, Dictionary{{platform::LocalizedDescriptionKey, Value(description)}},
                                 underlying);
}

std::string queueItemIDOf(const std::shared_ptr<VNKPlayQueueMetadata>& metadata) {
    return metadata ? metadata->playQueueItemID().value_or("") : "";
}

constexpr uint64_t kAudioOptionVolume = 0x1, kAudioOptionShuffle = 0x2, kAudioOptionRepeat = 0x4, kAudioOptionSkipPrevious = 0x40,
                   kAudioOptionSkipNext = 0x80, kAudioOptionSeekTo = 0x100, kAudioOptionStepBack = 0x200, kAudioOptionStepForward = 0x400,
                   kAudioOptionStop = 0x800, kAudioOptionPlayPause = 0x1000;
constexpr int64_t kRepeatOne = 1;

}  // namespace

VNKAudioPlaybackEngine::VNKAudioPlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider,
                                               std::shared_ptr<VNKAudioDataSourceProvider> audioDataSourceProvider,
                                               std::shared_ptr<VNKAudioSkipNextLimit> skipNextCountLimiter)
    : VNKPlaybackEngine(std::move(playbackSessionProvider)),
      audioDataSourceProvider_(std::move(audioDataSourceProvider)),
      skipNextCountLimiter_(std::move(skipNextCountLimiter)) {
    setState(VNKPlayerState::Stopped);
}

void VNKAudioPlaybackEngine::init() {
    VNKPlaybackEngine::init();
    createPlayer();
}

VNKAudioPlaybackEngine::~VNKAudioPlaybackEngine() { destroyPlayer(); }

void VNKAudioPlaybackEngine::createPlayer() {
    player_ = VNKAudioPlayer::create();
    player_->setDelegate(std::static_pointer_cast<VNKAudioPlayerDelegate>(self()));
    sessions_.clear();
}

void VNKAudioPlaybackEngine::destroyPlayer() {
    if (!player_) return;
    player_->setDelegate({});
    player_->stop();
    player_->clearQueue();
    player_ = nullptr;
    sessions_.clear();
}

// MARK: - Sessions and data sources

double VNKAudioPlaybackEngine::startOffsetForMetadata(const std::shared_ptr<VNKPlayQueueMetadata>& metadata) const {
    if (!metadata) return 0;
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(metadata->device());
    return server && server->supportsResumeAudioFromOffset() ? metadata->viewOffset : 0;
}

VNKPlaybackSessionPtr VNKAudioPlaybackEngine::playbackSessionWithMetadata(const std::shared_ptr<VNKPlayQueueMetadata>& metadata) {
    const auto identifier = queueItemIDOf(metadata);
    if (auto existing = sessions_.find(identifier); existing != sessions_.end() && existing->second)
        existing->second->setCurrentItem(nullptr);
    auto provider = playbackSessionProvider();
    if (!provider || !metadata) return nullptr;
    auto session = provider->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
        metadata, std::dynamic_pointer_cast<VNKContainer>(metadata->container()), nullptr, nullptr, metadata->viewOffset);
    sessions_[identifier] = session;
    return session;
}

VNKPlaybackSessionPtr VNKAudioPlaybackEngine::playbackSessionWithPlayQueueItemID(const std::string& queueItemID) const {
    auto found = sessions_.find(queueItemID);
    return found == sessions_.end() ? nullptr : found->second;
}

VNKAudioDataSourcePtr VNKAudioPlaybackEngine::audioDataSourceWithPlaybackSession(const VNKPlaybackSessionPtr& session,
                                                                                 const std::shared_ptr<VNKContainer>& decisionContainer,
                                                                                 double startOffset) {
    if (!audioDataSourceProvider_ || !session) return nullptr;
    return audioDataSourceProvider_->audioDataSourceWithPlaybackSessionPredefinedDecisionContainerStartOffset(session, decisionContainer,
                                                                                                              startOffset);
}

VNKPlaybackSessionItemPtr VNKAudioPlaybackEngine::currentPlaybackSessionItem() const {
    auto session = playbackSessionWithPlayQueueItemID(queueItemIDOf(currentObject()));
    return session ? session->currentItem() : nullptr;
}

// MARK: - Starting

void VNKAudioPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKAppContext>& appContext) {
    VNKPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, options, playbackOptions, appContext);
    playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerStartOffset(metadata, options, playbackOptions, nullptr,
                                                                                       startOffsetForMetadata(metadata));
}

void VNKAudioPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerStartOffset(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>&, const std::shared_ptr<VNKContainer>& decisionContainer, double startOffset) {
    VNK_PARAMETER_ASSERT_TEXT(metadata != nullptr, "metadata != nil");
    VNK_ASSERT(options == nullptr, "Media selection options are not supported for audio playback");
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(metadata ? metadata->device() : nullptr);
    // The state follows the connection a moment late: a server whose connection has just become
    // active has answered the requests that waited for it (this track's among them) while its
    // state still reads as connecting.
    if (!device || (device->state() != VNKDeviceState::Online && !device->activeConnection())) {
        playbackDidFailWithServerConnectionLostError();
        return;
    }
    metadataPreparedToPlay_ = nullptr;
    // Those told of the new current item (the server's timeline first) would otherwise read the
    // position of the track the player still holds: the one skipped from.
    startingOffset_ = startOffset;
    auto startedQueue = this->playQueue();
    startedQueueID_ = startedQueue ? startedQueue->iden() : std::nullopt;
    setCurrentObject(metadata);
    auto session = playbackSessionWithMetadata(metadata);
    setPlaybackSession(session);
    auto dataSource = audioDataSourceWithPlaybackSession(session, decisionContainer, startOffset);
    player_->playAudioDataSourceWithQueueItemID(dataSource, queueItemIDOf(metadata));
    startingOffset_.reset();
    _updateQueue();
}

void VNKAudioPlaybackEngine::playbackDidFailWithServerConnectionLostError() {
    VN_LOG_ERROR("Music playback failed because server connection was lost");
    playbackDidFailWithError(audioEngineError(VNKPlaybackEngineErrorConnectionLost, "Server connection was lost"));
}

// MARK: - Queueing

void VNKAudioPlaybackEngine::_updateQueue() {
    auto playQueue = this->playQueue();
    if (!playQueue || playQueue->repeat() == kRepeatOne) return;
    auto content = playQueue->content();
    auto current = playQueue->currentObject();
    std::vector<std::shared_ptr<VNKPlayQueueMetadata>> list;
    if (current && !content.empty()) {
        auto found = std::find(content.begin(), content.end(), current);
        if (found == content.end())
            found = std::find_if(content.begin(), content.end(),
                                 [&](const auto& entry) { return entry && entry->isEqualToMetadata(*current); });
        if (found != content.end()) list.assign(found + 1, content.end());
    }
    if (list.empty()) {
        if (auto next = playQueue->nextObject()) list.push_back(next);
    }
    if (!list.empty()) queue(list);
}

void VNKAudioPlaybackEngine::queue(const std::vector<std::shared_ptr<VNKPlayQueueMetadata>>& items) {
    std::vector<VNKAudioDataSourcePtr> dataSources;
    std::vector<std::string> identifiers;
    const auto playing = player_->currentItem();
    for (const auto& item : items) {
        // The track playing now, queued after itself (repeat all over one track), plays again from
        // the source the player holds. A session made for it here would end the use of the one
        // playing, whose transcode the server would then stop.
        if (playing && playing->dataSource() && playing->queueItemID() == queueItemIDOf(item)) {
            dataSources.push_back(playing->dataSource());
            identifiers.push_back(playing->queueItemID());
            continue;
        }
        auto session = playbackSessionWithMetadata(item);
        auto dataSource = audioDataSourceWithPlaybackSession(session, nullptr, startOffsetForMetadata(item));
        if (!dataSource) {
            VN_LOG_ERROR("Couldn't create audio data source from " + describeForAudioEngine(item));
            continue;
        }
        dataSources.push_back(dataSource);
        identifiers.push_back(queueItemIDOf(item));
    }
    player_->setQueuedAudioDataSourcesWithQueueItemIDs(dataSources, identifiers);
}

void VNKAudioPlaybackEngine::playQueueDidUpdate(const std::shared_ptr<VNKPlayQueue>& playQueue) {
    if (skipNextCountLimiter_) skipNextCountLimiter_->updateWithPlayQueue(playQueue);
    if (playingTrackWasTakenOutOfQueue(playQueue)) {
        // The queue went on to the entry after the track (as the server does), and so does the
        // player: played out, the track would be followed by what comes after that entry, and the
        // entry itself would never play. A paused track gives way paused: the next one waits for
        // the user, or paused music would start again by itself.
        const bool paused = player_->paused();
        if (auto removed = lastNotifiedMetadata(); removed && playbackStarted()) {
            stoppingRemovedTrack_ = true;
            didStopPlayingReasonContinuing(removed, VNKPlaybackStopReason::Skipped, true);
            stoppingRemovedTrack_ = false;
        }
        skipTo(currentObject());
        if (paused) player_->pause();
        return;
    }
    // A paused or buffering player is still playing its item: what the queue now holds after it
    // is queued as well, or the track would end with nothing to follow.
    if (player_->pendingQueueCount() > 0 || player_->currentItem()) updateQueue();
}

// The track the player plays is no longer in the queue it was started from (a controller, or
// the user on another device, took it out), which has made another of its entries current.
bool VNKAudioPlaybackEngine::playingTrackWasTakenOutOfQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) const {
    auto current = currentObject();
    const auto playing = player_->currentlyPlayingQueueItemID();
    if (!playQueue || !current || !playing || startingOffset_ || *playing == queueItemIDOf(current)) return false;
    if (!startedQueueID_ || playQueue->iden() != startedQueueID_) return false;
    if (auto player = localPlayer(); player && player->isEvaluatingPlayRequest()) return false;
    if (playQueue->metadataWithPlayQueueItemID(*playing)) return false;
    // A shuffle fills the queue anew, under new identifiers: the track playing is still there,
    // current under its new one, and plays on.
    auto session = playbackSessionWithPlayQueueItemID(*playing);
    VNKMetadataPtr track = session ? session->metadata() : nullptr;
    if (!track) track = lastNotifiedMetadata();
    return track && (!track->key || track->key != current->key);
}

// A new queue (the user played another album) has made its entry current while the player still
// plays a track of the queue before, and the entry is started only after this. Those told of the
// new entry (the server's timeline first) must not take the held track's place for it, and the
// held track is stopped now, under its own position and length: the start of the entry would
// report the stop for the entry instead, and the held track would never be reported stopped.
bool VNKAudioPlaybackEngine::holdsTrackOfReplacedQueue() const {
    auto queue = playQueue();
    auto current = currentObject();
    const auto playing = player_ ? player_->currentlyPlayingQueueItemID() : std::nullopt;
    if (!queue || !current || !playing || startingOffset_ || *playing == queueItemIDOf(current)) return false;
    return startedQueueID_ && queue->iden() != startedQueueID_;
}

void VNKAudioPlaybackEngine::playQueueCurrentObjectDidChange(const std::shared_ptr<VNKPlayQueue>&) {
    auto held = lastNotifiedMetadata();
    if (!held || !playbackStarted() || !holdsTrackOfReplacedQueue()) return;
    stoppingTrackOfReplacedQueue_ = true;
    didStopPlayingReasonContinuing(held, VNKPlaybackStopReason::Skipped, true);
    stoppingTrackOfReplacedQueue_ = false;
}

void VNKAudioPlaybackEngine::updateQueue() {
    const auto keep = queueItemIDOf(currentObject());
    std::erase_if(sessions_, [&](const auto& entry) { return entry.first != keep; });
    player_->clearQueue();
    _updateQueue();
}

// MARK: - Transport

void VNKAudioPlaybackEngine::pause() { player_->pause(); }

void VNKAudioPlaybackEngine::resume() {
    if (auto prepared = metadataPreparedToPlay_) {
        // A copy: starting clears the member.
        playWithMediaSelectionOptionsPlaybackOptionsAppContext(prepared, nullptr, nullptr, currentAppContext());
        return;
    }
    player_->resume();
}

void VNKAudioPlaybackEngine::seekTo(double seconds) {
    // A prepared track is not in the player yet: the seek moves where resuming starts it.
    if (auto prepared = metadataPreparedToPlay_) {
        prepared->setViewOffset(VNKAudioSeekTarget(seconds, prepared->duration));
        return;
    }
    player_->seekTo(seconds);
}

void VNKAudioPlaybackEngine::stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason, std::function<void()> handler) {
    setShouldHandleTimelineNotifications(false);
    // The player reports its current item finished with reason 1: stopped, not continuing.
    player_->stop();
    metadataPreparedToPlay_ = nullptr;
    sessions_.clear();
    if (auto session = playbackSession()) {
        session->setCurrentItemWithItemUsageEndedHandler(nullptr, std::move(handler));
    } else if (handler) {
        handler();
    }
    setPlaybackSession(nullptr);
    updateState();
}

void VNKAudioPlaybackEngine::skipNext() {
    if (skipNextCountLimiter_ && skipNextCountLimiter_->hasReachedLimit()) return;
    // Only a skip that moves on counts against the station's hourly allowance.
    auto playQueue = this->playQueue();
    if (skipNextCountLimiter_ && playQueue && playQueue->hasNextObject()) skipNextCountLimiter_->registerSkipNext();
    VNKPlaybackEngine::skipNext();
}

void VNKAudioPlaybackEngine::toggleShuffle() {
    if (auto playQueue = this->playQueue()) playQueue->setShuffle(!playQueue->shuffle());
}

void VNKAudioPlaybackEngine::toggleRepeat() {
    if (auto playQueue = this->playQueue()) playQueue->setRepeat((playQueue->repeat() + 1) % 3);
}

uint64_t VNKAudioPlaybackEngine::controllableOptions() const {
    uint64_t options = kAudioOptionVolume | kAudioOptionStop | kAudioOptionPlayPause;
    auto playQueue = this->playQueue();
    if (!playQueue) return options;
    if (playQueue->canRepeat()) options |= kAudioOptionRepeat;
    if (playQueue->canShuffle()) options |= kAudioOptionShuffle;
    if (playQueue->allowSeek()) options |= kAudioOptionSeekTo | kAudioOptionStepBack | kAudioOptionStepForward;
    if (playQueue->allowSkipPrevious()) options |= kAudioOptionSkipPrevious;
    if (playQueue->hasNextObject() && !(skipNextCountLimiter_ && skipNextCountLimiter_->hasReachedLimit())) options |= kAudioOptionSkipNext;
    return options;
}

double VNKAudioPlaybackEngine::duration() const {
    if (stoppingTrackOfReplacedQueue_) return player_->duration();
    if (metadataPreparedToPlay_) return metadataPreparedToPlay_->duration;
    if (stoppingRemovedTrack_) return player_->duration();
    if (auto current = currentObject(); current && current->duration > 0) return current->duration;
    auto sessionItem = currentPlaybackSessionItem();
    if (sessionItem && sessionItem->part() && sessionItem->part()->duration > 0) return sessionItem->part()->duration;
    return player_ ? player_->duration() : 0;
}

double VNKAudioPlaybackEngine::progress() const {
    if (stoppingTrackOfReplacedQueue_) return player_->progress();
    if (holdsTrackOfReplacedQueue()) return startOffsetForMetadata(currentObject());
    if (metadataPreparedToPlay_) return metadataPreparedToPlay_->viewOffset;
    if (startingOffset_) return *startingOffset_;
    // The entry made current in place of a track taken out of the queue has not started yet.
    if (!stoppingRemovedTrack_ && playingTrackWasTakenOutOfQueue(playQueue())) return currentObject()->viewOffset;
    if (!player_) return 0;
    // The file can play a little longer than the length the server lists for the track (a length
    // kept in whole milliseconds, an encoder's padding counted by one reader and not the other).
    // The server refuses a position past the length it is told with it, and the track's end
    // would then never count it as played nor take it off what plays now.
    const double length = duration();
    return length > 0 ? std::min(player_->progress(), length) : player_->progress();
}

std::shared_ptr<platform::av::PlayerLayer> VNKAudioPlaybackEngine::playerLayer() const {
    VNK_ASSERT(false, "Should be unreachable");
    return nullptr;
}

std::shared_ptr<platform::av::Player> VNKAudioPlaybackEngine::videoPlayer() const {
    VNK_ASSERT(false, "Should be unreachable");
    return nullptr;
}

// MARK: - Preparing

void VNKAudioPlaybackEngine::prepareToPlayMetadataWithMediaSelectionOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKAppContext>& appContext) {
    VNKPlaybackEngine::prepareToPlayMetadataWithMediaSelectionOptionsAppContext(metadata, options, appContext);
    VNK_ASSERT(options == nullptr, "VNKAudioPlaybackEngine does not support media selection options.");
    if (!metadata) return;
    VN_LOG_DEBUG("Preparing to play music track " + describeForAudioEngine(metadata));
    setShouldHandleTimelineNotifications(false);
    sessions_.clear();
    setPlaybackSession(nullptr);
    metadataPreparedToPlay_ = metadata;
    if (!currentObject() || !currentObject()->isEqualToMetadata(*metadata)) setCurrentObject(metadata);
    updateState();
}

// MARK: - State

VNKPlayerState VNKAudioPlaybackEngine::currentState() const {
    if (metadataPreparedToPlay_) return VNKPlayerState::Paused;
    return player_ ? player_->state() : VNKPlayerState::Stopped;
}

void VNKAudioPlaybackEngine::updateState() {
    auto next = currentState();
    if (next == state()) return;
    setState(next);
    if (next == VNKPlayerState::Playing) setShouldHandleTimelineNotifications(true);
    stateDidChange();
}

// MARK: - Server play decisions

void VNKAudioPlaybackEngine::handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) {
    auto current = currentObject();
    // The server's new decision only changes how the track is streamed: a track the user (or a
    // call) paused stays paused, or paused music would start again by itself.
    const bool paused = player_ && player_->paused();
    playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerStartOffset(
        current, currentMediaSelectionOptions(), nullptr, response ? response->container() : nullptr, current ? current->viewOffset : 0);
    if (paused) player_->pause();
}

// MARK: - Audio player reports

void VNKAudioPlaybackEngine::audioPlayerDidChangeState(VNKAudioPlayer&) { updateState(); }
void VNKAudioPlaybackEngine::audioPlayerDidUpdateProgress(VNKAudioPlayer&) { progressDidChange(); }

void VNKAudioPlaybackEngine::audioPlayerDidUpdateBufferedTime(VNKAudioPlayer&) {
    setBufferedTime(player_ ? player_->bufferedTime() : 0);
    bufferedTimeDidChange();
}

void VNKAudioPlaybackEngine::audioPlayerWillWaitForFirstFrame(VNKAudioPlayer&) { willWaitForFirstFrame(); }
void VNKAudioPlaybackEngine::audioPlayerDidStall(VNKAudioPlayer&) { didStall(); }

void VNKAudioPlaybackEngine::audioPlayerDidStartPlayingItemWithQueueItemIDDecisionPart(VNKAudioPlayer&, const std::string& queueItemID,
                                                                                       const std::shared_ptr<VNKPart>& part) {
    setShouldHandleTimelineNotifications(true);
    auto playQueue = this->playQueue();
    auto metadata = playQueue ? playQueue->metadataWithPlayQueueItemID(queueItemID) : nullptr;
    if (!metadata) {
        VN_LOG_ERROR("Didn't find a metadata in the PQ for the item with id " + queueItemID);
        return;
    }
    setCurrentObject(metadata);
    if (player_->pendingQueueCount() == 0 && playQueue->hasNextObject()) _updateQueue();
    didStartPlayingDecisionPart(metadata, part);
}

void VNKAudioPlaybackEngine::audioPlayerDidFinishPlayingItemWithQueueItemIDReason(VNKAudioPlayer&, const std::string& queueItemID,
                                                                                  VNKAudioPlayerFinishReason reason) {
    VN_LOG_INFO("Finished playing " + queueItemID + ", now playing " + player_->currentlyPlayingQueueItemID().value_or("(null)") +
                " and currentObject is " + describeForAudioEngine(currentObject()));
    sessions_.erase(queueItemID);
    auto current = currentObject();
    auto playQueue = this->playQueue();
    if (reason == VNKAudioPlayerFinishReason::PlayedToEnd && playQueue && playQueue->repeat() == kRepeatOne) {
        didStopPlayingReasonContinuing(current, VNKPlaybackStopReason::Completed, true);
        if (current) current->setViewOffset(0);
        playWithMediaSelectionOptionsPlaybackOptionsAppContext(current, nullptr, nullptr, VNKAppContext::autoPlayQueueContext());
        return;
    }
    const bool continuing = reason != VNKAudioPlayerFinishReason::Stopped && player_->currentItem() != nullptr;
    VNKPlaybackStopReason stopReason = VNKPlaybackStopReason::Completed;
    if (reason != VNKAudioPlayerFinishReason::PlayedToEnd)
        stopReason = continuing ? VNKPlaybackStopReason::Skipped : VNKPlaybackStopReason::Stopped;
    didStopPlayingReasonContinuing(current, stopReason, continuing);
    // A track heard to its end has no place left to resume from: queued again (the next round of
    // repeat all) it would start at its last moment and end at once.
    if (reason == VNKAudioPlayerFinishReason::PlayedToEnd) {
        auto finished = playQueue ? playQueue->metadataWithPlayQueueItemID(queueItemID) : nullptr;
        if (!finished) finished = current;
        if (finished) finished->setViewOffset(0);
    }
}

void VNKAudioPlaybackEngine::audioPlayerWillRetryPlayingItemWithQueueItemID(VNKAudioPlayer&, const std::string&) {
    VN_LOG_INFO("Sending timeline probe to check playback status");
    if (auto d = delegate()) d->playbackEngineNeedsTimelineProbe(*this);
}

void VNKAudioPlaybackEngine::audioPlayerDidFailToGenerateAudioURLForQueueItemWithIDError(VNKAudioPlayer&, const std::string& queueItemID,
                                                                                         const platform::ErrorPtr& error) {
    VN_LOG_ERROR("Music playback failed because we couldn't create the playback session for " + queueItemID + ": " +
                 (error ? error->description() : std::string("(null)")));
    auto session = playbackSessionWithPlayQueueItemID(queueItemID);
    auto metadata = session ? session->metadata() : nullptr;
    // Sound form: an item whose session is gone still leaves the engine prepared on the current one.
    if (!metadata) metadata = currentObject();
    prepareToPlayMetadataWithMediaSelectionOptionsAppContext(metadata, currentMediaSelectionOptions(), currentAppContext());
    didFailToLoadMetadataWithError(metadata, audioEngineError(kErrorNoPlaybackSession, "Couldn't create playback session", error));
}

void VNKAudioPlaybackEngine::audioPlayerDidFailPlayingQueueItemWithIDError(VNKAudioPlayer&, const std::string&,
                                                                           const platform::ErrorPtr& error) {
    playbackDidFailWithError(error);
}
