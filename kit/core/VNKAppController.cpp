#include "kit/core/VNKAppController.h"

#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <atomic>

using platform::foundation::BackgroundFetchResult;

namespace {

bool sharedRegistryLookup(const std::string& name, std::function<void()> completion) {
    auto manager = VNKDataTransferManagerRegistry::sharedRegistry().dataTransferManagerWithName(name);
    if (!manager) return false;
    manager->handleEventsForBackgroundURLSessionWithCompletionHandler(std::move(completion));
    return true;
}

}  // namespace

VNKAppController::VNKAppController(Components components) : components_(std::move(components)) {
    VN_LOG_INFO("App controller initializing with info: " + (components_.appInfo ? components_.appInfo->description() : "(null)"));
    if (!components_.dataTransferManagerRegistry) components_.dataTransferManagerRegistry = sharedRegistryLookup;
}

void VNKAppController::init() {
    auto self = std::static_pointer_cast<VNKAppController>(shared_from_this());
    if (auto engine = std::dynamic_pointer_cast<VNKDefaultMetricsEngine>(components_.metricsEngine)) engine->setDelegate(self);
    if (components_.accountManager) components_.accountManager->setManagerDelegate(self);
    if (components_.playerManager) components_.playerManager->setManagerDelegate(self);
    if (components_.serverManager) components_.serverManager->setManagerDelegate(self);
}

void VNKAppController::start() {
    if (components_.embeddedServerManager) components_.embeddedServerManager->start();
    if (components_.serverManager) components_.serverManager->refresh();
    if (components_.playerManager) components_.playerManager->refresh();
    if (components_.friendManager) components_.friendManager->updateWithCompletionHandler(nullptr);
    if (components_.accountManager) components_.accountManager->refreshAccountDataWithCompletionHandler(nullptr);
    auto syncEngine = components_.syncEngine;
    platform::dispatch::DispatchQueue::main()->async([syncEngine] {
        if (!syncEngine) return;
        if (auto lists = syncEngine->listManager()) lists->refreshWithCompletionHandler(nullptr);
    });
}

int64_t VNKAppController::webServerPort() const {
    return components_.embeddedServerManager ? components_.embeddedServerManager->port() : 0;
}

platform::foundation::Dictionary VNKAppController::serviceAdvertizerHeaders() const {
    platform::foundation::Dictionary headers;
    if (!components_.appInfo) return headers;
    headers.setObjectForKey(components_.appInfo->productName(), "Product");
    headers.setObjectForKey(components_.appInfo->productVersion(), "Version");
    return headers;
}

std::shared_ptr<VNKSafeDictionary> VNKAppController::currentCampaignForMetricsEngine(VNKMetricsEngine& engine) {
    auto d = delegate();
    return d ? d->currentCampaignForMetricsEngine(engine) : nullptr;
}

std::shared_ptr<VNKSafeDictionary> VNKAppController::currentExperimentsForMetricsEngine(VNKMetricsEngine& engine) {
    auto d = delegate();
    return d ? d->currentExperimentsForMetricsEngine(engine) : nullptr;
}

std::shared_ptr<VNKSafeDictionary> VNKAppController::defaultPropertiesForMetricsEngine(VNKMetricsEngine& engine) {
    auto d = delegate();
    return d ? d->defaultPropertiesForMetricsEngine(engine) : nullptr;
}

std::shared_ptr<VNKSafeDictionary> VNKAppController::extraContextInfoForMetricsEngine(VNKMetricsEngine& engine) {
    auto d = delegate();
    return d ? d->extraContextInfoForMetricsEngine(engine) : nullptr;
}

void VNKAppController::handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completion) {
    auto name = VNKDataTransferManagerRegistry::managerNameForSessionIdentifier(identifier);
    if (!name) return;
    components_.dataTransferManagerRegistry(*name, std::move(completion));
}

void VNKAppController::performFetchWithCompletionHandler(std::function<void(BackgroundFetchResult)> completion) {
    VN_LOG_INFO("Performing background fetch.");
    auto group = platform::dispatch::DispatchGroup::create();
    auto result = std::make_shared<std::atomic<int64_t>>(int64_t(BackgroundFetchResult::NoData));
    group->enter();
    if (components_.cameraUploadEngine) {
        components_.cameraUploadEngine->uploadWithBackgroundCompletionHandler([group, result](int64_t uploadResult) {
            int64_t expected = int64_t(BackgroundFetchResult::NoData);
            result->compare_exchange_strong(expected, uploadResult);
            group->leave();
        });
    } else {
        group->leave();
    }
    if (components_.syncEngine) components_.syncEngine->sync();
    group->notify(platform::dispatch::DispatchQueue::global(), [completion = std::move(completion), result] {
        if (completion) completion(BackgroundFetchResult(result->load()));
    });
}

std::shared_ptr<VNKAppController> VNKAppControllerFromContainer(platform::di::Container& c) {
    VNKAppController::Components parts;
    parts.appInfo = c.get<VNKAppInfo>("appInfo");
    parts.appSessionManager = c.get<platform::runtime::Object>("appSessionManager");
    parts.settings = c.get<platform::runtime::Object>("appSettings");
    parts.accountManager = VNKAppRoles::as<VNKAppAccountManager>(c.instance("accountManager"));
    parts.friendManager = VNKAppRoles::as<VNKAppFriendManager>(c.instance("friendManager"));
    parts.cameraUploadEngine = c.get<VNKCameraUploadEngine>("cameraUploadEngine");
    parts.serverManager = VNKAppRoles::as<VNKAppServerManager>(c.instance("serverManager"));
    parts.playerBackgroundTaskManager = c.get<platform::runtime::Object>("playerBackgroundTaskManager");
    parts.playerManager = VNKAppRoles::as<VNKAppPlayerManager>(c.instance("playerManager"));
    parts.reachabilityManager = c.get<platform::runtime::Object>("reachabilityManager");
    parts.metricsEngine = c.get<platform::runtime::Object>("metricsEngine");
    parts.syncEngine = c.get<VNKSyncEngine>("syncEngine");
    parts.embeddedServerManager = VNKAppRoles::as<VNKAppEmbeddedServerManager>(c.instance("embeddedServerManager"));
    return vn::make<VNKAppController>(std::move(parts));
}
