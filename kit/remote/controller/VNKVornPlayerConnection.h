#pragma once
// The connection through which this app controls another player over the companion protocol:
// commands go out as GET /player/<controller>/<command>, numbered by "commandID"; the player's
// timelines come back as posts to this device's local web server while a subscription stands,
// and the timeline manager turns them into calls to the delegate (the remote player). A
// main-thread object: notifications, selection changes, command completions and the renewal
// timer all run there; posted containers are moved there.

#include "kit/network/VNKVornConnection.h"
#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/remote/controller/VNKPlayerConnection.h"
#include "kit/servers/VNKRemotePlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;
class VNKPlayQueue;
class VNKServer;
class VNKMediaSelectionOptions;
class VNKContentSource;

inline const std::string VNKVornPlayerConnectionErrorDomain = "VNKVornPlayerConnectionErrorDomain";
constexpr int64_t VNKVornPlayerConnectionErrorNoPlayerEntry = 0;
constexpr int64_t VNKVornPlayerConnectionErrorUnknownStreamType = 1;
// A seek to a position that is no number: nothing is sent.
constexpr int64_t VNKVornPlayerConnectionErrorInvalidPosition = 2;

// What the connection tells its player and asks of it. Every method is optional.
class VNKVornPlayerConnectionDelegate : public VNKConnectionDelegate {
public:
    using ServerCompletion = std::function<void(const std::shared_ptr<VNKServer>& server)>;
    virtual void playerConnectionDidBeginPlayingWithContentType(int64_t) {}
    virtual void playerConnectionStateDidChangeWithContentType(int64_t) {}
    virtual void playerConnectionMetadataDidChange(int64_t, const std::shared_ptr<VNKServer>&, const std::string& /*key*/,
                                                   const std::string& /*containerKey*/) {}
    virtual void playerConnectionCurrentObjectDidChangeWithPlayQueueItemID(int64_t, const std::shared_ptr<VNKServer>&,
                                                                           const std::string& /*playQueueID*/,
                                                                           const std::string& /*playQueueItemID*/) {}
    virtual void playerConnectionCurrentObjectDidChangeWithMetadataKey(int64_t, const std::shared_ptr<VNKServer>&,
                                                                       const std::string& /*playQueueID*/, const std::string& /*key*/) {}
    virtual void playerConnectionPlayQueueDidChange(int64_t, const std::shared_ptr<VNKServer>&, const std::string& /*playQueueID*/,
                                                    int64_t /*repeat*/, bool /*shuffle*/) {}
    virtual void playerConnectionRepeatDidChange(int64_t /*repeat*/, int64_t) {}
    virtual void playerConnectionShuffleDidChange(bool /*shuffle*/, int64_t) {}
    virtual void playerConnectionProgressDidChangeWithContentType(int64_t) {}
    virtual void playerConnectionDidChangeToTimelineLocation(int64_t) {}
    virtual void playerConnectionVolumeDidChangeWithContentType(int64_t) {}
    virtual void playerConnectionStreamsDidChangeWithContentType(int64_t) {}
    virtual void playerConnectionDidFailToLoadMediaWithError(const platform::ErrorPtr&, int64_t) {}
    virtual std::shared_ptr<VNKPlayQueue> playerConnectionPlayQueueWithContentType(int64_t) { return nullptr; }
    virtual void playerConnectionServerForTimeline(const VNKRemoteTimeline&, ServerCompletion completion) {
        if (completion) completion(nullptr);
    }
    // The port of this device's local web server, where the player posts its timelines.
    virtual std::optional<int64_t> webServerPortForTimelineRequests() { return std::nullopt; }
    // The connection gave up: its subscription failed or the player said it no longer serves us.
    virtual void connectionDidDisconnectWithError(const platform::ErrorPtr&) {}
    // A load needs the server's connection without its verified https; the answer is 1 (go on,
    // and remember the permission) or 0 (give up).
    virtual void playerConnectionWantsToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>&,
                                                                   std::function<void(int64_t answer)> responseHandler) {
        if (responseHandler) responseHandler(0);
    }
    virtual void playerConnectionIsUnableToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>&) {}
};

// Passes what a player's timelines say on to the delegate of the connection that follows them,
// asking it first for the server an item lives on. A companion player and a cast player report
// alike, so both of their connections forward through this.
class VNKTimelineReportForwarder : public VNKRemoteTimelineManagerDelegate {
public:
    void remoteTimelineManagerDidChangeToLocation(VNKRemoteTimelineManager&, int64_t location) override;
    void remoteTimelineManagerTimelineDidBeginPlaying(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeState(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeCurrentMetadata(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangePlayQueue(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeProgress(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeRepeat(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeShuffle(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeVolume(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;
    void remoteTimelineManagerTimelineDidChangeStreams(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) override;

protected:
    virtual std::shared_ptr<VNKVornPlayerConnectionDelegate> timelineReportDelegate() const = 0;

private:
    // The reports of a content type's current item, counted: each waits for its server, which
    // may be found on another thread, and one found late must not bring back an item the player
    // has since left.
    struct Reports {
        std::mutex mutex;
        std::map<int64_t, uint64_t> latest;
        uint64_t next(int64_t contentType) {
            std::lock_guard lock(mutex);
            return ++latest[contentType];
        }
        bool isLatest(int64_t contentType, uint64_t report) {
            std::lock_guard lock(mutex);
            return latest[contentType] == report;
        }
    };
    std::shared_ptr<Reports> itemReports_ = std::make_shared<Reports>();
    // The same for the reports of a content type's play queue: a queue loaded for a late one
    // would take the place of the queue the player has moved on to.
    std::shared_ptr<Reports> queueReports_ = std::make_shared<Reports>();
};

class VNKVornPlayerConnection : public VNKVornConnection,
                                public VNKPlayerConnection,
                                public VNKTimelineReportForwarder,
                                public VNKTimelineContainerReceiver {
    VN_CLASS(VNKVornPlayerConnection, VNKVornConnection)

    using Completion = std::function<void(const platform::ErrorPtr& error)>;
    using MetadataCompletion = std::function<void(const std::shared_ptr<VNKMetadata>& metadata, const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKVornPlayerConnection> create(const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
                                                           std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                           std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager,
                                                           std::weak_ptr<VNKConnectionDevice> device,
                                                           VNKConnectionDescriptorPtr descriptor);
    VNKVornPlayerConnection(std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::weak_ptr<VNKConnectionDevice> device,
                            VNKConnectionDescriptorPtr descriptor);

    static uint64_t servicePort() { return 32412; }
    static std::string publishedDeviceProvides() { return "player"; }

    // MARK: State (main thread)
    int64_t currentCommandID() const { return currentCommandID_; }
    int64_t lastRelevantCommandID() const { return lastRelevantCommandID_; }
    const std::shared_ptr<VNKRemoteTimelineManager>& timelineManager() const override { return timelineManager_; }
    bool wantsTimelineUpdates() const { return wantsTimelineUpdates_; }
    void setWantsTimelineUpdates(bool wants);
    bool shouldResubscribeOnApplicationDidBecomeActive() const { return shouldResubscribe_; }
    bool hasPendingResubscription() const { return resubscribeTimer_ && resubscribeTimer_->isValid(); }
    std::optional<std::string> product() const;
    std::optional<std::string> deviceClass() const;
    uint64_t capabilities() const;
    std::shared_ptr<VNKVornPlayerConnectionDelegate> vornDelegate() const;
    void setVornDelegate(std::weak_ptr<VNKVornPlayerConnectionDelegate> delegate);

    // MARK: Connection
    std::string pathForConnectionTest() const override { return "/resources"; }
    platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion) override;
    void becomeSelectedConnection() override;
    void resignSelectedConnection() override;
    void didDisconnectWithError(const platform::ErrorPtr& error) override;

    // MARK: Commands
    void sendCommandToControllerWithParameters(const std::string& command, const std::string& controller,
                                               const platform::foundation::Dictionary* parameters, Completion completion,
                                               std::function<void(const VNKResponseObject&)> answer = nullptr);
    void resumeWithContentType(int64_t contentType, Completion completion);
    void pauseWithContentType(int64_t contentType, Completion completion);
    void stopWithContentType(int64_t contentType, Completion completion);
    void skipNextWithContentType(int64_t contentType, Completion completion);
    void skipPreviousWithContentType(int64_t contentType, Completion completion);
    void seekToWithContentType(double seconds, int64_t contentType, Completion completion);
    void skipToWithContentType(const std::string& key, int64_t contentType, Completion completion);
    void refreshPlayQueueWithIDContentType(const std::string& playQueueID, int64_t contentType, Completion completion);
    void setVolumeWithContentType(uint64_t volume, int64_t contentType, Completion completion);
    void setRepeatWithContentType(int64_t repeat, int64_t contentType, Completion completion);
    void setShuffleWithContentType(bool shuffle, int64_t contentType, Completion completion);
    void selectStreamWithIDTypeContentType(int64_t streamID, int64_t streamType, int64_t contentType, Completion completion);
    void loadMetadataWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                     const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion);
    void pollMetadataWithContentType(int64_t contentType, MetadataCompletion completion);
    void moveUpWithCompletionHandler(Completion completion) { navigation("moveUp", false, std::move(completion)); }
    void moveDownWithCompletionHandler(Completion completion) { navigation("moveDown", false, std::move(completion)); }
    void moveLeftWithCompletionHandler(Completion completion) { navigation("moveLeft", false, std::move(completion)); }
    void moveRightWithCompletionHandler(Completion completion) { navigation("moveRight", false, std::move(completion)); }
    void goBackWithCompletionHandler(Completion completion) { navigation("back", false, std::move(completion)); }
    void goHomeWithCompletionHandler(Completion completion) { navigation("home", false, std::move(completion)); }
    void selectWithCompletionHandler(Completion completion) { navigation("select", true, std::move(completion)); }
    void showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, Completion completion);

    // MARK: Timelines in (any thread; applied on the main thread)
    void updateStateWithTimelineContainer(std::shared_ptr<VNKTimelineContainer> container) override;
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer() const override;
    // Main thread.
    void applyTimelineContainer(const std::shared_ptr<VNKTimelineContainer>& container);

    // The server fields a player needs to fetch an item from the content source's server.
    static platform::foundation::Dictionary infoFromContentSource(const std::shared_ptr<VNKContentSource>& contentSource);

    // MARK: VNKRemoteTimelineManagerDelegate
    void remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) override;
    std::shared_ptr<VNKVornPlayerConnectionDelegate> timelineReportDelegate() const override { return vornDelegate(); }

private:
    std::shared_ptr<VNKVornPlayerConnection> selfConnection() {
        return std::static_pointer_cast<VNKVornPlayerConnection>(shared_from_this());
    }
    void observeNotifications();
    void sendPlaybackCommand(const std::string& command, int64_t contentType, const platform::foundation::Dictionary& parameters,
                             Completion completion);
    void setPlaybackParameter(const std::string& controller, const std::string& name, const std::string& value, int64_t contentType,
                              Completion completion);
    void navigation(const std::string& command, bool relevant, Completion completion);
    void subscribeToTimelineUpdates(Completion completion);
    // The generation is that of the subscription the request was sent for.
    void handleSubscriptionDidFinishWithError(const platform::ErrorPtr& error, uint64_t generation);
    void handleResubscriptionDidFinishWithError(const platform::ErrorPtr& error, uint64_t generation);
    bool isCurrentSubscription(uint64_t generation) const;
    void playMedia(int64_t contentType, const std::optional<std::string>& token, platform::foundation::Dictionary parameters,
                   Completion completion);
    std::string deviceName() const;

    std::shared_ptr<VNKRemoteTimelineManager> timelineManager_;
    std::weak_ptr<VNKVornPlayerConnectionDelegate> vornDelegate_;
    int64_t currentCommandID_ = 0;
    int64_t lastRelevantCommandID_ = 0;
    // Per content type, every item load and stop: an item that still waits for its server's token
    // when a later load or a stop was sent is not played after it.
    std::map<int64_t, uint64_t> mediaLoads_;
    bool wantsTimelineUpdates_ = false;
    bool shouldResubscribe_ = false;
    // Counts every start and end of the subscription, so that an answer can tell whether the
    // subscription it was sent for still stands.
    uint64_t subscriptionGeneration_ = 0;
    std::shared_ptr<platform::dispatch::Timer> resubscribeTimer_;
    std::vector<platform::foundation::NotificationToken> observers_;

    // Read by the connection test on a global queue, by the player on the main thread.
    mutable std::mutex mutex_;
    std::optional<std::string> product_;
    std::optional<std::string> deviceClass_;
    uint64_t capabilities_ = 0;
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer_;
};

// The remote player's parts for the device component factory.
class VNKRemotePlayerComponents : public VNKRemotePlayerMaker {
public:
    std::shared_ptr<VNKDeviceBase> remotePlayerWithDescriptor(
        std::shared_ptr<VNKAccountController> accountController,
        const std::shared_ptr<VNKConnectionManagerProvider>& connectionManagerProvider, VNKDeviceDescriptorPtr descriptor,
        std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
        std::shared_ptr<VNKPlayRequestEvaluatorFactory> evaluatorFactory) override;
    VNKConnectionPtr vornPlayerConnection(const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
                                          std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                          std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) override;
    std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager() override;
};
