#include "kit/servermanager/VNKTransientResourceManager.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

std::shared_ptr<VNKTransientResourceManager> VNKTransientResourceManager::initWithAccountController(
    std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKSerialScheduler> scheduler) {
    auto manager = vn::make<VNKTransientResourceManager>();
    if (scheduler) manager->replaceScheduler(std::move(scheduler));
    manager->accountController_ = std::move(accountController);
    if (manager->accountController_) manager->accountController_->setDelegate(manager);
    return manager;
}

void VNKTransientResourceManager::registerTransientResourceWithDeviceDescriptorConnectionDescriptorCompletionHandler(
    const VNKDeviceDescriptorPtr& device, const VNKConnectionDescriptorPtr& connection, const Completion& completion) {
    VNK_ASSERT(connection && connection->source() == VNKConnectionSource::Transient,
               "connectionDescriptor.source == VNKConnectionSourceTransient");
    waitOnScheduler([&] {
        auto stored = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
        auto isNew = [&](const VNKConnectionDescriptorPtr& c) { return connection && c->isEqualToConnectionDescriptor(*connection); };
        // Adding first keeps the server manager's server (and a selection of it) across a
        // change of address; removing first would drop the server and make a new one.
        if (std::none_of(stored.begin(), stored.end(), isNew))
            _addConnectionDescriptorForDeviceWithDescriptor(connection, device, completion);
        else if (completion)
            completion();
        for (const auto& old : stored)
            if (!isNew(old)) _removeConnectionDescriptorForDeviceWithDescriptor(old, device);
    });
}

void VNKTransientResourceManager::unregisterTransientResourceWithDeviceDescriptor(const VNKDeviceDescriptorPtr& device) {
    if (!device) return;
    waitOnScheduler([&] { _removeDeviceDescriptor(device); });
}

void VNKTransientResourceManager::accountControllerWillChangeAccount(VNKAccountController&) {
    waitOnScheduler([this] { _removeAllDescriptors(); });
}
