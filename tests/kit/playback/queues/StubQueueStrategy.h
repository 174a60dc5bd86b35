/*
 * Answers a play queue's questions from plain public fields, so a test can put the queue into a
 * state without a server or a real list. The task methods return null and drop their completion
 * handler uncalled, so a caller waiting for an answer gets none. Only the repeat and current-entry
 * setters change anything; the other edits leave the fields as they were. What the test writes
 * into a field shows up in the matching getter at the next call, with no notification from here.
 */
#pragma once
// A play-queue strategy whose entries, current entry, repeat mode, identifier, container, count,
// version and capabilities the test sets; edits only store what they are given.

#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct StubQueueStrategy : VNKPlayQueueStrategy {
    VNKPlayQueueTaskPtr refreshWithCompletionHandler(VNKPlayQueueCompletion) override { return nullptr; }
    VNKPlayQueueTaskPtr loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion) override { return nullptr; }
    VNKPlayQueueTaskPtr loadNextPageWithCompletionHandler(VNKPlayQueueCompletion) override { return nullptr; }
    // The value takes effect at once and the notify flag is ignored, so repeat() reads the new
    // value as soon as this returns.
    VNKPlayQueueTaskPtr setRepeatNotifyingServerWithCompletionHandler(int64_t value, bool, VNKPlayQueueCompletion) override {
        repeatValue = value;
        return nullptr;
    }
    VNKPlayQueueTaskPtr setShuffleNotifyingServerWithCompletionHandler(bool, bool, VNKPlayQueueCompletion) override { return nullptr; }
    // Writes the same field as setCurrentObject. Neither checks that the entry is one of
    // `entries`, and null clears it.
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion) override {
        current = entry;
        return nullptr;
    }
    VNKPlayQueueTaskPtr addPlayNextCompletionHandler(const VNKMetadataPtr&, bool, VNKPlayQueueCompletion) override { return nullptr; }
    VNKPlayQueueTaskPtr moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr&, const VNKPlayQueueMetadataPtr&,
                                                   VNKPlayQueueCompletion) override {
        return nullptr;
    }
    VNKPlayQueueTaskPtr removeCompletionHandler(const VNKPlayQueueMetadataPtr&, VNKPlayQueueCompletion) override { return nullptr; }
    VNKPlayQueueTaskPtr clearWithCompletionHandler(VNKPlayQueueCompletion) override { return nullptr; }
    bool hasPreviousPage() const override { return false; }
    bool hasNextPage() const override { return false; }
    bool canShuffle() const override { return editable; }
    bool canModify() const override { return editable; }
    bool isVirtual() const override { return virtualQueue; }
    bool isLive() const override { return false; }
    bool shuffle() const override { return false; }
    int64_t repeat() const override { return repeatValue; }
    std::optional<std::string> iden() const override { return id; }
    // With three entries and no total this gives 3; with a total of 50 it gives 50, as for a queue
    // that holds one page of a longer list. A total of 0 counts as set and gives 0.
    int64_t totalCount() const override { return total.value_or(int64_t(entries.size())); }
    int64_t version() const override { return versionValue; }
    std::optional<std::string> lastAddedItemIden() const override { return lastAdded; }
    VNKPlayQueueContainerPtr container() const override { return containerValue; }
    std::optional<std::string> path() const override { return std::nullopt; }
    // Returned by value, so a caller that reorders its copy leaves `entries` alone.
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const override { return entries; }
    VNKPlayQueueMetadataPtr currentObject() const override { return current; }
    void setCurrentObject(const VNKPlayQueueMetadataPtr& entry) override { current = entry; }
    void setTimelineOffset(double) override {}

    std::vector<VNKPlayQueueMetadataPtr> entries;
    VNKPlayQueueMetadataPtr current;
    int64_t repeatValue = 0;
    std::optional<std::string> id;
    VNKPlayQueueContainerPtr containerValue;
    std::optional<int64_t> total;  // none: the entries' count
    // No edit raises this; a test that needs a newer version sets it itself.
    int64_t versionValue = 1;
    std::optional<std::string> lastAdded;
    bool editable = false;  // can shuffle and be modified
    bool virtualQueue = true;
};

}  // namespace vorn::test
