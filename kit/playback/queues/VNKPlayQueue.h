#pragma once
// The ordered list of entries a player plays for one content type. The queue is a facade over
// an exchangeable strategy that holds all the state: a queue kept by a media server, one built
// on the device, or a live channel. The facade chooses and replaces the strategy, adds the
// navigation rules (next, previous, the wrap of repeat-all), the capabilities read from the
// queue's container and the two notifications players and screens observe. A main-thread object.

#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAppSettings;
class VNKContentSource;
class VNKDVRModel;
class VNKMediaSubscriptionModel;
class VNKMediaSelectionOptions;
class VNKNetworkTask;
class VNKPlayQueue;
class VNKServer;
class VNKURIGenerator;

inline const std::string VNKPlayQueueDidUpdate = "VNKPlayQueueDidUpdate";
inline const std::string VNKPlayQueueCurrentObjectDidChange = "VNKPlayQueueCurrentObjectDidChange";

inline const std::string VNKPlayQueueErrorDomain = "VNKPlayQueue";
// An operation was asked of a queue that has nothing loaded (before its first load, after a
// reset or a failed load): nothing is sent and the completion hears this at once.
constexpr int64_t VNKPlayQueueErrorNotLoaded = 1;

enum VNKPlayQueueRepeatMode : int64_t {
    VNKPlayQueueRepeatModeNone = 0,
    VNKPlayQueueRepeatModeOne = 1,
    VNKPlayQueueRepeatModeAll = 2,
};

using VNKPlayQueueTaskPtr = std::shared_ptr<VNKNetworkTask>;
// Every operation that may send a request completes with its task (null when nothing was sent)
// and the error.
using VNKPlayQueueCompletion = std::function<void(const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error)>;
// Completes at once with VNKPlayQueueErrorNotLoaded and returns no task.
VNKPlayQueueTaskPtr VNKPlayQueueCompleteNotLoaded(const VNKPlayQueueCompletion& completion);

class VNKPlayQueueStrategy {
public:
    virtual ~VNKPlayQueueStrategy() = default;

    virtual VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                              VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                               VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                      VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                             VNKPlayQueueCompletion completion) = 0;
    // A null `after` moves the entry to the front.
    virtual VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry, const VNKPlayQueueMetadataPtr& after,
                                                           VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion) = 0;
    virtual VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion completion) = 0;

    virtual bool hasPreviousPage() const = 0;
    virtual bool hasNextPage() const = 0;
    virtual bool canShuffle() const = 0;
    virtual bool canModify() const = 0;
    std::shared_ptr<VNKPlayQueue> playQueue() const { return playQueue_.lock(); }
    virtual void setPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) { playQueue_ = playQueue; }
    virtual bool isVirtual() const = 0;
    virtual bool isLive() const = 0;
    virtual bool shuffle() const = 0;
    virtual int64_t repeat() const = 0;
    virtual std::optional<std::string> iden() const = 0;
    virtual int64_t totalCount() const = 0;
    virtual int64_t version() const = 0;
    virtual std::optional<std::string> lastAddedItemIden() const = 0;
    virtual VNKPlayQueueContainerPtr container() const = 0;
    virtual std::optional<std::string> path() const = 0;
    virtual std::vector<VNKPlayQueueMetadataPtr> allObjects() const = 0;
    virtual VNKPlayQueueMetadataPtr currentObject() const = 0;
    // Stores the entry and tells nobody.
    virtual void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) = 0;
    virtual std::vector<VNKMetadataPtr> timelineMetadata() const { return {}; }
    virtual VNKMetadataPtr currentTimelineMetadata() const { return nullptr; }
    virtual double timelineOffset() const { return 0; }
    virtual void setTimelineOffset(double) = 0;
    virtual std::vector<VNKMetadataPtr> alsoAiringMetadata() const { return {}; }
    virtual std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions() const { return nullptr; }

protected:
    // Runs the change inside the queue's key-value notices for the key ("currentObject",
    // "shuffle", "repeat"), so observers of the queue hear of what its strategy changes.
    void changeQueueValueForKey(const std::string& key, const std::function<void()>& change);

    std::weak_ptr<VNKPlayQueue> playQueue_;
};

class VNKPlayQueueServerStrategy;
class VNKPlayQueueVirtualStrategy;

class VNKPlayQueue : public platform::runtime::Object {
    VN_CLASS(VNKPlayQueue, Object)

    VNKPlayQueue(int64_t contentType, std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKURIGenerator> URIGenerator);

    int64_t contentType() const { return contentType_; }
    void setContentType(int64_t contentType) { contentType_ = contentType; }
    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::shared_ptr<VNKURIGenerator>& URIGenerator() const { return URIGenerator_; }

    // MARK: Strategy
    const std::shared_ptr<VNKPlayQueueStrategy>& strategy() const { return strategy_; }
    void setStrategy(std::shared_ptr<VNKPlayQueueStrategy> strategy);
    void reset() { setStrategy(nullptr); }
    std::shared_ptr<VNKPlayQueueServerStrategy> newServerStrategy() const;
    std::shared_ptr<VNKPlayQueueVirtualStrategy> newVirtualStrategy() const;
    // Loads an existing server queue by its identifier.
    VNKPlayQueueTaskPtr loadWithContentSourceIdentifier(const std::shared_ptr<VNKContentSource>& contentSource,
                                                        const std::optional<std::string>& identifier, VNKPlayQueueCompletion completion);
    // Creates a queue on the server from the parameters.
    VNKPlayQueueTaskPtr loadWithContentSourceParameters(const std::shared_ptr<VNKContentSource>& contentSource,
                                                        const std::optional<platform::foundation::Dictionary>& parameters,
                                                        VNKPlayQueueCompletion completion);
    void populateVirtuallyWithContainerMetadata(const std::shared_ptr<VNKContainer>& container, const VNKMetadataPtr& metadata);
    // A tuned live channel: one entry, the programme of the subscription's grab operation.
    void populateLiveWithContentSourceDVRChannelIdentifierMediaSubscriptionMediaSelectionOptions(
        const std::shared_ptr<VNKContentSource>& contentSource, const std::shared_ptr<VNKDVRModel>& DVR,
        const std::string& channelIdentifier, const std::shared_ptr<VNKMediaSubscriptionModel>& mediaSubscription,
        const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions);
    // Makes this queue a copy of another player's queue.
    VNKPlayQueueTaskPtr loadFromPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue, VNKPlayQueueCompletion completion);

    // MARK: Forwarded to the strategy (no strategy: 0, false or nothing; an operation with a
    // completion completes at once with VNKPlayQueueErrorNotLoaded and returns no task)
    VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext, VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry, const VNKPlayQueueMetadataPtr& after,
                                                   VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion);
    // The source is told.
    void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) { setCurrentObjectWithCompletionHandler(entry, nullptr); }
    VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                       VNKPlayQueueCompletion completion);
    VNKPlayQueueTaskPtr setShuffleWithCompletionHandler(bool shuffle, VNKPlayQueueCompletion completion) {
        return setShuffleNotifyingServerWithCompletionHandler(shuffle, true, std::move(completion));
    }
    void setShuffle(bool shuffle) { setShuffleWithCompletionHandler(shuffle, nullptr); }
    void setShuffleNotifyingServer(bool shuffle, bool notifyingServer) {
        setShuffleNotifyingServerWithCompletionHandler(shuffle, notifyingServer, nullptr);
    }
    VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                      VNKPlayQueueCompletion completion);
    void setRepeat(int64_t repeat) { setRepeatNotifyingServerWithCompletionHandler(repeat, true, nullptr); }
    void setRepeatNotifyingServer(int64_t repeat, bool notifyingServer) {
        setRepeatNotifyingServerWithCompletionHandler(repeat, notifyingServer, nullptr);
    }
    bool hasNextPage() const { return strategy_ && strategy_->hasNextPage(); }
    bool hasPreviousPage() const { return strategy_ && strategy_->hasPreviousPage(); }
    bool isLive() const { return strategy_ && strategy_->isLive(); }
    bool canModify() const { return strategy_ && strategy_->canModify(); }
    bool shuffle() const { return strategy_ && strategy_->shuffle(); }
    int64_t repeat() const { return strategy_ ? strategy_->repeat() : 0; }
    std::optional<std::string> iden() const { return strategy_ ? strategy_->iden() : std::nullopt; }
    int64_t totalCount() const { return strategy_ ? strategy_->totalCount() : 0; }
    int64_t version() const { return strategy_ ? strategy_->version() : 0; }
    std::optional<std::string> lastAddedItemIden() const { return strategy_ ? strategy_->lastAddedItemIden() : std::nullopt; }
    VNKPlayQueueContainerPtr container() const { return strategy_ ? strategy_->container() : nullptr; }
    std::optional<std::string> path() const { return strategy_ ? strategy_->path() : std::nullopt; }
    VNKPlayQueueMetadataPtr currentObject() const { return strategy_ ? strategy_->currentObject() : nullptr; }
    double timelineOffset() const { return strategy_ ? strategy_->timelineOffset() : 0; }
    void setTimelineOffset(double offset) {
        if (strategy_) strategy_->setTimelineOffset(offset);
    }
    std::vector<VNKMetadataPtr> timelineMetadata() const {
        return strategy_ ? strategy_->timelineMetadata() : std::vector<VNKMetadataPtr>();
    }
    VNKMetadataPtr currentTimelineMetadata() const { return strategy_ ? strategy_->currentTimelineMetadata() : nullptr; }
    std::vector<VNKMetadataPtr> alsoAiringMetadata() const {
        return strategy_ ? strategy_->alsoAiringMetadata() : std::vector<VNKMetadataPtr>();
    }
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions() const {
        return strategy_ ? strategy_->mediaSelectionOptions() : nullptr;
    }
    std::shared_ptr<VNKContentSource> contentSource() const;
    std::shared_ptr<VNKServer> device() const;

    // MARK: Entries (indexes are platform::NotFound when there is none)
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const;
    std::vector<VNKPlayQueueMetadataPtr> content() const { return allObjects(); }
    int64_t indexOfNowPlayingObject() const;
    int64_t currentIndex() const { return indexOfNowPlayingObject(); }
    int64_t indexOfMetadata(const VNKMetadataPtr& metadata) const;
    int64_t indexOfMetadataWithKey(const std::string& key) const;
    int64_t indexOfMetadataWithPlayQueueItemID(const std::string& playQueueItemID) const;
    VNKPlayQueueMetadataPtr metadataWithPlayQueueItemID(const std::string& playQueueItemID) const;
    std::vector<VNKPlayQueueMetadataPtr> previousContent() const;
    std::vector<VNKPlayQueueMetadataPtr> nextContent() const;
    std::vector<VNKPlayQueueMetadataPtr> upNextContent() const;

    // MARK: Navigation (within the loaded window)
    VNKPlayQueueMetadataPtr nextObject() const;
    VNKPlayQueueMetadataPtr previousObject() const;
    bool hasNextObject() const;
    bool hasPreviousObject() const;

    // MARK: Capabilities (from the container; none without one)
    bool canShuffle() const;
    bool canRepeat() const;
    bool allowSeek() const;
    bool allowSkipPrevious() const;
    uint64_t stationSkipsPerHour() const;
    std::optional<std::string> stationService() const;
    std::optional<std::string> stationTitle() const;
    std::optional<std::string> stationThumb() const;
    bool hasStationSkipsLimitPerHour() const;
    bool hasSkipLimitations() const;
    bool isPlaylist() const;
    // Whether an item of its metadata type may join a queue of this content type.
    bool metadataHasValidType(const VNKMetadata& metadata) const;

    // MARK: Told by the strategies
    void notifyDidUpdate();
    void notifyCurrentObjectDidChange();

    std::string description() const override;
    // "currentObject", "shuffle" and "repeat" for key-value observers; the rest as every object.
    platform::foundation::Value valueForKey(const std::string& key) const override;

private:
    int64_t contentType_;
    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNKURIGenerator> URIGenerator_;
    std::shared_ptr<VNKPlayQueueStrategy> strategy_;
    // Moves on with every change of strategy: an answer fetched for an older one is stale.
    uint64_t strategyGeneration_ = 0;
};

using VNKPlayQueuePtr = std::shared_ptr<VNKPlayQueue>;

// Who makes the queues of a group (the player assembly).
class VNKPlayQueueProvider {
public:
    virtual ~VNKPlayQueueProvider() = default;
    virtual VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) = 0;
};

// One queue per content type, owned by a player.
class VNKPlayQueueGroup : public platform::runtime::Object {
    VN_CLASS(VNKPlayQueueGroup, Object)

    // Asks for the audio, image and video queues, in that order.
    explicit VNKPlayQueueGroup(VNKPlayQueueProvider& provider);

    const VNKPlayQueuePtr& audioPlayQueue() const { return audioPlayQueue_; }
    void setAudioPlayQueue(VNKPlayQueuePtr v) { audioPlayQueue_ = std::move(v); }
    const VNKPlayQueuePtr& imagePlayQueue() const { return imagePlayQueue_; }
    void setImagePlayQueue(VNKPlayQueuePtr v) { imagePlayQueue_ = std::move(v); }
    const VNKPlayQueuePtr& videoPlayQueue() const { return videoPlayQueue_; }
    void setVideoPlayQueue(VNKPlayQueuePtr v) { videoPlayQueue_ = std::move(v); }
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) const;
    std::vector<VNKPlayQueuePtr> allPlayQueues() const { return {audioPlayQueue_, imagePlayQueue_, videoPlayQueue_}; }

private:
    VNKPlayQueuePtr audioPlayQueue_, imagePlayQueue_, videoPlayQueue_;
};
