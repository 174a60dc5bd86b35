// The shipped seed against base plus migrations, fresh starts and upgrades.
#include "tests/server/schema/SchemaTestSupport.h"

#include <set>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Compares the schema reached by base plus migrations with the generated seed, from a fresh start
// and from several earlier entries. schemaDump reduces a library to the names and SQL text of its
// objects, so a difference in the wording of a statement counts as a difference in schema. The
// remaining tests pin what this rests on: the registry's order, the columns the base must offer
// and the keys of the seed's tables.
const std::string kSeedPath = VORN_GENERATED_SEED;

// The rowid follows the order of insertion, and so the order in which entries ran. Sorting by
// version would hide the two places where the orders differ.
std::vector<std::string> recordedInRunOrder(const std::string& file) {
    std::vector<std::string> out;
    std::stringstream rows(querySql(file, "select version from schema_migrations order by rowid"));
    for (std::string line; std::getline(rows, line);) out.push_back(line);
    return out;
}

}  // namespace

// 55 inherited entries, then our own.
TEST_F(SchemaTest, RegistryHasSixtyDistinctVersionsInItsOwnOrder) {
    ASSERT_EQ(all.size(), 60u);
    std::set<std::string> versions;
    for (const auto& m : all) {
        // With equal length, comparing versions as text gives the same result as comparing them as
        // numbers.
        EXPECT_EQ(m->version().size(), 14u);
        versions.insert(m->version());
    }
    EXPECT_EQ(versions.size(), 60u);
    // Registry order differs from version order in exactly two places.
    EXPECT_EQ(all[13]->version(), "20110409010721");
    EXPECT_EQ(all[14]->version(), "20110403060904");
    EXPECT_EQ(all[49]->version(), "20140617214540");
    // Index 49 is entry 50, which has an earlier version than the entry before it.
    EXPECT_GT(all[48]->version(), all[49]->version());
    int optimizing = 0;
    for (const auto& m : all) optimizing += m->needsOptimize() ? 1 : 0;
    EXPECT_EQ(optimizing, 24);
    // From the last inherited entry on, each version must be later than the one before.
    EXPECT_GT(all[55]->version(), all[54]->version());
    EXPECT_GT(all[56]->version(), all[55]->version());
    EXPECT_GT(all[57]->version(), all[56]->version());
    EXPECT_GT(all[58]->version(), all[57]->version());
    EXPECT_GT(all[59]->version(), all[58]->version());
}

TEST_F(SchemaTest, BasePlusAllMigrationsEqualsTheGeneratedSeed) {
    createFromBase();
    runThrough(all.size());
    EXPECT_EQ(recordedCount(), 60);
    EXPECT_EQ(query("pragma integrity_check"), "ok");
    // Two empty dumps would be equal, so the comparison below proves something only if this one
    // has content.
    EXPECT_FALSE(schemaDump(libraryPath()).empty());
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
    EXPECT_EQ(querySql(kSeedPath, "select count(*) from schema_migrations"), "60");
    EXPECT_EQ(querySql(kSeedPath, "select count(*) from sqlite_master where name='library_timeline_entries'"), "1");
}

TEST_F(SchemaTest, StartingOnTheGeneratedSeedRunsNoMigration) {
    // No base library is created here. The start finds none and takes the seed from the resources
    // directory, which is pointed at the seed's folder.
    setResourcesDirectory(std::filesystem::path(kSeedPath).parent_path().string());
    DatabaseMigrations::instance()->setMigrations(all);
    DatabaseMigrations::instance()->run(observers());

    EXPECT_TRUE(statusTexts.empty());
    // With nothing pending, a run reports a single 100 and no status text.
    EXPECT_EQ(progress, std::vector<uint32_t>{100});
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Running migration "), 0u);
    EXPECT_EQ(recordedCount(), 60);
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
}

// Libraries recorded up to an earlier entry end with the same schema as a fresh one.
TEST_F(SchemaTest, UpgradingFromAnEarlierEntryEndsWithTheSeedSchema) {
    // 0 is the bare base, 13 and 49 stop right before the two order quirks, and 55 to 59 cover a
    // stop before each of the last five entries.
    for (std::size_t upTo : {0u, 13u, 21u, 31u, 49u, 54u, 55u, 56u, 57u, 58u, 59u}) {
        SCOPED_TRACE(upTo);
        startOver();
        createFromBase();
        runThrough(upTo);
        ASSERT_EQ(recordedCount(), static_cast<int>(upTo));

        runThrough(all.size());
        EXPECT_EQ(recordedCount(), 60);
        EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
    }
}

TEST_F(SchemaTest, OrderQuirksRunInRegistryOrder) {
    createFromBase();
    runThrough(13);
    // Entries 14 and 15 must be pending in the same run; run one at a time, their order would be
    // set by the test.
    runThrough(15);
    std::vector<std::string> order = recordedInRunOrder(libraryPath());
    ASSERT_EQ(order.size(), 15u);
    EXPECT_EQ(order[13], "20110409010721");  // entry 14 first, although its version is later
    EXPECT_EQ(order[14], "20110403060904");

    // Stopping at 49 leaves entry 50 pending although its version is earlier than the newest one
    // recorded. A runner that compared with the highest version would skip it.
    runThrough(49);
    runThrough(55);
    order = recordedInRunOrder(libraryPath());
    ASSERT_EQ(order.size(), 55u);
    EXPECT_EQ(order[49], "20140617214540");  // entry 50 after 49, although earlier by version
}

TEST_F(SchemaTest, UnknownRecordedVersionIsIgnored) {
    createFromBase("INSERT INTO schema_migrations (version) VALUES ('20991231235959');");
    runThrough(all.size());
    // The 60 entries of the registry plus the foreign one, which is neither removed nor a reason
    // to stop.
    EXPECT_EQ(recordedCount(), 61);
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
}

TEST_F(SchemaTest, BaseHoldsWhatTheMigrationsReadAndAlter) {
    createFromBase();
    // Columns are listed in one comma-separated string for each table and split below, so the
    // entries must hold no blanks.
    const std::pair<const char*, const char*> required[] = {
        {"schema_migrations", "version"},
        {"metadata_items",
         "id,guid,parent_id,library_section_id,metadata_type,index,originally_available_at,"
         "added_at,created_at,updated_at"},
        {"media_items", "id,metadata_item_id,section_location_id,library_section_id"},
        {"media_parts", "id,file,hash,open_subtitle_hash,size,directory_id,media_item_id,updated_at"},
        {"library_sections", "id,section_type,language,agent"},
        {"directories", "id,path,library_section_id"},
        {"section_locations", "id,root_path"},
        {"metadata_item_settings", "id,account_id,guid,view_count,view_offset,last_viewed_at,rating"},
        {"metadata_item_views", "id,account_id,guid,viewed_at"},
        {"accounts", "id"},
        {"tags", "tag_type,tag"},
        {"taggings", "id"},
        {"plugin_prefixes", "plugin_id"},
    };
    for (const auto& [table, columns] : required) {
        std::stringstream wanted(columns);
        for (std::string column; std::getline(wanted, column, ',');)
            EXPECT_EQ(query(std::string("select count(*) from pragma_table_info('") + table + "') where name='" + column + "'"), "1")
                << table << "." << column;
    }
    // The base must not have this table, since its presence makes the first entry fail.
    EXPECT_EQ(query("select count(*) from sqlite_master where name='library_timeline_entries'"), "0");
}

TEST_F(SchemaTest, SeedHoldsEveryTableTheSyncEngineWritesKeyedById) {
    for (const char* table : {"directories",
                              "library_sections",
                              "library_section_permissions",
                              "library_timeline_entries",
                              "media_items",
                              "media_item_settings",
                              "media_parts",
                              "media_part_settings",
                              "media_streams",
                              "metadata_items",
                              "metadata_item_accounts",
                              "metadata_item_settings",
                              "metadata_item_views",
                              "metadata_relations",
                              "play_queue_generators",
                              "play_queue_items",
                              "play_queues",
                              "section_locations",
                              "taggings",
                              "tags"}) {
        // In SQLite an id declared INTEGER and serving as the primary key is the rowid itself; pk
        // is 1 for the first column of the key.
        EXPECT_EQ(querySql(kSeedPath, std::string("select type, pk from pragma_table_info('") + table + "') where name='id'"), "INTEGER|1")
            << table;
    }
    // The version is the only column, so the order of runs can be read from the rowid alone.
    EXPECT_EQ(querySql(kSeedPath, "select count(*) from pragma_table_info('schema_migrations')"), "1");
}
