#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/core/VNSManager.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/provider/VNKStorageComponentAssembly.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn::test;
using platform::foundation::Value;

namespace {

// The change stream of a server that holds 30 additions to "tags" (changestamps 1 to 30) and no
// deletions; pages start after the changestamp asked for and hold at most 25 change sets.
ScriptedAnswer changeStreamPage(const RecordedRequest& request) {
    if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
    int64_t from = 0;
    auto at = request.query.find("changestamp=");
    if (at != std::string::npos) from = std::stoll(request.query.substr(at + 12));
    std::vector<std::string> sets;
    for (int64_t c = from + 1; c <= 30 && sets.size() < 25; ++c) sets.push_back(changeXML(c, {{"Add", "tags", c, "tag=\"t\""}}));
    return ScriptedAnswer(200, packageXML(sets));
}

}  // namespace

class SyncEngineTest : public SyncTest {
protected:
    SyncEngineTest() {
        ownership =
            VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage, vn::make<FakeAccountController>(manager));
        engine = VNKChangeStreamSyncEngine::initWithClient(
            client, ownership, [this](const std::string& identifier) { return identifier == server->identifier() ? server : nullptr; },
            center);
        ended = center->addObserver(VNKSyncEngineSyncDidEnd, nullptr, [this](const auto&) { ++runs; });
    }

    // One sync run (and the runs it starts itself) to its end.
    void syncToTheEnd() {
        int before = runs.load();
        engine->sync();
        ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
    }

    std::vector<std::string> acknowledged() const {
        std::vector<std::string> stamps;
        for (auto& r : requestsOf("PUT", packagePath())) {
            auto at = r.query.find("changestamp=");
            stamps.push_back(r.query.substr(at + 12, r.query.find('&', at) - at - 12));
        }
        return stamps;
    }

    std::shared_ptr<VNKOwnershipManager> ownership;
    std::shared_ptr<VNKChangeStreamSyncEngine> engine;
    std::atomic<int> runs{0};
    platform::foundation::NotificationToken ended;
};

// The signed-in user takes sync; the run applies each page, acknowledges its last changestamp
// (an empty 200 answer is an acknowledgement) and runs again while a page reports more.
TEST_F(SyncEngineTest, ARunPagesThroughTheChangeStreamAndAcknowledgesEachPage) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        return changeStreamPage(request);
    });
    syncToTheEnd();
    EXPECT_TRUE(ownership->ownedByCurrentUser());
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"25", "30"}));
    EXPECT_EQ(mapping->changestampForServer(*server), 30);
    auto rows = query("SELECT COUNT(*) AS n FROM tags WHERE id > ? AND id <= ?",
                      {Value(VNKSyncServerMappingBlockSize), Value(VNKSyncServerMappingBlockSize + 30)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("n").intValue(), 30);
}

// Nobody signed in, or another user owns sync: nothing is asked of any server. The owner coming
// back starts a run; a failed acknowledgement ends it rather than reading the same page again.
TEST_F(SyncEngineTest, ARunOfAUserWhoCannotOwnSyncOrWhoseAckFailsStops) {
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(500, "");
        return changeStreamPage(request);
    });
    EXPECT_FALSE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    EXPECT_EQ(requestCount("GET", packagePath()), 0u);

    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());
    signIn(8);
    EXPECT_FALSE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    EXPECT_EQ(requestCount("GET", packagePath()), 0u);

    // The owner coming back starts a run by itself.
    int before = runs.load();
    signIn(7);
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"25"}));
    EXPECT_EQ(mapping->changestampForServer(*server), 0);
}

// A download job of a library item joins the list entry of the item's sync item, once, and
// leaves it when the engine forgets the job.
TEST_F(SyncEngineTest, DownloadJobsJoinTheEntryOfTheirSyncItem) {
    auto metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
    ASSERT_TRUE(metadata);
    auto withMetadata = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
    auto jobsEngine = VNKChangeStreamSyncEngine::initWithClient(withMetadata, nullptr, nullptr, center);
    metadata->addMappingWithMetadataItemIDSyncItemID(268435461, 42);
    auto entry = vn::make<VNKSyncListEntry>(42);
    auto other = vn::make<VNKSyncListEntry>(43);
    jobsEngine->setSyncListEntries({other, entry});

    auto job = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, 268435461);
    EXPECT_EQ(jobsEngine->downloadJobs().downloadJobWithGroupIden(0, 268435461), job);
    auto unmapped = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, 268435462);
    auto section = jobsEngine->downloadJobs().downloadJobWithGroupIden(1, 268435461);
    ASSERT_EQ(entry->allJobs().size(), 1u);
    EXPECT_EQ(entry->allJobs()[0], job);
    EXPECT_EQ(entry->numberOfJobsWithType(VNKSyncJobType::Download), 1u);
    EXPECT_EQ(other->numberOfJobs(), 0u);

    jobsEngine->downloadJobs().removeJob(job);
    EXPECT_EQ(entry->numberOfJobs(), 0u);
    EXPECT_EQ(jobsEngine->downloadJobs().numberOfDownloadJobs(), 2u);
}

namespace {

// What the sync assembly takes from the rest of the container: the embedded server's manager,
// the sync storage, an account controller per request and the server manager.
class SyncNeighboursAssembly : public platform::di::Assembly {
public:
    explicit SyncNeighboursAssembly(std::shared_ptr<VNKAccountManager> accounts) : accounts_(std::move(accounts)) {}
    std::string assemblyName() const override { return "SyncNeighboursAssembly"; }
    void registerDefinitions(platform::di::Registry& r) override {
        using platform::di::Container;
        using platform::di::Scope;
        r.define<VNSManager>("vornMediaServerManager").scope(Scope::Singleton).initializer([](Container&) {
            return std::make_shared<VNSManager>();
        });
        r.define<VNKServerManager>("serverManager").scope(Scope::Singleton).initializer([](Container&) {
            return std::shared_ptr<VNKServerManager>();
        });
        auto accounts = accounts_;
        r.define<VNKAccountController>("accountController").scope(Scope::Prototype).initializer([accounts](Container&) {
            return std::static_pointer_cast<VNKAccountController>(vn::make<FakeAccountController>(accounts));
        });
    }

private:
    std::shared_ptr<VNKAccountManager> accounts_;
};

}  // namespace

// The container's engine writes into the embedded server's library file and shares one client,
// mapping and ownership, all kept in the "Sync" storage group.
TEST_F(SyncTest, TheContainersEngineWritesIntoTheEmbeddedServersLibraryFile) {
    VNSManager::resetDatabasePathForTests();
    auto libraryFile = VNSManager::databasePath();
    ASSERT_EQ(libraryFile.rfind(root, 0), 0u) << libraryFile;
    std::filesystem::create_directories(std::filesystem::path(libraryFile).parent_path());
    std::filesystem::copy_file(VORN_GENERATED_SEED, libraryFile);

    auto slot = std::make_shared<VNKContainerSlot>();
    auto c =
        platform::di::Container::create({std::make_shared<VNKSyncComponentAssembly>(slot), std::make_shared<VNKStorageComponentAssembly>(),
                                         std::make_shared<SyncNeighboursAssembly>(manager)});
    auto engine = std::dynamic_pointer_cast<VNKChangeStreamSyncEngine>(c->get<VNKSyncEngine>("syncEngine"));
    ASSERT_TRUE(engine);
    auto syncClient = engine->client();
    ASSERT_TRUE(syncClient);
    EXPECT_EQ(syncClient, c->get<VNKSyncClient>("syncClient"));
    EXPECT_EQ(syncClient->databaseManager()->queue()->path(), libraryFile);
    EXPECT_EQ(syncClient->mappingManager(), c->get<VNKSyncServerMappingManager>("syncServerMappingManager"));
    EXPECT_EQ(engine->ownershipManager(), c->get<VNKOwnershipManager>("syncOwnershipManager"));
    EXPECT_EQ(engine->ownershipManager()->name(), "Sync");
    auto mappings = syncClient->mappingManager()->storageController()->pathForFileWithName(std::string("ServerMappings"));
    ASSERT_TRUE(mappings);
    EXPECT_NE(mappings->find("/_Global/Sync/"), std::string::npos) << *mappings;
    VNSManager::resetDatabasePathForTests();
}
