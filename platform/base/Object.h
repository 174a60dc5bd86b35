#pragma once
// The root of every kit and app object: class name, description, equality, a recursive lock,
// associated values that die with the object, key-value coding for the keys a class exposes,
// and key-value observation of the changes a class announces.

#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::runtime {

// Options of a key-value observation, with the platform's bit values.
enum KeyValueObservingOptions : uint32_t {
    KeyValueObservingOptionNew = 0x01,
    KeyValueObservingOptionOld = 0x02,
    KeyValueObservingOptionInitial = 0x04,
    KeyValueObservingOptionPrior = 0x08,
};

// Keys of a change dictionary.
inline const std::string KeyValueChangeKindKey = "kind";
inline const std::string KeyValueChangeNewKey = "new";
inline const std::string KeyValueChangeOldKey = "old";
inline const std::string KeyValueChangeNotificationIsPriorKey = "notificationIsPrior";
constexpr int64_t KeyValueChangeSetting = 1;

class Object;
using ObjectPtr = std::shared_ptr<Object>;
// (observed object, key path, change dictionary). The object is null when the observed object
// is not owned by a shared_ptr.
using KeyValueObservationHandler = std::function<void(const ObjectPtr&, const std::string&, const foundation::Dictionary&)>;

// Ends its observation when destroyed or invalidated. Move-only.
class ObservationToken {
public:
    ObservationToken() = default;
    ObservationToken(std::weak_ptr<struct KeyValueObservation> observation) : observation_(std::move(observation)) {}
    ~ObservationToken() { invalidate(); }
    ObservationToken(ObservationToken&& other) noexcept : observation_(std::move(other.observation_)) { other.observation_.reset(); }
    ObservationToken& operator=(ObservationToken&& other) noexcept;
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;

    void invalidate();
    bool isValid() const;

private:
    std::weak_ptr<struct KeyValueObservation> observation_;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static const char* staticClassName() { return "Object"; }
    virtual const char* className() const { return "Object"; }
    // True for this class's name and every superclass's name.
    virtual bool isKindOfClassNamed(std::string_view name) const { return name == "Object"; }
    bool isMemberOfClassNamed(std::string_view name) const { return name == className(); }

    // Second construction phase, run by vn::make once a shared_ptr owns the object.
    virtual void init() {}

    virtual std::string description() const;  // "<ClassName: 0x...>"
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual size_t hash() const;

    // The object's own recursive lock (the platform's @synchronized(self)).
    std::recursive_mutex& synchronized() const { return lock_; }

    // Associated values: strong references released with the object. Thread-safe.
    std::shared_ptr<void> associatedValue(const void* key) const;
    void setAssociatedValue(const void* key, std::shared_ptr<void> value);
    template <class T>
    std::shared_ptr<T> associatedValueOr(const void* key, const std::function<std::shared_ptr<T>()>& provider) {
        std::lock_guard g(associationsMutex_);
        auto it = associations_.find(key);
        if (it != associations_.end() && it->second) return std::static_pointer_cast<T>(it->second);
        std::shared_ptr<T> made = provider ? provider() : nullptr;
        if (made) associations_[key] = made;
        return made;
    }

    // Key-value coding: the values of the keys a class exposes. Unknown keys read nil and
    // writes to them are ignored.
    virtual foundation::Value valueForKey(const std::string& key) const;
    virtual void setValueForKey(const foundation::Value& value, const std::string& key);

    // Key-value observation. Changes are announced by the object around each change of an
    // observable key; observers are called on the thread that makes the change.
    void willChangeValueForKey(const std::string& key);
    virtual void didChangeValueForKey(const std::string& key);
    [[nodiscard]] ObservationToken addObserverForKeyPath(const std::string& keyPath, uint32_t options, KeyValueObservationHandler handler);
    // A key of another object that this one's key depends on: each change of it is announced as
    // a change of `key` here, before and after, for as long as the token and this object live.
    [[nodiscard]] ObservationToken forwardChangesOfKeyPath(Object& source, const std::string& sourceKeyPath, const std::string& key);
    size_t observationCount() const;

private:
    friend class ObservationToken;
    void removeObservation(uint64_t id);

    mutable std::recursive_mutex lock_;
    mutable std::recursive_mutex associationsMutex_;
    std::map<const void*, std::shared_ptr<void>> associations_;

    mutable std::mutex kvoMutex_;
    std::vector<std::shared_ptr<KeyValueObservation>> observations_;
    // Old values captured by willChange, per key and changing thread, for the matching didChange.
    std::map<std::pair<std::string, std::thread::id>, std::vector<foundation::Value>> pendingOld_;
    uint64_t nextObservationId_ = 1;
};

}  // namespace platform::runtime

// Gives a class its name and its place in the name hierarchy. Put it first in the class body;
// it leaves the following members public.
#define VN_CLASS(Name, Super) \
public: \
    static const char* staticClassName() { return #Name; } \
    const char* className() const override { return #Name; } \
    bool isKindOfClassNamed(std::string_view vnName_) const override { return vnName_ == #Name || Super::isKindOfClassNamed(vnName_); }
