#pragma once
// The per-server parts a server asks its providers for: the content source it browses through
// and the managers of activities, media providers and the recording schedule. The managers
// follow the server's activity but have nothing to manage until live TV and activities arrive;
// the content source is the server's plain request path for containers.

#include "kit/Foundation/VNKActivatableObject.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServerContentSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKServerDevice;
class VNKServerContentSource;
class VNKActivityManager;
class VNKMediaProviderManager;
class VNKMediaSubscriptionScheduleActivation;
class VNKEventSourceManager;

class VNKServerContentSourceProvider {
public:
    virtual ~VNKServerContentSourceProvider() = default;
    virtual std::shared_ptr<VNKServerContentSource> contentSourceForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKActivityManagerProvider {
public:
    virtual ~VNKActivityManagerProvider() = default;
    virtual std::shared_ptr<VNKActivityManager> activityManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKMediaProviderManagerProvider {
public:
    virtual ~VNKMediaProviderManagerProvider() = default;
    virtual std::shared_ptr<VNKMediaProviderManager> mediaProviderManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKMediaSubscriptionScheduleManagerProvider {
public:
    virtual ~VNKMediaSubscriptionScheduleManagerProvider() = default;
    virtual std::shared_ptr<VNKMediaSubscriptionScheduleActivation> mediaSubscriptionScheduleManagerForServer(
        const std::shared_ptr<VNKServerDevice>& server) = 0;
};

class VNKEventSourceManagerProvider {
public:
    virtual ~VNKEventSourceManagerProvider() = default;
    virtual std::shared_ptr<VNKEventSourceManager> eventSourceManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};

// A manager that belongs to one server and turns on and off with it.
class VNKServerActivatableManager : public VNKActivatableObject, public VNKSchedulingParticipant {
    VN_CLASS(VNKServerActivatableManager, VNKActivatableObject)

    explicit VNKServerActivatableManager(std::weak_ptr<VNKServerDevice> server) : server_(std::move(server)) {}
    void init() override { configureSchedulerProperties(); }
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }
    std::shared_ptr<VNKServerDevice> server() const { return server_.lock(); }
    // Where the manager turns on and off.
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

protected:
    std::shared_ptr<VNKScheduler> activationScheduler() override { return scheduler(); }

private:
    std::weak_ptr<VNKServerDevice> server_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
};

class VNKActivityManager;
class VNKActivityManagerDelegate {
public:
    virtual ~VNKActivityManagerDelegate() = default;
    virtual void activityManagerActivityDidBegin(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>&) {}
    virtual void activityManagerActivityDidEnd(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>&) {}
};

// The server's running activities; none are known yet.
class VNKActivityManager : public VNKServerActivatableManager {
    VN_CLASS(VNKActivityManager, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;

    void setDelegate(std::weak_ptr<VNKActivityManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VNKActivityManagerDelegate> delegate() const { return delegate_.lock(); }
    std::shared_ptr<platform::runtime::Object> activityWithUUID(const std::string&) const { return nullptr; }

private:
    std::weak_ptr<VNKActivityManagerDelegate> delegate_;
};

// The content of one media provider of a server (live TV and others).
class VNKMediaProviderContentSource : public platform::runtime::Object {
    VN_CLASS(VNKMediaProviderContentSource, Object)
    explicit VNKMediaProviderContentSource(std::vector<int64_t> protocols = {}) : protocols_(std::move(protocols)) {}
    virtual bool providesProtocol(int64_t protocol) const;

private:
    const std::vector<int64_t> protocols_;
};
using VNKMediaProviderContentSourcePtr = std::shared_ptr<VNKMediaProviderContentSource>;

// The server's media providers. The list is key-value observable under
// "mediaProviderContentSources"; nothing fills it until the providers are read from the server.
class VNKMediaProviderManager : public VNKServerActivatableManager {
    VN_CLASS(VNKMediaProviderManager, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;

    std::vector<VNKMediaProviderContentSourcePtr> mediaProviderContentSources() const;
    void setMediaProviderContentSources(std::vector<VNKMediaProviderContentSourcePtr> sources);

private:
    mutable std::mutex sourcesMutex_;
    std::vector<VNKMediaProviderContentSourcePtr> sources_;
};

// The server's recording schedule follows the server's activity through this; the schedule
// itself is read through VNKServer::mediaSubscriptionScheduleManager(), which has none yet.
class VNKMediaSubscriptionScheduleActivation : public VNKServerActivatableManager {
    VN_CLASS(VNKMediaSubscriptionScheduleActivation, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;
};
