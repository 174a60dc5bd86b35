/*
 * Turns the player's state into timelines for remote controllers, with one kind of generator per
 * way of delivery. A base generator keeps the timelines, the last container and the subscription
 * timer; its two subclasses add who the controller is and how a container reaches it. The factory
 * binds new generators to one player, subscribers group them by client identifier, and the manager
 * holds the subscribers in a map. A timeout travels the other way, from generator to manager,
 * through a weak delegate. The registry has no lock and relies on the main thread, while the
 * container pointer has a mutex and the delivery flag is atomic.
 */
#pragma once
// The controllers that follow this device's player: each subscribes (the device then posts its
// timelines to the controller's own "/:/timeline") or polls (the device answers with its
// timelines, at once or at the next change). The manager keeps one subscriber per controller
// with its generators; everything here runs on the main thread.

#include "kit/playback/engines/VNKTimelineGenerator.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "kit/remote/VNKTimelineContainer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKAppInfo;
// Declared ahead because the delegate interface below names the generator before its class is
// defined.
class VNKRemoteControllerTimelineGenerator;
namespace platform::net {
class URLSession;
}

// Who a subscribing controller is and where it is reached. It has no setters, so a shared
// descriptor cannot change under a generator that holds it; a controller with a new address needs
// a new descriptor.
class VNKRemoteControllerSubscriptionDescriptor : public platform::runtime::Object {
    VN_CLASS(VNKRemoteControllerSubscriptionDescriptor, Object)
    VNKRemoteControllerSubscriptionDescriptor(std::string identifier, std::string name, std::optional<std::string> host, int64_t port,
                                              std::string protocol)
        : identifier_(std::move(identifier)), name_(std::move(name)), host_(std::move(host)), port_(port), protocol_(std::move(protocol)) {}
    static std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor> descriptorWithIdentifierNameHostPortProtocol(
        std::string identifier, std::string name, std::optional<std::string> host, int64_t port, std::string protocol) {
        return vn::make<VNKRemoteControllerSubscriptionDescriptor>(std::move(identifier), std::move(name), std::move(host), port,
                                                                   std::move(protocol));
    }
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    // Empty for a subscription from the account service's channel; check it before building an
    // address from it and the port.
    const std::optional<std::string>& host() const { return host_; }
    int64_t port() const { return port_; }
    const std::string& protocol() const { return protocol_; }
    std::string description() const;

private:
    std::string identifier_, name_;
    std::optional<std::string> host_;
    int64_t port_;
    std::string protocol_;
};

class VNKRemoteControllerTimelineGeneratorDelegate {
public:
    virtual ~VNKRemoteControllerTimelineGeneratorDelegate() = default;
    // The generator comes as a plain reference, which does not keep it alive: an implementer that
    // lets go of it here and still needs it afterwards must hold a shared pointer of its own
    // first.
    virtual void remoteControllerTimelineGeneratorSubscriptionDidTimeOut(VNKRemoteControllerTimelineGenerator& generator) = 0;
};

// Keeps the three timelines of the player for one controller and delivers them its own way.
class VNKRemoteControllerTimelineGenerator : public VNKTimelineGenerator {
    VN_CLASS(VNKRemoteControllerTimelineGenerator, VNKTimelineGenerator)
    // A subscription or a waiting poll lasts this long without a renewing "subscribe".
    static constexpr double kSubscriptionTimeout = 90;

    // The metadata choice is fixed here for the generator's whole life, as there is no setter for
    // it.
    VNKRemoteControllerTimelineGenerator(std::shared_ptr<VNKPlayer> player, bool shouldIncludeMetadata);
    void init() override;
    ~VNKRemoteControllerTimelineGenerator() override;

    virtual std::string clientIdentifier() const = 0;
    virtual std::string name() const = 0;
    // The address the controller's command came from; nothing from the account service's channel.
    virtual std::optional<std::string> senderAddress() const = 0;
    bool shouldIncludeMetadata() const { return shouldIncludeMetadata_; }
    // Stays 0 until the first setCommandID.
    uint64_t commandID() const { return commandID_; }
    void setCommandID(uint64_t commandID) { commandID_ = commandID; }
    // Null once the delegate is gone, so test the result. The returned pointer also keeps the
    // delegate alive for the length of the call made on it.
    std::shared_ptr<VNKRemoteControllerTimelineGeneratorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKRemoteControllerTimelineGeneratorDelegate> delegate) { delegate_ = std::move(delegate); }
    bool hasSubscriptionTimer() const { return subscriptionTimer_ != nullptr; }

    // A plain forward to the timer. With the timeout of 90 seconds, a subscription renewed 60
    // seconds after its start lasts until second 150.
    void restartSubscription() { restartSubscriptionTimer(); }
    void restartSubscriptionTimer();

    std::shared_ptr<VNKTimeline> timelineWithContentType(int64_t contentType) const;
    // The last container built; its timelines are copies, so it may be written on any thread.
    std::shared_ptr<VNKTimelineContainer> timelineContainer() const;

    void generateInitialTimelines() override;
    void sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType) override;
    void sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                  VNKPlayerState state) override;
    void prepareTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    void prepareTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                     VNKPlayerState state);
    void updateTimelineContainer();
    int64_t currentLocation() const;
    bool isPlayingStateForContentType(int64_t contentType) const;
    // Static, so it depends on no player or generator: the content type is its only input.
    static std::shared_ptr<VNKTimeline> stoppedTimelineWithContentType(int64_t contentType);
    // The one step of delivery left to the subclasses: a subscription posts the container to the
    // controller, a poll passes it to its completion handler.
    virtual void sendTimelines() = 0;

private:
    void setupTimelines();
    bool shouldIncludeMetadata_;
    uint64_t commandID_ = 0;
    // Weak because the manager is the delegate and owns the subscribers, which own the generators:
    // a strong pointer back would close a cycle, and none of them would be freed.
    std::weak_ptr<VNKRemoteControllerTimelineGeneratorDelegate> delegate_;
    // Null while there is no timer, which is what hasSubscriptionTimer reports.
    std::shared_ptr<platform::dispatch::Timer> subscriptionTimer_;
    // The working timelines by content type. The container gets copies of them, so a container
    // being written elsewhere does not change when these do.
    std::map<int64_t, std::shared_ptr<VNKTimeline>> timelines_;
    // Guards the container pointer below: copying a shared pointer on one thread while another
    // assigns it is a data race. Mutable, so that the const getter can lock it.
    mutable std::mutex containerMutex_;
    std::shared_ptr<VNKTimelineContainer> timelineContainer_;
};

// Delivers by posting to the controller, and takes the controller's identity from the descriptor.
// Unlike the poll generator it takes no metadata flag, so its creator cannot choose. The waiting
// flag is in a shared allocation of its own, so a queued delivery can hold it without holding the
// generator.
class VNKRemoteControllerSubscribeTimelineGenerator : public VNKRemoteControllerTimelineGenerator {
    VN_CLASS(VNKRemoteControllerSubscribeTimelineGenerator, VNKRemoteControllerTimelineGenerator)
    VNKRemoteControllerSubscribeTimelineGenerator(std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppInfo> appInfo,
                                                  std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor> descriptor);
    ~VNKRemoteControllerSubscribeTimelineGenerator() override;

    // This and the next two getters read the descriptor without a check, so it must not be null.
    std::string clientIdentifier() const override { return descriptor_->identifier(); }
    std::string name() const override { return descriptor_->name(); }
    std::optional<std::string> senderAddress() const override { return descriptor_->host(); }
    const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor() const { return descriptor_; }
    // Nothing without a host (a subscription from the account service's channel).
    std::optional<std::string> timelinesURL() const;
    // With a delivery already waiting, further changes only need to renew the container: if
    // changes 1, 2 and 3 come before it runs, a single post carries the state after change 3.
    void sendTimelines() override;
    std::string description() const;

private:
    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor> descriptor_;
    // The session type is only declared in this header, which is enough for a shared pointer; code
    // that calls the session needs its full definition.
    std::shared_ptr<platform::net::URLSession> session_;
    // A delivery waits in the queue: it posts the container current when it runs, so a change
    // meanwhile needs no delivery of its own.
    std::shared_ptr<std::atomic<bool>> deliveryWaiting_ = std::make_shared<std::atomic<bool>>(false);
};

// Answers one poll through a completion handler instead of a request of its own. The sender's
// address and the handler are not constructor arguments and have to be set before the generator is
// put to use.
class VNKRemoteControllerPollTimelineGenerator : public VNKRemoteControllerTimelineGenerator {
    VN_CLASS(VNKRemoteControllerPollTimelineGenerator, VNKRemoteControllerTimelineGenerator)
    using Completion = std::function<void(const std::shared_ptr<VNKTimelineContainer>& container, const platform::ErrorPtr& error)>;
    VNKRemoteControllerPollTimelineGenerator(std::shared_ptr<VNKPlayer> player, bool shouldIncludeMetadata, std::string identifier,
                                             std::string name, bool shouldWait);
    ~VNKRemoteControllerPollTimelineGenerator() override;

    std::string clientIdentifier() const override { return clientIdentifier_; }
    std::string name() const override { return name_; }
    std::optional<std::string> senderAddress() const override { return senderAddress_; }
    // Until this is called the address is empty, which reads like a command from the account
    // service's channel. Set it before the address is needed for counting shares of the registry.
    void setSenderAddress(std::optional<std::string> address) { senderAddress_ = std::move(address); }
    bool shouldWait() const { return shouldWait_; }
    // Replaces an earlier handler, which is dropped without being called.
    void setCompletionHandler(Completion completion) { completionHandler_ = std::move(completion); }
    void sendTimelines() override;
    void cancelPolling();
    // Ends the poll with a container or an error. The manager promises that the completion runs
    // once, so a second ending, such as a timeout after a change was already delivered, must find
    // no handler left to call.
    void finishPollingWithTimelineContainerError(const std::shared_ptr<VNKTimelineContainer>& container, const platform::ErrorPtr& error);
    std::string description() const;

private:
    std::string clientIdentifier_, name_;
    std::optional<std::string> senderAddress_;
    // False answers with the timelines as they are; true holds the answer back until the next
    // change, for no longer than the subscription timeout.
    bool shouldWait_;
    // Whatever the handler captures lives as long as it is stored here. A handler that captured
    // this generator by shared pointer would keep it alive until the handler is cleared.
    Completion completionHandler_;
};

// Inline gives all the sources that include this header one shared string instead of clashing
// definitions.
inline const std::string VNKRemoteControllerPollTimelineGeneratorErrorDomain = "VNKRemoteControllerPollTimelineGeneratorErrorDomain";

// One controller as the registry sees it. It can have a poll and a subscription at the same time,
// both in one list. The identifier and address are fixed at creation, so a later command from
// another address does not move it to that address's share.
class VNKRemoteControllerSubscriber : public platform::runtime::Object {
    VN_CLASS(VNKRemoteControllerSubscriber, Object)
    VNKRemoteControllerSubscriber(std::string clientIdentifier, std::optional<std::string> senderAddress)
        : clientIdentifier_(std::move(clientIdentifier)), senderAddress_(std::move(senderAddress)) {}
    const std::string& clientIdentifier() const { return clientIdentifier_; }
    // Where its first command came from: the peer whose share of the registry it takes.
    const std::optional<std::string>& senderAddress() const { return senderAddress_; }
    // Returns a copy of the list, so a caller can remove generators while going through the
    // result.
    std::vector<std::shared_ptr<VNKRemoteControllerTimelineGenerator>> timelineGenerators() const { return generators_; }
    // The list holds both kinds by their base type; these two lookups give access to what only one
    // kind has, such as cancelPolling or the descriptor.
    std::shared_ptr<VNKRemoteControllerPollTimelineGenerator> pollTimelineGenerator() const;
    std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> subscribeTimelineGenerator() const;
    void addTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator);
    // The argument is a reference to a shared pointer: pass one held outside the subscriber's own
    // list, because erasing an element also ends any reference to it. The copies from
    // timelineGenerators() will do.
    void removeTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator);
    // An empty subscriber still takes a place in the registry while it stays in the map, so it has
    // to be dropped once its last generator goes.
    bool isEmpty() const { return generators_.empty(); }
    void setCommandID(uint64_t commandID);

private:
    std::string clientIdentifier_;
    std::optional<std::string> senderAddress_;
    std::vector<std::shared_ptr<VNKRemoteControllerTimelineGenerator>> generators_;
};

// Lets the manager create generators without knowing the player they follow.
class VNKRemoteControllerTimelineGeneratorFactory {
public:
    virtual ~VNKRemoteControllerTimelineGeneratorFactory() = default;
    virtual std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> remoteControllerSubscribeTimelineGeneratorWithDescriptor(
        const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor) = 0;
    // The parameters include neither the sender's address nor a completion, so the caller sets
    // both on the result.
    virtual std::shared_ptr<VNKRemoteControllerPollTimelineGenerator>
    remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(bool shouldIncludeMetadata,
                                                                                       const std::string& identifier,
                                                                                       const std::string& name, bool shouldWait) = 0;
};

// Makes the generators of one player (the local one).
class VNKPlayerRemoteControllerTimelineGeneratorFactory : public VNKRemoteControllerTimelineGeneratorFactory {
public:
    VNKPlayerRemoteControllerTimelineGeneratorFactory(std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppInfo> appInfo)
        : player_(std::move(player)), appInfo_(std::move(appInfo)) {}
    std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> remoteControllerSubscribeTimelineGeneratorWithDescriptor(
        const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor) override;
    std::shared_ptr<VNKRemoteControllerPollTimelineGenerator>
    remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(bool shouldIncludeMetadata,
                                                                                       const std::string& identifier,
                                                                                       const std::string& name, bool shouldWait) override;

private:
    // A strong reference: the player lives at least as long as this factory.
    std::shared_ptr<VNKPlayer> player_;
    // Needed for subscriptions only; the poll generator's constructor takes no app info.
    std::shared_ptr<VNKAppInfo> appInfo_;
};

// Takes in two kinds of events through its interfaces: command numbers by controller identifier,
// and timeouts from the generators. It has to be owned by a shared pointer to serve as their
// delegate, since they hold it weakly.
class VNKRemoteControllerManager : public platform::runtime::Object,
                                   public VNKRemoteControllerCommandIDs,
                                   public VNKRemoteControllerTimelineGeneratorDelegate {
    VN_CLASS(VNKRemoteControllerManager, Object)
    using PollCompletion = VNKRemoteControllerPollTimelineGenerator::Completion;
    // Controllers are known only by the identifier they send: the number followed at once is
    // bounded, so that a flood of identifiers cannot grow the registry without end.
    static constexpr size_t kMaximumSubscribers = 32;
    // A controller names any identifier it likes: one address renewing the whole registry would
    // shut every other controller out, so each holds a share of it.
    static constexpr size_t kMaximumSubscribersPerAddress = 8;

    VNKRemoteControllerManager(std::shared_ptr<VNKTimelineGenerationManager> timelineGenerationManager,
                               std::shared_ptr<VNKRemoteControllerTimelineGeneratorFactory> factory)
        : timelineGenerationManager_(std::move(timelineGenerationManager)), factory_(std::move(factory)) {}

    void setCommandIDForIdentifier(uint64_t commandID, const std::string& identifier) override;
    std::shared_ptr<VNKRemoteControllerSubscriber> subscriberForClientIdentifier(const std::string& identifier) const;
    // A separate vector, so subscribers may be added or removed while a caller goes through it.
    // The subscribers themselves are shared, not copied.
    std::vector<std::shared_ptr<VNKRemoteControllerSubscriber>> allSubscribers() const;
    // False when the controller is new and the registry, or its address's share of it, is full.
    bool subscribeRemoteControllerWithDescriptorCommandID(const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor,
                                                          uint64_t commandID);
    void unsubscribeRemoteControllerWithIdentifier(const std::string& identifier);
    // The completion runs once, on the main thread; at once with an error when the registry, or the
    // sender's share of it, is full.
    void pollTimelinesForRemoteControllerShouldIncludeMetadataIdentifierNameCommandIDShouldWaitSenderAddressCompletionHandler(
        bool shouldIncludeMetadata, const std::string& identifier, const std::string& name, uint64_t commandID, bool shouldWait,
        const std::optional<std::string>& senderAddress, PollCompletion completion);
    // Takes the base type, so polls and subscriptions enter the registry by the same path.
    void subscribeTimelineGeneratorWithCommandID(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator,
                                                 uint64_t commandID);
    void resubscribeTimelineGeneratorWithCommandID(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator,
                                                   uint64_t commandID);
    void unsubscribeTimelineGenerator(const std::shared_ptr<VNKRemoteControllerTimelineGenerator>& generator);
    // The generator's own timer leads here, so its code may still be running: if the registry
    // holds the last shared pointer, removing the generator would destroy it in the middle of its
    // call unless another pointer is held meanwhile.
    void remoteControllerTimelineGeneratorSubscriptionDidTimeOut(VNKRemoteControllerTimelineGenerator& generator) override;

private:
    // A controller already in the registry needs no new place, so the limits concern new
    // identifiers only. With 32 places and 8 per address, a ninth identifier from one address is
    // refused even with 24 places free, and four addresses with full shares fill the registry.
    bool hasRoomForIdentifierFromAddress(const std::string& identifier, const std::optional<std::string>& senderAddress) const;
    std::shared_ptr<VNKTimelineGenerationManager> timelineGenerationManager_;
    std::shared_ptr<VNKRemoteControllerTimelineGeneratorFactory> factory_;
    // Keyed by client identifier, which gives each controller one subscriber however many commands
    // it sends. Its size is what the registry limit bounds.
    std::map<std::string, std::shared_ptr<VNKRemoteControllerSubscriber>> subscribers_;
};
