// The shipped seed against base plus migrations, fresh starts and upgrades.
#include "SchemaTestSupport.h"

#include <set>

using namespace schematest;

namespace {

const std::string kSeedPath = VORN_GENERATED_SEED;

std::vector<std::string> recordedInRunOrder(const std::string& file)
{
    std::vector<std::string> out;
    std::stringstream rows(queryRaw(file, "select version from schema_migrations order by rowid"));
    for (std::string line; std::getline(rows, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST_F(SchemaTest, RegistryHasFiftyFiveDistinctVersionsInItsOwnOrder)
{
    ASSERT_EQ(all.size(), 55u);
    std::set<std::string> versions;
    for (const auto& m : all) {
        EXPECT_EQ(m->version().size(), 14u);
        versions.insert(m->version());
    }
    EXPECT_EQ(versions.size(), 55u);
    // Registry order differs from version order in exactly two places.
    EXPECT_EQ(all[13]->version(), "20110409010721");
    EXPECT_EQ(all[14]->version(), "20110403060904");
    EXPECT_EQ(all[49]->version(), "20140617214540");
    EXPECT_GT(all[48]->version(), all[49]->version());
    int optimizing = 0;
    for (const auto& m : all)
        optimizing += m->needsOptimize() ? 1 : 0;
    EXPECT_EQ(optimizing, 23);
}

TEST_F(SchemaTest, BasePlusAllMigrationsEqualsTheGeneratedSeed)
{
    createFromBase();
    runThrough(all.size());
    EXPECT_EQ(recordedCount(), 55);
    EXPECT_EQ(query("pragma integrity_check"), "ok");
    EXPECT_FALSE(schemaDump(libraryPath()).empty());
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
    EXPECT_EQ(queryRaw(kSeedPath, "select count(*) from schema_migrations"), "55");
    EXPECT_EQ(queryRaw(kSeedPath, "select count(*) from sqlite_master where name='library_timeline_entries'"), "1");
}

TEST_F(SchemaTest, StartingOnTheGeneratedSeedRunsNoMigration)
{
    setResourcesDirectoryForTests(std::filesystem::path(kSeedPath).parent_path().string());
    DatabaseMigrations::instance()->setMigrations(all);
    DatabaseMigrations::instance()->run();

    EXPECT_TRUE(statusTexts.empty());
    EXPECT_EQ(progress, std::vector<uint32_t>{100});
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Running migration "), 0u);
    EXPECT_EQ(recordedCount(), 55);
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
}

// Libraries recorded up to an earlier entry end with the same schema as a fresh one.
TEST_F(SchemaTest, UpgradingFromAnEarlierEntryEndsWithTheSeedSchema)
{
    for (std::size_t upTo : {0u, 13u, 21u, 31u, 49u, 54u}) {
        SCOPED_TRACE(upTo);
        startOver();
        createFromBase();
        runThrough(upTo);
        ASSERT_EQ(recordedCount(), static_cast<int>(upTo));

        runThrough(all.size());
        EXPECT_EQ(recordedCount(), 55);
        EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
    }
}

TEST_F(SchemaTest, OrderQuirksRunInRegistryOrder)
{
    createFromBase();
    runThrough(13);
    runThrough(15);
    std::vector<std::string> order = recordedInRunOrder(libraryPath());
    ASSERT_EQ(order.size(), 15u);
    EXPECT_EQ(order[13], "20110409010721"); // entry 14 first, although its version is later
    EXPECT_EQ(order[14], "20110403060904");

    runThrough(49);
    runThrough(55);
    order = recordedInRunOrder(libraryPath());
    ASSERT_EQ(order.size(), 55u);
    EXPECT_EQ(order[49], "20140617214540"); // entry 50 after 49, although earlier by version
}

TEST_F(SchemaTest, UnknownRecordedVersionIsIgnored)
{
    createFromBase("INSERT INTO schema_migrations (version) VALUES ('20991231235959');");
    runThrough(all.size());
    EXPECT_EQ(recordedCount(), 56);
    EXPECT_EQ(schemaDump(libraryPath()), schemaDump(kSeedPath));
}
