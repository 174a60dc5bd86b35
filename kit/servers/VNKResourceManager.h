#pragma once
// One source of devices: the device descriptors it knows and, per device, the connection
// descriptors by which it says the device is reached. The two maps live on the manager's serial
// scheduler; every change is saved (when the subclass gave a storage controller) and announced by
// a notification that resource controllers hand on to their device managers synchronously, so a
// resource manager's scheduler waits for a device manager's, never the other way round.
//
// A resource controller links one manager to one device manager for one device kind.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/storage/VNKPersistentObject.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNKResourceManagerDidAddDescriptorNotification = "VNKResourceManagerDidAddDescriptorNotification";
inline const std::string VNKResourceManagerDidRemoveDescriptorNotification = "VNKResourceManagerDidRemoveDescriptorNotification";
inline const std::string VNKResourceManagerDidUpdateDescriptorNotification = "VNKResourceManagerDidUpdateDescriptorNotification";
inline const std::string VNKResourceManagerNotificationConnectionDescriptorKey = "VNKResourceManagerNotificationConnectionDescriptorKey";
inline const std::string VNKResourceManagerNotificationDeviceDescriptorKey = "VNKResourceManagerNotificationDeviceDescriptorKey";

// Marks the schedulers of device managers, so that a resource manager asked to wait from one of
// them reports the reversed wait at once instead of risking a deadlock.
namespace VNKSchedulerWaitRules {
void markDeviceManagerScheduler(const std::shared_ptr<VNKScheduler>& scheduler);
bool isOnDeviceManagerScheduler();
}  // namespace VNKSchedulerWaitRules

class VNKResourceManager : public VNKPersistentObject {
    VN_CLASS(VNKResourceManager, VNKPersistentObject)

    using Completion = std::function<void()>;

    // A manager without a storage controller keeps nothing across launches.
    explicit VNKResourceManager(std::shared_ptr<VNKStorageController> storageController,
                                std::optional<std::string> objectName = std::nullopt);

    std::vector<std::string> persistentKeys() const override { return {"deviceDescriptors", "connectionDescriptors"}; }
    void setDefaultValuesForPersistentKeys() override;
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override;

    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

    // Public readers: they wait on the scheduler, so never call them from it or from a device
    // manager's scheduler.
    std::optional<std::vector<VNKConnectionDescriptorPtr>> connectionDescriptorsForDeviceWithDescriptor(
        const VNKDeviceDescriptorPtr& device);
    std::vector<VNKDeviceDescriptorPtr> allDeviceDescriptors();
    std::vector<VNKDeviceDescriptorPtr> deviceDescriptorsOfKind(VNKDeviceKind kind);
    virtual void refresh() {}
    virtual bool isRefreshing() const { return false; }

    // "<identifier>-<kind number>": one identifier may be a server and a player at once.
    static std::string keyForDeviceDescriptor(const VNKDeviceDescriptor& device);

protected:
    // Scheduler-only operations for subclasses; none of them hops queues.
    std::vector<VNKDeviceDescriptorPtr> _allDeviceDescriptors() const;
    std::optional<std::vector<VNKConnectionDescriptorPtr>> _connectionDescriptorsForDeviceWithDescriptor(
        const VNKDeviceDescriptorPtr& device) const;
    // When the block runs, every device manager fed by this source has applied the addition.
    void _addConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection, const VNKDeviceDescriptorPtr& device,
                                                         const Completion& completion = nullptr);
    // Announces without storing (re-announcing stored connections).
    void _didAddConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                            const VNKDeviceDescriptorPtr& device, const Completion& completion = nullptr);
    void _removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                            const VNKDeviceDescriptorPtr& device);
    // Announces new information (name, attributes); nothing is stored.
    void _updateDeviceDescriptor(const VNKDeviceDescriptorPtr& device);
    void _removeDeviceDescriptor(const VNKDeviceDescriptorPtr& device);
    void _removeAllDescriptors();
    // Every stored connection announced again, in stored order: what a reload brought in.
    void _didAddAllStoredDescriptors();

    // For a subclass given a scheduler from outside (an inline one in tests); call before any job.
    void replaceScheduler(std::shared_ptr<VNKSerialScheduler> scheduler) { scheduler_ = std::move(scheduler); }
    // Runs the job on the scheduler and waits, reporting a wait from a device manager's scheduler.
    void waitOnScheduler(const std::function<void()>& job) const;

private:
    std::shared_ptr<VNKResourceManager> self() { return std::static_pointer_cast<VNKResourceManager>(shared_from_this()); }
    void postDescriptorNotification(const std::string& name, const VNKConnectionDescriptorPtr& connection,
                                    const VNKDeviceDescriptorPtr& device);

    std::shared_ptr<VNKSerialScheduler> scheduler_;
    // Both on the scheduler. Keys kept in step: a device exists exactly while it has connections.
    std::map<std::string, VNKDeviceDescriptorPtr> deviceDescriptors_;
    std::map<std::string, std::vector<VNKConnectionDescriptorPtr>> connectionDescriptors_;
};

class VNKResourceController;

class VNKResourceControllerDelegate {
public:
    virtual ~VNKResourceControllerDelegate() = default;
    virtual void resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&,
                                                                                     const VNKConnectionDescriptorPtr&,
                                                                                     const VNKDeviceDescriptorPtr&) {}
    virtual void resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&,
                                                                                        const VNKConnectionDescriptorPtr&,
                                                                                        const VNKDeviceDescriptorPtr&) {}
    virtual void resourceControllerDidUpdateDeviceDescriptor(VNKResourceController&, const VNKDeviceDescriptorPtr&) {}
};

class VNKResourceController : public platform::runtime::Object, public NSNotificationCenterParticipant {
    VN_CLASS(VNKResourceController, Object)

    // Made through vn::make: init() starts observing the manager.
    VNKResourceController(std::shared_ptr<VNKResourceManager> resourceManager, VNKDeviceKind deviceKind);
    void init() override;

    const std::shared_ptr<VNKResourceManager>& resourceManager() const { return resourceManager_; }
    VNKDeviceKind deviceKind() const { return deviceKind_; }
    // Read on the manager's scheduler with each change, set by a device manager on its own thread.
    std::shared_ptr<VNKResourceControllerDelegate> delegate() const {
        std::lock_guard lock(delegateMutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VNKResourceControllerDelegate> delegate) {
        std::lock_guard lock(delegateMutex_);
        delegate_ = std::move(delegate);
    }

    // The manager's devices of this controller's kind.
    std::vector<VNKDeviceDescriptorPtr> allDeviceDescriptors() const;
    // Handed on to the manager.
    bool isRefreshing() const { return resourceManager_->isRefreshing(); }
    void refresh() { resourceManager_->refresh(); }
    std::optional<std::vector<VNKConnectionDescriptorPtr>> connectionDescriptorsForDeviceWithDescriptor(
        const VNKDeviceDescriptorPtr& device) const {
        return resourceManager_->connectionDescriptorsForDeviceWithDescriptor(device);
    }

private:
    const std::shared_ptr<VNKResourceManager> resourceManager_;
    const VNKDeviceKind deviceKind_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VNKResourceControllerDelegate> delegate_;
};
