// Play queues through the real server over the fixture library: creating them from the kinds of
// source a client sends, showing a window, editing, and keeping one account out of another's.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/e2e/LibraryServerSuite.h"

namespace vorn::test {

namespace {

// Drives play queues over HTTP and compares the XML answers with rows read straight from the
// fixture's database. The tests share one running server and one database, so they stay apart by
// client identifier: a queue belongs to an account and a client, and a new queue of the same kind
// replaces that client's last one. Most tests look up ids with SQL, create a queue by POST, then
// feed the queue and item ids of that answer into later requests. Where an answer could hide a
// change, the tables are read again. Source URIs are escaped twice, because one level is undone
// with the query string and the inner path must still be escaped after that.
std::string itemUri(const std::string& id) { return "library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F" + id; }
// A listing the path evaluator cannot read from the database: the server asks itself for it.
std::string directoryUri(const std::string& path) {
    // Slashes alone are escaped, twice over: "/library/sections" becomes
    // "%252Flibrary%252Fsections". A path with other reserved characters, such as "?" or "&",
    // would go through unchanged and break the query string.
    std::string escaped;
    for (char c : path) escaped += c == '/' ? std::string("%252F") : std::string(1, c);
    return "library%3A%2F%2Ffixture%2Fdirectory%2F" + escaped;
}

}  // namespace

// The suite passes itself as the template argument, which gives it its own static server, apart
// from the servers of the other suites.
class PlayQueues : public LibraryServerSuite<PlayQueues> {
protected:
    std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }

    // An empty client leaves the identifier header out altogether, which is how the refusal table
    // sends a request without a client. The account defaults to 1, the owner in these tests.
    LibraryReply call(const std::string& method, const std::string& target, const std::string& client = "client-a", int account = 1) {
        std::vector<std::string> headers{"X-Vorn-Account-ID: " + std::to_string(account)};
        if (!client.empty()) headers.push_back("X-Vorn-Client-Identifier: " + client);
        return server_->request(method, target, headers);
    }

    // The queue answer of a request that must succeed.
    XmlAnswer queueAnswer(const std::string& method, const std::string& target, const std::string& client = "client-a") {
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a wrong status the body is still parsed, and the caller's own checks then
        // run on whatever came back.
        LibraryReply reply = call(method, target, client);
        EXPECT_EQ(reply.status, 200) << method << " " << target;
        return XmlAnswer(reply.body);
    }

    // These ids name rows of the queue, while a rating key names the library item behind a row.
    // Editing requests take the row id. The wildcard step matches tracks and videos alike, so a
    // mixed queue is read in one order.
    std::vector<std::string> itemIds(const XmlAnswer& answer) { return answer.values("/MediaContainer/*/@playQueueItemID"); }
    std::vector<std::string> ratingKeys(const XmlAnswer& answer) { return answer.values("/MediaContainer/*/@ratingKey"); }
};

TEST_F(PlayQueues, CreatesFromEachKindOfSource) {
    const std::string album = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
    const std::string show = sql("select id from metadata_items where metadata_type=2 order by id limit 1");
    const std::string track = sql("select id from metadata_items where metadata_type=10 order by id limit 1");
    // A generator whose uri is NULL drops out, since SQL compares NULL to NULL rather than true.
    // What remains is a generator with a rule, hence a smart playlist.
    const std::string smart = sql("select playlist_id from play_queue_generators where uri<>'' order by id limit 1");
    struct Case {
        std::string query, total;
    };
    // The totals are facts of the fixture: three tracks on the first album, six episodes in the
    // first show, twelve entries from the smart playlist. The playlist case must not be the last
    // audio one: the shuffled album after it replaces its queue, and RefusalsAndOwnership later
    // expects no queue in the database made from that playlist.
    const Case cases[] = {
        {"type=audio&uri=" + itemUri(album), "3"},           {"type=video&uri=" + itemUri(show), "6"},
        {"type=audio&uri=" + itemUri(track), "1"},           {"type=audio&playlistID=" + smart, "12"},
        {"type=audio&shuffle=1&uri=" + itemUri(album), "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        XmlAnswer answer = queueAnswer("POST", "/playQueues?" + c.query, "client-sources");
        // Fatal, because the queue id taken from this answer is pasted into the SQL below.
        ASSERT_TRUE(answer.parsed());
        EXPECT_EQ(answer.value("/MediaContainer/@playQueueTotalCount"), c.total);
        EXPECT_EQ(std::to_string(itemIds(answer).size()), c.total);
        EXPECT_EQ(answer.value("/MediaContainer/@playQueueSelectedItemOffset"), "0");
        // The expected flag is read from the query itself, so a new case needs no extra column:
        // with "shuffle=1" in it the answer must say "1", otherwise "0".
        EXPECT_EQ(answer.value("/MediaContainer/@playQueueShuffled"), c.query.find("shuffle=1") != std::string::npos ? "1" : "0");
        const std::string id = answer.value("/MediaContainer/@playQueueID");
        // One queue per client, account and kind: a new audio queue replaced the last one.
        EXPECT_EQ(sql("select count(*) from play_queues where client_identifier='client-sources' and metadata_type=" +
                      sql("select metadata_type from play_queues where id=" + id)),
                  "1");
    }
}

TEST_F(PlayQueues, WindowAndEditsAnswerTheChangedQueue) {
    const std::string album = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
    // Built by a lambda called on the spot so that the list can be const. The order is the album's
    // own "index", which the queue is expected to keep.
    const std::vector<std::string> tracks = [&] {
        std::vector<std::string> out;
        std::string rows = sql("select id from metadata_items where parent_id=" + album + " order by \"index\"");
        // For "7\n8\n9" the starts are 0, 2 and 4; the last row has no newline, so its end is the
        // text's size and the next start, 6, ends the loop. An empty result would give one blank
        // entry, which the size check after the lambda catches.
        for (std::size_t at = 0; at <= rows.size();) {
            std::size_t end = rows.find('\n', at);
            if (end == std::string::npos) end = rows.size();
            out.push_back(rows.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }();
    ASSERT_EQ(tracks.size(), 3u);
    // The key asks the queue to start at the second track. It is a plain query value and so
    // escaped once, unlike the path nested inside the uri.
    XmlAnswer created =
        queueAnswer("POST", "/playQueues?type=audio&uri=" + itemUri(album) + "&key=%2Flibrary%2Fmetadata%2F" + tracks[1], "client-edit");
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    const std::vector<std::string> rows = itemIds(created);
    ASSERT_EQ(rows.size(), 3u);
    // Starting in the middle does not cut the queue: the tracks before the chosen one are still
    // there, and the selection alone moves to the second row, at zero-based offset 1.
    EXPECT_EQ(ratingKeys(created), tracks);
    EXPECT_EQ(created.value("/MediaContainer/@playQueueSelectedItemID"), rows[1]);
    EXPECT_EQ(created.value("/MediaContainer/@playQueueSelectedItemOffset"), "1");
    // Later versions are checked as this number plus the edits made so far, so the test does not
    // depend on where counting starts.
    const int version = std::stoi(created.value("/MediaContainer/@playQueueVersion"));

    // With the second row current, leaving out what comes before leaves out the current row as
    // well. One row remains, though the window would allow five.
    XmlAnswer after = queueAnswer("GET", "/playQueues/" + queue + "?window=5&includeBefore=0", "client-edit");
    EXPECT_EQ(itemIds(after), std::vector<std::string>{rows[2]});
    // One row on either side of the first. With repeat on, the row before the first is the last
    // one, which gives rows 2, 0, 1.
    XmlAnswer wrapped = queueAnswer("GET", "/playQueues/" + queue + "?window=1&repeat=1&center=" + rows[0], "client-edit");
    EXPECT_EQ(itemIds(wrapped), (std::vector<std::string>{rows[2], rows[0], rows[1]}));
    // A window that excludes both sides is refused as a bad request instead of being answered with
    // an empty queue.
    EXPECT_EQ(call("GET", "/playQueues/" + queue + "?includeBefore=0&includeAfter=0", "client-edit").status, 400);

    // Moving the first row behind the last turns 0, 1, 2 into 1, 2, 0. The row ids survive the
    // move, so the ones saved at creation stay usable below.
    XmlAnswer moved = queueAnswer("PUT", "/playQueues/" + queue + "/items/" + rows[0] + "/move?after=" + rows[2], "client-edit");
    EXPECT_EQ(itemIds(moved), (std::vector<std::string>{rows[1], rows[2], rows[0]}));
    // Each change is one more version, also across requests.
    EXPECT_EQ(moved.value("/MediaContainer/@playQueueVersion"), std::to_string(version + 1));

    const std::string film = sql("select id from metadata_items where metadata_type=1 order by id limit 1");
    // The film lands right after the current track, not at the end, because of next=1. An audio
    // queue accepts it, which is why rating keys are read through the wildcard path.
    XmlAnswer added = queueAnswer("PUT", "/playQueues/" + queue + "?uri=" + itemUri(film) + "&next=1", "client-edit");
    EXPECT_EQ(ratingKeys(added), (std::vector<std::string>{tracks[1], film, tracks[2], tracks[0]}));
    EXPECT_EQ(added.value("/MediaContainer/@playQueueTotalCount"), "4");
    EXPECT_EQ(added.value("/MediaContainer/@playQueueVersion"), std::to_string(version + 2));
    // Adding only what the queue holds already changes nothing.
    XmlAnswer again = queueAnswer("PUT", "/playQueues/" + queue + "?uri=" + itemUri(film), "client-edit");
    // Still two edits, the move and the first addition.
    EXPECT_EQ(again.value("/MediaContainer/@playQueueVersion"), std::to_string(version + 2));
    // An up-next area keeps the queue from being shuffled.
    EXPECT_EQ(call("PUT", "/playQueues/" + queue + "/shuffle", "client-edit").status, 404);

    // This row is the current one. The film that followed it comes to the front, and three entries
    // remain.
    XmlAnswer removed = queueAnswer("DELETE", "/playQueues/" + queue + "/items/" + rows[1], "client-edit");
    EXPECT_EQ(removed.value("/MediaContainer/@playQueueTotalCount"), "3");
    const std::vector<std::string> left = ratingKeys(removed);
    // Calling front() on an empty vector is undefined, so the test stops here instead.
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), film);

    // Without an item id the request clears the queue but leaves one entry, the film that came to
    // the front when the current track was removed.
    XmlAnswer cleared = queueAnswer("DELETE", "/playQueues/" + queue + "/items", "client-edit");
    EXPECT_EQ(ratingKeys(cleared), std::vector<std::string>{film});
    EXPECT_EQ(cleared.value("/MediaContainer/@playQueueTotalCount"), "1");
}

TEST_F(PlayQueues, ShuffleAndUnshuffleKeepTheCurrentItem) {
    const std::string show = sql("select id from metadata_items where metadata_type=2 order by id limit 1");
    XmlAnswer created = queueAnswer("POST", "/playQueues?type=video&uri=" + itemUri(show), "client-shuffle");
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    const std::vector<std::string> inOrder = ratingKeys(created);
    const std::string current = created.value("/MediaContainer/@playQueueSelectedMetadataItemID");

    XmlAnswer shuffled = queueAnswer("PUT", "/playQueues/" + queue + "/shuffle", "client-shuffle");
    EXPECT_EQ(shuffled.value("/MediaContainer/@playQueueShuffled"), "1");
    // The current item does not just survive the shuffle, it is brought to the front, so its
    // offset is 0 wherever it stood before.
    EXPECT_EQ(shuffled.value("/MediaContainer/@playQueueSelectedMetadataItemID"), current);
    EXPECT_EQ(shuffled.value("/MediaContainer/@playQueueSelectedItemOffset"), "0");
    // Sorted copies are compared, so a lost or doubled item shows up. That the order changed is
    // not asserted, since a random shuffle may give back the same order.
    std::vector<std::string> sortedShuffle = ratingKeys(shuffled), sortedOrder = inOrder;
    std::sort(sortedShuffle.begin(), sortedShuffle.end());
    std::sort(sortedOrder.begin(), sortedOrder.end());
    EXPECT_EQ(sortedShuffle, sortedOrder);

    XmlAnswer unshuffled = queueAnswer("PUT", "/playQueues/" + queue + "/unshuffle", "client-shuffle");
    EXPECT_EQ(unshuffled.value("/MediaContainer/@playQueueShuffled"), "0");
    // Unshuffling must bring back the exact starting order, so the unsorted list is compared.
    EXPECT_EQ(ratingKeys(unshuffled), inOrder);
}

TEST_F(PlayQueues, RefusalsAndOwnership) {
    const std::string album = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
    XmlAnswer created = queueAnswer("POST", "/playQueues?type=audio&uri=" + itemUri(album), "client-owner");
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    const std::vector<std::string> items = itemIds(created);
    ASSERT_FALSE(items.empty());
    const std::string item = items.front();
    const std::string playlist = sql("select playlist_id from play_queue_generators where uri<>'' order by id limit 1");
    // The guest needs a queue of its own for the last refusal, adding a foreign playlist to it. It
    // is made through call() because queueAnswer() sends account 1.
    const std::string guestQueue = XmlAnswer(call("POST", "/playQueues?type=audio&uri=" + itemUri(album), "client-guest", 2).body)
                                       .value("/MediaContainer/@playQueueID");
    struct Case {
        std::string method, target, client;
        int account;
        long status;
    };
    // A malformed or incomplete request gets 400, a well-formed one that finds nothing gets 404.
    // Most rows for account 2 reuse the owner's client identifier, so the account has to be what
    // decides. The own=1 row shows that a queue cannot be taken over across accounts.
    const Case cases[] = {
        {"POST", "/playQueues?type=audio&uri=" + itemUri(album), "", 1, 400},
        {"POST", "/playQueues?uri=" + itemUri(album), "client-x", 1, 400},
        {"POST", "/playQueues?type=audio", "client-x", 1, 400},
        {"GET", "/playQueues/abc", "client-owner", 1, 400},
        {"GET", "/playQueues/999999", "client-owner", 1, 404},
        {"PUT", "/playQueues/" + queue, "client-owner", 1, 404},
        {"PUT", "/playQueues/" + queue + "/items/999999/move", "client-owner", 1, 404},
        // Another account sees nothing of the queue and cannot change it.
        {"GET", "/playQueues/" + queue, "client-owner", 2, 404},
        {"GET", "/playQueues/" + queue + "?own=1", "client-guest", 2, 404},
        {"DELETE", "/playQueues/" + queue + "/items", "client-owner", 2, 404},
        {"DELETE", "/playQueues/" + queue + "/items/" + item, "client-owner", 2, 404},
        {"PUT", "/playQueues/" + queue + "/shuffle", "client-owner", 2, 404},
        {"PUT", "/playQueues/" + queue + "/reset", "client-owner", 2, 404},
        // Nor does it play another account's playlist, as a new queue or added to its own.
        {"POST", "/playQueues?type=audio&playlistID=" + playlist, "client-other", 2, 404},
        {"PUT", "/playQueues/" + guestQueue + "?playlistID=" + playlist, "client-guest", 2, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " account " + std::to_string(c.account));
        EXPECT_EQ(call(c.method, c.target, c.client, c.account).status, c.status);
    }
    // A status alone would not show a refused edit that was carried out anyway, so the rows are
    // counted: both queues still hold the album's three tracks.
    EXPECT_EQ(sql("select count(*) from play_queue_items where play_queue_id=" + queue), "3");
    EXPECT_EQ(sql("select count(*) from play_queue_items where play_queue_id=" + guestQueue), "3");
    // Counts over the whole shared database, not over this test's clients.
    EXPECT_EQ(sql("select count(*) from play_queues where playlist_id=" + playlist), "0");
    XmlAnswer guestList(call("GET", "/playQueues/", "client-owner", 2).body);
    EXPECT_EQ(guestList.count("/MediaContainer/PlayQueue"), 0u);
    // The list must hold exactly this queue, so no other test may create one as "client-owner". It
    // is read before the hand-over below, which gives the queue another client identifier.
    XmlAnswer ownerList(call("GET", "/playQueues/", "client-owner", 1).body);
    EXPECT_EQ(ownerList.values("/MediaContainer/PlayQueue/@id"), std::vector<std::string>{queue});

    // The owning account may hand the queue to another of its clients.
    XmlAnswer taken = queueAnswer("GET", "/playQueues/" + queue + "?own=1&window=0", "client-second");
    EXPECT_EQ(sql("select client_identifier from play_queues where id=" + queue), "client-second");
}

TEST_F(PlayQueues, TimelineMovesOnlyTheOwnersQueue) {
    const std::string album = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
    XmlAnswer created = queueAnswer("POST", "/playQueues?type=audio&uri=" + itemUri(album), "client-timeline");
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    const std::vector<std::string> rows = itemIds(created);
    const std::vector<std::string> keys = ratingKeys(created);
    ASSERT_EQ(rows.size(), 3u);
    // Reports playback of the queue row at the given position and returns the status alone; the
    // effect is read from the database.
    auto report = [&](int account, const std::string& client, std::size_t at) {
        return call("GET", "/:/timeline?state=playing&time=0&duration=1000&ratingKey=" + keys[at] + "&playQueueItemID=" + rows[at], client,
                    account)
            .status;
    };
    // The guest's report is answered with 200 and still moves nothing. It names row 2 and the
    // owner names row 1, so the stored row tells whose report took effect.
    EXPECT_EQ(report(2, "client-guest", 2), 200);
    EXPECT_EQ(sql("select current_play_queue_item_id from play_queues where id=" + queue), rows[0]);
    EXPECT_EQ(report(1, "client-timeline", 1), 200);
    EXPECT_EQ(sql("select current_play_queue_item_id from play_queues where id=" + queue), rows[1]);
}

TEST_F(PlayQueues, ListingUrisHoldWhatTheServerListsThere) {
    // Films are listed as themselves; albums stand for their tracks, in album order.
    const XmlAnswer films(call("GET", "/library/sections/1/recentlyAdded").body);
    const std::vector<std::string> listedFilms = films.values("/MediaContainer/Video/@ratingKey");
    ASSERT_FALSE(listedFilms.empty());
    EXPECT_EQ(ratingKeys(
                  queueAnswer("POST", "/playQueues?type=video&uri=" + directoryUri("/library/sections/1/recentlyAdded"), "client-listing")),
              listedFilms);

    const XmlAnswer albums(call("GET", "/library/sections/4/recentlyAdded").body);
    std::vector<std::string> tracks;
    // The listing names albums but the queue must hold tracks, so the expectation is built from
    // the database, album by album in the order listed.
    for (const std::string& album : albums.values("/MediaContainer/Directory/@ratingKey"))
        for (const std::string& track :
             readFirstColumn(server_->fixture().file(), "select id from metadata_items where parent_id=" + album))
            tracks.push_back(track);
    ASSERT_FALSE(tracks.empty());
    EXPECT_EQ(ratingKeys(
                  queueAnswer("POST", "/playQueues?type=audio&uri=" + directoryUri("/library/sections/4/recentlyAdded"), "client-listing")),
              tracks);
    // The listing is fetched by the server from itself, and a failed fetch would leave this line.
    // The log is that of the process the whole suite shares.
    EXPECT_EQ(server_->process().log().find("Failed to get container for path"), std::string::npos);
}

}  // namespace vorn::test
