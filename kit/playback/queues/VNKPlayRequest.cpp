/*
 * Implements the requests that tell a player what to play. Constructors move their arguments into
 * members and assert what the request can't do without, so the checks read the members, not the
 * emptied parameters. The server-built requests share one parameter dictionary: the base class
 * fills it and the URI and playlist forms each add one entry. The factories work out a content
 * type or content source before constructing, while both can still be read from the arguments.
 */
#include "kit/playback/queues/VNKPlayRequest.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

// The start type decides alone: with a stored view offset of 90, Resume gives 90 and Beginning
// gives 0. otherOffset_ counts only for OtherOffset, so setting it without that type has no
// effect. Resume without an item starts at 0.
double VNKPlayRequest::startOffsetForMetadata(const std::shared_ptr<VNKMetadata>& metadata) const {
    switch (startType_) {
        case VNKPlayRequestStartTypeOtherOffset: return otherOffset_;
        case VNKPlayRequestStartTypeResume: return metadata ? metadata->viewOffset : 0;
        // setStartType takes a plain integer, so a value outside the enum also ends up here and
        // starts at the beginning.
        default: return 0;
    }
}

// The setters for key, shuffle and the other options come after construction, so only the content
// type is checked here.
VNKPlayQueuePlayRequest::VNKPlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                                 std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)), contentType_(contentType) {
    VNK_PARAMETER_ASSERT(contentType != VNKContentTypeUnknown);
}

// Reads the members at each call, so options set after an earlier call do show up. The three flags
// are included even when false.
Dictionary VNKPlayQueuePlayRequest::playQueueRequestParameters() const {
    Dictionary parameters;
    parameters.setObjectForKey(Value(shuffle_), "shuffle");
    // A content type that has no string form is sent as "unknown".
    parameters.setObjectForKey(Value(VNKStringFromContentType(contentType_).value_or("unknown")), "type");
    parameters.setObjectForKey(Value(continuous_), "continuous");
    parameters.setObjectForKey(Value(recursive_), "recursive");
    // Left out at zero or below, so the default adds no entry; the key is likewise left out when
    // unset.
    if (extrasPrefixCount_ > 0) parameters.setObjectForKey(Value(extrasPrefixCount_), "extrasPrefixCount");
    if (key_) parameters.setObjectForKey(Value(*key_), "key");
    return parameters;
}

VNKPlayQueueURIPlayRequest::VNKPlayQueueURIPlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                                       std::optional<std::string> URI, std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayQueuePlayRequest(std::move(contentSource), contentType, std::move(appContext)), URI_(std::move(URI)) {
    VNK_PARAMETER_ASSERT_TEXT(URI_, "URI");
}

// Starts from the base dictionary, so a parameter added there reaches this request as well.
// Without a URI, "uri" is set with an empty Value instead of being skipped.
Dictionary VNKPlayQueueURIPlayRequest::playQueueRequestParameters() const {
    auto parameters = VNKPlayQueuePlayRequest::playQueueRequestParameters();
    parameters.setObjectForKey(URI_ ? Value(*URI_) : Value(), "uri");
    return parameters;
}

VNKPlayQueuePlaylistPlayRequest::VNKPlayQueuePlaylistPlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                                                 std::optional<std::string> playlistID,
                                                                 std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayQueuePlayRequest(std::move(contentSource), contentType, std::move(appContext)), playlistID_(std::move(playlistID)) {
    VNK_PARAMETER_ASSERT_TEXT(playlistID_, "playlistID");
}

// Extends the base dictionary in the same way as the URI form, with the playlist's identifier as
// the extra entry.
Dictionary VNKPlayQueuePlaylistPlayRequest::playQueueRequestParameters() const {
    auto parameters = VNKPlayQueuePlayRequest::playQueueRequestParameters();
    parameters.setObjectForKey(playlistID_ ? Value(*playlistID_) : Value(), "playlistID");
    return parameters;
}

// Derives from VNKPlayRequest directly and so has no create parameters: the queue exists already
// and its identifier is enough to name it. Shuffle and the other build options have no place here
// for the same reason.
VNKRestorePlayQueuePlayRequest::VNKRestorePlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, int64_t contentType,
                                                               std::optional<std::string> playQueueID,
                                                               std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)), contentType_(contentType), playQueueID_(std::move(playQueueID)) {
    VNK_PARAMETER_ASSERT(contentType != VNKContentTypeUnknown);
    VNK_PARAMETER_ASSERT_TEXT(playQueueID_, "playQueueID");
}

VNKVirtualPlayQueuePlayRequest::VNKVirtualPlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource,
                                                               std::shared_ptr<VNKContainer> container,
                                                               std::shared_ptr<VNKMetadata> metadata, int64_t contentType,
                                                               std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)),
      container_(std::move(container)),
      metadata_(std::move(metadata)),
      contentType_(contentType) {
    VNK_PARAMETER_ASSERT(contentType != VNKContentTypeUnknown);
    // Has to test the members: the shared pointers passed in are null once they have been moved
    // from. One of the two is enough, as a queue can be filled from a list or from a single item.
    VNK_PARAMETER_ASSERT_TEXT(container_ || metadata_, "container ?: metadata");
}

// Use this when the content type is not known beforehand. The item decides if there is one, and
// the container is then not consulted, even if the item's type is unknown.
std::shared_ptr<VNKVirtualPlayQueuePlayRequest> VNKVirtualPlayQueuePlayRequest::create(std::shared_ptr<VNKContentSource> contentSource,
                                                                                       std::shared_ptr<VNKContainer> container,
                                                                                       std::shared_ptr<VNKMetadata> metadata,
                                                                                       std::shared_ptr<VNKAppContext> appContext) {
    VNK_PARAMETER_ASSERT_TEXT(container || metadata, "container ?: metadata");
    int64_t contentType = VNKContentTypeUnknown;
    if (metadata) {
        contentType = metadata->contentType();
    } else if (container) {
        // Only the first child is looked at: a list that begins with a track counts as music
        // whatever follows. An empty list, or a first child that is not a VNKMetadata, leaves the
        // type unknown, which the constructor asserts against.
        auto items = container->metadata();
        if (!items.empty())
            if (auto first = std::dynamic_pointer_cast<VNKMetadata>(items.front())) contentType = first->contentType();
    }
    return vn::make<VNKVirtualPlayQueuePlayRequest>(std::move(contentSource), std::move(container), std::move(metadata), contentType,
                                                    std::move(appContext));
}

// The checks stand here because the constructor makes none; code that calls the constructor
// directly has to see to them itself.
std::shared_ptr<VNKPlayerContentPlayRequest> VNKPlayerContentPlayRequest::create(std::shared_ptr<VNKPlayer> player, int64_t contentType,
                                                                                 std::shared_ptr<VNKAppContext> appContext) {
    VNK_PARAMETER_ASSERT(player);
    VNK_PARAMETER_ASSERT(contentType != VNKContentTypeUnknown);
    // Must come before the return statement, which moves the player away. If the player has no
    // queue of this type, the content source is null.
    auto queue = player ? player->playQueueWithContentType(contentType) : nullptr;
    auto contentSource = queue ? queue->contentSource() : nullptr;
    return vn::make<VNKPlayerContentPlayRequest>(std::move(contentSource), std::move(player), contentType, std::move(appContext));
}

// Needs both the item and its list, where VNKVirtualPlayQueuePlayRequest makes do with either.
VNKMetadataPlayRequest::VNKMetadataPlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKContainer> container,
                                               std::shared_ptr<VNKMetadata> metadata, std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)), container_(std::move(container)), metadata_(std::move(metadata)) {
    VNK_PARAMETER_ASSERT(container_);
    VNK_PARAMETER_ASSERT(metadata_);
}

// Asked of the item at each call and not stored, so it follows the item if its type changes.
int64_t VNKMetadataPlayRequest::contentType() const { return metadata_ ? metadata_->contentType() : VNKContentTypeUnknown; }

bool VNKMetadataPlayRequest::isLiveChannelRequest() const { return metadata_ && metadata_->isFromLiveTVProvider(); }

VNKContentControllerPlayRequest::VNKContentControllerPlayRequest(std::shared_ptr<VNKContentSource> contentSource,
                                                                 std::shared_ptr<VNKContentController> contentController,
                                                                 std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)), contentController_(std::move(contentController)) {
    VNK_PARAMETER_ASSERT(contentController_);
}

// The DVR and the subscription are not asserted, so code that reads them from the request has to
// allow for null.
VNKLivePlayQueuePlayRequest::VNKLivePlayQueuePlayRequest(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKDVRModel> DVR,
                                                         std::string channelIdentifier,
                                                         std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription,
                                                         std::shared_ptr<VNKAppContext> appContext)
    : VNKPlayRequest(std::move(contentSource), std::move(appContext)),
      DVR_(std::move(DVR)),
      channelIdentifier_(std::move(channelIdentifier)),
      mediaSubscription_(std::move(mediaSubscription)) {
    // Holding the subscription does not by itself hold its parent, so the parent's use is tied to
    // this request separately. Nothing is tied when there is no subscription or it has no parent.
    if (mediaSubscription_) {
        if (auto parent = mediaSubscription_->parent()) vnk_beginUsage(*this, parent);
    }
}
