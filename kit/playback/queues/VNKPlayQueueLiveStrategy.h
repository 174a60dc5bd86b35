#pragma once
// The queue of a tuned live TV channel: exactly one entry, the programme of the subscription's
// grab operation. The strategy keeps the subscription current (it re-tunes whenever an airing
// starts or stops on the source), answers which programme airs at the playback position, hands
// recording conflicts reported by the server's tune activity to the user interface, and deletes
// the subscription when it goes away so the server can free the tuner. Nothing can be edited,
// paged, shuffled or repeated: those operations complete at once and change nothing.
// A main-thread object, like the queue that holds it.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servers/VNKServerComponents.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VNKContentSource;
class VNKDVRModel;
class VNKLiveChannelPlaybackConflictResolver;
class VNKMediaGrabOperationModel;
class VNKMediaSelectionOptions;
class VNKMediaSubscriptionModel;

class VNKPlayQueueLiveStrategy : public platform::runtime::Object, public VNKPlayQueueStrategy, public VNKActivityControllerDelegate {
    VN_CLASS(VNKPlayQueueLiveStrategy, Object)

    // The resolver lives with the players, above the queues: whoever owns it installs how one is
    // made (the handler hears YES when an operation was cancelled, NO when the user ignored it).
    using ConflictResolverMaker = std::function<std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>(
        const std::shared_ptr<VNKContentSource>& contentSource, const std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>& operations,
        std::function<void(bool resolved)> resolutionHandler)>;
    static void setConflictResolverMaker(ConflictResolverMaker maker);
    // A tune answer that no queue will play (its play was called off while the tune was on its
    // way) still made a subscription that holds a tuner: it is deleted on the server unless a live
    // queue plays that very subscription (tuning the channel it plays answers with it).
    static void deleteSubscriptionUnlessHeld(const std::shared_ptr<VNKContentSource>& contentSource,
                                             const std::shared_ptr<VNKMediaSubscriptionModel>& subscription);

    VNKPlayQueueLiveStrategy(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKDVRModel> DVR,
                             std::string channelIdentifier, std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription,
                             std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions);
    // Watches the tune activity and the source's airing events.
    void init() override;
    // Deletes the subscription on the server, once.
    ~VNKPlayQueueLiveStrategy() override;

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKDVRModel>& DVR() const { return DVR_; }
    const std::string& channelIdentifier() const { return channelIdentifier_; }
    const std::shared_ptr<VNKMediaSubscriptionModel>& mediaSubscription() const { return mediaSubscription_; }
    void setMediaSubscription(std::shared_ptr<VNKMediaSubscriptionModel> subscription);
    const std::shared_ptr<platform::runtime::Object>& mediaSubscriptionParent() const { return mediaSubscriptionParent_; }
    const std::shared_ptr<VNKActivityController>& activityController() const { return activityController_; }
    bool currentlyHandlingConflicts() const { return currentlyHandlingConflicts_; }
    bool didIgnoreConflicts() const { return didIgnoreConflicts_; }

    // VNKPlayQueueStrategy
    VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t, bool, VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool, bool, VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr&, VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr&, bool, VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr&, const VNKPlayQueueMetadataPtr&,
                                                   VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr&, VNKPlayQueueCompletion completion) override {
        return done(completion);
    }
    VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    bool hasPreviousPage() const override { return false; }
    bool hasNextPage() const override { return false; }
    bool canShuffle() const override { return false; }
    bool canModify() const override { return false; }
    bool isVirtual() const override { return true; }
    bool isLive() const override { return true; }
    bool shuffle() const override { return false; }
    int64_t repeat() const override { return 0; }
    std::optional<std::string> iden() const override { return std::nullopt; }
    int64_t totalCount() const override { return 1; }
    int64_t version() const override { return 0; }
    std::optional<std::string> lastAddedItemIden() const override { return std::nullopt; }
    VNKPlayQueueContainerPtr container() const override { return container_; }
    std::optional<std::string> path() const override { return std::nullopt; }
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const override { return {currentObject_}; }
    VNKPlayQueueMetadataPtr currentObject() const override { return currentObject_; }
    void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) override { currentObject_ = entry; }
    std::vector<VNKMetadataPtr> timelineMetadata() const override;
    VNKMetadataPtr currentTimelineMetadata() const override;
    double timelineOffset() const override { return timelineOffset_; }
    void setTimelineOffset(double offset) override;
    std::vector<VNKMetadataPtr> alsoAiringMetadata() const override;
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions() const override { return mediaSelectionOptions_; }

    // VNKActivityControllerDelegate
    void activityControllerActivityDidUpdateInformation(VNKActivityController& controller) override;

private:
    std::shared_ptr<VNKPlayQueueLiveStrategy> self() { return std::static_pointer_cast<VNKPlayQueueLiveStrategy>(shared_from_this()); }
    static VNKPlayQueueTaskPtr done(const VNKPlayQueueCompletion& completion) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    void configureActivity();
    void awaitActivity(VNKServerDevice& server, const std::string& UUID);
    void attachActivity(const VNKActivityPtr& activity);
    void configureObservation();
    void handleConflicts();
    void notifyDidUpdate();

    const std::shared_ptr<VNKContentSource> contentSource_;
    const std::shared_ptr<VNKDVRModel> DVR_;
    const std::string channelIdentifier_;
    const std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions_;
    std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription_;
    std::shared_ptr<platform::runtime::Object> mediaSubscriptionParent_;
    // What the strategy counts itself a holder of (server and subscription key).
    std::string heldSubscription_;
    std::shared_ptr<VNKActivityController> activityController_;
    // The tune activity's beginnings: the first can come after the tune answer, and a later one
    // brings a new object for the same activity.
    platform::foundation::NotificationToken activityBeginObservation_;
    VNKPlayQueueMetadataPtr currentObject_;
    VNKPlayQueueContainerPtr container_;
    double timelineOffset_ = 0;
    VNKAnswerOrder retunes_;
    bool currentlyHandlingConflicts_ = false;
    bool didIgnoreConflicts_ = false;
};
