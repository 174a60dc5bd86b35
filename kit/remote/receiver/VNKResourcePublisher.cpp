#include "kit/remote/receiver/VNKResourcePublisher.h"

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/playback/manager/VNKPlayerResource.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servers/VNKServer.h"
#include "kit/webserver/VNKWebServer.h"

using platform::net::WebServerDataResponse;
using platform::net::WebServerRequestKind;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponsePtr;

VNK_MODEL_REGISTER_BY_NAME(VNKServerResource);

void VNKServerResource::declareProperties(VNKModelPropertyList& list) {
    list.add("machineIdentifier", &VNKServerResource::machineIdentifier);
    list.add("title", &VNKServerResource::title);
    list.add("platform", &VNKServerResource::platform);
    list.add("platformVersion", &VNKServerResource::platformVersion);
}

bool VNKResourcePublisher::setting(const std::string& keyPath) const { return settings_ && settings_(keyPath).boolValue(); }

bool VNKResourcePublisher::shouldAdvertizePlayer() const { return player_ && setting(VNKAllowRemoteControlSettingKeyPath); }

bool VNKResourcePublisher::shouldAdvertizeServer() const {
    return server_ && (setting(VNKShareLocalAssetsSettingKeyPath) || setting(VNKShareSyncedContentSettingKeyPath));
}

std::shared_ptr<VNKContainer> VNKResourcePublisher::resourceContainer() const {
    std::vector<VNKModelPtr> children;
    const std::string platform = appInfo_ ? appInfo_->platform() : std::string();
    const std::string platformVersion = appInfo_ ? appInfo_->platformVersion() : std::string();
    if (shouldAdvertizePlayer()) {
        auto entry = vn::make<VNKPlayerResource>();
        entry->deviceClass = player_->deviceClass();
        entry->machineIdentifier = player_->deviceIdentifier();
        entry->title = player_->name();
        entry->platform = platform;
        entry->platformVersion = platformVersion;
        if (appInfo_) entry->product = appInfo_->productName();
        entry->protocol = "vorn";
        entry->protocolCapabilities = player_->capabilities();
        entry->protocolVersion = 1;
        children.push_back(entry);
    }
    if (shouldAdvertizeServer()) {
        auto entry = vn::make<VNKServerResource>();
        entry->machineIdentifier = server_->descriptor() ? server_->descriptor()->identifier() : std::nullopt;
        entry->title = server_->descriptor() ? server_->descriptor()->name() : std::nullopt;
        entry->platform = platform;
        entry->platformVersion = platformVersion;
        children.push_back(entry);
    }
    auto container = VNKContainer::create();
    container->setChildren(std::move(children));
    return container;
}

void VNKResourcePublisher::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    if (!server) return;
    std::weak_ptr<VNKResourcePublisher> weak = std::static_pointer_cast<VNKResourcePublisher>(shared_from_this());
    server->addHandlerForMethodPathRegex("GET", "^/resources$", WebServerRequestKind::Plain,
                                         platform::net::WebServerProcessBlock([weak](const WebServerRequestPtr&) -> WebServerResponsePtr {
                                             auto me = weak.lock();
                                             if (!me) return nullptr;
                                             auto document = me->resourceContainer()->XMLDocument();
                                             return std::make_shared<WebServerDataResponse>(document.XMLString(), "text/xml");
                                         }));
}
