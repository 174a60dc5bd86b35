#include "tests/kit/sync/SyncTestSupport.h"

#include "kit/sync/VNKServerSyncOperation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

using namespace vorn::test;
using platform::foundation::Value;

namespace {

constexpr int64_t slot0 = 268435456;

std::string movieChanges() {
    return packageXML({
        changeXML(1, {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                      {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" x:parent_id=\"null\""}}),
        changeXML(2, {{"Add", "media_items", 7, "metadata_item_id=\"5\" library_section_id=\"1\" container=\"mp4\""},
                      {"Add", "media_parts", 9, "media_item_id=\"7\" size=\"1000\" meta:key=\"/library/parts/9/file.mp4\""}}),
    });
}

}  // namespace

TEST_F(SyncTest, PageLandsInTheServersSlotAndTheAcknowledgementIsKept) {
    media.script(packagePath(), ScriptedAnswer(200, movieChanges()));
    ASSERT_EQ(mapping->registerServer(*server), 0);

    PageResult page;
    runPage(page);
    ASSERT_FALSE(page.error);
    EXPECT_EQ(page.changes.size(), 2u);
    EXPECT_FALSE(page.more);
    ASSERT_EQ(requestCount("GET", packagePath()), 1u);
    auto get = requestsOf("GET", packagePath()).front();
    EXPECT_NE(get.query.find("changestamp=0"), std::string::npos);
    EXPECT_NE(get.query.find("limit=25"), std::string::npos);

    auto items = query("SELECT id, library_section_id, parent_id, title FROM metadata_items WHERE id >= ?", {Value(slot0)});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].objectForKey("id").intValue(), 268435461);
    EXPECT_EQ(items[0].objectForKey("library_section_id").intValue(), slot0 + 1);
    EXPECT_TRUE(items[0].objectForKey("parent_id").isNull());
    EXPECT_EQ(query("SELECT id FROM media_parts WHERE id = ? AND media_item_id = ?", {Value(slot0 + 9), Value(slot0 + 7)}).size(), 1u);
    // "meta:" facts never become columns.
    EXPECT_EQ(query("SELECT * FROM media_parts WHERE id = ?", {Value(slot0 + 9)})[0].objectForKey("key").isNil(), true);

    std::atomic<int> acks{0};
    platform::ErrorPtr ackError;
    client->acknowledgeChangestampForServer(page.changes.back()->changestamp, server, [&](const platform::ErrorPtr& error) {
        ackError = error;
        ++acks;
    });
    ASSERT_TRUE(pumpUntil([&] { return acks.load() > 0; }));
    EXPECT_FALSE(ackError);
    EXPECT_EQ(requestCount("PUT", packagePath()), 1u);
    for (auto& r : media.requests())
        if (r.method == "PUT") {
            EXPECT_NE(r.query.find("changestamp=2"), std::string::npos);
        }

    // The slot and the changestamp are in "ServerMappings" and read back by a new manager.
    auto reread = VNKSyncServerMappingManager::initWithStorageController(storage);
    EXPECT_EQ(reread->indexForServer(*server), 0);
    EXPECT_EQ(reread->changestampForServer(*server), 2);
    auto stored = storage->dictionaryWithName("ServerMappings");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("server-1"));
}

TEST_F(SyncTest, FailedWriteInTheSecondSetLeavesTheFileAsBefore) {
    media.script(packagePath(), ScriptedAnswer(200, movieChanges()));
    mapping->registerServer(*server);
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("CREATE TRIGGER refuse_media BEFORE INSERT ON media_items "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    });
    auto before = dump();

    PageResult page;
    runPage(page);
    ASSERT_TRUE(page.error);
    EXPECT_EQ(page.changes.size(), 2u);  // what was received
    EXPECT_FALSE(page.more);
    EXPECT_EQ(dump(), before);
    // Anything the client queue still held has reached the main queue once this marker runs.
    client->queue()->sync([] {});
    std::atomic<bool> marker{false};
    platform::dispatch::DispatchQueue::main()->async([&] { marker = true; });
    ASSERT_TRUE(pumpUntil([&] { return marker.load(); }));
    EXPECT_EQ(page.calls.load(), 1);
    EXPECT_EQ(requestCount("PUT", packagePath()), 0u);
    EXPECT_EQ(mapping->changestampForServer(*server), 0);
}

TEST_F(SyncTest, PagingAndHeldActions) {
    struct Case {
        const char* name;
        int sets;
        int heldInSet;  // every action of sets from this index on is held (-1: none)
        size_t applied;
        bool more;
    };
    const Case cases[] = {
        {"empty page", 0, -1, 0, false},
        {"full page", 25, -1, 25, true},
        {"partial page", 10, -1, 10, false},
        // Two actions per set, held from set 1 on: the 6th held action is in set 3 (index 3).
        {"held across sets", 10, 1, 4, true},
    };
    mapping->registerServer(*server);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sets;
        for (int i = 0; i < c.sets; ++i)
            sets.push_back(changeXML(i + 1, {{"Add", "tags", 100 + 2 * i, "tag=\"a\" meta:set=\"" + std::to_string(i) + "\""},
                                             {"Add", "tags", 101 + 2 * i, "tag=\"b\" meta:set=\"" + std::to_string(i) + "\""}}));
        media.script(packagePath(), ScriptedAnswer(200, packageXML(sets)));
        int heldFrom = c.heldInSet;
        PageResult page;
        runPage(page, 0, [heldFrom](const VNKServer&, platform::data::Database&, VNKDatabaseAction& action) -> int64_t {
            auto set = std::stoi(action.metaValues().objectForKey("set").stringValue());
            return heldFrom >= 0 && set >= heldFrom ? VNKSyncActionResultExternal : VNKSyncActionResultNone;
        });
        EXPECT_FALSE(page.error);
        EXPECT_EQ(page.changes.size(), c.applied);
        EXPECT_EQ(page.more, c.more);
    }
}

TEST_F(SyncTest, RefusedPagesWriteNothing) {
    struct Case {
        const char* name;
        bool registered;
        std::string page;
        std::optional<int64_t> code;  // of "VNKSyncClientError"
    };
    const Case cases[] = {
        {"unregistered server", false, packageXML({changeXML(1, {{"Add", "tags", 1, "tag=\"a\""}})}), 0},
        {"row id outside a block", true, packageXML({changeXML(1, {{"Add", "tags", 268435456, "tag=\"a\""}})}), 0},
        {"negative row id", true, packageXML({changeXML(1, {{"Add", "tags", -3, "tag=\"a\""}})}), 0},
        {"id column not a number", true, packageXML({changeXML(1, {{"Add", "taggings", 4, "metadata_item_id=\"1 OR 1\""}})}), 0},
        {"id column too large", true, packageXML({changeXML(1, {{"Add", "taggings", 4, "tag_id=\"4294967296\""}})}), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registered && !mapping->serverIsRegistered(*server)) mapping->registerServer(*server);
        media.script(packagePath(), ScriptedAnswer(200, c.page));
        auto before = dump();
        PageResult page;
        runPage(page);
        ASSERT_TRUE(page.error);
        EXPECT_EQ(page.error->domain(), VNKSyncClientErrorDomain);
        EXPECT_EQ(page.error->code(), *c.code);
        EXPECT_TRUE(page.changes.empty());
        EXPECT_EQ(dump(), before);
    }
}

TEST_F(SyncTest, ActionsAreFilteredBeforeTheyReachSQL) {
    mapping->registerServer(*server);
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, title, year) VALUES (?, 'Old', 1999)", {Value(slot0 + 3)}));
    });
    media.script(
        packagePath(),
        ScriptedAnswer(200, packageXML({changeXML(1, {// x:...="0" is ignored; an unknown column is dropped; the Add replaces the row.
                                                      {"Add", "metadata_items", 3, "title=\"New\" x:year=\"0\" bogus=\"1\""},
                                                      // Nothing left to set: skipped, not a failure.
                                                      {"Update", "metadata_items", 3, "bogus=\"2\" meta:thumb=\"/t\""},
                                                      // A table outside the library's synced tables is never written.
                                                      {"Add", "accounts", 1, "name=\"intruder\""},
                                                      {"Add", "no_such_table", 1, "a=\"b\""},
                                                      // Deleting and updating rows that are not there succeeds.
                                                      {"Delete", "tags", 55, ""},
                                                      {"Update", "tags", 56, "tag=\"x\""},
                                                      {"Add", "tags", 57, "tag=\"q\""}})})));
    PageResult page;
    runPage(page);
    ASSERT_FALSE(page.error) << page.error->description();
    auto rows = query("SELECT title, year FROM metadata_items WHERE id = ?", {Value(slot0 + 3)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("title").stringValue(), "New");
    EXPECT_TRUE(rows[0].objectForKey("year").isNull());
    EXPECT_TRUE(query("SELECT id FROM accounts WHERE name = 'intruder'").empty());
    EXPECT_TRUE(query("SELECT id FROM tags WHERE id = ?", {Value(slot0 + 56)}).empty());
    EXPECT_EQ(query("SELECT id FROM tags WHERE id = ?", {Value(slot0 + 57)}).size(), 1u);
}

// One action written on its own (a landed part, a file's path) replaces its row all at once: when
// the new row cannot be written, the old one is still there.
TEST_F(SyncTest, AnActionThatCannotBeWrittenLeavesItsRowAsItWas) {
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO media_parts (id, file, size) VALUES (?, 'old.mp4', 10)", {Value(slot0 + 9)}));
        ASSERT_TRUE(
            db.executeStatements("CREATE TRIGGER refuse_part BEFORE INSERT ON media_parts WHEN NEW.file = 'new.mp4' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    });
    auto action = VNKDatabaseAction::addActionWithTableIden("media_parts", slot0 + 9);
    action->setObjectForKeyedSubscript(Value(std::string("new.mp4")), "file");
    platform::ErrorPtr error;
    EXPECT_FALSE(database->applyActionWithError(*action, &error));
    EXPECT_TRUE(error);
    auto rows = query("SELECT file, size FROM media_parts WHERE id = ?", {Value(slot0 + 9)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "old.mp4");
    EXPECT_EQ(rows[0].objectForKey("size").intValue(), 10);
}

// A synced table that this file lacks (an older schema) has nothing to write: the action succeeds,
// or the page holding it would be refused on every run.
TEST_F(SyncTest, AnActionOnASyncedTableTheFileLacksSucceedsWithoutWriting) {
    database->inDatabase([](platform::data::Database& db) { ASSERT_TRUE(db.executeStatements("DROP TABLE library_section_permissions")); });
    auto action = VNKDatabaseAction::addActionWithTableIden("library_section_permissions", slot0 + 2);
    platform::ErrorPtr error;
    EXPECT_TRUE(database->applyActionWithError(*action, &error)) << (error ? error->description() : "");
    EXPECT_FALSE(error);
}

// Actions whose transaction is refused at commit (a check deferred to the end) were not written,
// and the caller hears so rather than taking them as applied.
TEST_F(SyncTest, ActionsWhoseTransactionDoesNotCommitAreReportedAsFailed) {
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("PRAGMA foreign_keys = ON;"
                                 "CREATE TABLE commit_guard (item INTEGER REFERENCES metadata_items(id) DEFERRABLE INITIALLY DEFERRED);"
                                 "CREATE TRIGGER guard AFTER INSERT ON metadata_items BEGIN INSERT INTO commit_guard VALUES (-1); END;"));
    });
    std::vector<std::shared_ptr<VNKDatabaseAction>> actions{VNKDatabaseAction::addActionWithTableIden("metadata_items", slot0 + 4)};
    platform::ErrorPtr error;
    EXPECT_FALSE(database->applyActionsWithError(actions, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(query("SELECT id FROM metadata_items WHERE id = ?", {Value(slot0 + 4)}).empty());
}

// A write that filled the disk made SQLite roll back the whole transaction, so the table lookups
// of an action after it could not be answered. Taken for "no such table" for the rest of the run,
// every later action on the table would succeed without writing anything.
TEST_F(SyncTest, ALookupThatCouldNotBeAnsweredIsNotTakenForAMissingTable) {
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(db.executeStatements("CREATE TABLE filler (data BLOB)"));
        auto pages = db.executeQuery("PRAGMA page_count");
        ASSERT_TRUE(pages && !pages->empty());
        ASSERT_TRUE(
            db.executeQuery("PRAGMA max_page_count = " + std::to_string(pages->front().objectForKey("page_count").intValue() + 10)));
    });
    auto action = VNKDatabaseAction::addActionWithTableIden("tags", slot0 + 61);
    action->setObjectForKeyedSubscript(Value(std::string("kept")), "tag");
    bool filled = false;
    bool applied = true;
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        for (int i = 0; i < 50 && !filled; ++i) filled = !db.executeUpdate("INSERT INTO filler VALUES (zeroblob(8000))");
        platform::ErrorPtr error;
        applied = LibraryDatabase::applyAction(db, *action, &error);
    });
    ASSERT_TRUE(filled);
    EXPECT_FALSE(applied);

    database->inDatabase([](platform::data::Database& db) { ASSERT_TRUE(db.executeQuery("PRAGMA max_page_count = 1073741823")); });
    platform::ErrorPtr error;
    EXPECT_TRUE(database->applyActionWithError(*action, &error));
    auto rows = query("SELECT tag FROM tags WHERE id = ?", {Value(slot0 + 61)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("tag").stringValue(), "kept");
}

TEST_F(SyncTest, AnUnknownActionTypeFailsThePage) {
    mapping->registerServer(*server);
    media.script(packagePath(),
                 ScriptedAnswer(200, packageXML({changeXML(1, {{"Add", "tags", 1, "tag=\"a\""}, {"Frobnicate", "tags", 2, ""}})})));
    PageResult page;
    runPage(page);
    ASSERT_TRUE(page.error);
    EXPECT_EQ(page.error->domain(), VNKDatabaseErrorDomain);
    EXPECT_EQ(page.error->code(), 1);
    EXPECT_TRUE(query("SELECT id FROM tags WHERE id = ?", {Value(slot0 + 1)}).empty());
}

TEST_F(SyncTest, CallerParametersAreKeptButTheClientsOwnWin) {
    mapping->registerServer(*server);
    media.script(packagePath(), ScriptedAnswer(200, packageXML({})));
    PageResult page;
    runPage(page, 40, nullptr,
            platform::foundation::Dictionary{{"onlyDeletes", Value(true)}, {"limit", Value(3)}, {"changestamp", Value(1)}});
    ASSERT_FALSE(page.error);
    auto q = requestsOf("GET", packagePath()).front().query;
    EXPECT_NE(q.find("onlyDeletes=1"), std::string::npos) << q;
    EXPECT_NE(q.find("changestamp=40"), std::string::npos) << q;
    EXPECT_NE(q.find("limit=25"), std::string::npos) << q;
    EXPECT_EQ(q.find("limit=3"), std::string::npos) << q;
}

TEST_F(SyncTest, FailedAcknowledgementKeepsTheStoredChangestamp) {
    mapping->registerServer(*server);
    mapping->setChangestampForServer(7, *server);
    media.script(packagePath(), ScriptedAnswer(500, ""));
    std::atomic<int> acks{0};
    platform::ErrorPtr ackError;
    client->acknowledgeChangestampForServer(9, server, [&](const platform::ErrorPtr& error) {
        ackError = error;
        ++acks;
    });
    ASSERT_TRUE(pumpUntil([&] { return acks.load() > 0; }));
    EXPECT_TRUE(ackError);
    EXPECT_EQ(mapping->changestampForServer(*server), 7);
}

TEST_F(SyncTest, DownloadReportNamesTheServersOwnItem) {
    mapping->registerServer(*server);
    media.script("/sync/client-1/item/5/downloaded", ScriptedAnswer(200, emptyContainer));
    std::atomic<int> done{0};
    platform::ErrorPtr reportError;
    client->notifyServerOfCompletedDownloadsForMetadataWithID(server, slot0 + 5, [&](const platform::ErrorPtr& error) {
        reportError = error;
        ++done;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load() > 0; }));
    EXPECT_FALSE(reportError);
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 1u);
}

// A device item that maps back to nothing of the server is not reported: the report would name an
// item the server never had. The caller hears of it and keeps its record.
TEST_F(SyncTest, DownloadReportOfAnItemOutsideTheServersSlotIsNotSent) {
    struct Case {
        std::string name;
        int64_t item;
    };
    const std::vector<Case> cases = {
        {"server without a slot", slot0 + 5},
        {"item of another slot", 2 * slot0 + 5},
        {"the device's own row", 5},
    };
    for (const auto& c : cases) {
        media.clearRequests();
        if (&c != &cases.front() && !mapping->serverIsRegistered(*server)) mapping->registerServer(*server);
        std::atomic<int> done{0};
        platform::ErrorPtr reportError;
        client->notifyServerOfCompletedDownloadsForMetadataWithID(server, c.item, [&](const platform::ErrorPtr& error) {
            reportError = error;
            ++done;
        });
        ASSERT_TRUE(pumpUntil([&] { return done.load() > 0; })) << c.name;
        EXPECT_TRUE(reportError) << c.name;
        for (auto& r : media.requests())
            EXPECT_FALSE(r.method == "PUT" && r.path.find("/item/") != std::string::npos) << c.name << ": " << r.path;
    }
}

// The deletions are read page after page from where the last one ended; a page that does not get
// past where it was read from (it names its own changestamp, or an earlier one) would be asked
// for again and again.
TEST_F(SyncTest, DeletionPagesFollowEachOtherOnlyWhileTheStreamMovesOn) {
    struct Case {
        std::string name;
        std::function<int64_t(int64_t from, int64_t set)> stamp;  // of the set-th change set of a page read from `from`
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"moving on", [](int64_t from, int64_t set) { return from + set; }, 3},
        {"naming itself", [](int64_t from, int64_t) { return from; }, 1},
        {"going back", [](int64_t from, int64_t set) { return from - 30 + set; }, 1},
    };
    for (const auto& c : cases) {
        media.clearRequests();
        mapping->registerServer(*server);
        std::atomic<int> answered{0};
        media.scriptResponder(packagePath(), [&](const RecordedRequest& request) {
            // Bounded: a server that kept the operation going gives up after a while.
            if (answered++ >= 2 || request.query.find("onlyDeletes=1") == std::string::npos) return ScriptedAnswer(200, packageXML({}));
            auto at = request.query.find("changestamp=");
            const int64_t from = std::stoll(request.query.substr(at + 12));
            std::vector<std::string> sets;
            for (int64_t set = 1; set <= 25; ++set) sets.push_back(changeXML(c.stamp(from, set), {{"Delete", "tags", set, ""}}));
            return ScriptedAnswer(200, packageXML(sets));
        });
        auto operation = VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(client, server, 40, nullptr);
        std::atomic<bool> finished{false};
        operation->setCompletionBlock([&] { finished = true; });
        auto queue = platform::dispatch::OperationQueue::create("Deletions");
        queue->addOperation(operation);
        ASSERT_TRUE(pumpUntil([&] { return finished.load(); })) << c.name;
        EXPECT_EQ(requestCount("GET", packagePath()), c.requests) << c.name;
    }
}

// A run's request holds the run through its answer's block, and the run holds its request to
// cancel it; once the answer is in, nothing may keep the run (and with it the sync client and its
// database) alive, or every sync pass would leave one behind.
TEST_F(SyncTest, AFinishedDeletionsRunLetsGoOfItselfAndItsClient) {
    mapping->registerServer(*server);
    media.script(packagePath(), ScriptedAnswer(200, packageXML({})));
    auto operation = VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(client, server, 0, nullptr);
    std::atomic<bool> finished{false};
    operation->setCompletionBlock([&] { finished = true; });
    auto queue = platform::dispatch::OperationQueue::create("Deletions");
    queue->addOperation(operation);
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    EXPECT_EQ(requestCount("GET", packagePath()), 1u);

    std::weak_ptr<VNKServerSyncOperation> weakOperation = operation;
    std::weak_ptr<VNKSyncClient> weakClient = client;
    operation.reset();
    queue.reset();
    client.reset();
    EXPECT_TRUE(pumpUntil([&] { return weakOperation.expired() && weakClient.expired(); }));
}
