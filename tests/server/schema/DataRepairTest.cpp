// The data repairs of the migrations, each on a few hand-made rows. Every test brings a base
// library to the entry before the repair, adds its rows, then lets the runner apply it.
#include "tests/server/schema/SchemaTestSupport.h"

#include <stdexcept>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Brings a library to a known entry, plants rows through raw SQL and reads the repaired rows back
// as text, columns joined by a bar and rows by a newline. The calls build on each other:
// createFromBase makes the file, a first runThrough records the entries before the repair, exec
// closes the pooled sessions and writes, and the next runThrough applies what is still pending.
// Rows inserted too early would pass through earlier entries as well. Where recordedCount is
// asserted, it tells a repair that was rolled back from one that ran and gave wrong rows.
std::string hex40(char c) { return std::string(40, c); }

}  // namespace

// Here the rows go straight into the base, so entries 1 to 16 run over them in one go and several
// repairs are checked together.
TEST_F(SchemaTest, EarlySimpleRepairs) {
    createFromBase();
    exec(
        "INSERT INTO library_sections (id, agent, language) VALUES (1, 'com.vornapp.agents.none', 'en'), "
        "(2, 'com.vornapp.agents.other', 'en');"
        "INSERT INTO metadata_items (id, guid) VALUES (1, 'com.vornapp.agents.none://5?lang=en'), "
        "(2, 'com.vornapp.agents.other://5?lang=en'), (3, 'local://-1'), (4, 'local://-12');"
        "INSERT INTO metadata_item_settings (id, account_id, guid, view_offset) VALUES (1, 1, 'a', 4999), "
        "(2, 1, 'b', 5000), (3, 1, 'c', NULL);");
    runThrough(16);
    ASSERT_EQ(recordedCount(), 16);
    // The agent decides, not the language: both sections start as 'en' and the one with the 'none'
    // agent turns to 'xn'. The guids below follow the same split.
    EXPECT_EQ(query("select language from library_sections order by id"), "xn\nen");
    EXPECT_EQ(query("select guid from metadata_items order by id"),
              "com.vornapp.agents.none://5?lang=xn\ncom.vornapp.agents.other://5?lang=en\nlocal://3\nlocal://-12");
    // Offsets below 5000 are cleared: 4999 becomes NULL, while 5000 itself is kept.
    EXPECT_EQ(query("select ifnull(view_offset,'NULL') from metadata_item_settings order by id"), "NULL\n5000\nNULL");
}

// Covers both sides of the size threshold, changed and unchanged hashes, a file that yields no
// hash, one that throws, and a bundle whose new place is already occupied.
TEST_F(SchemaTest, BigFileHashesAreRecomputedAndBundlesMoved) {
    createFromBase();
    runThrough(2);
    const std::string big = hex40('a'), bigNew = hex40('b'), same = hex40('c'), taken = hex40('e'), takenNew = hex40('f');
    // The trigger logs each UPDATE on media_parts, which a look at the values could not do:
    // writing back the same hash would leave no trace in the row. Parts 1 and 2 share a file and
    // differ by one byte in size, 2147483001 against 2147483000, so that size alone decides
    // between them.
    exec(
        "CREATE TABLE part_updates (part_id integer);"
        "CREATE TRIGGER log_part_updates AFTER UPDATE ON media_parts BEGIN INSERT INTO part_updates VALUES (new.id); "
        "END;"
        "INSERT INTO media_parts (id, file, size, hash, open_subtitle_hash) VALUES "
        "(1, '/m/big.mkv', 2147483001, '" +
        big +
        "', 'old'),"
        "(2, '/m/big.mkv', 2147483000, '" +
        big +
        "', 'old'),"
        "(3, '/m/same.mkv', 3000000000, '" +
        same +
        "', 'dd'),"
        "(4, '/m/gone.mkv', 3000000000, '" +
        same +
        "', 'dd'),"
        "(5, '/m/throws.mkv', 3000000000, '" +
        same +
        "', 'dd'),"
        "(6, '/m/taken.mkv', 3000000000, '" +
        taken + "', 'dd');");
    // The bundle for the first hash has no counterpart under the new one, so it can be moved. The
    // next two folders exist under both the old and the new hash, which is the collision case.
    std::filesystem::create_directories(MigrationSupport::bundlePathForHash(big));
    std::filesystem::create_directories(MigrationSupport::bundlePathForHash(taken));
    std::filesystem::create_directories(MigrationSupport::bundlePathForHash(takenNew));
    // Stands in for reading files of several gigabytes. For /m/gone.mkv no branch applies, so both
    // outputs stay as they were passed in, which the repair takes as a missing file. The lambda
    // refers to locals of this test, and TearDown replaces it with an empty function.
    MigrationSupport::setFileHashFunction([&](const std::string& file, std::string& hash, std::string& osh) {
        if (file == "/m/big.mkv")
            hash = bigNew, osh = "1234567890abcdef";
        else if (file == "/m/same.mkv")
            hash = same, osh = "dd";
        else if (file == "/m/taken.mkv")
            hash = takenNew, osh = "dd";
        else if (file == "/m/throws.mkv")
            throw std::runtime_error("unreadable");
    });

    runThrough(3);
    ASSERT_EQ(recordedCount(), 3);
    // Only parts over the threshold whose hashes changed are written.
    EXPECT_EQ(query("select part_id from part_updates order by part_id"), "1\n6");
    // Part 2 sits exactly on the threshold and keeps its old hashes, although its file would hash
    // to the new ones.
    EXPECT_EQ(query("select hash, open_subtitle_hash from media_parts where id in (1, 2) order by id"),
              bigNew + "|1234567890abcdef\n" + big + "|old");
    // The new hash is stored even though the bundle could not be moved to its place.
    EXPECT_EQ(query("select hash from media_parts where id=6"), takenNew);
    // Old path gone and new path present together mean a move; a copy would leave both.
    EXPECT_FALSE(std::filesystem::exists(MigrationSupport::bundlePathForHash(big)));
    EXPECT_TRUE(std::filesystem::exists(MigrationSupport::bundlePathForHash(bigNew)));
    // An existing target bundle is never overwritten.
    EXPECT_TRUE(std::filesystem::exists(MigrationSupport::bundlePathForHash(taken)));
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Couldn't compute hash, probably non-existent file [/m/gone.mkv]"), 1u);
    // A throwing hash function is logged as an error and then also gets the warning of a missing
    // file. It does not end the walk: part 6, which comes after it, is still updated.
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception computing file hashes: unreadable"), 1u);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Couldn't compute hash, probably non-existent file [/m/throws.mkv]"), 1u);
}

// Checks entry 17, which derives the deletion marks of parents from the media items below them.
TEST_F(SchemaTest, DeletionStateIsWalkedUpFromDeletedMedia) {
    createFromBase();
    runThrough(16);
    // Show 1 holds season 2 with episodes 3 and 4, of which only 3 is deleted. Season 6 is marked
    // although its episode 7 is not, even though the media of 7 is deleted. Item 9 names itself as
    // parent and has deleted media, so a walk that followed parent_id without a stop would never
    // return.
    exec(
        "INSERT INTO metadata_items (id, metadata_type, parent_id, deleted_at) VALUES "
        "(1, 2, NULL, NULL), (2, 3, 1, NULL), (3, 4, 2, '2011-01-01 00:00:00'), (4, 4, 2, NULL),"
        "(6, 3, NULL, '2011-01-01 00:00:00'), (7, 4, 6, NULL),"
        "(9, 4, 9, NULL);"
        "INSERT INTO media_items (id, metadata_item_id, deleted_at) VALUES (1, 3, '2011-01-01 00:00:00'), "
        "(2, 7, '2011-01-01 00:00:00'), (3, 9, '2011-01-01 00:00:00');");
    runThrough(17);
    ASSERT_EQ(recordedCount(), 17);
    // One deleted episode marks its season and show; a marked season without deleted
    // episodes is cleared; an item that is its own parent ends the walk.
    EXPECT_EQ(query("select id from metadata_items where deleted_at is not null order by id"), "1\n2\n3");
    // The log line shows that the mark on season 6 was taken off by the walk and that this
    // happened once.
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Marking item 6 as alive and well."), 1u);
}

// Entry 18 goes by the deleted items themselves, with no media rows involved, and what counts as a
// leaf depends on the type of the section.
TEST_F(SchemaTest, DeletionStateIsWalkedUpFromDeletedLeavesPerSection) {
    createFromBase();
    runThrough(17);
    // Section 1 has type 2 and section 2 has type 1. In section 1 the deleted episode 13 marks
    // season 12 and show 11, though episode 14 is alive. In section 2 items of type 1 are the
    // leaves, so 21 marks its parent 22, while 23 has no parent to mark. Item 31 must stay
    // unmarked, since its deleted child 32 is a season.
    exec(
        "INSERT INTO library_sections (id, section_type) VALUES (1, 2), (2, 1);"
        "INSERT INTO metadata_items (id, library_section_id, metadata_type, parent_id, deleted_at) VALUES "
        "(11, 1, 2, NULL, NULL), (12, 1, 3, 11, NULL), (13, 1, 4, 12, '2011-01-01 00:00:00'), (14, 1, 4, 12, NULL),"
        "(22, 2, 1, NULL, NULL), (21, 2, 1, 22, '2011-01-01 00:00:00'), (23, 2, 1, NULL, '2011-01-01 00:00:00'),"
        "(31, 1, 3, NULL, NULL), (32, 1, 3, 31, '2011-01-01 00:00:00');");
    runThrough(18);
    ASSERT_EQ(recordedCount(), 18);
    // Show sections walk from episodes only: the deleted season 32 is not a leaf there.
    EXPECT_EQ(query("select id from metadata_items where deleted_at is not null order by id"), "11\n12\n13\n21\n22\n23\n32");
}

// A stream goes when it has neither an index nor a url, or when its media item does not exist.
TEST_F(SchemaTest, EmptyAndOrphanStreamsAreRemoved) {
    createFromBase();
    runThrough(18);
    // Stream 1 lacks both index and url and is removed. Stream 2 is saved by index 0, which is a
    // real value and not a missing one, and stream 4 by its url. Stream 3 has both but points to
    // media item 99, which has no row.
    exec(
        "INSERT INTO media_items (id) VALUES (1);"
        "INSERT INTO media_streams (id, media_item_id, `index`, url) VALUES (1, 1, NULL, ''), (2, 1, 0, ''), "
        "(3, 99, 0, 'x'), (4, 1, NULL, 'file:///s.srt');");
    runThrough(19);
    EXPECT_EQ(query("select id from media_streams order by id"), "2\n4");
}

// The date replaces the '-1' in the guid without its time of day, and only where the type, the
// index and the text all fit.
TEST_F(SchemaTest, EpisodeGuidsWithoutIndexGetTheAirDate) {
    createFromBase();
    runThrough(22);
    // Item 2 holds '/-1?' twice and only the first is replaced. Item 3 has no '?' after the '-1',
    // item 4 has a real index and item 5 is not of type 4, so these three keep their guids.
    exec(
        "INSERT INTO metadata_items (id, metadata_type, `index`, originally_available_at, guid) VALUES "
        "(1, 4, -1, '2011-05-04 00:00:00', 'x://12/3/-1?lang=en'),"
        "(2, 4, -1, '2011-05-04 00:00:00', 'a/-1?x/-1?y'),"
        "(3, 4, -1, '2011-05-04 00:00:00', 'x://12/3/-1'),"
        "(4, 4, 2, '2011-05-04 00:00:00', 'x://12/3/-1?lang=en'),"
        "(5, 1, -1, '2011-05-04 00:00:00', 'x://12/3/-1?lang=en');");
    runThrough(23);
    EXPECT_EQ(query("select guid from metadata_items order by id"),
              "x://12/3/2011-05-04?lang=en\na/2011-05-04?x/-1?y\nx://12/3/-1\nx://12/3/-1?lang=en\n"
              "x://12/3/-1?lang=en");
}

// Entries 28 to 31 run in one start here, so the section uuids and the item hashes are checked
// after the same run.
TEST_F(SchemaTest, SectionsGetDistinctUuidsAndItemsGetGuidHashes) {
    createFromBase();
    runThrough(27);
    exec(
        "INSERT INTO library_sections (id) VALUES (1), (2);"
        "INSERT INTO metadata_items (id, guid) VALUES (1, 'abc'), (2, '');");
    runThrough(31);
    ASSERT_EQ(recordedCount(), 31);
    // Two distinct values rule out one uuid written to both rows; the equal minimum and maximum
    // pin the length at 36 characters.
    EXPECT_EQ(query("select count(distinct uuid), min(length(uuid)), max(length(uuid)) from library_sections"), "2|36|36");
    // An empty guid is hashed like other text. A NULL guid is a different matter: it fails entry
    // 31.
    EXPECT_EQ(query("select hash from metadata_items order by id"),
              "a9993e364706816aba3e25717850c26c9cd0d89d\nda39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Hashes shorter than 16 characters get leading zeros: 'abc' gains 13 and the 15-character one
// gains a single zero. Empty and NULL values mean that there is no hash, so they must not turn
// into 16 zeros.
TEST_F(SchemaTest, ShortOpenSubtitleHashesArePadded) {
    createFromBase();
    runThrough(31);
    exec(
        "INSERT INTO media_parts (id, open_subtitle_hash) VALUES (1, 'abc'), (2, '0123456789abcdef'), (3, ''), "
        "(4, NULL), (5, '123456789abcdef');");
    runThrough(32);
    EXPECT_EQ(query("select ifnull(open_subtitle_hash,'NULL') from media_parts order by id"),
              "0000000000000abc\n0123456789abcdef\n\nNULL\n0123456789abcdef");
}

// Table walks report progress after every 250th row only.
TEST_F(SchemaTest, TableWalksReportProgressEvery250Rows) {
    struct Case {
        // 1-based number of the entry whose walk is measured; the library is first brought to the
        // entry before it.
        std::size_t entry;
        // Selects from seq, which is not a table but the recursive query put in front of this text
        // when it is executed.
        const char* rows;
    };
    const Case cases[] = {
        {22, "INSERT INTO media_parts (id, file) SELECT n, 'f' || n FROM seq;"},
        {31, "INSERT INTO metadata_items (id, guid) SELECT n, 'g' || n FROM seq;"},
        {32, "INSERT INTO media_parts (id, open_subtitle_hash) SELECT n, 'ab' FROM seq;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The cases share one library path, so the file of the previous case has to go before the
        // base can be created again.
        startOver();
        createFromBase();
        runThrough(c.entry - 1);
        // The recursive part stops at n = 600, giving the rows 1 to 600: enough for two reports
        // within the walk and a rest of 100 rows that triggers none.
        exec(std::string("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 600) ") + c.rows);
        // The earlier run has already added its own values, which would otherwise stand in front
        // of those compared below.
        progress.clear();
        runThrough(c.entry);
        // Row 250 of 600 gives 41.6 and row 500 gives 83.3, both cut to whole percents. The run
        // then closes with 100 twice.
        EXPECT_EQ(progress, (std::vector<uint32_t>{41, 83, 100, 100}));
    }
}

// The inserted rows name neither of the two columns, so the difference between the accounts comes
// from the migrations and not from the test data.
TEST_F(SchemaTest, AutoSelectIsSwitchedOffForAllButTheFirstAccount) {
    createFromBase();
    runThrough(33);
    exec("INSERT INTO accounts (id, name) VALUES (1, 'owner'), (2, 'guest');");
    runThrough(34);
    EXPECT_EQ(query("select auto_select_subtitle, auto_select_audio from accounts order by id"), "1|1\n0|0");
}

// A directory is bogus when its path is empty or its row is missing. The right one is found by the
// file's folder below the section's root path.
TEST_F(SchemaTest, PartsInBogusDirectoriesMoveToTheirFolder) {
    createFromBase();
    runThrough(36);
    // Parts 1 and 2 qualify, one through the empty path of directory 1 and one through the missing
    // directory 99. Part 3 stays because Brazil is a real directory, even if not the file's own.
    // Part 4 has no directory row for Zardoz to move to, part 5 was updated before September 2013,
    // and the media item of part 6 has no location to take a root from.
    exec(
        "INSERT INTO section_locations (id, library_section_id, root_path) VALUES (1, 1, '/media/films');"
        "INSERT INTO directories (id, library_section_id, path) VALUES (1, 1, ''), (2, 1, 'Alien'), (3, 1, 'Brazil');"
        "INSERT INTO media_items (id, section_location_id, library_section_id) VALUES (1, 1, 1), (2, NULL, 1);"
        "INSERT INTO media_parts (id, directory_id, media_item_id, file, updated_at) VALUES "
        "(1, 1, 1, '/media/films/Alien/alien.mkv', '2013-09-01 08:00:00'),"
        "(2, 99, 1, '/media/films/Alien/alien2.mkv', '2014-01-01 00:00:00'),"
        "(3, 3, 1, '/media/films/Alien/x.mkv', '2014-01-01 00:00:00'),"
        "(4, 1, 1, '/media/films/Zardoz/z.mkv', '2014-01-01 00:00:00'),"
        "(5, 1, 1, '/media/films/Alien/old.mkv', '2013-08-31 23:59:59'),"
        "(6, 1, 2, '/media/films/Alien/nolocation.mkv', '2014-01-01 00:00:00');");
    runThrough(37);
    ASSERT_EQ(recordedCount(), 37);
    EXPECT_EQ(query("select directory_id from media_parts order by id"), "2\n2\n3\n1\n1\n1");
    // The message carries the old and the new ID. 99 belongs to part 2 alone, so one line is
    // expected.
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Found directory ID 99, correct one was ID 2."), 1u);
}

// A slash left unencoded at the start of the last component shows up as a doubled slash. The
// repair encodes it as %2F, but only at that one place in the uri.
TEST_F(SchemaTest, DoubledSlashSyncUrisAreReencoded) {
    createFromBase();
    runThrough(38);
    // Split at the slashes, row 1 has an empty fifth piece with text after it, which is the broken
    // form. In row 3 the empty piece comes one later, and in row 4 nothing follows it, so both
    // stay. Row 5 shows that the text is decoded before it is encoded: the space becomes %20,
    // while %25 does not grow into %2525.
    exec(
        "INSERT INTO synchronization_files (id, item_uri) VALUES "
        "(1, 'library://x/item//library%2Fmetadata%2F5'), (2, 'a/b/c'), (3, 'library://x/item/y//z'), "
        "(4, 'a/b/c/d/'), (5, 'library://x/item//a b%25');");
    runThrough(39);
    EXPECT_EQ(query("select item_uri from synchronization_files order by id"),
              "library://x/item/%2Flibrary%2Fmetadata%2F5\na/b/c\nlibrary://x/item/y//z\na/b/c/d/\n"
              "library://x/item/%2Fa%20b%25");
}

// A season takes the latest time among its episodes and a show the latest below it, separately for
// each account.
TEST_F(SchemaTest, LastViewedTimesClimbToSeasonsAndShows) {
    createFromBase();
    runThrough(40);
    // For account 1, e2 is later than e1 and so sets the time of season and show. Season2 has only
    // e3, which has no time, and must get no row. The existing season row with 4 views and an
    // older time shows what happens to old values.
    exec(
        "INSERT INTO metadata_items (id, metadata_type, parent_id, guid) VALUES (1, 2, NULL, 'show'), "
        "(2, 3, 1, 'season'), (3, 4, 2, 'e1'), (4, 4, 2, 'e2'), (5, 3, 1, 'season2'), (6, 4, 5, 'e3');"
        "INSERT INTO metadata_item_settings (account_id, guid, view_count, last_viewed_at) VALUES "
        "(1, 'e1', 3, '2014-01-01 10:00:00'), (1, 'e2', 1, '2014-01-02 11:00:00'), (1, 'e3', 1, NULL), "
        "(1, 'season', 4, '2013-01-01 00:00:00'), (2, 'e1', 1, '2014-02-02 00:00:00');");
    runThrough(41);
    ASSERT_EQ(recordedCount(), 41);
    // The view count of account 1's season is NULL and no longer 4, so the old row does not
    // survive with just a new time.
    EXPECT_EQ(query("select account_id, guid, ifnull(view_count,'NULL'), last_viewed_at from metadata_item_settings "
                    "where guid in ('show','season','season2') order by account_id, guid"),
              "1|season|NULL|2014-01-02 11:00:00\n1|show|NULL|2014-01-02 11:00:00\n"
              "2|season|NULL|2014-02-02 00:00:00\n2|show|NULL|2014-02-02 00:00:00");
}

// Both repairs read the account id into a plain value, for which soci throws when the column is
// NULL. Each must then fail as a whole instead of skipping the row.
TEST_F(SchemaTest, NullAccountFailsTheViewTreeRepairs) {
    for (std::size_t entry : {41u, 48u}) {
        SCOPED_TRACE(entry);
        startOver();
        createFromBase();
        runThrough(entry - 1);
        exec("INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES (NULL, 'x', 1);");
        runThrough(entry);
        // The failing entry is not recorded, so it stays pending for the next start.
        EXPECT_EQ(recordedCount(), static_cast<int>(entry - 1));
        EXPECT_GE(countLogs(LOG_LEVEL_ERROR, "Null value fetched and no indicator defined"), 1u) << errorLines();
        EXPECT_EQ(query("pragma integrity_check"), "ok");
    }
}

// Removing a repeated view also takes one off the view count, but the count does not fall below 1.
TEST_F(SchemaTest, RepeatedViewsWithin19SecondsAreRemoved) {
    createFromBase();
    runThrough(46);
    // The second view of 'g' comes 15 seconds after the first and is dropped; the third comes 25
    // seconds after that and stays. 'k' has six views one second apart, more than its recorded
    // count of 3.
    exec(
        "INSERT INTO metadata_item_views (account_id, guid, viewed_at) VALUES "
        "(1, 'g', '2014-05-01 10:00:00'), (1, 'g', '2014-05-01 10:00:15'), (1, 'g', '2014-05-01 10:00:40'),"
        "(1, 'h', '2014-05-01 10:00:00'), (1, 'h', '2014-05-01 10:00:05'),"
        "(1, 'k', '2014-05-01 11:00:00'), (1, 'k', '2014-05-01 11:00:01'), (1, 'k', '2014-05-01 11:00:02'),"
        "(1, 'k', '2014-05-01 11:00:03'), (1, 'k', '2014-05-01 11:00:04'), (1, 'k', '2014-05-01 11:00:05');"
        "INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES (1, 'g', 5), (1, 'h', 1), "
        "(1, 'k', 3);");
    runThrough(47);
    ASSERT_EQ(recordedCount(), 47);
    EXPECT_EQ(query("select guid, viewed_at from metadata_item_views where guid='g' order by id"),
              "g|2014-05-01 10:00:00\ng|2014-05-01 10:00:40");
    EXPECT_EQ(query("select guid, count(*) from metadata_item_views group by guid order by guid"), "g|2\nh|1\nk|1");
    // 'g' loses one view, 5 - 1 = 4. 'h' would reach 1 - 1 = 0 and 'k' 3 - 5 = -2, so both are
    // held at 1.
    EXPECT_EQ(query("select guid, view_count from metadata_item_settings order by guid"), "g|4\nh|1\nk|1");
}

TEST_F(SchemaTest, ViewsOfOneItemByTwoAccountsAreNoRepeats) {
    // Each account's only item is the same one: its views by the two accounts meet in the walk,
    // seconds apart or with the second account's earlier.
    for (const char* secondViewedAt : {"2014-05-01 10:00:05", "2014-05-01 09:00:00"}) {
        SCOPED_TRACE(secondViewedAt);
        startOver();
        createFromBase();
        runThrough(46);
        // A comparison that left out the account would take the second row for a repeat in the
        // first round, as it lies 5 seconds after the first. In the second round it lies an hour
        // before, a negative gap that is also under 19.
        exec(std::string("INSERT INTO metadata_item_views (account_id, guid, viewed_at) VALUES (1, 'g', '2014-05-01 10:00:00'), "
                         "(2, 'g', '") +
             secondViewedAt +
             "'), (2, 'g', '2014-05-02 10:00:00');"
             "INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES (1, 'g', 1), (2, 'g', 2);");
        runThrough(47);
        ASSERT_EQ(recordedCount(), 47);
        EXPECT_EQ(query("select account_id, count(*) from metadata_item_views group by account_id order by account_id"), "1|1\n2|2");
        // Counts are checked next to the rows because a repeat wrongly found would lower both.
        EXPECT_EQ(query("select account_id, view_count from metadata_item_settings order by account_id"), "1|1\n2|2");
    }
}

// The walk goes by id, and a later id need not carry a later time (the clock was put back, or
// the device crossed time zones: times are local). Only a view within 19 seconds of the one
// before it, on either side, repeats it.
TEST_F(SchemaTest, AViewRecordedAsEarlierThanThePreviousOneIsNoRepeat) {
    createFromBase();
    runThrough(46);
    // The second 'g' view lies ten hours before the first, so a signed difference would be below
    // 19 and wrongly drop it. The third follows 5 seconds later and is a true repeat. The second
    // 'h' view is 10 seconds earlier than the first, which is within the limit on the other side.
    exec(
        "INSERT INTO metadata_item_views (account_id, guid, viewed_at) VALUES "
        "(1, 'g', '2014-05-01 20:00:00'), (1, 'g', '2014-05-01 10:00:00'), (1, 'g', '2014-05-01 10:00:05'),"
        "(1, 'h', '2014-05-01 10:00:10'), (1, 'h', '2014-05-01 10:00:00');"
        "INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES (1, 'g', 3), (1, 'h', 2);");
    runThrough(47);
    ASSERT_EQ(recordedCount(), 47);
    EXPECT_EQ(query("select guid, viewed_at from metadata_item_views order by id"),
              "g|2014-05-01 20:00:00\ng|2014-05-01 10:00:00\nh|2014-05-01 10:00:10");
    // One repeat is removed from each item: 3 - 1 = 2 for 'g' and 2 - 1 = 1 for 'h'.
    EXPECT_EQ(query("select guid, view_count from metadata_item_settings order by guid"), "g|2\nh|1");
}

// Sums climb from episodes to the season and from there to the show, and they replace a count that
// is already stored.
TEST_F(SchemaTest, ViewCountsAreSummedIntoSeasonsAndShows) {
    createFromBase();
    runThrough(47);
    exec(
        "INSERT INTO metadata_items (id, metadata_type, parent_id, guid) VALUES (1, 2, NULL, 'show'), "
        "(2, 3, 1, 'season'), (3, 4, 2, 'e1'), (4, 4, 2, 'e2'), (5, 3, 1, 'season2'), (6, 4, 5, 'e3');"
        "INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES "
        "(1, 'e1', 3), (1, 'e2', 4), (1, 'e3', NULL), (1, 'show', 1);");
    runThrough(48);
    ASSERT_EQ(recordedCount(), 48);
    // The season gets 3 + 4 = 7. The show also ends at 7 and not 8, so its old count of 1 is not
    // added in. Season2 has no counted episode and gets no row.
    EXPECT_EQ(query("select guid, view_count from metadata_item_settings where guid in ('show','season','season2') "
                    "order by guid"),
              "season|7\nshow|7");
}

// A count that is not a whole number makes entry 48 fail instead of being rounded into the sum.
TEST_F(SchemaTest, FractionalViewCountFailsTheSum) {
    createFromBase();
    runThrough(47);
    exec(
        "INSERT INTO metadata_items (id, metadata_type, parent_id, guid) VALUES (2, 3, NULL, 'season'), "
        "(3, 4, 2, 'e1');"
        "INSERT INTO metadata_item_settings (account_id, guid, view_count) VALUES (1, 'e1', 1.5);");
    // Running as far as 55 also shows that entries 49 to 55 are held back by the failure of 48.
    runThrough(55);
    EXPECT_EQ(recordedCount(), 47);
    EXPECT_EQ(query("select count(*) from metadata_item_settings where guid='season'"), "0");
}

// Entry 52 has to work on libraries that lost the table; dropping it by hand sets up that state.
TEST_F(SchemaTest, SyncedItemsTableIsRecreatedWhenMissing) {
    createFromBase();
    runThrough(51);
    exec("DROP TABLE synced_metadata_items;");
    runThrough(52);
    EXPECT_EQ(recordedCount(), 52);
    // Matching on tbl_name counts the table together with the objects that belong to it, such as
    // its indexes, so a table restored without them would fail here.
    EXPECT_EQ(query("select count(*) from sqlite_master where tbl_name='synced_metadata_items'"), "8");
}

// The update time wins even when the add time is earlier, as in item 1. Item 3 keeps the time it
// has, and item 4 has no source and stays NULL without failing the entry.
TEST_F(SchemaTest, MissingCreationTimesComeFromUpdateThenAddTimes) {
    createFromBase();
    runThrough(53);
    exec(
        "INSERT INTO metadata_items (id, created_at, updated_at, added_at) VALUES "
        "(1, NULL, '2014-01-01 00:00:00', '2013-01-01 00:00:00'), (2, NULL, NULL, '2013-02-02 00:00:00'), "
        "(3, '2012-03-03 00:00:00', '2014-01-01 00:00:00', NULL), (4, NULL, NULL, NULL);");
    runThrough(54);
    EXPECT_EQ(query("select ifnull(created_at,'NULL') from metadata_items order by id"),
              "2014-01-01 00:00:00\n2013-02-02 00:00:00\n2012-03-03 00:00:00\nNULL");
}
