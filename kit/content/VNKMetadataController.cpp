/*
 * Loads one media item, tells a delegate about its changes, and edits or deletes it on its server.
 * A load runs from loadMetadataFull through pathForKey and loadMetadataWithKey to didLoadMetadata,
 * which swaps in the loaded item and fills gaps from the one it replaces. metadata_ is the item
 * shown; originalMetadata_ is the one before it and stands in for building paths once a failed
 * load has cleared metadata_. Edits follow one order: register the way back with mcBeginEdit,
 * change the item at once, send the request, then close with mcEndEdit. Load handlers hold the
 * controller weakly and do nothing once it is gone.
 */
#include "kit/content/VNKMetadataController.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKItemRequests.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKSource.h"
#include "kit/model/VNKStream.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKDeviceInfo.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/sync/VNKMetadataNeedsUpdate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Guards the base URL below, which all controllers of the process share.
std::mutex gNodeServiceBaseURLMutex;
std::string gNodeServiceBaseURL = VNKCloudHosts().nodeServiceBaseURL;

// A missing text or an empty prefix matches nothing. rfind with position 0 tests just the start,
// where a plain find would search the whole text. The prefix check matters for the configurable
// node service URL: left empty, it would otherwise match every path.
bool mcBeginsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->rfind(prefix, 0) == 0 && !prefix.empty();
}
bool mcEndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// The search restarts at the front after each cut, so a match formed by joining the two remaining
// pieces goes too. The part must not be empty: it would be found at 0 forever and the loop would
// not end.
std::string mcRemoveAll(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}
// "%f": six decimals, whatever the process locale says.
std::string mcSixDecimals(double value) {
    // to_chars writes no terminating zero, so the string is built from the range up to end. 7.5
    // becomes "7.500000"; a value too long for the 64 characters gives the zero text instead.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(text, end) : std::string("0.000000");
}
// The number of the case goes to the pending edit helpers together with an object's address, which
// keeps, for example, a rating and a favorite change of the same item apart.
enum class McEditedValue { Rating, ViewState, Favorite, AudioStream, SubtitleStream };

// Call it before changing the item, since restoreShown must hold the values shown until now. The
// item is known by its bare address, so callers capture the item in the answer's handler to keep
// that address valid until mcEndEdit.
uint64_t mcBeginEdit(const void* item, McEditedValue value, std::function<void()> restoreShown) {
    return VNKBeginPendingEdit(item, int(value), std::move(restoreShown));
}
// Takes the number mcBeginEdit returned. restoreEdited sets the values this edit had chosen, as
// the counterpart of the restoreShown given at the start.
void mcEndEdit(const void* item, McEditedValue value, uint64_t edit, bool failed, std::function<void()> restoreEdited) {
    VNKEndPendingEdit(item, int(value), edit, failed, std::move(restoreEdited));
}

// Children of other kinds are skipped, and null stands for both a missing container and one
// without an item. loadMetadataFull treats that null as a failed load.
VNKMetadataPtr mcFirstMetadata(const std::shared_ptr<VNKContainer>& container) {
    if (!container) return nullptr;
    for (auto& child : container->allChildren())
        if (auto item = std::dynamic_pointer_cast<VNKMetadata>(child)) return item;
    return nullptr;
}
// An empty value comes back for a server that is no VNKServerDevice or has no info yet.
Value mcFact(const std::shared_ptr<VNKServer>& server, const std::string& key) {
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(server);
    return device && device->info() ? device->info()->objectForKeyedSubscript(key) : Value();
}
// A missing server or descriptor gives Unknown, so callers can compare types without a null check
// of their own.
VNKDeviceType mcTypeOf(const std::shared_ptr<VNKServer>& server) {
    auto descriptor = server ? server->descriptor() : nullptr;
    return descriptor ? descriptor->type() : VNKDeviceType::Unknown;
}

}  // namespace

// MARK: Creation

std::shared_ptr<VNKMetadataController> VNKMetadataController::create(VNKMetadataPtr metadata) {
    return vn::make<VNKMetadataController>(std::move(metadata));
}

VNKMetadataController::VNKMetadataController(VNKMetadataPtr metadata) : metadata_(std::move(metadata)) {
    // The assertion reports a missing item; the return after it keeps the rest of the constructor
    // from reading through null.
    VNK_PARAMETER_ASSERT_TEXT(metadata_, "metadata");
    if (!metadata_) return;
    if (auto container = metadata_->container()) vnk_beginUsage(*this, container);
    // For these types a full load asks the server to look at the files themselves, through the
    // checkFiles parameter. A checkFiles that is already true stays true, whatever the type.
    static const VNKMetadataType checked[] = {VNKMetadataType::Movie, VNKMetadataType::Episode, VNKMetadataType::Trailer,
                                              VNKMetadataType::Album, VNKMetadataType::Track,   VNKMetadataType::Clip,
                                              VNKMetadataType(18)};
    for (auto type : checked) checkFiles = checkFiles || metadata_->type() == type;
}

VNKMetadataController::~VNKMetadataController() = default;

// Observation starts here and not in the constructor because its handlers need a weak reference to
// the controller, and weak_from_this is still empty while the constructor runs.
void VNKMetadataController::init() {
    if (metadata_) observeCurrentMetadata(metadata_);
}

void VNKMetadataController::setNodeServiceBaseURL(std::string URL) {
    std::lock_guard g(gNodeServiceBaseURLMutex);
    gNodeServiceBaseURL = std::move(URL);
}

// Returns a copy made under the lock. A reference would be read after the lock is released, while
// another thread may be replacing the string.
std::string VNKMetadataController::nodeServiceBaseURL() {
    std::lock_guard g(gNodeServiceBaseURLMutex);
    return gNodeServiceBaseURL;
}

// A center set on the controller wins; without one, observing and posting both use the process
// default, so the two sides still meet.
std::shared_ptr<platform::foundation::NotificationCenter> VNKMetadataController::notificationCenter() const {
    return notificationCenter_ ? notificationCenter_ : platform::foundation::NotificationCenter::defaultCenter();
}

// MARK: Observation of the item

void VNKMetadataController::setMetadata(VNKMetadataPtr metadata) {
    // Setting the same object again keeps its observations. For another one, the old observations
    // end before the pointer changes, as they are removed by the old item's address.
    if (metadata == metadata_) return;
    if (metadata_) vnk_unobserveAllKeyPathsOfObject(*this, metadata_.get());
    needsUpdateObservation_.invalidate();
    metadata_ = std::move(metadata);
    if (!metadata_) return;
    std::weak_ptr<VNKMetadataController> weak = self();
    // Registered for this one item, and replaced each time the item changes, so a request to
    // update an item no longer held does not start a load here.
    needsUpdateObservation_ = notificationCenter()->addObserver(VNKMetadataControllerNeedsUpdate, metadata_.get(),
                                                                [weak](const platform::foundation::Notification&) {
                                                                    // The work moves to the main queue, whatever thread
                                                                    // the notice was posted on. The controller is looked
                                                                    // up only there, so one released in the meantime is
                                                                    // left alone.
                                                                    platform::dispatch::DispatchQueue::main()->async([weak] {
                                                                        auto self = weak.lock();
                                                                        if (!self) return;
                                                                        VN_LOG_DEBUG("Metadata update requested via notification.");
                                                                        // Must come before the load: loadMetadataFull
                                                                        // answers with the item it already holds unless an
                                                                        // update is marked as needed.
                                                                        self->setNeedsUpdate();
                                                                        self->loadFullMetadataWithCompletionHandler(nullptr);
                                                                    });
                                                                });
    observeCurrentMetadata(metadata_);
}

// Ties three values of the item to three delegate calls. Because edits change the item before the
// server answers, the delegate hears of an edit at once, and again if the old value is put back.
void VNKMetadataController::observeCurrentMetadata(const VNKMetadataPtr& metadata) {
    std::weak_ptr<VNKMetadataController> weak = std::static_pointer_cast<VNKMetadataController>(weak_from_this().lock());
    using Tell = void (VNKMetadataControllerDelegate::*)(VNKMetadataController&);
    auto observe = [&](const std::string& key, Tell tell) {
        // The handler holds the controller weakly, so observing does not keep it alive. The
        // delegate is looked up on each change and may be replaced or gone by then.
        vnk_observeKeyPathObjectOptionsBlock(*this, key, metadata, 0, [weak, tell](const platform::runtime::ObjectPtr&, const Dictionary&) {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate()) ((*d).*tell)(*self);
        });
    };
    observe("viewCount", &VNKMetadataControllerDelegate::metadataControllerDidChangeViewCount);
    observe("viewedLeafCount", &VNKMetadataControllerDelegate::metadataControllerDidChangeViewedLeafCount);
    observe("userRating", &VNKMetadataControllerDelegate::metadataControllerDidChangeUserRating);
}

void VNKMetadataController::didUpdate() {
    if (auto d = delegate()) d->metadataControllerDidUpdateMetadata(*this, metadata_);
}

// MARK: Loading

std::optional<std::string> VNKMetadataController::pathForKey(const std::string& key) const {
    // After a failed load metadata_ is null and the item lives on in originalMetadata_, which is
    // what lets a reload still find its path.
    const auto& item = metadata_ ? metadata_ : originalMetadata_;
    if (!item) return std::nullopt;
    std::string path = key;
    auto source = item->source();
    auto base = VNKSource::baseSourceFromMetadata(*item);
    // Two missing sources count as the same one. If just one is missing or they differ, the key is
    // resolved against the container's URL, or the item's own when it has no container.
    const bool sameSource = (!source && !base) || (source && base && source->isEqual(*base));
    if (!sameSource) {
        auto container = std::dynamic_pointer_cast<VNKContainer>(item->container());
        path = container ? container->URLStringWithRelativePath(key) : item->URLStringWithRelativePath(key);
    }
    // A directory's key points at its children, but the item itself is wanted.
    // "/library/metadata/42/children" has 29 characters; cutting the 9 of "/children" leaves
    // "/library/metadata/42".
    if (item->isDirectory() && mcEndsWith(path, "/children")) path.resize(path.size() - 9);
    return path;
}

// Shared by the item's own load and the loads of its ancestors. With no source or no path the
// completion runs before this returns, with a null task, and null is returned; otherwise the
// caller gets the running task.
VNKNetworkTaskPtr VNKMetadataController::loadMetadataWithKey(const std::string& key, bool full, ContainerCompletion completion) {
    auto path = pathForKey(key);
    VNK_PARAMETER_ASSERT_TEXT(path, "path");
    const auto& item = metadata_ ? metadata_ : originalMetadata_;
    auto source = item ? item->contentSource() : nullptr;
    std::optional<Dictionary> parameters;
    // The options go along only for a full load of a library item's path. Other paths, such as
    // those of online playlists, are requested without parameters.
    if (full && path && path->rfind("/library/metadata/", 0) == 0) {
        auto flag = [](bool on) { return Value(int64_t(on ? 1 : 0)); };
        Dictionary p;
        p.setObjectForKey(flag(checkFiles), "checkFiles");
        p.setObjectForKey(flag(includeChapters), "includeChapters");
        p.setObjectForKey(flag(includeConcerts), "includeConcerts");
        p.setObjectForKey(flag(includeExtras), "includeExtras");
        p.setObjectForKey(flag(includeOnDeck), "includeOnDeck");
        p.setObjectForKey(flag(includePopularLeaves), "includePopularLeaves");
        // When related content is to be loaded later it is left out here, and didLoadMetadata asks
        // for it in a second request. The main answer then does not wait for it.
        p.setObjectForKey(flag(includeRelated && !delayRelatedContentLoad), "includeRelated");
        p.setObjectForKey(flag(includeReviews), "includeReviews");
        p.setObjectForKey(flag(includeGeolocation), "includeGeolocation");
        p.setObjectForKey(Value(std::to_string(includeRelatedCount)), "includeRelatedCount");
        // Zero means that no count was chosen, so the parameter is left out and not sent as 0.
        if (hubCount != 0) p.setObjectForKey(Value(std::to_string(hubCount)), "hubCount");
        parameters = std::move(p);
    }
    VN_LOG_DEBUG("Loading metadata at " + path.value_or("(null)") + " " + (parameters ? Value(*parameters).description() : "(null)"));
    if (!source || !path) {
        if (completion) completion(nullptr, nullptr, platform::Error::make(VNKMetadataControllerErrorDomain, -1));
        return nullptr;
    }
    return source->containerWithPathParametersCompletionHandler(*path, parameters ? &*parameters : nullptr, std::move(completion));
}

VNKNetworkTaskPtr VNKMetadataController::loadMetadataFull(bool full, MetadataCompletion completion) {
    // Without a pending update the held item is the answer: the completion runs at once with a
    // null task, and no request goes out. Call setNeedsUpdate first to force a load.
    if (!needsUpdate()) {
        if (completion) completion(nullptr, metadata_, nullptr);
        return nullptr;
    }
    // What is known about the files belongs to the previous answer. Until the new one arrives
    // filesAvailableForPlayback therefore says yes, and playback is not blocked by old findings.
    filesChecked_ = false;
    const auto& item = metadata_ ? metadata_ : originalMetadata_;
    std::weak_ptr<VNKMetadataController> weak = self();
    // Numbers this load so that its answer can be compared with those of loads started before or
    // after it.
    const uint64_t load = loads_.start();
    return loadMetadataWithKey(item && item->key ? *item->key : std::string(), full,
                               [weak, full, load, completion](const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container,
                                                              const ErrorPtr& error) {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   // A screen's load and a reload the sync engine asked for may be answered out of order:
                                   // the older answer must neither replace the newer item nor, failing, drop it.
                                   if (self->loads_.isOlder(load) && self->metadata_) {
                                       // The caller of an outdated load still gets its answer: the
                                       // newer item already held if its own request succeeded, or
                                       // its own error with no item.
                                       if (completion) completion(task, error ? nullptr : self->metadata_, error);
                                       return;
                                   }
                                   // An outdated answer also gets here when a newer load has
                                   // failed and dropped the item. With loads 1 and 2 out, 2
                                   // failing first and 1 then succeeding, the item of load 1 is
                                   // taken after all.
                                   self->loads_.take(load);
                                   // An answer without any item counts as a failure too, and gets
                                   // the general error -1 when the request itself reported none.
                                   if (error || !mcFirstMetadata(container)) {
                                       // The item stays known privately so that a reload can still ask for it.
                                       if (self->metadata_) self->originalMetadata_ = self->metadata_;
                                       // Has to follow the line that saves the item, because this
                                       // clears metadata_ and ends its observations. The update
                                       // mark is left as it is, so the next load sends a request
                                       // again.
                                       self->setMetadata(nullptr);
                                       self->container_ = nullptr;
                                       if (completion)
                                           completion(task, nullptr,
                                                      error ? error : platform::Error::make(VNKMetadataControllerErrorDomain, -1));
                                       return;
                                   }
                                   self->didLoadMetadata(task, container, full, completion);
                               });
}

// Takes over a successful answer. The container must hold at least one item, which
// loadMetadataFull has checked, since the first item is used below without a null test.
void VNKMetadataController::didLoadMetadata(const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container, bool full,
                                            const MetadataCompletion& completion) {
    VNKMetadataPtr current = metadata_ ? metadata_ : originalMetadata_;
    auto type = mcTypeOf(current ? current->device() : nullptr);
    // Only a full load of a library item from these two kinds of server says anything about files.
    // Without a current item the type is Unknown, so the test stops before it reads the key.
    filesChecked_ = (type == VNKDeviceType::Standard || type == VNKDeviceType::Embedded) && full && mcBeginsWith(current->key, "/library");

    VNKMetadataPtr loaded = mcFirstMetadata(container);
    // The answer describes the item but not its place in the online playlist. It is rebuilt as a
    // playlist entry with the old iden, which deleteWithCompletionHandler needs to address the
    // entry.
    if (auto online = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(current)) {
        auto entry = VNKModel::createWithModel<VNKOnlinePlaylistMetadata>(*loaded);
        entry->iden = online->iden;
        // The container must hold the same object that becomes metadata_; otherwise later changes
        // would show in one and not in the other.
        container->setChildren(std::vector<VNKModelPtr>{entry});
        loaded = entry;
    }
    // Keeps the related content already on screen when the new answer brings none, as happens when
    // its load is delayed. loadRelatedContent replaces it when its own answer arrives.
    if (current && current->hasRelatedContent() && !loaded->hasRelatedContent())
        loaded->setRelatedContentContainer(current->relatedContentContainer());
    // Must precede setMetadata, which would overwrite the item that the values below are carried
    // over from.
    originalMetadata_ = current;
    container_ = container;
    setMetadata(loaded);
    if (originalMetadata_) {
        // The key used for the request is kept, so a later reload asks for the same path even if
        // the server names the item differently in its answer.
        loaded->key = originalMetadata_->key;
        // A play counted since the item was read (finished here or on another device) ended the
        // viewing the local offset belongs to: resuming there would start an item already watched.
        const bool playedSince = loaded->viewCount() > originalMetadata_->viewCount();
        if (originalMetadata_->viewCount() != 0 && loaded->viewCount() == 0)
            loaded->setViewCountSync(originalMetadata_->viewCount(), false);
        // The offset and the duration it refers to move together. With a held offset of 600 and
        // one play, an answer with offset 0 and one play keeps 600; an answer with two plays
        // starts at 0.
        if (originalMetadata_->viewOffset != 0 && loaded->viewOffset == 0 && !playedSince) {
            loaded->duration = originalMetadata_->duration;
            loaded->viewOffset = originalMetadata_->viewOffset;
        }
    }
    // Cleared before the delegate and the completion are told, so that they already find the
    // controller up to date.
    metadataNeedsUpdate_ = false;
    didUpdate();
    // Runs after the first update has been reported; the related content brings a second didUpdate
    // when it arrives. The completion does not wait for it.
    if (includeRelated && delayRelatedContentLoad) loadRelatedContent(loaded);
    if (completion) completion(task, loaded, nullptr);
}

void VNKMetadataController::loadRelatedContent(const VNKMetadataPtr& loaded) {
    // Without a key or rating key neither the test of the path nor the request can be built.
    // Related content is an extra, so this and the failures below end quietly.
    if (!loaded || !loaded->key || !loaded->ratingKey) return;
    auto path = pathForKey(*loaded->key);
    // Only the item's own page qualifies: with rating key 42, "/library/metadata/42" passes, while
    // a path that goes on behind the 42 does not. The slash in front keeps 142 from passing as 42.
    if (!path || path->rfind("/library/metadata/", 0) != 0 || !mcEndsWith(*path, "/" + *loaded->ratingKey)) return;
    auto source = loaded->contentSource();
    if (!source) return;
    VN_LOG_DEBUG("Requesting related content for " + *path);
    std::weak_ptr<VNKMetadataController> weak = self();
    std::weak_ptr<VNKMetadata> weakItem = loaded;
    source->containerWithPathCompletionHandler(
        "/hubs/metadata/" + *loaded->ratingKey + "/related",
        [weak, weakItem](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto self = weak.lock();
            auto item = weakItem.lock();
            auto related = std::dynamic_pointer_cast<VNKRelatedContentContainer>(container);
            // The item may have been replaced by another load while this request was out. Its
            // related content then belongs to an item no longer shown and is dropped, without
            // telling the delegate.
            if (!self || !item || error || !related || self->metadata_ != item) return;
            item->setRelatedContentContainer(related);
            self->didUpdate();
        });
}

VNKNetworkTaskPtr VNKMetadataController::loadParentFullMetadataWithCompletionHandler(MetadataCompletion completion) {
    return loadAncestor(false, std::move(completion));
}

VNKNetworkTaskPtr VNKMetadataController::loadGrandparentFullMetadataWithCompletionHandler(MetadataCompletion completion) {
    return loadAncestor(true, std::move(completion));
}

// Loads the parent or the grandparent once and keeps it; later calls get the kept one at once with
// a null task. The item must name the ancestor's key, which the assertions below check.
VNKNetworkTaskPtr VNKMetadataController::loadAncestor(bool grandparent, MetadataCompletion completion) {
    auto& known = grandparent ? grandparentMetadata_ : parentMetadata_;
    if (known) {
        if (completion) completion(nullptr, known, nullptr);
        return nullptr;
    }
    auto key = metadata_ ? (grandparent ? metadata_->grandparentKey : metadata_->parentKey) : std::nullopt;
    if (grandparent) {
        VNK_PARAMETER_ASSERT_TEXT(key, "self.metadata.grandparentKey");
    } else {
        VNK_PARAMETER_ASSERT_TEXT(key, "self.metadata.parentKey");
    }
    std::weak_ptr<VNKMetadataController> weak = self();
    return loadMetadataWithKey(key.value_or(""), true,
                               [weak, grandparent, completion](const VNKNetworkTaskPtr& task,
                                                               const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   auto& item = grandparent ? self->grandparentMetadata_ : self->parentMetadata_;
                                   auto& list = grandparent ? self->grandparentContainer_ : self->parentContainer_;
                                   // A failure clears what was held, so the next call sends a new
                                   // request. The delegate hears only of successful answers; the
                                   // completion hears of both.
                                   if (error) {
                                       item = nullptr;
                                       list = nullptr;
                                   } else {
                                       list = container;
                                       // Null when the answer holds no item. This is not turned
                                       // into an error, so the delegate and the completion must be
                                       // ready for a null item without one.
                                       item = mcFirstMetadata(container);
                                       if (auto d = self->delegate()) {
                                           if (grandparent) {
                                               d->metadataControllerDidLoadGrandparentMetadata(*self, item);
                                           } else {
                                               d->metadataControllerDidLoadParentMetadata(*self, item);
                                           }
                                       }
                                   }
                                   if (completion) completion(task, item, error);
                               });
}

// MARK: Files

bool VNKMetadataController::hasPartWithPositiveBoolValueForKey(const std::string& key) const {
    // One matching part in any media is enough; false if the item has no parts.
    if (!metadata_) return false;
    for (auto& media : metadata_->medias())
        for (auto& part : media->parts())
            if (part->valueForKey(key).boolValue()) return true;
    return false;
}

bool VNKMetadataController::metadataIsSyncedAndHasNoPartFile() const {
    // True only for items on the local server whose first part is missing or names no file, so
    // there is nothing on the device to play. Items of other servers are left to the flags of
    // their parts.
    if (!metadata_ || !std::dynamic_pointer_cast<VNKLocalServer>(metadata_->device())) return false;
    auto part = metadata_->firstPart();
    return !part || !part->file || part->file->empty();
}

bool VNKMetadataController::filesAccessible() const {
    return !metadataIsSyncedAndHasNoPartFile() && hasPartWithPositiveBoolValueForKey("accessible");
}

bool VNKMetadataController::filesExist() const {
    return !metadataIsSyncedAndHasNoPartFile() && hasPartWithPositiveBoolValueForKey("exists");
}

// Files count against playback only when the last load really checked them. Before that, or for a
// source that does not check, the answer is yes.
bool VNKMetadataController::filesAvailableForPlayback() const { return !filesChecked_ || (filesAccessible() && filesExist()); }

// MARK: Permissions and origin

std::shared_ptr<VNKServer> VNKMetadataController::containerDevice() const {
    // The container's server comes first, as the item was read from there; the item's own server
    // is the fallback. Edits and deletions are sent to the server found here.
    if (!metadata_) return nullptr;
    if (auto container = std::dynamic_pointer_cast<VNKContainer>(metadata_->container())) {
        if (auto device = container->device()) return device;
    }
    return metadata_->device();
}

bool VNKMetadataController::canModifyMetadataAllowCloud(bool allowCloud) const {
    if (!metadata_) return false;
    auto device = containerDevice();
    auto type = mcTypeOf(device);
    auto container = std::dynamic_pointer_cast<VNKContainer>(metadata_->container());
    // A library item needs a container with an identifier and a server that takes changes: never a
    // cloud-synced one, and a cloud service only if the caller allows it. The user must then own
    // the server, or it must support several users or be embedded.
    if (metadata_->isLibraryMetadata() && container && container->identifier() && type != VNKDeviceType::CloudSynced &&
        (type != VNKDeviceType::CloudService || allowCloud)) {
        if (device && (device->owned() || mcFact(device, "supportsMultipleUsers").boolValue())) return true;
        if (type == VNKDeviceType::Embedded) return true;
    }
    // Also reached by library items that failed the tests above. What remains are entries of the
    // online lists, and only where the caller allows the cloud service.
    return type == VNKDeviceType::CloudService && allowCloud && metadataIsFromWatchLaterOrRecommendationsPlaylist();
}

bool VNKMetadataController::canDelete() const {
    if (!metadata_) return false;
    // Two separate ways to be allowed: the server permits deletion of its library media, or the
    // item is an entry of an online list, where deletion removes the entry.
    if (metadata_->isLibraryMetadata() && mcFact(metadata_->device(), "allowsMediaDeletion").boolValue()) return true;
    return metadataIsFromWatchLaterOrRecommendationsPlaylist();
}

bool VNKMetadataController::canAddToPlaylist() const {
    if (!metadata_ || !metadata_->isLibraryMetadata()) return false;
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(metadata_->device());
    return device && device->allowsPlaylistEditing();
}

namespace {
// The item's own path wins. The earlier item is asked only when the loaded one carries none, so an
// item keeps its origin over a reload.
std::optional<std::string> mcOriginPath(const VNKMetadataPtr& item, const VNKMetadataPtr& original) {
    if (item && item->containerPath()) return item->containerPath();
    return original ? original->containerPath() : std::nullopt;
}
}  // namespace

bool VNKMetadataController::metadataIsFromWatchLaterPlaylist() const {
    return mcBeginsWith(mcOriginPath(metadata_, originalMetadata_), "/api/playlists/queue");
}

bool VNKMetadataController::metadataIsFromRecommendationsPlaylist() const {
    return mcBeginsWith(mcOriginPath(metadata_, originalMetadata_), "/api/playlists/recommendations");
}

bool VNKMetadataController::metadataIsFromNodeServer() const {
    // Unlike the two playlist tests, this one looks only at the current item and does not fall
    // back to the earlier one.
    return metadata_ && mcBeginsWith(metadata_->containerPath(), nodeServiceBaseURL());
}

bool VNKMetadataController::metadataIsFromWatchLaterOrRecommendationsPlaylist() const {
    return metadataIsFromWatchLaterPlaylist() || metadataIsFromRecommendationsPlaylist() || metadataIsFromNodeServer();
}

// MARK: Actions

ErrorPtr VNKMetadataController::notAllowedError(const std::string& message) const {
    // Code 1 marks an edit refused here before any request was sent; failed loads use -1 and
    // failed stream selections 2.
    return platform::Error::make(VNKMetadataControllerErrorDomain, 1, {{platform::LocalizedDescriptionKey, Value(message)}});
}

// Names the item to the server's action requests. The container's identifier is preferred, the one
// stored on the item serves when there is no container, and whatever is unknown is left out.
Dictionary VNKMetadataController::parameterDictionary() const {
    Dictionary parameters;
    if (!metadata_) return parameters;
    if (metadata_->ratingKey) parameters.setObjectForKey(Value(*metadata_->ratingKey), "key");
    auto container = std::dynamic_pointer_cast<VNKContainer>(metadata_->container());
    auto identifier = container ? container->identifier() : metadata_->containerIdentifier();
    if (identifier) parameters.setObjectForKey(Value(*identifier), "identifier");
    return parameters;
}

Dictionary VNKMetadataController::userRatingOperationParametersForUserRating(double rating) const {
    auto parameters = parameterDictionary();
    // Sent as text with a point and six decimals whatever the locale, so a rating of 7.5 goes out
    // as "7.500000".
    parameters.setObjectForKey(Value(mcSixDecimals(rating)), "rating");
    return parameters;
}

void VNKMetadataController::setUserRating(float rating, ErrorCompletion completion) {
    if (!canSetRating()) {
        if (completion) completion(notAllowedError("The rating for this item can't be changed"));
        return;
    }
    VNK_PARAMETER_ASSERT(rating >= 0 && rating <= 10);
    // The answer works on this item, not on metadata_, which another load may have replaced by
    // then. Captured as a shared pointer, it also stays alive if the controller does not.
    auto item = metadata_;
    const double before = item->userRating();
    const auto edit = mcBeginEdit(item.get(), McEditedValue::Rating, [item, before] { item->setUserRating(before); });
    item->setUserRating(rating);
    VNKSendItemRequest(containerDevice(), "GET", "/:/rate", userRatingOperationParametersForUserRating(rating),
                       [item, rating, edit, completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
                           // Must run for success and failure alike, as each edit that was begun
                           // has to be ended. The error only says which of the two it was.
                           mcEndEdit(item.get(), McEditedValue::Rating, edit, error != nullptr,
                                     [item, rating] { item->setUserRating(rating); });
                           if (completion) completion(error);
                       });
}

void VNKMetadataController::setViewState(VNKViewState viewState, ErrorCompletion completion) {
    if (!canSetViewState()) {
        if (completion) completion(notAllowedError("The view state for this item can't be changed"));
        return;
    }
    VNK_ASSERT(viewState == VNKViewState::Viewed || viewState == VNKViewState::Unviewed,
               "Invalid parameter not satisfying: viewState == VNKViewStateViewed || viewState == VNKViewStateUnviewed");
    const bool viewed = viewState == VNKViewState::Viewed;
    auto item = metadata_;
    // Freezes three values into a function that writes them back later. It is used twice: with the
    // values before the change and with those after it.
    auto showing = [item](int64_t viewCount, int64_t viewedLeafCount, double viewOffset) {
        return [item, viewCount, viewedLeafCount, viewOffset] {
            item->setViewCount(viewCount);
            item->setViewedLeafCount(viewedLeafCount);
            item->viewOffset = viewOffset;
        };
    };
    // The live seasons of a show and episodes of a season take the mark with it, each without
    // passing it on, and a count put back between none and all does not reach them: a refused
    // mark puts them back one by one, or the lists would show as watched what the server never took.
    std::vector<std::tuple<std::weak_ptr<VNKMetadata>, int64_t, int64_t>> children;
    const auto type = item->type();
    if (type == VNKMetadataType::Show || type == VNKMetadataType::Season) {
        // The children's values must be read before the item is changed below, because the change
        // reaches them. They are held weakly, so a pending request does not keep episodes alive
        // that no list shows any more.
        VNKMetadata::forObjectsMatchingParentKeyDeviceIdentifierPerformChanges(
            VNKMetadata::objectPoolKeyForMetadata(*item), item->deviceIdentifier(),
            [&](const VNKMetadataPtr& child) { children.emplace_back(child, child->viewCount(), child->viewedLeafCount()); });
    }
    auto shownBefore = showing(item->viewCount(), item->viewedLeafCount(), item->viewOffset);
    // The item goes back first and its children second. Putting back the item may itself change
    // the children, so their own saved values must be written last.
    const auto edit = mcBeginEdit(item.get(), McEditedValue::ViewState, [shownBefore, children] {
        shownBefore();
        for (const auto& [weak, viewCount, viewedLeafCount] : children) {
            if (auto child = weak.lock()) {
                child->setViewCountSync(viewCount, false);
                child->setViewedLeafCountSync(viewedLeafCount, false);
            }
        }
    });
    // Marking as viewed adds a play and counts all leaves: 2 plays and 10 leaves become 3 and 10.
    // Unmarking sets both to 0. The offset is cleared either way, as a resume point no longer
    // applies.
    item->setViewCount(viewed ? item->viewCount() + 1 : 0);
    item->setViewedLeafCount(viewed ? item->leafCount : 0);
    item->viewOffset = 0;
    // Read back from the item after the setters, so it holds what the edit actually left there.
    auto edited = showing(item->viewCount(), item->viewedLeafCount(), item->viewOffset);
    auto source = item->contentSource();
    auto path =
        source ? source->pathForFeature(viewed ? VNKContentSourceFeatureScrobble : VNKContentSourceFeatureUnscrobble) : std::string();
    auto task =
        VNKSendItemRequest(containerDevice(), "GET", path, parameterDictionary(),
                           [item, edit, edited, completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
                               mcEndEdit(item.get(), McEditedValue::ViewState, edit, error != nullptr, edited);
                               if (completion) completion(error);
                           });
    // A play mark adds a play to the server's count and history each time it arrives, and one that
    // timed out may well have arrived: it goes once. The count is read only once an attempt has
    // failed on the network, well after the request is handed over here.
    if (task && viewed) task->setNumberOfRetriesRemaining(0);
}

// Returns the task of the request, or null when the change is not allowed; in that case the
// completion has already run with a null task.
VNKNetworkTaskPtr VNKMetadataController::setAsFavorite(bool favorite, TaskErrorCompletion completion) {
    if (!canSetAsFavorite()) {
        if (completion) completion(nullptr, notAllowedError("The favorite state for this item can't be changed"));
        return nullptr;
    }
    auto item = metadata_;
    // The caller must ask for a real change; setting the state the item already has trips this
    // assertion.
    VNK_PARAMETER_ASSERT_TEXT(favorite != item->isFavorite(),
                              "(favorite && ![self.metadata isFavorite]) || (!favorite && [self.metadata isFavorite])");
    const bool before = item->favorite;
    const auto edit = mcBeginEdit(item.get(), McEditedValue::Favorite, [item, before] { item->favorite = before; });
    item->favorite = favorite;
    return VNKSendItemRequest(
        containerDevice(), "GET", favorite ? "/:/favorite" : "/:/unfavorite", parameterDictionary(),
        [item, favorite, edit, completion](const VNKNetworkTaskPtr& task, const VNKResponseObject&, const ErrorPtr& error) {
            mcEndEdit(item.get(), McEditedValue::Favorite, edit, error != nullptr, [item, favorite] { item->favorite = favorite; });
            if (completion) completion(task, error);
        });
}

// Nothing is removed from view ahead of the answer, unlike the edits above. A successful deletion
// is announced by a notification, a failed one only through the completion.
void VNKMetadataController::deleteWithCompletionHandler(ErrorCompletion completion) {
    if (!canDelete()) {
        if (completion) completion(notAllowedError("This item can't be deleted"));
        return;
    }
    auto item = metadata_;
    // A directory's key addresses its children, while the item itself is to be deleted:
    // "/library/metadata/42/children" becomes "/library/metadata/42".
    std::string path = mcRemoveAll(item->key.value_or(""), "/children");
    if (metadataIsFromWatchLaterOrRecommendationsPlaylist()) {
        auto online = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(item);
        // The earlier item may still be the playlist entry when the loaded one is not. The entry
        // is deleted by its place in the queue, so an iden of 7 gives
        // "/vns/playlists/queue/items/7".
        if (!online) online = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(originalMetadata_);
        if (online) path = "/vns/playlists/queue/items/" + std::to_string(online->iden);
    }
    // Held until the answer: the screen that asked commonly closes at once, and the lists still
    // showing the item only drop it on this controller's notice.
    std::shared_ptr<VNKMetadataController> self = this->self();
    VNKSendItemRequest(containerDevice(), "DELETE", path, std::nullopt,
                       [self, item, completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
                           // Lists drop the item on this notice, so it only goes out once the item is gone.
                           if (!error) {
                               Dictionary info;
                               info.setObjectForKey(Value(item), VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey);
                               self->notificationCenter()->post(VNKMetadataControllerDidDeleteMetadata, self, std::move(info));
                           }
                           if (completion) completion(error);
                       });
}

// MARK: Stream selection

void VNKMetadataController::selectStreamWithId(int64_t streamID, VNKStreamType type, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(type == VNKStreamType::Audio || type == VNKStreamType::Subtitle,
                              "type == VNKStreamTypeAudio || type == VNKStreamTypeSubtitle");
    // Stays null when no stream of this type has the id. selectStream takes null as a request for
    // no stream, which is how subtitles are turned off.
    std::shared_ptr<VNKStream> chosen;
    if (metadata_) {
        for (auto& stream : metadata_->streamsWithType(type).value_or(std::vector<std::shared_ptr<VNKStream>>{})) {
            if (stream->iden == streamID) {
                chosen = stream;
                break;
            }
        }
    }
    selectStream(chosen, type, std::move(completion));
}

// Applies one choice to every media of the item and reports once all have answered. A null stream
// clears the choice for the type. An item without media is logged and reported as success.
void VNKMetadataController::selectStream(const std::shared_ptr<VNKStream>& stream, VNKStreamType type, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(type == VNKStreamType::Audio || type == VNKStreamType::Subtitle,
                              "type == VNKStreamTypeAudio || type == VNKStreamTypeSubtitle");
    auto item = metadata_;
    auto medias = item ? item->medias() : std::vector<std::shared_ptr<VNKMedia>>{};
    if (medias.empty()) {
        VN_LOG_INFO("Metadatata " + (item ? item->key.value_or("(null)") : "(null)") + " (" +
                    (item ? item->title().value_or("(null)") : "(null)") + ") doesn't have media items.");
        if (completion) completion(nullptr);
        return;
    }
    // Shared by the handlers of all media; the last one to answer finds pending at 0 and reports.
    struct Group {
        size_t pending = 0;
        std::vector<ErrorPtr> errors;
    };
    auto group = std::make_shared<Group>();
    // Set to the full number before the loop starts. selectStreamInMedia may call back before it
    // returns, and counting up one by one would let the first such call reach 0 and report too
    // early.
    group->pending = medias.size();
    const int64_t streamID = stream ? stream->iden : 0;
    auto total = medias.size();
    for (auto& media : medias) {
        selectStreamInMedia(stream, type, media, [group, total, item, streamID, type, completion](const ErrorPtr& error) {
            if (error) group->errors.push_back(error);
            if (--group->pending != 0) return;
            ErrorPtr overall;
            // Only a failure in all media is an error. A stream usually belongs to one media, and
            // the others fail to find its id: with three media and two failures the choice still
            // took effect and overall stays null.
            if (group->errors.size() == total) {
                platform::foundation::Array all;
                for (auto& e : group->errors) all.push_back(Value(std::make_shared<VNKErrorBox>(e)));
                Dictionary info;
                info.setObjectForKey(
                    Value("Couldn't select stream with id " + std::to_string(streamID) + " and type " + std::to_string(int64_t(type)) +
                          " on metadata " + item->key.value_or("(null)") + " (" + item->title().value_or("(null)") + ")"),
                    platform::LocalizedDescriptionKey);
                info.setObjectForKey(Value(all), VNKMetadataControllerAllUnderlyingErrorsKey);
                overall = platform::Error::make(VNKMetadataControllerErrorDomain, 2, std::move(info));
            }
            if (completion) completion(overall);
        });
    }
}

// Works on the first part of the media; the allParts parameter extends the choice to the others on
// the server. A given stream must be among that part's streams, or this fails without sending
// anything.
void VNKMetadataController::selectStreamInMedia(const std::shared_ptr<VNKStream>& stream, VNKStreamType type,
                                                const std::shared_ptr<VNKMedia>& media, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(type == VNKStreamType::Audio || type == VNKStreamType::Subtitle,
                              "type == VNKStreamTypeAudio || type == VNKStreamTypeSubtitle");
    auto parts = media ? media->parts() : std::vector<VNKPartPtr>{};
    auto part = parts.empty() ? nullptr : parts.front();
    auto streamsOfType = part ? part->streamsWithType(type) : std::vector<VNKStreamPtr>{};
    if (stream &&
        std::none_of(streamsOfType.begin(), streamsOfType.end(), [&](const VNKStreamPtr& s) { return s->iden == stream->iden; })) {
        const std::string message = "Unable to find stream with id " + std::to_string(stream->iden);
        VN_LOG_ERROR(message);
        if (completion)
            completion(platform::Error::make(VNKMetadataControllerErrorDomain, 2, {{platform::LocalizedDescriptionKey, Value(message)}}));
        return;
    }
    // Reached only when no stream was asked for, since a given stream is never found in a media
    // without parts. There is nothing to clear, so it counts as success.
    if (!part) {
        if (completion) completion(nullptr);
        return;
    }
    Dictionary parameters;
    parameters.setObjectForKey(Value(stream ? std::to_string(stream->iden) : std::string()),
                               type == VNKStreamType::Audio ? "audioStreamID" : "subtitleStreamID");
    parameters.setObjectForKey(Value(int64_t(1)), "allParts");
    const int64_t chosen = stream ? stream->iden : 0;
    VN_LOG_DEBUG("Selecting stream with id " + std::to_string(chosen) + " for part " + std::to_string(part->iden) + " (type " +
                 std::to_string(int64_t(type)) + ")");
    // Remembered so that a refused change can be put back.
    auto selection = [](std::vector<std::pair<VNKStreamPtr, bool>> selected) {
        return [selected] {
            for (auto& [s, on] : selected) s->selected = on;
        };
    };
    // Both lists cover every stream of the type, since choosing one turns the others off. With 11
    // selected and 12 chosen, before holds 11 on and 12 off, after the reverse; with no stream
    // chosen all are off in after.
    std::vector<std::pair<VNKStreamPtr, bool>> before, after;
    for (auto& s : streamsOfType) {
        before.emplace_back(s, s->selected);
        after.emplace_back(s, stream && s->iden == chosen);
    }
    // Audio and subtitle choices hang on the same part, so each has its own value: a refused
    // subtitle change must not undo an audio change still waiting.
    const auto value = type == VNKStreamType::Audio ? McEditedValue::AudioStream : McEditedValue::SubtitleStream;
    const auto edit = mcBeginEdit(part.get(), value, selection(before));
    selection(after)();
    auto source = metadata_ ? metadata_->contentSource() : nullptr;
    // Handles every outcome of the edit, including the missing source below. It holds the part,
    // which keeps the address given to mcBeginEdit valid.
    auto done = [edit, value, edited = selection(after), chosen, part, completion](
                    const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& answer, const ErrorPtr& failure) {
        ErrorPtr error = failure ? failure : VNKRefusedEditError(answer);
        // The server's answer to a selection has no body to read: only a failed or refused request counts.
        if (error && error->domain() == "VNKDeviceError" && error->code() == VNKDeviceErrorUnexpectedResponse) error = nullptr;
        // Comes after the harmless error has been cleared, or an accepted selection would be
        // rolled back, and before the error is wrapped for the caller.
        mcEndEdit(part.get(), value, edit, error != nullptr, edited);
        if (error) {
            Dictionary info;
            info.setObjectForKey(
                Value("Couldn't select stream with id " + std::to_string(chosen) + " for part " + std::to_string(part->iden)),
                platform::LocalizedDescriptionKey);
            // The original error goes along as the underlying one, so the cause stays readable
            // behind the general message.
            error = platform::Error::make(VNKMetadataControllerErrorDomain, 2, std::move(info), error);
        }
        if (completion) completion(error);
    };
    // The selection has already been shown and registered, so even this early failure goes through
    // done, which ends the edit as failed. Calling the completion directly would leave the edit
    // pending.
    if (!source) return done(nullptr, nullptr, platform::Error::make(VNKMetadataControllerErrorDomain, -1));
    source->containerWithMethodPathParametersRequestModifierCompletionHandler("PUT", "/library/parts/" + std::to_string(part->iden),
                                                                              &parameters, nullptr, std::move(done));
}
