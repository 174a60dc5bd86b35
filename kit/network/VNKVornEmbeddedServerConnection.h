#pragma once
// The connection to the media server running inside the app. That server can die with the app's
// trips to the background, so a failed connection test restarts it and tests again a few times
// before giving up.

#include "kit/network/VNKVornConnection.h"

#include <memory>

// What the connection needs of the owner of the in-process servers.
class VNKEmbeddedServerManager {
public:
    virtual ~VNKEmbeddedServerManager() = default;
    // Restarts the media server's listener and the local web server in front of it.
    virtual void restart() = 0;
};

class VNKVornEmbeddedServerConnection : public VNKVornServerConnection {
    VN_CLASS(VNKVornEmbeddedServerConnection, VNKVornServerConnection)

    static constexpr int defaultRemainingAttempts = 5;

    static std::shared_ptr<VNKVornEmbeddedServerConnection> create(
        const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
        std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::shared_ptr<VNKEmbeddedServerManager> embeddedServerManager,
        std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor);
    using VNKVornServerConnection::VNKVornServerConnection;

    const std::shared_ptr<VNKEmbeddedServerManager>& embeddedServerManager() const { return embeddedServerManager_; }
    platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion) override;
    // The caller resumes the returned first task; the retries after a restart run on their own.
    // The completion hears only the last attempt.
    platform::net::URLSessionDataTaskPtr connectToEmbeddedServerWithRemainingAttempts(int remainingAttempts,
                                                                                      const VNKConnectionCompletion& completion);

private:
    std::shared_ptr<VNKEmbeddedServerManager> embeddedServerManager_;
};
