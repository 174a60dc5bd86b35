#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "kit/accounts/VNKManagerAccountController.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKLibrary.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;

namespace {

// How long a new route of the selected server must hold before the engine hears of it.
constexpr double kRouteSettleDelay = 1.0;

std::shared_ptr<VNKServerDevice> deviceOf(const Notification& notification) {
    return std::dynamic_pointer_cast<VNKServerDevice>(notification.userInfo.objectForKey("device").object());
}

ErrorPtr libraryError(const std::string& reason) {
    return platform::Error::make(VNKCameraUploadEngineErrorDomain, VNKCameraUploadEngineErrorLibraryError,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value(reason)}});
}

}  // namespace

// ---- Album loads ----------------------------------------------------------------------------

void VNKCameraUploadAlbumLoad::contentControllerDidFinishLoadingContent(VNKContentController& controller) {
    // A controller that could make no request (its server is gone) finishes without content:
    // that says nothing of the albums the library holds.
    if (!controller.container()) {
        finish({}, libraryError("The library's content could not be loaded"));
        return;
    }
    std::vector<VNKCameraUploadAlbum> albums;
    for (const auto& model : controller.contentInSection(0).value_or(std::vector<VNKContentController::ModelPtr>{})) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(model);
        if (!item || item->type() != VNKMetadataType::PhotoAlbum) continue;
        albums.push_back({item->title().value_or(""), item->ratingKey.value_or("")});
    }
    finish(std::move(albums), nullptr);
}

void VNKCameraUploadAlbumLoad::contentControllerDidStopLoadingContentWithError(VNKContentController&, const ErrorPtr& error) {
    finish({}, error ? error : platform::Error::make(VNKCameraUploadEngineErrorDomain, VNKCameraUploadEngineErrorLibraryError));
}

void VNKCameraUploadAlbumLoad::contentControllerDidCancelLoadingContent(VNKContentController&) {
    finish({}, VNKCameraUploadLoadCancelledError());
}

void VNKCameraUploadAlbumLoad::finish(std::vector<VNKCameraUploadAlbum> albums, ErrorPtr error) {
    auto done = std::exchange(done_, nullptr);
    if (!done) return;
    done(std::move(albums), std::move(error));
    // The controller that called may still be on the stack: this load (and it) go later.
    platform::dispatch::DispatchQueue::main()->async([done] {});
}

// ---- Transfer devices -----------------------------------------------------------------------

std::shared_ptr<VNKVornConnection> VNKServerTransferDevice::activeTransferConnection() const {
    auto server = server_.lock();
    return server ? std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection()) : nullptr;
}

std::string VNKServerTransferDevice::deviceDescription() const {
    auto server = server_.lock();
    return server ? server->description() : identifier_;
}

std::shared_ptr<VNKServerTransferDeviceManager> VNKServerTransferDeviceManager::create(std::shared_ptr<VNKServerManager> serverManager) {
    auto manager = std::shared_ptr<VNKServerTransferDeviceManager>(new VNKServerTransferDeviceManager(serverManager));
    for (const auto& device : manager->devices()) manager->takeConnectionChange(device);
    std::weak_ptr<VNKServerTransferDeviceManager> weak = manager;
    auto center = NotificationCenter::defaultCenter();
    for (const auto& name : {VNKDeviceManagerDidAddDevice, VNKDeviceManagerDidRemoveDevice, VNKDeviceManagerDidUpdateDevice}) {
        manager->tokens_.push_back(center->addObserver(name, serverManager.get(), [weak, name](const Notification& notification) {
            if (auto self = weak.lock()) self->deviceNotification(name, notification);
        }));
    }
    return manager;
}

VNKDataTransferDevicePtr VNKServerTransferDeviceManager::transferDeviceForServer(const std::shared_ptr<VNKServerDevice>& server) const {
    auto identifier = server ? server->identifier() : std::nullopt;
    if (!identifier) return nullptr;
    std::lock_guard g(m_);
    auto& device = devices_[*identifier];
    // A server that lost its last connection left the manager and comes back as another object:
    // the device of the one before reaches no connection, and would hold its transfers for good.
    if (!device || !device->isOfServer(server)) device = std::make_shared<VNKServerTransferDevice>(*identifier, server);
    return device;
}

VNKDataTransferDevicePtr VNKServerTransferDeviceManager::deviceWithIdentifier(const std::string& identifier) const {
    auto manager = serverManager_.lock();
    if (!manager) return nullptr;
    return transferDeviceForServer(std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(identifier)));
}

std::vector<VNKDataTransferDevicePtr> VNKServerTransferDeviceManager::devices() const {
    std::vector<VNKDataTransferDevicePtr> result;
    auto manager = serverManager_.lock();
    if (!manager) return result;
    for (const auto& device : manager->devices())
        if (auto transfer = transferDeviceForServer(std::dynamic_pointer_cast<VNKServerDevice>(device))) result.push_back(transfer);
    return result;
}

void VNKServerTransferDeviceManager::addDeviceObserver(std::weak_ptr<VNKDataTransferDeviceObserver> observer) {
    std::lock_guard g(m_);
    observers_.push_back(std::move(observer));
}

bool VNKServerTransferDeviceManager::takeConnectionChange(const VNKDataTransferDevicePtr& device) {
    auto connection = device->activeTransferConnection();
    std::lock_guard g(m_);
    auto& seen = seenConnections_[device->deviceIdentifier()];
    const bool changed = seen.any != bool(connection) || (connection && seen.connection.lock() != connection);
    seen.any = bool(connection);
    seen.connection = connection;
    return changed;
}

void VNKServerTransferDeviceManager::deviceNotification(const std::string& name, const Notification& notification) {
    auto device = transferDeviceForServer(deviceOf(notification));
    if (!device) return;
    if (name == VNKDeviceManagerDidRemoveDevice) {
        std::lock_guard g(m_);
        seenConnections_.erase(device->deviceIdentifier());
    } else if (name == VNKDeviceManagerDidAddDevice) {
        takeConnectionChange(device);
    } else if (!takeConnectionChange(device)) {
        // New facts or a new state on the same connection: the transfers on it go on.
        return;
    }
    std::vector<std::shared_ptr<VNKDataTransferDeviceObserver>> live;
    {
        std::lock_guard g(m_);
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) live.push_back(observer);
    }
    // An update passed on is a change of connection: the transfer manager moves the device's
    // transfers to the new one, or holds them while there is none.
    for (const auto& observer : live) {
        if (name == VNKDeviceManagerDidAddDevice)
            observer->deviceManagerDidAddDevice(device);
        else if (name == VNKDeviceManagerDidRemoveDevice)
            observer->deviceManagerDidRemoveDevice(device);
        else
            observer->deviceActiveConnectionDidChange(device);
    }
}

// ---- Settings -------------------------------------------------------------------------------

std::string VNKCameraUploadSettingKeyPath(const std::string& key) {
    // The defaults and the settings screens keep the older options under their stored names: the
    // engine reads and writes those same keys.
    static const auto aliases = VNKSettingComponentAssembly::settingsKeyPathAliases();
    const std::string keyPath = "cameraUpload." + key;
    auto alias = aliases.find(keyPath);
    return alias != aliases.end() ? alias->second : keyPath;
}

namespace {

// The device-wide options are the settings' global key paths; the rest (the legacy tracking)
// belong to the signed-in account, where the settings screens and the camera roll look for them.
bool cameraUploadSettingIsPerAccount(const std::string& key) {
    static const auto global = VNKSettingComponentAssembly::settingsGlobalKeyPaths();
    return std::find(global.begin(), global.end(), "cameraUpload." + key) == global.end();
}

}  // namespace

bool VNKAppSettingsTransferSettings::boolForKey(const std::string& key) const { return settings_ && settings_->boolForKey(key, false); }

void VNKAppSettingsTransferSettings::observeKey(const std::string& key, std::weak_ptr<void> owner, std::function<void()> block) {
    auto strong = owner.lock();
    if (!settings_ || !strong || !block) return;
    settings_->observeKey(key, std::shared_ptr<const void>(strong), [owner, block](const Value&, const Value&) {
        if (!owner.expired()) block();
    });
}

// ---- The environment -----------------------------------------------------------------------

std::shared_ptr<VNKCameraUploadKitEnvironment> VNKCameraUploadKitEnvironment::create(Collaborators collaborators) {
    auto environment = std::shared_ptr<VNKCameraUploadKitEnvironment>(new VNKCameraUploadKitEnvironment(std::move(collaborators)));
    if (environment->k_.accountController) environment->k_.accountController->setDelegate(environment);
    if (environment->k_.ownershipManager) environment->k_.ownershipManager->setDelegate(environment);
    return environment;
}

VNKCameraUploadKitEnvironment::~VNKCameraUploadKitEnvironment() = default;

std::shared_ptr<VNKCameraUploadEngine> VNKCameraUploadKitEnvironment::engine() const {
    std::lock_guard g(m_);
    return engine_.lock();
}

void VNKCameraUploadKitEnvironment::attachEngine(const std::shared_ptr<VNKCameraUploadEngine>& engine) {
    {
        std::lock_guard g(m_);
        engine_ = engine;
        lastSelected_ = selectedServer();
        reportedRoute_ = lastSelected_ ? lastSelected_->route : VNKCameraUploadRouteUnknown;
    }
    if (!k_.serverManager) return;
    routeDebouncer_ = VNKBlockDebouncer::create();
    routeDebouncer_->setDelay(kRouteSettleDelay);
    std::weak_ptr<VNKCameraUploadKitEnvironment> weak = weak_from_this();
    auto center = NotificationCenter::defaultCenter();
    auto* manager = k_.serverManager.get();
    tokens_.push_back(center->addObserver(VNKDeviceManagerDidAddDevice, manager, [weak](const Notification& notification) {
        auto self = weak.lock();
        auto engine = self ? self->engine() : nullptr;
        auto server = deviceOf(notification);
        auto identifier = server ? server->identifier() : std::nullopt;
        if (engine && identifier) engine->deviceManagerDidAddDevice(*identifier);
    }));
    tokens_.push_back(center->addObserver(VNKDeviceManagerSelectedDeviceDidChange, manager, [weak](const Notification&) {
        auto self = weak.lock();
        auto engine = self ? self->engine() : nullptr;
        if (!engine) return;
        auto now = self->selectedServer();
        // Reported under the lock, beside the first report of attachEngine, so the engine hears
        // the selections in the order they were seen; it only queues them.
        std::lock_guard g(self->m_);
        self->reportedRoute_ = now ? now->route : VNKCameraUploadRouteUnknown;
        engine->selectedDeviceDidChange(std::exchange(self->lastSelected_, now), now);
    }));
    // A server selected before the engine came was announced to nobody: the engine hears of it
    // once, as a change from none, so that while camera upload is off it holds that server's
    // saved choices (and later saves them, not empty ones, over the server's file).
    {
        std::lock_guard g(m_);
        if (lastSelected_) engine->selectedDeviceDidChange(std::nullopt, lastSelected_);
    }
    // An update of the selected server may be a new state or a new route.
    tokens_.push_back(center->addObserver(VNKDeviceManagerDidUpdateDevice, manager, [weak](const Notification& notification) {
        auto self = weak.lock();
        auto engine = self ? self->engine() : nullptr;
        auto server = deviceOf(notification);
        if (!engine || !server || server != (self->k_.serverManager ? self->k_.serverManager->selectedServer() : nullptr)) return;
        auto now = self->describe(server);
        VNKCameraUploadServerOpt before;
        {
            std::lock_guard g(self->m_);
            before = std::exchange(self->lastSelected_, now);
        }
        if (!now) return;
        if (!before || before->state != now->state) engine->selectedDeviceStateDidChange(now, now->state);
        if (before && before->route != now->route) self->selectedServerRouteDidChange(engine, *now);
    }));
}

// A connection tested again leaves the server without a route for a moment, and the same one
// comes back: that is no move to another network, and ending the run for it would cut the
// transfers under way twice. A route is told once it has held for a second, and only when it
// differs from the one told last. The first route of a server the engine knew none of is told at
// once, beside the state that came with it: a run started in that second runs on it already.
void VNKCameraUploadKitEnvironment::selectedServerRouteDidChange(const std::shared_ptr<VNKCameraUploadEngine>& engine,
                                                                 const VNKCameraUploadServer& now) {
    bool found = false;
    {
        std::lock_guard g(m_);
        found = reportedRoute_ == VNKCameraUploadRouteUnknown && now.route != VNKCameraUploadRouteUnknown;
        if (found) reportedRoute_ = now.route;
    }
    if (found) {
        engine->selectedDeviceRouteDidChange(now, now.route);
        return;
    }
    std::weak_ptr<VNKCameraUploadKitEnvironment> weak = weak_from_this();
    routeDebouncer_->callBlock([weak] {
        auto self = weak.lock();
        auto engine = self ? self->engine() : nullptr;
        auto now = engine ? self->selectedServer() : std::nullopt;
        if (!now) return;
        {
            std::lock_guard g(self->m_);
            if (now->route == self->reportedRoute_) return;
            self->reportedRoute_ = now->route;
        }
        engine->selectedDeviceRouteDidChange(now, now->route);
    });
}

bool VNKCameraUploadKitEnvironment::isSignedIn() const { return k_.accountController && k_.accountController->account(); }

bool VNKCameraUploadKitEnvironment::accountBelongsToHome() const {
    auto account = k_.accountController ? k_.accountController->account() : nullptr;
    return account && account->belongsToHome;
}

// Within a home only its administrator may add a library to the server; a member the account
// service does not list as the active user is no administrator either.
bool VNKCameraUploadKitEnvironment::activeHomeUserIsAdmin() const {
    auto controller = std::dynamic_pointer_cast<VNKManagerAccountController>(k_.accountController);
    auto user = controller ? controller->activeHomeUser() : nullptr;
    return user && user->admin;
}

bool VNKCameraUploadKitEnvironment::owned() const { return k_.ownershipManager && k_.ownershipManager->owned(); }

bool VNKCameraUploadKitEnvironment::ownedByCurrentUser() const { return k_.ownershipManager && k_.ownershipManager->ownedByCurrentUser(); }

std::optional<std::string> VNKCameraUploadKitEnvironment::ownerDisplayName() const {
    return k_.ownershipManager ? k_.ownershipManager->ownerDisplayName() : std::nullopt;
}

void VNKCameraUploadKitEnvironment::becomeOwner() {
    if (k_.ownershipManager && k_.ownershipManager->currentUserCanBecomeOwner()) k_.ownershipManager->becomeOwner();
}

void VNKCameraUploadKitEnvironment::resignOwner() {
    if (k_.ownershipManager && k_.ownershipManager->ownedByCurrentUser()) k_.ownershipManager->resignOwner();
}

std::shared_ptr<VNKServerDevice> VNKCameraUploadKitEnvironment::serverDevice(const std::string& identifier) const {
    return k_.serverManager ? std::dynamic_pointer_cast<VNKServerDevice>(k_.serverManager->deviceWithIdentifier(identifier)) : nullptr;
}

VNKCameraUploadServerOpt VNKCameraUploadKitEnvironment::describe(const std::shared_ptr<VNKServerDevice>& server) const {
    auto identifier = server ? server->identifier() : std::nullopt;
    if (!identifier) return std::nullopt;
    VNKCameraUploadServer s;
    s.identifier = *identifier;
    s.name = server->name().value_or(*identifier);
    s.state = static_cast<int64_t>(server->state());
    switch (server->connectionRoute()) {
        case VNKConnectionRoute::LAN: s.route = VNKCameraUploadRouteLAN; break;
        case VNKConnectionRoute::Remote: s.route = VNKCameraUploadRouteWAN; break;
        case VNKConnectionRoute::Cellular: s.route = VNKCameraUploadRouteCellular; break;
        default: s.route = VNKCameraUploadRouteUnknown; break;
    }
    auto info = server->info();
    s.supported = server->deviceDescriptor() && server->deviceDescriptor()->type() == VNKDeviceType::Standard && info &&
                  info->objectForKeyedSubscript("allowsCameraUpload").boolValue();
    s.ownedByAccount = server->owned();
    s.transferDevice = k_.transferDevices ? k_.transferDevices->transferDeviceForServer(server) : nullptr;
    return s;
}

VNKCameraUploadServerOpt VNKCameraUploadKitEnvironment::selectedServer() const {
    return k_.serverManager ? describe(k_.serverManager->selectedServer()) : std::nullopt;
}

VNKCameraUploadServerOpt VNKCameraUploadKitEnvironment::serverWithIdentifier(const std::string& identifier) const {
    return describe(serverDevice(identifier));
}

bool VNKCameraUploadKitEnvironment::boolSetting(const std::string& key) const {
    return k_.appSettings && k_.appSettings->boolForKey(VNKCameraUploadSettingKeyPath(key), cameraUploadSettingIsPerAccount(key));
}

void VNKCameraUploadKitEnvironment::setBoolSetting(const std::string& key, bool value) {
    if (k_.appSettings) k_.appSettings->setBoolForKey(value, VNKCameraUploadSettingKeyPath(key), cameraUploadSettingIsPerAccount(key));
}

void VNKCameraUploadKitEnvironment::observeBoolSetting(const std::string& key, std::weak_ptr<void> owner, std::function<void(bool)> block) {
    if (!k_.appSettings || !block) return;
    // The settings hold their observers' owners weakly: this one lives as long as the environment.
    auto token = std::make_shared<int>(0);
    {
        std::lock_guard g(m_);
        settingObservers_.push_back(token);
    }
    k_.appSettings->observeKey(VNKCameraUploadSettingKeyPath(key), token, [owner, block](const Value&, const Value& value) {
        if (!owner.expired()) block(value.boolValue());
    });
}

std::optional<VNKCameraUploadLibrary> VNKCameraUploadKitEnvironment::libraryFromModel(const VNKLibrary& library) {
    if (!library.key) return std::nullopt;
    VNKCameraUploadLibrary l;
    l.key = *library.key;
    l.uuid = library.uuid.value_or("");
    l.title = library.title().value_or("");
    l.type = static_cast<int64_t>(library.type());
    auto locations = library.locations();
    if (!locations.empty() && locations.front()) l.locationID = locations.front()->iden;
    return l;
}

std::shared_ptr<VNKLibraryListController> VNKCameraUploadKitEnvironment::listControllerFor(const VNKCameraUploadServer& server) {
    auto device = serverDevice(server.identifier);
    auto source = device ? device->defaultContentSource() : nullptr;
    if (!source || !k_.libraryListControllers) return nullptr;
    std::lock_guard g(m_);
    auto& controller = listControllers_[server.identifier];
    // The server hands out a new source object on every call: the list is kept while it is of
    // the same server, or each call would start from whichever server the manager heard last.
    if (!controller || !VNKContentSourcesEqual(controller->contentSource(), source))
        controller = k_.libraryListControllers->libraryListControllerWithContentSource(source);
    return controller;
}

void VNKCameraUploadKitEnvironment::loadLibraries(const VNKCameraUploadServer& server, LibrariesCompletion completion) {
    auto controller = listControllerFor(server);
    if (!controller) {
        completion({}, libraryError("The server has no library list"));
        return;
    }
    controller->updateWithCompletionHandler([controller, completion](const ErrorPtr& error) {
        std::vector<VNKCameraUploadLibrary> libraries;
        for (const auto& library : controller->libraries().value_or(std::vector<std::shared_ptr<VNKLibrary>>{}))
            if (library)
                if (auto converted = libraryFromModel(*library)) libraries.push_back(*converted);
        completion(std::move(libraries), error);
    });
}

void VNKCameraUploadKitEnvironment::loadAlbums(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library,
                                               AlbumsCompletion completion) {
    auto controller = listControllerFor(server);
    auto found = controller ? controller->libraryWithUUID(library.uuid) : nullptr;
    if (!found) found = controller ? controller->libraryWithKey(library.key) : nullptr;
    auto path = found ? found->path() : std::nullopt;
    if (!path) {
        completion({}, libraryError("The library is not in the server's list"));
        return;
    }
    // The whole top level at once: albums are its photo-album folders. The load keeps itself
    // (through its completion) until it has answered.
    auto load = std::make_shared<VNKCameraUploadAlbumLoad>();
    load->setDone(
        [load, completion](std::vector<VNKCameraUploadAlbum> albums, ErrorPtr error) { completion(std::move(albums), std::move(error)); });
    load->controller = vn::make<VNKPathBrowseController>(controller->contentSource(), *path + "/all");
    load->controller->setPagingEnabled(false);
    load->controller->setDelegate(load);
    load->controller->loadContent();
}

void VNKCameraUploadKitEnvironment::createPhotoLibrary(const VNKCameraUploadServer& server, const std::string& name,
                                                       ErrorCompletion completion) {
    auto controller = listControllerFor(server);
    if (!controller) {
        completion(libraryError("The server has no library list"));
        return;
    }
    controller->createPhotoLibraryWithName(name,
                                           [completion](const std::shared_ptr<VNKLibrary>&, const ErrorPtr& error) { completion(error); });
}

void VNKCameraUploadKitEnvironment::setPhotoAutoTagging(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library,
                                                        bool enabled, ErrorCompletion completion) {
    auto controller = listControllerFor(server);
    auto found = controller ? controller->libraryWithUUID(library.uuid) : nullptr;
    if (!found) {
        completion(libraryError("The library is not in the server's list"));
        return;
    }
    controller->setPhotoAutoTaggingEnabledForLibrary(enabled, found, completion);
}

void VNKCameraUploadKitEnvironment::submitMetricsEvent(const std::string& name, const Dictionary& properties) {
    if (!k_.metricsEngine) return;
    auto event = VNKMetricsEvent::initWithMetricsEngineEventNameInteractionProperties(
        k_.metricsEngine, name, false, VNKMutableSafeDictionary::initWithProxiedDictionary(properties)->copy());
    if (event) event->submit();
}

void VNKCameraUploadKitEnvironment::accountControllerDidChangeAccount(VNKAccountController&) {
    if (auto engine = this->engine()) engine->accountControllerDidChangeAccount();
}

void VNKCameraUploadKitEnvironment::ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager&) {
    if (auto engine = this->engine()) engine->ownershipManagerOwnerWillResignActiveUser();
}

void VNKCameraUploadKitEnvironment::setPlayerStateReader(PlayerStateReader reader) {
    {
        std::lock_guard g(m_);
        playerState_ = std::move(reader);
    }
    readPlayerState();
}

void VNKCameraUploadKitEnvironment::readPlayerState() {
    PlayerStateReader state;
    {
        std::lock_guard g(m_);
        state = playerState_;
    }
    bool playing = false, paused = false;
    for (int64_t type : {VNKContentTypeVideo, VNKContentTypeAudio, VNKContentTypeImage}) {
        const VNKPlayerState now = state ? state(type) : VNKPlayerState::Unknown;
        playing = playing || now == VNKPlayerState::Playing || now == VNKPlayerState::Buffering;
        paused = paused || now == VNKPlayerState::Paused;
    }
    playerPlaying_ = playing;
    playerPaused_ = paused;
}

void VNKCameraUploadKitEnvironment::playerStateDidChange() {
    readPlayerState();
    if (auto engine = this->engine()) engine->playerStateDidChange();
}
