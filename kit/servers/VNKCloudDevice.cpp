#include "kit/servers/VNKCloudDevice.h"

#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/base/MainThread.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKCloudServerDevice::VNKCloudServerDevice(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                                           std::shared_ptr<VNKServerInfo> info, std::shared_ptr<VNKConnectionManagerProvider> provider,
                                           VNKCloudHosts hosts, std::string clientIdentifier, VNKServerComponentProviders providers)
    : VNKServerDevice(std::move(accountController), std::move(descriptor), std::move(info)),
      hosts_(std::move(hosts)),
      clientIdentifier_(std::move(clientIdentifier)) {
    providers.activityManagerProvider = nullptr;
    setComponentProviders(std::move(provider), std::move(providers));
}

void VNKCloudServerDevice::setAccountSource(std::function<std::shared_ptr<VNKAccount>()> source) {
    std::lock_guard g(accountSourceMutex_);
    accountSource_ = std::move(source);
}

void VNKCloudServerDevice::setCloud(const std::shared_ptr<VNKCloudDevice>& cloud) { cloud_ = cloud; }

std::shared_ptr<VNKServerContentSource> VNKCloudServerDevice::defaultContentSource() {
    if (auto cloud = cloud_.lock()) return cloud->defaultContentSource();
    return VNKServerDevice::defaultContentSource();
}

std::shared_ptr<VNKServerContentSource> VNKCloudServerDevice::selectedContentSource() {
    std::lock_guard g(selectionMutex_);
    return selectedContentSource_;
}

void VNKCloudServerDevice::selectContentSource(const std::shared_ptr<VNKServerContentSource>& contentSource,
                                               std::function<void()> completion) {
    auto sources = mediaProviderContentSources();
    bool known = contentSource &&
                 std::any_of(sources.begin(), sources.end(), [&](const auto& source) { return source && source->isEqual(*contentSource); });
    VNK_PARAMETER_ASSERT_TEXT(known, "[self.mediaProviderContentSources containsObject:contentSource]");
    willChangeValueForKey("selectedContentSource");
    {
        std::lock_guard g(selectionMutex_);
        selectedContentSource_ = contentSource;
    }
    if (completion) completion();
    didChangeValueForKey("selectedContentSource");
}

Value VNKCloudServerDevice::valueForKey(const std::string& key) const {
    if (key != "selectedContentSource") return VNKServerDevice::valueForKey(key);
    std::lock_guard g(selectionMutex_);
    return selectedContentSource_ ? Value(selectedContentSource_) : Value();
}

std::optional<VNKResponseObject> VNKCloudServerDevice::connectionManagerValidateResponseObjectFromURLFailureReason(
    VNKConnectionManager&, const VNKResponseObject& responseObject, const std::string&, VNKConnectionFailureReason*) {
    return responseObject;
}

void VNKCloudServerDevice::connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(
    const std::shared_ptr<VNKConnectionManager>&, const VNKResponseObject&, const std::string&) {
    willChangeValueForKey("connectionRoute");
    didChangeValueForKey("connectionRoute");
}

void VNKCloudServerDevice::moveVornHeadersIntoQuery(platform::net::URLRequest& request) {
    auto components = platform::foundation::URLComponents::componentsWithString(request.URL);
    if (!components) return;
    auto items = components->queryItems().value_or(std::vector<platform::foundation::URLQueryItem>{});
    platform::net::HTTPHeaderFields kept;
    bool moved = false;
    for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
        if (name.rfind("X-Vorn-", 0) == 0) {
            items.push_back({name, value});
            moved = true;
        } else {
            kept.setValueForField(value, name);
        }
    }
    if (!moved) return;
    components->setQueryItems(items);
    request.URL = components->string();
    request.allHTTPHeaderFields = kept;
}

void VNKCloudServerDevice::generateURLRequestForEventSourceManager(
    VNKEventSourceManager&, std::function<void(std::optional<platform::net::URLRequest>)> completion) {
    if (!completion) return;
    std::shared_ptr<VNKAccount> account;
    {
        std::lock_guard g(accountSourceMutex_);
        if (accountSource_) account = accountSource_();
    }
    auto manager = connectionManager();
    if (!account || !manager) {
        completion(std::nullopt);
        return;
    }
    std::string URL = "https://" + hosts_.pubSubHost + "/sub/eventsource/" + std::to_string(account->iden) + "/" + clientIdentifier_;
    manager->withConnection([completion, URL](const VNKConnectionPtr& connection, const ErrorPtr&) {
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
        std::optional<platform::net::URLRequest> request;
        if (vorn) request = vorn->requestWithMethod("GET", URL, nullptr, nullptr);
        if (request) moveVornHeadersIntoQuery(*request);
        completion(request);
    });
}

VNKCloudDevice::VNKCloudDevice(std::shared_ptr<VNKCloudServerDevice> server, VNKCloudHosts hosts)
    : server_(std::move(server)), hosts_(std::move(hosts)) {}

std::shared_ptr<VNKCloudDevice> VNKCloudDevice::create(std::shared_ptr<VNKConnectionManagerProvider> provider,
                                                       std::shared_ptr<VNKServerInfo> info, std::string clientIdentifier,
                                                       VNKCloudHosts hosts, VNKServerComponentProviders components) {
    auto server = std::make_shared<VNKCloudServerDevice>(nullptr, cloudDeviceDescriptor(hosts), std::move(info), std::move(provider), hosts,
                                                         std::move(clientIdentifier), std::move(components));
    server->init();
    auto cloud = std::make_shared<VNKCloudDevice>(server, hosts);
    server->setCloud(cloud);
    cloud->mediaProviderSourcesObservation_ =
        cloud->forwardChangesOfKeyPath(*server, "mediaProviderContentSources", "mediaProviderContentSources");
    std::weak_ptr<VNKCloudDevice> weak = cloud;
    server->setAccountSource([weak]() -> std::shared_ptr<VNKAccount> {
        auto self = weak.lock();
        auto controller = self ? self->accountController() : nullptr;
        return controller ? controller->account() : nullptr;
    });
    if (auto manager = server->connectionManager()) manager->addConnectionWithDescriptor(cloudConnectionDescriptor(hosts));
    server->startActivity();
    return cloud;
}

VNKDeviceDescriptorPtr VNKCloudDevice::cloudDeviceDescriptor(const VNKCloudHosts& hosts) {
    return std::make_shared<VNKDeviceDescriptor>(hosts.vornTVHost, "Cloud", VNKDeviceKind::Server, VNKDeviceType::CloudService);
}

VNKConnectionDescriptorPtr VNKCloudDevice::cloudConnectionDescriptor(const VNKCloudHosts& hosts) {
    return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Static, VNKConnectionMethod::Direct,
                                           VNKConnectionAvailability::Any, hosts.vornTVHost, int64_t(hosts.port),
                                           "https://" + hosts.vornTVHost + ":" + std::to_string(hosts.port), true);
}

void VNKCloudDevice::setVornTVEnvironment(int64_t) { VNK_ASSERT(false, "WHAT ARE YOU DOING, MAN?!?!?!"); }

int64_t VNKCloudDevice::vornTVEnvironment() {
    VNK_ASSERT(false, "WHAT ARE YOU DOING, MAN?!?!?!");
    return -1;
}

std::shared_ptr<VNKAccountController> VNKCloudDevice::accountController() const {
    std::lock_guard g(mutex_);
    return accountController_;
}

void VNKCloudDevice::setAccountController(std::shared_ptr<VNKAccountController> controller) {
    {
        std::lock_guard g(mutex_);
        accountController_ = std::move(controller);
    }
    if (auto manager = server_->eventSourceManager()) manager->openChannelIfNeeded();
}

VNKCloudNodeEndpoint VNKCloudNodeEndpointOfServer(const std::shared_ptr<VNKServer>& server) {
    auto cloud = std::dynamic_pointer_cast<VNKCloudServerDevice>(server);
    auto url = platform::foundation::URL::URLWithString(cloud ? cloud->hosts().nodeServiceBaseURL : VNKCloudHosts{}.nodeServiceBaseURL);
    VNKCloudNodeEndpoint endpoint;
    if (!url) return endpoint;
    endpoint.host = url->host();
    if (auto scheme = url->scheme(); scheme && !scheme->empty()) endpoint.protocol = *scheme;
    if (auto port = url->port(); port && *port > 0)
        endpoint.port = uint64_t(*port);
    else
        endpoint.port = endpoint.protocol == "http" ? 80 : 443;
    return endpoint;
}

std::string VNKCloudDevice::routedURLString(const std::string& URLString) const {
    if (URLString.rfind("/system/", 0) != 0) return URLString;
    auto base = hosts_.nodeServiceBaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + URLString;
}

void VNKCloudDevice::handleBadResponse(int64_t statusCode, const std::optional<platform::net::URLRequest>& request, const ErrorPtr& error) {
    std::string name;
    if (statusCode == 401) name = VNKCloudUnauthorizedRequestNotification;
    if (statusCode == 503) name = VNKCloudServiceUnavailableNotification;
    if (name.empty()) return;
    Dictionary userInfo;
    if (request) {
        // The request's URL and method, never its headers: they carry the token.
        userInfo.setObjectForKey(
            Value(Dictionary{{VNKURLRequestURLKey, Value(request->URL)}, {VNKURLRequestHTTPMethodKey, Value(request->HTTPMethod)}}),
            VNKCloudBadResponseRequestNotificationUserInfoKey);
    }
    if (error) userInfo.setObjectForKey(Value(std::make_shared<VNKErrorBox>(error)), VNKCloudBadResponseErrorNotificationUserInfoKey);
    auto post = [self = shared_from_this(), name, userInfo = std::move(userInfo)] {
        platform::foundation::NotificationCenter::defaultCenter()->post(name, self, userInfo);
    };
    if (platform::runtime::MainThread::isCurrent()) return post();
    // A container answer is read, and its completion wrapped here runs, on the request's own queue;
    // the notice's observers (the account manager signs out on it) live on the main thread. Queued
    // there now, it still comes before the caller's own report of the failure.
    platform::dispatch::DispatchQueue::main()->async(std::move(post));
}

VNKCloudDevice::NetworkTaskCompletion VNKCloudDevice::completionReportingBadResponses(NetworkTaskCompletion completion) {
    std::weak_ptr<VNKCloudDevice> weak = std::static_pointer_cast<VNKCloudDevice>(shared_from_this());
    return
        [weak, completion = std::move(completion)](const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weak.lock();
            auto response = task ? task->response() : std::nullopt;
            if (self && response) self->handleBadResponse(response->statusCode, task->originalRequest(), error);
            if (completion) completion(task, object, error);
        };
}

VNKNetworkTaskPtr VNKCloudDevice::networkTaskWithMethod(const std::string& method, const std::string& URLString,
                                                        std::optional<Dictionary> parameters,
                                                        VNKNetworkTask::RequestModifier requestModifier, bool usingCache,
                                                        NetworkTaskCompletion completion) {
    return server_->networkTaskWithMethod(method, routedURLString(URLString), std::move(parameters), std::move(requestModifier), usingCache,
                                          completionReportingBadResponses(std::move(completion)));
}

VNKNetworkTaskPtr VNKCloudDevice::GET(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("GET", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKCloudDevice::POST(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("POST", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKCloudDevice::PUT(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("PUT", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKCloudDevice::DELETE(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("DELETE", path, std::move(parameters), nullptr, false, std::move(completion));
}

VNKDataTaskPtr VNKCloudDevice::dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string& method,
                                                                                                     const std::string& URLString,
                                                                                                     const Dictionary* parameters,
                                                                                                     RequestModifier requestModifier,
                                                                                                     DataTaskCompletion completion) {
    std::weak_ptr<VNKCloudDevice> weak = std::static_pointer_cast<VNKCloudDevice>(shared_from_this());
    return server_->dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        method, routedURLString(URLString), parameters, std::move(requestModifier),
        [weak, completion](const VNKDataTaskPtr& task, const Value& object, const ErrorPtr& error) {
            auto self = weak.lock();
            if (self && task) self->handleBadResponse(task->statusCode(), std::nullopt, error);
            if (completion) completion(task, object, error);
        });
}

std::shared_ptr<VNKNetworkTask> VNKCloudDevice::GETParametersCompletionHandler(const std::string& path, const Dictionary* parameters,
                                                                               Completion completion) {
    return GET(path, parameters ? std::optional<Dictionary>(*parameters) : std::nullopt,
               [completion](const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
                   if (completion) completion(task, VNKResponseBodyData(object), error);
               });
}

// ---- content sources

VNKCloudContentSource::VNKCloudContentSource(const std::shared_ptr<VNKCloudDevice>& cloud)
    : VNKServerContentSource(cloud ? cloud->server() : nullptr), cloud_(cloud) {}

VNKNetworkTaskPtr VNKCloudContentSource::networkTaskWithMethod(const std::string& method, const std::string& path,
                                                               std::optional<Dictionary> parameters,
                                                               VNKNetworkTask::RequestModifier requestModifier,
                                                               VNKNetworkTask::CompletionHandler completion) {
    auto cloud = cloud_.lock();
    if (!cloud)
        return networkTaskFailingWithoutServer(method, path, std::move(parameters), std::move(requestModifier), std::move(completion));
    return VNKServerContentSource::networkTaskWithMethod(method, cloud->routedURLString(path), std::move(parameters),
                                                         std::move(requestModifier),
                                                         cloud->completionReportingBadResponses(std::move(completion)));
}

std::shared_ptr<VNKCloudContentSource> VNKCloudDevice::defaultContentSource() {
    return std::make_shared<VNKCloudContentSource>(std::static_pointer_cast<VNKCloudDevice>(shared_from_this()));
}

std::vector<VNKCloudDevice::ContentSourcePtr> VNKCloudDevice::mediaProviderContentSources() const {
    auto sources = server_->mediaProviderContentSources();
    return {sources.begin(), sources.end()};
}

VNKCloudDevice::ContentSourcePtr VNKCloudDevice::selectedContentSource() const { return server_->selectedContentSource(); }

void VNKCloudDevice::selectContentSource(const ContentSourcePtr& contentSource, std::function<void()> completion) {
    willChangeValueForKey("selectedContentSource");
    server_->selectContentSource(std::dynamic_pointer_cast<VNKServerContentSource>(contentSource), std::move(completion));
    didChangeValueForKey("selectedContentSource");
}

Value VNKCloudDevice::valueForKey(const std::string& key) const {
    if (key != "selectedContentSource") return VNKCloud::valueForKey(key);
    auto source = selectedContentSource();
    return source ? Value(source) : Value();
}

void VNKCloudDevice::setMetadataReader(MetadataReader reader) {
    std::lock_guard g(mutex_);
    metadataReader_ = std::move(reader);
}

void VNKCloudDevice::loadMetadataWithURL(const std::string& URL, MetadataCompletion completion) {
    static const std::string kLookupPath = "/system/services/url/lookup";
    MetadataReader reader;
    {
        std::lock_guard g(mutex_);
        reader = metadataReader_;
    }
    auto source = defaultContentSource();
    source->containerWithPath(kLookupPath, Dictionary{{"url", Value(URL)}},
                              [reader, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& container, const ErrorPtr& error) {
                                  if (!completion) return;
                                  VNKResponseObject item = container && reader ? reader(container, kLookupPath) : nullptr;
                                  completion(item, error);
                              });
}
