#pragma once
// Joins the local web server to the media server running inside the app. What no other route of
// the web server takes goes to the embedded server and its answer streams back; the root answer
// presents the embedded server as this device, synced part files are served from the sync
// storage, and the media of new play queues are marked as synced. A sharing rule, driven by two
// device-wide settings, lets only this device, the player it controls and (with sharing on) the
// network through.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <string>

class VNKNanoServerRequestHandler : public VNKWebRequestHandler {
    VN_CLASS(VNKNanoServerRequestHandler, VNKWebRequestHandler)

    // Reads a setting by key path from the settings store (which keeps its own lock).
    using SettingReader = std::function<platform::foundation::Value(const std::string& keyPath)>;

    VNKNanoServerRequestHandler(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKAppPlayerManager> playerManager,
                                SettingReader settings);

    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override;
    void forwardRequestToVornMediaServerWithCompletionHandler(const platform::net::WebServerRequestPtr& request,
                                                              platform::net::WebServerCompletion completion);
    bool shouldAllowProxyForRequest(const platform::net::WebServerRequest& request) const;
    // The sharing rule for a peer on another device, by its address: a sharing setting is on or
    // the peer is the host of the player this device controls. The embedded server asks it on its
    // own threads before it serves a synced copy on its port; it reads only what keeps its own lock.
    bool sharesWithPeer(const std::string& peerHost) const;
    // Whether a query value names a route of this web server by a word of its path ("cameraroll",
    // "serverproxy"), however it is encoded. The embedded server fetches such a value (a decision's
    // "path", a photo transcode's "url") from here, and here its request is this device's own.
    static bool queryNamesRoute(const platform::net::WebServerQuery& query, const std::string& word);
    // The same for the query values and for the query as it came on the request line.
    static bool requestNamesRoute(const platform::net::WebServerRequest& request, const std::string& word);

    // The request the catch-all forwards: camera-roll decision and photo-transcode requests are
    // pointed back at this web server on `port`.
    static platform::net::WebServerRequestPtr rewrittenRequest(const std::string& method, const std::string& URL,
                                                               const platform::net::HTTPHeaderFields& headers, const std::string& path,
                                                               const platform::net::WebServerQuery& query, uint16_t port);
    // The synced copy of a part under `applicationSupport`; none for an id or extension that is not
    // plain (digits; 1 to 10 letters or digits).
    static std::optional<std::string> syncedPartPath(const std::string& applicationSupport, const std::string& partIdentifier,
                                                     const std::string& extension);

    const std::shared_ptr<VNKWebServer>& server() const { return server_; }

private:
    // The sharing rule, and for a request that names the camera roll or the server proxy, the
    // rule of that route: sharing synced content must not let the embedded server read for a peer
    // what the peer may not read itself.
    bool admitsRequest(const platform::net::WebServerRequest& request) const;
    bool mayReadCameraRoll(const platform::net::WebServerRequest& request) const;

    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKAppPlayerManager> playerManager_;
    SettingReader settings_;
    std::shared_ptr<VNKWebServer> server_;
};
