// Adding, moving and removing queue items and following the current item. New and moved
// items take orders between their neighbours, so no other row is renumbered.
#include "server/Library/ModelRows.h"
#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlayQueueSql.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr const char* kNextOrderSql = "select `order` from play_queue_items where play_queue_id=? and `order`>? order by `order`";
constexpr const char* kNextItemSql = "select id from play_queue_items where play_queue_id=? and `order`>? order by `order`";
constexpr const char* kPreviousItemSql = "select id from play_queue_items where play_queue_id=? and `order`<? order by `order` desc";

// The narrowest gap left between two neighbouring orders. Rows closer than the margin count as
// one place, so the queue's lookups would skip them: each play-next pick halves the gap after
// the current item, and the fourteenth would otherwise vanish from the window.
constexpr double kMinimumGap = 1;

// Numbers the queue's rows 1000 apart in their present sequence, leaving room for `room` more
// rows right after the row afterItemID.
void spreadOrders(Database& db, int queueID, int afterItemID, std::size_t room) {
    SqlFragment select("select id from play_queue_items where play_queue_id=");
    select.bind(int64_t{queueID});
    select.append(" order by `order`, id");
    std::vector<int> rows;
    modelrows::forEachRow(db, select, [&](const soci::row& row) { rows.push_back(static_cast<int>(modelrows::cellNumber(row, 0))); });
    int rowID = 0;
    double order = 0;
    DATABASE_TRANSACTION_BEGIN(db)
    soci::statement update =
        (db.session().prepare << "update play_queue_items set `order`=? where id=?", soci::use(order), soci::use(rowID));
    for (int row : rows) {
        order += PlayQueue::kOrderStep;
        rowID = row;
        update.execute(true);
        if (row == afterItemID) order += PlayQueue::kOrderStep * static_cast<double>(room);
    }
    DATABASE_TRANSACTION_END()
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Spread the orders of %zu items of play queue %d.", rows.size(), queueID);
}

}  // namespace

double PlayQueue::orderOf(Database& db, int itemID) const { return playqueuesql::orderOfItem(db, itemID); }

bool PlayQueue::addItems(Database& db, const std::vector<int>& ids, bool playNext, int baseOrder) {
    std::vector<int> fresh;
    for (int metadataID : ids)
        if (!playqueuesql::firstValue<int>(db, "select id from play_queue_items where play_queue_id=? and metadata_item_id=?", id,
                                           metadataID))
            fresh.push_back(metadataID);
    if (fresh.empty()) {
        logMessage(LOG_LEVEL_WARN, "We didn't generate any items, so we're not adding anything to the play queue.");
        return false;
    }
    // The rows, the markers and the count go in as one: a queue saved apart from its new rows
    // (a crash or a failed save between them) counts and ends its up-next area short of them.
    DATABASE_TRANSACTION_BEGIN(db)
    int anchorID = current_play_queue_item_id;
    if (!playNext && last_added_play_queue_item_id != -1) anchorID = last_added_play_queue_item_id;
    std::shared_ptr<PlayQueueItem> anchor = anchorID == -1 ? nullptr : PlayQueueItem::find(db, anchorID);

    const double count = static_cast<double>(fresh.size());
    double firstOrder = kOrderStep;
    double step = kOrderStep;
    if (baseOrder != -1) {
        firstOrder = baseOrder + kOrderStep;
    } else if (anchor) {
        std::optional<double> next = playqueuesql::firstValue<double>(db, kNextOrderSql, id, anchor->order + playqueuesql::kMargin);
        if (next && (*next - anchor->order) / (count + 1) < kMinimumGap) {
            spreadOrders(db, id, anchor->id, fresh.size());
            anchor->order = orderOf(db, anchor->id);
            next = playqueuesql::firstValue<double>(db, kNextOrderSql, id, anchor->order + playqueuesql::kMargin);
        }
        step = (next.value_or(anchor->order + kOrderStep) - anchor->order) / (count + 1);
        // Nothing follows the anchor: a long list simply takes whole steps.
        if (!next && step < kMinimumGap) step = kOrderStep;
        firstOrder = anchor->order + step;
    } else if (std::optional<double> last =
                   playqueuesql::firstValue<double>(db, "select max(`order`) from play_queue_items where play_queue_id=?", id)) {
        // No current or last-added item in a queue that still holds rows (its current item was
        // removed): orders from 1000 would land on the rows already there, so the new items go
        // after the last one.
        firstOrder = *last + kOrderStep;
    }
    int lastItem = -1;
    const int added = insertItems(db, fresh, fresh.back(), lastItem, firstOrder, step);
    // A marker on the playing item (the last song queued up is playing) ends an area with nothing
    // left in it: a play-next pick starts the area again, or a later add would go ahead of it.
    if (!playNext || last_added_play_queue_item_id == -1 || last_added_play_queue_item_id == current_play_queue_item_id)
        last_added_play_queue_item_id = added;
    total_items_count += static_cast<int>(fresh.size());
    save(db);
    DATABASE_TRANSACTION_END()
    return true;
}

bool PlayQueue::addGenerator(Database& db, PlayQueueGenerator& generator, bool playNext, int baseOrder) {
    std::vector<int> ids;
    generator.generate(db, metadata_type, account_id, ids);
    filterAllowed(db, ids);
    return addItems(db, ids, playNext, baseOrder);
}

void PlayQueue::generatePlaylistIds(Database& db, int playlistID, std::vector<int>& out) {
    std::vector<std::shared_ptr<PlayQueueGenerator>> generators;
    PlayQueueGenerator::findForPlaylist(db, playlistID, generators);
    bool entries = false;
    for (const auto& generator : generators) {
        std::vector<int> ids;
        generator->generate(db, metadata_type, account_id, ids);
        out.insert(out.end(), ids.begin(), ids.end());
        entries = entries || generator->metadata_item_id != -1;
    }
    filterAllowed(db, out, entries);
}

bool PlayQueue::addPlaylist(Database& db, int playlistID, bool playNext, int baseOrder) {
    std::vector<int> ids;
    generatePlaylistIds(db, playlistID, ids);
    return addItems(db, ids, playNext, baseOrder);
}

bool PlayQueue::removeItem(Database& db, int itemID) {
    std::shared_ptr<PlayQueueItem> item = PlayQueueItem::find(db, itemID);
    if (!item || item->play_queue_id != id) return false;
    if (item->id == current_play_queue_item_id) {
        current_play_queue_item_id = playqueuesql::firstValue<int>(db, kNextItemSql, id, item->order + playqueuesql::kMargin).value_or(-1);
        // A current item that also ended the up-next area leaves nothing queued up after it; the
        // marker must not stay on the row being deleted.
        if (item->id == last_added_play_queue_item_id) last_added_play_queue_item_id = -1;
    } else if (item->id == last_added_play_queue_item_id) {
        last_added_play_queue_item_id =
            playqueuesql::firstValue<int>(db, kPreviousItemSql, id, item->order - playqueuesql::kMargin).value_or(-1);
    }
    if (last_added_play_queue_item_id == current_play_queue_item_id) last_added_play_queue_item_id = -1;
    --total_items_count;
    DATABASE_TRANSACTION_BEGIN(db)
    save(db);
    PlayQueueItem::destroy(db, item->id);
    DATABASE_TRANSACTION_END()
    return true;
}

bool PlayQueue::moveItem(Database& db, int itemID, int afterItemID) {
    std::shared_ptr<PlayQueueItem> item = PlayQueueItem::find(db, itemID);
    if (!item || item->play_queue_id != id) return false;
    double newOrder = 0;
    if (afterItemID == -1) {
        newOrder = playqueuesql::firstValue<double>(db, "select `order` from play_queue_items where play_queue_id=? order by `order`", id)
                       .value_or(0) -
                   kOrderStep;
    } else {
        // Only an item of this very queue can be the place to move to.
        std::shared_ptr<PlayQueueItem> after = PlayQueueItem::find(db, afterItemID);
        if (!after || after->play_queue_id != id) return false;
        std::optional<double> next = playqueuesql::firstValue<double>(db, kNextOrderSql, id, after->order + playqueuesql::kMargin);
        if (next && (*next - after->order) / 2 < kMinimumGap) {
            spreadOrders(db, id, after->id, 1);
            item->order = orderOf(db, item->id);
            after->order = orderOf(db, after->id);
            next = playqueuesql::firstValue<double>(db, kNextOrderSql, id, after->order + playqueuesql::kMargin);
        }
        newOrder = next ? (after->order + *next) / 2 : after->order + kOrderStep;
    }
    // The playing item that ended the up-next area leaves nothing queued up wherever it goes: the
    // item before its old place, made the marker, would stand for an area nobody queued up.
    if (item->id == current_play_queue_item_id && item->id == last_added_play_queue_item_id) last_added_play_queue_item_id = -1;
    // An item moved after itself keeps its place, and so its end of the up-next area.
    if (item->id == last_added_play_queue_item_id && afterItemID != item->id) {
        last_added_play_queue_item_id =
            playqueuesql::firstValue<int>(db, kPreviousItemSql, id, item->order - playqueuesql::kMargin).value_or(-1);
        if (afterItemID != -1 && afterItemID == last_added_play_queue_item_id) last_added_play_queue_item_id = item->id;
        // The area ended on the item moved away from just after the playing one: nothing is
        // queued up any more, as after its removal, and a marker on the playing item would
        // refuse shuffles.
        if (last_added_play_queue_item_id == current_play_queue_item_id) last_added_play_queue_item_id = -1;
    }
    // The playing item moved past the end of the up-next area has left that area behind it, as
    // playback past it does: adds to play later would otherwise land before the playing item.
    if (item->id == current_play_queue_item_id && last_added_play_queue_item_id != -1 && last_added_play_queue_item_id != item->id &&
        orderOf(db, last_added_play_queue_item_id) < newOrder)
        last_added_play_queue_item_id = -1;
    DATABASE_TRANSACTION_BEGIN(db)
    save(db);
    item->order = newOrder;
    item->save(db);
    DATABASE_TRANSACTION_END()
    return true;
}

void PlayQueue::setCurrentItem(Database& db, int itemID) {
    if (itemID == current_play_queue_item_id) return;
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Setting new active item %d for play queue %d.", itemID, id);
    current_play_queue_item_id = itemID;
    if (last_added_play_queue_item_id != -1 && orderOf(db, itemID) > orderOf(db, last_added_play_queue_item_id))
        last_added_play_queue_item_id = -1;
    // Only rows written by the refresh count as a change of the queue.
    --version;
    refresh(db, kInternalWindow, -1, true, true);
    save(db);
}

bool PlayQueue::resetCurrentItem(Database& db) {
    std::optional<int> first =
        playqueuesql::firstValue<int>(db, "select id from play_queue_items where play_queue_id=? order by `order` limit 1", id);
    if (!first) return false;
    current_play_queue_item_id = *first;
    --version;
    save(db);
    return true;
}

int PlayQueue::getCurrentItemOffset(Database& db) {
    const double order = orderOf(db, current_play_queue_item_id);
    int offset = playqueuesql::firstValue<int>(db, "select count(*) from play_queue_items where play_queue_id=? and `order`<?", id,
                                               order - playqueuesql::kMargin)
                     .value_or(0);
    if (generator_start_index != -1) offset += generator_start_index;
    return offset;
}

void PlayQueue::getItems(Database& db, std::vector<std::shared_ptr<PlayQueueItem>>& out) { PlayQueueItem::findAllInQueue(db, id, out); }

}  // namespace vorn::server
