/*
 * Implements observation of an object's keys, values attached to it under pointer keys, and a
 * description and hash based on its address. The object owns its observations, while a token
 * refers to one weakly and ends it through a shared active flag. A change is bracketed by
 * willChangeValueForKey before it and didChangeValueForKey after it, on the same thread, with the
 * old value waiting in between in pendingOld_. Handlers and valueForKey run with kvoMutex_
 * released, so they may add or remove observations themselves.
 */
#include "platform/base/Object.h"

#include <atomic>
#include <cstdio>

namespace platform::runtime {

// The object's list holds this strongly, and a notification round holds it too, so a handler may
// end its own observation while it is running.
struct KeyValueObservation {
    uint64_t id = 0;
    std::string keyPath;
    uint32_t options = 0;
    KeyValueObservationHandler handler;
    std::weak_ptr<Object> objectWeak;
    Object* object = nullptr;  // used only for objects never owned by a shared_ptr, valid while `active`
    bool sharedOwner = false;
    std::atomic<bool> active{true};
};

// The observation held so far ends before the new one is taken over. Without the self check,
// assigning a token to itself would end the very observation it should keep.
ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
        invalidate();
        observation_ = std::move(other.observation_);
        other.observation_.reset();
    }
    return *this;
}

void ObservationToken::invalidate() {
    auto observation = observation_.lock();
    observation_.reset();
    if (!observation) return;
    // The exchange lets just one caller go on to the removal, even if the destructor or another
    // call gets here at the same time.
    if (!observation->active.exchange(false)) return;
    if (observation->sharedOwner) {
        // The observed object may already be gone; only a live one keeps a list to clean.
        if (auto object = observation->objectWeak.lock()) object->removeObservation(observation->id);
    } else if (observation->object) {
        // Never owned by a shared_ptr: its destructor deactivates every observation, so an
        // active one still points to a live object.
        observation->object->removeObservation(observation->id);
    }
}

bool ObservationToken::isValid() const {
    auto observation = observation_.lock();
    return observation && observation->active.load();
}

Object::Object() = default;

// Clearing the flags stops a notification round that still holds copies from calling further
// handlers, and keeps invalidate() from following the raw pointer to this object.
Object::~Object() {
    std::lock_guard g(kvoMutex_);
    for (auto& o : observations_) o->active.store(false);
}

std::string Object::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ": " + buf + ">";
}

size_t Object::hash() const { return std::hash<const void*>{}(this); }

std::shared_ptr<void> Object::associatedValue(const void* key) const {
    std::lock_guard g(associationsMutex_);
    auto it = associations_.find(key);
    return it == associations_.end() ? nullptr : it->second;
}

void Object::setAssociatedValue(const void* key, std::shared_ptr<void> value) {
    std::shared_ptr<void> old;  // released outside the lock: its destructor may come back here
    std::lock_guard g(associationsMutex_);
    auto it = associations_.find(key);
    if (it != associations_.end()) old = std::move(it->second);
    // A null value removes the entry instead of storing null.
    if (value) {
        associations_[key] = std::move(value);
    } else if (it != associations_.end()) {
        associations_.erase(it);
    }
}

// By default no key has a value, so observers see null as old and new value unless a subclass
// overrides this.
foundation::Value Object::valueForKey(const std::string&) const { return {}; }
void Object::setValueForKey(const foundation::Value&, const std::string&) {}

namespace {

bool observesKey(const KeyValueObservation& o, const std::string& key) { return o.active.load() && o.keyPath == key; }

}  // namespace

void Object::willChangeValueForKey(const std::string& key) {
    std::vector<std::shared_ptr<KeyValueObservation>> matching;
    bool wantsOld = false;
    {
        std::lock_guard g(kvoMutex_);
        for (auto& o : observations_) {
            if (!observesKey(*o, key)) continue;
            matching.push_back(o);
            wantsOld = wantsOld || (o->options & KeyValueObservingOptionOld);
        }
    }
    // Read before the caller changes the value, and only if an observer asked for it, since the
    // getter may be costly.
    foundation::Value old = (wantsOld && !matching.empty()) ? valueForKey(key) : foundation::Value();
    {
        std::lock_guard g(kvoMutex_);
        // Pushed even when nobody observes the key, so that each didChangeValueForKey pops the
        // entry of its own call. The stack per key and thread lets changes nest: after will(A),
        // will(B), the first did takes B and the second takes A.
        pendingOld_[{key, std::this_thread::get_id()}].push_back(old);
    }
    auto self = weak_from_this().lock();
    for (auto& o : matching) {
        // The flag is checked again because an earlier handler in this round may have ended this
        // observation.
        if (!(o->options & KeyValueObservingOptionPrior) || !o->active.load()) continue;
        foundation::Dictionary change{{KeyValueChangeKindKey, KeyValueChangeSetting}, {KeyValueChangeNotificationIsPriorKey, true}};
        if (o->options & KeyValueObservingOptionOld)
            change.setObjectForKey(old.isNil() ? foundation::Value::null() : old, KeyValueChangeOldKey);
        o->handler(self, key, change);
    }
}

void Object::didChangeValueForKey(const std::string& key) {
    std::vector<std::shared_ptr<KeyValueObservation>> matching;
    foundation::Value old;
    {
        std::lock_guard g(kvoMutex_);
        auto it = pendingOld_.find({key, std::this_thread::get_id()});
        // Without a preceding willChangeValueForKey on this thread there is no entry, and the old
        // value is reported as null.
        if (it != pendingOld_.end()) {
            old = it->second.back();
            it->second.pop_back();
            if (it->second.empty()) pendingOld_.erase(it);
        }
        // Matched afresh, so an observer added since willChangeValueForKey is told of the change
        // too, and one removed since is not.
        for (auto& o : observations_) {
            if (observesKey(*o, key)) matching.push_back(o);
        }
    }
    if (matching.empty()) return;
    bool wantsNew = false;
    for (auto& o : matching) wantsNew = wantsNew || (o->options & KeyValueObservingOptionNew);
    // Read once after the change and handed to every handler that asked for it.
    foundation::Value now = wantsNew ? valueForKey(key) : foundation::Value();
    auto self = weak_from_this().lock();
    for (auto& o : matching) {
        if (!o->active.load()) continue;
        foundation::Dictionary change{{KeyValueChangeKindKey, KeyValueChangeSetting}};
        if (o->options & KeyValueObservingOptionNew)
            change.setObjectForKey(now.isNil() ? foundation::Value::null() : now, KeyValueChangeNewKey);
        if (o->options & KeyValueObservingOptionOld)
            change.setObjectForKey(old.isNil() ? foundation::Value::null() : old, KeyValueChangeOldKey);
        o->handler(self, key, change);
    }
}

// Makes `key` of this object change whenever the source's key path does. The Prior option yields
// two calls per change, relayed as will and did, so this object's old value is read before the
// source changes. This object must already be owned by a shared_ptr, or the weak reference is
// empty and nothing is forwarded.
ObservationToken Object::forwardChangesOfKeyPath(Object& source, const std::string& sourceKeyPath, const std::string& key) {
    std::weak_ptr<Object> weak = weak_from_this();
    return source.addObserverForKeyPath(sourceKeyPath, KeyValueObservingOptionPrior,
                                        [weak, key](const ObjectPtr&, const std::string&, const foundation::Dictionary& change) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            if (change.objectForKey(KeyValueChangeNotificationIsPriorKey).boolValue()) {
                                                self->willChangeValueForKey(key);
                                            } else {
                                                self->didChangeValueForKey(key);
                                            }
                                        });
}

ObservationToken Object::addObserverForKeyPath(const std::string& keyPath, uint32_t options, KeyValueObservationHandler handler) {
    if (!handler) return {};
    auto o = std::make_shared<KeyValueObservation>();
    o->keyPath = keyPath;
    o->options = options;
    o->handler = std::move(handler);
    o->objectWeak = weak_from_this();
    // Decided once, at registration. In a constructor the weak pointer is still empty, so such an
    // observation uses the raw pointer even if a shared_ptr owns the object later.
    o->sharedOwner = !o->objectWeak.expired();
    o->object = this;
    {
        std::lock_guard g(kvoMutex_);
        o->id = nextObservationId_++;
        observations_.push_back(o);
    }
    // The initial call happens before the token is returned, so the handler cannot use the token
    // yet. It carries the current value if New was asked for, and never an old one.
    if (options & KeyValueObservingOptionInitial) {
        foundation::Dictionary change{{KeyValueChangeKindKey, KeyValueChangeSetting}};
        if (options & KeyValueObservingOptionNew) {
            auto now = valueForKey(keyPath);
            change.setObjectForKey(now.isNil() ? foundation::Value::null() : now, KeyValueChangeNewKey);
        }
        o->handler(weak_from_this().lock(), keyPath, change);
    }
    return ObservationToken(o);
}

size_t Object::observationCount() const {
    std::lock_guard g(kvoMutex_);
    size_t n = 0;
    // Inactive entries are skipped because invalidate() clears the flag before it removes the
    // entry.
    for (auto& o : observations_) n += o->active.load() ? 1 : 0;
    return n;
}

void Object::removeObservation(uint64_t id) {
    std::shared_ptr<KeyValueObservation> removed;  // destroyed outside the lock
    std::lock_guard g(kvoMutex_);
    for (auto it = observations_.begin(); it != observations_.end(); ++it) {
        // Ids come from this object's own counter, so at most one entry matches; an unknown id
        // changes nothing.
        if ((*it)->id == id) {
            removed = *it;
            observations_.erase(it);
            break;
        }
    }
}

}  // namespace platform::runtime
