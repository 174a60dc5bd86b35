/*
 * Finds or makes the server that an identifier names and hands it to a completion. The account
 * service is answered at once; a known server is first given time to activate, then is either the
 * answer itself or lends its connection details to a transient one; other identifiers go to the
 * transient provider. Known and transient servers pass through one last wait for activation and
 * device state before the completion sees them. The identifiers of transient servers sit in a
 * mutex-guarded list that limits how many are kept.
 */
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientServerFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <mutex>

namespace {

// The lookup owns copies of its texts, because the step that uses it may run after an activation,
// when the caller's references are gone.
struct Lookup {
    std::string identifier, name, host;
    std::optional<std::string> URI;
    int64_t port = 0;
    bool secure = false;
    std::optional<std::string> token;
};

// A device's state follows its connection only after the device's short debounce, and the music
// engine refuses to start on a server whose state is not online yet. A server that a command
// has just made or woken is therefore handed on once its state has caught up with its active
// connection (any change of state will do: a connection lost meanwhile is the engine's to
// report), or after a bound should the state never move.
constexpr double kStateCatchUpBound = 1.0;

void finishWhenStateCaughtUp(const std::shared_ptr<VNKDeviceBase>& device, const std::shared_ptr<VNKServer>& server,
                             const VNKRemoteControlServerProvider::ServerCompletion& completion) {
    // A device that is online needs no wait, and without an active connection there is nothing for
    // its state to catch up with.
    if (device->state() == VNKDeviceState::Online || !device->activeConnection()) return completion(server);
    struct Wait {
        // The observer, the second state check and the timer can each call finish; the flag lets
        // only the first of them reach the completion.
        std::once_flag once;
        platform::runtime::ObservationToken observation;
    };
    auto wait = std::make_shared<Wait>();
    // Runs on the main thread; ending the observation there breaks the cycle through its handler.
    auto finish = [wait, server, completion] {
        std::call_once(wait->once, [&] {
            wait->observation.invalidate();
            completion(server);
        });
    };
    // The handler only queues finish on the main queue, so the observation is not ended from
    // inside its own notification.
    wait->observation = server->addObserverForKeyPath(
        "state", platform::runtime::KeyValueObservingOptionNew,
        [finish](const auto&, const auto&, const auto&) { platform::dispatch::DispatchQueue::main()->async(finish); });
    // The state may have turned online between the first check and the start of the observation,
    // and such a change would not be reported to the new observer.
    if (device->state() == VNKDeviceState::Online) return finish();
    // After one second the server is handed on in whatever state it has. If finish has already
    // run, this late call does nothing.
    platform::dispatch::dispatchAfter(kStateCatchUpBound, platform::dispatch::DispatchQueue::main(), finish);
}

// Calls the completion once, after the server's activation.
void finishWithServer(const std::shared_ptr<VNKServer>& server, const VNKRemoteControlServerProvider::ServerCompletion& completion) {
    if (!server) return completion(nullptr);
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(server);
    // A server that is not a device has no activation to wait for and is passed on directly.
    if (!device) return completion(server);
    // The activation error is ignored here, so a server reaching the completion may still be one
    // that failed to connect.
    device->whenActivationComplete(
        [device, server, completion](const platform::ErrorPtr&) { finishWhenStateCaughtUp(device, server, completion); });
}

}  // namespace

void VNKRemoteControlServerProvider::serverWithIdentifierAddressPortProtocolTokenCompletionHandler(const std::string& identifier,
                                                                                                   const std::string& address, int64_t port,
                                                                                                   const std::string& protocol,
                                                                                                   const std::optional<std::string>& token,
                                                                                                   ServerCompletion completion) {
    serverWithIdentifierNameAddressPortProtocolTokenCompletionHandler(identifier, "transient-server-" + identifier, address, port, protocol,
                                                                      token, std::move(completion));
}

void VNKRemoteControlServerProvider::serverWithIdentifierNameAddressPortProtocolTokenCompletionHandler(
    const std::string& identifier, const std::string& name, const std::string& address, int64_t port, const std::string& protocol,
    const std::optional<std::string>& token, ServerCompletion completion) {
    if (!completion) completion = [](const std::shared_ptr<VNKServer>&) {};
    if (identifier == "node" || identifier == "myVorn") return completion(cloud_);
    Lookup lookup{identifier, name, address, std::nullopt, port, protocol == "https", token};
    // For a secure address in the connection domain, the URI keeps the hostname while the host
    // becomes the IP address taken from it. In the other cases the URI stays unset and is passed
    // to the provider as an empty text.
    if (lookup.secure && VNKIsConnectionDomainHostname(address)) {
        lookup.URI = "https://" + address + ":" + std::to_string(port);
        lookup.host = VNKIPAddressFromHostname(address);
    }
    // A device that is not a VNKServerDevice counts as unknown here, and the lookup goes on to the
    // transient provider.
    auto known = serverManager_ ? std::dynamic_pointer_cast<VNKServerDevice>(serverManager_->deviceWithIdentifier(identifier)) : nullptr;
    auto transients = transientServerProvider_;
    // The lookup may outlive this provider while it waits for an activation. It then still
    // completes and only skips the bookkeeping of named servers.
    std::weak_ptr<VNKRemoteControlServerProvider> weak;
    if (auto self = weak_from_this().lock()) weak = std::static_pointer_cast<VNKRemoteControlServerProvider>(self);
    auto proceed = [weak, known, lookup, transients, completion]() mutable {
        // A known server is reached over its own connection: the address a controller named
        // never gets the token.
        if (known) {
            if (auto connection = known->connectionDescriptor()) {
                lookup.host = connection->host().value_or(lookup.host);
                lookup.URI = connection->URI();
                lookup.port = connection->port();
                lookup.secure = connection->isSecure();
            }
        }
        // Without a token the known server itself is the answer. With one, a transient server is
        // asked for under the same identifier, using that token.
        if (known && !lookup.token) return finishWithServer(known, completion);
        if (!transients) return completion(nullptr);
        // Must come before the request to the provider: the note checks whether a transient server
        // already exists, and one made by this very lookup would be taken for somebody else's.
        if (auto me = weak.lock()) me->noteTransientServerNamed(lookup.identifier);
        transients->transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
            lookup.identifier, lookup.name, lookup.host, lookup.URI.value_or(""), lookup.port, lookup.secure, lookup.token,
            [completion](const std::shared_ptr<VNKServerDevice>& server) { finishWithServer(server, completion); });
    };
    // The connection is read inside proceed, so a known server that is not online first gets the
    // chance to activate and have one.
    if (!known || known->state() == VNKDeviceState::Online) return proceed();
    known->whenActivationComplete([proceed](const platform::ErrorPtr&) mutable { proceed(); });
}

bool VNKRemoteControlServerProvider::knowsServerWithIdentifier(const std::string& identifier) const {
    if (identifier == "node" || identifier == "myVorn" || !serverManager_) return true;
    return serverManager_->deviceWithIdentifier(identifier) || serverManager_->deviceWithIdentifierTransient(identifier, true);
}

void VNKRemoteControlServerProvider::noteTransientServerNamed(const std::string& identifier) {
    // Filled under the lock and worked off after it, so the mutex is not held while the provider
    // lets a server go, which can wait on other schedulers.
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(namedMutex_);
        auto at = std::find(named_.begin(), named_.end(), identifier);
        // A transient server that something else made is not ours to let go.
        if (at == named_.end() && serverManager_ && serverManager_->deviceWithIdentifierTransient(identifier, true)) return;
        // Removing the old entry before adding the new one keeps each identifier in the list once.
        if (at != named_.end()) named_.erase(at);
        named_.push_back(identifier);
        while (named_.size() > kMaximumTransientServers) {
            dropped.push_back(named_.front());
            named_.pop_front();
        }
    }
    for (const auto& old : dropped) {
        VN_LOG_INFO("Letting go of the transient server " + old + ": newer servers were named since");
        if (transientServerProvider_) transientServerProvider_->forgetTransientServerWithIdentifier(old);
    }
}

void VNKRemoteControlServerProvider::forgetTransientServerWithIdentifier(const std::string& identifier) {
    {
        // The name leaves the list first, so it no longer takes one of the eight places. The
        // provider is told even when the name was not in the list.
        std::lock_guard lock(namedMutex_);
        named_.erase(std::remove(named_.begin(), named_.end(), identifier), named_.end());
    }
    if (transientServerProvider_) transientServerProvider_->forgetTransientServerWithIdentifier(identifier);
}
