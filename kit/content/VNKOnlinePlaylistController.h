#pragma once
// The account service's own playlists of the signed-in account (the watch-later queue and the
// recommendations), read and edited as a content list; the hub that shows one on the home screen;
// and the small lists around an item's related content (a mix).

#include "kit/content/VNKContentController.h"
#include "kit/content/VNKListUndo.h"
#include "kit/model/VNKHub.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKCloudDevice;
class VNKMetadata;
class VNKRelatedDirectory;
class VNKUser;

inline const std::string VNKOnlinePlaylistErrorDomain = "OnlinePlaylistError";
// Posted by a watch-later controller after it added or removed an item; the object is that controller.
inline const std::string VNKWatchLaterControllerUpdated = "VNKWatchLaterControllerUpdated";

class VNKOnlinePlaylistController : public VNKContentController {
    VN_CLASS(VNKOnlinePlaylistController, VNKContentController)

    using MetadataCompletion = std::function<void(const std::shared_ptr<VNKMetadata>& metadata, const platform::ErrorPtr& error)>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;

    VNKOnlinePlaylistController(std::shared_ptr<VNKCloudDevice> cloud, std::string name);

    const std::string& name() const { return name_; }
    const std::shared_ptr<VNKCloudDevice>& cloud() const { return cloud_; }
    int64_t contentType() const override;
    int64_t metadataType() const override;
    virtual bool isRecommendationPlaylist() const { return false; }

    virtual bool canAddMetadata(const std::shared_ptr<VNKMetadata>& metadata) const;
    void addMetadata(const std::shared_ptr<VNKMetadata>& metadata, MetadataCompletion completion);
    virtual void addMetadataWithURL(const std::string& URL, MetadataCompletion completion);
    virtual bool canRemoveMetadata(const std::shared_ptr<VNKMetadata>& metadata) const;
    virtual void removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion);

protected:
    // The account service took an added item, whether or not it could then be looked up; called
    // after the caller heard of the add.
    virtual void didAddItem() {}

private:
    std::shared_ptr<VNKOnlinePlaylistController> self() {
        return std::static_pointer_cast<VNKOnlinePlaylistController>(shared_from_this());
    }
    void insertResolvedMetadata(const std::shared_ptr<VNKMetadata>& resolved, int64_t iden);

    std::shared_ptr<VNKCloudDevice> cloud_;
    std::string name_;
    // The list as it stood before the first removal still waiting for its answer: a refused
    // entry goes back by it, as a later removal's own view lacks the entries taken before.
    VNKListEditOrder<VNKModelPtr, VNKContainer> removalOrder_;
};

class VNKRecommendationController : public VNKOnlinePlaylistController {
    VN_CLASS(VNKRecommendationController, VNKOnlinePlaylistController)

    // Without a user: the signed-in user's own recommendations.
    VNKRecommendationController(std::shared_ptr<VNKCloudDevice> cloud, std::shared_ptr<VNKUser> user = nullptr);
    const std::shared_ptr<VNKUser>& user() const { return user_; }
    bool isRecommendationPlaylist() const override { return true; }
    void loadContent() override;
    bool canAddMetadata(const std::shared_ptr<VNKMetadata>& metadata) const override;
    void addMetadataWithURL(const std::string& URL, MetadataCompletion completion) override;
    bool canRemoveMetadata(const std::shared_ptr<VNKMetadata>& metadata) const override;
    void removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) override;

private:
    std::shared_ptr<VNKUser> user_;
};

// The watch-later queue. Every watch-later controller reloads when another one added or removed an
// item.
class VNKWatchLaterController : public VNKOnlinePlaylistController {
    VN_CLASS(VNKWatchLaterController, VNKOnlinePlaylistController)

    explicit VNKWatchLaterController(std::shared_ptr<VNKCloudDevice> cloud);
    void init() override;
    void removeMetadata(const std::shared_ptr<VNKMetadata>& metadata, ErrorCompletion completion) override;

protected:
    void didAddItem() override;

private:
    platform::foundation::NotificationToken updatedObservation_;
};

class VNKOnlinePlaylistHub;

class VNKOnlinePlaylistHubDelegate {
public:
    virtual ~VNKOnlinePlaylistHubDelegate() = default;
    virtual void onlinePlaylistHubDidUpdate(VNKOnlinePlaylistHub&) {}
};

// A home-screen hub whose items are those of an online playlist; it refreshes after every load of
// its controller.
class VNKOnlinePlaylistHub : public VNKHub, public VNKContentControllerDelegate {
    VNK_MODEL(VNKOnlinePlaylistHub, VNKHub)

    static std::shared_ptr<VNKOnlinePlaylistHub> createWithOnlinePlaylistController(
        std::shared_ptr<VNKOnlinePlaylistController> controller);
    const std::shared_ptr<VNKOnlinePlaylistController>& controller() const { return controller_; }
    std::shared_ptr<VNKOnlinePlaylistHubDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKOnlinePlaylistHubDelegate> delegate) { delegate_ = std::move(delegate); }
    bool propertyIsSerializable(const std::string& key) const override;
    void contentControllerDidFinishLoadingContent(VNKContentController& controller) override;

private:
    std::shared_ptr<VNKOnlinePlaylistController> controller_;
    std::weak_ptr<VNKOnlinePlaylistHubDelegate> delegate_;
};

// One related directory of an item (a mix), listed in one request.
class VNKVornMixContentController : public VNKContentController {
    VN_CLASS(VNKVornMixContentController, VNKContentController)

    using CountCompletion = std::function<void(uint64_t count, const platform::ErrorPtr& error)>;

    VNKVornMixContentController(std::shared_ptr<VNKRelatedDirectory> relatedDirectory, int64_t contentType);
    const std::shared_ptr<VNKRelatedDirectory>& relatedDirectory() const { return relatedDirectory_; }
    int64_t contentType() const override { return contentType_; }
    void setContentType(int64_t contentType) { contentType_ = contentType; }
    int64_t metadataType() const override;
    void loadContent() override;
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator& generator) const override;
    void checkNumberOfItemsWithCompletionHandler(CountCompletion completion);

private:
    std::shared_ptr<VNKRelatedDirectory> relatedDirectory_;
    int64_t contentType_;
};
