/*
 * Keeps observations as associated values of the object that observes, so they need no field in
 * its class and end with it. Notifications are held as a list of tokens. Key paths go through two
 * controllers per observer, one that retains the observed objects and one that does not, each made
 * on first use. An observation has to be removed through the controller that holds it, which is
 * why the unobserve functions come in two families.
 */
#include "kit/Foundation/ObjectObserving.h"

#include "platform/runtime/Assert.h"

#include <mutex>

using platform::foundation::NotificationCenter;
using platform::foundation::NotificationToken;
using platform::foundation::ObservationController;
using platform::runtime::Object;
using platform::runtime::ObjectPtr;

namespace {

// All three hold 0; they are told apart by address alone, so they must remain separate variables.
const char kNotificationObservationsKey = 0;
const char kRetainingControllerKey = 0;
const char kNonRetainingControllerKey = 0;

// The owner's notification observations; they end when the owner releases its associated values.
struct NotificationObservations {
    // Guards tokens, as observations may be added to one owner from several threads.
    std::mutex m;
    std::vector<NotificationToken> tokens;
};

void addObservation(Object& owner, const std::string& name, const Object* object, VNKNotificationBlock block) {
    if (!block) return;
    auto observations = owner.associatedValueOr<NotificationObservations>(&kNotificationObservationsKey,
                                                                          [] { return std::make_shared<NotificationObservations>(); });
    // Registered before the lock is taken, so the center is never called with m held.
    auto token = NotificationCenter::defaultCenter()->addObserver(name, object, std::move(block));
    std::lock_guard g(observations->m);
    // The token has to be stored: the observation lasts as long as it does.
    observations->tokens.push_back(std::move(token));
}

}  // namespace

void vnk_observeNotificationWithBlock(Object& owner, const std::string& name, VNKNotificationBlock block) {
    addObservation(owner, name, nullptr, std::move(block));
}

void vnk_observeNotificationObjectWithBlock(Object& owner, const std::string& name, const Object* object, VNKNotificationBlock block) {
    addObservation(owner, name, object, std::move(block));
}

void vnk_observeNotificationsObjectWithBlock(Object& owner, const std::vector<std::string>& names, const Object* object,
                                             VNKNotificationBlock block) {
    // The block is copied for each name; moving it would leave the later names with an empty one,
    // which addObservation ignores.
    for (auto& name : names) addObservation(owner, name, object, block);
}

// The reference is good only while the observer keeps its associated values, so use it at once and
// do not store it.
ObservationController& vnk_retainingObservationController(Object& observer) {
    return *observer.associatedValueOr<ObservationController>(&kRetainingControllerKey,
                                                              [] { return std::make_shared<ObservationController>(true); });
}

ObservationController& vnk_nonRetainingObservationController(Object& observer) {
    return *observer.associatedValueOr<ObservationController>(&kNonRetainingControllerKey,
                                                              [] { return std::make_shared<ObservationController>(false); });
}

void vnk_observeKeyPathsObjectOptionsBlock(Object& observer, const std::vector<std::string>& keyPaths, const ObjectPtr& object,
                                           uint32_t options, VNKKeyValueObservationBlock block) {
    // The controller belongs to the observer, so retaining the observer in it would close a cycle.
    if (object.get() == &observer) {
        VNK_ASSERT(false, "This might cause retain cycle. Use non retaining methods like vnk_observeKeyPath:notRetainingObject:* instead");
        // Still observed, but not retained: an object holding itself would never be destroyed.
        vnk_retainingObservationController(observer).observeWithoutRetaining(object, keyPaths, options, std::move(block));
        return;
    }
    vnk_retainingObservationController(observer).observe(object, keyPaths, options, std::move(block));
}

void vnk_unobserveKeyPathObject(Object& observer, const std::string& keyPath, const Object* object) {
    // Reaches only what the retaining controller holds; the same key path observed through the
    // non-retaining functions stays observed.
    vnk_retainingObservationController(observer).unobserve(object, keyPath);
}

void vnk_unobserveKeyPathsObject(Object& observer, const std::vector<std::string>& keyPaths, const Object* object) {
    for (auto& keyPath : keyPaths) vnk_unobserveKeyPathObject(observer, keyPath, object);
}

void vnk_unobserveAllKeyPathsOfObject(Object& observer, const Object* object) {
    vnk_retainingObservationController(observer).unobserveAll(object);
}

// Ends the observations of every object in the retaining controller. An observer that used both
// families also needs vnk_unobserveAllKeyPathsOfUnretainedObjects to end them all.
void vnk_unobserveAllKeyPaths(Object& observer) { vnk_retainingObservationController(observer).unobserveAll(); }

void vnk_observeKeyPathsNotRetainingObjectOptionsBlock(Object& observer, const std::vector<std::string>& keyPaths, const ObjectPtr& object,
                                                       uint32_t options, VNKKeyValueObservationBlock block) {
    // No check for the observer itself is needed here: nothing is retained, so observing itself
    // makes no cycle.
    vnk_nonRetainingObservationController(observer).observe(object, keyPaths, options, std::move(block));
}

void vnk_unobserveKeyPathUnretainedObject(Object& observer, const std::string& keyPath, const Object* object) {
    // The counterpart of vnk_observeKeyPathsNotRetainingObjectOptionsBlock; it does not touch
    // observations made by the retaining functions.
    vnk_nonRetainingObservationController(observer).unobserve(object, keyPath);
}

void vnk_unobserveAllKeyPathsOfUnretainedObject(Object& observer, const Object* object) {
    vnk_nonRetainingObservationController(observer).unobserveAll(object);
}

void vnk_unobserveAllKeyPathsOfUnretainedObjects(Object& observer) { vnk_nonRetainingObservationController(observer).unobserveAll(); }
