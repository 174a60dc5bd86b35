#pragma once
// Plays music tracks back to back without gaps. One platform queue player plays the current
// track's platform item; ten quiet seconds after a track starts (or the queue last changed) the
// next track's platform item is made and enqueued behind it, so the platform player moves on
// without a pause. Never more than one track beyond the current one is made ahead, and never
// before the current one's own item exists. The same class tells true ends from premature ones,
// retries transient failures with growing delays and a limit, skips a stall in the last quarter
// second of a track and resumes playback that stays stuck in buffering. Main thread only.

#include "kit/playback/engines/VNKAVQueuePlayer.h"
#include "kit/playback/engines/VNKAudioDataSource.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAudioPlayer;
class VNKBlockDebouncer;
class VNKPart;

inline const std::string VNKAudioPlayerErrorDomain = "VNKAudioPlayerErrorDomain";
constexpr int64_t VNKAudioPlayerErrorMaximumTransientErrors = 1000;

// Where a seek lands in a track of that length (none known when not above 0): never before its
// start, nor past its end.
inline double VNKAudioSeekTarget(double seconds, double length) { return std::max(0.0, length > 0 ? std::min(seconds, length) : seconds); }

// Why an item left the player.
enum class VNKAudioPlayerFinishReason : int64_t { PlayedToEnd = 0, Stopped = 1 };

// Every call comes on the main thread; each is optional.
class VNKAudioPlayerDelegate {
public:
    virtual ~VNKAudioPlayerDelegate() = default;
    virtual void audioPlayerDidChangeState(VNKAudioPlayer&) {}
    virtual void audioPlayerDidUpdateProgress(VNKAudioPlayer&) {}
    virtual void audioPlayerDidUpdateBufferedTime(VNKAudioPlayer&) {}
    virtual void audioPlayerWillWaitForFirstFrame(VNKAudioPlayer&) {}
    virtual void audioPlayerDidStall(VNKAudioPlayer&) {}
    virtual void audioPlayerDidFailToGenerateAudioURLForQueueItemWithIDError(VNKAudioPlayer&, const std::string&,
                                                                             const platform::ErrorPtr&) {}
    virtual void audioPlayerDidFailPlayingQueueItemWithIDError(VNKAudioPlayer&, const std::string&, const platform::ErrorPtr&) {}
    virtual void audioPlayerDidStartPlayingItemWithQueueItemIDDecisionPart(VNKAudioPlayer&, const std::string&,
                                                                           const std::shared_ptr<VNKPart>&) {}
    virtual void audioPlayerWillRetryPlayingItemWithQueueItemID(VNKAudioPlayer&, const std::string&) {}
    virtual void audioPlayerDidFinishPlayingItemWithQueueItemIDReason(VNKAudioPlayer&, const std::string&, VNKAudioPlayerFinishReason) {}
};

class VNKAudioPlayer : public platform::runtime::Object, public VNKAVQueuePlayerDelegate, public VNKAudioPlayerItemDelegate {
    VN_CLASS(VNKAudioPlayer, Object)

    static constexpr double kProgressInterval = 1.0 / 3.0;
    static constexpr double kPlaybackProgressingDelay = 1.0;
    static constexpr double kPrepareNextItemDelay = 10.0;
    static constexpr uint64_t kMaximumTransientErrors = 5;
    static constexpr uint64_t kMaximumPrematureSkipAttempts = 3;
    static constexpr double kPrematureEndMargin = 5.0;
    static constexpr double kPrematureEndFactor = 0.98;
    static constexpr double kStallSkipRemaining = 0.25;
    static constexpr double kRetryDelayStep = 5.0;
    static constexpr double kMaximumRetryDelay = 20.0;
    static constexpr double kAutoResumeDelay = 60.0;
    static constexpr double kImmediateResumeLoadedAhead = 15.0;

    static std::shared_ptr<VNKAudioPlayer> create();
    VNKAudioPlayer() = default;
    void init() override;
    ~VNKAudioPlayer() override;

    std::shared_ptr<VNKAudioPlayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAudioPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    VNKPlayerState state() const { return state_; }
    const VNKAVQueuePlayerPtr& player() const { return player_; }
    const std::vector<VNKAudioPlayerItemPtr>& items() const { return items_; }
    VNKAudioPlayerItemPtr currentItem() const { return items_.empty() ? nullptr : items_[0]; }
    VNKAudioPlayerItemPtr nextItem() const { return items_.size() < 2 ? nullptr : items_[1]; }
    bool paused() const { return paused_; }
    bool loadingItem() const { return loadingItem_; }
    bool currentItemStalled() const { return currentItemStalled_; }
    bool playbackProgressing() const { return playbackProgressing_; }
    bool hasScheduledAutoResume() const { return hasScheduledAutoResume_; }
    double lastKnownProgress() const { return lastKnownProgress_; }
    double previousProgress() const { return previousProgress_; }
    double progress() const;
    double duration() const;
    double bufferedTime() const;
    std::optional<std::string> currentlyPlayingQueueItemID() const;
    uint64_t pendingQueueCount() const { return items_.empty() ? 0 : items_.size() - 1; }
    bool isBuffering() const;
    bool isCurrentTimeLoaded() const;
    bool isPlayingInForeground() const;

    // Whether the app is in the foreground now; the platform's application state by default.
    void setForegroundProbe(std::function<bool()> probe) { foregroundProbe_ = std::move(probe); }

    void playAudioDataSourceWithQueueItemID(const VNKAudioDataSourcePtr& dataSource, const std::string& queueItemID);
    void setQueuedAudioDataSourcesWithQueueItemIDs(const std::vector<VNKAudioDataSourcePtr>& dataSources,
                                                   const std::vector<std::string>& queueItemIDs);
    void clearQueue();
    void pause();
    void resume();
    void stop();
    void seekTo(double seconds);

    // MARK: Recovery (entry points)
    bool isTooSoonToFinish();
    void handleCurrentItemWasInvalidatedAtProgress(double progress);
    void handleNextItemAVPlayerItemWasInvalidated();
    void scheduleAttemptToResumePlaybackWhenBufferingIfNeeded();
    void actuallyTryToResumePlaybackWhenBuffering();

    // MARK: VNKAVQueuePlayerDelegate
    void avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;
    void avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;
    void avQueuePlayerStatusDidChange(VNKAVQueuePlayer& player) override;
    void avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer& player) override;
    void avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer& player) override;
    void avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer& player, const platform::av::PlayerItemPtr& item) override;

    // MARK: VNKAudioPlayerItemDelegate
    void audioPlayerItemActiveConnectionDidChange(const VNKAudioPlayerItemPtr& item) override;
    void audioPlayerItemDidLoseActiveConnection(const VNKAudioPlayerItemPtr& item) override;
    void audioPlayerItemPlaybackSessionDidExpire(const VNKAudioPlayerItemPtr& item) override;

private:
    std::shared_ptr<VNKAudioPlayer> self() { return std::static_pointer_cast<VNKAudioPlayer>(shared_from_this()); }
    void createPlayer();
    void releasePlayer();
    void playAudioPlayerItem(const VNKAudioPlayerItemPtr& item);
    // Plays the current item's newly made platform item, or handles its failure.
    void playPreparedCurrentItem(const VNKAudioPlayerItemPtr& item, const VNKAVPlayerItemPtr& avItem, const platform::ErrorPtr& error,
                                 bool wasInForeground);
    void playAudioWithAVPlayerItemStartOffset(const VNKAVPlayerItemPtr& avItem, double startOffset);
    void failToPrepareCurrentItem(const VNKAudioPlayerItemPtr& item, const platform::ErrorPtr& error, bool wasInForeground, double start);
    void prepareNextQueueItemIfNeeded();
    void prepareNextItemNow(const VNKAudioPlayerItemPtr& captured);
    void handleItemStartedPlaying();
    void handleItemFinishedPlaying();
    void handleCurrentItemFinishedTooSoon();
    void progressDidChange();
    double progressForItem(const VNKAudioPlayerItemPtr& item) const;
    double durationForItem(const VNKAudioPlayerItemPtr& item) const;
    void setPlaybackProgressing(bool value);
    void updateState();
    VNKPlayerState currentState() const;
    void setState(VNKPlayerState state);
    void performWithoutPlayerNotifications(const std::function<void()>& block);
    void observeLoadedTimeRanges(const platform::av::PlayerItemPtr& item);
    void unobserveItem(const platform::av::PlayerItem* item);
    bool appInForeground() const;
    bool shouldScheduleAttemptToResumePlaybackWhenBuffering() const;
    bool shouldTryToResumePlaybackWhenBuffering() const;
    void handleAudioPlayerItemWasInvalidated(const VNKAudioPlayerItemPtr& item);

    std::weak_ptr<VNKAudioPlayerDelegate> delegate_;
    VNKPlayerState state_ = VNKPlayerState::Stopped;
    VNKAVQueuePlayerPtr player_;
    std::vector<VNKAudioPlayerItemPtr> items_;
    platform::av::TimeObserverPtr periodicTimeObserver_;
    bool currentItemStalled_ = false;
    bool loadingItem_ = false;
    bool paused_ = false;
    bool playbackProgressing_ = false;
    std::shared_ptr<VNKBlockDebouncer> playbackProgressingDebouncer_;
    std::shared_ptr<VNKBlockDebouncer> prepareNextItemDebouncer_;
    double previousProgress_ = 0;
    double lastKnownProgress_ = 0;
    // Where the user sought while the current track had no platform item to seek (being made at
    // its start or ahead, or again after a transient error): the track plays from there instead
    // of from its start offset or from where it failed.
    std::optional<double> seekWhileLoading_;
    // Where a track that played out ended, while its end is being reported.
    std::optional<double> finishedProgress_;
    // Counts the makings of the current track (its start, each retry): only the latest one's
    // answer plays it, so an error during a retry starts the track over once, not twice.
    uint64_t currentItemLoad_ = 0;
    bool hasScheduledAutoResume_ = false;
    std::function<bool()> foregroundProbe_;
    // Tags the delayed auto-resume on the main run loop so it can be cancelled.
    std::shared_ptr<int> autoResumeOwner_ = std::make_shared<int>(0);
    std::vector<std::pair<const platform::av::PlayerItem*, platform::runtime::ObservationToken>> itemObservations_;
};
using VNKAudioPlayerPtr = std::shared_ptr<VNKAudioPlayer>;
