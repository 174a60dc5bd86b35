/*
 * Reads the duration of sound bytes through libavformat once, then keeps the play position as
 * arithmetic on the monotonic clock, with no timer or callback. The position is offset_ plus,
 * while playing_ is set, the time since startedAt_. Reaching the end changes no field: playing_
 * stays true, and isPlaying(), currentTime() and the next play() each work the end out from the
 * elapsed time.
 */
#include "platform/av/AudioPlayer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform::av {

namespace {

// Borrows the bytes, so they must outlive the AVIOContext that reads them. position never exceeds
// length, which keeps the unsigned subtraction in readMemory from wrapping.
struct MemoryInput {
    const uint8_t* bytes;
    size_t length;
    size_t position = 0;
};

int readMemory(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<MemoryInput*>(opaque);
    size_t left = input->length - input->position;
    if (left == 0) return AVERROR_EOF;
    size_t n = std::min(left, size_t(size));
    std::memcpy(buffer, input->bytes + input->position, n);
    input->position += n;
    return int(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(opaque);
    // A size query answers the length and leaves the read position alone.
    if (whence & AVSEEK_SIZE) return int64_t(input->length);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = int64_t(input->position); break;
        case SEEK_END: base = int64_t(input->length); break;
        default: return -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(input->length)) return -1;
    input->position = size_t(target);
    return target;
}

// The duration of the first audio stream the bytes hold, or nothing.
std::optional<double> probeAudioDuration(const foundation::Data& data) {
    if (data.empty()) return std::nullopt;
    MemoryInput input{data.bytes().data(), data.length()};
    const int bufferSize = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    if (!buffer) return std::nullopt;
    // From here the context holds the buffer. libavformat may swap that buffer for another, so the
    // cleanup frees io->buffer and not this pointer.
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, 0, &input, readMemory, nullptr, seekMemory);
    if (!io) {
        av_free(buffer);
        return std::nullopt;
    }
    AVFormatContext* context = avformat_alloc_context();
    std::optional<double> duration;
    if (context) {
        context->pb = io;
        // With custom I/O, closing the input leaves pb alone; it is freed at the end of this
        // function.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Nothing but the bytes given: no protocol may open anything else.
        context->protocol_whitelist = av_strdup("");
        if (avformat_open_input(&context, nullptr, nullptr, nullptr) == 0) {
            if (avformat_find_stream_info(context, nullptr) >= 0) {
                int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
                if (index >= 0) {
                    const AVStream* stream = context->streams[index];
                    double seconds = 0;
                    // Stream durations count time_base ticks: 441000 ticks of 1/44100 are 10
                    // seconds. The container's duration is the fallback; with neither known the
                    // result is 0, which still counts as audio, unlike nullopt.
                    if (stream->duration != AV_NOPTS_VALUE)
                        seconds = double(stream->duration) * av_q2d(stream->time_base);
                    else if (context->duration != AV_NOPTS_VALUE)
                        seconds = double(context->duration) / AV_TIME_BASE;
                    duration = std::max(seconds, 0.0);
                }
            }
            avformat_close_input(&context);
        } else {
            // avformat_open_input frees the context when it fails.
            context = nullptr;
        }
        if (context) avformat_free_context(context);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return duration;
}

}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::initWithData(const foundation::Data& data, ErrorPtr* error) {
    auto duration = probeAudioDuration(data);
    if (!duration) {
        if (error) *error = std::make_shared<Error>("NSOSStatusErrorDomain", 1954115647);
        return nullptr;
    }
    return std::make_shared<AudioPlayer>(*duration, data.length());
}

// Runs on past the end and across loops; callers wrap or cut it.
double AudioPlayer::elapsed() const {
    if (!playing_) return offset_;
    auto now = dispatch::Clock::shared()->monotonic();
    return offset_ + std::chrono::duration<double>(now - startedAt_).count();
}

double AudioPlayer::currentTime() const {
    double t = elapsed();
    // Also keeps fmod from dividing by zero.
    if (duration_ <= 0) return 0;
    if (numberOfLoops_ < 0) return std::fmod(t, duration_);
    // With a 4 second sound and one extra loop the total is 8: 5 elapsed seconds read as 1, and 8
    // read as 0.
    double total = duration_ * double(numberOfLoops_ + 1);
    return t >= total ? 0 : std::fmod(t, duration_);
}

bool AudioPlayer::isPlaying() const {
    if (!playing_) return false;
    if (numberOfLoops_ < 0) return true;
    return elapsed() < duration_ * double(numberOfLoops_ + 1);
}

bool AudioPlayer::play() {
    if (isPlaying()) return true;
    // A paused sound has playing_ false, so it keeps its offset and resumes there.
    if (playing_) offset_ = 0;  // it ran to its end: start over
    playing_ = true;
    startedAt_ = dispatch::Clock::shared()->monotonic();
    ++playCount_;
    return true;
}

void AudioPlayer::pause() {
    if (!playing_) return;
    // Must be computed before playing_ is cleared, since elapsed() then returns the old offset.
    // The stored value includes finished loops, so the remaining count survives a pause.
    offset_ = isPlaying() ? elapsed() : 0;
    playing_ = false;
}

// The position is kept, so a later play() resumes.
void AudioPlayer::stop() { pause(); }

void AudioPlayer::setVolume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }

}  // namespace platform::av
