/*
 * Builds a play queue from copies of media items and edits it in memory, keeping one list in
 * original order and one in shuffled order. populateWithContainerMetadata fills the original list,
 * numbers its entries and chooses the current one; the shuffled list is rebuilt each time shuffle
 * is turned on. Additions and moves work on the list that shuffle_ puts in force, while removal
 * and clearing touch both. An edit changes the lists first, then calls didUpdate, then runs the
 * completion. Shuffle picks come from one process-wide random source that all queues share.
 */
#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/servers/VNKServer.h"
#include "platform/runtime/Assert.h"

#include <map>
#include <mutex>
#include <random>

using platform::NotFound;

namespace {

// Guards gRandomIndex and the engine inside randomIndex. It is held while an injected source runs,
// so that source must not call setRandomIndexSource, which would lock the same non-recursive mutex
// again.
std::mutex gRandomMutex;
VNKPlayQueueVirtualStrategy::RandomIndex gRandomIndex;

// The count must be at least 1: with 0 the modulo would divide by zero, and count - 1 would wrap
// to the largest size_t. pickedInRandomOrder keeps to this by asking only while entries are left.
size_t randomIndex(size_t count) {
    std::lock_guard lock(gRandomMutex);
    // The modulo keeps an injected source in range: an answer of 7 with 5 entries left becomes 2.
    if (gRandomIndex) return gRandomIndex(count) % count;
    // Seeded once, at the first call without an injected source. Each draw changes the engine's
    // state, so the draw has to stay under the lock too.
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<size_t>(0, count - 1)(engine);
}

// Finds the first entry that is the same object or equal by isEqualToMetadata, so a caller may
// pass another object that stands for the same item. Among duplicates the earliest wins.
int64_t indexOf(const std::vector<VNKPlayQueueMetadataPtr>& list, const VNKPlayQueueMetadataPtr& entry) {
    if (!entry) return NotFound;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == entry || (list[i] && list[i]->isEqualToMetadata(*entry))) return int64_t(i);
    return NotFound;
}

// The entries in random order, each pick taking its equals out of what remains. A whole music
// library can be queued: a pick is found by its rank among the entries left in a counting tree and
// compared only with those that may equal it (its key's, and those without a key), where striking
// out its equals by a pass over all that remain grew with the square of the queue.
std::vector<VNKPlayQueueMetadataPtr> pickedInRandomOrder(const std::vector<VNKPlayQueueMetadataPtr>& remaining) {
    // The entries must not be null, as their keys are read without a check.
    const size_t count = remaining.size();
    // Indices start at 1, and tree[i] covers the i & -i positions that end at position i - 1. Five
    // entries give tree[1] to tree[5] the counts 1, 2, 1, 4, 1, so tree[4] stands for positions 0
    // to 3.
    std::vector<size_t> tree(count + 1, 0);  // counts of entries left, by ranges of positions
    for (size_t i = 1; i <= count; ++i) {
        tree[i] += 1;
        // Passing each count on to its parent builds the tree in one pass. A count is complete
        // when its turn comes, because what feeds it has smaller indices.
        if (const size_t parent = i + (i & -i); parent <= count) tree[parent] += tree[i];
    }
    // The largest power of two within count, the first step of the descent below: 4 for five
    // entries.
    size_t top = 1;
    while (top * 2 <= count) top *= 2;
    // The position of the entry that has `rank` entries left before it.
    auto positionOfRank = [&](size_t rank) {
        // Skips a whole range whenever it holds no more entries than the rank still to pass. With
        // five entries and position 1 taken, rank 2 refuses step 4 (3 left there), passes step 2
        // (1 left), passes step 1 (1 left) and ends at position 3, the third of 0, 2, 3, 4.
        size_t position = 0;
        for (size_t step = top; step; step /= 2)
            if (position + step <= count && tree[position + step] <= rank) {
                position += step;
                rank -= tree[position];
            }
        return position;
    };
    std::vector<bool> taken(count, false);
    size_t left = count;
    // Must run once per position, since a second call would lower left and the counts again;
    // takeEquals checks taken for that reason.
    auto take = [&](size_t position) {
        taken[position] = true;
        --left;
        // Lowers each range that holds the position: taking position 1 of five changes tree[2] and
        // tree[4].
        for (size_t i = position + 1; i <= count; i += i & -i) tree[i] -= 1;
    };
    // Positions stay in these groups after they are taken, so a group may list entries that are
    // already gone.
    std::map<std::string, std::vector<size_t>> withKey;
    std::vector<size_t> withoutKey;
    for (size_t i = 0; i < count; ++i) {
        if (remaining[i]->key)
            withKey[*remaining[i]->key].push_back(i);
        else
            withoutKey.push_back(i);
    }
    // For a pick without a key, which is compared with keyed and unkeyed entries alike.
    std::vector<size_t> everyone(count);
    for (size_t i = 0; i < count; ++i) everyone[i] = i;

    std::vector<VNKPlayQueueMetadataPtr> picked;
    picked.reserve(count);
    // Ends only if an entry equals itself under isEqualToMetadata, so that each round takes out at
    // least the pick.
    while (left > 0) {
        const auto& entry = remaining[positionOfRank(randomIndex(left))];
        picked.push_back(entry);
        auto takeEquals = [&](const std::vector<size_t>& candidates) {
            for (size_t i : candidates)
                if (!taken[i] && remaining[i]->isEqualToMetadata(*entry)) take(i);
        };
        if (!entry->key) {
            takeEquals(everyone);
            continue;
        }
        takeEquals(withKey[*entry->key]);
        takeEquals(withoutKey);
    }
    return picked;
}

// A live item from a live TV provider passes without being streamable, but media metadata is
// required in both cases.
bool isPlayable(const VNKMetadata& item) {
    return (item.isStreamable() || (item.isFromLiveTVProvider() && item.isLive())) && item.isMediaMetadata();
}

// Works from a copy of the item, then sets the content source, container path and container
// parameters on the entry explicitly. The number is left to the caller, because it depends on the
// place in the queue.
VNKPlayQueueMetadataPtr entryFor(const VNKMetadata& item) {
    auto copy = std::static_pointer_cast<VNKMetadata>(item.copy());
    auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*copy);
    entry->setContentSource(copy->contentSource());
    entry->setContainerPath(copy->containerPath());
    entry->setContainerParameters(copy->containerParameters());
    return entry;
}

}  // namespace

// Shares the lock with randomIndex, so the source can't change during a pick. It can change
// between two picks of one shuffle, as each pick locks anew.
void VNKPlayQueueVirtualStrategy::setRandomIndexSource(RandomIndex source) {
    std::lock_guard lock(gRandomMutex);
    gRandomIndex = std::move(source);
}

// Replaces the whole queue. The order matters: the start is looked up first, then the old state is
// dropped, the container is built, the entries are numbered, and only then is the current entry
// set and the update announced.
void VNKPlayQueueVirtualStrategy::populateWithContainerMetadata(const std::shared_ptr<VNKContainer>& container,
                                                                const VNKMetadataPtr& metadata) {
    auto queue = playQueue();
    VNK_PARAMETER_ASSERT_TEXT(container || metadata, "container || metadata");
    VNK_PARAMETER_ASSERT_TEXT(!metadata || (queue && queue->metadataHasValidType(*metadata)),
                              "metadata == nil || [self.playQueue metadataHasValidType:metadata]");
    // Without a container, the item's own container supplies the list, so a lone item can still
    // bring its siblings into the queue.
    auto source = container ? container : (metadata ? std::dynamic_pointer_cast<VNKContainer>(metadata->container()) : nullptr);
    // Unset means there is no source, and the item is queued alone; set but empty means the source
    // has nothing playable, and nothing is queued unless the item is a trailer.
    std::optional<std::vector<VNKMetadataPtr>> candidates;
    if (source) {
        candidates.emplace();
        for (auto& child : source->metadata())
            if (auto item = std::dynamic_pointer_cast<VNKMetadata>(child); item && isPlayable(*item)) candidates->push_back(item);
    }
    std::vector<std::shared_ptr<VNKDeviceBase>> devices;
    if (auto device = std::dynamic_pointer_cast<VNKDeviceBase>(source ? source->device() : nullptr)) devices.push_back(device);
    deviceActivator_.setDevices(std::move(devices));

    // An index into candidates that also fits items, since those are made one for one in the same
    // order. It stays NotFound when the item is not among the playable ones.
    int64_t start = NotFound;
    if (metadata && candidates)
        for (size_t i = 0; i < candidates->size(); ++i)
            if ((*candidates)[i]->isEqualToMetadata(*metadata)) {
                start = int64_t(i);
                break;
            }

    if (shuffle_) changeQueueValueForKey("shuffle", [this] { shuffle_ = false; });
    maxItemIden_ = NotFound;
    container_.reset();
    allObjectsOriginal_.clear();
    allObjectsShuffled_.clear();
    // Cleared directly, so that setCurrentObject below compares against null and announces the
    // first entry of the new queue.
    currentObject_.reset();

    if (source) {
        auto copy = VNKModel::createWithModel<VNKContainer>(*source);
        container_ = VNKModel::createWithModel<VNKPlayQueueContainer>(*copy);
    } else {
        container_ = VNKPlayQueueContainer::create();
    }
    // For content source, path and parameters alike, the source's own value wins and the item's
    // fills the gap.
    container_->setContentSource(source && source->contentSource() ? source->contentSource()
                                                                   : (metadata ? metadata->contentSource() : nullptr));
    container_->setPath(source && source->path() ? source->path() : (metadata ? metadata->containerPath() : std::nullopt));
    container_->setParameters(source && source->parameters() ? source->parameters()
                                                             : (metadata ? metadata->containerParameters() : std::nullopt));

    std::vector<VNKPlayQueueMetadataPtr> items;
    // A trailer plays alone, even when its container lists more; start is set to 0 to match the
    // one-entry list.
    if (metadata && metadata->isExtra() && metadata->extraType == VNKExtraTypeTrailer) {
        items.push_back(entryFor(*metadata));
        start = 0;
    } else if (!candidates) {
        if (metadata) items.push_back(entryFor(*metadata));
    } else {
        for (auto& item : *candidates) items.push_back(entryFor(*item));
    }
    std::vector<VNKModelPtr> children(items.begin(), items.end());
    container_->setChildren(std::move(children));
    // Three items get "0", "1" and "2" and leave maxItemIden_ at 2, so the first one added later
    // becomes "3".
    for (size_t i = 0; i < items.size(); ++i) items[i]->setPlayQueueItemID(std::to_string(i));
    allObjectsOriginal_ = items;
    if (!items.empty()) maxItemIden_ = int64_t(items.size()) - 1;

    // Playback begins at the first entry unless the start item was found.
    VNKPlayQueueMetadataPtr current = items.empty() ? nullptr : items.front();
    if (start != NotFound && start < int64_t(items.size())) {
        current = items[size_t(start)];
        // The resume point the caller passed wins over the container's copy.
        if (metadata) current->setViewOffset(metadata->viewOffset);
    }
    setCurrentObject(current);
    didUpdate();
}

VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                                                VNKPlayQueueCompletion completion) {
    // Callers must not wait for a completion when they set the current value.
    if (shuffle == shuffle_) return nullptr;
    // shuffle_ has to change before didUpdate, because it decides which list allObjects hands out.
    changeQueueValueForKey("shuffle", [&] { shuffle_ = shuffle; });
    if (shuffle) {
        if (notifyingServer) {
            std::vector<VNKPlayQueueMetadataPtr> shuffled, remaining;
            // The current entry leads the shuffled order and its equals are left out of the draw,
            // so everything drawn still lies ahead of it.
            if (currentObject_) shuffled.push_back(currentObject_);
            for (auto& entry : allObjectsOriginal_)
                if (!currentObject_ || !entry->isEqualToMetadata(*currentObject_)) remaining.push_back(entry);
            for (auto& entry : pickedInRandomOrder(remaining)) shuffled.push_back(entry);
            allObjectsShuffled_ = std::move(shuffled);
        } else {
            // Without notifyingServer nothing is drawn: the shuffled list starts as the original
            // order.
            allObjectsShuffled_ = allObjectsOriginal_;
        }
    }
    didUpdate();
    return done(completion);
}

VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool,
                                                                                               VNKPlayQueueCompletion completion) {
    setRepeat(repeat);
    return done(completion);
}

void VNKPlayQueueVirtualStrategy::setRepeat(int64_t repeat) {
    if (repeat == repeat_) return;
    changeQueueValueForKey("repeat", [&] { repeat_ = repeat; });
    didUpdate();
}

// Compares by isEqual, where the plain setCurrentObject compares pointers, and also tells the
// queue through notifyCurrentObjectDidChange. An equal entry changes nothing, but the completion
// still runs.
VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                                       VNKPlayQueueCompletion completion) {
    const bool same =
        (!entry && !currentObject_) || (entry && currentObject_ && (entry == currentObject_ || entry->isEqual(*currentObject_)));
    if (!same) {
        changeQueueValueForKey("currentObject", [&] { currentObject_ = entry; });
        if (auto queue = playQueue()) queue->notifyCurrentObjectDidChange();
    }
    return done(completion);
}

// playNext puts the item right behind the current entry; otherwise it goes behind the item added
// last. From a, b, c with a current, adding x and then y gives a, x, y, b, c, while playNext for y
// gives a, y, x, b, c.
VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                                              VNKPlayQueueCompletion completion) {
    if (!metadata) return done(completion);
    maxItemIden_ = maxItemIden_ == NotFound ? 0 : maxItemIden_ + 1;
    auto entry = entryFor(*metadata);
    entry->setPlayQueueItemID(std::to_string(maxItemIden_));
    auto& list = listInForce();
    const int64_t currentIndex = indexOf(list, currentObject_);
    VNK_PARAMETER_ASSERT_TEXT(currentIndex != NotFound, "currentObjectIndex != NSNotFound");
    // Without a current entry in the list the item goes to the end.
    int64_t addToIndex = currentIndex == NotFound ? int64_t(list.size()) : currentIndex + 1;
    // The up-next area ends at the item added last only while that item still lies ahead:
    // once playback has gone past it, chaining behind it would put the new item where playing
    // on never reaches it.
    if (!playNext && lastAddedItemIden_) {
        // If the item added last is no longer in the list, the place behind the current entry
        // stands.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->playQueueItemID() == lastAddedItemIden_) {
                if (currentIndex == NotFound || int64_t(i) >= currentIndex) addToIndex = int64_t(i) + 1;
                break;
            }
    }
    list.insert(list.begin() + addToIndex, entry);
    // Set for playNext too, so a later plain add follows that item.
    lastAddedItemIden_ = entry->playQueueItemID();
    didUpdate();
    return done(completion);
}

VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                            const VNKPlayQueueMetadataPtr& after,
                                                                            VNKPlayQueueCompletion completion) {
    auto& list = listInForce();
    // Both places are looked up before anything is erased, so they refer to the same list.
    const int64_t metadataIndex = indexOf(list, entry);
    const int64_t afterMetadataIndex = indexOf(list, after);
    VNK_PARAMETER_ASSERT_TEXT(metadataIndex != NotFound, "metadataIndex != NSNotFound");
    VNK_PARAMETER_ASSERT_TEXT(afterMetadataIndex != NotFound, "afterMetadataIndex != NSNotFound");
    if (metadataIndex == NotFound || afterMetadataIndex == NotFound) return done(completion);
    // Behind itself is where the item already is: taking it out first would shift it one place
    // down, or past the end when it is the last.
    if (metadataIndex == afterMetadataIndex) {
        didUpdate();
        return done(completion);
    }
    auto moved = list[size_t(metadataIndex)];
    list.erase(list.begin() + metadataIndex);
    // Erasing an earlier item shifts the target down by one. In a, b, c, d, moving a behind c
    // gives index 2 and b, c, a, d; moving d behind a gives index 1 and a, d, b, c.
    const int64_t to = afterMetadataIndex > metadataIndex ? afterMetadataIndex : afterMetadataIndex + 1;
    list.insert(list.begin() + to, moved);
    didUpdate();
    return done(completion);
}

VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                         VNKPlayQueueCompletion completion) {
    auto& list = listInForce();
    const int64_t metadataIndex = indexOf(list, entry);
    VNK_PARAMETER_ASSERT_TEXT(metadataIndex != NotFound, "metadataIndex != NSNotFound");
    if (metadataIndex != NotFound) {
        // Keeps the stored entry, which may be another object than the one passed in. The erase
        // below compares pointers, so it takes out this very entry and leaves mere equals alone.
        const auto removed = list[size_t(metadataIndex)];
        list.erase(list.begin() + metadataIndex);
        // Both orders hold the same entries: one removed in shuffled order would come back when
        // shuffle is turned off, and in every shuffle after.
        auto& other = shuffle_ ? allObjectsOriginal_ : allObjectsShuffled_;
        std::erase(other, removed);
    }
    didUpdate();
    return done(completion);
}

// Keeps the current entry, if there is one, as the only item in both orders. maxItemIden_ is not
// reset, so numbers given before are not used again.
VNKPlayQueueTaskPtr VNKPlayQueueVirtualStrategy::clearWithCompletionHandler(VNKPlayQueueCompletion completion) {
    allObjectsOriginal_.clear();
    if (currentObject_) allObjectsOriginal_.push_back(currentObject_);
    allObjectsShuffled_ = allObjectsOriginal_;
    didUpdate();
    return done(completion);
}

void VNKPlayQueueVirtualStrategy::setTimelineOffset(double) {
    VNK_ASSERT(false, "Virtual play queue strategies do not support timeline offsets.");
}

// Does nothing when no queue is attached.
void VNKPlayQueueVirtualStrategy::didUpdate() {
    if (auto queue = playQueue()) queue->notifyDidUpdate();
}
