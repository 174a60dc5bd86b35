/*
 * Turns key-path reads and writes into store calls under the right stored key and scope, and
 * spreads changes through the notification center. A write resolves the key path, compares old and
 * new values, stores, then posts; observers filter that post by key path and by sender. Account
 * changes take a second route, a list of blocks under its own mutex, since no notification is
 * posted for them here. init() has to run before relative key paths can be resolved, because it
 * obtains the surrogate controller that translates them. The setting controller at the end skips
 * key paths and listens to the store directly.
 */
#include "kit/Settings/VNKSettingsController.h"

#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

// A key path without an alias is its own stored key. If the aliases map "logging.verbose" to
// "LogVerbose", that path gives "LogVerbose", while an unlisted "metrics.enabled" comes back
// unchanged.
std::string VNKSettingsControllerConfiguration::settingNameForKeyPath(const std::string& keyPath) const {
    auto it = keyPathAliases_.find(keyPath);
    return it != keyPathAliases_.end() ? it->second : keyPath;
}

// The list holds key paths, so ask with the key path, not with the stored name an alias gives it.
bool VNKSettingsControllerConfiguration::settingForKeyPathIsGlobal(const std::string& keyPath) const {
    return std::find(globalKeyPaths_.begin(), globalKeyPaths_.end(), keyPath) != globalKeyPaths_.end();
}

// Unlike settingNameForKeyPath, this does not fall back to the key path: nothing means that no
// metrics name is configured.
std::optional<std::string> VNKSettingsControllerConfiguration::metricsSettingNameForKeyPath(const std::string& keyPath) const {
    auto it = keyPathMetricsNames_.find(keyPath);
    if (it == keyPathMetricsNames_.end()) return std::nullopt;
    return it->second;
}

// ---- settings controller

std::shared_ptr<VNKSettingsController> VNKSettingsController::initWithAppSettings(
    std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKAccountController> accountController,
    std::shared_ptr<VNKSettingsControllerConfiguration> configuration, VNKProtocol protocol) {
    return vn::make<VNKSettingsController>(std::move(appSettings), std::move(accountController), std::move(configuration), protocol);
}

VNKSettingsController::VNKSettingsController(std::shared_ptr<VNKAppSettings> appSettings,
                                             std::shared_ptr<VNKAccountController> accountController,
                                             std::shared_ptr<VNKSettingsControllerConfiguration> configuration, VNKProtocol protocol)
    : appSettings_(std::move(appSettings)),
      accountController_(std::move(accountController)),
      configuration_(std::move(configuration)),
      protocol_(protocol),
      notificationCenter_(platform::foundation::NotificationCenter::defaultCenter()) {}

// This work cannot be in the constructor, because shared_from_this() needs a shared_ptr that
// already owns the object.
void VNKSettingsController::init() {
    auto self = std::static_pointer_cast<VNKSettingsController>(shared_from_this());
    auto graph = configuration_ ? configuration_->protocolGraph() : nullptr;
    // Without a configuration or a graph there is no surrogate: typed views are then empty and
    // relative key paths are used as given.
    if (graph) surrogateObjectController_ = graph->objectControllerForProtocol(protocol_);
    if (accountController_) accountController_->setDelegate(self);
    if (surrogateObjectController_) surrogateObjectController_->setDelegate(self);
}

// Null never matches, even when protocol_ is null. Protocols that protocol_ refines are not
// searched.
bool VNKSettingsController::conformsToProtocol(VNKProtocol protocol) const {
    return protocol && (protocol == protocol_ || protocol->name == "NSObject");
}

Value VNKSettingsController::objectForSettingWithKeyPath(const std::string& keyPath) {
    if (!appSettings_ || !configuration_) return Value();
    // The store's flag means user-specific, the opposite of global, hence the negation: a global
    // key path passes false.
    return appSettings_->objectForKey(configuration_->settingNameForKeyPath(keyPath), !configuration_->settingForKeyPathIsGlobal(keyPath));
}

void VNKSettingsController::setObjectForSettingWithKeyPath(const Value& object, const std::string& keyPath) {
    if (!appSettings_ || !configuration_) return;
    // Read before the write, because both the comparison and the notification need the previous
    // value.
    Value old = objectForSettingWithKeyPath(keyPath);
    // An equal value is neither stored nor announced. When old tests false the comparison is
    // skipped, so the write and the notification go ahead.
    if (old && old == object) return;
    appSettings_->setObjectForKey(object, configuration_->settingNameForKeyPath(keyPath),
                                  !configuration_->settingForKeyPathIsGlobal(keyPath));
    // The notification carries the key path and not the stored key, so receivers can match it
    // without looking up aliases.
    Dictionary userInfo;
    userInfo.setObjectForKey(Value(keyPath), VNKSettingsControllerDidChangeSettingNotificationKeyPathKey);
    userInfo.setObjectForKey(object, VNKSettingsControllerDidChangeSettingNotificationNewValueKey);
    userInfo.setObjectForKey(old, VNKSettingsControllerDidChangeSettingNotificationOldValueKey);
    notificationCenter_->post(VNKSettingsControllerDidChangeSettingNotification, shared_from_this(), std::move(userInfo));
}

void VNKSettingsController::observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                                      VNKSettingObservationBlock block) {
    if (!block) return;
    // Notifications and the store lookup work with absolute key paths, so the relative one is
    // translated once, here.
    std::string absolute = surrogateObjectController_ ? surrogateObjectController_->keyPathForRelativeKeyPath(keyPath) : keyPath;
    // Options 0 become 2 | 8 = 10: changes by other controllers and account changes, but no own
    // changes and no initial call. Options 4 stay 4, so the block gets the current value once and
    // no later change.
    VNKSettingsObservingOptions effective = options ? options : VNKSettingsObservingOptionsDefault;
    addSettingsNotificationObserverWithKeyPath(absolute, effective,
                                               [block](const std::string&, const Value& old, const Value& now) { block(old, now); });
    // A global setting does not depend on the account, so it is left out of the account-change
    // list even when the option asks for it.
    if ((effective & VNKSettingsObservingOptionUserChange) && !(configuration_ && configuration_->settingForKeyPathIsGlobal(absolute))) {
        std::lock_guard g(userChangeObservationMutex_);
        userChangeObservationBlocks_.push_back({block, absolute});
    }
    // Runs before this method returns, with an empty old value. The observer is already registered
    // by then, so a change made from inside the block can still be heard.
    if (effective & VNKSettingsObservingOptionInitial) block(Value(), objectForSettingWithKeyPath(absolute));
}

void VNKSettingsController::observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, VNKSettingsObservingOptions options,
                                                        VNKSettingsObservationBlock block) {
    if (!block) return;
    // The paths are observed independently: with the Initial option the block runs once per entry,
    // and a path listed twice is reported twice. The block receives the path as the caller wrote
    // it, not the absolute one.
    for (const auto& keyPath : keyPaths) {
        observeSettingWithKeyPath(keyPath, options, [block, keyPath](const Value& old, const Value& now) { block(keyPath, old, now); });
    }
}

// Options pass through unchanged: 0 is not replaced by the default here and leaves the observer
// silent.
void VNKSettingsController::observeAllSettingsWithOptions(VNKSettingsObservingOptions options, VNKSettingsObservationBlock block) {
    addSettingsNotificationObserverWithKeyPath(std::nullopt, options, std::move(block));
}

void VNKSettingsController::addSettingsNotificationObserverWithKeyPath(const std::optional<std::string>& keyPath,
                                                                       VNKSettingsObservingOptions options,
                                                                       VNKSettingsObservationBlock block) {
    if (!block) return;
    // Used only to compare addresses, never dereferenced, so the stored block does not own the
    // controller. Converting to Object first matters because the class has several bases.
    const platform::runtime::Object* self = this;
    auto token = notificationCenter_->addObserver(
        VNKSettingsControllerDidChangeSettingNotification, nullptr, [self, keyPath, options, block](const auto& notification) {
            const auto& info = notification.userInfo;
            auto changed = info.objectForKey(VNKSettingsControllerDidChangeSettingNotificationKeyPathKey);
            std::string changedKeyPath = changed.string() ? *changed.string() : std::string();
            // An empty optional skips this filter, which is how observeAllSettingsWithOptions
            // hears all key paths.
            if (keyPath && changedKeyPath != *keyPath) return;
            bool own = notification.object.get() == self;
            // The sender decides which single bit counts. With options 2, a post from this
            // controller tests 2 & 1 = 0 and is dropped, while one from another controller tests 2
            // & 2 = 2 and reaches the block.
            if (!(options & (own ? VNKSettingsObservingOptionOwnChanges : VNKSettingsObservingOptionOtherChanges))) return;
            block(changedKeyPath, info.objectForKey(VNKSettingsControllerDidChangeSettingNotificationOldValueKey),
                  info.objectForKey(VNKSettingsControllerDidChangeSettingNotificationNewValueKey));
        });
    // The lock covers only the token list; registration is already done.
    std::lock_guard g(notificationTokensMutex_);
    notificationTokens_.push_back(std::move(token));
}

std::optional<std::string> VNKSettingsController::metricsSettingNameForAbsoluteKeyPath(const std::string& keyPath) const {
    return configuration_ ? configuration_->metricsSettingNameForKeyPath(keyPath) : std::nullopt;
}

// Translates as observeSettingWithKeyPath does, so the same relative path works for both.
std::optional<std::string> VNKSettingsController::metricsSettingNameForKeyPath(const std::string& relativeKeyPath) const {
    return metricsSettingNameForAbsoluteKeyPath(
        surrogateObjectController_ ? surrogateObjectController_->keyPathForRelativeKeyPath(relativeKeyPath) : relativeKeyPath);
}

void VNKSettingsController::accountControllerDidChangeAccount(VNKAccountController&) {
    // This controller may hear of the change before the storage does.
    if (appSettings_) appSettings_->reloadUserStorageIfUserChanged();
    // The list is copied under the lock and the blocks run without it, so a block may add another
    // observation without deadlocking on this non-recursive mutex.
    std::vector<UserChangeObservation> observations;
    {
        std::lock_guard g(userChangeObservationMutex_);
        observations = userChangeObservationBlocks_;
    }
    // There is no comparison with the earlier value: a block is called even if both accounts hold
    // the same one, and its old value is empty.
    for (auto& observation : observations) observation.block(Value(), objectForSettingWithKeyPath(observation.keyPath));
}

// ---- setting controller

std::shared_ptr<VNKSettingController> VNKSettingController::initWithAppSettings(std::shared_ptr<VNKAppSettings> appSettings,
                                                                                std::string key, bool userSpecific) {
    return vn::make<VNKSettingController>(std::move(appSettings), std::move(key), userSpecific);
}

void VNKSettingController::init() {
    if (!appSettings_) return;
    // The store's block holds the controller weakly, so observing does not by itself keep the
    // controller alive.
    std::weak_ptr<VNKSettingController> weak = std::static_pointer_cast<VNKSettingController>(shared_from_this());
    appSettings_->observeKey(key_, shared_from_this(), [weak](const Value& old, const Value& now) {
        auto self = weak.lock();
        // Nothing happens once either the controller or its delegate is gone.
        if (auto delegate = self ? self->delegate() : nullptr) delegate->settingControllerValueDidChangeFromTo(*self, old, now);
    });
}

Value VNKSettingController::value() const { return appSettings_ ? appSettings_->objectForKey(key_, userSpecific_) : Value(); }

// Writes without comparing values and posts no settings-controller notification itself.
void VNKSettingController::setValue(const Value& value) {
    if (appSettings_) appSettings_->setObjectForKey(value, key_, userSpecific_);
}
