// How the audio player keeps music going when the platform player or the server gets in the way.

#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/engines/VNKAudioPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace {

// Together with autoResumeOwner_ this name identifies the pending delayed resume, so scheduling
// and cancelling must both pass the same pair.
const std::string autoResumeName = "VNKAudioPlayer.autoResume";

std::string recoveryText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
std::string recoveryText(uint64_t value) { return std::to_string(value); }
std::string recoveryText(const std::shared_ptr<platform::runtime::Object>& object) { return object ? object->description() : "(null)"; }

// The state's numeric value indexes the table, so the texts must stay in the order of the enum's
// values. A value outside the table reads as "unknown"; a negative one becomes a huge size_t and
// lands there too.
std::string audioStateText(VNKPlayerState state) {
    static const char* texts[] = {"unknown", "stopped", "playing", "paused", "buffering", "error"};
    auto index = size_t(state);
    return index < std::size(texts) ? texts[index] : "unknown";
}

}  // namespace

// Judges by lastKnownProgress_, the last recorded position, whether the current track ended before
// its real end. With no current item there is nothing to retry, so the end is accepted.
bool VNKAudioPlayer::isTooSoonToFinish() {
    auto item = currentItem();
    if (!item) return false;
    // After three premature ends the next one is accepted. Otherwise a track whose stated length
    // is longer than its audio would be restarted forever.
    if (item->numberOfPrematureSkipAttempts() >= kMaximumPrematureSkipAttempts) {
        VN_LOG_WARNING("Already tried to finish " + recoveryText(item) + " prematurely " +
                       recoveryText(item->numberOfPrematureSkipAttempts()) + " times. Maybe it's right? Letting it go...");
        return false;
    }
    double playerDuration = duration();
    double estimated = item->estimatedDuration();
    // A mismatch is only logged; the player's own duration is still the one used below, unless it
    // is 0.
    if (std::fabs(playerDuration - estimated) > kPrematureEndMargin) {
        VN_LOG_WARNING("Player duration (" + recoveryText(playerDuration) + ") and estimated duration (" + recoveryText(estimated) +
                       ") are too different");
    }
    double length = playerDuration;
    if (length == 0) {
        VN_LOG_WARNING("Player duration is 0, falling back to estimated duration (" + recoveryText(estimated) + ")");
        length = estimated;
    }
    // The stricter of the two limits wins: 2% of the length for tracks under 250 seconds, 5
    // seconds for longer ones. At 100 seconds the limit is max(95, 98) = 98; at 300 it is max(295,
    // 294) = 295. If both lengths are 0 the limit is 0, so the end is accepted.
    return lastKnownProgress_ < std::max(length - kPrematureEndMargin, length * kPrematureEndFactor);
}

void VNKAudioPlayer::handleCurrentItemFinishedTooSoon() {
    auto item = currentItem();
    if (!item) return;
    // Counted before the restart, because isTooSoonToFinish() reads this count at the next end.
    // The restart below also counts as a transient error, so both limits apply to a track that
    // keeps ending early.
    item->increaseNumberOfPrematureSkipAttempts();
    VN_LOG_DEBUG("It looks like item " + recoveryText(item) + " finished prematurely (time=" + recoveryText(lastKnownProgress_) +
                 ", duration player=" + recoveryText(duration()) + ", estimated duration=" + recoveryText(item->estimatedDuration()) +
                 "), trying again " + recoveryText(item->numberOfPrematureSkipAttempts()) + "/" +
                 recoveryText(kMaximumPrematureSkipAttempts) + "...");
    handleCurrentItemWasInvalidatedAtProgress(lastKnownProgress_);
}

// Common path for every restart of the current track: it renews the player, takes a new load
// number, then makes the platform item again after a delay and plays it from the given position. A
// failure in that making calls this method again, which is how retries repeat.
void VNKAudioPlayer::handleCurrentItemWasInvalidatedAtProgress(double progress) {
    auto item = currentItem();
    if (!paused_) VN_LOG_INFO("Playback for item " + recoveryText(item) + " will resume at " + recoveryText(progress));
    createPlayer();
    // Whatever was still making the track (its start, an earlier retry) is over: this error starts it over.
    const uint64_t load = ++currentItemLoad_;
    if (!item) return updateState();
    // The limit holds only in the foreground; in the background retries go on at the longest
    // delay. Errors counted there still count, so the first failure back in the foreground may be
    // the one that gives up.
    if (appInForeground() && item->numberOfTransientErrors() >= kMaximumTransientErrors) {
        loadingItem_ = false;
        // Starting from zero gives a later attempt at the same item its full number of retries.
        item->resetNumberOfTransientErrors();
        VN_LOG_ERROR("Maximum number of transient errors reached with item " + recoveryText(item) + ". Stop trying...");
        auto error =
            platform::Error::make(VNKAudioPlayerErrorDomain, VNKAudioPlayerErrorMaximumTransientErrors,
                                  platform::foundation::Dictionary{{platform::LocalizedDescriptionKey,
                                                                    platform::foundation::Value("Maximum transient errors reached")}});
        if (auto delegate = this->delegate()) delegate->audioPlayerDidFailPlayingQueueItemWithIDError(*this, item->queueItemID(), error);
        updateState();
        return;
    }
    // Read before the increase, so that the first retry has no delay.
    uint64_t earlier = item->numberOfTransientErrors();
    item->increaseNumberOfTransientErrors();
    VN_LOG_WARNING("Handling transient error " + recoveryText(item->numberOfTransientErrors()) + " for item " + recoveryText(item) + "...");
    // Both take the restart position, so another failure before playback moves on restarts from
    // the same place.
    lastKnownProgress_ = progress;
    previousProgress_ = progress;
    // While this is set, neither the scheduling nor the running of an auto-resume goes ahead, so
    // they can't interfere with the retry.
    loadingItem_ = true;
    // Drops a seek left from the load just replaced. Seeks made from here on, even from the
    // delegate call below, belong to this retry.
    seekWhileLoading_.reset();
    if (auto delegate = this->delegate()) delegate->audioPlayerWillRetryPlayingItemWithQueueItemID(*this, item->queueItemID());
    // With 0, 1, 2, 3 and 4 earlier errors the delay is 0, 5, 10, 15 and 20 seconds; it then stays
    // at 20.
    double delay = std::min(kRetryDelayStep * double(earlier), kMaximumRetryDelay);
    std::weak_ptr<VNKAudioPlayer> weak = self();
    // The block holds the player weakly, so a waiting retry doesn't keep it alive, but holds the
    // item strongly so it can be compared and prepared later.
    platform::dispatch::dispatchAfter(delay, platform::dispatch::DispatchQueue::main(), [weak, item, progress, load] {
        auto me = weak.lock();
        if (!me || me->currentItemLoad_ != load) return;
        // The track changed during the wait but no newer load took over, so the loading flag must
        // be cleared here or it would stay set.
        if (me->currentItem() != item) {
            me->loadingItem_ = false;
            return me->updateState();
        }
        item->prepareForPlaybackWithCompletionHandler(
            [weak, item, progress, load](const VNKAVPlayerItemPtr& avItem, const platform::ErrorPtr& error) {
                auto me = weak.lock();
                // Checked again because preparing is a second wait, during which another error may
                // have started a newer load.
                if (!me || me->currentItemLoad_ != load) return;
                me->loadingItem_ = false;
                // Takes the seek and clears it in one step, before the item check, so it can't
                // leak into another track. If the track failed at 40 and the user sought to 90
                // meanwhile, it starts at 90.
                const double start = std::exchange(me->seekWhileLoading_, std::nullopt).value_or(progress);
                if (me->currentItem() != item) return me->updateState();
                if (!avItem || error) {
                    VN_LOG_ERROR("Couldn't get a new player item for current item after URL was invalidated. Error: " +
                                 (error ? error->description() : std::string("(null)")));
                    // Passes on start rather than progress, so a seek made during this attempt
                    // survives into the next one.
                    me->handleCurrentItemWasInvalidatedAtProgress(start);
                    return;
                }
                me->playAudioWithAVPlayerItemStartOffset(avItem, start);
                // Read only now, so a pause or resume made while the item was loading decides what
                // happens.
                if (me->paused_) {
                    VN_LOG_DEBUG("Pausing playback after restoring audio player item (since we didn't want to resume)");
                    me->pause();
                } else {
                    VN_LOG_DEBUG("Resuming playback after restoring audio player item");
                    me->resume();
                }
            });
    });
    updateState();
}

void VNKAudioPlayer::avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr& item) {
    VN_LOG_INFO("Current item " + recoveryText(currentItem()) + " was dequeued with status FAILED. Recreating player (" +
                audioStateText(state_) + ") and trying again...");
    // Done before the restart replaces the player, while the failed item is still at hand.
    if (item) unobserveItem(item.get());
    handleCurrentItemWasInvalidatedAtProgress(lastKnownProgress_);
}

// Only the current and next items matter: the first restarts playback, the second is just made
// again. An item that is neither is ignored.
void VNKAudioPlayer::handleAudioPlayerItemWasInvalidated(const VNKAudioPlayerItemPtr& item) {
    if (item && item == currentItem()) {
        VN_LOG_DEBUG("Current player item was invalidated, attempting to reconnect and resuming playback…");
        handleCurrentItemWasInvalidatedAtProgress(lastKnownProgress_);
    } else if (item && item == nextItem()) {
        handleNextItemAVPlayerItemWasInvalidated();
    }
}

void VNKAudioPlayer::audioPlayerItemActiveConnectionDidChange(const VNKAudioPlayerItemPtr& item) {
    handleAudioPlayerItemWasInvalidated(item);
}

void VNKAudioPlayer::audioPlayerItemPlaybackSessionDidExpire(const VNKAudioPlayerItemPtr& item) {
    handleAudioPlayerItemWasInvalidated(item);
}

// Unlike an invalidation, a lost connection leaves the current item alone, since its buffered data
// can still play. The next item isn't playing yet, so it is simply replaced.
void VNKAudioPlayer::audioPlayerItemDidLoseActiveConnection(const VNKAudioPlayerItemPtr& item) {
    if (item && item == currentItem()) {
        VN_LOG_DEBUG("Current item " + recoveryText(item) +
                     " did lose its active connection to the server. Let the player play the buffered data, and let's hope we regain "
                     "connection soon 🙏");
    } else if (item && item == nextItem()) {
        handleNextItemAVPlayerItemWasInvalidated();
    }
}

void VNKAudioPlayer::handleNextItemAVPlayerItemWasInvalidated() {
    VN_LOG_DEBUG("Next player item was invalidated, discarding any pre-buffered data…");
    auto platformItems = player_->items();
    // Starts at 1 to keep the item being played, and walks a copy of the list because removing
    // changes the player's own.
    for (size_t i = 1; i < platformItems.size(); ++i) player_->removeItem(platformItems[i]);
    prepareNextQueueItemIfNeeded();
}

void VNKAudioPlayer::avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer&) {
    // The platform's clock says where the stall happened, however long ago the last tick was.
    auto current = currentItem();
    // The clock is read only when the platform player is on this track's own item; otherwise the
    // position would belong to a different item.
    if (current && current->avPlayerItem() && current->avPlayerItem() == player_->currentItem())
        lastKnownProgress_ = progressForItem(current);
    double at = progress();
    double length = duration();
    VN_LOG_DEBUG("Item " + recoveryText(current) + " stalled at " + recoveryText(at));
    if (auto delegate = this->delegate()) delegate->audioPlayerDidStall(*this);
    double remaining = length - at;
    // With a length of 200, a stall at 199.8 leaves 0.2 seconds and is skipped, while one at 199.7
    // leaves 0.3 and waits. An unknown length or a position of 0 never skips.
    if (at > 0 && length > 0 && remaining > 0 && remaining < kStallSkipRemaining) {
        VN_LOG_DEBUG("Remaining progress " + recoveryText(remaining) + " is less than " + recoveryText(kStallSkipRemaining) +
                     ", skipping to the next track...");
        player_->advanceToNextItem();
        return;
    }
    currentItemStalled_ = true;
    updateState();
}

bool VNKAudioPlayer::shouldScheduleAttemptToResumePlaybackWhenBuffering() const {
    return state_ == VNKPlayerState::Buffering && !loadingItem_ && !hasScheduledAutoResume_;
}

// Also allows Playing, unlike the scheduling check, because the state may have changed since the
// resume was scheduled. A paused or stopped player is left alone.
bool VNKAudioPlayer::shouldTryToResumePlaybackWhenBuffering() const {
    return !loadingItem_ && (state_ == VNKPlayerState::Playing || state_ == VNKPlayerState::Buffering);
}

void VNKAudioPlayer::scheduleAttemptToResumePlaybackWhenBufferingIfNeeded() {
    if (!shouldScheduleAttemptToResumePlaybackWhenBuffering()) return;
    // Set until the attempt runs, so repeated calls leave just one resume pending.
    hasScheduledAutoResume_ = true;
    VN_LOG_DEBUG("Scheduling auto resume after " + recoveryText(kAutoResumeDelay) + " seconds");
    std::weak_ptr<VNKAudioPlayer> weak = self();
    platform::dispatch::RunLoop::main().performAfterDelay(autoResumeOwner_, autoResumeName, kAutoResumeDelay, [weak] {
        if (auto me = weak.lock()) me->actuallyTryToResumePlaybackWhenBuffering();
    });
}

void VNKAudioPlayer::actuallyTryToResumePlaybackWhenBuffering() {
    // This runs from the timer or early, when buffering has caught up. Clearing the flag and
    // cancelling the timer first keeps an early run from being followed by the old one, and lets a
    // new one be scheduled below.
    hasScheduledAutoResume_ = false;
    platform::dispatch::RunLoop::main().cancelPerforms(autoResumeOwner_.get(), autoResumeName);
    if (!shouldTryToResumePlaybackWhenBuffering()) return;
    VN_LOG_DEBUG("Trying to resume playback to avoid eternal buffering...");
    resume();
    auto item = player_->currentItem();
    // Schedules another attempt in 60 seconds if the item still can't keep up and the state is
    // still buffering, so attempts repeat until playback recovers.
    if (item && !item->isPlaybackLikelyToKeepUp()) scheduleAttemptToResumePlaybackWhenBufferingIfNeeded();
}

void VNKAudioPlayer::avQueuePlayerStatusDidChange(VNKAVQueuePlayer&) {
    auto item = player_->currentItem();
    if (player_->status() == platform::av::PlayerStatus::ReadyToPlay && item &&
        item->status() == platform::av::PlayerItemStatus::ReadyToPlay && shouldScheduleAttemptToResumePlaybackWhenBuffering()) {
        VN_LOG_DEBUG("Both AVPlayer and AVPlayerItem are ready to play, and current state is '" + audioStateText(state_) +
                     "', so trying to resume playback...");
        // This only starts the 60 second wait. The check uses the state from before this change,
        // as updateState() comes after it.
        scheduleAttemptToResumePlaybackWhenBufferingIfNeeded();
    }
    updateState();
}

void VNKAudioPlayer::avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer&) {
    auto item = player_->currentItem();
    VN_LOG_INFO("Playback of " + recoveryText(currentItem()) + " is likely to keep up with " +
                recoveryText(item ? vnk_secondsLoadedAhead(item) : 0.0) + " seconds loaded ahead");
    // Pausing again keeps a filled buffer from starting music the user paused. Otherwise the
    // resume happens at once instead of waiting for the timer.
    if (paused_) {
        pause();
    } else {
        actuallyTryToResumePlaybackWhenBuffering();
    }
}
