/*
 * Turns the notifications of one player and its queues into reports: the handlers set up by init()
 * end in one of the two generate methods, which decide whether a report goes out and pass it to
 * the subclass's send. Two remembered identities drive that decision, the item last reported
 * playing, with the date its next report is due, and the item last stopped, which stays silent. A
 * paused item gets a repeating timer per content type. The serial queue is separate from all this:
 * it runs events one after another on state it shares with its own blocks, which init() has to
 * create before an event is added.
 */
#include "kit/playback/engines/VNKTimelineGenerator.h"

#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <atomic>
#include <tuple>

using platform::foundation::Date;
using platform::foundation::Notification;

namespace {

// Stands for "nothing to wait for": a due date this far back makes the time until the next report
// negative, so the next playing report goes out at once.
const Date kTimelineDistantPast(-62135769600.0);

// An item is known by its key when it has one, else by its rating key.
bool timelineIdentityMatches(const std::shared_ptr<VNKMetadata>& metadata, const std::optional<std::string>& key,
                             const std::optional<std::string>& ratingKey) {
    if (!metadata) return false;
    // The rating key is looked at only when the item has no key of its own. An item with a key
    // does not match when no key was remembered, even if the rating keys agree.
    if (metadata->key) return key && *metadata->key == *key;
    return metadata->ratingKey && ratingKey && *metadata->ratingKey == *ratingKey;
}

}  // namespace

// Held by shared pointer from the queued blocks instead of the generator, so a chain of events can
// run to its end after the generator is gone. The mutex guards pending and running; queue and
// label are set once in init() and then only read.
struct VNKTimelineGenerator::SerialState {
    std::mutex mutex;
    std::deque<std::pair<SerialQueueEvent, SerialQueueGiveUp>> pending;
    // True from the add that starts a chain until the chain finds nothing pending, which is what
    // keeps two events from running side by side.
    bool running = false;
    platform::dispatch::DispatchQueuePtr queue;
    std::string label;
};

VNKTimelineGenerator::VNKTimelineGenerator(std::shared_ptr<VNKPlayer> player, double progressInterval)
    : player_(std::move(player)), progressInterval_(progressInterval), nextPlayEventDate_(kTimelineDistantPast) {}

// Not done in the constructor because configureObservations() takes a weak pointer to this object,
// and shared_from_this() works only once a shared pointer owns it.
void VNKTimelineGenerator::init() {
    queue_ = platform::dispatch::DispatchQueue::createSerial(className());
    serial_ = std::make_shared<SerialState>();
    serial_->queue = queue_;
    serial_->label = className();
    configureObservations();
}

VNKTimelineGenerator::~VNKTimelineGenerator() {
    for (auto& [type, timer] : pausedTimers_) timer->invalidate();
}

void VNKTimelineGenerator::notImplemented(const char* selector) const {
    VN_LOG_WARNING(std::string(selector) + " is not implemented in " + className());
}

int64_t VNKTimelineGenerator::contentTypeOfNotification(const Notification& notification) {
    auto value = notification.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey);
    return value.isNil() ? VNKContentTypeUnknown : value.intValue();
}

void VNKTimelineGenerator::observePlayer(const std::string& name, std::function<void(const Notification&)> handler) {
    observers_.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(name, player_.get(), std::move(handler)));
}

void VNKTimelineGenerator::configureObservations() {
    if (!player_) return;
    std::weak_ptr<VNKTimelineGenerator> weak = self();
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    for (int64_t type : {VNKContentTypeAudio, VNKContentTypeImage, VNKContentTypeVideo}) {
        auto queue = player_->playQueueWithContentType(type);
        if (!queue) continue;
        std::weak_ptr<VNKPlayQueue> weakQueue = queue;
        observers_.push_back(center->addObserver(VNKPlayQueueCurrentObjectDidChange, queue.get(), [weak, weakQueue, type](const auto&) {
            auto me = weak.lock();
            auto observed = weakQueue.lock();
            if (!me || !observed) return;
            auto current = observed->currentObject();
            // The stop mark has to be lifted before the report below is asked for, since
            // generateTimelineWithMetadataContentType() drops an item that still carries it.
            me->resetStoppedMetadataIfNeededWithMetadata(current);
            if (me->isPlaybackOngoingWithContentType(type)) me->generateTimelineWithMetadataContentType(current, type);
        }));
    }
    // All four take the same throttled path, so while an item plays a volume change sends nothing
    // by itself if the next report is not due yet. In the other ongoing states there is no
    // throttle and each one is reported.
    for (const auto& name :
         {VNKPlayerProgressDidChange, VNKPlayerVolumeDidChange, VNKPlayerStreamsDidChange, VNKPlayerNeedsTimelineProbe}) {
        observePlayer(name, [weak](const Notification& notification) {
            if (auto me = weak.lock()) me->generateForCurrentObjectIfOngoing(contentTypeOfNotification(notification));
        });
    }
    observePlayer(VNKPlayerStateDidChange, [weak](const Notification& notification) {
        auto me = weak.lock();
        if (!me) return;
        const int64_t type = contentTypeOfNotification(notification);
        // Unlike the handlers above, this one does not ask whether playback is ongoing, so that a
        // change to stopped is reported too.
        me->generateTimelineWithMetadataContentType(me->player_->currentObjectWithContentType(type), type);
    });
    // An item played once more without the queue moving (repeat one, the same entry started
    // again, a photo shown again after its slideshow closed on it) becomes current to nobody: its
    // start is what ends the silence after its stop, or the server would never hear the new
    // playback, nor count it. A photo is already playing when its start is announced and changes
    // state no more, so the report its state change was refused is made here.
    observePlayer(VNKPlayerDidStartPlaying, [weak](const Notification& notification) {
        auto me = weak.lock();
        if (!me) return;
        auto metadata = std::dynamic_pointer_cast<VNKMetadata>(
            notification.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        const int64_t type = contentTypeOfNotification(notification);
        // The reset comes first and its result decides: an item that was not marked as stopped, as
        // on an ordinary first start, gets no extra report here. Missing metadata also makes it
        // false.
        if (me->resetStoppedMetadataIfNeededWithMetadata(metadata) && me->isPlaybackOngoingWithContentType(type))
            me->generateTimelineWithMetadataContentType(metadata, type);
    });
    observePlayer(VNKPlayerDidStopPlaying, [weak](const Notification& notification) {
        auto me = weak.lock();
        if (!me) return;
        auto metadata = std::dynamic_pointer_cast<VNKMetadata>(
            notification.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        me->generateStoppedTimelineWithMetadataContentType(metadata, contentTypeOfNotification(notification));
    });
}

void VNKTimelineGenerator::generateForCurrentObjectIfOngoing(int64_t contentType) {
    // Without a player the state reads Unknown, so this test also keeps the next line from using a
    // null player.
    if (!isPlaybackOngoingWithContentType(contentType)) return;
    generateTimelineWithMetadataContentType(player_->currentObjectWithContentType(contentType), contentType);
}

VNKPlayerState VNKTimelineGenerator::stateWithContentType(int64_t contentType) const {
    return player_ ? player_->stateWithContentType(contentType) : VNKPlayerState::Unknown;
}

bool VNKTimelineGenerator::isPlaybackOngoingWithContentType(int64_t contentType) const {
    const auto state = stateWithContentType(contentType);
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
}

bool VNKTimelineGenerator::isPausedWithContentType(int64_t contentType) const {
    return stateWithContentType(contentType) == VNKPlayerState::Paused;
}

// The gate for every report except the explicit stopped ones and the repeats of the paused timer.
// It refuses a stopped item, holds a playing one to the interval, and otherwise updates the
// remembered identities and the paused timer before it sends.
void VNKTimelineGenerator::generateTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType) {
    if (timelineIdentityMatches(metadata, stoppedMetadataKey_, stoppedMetadataRatingKey_)) return;
    const auto state = stateWithContentType(contentType);
    if (state == VNKPlayerState::Playing) {
        // A next date further ahead than one interval only says the wall clock was set back since
        // it was set: waiting for it would hold the reports back for as long as the clock moved.
        const double untilNext = nextPlayEventDate_.timeIntervalSinceDate(Date::now());
        // With an interval of 10, a report at second 100 sets the next date to 110: a notification
        // at 104 has 6 seconds left and is dropped, one at 110 has 0 left and goes out. If the
        // clock is then set back an hour, over 3600 seconds are left, more than 10, and the report
        // goes out as well. A different item never waits.
        if (timelineIdentityMatches(metadata, lastMetadataKey_, lastMetadataRatingKey_) && untilNext > 0 && untilNext <= progressInterval_)
            return;
        lastMetadataKey_ = metadata ? metadata->key : std::nullopt;
        lastMetadataRatingKey_ = metadata ? metadata->ratingKey : std::nullopt;
        nextPlayEventDate_ = Date::now().dateByAddingTimeInterval(progressInterval_);
    } else {
        // Forgetting the playing item here lets the first report after a pause or a stall go out
        // at once, whatever is left of the old interval.
        lastMetadataKey_.reset();
        lastMetadataRatingKey_.reset();
        nextPlayEventDate_ = kTimelineDistantPast;
        if (state == VNKPlayerState::Stopped) {
            // Marks the item for the calls to come; the report of this stop itself is already past
            // the test at the top and is still sent.
            stoppedMetadataKey_ = metadata ? metadata->key : std::nullopt;
            stoppedMetadataRatingKey_ = metadata ? metadata->ratingKey : std::nullopt;
        }
    }
    // Each report that gets this far restarts the pause interval. A volume change 15 seconds into
    // a pause is reported then, and the next repeat follows 20 seconds later, at 35 instead of 20.
    invalidatePausedTimer(contentType);
    if (shouldSendTimelinesWhilePaused() && isPausedWithContentType(contentType))
        schedulePausedTimelinesWithMetadataContentType(metadata, contentType);
    sendTimelineWithMetadataContentType(metadata, contentType);
}

// Passes Stopped along instead of asking the player, whose state may already belong to the next
// item. It does not look at the stop mark, so each call sends; it sets the mark so that late
// progress notifications for the item are refused.
void VNKTimelineGenerator::generateStoppedTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata,
                                                                          int64_t contentType) {
    lastMetadataKey_.reset();
    lastMetadataRatingKey_.reset();
    nextPlayEventDate_ = kTimelineDistantPast;
    stoppedMetadataKey_ = metadata ? metadata->key : std::nullopt;
    stoppedMetadataRatingKey_ = metadata ? metadata->ratingKey : std::nullopt;
    sendTimelineWithMetadataContentTypeState(metadata, contentType, VNKPlayerState::Stopped);
}

bool VNKTimelineGenerator::resetStoppedMetadataIfNeededWithMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    if (!metadata) return false;
    // Looser than timelineIdentityMatches(): either identifier is enough to lift the mark. Both
    // are then cleared together, so no half of it can silence the item later.
    const bool sameKey = metadata->key && stoppedMetadataKey_ && *metadata->key == *stoppedMetadataKey_;
    const bool sameRatingKey = metadata->ratingKey && stoppedMetadataRatingKey_ && *metadata->ratingKey == *stoppedMetadataRatingKey_;
    if (!sameKey && !sameRatingKey) return false;
    stoppedMetadataKey_.reset();
    stoppedMetadataRatingKey_.reset();
    return true;
}

void VNKTimelineGenerator::schedulePausedTimelinesWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata,
                                                                          int64_t contentType) {
    invalidatePausedTimer(contentType);
    // The generator owns the timer and the timer its block, so a strong pointer in the block would
    // be a cycle that keeps the generator alive.
    std::weak_ptr<VNKTimelineGenerator> weak = self();
    pausedTimers_[contentType] =
        platform::dispatch::Timer::scheduledTimer(kPausedReportInterval, true, [weak, metadata, contentType](auto&) {
            auto me = weak.lock();
            if (!me) return;
            // Asked again at every tick, because the pause can end without a report coming through
            // to remove the timer. The repeat goes straight to the send, with the item that was
            // current when the pause was reported.
            if (me->isPausedWithContentType(contentType)) {
                me->sendTimelineWithMetadataContentType(metadata, contentType);
            } else {
                me->invalidatePausedTimer(contentType);
            }
        });
}

void VNKTimelineGenerator::invalidatePausedTimer(int64_t contentType) {
    auto found = pausedTimers_.find(contentType);
    if (found == pausedTimers_.end()) return;
    if (found->second) found->second->invalidate();
    pausedTimers_.erase(found);
}

// MARK: The serial queue

void VNKTimelineGenerator::addSerialQueueEvent(SerialQueueEvent event, SerialQueueGiveUp giveUp) {
    if (!event) return;
    bool start = false;
    {
        std::lock_guard lock(serial_->mutex);
        serial_->pending.emplace_back(std::move(event), std::move(giveUp));
        // Set under the same lock that queues the event, so when two threads add at once just one
        // of them starts the chain. The chain is started after the lock is released, because
        // runNextSerialEvent() takes the same non-recursive mutex.
        if (!serial_->running) start = serial_->running = true;
    }
    if (start) runNextSerialEvent(serial_);
}

void VNKTimelineGenerator::runNextSerialEvent(const std::shared_ptr<SerialState>& state) {
    SerialQueueEvent event;
    SerialQueueGiveUp giveUp;
    {
        std::lock_guard lock(state->mutex);
        if (state->pending.empty()) {
            // Cleared under the lock that found the list empty: an event added right afterwards
            // sees false and starts a new chain instead of waiting for one that has ended.
            state->running = false;
            return;
        }
        std::tie(event, giveUp) = std::move(state->pending.front());
        state->pending.pop_front();
    }
    // Shared by the completion and the watchdog. Whichever sets it first moves the chain on; a
    // second completion, or one that comes after the watchdog, does nothing, where it would
    // otherwise start another chain beside the running one.
    auto done = std::make_shared<std::atomic<bool>>(false);
    state->queue->async([state, event = std::move(event), done] {
        event([state, done] {
            if (!done->exchange(true)) runNextSerialEvent(state);
        });
    });
    // Runs on the same serial queue as the event, so an event has to return soon and complete
    // later: one that blocks the queue holds up its own watchdog. After a normal completion this
    // block still fires and stops at the flag.
    state->queue->after(kSerialEventWatchdog, [state, done, giveUp = std::move(giveUp)] {
        if (done->exchange(true)) return;
        VN_LOG_ERROR(state->label + " event did not complete in " + std::to_string(int(kSerialEventWatchdog)) + " seconds, moving on");
        // A request still on its way (time-outs and retries can outlast the watchdog) would reach
        // the server after the reports behind it: an item that stopped would be told playing again.
        if (giveUp) giveUp();
        runNextSerialEvent(state);
    });
}

// MARK: Abstract

void VNKTimelineGenerator::generateInitialTimelines() { notImplemented("generateInitialTimelines"); }
void VNKTimelineGenerator::sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>&, int64_t) {
    notImplemented("sendTimelineWithMetadata:contentType:");
}
void VNKTimelineGenerator::sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>&, int64_t, VNKPlayerState) {
    notImplemented("sendTimelineWithMetadata:contentType:state:");
}

// MARK: Manager

void VNKTimelineGenerationManager::addGenerator(const std::shared_ptr<VNKTimelineGenerator>& generator) {
    if (!generator || std::find(generators_.begin(), generators_.end(), generator) != generators_.end()) return;
    // Set before generateInitialTimelines(), so that a subclass can already reach its manager
    // there.
    generator->setManager(std::static_pointer_cast<VNKTimelineGenerationManager>(shared_from_this()));
    generators_.push_back(generator);
    generator->generateInitialTimelines();
}

void VNKTimelineGenerationManager::removeGenerator(const std::shared_ptr<VNKTimelineGenerator>& generator) {
    auto it = std::find(generators_.begin(), generators_.end(), generator);
    if (it == generators_.end()) return;
    generator->setManager({});
    generators_.erase(it);
}
