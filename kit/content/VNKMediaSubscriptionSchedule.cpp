// The half of the server's schedule manager that reads grab operations: the class lives with the
// server's parts (kit/servers), whose floor cannot see the models.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKRecordingSchedule.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

// The schedule as items read it; the manager keeps the only copy.
class VNKScheduleOperationsView : public VNKMediaSubscriptionScheduleManager {
public:
    // The reference is weak because the manager keeps this view in view_; a strong one would make
    // the two hold each other forever.
    explicit VNKScheduleOperationsView(std::weak_ptr<VNKMediaSubscriptionScheduleActivation> manager) : manager_(std::move(manager)) {}
    // Locks the manager anew on each call and takes a fresh snapshot, so a reader that outlives
    // the manager gets an empty list.
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const override {
        auto manager = manager_.lock();
        return manager ? manager->operations() : std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>{};
    }

private:
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> manager_;
};

// Sort key in seconds since 1970. An operation with no media or no start time yields 0, which puts
// it ahead of those that begin after 1970.
double scheduleBeginsAt(const std::shared_ptr<VNKMediaGrabOperationModel>& operation) {
    auto media = operation ? operation->media() : nullptr;
    return media && media->beginsAt ? media->beginsAt->timeIntervalSince1970() : 0;
}

VNKActivityPtr scheduleActivityOf(const Notification& notification) {
    return notification.userInfo.objectForKey("activity").objectAs<VNKActivity>();
}

}  // namespace

// The server must be reachable by now: without one, neither observer is registered. Passing it as
// the sender keeps the activities of other servers out.
void VNKMediaSubscriptionScheduleActivation::init() {
    VNKServerActivatableManager::init();
    auto server = this->server();
    if (!server) return;
    // The manager stores the observation tokens, so the handlers must not hold it strongly in
    // return.
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    auto center = NotificationCenter::defaultCenter();
    beginObservation_ = center->addObserver(VNKServerActivityDidBegin, server.get(), [weak](const Notification& notification) {
        auto manager = weak.lock();
        auto activity = scheduleActivityOf(notification);
        if (manager && activity) manager->serverActivityDidBegin(activity);
    });
    endObservation_ = center->addObserver(VNKServerActivityDidEnd, server.get(), [weak](const Notification& notification) {
        auto manager = weak.lock();
        auto activity = scheduleActivityOf(notification);
        if (manager && activity) manager->serverActivityDidEnd(activity);
    });
}

// The view is built on first request and then shared; the mutex keeps two threads from each
// building one.
std::shared_ptr<VNKMediaSubscriptionScheduleManager> VNKMediaSubscriptionScheduleActivation::scheduleManager() {
    std::lock_guard g(viewMutex_);
    if (!view_) view_ = std::make_shared<VNKScheduleOperationsView>(self());
    return view_;
}

// Copies inside a block on the scheduler, where refreshes replace the list, so a caller never sees
// it half swapped. The vector is the caller's own, but the models in it are shared.
std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> VNKMediaSubscriptionScheduleActivation::operations() const {
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> copy;
    scheduler()->checkedScheduleSync([&] { copy = operations_; });
    return copy;
}

std::shared_ptr<VNKContainer> VNKMediaSubscriptionScheduleActivation::container() const {
    std::shared_ptr<VNKContainer> copy;
    scheduler()->checkedScheduleSync([&] { copy = container_; });
    return copy;
}

// Hops to the scheduler so that updateTask_ is replaced there, where the completion also compares
// it.
void VNKMediaSubscriptionScheduleActivation::update() {
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    scheduler()->scheduleAsync([weak] {
        if (auto manager = weak.lock()) manager->_update();
    });
}

void VNKMediaSubscriptionScheduleActivation::_update() {
    // Runs before the activity check, so an update on an inactive manager still cancels the
    // request that was out.
    if (updateTask_) {
        updateTask_->cancel();
        updateTask_.reset();
    }
    if (!isActive()) return;
    auto server = this->server();
    auto source = server ? server->defaultContentSource() : nullptr;
    if (!source) return;
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    // The task is stored because the completion compares itself with it. If request A is replaced
    // by request B, A no longer matches updateTask_ and its answer is dropped.
    updateTask_ = source->containerWithPathCompletionHandler(
        "/media/subscriptions/scheduled",
        [weak](const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            auto manager = weak.lock();
            if (!manager) return;
            // Back to the scheduler before any state is touched. The weak pointer is captured
            // again so that a queued block does not keep the manager alive.
            manager->scheduler()->scheduleAsync([weak, task, container, error] {
                auto owner = weak.lock();
                // A replaced request, a failed one, or one that lands after deactivation changes nothing.
                if (!owner || task != owner->updateTask_ || error || !owner->isActive()) return;
                owner->updateTask_.reset();
                owner->container_ = container;
                owner->setOperationsFromContainer(container);
            });
        });
}

void VNKMediaSubscriptionScheduleActivation::setOperationsFromContainer(const std::shared_ptr<VNKContainer>& container) {
    auto operations =
        container ? container->childrenOfKind<VNKMediaGrabOperationModel>() : std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>{};
    // Earliest start first, and equal starts keep the server's order. Starts of 300, none and 100
    // come out as none (0), 100, 300.
    std::stable_sort(operations.begin(), operations.end(),
                     [](const auto& a, const auto& b) { return scheduleBeginsAt(a) < scheduleBeginsAt(b); });
    // Replaces the whole list, and a null container empties it. The update is posted even when the
    // new list equals the old one.
    operations_ = std::move(operations);
    postDidUpdate();
}

void VNKMediaSubscriptionScheduleActivation::postDidUpdate() {
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    platform::dispatch::DispatchQueue::main()->async([weak] {
        if (auto manager = weak.lock()) NotificationCenter::defaultCenter()->post(VNKMediaSubscriptionScheduleManagerDidUpdate, manager);
    });
}

// Resetting the task makes an answer already on its way fail the comparison in _update, so it
// cannot refill the lists cleared here.
void VNKMediaSubscriptionScheduleActivation::_willResignActive() {
    if (updateTask_) updateTask_->cancel();
    updateTask_.reset();
    container_.reset();
    operations_.clear();
}

void VNKMediaSubscriptionScheduleActivation::serverActivityDidBegin(const VNKActivityPtr& activity) {
    if (!activity || activity->type() != "grabber.grab") return;
    // The delegate is this manager, so progress of the grab arrives at
    // activityControllerActivityProgressDidChange. The controller is kept in activityControllers_
    // until the activity ends.
    auto controller = vn::make<VNKActivityController>(activity);
    controller->setDelegate(std::static_pointer_cast<VNKActivityControllerDelegate>(self()));
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    scheduler()->scheduleAsync([weak, controller] {
        // Keyed by UUID so that serverActivityDidEnd can find it; a second begin with the same
        // UUID replaces the first controller.
        if (auto manager = weak.lock()) manager->activityControllers_[controller->activity()->UUID()] = controller;
    });
    update();
}

void VNKMediaSubscriptionScheduleActivation::serverActivityDidEnd(const VNKActivityPtr& activity) {
    if (!activity) return;
    auto type = activity->type();
    // Processed subscriptions call for a new schedule but have no controller to drop, so this case
    // stops at the refresh.
    if (type == "provider.subscriptions.process") return update();
    if (type != "grabber.grab") return;
    std::weak_ptr<VNKMediaSubscriptionScheduleActivation> weak = self();
    std::string UUID = activity->UUID();
    scheduler()->scheduleAsync([weak, UUID] {
        if (auto manager = weak.lock()) manager->activityControllers_.erase(UUID);
    });
    update();
}

// Progress sends no request: observers are told to read again, while operations_ stays as it is.
void VNKMediaSubscriptionScheduleActivation::activityControllerActivityProgressDidChange(VNKActivityController&) { postDidUpdate(); }
