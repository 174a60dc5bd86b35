#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/sync/VNKServerSyncOperation.h"
#include "kit/sync/VNKSyncDownloadJobs.h"
#include "kit/sync/VNKSyncJob.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "kit/transfers/VNKDataTransferTask.h"
#include "platform/dispatch/OperationQueue.h"
#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

struct RecordingJobDelegate : VNKSyncJobDelegate {
    void syncJobDidStart(VNKSyncJob&) override { ++starts; }
    void syncJobDidFinishWithErrors(VNKSyncJob&, const std::optional<std::vector<platform::ErrorPtr>>& errors) override {
        ++finishes;
        finishErrors = errors.value_or(std::vector<platform::ErrorPtr>());
    }
    std::atomic<int> starts{0}, finishes{0};
    std::vector<platform::ErrorPtr> finishErrors;
};

std::shared_ptr<VNKDataTransferTask> downloadTask(const std::string& table, int64_t expected, int64_t done, int64_t size = 0) {
    auto task =
        VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", "/library/parts/" + std::to_string(expected), std::nullopt, {},
                                    std::nullopt, Value(Dictionary{{"table", Value(table)}, {"size", Value(std::to_string(size))}}));
    task->progress()->setUnitCounts(expected, done);
    return task;
}

}  // namespace

TEST_F(SyncTest, DownloadJobProgressCountsMediaPartBytes) {
    auto job = VNKSyncDownloadJob::create(0, 268435461, center);
    ASSERT_TRUE(job->addDataTransferTask(downloadTask("media_parts", 1000, 250)));
    ASSERT_TRUE(job->addDataTransferTask(downloadTask("media_parts", 0, 0, 500)));  // no expected count yet: its size stands in
    ASSERT_TRUE(job->addDataTransferTask(downloadTask("metadata_items", 9000, 9000)));
    EXPECT_EQ(job->progress().totalUnitCount(), 1500);
    EXPECT_EQ(job->progress().completedUnitCount(), 250);
    EXPECT_TRUE(job->hasTasks());
    EXPECT_TRUE(job->hasDataTransferTaskWithURLString("/library/parts/1000"));
    EXPECT_FALSE(job->isSuspended());  // tasks without a session task are not suspended

    auto empty = VNKSyncDownloadJob::create(1, 3, center);
    EXPECT_FALSE(empty->isSuspended());
    EXPECT_EQ(empty->progress().totalUnitCount(), 0);

    auto transcode = VNKSyncTranscodeJob::initWithTranscodeJob(
        VNKModel::modelWithXMLString<VNKTranscodeJob>("<TranscodeJob progress=\"37.5\" ratingKey=\"12\" syncItemId=\"4\"/>"));
    EXPECT_EQ(transcode->progress().completedUnitCount(), 375);
    EXPECT_EQ(transcode->progress().totalUnitCount(), 1000);
    EXPECT_EQ(transcode->metadataItemID(), 12);
    EXPECT_EQ(transcode->transcodeJob()->syncItemID, 4);
    EXPECT_EQ(transcode->type(), VNKSyncJobType::Transcode);
}

// A server that streams a part without announcing its length leaves the transfer's expected count
// unknown (-1): the size the engine claimed stands in for it, as for a transfer not yet answered,
// so the job never shows more done than in all, nor a total short of its bytes.
TEST_F(SyncTest, DownloadJobProgressOfAPartOfUnknownLengthCountsItsSize) {
    auto job = VNKSyncDownloadJob::create(0, 9, center);
    ASSERT_TRUE(job->addDataTransferTask(downloadTask("media_parts", 1000, 1000)));
    ASSERT_TRUE(job->addDataTransferTask(downloadTask("media_parts", -1, 500, 2000)));
    EXPECT_EQ(job->progress().totalUnitCount(), 3000);
    EXPECT_EQ(job->progress().completedUnitCount(), 1500);
    EXPECT_DOUBLE_EQ(job->progress().fractionCompleted(), 0.5);
}

// A part's size is the server's text: sizes past the 64-bit range add up to the largest total,
// not to a negative one.
TEST_F(SyncTest, DownloadJobProgressOfHugePartSizesStopsAtTheLargest) {
    auto job = VNKSyncDownloadJob::create(0, 7, center);
    auto huge = [](const char* size) {
        return VNKDataTransferTask::create(
            nullptr, nullptr, "server-1", "GET", "/library/parts/" + std::string(size), std::nullopt, {}, std::nullopt,
            Value(Dictionary{{"table", Value(std::string("media_parts"))}, {"size", Value(std::string(size))}}));
    };
    ASSERT_TRUE(job->addDataTransferTask(huge("99999999999999999999")));
    ASSERT_TRUE(job->addDataTransferTask(huge("9223372036854775807")));
    EXPECT_EQ(job->progress().totalUnitCount(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(job->progress().completedUnitCount(), 0);
}

// The percentage is the server's word: one outside 0 to 100, or no number at all, must still give
// the screens a progress between none and all.
TEST_F(SyncTest, TranscodeJobProgressStaysWithinItsUnits) {
    const std::pair<const char*, int64_t> cases[] = {{"0", 0},   {"100", 1000}, {"250", 1000},   {"-5", 0},
                                                     {"nan", 0}, {"inf", 1000}, {"1e300", 1000}, {"-inf", 0}};
    for (auto& [percent, completed] : cases) {
        auto job = VNKSyncTranscodeJob::initWithTranscodeJob(
            VNKModel::modelWithXMLString<VNKTranscodeJob>(std::string("<TranscodeJob key=\"a\" progress=\"") + percent + "\"/>"));
        EXPECT_EQ(job->progress().completedUnitCount(), completed) << percent;
        EXPECT_EQ(job->progress().totalUnitCount(), 1000) << percent;
    }
}

TEST_F(SyncTest, DownloadJobFinishesOnceWithTheErrorsOfItsTasks) {
    auto job = VNKSyncDownloadJob::create(0, 5, center);
    auto delegate = std::make_shared<RecordingJobDelegate>();
    job->setDelegate(delegate);
    auto a = downloadTask("media_parts", 10, 0);
    auto b = downloadTask("media_parts", 10, 0);
    ASSERT_TRUE(job->addDataTransferTask(a));
    ASSERT_TRUE(job->addDataTransferTask(b));
    center->post(VNKDataTransferTaskDidBegin, a);
    EXPECT_EQ(delegate->starts.load(), 1);

    auto failure = platform::Error::make("NSURLErrorDomain", -1001);
    center->post(VNKDataTransferTaskDidFail, a, Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(failure))}});
    center->post(VNKDataTransferTaskDidComplete, b);
    // Its last task has ended: a task made meanwhile belongs to the item's next job, or its end
    // would never be heard.
    EXPECT_FALSE(job->addDataTransferTask(downloadTask("media_parts", 10, 0)));
    EXPECT_FALSE(job->hasTasks());
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes.load() > 0; }));
    ASSERT_EQ(delegate->finishErrors.size(), 1u);
    EXPECT_EQ(delegate->finishErrors[0]->code(), -1001);

    // A late failure of a task the job no longer holds finishes nothing again.
    center->post(VNKDataTransferTaskDidFail, b, Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(failure))}});
    job->didFinish();
    std::atomic<bool> marker{false};
    platform::dispatch::DispatchQueue::main()->async([&] { marker = true; });
    ASSERT_TRUE(pumpUntil([&] { return marker.load(); }));
    EXPECT_EQ(delegate->finishes.load(), 1);
}

// A job whose last task has just ended may be let go before its finish runs on the main queue (a
// download pass that meets it makes the item's next job in its place): the finish still comes,
// with its tasks' errors, or the item's failure is never told and the engine never goes idle.
// The same for a cancelled job let go at once.
TEST_F(SyncTest, ADownloadJobLetGoAsItsLastTaskEndsStillFinishes) {
    auto failure = platform::Error::make("NSURLErrorDomain", -1005);
    const std::pair<const char*, std::function<void(VNKSyncDownloadJob&, VNKDataTransferTask&)>> ends[] = {
        {"failed",
         [&](VNKSyncDownloadJob&, VNKDataTransferTask& task) {
             center->post(VNKDataTransferTaskDidFail, task.shared_from_this(),
                          Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(failure))}});
         }},
        {"completed",
         [&](VNKSyncDownloadJob&, VNKDataTransferTask& task) { center->post(VNKDataTransferTaskDidComplete, task.shared_from_this()); }},
        {"cancelled", [](VNKSyncDownloadJob& job, VNKDataTransferTask&) { job.cancel(); }},
    };
    for (const auto& [name, end] : ends) {
        auto delegate = std::make_shared<RecordingJobDelegate>();
        auto task = downloadTask("media_parts", 10, 0);
        {
            auto job = VNKSyncDownloadJob::create(0, 8, center);
            job->setDelegate(delegate);
            ASSERT_TRUE(job->addDataTransferTask(task)) << name;
            end(*job, *task);
            EXPECT_TRUE(job->isFinished()) << name;
        }
        EXPECT_TRUE(pumpUntil([&] { return delegate->finishes.load() == 1; })) << name;
        EXPECT_EQ(delegate->finishErrors.size(), std::string(name) == "completed" ? 0u : 1u) << name;
    }
}

// An item deleted while its files download: the job's tasks are cancelled and the job ends once,
// so that the engine forgets it; the cancelled tasks' own failures end nothing again. It ends with
// the cancellation, so that nobody counts the item as downloaded.
TEST_F(SyncTest, ACancelledDownloadJobFinishesOnceWithItsCancellation) {
    auto job = VNKSyncDownloadJob::create(0, 6, center);
    auto delegate = std::make_shared<RecordingJobDelegate>();
    job->setDelegate(delegate);
    auto a = downloadTask("media_parts", 10, 0);
    auto b = downloadTask("media_parts", 10, 0);
    ASSERT_TRUE(job->addDataTransferTask(a));
    ASSERT_TRUE(job->addDataTransferTask(b));
    job->setHasMedia(true);
    job->cancel();
    EXPECT_FALSE(job->hasTasks());
    EXPECT_TRUE(job->isFinished());
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes.load() > 0; }));
    ASSERT_EQ(delegate->finishErrors.size(), 1u);
    EXPECT_EQ(delegate->finishErrors[0]->domain(), "NSURLErrorDomain");
    EXPECT_EQ(delegate->finishErrors[0]->code(), -999);

    auto cancelled = platform::Error::make("NSURLErrorDomain", -999);
    for (auto& task : {a, b})
        center->post(VNKDataTransferTaskDidFail, task, Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(cancelled))}});
    job->cancel();
    std::atomic<bool> marker{false};
    platform::dispatch::DispatchQueue::main()->async([&] { marker = true; });
    ASSERT_TRUE(pumpUntil([&] { return marker.load(); }));
    EXPECT_EQ(delegate->finishes.load(), 1);
}

TEST_F(SyncTest, DeletionsArePagedFromTheLastAppliedChangestamp) {
    mapping->registerServer(*server);
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        std::vector<std::string> sets;
        int64_t from = 0;
        auto at = request.query.find("changestamp=");
        if (at != std::string::npos) from = std::stoll(request.query.substr(at + 12));
        // 30 deletions from changestamp 10: a full page, then the rest.
        for (int64_t c = from + 1; c <= 40 && int64_t(sets.size()) < 25; ++c) sets.push_back(changeXML(c, {{"Delete", "tags", c, ""}}));
        return ScriptedAnswer(200, packageXML(sets));
    });
    auto operation = VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(client, server, 10, nullptr);
    auto queue = platform::dispatch::OperationQueue::create("deletions");
    queue->addOperation(operation);
    ASSERT_TRUE(pumpUntil([&] { return operation->isFinished(); }));
    std::vector<std::string> stamps;
    for (auto& r : requestsOf("GET", packagePath())) {
        EXPECT_NE(r.query.find("onlyDeletes=1"), std::string::npos) << r.query;
        auto at = r.query.find("changestamp=");
        stamps.push_back(r.query.substr(at + 12, r.query.find('&', at) - at - 12));
    }
    EXPECT_EQ(stamps, (std::vector<std::string>{"10", "35"}));
}

TEST_F(SyncTest, SyncListRefreshAsksForContentOnlyAfterTheListsSucceeded) {
    struct Case {
        int listsStatus;
        size_t contentRequests;
        bool error;
    };
    for (auto c : {Case{200, 1, false}, Case{500, 0, true}}) {
        media.clearRequests();
        media.script("/sync/refreshSynclists", ScriptedAnswer(c.listsStatus, emptyContainer));
        media.script("/sync/refreshContent", ScriptedAnswer(200, emptyContainer));
        std::atomic<int> calls{0};
        platform::ErrorPtr error;
        refreshSyncListsWithCompletionHandler(server, [&](const platform::ErrorPtr& e) {
            error = e;
            ++calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls.load() > 0; }));
        EXPECT_EQ(bool(error), c.error) << (error ? error->description() : "");
        EXPECT_EQ(requestCount("PUT", "/sync/refreshContent"), c.contentRequests);
        EXPECT_EQ(requestCount("PUT", "/sync/refreshSynclists"), 1u);
    }
}

TEST_F(SyncTest, DownloadJobsAreOnePerItemAndTasklessOnesAreDropped) {
    VNKSyncDownloadJobs jobs(nullptr, mapping, {}, center);
    std::shared_ptr<VNKSyncDownloadJob> fromThread;
    std::thread other([&] { fromThread = jobs.downloadJobWithGroupIden(0, 268435461); });
    auto here = jobs.downloadJobWithGroupIden(0, 268435461);
    other.join();
    EXPECT_EQ(here, fromThread);
    EXPECT_EQ(jobs.numberOfDownloadJobs(), 1u);

    database->inDatabase([&](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("INSERT INTO media_items (id, metadata_item_id) VALUES (268435463, 268435461);"
                                 "INSERT INTO metadata_items (id, title) VALUES (268435461, 'x');"
                                 "INSERT INTO media_parts (id, media_item_id) VALUES (268435465, 268435463);"));
        // A part without a task record finds its item through the library's part table.
        EXPECT_EQ(jobs.downloadJobWithIDForTableInDatabase(268435465, "media_parts", db), here);
        EXPECT_EQ(jobs.downloadJobWithIDForTableInDatabase(1, "tags", db), nullptr);
        EXPECT_EQ(jobs.downloadJobWithIDForTableInDatabase(268435457, "library_sections", db)->group(), 1);
    });
    ASSERT_TRUE(here->addDataTransferTask(downloadTask("media_parts", 10, 0)));
    EXPECT_EQ(jobs.numberOfActiveDownloadJobs(), 2u);
    EXPECT_EQ(jobs.removeJobsWithoutTasks(), 1u);
    EXPECT_EQ(jobs.allDownloadJobs(), std::vector<std::shared_ptr<VNKSyncDownloadJob>>{here});
}
