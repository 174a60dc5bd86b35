#include "server/remote/RemoteDocument.h"

#include <uriparser/Uri.h>

#include <chrono>
#include <exception>

#include "platform/base/Clock.h"
#include "server/base/Digest.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/UrlBuilder.h"
#include "server/runtime/XmlDocument.h"

namespace vorn::server {

namespace {

// Each hop of an indirect media asks another URL; a chain this long is a loop.
constexpr int kMaxIndirectHops = 25;
constexpr int kNamedServerTimeout = 60;

std::mutex gLocalBaseMutex;
std::string gLocalBaseOverride;

struct UriComponents {
    std::string scheme;
    std::string host;
    std::string port;
    std::string query;
};

std::string uriRange(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return "";
    return std::string(range.first, range.afterLast);
}

bool splitUri(const std::string& text, UriComponents& components) {
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return false;
    components = {uriRange(uri.scheme), uriRange(uri.hostText), uriRange(uri.portText), uriRange(uri.query)};
    uriFreeUriMembersA(&uri);
    return true;
}

// Scheme, host and port of an absolute URL, the host of an IP literal in its brackets. Only the
// text before the path is read: paths and queries carry texts (a client's capabilities with
// their braces, for one) that a strict URI reading refuses, and they name no other server.
bool splitOrigin(const std::string& text, UriComponents& components) {
    const size_t separator = text.find("://");
    if (separator == std::string::npos) return false;
    const std::string prefix = text.substr(0, text.find_first_of("/?#", separator + 3));
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, prefix.c_str(), &errorPos) != URI_SUCCESS) return false;
    std::string host = uriRange(uri.hostText);
    if (uri.hostData.ip6 || uri.hostData.ipFuture.first) host = "[" + host + "]";
    components = {uriRange(uri.scheme), host, uriRange(uri.portText), ""};
    uriFreeUriMembersA(&uri);
    return true;
}

bool hasPrefix(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Addresses taken from answers are fetched, and what they return posted on: web schemes only.
bool isWebUrl(const std::string& url) {
    const std::string lower = lowerCase(url.substr(0, 8));
    return hasPrefix(lower, "http://") || hasPrefix(lower, "https://");
}

// "scheme://host:port" with the scheme's default port filled in; empty for anything else.
std::string originOf(const std::string& url) {
    UriComponents components;
    if (!splitOrigin(url, components) || components.scheme.empty() || components.host.empty()) return "";
    const std::string scheme = lowerCase(components.scheme);
    std::string port = components.port;
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return scheme + "://" + lowerCase(components.host) + ":" + port;
}

int64_t wallSeconds() {
    auto now = platform::dispatch::Clock::shared()->now();
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

std::string containerUrlOf(const VornContainerPtr& container) { return container ? container->url : std::string(); }

// The root when it is a "MediaContainer"; anything else is logged with the caller's wording.
XmlNodePtr mediaContainerRoot(const XmlDocument& document, const char* errorFormat, const char* caller) {
    XmlNodePtr root = document.getRootNode();
    const std::string rootName = root ? xmlElementName(*root) : std::string();
    if (rootName == "MediaContainer") return root;
    logMessage(LOG_LEVEL_ERROR, errorFormat, caller, "MediaContainer", rootName.c_str());
    return nullptr;
}

}  // namespace

std::string localServerBaseUrl() {
    std::lock_guard<std::mutex> lock(gLocalBaseMutex);
    return gLocalBaseOverride.empty() ? kLocalServerBaseUrl : gLocalBaseOverride;
}

void setLocalServerBaseUrl(const std::string& baseUrl) {
    std::lock_guard<std::mutex> lock(gLocalBaseMutex);
    gLocalBaseOverride = baseUrl;
}

bool isAbsoluteUrl(const std::string& url) {
    for (const char* scheme : {"http://", "https://", "vorn://", "rtmp://", "rtmpe://"})
        if (hasPrefix(url, scheme)) return true;
    return false;
}

std::string joinUrl(const std::string& base, const std::string& key) {
    if (base.empty()) return key;
    if (key.empty()) return base;
    if (isAbsoluteUrl(key)) return key;
    if (key[0] != '/') return base.back() == '/' ? base + key : base + "/" + key;
    if (!isAbsoluteUrl(base)) return key;
    UriComponents components;
    if (!splitOrigin(base, components)) return key;
    return components.scheme + "://" + components.host + (components.port.empty() ? "" : ":" + components.port) + key;
}

std::string queryParameter(const std::string& query, const std::string& name) {
    const size_t found = query.find(name + "=");
    if (found == std::string::npos) return "";
    const size_t start = found + name.size() + 1;
    const size_t end = query.find('&', start);
    return query.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

RemoteDocument::RemoteDocument(const VornServerInfo& server, std::shared_ptr<const CapabilityProfile> profile, int timeout, int flags,
                               bool namedByAnswer)
    : server_(server), profile_(std::move(profile)), timeout_(timeout), flags_(flags), namedByAnswer_(namedByAnswer) {}

std::shared_ptr<RemoteDocument> RemoteDocument::create(const VornServerInfo& server, std::shared_ptr<const CapabilityProfile> profile,
                                                       int timeout, int flags) {
    return std::shared_ptr<RemoteDocument>(new RemoteDocument(server, std::move(profile), timeout, flags, false));
}

std::shared_ptr<RemoteDocument> RemoteDocument::createNamedByAnswer(const std::string& machineIdentifier, const std::string& host,
                                                                    const std::string& port, const std::string& accessToken) {
    VornServerInfo server{machineIdentifier, "http://" + host + ":" + port + "/", accessToken};
    return std::shared_ptr<RemoteDocument>(new RemoteDocument(server, nullptr, kNamedServerTimeout, 0, true));
}

std::string RemoteDocument::token() const {
    if (!server_.accessToken.empty()) return server_.accessToken;
    // Only a document this server made for its account's server may borrow the account token: an
    // answer naming that identifier would otherwise draw the token to a host of its choosing.
    if (server_.machineIdentifier == kAccountServerIdentifier && !namedByAnswer_)
        return Preferences::instance()->getString("VornOnlineToken");
    return "";
}

std::string RemoteDocument::origin() const {
    return originOf(isLocalServer(server_.machineIdentifier) ? localServerBaseUrl() : server_.baseUrl);
}

std::string RemoteDocument::resolveUrl(const std::string& url, bool addToken) const {
    UriComponents components;
    if (splitUri(url, components) && !components.scheme.empty()) {
        if (equalsIgnoreCase(components.scheme, "vorn")) {
            const std::string target = decodeUriComponent(queryParameter(components.query, "url"));
            if (isWebUrl(target)) return target;
        }
        return url;
    }
    // Also an absolute address the URI reading refused: joining would keep it whole, and the
    // token appended to it would go to whatever server it names.
    if (isAbsoluteUrl(url)) return url;
    const std::string base = isLocalServer(server_.machineIdentifier) ? localServerBaseUrl() : server_.baseUrl;
    std::string result = joinUrl(base, url);
    const std::string documentToken = token();
    if (addToken && !documentToken.empty()) {
        UrlBuilder builder(result);
        builder.parameters["X-Vorn-Token"] = documentToken;
        result += builder.getQueryString();
    }
    return result;
}

std::shared_ptr<XmlDocument> RemoteDocument::fetch(const std::string& url, const PageRequest& page, const std::string& body,
                                                   const std::vector<std::pair<std::string, std::string>>* extraHeaders) const {
    HttpHeaders headers;
    // The URL may carry a client's text (a decoded query value, a key from an answer): its lines
    // take it escaped, whole.
    const std::string loggedUrl = loggableRequestText(url, std::string::npos);
    const std::string documentToken = token();
    // Keys in answers may point anywhere; the token goes only to the server it belongs to.
    if (!documentToken.empty() && !origin().empty() && originOf(url) == origin()) headers.emplace_back("X-Vorn-Token", documentToken);
    const bool quiet = flags_ & kQuiet;
    if (page.start != 0 || page.size != 0) {
        headers.emplace_back("X-Vorn-Container-Start", std::to_string(page.start));
        headers.emplace_back("X-Vorn-Container-Size", std::to_string(page.size));
        if (!quiet) logMessage(LOG_LEVEL_DEBUG, "Downloading document %s, paging as %d + %d", loggedUrl.c_str(), page.start, page.size);
    } else if (!quiet) {
        logMessage(LOG_LEVEL_DEBUG, "Downloading document %s", loggedUrl.c_str());
    }
    if (!(flags_ & kNoInternalHeader)) headers.emplace_back("X-Vorn-Internal-Request", "1");
    if (profile_ && url.find("X-Vorn-Client-Capabilities") == std::string::npos) {
        std::string capabilities = profile_->buildClientCapabilities();
        if (!capabilities.empty()) headers.emplace_back("X-Vorn-Client-Capabilities", capabilities);
    }

    // A GET has no body to carry them: they travel as request headers (and key the cache).
    if (body.empty() && extraHeaders) headers.insert(headers.end(), extraHeaders->begin(), extraHeaders->end());

    int64_t status = 200;
    std::string answer;
    std::string cacheKey;
    const bool cached = body.empty() && !(flags_ & kNoCache);
    if (!body.empty()) {
        std::string posted;
        if (extraHeaders) {
            for (const auto& [name, value] : *extraHeaders) posted += name + ": " + value + "\r\n";
            posted += "\r\n";
        }
        posted += body;
        answer = httpPost(url, posted, timeout_, headers, &status, nullptr, true, getCaBundlePath());
    } else {
        if (cached) {
            cacheKey = url;
            if (!headers.empty()) {
                std::string keyText = url;
                for (const auto& [name, value] : headers) keyText += name + value;
                cacheKey = CryptoHash(CryptoHash::SHA1, keyText).getText();
            }
            if (auto hit = DocumentCache::instance().lookup(cacheKey)) {
                logMessage(LOG_LEVEL_DEBUG, "Cache hit for document %s", loggedUrl.c_str());
                return hit;
            }
        }
        answer = httpGet(url, timeout_, headers, &status, nullptr, true, getCaBundlePath());
    }

    if (answer.empty()) {
        logMessage(LOG_LEVEL_ERROR, "HTTP %ld downloading url %s", static_cast<long>(status), loggedUrl.c_str());
        return nullptr;
    }
    std::shared_ptr<XmlDocument> document;
    try {
        document = std::make_shared<XmlDocument>(answer, false);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Unable to parse downloaded XML document: %s", e.what());
        return nullptr;
    }
    // An error page is still handed to the caller, but must not stand in for the answer later.
    if (cached && isHttpSuccess(status)) {
        if (cacheKey == url) {
            logMessage(LOG_LEVEL_DEBUG, "Caching document %s", loggedUrl.c_str());
        } else {
            logMessage(LOG_LEVEL_DEBUG, "Caching document %s as %s", loggedUrl.c_str(), cacheKey.c_str());
        }
        DocumentCache::instance().store(cacheKey, document);
    }
    return document;
}

VornContainerPtr RemoteDocument::downloadContainer(const std::string& path) { return downloadContainer(path, PageRequest{}); }

VornContainerPtr RemoteDocument::downloadContainer(const std::string& path, const PageRequest& page) {
    return downloadContainer(path, page, "", nullptr);
}

VornContainerPtr RemoteDocument::downloadContainer(const std::string& path, const PageRequest& page, const std::string& body,
                                                   const std::vector<std::pair<std::string, std::string>>* extraHeaders) {
    const std::string url = resolveUrl(path, false);
    std::shared_ptr<XmlDocument> document = fetch(url, page, body, extraHeaders);
    if (!document) return nullptr;
    XmlNodePtr root = mediaContainerRoot(*document, "%s: expected %s element, found %s", "downloadContainer");
    if (!root) return nullptr;
    auto container = std::make_shared<VornContainer>(shared_from_this(), url);
    for (auto& [name, value] : xmlAttributes(*root)) container->setProperty(name, value);
    for (const XmlNodePtr& child : root->getChildElements()) {
        std::shared_ptr<XmlDocument> holder;
        XmlNodePtr element = child;
        if (child->getAttribute("deferred") == "1") {
            const std::string key = child->getAttribute("key");
            if (key.empty()) {
                logMessage(LOG_LEVEL_ERROR, "%s: deferred element in container %s has no key", "downloadContainer",
                           loggableRequestText(path).c_str());
                return nullptr;
            }
            if (!getDeferredItem(key, holder, element)) {
                logMessage(LOG_LEVEL_ERROR, "%s: unable to get deferred element in container %s", "downloadContainer",
                           loggableRequestText(path).c_str());
                return nullptr;
            }
        }
        VornItemPtr item = makeItem(shared_from_this(), container, *element);
        if (!item) {
            logMessage(LOG_LEVEL_ERROR, "%s - unable to make item for node %s", "downloadContainer", xmlElementName(*element).c_str());
            return nullptr;
        }
        container->items.push_back(item);
    }
    return container;
}

bool RemoteDocument::getDeferredItem(const std::string& key, std::shared_ptr<XmlDocument>& holder, std::shared_ptr<XmlNode>& element) {
    holder = fetch(resolveUrl(key, false), PageRequest{}, "", nullptr);
    if (!holder) return false;
    XmlNodePtr root = mediaContainerRoot(*holder, "%s - expected %s element, found %s", "getDeferredItem");
    if (!root) return false;
    XmlNodeList children = root->getChildElements();
    if (children.size() != 1) {
        logMessage(LOG_LEVEL_ERROR, "%s - wrong number of children found in deferred element %s: %zu", "getDeferredItem",
                   loggableRequestText(key).c_str(), children.size());
        return false;
    }
    element = children.front();
    return true;
}

VornItemPtr RemoteDocument::makeItem(const std::shared_ptr<RemoteDocument>& document, const VornContainerPtr& container,
                                     const XmlNode& element) {
    const VornItemType type = getItemType(*container, element);
    if (type == VornItemType::Unknown) {
        logMessage(LOG_LEVEL_ERROR, "Unknown item element type: %s", xmlElementName(element).c_str());
        return nullptr;
    }
    std::shared_ptr<RemoteDocument> itemDocument = document;
    const std::string host = element.getAttribute("host");
    const std::string port = element.getAttribute("port");
    const std::string machineIdentifier = element.getAttribute("machineIdentifier");
    if (xmlElementName(element) == "Directory" && !host.empty() && !port.empty() && !machineIdentifier.empty())
        itemDocument = createNamedByAnswer(machineIdentifier, host, port, element.getAttribute("accessToken"));
    return std::make_shared<VornItem>(itemDocument, type, containerUrlOf(container), element);
}

VornContainerPtr RemoteDocument::downloadIndirectPart(const VornItemPtr& item, const VornPartPtr& part) {
    std::string url = item->getAbsoluteUrl(part->getPropertyOr("key", ""), false);
    const std::string postUrl = part->getPropertyOr("postURL", "");
    if (postUrl.empty()) return downloadContainer(url);
    if (!isWebUrl(postUrl)) {
        logMessage(LOG_LEVEL_ERROR, "Post URL is not a web address: %s", loggableRequestText(postUrl).c_str());
        return nullptr;
    }
    UrlBuilder builder(url);
    builder.parameters["postURL"] = postUrl;
    url += builder.getQueryString();
    // What the post URL answers goes back to the other server: a redirect it names onto another
    // service of this machine, which trusts callers from here, would hand that service's answer over.
    auto fetch = std::make_shared<HttpRequestContext>(postUrl, "GET");
    fetch->timeout = kNamedServerTimeout;
    fetch->wantResponseHeaders = true;
    fetch->keepRedirectsOffThisMachine = true;
    const std::string answer = performHttpRequest(fetch);
    const int64_t status = fetch->httpCode;
    const HttpHeaders& answerHeaders = fetch->respHeaders;
    if (status != 200) {
        logMessage(LOG_LEVEL_ERROR, "Post URL download failed: HTTP %ld - %s", static_cast<long>(status),
                   loggableRequestText(postUrl).c_str());
        return nullptr;
    }
    // Nothing to forward: a plain GET, without the other host's answer headers as request headers.
    if (answer.empty()) return downloadContainer(url);
    return downloadContainer(url, PageRequest{}, answer, &answerHeaders);
}

// Keys and addresses below are the other server's text, as its answer gave them: logged escaped.
VornContainerPtr RemoteDocument::resolveIndirectItem(const VornItemPtr& item, const VornPartPtr& part) {
    VornItemPtr currentItem = item;
    VornPartPtr currentPart = part;
    for (int hop = 0; hop < kMaxIndirectHops; ++hop) {
        const std::string key = currentPart->getPropertyOr("key", "");
        VornContainerPtr container = downloadIndirectPart(currentItem, currentPart);
        if (!container) {
            logMessage(LOG_LEVEL_ERROR, "Unable to obtain indirect container: %s", loggableRequestText(key).c_str());
            return nullptr;
        }
        if (container->items.size() != 1) {
            logMessage(LOG_LEVEL_ERROR, "Indirect container does not contain single item: %s", loggableRequestText(key).c_str());
            return nullptr;
        }
        const VornItemPtr& resolvedItem = container->items.front();
        if (resolvedItem->media.size() != 1) {
            logMessage(LOG_LEVEL_ERROR, "Indirect item does not contain single media element: %s", loggableRequestText(key).c_str());
            return nullptr;
        }
        const VornMediaPtr& resolvedMedia = resolvedItem->media.front();
        if (resolvedMedia->parts.empty()) {
            logMessage(LOG_LEVEL_ERROR, "Indirect media has no parts: %s", loggableRequestText(key).c_str());
            return nullptr;
        }
        if (!resolvedMedia->isIndirect()) return container;
        currentItem = resolvedItem;
        currentPart = resolvedMedia->parts.front();
    }
    return nullptr;
}

bool adoptIndirectMedia(const VornContainerPtr& resolved, PropertyContainer* target, const VornMediaPtr& media) {
    if (!resolved || resolved->items.size() != 1 || resolved->items.front()->media.size() != 1) return false;
    media->removeProperty("indirect");
    const VornMediaPtr& resolvedMedia = resolved->items.front()->media.front();
    if (resolvedMedia != media) media->parts = resolvedMedia->parts;
    if (target) target->mergeMissingProperties(resolved->properties());
    return true;
}

std::string VornItem::getAbsoluteUrl(const std::string& key, bool addToken) const {
    const std::string url = joinUrl(containerUrl_, key);
    std::string host;
    std::string port;
    std::string machineIdentifier;
    if (getProperty("host", host) && getProperty("port", port) && getProperty("machineIdentifier", machineIdentifier))
        return RemoteDocument::createNamedByAnswer(machineIdentifier, host, port, getPropertyOr("accessToken", ""))
            ->resolveUrl(url, addToken);
    return document_ ? document_->resolveUrl(url, addToken) : url;
}

DocumentCache& DocumentCache::instance() {
    static DocumentCache cache;
    return cache;
}

std::shared_ptr<XmlDocument> DocumentCache::lookup(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = wallSeconds();
    if (purgePeriod_ > 0 && ++lookupCounter_ >= purgePeriod_) {
        purgeExpiredLocked(now);
        lookupCounter_ = 0;
    }
    auto found = entries_.find(key);
    if (found == entries_.end() || found->second.lastUse + lifetime_ < now) return nullptr;
    found->second.lastUse = now;
    return found->second.document;
}

void DocumentCache::store(const std::string& key, const std::shared_ptr<XmlDocument>& document) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = Entry{wallSeconds(), document};
}

void DocumentCache::purgeExpired() {
    std::lock_guard<std::mutex> lock(mutex_);
    purgeExpiredLocked(wallSeconds());
}

void DocumentCache::purgeExpiredLocked(int64_t now) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.lastUse + lifetime_ < now; });
}

size_t DocumentCache::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void DocumentCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    lookupCounter_ = 0;
}

void DocumentCache::setLifetime(int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    lifetime_ = seconds;
}

void DocumentCache::setPurgePeriod(int lookups) {
    std::lock_guard<std::mutex> lock(mutex_);
    purgePeriod_ = lookups;
}

}  // namespace vorn::server
