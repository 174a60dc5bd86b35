// Watch state of items and the process-wide pool of live items. The same library item usually
// lives as several objects at once (a hub, a grid, a detail page, a play queue); a change of its
// view count, watched-episode count or rating made on one of them reaches the others, and an
// episode's change reaches its seasons and show. The pool never keeps an item alive.

#include "kit/model/VNKMetadata.h"

#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

using platform::foundation::Value;

namespace {

// Members held without being retained and compared by identity; released members drop out.
class VNKWeakItemSet {
public:
    // False once no member is left.
    bool prune() {
        std::erase_if(members_, [](const std::weak_ptr<VNKMetadata>& w) { return w.expired(); });
        return !members_.empty();
    }
    void add(const VNKMetadataPtr& item) {
        // Pruning on insertion keeps a key whose items come and go from growing without bound.
        prune();
        // Compared by owner, never through a strong copy: a copy made here could be the item's
        // last one when another thread lets go of it meanwhile, and the item would then end
        // here, inside the pool's lock its own ending takes.
        for (auto& member : members_) {
            if (!member.owner_before(item) && !item.owner_before(member)) return;
        }
        members_.push_back(item);
    }
    std::vector<VNKMetadataPtr> snapshot() const {
        std::vector<VNKMetadataPtr> out;
        out.reserve(members_.size());
        for (auto& member : members_) {
            if (auto strong = member.lock()) out.push_back(std::move(strong));
        }
        return out;
    }

private:
    std::vector<std::weak_ptr<VNKMetadata>> members_;
};

struct VNKItemPool {
    std::mutex mutex;  // held only for lookups and copies, never while a block runs
    std::unordered_map<std::string, VNKWeakItemSet> items;
    std::unordered_map<std::string, VNKWeakItemSet> parents;
};

VNKItemPool& itemPool() {
    static VNKItemPool* shared = new VNKItemPool;  // lives to the end of the process
    return *shared;
}

std::string poolKeyWithoutChildren(const std::optional<std::string>& key) {
    if (!key) return {};
    static const std::string children = "/children";
    std::string out = *key;
    // A list of an item's children asked with options (its unwatched ones, "?unwatched=1") still
    // names that item; the lists of unwatched shows and seasons key them so.
    if (const size_t query = out.find('?'); query != std::string::npos && std::string_view(out).substr(0, query).ends_with(children))
        out.erase(query);
    for (size_t at = out.find(children); at != std::string::npos; at = out.find(children, at)) out.erase(at, children.size());
    return out;
}

bool isTrackedMetadataType(VNKMetadataType type) {
    const auto& tracked = VNKMetadata::trackedTypes();
    return std::find(tracked.begin(), tracked.end(), type) != tracked.end();
}

int64_t clampWatchedCount(int64_t value, int64_t leafCount) { return std::max<int64_t>(0, std::min(value, leafCount)); }

}  // namespace

// MARK: View state

VNKViewState VNKMetadata::viewState() const {
    if (isDirectory()) {
        int64_t viewed = viewedLeafCount();
        // More watched than listed happens to a copy read before new episodes arrived when a
        // fresher copy is marked: every episode it knows is watched.
        if (leafCount == viewed || (viewed > 0 && viewed > leafCount)) return VNKViewState::Viewed;
        return viewed <= 0 ? VNKViewState::Unviewed : VNKViewState::InProgress;
    }
    bool watched = viewOffset > 0 && viewOffset >= 0.9 * duration;
    if (!watched && viewOffset > 60) return VNKViewState::InProgress;
    if (viewCount() > 0 || watched) return VNKViewState::Viewed;
    return VNKViewState::Unviewed;
}

// MARK: Pool

std::string VNKMetadata::objectPoolKeyForMetadata(const VNKMetadata& item) { return poolKeyWithoutChildren(item.key); }

std::string VNKMetadata::objectPoolParentKeyForMetadata(const VNKMetadata& item) { return poolKeyWithoutChildren(item.parentKey); }

void VNKMetadata::registerMetadata() {
    if (!isTrackedMetadataType(storedType())) return;
    std::string key = objectPoolKeyForMetadata(*this);
    std::string parentKey = objectPoolParentKeyForMetadata(*this);
    if (VNKIsEmpty(Value(key))) return;
    auto self = std::static_pointer_cast<VNKMetadata>(shared_from_this());
    auto& shared = itemPool();
    std::lock_guard lock(shared.mutex);
    shared.items[key].add(self);
    if (!parentKey.empty()) shared.parents[parentKey].add(self);
    poolKey_ = std::move(key);
    poolParentKey_ = std::move(parentKey);
}

size_t VNKMetadata::numberOfPooledKeys() {
    auto& shared = itemPool();
    std::lock_guard lock(shared.mutex);
    return shared.items.size() + shared.parents.size();
}

// A member left in the pool after its item ended would keep the item's whole allocation (it
// shares one with its count) until the same key is seen again, which for a large library browsed
// once is never: every item of it would stay in memory.
VNKMetadata::~VNKMetadata() {
    if (poolKey_.empty()) return;
    auto& shared = itemPool();
    std::lock_guard lock(shared.mutex);
    for (const auto& entry : {std::pair{&shared.items, &poolKey_}, std::pair{&shared.parents, &poolParentKey_}}) {
        if (entry.second->empty()) continue;
        auto it = entry.first->find(*entry.second);
        if (it != entry.first->end() && !it->second.prune()) entry.first->erase(it);
    }
}

void VNKMetadata::forObjectsMatchingKeyDeviceIdentifierPerformChanges(const std::optional<std::string>& key,
                                                                      const std::optional<std::string>& deviceIdentifier,
                                                                      const PoolBlock& block) {
    commonForObjectsMatchingKeyDeviceIdentifierPerformChangesParentPool(key, deviceIdentifier, block, false);
}

void VNKMetadata::forObjectsMatchingParentKeyDeviceIdentifierPerformChanges(const std::optional<std::string>& key,
                                                                            const std::optional<std::string>& deviceIdentifier,
                                                                            const PoolBlock& block) {
    commonForObjectsMatchingKeyDeviceIdentifierPerformChangesParentPool(key, deviceIdentifier, block, true);
}

void VNKMetadata::commonForObjectsMatchingKeyDeviceIdentifierPerformChangesParentPool(const std::optional<std::string>& key,
                                                                                      const std::optional<std::string>& deviceIdentifier,
                                                                                      const PoolBlock& block, bool parentPool) {
    VNK_PARAMETER_ASSERT(key);
    if (!deviceIdentifier || !key) return;
    std::vector<VNKMetadataPtr> snapshot;
    {
        auto& shared = itemPool();
        std::lock_guard lock(shared.mutex);
        auto& map = parentPool ? shared.parents : shared.items;
        auto it = map.find(*key);
        if (it == map.end()) return;
        snapshot = it->second.snapshot();
    }
    // Outside the pool lock: a block may set fields that propagate and so visit the pool again.
    for (auto& item : snapshot) {
        if (item->deviceIdentifier() == deviceIdentifier && block) block(item);
    }
}

// MARK: Synchronised fields

void VNKMetadata::setValueForKey(const Value& value, const std::string& key) {
    if (key == "viewCount") return setViewCount(value.string() ? vnk_text::longLongValue(*value.string()) : value.intValue());
    if (key == "viewedLeafCount") return setViewedLeafCount(value.string() ? vnk_text::longLongValue(*value.string()) : value.intValue());
    if (key == "userRating") return setUserRating(value.string() ? vnk_text::doubleValue(*value.string()) : value.doubleValue());
    VNKModel::setValueForKey(value, key);
}

int64_t VNKMetadata::viewCount() const {
    std::lock_guard lock(synchronized());
    return viewCount_;
}

int64_t VNKMetadata::viewedLeafCount() const {
    std::lock_guard lock(synchronized());
    return viewedLeafCount_;
}

double VNKMetadata::userRating() const {
    std::lock_guard lock(synchronized());
    return userRating_;
}

void VNKMetadata::setUserRatingSync(double value, bool sync) {
    if (value == userRating()) return;
    if (sync && isTrackedMetadataType(type())) {
        if (auto identifier = deviceIdentifier()) {
            const VNKMetadata* self = this;
            forObjectsMatchingKeyDeviceIdentifierPerformChanges(objectPoolKeyForMetadata(*this), identifier,
                                                                [&](const VNKMetadataPtr& item) {
                                                                    if (item.get() != self) item->setUserRatingSync(value, false);
                                                                });
        }
    }
    std::lock_guard lock(synchronized());
    willChangeValueForKey("userRating");
    userRating_ = value;
    didChangeValueForKey("userRating");
}

void VNKMetadata::setViewCountSync(int64_t value, bool sync) {
    int64_t previous = viewCount();
    if (value == previous) return;
    auto t = type();
    if (sync && (t == VNKMetadataType::Episode || t == VNKMetadataType::Clip || t == VNKMetadataType::Movie)) {
        if (auto identifier = deviceIdentifier()) propagateViewCount(value, previous, *identifier);
    }
    std::lock_guard lock(synchronized());
    willChangeValueForKey("viewCount");
    viewCount_ = value;
    didChangeValueForKey("viewCount");
}

void VNKMetadata::setViewedLeafCountSync(int64_t value, bool sync) {
    int64_t previous = viewedLeafCount();
    if (value == previous) return;
    auto t = type();
    if (sync && (t == VNKMetadataType::Season || t == VNKMetadataType::Show)) {
        if (auto identifier = deviceIdentifier()) propagateViewedLeafCount(value, previous, *identifier);
    }
    std::lock_guard lock(synchronized());
    willChangeValueForKey("viewedLeafCount");
    viewedLeafCount_ = value;
    didChangeValueForKey("viewedLeafCount");
}

void VNKMetadata::propagateViewCount(int64_t value, int64_t previous, const std::string& identifier) {
    const VNKMetadata* self = this;
    forObjectsMatchingKeyDeviceIdentifierPerformChanges(objectPoolKeyForMetadata(*this), identifier, [&](const VNKMetadataPtr& item) {
        if (item.get() != self) item->setViewCountSync(value, false);
    });
    if (type() != VNKMetadataType::Episode || !parentKey) return;
    // Only a change between unwatched and watched changes how many episodes are watched; a
    // re-watch (1 to 2) must not count the episode twice.
    int64_t delta = (previous == 0 && value != 0) ? 1 : (previous != 0 && value == 0) ? -1 : 0;
    if (delta == 0) return;
    std::optional<std::string> showKey;
    forObjectsMatchingKeyDeviceIdentifierPerformChanges(objectPoolParentKeyForMetadata(*this), identifier,
                                                        [&](const VNKMetadataPtr& season) {
                                                            season->addToViewedLeafCount(delta);
                                                            showKey = season->parentKey;
                                                        });
    if (!showKey) return;
    forObjectsMatchingKeyDeviceIdentifierPerformChanges(showKey, identifier,
                                                        [&](const VNKMetadataPtr& show) { show->addToViewedLeafCount(delta); });
}

void VNKMetadata::addToViewedLeafCount(int64_t delta) {
    // Read and written under one hold of the item's lock: episodes marked on two threads at once
    // would otherwise both start from the same count, and one of them would not count.
    std::lock_guard lock(synchronized());
    setViewedLeafCountSync(clampWatchedCount(VNKSaturatingSum(viewedLeafCount_, delta), leafCount), false);
}

void VNKMetadata::propagateViewedLeafCount(int64_t value, int64_t previous, const std::string& identifier) {
    const VNKMetadata* self = this;
    std::string ownKey = objectPoolKeyForMetadata(*this);
    forObjectsMatchingKeyDeviceIdentifierPerformChanges(ownKey, identifier, [&](const VNKMetadataPtr& item) {
        if (item.get() != self) item->setViewedLeafCountSync(value, false);
    });
    auto t = type();
    if (value == 0 || value == leafCount) {
        bool allWatched = value != 0;
        forObjectsMatchingParentKeyDeviceIdentifierPerformChanges(ownKey, identifier, [&](const VNKMetadataPtr& child) {
            if (t == VNKMetadataType::Show) {
                child->setViewedLeafCountSync(allWatched ? child->leafCount : 0, false);
            } else if (t == VNKMetadataType::Season) {
                child->setViewCountSync(allWatched ? 1 : 0, false);
            }
        });
    }
    if (t != VNKMetadataType::Season || !parentKey) return;
    forObjectsMatchingKeyDeviceIdentifierPerformChanges(
        parentKey, identifier, [&](const VNKMetadataPtr& show) { show->addToViewedLeafCount(VNKSaturatingDifference(value, previous)); });
}
