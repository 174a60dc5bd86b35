/*
 * Loads the playlists of a server, folder or hub together with the sorts on offer, and sends the
 * edits made to them: create, move, delete and add items. A load runs up to two requests and
 * reports once, when the last has answered. Moves and deletions change the children of the loaded
 * container first and then go to the server; a refusal is undone on that same container, even if a
 * newer load has replaced it. For this, each such edit opens an entry in the shared edit order
 * before touching the list and closes it when the answer is in. Adding items touches no list, just
 * the item count of the target playlist.
 */
#include "kit/content/VNKPlaylistListController.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKItemRequests.h"
#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKListUndo.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKSortDirectionObservation.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// These values are compared with what contentType() returns on playlists and metadata, and
// typeParameterForContentType turns them into the names sent to the server, so both uses must
// agree.
constexpr int64_t kContentTypeVideo = 1;
constexpr int64_t kContentTypeAudio = 2;
constexpr int64_t kContentTypeImage = 3;
const char* const kPlaylistsPath = "/playlists";

// One error stands for every case where a request cannot be sent: no content source, no server
// device, no playlist or a playlist without a rating key. Callers cannot tell these apart by the
// code.
ErrorPtr noServerError() { return platform::Error::make("VNKPlaylistListController", -1); }

using Children = std::vector<std::shared_ptr<VNKModel>>;

// The list as it is now with a refused edit undone and nothing else: the playlist it brought in
// leaves again, and those it took away come back near where they stood. Deletions and moves that
// succeeded meanwhile stay.
template <class TakenAway>
Children childrenRestored(const Children& kept, Children current, const std::shared_ptr<VNKModel>& broughtIn, TakenAway takenAway) {
    // The search runs from the back because an edit appends what it brings in. A reverse
    // iterator's base is one past its element, hence the std::next: for B in [A, B], erasing at
    // std::next(at).base() hits B itself.
    if (broughtIn) {
        auto at = std::find(current.rbegin(), current.rend(), broughtIn);
        if (at != current.rend()) current.erase(std::next(at).base());
    }
    // Walking the old order from the front puts several entries back in their former sequence.
    // With kept [A, B, C], B taken away and C deleted successfully since, current is [A] and ends
    // as [A, B]; C does not match takenAway and stays out.
    for (size_t index = 0; index < kept.size(); ++index)
        if (takenAway(kept[index])) VNKListPutBack(kept, index, current);
    return current;
}

}  // namespace

VNKPlaylistListController::VNKPlaylistListController(std::shared_ptr<VNKURIGenerator> URIGenerator,
                                                     std::shared_ptr<VNKContentSource> contentSource,
                                                     std::shared_ptr<VNKPlaylistFolder> folder)
    : URIGenerator_(std::move(URIGenerator)), contentSource_(std::move(contentSource)), folder_(std::move(folder)) {}

// The hub is passed by copy to hubController->contentSource() first and moved into the member
// last, since the check in between still reads it. No folder is given here, which the load relies
// on when it takes its path from the hub.
VNKPlaylistListController::VNKPlaylistListController(std::shared_ptr<VNKURIGenerator> URIGenerator,
                                                     std::shared_ptr<VNKHubController> hubController)
    : VNKPlaylistListController(std::move(URIGenerator), hubController ? hubController->contentSource() : nullptr) {
    if (!hubController || !hubController->device()) VNK_ASSERT(false, "[hubController.device isKindOfClass:[VNKServer class]]");
    hubController_ = std::move(hubController);
}

// The child shares the URI generator and content source but starts with its own empty list and
// default sort. It gets no hub, so it loads through the ordinary playlists path with the folder as
// parent.
std::shared_ptr<VNKPlaylistListController> VNKPlaylistListController::childControllerWithFolder(
    const std::shared_ptr<VNKPlaylist>& folder) const {
    auto asFolder = std::dynamic_pointer_cast<VNKPlaylistFolder>(folder);
    if (!asFolder) VNK_ASSERT(false, "[folder isFolder]");
    return vn::make<VNKPlaylistListController>(URIGenerator_, contentSource_, asFolder);
}

std::shared_ptr<VNKServer> VNKPlaylistListController::server() const { return contentSource_ ? contentSource_->server() : nullptr; }

// Builds the query, then asks for the playlists and, if they are not yet known, the sorts. Both
// answers meet in one shared join, so the completion and the delegate hear of the load once.
void VNKPlaylistListController::updatePlaylistsIncludingPhotoAlbums(bool includePhotoAlbums, ErrorCompletion completion) {
    Dictionary parameters;
    auto server = this->server();
    auto descriptor = server ? server->descriptor() : nullptr;
    const bool embedded = descriptor && descriptor->type() == VNKDeviceType::Embedded;
    if (const_cast<VNKPlaylistListController*>(this)->isPhotosV5Enabled() && !embedded && !includePhotoAlbums)
        parameters.setObjectForKey(
            Value(typeParameterForContentType(kContentTypeAudio) + "," + typeParameterForContentType(kContentTypeVideo)), "playlistType");
    std::string path = kPlaylistsPath;
    // A hub brings its own path, so neither sort nor parent is added to it. Without a hub, the
    // sort is sent each time and the parent just when a folder with a rating key is set; a
    // top-level list sends none.
    if (hubController_) {
        if (folder_) VNK_ASSERT(false, "!self.folder");
        path = hubController_->path().value_or(kPlaylistsPath);
    } else {
        parameters.setObjectForKey(Value(currentSortKey()), "sort");
        if (folder_ && folder_->ratingKey) parameters.setObjectForKey(Value(*folder_->ratingKey), "parent");
    }

    // Held by shared pointer because the answers arrive after this method has returned. If both
    // requests fail, the error of the later answer is the one reported.
    struct Join {
        int pending = 1;
        ErrorPtr error;
    };
    auto join = std::make_shared<Join>();
    // One sorts request at a time: a load started while it runs leaves the sorts to it.
    const bool wantsSorts = !sorts() && !sortsRequestRunning_;
    // The count must be complete before the first request goes out. Were the playlists answered at
    // once with pending still 1, the load would report before its sorts had arrived.
    if (wantsSorts) join->pending = 2;
    std::weak_ptr<VNKPlaylistListController> weakSelf = listSelf();
    // Numbers the loads so that a late answer can be recognised. If load 1 answers after load 2
    // has started, its number no longer matches and the list is left alone, though load 1 still
    // calls its own completion.
    const uint64_t load = ++playlistsLoad_;
    // Each answer calls this once and the last one reports: first the completion, then the
    // delegate. The controller is held weakly, so if it is gone by then neither is called.
    auto finish = [weakSelf, join, completion] {
        if (--join->pending > 0) return;
        auto self = weakSelf.lock();
        if (!self) return;
        if (completion) completion(join->error);
        if (auto d = self->delegate()) d->playlistListControllerDidUpdate(*self);
    };
    // Nothing will be sent, so pending goes back to 1 and this single call reports the error. Left
    // at 2 by wanted sorts, it would drop to 1 and the completion would not run. The running flag
    // is still unset, so a later load can ask for the sorts.
    if (!contentSource_) {
        join->error = noServerError();
        join->pending = 1;
        return finish();
    }
    contentSource_->containerWithPathParametersCompletionHandler(
        path, parameters.empty() ? nullptr : &parameters,
        [weakSelf, join, finish, load](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                       const ErrorPtr& error) {
            // A later load (a new sort, a flipped direction) owns the list: this answer may come
            // after its own and would show the list as it was asked for before.
            if (auto self = weakSelf.lock(); self && self->playlistsLoad_ == load) self->playlistsContainer_ = error ? nullptr : container;
            // The error is kept for the completion even when a newer load owns the list. For the
            // current load, a failure also drops the old container, so the list reads as empty.
            if (error) join->error = error;
            finish();
        });
    if (!wantsSorts) return;
    // Set before the request is sent, so that an answer arriving at once clears it last and does
    // not leave it stuck at true.
    sortsRequestRunning_ = true;
    contentSource_->containerWithPathCompletionHandler(
        std::string(kPlaylistsPath) + "/sorts",
        [weakSelf, join, finish](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                 const ErrorPtr& error) {
            if (auto self = weakSelf.lock()) {
                // Cleared on failure as well. A failed request leaves no sorts container, so
                // sorts() stays without a value and the next load asks again.
                self->sortsRequestRunning_ = false;
                self->sortsContainer_ = error ? nullptr : container;
            }
            if (error) join->error = error;
            finish();
        });
}

std::vector<std::shared_ptr<VNKPlaylist>> VNKPlaylistListController::allPlaylists() const {
    // A list that has not loaded, or failed to, looks the same here as one that loaded empty.
    if (!playlistsContainer_) return {};
    return playlistsContainer_->childrenOfKind<VNKPlaylist>();
}

std::vector<std::shared_ptr<VNKPlaylist>> VNKPlaylistListController::playlistsWithContentType(int64_t contentType, uint64_t options) const {
    std::vector<std::shared_ptr<VNKPlaylist>> out;
    for (auto& playlist : allPlaylists()) {
        // Folders and smart playlists need their option bit to get through, and must then still
        // match the content type. With options 0 and the audio type, what remains is the plain
        // audio playlists.
        if (playlist->isFolder() && !(options & VNKPlaylistListOptionsFolders)) continue;
        if (playlist->isSmart() && !(options & VNKPlaylistListOptionsSmart)) continue;
        if (playlist->contentType() != contentType) continue;
        out.push_back(playlist);
    }
    return out;
}

// No value means the sorts are not loaded, while an empty vector means the server offered none.
// The load depends on the difference: it asks again in the first case but not in the second.
std::optional<std::vector<std::shared_ptr<VNKSort>>> VNKPlaylistListController::sorts() const {
    if (!sortsContainer_) return std::nullopt;
    return sortsContainer_->childrenOfKind<VNKSort>();
}

// Without a chosen sort this looks up the same "titleSort" that currentSortKey sends by default.
// It gives null until the sorts have loaded, or if that key is not among them.
std::shared_ptr<VNKSort> VNKPlaylistListController::currentSort() const {
    if (currentSort_) return currentSort_;
    for (auto& sort : sorts().value_or(std::vector<std::shared_ptr<VNKSort>>{}))
        if (sort->key() == "titleSort") return sort;
    return nullptr;
}

std::string VNKPlaylistListController::currentSortKey() const {
    if (!currentSort_) return "titleSort";
    // Any direction other than ascending takes the descending key, falling back to the plain key
    // if the sort has none, and to an empty string if both are missing.
    if (currentSort_->direction() != VNKSortDirection::Ascending) return currentSort_->descKey().value_or(currentSort_->key().value_or(""));
    return currentSort_->key().value_or("");
}

// The observation of the old sort ends before the sort is replaced, and the new one begins once
// the member holds the new sort. Observers of the property are told before the configuration
// change is announced, so both see the new value.
void VNKPlaylistListController::setCurrentSort(std::shared_ptr<VNKSort> sort) {
    willChangeValueForKey("currentSort");
    sortDirectionObservation_.invalidate();
    currentSort_ = std::move(sort);
    sortDirectionObservation_ = VNKObserveSortDirection(currentSort_, std::weak_ptr<VNKPlaylistListController>(listSelf()));
    didChangeValueForKey("currentSort");
    didChangeConfiguration();
}

// Types outside the three known ones become "unknown", which includes the 0 that callers here pass
// for missing metadata.
std::string VNKPlaylistListController::typeParameterForContentType(int64_t contentType) {
    switch (contentType) {
        case kContentTypeVideo: return "video";
        case kContentTypeAudio: return "audio";
        case kContentTypeImage: return "photo";
        default: return "unknown";
    }
}

// The common end of all the create methods. It does not touch the loaded list; a caller that wants
// the new playlist shown has to add it, as createPlaylistWithMetadata does.
void VNKPlaylistListController::createPlaylistWithParameters(const Dictionary& parameters, PlaylistCompletion completion) {
    if (!contentSource_) {
        if (completion) completion(nullptr, noServerError());
        return;
    }
    contentSource_->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "POST", kPlaylistsPath, &parameters, nullptr,
        [completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& failure) {
            // A request can succeed as such and still carry a refusal in its answer, so the
            // container is examined whenever there is no failure.
            const ErrorPtr error = failure ? failure : VNKRefusedEditError(container);
            std::shared_ptr<VNKPlaylist> playlist;
            if (container && !error) {
                auto playlists = container->childrenOfKind<VNKPlaylist>();
                // An answer without a playlist leaves both the playlist and the error null, so a
                // completion must check the playlist even when no error is given.
                if (!playlists.empty()) playlist = playlists.front();
            }
            if (completion) completion(playlist, error);
        });
}

void VNKPlaylistListController::createPlaylistFromPlayQueue(const VNKPlaylistPlayQueueInfo& playQueue, const std::string& title,
                                                            PlaylistCompletion completion) {
    Dictionary parameters{{"playQueueID", Value(playQueue.iden.value_or(""))},
                          {"smart", Value(int64_t(0))},
                          {"title", Value(title)},
                          {"type", Value(typeParameterForContentType(playQueue.contentType))}};
    createPlaylistWithParameters(parameters, std::move(completion));
}

// Besides creating the playlist, this one shows it without a reload by appending it to the loaded
// children once the server has accepted it.
void VNKPlaylistListController::createPlaylistWithMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::string& title,
                                                           PlaylistCompletion completion) {
    Dictionary parameters{{"smart", Value(int64_t(0))},
                          {"title", Value(title)},
                          {"type", Value(typeParameterForContentType(metadata ? metadata->contentType() : 0))}};
    if (metadata && URIGenerator_) {
        if (auto uri = URIGenerator_->URIForMetadata(*metadata)) parameters.setObjectForKey(Value(*uri), "uri");
    }
    std::weak_ptr<VNKPlaylistListController> weakSelf = listSelf();
    createPlaylistWithParameters(parameters, [weakSelf, completion](const std::shared_ptr<VNKPlaylist>& playlist, const ErrorPtr& error) {
        auto self = weakSelf.lock();
        // A list loaded since the creation was answered already holds the new playlist.
        const bool listed = self && playlist && playlist->ratingKey && [&] {
            // Compared by rating key and not by pointer, because a load builds its own object for
            // the same playlist.
            for (auto& known : self->allPlaylists())
                if (known->ratingKey == playlist->ratingKey) return true;
            return false;
        }();
        // The new playlist goes to the end whatever the current sort is, and takes its sorted
        // place with the next load. If no list is loaded there is nothing to append to, and the
        // completion still gets the playlist.
        if (self && playlist && !error && self->playlistsContainer_ && !listed) {
            auto children = self->playlistsContainer_->allChildren();
            children.push_back(playlist);
            self->replaceChildren(std::move(children));
        }
        if (completion) completion(playlist, error);
    });
}

void VNKPlaylistListController::createSmartPlaylistWithController(const VNKContentController& controller, const std::string& title,
                                                                  PlaylistCompletion completion) {
    int64_t contentType = controller.contentType();
    // For a library browser the type comes from the library itself, which overrides the content
    // type the controller reports.
    if (auto browse = dynamic_cast<const VNKLibraryBrowseController*>(&controller); browse && browse->library())
        contentType = int64_t(VNKContentTypeForMetadataType(int64_t(browse->library()->type())));
    Dictionary parameters{{"smart", Value(int64_t(1))}, {"title", Value(title)}, {"type", Value(typeParameterForContentType(contentType))}};
    if (URIGenerator_) {
        if (auto uri = controller.URIWithGenerator(*URIGenerator_)) parameters.setObjectForKey(Value(*uri), "uri");
    }
    createPlaylistWithParameters(parameters, std::move(completion));
}

// Looks for this very object, not an equal one. A playlist kept from before a reload no longer
// counts as listed, even if the new list holds the same playlist as another object.
bool VNKPlaylistListController::lists(const std::shared_ptr<VNKPlaylist>& playlist) const {
    if (!playlistsContainer_ || !playlist) return false;
    auto children = playlistsContainer_->allChildren();
    return std::find(children.begin(), children.end(), std::static_pointer_cast<VNKModel>(playlist)) != children.end();
}

// Swaps the children inside the container and keeps the container itself, so an edit still waiting
// for its answer can go on identifying its list by that pointer.
void VNKPlaylistListController::replaceChildren(std::vector<std::shared_ptr<VNKModel>> children) {
    if (playlistsContainer_) playlistsContainer_->setChildren(std::move(children));
}

// Must run before the children are replaced, since it records the order as it stands. Each call
// needs one endListEdit on whichever path the edit ends, be it early return, success or refusal.
void VNKPlaylistListController::beginListEdit() {
    editOrder_.begin(playlistsContainer_,
                     playlistsContainer_ ? playlistsContainer_->allChildren() : std::vector<std::shared_ptr<VNKModel>>{});
}

void VNKPlaylistListController::endListEdit() { editOrder_.end(); }

// Picks the order for putting entries back. Delete A and then B from [A, B, C]: the second edit's
// own snapshot is [B, C], while the recorded order still has A in front, so it is preferred if it
// holds an entry that was taken away. The result may refer into editOrder_, so it must be used
// before endListEdit.
template <class TakenAway>
const std::vector<std::shared_ptr<VNKModel>>& VNKPlaylistListController::editOrder(const std::shared_ptr<VNKContainer>& edited,
                                                                                   const std::vector<std::shared_ptr<VNKModel>>& own,
                                                                                   TakenAway takenAway) const {
    const auto* order = editOrder_.of(edited);
    return order && std::any_of(order->begin(), order->end(), takenAway) ? *order : own;
}

// Covers three cases: out of this list, into this list, or between two places not shown here,
// where just the request is sent. The local change comes first and is undone if the server
// refuses.
void VNKPlaylistListController::movePlaylist(const std::shared_ptr<VNKPlaylist>& playlist, const std::shared_ptr<VNKPlaylist>& folder,
                                             ErrorCompletion completion) {
    if (folder && !folder->isFolder()) VNK_ASSERT(false, "!folder || [folder isFolder]");
    const bool listed = lists(playlist);
    // Having no folder means the top level on both sides, so null matches null. A top-level list
    // given a folder, or a folder list given none, is not the target.
    const bool intoThisList = folder && folder_ ? folder->isEqual(*folder_) : (!folder && !folder_);
    if (listed && intoThisList) VNK_ASSERT(false, "Cannot move a playlist to a folder that already contains it.");
    const auto snapshot = playlistsContainer_ ? playlistsContainer_->children() : std::nullopt;
    if (snapshot && (listed || intoThisList)) {
        beginListEdit();
        std::vector<std::shared_ptr<VNKModel>> children;
        for (auto& child : *snapshot)
            if (!listed || child != std::static_pointer_cast<VNKModel>(playlist)) children.push_back(child);
        // A playlist moved in is appended, which is why childrenRestored searches for it from the
        // back.
        if (intoThisList && playlist) children.push_back(playlist);
        replaceChildren(std::move(children));
    }
    const bool changed = snapshot && (listed || intoThisList);
    // A refusal undoes the change on this list only: one loaded meanwhile is the server's word.
    auto edited = changed ? playlistsContainer_ : nullptr;
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(server());
    // No request has been sent, so nothing can have answered in between and the whole snapshot is
    // simply put back before the edit is closed.
    if (!device || !playlist || !playlist->ratingKey) {
        if (edited) edited->setChildren(snapshot);
        if (changed) endListEdit();
        if (completion) completion(noServerError());
        return;
    }
    // The server is always sent a parent. When there is no folder key to name, as in a move to the
    // top level, it is -1.
    Value parent = folder && folder->ratingKey ? Value(*folder->ratingKey) : Value(int64_t(-1));
    std::shared_ptr<VNKModel> moved = playlist;
    std::weak_ptr<VNKPlaylistListController> weakSelf = listSelf();
    device->PUT(kPlaylistsPath + std::string("/") + *playlist->ratingKey, Dictionary{{"parent", parent}},
                [weakSelf, edited, snapshot, moved, listed, intoThisList, completion](
                    const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject& answer, const ErrorPtr& failure) {
                    const ErrorPtr error = failure ? failure : VNKRefusedEditError(answer);
                    auto self = weakSelf.lock();
                    // True for the moved playlist if it was taken out of this list. When it was
                    // brought in instead, this matches nothing and the restore just removes the
                    // newcomer.
                    auto takenAway = [&](const auto& child) { return listed && child == moved; };
                    if (error && edited)
                        edited->setChildren(childrenRestored(self ? self->editOrder(edited, *snapshot, takenAway) : *snapshot,
                                                             edited->allChildren(), intoThisList ? moved : nullptr, takenAway));
                    // Closed after the restore, which may still be reading the recorded order. If
                    // the controller is gone, the edit's own snapshot served as the order and
                    // there is no entry left to close.
                    if (self && edited) self->endListEdit();
                    if (completion) completion(error);
                });
}

// Takes the playlist out of the list at once and asks the server to delete it. A refusal puts it
// back among whatever entries the list holds by then.
void VNKPlaylistListController::deletePlaylist(const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion) {
    if (!lists(playlist)) VNK_ASSERT(false, "[self.playlistsContainer.children containsObject:playlist]");
    const auto snapshot = playlistsContainer_ ? playlistsContainer_->children() : std::nullopt;
    // A refusal undoes the change on this list only: one loaded meanwhile is the server's word.
    auto edited = snapshot ? playlistsContainer_ : nullptr;
    if (snapshot) {
        beginListEdit();
        std::vector<std::shared_ptr<VNKModel>> children;
        // Removal goes by isEqual, so every child equal to the playlist leaves, not just this
        // object. The takenAway test in the answer uses the same comparison so that exactly those
        // come back; the two must change together.
        for (auto& child : *snapshot)
            if (!(playlist && child && child->isEqual(*playlist))) children.push_back(child);
        replaceChildren(std::move(children));
    }
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(server());
    // Past this check the playlist and its rating key are known to exist, which lets the answer
    // below dereference the playlist without testing it again.
    if (!device || !playlist || !playlist->ratingKey) {
        if (edited) edited->setChildren(snapshot);
        if (edited) endListEdit();
        if (completion) completion(noServerError());
        return;
    }
    std::weak_ptr<VNKPlaylistListController> weakSelf = listSelf();
    device->DELETE(kPlaylistsPath + std::string("/") + *playlist->ratingKey, std::nullopt,
                   [weakSelf, edited, snapshot, playlist, completion](const std::shared_ptr<VNKNetworkTask>&,
                                                                      const VNKResponseObject& answer, const ErrorPtr& failure) {
                       const ErrorPtr error = failure ? failure : VNKRefusedEditError(answer);
                       auto self = weakSelf.lock();
                       auto takenAway = [&](const auto& child) { return child && child->isEqual(*playlist); };
                       if (error && edited)
                           edited->setChildren(childrenRestored(self ? self->editOrder(edited, *snapshot, takenAway) : *snapshot,
                                                                edited->allChildren(), nullptr, takenAway));
                       if (self && edited) self->endListEdit();
                       if (completion) completion(error);
                   });
}

// Types must match, with one exception: a video may go into a photo playlist. A missing item or
// playlist counts as type 0.
void VNKPlaylistListController::add(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPlaylist>& playlist,
                                    ErrorCompletion completion) {
    const int64_t have = metadata ? metadata->contentType() : 0, want = playlist ? playlist->contentType() : 0;
    if (have != want && !(want == kContentTypeImage && have == kContentTypeVideo))
        VNK_ASSERT(false,
                   "metadata.contentType == playlist.contentType || (playlist.contentType == VNKContentTypeImage && metadata.contentType "
                   "== VNKContentTypeVideo)");
    std::optional<std::string> uri;
    if (metadata && URIGenerator_) uri = URIGenerator_->URIForMetadata(*metadata);
    addMetadataToPlaylistWithURI(playlist, uri, 1, std::move(completion));
}

// All items travel in one request under a single URI, so they are accepted or refused together.
// The count is raised by the size of the vector.
void VNKPlaylistListController::addMultipleMetadata(const std::vector<std::shared_ptr<VNKMetadata>>& metadatas,
                                                    const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion) {
    const int64_t want = playlist ? playlist->contentType() : 0;
    for (auto& metadata : metadatas) {
        const int64_t have = metadata ? metadata->contentType() : 0;
        if (have != want && !(have == kContentTypeVideo && want == kContentTypeImage))
            VNK_ASSERT(false,
                       "metadata.contentType == playlist.contentType || (metadata.contentType == VNKContentTypeVideo && "
                       "playlist.contentType == VNKContentTypeImage)");
    }
    std::optional<std::string> uri;
    if (URIGenerator_) uri = URIGenerator_->URIForMetadatas(metadatas);
    addMetadataToPlaylistWithURI(playlist, uri, int64_t(metadatas.size()), std::move(completion));
}

// Adds everything the controller stands for through one URI. The types must be the same here,
// without the video-into-photo exception, and the count rises by the number of items in all its
// sections.
void VNKPlaylistListController::addMetadataFromContentController(const VNKContentController& controller,
                                                                 const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion) {
    if (!playlist || controller.contentType() != playlist->contentType())
        VNK_ASSERT(false, "controller.contentType == playlist.contentType");
    std::optional<std::string> uri;
    if (URIGenerator_) uri = controller.URIWithGenerator(*URIGenerator_);
    addMetadataToPlaylistWithURI(playlist, uri, int64_t(controller.numberOfItemsInAllSections()), std::move(completion));
}

// The queue is named by its identifier instead of a URI, and its own total says how far the item
// count rises.
void VNKPlaylistListController::addMetadataFromPlayQueue(const VNKPlaylistPlayQueueInfo& playQueue,
                                                         const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion) {
    if (!playlist || playQueue.contentType != playlist->contentType()) VNK_ASSERT(false, "playQueue.contentType == playlist.contentType");
    addMetadataToPlaylistWithParams(playlist, Dictionary{{"playQueueID", Value(playQueue.iden.value_or(""))}}, playQueue.totalCount,
                                    std::move(completion));
}

void VNKPlaylistListController::addMetadataToPlaylistWithURI(const std::shared_ptr<VNKPlaylist>& playlist,
                                                             const std::optional<std::string>& URI, int64_t changeCount,
                                                             ErrorCompletion completion) {
    Dictionary parameters;
    // Without a URI the key is left out altogether, not sent empty.
    if (URI) parameters.setObjectForKey(Value(*URI), "uri");
    addMetadataToPlaylistWithParams(playlist, parameters, changeCount, std::move(completion));
}

// The common end of all the add methods. It raises the playlist's item count before the server
// answers and lowers it again on a refusal; the list's children stay as they are, so no list edit
// is opened.
void VNKPlaylistListController::addMetadataToPlaylistWithParams(const std::shared_ptr<VNKPlaylist>& playlist, const Dictionary& parameters,
                                                                int64_t changeCount, ErrorCompletion completion) {
    if (!lists(playlist)) VNK_ASSERT(false, "[self.playlistsContainer.children containsObject:playlist]");
    if (!playlist || !playlist->ratingKey || !contentSource_) {
        if (completion) completion(noServerError());
        return;
    }
    const int64_t before = playlist->leafCount;
    // The sum stops at the limit of the type instead of overflowing. With 2 left below the limit
    // and a change of 5, the count rises by 2, and so applied is 2.
    playlist->leafCount = VNKSaturatingSum(before, changeCount);
    // What a refusal takes back: the change as far as it went.
    const int64_t applied = VNKSaturatingDifference(playlist->leafCount, before);
    contentSource_->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "PUT", kPlaylistsPath + std::string("/") + *playlist->ratingKey + "/items", &parameters, nullptr,
        [playlist, applied, completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& answer,
                                        const ErrorPtr& failure) {
            const ErrorPtr error = failure ? failure : VNKRefusedEditError(answer);
            // Subtracts from the count as it is now and does not restore the old value, so other
            // additions survive. From 10, adding 3 and then 2 gives 15; refusing the first leaves
            // 12. The playlist is held strongly, so this works even after the controller is gone.
            if (error) playlist->leafCount = VNKSaturatingDifference(playlist->leafCount, applied);
            if (completion) completion(error);
        });
}
