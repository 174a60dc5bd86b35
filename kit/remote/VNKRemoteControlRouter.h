#pragma once
// How remote-control commands reach this device as a player. Controllers on the network (the
// player command route of the local web server) and the account service's pub/sub channel hand
// their commands to one router, which checks the target and gives each command to the handler of
// its controller ("playback" or "timeline").

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKAppInfo;
class VNKSchedulerFactory;
class VNKSerialScheduler;
class VNKServer;
class VNKServerManager;
class VNKTransientServerProvider;

// The router's own failures.
inline const std::string kRemoteControlRouterErrorDomain = "kRemoteControlRouterErrorDomain";

inline const std::string VNKRemoteControlTargetClientIdentifierHeader = "X-Vorn-Target-Client-Identifier";
inline const std::string VNKRemoteControlClientIdentifierHeader = "X-Vorn-Client-Identifier";
inline const std::string VNKRemoteControlDeviceNameHeader = "X-Vorn-Device-Name";

// A command's answer: a body (with its content type) or an error.
struct VNKRemoteControlCommandResponse {
    bool hasData = false;
    std::string data;
    std::string contentType;
    platform::ErrorPtr error;

    bool hasError() const { return error != nullptr; }
    static VNKRemoteControlCommandResponse responseWithError(platform::ErrorPtr error);
    static VNKRemoteControlCommandResponse responseWithDataContentType(std::string data, std::string contentType);
};

// Every refusal of the receiver: one domain, code 1, the text as description.
struct VNKRemoteControlRouterUtils {
    static platform::ErrorPtr errorWithMissingHeader(const std::string& header);
    static platform::ErrorPtr errorWithMissingParameter(const std::string& parameter);
    static platform::ErrorPtr errorWithLocalizedDescription(const std::string& text);

    // A number parameter read by its leading digits (text without any reads as 0).
    static int64_t integerValue(const platform::foundation::Value& value);
    // True when, after blanks, a sign and leading zeros, the first character is Y, y, T, t or 1-9.
    static bool boolValue(const platform::foundation::Value& value);
    static std::optional<std::string> stringValue(const platform::foundation::Dictionary& dictionary, const std::string& key);
    // A command's path as the router takes it: "/" first, then every non-empty segment.
    static std::vector<std::string> pathComponents(const std::string& path);
    // Whether a port a controller or a remote player's timeline names is one a server can listen on.
    static bool isPortNumber(int64_t port) { return port >= 1 && port <= 65535; }

    // Runs `work` on the main thread and waits for it to call `done`, at most `seconds` of real
    // time: false when it did not finish by then. Player calls that never complete (a stream
    // selection without an engine) must not hold a request thread for ever. On the main thread
    // itself the work runs inline and only a synchronous `done` counts.
    static bool performOnMainThreadAndWait(const std::shared_ptr<VNKSerialScheduler>& mainThreadScheduler,
                                           std::function<void(std::function<void()> done)> work, double seconds);
    // The bound of a command's wait for the player.
    static constexpr double kCommandTimeout = 30;
    // The bound of a poll's wait for its timelines: past the poll's own 90-second end.
    static constexpr double kPollTimeout = 95;
    static platform::ErrorPtr timeoutError(const std::string& command);
};

class VNKRemoteControlControllerCommandHandler {
public:
    virtual ~VNKRemoteControlControllerCommandHandler() = default;
    virtual bool canHandleCommand(const std::string& command) const = 0;
    // True when the command was carried out; false with an error in `response` otherwise.
    virtual bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command,
                                                                               const platform::foundation::Dictionary& queryParameters,
                                                                               const platform::foundation::Dictionary& headers,
                                                                               const std::optional<std::string>& senderAddress,
                                                                               VNKRemoteControlCommandResponse& response) = 0;
};
using VNKRemoteControlCommandHandlers = std::map<std::string, std::vector<std::shared_ptr<VNKRemoteControlControllerCommandHandler>>>;

// Keeps the last command number each controller sent (the controller registry).
class VNKRemoteControllerCommandIDs {
public:
    virtual ~VNKRemoteControllerCommandIDs() = default;
    // Called on the main thread.
    virtual void setCommandIDForIdentifier(uint64_t commandID, const std::string& identifier) = 0;
};

class VNKRemoteControlRouter : public platform::runtime::Object {
    VN_CLASS(VNKRemoteControlRouter, Object)

    // Without parts the router refuses every command as unknown (a stand-in for tests).
    VNKRemoteControlRouter() = default;
    VNKRemoteControlRouter(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKAppInfo> appInfo,
                           std::shared_ptr<VNKRemoteControllerCommandIDs> remoteControllerManager);

    void registerCommandHandlers(VNKRemoteControlCommandHandlers handlers) { commandHandlers_ = std::move(handlers); }
    const VNKRemoteControlCommandHandlers& commandHandlers() const { return commandHandlers_; }
    bool isDisabledForNews() const { return disabledForNews_.load(); }
    void setDisabledForNews(bool disabled) { disabledForNews_ = disabled; }

    // True when a handler took the command; false with `response.error` set otherwise. The
    // sender address is the host of the controller, or nothing for pub/sub commands.
    virtual bool processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
        const std::vector<std::string>& pathComponents, const platform::foundation::Dictionary& queryParameters,
        const platform::foundation::Dictionary& headers, const std::optional<std::string>& senderAddress,
        VNKRemoteControlCommandResponse& response);

private:
    std::shared_ptr<VNKAppInfo> appInfo_;
    std::weak_ptr<VNKRemoteControllerCommandIDs> remoteControllerManager_;
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler_;
    VNKRemoteControlCommandHandlers commandHandlers_;
    std::atomic<bool> disabledForNews_{false};
};

// Resolves the server a remote player's timeline or a "playMedia" command names: the account
// service for "node" and "myVorn", else the known server (through its own connection), else a
// transient one made from what the caller named.
class VNKRemoteControlServerProvider : public platform::runtime::Object {
    VN_CLASS(VNKRemoteControlServerProvider, Object)
    using ServerCompletion = std::function<void(const std::shared_ptr<VNKServer>& server)>;
    // How many transient servers made for what controllers and remote players name are kept.
    static constexpr size_t kMaximumTransientServers = 8;

    // Without parts every lookup ends with none (a stand-in for tests).
    VNKRemoteControlServerProvider() = default;
    VNKRemoteControlServerProvider(std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNKServer> cloud,
                                   std::shared_ptr<VNKTransientServerProvider> transientServerProvider)
        : serverManager_(std::move(serverManager)),
          cloud_(std::move(cloud)),
          transientServerProvider_(std::move(transientServerProvider)) {}

    // Named "transient-server-<identifier>". Called on the main thread; the completion runs once,
    // with none when no server could be found or made.
    virtual void serverWithIdentifierAddressPortProtocolTokenCompletionHandler(const std::string& identifier, const std::string& address,
                                                                               int64_t port, const std::string& protocol,
                                                                               const std::optional<std::string>& token,
                                                                               ServerCompletion completion);
    void serverWithIdentifierNameAddressPortProtocolTokenCompletionHandler(const std::string& identifier, const std::string& name,
                                                                           const std::string& address, int64_t port,
                                                                           const std::string& protocol,
                                                                           const std::optional<std::string>& token,
                                                                           ServerCompletion completion);
    // Whether a lookup of the identifier finds a server as it is (the account service, a known or
    // a transient server) rather than making one; true when that cannot be told.
    bool knowsServerWithIdentifier(const std::string& identifier) const;
    // Lets go of the transient server of that identifier. A command that made one and could not
    // reach it calls this: a controller may name any identifier, and every server kept holds its
    // connection's session (a thread and descriptors) until the account changes. Waits for the
    // server manager's and the transient manager's schedulers, so it must not run on either.
    void forgetTransientServerWithIdentifier(const std::string& identifier);

private:
    // Called on the main thread before a lookup goes to the transient factory: keeps the
    // identifier among the most recently named and lets go of the least recent one past the bound.
    void noteTransientServerNamed(const std::string& identifier);

    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKServer> cloud_;
    std::shared_ptr<VNKTransientServerProvider> transientServerProvider_;
    std::mutex namedMutex_;
    // The transient servers lookups made, least recently named first.
    std::deque<std::string> named_;
};
