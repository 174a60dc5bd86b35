/*
 * Switches objects between active and inactive on a scheduler, and lets a group do so for many
 * objects according to their conditions. A request records the wanted state at once and queues a
 * job, which later changes the actual state and calls the subclass hook. The group runs its work
 * synchronously on its own scheduler, which serialises access to the member list. Members keep the
 * order in which they were added, and passes visit them in that order.
 */
#include "kit/Foundation/VNKActivatableObject.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

// The object must be owned by a shared_ptr, since shared_from_this throws otherwise. Without a
// scheduler the request is dropped and no state changes.
void VNKActivatableObject::becomeActive() {
    auto scheduler = activationScheduler();
    if (!scheduler) return;
    auto self = std::static_pointer_cast<VNKActivatableObject>(shared_from_this());
    // Set on the calling thread before the job is queued, so the requested state is already
    // visible while active_ still shows the old one.
    requestedActive_.store(true);
    // The captured pointer keeps the object alive until the job has run.
    scheduler->scheduleAsync([self] {
        VNK_ASSERT(!self->active_.load(), self->description() + " is already active");
        self->active_.store(true);
        VN_LOG_VERBOSE(self->description() + " did become active");
        self->_didBecomeActive();
    });
}

void VNKActivatableObject::resignActive() {
    auto scheduler = activationScheduler();
    if (!scheduler) return;
    auto self = std::static_pointer_cast<VNKActivatableObject>(shared_from_this());
    requestedActive_.store(false);
    scheduler->scheduleAsync([self] {
        VNK_ASSERT(self->active_.load(), self->description() + " is already inactive");
        VN_LOG_VERBOSE(self->description() + " will resign active");
        // The hook runs before the flag is cleared, mirroring activation, where the flag is set
        // first: both hooks find active_ true.
        self->_willResignActive();
        self->active_.store(false);
    });
}

std::shared_ptr<VNKActivatableObjectGroup> VNKActivatableObjectGroup::create() { return vn::make<VNKActivatableObjectGroup>(); }

void VNKActivatableObjectGroup::init() { configureSchedulerProperties(); }

VNKActivatableObjectGroup::~VNKActivatableObjectGroup() {
    // On the destroying thread: the scheduler may be gone with us. Passes judge members by the
    // state they are heading to, so a start still queued is undone and none is asked for twice.
    for (auto& [object, condition] : objectToConditionMap_) {
        if (object->willBeActive()) object->resignActive();
    }
}

// Must stay synchronous, because the jobs capture their caller's locals by reference. Without a
// scheduler the job does not run at all, so changes are dropped and count() gives 0.
void VNKActivatableObjectGroup::onScheduler(const std::function<void()>& job) {
    if (auto s = scheduler()) s->scheduleSync(job);
}

// Compares by identity. The iterator is valid only until the list changes, so callers look up and
// use it within one job.
std::vector<std::pair<std::shared_ptr<VNKActivatable>, VNKActivatableObjectGroup::Condition>>::iterator VNKActivatableObjectGroup::find(
    const VNKActivatable* object) {
    return std::find_if(objectToConditionMap_.begin(), objectToConditionMap_.end(),
                        [&](auto& entry) { return entry.first.get() == object; });
}

void VNKActivatableObjectGroup::addObject(const std::shared_ptr<VNKActivatable>& object) {
    addObjectWithCondition(object, [] { return true; });
}

// Adding does not activate the object; that takes a later pass. For an object already present the
// condition is replaced and its position kept, provided that execution continues after the
// assertion.
void VNKActivatableObjectGroup::addObjectWithCondition(const std::shared_ptr<VNKActivatable>& object, Condition condition) {
    if (!object) return;
    onScheduler([&] {
        auto it = find(object.get());
        VNK_PARAMETER_ASSERT_TEXT(it == objectToConditionMap_.end(), "[self.objectToConditionMap objectForKey:object] == nil");
        if (it != objectToConditionMap_.end()) {
            it->second = condition;
            return;
        }
        objectToConditionMap_.emplace_back(object, condition);
    });
}

void VNKActivatableObjectGroup::removeObject(const std::shared_ptr<VNKActivatable>& object) {
    onScheduler([&] {
        auto it = find(object.get());
        VNK_PARAMETER_ASSERT_TEXT(it != objectToConditionMap_.end(), "[self.objectToConditionMap objectForKey:object] != nil");
        if (it == objectToConditionMap_.end()) return;
        if (object->willBeActive()) object->resignActive();
        objectToConditionMap_.erase(it);
    });
}

void VNKActivatableObjectGroup::removeAllObjects() {
    onScheduler([&] {
        for (auto& [object, condition] : objectToConditionMap_) {
            if (object->willBeActive()) object->resignActive();
        }
        objectToConditionMap_.clear();
    });
}

namespace {
// An empty condition counts as fulfilled, so members without one take part in every pass.
bool conditionHolds(const VNKActivatableObjectGroup::Condition& condition) { return !condition || condition(); }
}  // namespace

void VNKActivatableObjectGroup::activateAllObjects() {
    onScheduler([&] {
        for (auto& [object, condition] : objectToConditionMap_) {
            if (!conditionHolds(condition)) continue;
            VNK_ASSERT(!object->willBeActive(), "Object is already active");
            object->becomeActive();
        }
    });
}

// The condition selects here too: a member whose condition no longer holds is skipped and keeps
// its state. Use updateActiveStateOfObjects to switch those off.
void VNKActivatableObjectGroup::deactivateAllObjects() {
    onScheduler([&] {
        for (auto& [object, condition] : objectToConditionMap_) {
            if (!conditionHolds(condition)) continue;
            VNK_ASSERT(object->willBeActive(), "Object is not currently active");
            object->resignActive();
        }
    });
}

void VNKActivatableObjectGroup::updateActiveStateOfObjects() {
    onScheduler([&] {
        for (auto& [object, condition] : objectToConditionMap_) {
            // Evaluated once per member, so both branches judge the same answer. Conditions must
            // not add or remove members, as the loop is walking the list.
            bool holds = conditionHolds(condition);
            bool active = object->willBeActive();
            if (!active && holds)
                object->becomeActive();
            else if (active && !holds)
                object->resignActive();
        }
    });
}

size_t VNKActivatableObjectGroup::count() {
    size_t n = 0;
    onScheduler([&] { n = objectToConditionMap_.size(); });
    return n;
}
