#pragma once
// The sound output of queue players, without a sound device. The attached queue player's current
// item is decoded with libavcodec and converted with libswresample to one output format, in step
// with the item's position on the shared clock; when the item plays to its end the output takes
// every sample left of it and goes on with the queued item from the next sample, so a queue that
// holds the next item in time plays without a gap. While the player runs with nothing moving (no
// item, an item still loading or stalled) the output plays silence for the clock time that
// passes. A counting tap records where each item's first and last sample landed in the output.
// Main thread only; the decoders read on threads of their own.

#include "platform/av/Player.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::dispatch {
class Timer;
}

namespace platform::av {

// One item as the tap saw it. Sample indexes count output frames (one sample per channel) from
// the tap's last reset; `lastSample` is firstSample + sampleCount - 1.
struct AudioTapRecord {
    std::string URL;
    int64_t firstSample = 0;
    int64_t lastSample = -1;
    int64_t sampleCount = 0;
    // All the item's samples were decoded (false when its media could not be decoded: then the
    // count follows its position only).
    bool decoded = false;
    // The item left the output; its count no longer grows.
    bool finished = false;
};

class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
public:
    static constexpr int sampleRate = 44100;
    static constexpr int channels = 2;  // signed 16-bit, interleaved

    // The process's output, as the one sound route of the device.
    static std::shared_ptr<AudioOutput> shared();
    ~AudioOutput();

    // The player whose sound goes out from now on (the one before is let go); null detaches.
    void attachPlayer(const std::shared_ptr<QueuePlayer>& player);
    std::shared_ptr<QueuePlayer> player() const { return player_.lock(); }

    // The tap: every item in output order, the silence between them, the total.
    std::vector<AudioTapRecord> tapRecords();
    int64_t silentSamples();
    int64_t totalSamples();
    // Every finished item has its exact last sample (its decoder read to the end).
    bool isSettled();
    // Starts counting again from 0 (the attached player stays).
    void resetTap();

    struct Segment;

private:
    AudioOutput() = default;
    void render();
    void currentItemDidChange(const PlayerItemPtr& oldItem, const PlayerItemPtr& newItem);
    void startSegment(const PlayerItemPtr& item);
    void finishSegment(bool playedToEnd);
    void observeItem(const PlayerItemPtr& item);
    void updateTimer();
    double clockSeconds() const;

    std::weak_ptr<QueuePlayer> player_;
    runtime::ObservationToken currentItemObservation_;
    runtime::ObservationToken rateObservation_;
    foundation::NotificationToken rateChangeObserver_;
    foundation::NotificationToken endObserver_;
    std::shared_ptr<dispatch::Timer> timer_;

    std::vector<std::shared_ptr<Segment>> segments_;  // items, in output order
    std::shared_ptr<Segment> current_;
    std::weak_ptr<PlayerItem> endedItem_;
    double silenceSeconds_ = 0;
    std::vector<int64_t> silenceBefore_;  // silent samples before each segment
    bool silenceRunning_ = false;
    double lastClock_ = 0;
};

}  // namespace platform::av
