/*
 * Answers settings from layers: the current user's store, the primary user's, the store for all
 * users, then the defaults from property lists. Writes go to the current user's store or the one
 * for all users, and then call the blocks observing that key. The primary user's store is only
 * read here and is reloaded when its contents or its user may have changed. Around a user switch,
 * a snapshot taken before the unload is compared with the settings after the load, so that
 * observers hear of differing values. One mutex guards the observer tables, another the user
 * identifiers the stores were last loaded for.
 */
#include "kit/Settings/VNKAppSettings.h"
#include "platform/base/FileContents.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <fstream>
#include <iterator>
#include <set>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// An unreadable file gives nothing silently; a file that holds something other than a dictionary
// is also logged as an error.
std::optional<Dictionary> settingsDictionaryAtPath(const std::string& path) {
    auto bytes = platform::readFileContents(path);
    if (!bytes) return std::nullopt;
    auto list = platform::foundation::PropertyListSerialization::propertyListWithData(platform::foundation::Data::fromString(*bytes));
    if (auto dictionary = list.dictionary()) return *dictionary;
    VN_LOG_ERROR("Default settings at " + path + " are not a dictionary");
    return std::nullopt;
}

}  // namespace

std::shared_ptr<VNKAppSettings> VNKAppSettings::initWithStorageControllerProvider(std::shared_ptr<VNKStorageControllerProvider> provider,
                                                                                  VNKStorageGroup group, std::string name) {
    return vn::make<VNKAppSettings>(std::move(provider), std::move(group), std::move(name));
}

VNKAppSettings::VNKAppSettings(std::shared_ptr<VNKStorageControllerProvider> provider, VNKStorageGroup group, std::string name)
    : provider_(std::move(provider)), group_(std::move(group)), name_(std::move(name)) {}

// Runs apart from the constructor because the steps call shared_from_this, which needs an existing
// shared owner. The stores come before the observations, which take their notification center from
// the user storage controller.
void VNKAppSettings::init() {
    setupDefaults();
    setupKeyValueStores();
    setupObservations();
}

void VNKAppSettings::setupDefaults() {
    auto kitBundle = vornKitBundle();
    auto kitPath = kitBundle ? kitBundle->pathForResourceOfType("DefaultAppSettings", "plist") : std::nullopt;
    auto kitDefaults = kitPath ? settingsDictionaryAtPath(*kitPath) : std::nullopt;
    // The app's list only refines the kit's: without the kit's there are no defaults at all.
    if (!kitDefaults) return;
    VN_LOG_VERBOSE("Loaded kit defaults from " + *kitPath);
    Dictionary merged = *kitDefaults;
    auto appPath = platform::foundation::Bundle::mainBundle()->pathForResourceOfType("VNKDefaultAppSettings", "plist");
    if (auto appDefaults = appPath ? settingsDictionaryAtPath(*appPath) : std::nullopt) {
        merged.addEntriesFromDictionary(*appDefaults);
        VN_LOG_VERBOSE("Loaded app defaults from " + *appPath);
    }
    defaults_ = std::move(merged);
}

void VNKAppSettings::setupKeyValueStores() {
    // Without a provider the stores stay null: reads then give only defaults, and writes reach no
    // store but still notify observers.
    if (!provider_) return;
    userStorageController_ = provider_->storageControllerInCurrentUserScopeWithGroup(group_);
    if (userStorageController_) userStorageController_->setDelegate(std::static_pointer_cast<VNKAppSettings>(shared_from_this()));
    if (auto global = provider_->storageControllerInAllUsersScopeWithGroup(group_)) globalStorage_ = global->keyValueStoreWithName(name_);
    if (auto primary = provider_->storageControllerInPrimaryUserScopeWithGroup(group_)) {
        primaryStorage_ = primary->keyValueStoreWithName(name_);
    }
    if (userStorageController_) userStorage_ = userStorageController_->keyValueStoreWithName(name_);
    // Remembers whose data the stores now hold; reloadUserStorageIfUserChanged compares against
    // these identifiers.
    std::lock_guard g(userStorageUserMutex_);
    userStorageUserIdentifier_ = userIdentifierForScope(VNKStorageScopeCurrentUser);
    primaryStorageUserIdentifier_ = userIdentifierForScope(VNKStorageScopePrimaryUser);
}

// Nothing when the controller, its storage or the location is missing. Two missing identifiers
// compare equal, so they cause no reload.
std::optional<std::string> VNKAppSettings::userIdentifierForScope(VNKStorageScope scope) const {
    auto storage = userStorageController_ ? userStorageController_->storage() : nullptr;
    auto location = storage ? storage->locationForScope(scope) : std::nullopt;
    return location ? std::optional<std::string>(location->userIdentifier) : std::nullopt;
}

// Catches a user switch at the time of a read, without waiting for the delegate calls. If "A" is
// recorded and the scope now answers "B", the store is reloaded and "B" recorded, so the next read
// reloads nothing. The current and the primary user are judged separately.
void VNKAppSettings::reloadUserStorageIfUserChanged() const {
    auto user = userIdentifierForScope(VNKStorageScopeCurrentUser);
    auto primary = userIdentifierForScope(VNKStorageScopePrimaryUser);
    // Held across the reload, so another reader waits here until the new identifier is recorded.
    std::lock_guard g(userStorageUserMutex_);
    if (userStorage_ && user != userStorageUserIdentifier_) {
        userStorage_->reloadFromStorage();
        userStorageUserIdentifier_ = std::move(user);
    }
    if (primaryStorage_ && primary != primaryStorageUserIdentifier_) {
        primaryStorage_->reloadFromStorage();
        primaryStorageUserIdentifier_ = std::move(primary);
    }
}

void VNKAppSettings::setupObservations() {
    auto center = userStorageController_ ? userStorageController_->notificationCenter() : nullptr;
    if (!center) center = platform::foundation::NotificationCenter::defaultCenter();
    // Captured weakly, so the registered block doesn't keep the settings object alive.
    std::weak_ptr<VNKAppSettings> weak = std::static_pointer_cast<VNKAppSettings>(shared_from_this());
    // The primary user writes through the current-user scope; its view here must follow at once.
    didFinishWritingToken_ = center->addObserver(VNKStorageControllerDidFinishWriting, nullptr, [weak](const auto& notification) {
        auto self = weak.lock();
        auto controller = std::dynamic_pointer_cast<VNKStorageController>(notification.object);
        if (!self || !controller || !controller->storage()) return;
        // Writes to another group, or below to a store of another name, don't concern this object
        // and must not cause a reload.
        if (controller->storage()->group() != self->group_) return;
        if (!VNKObjectsEqual(notification.userInfo.objectForKey("name"), Value(self->name_))) return;
        if (controller->scope() != VNKStorageScopeCurrentUser || !controller->currentUserIsPrimaryUser()) return;
        if (self->primaryStorage_) self->primaryStorage_->reloadFromStorage();
    });
}

// The first layer with a value wins, so a current user's value hides the primary user's, and both
// hide the shared one. When userSpecific is false, both user stores are skipped, even if they hold
// the key.
Value VNKAppSettings::objectForKey(const std::string& key, bool userSpecific) const {
    if (userSpecific) {
        reloadUserStorageIfUserChanged();
        if (Value value = userStorage_ ? userStorage_->objectForKey(key) : Value()) return value;
        if (Value value = primaryStorage_ ? primaryStorage_->objectForKey(key) : Value()) return value;
    }
    if (Value value = globalStorage_ ? globalStorage_->objectForKey(key) : Value()) return value;
    return defaults_.objectForKey(key);
}

void VNKAppSettings::setObjectForKey(const Value& object, const std::string& key, bool userSpecific) {
    // The old value is the effective one, from whichever layer answers. Setting 3 where the
    // default is already 3 therefore stores nothing and notifies nobody.
    Value old = objectForKey(key, userSpecific);
    // Nil skips this shortcut, so it is passed on to the store and the observers even when there
    // was no value before.
    if (object && object == old) return;
    auto& store = userSpecific ? userStorage_ : globalStorage_;
    if (store) store->setObjectForKey(object, key);
    notifyObserversOfChangeWithKey(key, object, old);
}

// The primary user's store is left out here and in reset, as this object never writes to it.
void VNKAppSettings::synchronize() {
    if (userStorage_) userStorage_->synchronize();
    if (globalStorage_) globalStorage_->synchronize();
    VN_LOG_DEBUG("Synchronized app settings");
}

// Observers are not called, and the defaults stay in effect.
void VNKAppSettings::reset() {
    if (userStorage_) userStorage_->reset();
    if (globalStorage_) globalStorage_->reset();
    VN_LOG_INFO("App settings reset");
}

// Gives a key once even if several stores hold it, at its first place in the order shared,
// primary, current user. Keys that only the defaults have are not listed.
std::vector<std::string> VNKAppSettings::allKeys() const {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (auto* store : {&globalStorage_, &primaryStorage_, &userStorage_}) {
        if (!*store) continue;
        for (auto& key : (*store)->allKeys()) {
            if (seen.insert(key).second) keys.push_back(key);
        }
    }
    return keys;
}

Dictionary VNKAppSettings::allSettings() const {
    Dictionary merged;
    // Runs from the weakest layer to the strongest, so later entries replace earlier ones and the
    // result agrees with the precedence in objectForKey. The defaults are not merged in.
    for (auto* store : {&globalStorage_, &primaryStorage_, &userStorage_}) {
        if (*store) merged.addEntriesFromDictionary((*store)->dictionary());
    }
    return merged;
}

// The owner is held weakly and decides how long its blocks live. Observing the same key again with
// the same owner adds a block to its entry, and both are then called.
void VNKAppSettings::observeKey(const std::string& key, const std::shared_ptr<const void>& owner, VNKAppSettingsObserverBlock block) {
    if (!owner || !block) return;
    std::lock_guard g(observersMutex_);
    auto& table = observers_[key];
    for (auto& entry : table) {
        // The address alone isn't enough: a new object may reuse the address of one that was
        // freed, and its block would then join an expired entry and be dropped with it.
        if (entry.ownerAddress == owner.get() && !entry.owner.expired()) {
            entry.blocks.push_back(std::move(block));
            return;
        }
    }
    table.push_back(ObserverEntry{owner, owner.get(), {std::move(block)}});
}

// Removes all the owner's blocks for this key. Comparing addresses instead of locking the weak
// pointer lets this work even from the owner's destructor.
void VNKAppSettings::stopObservingKey(const std::string& key, const void* owner) {
    std::lock_guard g(observersMutex_);
    auto it = observers_.find(key);
    if (it == observers_.end()) return;
    std::erase_if(it->second, [owner](const ObserverEntry& entry) { return entry.ownerAddress == owner; });
}

// The blocks run after the mutex is released, since a block that calls observeKey or
// stopObservingKey takes it again. A block removed during the round is still called from the copy
// while its owner lives.
void VNKAppSettings::notifyObserversOfChangeWithKey(const std::string& key, const Value& value, const Value& oldValue) {
    std::vector<ObserverEntry> table;
    {
        std::lock_guard g(observersMutex_);
        auto it = observers_.find(key);
        if (it == observers_.end()) return;
        // Owners that went away leave with their blocks; the rest are called from a copy, so a
        // block may observe or stop observing without disturbing this round.
        std::erase_if(it->second, [](const ObserverEntry& entry) { return entry.owner.expired(); });
        table = it->second;
    }
    for (auto& entry : table) {
        // The owner may have gone since the copy was made; the strong reference keeps it alive
        // while its blocks run.
        auto owner = entry.owner.lock();
        if (!owner) continue;
        // Blocks take the old value first, the reverse of this method's parameters.
        for (auto& block : entry.blocks) block(oldValue, value);
    }
}

// Must be taken before the old user's values are gone; storageControllerDidLoadUserData compares
// against it and then discards it.
void VNKAppSettings::storageControllerWillUnloadUserData(VNKStorageController&) { previousSettings_ = allSettings(); }

void VNKAppSettings::storageControllerDidLoadUserData(VNKStorageController&) {
    // The user store's own controller hears of the switch too, possibly after this one: reload
    // here so the comparison sees the new user's values whatever the order. The primary user's
    // view hears of nothing by itself, and another account belongs to another home.
    if (userStorage_) userStorage_->reloadForSignedInUser();
    if (primaryStorage_) primaryStorage_->reloadFromStorage();
    {
        // Records the new users along with the reloads above, so the next read doesn't take the
        // switch for a fresh one and reload again.
        std::lock_guard g(userStorageUserMutex_);
        userStorageUserIdentifier_ = userIdentifierForScope(VNKStorageScopeCurrentUser);
        primaryStorageUserIdentifier_ = userIdentifierForScope(VNKStorageScopePrimaryUser);
    }
    Dictionary current = allSettings();
    // Without a snapshot the comparison starts from an empty dictionary, so each stored key with a
    // value is reported as changed from nil.
    Dictionary previous = previousSettings_.value_or(Dictionary());
    previousSettings_.reset();
    for (auto& [key, value] : current) {
        Value old = previous.objectForKey(key);
        // Only differences are reported: 3 before and 5 now calls the key's observers with old 3
        // and new 5, while 3 and 3 calls nobody.
        if (!VNKObjectsEqual(value, old)) notifyObserversOfChangeWithKey(key, value, old);
    }
}

// Unknown content has no key: it trips the assertion, and where execution goes on the callers get
// nothing and must cope with that.
std::optional<std::string> VNKAppSettings::encodingQualitySettingKeyForContentType(VNKContentType contentType) {
    switch (contentType) {
        case VNKContentTypeVideo: return "SyncDefaultQualityVideo";
        case VNKContentTypeAudio: return "SyncDefaultQualityAudio";
        case VNKContentTypeImage: return "SyncDefaultQualityImage";
        default: VNK_ASSERT(false, "Unreachable code"); return std::nullopt;
    }
}

std::shared_ptr<VNKMediaEncodingQuality> VNKAppSettings::syncItemEncodingQualityForContentType(VNKContentType contentType) const {
    auto key = encodingQualitySettingKeyForContentType(contentType);
    // A missing key, no saved value or a value of another class all lead to the default quality
    // for the content type.
    if (auto quality = key ? objectForKey(*key).objectAs<VNKMediaEncodingQuality>() : nullptr) return quality;
    return VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(contentType);
}

void VNKAppSettings::setSyncItemEncodingQuality(const std::shared_ptr<VNKMediaEncodingQuality>& quality) {
    // Null is ignored, so it can't be used to clear a saved quality. The key follows from the
    // quality's own content type, so a video quality can't land under the audio key.
    if (!quality) return;
    if (auto key = encodingQualitySettingKeyForContentType(VNKContentType(quality->contentType()))) setObjectForKey(Value(quality), *key);
}
