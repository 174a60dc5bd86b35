#pragma once
// Writes one player item's access log to the debug log: each new entry as it comes, and every 5
// seconds after it the transfer and playback counters of the last 5 seconds. Runs on the thread
// that posts the item's new-entry notification (its run loop carries the timer).

#include "platform/av/PlayerItem.h"

#include <memory>
#include <string>

namespace platform::dispatch {
class Timer;
}

class VNKAVPlayerItemAccessLogController : public platform::runtime::Object {
    VN_CLASS(VNKAVPlayerItemAccessLogController, Object)

    static constexpr double kLogInterval = 5;

    static std::shared_ptr<VNKAVPlayerItemAccessLogController> initWithItem(platform::av::PlayerItemPtr item);
    ~VNKAVPlayerItemAccessLogController() override;

    const platform::av::PlayerItemPtr& item() const { return item_; }
    const std::shared_ptr<platform::dispatch::Timer>& logTimer() const { return logTimer_; }
    // A copy of the event as it was at the previous tick: the platform keeps counting in the
    // item's own event, so growth needs the values of then.
    const std::shared_ptr<platform::av::PlayerItemAccessLogEvent>& previousAccessLogEvent() const { return previousAccessLogEvent_; }
    std::shared_ptr<platform::av::PlayerItemAccessLogEvent> currentAccessLogEvent() const;

    // "." as decimal separator, no grouping, at most two fraction digits; negative is unknown: "n/a".
    static std::string formattedNumber(double value);
    // "n/a" when either value is unknown, else the growth from previous to current.
    static std::string formattedGrowth(double current, double previous);

    // The line of one tick, from the previous event's values to the current one's.
    static std::string tickDescription(const platform::av::PlayerItemAccessLogEvent& current,
                                       const platform::av::PlayerItemAccessLogEvent& previous);

private:
    explicit VNKAVPlayerItemAccessLogController(platform::av::PlayerItemPtr item) : item_(std::move(item)) {}
    void startObserving();
    void handleNewAccessLogEntry();
    void logTimerTick();

    platform::av::PlayerItemPtr item_;
    std::shared_ptr<platform::dispatch::Timer> logTimer_;
    std::shared_ptr<platform::av::PlayerItemAccessLogEvent> previousAccessLogEvent_;
};
using VNKAVPlayerItemAccessLogControllerPtr = std::shared_ptr<VNKAVPlayerItemAccessLogController>;
