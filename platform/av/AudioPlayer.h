#pragma once
// A short sound played from bytes held in memory (a theme tune, a chime): the bytes are probed
// with libavformat when the player is made, and a player is made only when they hold audio. It
// plays against the shared clock without a sound device: `currentTime` runs while it plays and
// it stops by itself at the end unless it loops. Volume is a plain value in 0...1. Main thread.

#include "platform/base/Clock.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>

namespace platform::av {

class AudioPlayer : public runtime::Object {
    VN_CLASS(AudioPlayer, Object)

    // Null (with `error` filled when given) when the bytes hold no audio stream.
    static std::shared_ptr<AudioPlayer> initWithData(const foundation::Data& data, ErrorPtr* error = nullptr);
    AudioPlayer(double duration, size_t byteCount) : duration_(duration), byteCount_(byteCount) {}

    double duration() const { return duration_; }
    size_t byteCount() const { return byteCount_; }
    // Seconds into the sound; back to 0 once a non-looping play reaches the end.
    double currentTime() const;
    bool isPlaying() const;
    bool play();
    void pause();
    void stop();

    float volume() const { return volume_; }
    void setVolume(float volume);
    // 0 plays once, n plays n more times, a negative count loops until stopped.
    int64_t numberOfLoops() const { return numberOfLoops_; }
    void setNumberOfLoops(int64_t loops) { numberOfLoops_ = loops; }
    // How many times play() started the sound, for tests.
    int64_t playCount() const { return playCount_; }

private:
    double elapsed() const;

    const double duration_;
    const size_t byteCount_;
    float volume_ = 1.0f;
    int64_t numberOfLoops_ = 0;
    int64_t playCount_ = 0;
    bool playing_ = false;
    double offset_ = 0;  // position when play() last started
    dispatch::Clock::TimePoint startedAt_{};
};

}  // namespace platform::av
