/*
 * Watches a player through events its owner forwards and asks the delegate to resume playback when
 * buffering has lasted too long or enough media has loaded. A state or status change arms one
 * delayed attempt on the current run loop, while the buffered-time and keep-up events can attempt
 * at once. Both paths end in tryToResume, which drops the pending attempt, asks the delegate and
 * may arm the next one. The flag hasScheduledAutoResume_ ties them together by allowing a single
 * pending attempt at a time.
 */
#include "kit/playback/engines/VNKAVPlayerAutoResumeController.h"

#include "kit/playback/VNKAVFoundationAdditions.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <sstream>

namespace {

const std::string attemptName = "VNKAVPlayerAutoResumeController.tryToResume";

std::string secondsText(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace

std::shared_ptr<VNKAVPlayerAutoResumeController> VNKAVPlayerAutoResumeController::initWithAVPlayer(platform::av::PlayerPtr player) {
    return std::shared_ptr<VNKAVPlayerAutoResumeController>(new VNKAVPlayerAutoResumeController(std::move(player)));
}

VNKAVPlayerAutoResumeController::~VNKAVPlayerAutoResumeController() { cancelScheduledAttempts(); }

// Without a delegate every answer is false or unknown, so nothing is ever armed or attempted.
bool VNKAVPlayerAutoResumeController::isPaused() {
    auto d = delegate();
    return d && d->isPlayerPausedForAVPlayerAutoResumeController(*this);
}

bool VNKAVPlayerAutoResumeController::isLoadingItem() {
    auto d = delegate();
    return d && d->isPlayerLoadingItemForAVPlayerAutoResumeController(*this);
}

VNKPlayerState VNKAVPlayerAutoResumeController::state() {
    auto d = delegate();
    return d ? d->playerStateForAVPlayerAutoResumeController(*this) : VNKPlayerState::Unknown;
}

bool VNKAVPlayerAutoResumeController::canScheduleAutoResume() {
    // A new attempt needs a buffering player, no item being loaded and nothing pending. Repeated
    // events during one stall therefore neither stack attempts nor push back the one already
    // waiting.
    return state() == VNKPlayerState::Buffering && !isLoadingItem() && !hasScheduledAutoResume_;
}

void VNKAVPlayerAutoResumeController::scheduleAutoResumeIfNeeded() {
    if (!canScheduleAutoResume()) return;
    hasScheduledAutoResume_ = true;
    VN_LOG_DEBUG("Scheduling auto resume after " + secondsText(maximumBufferingTime_) + " seconds");
    // The loop is remembered because the cancel must go to the loop that holds the attempt.
    attemptLoop_ = &platform::dispatch::RunLoop::current();
    // The pending block holds only a weak reference, so a waiting attempt does not keep the
    // controller alive.
    std::weak_ptr<VNKAVPlayerAutoResumeController> weak = std::static_pointer_cast<VNKAVPlayerAutoResumeController>(shared_from_this());
    attemptLoop_->performAfterDelay(attemptOwner_, attemptName, maximumBufferingTime_, [weak] {
        if (auto me = weak.lock()) me->tryToResume();
    });
}

void VNKAVPlayerAutoResumeController::cancelScheduledAttempts() {
    // The loop is null until something has been armed. The flag is left as it is here; tryToResume
    // clears it itself before calling this.
    if (attemptLoop_) attemptLoop_->cancelPerforms(attemptOwner_.get(), attemptName);
}

void VNKAVPlayerAutoResumeController::tryToResume() {
    // Cleared first, since canScheduleAutoResume refuses while it is set and the re-arming at the
    // end would then do nothing.
    hasScheduledAutoResume_ = false;
    cancelScheduledAttempts();
    if (isLoadingItem()) return;
    auto current = state();
    // Playing is accepted as well as Buffering; in any other state the attempt ends without
    // re-arming, and a later forwarded event has to start the cycle again.
    if (current != VNKPlayerState::Playing && current != VNKPlayerState::Buffering) return;
    VN_LOG_DEBUG("Trying to resume playback to avoid eternal buffering...");
    if (auto d = delegate()) d->AVPlayerAutoResumeControllerNeedsToResume(*this);
    auto item = player_ ? player_->currentItem() : nullptr;
    // If the item is missing or still unlikely to keep up, another wait begins, provided the state
    // is still Buffering. With the default of 60 seconds, a lasting stall gets an attempt about
    // once a minute.
    if (!item || !item->isPlaybackLikelyToKeepUp()) scheduleAutoResumeIfNeeded();
}

void VNKAVPlayerAutoResumeController::handlePlayerStateChanged() { scheduleAutoResumeIfNeeded(); }

void VNKAVPlayerAutoResumeController::handleAVPlayerStatusChanged() {
    auto item = player_ ? player_->currentItem() : nullptr;
    // Player and item become ready separately, so both are checked whichever change led here. This
    // arms the delayed attempt and does not resume at once.
    if (!player_ || player_->status() != platform::av::PlayerStatus::ReadyToPlay || !item ||
        item->status() != platform::av::PlayerItemStatus::ReadyToPlay || !canScheduleAutoResume())
        return;
    VN_LOG_DEBUG("Both AVPlayer and AVPlayerItem are ready to play, and current state is '" +
                 VNKStringFromPlayerState(uint64_t(state())).value_or("") + "', so trying to resume playback...");
    scheduleAutoResumeIfNeeded();
}

void VNKAVPlayerAutoResumeController::handleAVPlayerIsLikelyToKeepUp() {
    auto d = delegate();
    auto description = d ? d->currentItemDescriptionForAVPlayerAutoResumeController(*this) : std::string();
    auto item = player_ ? player_->currentItem() : nullptr;
    VN_LOG_INFO("Playback of " + description + " is likely to keep up with " + secondsText(vnk_secondsLoadedAhead(item)) +
                " seconds loaded ahead");
    if (isPaused()) {
        // A paused player stays paused.
        if (d) d->AVPlayerAutoResumeControllerNeedsToPause(*this);
        return;
    }
    tryToResume();
}

void VNKAVPlayerAutoResumeController::handleBufferedTimeChangedForItem(const platform::av::PlayerItemPtr& item) {
    if (state() != VNKPlayerState::Buffering) return;
    double ahead = vnk_secondsLoadedAhead(item);
    // The bound is inclusive: with the default of 15, 14.9 seconds ahead keeps waiting and 15
    // resumes without waiting for the delayed attempt.
    if (ahead < minimumBufferTime_) return;
    VN_LOG_DEBUG("Still buffering, but already loaded " + secondsText(ahead) + " seconds ahead. Resuming...");
    tryToResume();
}
