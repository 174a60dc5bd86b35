#pragma once
// The list of a server's playlists: the top level, one playlist folder, or the playlists a hub
// names. Edits (create, move, delete, add items) change the loaded list at once and are undone
// when the server refuses them.

#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKListUndo.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKContentController;
class VNKContentSource;
class VNKHubController;
class VNKMetadata;
class VNKPlaylist;
class VNKPlaylistFolder;
class VNKPlaylistListController;
class VNKServer;
class VNKSort;
class VNKURIGenerator;

class VNKPlaylistListControllerDelegate {
public:
    virtual ~VNKPlaylistListControllerDelegate() = default;
    virtual void playlistListControllerDidUpdate(VNKPlaylistListController&) {}
};

// What the list needs of a play queue; the queue itself lives on a higher floor.
struct VNKPlaylistPlayQueueInfo {
    std::optional<std::string> iden;
    int64_t contentType = 0;
    int64_t totalCount = 0;
};

enum VNKPlaylistListOptions : uint64_t {
    VNKPlaylistListOptionsNone = 0,
    VNKPlaylistListOptionsFolders = 1,
    VNKPlaylistListOptionsSmart = 2,
    VNKPlaylistListOptionsAll = ~uint64_t(0),
};

class VNKPlaylistListController : public platform::runtime::Object, public VNKRemoteFeatureManagerParticipant {
    VN_CLASS(VNKPlaylistListController, Object)

    using ErrorCompletion = std::function<void(const platform::ErrorPtr&)>;
    using PlaylistCompletion = std::function<void(const std::shared_ptr<VNKPlaylist>&, const platform::ErrorPtr&)>;

    VNKPlaylistListController(std::shared_ptr<VNKURIGenerator> URIGenerator, std::shared_ptr<VNKContentSource> contentSource,
                              std::shared_ptr<VNKPlaylistFolder> folder = nullptr);
    VNKPlaylistListController(std::shared_ptr<VNKURIGenerator> URIGenerator, std::shared_ptr<VNKHubController> hubController);
    std::shared_ptr<VNKPlaylistListController> childControllerWithFolder(const std::shared_ptr<VNKPlaylist>& folder) const;

    std::shared_ptr<VNKPlaylistListControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaylistListControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKURIGenerator>& URIGenerator() const { return URIGenerator_; }
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKPlaylistFolder>& folder() const { return folder_; }
    const std::shared_ptr<VNKHubController>& hubController() const { return hubController_; }
    const std::shared_ptr<VNKContainer>& playlistsContainer() const { return playlistsContainer_; }
    const std::shared_ptr<VNKContainer>& sortsContainer() const { return sortsContainer_; }
    std::shared_ptr<VNKServer> server() const;

    void updatePlaylistsIncludingPhotoAlbums(bool includePhotoAlbums, ErrorCompletion completion);
    void updatePlaylists() { updatePlaylistsIncludingPhotoAlbums(false, nullptr); }
    void didChangeConfiguration() { updatePlaylists(); }

    std::vector<std::shared_ptr<VNKPlaylist>> allPlaylists() const;
    std::vector<std::shared_ptr<VNKPlaylist>> playlistsWithContentType(int64_t contentType, uint64_t options) const;
    // Null before the sorts are loaded.
    std::optional<std::vector<std::shared_ptr<VNKSort>>> sorts() const;
    std::shared_ptr<VNKSort> currentSort() const;
    void setCurrentSort(std::shared_ptr<VNKSort> sort);
    std::string currentSortKey() const;
    static std::string typeParameterForContentType(int64_t contentType);

    void createPlaylistFromPlayQueue(const VNKPlaylistPlayQueueInfo& playQueue, const std::string& title, PlaylistCompletion completion);
    void createPlaylistWithMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::string& title, PlaylistCompletion completion);
    void createSmartPlaylistWithController(const VNKContentController& controller, const std::string& title, PlaylistCompletion completion);
    void createPlaylistWithParameters(const platform::foundation::Dictionary& parameters, PlaylistCompletion completion);

    void movePlaylist(const std::shared_ptr<VNKPlaylist>& playlist, const std::shared_ptr<VNKPlaylist>& folder, ErrorCompletion completion);
    void deletePlaylist(const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion);

    void add(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPlaylist>& playlist, ErrorCompletion completion);
    void addMultipleMetadata(const std::vector<std::shared_ptr<VNKMetadata>>& metadatas, const std::shared_ptr<VNKPlaylist>& playlist,
                             ErrorCompletion completion);
    void addMetadataFromContentController(const VNKContentController& controller, const std::shared_ptr<VNKPlaylist>& playlist,
                                          ErrorCompletion completion);
    void addMetadataFromPlayQueue(const VNKPlaylistPlayQueueInfo& playQueue, const std::shared_ptr<VNKPlaylist>& playlist,
                                  ErrorCompletion completion);
    void addMetadataToPlaylistWithURI(const std::shared_ptr<VNKPlaylist>& playlist, const std::optional<std::string>& URI,
                                      int64_t changeCount, ErrorCompletion completion);
    void addMetadataToPlaylistWithParams(const std::shared_ptr<VNKPlaylist>& playlist, const platform::foundation::Dictionary& parameters,
                                         int64_t changeCount, ErrorCompletion completion);

private:
    std::shared_ptr<VNKPlaylistListController> listSelf() const {
        return std::static_pointer_cast<VNKPlaylistListController>(std::const_pointer_cast<Object>(shared_from_this()));
    }
    bool lists(const std::shared_ptr<VNKPlaylist>& playlist) const;
    void replaceChildren(std::vector<std::shared_ptr<class VNKModel>> children);
    // Around each move or deletion that changes the shown list before its answer.
    void beginListEdit();
    void endListEdit();
    // The order a refused edit puts back by: the list before the first edit still waiting when it
    // holds what this one took away, else the edit's own snapshot.
    template <class TakenAway>
    const std::vector<std::shared_ptr<VNKModel>>& editOrder(const std::shared_ptr<VNKContainer>& edited,
                                                            const std::vector<std::shared_ptr<VNKModel>>& own, TakenAway takenAway) const;

    std::weak_ptr<VNKPlaylistListControllerDelegate> delegate_;
    std::shared_ptr<VNKURIGenerator> URIGenerator_;
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKPlaylistFolder> folder_;
    std::shared_ptr<VNKHubController> hubController_;
    std::shared_ptr<VNKContainer> playlistsContainer_;
    std::shared_ptr<VNKContainer> sortsContainer_;
    bool sortsRequestRunning_ = false;
    // Counts the list loads; only the latest one's answer becomes the list.
    uint64_t playlistsLoad_ = 0;
    // The list as it stood before the first move or deletion still waiting for its answer: an
    // edit made while another waits sees a list without what that one took away, so its own
    // snapshot would put a refused playlist back ahead of it.
    VNKListEditOrder<std::shared_ptr<VNKModel>, VNKContainer> editOrder_;
    std::shared_ptr<VNKSort> currentSort_;
    platform::runtime::ObservationToken sortDirectionObservation_;
};

// How the app gets a playlist list: a new controller for each request, with the app's URI
// generator.
class VNKPlaylistListControllerProvider {
public:
    virtual ~VNKPlaylistListControllerProvider() = default;
    virtual std::shared_ptr<VNKPlaylistListController> playlistListControllerWithHubController(
        const std::shared_ptr<VNKHubController>& hubController) = 0;
    virtual std::shared_ptr<VNKPlaylistListController> playlistListControllerWithContentSource(
        const std::shared_ptr<VNKContentSource>& contentSource) = 0;
    virtual std::shared_ptr<VNKPlaylistListController> playlistListControllerWithContentSourceFolder(
        const std::shared_ptr<VNKContentSource>& contentSource, const std::shared_ptr<VNKPlaylistFolder>& folder) = 0;
};
