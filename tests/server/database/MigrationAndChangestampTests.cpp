/*
 * Runs database migrations and the changestamp allocator against small libraries built from SQL
 * seeds, then checks what they left behind. The migration tests write a seed, construct a Database
 * once, and hand the registry observers that append to vectors in the fixture. They then compare
 * those vectors, the version rows, the log counts and the session count with what is expected. The
 * allocator is a singleton whose state outlives a single test, so its fixture resets it before and
 * after each one. Seeds come before whatever opens the library, whether that is startDatabase() or
 * the allocator's initialize().
 */
#include "tests/server/database/DatabaseTestSupport.h"

#include "server/database/ChangestampAllocator.h"
#include "server/database/DatabaseMigrations.h"

#include <soci/soci.h>

#include <atomic>
#include <set>
#include <thread>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// A migration that creates a table named after its version (so its effect is visible) and
// can be told to fail after doing so.
struct TableMigration : DatabaseMigration {
    // The list of runs is borrowed from the fixture, so a migration must not outlive the fixture
    // that made it. Both flags are off by default, which gives a plain migration that succeeds.
    TableMigration(const std::string& version, std::vector<std::string>& ran, bool fails = false, bool optimize = false)
        : DatabaseMigration(version), ran(ran), fails(fails), optimize(optimize) {}

    bool needsOptimize() override { return optimize; }

    void run(Database& db) override {
        // The version is noted before any work is done, so a migration that fails is still listed
        // in ran. The failure test relies on this to see that the fifth was attempted.
        ran.push_back(version());
        db.session() << ("create table m_" + version() + " (a integer)");
        // Throwing only after the table exists gives the transaction something to undo; a throw
        // before it would prove nothing about rollback.
        if (fails) throw std::runtime_error("migration " + version() + " failed");
    }

    std::vector<std::string>& ran;
    bool fails;
    bool optimize;
};

class MigrationRunner : public DatabaseTest {
protected:
    // The first callback takes status texts and the second takes percentages. Both capture the
    // fixture by pointer, so the result is only usable while the test is alive.
    DatabaseMigrations::Observers observers() {
        return {[this](const std::string& s) { statuses.push_back(s); }, [this](uint32_t v) { progress.push_back(v); }};
    }

    std::shared_ptr<DatabaseMigration> migration(const std::string& version, bool fails = false, bool optimize = false) {
        return std::make_shared<TableMigration>(version, ran, fails, optimize);
    }

    // Ordering by rowid gives the versions in the order they were inserted, not sorted, so a test
    // can also check the order of recording. The rows come back joined by commas.
    std::string recorded() { return vorn::test::queryText(libraryPath(), "select version from schema_migrations order by rowid"); }

    // The table name repeats the "m_" prefix used by TableMigration::run; the two must stay alike
    // or each lookup would answer false.
    bool tableExists(const std::string& version) {
        return vorn::test::queryText(libraryPath(), "select count(*) from sqlite_master where name = 'm_" + version + "'") == "1";
    }

    // The Database is destroyed at the end of the body, so the test itself holds none when the
    // registry starts. Call it after the seed has been written.
    void startDatabase() { Database db; }

    std::vector<std::string> ran;
    std::vector<std::string> statuses;
    std::vector<uint32_t> progress;
};

}  // namespace

TEST_F(MigrationRunner, AppliesPendingInRegistryOrderWithProgress) {
    // The registry order is kept even where versions are not sorted; unknown versions are ignored.
    writeSeed(
        "INSERT INTO schema_migrations VALUES ('20100101000000');"
        "INSERT INTO schema_migrations VALUES ('19990101000000');");
    startDatabase();
    DatabaseMigrations registry(
        {migration("20100101000000"), migration("20110409010721"), migration("20110403060904"), migration("20110101000000")});
    // One of the four versions is already recorded, so three are pending and each is worth 100 / 3
    // = 33 in whole numbers. Progress goes 33, 66, 99, and the closing report makes up the lost
    // remainder with 100.
    registry.run(observers());

    EXPECT_EQ(ran, (std::vector<std::string>{"20110409010721", "20110403060904", "20110101000000"}));
    // The two seeded rows stay in front, including the one the registry does not know; new
    // versions are appended in the order they ran.
    EXPECT_EQ(recorded(), "20100101000000,19990101000000,20110409010721,20110403060904,20110101000000");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Updating library, please wait..."}));
    EXPECT_EQ(progress, (std::vector<uint32_t>{33, 66, 99, 100}));
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Running migration 20110409010721."), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Completed migration 20110101000000."), 1);
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);

    // A second start finds nothing to do: no status, one final 100.
    ran.clear();
    statuses.clear();
    progress.clear();
    registry.run(observers());
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(progress, (std::vector<uint32_t>{100}));
}

TEST_F(MigrationRunner, FailedMigrationLeavesNeitherChangesNorVersionAndStopsTheRun) {
    writeSeed();
    startDatabase();
    std::vector<std::shared_ptr<DatabaseMigration>> list;
    // The digit is appended to a 13-character prefix, so versions keep their 14 characters only
    // while i stays below 10. The fifth one fails.
    for (int i = 1; i <= 8; ++i) list.push_back(migration("2012000000000" + std::to_string(i), i == 5));
    DatabaseMigrations registry(list);
    registry.run(observers());

    // Five were attempted but four are recorded: the run stops at the failure, and versions six to
    // eight are never started.
    EXPECT_EQ(ran.size(), 5u);
    EXPECT_EQ(recorded(), "20120000000001,20120000000002,20120000000003,20120000000004");
    EXPECT_TRUE(tableExists("20120000000004"));
    // The fifth migration did create its table before throwing, so its absence shows that the
    // change was rolled back together with the version row.
    EXPECT_FALSE(tableExists("20120000000005"));
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception inside transaction (inside=1) (Library/DatabaseMigrations:"), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception thrown during migrations, aborting: migration 20120000000005 failed"), 1);
    // The closing 100 is reported even when the run was aborted, so an observer cannot take it as
    // a sign of success.
    EXPECT_EQ(progress.back(), 100u);
    // The exception must unwind both the transaction lock and the leased session; a leftover here
    // would affect later users of the database.
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "PRAGMA integrity_check"), "ok");

    // The next start retries from the fifth.
    ran.clear();
    // Index 4 is the fifth migration, now replaced by one with the same version that succeeds. The
    // first four are skipped because their versions were committed one by one before the failure.
    list[4] = migration("20120000000005");
    registry.setMigrations(list);
    registry.run(observers());
    EXPECT_EQ(ran, (std::vector<std::string>{"20120000000005", "20120000000006", "20120000000007", "20120000000008"}));
    EXPECT_TRUE(tableExists("20120000000008"));
}

TEST_F(MigrationRunner, OptimizingMigrationRunsAnalyzeAndVacuumAfterCommit) {
    writeSeed();
    startDatabase();
    // Only the first of the two asks for optimizing, so one analyze and one vacuum are expected,
    // and the second migration must still run afterwards.
    DatabaseMigrations registry({migration("20130000000001", false, true), migration("20130000000002")});
    registry.run(observers());
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Analyzing database."), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Vacuuming database."), 1);
    EXPECT_EQ(recorded(), "20130000000001,20130000000002");
    // The last migration reaches 100 itself; the closing report is made in every case.
    EXPECT_EQ(progress, (std::vector<uint32_t>{50, 100, 100}));
}

// A migration that drops much asks for a vacuum so that the library gets smaller: it must be
// smaller once the migrations are done, not only after later writes have filled the log.
TEST_F(MigrationRunner, OptimizingMigrationLeavesTheLibrarySmaller) {
    writeSeed(
        "CREATE TABLE bulk (b blob);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) INSERT INTO bulk SELECT randomblob(2000) FROM n;");
    startDatabase();
    // Measured once the library holds the bulk table: 4000 rows of 2000 random bytes, about 8 MB.
    // Measuring earlier would miss the data that the migration drops.
    const std::uintmax_t before = libraryFootprint();
    struct Dropping : DatabaseMigration {
        Dropping() : DatabaseMigration("20130000000003") {}
        bool needsOptimize() override { return true; }
        void run(Database& db) override { db.session() << "drop table bulk"; }
    };
    DatabaseMigrations registry({std::make_shared<Dropping>()});
    registry.run(observers());
    EXPECT_EQ(recorded(), "20130000000003");
    // Dropping a table in SQLite normally only marks its pages as free, so the file keeps its size
    // until a vacuum. The limit of a quarter leaves room for the rest of the schema and is far
    // below what the bulk rows took.
    EXPECT_LT(libraryFootprint(), before / 4);
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "PRAGMA integrity_check"), "ok");
}

TEST_F(MigrationRunner, ReportProgressMovesTheHookOnlyOnChange) {
    writeSeed();
    startDatabase();
    struct Walking : DatabaseMigration {
        Walking(DatabaseMigrations& registry) : DatabaseMigration("20140000000001"), registry(registry) {}
        void run(Database&) override {
            // Percentages are relative to the running migration. 0 maps to 33, which the first
            // migration has already reported, and 12 maps to 36, the same as 10, so neither calls
            // the observer again. 100 maps to 66, which also absorbs the runner's own report for
            // finishing this step.
            for (int percent : {0, 10, 12, 50, 100}) registry.reportProgress(percent);
        }
        DatabaseMigrations& registry;
    };
    // The registry has to exist before its list, because Walking keeps a reference to it.
    DatabaseMigrations registry;
    registry.setMigrations({migration("20140000000000"), std::make_shared<Walking>(registry), migration("20140000000002")});
    registry.run(observers());
    // Step 33: the walk inside the second gives 33 + 33*p/100 -> 33, 36, 36, 49, 66.
    EXPECT_EQ(progress, (std::vector<uint32_t>{33, 36, 49, 66, 99, 100}));
}

TEST_F(MigrationRunner, UnreadableVersionTableReachesTheCaller) {
    // Writes the seed file directly so that the version table holds nothing but a NULL row, which
    // cannot be fetched into a plain string.
    vorn::test::execRaw(seedPath,
                        "CREATE TABLE schema_migrations (version varchar(255));"
                        "INSERT INTO schema_migrations VALUES (NULL);");
    startDatabase();
    DatabaseMigrations registry({migration("20100101000000")});
    try {
        // Unlike an exception from a migration, which is logged and ends the run, a failure to
        // read the applied versions is passed on. It happens before any migration starts, so ran
        // stays empty.
        registry.run(observers());
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Null value fetched and no indicator defined.");
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);
}

TEST_F(DatabaseTest, RegistryInstanceHoldsTheLibraryList) {
    DatabaseMigrations* registry = DatabaseMigrations::instance();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry, DatabaseMigrations::instance());
}

namespace {

// Added to what writeSeed() creates by itself. metadata_items is not listed, though cases below
// insert into it, because the basic seed already has it. Several inserts name no columns, so the
// column order here matters to them.
constexpr const char* kChangestampTables =
    "CREATE TABLE synced_metadata_items (id integer, changed_at integer(8), first_packaged_at integer(8));"
    "CREATE TABLE synced_play_queue_generators (id integer, changed_at integer(8));"
    "CREATE TABLE synced_ancestor_items (id integer, changed_at integer(8));"
    "CREATE TABLE synced_library_sections (id integer, changed_at integer(8));"
    "CREATE TABLE play_queue_generators (id integer, changed_at integer(8));"
    "CREATE TABLE metadata_item_settings (id integer, changed_at integer(8));"
    "CREATE TABLE media_part_settings (id integer, changed_at integer(8));"
    "CREATE TABLE library_sections (id integer, changed_at integer(8));";

class Changestamps : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ChangestampAllocator::GetSingleton()->resetForTests();
    }
    void TearDown() override {
        // Reset before the base class tears down, in the reverse order of SetUp, so the next test
        // starts with an unseeded allocator.
        ChangestampAllocator::GetSingleton()->resetForTests();
        DatabaseTest::TearDown();
    }
};

}  // namespace

TEST_F(Changestamps, EmptyLibrarySeedsToZeroAndUnseededAnswersMinusOne) {
    writeSeed(kChangestampTables);
    ChangestampAllocator* allocator = ChangestampAllocator::GetSingleton();
    // Asking twice shows that the answer does not count up while unseeded, and the 1 after
    // initialize() shows that these calls used up no stamps.
    EXPECT_EQ(allocator->allocate(), -1);
    EXPECT_EQ(allocator->allocate(), -1);
    allocator->initialize();
    EXPECT_EQ(allocator->allocate(), 1);
    EXPECT_EQ(allocator->allocate(), 2);
}

TEST_F(Changestamps, SeedsFromTheLargestStoredStamp) {
    struct Case {
        const char* rows;
        // The first stamp expected after seeding: the largest stored number in any table plus one,
        // or 1 when no number is stored. SQLite sorts text and blobs above all numbers, so a plain
        // maximum would pick 'x' over 30 in the case with mixed types.
        int64_t next;
    } cases[] = {
        // Two-column tables take the larger column; 64-bit values stay exact.
        {"INSERT INTO metadata_items (id, changed_at) VALUES (1, 7);"
         "INSERT INTO synced_metadata_items VALUES (1, 5, 12);",
         13},
        // A column that is NULL in every row leaves the table's other column to count: rows
        // from before the stamp columns existed, saved since, carry no resources stamp.
        {"INSERT INTO synced_metadata_items VALUES (1, NULL, 500);"
         "INSERT INTO media_part_settings VALUES (1, 9);",
         501},
        {"INSERT INTO metadata_items (id, changed_at) VALUES (1, 30);"
         "INSERT INTO media_part_settings VALUES (1, 9);",
         31},
        {"INSERT INTO play_queue_generators VALUES (1, 6000000000);", 6000000001},
        {"INSERT INTO metadata_item_settings VALUES (1, NULL);", 1},
        // A stamp stored as text or as a blob (another program wrote the file) is no stamp: it
        // must not hide the numbers below it.
        {"INSERT INTO metadata_items (id, changed_at, resources_changed_at) VALUES (1, 30, 'x'), (2, '', 20);"
         "INSERT INTO media_part_settings VALUES (1, 9), (2, 'later');"
         "INSERT INTO synced_metadata_items VALUES (1, x'ff', 12);",
         31},
        // Section saves take stamps too: the next one after a restart must lie beyond them.
        {"INSERT INTO metadata_items (id, changed_at, resources_changed_at) VALUES (1, 7, 7);"
         "INSERT INTO library_sections VALUES (1, 40);",
         41},
    };
    for (const auto& c : cases) {
        // Each case needs a new library. The database is reset before its files are deleted, and
        // the old seed is removed so that rows of the previous case cannot raise the maximum.
        databasetesting::resetDatabase();
        std::filesystem::remove_all(getDatabasesDirectory());
        std::filesystem::remove(seedPath);
        writeSeed(std::string(kChangestampTables) + c.rows);
        ChangestampAllocator::GetSingleton()->resetForTests();
        ChangestampAllocator::GetSingleton()->initialize();
        EXPECT_EQ(ChangestampAllocator::GetSingleton()->allocate(), c.next) << c.rows;
    }
}

TEST_F(Changestamps, ConcurrentAllocationsAreDistinct) {
    writeSeed(kChangestampTables);
    ChangestampAllocator::GetSingleton()->initialize();
    // Sized before the threads start, so the references they capture stay valid. Each thread
    // appends to its own vector, and the allocator is the only thing they share.
    std::vector<std::vector<int64_t>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 1000; ++i) mine.push_back(ChangestampAllocator::GetSingleton()->allocate());
        });
    for (auto& t : threads) t.join();
    std::set<int64_t> all;
    for (const auto& mine : got) all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), 4000u);
    // 4000 different stamps with 4000 as the largest mean that 1 to 4000 were handed out without
    // gaps; a lost update would show as a smaller set.
    EXPECT_EQ(*all.rbegin(), 4000);
}

TEST_F(Changestamps, MissingTableRaisesTheDatabaseError) {
    // The basic seed lacks the changestamp tables, so seeding fails on a query and initialize()
    // lets the error through instead of starting from zero.
    writeSeed();
    EXPECT_THROW(ChangestampAllocator::GetSingleton()->initialize(), soci::soci_error);
}
