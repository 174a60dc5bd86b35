/*
 * Builds the definitions that settings controllers depend on and hands them out, through direct
 * accessors and through a container registry. The kit's lists and the app's additions are merged
 * once into shared members; the protocol graph is made from the merged protocols, and the
 * configuration from that graph and the other merged lists. Accessors of shared objects go through
 * the same one-time step first, so callers need not wait for init(). Controllers are instead
 * requested anew on each call and are given the shared store.
 */
#include "kit/Settings/VNKSettingComponentAssembly.h"

#include "platform/runtime/ClassRegistry.h"

#include "platform/runtime/Idioms.h"

// Only stores the collaborators; nothing is built yet. Without app requirements the kit's lists
// stand alone, and without account components settings controllers are given a null account
// controller.
VNKSettingComponentAssembly::VNKSettingComponentAssembly(std::shared_ptr<VNKAccountComponents> accountComponents,
                                                         std::shared_ptr<VNKStorageControllerProvider> storageComponents,
                                                         std::shared_ptr<VNKAppAssemblyRequirements> kitRequirementsAssembly)
    : accountComponents_(std::move(accountComponents)),
      storageComponents_(std::move(storageComponents)),
      kitRequirementsAssembly_(std::move(kitRequirementsAssembly)) {}

// Does the work early. If an accessor was called before this, the definitions already exist and
// nothing happens here.
void VNKSettingComponentAssembly::init() { makeSharedDefinitions(); }

// Independent of the alias map: "metrics.enabled" is listed here but has no alias, while
// "playback.trailerCount" has an alias but is not listed here. A new setting may need an entry in
// either, both or neither.
std::vector<std::string> VNKSettingComponentAssembly::settingsGlobalKeyPaths() {
    return {"account.automaticallySignIn",
            "cameraUpload.includeiCloudPhotos",
            "cameraUpload.includeVideos",
            "cameraUpload.uploadAutomatically",
            "cameraUpload.useCellularData",
            "localPlayer.inlinePlayerAutoFullscreen",
            "localServer.shareLocalAssets",
            "localServer.shareSyncedContent",
            "logging.verbose",
            "metrics.enabled"};
}

std::map<std::string, std::string> VNKSettingComponentAssembly::settingsKeyPathAliases() {
    return {{"account.automaticallySignIn", VNKSettingStoredKeyAutomaticallySignIn},
            {"cameraUpload.includeVideos", VNKSettingStoredKeyCameraUploadIncludeVideos},
            {"cameraUpload.uploadAutomatically", VNKSettingStoredKeyCameraUploadAutomaticUpload},
            {"cameraUpload.useCellularData", VNKSettingStoredKeyCameraUploadUseCellularData},
            {"localPlayer.allowRemoteControl", VNKSettingStoredKeyRemoteControlEnabled},
            {"localPlayer.inlinePlayerAutoFullscreen", VNKSettingStoredKeyInlinePlayerAutoFullscreen},
            {"localPlayer.showFullDuration", VNKSettingStoredKeyPlayerShowFullDuration},
            {"localServer.shareLocalAssets", VNKSettingStoredKeySharingPhotos},
            {"localServer.shareSyncedContent", VNKSettingStoredKeySharingSyncedContent},
            {"logging.verbose", VNKSettingStoredKeyLogVerbose},
            {"playback.trailerCount", VNKSettingStoredKeyPlayQueueTrailerCount}};
}

// With no names from the kit, the merged map holds exactly what the app supplies.
std::map<std::string, std::string> VNKSettingComponentAssembly::settingsKeyPathMetricsNames() { return {}; }

std::vector<VNKProtocol> VNKSettingComponentAssembly::settingsProtocols() {
    return {VNKSettings::protocol(),
            VNKAccountSettings::protocol(),
            VNKCameraUploadSettings::protocol(),
            VNKLocalPlayerSettings::protocol(),
            VNKLocalServerSettings::protocol(),
            VNKLoggingSettings::protocol(),
            VNKMetricsSettings::protocol(),
            VNKPlaybackSettings::protocol(),
            VNKSearchSettings::protocol()};
}

void VNKSettingComponentAssembly::makeSharedDefinitions() {
    // Concurrent first callers wait here until one of them has finished, after which the members
    // are read without a lock. The lambda has to use the members directly: calling an accessor
    // such as appSettings() from inside would enter the same flag again and could deadlock.
    std::call_once(made_, [this] {
        auto& app = kitRequirementsAssembly_;
        // Assigning instead of appending matters on a retry: if a later step throws, the flag
        // stays unset and the next caller runs the lambda again, starting from fresh lists without
        // doubled entries.
        allSettingsProtocols_ = settingsProtocols();
        allSettingsGlobalKeyPaths_ = settingsGlobalKeyPaths();
        allSettingsKeyPathAliases_ = settingsKeyPathAliases();
        allSettingsKeyPathMetricsNames_ = settingsKeyPathMetricsNames();
        VNKProtocol root = VNKSettings::protocol();
        if (app) {
            // The app's protocols and global key paths go after the kit's, and duplicates are
            // kept: a path given by both sides appears twice.
            for (auto* protocol : app->applicationSettingsProtocols()) allSettingsProtocols_.push_back(protocol);
            for (auto& keyPath : app->applicationSettingsGlobalKeyPaths()) allSettingsGlobalKeyPaths_.push_back(keyPath);
            // The app's entry wins over the kit's for the same key path.
            for (auto& [keyPath, key] : app->applicationSettingsKeyPathAliases()) allSettingsKeyPathAliases_[keyPath] = key;
            for (auto& [keyPath, name] : app->applicationSettingsKeyPathMetricsNames()) allSettingsKeyPathMetricsNames_[keyPath] = name;
            // A null root from the app leaves VNKSettings as the root of the graph.
            if (auto appRoot = app->applicationSettingsRootProtocol()) root = appRoot;
        }
        // Has to follow the merge, because the graph is given the joined protocol list. The
        // configuration in turn needs the finished graph.
        settingsProtocolGraph_ = std::make_shared<VNKSurrogateProtocolGraph>(allSettingsProtocols_, root);
        settingsControllerConfiguration_ = std::make_shared<VNKSettingsControllerConfiguration>(
            settingsProtocolGraph_, allSettingsGlobalKeyPaths_, allSettingsKeyPathAliases_, allSettingsKeyPathMetricsNames_);
        appSettings_ = VNKAppSettings::initWithStorageControllerProvider(storageComponents_, std::nullopt, "Settings");
    });
}

std::shared_ptr<VNKAppSettings> VNKSettingComponentAssembly::appSettings() {
    makeSharedDefinitions();
    return appSettings_;
}

std::shared_ptr<VNKSettingsControllerConfiguration> VNKSettingComponentAssembly::settingsControllerConfiguration() {
    makeSharedDefinitions();
    return settingsControllerConfiguration_;
}

std::shared_ptr<VNKSurrogateProtocolGraph> VNKSettingComponentAssembly::settingsProtocolGraph() {
    makeSharedDefinitions();
    return settingsProtocolGraph_;
}

// The reference points at a member that no longer changes after the one-time step, so it stays
// valid for as long as the assembly lives. The same holds for the three accessors below.
const std::vector<VNKProtocol>& VNKSettingComponentAssembly::allSettingsProtocols() {
    makeSharedDefinitions();
    return allSettingsProtocols_;
}

const std::vector<std::string>& VNKSettingComponentAssembly::allSettingsGlobalKeyPaths() {
    makeSharedDefinitions();
    return allSettingsGlobalKeyPaths_;
}

const std::map<std::string, std::string>& VNKSettingComponentAssembly::allSettingsKeyPathAliases() {
    makeSharedDefinitions();
    return allSettingsKeyPathAliases_;
}

const std::map<std::string, std::string>& VNKSettingComponentAssembly::allSettingsKeyPathMetricsNames() {
    makeSharedDefinitions();
    return allSettingsKeyPathMetricsNames_;
}

// The key is passed on as given, without a look in the key-path aliases; callers supply the key
// itself, not a key path.
std::shared_ptr<VNKSettingController> VNKSettingComponentAssembly::settingControllerWithKey(const std::string& key, bool userSpecific) {
    return VNKSettingController::initWithAppSettings(appSettings(), key, userSpecific);
}

// The store and the configuration are shared between the controllers made here, while the account
// controller is asked for on each call.
std::shared_ptr<VNKSettingsController> VNKSettingComponentAssembly::settingsControllerWithProtocol(VNKProtocol protocol) {
    return VNKSettingsController::initWithAppSettings(appSettings(), accountComponents_ ? accountComponents_->accountController() : nullptr,
                                                      settingsControllerConfiguration(), protocol);
}

// The initializers capture a plain pointer to this assembly, so it must outlive any use of the
// registered definitions. Singleton entries return the same objects as the direct accessors, since
// both end in the one-time step.
void VNKSettingComponentAssembly::registerDefinitions(platform::di::Registry& registry) {
    using platform::di::Arguments;
    using platform::di::Container;
    using platform::di::Scope;
    registry.define<VNKAppSettings>("appSettings").scope(Scope::Singleton).initializer([this](Container&) { return appSettings(); });
    registry.define<VNKSettingsControllerConfiguration>("settingsControllerConfiguration")
        .scope(Scope::Singleton)
        .initializer([this](Container&) { return settingsControllerConfiguration(); });
    registry.define<VNKSurrogateProtocolGraph>("settingsProtocolGraph").scope(Scope::Singleton).initializer([this](Container&) {
        return settingsProtocolGraph();
    });
    registry.define<VNKSettingsController>("settingsControllerWithProtocol:")
        .scope(Scope::Prototype)
        .initializerWithArguments([this](Container&, const Arguments& a) -> std::shared_ptr<VNKSettingsController> {
            // The container passes the protocol by name, so a missing or non-string argument gives
            // null, as does a name the class registry does not know.
            if (a.empty() || !a[0].string()) return nullptr;
            auto protocol = platform::runtime::ClassRegistry::protocolNamed(a[0].stringValue());
            return protocol ? settingsControllerWithProtocol(protocol) : nullptr;
        });
    registry.define<VNKSettingController>("globalSettingControllerWithKey:")
        .scope(Scope::Prototype)
        .initializerWithArguments(
            [this](Container&, const Arguments& a) { return a.empty() ? nullptr : globalSettingControllerWithKey(a[0].stringValue()); });
    registry.define<VNKSettingController>("userSettingControllerWithKey:")
        .scope(Scope::Prototype)
        .initializerWithArguments(
            [this](Container&, const Arguments& a) { return a.empty() ? nullptr : userSettingControllerWithKey(a[0].stringValue()); });
}
