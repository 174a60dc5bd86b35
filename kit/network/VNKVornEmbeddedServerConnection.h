#pragma once
// The connection to the media server running inside the app. That server can die with the app's
// trips to the background, so a failed connection test restarts it and tests again a few times
// before giving up.

#include "kit/network/VNKVornConnection.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <memory>

class VNKWebServer;
class VNSManager;

// The owner of the in-process servers: it starts the media server's starter and the local web
// server at launch and restarts both each time the app returns to the foreground, on the main
// thread. Made by the app core (kit/core), which implements it; the connection below only
// restarts it.
class VNKEmbeddedServerManager : public platform::runtime::Object {
    VN_CLASS(VNKEmbeddedServerManager, Object)

    // Observes the return to the foreground.
    static std::shared_ptr<VNKEmbeddedServerManager> create(std::shared_ptr<VNKWebServer> webServer,
                                                            std::shared_ptr<VNSManager> vornMediaServerManager);
    // A manager of nothing (stand-ins in tests).
    VNKEmbeddedServerManager() = default;

    virtual void start();
    // Reopens the media server's listener and restarts the local web server in front of it.
    virtual void restart();
    virtual void restartWebServer();
    // The web server's port while it runs, else 0.
    virtual int64_t port() const;
    // The media server's main function runs, but the server does not listen yet.
    virtual bool isEmbeddedServerStarting() const;

    const std::shared_ptr<VNKWebServer>& webServer() const { return webServer_; }
    const std::shared_ptr<VNSManager>& vornMediaServerManager() const { return vornMediaServerManager_; }

    // Failed connection tests restart the servers at most this many times in a row, counted over
    // every connection to them (a restart replaces them all), until a test passes again.
    static constexpr int kRestartsForFailedTests = 5;
    bool takeRestartForFailedTest() {
        int taken = restartsForFailedTests_.load();
        while (taken < kRestartsForFailedTests && !restartsForFailedTests_.compare_exchange_weak(taken, taken + 1)) {
        }
        return taken < kRestartsForFailedTests;
    }
    void connectionTestPassed() { restartsForFailedTests_ = 0; }

private:
    std::atomic<int> restartsForFailedTests_{0};
    std::shared_ptr<VNKWebServer> webServer_;
    std::shared_ptr<VNSManager> vornMediaServerManager_;
    platform::foundation::NotificationToken foregroundObserver_;
};

class VNKVornEmbeddedServerConnection : public VNKVornServerConnection {
    VN_CLASS(VNKVornEmbeddedServerConnection, VNKVornServerConnection)

    static constexpr int defaultRemainingAttempts = 5;
    // How long a test that failed while the media server was still starting waits before the next.
    static constexpr double startingRetestDelay = 1.0;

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
    // `managed`: whether a connection manager held this connection when the test began. Once it
    // lets go (a restart of the web server replaces the embedded server's connections), the
    // test ends with its last error: restarting the servers for a connection nobody tests any
    // more would cut off the tests of the connections that replaced it, which restart again.
    platform::net::URLSessionDataTaskPtr connectToEmbeddedServer(int remainingAttempts, bool managed,
                                                                 const VNKConnectionCompletion& completion);
    bool abandoned(bool managed) const { return managed && !connectionManager(); }

    std::shared_ptr<VNKEmbeddedServerManager> embeddedServerManager_;
};
