/*
 * Turns a typed host and port into a stored connection in stages: validate the text, build a
 * temporary device and a connection to it, send a test request, then store the address under the
 * identity the answer gives. The answer is handed to the manager's scheduler, where the
 * descriptors are edited, and the outcome goes on to the main thread. A user generation taken at
 * the start and compared at the end ties a test to the user who began it. The controller forwards
 * additions and removals to the manager and then rebuilds its own list from what the manager
 * holds.
 */
#include "kit/servers/VNKManuallyConfiguredResourceManager.h"

#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <arpa/inet.h>

#include <algorithm>

using platform::Error;
using platform::ErrorPtr;
using platform::foundation::Dictionary;

namespace {

ErrorPtr manualAddressError(VNKManualConnectionError code, const std::string& description) {
    return Error::make(VNKManualConnectionErrorDomain, static_cast<int64_t>(code),
                       Dictionary{{platform::LocalizedDescriptionKey, description}});
}

// inet_pton gives 1 only when the whole text is a valid literal: "::1" passes, "::1/path" and an
// empty text give 0. A negative result means an unsupported address family, hence the comparison
// with 1 and not a test for non-zero.
bool isIPv6Literal(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits, "-", "." and "_": a name or an IPv4 address, nothing that could end the host
// part of a URL or smuggle in a user, a path, a query or a fragment.
bool isPlainHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

// The port is checked first, so input with both parts wrong reports the port. "::1" and "[::1]"
// both come out as "[::1]", and "nas.local" is returned unchanged. "nas:80" is refused for its
// colon, since the port is taken only from the separate number.
VNKManualAddress VNKManualAddressFromTypedHostAndPort(const std::string& typedHost, int64_t port) {
    if (port < 1 || port > 65535)
        return {"", manualAddressError(VNKManualConnectionError::InvalidPort, "The port must be between 1 and 65535.")};
    const std::string invalidHost = "The address must be a host name or an IP address, without a scheme, path, user or spaces.";
    std::string inner = typedHost;
    // The size test comes first because front and back must not be called on an empty string. "[]"
    // counts as bracketed, leaves an empty text and is refused below.
    bool bracketed = inner.size() >= 2 && inner.front() == '[' && inner.back() == ']';
    if (bracketed) inner = inner.substr(1, inner.size() - 2);
    if (isIPv6Literal(inner)) return {"[" + inner + "]", nullptr};
    // Brackets belong to IPv6 literals alone, so "[nas.local]" is refused although "nas.local"
    // passes.
    if (bracketed || !isPlainHostName(inner)) return {"", manualAddressError(VNKManualConnectionError::InvalidHost, invalidHost)};
    return {inner, nullptr};
}

VNKManuallyConfiguredResourceManager::VNKManuallyConfiguredResourceManager(std::shared_ptr<VNKStorageController> storageController)
    : VNKResourceManager(std::move(storageController), "ManuallyConfiguredConnections") {}

std::shared_ptr<VNKDeviceProvider> VNKManuallyConfiguredResourceManager::deviceProvider() const {
    VNK_PARAMETER_ASSERT(deviceProvider_);
    return deviceProvider_;
}

std::shared_ptr<VNKConnectionProvider> VNKManuallyConfiguredResourceManager::connectionProvider() const {
    VNK_PARAMETER_ASSERT(connectionProvider_);
    return connectionProvider_;
}

void VNKManuallyConfiguredResourceManager::complete(const Completion& completion, ErrorPtr error) {
    if (!completion) return;
    // The block copies the completion and the error because the references end with this call.
    // Without a main scheduler the completion runs on the calling thread, before this method
    // returns.
    if (auto main = mainThreadScheduler()) return main->scheduleAsync([completion, error] { completion(error); });
    completion(error);
}

void VNKManuallyConfiguredResourceManager::addConnectionWithHostPortForDeviceOfKind(const std::string& host, int64_t port,
                                                                                    VNKDeviceKind kind, Completion completion) {
    auto address = VNKManualAddressFromTypedHostAndPort(host, port);
    if (address.error) {
        VN_LOG_ERROR("Unable to add connection to " + host + ":" + std::to_string(port) + "; error: " + address.error->description());
        return complete(completion, address.error);
    }
    // Which machine sits behind the address is unknown until it answers, so the test runs under a
    // placeholder identity. finishTest makes a new descriptor from the answer and never stores
    // this one.
    auto temporary = std::make_shared<VNKDeviceDescriptor>("temporary", "Temporary Device", kind, VNKDeviceType::Standard);
    auto devices = deviceProvider();
    auto connections = connectionProvider();
    auto device = devices ? devices->deviceWithDescriptor(temporary) : nullptr;
    // This same descriptor is stored after a successful test, so the address kept is exactly the
    // one tested, with the host in its validated form.
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Manual, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, address.host, port, std::nullopt, false);
    auto connection = (connections && device) ? connections->connectionWithDescriptorForDevice(descriptor, device) : nullptr;
    if (!connection) return complete(completion, Error::make(VNKDeviceErrorDomain, 2));
    std::weak_ptr<VNKManuallyConfiguredResourceManager> weak =
        std::static_pointer_cast<VNKManuallyConfiguredResourceManager>(shared_from_this());
    // Read before the request is made. Read inside the answer's block, it would match the current
    // count even after a change of user.
    const uint64_t generation = userGeneration_.load();
    // The block holds the temporary device and the connection until the test has answered.
    auto task = connection->connectWithCompletionHandler([weak, device, connection, descriptor, host = address.host, port, kind, generation,
                                                          completion](const platform::net::URLSessionDataTaskPtr& task,
                                                                      const VNKResponseObject& responseObject, const ErrorPtr& error) {
        auto manager = weak.lock();
        // The pending request does not keep the manager alive. If the manager has gone by now, the
        // completion is not called, so a caller must not depend on it for its own clean-up.
        if (!manager) return;
        // From here the manager is held strongly, so it lives until finishTest has run.
        manager->scheduler()->scheduleAsync([manager, descriptor, host, port, kind, generation, task, responseObject, error, completion] {
            manager->finishTest(host, port, kind, generation, descriptor, task, responseObject, error, completion);
        });
    });
    if (task) task->resume();
}

void VNKManuallyConfiguredResourceManager::storageControllerWillUnloadUserData(VNKStorageController& controller) {
    // The count moves before anything is unloaded, so a test that answers during the unloading
    // already fails the comparison in finishTest. The base class call has to precede the removal,
    // or the emptied list could be saved for the departing user.
    ++userGeneration_;
    VNKResourceManager::storageControllerWillUnloadUserData(controller);
    // Saving is off: the removals reach the device managers but not the departing user's list.
    waitOnScheduler([this] { _removeAllDescriptors(); });
}

void VNKManuallyConfiguredResourceManager::storageControllerDidLoadUserData(VNKStorageController& controller) {
    VNKResourceManager::storageControllerDidLoadUserData(controller);
    waitOnScheduler([this] { _didAddAllStoredDescriptors(); });
}

// Runs on the scheduler, so it uses the underscore methods directly. An error, a change of user or
// an unusable answer each leave through complete with an error and the stored list untouched.
void VNKManuallyConfiguredResourceManager::finishTest(const std::string& host, int64_t port, VNKDeviceKind kind, uint64_t userGeneration,
                                                      const VNKConnectionDescriptorPtr& connection,
                                                      const platform::net::URLSessionDataTaskPtr& task,
                                                      const VNKResponseObject& responseObject, const ErrorPtr& error,
                                                      const Completion& completion) {
    const std::string where = "Unable to add connection to " + host + ":" + std::to_string(port);
    if (error) {
        VN_LOG_ERROR(where + "; error: " + error->description());
        return complete(completion, error);
    }
    // A test begun at generation 0 finds 1 here once that user's data was unloaded, and ends as
    // cancelled. The count only goes up, so the same user signing in again does not revive the
    // test.
    if (userGeneration != userGeneration_.load()) {
        VN_LOG_ERROR(where + "; the signed-in user changed during the test");
        return complete(completion, Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled));
    }
    std::string URL;
    // The response's URL is preferred to the one first requested, as the two can differ after a
    // redirect. Without a task the URL stays empty.
    if (task) {
        auto response = task->response();
        URL = response ? response->URL : task->originalRequest().URL;
    }
    auto facts = VNKServerRootFacts::fromResponseObject(responseObject, URL);
    // Without its identifier the answer could not name a device.
    if (!facts || facts->machineIdentifier.empty()) {
        VN_LOG_ERROR(where + "; response was not of the correct type (" + (responseObject ? responseObject->description() : "(null)") +
                     ")");
        return complete(completion, Error::make(VNKDeviceErrorDomain, 2));
    }
    // Only an XML answer can supply the name. With any other response type the device is kept
    // without one.
    std::optional<std::string> name;
    if (auto document = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject))
        name = document->document.rootElement().attributeForName("friendlyName");
    auto device = std::make_shared<VNKDeviceDescriptor>(facts->machineIdentifier, name, kind, VNKDeviceType::Standard);
    auto current = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
    // Each test creates a new descriptor object, so the comparison is by content and not by
    // pointer. Adding an address twice therefore keeps one entry and still completes without an
    // error.
    auto same = [&](const VNKConnectionDescriptorPtr& c) { return c && c->isEqualToConnectionDescriptor(*connection); };
    if (std::none_of(current.begin(), current.end(), same)) _addConnectionDescriptorForDeviceWithDescriptor(connection, device);
    // One address answers as one machine. A server that answered here before and no longer does
    // gives the address up: kept, it would go on testing it, offering its token to the machine
    // that answers now, and the list would show the address twice.
    for (const auto& other : _allDeviceDescriptors()) {
        // Devices of another kind are passed over, so the same address may stay listed under one
        // of them.
        if (other->kind() != kind || other->identifier() == device->identifier()) continue;
        auto held = _connectionDescriptorsForDeviceWithDescriptor(other).value_or(std::vector<VNKConnectionDescriptorPtr>{});
        // value_or gave a separate vector, so removing entries from the manager does not disturb
        // this loop.
        for (const auto& stale : held)
            if (same(stale)) _removeConnectionDescriptorForDeviceWithDescriptor(stale, other);
    }
    complete(completion, nullptr);
}

void VNKManuallyConfiguredResourceManager::removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                                             const VNKDeviceDescriptorPtr& device) {
    // Capturing by reference is sound only because the call waits: both arguments outlive the
    // block.
    waitOnScheduler([&] { _removeConnectionDescriptorForDeviceWithDescriptor(connection, device); });
}

std::string VNKManualConnectionItem::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address +
           " deviceDescriptor=" + (deviceDescriptor_ ? deviceDescriptor_->description() : "(null)") +
           " connectionDescriptor=" + (connectionDescriptor_ ? connectionDescriptor_->description() : "(null)") + ">";
}

VNKManualConnectionController::VNKManualConnectionController(std::shared_ptr<VNKManuallyConfiguredResourceManager> resourceManager,
                                                             VNKDeviceKind deviceKind)
    : resourceManager_(std::move(resourceManager)), deviceKind_(deviceKind) {}

void VNKManualConnectionController::addConnectionWithHostPort(const std::string& host, int64_t port,
                                                              VNKManuallyConfiguredResourceManager::Completion completion) {
    // A running test does not keep the controller alive. If the controller is released first, the
    // refresh is skipped but the caller's completion still runs.
    std::weak_ptr<VNKManualConnectionController> weak = std::static_pointer_cast<VNKManualConnectionController>(shared_from_this());
    resourceManager_->addConnectionWithHostPortForDeviceOfKind(host, port, deviceKind_, [weak, completion](const ErrorPtr& error) {
        auto self = weak.lock();
        if (self && !error) self->refreshItems();
        if (completion) completion(error);
    });
}

void VNKManualConnectionController::removeConnectionForItem(const VNKManualConnectionItem& item) {
    resourceManager_->removeConnectionDescriptorForDeviceWithDescriptor(item.connectionDescriptor(), item.deviceDescriptor());
    // The removal has finished by now, so the new list lacks the connection. The item must not be
    // used after this call: replacing the list may release the last reference to it.
    refreshItems();
}

void VNKManualConnectionController::refreshItems() {
    std::vector<std::shared_ptr<VNKManualConnectionItem>> items;
    for (const auto& device : resourceManager_->deviceDescriptorsOfKind(deviceKind_)) {
        auto connections = resourceManager_->connectionDescriptorsForDeviceWithDescriptor(device);
        if (!connections) continue;
        for (const auto& connection : *connections) items.push_back(std::make_shared<VNKManualConnectionItem>(device, connection));
    }
    // Names compare byte by byte, so "Zeta" comes before "alpha", and devices without a name come
    // first. The stable sort keeps the manager's order among equal names, so connections of two
    // devices sharing a name do not mix.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a->deviceDescriptor()->name().value_or("") < b->deviceDescriptor()->name().value_or("");
    });
    // The list is built aside and swapped in between the two notifications. The delegate is called
    // after the swap and can read the new items, before observers get the did-change call. The
    // first refresh, from init, happens before a delegate can be set.
    willChangeValueForKey("items");
    items_ = std::move(items);
    if (auto observer = delegate()) observer->manualConnectionControllerDidUpdateItems(*this);
    didChangeValueForKey("items");
}

platform::foundation::Value VNKManualConnectionController::valueForKey(const std::string& key) const {
    if (key != "items") return Object::valueForKey(key);
    // The array is filled anew at each call, so one handed out earlier keeps its entries when the
    // list is replaced.
    platform::foundation::Array list;
    for (const auto& item : items_) list.emplace_back(std::static_pointer_cast<platform::runtime::Object>(item));
    return platform::foundation::Value(std::move(list));
}

std::shared_ptr<VNKManualConnectionController> VNKManualConnectionControllerFactory::manualConnectionControllerWithDeviceKind(
    VNKDeviceKind kind) const {
    // Controllers from one factory share the manager but keep separate lists, so a change made
    // through one appears in another only when that one refreshes.
    return vn::make<VNKManualConnectionController>(resourceManager_, kind);
}
