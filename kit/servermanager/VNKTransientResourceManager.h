#pragma once
// Servers that exist only while the app runs, registered at run time (a host, port and token
// handed over by a remote command that names a server this app does not know). They last until
// the account changes or the process ends, unless the command that made one lets it go again;
// nothing is stored.

#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKResourceManager.h"

#include <memory>

class VNKTransientResourceManager : public VNKResourceManager, public VNKAccountControllerDelegate {
    VN_CLASS(VNKTransientResourceManager, VNKResourceManager)

public:
    // Becomes the account controller's delegate. A given scheduler replaces the manager's own.
    static std::shared_ptr<VNKTransientResourceManager> initWithAccountController(std::shared_ptr<VNKAccountController> accountController,
                                                                                  std::shared_ptr<VNKSerialScheduler> scheduler = nullptr);

    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }

    // Waits on the scheduler. The device keeps exactly one transient connection, the latest: the
    // new one is added before the others go, so a server already known stays the same object
    // throughout. The block runs on the scheduler once every device manager fed by this
    // manager has the connection.
    void registerTransientResourceWithDeviceDescriptorConnectionDescriptorCompletionHandler(const VNKDeviceDescriptorPtr& device,
                                                                                            const VNKConnectionDescriptorPtr& connection,
                                                                                            const Completion& completion = nullptr);
    // Waits on the scheduler. The device's connections go, and with the last of them its server.
    void unregisterTransientResourceWithDeviceDescriptor(const VNKDeviceDescriptorPtr& device);

    void accountControllerWillChangeAccount(VNKAccountController& controller) override;

    // Made through initWithAccountController; public only for the two-phase construction.
    VNKTransientResourceManager() : VNKResourceManager(nullptr) {}

private:
    std::shared_ptr<VNKAccountController> accountController_;
};
