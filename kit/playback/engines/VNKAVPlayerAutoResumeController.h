#pragma once
// Gets a player going again after it stalled for buffering, so that playback never stays in
// buffering for ever: it resumes when enough is loaded ahead, when the item is likely to keep up,
// or after a maximum waiting time. The owner forwards its player's events and is asked to pause
// or resume; every answer about the owner's state is read from the delegate on each use. Main
// thread only.

#include "kit/Foundation/VNKUtils.h"
#include "platform/av/Player.h"

#include <memory>
#include <string>

namespace platform::dispatch {
class RunLoop;
}

class VNKAVPlayerAutoResumeController;

class VNKAVPlayerAutoResumeControllerDelegate {
public:
    virtual ~VNKAVPlayerAutoResumeControllerDelegate() = default;
    virtual bool isPlayerPausedForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController& controller) = 0;
    virtual bool isPlayerLoadingItemForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController& controller) = 0;
    virtual VNKPlayerState playerStateForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController& controller) = 0;
    virtual std::string currentItemDescriptionForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController& controller) = 0;
    virtual void AVPlayerAutoResumeControllerNeedsToPause(VNKAVPlayerAutoResumeController& controller) = 0;
    virtual void AVPlayerAutoResumeControllerNeedsToResume(VNKAVPlayerAutoResumeController& controller) = 0;
};

class VNKAVPlayerAutoResumeController : public platform::runtime::Object {
    VN_CLASS(VNKAVPlayerAutoResumeController, Object)

    static std::shared_ptr<VNKAVPlayerAutoResumeController> initWithAVPlayer(platform::av::PlayerPtr player);
    ~VNKAVPlayerAutoResumeController() override;

    const platform::av::PlayerPtr& player() const { return player_; }
    std::shared_ptr<VNKAVPlayerAutoResumeControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAVPlayerAutoResumeControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    double minimumBufferTimeToResumeAfterStall() const { return minimumBufferTime_; }
    void setMinimumBufferTimeToResumeAfterStall(double seconds) { minimumBufferTime_ = seconds; }
    double maximumBufferingTimeBeforeTryingToResume() const { return maximumBufferingTime_; }
    void setMaximumBufferingTimeBeforeTryingToResume(double seconds) { maximumBufferingTime_ = seconds; }
    bool hasScheduledAutoResume() const { return hasScheduledAutoResume_; }

    // Events the owner forwards.
    void handlePlayerStateChanged();
    void handleAVPlayerStatusChanged();
    void handleAVPlayerIsLikelyToKeepUp();
    void handleBufferedTimeChangedForItem(const platform::av::PlayerItemPtr& item);

private:
    explicit VNKAVPlayerAutoResumeController(platform::av::PlayerPtr player) : player_(std::move(player)) {}

    bool isPaused();
    bool isLoadingItem();
    VNKPlayerState state();
    bool canScheduleAutoResume();
    void scheduleAutoResumeIfNeeded();
    void tryToResume();
    void cancelScheduledAttempts();

    platform::av::PlayerPtr player_;
    std::weak_ptr<VNKAVPlayerAutoResumeControllerDelegate> delegate_;
    double minimumBufferTime_ = 15;
    double maximumBufferingTime_ = 60;
    bool hasScheduledAutoResume_ = false;
    // Tags this controller's delayed attempts on the run loop that armed them.
    std::shared_ptr<int> attemptOwner_ = std::make_shared<int>(0);
    platform::dispatch::RunLoop* attemptLoop_ = nullptr;
};
using VNKAVPlayerAutoResumeControllerPtr = std::shared_ptr<VNKAVPlayerAutoResumeController>;
