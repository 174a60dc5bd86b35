/*
 * Registers the kit's object graph with the dependency container and supplies the small adapters
 * that graph needs. One call of allAssemblies makes a slot holding the options, and the assemblies
 * that share it add definitions under string keys. The initializers run later and fetch their
 * neighbours by key, so the order of registration matters little but the spelling of a key matters
 * a great deal. Cycles between objects are broken by injecting a property after construction, or
 * by a weak reference looked up at the time of use. The log sinks at the end write the lines that
 * the formatters defined here produce.
 */
#include "kit/core/VNKKitAssemblies.h"

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/Foundation/VNKMessageForwardingAssistant.h"
#include "kit/Foundation/VNKOperationQueueScheduler.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/accounts/VNKAccountFactory.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/accounts/VNKEmbeddedResourceManager.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKManagerAccountController.h"
#include "kit/accounts/VNKPublishedResourceManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/assembly/VNKMetricsSettingsBridges.h"
#include "kit/assembly/VNKServerComponentAssembly.h"
#include "kit/camera-upload/VNKCameraRollDefinitions.h"
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "kit/config/VNKRemoteConfiguration.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/core/VNKAppController.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/core/VNKAppRequestSources.h"
#include "kit/core/VNKCameraRollRequestHandler.h"
#include "kit/core/VNKCoreComponentAssemblies.h"
#include "kit/core/VNKNanoServerRequestHandler.h"
#include "kit/core/VNKServerProxyRequestHandler.h"
#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/core/VNSManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/device/VNKHardwareInfo.h"
#include "kit/metrics/VNKAppSessionManager.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEngineCore.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/playback/coordination/VNKLastPlayingStateController.h"
#include "kit/playback/coordination/VNKThemeMusicPlayer.h"
#include "kit/playback/engines/VNKAudioPlaybackEngine.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKServerTimelineGenerator.h"
#include "kit/playback/engines/VNKSkipNextCountLimiter.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/playback/monitor/VNKPlaybackEngineMonitor.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/players/VNKLiveChannelMetadataPlayRequestEvaluator.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "kit/playback/system/VNKNowPlayingManager.h"
#include "kit/playback/system/VNKPlayerBackgroundTaskManager.h"
#include "kit/playback/system/VNKRemoteControlEventResponder.h"
#include "kit/playback/view/VNKVideoPlaybackTimeController.h"
#include "kit/remote/cast/VNKCastDeviceScanner.h"
#include "kit/remote/cast/VNKCastPlayerConnection.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/cast/VNKGoogleCastResourceManager.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"
#include "kit/remote/receiver/VNKRemoteControlCommandHandlers.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"
#include "kit/servermanager/VNKDeviceManagerAppSettings.h"
#include "kit/servermanager/VNKProxiedResourceManager.h"
#include "kit/servermanager/VNKServerListController.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientResourceManager.h"
#include "kit/servermanager/VNKTransientServerFactory.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKManuallyConfiguredResourceManager.h"
#include "kit/servers/VNKTokenManager.h"
#include "kit/storage/provider/VNKStorageComponentAssembly.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKSyncEngineInterface.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "kit/webserver/VNKServerProxyURLProvider.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <cstdio>

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// What the plain assemblies of other floors are handed: the container's definitions by key.
class ContainerComponents : public VNKAccountComponents,
                            public VNKServerAssemblyAccountComponents,
                            public VNKAccountControllerProvider,
                            public VNKStorageControllerProvider,
                            public VNKAppAssemblyRequirements,
                            public VNKServerAssemblyMainComponents,
                            public VNKAccountFactory {
public:
    // Takes the slot and not the container, because allAssemblies builds these components before a
    // container has been put there. Each lookup asks the slot afresh, so an object made early
    // starts answering once the container is in place.
    explicit ContainerComponents(std::shared_ptr<VNKContainerSlot> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<VNKAccountController> accountController() override { return get<VNKAccountController>("accountController"); }

    // The three storage lookups differ in their key alone, which picks the scope: the current
    // user, the primary user or all users. The group travels as the single argument of the
    // definition.
    std::shared_ptr<VNKStorageController> storageControllerInCurrentUserScopeWithGroup(const VNKStorageGroup& group) override {
        return get<VNKStorageController>("storageControllerInCurrentUserScopeWithGroup:", {groupValue(group)});
    }
    std::shared_ptr<VNKStorageController> storageControllerInPrimaryUserScopeWithGroup(const VNKStorageGroup& group) override {
        return get<VNKStorageController>("storageControllerInPrimaryUserScopeWithGroup:", {groupValue(group)});
    }
    std::shared_ptr<VNKStorageController> storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) override {
        return get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:", {groupValue(group)});
    }

    // The app's requirements, from the one assembly that adopts them; empty without one.
    std::vector<std::string> applicationSettingsGlobalKeyPaths() override {
        auto r = requirements();
        return r ? r->applicationSettingsGlobalKeyPaths() : std::vector<std::string>{};
    }
    std::map<std::string, std::string> applicationSettingsKeyPathAliases() override {
        auto r = requirements();
        return r ? r->applicationSettingsKeyPathAliases() : std::map<std::string, std::string>{};
    }
    std::map<std::string, std::string> applicationSettingsKeyPathMetricsNames() override {
        auto r = requirements();
        return r ? r->applicationSettingsKeyPathMetricsNames() : std::map<std::string, std::string>{};
    }
    std::vector<VNKProtocol> applicationSettingsProtocols() override {
        auto r = requirements();
        return r ? r->applicationSettingsProtocols() : std::vector<VNKProtocol>{};
    }
    // A null protocol stands for an app without requirements here, where the other getters answer
    // with an empty collection. Callers have to be ready for it.
    VNKProtocol applicationSettingsRootProtocol() override {
        auto r = requirements();
        return r ? r->applicationSettingsRootProtocol() : nullptr;
    }

    std::shared_ptr<VNKDeviceComponentFactory> deviceComponentFactory() override {
        return get<VNKDeviceComponentFactory>("deviceComponentFactory");
    }
    std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager() override { return get<VNKDeviceInfoManager>("deviceInfoManager"); }
    // The factory is made with the container's "wifiConnectionManager": that one is the only monitor.
    std::shared_ptr<VNKWifiConnectionManager> existingWifiConnectionManager() override { return nullptr; }
    // From here to the transient manager, each getter is a lookup under the key of the same name.
    // Asking may therefore create the object, and a getter called from inside the initializer of
    // that same object would loop back into it.
    std::shared_ptr<VNKCloudDevice> cloud() override { return get<VNKCloudDevice>("cloud"); }
    std::shared_ptr<VNKResourceManager> embeddedResourceManager() override { return get<VNKResourceManager>("embeddedResourceManager"); }
    std::shared_ptr<VNKResourceManager> publishedResourceManager() override { return get<VNKResourceManager>("publishedResourceManager"); }
    std::shared_ptr<VNKResourceManager> manuallyConfiguredResourceManager() override {
        return get<VNKResourceManager>("manuallyConfiguredResourceManager");
    }
    std::shared_ptr<VNKResourceManager> transientResourceManager() override { return get<VNKResourceManager>("transientResourceManager"); }

    // The account manager builds each account through the container's definition.
    std::shared_ptr<VNKAccount> accountWithXMLElement(const platform::foundation::XMLElement& element) override {
        // Definition arguments are Values, so the element is wrapped in a runtime object to travel
        // as one. The "accountWithXMLElement:" definition unwraps it with the same class; changing
        // the wrapper on one side alone makes that definition return null.
        auto argument = std::make_shared<VNKXMLElementArgument>(element);
        return get<VNKAccount>("accountWithXMLElement:", {Value(std::static_pointer_cast<platform::runtime::Object>(argument))});
    }

private:
    // A missing group becomes an empty Value, so the definition still receives exactly one
    // argument. A group of "Metrics" arrives as that string, and nullopt arrives as the empty
    // Value.
    static Value groupValue(const VNKStorageGroup& group) { return group ? Value(*group) : Value(); }
    // Looks for the assembly that implements the requirements interface on every call and keeps
    // nothing. The result is null while the slot is empty, or when no assembly in the container
    // adopts the interface.
    std::shared_ptr<VNKAppAssemblyRequirements> requirements() const {
        auto c = slot_->get();
        return c ? c->assembly<VNKAppAssemblyRequirements>() : nullptr;
    }
    // Asks whether the key is defined before resolving it, so a component that this app does not
    // register comes back as null instead of depending on what the container does with an unknown
    // key. An empty slot gives null in the same way, which makes null an ordinary answer for
    // callers of these getters.
    template <class T>
    std::shared_ptr<T> get(const std::string& key, const Arguments& arguments = {}) const {
        auto c = slot_->get();
        if (!c || !c->hasDefinition(key)) return nullptr;
        return c->get<T>(key, arguments);
    }

    // The slot the assemblies of the same allAssemblies call were given, so a container placed in
    // it is visible to them and to these components alike.
    std::shared_ptr<VNKContainerSlot> slot_;
};

// Inert stand-ins for neighbours that have not landed.

class InertPlayerHelper : public platform::runtime::Object {};

// A new set of playback options from the container on every call.
class ContainerPlaybackOptionsProvider : public VNKPlaybackOptionsProvider {
public:
    // Held weakly because the container's own singletons keep this provider: a strong pointer
    // would close a ring from the container through the singleton and back, and neither would be
    // released. weak_from_this needs a container that is already owned by a shared_ptr.
    explicit ContainerPlaybackOptionsProvider(Container& container) : container_(container.weak_from_this()) {}
    // Null once the container is gone. The "playbackOptions" definition has no scope of its own,
    // which is what makes each result a separate object that one player can change without
    // touching another's.
    std::shared_ptr<VNKPlaybackOptions> playbackOptions() override {
        auto container = container_.lock();
        return container ? container->get<VNKPlaybackOptions>("playbackOptions") : nullptr;
    }

private:
    std::weak_ptr<Container> container_;
};

// The container's play queue group, a new one on every call.
class ContainerPlayQueueGroupProvider : public VNKPlayQueueGroupProvider {
public:
    // Weak for the same reason as in the playback options provider: the device factory that keeps
    // this object belongs to the container.
    explicit ContainerPlayQueueGroupProvider(Container& container) : container_(container.weak_from_this()) {}
    std::shared_ptr<VNKPlayQueueGroup> playQueueGroup() override {
        auto container = container_.lock();
        return container ? container->get<VNKPlayQueueGroup>("playQueueGroup") : nullptr;
    }

private:
    std::weak_ptr<Container> container_;
};

// The local web server's server proxy in the role playback asks for proxied URLs.
class ContainerServerProxyURLProvider : public VNKServerProxyURLProvider {
public:
    explicit ContainerServerProxyURLProvider(Container& container) : container_(container.weak_from_this()) {}
    std::optional<platform::foundation::URL> proxiedURLWithURLServer(const platform::foundation::URL& url,
                                                                     const std::shared_ptr<VNKServer>& server) const override {
        // The handler is registered under its general request handler type and cast down to the
        // proxy here. No container, another kind of handler under that key, or a null server all
        // end as nullopt, meaning there is no proxied URL. The null check on the server also has
        // to come before the call below, which passes the server by reference.
        auto container = container_.lock();
        auto handler =
            container
                ? std::dynamic_pointer_cast<VNKServerProxyRequestHandler>(container->get<VNKWebRequestHandler>("serverProxyRequestHandler"))
                : nullptr;
        if (!handler || !server) return std::nullopt;
        return handler->proxiedURLWithURLServer(url, *server);
    }

private:
    std::weak_ptr<Container> container_;
};

// The sync engine answers for synced copies, looked up only when playback first asks: making it
// at the factory's creation would open the embedded server's library file during container load,
// before the server's starter has installed it.
class ContainerSyncedMetadataSource : public VNKSyncedMetadataSource {
public:
    explicit ContainerSyncedMetadataSource(Container& container) : container_(container.weak_from_this()) {}
    bool hasSyncedMetadata(const VNKMetadata& metadata) const override {
        // Without an engine nothing counts as synced, so playback carries on as if there were no
        // local copy. The engine is looked up again on each question and not remembered here.
        auto source = engine();
        return source && source->hasSyncedMetadata(metadata);
    }
    std::optional<std::string> localServerKeyForMetadata(const VNKMetadata& metadata) const override {
        auto source = engine();
        return source ? source->localServerKeyForMetadata(metadata) : std::nullopt;
    }

private:
    // The key is registered for the sync engine interface, while the questions about synced
    // metadata belong to the change-stream engine, hence the cast. A different engine under the
    // key gives null, which the two callers above turn into "not synced".
    std::shared_ptr<VNKChangeStreamSyncEngine> engine() const {
        auto container = container_.lock();
        return container ? std::dynamic_pointer_cast<VNKChangeStreamSyncEngine>(container->get<VNKSyncEngine>("syncEngine")) : nullptr;
    }
    std::weak_ptr<Container> container_;
};

// Makes a new object on each call. That costs nothing in consistency, since the components hold no
// state except the slot: two objects made from one slot answer alike.
std::shared_ptr<ContainerComponents> componentsFor(const std::shared_ptr<VNKContainerSlot>& slot) {
    return std::make_shared<ContainerComponents>(slot);
}

// A definition that makes nothing yet: its receivers get none, with no assertion.
template <class T>
void defineAbsent(Registry& registry, const std::string& key, Scope scope = Scope::Singleton) {
    registry.define<T>(key).scope(scope).initializer([](Container&) -> std::shared_ptr<T> { return nullptr; });
}

// The play queues, their groups, the evaluator factory and the playback options of the players.
void definePlayQueues(Registry& r, const std::shared_ptr<ContainerComponents>& components) {
    // Lets the group ask for its queues by content type without knowing the container. It holds
    // the container by plain reference and lives on the stack of the group's initializer, so it
    // may be used only while that initializer is running.
    struct QueueProvider : VNKPlayQueueProvider {
        explicit QueueProvider(Container& c) : c(c) {}
        VNKPlayQueuePtr playQueueWithContentType(int64_t type) override {
            // The type goes in as the first argument and the queue definition below reads it back
            // with intValue, so the position and the kind of the Value must match on both sides.
            return c.get<VNKPlayQueue>("playQueueWithContentType:", {Value(type)});
        }
        Container& c;
    };
    r.define<VNKPlayQueue>("playQueueWithContentType:").initializerWithArguments([](Container& c, const Arguments& a) {
        // Asked for without an argument, the queue gets content type 0 instead of reading past the
        // end of the list. The app settings and the URI generator are fetched by key like any
        // other neighbour.
        return vn::make<VNKPlayQueue>(a.empty() ? 0 : a[0].intValue(), c.get<VNKAppSettings>("appSettings"),
                                      c.get<VNKURIGenerator>("URIGenerator"));
    });
    // No scope is set, so a second request gives a second group with its own queues. The local
    // player takes one group for itself, and the provider handed to the device factory takes
    // further ones; a singleton here would make those players share one queue.
    r.define<VNKPlayQueueGroup>("playQueueGroup").initializer([](Container& c) {
        QueueProvider provider(c);
        return vn::make<VNKPlayQueueGroup>(provider);
    });
    // The live-channel makers are built from the ordinary ones, so the factory is handed the
    // live-channel set with the ordinary set passed through it. It is a singleton, and the local
    // player and the device factory evaluate their requests through the same object.
    r.define<VNKPlayRequestEvaluatorFactory>("playRequestEvaluatorFactory").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNKPlayRequestEvaluatorFactory>(c.get<VNKLibraryManager>("libraryManager"), c.get<VNKURIGenerator>("URIGenerator"),
                                                        VNKLiveChannelPlayRequestEvaluatorMakers(VNKPlayRequestEvaluatorMakers()));
    });
    // Each set is a new object over the same storage group in the current user scope. The storage
    // comes through the components, which return null while there is no storage definition, and
    // not from the container argument.
    r.define<VNKPlaybackOptions>("playbackOptions").initializer([components](Container&) {
        return VNKPlaybackOptions::initWithStorageController(
            components->storageControllerInCurrentUserScopeWithGroup(VNKPlaybackOptionsStorageGroup));
    });
}

// Station queues limit skips to the next track; the audio engine asks the one limiter through the
// small interface it declares.
class SkipNextCountLimit : public VNKAudioSkipNextLimit {
public:
    // Plain forwarding, with no count kept here. The limiter is used without a null check in the
    // three methods, so the caller has to pass a real one, as the audio engine's definition does.
    explicit SkipNextCountLimit(std::shared_ptr<VNKSkipNextCountLimiter> limiter) : limiter_(std::move(limiter)) {}
    void updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) override { limiter_->updateWithPlayQueue(playQueue); }
    bool hasReachedLimit() const override { return limiter_->hasReachedLimit(); }
    void registerSkipNext() override { limiter_->registerSkipNext(); }

private:
    std::shared_ptr<VNKSkipNextCountLimiter> limiter_;
};

// The theme music and the last-playing state see the player manager through its players: the
// local one, and the one the app controls now.
class ContainerActivePlayerSource : public VNKActivePlayerSource {
public:
    // Either pointer may be null, and the getters allow for that. Both are held strongly, so this
    // source keeps the manager and the local player alive for as long as the theme music or the
    // last-playing state keeps the source.
    ContainerActivePlayerSource(std::shared_ptr<VNKPlayerManager> manager, std::shared_ptr<VNKLocalPlayer> localPlayer)
        : manager_(std::move(manager)), localPlayer_(std::move(localPlayer)) {}
    // The manager's own answer comes first. The player given at construction is used when there is
    // no manager, or when the manager has no local player to name.
    std::shared_ptr<VNKPlayer> localPlayer() const override {
        if (manager_)
            if (auto player = manager_->localPlayer()) return player;
        return localPlayer_;
    }
    // A remote player is no player of this process yet: theme music and the saved queue then
    // answer to none.
    std::shared_ptr<VNKPlayer> activePlayer() const override { return manager_ ? manager_->activePlayer() : localPlayer_; }
    // A bare pointer that identifies who sends the active-player change, null without a manager.
    // It does not keep the manager alive; the strong member does that while this source exists.
    const platform::runtime::Object* activePlayerChangeSender() const override { return manager_.get(); }

private:
    std::shared_ptr<VNKPlayerManager> manager_;
    std::shared_ptr<VNKLocalPlayer> localPlayer_;
};

// Two objects that follow the active player. Their definitions sit apart from those of the players
// they use, and meet them only through the keys "playerManager" and "localPlayer".
void definePlayerCoordination(Registry& r) {
    // Builds a separate source for each receiver. The lambda is captured by value below, because
    // the initializers run after this function has returned and a reference to it would dangle.
    auto players = [](Container& c) {
        return std::make_shared<ContainerActivePlayerSource>(c.get<VNKPlayerManager>("playerManager"),
                                                             c.get<VNKLocalPlayer>("localPlayer"));
    };
    r.define<VNKThemeMusicPlayer>("themeMusicPlayer").scope(Scope::Singleton).initializer([players](Container& c) {
        return VNKThemeMusicPlayer::initWithPlayerManagerAppSettingsVolumeSettingKey(players(c), c.get<VNKAppSettings>("appSettings"),
                                                                                     VNKSettingStoredKeyThemeMusicVolume);
    });
    // The saved queue goes back only to the account it was saved under. The account controller is
    // made for this receiver alone, so the question keeps it: held weakly it would be gone at once.
    r.define<VNKLastPlayingStateController>("lastPlayingStateController").scope(Scope::Singleton).initializer([players](Container& c) {
        std::shared_ptr<VNKAccountController> accounts = c.get<VNKAccountController>("accountController");
        // The content provider manager is passed as null. The lambda in last place is called for
        // the current account's identifier.
        return VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
            c.get<VNKAppSettings>("appSettings"), players(c), c.get<VNKServerListController>("serverListController"),
            c.get<VNKServerManager>("serverManager"), nullptr, [accounts]() -> std::optional<int64_t> {
                // Read when the question is asked and not when the controller is made, so a change
                // of account is noticed. For instance, a queue saved under account 42 meets 7 here
                // after a switch, and nullopt when there is no account.
                auto account = accounts ? accounts->account() : nullptr;
                return account ? std::optional<int64_t>(account->iden) : std::nullopt;
            });
    });
}

}  // namespace

// Builds one slot and the assemblies around it. Those that take the slot reach the container and
// the options through it; the server and settings assemblies get the components object in several
// roles instead, and the storage assembly needs neither. Calling this twice gives two independent
// sets, each with a slot of its own.
std::vector<std::shared_ptr<platform::di::Assembly>> VNKAssembly::allAssemblies(VNKKitAssemblyOptions options) {
    auto slot = std::make_shared<VNKContainerSlot>();
    // Has to happen before the list is built: the server assembly receives options.serverDiscovery
    // while the list is being made, and would otherwise be given the defaults.
    slot->options = std::move(options);
    auto components = componentsFor(slot);
    return {
        std::make_shared<VNKAssembly>(slot),
        std::make_shared<VNKAccountComponentAssembly>(slot),
        std::make_shared<VNKCameraRollComponentAssembly>(slot),
        std::make_shared<VNKControllerAssembly>(slot),
        std::make_shared<VNKFeaturesComponentAssembly>(slot),
        std::make_shared<VNKLoggingComponentAssembly>(slot),
        std::make_shared<VNKMetricsComponentAssembly>(slot),
        std::make_shared<VNKPlaceholderAssembly>(slot, "VNKPlaybackComponentAssembly"),
        std::make_shared<VNKPlaceholderAssembly>(slot, "VNKPlayerComponentAssembly"),
        std::make_shared<VNKServerComponentAssembly>(components, components, components, slot->options.serverDiscovery),
        std::make_shared<VNKSettingComponentAssembly>(components, components, components),
        std::make_shared<VNKStorageComponentAssembly>(),
        std::make_shared<VNKSyncComponentAssembly>(slot),
    };
}

// The application-wide objects: app identity, device factory, cloud, resource managers, remote
// configuration and the helpers made per player. What the initializers need from this function
// they capture by value, since they run after it has returned.
void VNKAssembly::registerKitDefinitions(Registry& r) {
    auto components = componentsFor(slot());
    r.define<VNKAppInfo>("appInfo").scope(Scope::Singleton).initializer([](Container&) {
        auto info = VNKAppInfo::currentAppInfo();
        // The capability settings are read at each request, so the headers follow them.
        auto settings = std::make_shared<VNKDeviceManagerAppSettings>();
        // The closure holds the settings object, so it lives as long as the app info keeps this
        // reader. A key path is passed through untouched.
        info->setSettingReader([settings](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath); });
        return info;
    });
    r.define<VNKAppController>("appController").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKAppControllerFromContainer(c);
    });
    r.define<VNKAppVersionRecorder>("appVersionRecorder").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKAppVersionRecorder>();
    });
    // The account service's host is the one watched; its requests are the ones that wait for it.
    r.define<VNKReachabilityManager>("reachabilityManager")
        .scope(Scope::Singleton)
        .initializer([host = slot()->options.cloudHosts.vornTVHost](Container&) {
            // The host was copied into the closure when the definition was registered. A later
            // change of the options in the slot does not reach this object.
            return vn::make<VNKReachabilityManager>(std::make_shared<VNKSystemNetworkReachabilitySource>(host));
        });
    r.define<VNKTokenManager>("tokenManager").scope(Scope::Singleton).initializer([](Container&) {
        auto bundle = platform::foundation::Bundle::mainBundle();
        // Without a main bundle, or with one that has no identifier, the manager is still made,
        // with an empty name. Neither case counts as an error here.
        return vn::make<VNKTokenManager>(bundle ? bundle->bundleIdentifier().value_or("") : std::string());
    });
    r.define<VNKWatchConnectivitySessionProvider>("watchConnectivitySessionProvider").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKWatchConnectivitySessionProvider>();
    });
    r.define<VNKHardwareInfo>("hardwareInfo").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(
            platform::device::Device::currentDevice(), platform::device::Screen::mainScreen(),
            c.get<VNKWatchConnectivitySessionProvider>("watchConnectivitySessionProvider"));
    });
    // Stored without a group in the current user scope. The device factory and the cloud's own
    // server info are both given this one manager.
    r.define<VNKDeviceInfoManager>("deviceInfoManager").scope(Scope::Singleton).initializer([components](Container&) {
        return vn::make<VNKDeviceInfoManager>(components->storageControllerInCurrentUserScopeWithGroup(std::nullopt));
    });
    r.define<VNKDeviceComponentFactory>("deviceComponentFactory")
        .scope(Scope::Singleton)
        .initializer([components](Container& c) {
            // Both the container and the components end up behind this object: the app info and
            // the token manager are resolved now, while the components stay available for whatever
            // is looked up later.
            auto sources =
                std::make_shared<VNKAppRequestSources>(c.get<VNKAppInfo>("appInfo"), c.get<VNKTokenManager>("tokenManager"), components);
            // The players it makes and the connections it opens get the app's queues, evaluators
            // and playback options.
            VNKDeviceComponentFactory::Neighbours neighbours;
            // The embedded server manager is resolved right here, inside the factory's
            // initializer. Its own definition therefore must not ask for the device factory while
            // it is being made, or the two would wait for each other.
            neighbours.embeddedServerManager = c.get<VNKEmbeddedServerManager>("embeddedServerManager");
            // Options and queue groups go in as providers because a new one is wanted per use. The
            // evaluator factory two lines below is shared, so it is passed directly.
            neighbours.playbackOptionsProvider = std::make_shared<ContainerPlaybackOptionsProvider>(c);
            neighbours.playQueueGroupProvider = std::make_shared<ContainerPlayQueueGroupProvider>(c);
            neighbours.playRequestEvaluatorFactory = c.get<VNKPlayRequestEvaluatorFactory>("playRequestEvaluatorFactory");
            neighbours.remotePlayerMaker = std::make_shared<VNKRemotePlayerComponents>();
            neighbours.castPlayerConnectionMaker = std::make_shared<VNKCastPlayerComponents>();
            // The cloud, the token manager and the server manager are not constructor arguments:
            // they are injected once the factory exists. For the cloud this is needed, because its
            // initializer fetches this factory, and asking for the cloud at this point would lead
            // straight back here.
            return vn::make<VNKDeviceComponentFactory>(components, sources, c.get<VNKDeviceInfoManager>("deviceInfoManager"),
                                                       c.get<VNKReachabilityManager>("reachabilityManager"),
                                                       c.get<VNKWifiConnectionManager>("wifiConnectionManager"), std::move(neighbours));
        })
        .injectProperty<VNKCloudDevice>("cloud", "cloud",
                                        [](VNKDeviceComponentFactory& f, std::shared_ptr<VNKCloudDevice> cloud) { f.setCloud(cloud); })
        .injectProperty<VNKTokenManager>(
            "tokenManager", "tokenManager",
            [](VNKDeviceComponentFactory& f, std::shared_ptr<VNKTokenManager> tokens) { f.setTokenManager(std::move(tokens)); })
        .injectProperty<VNKServerManager>(
            "serverManager", "serverManager",
            [](VNKDeviceComponentFactory& f, std::shared_ptr<VNKServerManager> m) { f.setServerManager(std::move(m)); });
    // Copied out of the slot so that the initializers below can carry it by value. The call that
    // follows is static and takes effect during registration, before a single object of the graph
    // has been made, so no metadata can be judged against the default address first.
    const VNKCloudHosts hosts = slot()->options.cloudHosts;
    // Items from the node service are told apart by its configured address, not the default one.
    VNKMetadataController::setNodeServiceBaseURL(hosts.nodeServiceBaseURL);
    // Unscoped, as the cloud singleton below asks for it while being made and then keeps it. It
    // joins the shared device info manager to the descriptor of the configured hosts.
    r.define<VNKServerInfo>("cloudInfo").initializer([hosts](Container& c) {
        return vn::make<VNKServerInfo>(c.get<VNKDeviceInfoManager>("deviceInfoManager"), VNKCloudDevice::cloudDeviceDescriptor(hosts));
    });
    r.define<VNKCloudDevice>("cloud")
        .scope(Scope::Singleton)
        .initializer([hosts](Container& c) {
            // Null app info is tolerated: the process-wide client identifier then takes its place.
            // The same fallback appears in the local player and the published resources, so they
            // agree on who this device is.
            auto info = c.get<VNKAppInfo>("appInfo");
            auto factory = c.get<VNKDeviceComponentFactory>("deviceComponentFactory");
            // One factory fills five roles in the last argument, which is why it is repeated. The
            // cloud must exist before it gets its account controller, so that arrives by injection
            // afterwards.
            return VNKCloudDevice::create(factory, c.get<VNKServerInfo>("cloudInfo"),
                                          info ? info->clientIdentifier() : VNKUniqueClientIdentifier(), hosts,
                                          {factory, factory, factory, factory, factory});
        })
        .injectProperty<VNKAccountController>("accountController", "accountController",
                                              [](VNKCloudDevice& cloud, std::shared_ptr<VNKAccountController> controller) {
                                                  cloud.setAccountController(std::move(controller));
                                              });
    r.define<VNKEmbeddedResourceManager>("embeddedResourceManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The local server's own descriptor is preferred. Without a local server the static
        // descriptor is used, so the manager still has something to describe the embedded resource
        // with.
        auto localServer = c.get<VNKLocalServer>("localServer");
        return VNKEmbeddedResourceManager::create(c.get<VNKWifiConnectionManager>("wifiConnectionManager"),
                                                  c.get<VNKConnectionPublisher>("connectionPublisher"), c.get<VNKWebServer>("webServer"),
                                                  localServer ? localServer->descriptor() : VNKLocalServer::localServerDeviceDescriptor());
    });
    r.define<VNKPublishedResourceManager>("publishedResourceManager")
        .scope(Scope::Singleton)
        .initializer([components](Container& c) {
            // The lookup below is stored in the manager, and a strong pointer in it would tie the
            // factory's life to the manager's. Declared weak here, it is captured as it stands,
            // and a lookup made after the factory is gone gives null.
            std::weak_ptr<VNKDeviceComponentFactory> factory = c.get<VNKDeviceComponentFactory>("deviceComponentFactory");
            auto info = c.get<VNKAppInfo>("appInfo");
            // The cloud is absent from these arguments and is injected afterwards, so making this
            // manager does not require a finished cloud. A lookup that needs the cloud has to wait
            // until that injection has run.
            return VNKPublishedResourceManager::create(
                c.get<VNKAccountController>("accountController"),
                [factory](const VNKDeviceDescriptorPtr& descriptor) -> std::shared_ptr<VNKDeviceInfo> {
                    auto f = factory.lock();
                    return f ? f->infoForDeviceWithDescriptor(descriptor) : nullptr;
                },
                components->storageControllerInCurrentUserScopeWithGroup(std::nullopt), c.get<VNKTokenManager>("tokenManager"),
                info ? info->clientIdentifier() : VNKUniqueClientIdentifier());
        })
        .injectProperty<VNKCloudDevice>(
            "cloud", "cloud", [](VNKPublishedResourceManager& m, std::shared_ptr<VNKCloudDevice> cloud) { m.setCloud(std::move(cloud)); });
    r.define<VNKManuallyConfiguredResourceManager>("manuallyConfiguredResourceManager")
        .scope(Scope::Singleton)
        .initializer([components](Container&) {
            // Needs nothing but storage to be created. The device factory joins later in two
            // roles, as device provider and as connection provider; these are two properties
            // filled from one key, and leaving one out would leave that role empty.
            return vn::make<VNKManuallyConfiguredResourceManager>(components->storageControllerInCurrentUserScopeWithGroup(std::nullopt));
        })
        .injectProperty<VNKDeviceComponentFactory>(
            "deviceProvider", "deviceComponentFactory",
            [](VNKManuallyConfiguredResourceManager& m, std::shared_ptr<VNKDeviceComponentFactory> f) { m.setDeviceProvider(f); })
        .injectProperty<VNKDeviceComponentFactory>(
            "connectionProvider", "deviceComponentFactory",
            [](VNKManuallyConfiguredResourceManager& m, std::shared_ptr<VNKDeviceComponentFactory> f) { m.setConnectionProvider(f); });
    // Takes an account controller of its own, since the "accountController" definition makes one
    // per request. The transient server factory below receives this manager, so transient servers
    // are added to the same one that the server assembly sees through the components.
    r.define<VNKTransientResourceManager>("transientResourceManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKTransientResourceManager::initWithAccountController(c.get<VNKAccountController>("accountController"));
    });
    // Depends on the server manager, because its resources are reached through servers. The player
    // manager later lists it among its sources of players.
    r.define<VNKProxiedResourceManager>("proxiedResourceManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKProxiedResourceManager::initWithServerManager(c.get<VNKServerManager>("serverManager"));
    });
    r.define<VNKTransientServerFactory>("transientServerFactory").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNKTransientServerFactory>(c.get<VNKServerManager>("serverManager"), c.get<VNKTokenManager>("tokenManager"),
                                                   c.get<VNKTransientResourceManager>("transientResourceManager"));
    });
    r.define<VNKManualConnectionControllerFactory>("manualConnectionControllerFactory")
        .scope(Scope::Singleton)
        .initializer([](Container& c) {
            return vn::make<VNKManualConnectionControllerFactory>(
                c.get<VNKManuallyConfiguredResourceManager>("manuallyConfiguredResourceManager"));
        });
    r.define<VNKGCDSchedulerFactory>("gcdSchedulerFactory").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKGCDSchedulerFactory>();
    });
    r.define<VNKOperationQueueSchedulerFactory>("operationQueueSchedulerFactory").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKOperationQueueSchedulerFactory>();
    });
    r.define<VNKLibraryManager>("libraryManager").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKLibraryManager>();
    });
    // Made at load all the same: the play-request evaluator factory, a singleton, names it.
    r.define<VNKURIGenerator>("URIGenerator").scope(Scope::LazySingleton).initializer([](Container& c) {
        return std::make_shared<VNKURIGenerator>(c.get<VNKLibraryManager>("libraryManager"));
    });
    // The remote configuration: the profile the account service publishes for the app, kept in the
    // standard user defaults and fetched from the account service the cloud is configured with.
    r.define<VNKRemoteProfileStorage>("remoteProfileStorage").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKRemoteProfileStorage>(platform::foundation::UserDefaults::standardUserDefaults());
    });
    // The chain of the remote configuration runs through four objects: the storage goes into the
    // profile, the profile into the updater, and the updater into the configuration manager, which
    // also has a storage of its own. Asking for the last one creates the others.
    r.define<VNKRemoteProfile>("remoteProfile").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNKRemoteProfile>(c.get<VNKRemoteProfileStorage>("remoteProfileStorage"));
    });
    // Port 443 is the default of HTTPS and is left out of the address. With port 8443 the host is
    // followed by ":8443", and with 443 by nothing.
    const std::string accountService = "https://" + hosts.vornTVHost + (hosts.port == 443 ? "" : ":" + std::to_string(hosts.port));
    r.define<VNKRemoteProfileUpdater>("remoteProfileUpdater").scope(Scope::Singleton).initializer([accountService](Container& c) {
        return vn::make<VNKRemoteProfileUpdater>(c.get<VNKRemoteProfile>("remoteProfile"), accountService);
    });
    r.define<VNKRemoteConfigurationStorage>("remoteConfigurationStorage").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKRemoteConfigurationStorage>(platform::foundation::UserDefaults::standardUserDefaults());
    });
    r.define<VNKRemoteConfigurationManager>("remoteConfigurationManager").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNKRemoteConfigurationManager>(c.get<VNKRemoteConfigurationStorage>("remoteConfigurationStorage"),
                                                       c.get<VNKRemoteProfileUpdater>("remoteProfileUpdater"));
    });
    r.define<VNKAirPlayManager>("airPlayManager").scope(Scope::Singleton).initializer([](Container&) {
        return vn::make<VNKAirPlayManager>();
    });
    // Registered under the base object type, as are the now-playing managers below, so those who
    // ask hold it without naming its class. There is no scope, because a listener belongs to the
    // one player passed as the argument.
    r.define<platform::runtime::Object>("interruptionListenerWithPlayer:").initializerWithArguments([](Container&, const Arguments& a) {
        auto player = a.empty() ? nullptr : a[0].objectAs<VNKPlayer>();
        // Without an argument, or with one that is not a player, the result is an inert object and
        // not null, so a receiver that expects something to hold still gets it.
        return player ? std::static_pointer_cast<platform::runtime::Object>(vn::make<VNKInterruptionListener>(player))
                      : std::make_shared<InertPlayerHelper>();
    });
    r.define<platform::runtime::Object>("nowPlayingManagerWithPlayer:").initializerWithArguments([](Container& c, const Arguments& a) {
        auto player = a.empty() ? nullptr : a[0].objectAs<VNKPlayer>();
        // Here a missing player is passed on as null, with no inert object in its place. The
        // AirPlay manager is the shared one, while the now-playing manager itself is made anew per
        // request.
        return std::static_pointer_cast<platform::runtime::Object>(
            vn::make<VNKNowPlayingManager>(c.get<VNKAirPlayManager>("airPlayManager"), player));
    });
    r.define<VNKRemoteControlEventResponder>("remoteControlEventResponderWithPlayer:")
        .initializerWithArguments([](Container&, const Arguments& a) {
            return vn::make<VNKRemoteControlEventResponder>(a.empty() ? nullptr : a[0].objectAs<VNKPlayer>());
        });
    // These definitions name players that another assembly registers. That works because keys are
    // resolved when an object is made and not when its definition is added.
    definePlayerCoordination(r);
}

// The account side of the graph. One signed-in account manager holds the accounts, and the
// controllers handed to the rest of the kit are views onto it.
void VNKAccountComponentAssembly::registerKitDefinitions(Registry& r) {
    auto components = componentsFor(slot());
    // The components are passed as the account factory, so the manager's request for an account
    // comes back through the container to "accountWithXMLElement:" below. The storage is the one
    // for all users, not that of the current user.
    r.define<VNKSignedInAccountManager>("accountManager").scope(Scope::Singleton).initializer([components](Container& c) {
        return VNKSignedInAccountManager::create(components, components->storageControllerInAllUsersScopeWithGroup(std::nullopt),
                                                 c.get<VNKTokenManager>("tokenManager"));
    });
    // A new controller per request over the one shared manager. A receiver that wants to keep
    // using its controller must hold it, since the container keeps none; with no manager the
    // result is null.
    r.define<VNKAccountController>("accountController")
        .scope(Scope::Prototype)
        .initializer([](Container& c) -> std::shared_ptr<VNKAccountController> {
            auto manager = c.get<VNKSignedInAccountManager>("accountManager");
            return manager ? VNKManagerAccountController::create(manager) : nullptr;
        });
    r.define<VNKAccount>("accountWithXMLElement:")
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKAccount> {
            // Undoes the wrapping done in ContainerComponents::accountWithXMLElement. A missing
            // argument, or one of another class, gives a null account and does not reach the
            // parser.
            auto argument = a.empty() ? nullptr : a[0].objectAs<VNKXMLElementArgument>();
            return argument ? VNKAccountWithXMLElement(argument->element) : nullptr;
        });
    // Friends depend on the account, the cloud and the network state, so this asks for the shared
    // manager directly and not for a controller. The announcements below do the same.
    r.define<VNKFriendManager>("friendManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKFriendManager::create(c.get<VNKSignedInAccountManager>("accountManager"), c.get<VNKCloudDevice>("cloud"),
                                        c.get<VNKReachabilityManager>("reachabilityManager"));
    });
    r.define<VNKAnnouncementsManager>("announcementsManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKAnnouncementsManager::create(c.get<VNKCloudDevice>("cloud"), c.get<VNKSignedInAccountManager>("accountManager"));
    });
}

// Three formatters derived in steps, and two sinks that use the last two. The full one is the
// root, the basic one names it as parent, and the terminal one names the basic one, so a change to
// an earlier step can show in the later ones.
void VNKLoggingComponentAssembly::registerKitDefinitions(Registry& r) {
    r.define<VNKLogFormatter>("fullLogFormatter").scope(Scope::Prototype).initializer([](Container& c) {
        return std::make_shared<VNKLogFormatter>(c.get<VNKAppInfo>("appInfo"), c.get<VNKAccountManager>("accountManager"));
    });
    // Turning the newline off is harmless for the sinks, since VNKFormattingLogSink::write adds
    // one when the line lacks it. App and user details are dropped as well.
    r.define<VNKLogFormatter>("basicLogFormatter").parent("fullLogFormatter").setProperty("basic", [](VNKLogFormatter& f, Container&) {
        f.setAppendNewLineCharacter(false);
        f.setIncludeAppInfo(false);
        f.setIncludeUserInfo(false);
    });
    r.define<VNKLogFormatter>("ttyLogFormatter")
        .parent("basicLogFormatter")
        .setProperty("includeFreeMemory", [](VNKLogFormatter& f, Container&) { f.setIncludeFreeMemory(false); });
    // The initializer returns a sink shared by the whole process instead of making one. A second
    // container would get the same sink, and its formatter would replace the one set by the first.
    r.define<VNKFormattingLogSink>("aslLogger")
        .scope(Scope::Singleton)
        .initializer([](Container&) { return VNKFormattingLogSink::sharedSystemLogSink(); })
        .injectProperty<VNKLogFormatter>(
            "logFormatter", "basicLogFormatter",
            [](VNKFormattingLogSink& s, std::shared_ptr<VNKLogFormatter> f) { s.setLogFormatter(std::move(f)); });
    r.define<VNKFormattingLogSink>("ttyLogger")
        .scope(Scope::Singleton)
        .initializer([](Container&) { return VNKFormattingLogSink::sharedConsoleSink(); })
        .injectProperty<VNKLogFormatter>(
            "logFormatter", "ttyLogFormatter",
            [](VNKFormattingLogSink& s, std::shared_ptr<VNKLogFormatter> f) { s.setLogFormatter(std::move(f)); })
        .setProperty("colorsEnabled", [](VNKFormattingLogSink& s, Container&) { s.setColorsEnabled(true); });
}

// The metrics engine, the playback monitors that watch the engines, and the session manager that
// gathers both. The display state needs extra care because events may come from any thread.
void VNKMetricsComponentAssembly::registerKitDefinitions(Registry& r) {
    auto components = componentsFor(slot());
    // The definition is kept in a variable because it is completed in two statements: the
    // initializer comes first and the local player's injection further down.
    auto metricsEngine = r.define<VNKDefaultMetricsEngine>("metricsEngine");
    metricsEngine.scope(Scope::Singleton).initializer([components](Container& c) {
        VNKMetricsEngineCollaborators k;
        k.cloud = c.get<VNKCloud>("cloud");
        k.appInfo = c.get<VNKAppInfo>("appInfo");
        k.hardwareInfo = c.get<VNKHardwareInfo>("hardwareInfo");
        k.reachabilityManager = c.get<VNKReachabilityManager>("reachabilityManager");
        k.accountController = c.get<VNKAccountController>("accountController");
        // A group of its own in the storage for all users, so these records are kept apart from
        // the session manager's, which uses the same scope without a group.
        k.storageController = components->storageControllerInAllUsersScopeWithGroup(std::string("Metrics"));
        // The settings controller is asked for by the name of the protocol, passed as the single
        // argument. Without a controller no bridge is made and k.settings stays as it was
        // constructed; the client identifier below is treated the same way when there is no app
        // info.
        auto settings = c.get<VNKSettingsController>("settingsControllerWithProtocol:", {Value(VNKSettings::protocol()->name)});
        if (settings) k.settings = std::make_shared<VNKMetricsEnabledSettingsBridge>(settings);
        if (k.appInfo) k.clientIdentifier = k.appInfo->clientIdentifier();
        return vn::make<VNKDefaultMetricsEngine>(std::move(k));
    });
    // Each event tells where video goes: to an external screen while the video engine's player
    // plays out to one, over AirPlay when the AirPlay manager has a connection. The local player
    // joins once both exist. The player's state belongs to the main thread: an event submitted
    // on another thread carries what the main thread last read.
    metricsEngine.injectProperty<VNKLocalPlayer>(
        "localPlayer", "localPlayer", [](VNKDefaultMetricsEngine& engine, std::shared_ptr<VNKLocalPlayer> player) {
            // The reader below is stored in the engine, so it holds the player weakly. Metrics
            // must not be what keeps a player alive.
            std::weak_ptr<VNKLocalPlayer> weakPlayer = player;
            // Shared by the two closures and outliving this function, hence the shared_ptr; atomic
            // because other threads load it while the main thread stores. std::atomic requires a
            // trivially copyable type, so a string added to VNKMetricsDisplayState would stop this
            // from compiling. Until the main thread has read once, other threads see a default
            // state.
            auto lastRead = std::make_shared<std::atomic<VNKMetricsDisplayState>>();
            auto read = [weakPlayer, lastRead] {
                VNKMetricsDisplayState display;
                auto player = weakPlayer.lock();
                // With the player gone the caller gets a default state, and lastRead keeps what
                // was stored before.
                if (!player) return display;
                // The engine is looked up at each read and not captured. Without a video engine,
                // or without a player inside it, external display simply reads as false; the
                // AirPlay route is asked of the local player and does not depend on either.
                auto video = std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(player->playbackEngineWithContentType(VNKContentTypeVideo));
                auto avPlayer = video ? video->player() : nullptr;
                display.externalDisplayActive = avPlayer && avPlayer->isExternalPlaybackActive();
                display.externalRouteActive = player->externalRouteActive();
                // Stored before returning, so an event from another thread that follows this one
                // sees the same pair of values. The two flags go in as one object and cannot be
                // mixed from two different reads.
                lastRead->store(display);
                return display;
            };
            engine.setLocalPlayer([read, lastRead] { return platform::runtime::Runtime::isMainThread() ? read() : lastRead->load(); });
        });
    // One monitor per playback engine; the session manager is the delegate of all three.
    r.define<VNKPlaybackEngineMonitor>("audioPlaybackMonitor").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKPlaybackEngineMonitor::initWithPlaybackEngine(c.get<VNKAudioPlaybackEngine>("audioPlaybackEngine"));
    });
    r.define<VNKPlaybackEngineMonitor>("imagePlaybackMonitor").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKPlaybackEngineMonitor::initWithPlaybackEngine(c.get<VNKImagePlaybackEngine>("imagePlaybackEngine"));
    });
    r.define<VNKPlaybackEngineMonitor>("videoPlaybackMonitor").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKPlaybackEngineMonitor::initWithPlaybackEngine(c.get<VNKVideoPlaybackEngine>("videoPlaybackEngine"));
    });
    r.define<VNKAppSessionManager>("appSessionManager").scope(Scope::Singleton).initializer([components](Container& c) {
        std::vector<std::shared_ptr<VNKPlaybackMonitor>> monitors;
        // The three monitor keys, in the order audio, image, video. A monitor that could not be
        // made is left out of the list, so the session manager receives no null entries but must
        // not count on a position meaning a particular engine.
        for (const char* key : {"audioPlaybackMonitor", "imagePlaybackMonitor", "videoPlaybackMonitor"})
            if (auto monitor = c.get<VNKPlaybackEngineMonitor>(key)) monitors.push_back(monitor);
        return vn::make<VNKAppSessionManager>(components->storageControllerInAllUsersScopeWithGroup(std::nullopt),
                                              c.get<VNKMetricsEngine>("metricsEngine"), std::move(monitors));
    });
}

// One class stands for two assemblies and picks its definitions by the name it was constructed
// with. The two strings compared here must match those in allAssemblies: under any other name
// nothing is registered, and the missing keys would show up only when something asks for them.
void VNKPlaceholderAssembly::registerKitDefinitions(Registry& r) {
    auto components = componentsFor(slot());
    if (name_ == "VNKPlaybackComponentAssembly") {
        // One shared factory: the engines' sessions, assets, player items and queue players.
        r.define<VNKPlaybackComponentFactory>("playbackComponentFactory").scope(Scope::Singleton).initializer([](Container& c) {
            // The reader is kept by the factory, so the settings are held weakly. Once they are
            // gone each setting reads as false, which is also how a setting that is off reads.
            std::weak_ptr<VNKAppSettings> settings = c.get<VNKAppSettings>("appSettings");
            auto readSetting = [settings](const std::string& key) {
                auto appSettings = settings.lock();
                return appSettings && appSettings->boolForKey(key);
            };
            // The local player, which says whether AirPlay is active, joins it once it exists.
            return vn::make<VNKPlaybackComponentFactory>(
                readSetting, std::make_shared<ContainerPlaybackOptionsProvider>(c), std::weak_ptr<VNKExternalRouteSource>(),
                std::make_shared<VNKServerManagerPlaybackServers>(c.get<VNKServerManager>("serverManager")),
                std::make_shared<ContainerServerProxyURLProvider>(c), std::make_shared<ContainerSyncedMetadataSource>(c));
        });
        // The engines all take their sessions, player items and queue players from the factory.
        // The engines refer to the local player weakly; it is set once both exist, which breaks
        // the cycle with the local player that holds them.
        auto setLocalPlayer = [](VNKPlaybackEngine& engine, std::shared_ptr<VNKLocalPlayer> player) {
            // The parameter is the engine base class, so one lambda serves the video, audio and
            // image engines. The cast narrows the player to the small role that engines know.
            engine.setLocalPlayer(std::static_pointer_cast<VNKEngineLocalPlayer>(player));
        };
        r.define<VNKVideoPlaybackEngine>("videoPlaybackEngine")
            .scope(Scope::Singleton)
            .initializer([](Container& c) {
                // The same factory is passed three times because the engine takes three separate
                // roles and this object fills them all. The player is deliberately no argument
                // here: fetching it would start the player's initializer, which asks for this
                // engine.
                auto factory = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory");
                return vn::make<VNKVideoPlaybackEngine>(factory, factory, factory);
            })
            .injectProperty<VNKLocalPlayer>("localPlayer", "localPlayer", setLocalPlayer);
        // A photo queue's clips play through a video engine of the image engine's own, new for each
        // request and without a local player (the image engine is its delegate).
        r.define<VNKVideoPlaybackEngine>("childVideoPlaybackEngine").scope(Scope::Prototype).initializer([](Container& c) {
            auto factory = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory");
            return vn::make<VNKVideoPlaybackEngine>(factory, factory, factory);
        });
        // Music: one gapless player; each queued track's data source makes its platform item
        // through the factory. The station skip limit is not wired in yet (no limit).
        r.define<VNKAudioPlaybackEngine>("audioPlaybackEngine")
            .scope(Scope::Singleton)
            .initializer([](Container& c) {
                auto factory = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory");
                // The synced metadata source here is a second instance beside the one in the
                // playback factory. Both look up "syncEngine" when asked, so they give the same
                // answers although they are separate objects.
                return vn::make<VNKAudioPlaybackEngine>(
                    factory, std::make_shared<VNKAudioDataSourceFactory>(factory, std::make_shared<ContainerSyncedMetadataSource>(c)),
                    std::make_shared<SkipNextCountLimit>(vn::make<VNKSkipNextCountLimiter>()));
            })
            .injectProperty<VNKLocalPlayer>("localPlayer", "localPlayer", setLocalPlayer);
        r.define<VNKImagePlaybackEngine>("imagePlaybackEngine")
            .scope(Scope::Singleton)
            .initializer([](Container& c) {
                // The child engine is fetched once, when this singleton is made, and then belongs
                // to it. It is a different object from the one under "videoPlaybackEngine", so
                // clips in a photo queue do not disturb the main video engine's state.
                return vn::make<VNKImagePlaybackEngine>(c.get<VNKPlaybackComponentFactory>("playbackComponentFactory"),
                                                        c.get<VNKVideoPlaybackEngine>("childVideoPlaybackEngine"));
            })
            .injectProperty<VNKLocalPlayer>("localPlayer", "localPlayer", setLocalPlayer);
    } else if (name_ == "VNKPlayerComponentAssembly") {
        // The players found on the local network: searched for on the player port as servers
        // are on theirs, from where server discovery searches and listens.
        const auto discovery = slot()->options.serverDiscovery;
        // The search goes to discovery.playerServicePort, the same value the advertizer in the
        // player manager's definition listens on. If one of the two took its port from elsewhere,
        // devices running this kit would stop finding each other. Answers come back on a port of
        // their own.
        r.define<VNKServiceFinder>("playerServiceFinder").scope(Scope::Singleton).initializer([components, discovery](Container&) {
            return VNKServiceFinder::create("PlayerService", discovery.searchHost, discovery.playerServicePort,
                                            discovery.playerSearchResponsePort, std::nullopt, discovery.bindAddress,
                                            components->storageControllerInCurrentUserScopeWithGroup(std::nullopt));
        });
        r.define<VNKDiscoveredResourceManager>("discoveredPlayerResourceManager")
            .scope(Scope::Singleton)
            .initializer([discovery](Container& c) {
                // This device's own player answers its searches too: it is never listed.
                auto player = c.get<VNKLocalPlayer>("localPlayer");
                // The local player's identifier when it has one, otherwise the process-wide client
                // identifier, which the player is itself created with when there is no app info.
                // Either way the filter has a real value to compare against.
                std::string ownIdentifier =
                    player && player->deviceIdentifier() ? *player->deviceIdentifier() : VNKUniqueClientIdentifier();
                // A suffix set in the options wins; an empty one means the domain that
                // VNKVornConnection gives by default.
                std::string secureDomain =
                    discovery.secureDomainSuffix.empty() ? VNKVornConnection::connectionDomain() : discovery.secureDomainSuffix;
                return VNKDiscoveredResourceManager::create(c.get<VNKServiceFinder>("playerServiceFinder"), VNKDeviceKind::Player,
                                                            discovery.discoveryScheduler, std::move(ownIdentifier),
                                                            std::move(secureDomain));
            });
        // The players: this device's, those published to the account, those found on the local
        // network, those proxied by a server and the cast receivers on the network.
        r.define<VNKPlayerManager>("playerManager").scope(Scope::Singleton).initializer([components, discovery](Container& c) {
            // One controller per source of players, each limited to devices of the player kind. A
            // manager that is null is skipped, so the player manager receives no empty
            // controllers. The cast receivers come last, since they already have a controller
            // under their own key.
            std::vector<std::shared_ptr<VNKResourceController>> controllers;
            for (const char* key : {"publishedResourceManager", "discoveredPlayerResourceManager", "proxiedResourceManager"})
                if (auto manager = c.get<VNKResourceManager>(key))
                    controllers.push_back(vn::make<VNKResourceController>(manager, VNKDeviceKind::Player));
            if (auto cast = c.get<VNKResourceController>("googleCastPlayerResourceController")) controllers.push_back(cast);
            auto localPlayer = c.get<VNKLocalPlayer>("localPlayer");
            // Answers the player searches, so it listens where they are sent.
            auto advertizer = VNKServiceAdvertizer::create("PlayerService", discovery.playerServicePort, discovery.bindAddress);
            // The manager takes the local player and the advertizer as arguments, so it can become
            // their delegate only after it exists; that is why the two setDelegate calls follow.
            // They come before the manager is returned, so nobody sees it with its callbacks
            // unconnected.
            auto manager = vn::make<VNKPlayerManager>("Player", components->storageControllerInCurrentUserScopeWithGroup(std::nullopt),
                                                      c.get<VNKRemoteControlServerProvider>("remoteControlServerProvider"),
                                                      c.get<VNKRemoteControlRouter>("remoteControlRouter"), std::move(controllers),
                                                      c.get<VNKDeviceComponentFactory>("deviceComponentFactory"), localPlayer, advertizer,
                                                      c.get<VNKServerManager>("serverManager"), c.get<VNKCloudDevice>("cloud"));
            // Both hold the manager weakly: it owns them.
            if (localPlayer) localPlayer->VNKPlayer::setDelegate(std::static_pointer_cast<VNKPlayerDelegate>(manager));
            advertizer->setDelegate(manager);
            manager->setServiceAdvertizerSettings(std::make_shared<VNKDeviceManagerAppSettings>());
            return manager;
        });
        // Cast receivers that can run our receiver application become players; the scanner scans
        // only while a refresh of the player manager keeps active discovery on.
        r.define<VNKCastDeviceScanner>("castDeviceScanner").scope(Scope::Singleton).initializer([](Container&) {
            return vn::make<VNKCastDeviceScanner>(VNKCastPlayerUtils::vornCastAppID());
        });
        // Cast receivers pass through three definitions: the scanner finds devices, this manager
        // turns them into resources, and the controller below limits them to players. The player
        // manager picks up the last of the three.
        r.define<VNKGoogleCastResourceManager>("googleCastPlayerResourceManager").scope(Scope::Singleton).initializer([](Container& c) {
            return VNKGoogleCastResourceManager::initWithCastDeviceScanner(c.get<VNKCastDeviceScanner>("castDeviceScanner"));
        });
        r.define<VNKResourceController>("googleCastPlayerResourceController").scope(Scope::Singleton).initializer([](Container& c) {
            return vn::make<VNKResourceController>(c.get<VNKGoogleCastResourceManager>("googleCastPlayerResourceManager"),
                                                   VNKDeviceKind::Player);
        });
        // The companion receiver: controllers on the network drive the local player through the
        // router and follow it through the controller registry's generators.
        r.define<VNKRemoteControllerManager>("remoteControllerManager").scope(Scope::Singleton).initializer([](Container& c) {
            auto factory = std::make_shared<VNKPlayerRemoteControllerTimelineGeneratorFactory>(c.get<VNKLocalPlayer>("localPlayer"),
                                                                                               c.get<VNKAppInfo>("appInfo"));
            // Receives the one timeline generation manager, the same that already holds the server
            // generator, so reports to servers and reports to remote controllers are driven from
            // one place.
            return vn::make<VNKRemoteControllerManager>(c.get<VNKTimelineGenerationManager>("timelineGenerationManager"), factory);
        });
        r.define<VNKRemoteControlServerProvider>("remoteControlServerProvider").scope(Scope::Singleton).initializer([](Container& c) {
            return vn::make<VNKRemoteControlServerProvider>(c.get<VNKServerManager>("serverManager"), c.get<VNKCloudDevice>("cloud"),
                                                            c.get<VNKTransientServerFactory>("transientServerFactory"));
        });
        r.define<VNKRemoteControlRouter>("remoteControlRouter").scope(Scope::Singleton).initializer([](Container& c) {
            // Kept in locals because the schedulers and the controller manager are needed twice,
            // by the router and by its command handlers. Both have to work on the same registry of
            // controllers, or a command would concern a controller the router does not know.
            auto schedulers = c.get<VNKGCDSchedulerFactory>("gcdSchedulerFactory");
            auto controllers = c.get<VNKRemoteControllerManager>("remoteControllerManager");
            auto router = vn::make<VNKRemoteControlRouter>(schedulers, c.get<VNKAppInfo>("appInfo"), controllers);
            // The handlers are registered before the router leaves its initializer, so whoever
            // gets the router gets it ready for commands. They act on the local player and find
            // the servers for playback through the server provider.
            router->registerCommandHandlers(
                VNKRemoteControlCommandHandlersForPlayer(schedulers, c.get<VNKLocalPlayer>("localPlayer"), controllers,
                                                         c.get<VNKRemoteControlServerProvider>("remoteControlServerProvider")));
            return router;
        });
        // This device's player; the video and audio engines join it with their own assembly.
        r.define<VNKLocalPlayer>("localPlayer").scope(Scope::Singleton).initializer([](Container& c) {
            // With no app info the client identifier falls back to the process-wide one and the
            // name to an empty string, so a player can still be made and described.
            auto info = c.get<VNKAppInfo>("appInfo");
            auto player = VNKLocalPlayer::create(
                c.get<VNKAccountController>("accountController"), nullptr,
                VNKLocalPlayer::localPlayerDeviceDescriptor(info ? info->clientIdentifier() : VNKUniqueClientIdentifier(),
                                                            info ? info->deviceName().value_or("") : ""),
                nullptr, c.get<VNKPlayQueueGroup>("playQueueGroup"), c.get<VNKPlayRequestEvaluatorFactory>("playRequestEvaluatorFactory"),
                c.get<VNKAirPlayManager>("airPlayManager"));
            // Asking for the engines here creates them if need be. It does not loop, because their
            // initializers take the playback factory and leave the player out; the player reaches
            // them as an injected property. The engines must be set before the player is returned,
            // as the metrics reader looks up the video engine through it.
            player->setPlaybackEnginesFromArray({c.get<VNKImagePlaybackEngine>("imagePlaybackEngine"),
                                                 c.get<VNKVideoPlaybackEngine>("videoPlaybackEngine"),
                                                 c.get<VNKAudioPlaybackEngine>("audioPlaybackEngine")});
            // The engines' factory exists by now (each engine holds it); it asks the player whether
            // AirPlay is active before it rewrites a URL. Setting it from the factory's own
            // definition would run inside the first engine's initializer and loop back to it.
            if (auto factory = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory"))
                factory->setLocalPlayer(std::static_pointer_cast<VNKExternalRouteSource>(player));
            return player;
        });
        // The local player's reports to the servers of its items.
        r.define<VNKServerTimelineGenerator>("serverTimelineGenerator").scope(Scope::Singleton).initializer([](Container& c) {
            return vn::make<VNKServerTimelineGenerator>(c.get<VNKLocalPlayer>("localPlayer"), 5.0);
        });
        r.define<VNKTimelineGenerationManager>("timelineGenerationManager").scope(Scope::Singleton).initializer([](Container& c) {
            // The server generator is added before the manager is handed out, so reports to
            // servers are in place from the start. Generators for remote controllers come from the
            // remote controller manager, which is given this same object.
            auto manager = vn::make<VNKTimelineGenerationManager>();
            manager->addGenerator(c.get<VNKServerTimelineGenerator>("serverTimelineGenerator"));
            return manager;
        });
        // One for the process: the application controller keeps it.
        r.define<platform::runtime::Object>("playerBackgroundTaskManager").scope(Scope::Singleton).initializer([](Container& c) {
            // Cast to the plain object type to match the definition. Whoever keeps it needs no
            // knowledge of the class, and a request under this key has to name the same base type.
            return std::static_pointer_cast<platform::runtime::Object>(
                vn::make<VNKPlayerBackgroundTaskManager>(c.get<VNKLocalPlayer>("localPlayer")));
        });
        // Watched video time since the last stop, read by the post-play screen.
        r.define<VNKVideoPlaybackTimeController>("videoPlaybackTimeController").scope(Scope::Singleton).initializer([](Container& c) {
            // Attached to the local player alone, so time watched on a remote player does not come
            // from here.
            return VNKVideoPlaybackTimeController::initWithPlayer(c.get<VNKLocalPlayer>("localPlayer"));
        });
        // The queues and the evaluator factory belong to this assembly, yet the device factory in
        // VNKAssembly needs them too and finds them by key. Leaving this assembly out would
        // therefore also affect the players that the device factory makes.
        definePlayQueues(r, componentsFor(slot()));
    }
}

// A function-local static: made at the first call, by one thread even if several arrive at once,
// and then kept until the process ends. It writes to standard error, while the console sink below
// writes to standard output.
std::shared_ptr<VNKFormattingLogSink> VNKFormattingLogSink::sharedSystemLogSink() {
    static auto sink = std::make_shared<VNKFormattingLogSink>(Stream::StandardError);
    return sink;
}

std::shared_ptr<VNKFormattingLogSink> VNKFormattingLogSink::sharedConsoleSink() {
    static auto sink = std::make_shared<VNKFormattingLogSink>(Stream::StandardOutput);
    return sink;
}

// Returns a copy of the shared pointer taken under the lock. The caller can go on using that
// formatter after another thread has set a new one.
std::shared_ptr<VNKLogFormatter> VNKFormattingLogSink::logFormatter() const {
    std::lock_guard g(m_);
    return formatter_;
}

// The lock covers just the exchange of the pointer. A write that fetched the old formatter a
// moment earlier finishes its line with it.
void VNKFormattingLogSink::setLogFormatter(std::shared_ptr<VNKLogFormatter> formatter) {
    std::lock_guard g(m_);
    formatter_ = std::move(formatter);
}

// The formatter is fetched through the locking getter, and the formatting itself runs without the
// lock, so a slow formatter does not block setLogFormatter. With no formatter set, the bare
// message is written.
void VNKFormattingLogSink::write(const platform::log::LogMessage& message) {
    auto formatter = logFormatter();
    std::string line = formatter ? formatter->formatLogMessage(message) : message.message;
    // Makes sure the line ends in a newline without doubling one: "ready" gains one, "ready\n"
    // stays as it is, and an empty text becomes a blank line. The test for empty must come first,
    // because back() on an empty string is undefined. Adding the newline before the call lets the
    // whole line go out in one fputs.
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stream_ == Stream::StandardError ? stderr : stdout);
}
