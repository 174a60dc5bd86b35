// Careless and hostile requests to the play-queue, playlist, search and now-playing routes,
// sent over loopback HTTP as a client sends them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/Playlists/PlaylistRequestHandler.h"
#include "server/base/Text.h"
#include "server/timeline/NowPlayingRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace vorn::test {

using namespace vorn::server;

namespace {

// Section 1 films with three of them, section 2 music with one track.
constexpr const char* kWireLibrary =
    "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','films-uuid'),"
    "(2,'Music',8,'a','music-uuid');"
    "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\") values "
    "(1,1,NULL,1,'g1','Film A',1),(2,1,NULL,1,'g2','Film B',1),(3,1,NULL,1,'g3','Film C',1),"
    "(4,2,NULL,8,'g4','Artist',1),(5,2,4,9,'g5','Album',1),(6,2,5,10,'g6','Track',1);"
    "insert into media_items (metadata_item_id, library_section_id, duration) values (1,1,5400000),(2,1,6000000),(3,1,60000),"
    "(6,2,180000);"
    "insert into media_parts (media_item_id) select id from media_items;";

// The values of one attribute in a reply body, in the order written, joined by ",".
std::string attributeValues(const std::string& body, const std::string& name) {
    const std::string opening = " " + name + "=\"";
    std::string values;
    for (std::size_t at = body.find(opening); at != std::string::npos; at = body.find(opening, at + 1)) {
        const std::size_t from = at + opening.size();
        values += (values.empty() ? "" : ",") + body.substr(from, body.find('"', from) - from);
    }
    return values;
}

}  // namespace

class QueueRequestsOnTheWire : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(kWireLibrary);
        ASSERT_TRUE(server.start());
        server->addHandler(PlayQueueRequestHandler::GetSingleton());
        server->addHandler(std::make_shared<PlaylistRequestHandler>());
        server->addHandler(std::make_shared<SearchRequestHandler>());
        server->addHandler(std::make_shared<NowPlayingRequestHandler>());
        server->addFilter(&allowAll);
        server.run();
    }
    void TearDown() override {
        server.stop();
        LibraryTest::TearDown();
    }

    // A request of account 1 from client "c".
    Response send(const std::string& method, const std::string& target, const std::string& headers = "") {
        Client client(server.port());
        client.send(get(target, "X-Vorn-Client-Identifier: c\r\nX-Vorn-Account-ID: 1\r\n" + headers, method));
        auto response = client.read();
        return response ? *response : Response{};
    }

    // A smart playlist of account 1 whose one rule lists section 1 with the given query.
    void smartPlaylist(int id, const std::string& listingQuery) {
        const std::string key = std::to_string(id);
        exec(
            "insert into metadata_items (id, metadata_type, guid, title, \"index\", absolute_index, duration, media_item_count) "
            "values (" +
            key + ",15,'pl" + key + "','Smart " + key +
            "',1,1,77,9);"
            "insert into metadata_item_accounts (account_id, metadata_item_id) values (1," +
            key +
            ");"
            "insert into play_queue_generators (playlist_id, uri, \"order\", created_at, updated_at) values (" +
            key + ",'library://films-uuid/directory/%2Flibrary%2Fsections%2F1%2Fall" + listingQuery + "',1000,'2015-01-01','2015-01-01')");
    }

    // A regular playlist of account 1, id 30, listing the given items in that order.
    void plainPlaylist30(const std::vector<int>& items) {
        std::string rows;
        for (size_t i = 0; i < items.size(); ++i)
            rows += std::string(i ? "," : "") + "(30," + std::to_string(items[i]) + "," + std::to_string(1000 * (i + 1)) +
                    ",'2015-01-01','2015-01-01')";
        exec(
            "insert into metadata_items (id, metadata_type, guid, title, \"index\", absolute_index) values (30,15,'pl30','Plain',0,1);"
            "insert into metadata_item_accounts (account_id, metadata_item_id) values (1,30);"
            "insert into play_queue_generators (playlist_id, metadata_item_id, \"order\", created_at, updated_at) values " +
            rows);
    }

    AllowAll allowAll;
    LoopbackServer server;
};

// A smart playlist comes with the synchronised library; its rule may name a field, a sort or a
// value this library cannot read. Opening it shows what is stored instead of failing.
TEST_F(QueueRequestsOnTheWire, ASmartPlaylistWhoseRuleCannotBeReadIsShownAsStored) {
    const std::string rules[] = {"%3Fbogus%3D1", "%3Fsort%3Dbogus", "%3Fyear%3Dabc"};
    int id = 20;
    for (const std::string& rule : rules) {
        smartPlaylist(id, rule);
        const Response shown = send("GET", "/playlists/" + std::to_string(id));
        EXPECT_EQ(shown.status, 200) << rule;
        EXPECT_NE(shown.body.find("title=\"Smart " + std::to_string(id) + "\""), std::string::npos) << rule;
        EXPECT_EQ(query("select duration || '/' || media_item_count from metadata_items where id=" + std::to_string(id)), "77/9") << rule;
        ++id;
    }
}

// A listing URI whose filter field, sort or value the library cannot read lists nothing, as one
// of an unknown section lists nothing: creating a queue from it answers an empty queue instead
// of failing, and adding it to a queue leaves the queue as it was.
TEST_F(QueueRequestsOnTheWire, AListingTheLibraryCannotReadGivesAnEmptyQueue) {
    plainPlaylist30({1, 2});
    smartPlaylist(20, "%3Fbogus%3D1");
    const std::string listing = "library%3A%2F%2Ffilms-uuid%2Fdirectory%2F%252Flibrary%252Fsections%252F1%252Fall";
    // The last ones name tables the listing's statement does not join.
    const std::string rules[] = {"%253Fbogus%253D1",      "%253Fsort%253Dbogus",    "%253Fyear%253Dabc",
                                 "%253Fsort%253Daccount", "%253Fgroup%253Daccount", "%253FtagType%253D1"};
    for (const std::string& rule : rules) {
        const Response created = send("POST", "/playQueues?type=video&uri=" + listing + rule);
        EXPECT_EQ(created.status, 200) << rule;
        EXPECT_NE(created.body.find("playQueueID="), std::string::npos) << rule;
        EXPECT_EQ(created.body.find("playQueueTotalCount="), std::string::npos) << rule;
    }
    const Response fromPlaylist = send("POST", "/playQueues?type=video&playlistID=20");
    EXPECT_EQ(fromPlaylist.status, 200);
    EXPECT_EQ(fromPlaylist.body.find("playQueueTotalCount="), std::string::npos);

    const Response queue = send("POST", "/playQueues?type=video&playlistID=30");
    ASSERT_EQ(queue.status, 200);
    const std::string id = query("select id from play_queues where playlist_id=30");
    const std::string before = query("select version || '/' || total_items_count from play_queues where id=" + id);
    for (const std::string& rule : rules) {
        const Response added = send("PUT", "/playQueues/" + id + "?uri=" + listing + rule);
        EXPECT_EQ(added.status, 200) << rule;
        EXPECT_NE(added.body.find("playQueueTotalCount=\"2\""), std::string::npos) << rule;
    }
    EXPECT_EQ(query("select version || '/' || total_items_count from play_queues where id=" + id), before);
    EXPECT_EQ(query("select count(*) from play_queue_items where play_queue_id=" + id), "2");
}

// A playlist may list an item twice. A queue made from it starts at its first entry, not at the
// later entry of the same item, which would skip what lies between them.
TEST_F(QueueRequestsOnTheWire, AQueueStartsAtItsFirstEntryWhenItsItemComesAgainLater) {
    plainPlaylist30({1, 2, 1, 3});
    const Response created = send("POST", "/playQueues?type=video&playlistID=30");
    ASSERT_EQ(created.status, 200);
    EXPECT_NE(created.body.find("playQueueSelectedItemOffset=\"0\""), std::string::npos) << created.body;
    const std::string id = query("select id from play_queues where playlist_id=30");
    EXPECT_EQ(query("select current_play_queue_item_id = (select id from play_queue_items where play_queue_id=" + id +
                    " order by `order` limit 1) from play_queues where id=" + id),
              "1");
    // With a start key the key's first entry is the place to start, as its window is centred there.
    const Response started = send("POST", "/playQueues?type=video&playlistID=30&key=%2Flibrary%2Fmetadata%2F1");
    ASSERT_EQ(started.status, 200);
    EXPECT_NE(started.body.find("playQueueSelectedItemOffset=\"0\""), std::string::npos) << started.body;
}

// Playing an episode of a show numbered by air date goes on from that episode, also where the
// clocks skip the midnight of its air day: read back as a local time, that midnight became the
// hour after it, and the episode no longer counted among those aired since its own air time.
TEST_F(QueueRequestsOnTheWire, PlayingOnThroughADailyShowStartsWithTheEpisodeAlsoWhereItsAirDaySkipsMidnight) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Shows',2,'a','shows-uuid');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\", "
        "originally_available_at) values (40,3,NULL,2,'g40','Daily',1,NULL),(41,3,40,3,'g41','2023',2023,NULL),"
        "(42,3,41,4,'g42','Sat',0,'2023-09-02 00:00:00'),(43,3,41,4,'g43','Sun',0,'2023-09-03 00:00:00'),"
        "(44,3,41,4,'g44','Mon',0,'2023-09-04 00:00:00');"
        "insert into media_items (metadata_item_id, library_section_id, duration) values (42,3,60000),(43,3,60000),(44,3,60000);"
        "insert into media_parts (media_item_id) select id from media_items where metadata_item_id in (42,43,44);");
    // Chile's clocks went from the midnight of 3 September 2023 straight to one o'clock.
    for (const char* zone : {"UTC", "America/Santiago"}) {
        ScopedEnv tz("TZ", zone);
        tzset();
        const Response created =
            send("POST", "/playQueues?type=video&continuous=1&uri=library%3A%2F%2Fshows-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F43");
        EXPECT_EQ(created.status, 200) << zone;
        EXPECT_EQ(attributeValues(created.body, "ratingKey"), "43,44") << zone << "\n" << created.body;
    }
    tzset();
}

// A paging window that is not a number, in the headers or in the query, is the client's mistake
// on every route that pages its answer.
TEST_F(QueueRequestsOnTheWire, PagingThatIsNotANumberIsABadRequest) {
    plainPlaylist30({1});
    ASSERT_EQ(send("POST", "/playQueues?type=video&playlistID=30").status, 200);
    const std::string queue = "/playQueues/" + query("select id from play_queues");
    const std::string targets[] = {"/playlists",       "/playlists/30/items",          queue,
                                   "/status/sessions", "/status/sessions/history/all", "/search?query=film"};
    for (const std::string& target : targets) {
        EXPECT_EQ(send("GET", target, "X-Vorn-Container-Start: 0\r\nX-Vorn-Container-Size: 1\r\n").status, 200) << target;
        EXPECT_EQ(send("GET", target, "X-Vorn-Container-Start: x\r\nX-Vorn-Container-Size: 1\r\n").status, 400) << target;
        const char joint = target.find('?') == std::string::npos ? '?' : '&';
        EXPECT_EQ(send("GET", target + joint + "X-Vorn-Container-Start=0&X-Vorn-Container-Size=1.5").status, 400) << target;
    }
}

// An item listed twice in a queue is two entries of its window, each naming its own row: a
// client that picks the first one plays, moves or removes that one, not the other.
TEST_F(QueueRequestsOnTheWire, EachEntryOfTheWindowNamesItsOwnRow) {
    plainPlaylist30({1, 2, 1, 3});
    ASSERT_EQ(send("POST", "/playQueues?type=video&playlistID=30").status, 200);
    const std::string id = query("select id from play_queues where playlist_id=30");
    const std::string rows =
        query("select group_concat(id) from (select id from play_queue_items where play_queue_id=" + id + " order by `order`)");
    const Response shown = send("GET", "/playQueues/" + id + "?window=5");
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(attributeValues(shown.body, "playQueueItemID"), rows);
}

// A playlist that holds an item twice lists both entries where they stand, each under the id
// of its own row, so that a client can move or remove the one it shows; pages count and slice
// entries, not items.
TEST_F(QueueRequestsOnTheWire, APlaylistListsEachEntryOfAnItemItHoldsTwice) {
    plainPlaylist30({1, 2, 1, 3});
    exec("update metadata_items set media_item_count=4 where id=30");
    const std::string entries =
        query("select group_concat(id) from (select id from play_queue_generators where playlist_id=30 order by `order`)");
    const Response all = send("GET", "/playlists/30/items");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(attributeValues(all.body, "ratingKey"), "1,2,1,3");
    EXPECT_EQ(attributeValues(all.body, "playlistItemID"), entries);
    EXPECT_NE(all.body.find("leafCount=\"4\""), std::string::npos) << all.body;

    // The first page reads the list; the later ones take it from the listing cache.
    const struct {
        int start;
        int size;
        std::vector<int> positions;
    } kPages[] = {{0, 2, {0, 1}}, {2, 2, {2, 3}}, {1, 2, {1, 2}}, {3, 5, {3}}, {4, 2, {}}};
    const std::vector<std::string> ids = splitAll(entries, ',');
    const std::string keys[] = {"1", "2", "1", "3"};
    for (const auto& page : kPages) {
        SCOPED_TRACE(std::to_string(page.start) + "+" + std::to_string(page.size));
        const Response shown = send(
            "GET", "/playlists/30/items",
            "X-Vorn-Container-Start: " + std::to_string(page.start) + "\r\nX-Vorn-Container-Size: " + std::to_string(page.size) + "\r\n");
        ASSERT_EQ(shown.status, 200);
        std::string expectedKeys, expectedIds;
        for (int at : page.positions) {
            expectedKeys += (expectedKeys.empty() ? "" : ",") + keys[at];
            expectedIds += (expectedIds.empty() ? "" : ",") + ids[at];
        }
        EXPECT_EQ(attributeValues(shown.body, "ratingKey"), expectedKeys);
        EXPECT_EQ(attributeValues(shown.body, "playlistItemID"), expectedIds);
        EXPECT_EQ(attributeValues(shown.body, "totalSize"), "4");
        EXPECT_EQ(shown.header("X-Vorn-Container-Total-Size"), "4");
    }
}

// The entry of an item that comes twice is moved and removed on its own: the playlist refuses
// edits on this server and keeps both rows, and a queue made from it moves and removes the row
// it is given while the other entry stays.
TEST_F(QueueRequestsOnTheWire, TheSecondEntryOfARepeatedItemIsMovedAndRemovedAlone) {
    plainPlaylist30({1, 2, 1, 3});
    const std::string generators = "select group_concat(id || ':' || metadata_item_id || ':' || \"order\") from play_queue_generators";
    const std::string stored = query(generators);
    const std::string second = query("select id from play_queue_generators where playlist_id=30 and \"order\"=3000");
    const std::string first = query("select id from play_queue_generators where playlist_id=30 and \"order\"=1000");
    for (const auto& [method, target] :
         {std::pair<std::string, std::string>{"PUT", "/playlists/30/items/" + second + "/move?after=" + first},
          std::pair<std::string, std::string>{"DELETE", "/playlists/30/items/" + second}}) {
        const Response refused = send(method, target);
        EXPECT_EQ(refused.status, 200) << target;
        EXPECT_NE(refused.body.find("status=\"-1\""), std::string::npos) << refused.body;
        EXPECT_EQ(query(generators), stored) << target;
    }

    ASSERT_EQ(send("POST", "/playQueues?type=video&playlistID=30").status, 200);
    const std::string id = query("select id from play_queues where playlist_id=30");
    const std::string order =
        "select group_concat(id) from (select id from play_queue_items where play_queue_id=" + id + " order by `order`)";
    const std::vector<std::string> rows = {
        query("select id from play_queue_items where play_queue_id=" + id + " order by `order` limit 1 offset 0"),
        query("select id from play_queue_items where play_queue_id=" + id + " order by `order` limit 1 offset 1"),
        query("select id from play_queue_items where play_queue_id=" + id + " order by `order` limit 1 offset 2"),
        query("select id from play_queue_items where play_queue_id=" + id + " order by `order` limit 1 offset 3")};
    ASSERT_EQ(query("select metadata_item_id from play_queue_items where id=" + rows[2]), "1");
    const Response moved = send("PUT", "/playQueues/" + id + "/items/" + rows[2] + "/move?after=" + rows[0]);
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(query(order), rows[0] + "," + rows[2] + "," + rows[1] + "," + rows[3]);
    EXPECT_EQ(attributeValues(send("GET", "/playQueues/" + id + "?window=5").body, "playQueueItemID"), query(order));
    const Response removed = send("DELETE", "/playQueues/" + id + "/items/" + rows[2]);
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(query(order), rows[0] + "," + rows[1] + "," + rows[3]);
    EXPECT_EQ(query("select metadata_item_id from play_queue_items where id=" + rows[0]), "1");
}

// A playlist the synchronisation emptied after a queue was made from it leaves nothing to fill
// the queue again from: shuffling or unshuffling it must not delete the rows it still has.
TEST_F(QueueRequestsOnTheWire, ShufflingAQueueWhoseSourceNowYieldsNothingKeepsIt) {
    plainPlaylist30({1, 2, 3});
    ASSERT_EQ(send("POST", "/playQueues?type=video&playlistID=30").status, 200);
    const std::string id = query("select id from play_queues where playlist_id=30");
    const std::string state =
        "select version || '/' || total_items_count || '/' || current_play_queue_item_id || '/' || "
        "ifnull(seed, -1) from play_queues where id=" +
        id;
    const std::string before = query(state);
    exec("delete from play_queue_generators where playlist_id=30");
    for (const char* route : {"/shuffle", "/unshuffle"}) {
        EXPECT_EQ(send("PUT", "/playQueues/" + id + route).status, 404) << route;
        EXPECT_EQ(query(state), before) << route;
        EXPECT_EQ(query("select count(*) from play_queue_items where play_queue_id=" + id), "3") << route;
    }
    const Response shown = send("GET", "/playQueues/" + id);
    EXPECT_NE(shown.body.find("playQueueTotalCount=\"3\""), std::string::npos) << shown.body;
}

// A request refused for a paging window that is no number has changed nothing: the client that
// is told its request was bad still has its queue, its items and its place, as before it asked.
TEST_F(QueueRequestsOnTheWire, ARequestRefusedForItsPagingChangesNoQueue) {
    plainPlaylist30({1, 2, 3});
    ASSERT_EQ(send("POST", "/playQueues?type=video&playlistID=30").status, 200);
    const std::string id = query("select id from play_queues");
    const std::string first = query("select id from play_queue_items order by `order` limit 1 offset 0");
    const std::string second = query("select id from play_queue_items order by `order` limit 1 offset 1");
    const std::string item = "library%3A%2F%2Ffilms-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F1";
    const std::string state =
        "select group_concat(id || ':' || client_identifier || ':' || ifnull(version, '') || ':' || ifnull(seed, '') || ':' || "
        "ifnull(current_play_queue_item_id, '')) from play_queues";
    const std::string items = "select group_concat(id || ':' || metadata_item_id || ':' || `order`) from play_queue_items";
    const std::string before = query(state);
    const std::string rows = query(items);
    const std::string queue = "/playQueues/" + id;
    const std::pair<std::string, std::string> routes[] = {
        {"GET", queue + "?own=1&owner=other"},
        {"PUT", queue + "/items/" + second + "/move?after=-1"},
        {"PUT", queue + "/reset"},
        {"PUT", queue + "/shuffle"},
        {"PUT", queue + "?uri=" + item + "&next=1"},
        {"DELETE", queue + "/items"},
        {"DELETE", queue + "/items/" + second},
        {"POST", "/playQueues?type=video&playlistID=30"},
    };
    for (const auto& [method, target] : routes) {
        EXPECT_EQ(send(method, target, "X-Vorn-Container-Start: x\r\nX-Vorn-Container-Size: 1\r\n").status, 400) << method << " " << target;
        EXPECT_EQ(query(state), before) << method << " " << target;
        EXPECT_EQ(query(items), rows) << method << " " << target;
    }
    EXPECT_EQ(query("select current_play_queue_item_id from play_queues"), first);
}

// Moving the playing item past the items queued up after it leaves none queued up: later adds
// go after the playing item, not in front of it where they would never play.
TEST_F(QueueRequestsOnTheWire, MovingThePlayingItemPastItsUpNextItemsEndsThatArea) {
    const std::string item = "library%3A%2F%2Ffilms-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F";
    ASSERT_EQ(send("POST", "/playQueues?type=video&uri=" + item + "1").status, 200);
    const std::string id = query("select id from play_queues");
    ASSERT_EQ(send("PUT", "/playQueues/" + id + "?uri=" + item + "2").status, 200);
    const std::string playing = query("select current_play_queue_item_id from play_queues");
    const std::string upNext = query("select last_added_play_queue_item_id from play_queues");
    ASSERT_NE(upNext, "");
    const Response moved = send("PUT", "/playQueues/" + id + "/items/" + playing + "/move?after=" + upNext);
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body.find("playQueueLastAddedItemID="), std::string::npos) << moved.body;
    ASSERT_EQ(send("PUT", "/playQueues/" + id + "?uri=" + item + "3").status, 200);
    EXPECT_EQ(query("select group_concat(metadata_item_id) from (select metadata_item_id from play_queue_items order by `order`)"),
              "2,1,3");
}

// Only "1" shuffles a new queue, and the list of the client's queues says whether each is.
TEST_F(QueueRequestsOnTheWire, OnlyShuffleOneShufflesANewQueue) {
    const std::string films = "library%3A%2F%2Ffilms-uuid%2Fdirectory%2F%252Flibrary%252Fsections%252F1%252Fall";
    struct Case {
        const char* shuffle;
        const char* shuffled;
    };
    for (const Case& c : {Case{"0", "0"}, Case{"true", "0"}, Case{"1", "1"}}) {
        const Response created = send("POST", "/playQueues?type=video&shuffle=" + std::string(c.shuffle) + "&uri=" + films);
        ASSERT_EQ(created.status, 200) << c.shuffle;
        EXPECT_EQ(attributeValues(created.body, "playQueueShuffled"), c.shuffled) << c.shuffle;
        const Response listed = send("GET", "/playQueues");
        EXPECT_EQ(attributeValues(listed.body, "shuffled"), c.shuffled) << c.shuffle << listed.body;
    }
}

// A queue replaced by the client's next one of its kind leaves no source of its own behind.
TEST_F(QueueRequestsOnTheWire, AReplacedQueueTakesItsSourceAlong) {
    const std::string item = "library%3A%2F%2Ffilms-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F";
    ASSERT_EQ(send("POST", "/playQueues?type=video&uri=" + item + "1").status, 200);
    ASSERT_EQ(send("POST", "/playQueues?type=video&uri=" + item + "2").status, 200);
    EXPECT_EQ(query("select count(*) from play_queue_generators"), "1");
    EXPECT_EQ(query("select uri from play_queue_generators where id=(select play_queue_generator_id from play_queues)"),
              "library://films-uuid/item/%2Flibrary%2Fmetadata%2F2");
}

// An add without "next" goes after the items queued up before it, as the client queued them.
TEST_F(QueueRequestsOnTheWire, AnAddWithoutNextGoesAfterTheItemsQueuedUp) {
    const std::string item = "library%3A%2F%2Ffilms-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F";
    ASSERT_EQ(send("POST", "/playQueues?type=video&uri=" + item + "1").status, 200);
    const std::string id = query("select id from play_queues");
    ASSERT_EQ(send("PUT", "/playQueues/" + id + "?uri=" + item + "2").status, 200);
    ASSERT_EQ(send("PUT", "/playQueues/" + id + "?uri=" + item + "3").status, 200);
    EXPECT_EQ(query("select group_concat(metadata_item_id) from (select metadata_item_id from play_queue_items order by `order`)"),
              "1,2,3");
}

// A mix that gives a queue nothing new is answered with the reason, and an add that gave it
// items is not.
TEST_F(QueueRequestsOnTheWire, AnAddOfAMixThatAddsNothingSaysWhy) {
    const std::string track = "library%3A%2F%2Fmusic-uuid%2Fitem%2F%252Flibrary%252Fmetadata%252F6";
    const Response created = send("POST", "/playQueues?type=audio&uri=" + track);
    ASSERT_EQ(created.status, 200);
    const std::string id = query("select id from play_queues");
    const std::string mix = "library%3A%2F%2Fmusic-uuid%2Fdirectory%2F%252Fservices%252Fgracenote%252FsimilarPlaylist%253Fid%253D6";
    const Response added = send("PUT", "/playQueues/" + id + "?uri=" + mix);
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(attributeValues(added.body, "status"), "-1") << added.body;
    EXPECT_EQ(attributeValues(added.body, "message"), "Vorn Mixes are not available until the library has finished its first scan.");
    EXPECT_EQ(attributeValues(created.body, "status"), "") << created.body;
}

}  // namespace vorn::test
