/*
 * Finds a working connection for a device by testing the eligible ones in rounds, and keeps the
 * one of highest priority that passed active while the device is in use. Test operations run on a
 * queue; their results hop to the scheduler, where handleFinishedTest() may activate a connection
 * and handleEndOfRound() settles what is left and answers the waiting blocks. The connection lists
 * are worked on through that scheduler, stateMutex_ guards what getters read from other threads,
 * and groupMutex_ guards the count and generation of running tests. Activities are counted: the
 * first one brings tests or an immediate answer, and the end of the last one drops the active
 * connection after a delay. init() has to run before any of this, since it creates the queue, the
 * debouncers and the block aggregator.
 */
#include "kit/network/VNKConnectionManager.h"

#include "kit/network/VNKVornConnection.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::ErrorPtr;

namespace {

std::string listDescription(const std::vector<VNKConnectionPtr>& connections) {
    std::string text = "(";
    for (size_t i = 0; i < connections.size(); ++i) text += (i ? ", " : "") + connections[i]->description();
    return text + ")";
}

// No connection ranks as 0, so while nothing is active a connection with the base priority of 50
// passes the rank checks.
int64_t priorityOf(const VNKConnectionPtr& connection) { return connection ? connection->priority() : 0; }

}  // namespace

// ---- Test operation

void VNKConnectionTestOperation::performOperation() {
    auto device = connection_->device();
    VN_LOG_DEBUG("Testing connection " + connection_->description() + " to " + (device ? device->connectionDeviceDescription() : "(null)"));
    {
        // Tells a test that started from one cancelled in the queue; responseError() depends on
        // it.
        std::lock_guard g(mutex_);
        ran_ = true;
    }
    // The operation keeps the task in task_, so a handler that held the operation strongly could
    // close a cycle through the task.
    std::weak_ptr<VNKConnectionTestOperation> weakSelf = std::static_pointer_cast<VNKConnectionTestOperation>(shared_from_this());
    // The handler may run before this call returns: a base connection passes at once and gives no
    // task. The code below therefore looks at done_ before it touches the task.
    auto task = connection_->connectWithCompletionHandler(
        [weakSelf](const platform::net::URLSessionDataTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            {
                std::lock_guard g(self->mutex_);
                // The first answer counts. A later one must not overwrite the result or finish the
                // operation a second time.
                if (self->done_) return;
                self->done_ = true;
                self->responseObject_ = object;
                self->responseError_ = error;
                if (task) self->URL_ = task->originalRequest().URL;
                // The answer is in, so a later cancel() finds no task to stop.
                self->task_.reset();
            }
            // Called with the mutex free, because whoever learns of the finish may read the result
            // through getters that lock the same mutex.
            self->operationDidFinish();
        });
    bool resume = false;
    {
        std::lock_guard g(mutex_);
        // The task is stored before it is resumed, so cancel() can reach it from its first moment
        // and the handler's reset comes after the store. If the answer came already, the task is
        // neither kept nor started.
        if (!done_ && task) {
            task_ = task;
            URL_ = task->originalRequest().URL;
            resume = true;
        }
    }
    // Resumed outside the lock, since the handler takes the same mutex and could run during this
    // call.
    if (resume) task->resume();
}

void VNKConnectionTestOperation::cancel() {
    VNKAsyncOperation::cancel();
    platform::net::URLSessionDataTaskPtr task;
    {
        std::lock_guard g(mutex_);
        task = task_;
    }
    // Cancelled through a copy and outside the lock, because cancelling may bring the handler,
    // which locks the mutex. Before performOperation() has stored a task, the base class call
    // above is all that happens.
    if (task) task->cancel();
}

VNKResponseObject VNKConnectionTestOperation::responseObject() const {
    std::lock_guard g(mutex_);
    return responseObject_;
}

ErrorPtr VNKConnectionTestOperation::responseError() const {
    std::lock_guard g(mutex_);
    // A null error means success to handleFinishedTest(). A test cancelled before it ran has no
    // error of its own, so it reports a cancellation here and cannot activate a connection that
    // was not tried.
    if (!ran_ && !responseError_) return platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled);
    return responseError_;
}

std::string VNKConnectionTestOperation::URL() const {
    std::lock_guard g(mutex_);
    return URL_;
}

// ---- Manager

std::shared_ptr<VNKConnectionManager> VNKConnectionManager::create(std::shared_ptr<VNKConnectionProvider> connectionProvider,
                                                                   std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                                   std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                                                   std::weak_ptr<VNKConnectionManagerDevice> device,
                                                                   int64_t defaultSelectionOptions) {
    return vn::make<VNKConnectionManager>(std::move(connectionProvider), std::move(reachabilityManager), std::move(wifiConnectionManager),
                                          std::move(device), defaultSelectionOptions);
}

VNKConnectionManager::VNKConnectionManager(std::shared_ptr<VNKConnectionProvider> connectionProvider,
                                           std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                           std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                           std::weak_ptr<VNKConnectionManagerDevice> device, int64_t defaultSelectionOptions)
    : connectionProvider_(std::move(connectionProvider)),
      reachabilityManager_(std::move(reachabilityManager)),
      wifiConnectionManager_(std::move(wifiConnectionManager)),
      device_(std::move(device)),
      deviceIdentifier_([this] {
          // Members are initialised in the order of their declaration, so device_ has to be
          // declared ahead of deviceIdentifier_. A device already gone gives an empty identifier.
          auto d = device_.lock();
          return d ? d->connectionDeviceIdentifier() : std::string();
      }()),
      defaultSelectionOptions_(defaultSelectionOptions) {}

// The completion blocks of tests hold the manager strongly, so none of them is left when this
// runs. The queue is null if init() did not run. The active connection still gets its resign hook,
// but neither key-value nor status observers are told.
VNKConnectionManager::~VNKConnectionManager() {
    observations_.clear();
    if (operationQueue_) operationQueue_->cancelAllOperations();
    if (activeConnection_) activeConnection_->resignActiveConnection();
}

// Does the set-up that needs self(), which cannot be had while the constructor is still running.
void VNKConnectionManager::init() {
    VNK_PARAMETER_ASSERT_TEXT(!device_.expired(), "device");
    configureSchedulerProperties();
    connectionActiveBlockAggregator_ = VNKBlockAggregator::initWithName(deviceIdentifier_);
    networkStateChangeDebouncer_ = VNKBlockDebouncer::create();
    // Debounced blocks run on the manager's own scheduler, because they touch the connection lists
    // as the other scheduled work does.
    networkStateChangeDebouncer_->setTargetScheduler(scheduler());
    operationQueue_ = platform::dispatch::OperationQueue::create("VNKConnectionManager " + deviceIdentifier_);
    resignActiveDebouncer_ = VNKBlockDebouncer::create();
    // A use that begins within this delay finds the active connection still in place:
    // becomeActive() dismisses the pending block.
    resignActiveDebouncer_->setDelay(60);
    resignActiveDebouncer_->setTargetScheduler(scheduler());

    // The observations are let go in the destructor, so a strong capture here would keep the
    // manager alive and that destructor from running.
    std::weak_ptr<VNKConnectionManager> weakSelf = self();
    auto changed = [weakSelf](const platform::foundation::Notification&) {
        if (auto self = weakSelf.lock()) self->handleNetworkStateChange();
    };
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    if (wifiConnectionManager_) {
        for (const auto& name : {VNKWifiConnectionManagerDidConnectNotification, VNKWifiConnectionManagerDidChangeAddressNotification,
                                 VNKWifiConnectionManagerDidDisconnectNotification}) {
            // Passing the object limits the observation to this manager's own Wi-Fi monitor; the
            // same holds for reachability below.
            observations_.push_back(center->addObserver(name, wifiConnectionManager_.get(), changed));
        }
    }
    if (reachabilityManager_) {
        for (const auto& name : {VNKReachabilityManagerDidBecomeOnlineNotification, VNKReachabilityManagerDidBecomeOfflineNotification}) {
            observations_.push_back(center->addObserver(name, reachabilityManager_.get(), changed));
        }
    }
    resetSelectionOptions();
}

std::shared_ptr<VNKConnectionManagerDelegate> VNKConnectionManager::delegate() const {
    std::lock_guard g(stateMutex_);
    return delegate_.lock();
}
void VNKConnectionManager::setDelegate(std::weak_ptr<VNKConnectionManagerDelegate> delegate) {
    std::lock_guard g(stateMutex_);
    delegate_ = std::move(delegate);
}
int64_t VNKConnectionManager::selectionOptions() const {
    std::lock_guard g(stateMutex_);
    return selectionOptions_;
}
VNKConnectionFailureReason VNKConnectionManager::failureReason() const {
    std::lock_guard g(stateMutex_);
    return failureReason_;
}
VNKConnectionRecoverySuggestion VNKConnectionManager::recoverySuggestion() const {
    std::lock_guard g(stateMutex_);
    return recoverySuggestion_;
}
VNKConnectionPtr VNKConnectionManager::activeConnection() const {
    std::lock_guard g(stateMutex_);
    return activeConnection_;
}
VNKConnectionRoute VNKConnectionManager::activeConnectionRoute() const {
    auto active = activeConnection();
    return active ? active->route() : VNKConnectionRoute::Unknown;
}
VNKConnectionDescriptorPtr VNKConnectionManager::activeConnectionDescriptor() const {
    auto active = activeConnection();
    return active ? active->descriptor() : nullptr;
}
VNKConnectionManagerStatus VNKConnectionManager::status() const {
    std::lock_guard g(stateMutex_);
    // An active connection outranks a running test, so its revalidation still reads as Connected.
    // The member is read directly because activeConnection() would lock the same mutex a second
    // time.
    if (activeConnection_) return VNKConnectionManagerStatus::Connected;
    return testingConnections_ ? VNKConnectionManagerStatus::Testing : VNKConnectionManagerStatus::Idle;
}
int64_t VNKConnectionManager::activityCount() const {
    std::lock_guard g(stateMutex_);
    return activityCount_;
}

// Gives back no identifier, so this form suits observers that stay as long as the manager;
// observeStatus() is for those that have to leave earlier.
void VNKConnectionManager::addStatusObserver(StatusObserver observer) {
    std::lock_guard g(stateMutex_);
    statusObservers_.emplace_back(nextStatusObserver_++, std::make_shared<StatusObserver>(std::move(observer)));
}

// The registration lives as long as the returned object: dropping its last reference removes the
// observer. It holds the manager weakly, so it may outlive the manager and then does nothing.
VNKConnectionManager::StatusObservation VNKConnectionManager::observeStatus(StatusObserver observer) {
    uint64_t identifier = 0;
    {
        std::lock_guard g(stateMutex_);
        identifier = nextStatusObserver_++;
        statusObservers_.emplace_back(identifier, std::make_shared<StatusObserver>(std::move(observer)));
    }
    struct Observation {
        Observation(std::weak_ptr<VNKConnectionManager> manager, uint64_t identifier)
            : manager(std::move(manager)), identifier(identifier) {}
        // A copy would remove the observer when it is destroyed, while the first object still
        // stands for the registration.
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation() {
            if (auto owner = manager.lock()) owner->removeStatusObserver(identifier);
        }
        const std::weak_ptr<VNKConnectionManager> manager;
        const uint64_t identifier;
    };
    return std::make_shared<Observation>(self(), identifier);
}

void VNKConnectionManager::removeStatusObserver(uint64_t identifier) {
    std::shared_ptr<StatusObserver> removed;  // let go outside the lock: its captures may be anything
    // Declared after removed and therefore destroyed before it, which is what frees the lock
    // before the observer goes.
    std::lock_guard g(stateMutex_);
    auto found =
        std::find_if(statusObservers_.begin(), statusObservers_.end(), [&](const auto& entry) { return entry.first == identifier; });
    if (found == statusObservers_.end()) return;
    removed = std::move(found->second);
    statusObservers_.erase(found);
}

void VNKConnectionManager::notifyStatus(bool activeConnectionChanged) {
    std::vector<std::pair<uint64_t, std::shared_ptr<StatusObserver>>> observers;
    // Asked before the lock is taken, because status() locks the same mutex.
    VNKConnectionManagerStatus current = status();
    {
        std::lock_guard g(stateMutex_);
        // A status equal to the last one reported is dropped unless the active connection changed.
        // It is recorded before the observers run, so one that causes the same status to be
        // reported again does not start an endless chain.
        if (lastReportedStatus_ == current && !activeConnectionChanged) return;
        lastReportedStatus_ = current;
        // A copy of the list lets observers add or remove entries while the loop runs; one added
        // meanwhile first hears the next change.
        observers = statusObservers_;
    }
    for (auto& [identifier, observer] : observers) {
        // One removed by an observer called before it hears nothing more.
        bool registered = false;
        {
            std::lock_guard g(stateMutex_);
            registered = std::any_of(statusObservers_.begin(), statusObservers_.end(),
                                     [identifier = identifier](const auto& entry) { return entry.first == identifier; });
        }
        // Called without the lock, so an observer may query the manager or drop its own
        // registration.
        if (registered) (*observer)(current);
    }
}

void VNKConnectionManager::setTestingConnections(bool testing) {
    {
        std::lock_guard g(stateMutex_);
        testingConnections_ = testing;
    }
    notifyStatus();
}

std::string VNKConnectionManager::deviceDescription() const {
    auto d = device();
    return d ? d->connectionDeviceDescription() : "(null)";
}

ErrorPtr VNKConnectionManager::noConnectionError() {
    return platform::Error::make(VNKConnectionManagerErrorDomain, VNKConnectionManagerNoConnectionErrorCode);
}

bool VNKConnectionManager::contains(const std::vector<VNKConnectionPtr>& list, const VNKConnectionPtr& connection) {
    return std::find(list.begin(), list.end(), connection) != list.end();
}

// ---- Connections

void VNKConnectionManager::addConnectionWithDescriptor(const VNKConnectionDescriptorPtr& descriptor) {
    auto s = scheduler();
    if (!s || !descriptor) return;
    s->scheduleSync([&] {
        auto d = device();
        auto connection = connectionProvider_ ? connectionProvider_->connectionWithDescriptorForDevice(descriptor, d) : nullptr;
        if (!connection) return;
        connection->setConnectionManager(std::static_pointer_cast<VNKConnectionHolder>(self()));
        if (auto connectionDelegate = std::dynamic_pointer_cast<VNKConnectionDelegate>(d)) connection->setDelegate(connectionDelegate);
        connections_.push_back(connection);
        // Tested at once if the device is in use and the new connection ranks strictly higher:
        // with 50 active, another 50 is just stored. With nothing active it is compared with 0.
        // Otherwise it waits in the list for a later test.
        if (activityCount() > 0 && priorityOf(activeConnection()) < connection->priority()) testConnectionsInArray({connection});
    });
}

void VNKConnectionManager::removeConnectionWithDescriptor(const VNKConnectionDescriptorPtr& descriptor) {
    auto s = scheduler();
    if (!s || !descriptor) return;
    s->scheduleSync([&] {
        // Matches by descriptor equality, which ignores userInfo, and takes the first hit.
        auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [&](const VNKConnectionPtr& c) { return c->descriptor() && c->descriptor()->isEqual(*descriptor); });
        if (found == connections_.end()) return;
        auto connection = *found;
        bool wasActive = connection == activeConnection();
        // Deactivated while the connection is still listed and still knows its manager, so its
        // resign hooks run in a consistent state.
        if (wasActive) updateActiveConnection(nullptr);
        connection->setConnectionManager({});
        // Searched for again because updateActiveConnection() runs hooks and observers that could
        // change the list and leave the earlier iterator invalid.
        connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
        // Comes after the erase, so the removed connection cannot be a candidate for its own
        // replacement.
        if (wasActive && activityCount() > 0) testAllConnections();
    });
}

uint64_t VNKConnectionManager::numberOfConnections() { return allConnections().size(); }

std::vector<VNKConnectionPtr> VNKConnectionManager::allConnections() {
    std::vector<VNKConnectionPtr> copy;
    if (auto s = scheduler()) s->checkedScheduleSync([&] { copy = connections_; });
    return copy;
}

std::vector<VNKConnectionPtr> VNKConnectionManager::arrayByRemovingIneligibleConnectionsFromArray(
    const std::vector<VNKConnectionPtr>& connections) const {
    // Looks at the device's whole list, not at the connections passed in. With one secure and one
    // insecure connection listed, the insecure one is dropped even when it is passed alone; a
    // device that has nothing but insecure connections may use them without the option.
    bool anySecure =
        std::any_of(connections_.begin(), connections_.end(), [](const VNKConnectionPtr& c) { return c->descriptor()->isSecure(); });
    int64_t options = selectionOptions();
    // Without a Wi-Fi manager the device counts as not on Wi-Fi: WiFiOnly connections drop out and
    // NotOnWiFi ones stay.
    bool wifi = wifiConnectionManager_ && wifiConnectionManager_->isConnected();
    std::vector<VNKConnectionPtr> eligible;
    for (const auto& connection : connections) {
        const auto& descriptor = connection->descriptor();
        if (!(options & VNKConnectionSelectionOptionAllowInsecure) && !descriptor->isSecure() && anySecure) continue;
        if (!(options & VNKConnectionSelectionOptionAllowRelay) && descriptor->method() == VNKConnectionMethod::Relayed) continue;
        if (descriptor->availability() == VNKConnectionAvailability::WiFiOnly && !wifi) continue;
        if (descriptor->availability() == VNKConnectionAvailability::NotOnWiFi && wifi) continue;
        eligible.push_back(connection);
    }
    return eligible;
}

// ---- Tests

uint64_t VNKConnectionManager::enterTestGroup() {
    // The generation returned must be handed to leaveTestGroup() by the same test, which ties its
    // answer to the round it was started in.
    std::lock_guard g(groupMutex_);
    ++groupCount_;
    return testGeneration_;
}

void VNKConnectionManager::leaveTestGroup(uint64_t generation) {
    bool empty = false;
    {
        std::lock_guard g(groupMutex_);
        // With two tests running in generation 3, abandoning them sets the count to 0 and the
        // generation to 4. Their late departures still carry 3 and must not push the count to -1
        // or end a newer round.
        if (generation != testGeneration_) return;
        empty = --groupCount_ == 0;
    }
    if (empty) allConnectionTestOperationsDidComplete();
}

// Empties the round without announcing its end: the testing flag stays set and blocks stay queued.
// The caller has to start new tests or schedule the end of the round itself, as
// handleNetworkStateChange() does.
void VNKConnectionManager::abandonRunningTests() {
    operationQueue_->cancelAllOperations();
    connectionsBeingTested_.clear();
    connectionsAwaitingAnswers_.clear();
    // Their answers may come at any time from now on, even before the next tests have started:
    // they belong to no round.
    std::lock_guard g(groupMutex_);
    ++testGeneration_;
    groupCount_ = 0;
}

void VNKConnectionManager::testConnectionsInArray(const std::vector<VNKConnectionPtr>& connections) {
    // A reason found earlier stays while tests are still queued, because the end of the round
    // reads it; with an idle queue the search starts clean.
    if (operationQueue_->operationCount() == 0) {
        std::lock_guard g(stateMutex_);
        failureReason_ = VNKConnectionFailureReason::None;
        recoverySuggestion_ = VNKConnectionRecoverySuggestion::None;
    }
    std::vector<VNKConnectionPtr> candidates;
    for (const auto& c : connections) {
        // connectionsBeingTested_ also holds connections that have already answered in this round,
        // so none is tested twice until it is taken out of the list again.
        if (!contains(connectionsBeingTested_, c)) candidates.push_back(c);
    }
    auto eligible = arrayByRemovingIneligibleConnectionsFromArray(candidates);
    // An empty list marks the start of a round; tests that join a running one do not announce it
    // again.
    if (connectionsBeingTested_.empty()) setTestingConnections(true);
    if (!eligible.empty()) {
        VN_LOG_DEBUG("Checking connections to " + deviceDescription() + ": " + listDescription(eligible));
    } else {
        VN_LOG_WARNING("No eligible connections to " + deviceDescription() + " in " + listDescription(candidates));
    }
    auto strongSelf = self();
    for (const auto& connection : eligible) {
        // Entered before the operation is queued, so its leave cannot come first. If test A
        // finishes before B enters, the count goes 1, 0, 1 and an end is scheduled too early;
        // handleEndOfRound() finds the count at 1 and leaves the ending to B.
        const uint64_t generation = enterTestGroup();
        auto operation = std::make_shared<VNKConnectionTestOperation>(connection);
        std::weak_ptr<VNKConnectionTestOperation> weakOperation = operation;
        // The operation keeps this block, so the block holds it weakly. The manager is held
        // strongly and lives until the test has reported and left the group.
        operation->setCompletionBlock([weakOperation, strongSelf, generation] {
            // The result is scheduled before the group is left, so it is queued ahead of the end
            // of the round. The other way round, the end could report failure although a good
            // answer was waiting.
            if (auto op = weakOperation.lock()) strongSelf->connectionTestOperationDidComplete(op, generation);
            strongSelf->leaveTestGroup(generation);
        });
        if (!contains(connectionsBeingTested_, connection)) connectionsBeingTested_.push_back(connection);
        // Unlike the tested list, this one loses the connection as soon as its answer is handled;
        // revalidation uses the difference.
        connectionsAwaitingAnswers_.push_back(connection);
        operationQueue_->addOperation(operation);
    }
    // Tests started here end the round when the last of them leaves the group; a call that started
    // none ends it now unless earlier tests are still running.
    if (!eligible.empty()) return;
    bool empty = false;
    {
        std::lock_guard g(groupMutex_);
        empty = groupCount_ == 0;
    }
    // Nothing was eligible and nothing is running, for example when the candidates are all relayed
    // and relay is not allowed. Without this call the waiting blocks would get no answer.
    if (empty) allConnectionTestOperationsDidComplete();
}

void VNKConnectionManager::connectionTestOperationDidComplete(const std::shared_ptr<VNKConnectionTestOperation>& operation,
                                                              uint64_t generation) {
    if (auto s = scheduler()) s->scheduleAsync([self = self(), operation, generation] { self->handleFinishedTest(operation, generation); });
}

void VNKConnectionManager::allConnectionTestOperationsDidComplete() {
    if (auto s = scheduler()) s->scheduleAsync([self = self()] { self->handleEndOfRound(); });
}

void VNKConnectionManager::handleFinishedTest(const std::shared_ptr<VNKConnectionTestOperation>& operation, uint64_t generation) {
    if (!device()) return;
    {
        // A test abandoned by a network change says nothing of the network now.
        std::lock_guard g(groupMutex_);
        if (generation != testGeneration_) return;
    }
    const auto& connection = operation->connection();
    // Done for good and bad answers alike, ahead of the branches below that return early.
    connectionsAwaitingAnswers_.erase(std::remove(connectionsAwaitingAnswers_.begin(), connectionsAwaitingAnswers_.end(), connection),
                                      connectionsAwaitingAnswers_.end());
    if (auto error = operation->responseError()) {
        // Kept for the end of the round: with a reason already set, handleEndOfRound() does not
        // suggest allowing the relay.
        if (error->domain() == VNKHTTPResponseErrorDomain && error->code() == 401) {
            std::lock_guard g(stateMutex_);
            failureReason_ = VNKConnectionFailureReason::Unauthorized;
        }
        if (error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorNetworkConnectionLost) {
            int64_t count = connectionsBeingRetried_.count(connection) ? connectionsBeingRetried_[connection] : 0;
            // Counts 0 to 4 pass, so a connection that keeps getting lost is flagged five times;
            // at the sixth loss it stays in the tested list and is left alone.
            if (count <= 4) {
                VN_LOG_DEBUG("Flagging connection " + connection->description() + " as being eligible for retrying (already tried " +
                             std::to_string(count) + " times).");
                connectionsBeingRetried_[connection] = count + 1;
                // Taking it out of the tested list is what causes the retry: at the end of the
                // round the list is shorter than the eligible one, and the difference is tested.
                connectionsBeingTested_.erase(std::remove(connectionsBeingTested_.begin(), connectionsBeingTested_.end(), connection),
                                              connectionsBeingTested_.end());
            } else {
                VN_LOG_DEBUG("Not flagging connection " + connection->description() +
                             " as being eligible for retrying - maximum retry count exceeded.");
            }
        }
        // A failed test of the active connection takes it out of use at once instead of waiting
        // for the round to end.
        if (connection == activeConnection()) updateActiveConnection(nullptr);
        logResponseErrorForConnection(error, *connection);
        return;
    }

    // A connection removed while its test ran belongs to the device no more.
    if (!contains(connections_, connection)) return;
    // Answers come in any order, so a slower connection of lower rank must not displace a better
    // one. Equal rank passes: with 50 active, another 50 that answers later takes its place.
    // Checking here spares the delegate answers that cannot win.
    if (connection->priority() < priorityOf(activeConnection())) return;
    VNKResponseObject validated = operation->responseObject();
    VNKConnectionFailureReason reason = VNKConnectionFailureReason::None;
    auto d = delegate();
    if (d) {
        // The delegate may replace the object, and no value keeps the one from the test. The
        // verdict lies in reason, not in whether something was returned.
        if (auto judged = d->connectionManagerValidateResponseObjectFromURLFailureReason(*this, validated, operation->URL(), &reason)) {
            validated = *judged;
        }
    }
    if (reason != VNKConnectionFailureReason::None) {
        {
            std::lock_guard g(stateMutex_);
            failureReason_ = reason;
        }
        VN_LOG_ERROR("Connection test to " + connection->description() + " for " + deviceDescription() +
                     " failed validation (reason=" + std::to_string(static_cast<int64_t>(reason)) + ")");
        // The active connection retested: what answers there now is not this device (another
        // machine on its address) or not one it may use. Requests, token and all, must stop going
        // there, as after a failed test, and the round goes on with the other connections.
        if (connection == activeConnection()) updateActiveConnection(nullptr);
        return;
    }
    // Asked again because the delegate ran in between, and the active connection may have changed
    // since the first check.
    if (connection->priority() < priorityOf(activeConnection())) return;
    updateActiveConnection(connection);
    if (d) {
        auto main = mainThreadScheduler();
        if (main) {
            // The delegate hears of it on the main thread after the activation. The object and URL
            // are captured by value, as the operation may be gone by then.
            main->scheduleAsync([d, self = self(), validated, url = operation->URL()] {
                d->connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(self, validated, url);
            });
        }
    }
}

void VNKConnectionManager::handleEndOfRound() {
    if (!device()) return;
    {
        std::lock_guard g(stateMutex_);
        // More than one end can be scheduled for a round, for instance when a network change finds
        // nothing eligible: testConnectionsInArray() and handleNetworkStateChange() both ask for
        // it. The first clears the flag and the second stops here.
        if (!testingConnections_) return;
    }
    {
        // A test started after the group emptied (a revalidation) carries the round on; its own
        // answer ends it.
        std::lock_guard g(groupMutex_);
        if (groupCount_ > 0) return;
    }
    if (auto active = activeConnection()) {
        connectionsBeingRetried_.clear();
        // Reaches blocks added after the activation, which updateActiveConnection() could not
        // answer at the time.
        flushConnectionActiveBlocks(active, nullptr);
        connectionsBeingTested_.clear();
        connectionsAwaitingAnswers_.clear();
        setTestingConnections(false);
        return;
    }
    auto eligible = arrayByRemovingIneligibleConnectionsFromArray(connections_);
    VN_LOG_INFO("Tested " + std::to_string(connectionsBeingTested_.size()) + " connections to " + deviceDescription() +
                " out of an eligible " + std::to_string(eligible.size()));
    // Connections flagged for retry, or that became eligible during the round, are still open.
    // With three eligible and one flagged after a lost connection, 2 is less than 3, so that one
    // is tested again and the round goes on. The retry limit brings this to an end.
    if (connectionsBeingTested_.size() < eligible.size()) {
        std::vector<VNKConnectionPtr> remaining;
        for (const auto& c : eligible) {
            if (!contains(connectionsBeingTested_, c)) remaining.push_back(c);
        }
        VN_LOG_ERROR("Unable to activate previously tested connections for " + deviceDescription() + ", but we have " +
                     std::to_string(remaining.size()) + " remaining - testing those now.");
        testConnectionsInArray(remaining);
        return;
    }
    VN_LOG_ERROR("Unable to activate a connection for " + deviceDescription());
    bool offline = reachabilityManager_ && reachabilityManager_->isOffline();
    bool anyRelayed = std::any_of(connections_.begin(), connections_.end(),
                                  [](const VNKConnectionPtr& c) { return c->descriptor()->method() == VNKConnectionMethod::Relayed; });
    auto d = device();
    {
        std::lock_guard g(stateMutex_);
        // The relay is suggested when it could be the missing piece: no other reason is known, the
        // network is not offline, a relayed connection exists, the device has presence and the
        // option is off. selectionOptions_ is read directly because the getter would lock the
        // mutex already held.
        if (failureReason_ == VNKConnectionFailureReason::None && !offline && anyRelayed && d && d->deviceHasPresence() &&
            !(selectionOptions_ & VNKConnectionSelectionOptionAllowRelay)) {
            failureReason_ = VNKConnectionFailureReason::RelayRequired;
            recoverySuggestion_ = VNKConnectionRecoverySuggestion::AllowRelay;
        }
    }
    connectionsBeingRetried_.clear();
    // Comes after the failure reason is set, so a block that asks failureReason() finds the
    // outcome of this round.
    flushConnectionActiveBlocks(nullptr, noConnectionError());
    connectionsBeingTested_.clear();
    connectionsAwaitingAnswers_.clear();
    // Announced last, with the lists already empty: a test that a status observer starts then
    // counts as a new round and not as part of this one.
    setTestingConnections(false);
}

void VNKConnectionManager::logResponseErrorForConnection(const ErrorPtr& error, const VNKConnection& connection) const {
    if (error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorTimedOut) {
        VN_LOG_DEBUG("Unable to connect to " + deviceDescription() + " using " + connection.description() + ": Timed out");
        return;
    }
    VN_LOG_ERROR("Error when testing connection " + connection.description() + " for " + deviceDescription() + ": " + error->description());
}

// Swaps the active connection, with null meaning none. The old connection resigns as selected and
// then as active, the member changes, and the new one becomes active and then selected. The hooks
// run without stateMutex_, so they can query the manager.
void VNKConnectionManager::updateActiveConnection(const VNKConnectionPtr& connection) {
    VNKConnectionPtr old = activeConnection();
    if (old != connection) {
        if (connection) {
            VN_LOG_INFO("Activating connection " + connection->description() + " for " + deviceDescription());
            std::lock_guard g(stateMutex_);
            // Success wipes a reason left by a connection that failed earlier in the round.
            failureReason_ = VNKConnectionFailureReason::None;
        } else {
            VN_LOG_INFO("Deactivating currently active connection for " + deviceDescription());
        }
        if (old && deviceSelected_) old->resignSelectedConnection();
        if (old) old->resignActiveConnection();
        willChangeValueForKey("activeConnection");
        {
            std::lock_guard g(stateMutex_);
            activeConnection_ = connection;
        }
        didChangeValueForKey("activeConnection");
        if (connection) connection->becomeActiveConnection();
        if (connection && deviceSelected_) connection->becomeSelectedConnection();
    }
    // Also done when the connection is unchanged, since a revalidation waits for exactly this.
    // With null the blocks stay queued, because another connection may still answer in the round.
    if (connection) flushConnectionActiveBlocks(connection, nullptr);
    // The status depends on the active connection: one connection taking another's place is
    // announced to status observers even though the status value stays "connected".
    notifyStatus(old != connection);
}

void VNKConnectionManager::flushConnectionActiveBlocks(const VNKConnectionPtr& connection, const ErrorPtr& error) {
    connectionActiveBlockAggregator_->flushBlocks([connection, error](const std::any& block) {
        // The cast succeeds for a stored ConnectionBlock and gives null for another type, so a
        // bare lambda put into the aggregator would be skipped without a sound.
        if (auto b = std::any_cast<ConnectionBlock>(&block); b && *b) (*b)(connection, error);
    });
}

// ---- Activities

void VNKConnectionManager::startActivityWithScheduler(ConnectionBlock block, std::shared_ptr<VNKScheduler> blockScheduler) {
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self(), block = std::move(block), blockScheduler] {
        {
            std::lock_guard g(self->stateMutex_);
            // Raised before becomeActive(), which takes a count of 1 as the sign of the first use.
            ++self->activityCount_;
        }
        // Queued before becomeActive(), so an immediate flush there already reaches it.
        if (block) self->connectionActiveBlockAggregator_->addBlockWithScheduler(block, blockScheduler);
        self->becomeActive();
    });
}

// Makes a use that lasts until its block has been called: the activity is stopped right after the
// block, whether it got a connection or an error.
void VNKConnectionManager::withConnectionScheduler(ConnectionBlock block, std::shared_ptr<VNKScheduler> blockScheduler) {
    std::weak_ptr<VNKConnectionManager> weakSelf = self();
    startActivityWithScheduler(
        [weakSelf, block = std::move(block)](const VNKConnectionPtr& connection, const ErrorPtr& error) {
            if (block) block(connection, error);
            if (auto self = weakSelf.lock()) self->stopActivity();
        },
        std::move(blockScheduler));
}

void VNKConnectionManager::becomeActive() {
    // A use that begins during the delay keeps the connection, so the pending deactivation is
    // withdrawn first.
    resignActiveDebouncer_->dismissBlock();
    if (auto active = activeConnection()) {
        // There are three ways to an answer: an active connection answers now, a device without
        // connections fails now, and during a running round the block waits for an activation or
        // the end of the round.
        flushConnectionActiveBlocks(active, nullptr);
    } else if (connectionsBeingTested_.empty()) {
        if (!connections_.empty()) {
            testAllConnections();
        } else {
            flushConnectionActiveBlocks(nullptr, noConnectionError());
        }
    }
    auto d = device();
    // Decided on the main thread, where the device resigns: a resign queued there before this
    // use began would otherwise leave the device inactive while it is used. A use over before
    // the main thread gets here still makes the device active: the resign at the end of its
    // linger is queued behind this.
    if (activityCount() == 1 && d) {
        if (auto main = mainThreadScheduler()) {
            std::weak_ptr<VNKConnectionManager> weakSelf = self();
            main->scheduleAsync([d, weakSelf] {
                if (weakSelf.lock() && !d->isActive()) d->didBecomeActive();
            });
        }
    }
}

void VNKConnectionManager::stopActivity() {
    auto s = scheduler();
    if (!s) return;
    // Scheduled just as the start is, so a stop called after a start finds the count already
    // raised.
    s->scheduleAsync([self = self()] {
        int64_t count = 0;
        {
            std::lock_guard g(self->stateMutex_);
            count = self->activityCount_;
        }
        VNK_ASSERT(count >= 1, "Can't stop activity that hasn't been started");
        {
            std::lock_guard g(self->stateMutex_);
            count = --self->activityCount_;
        }
        // With two uses open the first stop leaves 1 and changes nothing; the second reaches 0 and
        // begins the delay.
        if (count == 0) self->resignActive();
    });
}

void VNKConnectionManager::resignActive() {
    std::weak_ptr<VNKConnectionManager> weakSelf = self();
    resignActiveDebouncer_->callBlock([weakSelf] {
        auto self = weakSelf.lock();
        // A use may have begun since the block was queued, so the count is read again before the
        // connection is dropped.
        if (!self || self->activityCount() != 0) return;
        self->updateActiveConnection(nullptr);
        VN_LOG_DEBUG("Deactivated " + self->deviceDescription());
        // Whether the device is active is asked on the main thread too: it may not have heard
        // yet that it became active. A use begun before the main thread gets here keeps it so.
        auto d = self->device();
        auto main = d ? self->mainThreadScheduler() : nullptr;
        if (main) {
            main->scheduleAsync([d, weakSelf] {
                auto manager = weakSelf.lock();
                // A manager that is gone by now does not hold the device back from resigning; one
                // with a new use does.
                if (manager && manager->activityCount() != 0) return;
                if (d->isActive()) d->didResignActive();
            });
        }
    });
}

// ---- Options, recovery and revalidation

void VNKConnectionManager::setSelectionOptions(int64_t options) {
    // Announced so the device manager can remember the options of the preferred device.
    willChangeValueForKey("selectionOptions");
    {
        std::lock_guard g(stateMutex_);
        selectionOptions_ = options;
    }
    didChangeValueForKey("selectionOptions");
    // Withdrawing the relay option ends here: an active relayed connection stays until something
    // else replaces it.
    if (!(options & VNKConnectionSelectionOptionAllowRelay)) return;
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self()] {
        // The relay is tried when a use is waiting without a connection; a working connection is
        // not disturbed.
        if (self->activityCount() <= 0 || self->activeConnection()) return;
        std::vector<VNKConnectionPtr> relayed;
        for (const auto& c : self->connections_) {
            if (c->descriptor()->method() == VNKConnectionMethod::Relayed) relayed.push_back(c);
        }
        // The options are stored by now, so the eligibility filter lets relayed connections
        // through; the other filters still apply.
        self->testConnectionsInArray(relayed);
    });
}

void VNKConnectionManager::attemptRecoveryWithSuggestion(VNKConnectionRecoverySuggestion suggestion) {
    if (suggestion != VNKConnectionRecoverySuggestion::AllowRelay) return;
    // Adds the relay bit to the current options and leaves the others as they are.
    setSelectionOptions(selectionOptions() | VNKConnectionSelectionOptionAllowRelay);
}

void VNKConnectionManager::revalidateConnectionWithCompletionHandler(std::function<void()> handler) {
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self(), handler = std::move(handler)] {
        auto active = self->activeConnection();
        // With nothing active there is nothing to test: the handler is called on the main thread
        // and no round is started.
        if (!active) {
            if (!handler) return;
            if (auto main = self->mainThreadScheduler()) main->scheduleAsync(handler);
            return;
        }
        if (handler) {
            // The handler ignores the outcome and runs at the next flush. If the active connection
            // passes, that is right after its answer; if it fails, the flush comes when another
            // connection is activated or the round ends in failure. The explicit ConnectionBlock
            // is the type that flushConnectionActiveBlocks() casts to.
            self->connectionActiveBlockAggregator_->addBlock(
                ConnectionBlock([handler](const VNKConnectionPtr&, const ErrorPtr&) { handler(); }));
        }
        // Already answered in a round still waiting for slower tests: that answer predates what
        // made the caller doubt the connection, so it is tested once more within the round.
        if (!contains(self->connectionsAwaitingAnswers_, active)) {
            auto& tested = self->connectionsBeingTested_;
            // While listed as tested, the connection would be skipped by testConnectionsInArray().
            // If its test is still running it stays listed, and that answer serves this caller
            // too.
            tested.erase(std::remove(tested.begin(), tested.end(), active), tested.end());
        }
        self->testConnectionsInArray({active});
    });
}

// ---- Selection and disconnection

void VNKConnectionManager::deviceDidBecomeSelected() {
    auto s = scheduler();
    if (!s) return;
    s->scheduleSync([&] {
        // The flag outlives the current connection: updateActiveConnection() reads it to pass the
        // selection on to whichever connection becomes active later.
        deviceSelected_ = true;
        if (auto active = activeConnection()) active->becomeSelectedConnection();
    });
}

void VNKConnectionManager::deviceWillResignSelected() {
    auto s = scheduler();
    if (!s) return;
    s->scheduleSync([&] {
        // The hook goes to the active connection before the flag falls, the reverse of the order
        // used when the device is selected.
        if (auto active = activeConnection()) active->resignSelectedConnection();
        deviceSelected_ = false;
    });
}

void VNKConnectionManager::connectionDidDisconnectWithError(const VNKConnectionPtr& connection, const ErrorPtr& error) {
    auto s = scheduler();
    if (!s) return;
    s->scheduleSync([&] { connectionDidDisconnect(connection, error); });
}

void VNKConnectionManager::connectionDidDisconnect(const VNKConnectionPtr& connection, const ErrorPtr& error) {
    VNK_PARAMETER_ASSERT_TEXT(contains(connections_, connection), "[self.connections containsObject:connection]");
    // A loss matters for the connection in use; others are judged when they are tested.
    if (!connection || connection != activeConnection()) return;
    if (error) {
        VN_LOG_ERROR("Connection " + connection->description() + " to " + deviceDescription() +
                     " disconnected with error: " + error->description());
    }
    updateActiveConnection(nullptr);
    // With a use open a replacement is sought at once; otherwise the next use starts the tests.
    if (activityCount() > 0) testAllConnections();
}

void VNKConnectionManager::handleNetworkStateChange() {
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self()] {
        // With no use open but a resign still pending, the old connection is still active and has
        // to be dropped, so the change is handled then too.
        if (self->activityCount() == 0 && !self->resignActiveDebouncer_->hasBlockPending()) return;
        std::weak_ptr<VNKConnectionManager> weakSelf = self;
        // A switch of network can bring several Wi-Fi and reachability notices in a row;
        // debouncing turns such a burst into one restart.
        self->networkStateChangeDebouncer_->callBlock([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Has to come first: it empties the tested list and moves the generation on, so the
            // tests started below are neither skipped nor mixed up with old answers.
            self->abandonRunningTests();
            if (auto active = self->activeConnection()) {
                // The null error marks this as a network change and not a failure, so no error is
                // logged; the connection is dropped and tests follow if a use is open.
                self->connectionDidDisconnect(active, nullptr);
            } else if (self->activityCount() > 0) {
                self->testAllConnections();
            }
            // Without new tests the abandoned round ends here, and whoever waited for it hears so.
            bool none = false;
            {
                std::lock_guard g(self->groupMutex_);
                none = self->groupCount_ == 0;
            }
            if (none) self->allConnectionTestOperationsDidComplete();
        });
    });
}
