/*
 * Turns app lifecycle notifications into usage sessions and playback monitor callbacks into
 * metrics events. Launch starts a session, entering the background suspends it, and returning
 * continues or replaces it; where a session stands is read from its start time and its accumulated
 * foreground time, not from a flag. Playback callbacks build their properties in layers, basic,
 * then standard, then those of the event, and hand a copy to submit(). A playback stop also adds
 * to the totals that endSession() later reports. init() needs an object already owned by a
 * shared_ptr, since it hands itself out as delegate and as a weak reference.
 */
#include "kit/metrics/VNKAppSessionManager.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEventNames.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <cmath>
#include <limits>

using platform::foundation::Value;

VNKAppSessionManager::VNKAppSessionManager(std::shared_ptr<VNKStorageController> storageController,
                                           std::shared_ptr<VNKMetricsEventProvider> events,
                                           std::vector<std::shared_ptr<VNKPlaybackMonitor>> playbackMonitors,
                                           std::function<double()> uptime)
    : VNKPersistentObject(std::move(storageController), std::string("AppSessionData")),
      events_(std::move(events)),
      playbackMonitors_(std::move(playbackMonitors)),
      uptime_(uptime ? std::move(uptime) : std::function<double()>(VNKSystemUptime)) {}

// Wiring happens here and not in the constructor because shared_from_this() does not work until a
// shared_ptr owns the object. The observers hold weak references, so a notification that arrives
// after the manager is gone does nothing.
void VNKAppSessionManager::init() {
    VNKPersistentObject::init();
    auto weak = vn::weakSelf(this);
    auto delegate = std::dynamic_pointer_cast<VNKPlaybackMonitorDelegate>(shared_from_this());
    for (const auto& monitor : playbackMonitors_)
        if (monitor) monitor->setDelegate(delegate);
    viewedPageToken_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetricsAssistantViewedPageNotification, nullptr, [weak](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            // Kept in a local because string() gives a pointer that is read further down, after
            // this statement has ended.
            const auto value = note.userInfo.objectForKey(VNKMetricsEventPropertyPage);
            const auto* page = value.string();
            std::lock_guard g(self->pageMutex_);
            // A notification whose page is missing or not a string clears the remembered page, so
            // later playback events do not name an outdated one.
            self->lastViewedPage_ = page ? std::optional<std::string>(*page) : std::nullopt;
        });
    // Binds a notification to a session step. `this` is used while registering, inside init(); the
    // stored block keeps the weak reference and the member pointer instead.
    auto on = [this, weak](const std::string& name, void (VNKAppSessionManager::*step)()) {
        vnk_observeNotificationWithBlock(*this, name, [weak, step](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) ((*self).*step)();
        });
    };
    vnk_observeNotificationWithBlock(*this, VNKApplicationDidFinishLaunchingNotification,
                                     [weak](const platform::foundation::Notification&) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         // A session an earlier run left suspended ends before the new one starts.
                                         if (self->sessionAdditionalForegroundTime_ != 0) self->endSession();
                                         self->startSession();
                                     });
    on(platform::foundation::ApplicationDidEnterBackgroundNotification, &VNKAppSessionManager::suspendSession);
    on(platform::foundation::ApplicationWillEnterForegroundNotification, &VNKAppSessionManager::resumeSession);
}

// These names must match the branches in valueForKey() and setValueForKey(); a name without a
// branch there goes to the base class. The two clock readings are left out: an uptime reading has
// no meaning after the device restarts.
std::vector<std::string> VNKAppSessionManager::persistentKeys() const {
    return {"sessionPlaybackCount", "sessionPlaybackTime", "sessionAdditionalForegroundTime"};
}

Value VNKAppSessionManager::valueForKey(const std::string& key) const {
    if (key == "sessionPlaybackCount") return sessionPlaybackCount_;
    if (key == "sessionPlaybackTime") return sessionPlaybackTime_;
    if (key == "sessionAdditionalForegroundTime") return sessionAdditionalForegroundTime_;
    return VNKPersistentObject::valueForKey(key);
}

void VNKAppSessionManager::setValueForKey(const Value& value, const std::string& key) {
    if (key == "sessionPlaybackCount") {
        sessionPlaybackCount_ = value.intValue();
    } else if (key == "sessionPlaybackTime") {
        sessionPlaybackTime_ = value.doubleValue();
    } else if (key == "sessionAdditionalForegroundTime") {
        sessionAdditionalForegroundTime_ = value.doubleValue();
    } else {
        VNKPersistentObject::setValueForKey(value, key);
    }
}

// Without a metrics engine, or when the engine returns no event for the name, the report is
// dropped silently. The session bookkeeping around the call goes on either way.
void VNKAppSessionManager::submit(const std::string& name, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties) {
    if (!events_) return;
    if (auto event = events_->metricsEventWithNameInteractionProperties(name, interaction, properties)) event->submit();
}

// Two fields tell the state: a start time above zero is a foreground period in progress, a zero
// start time with foreground time stored is a suspended session, and both at zero is no session.
void VNKAppSessionManager::startSession() {
    if (sessionStartedTime_ > 0 || sessionAdditionalForegroundTime_ > 0) {
        VN_LOG_DEBUG("Not sending session start event; session already started.");
        // A suspended session gets its clock running again but keeps its accumulated time, and no
        // second start event is sent.
        if (sessionStartedTime_ <= 0) sessionStartedTime_ = uptime_();
        return;
    }
    VN_LOG_INFO("Starting session");
    // Every session that ends takes its totals along; stored ones here come from a run that ended
    // in the foreground (a crash, the system) with no session left to end, and are not this one's.
    if (sessionPlaybackCount_ != 0 || sessionPlaybackTime_ != 0)
        VN_LOG_INFO("Dropping the playback totals of a session that ended without being suspended");
    sessionPlaybackCount_ = 0;
    sessionPlaybackTime_ = 0;
    sessionAdditionalForegroundTime_ = 0;
    // Set before the event goes out, so a repeated call finds the session running and returns
    // early.
    sessionStartedTime_ = uptime_();
    submit(VNKMetricsEventNameClientStart, true, nullptr);
    save();
}

void VNKAppSessionManager::suspendSession() {
    // Quitting from the background suspends a second time: with no foreground period running,
    // the clock's whole reading would count as foreground time.
    if (sessionStartedTime_ <= 0) return;
    // resumeSession() measures the time away from this reading. The check above keeps a second
    // suspension from moving it.
    appBackgroundedTime_ = uptime_();
    // Adds the period just finished to the earlier ones: started at 100 with 50 already stored and
    // suspended at 160, the session now has 160 - 100 + 50 = 110 seconds.
    sessionAdditionalForegroundTime_ = appBackgroundedTime_ - sessionStartedTime_ + sessionAdditionalForegroundTime_;
    // Zero marks that no foreground period is running, which is what makes a repeated suspension
    // return early.
    sessionStartedTime_ = 0;
    VN_LOG_DEBUG("Suspended session (length: " + platform::foundation::Value(sessionAdditionalForegroundTime_).description() + ")");
    save();
}

void VNKAppSessionManager::resumeSession() {
    // The new foreground period starts now, so the time spent in the background never enters the
    // session length.
    sessionStartedTime_ = uptime_();
    // An app launched into the background (for a fetch or a push) started its session without
    // ever leaving the foreground: with no time away to measure, it continues that session.
    if (appBackgroundedTime_ > 0 && sessionStartedTime_ - appBackgroundedTime_ > VNKAppSessionResumeLimit) {
        endSession();
        startSession();
    } else {
        VN_LOG_DEBUG("Continuing existing session (length: " + platform::foundation::Value(sessionAdditionalForegroundTime_).description() +
                     ")");
    }
    // Cleared so that a later resume with no suspension before it does not measure from this old
    // reading.
    appBackgroundedTime_ = 0;
    save();
}

// Reports the time that suspendSession() has accumulated; a foreground period still running is not
// added. Suspend first, or a session that was never suspended has length 0, fails the assertion
// and sends no event, although its totals are already cleared.
void VNKAppSessionManager::endSession() {
    if (sessionStartedTime_ <= 0 && sessionAdditionalForegroundTime_ == 0) {
        VN_LOG_DEBUG("Not sending session end event; session not started.");
        return;
    }
    // Copied out first, because the fields are reset and saved before the event is built from
    // these values.
    int64_t count = sessionPlaybackCount_;
    double playbackTime = sessionPlaybackTime_;
    double sessionDuration = sessionAdditionalForegroundTime_;
    sessionAdditionalForegroundTime_ = 0;
    sessionPlaybackCount_ = 0;
    sessionPlaybackTime_ = 0;
    sessionStartedTime_ = 0;
    // Saving the cleared state before submitting keeps a session from being restored and reported
    // again if the run ends in between.
    save();
    VNK_PARAMETER_ASSERT(sessionDuration > 0);
    // Written as a negation so that NaN, which compares false with everything, is turned away
    // along with zero and negative lengths.
    if (!(sessionDuration > 0)) return;
    // Fractions are cut off, not rounded: a session of 59.9 seconds is reported as 59.
    submit(VNKMetricsEventNameClientShutdown, false,
           VNKImmutableSafeDictionary::initWithProxiedDictionary(
               {{VNKMetricsEventPropertyPlaybackCount, count},
                {VNKMetricsEventPropertyPlaybackTime, int64_t(std::trunc(playbackTime))},
                {VNKMetricsEventPropertySessionLength, int64_t(std::trunc(sessionDuration))}}));
    VN_LOG_DEBUG("Session ended (length: " + platform::foundation::Value(sessionDuration).description() + ")");
}

// Saved after each playback, so the totals are stored even before the session is suspended. The
// full duration is added; cutting to whole seconds waits until endSession().
void VNKAppSessionManager::addPlayback(double duration) {
    sessionPlaybackCount_ += 1;
    sessionPlaybackTime_ += duration;
    save();
}

std::optional<std::string> VNKAppSessionManager::lastViewedPage() const {
    // The viewed-page observer writes under this same lock; the caller gets a copy, which stays
    // valid when the page changes.
    std::lock_guard g(pageMutex_);
    return lastViewedPage_;
}

// ---- playback events

namespace {

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value::null(); }

// A resume position is the server's number: past the range of whole seconds (or no number at
// all) the conversion is undefined and comes out as the most negative one.
int64_t wholeSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    // 2^63 is one more than the largest int64_t, so equality must be caught here too. -2^63 fits
    // exactly, hence the strict comparison below. Infinity ends at the matching limit, and 12.9
    // becomes 12.
    if (seconds >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (seconds < -0x1p63) return std::numeric_limits<int64_t>::min();
    return int64_t(std::trunc(seconds));
}

std::optional<std::string> stopReasonText(VNKPlaybackStopReason reason) {
    // There is no default label, so compilers that check enum switches can point out a new reason
    // without a text. A value outside the list falls through to no text, which is reported as
    // null.
    switch (reason) {
        case VNKPlaybackStopReason::Unknown: return "unknown";
        case VNKPlaybackStopReason::Stopped: return "stopped";
        case VNKPlaybackStopReason::Skipped: return "skipped";
        case VNKPlaybackStopReason::Failed: return "failed";
        case VNKPlaybackStopReason::Completed: return "completed";
        case VNKPlaybackStopReason::Cast: return "cast";
        case VNKPlaybackStopReason::Restricted: return "restricted";
    }
    return std::nullopt;
}

bool isOnline(const VNKMetadata& item) {
    auto source = item.contentSource();
    return source && source->type() == VNKContentSourceTypeMediaProvider;
}

}  // namespace

// The layer every playback event starts from. Without an item it returns an empty dictionary
// rather than null, so callers can add their own properties without a check.
std::shared_ptr<VNKMutableSafeDictionary> VNKAppSessionManager::basicPropertiesForPlaybackEventWithMetadata(
    const std::shared_ptr<VNKMetadata>& item) const {
    auto properties = VNKMutableSafeDictionary::create();
    if (!item) return properties;
    properties->setObjectForKey(optionalText(VNKStringFromMetadataType(static_cast<int64_t>(item->type()))), VNKMetricsEventPropertyType);

    auto server = item->device();
    // The order decides: a media provider item is "online" even on an owned server, and an
    // embedded server counts as "owned" without the owned flag. Everything else, an item with no
    // server included, stays "shared".
    std::string serverType = "shared";
    if (isOnline(*item)) {
        serverType = "online";
    } else if (server && server->owned()) {
        serverType = "owned";
    } else if (server && server->descriptor() && server->descriptor()->type() == VNKDeviceType::Embedded) {
        serverType = "owned";
    }
    properties->setObjectForKey(Value(serverType), VNKMetricsEventPropertyServerType);

    if (server) {
        auto connection = server->connectionDescriptor();
        // Checked before the route, so a relayed connection is reported as relayed whatever route
        // the server gives.
        if (connection && connection->method() == VNKConnectionMethod::Relayed) {
            properties->setObjectForKey(Value("relayed"), VNKMetricsEventPropertyConnectionType);
        } else {
            switch (server->connectionRoute()) {
                case VNKConnectionRoute::Remote:
                case VNKConnectionRoute::Cellular:
                    properties->setObjectForKey(Value("remote"), VNKMetricsEventPropertyConnectionType);
                    break;
                case VNKConnectionRoute::LAN: properties->setObjectForKey(Value("local"), VNKMetricsEventPropertyConnectionType); break;
                // For other routes the connection type is left out instead of guessed, as it is
                // when the item has no server.
                default: break;
            }
        }
    }
    return properties;
}

// Adds context, page, quality and stream details to the basic properties. Context and page are set
// before the item check, so an event without an item still carries them.
std::shared_ptr<VNKMutableSafeDictionary> VNKAppSessionManager::standardPropertiesForPlaybackEventWithMetadataPartInAppContext(
    const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part, const std::shared_ptr<VNKAppContext>& context) const {
    auto properties = basicPropertiesForPlaybackEventWithMetadata(item);
    properties->setObjectForKey(optionalText(context ? context->metricsContext() : std::nullopt), VNKMetricsEventPropertyContext);
    properties->setObjectForKey(optionalText(lastViewedPage()), VNKMetricsEventPropertyPage);
    if (!item) return properties;

    // Stays null when there is no part or its parent is not a VNKMedia; the bitrate is then sent
    // as null.
    auto media = part ? std::dynamic_pointer_cast<VNKMedia>(part->parent()) : nullptr;
    if (isOnline(*item)) {
        // isOnline() has already required a content source, which is why it is used here without a
        // null check.
        std::string identifier = item->contentSource()->identifier();
        properties->setObjectForKey(Value(identifier), VNKMetricsEventPropertyIdentifier);
        // A provisional origin: the media's own origin, when present and not empty, replaces it at
        // the end of this method.
        properties->setObjectForKey(Value(identifier), VNKMetricsEventPropertyOrigin);
        properties->setObjectForKey(Value(item->duration), VNKMetricsEventPropertyDuration);
        properties->setObjectForKey(media ? Value(media->bitrate) : Value::null(), VNKMetricsEventPropertyBitrate);
    } else {
        // Items that are not online report rounded duration and bitrate where online ones report
        // exact values. The fallback identifier applies when there is no container identifier at
        // all; an empty one is passed on as it is.
        properties->setObjectForKey(Value(item->containerIdentifier().value_or("com.vornapp.plugins.library")),
                                    VNKMetricsEventPropertyIdentifier);
        properties->setObjectForKey(Value(VNKRoundedDuration(item->duration)), VNKMetricsEventPropertyDuration);
        properties->setObjectForKey(media ? Value(VNKRoundedBitrate(media->bitrate)) : Value::null(), VNKMetricsEventPropertyBitrate);
    }

    if (part) {
        struct Kind {
            VNKStreamType type;
            const std::string& codecKey;
            const std::string& decisionKey;
        };
        const Kind kinds[] = {
            {VNKStreamType::Video, VNKMetricsEventPropertyVideoCodec, VNKMetricsEventPropertyVideoDecision},
            {VNKStreamType::Audio, VNKMetricsEventPropertyAudioCodec, VNKMetricsEventPropertyAudioDecision},
            {VNKStreamType::Subtitle, VNKMetricsEventPropertySubtitleFormat, VNKMetricsEventPropertySubtitleDecision},
        };
        for (const auto& kind : kinds) {
            auto stream = part->selectedStreamWithType(kind.type);
            // With no selected stream of this type both its codec and its decision are left out,
            // so a video without subtitles has no subtitle properties.
            if (!stream) continue;
            if (stream->codec) properties->setObjectForKey(Value(*stream->codec), kind.codecKey);
            // Direct play is decided for the whole part and overrides what the stream says; for
            // other parts each stream reports its own decision.
            Value decision = part->decision == VNKPartDecision::DirectPlay
                                 ? Value("direct")
                                 : optionalText(VNKStringFromStreamDecision(static_cast<uint64_t>(stream->decision)));
            properties->setObjectForKey(decision, kind.decisionKey);
        }
        properties->setObjectForKey(optionalText(part->container()), VNKMetricsEventPropertyContainer);
    }
    if (media && media->origin && !media->origin->empty())
        properties->setObjectForKey(Value(*media->origin), VNKMetricsEventPropertyOrigin);
    return properties;
}

void VNKAppSessionManager::playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(
    VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
    const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>& context, bool automatic) {
    auto properties = standardPropertiesForPlaybackEventWithMetadataPartInAppContext(item, part, context);
    // An event without an item reports offset 0. The position goes through wholeSeconds() because
    // its range is not known here.
    properties->setObjectForKey(Value(wholeSeconds(item ? item->viewOffset : 0)), VNKMetricsEventPropertyOffset);
    properties->setObjectForKey(Value(automatic), VNKMetricsEventPropertyAuto);
    if (sessionKey) properties->setObjectForKey(Value(*sessionKey), VNKMetricsEventPropertySessionId);
    submit(VNKMetricsEventNamePlaybackItemStart, true, properties->copy());
}

// Reports the single playback, then adds it to the session. The event cuts the duration while the
// total keeps the fraction: two playbacks of 10.6 seconds are sent as 10 each, but the session
// reports 21, from 21.2.
void VNKAppSessionManager::playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(
    VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part, double duration,
    VNKPlaybackStopReason reason, const std::shared_ptr<VNKAppContext>& context) {
    auto properties = standardPropertiesForPlaybackEventWithMetadataPartInAppContext(item, part, context);
    properties->setObjectForKey(Value(int64_t(std::trunc(duration))), VNKMetricsEventPropertyPlaybackTime);
    properties->setObjectForKey(optionalText(stopReasonText(reason)), VNKMetricsEventPropertyStatus);
    submit(VNKMetricsEventNamePlaybackItemEnd, true, properties->copy());
    addPlayback(duration);
}

void VNKAppSessionManager::playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(
    VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part, VNKPlaybackRestartReason reason,
    const std::shared_ptr<VNKAppContext>& context) {
    // No reason means there was nothing to report, so no event is built. A restart leaves the
    // session totals alone, since the playback is counted when it stops.
    if (reason == VNKPlaybackRestartReason::None) return;
    auto properties = standardPropertiesForPlaybackEventWithMetadataPartInAppContext(item, part, context);
    Value text = reason == VNKPlaybackRestartReason::QualityChange  ? Value("quality")
                 : reason == VNKPlaybackRestartReason::StreamChange ? Value("streams")
                                                                    : Value::null();
    properties->setObjectForKey(text, VNKMetricsEventPropertyReason);
    submit(VNKMetricsEventNamePlaybackItemRestart, true, properties->copy());
}

// This is the monitor's playback session, not the app's usage session: count and duration come
// from the arguments, and the stored totals are neither read nor changed. The basic properties are
// used, so no page, context or stream details are sent.
void VNKAppSessionManager::playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(
    VNKPlaybackMonitor&, const std::shared_ptr<VNKMetadata>& lastItem, uint64_t itemCount, double totalDuration) {
    auto properties = basicPropertiesForPlaybackEventWithMetadata(lastItem);
    properties->setObjectForKey(Value(static_cast<int64_t>(itemCount)), VNKMetricsEventPropertyPlaybackCount);
    properties->setObjectForKey(Value(int64_t(std::trunc(totalDuration))), VNKMetricsEventPropertyPlaybackTime);
    submit(VNKMetricsEventNamePlaybackSessionEnd, true, properties->copy());
}

void VNKAppSessionManager::playbackMonitorDidObserveErrorWhilePlayingMetadata(VNKPlaybackMonitor&, const platform::ErrorPtr& error,
                                                                              const std::shared_ptr<VNKMetadata>& item) {
    auto properties = basicPropertiesForPlaybackEventWithMetadata(item);
    // A failure without an error object is still reported, with null as its text.
    properties->setObjectForKey(error ? Value(error->localizedDescription()) : Value::null(), VNKMetricsEventPropertyError);
    submit(VNKMetricsEventNamePlaybackFailure, true, properties->copy());
}

// A failed load is sent as the same failure event as an error during playback, so the two cannot
// be told apart by event name. Note that the error and item arguments change places.
void VNKAppSessionManager::playbackMonitorDidObserveFailureToLoadMetadataWithError(VNKPlaybackMonitor& monitor,
                                                                                   const std::shared_ptr<VNKMetadata>& item,
                                                                                   const platform::ErrorPtr& error) {
    playbackMonitorDidObserveErrorWhilePlayingMetadata(monitor, error, item);
}
