/*
 * Lists a playlist and edits it ahead of the server: move, remove and clear change the shown list
 * at once, then send their request through sendEdit. A refusal puts back only what that edit
 * changed, and only while the same container is still shown; a success takes over the playlist in
 * the answer. Each edit begins editOrder_ before its request and ends it after any undo, so that
 * overlapping edits can put entries back by the order the list had before them.
 */
#include "kit/content/VNKPlaylistContentController.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/content/VNKItemRequests.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The source of the container the playlist came in goes before the playlist's own; without a
// playlist there is none.
std::shared_ptr<VNKContentSource> playlistControllerSource(const std::shared_ptr<VNKPlaylist>& playlist) {
    auto parent = playlist ? std::dynamic_pointer_cast<VNKContainer>(playlist->parent()) : nullptr;
    return parent ? parent->contentSource() : (playlist ? playlist->contentSource() : nullptr);
}

// Entries are the same entry when their playlist item identifiers are; without one, only the
// same object is.
bool isSamePlaylistEntry(const VNKModelPtr& a, const VNKModelPtr& b) {
    if (a == b) return true;
    // Going by identifier recognises an entry after a reload has built new objects for it, and
    // keeps one item listed twice apart as two entries. Two different objects that both have 0 are
    // not the same entry.
    auto x = std::dynamic_pointer_cast<VNKPlaylistMetadata>(a), y = std::dynamic_pointer_cast<VNKPlaylistMetadata>(b);
    return x && y && x->playlistItemID != 0 && x->playlistItemID == y->playlistItemID;
}

// Null, or an item that is not a playlist entry, gives 0, the value isSamePlaylistEntry takes as
// no identifier.
int64_t playlistItemIdentifierOf(const std::shared_ptr<VNKMetadata>& metadata) {
    auto entry = std::dynamic_pointer_cast<VNKPlaylistMetadata>(metadata);
    return entry ? entry->playlistItemID : 0;
}

bool listsPlaylistEntry(const std::vector<VNKModelPtr>& list, const VNKModelPtr& item) {
    return std::any_of(list.begin(), list.end(), [&](const VNKModelPtr& child) { return isSamePlaylistEntry(child, item); });
}

}  // namespace

// The base is built before the member, so the source is read from the argument before it is moved
// into playlist_.
VNKPlaylistContentController::VNKPlaylistContentController(std::shared_ptr<VNKPlaylist> playlist)
    : VNKContentController(playlistControllerSource(playlist)), playlist_(std::move(playlist)) {
    if (playlist_) {
        if (auto parent = playlist_->parent()) vnk_beginUsage(*this, parent);
    }
}

int64_t VNKPlaylistContentController::contentType() const { return playlist_ ? playlist_->contentType() : 0; }
int64_t VNKPlaylistContentController::metadataType() const { return playlist_ ? int64_t(playlist_->type()) : 0; }

std::string VNKPlaylistContentController::playlistPath() const {
    return "/playlists/" + (playlist_ ? playlist_->ratingKey.value_or("") : "");
}

void VNKPlaylistContentController::loadContent() {
    // Read at each load, since the answer to an edit may have replaced playlist_ in the meantime.
    setPathParameters(playlist_ ? playlist_->key : std::nullopt, std::nullopt);
    VNKContentController::loadContent();
}

void VNKPlaylistContentController::loadedContentInRangeSection(VNKRange range, int64_t section) {
    if (auto loaded = std::dynamic_pointer_cast<VNKPlaylistContentContainer>(container()); loaded && playlist_) {
        // Only gaps are filled, before the base handles the range: a content type of 0 or a
        // missing rating key is taken from the playlist, and what the server gave is kept.
        if (loaded->contentType == 0) loaded->contentType = playlist_->contentType();
        if (!loaded->ratingKey) loaded->ratingKey = playlist_->ratingKey;
    }
    VNKContentController::loadedContentInRangeSection(range, section);
}

// On a failure undo runs first, then done. Undo is skipped when the controller is gone or shows
// another container; done is called in either case, so callers must not count on the controller
// still being there.
void VNKPlaylistContentController::sendEdit(const std::string& method, const std::string& path, const Dictionary* parameters,
                                            std::function<void(VNKPlaylistContentController&)> undo,
                                            std::function<void(const ErrorPtr&)> done) {
    auto source = contentSource();
    std::weak_ptr<VNKPlaylistContentController> weak = self();
    // A refusal is undone on the list the edit changed: a list loaded meanwhile is the server's word.
    std::weak_ptr<VNKContainer> edited = container();
    auto finish = [weak, edited, undo = std::move(undo), done](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& answer,
                                                               const ErrorPtr& failure) {
        // A request can come through and still be refused, so an answer without a failure is
        // checked for a refusal too.
        ErrorPtr error = failure ? failure : VNKRefusedEditError(answer);
        if (auto self = weak.lock()) {
            if (error) {
                // The first test matters when the edited container is gone: lock() then gives
                // null, which would equal the container of a controller that has none.
                if (undo && self->container() && self->container() == edited.lock()) undo(*self);
            } else {
                self->updatePlaylistWithResponseContainer(answer);
            }
        }
        if (done) done(error);
    };
    // Without a source the edit fails before this method returns, by the same route: the change is
    // undone and the caller told.
    if (!source) return finish(nullptr, nullptr, platform::Error::make("VNKPlaylistContentController", -1));
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(method, path, parameters, nullptr, std::move(finish));
}

// Without afterMetadata the entry goes to the top. In A B C D, moving A after C first leaves B C D
// and then gives B C A D.
void VNKPlaylistContentController::moveAfter(const std::shared_ptr<VNKMetadata>& metadata,
                                             const std::shared_ptr<VNKMetadata>& afterMetadata, ErrorCompletion completion) {
    auto children = contentInSection(0).value_or(std::vector<ModelPtr>{});
    VNK_PARAMETER_ASSERT_TEXT(listsPlaylistEntry(children, metadata), "[[self contentInSection:0] containsObject:metadata]");
    VNK_PARAMETER_ASSERT_TEXT(!afterMetadata || listsPlaylistEntry(children, afterMetadata),
                              "[[self contentInSection:0] containsObject:afterMetadata] || afterMetadata == nil");
    // An entry dropped after itself stays where it is; taken out first, it would find no entry
    // to follow and go to the top.
    if (!afterMetadata || !isSamePlaylistEntry(afterMetadata, metadata)) {
        std::vector<ModelPtr> moved;
        for (auto& child : children)
            if (!isSamePlaylistEntry(child, metadata)) moved.push_back(child);
        auto after = afterMetadata ? std::find_if(moved.begin(), moved.end(),
                                                  [&](const ModelPtr& c) { return isSamePlaylistEntry(c, afterMetadata); })
                                   : moved.end();
        moved.insert(after == moved.end() ? moved.begin() : after + 1, metadata);
        replaceChildren(std::move(moved));
    }

    // The order gets the list from before the move, though the moved one already shows. This must
    // come before sendEdit, which can answer at once and would then end an order not yet begun.
    editOrder_.begin(container(), children);
    Dictionary parameters;
    if (afterMetadata) parameters.setObjectForKey(Value(playlistItemIdentifierOf(afterMetadata)), "after");
    sendEdit(
        "PUT", playlistPath() + "/items/" + std::to_string(playlistItemIdentifierOf(metadata)) + "/move", &parameters,
        [children = std::move(children), metadata](VNKPlaylistContentController& self) {
            // Only the move is undone: the list it saw may lack entries whose removal waited too
            // and was refused first.
            auto current = self.contentInSection(0).value_or(std::vector<ModelPtr>{});
            // The entry is taken from wherever it stands now; restoreEntries then finds its old
            // place. With A B C shown as A C B, this leaves A C, and B goes back after A.
            std::erase_if(current, [&](const ModelPtr& child) { return isSamePlaylistEntry(child, metadata); });
            self.replaceChildren(std::move(current));
            // The object the list held goes back, as the caller may have passed another one with
            // the same identifier.
            auto stood =
                std::find_if(children.begin(), children.end(), [&](const ModelPtr& c) { return isSamePlaylistEntry(c, metadata); });
            const std::vector<ModelPtr> moved{stood != children.end() ? *stood : metadata};
            self.restoreEntries(moved, self.editOrderHolding(moved, children));
        },
        [weak = std::weak_ptr<VNKPlaylistContentController>(self()), completion](const ErrorPtr& error) {
            // The undo has already run by now and needed the order. It ends before the caller
            // hears, so an edit started from the completion does not find this one still counted.
            if (auto self = weak.lock()) self->editOrder_.end();
            if (completion) completion(error);
        });
}

void VNKPlaylistContentController::remove(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) {
    auto children = contentInSection(0).value_or(std::vector<ModelPtr>{});
    VNK_PARAMETER_ASSERT_TEXT(listsPlaylistEntry(children, metadata), "[[self contentInSection:0] containsObject:metadata]");
    std::vector<ModelPtr> remaining, removed;
    // The objects taken from the list are kept, not the one passed in, so a refusal can put back
    // exactly those.
    for (auto& child : children) (isSamePlaylistEntry(child, metadata) ? removed : remaining).push_back(child);
    editOrder_.begin(container(), children);
    replaceChildren(std::move(remaining));
    std::weak_ptr<VNKPlaylistContentController> weak = self();
    // Only this entry comes back on a failure: other removals made meanwhile (several at once) may
    // have succeeded, and a snapshot of the whole list would show their entries again.
    sendEdit(
        "DELETE", playlistPath() + "/items/" + std::to_string(playlistItemIdentifierOf(metadata)), nullptr,
        [removed = std::move(removed), children = std::move(children)](VNKPlaylistContentController& self) {
            self.restoreEntries(removed, self.editOrderHolding(removed, children));
        },
        [weak, completion](const ErrorPtr& error) {
            if (auto self = weak.lock()) self->editOrder_.end();
            if (completion) completion(error);
            // Locked anew, because the completion may have released the controller. The delegate
            // is told after a refusal as well.
            if (auto self = weak.lock()) self->tellRemovedItems();
        });
}

void VNKPlaylistContentController::removeMultiple(const std::vector<std::shared_ptr<VNKMetadata>>& items, ErrorCompletion completion) {
    struct Group {
        size_t pending = 0;
        std::vector<ErrorPtr> errors;
    };
    auto group = std::make_shared<Group>();
    // The full count is set before the first request, since a removal can fail at once; counting
    // up item by item could reach zero early and finish the group more than once.
    group->pending = items.size();
    std::weak_ptr<VNKPlaylistContentController> weak = self();
    auto finish = [weak, group, completion] {
        ErrorPtr error;
        if (!group->errors.empty()) {
            platform::foundation::Array all;
            for (auto& e : group->errors) all.push_back(Value(std::make_shared<VNKErrorBox>(e)));
            // The first error to arrive gives the domain and code, and its user info gains the
            // list of all. Two refusals give one error that holds both; a single refusal carries a
            // list of one.
            auto info = group->errors.front()->userInfo();
            info.setObjectForKey(Value(all), VNKPlaylistContentControllerAllErrorsKey);
            error = platform::Error::make(group->errors.front()->domain(), group->errors.front()->code(), info,
                                          group->errors.front()->underlyingError());
        }
        if (completion) completion(error);
        // Each removal tells the delegate too, so for two items it hears three times in all.
        if (auto self = weak.lock()) self->tellRemovedItems();
    };
    // An empty request counts as a success: the completion gets no error and nothing is sent.
    if (items.empty()) return finish();
    for (auto& item : items) {
        remove(item, [group, finish](const ErrorPtr& error) {
            if (error) group->errors.push_back(error);
            if (--group->pending == 0) finish();
        });
    }
}

void VNKPlaylistContentController::clear(ErrorCompletion completion) {
    auto children = contentInSection(0).value_or(std::vector<ModelPtr>{});
    editOrder_.begin(container(), children);
    replaceChildren({});
    // Every entry comes back into the list as it is then, which may hold an entry whose refused
    // removal was made before the clear and answered first.
    sendEdit(
        "DELETE", playlistPath() + "/items", nullptr,
        [children = std::move(children)](VNKPlaylistContentController& self) {
            // The clear took everything, so its list serves both as the entries to restore and as
            // the order to fall back on.
            self.restoreEntries(children, self.editOrderHolding(children, children));
        },
        [weak = std::weak_ptr<VNKPlaylistContentController>(self()), completion](const ErrorPtr& error) {
            if (auto self = weak.lock()) self->editOrder_.end();
            if (completion) completion(error);
        });
}

// Example: from A B C, A and then B are removed, and both are refused in that order. B's own view
// is B C, which would put it ahead of the restored A; the shared order A B C puts it after A. The
// own view serves when the shared order lacks one of the entries. The result is a reference to
// either list, so it must be used before that list changes or goes.
const std::vector<VNKPlaylistContentController::ModelPtr>& VNKPlaylistContentController::editOrderHolding(
    const std::vector<ModelPtr>& entries, const std::vector<ModelPtr>& own) const {
    const auto* order = editOrder_.of(container());
    const bool holds = order && std::all_of(entries.begin(), entries.end(), [&](const ModelPtr& e) { return VNKListHolds(*order, e); });
    return holds ? *order : own;
}

// Merges the removed entries into the list as it is now instead of setting the old list back, so
// the results of other edits stay. Position is the place right after the last entry of the old
// order that was found or put back.
void VNKPlaylistContentController::restoreEntries(const std::vector<ModelPtr>& removed, const std::vector<ModelPtr>& before) {
    auto children = contentInSection(0).value_or(std::vector<ModelPtr>{});
    bool changed = false;
    // Walked in the order the list had, each entry back after the nearest one before it that is
    // still listed (first when there is none). The slots of a list not loaded in full are one and
    // the same object: each is known by its place, so that every one comes back and an entry after
    // them is not put back ahead of them.
    size_t position = 0;
    for (const auto& entry : before) {
        if (std::dynamic_pointer_cast<VNKPlaylistMetadata>(entry)) {
            auto listed = std::find_if(children.begin(), children.end(), [&](const ModelPtr& c) { return isSamePlaylistEntry(c, entry); });
            if (listed != children.end()) {
                position = size_t(listed - children.begin()) + 1;
                continue;
            }
        } else if (position < children.size() && children[position] == entry) {
            ++position;
            continue;
        }
        // Neither listed nor taken by this edit means another edit or the server took it, so it
        // stays out.
        if (!VNKListHolds(removed, entry)) continue;
        // Stepping past the new entry keeps neighbours in order: with B and C missing from A B C
        // D, B goes in at 1 and C at 2.
        children.insert(children.begin() + ptrdiff_t(position++), entry);
        changed = true;
    }
    // An entry the list did not have by then (an edit of an entry not listed) comes back after them.
    for (const auto& entry : removed) {
        if (VNKListHolds(before, entry) || listsPlaylistEntry(children, entry)) continue;
        children.insert(children.begin() + ptrdiff_t(position++), entry);
        changed = true;
    }
    if (changed) replaceChildren(std::move(children));
}

void VNKPlaylistContentController::updatePlaylistWithResponseContainer(const std::shared_ptr<VNKContainer>& responseContainer) {
    auto answer = std::dynamic_pointer_cast<VNKPlaylistContentContainer>(responseContainer);
    VNK_PARAMETER_ASSERT_TEXT(answer, "[responseContainer isKindOfClass:[VNKPlaylistContentContainer class]]");
    if (!answer) return;
    VNK_PARAMETER_ASSERT_TEXT(answer->numberOfChildren() <= 1, "[container numberOfChildren] <= 1");
    // An answer without children is accepted and leaves the present playlist in place.
    if (answer->numberOfChildren() == 0) return;
    auto playlist = std::dynamic_pointer_cast<VNKPlaylist>(answer->allChildren().front());
    if (!playlist) return;
    // Later edits and loads read their rating key and key from this object, so they follow what
    // the server last sent.
    playlist_ = playlist;
    // The answer is the container the new playlist came in and is used here as the parent is in
    // the constructor.
    vnk_beginUsage(*this, answer);
}

void VNKPlaylistContentController::tellRemovedItems() {
    // Being told is optional: a delegate that does not implement the playlist interface, or no
    // delegate, is passed over.
    if (auto d = std::dynamic_pointer_cast<VNKPlaylistContentControllerDelegate>(delegate()))
        d->playlistContentControllerRemovedItems(*this);
}
