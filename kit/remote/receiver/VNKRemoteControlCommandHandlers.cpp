/*
 * Carries out the commands a remote controller sends to this device: subscribing to, leaving or
 * polling its timelines, and driving its player. A handler checks headers and query on the request
 * thread, then blocks in performOnMainThreadAndWait until its main-thread block calls done or a
 * timeout passes. Because the block or a completion can still run after the wait gave up, results
 * cross the threads in holders owned by shared_ptr, guarded by a mutex or atomic. A handler
 * returns true on success, or false with the error that fail put in the response. The function at
 * the end groups the handlers under "timeline" and "playback".
 */
#include "kit/remote/receiver/VNKRemoteControlCommandHandlers.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKScheduler.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using Utils = VNKRemoteControlRouterUtils;

namespace {

std::optional<std::string> parameter(const Dictionary& query, const std::string& name) { return Utils::stringValue(query, name); }

// The whole text, regardless of case: a decoded "%00" must not end the comparison early.
bool isScheme(const std::string& text, const char* scheme) {
    // The size is compared first, so the comparison covers the full text: "HTTP" matches "http",
    // while "http" followed by a zero byte and more text has a different length and is refused
    // before strncasecmp could stop at the zero.
    return text.size() == strlen(scheme) && strncasecmp(text.data(), scheme, text.size()) == 0;
}

// Errors gathered on the main thread and read on the request thread.
struct ErrorList {
    std::mutex mutex;
    std::vector<platform::ErrorPtr> errors;
    // A null error means success and is not stored, so completions can hand over whatever they got
    // and a count of 0 means that no error has been reported so far.
    void add(const platform::ErrorPtr& error) {
        std::lock_guard lock(mutex);
        if (error) errors.push_back(error);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

}  // namespace

// Without a factory the scheduler stays null, and that null is what the handlers pass on to
// performOnMainThreadAndWait.
VNKRemoteControlCommandHandlerBase::VNKRemoteControlCommandHandlerBase(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory)
    : mainThreadScheduler_(schedulerFactory ? schedulerFactory->mainThreadScheduler() : nullptr) {}

// Replaces the whole response with the error and returns false, so that a handler can leave with
// "return fail(...)" and never report a failure without its reason.
bool VNKRemoteControlCommandHandlerBase::fail(VNKRemoteControlCommandResponse& response, platform::ErrorPtr error) {
    response = VNKRemoteControlCommandResponse::responseWithError(std::move(error));
    return false;
}

// Turns the optional "type" parameter into the content types a command applies to. A missing type
// leaves 0, and a text that transforms to anything outside 1 to 3 is treated the same: the command
// then goes to 3, 2 and 1 in that order. The result is never empty, which the failure count of the
// basic playback handler relies on.
std::vector<int64_t> VNKRemoteControlCommandHandlerBase::contentTypesForQueryParameters(const Dictionary& queryParameters) {
    int64_t type = 0;
    if (auto text = parameter(queryParameters, "type"))
        type = VNKValueTransformers::transform(VNKTimelineTypeStringToContentTypeTransformer, Value(*text)).intValue();
    if (type >= 1 && type <= 3) return {type};
    return {3, 2, 1};
}

// MARK: - "timeline"

VNKRemoteControlSubscribeCommandHandler::VNKRemoteControlSubscribeCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKRemoteControllerManager> manager)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), manager_(std::move(manager)) {}

// Registers the sender as a controller that wants timelines. All checks come before the main
// thread is involved, so a malformed request costs no wait and leaves the manager untouched. Host
// and port come from different places: the host is the sender's address, the port is the one named
// in the query.
bool VNKRemoteControlSubscribeCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary& query, const Dictionary& headers, const std::optional<std::string>& senderAddress,
    VNKRemoteControlCommandResponse& response) {
    auto identifier = Utils::stringValue(headers, VNKRemoteControlClientIdentifierHeader);
    if (!identifier) return fail(response, Utils::errorWithMissingHeader(VNKRemoteControlClientIdentifierHeader));
    auto name = Utils::stringValue(headers, VNKRemoteControlDeviceNameHeader);
    if (!name) return fail(response, Utils::errorWithMissingHeader(VNKRemoteControlDeviceNameHeader));
    auto port = parameter(query, "port");
    if (!port) return fail(response, Utils::errorWithMissingParameter("port"));
    // Timelines go to the sender's own address. A port that is none would never be posted to
    // while the subscription looked accepted, and a protocol that is more than a scheme
    // ("http://elsewhere/#") would carry them, with this app's identity, to another host.
    const int64_t portNumber = Utils::integerValue(Value(*port));
    if (!Utils::isPortNumber(portNumber))
        return fail(response, Utils::errorWithLocalizedDescription("Parameter 'port' is not a port: '" + *port + "'"));
    // A missing protocol means http. A given one is compared regardless of case but handed on as
    // written, so "HTTPS" reaches the descriptor in capitals.
    const std::string protocol = parameter(query, "protocol").value_or("http");
    if (!isScheme(protocol, "http") && !isScheme(protocol, "https"))
        return fail(response, Utils::errorWithLocalizedDescription("Parameter 'protocol' is neither http nor https"));
    auto descriptor = VNKRemoteControllerSubscriptionDescriptor::descriptorWithIdentifierNameHostPortProtocol(
        *identifier, *name, senderAddress, portNumber, protocol);
    // A request without "commandID" counts as command 0.
    const auto commandID = static_cast<uint64_t>(Utils::integerValue(Value(parameter(query, "commandID").value_or("0"))));
    // Lives on the heap and is shared with the block: when the wait times out this method returns,
    // yet the block may still run and write its answer. A local variable captured by reference
    // would be gone by then. The manager is copied for the same reason, so the block doesn't
    // depend on this handler.
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    auto manager = manager_;
    const bool finished = Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [manager, descriptor, commandID, accepted](const std::function<void()>& done) {
            if (manager) *accepted = manager->subscribeRemoteControllerWithDescriptorCommandID(descriptor, commandID);
            done();
        },
        commandTimeout_);
    // The timeout has to be tested first. After a timeout the flag is still false, and testing it
    // first would report a slow main thread as too many controllers.
    if (!finished) return fail(response, Utils::timeoutError(command));
    if (!*accepted) return fail(response, Utils::errorWithLocalizedDescription("Too many remote controllers"));
    return true;
}

VNKRemoteControlUnsubscribeCommandHandler::VNKRemoteControlUnsubscribeCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKRemoteControllerManager> manager)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), manager_(std::move(manager)) {}

// Ends the subscription of the controller named by the identifier header. The manager gives no
// result here, so the command succeeds as soon as the block has run, whether or not that
// identifier was subscribed.
bool VNKRemoteControlUnsubscribeCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary&, const Dictionary& headers, const std::optional<std::string>&,
    VNKRemoteControlCommandResponse& response) {
    auto identifier = Utils::stringValue(headers, VNKRemoteControlClientIdentifierHeader);
    if (!identifier) return fail(response, Utils::errorWithMissingHeader(VNKRemoteControlClientIdentifierHeader));
    auto manager = manager_;
    const bool finished = Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [manager, identifier = *identifier](const std::function<void()>& done) {
            if (manager) manager->unsubscribeRemoteControllerWithIdentifier(identifier);
            done();
        },
        commandTimeout_);
    if (!finished) return fail(response, Utils::timeoutError(command));
    return true;
}

VNKRemoteControlPollCommandHandler::VNKRemoteControlPollCommandHandler(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                                                       std::shared_ptr<VNKRemoteControllerManager> manager)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), manager_(std::move(manager)) {}

// Answers one request with the current timelines as XML instead of posting them to the controller.
// With "wait" set the manager may hold the completion back, so the request thread is bounded by
// pollTimeout_ here and not by the commandTimeout_ that the other handlers use.
bool VNKRemoteControlPollCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string&, const Dictionary& query, const Dictionary& headers, const std::optional<std::string>& senderAddress,
    VNKRemoteControlCommandResponse& response) {
    auto name = Utils::stringValue(headers, VNKRemoteControlDeviceNameHeader);
    if (!name) return fail(response, Utils::errorWithMissingHeader(VNKRemoteControlDeviceNameHeader));
    auto identifier = Utils::stringValue(headers, VNKRemoteControlClientIdentifierHeader);
    if (!identifier) return fail(response, Utils::errorWithMissingHeader(VNKRemoteControlClientIdentifierHeader));
    const bool wait = Utils::boolValue(query.objectForKey("wait"));
    const auto commandID = static_cast<uint64_t>(Utils::integerValue(query.objectForKey("commandID")));
    const bool includeMetadata = Utils::boolValue(query.objectForKey("includeMetadata"));
    struct Result {
        // Written by the completion on whichever thread it arrives, read by the request thread.
        // The flag starts false, so a poll that never completes counts as failed.
        std::mutex mutex;
        std::string xml;
        bool ok = false;
    };
    auto result = std::make_shared<Result>();
    auto manager = manager_;
    const bool finished = Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [=, identifier = *identifier, name = *name](std::function<void()> done) {
            // Without a manager the block still has to call done, or the request thread would sit
            // out the whole timeout. Since ok stays false, the answer is the polling error.
            if (!manager) return done();
            manager->pollTimelinesForRemoteControllerShouldIncludeMetadataIdentifierNameCommandIDShouldWaitSenderAddressCompletionHandler(
                includeMetadata, identifier, name, commandID, wait, senderAddress,
                [result, done](const std::shared_ptr<VNKTimelineContainer>& container, const platform::ErrorPtr& error) {
                    {
                        std::lock_guard lock(result->mutex);
                        // Success depends on the error alone. No error and no container is logged
                        // but still counts as success, and the controller then gets an empty body.
                        result->ok = !error;
                        if (!error && container) result->xml = container->XMLDocument().XMLString();
                        if (!error && !container) VN_LOG_ERROR("pollTimelineContainer");
                    }
                    done();
                });
        },
        pollTimeout_);
    // The lock is needed even after the wait has ended, since a completion that missed the timeout
    // may be writing the result at this moment. A timeout and an error from the manager give the
    // controller the same message.
    std::lock_guard lock(result->mutex);
    if (!finished || !result->ok) return fail(response, Utils::errorWithLocalizedDescription("Timeline polling failed"));
    response = VNKRemoteControlCommandResponse::responseWithDataContentType(result->xml, "text/xml");
    return true;
}

// MARK: - "playback"

VNKRemoteControlBasicPlaybackCommandHandler::VNKRemoteControlBasicPlaybackCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKPlayer> player)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), player_(std::move(player)) {}

// These names must stay in step with the chain of comparisons in the method below: a command
// listed here but not handled there is answered with "Unknown playback command".
bool VNKRemoteControlBasicPlaybackCommandHandler::canHandleCommand(const std::string& command) const {
    static const std::set<std::string> commands = {"play",        "pause",    "stop",   "skipNext", "skipPrevious",
                                                   "stepForward", "stepBack", "seekTo", "skipTo",   "refreshPlayQueue"};
    return commands.count(command) > 0;
}

// Runs one command for each requested content type in turn, and fails only if it failed for all of
// them. A "pause" without a type goes to 3, 2 and 1; if just type 2 can be paused, failures ends
// at 2 of 3 and the command succeeds. With "type" naming a single content type, one failure is
// enough. The waits follow one another, so three types can hold the request thread for up to three
// timeouts.
bool VNKRemoteControlBasicPlaybackCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary& query, const Dictionary&, const std::optional<std::string>&,
    VNKRemoteControlCommandResponse& response) {
    const auto types = contentTypesForQueryParameters(query);
    size_t failures = 0;
    auto player = player_;
    for (int64_t type : types) {
        // The chain below only prepares the call and checks its parameters; nothing touches the
        // player until the wait further down. As the query is the same for every type, a missing
        // parameter is found in the first round, before any content type has been changed.
        std::function<void(VNKPlayer::Completion)> call;
        if (command == "play") {
            call = [player, type](VNKPlayer::Completion c) { player->resumeWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "pause") {
            call = [player, type](VNKPlayer::Completion c) { player->pauseWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "stop") {
            call = [player, type](VNKPlayer::Completion c) {
                player->stopWithContentTypeReasonCompletionHandler(type, VNKPlaybackStopReason::Stopped, std::move(c));
            };
        } else if (command == "skipNext") {
            call = [player, type](VNKPlayer::Completion c) { player->skipNextWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "skipPrevious") {
            call = [player, type](VNKPlayer::Completion c) { player->skipPreviousWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "stepForward") {
            call = [player, type](VNKPlayer::Completion c) { player->stepForwardWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "stepBack") {
            call = [player, type](VNKPlayer::Completion c) { player->stepBackWithContentTypeCompletionHandler(type, std::move(c)); };
        } else if (command == "seekTo") {
            // The offset comes in milliseconds and the player takes seconds: "90500" becomes 90.5,
            // and "-2000" becomes 0.0. Dividing by 1000.0 rather than 1000 keeps the fraction.
            auto offset = parameter(query, "offset");
            if (!offset) return fail(response, Utils::errorWithMissingParameter("offset"));
            // Positions before the start are the start: no engine can play from there.
            const double seconds = std::max(0.0, double(Utils::integerValue(Value(*offset))) / 1000.0);
            call = [player, type, seconds](VNKPlayer::Completion c) {
                player->seekToWithContentTypeCompletionHandler(seconds, type, std::move(c));
            };
        } else if (command == "skipTo") {
            auto key = parameter(query, "key");
            if (!key) return fail(response, Utils::errorWithMissingParameter("key"));
            call = [player, type, key = *key](VNKPlayer::Completion c) {
                // The queue is looked up inside the call, on the main thread, so the search sees
                // the queue as it is when the command runs. The first item with the key wins if
                // the key occurs twice, and the skip uses the queue's own content type, not the
                // one asked for. Without a "type", all three queues are searched and those without
                // the item stay where they are.
                auto queue = player->playQueueWithContentType(type);
                if (queue) {
                    for (auto& item : queue->content()) {
                        if (item && item->key == key)
                            return player->skipToWithContentTypeCompletionHandler(item, queue->contentType(), std::move(c));
                    }
                }
                c(nullptr);  // an item not in the queue counts as done
            };
        } else if (command == "refreshPlayQueue") {
            auto playQueueID = parameter(query, "playQueueID");
            if (!playQueueID) return fail(response, Utils::errorWithMissingParameter("playQueueID"));
            call = [player, type, id = *playQueueID](VNKPlayer::Completion c) {
                player->refreshPlayQueueWithIDContentTypeCompletionHandler(id, type, std::move(c));
            };
        } else {
            return fail(response, Utils::errorWithLocalizedDescription("Unknown playback command '" + command + "'"));
        }
        // Each content type's own outcome: a completion that comes after the wait gave up lands
        // there and is never counted for another type.
        auto outcome = std::make_shared<ErrorList>();
        // Takes done by value, because the completion keeps a copy that can outlive this block.
        const bool finished = Utils::performOnMainThreadAndWait(
            mainThreadScheduler_,
            [call, outcome](std::function<void()> done) {
                // The player may complete more than once or never; only the first counts.
                auto once = std::make_shared<std::once_flag>();
                call([outcome, done, once](const platform::ErrorPtr& error) {
                    std::call_once(*once, [&] {
                        outcome->add(error);
                        done();
                    });
                });
            },
            commandTimeout_);
        // A type that never completes counts as failed just like one that reports an error.
        if (!finished || outcome->count() > 0) ++failures;
    }
    // The list of types is never empty, so this can't be true by way of 0 == 0. The message names
    // the types tried, for example "(3, 2, 1)" when the query gave none.
    if (failures == types.size()) {
        std::string list;
        for (int64_t type : types) list += (list.empty() ? "" : ", ") + std::to_string(type);
        return fail(response,
                    Utils::errorWithLocalizedDescription("Error processing '" + command + "' command on content types (" + list + ")"));
    }
    return true;
}

VNKRemoteControlPlaybackParametersCommandHandler::VNKRemoteControlPlaybackParametersCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKPlayer> player)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), player_(std::move(player)) {}

// Sets volume, shuffle and repeat, each only if the query names it. With none of them given the
// command changes nothing and succeeds. The setters are called without a completion, so success
// means that the calls were made, not that the player confirmed them.
bool VNKRemoteControlPlaybackParametersCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary& query, const Dictionary&, const std::optional<std::string>&,
    VNKRemoteControlCommandResponse& response) {
    auto volume = parameter(query, "volume");
    auto shuffle = parameter(query, "shuffle");
    auto repeat = parameter(query, "repeat");
    // The player's queues know none, one and all; any other number left them in a mode that the
    // player's own repeat button could not step out of.
    if (repeat) {
        // Checked before the loop, so that a request with a good volume and a bad repeat mode is
        // refused as a whole and doesn't leave the volume changed.
        const int64_t mode = Utils::integerValue(Value(*repeat));
        if (mode < VNKPlayQueueRepeatModeNone || mode > VNKPlayQueueRepeatModeAll)
            return fail(response, Utils::errorWithLocalizedDescription("Parameter 'repeat' is not a repeat mode: '" + *repeat + "'"));
    }
    auto player = player_;
    for (int64_t type : contentTypesForQueryParameters(query)) {
        const bool finished = Utils::performOnMainThreadAndWait(
            mainThreadScheduler_,
            [=](const std::function<void()>& done) {
                // A level below 0 is silence, not a wrap-around to the loudest level.
                if (volume)
                    player->setVolumeWithContentType(static_cast<uint64_t>(std::max<int64_t>(0, Utils::integerValue(Value(*volume)))),
                                                     type);
                // Only the lowest bit decides: "1" turns shuffle on, "0" turns it off, and "2"
                // would turn it off as well.
                if (shuffle) player->setShuffleWithContentType((Utils::integerValue(Value(*shuffle)) & 1) == 1, type);
                if (repeat) player->setRepeatWithContentType(Utils::integerValue(Value(*repeat)), type);
                done();
            },
            commandTimeout_);
        // Unlike the basic playback commands, the first timeout ends the command. Content types
        // already handled keep their new values, and the remaining ones are not tried.
        if (!finished) return fail(response, Utils::timeoutError(command));
    }
    return true;
}

VNKRemoteControlSetStreamsCommandHandler::VNKRemoteControlSetStreamsCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKPlayer> player)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), player_(std::move(player)) {}

// Selects the streams named in the query for each content type. Every selection gets its own wait,
// so a request with all three parameters and no "type" makes nine in a row, each bounded by
// commandTimeout_.
bool VNKRemoteControlSetStreamsCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary& query, const Dictionary&, const std::optional<std::string>&,
    VNKRemoteControlCommandResponse& response) {
    // Pairs each parameter with the stream type number the player expects. The order of the
    // entries is the order in which selections are sent: audio, subtitles, video.
    const std::pair<const char*, int64_t> streams[] = {{"audioStreamID", 2}, {"subtitleStreamID", 3}, {"videoStreamID", 1}};
    auto player = player_;
    for (int64_t type : contentTypesForQueryParameters(query)) {
        for (const auto& [name, streamType] : streams) {
            auto value = parameter(query, name);
            // A parameter that is missing leaves that kind of stream as it is; it is not a request
            // to turn it off.
            if (!value) continue;
            const int64_t streamID = Utils::integerValue(Value(*value));
            // A content type without an engine never completes a selection: the bound ends the
            // wait, and the player's result is not examined either way.
            Utils::performOnMainThreadAndWait(
                mainThreadScheduler_,
                [player, type, streamID, streamType = streamType](std::function<void()> done) {
                    // The completion may arrive more than once or after the wait has ended. The
                    // flag is shared with it, so done runs at most once however often it is
                    // called.
                    auto once = std::make_shared<std::once_flag>();
                    player->selectStreamWithIDWithTypeContentTypeCompletionHandler(
                        streamID, streamType, type, [done, once](const platform::ErrorPtr&) { std::call_once(*once, done); });
                },
                commandTimeout_);
        }
    }
    (void)command;
    (void)response;
    // The response is left as the caller passed it in, and the command succeeds even if no stream
    // was named.
    return true;
}

VNKRemoteControlPlayMediaCommandHandler::VNKRemoteControlPlayMediaCommandHandler(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, std::shared_ptr<VNKRemoteControlServerProvider> serverProvider,
    std::shared_ptr<VNKPlayer> player)
    : VNKRemoteControlCommandHandlerBase(schedulerFactory), serverProvider_(std::move(serverProvider)), player_(std::move(player)) {}

// Called when playMedia got no usable container from a server that was unknown before the command.
// A null server gives a null device, so the identifier is forgotten in that case too. The result
// of the wait is ignored, because the command is about to fail anyway.
void VNKRemoteControlPlayMediaCommandHandler::forgetServerMadeInVain(const std::shared_ptr<VNKServer>& server,
                                                                     const std::string& identifier) {
    // A server that answers stays for the next command; one that never did would hold its
    // connection's session until the account changes, one more for every identifier named.
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(server);
    if (device && device->activeConnection()) return;
    auto provider = serverProvider_;
    Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [provider, identifier](const std::function<void()>& done) {
            if (provider) provider->forgetTransientServerWithIdentifier(identifier);
            done();
        },
        commandTimeout_);
}

// Finds the server, fetches the container from it, builds a play request and starts it, in that
// order, since each step needs the result of the one before. The request thread stays blocked
// throughout and waits up to three times: for the server, for the container, and then either for
// playback to start or for a useless server to be dropped.
bool VNKRemoteControlPlayMediaCommandHandler::processCommandWithQueryParametersHeadersSenderAddressResponse(
    const std::string& command, const Dictionary& query, const Dictionary&, const std::optional<std::string>&,
    VNKRemoteControlCommandResponse& response) {
    std::map<std::string, std::string> required;
    // The parameters are checked in this order, and the error names the first one missing.
    for (const char* name : {"machineIdentifier", "address", "port", "key"}) {
        auto value = parameter(query, name);
        if (!value) return fail(response, Utils::errorWithMissingParameter(name));
        required[name] = *value;
    }
    const int64_t port = Utils::integerValue(Value(required["port"]));
    if (!Utils::isPortNumber(port))
        return fail(response, Utils::errorWithLocalizedDescription("Parameter 'port' is not a port: '" + required["port"] + "'"));
    const std::string key = required["key"];
    // Without a container key the item's own key is fetched as the container, and the item is then
    // looked for in what comes back.
    const std::string containerKey = parameter(query, "containerKey").value_or(key);
    const std::string protocol = parameter(query, "protocol").value_or("http");
    const auto token = parameter(query, "token");
    uint64_t play;
    {
        // The place in the order is taken on arrival, before any waiting, so it reflects when the
        // commands came in and not how fast their servers answer. If A arrives before B but B's
        // container loads first, B plays, and A later finds itself older and gives way. Commands
        // may run on several request threads at once, hence the mutex.
        std::lock_guard lock(playsMutex_);
        play = plays_.start();
    }

    // 1. The server, found or made on the main thread.
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<VNKServer> server;
        bool madeForCommand = false;
        std::shared_ptr<VNKContainer> container;
        platform::ErrorPtr playError;
        bool overtaken = false;
    };
    // Shared by all the steps below and by their completions, any of which may come after its wait
    // has ended. Such a late one writes into this object instead of into a stack frame that no
    // longer exists.
    auto shared = std::make_shared<Shared>();
    auto provider = serverProvider_;
    // The result is not checked here. After a timeout or without a provider the server is still
    // null, so no source is found, no container is fetched, and the command ends in the container
    // error below.
    Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [=](std::function<void()> done) {
            if (!provider) return done();
            // Has to be asked before the server is requested, since that call may create one and
            // the answer would then no longer tell whether this command was the cause.
            const bool made = !provider->knowsServerWithIdentifier(required.at("machineIdentifier"));
            {
                std::lock_guard lock(shared->mutex);
                shared->madeForCommand = made;
            }
            auto once = std::make_shared<std::once_flag>();
            provider->serverWithIdentifierAddressPortProtocolTokenCompletionHandler(
                required.at("machineIdentifier"), required.at("address"), port, protocol, token,
                [shared, done, once](const std::shared_ptr<VNKServer>& server) {
                    std::call_once(*once, [&] {
                        {
                            std::lock_guard lock(shared->mutex);
                            shared->server = server;
                        }
                        done();
                    });
                });
        },
        commandTimeout_);
    std::shared_ptr<VNKContentSource> source;
    {
        // Only these two kinds of device supply a content source here. For any other server, or
        // none, the source stays null and the fetch is skipped.
        std::lock_guard lock(shared->mutex);
        if (auto device = std::dynamic_pointer_cast<VNKServerDevice>(shared->server))
            source = device->defaultContentSource();
        else if (auto cloud = std::dynamic_pointer_cast<VNKCloudDevice>(shared->server))
            source = cloud->defaultContentSource();
    }

    // 2. The container at the container key.
    if (source) {
        Utils::performOnMainThreadAndWait(
            mainThreadScheduler_,
            [=](std::function<void()> done) {
                auto once = std::make_shared<std::once_flag>();
                source->containerWithPathCompletionHandler(
                    containerKey, [shared, done, once](const std::shared_ptr<VNKNetworkTask>&,
                                                       const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
                        std::call_once(*once, [&] {
                            {
                                std::lock_guard lock(shared->mutex);
                                // An error leaves the container null, which is handled below
                                // together with a timeout and an empty container.
                                if (!error) shared->container = container;
                            }
                            done();
                        });
                    });
            },
            commandTimeout_);
    }
    std::shared_ptr<VNKContainer> container;
    std::shared_ptr<VNKServer> server;
    bool madeForCommand = false;
    {
        // Copied out under the lock so that the rest of the method works with fixed values: a
        // container that arrives after this point no longer affects the command.
        std::lock_guard lock(shared->mutex);
        container = shared->container;
        server = shared->server;
        madeForCommand = shared->madeForCommand;
    }
    if (!container || container->metadata().empty()) {
        // A server that was known before this command is left alone, even if it failed to deliver
        // the container.
        if (madeForCommand) forgetServerMadeInVain(server, required.at("machineIdentifier"));
        return fail(response,
                    Utils::errorWithLocalizedDescription("The container '" + containerKey + "' couldn't be retrieved or is empty"));
    }

    // Playback needs exactly one content type, so a missing "type" is not widened to all three as
    // it is for the other commands. It is taken from the container's first entry instead, and
    // stays 0 if that entry isn't a VNKMetadata.
    int64_t contentType = 0;
    if (auto text = parameter(query, "type"))
        contentType = VNKValueTransformers::transform(VNKTimelineTypeStringToContentTypeTransformer, Value(*text)).intValue();
    if (contentType == 0)
        if (auto first = std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front())) contentType = first->contentType();
    // An offset before the start would become the item's view offset, where playback begins and
    // what the player reports as its position; such an item starts at its beginning instead.
    const double viewOffset =
        parameter(query, "offset") ? std::max(0.0, double(Utils::integerValue(Value(*parameter(query, "offset")))) / 1000.0) : 0.0;
    // Stays null without "mediaIndex", and the request is then given null options, which states no
    // preference.
    std::shared_ptr<VNKMediaSelectionOptions> options;
    if (auto index = parameter(query, "mediaIndex"))
        options = VNKMediaSelectionOptions::initWithPreferredMediaIndex(static_cast<uint64_t>(Utils::integerValue(Value(*index))));

    std::shared_ptr<VNKPlayRequest> request;
    // Tests for a prefix: rfind with start position 0 can match only at the beginning. A container
    // key of "/playQueues/42" gives the queue ID "42", the text after the last slash, and the
    // queue is restored by that ID. Any other container gets a virtual queue built from its
    // contents.
    if (containerKey.rfind("/playQueues", 0) == 0) {
        const std::string playQueueID = containerKey.substr(containerKey.find_last_of('/') + 1);
        auto restore = vn::make<VNKRestorePlayQueuePlayRequest>(source, contentType, playQueueID, VNKAppContext::companionContext());
        // The key travels with the request and is not looked up in the container here, so a key
        // that is not among the fetched entries doesn't stop a queue from being restored.
        restore->setKey(key);
        request = restore;
    } else {
        std::shared_ptr<VNKMetadata> item;
        // Looks for the exact key among the container's entries first. If none has it, the first
        // child that is a VNKMetadata is played instead, so a key that names the container itself
        // starts with its first playable child. The command fails only if there is no such child
        // either.
        for (auto& model : container->metadata()) {
            auto metadata = std::dynamic_pointer_cast<VNKMetadata>(model);
            if (metadata && metadata->key == key) {
                item = metadata;
                break;
            }
        }
        if (!item)
            for (auto& child : container->allChildren())
                if ((item = std::dynamic_pointer_cast<VNKMetadata>(child))) break;
        if (!item)
            return fail(response,
                        Utils::errorWithLocalizedDescription("Couldn't get metadata '" + key + "' from container '" + containerKey + "'"));
        request = vn::make<VNKVirtualPlayQueuePlayRequest>(source, container, item, contentType, VNKAppContext::companionContext());
    }
    request->setMediaSelectionOptions(options);
    // The start type tells the request to begin at the offset set on the next line, so the two
    // belong together. The offset is in seconds: "offset=90500" gives 90.5, and a query without
    // one gives 0.0, the beginning.
    request->setStartType(VNKPlayRequestStartTypeOtherOffset);
    request->setOtherOffset(viewOffset);

    auto player = player_;
    // The block uses plays_ and its mutex and may run after this method has timed out and
    // returned, so it holds the handler itself. This requires the handler to be owned by a
    // shared_ptr.
    auto self = std::static_pointer_cast<VNKRemoteControlPlayMediaCommandHandler>(shared_from_this());
    const bool finished = Utils::performOnMainThreadAndWait(
        mainThreadScheduler_,
        [=](std::function<void()> done) {
            bool overtaken;
            {
                // A command sent after this one already plays its item: the controller's last
                // choice stands.
                std::lock_guard lock(self->playsMutex_);
                // Testing and taking the turn happen under one lock, so no other command can get
                // in between. The turn is taken before playback starts, not when it completes;
                // otherwise an older command could still start while this one is loading. The lock
                // is released before the player is called.
                overtaken = self->plays_.isOlder(play);
                if (!overtaken) self->plays_.take(play);
            }
            if (overtaken) {
                {
                    std::lock_guard lock(shared->mutex);
                    shared->overtaken = true;
                }
                // Being overtaken is reported through the shared flag, and done is still called so
                // that the request thread is released at once with the right message rather than a
                // timeout.
                return done();
            }
            auto once = std::make_shared<std::once_flag>();
            player->playWithRequestCompletionHandler(request, [shared, done, once](const auto&, const platform::ErrorPtr& error) {
                std::call_once(*once, [&] {
                    {
                        std::lock_guard lock(shared->mutex);
                        shared->playError = error;
                    }
                    done();
                });
            });
        },
        commandTimeout_);
    if (!finished) return fail(response, Utils::timeoutError(command));
    // Held while the outcome is read, as the completion may have run on another thread. Being
    // overtaken is checked first because in that case the player was never called and playError
    // says nothing.
    std::lock_guard lock(shared->mutex);
    if (shared->overtaken)
        return fail(response, Utils::errorWithLocalizedDescription("Couldn't play metadata: a later 'playMedia' command came first"));
    if (shared->playError) return fail(response, Utils::errorWithLocalizedDescription("Couldn't play metadata"));
    return true;
}

// Builds the table from controller name to its handlers, each list being the candidates for that
// controller's commands. One handler object serves all commands of its kind, and playMedia depends
// on this: the order of plays is kept in the handler, so creating a new one per request would lose
// track of which command came last.
VNKRemoteControlCommandHandlers VNKRemoteControlCommandHandlersForPlayer(
    const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory, const std::shared_ptr<VNKPlayer>& player,
    const std::shared_ptr<VNKRemoteControllerManager>& manager, const std::shared_ptr<VNKRemoteControlServerProvider>& serverProvider) {
    VNKRemoteControlCommandHandlers handlers;
    handlers["timeline"] = {vn::make<VNKRemoteControlSubscribeCommandHandler>(schedulerFactory, manager),
                            vn::make<VNKRemoteControlUnsubscribeCommandHandler>(schedulerFactory, manager),
                            vn::make<VNKRemoteControlPollCommandHandler>(schedulerFactory, manager)};
    handlers["playback"] = {vn::make<VNKRemoteControlPlayMediaCommandHandler>(schedulerFactory, serverProvider, player),
                            vn::make<VNKRemoteControlBasicPlaybackCommandHandler>(schedulerFactory, player),
                            vn::make<VNKRemoteControlPlaybackParametersCommandHandler>(schedulerFactory, player),
                            vn::make<VNKRemoteControlSetStreamsCommandHandler>(schedulerFactory, player)};
    return handlers;
}
