/*
 * Adds to the device manager what concerns servers: choosing a content source, finding a server
 * that can transcode, and reporting each new server selection as a metrics event. A selection
 * passes from _selectDevice, if need be through a watch for the first connection, to
 * prepareToSendMetricsSelectServerEvent, which sends at once or after a delay. The watch
 * generation and the last server considered for an event are shared by these steps and decide
 * whether a late callback still counts. Before sending, the selection is compared once more with
 * the server the event is about.
 */
#include "kit/servermanager/VNKServerManager.h"

#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/base/MainThread.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKServerManager::VNKServerManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                                   std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                                   std::shared_ptr<VNKDeviceProvider> deviceProvider, DevicePtr localDevice,
                                   std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer,
                                   std::shared_ptr<VNKMetricsEventProvider> metrics)
    : VNKDeviceManager(std::move(name), std::move(storageController), std::move(resourceControllers), std::move(deviceProvider),
                       std::move(localDevice), std::move(serviceAdvertizer)),
      metrics_(std::move(metrics)) {}

void VNKServerManager::init() {
    // The base selects devices while it starts, which already reaches the selection event.
    selectedServerMetricsEventDebouncer_ = VNKBlockDebouncer::create();
    // Two seconds for selections the user did not make: if another server is selected within that
    // time, the pending event is dismissed, so a quick run of automatic selections reports at most
    // the last.
    selectedServerMetricsEventDebouncer_->setDelay(2.0);
    VNKDeviceManager::init();
}

VNKServerManager::~VNKServerManager() {
    // The debouncer exists only once init has run, hence the test. An event still waiting is
    // dropped, not sent.
    if (selectedServerMetricsEventDebouncer_) selectedServerMetricsEventDebouncer_->dismissBlock();
}

std::vector<std::string> VNKServerManager::keyPathsForServiceAdvertizerSettings() const {
    static const std::vector<std::string> keyPaths{"localServer.shareLocalAssets", "localServer.shareSyncedContent"};
    return keyPaths;
}

Dictionary VNKServerManager::headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) {
    Dictionary headers = VNKDeviceManager::headersForServiceAdvertizer(advertizer);
    // The local server's headers are added after the base's, so for a key present in both the
    // local value wins. A local server that is no advertizer delegate adds nothing.
    if (auto local = std::dynamic_pointer_cast<VNKServiceAdvertizerDelegate>(localDevice()))
        for (const auto& [key, value] : local->headersForServiceAdvertizer(advertizer)) headers.setObjectForKey(value, key);
    return headers;
}

std::shared_ptr<VNKServerContentSource> VNKServerManager::selectedContentSource() const {
    auto server = selectedServer();
    return server ? server->selectedContentSource() : nullptr;
}

void VNKServerManager::selectContentSource(const std::shared_ptr<VNKServerContentSource>& contentSource, Completion completion) {
    auto server = contentSource ? contentSource->serverDevice() : nullptr;
    if (!server) {
        // With no source, or a source without a server, the selection stays as it is, but the
        // completion still runs, later and on the main thread like any asynchronous answer.
        if (completion)
            if (auto main = mainThreadScheduler()) main->scheduleAsync(completion);
        return;
    }
    // The server takes the source first (the cloud keeps the provider; a media server has only
    // its own), so by the time the server is selected it already shows the chosen source.
    std::weak_ptr<VNKServerManager> weak = me();
    // The block holds the server strongly, so the object lives until it can be looked up and
    // selected, even if the list drops it in the meantime.
    server->selectContentSource(contentSource, [weak, server, completion = std::move(completion)]() mutable {
        auto manager = weak.lock();
        if (!manager) return;
        manager->selectDevice(manager->listedServerFor(server), VNKDeviceSelectionReason::Picker, std::move(completion));
    });
}

VNKServerManager::ServerPtr VNKServerManager::listedServerFor(const ServerPtr& server) {
    // Compares object identity, not identifiers: a new object for the same server does not count
    // as held.
    auto held = [&](const std::vector<DevicePtr>& list) { return std::find(list.begin(), list.end(), server) != list.end(); };
    if (server == localDevice() || held(devices()) || held(transientDevices())) return server;
    // A source kept from an earlier selection may name a server object that left the list with
    // its last connection; the server found again since is a new object, and the old one has
    // nothing left to connect over. The user means the server, so the one listed now is taken.
    auto identifier = server->deviceIdentifier();
    auto listed = identifier ? std::dynamic_pointer_cast<VNKServerDevice>(deviceWithIdentifier(*identifier)) : nullptr;
    // Without an identifier, or with no listed server under it, the given object is used after
    // all.
    return listed ? listed : server;
}

namespace {

bool VNKServerManagerTranscodesBoth(const VNKServerDevice& server) {
    // A server whose info has not arrived counts as unable to transcode.
    auto info = server.info();
    return info && info->objectForKeyedSubscript("supportsAudioTranscoding").boolValue() &&
           info->objectForKeyedSubscript("supportsVideoTranscoding").boolValue();
}

// The answers of one fallback search; touched only on the manager's scheduler.
struct VNKTranscodingSearch {
    VNKServerManager::ServerCompletion completion;
    // Candidates that have not answered yet, whether with success or with an error.
    size_t pending = 0;
    bool found = false;
    // The reachable server off the local network that answered last, used only if no LAN server
    // turns up.
    VNKServerManager::ServerPtr remote;
};

}  // namespace

// Asks every owned standard server that transcodes both audio and video to finish activating. The
// first to answer over LAN is delivered at once; otherwise the last remote or cellular one is
// delivered when all have answered, or null if there is none. For example, with A remote, B on LAN
// and C failing, pending goes from 3 to 2 and A is kept, B is delivered and pending falls to 1,
// then C brings it to 0 and nothing more is delivered because found is set.
void VNKServerManager::findFallbackServerForTranscoding(ServerCompletion completion) {
    std::vector<ServerPtr> candidates;
    for (const auto& device : devices()) {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (server && server->owned() && server->deviceDescriptor()->type() == VNKDeviceType::Standard &&
            VNKServerManagerTranscodesBoth(*server))
            candidates.push_back(server);
    }
    auto main = mainThreadScheduler();
    auto search = std::make_shared<VNKTranscodingSearch>();
    search->completion = std::move(completion);
    search->pending = candidates.size();
    auto deliver = [main, search](ServerPtr server) {
        if (!search->completion || !main) return;
        main->scheduleAsync([completion = search->completion, server = std::move(server)] { completion(server); });
    };
    if (candidates.empty()) return deliver(nullptr);
    auto scheduler = this->scheduler();
    scheduler->scheduleAsync([scheduler, candidates, search, deliver] {
        for (const auto& candidate : candidates) {
            candidate->whenActivationComplete([scheduler, candidate, search, deliver](const platform::ErrorPtr& error) {
                // Hops back to the scheduler because an activation may complete elsewhere, and the
                // counter and flags have no lock.
                scheduler->scheduleAsync([candidate, search, deliver, error] {
                    if (!search->found && !error) {
                        auto route = candidate->connectionRoute();
                        if (route == VNKConnectionRoute::LAN) {
                            search->found = true;
                            deliver(candidate);
                        } else if (route == VNKConnectionRoute::Remote || route == VNKConnectionRoute::Cellular) {
                            search->remote = candidate;
                        }
                    }
                    // The decrement stands first so that it runs for each answer, including errors
                    // and those after a LAN server was found; behind the found test it could be
                    // skipped.
                    if (--search->pending == 0 && !search->found) deliver(search->remote);
                });
            });
        }
    });
}

void VNKServerManager::_selectDevice(const DevicePtr& device, VNKDeviceSelectionReason reason, const Completion& completion) {
    VNKDeviceManager::_selectDevice(device, reason, completion);
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    // An empty selection leaves the last server in place, so selecting A, then nothing, then A
    // again starts no second event for A.
    if (!server || server == serverForLastSelectedMetricsEvent_) return;
    selectedServerMetricsEventDebouncer_->dismissBlock();
    serverForLastSelectedMetricsEvent_ = server;
    // Callbacks of the earlier watch may already be queued on the scheduler, where resetting the
    // observation cannot reach them; their older number makes them return.
    uint64_t generation = ++metricsWatchGeneration_;
    metricsWatch_.reset();
    if (server->connectionDescriptor()) return prepareToSendMetricsSelectServerEvent(server, reason);
    // The event waits for the first active connection; the watch of an earlier selection ends
    // here, and one already on its way goes quiet through the generation.
    auto manager = server->connectionManager();
    if (!manager) return;
    std::weak_ptr<VNKServerManager> weak = me();
    std::weak_ptr<VNKServerDevice> weakServer = server;
    metricsWatch_ = manager->observeStatus([weak, weakServer, generation, reason](VNKConnectionManagerStatus) {
        auto self = weak.lock();
        auto server = weakServer.lock();
        if (!self || !server) return;
        self->scheduler()->scheduleAsync([weak, server, generation, reason] {
            if (auto self = weak.lock()) self->serverConnectionDidChange(server, generation, reason);
        });
    });
    // The connection may have become active between the test and the observer's registration.
    serverConnectionDidChange(server, generation, reason);
}

void VNKServerManager::serverConnectionDidChange(const ServerPtr& server, uint64_t generation, VNKDeviceSelectionReason reason) {
    if (generation != metricsWatchGeneration_ || !server->connectionDescriptor()) return;
    // Uses up the watch, so one selection gives one event. If the watch carries 5, the first
    // connection raises the number to 6, and a later status change still carrying 5 is ignored. It
    // is used up even when another device is selected by now.
    ++metricsWatchGeneration_;
    if (selectedDevice() == server) prepareToSendMetricsSelectServerEvent(server, reason);
}

void VNKServerManager::prepareToSendMetricsSelectServerEvent(const ServerPtr& server, VNKDeviceSelectionReason reason) {
    // A choice by the user, or the preferred server, is taken as final and reported without delay;
    // other selections may soon be replaced and go through the debouncer.
    if (reason == VNKDeviceSelectionReason::Picker || server->identifier() == preferredDeviceIdentifier())
        return sendMetricsSelectServerEvent(server, reason);
    std::weak_ptr<VNKServerManager> weak = me();
    selectedServerMetricsEventDebouncer_->callBlock([weak, server, reason] {
        if (auto self = weak.lock()) self->sendMetricsSelectServerEvent(server, reason);
    });
}

void VNKServerManager::sendMetricsSelectServerEvent(const ServerPtr& server, VNKDeviceSelectionReason reason) {
    // Up to two seconds or a thread hop may lie between the request and this point, so a server no
    // longer selected is not reported.
    if (selectedDevice() != server) return;
    // A participant's events are made by an assistant the app's container hands out, which is
    // asked on the main thread only: from this scheduler it could wait for a container busy
    // waiting for this very scheduler.
    if (!metrics_ && !platform::runtime::MainThread::isCurrent()) {
        std::weak_ptr<VNKServerManager> weak = me();
        if (auto main = mainThreadScheduler())
            main->scheduleAsync([weak, server, reason] {
                // Runs the whole method again on the main thread, including the selection test,
                // since the selection may change during the hop.
                if (auto self = weak.lock()) self->sendMetricsSelectServerEvent(server, reason);
            });
        return;
    }
    // A provider given to the constructor takes precedence; otherwise the manager acts as its own.
    VNKMetricsEventProvider& provider = metrics_ ? *metrics_ : static_cast<VNKMetricsParticipant&>(*this);
    auto properties = defaultMetricsPropertiesForServer(server);
    switch (reason) {
        case VNKDeviceSelectionReason::Picker: properties->setObjectForKey("picker", "context"); break;
        case VNKDeviceSelectionReason::Fallback: properties->setObjectForKey("fallback", "context"); break;
        case VNKDeviceSelectionReason::Startup: properties->setObjectForKey("startup", "context"); break;
    }
    auto event =
        provider.metricsEventWithNameInteractionProperties("client:selectserver", reason == VNKDeviceSelectionReason::Picker, properties);
    if (event) event->submit();
}

std::shared_ptr<VNKMutableSafeDictionary> VNKServerManager::defaultMetricsPropertiesForServer(const ServerPtr& server) const {
    auto properties = VNKMutableSafeDictionary::create();
    if (!server) return properties;
    // The embedded server counts as owned even when its owned() says no.
    bool owned = server->owned() || server->deviceDescriptor()->type() == VNKDeviceType::Embedded;
    properties->setObjectForKey(owned ? "owned" : "shared", "serverType");
    if (auto version = server->version()) properties->setObjectForKey(version->stringValue(), "serverVersion");
    auto connection = server->connectionDescriptor();
    auto route = server->connectionRoute();
    // Tested before the route, so a relayed connection is reported as relayed even if its route is
    // remote. With an unknown route and no relay the key is left out.
    if (connection && connection->method() == VNKConnectionMethod::Relayed)
        properties->setObjectForKey("relayed", "connectionType");
    else if (route == VNKConnectionRoute::Remote || route == VNKConnectionRoute::Cellular)
        properties->setObjectForKey("remote", "connectionType");
    else if (route == VNKConnectionRoute::LAN)
        properties->setObjectForKey("local", "connectionType");
    // Always present: without a connection the value is false.
    properties->setObjectForKey(connection && connection->isSecure(), "secure");
    return properties;
}
