/*
 * Each remote-control event goes to one small method per command, with the content type chosen
 * once as the event arrives. Play, pause, toggle and skip are passed straight to the player with
 * no completion handler. Seeking instead runs a repeating timer that keeps the content type it
 * began with and reads the shared seekOffset_ at each tick. The timer's existence is the seeking
 * state: a begin event creates it or, if it is already there, enlarges the offset, and an end
 * event for either direction removes it.
 */
#include "kit/playback/system/VNKRemoteControlEventResponder.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

using platform::av::EventSubtype;

// The timer must not outlive the responder; with no seek running this does nothing.
VNKRemoteControlEventResponder::~VNKRemoteControlEventResponder() { cancelSeeking(); }

void VNKRemoteControlEventResponder::remoteControlReceivedWithEvent(const platform::av::RemoteControlEvent& event) {
    if (event.type != platform::av::EventType::RemoteControl || !player_) return;
    // Asked afresh for each event, so the same button can act on video now and on music later.
    // With nothing to address, the event is dropped before it is logged.
    int64_t contentType = player_->bestAutomaticContentType();
    if (contentType == VNKContentTypeUnknown) return;
    VN_LOG_DEBUG("Received iOS remote control event " + std::to_string(int64_t(event.subtype)) + " for content type " +
                 std::to_string(contentType));
    switch (event.subtype) {
        case EventSubtype::RemoteControlPlay: resumeWithContentType(contentType); break;
        case EventSubtype::RemoteControlPause: pauseWithContentType(contentType); break;
        case EventSubtype::RemoteControlTogglePlayPause: togglePlayPauseWithContentType(contentType); break;
        case EventSubtype::RemoteControlNextTrack: skipNextWithContentType(contentType); break;
        case EventSubtype::RemoteControlPreviousTrack: skipPreviousWithContentType(contentType); break;
        case EventSubtype::RemoteControlBeginSeekingBackward: beginSeekingBackwardWithContentType(contentType); break;
        case EventSubtype::RemoteControlEndSeekingBackward: endSeekingBackwardWithContentType(contentType); break;
        case EventSubtype::RemoteControlBeginSeekingForward: beginSeekingForwardWithContentType(contentType); break;
        case EventSubtype::RemoteControlEndSeekingForward: endSeekingForwardWithContentType(contentType); break;
        default: break;
    }
}

void VNKRemoteControlEventResponder::resumeWithContentType(int64_t contentType) {
    if (player_) player_->resumeWithContentTypeCompletionHandler(contentType, nullptr);
}

void VNKRemoteControlEventResponder::pauseWithContentType(int64_t contentType) {
    if (player_) player_->pauseWithContentTypeCompletionHandler(contentType, nullptr);
}

void VNKRemoteControlEventResponder::togglePlayPauseWithContentType(int64_t contentType) {
    if (!player_) return;
    if (player_->stateWithContentType(contentType) == VNKPlayerState::Playing)
        pauseWithContentType(contentType);
    else
        resumeWithContentType(contentType);
}

void VNKRemoteControlEventResponder::skipNextWithContentType(int64_t contentType) {
    if (player_) player_->skipNextWithContentTypeCompletionHandler(contentType, nullptr);
}

void VNKRemoteControlEventResponder::skipPreviousWithContentType(int64_t contentType) {
    if (player_) player_->skipPreviousWithContentTypeCompletionHandler(contentType, nullptr);
}

void VNKRemoteControlEventResponder::beginSeekingForwardWithContentType(int64_t contentType) {
    beginSeekingWithContentTypeInitialOffset(contentType, 1.0);
}

void VNKRemoteControlEventResponder::endSeekingForwardWithContentType(int64_t) { cancelSeeking(); }

void VNKRemoteControlEventResponder::beginSeekingBackwardWithContentType(int64_t contentType) {
    // The sign of the offset is the direction; the timer code is the same for both.
    beginSeekingWithContentTypeInitialOffset(contentType, -1.0);
}

void VNKRemoteControlEventResponder::endSeekingBackwardWithContentType(int64_t) { cancelSeeking(); }

void VNKRemoteControlEventResponder::beginSeekingWithContentTypeInitialOffset(int64_t contentType, double initialOffset) {
    // A running timer means a repeated press: the offset doubles with its sign kept and the timer
    // goes on undisturbed. Forward presses give 1, 2, 4, 8, then 16 clamped to 10; backward ones
    // give -1, -2, -4, -8, -10.
    if (seekTimer_) {
        seekOffset_ = std::clamp(seekOffset_ * 2, -kMaximumSeekOffset, kMaximumSeekOffset);
        return;
    }
    seekOffset_ = initialOffset;
    // This object owns the timer and the timer owns the block, so a strong pointer in the block
    // would form a cycle and the destructor would never run.
    std::weak_ptr<VNKRemoteControlEventResponder> weak = std::static_pointer_cast<VNKRemoteControlEventResponder>(shared_from_this());
    seekTimer_ = platform::dispatch::Timer::scheduledTimer(kSeekInterval, true, [weak, contentType](platform::dispatch::Timer&) {
        auto self = weak.lock();
        if (!self || !self->player_) return;
        // Progress and offset are both read at each tick, so a press that doubles the offset takes
        // effect at the next one. At progress 30 with offset 4 the target is 34.
        double target = self->player_->progressWithContentType(contentType) + self->seekOffset_;
        self->player_->seekToWithContentTypeCompletionHandler(target, contentType, nullptr);
    });
}

void VNKRemoteControlEventResponder::cancelSeeking() {
    if (!seekTimer_) return;
    // Invalidated before the pointer is dropped, since the pointer is this object's only way to
    // reach the timer. seekOffset_ keeps its last value until the next seek overwrites it.
    seekTimer_->invalidate();
    seekTimer_ = nullptr;
}
