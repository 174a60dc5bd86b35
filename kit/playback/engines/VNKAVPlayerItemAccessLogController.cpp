/*
 * Turns a player item's access log into debug lines. A new-entry notification logs the entry and
 * restarts a repeating timer; each tick copies the latest event, compares it with the copy from
 * the tick before and logs the growth of the counters. The stored copy is the state that links the
 * ticks, and it is dropped on a new entry so that growth is measured within one entry.
 */
#include "kit/playback/engines/VNKAVPlayerItemAccessLogController.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <cmath>
#include <cstdio>

using platform::av::PlayerItemAccessLogEvent;

namespace {

std::shared_ptr<PlayerItemAccessLogEvent> snapshot(const std::shared_ptr<PlayerItemAccessLogEvent>& event) {
    // Null passes through, so a tick that finds an empty log stores no baseline and the following
    // tick logs nothing either.
    if (!event) return nullptr;
    auto copy = std::make_shared<PlayerItemAccessLogEvent>();
    // The counters a tick reads; the copy keeps these and the rest of the event's description.
    for (const auto& key : vnk_accessLogEventKeys()) copy->setValueForKey(event->valueForKey(key), key);
    return copy;
}

double number(const PlayerItemAccessLogEvent& event, const std::string& key) { return event.valueForKey(key).doubleValue(); }

}  // namespace

std::shared_ptr<VNKAVPlayerItemAccessLogController> VNKAVPlayerItemAccessLogController::initWithItem(platform::av::PlayerItemPtr item) {
    auto controller = std::shared_ptr<VNKAVPlayerItemAccessLogController>(new VNKAVPlayerItemAccessLogController(std::move(item)));
    // Observing needs shared_from_this, which works only once a shared_ptr owns the controller, so
    // it cannot move into the constructor.
    controller->startObserving();
    return controller;
}

VNKAVPlayerItemAccessLogController::~VNKAVPlayerItemAccessLogController() {
    if (logTimer_) logTimer_->invalidate();
}

void VNKAVPlayerItemAccessLogController::startObserving() {
    if (!item_) return;
    std::weak_ptr<VNKAVPlayerItemAccessLogController> weak =
        std::static_pointer_cast<VNKAVPlayerItemAccessLogController>(shared_from_this());
    vnk_observeNotificationObjectWithBlock(*this, platform::av::PlayerItemNewAccessLogEntryNotification, item_.get(),
                                           [weak](const platform::foundation::Notification&) {
                                               if (auto me = weak.lock()) me->handleNewAccessLogEntry();
                                           });
}

std::shared_ptr<PlayerItemAccessLogEvent> VNKAVPlayerItemAccessLogController::currentAccessLogEvent() const {
    if (!item_) return nullptr;
    auto log = item_->accessLog();
    // The last entry in the log is taken as the current one.
    return log.empty() ? nullptr : log.back();
}

void VNKAVPlayerItemAccessLogController::handleNewAccessLogEntry() {
    // The old copy belongs to the entry before, whose counters must not be subtracted from the new
    // entry's. The first tick after this therefore only stores a baseline: with an entry at 0 s,
    // the tick at 5 s stores and the tick at 10 s logs the first growth.
    previousAccessLogEvent_.reset();
    if (auto current = currentAccessLogEvent()) VN_LOG_DEBUG("New access log entry: " + vnk_logDescription(*current));
    // The former timer is stopped before it is replaced; otherwise both would tick and the growth
    // would cover less than the interval named in the line.
    if (logTimer_) logTimer_->invalidate();
    std::weak_ptr<VNKAVPlayerItemAccessLogController> weak =
        std::static_pointer_cast<VNKAVPlayerItemAccessLogController>(shared_from_this());
    logTimer_ = platform::dispatch::Timer::scheduledTimer(kLogInterval, true, [weak](platform::dispatch::Timer&) {
        if (auto me = weak.lock()) me->logTimerTick();
    });
}

void VNKAVPlayerItemAccessLogController::logTimerTick() {
    auto current = snapshot(currentAccessLogEvent());
    auto previous = std::move(previousAccessLogEvent_);
    // Stored before the checks below, so the baseline moves on even while debug logging is off.
    // Once logging is turned on, the next line still covers one interval and not the whole silent
    // time.
    previousAccessLogEvent_ = current;
    if (!previous || !current) return;
    if (!platform::log::LogFacility::shared().isEnabled(platform::log::LogFlagDebug)) return;
    VN_LOG_DEBUG(tickDescription(*current, *previous));
}

std::string VNKAVPlayerItemAccessLogController::formattedNumber(double value) {
    // NaN needs its own test because it compares false with 0.
    if (value < 0 || std::isnan(value)) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    // Two decimals are printed and then trimmed: "12.50" becomes "12.5", and "3.00" becomes "3."
    // and then "3". The point stops the loop, so zeros before it survive and "100.00" gives "100".
    std::string result = text;
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

std::string VNKAVPlayerItemAccessLogController::formattedGrowth(double current, double previous) {
    if (current < 0 || previous < 0) return "n/a";
    // A counter that shrank gives a negative difference and so "n/a": from 300 to 100 is "n/a",
    // from 1500 to 4000 is "2500".
    return formattedNumber(current - previous);
}

std::string VNKAVPlayerItemAccessLogController::tickDescription(const PlayerItemAccessLogEvent& current,
                                                                const PlayerItemAccessLogEvent& previous) {
    // The bitrate and its deviation are printed as they stand in the current event; only the
    // running counters go through this difference.
    auto growth = [&](const std::string& key) { return formattedGrowth(number(current, key), number(previous, key)); };
    const std::string interval = formattedNumber(kLogInterval);
    return "Current access log entry: " + vnk_logDescription(current) +
           ". Overall speed: " + formattedNumber(number(current, "observedBitrate")) +
           " bps (σ=" + formattedNumber(number(current, "observedBitrateStandardDeviation")) + "). Downloaded in last " + interval +
           "s: " + growth("numberOfBytesTransferred") + " bytes (" + growth("numberOfMediaRequests") + " reqs, taking " +
           growth("transferDuration") + " sec, adding " + growth("segmentsDownloadedDuration") + " sec of media). Played in last " +
           interval + "s: " + growth("durationWatched") + " sec (" + growth("numberOfDroppedVideoFrames") + " dropped frames, " +
           growth("numberOfStalls") + " stalls)";
}
