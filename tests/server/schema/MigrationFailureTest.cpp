// A failing migration is rolled back whole, blocks the later ones and leaves a sound file;
// swallowed errors are only the expected ones.
#include "tests/server/schema/SchemaTestSupport.h"

#include <soci/soci.h>

using namespace vorn::server;
using namespace vorn::test;

// Provokes failures with a clashing table, a NULL value or a dropped table, then reads
// schema_migrations and sqlite_master to see how far the run came. A failed run does not throw
// into the test, so the outcome is taken from the recorded entries and the log. The later tests
// call executeTolerating directly on a session of their own, where an open transaction is part of
// the contract.
TEST_F(SchemaTest, TimelineTableAlreadyPresentBlocksEveryMigration) {
    // The extra SQL runs after the base schema, so the table is there before the first entry tries
    // to create it.
    createFromBase("CREATE TABLE library_timeline_entries (id integer primary key);");
    runThrough(all.size());
    EXPECT_EQ(recordedCount(), 0);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception thrown during migrations, aborting"), 1u);
    // An aborted run still ends its progress at 100, so an observer waiting for that value is not
    // left hanging.
    EXPECT_EQ(progress.back(), 100u);
    // Entry 2 was never attempted: media_streams does not exist.
    EXPECT_EQ(query("select count(*) from sqlite_master where name='media_streams'"), "0");
    EXPECT_EQ(query("pragma integrity_check"), "ok");

    // The next start meets the same wall.
    runThrough(all.size());
    EXPECT_EQ(recordedCount(), 0);
}

TEST_F(SchemaTest, NullGuidFailsEntry31WholeAndRetriesAtNextStart) {
    createFromBase();
    runThrough(30);
    // Row 1 is valid and row 2 is not, so the entry has work to undo when it reaches the NULL.
    exec("INSERT INTO metadata_items (id, guid) VALUES (1, 'a'), (2, NULL);");
    runThrough(all.size());

    EXPECT_EQ(recordedCount(), 30);
    EXPECT_GE(countLogs(LOG_LEVEL_ERROR, "Null value not allowed for this type"), 1u);
    // The ALTER and CREATE INDEX of the failed step are gone with it.
    EXPECT_EQ(query("select count(*) from pragma_table_info('metadata_items') where name='hash'"), "0");
    EXPECT_EQ(query("select count(*) from sqlite_master where name='index_metadata_items_on_hash'"), "0");
    EXPECT_EQ(query("pragma integrity_check"), "ok");

    // Only the data is mended. Entry 31 can then add its column and index again because the
    // rollback removed them.
    exec("UPDATE metadata_items SET guid='b' WHERE id=2");
    databasetesting::resetDatabase();
    runThrough(all.size());
    // The second start picks up at entry 31 and records the remaining 30.
    EXPECT_EQ(recordedCount(), 60);
    EXPECT_EQ(query("select hash from metadata_items where id=1"), "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8");
}

// Entries 28 to 35 are the eight pending ones: 28 to 31 succeed and keep their records, 32 fails,
// and 33 to 35 are not tried.
TEST_F(SchemaTest, FifthOfEightPendingFailsLeavesFourRecorded) {
    createFromBase();
    runThrough(27);
    exec("DROP TABLE media_parts;");  // entry 32, the fifth pending, reads it
    // Without this, the last value checked below could be left over from the run through entry 27.
    progress.clear();
    runThrough(35);
    EXPECT_EQ(recordedCount(), 31);
    EXPECT_TRUE(recorded(31));
    EXPECT_FALSE(recorded(32));
    EXPECT_FALSE(recorded(33));
    EXPECT_EQ(query("select count(*) from sqlite_master where name='cloudsync_files'"), "0");
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_EQ(query("pragma integrity_check"), "ok");
}

// By default a missing table or index is tolerated; an object that already exists is tolerated
// only when the caller asks for it.
TEST_F(SchemaTest, OnlyMissingObjectErrorsAreSwallowed) {
    createFromBase();
    Database db;
    // executeTolerating needs an open transaction, because it checks after a swallowed error that
    // the transaction is still there.
    DATABASE_TRANSACTION_BEGIN(db)
    EXPECT_NO_THROW(MigrationSupport::executeTolerating(db, "DROP TABLE no_such_thing"));
    EXPECT_NO_THROW(MigrationSupport::executeTolerating(db, "DROP INDEX 'no_such_index'"));
    // SQLite can roll back a transaction on its own after some errors. The two swallowed ones must
    // not have done so, or later statements would run outside it.
    EXPECT_TRUE(MigrationSupport::transactionIsOpen(db));
    // Anything else still fails the step.
    EXPECT_THROW(MigrationSupport::executeTolerating(db, "DROP TABLE sqlite_master"), soci::soci_error);
    // The same statement is run twice: the existing column is an error here and is accepted in the
    // next call, so the extra argument makes the difference.
    EXPECT_THROW(MigrationSupport::executeTolerating(db, "ALTER TABLE 'accounts' ADD 'name' varchar(255)"), soci::soci_error);
    EXPECT_NO_THROW(MigrationSupport::executeTolerating(db, "ALTER TABLE 'accounts' ADD 'name' varchar(255)",
                                                        MigrationSupport::Tolerate::MissingOrExisting));
    EXPECT_NO_THROW(MigrationSupport::executeTolerating(db, "CREATE INDEX 'index_accounts_on_name' ON 'accounts' ('name')",
                                                        MigrationSupport::Tolerate::MissingOrExisting));
    DATABASE_TRANSACTION_END()
}

// A step whose transaction has vanished must not go on, even if the error itself is one that may
// be ignored.
TEST_F(SchemaTest, SwallowedErrorWithoutAnOpenTransactionFailsTheStep) {
    createFromBase();
    Database db;
    ASSERT_FALSE(MigrationSupport::transactionIsOpen(db));
    // The message is examined because soci's own error is a runtime_error too, so the type alone
    // would not tell the two failures apart.
    try {
        MigrationSupport::executeTolerating(db, "DROP TABLE no_such_thing");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Transaction lost after ignored error"), std::string::npos);
    }
}

// Both entries add the same column. Thirteen records show that the clash did not fail the later
// one.
TEST_F(SchemaTest, EntryThirteenToleratesWhatEntryTenAlreadyAdded) {
    createFromBase();
    runThrough(13);
    EXPECT_EQ(recordedCount(), 13);
    EXPECT_EQ(query("select count(*) from pragma_table_info('directories') where name='deleted_at'"), "1");
}
