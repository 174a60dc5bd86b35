/*
 * Deletes the rows that hang on library items and holds the process-wide caches and callbacks the
 * library models share. Relations and play queues are changed by SQL statements whose order
 * matters, since later ones find their rows through rows that earlier ones must leave in place.
 * The two listing caches are short lists under a mutex of their own, and clearing the id cache
 * clears the totals as well. The timeline observer and the playlist hook share one mutex, are
 * copied under it and are called after it is released.
 */
#include "server/Library/LibraryHooks.h"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

#include "server/Library/MediaItem.h"
#include "server/Library/ModelRows.h"
#include "server/database/Database.h"
#include "server/database/SqlFragment.h"
#include "server/runtime/StatusHooks.h"

namespace vorn::server {

// The select joins the item's own metadata_items row, so call this before that row is deleted, or
// no media are found. The relation rows go last because the select reaches the media through them.
void MetadataRelation::destroyRelatedMedia(Database& db, int itemId) {
    DATABASE_TRANSACTION_BEGIN(db)
    std::vector<int> mediaIds;
    {
        int mediaId = 0;
        // The ids are read to the end and the statement closed with its block before the first
        // destroy changes the tables it reads.
        soci::statement st = (db.session().prepare << "select media_items.id from metadata_items join metadata_relations on "
                                                      "metadata_relations.metadata_item_id=metadata_items.id join media_items on "
                                                      "media_items.metadata_item_id=metadata_relations.related_metadata_item_id "
                                                      "where metadata_relations.metadata_item_id=?",
                              soci::use(itemId), soci::into(mediaId));
        st.execute();
        while (st.fetch()) mediaIds.push_back(mediaId);
    }
    for (int mediaId : mediaIds) MediaItem::destroy(db, mediaId);
    db.session() << "delete from metadata_relations where metadata_relations.metadata_item_id=?", soci::use(itemId);
    DATABASE_TRANSACTION_END()
}

// Works from the leaves up: streams and part settings, then parts, then media items, then the
// related items themselves. Each delete finds its rows through the parent rows, so a parent
// deleted early would leave its children behind. No transaction is opened here; the steps land
// together only if the caller has one open.
void MetadataRelation::destroyForSection(Database& db, int sectionId) {
    const std::string related =
        "(select related_metadata_item_id from metadata_relations join metadata_items on "
        "metadata_items.id=metadata_relations.metadata_item_id where metadata_items.library_section_id=?)";
    db.session() << "delete from media_streams where media_item_id in (select id from media_items where "
                    "metadata_item_id in " +
                        related + ")",
        soci::use(sectionId);
    db.session() << "delete from media_part_settings where media_part_id in (select media_parts.id from "
                    "media_parts join media_items on media_items.id=media_parts.media_item_id where "
                    "media_items.metadata_item_id in " +
                        related + ")",
        soci::use(sectionId);
    db.session() << "delete from media_parts where media_item_id in (select id from media_items where "
                    "metadata_item_id in " +
                        related + ")",
        soci::use(sectionId);
    db.session() << "delete from media_items where metadata_item_id in " + related, soci::use(sectionId);
    // The relation rows still name the items, so collect them before their rows go.
    std::vector<int> ids;
    {
        int id = 0;
        // The substr strips the outer parentheses, so that the subquery used above runs as a
        // select of its own.
        soci::statement st = (db.session().prepare << related.substr(1, related.size() - 2), soci::use(sectionId), soci::into(id));
        st.execute();
        while (st.fetch()) ids.push_back(id);
    }
    // An id can come up twice when two items of the section relate to the same item; the second
    // round then deletes nothing.
    for (int id : ids) {
        db.session() << "delete from metadata_items where id=?", soci::use(id);
        // Matches by the related item, so relations to it from items of other sections go as well
        // and none is left naming a deleted row.
        db.session() << "delete from metadata_relations where related_metadata_item_id=?", soci::use(id);
    }
}

// With several relations to the item the type comes from whichever row the database returns first,
// as the select sets no order. No row and a null type both give -1.
int MetadataRelation::relationTypeOf(Database& db, int itemId) {
    int type = -1;
    soci::indicator ind = soci::i_null;
    db.session() << "select relation_type from metadata_relations where related_metadata_item_id=?", soci::use(itemId),
        soci::into(type, ind);
    return db.session().got_data() && ind == soci::i_ok ? type : -1;
}

LeafCountCache* LeafCountCache::instance() {
    static LeafCountCache cache;
    return &cache;
}

// Never waits for a load in progress: the caller may hold the last free database session.
void LeafCountCache::clear() {
    // The atomic counter is raised without taking mutex_, and before the hook runs, so code called
    // from the hook already sees the new count.
    ++clears_;
    metadataCachesClearedHook(this);
}

namespace {
// Atomic because clearCount reads it without the cache mutex.
std::atomic<int> g_queryIdCacheClears{0};
// Guards both callbacks below. It is held only to replace or copy them, not while one runs.
std::mutex g_hookMutex;
LibraryTimeline::ChangeObserver g_timelineObserver;
MetadataItemPlaylist::SectionHook g_playlistHook;
}  // namespace

namespace {

constexpr std::size_t kQueryIdCacheEntries = 16;
std::mutex g_queryIdCacheMutex;
// Newest first.
std::list<std::pair<std::string, std::shared_ptr<const QueryIdCacheEntry>>> g_queryIdCache;

// The account is part of the key, so two accounts asking for the same listing do not share an
// entry.
std::string queryIdCacheKey(int type, const SqlFragment& where, const std::string& orderBy, const std::string& groupBy, int accountID) {
    return std::to_string(type) + "-" + where.key() + "-" + orderBy + "-" + groupBy + "-" + std::to_string(accountID) + "-";
}

}  // namespace

// A hit does not move the entry forward, so age counts from the last store: even a listing read
// constantly drops out after 16 stores under other keys. The entry's generation and limit are not
// compared here; the caller has to do that. The shared pointer keeps the entry alive if it is
// dropped meanwhile.
std::shared_ptr<const QueryIdCacheEntry> QueryIdCache::lookup(int type, const SqlFragment& where, const std::string& orderBy,
                                                              const std::string& groupBy, int accountID) {
    const std::string key = queryIdCacheKey(type, where, orderBy, groupBy, accountID);
    std::lock_guard<std::mutex> lock(g_queryIdCacheMutex);
    for (const auto& [stored, entry] : g_queryIdCache)
        if (stored == key) return entry;
    return nullptr;
}

void QueryIdCache::store(int type, const SqlFragment& where, const std::string& orderBy, const std::string& groupBy, int accountID,
                         std::shared_ptr<const QueryIdCacheEntry> entry) {
    std::string key = queryIdCacheKey(type, where, orderBy, groupBy, accountID);
    std::lock_guard<std::mutex> lock(g_queryIdCacheMutex);
    // Removing the old entry first keeps one entry per key. It must also precede the next line,
    // which moves the key away.
    g_queryIdCache.remove_if([&](const auto& stored) { return stored.first == key; });
    g_queryIdCache.emplace_front(std::move(key), std::move(entry));
    while (g_queryIdCache.size() > kQueryIdCacheEntries) g_queryIdCache.pop_back();
}

void QueryIdCache::clear() {
    {
        // The block releases this mutex before ListingTotalCache::clear takes its own, so the two
        // are not held together and cannot deadlock.
        std::lock_guard<std::mutex> lock(g_queryIdCacheMutex);
        g_queryIdCache.clear();
        ++g_queryIdCacheClears;
    }
    ListingTotalCache::clear();
}

int QueryIdCache::clearCount() { return g_queryIdCacheClears; }

std::size_t QueryIdCache::size() {
    std::lock_guard<std::mutex> lock(g_queryIdCacheMutex);
    return g_queryIdCache.size();
}

namespace {

constexpr std::size_t kListingTotals = 64;
std::mutex g_listingTotalsMutex;
// Newest first.
std::list<std::pair<std::string, std::shared_ptr<const ListingTotal>>> g_listingTotals;

}  // namespace

std::shared_ptr<const ListingTotal> ListingTotalCache::find(const SqlFragment& countStatement) {
    const std::string key = countStatement.key();
    std::lock_guard<std::mutex> lock(g_listingTotalsMutex);
    for (auto it = g_listingTotals.begin(); it != g_listingTotals.end(); ++it) {
        if (it->first != key) continue;
        // Unlike QueryIdCache::lookup, a hit becomes the newest, so the totals dropped beyond 64
        // are the ones unused for longest. splice relinks the node without copying it and leaves
        // the iterator valid for the return.
        g_listingTotals.splice(g_listingTotals.begin(), g_listingTotals, it);
        return it->second;
    }
    return nullptr;
}

void ListingTotalCache::store(const SqlFragment& countStatement, std::shared_ptr<const ListingTotal> total) {
    // Generation 0 means unknown, so such a total could not be checked for staleness later.
    // Returning here leaves an earlier total under the same key in place.
    if (!total || total->all == 0) return;
    std::string key = countStatement.key();
    std::lock_guard<std::mutex> lock(g_listingTotalsMutex);
    g_listingTotals.remove_if([&](const auto& stored) { return stored.first == key; });
    g_listingTotals.emplace_front(std::move(key), std::move(total));
    while (g_listingTotals.size() > kListingTotals) g_listingTotals.pop_back();
}

void ListingTotalCache::clear() {
    std::lock_guard<std::mutex> lock(g_listingTotalsMutex);
    g_listingTotals.clear();
}

RestrictionFilters* RestrictionFilters::instance() {
    static RestrictionFilters filters;
    return &filters;
}

// Uses find instead of the index operator, so asking about an unrestricted account adds no empty
// entries. The text is returned as a copy, which stays valid after a later set or clear.
std::string RestrictionFilters::get(int accountID, int metadataType) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto account = filters_.find(accountID);
    if (account == filters_.end()) return "";
    auto filter = account->second.find(metadataType);
    return filter == account->second.end() ? std::string() : filter->second;
}

void RestrictionFilters::set(int accountID, int metadataType, const std::string& filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    filters_[accountID][metadataType] = filter;
}

void RestrictionFilters::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    filters_.clear();
}

void LibraryTimeline::setObserver(ChangeObserver observer) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_timelineObserver = std::move(observer);
}

// The callback captures by value, so the texts are copied and the caller's strings may be gone by
// the time the transaction commits.
void LibraryTimeline::notifyItemChange(int sectionId, int itemId, int type, int state, const std::string& text, const std::string& text2,
                                       int parentId, int grandparentId) {
    // Clients act on what the timeline says (they drop a deleted item, load a created one): a
    // change written inside a transaction is told once it has landed, and never if it rolls back.
    Database::afterCommit([=] {
        // The observer is looked up when the callback runs, so the one installed at that time is
        // told. Calling a copy outside the lock lets it call setObserver itself without
        // deadlocking.
        ChangeObserver observer;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            observer = g_timelineObserver;
        }
        if (observer) observer(sectionId, itemId, type, state, text, text2, parentId, grandparentId);
    });
}

void LibraryTimeline::notifyItemUpdated(int sectionId, int itemId) {
    // Sends two changes, state 3 and then state 5, with -1 for the type and both parents.
    notifyItemChange(sectionId, itemId, -1, 3, "", "", -1, -1);
    notifyItemChange(sectionId, itemId, -1, 5, "", "", -1, -1);
}

// The statements depend on their order. The last-added row is moved first, while the playing row
// is still the old one to compare with, and the queue rows are deleted last, because everything
// before reads them. Take orders 1 to 4 with 2 playing, 3 last added, and both removed: last-added
// moves to 1, playing moves to 4, and since 1 is not past 4 the last-added row is then set to
// null.
void PlayQueueRows::removeItems(Database& db, const std::string& items, int key) {
    // Both texts embed items with its "?", so a statement needs one soci::use(key) for each time
    // items appears in it, directly or through held or leaving.
    const std::string held = "select play_queue_id from play_queue_items where metadata_item_id in (" + items + ")";
    const std::string leaving = "select id from play_queue_items where metadata_item_id in (" + items + ")";
    // A queue's playing and last-added rows may be among those that go: left pointing at deleted
    // rows, the queue would answer no window at all and keep an up-next area that refuses a
    // shuffle. They move as removing the items from the queue moves them: the playing row to the
    // next row that stays, the last-added row to the previous one, and an up-next area that no
    // longer reaches past the playing row ends.
    db.session() << "update play_queues set last_added_play_queue_item_id=case when "
                    "last_added_play_queue_item_id=current_play_queue_item_id then null else (select kept.id from "
                    "play_queue_items kept, play_queue_items gone where gone.id=play_queues.last_added_play_queue_item_id and "
                    "kept.play_queue_id=play_queues.id and kept.`order`<gone.`order`-0.1 and kept.metadata_item_id not in (" +
                        items + ") order by kept.`order` desc limit 1) end where last_added_play_queue_item_id in (" + leaving + ")",
        soci::use(key), soci::use(key);
    // The 0.1 is a margin around the removed row's order, so that rows at practically the same
    // place do not count as following. If no later row stays, the subquery yields null and the
    // queue has no playing row.
    db.session() << "update play_queues set current_play_queue_item_id=(select kept.id from play_queue_items kept, "
                    "play_queue_items gone where gone.id=play_queues.current_play_queue_item_id and "
                    "kept.play_queue_id=play_queues.id and kept.`order`>gone.`order`+0.1 and kept.metadata_item_id not in (" +
                        items + ") order by kept.`order` limit 1) where current_play_queue_item_id in (" + leaving + ")",
        soci::use(key), soci::use(key);
    db.session() << "update play_queues set last_added_play_queue_item_id=null where id in (" + held +
                        ") and (select `order` from play_queue_items where id=last_added_play_queue_item_id) <= (select `order` "
                        "from play_queue_items where id=current_play_queue_item_id)+0.1",
        soci::use(key);
    // Counts queue rows, not distinct items: in a queue of 10 that holds one removed item twice,
    // the total becomes 8. max keeps a total that was already too low from going negative, and the
    // version rises by one per queue however many rows go.
    db.session() << "update play_queues set total_items_count=max(0,total_items_count-(select count(*) from play_queue_items where "
                    "play_queue_items.play_queue_id=play_queues.id and metadata_item_id in (" +
                        items + "))),version=version+1 where id in (" + held + ")",
        soci::use(key), soci::use(key);
    db.session() << "delete from play_queue_items where metadata_item_id in (" + items + ")", soci::use(key);
}

// Replaces the hook installed before; an empty function removes it.
void MetadataItemPlaylist::setDestroyForSectionHook(SectionHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_playlistHook = std::move(hook);
}

void MetadataItemPlaylist::destroyForSection(Database& db, const std::shared_ptr<LibrarySection>& section) {
    SectionHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_playlistHook;
    }
    // The hook runs outside the lock on the caller's database, so it may take its time or install
    // another hook.
    if (hook) hook(db, section);
}

}  // namespace vorn::server
