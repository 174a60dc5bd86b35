/*
 * Wraps player, item and asset calls so that null objects, unready items and unusable times give a
 * neutral answer instead of a failure or a wait. Item times pass through secondsOf, which reduces
 * them to a finite number. Questions about buffering build on each other: the ranges of a ready
 * item, then the one range around the current time, then the seconds left in it. Asset keys are
 * checked first and loaded only when needed, and a failed load ends in reportKeysNotLoaded.
 * Nothing is kept between calls except the constant key lists.
 */
#include "kit/playback/VNKAVFoundationAdditions.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/network/VNKURLRedaction.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using platform::av::KeyValueStatus;
using platform::av::MediaTime;

namespace {

// A time is a number when it is valid and not indefinite; the infinity bits are not looked at.
bool isNumber(const MediaTime& time) { return time.isValid() && !time.isIndefinite(); }

// An infinite time gets past isNumber, so the isfinite test is what keeps infinity and NaN from
// callers. The result 0 can therefore mean an unknown time as well as the very start.
double secondsOf(const MediaTime& time) {
    if (!isNumber(time)) return 0;
    double seconds = time.seconds();
    return std::isfinite(seconds) ? seconds : 0;
}

// The separator is skipped while the output is still empty, so leading empty parts leave no trace:
// "", "a", "b" joined with ", " gives "a, b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string logDescription(const platform::av::PlayerItemLogEvent& event, const std::vector<std::string>& keys) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&event));
    std::vector<std::string> pairs;
    for (const auto& key : keys) {
        auto value = event.valueForKey(key);
        // A key without a value is still written, as key=(null), so each line for an event type
        // lists the same keys in the same order.
        std::string text = value.isNil() ? std::string("(null)") : (value.isString() ? value.stringValue() : value.description());
        // URIs carry the server's token in their query; a log line never does.
        if (key == "URI" || key == "errorComment") text = vnk_redactedURLString(text);
        pairs.push_back(key + "=" + text);
    }
    return std::string("<") + event.className() + ":" + address + " " + joined(pairs, " ") + ">";
}

// Logs one line for each key that is not loaded, then passes the handler a single error on the
// calling thread. The error text names all the requested keys: if "a" loaded and "b" failed, only
// "b" is logged but the error lists "a, b". A null asset makes every key count as Unknown.
void reportKeysNotLoaded(const platform::av::URLAssetPtr& asset, const std::vector<std::string>& keys,
                         const std::function<void(const platform::ErrorPtr&)>& handler) {
    std::string assetText = asset ? asset->description() : std::string("(null)");
    for (const auto& key : keys) {
        platform::ErrorPtr keyError;
        auto status = asset ? asset->statusOfValueForKey(key, &keyError) : KeyValueStatus::Unknown;
        if (status == KeyValueStatus::Loaded) continue;
        VN_LOG_ERROR("Unexpected problem loading '" + key + "' in asset " + assetText + ". Key status: " + std::to_string(int64_t(status)) +
                     ", error: " + (keyError ? keyError->description() : std::string("(null)")));
    }
    auto error = platform::Error::make(
        VNKAVAssetAdditionsErrorDomain, VNKAVAssetAdditionsKeysNotLoadedErrorCode,
        {{platform::LocalizedDescriptionKey,
          platform::foundation::Value("Couldn't load values for keys <" + joined(keys, ", ") + "> in asset " + assetText)}});
    if (handler) handler(error);
}

}  // namespace

// An empty key list counts as loaded for any asset, while a null asset never does. Only statuses
// are read, so this starts no loading.
bool vnk_areKeysLoaded(const platform::av::URLAssetPtr& asset, const std::vector<std::string>& keys) {
    if (!asset) return false;
    for (const auto& key : keys) {
        if (asset->statusOfValueForKey(key) != KeyValueStatus::Loaded) return false;
    }
    return true;
}

void vnk_loadValuesAsynchronouslyForKeys(const platform::av::URLAssetPtr& asset, const std::vector<std::string>& keys,
                                         std::function<void(const platform::ErrorPtr&)> handler) {
    if (vnk_areKeysLoaded(asset, keys)) {
        if (handler) handler(nullptr);
        return;
    }
    // Without an asset nothing will load: the caller hears so now rather than never.
    if (!asset) return reportKeysNotLoaded(nullptr, keys, handler);
    // The completion holds the asset weakly, so a pending load does not keep it alive; the caller
    // has to hold it until the handler runs.
    std::weak_ptr<platform::av::URLAsset> weak = asset;
    asset->loadValuesAsynchronouslyForKeys(keys, [weak, keys, handler] {
        auto asset = weak.lock();
        // The end of loading does not mean success, so the statuses decide. An asset destroyed in
        // the meantime also counts as not loaded and is reported as "(null)".
        if (vnk_areKeysLoaded(asset, keys)) {
            if (handler) platform::dispatch::DispatchQueue::main()->async([handler] { handler(nullptr); });
            return;
        }
        reportKeysNotLoaded(asset, keys, handler);
    });
}

// Without a player the answer is true, which is also AVPlayer's default for this property; the
// setter below ignores a null player.
bool vnk_automaticallyWaitsToMinimizeStalling(const platform::av::PlayerPtr& player) {
    return player ? player->automaticallyWaitsToMinimizeStalling() : true;
}

void vnk_setAutomaticallyWaitsToMinimizeStalling(const platform::av::PlayerPtr& player, bool value) {
    if (player) player->setAutomaticallyWaitsToMinimizeStalling(value);
}

// Starts at normal speed with whatever is buffered, instead of waiting until playback is likely to
// continue without a stall.
void vnk_playImmediately(const platform::av::PlayerPtr& player) {
    if (player) player->playImmediatelyAtRate(1.0);
}

void vnk_seekToSeconds(const platform::av::PlayerPtr& player, double seconds) {
    // The position may come from a peer or a server answer: one that is no time seeks nowhere.
    if (!player || !std::isfinite(seconds)) return;
    // Zero tolerance before and after makes the player land on the requested time rather than on a
    // nearby frame that is cheaper to reach. For example, 12.3456 seconds becomes 12345/1000.
    player->seekToTime(MediaTime::make(VNKMillisecondsOfSeconds(seconds), 1000), MediaTime::zero(), MediaTime::zero());
}

void vnk_observeEffectiveRateChangesWithHandler(const platform::av::PlayerPtr& player, std::function<void()> handler) {
    if (!player || !handler) return;
    // The null object means that the notification is not filtered by sender: a rate change in
    // another player's timebase calls the handler too, so the handler has to look at its own
    // player's state.
    vnk_observeNotificationObjectWithBlock(
        *player, platform::av::TimebaseEffectiveRateChangedNotification, nullptr,
        [handler](const platform::foundation::Notification&) { platform::dispatch::DispatchQueue::main()->async(handler); });
}

double vnk_currentTimeTimeInterval(const platform::av::PlayerItemPtr& item) { return item ? secondsOf(item->currentTime()) : 0; }

// Answers at once in every case, because reading a duration that is not loaded could block the
// calling thread. An invalid time means "not known yet", and the caller is expected to ask again.
MediaTime vnk_duration(const platform::av::PlayerItemPtr& item) {
    if (!item || !item->asset() || item->status() != platform::av::PlayerItemStatus::ReadyToPlay) return MediaTime::invalid();
    const auto& asset = item->asset();
    switch (asset->statusOfValueForKey("duration")) {
        case KeyValueStatus::Loaded: return asset->duration();
        case KeyValueStatus::Loading: return MediaTime::invalid();
        // Any state other than loaded or loading, a failed one included, requests the key. This
        // call still answers invalid; a later one finds the value. A load already under way is not
        // requested again.
        default: asset->loadValuesAsynchronouslyForKeys({"duration"}, nullptr); return MediaTime::invalid();
    }
}

// Gives 0 while the duration is unknown and also for an indefinite one, as live streams have.
double vnk_durationTimeInterval(const platform::av::PlayerItemPtr& item) { return secondsOf(vnk_duration(item)); }

std::vector<platform::av::TimeRange> vnk_loadedTimeRanges(const platform::av::PlayerItemPtr& item) {
    if (!item || item->status() != platform::av::PlayerItemStatus::ReadyToPlay) return {};
    return item->loadedTimeRanges();
}

std::optional<platform::av::TimeRange> vnk_loadedTimeRangeContainingCurrentTime(const platform::av::PlayerItemPtr& item) {
    if (!item) return std::nullopt;
    // The current time is read once, so all ranges are tested against the same instant while
    // playback moves on.
    auto now = item->currentTime();
    for (const auto& range : vnk_loadedTimeRanges(item)) {
        if (range.containsTime(now)) return range;
    }
    return std::nullopt;
}

bool vnk_isCurrentTimeLoaded(const platform::av::PlayerItemPtr& item) { return vnk_loadedTimeRangeContainingCurrentTime(item).has_value(); }

// Counts only to the end of the range around the current time, so media loaded beyond a gap does
// not add to it. With a range starting at 10 and lasting 30, a current time of 25 gives 10 + 30 -
// 25 = 15. Outside every loaded range the result is 0.
double vnk_secondsLoadedAhead(const platform::av::PlayerItemPtr& item) {
    auto range = vnk_loadedTimeRangeContainingCurrentTime(item);
    if (!range || !item->currentTime().isValid()) return 0;
    return range->start.seconds() + range->duration.seconds() - item->currentTime().seconds();
}

// This is the rate at which the item's timebase really moves, so it can be 0 during a stall
// although the player was asked to play at 1.
double vnk_rate(const platform::av::PlayerItemPtr& item) { return item ? item->timebaseRate() : 0; }

// The list is built once and lives until the program ends, so the reference stays valid. Each
// entry is passed to valueForKey as it stands and has to match a key of the event.
const std::vector<std::string>& vnk_accessLogEventKeys() {
    static const std::vector<std::string> keys = {"numberOfMediaRequests",
                                                  "playbackStartDate",
                                                  "URI",
                                                  "serverAddress",
                                                  "numberOfServerAddressChanges",
                                                  "playbackSessionID",
                                                  "playbackStartOffset",
                                                  "segmentsDownloadedDuration",
                                                  "durationWatched",
                                                  "numberOfStalls",
                                                  "numberOfBytesTransferred",
                                                  "transferDuration",
                                                  "observedBitrate",
                                                  "indicatedBitrate",
                                                  "numberOfDroppedVideoFrames",
                                                  "startupTime",
                                                  "downloadOverdue",
                                                  "observedMaxBitrate",
                                                  "observedMinBitrate",
                                                  "observedBitrateStandardDeviation",
                                                  "playbackType",
                                                  "mediaRequestsWWAN",
                                                  "switchBitrate"};
    return keys;
}

std::string vnk_logDescription(const platform::av::PlayerItemAccessLogEvent& event) {
    return logDescription(event, vnk_accessLogEventKeys());
}

std::string vnk_logDescription(const platform::av::PlayerItemErrorLogEvent& event) {
    // URI and errorComment have to keep these exact names, because logDescription picks the values
    // to redact by key.
    static const std::vector<std::string> keys = {"date",        "URI",         "serverAddress", "playbackSessionID", "errorStatusCode",
                                                  "errorDomain", "errorComment"};
    return logDescription(event, keys);
}
