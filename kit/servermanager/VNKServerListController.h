/*
 * The list controller copies the manager's devices into its own vector and tells its delegate
 * after each rebuild, and the server controller does the same job for activities without storing
 * any. Both must be owned by a shared pointer before init runs, because init takes a weak
 * reference to the object itself.
 */
#pragma once
// What screens show of the servers: every server of the manager followed by the local server,
// kept connected while listed (unless the owner only wants the names), and one server's activity
// messages passed to a delegate.

#include "kit/servermanager/VNKServerManager.h"

#include <memory>
#include <string>
#include <vector>

class VNKServerListController;

class VNKServerListControllerDelegate {
public:
    virtual ~VNKServerListControllerDelegate() = default;
    // Carries no list: the receiver reads servers() from the controller it is given.
    virtual void serverListControllerDidUpdateServers(VNKServerListController&) {}
};

class VNKServerListController : public platform::runtime::Object {
    VN_CLASS(VNKServerListController, Object)

    using DevicePtr = VNKDeviceManager::DevicePtr;

    explicit VNKServerListController(std::shared_ptr<VNKServerManager> serverManager);
    void init() override;

    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }
    // Main thread only, like the notifications that change it.
    const std::vector<DevicePtr>& servers() const { return servers_; }
    const VNKDeviceActivator& activator() const { return activator_; }
    bool shouldActivateServers() const { return shouldActivateServers_; }
    // Only stores the choice, which the next activateServers() reads. Since init() does not
    // activate, an owner that wants names only can still set it to false right after init.
    void setShouldActivateServers(bool activate) { shouldActivateServers_ = activate; }
    void setDelegate(std::weak_ptr<VNKServerListControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void activateServers();
    void updateServers();
    void refresh();

private:
    const std::shared_ptr<VNKServerManager> serverManager_;
    VNKDeviceActivator activator_;
    bool shouldActivateServers_ = true;
    std::vector<DevicePtr> servers_;
    // Held weakly, so a screen may own the controller and be its delegate without a cycle.
    std::weak_ptr<VNKServerListControllerDelegate> delegate_;
};

class VNKServerControllerDelegate {
public:
    virtual ~VNKServerControllerDelegate() = default;
    // The activity comes from the notification's user info under the key "activity".
    virtual void serverControllerActivityDidBegin(const std::shared_ptr<platform::runtime::Object>&) {}
    virtual void serverControllerActivityDidEnd(const std::shared_ptr<platform::runtime::Object>&) {}
};

class VNKServerController : public platform::runtime::Object {
    VN_CLASS(VNKServerController, Object)

    explicit VNKServerController(std::shared_ptr<VNKServerDevice> server) : server_(std::move(server)) {}
    void init() override;

    const std::shared_ptr<VNKServerDevice>& server() const { return server_; }
    void setDelegate(std::weak_ptr<VNKServerControllerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    const std::shared_ptr<VNKServerDevice> server_;
    std::weak_ptr<VNKServerControllerDelegate> delegate_;
};
