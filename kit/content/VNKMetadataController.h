/*
 * Holds one item together with its container, its parent and its grandparent, and offers loads,
 * permission questions and edits on them. The short and the full load meet in loadMetadataFull and
 * differ in one flag, and the rating, watched-state and favourite permissions likewise meet in
 * canModifyMetadataAllowCloud. A caller hears the outcome of its own request through the
 * completion it passes, while a weakly held delegate has callbacks for changes to the item and for
 * loaded ancestors. An instance must belong to a shared_ptr before init runs, because self()
 * depends on that ownership.
 */
#pragma once
// The loader of one item's full metadata and the one place where the user's actions on that item
// are carried out: rating, watched state, favourite, deletion, stream selection. Actions change
// the local item first and undo the change when the server refuses. Main thread only.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContainer;
class VNKMedia;
class VNKMetadataController;
class VNKStream;

// Being inline, this is one string for the whole program, however many sources include the header.
inline const std::string VNKMetadataControllerErrorDomain = "VNKMetadataControllerErrorDomain";
inline const std::string VNKMetadataControllerAllUnderlyingErrorsKey = "VNKMetadataControllerAllUnderlyingErrorsKey";

// The callbacks have empty bodies, so an implementer overrides just those it needs. A misspelt or
// changed signature would leave the empty body in place without a compile error, so mark overrides
// with override.
class VNKMetadataControllerDelegate {
public:
    virtual ~VNKMetadataControllerDelegate() = default;
    virtual void metadataControllerDidUpdateMetadata(VNKMetadataController&, const VNKMetadataPtr&) {}
    virtual void metadataControllerDidLoadParentMetadata(VNKMetadataController&, const VNKMetadataPtr&) {}
    virtual void metadataControllerDidLoadGrandparentMetadata(VNKMetadataController&, const VNKMetadataPtr&) {}
    virtual void metadataControllerDidChangeViewedLeafCount(VNKMetadataController&) {}
    virtual void metadataControllerDidChangeViewCount(VNKMetadataController&) {}
    virtual void metadataControllerDidChangeUserRating(VNKMetadataController&) {}
};

class VNKMetadataController : public platform::runtime::Object {
    VN_CLASS(VNKMetadataController, Object)

    using MetadataCompletion =
        std::function<void(const VNKNetworkTaskPtr& task, const VNKMetadataPtr& metadata, const platform::ErrorPtr& error)>;
    using ContainerCompletion =
        std::function<void(const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error)>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;
    using TaskErrorCompletion = std::function<void(const VNKNetworkTaskPtr& task, const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKMetadataController> create(VNKMetadataPtr metadata);
    // Constructing directly gives no shared owner yet, so neither self() nor a weak self can be
    // had inside the constructor. That is why the observing work is left to init.
    explicit VNKMetadataController(VNKMetadataPtr metadata);
    ~VNKMetadataController() override;
    // Second phase of construction: the item's observations need a weak self.
    void init() override;

    // The account service's node service, whose items count as the account's own.
    static void setNodeServiceBaseURL(std::string URL);
    // The URL is static state shared by all controllers, not a setting of one item. It is returned
    // by value, so a caller's string does not follow a later set.
    static std::string nodeServiceBaseURL();

    // Locks the weak reference, so the answer is null when no delegate was set or when it has
    // since been destroyed. Hold the returned pointer for the length of a call and test it first.
    std::shared_ptr<VNKMetadataControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKMetadataControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Returns a reference to the member, not a pointer of the caller's own. Code that must keep
    // working on the same item across a setMetadata or a callback should copy the pointer first.
    const VNKMetadataPtr& metadata() const { return metadata_; }
    void setMetadata(VNKMetadataPtr metadata);
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    const VNKMetadataPtr& originalMetadata() const { return originalMetadata_; }
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const;
    void setNotificationCenter(std::shared_ptr<platform::foundation::NotificationCenter> center) {
        notificationCenter_ = std::move(center);
    }

    // True from construction on, since the flag starts as true, so a new controller asks for a
    // load before anything has marked it stale.
    bool needsUpdate() const { return metadataNeedsUpdate_; }
    void setNeedsUpdate() { metadataNeedsUpdate_ = true; }
    bool filesChecked() const { return filesChecked_; }

    // Full-load options.
    bool checkFiles = false;
    // These options are plain fields: writing one sends no request and does not mark the item as
    // needing an update. A caller that changes an option after a load has to start another load
    // for it to matter.
    bool delayRelatedContentLoad = true;
    bool includeChapters = true;
    bool includeConcerts = true;
    bool includeExtras = true;
    bool includeOnDeck = true;
    bool includePopularLeaves = true;
    bool includeReviews = true;
    bool includeRelated = false;
    bool includeGeolocation = false;
    uint64_t includeRelatedCount = 15;
    uint64_t hubCount = 0;

    const VNKMetadataPtr& parentMetadata() const { return parentMetadata_; }
    const std::shared_ptr<VNKContainer>& parentContainer() const { return parentContainer_; }
    const VNKMetadataPtr& grandparentMetadata() const { return grandparentMetadata_; }
    const std::shared_ptr<VNKContainer>& grandparentContainer() const { return grandparentContainer_; }

    // Loading. Each returns the request's task, or null when none was needed.
    VNKNetworkTaskPtr loadMetadataWithCompletionHandler(MetadataCompletion completion) {
        // Passes false for full, the one difference from the full variant below, so a change to
        // loading belongs in loadMetadataFull where both get it.
        return loadMetadataFull(false, std::move(completion));
    }
    VNKNetworkTaskPtr loadFullMetadataWithCompletionHandler(MetadataCompletion completion) {
        return loadMetadataFull(true, std::move(completion));
    }
    VNKNetworkTaskPtr loadMetadataFull(bool full, MetadataCompletion completion);
    VNKNetworkTaskPtr loadParentFullMetadataWithCompletionHandler(MetadataCompletion completion);
    VNKNetworkTaskPtr loadGrandparentFullMetadataWithCompletionHandler(MetadataCompletion completion);
    VNKNetworkTaskPtr loadMetadataWithKey(const std::string& key, bool full, ContainerCompletion completion);
    // Nullopt and an empty string are different answers here, so test the optional before using
    // its value.
    std::optional<std::string> pathForKey(const std::string& key) const;

    // Files.
    bool filesAvailableForPlayback() const;
    bool filesAccessible() const;
    bool filesExist() const;
    bool metadataIsSyncedAndHasNoPartFile() const;
    bool hasPartWithPositiveBoolValueForKey(const std::string& key) const;

    // Permissions and origin.
    bool canAddToPlaylist() const;
    bool canDelete() const;
    // Rating and favourite pass false for allowCloud and the watched state passes true, so an item
    // can be open to a watched-state change while its rating stays closed.
    bool canSetRating() const { return canModifyMetadataAllowCloud(false); }
    bool canSetViewState() const { return canModifyMetadataAllowCloud(true); }
    bool canSetAsFavorite() const { return canModifyMetadataAllowCloud(false); }
    bool canModifyMetadataAllowCloud(bool allowCloud) const;
    bool metadataIsFromNodeServer() const;
    bool metadataIsFromWatchLaterPlaylist() const;
    bool metadataIsFromRecommendationsPlaylist() const;
    bool metadataIsFromWatchLaterOrRecommendationsPlaylist() const;

    // Actions.
    void setUserRating(float rating, ErrorCompletion completion);
    void setViewState(VNKViewState viewState, ErrorCompletion completion);
    // Unlike the other actions, this one hands back its network task and passes a task to the
    // completion as well.
    VNKNetworkTaskPtr setAsFavorite(bool favorite, TaskErrorCompletion completion);
    void deleteWithCompletionHandler(ErrorCompletion completion);
    void selectStreamWithId(int64_t streamID, VNKStreamType type, ErrorCompletion completion);
    void selectStream(const std::shared_ptr<VNKStream>& stream, VNKStreamType type, ErrorCompletion completion);
    void selectStreamInMedia(const std::shared_ptr<VNKStream>& stream, VNKStreamType type, const std::shared_ptr<VNKMedia>& media,
                             ErrorCompletion completion);

    platform::foundation::Dictionary parameterDictionary() const;
    platform::foundation::Dictionary userRatingOperationParametersForUserRating(double rating) const;
    void didUpdate();

private:
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the object, so this must
    // not be called from the constructor or the destructor.
    std::shared_ptr<VNKMetadataController> self() { return std::static_pointer_cast<VNKMetadataController>(shared_from_this()); }
    void observeCurrentMetadata(const VNKMetadataPtr& metadata);
    void didLoadMetadata(const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container, bool full,
                         const MetadataCompletion& completion);
    void loadRelatedContent(const VNKMetadataPtr& loaded);
    VNKNetworkTaskPtr loadAncestor(bool grandparent, MetadataCompletion completion);
    std::shared_ptr<VNKServer> containerDevice() const;
    platform::ErrorPtr notAllowedError(const std::string& message) const;

    std::weak_ptr<VNKMetadataControllerDelegate> delegate_;
    VNKMetadataPtr metadata_;
    std::shared_ptr<VNKContainer> container_;
    VNKMetadataPtr originalMetadata_;
    bool metadataNeedsUpdate_ = true;
    VNKAnswerOrder loads_;
    bool filesChecked_ = false;
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    platform::foundation::NotificationToken needsUpdateObservation_;
    VNKMetadataPtr parentMetadata_, grandparentMetadata_;
    std::shared_ptr<VNKContainer> parentContainer_, grandparentContainer_;
};
