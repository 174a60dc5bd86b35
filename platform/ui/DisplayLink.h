#pragma once
// The display's refresh as a timer on the shared clock: once added to a run loop the link calls
// its target every frame (sixty a second) unless it is paused, and tells the target the time of
// the frame. Under a manual clock a frame comes when the clock is advanced and the loop runs.
// The run loop keeps the link (and so its target) alive until it is invalidated.

#include <functional>
#include <memory>

namespace platform::dispatch {
class RunLoop;
class Timer;
}  // namespace platform::dispatch

namespace platform::ui {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Target = std::function<void(DisplayLink& link)>;
    static constexpr double frameInterval = 1.0 / 60;

    static std::shared_ptr<DisplayLink> displayLinkWithTarget(Target target);
    ~DisplayLink();

    // The loop's thread gets the frames; a second add changes nothing.
    void addToRunLoop(dispatch::RunLoop& loop);
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }
    // Seconds of the shared clock's monotonic time at the frame being delivered; 0 before any.
    double timestamp() const { return timestamp_; }
    double duration() const { return frameInterval; }
    void invalidate();
    bool isValid() const { return valid_; }
    // One frame now, as the display would deliver it (paused or invalid links skip it).
    void fire();

private:
    explicit DisplayLink(Target target) : target_(std::move(target)) {}
    Target target_;
    std::shared_ptr<dispatch::Timer> timer_;
    double timestamp_ = 0;
    bool paused_ = false;
    bool valid_ = true;
};

}  // namespace platform::ui
