// Generating a queue's ids, keeping them as the compressed list, and writing the window of
// them that exists as item rows.
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <charconv>
#include <unordered_map>

#include "server/Library/ModelRows.h"
#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTiming.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kAlbumType = 9;
constexpr std::size_t kSectionLookupBatch = 500;

}  // namespace

void PlayQueue::getGenerators(Database& db, std::vector<std::shared_ptr<PlayQueueGenerator>>& out) {
    if (play_queue_generator_id != -1) {
        std::shared_ptr<PlayQueueGenerator> generator = PlayQueueGenerator::find(db, play_queue_generator_id);
        if (generator)
            out.push_back(generator);
        else
            logMessage(LOG_LEVEL_ERROR, "PlayQueue: Couldn't find generator %d.", play_queue_generator_id);
        return;
    }
    if (playlist_id != -1) PlayQueueGenerator::findForPlaylist(db, playlist_id, out);
}

void PlayQueue::generateIds(Database& db, std::vector<int>& out, int& resultType, const std::shared_ptr<PlayQueueGenerator>& source) {
    std::vector<std::shared_ptr<PlayQueueGenerator>> generators;
    if (source)
        generators.push_back(source);
    else
        getGenerators(db, generators);
    resultType = -1;
    bool entries = false;
    for (const auto& generator : generators) {
        // A generator may replace what it is handed, so each writes into a list of its own.
        std::vector<int> ids;
        resultType = generator->generate(db, metadata_type, account_id, ids);
        out.insert(out.end(), ids.begin(), ids.end());
        entries = entries || generator->metadata_item_id != -1;
    }
    filterAllowed(db, out, entries);
    if (seed != -1) shuffleIds(out);
}

void PlayQueue::filterAllowed(Database& db, std::vector<int>& ids, bool entries) const {
    // A playlist entry names its item by id alone and outlives it when its section is deleted:
    // queued, it would count and could become the item that plays first without being listed.
    if ((!sectionAllowed && !entries) || ids.empty()) return;
    std::unordered_map<int, int> sections;
    for (std::size_t start = 0; start < ids.size(); start += kSectionLookupBatch) {
        SqlFragment sql("select id, library_section_id from metadata_items where id in (");
        const std::size_t end = std::min(ids.size(), start + kSectionLookupBatch);
        for (std::size_t i = start; i < end; ++i) {
            if (i != start) sql.append(",");
            sql.bind(static_cast<int64_t>(ids[i]));
        }
        sql.append(")");
        modelrows::forEachRow(db, sql, [&](const soci::row& row) {
            sections[static_cast<int>(modelrows::cellNumber(row, 0))] = static_cast<int>(modelrows::cellNumber(row, 1));
        });
    }
    std::vector<int> kept;
    kept.reserve(ids.size());
    for (int id : ids) {
        auto it = sections.find(id);
        if (it != sections.end() && (!sectionAllowed || sectionAllowed(it->second))) kept.push_back(id);
    }
    ids.swap(kept);
}

void PlayQueue::shuffleIds(std::vector<int>& ids) const {
    boost::random::mt19937 engine(static_cast<uint32_t>(seed));
    for (std::size_t i = ids.size(); i-- > 0;) {
        boost::random::uniform_int_distribution<uint32_t> draw(0, static_cast<uint32_t>(i));
        std::swap(ids[i], ids[draw(engine)]);
    }
}

int PlayQueue::indexOfKey(const std::vector<int>& ids, const std::string& key) {
    const std::string prefix = kKeyPrefix;
    if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size()) return 0;
    int wanted = 0;
    const char* first = key.data() + prefix.size();
    const char* last = key.data() + key.size();
    if (*first == '+') ++first;
    auto [end, error] = std::from_chars(first, last, wanted);
    if (error != std::errc() || end != last) return 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == wanted) return static_cast<int>(i);
    return 0;
}

void PlayQueue::populate(Database& db, const std::string& startKey, bool moveStartToFront) {
    std::vector<int> ids;
    int resultType = -1;
    generateIds(db, ids, resultType);
    fill(db, ids, resultType, startKey, moveStartToFront);
}

void PlayQueue::fill(Database& db, std::vector<int>& ids, int resultType, const std::string& startKey, bool moveStartToFront) {
    int start = indexOfKey(ids, startKey);
    if (start != 0 && moveStartToFront) {
        std::swap(ids[static_cast<std::size_t>(start)], ids[0]);
        start = 0;
    }
    const int count = static_cast<int>(ids.size());
    generator_start_index = std::max(start - kWindowBefore, 0);
    generator_end_index = std::min(start + kWindowAfter, count - 1);
    generator_items_count = count;
    total_items_count = count;
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Start index: %d End index: %d Count: %d", generator_start_index, generator_end_index, count);
    storeGeneratedIds(db, ids);
    if (ids.empty()) return;
    // The row written for the start index becomes current. The insert reports the last row of an
    // equal id, so the rows after the start go in apart: a playlist that lists the start item
    // again later must not start there and skip what lies between.
    const auto keyEnd = ids.begin() + start + 1;
    const std::vector<int> upToStart(ids.begin() + generator_start_index, keyEnd);
    const std::vector<int> afterStart(keyEnd, ids.begin() + generator_end_index + 1);
    const double firstOrder = (start + 1) * kOrderStep;
    int lastItem = -1;
    int current = -1;
    DATABASE_TRANSACTION_BEGIN(db)
    current = insertItems(db, upToStart, ids[static_cast<std::size_t>(start)], lastItem, firstOrder, kOrderStep);
    if (!afterStart.empty())
        insertItems(db, afterStart, -1, lastItem, firstOrder + static_cast<double>(upToStart.size()) * kOrderStep, kOrderStep);
    DATABASE_TRANSACTION_END()
    current_play_queue_item_id = current;
    if (startKey.empty() && resultType == kAlbumType) last_added_play_queue_item_id = lastItem;
}

bool PlayQueue::regenerate(Database& db, const std::string& startKey, bool shuffle) {
    const int previousSeed = seed;
    seed = shuffle ? drawPlayQueueSeed() : -1;
    std::vector<int> ids;
    int resultType = -1;
    generateIds(db, ids, resultType);
    // A source that yields nothing now (a playlist emptied since the queue was made) would leave
    // the queue without any of its rows, the one playing included.
    if (ids.empty()) {
        seed = previousSeed;
        return false;
    }
    DATABASE_TRANSACTION_BEGIN(db)
    const int playlist = playlist_id;
    clearItems(db, false);
    playlist_id = playlist;
    fill(db, ids, resultType, startKey, shuffle);
    save(db);
    DATABASE_TRANSACTION_END()
    return true;
}

int PlayQueue::insertItems(Database& db, const std::vector<int>& ids, int reportedID, int& lastItemID, double firstOrder, double step) {
    const int64_t cpuStart = databasetiming::processCpuNanos();
    int reported = -1;
    int queueID = id;
    int metadataID = 0;
    double order = firstOrder;
    DATABASE_TRANSACTION_BEGIN(db)
    soci::statement insert = (db.session().prepare << "insert into play_queue_items (play_queue_id,metadata_item_id,'order') values(?,?,?)",
                              soci::use(queueID), soci::use(metadataID), soci::use(order));
    for (int itemID : ids) {
        metadataID = itemID;
        insert.execute(true);
        const int row = db.keepOwnRowBelowSyncedRows("play_queue_items");
        if (itemID == reportedID) reported = row;
        lastItemID = row;
        order += step;
    }
    DATABASE_TRANSACTION_END()
    const double seconds = static_cast<double>(databasetiming::processCpuNanos() - cpuStart) / 1e9;
    logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Added %zu items in %.1f sec.", ids.size(), seconds);
    return reported;
}

}  // namespace vorn::server
