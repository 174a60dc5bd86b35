// Live TV on the video engine: a channel's stream has no fixed start or end, so it is measured
// against the programme airing now (the play queue's current timeline item), and where the
// server can time-shift, positions are dates in the stream rather than offsets.

#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/av/Player.h"
#include "platform/av/PlayerItem.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

using platform::foundation::Date;

namespace {

bool isFromLiveTV(const std::shared_ptr<VNKMetadata>& metadata) { return metadata && metadata->isFromLiveTVProvider(); }

}  // namespace

bool VNKVideoPlaybackEngine::isLive() const { return isFromLiveTV(currentObject()); }

bool VNKVideoPlaybackEngine::usesDateBasedSeeking() const {
    auto item = currentObject();
    if (!isFromLiveTV(item)) return false;
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(item->device());
    return server && server->supportsBasicTimeshifting();
}

bool VNKVideoPlaybackEngine::isLiveTimeshifted() const {
    if (!isLive()) return false;
    auto now = currentDate();
    auto latest = latestSeekableDate();
    return now && latest && now->timeIntervalSinceDate(*latest) < -kLiveTimeshiftThreshold;
}

std::optional<Date> VNKVideoPlaybackEngine::currentDate() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    return item ? item->currentDate() : std::nullopt;
}

std::optional<Date> VNKVideoPlaybackEngine::earliestSeekableDate() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    auto ranges = item ? item->seekableTimeRanges() : std::vector<platform::av::TimeRange>{};
    // While a seek by date runs the player's own date and time are in motion: the reference
    // taken when it began keeps the range still.
    auto date = referenceDate_ ? referenceDate_ : currentDate();
    if (ranges.empty() || !date) return std::nullopt;
    const double time = referenceDate_ ? referenceTime_.seconds() : player_->currentTime().seconds();
    return date->dateByAddingTimeInterval(-(time - ranges.front().startSeconds()));
}

std::optional<Date> VNKVideoPlaybackEngine::latestSeekableDate() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    auto ranges = item ? item->seekableTimeRanges() : std::vector<platform::av::TimeRange>{};
    auto date = referenceDate_ ? referenceDate_ : currentDate();
    if (ranges.empty() || !date) return std::nullopt;
    const double time = referenceDate_ ? referenceTime_.seconds() : player_->currentTime().seconds();
    return date->dateByAddingTimeInterval(ranges.front().endSeconds() - time);
}

void VNKVideoPlaybackEngine::seekToDate(const Date& date) {
    referenceDate_ = currentDate();
    referenceTime_ = player_ ? player_->currentTime() : platform::av::MediaTime::zero();
    if (!player_) {
        referenceDate_.reset();
        referenceTime_ = platform::av::MediaTime::zero();
        return;
    }
    std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
    player_->seekToDate(date, [weak](bool) {
        auto me = weak.lock();
        if (!me) return;
        me->referenceDate_.reset();
        me->referenceTime_ = platform::av::MediaTime::zero();
        me->updateLiveTimelineOffset();
    });
}

// The queue names the programme at the present plus this offset: whatever leaves the stream
// behind the present (a seek, a pause) must say so, or the programme shown is the one on air.
void VNKVideoPlaybackEngine::updateLiveTimelineOffset() {
    auto now = currentDate();
    if (now && playQueue()) playQueue()->setTimelineOffset(now->timeIntervalSinceDate(Date::now()));
}

// The offset is counted from the present, which moves on while the stream stands still (paused,
// or waiting for data): handed over again each second, it keeps naming the programme the stream
// stopped in rather than whatever airs by then; a stream that plays on again, from wherever it
// stood, hands it over once more.
void VNKVideoPlaybackEngine::followLiveStreamInState(VNKPlayerState value) {
    const bool dated = usesDateBasedSeeking();
    if (dated && (value == VNKPlayerState::Paused || value == VNKPlayerState::Buffering)) {
        if (liveStandstillTimer_) return;
        std::weak_ptr<VNKVideoPlaybackEngine> weak = self();
        liveStandstillTimer_ = platform::dispatch::Timer::scheduledTimer(1, true, [weak](platform::dispatch::Timer& timer) {
            auto me = weak.lock();
            if (!me) return timer.invalidate();
            me->updateLiveTimelineOffset();
        });
        return;
    }
    if (liveStandstillTimer_) {
        liveStandstillTimer_->invalidate();
        liveStandstillTimer_.reset();
    }
    if (dated && value == VNKPlayerState::Playing) updateLiveTimelineOffset();
}

void VNKVideoPlaybackEngine::seekLiveToTime(double seconds) {
    auto media = liveProgrammeMedia();
    if (!media || !media->beginsAt) {
        VN_LOG_INFO("Ignoring a seek of a live item: no programme airs now");
        return;
    }
    auto latest = latestSeekableDate();
    if (!latest) {
        // Without a seekable range there is no edge to clamp to; seeking blind could land
        // anywhere in a stream that may not even hold the date.
        VN_LOG_INFO("Ignoring a seek of a live item: the stream has no seekable range");
        return;
    }
    auto target = media->beginsAt->dateByAddingTimeInterval(seconds);
    if (target > *latest) target = *latest;
    seekToDate(target);
}

std::shared_ptr<VNKMedia> VNKVideoPlaybackEngine::liveProgrammeMedia() const {
    auto queue = playQueue();
    auto programme = queue ? queue->currentTimelineMetadata() : nullptr;
    auto medias = programme ? programme->medias() : std::vector<std::shared_ptr<VNKMedia>>{};
    return medias.empty() ? nullptr : medias.front();
}

bool VNKVideoPlaybackEngine::liveItemIsCurrent() const {
    auto queue = playQueue();
    return isFromLiveTV(queue ? queue->currentObject() : nullptr);
}

double VNKVideoPlaybackEngine::liveProgress() const {
    auto media = liveProgrammeMedia();
    if (!media || !media->beginsAt) return 0;
    double position = 0;
    if (usesDateBasedSeeking()) {
        auto now = currentDate();
        position = now ? now->timeIntervalSinceDate(*media->beginsAt) : 0;
    } else {
        position = Date::now().timeIntervalSinceDate(*media->beginsAt);
    }
    return std::clamp(position, 0.0, std::max(duration(), 0.0));
}

double VNKVideoPlaybackEngine::liveDuration() const {
    auto media = liveProgrammeMedia();
    if (!media || !media->beginsAt || !media->endsAt) return 0;
    return media->endsAt->timeIntervalSinceDate(*media->beginsAt);
}
