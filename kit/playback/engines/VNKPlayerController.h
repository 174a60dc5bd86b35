/*
 * Declares the option bits a player reports, the delegate interface, and the controller that tests
 * the bits and calls the delegate. A controller is made through the static factory, because its
 * setup needs a shared owner. The switches for full metadata and playback details start off;
 * turning one on starts its work at once where there is something to load, and progress is told to
 * the delegate. The controller shares ownership of the player but holds the delegate weakly.
 * Navigation, quality and queue-editing calls use the player directly and need one, while the
 * queries and commands defined out of line accept a null player.
 */
#pragma once
// How screens, view models and the timeline generators watch and drive one player for one content
// type. It keeps no playback state: every query and command goes to the player with the
// controller's content type. What it adds is one delegate that hears, already filtered to its
// type, what the player and the play queue announce; the capability checks; the full metadata of
// the current item and a playback-details object, each on request; and a few rules of its own
// (the repeat cycle, the station skip limit, when quality may change, which subtitles to offer).

#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/playback/engines/VNKPlaybackDetails.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <vector>

// Forward declarations are enough here: the metadata controller is used only through shared_ptr,
// and the delegate interface needs the controller's name before the class is defined.
class VNKMetadataController;
class VNKPlayerController;

// One bit for each control, combined into the mask that controllableOptions() returns. For
// example, 0x1080 is play/pause (0x1000) plus skip next (0x80): testing it with 0x80 gives a
// non-zero result, testing it with 0x100 for seeking gives 0. A new option needs a bit of its own,
// agreed with the players that report it.
enum VNKPlayerControllableOptions : uint64_t {
    VNKPlayerControllableOptionVolume = 0x1,
    VNKPlayerControllableOptionShuffle = 0x2,
    VNKPlayerControllableOptionRepeat = 0x4,
    VNKPlayerControllableOptionAudioStream = 0x8,
    VNKPlayerControllableOptionVideoStream = 0x10,
    VNKPlayerControllableOptionSubtitleStream = 0x20,
    VNKPlayerControllableOptionSkipPrevious = 0x40,
    VNKPlayerControllableOptionSkipNext = 0x80,
    VNKPlayerControllableOptionSeekTo = 0x100,
    VNKPlayerControllableOptionStepBack = 0x200,
    VNKPlayerControllableOptionStepForward = 0x400,
    VNKPlayerControllableOptionStop = 0x800,
    VNKPlayerControllableOptionPlayPause = 0x1000,
};

// Every method is optional.
class VNKPlayerControllerDelegate {
public:
    virtual ~VNKPlayerControllerDelegate() = default;
    virtual void playerControllerPlayQueueDidUpdate(VNKPlayerController&) {}
    // Comes before the full metadata is refreshed for the new item, so use
    // playerControllerDidLoadFullMetadata to read that metadata.
    virtual void playerControllerPlayQueueCurrentObjectDidChange(VNKPlayerController&) {}
    virtual void playerControllerProgressDidChange(VNKPlayerController&) {}
    virtual void playerControllerBufferedTimeDidChange(VNKPlayerController&) {}
    virtual void playerControllerStateDidChange(VNKPlayerController&) {}
    // The metadata is null when the notification carried none of the expected class.
    virtual void playerControllerDidStartPlaying(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&) {}
    // The integer is the stop reason, 0 if none was given; the flag tells whether playback
    // continues, false if not stated. The metadata can be null here too.
    virtual void playerControllerDidStopPlayingReasonContinuing(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&, int64_t, bool) {}
    virtual void playerControllerDidStall(VNKPlayerController&) {}
    virtual void playerControllerDidChangeVolume(VNKPlayerController&) {}
    virtual void playerControllerDidChangeStreams(VNKPlayerController&) {}
    // The number is the seek target in seconds, or 0 if the notification named none.
    virtual void playerControllerDidObserveSeekTo(VNKPlayerController&, double) {}
    // A call to this is not always followed by playerControllerDidLoadFullMetadata: when the queue
    // moves on or a newer load starts, the answer of the older one is dropped in silence. A busy
    // indicator shown here should also react to a change of the current item.
    virtual void playerControllerWillLoadFullMetadata(VNKPlayerController&) {}
    virtual void playerControllerDidLoadFullMetadata(VNKPlayerController&) {}
    // This and the next method relay the events of the playback details object, so they come only
    // after setShouldUpdatePlaybackDetails(true).
    virtual void playerControllerWillUpdatePlaybackDetails(VNKPlayerController&) {}
    virtual void playerControllerDidUpdatePlaybackDetails(VNKPlayerController&) {}
};

// Takes part in the remote features: whether photos and videos show their places is the account's
// new-photos flag, read at every load of the full metadata.
class VNKPlayerController : public platform::runtime::Object, public VNKPlaybackDetailsDelegate, public VNKRemoteFeatureManagerParticipant {
public:
    VN_CLASS(VNKPlayerController, Object)
    using Completion = VNKPlayer::Completion;

    // The way to make a controller: the object ends up owned by a shared_ptr, which init() and
    // both switches depend on.
    static std::shared_ptr<VNKPlayerController> initWithPlayerContentType(std::shared_ptr<VNKPlayer> player, int64_t contentType);
    // Only stores its arguments; the subscriptions are left to init(), since shared_from_this()
    // cannot be used during construction. A null player is accepted here.
    VNKPlayerController(std::shared_ptr<VNKPlayer> player, int64_t contentType) : player_(std::move(player)), contentType_(contentType) {}
    void init() override;
    // Same player and type and the same two switches; no delegate, metadata or details.
    std::shared_ptr<VNKPlayerController> copy() const;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    int64_t contentType() const { return contentType_; }
    // Null when no delegate was set or when it has been destroyed. The returned pointer keeps the
    // delegate alive for the length of a call, so take it once, test it and use that copy.
    std::shared_ptr<VNKPlayerControllerDelegate> delegate() const { return delegate_.lock(); }
    // The controller does not keep the delegate alive; its owner must. Events that happened before
    // this call are not repeated for the new delegate.
    void setDelegate(std::weak_ptr<VNKPlayerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool shouldLoadFullMetadata() const { return shouldLoadFullMetadata_; }
    // Turning this on loads the metadata of the current item straight away if the queue has one,
    // and after that whenever the current item changes.
    void setShouldLoadFullMetadata(bool value);
    bool shouldUpdatePlaybackDetails() const { return shouldUpdatePlaybackDetails_; }
    void setShouldUpdatePlaybackDetails(bool value);
    // Null while the details switch is off, and a new object after each time it is turned on, so
    // do not keep the pointer across a change of the switch.
    const std::shared_ptr<VNKPlaybackDetails>& playbackDetails() const { return playbackDetails_; }
    // Null until a load has answered. A load still under way is kept apart and cannot be seen from
    // here.
    const std::shared_ptr<VNKMetadataController>& metadataController() const { return metadataController_; }
    std::shared_ptr<VNKMetadata> fullMetadata() const;

    // MARK: Queries
    std::shared_ptr<VNKPlayQueue> playQueue() const;
    // The playback state for the controller's content type. It is separate from the state of the
    // player's device, which isConnecting() reads.
    VNKPlayerState state() const;
    double duration() const;
    double progress() const;
    double bufferedTime() const;
    uint64_t controllableOptions() const;
    bool isLoadingContent() const;
    std::shared_ptr<VNKMetadata> loadingMetadata() const;
    std::vector<std::shared_ptr<VNKStream>> audioStreams() const;
    std::vector<std::shared_ptr<VNKStream>> subtitleStreams() const;
    // Null when the selected ID is not among the available streams; the subtitle counterpart works
    // the same way.
    std::shared_ptr<VNKStream> currentAudioStream() const;
    std::shared_ptr<VNKStream> currentSubtitleStream() const;
    int64_t selectedStreamIDWithType(int64_t streamType) const;
    // The server's subtitle streams take precedence over the tracks inside the media, so a screen
    // lists one kind or the other, never both.
    bool shouldIgnoreEmbeddedSubtitleMediaSelectionOptions() const { return !subtitleStreams().empty(); }
    std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> embeddedSubtitleMediaSelectionOptions() const;
    std::shared_ptr<platform::av::MediaSelectionOption> currentEmbeddedSubtitleMediaSelectionOption() const;
    std::shared_ptr<VNKServer> currentServer() const;
    // The values 0, 1 and 2 are the ones toggleRepeat() knows how to step through; 0 is also the
    // answer without a player.
    int64_t repeat() const;
    bool shuffle() const;
    uint64_t volume() const;
    bool isLocalPlayer() const { return player_ && player_->isLocalPlayer(); }
    bool usesDateBasedSeeking() const;
    std::optional<platform::foundation::Date> currentDate() const;
    std::optional<platform::foundation::Date> earliestSeekableDate() const;
    std::optional<platform::foundation::Date> latestSeekableDate() const;
    bool supportsAutomaticBitrate() const;
    // Lets a screen explain why skipping is unavailable, which canControlSkipNext() alone does not
    // tell.
    bool hasReachedSkipNextLimit() const;
    bool canChangeVideoEncodingQuality() const;

    // The checks in this group read the mask anew from the player at each call, so a result should
    // not be kept across state changes. Without a player the mask is 0 and they are all false.
    bool canControlVolume() const { return has(VNKPlayerControllableOptionVolume); }
    bool canControlShuffle() const { return has(VNKPlayerControllableOptionShuffle); }
    bool canControlRepeat() const { return has(VNKPlayerControllableOptionRepeat); }
    bool canControlAudioStream() const { return has(VNKPlayerControllableOptionAudioStream); }
    bool canControlVideoStream() const { return has(VNKPlayerControllableOptionVideoStream); }
    bool canControlSubtitleStream() const { return has(VNKPlayerControllableOptionSubtitleStream); }
    bool canControlSkipPrevious() const { return has(VNKPlayerControllableOptionSkipPrevious); }
    bool canControlSkipNext() const { return has(VNKPlayerControllableOptionSkipNext); }
    bool canControlSeekTo() const { return has(VNKPlayerControllableOptionSeekTo); }
    bool canControlStepBack() const { return has(VNKPlayerControllableOptionStepBack); }
    bool canControlStepForward() const { return has(VNKPlayerControllableOptionStepForward); }
    bool canControlStop() const { return has(VNKPlayerControllableOptionStop); }
    bool canControlPlayPause() const { return has(VNKPlayerControllableOptionPlayPause); }

    // MARK: Commands
    void pauseWithCompletionHandler(Completion completion = nullptr);
    void pause() { pauseWithCompletionHandler(); }
    void resumeWithCompletionHandler(Completion completion = nullptr);
    void resume() { resumeWithCompletionHandler(); }
    void skipNextWithCompletionHandler(Completion completion = nullptr);
    void skipNext() { skipNextWithCompletionHandler(); }
    void skipPreviousWithCompletionHandler(Completion completion = nullptr);
    void skipPrevious() { skipPreviousWithCompletionHandler(); }
    void stepBackWithCompletionHandler(Completion completion = nullptr);
    void stepBack() { stepBackWithCompletionHandler(); }
    void stepForwardWithCompletionHandler(Completion completion = nullptr);
    void stepForward() { stepForwardWithCompletionHandler(); }
    void seekToWithCompletionHandler(double seconds, Completion completion = nullptr);
    void seekTo(double seconds) { seekToWithCompletionHandler(seconds); }
    void skipToWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, Completion completion = nullptr);
    void skipTo(const std::shared_ptr<VNKPlayQueueMetadata>& item) { skipToWithCompletionHandler(item); }
    void stopWithReasonCompletionHandler(VNKPlaybackStopReason reason, Completion completion = nullptr);
    void stopWithReason(VNKPlaybackStopReason reason) { stopWithReasonCompletionHandler(reason); }
    void setRepeat(int64_t repeat);
    void setShuffle(bool shuffle);
    void setVolume(uint64_t volume);
    void selectStreamWithIDWithTypeCompletionHandler(int64_t streamID, int64_t streamType, Completion completion = nullptr);
    void selectStreamWithIDWithType(int64_t streamID, int64_t streamType) {
        selectStreamWithIDWithTypeCompletionHandler(streamID, streamType);
    }
    void selectEmbeddedSubtitleMediaSelectionOption(const std::shared_ptr<platform::av::MediaSelectionOption>& option);
    // Unlike the other commands, this one calls its completion even when there is nothing to act
    // on, with no error.
    void refreshPlayQueueWithCompletionHandler(Completion completion);
    void toggleRepeat();
    // The new value is the opposite of what the player reports at this moment, as no copy of the
    // shuffle setting is kept here.
    void toggleShuffle() { setShuffle(!shuffle()); }
    // Replay is sent to the player as a plain resume; no seek is issued from here.
    void postPlay_replay() { resume(); }
    void postPlay_playNext() { skipNext(); }
    // Has an effect only while playback details are switched on; otherwise the handler is not
    // called.
    void updatePlaybackDetailsWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> handler);

    // MARK: The player's device: its connections being tested, none active yet
    bool isConnecting() const { return player_ && player_->state() == VNKDeviceState::Connecting; }

    // MARK: Navigation of a remote player's own screens (no content type)
    void moveUpWithCompletionHandler(Completion completion = nullptr) { player_->moveUpWithCompletionHandler(std::move(completion)); }
    // The navigation calls use player_ without testing it, so the controller must have been given
    // a player. They pass no content type because they act on the remote player's own screens, not
    // on playback.
    void moveDownWithCompletionHandler(Completion completion = nullptr) { player_->moveDownWithCompletionHandler(std::move(completion)); }
    void moveLeftWithCompletionHandler(Completion completion = nullptr) { player_->moveLeftWithCompletionHandler(std::move(completion)); }
    void moveRightWithCompletionHandler(Completion completion = nullptr) { player_->moveRightWithCompletionHandler(std::move(completion)); }
    void goBackWithCompletionHandler(Completion completion = nullptr) { player_->goBackWithCompletionHandler(std::move(completion)); }
    void goHomeWithCompletionHandler(Completion completion = nullptr) { player_->goHomeWithCompletionHandler(std::move(completion)); }
    void selectWithCompletionHandler(Completion completion = nullptr) { player_->selectWithCompletionHandler(std::move(completion)); }
    void moveUp() { moveUpWithCompletionHandler(); }
    void moveDown() { moveDownWithCompletionHandler(); }
    void moveLeft() { moveLeftWithCompletionHandler(); }
    void moveRight() { moveRightWithCompletionHandler(); }
    void goBack() { goBackWithCompletionHandler(); }
    void goHome() { goHomeWithCompletionHandler(); }
    void select() { selectWithCompletionHandler(); }

    // MARK: Quality
    int64_t audioBitrate() const { return player_->audioBitrateWithContentType(contentType_); }
    // The quality getters and setters also require a player; there is no fallback value as in the
    // queries above.
    int64_t audioBoost() const { return player_->audioBoostWithContentType(contentType_); }
    int64_t subtitleSize() const { return player_->subtitleSizeWithContentType(contentType_); }
    bool autoAdjustQuality() const { return player_->autoAdjustQualityWithContentType(contentType_); }
    bool directPlay() const { return player_->directPlayWithContentType(contentType_); }
    bool directStream() const { return player_->directStreamWithContentType(contentType_); }
    // These setters pass a null completion, so their caller does not learn the outcome. Only the
    // video encoding quality has a variant with a completion.
    void setAudioBitrate(int64_t value) { player_->setAudioBitrateWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    void setAudioBoost(int64_t value) { player_->setAudioBoostWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    void setSubtitleSize(int64_t value) { player_->setSubtitleSizeWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    void setAutoAdjustQuality(bool value) { player_->setAutoAdjustQualityWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    void setDirectPlay(bool value) { player_->setDirectPlayWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    void setDirectStream(bool value) { player_->setDirectStreamWithContentTypeCompletionHandler(value, contentType_, nullptr); }
    std::shared_ptr<VNKMediaEncodingQuality> selectedVideoEncodingQuality() const {
        return player_->selectedVideoEncodingQualityWithContentType(contentType_);
    }
    std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualities() const {
        return player_->availableVideoEncodingQualitiesWithContentType(contentType_);
    }
    void setVideoEncodingQualityWithCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                      Completion completion = nullptr) {
        // Callers should ask canChangeVideoEncodingQuality() first: this call passes the quality
        // on without making that check.
        player_->setVideoEncodingQualityWithContentTypeCompletionHandler(quality, contentType_, std::move(completion));
    }
    void setVideoEncodingQuality(const std::shared_ptr<VNKMediaEncodingQuality>& quality) {
        setVideoEncodingQualityWithCompletionHandler(quality);
    }
    void resetVideoEncodingQuality() { player_->resetVideoEncodingQualityWithContentType(contentType_); }
    // Every change made in the block is announced as one.
    void performBatchQualityChanges(std::function<void()> changes) {
        player_->performBatchQualityChangesContentType(std::move(changes), contentType_);
    }

    // MARK: Play-queue editing
    void addPlayQueueMetadataPlayNextCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, bool playNext,
                                                       Completion completion = nullptr) {
        // Edits are sent to the player with the content type, not to the object that playQueue()
        // returns. Like the other editing calls, this needs a player.
        player_->addPlayQueueMetadataPlayNextContentTypeCompletionHandler(metadata, playNext, contentType_, std::move(completion));
    }
    void movePlayQueueMetadataAfterCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                     const std::shared_ptr<VNKPlayQueueMetadata>& after, Completion completion = nullptr) {
        player_->movePlayQueueMetadataAfterContentTypeCompletionHandler(item, after, contentType_, std::move(completion));
    }
    void removePlayQueueMetadataWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, Completion completion = nullptr) {
        player_->removePlayQueueMetadataContentTypeWithCompletionHandler(item, contentType_, std::move(completion));
    }
    void clearPlayQueueWithCompletionHandler(Completion completion = nullptr) {
        player_->clearPlayQueueWithContentTypeCompletionHandler(contentType_, std::move(completion));
    }

    // Observable keys: "connecting" (changes with the player's device state) and "fullMetadata".
    platform::foundation::Value valueForKey(const std::string& key) const override;

    // MARK: VNKPlaybackDetailsDelegate
    void playbackDetailsWillUpdate(VNKPlaybackDetails&) override;
    void playbackDetailsDidUpdate(VNKPlaybackDetails&) override;

private:
    // Yields true for a single bit; with several bits combined it would be true as soon as one of
    // them is set.
    bool has(uint64_t option) const { return (controllableOptions() & option) != 0; }
    void observePlayer(const std::string& name,
                       std::function<void(VNKPlayerController&, const platform::foundation::Notification&)> handler);
    // Must run after each change that affects which item's metadata is wanted. It can be called
    // repeatedly: metadata that is still current and needs no update is left alone.
    void updateFullMetadata();
    void setMetadataController(std::shared_ptr<VNKMetadataController> controller);

    // Set at construction and not replaced. The subscriptions are bound to this player's address,
    // so a controller for another player has to be a new object.
    std::shared_ptr<VNKPlayer> player_;
    // Also fixed at construction; the notification handlers compare against it at each delivery.
    int64_t contentType_;
    std::weak_ptr<VNKPlayerControllerDelegate> delegate_;
    bool shouldLoadFullMetadata_ = false;
    bool shouldUpdatePlaybackDetails_ = false;
    // Present while shouldUpdatePlaybackDetails_ is on. The two are changed together in the
    // setter.
    std::shared_ptr<VNKPlaybackDetails> playbackDetails_;
    // Holds only a controller whose load has answered. Assign it through setMetadataController(),
    // or observers of "fullMetadata" miss the change.
    std::shared_ptr<VNKMetadataController> metadataController_;
    // The full-metadata load under way and the item it loads: only its answer is stored.
    std::shared_ptr<VNKMetadataController> loadingMetadataController_;
    // Set and cleared together with the controller above. The item is kept separately so that
    // updateFullMetadata() can tell what is being loaded before there is an answer.
    std::shared_ptr<VNKMetadata> loadingMetadataItem_;
    // Filled by init() and kept as long as the controller. The handlers behind these tokens refer
    // to the controller weakly, so they do not prolong its life.
    std::vector<platform::foundation::NotificationToken> observers_;
    // Keeps the link from the player's "state" to the "connecting" key; it is set only when there
    // is a player.
    platform::runtime::ObservationToken playerStateObservation_;
};
