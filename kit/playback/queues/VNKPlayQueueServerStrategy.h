#pragma once
// A queue kept by a media server. The server holds the whole queue, its order, shuffle state and
// up-next area; this side holds one window of entries around the current one, extends it page
// by page (windows of 20) and turns every edit into one call whose answer is the queue's new
// window. Answers are applied only while the strategy belongs to a queue: a replaced strategy's
// answers are dropped and their completions never run.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servers/VNKDeviceBase.h"

inline const std::string VNKPlayQueueServerStrategyErrorDomain = "VNKPlayQueueServerStrategy";
constexpr int64_t VNKPlayQueueServerStrategyErrorEmptyPlayQueue = 1;
// A page was asked for while no entry is loaded to centre it on.
constexpr int64_t VNKPlayQueueServerStrategyErrorNothingToPageFrom = 2;
// An item that no library URI names cannot join a server's queue.
constexpr int64_t VNKPlayQueueServerStrategyErrorCannotAdd = 3;

class VNKPlayQueueServerStrategy : public platform::runtime::Object, public VNKPlayQueueStrategy {
    VN_CLASS(VNKPlayQueueServerStrategy, Object)

    static constexpr int64_t windowSize = 20;

    VNKPlayQueueServerStrategy(std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKURIGenerator> URIGenerator);

    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::shared_ptr<VNKURIGenerator>& URIGenerator() const { return URIGenerator_; }
    const VNKDeviceActivator& deviceActivator() const { return deviceActivator_; }
    std::shared_ptr<VNKContentSource> contentSource() const;
    int64_t contentType() const;
    std::string contentTypeString() const;

    // Creates a queue on the server (POST of the play-queue path with the parameters).
    VNKPlayQueueTaskPtr loadWithContentSourceParameters(const std::shared_ptr<VNKContentSource>& contentSource,
                                                        const std::optional<platform::foundation::Dictionary>& parameters,
                                                        VNKPlayQueueCompletion completion);
    // Loads an existing queue; the server's selected entry becomes current.
    VNKPlayQueueTaskPtr loadWithContentSourceIdentifier(const std::shared_ptr<VNKContentSource>& contentSource,
                                                        const std::optional<std::string>& identifier, VNKPlayQueueCompletion completion);

    static std::string playQueuePathForIdentifierInContentSource(const std::string& identifier, const VNKContentSource& contentSource);
    std::string itemsPath() const;
    std::string pathForItemWithID(const std::string& playQueueItemID) const;
    std::string movePathForItemWithID(const std::string& playQueueItemID) const;
    bool canAdd(const VNKMetadata& metadata) const;
    VNKPlayQueueTaskPtr setCurrentObjectNotifyingServerWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry, bool notifyingServer,
                                                                             VNKPlayQueueCompletion completion);

    // VNKPlayQueueStrategy
    VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                      VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                       VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                              VNKPlayQueueCompletion completion) override {
        return setCurrentObjectNotifyingServerWithCompletionHandler(entry, true, std::move(completion));
    }
    VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                     VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry, const VNKPlayQueueMetadataPtr& after,
                                                   VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    bool hasPreviousPage() const override { return hasPreviousPage_; }
    bool hasNextPage() const override { return hasNextPage_; }
    bool canShuffle() const override { return !lastAddedItemIden_; }
    bool canModify() const override { return true; }
    bool isVirtual() const override { return false; }
    bool isLive() const override { return false; }
    bool shuffle() const override { return shuffle_; }
    int64_t repeat() const override { return repeat_; }
    std::optional<std::string> iden() const override { return iden_; }
    int64_t totalCount() const override { return totalCount_; }
    int64_t version() const override { return version_; }
    std::optional<std::string> lastAddedItemIden() const override { return lastAddedItemIden_; }
    VNKPlayQueueContainerPtr container() const override { return container_; }
    std::optional<std::string> path() const override;
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const override { return allObjects_; }
    VNKPlayQueueMetadataPtr currentObject() const override { return currentObject_; }
    void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) override {
        if (entry != currentObject_) changeQueueValueForKey("currentObject", [&] { currentObject_ = entry; });
    }
    void setTimelineOffset(double) override;

    std::string description() const override;

private:
    // Whether an edit's answer is to be checked for the entry that plays, and whether the edit
    // keeps the entries' identifiers or fills the queue anew under new ones.
    enum class FollowPlaying { No, SameIdentifiers, NewIdentifiers };

    std::shared_ptr<VNKPlayQueueServerStrategy> self() { return std::static_pointer_cast<VNKPlayQueueServerStrategy>(shared_from_this()); }
    VNKPlayQueueTaskPtr updateWithContentSource(const std::shared_ptr<VNKContentSource>& contentSource, const std::string& method,
                                                const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                                                bool forceNew, VNKPlayQueueCompletion completion, FollowPlaying follow = FollowPlaying::No);
    bool answerMissesPlayingEntry(const VNKPlayQueueContainer& container) const;
    void findPlayingEntry(const VNKPlayQueueContainerPtr& answer, const VNKPlayQueueTaskPtr& task, FollowPlaying follow,
                          VNKPlayQueueCompletion completion);
    void updateWithContainer(const VNKPlayQueueContainerPtr& container, bool forceNew);
    void addPageFromContainer(const VNKPlayQueueContainerPtr& page, bool isNextPage);
    void copyQueueInformation(const VNKPlayQueueContainer& container);
    VNKPlayQueueTaskPtr loadPage(bool isNextPage, VNKPlayQueueCompletion completion);
    void cancelPageLoads();
    void didUpdate();
    bool contains(const VNKPlayQueueMetadataPtr& entry) const;

    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNKURIGenerator> URIGenerator_;
    VNKDeviceActivator deviceActivator_;
    VNKPlayQueueContainerPtr container_;
    std::vector<VNKPlayQueueMetadataPtr> allObjects_;
    VNKPlayQueueMetadataPtr currentObject_;
    std::optional<std::string> iden_;
    int64_t version_ = platform::NotFound;
    int64_t totalCount_ = 0;
    std::optional<std::string> lastAddedItemIden_;
    bool shuffle_ = false;
    int64_t repeat_ = 0;
    bool hasPreviousPage_ = false, hasNextPage_ = false;
    std::weak_ptr<VNKNetworkTask> loadPreviousPageTask_, loadNextPageTask_;
    // Counts the whole answers applied: a page continues only the window it was asked of.
    uint64_t windowGeneration_ = 0;
    // Edits are not serialised: two quick ones may be answered in either order.
    VNKAnswerOrder updates_;
    // Counts the entries made current here rather than by an answer: a whole-queue answer asked
    // for before the latest of them names the server's older selection.
    uint64_t currentChoices_ = 0;
    bool takingAnswer_ = false;
};
