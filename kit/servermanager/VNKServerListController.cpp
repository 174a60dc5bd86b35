/*
 * Keeps a server list in step with the manager's device notifications, and passes one server's
 * activity notifications on to a delegate. Both init methods register blocks that hold their
 * controller weakly, so an observation does not keep its controller alive. An added or removed
 * device renews both the activation and the list, while an updated device only rebuilds the list.
 */
#include "kit/servermanager/VNKServerListController.h"

#include "kit/Foundation/ObjectObserving.h"

using platform::foundation::Notification;

VNKServerListController::VNKServerListController(std::shared_ptr<VNKServerManager> serverManager)
    : serverManager_(std::move(serverManager)) {}

void VNKServerListController::init() {
    Object::init();
    std::weak_ptr<VNKServerListController> weak = std::static_pointer_cast<VNKServerListController>(shared_from_this());
    auto changed = [weak](const Notification&) {
        if (auto self = weak.lock()) {
            self->activateServers();
            self->updateServers();
        }
    };
    vnk_observeNotificationsObjectWithBlock(*this, {VNKDeviceManagerDidAddDevice, VNKDeviceManagerDidRemoveDevice}, serverManager_.get(),
                                            changed);
    vnk_observeNotificationObjectWithBlock(*this, VNKDeviceManagerDidUpdateDevice, serverManager_.get(), [weak](const Notification&) {
        if (auto self = weak.lock()) self->updateServers();
    });
    // Listing alone connects nothing; the first change of the list or a refresh does.
    updateServers();
}

void VNKServerListController::activateServers() {
    // The local server is not among the devices handed over. With the flag off the call does
    // nothing, so devices handed over earlier stay with the activator.
    if (shouldActivateServers_) activator_.setDevices(serverManager_->devices());
}

void VNKServerListController::updateServers() {
    auto servers = serverManager_->devices();
    if (auto local = serverManager_->localDevice()) servers.push_back(local);
    // The new list is stored before the delegate hears of it, so a delegate that reads servers()
    // in its callback gets the new one. With devices A and B and a local server L it reads A, B,
    // L.
    servers_ = std::move(servers);
    if (auto delegate = delegate_.lock()) delegate->serverListControllerDidUpdateServers(*this);
}

void VNKServerListController::refresh() {
    serverManager_->refresh();
    activateServers();
}

void VNKServerController::init() {
    Object::init();
    std::weak_ptr<VNKServerController> weak = std::static_pointer_cast<VNKServerController>(shared_from_this());
    auto forward = [weak](const Notification& notification) {
        auto self = weak.lock();
        auto delegate = self ? self->delegate_.lock() : nullptr;
        if (!delegate) return;
        auto activity = notification.userInfo.objectForKey("activity").objectAs<platform::runtime::Object>();
        // Just two names are registered below, so whatever is not a begin is an end.
        if (notification.name == VNKServerActivityDidBegin)
            delegate->serverControllerActivityDidBegin(activity);
        else
            delegate->serverControllerActivityDidEnd(activity);
    };
    vnk_observeNotificationsObjectWithBlock(*this, {VNKServerActivityDidBegin, VNKServerActivityDidEnd},
                                            dynamic_cast<platform::runtime::Object*>(server_.get()), forward);
}
