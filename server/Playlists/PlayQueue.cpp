/*
 * Stores, loads and serializes play queues and their item rows, and packs a queue's generated id
 * list into a blob. Column tables map members to SQL columns; the selects and the row readers are
 * built on them, as are the parameters that both save methods bind. Single-row finders append a
 * condition to a shared select and return null when nothing matches. The id list travels outside
 * those tables: storeGeneratedIds writes it straight to the row and loadGeneratedIds fetches it,
 * so a queue just found holds an empty list until then. A queue needs its row before ids are
 * stored, because that update goes by row id.
 */
#include "server/Playlists/PlayQueue.h"

#include <soci/blob.h>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <mutex>
#include <random>

#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

using modelrows::ReadRule;
using modelrows::RowTable;
using modelrows::WriteNull;

// Version, seed and the counts keep a stored 0 as 0, so that the version advances from one
// request to the next and seed 0 still reads as shuffled.
const RowTable<PlayQueue>& queueTable() {
    // Built on the first call and shared afterwards. The generated id blob has no entry here, so
    // neither a normal read nor save touches it.
    static const RowTable<PlayQueue> table("play_queues",
                                           {
                                               {"id", &PlayQueue::id},
                                               {"client_identifier", &PlayQueue::client_identifier},
                                               {"account_id", &PlayQueue::account_id, WriteNull::BelowZero, ReadRule::NullAsZero},
                                               {"playlist_id", &PlayQueue::playlist_id},
                                               {"sync_item_id", &PlayQueue::sync_item_id},
                                               {"play_queue_generator_id", &PlayQueue::play_queue_generator_id},
                                               {"generator_start_index", &PlayQueue::generator_start_index, WriteNull::BelowZero},
                                               {"generator_end_index", &PlayQueue::generator_end_index, WriteNull::BelowZero},
                                               {"generator_items_count", &PlayQueue::generator_items_count, WriteNull::BelowZero},
                                               {"seed", &PlayQueue::seed, WriteNull::BelowZero},
                                               {"current_play_queue_item_id", &PlayQueue::current_play_queue_item_id},
                                               {"last_added_play_queue_item_id", &PlayQueue::last_added_play_queue_item_id},
                                               {"version", &PlayQueue::version, WriteNull::BelowZero},
                                               {"created_at", &PlayQueue::created_at},
                                               {"updated_at", &PlayQueue::updated_at},
                                               {"metadata_type", &PlayQueue::metadata_type},
                                               {"total_items_count", &PlayQueue::total_items_count, WriteNull::BelowZero},
                                           });
    return table;
}

// An order is a sort position for which zero and negative numbers are ordinary values, so it is
// written as it stands and not turned into NULL.
const RowTable<PlayQueueItem>& itemTable() {
    static const RowTable<PlayQueueItem> table("play_queue_items", {
                                                                       {"id", &PlayQueueItem::id},
                                                                       {"play_queue_id", &PlayQueueItem::play_queue_id},
                                                                       {"metadata_item_id", &PlayQueueItem::metadata_item_id},
                                                                       {"order", &PlayQueueItem::order, WriteNull::Never},
                                                                   });
    return table;
}

const std::string& queueSelect() {
    // The blob is read only on demand (loadGeneratedIds).
    static const std::string sql = "select " + modelrows::aliasedColumns(queueTable()) + " from play_queues";
    return sql;
}

// Like queueSelect, this ends right after the table name, so a condition appended to it has to
// begin with a space.
const std::string& queueItemSelect() {
    static const std::string sql = "select " + modelrows::aliasedColumns(itemTable()) + " from play_queue_items";
    return sql;
}

// Plain functions in the shape the fetch helpers take as a callback. Single and list loads share
// them, so both fill an object the same way.
void readQueue(PlayQueue& queue, const modelrows::RowView& row) { queueTable().read(queue, row); }
void readItem(PlayQueueItem& item, const modelrows::RowView& row) { itemTable().read(item, row); }

// The binds must match the question marks in the condition, in the same order. A result without a
// positive id counts as not found, so callers get either a stored queue or null.
std::shared_ptr<PlayQueue> fetchQueue(Database& db, const std::string& condition, modelrows::Binds& binds) {
    PlayQueue queue;
    if (!modelrows::fetchOne(db, queueSelect() + condition, binds, queue, readQueue) || queue.id <= 0) return nullptr;
    return std::make_shared<PlayQueue>(queue);
}

std::shared_ptr<PlayQueueItem> fetchItem(Database& db, const std::string& condition, modelrows::Binds& binds) {
    PlayQueueItem item;
    if (!modelrows::fetchOne(db, queueItemSelect() + condition, binds, item, readItem) || item.id <= 0) return nullptr;
    return std::make_shared<PlayQueueItem>(item);
}

}  // namespace

// ---- items ----

std::shared_ptr<PlayQueueItem> PlayQueueItem::find(Database& db, int id) {
    modelrows::Binds binds;
    binds.add(id);
    return fetchItem(db, " where id=?", binds);
}

// Looks up by the library item's id within one queue, not by the row id that find takes.
std::shared_ptr<PlayQueueItem> PlayQueueItem::findByMetadataItem(Database& db, int queueID, int metadataItemID) {
    modelrows::Binds binds;
    binds.add(queueID).add(metadataItemID);
    return fetchItem(db, " where play_queue_id=? and metadata_item_id=?", binds);
}

void PlayQueueItem::findAllInQueue(Database& db, int queueID, std::vector<std::shared_ptr<PlayQueueItem>>& out) {
    modelrows::Binds binds;
    binds.add(queueID);
    PlayQueueItem prototype;
    // The backticks make order, an SQL keyword, a column name. In single quotes, as save has it in
    // its column lists, it would be a constant string here and the rows would come back unsorted.
    modelrows::fetchAllWithTiming(db, queueItemSelect() + " where play_queue_id=? order by `order`", binds, out, prototype, readItem);
}

void PlayQueueItem::save(Database& db) {
    modelrows::NamedParams params;
    itemTable().write(*this, params);
    // An id below 1, such as the initial -1, marks an item that has no row yet.
    if (id < 1) {
        modelrows::executeNamed(db,
                                "insert into play_queue_items (play_queue_id,metadata_item_id,'order') values "
                                "(:play_queue_items_play_queue_id,:play_queue_items_metadata_item_id,:play_queue_items_order)",
                                params);
        // The object has to take over the returned id; otherwise the next save would insert a
        // second row instead of updating this one.
        id = db.keepOwnRowBelowSyncedRows("play_queue_items");
        return;
    }
    modelrows::executeNamed(db,
                            "update play_queue_items set play_queue_id=:play_queue_items_play_queue_id,metadata_item_id=:play_queue_items_"
                            "metadata_item_id,'order'=:play_queue_items_order where id=:play_queue_items_id",
                            params);
}

// Removes the row only. The owning queue's item count and current item are not adjusted here, so
// that stays with the caller.
void PlayQueueItem::destroy(Database& db, int id) { db.session() << "delete from play_queue_items where id=?", soci::use(id); }

// ---- queues ----

std::shared_ptr<PlayQueue> PlayQueue::find(Database& db, int id) {
    modelrows::Binds binds;
    binds.add(id);
    return fetchQueue(db, " where id=?", binds);
}

// Client, account and metadata type together select the queue, so one client can hold a separate
// queue for each type; findAllForClient leaves the type out to get them all.
std::shared_ptr<PlayQueue> PlayQueue::findForClient(Database& db, const std::string& clientIdentifier, int accountID, int metadataType) {
    modelrows::Binds binds;
    binds.add(clientIdentifier).add(accountID).add(metadataType);
    return fetchQueue(db, " where client_identifier=? and account_id=? and metadata_type=?", binds);
}

void PlayQueue::findAllForClient(Database& db, const std::string& clientIdentifier, int accountID,
                                 std::vector<std::shared_ptr<PlayQueue>>& out) {
    modelrows::Binds binds;
    binds.add(clientIdentifier).add(accountID);
    PlayQueue prototype;
    modelrows::fetchAllWithTiming(db, queueSelect() + " where client_identifier=? and account_id=?", binds, out, prototype, readQueue);
}

void PlayQueue::save(Database& db) {
    std::vector<std::string> columns = queueTable().columns();
    modelrows::NamedParams params;
    if (id > 0) {
        // The version and time change before the parameters are written, so the row receives the
        // new values. A queue inserted with version 0 has version 1 after its next save.
        ++version;
        updated_at = currentLocalTime();
        queueTable().write(*this, params);
        // The column list is the same on each call, so the statement text is built once and
        // reused.
        static const std::string update = modelrows::updateStatement("play_queues", columns);
        modelrows::executeNamed(db, update, params);
        return;
    }
    // A new row starts at version 0 whatever the object held before, and both timestamps get the
    // same moment.
    version = 0;
    created_at = currentLocalTime();
    updated_at = created_at;
    queueTable().write(*this, params);
    static const std::string insert = modelrows::insertStatement("play_queues", columns);
    modelrows::executeNamed(db, insert, params);
    // On a device holding synced queues, a queue made here would otherwise take an id of a
    // server's block, and that server's next queue would replace it; its items and source alike.
    id = db.keepOwnRowBelowSyncedRows("play_queues");
}

void PlayQueue::destroy(Database& db) {
    DATABASE_TRANSACTION_BEGIN(db)
    db.session() << "delete from play_queues where id=?", soci::use(id);
    // -1 means the queue has no generator of its own, so there is no row to delete.
    if (play_queue_generator_id != -1) db.session() << "delete from play_queue_generators where id=?", soci::use(play_queue_generator_id);
    // With no current item, the id<>-1 condition in clearItems matches every item of the queue, so
    // none survives even though keepCurrent is true.
    current_play_queue_item_id = -1;
    clearItems(db, true);
    DATABASE_TRANSACTION_END()
}

// The item deletion and the emptied id list reach the database at once, while the other resets
// exist only in memory until save.
void PlayQueue::clearItems(Database& db, bool keepCurrent) {
    if (keepCurrent)
        db.session() << "delete from play_queue_items where play_queue_id=? and id<>?", soci::use(id),
            soci::use(current_play_queue_item_id);
    else
        db.session() << "delete from play_queue_items where play_queue_id=?", soci::use(id);
    last_added_play_queue_item_id = -1;
    // The count follows what the delete left. With 40 items and current item 7, keepCurrent gives
    // 1; with no current item (-1), or without keepCurrent, it gives 0.
    total_items_count = keepCurrent && current_play_queue_item_id != -1 ? 1 : 0;
    generator_start_index = -1;
    generator_end_index = -1;
    generator_items_count = -1;
    playlist_id = -1;
    storeGeneratedIds(db, {});
}

void PlayQueue::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "clientIdentifier", formatter->formatString(client_identifier));
    writeFieldAttribute(formatter, "totalItemsCount", formatter->formatInt(total_items_count));
    writeFieldAttribute(formatter, "type", formatter->formatString(metadataTypeName(metadata_type)));
    // Only -1 means unshuffled, so a queue whose seed happens to be 0 is still reported as
    // shuffled.
    writeFieldAttribute(formatter, "shuffled", formatter->formatBool(seed != -1));
    if (playlist_id != -1) writeFieldAttribute(formatter, "playlistID", formatter->formatInt(playlist_id));
}

// ---- generated-id blob ----

void PlayQueue::storeGeneratedIds(Database& db, const std::vector<int>& ids) {
    // The copy in memory and the row change together, and no save is needed for the list. For a
    // queue without a row the update matches nothing and only the memory copy changes.
    generator_ids = ids;
    const std::string compressed = compressGeneratedIds(ids);
    soci::blob blob(db.session());
    if (!compressed.empty()) blob.write(0, compressed.data(), compressed.size());
    db.session() << "update play_queues set generator_ids=? where id=?", soci::use(blob), soci::use(id);
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: %zu generated IDs compressed down to a %zu byte blob.", ids.size(), compressed.size());
}

void PlayQueue::loadGeneratedIds(Database& db) {
    soci::blob blob(db.session());
    // Starting as null lets a missing row be treated like a NULL column: the method returns and
    // generator_ids keeps what it held.
    soci::indicator indicator = soci::i_null;
    db.session() << "select generator_ids from play_queues where id=?", soci::into(blob, indicator), soci::use(id);
    if (indicator == soci::i_null) return;
    std::string bytes(blob.get_len(), '\0');
    if (!bytes.empty()) blob.read(0, bytes.data(), bytes.size());
    generator_ids = decompressGeneratedIds(bytes);
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: decompressed %zu IDs from blob.", generator_ids.size());
}

std::string compressGeneratedIds(const std::vector<int>& ids) {
    std::string raw;
    raw.reserve(ids.size() * 4);
    for (int id : ids) {
        // Shifting an unsigned value fixes the byte order whatever the machine uses, and negative
        // ids keep their bit pattern. Id 258 becomes the bytes 02 01 00 00.
        const auto value = static_cast<uint32_t>(id);
        for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    std::string compressed;
    {
        // The stream lives in its own block because its destruction flushes the compressor and
        // writes the end of the gzip data. Returning the string before that would give a truncated
        // blob.
        boost::iostreams::filtering_ostream out;
        out.push(boost::iostreams::gzip_compressor());
        out.push(boost::iostreams::back_inserter(compressed));
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }
    return compressed;
}

std::vector<int> decompressGeneratedIds(const std::string& blob) {
    std::string raw;
    boost::iostreams::filtering_istream in;
    in.push(boost::iostreams::gzip_decompressor());
    in.push(boost::iostreams::array_source(blob.data(), blob.size()));
    boost::iostreams::copy(in, boost::iostreams::back_inserter(raw));
    std::vector<int> ids;
    ids.reserve(raw.size() / 4);
    // Steps through whole groups of four bytes: 10 bytes give two ids, read at 0 and 4, and the
    // last two bytes are skipped.
    for (std::size_t at = 0; at + 4 <= raw.size(); at += 4) {
        uint32_t value = 0;
        // Goes from the highest byte down, the reverse of compressGeneratedIds: 02 01 00 00 builds
        // up as 0, 0, 1, then 258. The unsigned char cast keeps bytes of 0x80 and above from being
        // sign-extended into the higher bits.
        for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(raw[at + static_cast<std::size_t>(k)]);
        ids.push_back(static_cast<int>(value));
    }
    return ids;
}

int drawPlayQueueSeed() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    // Each draw changes the engine's state, which all threads share, so draws are made one at a
    // time.
    std::lock_guard<std::mutex> guard(lock);
    // Clearing the top bit keeps the result from being negative, so a drawn seed can't be -1, the
    // value that marks an unshuffled queue.
    return static_cast<int>(engine() & 0x7fffffffu);
}

std::string capitalizeFirst(const std::string& text) {
    // The explicit range makes the result independent of the locale and leaves digits, capitals
    // and the first byte of a multi-byte character alone. "playQueue" becomes "PlayQueue", and
    // empty text comes back empty.
    if (text.empty() || text[0] < 'a' || text[0] > 'z') return text;
    std::string out = text;
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace vorn::server
