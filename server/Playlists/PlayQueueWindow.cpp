// Keeping the rows of a queue's window ahead of the client, and answering with them.
#include <algorithm>

#include "server/Library/MetadataItem.h"
#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueSql.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

namespace {

// Only an item of this very queue can be the centre: another queue's item would put its item
// into this queue's answer and steer the refresh by an order that means nothing here.
std::shared_ptr<PlayQueueItem> centreItem(Database& db, const PlayQueue& queue, int centre) {
    // A centre below 1 stands for the queue's current item, so a caller without a particular row
    // in mind can pass 0 or -1.
    std::shared_ptr<PlayQueueItem> item = PlayQueueItem::find(db, centre < 1 ? queue.current_play_queue_item_id : centre);
    return item && item->play_queue_id == queue.id ? item : nullptr;
}

// The comparison is pasted into the SQL text, so it has to be an operator written in the code,
// never request input; the queue id and the order are bound. It counts rows already stored, not
// generated ids still waiting to become rows.
int countWhere(Database& db, const std::string& comparison, int queueID, double order) {
    return playqueuesql::firstValue<int>(db, "select count(*) from play_queue_items where play_queue_id=? and `order`" + comparison + "?",
                                         queueID, order)
        .value_or(0);
}

}  // namespace

// Compares the stored rows on each wanted side of the centre with the window, and when a side is
// short turns the next batch of generated ids into rows. One call extends one end at most, the
// later end first. Without a centre in this queue nothing changes.
void PlayQueue::refresh(Database& db, int window, int centre, bool includeBefore, bool includeAfter) {
    std::shared_ptr<PlayQueueItem> item = centreItem(db, *this, centre);
    if (!item) return;
    // The margin keeps the centre out of both counts: at order 5.0, only rows below 4.9 or above
    // 5.1 are counted.
    const int before = countWhere(db, "<", id, item->order - playqueuesql::kMargin);
    const int after = countWhere(db, ">", id, item->order + playqueuesql::kMargin);
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: total generated: %d, before cursor: %d, after cursor: %d", generator_items_count, before,
               after);
    const int wantAfter = includeAfter ? window : 0;
    const int wantBefore = includeBefore ? window : 0;
    // A side grows only if it is short of rows and the generated list still has ids beyond that
    // end of the window.
    const bool growAfter = after < wantAfter && generator_end_index != generator_items_count - 1;
    const bool growBefore = before < wantBefore && generator_start_index != 0;
    if (!growAfter && !growBefore) {
        logMessage(LOG_LEVEL_DEBUG, "PlayQueue: No need to refresh, active window is operational.");
        return;
    }
    // The ids are loaded only once growth is needed, so a refresh that finds enough rows costs
    // just the lookup and two counts.
    loadGeneratedIds(db);
    const int loaded = static_cast<int>(generator_ids.size());
    std::vector<int> taken;
    double firstOrder = 0;
    double step = 0;
    if (after < wantAfter && generator_end_index < generator_items_count - 1) {
        firstOrder =
            playqueuesql::firstValue<double>(db, "select max(`order`) from play_queue_items where play_queue_id=?", id).value_or(0) +
            kOrderStep;
        step = kOrderStep;
        for (int index = generator_end_index + 1;
             index < generator_items_count && index < loaded && static_cast<int>(taken.size()) < kRefreshBatch; ++index)
            taken.push_back(generator_ids[static_cast<std::size_t>(index)]);
        // The ids taken are consecutive, so this lands on the last one used. With the end at 9 and
        // 12 ids, 10 and 11 are taken (if the batch allows two) and the end becomes 11, after
        // which this side has nothing left to add.
        generator_end_index += static_cast<int>(taken.size());
    } else if (before < wantBefore && generator_start_index >= 1) {
        firstOrder =
            playqueuesql::firstValue<double>(db, "select min(`order`) from play_queue_items where play_queue_id=?", id).value_or(0) -
            kOrderStep;
        step = -kOrderStep;
        // Ids are gathered walking backwards, nearest the window first, to match the negative
        // step: the further back an id lies in the list, the lower its order.
        for (int index = generator_start_index - 1; index >= 0 && static_cast<int>(taken.size()) < kRefreshBatch; --index)
            if (index < loaded) taken.push_back(generator_ids[static_cast<std::size_t>(index)]);
        generator_start_index -= static_cast<int>(taken.size());
    }
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Inserting %zu new items, starting at %f.", taken.size(), firstOrder);
    if (taken.empty()) return;
    int lastItem = -1;
    // The rows and the window that says they exist commit together: rows kept without it (a
    // crash or a failed save between them) would be written a second time by the next refresh.
    DATABASE_TRANSACTION_BEGIN(db)
    insertItems(db, taken, -1, lastItem, firstOrder, step);
    save(db);
    DATABASE_TRANSACTION_END()
}

// Answers from stored rows alone and creates none, so rows meant to appear must have been written
// by refresh beforehand. The centre itself is listed only when both sides are asked for.
void PlayQueue::addWindowToContainer(Database& db, MediaContainer& container, int accountID, int window, int centre, bool includeBefore,
                                     bool includeAfter, bool repeat) {
    std::shared_ptr<PlayQueueItem> item = centreItem(db, *this, centre);
    if (!item) return;
    using Pairs = std::vector<std::pair<int, int>>;
    Pairs afterSide, beforeSide;
    if (includeAfter)
        afterSide = playqueuesql::itemPairs(
            db, "select id,metadata_item_id from play_queue_items where play_queue_id=? and `order`>? order by `order`", id,
            item->order + playqueuesql::kMargin, window);
    if (includeBefore) {
        // Descending order makes the limit keep the rows nearest the centre; the reversal then
        // restores playing order.
        beforeSide = playqueuesql::itemPairs(
            db, "select id,metadata_item_id from play_queue_items where play_queue_id=? and `order`<? order by `order` desc", id,
            item->order - playqueuesql::kMargin, window);
        std::reverse(beforeSide.begin(), beforeSide.end());
    }
    Pairs entries = beforeSide;
    if (includeBefore && includeAfter) entries.emplace_back(item->id, item->metadata_item_id);
    entries.insert(entries.end(), afterSide.begin(), afterSide.end());

    const int size = window;
    if (repeat && includeBefore && includeAfter) {
        // Wrapping needs one short side and one full one. If both are short, every stored row is
        // already listed. A short side also means size is at least 1, so the full side is not
        // empty when its end is read.
        if (static_cast<int>(beforeSide.size()) < size && static_cast<int>(afterSide.size()) == size) {
            std::shared_ptr<PlayQueueItem> last = PlayQueueItem::find(db, afterSide.back().first);
            if (last) {
                Pairs wrapped = playqueuesql::itemPairs(
                    db, "select id,metadata_item_id from play_queue_items where play_queue_id=? and `order`>? order by `order` desc", id,
                    last->order + playqueuesql::kMargin, size - static_cast<int>(beforeSide.size()));
                std::reverse(wrapped.begin(), wrapped.end());
                entries.insert(entries.begin(), wrapped.begin(), wrapped.end());
            }
        } else if (static_cast<int>(afterSide.size()) < size && static_cast<int>(beforeSide.size()) == size) {
            std::shared_ptr<PlayQueueItem> first = PlayQueueItem::find(db, beforeSide.front().first);
            if (first) {
                Pairs wrapped = playqueuesql::itemPairs(
                    db, "select id,metadata_item_id from play_queue_items where play_queue_id=? and `order`<? order by `order` asc", id,
                    first->order - playqueuesql::kMargin, size - static_cast<int>(afterSide.size()));
                entries.insert(entries.end(), wrapped.begin(), wrapped.end());
            } else {
                logMessage(LOG_LEVEL_ERROR, "No PlayQueueItem found for itemId: %d", beforeSide.front().second);
            }
        }
    }

    std::vector<int> metadataIDs;
    metadataIDs.reserve(entries.size());
    for (const auto& entry : entries) metadataIDs.push_back(entry.second);
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findFullByIds(db, metadataIDs, items, accountID);
    // The items come in the order of the entries, an item listed twice as two copies, and an item
    // that is gone left out: each takes the row of its own entry, so that a client picking the
    // first of two entries of one item plays, moves or removes that one.
    std::size_t next = 0;
    // Both lists are walked once, in step. For entries (11,5), (12,7), (13,5) with item 7 gone,
    // the first copy of 5 takes row 11, and the second skips 12 and takes 13.
    for (const auto& loaded : items) {
        while (next < entries.size() && entries[next].second != loaded->id) ++next;
        const bool mapped = next < entries.size();
        const int rowID = mapped ? entries[next++].first : -1;
        // This check follows the row assignment on purpose: a refused item must still use up its
        // entry, or a later copy would take the wrong row. An unset sectionAllowed lets everything
        // through.
        if (sectionAllowed && !sectionAllowed(loaded->library_section_id)) continue;
        if (!mapped)
            logMessage(LOG_LEVEL_ERROR, "Could not find mapping from item %d to play queue item ID.", loaded->id);
        else
            loaded->setAttribute("playQueueItemID", std::to_string(rowID));
        container.addChild(loaded);
    }
}

}  // namespace vorn::server
