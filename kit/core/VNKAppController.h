#pragma once
// Owns the kit's long-lived managers, starts them in a fixed order at launch, answers what the
// device managers, the LAN service advertizer and the metrics engine ask their delegate, and
// routes the platform's background URL-session events and background fetches to the objects that
// handle them. The container makes one ("appController"); the kit's launch makes the application
// delegate its delegate and calls start.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/metrics/VNKMetricsEngineCore.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/sync/VNKSyncEngineInterface.h"
#include "platform/foundation/Application.h"

#include <functional>
#include <memory>
#include <string>

// The application delegate's side of the metrics questions.
class VNKAppControllerDelegate : public VNKMetricsEngineDelegate {};

class VNKAppController : public platform::runtime::Object,
                         public VNKAccountManagerDelegate,
                         public VNKMetricsEngineDelegate,
                         public VNKDeviceManagerDelegate {
    VN_CLASS(VNKAppController, Object)

    // Hands the completion handler of a background session's events to the data-transfer manager
    // of that name; answers false when no manager has the name.
    using TransferManagerLookup = std::function<bool(const std::string& name, std::function<void()> completion)>;

    struct Components {
        std::shared_ptr<VNKAppInfo> appInfo;
        std::shared_ptr<platform::runtime::Object> appSessionManager;
        std::shared_ptr<platform::runtime::Object> settings;
        std::shared_ptr<VNKAppAccountManager> accountManager;
        std::shared_ptr<VNKAppFriendManager> friendManager;
        std::shared_ptr<VNKCameraUploadEngine> cameraUploadEngine;
        std::shared_ptr<VNKAppServerManager> serverManager;
        std::shared_ptr<platform::runtime::Object> playerBackgroundTaskManager;
        std::shared_ptr<VNKAppPlayerManager> playerManager;
        std::shared_ptr<platform::runtime::Object> reachabilityManager;
        std::shared_ptr<platform::runtime::Object> metricsEngine;
        // Null: the shared registry of data-transfer managers.
        TransferManagerLookup dataTransferManagerRegistry;
        std::shared_ptr<VNKSyncEngine> syncEngine;
        std::shared_ptr<VNKAppEmbeddedServerManager> embeddedServerManager;
    };

    // Make it with vn::make: init() makes the controller the delegate of the metrics engine, the
    // account manager, the player manager and the server manager, in that order.
    explicit VNKAppController(Components components);
    void init() override;

    const Components& components() const { return components_; }
    const std::shared_ptr<VNKAppInfo>& appInfo() const { return components_.appInfo; }
    const std::shared_ptr<VNKAppPlayerManager>& playerManager() const { return components_.playerManager; }
    std::shared_ptr<VNKAppControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAppControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts the embedded-server manager, refreshes the server and player managers, updates the
    // friends and the account, and refreshes the sync lists on the next turn of the main loop.
    void start();
    // The local web server's port, for discovery answers: 0 while it is stopped.
    int64_t webServerPort() const;
    // VNKDeviceManagerDelegate: the port above, and {"Product": product name, "Version": product version}.
    std::optional<int64_t> webServerPortForDeviceManager(VNKDeviceManager&) override { return webServerPort(); }
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer&) override { return serviceAdvertizerHeaders(); }
    platform::foundation::Dictionary serviceAdvertizerHeaders() const;

    // VNKMetricsEngineDelegate: the application delegate's answers.
    std::shared_ptr<VNKSafeDictionary> currentCampaignForMetricsEngine(VNKMetricsEngine& engine) override;
    std::shared_ptr<VNKSafeDictionary> currentExperimentsForMetricsEngine(VNKMetricsEngine& engine) override;
    std::shared_ptr<VNKSafeDictionary> defaultPropertiesForMetricsEngine(VNKMetricsEngine& engine) override;
    std::shared_ptr<VNKSafeDictionary> extraContextInfoForMetricsEngine(VNKMetricsEngine& engine) override;

    // Sessions the kit names "vnk_<manager>__..." go to that manager; others are left alone and
    // their completion handler is never called.
    void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completion);
    // The camera upload's result is the fetch's result; a sync runs alongside and does not count.
    // The completion runs on the global queue.
    void performFetchWithCompletionHandler(std::function<void(platform::foundation::BackgroundFetchResult)> completion);

private:
    Components components_;
    std::weak_ptr<VNKAppControllerDelegate> delegate_;
};

// The controller over the container's managers (the "appController" definition).
std::shared_ptr<VNKAppController> VNKAppControllerFromContainer(platform::di::Container& container);
