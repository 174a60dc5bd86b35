#pragma once
// One library item of any type (movie, show, season, episode, track, photo, playlist, tag,
// person, folder...) as a server or media provider describes it. Many of its values come from
// the container it sits in rather than from its own element, its type and title follow a few
// rules of their own, and the live copies of one item keep their watch state in step through a
// process-wide pool (see VNKMetadataWatchState.cpp).

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainerItem.h"
#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;
class VNKServer;
class VNKMedia;
class VNKPart;
class VNKStream;
enum class VNKStreamType : int64_t;
class VNKTag;
class VNKChapter;
class VNKCollection;
class VNKConcert;
class VNKCountry;
class VNKDirector;
class VNKGenre;
class VNKMood;
class VNKProducer;
class VNKReview;
class VNKRole;
class VNKWriter;
class VNKTopicModel;
class VNKChannelModel;
class VNKVast;
class VNKSource;
class VNKGeolocation;
class VNKOverlay;
class VNKRelatedDirectory;
class VNKHub;
class VNKMetadata;
class VNKMediaGrabOperationModel;
using VNKMetadataPtr = std::shared_ptr<VNKMetadata>;

enum class VNKViewState : int64_t {
    Unviewed = 1,
    InProgress = 2,
    Viewed = 3,
};

// Extra type numbers of extraType; 0 is an item that is no extra.
enum VNKExtraType : uint64_t {
    VNKExtraTypeNone = 0,
    VNKExtraTypeTrailer = 1,
    VNKExtraTypeDeletedScene = 2,
    VNKExtraTypeInterview = 3,
    VNKExtraTypeMusicVideo = 4,
    VNKExtraTypeBehindTheScenes = 5,
    VNKExtraTypeSceneOrSample = 6,
    VNKExtraTypeLiveMusicVideo = 7,
    VNKExtraTypeLyricMusicVideo = 8,
    VNKExtraTypeConcert = 9,
    VNKExtraTypeFeaturette = 10,
    VNKExtraTypeShort = 11,
};

using OptString = std::optional<std::string>;

class VNKMetadata : public VNKModel, public VNKContainerItem {
    VNK_MODEL(VNKMetadata, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static VNKMetadataPtr create() { return vn::make<VNKMetadata>(); }

    // MARK: Class-level hooks
    std::string defaultElementName() const override { return "Metadata"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    bool propertyIsSerializable(const std::string& key) const override;
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    // Episode, season, show, clip, movie, track, album: the types whose live items are pooled.
    static const std::vector<VNKMetadataType>& trackedTypes();

    // MARK: Construction and identity
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;
    void initWithModel(const VNKModel& model) override;
    VNKModelPtr copy() const override;
    bool shouldAddChildObject(const VNKModelPtr& child) override;
    bool isEqual(const Object& other) const override;
    bool isEqualToMetadata(const VNKMetadataPtr& other) const;
    virtual bool isEqualToMetadata(const VNKMetadata& other) const;
    size_t hash() const override;
    std::string description() const override;

    // MARK: Stored fields (plain)
    std::optional<platform::foundation::Date> addedAt;
    OptString art;
    double audienceRating = 0;
    OptString audienceRatingImageIdentifier;
    uint64_t childCount = 0;
    OptString contentRating;
    uint64_t extraType = 0;
    std::optional<platform::foundation::Date> deletedAt;
    double duration = 0;  // seconds
    bool favorite = false;
    bool isFavorite() const { return favorite; }
    OptString grandparentKey;
    OptString grandparentRatingKey;
    OptString grandparentTheme;
    OptString grandparentArt;
    OptString guid;
    uint64_t index = 0;
    OptString key;
    std::optional<platform::foundation::Date> lastViewedAt;
    int64_t leafCount = 0;
    bool live = false;
    bool isLive() const { return live; }
    std::optional<platform::foundation::Date> originallyAvailableAt;
    OptString originalTitle;
    OptString parentKey;
    OptString parentRatingKey;
    OptString parentTheme;
    OptString primaryExtraKey;
    OptString reason;
    OptString reasonID;
    OptString reasonTitle;
    double rating = 0;
    OptString ratingImageIdentifier;
    OptString ratingKey;
    bool search = false;
    bool settings = false;
    bool skipChildren = false;
    bool skipParent = false;
    OptString sourceTitle;
    OptString sourceIcon;
    OptString studio;
    OptString summary;
    OptString tag;
    uint64_t tagType = 0;
    OptString theme;
    OptString thumb;
    std::optional<platform::foundation::Date> updatedAt;
    OptString url;
    double viewOffset = 0;  // seconds
    // Writers that move the resume position use the setter, so a watched item tells its observer.
    void setViewOffset(double seconds);
    using ViewOffsetObserver = std::function<void(VNKMetadata&)>;
    // One observer per item, kept by the item (copies are not watched).
    void setViewOffsetObserver(ViewOffsetObserver observer);
    // Runs for every play-queue item built from server XML, once it is complete; install once.
    using XMLConstructionHook = void (*)(const std::shared_ptr<VNKMetadata>& item);
    static void setPlayQueueXMLConstructionHook(XMLConstructionHook hook);
    static XMLConstructionHook playQueueXMLConstructionHook();
    int64_t year = 0;
    bool hasPremiumLyrics = false;
    bool selected = false;
    bool isSelected() const { return selected; }
    bool fromInaccessibleDevice = false;
    bool isFromInaccessibleDevice() const { return fromInaccessibleDevice; }
    OptString sourceDevice;  // the "device" attribute
    VNKMetadataType grandparentSubscriptionType = VNKMetadataType::Unknown;
    VNKMetadataType subscriptionType = VNKMetadataType::Unknown;

    // MARK: Derived fields (the getter computes, the setter stores the own value)
    VNKMetadataType type() const;
    void setType(VNKMetadataType value) { type_ = value; }
    VNKMetadataType storedType() const { return type_; }
    OptString title() const;
    void setTitle(OptString value) { title_ = std::move(value); }
    const OptString& storedTitle() const { return title_; }
    VNKMetadataType grandparentType() const;
    void setGrandparentType(VNKMetadataType value) { grandparentType_ = value; }
    bool allowSync() const override;
    void setAllowSync(bool value) { allowSync_ = value; }
    int64_t librarySectionID() const override;
    void setLibrarySectionID(int64_t value) { librarySectionID_ = value; }
    OptString librarySectionTitle() const override { return inheritedText(librarySectionTitle_, "librarySectionTitle"); }
    void setLibrarySectionTitle(OptString value) override { librarySectionTitle_ = std::move(value); }
    OptString librarySectionUUID() const override { return inheritedText(librarySectionUUID_, "librarySectionUUID"); }
    void setLibrarySectionUUID(OptString value) override { librarySectionUUID_ = std::move(value); }
    uint64_t parentIndex() const;
    void setParentIndex(uint64_t value) { parentIndex_ = value; }
    OptString parentTitle() const { return inheritedText(parentTitle_, "parentTitle"); }
    void setParentTitle(OptString value) override { parentTitle_ = std::move(value); }
    OptString parentThumb() const { return inheritedText(parentThumb_, "parentThumb"); }
    void setParentThumb(OptString value) { parentThumb_ = std::move(value); }
    OptString grandparentTitle() const { return inheritedText(grandparentTitle_, "grandparentTitle"); }
    void setGrandparentTitle(OptString value) override { grandparentTitle_ = std::move(value); }
    OptString grandparentThumb() const { return inheritedText(grandparentThumb_, "grandparentThumb"); }
    void setGrandparentThumb(OptString value) { grandparentThumb_ = std::move(value); }

    OptString containerIdentifier() const override;
    void setContainerIdentifier(OptString value) override { containerIdentifier_ = std::move(value); }
    std::optional<platform::foundation::Dictionary> containerParameters() const override;
    void setContainerParameters(std::optional<platform::foundation::Dictionary> value) override { containerParameters_ = std::move(value); }
    OptString containerPath() const override;
    void setContainerPath(OptString value) override { containerPath_ = std::move(value); }

    std::shared_ptr<VNKContentSource> contentSource() const override;
    void setContentSource(std::shared_ptr<VNKContentSource> value) override;
    std::shared_ptr<VNKContentSource> playbackContentSource() const override;
    void setPlaybackContentSource(std::shared_ptr<VNKContentSource> value) { playbackContentSource_ = std::move(value); }
    // The servers behind the two content sources.
    std::shared_ptr<VNKServer> device() const;
    std::shared_ptr<VNKServer> playbackDevice() const;

    // MARK: Watch state (thread-safe; each access takes the item's own lock)
    int64_t viewCount() const;
    int64_t viewedLeafCount() const;
    double userRating() const;
    void setViewCount(int64_t value) { setViewCountSync(value, true); }
    void setViewedLeafCount(int64_t value) { setViewedLeafCountSync(value, true); }
    void setUserRating(double value) { setUserRatingSync(value, true); }
    // With sync, the change first reaches the other live copies of the item (and, for view counts,
    // its seasons and show) on the same server.
    void setViewCountSync(int64_t value, bool sync);
    void setViewedLeafCountSync(int64_t value, bool sync);
    void setUserRatingSync(double value, bool sync);
    VNKViewState viewState() const;
    // The three watch-state keys go straight to their setters, which announce their own changes.
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

    // MARK: Pool of live items
    ~VNKMetadata() override;
    void registerMetadata();
    static std::string objectPoolKeyForMetadata(const VNKMetadata& item);
    static std::string objectPoolParentKeyForMetadata(const VNKMetadata& item);
    // Keys the pool lists live items under, parents' keys included.
    static size_t numberOfPooledKeys();
    using PoolBlock = std::function<void(const VNKMetadataPtr& item)>;
    static void forObjectsMatchingKeyDeviceIdentifierPerformChanges(const std::optional<std::string>& key,
                                                                    const std::optional<std::string>& deviceIdentifier,
                                                                    const PoolBlock& block);
    static void forObjectsMatchingParentKeyDeviceIdentifierPerformChanges(const std::optional<std::string>& key,
                                                                          const std::optional<std::string>& deviceIdentifier,
                                                                          const PoolBlock& block);
    static void commonForObjectsMatchingKeyDeviceIdentifierPerformChangesParentPool(const std::optional<std::string>& key,
                                                                                    const std::optional<std::string>& deviceIdentifier,
                                                                                    const PoolBlock& block, bool parentPool);
    // The identifier of the item's server; nothing without one.
    std::optional<std::string> deviceIdentifier() const;

    // MARK: Classification
    bool isDirectory() const;
    // A VNKContentType.
    int64_t contentType() const override;
    bool isMediaMetadata() const;
    bool isLibraryMetadata() const;
    virtual bool isExtra() const { return extraType != 0; }
    bool isLocalExtra() const;
    virtual bool isPlaceholder() const { return false; }
    bool isDateBasedEpisode() const;

    // MARK: Children
    std::vector<std::shared_ptr<VNKChapter>> chapters() const;
    std::vector<std::shared_ptr<VNKCollection>> collections() const;
    std::vector<std::shared_ptr<VNKConcert>> concerts() const;
    std::vector<std::shared_ptr<VNKCountry>> countries() const;
    std::vector<std::shared_ptr<VNKDirector>> directors() const;
    std::vector<std::shared_ptr<VNKGenre>> genres() const;
    std::vector<std::shared_ptr<VNKMedia>> medias() const;
    std::vector<std::shared_ptr<VNKMood>> moods() const;
    std::vector<std::shared_ptr<VNKProducer>> producers() const;
    std::vector<std::shared_ptr<VNKReview>> reviews() const;
    std::vector<std::shared_ptr<VNKRole>> roles() const;
    std::vector<std::shared_ptr<VNKWriter>> writers() const;
    std::vector<std::shared_ptr<VNKTopicModel>> topics() const;
    std::shared_ptr<VNKVast> VAST() const;
    bool hasVAST() const { return VAST() != nullptr; }
    std::shared_ptr<VNKChannelModel> channel() const;
    std::shared_ptr<VNKMedia> firstMedia() const;
    std::shared_ptr<VNKPart> firstPart() const;
    // Nothing without media.
    std::optional<std::vector<std::shared_ptr<VNKStream>>> streamsWithType(VNKStreamType streamType) const;
    std::shared_ptr<VNKStream> selectedStreamWithType(VNKStreamType streamType) const;

    std::shared_ptr<VNKOverlay> overlay() const;
    bool hasOverlay() const { return overlay() != nullptr; }
    // The own value, else the first geolocation child, which is then kept.
    std::shared_ptr<VNKGeolocation> geolocation() const;
    void setGeolocation(std::shared_ptr<VNKGeolocation> value) { geolocation_ = std::move(value); }
    // The own value, else the base source derived from the item's content source.
    std::shared_ptr<VNKSource> source() const;
    void setSource(std::shared_ptr<VNKSource> value) { source_ = std::move(value); }

    // The wire texts of type and grandparentType.
    OptString typeString() const;
    OptString grandparentTypeString() const;

    // MARK: Display and playback helpers

    // The stored value when set, else the default for the item's type.
    VNKMetadataAspectRatioType thumbAspectRatio() const;
    void setThumbAspectRatio(VNKMetadataAspectRatioType value) { thumbAspectRatio_ = value; }
    VNKMetadataAspectRatioType parentThumbAspectRatio() const;
    void setParentThumbAspectRatio(VNKMetadataAspectRatioType value) { parentThumbAspectRatio_ = value; }
    VNKMetadataAspectRatioType grandparentThumbAspectRatio() const;
    void setGrandparentThumbAspectRatio(VNKMetadataAspectRatioType value) { grandparentThumbAspectRatio_ = value; }

    // The rating without its country prefix ("de/12" shows as "12").
    OptString contentRatingForDisplay() const;
    // Media-flag image paths; nothing (and a warning) without a value or the container's tag prefix and version.
    OptString mediaItemFlagURLForKeyPathValue(const std::string& keyPath, const OptString& value) const;
    OptString contentRatingFlagURL() const;
    OptString studioFlagURL() const;
    OptString videoResolutionFlagURL() const;
    OptString audioCodecFlagURL() const;
    OptString audioChannelsFlagURL() const;
    bool hasMediaIndexThumbs() const;
    OptString mediaIndexThumbURLWithOffset(double offset) const;

    // Live TV
    std::shared_ptr<VNKMedia> airingNowMedia() const;
    std::shared_ptr<VNKMedia> airingNextMedia() const;
    std::shared_ptr<VNKMedia> firstAiringMedia() const;
    bool isTunable() const;
    std::string shortVideoQualityDescription() const;
    std::string airingDescription() const;

    // Content source tests (false without a content source)
    bool isStreamable() const;
    bool isFromLiveTVProvider() const;
    bool isSubscribable() const;
    bool isFromNewsProvider() const;
    bool isFromProviderWithInlinePlayerPresentationStyle() const;

    // Recording subscriptions: 0 none, 1 the item is scheduled, 2 through its series.
    std::shared_ptr<VNKMediaGrabOperationModel> grabOperation() const;
    int64_t subscriptionKind() const;
    bool hasSubscription() const { return subscriptionKind() != 0; }

    // Server URL texts of paths relative to the item's container path.
    std::string URLStringWithRelativePathFromDevice(const std::string& path, const std::shared_ptr<VNKServer>& server) const;
    std::string URLStringWithRelativePath(const std::string& path) const;
    std::string playbackURLStringWithRelativePath(const std::string& path) const;
    // "path", and "userAgent" and "httpCookies" when the first version's headers carry them.
    platform::foundation::Dictionary playbackParameters() const;

    OptString titleForSyncItem() const;
    OptString rootTitleForSyncItem() const;

    // MARK: Nested containers
    VNKModelPtr extrasContainer() const { return extrasContainer_; }
    VNKModelPtr onDeckContainer() const { return onDeckContainer_; }
    VNKModelPtr relatedContentContainer() const { return relatedContentContainer_; }
    void setRelatedContentContainer(const VNKModelPtr& container);
    VNKModelPtr popularLeavesContainer() const { return popularLeavesContainer_; }
    // Nothing without an extras container.
    std::optional<std::vector<VNKMetadataPtr>> allExtras() const;
    std::vector<VNKMetadataPtr> extrasWithTypes(const std::vector<uint64_t>& types) const;
    std::vector<VNKMetadataPtr> extrasWithType(uint64_t type) const { return extrasWithTypes({type}); }
    bool hasExtras() const;
    bool hasExtrasOfType(uint64_t type) const { return !extrasWithType(type).empty(); }
    std::vector<VNKMetadataPtr> allMusicVideoExtras() const;
    std::optional<std::vector<VNKMetadataPtr>> allOnDeckContent() const;
    std::vector<VNKMetadataPtr> onDeckContentWithType(VNKMetadataType type) const;
    bool hasOnDeckContent() const;
    bool hasOnDeckContentOfType(VNKMetadataType type) const { return !onDeckContentWithType(type).empty(); }
    std::vector<std::shared_ptr<VNKRelatedDirectory>> allRelatedContentDirectories() const;
    // The related hubs that hold at least one item.
    std::vector<std::shared_ptr<VNKHub>> allRelatedContentHubs() const;
    std::vector<std::shared_ptr<VNKHub>> relatedContentHubsWithType(VNKMetadataType type) const;
    std::shared_ptr<VNKHub> relatedContentHubWithIdentifier(const std::string& identifier) const;
    bool hasRelatedContent() const;
    bool hasRelatedContentOfType(VNKMetadataType type) const { return !relatedContentHubsWithType(type).empty(); }
    // Never nothing: empty without a popular-leaves container.
    std::vector<VNKMetadataPtr> popularLeaves() const;

protected:
    OptString inheritedText(const OptString& own, const std::string& key) const;

private:
    // Where the pool lists this item, so that its end takes it out there.
    std::string poolKey_;
    std::string poolParentKey_;
    mutable std::mutex viewOffsetObserverMutex_;
    ViewOffsetObserver viewOffsetObserver_;
    // Propagation of a watch-state change through the pool (the item's own field is not set here).
    void propagateViewCount(int64_t value, int64_t previous, const std::string& deviceIdentifier);
    void propagateViewedLeafCount(int64_t value, int64_t previous, const std::string& deviceIdentifier);
    // Moves the watched-episode count by delta within 0 and leafCount, without propagation, as one
    // step against other threads moving it too.
    void addToViewedLeafCount(int64_t delta);

    VNKMetadataType type_ = VNKMetadataType::Unknown;
    OptString title_;
    VNKMetadataType grandparentType_ = VNKMetadataType::Unknown;
    bool allowSync_ = false;
    int64_t librarySectionID_ = 0;
    OptString librarySectionTitle_;
    OptString librarySectionUUID_;
    uint64_t parentIndex_ = 0;
    OptString parentTitle_;
    OptString parentThumb_;
    OptString grandparentTitle_;
    OptString grandparentThumb_;
    OptString containerIdentifier_;
    std::optional<platform::foundation::Dictionary> containerParameters_;
    OptString containerPath_;
    std::shared_ptr<VNKContentSource> contentSource_;  // under linkLockFor(this)
    std::shared_ptr<VNKContentSource> playbackContentSource_;

    // Guarded by the item's own recursive lock (synchronized()).
    int64_t viewCount_ = 0;
    int64_t viewedLeafCount_ = 0;
    double userRating_ = 0;

    VNKModelPtr extrasContainer_;
    VNKModelPtr onDeckContainer_;
    VNKModelPtr relatedContentContainer_;
    VNKModelPtr popularLeavesContainer_;
    mutable std::shared_ptr<VNKGeolocation> geolocation_;
    VNKMetadataAspectRatioType thumbAspectRatio_ = VNKMetadataAspectRatioType::None;
    VNKMetadataAspectRatioType parentThumbAspectRatio_ = VNKMetadataAspectRatioType::None;
    VNKMetadataAspectRatioType grandparentThumbAspectRatio_ = VNKMetadataAspectRatioType::None;
    std::shared_ptr<VNKSource> source_;
};

// An item read inside an extras container: an extra whatever its extra type.
class VNKExtraMetadata : public VNKMetadata {
    VNK_MODEL(VNKExtraMetadata, VNKMetadata)
    bool isExtra() const override { return true; }
};

// Fills the unloaded slots of a paged list.
class VNKPlaceholderMetadata : public VNKMetadata {
    VNK_MODEL(VNKPlaceholderMetadata, VNKMetadata)
    bool isPlaceholder() const override { return true; }
};
