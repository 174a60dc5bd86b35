/*
 * Declares a queue strategy that answers from its own memory. shuffle_ selects which of two lists
 * is in force, and the count, the object list and the edits follow that choice. Operations that
 * take a completion hand it to done, which calls it before the method returns, so callers must be
 * ready for it to run inside their own call. Adding an item sets lastAddedItemIden_, which turns
 * canShuffle to false.
 */
#pragma once
// A queue whose list lives only on the device: filled once from a container and/or a start
// item, then edited in memory. Nothing is sent; every operation completes at once with no task
// and no error. Items are numbered "0", "1", ... in their unshuffled order, and every added item
// gets the next number.

#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servers/VNKDeviceBase.h"

#include <functional>

class VNKPlayQueueVirtualStrategy : public platform::runtime::Object, public VNKPlayQueueStrategy {
    VN_CLASS(VNKPlayQueueVirtualStrategy, Object)

    // An index in [0, count): the pick of the shuffle.
    using RandomIndex = std::function<size_t(size_t count)>;
    // Tests make the shuffle's picks theirs; null restores the process's random source.
    static void setRandomIndexSource(RandomIndex source);

    VNKPlayQueueVirtualStrategy() = default;

    void populateWithContainerMetadata(const std::shared_ptr<VNKContainer>& container, const VNKMetadataPtr& metadata);
    const std::vector<VNKPlayQueueMetadataPtr>& allObjectsOriginal() const { return allObjectsOriginal_; }
    const std::vector<VNKPlayQueueMetadataPtr>& allObjectsShuffled() const { return allObjectsShuffled_; }
    // Holds the device of the container the queue was last filled from, or no device when there
    // was none.
    const VNKDeviceActivator& deviceActivator() const { return deviceActivator_; }

    // VNKPlayQueueStrategy
    VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    // The whole list is in memory, so there is no page to load; this agrees with hasPreviousPage
    // and hasNextPage.
    VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) override { return done(completion); }
    VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                      VNKPlayQueueCompletion completion) override;
    void setRepeat(int64_t repeat);
    VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                       VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                              VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                     VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry, const VNKPlayQueueMetadataPtr& after,
                                                   VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion) override;
    VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion completion) override;
    bool hasPreviousPage() const override { return false; }
    bool hasNextPage() const override { return false; }
    // True until an item has been added by addPlayNextCompletionHandler. The shuffle setter does
    // not ask this itself, so that is up to its callers.
    bool canShuffle() const override { return !lastAddedItemIden_; }
    bool canModify() const override { return true; }
    bool isVirtual() const override { return true; }
    bool isLive() const override { return false; }
    bool shuffle() const override { return shuffle_; }
    int64_t repeat() const override { return repeat_; }
    std::optional<std::string> iden() const override { return std::nullopt; }
    // Counts the list in force. allObjects returns a vector by value, so this copies the list to
    // measure it.
    int64_t totalCount() const override { return int64_t(allObjects().size()); }
    int64_t version() const override { return 0; }
    std::optional<std::string> lastAddedItemIden() const override { return lastAddedItemIden_; }
    VNKPlayQueueContainerPtr container() const override { return container_; }
    std::optional<std::string> path() const override { return std::nullopt; }
    // The caller gets its own vector, which later edits leave as it is, but the entries in it are
    // shared with the queue.
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const override { return shuffle_ ? allObjectsShuffled_ : allObjectsOriginal_; }
    VNKPlayQueueMetadataPtr currentObject() const override { return currentObject_; }
    // Compares pointers, so an equal but different object still replaces the current one.
    void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) override {
        if (entry != currentObject_) changeQueueValueForKey("currentObject", [&] { currentObject_ = entry; });
    }
    void setTimelineOffset(double) override;

private:
    // Has to come last in an operation: the completion runs right here and may call back into the
    // queue, which must already be in its new state. The null return stands for no task.
    static VNKPlayQueueTaskPtr done(const VNKPlayQueueCompletion& completion) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    // Gives a reference for editing in place. It stays with the list chosen at the call, so fetch
    // it anew after shuffle_ changes.
    std::vector<VNKPlayQueueMetadataPtr>& listInForce() { return shuffle_ ? allObjectsShuffled_ : allObjectsOriginal_; }
    void didUpdate();

    VNKPlayQueueContainerPtr container_;
    // The entries are shared between the two orders, so a change to an entry shows in both.
    std::vector<VNKPlayQueueMetadataPtr> allObjectsOriginal_, allObjectsShuffled_;
    bool shuffle_ = false;
    int64_t repeat_ = 0;
    VNKPlayQueueMetadataPtr currentObject_;
    // Empty until the first add. It marks the place behind which the next plain add goes.
    std::optional<std::string> lastAddedItemIden_;
    // The highest number given so far, or NotFound when none was. Removing an entry does not lower
    // it, so its number is not given out again.
    int64_t maxItemIden_ = platform::NotFound;
    VNKDeviceActivator deviceActivator_;
};
