#include "kit/servers/VNKDeviceBase.h"

#include "kit/Foundation/VNKGCDScheduler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Assert.h"

VNKDeviceState VNKDeviceStateForConnectionManagerStatus(VNKConnectionManagerStatus status) {
    switch (status) {
        case VNKConnectionManagerStatus::Idle: return VNKDeviceState::Offline;
        case VNKConnectionManagerStatus::Testing: return VNKDeviceState::Connecting;
        case VNKConnectionManagerStatus::Connected: return VNKDeviceState::Online;
    }
    return VNKDeviceState::Unknown;
}

VNKDeviceBase::VNKDeviceBase(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                             std::shared_ptr<VNKDeviceInfo> info)
    : accountController_(std::move(accountController)), descriptor_(std::move(descriptor)), info_(std::move(info)) {}

VNKDeviceBase::~VNKDeviceBase() = default;

void VNKDeviceBase::initDevice(const std::shared_ptr<VNKDeviceBase>& self, const std::shared_ptr<VNKConnectionManagerProvider>& provider) {
    weakSelf_ = self;
    stateUpdateDebouncer_ = VNKBlockDebouncer::create();
    stateUpdateDebouncer_->setDelay(0.1);
    scheduler_ = VNKGCDScheduler::serialSchedulerWithName("VNKDevice.scheduler (" + connectionDeviceIdentifier() + ")");
    if (provider) connectionManager_ = provider->connectionManagerForDevice(self);
    if (!connectionManager_) return;
    connectionManager_->setDelegate(std::static_pointer_cast<VNKConnectionManagerDelegate>(self));

    if (descriptor_->type() == VNKDeviceType::Embedded) {
        std::weak_ptr<VNKDeviceBase> weakSelf = self;
        platform::dispatch::DispatchQueue::main()->async([weakSelf] {
            if (auto device = weakSelf.lock()) device->startActivity();
        });
    }
    std::weak_ptr<VNKDeviceBase> weakSelf = self;
    activeConnectionObservation_ = connectionManager_->addObserverForKeyPath(
        "activeConnection", 0,
        [weakSelf](const platform::runtime::ObjectPtr&, const std::string&, const platform::foundation::Dictionary&) {
            if (auto device = weakSelf.lock()) device->announceLostConnectionRoute();
        });
    connectionManager_->addStatusObserver([weakSelf](VNKConnectionManagerStatus status) {
        if (auto device = weakSelf.lock()) device->setStateFromStatus(status);
    });
    setStateFromStatus(connectionManager_->status());
}

void VNKDeviceBase::setStateFromStatus(VNKConnectionManagerStatus) {
    // The block reads the status when it runs, so a burst of changes settles on the last one.
    stateUpdateDebouncer_->callBlock([weakSelf = weakSelf_] {
        auto self = weakSelf.lock();
        if (!self || !self->connectionManager_) return;
        auto next = VNKDeviceStateForConnectionManagerStatus(self->connectionManager_->status());
        if (self->state_.load() == next) return;
        // Announced under the key "state", for observers such as image presenters waiting for the device.
        auto object = dynamic_cast<platform::runtime::Object*>(self.get());
        if (object) object->willChangeValueForKey("state");
        self->state_ = next;
        if (object) object->didChangeValueForKey("state");
    });
}

// The route follows the active connection. A new connection is announced by the kinds of
// devices once they have taken in its answer (a server's facts decide what its route's observers
// do next); a lost one has nothing to wait for, and without this its observers, such as the
// route observers of the engines playing from the device, would go on trusting a connection
// that is gone.
void VNKDeviceBase::announceLostConnectionRoute() {
    if (activeConnection()) return;
    auto object = dynamic_cast<platform::runtime::Object*>(this);
    if (!object) return;
    object->willChangeValueForKey("connectionRoute");
    object->didChangeValueForKey("connectionRoute");
}

bool VNKDeviceBase::selected() const {
    std::lock_guard g(mutex_);
    return selected_;
}

bool VNKDeviceBase::deviceOwned() const {
    auto account = accountController_ ? accountController_->account() : nullptr;
    int64_t ownerID = info_ ? info_->ownerID() : 0;
    int64_t accountID = account ? account->iden : 0;
    if (ownerID == accountID) return true;
    if (ownerID != 0) return false;
    auto ownerName = info_ ? info_->ownerName() : std::nullopt;
    if (!ownerName || !account) return false;
    return (account->username && *ownerName == *account->username) || (account->email && *ownerName == *account->email);
}

void VNKDeviceBase::updateInformationWithDescriptor(const VNKDeviceDescriptor& descriptor) {
    VNK_PARAMETER_ASSERT_TEXT(descriptor.identifier() == descriptor_->identifier(),
                              "[deviceDescriptor.identifier isEqualToString:self.identifier]");
    descriptor_->setAttributes(descriptor.attributes());
    descriptor_->setName(descriptor.name());
}

void VNKDeviceBase::startActivity() {
    if (connectionManager_) connectionManager_->startActivity();
}

void VNKDeviceBase::stopActivity() {
    if (connectionManager_) connectionManager_->stopActivity();
}

void VNKDeviceBase::becomeSelectedDevice() {
    scheduler_->scheduleAsync([weakSelf = weakSelf_] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard g(self->mutex_);
            VNK_ASSERT(!self->selected_, "Device is already selected");
            self->selected_ = true;
        }
        if (self->connectionManager_) self->connectionManager_->deviceDidBecomeSelected();
    });
}

void VNKDeviceBase::resignSelectedDevice() {
    scheduler_->scheduleAsync([weakSelf = weakSelf_] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard g(self->mutex_);
            VNK_ASSERT(self->selected_, "Device is not selected");
        }
        if (self->connectionManager_) self->connectionManager_->deviceWillResignSelected();
        std::lock_guard g(self->mutex_);
        self->selected_ = false;
    });
}

void VNKDeviceBase::whenActivationComplete(std::function<void(const platform::ErrorPtr&)> block) {
    if (!connectionManager_) {
        // Nothing to connect over: the answer of a connection manager without connections, so
        // that a caller waiting for the device (a fallback search, a remote command) goes on.
        if (!block) return;
        platform::dispatch::DispatchQueue::main()->async([block = std::move(block)] {
            block(platform::Error::make(VNKConnectionManagerErrorDomain, VNKConnectionManagerNoConnectionErrorCode));
        });
        return;
    }
    connectionManager_->withConnection([block = std::move(block)](const VNKConnectionPtr&, const platform::ErrorPtr& error) {
        if (block) block(error);
    });
}

VNKConnectionFailureReason VNKDeviceBase::connectionFailureReason() const {
    return connectionManager_ ? connectionManager_->failureReason() : VNKConnectionFailureReason::None;
}

VNKConnectionRecoverySuggestion VNKDeviceBase::connectionRecoverySuggestion() const {
    return connectionManager_ ? connectionManager_->recoverySuggestion() : VNKConnectionRecoverySuggestion::None;
}

void VNKDeviceActivator::setDevices(std::vector<std::shared_ptr<VNKDeviceBase>> devices) {
    for (const auto& device : devices_) {
        if (device) device->stopActivity();
    }
    devices_ = std::move(devices);
    for (const auto& device : devices_) {
        if (device) device->startActivity();
    }
}
