/*
 * Turns each monitor callback into one Event appended to a single list, so a test can check both
 * the order of reports and their details. The callbacks share a helper that fills kind, item and
 * part, then add the values particular to them. The monitor and the app context are dropped, so
 * events from several monitors sharing one delegate cannot be told apart.
 */
#pragma once
// A playback-monitor delegate that records what it is told, for tests of code that reports
// playback through a monitor.

#include "kit/model/VNKPlaybackServices.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakePlaybackMonitorDelegate : public VNKPlaybackMonitorDelegate {
public:
    // One flat record serves all kinds. Fields a callback does not report keep their defaults, so
    // a duration of 0 on a "start" means that none was given, not that nothing was played.
    struct Event {
        std::string kind;  // "start", "stop", "restart", "sessionEnd", "error", "loadFailure"
        std::shared_ptr<VNKMetadata> item;
        std::shared_ptr<VNKPart> part;
        std::optional<std::string> sessionKey;
        bool automatic = false;
        // The played time of one item for "stop", the total over the session for "sessionEnd".
        double duration = 0;
        // Holds a stop reason for "stop" and a restart reason for "restart". These are two
        // separate enums, so the number means something only together with the kind.
        int64_t reason = 0;
        uint64_t itemCount = 0;
        // Set for "error" and "loadFailure" alone, and null there too if the monitor passed null.
        platform::ErrorPtr error;
    };

    void playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(
        VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
        const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>&, bool automatic) override {
        Event e = event("start", item, part);
        // Only a start carries the session key; to tie a later stop to it, a test has to compare
        // item and part.
        e.sessionKey = sessionKey;
        e.automatic = automatic;
        events.push_back(std::move(e));
    }
    void playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(VNKPlaybackMonitor&,
                                                                                         const std::shared_ptr<VNKMetadata>& item,
                                                                                         const std::shared_ptr<VNKPart>& part,
                                                                                         double duration, VNKPlaybackStopReason reason,
                                                                                         const std::shared_ptr<VNKAppContext>&) override {
        Event e = event("stop", item, part);
        e.duration = duration;
        // Stored as a plain integer so that the same field can hold either enum; compare it with
        // the enum value cast to int64_t.
        e.reason = int64_t(reason);
        events.push_back(std::move(e));
    }
    void playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(VNKPlaybackMonitor&,
                                                                                    const std::shared_ptr<VNKMetadata>& item,
                                                                                    const std::shared_ptr<VNKPart>& part,
                                                                                    VNKPlaybackRestartReason reason,
                                                                                    const std::shared_ptr<VNKAppContext>&) override {
        Event e = event("restart", item, part);
        e.reason = int64_t(reason);
        events.push_back(std::move(e));
    }
    void playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(VNKPlaybackMonitor&,
                                                                                           const std::shared_ptr<VNKMetadata>& lastItem,
                                                                                           uint64_t itemCount,
                                                                                           double totalDuration) override {
        // Has no part, so that stays null, and the item is the last one played. A session of 3
        // items lasting 90.5 seconds gives itemCount 3 and duration 90.5.
        Event e = event("sessionEnd", lastItem);
        e.itemCount = itemCount;
        e.duration = totalDuration;
        events.push_back(std::move(e));
    }
    void playbackMonitorDidObserveErrorWhilePlayingMetadata(VNKPlaybackMonitor&, const platform::ErrorPtr& error,
                                                            const std::shared_ptr<VNKMetadata>& item) override {
        Event e = event("error", item);
        e.error = error;
        events.push_back(std::move(e));
    }
    void playbackMonitorDidObserveFailureToLoadMetadataWithError(VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& item,
                                                                 const platform::ErrorPtr& error) override {
        // This callback passes the item before the error, the reverse of the one above; both end
        // up in the same fields.
        Event e = event("loadFailure", item);
        e.error = error;
        events.push_back(std::move(e));
    }

    // The events share ownership of items, parts and errors, so these stay alive until the list is
    // cleared or the delegate goes away.
    std::vector<Event> events;

private:
    // Static and free of side effects: it builds the common fields and leaves appending to the
    // caller, which first adds its own.
    static Event event(std::string kind, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part = nullptr) {
        Event e;
        e.kind = std::move(kind);
        e.item = item;
        e.part = part;
        return e;
    }
};
