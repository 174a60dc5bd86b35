/*
 * Joins typed properties, key paths and the stored values. A property read or write on a settings
 * view reaches its surrogate, whose controller calls back the settings controller as delegate;
 * that uses the same two key-path methods that direct callers use, so both routes share aliases,
 * scope and notifications. The configuration answers how a key path is stored and named, and does
 * not change after construction. Controllers hear of each other's writes only through the default
 * notification center, not through direct references. Observation and relative metrics lookup
 * start from relative key paths, while storage and notifications use absolute ones.
 */
#pragma once
// Typed settings by key path. A settings controller serves one settings protocol (a root or one
// group): its properties read and write the store under the stored key and scope that the
// configuration gives each key path, every change made through it is announced with the key
// path and the new and old values, and observers choose by options which changes they hear.
// A setting controller is the small form for one stored key without a key path.

#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/servers/VNKAccountManager.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using VNKSettingsObservingOptions = uint64_t;
// Changes posted by the observing controller itself; off by default, so a caller does not hear its
// own writes unless it asks.
constexpr VNKSettingsObservingOptions VNKSettingsObservingOptionOwnChanges = 1;
// Changes posted by a different controller. Combine with own changes as 1 | 2 = 3 to hear both.
constexpr VNKSettingsObservingOptions VNKSettingsObservingOptionOtherChanges = 2;
// One call with the current value during the observing call itself, with an empty old value.
constexpr VNKSettingsObservingOptions VNKSettingsObservingOptionInitial = 4;
// A call with the current value when the account controller reports a change; it has no effect for
// global settings.
constexpr VNKSettingsObservingOptions VNKSettingsObservingOptionUserChange = 8;
// What options 0 stand for.
constexpr VNKSettingsObservingOptions VNKSettingsObservingOptionsDefault =
    VNKSettingsObservingOptionOtherChanges | VNKSettingsObservingOptionUserChange;

// Posted by setObjectForSettingWithKeyPath with the writing controller as its object, which
// observers need to tell own changes from others.
inline const std::string VNKSettingsControllerDidChangeSettingNotification = "VNKSettingsControllerDidChangeSettingNotification";
// User-info key for the absolute key path, as a string value.
inline const std::string VNKSettingsControllerDidChangeSettingNotificationKeyPathKey =
    "VNKSettingsControllerDidChangeSettingNotificationKeyPathKey";
inline const std::string VNKSettingsControllerDidChangeSettingNotificationNewValueKey =
    "VNKSettingsControllerDidChangeSettingNotificationNewValueKey";
// Holds the value read just before the write, which can be empty.
inline const std::string VNKSettingsControllerDidChangeSettingNotificationOldValueKey =
    "VNKSettingsControllerDidChangeSettingNotificationOldValueKey";

// (old value, new value)
using VNKSettingObservationBlock = std::function<void(const platform::foundation::Value&, const platform::foundation::Value&)>;
// (key path, old value, new value)
using VNKSettingsObservationBlock =
    std::function<void(const std::string&, const platform::foundation::Value&, const platform::foundation::Value&)>;

// Lookup tables for key paths, shared by reference with the controllers. The members are const, so
// lookups need no lock, and different settings need a new configuration.
class VNKSettingsControllerConfiguration : public platform::runtime::Object {
    VN_CLASS(VNKSettingsControllerConfiguration, Object)

    VNKSettingsControllerConfiguration(std::shared_ptr<VNKSurrogateProtocolGraph> protocolGraph, std::vector<std::string> globalKeyPaths,
                                       std::map<std::string, std::string> keyPathAliases,
                                       std::map<std::string, std::string> keyPathMetricsNames)
        : protocolGraph_(std::move(protocolGraph)),
          globalKeyPaths_(std::move(globalKeyPaths)),
          keyPathAliases_(std::move(keyPathAliases)),
          keyPathMetricsNames_(std::move(keyPathMetricsNames)) {}

    // May be null; a controller then has no surrogate and its typed views are empty.
    const std::shared_ptr<VNKSurrogateProtocolGraph>& protocolGraph() const { return protocolGraph_; }
    const std::vector<std::string>& globalKeyPaths() const { return globalKeyPaths_; }
    const std::map<std::string, std::string>& keyPathAliases() const { return keyPathAliases_; }
    const std::map<std::string, std::string>& keyPathMetricsNames() const { return keyPathMetricsNames_; }

    // Exact matches only: a group's key path never matches the settings inside it.
    std::string settingNameForKeyPath(const std::string& keyPath) const;
    // True means one value for all users: reads and writes pass the store a false user-specific
    // flag.
    bool settingForKeyPathIsGlobal(const std::string& keyPath) const;
    std::optional<std::string> metricsSettingNameForKeyPath(const std::string& keyPath) const;

private:
    const std::shared_ptr<VNKSurrogateProtocolGraph> protocolGraph_;
    // Absolute key paths, searched one by one from the start.
    const std::vector<std::string> globalKeyPaths_;
    // From key path to stored key. Changing an entry makes the setting read and write a different
    // stored value.
    const std::map<std::string, std::string> keyPathAliases_;
    // From key path to the name used in metrics; a key path absent here has none.
    const std::map<std::string, std::string> keyPathMetricsNames_;
};

// Observation takes key paths relative to the controller's protocol.
class VNKSettingsObservation {
public:
    virtual ~VNKSettingsObservation() = default;
    virtual void observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                           VNKSettingObservationBlock block) = 0;
    // Equivalent to one observation per key path, with the key path added as the block's first
    // argument.
    virtual void observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, VNKSettingsObservingOptions options,
                                             VNKSettingsObservationBlock block) = 0;
};

// Reads and writes take absolute key paths.
class VNKSettingsKeyPaths {
public:
    virtual ~VNKSettingsKeyPaths() = default;
    virtual platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) = 0;
    virtual void setObjectForSettingWithKeyPath(const platform::foundation::Value& object, const std::string& keyPath) = 0;
};

// Create it through initWithAppSettings: init() and the notification sender both need shared
// ownership. Observing only adds blocks and tokens, and no method removes a single one, so
// observations last as long as the controller.
class VNKSettingsController : public platform::runtime::Object,
                              public VNKAccountControllerDelegate,
                              public VNKSurrogateObjectControllerDelegate,
                              public VNKSettingsObservation,
                              public VNKSettingsKeyPaths {
    VN_CLASS(VNKSettingsController, Object)

    static std::shared_ptr<VNKSettingsController> initWithAppSettings(std::shared_ptr<VNKAppSettings> appSettings,
                                                                      std::shared_ptr<VNKAccountController> accountController,
                                                                      std::shared_ptr<VNKSettingsControllerConfiguration> configuration,
                                                                      VNKProtocol protocol);
    VNKSettingsController(std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKAccountController> accountController,
                          std::shared_ptr<VNKSettingsControllerConfiguration> configuration, VNKProtocol protocol);
    // Obtains the surrogate and sets this controller as delegate of the account and surrogate
    // controllers. Until then relative key paths are treated as absolute.
    void init() override;

    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::shared_ptr<VNKSettingsControllerConfiguration>& configuration() const { return configuration_; }
    VNKProtocol protocol() const { return protocol_; }
    // Null before init() and when the configuration supplies no graph or the graph has no
    // controller for the protocol.
    const std::shared_ptr<VNKSurrogateObjectController>& surrogateObjectController() const { return surrogateObjectController_; }

    // The controller as an object of its protocol: settings<VNKSettings>().logging().verbose().
    template <class View>
    View settings() const {
        // The view type is not checked against protocol(), so the caller must choose the view that
        // matches it.
        return View(surrogateObjectController_ ? surrogateObjectController_->rootSurrogateObject() : nullptr);
    }
    // True for the served protocol and for NSObject, false for null.
    bool conformsToProtocol(VNKProtocol protocol) const;

    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override;
    // Skips the store and the notification when the value is unchanged. Observers may run before
    // this returns.
    void setObjectForSettingWithKeyPath(const platform::foundation::Value& object, const std::string& keyPath) override;
    void observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                   VNKSettingObservationBlock block) override;
    void observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, VNKSettingsObservingOptions options,
                                     VNKSettingsObservationBlock block) override;
    // Absolute key paths; only the own- and other-changes bits count.
    void observeAllSettingsWithOptions(VNKSettingsObservingOptions options, VNKSettingsObservationBlock block);
    // No key path: every key path.
    void addSettingsNotificationObserverWithKeyPath(const std::optional<std::string>& keyPath, VNKSettingsObservingOptions options,
                                                    VNKSettingsObservationBlock block);

    // For key paths taken from notifications, which are absolute already.
    std::optional<std::string> metricsSettingNameForAbsoluteKeyPath(const std::string& keyPath) const;
    // For key paths relative to this controller's protocol. In a controller for the logging group,
    // "verbose" is looked up as "logging.verbose".
    std::optional<std::string> metricsSettingNameForKeyPath(const std::string& relativeKeyPath) const;

    platform::foundation::Value surrogateObjectControllerObjectForPropertyWithKeyPath(VNKSurrogateObjectController&,
                                                                                      const std::string& keyPath) override {
        // The key path is passed on untranslated, so it must arrive as an absolute one.
        return objectForSettingWithKeyPath(keyPath);
    }
    void surrogateObjectControllerSetObjectForPropertyWithKeyPath(VNKSurrogateObjectController&, const platform::foundation::Value& object,
                                                                  const std::string& keyPath) override {
        // Going through the common setter means that typed writes are compared and announced like
        // direct ones.
        setObjectForSettingWithKeyPath(object, keyPath);
    }

    // Reloads the user's storage first, then calls the user-change blocks with the values now in
    // force.
    void accountControllerDidChangeAccount(VNKAccountController&) override;

private:
    // The key path is the absolute one, resolved when the observation was made, so it can be read
    // again without the surrogate.
    struct UserChangeObservation {
        VNKSettingObservationBlock block;
        std::string keyPath;
    };

    // Null makes reads return an empty value and writes do nothing.
    const std::shared_ptr<VNKAppSettings> appSettings_;
    const std::shared_ptr<VNKAccountController> accountController_;
    const std::shared_ptr<VNKSettingsControllerConfiguration> configuration_;
    const VNKProtocol protocol_;
    std::shared_ptr<VNKSurrogateObjectController> surrogateObjectController_;
    // The process-wide default center. Controllers must share one center for the other-changes
    // option to work.
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    // Guards only the list below and is never held while a block runs.
    std::mutex userChangeObservationMutex_;
    std::vector<UserChangeObservation> userChangeObservationBlocks_;
    std::mutex notificationTokensMutex_;
    // Keeps one token per registered observer; entries are added under notificationTokensMutex_.
    std::vector<platform::foundation::NotificationToken> notificationTokens_;
};

// Declared early because the delegate's method takes it by reference before the class is defined.
class VNKSettingController;

class VNKSettingControllerDelegate {
public:
    virtual ~VNKSettingControllerDelegate() = default;
    // The empty body makes overriding optional. It is called from the store's observation block,
    // on whatever thread runs that block.
    virtual void settingControllerValueDidChangeFromTo(VNKSettingController&, const platform::foundation::Value& oldValue,
                                                       const platform::foundation::Value& newValue) {}
};

// Works on a stored key with no aliases, global list or metrics names. It listens to the store, so
// it does not depend on a settings controller posting the change.
class VNKSettingController : public platform::runtime::Object {
    VN_CLASS(VNKSettingController, Object)

    static std::shared_ptr<VNKSettingController> initWithAppSettings(std::shared_ptr<VNKAppSettings> appSettings, std::string key,
                                                                     bool userSpecific);
    VNKSettingController(std::shared_ptr<VNKAppSettings> appSettings, std::string key, bool userSpecific)
        : appSettings_(std::move(appSettings)), key_(std::move(key)), userSpecific_(userSpecific) {}
    // Starts the observation of the key; without a store it does nothing.
    void init() override;

    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::string& key() const { return key_; }
    bool userSpecific() const { return userSpecific_; }
    // Returns null once the delegate is gone, so test the result before use.
    std::shared_ptr<VNKSettingControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSettingControllerDelegate>& delegate) { delegate_ = delegate; }

    platform::foundation::Value value() const;
    void setValue(const platform::foundation::Value& value);

private:
    const std::shared_ptr<VNKAppSettings> appSettings_;
    // A stored key such as "LogVerbose", not a key path such as "logging.verbose".
    const std::string key_;
    // Chooses the scope for value() and setValue(); the observation is made by key alone.
    const bool userSpecific_;
    // Weak, so someone else must keep the delegate alive.
    std::weak_ptr<VNKSettingControllerDelegate> delegate_;
};
