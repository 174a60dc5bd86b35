#pragma once
// The player, the queue player and the player layer. Main thread only. A player plays its current
// item at its rate on the shared clock; periodic time observers are run-loop timers of the main
// run loop. Key-value observable: "currentItem", "rate", "status"; a layer's "readyForDisplay".

#include "platform/av/PlayerItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Layer.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::dispatch {
class Timer;
}

namespace platform::av {

enum class PlayerStatus : int64_t { Unknown = 0, ReadyToPlay = 1, Failed = 2 };
enum class PlayerActionAtItemEnd : int64_t { Advance = 0, Pause = 1, None = 2 };

// Returned by addPeriodicTimeObserver; hand it back to removeTimeObserver.
class TimeObserver {
public:
    ~TimeObserver();
    struct State;
    std::shared_ptr<State> state;
};
using TimeObserverPtr = std::shared_ptr<TimeObserver>;

class Player : public runtime::Object {
    VN_CLASS(Player, Object)

    static std::shared_ptr<Player> create();
    static std::shared_ptr<Player> createWithPlayerItem(PlayerItemPtr item);
    ~Player() override;

    PlayerItemPtr currentItem() const { return currentItem_; }
    virtual void replaceCurrentItemWithPlayerItem(PlayerItemPtr item);

    double rate() const { return rate_; }
    void setRate(double rate);
    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    // Starts at once, without waiting for enough media to be loaded.
    void playImmediatelyAtRate(double rate);
    bool automaticallyWaitsToMinimizeStalling() const { return waitsToMinimizeStalling_; }
    void setAutomaticallyWaitsToMinimizeStalling(bool value) { waitsToMinimizeStalling_ = value; }
    PlayerActionAtItemEnd actionAtItemEnd() const { return actionAtItemEnd_; }
    void setActionAtItemEnd(PlayerActionAtItemEnd action) { actionAtItemEnd_ = action; }

    PlayerStatus status() const { return status_; }
    ErrorPtr error() const { return error_; }
    MediaTime currentTime() const;

    using SeekCompletion = std::function<void(bool finished)>;
    // A seek within the tolerances (zero for an exact seek); the completion runs on the main
    // thread, with false when a later seek replaced it.
    void seekToTime(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter, SeekCompletion completion = nullptr);
    void seekToTime(MediaTime time, SeekCompletion completion = nullptr);
    // Media with programme dates only; the completion answers false when the date is outside.
    void seekToDate(const foundation::Date& date, SeekCompletion completion = nullptr);

    // The block runs every `interval` of clock time while the player's time moves, and once where
    // each seek lands (playing or paused), on `queue` (the main queue when null).
    TimeObserverPtr addPeriodicTimeObserverForInterval(MediaTime interval, dispatch::DispatchQueuePtr queue,
                                                       std::function<void(MediaTime)> block);
    void removeTimeObserver(const TimeObserverPtr& observer);

    float volume() const { return volume_; }
    void setVolume(float volume) { volume_ = volume; }
    bool isMuted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }
    bool allowsExternalPlayback() const { return allowsExternalPlayback_; }
    void setAllowsExternalPlayback(bool value) { allowsExternalPlayback_ = value; }
    bool isExternalPlaybackActive() const { return externalPlaybackActive_; }
    // Tests and the route stand-in say when an external route takes the output.
    void setExternalPlaybackActive(bool active);

    foundation::Value valueForKey(const std::string& key) const override;

protected:
    Player() = default;
    void setCurrentItem(PlayerItemPtr item);
    // The current item played to its end or failed while playing.
    virtual void currentItemDidPlayToEnd(const PlayerItemPtr& item);
    virtual void currentItemDidFail(const PlayerItemPtr& item);

private:
    // Whether this player keeps the app running in the background (it plays, in the playback
    // category), told to the application whenever that may have changed.
    void updateBackgroundAudio();
    void updateTimeObserverTimers();
    bool playingBackgroundAudio_ = false;
    friend class PlayerItem;
    void itemStatusDidChange(const PlayerItemPtr& item);
    void timeDidJump();

    PlayerItemPtr currentItem_;
    double rate_ = 0;
    bool waitsToMinimizeStalling_ = true;
    PlayerActionAtItemEnd actionAtItemEnd_ = PlayerActionAtItemEnd::Pause;
    PlayerStatus status_ = PlayerStatus::Unknown;
    ErrorPtr error_;
    float volume_ = 1;
    bool muted_ = false;
    bool allowsExternalPlayback_ = true;
    bool externalPlaybackActive_ = false;
    std::vector<TimeObserverPtr> timeObservers_;
    uint64_t seekGeneration_ = 0;
};
using PlayerPtr = std::shared_ptr<Player>;

class QueuePlayer : public Player {
    VN_CLASS(QueuePlayer, Player)

    static std::shared_ptr<QueuePlayer> create();
    static std::shared_ptr<QueuePlayer> createWithItems(std::vector<PlayerItemPtr> items);

    std::vector<PlayerItemPtr> items() const { return items_; }
    void advanceToNextItem();
    bool canInsertItemAfterItem(const PlayerItemPtr& item, const PlayerItemPtr& afterItem) const;
    // After `afterItem`, or at the end when it is null.
    void insertItemAfterItem(PlayerItemPtr item, const PlayerItemPtr& afterItem);
    void removeItem(const PlayerItemPtr& item);
    void removeAllItems();
    void replaceCurrentItemWithPlayerItem(PlayerItemPtr item) override;

protected:
    QueuePlayer() { setActionAtItemEnd(PlayerActionAtItemEnd::Advance); }
    void currentItemDidPlayToEnd(const PlayerItemPtr& item) override;
    void currentItemDidFail(const PlayerItemPtr& item) override;

private:
    void makeFrontCurrent();
    std::vector<PlayerItemPtr> items_;
};
using QueuePlayerPtr = std::shared_ptr<QueuePlayer>;

// How a player layer fits its video into its bounds.
inline const std::string LayerVideoGravityResizeAspect = "resizeAspect";
inline const std::string LayerVideoGravityResizeAspectFill = "resizeAspectFill";
inline const std::string LayerVideoGravityResize = "resize";

// Shows a player's video: ready for display once the current item's first video frame is there.
// A layer like any other, so a view can hold it among its sublayers.
class PlayerLayer : public ui::Layer {
    VN_CLASS(PlayerLayer, ui::Layer)

    static std::shared_ptr<PlayerLayer> playerLayerWithPlayer(PlayerPtr player);

    PlayerPtr player() const { return player_; }
    void setPlayer(PlayerPtr player);
    bool isReadyForDisplay() const { return readyForDisplay_; }
    const std::string& videoGravity() const { return videoGravity_; }
    void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }

    foundation::Value valueForKey(const std::string& key) const override;

private:
    PlayerLayer() = default;
    void observeCurrentItem();
    void refresh();

    PlayerPtr player_;
    bool readyForDisplay_ = false;
    std::string videoGravity_ = "resizeAspect";
    runtime::ObservationToken playerObservation_;
    runtime::ObservationToken itemObservation_;
};
using PlayerLayerPtr = std::shared_ptr<PlayerLayer>;

}  // namespace platform::av
