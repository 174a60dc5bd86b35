#pragma once
// The single sink of usage-metrics events: judges each by its mode (fetched from the account
// service), turns accepted ones into wire objects, keeps them pending (stored in the all-users
// "Metrics" group) and posts them as one batch 30 seconds after the last accepted event.

#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/metrics/VNKMetricsWireFormat.h"
#include "kit/servers/VNKAccountManager.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKCloud;
class VNKStorageController;
namespace platform::dispatch {
class DispatchQueue;
}

inline const std::string VNKMetricsAnonymousDeviceIdentifierKey = "VNKMetricsAnonymousDeviceIdentifier";
inline const std::string VNKDefaultMetricsCollectorBaseURL = "https://metrics.vorn.tv";
// Quiet time after the last accepted event before the batch leaves.
inline constexpr double VNKMetricsSubmitDelay = 30.0;
// Pending events kept at most; the oldest go first when more arrive.
inline constexpr size_t VNKMetricsPendingEventLimit = 5000;

// All optional: nothing means nothing to add.
class VNKMetricsEngineDelegate {
public:
    virtual ~VNKMetricsEngineDelegate() = default;
    virtual std::shared_ptr<VNKSafeDictionary> currentCampaignForMetricsEngine(VNKMetricsEngine&) { return nullptr; }
    virtual std::shared_ptr<VNKSafeDictionary> currentExperimentsForMetricsEngine(VNKMetricsEngine&) { return nullptr; }
    virtual std::shared_ptr<VNKSafeDictionary> defaultPropertiesForMetricsEngine(VNKMetricsEngine&) { return nullptr; }
    virtual std::shared_ptr<VNKSafeDictionary> extraContextInfoForMetricsEngine(VNKMetricsEngine&) { return nullptr; }
};

// The global "metrics.enabled" setting as the engine reads and follows it.
class VNKMetricsEnabledSetting {
public:
    virtual ~VNKMetricsEnabledSetting() = default;
    virtual bool enabled() const = 0;
    // The block runs after every change, with the new value.
    virtual void observeEnabled(std::function<void(bool)> block) = 0;
};

// What the local player says about where video goes.
using VNKMetricsDisplayStateProvider = std::function<VNKMetricsDisplayState()>;

struct VNKMetricsEngineCollaborators {
    std::shared_ptr<VNKCloud> cloud;
    std::shared_ptr<VNKAppInfo> appInfo;
    std::shared_ptr<VNKHardwareInfo> hardwareInfo;
    VNKMetricsDisplayStateProvider localPlayer;
    std::shared_ptr<VNKReachabilityManager> reachabilityManager;
    std::shared_ptr<VNKAccountController> accountController;
    std::shared_ptr<VNKStorageController> storageController;
    std::shared_ptr<VNKMetricsEnabledSetting> settings;
    std::string collectorBaseURL = VNKDefaultMetricsCollectorBaseURL;
    std::string clientIdentifier;
};

class VNKDefaultMetricsEngine : public VNKMetricsEngine, public VNKAccountControllerDelegate {
    VN_CLASS(VNKDefaultMetricsEngine, VNKMetricsEngine)

    explicit VNKDefaultMetricsEngine(VNKMetricsEngineCollaborators collaborators);
    ~VNKDefaultMetricsEngine() override;
    // Loads the stored list and table, observes, asks for the modes and sends what an earlier
    // run left after the quiet time.
    void init() override;

    // The app sets the delegate on the main thread while the engine's queue and submitters read it.
    std::shared_ptr<VNKMetricsEngineDelegate> delegate() const {
        std::lock_guard lock(delegateLock_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VNKMetricsEngineDelegate> delegate) {
        std::lock_guard lock(delegateLock_);
        delegate_ = std::move(delegate);
    }

    // Says whether video goes to an external screen; the container sets it once the local player
    // exists (events may be submitted from any thread meanwhile).
    void setLocalPlayer(VNKMetricsDisplayStateProvider localPlayer) {
        std::lock_guard lock(delegateLock_);
        localPlayer_ = std::move(localPlayer);
    }
    // The "display" text an event submitted now carries.
    std::string currentDisplayStatus() const;

    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override;
    void updateEventModes();
    void submitPendingEvents();
    void accountControllerDidChangeAccount(VNKAccountController&) override { updateEventModes(); }

    static std::string anonymousDeviceIdentifier();

    // Reads for tests and diagnostics, taken on the engine's queue.
    platform::foundation::Array pendingEvents() const;
    std::map<std::string, int64_t> eventModes() const;
    bool isSubmitTimerArmed() const;
    // Shortens the wait for the mode answer (120 s) so that a test can outlast it.
    static void setModeAnswerTimeoutForTesting(std::chrono::milliseconds bound);

private:
    void _submit(const std::shared_ptr<VNKMetricsSubmission>& submission);
    void _scheduleSubmitTimer();
    void _invalidateSubmitTimer();
    void _savePendingEvents();
    // Stores the pending list before the process ends (waits a bounded time for the queue).
    void savePendingEventsBeforeExit();
    void _saveEventModes();
    void _updateEventModes();
    void _submitPendingEvents();
    void _putBack(platform::foundation::Array batch, uint64_t erasure);
    // Keeps the newest events within the limit.
    void _trimPendingEvents();
    bool enabled() const { return !collaborators_.settings || collaborators_.settings->enabled(); }
    VNKMetricsDisplayState displayState() const;

    const VNKMetricsEngineCollaborators collaborators_;
    // Guards the delegate and the local player.
    mutable std::mutex delegateLock_;
    std::weak_ptr<VNKMetricsEngineDelegate> delegate_;
    VNKMetricsDisplayStateProvider localPlayer_;
    std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    // Owned by queue_.
    platform::foundation::Array pendingEvents_;
    std::map<std::string, int64_t> eventModes_;
    uint64_t timerGeneration_ = 0;
    bool timerArmed_ = false;
    // Counts the times switching metrics off erased the pending list.
    uint64_t erasures_ = 0;
};
