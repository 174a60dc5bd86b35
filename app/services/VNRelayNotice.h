#pragma once
// The notice that playback runs through a relay, so quality may be limited: on every playback
// start (any player) it is about the selected server, shown only when that server is reached
// through a relay, and backed off per user with the tiered prompt back-off.

#include "app/ui-kit/VNAlertView.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>

class VNKDevice;
class VNKKeyValueStore;
class VNKServerManager;
class VNKStorageController;

class VNRelayPlaybackAlert : public platform::runtime::Object, public VNKMetricsParticipant {
    VN_CLASS(VNRelayPlaybackAlert, Object)

    static constexpr const char* annoyanceContext = "RelayPlaybackAlert";
    static constexpr const char* helpPath = "/relay";
    // Shows the alert's model (over the key window in the app).
    using AlertShower = std::function<void(const VNAlertViewModelPtr&)>;

    VNRelayPlaybackAlert(std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKDevice> server,
                         AlertShower shower = nullptr);

    // The completion runs once: at once when the notice is not due, else once it has closed.
    void showIfNeededWithCompletion(std::function<void()> completion);
    // The address of the help page about relayed connections.
    static std::string helpURL();

private:
    void close(bool learnMore, const std::function<void()>& completion);

    std::shared_ptr<VNKStorageController> storageController_;
    std::shared_ptr<VNKDevice> server_;
    AlertShower shower_;
    bool closed_ = false;
};

class VNRelayMonitor : public platform::runtime::Object {
    VN_CLASS(VNRelayMonitor, Object)

    using AlertProvider = std::function<std::shared_ptr<VNRelayPlaybackAlert>(const std::shared_ptr<VNKDevice>& server)>;

    VNRelayMonitor(std::shared_ptr<VNKServerManager> serverManager, AlertProvider provider)
        : serverManager_(std::move(serverManager)), provider_(std::move(provider)) {}
    // Make it with vn::make: follows playback starts of every player.
    void init() override;
    void handlePlayerNotification();

private:
    std::shared_ptr<VNKServerManager> serverManager_;
    AlertProvider provider_;
    platform::foundation::NotificationToken token_;
    std::weak_ptr<VNRelayPlaybackAlert> openNotice_;
};
