/*
 * Describes the settings tree to the runtime's class registry as protocols with encoded
 * properties. Asking a view class for its protocol first registers the whole set of kit protocols,
 * once, and then looks up one by name. Registration in turn makes sure that the base settings
 * protocol and the surrogate protocol under it exist. Groups and views are tied together by name
 * strings alone, so the names here must match the view classes in the header.
 */
#include "kit/Settings/VNKSettingsProtocols.h"

#include <mutex>

using platform::runtime::ClassRegistry;
using platform::runtime::Property;
using platform::runtime::ProtocolInfo;

namespace {

void registerKitSettingsProtocols() {
    // call_once makes concurrent first callers wait until the whole set is registered, so none of
    // them looks up a half-built tree.
    static std::once_flag once;
    std::call_once(once, [] {
        // "B" is the Objective-C type code for bool.
        auto flag = [](const char* name) { return VNKSettingsValueProperty(name, "B"); };
        VNKRegisterSettingsProtocol("VNKAccountSettings", {}, {flag("automaticallySignIn"), flag("federatedAuthEnabled")});
        VNKRegisterSettingsProtocol("VNKCameraUploadSettings", {},
                                    {flag("includeiCloudPhotos"), flag("includeVideos"), flag("uploadAutomatically"),
                                     flag("useCellularData"), flag("legacyLibraryWithServerSideTracking")});
        VNKRegisterSettingsProtocol("VNKLocalPlayerSettings", {},
                                    {flag("allowRemoteControl"), flag("inlinePlayerAutoFullscreen"), flag("showFullDuration")});
        VNKRegisterSettingsProtocol("VNKLocalServerSettings", {}, {flag("shareLocalAssets"), flag("shareSyncedContent")});
        VNKRegisterSettingsProtocol("VNKLoggingSettings", {}, {flag("verbose")});
        VNKRegisterSettingsProtocol("VNKMetricsSettings", {}, {flag("enabled")});
        // "Q" is an unsigned 64-bit integer, matching the uint64_t accessors of the view.
        VNKRegisterSettingsProtocol("VNKPlaybackSettings", {}, {VNKSettingsValueProperty("trailerCount", "Q")});
        VNKRegisterSettingsProtocol("VNKSearchSettings", {}, {flag("shouldSearchSelectedServerOnly"), flag("shouldSearchChannels")});
        // The root comes last, when the group protocols that its property types name are already
        // registered.
        VNKRegisterSettingsProtocol(
            "VNKSettings", {},
            {VNKSettingsGroupProperty("account", "VNKAccountSettings"), VNKSettingsGroupProperty("cameraUpload", "VNKCameraUploadSettings"),
             VNKSettingsGroupProperty("localPlayer", "VNKLocalPlayerSettings"),
             VNKSettingsGroupProperty("localServer", "VNKLocalServerSettings"), VNKSettingsGroupProperty("logging", "VNKLoggingSettings"),
             VNKSettingsGroupProperty("metrics", "VNKMetricsSettings"), VNKSettingsGroupProperty("playback", "VNKPlaybackSettings"),
             VNKSettingsGroupProperty("search", "VNKSearchSettings")});
    });
}

VNKProtocol kitSettingsProtocol(const char* name) {
    // Registering before the lookup lets any view class be the first one asked.
    registerKitSettingsProtocols();
    return ClassRegistry::protocolNamed(name);
}

}  // namespace

VNKProtocol VNKSettingsProtocol() {
    static VNKProtocol protocol = [] {
        // The surrogate protocol goes first because the one registered next refines it by name.
        VNKSurrogateProtocol();
        return ClassRegistry::registerProtocol(ProtocolInfo{VNKSettingsProtocolName, {VNKSurrogateProtocolName}, {}, {}, {}, {}, {}});
    }();
    return protocol;
}

Property VNKSettingsGroupProperty(const std::string& name, const std::string& protocolName) {
    // "R" marks the property read-only and "N" nonatomic. For ("logging", "VNKLoggingSettings")
    // the attributes are T@"<VNKLoggingSettings>",R,N.
    return Property{name, "T@\"<" + protocolName + ">\",R,N"};
}

Property VNKSettingsValueProperty(const std::string& name, const std::string& typeEncoding) {
    // Leaving out "R" makes the property read-write: ("verbose", "B") gives "TB,N".
    return Property{name, "T" + typeEncoding + ",N"};
}

VNKProtocol VNKRegisterSettingsProtocol(const std::string& name, std::initializer_list<std::string> refined,
                                        std::initializer_list<Property> properties) {
    VNKSettingsProtocol();
    ProtocolInfo info;
    info.name = name;
    // A given list replaces the default instead of adding to it, so its protocols must themselves
    // lead back to VNKSettingsProtocol.
    info.refined = refined.size() ? std::vector<std::string>(refined) : std::vector<std::string>{VNKSettingsProtocolName};
    info.properties = properties;
    return ClassRegistry::registerProtocol(std::move(info));
}

// #Name turns the class name into the lookup string, so a view class and its registered protocol
// must share one name.
#define VNK_KIT_SETTINGS_PROTOCOL(Name) \
    VNKProtocol Name::protocol() { return kitSettingsProtocol(#Name); }
// A new kit view needs a line here as well as its registration above; without the line its
// protocol() has no definition.
VNK_KIT_SETTINGS_PROTOCOL(VNKAccountSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKCameraUploadSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKLocalPlayerSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKLocalServerSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKLoggingSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKMetricsSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKPlaybackSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKSearchSettings)
VNK_KIT_SETTINGS_PROTOCOL(VNKSettings)
