#pragma once
// How long video has been playing since playback last stopped or the count was last reset. The
// post-play screen reads it to decide whether the next item may start by itself, and resets it
// on the user's own actions. Its calls are expected on one thread; it takes no lock.

#include "kit/playback/engines/VNKPlayerController.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>

class VNKPlayer;

constexpr int64_t VNKVideoPlaybackTimeControllerStateUnknown = -1;
constexpr int64_t VNKVideoPlaybackTimeControllerStateStopped = 0;
constexpr int64_t VNKVideoPlaybackTimeControllerStatePlaying = 1;  // time is counting
constexpr int64_t VNKVideoPlaybackTimeControllerStatePaused = 2;   // time is held

class VNKVideoPlaybackTimeController : public platform::runtime::Object, public VNKPlayerControllerDelegate {
    VN_CLASS(VNKVideoPlaybackTimeController, Object)

    explicit VNKVideoPlaybackTimeController(std::shared_ptr<VNKPlayer> player) : player_(std::move(player)) {}
    static std::shared_ptr<VNKVideoPlaybackTimeController> initWithPlayer(std::shared_ptr<VNKPlayer> player);
    void init() override;

    const std::shared_ptr<VNKPlayerController>& playerController() const { return playerController_; }
    // Seconds counted; 0 when stopped.
    double playbackTime() const;
    // The count starts again from now while playing, else from 0; the state stays.
    void resetTime();

    int64_t state() const { return state_; }
    void setState(int64_t state);
    double accumulatedPlaybackTime() const { return accumulatedPlaybackTime_; }
    void setAccumulatedPlaybackTime(double seconds) { accumulatedPlaybackTime_ = seconds; }
    // Seconds since 1970 at which the current playing stretch began.
    double initialPlaybackTime() const { return initialPlaybackTime_; }
    void setInitialPlaybackTime(double seconds) { initialPlaybackTime_ = seconds; }

    void playerControllerStateDidChange(VNKPlayerController& controller) override;

private:
    // The process clock, so tests move it by hand.
    static double currentTime();

    std::shared_ptr<VNKPlayer> player_;
    std::shared_ptr<VNKPlayerController> playerController_;
    int64_t state_ = VNKVideoPlaybackTimeControllerStateStopped;
    double accumulatedPlaybackTime_ = 0;
    double initialPlaybackTime_ = 0;
};
