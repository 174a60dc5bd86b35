/*
 * Keeps a list of observations, one entry per key path, each holding the token that keeps that
 * observation going. Adding lists the entry first, starts the observation unlocked, then stores
 * the token in the entry. All removals go through one helper that moves entries out under the
 * mutex and lets them die after it is released. Foreign code can therefore call back into the
 * controller without deadlocking on the mutex.
 */
#include "platform/foundation/KeyValueObserving.h"

#include <algorithm>

namespace platform::foundation {

ObservationController::~ObservationController() { unobserveAll(); }

void ObservationController::observe(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths, uint32_t options,
                                    Block block) {
    add(object, keyPaths, options, std::move(block), retains_);
}

void ObservationController::observeWithoutRetaining(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths,
                                                    uint32_t options, Block block) {
    add(object, keyPaths, options, std::move(block), false);
}

void ObservationController::add(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths, uint32_t options, Block block,
                                bool retain) {
    // A null object or an empty block is ignored without an error.
    if (!object || !block) return;
    for (auto& keyPath : keyPaths) {
        Item item;
        item.raw = object.get();
        item.weak = object;
        if (retain) item.strong = object;
        item.keyPath = keyPath;
        uint64_t id = 0;
        {
            // Listed before the observation starts: a block that stops it from the initial
            // notification must find it.
            std::lock_guard g(m_);
            item.id = id = nextId_++;
            items_.push_back(std::move(item));
        }
        // The token is made outside the lock: an initial notification runs the block at once.
        auto token = object->addObserverForKeyPath(
            keyPath, options,
            [block](const runtime::ObjectPtr& observed, const std::string&, const Dictionary& change) { block(observed, change); });
        std::lock_guard g(m_);
        // The entry is looked up by id because the list may have changed while unlocked, so an
        // index or iterator could point at another entry.
        auto listed = std::find_if(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
        // Stopped meanwhile: the token, destroyed after the lock, ends the observation.
        if (listed != items_.end()) listed->token = std::move(token);
    }
}

template <class Pred>
void ObservationController::removeIf(Pred pred) {
    std::vector<Item> removed;  // tokens end, and retained objects go, outside the lock
    {
        std::lock_guard g(m_);
        for (auto it = items_.begin(); it != items_.end();) {
            // Entries whose object has died are swept out here too, whatever the predicate asks
            // for.
            if (pred(*it) || it->weak.expired()) {
                removed.push_back(std::move(*it));
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// An object observed twice on one key path has two entries, and both go. The raw pointer is only
// compared, not followed.
void ObservationController::unobserve(const runtime::Object* object, const std::string& keyPath) {
    removeIf([&](const Item& i) { return i.raw == object && i.keyPath == keyPath; });
}

void ObservationController::unobserveAll(const runtime::Object* object) {
    removeIf([&](const Item& i) { return i.raw == object; });
}

void ObservationController::unobserveAll() {
    removeIf([](const Item&) { return true; });
}

// Entries of dead objects may still be listed, so the size of the list would count too many.
size_t ObservationController::observationCount() const {
    std::lock_guard g(m_);
    size_t n = 0;
    for (auto& i : items_) n += (!i.weak.expired() && i.token.isValid()) ? 1 : 0;
    return n;
}

}  // namespace platform::foundation
