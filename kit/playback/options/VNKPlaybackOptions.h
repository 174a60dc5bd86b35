#pragma once
// The user's streaming choices (direct play, direct stream, video quality, music bit rate,
// subtitles, audio boost, cellular limits), kept per connection route: general options (route
// 0), local (1), remote (2) and cellular (3). A value is looked up in three layers: this object's
// in-memory overrides, the saved options the whole app shares, and the defaults. From them come
// the parameters of the server's playback decision and transcode requests. Every change posts
// one notification, a batch of changes only one. A main-thread object.

#include "kit/Foundation/VNKUtils.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKKeyValueStore;
class VNKServer;
class VNKStorageController;
class VNKVideoEncodingQuality;
namespace platform::foundation {
class NotificationCenter;
}

inline const std::string VNKPlaybackOptionsDidChangeNotification = "VNKPlaybackOptionsDidChangeNotification";
// The storage group the app's options objects are made with.
inline const std::string VNKPlaybackOptionsStorageGroup = "PlaybackOptions";

class VNKPlaybackOptions : public platform::runtime::Object {
    VN_CLASS(VNKPlaybackOptions, Object)

    using Value = platform::foundation::Value;
    using Dictionary = platform::foundation::Dictionary;

    // Opens the shared saved stores when no options object has yet, and makes them write what
    // they hold.
    static std::shared_ptr<VNKPlaybackOptions> initWithStorageController(std::shared_ptr<VNKStorageController> storageController);
    explicit VNKPlaybackOptions(std::shared_ptr<VNKStorageController> storageController)
        : storageController_(std::move(storageController)) {}
    // Forgets the shared saved stores (after writing them); the next options object opens them
    // again from its own storage controller (another user's scope).
    static void closeSharedStores();

    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const;
    void setNotificationCenter(std::shared_ptr<platform::foundation::NotificationCenter> center) {
        notificationCenter_ = std::move(center);
    }

    // MARK: Layers (a route outside 0-3 reads nil and writes nothing)
    Value optionForKeyConnectionRoute(const std::string& key, int64_t route) const;
    Value globalOptionForKeyConnectionRoute(const std::string& key, int64_t route) const;
    static Value defaultOptionForKeyConnectionRoute(const std::string& key, int64_t route);
    // An override equal to the saved value removes the override.
    void setOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route);
    // A saved value equal to the default removes the saved value.
    void setGlobalOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route);
    static void setDefaultOptionForKeyConnectionRoute(const Value& option, const std::string& key, int64_t route);
    Dictionary optionsForConnectionRoute(int64_t route) const;
    std::shared_ptr<VNKKeyValueStore> globalOptionsForConnectionRoute(int64_t route) const;
    static Dictionary defaultOptionsForConnectionRoute(int64_t route);

    // MARK: Typed options
    int64_t audioBoost() const { return optionForKeyConnectionRoute("audioBoost", 0).intValue(); }
    void setAudioBoost(int64_t v) { setOptionForKeyConnectionRoute(Value(v), "audioBoost", 0); }
    void setGlobalAudioBoost(int64_t v) { setGlobalOptionForKeyConnectionRoute(Value(v), "audioBoost", 0); }
    bool autoAdjustQuality() const { return optionForKeyConnectionRoute("autoAdjustQuality", 0).boolValue(); }
    void setAutoAdjustQuality(bool v) { setOptionForKeyConnectionRoute(Value(v), "autoAdjustQuality", 0); }
    void setGlobalAutoAdjustQuality(bool v) { setGlobalOptionForKeyConnectionRoute(Value(v), "autoAdjustQuality", 0); }
    bool limitCellularDataUsage() const { return optionForKeyConnectionRoute("limitCellularDataUsage", 0).boolValue(); }
    void setLimitCellularDataUsage(bool v) { setOptionForKeyConnectionRoute(Value(v), "limitCellularDataUsage", 0); }
    void setGlobalLimitCellularDataUsage(bool v) { setGlobalOptionForKeyConnectionRoute(Value(v), "limitCellularDataUsage", 0); }
    bool showDebugOverlay() const { return optionForKeyConnectionRoute("showDebugOverlay", 0).boolValue(); }
    void setShowDebugOverlay(bool v) { setOptionForKeyConnectionRoute(Value(v), "showDebugOverlay", 0); }
    void setGlobalShowDebugOverlay(bool v) { setGlobalOptionForKeyConnectionRoute(Value(v), "showDebugOverlay", 0); }
    int64_t subtitleSize() const { return optionForKeyConnectionRoute("subtitleSize", 0).intValue(); }
    void setSubtitleSize(int64_t v) { setOptionForKeyConnectionRoute(Value(v), "subtitleSize", 0); }
    void setGlobalSubtitleSize(int64_t v) { setGlobalOptionForKeyConnectionRoute(Value(v), "subtitleSize", 0); }
    int64_t subtitleStreamingMethod() const { return optionForKeyConnectionRoute("subtitleStreamingMethod", 0).intValue(); }
    void setSubtitleStreamingMethod(int64_t v) { setOptionForKeyConnectionRoute(Value(v), "subtitleStreamingMethod", 0); }
    void setGlobalSubtitleStreamingMethod(int64_t v) { setGlobalOptionForKeyConnectionRoute(Value(v), "subtitleStreamingMethod", 0); }
    bool useRecommendedLocalStreamingQuality() const {
        return optionForKeyConnectionRoute("useRecommendedStreamingQuality", 1).intValue() != 0;
    }
    void setUseRecommendedLocalStreamingQuality(bool v) { setOptionForKeyConnectionRoute(Value(v), "useRecommendedStreamingQuality", 1); }
    void setGlobalUseRecommendedLocalStreamingQuality(bool v) {
        setGlobalOptionForKeyConnectionRoute(Value(v), "useRecommendedStreamingQuality", 1);
    }
    int64_t audioBitrateForConnectionRoute(int64_t route) const { return optionForKeyConnectionRoute("audioBitrate", route).intValue(); }
    void setAudioBitrateForConnectionRoute(int64_t v, int64_t route) { setOptionForKeyConnectionRoute(Value(v), "audioBitrate", route); }
    void setGlobalAudioBitrateForConnectionRoute(int64_t v, int64_t route) {
        setGlobalOptionForKeyConnectionRoute(Value(v), "audioBitrate", route);
    }
    bool directPlayForConnectionRoute(int64_t route) const { return optionForKeyConnectionRoute("directPlay", route).boolValue(); }
    // A remote choice applies to cellular too.
    void setDirectPlayForConnectionRoute(bool v, int64_t route);
    void setGlobalDirectPlayForConnectionRoute(bool v, int64_t route);
    bool directStreamForConnectionRoute(int64_t route) const { return optionForKeyConnectionRoute("directStream", route).boolValue(); }
    void setDirectStreamForConnectionRoute(bool v, int64_t route);
    void setGlobalDirectStreamForConnectionRoute(bool v, int64_t route);
    // Route 1 with the recommended local quality on reads the default.
    int64_t maxVideoBitrateForConnectionRoute(int64_t route) const;
    void setMaxVideoBitrateForConnectionRoute(int64_t v, int64_t route) {
        setOptionForKeyConnectionRoute(Value(v), "maxVideoBitrate", route);
    }
    void setGlobalMaxVideoBitrateForConnectionRoute(int64_t v, int64_t route) {
        setGlobalOptionForKeyConnectionRoute(Value(v), "maxVideoBitrate", route);
    }
    static int64_t defaultMaxVideoBitrateForConnectionRoute(int64_t route) {
        return defaultOptionForKeyConnectionRoute("maxVideoBitrate", route).intValue();
    }

    // MARK: Video qualities
    std::shared_ptr<VNKVideoEncodingQuality> videoEncodingQualityForMaxBitrateInServer(int64_t bitrate,
                                                                                       const std::shared_ptr<VNKServer>& server) const;
    std::shared_ptr<VNKVideoEncodingQuality> videoEncodingQualityForConnectionRouteInServer(
        int64_t route, const std::shared_ptr<VNKServer>& server) const {
        return videoEncodingQualityForConnectionRouteInServerForPlaybackRequestParameters(route, server, false);
    }
    std::shared_ptr<VNKVideoEncodingQuality> videoEncodingQualityForPlaybackParametersWithConnectionRouteInServer(
        int64_t route, const std::shared_ptr<VNKServer>& server) const {
        return videoEncodingQualityForConnectionRouteInServerForPlaybackRequestParameters(route, server, true);
    }
    std::shared_ptr<VNKVideoEncodingQuality> peakVideoEncodingQualityForConnectionRouteInServer(
        int64_t route, const std::shared_ptr<VNKServer>& server) const;
    void setVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality, int64_t route);
    void setGlobalVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality, int64_t route);
    void setPeakVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality, int64_t route);
    void setGlobalPeakVideoEncodingQualityForConnectionRoute(const std::shared_ptr<VNKVideoEncodingQuality>& quality, int64_t route);
    std::shared_ptr<VNKVideoEncodingQuality> recommendedLocalStreamingQuality() const;
    void resetVideoEncodingQuality();
    void resetVideoEncodingQualityForConnectionRoute(int64_t route);

    // MARK: Resetting
    void resetOptions();
    void resetOptionsForConnectionRoute(int64_t route);
    void resetGlobalOptions() { resetGlobalOptionsAndNotify(true); }
    void resetGlobalOptionsAndNotify(bool notify);
    void resetGlobalOptionsForConnectionRouteNotify(int64_t route, bool notify);

    // MARK: Notifications
    void postChangeNotification();
    void postChangeNotificationIfNeeded();
    void pauseChangeNotifications() { shouldPostNotifications_ = false; }
    void resumeChangeNotifications();
    // All changes the block makes post at most one notification.
    void performBatchUpdates(const std::function<void()>& block);

    // MARK: Request parameters
    Dictionary playbackParametersWithContentTypeConnectionRouteInServer(int64_t contentType, int64_t route,
                                                                        const std::shared_ptr<VNKServer>& server) const;
    Dictionary videoPlaybackParametersWithConnectionRouteInServer(int64_t route, const std::shared_ptr<VNKServer>& server) const;
    Dictionary audioPlaybackParametersWithConnectionRouteInServer(int64_t route, const std::shared_ptr<VNKServer>& server) const;
    Dictionary subtitleStreamingDecisionParameters() const;
    Dictionary subtitleStreamingPlaybackParameters() const;
    void addAdvancedSubtitleParametersToDictionary(Dictionary& parameters) const;

    void init() override;

private:
    std::shared_ptr<VNKVideoEncodingQuality> videoEncodingQualityForConnectionRouteInServerForPlaybackRequestParameters(
        int64_t route, const std::shared_ptr<VNKServer>& server, bool forRequestParameters) const;
    void setBothRemoteRoutes(const std::string& key, bool value, int64_t route, bool global);

    std::shared_ptr<VNKStorageController> storageController_;
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    std::array<Dictionary, 4> overrides_;
    bool shouldPostNotifications_ = true;
    bool needsChangeNotification_ = false;
};

// Who hands out options objects (the player assembly: a new one for each consumer).
class VNKPlaybackOptionsProvider {
public:
    virtual ~VNKPlaybackOptionsProvider() = default;
    virtual std::shared_ptr<VNKPlaybackOptions> playbackOptions() = 0;
};
