#include "kit/servermanager/VNKProxiedResourceManager.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKProxiedDeviceRecord.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr const char* kClientListPath = "/clients";

// The server's answer comes as a parsed document; its players are the container's children.
VNKContainerPtr clientListContainerOf(const VNKResponseObject& object) {
    if (auto container = std::dynamic_pointer_cast<VNKContainer>(object)) return container;
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
    auto URL = platform::foundation::URL::URLWithString(kClientListPath);
    return xml && URL ? VNKContainerResponseSerializer::containerFromXMLDocumentURL(xml->document, *URL) : nullptr;
}

}  // namespace

std::shared_ptr<VNKProxiedResourceManager> VNKProxiedResourceManager::initWithServerManager(std::shared_ptr<VNKServerManager> serverManager,
                                                                                            std::optional<std::string> ownIdentifier,
                                                                                            std::shared_ptr<VNKSerialScheduler> scheduler) {
    auto manager = vn::make<VNKProxiedResourceManager>();
    if (scheduler) manager->replaceScheduler(std::move(scheduler));
    manager->serverManager_ = std::move(serverManager);
    manager->ownIdentifier_ = ownIdentifier ? std::move(*ownIdentifier) : VNKUniqueClientIdentifier();
    manager->observeSelection();
    return manager;
}

void VNKProxiedResourceManager::observeSelection() {
    if (!serverManager_) return;
    std::weak_ptr<VNKProxiedResourceManager> weak = proxiedSelf();
    // Fires on the server manager's scheduler, which must never wait for this one.
    selectionObservation_ = serverManager_->addObserverForKeyPath(
        "selectedDevice", 0, [weak](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
            auto manager = weak.lock();
            if (!manager) return;
            manager->scheduler()->scheduleAsync([weak] {
                if (auto manager = weak.lock()) manager->selectionDidChange();
            });
        });
    // The server manager selects a remembered server as it starts, which may be before this
    // manager exists: that selection is never announced here.
    if (!serverManager_->selectedServer()) return;
    scheduler()->scheduleAsync([weak] {
        auto manager = weak.lock();
        if (!manager || manager->connectionWatch_) return;
        manager->watchSelectedServer();
        manager->fetch();
    });
}

void VNKProxiedResourceManager::selectionDidChange() {
    ++selectionGeneration_;
    answered_ = false;
    fetchAgainWhenDone_ = false;
    // The previous server's players leave before the new server's arrive.
    _removeAllDescriptors();
    watchSelectedServer();
    refresh();
}

void VNKProxiedResourceManager::watchSelectedServer() {
    connectionWatch_.reset();
    auto server = serverManager_ ? serverManager_->selectedServer() : nullptr;
    auto connections = server ? server->connectionManager() : nullptr;
    if (!connections) return;
    std::weak_ptr<VNKProxiedResourceManager> weak = proxiedSelf();
    auto scheduler = this->scheduler();
    uint64_t generation = selectionGeneration_;
    connectionWatch_ = connections->observeStatus([weak, scheduler, generation](VNKConnectionManagerStatus status) {
        if (status != VNKConnectionManagerStatus::Connected) return;
        scheduler->scheduleAsync([weak, generation] {
            if (auto manager = weak.lock()) manager->selectedServerDidConnect(generation);
        });
    });
}

void VNKProxiedResourceManager::selectedServerDidConnect(uint64_t generation) {
    if (generation != selectionGeneration_ || answered_) return;
    // The failure of a fetch asked before the connection may still be on its way back.
    if (refreshing_.load()) {
        fetchAgainWhenDone_ = true;
        return;
    }
    fetch();
}

void VNKProxiedResourceManager::setRefreshing(bool refreshing) {
    if (refreshing_.load() == refreshing) return;
    willChangeValueForKey("refreshing");
    refreshing_ = refreshing;
    didChangeValueForKey("refreshing");
}

Value VNKProxiedResourceManager::valueForKey(const std::string& key) const {
    if (key == "refreshing") return Value(isRefreshing());
    return VNKResourceManager::valueForKey(key);
}

void VNKProxiedResourceManager::refresh() {
    std::weak_ptr<VNKProxiedResourceManager> weak = proxiedSelf();
    scheduler()->scheduleAsync([weak] {
        if (auto manager = weak.lock()) manager->fetch();
    });
}

void VNKProxiedResourceManager::fetch() {
    // A fetch asked for while one runs is dropped: the running one brings the same list, or
    // fetches again when the selection moved on meanwhile.
    if (refreshing_.load()) return;
    auto server = serverManager_ ? serverManager_->selectedServer() : nullptr;
    auto source = server ? server->defaultContentSource() : nullptr;
    if (!source) return;
    setRefreshing(true);
    std::weak_ptr<VNKProxiedResourceManager> weak = proxiedSelf();
    auto scheduler = this->scheduler();
    uint64_t generation = selectionGeneration_;
    auto task = source->containerWithPath(
        kClientListPath, std::nullopt,
        [weak, scheduler, generation](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const platform::ErrorPtr& error) {
            scheduler->scheduleAsync([weak, generation, object, error] {
                auto manager = weak.lock();
                if (!manager) return;
                bool current = generation == manager->selectionGeneration_;
                auto container = current && !error ? clientListContainerOf(object) : nullptr;
                if (container) {
                    manager->applyClients(*container);
                    manager->answered_ = true;
                } else if (current)
                    VN_LOG_WARNING("Couldn't fetch the selected server's clients" +
                                   (error ? " (" + error->domain() + " " + std::to_string(error->code()) + ")" : std::string()));
                manager->setRefreshing(false);
                bool again = !current || (std::exchange(manager->fetchAgainWhenDone_, false) && !manager->answered_);
                if (again) manager->fetch();
            });
        });
    if (!task) setRefreshing(false);
}

VNKDeviceDescriptorPtr VNKProxiedResourceManager::deviceDescriptorForRecord(const VNKProxiedDeviceRecord& record) {
    if (!record.machineIdentifier || !record.address) return nullptr;
    return std::make_shared<VNKDeviceDescriptor>(record.machineIdentifier, record.name, VNKDeviceKind::Player, VNKDeviceType::Standard, 0);
}

VNKConnectionDescriptorPtr VNKProxiedResourceManager::connectionDescriptorForRecord(const VNKProxiedDeviceRecord& record) {
    if (!record.machineIdentifier || !record.address) return nullptr;
    return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Proxy, VNKConnectionMethod::Proxied,
                                           VNKConnectionAvailability::Any, record.address, record.port, std::nullopt, false);
}

void VNKProxiedResourceManager::applyClients(const VNKContainer& container) {
    auto leftovers = _allDeviceDescriptors();
    // A server may list one player on more than one address. Each address is one of its
    // connections: taken entry by entry, each would drop the one before on every refresh.
    struct Listed {
        VNKDeviceDescriptorPtr device;
        std::vector<VNKConnectionDescriptorPtr> connections;
    };
    std::vector<Listed> players;
    auto has = [](const std::vector<VNKConnectionDescriptorPtr>& list, const VNKConnectionDescriptor& connection) {
        return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c->isEqualToConnectionDescriptor(connection); });
    };
    for (const auto& record : container.childrenOfKind<VNKProxiedDeviceRecord>()) {
        if (record->machineIdentifier == ownIdentifier_) continue;
        auto device = deviceDescriptorForRecord(*record);
        auto connection = connectionDescriptorForRecord(*record);
        if (!device || !connection) continue;
        auto same =
            std::find_if(players.begin(), players.end(), [&](const Listed& p) { return p.device->identifier() == device->identifier(); });
        if (same == players.end()) {
            players.push_back({device, {connection}});
            continue;
        }
        if (!has(same->connections, *connection)) same->connections.push_back(connection);
    }
    for (const auto& player : players) {
        const auto& device = player.device;
        const auto& connections = player.connections;
        auto listed = std::find_if(leftovers.begin(), leftovers.end(), [&](const auto& stored) {
            return stored->identifier() == device->identifier() && stored->kind() == VNKDeviceKind::Player;
        });
        if (listed != leftovers.end()) leftovers.erase(listed);
        auto stored = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
        // New before old, so a player whose address changed stays known to its device manager.
        for (const auto& connection : connections)
            if (!has(stored, *connection)) _addConnectionDescriptorForDeviceWithDescriptor(connection, device);
        for (const auto& old : stored)
            if (!has(connections, *old)) _removeConnectionDescriptorForDeviceWithDescriptor(old, device);
    }
    for (const auto& device : leftovers) _removeDeviceDescriptor(device);
}
