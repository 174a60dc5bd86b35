#include "kit/storage/VNKUserDefaultsStorage.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKUserDefaultsStorage::VNKUserDefaultsStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group,
                                               std::shared_ptr<platform::foundation::UserDefaults> userDefaults)
    : VNKAbstractStorage(std::move(provider), std::move(group)), userDefaults_(std::move(userDefaults)) {}

std::string VNKUserDefaultsStorage::keyWithNameAtLocation(const std::string& name, const VNKStorageLocation& location) const {
    return location.userIdentifier + ":" + group().value_or("") + ":" + name;
}

std::optional<std::string> VNKUserDefaultsStorage::keyWithName(const std::string& name, VNKStorageScope scope) const {
    auto location = locationForScope(scope);
    if (!location) return std::nullopt;
    return keyWithNameAtLocation(name, *location);
}

bool VNKUserDefaultsStorage::objectIsValidForUserDefaults(const Value& object) {
    switch (object.type()) {
        case Value::Type::Array:
        case Value::Type::Dictionary:
        case Value::Type::String:
        case Value::Type::Data:
        case Value::Type::Date:
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double: return true;
        default: return false;
    }
}

bool VNKUserDefaultsStorage::storeValue(Value value, const std::string& key) {
    if (!userDefaults_) return false;
    userDefaults_->setObjectForKey(std::move(value), key);
    platform::ErrorPtr error;
    if (userDefaults_->synchronize(&error)) return true;
    VN_LOG_ERROR("Error writing user defaults for " + key + ": " + (error ? error->localizedDescription() : std::string("(null)")));
    return false;
}

std::optional<Data> VNKUserDefaultsStorage::dataAtLocation(const std::string& name, const VNKStorageLocation& location) {
    if (!userDefaults_) return std::nullopt;
    Value value = userDefaults_->objectForKey(keyWithNameAtLocation(name, location));
    if (const Data* data = value.data()) return *data;
    return std::nullopt;
}

bool VNKUserDefaultsStorage::writeDataAtLocation(const std::optional<Data>& data, const std::string& name,
                                                 const VNKStorageLocation& location) {
    return storeValue(data ? Value(*data) : Value(), keyWithNameAtLocation(name, location));
}

std::optional<Dictionary> VNKUserDefaultsStorage::dictionaryAtLocation(const std::string& name, const VNKStorageLocation& location) {
    if (!userDefaults_) return std::nullopt;
    Value stored = userDefaults_->objectForKey(keyWithNameAtLocation(name, location));
    const Dictionary* dictionary = stored.dictionary();
    if (!dictionary) return std::nullopt;
    Dictionary values = *dictionary;
    for (const auto& [key, value] : *dictionary) {
        const Data* data = value.data();
        if (!data) continue;
        Value object = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*data);
        if (!object.isNil()) values.setObjectForKey(std::move(object), key);
    }
    return values;
}

bool VNKUserDefaultsStorage::writeDictionaryAtLocation(const std::optional<Dictionary>& dictionary, const std::string& name,
                                                       const VNKStorageLocation& location) {
    if (!dictionary) return storeValue(Value(), keyWithNameAtLocation(name, location));
    Dictionary values = *dictionary;
    for (const auto& [key, value] : *dictionary) {
        if (objectIsValidForUserDefaults(value)) continue;
        if (auto archived = platform::foundation::KeyedArchiver::archivedDataWithRootObject(value))
            values.setObjectForKey(Value(*archived), key);
    }
    return storeValue(Value(std::move(values)), keyWithNameAtLocation(name, location));
}
