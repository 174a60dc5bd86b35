/*
 * Tests the connection to the app's own server and, when a test fails, restarts the server and
 * tests again a limited number of times. Each test is the base class's request with a handler that
 * reports the result, waits for a server still starting, or queues a restart on the main queue.
 * Every path either reports to the caller's completion or passes it on to the next test, so the
 * caller hears only the final outcome. The manager that does the restarts is optional; without it
 * the tests are simply repeated.
 */
#include "kit/network/VNKVornEmbeddedServerConnection.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

std::shared_ptr<VNKVornEmbeddedServerConnection> VNKVornEmbeddedServerConnection::create(
    const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
    std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::shared_ptr<VNKEmbeddedServerManager> embeddedServerManager,
    std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) {
    auto connection = VNKVornConnection::create<VNKVornEmbeddedServerConnection>(sessionManagerProvider, std::move(reachabilityManager),
                                                                                 std::move(device), std::move(descriptor));
    // Set after the base create has returned, so the manager is not yet there while the session
    // manager is being attached.
    connection->embeddedServerManager_ = std::move(embeddedServerManager);
    return connection;
}

platform::net::URLSessionDataTaskPtr VNKVornEmbeddedServerConnection::connectWithCompletionHandler(
    const VNKConnectionCompletion& completion) {
    return connectToEmbeddedServerWithRemainingAttempts(defaultRemainingAttempts, completion);
}

platform::net::URLSessionDataTaskPtr VNKVornEmbeddedServerConnection::connectToEmbeddedServerWithRemainingAttempts(
    int remainingAttempts, const VNKConnectionCompletion& completion) {
    // Whether a connection manager exists is noted once, here, and carried through all retries, so
    // abandoned() is asked about the state at the start and not at the time of the retry.
    return connectToEmbeddedServer(remainingAttempts, connectionManager() != nullptr, completion);
}

platform::net::URLSessionDataTaskPtr VNKVornEmbeddedServerConnection::connectToEmbeddedServer(int remainingAttempts, bool managed,
                                                                                              const VNKConnectionCompletion& completion) {
    // Weak while a test is under way, so the test does not keep the connection alive. The queued
    // blocks below hold it strongly, but only until the next test has been started.
    std::weak_ptr<VNKVornEmbeddedServerConnection> weakSelf = std::static_pointer_cast<VNKVornEmbeddedServerConnection>(shared_from_this());
    // The class is named on purpose: a virtual call would come back to this class's override and
    // begin again with the full number of attempts.
    return VNKVornServerConnection::connectWithCompletionHandler(
        [weakSelf, remainingAttempts, managed, completion](const platform::net::URLSessionDataTaskPtr& task,
                                                           const VNKResponseObject& object, const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            // A test its caller cancelled (a network change, the connection manager going away) says
            // nothing about the server: restarting it then would cut off whatever it is serving.
            bool cancelled = error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled;
            // The manager learns of the pass before the caller's completion runs.
            if (!error && self && self->embeddedServerManager_) self->embeddedServerManager_->connectionTestPassed();
            if (!error || !self || cancelled || self->abandoned(managed)) {
                if (completion) completion(task, object, error);
                return;
            }
            // A server still opening its library is not down: restarting it does nothing, and the
            // attempt says nothing of it. Spent on a slow start, the attempts would leave the app
            // without its own server once it listens. The test is made again, unrestarted and
            // uncounted, until the server listens or its main function has ended.
            if (self->embeddedServerManager_ && self->embeddedServerManager_->isEmbeddedServerStarting()) {
                VN_LOG_INFO("The embedded server is still starting; testing its connection again: " + error->description());
                platform::dispatch::DispatchQueue::main()->after(
                    startingRetestDelay, [self, remainingAttempts, managed, completion, task, object, error] {
                        // The connection may have been given up during the delay, so the question
                        // is put again. The caller then gets the result of the last failed test.
                        if (self->abandoned(managed)) {
                            if (completion) completion(task, object, error);
                            return;
                        }
                        auto retry = self->connectToEmbeddedServer(remainingAttempts, managed, completion);
                        // The retry is null when its request could not be built; the handler has
                        // then already run, and there is nothing to resume.
                        if (retry) retry->resume();
                    });
                return;
            }
            // Starting with 2 remaining attempts, the tests run with 2, 1 and 0 left: three tests
            // with two restarts between them. The count is checked first, so the manager is not
            // asked for a restart once none are left.
            if (remainingAttempts <= 0 || (self->embeddedServerManager_ && !self->embeddedServerManager_->takeRestartForFailedTest())) {
                VN_LOG_ERROR("Maximum number of attempts trying to connect to embedded server.");
                if (completion) completion(task, object, error);
                return;
            }
            VN_LOG_ERROR("Error connecting to embedded server: " + error->description());
            platform::dispatch::DispatchQueue::main()->async([self, remainingAttempts, managed, completion, task, object, error] {
                if (self->abandoned(managed)) {
                    if (completion) completion(task, object, error);
                    return;
                }
                if (self->embeddedServerManager_) self->embeddedServerManager_->restart();
                // Asked again because the connection may have been given up while the restart ran;
                // another test would then serve nobody.
                if (self->abandoned(managed)) {
                    if (completion) completion(task, object, error);
                    return;
                }
                auto retry = self->connectToEmbeddedServer(remainingAttempts - 1, managed, completion);
                if (retry) retry->resume();
            });
        });
}
