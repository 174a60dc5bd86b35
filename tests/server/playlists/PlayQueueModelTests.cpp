// The play queue model on a real library file: the id blob, the shuffle, filling and widening
// the window, the stored values, editing orders and the window view.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <thread>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/database/Database.h"
#include "server/serialization/MediaContainer.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

namespace {

constexpr int kPlaylist = 900000;

// The shuffle as the queue format defines it: Fisher-Yates over MT19937, each draw from 0 to i
// by rejection over buckets of floor((2^32 - 1) / (i + 1)) outputs.
std::vector<int> referenceShuffle(std::vector<int> ids, uint32_t seed) {
    std::mt19937 engine(seed);
    for (std::size_t i = ids.size(); i-- > 0;) {
        std::size_t j = 0;
        if (i > 0) {
            const uint64_t range = i + 1;
            uint64_t bucket = 0xffffffffull / range;
            if (0xffffffffull % range == i) ++bucket;
            do j = static_cast<std::size_t>(engine() / bucket);
            while (j > i);
        }
        std::swap(ids[i], ids[j]);
    }
    return ids;
}

std::string gunzip(const std::string& blob) {
    z_stream stream{};
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data()));
    stream.avail_in = static_cast<uInt>(blob.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? out : "inflate failed";
}

std::string gzip(const std::string& raw) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

TEST(PlayQueueIds, BlobIsGzipOfLittleEndianIds) {
    const std::string raw = gunzip(compressGeneratedIds({1, 258, -1}));
    EXPECT_EQ(raw, std::string("\x01\0\0\0\x02\x01\0\0\xff\xff\xff\xff", 12));
    EXPECT_EQ(gunzip(compressGeneratedIds({})), "");
    // A remainder of fewer than four bytes is ignored.
    EXPECT_EQ(decompressGeneratedIds(gzip(std::string("\x05\0\0\0\x06\0\0\0\x07\0", 10))), (std::vector<int>{5, 6}));
    EXPECT_ANY_THROW(decompressGeneratedIds("not a gzip stream"));
}

TEST(PlayQueueIds, ShuffleFollowsTheSeedExactly) {
    for (int seed : {0, 1, 4242, 2147483647})
        for (int size : {0, 1, 2, 7, 300}) {
            std::vector<int> ids(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
            PlayQueue queue;
            queue.seed = seed;
            std::vector<int> shuffled = ids;
            queue.shuffleIds(shuffled);
            EXPECT_EQ(shuffled, referenceShuffle(ids, static_cast<uint32_t>(seed))) << "seed " << seed << " size " << size;
        }
}

TEST(PlayQueueIds, IndexOfStartKey) {
    const std::vector<int> ids{7, 8, 9, 8};
    struct Case {
        const char* key;
        int index;
    };
    for (const Case& c :
         {Case{"/library/metadata/9", 2}, Case{"/library/metadata/8", 1}, Case{"/library/metadata/5", 0}, Case{"/library/metadata/", 0},
          Case{"/library/metadata/9/children", 0}, Case{"/library/sections/9", 0}, Case{"", 0}})
        EXPECT_EQ(PlayQueue::indexOfKey(ids, c.key), c.index) << c.key;
    EXPECT_EQ(PlayQueue::indexOfKey({}, "/library/metadata/9"), 0);
}

class PlayQueueModel : public LibraryTest {
protected:
    // Items 1..count in section 1 and a playlist listing them in that order.
    void addItems(int count) {
        exec("with recursive n(i) as (select 1 union all select i+1 from n where i<" + std::to_string(count) +
             ") insert into metadata_items (id, library_section_id, metadata_type, guid, title) select i, 1, 10, 'g'||i, 'Track '||i from "
             "n");
        exec("insert into play_queue_generators (playlist_id, metadata_item_id, 'order', created_at, updated_at) select " +
             std::to_string(kPlaylist) + ", id, id, '2015-01-01 00:00:00', '2015-01-01 00:00:00' from metadata_items");
    }

    // The playlist of addItems as a row of its own, the account's.
    void addOwnedPlaylist() {
        exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (" + std::to_string(kPlaylist) +
             ", 1, 15, 'playlist', 'Mix');"
             "insert into metadata_item_accounts (account_id, metadata_item_id) values (1, " +
             std::to_string(kPlaylist) + ")");
    }

    // What leaves the handler is answered 500 by the HTTP layer.
    static int statusOf(HttpRequest& request) {
        try {
            return PlayQueueRequestHandler::GetSingleton()->handle(request)->status;
        } catch (const std::exception&) {
            return 500;
        }
    }

    std::shared_ptr<PlayQueue> filledQueue(Database& db, const std::string& key) {
        auto queue = std::make_shared<PlayQueue>();
        queue->client_identifier = "c";
        queue->account_id = 1;
        queue->metadata_type = 10;
        queue->playlist_id = kPlaylist;
        queue->save(db);
        queue->populate(db, key, false);
        queue->save(db);
        return queue;
    }

    // Section 1 gets media for every episode; the caller's SQL made the show.
    void giveEpisodesMedia() {
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1, 'Shows', 2, 'a', 'u1');"
            "insert into media_items (library_section_id, metadata_item_id, width, height) select 1, id, 0, 0 from metadata_items "
            "where metadata_type=4;"
            "insert into media_parts (media_item_id, file) select id, '/media/' || id from media_items");
    }

    // What playing one episode continuously queues for account 1.
    static std::vector<int> continuedFrom(int item) {
        Database db;
        PlayQueueGenerator episode;
        episode.uri = "library://x/item/%2Flibrary%2Fmetadata%2F" + std::to_string(item);
        episode.continuous = true;
        std::vector<int> ids;
        episode.generate(db, 1, 1, ids);
        return ids;
    }

    std::string rows(const std::string& columns, int queueID) {
        return query("select " + columns + " from play_queue_items where play_queue_id=" + std::to_string(queueID) + " order by `order`");
    }
};

TEST_F(PlayQueueModel, FillsAWindowAroundTheStartAndWidensIt) {
    addItems(500);
    Database db;
    auto queue = filledQueue(db, "/library/metadata/301");
    EXPECT_EQ(queue->generator_start_index, 200);
    EXPECT_EQ(queue->generator_end_index, 399);
    EXPECT_EQ(queue->total_items_count, 500);
    const std::string id = std::to_string(queue->id);
    EXPECT_EQ(query("select count(*), min(`order`), min(metadata_item_id) from play_queue_items where play_queue_id=" + id),
              "200|301000.0|201");
    EXPECT_EQ(query("select `order`, metadata_item_id from play_queue_items where id=" + std::to_string(queue->current_play_queue_item_id)),
              "401000.0|301");
    EXPECT_EQ(queue->getCurrentItemOffset(db), 300);

    auto stored = PlayQueue::find(db, queue->id);
    stored->loadGeneratedIds(db);
    ASSERT_EQ(stored->generator_ids.size(), 500u);
    EXPECT_EQ(stored->generator_ids[499], 500);

    // Centred 15 rows before the last row, the refresh writes the next 100 ids after it.
    const std::string centre = query("select id from play_queue_items where play_queue_id=" + id + " and metadata_item_id=385");
    stored->refresh(db, 20, std::stoi(centre), true, true);
    EXPECT_EQ(stored->generator_end_index, 499);
    EXPECT_EQ(query("select count(*), max(`order`) from play_queue_items where play_queue_id=" + id), "300|600000.0");
    // Now both sides reach far enough, so another refresh writes nothing.
    stored->refresh(db, 20, std::stoi(centre), true, true);
    EXPECT_EQ(query("select count(*) from play_queue_items where play_queue_id=" + id), "300");
    // Centred on the first row, the refresh goes back: 100 rows before the window.
    const std::string first = query("select id from play_queue_items where play_queue_id=" + id + " and metadata_item_id=201");
    stored->refresh(db, 20, std::stoi(first), true, true);
    EXPECT_EQ(stored->generator_start_index, 100);
    EXPECT_EQ(query("select min(`order`), metadata_item_id from play_queue_items where play_queue_id=" + id + " order by `order` limit 1"),
              "201000.0|101");
}

TEST_F(PlayQueueModel, AWiderWindowWhoseQueueCannotBeSavedIsWrittenOnceLater) {
    // The queue's row is refused after a refresh wrote its rows, as when the server dies between
    // them: the next refresh, going by the stored window, must not write the same items again.
    addItems(500);
    Database db;
    auto queue = filledQueue(db, "/library/metadata/301");
    const std::string id = std::to_string(queue->id);
    const int centre = std::stoi(query("select id from play_queue_items where play_queue_id=" + id + " and metadata_item_id=385"));
    exec("create trigger refuse_queue_save before update on play_queues begin select raise(abort, 'disk full'); end");
    EXPECT_ANY_THROW(PlayQueue::find(db, queue->id)->refresh(db, 20, centre, true, true));
    exec("drop trigger refuse_queue_save");
    PlayQueue::find(db, queue->id)->refresh(db, 20, centre, true, true);
    // The client plays on to near the end of what is written.
    const int later = std::stoi(query("select id from play_queue_items where play_queue_id=" + id + " and metadata_item_id=490"));
    PlayQueue::find(db, queue->id)->refresh(db, 20, later, true, true);
    EXPECT_EQ(query("select count(*), count(distinct metadata_item_id) from play_queue_items where play_queue_id=" + id), "300|300");
    EXPECT_EQ(PlayQueue::find(db, queue->id)->generator_end_index, 499);
}

TEST_F(PlayQueueModel, StoredValuesReadBack) {
    Database db;
    PlayQueue queue;
    queue.client_identifier = "c";
    queue.account_id = 0;
    queue.metadata_type = 13;
    queue.seed = 0;
    queue.save(db);
    EXPECT_EQ(queue.version, 0);
    auto loaded = PlayQueue::find(db, queue.id);
    ASSERT_TRUE(loaded);
    // A version, seed or count of 0 stays 0, so every later save counts on from it.
    EXPECT_EQ(loaded->version, 0);
    EXPECT_EQ(loaded->seed, 0);
    EXPECT_EQ(loaded->total_items_count, 0);
    EXPECT_EQ(loaded->account_id, 0);
    EXPECT_EQ(loaded->playlist_id, -1);
    loaded->save(db);
    EXPECT_EQ(PlayQueue::find(db, queue.id)->version, 1);
    EXPECT_EQ(PlayQueue::findForClient(db, "c", 0, 13)->id, queue.id);
    EXPECT_FALSE(PlayQueue::findForClient(db, "c", 0, 10));
}

TEST_F(PlayQueueModel, EditsPlaceItemsBetweenTheirNeighbours) {
    addItems(12);
    Database db;
    auto queue = filledQueue(db, "");
    const std::string id = std::to_string(queue->id);
    // Keep items 1..5 at orders 1000..5000 and make item 5 the current one.
    exec("delete from play_queue_items where play_queue_id=" + id + " and metadata_item_id>5");
    exec("update play_queue_items set `order`=6000 where play_queue_id=" + id + " and metadata_item_id=5");
    exec("insert into play_queue_items (play_queue_id, metadata_item_id, 'order') values (" + id + ", 6, 5000)");
    queue->current_play_queue_item_id = std::stoi(query("select id from play_queue_items where metadata_item_id=6"));
    const int version = queue->version;

    ASSERT_TRUE(queue->addItems(db, {7, 8, 9}, true, -1));
    EXPECT_EQ(rows("`order`", queue->id), "1000.0\n2000.0\n3000.0\n4000.0\n5000.0\n5250.0\n5500.0\n5750.0\n6000.0");
    EXPECT_EQ(queue->last_added_play_queue_item_id, std::stoi(query("select id from play_queue_items where metadata_item_id=9")));
    EXPECT_EQ(queue->version, version + 1);
    // Nothing new: no change and no new version.
    EXPECT_FALSE(queue->addItems(db, {7, 9}, false, -1));
    EXPECT_EQ(queue->version, version + 1);

    const int itemOne = std::stoi(query("select id from play_queue_items where metadata_item_id=1"));
    const int itemFive = std::stoi(query("select id from play_queue_items where metadata_item_id=5"));
    ASSERT_TRUE(queue->moveItem(db, itemFive, -1));
    EXPECT_EQ(query("select `order` from play_queue_items where id=" + std::to_string(itemFive)), "0.0");
    ASSERT_TRUE(queue->moveItem(db, itemOne, std::stoi(query("select id from play_queue_items where metadata_item_id=8"))));
    EXPECT_EQ(query("select `order` from play_queue_items where id=" + std::to_string(itemOne)), "5625.0");

    // An item of another queue is neither moved nor a place to move to.
    exec("insert into play_queue_items (id, play_queue_id, metadata_item_id, 'order') values (9999, 4242, 1, 1000)");
    EXPECT_FALSE(queue->moveItem(db, 9999, -1));
    EXPECT_FALSE(queue->moveItem(db, itemOne, 9999));
    EXPECT_FALSE(queue->removeItem(db, 9999));

    // Removing the last-added item moves the marker back; the current item passes to its successor.
    ASSERT_TRUE(queue->removeItem(db, queue->last_added_play_queue_item_id));
    EXPECT_EQ(queue->last_added_play_queue_item_id, itemOne);
    ASSERT_TRUE(queue->removeItem(db, queue->current_play_queue_item_id));
    EXPECT_EQ(queue->current_play_queue_item_id, std::stoi(query("select id from play_queue_items where metadata_item_id=7")));
    EXPECT_EQ(rows("metadata_item_id", queue->id), "5\n2\n3\n4\n7\n8\n1");
}

TEST_F(PlayQueueModel, WindowWrapsAroundOnRepeat) {
    addItems(100);
    Database db;
    auto queue = filledQueue(db, "");
    const int second = std::stoi(query("select id from play_queue_items where metadata_item_id=2"));
    MediaContainer container;
    queue->addWindowToContainer(db, container, 1, 20, second, true, true, true);
    std::vector<std::string> ids;
    for (const auto& child : container.children) ids.push_back(static_cast<MetadataItem&>(*child).title);
    std::vector<std::string> expected;
    for (int i = 82; i <= 100; ++i) expected.push_back("Track " + std::to_string(i));
    for (int i = 1; i <= 22; ++i) expected.push_back("Track " + std::to_string(i));
    EXPECT_EQ(ids, expected);
    // Near the end the after side comes back short and takes the queue's first items instead,
    // only as many as it lacks.
    const int ninetyNinth = std::stoi(query("select id from play_queue_items where metadata_item_id=99"));
    MediaContainer nearTheEnd;
    queue->addWindowToContainer(db, nearTheEnd, 1, 20, ninetyNinth, true, true, true);
    std::vector<std::string> titles;
    for (const auto& child : nearTheEnd.children) titles.push_back(static_cast<MetadataItem&>(*child).title);
    expected.clear();
    for (int i = 79; i <= 100; ++i) expected.push_back("Track " + std::to_string(i));
    for (int i = 1; i <= 19; ++i) expected.push_back("Track " + std::to_string(i));
    EXPECT_EQ(titles, expected);

    MediaContainer oneSide;
    queue->addWindowToContainer(db, oneSide, 1, 20, second, false, true, true);
    EXPECT_EQ(oneSide.children.size(), 20u);
    EXPECT_EQ(static_cast<MetadataItem&>(*oneSide.children.front()).title, "Track 3");
}

TEST_F(PlayQueueModel, AddingWithoutAnchorKeepsTheQueuesOrder) {
    addItems(3);
    Database db;
    auto queue = filledQueue(db, "");
    // Playing the last item and removing it leaves the queue without a current item.
    queue->setCurrentItem(db, std::stoi(query("select id from play_queue_items where metadata_item_id=3")));
    ASSERT_TRUE(queue->removeItem(db, queue->current_play_queue_item_id));
    ASSERT_EQ(queue->current_play_queue_item_id, -1);
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'New')");
    ASSERT_TRUE(queue->addItems(db, {50}, false, -1));
    EXPECT_EQ(rows("metadata_item_id||':'||`order`", queue->id), "1:1000.0\n2:2000.0\n50:3000.0");
}

TEST_F(PlayQueueModel, ShufflingAClearedPlaylistQueueKeepsItsItem) {
    addItems(10);
    Database db;
    auto queue = filledQueue(db, "/library/metadata/4");
    const std::string id = std::to_string(queue->id);
    auto call = [&](const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return PlayQueueRequestHandler::GetSingleton()->handle(request)->status;
    };
    // Clearing keeps the current item but cuts the queue from its playlist: there is nothing
    // left to fill it again from, so neither order may empty it.
    ASSERT_EQ(call("DELETE", "/playQueues/" + id + "/items"), 200);
    for (const char* route : {"/shuffle", "/unshuffle"}) {
        EXPECT_EQ(call("PUT", "/playQueues/" + id + route), 404) << route;
        EXPECT_EQ(rows("metadata_item_id", queue->id), "4") << route;
        EXPECT_EQ(PlayQueue::find(db, queue->id)->current_play_queue_item_id, queue->current_play_queue_item_id) << route;
    }
}

TEST_F(PlayQueueModel, RemovingTheCurrentItemThatEndsUpNextClearsTheMarker) {
    addItems(5);
    Database db;
    auto queue = filledQueue(db, "");
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Next')");
    ASSERT_TRUE(queue->addItems(db, {50}, true, -1));
    const int added = queue->last_added_play_queue_item_id;
    // The item played next is played and then removed: nothing is queued up any more.
    queue->setCurrentItem(db, added);
    ASSERT_EQ(queue->last_added_play_queue_item_id, added);
    ASSERT_TRUE(queue->removeItem(db, added));
    EXPECT_EQ(queue->current_play_queue_item_id, std::stoi(query("select id from play_queue_items where metadata_item_id=2")));
    EXPECT_EQ(queue->last_added_play_queue_item_id, -1);
    EXPECT_EQ(PlayQueue::find(db, queue->id)->last_added_play_queue_item_id, -1);
}

// The last song queued up plays, then one song is picked to play next and another added to
// play later: the one to play next still comes first.
TEST_F(PlayQueueModel, WhileTheLastUpNextSongPlaysAPlayNextPickStillComesBeforeALaterAdd) {
    addItems(5);
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Queued'), "
        "(51, 1, 10, 'x51', 'Next'), (52, 1, 10, 'x52', 'Later')");
    Database db;
    auto queue = filledQueue(db, "");
    ASSERT_TRUE(queue->addItems(db, {50}, false, -1));
    queue->setCurrentItem(db, queue->last_added_play_queue_item_id);
    ASSERT_TRUE(queue->addItems(db, {51}, true, -1));
    ASSERT_TRUE(queue->addItems(db, {52}, false, -1));
    EXPECT_EQ(rows("metadata_item_id", queue->id), "1\n50\n51\n52\n2\n3\n4\n5");
    EXPECT_EQ(queue->last_added_play_queue_item_id, std::stoi(query("select id from play_queue_items where metadata_item_id=52")));
}

TEST_F(PlayQueueModel, AnAddWhoseQueueCannotBeSavedLeavesNoRowsBehind) {
    // The queue's row is refused after the new item rows went in, as when the server dies
    // between them: the queue must not hold rows its count and up-next area leave out.
    addItems(3);
    Database db;
    auto queue = filledQueue(db, "");
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Later'),"
        "(51, 1, 10, 'x51', 'Later too')");
    exec("create trigger refuse_queue_save before update on play_queues begin select raise(abort, 'disk full'); end");
    EXPECT_ANY_THROW(queue->addItems(db, {50, 51}, false, -1));
    exec("drop trigger refuse_queue_save");
    EXPECT_EQ(rows("metadata_item_id", queue->id), "1\n2\n3");
    EXPECT_EQ(query("select total_items_count from play_queues where id=" + std::to_string(queue->id)), "3");
}

TEST_F(PlayQueueModel, ManyInsertsAtOnePlaceKeepEveryItemInItsPlace) {
    addItems(40);
    Database db;
    auto queue = filledQueue(db, "");
    exec(
        "with recursive n(i) as (select 101 union all select i+1 from n where i<120) insert into metadata_items (id, library_section_id, "
        "metadata_type, guid, title) select i, 1, 10, 'x'||i, 'Next '||i from n");
    auto rowOf = [&](int metadataID) {
        return std::stoi(query("select id from play_queue_items where play_queue_id=" + std::to_string(queue->id) +
                               " and metadata_item_id=" + std::to_string(metadataID)));
    };
    auto afterCurrent = [&](int window) {
        MediaContainer container;
        queue->addWindowToContainer(db, container, 1, window, -1, false, true, false);
        std::vector<std::string> titles;
        for (const auto& child : container.children) titles.push_back(static_cast<MetadataItem&>(*child).title);
        return titles;
    };
    auto titles = [](const std::string& prefix, int first, int last) {
        std::vector<std::string> out;
        for (int i = first; first <= last ? i <= last : i >= last; i += first <= last ? 1 : -1) out.push_back(prefix + std::to_string(i));
        return out;
    };
    // Twenty tracks picked one by one to play next: each goes between the current item and the
    // one picked before it.
    for (int id = 101; id <= 120; ++id) ASSERT_TRUE(queue->addItems(db, {id}, true, -1)) << id;
    std::vector<std::string> expected = titles("Next ", 120, 101);
    for (const std::string& title : titles("Track ", 2, 6)) expected.push_back(title);
    EXPECT_EQ(afterCurrent(25), expected);

    // Twenty more moved, one by one, right after the current item.
    for (int id = 40; id >= 21; --id) ASSERT_TRUE(queue->moveItem(db, rowOf(id), queue->current_play_queue_item_id)) << id;
    expected = titles("Track ", 21, 40);
    for (const std::string& title : titles("Next ", 120, 101)) expected.push_back(title);
    for (const std::string& title : titles("Track ", 2, 6)) expected.push_back(title);
    EXPECT_EQ(afterCurrent(45), expected);
    EXPECT_EQ(queue->last_added_play_queue_item_id, rowOf(101));

    // Leaving the current item plays the one placed right after it.
    ASSERT_TRUE(queue->removeItem(db, queue->current_play_queue_item_id));
    EXPECT_EQ(queue->current_play_queue_item_id, rowOf(21));
}

TEST_F(PlayQueueModel, AVeryLongListAddedAtTheEndKeepsItsItemsApart) {
    addItems(2);
    Database db;
    auto queue = filledQueue(db, "");
    queue->setCurrentItem(db, std::stoi(query("select id from play_queue_items where metadata_item_id=2")));
    exec(
        "with recursive n(i) as (select 1001 union all select i+1 from n where i<11001) insert into metadata_items (id, "
        "library_section_id, metadata_type, guid, title) select i, 1, 10, 'x'||i, 'Added '||i from n");
    std::vector<int> ids;
    for (int id = 1001; id <= 11001; ++id) ids.push_back(id);
    ASSERT_TRUE(queue->addItems(db, ids, false, -1));
    MediaContainer container;
    queue->addWindowToContainer(db, container, 1, 3, -1, true, true, false);
    std::vector<std::string> titles;
    for (const auto& child : container.children) titles.push_back(static_cast<MetadataItem&>(*child).title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Track 1", "Track 2", "Added 1001", "Added 1002", "Added 1003"}));
}

TEST_F(PlayQueueModel, MovingAnItemAfterItselfKeepsTheUpNextArea) {
    addItems(5);
    Database db;
    auto queue = filledQueue(db, "");
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Later'), "
        "(51, 1, 10, 'x51', 'Later Still')");
    ASSERT_TRUE(queue->addItems(db, {50}, false, -1));
    const int added = queue->last_added_play_queue_item_id;
    // The item stays where it is, so it still ends the up-next area and the next add follows it.
    ASSERT_TRUE(queue->moveItem(db, added, added));
    EXPECT_EQ(queue->last_added_play_queue_item_id, added);
    ASSERT_TRUE(queue->addItems(db, {51}, false, -1));
    EXPECT_EQ(rows("metadata_item_id", queue->id), "1\n50\n51\n2\n3\n4\n5");
}

// The one item queued up to play next is moved away from there: nothing is queued up any more,
// so the queue shuffles again, as it does once that item is removed.
TEST_F(PlayQueueModel, MovingTheOnlyUpNextItemAwayEndsTheUpNextArea) {
    addItems(5);
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Next')");
    Database db;
    auto queue = filledQueue(db, "");
    ASSERT_TRUE(queue->addItems(db, {50}, true, -1));
    const std::string id = std::to_string(queue->id);
    auto call = [&](const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return statusOf(request);
    };
    const std::string last = query("select id from play_queue_items where metadata_item_id=5");
    ASSERT_EQ(call("PUT", "/playQueues/" + id + "/items/" + std::to_string(queue->last_added_play_queue_item_id) + "/move?after=" + last),
              200);
    EXPECT_EQ(rows("metadata_item_id", queue->id), "1\n2\n3\n4\n5\n50");
    EXPECT_EQ(PlayQueue::find(db, queue->id)->last_added_play_queue_item_id, -1);
    EXPECT_EQ(call("PUT", "/playQueues/" + id + "/shuffle"), 200);
}

// The item played next is playing, so nothing is queued up after it, and it is dragged to the
// top: the item that was before it is no more queued up than before, and shuffles still work.
TEST_F(PlayQueueModel, ThePlayingItemThatEndedUpNextMovedToTheFrontLeavesNothingQueuedUp) {
    addItems(5);
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50, 1, 10, 'x50', 'Next')");
    Database db;
    auto queue = filledQueue(db, "");
    ASSERT_TRUE(queue->addItems(db, {50}, true, -1));
    const int added = queue->last_added_play_queue_item_id;
    queue->setCurrentItem(db, added);
    ASSERT_EQ(queue->last_added_play_queue_item_id, added);
    const std::string id = std::to_string(queue->id);
    auto call = [&](const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return statusOf(request);
    };
    ASSERT_EQ(call("PUT", "/playQueues/" + id + "/items/" + std::to_string(added) + "/move?after=-1"), 200);
    EXPECT_EQ(rows("metadata_item_id", queue->id), "50\n1\n2\n3\n4\n5");
    EXPECT_EQ(PlayQueue::find(db, queue->id)->last_added_play_queue_item_id, -1);
    EXPECT_EQ(call("PUT", "/playQueues/" + id + "/shuffle"), 200);
}

TEST_F(PlayQueueModel, ACentreFromAnotherQueueIsNoCentre) {
    addItems(500);
    Database db;
    auto queue = filledQueue(db, "");
    // Another account's queue whose one item sits, by its order, near the end of this window.
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (9001, 1, 10, 'x', 'Not Queued')");
    exec("insert into play_queues (client_identifier, account_id, metadata_type) values ('other', 2, 10)");
    const std::string other = query("select id from play_queues where client_identifier='other'");
    exec("insert into play_queue_items (play_queue_id, metadata_item_id, 'order') values (" + other + ", 9001, 99500)");
    const int foreign = std::stoi(query("select id from play_queue_items where metadata_item_id=9001"));

    MediaContainer container;
    queue->addWindowToContainer(db, container, 1, 20, foreign, true, true, false);
    EXPECT_TRUE(container.children.empty());
    queue->refresh(db, 20, foreign, true, true);
    EXPECT_EQ(queue->generator_end_index, 99);
    EXPECT_EQ(query("select count(*) from play_queue_items where play_queue_id=" + std::to_string(queue->id)), "100");
}

TEST_F(PlayQueueModel, ATimelineByRatingKeyFindsTheQueueOfItsKind) {
    // A client's queues are kept by kind (video 1, audio 10, anything else 13): the episode or
    // clip a video queue plays is found in that queue, not in one of its own type.
    struct Case {
        int itemType;
        int queueType;
    };
    int next = 100;
    for (const Case& c : {Case{1, 1}, Case{4, 1}, Case{12, 1}, Case{10, 10}, Case{13, 13}}) {
        SCOPED_TRACE(c.itemType);
        const int first = next++, played = next++;
        exec(
            "delete from play_queues; delete from play_queue_items;"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (" +
            std::to_string(first) + ", 1, " + std::to_string(c.itemType) + ", 'g" + std::to_string(first) + "', 'First'), (" +
            std::to_string(played) + ", 1, " + std::to_string(c.itemType) + ", 'g" + std::to_string(played) + "', 'Played')");
        Database db;
        auto queue = std::make_shared<PlayQueue>();
        queue->client_identifier = "c";
        queue->account_id = 1;
        queue->metadata_type = c.queueType;
        queue->save(db);
        ManualPlayQueueGenerator source(c.itemType);
        source.ids = {first, played};
        ASSERT_TRUE(queue->addGenerator(db, source, false, -1));
        ASSERT_TRUE(queue->resetCurrentItem(db));
        const std::string playedRow = query("select id from play_queue_items where metadata_item_id=" + std::to_string(played));

        HttpRequest timeline =
            libraryRequest("GET", "/:/timeline?state=playing&ratingKey=" + std::to_string(played), {{"X-Vorn-Client-Identifier", "c"}});
        timeline.accountId = 1;
        PlayQueueRequestHandler::GetSingleton()->updateFromTimeline(timeline);
        EXPECT_EQ(query("select current_play_queue_item_id from play_queues where id=" + std::to_string(queue->id)), playedRow);
    }
}

TEST_F(PlayQueueModel, ConcurrentCreatesLeaveNoItemsOfADeletedQueue) {
    // A client that asks twice at once for a queue of one kind (a double tap on play): each new
    // queue replaces the one before it, and no rows of a replaced queue may stay behind.
    addItems(150);
    addOwnedPlaylist();
    auto create = [] {
        HttpRequest request =
            libraryRequest("POST", "/playQueues?type=audio&playlistID=" + std::to_string(kPlaylist), {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return statusOf(request);
    };
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> clients;
        std::vector<int> statuses(2, 0);
        for (int& status : statuses) clients.emplace_back([&status, &create] { status = create(); });
        for (std::thread& client : clients) client.join();
        EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << round;
        EXPECT_EQ(query("select count(*) from play_queues"), "1") << round;
        EXPECT_EQ(query("select count(*) from play_queue_items where play_queue_id not in (select id from play_queues)"), "0") << round;
    }
}

TEST_F(PlayQueueModel, ANewQueueThatCannotBeFilledLeavesTheClientsQueueAsItWas) {
    // The rows of the new queue are refused, as when the server dies while it writes them: the
    // client keeps the queue it had, not an empty one in its place.
    addItems(3);
    addOwnedPlaylist();
    auto create = [] {
        HttpRequest request =
            libraryRequest("POST", "/playQueues?type=audio&playlistID=" + std::to_string(kPlaylist), {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return statusOf(request);
    };
    ASSERT_EQ(create(), 200);
    const std::string before = query("select id||'|'||total_items_count from play_queues");
    exec("create trigger refuse_queue_rows before insert on play_queue_items begin select raise(abort, 'disk full'); end");
    EXPECT_EQ(create(), 500);
    exec("drop trigger refuse_queue_rows");
    EXPECT_EQ(query("select id||'|'||total_items_count from play_queues"), before);
    EXPECT_EQ(query("select count(*) from play_queue_items"), "3");
}

TEST_F(PlayQueueModel, AQueueReplacedWhileItIsEditedLeavesNoItemsBehind) {
    // A client shuffles its queue while a second tap on play replaces it: the shuffle either
    // finishes before the queue goes or finds it gone, and writes no rows for the deleted queue.
    addItems(150);
    addOwnedPlaylist();
    auto send = [](const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        return statusOf(request);
    };
    const std::string create = "/playQueues?type=audio&playlistID=" + std::to_string(kPlaylist);
    ASSERT_EQ(send("POST", create), 200);
    for (int round = 0; round < 24; ++round) {
        const std::string queueID = query("select id from play_queues");
        int shuffled = 0, replaced = 0;
        std::thread shuffler([&] { shuffled = send("PUT", "/playQueues/" + queueID + "/shuffle"); });
        std::thread replacer([&] { replaced = send("POST", create); });
        shuffler.join();
        replacer.join();
        EXPECT_TRUE(shuffled == 200 || shuffled == 404) << round << ": " << shuffled;
        EXPECT_EQ(replaced, 200) << round;
        ASSERT_EQ(query("select count(*) from play_queues"), "1") << round;
        ASSERT_EQ(query("select count(*) from play_queue_items where play_queue_id not in (select id from play_queues)"), "0") << round;
    }
}

TEST_F(PlayQueueModel, TakingOverAQueueWhileTheOwnQueueIsEditedLeavesNoItemsBehind) {
    // A device takes over another device's queue while its own queue of the kind, which the
    // takeover replaces, is still being shuffled: no rows may stay behind for the replaced queue.
    addItems(150);
    addOwnedPlaylist();
    auto send = [](const std::string& client, const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", client}});
        request.accountId = 1;
        return statusOf(request);
    };
    const std::string create = "/playQueues?type=audio&playlistID=" + std::to_string(kPlaylist);
    for (int round = 0; round < 24; ++round) {
        ASSERT_EQ(send("phone", "POST", create), 200) << round;
        ASSERT_EQ(send("tv", "POST", create), 200) << round;
        const std::string own = query("select id from play_queues where client_identifier='phone'");
        const std::string other = query("select id from play_queues where client_identifier='tv'");
        int shuffled = 0, taken = 0;
        std::thread shuffler([&] { shuffled = send("phone", "PUT", "/playQueues/" + own + "/shuffle"); });
        std::thread taker([&] { taken = send("phone", "GET", "/playQueues/" + other + "?own=1&window=0"); });
        shuffler.join();
        taker.join();
        EXPECT_TRUE(shuffled == 200 || shuffled == 404) << round << ": " << shuffled;
        EXPECT_EQ(taken, 200) << round;
        ASSERT_EQ(query("select client_identifier from play_queues where id=" + other), "phone") << round;
        ASSERT_EQ(query("select count(*) from play_queue_items where play_queue_id not in (select id from play_queues)"), "0") << round;
    }
}

TEST_F(PlayQueueModel, AnOwnerWithALineBreakIsLoggedOnOneLine) {
    // The owner a takeover names comes decoded from the query (or the client identifier's copy
    // there): a line break hidden in it as %0A must not start a forged line in the log.
    addItems(10);
    addOwnedPlaylist();
    auto send = [](const std::string& uri) {
        HttpRequest request = libraryRequest(uri.rfind("/playQueues?", 0) == 0 ? "POST" : "GET", uri, {{"X-Vorn-Client-Identifier", "tv"}});
        request.accountId = 1;
        return PlayQueueRequestHandler::GetSingleton()->handle(request)->status;
    };
    ASSERT_EQ(send("/playQueues?type=audio&playlistID=" + std::to_string(kPlaylist)), 200);
    const std::string id = query("select id from play_queues where client_identifier='tv'");
    CapturedLog log;
    for (const char* owner : {"owner=a%0AERROR%20-%20forged-line", "X-Vorn-Client-Identifier=b%0D%0AERROR%20-%20forged-line"}) {
        EXPECT_EQ(send("/playQueues/" + id + "?own=1&window=0&" + owner), 200) << owner;
        EXPECT_EQ(send("/playQueues/" + id + "?own=1&window=0&" + owner), 200) << owner;
    }
    EXPECT_GE(log.countContainingOnOneLine("forged-line"), 4);
}

TEST_F(PlayQueueModel, AReportOfAnItemRemovedMeanwhileLeavesTheCurrentItemInTheQueue) {
    // A player reports the item the user removes from the queue at that moment: the queue's
    // current item stays one of its rows, whichever comes first.
    addItems(150);
    Database db;
    std::shared_ptr<PlayQueue> queue = filledQueue(db, "/library/metadata/1");
    const std::string queueID = std::to_string(queue->id);
    auto request = [](const std::string& method, const std::string& uri) {
        HttpRequest built = libraryRequest(method, uri, {{"X-Vorn-Client-Identifier", "c"}});
        built.accountId = 1;
        return built;
    };
    for (int round = 0; round < 40; ++round) {
        const std::string item = query("select id from play_queue_items where play_queue_id=" + queueID +
                                       " and id<>(select current_play_queue_item_id from play_queues) order by `order` limit 1");
        ASSERT_FALSE(item.empty()) << round;
        int removed = 0;
        std::thread remover([&] {
            HttpRequest remove = request("DELETE", "/playQueues/" + queueID + "/items/" + item);
            removed = PlayQueueRequestHandler::GetSingleton()->handle(remove)->status;
        });
        std::thread reporter([&] {
            HttpRequest timeline = request("GET", "/:/timeline?state=playing&playQueueItemID=" + item);
            PlayQueueRequestHandler::GetSingleton()->updateFromTimeline(timeline);
        });
        remover.join();
        reporter.join();
        EXPECT_EQ(removed, 200) << round;
        ASSERT_EQ(query("select count(*) from play_queue_items where id=(select current_play_queue_item_id from play_queues where id=" +
                        queueID + ")"),
                  "1")
            << round;
    }
}

TEST_F(PlayQueueModel, GeneratorsStoreAndContinueThroughAShow) {
    Database db;
    PlayQueueGenerator generator;
    generator.uri = "library://x/item/%2Flibrary%2Fmetadata%2F1";
    generator.limit = 0;
    generator.save(db);
    EXPECT_EQ(query("select `limit`, continuous, uri from play_queue_generators where id=" + std::to_string(generator.id)),
              "NULL|NULL|library://x/item/%2Flibrary%2Fmetadata%2F1");
    auto loaded = PlayQueueGenerator::find(db, generator.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->limit, -1);
    EXPECT_FALSE(loaded->continuous);

    // A show (10) with seasons 1 (11) and 2 (12), three episodes each; continuing from S1E2.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index') values "
        "(10, 1, NULL, 2, 'show', 'Show', 1), (11, 1, 10, 3, 's1', 'S1', 1), (12, 1, 10, 3, 's2', 'S2', 2), "
        "(21, 1, 11, 4, 'e1', 'E1', 1), (22, 1, 11, 4, 'e2', 'E2', 2), (23, 1, 11, 4, 'e3', 'E3', 3), "
        "(31, 1, 12, 4, 'f1', 'F1', 1), (32, 1, 12, 4, 'f2', 'F2', 2), (33, 1, 12, 4, 'f3', 'F3', 3);");
    giveEpisodesMedia();
    struct Case {
        int item;
        bool continuous;
        std::vector<int> expected;
    };
    for (const Case& c : {Case{22, true, {22, 23, 31, 32, 33}}, Case{22, false, {22}}, Case{33, true, {33}}}) {
        PlayQueueGenerator episode;
        episode.uri = "library://x/item/%2Flibrary%2Fmetadata%2F" + std::to_string(c.item);
        episode.continuous = c.continuous;
        std::vector<int> ids;
        episode.generate(db, 1, 1, ids);
        EXPECT_EQ(ids, c.expected) << c.item << " " << c.continuous;
    }
}

// A restricted account played on from an episode it may see gets the rest of the show it may see,
// as it would playing the whole show.
TEST_F(PlayQueueModel, ContinuingThroughAShowKeepsToWhatTheAccountMaySee) {
    struct ClearedFilters {
        ~ClearedFilters() { RestrictionFilters::instance()->clear(); }
    } cleared;
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', content_rating) values "
        "(10, 1, NULL, 2, 'show', 'Show', 1, NULL), (11, 1, 10, 3, 's1', 'S1', 1, NULL), (12, 1, 10, 3, 's2', 'S2', 2, NULL), "
        "(21, 1, 11, 4, 'e1', 'E1', 1, 'TV-PG'), (22, 1, 11, 4, 'e2', 'E2', 2, 'TV-PG'), (23, 1, 11, 4, 'e3', 'E3', 3, 'TV-MA'), "
        "(31, 1, 12, 4, 'f1', 'F1', 1, 'TV-PG');");
    giveEpisodesMedia();
    RestrictionFilters::instance()->set(1, 2, "episode.contentRating!=TV-MA");
    Database db;
    PlayQueueGenerator episode;
    episode.uri = "library://x/item/%2Flibrary%2Fmetadata%2F22";
    episode.continuous = true;
    std::vector<int> ids;
    episode.generate(db, 1, 1, ids);
    EXPECT_EQ(ids, (std::vector<int>{22, 31}));
    PlayQueueGenerator show;
    show.uri = "library://x/directory/%2Flibrary%2Fmetadata%2F10";
    ids.clear();
    show.generate(db, 4, 1, ids);
    EXPECT_EQ(ids, (std::vector<int>{21, 22, 31}));
}

// Playing an episode starts with that episode, also when another one of the show sorts before it:
// a second episode under the same number aired earlier, or an episode of a season without a number.
TEST_F(PlayQueueModel, ContinuingThroughAShowStartsWithTheEpisodeAskedFor) {
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', originally_available_at) "
        "values (10, 1, NULL, 2, 'show', 'Show', 1, NULL), (11, 1, 10, 3, 's1', 'S1', 1, NULL), (12, 1, 10, 3, 's2', 'S2', 2, NULL), "
        "(21, 1, 11, 4, 'e1', 'E1', 1, '2010-01-01 00:00:00'), (22, 1, 11, 4, 'e2', 'E2', 2, '2010-01-08 00:00:00'), "
        "(24, 1, 11, 4, 'e2b', 'E2b', 2, '2010-01-07 00:00:00'), (23, 1, 11, 4, 'e3', 'E3', 3, '2010-01-15 00:00:00'), "
        "(31, 1, 12, 4, 'f1', 'F1', 1, '2011-01-01 00:00:00');");
    giveEpisodesMedia();
    // The one under the same number that aired earlier was before it, not after.
    EXPECT_EQ(continuedFrom(22), (std::vector<int>{22, 23, 31}));
    EXPECT_EQ(continuedFrom(24), (std::vector<int>{24, 22, 23, 31}));

    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', originally_available_at) "
        "values (13, 1, 10, 3, 'sx', 'Extras', NULL, NULL), (41, 1, 13, 4, 'x1', 'X1', 1, '2010-06-01 00:00:00');"
        "insert into media_items (library_section_id, metadata_item_id, width, height) values (1, 41, 0, 0)");
    EXPECT_EQ(continuedFrom(23), (std::vector<int>{23, 41, 31}));
    // One there with no air date at all is still the one played first.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', originally_available_at) "
        "values (42, 1, 13, 4, 'x2', 'X2', 2, NULL);"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (142, 1, 42, 0, 0);"
        "insert into media_parts (media_item_id, file) values (142, '/media/142')");
    const std::vector<int> fromUndated = continuedFrom(42);
    ASSERT_FALSE(fromUndated.empty());
    EXPECT_EQ(fromUndated.front(), 42);
    EXPECT_EQ(std::count(fromUndated.begin(), fromUndated.end(), 42), 1);

    // Episodes known only by their air date sort before the numbered ones of their season.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', originally_available_at) "
        "values (32, 1, 12, 4, 'f2', 'F2', NULL, '2010-12-01 00:00:00'), (33, 1, 12, 4, 'f3', 'F3', NULL, '2011-02-01 00:00:00');"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (132, 1, 32, 0, 0), (133, 1, 33, 0, 0);"
        "insert into media_parts (media_item_id, file) values (132, '/media/132'), (133, '/media/133')");
    EXPECT_EQ(continuedFrom(32), (std::vector<int>{32, 33, 31}));
    EXPECT_EQ(continuedFrom(33), (std::vector<int>{33, 31}));
}

// A show numbered by air date keeps its episodes under the year with no number of their own:
// playing one goes on to those that aired after it, not back to the start of its year.
TEST_F(PlayQueueModel, ContinuingThroughAShowByAirDateGoesOnFromTheEpisodeAskedFor) {
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, 'index', originally_available_at) "
        "values (10, 1, NULL, 2, 'show', 'Daily', 1, NULL), (11, 1, 10, 3, 'y1', '2015', 2015, NULL), "
        "(12, 1, 10, 3, 'y2', '2016', 2016, NULL), (21, 1, 11, 4, 'a', 'A', 0, '2015-03-01 00:00:00'), "
        "(22, 1, 11, 4, 'b', 'B', 0, '2015-03-02 00:00:00'), (23, 1, 11, 4, 'c', 'C', 0, '2015-03-03 00:00:00'), "
        "(31, 1, 12, 4, 'd', 'D', 0, '2016-01-04 00:00:00');");
    giveEpisodesMedia();
    EXPECT_EQ(continuedFrom(21), (std::vector<int>{21, 22, 23, 31}));
    EXPECT_EQ(continuedFrom(22), (std::vector<int>{22, 23, 31}));
    EXPECT_EQ(continuedFrom(23), (std::vector<int>{23, 31}));
}

}  // namespace vorn::test
