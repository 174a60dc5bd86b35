/*
 * Gives each remote command its own handler object behind one interface: canHandleCommand answers
 * for a command name, and processCommand takes the query, the headers and the sender's address and
 * fills a response. A common base holds the main-thread scheduler and the bound on waiting for it.
 * The timeline handlers work on the controller manager, the playback handlers on the player, and
 * the one that plays an item of a server also on a server provider. The function at the end takes
 * these shared objects and hands back the handlers as one table.
 */
#pragma once
// The command handlers of the companion receiver: "timeline" (subscribe, unsubscribe, poll) and
// "playback" (transport, parameters, streams, playing an item of a named server). They run on
// the request's thread and do every player call on the main thread, waiting for it within a
// bound.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/remote/VNKRemoteControlRouter.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

// Forward declarations are enough here because these classes appear only behind shared pointers.
// VNKAnswerOrder is a member by value further down, so its full header has to be included.
class VNKPlayer;
class VNKSchedulerFactory;
class VNKSerialScheduler;
class VNKRemoteControllerManager;

// Common ground of the command handlers. It leaves both canHandleCommand and processCommand to the
// derived classes, so a new command needs a class of its own that overrides the two.
class VNKRemoteControlCommandHandlerBase : public platform::runtime::Object, public VNKRemoteControlControllerCommandHandler {
    VN_CLASS(VNKRemoteControlCommandHandlerBase, Object)
    explicit VNKRemoteControlCommandHandlerBase(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory);
    const std::shared_ptr<VNKSerialScheduler>& mainThreadScheduler() const { return mainThreadScheduler_; }

protected:
    static bool fail(VNKRemoteControlCommandResponse& response, platform::ErrorPtr error);
    // The content types a command applies to: the one `type` names, else photo, audio, video.
    static std::vector<int64_t> contentTypesForQueryParameters(const platform::foundation::Dictionary& queryParameters);
    // The longest a request waits for the main thread; tests shorten it.
public:
    // In seconds. A plain write without a lock, while requests run on their own threads: set it
    // before the handler starts to get requests.
    void setCommandTimeout(double seconds) { commandTimeout_ = seconds; }
    double commandTimeout() const { return commandTimeout_; }

protected:
    // Requests arrive on other threads, while the manager's registry is a plain map without a lock
    // and the generators' timers belong to the main run loop. Work on either has to go through
    // this scheduler.
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler_;
    // Each handler has its own copy, so shortening the wait of one leaves the others at the
    // router's default.
    double commandTimeout_ = VNKRemoteControlRouterUtils::kCommandTimeout;
};

// MARK: "timeline"

class VNKRemoteControlSubscribeCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlSubscribeCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlSubscribeCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                            std::shared_ptr<VNKRemoteControllerManager> remoteControllerManager);
    // An exact, case-sensitive match: "Subscribe" is not taken.
    bool canHandleCommand(const std::string& command) const override { return command == "subscribe"; }
    // The manager's subscribe call returns false when it has no room for another controller, so a
    // request can be well formed and still be refused. A repeated subscribe with the same
    // protocol, host and port only renews the running subscription.
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    // Subscribe, unsubscribe and poll have to be given the same manager: it files a controller's
    // subscription and its open poll under one client identifier, and ending or replacing either
    // depends on finding it there.
    std::shared_ptr<VNKRemoteControllerManager> manager_;
};

// The manager unsubscribes by identifier, not by kind. A controller that has both a subscription
// and an open poll loses both, and the poll's waiting request is answered with the cancellation
// error.
class VNKRemoteControlUnsubscribeCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlUnsubscribeCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlUnsubscribeCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                              std::shared_ptr<VNKRemoteControllerManager> remoteControllerManager);
    bool canHandleCommand(const std::string& command) const override { return command == "unsubscribe"; }
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    std::shared_ptr<VNKRemoteControllerManager> manager_;
};

// Unlike the other two timeline commands, a poll may stay open until a later change of the player,
// so it carries a time bound of its own beside the base's. A second poll under the same identifier
// cancels the first.
class VNKRemoteControlPollCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlPollCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlPollCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                       std::shared_ptr<VNKRemoteControllerManager> remoteControllerManager);
    bool canHandleCommand(const std::string& command) const override { return command == "poll"; }
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;
    // In seconds, and unlocked like setCommandTimeout: set it before requests come in.
    void setPollTimeout(double seconds) { pollTimeout_ = seconds; }

private:
    std::shared_ptr<VNKRemoteControllerManager> manager_;
    // Apart from commandTimeout_, since waiting for the main thread to take a call and waiting for
    // the player to change are different lengths of time.
    double pollTimeout_ = VNKRemoteControlRouterUtils::kPollTimeout;
};

// MARK: "playback"

class VNKRemoteControlBasicPlaybackCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlBasicPlaybackCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlBasicPlaybackCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                                std::shared_ptr<VNKPlayer> player);
    // Not defined inline, unlike the handlers that stand for one fixed name. Whatever names it
    // accepts must also be dealt with in processCommand.
    bool canHandleCommand(const std::string& command) const override;
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    // Shared ownership keeps the player alive while a request still waits for its main-thread
    // call.
    std::shared_ptr<VNKPlayer> player_;
};

class VNKRemoteControlPlaybackParametersCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlPlaybackParametersCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlPlaybackParametersCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                                     std::shared_ptr<VNKPlayer> player);
    // One command name covers all the parameters; which of them to change comes from the query,
    // not from the command.
    bool canHandleCommand(const std::string& command) const override { return command == "setParameters"; }
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    std::shared_ptr<VNKPlayer> player_;
};

class VNKRemoteControlSetStreamsCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlSetStreamsCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlSetStreamsCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                             std::shared_ptr<VNKPlayer> player);
    // Matches just "setStreams". Stream types are numbered apart from content types: in the
    // timelines 2 is an audio stream but also the music content type, so the two must not be
    // mixed.
    bool canHandleCommand(const std::string& command) const override { return command == "setStreams"; }
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    std::shared_ptr<VNKPlayer> player_;
};

// The one handler here with state that links one request to another. The others need only their
// arguments and the shared objects, while this one must also know which play command came last.
class VNKRemoteControlPlayMediaCommandHandler : public VNKRemoteControlCommandHandlerBase {
    VN_CLASS(VNKRemoteControlPlayMediaCommandHandler, VNKRemoteControlCommandHandlerBase)
    VNKRemoteControlPlayMediaCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                            std::shared_ptr<VNKRemoteControlServerProvider> remoteControlServerProvider,
                                            std::shared_ptr<VNKPlayer> player);
    bool canHandleCommand(const std::string& command) const override { return command == "playMedia"; }
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                       const platform::foundation::Dictionary& queryParameters,
                                                                       const platform::foundation::Dictionary& headers,
                                                                       const std::optional<std::string>& senderAddress,
                                                                       VNKRemoteControlCommandResponse& response) override;

private:
    // After a failed command, for a server the command's lookup made rather than found.
    void forgetServerMadeInVain(const std::shared_ptr<VNKServer>& server, const std::string& identifier);

    // Finds or makes the server a command names. The two cases differ after a failure: a server
    // that was already known stays, one made just for the command is forgotten again.
    std::shared_ptr<VNKRemoteControlServerProvider> serverProvider_;
    std::shared_ptr<VNKPlayer> player_;
    // Commands run side by side on request threads and wait for their servers: numbered as they
    // arrive, so one whose item comes in after a later command's started playing plays nothing.
    std::mutex playsMutex_;
    // Use it with playsMutex_ held, since request threads share it. Say commands 1 and 2 arrive in
    // that order. If the item of 2 comes in first and starts, the item of 1 is dropped when it
    // arrives. If the item of 1 comes in first it plays, and 2 replaces it later.
    VNKAnswerOrder plays_;
};

// The handler table the router gets: "timeline" and "playback", each in its asking order.
VNKRemoteControlCommandHandlers VNKRemoteControlCommandHandlersForPlayer(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, const std::shared_ptr<VNKPlayer>& player,
    const std::shared_ptr<VNKRemoteControllerManager>& remoteControllerManager,
    const std::shared_ptr<VNKRemoteControlServerProvider>& remoteControlServerProvider);
