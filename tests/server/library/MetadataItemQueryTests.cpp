// Filtered item listings: joins by type and clause, paging through the id cache, extras.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/database/DatabaseTesting.h"
#include "server/serialization/MediaContainer.h"
#include "tests/server/library/QueryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Section 3 adds 45 films with one media version each, titled "Paged 01" to "Paged 45".
class ItemQueryTest : public QueryTest {
protected:
    void SetUp() override {
        // The id cache is reached through static calls, so it outlives a fixture. Emptying it here
        // keeps a listing stored by an earlier test from answering the first page of this one and
        // upsetting the statement counts.
        QueryTest::SetUp();
        QueryIdCache::clear();
        // Film i gets id 100+i, so ids rise with the titles and titleSort:desc lists 145 down to
        // 101. The year is 2000 + i % 2: the 23 odd films are of 2001 and the 22 even ones of
        // 2000, totals the tests below rely on. Each film also needs a media part, since film
        // listings join to media_parts without "left".
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Many',1,'a','u3');"
            "with recursive n(i) as (select 1 union all select i+1 from n where i<45) insert into metadata_items (id, "
            "library_section_id, metadata_type, guid, title, title_sort, year, `index`) select 100+i, 3, 1, 'p'||i, printf('Paged "
            "%02d', i), printf('Paged %02d', i), 2000 + i % 2, 1 from n;"
            "insert into media_items (library_section_id, metadata_item_id, width, height) select 3, id, 1920, 1080 from metadata_items "
            "where library_section_id=3;"
            "insert into media_parts (media_item_id, file) select id, 'f' from media_items where library_section_id=3;");
        // A whole listing read for its total alone (counted, or its members read without an
        // order), a read of a few written items again, and an ordered id list.
        databasetesting::setStatementObserverForTests([this](const std::string& sql) {
            // The order of the checks decides the counter. A counting wrapper is taken first; a
            // plain distinct id read with an "order by" is an id list; one without it is a recheck
            // when it narrows the filter to given ids, and otherwise a whole read made for the
            // total. Other statements pass uncounted.
            if (sql.rfind("select count(*) from (select distinct", 0) == 0) ++counts;
            if (sql.rfind("select distinct metadata_items.id", 0) != 0) return;
            if (sql.find(" order by") != std::string::npos)
                ++idLists;
            else if (sql.find(") and metadata_items.id in (") != std::string::npos)
                ++rechecks;
            else
                ++counts;
        });
    }
    void TearDown() override {
        // The observer holds this fixture's address. It is taken out before the base teardown, so
        // no statement run from then on can add to counters of a fixture that is about to be
        // destroyed.
        databasetesting::setStatementObserverForTests({});
        QueryTest::TearDown();
    }

    // The ids of the page and the total the container reports.
    std::vector<int> page(int start, int size, const std::string& limit = "", const std::string& year = "", int* total = nullptr) {
        Database db;
        // The parameters become the where and order clauses through the builder, as for a real
        // listing. The limit does not travel with them: it goes to findByQuery as its own text, so
        // a test can change it while the clauses stay the same.
        std::map<std::string, std::string> parameters = {{"type", "1"}, {"sort", "titleSort:desc"}};
        if (!year.empty()) parameters["year"] = year;
        auto emitter = LibrarySection::buildQuerySQL(db, 3, 1, parameters, "");
        MediaContainer container;
        // A start of -1 asks for the unpaged listing. The container then keeps a totalSize of -1,
        // which callers use to tell "no total reported" from a total of 0.
        container.start = start;
        container.size = size;
        MetadataItem::findByQuery(db, container, 1, emitter->getWhere(), emitter->getOrderBy(), 1, false, limit, "");
        if (total) *total = container.totalSize;
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        return ids;
    }

    // Cuts a text into single statements so that a session can run them one by one. It splits at
    // every semicolon, also inside a quoted literal, so the texts given to it must not hold one
    // there. The statements keep any leading space.
    static std::vector<std::string> splitStatements(const std::string& text) {
        std::vector<std::string> statements;
        std::size_t start = 0;
        while (start < text.size()) {
            // For the last statement find returns npos, which min turns into the text's length, so
            // a text without a closing semicolon still yields its last piece. For "a; b" the ends
            // are 1 and 4. A piece of spaces alone is dropped by the next line, because the first
            // non-space lies at or past the end.
            const std::size_t end = std::min(text.find(';', start), text.size());
            if (text.find_first_not_of(' ', start) < end) statements.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return statements;
    }

    // Both ends are included: descending(105, 101) gives five ids. When from is below to the
    // result is empty.
    static std::vector<int> descending(int from, int to) {
        std::vector<int> ids;
        for (int id = from; id >= to; --id) ids.push_back(id);
        return ids;
    }

    // The counters are atomic because the observer runs on whichever thread sends the statement,
    // and one test below lists from a second thread while the fixture belongs to the first.
    std::atomic<int> counts{0};
    std::atomic<int> idLists{0};
    std::atomic<int> rechecks{0};
};

}  // namespace

// The counters are never reset between the steps, so each expected value is the running sum of all
// reads so far. A step put in between, or moved, changes the numbers of those after it.
TEST_F(ItemQueryTest, FirstPagesReadTheirIdsAndLaterPagesTheCachedList) {
    int total = -1;
    EXPECT_EQ(page(0, 20, "", "", &total), descending(145, 126));
    EXPECT_EQ(total, 45);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(idLists, 1);

    // The first page kept only its own ids: the first page past them reads the whole list once.
    total = -1;
    // Rows 40 to 44 are all that is left of 45, so a page of 20 comes back with five ids. It lies
    // past the 20 ids stored by the first page, hence the second id list; the page at 20 is then
    // cut from that list without a read.
    EXPECT_EQ(page(40, 20, "", "", &total), descending(105, 101));
    EXPECT_EQ(total, 45);
    EXPECT_EQ(idLists, 2);
    EXPECT_EQ(page(20, 20), descending(125, 106));
    EXPECT_EQ(idLists, 2);

    // A page past the end is empty but still reports the total.
    total = -1;
    EXPECT_TRUE(page(50, 20, "", "", &total).empty());
    EXPECT_EQ(total, 45);

    // Different bound values are different listings; a whole list is its own total.
    EXPECT_EQ(page(20, 5, "", "2001", &total).size(), 3u);
    // Row 20 of the 23 films of 2001 leaves three ids, which shows that the page was cut from this
    // year's list and not from the 45. The list is new to the cache, so it costs one id list, but
    // its length gives the total and counts stays at 1.
    EXPECT_EQ(total, 23);
    EXPECT_EQ(idLists, 3);
    EXPECT_EQ(counts, 1);

    // Unpaged listings neither read nor write the cache.
    const std::size_t cached = QueryIdCache::size();
    EXPECT_EQ(page(-1, 20, "", "", &total).size(), 45u);
    // An unpaged read reports no total, so the 45 left by the previous calls is overwritten with
    // -1. It still sends its own ordered id statement, which is why idLists rises to 4 although
    // the whole list is already stored.
    EXPECT_EQ(total, -1);
    EXPECT_EQ(QueryIdCache::size(), cached);
    EXPECT_EQ(idLists, 4);

    // While nothing was committed a first page is served from the stored list.
    EXPECT_EQ(page(0, 20, "", "", &total), descending(145, 126));
    EXPECT_EQ(total, 45);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(idLists, 4);

    // No film is of 1800. The count alone settles this page: counts rises by one, while idLists
    // stays at 4 because a total of 0 leaves no ids to read.
    EXPECT_TRUE(page(0, 20, "", "1800", &total).empty());
    EXPECT_EQ(total, 0);
    EXPECT_EQ(counts, 2);
    EXPECT_EQ(idLists, 4);

    // A limit caps the total; clearing the cache makes later pages read the list again.
    EXPECT_EQ(page(0, 20, " limit 10", "", &total).size(), 10u);
    // With a limit of 10 the listing is ten films long although 45 match, so the total is 10 and
    // not 45. Asking for the unlimited page right after it must give 45 again: the limit has to be
    // part of what tells two stored listings apart.
    EXPECT_EQ(total, 10);
    EXPECT_EQ(page(0, 20, "", "", &total).size(), 20u);
    EXPECT_EQ(total, 45);
    EXPECT_EQ(counts, 2);
    QueryIdCache::clear();
    EXPECT_EQ(page(20, 20, "", "", &total), descending(125, 106));
    EXPECT_EQ(total, 45);
    EXPECT_EQ(counts, 2);

    // A listing that differs only in its limit is another list, with its own total.
    EXPECT_EQ(page(20, 5, " limit 30", "", &total), descending(125, 121));
    // Row 20 with a limit of 30 gives 125 to 121 and a total of 30. If this list answered the
    // unlimited request that follows, the page at 25 would end after five ids instead of running
    // on to 101.
    EXPECT_EQ(total, 30);
    EXPECT_EQ(page(25, 20, "", "", &total), descending(120, 101));
    EXPECT_EQ(total, 45);
}

// A client pages on from what its first page showed. Items that leave the filter or move in the
// order meanwhile (a film watched under "unwatched", one retitled, one added) must not shift the
// later pages: no item that stayed in the list is skipped, and none is shown twice.
TEST_F(ItemQueryTest, LaterPagesGoOnFromWhatTheFirstPageShowedAfterTheListChanged) {
    struct Case {
        const char* name;
        const char* change;
        const char* undo;
        // How many films the change adds to the list. They raise the total that later pages
        // report. A film that leaves or moves counts 0, since the later pages go on counting what
        // the first page showed.
        int joined;
    } const cases[] = {
        {"an item of the first page leaves the filter", "update metadata_items set year=2000 where id=145",
         "update metadata_items set year=2001 where id=145", 0},
        {"an item of the first page sorts last", "update metadata_items set title_sort='Paged 00' where id=141",
         "update metadata_items set title_sort='Paged 41' where id=141", 0},
        {"an item joins at the head",
         "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, year, `index`) values "
         "(200, 3, 1, 'p200', 'Paged 99', 'Paged 99', 2001, 1);"
         "insert into media_items (id, library_section_id, metadata_item_id) values (200, 3, 200);"
         "insert into media_parts (media_item_id, file) values (200, 'f');",
         "delete from media_parts where media_item_id=200; delete from media_items where id=200; delete from metadata_items where "
         "id=200",
         1},
    };
    // The reference is read unpaged, which leaves the cache alone, so the first page of each case
    // still starts from an empty cache. It holds the odd ids 145 down to 101.
    const std::vector<int> before = page(-1, 0, "", "2001");
    ASSERT_EQ(before.size(), 23u);
    for (const Case& c : cases) {
        QueryIdCache::clear();
        int total = -1;
        // The first page shows 145 to 127. Plain offsets would go wrong after each change: with
        // 145 or 141 gone from the head, row 10 becomes 123 and 125 is skipped; with film 200 put
        // in front, row 10 is 127 once more.
        std::vector<int> seen = page(0, 10, "", "2001", &total);
        ASSERT_EQ(total, 23) << c.name;
        exec(c.change);
        // The later pages count what the first one showed, and the items that joined after it.
        for (int start = 10; start < total + c.joined; start += 10) {
            int pageTotal = -1;
            const std::vector<int> more = page(start, 10, "", "2001", &pageTotal);
            // The total has to hold still from page to page: 23 when a film left or moved, 24 when
            // one joined. A client that saw it shrink would stop too early.
            EXPECT_EQ(pageTotal, total + c.joined) << c.name << ", page at " << start;
            seen.insert(seen.end(), more.begin(), more.end());
        }
        std::vector<int> sorted = seen;
        // Sorting brings equal ids side by side, so adjacent_find reports a film that came up on
        // two pages. A copy is sorted because seen keeps the order in which the pages came.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.name << ": an item shown twice";
        const std::vector<int> now = page(-1, 0, "", "2001");
        for (int id : before) {
            // A film that is no longer in the list may be shown or not, so it is passed over. Film
            // 200, which joined, is not looked for either: the loop walks the films that were
            // there before the change.
            if (std::find(now.begin(), now.end(), id) == now.end()) continue;
            EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << c.name << ": item " << id << " skipped";
        }
        // The undo puts the rows back as they were, so that each case starts from the same 23
        // films as before. A case added to the table needs an undo that restores every row its
        // change touches.
        exec(c.undo);
    }
}

// A client places each page's items from the page's start and asks for the rest of a short page
// next. An item removed from the library after the whole list was kept must not make a later
// page repeat the items of the one before it.
TEST_F(ItemQueryTest, AnItemRemovedAfterTheListWasKeptRepeatsNoItemOnLaterPages) {
    std::vector<int> seen = page(0, 10);
    // The second page lies past the ids the first one stored, so it makes the cache keep the whole
    // list. The deletion below then meets a list that still names film 123.
    const std::vector<int> second = page(10, 10);
    seen.insert(seen.end(), second.begin(), second.end());
    ASSERT_EQ(seen, descending(145, 126));
    // The parts go first because they are found through the media rows, and the media rows before
    // the film. With the media rows deleted first, the subselect would find nothing and the part
    // would stay behind.
    exec(
        "delete from media_parts where media_item_id in (select id from media_items where metadata_item_id=123);"
        "delete from media_items where metadata_item_id=123; delete from metadata_items where id=123");
    int total = 45;
    // The loop advances by the number of items received and not by ten. Were film 123 just left
    // out of a page cut from the old list, that page would hold nine items, the next would start
    // at 29, and the film at that place would be shown twice. The cap of ten pages ends the loop
    // should a total never be reached.
    for (int at = 20, pages = 0; at < total && pages < 10; ++pages) {
        const std::vector<int> more = page(at, 10, "", "", &total);
        if (more.empty()) break;
        seen.insert(seen.end(), more.begin(), more.end());
        at += static_cast<int>(more.size());
    }
    // Every film from 145 to 101 once and in order, without 123, makes 44 entries. Comparing the
    // whole sequence catches a skipped film, a repeated one and a wrong order together.
    std::vector<int> expected = descending(145, 101);
    expected.erase(std::find(expected.begin(), expected.end(), 123));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(total, 44);
}

TEST_F(ItemQueryTest, FirstPageTotalsFollowCommitsToTheirTables) {
    int total = -1;
    page(0, 20, "", "", &total);
    EXPECT_EQ(total, 45);
    page(0, 20, "", "", &total);
    EXPECT_EQ(counts, 1);

    // Another connection's commit, then one of the server's own sessions.
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, year, `index`) values "
        "(200, 3, 1, 'p200', 'Paged 99', 'Paged 99', 2001, 1);"
        "insert into media_items (id, library_section_id, metadata_item_id) values (200, 3, 200);"
        "insert into media_parts (media_item_id, file) values (200, 'f');");
    // "Paged 99" sorts above "Paged 45", so the new film heads the page. The total becomes 46
    // without another count: reading the one film written again is enough, which is what the step
    // in rechecks shows.
    EXPECT_EQ(page(0, 20, "", "", &total).front(), 200);
    EXPECT_EQ(total, 46);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(rechecks, 1);
    {
        Database db;
        // The film and its media row stay; without a part it drops out of a listing that joins
        // media_parts, so a write to a joined table alone moves the total back to 45. The media
        // row 200 is used again by the transaction below.
        db.transaction(__FILE__, __LINE__, __LINE__, [&] { db.session() << "delete from media_parts where media_item_id=200"; });
    }
    EXPECT_EQ(page(0, 20, "", "", &total).front(), 145);
    EXPECT_EQ(total, 45);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(rechecks, 2);

    // Inside a transaction totals are neither taken from the cache nor left in it.
    {
        Database db;
        EXPECT_THROW(db.transaction(__FILE__, __LINE__, __LINE__,
                                    [&] {
                                        db.session() << "insert into media_parts (media_item_id, file) values (200, 'f')";
                                        // page opens its own Database inside the transaction and
                                        // is expected to count the part that is not committed yet.
                                        // SQLite shows such a row to the connection that wrote it,
                                        // so this listing has to run on the same session as the
                                        // insert.
                                        page(0, 20, "", "", &total);
                                        EXPECT_EQ(total, 46);
                                        throw std::runtime_error("roll back");
                                    }),
                     std::runtime_error);
    }
    // The exception rolled the insert back, so the listing is at 45 again. Had the 46 seen inside
    // the transaction been stored, this page would report a film that was never committed.
    page(0, 20, "", "", &total);
    EXPECT_EQ(total, 45);
}

TEST_F(ItemQueryTest, FirstPagesFollowAnOutsideCommitWhileAnotherSessionIsMidRead) {
    // This thread keeps its session throughout. Pages of 50 hold the whole listing, which is
    // then kept as a whole.
    Database mine;
    EXPECT_EQ(page(0, 50), descending(145, 101));
    // Another thread's session is part way through a statement, so it reads the library as it
    // stood before the commit below; this thread's session learns of the commit, and then the
    // other one lists while its statement still reads, as it may.
    std::promise<void> midRead;
    // The two promises fix the order of the threads: the reader is mid-read, then the commit
    // happens and this thread's session learns of it, and then the reader lists. In any other
    // order the old and the new state would not meet in the cache.
    std::promise<void> listNow;
    std::thread reader([&] {
        Database db;
        int id = 0;
        soci::statement reading = (db.session().prepare << "select id from metadata_items", soci::into(id));
        // Passing true fetches the first row, and the statement stays open with more rows to come.
        // As long as it is open, the reader's connection keeps seeing the state from before the
        // commit.
        reading.execute(true);
        midRead.set_value();
        listNow.get_future().wait();
        page(0, 50);
    });
    midRead.get_future().wait();
    // "Zz" sorts above every "Paged" title, so film 101 moves from the last place to the first.
    // The number of films stays 45, which means that only the order can reveal a stale list.
    exec("update metadata_items set title_sort='Zz' where id=101");
    mine.changeGeneration();
    listNow.set_value();
    reader.join();
    std::vector<int> expected = descending(145, 102);
    expected.insert(expected.begin(), 101);
    // The reader listed the old order after the commit was known here. If its result had been
    // stored as current, this page would start with 145 instead of 101.
    EXPECT_EQ(page(0, 50), expected);
}

TEST_F(ItemQueryTest, FirstPageTotalsSurviveOnlyCommitsToTablesTheyDoNotRead) {
    // Films 101-110 are watched; 101-120 carry the genre 300.
    exec(
        "insert into metadata_item_settings (account_id, guid, view_count) select 1, guid, 1 from metadata_items where id between 101 "
        "and 110;"
        "insert into tags (id, tag, tag_type) values (300,'Noir',1);"
        "insert into taggings (metadata_item_id, tag_id, `index`) select id, 300, 0 from metadata_items where id between 101 and 120;");
    using Parameters = std::map<std::string, std::string>;
    const Parameters plain = {{"type", "1"}, {"sort", "titleSort:desc"}};
    // Watched films are left out by way of metadata_item_settings, so this listing depends on a
    // table the plain one does not filter by. The cases use the pair to show that the same kind of
    // write may leave one total alone and change another.
    const Parameters unwatched = {{"type", "1"}, {"unwatched", "1"}, {"sort", "titleSort"}};
    const Parameters genre = {{"type", "1"}, {"genre", "300"}, {"sort", "addedAt:desc"}};
    const Parameters year = {{"type", "1"}, {"year", "2001"}, {"sort", "titleSort"}};
    // The row is inserted and deleted again, so the text can be used in several cases without
    // leaving anything in the table. It is two statements, which is why the server's session needs
    // it split.
    const std::string unrelated = "insert into cloudsync_files (device_identifier) values ('x'); delete from cloudsync_files";
    // Kept: the total is taken as it was; rechecked: only the items the change log names are
    // read again; counted: the whole listing is read again.
    enum How { Kept, Rechecked, Counted };
    struct Case {
        const char* name;
        Parameters parameters;
        // The cases share one database and are not undone, so their order matters. Film 200 is
        // added by one and deleted by a later one; film 101 can be marked watched because the
        // third case set its view count to 0. A new case has to start from what those before it
        // left.
        std::string commit;
        // True runs the commit statement by statement on the server's own session, in one
        // transaction; false hands the whole text to exec, which writes from another connection.
        // Totals must follow both ways of writing.
        bool ownSession;
        How how;
        // The expected difference between the totals after and before the commit. It can be 0
        // although films were read again: when 103 and 104 swap 2001 and 2000, by way of 4001
        // minus the year, one leaves the list as the other enters it.
        int change;
    };
    const std::vector<Case> cases = {
        {"another table", plain, unrelated, false, Kept, 0},
        {"another table, by the server", genre, unrelated, true, Kept, 0},
        {"a view state the listing does not filter by", plain, "update metadata_item_settings set view_count=0 where guid='p1'", false,
         Kept, 0},
        {"a film added", plain,
         "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, year, `index`) values (200, 3, 1, "
         "'p200', 'Paged 99', 'Paged 99', 2001, 1); insert into media_items (id, library_section_id, metadata_item_id) values (200, 3, "
         "200); insert into media_parts (media_item_id, file) values (200, 'f')",
         false, Rechecked, 1},
        {"a film added, its part first", year,
         "insert into media_parts (media_item_id, file) values (201, 'f'); insert into media_items (id, library_section_id, "
         "metadata_item_id) values (201, 3, 201); insert into metadata_items (id, library_section_id, metadata_type, guid, title, "
         "title_sort, year, `index`) values (201, 3, 1, 'p201', 'Paged 98', 'Paged 98', 2001, 1)",
         true, Rechecked, 1},
        {"a film deleted", plain, "delete from metadata_items where id=200", true, Rechecked, -1},
        {"a media row deleted", plain, "delete from media_items where metadata_item_id=145", false, Rechecked, -1},
        {"a part deleted", unwatched,
         "delete from media_parts where media_item_id in (select id from media_items where metadata_item_id=144)", true, Rechecked, -1},
        {"a part moved to another film's media", plain,
         "delete from media_parts where media_item_id in (select id from media_items where metadata_item_id=143); update media_parts "
         "set media_item_id=(select id from media_items where metadata_item_id=143) where media_item_id=(select id from media_items "
         "where metadata_item_id=142)",
         false, Rechecked, -1},
        {"marked watched", unwatched, "update metadata_item_settings set view_count=1 where guid='p1'", false, Rechecked, -1},
        {"marked unwatched", unwatched, "update metadata_item_settings set view_count=0 where guid='p2'", true, Rechecked, 1},
        {"a film moved out of the year", year, "update metadata_items set year=2002 where id=101", false, Rechecked, -1},
        {"a film moved into the year", year, "update metadata_items set year=2001 where id=102", true, Rechecked, 1},
        {"two films swapped years", year, "update metadata_items set year=4001-year where id in (103, 104)", false, Rechecked, 0},
        {"a tag taken off", genre, "delete from taggings where tag_id=300 and metadata_item_id=120", false, Rechecked, -1},
        {"a tag put on", genre, "insert into taggings (metadata_item_id, tag_id, `index`) values (121, 300, 0)", true, Rechecked, 1},
        // Changes nothing, yet a write to a table the listing reads is never taken for harmless.
        {"a film rewritten as it was", genre, "update metadata_items set title=title where id=110", false, Rechecked, 0},
        // A tag's own row is not in the log: the tagged films are not named by its write.
        {"a tag renamed", genre, "update tags set tag='Noir 2' where id=300", false, Counted, 0},
        // A table rebuilt without its counting triggers can no longer be told apart from others.
        {"another table, once a table read lost its triggers", plain, "drop trigger table_changes_update_metadata_items; " + unrelated,
         false, Counted, 0},
        {"a film written once a table read lost its logging", unwatched,
         "drop trigger item_changes_update_metadata_item_settings; update metadata_item_settings set view_count=0 where guid='p3'", false,
         Counted, 1},
        {"a film written once the log dropped its place", year,
         "update metadata_items set year=2001 where id=106; delete from item_changes; update metadata_items set title=title where "
         "id=107",
         false, Counted, 1},
    };
    auto first = [&](const Parameters& parameters, int start, int size, int& total) {
        Database db;
        // The builder gets a copy, so the map in the case stays as written whatever happens to the
        // one passed in, and each call starts from the same parameters.
        Parameters given = parameters;
        auto emitter = LibrarySection::buildQuerySQL(db, 3, 1, given, "");
        MediaContainer container;
        container.start = start;
        container.size = size;
        MetadataItem::findByQuery(db, container, 1, emitter->getWhere(), emitter->getOrderBy(), 1, false, emitter->getLimit(), "");
        total = container.totalSize;
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        return ids;
    };
    for (const Case& test : cases) {
        int before = -1;
        first(test.parameters, 0, 10, before);
        // The counters are noted after a first read has filled the cache. The second read, with
        // nothing committed in between, must not count again; without that check a listing that is
        // never cached would look like one counted because of the commit.
        const int countsBefore = counts;
        const int rechecksBefore = rechecks;
        first(test.parameters, 0, 10, before);
        ASSERT_EQ(counts, countsBefore) << test.name;

        if (test.ownSession) {
            Database db;
            db.transaction(__FILE__, __LINE__, __LINE__, [&] {
                for (const std::string& statement : splitStatements(test.commit)) db.session() << statement;
            });
        } else {
            exec(test.commit);
        }
        int total = -1;
        const std::vector<int> ids = first(test.parameters, 0, 10, total);
        EXPECT_EQ(counts - countsBefore, test.how == Counted ? 1 : 0) << test.name;
        // The two differences together tell the three outcomes apart: Kept moves neither counter,
        // Rechecked moves rechecks by one, and Counted moves counts by one and rechecks not at
        // all.
        EXPECT_EQ(rechecks - rechecksBefore, test.how == Rechecked ? 1 : 0) << test.name;
        EXPECT_EQ(total, before + test.change) << test.name;
        int whole = -1;
        // The unpaged read is the reference for both total and page, since it goes past the cache.
        // It comes after the counter checks so that its own statement cannot affect them.
        const std::vector<int> all = first(test.parameters, -1, -1, whole);
        EXPECT_EQ(total, static_cast<int>(all.size())) << test.name;
        // The page must be the head of the whole list, not merely of the right length. The min
        // guards the end iterator for a listing with fewer than ten films.
        EXPECT_EQ(ids, std::vector<int>(all.begin(), all.begin() + std::min<std::size_t>(10, all.size()))) << test.name;
    }
}

TEST_F(ItemQueryTest, CacheKeepsTheSixteenNewestListings) {
    // The years 1980 to 1997 make 18 listings for 16 places, so 1980 and 1981 are pushed out. No
    // film in the section is of these years: an empty listing takes a place like any other.
    for (int year = 1980; year < 1998; ++year) page(0, 5, "", std::to_string(year));
    EXPECT_EQ(QueryIdCache::size(), 16u);
    const int before = idLists;
    // 1997 is among the newest and is known to be empty, so a later page needs no read. 1981 is
    // gone from the cache, so the same request for it reads the id list again.
    page(5, 5, "", "1997");
    EXPECT_EQ(idLists, before);
    page(5, 5, "", "1981");
    EXPECT_EQ(idLists, before + 1);
}

namespace {

// Section 4: 1,500 films in title pairs that tie ("T0000" ...), three to a minute of adding, a
// second media version on every tenth, no part at all on every 97th (which no listing shows),
// a genre on three films in four and another on one in fifty.
class WholeListingTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        QueryIdCache::clear();
        // The films get the ids 1001 to 2500. Minutes are i * 37 % 500, and 37 shares no factor
        // with 500, so each minute comes up once in every 500 films and three films tie on it. The
        // ties make a page depend on a stable order behind the sort key, and the second versions
        // would double a film if rows were not reduced to distinct ids.
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Big',1,'a','u4');"
            "with recursive n(i) as (select 1 union all select i+1 from n where i<1500) insert into metadata_items (id, "
            "library_section_id, metadata_type, guid, title, title_sort, year, `index`, added_at) select 1000+i, 4, 1, 'w'||i, "
            "printf('T%04d', i / 2), printf('T%04d', i / 2), 1990 + i % 30, 1, datetime('2015-01-01 10:00:00', (i * 37 % 500) || "
            "' minutes') from n;"
            "insert into media_items (library_section_id, metadata_item_id, width) select 4, id, 1280 from metadata_items where "
            "library_section_id=4;"
            "insert into media_items (library_section_id, metadata_item_id, width) select 4, id, 3840 from metadata_items where "
            "library_section_id=4 and id % 10 = 0;"
            "insert into media_parts (media_item_id, file) select media_items.id, 'f' from media_items where library_section_id=4 and "
            "metadata_item_id % 97 != 0;"
            "insert into tags (id, tag, tag_type) values (200,'Big',1),(201,'Rare',1);"
            "insert into taggings (metadata_item_id, tag_id, `index`) select id, 200, 0 from metadata_items where library_section_id=4 "
            "and id % 4 != 0;"
            "insert into taggings (metadata_item_id, tag_id, `index`) select id, 201, 1 from metadata_items where library_section_id=4 "
            "and id % 50 = 0;");
    }

    // Takes the parameters by value, so the caller's map is left as it was. A start of -1 gives
    // the whole listing and leaves total at what the container holds for an unpaged read, not at
    // the number of films.
    std::vector<int> listing(std::map<std::string, std::string> parameters, int start, int size, int& total) {
        Database db;
        auto emitter = LibrarySection::buildQuerySQL(db, 4, 1, parameters, "");
        MediaContainer container;
        container.start = start;
        container.size = size;
        MetadataItem::findByQuery(db, container, 1, emitter->getWhere(), emitter->getOrderBy(), 1, false, emitter->getLimit(), "");
        total = container.totalSize;
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        return ids;
    }
};

}  // namespace

TEST_F(WholeListingTest, EveryPageIsTheSliceOfTheWholeListing) {
    const std::vector<std::map<std::string, std::string>> listings = {
        {{"type", "1"}, {"sort", "titleSort"}},
        {{"type", "1"}, {"sort", "titleSort:desc"}},
        {{"type", "1"}, {"sort", "addedAt:desc"}},
        {{"type", "1"}},
        {{"type", "1"}, {"genre", "200"}, {"sort", "titleSort"}},
        {{"type", "1"}, {"genre", "200,201"}, {"year>", "2005"}, {"sort", "addedAt:desc"}},
        {{"type", "1"}, {"genre", "200,201"}, {"year>", "1991"}, {"sort", "addedAt:desc"}},
        {{"type", "1"}, {"genre", "201"}, {"sort", "titleSort"}},
        {{"type", "1"}, {"year", "2001"}, {"sort", "addedAt"}},
        // Conditions on a version or on the account's view state decide over the joined rows.
        {{"type", "1"}, {"mediaWidth>", "3000"}, {"sort", "titleSort"}},
        {{"type", "1"}, {"genre", "201"}, {"unwatched", "1"}, {"sort", "titleSort"}},
    };
    for (const auto& parameters : listings) {
        int total = -1;
        const std::vector<int> whole = listing(parameters, -1, -1, total);
        ASSERT_FALSE(whole.empty());
        const int n = static_cast<int>(whole.size());
        // Cold, then from the caches, then once more after the caches were emptied.
        for (int round = 0; round < 3; ++round) {
            // Emptying the cache once at the start of the last round makes the pages be read anew
            // when the same listing has already been served from the cache, so both ways must give
            // the same slices.
            if (round == 2) QueryIdCache::clear();
            // n - 7 asks for 50 films where seven are left. It has to stay at 0 or above, because
            // a negative start would mean an unpaged read; the smallest listing here has 30 films.
            // A size of 0 must give no items but still the full total.
            for (const auto& [start, size] : std::vector<std::pair<int, int>>{{0, 50}, {50, 50}, {n / 2, 50}, {n - 7, 50}, {0, 0}}) {
                const int end = std::min(n, start + size);
                // For the 30 films of genre 201 the page at 50 lies past the end: end is 30 and
                // min(50, 30) is 30 too, so the range is empty. Without that min the first
                // iterator would lie behind the second.
                const std::vector<int> expected(whole.begin() + std::min(start, end), whole.begin() + end);
                EXPECT_EQ(listing(parameters, start, size, total), expected)
                    << parameters.rbegin()->second << " " << start << " round " << round;
                EXPECT_EQ(total, n) << parameters.rbegin()->second << " " << start;
            }
        }
    }
}

TEST_F(WholeListingTest, FirstPageStopsAtItsEnd) {
    std::vector<std::string> idStatements;
    // This observer keeps the statements themselves, to look at their text. It writes to a local
    // vector, so it is removed right after the one listing, before the vector goes away.
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (sql.rfind("select distinct metadata_items.id", 0) == 0 && sql.find(" order by") != std::string::npos)
            idStatements.push_back(sql);
    });
    int total = -1;
    listing({{"type", "1"}, {"genre", "200"}, {"sort", "titleSort"}}, 0, 50, total);
    databasetesting::setStatementObserverForTests({});
    ASSERT_EQ(idStatements.size(), 1u);
    // The limit in the statement shows that the database stops after one page. Reading all
    // matching ids and cutting in memory would give the same page, so the result alone could not
    // tell.
    EXPECT_NE(idStatements[0].find(" limit 50"), std::string::npos) << idStatements[0];
    // The total is checked against a count written by hand. Of the 1,125 films with id % 4 != 0,
    // eleven are multiples of 97 and have no part, which leaves 1,114. The distinct is needed
    // because a film with two versions gives two rows.
    EXPECT_EQ(
        std::to_string(total),
        query("select count(*) from (select distinct(metadata_items.id) from metadata_items join media_items on "
              "media_items.metadata_item_id=metadata_items.id join media_parts on media_parts.media_item_id=media_items.id where "
              "metadata_items.library_section_id=4 and metadata_items.id in (select metadata_item_id from taggings where tag_id=200))"));
}

// Listings of more than a thousand films, whose first pages walk the order's index, after
// commits by another connection that move films into, out of and within them.
TEST_F(WholeListingTest, FirstPagesAfterCommitsAreTheHeadsOfTheWholeListing) {
    const std::vector<std::map<std::string, std::string>> listings = {
        {{"type", "1"}, {"genre", "200,201"}, {"year>", "1991"}, {"sort", "addedAt:desc"}},
        {{"type", "1"}, {"genre", "200"}, {"sort", "addedAt"}},
        {{"type", "1"}, {"genre", "200"}, {"sort", "titleSort"}},
    };
    // The four newest films are looked up when the commit runs, so they depend on the commits
    // before it: once 1004 and 1005 are dated 2016 they are among them. The id settles ties on the
    // date and keeps the choice the same on each run.
    const std::string newest = "(select id from metadata_items where library_section_id=4 order by added_at desc, id limit 4)";
    const std::vector<std::pair<const char*, std::string>> commits = {
        {"an old film added again", "update metadata_items set added_at='2016-01-01 00:00:00' where id in (1004, 1005)"},
        {"the newest films lose their genre", "delete from taggings where tag_id=200 and metadata_item_id in " + newest},
        {"the newest films leave the years", "update metadata_items set year=1990 where id in " + newest},
        {"a film added with the genre",
         "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, year, `index`, added_at) values "
         "(3000, 4, 1, 'w3000', 'A', 'A', 2000, 1, '2017-01-01 00:00:00');"
         "insert into media_items (id, library_section_id, metadata_item_id, width) values (3000, 4, 3000, 1280);"
         "insert into media_parts (media_item_id, file) values (3000, 'f');"
         "insert into taggings (metadata_item_id, tag_id, `index`) values (3000, 200, 0)"},
        {"films tie on their date", "update metadata_items set added_at='2017-01-01 00:00:00' where id in (1001, 1002, 1003)"},
    };
    int total = -1;
    for (const auto& parameters : listings) {
        // Reading the first pages once before any commit stores their ids and totals, so the pages
        // after each commit have something stale to get past. The check on the total makes sure
        // that the listings are of the large kind meant here.
        listing(parameters, 0, 50, total);
        ASSERT_GT(total, 1000) << parameters.rbegin()->second;
    }
    for (const auto& [name, commit] : commits) {
        // The commits add up and are not undone. Film 3000 with title "A" and a date in 2017
        // becomes the head of two of the orders, and the last commit then gives three more films
        // that same date.
        exec(commit);
        for (const auto& parameters : listings) {
            const std::vector<int> page = listing(parameters, 0, 50, total);
            int unused = -1;
            const std::vector<int> whole = listing(parameters, -1, -1, unused);
            // This check must stop the test before the next line, where begin() + 50 would run
            // past the end of a shorter list.
            ASSERT_GE(whole.size(), 50u);
            EXPECT_EQ(page, std::vector<int>(whole.begin(), whole.begin() + 50)) << name << ", " << parameters.rbegin()->second;
            EXPECT_EQ(total, static_cast<int>(whole.size())) << name << ", " << parameters.rbegin()->second;
        }
    }
}

// A tagging without an item makes "in" over that tag's items unknown rather than false for
// every untagged film: under a "not" the two differ, and a first page must keep the meaning a
// whole listing has, also when its total is brought up to date after a write to a film (1001,
// untagged and of 1991) that only the other meaning would count.
TEST_F(WholeListingTest, FirstPagesKeepTheMeaningOfTagConditionsBesideAnItemlessTagging) {
    // With a NULL in the subselect's result, "id in (...)" is true for a tagged film and NULL for
    // any other, where it would be false without the NULL. In SQL "not NULL" is NULL again, which
    // a where clause does not accept.
    exec("insert into taggings (metadata_item_id, tag_id, `index`) values (NULL, 201, 0)");
    const std::string rare =
        " metadata_items.id in (select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where tags.id=201 "
        "and tags.tag_type=1)";
    // For film 1001, untagged and of 1991, the first condition is "NULL or false" and leaves it
    // out; reading the "in" as false would let it in. The second condition takes it because the
    // "in" is NULL, and would lose it under the other reading. The third gives the same films
    // either way.
    const std::vector<std::string> conditions = {
        "metadata_items.library_section_id=4 and (not (" + rare + ") or metadata_items.year>=1995)",
        "metadata_items.library_section_id=4 and ((" + rare + ") is null or metadata_items.year>=1995)",
        "metadata_items.library_section_id=4 and (" + rare + " or metadata_items.year>=1995)",
    };
    Database db;
    std::map<std::string, std::string> parameters = {{"type", "1"}, {"sort", "addedAt:desc"}};
    // Only the order is taken from the built query. The conditions are written out above and
    // passed as plain text, since the parameters offer no "not" or "is null" around a tag filter
    // in this test.
    const std::string order = LibrarySection::buildQuerySQL(db, 4, 1, parameters, "")->getOrderBy();
    auto read = [&](const std::string& condition, int start, int size, int& total) {
        MediaContainer container;
        container.start = start;
        container.size = size;
        MetadataItem::findByQuery(db, container, 1, SqlFragment(condition), order, 1, false, "", "");
        total = container.totalSize;
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        return ids;
    };
    for (const std::string& condition : conditions) {
        int total = -1;
        const std::vector<int> whole = read(condition, -1, -1, total);
        ASSERT_GT(whole.size(), 1000u) << condition;
        EXPECT_EQ(read(condition, 0, 50, total), std::vector<int>(whole.begin(), whole.begin() + 50)) << condition;
        EXPECT_EQ(total, static_cast<int>(whole.size())) << condition;
        // The title stays the same, but the film counts as written, so the next first page has to
        // decide again whether 1001 belongs in the list. The total must come out equal to the
        // whole listing, which was read before the write and is still valid.
        exec("update metadata_items set title=title where id=1001");
        EXPECT_EQ(read(condition, 0, 50, total), std::vector<int>(whole.begin(), whole.begin() + 50)) << condition;
        EXPECT_EQ(total, static_cast<int>(whole.size())) << condition;
    }
}

TEST(QueryIdCacheThreads, StoresAndLookupsFromManyThreadsKeepSixteen) {
    QueryIdCache::clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                SqlFragment where("metadata_items.year=");
                where.bind(int64_t{i % 40});
                auto entry = std::make_shared<QueryIdCacheEntry>();
                entry->count = i % 40;
                QueryIdCache::store(1, where, "", "", t, entry);
                auto found = QueryIdCache::lookup(1, where, "", "", t);
                // Nothing found is allowed: the threads store up to 40 different years and compete
                // for 16 places, so an entry may be pushed out between the store and the lookup.
                // What must not happen is a hit with a wrong count.
                if (found) {
                    EXPECT_EQ(found->count, i % 40);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Far more than sixteen listings were stored, so the cache must be full, and no race may have
    // let it grow past its bound. It is emptied afterwards so that later tests do not find these
    // made-up entries.
    EXPECT_EQ(QueryIdCache::size(), 16u);
    QueryIdCache::clear();
    EXPECT_EQ(QueryIdCache::size(), 0u);
}

TEST_F(ItemQueryTest, JoinsFollowTheTypeAndTheTablesTheClausesName) {
    const struct {
        int type;
        const char* where;
        const char* order;
        bool ancestors;
        // The joins expected in the first output: those that reach parents, children or
        // grandchildren. The texts are compared exactly, double spaces included, so a change in
        // how the pieces are put together fails here even if the SQL means the same.
        const char* from;
        // The joins needed to find the matching items, led by the tables named in the where and
        // order clauses. In the film case media_streams and library_sections appear here because
        // the condition names them, and the settings because the order does.
        const char* filter;
        // The joins needed to load the items once they are found. Tables that serve the condition
        // alone are left out: the film case has no media_streams here, which would otherwise
        // multiply the rows that are loaded.
        const char* rows;
        bool mediaSelect;
    } kCases[] = {
        {2, "grandchildren_settings.view_count=?", "", false,
         " join metadata_items as children on children.parent_id=metadata_items.id  join metadata_items as grandchildren on "
         "grandchildren.parent_id=children.id ",
         " left join metadata_item_settings as grandchildren_settings on grandchildren_settings.guid=grandchildren.guid and "
         "grandchildren_settings.account_id= 1",
         " left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id= 1",
         false},
        {13, "grandparents.id=?", "", false, "  join metadata_items as parents on parents.id=metadata_items.parent_id",
         " left join media_items on media_items.metadata_item_id=metadata_items.id  left join media_parts on "
         "media_parts.media_item_id=media_items.id ",
         " left join media_items on media_items.metadata_item_id=metadata_items.id  left join media_parts on "
         "media_parts.media_item_id=media_items.id  left join metadata_item_settings on "
         "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id= 1",
         true},
        {3, "taggings.id=?", "", true,
         "  left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as grandparents on "
         "grandparents.id=parents.parent_id ",
         "",
         " left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id= 1",
         false},
        {1, "media_streams.language=? and library_sections.agent=?", " order by metadata_item_settings.rating asc", false, "",
         " join media_items on media_items.metadata_item_id=metadata_items.id  join media_parts on "
         "media_parts.media_item_id=media_items.id  left join media_streams on media_streams.media_part_id=media_parts.id  join "
         "library_sections on library_sections.id=metadata_items.library_section_id  left join metadata_item_settings on "
         "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id= 1",
         " join media_items on media_items.metadata_item_id=metadata_items.id  join media_parts on "
         "media_parts.media_item_id=media_items.id  left join metadata_item_settings on "
         "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id= 1",
         true},
    };
    for (const auto& c : kCases) {
        SqlFragment from, filter, rows;
        // The select text goes in with a marker and is changed in place. For types that load their
        // media it must come back with media columns at its front; for the others the marker must
        // come back untouched.
        std::string select = "S";
        MetadataItem::buildJoins(1, c.type, SqlFragment(c.where), c.order, c.ancestors, from, filter, rows, select);
        EXPECT_EQ(from.text(), c.from) << c.type << " " << c.where;
        EXPECT_EQ(filter.text(), c.filter) << c.type << " " << c.where;
        EXPECT_EQ(rows.text(), c.rows) << c.type << " " << c.where;
        EXPECT_EQ(select.rfind("select media_items.", 0) == 0, c.mediaSelect) << c.type << " " << c.where;
        if (!c.mediaSelect) {
            EXPECT_EQ(select, "S");
        }
    }

    // A generator condition is repeated, values and all, in the filtering and the loading joins.
    SqlFragment where("play_queue_generators.playlist_id=");
    where.bind(int64_t{9});
    SqlFragment from, filter, rows;
    std::string select;
    MetadataItem::buildJoins(1, 4, where, "", false, from, filter, rows, select);
    EXPECT_NE(filter.text().find(" join play_queue_generators on play_queue_generators.metadata_item_id=metadata_items.id and "
                                 "play_queue_generators.playlist_id=?"),
              std::string::npos);
    EXPECT_EQ(filter.values().size(), 1u);
    EXPECT_EQ(rows.values().size(), 1u);
    // The entry's own id is selected along with the item, so that a film that sits twice in a
    // playlist can be told apart by its entries.
    EXPECT_NE(select.find(",play_queue_generators.id as metadata_items_play_queue_generators_id "), std::string::npos);
}

TEST_F(ItemQueryTest, ListingsOfEveryTypeLoadWithTheirAncestors) {
    Database db;
    auto list = [&](int section, int type, bool ancestors) {
        std::map<std::string, std::string> parameters = {{"type", std::to_string(type)}};
        auto emitter = LibrarySection::buildQuerySQL(db, section, 1, parameters, "");
        // The container keeps its default start and size, which gives the whole listing. The type
        // goes both into the parameters and into findByQuery, because the first shapes the
        // conditions and the second the joins.
        MediaContainer container;
        MetadataItem::findByQuery(db, container, type, emitter->getWhere(), emitter->getOrderBy(), 1, ancestors, "", "");
        std::vector<std::shared_ptr<MetadataItem>> items;
        for (const auto& child : container.children) items.push_back(std::static_pointer_cast<MetadataItem>(child));
        return items;
    };
    const auto episodes = list(2, 4, false);
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[0]->title, "Detail");  // in sort-title order; both have index 1
    // The show and the season are loaded even though ancestors is false: an episode listing brings
    // its parent and grandparent by its type.
    EXPECT_EQ(episodes[1]->grandparent.title, "Wire");
    EXPECT_EQ(episodes[1]->parent.title, "Season 1");
    ASSERT_EQ(episodes[1]->media.size(), 1u);
    ASSERT_NE(episodes[1]->setting, nullptr);
    EXPECT_EQ(episodes[1]->setting->view_count, 1);
    // The settings are joined with "left", so an episode without a settings row for the account is
    // still listed and has a null setting. Code that reads view_count has to check for that first.
    EXPECT_EQ(episodes[0]->setting, nullptr);
    const auto seasons = list(2, 3, false);
    ASSERT_EQ(seasons.size(), 1u);
    EXPECT_FALSE(seasons[0]->includeLeafCounts);
    EXPECT_EQ(list(2, 2, false).size(), 1u);
    EXPECT_EQ(list(1, 1, true).size(), 3u);  // films with media only
    EXPECT_EQ(MetadataItem::getMetadataType(db, 21), 3);
    // An id that does not exist gives -1, which is no valid type.
    EXPECT_EQ(MetadataItem::getMetadataType(db, 999), -1);

    std::vector<std::shared_ptr<Tag>> tags;
    // The column joins tag names with "|". Empty pieces are dropped, so the two separators at the
    // end add nothing, and an empty column adds nothing either. Results are added to the vector:
    // the second call leaves the two tags of the first in place.
    MetadataItem::splitTagColumn("Drama|Comedy||", tags);
    MetadataItem::splitTagColumn("", tags);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1]->tag, "Comedy");
}

TEST_F(ItemQueryTest, ExtrasFollowTheirContentAndSectionsCombine) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values (30,NULL,12,'g30','Trailer',"
        "'Trailer'),(31,NULL,12,'g31','Interview','Interview');"
        "insert into media_items (library_section_id, metadata_item_id) values (NULL,30),(NULL,31);"
        "insert into media_parts (media_item_id, file) select id, 'x' from media_items where metadata_item_id in (30,31);"
        "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (1,30,1),(3,31,1);");
    Database db;
    auto extras = [&](const std::string& year, const std::string& title) {
        std::map<std::string, std::string> parameters = {{"type", "1"}, {"year", year}};
        // Two filters work together: content picks the films by year, and own, when a title is
        // given, narrows the extras themselves. The extras were inserted without a section, hence
        // the -1 in the query for them.
        auto content = LibrarySection::buildQuerySQL(db, 1, 1, parameters, "");
        SqlFragment own;
        if (!title.empty()) own = emitQuery(queryOf(-1, 12, {{"title", title}})).where;
        MediaContainer container;
        MetadataItem::findRelatedExtras(db, container, *content, own, "", 1, "");
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        return ids;
    };
    EXPECT_EQ(extras("2001", ""), (std::vector<int>{30}));
    EXPECT_EQ(extras("1995", ""), (std::vector<int>{31}));
    // Film 3 of 1995 has the extra "Interview", which does not match "trail". "Trailer" does, but
    // belongs to film 1 of 2001. An empty result shows that both filters must hold for the same
    // pair.
    EXPECT_EQ(extras("1995", "trail"), (std::vector<int>{}));
    EXPECT_EQ(extras("1990", ""), (std::vector<int>{}));

    LibraryRequest request{{{"year<", "1999"}}, 1};
    MediaContainer container;
    LibrarySection::addItemsAcrossSections(db, request, container, {1, 3}, 1);
    // The request had no type; the call fills it in, so the caller's parameters are changed.
    // Section 3 adds nothing to the result, as its films are all of 2000 or 2001.
    EXPECT_EQ(request.parameters["type"], "1");
    EXPECT_EQ(container.children.size(), 2u);  // films 2 and 3; films 4 and 6 have no media
}

namespace {

std::vector<int> idsOf(const std::vector<std::shared_ptr<MetadataItem>>& items) {
    std::vector<int> ids;
    for (const auto& item : items) ids.push_back(item->id);
    return ids;
}

std::vector<int> childIdsOf(const MediaContainer& container) {
    std::vector<int> ids;
    // The cast is not checked at run time, so the container must hold metadata items and nothing
    // else.
    for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
    return ids;
}

SqlFragment yearAtLeast(int year) {
    SqlFragment condition("metadata_items.year>=");
    // The year is bound and not written into the text, so the fragment carries one value that must
    // stay in step with its one placeholder when it is put into a larger condition.
    condition.bind(int64_t{year});
    return condition;
}

}  // namespace

TEST_F(QueryTest, FixedFindersListSectionsChildrenAndLeaves) {
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    // A type of -1 together with an empty condition puts no limit on the type, so films 4 and 6,
    // which have no media, are listed as well.
    MetadataItem::findBySectionAndType(db, items, 1, -1, SqlFragment(), "", 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{1, 2, 3, 4, 6}));
    items.clear();
    MetadataItem::findBySectionAndType(db, items, 1, 1, yearAtLeast(1995), " order by metadata_items.year", 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(items[2]->setting->view_count, 2);
    items.clear();
    MetadataItem::findBySectionAndType(db, items, 2, 4, SqlFragment(), "", 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->grandparent.title, "Wire");

    // A parent of -1 stands for the top of the section and gives the show. Each further row goes
    // one level down: show 20 has season 21, the season has its two episodes in sort-title order,
    // and an episode has no children, which is an empty list and not an error.
    const std::pair<int, std::vector<int>> kChildren[] = {{-1, {20}}, {20, {21}}, {21, {23, 22}}, {22, {}}};
    for (const auto& [parent, expected] : kChildren) {
        items.clear();
        MetadataItem::findChildren(db, items, 2, parent, 1);
        EXPECT_EQ(idsOf(items), expected) << parent;
    }

    auto show = MetadataItem::find(db, 20);
    ASSERT_NE(show, nullptr);
    items.clear();
    show->findLeavesOfGrandparent(db, items, SqlFragment());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->parent.title, "Season 1");
    // The episode is looked up by its id because the order of the leaves is not what this step is
    // about. The check against end() has to stop the test before the iterator is used.
    const auto target = std::find_if(items.begin(), items.end(), [](const auto& item) { return item->id == 22; });
    ASSERT_NE(target, items.end());
    EXPECT_NE((*target)->setting, nullptr);  // account 1, since the show has no setting of its own
    items.clear();
    SqlFragment titled("metadata_items.title=");
    titled.bind(std::string("Target"));
    show->findLeavesOfGrandparent(db, items, titled);
    EXPECT_EQ(idsOf(items), (std::vector<int>{22}));
    // The grandchildren are expected as 22, 23, while the season's child rows below come as 23,
    // 22. The two finders order differently, and callers may depend on either.
    EXPECT_EQ(idsOf(show->findGrandchildren(db, SqlFragment())), (std::vector<int>{22, 23}));
    EXPECT_EQ(idsOf(show->findGrandchildren(db, titled)), (std::vector<int>{22}));
    auto season = MetadataItem::find(db, 21);
    EXPECT_EQ(idsOf(season->findChildRows(db)), (std::vector<int>{23, 22}));
    const auto withStreams = season->findChildrenWithStreams(db);
    ASSERT_EQ(withStreams.size(), 2u);
    EXPECT_EQ(withStreams[0]->media.size(), 1u);

    auto first = MetadataItem::findByType(db, 1, yearAtLeast(1999));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 1);
    // No match gives a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(MetadataItem::findByType(db, 9, SqlFragment()), nullptr);

    items.clear();
    SqlFragment inShows("metadata_items.library_section_id=");
    inShows.bind(int64_t{2});
    // The show and the season of section 2 have children and are left out; the two episodes
    // remain.
    MetadataItem::findChildless(db, items, inShows);
    EXPECT_EQ(idsOf(items), (std::vector<int>{22, 23}));
}

TEST_F(QueryTest, FolderAndLetterListingsKeepTheAccountsRestriction) {
    exec(
        "insert into directories (id, library_section_id, path, created_at) values (1,1,'films','2015-01-01 10:00:00');"
        "update media_parts set directory_id=1 where id in (1,2,3);"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, content_rating) values "
        "(7,1,1,'g7','2046','2046','R'),(8,1,1,'g8','[Rec]','[Rec]','PG'),(9,1,1,'g9','alpha','alpha','');");
    // The filter is kept in a shared instance and applies to account 7. The two ratings are
    // alternatives: film 7 is rated R and film 8 PG, while film 9 has an empty rating and matches
    // neither.
    RestrictionFilters::instance()->set(7, 1, "contentRating=PG|contentRating=R");
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    // The same folder is read by two accounts. Account 7 gets one film of three, so the
    // restriction has to be applied by the finder itself and cannot be left to the caller. An
    // unknown folder gives an empty list.
    MetadataItem::findInDirectory(db, LibraryRequest{{}, 7}, 1, items, 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{1}));
    items.clear();
    MetadataItem::findInDirectory(db, LibraryRequest{{}, 1}, 1, items, 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{1, 2, 3}));
    items.clear();
    MetadataItem::findInDirectory(db, LibraryRequest{{}, 1}, 99, items, 1);
    EXPECT_TRUE(items.empty());

    auto films = LibrarySection::find(db, 1);
    auto letter = [&](int account, const std::string& character) {
        LibraryRequest request{{{"sort", "titleSort"}}, account};
        MediaContainer container;
        films->getItemsByFirstCharacter(db, request, container, character);
        return childIdsOf(container);
    };
    // The character arrives URL-encoded: "%23" is "#", which gathers the titles that do not begin
    // with a letter, here "2046" and "[Rec]". "%5B" is "[" and finds just the titles that begin
    // with it.
    EXPECT_EQ(letter(1, "%23"), (std::vector<int>{7, 8}));
    EXPECT_EQ(letter(7, "%23"), (std::vector<int>{7, 8}));
    EXPECT_EQ(letter(1, "A"), (std::vector<int>{9, 1}));  // letters compare without case: "alpha" before "Amelie"
    // Film 9 is missing for account 7 because of its empty rating, although its title fits the
    // letter.
    EXPECT_EQ(letter(7, "A"), (std::vector<int>{1}));
    EXPECT_EQ(letter(1, "%5B"), (std::vector<int>{8}));
    // Quotes in the character must stay part of the text that is compared. No title begins like
    // this, so the list is empty; if the text became part of the condition, every film would
    // match.
    EXPECT_EQ(letter(1, "' or '1'='1"), (std::vector<int>{}));
    // The instance lives on after this test, so a filter left in it would hide films from later
    // tests that use account 7.
    RestrictionFilters::instance()->clear();
}

TEST_F(QueryTest, ShowAndArtistListingsFollowFiltersOnTheirLeaves) {
    // Section 4 holds an artist (30) with an album (31) and a track (32). Episode 22 and the track
    // are shared with account 5 and sit in playlist 9; episode 23 is a trailer of film 1.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Music',8,'a','u4');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort) values "
        "(30,4,NULL,8,'g30','Band','Band'),(31,4,30,9,'g31','Album','Album'),(32,4,31,10,'g32','Song','Song');"
        "insert into metadata_item_accounts (metadata_item_id, account_id) values (22,5),(32,5);"
        "insert into play_queue_generators (playlist_id, metadata_item_id, created_at, updated_at) values "
        "(9,22,'2015-01-01 10:00:00','2015-01-01 10:00:00'),(9,32,'2015-01-01 10:00:00','2015-01-01 10:00:00');"
        "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (1,23,1);");
    Database db;
    const struct {
        int section;
        int type;
        const char* name;
        const char* value;
        // The listed items are shows and artists, while the rows that match belong to their
        // leaves: account 5 has episode 22, which leads to show 20, and track 32, which leads to
        // artist 30. The last case lists no film, since film 1 has an extra but is not one itself.
        std::vector<int> expected;
    } kCases[] = {
        {2, 2, "account", "5", {20}},   {2, 2, "account", "6", {}},   {4, 8, "account", "5", {30}},
        {2, 2, "extraType", "1", {20}}, {2, 2, "extraType", "2", {}}, {1, 1, "extraType", "1", {}},
    };
    for (const auto& c : kCases) {
        const Emitted emitted = emitQuery(queryOf(c.section, c.type, {{c.name, c.value}}));
        MediaContainer container;
        // A filter on a table that the joins for this type leave out would make the statement
        // fail, so the call is checked for exceptions before its result is compared.
        EXPECT_NO_THROW(MetadataItem::findByQuery(db, container, c.type, emitted.where, emitted.orderBy, 1, false, "", ""))
            << c.type << " " << c.name;
        EXPECT_EQ(childIdsOf(container), c.expected) << c.type << " " << c.name << "=" << c.value;
    }
    // A playlist's items as shows or artists, paged as the playlist listings page them.
    for (const auto& [section, type] : {std::pair{2, 2}, std::pair{4, 8}}) {
        // The values are bound in the order in which their placeholders stand in the text, first
        // the section and then the playlist. Adding the text and binding its value in turn keeps
        // the two in step.
        SqlFragment inPlaylist("metadata_items.library_section_id=");
        inPlaylist.bind(int64_t{section});
        inPlaylist += " and play_queue_generators.playlist_id=";
        inPlaylist.bind(int64_t{9});
        MediaContainer container;
        container.start = 0;
        container.size = 10;
        EXPECT_NO_THROW(MetadataItem::findByQuery(db, container, type, inPlaylist, "", 1, false, "", "")) << type;
        EXPECT_EQ(childIdsOf(container), (std::vector<int>{type == 2 ? 20 : 30})) << type;
        // Paging adds a count of its own, which has to use the same joins through the leaves as
        // the listing: one show or artist, however many of its leaves are in the playlist.
        EXPECT_EQ(container.totalSize, 1) << type;
    }
}

namespace {

// Film 1 has a second part and a second, smaller version, and a second genre: an item with
// several rows of each table a listing may join.
class ManyRowsQueryTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        QueryIdCache::clear();
        // Film 1 now has version 1 with the parts 1 and 4 and version 5 with part 5, so a join to
        // the parts gives three rows. Its second genre doubles them to six when a listing also
        // joins the taggings.
        exec(
            "insert into media_parts (id, media_item_id, file) values (4,1,'/films/amelie-2.mkv');"
            "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (5,1,1,1280,720);"
            "insert into media_parts (id, media_item_id, file) values (5,5,'/films/amelie-720.mkv');"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (1,101,1);");
    }

    // Flattens the versions in their loaded order and the parts within each. A version or a part
    // that was loaded twice shows up as a repeated id, and a lost one as a gap.
    static std::vector<int> partsOf(const MetadataItem& item) {
        std::vector<int> parts;
        for (const auto& media : item.media)
            for (const auto& part : media->parts) parts.push_back(part->id);
        return parts;
    }
};

}  // namespace

TEST_F(ManyRowsQueryTest, APlaylistListsEveryEntryOnceWithItsVersionsAndPartsOnce) {
    // Playlist 9 holds film 1 twice around film 2.
    exec(
        "insert into play_queue_generators (id, playlist_id, metadata_item_id, \"order\", created_at, updated_at) values "
        "(70,9,1,1000,'2015-01-01','2015-01-01'),(71,9,2,2000,'2015-01-01','2015-01-01'),(72,9,1,3000,'2015-01-01','2015-01-01');");
    Database db;
    SqlFragment inPlaylist("play_queue_generators.playlist_id=");
    inPlaylist.bind(int64_t{9});
    // An entry is known by the film's id and the playlist row's id together. By the film alone the
    // first and the last entry would be the same, and reducing rows to distinct films would lose
    // one of them.
    const std::vector<std::pair<int, int>> entries = {{1, 70}, {2, 71}, {1, 72}};
    auto entriesOf = [](const MediaContainer& container) {
        std::vector<std::pair<int, int>> listed;
        for (const auto& child : container.children) {
            auto item = std::static_pointer_cast<MetadataItem>(child);
            listed.emplace_back(item->id, item->play_queue_generator_id);
        }
        return listed;
    };
    // The three starts cover the unpaged list, the first two entries and the last two. The cache
    // is emptied for each, so every start reads for itself and does not lean on the list of the
    // one before.
    for (int start : {-1, 0, 1}) {
        SCOPED_TRACE(start);
        QueryIdCache::clear();
        MediaContainer container;
        if (start >= 0) {
            container.start = start;
            container.size = 2;
        }
        MetadataItem::findByQuery(db, container, 1, inPlaylist, " order by `order`", 1, true, "", "");
        const std::vector<std::pair<int, int>> expected =
            start < 0 ? entries : std::vector<std::pair<int, int>>(entries.begin() + start, entries.begin() + start + 2);
        EXPECT_EQ(entriesOf(container), expected);
        // The total counts entries and not films: film 1 sits in the playlist twice, so it is 3
        // for two different films. The unpaged read again reports -1.
        EXPECT_EQ(container.totalSize, start < 0 ? -1 : 3);
        for (const auto& child : container.children) {
            auto item = std::static_pointer_cast<MetadataItem>(child);
            if (item->id == 1) {
                EXPECT_EQ(partsOf(*item), (std::vector<int>{1, 4, 5}));
            }
        }
    }
    // A later page comes from the first page's list once that list holds every entry.
    MediaContainer first, later;
    first.start = later.start = 0;
    // A size of 3 takes in the whole playlist, so the list stored for this first page is complete.
    // The later page asks for row 2 and must get entry 72 and not merely film 1.
    first.size = 3;
    MetadataItem::findByQuery(db, first, 1, inPlaylist, " order by `order`", 1, true, "", "");
    later.start = 2;
    later.size = 1;
    MetadataItem::findByQuery(db, later, 1, inPlaylist, " order by `order`", 1, true, "", "");
    EXPECT_EQ(entriesOf(later), (std::vector<std::pair<int, int>>{{1, 72}}));
    EXPECT_EQ(later.totalSize, 3);
}

TEST_F(ManyRowsQueryTest, AListingByTagsListsEachItemOnceWithItsPartsOnce) {
    Database db;
    for (const char* genres : {"100", "100,101"}) {
        const Emitted emitted = emitQuery(queryOf(1, 1, {{"genre", genres}}));
        // The genres in a list are alternatives. Film 1 carries both 100 and 101, so it matches
        // twice and must still be listed once; film 2 comes in through 101.
        const std::vector<int> expected = std::string(genres) == "100" ? std::vector<int>{1} : std::vector<int>{1, 2};
        for (int start : {-1, 0}) {
            SCOPED_TRACE(std::string(genres) + " from " + std::to_string(start));
            MediaContainer container;
            container.start = start;
            container.size = start < 0 ? -1 : 10;
            MetadataItem::findByQuery(db, container, 1, emitted.where, emitted.orderBy, 1, false, "", "");
            EXPECT_EQ(childIdsOf(container), expected);
            if (start == 0) {
                EXPECT_EQ(container.totalSize, static_cast<int>(expected.size()));
            }
            for (const auto& child : container.children) {
                auto item = std::static_pointer_cast<MetadataItem>(child);
                if (item->id == 1) {
                    // Matching by two tags must not multiply what is loaded either: film 1 has to
                    // come with exactly its three parts, whether the listing is paged or not.
                    EXPECT_EQ(partsOf(*item), (std::vector<int>{1, 4, 5}));
                }
            }
        }
    }
}
