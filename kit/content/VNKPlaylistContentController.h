#pragma once
// The items of one server playlist, loaded page by page, with the edits a user makes to them:
// reorder, remove one or several, empty the list. Edits show at once and are undone when the
// server refuses them. Entries are told apart by their playlist item identifier, so removing one
// of two entries of the same library item leaves the other.

#include "kit/content/VNKContentController.h"
#include "kit/content/VNKListUndo.h"

#include <functional>
#include <memory>
#include <vector>

class VNKMetadata;
class VNKPlaylist;
class VNKPlaylistContentContainer;
class VNKPlaylistContentController;

class VNKPlaylistContentControllerDelegate : public VNKContentControllerDelegate {
public:
    virtual void playlistContentControllerRemovedItems(VNKPlaylistContentController&) {}
};

// User-info key of a removeMultiple error: the errors of every failed removal.
inline const std::string VNKPlaylistContentControllerAllErrorsKey = "VNKPlaylistContentControllerAllErrorsKey";

class VNKPlaylistContentController : public VNKContentController {
    VN_CLASS(VNKPlaylistContentController, VNKContentController)

    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;

    explicit VNKPlaylistContentController(std::shared_ptr<VNKPlaylist> playlist);

    const std::shared_ptr<VNKPlaylist>& playlist() const { return playlist_; }
    const std::shared_ptr<VNKPlaylistContentContainer>& playlistContentContainer() const { return playlistContentContainer_; }
    void setPlaylistContentContainer(std::shared_ptr<VNKPlaylistContentContainer> c) { playlistContentContainer_ = std::move(c); }
    int64_t contentType() const override;
    int64_t metadataType() const override;
    bool supportsPaging() const override { return true; }
    void loadContent() override;

    // After `afterMetadata`, or to the top without one.
    void moveAfter(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKMetadata>& afterMetadata,
                   ErrorCompletion completion);
    void remove(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion);
    // The completion gets the first failure, with every failure under
    // VNKPlaylistContentControllerAllErrorsKey, once all removals have answered.
    void removeMultiple(const std::vector<std::shared_ptr<VNKMetadata>>& items, ErrorCompletion completion);
    void clear(ErrorCompletion completion);
    void updatePlaylistWithResponseContainer(const std::shared_ptr<VNKContainer>& responseContainer);

protected:
    void loadedContentInRangeSection(VNKRange range, int64_t section) override;

private:
    std::shared_ptr<VNKPlaylistContentController> self() {
        return std::static_pointer_cast<VNKPlaylistContentController>(shared_from_this());
    }
    std::string playlistPath() const;
    // Sends the edit; on failure `undo` puts the list back, on success the answer names the playlist.
    void sendEdit(const std::string& method, const std::string& path, const platform::foundation::Dictionary* parameters,
                  std::function<void(VNKPlaylistContentController&)> undo, std::function<void(const platform::ErrorPtr&)> done);
    // Puts removed entries back where they stood in `before`, into the list as it is now.
    void restoreEntries(const std::vector<ModelPtr>& removed, const std::vector<ModelPtr>& before);
    void tellRemovedItems();
    // The order to put entries back by: the list before the first edit still waiting when it holds
    // them all, else the edit's own snapshot.
    const std::vector<ModelPtr>& editOrderHolding(const std::vector<ModelPtr>& entries, const std::vector<ModelPtr>& own) const;

    std::shared_ptr<VNKPlaylist> playlist_;
    std::shared_ptr<VNKPlaylistContentContainer> playlistContentContainer_;
    // Begun before each edit changes the list, ended at its answer.
    VNKListEditOrder<ModelPtr, VNKContainer> editOrder_;
};
