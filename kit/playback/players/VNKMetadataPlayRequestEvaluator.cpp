/*
 * Turns a request to play a metadata item, or the content of a content controller, into a
 * play-queue request. An item takes one of three routes: a playlist request, a URI request for a
 * library item on a server that generates queues, or a virtual queue built on this side. The URI
 * route first works out the library's UUID and content type, which may take a load of the item and
 * a refresh of the libraries. Its asynchronous steps hold the evaluator weakly and stop without an
 * answer once it is released or cancelled, so its owner must keep it until the completion. The
 * content-controller evaluator has no such steps and answers before it returns.
 */
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSource.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::ErrorPtr;
using platform::foundation::Value;

namespace {

// What a library item's type makes of its server queue.
struct EvaluatorQueueShape {
    // The path goes into the library URI and the alternative path into the URI for sources with
    // universal queues. Most types use one value for both, but they can differ, so each case must
    // set the two. The start key names the item to begin with inside a directory; without it the
    // request's key stays empty.
    std::optional<std::string> path, alternativePath, startKey;
    bool directory = false, continuous = false, recursive = false;
    int64_t extrasPrefixCount = 0;
};

// A template so that the playlist, URI and virtual requests can share it through their own
// setters. Shuffle is not among the copied options: the playlist and URI routes set it themselves.
template <class Request>
void copyRequestOptions(Request& to, const VNKMetadataPlayRequest& from) {
    to.setMediaSelectionOptions(from.mediaSelectionOptions());
    to.setPlaybackOptions(from.playbackOptions());
    to.setStartType(from.startType());
    to.setOtherOffset(from.otherOffset());
}

}  // namespace

VNKMetadataPlayRequestEvaluator::VNKMetadataPlayRequestEvaluator(std::shared_ptr<VNKLibraryManager> libraryManager,
                                                                 std::shared_ptr<VNKMetadataPlayRequest> playRequest,
                                                                 TrailerCountSource trailerCount)
    : libraryManager_(std::move(libraryManager)), playRequest_(std::move(playRequest)), trailerCount_(std::move(trailerCount)) {}

// The three accessors read through the play request and give null without one, so the code below
// can test the item or the source alone.
std::shared_ptr<VNKContentSource> VNKMetadataPlayRequestEvaluator::contentSource() const {
    return playRequest_ ? playRequest_->contentSource() : nullptr;
}
std::shared_ptr<VNKContainer> VNKMetadataPlayRequestEvaluator::container() const {
    return playRequest_ ? playRequest_->container() : nullptr;
}
std::shared_ptr<VNKMetadata> VNKMetadataPlayRequestEvaluator::metadata() const { return playRequest_ ? playRequest_->metadata() : nullptr; }

std::optional<platform::runtime::Property> VNKMetadataPlayRequestEvaluator::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNKSettings::protocol());
}

// A count source given at construction wins over the user's setting. The setting is read at each
// call, so a change takes effect with the next movie that is evaluated.
uint64_t VNKMetadataPlayRequestEvaluator::trailerCount() {
    if (trailerCount_) return trailerCount_();
    return objectForSettingWithKeyPath("playback.trailerCount").uintValue();
}

// The playlist test comes first, so a playlist takes its own route whatever the source supports.
// Of the rest, only a library item on a source with play queues gets a URI request. A library item
// on a source without that feature, an item from outside a library and a missing item all take the
// virtual route.
void VNKMetadataPlayRequestEvaluator::evaluateWithCompletionHandler(Completion completion) {
    if (isCancelled()) return;
    if (auto d = delegate()) d->playRequestEvaluatorWillBeginEvaluation(*this);
    auto item = metadata();
    if (isPlaylistPlayRequest()) {
        VN_LOG_INFO("Creating playlist request for " + (item ? item->description() : std::string("(null)")));
        return resolvePlaylistPlayRequestWithCompletionHandler(std::move(completion));
    }
    auto source = contentSource();
    const bool library = item && item->isLibraryMetadata();
    const bool generates = source && source->supportsFeature(VNKContentSourceFeaturePlayQueues);
    if (library && generates) return resolveLibraryURIPlayRequestWithCompletionHandler(std::move(completion));
    VN_LOG_INFO("Cannot create real play queue for " + (item ? item->description() : std::string("(null)")) +
                ", creating virtual play queue (is library item: " + (library ? "YES" : "NO") +
                ", supports PQ generation: " + (generates ? "YES" : "NO") + ")");
    resolveVirtualPlayRequestWithCompletionHandler(std::move(completion));
}

// True for a playlist or playlist folder itself, and for an entry played from within its playlist.
// The entry needs both halves: the same kind of item reached through another container is handled
// like any other item.
bool VNKMetadataPlayRequestEvaluator::isPlaylistPlayRequest() const {
    auto item = metadata();
    if (!item) return false;
    if (item->type() == VNKMetadataType::Playlist || item->type() == VNKMetadataType::PlaylistFolder) return true;
    return std::dynamic_pointer_cast<VNKPlaylistMetadata>(item) && std::dynamic_pointer_cast<VNKPlaylistContentContainer>(container());
}

// Builds the request without asking the server, so the completion runs before the method returns.
// The play request is used without a test, because an item that passed the playlist check can only
// have come from it.
void VNKMetadataPlayRequestEvaluator::resolvePlaylistPlayRequestWithCompletionHandler(RequestCompletion completion) {
    auto item = metadata();
    std::optional<std::string> playlistID, startKey;
    int64_t contentType = 0;
    // When the playlist itself is played, its own rating key names the queue and no start key is
    // set.
    if (item && (item->type() == VNKMetadataType::Playlist || item->type() == VNKMetadataType::PlaylistFolder)) {
        auto playlist = std::dynamic_pointer_cast<VNKPlaylist>(item);
        VNK_PARAMETER_ASSERT(playlist);
        playlistID = item->ratingKey;
        contentType = playlist ? playlist->contentType() : item->contentType();
    } else {
        // When an entry is played, the surrounding container supplies the playlist's ID and
        // content type, and the entry's key becomes the start key, so the queue covers the whole
        // list and begins at the chosen entry.
        auto list = std::dynamic_pointer_cast<VNKPlaylistContentContainer>(container());
        VNK_PARAMETER_ASSERT_TEXT(std::dynamic_pointer_cast<VNKPlaylistMetadata>(item), "metadata");
        VNK_PARAMETER_ASSERT_TEXT(list, "container");
        playlistID = list ? list->ratingKey : std::nullopt;
        contentType = list ? list->contentType : 0;
        startKey = item ? item->key : std::nullopt;
    }
    auto request = vn::make<VNKPlayQueuePlaylistPlayRequest>(contentSource(), contentType, playlistID, playRequest_->appContext());
    request->setKey(startKey);
    request->setShuffle(playRequest_->shuffle());
    copyRequestOptions(*request, *playRequest_);
    endEvaluationWithPlayRequestError(request, nullptr, completion);
}

// Works in two stages: the item's type gives the shape of the queue at once, then the UUID and
// content type are resolved, and only then is the request built. An item that cannot be queued
// fails in the first stage, before anything is loaded.
void VNKMetadataPlayRequestEvaluator::resolveLibraryURIPlayRequestWithCompletionHandler(RequestCompletion completion) {
    auto item = metadata();
    VNK_PARAMETER_ASSERT_TEXT(item, "self.metadata");
    if (!item)
        return endEvaluationWithPlayRequestError(nullptr, platform::Error::make(VNKMetadataPlayRequestEvaluatorErrorDomain, -1),
                                                 completion);
    auto list = container();
    EvaluatorQueueShape shape;
    using T = VNKMetadataType;
    switch (item->type()) {
        // The item's own key is the best that is known for an unrecognized type; whether it is
        // queued as a directory is left to the item.
        case T::Unknown:
            VN_LOG_INFO("Unrecognized metadata type for " + item->description() + ". Falling back to generic play queue specifier.");
            shape.path = shape.alternativePath = item->key;
            shape.directory = item->isDirectory();
            break;
        case T::Movie:
            shape.path = shape.alternativePath = item->key;
            // Trailers are put in front only when the movie plays from its beginning. With a count
            // of 3, a start offset of 0 asks for 3 extras; with any other offset the count stays 0
            // and is not even read.
            if (playRequest_->startOffsetForMetadata(item) == 0) shape.extrasPrefixCount = int64_t(trailerCount());
            break;
        // The two paths differ here. The first is built from the rating key, so 42 gives
        // "/library/metadata/42", while the alternative path keeps the item's own key.
        case T::Show:
        case T::Season:
        case T::Artist:
        case T::Album:
            shape.path = "/library/metadata/" + item->ratingKey.value_or("");
            shape.alternativePath = item->key;
            shape.directory = true;
            break;
        case T::Episode:
            shape.path = shape.alternativePath = item->key;
            // Only episodes set this flag; the other types leave it false.
            shape.continuous = true;
            break;
        case T::Trailer:
        case T::Clip:
        case T::MovieVariant: shape.path = shape.alternativePath = item->key; break;
        // A track is queued together with its surroundings and not alone. The list of popular
        // tracks it was opened from comes first, then its parent, then its grandparent. A track
        // with key "/library/metadata/103" and parent "/library/metadata/100" gives a directory
        // queue on 100 that starts at 103.
        case T::Track:
        case T::Podcast: {
            auto popular = std::dynamic_pointer_cast<VNKPopularLeavesContainer>(list);
            if (popular && popular->key()) {
                shape.path = popular->key();
            } else if (item->parentKey) {
                shape.path = item->parentKey;
            } else {
                shape.path = item->grandparentKey;
            }
            shape.alternativePath = shape.path;
            shape.startKey = item->key;
            shape.directory = true;
            break;
        }
        // A photo is queued with the photos around it, from the most specific list known: the
        // hub's key, the hub's synthetic key, the container's path, then the parent. The order
        // matters because a hub is a container as well and could also match the path test.
        case T::Photo: {
            auto hub = std::dynamic_pointer_cast<VNKHub>(list);
            auto listPath = list ? list->path() : std::nullopt;
            if (hub && hub->hubKey) {
                shape.path = hub->hubKey;
                shape.directory = true;
            } else if (hub && hub->syntheticHubKey()) {
                shape.path = hub->syntheticHubKey();
                shape.directory = true;
            } else if (listPath && !listPath->empty()) {
                // The container's parameters are put back on its path, so the queue is made from
                // the same selection the photo was picked from. Without parameters the path is
                // used bare, with no empty query added.
                auto parameters = list->parameters();
                shape.path = parameters && parameters->count()
                                 ? vnk_stringByAppendingQueryString(*listPath, vnk_queryStringValue(*parameters))
                                 : *listPath;
                shape.directory = true;
            } else if (item->parentKey) {
                // The parent's key alone names the album, so its children are asked for:
                // "/library/metadata/50" becomes "/library/metadata/50/children".
                shape.path = *item->parentKey + "/children";
                shape.directory = true;
            } else {
                // With no list and no parent the photo stands alone, and this is the one branch
                // that leaves the directory flag false.
                shape.path = item->key;
            }
            // These apply to whichever branch was taken: both URIs use the same list, and the
            // queue begins at the chosen photo.
            shape.alternativePath = shape.path;
            shape.startKey = item->key;
            shape.recursive = true;
            break;
        }
        case T::PhotoAlbum:
        case T::AutoTag:
            shape.path = shape.alternativePath = item->key;
            shape.directory = true;
            shape.recursive = true;
            break;
        // Types without a case above cannot be queued. After the assertion the evaluation still
        // ends with an error, so a caller is answered where assertions do not stop the program.
        default: {
            VNK_ASSERT(false, "Forbidden type of metadata for a metadata play request: " + item->description());
            auto error = platform::Error::make(
                VNKMetadataPlayRequestEvaluatorErrorDomain, -1,
                {{platform::LocalizedDescriptionKey, Value("This type of metadata is not supported for VNKMetadataPlayRequest")}});
            return endEvaluationWithPlayRequestError(nullptr, error, completion);
        }
    }
    // Comes after the switch so that it overrides the path chosen by type. The alternative path is
    // not changed, so the key has no effect on sources with universal queues.
    if (playRequest_->contentControllerContainerKey()) shape.path = playRequest_->contentControllerContainerKey();

    std::weak_ptr<VNKMetadataPlayRequestEvaluator> weak = self();
    // The container's UUID is passed if it has one, which saves loading the item. The shape is
    // captured by value, because the answer may come after this method has returned.
    resolveLibraryUUIDContentTypeWithCompletionHandler(
        list ? list->librarySectionUUID() : std::nullopt, item->contentType(),
        [weak, shape, completion](const std::optional<std::string>& UUID, int64_t contentType) {
            auto self = weak.lock();
            if (!self || self->isCancelled()) return;
            auto item = self->metadata();
            auto source = self->contentSource();
            std::optional<std::string> URI = "library://" + UUID.value_or("xyz") + "/" + (shape.directory ? "directory" : "item") + "/" +
                                             vnk_URLEncodedString(shape.path.value_or(""));
            // For universal queues the library form is dropped and the URI comes from the item's
            // own source, with the alternative path in it. If the item has no source, or no
            // replacement can be made, the request goes out without a URI and does not fall back
            // to the library form.
            if (source && source->supportsFeature(VNKContentSourceFeatureUniversalPlayQueues)) {
                auto itemSource = item->source();
                auto replaced = itemSource ? itemSource->sourceByReplacingPath(shape.alternativePath) : nullptr;
                URI = replaced ? replaced->URI() : std::nullopt;
            }
            auto request = vn::make<VNKPlayQueueURIPlayRequest>(source, contentType, URI, self->playRequest_->appContext());
            request->setKey(shape.startKey);
            request->setContinuous(shape.continuous);
            request->setRecursive(shape.recursive);
            request->setExtrasPrefixCount(shape.extrasPrefixCount);
            request->setShuffle(self->playRequest_->shuffle());
            copyRequestOptions(*request, *self->playRequest_);
            self->endEvaluationWithPlayRequestError(request, nullptr, completion);
        });
}

// Runs the two lookups in order, since a library can only be found by its UUID. Neither can fail
// the evaluation: whatever stays unknown is passed on as missing, with the content type as given.
void VNKMetadataPlayRequestEvaluator::resolveLibraryUUIDContentTypeWithCompletionHandler(const std::optional<std::string>& UUID,
                                                                                         int64_t contentType,
                                                                                         ContentTypeCompletion completion) {
    std::weak_ptr<VNKMetadataPlayRequestEvaluator> weak = self();
    resolveLibraryUUIDWithCompletionHandler(UUID, [weak, contentType, completion](const std::optional<std::string>& resolved) {
        auto self = weak.lock();
        if (!self || self->isCancelled()) return;
        if (!resolved) return completion(std::nullopt, contentType);
        self->retrieveLibraryWithUUIDCompletionHandler(
            *resolved, [weak, resolved, contentType, completion](const std::shared_ptr<VNKLibrary>& library) {
                auto self = weak.lock();
                if (!self || self->isCancelled()) return;
                const int64_t libraryType = library ? library->contentType() : 0;
                int64_t type = contentType;
                // An image library decides the type for all its items, even one that names another
                // type. Elsewhere the item's own type stands, and only 0 is filled in: type 0 in a
                // non-image library of type 2 gives 2, while type 1 there stays 1. If the library
                // was not found its type counts as 0, so nothing changes.
                if (libraryType == VNKContentTypeImage) {
                    type = VNKContentTypeImage;
                } else if (type == 0) {
                    type = libraryType;
                }
                completion(resolved, type);
            });
    });
}

// A known UUID is answered at once, within the call. Otherwise the item's own key is loaded,
// because the container that comes back names its library section. A failed load counts as no UUID
// and is not reported as an error.
void VNKMetadataPlayRequestEvaluator::resolveLibraryUUIDWithCompletionHandler(const std::optional<std::string>& UUID,
                                                                              UUIDCompletion completion) {
    if (UUID) return completion(UUID);
    auto item = metadata();
    auto source = contentSource();
    if (!item || !item->key || !source) return completion(std::nullopt);
    std::weak_ptr<VNKMetadataPlayRequestEvaluator> weak = self();
    source->containerWithPathCompletionHandler(
        *item->key, [weak, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self || self->isCancelled()) return;
            completion(!error && container ? container->librarySectionUUID() : std::nullopt);
        });
}

// Looks among the libraries already known first and refreshes them only on a miss, so the usual
// case needs no request. A null answer means the library is unknown, which the caller accepts.
void VNKMetadataPlayRequestEvaluator::retrieveLibraryWithUUIDCompletionHandler(const std::string& UUID, LibraryCompletion completion) {
    auto source = contentSource();
    if (!libraryManager_ || !source) return completion(nullptr);
    if (auto library = libraryManager_->libraryWithUUIDFromContentSource(UUID, *source)) return completion(library);
    std::weak_ptr<VNKMetadataPlayRequestEvaluator> weak = self();
    // The refresh's result and error are both ignored: the same lookup is made again, and it finds
    // the library or gives null. The manager needs no new test here, as a missing one has already
    // returned.
    libraryManager_->refreshLibrariesForContentSource(source, [weak, UUID, completion](const auto&, const ErrorPtr&) {
        auto self = weak.lock();
        if (!self || self->isCancelled()) return;
        auto source = self->contentSource();
        completion(source ? self->libraryManager_->libraryWithUUIDFromContentSource(UUID, *source) : nullptr);
    });
}

// Builds the queue from content at hand. An ordinary item uses the container it came from and
// starts at itself; a directory is first loaded, so that its children form the queue.
void VNKMetadataPlayRequestEvaluator::resolveVirtualPlayRequestWithCompletionHandler(RequestCompletion completion) {
    auto item = metadata();
    // Captures this without holding the evaluator, which is enough because the lambda is only
    // called before the method returns. The asynchronous load below must not use it. A request
    // that cannot be created reaches the completion as null, without an error.
    auto make = [this, completion](const std::shared_ptr<VNKContainer>& list, const std::shared_ptr<VNKMetadata>& start) {
        auto request = VNKVirtualPlayQueuePlayRequest::create(contentSource(), list, start, playRequest_->appContext());
        if (request) copyRequestOptions(*request, *playRequest_);
        endEvaluationWithPlayRequestError(request, nullptr, completion);
    };
    if (!item || !item->isDirectory()) return make(container(), item);
    VN_LOG_INFO("Trying to create virtual PQ for directory item of type " + std::to_string(int64_t(item->type())) + ": " +
                item->description());
    VNK_ASSERT(
        item->type() == VNKMetadataType::Album || item->type() == VNKMetadataType::Season || item->type() == VNKMetadataType::PhotoAlbum,
        "self.metadata.type == VNKMetadataTypeAlbum || self.metadata.type == VNKMetadataTypeSeason || self.metadata.type == "
        "VNKMetadataTypePhotoAlbum");
    auto source = contentSource();
    // Without a source or a key the directory cannot be loaded, so it is passed on as the start
    // item with its container.
    if (!source || !item->key) return make(container(), item);
    // The directory's load holds the evaluator until its answer.
    auto strong = self();
    source->containerWithPathCompletionHandler(
        *item->key, [strong, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& loaded, const ErrorPtr& error) {
            if (strong->isCancelled()) return;
            if (error) return strong->endEvaluationWithPlayRequestError(nullptr, error, completion);
            // Playback starts at the first child that is metadata, and children of other kinds are
            // passed over. The failed cast leaves null in the variable, so a directory with no
            // such child gives no start item.
            std::shared_ptr<VNKMetadata> first;
            if (loaded)
                for (auto& child : loaded->allChildren())
                    if ((first = std::dynamic_pointer_cast<VNKMetadata>(child))) break;
            auto request =
                VNKVirtualPlayQueuePlayRequest::create(strong->contentSource(), loaded, first, strong->playRequest_->appContext());
            if (request) copyRequestOptions(*request, *strong->playRequest_);
            strong->endEvaluationWithPlayRequestError(request, nullptr, completion);
        });
}

// The single exit for all three routes, success and failure alike. The delegate hears before the
// completion, so what it does on the end of an evaluation is done when the caller goes on.
void VNKMetadataPlayRequestEvaluator::endEvaluationWithPlayRequestError(const std::shared_ptr<VNKPlayRequest>& request,
                                                                        const ErrorPtr& error, const RequestCompletion& completion) {
    if (auto d = delegate()) d->playRequestEvaluatorDidEndEvaluationWithPlayRequestError(*this, request, error);
    if (completion) completion(request, error);
}

// MARK: Content-controller requests

void VNKContentControllerPlayRequestEvaluator::evaluateWithCompletionHandler(Completion completion) {
    // The controller describes its own content through the generator, so no type switch and no
    // library lookup are needed here. A missing controller or generator leaves the URI empty, and
    // the content type falls back to 0.
    auto controller = playRequest_ ? playRequest_->contentController() : nullptr;
    std::optional<std::string> URI = controller && URIGenerator_ ? controller->URIWithGenerator(*URIGenerator_) : std::nullopt;
    auto source = playRequest_ ? playRequest_->contentSource() : nullptr;
    // Comes second so that it replaces the generated URI: on a source with universal queues the
    // controller's source URI is used, even if it is empty.
    if (controller && source && source->supportsFeature(VNKContentSourceFeatureUniversalPlayQueues)) URI = controller->sourceURI();
    auto request = vn::make<VNKPlayQueueURIPlayRequest>(source, controller ? controller->contentType() : 0, URI,
                                                        playRequest_ ? playRequest_->appContext() : nullptr);
    // The key and shuffle are copied here with the other options, as the start key comes from the
    // play request and is not worked out from an item. Without a play request the new one keeps
    // its defaults.
    if (playRequest_) {
        request->setKey(playRequest_->key());
        request->setShuffle(playRequest_->shuffle());
        request->setMediaSelectionOptions(playRequest_->mediaSelectionOptions());
        request->setPlaybackOptions(playRequest_->playbackOptions());
        request->setStartType(playRequest_->startType());
        request->setOtherOffset(playRequest_->otherOffset());
    }
    if (completion) completion(request, nullptr);
}

// Sets the metadata and content-controller slots and returns the rest untouched. The live-channel
// slot is filled by a function of the same form, so the two can be chained in either order. Each
// call of a maker builds a new evaluator for that one request.
VNKPlayRequestEvaluatorFactory::Makers VNKPlayRequestEvaluatorMakers(VNKPlayRequestEvaluatorFactory::Makers makers) {
    makers.metadata = [](const std::shared_ptr<VNKLibraryManager>& libraryManager, const std::shared_ptr<VNKMetadataPlayRequest>& request) {
        return std::static_pointer_cast<VNKPlayRequestEvaluator>(vn::make<VNKMetadataPlayRequestEvaluator>(libraryManager, request));
    };
    makers.contentController = [](const std::shared_ptr<VNKURIGenerator>& generator,
                                  const std::shared_ptr<VNKContentControllerPlayRequest>& request) {
        return std::static_pointer_cast<VNKPlayRequestEvaluator>(vn::make<VNKContentControllerPlayRequestEvaluator>(generator, request));
    };
    return makers;
}
