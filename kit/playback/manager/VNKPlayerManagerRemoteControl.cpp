// The three ways remote-control traffic reaches the player manager: timeline posts of the remote
// players this app controls, commands of controllers on the network, and the same commands over
// the account service's pub/sub channel.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKEventSourceMessages.h"
#include "kit/model/VNKRootContainer.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKRemotePlayer.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <atomic>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::net::WebServerCompletion;
using platform::net::WebServerDataRequest;
using platform::net::WebServerDataResponse;
using platform::net::WebServerErrorResponse;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponse;
using platform::net::WebServerResponsePtr;

namespace {

const std::string kClientIdentifierHeader = "X-Vorn-Client-Identifier";
const std::string kDeviceNameHeader = "X-Vorn-Device-Name";
const std::string kTargetClientIdentifierHeader = "X-Vorn-Target-Client-Identifier";
const std::string kPubSubController = "PubSub Controller";

// The host of "host:port", "[v6]:port" or a bare host.
std::string hostOfAddress(const std::string& address) {
    if (!address.empty() && address.front() == '[') {
        auto close = address.find(']');
        return close == std::string::npos ? address : address.substr(1, close - 1);
    }
    return address.substr(0, address.find(':'));
}

Dictionary dictionaryOf(const platform::net::WebServerQuery& query) {
    Dictionary result;
    for (const auto& [name, value] : query) result.setObjectForKey(Value(value), name);
    return result;
}

Dictionary dictionaryOf(const platform::net::HTTPHeaderFields& headers) {
    Dictionary result;
    for (const auto& [name, value] : headers.fields()) result.setObjectForKey(Value(value), name);
    return result;
}

// A reply may go only to a path on the account service itself: one leading "/", no scheme, no
// authority, so a message cannot send it (and the tokens a timeline carries) anywhere else.
bool isSafeReplyEndpoint(const std::string& endpoint) {
    if (endpoint.size() < 1 || endpoint.front() != '/') return false;
    if (endpoint.size() > 1 && (endpoint[1] == '/' || endpoint[1] == '\\')) return false;
    for (char c : endpoint)
        if (static_cast<unsigned char>(c) < 0x21 || c == '\\') return false;
    return endpoint.find("://") == std::string::npos;
}

// The manager as one of the local web server's request handlers.
class PlayerManagerWebRequestHandler : public VNKWebRequestHandler {
    VN_CLASS(PlayerManagerWebRequestHandler, VNKWebRequestHandler)
    explicit PlayerManagerWebRequestHandler(std::weak_ptr<VNKPlayerManager> manager) : manager_(std::move(manager)) {}
    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override {
        if (auto manager = manager_.lock()) manager->configureRequestHandlerWithServer(server);
    }

private:
    std::weak_ptr<VNKPlayerManager> manager_;
};

}  // namespace

std::shared_ptr<VNKWebRequestHandler> VNKPlayerManager::webRequestHandler() {
    if (!webRequestHandler_) webRequestHandler_ = vn::make<PlayerManagerWebRequestHandler>(selfManager());
    return webRequestHandler_;
}

void VNKPlayerManager::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    if (!server) return;
    auto manager = selfManager();
    server->addHandlerForTimelineUpdatesWithAsyncProcessBlock(
        [manager](const WebServerRequestPtr& request, WebServerCompletion completion) {
            manager->handleTimelineRequest(request, completion);
        });
    server->addHandlerForRemoteControllerCommandsWithProcessBlock(
        [manager](const WebServerRequestPtr& request) { return manager->handlePlayerCommandRequest(request); });
}

void VNKPlayerManager::handleTimelineRequest(const WebServerRequestPtr& request, const WebServerCompletion& completion) {
    const std::string identifier = request->headerValue(kClientIdentifierHeader).value_or("");
    auto player = identifier.empty() ? nullptr : deviceWithIdentifier(identifier);
    if (!player) {
        VN_LOG_INFO("Received timeline request from unknown player with identifier " + identifier);
        return completion(std::make_shared<WebServerErrorResponse>(500, "Client identifier not recognized"));
    }
    // One answer only: the activation's or the time limit's, whichever comes first. Nothing
    // waits on a thread meanwhile. The first answer also lets go of the completion: it holds the
    // web server's connection, which must not outlive the server inside a timer still pending.
    struct Pending {
        std::mutex mutex;
        WebServerCompletion completion;
        WebServerCompletion take() {
            std::lock_guard lock(mutex);
            return std::exchange(completion, nullptr);
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->completion = completion;
    auto answer = [pending](WebServerResponsePtr response) {
        if (auto first = pending->take()) first(std::move(response));
    };
    platform::dispatch::DispatchQueue::global()->after(timelineActivationTimeout_, [pending, identifier] {
        auto first = pending->take();
        if (!first) return;
        VN_LOG_ERROR("Timed out waiting for the player " + identifier + " to connect for its timeline");
        first(std::make_shared<WebServerErrorResponse>(503, "Player is not connected"));
    });
    const std::string sender = hostOfAddress(request->remoteAddressString());
    auto dataRequest = std::dynamic_pointer_cast<WebServerDataRequest>(request);
    std::string body = dataRequest ? dataRequest->data() : std::string();
    player->whenActivationComplete([player, answer, sender, identifier, body = std::move(body)](const platform::ErrorPtr& error) {
        if (error) return answer(std::make_shared<WebServerErrorResponse>(500, "Unable to connect to player", error));
        auto connection = player->activeConnection();
        auto vornConnection = std::dynamic_pointer_cast<VNKTimelineContainerReceiver>(connection);
        if (!vornConnection || !connection->descriptor() || connection->descriptor()->kind() != VNKConnectionKind::Vorn) {
            VN_LOG_ERROR("Received timeline request for a player without an active Vorn player connection (" +
                         (connection && connection->descriptor() ? connection->descriptor()->description() : std::string("(null)")) + ").");
            return answer(std::make_shared<WebServerErrorResponse>(500, "Player is not a Vorn player"));
        }
        // The identifier is public (the player advertises it): only the player's own host may
        // post its timelines, since a timeline names a server and a token to use. A secure
        // connection names the player by its hostname of the direct-connection domain, which
        // carries that address in its first label.
        const auto& host = connection->descriptor()->host();
        if (!host || (hostOfAddress(*host) != sender && VNKIPAddressFromHostname(*host) != sender)) {
            VN_LOG_ERROR("Refused timeline request for player " + identifier + " from " + sender);
            return answer(std::make_shared<WebServerErrorResponse>(403, "Sender is not the player"));
        }
        platform::ErrorPtr parseError;
        auto document = platform::foundation::XMLDocument::documentWithXMLString(body, &parseError);
        if (!document || parseError) {
            // The body can carry server tokens: only its size goes to the log.
            VN_LOG_ERROR("Error parsing timeline XML from " + identifier + ": " +
                         (parseError ? parseError->localizedDescription() : std::string("(null)")) + " (" + std::to_string(body.size()) +
                         " bytes)");
            return answer(std::make_shared<WebServerErrorResponse>(400, "Unable to parse body XML", parseError));
        }
        vornConnection->updateStateWithTimelineContainer(VNKTimelineContainer::containerWithXMLElement(document.rootElement()));
        answer(std::make_shared<WebServerResponse>(200));
    });
}

WebServerResponsePtr VNKPlayerManager::handlePlayerCommandRequest(const WebServerRequestPtr& request) {
    if (!isRemoteControlEnabled()) return std::make_shared<WebServerResponse>(403);
    const std::string sender = hostOfAddress(request->remoteAddressString());
    VNKRemoteControlCommandResponse response;
    const bool handled =
        remoteControlRouter_ && remoteControlRouter_->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
                                    VNKRemoteControlRouterUtils::pathComponents(request->path()), dictionaryOf(request->query()),
                                    dictionaryOf(request->headers()), sender, response);
    if (handled) {
        if (response.hasData) return std::make_shared<WebServerDataResponse>(response.data, response.contentType);
        return std::make_shared<WebServerResponse>(200);
    }
    VN_LOG_ERROR("Error handling command '" + request->URL() +
                 "': " + (response.error ? response.error->localizedDescription() : std::string("(null)")));
    return std::make_shared<WebServerErrorResponse>(400, "Error processing player command", response.error);
}

void VNKPlayerManager::configureEventSourceHandler() {
    if (!cloud_) return;
    std::weak_ptr<VNKPlayerManager> weak = selfManager();
    auto handler = std::make_shared<VNKEventSourceXMLMessageHandler>(
        "processRemoteControlCommand", VNKCompanionEventSourceMessageModel::staticModelClass(), [weak](const VNKModelPtr& model) {
            auto manager = weak.lock();
            auto message = std::dynamic_pointer_cast<VNKCompanionEventSourceMessageModel>(model);
            if (manager && message) manager->handleCompanionMessage(message);
        });
    eventSourceHandler_ = handler;
    cloud_->addEventSourceMessageHandler(handler);
}

void VNKPlayerManager::handleCompanionMessage(const std::shared_ptr<VNKCompanionEventSourceMessageModel>& message) {
    if (!isRemoteControlEnabled()) {
        VN_LOG_DEBUG("Received Companion PubSub command, but remote control is disabled");
        return;
    }
    if (!message) return;
    // A message without its command is refused like any command the router cannot take: its
    // controller waits for a reply either way.
    auto command = message->companionCommand();
    if (!command) command = vn::make<VNKCompanionEventSourceCommand>();
    Dictionary headers;
    headers.setObjectForKey(Value(kPubSubController), kClientIdentifierHeader);
    headers.setObjectForKey(Value(kPubSubController), kDeviceNameHeader);
    if (command->clientIdentifier) headers.setObjectForKey(Value(*command->clientIdentifier), kTargetClientIdentifierHeader);
    const std::string path = command->path.value_or("");
    const auto replyEndpoint = message->replyEndpoint;
    std::weak_ptr<VNKPlayerManager> weak = selfManager();
    auto router = remoteControlRouter_;
    platform::dispatch::DispatchQueue::global()->async([weak, router, command, headers, path, replyEndpoint] {
        VNKRemoteControlCommandResponse response;
        const bool handled =
            router && router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
                          VNKRemoteControlRouterUtils::pathComponents(path), command->commandParameters(), headers, std::nullopt, response);
        std::string reply;
        if (!handled) {
            const std::string description = response.error ? response.error->localizedDescription() : std::string("Unknown error");
            VN_LOG_ERROR("Error handling PubSub Companion command '" + path + "': " + description);
            reply = VNKResponse::responseWithCodeStatus(400, description)->XMLString();
        } else if (response.hasData) {
            platform::ErrorPtr parseError;
            auto document = platform::foundation::XMLDocument::documentWithXMLString(response.data, &parseError);
            if (!document || parseError) {
                VN_LOG_ERROR("Couldn't deserialize command '" + path + "' response: " + response.data);
                reply =
                    VNKResponse::responseWithCodeStatus(500, parseError ? parseError->localizedDescription() : std::string("Invalid XML"))
                        ->XMLString();
            } else {
                reply = document.XMLString();
            }
        } else {
            reply = VNKResponse::responseWithCodeStatus(200, std::string("Ok"))->XMLString();
        }
        if (!replyEndpoint) return;
        if (!isSafeReplyEndpoint(*replyEndpoint)) {
            VN_LOG_ERROR("Dropped the reply to PubSub command '" + path + "': its endpoint is not a path of the account service");
            return;
        }
        platform::dispatch::DispatchQueue::main()->async([weak, path, endpoint = *replyEndpoint, reply] {
            auto manager = weak.lock();
            if (!manager || !manager->cloud()) return;
            manager->cloud()->networkTaskWithMethod(
                "POST", endpoint, std::nullopt,
                [reply](platform::net::URLRequest& request) {
                    request.HTTPBody = reply;
                    request.setValueForHTTPHeaderField("application/xml", "Content-Type");
                },
                false,
                [path](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const platform::ErrorPtr& error) {
                    if (error)
                        VN_LOG_ERROR("Received error from PubSub remote controller for response to command '" + path +
                                     "': " + error->localizedDescription());
                });
        });
    });
}
