/*
 * Keeps playback settings by connection route and turns them into the parameters of a playback
 * request. A lookup tries this object's overrides, then the saved store, then the built-in
 * default, and the first value that isn't nil wins. Stores and defaults are shared by all objects
 * behind one mutex, while overrides belong to each object. Saved values can be read and written
 * only after init() has run with a storage controller. Setters mark a change and post a
 * notification, which a batch holds back until its end.
 */
#include "kit/playback/options/VNKPlaybackOptions.h"

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKServer.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <mutex>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Route 0 holds the settings that don't depend on the connection, and 1 to 3 are the connections.
// Code below mixes these bare numbers with VNKConnectionRoute values, so the two must agree.
constexpr int64_t kRouteCount = 4;
// Routes are indexes into the four layers: anything else reads nothing and writes nothing.
bool validRoute(int64_t route) { return route >= 0 && route < kRouteCount; }

// The saved stores, by route: "Global", "Local", "Remote", "CellularV2".
const char* const kStoreNames[kRouteCount] = {"Global", "Local", "Remote", "CellularV2"};

// The mutex guards all the other fields. The stores stay null until an object with a storage
// controller opens them.
struct Shared {
    std::mutex m;
    std::array<std::shared_ptr<VNKKeyValueStore>, kRouteCount> stores;
    std::array<Dictionary, kRouteCount> defaults;
    bool defaultsBuilt = false;
};

// Built on first use; C++ makes the initialization of a local static run once even when threads
// race for it.
Shared& shared() {
    static Shared s;
    return s;
}

// The caller must hold the mutex. It isn't recursive, so nothing called from here may come back to
// ask for a default. The flag makes this run once, which keeps later changes by
// setDefaultOptionForKeyConnectionRoute() from being overwritten.
void buildDefaults(Shared& s) {
    if (s.defaultsBuilt) return;
    s.defaultsBuilt = true;
    auto& general = s.defaults[0];
    general.setObjectForKey(Value(int64_t(0)), "audioBoost");
    general.setObjectForKey(Value(false), "autoAdjustQuality");
    general.setObjectForKey(Value(int64_t(100)), "subtitleSize");
    general.setObjectForKey(Value(int64_t(0)), "subtitleStreamingMethod");
    general.setObjectForKey(Value(true), "limitCellularDataUsage");
    // Starts at 1 because these two belong to a connection; asking route 0 for them finds no
    // default.
    for (int64_t route = 1; route < kRouteCount; ++route) {
        s.defaults[route].setObjectForKey(Value(true), "directPlay");
        s.defaults[route].setObjectForKey(Value(true), "directStream");
    }
    // Route 1 gets no audio bitrate, so a lookup there ends in nil unless one is set or saved.
    s.defaults[2].setObjectForKey(Value(int64_t(256)), "audioBitrate");
    s.defaults[3].setObjectForKey(Value(int64_t(256)), "audioBitrate");
    s.defaults[1].setObjectForKey(Value(true), "useRecommendedStreamingQuality");
    s.defaults[1].setObjectForKey(
        Value(int64_t(VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForLocalConnection()->maxBitRate())), "maxVideoBitrate");
    s.defaults[2].setObjectForKey(
        Value(int64_t(VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForRemoteConnection()->maxBitRate())), "maxVideoBitrate");
    s.defaults[3].setObjectForKey(
        Value(int64_t(VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForCellularConnection()->maxBitRate())), "maxVideoBitrate");
}

// Numbers are compared by value whatever their stored type, so an integer 256 equals 256.0 read
// back from a store. Nil equals only nil.
bool numbersEqual(const Value& a, const Value& b) {
    if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
    if (a.isNumber() && b.isNumber()) return a.doubleValue() == b.doubleValue();
    return a == b;
}

}  // namespace

std::shared_ptr<VNKPlaybackOptions> VNKPlaybackOptions::initWithStorageController(std::shared_ptr<VNKStorageController> storageController) {
    return vn::make<VNKPlaybackOptions>(std::move(storageController));
}

void VNKPlaybackOptions::init() {
    std::array<std::shared_ptr<VNKKeyValueStore>, kRouteCount> stores;
    {
        auto& s = shared();
        std::lock_guard lock(s.m);
        buildDefaults(s);
        // The first object with a storage controller opens the stores for everyone. Later objects
        // use those same stores, even if they bring another controller.
        if (!s.stores[0] && storageController_)
            for (int64_t route = 0; route < kRouteCount; ++route)
                s.stores[route] = storageController_->keyValueStoreWithName(kStoreNames[route]);
        stores = s.stores;
    }
    // Works on copied pointers after the lock is released, so synchronizing doesn't hold up other
    // threads or risk a deadlock on the mutex.
    for (auto& store : stores)
        if (store) store->synchronize();
}

// Empties the shared slots under the lock and synchronizes the stores outside it; the local array
// keeps them alive until then. Afterwards lookups fall through to the defaults and global setters
// do nothing, until an init() with a storage controller opens the stores again.
void VNKPlaybackOptions::closeSharedStores() {
    std::array<std::shared_ptr<VNKKeyValueStore>, kRouteCount> stores;
    {
        auto& s = shared();
        std::lock_guard lock(s.m);
        stores.swap(s.stores);
    }
    for (auto& store : stores)
        if (store) store->synchronize();
}

std::shared_ptr<platform::foundation::NotificationCenter> VNKPlaybackOptions::notificationCenter() const {
    return notificationCenter_ ? notificationCenter_ : platform::foundation::NotificationCenter::defaultCenter();
}

// MARK: Layers

Value VNKPlaybackOptions::optionForKeyConnectionRoute(const std::string& key, int64_t route) const {
    if (!validRoute(route)) return Value();
    // An override of 4000 hides a saved 8000 for this object only. A nil override counts as
    // absent.
    auto value = overrides_[route].objectForKey(key);
    return value.isNil() ? globalOptionForKeyConnectionRoute(key, route) : value;
}

Value VNKPlaybackOptions::globalOptionForKeyConnectionRoute(const std::string& key, int64_t route) const {
    if (!validRoute(route)) return Value();
    auto store = globalOptionsForConnectionRoute(route);
    // A missing store is treated like a missing value, so the defaults still answer before init()
    // and after the stores are closed.
    auto value = store ? store->objectForKey(key) : Value();
    return value.isNil() ? defaultOptionForKeyConnectionRoute(key, route) : value;
}

Value VNKPlaybackOptions::defaultOptionForKeyConnectionRoute(const std::string& key, int64_t route) {
    if (!validRoute(route)) return Value();
    auto& s = shared();
    // Takes the mutex itself, so it must not be called by code that already holds it.
    std::lock_guard lock(s.m);
    buildDefaults(s);
    return s.defaults[route].objectForKey(key);
}

void VNKPlaybackOptions::setOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route) {
    if (!validRoute(route)) return;
    auto store = globalOptionsForConnectionRoute(route);
    auto saved = store ? store->objectForKey(key) : Value();
    // An override equal to the saved value is dropped, so this object follows later changes to the
    // saved one. Only the saved value is compared: an option equal to the default, with nothing
    // saved, is kept as an override.
    if (!saved.isNil() && numbersEqual(saved, option))
        overrides_[route].removeObjectForKey(key);
    else
        overrides_[route].setObjectForKey(option, key);
    postChangeNotification();
}

void VNKPlaybackOptions::setGlobalOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route) {
    if (!validRoute(route)) return;
    auto store = globalOptionsForConnectionRoute(route);
    // Without a store nothing is saved and no notification is posted.
    if (!store) return;
    auto fallback = defaultOptionForKeyConnectionRoute(key, route);
    // The store holds only what differs from the defaults. With a default of 256, saving 256
    // removes the entry and saving 128 writes it. An override in this object still wins over
    // either.
    if (!fallback.isNil() && numbersEqual(fallback, option))
        store->removeObjectForKey(key);
    else
        store->setObjectForKey(option, key);
    postChangeNotification();
}

void VNKPlaybackOptions::setDefaultOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route) {
    if (!validRoute(route)) return;
    auto& s = shared();
    std::lock_guard lock(s.m);
    // The defaults must be built before the change, or a first build later would replace the new
    // value. No notification is posted, though the change reaches all objects.
    buildDefaults(s);
    s.defaults[route].setObjectForKey(option, key);
}

// Gives the overrides alone, without saved or default values; the two methods after it do the same
// for their own layers.
Dictionary VNKPlaybackOptions::optionsForConnectionRoute(int64_t route) const {
    return validRoute(route) ? overrides_[route] : Dictionary();
}

std::shared_ptr<VNKKeyValueStore> VNKPlaybackOptions::globalOptionsForConnectionRoute(int64_t route) const {
    if (!validRoute(route)) return nullptr;
    auto& s = shared();
    std::lock_guard lock(s.m);
    // The returned pointer shares ownership, so the store remains valid for the caller even if the
    // shared stores are closed meanwhile.
    return s.stores[route];
}

Dictionary VNKPlaybackOptions::defaultOptionsForConnectionRoute(int64_t route) {
    if (!validRoute(route)) return Dictionary();
    auto& s = shared();
    std::lock_guard lock(s.m);
    buildDefaults(s);
    return s.defaults[route];
}

// MARK: Typed options

void VNKPlaybackOptions::setBothRemoteRoutes(const std::string& key, bool value, int64_t route, bool global) {
    // The batch joins the one or two writes into a single notification.
    performBatchUpdates([&] {
        auto set = [&](int64_t r) {
            if (global)
                setGlobalOptionForKeyConnectionRoute(Value(value), key, r);
            else
                setOptionForKeyConnectionRoute(Value(value), key, r);
        };
        set(route);
        // Cellular follows Remote but not the other way round: setting Remote writes both, while
        // setting Cellular or LAN writes just that route.
        if (route == int64_t(VNKConnectionRoute::Remote)) set(int64_t(VNKConnectionRoute::Cellular));
    });
}

void VNKPlaybackOptions::setDirectPlayForConnectionRoute(bool v, int64_t route) { setBothRemoteRoutes("directPlay", v, route, false); }
void VNKPlaybackOptions::setGlobalDirectPlayForConnectionRoute(bool v, int64_t route) { setBothRemoteRoutes("directPlay", v, route, true); }
void VNKPlaybackOptions::setDirectStreamForConnectionRoute(bool v, int64_t route) { setBothRemoteRoutes("directStream", v, route, false); }
void VNKPlaybackOptions::setGlobalDirectStreamForConnectionRoute(bool v, int64_t route) {
    setBothRemoteRoutes("directStream", v, route, true);
}

int64_t VNKPlaybackOptions::maxVideoBitrateForConnectionRoute(int64_t route) const {
    // While the recommended quality is in use, overrides and saved bitrates for the LAN are passed
    // over and the default is returned.
    if (route == int64_t(VNKConnectionRoute::LAN) && useRecommendedLocalStreamingQuality())
        return defaultMaxVideoBitrateForConnectionRoute(route);
    return optionForKeyConnectionRoute("maxVideoBitrate", route).intValue();
}

// MARK: Video qualities

std::shared_ptr<VNKVideoEncodingQuality> VNKPlaybackOptions::videoEncodingQualityForMaxBitrateInServer(
    int64_t bitrate, const std::shared_ptr<VNKServer>& server) const {
    // A cap of 0 means no limit. A cap of 4000 lowers 8000 to 4000 and leaves 2000 alone. A
    // negative bitrate is compared as 0, since a plain cast to unsigned would make it huge and
    // always capped.
    const uint64_t cap = server ? server->maxUploadBitrate() : 0;
    if (cap != 0 && cap < uint64_t(std::max<int64_t>(0, bitrate))) {
        bitrate = int64_t(cap);
        auto descriptor = server->descriptor();
        VN_LOG_INFO("Maximum video bitrate capped by server '" + (descriptor ? descriptor->name() : std::nullopt).value_or("(null)") +
                    "' to " + std::to_string(bitrate) + " because of '" + server->maxUploadBitrateReason().value_or("(null)") +
                    "': " + server->maxUploadBitrateReasonMessage().value_or("(null)"));
    }
    return VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(uint64_t(std::max<int64_t>(0, bitrate)));
}

std::shared_ptr<VNKVideoEncodingQuality> VNKPlaybackOptions::videoEncodingQualityForConnectionRouteInServerForPlaybackRequestParameters(
    int64_t route, const std::shared_ptr<VNKServer>& server, bool forRequestParameters) const {
    int64_t bitrate = maxVideoBitrateForConnectionRoute(route);
    if (route == int64_t(VNKConnectionRoute::Cellular)) {
        const int64_t cellular = bitrate;
        const int64_t remote = maxVideoBitrateForConnectionRoute(int64_t(VNKConnectionRoute::Remote));
        // With the data limit off, cellular uses the Remote bitrate. With it on, request
        // parameters take the smaller of the two and other callers get the cellular one. For
        // cellular 12000 and Remote 8000 that is 8000 for a request and 12000 otherwise; for
        // cellular 2000 it is 2000 in both cases.
        if (!limitCellularDataUsage())
            bitrate = remote;
        else
            bitrate = forRequestParameters ? std::min(cellular, remote) : cellular;
    }
    // The server's cap is applied last, to whichever bitrate was chosen.
    return videoEncodingQualityForMaxBitrateInServer(bitrate, server);
}

std::shared_ptr<VNKVideoEncodingQuality> VNKPlaybackOptions::peakVideoEncodingQualityForConnectionRouteInServer(
    int64_t route, const std::shared_ptr<VNKServer>& server) const {
    // Only cellular with the data limit on has a peak; null tells callers to leave it out. The
    // peak is the cellular setting itself, not lowered to the Remote one but still subject to the
    // server's cap.
    if (route != int64_t(VNKConnectionRoute::Cellular) || !limitCellularDataUsage()) return nullptr;
    return videoEncodingQualityForMaxBitrateInServer(maxVideoBitrateForConnectionRoute(route), server);
}

void VNKPlaybackOptions::setVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality, int64_t route) {
    if (!quality) return;
    // Choosing a LAN quality has to switch the recommended one off, or
    // maxVideoBitrateForConnectionRoute() would go on returning the default and ignore the choice.
    if (route == int64_t(VNKConnectionRoute::LAN)) setGlobalUseRecommendedLocalStreamingQuality(false);
    setMaxVideoBitrateForConnectionRoute(int64_t(quality->maxBitRate()), route);
}

void VNKPlaybackOptions::setGlobalVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality,
                                                                         int64_t route) {
    if (!quality) return;
    if (route == int64_t(VNKConnectionRoute::LAN)) setGlobalUseRecommendedLocalStreamingQuality(false);
    setGlobalMaxVideoBitrateForConnectionRoute(int64_t(quality->maxBitRate()), route);
}

void VNKPlaybackOptions::setPeakVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality,
                                                                       int64_t route) {
    // Accepts a value under the same conditions in which the peak getter returns one; otherwise
    // the call has no effect.
    if (route == int64_t(VNKConnectionRoute::Cellular) && limitCellularDataUsage())
        setVideoEncodingQualityForConnectionRoute(quality, route);
}

void VNKPlaybackOptions::setGlobalPeakVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality,
                                                                             int64_t route) {
    if (route == int64_t(VNKConnectionRoute::Cellular) && limitCellularDataUsage())
        setGlobalVideoEncodingQualityForConnectionRoute(quality, route);
}

// Starts from the default layer and passes no server, so neither saved choices nor an upload cap
// changes the answer.
std::shared_ptr<VNKVideoEncodingQuality> VNKPlaybackOptions::recommendedLocalStreamingQuality() const {
    return videoEncodingQualityForMaxBitrateInServer(defaultMaxVideoBitrateForConnectionRoute(int64_t(VNKConnectionRoute::LAN)), nullptr);
}

void VNKPlaybackOptions::resetVideoEncodingQuality() {
    for (int64_t route : {0, 3, 1, 2}) resetVideoEncodingQualityForConnectionRoute(route);
}

void VNKPlaybackOptions::resetVideoEncodingQualityForConnectionRoute(int64_t route) {
    // Removes only the override, so the saved or default bitrate shows through again. Nothing is
    // posted.
    if (validRoute(route)) overrides_[route].removeObjectForKey("maxVideoBitrate");
}

// MARK: Resetting

void VNKPlaybackOptions::resetOptions() {
    for (int64_t route : {0, 3, 1, 2}) resetOptionsForConnectionRoute(route);
}

void VNKPlaybackOptions::resetOptionsForConnectionRoute(int64_t route) {
    // Clears this object's overrides for the route; the shared stores are untouched and no
    // notification goes out.
    if (validRoute(route)) overrides_[route].removeAllObjects();
}

void VNKPlaybackOptions::resetGlobalOptionsAndNotify(bool notify) {
    // Each route is reset silently, so that listeners get at most one notification for the four.
    for (int64_t route : {0, 3, 1, 2}) resetGlobalOptionsForConnectionRouteNotify(route, false);
    if (notify) postChangeNotification();
}

void VNKPlaybackOptions::resetGlobalOptionsForConnectionRouteNotify(int64_t route, bool notify) {
    // Yields null for an invalid route as well as for a store that isn't open, so this one check
    // covers both. After the reset, lookups without an override reach the defaults.
    auto store = globalOptionsForConnectionRoute(route);
    if (!store) return;
    store->reset();
    if (notify) postChangeNotification();
}

// MARK: Notifications

void VNKPlaybackOptions::postChangeNotification() {
    // Recorded even while posting is paused, so that the resume knows there is something to tell.
    needsChangeNotification_ = true;
    postChangeNotificationIfNeeded();
}

void VNKPlaybackOptions::postChangeNotificationIfNeeded() {
    if (!shouldPostNotifications_ || !needsChangeNotification_) return;
    // Cleared before posting: an observer that runs a batch of its own would otherwise find the
    // flag still set when that batch resumes, and post again.
    needsChangeNotification_ = false;
    notificationCenter()->post(VNKPlaybackOptionsDidChangeNotification, shared_from_this());
}

void VNKPlaybackOptions::resumeChangeNotifications() {
    shouldPostNotifications_ = true;
    postChangeNotificationIfNeeded();
}

void VNKPlaybackOptions::performBatchUpdates(const std::function<void()>& block) {
    // Remembers whether posting was on, since only the batch that paused it may resume it. Three
    // setters in one batch lead to one notification, and a batch that changes nothing leads to
    // none.
    const bool wasPosting = shouldPostNotifications_;
    pauseChangeNotifications();
    if (block) block();
    // A batch inside a batch leaves the posting to the outer one.
    if (wasPosting) resumeChangeNotifications();
}

// MARK: Request parameters

Dictionary VNKPlaybackOptions::playbackParametersWithContentTypeConnectionRouteInServer(int64_t contentType, int64_t route,
                                                                                        const std::shared_ptr<VNKServer>& server) const {
    // Route 0 isn't a connection, so it gives no request parameters; neither does an unknown
    // content type.
    if (route == 0 || !validRoute(route)) return Dictionary();
    if (contentType == VNKContentTypeAudio) return audioPlaybackParametersWithConnectionRouteInServer(route, server);
    if (contentType == VNKContentTypeVideo) return videoPlaybackParametersWithConnectionRouteInServer(route, server);
    return Dictionary();
}

Dictionary VNKPlaybackOptions::videoPlaybackParametersWithConnectionRouteInServer(int64_t route,
                                                                                  const std::shared_ptr<VNKServer>& server) const {
    Dictionary parameters;
    if (!validRoute(route)) return parameters;
    auto quality = videoEncodingQualityForPlaybackParametersWithConnectionRouteInServer(route, server);
    auto peak = peakVideoEncodingQualityForConnectionRouteInServer(route, server);
    // The option is kept as the distance from 100: the default 0 is sent as 100, and 50 as 150.
    parameters.setObjectForKey(Value(audioBoost() + 100), "audioBoost");
    parameters.setObjectForKey(Value(autoAdjustQuality()), "autoAdjustQuality");
    parameters.setObjectForKey(Value(directPlayForConnectionRoute(route)), "directPlay");
    // One option drives both direct stream parameters, so audio can't be set apart from the rest.
    const bool directStream = directStreamForConnectionRoute(route);
    parameters.setObjectForKey(Value(directStream), "directStreamAudio");
    parameters.setObjectForKey(Value(directStream), "directStream");
    parameters.setObjectForKey(Value(subtitleSize()), "subtitleSize");
    if (autoAdjustQuality() && showDebugOverlay()) parameters.setObjectForKey(Value(true), "addDebugOverlay");
    parameters.setObjectForKey(Value(int64_t(quality->maxBitRate())), "maxVideoBitrate");
    parameters.setObjectForKey(Value(int64_t(quality->maxBitRate())), "videoBitrate");
    if (peak) parameters.setObjectForKey(Value(int64_t(peak->maxBitRate())), "peakBitrate");
    // When there is a peak, the resolution and video quality describe it instead of the regular
    // quality, so they fit the highest bitrate allowed. The two bitrates above keep the regular
    // value.
    const auto& shown = peak ? peak : quality;
    std::string resolution = shown->resolutionString();
    // For a server with automatic bitrate the resolution of the chosen quality is replaced by a
    // fixed one that depends only on the device.
    if (server && server->supportsAutomaticBitrate()) resolution = VNKDeviceSupports4K() ? "3840x2160" : "1920x1080";
    parameters.setObjectForKey(Value(resolution), "videoResolution");
    parameters.setObjectForKey(Value(int64_t(shown->quality())), "videoQuality");
    return parameters;
}

// The server is left unnamed because its upload cap plays no part in audio parameters.
Dictionary VNKPlaybackOptions::audioPlaybackParametersWithConnectionRouteInServer(int64_t route, const std::shared_ptr<VNKServer>&) const {
    Dictionary parameters;
    if (!validRoute(route)) return parameters;
    parameters.setObjectForKey(Value(directPlayForConnectionRoute(route)), "directPlay");
    // Without a bitrate the parameter is left out instead of being sent as 0.
    if (auto bitrate = audioBitrateForConnectionRoute(route)) parameters.setObjectForKey(Value(bitrate), "musicBitrate");
    return parameters;
}

Dictionary VNKPlaybackOptions::subtitleStreamingDecisionParameters() const {
    Dictionary parameters;
    // Method 1 asks for burned-in subtitles and every other value for "auto". Method 2 therefore
    // sends "auto" here and gets its difference from the advanced parameter added next.
    parameters.setObjectForKey(Value(subtitleStreamingMethod() == 1 ? "burn" : "auto"), "subtitles");
    addAdvancedSubtitleParametersToDictionary(parameters);
    return parameters;
}

// Carries only the advanced part, so the result is empty unless the method is 2.
Dictionary VNKPlaybackOptions::subtitleStreamingPlaybackParameters() const {
    Dictionary parameters;
    addAdvancedSubtitleParametersToDictionary(parameters);
    return parameters;
}

void VNKPlaybackOptions::addAdvancedSubtitleParametersToDictionary(Dictionary& parameters) const {
    if (subtitleStreamingMethod() == 2) parameters.setObjectForKey(Value("text"), "advancedSubtitles");
}
