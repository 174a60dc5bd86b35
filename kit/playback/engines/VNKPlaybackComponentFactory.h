#pragma once
// The one place where engines get their playback sessions and the platform assets of session
// items. Turning a session item into the URL the player loads is the main work: a synced part's
// file, or a URL on the server's current connection whose query carries what headers otherwise
// would, rewritten for AirPlay (http in place of unverified https, never for a server that
// requires secure connections), for a phone-hosted embedded server (32500 to 32400 for library
// files) and, without AirPlay, through the local server proxy for unverified https.

#include "kit/playback/engines/VNKAVPlayerItem.h"
#include "kit/playback/engines/VNKAVQueuePlayer.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "platform/foundation/URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKPlaybackOptionsProvider;
class VNKServer;
class VNKServerProxyURLProvider;

namespace platform::av {
class URLAsset;
}

inline const std::string VNKPlaybackEngineErrorDomain = "VNKPlaybackEngineErrorDomain";
constexpr int64_t VNKPlaybackEngineErrorNoPlayerItem = 2;

class VNKPlaybackSessionProvider {
public:
    virtual ~VNKPlaybackSessionProvider() = default;
    virtual VNKPlaybackSessionPtr playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
        std::shared_ptr<VNKPlayQueueMetadata> metadata, std::shared_ptr<VNKContainer> container,
        std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
        double startOffset) = 0;
};

// The asset or nothing; the error says why when the reason is worth reporting.
using VNKAVAssetCompletion = std::function<void(const std::shared_ptr<platform::av::URLAsset>& asset, const platform::ErrorPtr& error)>;

class VNKAVAssetProvider {
public:
    virtual ~VNKAVAssetProvider() = default;
    virtual void createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(const VNKPlaybackSessionItemPtr& item, double startOffset,
                                                                                  VNKAVAssetCompletion completion) = 0;
};

using VNKAVPlayerItemCompletion = std::function<void(const VNKAVPlayerItemPtr& item, const platform::ErrorPtr& error)>;

class VNKAVPlayerItemProvider {
public:
    virtual ~VNKAVPlayerItemProvider() = default;
    virtual void createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        const VNKPlaybackSessionItemPtr& item, std::shared_ptr<VNKPlaybackOptions> playbackOptions, double startOffset,
        VNKAVPlayerItemCompletion completion) = 0;
};

class VNKAVQueuePlayerProvider {
public:
    virtual ~VNKAVQueuePlayerProvider() = default;
    virtual VNKAVQueuePlayerPtr avQueuePlayer() = 0;
};

// What the factory asks of the local player.
class VNKExternalRouteSource {
public:
    virtual ~VNKExternalRouteSource() = default;
    virtual bool externalRouteActive() const = 0;
};

class VNKPlaybackComponentFactory : public platform::runtime::Object,
                                    public VNKPlaybackSessionProvider,
                                    public VNKAVAssetProvider,
                                    public VNKAVPlayerItemProvider,
                                    public VNKAVQueuePlayerProvider {
    VN_CLASS(VNKPlaybackComponentFactory, Object)

    static constexpr int64_t kHTTPSRequiredAttribute = 2;
    static constexpr int64_t kEmbeddedWebServerPort = 32500;
    static constexpr int64_t kEmbeddedMediaServerPort = 32400;

    VNKPlaybackComponentFactory(VNKPlaybackSession::SettingReader appSettings,
                                std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                std::weak_ptr<VNKExternalRouteSource> localPlayer, std::shared_ptr<VNKPlaybackSessionServers> serverManager,
                                std::shared_ptr<VNKServerProxyURLProvider> serverProxyURLProvider,
                                std::shared_ptr<VNKSyncedMetadataSource> syncEngine, VNKUUIDSource uuidSource = VNKDefaultUUIDSource());

    VNKPlaybackSessionPtr playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
        std::shared_ptr<VNKPlayQueueMetadata> metadata, std::shared_ptr<VNKContainer> container,
        std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
        double startOffset) override;
    void createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(const VNKPlaybackSessionItemPtr& item, double startOffset,
                                                                          VNKAVAssetCompletion completion) override;
    // The asset as above, in a player item that carries the options and the session item.
    void createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        const VNKPlaybackSessionItemPtr& item, std::shared_ptr<VNKPlaybackOptions> playbackOptions, double startOffset,
        VNKAVPlayerItemCompletion completion) override;
    VNKAVQueuePlayerPtr avQueuePlayer() override;

    // The local player holds the engines that hold this factory, so it is handed over once both
    // exist; until then no external route counts as active.
    std::shared_ptr<VNKExternalRouteSource> localPlayer() const { return localPlayer_.lock(); }
    void setLocalPlayer(std::weak_ptr<VNKExternalRouteSource> localPlayer) { localPlayer_ = std::move(localPlayer); }

    // The facts the rewrites of a request URL read.
    struct RewriteFacts {
        bool unverified = false;         // a standard server on a secure connection that is not verified
        bool externalRoute = false;      // AirPlay is active
        bool httpsRequired = false;      // the server's descriptor demands secure connections
        bool phoneHostedServer = false;  // the server's platform is "iOS"
        std::string partKey;
    };
    // The URL the asset is made for, or nothing with the error when the rewrite is refused.
    std::optional<platform::foundation::URL> assetURLForRequestURL(const platform::foundation::URL& url, const RewriteFacts& facts,
                                                                   const std::shared_ptr<VNKServer>& server,
                                                                   platform::ErrorPtr* error) const;

private:
    VNKPlaybackSession::SettingReader appSettings_;
    std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider_;
    std::weak_ptr<VNKExternalRouteSource> localPlayer_;
    std::shared_ptr<VNKPlaybackSessionServers> serverManager_;
    std::shared_ptr<VNKServerProxyURLProvider> serverProxyURLProvider_;
    std::shared_ptr<VNKSyncedMetadataSource> syncEngine_;
    VNKUUIDSource uuidSource_;
};
