#pragma once
// How remote-control commands reach this device as a player. Controllers on the network (the
// player command route of the local web server) and the account service's pub/sub channel hand
// their commands to one router, which checks the target and gives each command to the handler of
// its controller. The player manager needs only these interfaces; the companion receiver fills
// them in.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKServer;

// The router's own failures.
inline const std::string kRemoteControlRouterErrorDomain = "kRemoteControlRouterErrorDomain";

// A command's answer: a body (with its content type) or an error.
struct VNKRemoteControlCommandResponse {
    bool hasData = false;
    std::string data;
    std::string contentType;
    platform::ErrorPtr error;
};

class VNKRemoteControlRouter {
public:
    virtual ~VNKRemoteControlRouter() = default;
    // True when a handler took the command; false with `response.error` set otherwise. The
    // sender address is the host of the controller, or nothing for pub/sub commands.
    virtual bool processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
        const std::vector<std::string>& pathComponents, const platform::foundation::Dictionary& queryParameters,
        const platform::foundation::Dictionary& headers, const std::optional<std::string>& senderAddress,
        VNKRemoteControlCommandResponse& response) = 0;
};

// Resolves the server a remote player's timeline names, making a transient one when none is known.
class VNKRemoteControlServerProvider {
public:
    using ServerCompletion = std::function<void(const std::shared_ptr<VNKServer>& server)>;
    virtual ~VNKRemoteControlServerProvider() = default;
    virtual void serverWithIdentifierAddressPortProtocolTokenCompletionHandler(const std::string& identifier, const std::string& address,
                                                                               int64_t port, const std::string& protocol,
                                                                               const std::optional<std::string>& token,
                                                                               ServerCompletion completion) = 0;
};
