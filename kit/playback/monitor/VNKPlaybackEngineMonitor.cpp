/*
 * Follows an engine's start, stop and state notifications and reports each item's real playing
 * time to a delegate. A start records the current item and begins timing; state changes pause and
 * resume the timing; a stop adds up the time, reports it and clears the item. Two totals run
 * across items until a stop that isn't continuing, or a failure between items, closes the session.
 * The delegate is held weakly, and the bookkeeping goes on without one.
 */
#include "kit/playback/monitor/VNKPlaybackEngineMonitor.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Date;
using platform::foundation::Notification;

namespace {

// Two nils are the same; otherwise the objects' own equality decides.
template <class T>
bool sameValue(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    // Reached with at least one side null, so they match only if both are; this also protects the
    // dereference below.
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

platform::dispatch::Clock::TimePoint monotonicNow() { return platform::dispatch::Clock::shared()->monotonic(); }

platform::ErrorPtr errorIn(const Notification& note) {
    // The error travels inside a box object; a notification without one yields a null error, and
    // the delegate is still called.
    auto box = note.userInfo.objectForKey(VNKPlayerErrorUserInfoKey).objectAs<VNKErrorBox>();
    return box ? box->error : nullptr;
}

std::shared_ptr<VNKMetadata> metadataIn(const Notification& note) {
    return note.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<VNKMetadata>();
}

}  // namespace

VNKPlaybackEngineMonitor::VNKPlaybackEngineMonitor(std::shared_ptr<VNKPlaybackEngine> playbackEngine)
    : playbackEngine_(std::move(playbackEngine)) {}

std::shared_ptr<VNKPlaybackEngineMonitor> VNKPlaybackEngineMonitor::initWithPlaybackEngine(std::shared_ptr<VNKPlaybackEngine> engine) {
    return vn::make<VNKPlaybackEngineMonitor>(std::move(engine));
}

void VNKPlaybackEngineMonitor::init() {
    Object::init();
    // The blocks hold the monitor weakly, so they don't keep it alive by themselves, and each one
    // gives up if the monitor is gone.
    auto weak = vn::weakSelf(this);
    const platform::runtime::Object* engine = playbackEngine_.get();
    // Without an engine there is nothing of its own to watch; only the app's notice remains.
    if (engine) {
        // The blocks in this branch use playbackEngine_ without a null check. That holds because
        // they are registered only when there is an engine, and the pointer is set only in the
        // constructor.
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineDidStartPlaying, engine, [weak](const Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            auto metadata = metadataIn(note);
            auto part = note.userInfo.objectForKey(VNKPlayerPartUserInfoKey).objectAs<VNKPart>();
            // The first part stands in only when the notification has no part entry at all. An
            // entry that is present but isn't a part leaves the part null.
            if (!note.userInfo.contains(VNKPlayerPartUserInfoKey) && metadata) part = metadata->firstPart();
            std::optional<std::string> sessionKey;
            // The session key stays empty when the engine has no session or the session has no
            // current item.
            if (const auto& session = self->playbackEngine_->playbackSession())
                if (const auto& item = session->currentItem()) sessionKey = item->sessionKey();
            self->didStart(metadata, part, sessionKey, self->playbackEngine_->currentAppContext());
        });
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineDidStopPlaying, engine, [weak](const Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            const auto reason = VNKPlaybackStopReason(note.userInfo.objectForKey(VNKPlayerStopReasonUserInfoKey).intValue());
            const bool continuing = note.userInfo.objectForKey(VNKPlayerContinuingUserInfoKey).boolValue();
            self->didStop(metadataIn(note), reason, continuing, self->playbackEngine_->currentAppContext());
        });
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineStateDidChange, engine, [weak](const Notification&) {
            if (auto self = weak.lock()) self->stateDidChange();
        });
        // A restart is reported for the item already current and leaves its timing and the session
        // totals untouched.
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineDidRestartPlayback, engine, [weak](const Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            const auto reason = VNKPlaybackRestartReason(note.userInfo.objectForKey("restartReason").intValue());
            if (auto d = self->delegate())
                d->playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(
                    *self, self->currentMetadata_, self->currentPart_, reason, self->currentAppContext_);
        });
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineDidReceiveError, engine, [weak](const Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            // The delegate hears of the error before checkForFailure() may report the end of the
            // session, so the cause comes before its effect.
            if (auto d = self->delegate()) d->playbackMonitorDidObserveErrorWhilePlayingMetadata(*self, errorIn(note), metadataIn(note));
            self->checkForFailure();
        });
        vnk_observeNotificationObjectWithBlock(*this, VNKPlaybackEngineDidFailToLoadMetadata, engine, [weak](const Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate())
                d->playbackMonitorDidObserveFailureToLoadMetadataWithError(*self, metadataIn(note), errorIn(note));
            self->checkForFailure();
        });
    }
    // This notice isn't tied to an engine. It only sets a flag, which the next start passes on to
    // the delegate and which stays set until a stop decides it anew.
    vnk_observeNotificationWithBlock(*this, VNKMetricsAssistantStartingAnAutomaticPlaybackNotification, [weak](const Notification&) {
        if (auto self = weak.lock()) self->playbackStartedAutomatically_ = true;
    });
}

// Replaces the current item without touching the session totals, since an item is counted when it
// stops.
void VNKPlaybackEngineMonitor::didStart(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPart>& part,
                                        const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>& appContext) {
    currentAppContext_ = appContext;
    currentMetadata_ = metadata;
    currentPart_ = part;
    playbackAdditionalTime_ = 0;
    playbackStartDate_ = Date::now();
    // Timing starts at once, without waiting for a state change. A Playing state that follows
    // finds the start date set and doesn't begin the stretch again.
    playbackStartTime_ = monotonicNow();
    if (auto d = delegate())
        d->playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(*this, metadata, part, sessionKey,
                                                                                                 appContext, playbackStartedAutomatically_);
}

void VNKPlaybackEngineMonitor::didStop(const std::shared_ptr<VNKMetadata>& metadata, VNKPlaybackStopReason reason, bool continuing,
                                       const std::shared_ptr<VNKAppContext>& appContext) {
    // A stop is expected to concern the item and context recorded by the last didStart().
    VNK_ASSERT(sameValue(metadata, currentMetadata_), "Metadata not equal");
    VNK_ASSERT(sameValue(appContext, currentAppContext_), "App context not equal");
    double played = playbackAdditionalTime_;
    // Adds the stretch still running to the finished ones. 60 seconds played, a pause of 30 and 15
    // more seconds give 60 + 15 = 75. An item stopped while paused has no start date, so only the
    // finished stretches count.
    if (playbackStartDate_) played += platform::dispatch::Clock::seconds(monotonicNow() - playbackStartTime_);
    if (auto d = delegate())
        d->playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(*this, metadata, currentPart_, played, reason,
                                                                                           appContext);
    totalItemCount_ += 1;
    totalDuration_ += played;
    if (continuing) {
        // When playback continues, the next item counts as automatic only if this one completed or
        // failed. Any other reason, such as a change made by choice, marks the next start as not
        // automatic.
        playbackStartedAutomatically_ = reason == VNKPlaybackStopReason::Failed || reason == VNKPlaybackStopReason::Completed;
    } else {
        // Must run before the fields below are cleared: currentMetadata_ is passed by reference
        // and would already be null.
        endSession(currentMetadata_);
        playbackStartedAutomatically_ = false;
    }
    // A null currentMetadata_ is also how checkForFailure() knows that no item is playing.
    currentAppContext_ = nullptr;
    currentMetadata_ = nullptr;
    currentPart_ = nullptr;
    playbackAdditionalTime_ = 0;
    playbackStartDate_.reset();
}

// The start date doubles as the sign that a stretch is being timed. Any state but Playing closes
// the stretch, and a repeated notice of the same kind changes nothing, so no time is counted
// twice.
void VNKPlaybackEngineMonitor::stateDidChange() {
    const bool playing = playbackEngine_->state() == VNKPlayerState::Playing;
    if (playing && !playbackStartDate_) {
        playbackStartDate_ = Date::now();
        playbackStartTime_ = monotonicNow();
    } else if (!playing && playbackStartDate_) {
        playbackAdditionalTime_ += platform::dispatch::Clock::seconds(monotonicNow() - playbackStartTime_);
        playbackStartDate_.reset();
    }
}

// Covers a failure between two items: the first stopped as continuing, which left the session
// open, and the next never started, so no stop will close it. With an item still current, the
// session is left to that item's stop; with a count of 0 there is nothing to end.
void VNKPlaybackEngineMonitor::checkForFailure() {
    if (totalItemCount_ > 0 && !currentMetadata_) endSession(nullptr);
}

// Reports the totals first and then clears them for the next session. Items of 200, 180 and 20
// seconds give a count of 3 and a duration of 400.
void VNKPlaybackEngineMonitor::endSession(const std::shared_ptr<VNKMetadata>& lastMetadata) {
    if (auto d = delegate())
        d->playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(*this, lastMetadata, uint64_t(totalItemCount_),
                                                                                             totalDuration_);
    totalItemCount_ = 0;
    totalDuration_ = 0;
}
