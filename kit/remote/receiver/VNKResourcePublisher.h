#pragma once
// The answer to GET /resources on the local web server: this device as a companion player (when
// remote control is allowed) and its embedded media server (when it shares content), for
// controllers on the network that test what this device offers.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKModel.h"
#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKAppInfo;
class VNKPlayer;
class VNKServer;

// The "Server" element of a resources answer.
class VNKServerResource : public VNKModel {
    VNK_MODEL(VNKServerResource, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Server"; }
    std::optional<std::string> machineIdentifier, title, platform, platformVersion;
};

inline const std::string VNKShareLocalAssetsSettingKeyPath = "localServer.shareLocalAssets";
inline const std::string VNKShareSyncedContentSettingKeyPath = "localServer.shareSyncedContent";

class VNKResourcePublisher : public VNKWebRequestHandler {
    VN_CLASS(VNKResourcePublisher, VNKWebRequestHandler)
    using Settings = std::function<platform::foundation::Value(const std::string& keyPath)>;

    VNKResourcePublisher(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKServer> server, std::shared_ptr<VNKPlayer> player,
                         Settings settings)
        : appInfo_(std::move(appInfo)), server_(std::move(server)), player_(std::move(player)), settings_(std::move(settings)) {}

    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override;
    std::shared_ptr<VNKContainer> resourceContainer() const;
    bool shouldAdvertizePlayer() const;
    bool shouldAdvertizeServer() const;

private:
    bool setting(const std::string& keyPath) const;
    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKServer> server_;
    std::shared_ptr<VNKPlayer> player_;
    Settings settings_;
};
