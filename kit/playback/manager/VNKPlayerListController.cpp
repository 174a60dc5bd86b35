/*
 * Turns one player manager's device notifications into calls on a list delegate and into the
 * device set of an activator. When a device is added or removed, the activator gets the current
 * list before the delegate hears of it; a changed selection or an updated device only reaches the
 * delegate. A refresh asks the manager first and then activates the devices it lists.
 */
#include "kit/playback/manager/VNKPlayerListController.h"

using platform::foundation::NotificationCenter;

VNKPlayerListController::VNKPlayerListController(std::shared_ptr<VNKPlayerManager> playerManager)
    : playerManager_(std::move(playerManager)), activator_(std::make_unique<VNKDeviceActivator>()) {}

void VNKPlayerListController::init() {
    Object::init();
    // Held weakly, so a registration does not keep the controller alive and a notification after
    // its end does nothing. shared_from_this needs an owning shared_ptr, so this cannot run in the
    // constructor.
    std::weak_ptr<VNKPlayerListController> weak = std::static_pointer_cast<VNKPlayerListController>(shared_from_this());
    auto center = NotificationCenter::defaultCenter();
    const platform::runtime::Object* manager = playerManager_.get();
    for (const auto& name : {VNKDeviceManagerDidAddDevice, VNKDeviceManagerDidRemoveDevice}) {
        observations_.push_back(center->addObserver(name, manager, [weak](const auto&) {
            if (auto controller = weak.lock()) {
                controller->activatePlayers();
                controller->updatePlayers();
            }
        }));
    }
    for (const auto& name : {VNKDeviceManagerSelectedDeviceDidChange, VNKDeviceManagerDidUpdateDevice}) {
        observations_.push_back(center->addObserver(name, manager, [weak](const auto&) {
            if (auto controller = weak.lock()) controller->updatePlayers();
        }));
    }
    updatePlayers();
}

void VNKPlayerListController::setSelectedPlayer(const DevicePtr& player) {
    playerManager_->selectDevice(player, VNKDeviceSelectionReason::Picker, nullptr);
}

void VNKPlayerListController::refresh() {
    playerManager_->refresh();
    activatePlayers();
}

void VNKPlayerListController::activatePlayers() { activator_->setDevices(playerManager_->devices()); }

void VNKPlayerListController::updatePlayers() {
    if (auto delegate = delegate_.lock()) delegate->playerListControllerDidUpdatePlayers(*this);
}
