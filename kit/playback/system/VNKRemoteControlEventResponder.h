#pragma once
// Turns the system's remote-control events (headphone buttons, lock screen and control centre
// transport controls, accessories) into commands of one player, addressed to the content type it
// is busy with: video first, then music, then photos. Holding a seek button jumps every quarter
// second, the jump doubling with each repeated press up to ten seconds. Main thread only; the
// seek timer runs on the run loop of the thread that began seeking.

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/av/RemoteControlEvent.h"
#include "platform/base/Object.h"

#include <memory>

namespace platform::dispatch {
class Timer;
}

class VNKRemoteControlEventResponder : public platform::runtime::Object, public platform::av::RemoteControlEventReceiver {
    VN_CLASS(VNKRemoteControlEventResponder, Object)

    static constexpr double kSeekInterval = 0.25;
    static constexpr double kMaximumSeekOffset = 10.0;

    explicit VNKRemoteControlEventResponder(std::shared_ptr<VNKPlayer> player = nullptr) : player_(std::move(player)) {}
    ~VNKRemoteControlEventResponder() override;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    bool isSeeking() const { return seekTimer_ != nullptr; }
    double seekOffset() const { return seekOffset_; }

    void remoteControlReceivedWithEvent(const platform::av::RemoteControlEvent& event) override;

    void resumeWithContentType(int64_t contentType);
    void pauseWithContentType(int64_t contentType);
    // Only the playing state pauses: a buffering item is asked to go on.
    void togglePlayPauseWithContentType(int64_t contentType);
    void skipNextWithContentType(int64_t contentType);
    void skipPreviousWithContentType(int64_t contentType);
    void beginSeekingForwardWithContentType(int64_t contentType);
    void endSeekingForwardWithContentType(int64_t contentType);
    void beginSeekingBackwardWithContentType(int64_t contentType);
    void endSeekingBackwardWithContentType(int64_t contentType);
    void beginSeekingWithContentTypeInitialOffset(int64_t contentType, double initialOffset);
    void cancelSeeking();

private:
    std::shared_ptr<VNKPlayer> player_;
    std::shared_ptr<platform::dispatch::Timer> seekTimer_;
    double seekOffset_ = 0;
};
