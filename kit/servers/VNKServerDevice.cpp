#include "kit/servers/VNKServerDevice.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKActivatableObject.h"
#include "kit/network/VNKXMLSerializable.h"

#include "kit/Foundation/VNKVersion.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

enum class FactKind { Bool, Integer, Unsigned, Text, List, Version, PlaylistEditing };

struct FactRule {
    const char* key;        // the fact's key in the device info
    const char* attribute;  // the root container's attribute
    FactKind kind;
};

// The order is the order the facts are written in; ownerName is handled apart.
constexpr FactRule kFactRules[] = {
    {"allowsCameraUpload", "allowCameraUpload", FactKind::Bool},
    {"allowsClaiming", "myVorn", FactKind::Bool},
    {"allowsChannelAccess", "allowChannelAccess", FactKind::Bool},
    {"allowsMediaDeletion", "allowMediaDeletion", FactKind::Bool},
    {"allowsPlaylistEditing", "readOnlyPlaylists", FactKind::PlaylistEditing},
    {"allowsSync", "allowSync", FactKind::Bool},
    {"liveTVVersion", "livetv", FactKind::Integer},
    {"ownerFeatures", "ownerFeatures", FactKind::List},
    {"platform", "platform", FactKind::Text},
    {"serverClass", "serverClass", FactKind::Text},
    {"supportsPhotoAutoTags", "photoAutoTag", FactKind::Bool},
    {"streamingTenzoABRVersion", "streamingTenzoABRVersion", FactKind::Unsigned},
    {"streamingTenzoVersion", "streamingTenzoVersion", FactKind::Unsigned},
    {"supportsAudioTranscoding", "transcoderAudio", FactKind::Bool},
    {"supportsMultipleUsers", "multiuser", FactKind::Bool},
    {"supportsPhotoTranscoding", "transcoderPhoto", FactKind::Bool},
    {"supportsSubtitleTranscoding", "transcoderSubtitles", FactKind::Bool},
    {"supportsSync", "sync", FactKind::Bool},
    {"supportsLyricsTranscoding", "transcoderLyrics", FactKind::Bool},
    {"version", "version", FactKind::Version},
    {"supportsVideoTranscoding", "transcoderVideo", FactKind::Bool},
    {"supportsVideoTranscodingRemuxOnly", "transcoderVideoRemuxOnly", FactKind::Bool},
    {"maxUploadBitrate", "maxUploadBitrate", FactKind::Unsigned},
    {"maxUploadBitrateReason", "maxUploadBitrateReason", FactKind::Text},
    {"maxUploadBitrateReasonMessage", "maxUploadBitrateReasonMessage", FactKind::Text},
    {"maxTranscoderResolutionString", "maxTranscoderResolution", FactKind::Text},
    {"maxTranscoderResolutionReason", "maxTranscoderResolutionReason", FactKind::Text},
    {"maxTranscoderResolutionReasonMessage", "maxTranscoderResolutionReasonMessage", FactKind::Text},
};

bool attributeIsTrue(const std::optional<std::string>& text) { return text && (*text == "1" || *text == "true"); }

int64_t attributeInteger(const std::optional<std::string>& text) {
    if (!text) return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

Value factValue(const FactRule& rule, const platform::foundation::XMLElement& root) {
    auto text = root.attributeForName(rule.attribute);
    switch (rule.kind) {
        case FactKind::Bool: return Value(attributeIsTrue(text));
        case FactKind::Integer: return Value(attributeInteger(text));
        case FactKind::Unsigned: return Value(static_cast<uint64_t>(std::max<int64_t>(0, attributeInteger(text))));
        case FactKind::Text: return text ? Value(*text) : Value();
        case FactKind::List: {
            platform::foundation::Array list;
            if (!text) return Value(list);
            size_t start = 0;
            while (start <= text->size()) {
                size_t comma = text->find(',', start);
                std::string item = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!item.empty()) list.push_back(Value(item));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            return Value(list);
        }
        case FactKind::Version: return text ? Value(VNKVersion::versionWithString(*text)) : Value();
        case FactKind::PlaylistEditing: return Value(int64_t(attributeIsTrue(text) ? 0 : 1));
    }
    return Value();
}

std::mutex gServerSettingsMutex;
std::shared_ptr<VNKObjectCache> gSharedCache;
std::atomic<bool> gLiveTVFeatureEnabled{false};
const std::string kLiveTVFeatureDidChange = "VNKServerLiveTVFeatureDidChange";

}  // namespace

std::optional<VNKServerRootFacts> VNKServerRootFacts::fromResponseObject(const VNKResponseObject& responseObject, const std::string& URL) {
    auto document = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
    if (!document || !document->document) return std::nullopt;
    auto url = platform::foundation::URL::URLWithString(URL);
    if (!url || url->path() != "/") return std::nullopt;
    auto root = document->document.rootElement();
    if (root.name() != "MediaContainer") return std::nullopt;
    VNKServerRootFacts facts;
    facts.machineIdentifier = root.attributeForName("machineIdentifier").value_or("");
    if (auto version = root.attributeForName("version")) facts.version = VNKVersion::versionWithString(*version);
    facts.myVornUsername = root.attributeForName("myVornUsername");
    for (const auto& rule : kFactRules) facts.facts.emplace_back(rule.key, factValue(rule, root));
    return facts;
}

std::shared_ptr<VNKServerDevice> VNKServerDevice::create(std::shared_ptr<VNKAccountController> accountController,
                                                         std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                         VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKServerInfo> info,
                                                         VNKServerComponentProviders providers) {
    auto server = std::make_shared<VNKServerDevice>(std::move(accountController), std::move(descriptor), std::move(info));
    server->connectionManagerProvider_ = std::move(connectionManagerProvider);
    server->providers_ = std::move(providers);
    server->init();
    return server;
}

VNKServerDevice::VNKServerDevice(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                                 std::shared_ptr<VNKServerInfo> info)
    : VNKDeviceBase(std::move(accountController), std::move(descriptor), std::move(info)) {}

void VNKServerDevice::init() {
    initDevice(self(), connectionManagerProvider_);
    auto me = self();
    if (const auto& controller = accountController()) controller->setDelegate(std::static_pointer_cast<VNKAccountControllerDelegate>(me));
    if (providers_.eventSourceManagerProvider)
        adoptEventSourceManager(providers_.eventSourceManagerProvider->eventSourceManagerForServer(me));
    if (providers_.mediaProviderManagerProvider)
        mediaProviderManager_ = providers_.mediaProviderManagerProvider->mediaProviderManagerForServer(me);
    if (providers_.mediaSubscriptionScheduleManagerProvider) {
        mediaSubscriptionScheduleActivation_ =
            providers_.mediaSubscriptionScheduleManagerProvider->mediaSubscriptionScheduleManagerForServer(me);
    }
    if (providers_.activityManagerProvider) activityManager_ = providers_.activityManagerProvider->activityManagerForServer(me);
    if (activityManager_) activityManager_->setDelegate(std::static_pointer_cast<VNKActivityManagerDelegate>(me));
    if (mediaProviderManager_) {
        mediaProviderSourcesObservation_ =
            forwardChangesOfKeyPath(*mediaProviderManager_, "mediaProviderContentSources", "mediaProviderContentSources");
    }
    if (auto events = eventSourceManager()) events->openChannelIfNeeded();
    configureActivatableObjectGroup();
    std::weak_ptr<VNKServerDevice> weak = me;
    vnk_observeNotificationWithBlock(*this, kLiveTVFeatureDidChange, [weak](const platform::foundation::Notification&) {
        auto server = weak.lock();
        if (server && server->isActive() && server->activatableObjects_) server->activatableObjects_->updateActiveStateOfObjects();
    });
}

void VNKServerDevice::configureActivatableObjectGroup() {
    activatableObjects_ = VNKActivatableObjectGroup::create();
    std::weak_ptr<VNKServerDevice> weakSelf = self();
    auto when = [weakSelf](bool (VNKServerDevice::*capability)() const) {
        return [weakSelf, capability] {
            auto server = weakSelf.lock();
            return server && ((*server).*capability)();
        };
    };
    activatableObjects_->addObjectWithCondition(activityManager_, when(&VNKServerDevice::supportsActivities));
    activatableObjects_->addObjectWithCondition(mediaProviderManager_, when(&VNKServerDevice::supportsMediaProviders));
    activatableObjects_->addObjectWithCondition(mediaSubscriptionScheduleActivation_, when(&VNKServerDevice::supportsMediaProviders));
}

void VNKServerDevice::didBecomeActive() {
    VNKDeviceBase::didBecomeActive();
    if (activatableObjects_) activatableObjects_->activateAllObjects();
}

void VNKServerDevice::didResignActive() {
    if (activatableObjects_) activatableObjects_->deactivateAllObjects();
    VNKDeviceBase::didResignActive();
}

std::shared_ptr<VNKServerContentSource> VNKServerDevice::defaultContentSource() {
    return providers_.contentSourceProvider ? providers_.contentSourceProvider->contentSourceForServer(self()) : nullptr;
}

std::shared_ptr<platform::runtime::Object> VNKServerDevice::activityWithUUID(const std::string& uuid) const {
    return activityManager_ ? activityManager_->activityWithUUID(uuid) : nullptr;
}

std::shared_ptr<VNKMediaSubscriptionScheduleManager> VNKServerDevice::mediaSubscriptionScheduleManager() const {
    return mediaSubscriptionScheduleActivation_ ? mediaSubscriptionScheduleActivation_->scheduleManager() : nullptr;
}

std::vector<VNKMediaProviderContentSourcePtr> VNKServerDevice::mediaProviderContentSources() const {
    return mediaProviderManager_ ? mediaProviderManager_->mediaProviderContentSources() : std::vector<VNKMediaProviderContentSourcePtr>{};
}

std::vector<VNKMediaProviderContentSourcePtr> VNKServerDevice::mediaProviderContentSourcesForProtocol(int64_t protocol) const {
    auto sources = mediaProviderContentSources();
    std::erase_if(sources,
                  [protocol](const VNKMediaProviderContentSourcePtr& source) { return !source || !source->providesProtocol(protocol); });
    return sources;
}

Value VNKServerDevice::valueForKey(const std::string& key) const {
    if (key != "mediaProviderContentSources") {
        // The facts of the server's root answer are asked for by their own names (whether it lets
        // the user reach its channels, for one).
        for (const auto& rule : kFactRules)
            if (key == rule.key) return info() ? info()->objectForKeyedSubscript(key) : Value();
        return VNKServer::valueForKey(key);
    }
    platform::foundation::Array list;
    for (const auto& source : mediaProviderContentSources()) list.push_back(Value(source));
    return Value(list);
}

void VNKServerDevice::activityManagerActivityDidBegin(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>& activity) {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKServerActivityDidBegin, self(),
                                                                    Dictionary{{"activity", Value(activity)}});
}

void VNKServerDevice::activityManagerActivityDidEnd(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>& activity) {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKServerActivityDidEnd, self(),
                                                                    Dictionary{{"activity", Value(activity)}});
}

void VNKServerDevice::accountControllerDidUpdateAccount(VNKAccountController&) {
    if (isActive() && activatableObjects_) activatableObjects_->updateActiveStateOfObjects();
}

// Left as it was, a manager of the owner's would go on under another account, and on after the
// server's use ended too: the end of use resigns only the managers whose condition still holds.
void VNKServerDevice::accountControllerDidChangeAccount(VNKAccountController& controller) { accountControllerDidUpdateAccount(controller); }

const VNKVersion& VNKServerDevice::minimumVersion() {
    static const auto version = VNKVersion::versionWithString("0.9.12.5");
    return *version;
}

std::shared_ptr<VNKObjectCache> VNKServerDevice::sharedCache() {
    std::lock_guard g(gServerSettingsMutex);
    return gSharedCache;
}

void VNKServerDevice::setSharedCache(std::shared_ptr<VNKObjectCache> cache) {
    std::lock_guard g(gServerSettingsMutex);
    gSharedCache = std::move(cache);
}

void VNKServerDevice::setLiveTVFeatureEnabled(bool enabled) {
    if (gLiveTVFeatureEnabled.exchange(enabled) == enabled) return;
    platform::foundation::NotificationCenter::defaultCenter()->post(kLiveTVFeatureDidChange, nullptr, {});
}
bool VNKServerDevice::liveTVFeatureEnabled() { return gLiveTVFeatureEnabled.load(); }

std::shared_ptr<VNKConnectionDescriptor> VNKServerDevice::connectionDescriptor() const {
    auto active = activeConnection();
    return active ? active->descriptor() : nullptr;
}

VNKConnectionRoute VNKServerDevice::connectionRoute() const {
    auto active = activeConnection();
    return active ? active->route() : VNKConnectionRoute::Unknown;
}

std::string VNKServerDevice::description() const {
    auto v = version();
    return Object::description() + "[ " + deviceDescriptor()->description() + " ][ " + (v ? v->stringValue() : "(null)") + " ]";
}

Value VNKServerDevice::fact(const std::string& key) const { return info() ? info()->objectForKeyedSubscript(key) : Value(); }

std::shared_ptr<VNKVersion> VNKServerDevice::version() const { return fact("version").objectAs<VNKVersion>(); }

bool VNKServerDevice::versionAtLeast(const std::string& text) const {
    auto own = version();
    if (!own || text.empty()) return false;
    // compare() answers 1 when the receiver is the lower version.
    return own->compare(VNKVersion(text)) != 1;
}

bool VNKServerDevice::isCloudServer() const {
    auto type = deviceDescriptor()->type();
    return type == VNKDeviceType::CloudService || type == VNKDeviceType::CloudSynced;
}

bool VNKServerDevice::allowsPlaylistEditing() const { return !isCloudServer() && fact("allowsPlaylistEditing").boolValue(); }
bool VNKServerDevice::supportsPhotoTranscoding() const { return fact("supportsPhotoTranscoding").boolValue() || isCloudServer(); }
bool VNKServerDevice::supportsAudioTranscoding() const { return fact("supportsAudioTranscoding").boolValue(); }
bool VNKServerDevice::supportsVideoTranscoding() const { return fact("supportsVideoTranscoding").boolValue(); }
bool VNKServerDevice::supportsPhotoAutoTags() const {
    const auto* features = fact("ownerFeatures").array();
    bool ownerHasFeature = features && std::any_of(features->begin(), features->end(), [](const Value& feature) {
                               return feature.string() && *feature.string() == "photo_autotags";
                           });
    return ownerHasFeature && fact("supportsPhotoAutoTags").boolValue();
}
bool VNKServerDevice::isSecondaryServer() const {
    auto serverClass = fact("serverClass");
    return serverClass.string() && *serverClass.string() == "secondary";
}
bool VNKServerDevice::supportsPlayQueueGeneration() const { return !isCloudServer() && !isSecondaryServer(); }
bool VNKServerDevice::supportsSubtitleTranscoding() const {
    return fact("supportsSubtitleTranscoding").boolValue() ||
           (deviceDescriptor()->type() == VNKDeviceType::Standard && versionAtLeast("0.9.14.5"));
}
bool VNKServerDevice::supportsMediaProviders() const {
    return gLiveTVFeatureEnabled.load() && versionAtLeast("1.7") && deviceDescriptor()->type() == VNKDeviceType::Standard;
}
bool VNKServerDevice::supportsActivities() const { return supportsEventSource() && deviceDescriptor()->type() == VNKDeviceType::Standard; }
bool VNKServerDevice::supportsLiveTV() const { return supportsDVR() && versionAtLeast("1.7") && gLiveTVFeatureEnabled.load(); }
bool VNKServerDevice::supportsBasicTimeshifting() const { return supportsLiveTV() && fact("liveTVVersion").intValue() > 1; }

uint64_t VNKServerDevice::maxUploadBitrate() const { return uint64_t(std::max<int64_t>(0, fact("maxUploadBitrate").intValue())); }
std::optional<std::string> VNKServerDevice::maxUploadBitrateReason() const {
    auto text = fact("maxUploadBitrateReason");
    return text.string() ? std::optional<std::string>(*text.string()) : std::nullopt;
}
std::optional<std::string> VNKServerDevice::maxUploadBitrateReasonMessage() const {
    auto text = fact("maxUploadBitrateReasonMessage");
    return text.string() ? std::optional<std::string>(*text.string()) : std::nullopt;
}
bool VNKServerDevice::supportsAutomaticBitrate() const { return fact("streamingTenzoABRVersion").intValue() > 0; }

std::pair<double, double> VNKServerDevice::maxTranscoderResolution() const {
    auto text = fact("maxTranscoderResolutionString");
    if (!text.string()) return {0, 0};
    const std::string& s = *text.string();
    size_t x = s.find('x');
    if (x == std::string::npos || s.find('x', x + 1) != std::string::npos) return {0, 0};
    try {
        return {std::stod(s.substr(0, x)), std::stod(s.substr(x + 1))};
    } catch (...) {
        return {0, 0};
    }
}

void VNKServerDevice::setHasPermissionToDowngradeSecurity() {
    if (info()) info()->setObjectForKeyedSubscript(Value(true), "hasPermissionToDowngradeSecurity");
}

bool VNKServerDevice::hasPermissionToDowngradeSecurity() const {
    return info() && info()->objectForKeyedSubscript("hasPermissionToDowngradeSecurity").boolValue();
}

std::optional<VNKResponseObject> VNKServerDevice::connectionManagerValidateResponseObjectFromURLFailureReason(
    VNKConnectionManager&, const VNKResponseObject& responseObject, const std::string& URL, VNKConnectionFailureReason* reason) {
    auto fail = [reason](VNKConnectionFailureReason why) -> std::optional<VNKResponseObject> {
        if (reason) *reason = why;
        return VNKResponseObject();
    };
    auto facts = VNKServerRootFacts::fromResponseObject(responseObject, URL);
    if (!facts) return fail(VNKConnectionFailureReason::UnexpectedResponse);
    if (facts->machineIdentifier != deviceIdentifier().value_or("")) return fail(VNKConnectionFailureReason::IdentifierMismatch);
    if (deviceDescriptor()->type() == VNKDeviceType::Standard && (!facts->version || facts->version->compare(minimumVersion()) == 1)) {
        return fail(VNKConnectionFailureReason::NeedsUpdate);
    }
    return VNKResponseObject(std::make_shared<VNKServerRootFactsObject>(std::move(*facts)));
}

void VNKServerDevice::connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(
    const std::shared_ptr<VNKConnectionManager>&, const VNKResponseObject& validated, const std::string&) {
    VNK_ASSERT_MAIN_THREAD();
    auto root = std::dynamic_pointer_cast<VNKServerRootFactsObject>(validated);
    if (!root) {
        VNK_ASSERT(false, std::string("Response object was an invalid type (") + (validated ? validated->className() : "(null)") + ")");
        return;
    }
    if (auto store = info()) {
        bool writeOwnerName = !store->ownerName() && deviceDescriptor()->type() != VNKDeviceType::CloudSynced;
        store->performTransaction([&] {
            for (const auto& [key, value] : root->facts.facts) {
                store->setObjectForKeyedSubscript(value, key);
                if (key == "allowsSync" && writeOwnerName && root->facts.myVornUsername) {
                    store->setObjectForKeyedSubscript(Value(*root->facts.myVornUsername), "ownerName");
                }
            }
        });
    }
    // The new connection's route is news for the event channel, which waits for a known route.
    // It is told after the facts: whether the server has a channel at all is a question of the
    // version this answer brings, and one met for the first time or just updated has no other.
    willChangeValueForKey("connectionRoute");
    didChangeValueForKey("connectionRoute");
    if (!info()) return;
    if (isActive()) activatableObjects_->updateActiveStateOfObjects();
}

// ---- Requests

VNKNetworkTaskPtr VNKServerDevice::networkTaskWithMethod(const std::string& method, const std::string& URLString,
                                                         std::optional<Dictionary> parameters, URLRequestModifier requestModifier,
                                                         bool usingCache, NetworkTaskCompletion completion) {
    VNK_PARAMETER_ASSERT(!method.empty());
    VNK_PARAMETER_ASSERT(!URLString.empty());
    auto task = VNKNetworkTask::create(method, URLString, std::move(parameters), std::move(requestModifier),
                                       usingCache ? sharedCache() : nullptr, std::move(completion));
    task->setDelegate(std::static_pointer_cast<VNKNetworkTaskDelegate>(self()));
    executeNetworkTask(task);
    return task;
}

bool VNKServerDevice::answeredWithEmptySuccess(const VNKNetworkTaskPtr& task) {
    auto response = task ? task->response() : std::nullopt;
    if (!response || response->statusCode < 200 || response->statusCode > 299) return false;
    return response->statusCode == 204 || response->allHeaderFields.valueForField("Content-Length").value_or("") == "0";
}

VNKNetworkTaskPtr VNKServerDevice::GET(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("GET", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKServerDevice::POST(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("POST", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKServerDevice::PUT(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("PUT", path, std::move(parameters), nullptr, false, std::move(completion));
}
VNKNetworkTaskPtr VNKServerDevice::DELETE(const std::string& path, std::optional<Dictionary> parameters, NetworkTaskCompletion completion) {
    return networkTaskWithMethod("DELETE", path, std::move(parameters), nullptr, false, std::move(completion));
}

VNKNetworkTaskPtr VNKServerDevice::POSTXMLDocument(const std::string& path, const platform::foundation::XMLDocument& document,
                                                   NetworkTaskCompletion completion) {
    auto copy = platform::foundation::XMLDocument::documentWithRootElement(document.rootElement());
    copy.setCharacterEncoding("utf-8");
    std::string body = copy.XMLString();
    return networkTaskWithMethod(
        "POST", path, Dictionary{}, [body](platform::net::URLRequest& request) { request.HTTPBody = body; }, false, std::move(completion));
}

VNKNetworkTaskPtr VNKServerDevice::POSTModel(const std::string& path, const VNKXMLSerializable& model, NetworkTaskCompletion completion) {
    return POSTXMLDocument(path, platform::foundation::XMLDocument::documentWithRootElement(model.XMLElement()), std::move(completion));
}

void VNKServerDevice::executeNetworkTask(const VNKNetworkTaskPtr& task) {
    auto manager = connectionManager();
    if (!manager) {
        task->failWithConnectionError(nullptr);
        return;
    }
    // The connection is handed over on the task's own queue: by way of the main queue it would
    // cost every request two more thread switches and a wait for whatever the main thread is doing,
    // and the attempt then starts on that queue without another switch.
    manager->withConnectionScheduler(
        [task](const VNKConnectionPtr& connection, const ErrorPtr& error) {
            auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
            if (vorn && !error) {
                task->executeWithConnection(vorn);
                return;
            }
            task->failWithConnectionError(error);
        },
        task->scheduler());
}

std::optional<std::string> VNKServerDevice::cacheKeyForURLString(const std::string& URLString) const {
    auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(activeConnection());
    if (!vorn) return std::nullopt;
    return vorn->cacheKeyForURLString(URLString);
}

bool VNKServerDevice::shouldAttemptRecoveryFromError(const ErrorPtr& error) const {
    if (!error || error->domain() != platform::net::URLErrorDomain) return false;
    switch (error->code()) {
        case platform::net::URLErrorCancelled: {
            auto manager = connectionManager();
            return !manager || manager->status() != VNKConnectionManagerStatus::Connected;
        }
        case platform::net::URLErrorTimedOut: return true;
        case platform::net::URLErrorCannotConnectToHost: return deviceDescriptor()->type() == VNKDeviceType::Embedded;
        default: return false;
    }
}

bool VNKServerDevice::networkTaskAttemptRecoveryFromError(const VNKNetworkTaskPtr& task, const ErrorPtr& error) {
    if (!shouldAttemptRecoveryFromError(error)) return false;
    auto manager = connectionManager();
    if (!manager) return false;
    VN_LOG_DEBUG("Attempting recovery from error " + error->description());
    std::weak_ptr<VNKServerDevice> weakSelf = self();
    manager->revalidateConnectionWithCompletionHandler([weakSelf, task] {
        if (auto self = weakSelf.lock()) {
            self->executeNetworkTask(task);
        } else {
            task->failWithConnectionError(nullptr);
        }
    });
    return true;
}

void VNKServerDevice::generateEventSourceURLRequest(std::function<void(const std::optional<platform::net::URLRequest>&)> completion) {
    if (!completion) return;
    auto manager = connectionManager();
    if (!supportsEventSource() || !manager) {
        completion(std::nullopt);
        return;
    }
    manager->withConnection([completion](const VNKConnectionPtr& connection, const ErrorPtr&) {
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(connection);
        if (!vorn) {
            completion(std::nullopt);
            return;
        }
        auto request = vorn->requestWithMethod("GET", "/:/eventsource/notifications", nullptr, nullptr);
        if (request) request->timeoutInterval = 3600;
        completion(request);
    });
}

void VNKServerDevice::adoptEventSourceManager(const std::shared_ptr<VNKEventSourceManager>& manager) {
    std::shared_ptr<VNKEventSourceManager> previous;
    {
        std::lock_guard g(eventSourceMutex_);
        previous = std::exchange(eventSourceManager_, manager);
    }
    if (previous && previous != manager) {
        previous->setDelegate({});
        previous->closeChannel();
        if (manager) {
            for (const auto& handler : previous->handlers()) manager->addMessageHandler(handler);
        }
    }
    if (manager) manager->setDelegate(std::static_pointer_cast<VNKEventSourceManagerDelegate>(self()));
}

void VNKServerDevice::setEventSourceManager(std::shared_ptr<VNKEventSourceManager> manager) {
    adoptEventSourceManager(manager);
    if (manager) manager->openChannelIfNeeded();
}

std::shared_ptr<VNKEventSourceManager> VNKServerDevice::eventSourceManager() const {
    std::lock_guard g(eventSourceMutex_);
    return eventSourceManager_;
}

void VNKServerDevice::addEventSourceMessageHandler(VNKEventSourceMessageHandlerPtr handler) {
    if (auto manager = eventSourceManager()) manager->addMessageHandler(std::move(handler));
}

void VNKServerDevice::removeEventSourceMessageHandler(const VNKEventSourceMessageHandlerPtr& handler) {
    if (auto manager = eventSourceManager()) manager->removeMessageHandler(handler);
}

void VNKServerDevice::observeEventOwnerWithBlock(const std::string& eventName, platform::runtime::Object& owner,
                                                 VNKEventSourceJSONMessageHandler::ProcessBlock block) {
    auto handler = std::make_shared<VNKEventSourceJSONMessageHandler>(eventName, std::move(block));
    auto wrapper = std::make_unique<VNKServerEventSourceMessageHandlerWrapper>(self(), std::move(handler));
    auto list = vnk_eventSourceMessageHandlerWrappers(owner);
    std::lock_guard g(list->mutex);
    list->wrappers.push_back(std::move(wrapper));
}

VNKServerEventSourceMessageHandlerWrapper::VNKServerEventSourceMessageHandlerWrapper(const std::shared_ptr<VNKServerDevice>& server,
                                                                                     VNKEventSourceMessageHandlerPtr handler)
    : server_(server), handler_(std::move(handler)) {
    if (server) server->addEventSourceMessageHandler(handler_);
}

VNKServerEventSourceMessageHandlerWrapper::~VNKServerEventSourceMessageHandlerWrapper() {
    if (auto server = server_.lock()) server->removeEventSourceMessageHandler(handler_);
}

std::shared_ptr<VNKServerEventSourceMessageHandlerWrappers> vnk_eventSourceMessageHandlerWrappers(platform::runtime::Object& owner) {
    // A static's address: unique to this list, as a selector would be.
    static const char key = 0;
    return owner.associatedValueOr<VNKServerEventSourceMessageHandlerWrappers>(
        &key, [] { return std::make_shared<VNKServerEventSourceMessageHandlerWrappers>(); });
}

void VNKServerDevice::generateURLRequestForEventSourceManager(VNKEventSourceManager&,
                                                              std::function<void(std::optional<platform::net::URLRequest>)> completion) {
    generateEventSourceURLRequest([completion](const std::optional<platform::net::URLRequest>& request) { completion(request); });
}

namespace {

// A network task as the plain data-task interface shows it.
class VNKNetworkDataTask : public VNKDataTask {
public:
    // Set by whichever comes first: the task's start, or its completion, which may run on another
    // thread before the start has returned it.
    void setTask(const VNKNetworkTaskPtr& task) {
        std::lock_guard lock(mutex_);
        if (!task_.lock()) task_ = task;
    }
    int64_t statusCode() const override {
        auto task = networkTask();
        auto response = task ? task->response() : std::nullopt;
        return response ? response->statusCode : 0;
    }
    Dictionary allHeaderFields() const override {
        Dictionary fields;
        auto task = networkTask();
        auto response = task ? task->response() : std::nullopt;
        if (!response) return fields;
        for (const auto& [name, value] : response->allHeaderFields.fields()) fields.setObjectForKey(Value(value), name);
        return fields;
    }
    void cancel() override {
        if (auto task = networkTask()) task->cancel();
    }
    void setNumberOfRetriesRemaining(int64_t count) override {
        if (auto task = networkTask()) task->setNumberOfRetriesRemaining(count);
    }

private:
    VNKNetworkTaskPtr networkTask() const {
        std::lock_guard lock(mutex_);
        return task_.lock();
    }
    mutable std::mutex mutex_;
    std::weak_ptr<VNKNetworkTask> task_;
};

}  // namespace

VNKDataTaskPtr VNKServerDevice::dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string& method,
                                                                                                      const std::string& URLString,
                                                                                                      const Dictionary* parameters,
                                                                                                      RequestModifier requestModifier,
                                                                                                      DataTaskCompletion completion) {
    URLRequestModifier modifier = VNKURLRequestModifierWithDictionaryModifier(std::move(requestModifier));
    auto dataTask = std::make_shared<VNKNetworkDataTask>();
    auto task = networkTaskWithMethod(
        method, URLString, parameters ? std::optional<Dictionary>(*parameters) : std::nullopt, modifier, false,
        [dataTask, completion](const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
            dataTask->setTask(task);
            if (completion) completion(dataTask, VNKResponseBodyData(object), error);
        });
    dataTask->setTask(task);
    return dataTask;
}
