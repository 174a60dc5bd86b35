/*
 * Fills a dependency container's registry with recipes for the kit's web request handlers, feature
 * assistants, camera-upload stack and content controllers. A recipe joins a string key to a
 * lifetime and a lambda, and the lambda fetches its collaborators from the container by their own
 * keys, so keys and argument positions must agree between the asking and the defining side. Two
 * adapter classes present the container as the provider interfaces that camera roll and camera
 * upload expect, and they hold it weakly. The camera-upload engine and its assets controller need
 * each other, so one of those two links is made by property injection instead of in an
 * initializer.
 */
#include "kit/core/VNKCoreComponentAssemblies.h"

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/Foundation/VNKMessageForwardingAssistant.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/camera-upload/VNKCameraRollDefinitions.h"
#include "kit/camera-upload/VNKCameraUploadController.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKChannelsAndTags.h"
#include "kit/content/VNKDiscoverController.h"
#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/content/VNKPlaylistListController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKSearchController.h"
#include "kit/content/VNKTimelineContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/core/VNKCameraRollRequestHandler.h"
#include "kit/core/VNKNanoServerRequestHandler.h"
#include "kit/core/VNKServerProxyRequestHandler.h"
#include "kit/core/VNSManager.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEngineCore.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKRecordingSchedule.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"
#include "kit/servermanager/VNKDeviceManagerAppSettings.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "platform/foundation/Application.h"

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// The container in the role of the camera roll's processor provider.
class ContainerProcessorProvider : public VNKCameraRollAssetsProcessorProvider {
public:
    // The container must already be owned by a shared_ptr when this runs. Otherwise weak_from_this
    // gives an empty pointer, and every later request through this provider answers null.
    explicit ContainerProcessorProvider(Container& container) : container_(container.weak_from_this()) {}
    // Asks the container again on each call and keeps no processor itself, so the scope of the
    // recipe behind the key decides whether the caller gets a new one. Answers null once the
    // container is gone.
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithAssetType(int64_t assetType) override {
        auto container = container_.lock();
        return container ? container->get<VNKCameraRollAssetsProcessor>("assetsProcessorWithAssetType:", {Value(assetType)}) : nullptr;
    }

private:
    // Weak because of a cycle: the assets controller is a singleton of the container and is handed
    // one of these providers, so a strong pointer here could keep the container alive through an
    // object it owns.
    std::weak_ptr<Container> container_;
};

// The container in the role of the controller assembly, for the engine's library lists and the
// assets controller's facade.
class ContainerControllerProvider : public VNKLibraryListControllerProvider,
                                    public VNKCameraUploadControllerProvider,
                                    public VNKPlaylistListControllerProvider {
public:
    // Same precondition as in the processor provider: the container has to be under shared
    // ownership already, or all the methods below answer null.
    explicit ContainerControllerProvider(Container& container) : container_(container.weak_from_this()) {}
    std::shared_ptr<VNKLibraryListController> libraryListControllerWithContentSource(
        const std::shared_ptr<VNKContentSource>& contentSource) override {
        auto container = container_.lock();
        // A Value carries a runtime Object, and the content source interface does not convert to
        // one by itself, hence the cast across. The recipe casts back to VNKContentSource on its
        // side. A source that is no runtime Object ends as null here, before the container is
        // asked.
        auto object = std::dynamic_pointer_cast<platform::runtime::Object>(contentSource);
        if (!container || !object) return nullptr;
        return container->get<VNKLibraryListController>("libraryListControllerWithContentSource:", {Value(object)});
    }
    // The recipe behind this key is a prototype over the singleton engine, so two calls give two
    // controllers that work on the same engine. The first call may build the engine and all it
    // depends on.
    std::shared_ptr<VNKCameraUploadController> cameraUploadController() override {
        auto container = container_.lock();
        return container ? container->get<VNKCameraUploadController>("cameraUploadController") : nullptr;
    }
    std::shared_ptr<VNKPlaylistListController> playlistListControllerWithHubController(
        const std::shared_ptr<VNKHubController>& hubController) override {
        auto container = container_.lock();
        // The hub controller goes into the Value as it is, without the cast a content source
        // needs, so a null check is enough before the lookup.
        if (!container || !hubController) return nullptr;
        return container->get<VNKPlaylistListController>("playlistListControllerWithHubController:", {Value(hubController)});
    }
    std::shared_ptr<VNKPlaylistListController> playlistListControllerWithContentSource(
        const std::shared_ptr<VNKContentSource>& contentSource) override {
        auto container = container_.lock();
        auto object = std::dynamic_pointer_cast<platform::runtime::Object>(contentSource);
        if (!container || !object) return nullptr;
        return container->get<VNKPlaylistListController>("playlistListControllerWithContentSource:", {Value(object)});
    }
    std::shared_ptr<VNKPlaylistListController> playlistListControllerWithContentSourceFolder(
        const std::shared_ptr<VNKContentSource>& contentSource, const std::shared_ptr<VNKPlaylistFolder>& folder) override {
        auto container = container_.lock();
        auto object = std::dynamic_pointer_cast<platform::runtime::Object>(contentSource);
        // The folder is required on this path. The recipe itself would accept a null folder and
        // pass it to the controller, so this check is what makes a null folder answer null here;
        // the list without a folder has its own method above.
        if (!container || !object || !folder) return nullptr;
        return container->get<VNKPlaylistListController>(
            "playlistListControllerWithContentSource:folder:",
            {Value(object), Value(std::static_pointer_cast<platform::runtime::Object>(folder))});
    }

private:
    std::weak_ptr<Container> container_;
};

// Camera-upload storage: a new storage controller on the group "CameraUpload" of the all-users
// scope for each receiver, so camera upload outlives a change of user.
std::shared_ptr<VNKStorageController> cameraUploadStorage(Container& c) {
    // The group name is the same constant that names the ownership and transfer managers below.
    // The three users of this helper each get their own controller object, and what they have in
    // common is the group, not the object.
    return c.get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:",
                                       {Value(std::string(VNKCameraRollComponentAssembly::kCameraUploadName))});
}

}  // namespace

// The lambdas look up their keys when they run, not when they are defined, so a recipe may name a
// key that is defined further down or by another assembly.
void VNKFeaturesComponentAssembly::registerKitDefinitions(Registry& r) {
    r.define<VNKWebServer>("webServer").scope(Scope::Singleton).initializer([](Container& c) {
        // The embedded server manager and the proxy handler below fetch this same key. The
        // singleton scope is what puts them on one server; with a new server for each request they
        // would work on different ones.
        return VNKWebServer::create(c.get<VNKAppInfo>("appInfo"), c.get<VNKAccountManager>("accountManager"), VNKLocalPorts::shared());
    });
    // None when the seed cannot be installed; the next request tries again.
    r.define<VNSManager>("vornMediaServerManager").scope(Scope::Singleton).initializer([](Container&) { return VNSManager::create(); });
    // The media server manager can be null here, as its own recipe gives none when the seed cannot
    // be installed. It is passed on unchecked, and this singleton is built with whatever it got at
    // that moment.
    r.define<VNKEmbeddedServerManager>("embeddedServerManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKEmbeddedServerManager::create(c.get<VNKWebServer>("webServer"), c.get<VNSManager>("vornMediaServerManager"));
    });
    // Defined under the base type VNKWebRequestHandler, as are the other handlers, so the key
    // alone tells them apart. The player manager comes out of the container untyped and is then
    // cast to the role the handler needs.
    r.define<VNKWebRequestHandler>("nanoServerRequestHandler").scope(Scope::Singleton).initializer([](Container& c) {
        // The reader lambda captures this shared pointer by value, so the settings object lives as
        // long as any copy of the reader does. Each handler recipe makes a settings object of its
        // own.
        auto settings = std::make_shared<VNKDeviceManagerAppSettings>();
        return std::make_shared<VNKNanoServerRequestHandler>(
            c.get<VNKAppInfo>("appInfo"), VNKAppRoles::as<VNKAppPlayerManager>(c.instance("playerManager")),
            [settings](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath); });
    });
    // Takes the local server and the local player as collaborators, so asking for the publisher
    // also asks the container for both of them.
    r.define<VNKWebRequestHandler>("resourcePublisher").scope(Scope::Singleton).initializer([](Container& c) {
        auto settings = std::make_shared<VNKDeviceManagerAppSettings>();
        return vn::make<VNKResourcePublisher>(
            c.get<VNKAppInfo>("appInfo"), c.get<VNKLocalServer>("localServer"), c.get<VNKLocalPlayer>("localPlayer"),
            [settings](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath); });
    });
    r.define<VNKWebRequestHandler>("serverProxyRequestHandler").scope(Scope::Singleton).initializer([](Container& c) {
        // Only a weak pointer goes into the lookup, so the proxy handler does not prolong the
        // server manager's life; something else has to keep the manager. The lookup locks it anew
        // on each call.
        std::weak_ptr<VNKServerManager> servers = c.get<VNKServerManager>("serverManager");
        auto lookup = [servers](const std::string& identifier, bool transient) -> std::shared_ptr<VNKDeviceBase> {
            auto manager = servers.lock();
            // A manager that is gone and an identifier it does not know can both reach the handler
            // as a null device, so the handler cannot tell the two apart by the result.
            return manager ? manager->deviceWithIdentifierTransient(identifier, transient) : nullptr;
        };
        return std::make_shared<VNKServerProxyRequestHandler>(lookup, c.get<VNKWebServer>("webServer"));
    });
    // Every assistant is new: pooled within one request by its participant's address, a
    // participant made where a gone one lived would be handed the gone one's assistant.
    r.defineOption(
        "featureAssistantOfKind:forParticipant:", 0,
        {{Value(std::string(NSNotificationCenterAssistant::staticClassName())), "notificationCenterAssistantWithParticipant:"},
         {Value(std::string(VNKMessageForwardingAssistant::staticClassName())), "messageForwardingAssistantWithParticipant:"},
         {Value(std::string(VNKMetricsAssistant::staticClassName())), "metricsAssistantWithParticipant:"},
         {Value(std::string(VNKRemoteFeatureManagerAssistant::staticClassName())), "remoteFeatureManagerAssistantWithParticipant:"},
         {Value(std::string(VNKSchedulingAssistant::staticClassName())), "schedulingAssistantWithParticipant:"},
         {Value(std::string(VNKSettingsAssistant::staticClassName())), "settingsAssistantWithParticipant:"}});
    // Reached by its own key or through the option above, which picks a recipe by the class name
    // in argument 0. For example, VNKMetricsAssistant's class name with a participant leads here,
    // where the participant is read at index 0, not 1.
    r.define<VNKFeatureAssistant>("metricsAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The check for an empty list comes before the index, so a request without arguments
            // builds an assistant with a null participant instead of reading past the end. The
            // other assistant recipes do the same.
            return std::make_shared<VNKMetricsAssistant>(a.empty() ? nullptr : a[0].object(), c.get<VNKMetricsEngine>("metricsEngine"));
        });
    r.define<VNKFeatureAssistant>("remoteFeatureManagerAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The participant is new with each request while the feature manager is the singleton
            // below, so all these assistants consult the same set of features.
            return std::make_shared<VNKRemoteFeatureManagerAssistant>(a.empty() ? nullptr : a[0].object(),
                                                                      c.get<VNKRemoteFeatureManager>("remoteFeatureManager"));
        });
    r.define<VNKRemoteFeatureManager>("remoteFeatureManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The group argument is filled with an empty Value instead of being left out. The storage
        // is fetched once, when the singleton is built, and it is of the current user's scope,
        // unlike the all-users scope of camera upload.
        return vn::make<VNKRemoteFeatureManager>(c.get<VNKCloud>("cloud"),
                                                 c.get<VNKStorageController>("storageControllerInCurrentUserScopeWithGroup:", {Value()}));
    });
    r.define<VNKFeatureAssistant>("schedulingAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // What the assistant gets is the factory, not a ready scheduler, so the recipe does
            // not settle which scheduler the participant will use.
            return std::make_shared<VNKSchedulingAssistant>(a.empty() ? nullptr : a[0].object(),
                                                            c.get<VNKGCDSchedulerFactory>("gcdSchedulerFactory"));
        });
    // Needs nothing from the container, so the participant is its only dependency. The message
    // forwarding assistant below is built in the same way.
    r.define<VNKFeatureAssistant>("notificationCenterAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) {
            return std::make_shared<NSNotificationCenterAssistant>(a.empty() ? nullptr : a[0].object());
        });
    r.define<VNKFeatureAssistant>("messageForwardingAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) {
            return std::make_shared<VNKMessageForwardingAssistant>(a.empty() ? nullptr : a[0].object());
        });
    r.define<VNKFeatureAssistant>("settingsAssistantWithParticipant:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // Receives the whole setting assembly instead of an object looked up by key, so this
            // recipe depends on VNKSettingComponentAssembly being part of the container.
            return VNKSettingsAssistant::initWithParticipant(a.empty() ? nullptr : a[0].object(),
                                                             c.assembly<VNKSettingComponentAssembly>());
        });
}

// These recipes form one stack. The ownership and transfer managers sit at the bottom, the engine
// joins them with its environment, and the assets controller supplies the engine with the camera
// roll. The parts that hold common state are singletons, so every asker works on the same uploads.
void VNKCameraRollComponentAssembly::registerKitDefinitions(Registry& r) {
    VNKRegisterCameraRollDefinitions(r);
    // A prototype, yet the engine still has one storage manager of its own, because its singleton
    // recipe asks for it once. Another asker gets a different object over the same storage group.
    r.define<VNKCameraUploadStorageManager>("cameraUploadStorageManager").scope(Scope::Prototype).initializer([](Container& c) {
        return std::make_shared<VNKCameraUploadStorageManager>(cameraUploadStorage(c));
    });
    // The environment of the engine takes this same instance, so ownership seen through the
    // container and through the engine agrees.
    r.define<VNKOwnershipManager>("cameraUploadOwnershipManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKOwnershipManager::initWithNameStorageControllerAccountController(kCameraUploadName, cameraUploadStorage(c),
                                                                                   c.get<VNKAccountController>("accountController"));
    });
    r.define<VNKDataTransferManager>("cameraUploadDataTransferManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The device manager made here has no key of its own. The engine recipe gets at it through
        // the transfer manager's deviceManager, and a second one created elsewhere would hand out
        // other device objects. The cellular setting is passed as a key, for the settings adapter
        // beside it to read.
        return VNKDataTransferManager::create(
            kCameraUploadName, VNKServerTransferDeviceManager::create(c.get<VNKServerManager>("serverManager")), cameraUploadStorage(c),
            std::make_shared<VNKAppSettingsTransferSettings>(c.get<VNKAppSettings>("appSettings")), kCellularDataSettingKey,
            kMaximumConnectionsPerHost);
    });
    r.define<VNKCameraUploadEngine>("cameraUploadEngine")
        .scope(Scope::Singleton)
        .initializer([](Container& c) -> std::shared_ptr<VNKCameraUploadEngine> {
            // Fetched before the environment is assembled, since both the environment and the
            // engine need it: the one for its device manager, the other as a whole.
            auto transfers = c.get<VNKDataTransferManager>("cameraUploadDataTransferManager");
            auto servers = c.get<VNKServerManager>("serverManager");
            VNKCameraUploadKitEnvironment::Collaborators k;
            k.accountController = c.get<VNKAccountController>("accountController");
            k.ownershipManager = c.get<VNKOwnershipManager>("cameraUploadOwnershipManager");
            // The cast gives null as well when the transfer manager has a device manager of
            // another class, so transferDevices is set only for the kind that the transfer recipe
            // above creates.
            k.serverManager = servers;
            // The transfer manager's own device manager, so both hand out one device per server.
            k.transferDevices = transfers ? std::dynamic_pointer_cast<VNKServerTransferDeviceManager>(transfers->deviceManager()) : nullptr;
            k.appSettings = c.get<VNKAppSettings>("appSettings");
            // The provider holds the container weakly, so the singleton engine does not own its
            // container through the environment.
            k.libraryListControllers = std::make_shared<ContainerControllerProvider>(c);
            k.metricsEngine = c.get<VNKMetricsEngine>("metricsEngine");
            // The collaborators are moved into the environment, so k has to be complete by this
            // line and must not be read after it.
            auto environment = VNKCameraUploadKitEnvironment::create(std::move(k));
            auto engine = VNKCameraUploadEngine::create(environment, platform::foundation::Application::sharedApplication(), transfers,
                                                        c.get<VNKCameraUploadStorageManager>("cameraUploadStorageManager"));
            // The engine takes the environment at creation, so the environment has to exist first
            // and learns of its engine only now. Until this line it has none attached, and code
            // that runs inside the engine's create cannot reach the engine through it.
            environment->attachEngine(engine);
            return engine;
        })
        // The camera roll as the engine reads it; the engine holds it weakly, the container keeps it.
        .injectProperty<VNKCameraUploadAssetsController>(
            "dataSource", "cameraUploadAssetsController",
            [](VNKCameraUploadEngine& engine, std::shared_ptr<VNKCameraUploadAssetsController> assets) { engine.setDataSource(assets); });
    // Circular with the engine: this initializer asks for the engine, and the engine's dataSource
    // property asks for this controller. When the engine is requested first, its initializer runs,
    // the property then asks for this key, and the lambda here asks for the engine again, which
    // must by then be found already made. Moving the property into the engine's initializer would
    // leave each waiting for the other.
    r.define<VNKCameraUploadAssetsController>("cameraUploadAssetsController").scope(Scope::Singleton).initializer([](Container& c) {
        auto engine = c.get<VNKCameraUploadEngine>("cameraUploadEngine");
        // Passing the provider instead of a finished upload controller puts that lookup off. The
        // cameraUploadController recipe needs the engine, which may still be in the middle of its
        // own setup while this runs.
        auto provider = std::make_shared<ContainerControllerProvider>(c);
        // Without an engine the controller is still built, with a null environment.
        return VNKCameraUploadAssetsController::initWithCameraRollAssetProcessorProvider(
            std::make_shared<ContainerProcessorProvider>(c), provider, engine ? engine->environment() : nullptr);
    });
    // A new handler for each request: the launch asks once.
    r.define<VNKWebRequestHandler>("cameraRollRequestHandler").scope(Scope::Prototype).initializer([](Container& c) {
        // The handler keeps its item descriptions in a map of its own, so a second handler from
        // this recipe would start with an empty one and would not see what the first has
        // collected.
        auto settings = std::make_shared<VNKDeviceManagerAppSettings>();
        return std::make_shared<VNKCameraRollRequestHandler>(
            [settings](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath); },
            std::make_shared<ContainerProcessorProvider>(c), c.get<VNKWifiConnectionManager>("wifiConnectionManager"),
            VNKAppRoles::as<VNKAppPlayerManager>(c.instance("playerManager")));
    });
}

// All of these are prototypes: a screen gets its own controller, and only the managers underneath
// are shared. The recipes that take arguments read them by position and cast them to the expected
// type, and an absent or unsuitable main argument gives null instead of a controller over nothing,
// so callers have to check the result.
void VNKControllerAssembly::registerKitDefinitions(Registry& r) {
    // Every consumer of camera upload gets a controller of its own over the one engine.
    r.define<VNKCameraUploadController>("cameraUploadController").scope(Scope::Prototype).initializer([](Container& c) {
        auto engine = c.get<VNKCameraUploadEngine>("cameraUploadEngine");
        // The engine is looked up first because the controller is only a front for it; no engine
        // means no controller.
        return engine ? VNKCameraUploadController::initWithCameraUploadEngine(engine) : nullptr;
    });
    r.define<VNKLibraryListController>("libraryListControllerWithContentSource:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) -> std::shared_ptr<VNKLibraryListController> {
            // Undoes the cast that ContainerControllerProvider made to put the source into a
            // Value. An object of another class becomes null here, and the next line ends the
            // request.
            auto source = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKContentSource>(a[0].object());
            if (!source) return nullptr;
            return vn::make<VNKLibraryListController>(c.get<VNKLibraryManager>("libraryManager"), source);
        });
    r.define<VNKLibraryDiscoverController>("libraryDiscoverControllerWithLibrary:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) -> std::shared_ptr<VNKLibraryDiscoverController> {
            // The argument is the library itself, not its content source, and it must be a
            // VNKLibrary. The account controller is fetched only after that check has passed.
            auto library = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKLibrary>(a[0].object());
            if (!library) return nullptr;
            return vn::make<VNKLibraryDiscoverController>(c.get<VNKAccountController>("accountController"), library);
        });
    // A photo library's timeline, over the library's cluster answer; the library's browse
    // controller, when given, stands for it in sync items.
    r.define<VNKTimelineContentController>("timelineContentControllerWithLibrary:libraryController:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKTimelineContentController> {
            auto library = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKLibrary>(a[0].object());
            // The path is empty in two cases, with no library and with a library that has no
            // cluster path, so the single check below covers both. It also makes the later uses of
            // library valid, since a path exists only when the library does.
            auto path = library ? VNKTimelineContentController::clusterPathForLibrary(*library) : std::nullopt;
            if (!path) return nullptr;
            auto controller = vn::make<VNKTimelineContentController>(library->contentSource(), *path);
            controller->setLibrary(library);
            // With one argument the setter is not called at all. With two it is called even if the
            // second is null or of another class, and then it receives null.
            if (a.size() > 1) controller->setLibraryController(std::dynamic_pointer_cast<VNKLibraryBrowseController>(a[1].object()));
            return controller;
        });
    // A new search controller for each search screen, over the one server manager.
    r.define<VNKSearchController>("searchController").scope(Scope::Prototype).initializer([](Container& c) {
        return vn::make<VNKSearchController>(c.get<VNKServerManager>("serverManager"));
    });
    // A new playlist list for each request, with the app's URI generator.
    r.define<VNKPlaylistListController>("playlistListControllerWithHubController:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) -> std::shared_ptr<VNKPlaylistListController> {
            // The hub variant differs from the two below only in what the list is built over; the
            // key chooses the constructor, not the type of the argument.
            auto hub = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKHubController>(a[0].object());
            if (!hub) return nullptr;
            return vn::make<VNKPlaylistListController>(c.get<VNKURIGenerator>("URIGenerator"), hub);
        });
    r.define<VNKPlaylistListController>("playlistListControllerWithContentSource:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) -> std::shared_ptr<VNKPlaylistListController> {
            auto source = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKContentSource>(a[0].object());
            if (!source) return nullptr;
            return vn::make<VNKPlaylistListController>(c.get<VNKURIGenerator>("URIGenerator"), source);
        });
    r.define<VNKPlaylistListController>("playlistListControllerWithContentSource:folder:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) -> std::shared_ptr<VNKPlaylistListController> {
            auto source = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKContentSource>(a[0].object());
            // The size is tested against 2 because the folder sits at index 1. With one argument
            // the folder is null, and the controller is still built as long as the source is
            // valid.
            auto folder = a.size() < 2 ? nullptr : std::dynamic_pointer_cast<VNKPlaylistFolder>(a[1].object());
            if (!source) return nullptr;
            return vn::make<VNKPlaylistListController>(c.get<VNKURIGenerator>("URIGenerator"), source, folder);
        });
    // A new channel list for each request, over the given content source.
    r.define<VNKChannelListController>("channelListControllerForContentSource:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKChannelListController> {
            // The content source is the only input, so nothing is fetched from the container. Two
            // requests with the same source give two separate lists.
            auto source = a.empty() ? nullptr : std::dynamic_pointer_cast<VNKContentSource>(a[0].object());
            if (!source) return nullptr;
            return vn::make<VNKChannelListController>(source);
        });
    // A recording's controller, for an item, an existing subscription or a scheduled operation.
    r.define<VNKMediaSubscriptionController>("mediaSubscriptionControllerForMetadata:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKMediaSubscriptionController> {
            // The three subscription recipes return the same class and differ in the factory they
            // call, so the key has to match the kind of object passed: an item here, a
            // subscription or a grab operation below. An argument that does not read as that model
            // gives null.
            auto item = a.empty() ? nullptr : a[0].objectAs<VNKMetadata>();
            return item ? VNKMediaSubscriptionController::initWithMetadata(item) : nullptr;
        });
    r.define<VNKMediaSubscriptionController>("mediaSubscriptionControllerForMediaSubscription:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKMediaSubscriptionController> {
            // This one starts from a subscription that already exists, so the model goes straight
            // to the controller with no item in between.
            auto subscription = a.empty() ? nullptr : a[0].objectAs<VNKMediaSubscriptionModel>();
            return subscription ? VNKMediaSubscriptionController::initWithSubscription(subscription) : nullptr;
        });
    r.define<VNKMediaSubscriptionController>("mediaSubscriptionControllerForMediaGrabOperation:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) -> std::shared_ptr<VNKMediaSubscriptionController> {
            // Reads a grab operation, not the subscription it may belong to; passing a
            // subscription model under this key does not fit the type read here.
            auto operation = a.empty() ? nullptr : a[0].objectAs<VNKMediaGrabOperationModel>();
            return operation ? VNKMediaSubscriptionController::initWithGrabOperation(operation) : nullptr;
        });
}
