#pragma once
// Objects that work only while something else holds: each becomes active and resigns on its own
// activation scheduler, ending in a hook its subclass fills. A group holds several, each with a
// condition, and activates, resigns or re-evaluates them when its owner says so; it never
// re-evaluates by itself.

#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "platform/base/Object.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class VNKActivatable {
public:
    virtual ~VNKActivatable() = default;
    virtual void becomeActive() = 0;
    virtual void resignActive() = 0;
    virtual bool isActive() const = 0;
    // The state the member is heading to: its transitions are queued, so right after one is asked
    // for isActive() still shows the state before it.
    virtual bool willBeActive() const { return isActive(); }
};

class VNKActivatableObject : public platform::runtime::Object, public VNKActivatable {
    VN_CLASS(VNKActivatableObject, Object)

    // Queue the transition on the activation scheduler and return at once.
    void becomeActive() override;
    void resignActive() override;
    bool isActive() const override { return active_.load(); }
    bool willBeActive() const override { return requestedActive_.load(); }

protected:
    // Where transitions run; every subclass names one.
    virtual std::shared_ptr<VNKScheduler> activationScheduler() = 0;
    // Both run while isActive() is true.
    virtual void _didBecomeActive() {}
    virtual void _willResignActive() {}

private:
    std::atomic<bool> active_{false};
    std::atomic<bool> requestedActive_{false};  // set when a transition is queued
};

class VNKActivatableObjectGroup : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKActivatableObjectGroup, Object)

    using Condition = std::function<bool()>;

    static std::shared_ptr<VNKActivatableObjectGroup> create();
    void init() override;
    ~VNKActivatableObjectGroup() override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }

    void addObject(const std::shared_ptr<VNKActivatable>& object);
    // Adding activates nothing.
    void addObjectWithCondition(const std::shared_ptr<VNKActivatable>& object, Condition condition);
    // Resigns the member first when it is active.
    void removeObject(const std::shared_ptr<VNKActivatable>& object);
    void removeAllObjects();
    // Members whose condition holds now become active.
    void activateAllObjects();
    // Members whose condition holds now resign; the others are left as they are.
    void deactivateAllObjects();
    // Inactive members whose condition holds become active; active ones whose condition fails resign.
    void updateActiveStateOfObjects();

    size_t count();
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

private:
    void onScheduler(const std::function<void()>& job);
    std::vector<std::pair<std::shared_ptr<VNKActivatable>, Condition>>::iterator find(const VNKActivatable* object);

    std::shared_ptr<VNKSerialScheduler> scheduler_;
    std::vector<std::pair<std::shared_ptr<VNKActivatable>, Condition>> objectToConditionMap_;  // touched only on scheduler_
};
