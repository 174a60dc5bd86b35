/*
 * Counts playing time without a timer: it keeps the total of the finished stretches and the moment
 * the running one began, and adds them up when asked. The player controller, bound to the video
 * content type, reports state changes; these are reduced to playing, paused or stopped and handed
 * to setState, which opens, closes or clears a stretch.
 */
#include "kit/playback/view/VNKVideoPlaybackTimeController.h"

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <charconv>

std::shared_ptr<VNKVideoPlaybackTimeController> VNKVideoPlaybackTimeController::initWithPlayer(std::shared_ptr<VNKPlayer> player) {
    return vn::make<VNKVideoPlaybackTimeController>(std::move(player));
}

void VNKVideoPlaybackTimeController::init() {
    Object::init();
    if (!player_) return;
    playerController_ = VNKPlayerController::initWithPlayerContentType(player_, VNKContentTypeVideo);
    // Done here and not in the constructor because shared_from_this() needs an owning shared
    // pointer to exist already.
    playerController_->setDelegate(std::static_pointer_cast<VNKVideoPlaybackTimeController>(shared_from_this()));
}

double VNKVideoPlaybackTimeController::currentTime() { return platform::foundation::Date::now().timeIntervalSince1970(); }

double VNKVideoPlaybackTimeController::playbackTime() const {
    switch (state_) {
        case VNKVideoPlaybackTimeControllerStatePaused: return accumulatedPlaybackTime_;
        // With 40 seconds held and a stretch begun at 1000, a reading at 1015 gives 55.
        case VNKVideoPlaybackTimeControllerStatePlaying: return accumulatedPlaybackTime_ + (currentTime() - initialPlaybackTime_);
        case VNKVideoPlaybackTimeControllerStateStopped: return 0;
        default: VNK_ASSERT(false, "Unexpected state unknown"); return 0;
    }
}

void VNKVideoPlaybackTimeController::resetTime() {
    accumulatedPlaybackTime_ = 0;
    initialPlaybackTime_ = state_ == VNKVideoPlaybackTimeControllerStatePlaying ? currentTime() : 0;
}

void VNKVideoPlaybackTimeController::playerControllerStateDidChange(VNKPlayerController& controller) {
    const auto playerState = controller.state();
    // Buffering counts as paused, so waiting for data adds no time but keeps what was counted.
    // Other player states, failures included, stop the count and clear it.
    if (playerState == VNKPlayerState::Playing || playerState == VNKPlayerState::Paused || playerState == VNKPlayerState::Buffering)
        setState(playerState == VNKPlayerState::Playing ? VNKVideoPlaybackTimeControllerStatePlaying
                                                        : VNKVideoPlaybackTimeControllerStatePaused);
    else
        setState(VNKVideoPlaybackTimeControllerStateStopped);
}

void VNKVideoPlaybackTimeController::setState(int64_t state) {
    // A repeated playing state must not pass: it would move the start of the stretch to now and
    // lose the time since it began.
    if (state == state_) return;
    const int64_t previous = state_;
    state_ = state;
    if (state == VNKVideoPlaybackTimeControllerStatePlaying) {
        initialPlaybackTime_ = currentTime();
    } else if (state == VNKVideoPlaybackTimeControllerStateStopped) {
        accumulatedPlaybackTime_ = 0;
        initialPlaybackTime_ = 0;
    } else if (state == VNKVideoPlaybackTimeControllerStatePaused && previous == VNKVideoPlaybackTimeControllerStatePlaying) {
        // Only leaving the playing state closes a stretch. Going from stopped to paused has none,
        // and with a start of 0 it would add all the seconds since 1970.
        accumulatedPlaybackTime_ += currentTime() - initialPlaybackTime_;
    }
    char text[32];
    // Comes last because playbackTime() works from the state and times set above.
    auto end = std::to_chars(text, text + sizeof text, playbackTime()).ptr;
    VN_LOG_VERBOSE("Accumulated video playback time: " + std::string(text, end) + " seconds");
}
