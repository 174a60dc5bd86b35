/*
 * Registers the app's objects in a dependency container under string keys, each with a scope and
 * an initializer that builds it when it is asked for. VNVornAssembly::registerDefinitions runs the
 * define helpers, then turns a table of rows into VNAppPlaceholder definitions and adds a few more
 * of its own. Initializers find their collaborators by key, either with c.get or through
 * argumentValue, which gives nil for a key that has no definition. Closures that outlive an
 * initializer hold the container weakly and look keys up again on each call. AppProviderHub offers
 * the same lookups as typed methods, and the logging assembly at the end sets up the log sinks in
 * the same way.
 */
#include "app/shell/VNAppAssemblies.h"

#include "app/actions/VNContextMenuStubs.h"
#include "app/firstrun/VNFirstRunStorage.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/firstrun/VNTutorialViewManager.h"
#include "app/links/VNKitLinkEnvironments.h"
#include "app/menu/VNNavigationMenuViewController.h"
#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/services/VNAnnouncementToast.h"
#include "app/services/VNAnnouncementsViewModel.h"
#include "app/services/VNContentSourceList.h"
#include "app/services/VNDeviceServices.h"
#include "app/services/VNRatingPrompt.h"
#include "app/services/VNRelayNotice.h"
#include "app/services/VNServerUpdates.h"
#include "app/settings/VNSettingsStubs.h"
#include "app/shell/VNAnnouncementsViewController.h"
#include "app/shell/VNAppSettings.h"
#include "app/shell/VNAppViewController.h"
#include "app/shell/VNCrashReportingManager.h"
#include "app/shell/VNModalNavigationControllers.h"
#include "app/shell/VNNavigationController.h"
#include "app/shell/VNNavigationMenuPresenter.h"
#include "app/shell/VNNetworkLogManager.h"
#include "app/shell/VNNotificationsManager.h"
#include "app/shell/VNRootViewController.h"
#include "app/shell/VNViewModelPresenter.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKOnlinePlaylistController.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/logging/VNKLogFormatter.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKLibrary.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servermanager/VNKContentSourceListController.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/CrashReporter.h"
#include "platform/log/LogFacility.h"
#include "platform/log/RemoteSyslogSink.h"
#include "platform/log/RotatingFileSink.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/NetGuard.h"

#include <cstdlib>

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Instance;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// Where an initializer argument comes from, as the assembly's rows name it:
//   "key"            the definition of that key (a kit key that has not landed yet gives nil)
//   "@container"     the container as provider (an AppProviderHub)
//   "@application"   the shared application
//   "@storage"       the storage of the current user's scope, no group
//   "@nil"           nothing
//   "@arg0", "@arg1" the request's runtime arguments
//   "=text"          the constant text
struct AppRow {
    // The text that other rows, c.get calls and AppProviderHub use to reach the object. A colon in
    // it stands for one runtime argument, so "recommendationLoaderWithURLString:" takes one, which
    // its row reads as "@arg0".
    const char* key;
    // Every row builds the same C++ type, so this name, given both to the registry and to the
    // object, is what tells the rows apart by class.
    const char* className;
    Scope scope;
    // Positional: a source that resolves to nothing still fills its slot with an empty Instance,
    // so inserting or dropping an entry shifts the meaning of all that follow it.
    std::vector<const char*> arguments;
};

constexpr Scope OG = Scope::ObjectGraph;
constexpr Scope P = Scope::Prototype;
constexpr Scope S = Scope::Singleton;

// Each use in a list makes a hub of its own through hubOf. A row that names it four times gets
// four hub objects, all over the one container.
const char* const HUB = "@container";
const char* const STORAGE = "@storage";

// Built on the first call and kept for the life of the process. The text pointers refer to string
// literals, so they stay valid in the copies of a row that the initializers capture.
const std::vector<AppRow>& placeholderRows() {
    static const std::vector<AppRow> rows = {
        // Root of the window and navigation.
        {"selectedTabStore", "VNKKeyValueStore", S, {STORAGE, "=Selected Tabs"}},
        {"userListViewControllerPresenter",
         "VNUserListViewControllerPresenter",
         S,
         {"userListViewControllerProvider", "accountManager", "appSettings", "firstRunStorage", "pictureInPictureManager"}},
        {"userListViewControllerProvider", "VNUserListViewControllerProvider", OG, {"accountManager"}},
        // Presenters and playback.
        {"metadataPresenter",
         "VNMetadataPresenter",
         S,
         {"listOptionsPresenter", "mainNavigationController", "playerActionCenter", "playerManager", HUB, HUB, HUB, HUB, "serverManager",
          "settingsViewModelFactory", "accountController", HUB, HUB, "liveChannelPlaybackConflictHandler"}},
        {"listOptionsPresenter",
         "VNListOptionsPresenter",
         OG,
         {"mainNavigationController", HUB, "playerActionCenter", HUB, HUB, HUB, HUB, "serverManager", "appSettings",
          "toastNotificationManager"}},
        {"metadataContextMenuEntriesProvider",
         "VNMetadataContextMenuEntriesProvider",
         S,
         {"syncController", "playerActionCenter", "metadataPresenter", "listOptionsPresenter", HUB, HUB, HUB, "mainNavigationController",
          "liveChannelPlaybackConflictHandler"}},
        {"playerActionCenter",
         "VNPlayerActionCenter",
         S,
         {"airPlayManager", "playerManager", HUB, "toastNotificationManager", "extensionDataManager"}},
        {"playerCoordinator",
         "VNPlayerCoordinator",
         S,
         {"appViewController", "bufferUnderflowAlertPresenter", "toastNotificationManager", "playerManager", "lastPlayingStateController",
          HUB, HUB, HUB, HUB, STORAGE, HUB}},
        {"pictureInPictureManager", "VNPictureInPictureManager", S, {"localPlayer", "appSettings"}},
        {"bufferUnderflowAlertPresenter", "VNBufferUnderflowAlertPresenter", P, {"toastNotificationManager"}},
        {"liveChannelPlaybackConflictHandler", "VNLiveChannelPlaybackConflictHandler", S, {}},
        // Notifications, toasts and prompts.
        // Servers, links and widget data.
        {"serverClaimManager",
         "VNServerClaimManager",
         S,
         {"serverManager", "accountManager", "serverClaimController", STORAGE, "userListViewControllerPresenter", "firstRunStorage"}},
        {"federatedAuthManager", "VNFederatedAuthManager", S, {"accountManager"}},
        // Account-service features.
        {"addToWatchLaterHelper",
         "VNAddToWatchLaterHelper",
         P,
         {"appSettings", "accountManager", "cloud", "toastNotificationManager", "userListViewControllerPresenter"}},
        {"recommendationLoaderWithURLString:", "VNRecommendationLoader", P, {"recommendationControllerForCurrentUser", "@arg0"}},
    };
    return rows;
}

// The hub gets a weak reference, so an object that the container keeps and that itself keeps a hub
// does not hold the container alive in a circle. The container must be owned by a shared_ptr, or
// the weak reference is empty and the hub resolves nothing.
Instance hubOf(Container& c) { return Instance::of(vn::make<AppProviderHub>(c.weak_from_this())); }

// Turns one source text into a value. The "@" names and the "=" prefix are tried before keys, so a
// definition whose key began with "@arg" or "=" could not be reached from here. An "@" name that
// matches no case falls through to the key lookup and gives nil unless a definition has that key.
Instance argumentValue(Container& c, const std::string& source, const Arguments& arguments) {
    if (source == "@container") return hubOf(c);
    if (source == "@application") return Instance::of(platform::foundation::Application::sharedApplication());
    if (source == "@nil") return {};
    if (source == "@storage") {
        // The key takes one argument, the group, and the empty Value fills it. Without this
        // definition the storage is nil, like any other kit object.
        const std::string key = "storageControllerInCurrentUserScopeWithGroup:";
        return c.hasDefinition(key) ? c.instance(key, {Value()}) : Instance();
    }
    if (source.rfind("@arg", 0) == 0) {
        // "@arg1" leaves "1", so index 1. A row must write digits after "@arg", because stoul
        // throws when there are none. An index past the end of the request's arguments gives nil:
        // "@arg1" in a request with one argument is empty rather than an error.
        size_t index = size_t(std::stoul(source.substr(4)));
        if (index >= arguments.size()) return {};
        const Value& given = arguments[index];
        // The object is taken out of its Value so that the caller's as<T>() sees the object
        // itself. A server passed as Value(server) can then be asked for as a VNKDevice.
        if (auto object = given.object()) return Instance::of(object);
        if (given.isNilOrNull()) return {};
        // A plain value (the loader's address, a number) goes on as it was passed.
        return Instance::of(std::make_shared<Value>(given));
    }
    // "=Selected Tabs" becomes a shared string "Selected Tabs". A bare "=" gives an empty string,
    // which is not the same as nil.
    if (source.rfind("=", 0) == 0) return Instance::of(std::make_shared<std::string>(source.substr(1)));
    // A kit object whose subsystem has not landed is nil until it does.
    return c.hasDefinition(source) ? c.instance(source) : Instance();
}

// Gives exactly one value for each source, in the same order, nils included. Sources are resolved
// from left to right, so objects not yet made are built in the order of the list.
std::vector<Instance> argumentsOf(Container& c, const std::vector<const char*>& sources, const Arguments& arguments) {
    std::vector<Instance> values;
    for (const char* source : sources) values.push_back(argumentValue(c, source, arguments));
    return values;
}

// The order is the contract with VNAppViewController, which receives a bare list of values and not
// named parameters. Any change here has to be matched where the controller reads its slots.
const std::vector<const char*> kAppViewControllerArguments = {"rootViewController",
                                                              HUB,
                                                              "playerActionCenter",
                                                              "contextMenuPresenter",
                                                              "listOptionsPresenter",
                                                              "metadataPresenter",
                                                              "themeMusicPlayer",
                                                              HUB,
                                                              "firstRunStorage",
                                                              "toastNotificationManager",
                                                              HUB,
                                                              HUB};

// A variable that is set but empty counts as not set. The text is copied at once, since the buffer
// behind getenv can change when the environment does.
std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The remote log service's port from VORN_REMOTE_SYSLOG_PORT. A value that is not a port number
// (junk, a sign, blanks, out of range) is named in the log and the service's own port taken: read
// loosely it became port 0, where the sink sends nothing, or the digits before the junk.
uint16_t remoteSyslogPortFromEnvironment() {
    // The empty fallback stands for "not set", which takes the default port quietly. Only text
    // that is present but unusable reaches the error log below.
    const std::string text = environmentOr("VORN_REMOTE_SYSLOG_PORT", "");
    if (text.empty()) return VNRemoteSyslogDefaultPort;
    unsigned long value = 0;
    bool valid = true;
    for (char c : text) {
        // Testing value before the multiplication bounds it: at most 65535 * 10 + 9 = 655359, so
        // no length of text can overflow it. Once valid is false it stays false. "80a" fails at
        // the "a" and "700000" fails at its sixth digit, where value is already 70000.
        valid = valid && c >= '0' && c <= '9' && value <= 65535;
        if (valid) value = value * 10 + unsigned(c - '0');
    }
    // The range is tested again because the loop checks the value only before it adds a digit:
    // "70000" leaves the loop still valid with 70000 and is turned down here. "0" is turned down
    // here too, while leading zeros do no harm: "0080" gives 80.
    if (valid && value > 0 && value <= 65535) return uint16_t(value);
    VN_LOG_ERROR("VORN_REMOTE_SYSLOG_PORT is not a port number: \"" + text + "\"; sending to port " +
                 std::to_string(VNRemoteSyslogDefaultPort) + " instead");
    return VNRemoteSyslogDefaultPort;
}

// A screen the container makes for a view model, when the screen's definition has landed.
std::shared_ptr<platform::ui::ViewController> screenFrom(const std::weak_ptr<Container>& weak, const std::string& key,
                                                         const Arguments& arguments) {
    // The locked pointer keeps the container alive until the screen is made, even if its last
    // other owner lets go meanwhile. A container that has gone and a key without a definition look
    // the same to the caller: no screen.
    auto container = weak.lock();
    if (!container || !container->hasDefinition(key)) return nullptr;
    return container->instance(key, arguments).as<platform::ui::ViewController>();
}

// The selected server's library list as the root holds it: the list reports to it, and it hands
// each list of libraries on.
class LibraryListRelay : public platform::runtime::Object, public VNKLibraryListControllerDelegate {
public:
    VN_CLASS(LibraryListRelay, Object)
    LibraryListRelay(std::shared_ptr<VNKLibraryListController> list,
                     std::function<void(std::vector<platform::runtime::ObjectPtr>)> didUpdate)
        : list_(std::move(list)), didUpdate_(std::move(didUpdate)) {}
    // A null list means the libraries could not be read and is dropped. An empty list is a real
    // answer and is passed on as an empty vector.
    void libraryListControllerDidUpdate(VNKLibraryListController& list) override {
        // A list that could not be read leaves the menu waiting, as it was.
        auto libraries = list.libraries();
        if (!libraries || !didUpdate_) return;
        // Copies the pointers into a vector of the base type, so the receiver shares the library
        // objects but not the controller's own list.
        didUpdate_(std::vector<platform::runtime::ObjectPtr>(libraries->begin(), libraries->end()));
    }

private:
    // An owning reference: whoever holds the relay keeps the list controller alive with it.
    std::shared_ptr<VNKLibraryListController> list_;
    // May be empty, which is tested before each call.
    std::function<void(std::vector<platform::runtime::ObjectPtr>)> didUpdate_;
};

void defineFirstRun(Registry& r) {
    r.define<VNFirstRunStorage>("firstRunStorage").scope(Scope::Singleton).initializer([](Container&) {
        return vn::make<VNFirstRunStorage>();
    });
    r.define<VNNewFirstRunCoordinator>("firstRunCoordinatorWithViewModel:navigationController:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& arguments) -> std::shared_ptr<VNNewFirstRunCoordinator> {
            // The arguments are read in the order the key names them, view model first and
            // navigation controller second, and each is checked for presence before it is used.
            auto viewModel = arguments.size() > 0 ? arguments[0].objectAs<VNFirstRunCoordinatorViewModel>() : nullptr;
            auto navigation = arguments.size() > 1 ? arguments[1].objectAs<platform::ui::NavigationController>() : nullptr;
            // A null view model is passed on to the coordinator, but without a navigation
            // controller none is built and the request answers null, so callers must be ready for
            // that.
            if (!navigation) return nullptr;
            return vn::make<VNNewFirstRunCoordinator>(viewModel, navigation);
        });
}

// Links, pushes and the widget's shared data, over the kit's server and account managers.
void defineLinksAndWidgetData(Registry& r) {
    r.define<VNExtensionDataManager>("extensionDataManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The kit objects go through argumentValue and not c.get, so a kit key without a
        // definition hands on null and the manager is still made.
        return VNMakeExtensionDataManager(argumentValue(c, "serverManager", {}).as<VNKServerManager>(),
                                          argumentValue(c, "accountManager", {}).as<VNKSignedInAccountManager>(),
                                          argumentValue(c, "localPlayer", {}).as<VNKLocalPlayer>(),
                                          argumentValue(c, "appSettings", {}).as<VNKAppSettings>());
    });
    r.define<VNDeepLinkManager>("deepLinkManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The environment comes first because the manager is created over it. The first-run
        // storage is fetched with c.get, as its key is registered in defineFirstRun.
        auto environment = std::make_shared<VNKitDeepLinkEnvironment>(argumentValue(c, "serverManager", {}).as<VNKServerManager>(),
                                                                      c.get<VNFirstRunStorage>("firstRunStorage"));
        auto manager = VNDeepLinkManager::create(environment);
        // Has to wait until the manager exists, as it is the manager that is to hear of selection
        // changes. Without this call the two are joined in one direction only.
        environment->monitorSelectionFor(manager);
        return manager;
    });
    r.define<VNRemoteNotificationManager>("remoteNotificationManager").scope(Scope::Singleton).initializer([](Container& c) {
        auto environment = std::make_shared<VNKitRemoteNotificationEnvironment>(
            argumentValue(c, "appSettings", {}).as<VNKAppSettings>(), c.get<VNFirstRunStorage>("firstRunStorage"),
            argumentValue(c, "accountManager", {}).as<VNKSignedInAccountManager>());
        auto manager = VNRemoteNotificationManager::create(environment);
        // The second half of the same two-step joining as in the deep link manager: sign-ins need
        // a finished manager to go to. The account controller passed here is null when its key has
        // no definition.
        environment->forwardSignInsOf(argumentValue(c, "accountController", {}).as<VNKAccountController>(), manager);
        return manager;
    });
    // Made when the launch reaches it, after the app delegate's sync handler: its handlers are
    // asked after that one, so a push that starts a sync does so whatever else it carries.
    r.define<VNCloudEventPresenter>("cloudEventPresenter").scope(Scope::LazySingleton).initializer([](Container& c) {
        // Asking by key gets the shared manager, and makes it now if nothing has asked for it
        // before. The hooks object is new and default-made.
        return VNCloudEventPresenter::create(c.get<VNRemoteNotificationManager>("remoteNotificationManager"),
                                             std::make_shared<VNCloudEventHooks>());
    });
}

// Shortens the argumentValue lookup and cast. With the default empty arguments an "@arg" source
// always gives null, so an initializer that reads runtime arguments must pass its own on.
template <class T>
std::shared_ptr<T> objectFor(Container& c, const std::string& source, const Arguments& arguments = {}) {
    return argumentValue(c, source, arguments).as<T>();
}

// The app-wide services beside the screens.
void defineServices(Registry& r) {
    r.define<VNExternalScreenManager>("externalScreenManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The same key is asked for as VNKPlayer here and as VNKLocalPlayer for the extension data
        // manager, so what is defined under it has to answer to both types.
        return vn::make<VNExternalScreenManager>(objectFor<VNKPlayer>(c, "localPlayer"));
    });
    r.define<VNScreenLockManager>("screenLockManager").scope(Scope::Singleton).initializer([](Container&) {
        return vn::make<VNScreenLockManager>(platform::foundation::Application::sharedApplication());
    });
    r.define<VNAppBadgeManager>("appBadgeManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The application object is the shared one, the same that the screen lock manager gets.
        // The friend manager may be null.
        return vn::make<VNAppBadgeManager>(platform::foundation::Application::sharedApplication(),
                                           objectFor<VNKFriendManager>(c, "friendManager"));
    });
    r.define<VNVideoUsageListener>("videoUsageListener").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNVideoUsageListener>(objectFor<VNKPlayer>(c, "localPlayer"), objectFor<VNKAppSettings>(c, "appSettings"));
    });
    r.define<VNAppStoreRatingsManager>("appStoreRatingsManager").scope(Scope::Singleton).initializer([](Container& c) {
        // The listener is taken by its key, so the ratings manager reads the one singleton and not
        // a second listener with a record of its own.
        return vn::make<VNAppStoreRatingsManager>(objectFor<VNKAppSettings>(c, "appSettings"),
                                                  c.get<VNVideoUsageListener>("videoUsageListener"));
    });
    r.define<VNRelayPlaybackAlert>("relayPlaybackAlertWithServer:")
        .scope(Scope::ObjectGraph)
        .initializerWithArguments([](Container& c, const Arguments& arguments) {
            // The server is the request's first argument and comes through "@arg0", so the
            // request's arguments are passed along. A request without one builds the alert with a
            // null server.
            return vn::make<VNRelayPlaybackAlert>(objectFor<VNKStorageController>(c, STORAGE), objectFor<VNKDevice>(c, "@arg0", arguments));
        });
    r.define<VNRelayMonitor>("relayMonitor").scope(Scope::Singleton).initializer([](Container& c) {
        // The monitor is a singleton that the container keeps, and it keeps the closure below. A
        // strong reference in the closure would close a circle that never frees either. The other
        // closures in these helpers that look up keys use a weak reference for the same reason.
        std::weak_ptr<Container> weak = c.weak_from_this();
        return vn::make<VNRelayMonitor>(
            objectFor<VNKServerManager>(c, "serverManager"),
            [weak](const std::shared_ptr<VNKDevice>& server) -> std::shared_ptr<VNRelayPlaybackAlert> {
                auto container = weak.lock();
                if (!container) return nullptr;
                // Asked for without a hasDefinition test, as the key is registered just above. The
                // text is repeated in AppProviderHub, so a new name has to be changed in all three
                // places.
                return container->instance("relayPlaybackAlertWithServer:", {Value(server)}).as<VNRelayPlaybackAlert>();
            });
    });
    r.define<VNAnnouncementToastController>("announcementToastController").scope(Scope::Prototype).initializer([](Container& c) {
        return vn::make<VNAnnouncementToastController>(objectFor<VNKAnnouncementsManager>(c, "announcementsManager"));
    });
    r.define<VNAnnouncementToastViewPresenter>("announcementToastViewPresenterWithDelegate:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& arguments) {
            std::weak_ptr<Container> weak = c.weak_from_this();
            // The view model is looked up when an announcement needs one, not when the presenter
            // is made. The result is null if the container is gone or the key has no definition.
            auto provider = [weak](const VNKAnnouncementPtr& announcement) -> std::shared_ptr<VNAnnouncementViewModel> {
                auto container = weak.lock();
                if (!container || !container->hasDefinition("announcementViewModelWithAnnouncement:")) return nullptr;
                return container->instance("announcementViewModelWithAnnouncement:", {Value(announcement)}).as<VNAnnouncementViewModel>();
            };
            // The delegate travels as a plain object and is cast to its interface below. No
            // argument, a nil one and an object without that interface all end as a null delegate.
            auto delegate = arguments.empty() ? nullptr : arguments[0].objectAs<platform::runtime::Object>();
            return vn::make<VNAnnouncementToastViewPresenter>(
                c.get<VNAnnouncementToastController>("announcementToastController"), provider,
                std::dynamic_pointer_cast<VNAnnouncementToastViewPresenterDelegate>(delegate));
        });
    r.define<VNServerUpdatesManagerPresenter>("serverUpdatesManagerPresenter").scope(Scope::Singleton).initializer([](Container& c) {
        return vn::make<VNServerUpdatesManagerPresenter>(c.get<VNToastNotificationManager>("toastNotificationManager"));
    });
    r.define<VNServerUpdatesManager>("serverUpdatesManager").scope(Scope::Singleton).initializer([](Container& c) {
        auto serverManager = objectFor<VNKServerManager>(c, "serverManager");
        auto player = objectFor<VNKPlayer>(c, "localPlayer");
        auto firstRun = c.get<VNFirstRunStorage>("firstRunStorage");
        // Answers whether the player is in one of the given states for at least one of the three
        // content types. Without a player the answer is false for every question, so it counts as
        // neither playing nor paused. The closure owns the player pointer, so the player lives as
        // long as the closure does.
        auto anyState = [player](std::initializer_list<VNKPlayerState> states) {
            if (!player) return false;
            for (int64_t type : {1, 2, 3}) {
                // Each content type has a state of its own. With type 1 paused and type 2 playing,
                // playerIsPlaying and playerIsPaused are both true, so one must not be read as the
                // opposite of the other.
                auto state = player->stateWithContentType(type);
                for (auto wanted : states)
                    if (state == wanted) return true;
            }
            return false;
        };
        VNServerUpdatesEnvironment environment;
        // Read on each call, so the answer follows the current selection. It is null both when
        // nothing is selected and when there is no server manager.
        environment.selectedContentSource = [serverManager]() -> std::shared_ptr<VNKContentSource> {
            return serverManager ? serverManager->selectedContentSource() : nullptr;
        };
        // Without a storage the first run counts as not complete.
        environment.firstRunComplete = [firstRun] { return firstRun && firstRun->hasFirstRunBeenShown(); };
        // Buffering counts as playing, so a stall in the stream does not look like the end of
        // playback.
        environment.playerIsPlaying = [anyState] { return anyState({VNKPlayerState::Playing, VNKPlayerState::Buffering}); };
        environment.playerIsPaused = [anyState] { return anyState({VNKPlayerState::Paused}); };
        // The user picker and the tips report nothing yet: neither holds an update back.
        environment.userPickerShown = [] { return false; };
        environment.tutorialsComplete = [] { return true; };
        // Each step may come up empty: no source, a server that is not a VNKServerDevice, or a
        // device without a version. All of them give an empty string, so the caller has to take ""
        // as "version not known".
        environment.serverVersion = [](const std::shared_ptr<VNKContentSource>& source) {
            auto server = source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
            auto version = server ? server->version() : nullptr;
            return version ? version->stringValue() : std::string();
        };
        auto manager = vn::make<VNServerUpdatesManager>(objectFor<VNKStorageController>(c, STORAGE), environment,
                                                        c.get<VNServerUpdatesManagerPresenter>("serverUpdatesManagerPresenter"));
        // The selection monitor is built on the server manager, so without one nothing is
        // followed, the player included. The player goes in as a raw pointer, which keeps nothing
        // alive and is null when there is no player.
        if (serverManager) manager->followTriggers(vn::make<VNKContentSourceSelectionMonitor>(serverManager), player.get());
        return manager;
    });
    r.define<VNContentSourceListViewModel>("contentSourceListViewModel").scope(Scope::Prototype).initializer([](Container& c) {
        // All three kit objects may be null here, since each comes through argumentValue.
        return VNMakeContentSourceListViewModel(objectFor<VNKServerManager>(c, "serverManager"),
                                                objectFor<VNKAppSettings>(c, "appSettings"),
                                                objectFor<VNKContentSourceListController>(c, "contentSourceListController"));
    });
}

void defineWindowTree(Registry& r) {
    // The tips' least form until the first-run screens land (its settings, storage and
    // notification manager come with it).
    r.define<VNTutorialViewManager>("tutorialViewManager").scope(Scope::Singleton).initializer([](Container&) {
        return vn::make<VNTutorialViewManager>();
    });
    r.define<VNNavigationController>("mainNavigationController").scope(Scope::Singleton).initializer([](Container& c) {
        std::weak_ptr<Container> weak = c.weak_from_this();
        // Looked up at call time, so the view model is not made along with the navigation
        // controller. The result is null when the key has no definition.
        auto announcementsViewModel = [weak]() -> platform::runtime::ObjectPtr {
            auto container = weak.lock();
            if (!container || !container->hasDefinition("announcementsViewModel")) return nullptr;
            return container->instance("announcementsViewModel").as<platform::runtime::Object>();
        };
        // A null view model gives no screen, so the result of the closure above can be passed
        // straight in without a test between them.
        auto announcementsScreen = [weak](const platform::runtime::ObjectPtr& viewModel) -> std::shared_ptr<platform::ui::ViewController> {
            return viewModel ? screenFrom(weak, "viewControllerForAnnouncementsViewModel:", {Value(viewModel)}) : nullptr;
        };
        // The screen maker goes before the view model maker, the reverse of the order in which
        // they are used. The server manager is asked for with c.get and no hasDefinition test, so
        // this tree counts on its definition, while the announcements manager may be null.
        return vn::make<VNNavigationController>(
            c.get<VNKServerManager>("serverManager"), c.get<VNTutorialViewManager>("tutorialViewManager"), announcementsScreen,
            announcementsViewModel, argumentValue(c, "announcementsManager", {}).as<VNKAnnouncementsManager>());
    });
    r.define<VNNavigationMenuViewModel>("navigationMenuViewModel").scope(Scope::ObjectGraph).initializer([](Container& c) {
        std::weak_ptr<Container> weak = c.weak_from_this();
        // Hands the menu's view model a general lookup by key, so it can ask for objects without
        // holding the container. An unknown key gives an empty Instance, which the caller has to
        // expect.
        auto provider = [weak](const std::string& key, const Arguments& arguments) -> Instance {
            auto container = weak.lock();
            return container && container->hasDefinition(key) ? container->instance(key, arguments) : Instance();
        };
        // The settings and the settings factory are passed as plain objects, while the other kit
        // objects keep their own types. Each of those that come through argumentValue may be null.
        return vn::make<VNNavigationMenuViewModel>(
            argumentValue(c, "contentSourceSelectionMonitor", {}).as<VNKContentSourceSelectionMonitor>(),
            argumentValue(c, "accountManager", {}).as<VNKSignedInAccountManager>(), argumentValue(c, "cloud", {}).as<VNKCloudDevice>(),
            argumentValue(c, "friendManager", {}).as<VNKFriendManager>(),
            argumentValue(c, "appSettings", {}).as<platform::runtime::Object>(), provider,
            argumentValue(c, "settingsViewModelFactory", {}).as<platform::runtime::Object>());
    });
    r.define<VNNavigationMenuViewController>("navigationMenuViewController").scope(Scope::ObjectGraph).initializer([](Container& c) {
        std::weak_ptr<Container> weak = c.weak_from_this();
        // Tests for null before the lookup, so a menu entry without a view model gets no screen
        // and the container is not asked.
        auto screens = [weak](const platform::runtime::ObjectPtr& viewModel) -> std::shared_ptr<platform::ui::ViewController> {
            return viewModel ? screenFrom(weak, "viewControllerForViewModel:", {Value(viewModel)}) : nullptr;
        };
        auto firstRunViewModels = [weak](uint64_t sequence) -> platform::runtime::ObjectPtr {
            auto container = weak.lock();
            if (!container) return nullptr;
            // The sequence is turned into a signed number before it is wrapped. AppProviderHub
            // does the same for this key, so the definition sees one number type whichever way the
            // request comes.
            return container->instance("firstRunCoordinatorViewModelForSequence:", {Value(int64_t(sequence))})
                .as<platform::runtime::Object>();
        };
        // Leads to the definition in defineFirstRun, which reads the view model first and the
        // navigation second and answers null without a navigation. The menu can therefore get null
        // back even while the container is alive.
        auto firstRunCoordinators =
            [weak](const platform::runtime::ObjectPtr& viewModel,
                   const std::shared_ptr<platform::ui::NavigationController>& navigation) -> platform::runtime::ObjectPtr {
            auto container = weak.lock();
            if (!container) return nullptr;
            return container->instance("firstRunCoordinatorWithViewModel:navigationController:", {Value(viewModel), Value(navigation)})
                .as<platform::runtime::Object>();
        };
        return vn::make<VNNavigationMenuViewController>(c.get<VNNavigationMenuViewModel>("navigationMenuViewModel"), screens,
                                                        argumentValue(c, "settingsViewModelFactory", {}).as<platform::runtime::Object>(),
                                                        firstRunViewModels, firstRunCoordinators);
    });
    r.define<VNNotificationsManager>("notificationsManager").scope(Scope::ObjectGraph).initializer([](Container& c) {
        // The friend, server and sync managers may be null, while the toast manager is registered
        // by this assembly and is asked for directly.
        return vn::make<VNNotificationsManager>(
            argumentValue(c, "friendManager", {}).as<VNKFriendManager>(), argumentValue(c, "serverManager", {}).as<VNKServerManager>(),
            argumentValue(c, "syncController", {}).as<VNKSyncController>(), c.get<VNToastNotificationManager>("toastNotificationManager"));
    });
    r.define<VNNavigationMenuPresenter>("navigationMenuPresenter").scope(Scope::Prototype).initializer([](Container& c) {
        // The navigation controller is a singleton, so the menu presenter, the root and the view
        // model presenter all act on the same stack.
        return vn::make<VNNavigationMenuPresenter>(c.get<VNNavigationMenuViewController>("navigationMenuViewController"),
                                                   c.get<VNNavigationController>("mainNavigationController"));
    });
    r.define<VNRootViewController>("rootViewController").scope(Scope::ObjectGraph).initializer([](Container& c) {
        std::weak_ptr<Container> weak = c.weak_from_this();
        // Works in two steps: the view model is made from the content source and sync controller,
        // then the screen from the view model. A null at either step ends in no screen. Only the
        // first key is tested here, as screenFrom tests the second.
        auto homeScreen = [weak](
                              const std::shared_ptr<VNKServerContentSource>& source,
                              const std::shared_ptr<VNKSyncController>& syncController) -> std::shared_ptr<platform::ui::ViewController> {
            auto container = weak.lock();
            const std::string viewModelKey = "homeViewModelWithContentSource:syncController:";
            if (!container || !container->hasDefinition(viewModelKey)) return nullptr;
            // The sync controller is cast to the base object type so that it fits in a Value. If
            // the cast finds no such base, the view model gets nil as its second argument.
            auto viewModel = container->instance(
                viewModelKey, {Value(source), Value(std::dynamic_pointer_cast<platform::runtime::Object>(syncController))});
            auto model = viewModel.as<platform::runtime::Object>();
            return model ? screenFrom(weak, "viewControllerForHomeViewModel:", {Value(model)}) : nullptr;
        };
        // Each screen of the main stack asks for a sync controller of its own.
        auto syncControllers = [weak]() -> std::shared_ptr<VNKSyncController> {
            auto container = weak.lock();
            return container && container->hasDefinition("syncController") ? container->get<VNKSyncController>("syncController") : nullptr;
        };
        // Makes the list controller for one server and joins it to the root's callback through a
        // relay. The result is null without a source, a definition or a list, and in those cases
        // didUpdate is never called.
        auto libraryLists = [weak](
                                const std::shared_ptr<VNKServerContentSource>& source,
                                std::function<void(std::vector<platform::runtime::ObjectPtr>)> didUpdate) -> platform::runtime::ObjectPtr {
            auto container = weak.lock();
            const std::string key = "libraryListControllerWithContentSource:";
            if (!container || !source || !container->hasDefinition(key)) return nullptr;
            auto list = container->get<VNKLibraryListController>(key, {Value(std::static_pointer_cast<platform::runtime::Object>(source))});
            if (!list) return nullptr;
            auto relay = vn::make<LibraryListRelay>(list, std::move(didUpdate));
            // Set before the update is started, so that a result which arrives at once already has
            // somewhere to go.
            list->setDelegate(relay);
            // No completion handler is needed, as the result comes through the delegate.
            list->updateWithCompletionHandler(nullptr);
            // The caller has to keep this object: it owns both the list and the callback, and is
            // returned as a plain object because nobody outside needs more than its lifetime.
            return relay;
        };
        auto root = std::make_shared<VNRootViewController>(c.get<VNNavigationController>("mainNavigationController"),
                                                           c.get<VNNavigationMenuPresenter>("navigationMenuPresenter"), syncControllers,
                                                           homeScreen, c.get<VNKServerManager>("serverManager"), libraryLists);
        // Called before hasFriendNotifications is set below, so init cannot count on that hook
        // being there.
        root->init();
        // The root holds the app's notifications manager, which answers for the menu button's badge.
        if (auto notifications = c.get<VNNotificationsManager>("notificationsManager"))
            root->hasFriendNotifications = [notifications] { return notifications->hasFriendNotifications(); };
        return root;
    });
    r.define<VNViewModelPresenter>("viewModelPresenter").scope(Scope::ObjectGraph).initializer([](Container& c) {
        std::weak_ptr<Container> weak = c.weak_from_this();
        // Uses the same "viewControllerForViewModel:" key as the menu and the hub, so a view model
        // leads to the same kind of screen from each of them.
        return vn::make<VNViewModelPresenter>(c.get<VNNavigationController>("mainNavigationController"),
                                              [weak](const platform::runtime::ObjectPtr& viewModel) {
                                                  return screenFrom(weak, "viewControllerForViewModel:", {Value(viewModel)});
                                              });
    });
}

}  // namespace

// The one way from the hub's methods to the container. The key is passed on untested, unlike in
// argumentValue, so a method here must name a key that is registered. The empty Instance covers a
// container that has gone.
Instance AppProviderHub::resolve(const std::string& key, const Arguments& arguments) const {
    auto container = container_.lock();
    return container ? container->instance(key, arguments) : Instance();
}

// The methods from here on spell out a definition key, colons included, and wrap the arguments in
// the order the key gives them. The compiler does not check that text, so a renamed key has to be
// changed here by hand.
Instance AppProviderHub::announcementToastViewPresenterWithDelegate(const Value& delegate) const {
    return resolve("announcementToastViewPresenterWithDelegate:", {delegate});
}
Instance AppProviderHub::firstRunCoordinatorViewModelForSequence(uint64_t sequence) const {
    // A Value takes the number as signed, so 2 goes on as a signed 2. The closure in the menu
    // controller's definition wraps it the same way.
    return resolve("firstRunCoordinatorViewModelForSequence:", {Value(int64_t(sequence))});
}
Instance AppProviderHub::firstRunCoordinatorWithViewModelNavigationController(const Value& viewModel,
                                                                              const Value& navigationController) const {
    // The view model must come first, as the definition reads its arguments by position. It
    // answers with nothing if the second one is not a navigation controller.
    return resolve("firstRunCoordinatorWithViewModel:navigationController:", {viewModel, navigationController});
}
Instance AppProviderHub::recommendationLoaderWithURLString(const std::string& urlString) const {
    // The address is plain text and not an object, so argumentValue hands it on still wrapped in a
    // Value. It arrives in the second slot of the loader's row, behind the recommendation
    // controller.
    return resolve("recommendationLoaderWithURLString:", {Value(urlString)});
}
Instance AppProviderHub::recommendationControllerWithUser(const Value& user) const {
    // The user becomes "@arg0" in the definition. A nil user is passed on, and the controller is
    // then made with a null one.
    return resolve("recommendationControllerWithUser:", {user});
}
std::shared_ptr<platform::ui::ViewController> AppProviderHub::viewControllerForViewModel(
    const platform::runtime::ObjectPtr& viewModel) const {
    // Cast here so that callers get a view controller and not an Instance, in contrast to most of
    // the hub's methods.
    return resolve("viewControllerForViewModel:", {Value(viewModel)}).as<platform::ui::ViewController>();
}
Instance AppProviderHub::watchLaterController() const { return resolve("watchLaterController"); }
Instance AppProviderHub::relayPlaybackAlertWithServer(const Value& server) const {
    return resolve("relayPlaybackAlertWithServer:", {server});
}

// Makes new assembly objects on each call. The kit requirements assembly is in the list although
// it registers nothing.
std::vector<std::shared_ptr<platform::di::Assembly>> VNVornAssembly::allAssemblies() {
    return {std::make_shared<VNVornAssembly>(), std::make_shared<VNVornKitRequirementsAssembly>(),
            std::make_shared<VNAppLoggingComponentAssembly>(), std::make_shared<VNViewControllerAssembly>(),
            std::make_shared<VNViewModelAssembly>()};
}

// Runs the real registration against a throwaway registry and reads the keys back, so the list
// cannot drift from the definitions. No initializer runs, as there is no container to run it with.
// The keys are those of this assembly alone, not of the others in allAssemblies.
std::vector<std::string> VNVornAssembly::definitionKeys() {
    Registry registry;
    VNVornAssembly().registerDefinitions(registry);
    std::vector<std::string> keys;
    for (const auto& d : registry.definitions()) keys.push_back(d.key);
    return keys;
}

// The order of registration need not follow the dependencies, since initializers look up their
// keys only when they run. The server updates presenter in defineServices, for one, uses the toast
// manager that is registered further down.
void VNVornAssembly::registerDefinitions(Registry& r) {
    r.define<VNAppViewController>("appViewController").scope(Scope::LazySingleton).initializer([](Container& c) {
        // Building this one object pulls in much of the app. Its first argument is the root view
        // controller, so the navigation tree is built before the presenters are fetched.
        return vn::make<VNAppViewController>(argumentsOf(c, kAppViewControllerArguments, {}));
    });
    defineWindowTree(r);
    defineFirstRun(r);
    defineLinksAndWidgetData(r);
    defineServices(r);
    for (const auto& row : placeholderRows()) {
        r.define<VNAppPlaceholder>(row.key, row.className)
            .scope(row.scope)
            .initializerWithArguments([row](Container& c, const Arguments& arguments) {
                // The row is captured by copy, so the initializer does not depend on the loop
                // variable. The request's arguments reach every row, but only one with an "@arg"
                // source reads them; in the table that is the recommendation loader.
                return vn::make<VNAppPlaceholder>(row.className, argumentsOf(c, row.arguments, arguments));
            });
    }
    r.define<VNContextMenuPresenter>("contextMenuPresenter").scope(Scope::ObjectGraph).initializer([](Container& c) {
        // The entries provider's own row names "metadataPresenter" as well. That is a singleton,
        // so the menu presenter and its provider work with the same one.
        return vn::make<VNContextMenuPresenter>(argumentsOf(c, {"metadataPresenter", "metadataContextMenuEntriesProvider"}, {}));
    });
    r.define<VNSettingsViewModelFactory>("settingsViewModelFactory").scope(Scope::Prototype).initializer([](Container& c) {
        // Built once and reused each time a factory is made. As with the app view controller, the
        // thirteen slots are known by position alone, and a key without a definition leaves its
        // slot empty.
        static const std::vector<const char*> arguments = {"appSettings",
                                                           "cameraUploadController",
                                                           HUB,
                                                           "accountManager",
                                                           HUB,
                                                           "serverManager",
                                                           "appStoreRatingsManager",
                                                           "pictureInPictureManager",
                                                           "crashReportingManager",
                                                           "manualConnectionControllerFactory",
                                                           "toastNotificationManager",
                                                           HUB,
                                                           HUB};
        return vn::make<VNSettingsViewModelFactory>(argumentsOf(c, arguments, {}));
    });
    // The account's watch-later list and its recommendations, over the one cloud device.
    r.define<VNKWatchLaterController>("watchLaterController").scope(Scope::ObjectGraph).initializer([](Container& c) {
        // Without a "cloud" definition the controller is still made, with a null device.
        return vn::make<VNKWatchLaterController>(argumentValue(c, "cloud", {}).as<VNKCloudDevice>());
    });
    r.define<VNKRecommendationController>("recommendationControllerWithUser:")
        .scope(Scope::ObjectGraph)
        .initializerWithArguments([](Container& c, const Arguments& arguments) {
            // The device comes from the container and the user from the request, so two users'
            // controllers share one device.
            return vn::make<VNKRecommendationController>(argumentValue(c, "cloud", {}).as<VNKCloudDevice>(),
                                                         argumentValue(c, "@arg0", arguments).as<VNKUser>());
        });
    r.define<VNToastNotificationManager>("toastNotificationManager").scope(Scope::Singleton).initializer([](Container&) {
        return VNToastNotificationManager::create();
    });
    r.define<VNCrashReportingManager>("crashReportingManager").scope(Scope::ObjectGraph).initializer([](Container&) {
        // Uses the process-wide reporter, the same one whose sink "crashReportingLogger" hands
        // out, so the manager and the logger act on one object.
        return vn::make<VNCrashReportingManager>(platform::log::CrashReporter::shared());
    });
}

// Registers nothing: this assembly contributes through the static functions below, which describe
// the app's settings.
void VNVornKitRequirementsAssembly::registerDefinitions(Registry&) {}

// The same two key paths appear in the alias map below. A path added to one of the lists has to be
// added to the other by hand if it belongs in both.
std::vector<std::string> VNVornKitRequirementsAssembly::applicationSettingsGlobalKeyPaths() {
    return {VNSettingKeyPathFirstRunComplete, VNSettingKeyPathNetworkLoggingEnabled};
}

std::map<std::string, std::string> VNVornKitRequirementsAssembly::applicationSettingsKeyPathAliases() {
    return {{VNSettingKeyPathFirstRunComplete, "kFirstRunShownKey"}, {VNSettingKeyPathNetworkLoggingEnabled, "NetworkLoggingEnabled"}};
}

std::vector<VNKProtocol> VNVornKitRequirementsAssembly::applicationSettingsProtocols() {
    return {VNSettings::protocol(), VNFirstRunSettings::protocol(), VNLoggingSettings::protocol(), VNNetworkLoggingSettings::protocol()};
}

// The root is also the first entry of applicationSettingsProtocols, so the two have to change
// together.
VNKProtocol VNVornKitRequirementsAssembly::applicationSettingsRootProtocol() { return VNSettings::protocol(); }

void VNAppLoggingComponentAssembly::registerDefinitions(Registry& r) {
    r.define<platform::log::CrashReporterSink>("crashReportingLogger")
        .scope(Scope::ObjectGraph)
        .initializer([](Container&) {
            // Takes the sink that the shared reporter already has and makes none of its own. The
            // cast gives null if that sink is of another type. The formatter is set afterwards by
            // the property injection, so it changes the reporter's own sink for all who use it.
            return std::dynamic_pointer_cast<platform::log::CrashReporterSink>(platform::log::CrashReporter::shared()->logSink());
        })
        .injectProperty<VNKLogFormatter>(
            "logFormatter", "basicLogFormatter",
            [](platform::log::CrashReporterSink& s, std::shared_ptr<VNKLogFormatter> f) { s.setFormatter(f); });
    r.define<platform::log::RotatingFileSink::Options>("logFileManager").scope(Scope::ObjectGraph).initializer([](Container&) {
        auto options = std::make_shared<platform::log::RotatingFileSink::Options>();
        options->directory = platform::foundation::SandboxPaths::libraryDirectory() + "/Logs";
        // With the limits that "fileLogger" adds, seven files of 1048576 bytes come to about 7 MB
        // (7340032 bytes), or about a week of logs when no file fills up before its day is over.
        options->maxFiles = 7;
        return options;
    });
    r.define<platform::log::RotatingFileSink>("fileLogger").scope(Scope::Singleton).initializer([](Container& c) {
        auto manager = c.get<platform::log::RotatingFileSink::Options>("logFileManager");
        // Works on a copy, so the limits set below do not change the object behind
        // "logFileManager". If that is null, the options start from their defaults, without the
        // directory and file count set there.
        platform::log::RotatingFileSink::Options options = manager ? *manager : platform::log::RotatingFileSink::Options{};
        // Two limits work side by side, one on size (1024 * 1024 bytes, 1 MiB) and one on age
        // (86400 seconds, one day).
        options.maxBytes = 1048576;
        options.rollingSeconds = 86400;
        return std::make_shared<platform::log::RotatingFileSink>(options, c.get<VNKLogFormatter>("basicLogFormatter"));
    });
    r.define<platform::log::RemoteSyslogSink>("remoteSyslogLogger").scope(Scope::Singleton).initializer([](Container& c) {
        // The sink is one object for the whole process and is set up here, not created. Code that
        // reaches it through shared() before this initializer has run finds it without the
        // settings below.
        auto sink = platform::log::RemoteSyslogSink::shared();
        sink->setHost(environmentOr("VORN_REMOTE_SYSLOG_HOST", VNRemoteSyslogDefaultHost));
        sink->setPort(remoteSyslogPortFromEnvironment());
        // Read at each connection, after the app has moved into its Application Support folder:
        // a relative path is the launch folder's.
        const std::string anchors = environmentOr("VORN_REMOTE_SYSLOG_CA", "");
        // An empty path means no extra anchors file and is passed on as it is, without being
        // resolved against the launch folder.
        sink->setExtraTrustAnchorsFile(anchors.empty() ? anchors
                                                       : platform::foundation::SandboxPaths::absoluteFromLaunchDirectory(anchors));
        // Has the sink put addresses to netGuardRefusal. The lambda captures nothing, so it does
        // not depend on the container still being there when a connection is made.
        sink->setAddressGuard([](const struct sockaddr* address) { return platform::runtime::netGuardRefusal(address); });
        // The remote log uses the full formatter, while the file log and the crash reporter's sink
        // use the basic one.
        sink->setFormatter(c.get<VNKLogFormatter>("fullLogFormatter"));
        return sink;
    });
    r.define<VNNetworkLogManager>("networkLogManager").scope(Scope::Singleton).initializer([](Container& c) {
        // Asking for the sink by key and not through shared() makes sure that host, port, address
        // guard and formatter are set before the manager gets it.
        return vn::make<VNNetworkLogManager>(c.get<platform::log::RemoteSyslogSink>("remoteSyslogLogger"));
    });
}
