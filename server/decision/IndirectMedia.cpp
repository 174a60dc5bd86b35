#include "server/decision/IndirectMedia.h"

#include "server/base/RequestText.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// Every hop reads a document another answer named; a longer chain is a loop or someone's abuse.
constexpr int kMaxIndirectMediaHops = 8;

VornContainerPtr readIndirectHop(const VornItemPtr& item, const VornPartPtr& part) {
    if (!item->document()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: indirect media of an item that was not read from a server");
        return nullptr;
    }
    const std::string url = item->getAbsoluteUrl(part->getPropertyOr("key", ""), false);
    if (!isKnownServerUrl(url)) {
        // Both addresses are another server's text, as its answer gave them: logged escaped.
        logMessage(LOG_LEVEL_ERROR, "MDE: refusing indirect media on an unknown server: %s", loggableRequestText(url).c_str());
        return nullptr;
    }
    // The posted answer is read without any token, but from a server this one knows all the same.
    const std::string postUrl = part->getPropertyOr("postURL", "");
    if (!postUrl.empty() && !isKnownServerUrl(postUrl)) {
        logMessage(LOG_LEVEL_ERROR, "MDE: refusing indirect post URL on an unknown server: %s", loggableRequestText(postUrl).c_str());
        return nullptr;
    }
    return item->document()->downloadIndirectPart(item, part);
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
