/*
 * Models playback of one item by arithmetic: the position is worked out on demand from an anchor
 * position, an anchor clock reading and the effective rate. Loading leads to becomeReady, which
 * sets those anchors, fills in tracks and the access log and may start a reader thread. While the
 * item moves, reschedule keeps one timer for the next end, stall, failure or loaded edge, and
 * handleEvent decides which of them was reached. Code that changes what the rate depends on must
 * then call updateEffectiveRate, which settles the anchors under the old rate first. The item's
 * state belongs to the main run loop; what the reader thread shares sits in Demuxer behind its
 * mutex.
 */
#include "platform/av/PlayerItem.h"

#include "platform/av/Player.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::av {

using foundation::Value;

namespace {

// Slack in media seconds, so that rounding does not make an event at the current position look
// past or a full buffer look short.
constexpr double epsilon = 1e-6;
// Timers are cancelled by owner and name, so reschedule can drop the next event and leave a
// pending stall end or loading tick alone. The destructor lists these names; a new one belongs
// there too.
const std::string nextEventName = "platform.av.item.next";
const std::string readyName = "platform.av.item.ready";
const std::string loadingName = "platform.av.item.loading";
const std::string stallName = "platform.av.item.stall";

double clockSeconds() { return dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch()); }

// Wall time goes into log entries only. Positions use the monotonic clock, so setting the system
// time does not move playback.
foundation::Date wallDate() {
    auto now = dispatch::Clock::shared()->now();
    return foundation::Date(std::chrono::duration<double>(now.time_since_epoch()).count());
}

// The text is 36 characters and a terminator, which fits the 40 bytes. The last group comes from
// fetch_add, so concurrent callers get different identifiers.
std::string sessionIdentifier() {
    static std::atomic<uint64_t> next{1};
    char text[40];
    std::snprintf(text, sizeof text, "%08llX-0000-4000-8000-%012llX", static_cast<unsigned long long>(next.load()),
                  static_cast<unsigned long long>(next.fetch_add(1)));
    return text;
}

void post(const std::string& name, const std::shared_ptr<runtime::Object>& sender, foundation::Dictionary userInfo = {}) {
    foundation::NotificationCenter::defaultCenter()->post(name, sender, std::move(userInfo));
}

}  // namespace

// Reads a real-time item's packets on a thread of its own, up to a limit in media seconds that
// the item moves as its position moves. The reader is interrupted and the thread joined with the
// item; the thread holds no reference to the item.
struct PlayerItem::Demuxer {
    // Guards the fields below that the reader thread and the item share; the thread object itself
    // is handled only from the item's side.
    std::mutex m;
    std::condition_variable cv;
    double limit = std::numeric_limits<double>::infinity();
    // Left by seekTo and taken by run. A second seek before the reader gets to it overwrites the
    // first, so only the latest is carried out.
    std::optional<double> seekTarget;
    bool stopping = false;
    double loadedStart = 0;
    double loadedEnd = 0;
    // Set at the end of the media or on an error. After a normal end the thread sleeps on rather
    // than exits, because a seek clears this and reading resumes.
    bool finished = false;
    ErrorPtr error;
    // True while an announcement waits for demuxDidProgress to answer it, so a fast reader cannot
    // flood the main run loop.
    bool progressPosted = false;
    std::shared_ptr<MediaReader> reader;
    std::thread thread;

    // Runs `progress` (which must not block) when another media second is read, at the end and on
    // an error, unless an earlier call is still unanswered.
    void run(std::shared_ptr<MediaReader> mine, const std::function<void()>& progress) {
        {
            // stop may have run before the thread got here, with no reader to interrupt. Checking
            // under the same lock that publishes the reader closes that gap.
            std::lock_guard g(m);
            if (stopping) return;
            reader = mine;
        }
        ErrorPtr failure = mine->open();
        double announced = 0;
        // Releases the lock around the callback, so shared state may have changed on return; the
        // loop tests it again at its wait.
        auto announce = [&](std::unique_lock<std::mutex>& g) {
            if (progressPosted) return;
            progressPosted = true;
            g.unlock();
            progress();
            g.lock();
        };
        std::unique_lock g(m);
        if (failure) {
            finished = true;
            error = failure;
            announce(g);
            return;
        }
        for (;;) {
            // Sleeps until there is a stop, a seek or room below the limit. With a limit of 30 and
            // media read to 29.5 one more packet is read, perhaps to 30.1, and then the thread
            // waits for updateDemuxLimit.
            cv.wait(g, [&] { return stopping || seekTarget || (!finished && loadedEnd < limit); });
            if (stopping) return;
            if (seekTarget) {
                double target = *seekTarget;
                // Cleared before the lock is released, so a seek arriving during seekToSeconds
                // stays set and is handled in the next round.
                seekTarget.reset();
                g.unlock();
                mine->seekToSeconds(target);
                g.lock();
                // Counts the next second from the target. Otherwise a seek back from 60 to 10
                // would stay unannounced until 61 was read.
                announced = target;
                continue;
            }
            // The read can block, so it runs without the lock; the main thread can then still
            // query the loaded range, seek or stop.
            g.unlock();
            double end = -1;
            bool more = mine->readPacket(nullptr, &end);
            g.lock();
            if (stopping) return;
            // seekTo has already moved loadedEnd to the new target. After a seek from 60 to 10,
            // taking this packet's end would claim media loaded up to 60.
            if (seekTarget) continue;  // read at the old position
            if (!more) {
                finished = true;
                error = mine->error();
                announce(g);
                continue;
            }
            // Packets of different tracks need not end in rising order, so the maximum keeps the
            // loaded end from moving back.
            loadedEnd = std::max(loadedEnd, end);
            // Packet ends of 0.4, 0.9 and 1.02 announce once, at 1.02, and the next is due from
            // 2.02. The mark moves even when announce stays silent, since the pending call will
            // read the newest state.
            if (loadedEnd - announced >= 1.0) {
                announced = loadedEnd;
                announce(g);
            }
        }
    }

    // Moves the loaded range to an empty one at the target at once, so the item reports the new
    // position before the reader has reached it.
    void seekTo(double seconds) {
        std::lock_guard g(m);
        seekTarget = seconds;
        loadedStart = loadedEnd = seconds;
        finished = false;
        error = nullptr;
        cv.notify_all();
    }

    void stop() {
        {
            std::lock_guard g(m);
            stopping = true;
            if (reader) reader->interrupt();
            cv.notify_all();
        }
        // Joined outside the lock: the reader needs the mutex to see that it should stop, so
        // joining while holding it would deadlock. The thread is not joinable when starting it
        // failed.
        if (thread.joinable()) thread.join();
    }
};

// Log events keep changing after they are posted, as settle and handleEvent update the latest
// access entry, so reads and writes share a mutex.
Value PlayerItemLogEvent::valueForKey(const std::string& key) const {
    std::lock_guard g(valuesMutex_);
    return values_.objectForKey(key);
}

void PlayerItemLogEvent::setValueForKey(const Value& value, const std::string& key) {
    std::lock_guard g(valuesMutex_);
    values_.setObjectForKey(value, key);
}

// The item works on its own script, which handleEvent alters. Without an asset the script is a
// default one and the status stays Unknown, since startLoading returns early.
PlayerItem::PlayerItem(URLAssetPtr asset) : asset_(std::move(asset)) { script_ = asset_ ? asset_->script() : MediaScript{}; }

// Loading starts after construction because shared_from_this does not work inside a constructor.
std::shared_ptr<PlayerItem> PlayerItem::create(URLAssetPtr asset) {
    auto item = std::shared_ptr<PlayerItem>(new PlayerItem(std::move(asset)));
    item->startLoading();
    return item;
}

PlayerItem::~PlayerItem() {
    // The thread uses the Demuxer through a raw pointer, so it has to be joined before the members
    // are destroyed.
    if (demuxer_) demuxer_->stop();
    auto& loop = dispatch::RunLoop::main();
    for (const auto& name : {nextEventName, readyName, loadingName, stallName}) loop.cancelPerforms(timerOwner_.get(), name);
}

void PlayerItem::startLoading() {
    if (!asset_) return;
    std::weak_ptr<PlayerItem> weak = std::static_pointer_cast<PlayerItem>(shared_from_this());
    // The completion hops to the main run loop before touching the item, and the weak reference
    // lets an item dropped while loading go away.
    asset_->loadValuesAsynchronouslyForKeys({"duration", "tracks", "playable"}, [weak] {
        dispatch::RunLoop::main().perform([weak] {
            if (auto item = weak.lock()) item->assetDidLoad();
        });
    });
}

void PlayerItem::assetDidLoad() {
    if (status_ != PlayerItemStatus::Unknown) return;
    ErrorPtr error;
    // Only the duration decides between ready and failed; the other two keys are requested but
    // their status is not looked at here.
    if (asset_->statusOfValueForKey("duration", &error) != KeyValueStatus::Loaded) {
        if (!error)
            error = Error::make("AVFoundationErrorDomain", -11800, {{LocalizedDescriptionKey, Value("The media could not be loaded")}});
        // Nothing has played yet, so false keeps the failed-to-play-to-end notification from being
        // posted.
        fail(error, false);
        return;
    }
    if (script_.loadDelay <= 0) return becomeReady();
    scheduleAt(readyName, clockSeconds() + script_.loadDelay, &PlayerItem::becomeReady);
}

void PlayerItem::becomeReady() {
    auto self = std::static_pointer_cast<PlayerItem>(shared_from_this());
    // One reading serves all three clocks, so loading and position start from the same instant.
    // When run by the load delay timer it is the due time, not the later time the loop got to it.
    readyClock_ = now();
    loadStartClock_ = readyClock_;
    anchorClock_ = readyClock_;
    // A playlist without an end is treated as live from here on: setting playlistEdge_ turns
    // isLive true, so this has to come before the anchors are placed.
    if (auto facts = asset_->facts(); !script_.live && facts && facts->indefinite && facts->playlistDuration > 0) {
        playlistEdge_ = facts->playlistDuration;
        programDate_ = facts->programDate;
    }
    if (isLive()) anchorPosition_ = liveEdge();
    // A seek made before the item was ready was kept unbounded and is limited now that the length
    // is known: 500 in a 120 second item becomes 120. Live media starts at its edge instead.
    anchorPosition_ = std::clamp(anchorPosition_, 0.0, std::max(0.0, endPosition()));
    loadStartPosition_ = anchorPosition_;

    // Tracks are filled before the status changes, so an observer that reacts to readiness finds
    // them, and presentationSize can read them.
    willChangeValueForKey("tracks");
    for (const auto& track : asset_->tracks()) tracks_.push_back(std::make_shared<PlayerItemTrack>(track));
    didChangeValueForKey("tracks");
    // Duration and presentation size are derived from the status and have no value before it is
    // ready, so all three keys must bracket the one assignment. The status is announced last.
    willChangeValueForKey("status");
    willChangeValueForKey("duration");
    willChangeValueForKey("presentationSize");
    status_ = PlayerItemStatus::ReadyToPlay;
    didChangeValueForKey("presentationSize");
    didChangeValueForKey("duration");
    didChangeValueForKey("status");
    // The loaded range is computed at each read, so there is no field to assign between the two
    // calls.
    willChangeValueForKey("loadedTimeRanges");
    didChangeValueForKey("loadedTimeRanges");
    // With a bandwidth set nothing is loaded ahead yet: a startup buffer of 2 in a 60 second item
    // asks for 0 >= 2, which is false. Without one the whole item counts as loaded.
    setBufferState(false,
                   script_.bandwidth <= 0 || loadedEnd() - position() >= std::min(script_.startupBuffer, endPosition() - position()));

    auto facts = asset_->facts().value_or(MediaFacts{});
    auto event = std::make_shared<PlayerItemAccessLogEvent>();
    // The sum of the track bit rates also fills the observed values, as no transfer is measured
    // here: 2000000 and 128000 give 2128000.
    double indicated = 0;
    for (const auto& t : facts.tracks) indicated += t.bitRate;
    auto url = foundation::URL::URLWithString(asset_->URL());
    // An empty host marks media without a server: the address is then null and the playback type
    // FILE, unless the item counts as LIVE.
    std::string host = url && url->host() ? *url->host() : "";
    foundation::Dictionary values{
        {"numberOfMediaRequests", Value(facts.mediaRequests)},
        {"playbackStartDate", Value(wallDate())},
        {"URI", Value(asset_->URL())},
        {"serverAddress", host.empty() ? Value() : Value(host)},
        {"numberOfServerAddressChanges", Value(int64_t(0))},
        {"playbackSessionID", Value(sessionIdentifier())},
        {"playbackStartOffset", Value(anchorPosition_)},
        {"segmentsDownloadedDuration", Value(facts.indefinite ? 0.0 : facts.duration)},
        {"durationWatched", Value(0.0)},
        {"numberOfStalls", Value(int64_t(0))},
        {"numberOfBytesTransferred", Value(facts.bytesRead)},
        {"transferDuration", Value(script_.loadDelay)},
        {"observedBitrate", Value(indicated)},
        {"indicatedBitrate", Value(indicated)},
        {"numberOfDroppedVideoFrames", Value(int64_t(0))},
        {"startupTime", Value(script_.loadDelay)},
        {"downloadOverdue", Value(int64_t(0))},
        {"observedMaxBitrate", Value(indicated)},
        {"observedMinBitrate", Value(indicated)},
        {"observedBitrateStandardDeviation", Value(0.0)},
        {"playbackType", Value(script_.live || facts.indefinite ? "LIVE" : (host.empty() ? "FILE" : "VOD"))},
        {"mediaRequestsWWAN", Value(int64_t(0))},
        {"switchBitrate", Value(0.0)},
    };
    for (const auto& [key, value] : values) event->setValueForKey(value, key);
    // Stored before the notification so that a receiver finds it in the log. The last entry is the
    // one settle and handleEvent go on updating.
    accessLog_.push_back(event);
    post(PlayerItemNewAccessLogEntryNotification, self);

    // Has to precede the tick below, whose condition looks at demuxer_. Items with scripted facts
    // have no media to read.
    if (script_.realTime && !script_.facts) startDemuxing();
    if (script_.bandwidth > 0 || demuxer_) scheduleLoadingTick();
    if (auto player = player_.lock()) player->itemStatusDidChange(self);
    // Until now the status held the effective rate at 0; a player that was already playing sets
    // the item moving here.
    updateEffectiveRate();
}

// Once a clock second until everything is loaded: announces the growing loaded range and lets a
// real-time reader go further ahead.
void PlayerItem::scheduleLoadingTick() {
    std::weak_ptr<PlayerItem> weak = std::static_pointer_cast<PlayerItem>(shared_from_this());
    dispatch::RunLoop::main().performAfterDelay(timerOwner_, loadingName, 1.0, [weak] {
        auto item = weak.lock();
        if (!item || item->status_ != PlayerItemStatus::ReadyToPlay) return;
        item->updateDemuxLimit();
        item->willChangeValueForKey("loadedTimeRanges");
        item->didChangeValueForKey("loadedTimeRanges");
        // The tick re-arms itself only while something is left to load, so a fully loaded item has
        // no idle timer.
        if (item->loadedEnd() < item->endPosition() - epsilon) item->scheduleLoadingTick();
    });
}

void PlayerItem::startDemuxing() {
    demuxer_ = std::make_shared<Demuxer>();
    // Set before the thread starts, so that the first packets already respect the limit.
    updateDemuxLimit();
    std::weak_ptr<PlayerItem> weak = std::static_pointer_cast<PlayerItem>(shared_from_this());
    // Runs on the reader thread and only queues work for the main run loop; it never touches the
    // item directly.
    auto progress = [weak] {
        dispatch::RunLoop::main().perform([weak] {
            if (auto item = weak.lock()) item->demuxDidProgress();
        });
    };
    // The reader that read the asset's keys reads on; a second item of the asset opens its own.
    auto reader = asset_->takeOpenedReader();
    if (!reader) {
        auto options = asset_->readerOptions();
        options.decodeFirstVideoFrame = false;  // the asset's read showed it already
        reader = std::make_shared<MediaReader>(asset_->URL(), options);
    }
    try {
        demuxer_->thread = std::thread([demuxer = demuxer_.get(), reader, progress] {
            pthread_setname_np(pthread_self(), "av.demux");
            demuxer->run(reader, progress);
        });
    } catch (const std::system_error& e) {
        // Refused a thread (the process's limit): the read ends as a failed one does, and the
        // item fails through the same announcement.
        VN_LOG_WARNING(std::string("Media: cannot start a thread to read an item: ") + e.what());
        {
            std::lock_guard g(demuxer_->m);
            demuxer_->finished = true;
            demuxer_->error = Error::make("NSPOSIXErrorDomain", e.code().value(),
                                          {{LocalizedDescriptionKey, Value(std::string("No thread to read the media: ") + e.what())}});
            // progress is called directly below instead of through announce, so the flag is set by
            // hand to match; demuxDidProgress clears it as usual.
            demuxer_->progressPosted = true;
        }
        progress();
    }
}

void PlayerItem::setPreferredForwardBufferDuration(double seconds) {
    // Zero means no preference and lets the reader run to the end; negative values count as zero.
    forwardBufferDuration_ = std::max(0.0, seconds);
    updateDemuxLimit();
}

void PlayerItem::updateDemuxLimit() {
    if (!demuxer_) return;
    // At position 12 with a forward buffer of 30 the reader may go to 42. The limit does not
    // follow playback by itself, so the loading tick and each progress call renew it.
    double limit = forwardBufferDuration_ > 0 ? position() + forwardBufferDuration_ : std::numeric_limits<double>::infinity();
    std::lock_guard g(demuxer_->m);
    demuxer_->limit = limit;
    demuxer_->cv.notify_all();
}

void PlayerItem::demuxDidProgress() {
    ErrorPtr error;
    {
        // Flag and error are taken under one lock: an error set earlier is seen here, and one set
        // later gets an announcement of its own.
        std::lock_guard g(demuxer_->m);
        demuxer_->progressPosted = false;
        error = demuxer_->error;
    }
    if (status_ != PlayerItemStatus::ReadyToPlay) return;
    if (error) return fail(error, effectiveRate_ > 0 || stalled_);
    willChangeValueForKey("loadedTimeRanges");
    didChangeValueForKey("loadedTimeRanges");
    updateDemuxLimit();
    // A stalled item stays marked as empty until enough is loaded; going on to setBufferState
    // would clear that mark while playback still stands.
    if (stalled_) {
        if (enoughLoadedAhead()) endStall();
        return;
    }
    setBufferState(false, enoughLoadedAhead());
    // The pending event may be aimed at the old loaded end, so it is worked out again.
    reschedule();
}

// The requirement shrinks near the end: at 59 of 60 seconds with a startup buffer of 2, one second
// is enough. Without the minimum a stall there could never end.
bool PlayerItem::enoughLoadedAhead() const {
    double pos = position();
    return loadedEnd() - pos >= std::min(script_.startupBuffer, endPosition() - pos) - epsilon;
}

void PlayerItem::addErrorLogEvent(const ErrorPtr& error) {
    auto event = std::make_shared<PlayerItemErrorLogEvent>();
    auto url = foundation::URL::URLWithString(asset_ ? asset_->URL() : "");
    foundation::Dictionary values{
        {"date", Value(wallDate())},
        {"URI", Value(asset_ ? asset_->URL() : "")},
        {"serverAddress", url && url->host() ? Value(*url->host()) : Value()},
        {"playbackSessionID", Value(sessionIdentifier())},
        {"errorStatusCode", Value(error ? error->code() : int64_t(0))},
        {"errorDomain", Value(error ? error->domain() : std::string())},
        {"errorComment", Value(error ? error->localizedDescription() : std::string())},
    };
    for (const auto& [key, value] : values) event->setValueForKey(value, key);
    errorLog_.push_back(event);
    post(PlayerItemNewErrorLogEntryNotification, shared_from_this());
}

void PlayerItem::fail(ErrorPtr error, bool whilePlaying) {
    auto self = std::static_pointer_cast<PlayerItem>(shared_from_this());
    // Credits the watched time and fixes the position while the old rate still applies;
    // updateEffectiveRate below then brings the rate to 0.
    settle();
    dispatch::RunLoop::main().cancelPerforms(timerOwner_.get(), nextEventName);
    addErrorLogEvent(error);
    willChangeValueForKey("status");
    status_ = PlayerItemStatus::Failed;
    // Assigned before the change is announced, so a status observer can read the error.
    error_ = error;
    didChangeValueForKey("status");
    updateEffectiveRate();
    if (whilePlaying)
        post(PlayerItemFailedToPlayToEndTimeNotification, self, {{PlayerItemFailedToPlayToEndTimeErrorKey, Value(error->description())}});
    if (auto player = player_.lock()) {
        player->itemStatusDidChange(self);
        // Observers of the notifications above may already have given the player another item, so
        // the player is asked again before its failure step runs.
        if (player->currentItem() == self) player->currentItemDidFail(self);
    }
}

MediaTime PlayerItem::currentTime() const { return MediaTime::withSeconds(position(), 1000); }

MediaTime PlayerItem::duration() const {
    if (status_ != PlayerItemStatus::ReadyToPlay) return MediaTime::invalid();
    return asset_->duration();
}

// Reads the due time while a scheduled step runs and the real clock otherwise. Timing code should
// use this, so that one step sees one instant.
double PlayerItem::now() const { return nowOverride_ ? *nowOverride_ : clockSeconds(); }

void PlayerItem::scheduleAt(const std::string& name, double dueClock, void (PlayerItem::*step)()) {
    std::weak_ptr<PlayerItem> weak = std::static_pointer_cast<PlayerItem>(shared_from_this());
    dispatch::RunLoop::main().performAfterDelay(timerOwner_, name, std::max(0.0, dueClock - clockSeconds()), [weak, dueClock, step] {
        auto item = weak.lock();
        // A step due at 100.0 but run at 100.3 computes with 100.0, so a chain of events does not
        // drift. The minimum covers a timer that fires early.
        if (!item) return;
        // The step sees the clock as it was when it fell due, however late the loop runs it.
        item->nowOverride_ = std::min(dueClock, clockSeconds());
        (item.get()->*step)();
        item->nowOverride_.reset();
    });
}

bool PlayerItem::isLive() const { return script_.live || playlistEdge_.has_value(); }

double PlayerItem::liveWindow() const { return playlistEdge_ ? *playlistEdge_ : script_.liveWindow; }

double PlayerItem::liveEdge() const {
    // A playlist read once ends where its segments end; a scripted stream grows with the clock.
    if (playlistEdge_) return *playlistEdge_;
    // Before the item is ready the edge is just the window. With a window of 30, the edge is at 42
    // twelve seconds after readiness.
    double since = readyClock_ > 0 ? now() - readyClock_ : 0;
    return script_.liveWindow + since;
}

double PlayerItem::endPosition() const {
    if (isLive()) return liveEdge();
    auto facts = asset_ ? asset_->facts() : std::nullopt;
    double end = facts ? facts->duration : 0;
    // endAt can only shorten the item: with a duration of 60, 20 ends it at 20 and 90 leaves it at
    // 60.
    if (script_.endAt) end = std::min(end, *script_.endAt);
    return end;
}

double PlayerItem::position() const {
    // An anchor of 10 at clock 100 with rate 1.5 gives 16 at clock 104. The rate applies to the
    // whole span since the anchor, so the anchor must be moved before the rate changes.
    double p = anchorPosition_ + (now() - anchorClock_) * effectiveRate_;
    // Not ready: the length is unknown and a seek made meanwhile must survive.
    if (status_ == PlayerItemStatus::Unknown && !isLive()) return std::max(p, 0.0);
    return std::clamp(p, 0.0, std::max(0.0, endPosition()));
}

double PlayerItem::loadedStart() const {
    if (demuxer_) {
        std::lock_guard g(demuxer_->m);
        return demuxer_->loadedStart;
    }
    if (script_.bandwidth > 0) return loadStartPosition_;
    return isLive() ? position() : 0.0;
}

double PlayerItem::loadedEnd() const {
    if (isLive()) return liveEdge();
    if (demuxer_) {
        std::lock_guard g(demuxer_->m);
        // A clean end of reading counts as the full length even if the last packet stops short,
        // say at 59.96 of 60; otherwise playback would stall just before the end. endPosition is
        // called with the mutex held, so it must not lock it.
        if (demuxer_->finished && !demuxer_->error) return endPosition();
        return std::min(endPosition(), demuxer_->loadedEnd);
    }
    if (script_.bandwidth <= 0) return endPosition();
    // Loading at 0.5 media seconds per clock second from 0 reaches 10 after 20 seconds.
    return std::min(endPosition(), loadStartPosition_ + (now() - loadStartClock_) * script_.bandwidth);
}

std::vector<TimeRange> PlayerItem::loadedTimeRanges() const {
    if (status_ != PlayerItemStatus::ReadyToPlay) return {};
    double start = loadedStart();
    double end = loadedEnd();
    if (end <= start) return {};
    return {TimeRange::fromSeconds(start, end - start)};
}

std::vector<TimeRange> PlayerItem::seekableTimeRanges() const {
    if (status_ != PlayerItemStatus::ReadyToPlay) return {};
    if (isLive()) {
        double edge = liveEdge();
        // The second argument is a length, not an end: an edge of 42 with a window of 30 gives 12
        // to 42.
        return {TimeRange::fromSeconds(std::max(0.0, edge - liveWindow()), std::min(edge, liveWindow()))};
    }
    return {TimeRange::fromSeconds(0, endPosition())};
}

std::optional<foundation::Date> PlayerItem::currentDate() const {
    if (!isLive() || status_ != PlayerItemStatus::ReadyToPlay) return std::nullopt;
    // A playlist without a programme date has no current date; with one, the position is counted
    // from it.
    if (playlistEdge_) return programDate_ ? std::optional(programDate_->dateByAddingTimeInterval(position())) : std::nullopt;
    return script_.programStart.dateByAddingTimeInterval(position());
}

bool PlayerItem::isPlaybackBufferFull() const {
    return status_ == PlayerItemStatus::ReadyToPlay && !isLive() && loadedEnd() >= endPosition() - epsilon;
}

std::pair<int, int> PlayerItem::presentationSize() const {
    if (status_ != PlayerItemStatus::ReadyToPlay) return {0, 0};
    for (const auto& track : tracks_) {
        if (track->assetTrack()->mediaType() == MediaTypeVideo)
            return {track->assetTrack()->naturalWidth(), track->assetTrack()->naturalHeight()};
    }
    return {0, 0};
}

bool PlayerItem::hasVideoFrame() const {
    if (status_ != PlayerItemStatus::ReadyToPlay) return false;
    auto facts = asset_->facts();
    if (!facts) return false;
    // Scripted facts involve no decoding, so having a video track stands for having a frame.
    if (script_.facts)
        return std::any_of(facts->tracks.begin(), facts->tracks.end(), [](const TrackFacts& t) { return t.mediaType == MediaTypeVideo; });
    return facts->firstVideoFrameDecoded;
}

void PlayerItem::selectMediaOptionInMediaSelectionGroup(const MediaSelectionOptionPtr& option, const MediaSelectionGroupPtr& group) {
    if (!group) return;
    std::erase_if(selections_, [&](const auto& s) { return s.first == group; });
    // There is one entry per group. A null option is stored as well and means that nothing is
    // chosen, unlike a missing entry, for which the getter returns the group's default.
    selections_.emplace_back(group, option);
    // The tracks of the group follow the choice: only the chosen option's track stays enabled.
    for (const auto& groupOption : group->options()) {
        for (const auto& track : tracks_) {
            if (track->assetTrack()->trackID() == groupOption->trackID())
                track->setEnabled(option && option->trackID() == groupOption->trackID());
        }
    }
}

MediaSelectionOptionPtr PlayerItem::selectedMediaOptionInMediaSelectionGroup(const MediaSelectionGroupPtr& group) const {
    for (const auto& [g, option] : selections_) {
        if (g == group) return option;
    }
    return group ? group->defaultOption() : nullptr;
}

Value PlayerItem::valueForKey(const std::string& key) const {
    if (key == "status") return Value(int64_t(status_));
    if (key == "playbackBufferEmpty") return Value(bufferEmpty_);
    if (key == "playbackLikelyToKeepUp") return Value(likelyToKeepUp_);
    if (key == "playbackBufferFull") return Value(isPlaybackBufferFull());
    if (key == "duration") return Value(duration().seconds());
    if (key == "presentationSize") {
        auto [w, h] = presentationSize();
        return Value(std::to_string(w) + "x" + std::to_string(h));
    }
    if (key == "tracks") return Value(int64_t(tracks_.size()));
    if (key == "loadedTimeRanges") {
        foundation::Array ranges;
        for (const auto& r : loadedTimeRanges()) ranges.push_back(Value(foundation::Array{Value(r.startSeconds()), Value(r.endSeconds())}));
        return Value(ranges);
    }
    return Object::valueForKey(key);
}

// Announces only the values that differ, so the repeated calls while loading stay silent for
// observers.
void PlayerItem::setBufferState(bool empty, bool likelyToKeepUp) {
    if (empty != bufferEmpty_) {
        willChangeValueForKey("playbackBufferEmpty");
        bufferEmpty_ = empty;
        didChangeValueForKey("playbackBufferEmpty");
    }
    if (likelyToKeepUp != likelyToKeepUp_) {
        willChangeValueForKey("playbackLikelyToKeepUp");
        likelyToKeepUp_ = likelyToKeepUp;
        didChangeValueForKey("playbackLikelyToKeepUp");
    }
}

// ---- simulated timing

void PlayerItem::attachToPlayer(const std::shared_ptr<Player>& player) {
    // The player is set before the rate, because updateEffectiveRate keeps an item without a
    // player at rest.
    player_ = player;
    setPlayerRate(player ? player->rate() : 0);
}

void PlayerItem::detachFromPlayer() {
    setPlayerRate(0);
    player_.reset();
}

void PlayerItem::setPlayerRate(double rate) {
    // Kept even while the item cannot move, so that it takes effect once the item is ready or a
    // stall ends.
    playerRate_ = rate;
    updateEffectiveRate();
}

// Moves the anchor to the present without changing the position. Watched time is in media seconds:
// 3 clock seconds at rate 2 add 6. A second call at the same instant adds nothing.
void PlayerItem::settle() {
    double p = position();
    double watched = effectiveRate_ > 0 ? p - anchorPosition_ : 0;
    anchorPosition_ = p;
    anchorClock_ = now();
    if (!accessLog_.empty() && watched > 0) {
        auto& event = accessLog_.back();
        event->setValueForKey(Value(event->valueForKey("durationWatched").doubleValue() + watched), "durationWatched");
    }
}

void PlayerItem::updateEffectiveRate() {
    double before = effectiveRate_;
    // Must come before the rate changes. With an anchor of 10 and 4 seconds played at rate 1,
    // setting the rate to 0 first would throw the position from 14 back to 10.
    settle();
    // ended_ is cleared only by a seek, so a new rate alone does not restart an item that has
    // played to its end.
    bool moving = status_ == PlayerItemStatus::ReadyToPlay && !stalled_ && !ended_ && !player_.expired();
    effectiveRate_ = moving ? playerRate_ : 0;
    if (effectiveRate_ != before) post(TimebaseEffectiveRateChangedNotification, shared_from_this());
    // Runs even when the rate is unchanged, since a seek moves the position and with it the time
    // of the next event.
    reschedule();
}

void PlayerItem::reschedule() {
    auto& loop = dispatch::RunLoop::main();
    loop.cancelPerforms(timerOwner_.get(), nextEventName);
    if (effectiveRate_ <= 0) return;
    double pos = position();
    double rate = effectiveRate_;
    double wait = std::numeric_limits<double>::infinity();
    // Turns a media time into a clock wait and keeps the nearest: from 10 to an end at 60 at rate
    // 2 takes 25 seconds. Times already passed are ignored.
    auto consider = [&](double mediaTime) {
        if (mediaTime >= pos - epsilon) wait = std::min(wait, std::max(0.0, (mediaTime - pos) / rate));
    };
    if (!isLive()) consider(endPosition());
    if (script_.stallAt && !stallDone_) consider(*script_.stallAt);
    if (script_.failAt) consider(*script_.failAt);
    double loaded = loadedEnd();
    // Playback gains on loading by the difference of the two speeds. At position 10 with 12
    // loaded, rate 1 and bandwidth 0.5, they meet after 4 seconds at 14. A bandwidth at or above
    // the rate is never caught up with.
    if (script_.bandwidth > 0 && script_.bandwidth < rate && loaded < endPosition() - epsilon) {
        wait = std::min(wait, std::max(0.0, (loaded - pos) / (rate - script_.bandwidth)));
    }
    // The reader's speed is not known, so the wake-up is set for what is loaded now; if more has
    // arrived by then, handleEvent only schedules again.
    if (demuxer_ && loaded < endPosition() - epsilon) consider(loaded);
    if (!std::isfinite(wait)) return;
    scheduleAt(nextEventName, now() + wait, &PlayerItem::handleEvent);
}

void PlayerItem::handleEvent() {
    auto self = std::static_pointer_cast<PlayerItem>(shared_from_this());
    // The checks below run in order: failure, scripted stall, end, then running out of media.
    // Their tolerance of a millisecond is wider than epsilon, so a step landing slightly short
    // still counts.
    settle();
    double pos = position();
    if (script_.failAt && pos >= *script_.failAt - 1e-3) {
        script_.failAt.reset();
        auto error =
            Error::make(script_.failDomain, script_.failCode, {{LocalizedDescriptionKey, Value("The media failed while playing")}});
        fail(error, true);
        return;
    }
    auto beginStall = [&](double clockSecondsToWait) {
        // Set before updateEffectiveRate, which reads it to stop the position.
        stalled_ = true;
        setBufferState(true, false);
        if (!accessLog_.empty()) {
            auto& event = accessLog_.back();
            event->setValueForKey(Value(event->valueForKey("numberOfStalls").intValue() + 1), "numberOfStalls");
        }
        post(PlayerItemPlaybackStalledNotification, self);
        updateEffectiveRate();
        // A real-time stall ends when the reader has read enough more, not at a known time.
        if (std::isfinite(clockSecondsToWait)) scheduleAt(stallName, now() + std::max(0.0, clockSecondsToWait), &PlayerItem::endStall);
    };
    if (script_.stallAt && !stallDone_ && pos >= *script_.stallAt - 1e-3) {
        // Marked first, since playback resumes at this same position and would otherwise stall
        // there again.
        stallDone_ = true;
        return beginStall(script_.stallDuration);
    }
    // Tested before the loaded range: at the end the loaded part ends at the position too and
    // would be taken for a stall.
    if (!isLive() && pos >= endPosition() - 1e-3) {
        ended_ = true;
        updateEffectiveRate();
        post(PlayerItemDidPlayToEndTimeNotification, self);
        // Checked after the notification, whose receivers may have replaced the current item.
        if (auto player = player_.lock(); player && player->currentItem() == self) player->currentItemDidPlayToEnd(self);
        return;
    }
    double loaded = loadedEnd();
    if (demuxer_ && loaded <= pos + 1e-3) return beginStall(std::numeric_limits<double>::infinity());
    if (script_.bandwidth > 0 && loaded <= pos + 1e-3) {
        // Waits until the startup buffer is filled: 2 seconds of media at bandwidth 0.5 take 4
        // clock seconds, and with only 1 second left in the item, 2.
        double needed = std::min(script_.startupBuffer, endPosition() - pos);
        return beginStall(needed / script_.bandwidth);
    }
    reschedule();
}

void PlayerItem::endStall() {
    // Makes the call harmless when no stall is under way.
    if (!stalled_) return;
    stalled_ = false;
    setBufferState(false, true);
    updateEffectiveRate();
}

void PlayerItem::seekTo(MediaTime time, MediaTime before, MediaTime after) {
    lastSeek_ = SeekRecord{time, before, after};
    // Credits the time watched up to here before the position jumps, so the jump itself is not
    // counted as watched.
    settle();
    // A time that is not numeric leads to the start, or to the earliest position in the window for
    // live media.
    double target = time.isNumeric() ? time.seconds() : 0;
    if (isLive()) {
        double edge = liveEdge();
        target = std::clamp(target, std::max(0.0, edge - liveWindow()), edge);
    }
    // Before the item is ready its length is not known yet: the seek waits for it instead of
    // landing at the start.
    anchorPosition_ = status_ == PlayerItemStatus::Unknown ? std::max(target, 0.0) : std::clamp(target, 0.0, std::max(0.0, endPosition()));
    anchorClock_ = now();
    ended_ = false;
    // A target inside the loaded range keeps what has been read; only one outside makes the reader
    // start over there.
    if (demuxer_ && (anchorPosition_ < loadedStart() || anchorPosition_ > loadedEnd())) {
        demuxer_->seekTo(anchorPosition_);
        // The limit is measured from the position, so it is renewed after the anchor has moved.
        updateDemuxLimit();
        willChangeValueForKey("loadedTimeRanges");
        didChangeValueForKey("loadedTimeRanges");
    } else if (script_.bandwidth > 0 && (anchorPosition_ < loadStartPosition_ || anchorPosition_ > loadedEnd())) {
        // Simulated loading starts over at the target: after a jump to 40 the range is empty and
        // grows from 40 at the scripted bandwidth.
        loadStartPosition_ = anchorPosition_;
        loadStartClock_ = anchorClock_;
        willChangeValueForKey("loadedTimeRanges");
        didChangeValueForKey("loadedTimeRanges");
    }
    updateEffectiveRate();
}

}  // namespace platform::av
