#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vorn::test;
using platform::NotFound;

TEST_F(SyncTest, SlotsAreGivenLowestFirstAndFreedSlotsReused) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mapping->registerServerWithIdentifier("s" + std::to_string(i)), i);
    auto s1 = serverFor(media, VNKDeviceType::Standard, "s1");
    mapping->setChangestampForServer(42, *s1);
    mapping->unregisterServer(*s1);
    EXPECT_FALSE(mapping->serverIsRegistered(*s1));
    EXPECT_EQ(mapping->changestampForServer(*s1), 42);
    EXPECT_EQ(mapping->registerServerWithIdentifier("s3"), 1);
    // A server that comes back starts from its kept changestamp.
    EXPECT_EQ(mapping->registerServer(*s1), 3);
    EXPECT_EQ(mapping->changestampForServer(*s1), 42);

    for (int i = 4; i < 15; ++i) EXPECT_EQ(mapping->registerServerWithIdentifier("s" + std::to_string(i)), i);
    EXPECT_TRUE(mapping->isFull());
    EXPECT_EQ(mapping->registerServerWithIdentifier("s15"), NotFound);
}

TEST_F(SyncTest, IdentifiersMoveIntoTheSlotsBlockAndBack) {
    ASSERT_EQ(mapping->registerServerWithIdentifier("other"), 0);
    ASSERT_EQ(mapping->registerServer(*server), 1);
    struct Case {
        int64_t original, mapped;
    };
    for (auto c : {Case{0, 2 * 268435456LL}, Case{5, 536870917LL}, Case{268435455, 805306367LL}}) {
        EXPECT_EQ(mapping->mappedIDForOriginalIDServer(c.original, *server), c.mapped);
        EXPECT_EQ(mapping->originalIDForMappedIDServer(c.mapped, *server), c.original);
        EXPECT_EQ(mapping->serverIdentifierForMappedID(c.mapped), "server-1");
    }
    // Another slot's identifier, and identifiers below the first block, are not this server's.
    EXPECT_EQ(mapping->originalIDForMappedIDServer(268435461, *server), NotFound);
    EXPECT_EQ(mapping->serverIdentifierForMappedID(100), std::nullopt);
    // The embedded server's identifiers pass unchanged both ways.
    auto embedded = serverFor(media, VNKDeviceType::Embedded, "local");
    EXPECT_EQ(mapping->mappedIDForOriginalIDServer(12, *embedded), 12);
    EXPECT_EQ(mapping->originalIDForMappedIDServer(12, *embedded), 12);
    // Slot 14 ends at 4,294,967,295 in 64-bit arithmetic.
    for (int i = 2; i < 15; ++i) mapping->registerServerWithIdentifier("x" + std::to_string(i));
    EXPECT_EQ(mapping->mappedIDForOriginalIDServerIdentifier(268435455, "x14"), 4294967295LL);
}

TEST_F(SyncTest, ChangeSetIdentifierColumnsAndURIsAreRemapped) {
    mapping->registerServerWithIdentifier("a");
    mapping->registerServerWithIdentifier("b");
    ASSERT_EQ(mapping->registerServer(*server), 2);
    auto change = VNKModel::modelWithXMLString<VNKDatabaseChange>(changeXML(
        3, {{"Add", "metadata_items", 1, "parent_id=\"7\" x:library_section_id=\"null\" title=\"12\""},
            {"Add", "play_queue_generators", 2, "uri=\"library://x/item/%2Flibrary%2Fmetadata%2F12%3Fgenre%3D5\" metadata_item_id=\"4\""},
            {"Add", "unlisted_table", 3, "metadata_item_id=\"4\""}}));
    ASSERT_TRUE(change);
    ASSERT_TRUE(client->mapDatabaseChangeIDsForServer(*change, *server));
    auto actions = change->actions();
    const int64_t base = 3 * 268435456LL;
    EXPECT_EQ(actions[0]->iden, base + 1);
    EXPECT_EQ(actions[0]->values().objectForKey("parent_id").stringValue(), std::to_string(base + 7));
    EXPECT_TRUE(actions[0]->values().objectForKey("library_section_id").isNull());
    EXPECT_EQ(actions[0]->values().objectForKey("title").stringValue(), "12");
    EXPECT_EQ(actions[1]->values().objectForKey("metadata_item_id").stringValue(), std::to_string(base + 4));
    EXPECT_EQ(actions[1]->values().objectForKey("uri").stringValue(),
              "library://x/item/%2Flibrary%2Fmetadata%2F" + std::to_string(base + 12) + "%3Fgenre%3D" + std::to_string(base + 5));
    // A table without identifier columns keeps its values; only its row id moves.
    EXPECT_EQ(actions[2]->iden, base + 3);
    EXPECT_EQ(actions[2]->values().objectForKey("metadata_item_id").stringValue(), "4");
}

TEST_F(SyncTest, URIRewriting) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"library://x/item/%2Flibrary%2Fmetadata%2F12%3Fgenre%3D5",
         "library://x/item/%2Flibrary%2Fmetadata%2F268435468%3Fgenre%3D268435461"},
        {"library://x/directory/%2Flibrary%2Fsections%2F3%2Fall%3Ftype%3D1",
         "library://x/directory/%2Flibrary%2Fsections%2F268435459%2Fall%3Ftype%3D1"},
        // Without a query the URI stays exactly as it came.
        {"library://x/item/%2Flibrary%2Fmetadata%2F12", "library://x/item/%2Flibrary%2Fmetadata%2F12"},
        {"library://x/item/%2Fother%2F12%3Factor%3D2", "library://x/item/%2Fother%2F12%3Factor%3D268435458"},
        // Lists of rows, as a smart playlist's filter or a choice of items names them: every row of
        // the list moves, not just the first nor none.
        {"library://x/directory/%2Flibrary%2Fsections%2F3%2Fall%3Fgenre%3D5%2C7",
         "library://x/directory/%2Flibrary%2Fsections%2F268435459%2Fall%3Fgenre%3D268435461%252C268435463"},
        {"library://x/directory/%2Flibrary%2Fmetadata%2F12%2C13%3Fcollection%3D4",
         "library://x/directory/%2Flibrary%2Fmetadata%2F268435468%2C268435469%3Fcollection%3D268435460"},
        // A filter's key with its operator or its kind of item still names rows.
        {"library://x/directory/%2Flibrary%2Fsections%2F3%2Fall%3Fgenre%21%3D5",
         "library://x/directory/%2Flibrary%2Fsections%2F268435459%2Fall%3Fgenre%21%3D268435461"},
        {"library://x/directory/%2Flibrary%2Fsections%2F3%2Fall%3Fshow.genre%3D5%26episode.title%3D7",
         "library://x/directory/%2Flibrary%2Fsections%2F268435459%2Fall%3Fshow.genre%3D268435461%26episode.title%3D7"},
        // Not a list of rows: kept as it came.
        {"library://x/directory/%2Flibrary%2Fsections%2F3%2Fall%3Fgenre%3D5%2Cx",
         "library://x/directory/%2Flibrary%2Fsections%2F268435459%2Fall%3Fgenre%3D5%252Cx"},
    };
    for (auto& c : cases) EXPECT_EQ(client->mapURIForServer(c.in, *server), c.out) << c.in;
}

// A server's pass acknowledges its page while the run gives the next server its slot: neither
// change may write back a copy that lacks the other, or a slot or a changestamp is lost.
TEST_F(SyncTest, SlotsAndChangestampsChangedAtOnceAreAllKept) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    std::atomic<bool> go{false};
    std::thread acknowledging([&] {
        while (!go.load()) std::this_thread::yield();
        for (int64_t stamp = 1; stamp <= 200; ++stamp) mapping->setChangestampForServer(stamp, *server);
    });
    go = true;
    for (int i = 1; i < 15; ++i) mapping->registerServerWithIdentifier("s" + std::to_string(i));
    acknowledging.join();
    EXPECT_EQ(mapping->allServerIdentifiers().size(), 15u);
    EXPECT_EQ(mapping->changestampForServer(*server), 200);
    EXPECT_EQ(mapping->indexForServer(*server), 0);
}

// A slot is given only once it is stored: rows written into a slot the next start does not know
// would be taken for the rows of whichever server gets that slot then.
TEST_F(SyncTest, ASlotThatCannotBeStoredIsNotGiven) {
    ASSERT_EQ(mapping->registerServerWithIdentifier("first"), 0);
    const auto file = *storage->pathForFileWithName(VNKSyncServerMappingsFileName);
    std::filesystem::remove(file);
    // The file's place is taken, as a full disk or a failing write would leave it.
    std::filesystem::create_directories(file + "/taken");
    EXPECT_EQ(mapping->registerServer(*server), NotFound);
    EXPECT_FALSE(mapping->serverIsRegistered(*server));
    EXPECT_EQ(mapping->allServerIdentifiers(), std::vector<std::string>{"first"});

    std::filesystem::remove_all(file);
    EXPECT_EQ(mapping->registerServer(*server), 1);
    auto reread = VNKSyncServerMappingManager::initWithStorageController(storage);
    EXPECT_EQ(reread->indexForServer(*server), 1);
    EXPECT_EQ(reread->indexForServerWithIdentifier("first"), 0);
}
