#include "kit/core/VNKAppDelegate.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "kit/camera-upload/VNKAssetController.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNKNetworkActivityIndicator.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/images/VNKImageCache.h"
#include "kit/images/VNKMemoryDiskCache.h"
#include "kit/logging/VNKLogging.h"
#include "kit/network/VNKURLRedaction.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::di::Container;
using platform::foundation::Application;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The container answers the feature-assistant mechanism through its option definition.
class ContainerAssistantProvider : public VNKFeatureAssistantProvider {
public:
    explicit ContainerAssistantProvider(std::weak_ptr<Container> container) : container_(std::move(container)) {}
    VNKFeatureAssistantPtr featureAssistantOfKindForParticipant(const VNKAssistantClass& kind,
                                                                const VNKParticipantPtr& participant) override {
        auto container = container_.lock();
        if (!container) return nullptr;
        return container->get<VNKFeatureAssistant>("featureAssistantOfKind:forParticipant:", {Value(kind.name), Value(participant)});
    }

private:
    std::weak_ptr<Container> container_;
};

std::string textOrNull(const std::optional<std::string>& value) { return value ? *value : "(null)"; }

}  // namespace

std::vector<std::shared_ptr<platform::di::Assembly>> VNKAppDelegate::kitAssemblies() { return VNKAssembly::allAssemblies(); }

void VNKAppDelegate::init() {
    VNKAppRoles::registerKitAdapters();
    VNKRemoveStaleDownloadTemporaryFiles();
    auto assemblies = kitAssemblies();
    for (auto& assembly : applicationAssemblies()) assemblies.push_back(std::move(assembly));
    bool hasRequirements = false;
    for (const auto& assembly : assemblies) {
        if (std::dynamic_pointer_cast<VNKAppAssemblyRequirements>(assembly)) {
            hasRequirements = true;
            break;
        }
    }
    VNK_ASSERT(hasRequirements, "One of your application's assemblies must implement VNKAppAssemblyRequirements.");
    factory_ = Container::create(std::move(assemblies));
    VNKFeatureAssistant::setDefaultProvider(std::make_shared<ContainerAssistantProvider>(factory_));
}

bool VNKAppDelegate::applicationDidFinishLaunchingWithOptions(Application&, const Dictionary& options) {
    VN_LOG_INFO("Application did finish launching with options: " + options.description());
    auto& c = *factory_;

    if (auto deviceComponentFactory = c.get<VNKDeviceComponentFactory>("deviceComponentFactory")) {
        deviceComponentFactory->setRequestSerializerDelegate(std::static_pointer_cast<VNKHTTPRequestSerializerDelegate>(self()));
    }
    if (auto accountManager = VNKAppRoles::as<VNKAppAccountManager>(c.instance("accountManager"))) {
        accountManager->setCloud(c.get<platform::runtime::Object>("cloud"));
    }
    if (auto libraryManager = c.get<VNKLibraryManager>("libraryManager"))
        libraryManager->setServerManager(c.get<platform::runtime::Object>("serverManager"));
    if (auto storageProvider = VNKAppRoles::as<VNKAppStorageProvider>(c.instance("storageProvider"))) {
        storageProvider->setAccountController(c.get<VNKAccountController>("accountController"));
    }
    VNKNetworkActivityIndicator::setEnabled(true);
    auto cache = std::make_shared<VNKMemoryDiskCache>(VNKImageCacheName, platform::foundation::SandboxPaths::cachesDirectory());
    cache->setDiskByteLimit(VNKImageDiskCacheByteLimit());
    VNKServerDevice::setSharedCache(std::move(cache));
    remoteFeatureManager_ = c.get<VNKRemoteFeatureManager>("remoteFeatureManager");
    if (remoteFeatureManager_) {
        std::weak_ptr<VNKAppDelegate> weakDelegate = self();
        vnk_observeNotificationObjectWithBlock(*this, VNKRemoteFeatureManagerDidChangeNotification, remoteFeatureManager_.get(),
                                               [weakDelegate](const platform::foundation::Notification&) {
                                                   if (auto strong = weakDelegate.lock()) strong->applyRolloutFlags();
                                               });
        applyRolloutFlags();
    }
    c.instance("vornMediaServerManager");
    VNKVASTAdController::setAppInfo(c.get<VNKAppInfo>("appInfo"));

    appController_ = c.get<VNKAppController>("appController");
    if (appController_) appController_->setDelegate(std::static_pointer_cast<VNKAppControllerDelegate>(self()));
    accountController_ = c.get<VNKAccountController>("accountController");
    if (accountController_) accountController_->setDelegate(std::static_pointer_cast<VNKAccountControllerDelegate>(self()));

    configureWebRequestHandlers();

    auto playerManager = appController_ ? appController_->playerManager() : nullptr;
    auto localPlayer = playerManager ? playerManager->localPlayer() : nullptr;
    const platform::di::Arguments player{Value(localPlayer)};
    interruptionListener_ = c.get<platform::runtime::Object>("interruptionListenerWithPlayer:", player);
    nowPlayingManager_ = c.get<platform::runtime::Object>("nowPlayingManagerWithPlayer:", player);
    remoteControlEventResponder_ = c.get<VNKRemoteControlEventResponder>("remoteControlEventResponderWithPlayer:", player);
    watchPlayerForCameraUpload(localPlayer);
    // The server timeline reports start with the process and last as long.
    c.instance("timelineGenerationManager");

    std::weak_ptr<VNKAppDelegate> weak = self();
    observeSettingWithKeyPath(
        "logging.verbose",
        VNKSettingsObservingOptionOtherChanges | VNKSettingsObservingOptionInitial | VNKSettingsObservingOptionUserChange,
        [weak](const Value&, const Value& value) {
            if (auto strong = weak.lock()) strong->logVerbosely(value.boolValue());
        });

    if (appController_) appController_->start();
    VNKAssetController::start();
    if (auto recorder = c.get<VNKAppVersionRecorder>("appVersionRecorder")) recorder->recordVersion();
    logDeviceInfo();
    return true;
}

void VNKAppDelegate::applyRolloutFlags() {
    const auto& features = remoteFeatureManager_;
    if (!features) return;
    VNKMediaProviderManager::setPodcastsProviderEnabled(features->hasEnabledFeatureWithUUID(VNKFeatureUUIDPodcastsMediaProvider));
    VNKMediaProviderManager::setNewsProviderEnabled(features->hasEnabledFeatureWithUUID(VNKFeatureUUIDNewsMediaProvider));
    VNKServerDevice::setLiveTVFeatureEnabled(features->hasEnabledFeatureWithUUID(VNKFeatureUUIDLiveTV));
}

void VNKAppDelegate::watchPlayerForCameraUpload(const std::shared_ptr<platform::runtime::Object>& localPlayer) {
    auto player = std::dynamic_pointer_cast<VNKPlayer>(localPlayer);
    auto engine = factory_->get<VNKCameraUploadEngine>("cameraUploadEngine");
    auto environment = engine ? std::dynamic_pointer_cast<VNKCameraUploadKitEnvironment>(engine->environment()) : nullptr;
    if (!player || !environment) return;
    std::weak_ptr<VNKPlayer> weakPlayer = player;
    environment->setPlayerStateReader([weakPlayer](int64_t contentType) {
        auto strong = weakPlayer.lock();
        return strong ? strong->stateWithContentType(contentType) : VNKPlayerState::Unknown;
    });
    std::weak_ptr<VNKCameraUploadKitEnvironment> weakEnvironment = environment;
    vnk_observeNotificationObjectWithBlock(*this, VNKPlayerStateDidChange, player.get(),
                                           [weakEnvironment](const platform::foundation::Notification&) {
                                               if (auto strong = weakEnvironment.lock()) strong->playerStateDidChange();
                                           });
}

void VNKAppDelegate::configureWebRequestHandlers() {
    auto& c = *factory_;
    auto webServer = c.instance("webServer").as<VNKWebRequestHandlerHost>();
    if (!webServer) return;
    for (const char* key : {"nanoServerRequestHandler", "playerManager", "resourcePublisher", "serverProxyRequestHandler",
                            "cameraRollRequestHandler", "syncEventManager"}) {
        webServer->addRequestHandler(VNKAppRoles::as<VNKWebRequestHandler>(c.instance(key)));
    }
}

void VNKAppDelegate::logVerbosely(bool verbose) { VNKLogging::setVerboseLogging(verbose); }

void VNKAppDelegate::logDeviceInfo() {
    auto info = factory_->get<VNKAppInfo>("appInfo");
    if (!info) return;
    VN_LOG_DEBUG("Device: " + textOrNull(info->device()));
    VN_LOG_DEBUG("Device Name: " + textOrNull(info->deviceName()));
    VN_LOG_DEBUG("Device Model: " + textOrNull(info->model()));
    VN_LOG_DEBUG("Client Identifier: " + info->clientIdentifier());
    VN_LOG_DEBUG("Platform Version: " + info->platformVersion());
    VN_LOG_DEBUG("Product Name: " + textOrNull(info->productNameIfAny()));
    VN_LOG_DEBUG("Product Version: " + info->productVersion());
}

void VNKAppDelegate::applicationWillResignActive(Application&) { VN_LOG_INFO("Application will resign active"); }
void VNKAppDelegate::applicationDidEnterBackground(Application&) { VN_LOG_INFO("Application did enter background"); }
void VNKAppDelegate::applicationWillEnterForeground(Application&) {
    VN_LOG_INFO("Application will enter foreground");
    logDeviceInfo();
}
void VNKAppDelegate::applicationDidBecomeActive(Application&) { VN_LOG_INFO("Application did become active"); }
void VNKAppDelegate::applicationWillTerminate(Application&) { VN_LOG_INFO("Application will terminate"); }

bool VNKAppDelegate::applicationOpenURLOptions(Application&, const std::string& url, const Dictionary&) {
    VN_LOG_DEBUG("No handler for URL " + vnk_redactedURLString(url));
    return false;
}

void VNKAppDelegate::applicationHandleEventsForBackgroundURLSession(Application&, const std::string& identifier,
                                                                    std::function<void()> completion) {
    if (appController_) appController_->handleEventsForBackgroundURLSession(identifier, std::move(completion));
}

void VNKAppDelegate::applicationPerformFetchWithCompletionHandler(
    Application&, std::function<void(platform::foundation::BackgroundFetchResult)> completion) {
    if (appController_) appController_->performFetchWithCompletionHandler(std::move(completion));
}

void VNKAppDelegate::remoteControlReceivedWithEvent(const platform::av::RemoteControlEvent& event) {
    if (remoteControlEventResponder_) remoteControlEventResponder_->remoteControlReceivedWithEvent(event);
}

std::shared_ptr<VNKSafeDictionary> VNKAppDelegate::currentExperimentsForMetricsEngine(VNKMetricsEngine&) {
    auto experiments = VNKMutableSafeDictionary::create();
    platform::foundation::Array features;
    for (const auto& uuid : enabledFeatureUUIDs()) features.push_back(Value(uuid));
    experiments->setObjectForKey(Value(std::move(features)), "enabled_features");
    return experiments->copy();
}
