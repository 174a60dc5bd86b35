/*
 * Gives callers checked C++ accessors over settings that are otherwise reached by name. An
 * accessor turns its own name into a getter or setter string and performs it on the surrogate the
 * view holds; a group accessor wraps the surrogate it gets back in the next view, so calls chain
 * down the tree. Views hold no setting values, so each read goes to the surrogate again. Accessor
 * names must match the property names registered for the protocol.
 */
#pragma once
// The vocabulary of the settings: the tree of settings protocols that gives each setting its key
// path ("logging.verbose"), the stored keys that components use with the settings store
// directly, and typed views over a settings surrogate (settings.logging().verbose()).

#include "kit/Settings/VNKSurrogateObject.h"

#include <initializer_list>
#include <memory>
#include <string>

// Used both to register the base protocol and to refer to it from the protocols that refine it.
inline const std::string VNKSettingsProtocolName = "VNKSettingsProtocol";
// Refines the surrogate marker; every settings protocol refines it.
VNKProtocol VNKSettingsProtocol();

// Properties of a settings protocol: groups are read-only and typed with another settings
// protocol; settings are read-write with a one-character type code (B, Q, d) or "@\"NSDate\"".
platform::runtime::Property VNKSettingsGroupProperty(const std::string& name, const std::string& protocolName);
// The type code is inserted as given: "Q" gives "TQ,N", and a date type keeps its quotes.
platform::runtime::Property VNKSettingsValueProperty(const std::string& name, const std::string& typeEncoding);
// Registers a settings protocol refining the given ones (VNKSettingsProtocol when none).
VNKProtocol VNKRegisterSettingsProtocol(const std::string& name, std::initializer_list<std::string> refined,
                                        std::initializer_list<platform::runtime::Property> properties);

// Stored keys.
inline const std::string VNKSettingStoredKeyAutomaticallySignIn = "AutomaticallySignIn";
// These strings identify values already in the store. Changing one leaves the value saved under
// the former key unread.
inline const std::string VNKSettingStoredKeyCameraUploadUseCellularData = "CameraUploadUseCellularData";
inline const std::string VNKSettingStoredKeyCameraUploadAutomaticUpload = "CameraUploadAutomaticUpload";
inline const std::string VNKSettingStoredKeyCameraUploadIncludeVideos = "CameraUploadIncludeVideos";
inline const std::string VNKSettingStoredKeyInlinePlayerAutoFullscreen = "InlinePlayerAutoFullscreen";
inline const std::string VNKSettingStoredKeyLogVerbose = "LogVerbose";
// The last part of a stored key need not follow the property name: compare the trailerCount
// property.
inline const std::string VNKSettingStoredKeyPlayQueueTrailerCount = "PlayQueueTrailerCount";
inline const std::string VNKSettingStoredKeyPlaybackSessionPrefersSyncedContent = "PlaybackSessionPrefersSyncedContent";
inline const std::string VNKSettingStoredKeyRemoteControlEnabled = "RemoteControlEnabled";
inline const std::string VNKSettingStoredKeyPlayerShowFullDuration = "PlayerShowFullDuration";
// This string and the next begin with "SettingKey", so a stored key cannot be derived from its
// constant's name.
inline const std::string VNKSettingStoredKeySharingPhotos = "SettingKeySharingPhotos";
inline const std::string VNKSettingStoredKeySharingSyncedContent = "SettingKeySharingSyncedContent";
inline const std::string VNKSettingStoredKeySyncDefaultQualityAudio = "SyncDefaultQualityAudio";
inline const std::string VNKSettingStoredKeySyncDefaultQualityImage = "SyncDefaultQualityImage";
inline const std::string VNKSettingStoredKeySyncDefaultQualityVideo = "SyncDefaultQualityVideo";
inline const std::string VNKSettingStoredKeySyncStorageLimit = "SyncStorageLimit";
inline const std::string VNKSettingStoredKeySyncUseCellularData = "SyncUseCellularData";
inline const std::string VNKSettingStoredKeyThemeMusicVolume = "ThemeMusicVolume";
inline const std::string VNKSettingStoredKeyPictureInPictureEnabled = "PictureInPictureEnabled";

// A typed view of one settings surrogate. Empty views read nil, false or 0 and ignore writes.
class VNKSettingsView {
public:
    // Makes an empty view, so code without a settings controller can still call accessors.
    VNKSettingsView() = default;
    // Shares ownership of the surrogate; copies of a view act on the same object.
    explicit VNKSettingsView(std::shared_ptr<VNKSurrogateObject> object) : object_(std::move(object)) {}
    const std::shared_ptr<VNKSurrogateObject>& surrogateObject() const { return object_; }
    // Tells whether there is a surrogate, not whether any setting has a value.
    explicit operator bool() const { return object_ != nullptr; }

protected:
    // The getter is the bare property name, such as "verbose".
    platform::foundation::Value get(const std::string& getter) const {
        return object_ ? object_->perform(getter) : platform::foundation::Value();
    }
    // The setter string needs its trailing colon, as in "setVerbose:". The method is const because
    // it changes the surrogate's setting and not the view.
    void set(const std::string& setter, const platform::foundation::Value& value) const {
        if (object_) object_->perform(setter, {value});
    }
    template <class View>
    View group(const std::string& getter) const {
        // An empty view yields another empty view, so settings.logging().verbose() reads false
        // instead of failing halfway.
        return View(get(getter).objectAs<VNKSurrogateObject>());
    }

private:
    std::shared_ptr<VNKSurrogateObject> object_;
};

// Opens a public section that stays in force for the accessors after it. The using line inherits
// the constructor taking a surrogate, and the implicit default constructor remains. protocol() is
// only declared and needs a definition elsewhere.
#define VNK_SETTINGS_VIEW(Name, Base) \
public: \
    using Base::Base; \
    static VNKProtocol protocol();

// #setter ":" joins into one string, so setVerbose becomes "setVerbose:". The setter is passed
// separately because the preprocessor cannot capitalize a name.
#define VNK_SETTING_BOOL(name, setter) \
    bool name() const { return get(#name).boolValue(); } \
    void setter(bool value) const { set(#setter ":", value); }

// Has no setter, in line with groups being read-only.
#define VNK_SETTING_GROUP(View, name) \
    View name() const { return group<View>(#name); }

// Under the root these settings have key paths beginning with "account.".
class VNKAccountSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKAccountSettings, VNKSettingsView)
    VNK_SETTING_BOOL(automaticallySignIn, setAutomaticallySignIn)
    VNK_SETTING_BOOL(federatedAuthEnabled, setFederatedAuthEnabled)
};

// The setter of includeiCloudPhotos keeps the lower-case i after "Include"; the spelling matters
// because the string is performed by name.
class VNKCameraUploadSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKCameraUploadSettings, VNKSettingsView)
    VNK_SETTING_BOOL(includeiCloudPhotos, setIncludeiCloudPhotos)
    VNK_SETTING_BOOL(includeVideos, setIncludeVideos)
    VNK_SETTING_BOOL(uploadAutomatically, setUploadAutomatically)
    VNK_SETTING_BOOL(useCellularData, setUseCellularData)
    VNK_SETTING_BOOL(legacyLibraryWithServerSideTracking, setLegacyLibraryWithServerSideTracking)
};

// Reached through localPlayer() on the root, so its paths begin with "localPlayer.".
class VNKLocalPlayerSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKLocalPlayerSettings, VNKSettingsView)
    VNK_SETTING_BOOL(allowRemoteControl, setAllowRemoteControl)
    VNK_SETTING_BOOL(inlinePlayerAutoFullscreen, setInlinePlayerAutoFullscreen)
    VNK_SETTING_BOOL(showFullDuration, setShowFullDuration)
};

class VNKLocalServerSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKLocalServerSettings, VNKSettingsView)
    VNK_SETTING_BOOL(shareLocalAssets, setShareLocalAssets)
    VNK_SETTING_BOOL(shareSyncedContent, setShareSyncedContent)
};

// Its one setting has the path "logging.verbose" from the root, but is plain "verbose" relative to
// a controller for this group.
class VNKLoggingSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKLoggingSettings, VNKSettingsView)
    VNK_SETTING_BOOL(verbose, setVerbose)
};

class VNKMetricsSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKMetricsSettings, VNKSettingsView)
    VNK_SETTING_BOOL(enabled, setEnabled)
};

// Written by hand because the setting macro covers only bool.
class VNKPlaybackSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKPlaybackSettings, VNKSettingsView)
    uint64_t trailerCount() const { return get("trailerCount").uintValue(); }
    // The string is typed out here, so the colon that the macro would add has to be included.
    void setTrailerCount(uint64_t value) const { set("setTrailerCount:", value); }
};

// Both flags are independent reads; neither accessor consults the other.
class VNKSearchSettings : public VNKSettingsView {
    VNK_SETTINGS_VIEW(VNKSearchSettings, VNKSettingsView)
    VNK_SETTING_BOOL(shouldSearchSelectedServerOnly, setShouldSearchSelectedServerOnly)
    VNK_SETTING_BOOL(shouldSearchChannels, setShouldSearchChannels)
};

// The kit's root.
class VNKSettings : public VNKSettingsView {
    // The group names below form the first part of a key path, so renaming one changes the paths
    // of the settings inside it.
    VNK_SETTINGS_VIEW(VNKSettings, VNKSettingsView)
    VNK_SETTING_GROUP(VNKAccountSettings, account)
    VNK_SETTING_GROUP(VNKCameraUploadSettings, cameraUpload)
    VNK_SETTING_GROUP(VNKLocalPlayerSettings, localPlayer)
    VNK_SETTING_GROUP(VNKLocalServerSettings, localServer)
    VNK_SETTING_GROUP(VNKLoggingSettings, logging)
    VNK_SETTING_GROUP(VNKMetricsSettings, metrics)
    VNK_SETTING_GROUP(VNKPlaybackSettings, playback)
    VNK_SETTING_GROUP(VNKSearchSettings, search)
};
