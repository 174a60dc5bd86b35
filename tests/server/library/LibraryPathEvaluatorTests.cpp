/*
 * Runs library URIs through LibraryPathEvaluator over a small film, show and music library and
 * checks which items come back, in which order, with which result type and log lines. SetUp fills
 * the database, a test may add or change rows, and evaluate() then resolves one URI with a new
 * Database and evaluator, so the rows must be in place before it is called. The expected lists
 * hold films, episodes and tracks, because shows, seasons, artists and albums are replaced by what
 * lies under them. The container fetcher and the restriction filters outlive one evaluator, so a
 * test that sets one also puts it back.
 */
#include <gtest/gtest.h>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryPathEvaluator.h"
#include "server/database/Database.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Section 1 films (1), section 2 one show (20) with seasons 21 and 24, section 3 one artist (30)
// with an album of ten tracks (31: tracks 32-41) and two albums without tracks (50, 51).
class LibraryPathEvaluatorTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Ids, index values and titles are kept out of step so that a wrong sort shows up. Episode
        // 22 has index 2 and episode 23 has index 1, and season 2's only episode, 25, has the
        // title that sorts first of the three.
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values "
            "(1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2'),(3,'Music',8,'a','u3');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, "
            "absolute_index, originally_available_at, added_at) values "
            "(1,1,NULL,1,'g1','Heat','Heat',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(20,2,NULL,2,'g20','Wire','Wire',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(21,2,20,3,'g21','Season 1','Season 1',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(24,2,20,3,'g24','Season 2','Season 2',2,NULL,NULL,'2015-01-01 10:00:00'),"
            "(25,2,24,4,'g25','Back','Back',1,NULL,'2003-06-01 00:00:00','2015-01-01 10:00:00'),"
            "(22,2,21,4,'g22','Detail','Detail',2,NULL,'2002-06-09 00:00:00','2015-01-01 10:00:00'),"
            "(23,2,21,4,'g23','Target','Target',1,NULL,'2002-06-02 00:00:00','2015-01-01 10:00:00'),"
            "(30,3,NULL,8,'g30','Band','Band',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(31,3,30,9,'g31','Album','Album',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(50,3,30,9,'g50','Empty','Empty',2,NULL,NULL,'2015-01-01 10:00:00'),"
            "(51,3,30,9,'g51','Empty too','Empty too',3,NULL,NULL,'2015-01-01 10:00:00');");
        // The index runs against the id: track 32 gets 42 - 32 = 10 and track 41 gets 1. Playing
        // order is therefore 41 down to 32 and id order 32 up to 41, so an expected list tells
        // which of the two was used.
        for (int track = 32; track <= 41; ++track) {
            const std::string id = std::to_string(track);
            exec(
                "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`) values (" +
                id + ",3,31,10,'g" + id + "','Track " + id + "','Track " + id + "'," + std::to_string(42 - track) + ")");
        }
        // Types 1, 4 and 10 are the films, episodes and tracks, and each gets one media item with
        // one part. The select sees the rows present at this moment, so a test that adds such
        // items later has to insert their media too.
        exec(
            "insert into media_items (library_section_id, metadata_item_id, width, height) select library_section_id, id, 0, 0 "
            "from metadata_items where metadata_type in (1,4,10);"
            "insert into media_parts (media_item_id, file) select id, '/media/' || id from media_items");
    }

    // Resolves one URI from scratch, so nothing carries over from an earlier call through the
    // evaluator. A limit of -1 leaves the list uncut, as the ten tracks of album 31 show. The
    // result type is known only once evaluate() has run, and callers that pass no pointer skip it.
    std::vector<int> evaluate(const std::string& uri, int targetType = -1, int limit = -1, int* resultType = nullptr) {
        Database db;
        LibraryPathEvaluator evaluator(1, targetType);
        std::vector<int> ids;
        evaluator.evaluate(db, uri, ids, limit);
        if (resultType) *resultType = evaluator.resultType;
        return ids;
    }
};

// One id and a list of ids give different orders. Album 31 alone yields its tracks by index, 41 to
// 32, with the album's own type 9. The list 31,1 yields them by id from 32, and its result type is
// that of the last item taken: 10 when the limit of 2 ends the list inside the album, 1 when film
// 1 closes it.
TEST_F(LibraryPathEvaluatorTest, ResolvesTheUriTable) {
    const std::vector<int> tracks{41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
    // The limit counts items taken, not ids named. For 34,31,1 with limit 11, track 34 comes
    // first, album 31 adds its nine other tracks, and film 1 is the eleventh. An unknown id in a
    // list is passed over, as 999 in 1,999,22, but a part that is not a number voids the whole
    // list.
    struct Case {
        std::string uri;
        int targetType;
        int limit;
        std::vector<int> ids;
        int resultType;
        std::string logged;
    } cases[] = {
        {"library://s/item/%2Flibrary%2Fmetadata%2F1", -1, -1, {1}, 1, ""},
        {"LIBRARY://s/item/%2Flibrary%2Fmetadata%2F20", -1, -1, {23, 22, 25}, 2, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F20", -1, -1, {23, 22, 25}, 2, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F21%2Fchildren", -1, -1, {23, 22}, 4, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F31", -1, -1, tracks, 9, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F1,999,22", -1, -1, {1, 22}, 4, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F31,1", -1, 2, {32, 33}, 10, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F50,51", -1, -1, {}, -1, ""},
        // An item named beside its container, or twice, is taken once, where it first comes.
        {"library://s/directory/%2Flibrary%2Fmetadata%2F31,33,1,1", -1, -1, {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 1}, 1, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F34,31,1", -1, 11, {34, 32, 33, 35, 36, 37, 38, 39, 40, 41, 1}, 1, ""},
        {"library://s/directory/%2Flibrary%2Fsections%2F2%2Fall?type=1", -1, -1, {25, 23, 22}, 4, ""},
        {"library://s/directory/%2Flibrary%2Fsections%2F1%2Fall", -1, 1, {1}, 1, ""},
        // A run of slashes in the escaped path is one separator, as in an item path.
        {"library://s/directory/%2Flibrary%2F%2Fsections%2F1%2F%2Fall", -1, -1, {1}, 1, ""},
        {"library://s/directory/%2F%2Flibrary%2Fmetadata%2F21%2Fchildren", -1, -1, {23, 22}, 4, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F%2F1,22", -1, -1, {1, 22}, 4, ""},
        {"library://s/directory/%2Flibrary%2Fsections%2F3%2FrecentlyAdded", 10, -1, tracks, 10, ""},
        {"library://s/directory/%2Flibrary%2Fmetadata%2F1,abc", -1, -1, {}, -1, "Invalid path: /library/metadata/1,abc"},
        {"library://s/item/%2Flibrary%2Fmetadata%2Fabc", -1, -1, {}, -1, "Invalid path: /library/metadata/abc"},
        {"library://s/item/%2Flibrary%2Fmetadata%2F999", -1, -1, {}, -1, "Unknown item 999."},
        {"library://s/directory/%2Flibrary%2Fsections%2F9%2Fall", -1, -1, {}, -1, "Unknown section 9."},
        {"http://s/item/%2Flibrary%2Fmetadata%2F1", -1, -1, {}, -1, "Only library URIs are allowed right now."},
        {"library://s/directory/%2Flibrary%2Fsections%2F3%2FrecentlyAdded",
         -1,
         -1,
         {},
         -1,
         "Failed to get container for path: /library/sections/3/recentlyAdded"},
        {"library://s/other/1", -1, -1, {}, -1, ""},
        {"not a uri", -1, -1, {}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Made anew for each row, so the count of one error below belongs to this URI alone.
        CapturedLog captured;
        // Starts at 0, a value no row expects, so a row that wants -1 shows that the evaluator
        // itself reported it.
        int resultType = 0;
        EXPECT_EQ(evaluate(c.uri, c.targetType, c.limit, &resultType), c.ids);
        // An empty text means the row says nothing about the log, not that the log stayed empty.
        if (!c.logged.empty()) {
            EXPECT_EQ(captured.countAtLevel(LOG_LEVEL_ERROR, c.logged), 1u);
        }
        EXPECT_EQ(resultType, c.resultType);
    }
}

TEST_F(LibraryPathEvaluatorTest, OnDeckListsTheSectionsOnDeckItemsInTheirOrder) {
    // Settings rows are tied to items by guid and belong to account 1. Both films are part-watched
    // (an offset, no views), and film 2's row was updated a day after film 1's, hence the order 2,
    // 1. Film 2 arrives after SetUp has handed out media, so it gets its own media item here.
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, added_at) values "
        "(2,1,1,'g2','Ronin','Ronin','2015-01-01 10:00:00');"
        "insert into media_items (library_section_id, metadata_item_id, width, height) values (1,2,0,0);"
        "insert into metadata_item_settings (account_id, guid, view_count, view_offset, last_viewed_at, updated_at) values "
        "(1,'g1',0,100,NULL,'2015-02-01 10:00:00'),(1,'g2',0,200,NULL,'2015-02-02 10:00:00')");
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fsections%2F1%2FonDeck"), (std::vector<int>{2, 1}));
    // The limit cuts after ordering: the one item left is the head of the list above, not the film
    // with the lowest id.
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fsections%2F1%2FonDeck", -1, 1), (std::vector<int>{2}));
    CapturedLog captured;
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fsections%2F9%2FonDeck"), std::vector<int>{});
    EXPECT_EQ(captured.countAtLevel(LOG_LEVEL_ERROR, "Unknown section 9."), 1u);
}

TEST_F(LibraryPathEvaluatorTest, SlowPathAsksTheServerAndExpandsContainers) {
    std::vector<std::string> asked;
    // The fetcher stands in for the server's answer to a path the evaluator does not resolve
    // itself. Film 1 is marked true and taken as it is; album 31 is marked false and expanded into
    // its tracks.
    LibraryPathEvaluator::setContainerFetcher([&](const std::string& path, int) {
        asked.push_back(path);
        return std::optional<std::vector<RemoteContainerElement>>({{1, 1, true}, {31, 9, false}});
    });
    CapturedLog captured;
    // With limit 3, film 1 takes one place and the album gives two tracks, by id as in a list of
    // ids, so the cut falls inside the album.
    EXPECT_EQ(evaluate("library://s/directory/%2Fhubs%2Fsearch?query=x", -1, 3), (std::vector<int>{1, 32, 33}));
    // The fetcher is static and its lambda refers to the local list of paths, so it has to be
    // cleared before this test returns; a later call would reach a dead variable.
    LibraryPathEvaluator::setContainerFetcher({});
    // The path arrives decoded and with its query string, since the search needs its query to mean
    // anything.
    EXPECT_EQ(asked, (std::vector<std::string>{"/hubs/search?query=x"}));
    EXPECT_EQ(captured.countAtLevel(LOG_LEVEL_WARN, "falling back to slow path evaluation: /hubs/search"), 1u);
}

// The server asks itself for the listing: a decoded path that names another address (with a
// scheme, protocol-relative or not rooted) must not turn that into a request elsewhere.
TEST_F(LibraryPathEvaluatorTest, SlowPathOnlyAsksThisServer) {
    std::vector<std::string> asked;
    LibraryPathEvaluator::setContainerFetcher([&](const std::string& path, int) {
        asked.push_back(path);
        // Film 1 would come back if any of the four paths were fetched, so a request that slips
        // through shows in the result as well as in the recorded paths.
        return std::optional<std::vector<RemoteContainerElement>>({{1, 1, true}});
    });
    CapturedLog captured;
    // After one decoding these become an http address, another scheme whose query still holds an
    // encoded address, a path starting with two slashes, and one starting with "@", which in a URL
    // turns what stands before it into user information. Two leading slashes are not refused
    // everywhere: //library/metadata/21/children in the table above resolves without a fetcher.
    const char* const uris[] = {
        "library://s/directory/http%3A%2F%2F10.0.0.1%2Flibrary%2Fsections",
        "library://s/directory/vorn%3A%2F%2Fx%3Furl%3Dhttp%253A%252F%252F10.0.0.1%252F",
        "library://s/directory/%2F%2F10.0.0.1%2Flibrary",
        "library://s/directory/@10.0.0.1%2Flibrary",
    };
    for (const char* uri : uris) EXPECT_EQ(evaluate(uri), std::vector<int>{}) << uri;
    EXPECT_TRUE(asked.empty());
    // The bare prefix matches whatever path follows it, so one count covers all four refusals.
    EXPECT_EQ(captured.countAtLevel(LOG_LEVEL_ERROR, "Invalid path: "), 4u);
    // A path of this server still goes.
    EXPECT_EQ(evaluate("library://s/directory/%2Fhubs%2Fsearch"), std::vector<int>{1});
    LibraryPathEvaluator::setContainerFetcher({});
    EXPECT_EQ(asked, (std::vector<std::string>{"/hubs/search"}));
}

TEST_F(LibraryPathEvaluatorTest, AccountRestrictionNarrowsSingleItemsAndListings) {
    // Film 1 is rated R while the filter set next asks for PG, so every route to it should come
    // back without it. The episodes lie in section 2 and are untouched by that filter.
    exec("update metadata_items set content_rating='R' where id=1");
    RestrictionFilters::instance()->set(1, 1, "contentRating=PG");
    EXPECT_EQ(evaluate("library://s/item/%2Flibrary%2Fmetadata%2F1"), std::vector<int>{});
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fsections%2F1%2Fall"), std::vector<int>{});
    // Ids read directly pass the same restriction, each under its own section's filter, in the
    // order they were named.
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fmetadata%2F23,1,22"), (std::vector<int>{23, 22}));
    // Elements returned by the fetcher are filtered too: film 1 drops out from between episodes 25
    // and 23, and the remaining two keep the order of the answer.
    LibraryPathEvaluator::setContainerFetcher([](const std::string&, int) {
        return std::optional<std::vector<RemoteContainerElement>>({{25, 4, true}, {1, 1, true}, {23, 4, true}});
    });
    EXPECT_EQ(evaluate("library://s/directory/%2Fhubs%2Fsearch?query=x"), (std::vector<int>{25, 23}));
    LibraryPathEvaluator::setContainerFetcher({});
    // The filters are held by a single shared instance, so they would reach later tests if left
    // set. The check after this shows film 1 again, which proves that the filter, and not the
    // data, had hidden it.
    RestrictionFilters::instance()->clear();
    EXPECT_EQ(evaluate("library://s/item/%2Flibrary%2Fmetadata%2F1"), std::vector<int>{1});
}

TEST_F(LibraryPathEvaluatorTest, ExpansionSurvivesAParentLoop) {
    // Album 31 already has artist 30 as its parent, so the two now contain each other and a walk
    // down from either meets its start again.
    exec("update metadata_items set parent_id=31 where id=30");
    // Ten tracks and film 1 make 11: the walk has to end, and it must count each track once
    // although the loop leads back to them.
    EXPECT_EQ(evaluate("library://s/directory/%2Flibrary%2Fmetadata%2F30,1").size(), 11u);
}

// Albums of one year (or without one) tie on every album key the artist's order names: the
// queue must still play each album whole, disc by disc, in the order the artist's page lists them.
TEST_F(LibraryPathEvaluatorTest, ArtistQueuePlaysEachAlbumWholeInDiscAndTrackOrder) {
    // Track ids alternate between the two albums called Demos (75 and 77 in 64, 76 and 78 in 63),
    // so sorting by track id or number alone would mix them. Media parts are added from item 70
    // up, which leaves the media that SetUp made with one part each.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, "
        "absolute_index, year, added_at) values "
        "(60,3,NULL,8,'g60','Duo','Duo',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(62,3,60,9,'g62','Studio','Studio',1,NULL,2001,'2015-01-01 10:00:00'),"
        "(61,3,60,9,'g61','Live','Live',1,NULL,2001,'2015-01-01 10:00:00'),"
        "(63,3,60,9,'g63','Demos','Demos',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(64,3,60,9,'g64','Demos','Demos',1,NULL,NULL,'2015-01-01 10:00:00'),"
        // Disc 2 track 1 is stored before disc 1 track 2; a track number is shared by both discs.
        "(70,3,61,10,'g70','L1a','L1a',1,1,NULL,'2015-01-01 10:00:00'),"
        "(71,3,61,10,'g71','L2a','L2a',1,2,NULL,'2015-01-01 10:00:00'),"
        "(72,3,61,10,'g72','L1b','L1b',2,1,NULL,'2015-01-01 10:00:00'),"
        "(73,3,62,10,'g73','S1','S1',1,1,NULL,'2015-01-01 10:00:00'),"
        "(74,3,62,10,'g74','S2','S2',2,1,NULL,'2015-01-01 10:00:00'),"
        "(75,3,64,10,'g75','D1','D1',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(76,3,63,10,'g76','E1','E1',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(77,3,64,10,'g77','D2','D2',2,NULL,NULL,'2015-01-01 10:00:00'),"
        "(78,3,63,10,'g78','E2','E2',2,NULL,NULL,'2015-01-01 10:00:00');"
        "insert into media_items (library_section_id, metadata_item_id, width, height) select library_section_id, id, 0, 0 "
        "from metadata_items where id between 70 and 78;"
        "insert into media_parts (media_item_id, file) select id, '/media/' || id from media_items where metadata_item_id >= 70");
    // The disc is in absolute_index and goes before the track number: 70 is disc 1 track 1, 72 is
    // disc 1 track 2, and 71 is disc 2 track 1.
    EXPECT_EQ(evaluate("library://s/item/%2Flibrary%2Fmetadata%2F61"), (std::vector<int>{70, 72, 71}));
    // Live (61) comes before Studio (62) although both have the year 2001 and Studio was inserted
    // first. The two albums without a year follow, and as they share a title as well, album 63
    // goes before 64.
    EXPECT_EQ(evaluate("library://s/item/%2Flibrary%2Fmetadata%2F60"), (std::vector<int>{70, 72, 71, 73, 74, 76, 78, 75, 77}));
}

// A listing of shows or artists (a section, or one collection or genre of it) plays their leaves:
// the containers in the order the listing shows them, each one's leaves together in the order its
// own page plays them, rather than every first episode or track before every second one.
TEST_F(LibraryPathEvaluatorTest, ListingsOfContainersPlayEachOneWholeInItsOwnOrder) {
    // The collection tag is put on the shows 20 and 60, not on their episodes, so a collection
    // filter has to be applied to the shows before they are expanded. Track 52 gives album 50,
    // empty until now, something to play.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, "
        "absolute_index, originally_available_at, added_at) values "
        "(60,2,NULL,2,'g60','Alpha','Alpha',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(61,2,60,3,'g61','Season 1','Season 1',1,NULL,NULL,'2015-01-01 10:00:00'),"
        "(62,2,61,4,'g62','Zed','Zed',1,NULL,'2009-01-01 00:00:00','2015-01-01 10:00:00'),"
        "(63,2,61,4,'g63','Yon','Yon',2,NULL,'2009-01-08 00:00:00','2015-01-01 10:00:00'),"
        "(52,3,50,10,'g52','Other','Other',1,NULL,NULL,'2015-01-01 10:00:00');"
        "insert into media_items (library_section_id, metadata_item_id, width, height) select library_section_id, id, 0, 0 "
        "from metadata_items where id in (52,62,63);"
        "insert into media_parts (media_item_id, file) select id, '/media/' || id from media_items where metadata_item_id in (52,62,63);"
        "insert into tags (id, tag, tag_type) values (90,'Saga',2);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (20,90,0),(60,90,0)");
    const std::string sections = "library://s/directory/%2Flibrary%2Fsections%2F";
    // Alpha's first episode is Zed and its second Yon, so sorting by episode title would turn this
    // pair round.
    const std::vector<int> wire{23, 22, 25}, alpha{62, 63};
    // Takes the first list by value, so appending leaves wire and alpha as they are for the next
    // row.
    auto then = [](std::vector<int> first, const std::vector<int>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // A sort orders the shows and leaves the episodes inside each alone. With titleSort, Alpha
    // goes before Wire, giving 62, 63, 23, 22, 25; with the trailing :desc on the three-key sort
    // the shows swap, yet each one's episodes still run forwards. For type=4 the titles Back,
    // Detail, Target, Yon, Zed decide, giving 25, 22, 23, 63, 62.
    const struct {
        std::string uri;
        std::vector<int> ids;
    } cases[] = {
        {sections + "2%2Fall", then(wire, alpha)},
        // The sort named the shows the client listed.
        {sections + "2%2Fall?type=2&sort=titleSort", then(alpha, wire)},
        {sections + "2%2Fall?type=2&sourceType=2&sort=titleSort:desc", then(wire, alpha)},
        {sections + "2%2Fall?type=2&sourceType=2&collection=90&sort=titleSort", then(alpha, wire)},
        {sections + "2%2Fall?type=2&sort=show.titleSort,season.index,episode.index:desc", then(wire, alpha)},
        // Episodes listed as episodes keep their own order.
        {sections + "2%2Fall?type=4&sort=titleSort", {25, 22, 23, 63, 62}},
        {sections + "3%2Fall?type=8", {41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 52}},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.uri), c.ids) << c.uri;
}

}  // namespace
}  // namespace vorn::test
