#pragma once
// The live object built from one connection descriptor for one device. The connection manager
// tests connections, keeps the active one and drives the activation hooks; subclasses say how a
// connection is tested and ranked.

#include "kit/Foundation/VNKUtils.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class VNKConnection;

// What a connection reads of the device that owns it; devices implement it.
class VNKConnectionDevice {
public:
    virtual ~VNKConnectionDevice() = default;
    virtual std::string connectionDeviceIdentifier() const = 0;
    // The device descriptor's kind (1 server, 2 player) and type (3 the account service).
    virtual int64_t connectionDeviceKind() const = 0;
    virtual int64_t connectionDeviceType() const = 0;
    virtual std::string connectionDeviceDescription() const { return connectionDeviceIdentifier(); }
};

// The side of the connection manager a connection reports to.
class VNKConnectionHolder {
public:
    virtual ~VNKConnectionHolder() = default;
    virtual void connectionDidDisconnectWithError(const std::shared_ptr<VNKConnection>& connection, const platform::ErrorPtr& error) = 0;
};

class VNKConnectionDelegate {
public:
    virtual ~VNKConnectionDelegate() = default;
};

// What a response serializer made of an answer; the plain form carries the answer as it came.
using VNKResponseObject = std::shared_ptr<platform::runtime::Object>;
using VNKConnectionCompletion = std::function<void(const platform::net::URLSessionDataTaskPtr& task,
                                                   const VNKResponseObject& responseObject, const platform::ErrorPtr& error)>;

class VNKConnection : public platform::runtime::Object {
    VN_CLASS(VNKConnection, Object)

    VNKConnection(std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor);

    const VNKConnectionDescriptorPtr& descriptor() const { return descriptor_; }
    std::shared_ptr<VNKConnectionDevice> device() const { return device_.lock(); }
    std::shared_ptr<VNKConnectionHolder> connectionManager() const;
    void setConnectionManager(std::weak_ptr<VNKConnectionHolder> manager);
    std::shared_ptr<VNKConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKConnectionDelegate> delegate);

    std::string description() const override;
    virtual VNKConnectionRoute route() const { return VNKConnectionRoute::Unknown; }
    // Tests that the endpoint answers: the caller resumes the task and takes the error as the
    // verdict. The base passes at once, without a task.
    virtual platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion);
    virtual int64_t priority() const { return 50; }
    virtual void becomeActiveConnection() {}
    virtual void resignActiveConnection() {}
    virtual void becomeSelectedConnection() {}
    virtual void resignSelectedConnection() {}
    virtual void didDisconnectWithError(const platform::ErrorPtr& error);

private:
    VNKConnectionDescriptorPtr descriptor_;
    std::weak_ptr<VNKConnectionDevice> device_;
    mutable std::mutex mutex_;
    std::weak_ptr<VNKConnectionHolder> connectionManager_;
    std::weak_ptr<VNKConnectionDelegate> delegate_;
};

using VNKConnectionPtr = std::shared_ptr<VNKConnection>;
