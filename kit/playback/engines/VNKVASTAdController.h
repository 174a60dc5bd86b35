#pragma once
// Pre-roll video ads: an item's "Vast" element names an ad document; the controller fetches it,
// follows its wrapper documents, keeps the linear ads it finds, and offers the calls that report
// impressions, tracking events and errors back to the ad servers. Wrappers hand their own error,
// impression and tracking addresses down the chain, so an ad reports to every server that led
// to it, outermost first.
//
// Ad documents come from servers we do not control, so the controller bounds what it does: only
// http and https addresses are kept, at most kMaximumDocuments documents are fetched, a body
// above kMaximumBodyBytes is refused, and after kOverallDeadline seconds the ads found so far
// are handed over. Every ad of a document carries the addresses of the ads before it, so one
// document's ads are read up to kMaximumAdsPerDocument, and each kind of report address (error,
// impression, tracking) up to kMaximumReportURLs along the whole chain. The identity headers go
// only to https hosts of the account service's domain.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKAppInfo;
class VNKVast;
class VNKUrlTemplateFilter;

namespace platform::foundation {
class XMLElement;
}
namespace platform::net {
class URLSession;
}

inline const std::string VNKVASTEventPause = "pause";
inline const std::string VNKVASTEventResume = "resume";
inline const std::string VNKVASTEventSkip = "skip";
inline const std::string VNKVASTEventCreativeView = "creativeView";
inline const std::string VNKVASTEventStart = "start";
inline const std::string VNKVASTEventFirstQuartile = "firstQuartile";
inline const std::string VNKVASTEventMidpoint = "midpoint";
inline const std::string VNKVASTEventThirdQuartile = "thirdQuartile";
inline const std::string VNKVASTEventComplete = "complete";

// One MediaFile element, read once.
class VNKVASTMediaFile : public platform::runtime::Object {
    VN_CLASS(VNKVASTMediaFile, Object)
    explicit VNKVASTMediaFile(const platform::foundation::XMLElement& element);

    // The element's text as it stands (not trimmed).
    const std::string& url() const { return url_; }
    // 1 for "streaming", else 0.
    int64_t delivery() const { return delivery_; }
    const std::string& mimeType() const { return mimeType_; }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& codec() const { return codec_; }
    int64_t bitrate() const { return bitrate_; }
    int64_t minBitrate() const { return minBitrate_; }
    int64_t maxBitrate() const { return maxBitrate_; }
    bool scalable() const { return scalable_; }
    bool maintainAspectRatio() const { return maintainAspectRatio_; }
    const std::string& apiFramework() const { return apiFramework_; }

private:
    std::string url_, mimeType_, identifier_, codec_, apiFramework_;
    int64_t delivery_ = 0, width_ = 0, height_ = 0, bitrate_ = 0, minBitrate_ = 0, maxBitrate_ = 0;
    bool scalable_ = true, maintainAspectRatio_ = true;
};

class VNKVASTAd : public platform::runtime::Object {
    VN_CLASS(VNKVASTAd, Object)
    using TrackingEvents = std::map<std::string, std::vector<std::string>>;

    // Each may hold the macro "[ERRORCODE]".
    const std::vector<std::string>& errorURLs() const { return errorURLs_; }
    void setErrorURLs(std::vector<std::string> v) { errorURLs_ = std::move(v); }
    const std::vector<std::string>& impressionURLs() const { return impressionURLs_; }
    void setImpressionURLs(std::vector<std::string> v) { impressionURLs_ = std::move(v); }
    const TrackingEvents& trackingEvents() const { return trackingEvents_; }
    void setTrackingEvents(TrackingEvents v) { trackingEvents_ = std::move(v); }

    // The event's URLs; "playerExpanded" adds those of "fullscreen", "playerCollapse" those of
    // "exitFullscreen" and then "collapse".
    std::vector<std::string> trackingEventURLsForEvent(const std::string& event) const;

private:
    std::vector<std::string> errorURLs_, impressionURLs_;
    TrackingEvents trackingEvents_;
};

class VNKVASTLinearAd : public VNKVASTAd {
    VN_CLASS(VNKVASTLinearAd, VNKVASTAd)
    // The value of a skip offset that is not set (2 to the 63rd); callers compare with it.
    static constexpr double kNoSkipOffset = 9223372036854775808.0;

    // Seconds; -1 without a Duration.
    double duration() const { return duration_; }
    void setDuration(double v) { duration_ = v; }
    const std::vector<std::shared_ptr<VNKVASTMediaFile>>& mediaFiles() const { return mediaFiles_; }
    void setMediaFiles(std::vector<std::shared_ptr<VNKVASTMediaFile>> v) { mediaFiles_ = std::move(v); }
    double skipOffsetTime() const { return skipOffsetTime_; }
    void setSkipOffsetTime(double v) { skipOffsetTime_ = v; }
    // A fraction of the duration: 0.25 is a quarter.
    double skipOffsetPercentage() const { return skipOffsetPercentage_; }
    void setSkipOffsetPercentage(double v) { skipOffsetPercentage_ = v; }
    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }

    // The first file passing the first test any file passes: mp4 of at most 720 lines, HLS, mp4
    // of any height, QuickTime. Null when none does.
    std::shared_ptr<VNKVASTMediaFile> bestMediaFile() const;

private:
    double duration_ = -1;
    std::vector<std::shared_ptr<VNKVASTMediaFile>> mediaFiles_;
    double skipOffsetTime_ = kNoSkipOffset;
    double skipOffsetPercentage_ = kNoSkipOffset;
    std::string title_;
};

using VNKVASTLinearAdList = std::vector<std::shared_ptr<VNKVASTLinearAd>>;

class VNKVASTAdController : public platform::runtime::Object {
    VN_CLASS(VNKVASTAdController, Object)
    using Completion = std::function<void(const VNKVASTLinearAdList& ads)>;

    static constexpr double kRequestTimeout = 3;
    static constexpr int64_t kMaximumWrapperDepth = 21;
    static constexpr size_t kMaximumDocuments = 32;
    static constexpr size_t kMaximumBodyBytes = 1024 * 1024;
    static constexpr double kOverallDeadline = 10;
    static constexpr size_t kMaximumAdsPerDocument = 32;
    static constexpr size_t kMaximumReportURLs = 128;

    // Use the two makers below.
    explicit VNKVASTAdController(std::string URL);

    // The first document's URL is the element's "url"; its template filters apply to it alone.
    static std::shared_ptr<VNKVASTAdController> initWithVASTElement(const std::shared_ptr<VNKVast>& vast);
    static std::shared_ptr<VNKVASTAdController> initWithVASTURL(const std::string& URL);
    ~VNKVASTAdController() override;

    const std::string& baseVASTURL() const { return baseVASTURL_; }
    const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& templateFilters() const { return templateFilters_; }
    int64_t loadingCount() const;
    size_t documentsRequested() const;

    // The completion runs once, on the main queue, when every document has finished (or the
    // overall deadline passed), with the ads found (possibly none).
    void loadAdsWithCompletionHandler(Completion completion);
    void loadAds();
    void loadVASTAdsFromURLWithTemplateFiltersErrorURLsImpressionURLsTrackingEventsWrapperCount(
        const std::string& URL, const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters,
        const std::vector<std::string>& errorURLs, const std::vector<std::string>& impressionURLs,
        const VNKVASTAd::TrackingEvents& trackingEvents, int64_t wrapperCount);
    VNKVASTLinearAdList ads() const;

    // GETs that report to the ad servers; answers and failures are ignored. A code below 1 is
    // sent as 900.
    static void callErrorURLsWithErrorCode(const std::vector<std::string>& URLs, int64_t code);
    static void callTrackingURLs(const std::vector<std::string>& URLs);

    // The account service's domain: only https hosts equal to it or below it get the identity
    // and advertising headers.
    static void setAccountServiceDomain(std::string domain);
    static std::string accountServiceDomain();
    static bool shouldSendIdentityHeadersToURL(const std::string& URL);
    // The app's one identity, handed over by the kit's launch, so that ad documents are asked
    // for with the capabilities the settings give every other request. Before that (or once it
    // is gone) a fresh identity of the running app stands in.
    static void setAppInfo(const std::shared_ptr<VNKAppInfo>& appInfo);
    // The identity and advertising headers a request for the URL carries (none outside the
    // account service).
    static platform::foundation::Dictionary identityHeadersForURL(const std::string& URL);

    // The controller's own session (3 s time-outs, one serial callback queue).
    const std::shared_ptr<platform::net::URLSession>& urlSession() const { return urlSession_; }

private:
    std::shared_ptr<VNKVASTAdController> self() { return std::static_pointer_cast<VNKVASTAdController>(shared_from_this()); }
    void handleDocument(const std::string& URL, const std::string& text, bool applyFilters,
                        const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters, const std::vector<std::string>& errorURLs,
                        const std::vector<std::string>& impressionURLs, const VNKVASTAd::TrackingEvents& trackingEvents, int64_t depth);
    void finishOne();
    void complete();

    std::string baseVASTURL_;
    std::vector<std::shared_ptr<VNKUrlTemplateFilter>> templateFilters_;
    std::shared_ptr<platform::net::URLSession> urlSession_;
    mutable std::mutex mutex_;
    int64_t loadingCount_ = 0;
    size_t documentsRequested_ = 0;
    VNKVASTLinearAdList adverts_;
    Completion completionHandler_;
    // Main queue only: the completion has run (the deadline and the last document race).
    bool completed_ = false;
};
