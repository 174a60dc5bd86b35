#pragma once
// What playback fixtures build before their sessions or engine: the server the sessions play
// from, the playback options over the test's storage, the component factory over both, and a
// server's source presented as a live-TV provider.

#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKSyncedMetadataSource.h"

#include <functional>
#include <memory>

namespace vorn::test {

// The sessions' servers: the one the test selects, no local one, and no fallback for transcoding.
struct SelectedServers : VNKPlaybackSessionServers {
    std::shared_ptr<VNKContentSource> selected;
    std::shared_ptr<VNKContentSource> selectedContentSource() const override { return selected; }
    std::shared_ptr<VNKContentSource> localContentSource() const override { return nullptr; }
    void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) override {
        completion(nullptr);
    }
};

// Fresh playback options in the all-users scope of the factory (the shared stores of an earlier
// test are closed first).
inline std::shared_ptr<VNKPlaybackOptions> freshPlaybackOptions(const std::shared_ptr<VNKStorageFactory>& factory,
                                                                const std::shared_ptr<platform::foundation::NotificationCenter>& center) {
    VNKPlaybackOptions::closeSharedStores();
    return VNKPlaybackOptions::initWithStorageController(
        VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
}

// Sessions, decisions and player items over the servers, with no route, sync or external screen.
inline std::shared_ptr<VNKPlaybackComponentFactory> playbackComponents(const std::shared_ptr<SelectedServers>& servers) {
    return vn::make<VNKPlaybackComponentFactory>([](const std::string&) { return false; }, nullptr, std::weak_ptr<VNKExternalRouteSource>(),
                                                 servers, nullptr, std::make_shared<VNKNoSyncedMetadataSource>());
}

// The server's source as a live-TV provider, for an entry that was loaded as a film.
struct LiveSource : VNKContentSource {
    explicit LiveSource(std::shared_ptr<VNKServerContentSource> inner) : inner(std::move(inner)) {}
    int64_t type() const override { return inner->type(); }
    std::string identifier() const override { return "live"; }
    std::shared_ptr<VNKServer> server() const override { return inner->server(); }
    bool providesProtocol(int64_t protocol) const override { return protocol == VNKContentSourceProtocolLiveTV; }
    bool supportsFeature(int64_t feature) const override { return inner->supportsFeature(feature); }
    std::string pathForFeature(int64_t feature) const override { return inner->pathForFeature(feature); }
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& path, const platform::foundation::Dictionary* parameters, RequestModifier modifier,
        ContainerCompletion completion) override {
        return inner->containerWithMethodPathParametersRequestModifierCompletionHandler(method, path, parameters, modifier, completion);
    }
    std::shared_ptr<VNKServerContentSource> inner;
};

}  // namespace vorn::test
