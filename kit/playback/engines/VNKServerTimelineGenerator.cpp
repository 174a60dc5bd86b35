/*
 * Reports playback to the item's server, separately for each content type: position, length, state
 * and time spent waiting. Player notifications keep stopwatches and the last known position up to
 * date between reports, and the send method reads both when it builds the parameters. The request
 * then goes through a serial queue, which holds later reports back until the completion of the
 * current one is called. For servers that support it, the answer is handed back to the player.
 */
#include "kit/playback/engines/VNKServerTimelineGenerator.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"

#include <cmath>
#include <mutex>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string describeForTimeline(const std::shared_ptr<platform::runtime::Object>& object) {
    return object ? object->description() : "(null)";
}
std::string timelineNumber(int64_t value) { return std::to_string(value); }
// The player's position and length may come from its media or the server: none past every time.
int64_t timelineMilliseconds(double seconds) { return std::isfinite(seconds) ? VNKMillisecondsOfSeconds(seconds) : 0; }
// Rounds down, so 2.9 gives 2; negative, NaN and infinite values give 0. The finite test must come
// before the cast, because converting NaN or infinity to an integer is undefined.
int64_t timelineWholeSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? int64_t(std::floor(seconds)) : 0; }

}  // namespace

// Uses find rather than operator[], so asking about a type that has not played gives 0 without
// adding an entry.
int64_t VNKServerTimelineGenerator::lastPlayingProgress(int64_t contentType) const {
    auto found = lastPlayingByContentType_.find(contentType);
    return found == lastPlayingByContentType_.end() ? 0 : found->second.progress;
}

int64_t VNKServerTimelineGenerator::lastPlayingDuration(int64_t contentType) const {
    auto found = lastPlayingByContentType_.find(contentType);
    return found == lastPlayingByContentType_.end() ? 0 : found->second.duration;
}

void VNKServerTimelineGenerator::init() {
    VNKTimelineGenerator::init();
    // The states are filled before the observers below are registered, so their handlers have
    // stopwatches to act on.
    configureStates();
    configureAdditionalObservations();
}

void VNKServerTimelineGenerator::configureStates() {
    // Types outside these three have no state: lookups for them yield null, and their reports
    // carry no waiting times.
    for (int64_t type : {VNKContentTypeImage, VNKContentTypeAudio, VNKContentTypeVideo})
        stateByContentType_[type] = vn::make<VNKServerTimelineGeneratorState>();
}

// Looks the state up when the notification arrives, not when the observer is registered. The block
// gets null for a type without a state, so each block has to check. The weak pointer keeps the
// observer from holding the generator alive.
void VNKServerTimelineGenerator::handlePlayerNotificationWithStateBlock(
    const std::string& name, std::function<void(const std::shared_ptr<VNKServerTimelineGeneratorState>&)> block) {
    std::weak_ptr<VNKServerTimelineGenerator> weak = std::static_pointer_cast<VNKServerTimelineGenerator>(shared_from_this());
    observePlayer(name, [weak, block](const platform::foundation::Notification& notification) {
        auto me = weak.lock();
        if (!me) return;
        auto found = me->stateByContentType_.find(contentTypeOfNotification(notification));
        block(found == me->stateByContentType_.end() ? nullptr : found->second);
    });
}

void VNKServerTimelineGenerator::configureAdditionalObservations() {
    handlePlayerNotificationWithStateBlock(VNKPlayerDidStartPlaying, [](const auto& state) {
        if (!state) return;
        state->firstFrameStopWatch().reset();
        state->stalledStopWatch().reset();
    });
    handlePlayerNotificationWithStateBlock(VNKPlayerWillWaitForFirstFrame, [](const auto& state) {
        if (!state) return;
        // Reset comes before start so that the count covers this wait alone, not an earlier one as
        // well.
        state->firstFrameStopWatch().reset();
        state->firstFrameStopWatch().start();
    });
    handlePlayerNotificationWithStateBlock(VNKPlayerDidStall, [](const auto& state) {
        if (!state) return;
        state->stalledStopWatch().reset();
        state->stalledStopWatch().start();
    });
    // A stopped report made once the player has let go of the item gives the last position known
    // before. Reports while playing go out at most once an interval, and a seek in a file played
    // from the device changes no state: taken from the last report alone, that position could be
    // one the user left by a seek, and the owner would keep it as where to resume (and the item as
    // unwatched after it was played out).
    std::weak_ptr<VNKServerTimelineGenerator> weak = std::static_pointer_cast<VNKServerTimelineGenerator>(shared_from_this());
    observePlayer(VNKPlayerProgressDidChange, [weak](const platform::foundation::Notification& notification) {
        auto me = weak.lock();
        const int64_t type = contentTypeOfNotification(notification);
        if (!me || !me->player() || !me->isPlaybackOngoingWithContentType(type)) return;
        const int64_t time = timelineMilliseconds(me->player()->progressWithContentType(type));
        const int64_t duration = timelineMilliseconds(me->player()->durationWithContentType(type));
        // Both values at 0 mean the player has nothing to tell about the item; storing them would
        // wipe out the position that a later stopped report falls back on. A position of 0 with a
        // known length is still stored.
        if (time == 0 && duration == 0) return;
        me->lastPlayingByContentType_[type] = {time, duration};
    });
}

// Reports the state the player has now; the longer form lets the caller name a state that the
// player may already have left.
void VNKServerTimelineGenerator::sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType) {
    auto controller = VNKPlayerController::initWithPlayerContentType(player(), contentType);
    sendTimelineWithMetadataContentTypeState(metadata, contentType, controller->state());
}

void VNKServerTimelineGenerator::sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                                          VNKPlayerState state) {
    auto controller = VNKPlayerController::initWithPlayerContentType(player(), contentType);
    auto source = metadata ? metadata->contentSource() : nullptr;
    // A source whose server is not a VNKServerDevice gives null here, and the report ends with a
    // debug line only.
    auto server = source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
    const std::string stateText = VNKStringFromPlayerState(uint64_t(state)).value_or("unknown");
    if (!source || !server) {
        VN_LOG_DEBUG("Trying to send server timeline without device for player " + describeForTimeline(player()) + ", " +
                     VNKStringFromContentType(contentType).value_or("unknown") + ", " + describeForTimeline(metadata) + ", " + stateText);
        return;
    }
    // Lengths that are NaN or infinite become 0 here, so a duration of 0 can also mean that the
    // length is not known.
    int64_t time = timelineMilliseconds(controller->progress());
    int64_t duration = timelineMilliseconds(controller->duration());
    Dictionary parameters;
    LastPlaying& last = lastPlayingByContentType_[contentType];
    if (state == VNKPlayerState::Stopped) {
        // The reported state is Stopped, but the player may have moved on by now. If it is already
        // playing again, "continuing" is "1"; if it is still stopped, "0".
        const auto now = controller->state();
        parameters.setObjectForKey(Value(std::string(now == VNKPlayerState::Stopped ? "0" : "1")), "continuing");
        // An item that played out into the next one (or into itself again, on repeat) is stopped
        // once the player has let go of its position but not yet of its length: a stop at 0 of
        // that length would leave a film seeked to its end unwatched, to resume near its start.
        if (time == 0 && (duration == 0 || duration == last.duration)) {
            // With a last record of 5400000 of 5400000, a stop read as 0 of 5400000 is sent as
            // 5400000 of 5400000. A stop read as 0 of 1200000 does not match that length and is
            // sent as read.
            time = last.progress;
            duration = last.duration;
        }
    } else {
        // Every state but Stopped refreshes the record, so a stop soon after this report has a
        // fallback even if no progress notification came between them.
        last = {time, duration};
    }
    parameters.setObjectForKey(Value(timelineNumber(time)), "time");
    parameters.setObjectForKey(Value(timelineNumber(duration)), "duration");
    parameters.setObjectForKey(Value(stateText), "state");
    // The cast gives null for an item that is not a play queue entry, and the report then goes out
    // without a playQueueItemID. Other optional values are likewise left out when absent, not sent
    // empty.
    auto entry = std::dynamic_pointer_cast<VNKPlayQueueMetadata>(metadata);
    if (entry && entry->playQueueItemID()) parameters.setObjectForKey(Value(*entry->playQueueItemID()), "playQueueItemID");
    if (metadata->ratingKey) parameters.setObjectForKey(Value(*metadata->ratingKey), "ratingKey");
    if (metadata->key) parameters.setObjectForKey(Value(*metadata->key), "key");
    const auto route = server->connectionRoute();
    if (route != VNKConnectionRoute::Unknown) {
        if (auto text = VNKStringFromConnectionRoute(int64_t(route))) parameters.setObjectForKey(Value(*text), "location");
    }
    parameters.setObjectForKey(Value(timelineNumber(timelineWholeSeconds(controller->bufferedTime()))), "bufferedTime");
    auto found = stateByContentType_.find(contentType);
    auto watches = found == stateByContentType_.end() ? nullptr : found->second;
    // Waiting times travel with the Playing report. The watches are stopped before they are read
    // and reset afterwards, so one wait is not reported twice; 3.7 seconds goes out as "3".
    if (watches && state == VNKPlayerState::Playing) {
        watches->firstFrameStopWatch().stop();
        watches->stalledStopWatch().stop();
        if (watches->firstFrameStopWatch().hasTime())
            parameters.setObjectForKey(Value(timelineNumber(timelineWholeSeconds(watches->firstFrameStopWatch().time()))),
                                       "timeToFirstFrame");
        if (watches->stalledStopWatch().hasTime())
            parameters.setObjectForKey(Value(timelineNumber(timelineWholeSeconds(watches->stalledStopWatch().time()))), "timeStalled");
        watches->firstFrameStopWatch().reset();
        watches->stalledStopWatch().reset();
    } else if (watches && state == VNKPlayerState::Stopped) {
        // A wait that never led to a Playing report is dropped, so it is not counted towards the
        // next item. Other states leave the watches as they are.
        watches->firstFrameStopWatch().reset();
        watches->stalledStopWatch().reset();
    }
    VN_LOG_VERBOSE("Sending server timeline for player " + describeForTimeline(player()) + " (" +
                   VNKStringFromContentType(contentType).value_or("unknown") + ") about metadata " + describeForTimeline(metadata) + ": " +
                   VNKRedactedParametersDescription(parameters));
    // The queue, player and path are taken now, because the event may run later, when the player
    // has moved on; the answer must be paired with the play queue this report was about.
    auto playQueue = controller->playQueue();
    auto owner = player();
    const std::string path = source->pathForFeature(kTimelineFeature);
    std::weak_ptr<VNKServerTimelineGenerator> weak = std::static_pointer_cast<VNKServerTimelineGenerator>(shared_from_this());
    auto entryMetadata = entry;
    // The report's request, called off when the queue gives up waiting for it.
    struct InFlight {
        // Guards both fields below, which the main-thread block and the give-up handler share.
        std::mutex mutex;
        VNKNetworkTaskPtr task;
        bool givenUp = false;
    };
    auto inFlight = std::make_shared<InFlight>();
    // The event ends only when its completion is called, so both the early return and the answer
    // handler call it.
    addSerialQueueEvent(
        [weak, source, server, parameters, path, entryMetadata, metadata, playQueue, owner, contentType,
         inFlight](EventCompletion completion) {
            // Requests are made and answered on the main thread; the queue only keeps them in order.
            platform::dispatch::DispatchQueue::main()->async([=] {
                {
                    // If the queue gave up before the main thread got here, no request is made.
                    // The inner braces release the lock before the request, so the give-up handler
                    // need not wait while it is being made.
                    std::lock_guard lock(inFlight->mutex);
                    if (inFlight->givenUp) return completion();
                }
                auto task = source->containerWithPathParametersCompletionHandler(
                    path, &parameters, [=](const auto&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
                        const bool decisionEngine = VNKServerSupportsStreamingTenzo(*server);
                        // An unexpected response from a server without streaming support is let
                        // pass without an error line; every other error is logged.
                        const bool quietError = error && error->domain() == "VNKDeviceError" &&
                                                error->code() == VNKDeviceErrorUnexpectedResponse && !decisionEngine;
                        if (error && !quietError) VN_LOG_ERROR("Error sending timeline: " + error->description());
                        // The weak pointer is only a test that the generator still exists. On an
                        // error the player is still told, with a response that has a null
                        // container.
                        if (decisionEngine && weak.lock() && owner) {
                            auto response = vn::make<VNKServerTimelineResponse>(error ? nullptr : container, entryMetadata, playQueue);
                            owner->handleTimelineResponseContentType(response, contentType);
                        }
                        completion();
                    });
                std::lock_guard lock(inFlight->mutex);
                inFlight->task = task;
                // Giving up can fall between the first check and this point, when there was no
                // task yet to cancel. Storing the task and checking again under one lock closes
                // that gap.
                if (inFlight->givenUp && task) task->cancel();
            });
        },
        [inFlight] {
            std::lock_guard lock(inFlight->mutex);
            // The flag is set even when there is no task yet, so that the main-thread block sees
            // it and either skips the request or cancels it.
            inFlight->givenUp = true;
            if (inFlight->task) inFlight->task->cancel();
        });
}
