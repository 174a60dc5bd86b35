#include "server/decision/IndirectMedia.h"

#include "server/decision/TranscodeUniversalRequest.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/UrlBuilder.h"

namespace vorn::server {

namespace {

// Every hop reads a document another answer named; a longer chain is a loop or someone's abuse.
constexpr int kMaxIndirectMediaHops = 8;
constexpr int kPostedAnswerTimeout = 60;

VornContainerPtr readIndirectHop(const VornItemPtr& item, const VornPartPtr& part) {
    if (!item->document()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: indirect media of an item that was not read from a server");
        return nullptr;
    }
    std::string url = item->getAbsoluteUrl(part->getPropertyOr("key", ""), false);
    if (!isKnownServerUrl(url)) {
        logMessage(LOG_LEVEL_ERROR, "MDE: refusing indirect media on an unknown server: %s", url.c_str());
        return nullptr;
    }
    const std::string postUrl = part->getPropertyOr("postURL", "");
    if (postUrl.empty()) return item->document()->downloadContainer(url);

    // The posted answer is read without any token, but from a server this one knows all the same.
    if (!isKnownServerUrl(postUrl)) {
        logMessage(LOG_LEVEL_ERROR, "MDE: refusing indirect post URL on an unknown server: %s", postUrl.c_str());
        return nullptr;
    }
    UrlBuilder builder(url);
    builder.parameters["postURL"] = postUrl;
    url += builder.getQueryString();
    int64_t status = 0;
    HttpHeaders answerHeaders;
    const std::string answer = httpGet(postUrl, kPostedAnswerTimeout, {}, &status, &answerHeaders, true, getCaBundlePath());
    if (status != 200) {
        logMessage(LOG_LEVEL_ERROR, "MDE: indirect post URL answered HTTP %ld: %s", static_cast<long>(status), postUrl.c_str());
        return nullptr;
    }
    return item->document()->downloadContainer(url, PageRequest{}, answer, &answerHeaders);
}

}  // namespace

VornContainerPtr resolveIndirectMedia(const VornItemPtr& item, const VornMediaPtr& media) {
    VornItemPtr currentItem = item;
    VornMediaPtr currentMedia = media;
    for (int hop = 0; hop < kMaxIndirectMediaHops; ++hop) {
        if (currentMedia->parts.empty()) {
            logMessage(LOG_LEVEL_ERROR, "MDE: indirect media has no parts");
            return nullptr;
        }
        VornContainerPtr container = readIndirectHop(currentItem, currentMedia->parts.front());
        if (!container) return nullptr;
        // Only an answer of one item with one media version can point on; any other is the end.
        if (container->items.size() != 1 || container->items.front()->media.size() != 1) return container;
        const VornItemPtr& next = container->items.front();
        if (!next->media.front()->isIndirect()) return container;
        currentItem = next;
        currentMedia = next->media.front();
    }
    logMessage(LOG_LEVEL_ERROR, "MDE: indirect media leads through more than %d documents", kMaxIndirectMediaHops);
    return nullptr;
}

}  // namespace vorn::server
