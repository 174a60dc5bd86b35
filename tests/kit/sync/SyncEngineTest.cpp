#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/core/VNSManager.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/provider/VNKStorageComponentAssembly.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerTranscodeManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/FileManager.h"
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"
#include "tests/kit/sync/SyncTestSupport.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using namespace vorn::test;
using platform::foundation::Value;
namespace fs = std::filesystem;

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
        engine->setDownloadParts(partsWithoutEmbeddedServer());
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

    // An engine over sync metadata of its own, the download records its jobs need among them.
    std::shared_ptr<VNKChangeStreamSyncEngine> engineWithMetadata(std::shared_ptr<VNKSyncMetadataManager>& metadata) {
        metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
        if (!metadata) return nullptr;
        auto client = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
        auto made = VNKChangeStreamSyncEngine::initWithClient(client, nullptr, nullptr, center);
        made->setDownloadParts(partsWithoutEmbeddedServer());
        return made;
    }

    std::shared_ptr<VNKOwnershipManager> ownership;
    std::shared_ptr<VNKChangeStreamSyncEngine> engine;
    std::atomic<int> runs{0};
    platform::foundation::NotificationToken ended;
};

// Synced media can always be fetched again, and can be large: the sync storage stays out of the
// device's backups from the moment the engine is made.
TEST_F(SyncEngineTest, TheSyncStorageIsKeptOutOfBackups) {
    auto folder = storage->pathForFileWithComponents({});
    ASSERT_TRUE(folder);
    EXPECT_TRUE(platform::foundation::FileManager::defaultManager()->isExcludedFromBackup(*folder));
}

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
// A full page asks for another run, which reads on from its last change set: a page that does not
// get past where it was read from would have every run ask for the next, for good.
TEST_F(SyncEngineTest, AFullPageThatDoesNotMoveOnAsksForNoFurtherRun) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    struct Case {
        std::string name;
        std::function<int64_t(int64_t set)> stamp;  // of the set-th change set of a page read from 40
    };
    for (const auto& c :
         std::vector<Case>{{"naming itself", [](int64_t) { return int64_t(40); }}, {"going back", [](int64_t set) { return 10 + set; }}}) {
        media.clearRequests();
        mapping->setChangestampForServer(40, *server);
        std::atomic<int> pages{0};
        media.scriptResponder(packagePath(), [&](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            // Bounded: a server that kept the runs going gives up after a while.
            if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ >= 5) return ScriptedAnswer(200, packageXML({}));
            std::vector<std::string> sets;
            for (int64_t set = 1; set <= 25; ++set) sets.push_back(changeXML(c.stamp(set), {{"Add", "tags", set, "tag=\"t\""}}));
            return ScriptedAnswer(200, packageXML(sets));
        });
        syncToTheEnd();
        EXPECT_EQ(pages.load(), 1) << c.name;
    }
}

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

// A sync asked for while a run reads a page is not lost when that page's acknowledgement fails:
// the failure only keeps the unacknowledged page from being read again at once.
TEST_F(SyncEngineTest, ASyncAskedForDuringARunWhoseAckFailsStillRunsOnce) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(500, "");
        if (request.query.find("onlyDeletes=1") == std::string::npos && pages++ == 0) {
            EXPECT_FALSE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
        }
        return changeStreamPage(request);
    });
    syncToTheEnd();
    ASSERT_TRUE(pumpUntil([&] { return pages.load() >= 2 && !engine->isSyncing(); }));
    EXPECT_EQ(pages.load(), 2);
    EXPECT_EQ(mapping->changestampForServer(*server), 0);
}

// A sync asked for during a run whose account then leaves cannot run for the next account: the
// sync still ends, once, and the engine reads idle rather than waiting for a run that never starts.
TEST_F(SyncEngineTest, ARunAskedForDuringARunThatCannotStartStillEndsTheSync) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    auto gate = std::make_shared<Gate>();
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [gate, &pages](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") == std::string::npos && pages++ == 0) gate->wait();
        return ScriptedAnswer(200, packageXML({}));
    });
    const int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
    const bool reading = pumpUntil([&] { return pages.load() > 0; });
    EXPECT_FALSE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
    signIn(8);
    gate->release();
    ASSERT_TRUE(reading);
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && engine->isIdle(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(runs.load(), before + 1);
    EXPECT_FALSE(engine->isSyncing());
    EXPECT_EQ(pages.load(), 1);
}

// A run stopped while a server's page is on its way stops that server's pass where the page
// arrives: the page is not acknowledged, and its "more" starts no run behind the stop, which would
// undo it and end the sync as not cancelled. The next sync reads the page again.
TEST_F(SyncEngineTest, ARunStoppedWhileAPageIsOnItsWayNeitherAcknowledgesItNorRunsOn) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    std::atomic<int> cancelledEnds{0};
    auto token = center->addObserver(VNKSyncEngineSyncDidEnd, nullptr, [&](const platform::foundation::Notification& n) {
        cancelledEnds += n.userInfo.objectForKey("cancelled").boolValue();
    });
    struct Case {
        std::string name;
        std::function<void()> stop;
    };
    for (const auto& c : std::vector<Case>{{"cancelled", [this] { EXPECT_TRUE(engine->cancelSync()); }},
                                           {"another account signed in", [this] { signIn(8); }}}) {
        media.clearRequests();
        mapping->setChangestampForServer(0, *server);
        cancelledEnds = 0;
        auto gate = std::make_shared<Gate>();
        std::atomic<int> pages{0};
        media.scriptResponder(packagePath(), [gate, &pages](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            if (request.query.find("onlyDeletes=1") == std::string::npos && pages++ == 0) gate->wait();
            return changeStreamPage(request);
        });
        const int before = runs.load();
        ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false)) << c.name;
        const bool reading = pumpUntil([&] { return pages.load() > 0; });
        c.stop();
        gate->release();
        ASSERT_TRUE(reading) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && engine->isIdle(); })) << c.name;
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(pages.load(), 1) << c.name;
        EXPECT_TRUE(acknowledged().empty()) << c.name;
        EXPECT_EQ(mapping->changestampForServer(*server), 0) << c.name;
        EXPECT_EQ(cancelledEnds.load(), 1) << c.name;

        signIn(7);
        engine->sync();
        EXPECT_TRUE(pumpUntil([&] { return acknowledged() == std::vector<std::string>{"25", "30"} && engine->isIdle(); })) << c.name;
    }
}

// A download job of a library item joins the list entry of the item's sync item, once, and
// leaves it when the engine forgets the job.
TEST_F(SyncEngineTest, DownloadJobsJoinTheEntryOfTheirSyncItem) {
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    auto jobsEngine = engineWithMetadata(metadata);
    ASSERT_TRUE(jobsEngine);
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

// MARK: - Progress, orphans and what a run calls on its way

namespace {

VNKSyncItemPtr listedItem(int64_t iden, int64_t count, int64_t done) {
    auto item = vn::make<VNKSyncItem>();
    item->iden = iden;
    item->location->uri = "library://abc/item/%2Flibrary%2Fmetadata%2F" + std::to_string(iden);
    item->server->machineIdentifier = "server-1";
    item->status->itemsCount = count;
    item->status->itemsDownloadedCount = done;
    item->status->itemsSuccessfulCount = done;
    return item;
}

}  // namespace

class SyncEngineListTest : public SyncEngineTest {
protected:
    void listItems(std::vector<VNKSyncItemPtr> items) {
        list->setItems(std::move(items));
        VNKSyncListEntryContext context;
        context.listManager = list;
        context.mappingManager = mapping;
        context.center = center;
        context.deviceWithIdentifier = [this](const std::string& identifier) { return identifier == "server-1" ? server : nullptr; };
        engine->setListManager(list, context);
    }
    // A server with nothing new to send, and one row in its block whose parent never arrived.
    // Syncs item 42 with the server's package answered by `answer` (an acknowledgement always
    // taken) while a run waits 2 s at most for any one step, so that a late answer outlasts it.
    void syncWithTheStepBoundShortened(std::function<ScriptedAnswer(const RecordedRequest&)> answer) {
        signIn(7);
        ASSERT_FALSE(activate(server));
        mapping->registerServer(*server);
        media.scriptResponder(packagePath(), [answer](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            return answer(request);
        });
        listItems({listedItem(42, 1, 0)});
        // The server reads as online, so that the run learns which items the server holds.
        ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online; }));
        media.scriptSyncStatus("client-1", "<SyncItem id=\"42\"><Status itemsCount=\"1\"/></SyncItem>");
        struct StepBound {
            StepBound() { VNKChangeStreamSyncEngine::setStepTimeoutForTesting(std::chrono::seconds(2)); }
            ~StepBound() { VNKChangeStreamSyncEngine::setStepTimeoutForTesting(std::chrono::minutes(5)); }
        } bound;
        syncToTheEnd();
    }

    void serveQuietServerWithAnOrphan() {
        media.scriptResponder(packagePath(), [](const RecordedRequest& r) {
            return r.method == "PUT" ? ScriptedAnswer(200, "") : ScriptedAnswer(200, packageXML({}));
        });
        media.script("/sync/client-1/package/library/metadata/30",
                     ScriptedAnswer(200, packageXML({changeXML(9, {{"Add", "metadata_items", 30, "title=\"parent\""}})})));
        const int64_t base = VNKSyncServerMappingBlockSize;
        database->inDatabase([&](platform::data::Database& db) {
            ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (?, ?, 'child')",
                                         {Value(base + 31), Value(base + 30)}));
        });
    }

    // The test's list as the engine's, without a device lookup.
    void giveList(const std::shared_ptr<VNKChangeStreamSyncEngine>& jobsEngine) {
        VNKSyncListEntryContext context;
        context.listManager = list;
        context.mappingManager = mapping;
        context.center = center;
        jobsEngine->setListManager(list, context);
    }

    // No account service: the list is what the test sets.
    std::shared_ptr<VNKSyncListManager> list = VNKSyncListManager::initWithCloud(nullptr, "client-1", nullptr, nullptr, center);
};

TEST_F(SyncEngineListTest, TheOverallProgressCountsAThousandUnitsPerItemAndTellsOfJobs) {
    LogCapture log;
    listItems({listedItem(42, 3, 0), listedItem(43, 1, 0)});
    EXPECT_EQ(log.count("Refreshing sync list entries"), 1u);
    engine->updateProgress();
    EXPECT_EQ(engine->progress().totalUnitCount(), 4000);
    EXPECT_EQ(engine->progress().completedUnitCount(), 0);

    auto entry = engine->syncListEntryWithSyncItemID(43);
    ASSERT_TRUE(entry);
    entry->incrementItemsDownloadedCount();
    entry->incrementItemsCompleteCount();
    entry->updateProgress();
    engine->updateProgress();
    EXPECT_EQ(engine->progress().completedUnitCount(), 1000);

    std::atomic<int> told{0};
    std::shared_ptr<platform::runtime::Object> toldJob;
    auto token = center->addObserver(VNKSyncEngineJobProgressDidChange, engine.get(), [&](const platform::foundation::Notification& n) {
        toldJob = n.userInfo.objectForKey("job").objectAs<platform::runtime::Object>();
        ++told;
    });
    auto job = engine->downloadJobs().downloadJobWithGroupIden(0, 7);
    engine->syncJobProgressDidChange(*job);
    ASSERT_TRUE(pumpUntil([&] { return told.load() == 1; }));
    EXPECT_EQ(toldJob, job);
}

// Counts from the servers' answers add up without wrapping: the overall progress of a list holding
// huge counts stays whole.
TEST_F(SyncEngineListTest, TheOverallProgressOfHugeCountsStaysWhole) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    listItems({listedItem(42, most, most), listedItem(43, most / 1000 + 1, most / 1000 + 1)});
    engine->updateProgress();
    EXPECT_GT(engine->progress().totalUnitCount(), 0);
    EXPECT_EQ(engine->progress().fractionCompleted(), 1.0);
}

// Screens learn that a download began from the engine; a conversion on the server is announced by
// the transcode manager's own call, not by the job delegate.
TEST_F(SyncEngineListTest, ADownloadJobsStartIsAnnouncedOnTheMainQueue) {
    std::vector<std::shared_ptr<platform::runtime::Object>> started;
    auto token = center->addObserver(VNKSyncEngineJobDidStart, engine.get(), [&](const platform::foundation::Notification& n) {
        started.push_back(n.userInfo.objectForKey("job").objectAs<platform::runtime::Object>());
    });
    auto conversion = vn::make<VNKTranscodeJob>();
    conversion->syncItemID = 42;
    auto transcode = VNKSyncTranscodeJob::initWithTranscodeJob(conversion);
    engine->syncJobDidStart(*transcode);
    auto job = engine->downloadJobs().downloadJobWithGroupIden(0, 7);
    engine->syncJobDidStart(*job);
    EXPECT_TRUE(started.empty()) << "posted from the main queue, not on the job's thread";
    ASSERT_TRUE(drainMainQueue());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], job);
}

// A conversion the server finished counts as a converted item; one that ended because its server
// stopped answering did not finish, and must not show as done.
TEST_F(SyncEngineListTest, OnlyAConversionThatFinishedCountsTheItemAsComplete) {
    struct Case {
        bool serverLost;
        int64_t complete;
        size_t errors;
    };
    for (const auto& c : std::vector<Case>{{false, 1, 0}, {true, 0, 1}}) {
        SCOPED_TRACE(c.serverLost);
        listItems({listedItem(42, 2, 0)});
        auto conversion = vn::make<VNKTranscodeJob>();
        conversion->syncItemID = 42;
        auto job = VNKSyncTranscodeJob::initWithTranscodeJob(conversion);
        if (c.serverLost) job->addError(platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorServerUnreachable));
        size_t toldErrors = 99;
        auto token = center->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [&](const platform::foundation::Notification& n) {
            auto* list = n.userInfo.objectForKey("errors").array();
            toldErrors = list ? list->size() : 0;
        });
        auto transcodes = VNKSyncServerTranscodeManager::create();
        engine->syncServerTranscodeManagerJobDidEnd(*transcodes, job);
        auto entry = engine->syncListEntryWithSyncItemID(42);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->syncItem()->status->itemsCompleteCount, c.complete);
        EXPECT_EQ(entry->syncItem()->status->itemsSuccessfulCount, c.complete);
        EXPECT_EQ(toldErrors, c.errors);
    }
}

TEST_F(SyncEngineListTest, OnlyARunThatLeavesEverythingOnTheDeviceLooksForOrphanedRows) {
    struct Case {
        int64_t count;
        bool looks;
    };
    signIn(7);
    ASSERT_FALSE(activate(server));
    // Once: registering again gives the server another slot, and the orphan's block would then
    // belong to no server, so no run of any fraction could look for its parent.
    mapping->registerServer(*server);
    for (const auto& c : std::vector<Case>{{1, true}, {2, false}}) {
        SCOPED_TRACE(c.count);
        serveQuietServerWithAnOrphan();
        // One of `count` items is wholly here.
        listItems({listedItem(42, c.count, 1)});
        syncToTheEnd();
        EXPECT_EQ(requestCount("GET", "/sync/client-1/package/library/metadata/30") > 0, c.looks);
        EXPECT_EQ(query("SELECT id FROM metadata_items WHERE id = ?", {Value(VNKSyncServerMappingBlockSize + 30)}).size(),
                  c.looks ? 1u : 0u);
        media.clearRequests();
        database->inDatabase([&](platform::data::Database& db) { db.executeUpdate("DELETE FROM metadata_items WHERE id > 268435456"); });
    }
}

// A parent the server does not send back is looked for at the end of the run, and that is all:
// the run does not go round again for it, and so does not ask for it again and again.
TEST_F(SyncEngineListTest, AnOrphanTheServerCannotRepairStartsNoFurtherRun) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    media.script("/sync/client-1/package/library/metadata/30", ScriptedAnswer(200, packageXML({})));
    listItems({listedItem(42, 1, 1)});
    LogCapture log;
    syncToTheEnd();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_GE(requestCount("GET", "/sync/client-1/package/library/metadata/30"), 1u);
    EXPECT_EQ(log.count("Something may have changed during the last sync; syncing again."), 0u);
    EXPECT_FALSE(engine->isSyncing());
}

// A change stream that keeps the run waiting past its bound for a step (a server that answers
// too late, or trickles its page) fails the server's pass as a failed page does: the run ends with
// an error rather than as a success, and the page's request is given up with it, so that an answer
// coming after all is not written behind the run's back.
TEST_F(SyncEngineListTest, AChangeStreamThatDoesNotAnswerInTimeFailsThePassAndIsGivenUp) {
    LogCapture log;
    syncWithTheStepBoundShortened([](const RecordedRequest& request) {
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        ScriptedAnswer late = changeStreamPage(request);
        late.delaySeconds = 30;  // cut short when the service stops
        return late;
    });
    EXPECT_EQ(log.count("Sync completed successfully"), 0u);
    EXPECT_FALSE(engine->lastSyncErrors().empty());
    EXPECT_TRUE(pumpUntil([&] { return log.count("Error fetching change stream") > 0; })) << "the late page's request still runs";
    EXPECT_EQ(mapping->changestampForServer(*server), 0);
}

// Deletions that keep the run waiting past its bound are given up as a failed deletions page is:
// the pass goes on with the change stream, which brings the same deletions in their order, and
// the server is synced rather than passed over by a run that ends as a success.
TEST_F(SyncEngineListTest, DeletionsThatDoNotFinishInTimeAreGivenUpAndTheChangeStreamIsStillRead) {
    LogCapture log;
    syncWithTheStepBoundShortened([](const RecordedRequest& request) {
        ScriptedAnswer page = changeStreamPage(request);
        if (request.query.find("onlyDeletes=1") != std::string::npos) page.delaySeconds = 30;  // cut short when the service stops
        return page;
    });
    EXPECT_GE(log.count("did not finish in time"), 1u);
    EXPECT_EQ(mapping->changestampForServer(*server), 30);
    auto rows = query("SELECT COUNT(*) AS n FROM tags WHERE id > ? AND id <= ?",
                      {Value(VNKSyncServerMappingBlockSize), Value(VNKSyncServerMappingBlockSize + 30)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("n").intValue(), 30);
}

// Rows the orphan check restored call for one more run, within the same cycle: the cycle begins
// and ends once, after that run, and only then asks the server to prepare its lists.
TEST_F(SyncEngineListTest, ARunForRestoredOrphansKeepsTheCycleOpen) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    listItems({listedItem(42, 1, 1)});
    std::atomic<int> begins{0};
    auto token = center->addObserver(VNKSyncEngineSyncDidBegin, engine.get(), [&begins](const auto&) { ++begins; });
    LogCapture log;
    engine->sync();
    ASSERT_TRUE(pumpUntil([&] { return log.count("Sync completed successfully") >= 2 && runs.load() > 0 && engine->isIdle(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(query("SELECT id FROM metadata_items WHERE id = ?", {Value(VNKSyncServerMappingBlockSize + 30)}).size(), 1u);
    EXPECT_EQ(begins.load(), 1);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(engine->isSyncing());
}

// An item's parts can land in separate download jobs (a part queued by a later run, a part the
// server held back for now): the item is one more downloaded item of its entry only when the job
// that lands its last part ends, not once for every job.
TEST_F(SyncEngineListTest, AnItemWhosePartsLandInSeveralJobsCountsAsDownloadedOnce) {
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    auto jobsEngine = engineWithMetadata(metadata);
    ASSERT_TRUE(jobsEngine);
    const int64_t base = VNKSyncServerMappingBlockSize, item = base + 5, media = base + 6;
    database->inDatabase([&](platform::data::Database& db) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, title) VALUES (?, 'album')", {Value(item)}));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO media_items (id, metadata_item_id) VALUES (?, ?)", {Value(media), Value(item)}));
    });
    metadata->addMappingWithMetadataItemIDSyncItemID(item, 42);
    // A list of three items, none of them on the device yet.
    list->setItems({listedItem(42, 3, 0)});
    giveList(jobsEngine);
    auto entry = jobsEngine->syncListEntryWithSyncItemID(42);
    ASSERT_TRUE(entry);
    const int before = runs.load();
    auto downloaded = [&] { return entry->cloudSyncItem()->status->itemsDownloadedCount; };
    auto finishJob = [&] {
        auto job = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, item);
        job->setHasMedia(true);
        entry->addJob(job);
        jobsEngine->syncJobDidFinishWithErrors(*job, std::nullopt);
        EXPECT_EQ(entry->numberOfJobs(), 0u);
    };

    // The first part landed; the second still waits for its download.
    auto second = metadata->addDownloadTaskRecord("key", "/library/parts/8/file.mp4", base + 8, "media_parts",
                                                  platform::foundation::Dictionary{{"media_item_id", Value(media)}}, *server);
    metadata->saveDownloadTaskRecord(second);
    finishJob();
    EXPECT_EQ(downloaded(), 0);

    // The second part landed in a job of its own.
    metadata->removeDownloadTaskRecord(second);
    finishJob();
    EXPECT_EQ(downloaded(), 1);
    // The runs the finishes asked for (refused: this engine has no owner) end before it goes.
    EXPECT_TRUE(pumpUntil([&] { return runs.load() > before && jobsEngine->isIdle(); }));
}

// The entries can be rebuilt while a download job's finish is being announced and before the job
// leaves the engine's jobs: an entry made in between must not take in the finished job, which it
// will never hear end, or it shows the item downloading for good.
TEST_F(SyncEngineListTest, AnEntryMadeWhileAJobsFinishIsAnnouncedLeavesTheJobOut) {
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    auto jobsEngine = engineWithMetadata(metadata);
    ASSERT_TRUE(jobsEngine);
    const int64_t item = VNKSyncServerMappingBlockSize + 5;
    metadata->addMappingWithMetadataItemIDSyncItemID(item, 42);
    giveList(jobsEngine);
    auto job = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, item);
    const int before = runs.load();

    std::mutex m;
    std::condition_variable cv;
    bool announcing = false, jobsRead = false, finished = false;
    auto waitFor = [&](bool& flag) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return flag; });
    };
    auto raise = [&](bool& flag) {
        std::lock_guard lock(m);
        flag = true;
        cv.notify_all();
    };
    // The announcement is held until the rebuild has read the engine's jobs ...
    auto announced = center->addObserver(VNKSyncEngineJobDidFinish, nullptr, [&](const auto&) {
        raise(announcing);
        waitFor(jobsRead);
    });
    // ... and the rebuild is held, its jobs read, until the engine is done with the job.
    auto updated = center->addObserver(VNKSyncListEntryDidUpdateNotification, nullptr, [&](const platform::foundation::Notification& n) {
        auto entry = n.object ? std::dynamic_pointer_cast<VNKSyncListEntry>(n.object) : nullptr;
        if (!entry || entry->numberOfJobs() == 0) return;
        raise(jobsRead);
        waitFor(finished);
    });
    std::thread finishing([&] {
        job->didFinish();
        raise(finished);
    });
    const bool heard = waitFor(announcing);
    if (heard) {
        list->setItems({listedItem(42, 1, 0)});
        jobsEngine->refreshSyncListEntries();
    }
    raise(jobsRead);
    finishing.join();
    ASSERT_TRUE(heard);

    auto entry = jobsEngine->syncListEntryWithSyncItemID(42);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->numberOfJobs(), 0u);
    EXPECT_NE(VNKSyncListEntryController::stateForSyncListEntry(*entry), VNKSyncListEntryState::Downloading);
    EXPECT_TRUE(pumpUntil([&] { return runs.load() > before && jobsEngine->isIdle(); }));
}

// A job's finish is on its way from the moment it is finished until the engine announces it: an
// entry made in between hears the announcement, and counts the item the job landed.
TEST_F(SyncEngineListTest, AnEntryMadeBeforeAJobsFinishIsAnnouncedCountsTheItem) {
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    auto jobsEngine = engineWithMetadata(metadata);
    ASSERT_TRUE(jobsEngine);
    const int64_t item = VNKSyncServerMappingBlockSize + 5;
    metadata->addMappingWithMetadataItemIDSyncItemID(item, 42);
    giveList(jobsEngine);
    auto job = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, item);
    job->setHasMedia(true);
    const int before = runs.load();
    // The entries are rebuilt as the job's finish reaches the engine, before the engine tells of it.
    struct RebuildFirst : VNKSyncJobDelegate {
        std::function<void()> rebuild;
        std::shared_ptr<VNKChangeStreamSyncEngine> engine;
        void syncJobDidFinishWithErrors(VNKSyncJob& job, const std::optional<std::vector<platform::ErrorPtr>>& errors) override {
            rebuild();
            engine->syncJobDidFinishWithErrors(job, errors);
        }
    };
    auto delegate = std::make_shared<RebuildFirst>();
    delegate->engine = jobsEngine;
    delegate->rebuild = [&] {
        list->setItems({listedItem(42, 1, 0)});
        jobsEngine->refreshSyncListEntries();
    };
    job->setDelegate(delegate);
    job->didFinish();

    auto entry = jobsEngine->syncListEntryWithSyncItemID(42);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->numberOfJobs(), 0u);
    EXPECT_EQ(entry->cloudSyncItem()->status->itemsDownloadedCount, 1);
    EXPECT_TRUE(pumpUntil([&] { return runs.load() > before && jobsEngine->isIdle(); }));
}

// While the entries are rebuilt the engine goes on making and dropping download jobs, each told to
// the entry it finds among those published before: an entry being made must end up with the jobs
// the engine holds once it is published, not those it held when the rebuild read them.
TEST_F(SyncEngineListTest, AnEntryMadeWhileJobsComeAndGoEndsWithTheEnginesJobs) {
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    auto jobsEngine = engineWithMetadata(metadata);
    ASSERT_TRUE(jobsEngine);
    const int64_t first = VNKSyncServerMappingBlockSize + 5, second = first + 1;
    metadata->addMappingWithMetadataItemIDSyncItemID(first, 42);
    metadata->addMappingWithMetadataItemIDSyncItemID(second, 42);
    giveList(jobsEngine);
    auto dropped = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, first);
    std::shared_ptr<VNKSyncDownloadJob> made;
    // Once the new entry has read the engine's jobs, one is dropped (it never got a task) and one
    // is made.
    auto updated = center->addObserver(VNKSyncListEntryDidUpdateNotification, nullptr, [&](const platform::foundation::Notification& n) {
        auto entry = n.object ? std::dynamic_pointer_cast<VNKSyncListEntry>(n.object) : nullptr;
        if (made || !entry || entry->numberOfJobs() == 0) return;
        jobsEngine->downloadJobs().removeJob(dropped);
        made = jobsEngine->downloadJobs().downloadJobWithGroupIden(0, second);
    });
    list->setItems({listedItem(42, 2, 0)});
    jobsEngine->refreshSyncListEntries();

    auto entry = jobsEngine->syncListEntryWithSyncItemID(42);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(made);
    auto jobs = entry->allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], made);
}

namespace {

// The reachability of the account service's host as the test sets it.
class SetReachability : public VNKNetworkReachabilitySource {
public:
    int64_t networkReachabilityStatus() const override { return status.load(); }
    void setReachabilityStatusChangeBlock(std::function<void(int64_t)>) override {}
    void startMonitoring() override {}
    void stopMonitoring() override {}
    std::atomic<int64_t> status{VNKNetworkReachabilityStatusUnknown};
};

}  // namespace

TEST_F(SyncEngineListTest, WithoutCellularSyncARunNeedsTheServiceOverWiFi) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    listItems({listedItem(42, 2, 0)});
    auto source = std::make_shared<SetReachability>();
    std::atomic<bool> cellular{false};
    auto parts = partsWithoutEmbeddedServer();
    parts.reachabilityManager = vn::make<VNKReachabilityManager>(source);
    parts.useCellularData = [&cellular] { return cellular.load(); };
    engine->setDownloadParts(parts);

    struct Case {
        int64_t status;
        bool cellular;
        bool runs;
    };
    for (const auto& c : std::vector<Case>{{VNKNetworkReachabilityStatusUnknown, false, false},
                                           {VNKNetworkReachabilityStatusNotReachable, false, false},
                                           {VNKNetworkReachabilityStatusReachableViaWWAN, false, false},
                                           {VNKNetworkReachabilityStatusReachableViaWWAN, true, true},
                                           {VNKNetworkReachabilityStatusUnknown, true, true},
                                           {VNKNetworkReachabilityStatusReachableViaWiFi, false, true}}) {
        SCOPED_TRACE(std::to_string(c.status) + (c.cellular ? " with cellular" : ""));
        source->status = c.status;
        cellular = c.cellular;
        int before = runs.load();
        EXPECT_EQ(engine->syncAfterRefreshingSyncListRefreshServers(false, false), c.runs);
        if (c.runs) {
            ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
        }
    }
}

TEST_F(SyncEngineListTest, ARunMigratesOldDataAndWatchesTheServersTranscodes) {
    const std::string oldPath = root + "/Documents/SyncStorage/sync/client-1";
    fs::create_directories(oldPath);
    std::ofstream(oldPath + "/index.xml.gz") << "old";
    auto migrator = VNKSyncDataMigrator::initWithOldDataPath(oldPath, 7, "old-user", mapping, storage);
    auto transcodes = VNKSyncServerTranscodeManager::create();
    auto parts = partsWithoutEmbeddedServer();
    parts.dataMigrator = migrator;
    parts.transcodeManager = transcodes;
    engine->setDownloadParts(parts);
    // Whoever synced in the earlier format owns sync from the start.
    ASSERT_TRUE(pumpUntil([&] { return ownership->owned(); }));
    signIn(7);
    EXPECT_TRUE(ownership->ownedByCurrentUser());

    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    media.script("/sync/transcodeQueue", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    listItems({listedItem(42, 2, 0)});
    syncToTheEnd();
    EXPECT_FALSE(migrator->hasDataToMigrate());
    EXPECT_TRUE(pumpUntil([&] { return requestCount("GET", "/sync/transcodeQueue") > 0; }));
}

TEST_F(SyncEngineListTest, AServerTranscodeJoinsItsEntryAndItsEndCountsTheItemAndStartsARun) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    auto transcodes = VNKSyncServerTranscodeManager::create();
    auto parts = partsWithoutEmbeddedServer();
    parts.transcodeManager = transcodes;
    engine->setDownloadParts(parts);
    listItems({listedItem(42, 2, 0)});
    auto entry = engine->syncListEntryWithSyncItemID(42);
    ASSERT_TRUE(entry);

    auto conversion = vn::make<VNKTranscodeJob>();
    conversion->key = "/transcode/1";
    conversion->syncItemID = 42;
    auto job = VNKSyncTranscodeJob::initWithTranscodeJob(conversion);
    std::atomic<int> finished{0};
    auto token = center->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [&](const auto&) { ++finished; });
    engine->syncServerTranscodeManagerJobDidBegin(*transcodes, job);
    EXPECT_TRUE(entry->isTranscoding());

    int before = runs.load();
    engine->syncServerTranscodeManagerJobDidEnd(*transcodes, job);
    EXPECT_FALSE(entry->isTranscoding());
    EXPECT_EQ(entry->syncItem()->status->itemsCompleteCount, 1);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); })) << "the converted item is fetched";
}

TEST_F(SyncEngineListTest, OnlyTheOwnerResetsAndTheResetRunAsksTheServersToRefresh) {
    std::vector<std::string> told;
    std::vector<platform::foundation::NotificationToken> tokens;
    for (auto name : {VNKSyncEngineWillResetNotification, VNKSyncEngineDidResetNotification, VNKSyncEngineFailedToResetNotification})
        tokens.push_back(center->addObserver(name, engine.get(), [&told, name](const auto&) { told.push_back(name); }));
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    listItems({listedItem(42, 2, 0)});
    ASSERT_TRUE(ownership->becomeOwner());

    signIn(8);
    platform::ErrorPtr refused;
    engine->resetWithCompletionHandler([&](const platform::ErrorPtr& error) { refused = error; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), VNKSyncErrorNotOwner);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(engine->syncListEntries().size(), 1u);

    signIn(7);
    std::atomic<int> done{0};
    platform::ErrorPtr result;
    int before = runs.load();
    engine->resetWithCompletionHandler([&](const platform::ErrorPtr& error) {
        result = error;
        ++done;
    });
    // A run cancelled by the reset may still end on its own thread and list the entries once more before the
    // account service has removed the items; what counts is the state once the reset has completed.
    ASSERT_TRUE(pumpUntil([&] { return done.load() == 1 && runs.load() > before && !engine->isSyncing(); }));
    EXPECT_TRUE(engine->syncListEntries().empty());
    EXPECT_FALSE(result);
    EXPECT_EQ(told, (std::vector<std::string>{VNKSyncEngineWillResetNotification, VNKSyncEngineDidResetNotification}));
    // Once by the reset itself, once by the run it started; the end of that cycle may already have asked the
    // connected server once more to prepare the next lists.
    auto refreshes = requestCount("PUT", "/sync/refreshSynclists");
    EXPECT_GE(refreshes, 2u);
    EXPECT_LE(refreshes, 3u);
}

namespace {

struct ControllerCalls : VNKSyncControllerDelegate {
    void syncControllerDidAddNewItem(VNKSyncController&, const VNKSyncItemPtr& item) override { calls.push_back("added " + title(item)); }
    void syncControllerFailedToUpdateItemWithError(VNKSyncController&, const VNKSyncItemPtr& item, const platform::ErrorPtr& e) override {
        calls.push_back("update failed " + title(item) + " " + std::to_string(e ? e->code() : -1));
    }
    void syncControllerWillDeleteItem(VNKSyncController&, const VNKSyncItemPtr& item) override {
        calls.push_back("deleting " + title(item));
    }
    void syncControllerFailedToDeleteAllContentWithError(VNKSyncController&, const platform::ErrorPtr& e) override {
        calls.push_back("reset failed " + std::to_string(e ? e->code() : -1));
    }
    static std::string title(const VNKSyncItemPtr& item) { return item && item->title ? *item->title : "?"; }
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(SyncEngineListTest, TheControllerTellsOfListChangesCopiesItselfAndReusesTheListedItem) {
    auto original = VNKSyncController::initWithSyncEngine(engine);
    auto copy = original->copy();
    auto heard = std::make_shared<ControllerCalls>();
    auto copyHeard = std::make_shared<ControllerCalls>();
    original->setDelegate(heard);

    auto film = listedItem(42, 1, 0);
    film->title = "Film";
    auto screens = platform::foundation::NotificationCenter::defaultCenter();
    auto withItem = [&](const VNKSyncItemPtr& item, platform::ErrorPtr error = nullptr) {
        platform::foundation::Dictionary info{{VNKSyncListManagerNotificationInfoKeySyncItem, Value(item)}};
        if (error) info.setObjectForKey(VNKSyncErrorValue(error), VNKSyncListManagerNotificationInfoKeyError);
        return info;
    };
    screens->post(VNKSyncListManagerDidAddSyncItemNotification, nullptr, withItem(film));
    // The copy has its own observations and no delegate until it is given one.
    copy->setDelegate(copyHeard);
    screens->post(VNKSyncListManagerFailedToUpdateSyncItemNotification, nullptr, withItem(film, platform::Error::make("Sync", 9)));
    screens->post(VNKSyncListManagerWillRemoveSyncItemNotification, nullptr, withItem(film));
    screens->post(VNKSyncEngineFailedToResetNotification, nullptr,
                  platform::foundation::Dictionary{
                      {"errors", Value(platform::foundation::Array{VNKSyncErrorValue(platform::Error::make(VNKSyncErrorDomain, 3))})}});
    const std::vector<std::string> expected{"added Film", "update failed Film 9", "deleting Film", "reset failed 3"};
    EXPECT_EQ(heard->calls, expected);
    EXPECT_EQ(copyHeard->calls, (std::vector<std::string>(expected.begin() + 1, expected.end())));

    // An item of a location already listed is the listed one, so a screen edits what is synced.
    listItems({film});
    auto again = listedItem(42, 0, 0);
    again->iden = 0;
    EXPECT_EQ(original->existingItemOrNewItem(again), film);
    again->location->uri = "library://abc/item/%2Flibrary%2Fmetadata%2F43";
    EXPECT_EQ(original->existingItemOrNewItem(again), again);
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

    // The embedded server of this run listens on a port of its own.
    const auto previousPorts = VNKLocalPorts::shared();
    auto ports = previousPorts;
    ports.embeddedServer = 32777;
    VNKLocalPorts::setShared(ports);
    auto slot = std::make_shared<VNKContainerSlot>();
    auto c =
        platform::di::Container::create({std::make_shared<VNKSyncComponentAssembly>(slot), std::make_shared<VNKStorageComponentAssembly>(),
                                         std::make_shared<SyncNeighboursAssembly>(manager)});
    auto engine = std::dynamic_pointer_cast<VNKChangeStreamSyncEngine>(c->get<VNKSyncEngine>("syncEngine"));
    VNKLocalPorts::setShared(previousPorts);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->downloadParts().embeddedServerURL, "http://127.0.0.1:32777");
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

// The space of a download that waits for its turn (one request at a time per server) is counted
// as used from the size the engine claimed for it: a fresh count that forgot it would let the
// next pass plan past the user's storage limit.
TEST_F(SyncTest, TheContainersStorageNumbersCountDownloadsThatHaveNotStarted) {
    VNSManager::resetDatabasePathForTests();
    auto libraryFile = VNSManager::databasePath();
    std::filesystem::create_directories(std::filesystem::path(libraryFile).parent_path());
    std::filesystem::copy_file(VORN_GENERATED_SEED, libraryFile);
    auto slot = std::make_shared<VNKContainerSlot>();
    auto c =
        platform::di::Container::create({std::make_shared<VNKSyncComponentAssembly>(slot), std::make_shared<VNKStorageComponentAssembly>(),
                                         std::make_shared<SyncNeighboursAssembly>(manager)});
    auto transfers = c->get<VNKDataTransferManager>("syncDataTransferManager");
    auto storageManager = c->get<VNKSyncStorageManager>("syncStorageManager");
    ASSERT_TRUE(transfers && storageManager);
    EXPECT_EQ(transfers->maximumConnectionsPerHost(), 1);
    ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));

    signIn(7);
    ASSERT_FALSE(activate(server));
    auto device = std::make_shared<TransferDevice>("server-1");
    device->connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
    ASSERT_TRUE(device->connection);
    const int64_t size = 700 * 1048576LL;
    platform::ErrorPtr error;
    auto task =
        transfers->addDownloadTaskForDevice(device, "GET", "/library/parts/7/file.mp4", std::nullopt,
                                            Value(platform::foundation::Dictionary{{"iden", Value(int64_t(268435463))},
                                                                                   {"key", Value(std::string("key"))},
                                                                                   {"serverIdentifier", Value(std::string("server-1"))},
                                                                                   {"size", Value(size)},
                                                                                   {"table", Value(std::string("media_parts"))}}),
                                            {}, &error, false);
    ASSERT_TRUE(task) << (error ? error->description() : "");
    std::atomic<bool> updated{false};
    storageManager->updateDiskSpaceInformationWithCompletionHandler([&](platform::ErrorPtr) { updated = true; });
    ASSERT_TRUE(pumpUntil([&] { return updated.load(); }));
    EXPECT_GE(storageManager->used(), size);
    transfers->cancelAllTasks();
    transfers->saveQueue()->sync([] {});
    VNSManager::resetDatabasePathForTests();
}

// A limit the user changes holds at once: the next download is planned against the new limit,
// not against what the last run's numbers left available.
TEST_F(SyncTest, TheContainersStorageNumbersFollowAChangedLimitAtOnce) {
    VNSManager::resetDatabasePathForTests();
    auto libraryFile = VNSManager::databasePath();
    std::filesystem::create_directories(std::filesystem::path(libraryFile).parent_path());
    std::filesystem::copy_file(VORN_GENERATED_SEED, libraryFile);
    auto settings = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager),
                                                          std::make_shared<TestStorageControllerProvider>(factory, center),
                                                          std::make_shared<TestAppRequirements>());
    auto slot = std::make_shared<VNKContainerSlot>();
    auto c =
        platform::di::Container::create({std::make_shared<VNKSyncComponentAssembly>(slot), std::make_shared<VNKStorageComponentAssembly>(),
                                         std::make_shared<SyncNeighboursAssembly>(manager), settings});
    auto storageManager = c->get<VNKSyncStorageManager>("syncStorageManager");
    auto appSettings = c->get<VNKAppSettings>("appSettings");
    ASSERT_TRUE(storageManager && appSettings);
    // The first count ends before the limit changes: a count still on its way would read the new
    // limit by itself.
    std::atomic<bool> updated{false};
    storageManager->updateDiskSpaceInformationWithCompletionHandler([&](platform::ErrorPtr) { updated = true; });
    ASSERT_TRUE(pumpUntil([&] { return updated.load(); }));
    const int64_t limit = storageManager->used() + 1048576;
    ASSERT_GT(storageManager->available(), limit - storageManager->used()) << "a disk this full shows no change of limit";

    appSettings->setObjectForKey(Value(limit), VNKSettingStoredKeySyncStorageLimit, false);
    EXPECT_EQ(storageManager->limit(), limit);
    EXPECT_TRUE(pumpUntil([&] {
        return storageManager->available() ==
               std::min(storageManager->free() - VNKSyncStorageReservedBytes, limit - storageManager->used());
    })) << storageManager->available();
    VNSManager::resetDatabasePathForTests();
}

TEST_F(SyncEngineListTest, TheControllerReadsTheNetworkTheMigrationTheCellularSettingAndTheLastErrors) {
    auto controller = VNKSyncController::initWithSyncEngine(engine);
    // Without a monitor the network never holds a run back, so the screens do not show offline.
    EXPECT_TRUE(controller->isOnline());
    EXPECT_FALSE(controller->dataWasMigrated());

    auto source = std::make_shared<SetReachability>();
    fs::create_directories(root + "/Documents/SyncStorage/sync");
    auto parts = partsWithoutEmbeddedServer();
    parts.reachabilityManager = vn::make<VNKReachabilityManager>(source);
    parts.dataMigrator =
        VNKSyncDataMigrator::initWithOldDataPath(root + "/Documents/SyncStorage/sync/client-1", 7, "old-user", mapping, storage);
    auto settings = VNKAppSettings::initWithStorageControllerProvider(std::make_shared<TestStorageControllerProvider>(factory, center),
                                                                      std::nullopt, "Settings");
    parts.useCellularData = [settings] { return settings->boolForKey("SyncUseCellularData", false); };
    parts.setUseCellularData = [settings](bool use) { settings->setBoolForKey(use, "SyncUseCellularData", false); };
    engine->setDownloadParts(parts);
    EXPECT_TRUE(controller->dataWasMigrated());
    struct Case {
        int64_t status;
        bool online;
    };
    for (const auto& c : std::vector<Case>{{VNKNetworkReachabilityStatusUnknown, false},
                                           {VNKNetworkReachabilityStatusNotReachable, false},
                                           {VNKNetworkReachabilityStatusReachableViaWWAN, true},
                                           {VNKNetworkReachabilityStatusReachableViaWiFi, true}}) {
        SCOPED_TRACE(c.status);
        source->status = c.status;
        EXPECT_EQ(controller->isOnline(), c.online);
    }

    // One device-wide setting, the one the sync downloads follow.
    EXPECT_FALSE(controller->downloadUsingCellularData());
    controller->setDownloadUsingCellularData(true);
    EXPECT_TRUE(settings->boolForKey("SyncUseCellularData", false));
    EXPECT_TRUE(controller->downloadUsingCellularData());
    controller->setDownloadUsingCellularData(false);
    EXPECT_FALSE(settings->boolForKey("SyncUseCellularData", false));

    auto error = [](int64_t code) { return platform::Error::make(VNKSyncErrorDomain, code); };
    engine->setLastSyncErrors({error(3), error(2), error(2)});
    EXPECT_TRUE(controller->hasErrors());
    EXPECT_EQ(controller->allErrors().size(), 3u);
    EXPECT_EQ(controller->allErrorCodes(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(controller->numberOfErrorsWithCode(2), 2);
    EXPECT_EQ(controller->numberOfErrorsWithCode(5), 0);
    EXPECT_EQ(controller->errorsWithCode(3).size(), 1u);
    engine->setLastSyncErrors({});
    EXPECT_FALSE(controller->hasErrors());
    EXPECT_TRUE(controller->allErrorCodes().empty());
}

TEST_F(SyncEngineListTest, TheControllerListsTheServersConversionsByItem) {
    ASSERT_FALSE(activate(server));
    auto transcodes = VNKSyncServerTranscodeManager::create();
    auto parts = partsWithoutEmbeddedServer();
    parts.transcodeManager = transcodes;
    engine->setDownloadParts(parts);
    listItems({listedItem(42, 2, 0), listedItem(43, 1, 0)});
    auto controller = VNKSyncController::initWithSyncEngine(engine);
    EXPECT_FALSE(controller->isTranscoding());

    media.script("/sync/transcodeQueue",
                 ScriptedAnswer(200,
                                "<MediaContainer size=\"1\"><TranscodeJob key=\"/transcode/1\" syncItemId=\"42\" progress=\"40\"/>"
                                "</MediaContainer>"));
    transcodes->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return controller->numberOfTranscodeJobs() == 1; }));
    EXPECT_EQ(controller->allTranscodeJobs().size(), 1u);
    EXPECT_EQ(controller->transcodeJobsForSyncItem(*listedItem(42, 0, 0)).size(), 1u);
    EXPECT_TRUE(controller->transcodeJobsForSyncItem(*listedItem(43, 0, 0)).empty());
    EXPECT_TRUE(pumpUntil([&] { return controller->isTranscoding(); }));
}

// The end of a cycle asks the connected servers that hold sync items to prepare their lists.
TEST_F(SyncEngineListTest, TheEndOfACycleAsksTheConnectedServersToRefreshTheirLists) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    serveQuietServerWithAnOrphan();
    listItems({listedItem(42, 2, 0)});
    syncToTheEnd();
    EXPECT_EQ(requestCount("PUT", "/sync/refreshSynclists"), 1u);
}

TEST_F(SyncEngineListTest, WhenTheBackgroundTimeRunsOutTheRunIsCancelledAndItsTaskEnded) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    // The change stream's page is held until the test lets it go (bounded, so a fault cannot hang).
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    media.scriptResponder(packagePath(), [&](const RecordedRequest& r) {
        if (r.method == "GET" && r.query.find("onlyDeletes=1") == std::string::npos) {
            std::unique_lock guard(lock);
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
        }
        return r.method == "PUT" ? ScriptedAnswer(200, "") : ScriptedAnswer(200, packageXML({}));
    });
    listItems({listedItem(42, 2, 0)});
    std::atomic<int> cancelledEnds{0};
    auto token = center->addObserver(VNKSyncEngineSyncDidEnd, nullptr, [&](const platform::foundation::Notification& n) {
        cancelledEnds += n.userInfo.objectForKey("cancelled").boolValue();
    });

    int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard guard(lock);
        return held;
    }));
    EXPECT_GE(platform::foundation::BackgroundTasks::activeCount(), 1u);
    platform::foundation::BackgroundTasks::expireAll();
    EXPECT_TRUE(engine->wasCancelled());
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
    EXPECT_EQ(cancelledEnds.load(), 1);
    EXPECT_EQ(platform::foundation::BackgroundTasks::activeCount(), 0u);
}

namespace {

// Hears a run's lines as they are written, on the log's own thread.
class RunLineSink : public platform::log::LogSink {
public:
    std::function<void(const std::string& line)> onLine;
    void write(const platform::log::LogMessage& message) override {
        if (onLine) onLine(message.message);
    }
};

}  // namespace

// A run that ends with nothing left decides to give the feature up, and gives it up later on the
// main queue: a run begun in between, for an item added since, must find it still owned, or the
// next user to sign in could take the feature and have that item's content removed.
TEST_F(SyncEngineListTest, ARunBegunBeforeTheLastRunGaveTheFeatureUpKeepsIt) {
    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());
    listItems({});
    // The run's end then tells of the engine's activity ending on the main queue, just before it
    // gives the feature up there.
    engine->setActive(true);
    std::mutex m;
    std::condition_variable cv;
    bool decided = false;
    auto sink = std::make_shared<RunLineSink>();
    sink->onLine = [&](const std::string& line) {
        if (line.find("resigning ownership.") == std::string::npos) return;
        std::lock_guard lock(m);
        decided = true;
        cv.notify_all();
    };
    platform::log::LogFacility::shared().addSink(sink);
    std::atomic<bool> secondStarted{false};
    auto token = center->addObserver(VNKSyncEngineActivityDidEnd, nullptr, [&](const auto&) {
        if (secondStarted) return;
        {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return decided; })) return;
        }
        list->setItems({listedItem(42, 1, 0)});
        secondStarted = engine->syncAfterRefreshingSyncListRefreshServers(false, false);
    });
    const int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
    EXPECT_TRUE(pumpUntil([&] { return secondStarted.load() && runs.load() > before && engine->isIdle(); }));
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_TRUE(secondStarted.load());
    EXPECT_EQ(log.count("is resigning ownership of Sync"), 0u);
    EXPECT_TRUE(ownership->ownedByCurrentUser());
}
