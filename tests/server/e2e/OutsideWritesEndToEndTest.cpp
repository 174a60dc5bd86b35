// Rows that another program writes straight into the library file while the server runs (the
// sync engine does so) show in the listings the server answers next.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"

using namespace vorn::test;

namespace {

// Drives a running server from two sides: SQL goes straight into its SQLite library file, and HTTP
// requests then show what the server makes of the change. The tests look up ids, commit their
// change in one call of writeOutside, and compare the XML answered afterwards. Where stale data is
// the risk, the same listing is requested before the write too. The server and its file are static
// and shared, and rewritten rows stay rewritten, so each test changes different ones: Film 1, Film
// 4's parts, and Show 2.
class OutsideWrites : public LibraryServerSuite<OutsideWrites> {
protected:
    // One commit on a connection of our own, as another program would make it.
    static void writeOutside(const std::string& sql) {
        sqlite3* db = nullptr;
        // A fatal assertion here leaves only this helper, not the test that called it.
        ASSERT_EQ(sqlite3_open(server_->fixture().file().c_str(), &db), SQLITE_OK);
        // The server may hold the file's lock at that moment, so SQLite retries for up to ten
        // seconds before it reports busy.
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        // "begin immediate" takes the write lock before the first statement, so waiting happens
        // there and not halfway through. sqlite3_exec stops at the first error and then never
        // reaches the commit; closing the connection rolls everything back, so the server sees all
        // of the change or none.
        const int rc = sqlite3_exec(db, ("begin immediate;" + sql + ";commit").c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    static XmlAnswer getXml(const std::string& target, const std::vector<std::string>& headers = {}) {
        LibraryReply reply = server_->get(target, headers);
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value; the body is parsed even after a failure.
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body);
    }
    // The start counts from zero: paging(3, 3) asks for the fourth to sixth rows.
    static std::vector<std::string> paging(int start, int size) {
        return {"X-Vorn-Container-Start: " + std::to_string(start), "X-Vorn-Container-Size: " + std::to_string(size)};
    }
};

}  // namespace

TEST_F(OutsideWrites, SectionListingsShowRowsWrittenByAnotherProgram) {
    const std::string target = "/library/sections/1/all?sort=titleSort";
    // Read every way first, so that whatever the server keeps of these listings is in place.
    XmlAnswer before = getXml(target);
    ASSERT_EQ(before.value("/MediaContainer/Video[1]/@title"), "Film 1") << before.count("/MediaContainer/Video");
    // The rewrite below puts the rows back with their ids, so this key still finds the film
    // afterwards.
    const std::string id = before.value("/MediaContainer/Video[1]/@ratingKey");
    getXml(target, paging(0, 3));
    getXml(target, paging(3, 3));
    getXml("/library/sections/1/year");

    // Film 1 now sorts last, in another video format, written as the sync engine applies a
    // change: the old rows deleted and new ones inserted.
    writeOutside("create temp table item as select * from metadata_items where id=" + id +
                 "; create temp table media as select * from media_items where metadata_item_id=" + id +
                 "; update item set title_sort='Zz Film 1'; update media set video_codec='mpeg4'"
                 "; delete from media_items where metadata_item_id=" +
                 id + "; delete from metadata_items where id=" + id +
                 "; insert into metadata_items select * from item; insert into media_items select * from media");

    struct Case {
        const char* name;
        std::vector<std::string> headers;
        // Where Film 1 is expected once it sorts last of six: sixth in the whole list, but third
        // on the page that skips three.
        std::string xpath;
    } const cases[] = {
        {"whole", {}, "/MediaContainer/Video[6]"},
        {"first page", paging(0, 6), "/MediaContainer/Video[6]"},
        {"later page", paging(3, 3), "/MediaContainer/Video[3]"},
    };
    for (const Case& c : cases) {
        XmlAnswer after = getXml(target, c.headers);
        EXPECT_EQ(after.value(c.xpath + "/@ratingKey"), id) << c.name;
        // The codec comes from the media row, so this catches a listing with the new order but old
        // media.
        EXPECT_EQ(after.value(c.xpath + "/Media/@videoCodec"), "mpeg4") << c.name;
        // The order is now Film 2 to Film 6, then Film 1, so skipping three rows starts at Film 5.
        EXPECT_EQ(after.value("/MediaContainer/Video[1]/@title"), c.name == std::string("later page") ? "Film 5" : "Film 2") << c.name;
    }
}

TEST_F(OutsideWrites, AFilmsPartsListInTheirPlayingOrderWhateverOrderTheirRowsWereMade) {
    const auto first = [](const std::string& sql) {
        auto all = readFirstColumn(server_->fixture().file(), sql);
        return all.empty() ? std::string() : all.front();
    };
    const std::string film = first("select id from metadata_items where metadata_type=1 and library_section_id=1 and title='Film 4'");
    const std::string other = first("select id from metadata_items where metadata_type=1 and library_section_id=1 and title='Film 5'");
    const std::string media = first("select id from media_items where metadata_item_id=" + film);
    // New ids are counted up from the highest one in the table, so they cannot collide with
    // another film's parts.
    const std::string top = first("select max(id) from media_parts");
    ASSERT_FALSE(film.empty());
    ASSERT_FALSE(media.empty());
    ASSERT_FALSE(top.empty());
    // The film's first part was replaced after its second, so its row came later: a synced copy
    // keeps the ids the film's own server gave.
    const std::string secondPart = std::to_string(std::stoll(top) + 10);
    // With a highest id of 40, part 2 gets 50 and part 1 gets 51: sorting by id would give the
    // wrong order, and only the index column gives the right one.
    const std::string firstPart = std::to_string(std::stoll(top) + 11);
    // The old parts go first, so the film has exactly the two inserted here.
    writeOutside("delete from media_streams where media_item_id=" + media + "; delete from media_parts where media_item_id=" + media +
                 "; insert into media_parts (id, media_item_id, file, 'index', size, duration) values (" + secondPart + "," + media +
                 ",'/films/Film 4/part2.mkv',2,2000,60000),(" + firstPart + "," + media + ",'/films/Film 4/part1.mkv',1,1000,60000)");

    struct Case {
        std::string target;
    } const cases[] = {
        {"/library/metadata/" + film},
        {"/library/metadata/" + other + "," + film},
        {"/library/sections/1/all?sort=titleSort"},
    };
    for (const Case& c : cases) {
        XmlAnswer answer = getXml(c.target);
        // Comparing whole vectors checks the order and also that no part is missing or extra.
        EXPECT_EQ(answer.values("/MediaContainer/Video[@ratingKey='" + film + "']/Media/Part/@id"),
                  (std::vector<std::string>{firstPart, secondPart}))
            << c.target;
    }
}

// The sync engine adds a synced show's next episodes, and marks episodes watched that were
// watched elsewhere, while the show's tile is on screen: its counts must follow.
TEST_F(OutsideWrites, AShowsEpisodeCountsFollowEpisodesAndViewsWrittenByAnotherProgram) {
    const auto first = [](const std::string& sql) {
        auto all = readFirstColumn(server_->fixture().file(), sql);
        return all.empty() ? std::string() : all.front();
    };
    const std::string show = first("select id from metadata_items where metadata_type=2 and library_section_id=3 and title='Show 2'");
    const std::string season =
        first("select id from metadata_items where metadata_type=3 and parent_id=" + show + " order by `index` limit 1");
    ASSERT_FALSE(season.empty());
    // Views are stored per account, so the requests must name the account whose settings rows are
    // written below.
    const std::vector<std::string> owner = {"X-Vorn-Account-ID: 1"};
    const std::string xpath = "/MediaContainer/Directory[@ratingKey='" + show + "']";
    XmlAnswer before = getXml("/library/sections/3/all", owner);
    const int leaves = std::stoi(before.value(xpath + "/@leafCount"));
    const int viewed = std::stoi(before.value(xpath + "/@viewedLeafCount"));
    // At least one episode must be unwatched, or the show would not be in the unwatched list to
    // begin with.
    ASSERT_LT(viewed, leaves);
    ASSERT_EQ(getXml("/library/sections/3/unwatched", owner).count(xpath), 1u);

    // One episode more, and every episode of the show watched.
    const std::string episode = std::to_string(std::stoll(first("select max(id) from metadata_items")) + 1);
    // Goes from show to seasons to episodes and yields guids, since settings rows are tied to a
    // guid and not to an item id.
    const std::string episodes =
        "select guid from metadata_items where metadata_type=4 and parent_id in (select id from "
        "metadata_items where parent_id=" +
        show + ")";
    // The episode is inserted first so that the guid query finds it too. The update reaches only
    // episodes that already have a settings row; the last insert adds rows for the others, the new
    // one included.
    writeOutside(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, title, title_sort, guid, `index`, "
        "added_at, created_at, updated_at) values (" +
        episode + ",3," + season +
        ",4,'Show 2 New','Show 2 New','com.vornapp.agents.none://outside-episode',99,'2020-01-01 00:00:00',"
        "'2020-01-01 00:00:00','2020-01-01 00:00:00')"
        "; update metadata_item_settings set view_count=1 where account_id=1 and guid in (" +
        episodes +
        "); insert into metadata_item_settings (account_id, guid, view_count, created_at, updated_at) select 1, guid, 1, "
        "'2020-01-01 00:00:00', '2020-01-01 00:00:00' from metadata_items where guid in (" +
        episodes + ") and guid not in (select guid from metadata_item_settings where account_id=1)");

    XmlAnswer after = getXml("/library/sections/3/all", owner);
    EXPECT_EQ(after.value(xpath + "/@leafCount"), std::to_string(leaves + 1));
    // With 4 episodes and 1 watched before, both counts must now be 5.
    EXPECT_EQ(after.value(xpath + "/@viewedLeafCount"), std::to_string(leaves + 1));
    EXPECT_EQ(getXml("/library/sections/3/unwatched", owner).count(xpath), 0u) << "a show watched to its end is no longer unwatched";
}
