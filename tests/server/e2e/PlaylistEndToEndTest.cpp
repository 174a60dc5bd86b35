// Playlists through the real server over the fixture library: the owner's listing and its
// filters, one playlist with its duration recomputed, its entries, its cover, refused writes, and
// the clean-up when a section goes. Another account sees none of them.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/base/UrlCoding.h"
#include "tests/server/e2e/LibraryServerSuite.h"

namespace vorn::test {

namespace {

// Checks playlists over HTTP against a database to which rows are added with SQL: nested, smart,
// broken and foreign ones. The main suite adds its basic rows once, after the server has started,
// and its tests then share them; rows that would disturb other listings go to accounts used by a
// single test. Expected values are mostly computed by SQL from the same tables, so they follow the
// fixture's contents. Tests that delete a section or alter a film's files have suites, and so
// servers, of their own. They cover how playlists, and play queues made from them, behave
// afterwards.
constexpr const char* kMusicListing = "library://fixture-section-4/directory/%2Flibrary%2Fsections%2F4%2Fall";

// Splits a query result into rows: "4\n7" gives "4" and "7". Empty text gives no rows instead of
// one blank row, which matters because callers compare the sizes of these lists.
std::vector<std::string> sqlRows(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; !text.empty() && at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Takes its argument by value and sorts that copy. It serves checks where the set of titles
// matters and the order does not.
std::vector<std::string> sortedTitles(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Rows the sync would have written beside the fixture's two playlists: a folder holding a video
// playlist, a smart playlist with two generators, and a playlist of the guest account.
void addPlaylistRows(const std::string& file) {
    // The fixed ids are far enough up for the tests to name them directly. Type 16 is the folder
    // and 15 a playlist; "index" 1 marks a smart one, and absolute_index holds the kind, 1 for
    // video and 10 for audio. Ownership is a row in metadata_item_accounts. List 9003 gets two
    // generators on purpose, which makes it a smart playlist without a single rule.
    const std::string error = execSql(file, std::string(R"sql(
        insert into metadata_items (id, metadata_type, parent_id, guid, title, title_sort, "index", absolute_index) values
            (9001, 16, NULL, 'folder-9001', 'Folder', 'Folder', 0, NULL),
            (9002, 15, 9001, 'list-9002', 'Nested', 'Nested', 0, 1),
            (9003, 15, NULL, 'list-9003', 'Broken Smart', 'Broken Smart', 1, 10),
            (9004, 15, NULL, 'list-9004', 'Guest List', 'Guest List', 0, 10);
        insert into metadata_item_accounts (account_id, metadata_item_id) values (1, 9001), (1, 9002), (1, 9003), (2, 9004);
        insert into play_queue_generators (playlist_id, metadata_item_id, uri, "order", created_at, updated_at) values
            (9002, (select min(id) from metadata_items where metadata_type=1), NULL, 1000, '2015-01-01', '2015-01-01'),
            (9002, (select min(id) from metadata_items where metadata_type=10), NULL, 2000, '2015-01-01', '2015-01-01'),
            (9003, NULL, ')sql") + kMusicListing +
                                                R"sql(', 1000, '2015-01-01', '2015-01-01'),
            (9003, NULL, ')sql" + kMusicListing +
                                                R"sql(', 2000, '2015-01-01', '2015-01-01'),
            (9004, (select max(id) from metadata_items where metadata_type=10), NULL, 1000, '2015-01-01', '2015-01-01');
    )sql");
    // The function returns nothing and runs during suite set-up, so an SQL error is passed on as
    // an exception instead of being lost.
    if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace

class Playlists : public LibraryServerSuite<Playlists> {
protected:
    // Hides the base's static function of the same name, which gtest would otherwise call, so it
    // has to call the base itself. That call comes first because the rows need the fixture's file,
    // and they are skipped when the server did not start.
    static void SetUpTestSuite() {
        LibraryServerSuite<Playlists>::SetUpTestSuite();
        if (started_) addPlaylistRows(server_->fixture().file());
    }

    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
    // Ids of the fixture's own playlists are looked up by title, so no test may rename them.
    // "Playlist 1" is the regular audio one, "Playlist 2" the smart one.
    static std::string regular() { return sql("select id from metadata_items where title='Playlist 1'"); }
    static std::string smart() { return sql("select id from metadata_items where title='Playlist 2'"); }

    // The headers are taken by value because the account header is appended to them.
    LibraryReply call(const std::string& method, const std::string& target, int account = 1, std::vector<std::string> headers = {}) {
        headers.push_back("X-Vorn-Account-ID: " + std::to_string(account));
        return server_->request(method, target, headers);
    }
    // For GET requests that must succeed. A wrong status is recorded but does not stop the test;
    // refusals go through call() instead.
    XmlAnswer answer(const std::string& target, int account = 1, const std::vector<std::string>& headers = {}) {
        LibraryReply reply = call("GET", target, account, headers);
        EXPECT_EQ(reply.status, 200) << target;
        return XmlAnswer(reply.body);
    }
};

TEST_F(Playlists, ListsTheAccountsOwnPlaylistsByItsFilters) {
    // In alphabetical order, because the answer's titles are sorted before the comparison; titles
    // added to the cases below must be in that order too. "Nested" is absent since it lies inside
    // the folder.
    const std::vector<std::string> topLevel{"Broken Smart", "Folder", "Playlist 1", "Playlist 2"};
    struct Case {
        std::string target;
        int account;
        std::vector<std::string> titles;
    };
    // Filtering by type 15 drops the folder and reaches into it, so "Folder" goes and "Nested"
    // appears. A playlistType filter drops the folder as well. For account 2 the owner's folder is
    // an empty list with status 200, not an error.
    const Case cases[] = {
        {"/playlists", 1, topLevel},
        {"/playlists/", 1, topLevel},
        {"/playlists/all", 1, topLevel},
        {"/playlists", 2, {"Guest List"}},
        {"/playlists/all?type=15", 1, {"Broken Smart", "Nested", "Playlist 1", "Playlist 2"}},
        {"/playlists/all?type=15&playlistType=video", 1, {"Nested"}},
        {"/playlists/all?playlistType=audio", 1, {"Broken Smart", "Playlist 1", "Playlist 2"}},
        {"/playlists/all?smart=1", 1, {"Broken Smart", "Playlist 2"}},
        {"/playlists/all?type=15&smart=0", 1, {"Nested", "Playlist 1"}},
        {"/playlists?parent=9001", 1, {"Nested"}},
        {"/playlists?parent=9001", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " as " + std::to_string(c.account));
        XmlAnswer list = answer(c.target, c.account);
        EXPECT_EQ(sortedTitles(list.values("/MediaContainer/*/@title")), c.titles);
    }
    // Folders list as directories leading to their playlists.
    EXPECT_EQ(answer("/playlists").value("/MediaContainer/Directory/@key"), "/playlists?parent=9001");

    // Order counts here, so the titles are compared as answered.
    XmlAnswer sortedDesc = answer("/playlists/all?type=15&sort=titleSort:desc");
    EXPECT_EQ(sortedDesc.values("/MediaContainer/Playlist/@title"),
              (std::vector<std::string>{"Playlist 2", "Playlist 1", "Nested", "Broken Smart"}));
    // Four top-level entries, starting at the second and taking two, leave two in the answer.
    XmlAnswer window = answer("/playlists", 1, {"X-Vorn-Container-Start: 1", "X-Vorn-Container-Size: 2"});
    EXPECT_EQ(window.count("/MediaContainer/*"), 2u);

    // Version 2 marks the four entries as syncable; lower numbers mark none. "two" is not a
    // number, yet the request still succeeds and is treated like the lower versions.
    for (const std::string version : {"2", "1", "0", "two"}) {
        XmlAnswer list = answer("/playlists", 1, {"X-Vorn-Sync-Version: " + version});
        EXPECT_EQ(list.count("/MediaContainer/*[@allowSync='1']"), version == "2" ? 4u : 0u) << version;
    }
    // Filters the listing cannot read are the client's mistake.
    EXPECT_EQ(call("GET", "/playlists?sort=nonsense").status, 400);
    // A limit that is not a number is refused, and so is a container start below, instead of
    // falling back to the whole list.
    EXPECT_EQ(call("GET", "/playlists?limit=many").status, 400);
    EXPECT_EQ(call("GET", "/playlists", 1, {"X-Vorn-Container-Start: x", "X-Vorn-Container-Size: 2"}).status, 400);
}

// Each kind of playlist is listed by its name, and an empty one says it holds nothing rather
// than leaving its length and count out; the rows belong to an account of their own.
TEST_F(Playlists, KindsAreListedByNameAndAnEmptyPlaylistSaysItHoldsNothing) {
    // The third from last insert value column aside, what differs between the rows is
    // absolute_index: 10 is audio, 13 photo and 1 video. Duration and count are stored as 0 and
    // not NULL, and no generators are added, so the lists are truly empty.
    ASSERT_EQ(execSql(server_->fixture().file(), R"sql(
        insert into metadata_items (id, metadata_type, guid, title, title_sort, "index", absolute_index, duration, media_item_count)
        values (9401, 15, 'list-9401', 'Empty Songs', 'Empty Songs', 0, 10, 0, 0),
               (9402, 15, 'list-9402', 'Album', 'Album', 0, 13, 0, 0),
               (9403, 15, 'list-9403', 'Clips', 'Clips', 0, 1, 0, 0);
        insert into metadata_item_accounts (account_id, metadata_item_id) values (4, 9401), (4, 9402), (4, 9403);
    )sql"),
              "");
    for (const auto& [kind, title] : {std::pair{"audio", "Empty Songs"}, {"photo", "Album"}, {"video", "Clips"}}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(answer(std::string("/playlists/all?playlistType=") + kind, 4).values("/MediaContainer/Playlist/@title"),
                  std::vector<std::string>{title});
    }
    XmlAnswer empty = answer("/playlists/9401/items", 4);
    EXPECT_EQ(empty.count("/MediaContainer/*"), 0u);
    EXPECT_EQ(empty.value("/MediaContainer/@duration"), "0");
    EXPECT_EQ(empty.value("/MediaContainer/@leafCount"), "0");
}

TEST_F(Playlists, OffersFiveSorts) {
    XmlAnswer sorts = answer("/playlists/sorts");
    // The three lists are in the same order, so the same position in each describes one sort:
    // "Plays" is "viewCount" and starts descending. The name sort is the one that starts
    // ascending.
    EXPECT_EQ(sorts.values("/MediaContainer/Directory/@title"),
              (std::vector<std::string>{"Name", "Plays", "Last Played", "Duration", "Date Added"}));
    EXPECT_EQ(sorts.values("/MediaContainer/Directory/@key"),
              (std::vector<std::string>{"titleSort", "viewCount", "lastViewedAt", "duration", "addedAt"}));
    EXPECT_EQ(sorts.values("/MediaContainer/Directory/@defaultDirection"),
              (std::vector<std::string>{"asc", "desc", "desc", "desc", "desc"}));
    EXPECT_EQ(sorts.value("/MediaContainer/Directory[@key='viewCount']/@descKey"), "viewCount:desc");
    // No sort is marked as the default one.
    EXPECT_EQ(sorts.count("/MediaContainer/Directory[@default]"), 0u);
}

// Each order the list offers sorts it; playlists are ordered by the length they keep themselves,
// and a filter on media they do not have is the client's mistake.
TEST_F(Playlists, EveryOfferedSortOrdersTheList) {
    // Gives the account's four playlists distinct lengths so that sorting by duration has one
    // right answer. The else branch leaves playlists of other titles as they were.
    ASSERT_EQ(execSql(server_->fixture().file(),
                      "update metadata_items set duration=case title when 'Nested' then 300 when 'Broken Smart' "
                      "then 100 when 'Playlist 1' then 200 when 'Playlist 2' then 400 else duration end "
                      "where metadata_type=15"),
              "");
    // Ten combinations, five keys in two directions. Checking the count shows that no sort drops a
    // playlist, such as one that was not played yet, or lists one twice.
    for (const std::string key : {"titleSort", "viewCount", "lastViewedAt", "duration", "addedAt"}) {
        for (const std::string direction : {"", ":desc"}) {
            SCOPED_TRACE(key + direction);
            XmlAnswer list = answer("/playlists/all?type=15&sort=" + key + direction);
            EXPECT_EQ(list.count("/MediaContainer/Playlist"), 4u);
        }
    }
    // The lengths set above, from the longest: 400, 300, 200, 100.
    EXPECT_EQ(answer("/playlists/all?type=15&sort=duration:desc").values("/MediaContainer/Playlist/@title"),
              (std::vector<std::string>{"Playlist 2", "Nested", "Playlist 1", "Broken Smart"}));
    // Lengths 300 and 400 pass, 200 and 100 do not.
    EXPECT_EQ(sortedTitles(answer("/playlists/all?type=15&duration>=250").values("/MediaContainer/Playlist/@title")),
              (std::vector<std::string>{"Nested", "Playlist 2"}));
    EXPECT_EQ(call("GET", "/playlists?resolution=1080").status, 400);
}

TEST_F(Playlists, OnePlaylistIsAnsweredWithItsDurationRecomputed) {
    const std::string id = regular();
    // Plants a length and a count that are plainly wrong, so correct values in the answer can only
    // come from a recomputation.
    ASSERT_EQ(execSql(server_->fixture().file(), "update metadata_items set duration=1, media_item_count=99 where id=" + id), "");
    // Each file's milliseconds are rounded to whole seconds before adding: 1400 and 1400 give 1 +
    // 1 = 2, while rounding the sum of 2800 would give 3. The join starts at the generators, so a
    // track held twice counts twice.
    const std::string seconds =
        sql("select cast(sum(round(media_items.duration/1000.0)) as integer) from play_queue_generators join media_items on "
            "media_items.metadata_item_id=play_queue_generators.metadata_item_id where playlist_id=" +
            id);
    const std::string entries = sql("select count(*) from play_queue_generators where playlist_id=" + id);

    XmlAnswer one = answer("/playlists/" + id, 1, {"X-Vorn-Sync-Version: 2"});
    // The sum is in whole seconds and the answer in milliseconds, hence the factor of 1000.
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@duration"), std::to_string(std::stoll(seconds) * 1000));
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@leafCount"), entries);
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@smart"), "0");
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@playlistType"), "audio");
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@allowSync"), "1");
    EXPECT_EQ(one.count("/MediaContainer/Playlist/@content"), 0u);
    // Viewing the playlist also writes: the planted 1 and 99 are replaced in its row, with the
    // duration kept in seconds.
    EXPECT_EQ(sql("select duration || '/' || media_item_count from metadata_items where id=" + id), seconds + "/" + entries);
    // Viewed again with nothing changed, it names the cover the list names, not a new one to draw.
    ASSERT_EQ(execSql(server_->fixture().file(), "update metadata_items set updated_at='2015-01-01 00:00:00' where id=" + id), "");
    // The list is read before the single playlist, so it gives the cover address as it was before
    // that second view could touch the row.
    const std::string listed = answer("/playlists/all").value("/MediaContainer/Playlist[@ratingKey='" + id + "']/@composite");
    // Two missing attributes would compare equal in the next check, so the address has to be there
    // first.
    EXPECT_NE(listed, "");
    EXPECT_EQ(answer("/playlists/" + id).value("/MediaContainer/Playlist/@composite"), listed);

    XmlAnswer smartOne = answer("/playlists/" + smart());
    // The stored rule names no type, and the answer adds one: "%3Ftype%3D10" is "?type=10"
    // escaped, so the rule as shown asks for tracks.
    EXPECT_EQ(smartOne.value("/MediaContainer/Playlist/@content"), std::string(kMusicListing) + "%3Ftype%3D10");
    // With two rules a smart playlist has no one rule to show.
    EXPECT_EQ(answer("/playlists/9003").count("/MediaContainer/Playlist/@content"), 0u);
    // The rule takes in the music section, which holds the fixture's tracks, so the count is that
    // of all tracks.
    EXPECT_EQ(smartOne.value("/MediaContainer/Playlist/@leafCount"), sql("select count(*) from metadata_items where metadata_type=10"));

    struct Refusal {
        std::string target;
        int account;
        long status;
    };
    // A foreign playlist gets the same 404 as one that does not exist, so the answer does not give
    // it away. Ids that are not numbers get 400, and so does 99999999999, which is more than 32
    // bits can hold; 424242 is a proper id that names nothing.
    const Refusal refusals[] = {
        {"/playlists/" + id, 2, 404},
        {"/playlists/9004", 1, 404},
        {"/playlists/424242", 1, 404},
        {"/playlists/" + id + "/items", 2, 404},
        {"/playlists/abc", 1, 400},
        {"/playlists/99999999999/items", 1, 400},
        {"/playlists/" + id + "/composite/x", 1, 400},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(call("GET", r.target, r.account).status, r.status) << r.target << " as " << r.account;
    // The playlist refused to account 1 above is there for its owner, so that 404 came from
    // ownership and not from a missing row.
    EXPECT_EQ(answer("/playlists/9004", 2).value("/MediaContainer/Playlist/@title"), "Guest List");
}

// The library's item routes show a playlist as its owner's alone, as /playlists does: another
// account learns no more than that there is none, whatever id it tries.
TEST_F(Playlists, TheLibraryItemRoutesShowAPlaylistToItsOwnerOnly) {
    const std::string own = regular();
    // The image address becomes a query value of the file route below, so it has to be escaped.
    const std::string ownImage = vorn::server::urlEncode(sql("select user_thumb_url from metadata_items where id=" + own));
    struct Case {
        std::string target;
        long ownerStatus;
        long otherStatus;
    };
    // Both ids of the comma-separated case belong to account 1, so account 2 finds nothing at all.
    // The allLeaves route refuses with 403 where the others say 404.
    const Case cases[] = {
        {"/library/metadata/" + own, 200, 404},
        {"/library/metadata/" + own + ",9002", 200, 404},
        {"/library/metadata/" + own + "/thumb", 200, 404},
        {"/library/metadata/" + own + "/allLeaves", 200, 403},
        {"/library/metadata/" + own + "/extras", 200, 404},
        {"/library/metadata/" + own + "/thumbs", 200, 404},
        {"/library/metadata/" + own + "/file?url=" + ownImage, 200, 404},
    };
    for (const Case& c : cases) {
        // The owner asks first, which shows that the target exists and works; without that, a 404
        // for the other account would prove little.
        LibraryReply owner = call("GET", c.target, 1);
        EXPECT_EQ(owner.status, c.ownerStatus) << c.target;
        LibraryReply other = call("GET", c.target, 2);
        EXPECT_EQ(other.status, c.otherStatus) << c.target << " as another account";
        // A refusal must not carry the title in its body either.
        EXPECT_EQ(other.body.find("Playlist 1"), std::string::npos) << c.target;
    }
    EXPECT_EQ(answer("/library/metadata/" + own).value("/MediaContainer/Playlist/@title"), "Playlist 1");
    EXPECT_EQ(answer("/library/metadata/9004", 2).value("/MediaContainer/Playlist/@title"), "Guest List");
    EXPECT_EQ(call("GET", "/library/metadata/9004", 1).status, 404);
    EXPECT_EQ(call("GET", "/library/metadata/9004", 0).status, 404) << "a request naming no account owns no playlist";
    // A film is no one's: every account still sees it.
    const std::string film = sql("select min(id) from metadata_items where metadata_type=1");
    // Guards against a check so strict that it would hide ordinary library items, which have no
    // owner row.
    EXPECT_EQ(call("GET", "/library/metadata/" + film, 2).status, 200);
}

TEST_F(Playlists, EntriesOfRegularAndSmartPlaylists) {
    const std::string id = regular();
    // Unlike the single playlist's route, the entries route answers the stored figures as they
    // stand: 5 and 7 come back unchanged, neither recomputed nor multiplied by 1000.
    ASSERT_EQ(execSql(server_->fixture().file(), "update metadata_items set duration=5, media_item_count=7 where id=" + id), "");
    // A track the playlist holds twice is listed at each of its entries, each naming its own.
    const std::vector<std::string> expected =
        sqlRows(sql("select metadata_item_id from play_queue_generators where playlist_id=" + id + " order by \"order\""));
    // In the same order as the rating keys above, so position by position an entry's id belongs to
    // its track.
    const std::vector<std::string> generators =
        sqlRows(sql("select id from play_queue_generators where playlist_id=" + id + " order by \"order\""));
    // A condition on the fixture: there must be fewer distinct tracks than entries. Without a
    // repeated track the test could not tell entries from items.
    ASSERT_LT(sqlRows(sql("select distinct metadata_item_id from play_queue_generators where playlist_id=" + id)).size(), expected.size());
    XmlAnswer entries = answer("/playlists/" + id + "/items");
    EXPECT_EQ(entries.values("/MediaContainer/Track/@ratingKey"), expected);
    EXPECT_EQ(entries.values("/MediaContainer/Track/@playlistItemID"), generators);
    // Read as the playlist's kind, each entry comes with the media a client plays.
    EXPECT_EQ(entries.count("/MediaContainer/Track[Media/Part]"), expected.size());
    // The stored values, stale as they are.
    EXPECT_EQ(entries.value("/MediaContainer/@duration"), "5");
    EXPECT_EQ(entries.value("/MediaContainer/@leafCount"), "7");
    EXPECT_EQ(entries.value("/MediaContainer/@smart"), "0");
    EXPECT_EQ(entries.value("/MediaContainer/@title"), "Playlist 1");

    const std::string tracks = sql("select count(*) from metadata_items where metadata_type=10");
    // A smart playlist has no stored entries; its tracks come from running its rule, so the count
    // must equal that of the tracks in the library.
    XmlAnswer smartEntries = answer("/playlists/" + smart() + "/items", 1, {"X-Vorn-Sync-Version: 2"});
    EXPECT_EQ(std::to_string(smartEntries.count("/MediaContainer/Track")), tracks);
    EXPECT_EQ(smartEntries.value("/MediaContainer/@smart"), "1");
    EXPECT_EQ(smartEntries.value("/MediaContainer/@allowSync"), "1");
    // The request's type replaces the URI's own.
    XmlAnswer albums = answer("/playlists/" + smart() + "/items?type=9");
    // Albums are listed as directories and not as tracks, so the element counted changes along
    // with the type.
    EXPECT_EQ(std::to_string(albums.count("/MediaContainer/Directory")), sql("select count(*) from metadata_items where metadata_type=9"));
    // Three entries from offset 2, while totalSize still gives the number before paging, which a
    // client needs to ask for the next page.
    XmlAnswer page = answer("/playlists/" + smart() + "/items", 1, {"X-Vorn-Container-Start: 2", "X-Vorn-Container-Size: 3"});
    EXPECT_EQ(page.count("/MediaContainer/Track"), 3u);
    EXPECT_EQ(page.value("/MediaContainer/@totalSize"), tracks);

    EXPECT_EQ(call("GET", "/playlists/9003/items").status, 500);  // a smart playlist needs exactly one generator
    // A longer path under the entries is neither an error nor a listing: the answer is 200 with an
    // empty body.
    LibraryReply deeper = call("GET", "/playlists/" + id + "/items/more");
    EXPECT_EQ(deeper.status, 200);
    EXPECT_EQ(deeper.body, "");
}

TEST_F(Playlists, CompositeCoverOfTheEntries) {
    const std::string id = regular();
    // Without a format the cover is drawn as JPEG, and a JPEG file begins with the bytes FF D8.
    // Checking them shows that an image came back and not just the header for one.
    LibraryReply jpeg = call("GET", "/playlists/" + id + "/composite/1?crop=center&width=200&height=200");
    // Fatal, because the type and the first bytes of an error answer would say nothing useful.
    ASSERT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(jpeg.body.substr(0, 2), "\xFF\xD8");
    LibraryReply png = call("GET", "/playlists/" + smart() + "/composite/1?format=png&width=200&height=200");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    // Sizes far beyond reason are bounded by the drawing, not taken at their word.
    EXPECT_EQ(call("GET", "/playlists/" + id + "/composite/2?rows=100000&cols=100000&width=99999999&height=99999999").status, 200);
    // The cover follows the same ownership as the playlist itself.
    EXPECT_EQ(call("GET", "/playlists/" + id + "/composite/1", 2).status, 404);
    // A smart playlist whose rule gives no query has no entries to draw; its cover is not one of
    // the whole library's posters.
    EXPECT_EQ(call("GET", "/playlists/9003/composite/1").status, 404);
    // Asking for artwork in a single cell must not open another way to pictures the playlist does
    // not hold.
    EXPECT_EQ(call("GET", "/playlists/9003/composite/1?media=art&rows=1&cols=1").status, 404);
}

// Smart playlists whose rules read the streams or files of their items, the albums, shows,
// artists and photo albums above them and how those were watched, or their section's agent, draw
// their covers too; the rows belong to an account of their own, so the other listings do not see
// them.
TEST_F(Playlists, CompositeCoverOfRulesOnStreamsFilesAndRelatives) {
    // Each rule is a listing address escaped once: "%3F" is "?", "%3D" is "=", "%26" is "&" and
    // "%21" is "!", so "photoAlbum.title%21%3Dzzz" asks for photos whose album is not titled
    // "zzz". A plain field, a field of a parent and the section's agent each need different tables
    // in the query, which is why the variants are listed one by one.
    const std::vector<std::string> rules = {
        "library://fixture-section-1/directory/%2Flibrary%2Fsections%2F1%2Fall%3FaudioLanguage%3Den",
        "library://fixture-section-1/directory/%2Flibrary%2Fsections%2F1%2Fall%3FsubtitleLanguage%3Den",
        "library://fixture-section-1/directory/%2Flibrary%2Fsections%2F1%2Fall%3Ffile%3Dmkv",
        "library://fixture-section-3/directory/%2Flibrary%2Fsections%2F3%2Fall%3Ftype%3D4%26episode.audioLanguage%3Den",
        "library://fixture-section-4/directory/%2Flibrary%2Fsections%2F4%2Fall%3Ftype%3D10%26track.audioLanguage%3Den",
        "library://fixture-section-3/directory/%2Flibrary%2Fsections%2F3%2Fall%3Ftype%3D4%26show.viewCount%3D0",
        "library://fixture-section-4/directory/%2Flibrary%2Fsections%2F4%2Fall%3Ftype%3D10%26album.viewCount%3D0",
        "library://fixture-section-4/directory/%2Flibrary%2Fsections%2F4%2Fall%3Ftype%3D10%26artist.userRating%3D-1",
        "library://fixture-section-5/directory/%2Flibrary%2Fsections%2F5%2Fall%3Ftype%3D13%26photoAlbum.title%21%3Dzzz",
        "library://fixture-section-5/directory/%2Flibrary%2Fsections%2F5%2Fall%3Ftype%3D13%26photoAlbum.viewCount%3D0",
        "library://fixture-section-1/directory/%2Flibrary%2Fsections%2F1%2Fall%3Fagent%3Dcom.vornapp.agents.imdb",
    };
    std::string rows;
    for (std::size_t at = 0; at < rules.size(); ++at) {
        // Eleven rules take the ids 9300 to 9310, clear of the 9001 to 9004 and 9401 to 9403 used
        // elsewhere in this suite.
        const std::string id = std::to_string(9300 + at);
        // Stored as smart playlists of the video kind, even where the rule lists tracks or photos,
        // so the cover has to come from the rule and not from the stored kind.
        rows += "insert into metadata_items (id, metadata_type, guid, title, \"index\", absolute_index) values (" + id + ", 15, 'rule-" +
                id + "', 'Rule " + id + "', 1, 1);";
        rows += "insert into metadata_item_accounts (account_id, metadata_item_id) values (3, " + id + ");";
        // The rule is pasted between single quotes, so a new rule must not contain an apostrophe.
        rows += "insert into play_queue_generators (playlist_id, uri, \"order\", created_at, updated_at) values (" + id + ", '" +
                rules[at] + "', 1000, '2015-01-01', '2015-01-01');";
    }
    ASSERT_EQ(execSql(server_->fixture().file(), rows), "");
    for (std::size_t at = 0; at < rules.size(); ++at) {
        const std::string id = std::to_string(9300 + at);
        SCOPED_TRACE(rules[at]);
        // A rule that matches nothing has nothing to draw, so the cover check would mean little.
        // This also shows that the listing accepts the same rule the cover uses.
        ASSERT_GT(answer("/playlists/" + id + "/items", 3).count("/MediaContainer/*"), 0u);
        LibraryReply cover = call("GET", "/playlists/" + id + "/composite/1", 3);
        EXPECT_EQ(cover.status, 200);
        EXPECT_EQ(cover.body.substr(0, 2), "\xFF\xD8");
    }
}

TEST_F(Playlists, WritesAreRefusedAndChangeNothing) {
    // Both counts go into one string, playlists before the slash and generators after it, so a
    // single comparison at the end covers the two tables.
    const std::string before =
        sql("select count(*) from metadata_items where metadata_type=15") + "/" + sql("select count(*) from play_queue_generators");
    const std::string id = regular();
    // HEAD is tried with the writes to show that it changes nothing either.
    for (const std::string method : {"POST", "PUT", "DELETE", "HEAD"}) {
        for (const std::string& target : std::vector<std::string>{"/playlists", "/playlists/" + id, "/playlists/" + id + "/items"}) {
            SCOPED_TRACE(method + " " + target);
            LibraryReply reply = call(method, target);
            // The refusal is not an HTTP error: the status is 200 and the body carries -1 and the
            // message.
            EXPECT_EQ(reply.status, 200);
            // A HEAD answer has no body, so there is no refusal to read.
            if (method == "HEAD") continue;
            XmlAnswer refusal(reply.body);
            EXPECT_EQ(refusal.value("/MediaContainer/@status"), "-1");
            EXPECT_EQ(refusal.value("/MediaContainer/@message"), "You cannot create or edit playlists on this server.");
        }
    }
    // Compared once after the twelve requests, so a difference here does not say which of them
    // caused it.
    EXPECT_EQ(sql("select count(*) from metadata_items where metadata_type=15") + "/" + sql("select count(*) from play_queue_generators"),
              before);
}

// A client that asks for the head alone learns what the GET would send: its status and length.
TEST_F(Playlists, AHeadAnswersAsTheGetWithoutItsBody) {
    const std::string id = regular();
    for (const std::string& target :
         std::vector<std::string>{"/playlists", "/playlists/all", "/playlists/sorts", "/playlists/" + id, "/playlists/" + id + "/items"}) {
        SCOPED_TRACE(target);
        LibraryReply get = call("GET", target);
        LibraryReply head = call("HEAD", target);
        EXPECT_EQ(head.status, get.status);
        // The length announced must be that of the GET's body, although no body follows.
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
        EXPECT_EQ(head.body, "");
    }
}

// Deleting a section changes the library under every other test, so it has a server of its own.
class PlaylistsOfDeletedSection : public LibraryServerSuite<PlaylistsOfDeletedSection> {};

// Covers which playlists go with a section: the smart ones whose rule names it and the regular
// ones left without entries. The fixture's two playlists fall under these cases; the three added
// here must stay.
TEST_F(PlaylistsOfDeletedSection, SmartOnesOfTheSectionAndEmptiedOnesGo) {
    const std::string file = server_->fixture().file();
    // The lambda stands in for the helper of the main suite, which this class does not share.
    auto sql = [&](const std::string& statement) { return querySql(file, statement); };
    // A playlist with a film besides its track, and smart ones naming other uuids.
    ASSERT_EQ(execSql(file, R"sql(
        insert into metadata_items (id, metadata_type, guid, title, "index", absolute_index, media_item_count) values
            (9101, 15, 'list-9101', 'Mixed', 0, 1, 2), (9102, 15, 'list-9102', 'Other Uuid', 1, 10, 0),
            (9103, 15, 'list-9103', 'Longer Uuid', 1, 10, 0);
        insert into metadata_item_accounts (account_id, metadata_item_id) values (1, 9101), (1, 9102), (1, 9103);
        insert into play_queue_generators (playlist_id, metadata_item_id, uri, "order", created_at, updated_at) values
            (9101, (select min(id) from metadata_items where metadata_type=1), NULL, 1000, '2015-01-01', '2015-01-01'),
            (9101, (select min(id) from metadata_items where metadata_type=10), NULL, 2000, '2015-01-01', '2015-01-01'),
            (9102, NULL, 'library://fixture-section-5/directory/%2Flibrary%2Fsections%2F5%2Fall', 1000, '2015-01-01', '2015-01-01'),
            (9103, NULL, 'library://fixture-section-40/directory/%2Flibrary%2Fsections%2F4%2Fall', 1000, '2015-01-01', '2015-01-01');
        update metadata_items set media_item_count=4 where title='Playlist 1';
    )sql"),
              "");
    // Read before the deletion, as the other expected values here are fixed beforehand too.
    const std::string film = sql("select min(id) from metadata_items where metadata_type=1");
    EXPECT_EQ(server_->request("DELETE", "/library/sections/4").status, 200);
    // "Longer Uuid" names fixture-section-40, which begins with the deleted fixture-section-4, and
    // its path even points at section 4. It stays, so the section's identifier has to match as a
    // whole and neither a prefix nor the path is enough.
    EXPECT_EQ(sql("select group_concat(title, ',') from (select title from metadata_items where metadata_type=15 order by title)"),
              "Longer Uuid,Mixed,Other Uuid");
    // "Mixed" was stored with two entries, a film and a track. The track went with the music
    // section, so the stored count is brought down to 1.
    EXPECT_EQ(sql("select media_item_count from metadata_items where id=9101"), "1");
    // The entries agree with the new count: the film is what remains.
    LibraryReply entries = server_->request("GET", "/playlists/9101/items", {"X-Vorn-Account-ID: 1"});
    EXPECT_EQ(XmlAnswer(entries.body).values("/MediaContainer/*/@ratingKey"), std::vector<std::string>{film});
}

}  // namespace vorn::test

namespace vorn::test {

// Deleting a section changes the library under every other test, so it has a server of its own.
class PlayQueueOfPlaylistAfterSectionGoes : public LibraryServerSuite<PlayQueueOfPlaylistAfterSectionGoes> {};

// A playlist that keeps entries elsewhere stays when a section goes; the entries of that section
// stay behind as rows naming items that are gone. A queue made from it plays what is left.
TEST_F(PlayQueueOfPlaylistAfterSectionGoes, LeavesOutTheEntriesWhoseItemsWent) {
    // The path is kept once, since the rows are added and the database is read through the same
    // file as the running server uses.
    const std::string file = server_->fixture().file();
    auto sql = [&](const std::string& statement) { return querySql(file, statement); };
    // The track comes first in the playlist, at order 1000, ahead of two films. After the deletion
    // the gap is therefore at the very start, where a queue would pick its current item.
    ASSERT_EQ(execSql(file, R"sql(
        insert into metadata_items (id, metadata_type, guid, title, "index", absolute_index, media_item_count) values
            (9101, 15, 'list-9101', 'Mixed', 0, 1, 3);
        insert into metadata_item_accounts (account_id, metadata_item_id) values (1, 9101);
        insert into play_queue_generators (playlist_id, metadata_item_id, uri, "order", created_at, updated_at) values
            (9101, (select min(id) from metadata_items where metadata_type=10), NULL, 1000, '2015-01-01', '2015-01-01'),
            (9101, (select min(id) from metadata_items where metadata_type=1), NULL, 2000, '2015-01-01', '2015-01-01'),
            (9101, (select max(id) from metadata_items where metadata_type=1), NULL, 3000, '2015-01-01', '2015-01-01');
    )sql"),
              "");
    // The first and the last film by id, in the order the playlist holds them.
    const std::vector<std::string> films{sql("select min(id) from metadata_items where metadata_type=1"),
                                         sql("select max(id) from metadata_items where metadata_type=1")};
    ASSERT_EQ(server_->request("DELETE", "/library/sections/4").status, 200);
    const std::vector<std::string> headers{"X-Vorn-Account-ID: 1", "X-Vorn-Client-Identifier: client-mixed"};
    // Three entries were stored and one of them names a track that is gone, so two are counted.
    ASSERT_EQ(XmlAnswer(server_->request("GET", "/playlists/9101", headers).body).value("/MediaContainer/Playlist/@leafCount"), "2");

    LibraryReply created = server_->request("POST", "/playQueues?type=video&playlistID=9101", headers);
    ASSERT_EQ(created.status, 200);
    XmlAnswer queue(created.body);
    EXPECT_EQ(queue.values("/MediaContainer/*/@ratingKey"), films);
    EXPECT_EQ(queue.value("/MediaContainer/@playQueueTotalCount"), "2");
    // The selection falls on the first film that still exists, not on the missing track that
    // headed the list.
    EXPECT_EQ(queue.value("/MediaContainer/@playQueueSelectedMetadataItemID"), films[0]);
    // at(0) throws on an empty list, where indexing would be undefined.
    EXPECT_EQ(queue.value("/MediaContainer/@playQueueSelectedItemID"), queue.values("/MediaContainer/*/@playQueueItemID").at(0));
    // Filled again from the playlist, shuffled or in order, it still holds only what is left.
    const std::string id = queue.value("/MediaContainer/@playQueueID");
    // The order matters: the queue has to be shuffled before it can be unshuffled. Both edits run
    // over the entries again, so the missing track gets two more chances to come back.
    for (const std::string edit : {"shuffle", "unshuffle"}) {
        XmlAnswer refilled(server_->request("PUT", "/playQueues/" + id + "/" + edit, headers).body);
        EXPECT_EQ(refilled.value("/MediaContainer/@playQueueTotalCount"), "2") << edit;
        // The total is a number the server states; counting the videos checks it against the
        // entries actually sent.
        EXPECT_EQ(refilled.count("/MediaContainer/Video"), 2u) << edit;
    }
    // Added to a queue of another film, it brings what is left as well.
    const std::string other =
        sql("select min(id) from metadata_items where metadata_type=1 and id not in (" + films[0] + "," + films[1] + ")");
    // The fixture needs a third film here. If this one were among the playlist's films, the queue
    // would already hold part of what is added next.
    ASSERT_FALSE(other.empty());
    // The item's path is escaped twice, because it is nested inside a uri that is itself a query
    // value.
    LibraryReply started = server_->request(
        "POST", "/playQueues?type=video&uri=library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F" + other, headers);
    ASSERT_EQ(started.status, 200);
    const std::string otherQueue = XmlAnswer(started.body).value("/MediaContainer/@playQueueID");
    XmlAnswer added(server_->request("PUT", "/playQueues/" + otherQueue + "?playlistID=9101", headers).body);
    EXPECT_EQ(added.value("/MediaContainer/@playQueueTotalCount"), "3");
    // The playlist's films follow the film already there, in playlist order, so one entry and two
    // more make the three counted above.
    EXPECT_EQ(added.values("/MediaContainer/*/@ratingKey"), (std::vector<std::string>{other, films[0], films[1]}));
}

}  // namespace vorn::test

namespace vorn::test {

// A film split into two parts changes the library under the suite, so it has a server of its own.
class SmartPlaylistOfSplitFilm : public LibraryServerSuite<SmartPlaylistOfSplitFilm> {};

// The count and length a smart playlist answers are those of the films it lists, each once.
TEST_F(SmartPlaylistOfSplitFilm, CountsEachListedFilmOnce) {
    // The same file the running server reads, so rows added below are visible to its next request.
    const std::string file = server_->fixture().file();
    auto sql = [&](const std::string& statement) { return querySql(file, statement); };
    // Adds a second file to one medium of the first film and leaves the medium's own duration
    // alone. A query that joins the files would meet that film twice, adding 1 to the count and
    // its length to the sum. The playlist is a smart one over the whole film section.
    ASSERT_EQ(execSql(file, R"sql(
        insert into media_parts (media_item_id, file) select min(id), 'second-half.mkv' from media_items
            where metadata_item_id=(select min(id) from metadata_items where metadata_type=1);
        insert into metadata_items (id, metadata_type, guid, title, "index", absolute_index) values (9201, 15, 'list-9201', 'Films', 1, 1);
        insert into metadata_item_accounts (account_id, metadata_item_id) values (1, 9201);
        insert into play_queue_generators (playlist_id, uri, "order", created_at, updated_at) values
            (9201, 'library://fixture-section-1/directory/%2Flibrary%2Fsections%2F1%2Fall', 1000, '2015-01-01', '2015-01-01');
    )sql"),
              "");
    const std::vector<std::string> headers{"X-Vorn-Account-ID: 1"};
    const std::vector<std::string> films =
        XmlAnswer(server_->request("GET", "/playlists/9201/items", headers).body).values("/MediaContainer/Video/@ratingKey");
    // With no films the id list below would be empty, and so would the sum converted to a number.
    ASSERT_FALSE(films.empty());
    std::string ids;
    // Builds the list for the SQL "in" clause: the comma goes before each id but the first, as in
    // "1,2,3".
    for (const std::string& film : films) ids += (ids.empty() ? "" : ",") + film;
    // Sums over media and not over their files, so the split film's length goes in once. Rounding
    // happens per medium, before adding.
    const std::string seconds =
        sql("select cast(sum(round(duration/1000.0)) as integer) from media_items where metadata_item_id in (" + ids + ")");
    XmlAnswer one(server_->request("GET", "/playlists/9201", headers).body);
    // The expected count is that of the films listed. Counting files would give at least one more.
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@leafCount"), std::to_string(films.size()));
    // Seconds from the database against milliseconds in the answer.
    EXPECT_EQ(one.value("/MediaContainer/Playlist/@duration"), std::to_string(std::stoll(seconds) * 1000));
}

}  // namespace vorn::test
