#pragma once
// The app's and the kit's preferences: values under stored keys in three key-value stores (all
// users, the signed-in user, and a read-only view of the home's primary user) over defaults from
// the kit's and the app's property lists. Per-user reads fall back from the signed-in user to the
// primary user to all users to the default; global reads skip the first two. Observers of a key
// hear every write that changes it and, after a change of signed-in user, every key whose merged
// value differs. Mostly a main-thread object, but some components (the camera upload) write from
// their own queues: the observer tables are guarded, and blocks run on the writer's thread.

#include "kit/Foundation/VNKUtils.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMediaEncodingQuality;

// (old value, new value); either may be nil.
using VNKAppSettingsObserverBlock = std::function<void(const platform::foundation::Value&, const platform::foundation::Value&)>;

class VNKAppSettings : public platform::runtime::Object, public VNKStorageControllerDelegate {
    VN_CLASS(VNKAppSettings, Object)

    static std::shared_ptr<VNKAppSettings> initWithStorageControllerProvider(std::shared_ptr<VNKStorageControllerProvider> provider,
                                                                             VNKStorageGroup group, std::string name);
    VNKAppSettings(std::shared_ptr<VNKStorageControllerProvider> provider, VNKStorageGroup group, std::string name);
    void init() override;

    const VNKStorageGroup& group() const { return group_; }
    const std::string& name() const { return name_; }
    const std::shared_ptr<VNKStorageControllerProvider>& storageControllerProvider() const { return provider_; }
    const platform::foundation::Dictionary& defaults() const { return defaults_; }
    const std::shared_ptr<VNKStorageController>& userStorageController() const { return userStorageController_; }
    const std::shared_ptr<VNKKeyValueStore>& globalStorage() const { return globalStorage_; }
    const std::shared_ptr<VNKKeyValueStore>& primaryStorage() const { return primaryStorage_; }
    const std::shared_ptr<VNKKeyValueStore>& userStorage() const { return userStorage_; }

    platform::foundation::Value objectForKey(const std::string& key, bool userSpecific = true) const;
    bool boolForKey(const std::string& key, bool userSpecific = true) const { return objectForKey(key, userSpecific).boolValue(); }
    int64_t integerForKey(const std::string& key, bool userSpecific = true) const { return objectForKey(key, userSpecific).intValue(); }
    int64_t longLongForKey(const std::string& key, bool userSpecific = true) const { return integerForKey(key, userSpecific); }
    uint64_t unsignedLongLongForKey(const std::string& key, bool userSpecific = true) const {
        return objectForKey(key, userSpecific).uintValue();
    }
    double doubleForKey(const std::string& key, bool userSpecific = true) const { return objectForKey(key, userSpecific).doubleValue(); }
    platform::foundation::Value operator[](const std::string& key) const { return objectForKey(key); }

    // Nil removes the key from the scope's store. Writing the effective value stores nothing.
    void setObjectForKey(const platform::foundation::Value& object, const std::string& key, bool userSpecific = true);
    void setBoolForKey(bool value, const std::string& key, bool userSpecific = true) { setObjectForKey(value, key, userSpecific); }
    void setIntegerForKey(int64_t value, const std::string& key, bool userSpecific = true) { setObjectForKey(value, key, userSpecific); }
    void setLongLongForKey(int64_t value, const std::string& key, bool userSpecific = true) { setObjectForKey(value, key, userSpecific); }
    void setUnsignedLongLongForKey(uint64_t value, const std::string& key, bool userSpecific = true) {
        setObjectForKey(value, key, userSpecific);
    }
    void setDoubleForKey(double value, const std::string& key, bool userSpecific = true) { setObjectForKey(value, key, userSpecific); }

    void synchronize();
    // Empties the signed-in user's and the global store; nobody is told.
    void reset();
    // Keys of the three stores, each once; defaults are not included.
    std::vector<std::string> allKeys() const;
    // The global values overlaid by the primary user's and then the signed-in user's.
    platform::foundation::Dictionary allSettings() const;

    // Each call adds one more block; blocks live as long as their owner.
    void observeKey(const std::string& key, const std::shared_ptr<const void>& owner, VNKAppSettingsObserverBlock block);
    void stopObservingKey(const std::string& key, const void* owner);
    void notifyObserversOfChangeWithKey(const std::string& key, const platform::foundation::Value& value,
                                        const platform::foundation::Value& oldValue);

    void storageControllerWillUnloadUserData(VNKStorageController&) override;
    void storageControllerDidLoadUserData(VNKStorageController&) override;
    // Those who hear of an account change before the storage announces it (each has its own
    // account controller, and the order among them is open) would read the previous user's
    // values: this brings the user store to the signed-in user's entry, and the primary user's view
    // to the home's owner (another account has another one), at once. Per-user reads call it
    // themselves.
    void reloadUserStorageIfUserChanged() const;

    // Sync items: the default quality per content type (video, audio, photo).
    static std::optional<std::string> encodingQualitySettingKeyForContentType(VNKContentType contentType);
    std::shared_ptr<VNKMediaEncodingQuality> syncItemEncodingQualityForContentType(VNKContentType contentType) const;
    void setSyncItemEncodingQuality(const std::shared_ptr<VNKMediaEncodingQuality>& quality);

private:
    struct ObserverEntry {
        std::weak_ptr<const void> owner;
        const void* ownerAddress;
        std::vector<VNKAppSettingsObserverBlock> blocks;
    };

    void setupDefaults();
    void setupKeyValueStores();
    void setupObservations();
    std::optional<std::string> userIdentifierForScope(VNKStorageScope scope) const;

    const std::shared_ptr<VNKStorageControllerProvider> provider_;
    const VNKStorageGroup group_;
    const std::string name_;
    platform::foundation::Dictionary defaults_;
    // Guards observers_; blocks are called outside it.
    mutable std::mutex observersMutex_;
    std::map<std::string, std::vector<ObserverEntry>> observers_;
    std::shared_ptr<VNKStorageController> userStorageController_;
    std::shared_ptr<VNKKeyValueStore> globalStorage_;
    std::shared_ptr<VNKKeyValueStore> primaryStorage_;
    std::shared_ptr<VNKKeyValueStore> userStorage_;
    std::optional<platform::foundation::Dictionary> previousSettings_;
    // Whose entries the user store and the primary user's view last loaded.
    mutable std::mutex userStorageUserMutex_;
    mutable std::optional<std::string> userStorageUserIdentifier_;
    mutable std::optional<std::string> primaryStorageUserIdentifier_;
    platform::foundation::NotificationToken didFinishWritingToken_;
};
