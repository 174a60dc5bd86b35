/*
 * Ties helper objects to a receiver through a VNKUsageSet stored as its associated value:
 * beginning a use adds the object, ending it or losing the receiver lets go.
 */
#include "kit/Foundation/ObjectAdditions.h"

#include <algorithm>
#include <stdexcept>

namespace {
// The address is the key, not the value; it must stay a distinct object.
const char kUsageKey = 0;  // "vnk_usage"
}

void VNKUsageSet::add(std::shared_ptr<void> object) {
    if (!object) return;
    std::lock_guard g(m_);
    // Compared by address and kept once. Uses are not counted: after two adds of one object, a
    // single remove drops it.
    if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) objects_.push_back(std::move(object));
}

void VNKUsageSet::remove(const void* object) {
    std::shared_ptr<void> removed;  // released outside the lock: it may be the last reference
    // Declared after `removed`, so it unlocks first. A destructor calling back into this set would
    // otherwise meet m_ already locked.
    std::lock_guard g(m_);
    auto it = std::find_if(objects_.begin(), objects_.end(), [&](auto& o) { return o.get() == object; });
    if (it == objects_.end()) return;
    removed = std::move(*it);
    objects_.erase(it);
}

bool VNKUsageSet::contains(const void* object) const {
    std::lock_guard g(m_);
    return std::any_of(objects_.begin(), objects_.end(), [&](auto& o) { return o.get() == object; });
}

size_t VNKUsageSet::count() const {
    std::lock_guard g(m_);
    return objects_.size();
}

std::shared_ptr<VNKUsageSet> vnk_usage(platform::runtime::Object& receiver) {
    // The first call for a receiver makes the set, even when it comes from vnk_endUsage.
    return vnk_associatedValueForKeyWithDefaultValueProvider<VNKUsageSet>(receiver, &kUsageKey,
                                                                          [] { return std::make_shared<VNKUsageSet>(); });
}

void vnk_beginUsage(platform::runtime::Object& receiver, std::shared_ptr<void> obj) {
    VNK_PARAMETER_ASSERT(obj);
    if (!obj) return;
    vnk_usage(receiver)->add(std::move(obj));
}

void vnk_endUsage(platform::runtime::Object& receiver, const std::shared_ptr<void>& obj) {
    VNK_PARAMETER_ASSERT(obj);
    if (!obj) return;
    vnk_usage(receiver)->remove(obj.get());
}

void vnk_subclassResponsibility(const platform::runtime::Object& receiver, const char* selector) {
    throw std::invalid_argument(std::string("[") + receiver.className() + " " + (selector ? selector : "(null)") +
                                "] should be overridden by subclass");
}
