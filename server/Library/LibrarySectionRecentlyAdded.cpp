#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

namespace {

// One second less than 20 hours, compared inclusively.
constexpr long long kRecentlyAddedWindow = 71999;

}  // namespace

void LibrarySection::groupRecentlyAdded(Database& db, int accountId, MediaContainer& container) {
    auto& children = container.children;
    std::vector<bool> consumed(children.size(), false);
    std::set<int> emitted;
    std::vector<std::shared_ptr<Serializable>> output;

    for (std::size_t i = 0; i < children.size(); ++i) {
        if (consumed[i] || !children[i]) continue;
        auto rep = std::dynamic_pointer_cast<MetadataItem>(children[i]);
        if (!rep) {
            output.push_back(children[i]);
            continue;
        }
        const std::tm first = rep->added_at;
        const long long firstSeconds = localSecondsSinceEpoch(first);
        // Climbs only to an ancestor that exists; items without one (ids below 1, rows deleted
        // meanwhile) stay as they are and are not grouped.
        auto climb = [&](int id) {
            if (id < 1) return false;
            auto ancestor = MetadataItem::findFull(db, id, accountId);
            if (!ancestor) return false;
            ancestor->added_at = first;
            rep = ancestor;
            return true;
        };
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            if (consumed[j]) continue;
            auto b = std::dynamic_pointer_cast<MetadataItem>(children[j]);
            if (!b) continue;
            const MetadataItem& a = *rep;
            if (std::llabs(localSecondsSinceEpoch(b->added_at) - firstSeconds) > kRecentlyAddedWindow) continue;
            if (a.parent_id == b->parent_id) {
                if (climb(a.parent_id)) consumed[j] = true;
            } else if (a.grandparent.id == b->grandparent.id) {
                if (climb(a.grandparent.id)) consumed[j] = true;
            } else if (a.parent_id > 0 && a.parent_id == b->grandparent.id) {
                if (b->parent_id == a.id || climb(a.parent_id)) consumed[j] = true;
            } else if (b->parent_id == a.id || b->grandparent.id == a.id) {
                consumed[j] = true;
            }
        }
        if (emitted.insert(rep->id).second) output.push_back(rep);
    }
    children = std::move(output);
}

}  // namespace vorn::server
