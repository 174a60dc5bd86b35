#pragma once
// The neighbours the library models call into: relations, the item caches, the library
// timeline and playlist clean-up. Each is the smallest form behind its real name until the
// subsystem that owns it grows it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::server {

class Database;
class SqlFragment;
class LibrarySection;

namespace MetadataRelation {
// Destroys the media of the items related to the item, then its relation rows.
void destroyRelatedMedia(Database& db, int itemId);
// Removes the related items of a section's items with their media, and the relation rows.
void destroyForSection(Database& db, int sectionId);
// The relation type of a related item, -1 for none; for the relations code still to come.
int relationTypeOf(Database& db, int itemId);
}  // namespace MetadataRelation

// Episode, viewed-episode and season counts of every show, loaded with a few aggregate
// statements on the first read after a clear, so that a listing of shows asks nothing per show.
class LeafCountCache {
public:
    static LeafCountCache* instance();
    void clear();
    int clearCount() const { return clears_.load(); }

    // A show the loaded counts do not know has 0.
    int getLeafCount(int showId);
    int getViewedLeafCount(int showId, int accountId);
    int getChildCount(int showId);
    void ensureLoaded();

private:
    void loadLocked(std::unique_lock<std::mutex>& lock);

    // Request threads clear it concurrently; the counts are stale once it moves past loadedAt_.
    std::atomic<int> clears_{0};
    std::mutex mutex_;
    bool loaded_ = false;
    int loadedAt_ = 0;
    // The change generation of the counted tables at the load, 0 when it was unknown: the sync
    // engine writes episodes and views from outside this process, where no clear reaches.
    uint64_t loadedWrites_ = 0;
    std::map<int, int> leafCounts_;
    std::map<int, std::map<int, int>> viewedLeafCounts_;
    std::map<int, int> childCounts_;
};

// The total and the ordered ids of one paged listing; shared, never changed once stored.
// A first page stores only the ids it showed (complete is false while more exist); the first
// later page past them reads the whole list. generation is the change generation of the id
// statement the list was read at (Database::changeGenerationOf), 0 when unknown. limit is the limit
// text the list was cut by (empty for none): the key does not hold it, and a list cut otherwise is
// another list. entries, for a listing of a playlist's entries, holds the entry of each id (an
// item the playlist holds twice is two ids); it is empty for listings of items.
struct QueryIdCacheEntry {
    int count = 0;
    std::vector<int> ids;
    std::vector<int> entries;
    bool complete = true;
    std::string limit;
    uint64_t generation = 0;
};

// The ids of the 16 most recent paged listings, so that later pages skip the count and the id
// statement. Keys hold the bound values along with the texts.
class QueryIdCache {
public:
    static std::shared_ptr<const QueryIdCacheEntry> lookup(int type, const SqlFragment& where, const std::string& orderBy,
                                                           const std::string& groupBy, int accountID);
    // Stores the entry as the newest, replacing one of the same key; the oldest beyond 16 goes.
    static void store(int type, const SqlFragment& where, const std::string& orderBy, const std::string& groupBy, int accountID,
                      std::shared_ptr<const QueryIdCacheEntry> entry);
    // Also forgets the totals of ListingTotalCache.
    static void clear();
    static int clearCount();
    static std::size_t size();
};

// A paged listing's total as it was counted: all and unlogged are the change generations of its
// count statement then (Database::changeGenerationsOf). members, where kept, marks the ids the
// listing held (indexed by id) and logPosition is the item change log's entry read before them,
// so that after commits to logged tables only the items the log names are read again.
struct ListingTotal {
    uint64_t all = 0;
    uint64_t unlogged = 0;
    int total = 0;
    int64_t logPosition = -1;
    std::shared_ptr<const std::vector<bool>> members;
};

// The totals of paged listings by their count statement (text and bound values). Holds the 64
// most recent; a total counted at generation 0 is never stored.
class ListingTotalCache {
public:
    static std::shared_ptr<const ListingTotal> find(const SqlFragment& countStatement);
    static void store(const SqlFragment& countStatement, std::shared_ptr<const ListingTotal> total);
    static void clear();
};

// The content restrictions of managed accounts: per account and metadata type, a filter string
// that every listing for that account is narrowed by. The cloud-account manager fills it from
// the account service's list of shared users.
class RestrictionFilters {
public:
    static RestrictionFilters* instance();
    // The empty text when the account has no restriction for the type.
    std::string get(int accountID, int metadataType);
    void set(int accountID, int metadataType, const std::string& filter);
    void clear();

private:
    std::mutex mutex_;
    std::map<int, std::map<int, std::string>> filters_;
};

// Timeline entries are recorded by the HTTP layer's library timeline; tests and that layer
// install an observer here.
namespace LibraryTimeline {
using ChangeObserver = std::function<void(int sectionId, int itemId, int type, int state, const std::string& text, const std::string& text2,
                                          int parentId, int grandparentId)>;
void setObserver(ChangeObserver observer);
void notifyItemChange(int sectionId, int itemId, int type, int state, const std::string& text, const std::string& text2, int parentId,
                      int grandparentId);
void notifyItemUpdated(int sectionId, int itemId);
}  // namespace LibraryTimeline

namespace PlayQueueRows {
// Takes the items named by items (a select of ids, with one "?" bound to key) out of every play
// queue, and counts each queue that held some that many items fewer: a queue answered after a
// deletion lists only the items that are left, so its total must not count the others.
void removeItems(Database& db, const std::string& items, int key);
}  // namespace PlayQueueRows

namespace MetadataItemPlaylist {
using SectionHook = std::function<void(Database&, const std::shared_ptr<LibrarySection>&)>;
// Installed by the playlists subsystem; without one there are no generated playlists to remove.
void setDestroyForSectionHook(SectionHook hook);
void destroyForSection(Database& db, const std::shared_ptr<LibrarySection>& section);
}  // namespace MetadataItemPlaylist

}  // namespace vorn::server
