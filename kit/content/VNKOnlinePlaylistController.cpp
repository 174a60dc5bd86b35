/*
 * Keeps playlists held by the account service in step with the lists on screen, and adds a hub and
 * a directory list that build on the same content loading. An add goes to the service first and
 * enters the loaded list once the item has been looked up; a removal leaves the list at once and
 * is put back if the service refuses. The recommendation and watch-later controllers narrow or
 * extend these edits, the latter by a notification that makes its other instances reload. The hub
 * takes its children from a controller's first section whenever that controller finishes loading.
 */
#include "kit/content/VNKOnlinePlaylistController.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/content/VNKItemRequests.h"
#include "kit/content/VNKListUndo.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKCloudDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The playlist identifier of an add answer: the integer text of the document's "id" node.
int64_t onlinePlaylistAddedItemIdentifier(const VNKResponseObject& responseObject) {
    // The cast gives null for a null answer as well as for an answer of another type, so both end
    // as 0.
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
    if (!xml || !xml->document) return 0;
    auto nodes = xml->document.nodesForXPath("id");
    if (nodes.empty()) return 0;
    try {
        // stoll throws on text that does not start with a number and on values beyond its range.
        // Both become 0, which addMetadataWithURL reads as no identifier.
        return std::stoll(nodes.front().stringValue());
    } catch (...) {
        return 0;
    }
}

// Stands for a request that went through but whose answer held no usable identifier. Failures of
// the request itself are passed on with their own error.
ErrorPtr onlinePlaylistMissingIdentifierError() {
    return platform::Error::make(
        VNKOnlinePlaylistErrorDomain, 1,
        {{platform::LocalizedDescriptionKey,
          Value(VNKLocalizedString(
              "We really tried, but we are unable to add this item to your playlist",
              "The account service returned no playlist item identifier after an item was added to an online playlist"))}});
}

// Two absent values are equal, but an absent value and an empty string are not.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

// MARK: VNKOnlinePlaylistController

VNKOnlinePlaylistController::VNKOnlinePlaylistController(std::shared_ptr<VNKCloudDevice> cloud, std::string name)
    : VNKContentController(cloud ? std::static_pointer_cast<VNKContentSource>(cloud->defaultContentSource()) : nullptr),
      cloud_(std::move(cloud)),
      name_(std::move(name)) {
    // The checks read the members because the parameters have been moved from by now. The base
    // class is initialised before cloud_, so it still sees the cloud parameter, and its null test
    // lets a missing cloud reach this assertion instead of being dereferenced.
    VNK_PARAMETER_ASSERT(cloud_);
    VNK_PARAMETER_ASSERT(!name_.empty());
    // For the name "queue" the list is read from /api/playlists/queue/all. canRemoveMetadata
    // compares an item's container path with this path, so changing it also changes which items
    // count as removable.
    setPathParameters("/api/playlists/" + name_ + "/all", std::nullopt);
}

// The first item speaks for the whole list, so a mixed list reports the type of whatever stands on
// top. A section that is absent, empty or headed by something other than VNKMetadata gives 0.
int64_t VNKOnlinePlaylistController::contentType() const {
    auto content = contentInSection(0);
    if (!content || content->empty()) return 0;
    auto first = std::dynamic_pointer_cast<VNKMetadata>(content->front());
    return first ? first->contentType() : 0;
}

int64_t VNKOnlinePlaylistController::metadataType() const {
    auto content = contentInSection(0);
    if (!content || content->empty()) return 0;
    auto first = std::dynamic_pointer_cast<VNKMetadata>(content->front());
    return first ? int64_t(first->type()) : 0;
}

// The URL is the one thing sent to the service on an add, so an item without one, or with an empty
// one, cannot be added.
bool VNKOnlinePlaylistController::canAddMetadata(const std::shared_ptr<VNKMetadata>& metadata) const {
    return metadata && metadata->url && !metadata->url->empty();
}

void VNKOnlinePlaylistController::addMetadata(const std::shared_ptr<VNKMetadata>& metadata, MetadataCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(canAddMetadata(metadata), "[self canAddMetadata:metadata]");
    addMetadataWithURL(metadata && metadata->url ? *metadata->url : std::string(), std::move(completion));
}

// Two requests run in turn: the POST that adds the URL, then a look-up that turns the URL into an
// item to show. The strong self is captured by both callbacks.
void VNKOnlinePlaylistController::addMetadataWithURL(const std::string& URL, MetadataCompletion completion) {
    // The add is sent: the controller lives until it is answered, so that a screen closed meanwhile
    // still hears the added item and the other lists still hear of it.
    std::shared_ptr<VNKOnlinePlaylistController> self = this->self();
    cloud_->POST("/vns/playlists/" + name_ + "/items", Dictionary{{"url", Value(URL)}},
                 [self, URL, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                     if (error) {
                         if (completion) completion(nullptr, error);
                         return;
                     }
                     // Recommendation lists are not asked for an identifier, so iden stays 0 for
                     // them. That value also switches off the duplicate test in
                     // insertResolvedMetadata.
                     int64_t iden = 0;
                     if (!self->isRecommendationPlaylist()) {
                         iden = onlinePlaylistAddedItemIdentifier(object);
                         if (iden == 0) {
                             if (completion) completion(nullptr, onlinePlaylistMissingIdentifierError());
                             return;
                         }
                     }
                     // With no list to extend and nobody waiting for the item, the look-up would
                     // serve no one. didAddItem still runs, since other lists may show this
                     // playlist.
                     if (!self->container() && !completion) return self->didAddItem();
                     self->cloud_->loadMetadataWithURL(URL, [self, iden, completion](const VNKResponseObject& item, const ErrorPtr& error) {
                         auto resolved = std::dynamic_pointer_cast<VNKMetadata>(item);
                         // The entry goes in before the completion runs, so a caller that reads
                         // the list from its completion finds it there. didAddItem comes last,
                         // when this controller's own list is settled.
                         if (resolved) self->insertResolvedMetadata(resolved, iden);
                         if (completion) completion(resolved, error);
                         // A failed look-up leaves the item on the account service's list all the same.
                         self->didAddItem();
                     });
                 });
}

void VNKOnlinePlaylistController::insertResolvedMetadata(const std::shared_ptr<VNKMetadata>& resolved, int64_t iden) {
    if (!container()) return;
    auto children = container()->allChildren();
    // A list loaded since the add was answered already holds the new entry.
    if (iden != 0 && std::any_of(children.begin(), children.end(), [iden](const VNKModelPtr& child) {
            auto listed = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(child);
            return listed && listed->iden == iden;
        }))
        return;
    // The looked-up item is turned into a playlist entry because canRemoveMetadata accepts nothing
    // else, and its identifier is what a later DELETE names.
    auto entry = VNKModel::createWithModel<VNKOnlinePlaylistMetadata>(*resolved);
    if (!isRecommendationPlaylist()) entry->iden = iden;
    children.insert(children.begin(), entry);
    replaceChildren(std::move(children));
    // The count is read after the children were replaced: a list of 3 gives the range {0, 4}.
    // Taken before, it would leave out the last item.
    loadedContentInRangeSection({0, container()->numberOfChildren()}, 0);
}

bool VNKOnlinePlaylistController::canRemoveMetadata(const std::shared_ptr<VNKMetadata>& metadata) const {
    auto item = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(metadata);
    if (!item || item->iden == 0) return false;
    auto theirs = item->device(), own = device();
    // Two missing devices count as the same and one missing device as different. Otherwise the
    // same object or an equal one will do, as a reloaded item may carry another object for the
    // same device.
    const bool sameDevice = (!theirs && !own) || (theirs && own && (theirs == own || theirs->isEqual(*own)));
    return sameDevice && sameOptionalText(item->containerPath(), path());
}

// Takes the entry out of the loaded list before the request is sent, then settles the matter in
// the answer: kept out on success, put back on refusal.
void VNKOnlinePlaylistController::removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(canRemoveMetadata(metadata), "[self canRemoveMetadata:metadata]");
    // These keep their values when the entry is not in the loaded list. The DELETE is sent all the
    // same, and a null taken tells the answer that there is nothing to put back.
    int64_t position = -1;
    VNKModelPtr taken;
    // A failed removal puts the item back in the list it was taken from; a list loaded meanwhile
    // already holds it.
    std::weak_ptr<VNKContainer> edited = container();
    if (auto list = container()) {
        auto children = list->allChildren();
        // The entry may be an object of an earlier load of this list (it loads again whenever
        // another screen adds to it): the same playlist entry is the one with the same identifier.
        auto removing = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(metadata);
        // An identifier of 0 never matches, otherwise two entries without one would pass for the
        // same entry.
        auto found = std::find_if(children.begin(), children.end(), [&](const VNKModelPtr& child) {
            if (child == metadata) return true;
            auto listed = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(child);
            return listed && removing && removing->iden != 0 && listed->iden == removing->iden;
        });
        if (found != children.end()) {
            // Must come before the erase, while children still holds the entry: the put-back below
            // searches the kept order for it.
            removalOrder_.begin(list, children);
            // Position and entry are read before the erase, which invalidates found. The listed
            // object is kept rather than the argument, since the two may differ after a reload.
            position = found - children.begin();
            taken = *found;
            children.erase(found);
            replaceChildren(std::move(children));
            loadedContentInRangeSection({0, list->numberOfChildren()}, 0);
        }
    }
    auto iden = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(metadata);
    std::weak_ptr<VNKOnlinePlaylistController> weak = self();
    // For the list "queue" and identifier 57 the path is /api/playlists/queue/items/57. The
    // controller is captured weakly, so if it is gone by the time of the answer nothing is put
    // back, but the completion still runs.
    cloud_->DELETE(
        "/api/playlists/" + name_ + "/items/" + std::to_string(iden ? iden->iden : 0), std::nullopt,
        [weak, edited, taken, position, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& failure) {
            ErrorPtr error = failure ? failure : VNKRefusedEditError(object);
            // The account service no longer knows the entry (another device removed it first): it is
            // off the list as asked, and put back it could never be removed.
            if (error && error->domain() == VNKHTTPResponseErrorDomain && error->code() == 404) error = nullptr;
            auto self = weak.lock();
            // An expired edited locks to null, and container() was just tested for null, so a
            // destroyed list can never match the present one.
            if (error && self && taken && self->container() && self->container() == edited.lock()) {
                auto children = self->container()->allChildren();
                // Back after the entry it followed before the first removal still waiting: a
                // removal made while another waited saw a list without that one's entry.
                const auto* order = self->removalOrder_.of(self->container());
                // Say A, B and C are listed and A, then B, is taken: both had position 0. If both
                // are refused in that order, position alone would give B, A, C, whereas the kept
                // order puts B back after A.
                auto at = order ? std::find(order->begin(), order->end(), taken) : children.end();
                // Without a kept order, at is a mere placeholder, and testing order first avoids
                // comparing iterators of two different vectors. The fallback limits the position
                // to the present size, so position 5 in a list of 3 appends.
                if (order && at != order->end())
                    VNKListPutBack(*order, size_t(at - order->begin()), children);
                else
                    children.insert(children.begin() + std::min<int64_t>(position, children.size()), taken);
                self->replaceChildren(std::move(children));
                self->loadedContentInRangeSection({0, self->container()->numberOfChildren()}, 0);
            }
            // taken is set exactly where begin was called, so each begin gets one end, on success
            // and on failure alike. It follows the put-back, which still needs the order.
            if (self && taken) self->removalOrder_.end();
            if (completion) completion(error);
        });
}

// MARK: VNKRecommendationController

VNKRecommendationController::VNKRecommendationController(std::shared_ptr<VNKCloudDevice> cloud, std::shared_ptr<VNKUser> user)
    : VNKOnlinePlaylistController(
          std::move(cloud), user && user->recommendationsPlaylistID ? *user->recommendationsPlaylistID : std::string("recommendations")),
      user_(std::move(user)) {
    // A null user means the account's own list, named "recommendations"; a given user must bring a
    // playlist identifier. The user parameter has been moved from, hence the check on user_.
    VNK_PARAMETER_ASSERT_TEXT(!user_ || user_->recommendationsPlaylistID, "!user || user.recommendationsPlaylistID");
}

// The presence of user_ splits the class in two: without a user the list can be loaded and its
// entries removed, with one it can only be added to.
void VNKRecommendationController::loadContent() {
    VNK_ASSERT(!user_, "You can't load recommendations for other users.");
    VNKOnlinePlaylistController::loadContent();
}

bool VNKRecommendationController::canAddMetadata(const std::shared_ptr<VNKMetadata>& metadata) const {
    return user_ && VNKOnlinePlaylistController::canAddMetadata(metadata);
}

void VNKRecommendationController::addMetadataWithURL(const std::string& URL, MetadataCompletion completion) {
    VNK_ASSERT(user_, "You can't recommend items to yourself.");
    VNKOnlinePlaylistController::addMetadataWithURL(URL, std::move(completion));
}

// The reverse of canAddMetadata's condition, so a single instance never allows both adding and
// removing.
bool VNKRecommendationController::canRemoveMetadata(const std::shared_ptr<VNKMetadata>& metadata) const {
    return !user_ && VNKOnlinePlaylistController::canRemoveMetadata(metadata);
}

void VNKRecommendationController::removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) {
    VNK_ASSERT(!user_, "You can't remove another user's recommendations.");
    VNKOnlinePlaylistController::removeMetadata(metadata, std::move(completion));
}

// MARK: VNKWatchLaterController

VNKWatchLaterController::VNKWatchLaterController(std::shared_ptr<VNKCloudDevice> cloud)
    : VNKOnlinePlaylistController(std::move(cloud), "queue") {}

// Observing starts here and not in the constructor, because the weak self needs an existing shared
// owner. Capturing it weakly keeps the observer from holding the controller alive.
void VNKWatchLaterController::init() {
    VNKOnlinePlaylistController::init();
    std::weak_ptr<VNKWatchLaterController> weak = std::static_pointer_cast<VNKWatchLaterController>(shared_from_this());
    updatedObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKWatchLaterControllerUpdated, nullptr, [weak](const platform::foundation::Notification& notification) {
            auto self = weak.lock();
            // The sender has already edited its own list, so its own notification must not make it
            // load again.
            if (!self || notification.object.get() == self.get()) return;
            // The delegate hears the end of this load when it has answered: told at once, it would
            // take the list emptied for the load for the list's new state.
            self->loadContent();
        });
}

// Posts itself as the notification's object, which is what the observer in init compares to
// recognise its own post.
void VNKWatchLaterController::didAddItem() {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKWatchLaterControllerUpdated, shared_from_this());
}

void VNKWatchLaterController::removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) {
    // The strong reference held by the completion keeps the controller alive until the answer, so
    // the base class can still put back a refused item and there is still a sender to post.
    auto self = std::static_pointer_cast<VNKWatchLaterController>(shared_from_this());
    // The other lists (the home screen's row among them) would go on showing the item until their
    // next load.
    VNKOnlinePlaylistController::removeMetadata(metadata, [self, completion](const ErrorPtr& error) {
        if (completion) completion(error);
        // Runs after the caller's completion and only on success. An entry the service no longer
        // knew counts as success too, because the base class clears that error.
        if (!error) platform::foundation::NotificationCenter::defaultCenter()->post(VNKWatchLaterControllerUpdated, self);
    });
}

// MARK: VNKOnlinePlaylistHub

std::shared_ptr<VNKOnlinePlaylistHub> VNKOnlinePlaylistHub::createWithOnlinePlaylistController(
    std::shared_ptr<VNKOnlinePlaylistController> controller) {
    auto hub = vn::make<VNKOnlinePlaylistHub>();
    hub->controller_ = controller;
    // A null controller still gives a usable hub, one without source, path or children.
    if (!controller) return hub;
    // From here on the controller's finished loads reach the hub. Source, path and parameters are
    // taken once below and are not taken again when a load finishes.
    controller->setDelegate(std::static_pointer_cast<VNKContentControllerDelegate>(hub));
    hub->setContentSource(controller->contentSource());
    hub->setPath(controller->path());
    hub->setParameters(controller->parameters());
    return hub;
}

// The controller is a live object and not part of the stored model, so it is kept out; other keys
// follow the rule of VNKHub.
bool VNKOnlinePlaylistHub::propertyIsSerializable(const std::string& key) const {
    return key != "controller" && VNKHub::propertyIsSerializable(key);
}

void VNKOnlinePlaylistHub::contentControllerDidFinishLoadingContent(VNKContentController& controller) {
    // An absent section becomes an empty list, which clears old children instead of leaving them.
    // The children are set before the delegate is told, so it reads the new ones.
    setChildren(controller.contentInSection(0).value_or(std::vector<VNKModelPtr>{}));
    if (auto d = delegate()) d->onlinePlaylistHubDidUpdate(*this);
}

// MARK: VNKVornMixContentController

VNKVornMixContentController::VNKVornMixContentController(std::shared_ptr<VNKRelatedDirectory> relatedDirectory, int64_t contentType)
    : VNKContentController([&]() -> std::shared_ptr<VNKContentSource> {
          // This runs while the base class is initialised, before relatedDirectory is moved into
          // its member. A directory without a container as parent leaves the controller without a
          // source.
          auto parent = relatedDirectory ? std::dynamic_pointer_cast<VNKContainer>(relatedDirectory->parent()) : nullptr;
          return parent ? parent->contentSource() : nullptr;
      }()),
      relatedDirectory_(std::move(relatedDirectory)),
      contentType_(contentType) {}

int64_t VNKVornMixContentController::metadataType() const {
    auto content = contentInSection(0);
    if (!content || content->empty()) return 0;
    auto first = std::dynamic_pointer_cast<VNKMetadata>(content->front());
    return first ? int64_t(first->type()) : 0;
}

void VNKVornMixContentController::loadContent() {
    // The path is set again at each load, so a key that changed on the directory since the last
    // load is followed.
    setPathParameters(relatedDirectory_ ? relatedDirectory_->key : std::nullopt, std::nullopt);
    VNKContentController::loadContent();
}

std::optional<std::string> VNKVornMixContentController::URIWithGenerator(const VNKURIGenerator&) const {
    // The key is encoded because slashes or a question mark in it would otherwise read as part of
    // the URI's own structure. Without a key the URI ends after "directory/".
    return "library://xyz/directory/" + vnk_URLEncodedString(relatedDirectory_ && relatedDirectory_->key ? *relatedDirectory_->key : "");
}

// Counts by fetching the directory's container separately and does not touch this controller's own
// list. Without a source, directory or key the completion runs before this method returns.
void VNKVornMixContentController::checkNumberOfItemsWithCompletionHandler(CountCompletion completion) {
    auto source = contentSource();
    if (!source || !relatedDirectory_ || !relatedDirectory_->key) {
        if (completion) completion(0, platform::Error::make("VNKVornMixContentController", -1));
        return;
    }
    source->containerWithPathCompletionHandler(
        *relatedDirectory_->key,
        [completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            if (!completion) return;
            if (error) return completion(0, error);
            // A missing container without an error counts as 0 items and no failure. The
            // container's own error is tested next, so that a failed list is not reported as an
            // empty one.
            if (!container) return completion(0, nullptr);
            if (container->hasError()) return completion(0, container->error());
            completion(container->numberOfChildren(), nullptr);
        });
}

VNK_MODEL_REGISTER(VNKOnlinePlaylistHub);
