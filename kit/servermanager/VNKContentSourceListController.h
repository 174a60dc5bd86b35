#pragma once
// Every place the source picker offers: the content source of each listed server, in the server
// list's order, followed by the account service's media-provider sources while media providers
// are enabled. The list is rebuilt whenever the server list changes, and the delegate told.

#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/servermanager/VNKServerListController.h"
#include "kit/servers/VNKCloudDevice.h"

#include <memory>
#include <optional>
#include <vector>

class VNKContentSourceListController;

class VNKContentSourceListControllerDelegate {
public:
    virtual ~VNKContentSourceListControllerDelegate() = default;
    virtual void contentSourceListControllerDidUpdateContentSources(VNKContentSourceListController&) {}
};

class VNKContentSourceListController : public platform::runtime::Object,
                                       public VNKServerListControllerDelegate,
                                       public VNKRemoteFeatureManagerParticipant {
    VN_CLASS(VNKContentSourceListController, Object)

    using ContentSourcePtr = std::shared_ptr<platform::runtime::Object>;

    // Made through vn::make: init() becomes the server list's delegate and builds the list once.
    VNKContentSourceListController(std::shared_ptr<VNKCloudDevice> cloud, std::shared_ptr<VNKServerListController> serverListController)
        : cloud_(std::move(cloud)), serverListController_(std::move(serverListController)) {}
    void init() override;

    const std::shared_ptr<VNKCloudDevice>& cloud() const { return cloud_; }
    const std::shared_ptr<VNKServerListController>& serverListController() const { return serverListController_; }
    // Main thread, like the server list. Server sources are made anew at each rebuild.
    const std::vector<ContentSourcePtr>& contentSources() const { return contentSources_; }
    void setDelegate(std::weak_ptr<VNKContentSourceListControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // The remote flag of the account service's providers (podcasts or news); a change takes
    // effect at the next rebuild. Setting it replaces the remote flag (a list made outside the
    // app's container has no remote features).
    bool mediaProvidersEnabled() {
        return mediaProvidersEnabledOverride_ ? *mediaProvidersEnabledOverride_ : isAnyVornTVMediaProviderEnabled();
    }
    void setMediaProvidersEnabled(bool enabled) { mediaProvidersEnabledOverride_ = enabled; }

    // The list is rebuilt when the server list reports back.
    void refresh() { serverListController_->refresh(); }
    void updateContentSources();

    void serverListControllerDidUpdateServers(VNKServerListController&) override { updateContentSources(); }

private:
    const std::shared_ptr<VNKCloudDevice> cloud_;
    const std::shared_ptr<VNKServerListController> serverListController_;
    std::vector<ContentSourcePtr> contentSources_;
    std::weak_ptr<VNKContentSourceListControllerDelegate> delegate_;
    std::optional<bool> mediaProvidersEnabledOverride_;
};
