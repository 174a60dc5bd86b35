#pragma once
// Dictionaries whose values may be missing: a missing value is stored as the null marker and
// read back as nil, so producers store without testing and readers never see the marker.
// Producers fill a VNKMutableSafeDictionary and pass copy() of it; consumers hand
// unsafeDictionary() to serializers.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKImmutableSafeDictionary;
class VNKMutableSafeDictionary;

class VNKSafeDictionary : public platform::runtime::Object {
    VN_CLASS(VNKSafeDictionary, Object)

    // A plain copy of the wrapped dictionary, null markers included.
    platform::foundation::Dictionary proxiedDictionary() const;
    bool convertsBetweenNilAndNull() const { return converts_.load(); }
    void setConvertsBetweenNilAndNull(bool converts) { converts_.store(converts); }
    uint64_t count() const;

    std::shared_ptr<VNKImmutableSafeDictionary> copy() const;
    std::shared_ptr<VNKMutableSafeDictionary> mutableCopy() const;
    std::shared_ptr<VNKImmutableSafeDictionary> copyWithMutation(const std::function<void(VNKMutableSafeDictionary&)>& mutation) const;
    // Immutable plain form, with nested safe dictionaries made plain too; null markers stay.
    platform::foundation::Dictionary unsafeDictionary() const;

    // Nil for an absent key and (while converting) for the null marker.
    platform::foundation::Value objectForKey(const std::string& key) const;
    platform::foundation::Value objectForKeyedSubscript(const std::string& key) const { return objectForKey(key); }
    platform::foundation::Value operator[](const std::string& key) const { return objectForKey(key); }
    // Every other read sees the stored values, null markers included.
    platform::foundation::Value valueForKey(const std::string& key) const override;
    std::vector<std::string> allKeys() const;
    platform::foundation::Array allValues() const;
    void enumerateKeysAndObjectsUsingBlock(
        const std::function<void(const std::string&, const platform::foundation::Value&, bool& stop)>& block) const;

    std::string description() const override;
    bool isEqual(const Object& other) const override;

protected:
    explicit VNKSafeDictionary(platform::foundation::Dictionary dictionary) : dictionary_(std::move(dictionary)) {}

    mutable std::mutex m_;
    platform::foundation::Dictionary dictionary_;
    std::atomic<bool> converts_{true};
};

class VNKImmutableSafeDictionary final : public VNKSafeDictionary {
    VN_CLASS(VNKImmutableSafeDictionary, VNKSafeDictionary)

    static std::shared_ptr<VNKImmutableSafeDictionary> initWithProxiedDictionary(platform::foundation::Dictionary dictionary);
    explicit VNKImmutableSafeDictionary(platform::foundation::Dictionary dictionary) : VNKSafeDictionary(std::move(dictionary)) {}
};

class VNKMutableSafeDictionary final : public VNKSafeDictionary {
    VN_CLASS(VNKMutableSafeDictionary, VNKSafeDictionary)

    // The class-level `new`: an empty mutable safe dictionary.
    static std::shared_ptr<VNKMutableSafeDictionary> create();
    static std::shared_ptr<VNKMutableSafeDictionary> initWithProxiedDictionary(platform::foundation::Dictionary dictionary);
    explicit VNKMutableSafeDictionary(platform::foundation::Dictionary dictionary) : VNKSafeDictionary(std::move(dictionary)) {}

    // Nil is stored as the null marker while converting, else removes the key.
    void setObjectForKey(platform::foundation::Value object, const std::string& key);
    void setObjectForKeyedSubscript(platform::foundation::Value object, const std::string& key) { setObjectForKey(std::move(object), key); }
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    // Adds the other's entries as stored (null markers included); later keys replace earlier ones.
    void addEntriesFromDictionary(const VNKSafeDictionary& other);
    void addEntriesFromDictionary(const platform::foundation::Dictionary& other);
};

// Plain copies of a structure in which every nested safe dictionary is replaced by its plain form.
platform::foundation::Dictionary vnk_copyWithUnsafeDictionaries(const platform::foundation::Dictionary& dictionary);
platform::foundation::Array vnk_copyWithUnsafeDictionaries(const platform::foundation::Array& array);
