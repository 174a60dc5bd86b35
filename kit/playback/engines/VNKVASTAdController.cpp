/*
 * Loads an ad document, follows its wrappers to further documents and collects the linear ads,
 * which go to the completion handler once, on the main queue, when nothing is left to load or the
 * deadline has passed. A document's request is counted, its text goes to handleDocument() and
 * finishOne() takes it off the count; wrappers start their requests from inside handleDocument().
 * The error, impression and tracking addresses travel by value from document to document until
 * they are put on an ad. The mutex guards the counts, the ads and the handler, and must not be
 * held while calling a method that takes it.
 */
#include "kit/playback/engines/VNKVASTAdController.h"

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/model/VNKPlaybackServices.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

using platform::foundation::XMLDocument;
using platform::foundation::XMLElement;

namespace {

std::string trimmed(std::string_view text) {
    // The cast is needed because isspace() is undefined for negative values, which the bytes of
    // non-ASCII text are where char is signed.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Only web addresses are kept: an ad document must not make us read local files or other schemes.
// Read by hand rather than by the URI parser: ad addresses carry macros such as "[ERRORCODE]"
// that are no valid URI characters until they are filled in.
bool isWebURL(const std::string& text) {
    // Eight characters cover the longer of the two prefixes. The lowercase copy is for the
    // comparison alone; the text itself keeps its case.
    const auto lower = lowercased(text.substr(0, 8));
    size_t hostStart = 0;
    if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else
        return false;
    return hostStart < text.size() && text[hostStart] != '/' && text[hostStart] != '?' && text[hostStart] != '#';
}

std::optional<std::string> URLOfElement(const XMLElement& element) {
    auto text = trimmed(element.stringValue());
    if (text.empty() || !isWebURL(text)) return std::nullopt;
    return text;
}

// strtod's reading of the number a text starts with, but always with a decimal point: times and
// percentages come from ad servers, not in the user's locale.
double leadingNumber(const std::string& text) {
    const char* first = text.c_str();
    const char* last = first + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    // from_chars() accepts neither leading white space nor a plus sign, both of which strtod()
    // skips, so they are stepped over by hand.
    if (first < last && *first == '+') ++first;
    double value = 0;
    // Stops at the first character that is not part of the number, so "25%" gives 25. Text without
    // a number, or with one out of range, leaves the value at 0.
    std::from_chars(first, last, value);
    return value;
}

// A missing attribute and text without a number both give 0; trailing text is ignored, so "640px"
// gives 640.
int64_t integerValue(const std::optional<std::string>& text) { return text ? std::strtoll(text->c_str(), nullptr, 10) : 0; }

// "hh:mm:ss.mmm"; with fewer fields the last is seconds and the one before it minutes.
double timeValue(const std::string& text) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', from)) {
        fields.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    fields.push_back(text.substr(from));
    while (fields.size() < 3) fields.insert(fields.begin(), "0");
    const double hours = double(std::strtoll(fields[0].c_str(), nullptr, 10));
    const double minutes = double(std::strtoll(fields[1].c_str(), nullptr, 10));
    const double seconds = leadingNumber(fields[2]);
    // "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5. "90" is padded to "0", "0", "90" and gives 90.
    return hours * 3600 + minutes * 60 + seconds;
}

XMLElement firstChildNamed(const XMLElement& element, const std::string& name) {
    if (!element) return {};
    auto list = element.elementsForName(name);
    return list.empty() ? XMLElement() : list.front();
}

void appendURLsOfChildren(const XMLElement& element, const std::string& name, std::vector<std::string>& into) {
    if (!element) return;
    for (const auto& child : element.elementsForName(name)) {
        // The limit is on the whole list, including what was inherited from the wrappers above,
        // not on what this element adds. Entries that are not web addresses are passed over and
        // take up no room.
        if (into.size() >= VNKVASTAdController::kMaximumReportURLs) return;
        if (auto url = URLOfElement(child)) into.push_back(*url);
    }
}

// Adds up the addresses of every event name, because the limit applies to the total and not to
// each event.
size_t trackingURLCount(const VNKVASTAd::TrackingEvents& events) {
    size_t count = 0;
    for (const auto& [name, URLs] : events) count += URLs.size();
    return count;
}

// Guards the account service domain and the app identity below.
std::mutex& domainMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& domainValue() {
    static std::string domain = "vorn.tv";
    return domain;
}

// Held weakly: the container keeps the app's identity for as long as the app runs.
std::weak_ptr<VNKAppInfo>& appInfoSlot() {
    static std::weak_ptr<VNKAppInfo> info;
    return info;
}

// The reports share one session for the life of the process (it is never torn down, so a report
// started at exit is not cut off by a destructor running on another thread).
const std::shared_ptr<platform::net::URLSession>& sharedReportSession() {
    static auto* session = new std::shared_ptr<platform::net::URLSession>(
        platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration()));
    return *session;
}

void startGet(const std::string& URL) {
    // Tested here because callTrackingURLs() hands its list over unchecked. The answer and any
    // error are ignored: a report that fails is not repeated.
    if (!isWebURL(URL)) return;
    platform::net::URLRequest request;
    request.URL = URL;
    sharedReportSession()->dataTaskWithRequest(request, [](const std::string&, const auto&, const platform::ErrorPtr&) {})->resume();
}

// What one document's request has taken in so far (the transfer thread writes, the callback
// queue reads after the end).
struct BodyBuffer {
    std::mutex mutex;
    std::string bytes;
    bool overflowed = false;
};

}  // namespace

// MARK: Media files and ads

VNKVASTMediaFile::VNKVASTMediaFile(const XMLElement& element) {
    url_ = element.stringValue();
    // Anything but exactly "streaming", a missing attribute included, gives 0.
    delivery_ = element.attributeForName("delivery") == std::optional<std::string>("streaming") ? 1 : 0;
    mimeType_ = element.attributeForName("type").value_or("");
    width_ = integerValue(element.attributeForName("width"));
    height_ = integerValue(element.attributeForName("height"));
    identifier_ = element.attributeForName("id").value_or("");
    codec_ = element.attributeForName("codec").value_or("");
    bitrate_ = integerValue(element.attributeForName("bitrate"));
    minBitrate_ = integerValue(element.attributeForName("minBitrate"));
    maxBitrate_ = integerValue(element.attributeForName("maxBitrate"));
    // A missing attribute counts as true, here and for the aspect ratio: an empty optional differs
    // from "false", and only that exact text switches the flag off.
    scalable_ = element.attributeForName("scalable") != std::optional<std::string>("false");
    maintainAspectRatio_ = element.attributeForName("maintainAspectRatio") != std::optional<std::string>("false");
    apiFramework_ = element.attributeForName("apiFramework").value_or("");
}

std::vector<std::string> VNKVASTAd::trackingEventURLsForEvent(const std::string& event) const {
    VNK_PARAMETER_ASSERT_TEXT(!event.empty(), "event != nil && event.length > 0");
    std::vector<std::string> out;
    auto add = [&](const std::string& name) {
        auto it = trackingEvents_.find(name);
        if (it != trackingEvents_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    };
    add(event);
    // Ads may list the same moment under another event name, so those addresses are added to the
    // ones found under the name asked for. An address listed under both names is returned twice.
    if (event == "playerExpanded") add("fullscreen");
    if (event == "playerCollapse") {
        add("exitFullscreen");
        add("collapse");
    }
    return out;
}

// The tests stand in order of preference and the first one that a file passes decides; within a
// test the order of the document does. Given an mp4 of height 1080, a playlist and an mp4 of
// height 720, the last is chosen. A file without a height reads as 0 and passes the first test.
// Null means that no file has a type listed here.
std::shared_ptr<VNKVASTMediaFile> VNKVASTLinearAd::bestMediaFile() const {
    const std::vector<std::function<bool(const VNKVASTMediaFile&)>> tests = {
        [](const VNKVASTMediaFile& f) { return f.mimeType() == "video/mp4" && f.height() <= 720; },
        [](const VNKVASTMediaFile& f) { return f.mimeType() == "application/x-mpegURL" || f.mimeType() == "vnd.apple.mpegURL"; },
        [](const VNKVASTMediaFile& f) { return f.mimeType() == "video/mp4"; },
        [](const VNKVASTMediaFile& f) { return f.mimeType() == "video/quicktime"; },
    };
    for (const auto& test : tests)
        for (const auto& file : mediaFiles_)
            if (file && test(*file)) return file;
    return nullptr;
}

// MARK: The controller

void VNKVASTAdController::setAccountServiceDomain(std::string domain) {
    std::lock_guard lock(domainMutex());
    // Stored in lower case because shouldSendIdentityHeadersToURL() lowercases the host and then
    // compares byte by byte.
    domainValue() = lowercased(std::move(domain));
}

std::string VNKVASTAdController::accountServiceDomain() {
    std::lock_guard lock(domainMutex());
    return domainValue();
}

// Limits the identity headers to https addresses on the account service domain or below it. An
// empty domain matches nothing.
bool VNKVASTAdController::shouldSendIdentityHeadersToURL(const std::string& URL) {
    auto url = platform::foundation::URL::URLWithString(URL);
    if (!url || lowercased(url->scheme().value_or("")) != "https" || !url->host()) return false;
    const auto host = lowercased(*url->host());
    const auto domain = accountServiceDomain();
    if (domain.empty()) return false;
    if (host == domain) return true;
    // The dot before the suffix is what tells a subdomain from a longer name. For the domain
    // "ab.c", "x.ab.c" passes with a dot at index 1, while "xxab.c" has an "x" there and fails.
    // The size test runs first and keeps that index in range.
    return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

void VNKVASTAdController::setAppInfo(const std::shared_ptr<VNKAppInfo>& appInfo) {
    std::lock_guard lock(domainMutex());
    appInfoSlot() = appInfo;
}

platform::foundation::Dictionary VNKVASTAdController::identityHeadersForURL(const std::string& URL) {
    platform::foundation::Dictionary headers;
    if (!shouldSendIdentityHeadersToURL(URL)) return headers;
    std::shared_ptr<VNKAppInfo> info;
    {
        std::lock_guard lock(domainMutex());
        info = appInfoSlot().lock();
    }
    // The slot is weak and may never have been filled, or its object may be gone; the current app
    // info then takes its place.
    if (!info) info = VNKAppInfo::currentAppInfo();
    if (!info) return headers;
    for (const auto& set : {info->HTTPHeaderDictionary(), info->advertisingHTTPHeaderDictionary()})
        for (const auto& [name, value] : set.entries()) headers.setObjectForKey(value, name);
    return headers;
}

VNKVASTAdController::VNKVASTAdController(std::string URL) : baseVASTURL_(std::move(URL)) {
    urlSession_ =
        platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration(),
                                                            platform::dispatch::DispatchQueue::createSerial("VNKVASTAdController"));
}

VNKVASTAdController::~VNKVASTAdController() {
    // Cancels the ad documents still on their way. Reports use the shared session, so those
    // already started carry on.
    if (urlSession_) urlSession_->invalidateAndCancel();
}

std::shared_ptr<VNKVASTAdController> VNKVASTAdController::initWithVASTURL(const std::string& URL) {
    return vn::make<VNKVASTAdController>(URL);
}

std::shared_ptr<VNKVASTAdController> VNKVASTAdController::initWithVASTElement(const std::shared_ptr<VNKVast>& vast) {
    // Without an address the controller is still created, with an empty one. Loading then fails
    // the web address test and completes with no ads, so the caller needs no case of its own.
    auto controller = initWithVASTURL(vast && vast->url ? trimmed(*vast->url) : std::string());
    if (vast) controller->templateFilters_ = vast->urlTemplateFilters();
    return controller;
}

int64_t VNKVASTAdController::loadingCount() const {
    std::lock_guard lock(mutex_);
    return loadingCount_;
}

size_t VNKVASTAdController::documentsRequested() const {
    std::lock_guard lock(mutex_);
    return documentsRequested_;
}

VNKVASTLinearAdList VNKVASTAdController::ads() const {
    std::lock_guard lock(mutex_);
    return adverts_;
}

void VNKVASTAdController::loadAdsWithCompletionHandler(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Stored before loading starts, and a later call replaces a handler that has not run yet.
        completionHandler_ = std::move(completion);
    }
    loadAds();
}

void VNKVASTAdController::loadAds() {
    std::weak_ptr<VNKVASTAdController> weak = self();
    // The item's own playback waits for the ads: past the deadline it gets what was found.
    platform::dispatch::DispatchQueue::main()->after(kOverallDeadline, [weak] {
        auto me = weak.lock();
        // completed_ is read and written in blocks on the main queue, which is why it is used
        // without the mutex.
        if (!me || me->completed_) return;
        VN_LOG_WARNING("Ad documents still loading after " + std::to_string(int(kOverallDeadline)) + " seconds, using the ads found");
        me->complete();
    });
    loadVASTAdsFromURLWithTemplateFiltersErrorURLsImpressionURLsTrackingEventsWrapperCount(baseVASTURL_, templateFilters_, {}, {}, {}, 0);
}

void VNKVASTAdController::loadVASTAdsFromURLWithTemplateFiltersErrorURLsImpressionURLsTrackingEventsWrapperCount(
    const std::string& URL, const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters, const std::vector<std::string>& errorURLs,
    const std::vector<std::string>& impressionURLs, const VNKVASTAd::TrackingEvents& trackingEvents, int64_t wrapperCount) {
    {
        std::lock_guard lock(mutex_);
        // Raised before the first way out, so that every finishOne() below has a count to take
        // off. documentsRequested_ never goes down: it measures the total against the document
        // limit, not what is still loading.
        ++loadingCount_;
        ++documentsRequested_;
    }
    if (!isWebURL(URL)) {
        VN_LOG_ERROR("Ignoring an ad document that is not at a web address");
        finishOne();
        return;
    }
    platform::net::URLRequest request;
    request.URL = URL;
    request.timeoutInterval = kRequestTimeout;
    // Worked out anew for each document, so a wrapper that leads away from the account service
    // domain gets no identity headers.
    const auto identity = identityHeadersForURL(URL);
    for (const auto& [name, value] : identity.entries()) request.setValueForHTTPHeaderField(value.stringValue(), name);
    auto body = std::make_shared<BodyBuffer>();
    std::weak_ptr<VNKVASTAdController> weak = self();
    const bool applyFilters = !filters.empty();
    auto task = urlSession_->dataTaskWithRequest(
        request, [weak, URL, body, applyFilters, filters, errorURLs, impressionURLs, trackingEvents, wrapperCount](
                     const std::string&, const std::optional<platform::net::HTTPURLResponse>&, platform::ErrorPtr error) {
            auto me = weak.lock();
            if (!me) return;
            std::string text;
            bool overflowed = false;
            {
                std::lock_guard lock(body->mutex);
                text = std::move(body->bytes);
                overflowed = body->overflowed;
            }
            // Tested before the error, so a document that is too large is reported as 300 whatever
            // error the transfer ended with.
            if (overflowed) {
                VN_LOG_ERROR("Ad document larger than " + std::to_string(kMaximumBodyBytes) + " bytes ignored");
                callErrorURLsWithErrorCode(errorURLs, 300);
                me->finishOne();
                return;
            }
            if (error) {
                // 301 means that the request timed out, 300 any other loading failure. The first
                // document is loaded with an empty list, so its failure is reported to nobody.
                if (error->domain() == platform::net::URLErrorDomain && !errorURLs.empty())
                    callErrorURLsWithErrorCode(errorURLs, error->code() == platform::net::URLErrorTimedOut ? 301 : 300);
                me->finishOne();
                return;
            }
            me->handleDocument(URL, text, applyFilters, filters, errorURLs, impressionURLs, trackingEvents, wrapperCount);
            // Has to come after handleDocument(), which has counted the wrappers it follows by
            // then. With two wrappers the count goes from 1 to 3 and then to 2; taken off first,
            // it would reach 0 and complete too early.
            me->finishOne();
        });
    task->setDataHandler([body](const platform::net::HTTPURLResponse&, std::string_view bytes) {
        std::lock_guard lock(body->mutex);
        // Tested before the bytes are added, so the buffer never holds more than the limit, even
        // when a single chunk is larger than that.
        if (body->bytes.size() + bytes.size() > kMaximumBodyBytes) {
            body->overflowed = true;
            return false;
        }
        body->bytes.append(bytes);
        return true;
    });
    task->resume();
}

void VNKVASTAdController::handleDocument(const std::string&, const std::string& received, bool applyFilters,
                                         const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters,
                                         const std::vector<std::string>& errorURLs, const std::vector<std::string>& impressionURLs,
                                         const VNKVASTAd::TrackingEvents& trackingEvents, int64_t depth) {
    // The filters work on the text as received, before it is parsed. Only the first document gets
    // any, since the wrappers below are loaded with an empty list.
    const std::string text = applyFilters ? VNKUrlTemplateFilter::applyTemplateFiltersToString(filters, received) : received;
    platform::ErrorPtr parseError;
    platform::foundation::XMLParseOptions options;
    options.maxInputBytes = kMaximumBodyBytes;
    auto document = XMLDocument::documentWithXMLString(text, &parseError, options);
    auto root = document ? document.rootElement() : XMLElement();
    if (!root) {
        // Text that holds "<VAST" but has no readable root is reported as 100, a broken document.
        // An empty reply or an unrelated page gives 303, no ad.
        callErrorURLsWithErrorCode(errorURLs, text.find("<VAST") != std::string::npos ? 100 : 303);
        return;
    }
    auto errors = errorURLs;
    auto impressions = impressionURLs;
    auto tracking = trackingEvents;
    auto adElements = root.elementsForName("Ad");
    if (adElements.empty()) {
        // A document without ads can carry error addresses of its own at the top level; they are
        // called along with the inherited ones.
        appendURLsOfChildren(root, "Error", errors);
        callErrorURLsWithErrorCode(errors, 303);
        return;
    }
    if (adElements.size() > kMaximumAdsPerDocument) {
        VN_LOG_ERROR("Reading the first " + std::to_string(kMaximumAdsPerDocument) + " of " + std::to_string(adElements.size()) +
                     " ads of an ad document");
        adElements.erase(adElements.begin() + kMaximumAdsPerDocument, adElements.end());
    }
    // Starts from what the wrappers above have handed down, so a long chain cannot collect more
    // than one document may.
    size_t trackingURLs = trackingURLCount(tracking);
    bool refusedWrappers = false;
    for (const auto& ad : adElements) {
        auto wrapper = firstChildNamed(ad, "Wrapper");
        auto inLine = firstChildNamed(ad, "InLine");
        // When an ad has both elements, the wrapper wins and is followed.
        auto bodyElement = wrapper ? wrapper : inLine;
        if (!bodyElement) {
            VNK_ASSERT(false, "Every VAST ad should have a <Wrapper> or <InLine> element");
            callErrorURLsWithErrorCode(errorURLs, 101);
            continue;
        }
        appendURLsOfChildren(bodyElement, "Error", errors);
        appendURLsOfChildren(bodyElement, "Impression", impressions);
        // Walked by name rather than by a path query: a path's names match only elements outside
        // any namespace, and a VAST 4 document puts all of its elements in a default one.
        XMLElement linear;
        for (const auto& creatives : bodyElement.elementsForName("Creatives")) {
            for (const auto& creative : creatives.elementsForName("Creative")) {
                // The first linear creative is used and later ones are ignored. The break leaves
                // only the inner loop, which is why the outer one tests again.
                if (auto found = firstChildNamed(creative, "Linear")) {
                    linear = found;
                    break;
                }
            }
            if (linear) break;
        }
        if (linear) {
            for (const auto& event : firstChildNamed(linear, "TrackingEvents").elementsForName("Tracking")) {
                if (trackingURLs >= kMaximumReportURLs) break;
                auto url = URLOfElement(event);
                auto name = event.attributeForName("event").value_or("");
                // Checked before the map is touched, so an entry without a name or a web address
                // neither creates an event nor uses up the limit.
                if (!url || name.empty()) continue;
                tracking[name].push_back(*url);
                ++trackingURLs;
            }
        }
        if (wrapper) {
            // The first document has depth 0 and each wrapper followed adds 1, so a chain can hold
            // kMaximumWrapperDepth wrappers and the next one is refused.
            if (depth >= kMaximumWrapperDepth) {
                VNK_ASSERT(false, "Too many ad wrappers!");
                callErrorURLsWithErrorCode(errors, 302);
                continue;
            }
            // Counts the documents of all branches together, because depth alone does not bound
            // them: with two wrappers in every document, three levels already make 2 + 4 + 8 = 14
            // further requests.
            if (documentsRequested() >= kMaximumDocuments) {
                // A document that fans out must not fan out the reports either: the refusal is
                // only logged, once per document.
                if (!refusedWrappers)
                    VN_LOG_ERROR("Not following ad wrappers: " + std::to_string(kMaximumDocuments) + " documents requested already");
                refusedWrappers = true;
                continue;
            }
            auto next = trimmed(firstChildNamed(wrapper, "VASTAdTagURI").stringValue());
            loadVASTAdsFromURLWithTemplateFiltersErrorURLsImpressionURLsTrackingEventsWrapperCount(next, {}, errors, impressions, tracking,
                                                                                                   depth + 1);
            continue;
        }
        // Tested after the wrapper case, since a wrapper may leave out the linear part and still
        // lead to an ad.
        if (!linear) {
            VNK_ASSERT(false, "This ad isn't a <Linear> ad, which is all we currently support");
            callErrorURLsWithErrorCode(errors, 204);
            continue;
        }
        auto advert = vn::make<VNKVASTLinearAd>();
        advert->setErrorURLs(errors);
        advert->setImpressionURLs(impressions);
        advert->setTrackingEvents(tracking);
        if (auto duration = firstChildNamed(linear, "Duration")) advert->setDuration(timeValue(trimmed(duration.stringValue())));
        std::vector<std::shared_ptr<VNKVASTMediaFile>> files;
        for (const auto& file : firstChildNamed(linear, "MediaFiles").elementsForName("MediaFile")) {
            // The ad player plays web addresses only.
            if (!isWebURL(trimmed(file.stringValue()))) continue;
            files.push_back(vn::make<VNKVASTMediaFile>(file));
        }
        // The list may be empty when no file has a web address. The ad is kept all the same, and
        // its bestMediaFile() then returns null.
        advert->setMediaFiles(std::move(files));
        advert->setTitle(trimmed(firstChildNamed(inLine, "AdTitle").stringValue()));
        // Either a time or a share of the duration: "00:00:05" sets 5 seconds, "25%" sets 0.25.
        // Text with neither a colon nor a percent sign sets nothing.
        if (auto offset = linear.attributeForName("skipoffset")) {
            if (offset->find(':') != std::string::npos) {
                advert->setSkipOffsetTime(timeValue(*offset));
            } else if (offset->find('%') != std::string::npos) {
                advert->setSkipOffsetPercentage(double(static_cast<float>(leadingNumber(*offset))) / 100);
            }
        }
        // Held just for this addition, because the main queue may be copying the list when the
        // deadline passes. Taken earlier, it would block for good on the calls above that lock the
        // same mutex.
        std::lock_guard lock(mutex_);
        adverts_.push_back(advert);
    }
}

void VNKVASTAdController::finishOne() {
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        // Lowered and compared under one lock, so when two documents finish together only one of
        // them sees zero.
        done = --loadingCount_ == 0;
    }
    if (!done) return;
    std::weak_ptr<VNKVASTAdController> weak = self();
    platform::dispatch::DispatchQueue::main()->async([weak] {
        // Tested on the main queue, because the deadline may have completed the load while this
        // block was waiting there.
        if (auto me = weak.lock(); me && !me->completed_) me->complete();
    });
}

void VNKVASTAdController::complete() {
    // Set before the handler runs, so neither the deadline nor a last document can complete a
    // second time.
    completed_ = true;
    Completion completion;
    {
        // One call only, and what the block holds is let go once it has run.
        std::lock_guard lock(mutex_);
        completion = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    // Called outside the lock: ads() takes the mutex itself, and the handler may call back into
    // the controller.
    if (completion) completion(ads());
}

// MARK: Reports

void VNKVASTAdController::callErrorURLsWithErrorCode(const std::vector<std::string>& URLs, int64_t code) {
    // Codes below 1 are sent as 900, so a report never carries zero or a negative number.
    if (code < 1) code = 900;
    const std::string macro = "[ERRORCODE]";
    for (auto URL : URLs) {
        for (size_t at = URL.find(macro); at != std::string::npos; at = URL.find(macro, at)) {
            const auto text = std::to_string(code);
            URL.replace(at, macro.size(), text);
            // The search goes on behind the inserted digits, and every occurrence is filled in.
            // With code 301, "e=[ERRORCODE]" becomes "e=301". The loop works on a copy of each
            // address, so the caller's list keeps the macro.
            at += text.size();
        }
        startGet(URL);
    }
}

void VNKVASTAdController::callTrackingURLs(const std::vector<std::string>& URLs) {
    for (const auto& URL : URLs) startGet(URL);
}
