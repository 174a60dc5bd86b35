#include "kit/accounts/VNKPublishedResourceManager.h"

#include "kit/Foundation/VNKScheduler.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::XMLElement;

namespace {

bool publishedFlag(const XMLElement& element, const std::string& name) { return element.attributeForName(name) == "1"; }

int64_t publishedInteger(const XMLElement& element, const std::string& name) {
    auto text = element.attributeForName(name);
    if (!text) return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

std::vector<std::string> publishedList(const std::optional<std::string>& text) {
    std::vector<std::string> items;
    if (!text) return items;
    size_t start = 0;
    while (start <= text->size()) {
        auto comma = text->find(',', start);
        auto item = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

bool publishedContains(const std::vector<VNKConnectionDescriptorPtr>& list, const VNKConnectionDescriptor& descriptor) {
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d->isEqualToConnectionDescriptor(descriptor); });
}

}  // namespace

VNKPublishedConnectionRecord VNKPublishedConnectionRecord::recordWithXMLElement(const XMLElement& element) {
    VNKPublishedConnectionRecord record;
    record.protocol = element.attributeForName("protocol");
    record.address = element.attributeForName("address");
    record.port = publishedInteger(element, "port");
    record.URI = element.attributeForName("uri");
    record.relay = publishedFlag(element, "relay");
    return record;
}

VNKPublishedDeviceRecord VNKPublishedDeviceRecord::recordWithXMLElement(const XMLElement& element) {
    VNKPublishedDeviceRecord record;
    record.identifier = element.attributeForName("clientIdentifier");
    record.name = element.attributeForName("name");
    record.product = element.attributeForName("product");
    record.productVersion = element.attributeForName("productVersion");
    record.platform = element.attributeForName("platform");
    record.platformVersion = element.attributeForName("platformVersion");
    record.provides = publishedList(element.attributeForName("provides"));
    record.owned = publishedFlag(element, "owned");
    record.ownerId = publishedInteger(element, "ownerId");
    record.sourceTitle = element.attributeForName("sourceTitle");
    record.accessToken = element.attributeForName("accessToken");
    record.httpsRequired = publishedFlag(element, "httpsRequired");
    record.synced = publishedFlag(element, "synced");
    record.presence = publishedFlag(element, "presence");
    for (const auto& connection : element.elementsForName("Connection"))
        record.connections.push_back(VNKPublishedConnectionRecord::recordWithXMLElement(connection));
    return record;
}

int64_t VNKPublishedDeviceRecord::attributes() const {
    return (httpsRequired ? int64_t(VNKDeviceAttributeRequiresSecureConnections) : 0) |
           (presence ? int64_t(VNKDeviceAttributeHasPresence) : 0);
}

void VNKPublishedDeviceRecord::mergeRecord(const VNKPublishedDeviceRecord& other) {
    connections.insert(connections.end(), other.connections.begin(), other.connections.end());
    // Either entry asking for secure connections only keeps every connection of the device secure.
    httpsRequired = httpsRequired || other.httpsRequired;
    presence = presence || other.presence;
    // The account's own access outranks a share: its token and its owner are the ones to keep.
    if (other.owned && !owned) {
        owned = true;
        ownerId = other.ownerId;
        sourceTitle = other.sourceTitle;
        if (other.accessToken) accessToken = other.accessToken;
    } else if (!accessToken) {
        accessToken = other.accessToken;
    }
}

VNKDeviceDescriptorPtr VNKPublishedDeviceRecord::deviceDescriptorOfKind(VNKDeviceKind kind) const {
    auto device =
        std::make_shared<VNKDeviceDescriptor>(identifier, name, kind, synced ? VNKDeviceType::CloudSynced : VNKDeviceType::Standard);
    device->setAttributes(attributes());
    return device;
}

std::vector<VNKConnectionDescriptorPtr> VNKPublishedDeviceRecord::connectionDescriptors(const std::string& connectionDomain) const {
    std::vector<VNKConnectionDescriptorPtr> list;
    for (const auto& connection : connections) {
        bool secure = connection.protocol == "https";
        if (!secure && httpsRequired) continue;
        auto method = connection.relay ? VNKConnectionMethod::Relayed : VNKConnectionMethod::Direct;
        auto make = [&](std::optional<std::string> host, int64_t port, std::optional<std::string> uri, bool isSecure) {
            return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Published, method,
                                                   VNKConnectionAvailability::Any, std::move(host), port, std::move(uri), isSecure);
        };
        auto onAddress = make(connection.address, connection.port, connection.URI, secure);
        // A relay is reached through the service, never on the address it reports.
        if (!connection.relay) list.push_back(onAddress);
        if (!secure || onAddress->isVerified()) continue;
        auto url = connection.URI ? platform::foundation::URL::URLWithString(*connection.URI) : std::nullopt;
        auto certificateHost = url ? url->host() : std::nullopt;
        if (!certificateHost || certificateHost->empty()) {
            // A connection without a host would be tried against whatever the URL code makes of it.
            VN_LOG_WARNING("Published connection of " + identifier.value_or("(null)") + " has no usable URI; skipped");
            continue;
        }
        list.push_back(make(certificateHost, connection.port, connection.URI, true));
        // The plain twin only where the service itself named the address in its own domain. The
        // domain is kept as a suffix with its leading dot, as the connections match it.
        const std::string suffix = connectionDomain.starts_with(".") ? connectionDomain : "." + connectionDomain;
        if (httpsRequired || connection.relay || connectionDomain.empty() || !certificateHost->ends_with(suffix)) continue;
        list.push_back(make(connection.address, connection.port,
                            "http://" + connection.address.value_or("") + ":" + std::to_string(connection.port), false));
    }
    // A plain connection can also be the plain twin of a secure one; a device manager is given
    // each connection once, or one removal later would leave the other copy behind.
    std::vector<VNKConnectionDescriptorPtr> unique;
    for (const auto& descriptor : list)
        if (!publishedContains(unique, *descriptor)) unique.push_back(descriptor);
    return unique;
}

VNKPublishedResourceManager::VNKPublishedResourceManager(std::shared_ptr<VNKStorageController> storageController)
    : VNKResourceManager(std::move(storageController), "PublishedResources") {}

std::shared_ptr<VNKPublishedResourceManager> VNKPublishedResourceManager::create(std::shared_ptr<VNKAccountController> accountController,
                                                                                 DeviceInfoProvider deviceInfoProvider,
                                                                                 std::shared_ptr<VNKStorageController> storageController,
                                                                                 std::shared_ptr<VNKTokenManager> tokenManager,
                                                                                 std::string ownIdentifier,
                                                                                 std::shared_ptr<VNKSerialScheduler> scheduler) {
    auto manager = vn::make<VNKPublishedResourceManager>(std::move(storageController));
    if (scheduler) manager->replaceScheduler(std::move(scheduler));
    manager->accountController_ = std::move(accountController);
    manager->deviceInfoProvider_ = std::move(deviceInfoProvider);
    manager->tokenManager_ = std::move(tokenManager);
    manager->ownIdentifier_ = std::move(ownIdentifier);
    manager->waitOnScheduler([&] {
        for (const auto& device : manager->_allDeviceDescriptors())
            if (device->kind() == VNKDeviceKind::Player && device->identifier() == manager->ownIdentifier_)
                manager->_removeDeviceDescriptor(device);
    });
    return manager;
}

std::shared_ptr<VNKCloudDevice> VNKPublishedResourceManager::cloud() const {
    std::lock_guard lock(cloudMutex_);
    if (!cloud_) VN_LOG_ERROR("Assertion failure in cloud. Reason: 'Cloud is not set yet'");
    return cloud_;
}

void VNKPublishedResourceManager::setCloud(std::shared_ptr<VNKCloudDevice> cloud) {
    std::lock_guard lock(cloudMutex_);
    cloud_ = std::move(cloud);
}

void VNKPublishedResourceManager::refresh() {
    std::weak_ptr<VNKPublishedResourceManager> weak = publishedSelf();
    scheduler()->scheduleAsync([weak] {
        if (auto manager = weak.lock()) manager->fetch();
    });
}

void VNKPublishedResourceManager::fetch() {
    if (!accountController_ || !accountController_->account()) return;
    // A fetch asked for while one runs is dropped: the running one brings the same list.
    if (refreshing_.load()) return;
    auto cloudDevice = cloud();
    if (!cloudDevice) return;
    refreshing_ = true;
    uint64_t generation = generation_;
    std::weak_ptr<VNKPublishedResourceManager> weak = publishedSelf();
    auto scheduler = this->scheduler();
    // Through the cloud device: the account token only travels on its https connection.
    auto task = cloudDevice->GET(
        "/api/resources.xml", Dictionary{{"includeHttps", Value(int64_t(1))}, {"includeRelay", Value(int64_t(1))}},
        [weak, scheduler, generation](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const platform::ErrorPtr& error) {
            scheduler->scheduleAsync([weak, object, error, generation] {
                auto manager = weak.lock();
                if (!manager) return;
                // Asked for by an account whose data has left since: not this account's list.
                if (generation != manager->generation_) return;
                auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
                // Only a media container is a list: any other document (an error page served as XML) would
                // read as a list naming no device and drop every one.
                if (!error && xml && xml->document && xml->document.rootElement().name() == "MediaContainer")
                    manager->applyList(xml->document.rootElement());
                else
                    VN_LOG_WARNING("Couldn't fetch published resources" +
                                   (error ? " (" + error->domain() + " " + std::to_string(error->code()) + ")" : std::string()));
                manager->refreshing_ = false;
            });
        });
    if (!task && generation == generation_) refreshing_ = false;
}

void VNKPublishedResourceManager::applyList(const XMLElement& root) {
    auto leftovers = _allDeviceDescriptors();
    auto account = accountController_ ? accountController_->account() : nullptr;
    // One entry per device and role. The service may name a device more than once (owned and
    // shared at the same time); applied one after the other, each entry would take away the
    // connections of the one before, so a refresh would lose connections and churn the rest.
    struct Entry {
        VNKDeviceKind kind;
        VNKPublishedDeviceRecord record;
    };
    std::vector<Entry> entries;
    for (const auto& element : root.elementsForName("Device")) {
        auto record = VNKPublishedDeviceRecord::recordWithXMLElement(element);
        if (record.identifier == ownIdentifier_) continue;
        for (auto [role, kind] : {std::pair{"server", VNKDeviceKind::Server}, std::pair{"player", VNKDeviceKind::Player}}) {
            if (std::find(record.provides.begin(), record.provides.end(), role) == record.provides.end()) continue;
            auto same = std::find_if(entries.begin(), entries.end(), [&, kind = kind](const Entry& entry) {
                return entry.kind == kind && entry.record.identifier && entry.record.identifier == record.identifier;
            });
            if (same != entries.end()) {
                same->record.mergeRecord(record);
                continue;
            }
            entries.push_back({kind, record});
            auto found = std::find_if(leftovers.begin(), leftovers.end(), [&, kind = kind](const auto& stored) {
                return stored->identifier() == record.identifier && stored->kind() == kind;
            });
            if (found != leftovers.end()) leftovers.erase(found);
        }
    }
    for (const auto& entry : entries) applyRecordToDescriptor(entry.record, entry.record.deviceDescriptorOfKind(entry.kind), account);
    for (const auto& device : leftovers) {
        device->setAttributes(0);
        _updateDeviceDescriptor(device);
        _removeDeviceDescriptor(device);
    }
}

void VNKPublishedResourceManager::applyRecordToDescriptor(const VNKPublishedDeviceRecord& record, const VNKDeviceDescriptorPtr& device,
                                                          const std::shared_ptr<VNKAccount>& account) {
    if (tokenManager_) tokenManager_->setTokenForDeviceWithDescriptorTransient(record.accessToken, device, false);
    if (auto info = deviceInfoProvider_ ? deviceInfoProvider_(device) : nullptr) {
        bool owned = record.owned && account;
        auto ownerName = owned ? account->username : record.sourceTitle;
        info->setObjectForKeyedSubscript(ownerName ? Value(*ownerName) : Value(), "ownerName");
        info->setObjectForKeyedSubscript(Value(owned ? account->iden : record.ownerId), "ownerID");
    }
    _updateDeviceDescriptor(device);

    auto fresh = record.connectionDescriptors(VNKVornConnection::connectionDomain());
    auto stored = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
    // New connections go in before stale ones go out: a server whose addresses all changed stays
    // the same device in every device manager, and stays selected, rather than being dropped and
    // made anew.
    for (const auto& connection : fresh)
        if (!publishedContains(stored, *connection)) _addConnectionDescriptorForDeviceWithDescriptor(connection, device);
    bool removed = false;
    for (const auto& connection : stored) {
        if (publishedContains(fresh, *connection)) continue;
        _removeConnectionDescriptorForDeviceWithDescriptor(connection, device);
        removed = true;
    }
    auto now = _connectionDescriptorsForDeviceWithDescriptor(device);
    if (removed && (!now || now->empty()) && tokenManager_)
        tokenManager_->setTokenForDeviceWithDescriptorTransient(std::nullopt, device, false);
}

void VNKPublishedResourceManager::storageControllerWillUnloadUserData(VNKStorageController& controller) {
    VNKResourceManager::storageControllerWillUnloadUserData(controller);
    // Saving is off now: the departing account's list stays stored for its return.
    waitOnScheduler([this] {
        // A fetch still running belongs to the departing account; the next one fetches anew.
        ++generation_;
        refreshing_ = false;
        _removeAllDescriptors();
    });
}

void VNKPublishedResourceManager::storageControllerDidLoadUserData(VNKStorageController& controller) {
    VNKResourceManager::storageControllerDidLoadUserData(controller);
    waitOnScheduler([this] { _didAddAllStoredDescriptors(); });
    refresh();
}
