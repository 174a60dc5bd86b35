#include <gtest/gtest.h>
#include <soci/soci.h>

#include <memory>

#include "server/Library/LibraryFixups.h"
#include "server/database/DatabaseFixups.h"
#include "server/runtime/ServerEventManager.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Section 1 lacks a uuid; item 1 lacks a hash and a guid. Items 10-12 are transient (section
// -2): 10 is in a play queue, 11 is a generator's item, 12 is used by nothing. Tag 7's only
// tagging belongs to an item that no longer exists.
class LibraryFixupsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        registerLibraryFixups();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a',NULL),(2,'Kept',1,'a','kept');"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, hash, title) values "
            "(1,1,1,NULL,NULL,'No hash'),(2,1,1,'g2','h2','Hashed'),"
            "(10,-2,1,'t10','x','Queued'),(11,-2,1,'t11','x','Generated'),(12,-2,1,'t12','x','Unused');"
            "insert into media_items (id, library_section_id, metadata_item_id) values (10,-2,10),(11,-2,11),(12,-2,12);"
            "insert into media_parts (id, media_item_id, file) values (12,12,'/tmp/unused.mkv');"
            "insert into play_queue_items (play_queue_id, metadata_item_id) values (1,10);"
            "insert into play_queue_generators (metadata_item_id, created_at, updated_at) values (11,'2015-01-01','2015-01-01');"
            "insert into tags (id, tag, tag_type) values (7,'Orphan',1),(8,'Used',1);"
            "insert into taggings (metadata_item_id, tag_id) values (999,7),(2,8);"
            "delete from sync_schema_versions;");
    }
};

TEST_F(LibraryFixupsTest, StartupRepairsSectionsHashesTransientItemsAndSyncVersionOnce) {
    auto* bus = ServerEventManager::GetSingleton();
    bus->subscribe(ServerEvents::kServerStartup, DatabaseFixups::GetSingleton());
    bus->fireServerStartup();
    bus->fireServerStartup();

    EXPECT_EQ(log.count("Running database fix-ups."), 1);
    EXPECT_EQ(query("select length(uuid) from library_sections order by id"), "36\n4");
    // The SHA-1 of the empty text, for the item without guid.
    EXPECT_EQ(query("select hash from metadata_items where id=1"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(query("select hash from metadata_items where id=2"), "h2");
    EXPECT_EQ(query("select id from metadata_items where library_section_id=-2 order by id"), "10\n11");
    EXPECT_EQ(query("select count(*) from media_parts where id=12"), "0");
    EXPECT_EQ(query("select version, changed_at from sync_schema_versions"), "0|0");
    // Orphaned tags wait for an optimization.
    EXPECT_EQ(query("select count(*) from tags where id=7"), "1");

    DatabaseFixups::GetSingleton()->run(0);
    EXPECT_EQ(query("select count(*) from sync_schema_versions"), "1");
}

// Rows written by hand or by old imports may carry ids outside the usual range; a repair gives
// them their uuid in place and never copies them into new sections.
TEST_F(LibraryFixupsTest, SectionsWithOddIdsGetTheirUuidInPlace) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (0,'Zero',1,'a',NULL),(-5,'Negative',1,'a',NULL);");
    DatabaseFixups::GetSingleton()->run(0);
    DatabaseFixups::GetSingleton()->run(0);
    EXPECT_EQ(query("select id, name, length(uuid) from library_sections order by id"), "-5|Negative|36\n0|Zero|36\n1|Films|36\n2|Kept|4");
}

TEST_F(LibraryFixupsTest, AFailedStartupRepairIsLoggedAndDoesNotEscapeTheStartupEvent) {
    auto* bus = ServerEventManager::GetSingleton();
    bus->subscribe(ServerEvents::kServerStartup, DatabaseFixups::GetSingleton());
    // The registry outlives the test: the repair fails on its first run only.
    auto failed = std::make_shared<bool>(false);
    DatabaseFixups::GetSingleton()->addFixup(0, "FailsOnce", [failed](Database& db) {
        if (*failed) return;
        *failed = true;
        db.session() << "select id from no_such_table";
    });

    // The start-up event is fired on the thread that runs the server's connections.
    EXPECT_NO_THROW(bus->fireServerStartup());
    EXPECT_TRUE(*failed);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Database fix-ups failed: "), 1u);
    // The repairs before the failing one are kept.
    EXPECT_EQ(query("select length(uuid) from library_sections where id=1"), "36");
}

TEST_F(LibraryFixupsTest, OptimizationPhaseDropsOrphanedTaggingsThenTheirTags) {
    DatabaseFixups::GetSingleton()->run(1);
    EXPECT_EQ(query("select id from tags order by id"), "8");
    EXPECT_EQ(query("select metadata_item_id from taggings"), "2");
    // Phase 1 touches nothing of phase 0.
    EXPECT_EQ(query("select count(*) from metadata_items where library_section_id=-2"), "3");
}

}  // namespace
}  // namespace vorn::test
