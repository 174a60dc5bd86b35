#pragma once
// Safe and uniform use of the platform player: item times and loaded ranges read without
// blocking on keys that are not loaded, key loading with one error, exact seeks, and the access
// and error log events in one line (with secrets in their URIs redacted).

#include "platform/av/Player.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNKAVAssetAdditionsErrorDomain = "AVAsset+VNKAdditionsErrorDomain";
constexpr int64_t VNKAVAssetAdditionsKeysNotLoadedErrorCode = 1000;

// ---- asset
bool vnk_areKeysLoaded(const platform::av::URLAssetPtr& asset, const std::vector<std::string>& keys);
// Already loaded: the handler runs at once on the calling thread. Otherwise, when loading ends
// with every key loaded, on the main queue; when a key did not load, on the loading thread with
// an error (callers that need the main thread move there themselves).
void vnk_loadValuesAsynchronouslyForKeys(const platform::av::URLAssetPtr& asset, const std::vector<std::string>& keys,
                                         std::function<void(const platform::ErrorPtr&)> handler);

// ---- player
bool vnk_automaticallyWaitsToMinimizeStalling(const platform::av::PlayerPtr& player);
void vnk_setAutomaticallyWaitsToMinimizeStalling(const platform::av::PlayerPtr& player, bool value);
void vnk_playImmediately(const platform::av::PlayerPtr& player);
// An exact seek to the seconds, truncated to milliseconds (timescale 1000).
void vnk_seekToSeconds(const platform::av::PlayerPtr& player, double seconds);
// For as long as the player lives, every change of a media timebase's effective rate calls the
// handler asynchronously on the main queue.
void vnk_observeEffectiveRateChangesWithHandler(const platform::av::PlayerPtr& player, std::function<void()> handler);

// ---- player item, never blocking
double vnk_currentTimeTimeInterval(const platform::av::PlayerItemPtr& item);
platform::av::MediaTime vnk_duration(const platform::av::PlayerItemPtr& item);
double vnk_durationTimeInterval(const platform::av::PlayerItemPtr& item);
std::vector<platform::av::TimeRange> vnk_loadedTimeRanges(const platform::av::PlayerItemPtr& item);
std::optional<platform::av::TimeRange> vnk_loadedTimeRangeContainingCurrentTime(const platform::av::PlayerItemPtr& item);
bool vnk_isCurrentTimeLoaded(const platform::av::PlayerItemPtr& item);
double vnk_secondsLoadedAhead(const platform::av::PlayerItemPtr& item);
double vnk_rate(const platform::av::PlayerItemPtr& item);

// ---- log events: "<Class:0x... key=value key=value ...>"
// The access-log counters, in the order a description lists them.
const std::vector<std::string>& vnk_accessLogEventKeys();
std::string vnk_logDescription(const platform::av::PlayerItemAccessLogEvent& event);
std::string vnk_logDescription(const platform::av::PlayerItemErrorLogEvent& event);
