#pragma once
// The engine that plays video on this device. Each item gets a playback session (which decides
// where the media comes from) and a fresh queue player holding exactly one player item, that of
// the session item at the start offset; the queue player's own advance is never used. The
// engine's state is derived from its flags and the player, never set by the operations
// themselves. The player layer lives as long as the engine, so a view showing it survives items.

#include "kit/model/VNKPlaybackServices.h"
#include "kit/playback/VNKPlaybackServerRouteObserver.h"
#include "kit/playback/engines/VNKAVPlayerAutoResumeController.h"
#include "kit/playback/engines/VNKAVQueuePlayer.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/engines/VNKPostPlayController.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/servers/VNKServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKBandwidthModel;
namespace platform::dispatch {
class Timer;
}

class VNKVideoPlaybackEngine : public VNKPlaybackEngine,
                               public VNKAVQueuePlayerDelegate,
                               public VNKAVPlayerAutoResumeControllerDelegate,
                               public VNKPlaybackSessionDelegate,
                               public VNKPlaybackServerRouteObserverDelegate {
public:
    VN_CLASS(VNKVideoPlaybackEngine, VNKPlaybackEngine)

    using StartCompletion = std::function<void(const platform::ErrorPtr& error)>;
    using CreatePlayerCompletion = std::function<void(bool success, const platform::ErrorPtr& error)>;
    // Facts of the device the background rule reads; tests replace them.
    struct Environment {
        std::function<bool()> hasExternalScreen;
        std::function<bool()> isPictureInPictureSupported;
        std::function<bool()> isAppInBackground;
    };

    static constexpr double kPeriodicObserverInterval = 1.0 / 30;
    static constexpr double kLiveMinimumBufferTimeToResume = 5;
    static constexpr double kLiveMaximumBufferingTime = 10;
    static constexpr unsigned kMaximumRestartAttempts = 5;
    static constexpr double kRestartDelayStep = 5;
    static constexpr double kMaximumRestartDelay = 15;
    static constexpr unsigned kMaximumPrematureSkipAttempts = 5;

    VNKVideoPlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider,
                           std::shared_ptr<VNKAVQueuePlayerProvider> avQueuePlayerProvider,
                           std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider);
    void init() override;
    ~VNKVideoPlaybackEngine() override;

    int64_t contentType() const override { return VNKContentTypeVideo; }
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }

    // MARK: State
    const VNKPlaybackSessionPtr& loadingPlaybackSession() const { return loadingPlaybackSession_; }
    const std::shared_ptr<platform::av::PlayerLayer>& playerLayer() const { return playerLayer_; }
    const VNKAVQueuePlayerPtr& player() const { return player_; }
    const VNKAVQueuePlayerPtr& videoPlayer() const { return player_; }
    const VNKAVPlayerAutoResumeControllerPtr& autoResumeController() const { return autoResumeController_; }
    const std::shared_ptr<VNKPlaybackServerRouteObserver>& serverRouteObserver() const { return serverRouteObserver_; }
    const std::shared_ptr<VNKPlayQueueMetadata>& metadataPreparedToPlay() const { return metadataPreparedToPlay_; }
    bool isLoadingVideo() const { return loadingVideo_; }
    bool isCurrentItemStalled() const { return currentItemStalled_; }
    bool isPaused() const { return paused_; }
    bool isRestartingPlayback() const { return restartingPlayback_; }
    bool isWaitingForPostPlayAction() const { return waitingForPostPlayAction_; }
    bool isWaitingForAdPlayback() const { return waitingForAdPlayback_; }
    VNKPlayerState currentState() const;
    bool isBuffering() const;
    bool isPlaybackProgressing() const;
    bool isCurrentTimeLoaded() const;
    bool isTranscoding() const;
    bool isAppInBackground() const;
    double playbackSessionDuration() const;
    double avPlayerDuration() const;
    bool shouldUseAVPlayerDuration() const;

    // MARK: The engine interface
    void prepareToPlayMetadataWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                  const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                  const std::shared_ptr<VNKAppContext>& appContext) override;
    void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKAppContext>& appContext) override;
    void pause() override;
    void resume() override;
    void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) override;
    void seekTo(double seconds) override;
    double progress() const override;
    double duration() const override;
    void playQueueDidUpdate(const std::shared_ptr<VNKPlayQueue>& playQueue) override;
    void playQueueCurrentObjectDidChange(const std::shared_ptr<VNKPlayQueue>& playQueue) override;
    // What the player has loaded ahead of the position now: it shrinks as playback moves on even
    // when nothing more loads.
    double bufferedTime() const override { return currentBufferedTime(); }
    double currentBufferedTime() const;
    uint64_t controllableOptions() const override;
    void handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) override;

    // MARK: Starting
    void playWithMediaSelectionOptionsPlaybackOptionsCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                       const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                       const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                       StartCompletion completion);
    void playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
        const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
        const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKContainer>& decision,
        StartCompletion completion);
    void preparePlaybackSessionForMetadataContainerWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerCompletionHandler(
        const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKContainer>& container,
        const std::shared_ptr<VNKMediaSelectionOptions>& options, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
        const std::shared_ptr<VNKContainer>& decision, StartCompletion completion);
    void createPlayerWithSessionStartOffsetCompletionHandler(const VNKPlaybackSessionPtr& session, double startOffset,
                                                             CreatePlayerCompletion completion);
    void handleErrorTryingToPlayMetadata(const platform::ErrorPtr& error, const std::shared_ptr<VNKPlayQueueMetadata>& metadata);
    void didFailToLoadMetadataWithErrorAndPrepare(const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const platform::ErrorPtr& error);
    void playbackDidFailWithServerConnectionLostError();

    // MARK: Restarts and recovery
    // Rebuilds the current item's session and player at an offset, keeping the item, the user's
    // pause and the selection; failed attempts are retried with growing delays, then given up.
    void restartCurrentSessionWithReason(VNKPlaybackRestartReason reason);
    void restartCurrentSessionWithReasonOffset(VNKPlaybackRestartReason reason, double offset);
    void restartSessionWithMetadataReasonOffsetNumberOfRetriesLastError(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                        VNKPlaybackRestartReason reason, double offset, unsigned retries,
                                                                        const platform::ErrorPtr& lastError);
    void didFailToRestartSessionForMetadataWithError(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                     const platform::ErrorPtr& error);
    void restartCurrentSessionWithNewPlaybackOptions() override;
    bool isTooSoonToFinish();
    void handleCurrentItemFinishedTooSoon();
    unsigned numberOfPrematureSkipAttempts() const { return numberOfPrematureSkipAttempts_; }

    // MARK: End of an item and post-play
    const std::shared_ptr<VNKPostPlayController>& currentPostPlayController() const { return currentPostPlayController_; }
    void preparePostPlayController();
    // Waiting pauses the engine; the transport commands then act on the post-play choice.
    void setWaitingForPostPlayAction(bool value);
    void postPlayResume();
    void postPlaySeekTo(double seconds);
    void postPlaySkipNext();
    void skipNext() override;

    // MARK: Streams, subtitles and media information
    // The player follows the server's stream selection once the item is loaded; without server
    // subtitle streams the stream's own closed captions are the choice, kept across restarts.
    std::vector<std::shared_ptr<VNKStream>> availableStreamsWithType(int64_t type) const override;
    std::shared_ptr<VNKStream> selectedStreamWithType(int64_t type) const override;
    std::vector<platform::av::MediaSelectionOptionPtr> embeddedMediaSelectionOptionsWithType(int64_t type) const override;
    platform::av::MediaSelectionOptionPtr selectedEmbeddedMediaSelectionOptionWithType(int64_t type) const override;
    void selectEmbeddedMediaSelectionOptionWithType(const platform::av::MediaSelectionOptionPtr& option, int64_t type) override;
    void handleTimelineResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) override;
    VNKPlayerSize currentSize() const override;
    float currentEstimatedBitrate() const override;
    float currentFrameRate() const override;
    std::optional<std::string> currentAudioCodec() const override;
    std::optional<std::string> currentVideoCodec() const override;
    int64_t currentAudioChannels() const override;
    int64_t currentBitrate() const;
    std::optional<std::string> currentResolutionDescription() const;
    int64_t originalBitrate() const;
    std::optional<std::string> originalResolutionDescription() const;
    VNKPlayerSize originalSize() const;
    // The position among the streams inside the media (sidecar streams left out), or none.
    std::optional<size_t> selectedIndexForStreamWithType(int64_t type) const;
    void setupPlayerWithPlayerItem(const platform::av::PlayerItemPtr& item);
    void disableClosedCaptions();
    void selectSubtitleStreamFromAsset(const platform::av::URLAssetPtr& asset);
    void selectAudioStream();
    void storeMediaSelectionOptions();
    void restoreMediaSelectionOptions();
    void clearStoredMediaSelectionOptions();
    bool hasStoredMediaSelectionOptions() const { return hasStoredMediaSelectionOptions_; }
    const platform::av::MediaSelectionOptionPtr& previousSubtitleMediaSelectionOption() const {
        return previousSubtitleMediaSelectionOption_;
    }
    const std::vector<std::shared_ptr<VNKBandwidthModel>>& bandwidthChanges() const { return bandwidthChanges_; }
    std::shared_ptr<VNKBandwidthModel> currentBandwidth() const;
    platform::av::AssetTrackPtr currentAVAssetTrackWithMediaType(const std::string& mediaType) const;
    std::optional<platform::av::FormatDescription> currentFormatDescriptionWithMediaType(const std::string& mediaType) const;
    std::optional<std::string> currentCodecWithMediaType(const std::string& mediaType) const;
    // The four characters of a codec code, most significant first, blanks trimmed at both ends.
    static std::string codecStringFromFourCharCode(const std::string& code);

    // MARK: Tearing down
    void destroyPlayer();
    void stopPlaybackSession() { stopPlaybackSessionWithItemUsageEndedHandler(nullptr); }
    void stopPlaybackSessionWithItemUsageEndedHandler(std::function<void()> handler);

    // MARK: Publishing
    void updateState();
    void didUpdatePlaybackDetails();
    void handleApplicationDidEnterBackgroundNotification();

    // MARK: VNKAVQueuePlayerDelegate
    void avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;
    void avQueuePlayerStatusDidChange(VNKAVQueuePlayer& player) override;
    void avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;
    void avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;
    void avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer& player) override;
    void avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer& player) override;
    void avQueuePlayerDidFinishPlayingQueue(VNKAVQueuePlayer& player) override;

    // MARK: VNKAVPlayerAutoResumeControllerDelegate
    bool isPlayerPausedForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return paused_; }
    bool isPlayerLoadingItemForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override {
        return loadingPlaybackSession_ != nullptr;
    }
    VNKPlayerState playerStateForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return state(); }
    std::string currentItemDescriptionForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override;
    void AVPlayerAutoResumeControllerNeedsToPause(VNKAVPlayerAutoResumeController&) override { pause(); }
    void AVPlayerAutoResumeControllerNeedsToResume(VNKAVPlayerAutoResumeController&) override { resume(); }

    // MARK: VNKPlaybackSessionDelegate and route observer
    void playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>& session,
                                                    const VNKPlaybackSessionItemPtr& item) override;
    void playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>& session) override;
    void playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(
        const std::shared_ptr<VNKPlaybackServerRouteObserver>& observer, const std::shared_ptr<VNKServer>& server) override;

    // MARK: Live TV: seeking by date and time shifting (VNKVideoPlaybackEngineLive.cpp)
    // Behind the latest seekable date by more than this, a live item is time-shifted.
    static constexpr double kLiveTimeshiftThreshold = 7;
    bool usesDateBasedSeeking() const override;
    std::optional<platform::foundation::Date> currentDate() const override;
    std::optional<platform::foundation::Date> earliestSeekableDate() const override;
    std::optional<platform::foundation::Date> latestSeekableDate() const override;
    void seekToDate(const platform::foundation::Date& date) override;
    bool isLive() const;
    bool isLiveTimeshifted() const;
    bool isPlayingLiveTV() const { return isLive(); }
    // Set only while a seek by date runs: the stream's date and the player's time as it began.
    const std::optional<platform::foundation::Date>& referenceDate() const { return referenceDate_; }
    platform::av::MediaTime referenceTime() const { return referenceTime_; }

    // MARK: Pre-roll ads (VNKVideoPlaybackEngineAds.cpp)
    const std::shared_ptr<VNKVASTAdController>& currentAdController() const { return currentAdController_; }
    void completedVASTAdPlayback(const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) override;

private:
    // Live TV (VNKVideoPlaybackEngineLive.cpp)
    std::shared_ptr<VNKMedia> liveProgrammeMedia() const;
    bool liveItemIsCurrent() const;
    double liveProgress() const;
    double liveDuration() const;
    void seekLiveToTime(double seconds);
    void updateLiveTimelineOffset();
    void followLiveStreamInState(VNKPlayerState state);
    std::shared_ptr<platform::dispatch::Timer> liveStandstillTimer_;
    std::optional<platform::foundation::Date> referenceDate_;
    platform::av::MediaTime referenceTime_ = platform::av::MediaTime::zero();

    // Pre-roll ads (VNKVideoPlaybackEngineAds.cpp): loads the item's ads, then either waits for
    // them to be played (keeping the start step) or runs the start step at once.
    void loadAdsBeforeStartingMetadataOptions(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                              const std::shared_ptr<VNKMediaSelectionOptions>& options, std::function<void()> startStep);
    std::shared_ptr<VNKVASTAdController> currentAdController_;
    std::function<void()> adsCompleted_;
    // The start step runs: the ads are behind it.
    bool startingAfterAds_ = false;

private:
    std::shared_ptr<VNKVideoPlaybackEngine> self() { return std::static_pointer_cast<VNKVideoPlaybackEngine>(shared_from_this()); }
    void setVideoPlaybackSession(const VNKPlaybackSessionPtr& session);
    void setPlayer(const VNKAVQueuePlayerPtr& player);
    void setLoadingVideo(bool value);
    void setCurrentItemStalled(bool value);
    void publishState(VNKPlayerState state);
    void setupPlayer();
    void observePlayerRateChanges();
    std::shared_ptr<VNKServer> sessionServer(const VNKPlaybackSessionPtr& session) const;

    std::shared_ptr<VNKAVQueuePlayerProvider> avQueuePlayerProvider_;
    std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider_;
    std::shared_ptr<platform::av::PlayerLayer> playerLayer_;
    VNKPlaybackSessionPtr loadingPlaybackSession_;
    VNKAVQueuePlayerPtr player_;
    platform::av::TimeObserverPtr periodicTimeObserver_;
    VNKAVPlayerAutoResumeControllerPtr autoResumeController_;
    std::shared_ptr<VNKPlaybackServerRouteObserver> serverRouteObserver_;
    std::shared_ptr<VNKPlayQueueMetadata> metadataPreparedToPlay_;
    platform::av::PlayerItemPtr observedItem_;
    // The error of a player item that left the player failed, until the player's queue ends.
    platform::ErrorPtr failedItemError_;
    // The running session's options, kept across a failed attempt that let the session go.
    std::shared_ptr<VNKPlaybackOptions> restartPlaybackOptions_;
    // Where the user sought while a restart was rebuilding the playback, or while a start was
    // loading: the restart starts there, or, when the attempt or the start was already loading,
    // seeks there once it has succeeded.
    std::optional<double> seekDuringRestart_;
    unsigned numberOfPrematureSkipAttempts_ = 0;
    bool loadingVideo_ = false;
    bool currentItemStalled_ = false;
    bool paused_ = false;
    bool shouldSetupPlayer_ = false;
    bool restartingPlayback_ = false;
    // A restart's attempt has begun its start and not yet answered.
    bool restartAttemptLoading_ = false;
    // Moves on with every start the user asks for, every stop and every accepted end of an item:
    // work begun for the playback before it (a restart attempt waiting for its turn, an ad
    // document still loading) no longer applies.
    uint64_t playbackGeneration_ = 0;
    // Moves on with every restart asked for afresh (not with its own retries): an attempt of an
    // earlier restart still waiting for its turn has been taken over by the newer one.
    uint64_t restartCycle_ = 0;
    void supersedePendingWork();
    bool playingEntryWasTakenOutOfQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) const;
    // The queue the item playing was started from.
    std::optional<std::string> startedQueueID_;
    // While the stop of an item taken out of its queue is reported, its own position and length
    // are read.
    bool stoppingRemovedEntry_ = false;
    bool holdsEntryOfReplacedQueue() const;
    // While the stop of an item held when a new queue took over is reported, its own position and
    // length are read.
    bool stoppingEntryOfReplacedQueue_ = false;
    bool waitingForPostPlayAction_ = false;
    bool waitingForAdPlayback_ = false;
    Environment environment_;
    platform::foundation::NotificationToken backgroundObserver_;

    // End of an item and post-play.
    std::shared_ptr<VNKPostPlayController> currentPostPlayController_;

    // Streams, subtitles and media information.
    bool hasStoredMediaSelectionOptions_ = false;
    platform::av::MediaSelectionOptionPtr previousSubtitleMediaSelectionOption_;
    // The item the stored choice was read from: its own late setup must not use the choice up.
    std::weak_ptr<platform::av::PlayerItem> storedSelectionItem_;
    std::vector<std::shared_ptr<VNKBandwidthModel>> bandwidthChanges_;
};
