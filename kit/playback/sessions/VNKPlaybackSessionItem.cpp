/*
 * Turns one media part into a playable URL with query parameters, and keeps the server's transcode
 * session alive while the part is in use. The constructor climbs from the part to its media,
 * metadata and container and settles the content source that later URLs and requests rely on. For
 * a transcoded item, start, ping and stop requests all carry the same session key, which is how
 * the server ties them together. Beginning use starts a repeating ping; ending use cancels it and
 * asks the server to stop. A ping answered with 404 marks the item expired and tells the delegate.
 */
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cctype>

using platform::foundation::Dictionary;
using platform::foundation::Value;

// The returned block makes a fresh upper-case UUID at each call. The lambda takes unsigned char
// because toupper is undefined for negative char values.
VNKUUIDSource VNKDefaultUUIDSource() {
    return [] {
        std::string text = VNKNewUUIDString();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return text;
    };
}

// Creates the item and then gives it a session key if it is transcoded; the constructor alone sets
// none, and playback parameters would then carry an empty "session". An empty uuidSource falls
// back to the default one, while a caller's own source makes the key predictable.
std::shared_ptr<VNKPlaybackSessionItem> VNKPlaybackSessionItem::initWithPartItemOffsetMediaSelectionOptionsPlaybackOptions(
    const VNKPartPtr& part, double itemOffset, std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions,
    std::shared_ptr<VNKPlaybackOptions> playbackOptions, const VNKUUIDSource& uuidSource) {
    auto item = vn::make<VNKPlaybackSessionItem>(part, itemOffset, std::move(mediaSelectionOptions), std::move(playbackOptions));
    // The key names the server's transcode session for the item's whole life.
    if (item->isTranscoded()) item->sessionKey_ = uuidSource ? uuidSource() : VNKDefaultUUIDSource()();
    return item;
}

VNKPlaybackSessionItem::VNKPlaybackSessionItem(VNKPartPtr part, double itemOffset,
                                               std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions,
                                               std::shared_ptr<VNKPlaybackOptions> playbackOptions)
    : part_(std::move(part)),
      itemOffset_(itemOffset),
      mediaSelectionOptions_(std::move(mediaSelectionOptions)),
      playbackOptions_(std::move(playbackOptions)) {
    // Reads the member part_, since the argument has already been moved from. A part without a
    // media parent leaves metadata, container and index unset here.
    auto media = part_ ? std::dynamic_pointer_cast<VNKMedia>(part_->parent()) : nullptr;
    if (media) {
        auto parts = media->parts();
        auto it = std::find(parts.begin(), parts.end(), part_);
        // Zero-based place among the media's parts: the second of two parts gets 1. A part missing
        // from the list counts as 0.
        index_ = it == parts.end() ? 0 : int64_t(it - parts.begin());
        metadata_ = std::dynamic_pointer_cast<VNKMetadata>(media->parent());
    }
    auto container = metadata_ ? std::dynamic_pointer_cast<VNKContainer>(metadata_->container()) : nullptr;
    // Held weakly, so container() gives null once nobody else keeps the container alive.
    container_ = container;
    // The container's playback source wins over the metadata's. It is read once, so pointing the
    // container at another source later does not move an existing item.
    contentSource_ = container ? container->playbackContentSource() : metadata_ ? metadata_->playbackContentSource() : nullptr;
    VNK_ASSERT(contentSource_ != nullptr, "Content source cannot be nil");
}

VNKPlaybackSessionItem::~VNKPlaybackSessionItem() = default;

std::shared_ptr<VNKContainer> VNKPlaybackSessionItem::container() const { return container_.lock(); }

std::shared_ptr<VNKServerDevice> VNKPlaybackSessionItem::server() const {
    return contentSource_ ? std::dynamic_pointer_cast<VNKServerDevice>(contentSource_->server()) : nullptr;
}

int64_t VNKPlaybackSessionItem::contentType() const { return metadata_ ? metadata_->contentType() : VNKContentTypeUnknown; }

// A directly played part yields its own key, resolved through the metadata when there is one; a
// transcoded part yields the start action's URL. Any other decision, or a direct play without a
// key, yields nothing.
std::optional<std::string> VNKPlaybackSessionItem::URLString() const {
    if (!part_) return std::nullopt;
    if (part_->decision == VNKPartDecision::DirectPlay) {
        if (!part_->key) return std::nullopt;
        return metadata_ ? metadata_->playbackURLStringWithRelativePath(*part_->key) : *part_->key;
    }
    if (part_->decision == VNKPartDecision::Transcode) return playbackURLStringWithAction(VNKPlaybackActionStart);
    return std::nullopt;
}

// Only direct play can have a local path, because a transcoded part is not played from its own
// file.
std::optional<std::string> VNKPlaybackSessionItem::localFilePath() const {
    if (!part_ || part_->decision != VNKPartDecision::DirectPlay || !part_->key) return std::nullopt;
    auto device = server();
    if (!device) return std::nullopt;
    return VNKLocalFilePathForServerURLString(*device, *part_->key);
}

std::string VNKPlaybackSessionItem::playbackURLStringWithAction(int64_t action) const {
    return VNKPlaybackURLStringWithContentTypeAction(contentSource_, contentType(), action);
}

namespace {

// The subtitle delivery the server is asked for, from the part's selected subtitle stream.
std::optional<std::string> subtitleParameterForStream(const VNKStream& stream) {
    // Burning in is tested before location: an embedded stream marked Burn must give "burn", not
    // "embedded".
    if (stream.decision == VNKStreamDecision::Burn) return "burn";
    if (stream.location == VNKStreamLocation::Embedded) return "embedded";
    if (stream.location == VNKStreamLocation::Sidecar || stream.location == VNKStreamLocation::Segmented) return "sidecar";
    return std::nullopt;
}

// A text such as "//host/file" begins with a slash but names another host, so it does not count as
// a path on this server.
bool isRelativePath(const std::string& URLString) { return URLString.starts_with("/") && !URLString.starts_with("//"); }

}  // namespace

// A transcoded item gets the full set of transcode parameters; a directly played one gets at most
// the identity headers added at the end.
Dictionary VNKPlaybackSessionItem::playbackParametersForConnection(VNKVornConnection& connection) const {
    Dictionary parameters;
    const int64_t type = contentType();
    auto device = server();
    if (isTranscoded()) {
        const int64_t route = device ? int64_t(device->connectionRoute()) : 0;
        parameters.setObjectForKey(Value(sessionKey_.value_or("")), "session");
        if (playbackOptions_)
            parameters.addEntriesFromDictionary(
                playbackOptions_->playbackParametersWithContentTypeConnectionRouteInServer(type, route, device));
        if (metadata_) parameters.addEntriesFromDictionary(metadata_->playbackParameters());
        // The index is sent only when the version was picked by index; under another preference it
        // would not reflect the choice.
        if (mediaSelectionOptions_ && mediaSelectionOptions_->mediaPreference() == VNKMediaPreferenceIndex)
            parameters.setObjectForKey(Value(mediaSelectionOptions_->preferredMediaIndex()), "mediaIndex");
        parameters.setObjectForKey(Value("hls"), "protocol");
        parameters.setObjectForKey(Value(VNKPlaybackClientProfileExtra()), "X-Vorn-Client-Profile-Extra");
        if (type != VNKContentTypeImage)
            parameters.setObjectForKey(Value(VNKStringFromConnectionRoute(route).value_or("unknown")), "location");
        if (type == VNKContentTypeAudio) parameters.setObjectForKey(Value(kAudioSecondsPerSegment), "secondsPerSegment");
        if (type == VNKContentTypeVideo) {
            // Tells the server which file of a multi-part video to transcode.
            parameters.setObjectForKey(Value(index_), "partIndex");
            parameters.setObjectForKey(Value(true), "fastSeek");
            VNKStreamPtr subtitle;
            // If several subtitle streams are marked selected, the last one wins.
            for (const auto& stream : part_->streamsWithType(VNKStreamType::Subtitle))
                if (stream->selected) subtitle = stream;
            // Without server support no subtitle parameters are sent at all. With it, a stream of
            // unrecognised location omits "subtitles" but still adds the options' subtitle
            // settings.
            if (subtitle && device && device->supportsSubtitleTranscoding()) {
                if (auto value = subtitleParameterForStream(*subtitle)) parameters.setObjectForKey(Value(*value), "subtitles");
                if (playbackOptions_) parameters.addEntriesFromDictionary(playbackOptions_->subtitleStreamingPlaybackParameters());
            }
        }
    }

    // Identity headers (the token among them) go only to the connection's own server: a path on
    // it, or an absolute URL of the same scheme, host and port, compared parsed.
    auto URLText = URLString();
    if (URLText) {
        bool sameServer = isRelativePath(*URLText);
        // Text that starts with a slash yet failed the path test is the "//host" form and gets no
        // headers. The rest must parse with a scheme and lie inside the connection's base URL.
        if (!sameServer && !URLText->starts_with("/")) {
            auto url = platform::foundation::URL::URLWithString(*URLText);
            sameServer = url && url->scheme() && connection.isRequestURLInsideBaseURL(*url);
        }
        if (sameServer) {
            platform::ErrorPtr error;
            // This request is never sent; it is built only so that its X-Vorn- headers can be
            // copied into the query.
            if (auto request = connection.requestWithMethod("GET", *URLText, nullptr, &error)) {
                for (const auto& [name, value] : request->allHTTPHeaderFields.fields())
                    if (name.starts_with("X-Vorn-")) parameters.setObjectForKey(Value(value), name);
            }
        }
    }
    return parameters;
}

// A repeated call does nothing, so one use has one timer. Each begin needs a matching end, or the
// pings go on.
void VNKPlaybackSessionItem::beginItemUsage() {
    if (itemInUse_) return;
    itemInUse_ = true;
    if (isTranscoded()) createPingTimer();
}

// The handler runs on every path: at once when there is nothing to stop, otherwise after the stop
// request is answered, whether or not it succeeded.
void VNKPlaybackSessionItem::endItemUsageWithCompletionHandler(std::function<void()> handler) {
    if (!itemInUse_) {
        if (handler) handler();
        return;
    }
    // Cleared before the asynchronous stop, so a second call meanwhile sends no second stop; its
    // handler runs immediately and does not wait for the first.
    itemInUse_ = false;
    if (!isTranscoded()) {
        if (handler) handler();
        return;
    }
    // Cancelled before the stop goes out, so that no later tick pings a session being ended.
    destroyPingTimer();
    VN_LOG_DEBUG("Stopping transcode for " + (part_ ? part_->description() : std::string("(null)")));
    auto device = server();
    if (!device) {
        if (handler) handler();
        return;
    }
    // With the timer gone, this strong reference keeps the item alive until its stop URL and
    // parameters have been built.
    auto me = self();
    device->connectionManager()->withConnection([me, device, handler](const VNKConnectionPtr& connection, const platform::ErrorPtr&) {
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
        if (!vorn) {
            if (handler) handler();
            return;
        }
        device->GET(me->playbackURLStringWithAction(VNKPlaybackActionStop), me->playbackParametersForConnection(*vorn),
                    [handler](const VNKNetworkTaskPtr&, const VNKResponseObject&, const platform::ErrorPtr&) {
                        if (handler) handler();
                    });
    });
}

void VNKPlaybackSessionItem::createPingTimer() {
    if (pingTimer_) return;
    // The timer holds the item: an item in use lives until its use ends.
    auto me = self();
    pingTimer_ = platform::dispatch::Timer::scheduledTimer(kPingInterval, true, [me](platform::dispatch::Timer&) { me->ping(); });
    VN_LOG_DEBUG("Created transcode ping timer for " + (part_ ? part_->description() : std::string("(null)")));
}

void VNKPlaybackSessionItem::destroyPingTimer() {
    if (!pingTimer_) return;
    // The item owns the timer and the timer's block owns the item; without this step they would
    // keep each other alive.
    pingTimer_->invalidate();
    pingTimer_.reset();
    VN_LOG_DEBUG("Destroyed transcode ping timer for " + (part_ ? part_->description() : std::string("(null)")));
}

void VNKPlaybackSessionItem::ping() {
    auto device = server();
    if (!device) return;
    // Weak, unlike the timer's own reference, so a slow answer does not prolong the item's life
    // and is dropped if the item has gone.
    std::weak_ptr<VNKPlaybackSessionItem> weak = self();
    device->connectionManager()->withConnection([weak, device](const VNKConnectionPtr& connection, const platform::ErrorPtr&) {
        auto me = weak.lock();
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
        if (!me || !vorn) return;
        device->GET(me->playbackURLStringWithAction(VNKPlaybackActionPing), me->playbackParametersForConnection(*vorn),
                    [weak](const VNKNetworkTaskPtr& task, const VNKResponseObject&, const platform::ErrorPtr&) {
                        auto me = weak.lock();
                        if (!me || !task) return;
                        auto response = task->response();
                        // Only a 404 means expiry. A lost connection or a 500 changes nothing, and
                        // the next tick tries again.
                        if (!response || response->statusCode != 404) return;
                        // The server has forgotten the transcode session.
                        me->hasExpired_ = true;
                        // The expired flag is already set when the delegate hears of it. Pinging
                        // continues until use ends, so a further 404 reports again.
                        if (auto delegate = me->delegate()) delegate->playbackSessionItemDidExpire(me);
                    });
    });
}
