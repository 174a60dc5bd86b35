/*
 * Loads the hubs of a discover screen from a content source and keeps them in one container that
 * observers and a delegate are told about. Subclasses supply the request through hubsPath() and
 * hubsParameters(), while the base class sends it and decides whether an answer still counts. A
 * full load replaces the whole container; a refresh needs a container already loaded and swaps
 * matching rows inside it. Both share a count of running requests, which goes up before sending
 * and down when the answer arrives. Answers hold the controller weakly, so a controller destroyed
 * meanwhile is left alone but the caller's completion still runs.
 */
#include "kit/content/VNKDiscoverController.h"

#include "kit/content/VNKContentSection.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// A missing server or descriptor gives Unknown, so isLocalServer() and isCloudServer() are then
// both false: one being false doesn't imply the other.
VNKDeviceType discoverDescriptorTypeOf(const std::shared_ptr<VNKServer>& server) {
    auto descriptor = server ? server->descriptor() : nullptr;
    return descriptor ? descriptor->type() : VNKDeviceType::Unknown;
}

}  // namespace

// Replaces the whole container. The new pointer also makes refreshes still in flight drop their
// answers, because they compare it with the container they started from.
void VNKDiscoverController::setHubsContainer(std::shared_ptr<VNKContainer> container) {
    willChangeValueForKey("hubsContainer");
    hubsContainer_ = std::move(container);
    didChangeValueForKey("hubsContainer");
}

// Empty hubs are only hidden here and stay in the container, so a later refresh can still match
// such a row by its identifier and fill it again.
std::vector<std::shared_ptr<VNKHub>> VNKDiscoverController::hubs() const {
    std::vector<std::shared_ptr<VNKHub>> out;
    if (!hubsContainer_) return out;
    for (auto& hub : hubsContainer_->childrenOfKind<VNKHub>())
        if (!hub->isEmpty()) out.push_back(hub);
    return out;
}

std::shared_ptr<VNKServer> VNKDiscoverController::server() const { return contentSource_ ? contentSource_->server() : nullptr; }
bool VNKDiscoverController::isLocalServer() const { return discoverDescriptorTypeOf(server()) == VNKDeviceType::Embedded; }
bool VNKDiscoverController::isCloudServer() const { return discoverDescriptorTypeOf(server()) == VNKDeviceType::CloudSynced; }
bool VNKDiscoverController::userOwnsServer() const {
    auto own = server();
    return own && own->owned();
}

// Subclasses must override this, as the base class has no path of its own. A null path means there
// is nothing to request: a load then fails and a refresh does nothing.
std::optional<std::string> VNKDiscoverController::hubsPath() const {
    VNK_ASSERT(false, "Hubs path not implemented in subclass");
    return std::nullopt;
}

Dictionary VNKDiscoverController::hubsParameters() const { return Dictionary{{VNKRequestParameterNameCount, Value(hubItemCount_)}}; }

// Expects a delegate to be set. Each call tells it that an update begins, then that it succeeded
// or failed, unless a later load has started by the time the answer comes.
void VNKDiscoverController::loadWithCompletionHandler(Completion completion) {
    VNK_ASSERT(delegate() != nullptr, "self.delegate");
    ++hubRequestsRunning_;
    if (auto d = delegate()) d->discoverControllerWillUpdateHubs(*this);
    auto path = hubsPath();
    Dictionary parameters = hubsParameters();
    std::weak_ptr<VNKDiscoverController> weakSelf = std::static_pointer_cast<VNKDiscoverController>(shared_from_this());
    // With loads 1 and 2 running, hubsLoad_ is 2, so the answer to load 1 lowers the running count
    // and calls its completion but leaves the hubs and the delegate untouched.
    const uint64_t load = ++hubsLoad_;
    // Used both for the network answer and for the early exit below, so the count raised above is
    // lowered on either path.
    auto finish = [weakSelf, completion, load](const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
        auto self = weakSelf.lock();
        if (self) --self->hubRequestsRunning_;
        // A later load owns the hubs: this answer, however late, tells only its own caller.
        if (self && self->hubsLoad_ == load) {
            if (error || !container) {
                VN_LOG_ERROR("Error loading hubs: " + (error ? error->description() : std::string("(null)")));
                if (auto d = self->delegate()) d->discoverControllerDidFailToUpdateHubsWithError(*self, error);
            } else {
                self->setHubsContainer(container);
                if (auto d = self->delegate()) d->discoverControllerDidUpdateHubs(*self);
            }
        }
        if (completion) completion(error);
    };
    // A source without a hubs path has nothing to request.
    if (!contentSource_ || !path) return finish(nullptr, platform::Error::make("VNKDiscoverController", -1));
    contentSource_->containerWithPathParametersCompletionHandler(
        *path, &parameters,
        [finish](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            finish(container, error);
        });
}

// Unlike a full load, a refresh doesn't announce itself to the delegate, and its failure reaches
// only the completion. Having nothing to refresh counts as success and completes at once with a
// null error.
void VNKDiscoverController::updateWithCompletionHandler(Completion completion) {
    auto path = hubsPath();
    if (!hasTransientHubs() || !contentSource_ || !path) {
        if (completion) completion(nullptr);
        return;
    }
    ++hubRequestsRunning_;
    Dictionary parameters = hubsParameters();
    // Added to the subclass's own parameters, so a refresh keeps the same item count and
    // exclusions as the full load.
    parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameOnlyTransient);
    std::weak_ptr<VNKDiscoverController> weakSelf = std::static_pointer_cast<VNKDiscoverController>(shared_from_this());
    // A full load that answers meanwhile brings newer hubs than this refresh: it then refreshes
    // nothing.
    std::weak_ptr<VNKContainer> refreshed = hubsContainer_;
    const uint64_t refresh = ++hubsRefresh_;
    contentSource_->containerWithPathParametersCompletionHandler(
        *path, &parameters,
        [weakSelf, completion, refreshed, refresh](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& answer,
                                                   const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (self) {
                --self->hubRequestsRunning_;
                // The null check on hubsContainer_ is needed because, with no hubs loaded, both
                // pointers would be null and compare equal. If refresh 2 answers before refresh 1,
                // hubsRefreshShown_ becomes 2 and answer 1 is dropped, since 1 > 2 is false; in
                // the usual order both are applied.
                if (!error && answer && self->hubsContainer_ && refreshed.lock() == self->hubsContainer_ &&
                    refresh > self->hubsRefreshShown_) {
                    self->hubsRefreshShown_ = refresh;
                    auto children = self->hubsContainer_->allChildren();
                    for (auto& fresh : answer->childrenOfKind<VNKHub>()) {
                        // Two missing identifiers would compare equal, so a hub without one could
                        // replace an unrelated row.
                        if (!fresh->hubIdentifier) continue;
                        // The new hub takes the position of the first row with its identifier. A
                        // hub that matches no row is ignored, so a refresh neither adds rows nor
                        // changes their order.
                        for (auto& child : children) {
                            auto old = std::dynamic_pointer_cast<VNKHub>(child);
                            if (!old || old->hubIdentifier != fresh->hubIdentifier) continue;
                            // Its items may stay open elsewhere: the row leaves the list but keeps
                            // knowing its server.
                            self->hubsContainer_->handOverTo(*old);
                            fresh->setParent(old->parent());
                            child = fresh;
                            break;
                        }
                    }
                    // The container object stays the same and only its children change, so the
                    // change is announced by hand. Keeping the object also lets a newer refresh
                    // still in flight pass the container check above.
                    self->willChangeValueForKey("hubsContainer");
                    self->hubsContainer_->setChildren(std::move(children));
                    self->didChangeValueForKey("hubsContainer");
                    if (auto d = self->delegate()) d->discoverControllerDidUpdateHubs(*self);
                }
            }
            if (completion) completion(error);
        });
}

// ---- home

std::optional<std::string> VNKHomeDiscoverController::hubsPath() const {
    auto source = contentSource();
    if (!source) return std::nullopt;
    return source->pathForFeature(VNKContentSourceFeatureHubs);
}

// Options are bit flags: a value of 5 (1 + 4) excludes music and photos but keeps playlists.
Dictionary VNKHomeDiscoverController::hubsParameters() const {
    Dictionary parameters = VNKDiscoverController::hubsParameters();
    if (options_ & VNKHomeDiscoverOptionExcludeMusic) parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameExcludeMusic);
    if (options_ & VNKHomeDiscoverOptionExcludePhotos) parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameExcludePhotos);
    if (options_ & VNKHomeDiscoverOptionExcludePlaylists)
        parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameExcludePlaylists);
    return parameters;
}

// ---- content section

VNKContentSectionDiscoverController::VNKContentSectionDiscoverController(std::shared_ptr<VNKContentSection> contentSection)
    : VNKDiscoverController(contentSection ? contentSection->contentSource() : nullptr), contentSection_(std::move(contentSection)) {}

void VNKContentSectionDiscoverController::init() {
    auto source = contentSource();
    if (!source || !source->providesProtocol(VNKContentSourceProtocolLiveTV)) return;
    std::weak_ptr<VNKContentSectionDiscoverController> weakSelf =
        std::static_pointer_cast<VNKContentSectionDiscoverController>(shared_from_this());
    auto reload = [weakSelf] {
        if (auto self = weakSelf.lock()) self->reloadAfterAiringChange();
    };
    // Other kinds of live TV source skip this and reload only when the app returns to the
    // foreground.
    if (auto serverSource = std::dynamic_pointer_cast<VNKServerContentSource>(source))
        serverSource->observeAiringStartedOrStoppedEventWithOwner(*this, reload);
    foregroundObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr,
        [reload](const platform::foundation::Notification&) { reload(); });
}

// Before the first hubs have arrived there is nothing out of date, so an airing change doesn't
// start a load by itself.
void VNKContentSectionDiscoverController::reloadAfterAiringChange() {
    if (!hubsLoaded()) return;
    VN_LOG_DEBUG("Reloading content section discovery data after a change to currently airing content.");
    load();
}

std::optional<std::string> VNKContentSectionDiscoverController::hubsPath() const {
    return contentSection_ ? contentSection_->discoveryPath() : std::nullopt;
}

// ---- library

VNKLibraryDiscoverController::VNKLibraryDiscoverController(std::shared_ptr<VNKAccountController> accountController,
                                                           std::shared_ptr<VNKLibrary> library)
    : VNKDiscoverController(library ? library->contentSource() : nullptr),
      accountController_(std::move(accountController)),
      library_(std::move(library)) {
    // Checks the member because the parameter has already been moved from; the base class read its
    // source before that move.
    VNK_ASSERT(library_ && library_->device() != nullptr, "[[library device] isKindOfClass:[VNKServer class]]");
}

// The key wins over hubKey: with a hubs path of "/hubs" and key "2" the result is
// "/hubs/sections/2". A hubKey is used as the complete path, with no prefix.
std::optional<std::string> VNKLibraryDiscoverController::hubsPath() const {
    if (library_ && library_->key) {
        auto source = contentSource();
        return (source ? source->pathForFeature(VNKContentSourceFeatureHubs) : std::string()) + "/sections/" + *library_->key;
    }
    if (library_ && library_->hubKey) return library_->hubKey;
    VNK_ASSERT(false, "Libraries are expected to have a key or at least a hubKey");
    return std::nullopt;
}

Dictionary VNKLibraryDiscoverController::hubsParameters() const {
    Dictionary parameters = VNKDiscoverController::hubsParameters();
    parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameIncludeTrailers);
    return parameters;
}
