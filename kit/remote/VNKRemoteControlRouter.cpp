/*
 * Checks a remote-control request and passes it to the first registered handler of its controller
 * that accepts the command. The checks run in a fixed order: target header, own identifier, path
 * length, news block, handler. The first one that fails writes an error into the response and ends
 * the request. Once a handler is found, the command number is passed to the controller registry on
 * the main thread while the request thread waits, and then the handler runs on the request thread.
 * The helpers read loosely typed header and query values, split paths and build the errors.
 */
#include "kit/remote/VNKRemoteControlRouter.h"

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKScheduler.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKRemoteControlCommandResponse VNKRemoteControlCommandResponse::responseWithError(platform::ErrorPtr error) {
    VNKRemoteControlCommandResponse response;
    response.error = std::move(error);
    return response;
}

VNKRemoteControlCommandResponse VNKRemoteControlCommandResponse::responseWithDataContentType(std::string data, std::string contentType) {
    VNKRemoteControlCommandResponse response;
    response.hasData = true;
    response.data = std::move(data);
    response.contentType = std::move(contentType);
    return response;
}

// Domain and code are the same for each error made here, so a caller can tell them apart only by
// their text.
platform::ErrorPtr VNKRemoteControlRouterUtils::errorWithLocalizedDescription(const std::string& text) {
    Dictionary userInfo;
    userInfo.setObjectForKey(Value(text), platform::LocalizedDescriptionKey);
    return platform::Error::make(kRemoteControlRouterErrorDomain, 1, std::move(userInfo));
}

platform::ErrorPtr VNKRemoteControlRouterUtils::errorWithMissingHeader(const std::string& header) {
    return errorWithLocalizedDescription("Header '" + header + "' not found");
}

platform::ErrorPtr VNKRemoteControlRouterUtils::errorWithMissingParameter(const std::string& parameter) {
    return errorWithLocalizedDescription("Parameter '" + parameter + "' not found");
}

platform::ErrorPtr VNKRemoteControlRouterUtils::timeoutError(const std::string& command) {
    return errorWithLocalizedDescription("Timed out waiting for '" + command + "' to finish");
}

// Text comes back unchanged and a number as its description; a value of another kind gives none,
// which the router reports as a missing header.
std::optional<std::string> VNKRemoteControlRouterUtils::stringValue(const Dictionary& dictionary, const std::string& key) {
    Value value = dictionary.objectForKey(key);
    if (auto text = value.string()) return *text;
    if (value.isNumber()) return value.description();
    return std::nullopt;
}

// "/player/playback/play" gives "/", "player", "playback", "play", which is why the router finds
// the controller at index 2 and the command at index 3. Doubled and trailing slashes add no
// component, and an empty path gives an empty list.
std::vector<std::string> VNKRemoteControlRouterUtils::pathComponents(const std::string& path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/') components.push_back("/");
    size_t start = 0;
    // After the last segment start becomes size + 1, which ends the loop. A path ending in a slash
    // makes one more round with start equal to size, and that round adds nothing.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

int64_t VNKRemoteControlRouterUtils::integerValue(const Value& value) {
    if (value.isNumber()) return value.intValue();
    auto text = value.string();
    // Read as the kit's other number texts are: past the 64-bit range, the nearest end of it.
    return text ? vnk_text::longLongValue(*text) : 0;
}

// "007" is true because the zeros are skipped and 7 is left; "0", "-" and blanks run out of
// characters and are false; " +yes" is true by its y. A value that is neither number nor text is
// false.
bool VNKRemoteControlRouterUtils::boolValue(const Value& value) {
    if (value.isNumber()) return value.intValue() != 0;
    auto text = value.string();
    if (!text) return false;
    size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    // Only one sign is skipped, so "--1" stops at the second sign and is false.
    if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) ++i;
    while (i < text->size() && (*text)[i] == '0') ++i;
    if (i >= text->size()) return false;
    char c = (*text)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool VNKRemoteControlRouterUtils::performOnMainThreadAndWait(const std::shared_ptr<VNKSerialScheduler>& mainThreadScheduler,
                                                             std::function<void(std::function<void()> done)> work, double seconds) {
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };
    // Shared with the done callback, because work may call it long after a timed-out wait has
    // returned and its stack frame is gone.
    auto state = std::make_shared<State>();
    auto done = [state] {
        // The flag is set under the mutex so that the change cannot fall between the waiter's test
        // and its sleep and be missed.
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->condition.notify_all();
    };
    // Waiting on the main thread for work queued to that same thread would block until the
    // timeout. Without a scheduler the work also runs inline, on whatever thread called.
    if (!mainThreadScheduler || platform::runtime::Runtime::isMainThread()) {
        work(done);
        std::lock_guard lock(state->mutex);
        return state->done;
    }
    // A timeout does not cancel the queued work: it can still run after this method has returned
    // false, so it must own or weakly hold what it uses.
    mainThreadScheduler->scheduleAsync([work = std::move(work), done] { work(done); });
    std::unique_lock lock(state->mutex);
    // The predicate covers spurious wakeups and a done that came before the wait began; its last
    // value is the result.
    return state->condition.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state->done; });
}

// The registry is held weakly, so the router does not keep it alive. A null factory leaves no
// scheduler, and main-thread work then runs inline.
VNKRemoteControlRouter::VNKRemoteControlRouter(const std::shared_ptr<VNKSchedulerFactory>& schedulerFactory,
                                               std::shared_ptr<VNKAppInfo> appInfo,
                                               std::shared_ptr<VNKRemoteControllerCommandIDs> remoteControllerManager)
    : appInfo_(std::move(appInfo)),
      remoteControllerManager_(remoteControllerManager),
      mainThreadScheduler_(schedulerFactory ? schedulerFactory->mainThreadScheduler() : nullptr) {}

bool VNKRemoteControlRouter::processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
    const std::vector<std::string>& pathComponents, const Dictionary& queryParameters, const Dictionary& headers,
    const std::optional<std::string>& senderAddress, VNKRemoteControlCommandResponse& response) {
    using Utils = VNKRemoteControlRouterUtils;
    // Replaces the whole response, so nothing put there earlier survives a refusal.
    auto fail = [&response](platform::ErrorPtr error) {
        response = VNKRemoteControlCommandResponse::responseWithError(std::move(error));
        return false;
    };
    auto target = Utils::stringValue(headers, VNKRemoteControlTargetClientIdentifierHeader);
    if (!target) return fail(Utils::errorWithMissingHeader(VNKRemoteControlTargetClientIdentifierHeader));
    // Without app info there is no identifier to match, so the request is refused as a mismatch.
    if (!appInfo_ || *target != appInfo_->clientIdentifier())
        return fail(Utils::errorWithLocalizedDescription(VNKRemoteControlTargetClientIdentifierHeader +
                                                         " header value and my client identifier don't match"));
    // Guards the reads of index 2 and 3 below.
    if (pathComponents.size() < 4)
        return fail(Utils::errorWithLocalizedDescription("Insuficient path components. Expected path like /player/controller/command"));
    const std::string& controller = pathComponents[2];
    const std::string& command = pathComponents[3];
    // The news block covers the "playback" controller alone; commands for other controllers go on.
    if (controller == "playback" && isDisabledForNews())
        return fail(Utils::errorWithLocalizedDescription("Vorn Companion is not available during News playback."));
    std::shared_ptr<VNKRemoteControlControllerCommandHandler> handler;
    // Handlers are asked in the order they were registered, so when two accept a command the
    // earlier one gets it. Empty entries are skipped.
    if (auto it = commandHandlers_.find(controller); it != commandHandlers_.end()) {
        for (auto& candidate : it->second) {
            if (candidate && candidate->canHandleCommand(command)) {
                handler = candidate;
                break;
            }
        }
    }
    if (!handler)
        return fail(Utils::errorWithLocalizedDescription("Unknown command '" + command + "' for controller '" + controller + "'"));
    auto commandID = Utils::stringValue(queryParameters, "commandID");
    auto client = Utils::stringValue(headers, VNKRemoteControlClientIdentifierHeader);
    // Reached only with a handler found, so a refused command leaves no number behind. A number
    // without a client identifier has nobody to be filed under and is left out.
    if (commandID && client) {
        const auto number = static_cast<uint64_t>(Utils::integerValue(Value(*commandID)));
        std::weak_ptr<VNKRemoteControllerCommandIDs> weak = remoteControllerManager_;
        Utils::performOnMainThreadAndWait(
            mainThreadScheduler_,
            [weak, number, identifier = *client](const std::function<void()>& done) {
                // done is called even when the registry is gone; otherwise the request would wait
                // out the full 30 seconds. The result of the wait is not used, so the command runs
                // either way.
                if (auto manager = weak.lock()) manager->setCommandIDForIdentifier(number, identifier);
                done();
            },
            Utils::kCommandTimeout);
    }
    return handler->processCommandWithQueryParametersHeadersSenderAddressResponse(command, queryParameters, headers, senderAddress,
                                                                                  response);
}
