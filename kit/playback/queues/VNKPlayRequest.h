#pragma once
// What to play and how to start it, handed to a player and never changed afterwards. One class
// per way a play queue comes into being: built by a server from parameters (plain, from a URI,
// from a playlist), restored from an existing server queue, built on the device, copied from
// another player; and two forms naming what the user chose (an item, a content controller) that
// an evaluator first turns into one of the others.

#include "kit/Foundation/VNKUtils.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKAppContext;
class VNKContainer;
class VNKContentController;
class VNKContentSource;
class VNKDVRModel;
class VNKMediaSelectionOptions;
class VNKMediaSubscriptionModel;
class VNKMetadata;
class VNKPlaybackOptions;
class VNKPlayer;

enum VNKPlayRequestStartType : int64_t {
    VNKPlayRequestStartTypeBeginning = 0,
    VNKPlayRequestStartTypeResume = 1,
    VNKPlayRequestStartTypeOtherOffset = 2,
};

class VNKPlayRequest : public platform::runtime::Object {
    VN_CLASS(VNKPlayRequest, Object)

    VNKPlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKAppContext> appContext)
        : contentSource_(std::move(contentSource)), appContext_(std::move(appContext)) {}

    const std::shared_ptr<VNKAppContext>& appContext() const { return appContext_; }
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    virtual int64_t contentType() const { return VNKContentTypeUnknown; }
    const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions() const { return mediaSelectionOptions_; }
    void setMediaSelectionOptions(std::shared_ptr<VNKMediaSelectionOptions> v) { mediaSelectionOptions_ = std::move(v); }
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions() const { return playbackOptions_; }
    void setPlaybackOptions(std::shared_ptr<VNKPlaybackOptions> v) { playbackOptions_ = std::move(v); }
    int64_t startType() const { return startType_; }
    void setStartType(int64_t v) { startType_ = v; }
    double otherOffset() const { return otherOffset_; }
    void setOtherOffset(double v) { otherOffset_ = v; }

    // Seconds into the item where playback starts.
    double startOffsetForMetadata(const std::shared_ptr<VNKMetadata>& metadata) const;

private:
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKAppContext> appContext_;
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions_;
    std::shared_ptr<VNKPlaybackOptions> playbackOptions_;
    int64_t startType_ = VNKPlayRequestStartTypeBeginning;
    double otherOffset_ = 0;
};

// A queue the server builds from parameters.
class VNKPlayQueuePlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKPlayQueuePlayRequest, VNKPlayRequest)

    VNKPlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                            std::shared_ptr<VNKAppContext> appContext);

    int64_t contentType() const override { return contentType_; }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> v) { key_ = std::move(v); }
    bool shuffle() const { return shuffle_; }
    void setShuffle(bool v) { shuffle_ = v; }
    bool continuous() const { return continuous_; }
    void setContinuous(bool v) { continuous_ = v; }
    bool recursive() const { return recursive_; }
    void setRecursive(bool v) { recursive_ = v; }
    int64_t extrasPrefixCount() const { return extrasPrefixCount_; }
    void setExtrasPrefixCount(int64_t v) { extrasPrefixCount_ = v; }

    // The parameters of the create call, made afresh at every read.
    virtual platform::foundation::Dictionary playQueueRequestParameters() const;

private:
    int64_t contentType_;
    std::optional<std::string> key_;
    bool shuffle_ = false, continuous_ = false, recursive_ = false;
    int64_t extrasPrefixCount_ = 0;
};

class VNKPlayQueueURIPlayRequest : public VNKPlayQueuePlayRequest {
    VN_CLASS(VNKPlayQueueURIPlayRequest, VNKPlayQueuePlayRequest)

    VNKPlayQueueURIPlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType, std::optional<std::string> URI,
                               std::shared_ptr<VNKAppContext> appContext);
    const std::optional<std::string>& URI() const { return URI_; }
    platform::foundation::Dictionary playQueueRequestParameters() const override;

private:
    std::optional<std::string> URI_;
};

class VNKPlayQueuePlaylistPlayRequest : public VNKPlayQueuePlayRequest {
    VN_CLASS(VNKPlayQueuePlaylistPlayRequest, VNKPlayQueuePlayRequest)

    VNKPlayQueuePlaylistPlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                    std::optional<std::string> playlistID, std::shared_ptr<VNKAppContext> appContext);
    const std::optional<std::string>& playlistID() const { return playlistID_; }
    platform::foundation::Dictionary playQueueRequestParameters() const override;

private:
    std::optional<std::string> playlistID_;
};

// An existing server queue, loaded by its identifier.
class VNKRestorePlayQueuePlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKRestorePlayQueuePlayRequest, VNKPlayRequest)

    VNKRestorePlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                   std::optional<std::string> playQueueID, std::shared_ptr<VNKAppContext> appContext);
    int64_t contentType() const override { return contentType_; }
    const std::optional<std::string>& playQueueID() const { return playQueueID_; }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> v) { key_ = std::move(v); }

private:
    int64_t contentType_;
    std::optional<std::string> playQueueID_, key_;
};

// A list and/or a start item, queued on the device.
class VNKVirtualPlayQueuePlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKVirtualPlayQueuePlayRequest, VNKPlayRequest)

    VNKVirtualPlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKContainer> container,
                                   std::shared_ptr<VNKMetadata> metadata, int64_t contentType, std::shared_ptr<VNKAppContext> appContext);
    // The content type of the item, else of the list's first item.
    static std::shared_ptr<VNKVirtualPlayQueuePlayRequest> create(std::shared_ptr<VNKContentSource> contentSource,
                                                                  std::shared_ptr<VNKContainer> container,
                                                                  std::shared_ptr<VNKMetadata> metadata,
                                                                  std::shared_ptr<VNKAppContext> appContext);
    int64_t contentType() const override { return contentType_; }
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }

private:
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKMetadata> metadata_;
    int64_t contentType_;
};

// Another player's queue of a type, copied when playback moves between players.
class VNKPlayerContentPlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKPlayerContentPlayRequest, VNKPlayRequest)

    // The content source is the one of the other player's queue of that type.
    static std::shared_ptr<VNKPlayerContentPlayRequest> create(std::shared_ptr<VNKPlayer> player, int64_t contentType,
                                                               std::shared_ptr<VNKAppContext> appContext);
    VNKPlayerContentPlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKPlayer> player, int64_t contentType,
                                std::shared_ptr<VNKAppContext> appContext)
        : VNKPlayRequest(std::move(contentSource), std::move(appContext)), player_(std::move(player)), contentType_(contentType) {}
    int64_t contentType() const override { return contentType_; }
    const std::shared_ptr<VNKPlayer>& player() const { return player_; }

private:
    std::shared_ptr<VNKPlayer> player_;
    int64_t contentType_;
};

// What the user chose on a screen: an item in its list.
class VNKMetadataPlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKMetadataPlayRequest, VNKPlayRequest)

    VNKMetadataPlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKContainer> container,
                           std::shared_ptr<VNKMetadata> metadata, std::shared_ptr<VNKAppContext> appContext);
    int64_t contentType() const override;
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }
    bool shuffle() const { return shuffle_; }
    void setShuffle(bool v) { shuffle_ = v; }
    const std::optional<std::string>& contentControllerContainerKey() const { return contentControllerContainerKey_; }
    void setContentControllerContainerKey(std::optional<std::string> v) { contentControllerContainerKey_ = std::move(v); }
    bool isLiveChannelRequest() const;

private:
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKMetadata> metadata_;
    bool shuffle_ = false;
    std::optional<std::string> contentControllerContainerKey_;
};

// What the user chose on a screen: everything a content controller lists. Its type stays
// unknown until it is evaluated.
class VNKContentControllerPlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKContentControllerPlayRequest, VNKPlayRequest)

    VNKContentControllerPlayRequest(std::shared_ptr<VNKContentSource> contentSource,
                                    std::shared_ptr<VNKContentController> contentController, std::shared_ptr<VNKAppContext> appContext);
    const std::shared_ptr<VNKContentController>& contentController() const { return contentController_; }
    bool shuffle() const { return shuffle_; }
    void setShuffle(bool v) { shuffle_ = v; }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> v) { key_ = std::move(v); }

private:
    std::shared_ptr<VNKContentController> contentController_;
    bool shuffle_ = false;
    std::optional<std::string> key_;
};

// A channel tuned on one of a server's DVRs, as the player gets it: the subscription's grab
// operation is the live session and its item what is on air. The tune answer holding the
// subscription is kept alive as long as the request, so that the subscription's tree stays whole.
class VNKLivePlayQueuePlayRequest : public VNKPlayRequest {
    VN_CLASS(VNKLivePlayQueuePlayRequest, VNKPlayRequest)

    VNKLivePlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKDVRModel> DVR,
                                std::string channelIdentifier, std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription,
                                std::shared_ptr<VNKAppContext> appContext);

    int64_t contentType() const override { return VNKContentTypeVideo; }
    const std::string& channelIdentifier() const { return channelIdentifier_; }
    const std::shared_ptr<VNKDVRModel>& DVR() const { return DVR_; }
    const std::shared_ptr<VNKMediaSubscriptionModel>& mediaSubscription() const { return mediaSubscription_; }

private:
    std::shared_ptr<VNKDVRModel> DVR_;
    std::string channelIdentifier_;
    std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription_;
};
