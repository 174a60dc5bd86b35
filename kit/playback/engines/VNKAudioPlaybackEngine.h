#pragma once
// The playback engine of music. It turns the play queue into a list of audio items for one
// gapless audio player, gives each queued item its own playback session and data source, and
// translates the player's reports into the engine reports of its base. Repeat one replays the
// track; repeat all queues the queue's first item after the last; station queues may limit
// skips forward. It never shows video.

#include "kit/playback/engines/VNKAudioDataSource.h"
#include "kit/playback/engines/VNKAudioPlayer.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// What the engine asks of the skip-next limit of station queues (the limiter adopts it).
class VNKAudioSkipNextLimit {
public:
    virtual ~VNKAudioSkipNextLimit() = default;
    virtual void updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) = 0;
    virtual bool hasReachedLimit() const = 0;
    virtual void registerSkipNext() = 0;
};

class VNKAudioPlaybackEngine : public VNKPlaybackEngine, public VNKAudioPlayerDelegate {
    VN_CLASS(VNKAudioPlaybackEngine, VNKPlaybackEngine)

    static constexpr int64_t kContentType = 2;  // VNKContentTypeAudio
    static constexpr int64_t kErrorNoPlaybackSession = 2;

    // Without a limit, skips forward are never limited.
    VNKAudioPlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider,
                           std::shared_ptr<VNKAudioDataSourceProvider> audioDataSourceProvider,
                           std::shared_ptr<VNKAudioSkipNextLimit> skipNextCountLimiter = nullptr);
    void init() override;
    ~VNKAudioPlaybackEngine() override;

    int64_t contentType() const override { return kContentType; }
    const std::shared_ptr<VNKAudioDataSourceProvider>& audioDataSourceProvider() const { return audioDataSourceProvider_; }
    const std::shared_ptr<VNKAudioSkipNextLimit>& skipNextCountLimiter() const { return skipNextCountLimiter_; }
    const VNKAudioPlayerPtr& player() const { return player_; }
    const std::map<std::string, VNKPlaybackSessionPtr>& sessions() const { return sessions_; }
    const std::shared_ptr<VNKPlayQueueMetadata>& metadataPreparedToPlay() const { return metadataPreparedToPlay_; }

    // MARK: Engine interface
    void prepareToPlayMetadataWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                  const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                  const std::shared_ptr<VNKAppContext>& appContext) override;
    void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKAppContext>& appContext) override;
    void playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerStartOffset(
        const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
        const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKContainer>& decisionContainer,
        double startOffset);
    void pause() override;
    void resume() override;
    void seekTo(double seconds) override;
    void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) override;
    void skipNext() override;
    void toggleShuffle();
    void toggleRepeat();
    uint64_t controllableOptions() const override;
    double duration() const override;
    double progress() const override;
    VNKPlayerState currentState() const;
    void updateState();
    void playQueueDidUpdate(const std::shared_ptr<VNKPlayQueue>& playQueue) override;
    void playQueueCurrentObjectDidChange(const std::shared_ptr<VNKPlayQueue>& playQueue) override;
    void handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response) override;
    // Never valid for music: each logs its assertion and answers nothing.
    std::shared_ptr<platform::av::PlayerLayer> playerLayer() const;
    std::shared_ptr<platform::av::Player> videoPlayer() const;

    // The session item of the item actually playing.
    VNKPlaybackSessionItemPtr currentPlaybackSessionItem() const;
    void destroyPlayer();

    // MARK: VNKAudioPlayerDelegate
    void audioPlayerDidChangeState(VNKAudioPlayer& player) override;
    void audioPlayerDidUpdateProgress(VNKAudioPlayer& player) override;
    void audioPlayerDidUpdateBufferedTime(VNKAudioPlayer& player) override;
    void audioPlayerWillWaitForFirstFrame(VNKAudioPlayer& player) override;
    void audioPlayerDidStall(VNKAudioPlayer& player) override;
    void audioPlayerDidFailToGenerateAudioURLForQueueItemWithIDError(VNKAudioPlayer& player, const std::string& queueItemID,
                                                                     const platform::ErrorPtr& error) override;
    void audioPlayerDidFailPlayingQueueItemWithIDError(VNKAudioPlayer& player, const std::string& queueItemID,
                                                       const platform::ErrorPtr& error) override;
    void audioPlayerDidStartPlayingItemWithQueueItemIDDecisionPart(VNKAudioPlayer& player, const std::string& queueItemID,
                                                                   const std::shared_ptr<VNKPart>& part) override;
    void audioPlayerWillRetryPlayingItemWithQueueItemID(VNKAudioPlayer& player, const std::string& queueItemID) override;
    void audioPlayerDidFinishPlayingItemWithQueueItemIDReason(VNKAudioPlayer& player, const std::string& queueItemID,
                                                              VNKAudioPlayerFinishReason reason) override;

private:
    std::shared_ptr<VNKAudioPlaybackEngine> self() { return std::static_pointer_cast<VNKAudioPlaybackEngine>(shared_from_this()); }
    void createPlayer();
    double startOffsetForMetadata(const std::shared_ptr<VNKPlayQueueMetadata>& metadata) const;
    VNKPlaybackSessionPtr playbackSessionWithMetadata(const std::shared_ptr<VNKPlayQueueMetadata>& metadata);
    VNKPlaybackSessionPtr playbackSessionWithPlayQueueItemID(const std::string& queueItemID) const;
    VNKAudioDataSourcePtr audioDataSourceWithPlaybackSession(const VNKPlaybackSessionPtr& session,
                                                             const std::shared_ptr<VNKContainer>& decisionContainer, double startOffset);
    void updateQueue();
    void _updateQueue();
    void queue(const std::vector<std::shared_ptr<VNKPlayQueueMetadata>>& items);
    void playbackDidFailWithServerConnectionLostError();
    bool playingTrackWasTakenOutOfQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) const;
    bool holdsTrackOfReplacedQueue() const;

    std::shared_ptr<VNKAudioDataSourceProvider> audioDataSourceProvider_;
    std::shared_ptr<VNKAudioSkipNextLimit> skipNextCountLimiter_;
    VNKAudioPlayerPtr player_;
    std::map<std::string, VNKPlaybackSessionPtr> sessions_;
    std::shared_ptr<VNKPlayQueueMetadata> metadataPreparedToPlay_;
    // Where a track being started begins, from the moment it becomes current until the player
    // holds it.
    std::optional<double> startingOffset_;
    // The queue the track playing was started from.
    std::optional<std::string> startedQueueID_;
    // While the stop of such a track is reported, its own position and length are read.
    bool stoppingRemovedTrack_ = false;
    // While the stop of a track held when a new queue took over is reported, its own position and
    // length are read.
    bool stoppingTrackOfReplacedQueue_ = false;
};
