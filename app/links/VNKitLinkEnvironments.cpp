#include "app/links/VNKitLinkEnvironments.h"

#include "app/firstrun/VNFirstRunStorage.h"
#include "app/ui-kit/VNAlertView.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::NotificationCenter;

namespace {

class KitLinkServer : public VNDeepLinkServer {
public:
    explicit KitLinkServer(std::shared_ptr<VNKServerDevice> server) : server_(std::move(server)) {}
    int64_t state() const override { return int64_t(server_->state()); }
    void firstMetadataAtPath(const std::string& path, std::function<void(const platform::runtime::ObjectPtr&)> completion) override {
        auto source = server_->defaultContentSource();
        if (!source) return completion(nullptr);
        source->containerWithPathCompletionHandler(path,
                                                   [completion](const auto&, const std::shared_ptr<VNKContainer>& container, const auto&) {
                                                       auto items = container ? container->metadata() : std::vector<VNKModelPtr>();
                                                       completion(items.empty() ? nullptr : platform::runtime::ObjectPtr(items.front()));
                                                   });
    }

private:
    std::shared_ptr<VNKServerDevice> server_;
};

std::shared_ptr<VNDeepLinkServer> linkServerOf(const VNKDeviceManager::DevicePtr& device) {
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    return server ? std::make_shared<KitLinkServer>(server) : nullptr;
}

}  // namespace

struct VNKitDeepLinkEnvironment::Monitor : VNKDeviceSelectionMonitorDelegate {
    std::weak_ptr<VNDeepLinkManager> manager;
    std::shared_ptr<VNKDeviceSelectionMonitor> monitor;
    void deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&, const DevicePtr& to) override {
        if (auto m = manager.lock()) m->selectedDeviceDidChange(linkServerOf(to));
    }
    void deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&, VNKDeviceState) override {
        if (auto m = manager.lock()) m->selectedDeviceStateDidChange();
    }
};

VNKitDeepLinkEnvironment::VNKitDeepLinkEnvironment(std::shared_ptr<VNKServerManager> serverManager,
                                                   std::shared_ptr<VNFirstRunStorage> firstRunStorage)
    : serverManager_(std::move(serverManager)), firstRunStorage_(std::move(firstRunStorage)) {}

VNKitDeepLinkEnvironment::~VNKitDeepLinkEnvironment() = default;

bool VNKitDeepLinkEnvironment::hasFirstRunBeenShown() const { return firstRunStorage_ && firstRunStorage_->hasFirstRunBeenShown(); }

std::shared_ptr<VNDeepLinkServer> VNKitDeepLinkEnvironment::selectedServer() const {
    return serverManager_ ? linkServerOf(serverManager_->selectedDevice()) : nullptr;
}

std::shared_ptr<VNDeepLinkServer> VNKitDeepLinkEnvironment::serverWithIdentifier(const std::string& identifier) const {
    if (!serverManager_) return nullptr;
    // This device's own server is held apart from the listed ones: looked for only among those,
    // a link naming it waits for a server that never comes, even while it is the selected one.
    auto local = serverManager_->localDevice();
    if (local && local->deviceIdentifier() == identifier) return linkServerOf(local);
    return linkServerOf(serverManager_->deviceWithIdentifier(identifier));
}

bool VNKitDeepLinkEnvironment::selectingPreferredServer() const {
    if (!serverManager_ || serverManager_->selectedDevice()) return false;
    // The wait starts a turn of the main loop after the server manager exists: until then the
    // remembered choice says that a server is coming.
    return serverManager_->waitingForPreferredDevice() || serverManager_->preferredDeviceIdentifier().has_value();
}

void VNKitDeepLinkEnvironment::presentMetadata(const platform::runtime::ObjectPtr& metadata) {
    if (presentHandler) return presentHandler(metadata);
    VN_LOG_DEBUG("VNDeepLinkManager: no metadata presenter to open the linked item");
}

void VNKitDeepLinkEnvironment::playMetadata(const platform::runtime::ObjectPtr& metadata) {
    if (playHandler) return playHandler(metadata);
    VN_LOG_DEBUG("VNDeepLinkManager: no player action center to play the linked item");
}

void VNKitDeepLinkEnvironment::monitorSelectionFor(const std::shared_ptr<VNDeepLinkManager>& manager) {
    if (!serverManager_) return;
    monitor_ = std::make_shared<Monitor>();
    monitor_->manager = manager;
    monitor_->monitor = vn::make<VNKDeviceSelectionMonitor>(serverManager_);
    monitor_->monitor->setDelegate(monitor_);
}

// The events that rewrite the shared items, and the audio player whose item is shown as playing.
struct VNKitExtensionDataEnvironment::Triggers : VNKDeviceSelectionMonitorDelegate, VNKPlayerControllerDelegate {
    std::weak_ptr<VNExtensionDataManager> manager;
    std::function<void()> stateObserver;
    std::shared_ptr<VNKDeviceSelectionMonitor> monitor;
    std::shared_ptr<VNKPlayerController> videoPlayerController;
    std::shared_ptr<VNKPlayerController> audioPlayerController;
    std::vector<platform::foundation::NotificationToken> observations;

    void deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&, VNKDeviceState) override {
        if (stateObserver) stateObserver();
    }
    void saveNowPlaying(VNKPlayerController& controller) {
        auto m = manager.lock();
        if (!m || controller.contentType() != 2) return;
        std::optional<VNExtensionAudioItem> item;
        auto queue = controller.playQueue();
        if (auto current = queue ? queue->currentObject() : nullptr)
            item = VNExtensionAudioItem{current->title(), current->parentTitle(), current->thumb};
        m->saveNowPlayingToKeychain(int64_t(controller.state()), item);
    }
    void playerControllerDidStartPlaying(VNKPlayerController& c, const std::shared_ptr<VNKMetadata>&) override { saveNowPlaying(c); }
    void playerControllerPlayQueueDidUpdate(VNKPlayerController& c) override { saveNowPlaying(c); }
    void playerControllerPlayQueueCurrentObjectDidChange(VNKPlayerController& c) override { saveNowPlaying(c); }
    void playerControllerStateDidChange(VNKPlayerController& c) override { saveNowPlaying(c); }
    void playerControllerDidStopPlayingReasonContinuing(VNKPlayerController& c, const std::shared_ptr<VNKMetadata>&, int64_t,
                                                        bool) override {
        saveNowPlaying(c);
    }
};

VNKitExtensionDataEnvironment::VNKitExtensionDataEnvironment(std::shared_ptr<VNKServerManager> serverManager,
                                                             std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                             std::shared_ptr<VNKAppSettings> appSettings)
    : serverManager_(std::move(serverManager)),
      accountManager_(std::move(accountManager)),
      appSettings_(std::move(appSettings)),
      triggers_(std::make_shared<Triggers>()) {}

VNKitExtensionDataEnvironment::~VNKitExtensionDataEnvironment() = default;

bool VNKitExtensionDataEnvironment::automaticallySignIn() const {
    return appSettings_ && appSettings_->boolForKey("AutomaticallySignIn", false);
}

std::optional<VNExtensionHomeUser> VNKitExtensionDataEnvironment::activeHomeUser() const {
    auto user = accountManager_ ? accountManager_->activeHomeUser() : nullptr;
    if (!user) return std::nullopt;
    return VNExtensionHomeUser{user->restricted, user->hasPIN, user->title.value_or("")};
}

std::optional<VNExtensionServerState> VNKitExtensionDataEnvironment::selectedServer() const {
    auto server = serverManager_ ? serverManager_->selectedServer() : nullptr;
    if (!server) return std::nullopt;
    VNExtensionServerState state;
    state.name = server->name();
    if (auto source = server->defaultContentSource()) state.token = source->token();
    state.state = int64_t(server->state());
    if (auto connection = server->connectionDescriptor()) {
        if (auto base = connection->baseURL()) state.scheme = base->scheme();
        state.host = connection->host();
        state.port = connection->port();
        state.isSecure = connection->isSecure();
        state.isVerified = connection->isVerified();
        state.certificateNamedURL = connection->URI();
    }
    return state;
}

void VNKitExtensionDataEnvironment::observeSelectedServerState(std::function<void()> onChange) {
    triggers_->stateObserver = std::move(onChange);
}

std::shared_ptr<VNExtensionDataManager> VNMakeExtensionDataManager(std::shared_ptr<VNKServerManager> serverManager,
                                                                   std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                                   std::shared_ptr<VNKLocalPlayer> localPlayer,
                                                                   std::shared_ptr<VNKAppSettings> appSettings) {
    auto environment = std::make_shared<VNKitExtensionDataEnvironment>(serverManager, accountManager, appSettings);
    auto manager = std::make_shared<VNExtensionDataManager>(environment);
    // Nothing plays in a process that is only starting. A record still there was left by a run
    // that ended without its player's last event (killed, crashed), and would show the widget a
    // track as playing until the user next played and stopped music.
    manager->saveNowPlayingToKeychain(0, std::nullopt);
    auto triggers = environment->triggers_;
    triggers->manager = manager;
    std::weak_ptr<VNExtensionDataManager> weak = manager;
    auto send = [weak](const auto&) {
        if (auto m = weak.lock()) m->sendActiveConnectionToExtension();
    };
    auto center = NotificationCenter::defaultCenter();
    triggers->observations.push_back(center->addObserver(VNKDeviceManagerSelectedDeviceDidChange, serverManager.get(), send));
    triggers->observations.push_back(center->addObserver(VNKAccountManagerDidSignOut, nullptr, send));
    triggers->observations.push_back(center->addObserver(VNKAccountManagerDidChangeAccount, nullptr, send));
    triggers->observations.push_back(center->addObserver(platform::foundation::ApplicationDidEnterBackgroundNotification, nullptr, send));
    // The music ends with the app, but its player sends no last event as the process goes.
    triggers->observations.push_back(
        center->addObserver(platform::foundation::ApplicationWillTerminateNotification, nullptr, [weak](const auto&) {
            if (auto m = weak.lock()) m->saveNowPlayingToKeychain(0, std::nullopt);
        }));
    if (appSettings) {
        appSettings->observeKey("AutomaticallySignIn", triggers, [weak](const auto&, const auto&) {
            if (auto m = weak.lock()) m->sendActiveConnectionToExtension();
        });
    }
    if (serverManager) {
        triggers->monitor = vn::make<VNKDeviceSelectionMonitor>(serverManager);
        triggers->monitor->setDelegate(triggers);
    }
    if (localPlayer) {
        triggers->videoPlayerController = VNKPlayerController::initWithPlayerContentType(localPlayer, 1);
        triggers->audioPlayerController = VNKPlayerController::initWithPlayerContentType(localPlayer, 2);
        triggers->videoPlayerController->setDelegate(triggers);
        triggers->audioPlayerController->setDelegate(triggers);
    }
    return manager;
}

VNKitRemoteNotificationEnvironment::VNKitRemoteNotificationEnvironment(std::shared_ptr<VNKAppSettings> appSettings,
                                                                       std::shared_ptr<VNFirstRunStorage> firstRunStorage,
                                                                       std::shared_ptr<VNKSignedInAccountManager> accountManager)
    : appSettings_(std::move(appSettings)), firstRunStorage_(std::move(firstRunStorage)), accountManager_(std::move(accountManager)) {}

void VNKitRemoteNotificationEnvironment::forwardSignInsOf(const std::shared_ptr<VNKAccountController>& accountController,
                                                          const std::shared_ptr<VNRemoteNotificationManager>& manager) {
    if (!accountController) return;
    accountController_ = accountController;
    signInForwarder_ = std::make_shared<SignInForwarder>();
    signInForwarder_->manager = manager;
    accountController_->setDelegate(signInForwarder_);
}

void VNKitRemoteNotificationEnvironment::SignInForwarder::accountControllerDidSignIn(VNKAccountController&) {
    if (auto strong = manager.lock()) strong->accountControllerDidSignIn();
}

bool VNKitRemoteNotificationEnvironment::userBool(const std::string& key) const {
    return appSettings_ && appSettings_->boolForKey(key, true);
}

void VNKitRemoteNotificationEnvironment::setUserBool(bool value, const std::string& key) {
    if (appSettings_) appSettings_->setBoolForKey(value, key, true);
}

std::optional<std::string> VNKitRemoteNotificationEnvironment::deviceString(const std::string& key) const {
    if (!appSettings_) return std::nullopt;
    auto value = appSettings_->objectForKey(key, false);
    return value.isString() ? std::optional<std::string>(value.stringValue()) : std::nullopt;
}

void VNKitRemoteNotificationEnvironment::setDeviceString(const std::string& value, const std::string& key) {
    if (appSettings_) appSettings_->setObjectForKey(platform::foundation::Value(value), key, false);
}

bool VNKitRemoteNotificationEnvironment::hasFirstRunBeenShown() const {
    return firstRunStorage_ && firstRunStorage_->hasFirstRunBeenShown();
}

bool VNKitRemoteNotificationEnvironment::hasSignedInAccount() const { return accountManager_ && accountManager_->account() != nullptr; }

void VNKitRemoteNotificationEnvironment::showAlert(const std::string& title, const std::string& message,
                                                   const std::vector<VNAlertButton>& buttons) {
    auto model = std::make_shared<VNAlertViewModel>();
    model->setAlertTitle(title);
    model->setMainText(message);
    std::vector<VNAlertViewButtonModelPtr> buttonModels;
    for (const auto& button : buttons) {
        auto buttonModel = std::make_shared<VNAlertViewButtonModel>();
        buttonModel->setTitle(button.title);
        buttonModel->setAccessibilityTitle(button.accessibilityTitle);
        auto action = button.action;
        buttonModel->actionBlock = [action](const auto&, const auto&) {
            if (action) action();
        };
        buttonModels.push_back(buttonModel);
    }
    vn::make<VNAlertViewController>(model, buttonModels)->showAlert();
}

void VNCloudEventHooks::presentRecommendationWithURLString(const std::string& URLString) {
    if (recommendationHandler) return recommendationHandler(URLString);
    VN_LOG_DEBUG("VNCloudEventPresenter: no recommendation loader to open a recommended item");
}

void VNCloudEventHooks::presentFriendsList() {
    if (friendsListHandler) return friendsListHandler();
    VN_LOG_DEBUG("VNCloudEventPresenter: no friends screen to open");
}
