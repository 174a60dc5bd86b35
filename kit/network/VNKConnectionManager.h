#pragma once
// Keeps a device's connections, tests every eligible one in parallel, keeps the best passing one
// active and hands it to whoever needs the device. Users count as activities: an unused device is
// never tested and drops its connection a minute after its last use; while it is used, network
// changes, lost connections and new descriptors trigger new tests.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKAsyncOperation.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/network/VNKConnection.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKWifiConnectionManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Bits that widen the set of eligible connections.
inline constexpr int64_t VNKConnectionSelectionOptionAllowInsecure = 2;
inline constexpr int64_t VNKConnectionSelectionOptionAllowRelay = 4;

enum class VNKConnectionManagerStatus : int64_t { Idle = 0, Testing = 1, Connected = 2 };

enum class VNKConnectionFailureReason : int64_t {
    None = 0,
    RelayRequired = 1,
    NeedsUpdate = 2,
    Unauthorized = 3,
    UnexpectedResponse = 4,
    IdentifierMismatch = 5,
    Unsupported = 6
};

enum class VNKConnectionRecoverySuggestion : int64_t { None = 0, AllowRelay = 1 };

inline const std::string VNKConnectionManagerErrorDomain = "Vorn";
inline constexpr int64_t VNKConnectionManagerNoConnectionErrorCode = 999;

class VNKConnectionManager;

// What the manager reads of its device and tells it.
class VNKConnectionManagerDevice : public VNKConnectionDevice {
public:
    // The device descriptor's "has presence" attribute.
    virtual bool deviceHasPresence() const = 0;
    virtual bool isActive() const = 0;
    // Both arrive on the main thread.
    virtual void didBecomeActive() = 0;
    virtual void didResignActive() = 0;
};

class VNKConnectionManagerDelegate {
public:
    virtual ~VNKConnectionManagerDelegate() = default;
    // Nothing: the delegate does not judge answers, and every passing answer stands. Otherwise the
    // validated object, or null with a non-zero reason written through the pointer.
    virtual std::optional<VNKResponseObject> connectionManagerValidateResponseObjectFromURLFailureReason(VNKConnectionManager&,
                                                                                                         const VNKResponseObject&,
                                                                                                         const std::string& /*URL*/,
                                                                                                         VNKConnectionFailureReason*) {
        return std::nullopt;
    }
    // On the main thread.
    virtual void connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(const std::shared_ptr<VNKConnectionManager>&,
                                                                                           const VNKResponseObject&, const std::string&) {}
};

class VNKConnectionProvider {
public:
    virtual ~VNKConnectionProvider() = default;
    virtual VNKConnectionPtr connectionWithDescriptorForDevice(const VNKConnectionDescriptorPtr& descriptor,
                                                               const std::shared_ptr<VNKConnectionManagerDevice>& device) = 0;
};

// One test of one connection.
class VNKConnectionTestOperation : public VNKAsyncOperation {
    VN_CLASS(VNKConnectionTestOperation, VNKAsyncOperation)

    explicit VNKConnectionTestOperation(VNKConnectionPtr connection) : connection_(std::move(connection)) {}
    const VNKConnectionPtr& connection() const { return connection_; }
    void performOperation() override;
    void cancel() override;

    VNKResponseObject responseObject() const;
    // An operation cancelled before it ran carries the cancellation error: an unrun test never
    // passes.
    platform::ErrorPtr responseError() const;
    std::string URL() const;

private:
    VNKConnectionPtr connection_;
    mutable std::mutex mutex_;
    platform::net::URLSessionDataTaskPtr task_;
    VNKResponseObject responseObject_;
    platform::ErrorPtr responseError_;
    std::string URL_;
    bool ran_ = false;
    bool done_ = false;
};

class VNKConnectionManager : public platform::runtime::Object, public VNKSchedulingParticipant, public VNKConnectionHolder {
    VN_CLASS(VNKConnectionManager, Object)

    using ConnectionBlock = std::function<void(const VNKConnectionPtr& connection, const platform::ErrorPtr& error)>;
    using StatusObserver = std::function<void(VNKConnectionManagerStatus status)>;

    static std::shared_ptr<VNKConnectionManager> create(std::shared_ptr<VNKConnectionProvider> connectionProvider,
                                                        std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                        std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                                        std::weak_ptr<VNKConnectionManagerDevice> device, int64_t defaultSelectionOptions);
    VNKConnectionManager(std::shared_ptr<VNKConnectionProvider> connectionProvider,
                         std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                         std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager, std::weak_ptr<VNKConnectionManagerDevice> device,
                         int64_t defaultSelectionOptions);
    ~VNKConnectionManager() override;
    void init() override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }
    std::optional<std::string> objectNameForSchedulers() const override { return deviceIdentifier_; }

    std::shared_ptr<VNKConnectionManagerDevice> device() const { return device_.lock(); }
    std::shared_ptr<VNKConnectionManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKConnectionManagerDelegate> delegate);
    const std::shared_ptr<VNKConnectionProvider>& connectionProvider() const { return connectionProvider_; }
    int64_t defaultSelectionOptions() const { return defaultSelectionOptions_; }
    int64_t selectionOptions() const;
    void setSelectionOptions(int64_t options);
    void resetSelectionOptions() { setSelectionOptions(defaultSelectionOptions_); }
    VNKConnectionFailureReason failureReason() const;
    VNKConnectionRecoverySuggestion recoverySuggestion() const;
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

    // Ends its observation when its last copy goes.
    using StatusObservation = std::shared_ptr<void>;

    // Status changes, and a change of the active connection, reach the observer on the thread that made them.
    // This observer stays as long as the manager does: the owner of the manager uses it.
    void addStatusObserver(StatusObserver observer);
    // The same for an observer that watches the manager for a while (as long as the device is
    // selected, say): it hears nothing more, and is let go, once the observation goes.
    [[nodiscard]] StatusObservation observeStatus(StatusObserver observer);

    // Synchronous on the scheduler: not to be called from it.
    void addConnectionWithDescriptor(const VNKConnectionDescriptorPtr& descriptor);
    void removeConnectionWithDescriptor(const VNKConnectionDescriptorPtr& descriptor);
    uint64_t numberOfConnections();
    std::vector<VNKConnectionPtr> allConnections();
    VNKConnectionPtr activeConnection() const;
    VNKConnectionRoute activeConnectionRoute() const;
    VNKConnectionDescriptorPtr activeConnectionDescriptor() const;
    VNKConnectionManagerStatus status() const;
    int64_t activityCount() const;

    // The block runs once, asynchronously on the scheduler given (the main thread without one),
    // with the active connection or with the error of a failed round; the device counts as used
    // until it has run.
    void withConnectionScheduler(ConnectionBlock block, std::shared_ptr<VNKScheduler> scheduler);
    void withConnection(ConnectionBlock block) { withConnectionScheduler(std::move(block), nullptr); }
    void startActivityWithScheduler(ConnectionBlock block, std::shared_ptr<VNKScheduler> scheduler);
    void startActivity(ConnectionBlock block = nullptr) { startActivityWithScheduler(std::move(block), nullptr); }
    void stopActivity();
    // Retests the active connection; the handler runs on the main thread once that is settled.
    void revalidateConnectionWithCompletionHandler(std::function<void()> handler);
    void attemptRecoveryWithSuggestion(VNKConnectionRecoverySuggestion suggestion);

    void deviceDidBecomeSelected();
    void deviceWillResignSelected();

    void connectionDidDisconnectWithError(const VNKConnectionPtr& connection, const platform::ErrorPtr& error) override;

    // Called by test operations, on any thread.
    void connectionTestOperationDidComplete(const std::shared_ptr<VNKConnectionTestOperation>& operation, uint64_t generation);
    void allConnectionTestOperationsDidComplete();

    // The connections the options allow, in input order.
    std::vector<VNKConnectionPtr> arrayByRemovingIneligibleConnectionsFromArray(const std::vector<VNKConnectionPtr>& connections) const;

private:
    std::shared_ptr<VNKConnectionManager> self() { return std::static_pointer_cast<VNKConnectionManager>(shared_from_this()); }
    std::string deviceDescription() const;
    void testConnectionsInArray(const std::vector<VNKConnectionPtr>& connections);
    void testAllConnections() { testConnectionsInArray(connections_); }
    void handleFinishedTest(const std::shared_ptr<VNKConnectionTestOperation>& operation, uint64_t generation);
    void handleEndOfRound();
    void updateActiveConnection(const VNKConnectionPtr& connection);
    void flushConnectionActiveBlocks(const VNKConnectionPtr& connection, const platform::ErrorPtr& error);
    void becomeActive();
    void resignActive();
    void handleNetworkStateChange();
    void connectionDidDisconnect(const VNKConnectionPtr& connection, const platform::ErrorPtr& error);
    void logResponseErrorForConnection(const platform::ErrorPtr& error, const VNKConnection& connection) const;
    void setTestingConnections(bool testing);
    void notifyStatus(bool activeConnectionChanged = false);
    // Tests enter the round of the current generation; one that leaves a round since abandoned
    // counts for nothing.
    uint64_t enterTestGroup();
    void leaveTestGroup(uint64_t generation);
    // On the scheduler: cancels the tests under way and takes them out of the round.
    void abandonRunningTests();
    static platform::ErrorPtr noConnectionError();
    static bool contains(const std::vector<VNKConnectionPtr>& list, const VNKConnectionPtr& connection);

    const std::shared_ptr<VNKConnectionProvider> connectionProvider_;
    const std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    const std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager_;
    const std::weak_ptr<VNKConnectionManagerDevice> device_;
    const std::string deviceIdentifier_;
    const int64_t defaultSelectionOptions_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
    std::shared_ptr<VNKBlockAggregator> connectionActiveBlockAggregator_;
    std::shared_ptr<VNKBlockDebouncer> networkStateChangeDebouncer_;
    std::shared_ptr<VNKBlockDebouncer> resignActiveDebouncer_;
    std::shared_ptr<platform::dispatch::OperationQueue> operationQueue_;
    std::vector<platform::foundation::NotificationToken> observations_;

    mutable std::mutex stateMutex_;  // the values read from other threads
    std::weak_ptr<VNKConnectionManagerDelegate> delegate_;
    int64_t selectionOptions_ = 0;
    VNKConnectionFailureReason failureReason_ = VNKConnectionFailureReason::None;
    VNKConnectionRecoverySuggestion recoverySuggestion_ = VNKConnectionRecoverySuggestion::None;
    VNKConnectionPtr activeConnection_;
    bool testingConnections_ = false;
    int64_t activityCount_ = 0;
    void removeStatusObserver(uint64_t identifier);
    std::vector<std::pair<uint64_t, std::shared_ptr<StatusObserver>>> statusObservers_;
    uint64_t nextStatusObserver_ = 1;
    std::optional<VNKConnectionManagerStatus> lastReportedStatus_;

    std::mutex groupMutex_;
    int64_t groupCount_ = 0;
    uint64_t testGeneration_ = 0;

    // Touched only on scheduler_.
    std::vector<VNKConnectionPtr> connections_;
    std::vector<VNKConnectionPtr> connectionsBeingTested_;
    // Those of connectionsBeingTested_ whose test has not answered yet: a revalidation coalesces
    // with these only, since an answer already taken says nothing of what failed since.
    std::vector<VNKConnectionPtr> connectionsAwaitingAnswers_;
    std::map<VNKConnectionPtr, int64_t> connectionsBeingRetried_;
    bool deviceSelected_ = false;
};

using VNKConnectionManagerPtr = std::shared_ptr<VNKConnectionManager>;
