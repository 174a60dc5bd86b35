#include "platform/av/AudioOutput.h"

#include "platform/av/SimulatedMedia.h"

#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::av {

namespace {

// How far a decoder may read ahead of what the output has taken, in samples.
constexpr int64_t audioLookAhead = 2 * AudioOutput::sampleRate;
// How often the output takes samples while nothing else happens.
constexpr double audioRenderInterval = 0.25;

int64_t outputFramesAt(double seconds) { return std::llround(std::max(0.0, seconds) * AudioOutput::sampleRate); }

}  // namespace

// Decodes one item's sound track to the output format on a thread of its own, up to a limit the
// output moves; the samples are counted and let go (there is no device to hand them to).
struct AudioDecoder {
    std::mutex m;
    std::condition_variable cv;
    int64_t limit = 0;
    int64_t decoded = 0;
    bool done = false;
    bool failed = false;
    bool stopping = false;
    std::shared_ptr<MediaReader> reader;
    std::thread thread;

    void start(std::string URL, MediaReaderOptions options) {
        options.decodeFirstVideoFrame = false;
        try {
            thread = std::thread([this, URL = std::move(URL), options = std::move(options)] {
                pthread_setname_np(pthread_self(), "av.audio");
                run(URL, options);
            });
        } catch (const std::system_error& e) {
            // Refused a thread (the process's limit): the item's sound counts as a failed read.
            VN_LOG_WARNING(std::string("Audio: cannot start a thread to decode an item: ") + e.what());
            std::lock_guard g(m);
            finishLocked();
        }
    }

    void setLimit(int64_t frames) {
        std::lock_guard g(m);
        if (frames <= limit) return;
        limit = frames;
        cv.notify_all();
    }

    void stop() {
        {
            std::lock_guard g(m);
            stopping = true;
            if (reader) reader->interrupt();
            cv.notify_all();
        }
        if (thread.joinable()) thread.join();
    }

    // Joins the thread once its read has ended: the tap keeps every item played, and a thread
    // left unjoined kept its stack for as long as the app ran.
    void reap() {
        {
            std::lock_guard g(m);
            if (!done) return;
        }
        if (thread.joinable()) thread.join();
    }

    void finish(bool failure) {
        std::lock_guard g(m);
        finishLocked(failure);
    }

    void run(const std::string& URL, const MediaReaderOptions& options) {
        auto mine = std::make_shared<MediaReader>(URL, options);
        {
            std::lock_guard g(m);
            if (stopping) return finishLocked();
            reader = mine;
        }
        if (mine->open()) return finish(true);
        AVFormatContext* context = mine->formatContext();
        int index = context ? av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
        const AVCodec* codec = index >= 0 ? avcodec_find_decoder(context->streams[index]->codecpar->codec_id) : nullptr;
        if (!codec) return finish(true);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwrContext* resampler = nullptr;
        std::vector<uint8_t> buffer;
        bool ok = decoder && packet && frame && avcodec_parameters_to_context(decoder, context->streams[index]->codecpar) >= 0;
        if (ok) {
            decoder->pkt_timebase = context->streams[index]->time_base;
            ok = avcodec_open2(decoder, codec, nullptr) >= 0;
        }
        // The sound the resampler was made for.
        AVChannelLayout resamplerLayout{};
        int resamplerFormat = -1, resamplerRate = 0;
        // Converts what the decoder gives (or, with no frame, what the resampler still holds).
        auto resample = [&](AVFrame* in) -> bool {
            int room = swr_get_out_samples(resampler, in ? in->nb_samples : 0);
            if (room <= 0) return true;
            buffer.resize(size_t(room) * AudioOutput::channels * 2);
            uint8_t* out = buffer.data();
            int n =
                swr_convert(resampler, &out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, in ? in->nb_samples : 0);
            if (n < 0) return false;
            std::lock_guard g(m);
            decoded += n;
            return true;
        };
        auto convert = [&](AVFrame* in) -> bool {
            // A stream may change its sound on the way (an MP3 of a stereo part, then a mono one),
            // and the resampler reads every frame as laid out as the one it was made for: a frame
            // with fewer channels had it read planes that are not there. It is made again for
            // such a frame, once what it still holds has gone out.
            if (resampler && in &&
                (in->format != resamplerFormat || in->sample_rate != resamplerRate ||
                 av_channel_layout_compare(&in->ch_layout, &resamplerLayout) != 0)) {
                if (!resample(nullptr)) return false;
                swr_free(&resampler);
            }
            if (!resampler) {
                if (!in) return true;
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, AudioOutput::sampleRate, &in->ch_layout,
                                        AVSampleFormat(in->format), in->sample_rate, 0, nullptr) < 0 ||
                    swr_init(resampler) < 0 || av_channel_layout_copy(&resamplerLayout, &in->ch_layout) < 0)
                    return false;
                resamplerFormat = in->format;
                resamplerRate = in->sample_rate;
            }
            return resample(in);
        };
        auto drain = [&]() -> bool {
            for (;;) {
                int rc = avcodec_receive_frame(decoder, frame);
                if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
                if (rc < 0) return false;
                bool converted = convert(frame);
                av_frame_unref(frame);
                if (!converted) return false;
            }
        };
        bool failure = !ok;
        while (!failure) {
            {
                std::unique_lock g(m);
                cv.wait(g, [&] { return stopping || decoded < limit; });
                if (stopping) break;
            }
            int rc = av_read_frame(context, packet);
            if (rc < 0) {
                failure = rc != AVERROR_EOF;
                if (!failure) failure = avcodec_send_packet(decoder, nullptr) < 0 || !drain() || !convert(nullptr);
                break;
            }
            if (packet->stream_index == index) {
                // A damaged packet is skipped, as a player would.
                if (avcodec_send_packet(decoder, packet) >= 0) failure = !drain();
            }
            av_packet_unref(packet);
        }
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        std::lock_guard g(m);
        if (stopping) failure = true;
        finishLocked(failure);
    }

    // The reader is let go with the read: the output keeps every item it played (the tap), and a
    // reader kept with each held its file or connection and its buffers for as long as the app ran.
    void finishLocked(bool failure = true) {
        done = true;
        failed = failed || failure;
        reader.reset();
    }

    struct Progress {
        int64_t decoded;
        bool done;
        bool failed;
    };
    Progress progress() {
        std::lock_guard g(m);
        return {decoded, done, failed};
    }
};

struct AudioOutput::Segment {
    std::string URL;
    std::weak_ptr<PlayerItem> item;
    int64_t startFrame = -1;  // the item's own sample where its output began
    int64_t emitted = 0;
    int64_t silenceBefore = 0;
    bool finished = false;
    bool playedToEnd = false;
    std::unique_ptr<AudioDecoder> decoder;

    ~Segment() {
        if (decoder) decoder->stop();
    }

    // Samples this item has in the output now.
    int64_t count() const {
        if (!decoder) return emitted;
        auto p = decoder->progress();
        if (p.failed) return emitted;
        int64_t available = std::max<int64_t>(0, p.decoded - std::max<int64_t>(0, startFrame));
        // An item played to its end gives all its samples; one left early what was heard.
        if (finished && playedToEnd) return available;
        return p.done ? std::min(emitted, available) : emitted;
    }
    bool settled() const {
        if (!finished) return false;
        if (!decoder || !playedToEnd) return true;
        return decoder->progress().done;
    }
};

std::shared_ptr<AudioOutput> AudioOutput::shared() {
    static auto output = std::shared_ptr<AudioOutput>(new AudioOutput());
    return output;
}

AudioOutput::~AudioOutput() {
    if (timer_) timer_->invalidate();
}

double AudioOutput::clockSeconds() const { return dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch()); }

void AudioOutput::attachPlayer(const std::shared_ptr<QueuePlayer>& player) {
    if (player == player_.lock()) return;
    render();
    currentItemObservation_.invalidate();
    rateObservation_.invalidate();
    if (current_) finishSegment(false);
    player_ = player;
    silenceRunning_ = false;
    if (player) {
        std::weak_ptr<AudioOutput> weak = shared_from_this();
        currentItemObservation_ = player->addObserverForKeyPath(
            "currentItem", runtime::KeyValueObservingOptionOld | runtime::KeyValueObservingOptionNew,
            [weak](const runtime::ObjectPtr& observed, const std::string&, const foundation::Dictionary& change) {
                auto me = weak.lock();
                // A player let go while its change was being announced is no longer heard.
                if (!me || me->player_.lock() != observed) return;
                me->currentItemDidChange(change.objectForKey(runtime::KeyValueChangeOldKey).objectAs<PlayerItem>(),
                                         change.objectForKey(runtime::KeyValueChangeNewKey).objectAs<PlayerItem>());
            });
        rateObservation_ =
            player->addObserverForKeyPath("rate", 0, [weak](const runtime::ObjectPtr&, const std::string&, const foundation::Dictionary&) {
                if (auto me = weak.lock()) me->render();
            });
        if (!rateChangeObserver_.isValid()) {
            auto center = foundation::NotificationCenter::defaultCenter();
            rateChangeObserver_ =
                center->addObserver(TimebaseEffectiveRateChangedNotification, nullptr, [weak](const foundation::Notification&) {
                    if (auto me = weak.lock()) me->render();
                });
            endObserver_ = center->addObserver(PlayerItemDidPlayToEndTimeNotification, nullptr, [weak](const foundation::Notification& n) {
                auto me = weak.lock();
                if (!me || !me->current_) return;
                if (me->current_->item.lock() == n.object) me->endedItem_ = std::dynamic_pointer_cast<PlayerItem>(n.object);
            });
        }
        if (auto item = player->currentItem()) startSegment(item);
    }
    render();
}

void AudioOutput::startSegment(const PlayerItemPtr& item) {
    for (const auto& earlier : segments_) {
        if (earlier->finished && earlier->decoder) earlier->decoder->reap();
    }
    auto segment = std::make_shared<Segment>();
    segment->URL = item->asset() ? item->asset()->URL() : "";
    segment->item = item;
    segment->silenceBefore = outputFramesAt(silenceSeconds_);
    // Simulated media without a file has no sound to decode: its count follows its position.
    auto script = item->asset() ? SimulatedMedia::scriptForURL(item->asset()->URL()) : std::nullopt;
    if (item->asset() && !(script && script->facts)) {
        segment->decoder = std::make_unique<AudioDecoder>();
        segment->decoder->start(item->asset()->URL(), item->asset()->readerOptions());
    }
    current_ = segment;
    segments_.push_back(segment);
}

void AudioOutput::finishSegment(bool playedToEnd) {
    auto segment = std::move(current_);
    if (!segment) return;
    segment->finished = true;
    segment->playedToEnd = playedToEnd;
    if (!segment->decoder) return;
    if (playedToEnd) {
        // The rest of the item goes out now, to its last sample.
        segment->decoder->setLimit(std::numeric_limits<int64_t>::max());
    } else {
        segment->decoder->stop();
    }
}

void AudioOutput::currentItemDidChange(const PlayerItemPtr& oldItem, const PlayerItemPtr& newItem) {
    render();
    if (current_ && current_->item.lock() == oldItem) {
        if (oldItem) {
            if (current_->startFrame < 0) current_->startFrame = outputFramesAt(oldItem->currentTime().seconds());
            current_->emitted = std::max(current_->emitted, outputFramesAt(oldItem->currentTime().seconds()) - current_->startFrame);
        }
        bool ended = oldItem && endedItem_.lock() == oldItem;
        if (ended && current_->decoder && current_->decoder->progress().failed) {
            current_->emitted = outputFramesAt(oldItem->duration().isNumeric() ? oldItem->duration().seconds() : 0) - current_->startFrame;
        }
        finishSegment(ended);
    }
    endedItem_.reset();
    if (newItem) startSegment(newItem);
    render();
    updateTimer();
}

void AudioOutput::render() {
    double now = clockSeconds();
    if (lastClock_ > 0 && silenceRunning_ && !player_.expired()) silenceSeconds_ += std::max(0.0, now - lastClock_);
    lastClock_ = now;
    auto player = player_.lock();
    auto item = player ? player->currentItem() : nullptr;
    if (current_ && item && current_->item.lock() == item) {
        // An item's sound starts where the item is when it first moves.
        if (current_->startFrame < 0 && item->timebaseRate() > 0) {
            current_->startFrame = outputFramesAt(item->currentTime().seconds());
            // What the device played while the item loaded comes before its first sample.
            current_->silenceBefore = outputFramesAt(silenceSeconds_);
        }
        if (current_->startFrame >= 0) {
            current_->emitted = std::max(current_->emitted, outputFramesAt(item->currentTime().seconds()) - current_->startFrame);
            if (current_->decoder) current_->decoder->setLimit(current_->startFrame + current_->emitted + audioLookAhead);
        }
    }
    silenceRunning_ = player && player->rate() > 0 && (!item || item->timebaseRate() <= 0);
    updateTimer();
}

void AudioOutput::updateTimer() {
    auto player = player_.lock();
    bool wanted = player && player->rate() > 0;
    if (wanted == (timer_ != nullptr)) return;
    if (!wanted) {
        timer_->invalidate();
        timer_.reset();
        return;
    }
    std::weak_ptr<AudioOutput> weak = shared_from_this();
    timer_ = dispatch::Timer::scheduledTimer(audioRenderInterval, true, [weak](dispatch::Timer&) {
        if (auto me = weak.lock()) me->render();
    });
    if (!dispatch::RunLoop::main().isCurrent()) dispatch::RunLoop::main().addTimer(timer_);
}

std::vector<AudioTapRecord> AudioOutput::tapRecords() {
    render();
    std::vector<AudioTapRecord> records;
    int64_t taken = 0;
    for (const auto& segment : segments_) {
        AudioTapRecord record;
        record.URL = segment->URL;
        record.firstSample = taken + segment->silenceBefore;
        record.sampleCount = segment->count();
        record.lastSample = record.firstSample + record.sampleCount - 1;
        auto p = segment->decoder ? segment->decoder->progress() : AudioDecoder::Progress{0, true, true};
        record.decoded = p.done && !p.failed;
        record.finished = segment->settled();
        taken += record.sampleCount;
        records.push_back(std::move(record));
    }
    return records;
}

int64_t AudioOutput::silentSamples() {
    render();
    return outputFramesAt(silenceSeconds_);
}

int64_t AudioOutput::totalSamples() {
    int64_t total = silentSamples();
    for (const auto& segment : segments_) total += segment->count();
    return total;
}

bool AudioOutput::isSettled() {
    render();
    return std::all_of(segments_.begin(), segments_.end(), [&](const auto& s) { return s == current_ || s->settled(); });
}

void AudioOutput::resetTap() {
    render();
    std::erase_if(segments_, [&](const auto& s) { return s != current_; });
    silenceSeconds_ = 0;
    if (current_) {
        current_->silenceBefore = 0;
        current_->emitted = 0;
        auto item = current_->item.lock();
        current_->startFrame = item && item->timebaseRate() > 0 ? outputFramesAt(item->currentTime().seconds()) : -1;
    }
}

}  // namespace platform::av
