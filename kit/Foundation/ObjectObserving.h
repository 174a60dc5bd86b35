/*
 * Ties callbacks for notifications and key-path changes to an observing object, so callers need no
 * teardown of their own. Single-item forms wrap their argument and forward to the general ones,
 * and the action forms turn a member function into a block through the two adapters in vnk_detail
 * before doing the same. Key-path functions come in two families, one that keeps the observed
 * object alive and one that does not, each with its own controller and its own functions for
 * ending observations. The adapters decide whose lifetime guards a call: the target's for
 * notifications, the observer's for key paths.
 */
#pragma once
// Observation of notifications and key paths whose lifetime is tied to the observer: every
// observation made here ends at the latest when the observer is destroyed.

#include "platform/base/Object.h"
#include "platform/foundation/KeyValueObserving.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <string>
#include <vector>

using VNKNotificationBlock = std::function<void(const platform::foundation::Notification&)>;
using VNKKeyValueObservationBlock = platform::foundation::ObservationController::Block;

// ---- notifications (default centre; `object` null: any sender)
void vnk_observeNotificationWithBlock(platform::runtime::Object& owner, const std::string& name, VNKNotificationBlock block);
void vnk_observeNotificationObjectWithBlock(platform::runtime::Object& owner, const std::string& name,
                                            const platform::runtime::Object* object, VNKNotificationBlock block);
// One block serves the whole list of names, so it has to look at the notification it receives if
// it must tell them apart.
void vnk_observeNotificationsObjectWithBlock(platform::runtime::Object& owner, const std::vector<std::string>& names,
                                             const platform::runtime::Object* object, VNKNotificationBlock block);

namespace vnk_detail {
// Calls a member of the target while the target lives.
template <class T, class... Args>
auto targetAction(const std::shared_ptr<T>& target, void (T::*action)(Args...)) {
    // Held weakly because the returned block is stored with the observation: a strong pointer here
    // would keep the target alive for as long as the owner observes.
    std::weak_ptr<T> weak = target;
    return [weak, action](auto&&... args) {
        // The locked pointer keeps the target alive until the action returns, even if the last
        // other owner lets go of it meanwhile. Once the target is gone the call does nothing,
        // although the observation itself lasts as long as its owner.
        if (auto strong = weak.lock()) ((*strong).*action)(std::forward<decltype(args)>(args)...);
    };
}
// The observer as the action's receiver: weakly when a shared_ptr owns it, else directly (its
// controllers die with it, so no call can come after).
template <class T, class... Args>
auto observerAction(T& observer, void (T::*action)(Args...)) {
    // This pointer only guards the lifetime. It has the base type Object, so it cannot be used to
    // call an action of T, which is why the raw pointer is captured beside it.
    std::weak_ptr<platform::runtime::Object> weak = observer.weak_from_this();
    // Decided once, when the adapter is made, and not at each call: an expired pointer inside the
    // lambda could mean either "never shared" or "already destroyed", and only the second must
    // suppress the call. In a constructor no shared_ptr owns the observer yet, so an adapter made
    // there takes the direct path for good.
    bool shared = !weak.expired();
    T* raw = &observer;
    return [weak, shared, raw, action](auto&&... args) {
        if (!shared) return (raw->*action)(std::forward<decltype(args)>(args)...);
        // The lock is held across the call, so the action may drop the last outside reference to
        // its own observer without destroying it halfway through.
        if (auto strong = weak.lock()) (raw->*action)(std::forward<decltype(args)>(args)...);
    };
}
}  // namespace vnk_detail

// The owner and the target may be different objects: the owner bounds the observation, while the
// target is only referred to weakly. The null object means that any sender matches.
template <class T>
void vnk_observeNotificationWithTargetAction(platform::runtime::Object& owner, const std::string& name, const std::shared_ptr<T>& target,
                                             void (T::*action)(const platform::foundation::Notification&)) {
    vnk_observeNotificationObjectWithBlock(owner, name, nullptr, vnk_detail::targetAction(target, action));
}
template <class T>
void vnk_observeNotificationObjectWithTargetAction(platform::runtime::Object& owner, const std::string& name,
                                                   const platform::runtime::Object* object, const std::shared_ptr<T>& target,
                                                   void (T::*action)(const platform::foundation::Notification&)) {
    vnk_observeNotificationObjectWithBlock(owner, name, object, vnk_detail::targetAction(target, action));
}

// ---- key paths, retaining controller (the observed object stays alive while observed)
platform::foundation::ObservationController& vnk_retainingObservationController(platform::runtime::Object& observer);

void vnk_observeKeyPathsObjectOptionsBlock(platform::runtime::Object& observer, const std::vector<std::string>& keyPaths,
                                           const platform::runtime::ObjectPtr& object, uint32_t options, VNKKeyValueObservationBlock block);
inline void vnk_observeKeyPathObjectOptionsBlock(platform::runtime::Object& observer, const std::string& keyPath,
                                                 const platform::runtime::ObjectPtr& object, uint32_t options,
                                                 VNKKeyValueObservationBlock block) {
    // The braces make a one-element list, so the single and the plural form share one path.
    vnk_observeKeyPathsObjectOptionsBlock(observer, {keyPath}, object, options, std::move(block));
}
// The action must be a member of the observer's own type T, since T is deduced from both
// arguments. It receives the object and the change dictionary, as a block would.
template <class T>
void vnk_observeKeyPathsObjectOptionsAction(T& observer, const std::vector<std::string>& keyPaths,
                                            const platform::runtime::ObjectPtr& object, uint32_t options,
                                            void (T::*action)(const platform::runtime::ObjectPtr&,
                                                              const platform::foundation::Dictionary&)) {
    // The adapter does not hold the observer strongly, which avoids a cycle in which the
    // observer's controller stores a block that keeps the observer alive.
    vnk_observeKeyPathsObjectOptionsBlock(observer, keyPaths, object, options, vnk_detail::observerAction(observer, action));
}
template <class T>
void vnk_observeKeyPathObjectOptionsAction(T& observer, const std::string& keyPath, const platform::runtime::ObjectPtr& object,
                                           uint32_t options,
                                           void (T::*action)(const platform::runtime::ObjectPtr&,
                                                             const platform::foundation::Dictionary&)) {
    vnk_observeKeyPathsObjectOptionsAction(observer, {keyPath}, object, options, action);
}
void vnk_unobserveKeyPathObject(platform::runtime::Object& observer, const std::string& keyPath, const platform::runtime::Object* object);
void vnk_unobserveKeyPathsObject(platform::runtime::Object& observer, const std::vector<std::string>& keyPaths,
                                 const platform::runtime::Object* object);
void vnk_unobserveAllKeyPathsOfObject(platform::runtime::Object& observer, const platform::runtime::Object* object);
void vnk_unobserveAllKeyPaths(platform::runtime::Object& observer);

// ---- key paths, non-retaining controller (the observed object may go while observed)
platform::foundation::ObservationController& vnk_nonRetainingObservationController(platform::runtime::Object& observer);

// Takes a shared pointer like the retaining form, but the observation does not prolong the
// object's life, so this family suits an observed object that itself owns the observer, where
// retaining would form a cycle.
void vnk_observeKeyPathsNotRetainingObjectOptionsBlock(platform::runtime::Object& observer, const std::vector<std::string>& keyPaths,
                                                       const platform::runtime::ObjectPtr& object, uint32_t options,
                                                       VNKKeyValueObservationBlock block);
inline void vnk_observeKeyPathNotRetainingObjectOptionsBlock(platform::runtime::Object& observer, const std::string& keyPath,
                                                             const platform::runtime::ObjectPtr& object, uint32_t options,
                                                             VNKKeyValueObservationBlock block) {
    vnk_observeKeyPathsNotRetainingObjectOptionsBlock(observer, {keyPath}, object, options, std::move(block));
}
template <class T>
void vnk_observeKeyPathsNotRetainingObjectOptionsAction(T& observer, const std::vector<std::string>& keyPaths,
                                                        const platform::runtime::ObjectPtr& object, uint32_t options,
                                                        void (T::*action)(const platform::runtime::ObjectPtr&,
                                                                          const platform::foundation::Dictionary&)) {
    vnk_observeKeyPathsNotRetainingObjectOptionsBlock(observer, keyPaths, object, options, vnk_detail::observerAction(observer, action));
}
void vnk_unobserveKeyPathUnretainedObject(platform::runtime::Object& observer, const std::string& keyPath,
                                          const platform::runtime::Object* object);
void vnk_unobserveAllKeyPathsOfUnretainedObject(platform::runtime::Object& observer, const platform::runtime::Object* object);
void vnk_unobserveAllKeyPathsOfUnretainedObjects(platform::runtime::Object& observer);
