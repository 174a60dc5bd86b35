#pragma once
// A player item: one asset's presentation state. Its times run on the shared clock while a player
// plays it (position = anchor + elapsed x effective rate); the URL's MediaScript says how fast it
// loads and when it stalls, fails or ends early. Main thread only; changes are announced by
// key-value observation ("status", "playbackBufferEmpty", "playbackLikelyToKeepUp",
// "loadedTimeRanges", "tracks", "presentationSize", "duration") and by the notifications below.

#include "platform/av/MediaTime.h"
#include "platform/av/URLAsset.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::av {

class Player;

enum class PlayerItemStatus : int64_t { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

// Posted by the item on the main thread.
inline const std::string PlayerItemDidPlayToEndTimeNotification = "PlayerItemDidPlayToEndTimeNotification";
inline const std::string PlayerItemFailedToPlayToEndTimeNotification = "PlayerItemFailedToPlayToEndTimeNotification";
inline const std::string PlayerItemFailedToPlayToEndTimeErrorKey = "PlayerItemFailedToPlayToEndTimeErrorKey";
inline const std::string PlayerItemPlaybackStalledNotification = "PlayerItemPlaybackStalledNotification";
inline const std::string PlayerItemNewAccessLogEntryNotification = "PlayerItemNewAccessLogEntryNotification";
inline const std::string PlayerItemNewErrorLogEntryNotification = "PlayerItemNewErrorLogEntryNotification";
// Posted with the item as sender whenever the rate at which its time really moves changes.
inline const std::string TimebaseEffectiveRateChangedNotification = "TimebaseEffectiveRateChangedNotification";

// The key of a text style rule giving subtitles' size as a percentage of the normal size.
inline const std::string TextMarkupAttributeRelativeFontSize = "TextMarkupAttributeRelativeFontSize";

// One entry of an item's access or error log: its values are read by key.
class PlayerItemLogEvent : public runtime::Object {
    VN_CLASS(PlayerItemLogEvent, Object)
    foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const foundation::Value& value, const std::string& key) override;

protected:
    mutable std::mutex valuesMutex_;
    foundation::Dictionary values_;
};

// Keys: numberOfMediaRequests, playbackStartDate, URI, serverAddress, numberOfServerAddressChanges,
// playbackSessionID, playbackStartOffset, segmentsDownloadedDuration, durationWatched,
// numberOfStalls, numberOfBytesTransferred, transferDuration, observedBitrate, indicatedBitrate,
// numberOfDroppedVideoFrames, startupTime, downloadOverdue, observedMaxBitrate, observedMinBitrate,
// observedBitrateStandardDeviation, playbackType, mediaRequestsWWAN, switchBitrate.
class PlayerItemAccessLogEvent : public PlayerItemLogEvent {
    VN_CLASS(PlayerItemAccessLogEvent, PlayerItemLogEvent)
};
// Keys: date, URI, serverAddress, playbackSessionID, errorStatusCode, errorDomain, errorComment.
class PlayerItemErrorLogEvent : public PlayerItemLogEvent {
    VN_CLASS(PlayerItemErrorLogEvent, PlayerItemLogEvent)
};

class PlayerItemTrack : public runtime::Object {
    VN_CLASS(PlayerItemTrack, Object)
    explicit PlayerItemTrack(AssetTrackPtr track) : assetTrack_(std::move(track)) {}
    const AssetTrackPtr& assetTrack() const { return assetTrack_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    AssetTrackPtr assetTrack_;
    bool enabled_ = true;
};
using PlayerItemTrackPtr = std::shared_ptr<PlayerItemTrack>;

class PlayerItem : public runtime::Object {
    VN_CLASS(PlayerItem, Object)

    // Starts reading the asset's keys at once; the item is ready (or failed) when they are loaded
    // and the script's load delay has passed.
    static std::shared_ptr<PlayerItem> create(URLAssetPtr asset);
    ~PlayerItem() override;

    const URLAssetPtr& asset() const { return asset_; }
    PlayerItemStatus status() const { return status_; }
    ErrorPtr error() const { return error_; }

    MediaTime currentTime() const;
    // The asset's duration once the item is ready; invalid before, indefinite for live media.
    MediaTime duration() const;
    std::vector<TimeRange> loadedTimeRanges() const;
    std::vector<TimeRange> seekableTimeRanges() const;
    // The date of the current position for media with programme dates (live scripts, playlists
    // without an end whose segments carry dates).
    std::optional<foundation::Date> currentDate() const;
    bool isPlaybackBufferEmpty() const { return bufferEmpty_; }
    bool isPlaybackLikelyToKeepUp() const { return likelyToKeepUp_; }
    bool isPlaybackBufferFull() const;
    // Width and height of the video, 0 x 0 without video or before the item is ready.
    std::pair<int, int> presentationSize() const;
    const std::vector<PlayerItemTrackPtr>& tracks() const { return tracks_; }
    // The rate at which the item's time moves now (0 while paused, stalled, ended or not ready).
    double timebaseRate() const { return effectiveRate_; }

    std::vector<std::shared_ptr<PlayerItemAccessLogEvent>> accessLog() const { return accessLog_; }
    std::vector<std::shared_ptr<PlayerItemErrorLogEvent>> errorLog() const { return errorLog_; }

    void selectMediaOptionInMediaSelectionGroup(const MediaSelectionOptionPtr& option, const MediaSelectionGroupPtr& group);
    MediaSelectionOptionPtr selectedMediaOptionInMediaSelectionGroup(const MediaSelectionGroupPtr& group) const;

    // Settings the playback code sets and reads back.
    bool canUseNetworkResourcesForLiveStreamingWhilePaused() const { return networkWhilePaused_; }
    void setCanUseNetworkResourcesForLiveStreamingWhilePaused(bool value) { networkWhilePaused_ = value; }
    const std::vector<foundation::Dictionary>& textStyleRules() const { return textStyleRules_; }
    void setTextStyleRules(std::vector<foundation::Dictionary> rules) { textStyleRules_ = std::move(rules); }

    // Media seconds a real-time item reads ahead of its position; 0 reads ahead without limit.
    double preferredForwardBufferDuration() const { return forwardBufferDuration_; }
    void setPreferredForwardBufferDuration(double seconds);

    // A first video frame is there to show (the media's first frame decoded, or scripted video).
    bool hasVideoFrame() const;
    // The last seek asked of the item: target and tolerances.
    struct SeekRecord {
        MediaTime time;
        MediaTime toleranceBefore;
        MediaTime toleranceAfter;
    };
    std::optional<SeekRecord> lastSeek() const { return lastSeek_; }

    foundation::Value valueForKey(const std::string& key) const override;

    struct Demuxer;

protected:
    // For subclasses: construct, then startLoading once a shared_ptr owns the item.
    explicit PlayerItem(URLAssetPtr asset);
    void startLoading();

private:
    friend class Player;
    void assetDidLoad();
    void becomeReady();
    void fail(ErrorPtr error, bool whilePlaying);
    void addErrorLogEvent(const ErrorPtr& error);

    // Driven by the player that plays the item.
    void attachToPlayer(const std::shared_ptr<Player>& player);
    void detachFromPlayer();
    void setPlayerRate(double rate);
    void seekTo(MediaTime time, MediaTime before, MediaTime after);
    void settle();
    void updateEffectiveRate();
    void reschedule();
    void handleEvent();
    void endStall();
    double now() const;
    void scheduleAt(const std::string& name, double dueClock, void (PlayerItem::*step)());
    double position() const;
    double endPosition() const;
    double loadedEnd() const;
    double liveEdge() const;
    // Live: a scripted live stream, or real media of a playlist without an end.
    bool isLive() const;
    double liveWindow() const;
    void setBufferState(bool empty, bool likelyToKeepUp);
    // Real-time loading (a script's realTime): the worker's progress, on the main thread.
    void startDemuxing();
    void demuxDidProgress();
    void updateDemuxLimit();
    void scheduleLoadingTick();
    double loadedStart() const;
    bool enoughLoadedAhead() const;

    URLAssetPtr asset_;
    MediaScript script_;
    std::shared_ptr<int> timerOwner_ = std::make_shared<int>(0);
    std::weak_ptr<Player> player_;
    PlayerItemStatus status_ = PlayerItemStatus::Unknown;
    ErrorPtr error_;
    std::vector<PlayerItemTrackPtr> tracks_;
    std::vector<std::shared_ptr<PlayerItemAccessLogEvent>> accessLog_;
    std::vector<std::shared_ptr<PlayerItemErrorLogEvent>> errorLog_;
    std::vector<std::pair<MediaSelectionGroupPtr, MediaSelectionOptionPtr>> selections_;
    std::vector<foundation::Dictionary> textStyleRules_;
    bool networkWhilePaused_ = false;
    bool bufferEmpty_ = true;
    bool likelyToKeepUp_ = false;

    // Simulated timing (clock seconds are monotonic seconds of the shared clock).
    double playerRate_ = 0;
    double effectiveRate_ = 0;
    double anchorPosition_ = 0;
    double anchorClock_ = 0;
    double readyClock_ = 0;
    double loadStartPosition_ = 0;
    double loadStartClock_ = 0;
    bool stalled_ = false;
    bool stallDone_ = false;
    bool ended_ = false;
    std::optional<double> nowOverride_;
    std::optional<SeekRecord> lastSeek_;
    double forwardBufferDuration_ = 0;
    std::shared_ptr<Demuxer> demuxer_;
    // A real playlist without an end: where its segments end, and its first segment's date.
    std::optional<double> playlistEdge_;
    std::optional<foundation::Date> programDate_;
};
using PlayerItemPtr = std::shared_ptr<PlayerItem>;

}  // namespace platform::av
