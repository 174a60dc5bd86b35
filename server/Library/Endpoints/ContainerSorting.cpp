#include "server/Library/Endpoints/ContainerSorting.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>
#include <stdexcept>

#include "server/Library/LibrarySection.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// One engine for every request thread; the lock keeps two shuffles from drawing at once.
void shuffleChildren(std::vector<std::shared_ptr<Serializable>>& children) {
    static std::mutex engineLock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> hold(engineLock);
    std::shuffle(children.begin(), children.end(), engine);
}

constexpr MetadataField kLastViewedAtField = 1001;
constexpr MetadataField kViewUpdatedAtField = 1010;

// The account's activity time, earliest for an item the account never touched (no setting):
// compared as "unknown" instead, such items would tie with every other item, the ordering would
// not be consistent, and a newest-first list would come out in no order at all.
long long activityTime(const MetadataItem& item, MetadataField field) {
    if (!item.setting) return LLONG_MIN;
    return localSecondsSinceEpoch(field == kLastViewedAtField ? item.setting->last_viewed_at : item.setting->updated_at);
}

bool sortsBefore(const MetadataItem& a, const MetadataItem& b, MetadataField field) {
    if (field == kLastViewedAtField || field == kViewUpdatedAtField) return activityTime(a, field) < activityTime(b, field);
    return MetadataItem::compareField(a, b, field);
}

}  // namespace

void sortContainer(MediaContainer& container, MetadataField field, bool ascending, std::size_t limit) {
    std::vector<std::shared_ptr<Serializable>>& children = container.children;
    if (field == kRandomSortField) {
        shuffleChildren(children);
    } else if (!std::all_of(children.begin(), children.end(),
                            [](const std::shared_ptr<Serializable>& child) { return dynamic_cast<const MetadataItem*>(child.get()); })) {
        // Art and directory entries have none of the item fields to compare: they keep their order.
        logMessage(LOG_LEVEL_ERROR, "Only library items can be sorted by field %d; the order stays.", field);
    } else {
        // Items that tie (a scan adds many within one second) keep the order they came in, in
        // both directions: a hub cut from a list the database ordered then shows the start of
        // the list its key leads to, in that list's order, and not its tied tail reversed.
        std::stable_sort(children.begin(), children.end(),
                         [field, ascending](const std::shared_ptr<Serializable>& a, const std::shared_ptr<Serializable>& b) {
                             const auto& x = static_cast<const MetadataItem&>(*a);
                             const auto& y = static_cast<const MetadataItem&>(*b);
                             return ascending ? sortsBefore(x, y, field) : sortsBefore(y, x, field);
                         });
    }
    if (limit != 0 && children.size() > limit) children.resize(limit);
}

void sortItems(std::vector<std::shared_ptr<MetadataItem>>& items, MetadataField field, bool ascending, std::size_t limit) {
    MediaContainer sorted;
    sorted.children.assign(items.begin(), items.end());
    sortContainer(sorted, field, ascending, limit);
    items.clear();
    for (const std::shared_ptr<Serializable>& child : sorted.children) items.push_back(std::static_pointer_cast<MetadataItem>(child));
}

void applySortParameter(MediaContainer& container, const std::string& sortText) {
    std::vector<std::shared_ptr<QueryOrder>> orders;
    try {
        LibrarySection::parseSort(sortText, orders);
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
    if (orders.size() != 1) {
        logMessage(LOG_LEVEL_ERROR, "Only a single sort criteria is supported.");
        return;
    }
    sortContainer(container, orders.front()->field, orders.front()->ascending, 0);
}

}  // namespace vorn::server
