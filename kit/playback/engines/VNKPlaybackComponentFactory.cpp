#include "kit/playback/engines/VNKPlaybackComponentFactory.h"

#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/network/VNKURLRedaction.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/webserver/VNKServerProxyURLProvider.h"
#include "platform/av/URLAsset.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <strings.h>

#include <cmath>
#include <filesystem>
#include <limits>

using platform::foundation::Dictionary;
using platform::foundation::URL;
using platform::foundation::URLComponents;
using platform::foundation::Value;

VNKPlaybackComponentFactory::VNKPlaybackComponentFactory(VNKPlaybackSession::SettingReader appSettings,
                                                         std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                                         std::weak_ptr<VNKExternalRouteSource> localPlayer,
                                                         std::shared_ptr<VNKPlaybackSessionServers> serverManager,
                                                         std::shared_ptr<VNKServerProxyURLProvider> serverProxyURLProvider,
                                                         std::shared_ptr<VNKSyncedMetadataSource> syncEngine, VNKUUIDSource uuidSource)
    : appSettings_(std::move(appSettings)),
      playbackOptionsProvider_(std::move(playbackOptionsProvider)),
      localPlayer_(std::move(localPlayer)),
      serverManager_(std::move(serverManager)),
      serverProxyURLProvider_(std::move(serverProxyURLProvider)),
      syncEngine_(std::move(syncEngine)),
      uuidSource_(std::move(uuidSource)) {}

VNKPlaybackSessionPtr VNKPlaybackComponentFactory::playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
    std::shared_ptr<VNKPlayQueueMetadata> metadata, std::shared_ptr<VNKContainer> container,
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
    double startOffset) {
    if (!playbackOptions && playbackOptionsProvider_) playbackOptions = playbackOptionsProvider_->playbackOptions();
    return VNKPlaybackSession::initWithMetadata(std::move(metadata), std::move(container), serverManager_, std::move(playbackOptions),
                                                std::move(mediaSelectionOptions), startOffset, appSettings_, syncEngine_,
                                                VNKPlaybackSessionPrefersSyncedContentSettingKey, uuidSource_);
}

std::optional<URL> VNKPlaybackComponentFactory::assetURLForRequestURL(const URL& url, const RewriteFacts& facts,
                                                                      const std::shared_ptr<VNKServer>& server,
                                                                      platform::ErrorPtr* error) const {
    URLComponents components(url);
    if (facts.unverified && facts.externalRoute) {
        if (facts.httpsRequired) {
            // Token and media would go out in clear to a server that forbids it: no fallback.
            VNK_ASSERT(false, "Can't perform HTTP fallback for a server where HTTPS is required.");
            if (error)
                *error =
                    platform::Error::make(VNKPlaybackEngineErrorDomain, VNKPlaybackEngineErrorNoPlayerItem,
                                          Dictionary{{platform::LocalizedDescriptionKey, Value("Server requires secure connections")}});
            return std::nullopt;
        }
        auto base = components;
        base.percentEncodedPath.clear();
        base.percentEncodedQuery.reset();
        VN_LOG_DEBUG("Secure connection to " + base.string() + " is unverified - falling back to HTTP for AirPlay");
        components.scheme = "http";
    }
    if (facts.phoneHostedServer && facts.partKey.starts_with("/library/") && components.port == kEmbeddedWebServerPort)
        components.port = kEmbeddedMediaServerPort;
    auto rewritten = components.url();
    if (!rewritten) return std::nullopt;
    if (facts.unverified && !facts.externalRoute) {
        VN_LOG_DEBUG("Rewriting URL to use the server proxy: " + vnk_redactedURLString(rewritten->absoluteString()));
        if (!serverProxyURLProvider_) return std::nullopt;
        return serverProxyURLProvider_->proxiedURLWithURLServer(*rewritten, server);
    }
    return rewritten;
}

void VNKPlaybackComponentFactory::createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(const VNKPlaybackSessionItemPtr& item,
                                                                                                   double startOffset,
                                                                                                   VNKAVAssetCompletion completion) {
    auto finish = [completion](const std::optional<URL>& url, const platform::ErrorPtr& error) {
        if (!completion) return;
        if (!url) {
            completion(nullptr, error);
            return;
        }
        VN_LOG_DEBUG("Generating asset with URL " + vnk_redactedURLString(url->absoluteString()));
        completion(platform::av::URLAsset::create(url->absoluteString()), nullptr);
    };
    auto server = item ? item->server() : nullptr;
    if (!server) {
        finish(std::nullopt, nullptr);
        return;
    }
    std::weak_ptr<VNKPlaybackComponentFactory> weak = std::static_pointer_cast<VNKPlaybackComponentFactory>(shared_from_this());
    server->connectionManager()->withConnection([weak, item, server, startOffset, finish](const VNKConnectionPtr& connection,
                                                                                          const platform::ErrorPtr&) {
        auto me = weak.lock();
        if (!me) return finish(std::nullopt, nullptr);
        // A synced copy's path is relative to the working directory; a file URL must name it whole.
        if (auto path = item->localFilePath()) return finish(URL::fileURLWithPath(std::filesystem::absolute(*path).string()), nullptr);
        auto URLText = item->URLString().value_or("");
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
        Dictionary parameters = vorn ? item->playbackParametersForConnection(*vorn) : Dictionary{};
        // The start comes from a server answer: no time at all starts at the beginning, and one
        // past the range of whole seconds asks for the last of them rather than a wrapped number.
        if (item->isTranscoded() && startOffset > 0 && std::isfinite(startOffset))
            parameters.setObjectForKey(Value(startOffset >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(startOffset)), "offset");
        platform::ErrorPtr error;
        std::optional<platform::net::URLRequest> request;
        if (vorn) request = vorn->requestWithMethod("GET", URLText, &parameters, &error);
        auto requestURL = request ? URL::URLWithString(request->URL) : std::nullopt;
        if (!requestURL) {
            VN_LOG_ERROR("Couldn't create player item with URLString: " + vnk_redactedURLString(URLText) +
                         ", parameters: " + VNKRedactedParametersDescription(parameters) + ". Reason: " +
                         (error ? error->description() : std::string("Couldn't generate request URL (unreachable server?)")));
            return finish(std::nullopt, nullptr);
        }
        // The URL string is the server's: a part key naming a file URL would have the player read a
        // file of this device the server chose. Synced copies took the local path above.
        const auto scheme = requestURL->scheme().value_or("");
        if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) {
            VN_LOG_ERROR("Refusing to play " + vnk_redactedURLString(requestURL->absoluteString()) + ": it is no http or https media");
            return finish(std::nullopt, platform::Error::make(VNKPlaybackEngineErrorDomain, VNKPlaybackEngineErrorNoPlayerItem,
                                                              Dictionary{{platform::LocalizedDescriptionKey,
                                                                          Value("The server named media that is not on the web")}}));
        }
        RewriteFacts facts;
        auto descriptor = vorn->descriptor();
        facts.unverified = server->shouldHandleHostnameVerification() && descriptor && descriptor->isSecure() && !descriptor->isVerified();
        auto player = me->localPlayer_.lock();
        facts.externalRoute = player && player->externalRouteActive();
        facts.httpsRequired = server->descriptor() && (server->descriptor()->attributes() & kHTTPSRequiredAttribute) != 0;
        facts.phoneHostedServer = VNKServerPlatform(*server) == std::optional<std::string>("iOS");
        facts.partKey = item->part() ? item->part()->key.value_or("") : "";
        platform::ErrorPtr refusal;
        auto url = me->assetURLForRequestURL(*requestURL, facts, server, &refusal);
        finish(url, refusal);
    });
}

void VNKPlaybackComponentFactory::createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
    const VNKPlaybackSessionItemPtr& item, std::shared_ptr<VNKPlaybackOptions> playbackOptions, double startOffset,
    VNKAVPlayerItemCompletion completion) {
    createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(
        item, startOffset,
        [item, playbackOptions = std::move(playbackOptions), completion = std::move(completion)](
            const std::shared_ptr<platform::av::URLAsset>& asset, const platform::ErrorPtr& error) {
            if (!completion) return;
            if (!asset) return completion(nullptr, error);
            completion(VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(asset, playbackOptions, item), nullptr);
        });
}

VNKAVQueuePlayerPtr VNKPlaybackComponentFactory::avQueuePlayer() { return VNKAVQueuePlayer::create(); }
