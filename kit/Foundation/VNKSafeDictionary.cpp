#include "kit/Foundation/VNKSafeDictionary.h"

using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

Value unsafeValue(const Value& value) {
    if (auto safe = value.objectAs<VNKSafeDictionary>()) return Value(safe->unsafeDictionary());
    if (auto dictionary = value.dictionary()) return Value(vnk_copyWithUnsafeDictionaries(*dictionary));
    if (auto array = value.array()) return Value(vnk_copyWithUnsafeDictionaries(*array));
    return value;
}

}  // namespace

Dictionary vnk_copyWithUnsafeDictionaries(const Dictionary& dictionary) {
    Dictionary copy;
    for (auto& [key, value] : dictionary) copy.setObjectForKey(unsafeValue(value), key);
    return copy;
}

Array vnk_copyWithUnsafeDictionaries(const Array& array) {
    Array copy;
    copy.reserve(array.size());
    for (auto& value : array) copy.push_back(unsafeValue(value));
    return copy;
}

Dictionary VNKSafeDictionary::proxiedDictionary() const {
    std::lock_guard g(m_);
    return dictionary_;
}

uint64_t VNKSafeDictionary::count() const {
    std::lock_guard g(m_);
    return dictionary_.count();
}

std::shared_ptr<VNKImmutableSafeDictionary> VNKSafeDictionary::copy() const {
    auto copy = VNKImmutableSafeDictionary::initWithProxiedDictionary(proxiedDictionary());
    copy->setConvertsBetweenNilAndNull(convertsBetweenNilAndNull());
    return copy;
}

std::shared_ptr<VNKMutableSafeDictionary> VNKSafeDictionary::mutableCopy() const {
    auto copy = VNKMutableSafeDictionary::initWithProxiedDictionary(proxiedDictionary());
    copy->setConvertsBetweenNilAndNull(convertsBetweenNilAndNull());
    return copy;
}

std::shared_ptr<VNKImmutableSafeDictionary> VNKSafeDictionary::copyWithMutation(
    const std::function<void(VNKMutableSafeDictionary&)>& mutation) const {
    auto mutableCopy = this->mutableCopy();
    if (mutation) mutation(*mutableCopy);
    return mutableCopy->copy();
}

Dictionary VNKSafeDictionary::unsafeDictionary() const { return vnk_copyWithUnsafeDictionaries(proxiedDictionary()); }

Value VNKSafeDictionary::objectForKey(const std::string& key) const {
    Value stored;
    {
        std::lock_guard g(m_);
        stored = dictionary_.objectForKey(key);
    }
    if (stored.isNull() && convertsBetweenNilAndNull()) return {};
    return stored;
}

Value VNKSafeDictionary::valueForKey(const std::string& key) const {
    std::lock_guard g(m_);
    return dictionary_.objectForKey(key);
}

std::vector<std::string> VNKSafeDictionary::allKeys() const {
    std::lock_guard g(m_);
    return dictionary_.allKeys();
}

Array VNKSafeDictionary::allValues() const {
    std::lock_guard g(m_);
    return dictionary_.allValues();
}

void VNKSafeDictionary::enumerateKeysAndObjectsUsingBlock(
    const std::function<void(const std::string&, const Value&, bool& stop)>& block) const {
    if (!block) return;
    // Enumerates a snapshot, so the block may change the dictionary.
    auto snapshot = proxiedDictionary();
    bool stop = false;
    for (auto& [key, value] : snapshot) {
        block(key, value, stop);
        if (stop) break;
    }
}

std::string VNKSafeDictionary::description() const {
    std::lock_guard g(m_);
    return dictionary_.description();
}

bool VNKSafeDictionary::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto safe = dynamic_cast<const VNKSafeDictionary*>(&other);
    return safe && proxiedDictionary() == safe->proxiedDictionary();
}

std::shared_ptr<VNKImmutableSafeDictionary> VNKImmutableSafeDictionary::initWithProxiedDictionary(Dictionary dictionary) {
    return std::make_shared<VNKImmutableSafeDictionary>(std::move(dictionary));
}

std::shared_ptr<VNKMutableSafeDictionary> VNKMutableSafeDictionary::create() { return initWithProxiedDictionary({}); }

std::shared_ptr<VNKMutableSafeDictionary> VNKMutableSafeDictionary::initWithProxiedDictionary(Dictionary dictionary) {
    return std::make_shared<VNKMutableSafeDictionary>(std::move(dictionary));
}

void VNKMutableSafeDictionary::setObjectForKey(Value object, const std::string& key) {
    if (object.isNil()) {
        if (!convertsBetweenNilAndNull()) {
            removeObjectForKey(key);
            return;
        }
        object = Value::null();
    }
    std::lock_guard g(m_);
    dictionary_.setObjectForKey(std::move(object), key);
}

void VNKMutableSafeDictionary::removeObjectForKey(const std::string& key) {
    std::lock_guard g(m_);
    dictionary_.removeObjectForKey(key);
}

void VNKMutableSafeDictionary::removeAllObjects() {
    std::lock_guard g(m_);
    dictionary_.removeAllObjects();
}

void VNKMutableSafeDictionary::addEntriesFromDictionary(const VNKSafeDictionary& other) {
    addEntriesFromDictionary(other.proxiedDictionary());  // snapshot first: `other` may be this one
}

void VNKMutableSafeDictionary::addEntriesFromDictionary(const Dictionary& other) {
    std::lock_guard g(m_);
    dictionary_.addEntriesFromDictionary(other);
}
