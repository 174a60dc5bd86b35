#pragma once
// One server-sent-events channel for one server (or the account service's pub/sub service):
// open while a user is signed in and the app is not in the background, closed on the way into
// the background and around account changes, reconnected through a retry controller without
// limit after failures, and every received event offered to every registered handler.
//
// The channel's request comes from the delegate (the server or cloud device). A reconnect sends
// the last event id the stream gave, so the server can resume where it left off.

#include "kit/network/VNKRetryController.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKDevice.h"
#include "platform/base/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/EventSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKEventSourceManager;

class VNKEventSourceManagerDelegate {
public:
    virtual ~VNKEventSourceManagerDelegate() = default;
    // Calls the completion, on any thread, with the channel's request or nothing when there
    // should be no channel.
    virtual void generateURLRequestForEventSourceManager(VNKEventSourceManager& manager,
                                                         std::function<void(std::optional<platform::net::URLRequest>)> completion) = 0;
};

class VNKEventSourceMessageHandler {
public:
    virtual ~VNKEventSourceMessageHandler() = default;
    // Whether the handler took the event's data.
    virtual bool processMessageData(const std::string& data) = 0;
};
using VNKEventSourceMessageHandlerPtr = std::shared_ptr<VNKEventSourceMessageHandler>;

// Takes a JSON event whose member named `eventName` is an object.
class VNKEventSourceJSONMessageHandler : public VNKEventSourceMessageHandler {
public:
    using ProcessBlock = std::function<void(const platform::foundation::Dictionary&)>;
    VNKEventSourceJSONMessageHandler(std::string eventName, ProcessBlock processBlock)
        : eventName_(std::move(eventName)), processBlock_(std::move(processBlock)) {}
    const std::string& eventName() const { return eventName_; }
    bool processMessageData(const std::string& data) override;

private:
    const std::string eventName_;
    const ProcessBlock processBlock_;
};

class VNKEventSourceManager : public platform::runtime::Object,
                              public VNKAccountControllerDelegate,
                              public VNKRetryControllerDelegate,
                              public platform::net::EventSourceDelegate {
    VN_CLASS(VNKEventSourceManager, Object)

    // initWithAccountController:application:server: (the application's notifications arrive on
    // the default centre).
    VNKEventSourceManager(std::shared_ptr<VNKAccountController> accountController, std::weak_ptr<VNKDevice> server);
    void init() override;

    std::shared_ptr<VNKDevice> server() const { return server_.lock(); }
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    const std::shared_ptr<VNKRetryController>& retryController() const { return retryController_; }
    std::shared_ptr<VNKEventSourceManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKEventSourceManagerDelegate> delegate);
    std::vector<VNKEventSourceMessageHandlerPtr> handlers() const;
    platform::net::EventSourcePtr eventSource() const;
    // Where channels opened from now on connect and whom they trust, as the server's sessions do.
    void setStreamConfiguration(platform::net::URLSessionConfiguration configuration);

    void openChannelIfNeeded();
    void closeChannel();
    bool isOpen() const;
    bool shouldOpenChannel() const;

    void addMessageHandler(VNKEventSourceMessageHandlerPtr handler);
    // Removes every occurrence; a handler never added is a programming error (logged).
    void removeMessageHandler(const VNKEventSourceMessageHandlerPtr& handler);

    void accountControllerWillChangeAccount(VNKAccountController& controller) override;
    void accountControllerDidChangeAccount(VNKAccountController& controller) override;
    void retryControllerAttemptNumber(VNKRetryController& controller, uint64_t attemptNumber) override;
    void retryControllerDidReachMaximumNumberOfAttempts(VNKRetryController& controller) override {}
    void eventSourceDidOpen(platform::net::EventSource& source) override;
    void eventSourceDidClose(platform::net::EventSource& source) override;
    void eventSourceDidFail(platform::net::EventSource& source, const platform::ErrorPtr& error) override;
    void eventSourceDidReceiveEvent(platform::net::EventSource& source, const platform::net::ServerSentEvent& event) override;

private:
    bool isConnecting() const;
    std::string serverDescription() const;
    void startChannel(platform::net::URLRequest request);

    const std::shared_ptr<VNKAccountController> accountController_;
    const std::weak_ptr<VNKDevice> server_;
    const std::shared_ptr<VNKRetryController> retryController_;
    mutable std::mutex mutex_;
    std::weak_ptr<VNKEventSourceManagerDelegate> delegate_;
    std::vector<VNKEventSourceMessageHandlerPtr> handlers_;
    platform::net::EventSourcePtr eventSource_;
    platform::net::URLSessionConfiguration streamConfiguration_ = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
    std::string lastEventID_;
    // Of the current stream: since when it has been open, and whether it carried an event. Only a
    // stream that did either counts as a success for the retries.
    std::optional<platform::dispatch::Clock::TimePoint> streamOpenedAt_;
    bool streamDelivered_ = false;
    // The latest channel request asked for; moves on at an account change too, so a request
    // answered late (built for the account before, with its token) opens nothing.
    std::atomic<uint64_t> requestGeneration_{0};
    bool inBackground_ = false;
    std::vector<platform::foundation::NotificationToken> observations_;
    platform::runtime::ObservationToken routeObservation_;
};
