// The half of the media-provider source and manager that reads provider descriptions: the
// classes live with the server's parts (kit/servers), whose floor cannot see the models.

#include "kit/Foundation/ObjectObserving.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKContentSection.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKServerSettingModel.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/HttpRedirects.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::URL;
using platform::foundation::Value;

namespace {

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
// With "/a/watchnow" and "/watchnow" it compares from 11 - 9 = 2 and matches.
bool providerKeyEndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A missing feature and a feature without a key both give "", so callers can pass what a model
// accessor returns without testing it first.
template <class F>
std::string providerFeatureKey(const std::shared_ptr<F>& feature) {
    return feature && feature->key ? *feature->key : std::string();
}

// Queues the job even when the caller is already on the main thread, so it runs after the caller's
// current work. A job must therefore not count on its objects still being there; the callers below
// capture weak pointers.
void providerOnMain(std::function<void()> job) { platform::dispatch::DispatchQueue::main()->async(std::move(job)); }

}  // namespace

// MARK: Source

VNKMediaProviderContentSource::VNKMediaProviderContentSource(std::shared_ptr<VNKMediaProviderModel> model,
                                                             std::weak_ptr<VNKServerDevice> server)
    : VNKServerContentSource(std::move(server)), model_(std::move(model)) {}

// Kept apart from the constructor because both steps call shared_from_this(), which needs a
// shared_ptr that already owns the object. Without a model there is nothing to read and the source
// stays without sections.
void VNKMediaProviderContentSource::init() {
    if (!model_) return;
    configureSections();
    loadAdditionalSettingsIfNeeded();
}

// Turns the children of the model's content feature into sections, in the model's order. It
// appends to sections_ without clearing it, so it has to run once per source.
void VNKMediaProviderContentSource::configureSections() {
    auto feature = model_->contentFeature();
    if (!feature) return;
    auto device = serverDevice();
    // Only a source with the live TV protocol loses its "/watchnow" section, and only when the
    // server lacks live TV support. A device that is already gone counts as lacking it.
    bool dropWatchNow = !(device && device->supportsLiveTV()) && providesProtocol(VNKContentSourceProtocolLiveTV);
    // The source owns its sections through sections_, so they are handed a weak reference back; a
    // strong one could keep both alive for good.
    std::weak_ptr<VNKContentSource> weak = std::static_pointer_cast<VNKMediaProviderContentSource>(shared_from_this());
    for (const auto& child : feature->sections()) {
        auto section = std::dynamic_pointer_cast<VNKMediaProviderContentSectionModel>(child);
        if (!section) continue;
        if (dropWatchNow && section->key && providerKeyEndsWith(*section->key, "/watchnow")) continue;
        sections_.push_back(vn::make<VNKMediaProviderContentSection>(weak, section));
    }
}

std::string VNKMediaProviderContentSource::identifier() const { return model_ ? model_->identifier.value_or("") : ""; }
std::optional<std::string> VNKMediaProviderContentSource::name() const { return model_ ? model_->title : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSource::token() const { return model_ ? model_->token : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSource::baseURLString() const { return model_ ? model_->baseURL : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSource::iconURLString() const { return model_ ? model_->icon : std::nullopt; }

// With a model its answer is final, also when it is no; protocols_ is consulted only for a source
// that has none.
bool VNKMediaProviderContentSource::providesProtocol(int64_t protocol) const {
    if (model_) return model_->providesProtocol(protocol);
    return std::find(protocols_.begin(), protocols_.end(), protocol) != protocols_.end();
}

// The server's own default source, which answers for work the provider leaves to the server. Null
// once the device is gone, so each use tests it.
std::shared_ptr<VNKServerContentSource> VNKMediaProviderContentSource::serverAnswer() const {
    auto device = serverDevice();
    return device ? device->defaultContentSource() : nullptr;
}

// Most features are read from the provider's model alone. Decisions and image transcoding count as
// supported when either the provider or its server has them, and music and video transcoding
// depend on the server only.
bool VNKMediaProviderContentSource::supportsFeature(int64_t feature) const {
    if (!model_) return false;
    // A lambda, so that the server is looked up only in the cases that need it; behind || it is
    // not asked when the provider has the feature itself.
    auto server = [&] {
        auto source = serverAnswer();
        return source && source->supportsFeature(feature);
    };
    const auto& m = *model_;
    switch (feature) {
        case VNKContentSourceFeatureTimeline: return m.timelineFeature() != nullptr;
        case VNKContentSourceFeaturePlayQueues: return m.playQueueFeature() != nullptr;
        // A universal play queue is the ordinary play queue feature with flavor 2. With any other
        // flavor a provider supports PlayQueues but not UniversalPlayQueues.
        case VNKContentSourceFeatureUniversalPlayQueues: return m.playQueueFeature() && m.playQueueFeature()->flavor == 2;
        case VNKContentSourceFeaturePlaylists: return m.playlistFeature() != nullptr;
        case VNKContentSourceFeatureSearch: return m.searchFeature() != nullptr;
        case VNKContentSourceFeatureSettings: return m.settingsFeature() != nullptr;
        // Scrobble and unscrobble are not features of their own but optional keys of the timeline
        // feature. A timeline with only scrobbleKey supports the first and not the second.
        case VNKContentSourceFeatureScrobble: return m.timelineFeature() && m.timelineFeature()->scrobbleKey;
        case VNKContentSourceFeatureUnscrobble: return m.timelineFeature() && m.timelineFeature()->unscrobbleKey;
        case VNKContentSourceFeatureSubscribe: return m.subscribeFeature() != nullptr;
        case VNKContentSourceFeatureMusicDecision:
        case VNKContentSourceFeatureVideoDecision: return m.decisionFeature() != nullptr || server();
        case VNKContentSourceFeatureMusicTranscoding:
        case VNKContentSourceFeatureVideoTranscoding: return server();
        case VNKContentSourceFeatureImageTranscoding: return m.imageTranscoderFeature() != nullptr || server();
        case VNKContentSourceFeatureLocation: return m.locationFeature() != nullptr;
        case VNKContentSourceFeatureFollow: return m.followFeature() != nullptr;
        case VNKContentSourceFeatureMute: return m.muteFeature() != nullptr;
        // A feature without a case here is reported as unsupported even if the server has it; a
        // new one needs a case both here and in pathForFeature.
        default: return false;
    }
}

// The path that goes with a feature, "" when there is none. The server's path stands in only when
// the provider lacks the feature altogether: a feature that is present with no key gives "" and
// does not fall back.
std::string VNKMediaProviderContentSource::pathForFeature(int64_t feature) const {
    if (!model_) return "";
    auto server = [&] {
        auto source = serverAnswer();
        return source ? source->pathForFeature(feature) : std::string();
    };
    const auto& m = *model_;
    switch (feature) {
        // The server's timeline path is used when the provider has none, while supportsFeature
        // looks at the provider's timeline only. A path returned here is thus no proof that the
        // provider supports the feature.
        case VNKContentSourceFeatureTimeline: return m.timelineFeature() ? providerFeatureKey(m.timelineFeature()) : server();
        case VNKContentSourceFeaturePlayQueues:
        // Asking supportsFeature keeps the two kinds apart although they share one key: with a
        // flavor other than 2, PlayQueues gives the key and UniversalPlayQueues gives "".
        case VNKContentSourceFeatureUniversalPlayQueues: return supportsFeature(feature) ? providerFeatureKey(m.playQueueFeature()) : "";
        case VNKContentSourceFeaturePlaylists: return providerFeatureKey(m.playlistFeature());
        case VNKContentSourceFeatureSearch: return providerFeatureKey(m.searchFeature());
        case VNKContentSourceFeatureSettings: return providerFeatureKey(m.settingsFeature());
        case VNKContentSourceFeatureScrobble: return m.timelineFeature() ? m.timelineFeature()->scrobbleKey.value_or("") : "";
        case VNKContentSourceFeatureUnscrobble: return m.timelineFeature() ? m.timelineFeature()->unscrobbleKey.value_or("") : "";
        case VNKContentSourceFeatureMusicDecision:
        case VNKContentSourceFeatureVideoDecision: return m.decisionFeature() ? providerFeatureKey(m.decisionFeature()) : server();
        case VNKContentSourceFeatureMusicTranscoding:
        case VNKContentSourceFeatureVideoTranscoding: return server();
        case VNKContentSourceFeatureImageTranscoding:
            return m.imageTranscoderFeature() ? providerFeatureKey(m.imageTranscoderFeature()) : server();
        case VNKContentSourceFeatureLocation: return providerFeatureKey(m.locationFeature());
        case VNKContentSourceFeatureFollow: return providerFeatureKey(m.followFeature());
        case VNKContentSourceFeatureMute: return providerFeatureKey(m.muteFeature());
        default: return "";
    }
}

// Follow and mute are the features with a second key that takes the action back. Unlike
// pathForFeature, the result is nullopt for other features, for an absent feature and for a
// direction the provider gives no key for.
std::optional<std::string> VNKMediaProviderContentSource::pathForActionFeature(int64_t feature, bool reverse) const {
    if (!model_) return std::nullopt;
    std::shared_ptr<VNKMediaProviderActionFeatureModel> action;
    if (feature == VNKContentSourceFeatureFollow) action = model_->followFeature();
    if (feature == VNKContentSourceFeatureMute) action = model_->muteFeature();
    if (!action) return std::nullopt;
    return reverse ? action->reverseKey : action->key;
}

// Same device object and same identifier make two sources equal; name, token and model are not
// compared. appendRemoteProvider relies on this to avoid listing a provider twice.
bool VNKMediaProviderContentSource::isEqual(const platform::runtime::Object& other) const {
    auto source = dynamic_cast<const VNKMediaProviderContentSource*>(&other);
    if (!source) return false;
    return serverDevice() == source->serverDevice() && identifier() == source->identifier();
}

// Uses the identifier alone, which agrees with isEqual because equal sources have equal
// identifiers. The same provider on two servers gets the same hash and is told apart by isEqual.
size_t VNKMediaProviderContentSource::hash() const { return std::hash<std::string>()(identifier()); }

// The provider's token is set after the connection has dropped its own token from requests that
// leave it, and keys in answers may name any host in full: checked here, the token cannot follow
// such a key to a host that is not the provider's.
bool VNKMediaProviderContentSource::requestGoesToProvider(const platform::net::URLRequest& request) const {
    // A URL that cannot be parsed has no host to check, so it gets no token.
    auto url = URL::URLWithString(request.URL);
    if (!url) return false;
    // A base that is only a path names a place on the provider's server, which the connection
    // knows; a base with an origin of its own is compared with that origin.
    if (auto base = baseURLString(); base && !base->empty()) {
        // When the base names an origin, this comparison decides alone: a request to another
        // origin returns false and never reaches the connection's check below. A base such as
        // "/provider" has an empty origin and falls through to it.
        if (const auto provider = platform::runtime::urlOrigin(*base); !provider.empty()) {
            const auto origin = platform::runtime::urlOrigin(request.URL);
            return !origin.empty() && origin == provider;
        }
    }
    // With no device, no active connection or a connection of another class, nothing can vouch for
    // the host and the answer is no.
    auto device = serverDevice();
    auto connection = device ? std::dynamic_pointer_cast<VNKVornConnection>(device->activeConnection()) : nullptr;
    return connection && connection->shouldIncludeTokenForRequest(request);
}

// Reads the token when the request is about to be changed, not when it was planned. A request that
// fails the check is left exactly as it came.
void VNKMediaProviderContentSource::overrideTokenForRequest(platform::net::URLRequest& request) const {
    auto providerToken = token();
    if (providerToken && !providerToken->empty() && requestGoesToProvider(request))
        request.setValueForHTTPHeaderField(*providerToken, "X-Vorn-Token");
}

// Picks one of three outcomes before the request exists: null when the provider has no token, a
// modifier that sets the token outright for a relative path, and one that checks the finished
// request for everything else.
VNKNetworkTask::RequestModifier VNKMediaProviderContentSource::tokenModifierForPath(const std::string& path) const {
    auto providerToken = token();
    if (!providerToken || providerToken->empty()) return nullptr;
    // The connection resolves a relative path against its own base, whichever connection of the
    // server sends it; the active one, asked for anything else, may have changed meanwhile.
    auto parsed = URL::URLWithString(path);
    // All parts must hold: a provider with a base of its own, a path that does not parse, or one
    // that names a scheme or host goes to the checking modifier. "/library/x" on a provider
    // without a base passes.
    if (!baseURLString() && parsed && !parsed->scheme() && !parsed->host()) {
        // Captures the token by value, so the modifier needs neither the source nor its model when
        // it runs.
        return [providerToken](platform::net::URLRequest& request) { request.setValueForHTTPHeaderField(*providerToken, "X-Vorn-Token"); };
    }
    // A strong reference on purpose: the check needs the source's base and server, so the source
    // lives at least as long as the modifier.
    auto me = std::static_pointer_cast<const VNKMediaProviderContentSource>(shared_from_this());
    return [me](platform::net::URLRequest& request) { me->overrideTokenForRequest(request); };
}

VNKNetworkTaskPtr VNKMediaProviderContentSource::containerWithMethodURLRequestModifier(const std::string& method, const std::string& path,
                                                                                       std::optional<Dictionary> parameters,
                                                                                       VNKNetworkTask::RequestModifier requestModifier,
                                                                                       ContainerCompletion completion) {
    // The provider's token goes in first and the caller's modifier runs second, so the caller has
    // the last word on the headers. Either may be null, hence the tests.
    auto modifier = [tokenModifier = tokenModifierForPath(path),
                     requestModifier = std::move(requestModifier)](platform::net::URLRequest& request) {
        if (tokenModifier) tokenModifier(request);
        if (requestModifier) requestModifier(request);
    };
    return VNKServerContentSource::containerWithMethodURLRequestModifier(method, path, std::move(parameters), modifier,
                                                                         std::move(completion));
}

// Returns this source's own copies, made on the first call that finds inline settings in the
// model. The vector is new each time but the setting objects are shared, so a value changed
// through one result shows in the next.
std::vector<std::shared_ptr<VNKServerSettingModel>> VNKMediaProviderContentSource::settings() {
    auto feature = model_ ? model_->settingsFeature() : nullptr;
    bool needsCopy = false;
    {
        // The lock ends with this block because copySettings takes the same mutex. An empty inline
        // list leaves copiedSettings_ unset, so a later call looks again.
        std::lock_guard g(settingsMutex_);
        needsCopy = !copiedSettings_ && feature && !feature->settings().empty();
    }
    if (needsCopy) {
        std::vector<std::shared_ptr<VNKServerSettingModel>> inline_;
        for (const auto& child : feature->settings())
            if (auto setting = std::dynamic_pointer_cast<VNKServerSettingModel>(child)) inline_.push_back(setting);
        copySettings(inline_);
    }
    std::lock_guard g(settingsMutex_);
    return copiedSettings_ ? *copiedSettings_ : std::vector<std::shared_ptr<VNKServerSettingModel>>{};
}

// Works on copies so that contentSource can point to this source without changing the settings
// held by the model. The new list replaces the former one as a whole.
void VNKMediaProviderContentSource::copySettings(const std::vector<std::shared_ptr<VNKServerSettingModel>>& settings) {
    std::vector<std::shared_ptr<VNKServerSettingModel>> copies;
    auto me = std::static_pointer_cast<VNKContentSource>(std::static_pointer_cast<VNKMediaProviderContentSource>(shared_from_this()));
    for (const auto& setting : settings) {
        auto copy = std::dynamic_pointer_cast<VNKServerSettingModel>(setting->copy());
        if (!copy) continue;
        copy->contentSource = me;
        copies.push_back(copy);
    }
    // Copying is done before the lock is taken; only the exchange of the list needs it.
    std::lock_guard g(settingsMutex_);
    copiedSettings_ = std::move(copies);
}

// True from the moment the load starts, not from its answer, and false again after a load that
// brought no settings.
bool VNKMediaProviderContentSource::loadedAdditionalSettings() const {
    std::lock_guard g(settingsMutex_);
    return loadedAdditionalSettings_;
}

// Asks the server for further settings only when the feature says there are more and gives a key
// to fetch them from.
void VNKMediaProviderContentSource::loadAdditionalSettingsIfNeeded() {
    auto feature = model_ ? model_->settingsFeature() : nullptr;
    if (!feature || !feature->more || !feature->key || feature->key->empty()) return;
    {
        // The flag is tested and set under one lock, so two calls at the same time start one
        // request.
        std::lock_guard g(settingsMutex_);
        if (loadedAdditionalSettings_) return;
        loadedAdditionalSettings_ = true;
    }
    // Weak, so that a request on its way does not keep a dropped source alive.
    std::weak_ptr<VNKMediaProviderContentSource> weak = std::static_pointer_cast<VNKMediaProviderContentSource>(shared_from_this());
    containerWithPathCompletionHandler(
        *feature->key, [weak](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            auto source = weak.lock();
            if (!source) return;
            auto found = container && !error ? container->childrenOfKind<VNKServerSettingModel>()
                                             : std::vector<std::shared_ptr<VNKServerSettingModel>>{};
            // An error, a missing container and a container without settings are treated alike:
            // the settings already copied stay, and the flag is cleared so a later call may try
            // again.
            if (found.empty()) {
                std::lock_guard g(source->settingsMutex_);
                source->loadedAdditionalSettings_ = false;
                return;
            }
            // The loaded settings take the place of the inline ones instead of joining them.
            source->copySettings(found);
        });
}

// A provider without a settings feature has nothing to set up and counts as complete.
bool VNKMediaProviderContentSource::onboardingComplete() const {
    auto feature = model_ ? model_->settingsFeature() : nullptr;
    return !feature || feature->onboardingComplete;
}

// Changes the model's flag first, then the matching server setting. Setting the value it already
// has returns early and sends nothing, and so does a source without a settings feature.
void VNKMediaProviderContentSource::setOnboardingComplete(bool complete) {
    auto feature = model_ ? model_->settingsFeature() : nullptr;
    if (!feature || feature->onboardingComplete == complete) return;
    VNK_ASSERT(complete, "Do you really want to change onboardingComplete back to false?");
    feature->onboardingComplete = complete;
    for (const auto& setting : settings()) {
        // Settings without an identifier are passed over, and the first one called "onboarded"
        // ends the loop whether or not it had to be changed.
        if (!setting->iden || *setting->iden != "onboarded") continue;
        // The setting is sent only when its value differs, which saves a request when the server
        // already knows.
        if (setting->boolValue() != complete) {
            setting->setBoolValue(complete);
            setting->sendValueWithCompletionHandler(nullptr);
        }
        break;
    }
}

std::optional<std::string> VNKMediaProviderContentSource::onboardingSummary() const {
    auto feature = model_ ? model_->settingsFeature() : nullptr;
    return feature ? feature->onboardingSummary : std::nullopt;
}

std::string VNKMediaProviderContentSource::playQueuesBaseURLString() const {
    return model_ ? providerFeatureKey(model_->playQueueFeature()) : "";
}
std::string VNKMediaProviderContentSource::timelineBaseURLString() const {
    return model_ ? providerFeatureKey(model_->timelineFeature()) : "";
}
std::string VNKMediaProviderContentSource::searchBaseURLString() const { return model_ ? providerFeatureKey(model_->searchFeature()) : ""; }
bool VNKMediaProviderContentSource::supportsPlayQueueGeneration() const { return model_ && model_->playQueueFeature(); }

// MARK: Manager

void VNKMediaProviderManager::init() {
    VNKServerActivatableManager::init();
    // The handlers below hold the manager weakly, so observing does not keep it alive.
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    auto updateLater = [weak] {
        auto manager = weak.lock();
        if (!manager) return;
        // Event handlers only queue the update, so no loading happens inside a notification. The
        // weak pointer is locked again in the job because the manager may be gone by the time it
        // runs.
        manager->scheduler()->scheduleAsync([weak] {
            if (auto owner = weak.lock()) owner->_update();
        });
    };
    auto server = this->server();
    if (!server) return;
    server->observeEventOwnerWithBlock("MediaProviderNotification", *this, [updateLater](const Dictionary&) { updateLater(); });
    // The account service's providers are the signed-in account's, and only those its features allow.
    if (server->descriptor()->type() != VNKDeviceType::CloudService) return;
    // Either change can alter which providers are allowed, so both lead to the same full reload.
    for (const auto& name : {VNKAccountManagerDidChangeAccount, VNKRemoteFeatureManagerDidChangeNotification}) {
        vnk_observeNotificationWithBlock(*this, name, [updateLater](const platform::foundation::Notification&) { updateLater(); });
    }
}

void VNKMediaProviderManager::update() {
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    scheduler()->checkedScheduleSync([weak] {
        if (auto manager = weak.lock()) manager->_update();
    });
}

// Does nothing while resting or without a server, loads at once when the route is known, and
// otherwise waits for the route with a single observation.
void VNKMediaProviderManager::_update() {
    if (!isActive()) return;
    auto server = this->server();
    if (!server) return;
    if (server->connectionRoute() != VNKConnectionRoute::Unknown) return _updateMediaProviders();
    // A valid token means an earlier update is already waiting. Three events without a route thus
    // leave one observer and one load.
    if (routeObservation_.isValid()) return;
    // No route yet: the first known route starts the load, once.
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    auto loadOnce = [weak] {
        auto manager = weak.lock();
        if (!manager) return;
        manager->scheduler()->scheduleAsync([weak] {
            auto owner = weak.lock();
            // The token doubles as the once-only mark. If both the observer and the check after it
            // call loadOnce, two jobs are queued: the first resets the token and loads, the second
            // finds it invalid and stops. A rest in between resets it too.
            if (!owner || !owner->routeObservation_.isValid()) return;
            owner->routeObservation_ = platform::runtime::ObservationToken();
            owner->_updateMediaProviders();
        });
    };
    routeObservation_ =
        server->addObserverForKeyPath("connectionRoute", platform::runtime::KeyValueObservingOptionNew,
                                      [weak, loadOnce](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
                                          auto manager = weak.lock();
                                          auto device = manager ? manager->server() : nullptr;
                                          // A change that still leaves the route unknown keeps the
                                          // observation in place.
                                          if (!device || device->connectionRoute() == VNKConnectionRoute::Unknown) return;
                                          loadOnce();
                                      });
    // The route may have become known between the look above and the observation.
    if (server->connectionRoute() != VNKConnectionRoute::Unknown) loadOnce();
}

void VNKMediaProviderManager::_updateMediaProviders() {
    auto server = this->server();
    auto source = server ? server->defaultContentSource() : nullptr;
    if (!source) return;
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    // Each load takes the next number and its answer counts only while that number is current. If
    // load 4 is on its way when an event starts load 5, the answer to 4 is dropped, whichever
    // arrives first.
    const uint64_t load = ++providerLists_;
    source->containerWithPathCompletionHandler(
        "/media/providers",
        [weak, load](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            auto manager = weak.lock();
            // An answer overtaken by a newer load (another provider event, another account signed
            // in) or by a rest would list providers the server, or the account, no longer offers.
            if (!manager || manager->providerLists_.load() != load) return;
            // A failed load passes null, which empties the list instead of keeping the previous
            // providers.
            manager->resolveMediaProvidersWithContainer(error ? nullptr : container);
        });
}

// Filters the listed providers, publishes the local ones at once and then fetches the description
// of each remote one, which joins the list later. A null container leaves no providers.
void VNKMediaProviderManager::resolveMediaProvidersWithContainer(const std::shared_ptr<VNKContainer>& container) {
    std::vector<std::shared_ptr<VNKMediaProviderModel>> kept;
    if (container) {
        for (const auto& model : container->childrenOfKind<VNKMediaProviderModel>()) {
            auto identifier = model->identifier.value_or("");
            // Tested ahead of the protocol, so this provider is left out even if it offers live
            // TV.
            if (identifier == "com.vornapp.plugins.library") continue;
            // A live TV provider is judged by its protocol and the feature switch, whatever its
            // identifier; the continue keeps it away from the identifier test below.
            if (model->providesProtocol(VNKContentSourceProtocolLiveTV)) {
                if (VNKServerDevice::liveTVFeatureEnabled()) kept.push_back(model);
                continue;
            }
            // Beyond live TV only these two identifiers are accepted, each with its own switch;
            // any other provider is dropped.
            if ((identifier == "tv.vorn.provider.podcasts" && podcastsProviderEnabled()) ||
                (identifier == "tv.vorn.provider.news" && newsProviderEnabled()))
                kept.push_back(model);
        }
    }
    std::vector<std::shared_ptr<VNKMediaProviderModel>> local, remote;
    // Having a baseURL at all makes a provider remote; order within each group stays as listed.
    for (const auto& model : kept) (model->baseURL ? remote : local).push_back(model);
    // The container is cut down to the local providers so that it matches the sources published
    // below. Parent references are renewed because the children changed.
    if (container) {
        container->setChildren(std::vector<VNKModelPtr>(local.begin(), local.end()));
        container->updateParentReferencesForAllChildObjects();
    }
    auto server = this->server();
    std::vector<VNKMediaProviderContentSourcePtr> sources;
    for (const auto& model : local) sources.push_back(vn::make<VNKMediaProviderContentSource>(model, server));
    // Must come before the fetches at the end: fetchRemoteProvider remembers container() as the
    // list its answer belongs to, and with the former container every answer would be discarded.
    setContainer(container);
    setMediaProviderContentSources(std::move(sources));
    for (const auto& model : remote) fetchRemoteProvider(model);
}

// Reads a provider's full description from its base URL through the server's default source. A
// failed request or an unreadable answer simply leaves the provider out of the list.
void VNKMediaProviderManager::fetchRemoteProvider(const std::shared_ptr<VNKMediaProviderModel>& listed) {
    auto server = this->server();
    auto source = server ? server->defaultContentSource() : nullptr;
    if (!source || !listed->baseURL) return;
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    // Copied for the request modifier, which sends an empty header value when the provider was
    // listed without a token.
    auto token = listed->token;
    // Serves as a mark of which list the request was made for. It is weak so that a slow request
    // does not keep a replaced list alive.
    std::weak_ptr<VNKContainer> list = container();
    source->networkTaskWithMethod(
        "GET", *listed->baseURL, std::nullopt,
        [token](platform::net::URLRequest& request) { request.setValueForHTTPHeaderField(token.value_or(""), "X-Vorn-Token"); },
        [weak, listed, list](const VNKNetworkTaskPtr&, const VNKResponseObject& responseObject, const platform::ErrorPtr& error) {
            auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
            if (error || !xml) return;
            auto model = VNKModel::createWithXMLElement<VNKMediaProviderModel>(xml->document.rootElement());
            if (!model) return;
            // The list kept the provider by its identifier; an answer that names another provider,
            // or none (a wrapped or foreign document), is not this provider's description and would
            // list one the account's filter never passed, or a nameless one without features.
            if (!model->identifier || model->identifier != listed->identifier) {
                VN_LOG_ERROR("Ignoring the description of media provider " + listed->identifier.value_or("(null)") + ": it describes " +
                             model->identifier.value_or("no provider"));
                return;
            }
            // Token and base come from the server's list, overwriting whatever the description
            // says, because the new source builds its requests and its token check on them.
            model->token = listed->token;
            model->baseURL = listed->baseURL;
            providerOnMain([weak, model, list] {
                auto manager = weak.lock();
                // A description that arrives after the list it belongs to was replaced or emptied
                // (a newer provider list, a resting manager) would list a provider the server no
                // longer offers.
                auto current = manager ? manager->container() : nullptr;
                // Testing current for null first matters: with no container now and the old one
                // freed, both sides would be null and compare equal.
                if (!manager || !manager->isActive() || !current || current != list.lock()) return;
                manager->appendRemoteProvider(model);
            });
        });
}

// Adds one fetched provider to the container and to the sources. Without a container only the
// sources are changed.
void VNKMediaProviderManager::appendRemoteProvider(const std::shared_ptr<VNKMediaProviderModel>& model) {
    auto holder = container();
    if (holder) {
        // The container object stays the same and only its children change, so setContainer is not
        // involved and the observers of "container" are told by hand around the change.
        willChangeValueForKey("container");
        auto children = holder->allChildren();
        children.push_back(model);
        holder->setChildren(children);
        holder->updateParentReferencesForAllChildObjects();
        didChangeValueForKey("container");
    }
    auto source = vn::make<VNKMediaProviderContentSource>(model, server());
    auto sources = mediaProviderContentSources();
    // A source for the same provider on the same server stays in place and the new one is dropped.
    for (const auto& listed : sources)
        if (listed->isEqual(*source)) return;
    sources.push_back(source);
    // Sorts the whole list, local sources included, as the remote ones arrive in no fixed order.
    // The comparison goes by character code, so "Zoo" precedes "art", and a source without a name
    // comes first.
    std::sort(sources.begin(), sources.end(), [](const VNKMediaProviderContentSourcePtr& a, const VNKMediaProviderContentSourcePtr& b) {
        return a->name().value_or("") < b->name().value_or("");
    });
    setMediaProviderContentSources(std::move(sources));
}

void VNKMediaProviderManager::_willResignActive() {
    // Moves the number on without starting a load, so the answer to a list request still on its
    // way no longer matches and is dropped.
    ++providerLists_;
    // A route that comes while resting must not start the load the active manager waited for.
    routeObservation_ = platform::runtime::ObservationToken();
    std::weak_ptr<VNKMediaProviderManager> weak = self();
    // The sources are emptied on the main thread, where remote descriptions are also added. One
    // that arrives during the rest is turned away by the isActive() test in fetchRemoteProvider.
    providerOnMain([weak] {
        if (auto manager = weak.lock()) manager->setMediaProviderContentSources({});
    });
}
