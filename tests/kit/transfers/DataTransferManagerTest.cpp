#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/base/FileContents.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/WithoutFileRights.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Bytes that differ from offset to offset, so a body put together at a wrong offset shows.
std::string patternedBody(size_t size) {
    std::string body(size, '\0');
    uint32_t state = 12345;
    for (auto& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return body;
}

std::string readAll(const std::string& path) { return platform::readFileContents(path).value_or(std::string()); }

// Two answers are cut after 20 MiB of what they send; the third sends the rest.
ScriptedAnswer rangedBodyDroppedTwice(const std::string& body) {
    ScriptedAnswer answer{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}};
    answer.dropAfterBytes = 20 * kMiB;
    answer.drops = 2;
    answer.servesRanges = true;
    return answer;
}

bool waitFor(const std::function<bool()>& predicate) {
    return platform::dispatch::RunLoop::main().runUntil(predicate, std::chrono::seconds(60));
}

struct FakeTransferSettings : VNKDataTransferSettings {
    bool boolForKey(const std::string& key) const override {
        std::lock_guard lock(m);
        return values.count(key) && values.at(key);
    }
    void observeKey(const std::string& key, std::weak_ptr<void> owner, std::function<void()> block) override {
        std::lock_guard lock(m);
        observers.push_back({key, std::move(owner), std::move(block)});
    }
    void set(const std::string& key, bool value) {
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard lock(m);
            values[key] = value;
            for (auto& observer : observers) {
                if (observer.key == key && !observer.owner.expired()) blocks.push_back(observer.block);
            }
        }
        for (auto& block : blocks) block();
    }
    struct Observer {
        std::string key;
        std::weak_ptr<void> owner;
        std::function<void()> block;
    };
    mutable std::mutex m;
    std::map<std::string, bool> values;
    std::vector<Observer> observers;
};

// The owner: names a destination for each download and records every outcome.
struct Owner : VNKDataTransferManagerDelegate {
    std::optional<std::string> dataTransferManagerDownloadDidFinishForTask(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                                           const std::string&) override {
        if (onFinish) onFinish();
        std::lock_guard lock(m);
        if (destination) return destination;
        const auto* name = task->userInfo().string();
        return "downloads/" + (name ? *name : std::string("unnamed"));
    }
    void dataTransferManagerTaskDidCompleteWithResponse(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                        const std::optional<platform::net::HTTPURLResponse>& response) override {
        std::lock_guard lock(m);
        completed.push_back({task, response ? response->statusCode : 0});
    }
    void dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                 const ErrorPtr& error) override {
        std::lock_guard lock(m);
        failed.push_back({task, error});
    }
    void dataTransferManagerDownloadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr&) override { ++began; }
    size_t completions() {
        std::lock_guard lock(m);
        return completed.size();
    }
    size_t failures() {
        std::lock_guard lock(m);
        return failed.size();
    }
    std::mutex m;
    std::optional<std::string> destination;
    // Runs as a finished body is handed over, before the owner names its place.
    std::function<void()> onFinish;
    std::atomic<int> began{0};
    std::vector<std::pair<VNKDataTransferTaskPtr, int64_t>> completed;
    std::vector<std::pair<VNKDataTransferTaskPtr, ErrorPtr>> failed;
};

class DataTransferManagerTest : public StorageTest {
protected:
    DataTransferManagerTest() {
        storage = VNKStorageController::initWithStorageProvider(factory, "Sync", VNKStorageScopeAllUsers, center);
        devices->add(device);
        devices->setConnection(device, connectionTo(server));
    }
    ~DataTransferManagerTest() override {
        manager.reset();
        server.stop();
        otherServer.stop();
    }

    std::shared_ptr<VNKVornConnection> connectionTo(const FakeService& service) {
        return VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice,
                                                                  vornDescriptor("127.0.0.1", service.port()));
    }

    // A manager over the test's storage, as a new process would build it.
    void launch(VNKDataTransferManager::SessionOptions options = VNKDataTransferManager::defaultSessionOptions()) {
        manager.reset();
        manager = VNKDataTransferManager::create("Sync", devices, storage, settings, "SyncUseCellularData", 1, options);
        manager->setDelegate(owner);
        ASSERT_TRUE(waitFor([&] { return manager->hasLoadedTaskData(); }));
    }
    // Ends the manager as an ending process would, once its records are on disk.
    void quit() {
        manager->saveQueue()->sync([] {});
        manager.reset();
    }

    VNKDataTransferTaskPtr download(const std::string& path, const std::string& name, bool start = true) {
        ErrorPtr error;
        auto task = manager->addDownloadTaskForDevice(device, "GET", path, std::nullopt, Value(name), {}, &error, start);
        EXPECT_TRUE(task) << (error ? error->description() : "");
        return task;
    }
    // The first process of a download whose body the server drops after `bytes`: its retry would
    // wait long after the drop, so the test ends the process there (`quit`). `UUID` takes the
    // task's identity.
    void downloadUntilTheDrop(const std::string& path, const std::string& name, size_t bytes, std::string* UUID = nullptr) {
        auto slowRetry = VNKDataTransferManager::defaultSessionOptions();
        slowRetry.retryDelaySeconds = 600;
        launch(slowRetry);
        auto first = download(path, name);
        ASSERT_TRUE(first);
        if (UUID) *UUID = first->UUID();
        ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1 && first->progress()->completedUnitCount() == int64_t(bytes); }));
        // The body's start, with the server's validator, is queued for the records once the owner heard of it.
        ASSERT_TRUE(waitFor([&] { return owner->began > 0; }));
    }
    // "movie.bin" with its validator, cut once after 3 MiB and then served by ranges, fetched until the cut.
    void downloadMovieUntilItsCut(const std::string& body) {
        ScriptedAnswer cut{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}};
        cut.dropAfterBytes = 3 * kMiB;
        cut.drops = 1;
        cut.servesRanges = true;
        server.script("/library/parts/1/file", cut);
        downloadUntilTheDrop("/library/parts/1/file", "movie.bin", 3 * kMiB);
    }
    // Its records loaded at last by the owner, the movie cut by downloadMovieUntilItsCut continues at the cut.
    void expectTheMovieResumesAtItsCut(const std::string& body) {
        manager->setDelegate(owner);
        manager->storageControllerDidLoadUserData(*storage);
        ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
        ASSERT_EQ(owner->completions(), 1u);
        EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
        EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", "bytes=3145728-"}));
    }
    std::string downloaded(const std::string& name) { return readAll(manager->destinationDirectory() + "/downloads/" + name); }
    // The identities of the tasks whose records are on disk now, whatever is still queued for it.
    std::vector<std::string> recordedUUIDs() {
        return recordedUUIDsIn(platform::readFileContents(manager->taskDataStoragePath()).value_or(std::string()));
    }
    static std::vector<std::string> recordedUUIDsIn(const std::string& bytes) {
        static const std::set<std::string> allowed{VNKDataTransferTask::staticClassName()};
        auto root =
            platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(platform::foundation::Data::fromString(bytes), &allowed);
        std::vector<std::string> UUIDs;
        if (const auto* list = root.array())
            for (const auto& value : *list)
                if (auto task = std::dynamic_pointer_cast<VNKDataTransferTask>(value.object())) UUIDs.push_back(task->UUID());
        return UUIDs;
    }
    std::vector<std::string> rangesAsked(const FakeService& service) {
        std::vector<std::string> ranges;
        for (const auto& request : service.requests()) ranges.push_back(request.header("Range").value_or(""));
        return ranges;
    }

    FakeMediaServer server;
    FakeMediaServer otherServer;
    std::shared_ptr<TestConnectionFactory> connections = std::make_shared<TestConnectionFactory>();
    std::shared_ptr<TestReachability> reachability = std::make_shared<TestReachability>();
    std::shared_ptr<TestDevice> connectionDevice = std::make_shared<TestDevice>("server-1");
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<FakeTransferSettings> settings = std::make_shared<FakeTransferSettings>();
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<VNKStorageController> storage;
    VNKDataTransferManagerPtr manager;
};

TEST_F(DataTransferManagerTest, DownloadDroppedTwiceMidBodyResumesByRangeToTheWholeBody) {
    auto body = patternedBody(50 * kMiB);
    server.script("/library/parts/1/file", rangedBodyDroppedTwice(body));
    launch();

    auto task = download("/library/parts/1/file", "movie.bin");
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));

    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(owner->completed[0].first, task);
    EXPECT_EQ(owner->completed[0].second, 206);
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
    EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", "bytes=20971520-", "bytes=41943040-"}));
    EXPECT_EQ(server.requests()[1].header("If-Range"), "\"v1\"");
    EXPECT_TRUE(manager->allTasks().empty());
    EXPECT_TRUE(fs::is_empty(manager->partialDownloadsPath()));
}

TEST_F(DataTransferManagerTest, DownloadContinuesInANewManagerOverTheSameRecords) {
    auto body = patternedBody(50 * kMiB);
    server.script("/library/parts/1/file", rangedBodyDroppedTwice(body));
    // The first process waits long after the drop, and ends meanwhile.
    std::string UUID;
    ASSERT_NO_FATAL_FAILURE(downloadUntilTheDrop("/library/parts/1/file", "movie.bin", 20 * kMiB, &UUID));
    quit();

    launch();
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));

    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_NE(owner->completed[0].first->UUID(), UUID);
    EXPECT_EQ(owner->completed[0].first->userInfo(), Value("movie.bin"));
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
    EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", "bytes=20971520-", "bytes=41943040-"}));
}

// A process killed after a finished body was moved into its place, before the rewrite of the
// records reached the disk: the next process finds the record of a body that is no longer there.
TEST_F(DataTransferManagerTest, ADownloadThatLandedBeforeItsRecordWasRewrittenIsNotFetchedAgain) {
    auto body = patternedBody(8 * kMiB);
    ASSERT_NO_FATAL_FAILURE(downloadMovieUntilItsCut(body));
    quit();
    // The record as the body's last process left it: its part on disk, under the server's validator.
    const std::string records = readAll(storage->pathForFileWithName("Tasks").value_or(""));
    ASSERT_FALSE(records.empty());

    launch();
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    ASSERT_EQ(owner->completions(), 1u);
    ASSERT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
    quit();
    std::ofstream(storage->pathForFileWithName("Tasks").value_or(""), std::ios::binary | std::ios::trunc) << records;
    const auto asked = server.requestCount();

    launch();
    EXPECT_TRUE(manager->allTasks().empty());
    manager->saveQueue()->sync([] {});
    EXPECT_TRUE(recordedUUIDs().empty());
    EXPECT_EQ(server.requestCount(), asked);
    EXPECT_EQ(owner->completions() + owner->failures(), 1u);
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
}

// Killed once a body that came whole in one go was handed over for its place: the records on
// disk by then must tell the next process that the body had begun and is gone, whichever way the
// report of its first bytes and its end came.
TEST_F(DataTransferManagerTest, ABodyHandedOverForItsPlaceIsNotFetchedAgainByTheNextProcess) {
    auto body = patternedBody(256 * 1024 + 9);
    ScriptedAnswer whole{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}};
    whole.servesRanges = true;
    server.script("/library/parts/1/file", whole);
    launch();
    std::string atHandOver;
    owner->onFinish = [&] { atHandOver = readAll(manager->taskDataStoragePath()); };
    download("/library/parts/1/file", "movie.bin");
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    ASSERT_EQ(owner->completions(), 1u);
    owner->onFinish = nullptr;
    quit();
    ASSERT_FALSE(atHandOver.empty());
    std::ofstream(storage->pathForFileWithName("Tasks").value_or(""), std::ios::binary | std::ios::trunc) << atHandOver;

    launch();
    EXPECT_TRUE(manager->allTasks().empty());
    manager->saveQueue()->sync([] {});
    EXPECT_TRUE(recordedUUIDs().empty());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(owner->completions() + owner->failures(), 1u);
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
}

// Killed once the server's refusal of the rest of a body (503 after a part came under its
// validator) was handed over, before the owner heard of it: no body landed, so the transfer has
// not ended and the next process fetches the body.
TEST_F(DataTransferManagerTest, ARefusalHandedOverAsTheProcessEndsIsFetchedAgainByTheNextProcess) {
    auto body = patternedBody(256 * 1024);
    std::atomic<int> asked{0};
    server.scriptResponder("/library/parts/1/file", [&](const RecordedRequest&) {
        ScriptedAnswer answer{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}};
        answer.servesRanges = true;
        int turn = asked++;
        if (turn == 0) answer.dropAfterBytes = 100 * 1024;
        if (turn == 1) answer = ScriptedAnswer{503, "busy", "text/plain"};
        return answer;
    });
    launch();
    std::string atHandOver;
    owner->onFinish = [&] { atHandOver = readAll(manager->taskDataStoragePath()); };
    download("/library/parts/1/file", "movie.bin");
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    ASSERT_EQ(owner->completions(), 1u);
    ASSERT_EQ(owner->completed[0].second, 503);
    owner->onFinish = nullptr;
    quit();
    ASSERT_FALSE(atHandOver.empty());
    std::ofstream(storage->pathForFileWithName("Tasks").value_or(""), std::ios::binary | std::ios::trunc) << atHandOver;

    launch();
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 1; }));
    ASSERT_EQ(owner->completions(), 2u);
    EXPECT_EQ(owner->completed[1].second, 200);
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
}

// A manager let go, as an ending process lets it go, stops its transfers at once: one whose
// server holds its answer mid-body does not keep the manager and its session running, and
// reporting to the owner, until the server lets go.
TEST_F(DataTransferManagerTest, AManagerLetGoMidBodyStopsAtOnce) {
    ScriptedAnswer held{200, patternedBody(kMiB), "application/octet-stream", {{"ETag", "\"v1\""}}};
    held.dropAfterBytes = 64 * 1024;
    held.holdAtCut = true;
    server.script("/library/parts/1/file", held);
    launch();
    auto task = download("/library/parts/1/file", "movie.bin");
    ASSERT_TRUE(waitFor([&] { return owner->began > 0 && task->progress()->completedUnitCount() == int64_t(64 * 1024); }));
    manager->sessionManager()->delegateQueue()->sync([] {});
    manager->saveQueue()->sync([] {});
    std::weak_ptr<VNKDataTransferManager> ending = manager;
    task.reset();
    manager.reset();

    EXPECT_TRUE(ending.expired());
    server.stop();
    EXPECT_EQ(owner->completions() + owner->failures(), 0u);
}

// The bytes counted last may reach the partial file only after the next session has measured it
// (the ending writer's last flush): the continuation is written where it was asked for, so those
// bytes land in their place and the file is still the body.
TEST_F(DataTransferManagerTest, BytesReachingThePartialFileLateLandInTheirPlace) {
    auto body = patternedBody(30 * kMiB);
    ScriptedAnswer cut{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}};
    cut.dropAfterBytes = 20 * kMiB;
    cut.servesRanges = true;
    server.script("/library/parts/1/file", cut);
    ASSERT_NO_FATAL_FAILURE(downloadUntilTheDrop("/library/parts/1/file", "movie.bin", 20 * kMiB));
    const std::string partials = manager->partialDownloadsPath();
    quit();

    // The last 4 KiB are not on disk yet when the next session measures the file.
    std::string partial;
    for (const auto& entry : fs::directory_iterator(partials)) partial = entry.path().string();
    ASSERT_FALSE(partial.empty());
    ASSERT_EQ(fs::file_size(partial), 20 * kMiB);
    const size_t measured = 20 * kMiB - 4096;
    fs::resize_file(partial, measured);
    ScriptedAnswer rest{200, body, "application/octet-stream", {{"ETag", "\"v1\""}}, 1.0};
    rest.servesRanges = true;
    server.script("/library/parts/1/file", rest);
    launch();
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 2; }));
    {
        // ...and arrive now, at their own place, before the continuation's first byte.
        std::fstream late(partial, std::ios::in | std::ios::out | std::ios::binary);
        late.seekp(std::streamoff(measured));
        late.write(body.data() + measured, 4096);
    }
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", "bytes=" + std::to_string(measured) + "-"}));
    EXPECT_EQ(platform::foundation::sha256(downloaded("movie.bin")), platform::foundation::sha256(body));
}

// A part kept for a later process is continued only under the validator the server gave it, so
// that a file changed meanwhile comes whole. A server that gave none cannot tell: continuing its
// part would keep the old bytes and the changed file's rest as the downloaded file.
TEST_F(DataTransferManagerTest, APartWithoutAValidatorIsFetchedWholeInTheNextProcess) {
    auto before = patternedBody(8 * kMiB);
    ScriptedAnswer cut{200, before, "application/octet-stream"};
    cut.dropAfterBytes = 3 * kMiB;
    cut.servesRanges = true;
    server.script("/library/parts/1/file", cut);
    ASSERT_NO_FATAL_FAILURE(downloadUntilTheDrop("/library/parts/1/file", "changed.bin", 3 * kMiB));
    quit();

    // The file changed on the server before the next launch.
    const std::string after(before.rbegin(), before.rend());
    ScriptedAnswer changed{200, after, "application/octet-stream"};
    changed.servesRanges = true;
    server.script("/library/parts/1/file", changed);
    launch();
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));

    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(downloaded("changed.bin") == after) << "the old part joined to the changed file's rest";
    EXPECT_TRUE(fs::is_empty(manager->partialDownloadsPath()));
}

TEST_F(DataTransferManagerTest, ServerIgnoringTheRangeGivesTheWholeBodyOnce) {
    auto body = patternedBody(8 * kMiB);
    ScriptedAnswer answer{200, body, "application/octet-stream"};
    answer.dropAfterBytes = 3 * kMiB;
    answer.drops = 1;
    server.script("/file", answer);
    launch();

    download("/file", "whole.bin");
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));

    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(owner->completed[0].second, 200);
    EXPECT_EQ(rangesAsked(server), (std::vector<std::string>{"", "bytes=3145728-"}));
    auto file = downloaded("whole.bin");
    EXPECT_EQ(file.size(), body.size());
    EXPECT_EQ(platform::foundation::sha256(file), platform::foundation::sha256(body));
}

TEST_F(DataTransferManagerTest, UploadRestartsFromItsFileInANewManager) {
    auto body = patternedBody(5 * kMiB);
    std::string origin = root + "/photo.jpg";
    std::ofstream(origin, std::ios::binary) << body;
    launch();
    ErrorPtr error;
    auto task = manager->addUploadTaskForDevice(device, "POST", "/upload", std::nullopt, origin, Value("photo"), {}, &error, false);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), VNKDataTransferType::Upload);
    task.reset();
    quit();

    launch();
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));

    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(owner->completed[0].first->userInfo(), Value("photo"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(platform::foundation::sha256(server.requests()[0].body), platform::foundation::sha256(body));
    EXPECT_TRUE(fs::exists(origin)) << "the owner's file stays";
}

TEST_F(DataTransferManagerTest, UploadWithoutFileSendsAnEmptyBodyFromATemporaryFileRemovedAfterwards) {
    launch();
    ErrorPtr error;
    auto task = manager->addUploadTaskForDevice(device, "PUT", "/empty", std::nullopt, std::nullopt, Value("empty"), {}, &error, true);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->origin());
    EXPECT_EQ(fs::path(*task->origin()).parent_path(), fs::path(manager->temporaryStoragePath()));
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));

    EXPECT_EQ(server.requests().at(0).method, "PUT");
    EXPECT_EQ(server.requests().at(0).body, "");
    EXPECT_FALSE(fs::exists(*task->origin()));
}

TEST_F(DataTransferManagerTest, ATransferIsRecordedOnDiskBeforeItsBodyCanStart) {
    // A process killed once the body has started must find the transfer's record at its next
    // launch, or it starts the transfer over instead of resuming it.
    server.script("/file", {200, "body", "application/octet-stream"});
    launch();
    struct Case {
        const char* name;
        std::function<VNKDataTransferTaskPtr()> add;
        bool ownerStarts;
    } cases[] = {
        {"a download started at once", [&] { return download("/file", "started.bin"); }, false},
        {"an upload its owner starts next",
         [&] {
             ErrorPtr error;
             return manager->addUploadTaskForDevice(device, "PUT", "/file", std::nullopt, std::nullopt, Value("up"), {}, &error, false);
         },
         true},
    };
    for (const auto& c : cases) {
        auto task = c.add();
        ASSERT_TRUE(task) << c.name;
        auto UUIDs = recordedUUIDs();
        EXPECT_EQ(std::count(UUIDs.begin(), UUIDs.end(), task->UUID()), 1) << c.name << ": " << UUIDs.size() << " records on disk";
        if (c.ownerStarts) task->resume();
    }
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() == 2; }));
}

// Records the launch may not read (their permissions) still hold the transfers: the launch
// neither writes an empty list over them nor removes the part of a body they name, and once they
// can be read the download resumes where it stopped.
TEST_F(DataTransferManagerTest, RecordsThatCannotBeReadAtALaunchAreKept) {
    auto body = patternedBody(8 * kMiB);
    ASSERT_NO_FATAL_FAILURE(downloadMovieUntilItsCut(body));
    const std::string records = manager->taskDataStoragePath();
    const std::string partials = manager->partialDownloadsPath();
    quit();
    const std::string before = readAll(records);
    ASSERT_FALSE(recordedUUIDsIn(before).empty());

    ASSERT_EQ(::chmod(records.c_str(), 0), 0);
    manager = VNKDataTransferManager::create("Sync", devices, storage, settings, "SyncUseCellularData", 1,
                                             VNKDataTransferManager::defaultSessionOptions());
    {
        // The load runs on the main queue, after everything queued there before it.
        ThreadWithoutFileRights withoutRights;
        bool ran = false;
        platform::dispatch::DispatchQueue::main()->async([&] { ran = true; });
        ASSERT_TRUE(waitFor([&] { return ran; }));
    }
    manager->saveQueue()->sync([] {});
    ASSERT_EQ(::chmod(records.c_str(), 0600), 0);
    EXPECT_FALSE(manager->hasLoadedTaskData());
    ASSERT_EQ(readAll(records), before);
    ASSERT_FALSE(fs::is_empty(partials));

    expectTheMovieResumesAtItsCut(body);
}

// So do records behind a link that leads to no file at the launch (their disk not mounted):
// the launch removes no body they name and leaves the link, and once the records are back the
// download resumes where it stopped.
TEST_F(DataTransferManagerTest, RecordsBehindALinkToNoFileAtALaunchAreKept) {
    auto body = patternedBody(8 * kMiB);
    ASSERT_NO_FATAL_FAILURE(downloadMovieUntilItsCut(body));
    const std::string records = manager->taskDataStoragePath();
    const std::string partials = manager->partialDownloadsPath();
    quit();
    const fs::path folder = fs::path(records).parent_path();
    const fs::path held = folder / "held records", target = folder / "unmounted" / "records";
    fs::rename(records, held);
    fs::create_symlink(target, records);

    manager = VNKDataTransferManager::create("Sync", devices, storage, settings, "SyncUseCellularData", 1,
                                             VNKDataTransferManager::defaultSessionOptions());
    bool ran = false;
    platform::dispatch::DispatchQueue::main()->async([&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
    manager->saveQueue()->sync([] {});
    EXPECT_FALSE(manager->hasLoadedTaskData());
    EXPECT_TRUE(fs::is_symlink(records));
    ASSERT_FALSE(fs::is_empty(partials));

    fs::create_directories(target.parent_path());
    fs::rename(held, target);
    expectTheMovieResumesAtItsCut(body);
}

TEST_F(DataTransferManagerTest, HeldTransferWaitsForItsDeviceAndStartsWhenItIsReachable) {
    server.script("/file", {200, "held body", "application/octet-stream"});
    launch();
    download("/file", "held.bin", false);
    quit();
    // After the relaunch the device is not known yet, then known without a connection.
    devices = std::make_shared<FakeDeviceManager>();
    launch();
    ASSERT_EQ(manager->pendingTasks().size(), 1u);
    EXPECT_TRUE(manager->allTasks().empty());

    auto device2 = std::make_shared<TransferDevice>("server-1");
    devices->add(device2);
    EXPECT_EQ(manager->pendingTasks().size(), 1u);
    EXPECT_EQ(server.requestCount(), 0u);

    devices->setConnection(device2, connectionTo(server));
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));
    EXPECT_TRUE(manager->pendingTasks().empty());
    EXPECT_EQ(downloaded("held.bin"), "held body");
}

// User data unloaded and loaded again (a switch of user) brings the held transfers back from their
// records: each must come back once, or its body is fetched twice when its device is reachable.
TEST_F(DataTransferManagerTest, HeldTransferComesBackOnceWhenUserDataIsLoadedAgain) {
    server.script("/file", {200, "held body", "application/octet-stream"});
    launch();
    download("/file", "held.bin", false);
    quit();
    devices = std::make_shared<FakeDeviceManager>();
    launch();
    ASSERT_EQ(manager->pendingTasks().size(), 1u);

    manager->storageControllerWillUnloadUserData(*storage);
    manager->saveQueue()->sync([] {});
    manager->storageControllerDidLoadUserData(*storage);
    EXPECT_EQ(manager->pendingTasks().size(), 1u);

    auto device2 = std::make_shared<TransferDevice>("server-1");
    devices->add(device2);
    devices->setConnection(device2, connectionTo(server));
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(owner->completions(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
}

// User data loaded again without an unload first (the storage provider's first account set after
// the manager was built) reads back the records of the transfers the manager already runs or
// holds: each stays one transfer, or its body is fetched, and its owner told, twice.
TEST_F(DataTransferManagerTest, UserDataLoadedAgainWithoutAnUnloadKeepsEachTransferOnce) {
    server.script("/file", {200, "one body", "application/octet-stream"});
    launch();
    download("/file", "held.bin", false);
    quit();
    devices = std::make_shared<FakeDeviceManager>();
    launch();
    ASSERT_EQ(manager->pendingTasks().size(), 1u);
    auto other = std::make_shared<TransferDevice>("server-2");
    devices->add(other);
    devices->setConnection(other, connectionTo(server));
    ErrorPtr error;
    auto live = manager->addDownloadTaskForDevice(other, "GET", "/file", std::nullopt, Value("live.bin"), {}, &error, false);
    ASSERT_TRUE(live);

    manager->storageControllerDidLoadUserData(*storage);
    manager->saveQueue()->sync([] {});
    EXPECT_EQ(manager->allTasks(), std::vector<VNKDataTransferTaskPtr>{live}) << "the owner's task object stays the one that runs";
    EXPECT_EQ(manager->pendingTasks().size(), 1u);
    EXPECT_EQ(recordedUUIDs().size(), 2u);

    auto held = std::make_shared<TransferDevice>("server-1");
    devices->add(held);
    devices->setConnection(held, connectionTo(server));
    live->resume();
    ASSERT_TRUE(waitFor([&] { return owner->completions() >= 2; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(owner->completions(), 2u);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(manager->allTasks().empty());
    EXPECT_TRUE(manager->pendingTasks().empty());
}

TEST_F(DataTransferManagerTest, ConnectionChangeRestartsTasksOnTheNewConnectionKeepingTheirIdentity) {
    server.script("/file", {200, "from the first", "application/octet-stream"});
    otherServer.script("/file", {200, "from the second", "application/octet-stream"});
    launch();
    auto suspended = download("/file", "suspended.bin", false);
    auto UUID = suspended->UUID();
    auto firstSessionTask = suspended->URLSessionTask();

    devices->setConnection(device, connectionTo(otherServer));
    EXPECT_EQ(suspended->UUID(), UUID);
    EXPECT_NE(suspended->URLSessionTask(), firstSessionTask);
    EXPECT_EQ(suspended->state(), 1) << "a suspended task stays suspended";
    EXPECT_NE(suspended->URLSessionTask()->originalRequest().URL.find(std::to_string(otherServer.port())), std::string::npos);

    // Without a connection the task is held; with one again it starts as a new task.
    devices->setConnection(device, nullptr);
    EXPECT_TRUE(manager->allTasks().empty());
    EXPECT_EQ(manager->pendingTasks().size(), 1u);
    devices->setConnection(device, connectionTo(otherServer));
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));
    EXPECT_EQ(owner->failures(), 0u);
    EXPECT_EQ(downloaded("suspended.bin"), "from the second");
    EXPECT_EQ(server.requestCount(), 0u);
}

// A transfer whose session task has ended keeps it while that end is on its way to the manager: a
// connection change meanwhile must not give it a new session task, or the finished body is
// deleted, the end is heard as a stale task's and ignored, and the owner waits on it for good.
TEST_F(DataTransferManagerTest, ATransferEndedAsItsConnectionChangesIsReportedOnce) {
    server.script("/file", {200, "the whole body", "application/octet-stream"});
    otherServer.script("/file", {200, "fetched again", "application/octet-stream"});
    launch();
    struct Case {
        const char* name;
        bool cancelled;
    } cases[] = {{"finished.bin", false}, {"cancelled.bin", true}};
    for (const auto& c : cases) {
        devices->setConnection(device, connectionTo(server));
        const size_t outcomes = owner->completions() + owner->failures();
        // The session's events wait until the connection has changed.
        auto events = std::make_shared<Gate>();
        manager->sessionManager()->delegateQueue()->async([events] { events->wait(); });
        auto task = download("/file", c.name, !c.cancelled);
        ASSERT_TRUE(task);
        if (c.cancelled) task->cancel();
        auto sessionTask = task->URLSessionTask();
        ASSERT_TRUE(waitFor([&] { return sessionTask->state() == platform::net::URLSessionTaskState::Completed; })) << c.name;

        devices->setConnection(device, connectionTo(otherServer));
        events->release();

        ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > outcomes; })) << c.name;
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(owner->completions() + owner->failures(), outcomes + 1) << c.name;
        if (c.cancelled) {
            ASSERT_EQ(owner->failures(), 1u);
            EXPECT_EQ(owner->failed[0].first, task);
            EXPECT_EQ(owner->failed[0].second->code(), platform::net::URLErrorCancelled);
        } else {
            ASSERT_EQ(owner->completions(), 1u);
            EXPECT_EQ(owner->completed[0].first, task);
            EXPECT_EQ(downloaded(c.name), "the whole body");
        }
        EXPECT_TRUE(manager->allTasks().empty()) << c.name;
    }
    EXPECT_EQ(otherServer.requestCount(), 0u);
}

// An owner that ends its work cancels everything it started: a transfer held for an unreachable
// device must end too, reported as cancelled, or the owner waits on it for good and it starts
// behind the owner's back once the device is back.
TEST_F(DataTransferManagerTest, CancellingAllTasksEndsTheHeldOnesToo) {
    server.script("/file", {200, "body", "application/octet-stream"});
    launch();
    auto held = download("/file", "held.bin", false);
    ErrorPtr error;
    auto upload = manager->addUploadTaskForDevice(device, "POST", "/upload", std::nullopt, std::nullopt, Value("up"), {}, &error, false);
    ASSERT_TRUE(upload);
    const auto emptyBody = upload->origin().value_or("");
    ASSERT_TRUE(fs::exists(emptyBody));
    devices->setConnection(device, nullptr);
    ASSERT_EQ(manager->pendingTasks().size(), 2u);

    manager->cancelAllTasks();

    ASSERT_TRUE(waitFor([&] { return owner->failures() == 2; }));
    std::set<VNKDataTransferTaskPtr> reported;
    for (const auto& [task, failure] : owner->failed) {
        reported.insert(task);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain(), platform::net::URLErrorDomain);
        EXPECT_EQ(failure->code(), platform::net::URLErrorCancelled);
    }
    EXPECT_EQ(reported, (std::set<VNKDataTransferTaskPtr>{held, upload}));
    EXPECT_TRUE(manager->pendingTasks().empty());
    EXPECT_FALSE(fs::exists(emptyBody));
    manager->saveQueue()->sync([] {});
    EXPECT_TRUE(recordedUUIDs().empty());

    devices->setConnection(device, connectionTo(server));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(owner->completions(), 0u);
}

// The owner's cancel of one held transfer (a synced item removed while its server is away, held
// since its connection went or since a relaunch without the server) ends that transfer, reported
// once as cancelled: kept, it would fetch the removed item's whole body once the server is back.
TEST_F(DataTransferManagerTest, CancellingAHeldTransferEndsItForGood) {
    server.script("/file", {200, "body", "application/octet-stream"});
    struct Case {
        const char* name;
        bool relaunched;
    } cases[] = {{"connection lost", false}, {"relaunched without the device", true}};
    for (const auto& c : cases) {
        owner = std::make_shared<Owner>();
        devices = std::make_shared<FakeDeviceManager>();
        devices->add(device);
        devices->setConnection(device, connectionTo(server));
        launch();
        auto added = download("/file", "held.bin", false);
        auto kept = download("/file", "kept.bin", false);
        ASSERT_TRUE(added && kept) << c.name;
        if (c.relaunched) {
            quit();
            devices = std::make_shared<FakeDeviceManager>();
            launch();
            devices->setConnection(device, nullptr);
            devices->add(device);
        } else {
            devices->setConnection(device, nullptr);
        }
        auto held = manager->pendingTasks();
        ASSERT_EQ(held.size(), 2u) << c.name;
        auto removed = held[0]->userInfo() == Value("held.bin") ? held[0] : held[1];

        removed->cancel();
        removed->cancel();

        ASSERT_TRUE(waitFor([&] { return owner->failures() > 0; })) << c.name;
        EXPECT_EQ(manager->pendingTasks().size(), 1u) << c.name;
        manager->saveQueue()->sync([] {});
        EXPECT_EQ(recordedUUIDs().size(), 1u) << c.name;
        const size_t requestsBefore = server.requestCount();
        devices->setConnection(device, connectionTo(server));
        ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; })) << c.name;
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
        ASSERT_EQ(owner->failures(), 1u) << c.name;
        EXPECT_EQ(owner->failed[0].first, removed) << c.name;
        EXPECT_EQ(owner->failed[0].second->code(), platform::net::URLErrorCancelled) << c.name;
        ASSERT_EQ(owner->completions(), 1u) << c.name;
        EXPECT_EQ(owner->completed[0].first->userInfo(), Value("kept.bin")) << c.name;
        EXPECT_EQ(server.requestCount(), requestsBefore + 1) << c.name;
        EXPECT_TRUE(manager->pendingTasks().empty()) << c.name;
        quit();
    }
}

TEST_F(DataTransferManagerTest, CellularSettingMovesDownloadsAndFailsUploads) {
    auto body = patternedBody(2 * kMiB);
    server.script("/file", {200, body, "application/octet-stream"});
    launch();
    auto downloadTask = download("/file", "moved.bin", false);
    ErrorPtr error;
    auto upload = manager->addUploadTaskForDevice(device, "POST", "/upload", std::nullopt, std::nullopt, Value("up"), {}, &error, false);
    auto oldSession = manager->sessionManager();

    settings->set("SyncUseCellularData", true);
    ASSERT_TRUE(waitFor([&] { return owner->failures() == 1 && downloadTask->URLSessionManager() != oldSession; }));
    EXPECT_TRUE(manager->sessionManager()->configuration().allowsCellularAccess);
    EXPECT_EQ(owner->failed[0].first, upload);
    EXPECT_EQ(owner->failed[0].second->domain(), VNKDataTransferManagerErrorDomain);
    EXPECT_EQ(owner->failed[0].second->code(), VNKDataTransferManagerErrorSessionReplaced);

    downloadTask->resume();
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));
    EXPECT_EQ(owner->completed[0].first, downloadTask);
    EXPECT_EQ(downloaded("moved.bin"), body);
}

// An owner that cancels everything while a download is on its way to a new session (the cellular
// setting changed) must see it end as cancelled: its replacement may not start and bring the body.
TEST_F(DataTransferManagerTest, ADownloadCancelledWhileItMovesToANewSessionStaysCancelled) {
    server.script("/file", {200, "moved body", "application/octet-stream"});
    server.holdAnswers("/file");
    launch();
    auto task = download("/file", "moved.bin");
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    // The old session's answers wait until the owner has cancelled.
    auto oldSession = manager->sessionManager();
    auto events = std::make_shared<Gate>();
    oldSession->delegateQueue()->async([events] { events->wait(); });
    auto moving = task->URLSessionTask();
    settings->set("SyncUseCellularData", true);
    ASSERT_TRUE(waitFor([&] { return task->resuming() && moving->state() == platform::net::URLSessionTaskState::Completed; }));

    manager->cancelAllTasks();
    events->release();
    server.releaseAnswers("/file");

    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(owner->completions(), 0u);
    ASSERT_EQ(owner->failures(), 1u);
    EXPECT_EQ(owner->failed[0].first, task);
    EXPECT_EQ(owner->failed[0].second->code(), platform::net::URLErrorCancelled);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(manager->allTasks().empty());
    EXPECT_TRUE(downloaded("moved.bin").empty());
}

// An owner that starts or stops a download while it moves to a new session is heard: the
// replacement runs or waits as the owner last asked, not as the download did when the move began.
TEST_F(DataTransferManagerTest, AnOwnersResumeOrSuspendDuringAMoveHolds) {
    server.script("/file", {200, "moved body", "application/octet-stream"});
    server.holdAnswers("/file");
    launch();
    struct Case {
        const char* name;
        bool runningBefore;
        bool resumedDuring;
    } cases[] = {{"resumed.bin", false, true}, {"suspended.bin", true, false}};
    for (const auto& c : cases) {
        const size_t asked = server.requestCount();
        auto task = download("/file", c.name, c.runningBefore);
        if (c.runningBefore) {
            ASSERT_TRUE(waitFor([&] { return server.requestCount() == asked + 1; })) << c.name;
        }
        auto events = std::make_shared<Gate>();
        manager->sessionManager()->delegateQueue()->async([events] { events->wait(); });
        auto moving = task->URLSessionTask();
        settings->set("SyncUseCellularData", !settings->boolForKey("SyncUseCellularData"));
        ASSERT_TRUE(waitFor([&] { return task->resuming() && moving->state() == platform::net::URLSessionTaskState::Completed; }))
            << c.name;

        if (c.resumedDuring) {
            task->resume();
        } else {
            task->suspend();
        }
        events->release();
        ASSERT_TRUE(waitFor([&] { return !task->resuming(); })) << c.name;

        EXPECT_EQ(task->state(), c.resumedDuring ? 0 : 1) << c.name;
        if (c.resumedDuring) {
            EXPECT_TRUE(waitFor([&] { return server.requestCount() == asked + 1; })) << c.name;
        }
        task->cancel();
        ASSERT_TRUE(waitFor([&] { return owner->failures() > 0; })) << c.name;
        std::lock_guard lock(owner->m);
        owner->failed.clear();
    }
}

// A download whose server changes connection while it moves to a new session goes on over the new
// connection, carried by one session task: a second one, made for the connection change and then
// overtaken by the move's, stayed behind in the session, and the next session change moved it
// too, leaving the download to whichever of the two came last.
TEST_F(DataTransferManagerTest, AConnectionChangeDuringAMoveLeavesOneSessionTaskOnTheNewConnection) {
    server.script("/file", {200, "from the first", "application/octet-stream"});
    server.holdAnswers("/file");
    otherServer.script("/file", {200, "from the second", "application/octet-stream"});
    otherServer.holdAnswers("/file");  // the download still runs when its carriers are counted
    launch();
    auto task = download("/file", "moved.bin");
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    auto events = std::make_shared<Gate>();
    manager->sessionManager()->delegateQueue()->async([events] { events->wait(); });
    auto moving = task->URLSessionTask();
    settings->set("SyncUseCellularData", true);
    ASSERT_TRUE(waitFor([&] { return task->resuming() && moving->state() == platform::net::URLSessionTaskState::Completed; }));

    devices->setConnection(device, connectionTo(otherServer));
    events->release();
    ASSERT_TRUE(waitFor([&] { return !task->resuming(); }));

    auto carriers = [&] {
        auto sessionTasks = manager->sessionManager()->allTasks();
        return std::count_if(sessionTasks.begin(), sessionTasks.end(), [&](const auto& t) { return t->taskDescription() == task->UUID(); });
    };
    EXPECT_EQ(carriers(), 1);
    EXPECT_NE(task->URLSessionTask()->originalRequest().URL.find(":" + std::to_string(otherServer.port()) + "/"), std::string::npos)
        << task->URLSessionTask()->originalRequest().URL;
    server.releaseAnswers("/file");
    otherServer.releaseAnswers("/file");
    ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > 0; }));
    ASSERT_EQ(owner->completions(), 1u);
    EXPECT_EQ(downloaded("moved.bin"), "from the second");
    EXPECT_EQ(carriers(), 0);
}

// Connection changes on the device manager's thread and session changes on the session queue
// come in any order around a download's move; whatever the order, every download ends once and
// its owner hears it. A move of a session task that a restart had already replaced, or a move's
// attaching step beside a restart, could leave a download stopped for good on a session task
// nobody started.
TEST_F(DataTransferManagerTest, DownloadsEndOnceThroughConnectionAndSessionChangesInAnyOrder) {
    server.script("/file", {200, "from the first", "application/octet-stream"});
    otherServer.script("/file", {200, "from the second", "application/octet-stream"});
    // Bodies wait until the changes are over: only the changes decide where each download is.
    server.holdAnswers("/file");
    otherServer.holdAnswers("/file");
    launch();
    std::vector<VNKDataTransferTaskPtr> tasks;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 4; ++i) tasks.push_back(download("/file", "f" + std::to_string(round) + "-" + std::to_string(i)));
        std::thread connections([&] {
            for (int k = 0; k < 4; ++k) devices->setConnection(device, connectionTo(k % 2 ? server : otherServer));
        });
        settings->set("SyncUseCellularData", round % 2 == 0);
        connections.join();
    }
    manager->sessionManagerQueue()->sync([] {});
    server.releaseAnswers("/file");
    otherServer.releaseAnswers("/file");

    EXPECT_TRUE(waitFor([&] { return owner->completions() + owner->failures() >= tasks.size(); }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    std::lock_guard lock(owner->m);
    std::map<VNKDataTransferTaskPtr, int> heard;
    for (const auto& [task, status] : owner->completed) ++heard[task];
    for (const auto& [task, error] : owner->failed) ++heard[task];
    for (const auto& task : tasks) EXPECT_EQ(heard[task], 1) << task->description();
    EXPECT_EQ(heard.size(), tasks.size());
}

TEST_F(DataTransferManagerTest, OutcomesReachTheOwner) {
    server.script("/missing", {404, "not here", "text/plain"});
    launch();

    // No active connection: nothing is made and nothing stored.
    devices->setConnection(device, nullptr);
    ErrorPtr error;
    EXPECT_FALSE(manager->addDownloadTaskForDevice(device, "GET", "/file", std::nullopt, Value("x"), {}, &error, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VNKDataTransferManagerErrorDomain);
    EXPECT_EQ(error->code(), VNKDataTransferManagerErrorNoActiveConnection);
    EXPECT_TRUE(manager->allTasks().empty());
    devices->setConnection(device, connectionTo(server));

    // Adding a task announces the list and the list of its kind; a failure's notification
    // carries the error itself.
    std::atomic<int> allTasksChanges{0}, downloadTasksChanges{0}, uploadTasksChanges{0};
    auto allToken = manager->addObserverForKeyPath("allTasks", 0, [&](const auto&, const std::string&, const auto&) { ++allTasksChanges; });
    auto downloadToken =
        manager->addObserverForKeyPath("downloadTasks", 0, [&](const auto&, const std::string&, const auto&) { ++downloadTasksChanges; });
    auto uploadToken =
        manager->addObserverForKeyPath("uploadTasks", 0, [&](const auto&, const std::string&, const auto&) { ++uploadTasksChanges; });
    std::mutex failureLock;
    ErrorPtr announcedFailure;
    auto failToken = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKDataTransferTaskDidFail, nullptr, [&](const platform::foundation::Notification& notification) {
            auto box = notification.userInfo.objectForKey("error").objectAs<VNKErrorBox>();
            std::lock_guard lock(failureLock);
            announcedFailure = box ? box->error : nullptr;
        });

    // An HTTP error status completes the task.
    download("/missing", "missing.bin");
    EXPECT_EQ(allTasksChanges.load(), 1);
    EXPECT_EQ(downloadTasksChanges.load(), 1);
    EXPECT_EQ(uploadTasksChanges.load(), 0);
    ASSERT_TRUE(waitFor([&] { return owner->completions() > 0; }));
    EXPECT_EQ(owner->completed[0].second, 404);

    // A destination outside the folder fails the task and writes nothing there.
    owner->destination = "../escaped.bin";
    download("/missing", "escape");
    ASSERT_TRUE(waitFor([&] { return owner->failures() > 0; }));
    EXPECT_EQ(owner->failed[0].second->code(), VNKDataTransferManagerErrorDestinationRefused);
    {
        std::lock_guard lock(failureLock);
        ASSERT_TRUE(announcedFailure);
        EXPECT_EQ(announcedFailure->code(), VNKDataTransferManagerErrorDestinationRefused);
    }
    EXPECT_FALSE(fs::exists(fs::path(manager->destinationDirectory()).parent_path() / "escaped.bin"));

    // Background events with no tasks are acknowledged at once; the session names the manager.
    bool acknowledged = false;
    manager->handleEventsForBackgroundURLSessionWithCompletionHandler([&] { acknowledged = true; });
    EXPECT_TRUE(acknowledged);
    auto name = VNKDataTransferManagerRegistry::managerNameForSessionIdentifier(manager->sessionManager()->identifier());
    ASSERT_TRUE(name);
    EXPECT_EQ(VNKDataTransferManagerRegistry::sharedRegistry().dataTransferManagerWithName(*name), manager);
    EXPECT_FALSE(VNKDataTransferManagerRegistry::managerNameForSessionIdentifier("other.session"));
}

// A refused destination fails its own transfer only: refused while the user's data was being
// unloaded, its completion is never handled, and a later transfer whose session task the
// allocator places where the refused one was must still complete.
TEST_F(DataTransferManagerTest, RefusedDestinationOfAForgottenTransferFailsNoLaterOne) {
    server.script("/file", {200, "body", "application/octet-stream"});
    launch();
    // Taken on the session's thread, looked at on this one.
    std::mutex refusedLock;
    std::shared_ptr<platform::net::BackgroundSessionTask> refused;
    owner->destination = "../escaped.bin";
    owner->onFinish = [&] {
        auto tasks = manager->allTasks();
        {
            std::lock_guard lock(refusedLock);
            if (tasks.size() == 1) refused = tasks[0]->URLSessionTask();
        }
        manager->storageControllerWillUnloadUserData(*storage);
    };
    download("/file", "refused");
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(refusedLock);
        return refused && refused->state() == platform::net::URLSessionTaskState::Completed;
    }));
    owner->onFinish = nullptr;
    {
        std::lock_guard lock(owner->m);
        owner->destination.reset();
    }
    manager->sessionManager()->delegateQueue()->sync([] {});
    manager->sessionManagerQueue()->sync([] {});
    manager->saveQueue()->sync([] {});
    manager->storageControllerDidLoadUserData(*storage);
    // Freed here, on the thread that makes the next session tasks, so that the allocator may
    // hand its place to one of them.
    ASSERT_TRUE(waitFor([&] { return refused.use_count() == 1; }));
    const void* refusedAddress = refused.get();
    refused.reset();

    bool reused = false;
    for (int round = 0; round < 20 && !reused; ++round) {
        auto task = download("/file", "later-" + std::to_string(round));
        ASSERT_TRUE(task);
        reused = task->URLSessionTask().get() == refusedAddress;
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(owner->m);
            auto heard = [&](const auto& outcome) { return outcome.first == task; };
            return std::any_of(owner->completed.begin(), owner->completed.end(), heard) ||
                   std::any_of(owner->failed.begin(), owner->failed.end(), heard);
        }));
    }
    if (!reused) GTEST_SKIP() << "no later session task took the refused one's address";
    std::lock_guard lock(owner->m);
    for (const auto& [task, error] : owner->failed) ADD_FAILURE() << task->description() << ": " << error->description();
}

// Transfers answer TLS challenges with the device connection's trust rule: an address whose URI
// names a certificate trusts only that name.
TEST_F(DataTransferManagerTest, SecureTransfersTrustTheCertificateNameOfTheirConnection) {
    auto dir = fs::path(root) / "pki";
    fs::create_directories(dir);
    TestPki pki(dir.string());
    ASSERT_TRUE(pki.ok());
    auto rightName = pki.makeLeaf("right", {"*.abc.vorn.direct"});
    auto wrongName = pki.makeLeaf("wrong", {"*.other.vorn.direct"});
    FakeMediaServer right(FakeService::Tls{rightName.certificatePath, rightName.keyPath});
    FakeMediaServer wrong(FakeService::Tls{wrongName.certificatePath, wrongName.keyPath});
    auto options = VNKDataTransferManager::defaultSessionOptions();
    options.certificateAuthorityFile = pki.rootPath();
    launch(options);

    struct Case {
        FakeMediaServer* server;
        int64_t failure;
    } cases[] = {{&right, 0}, {&wrong, platform::net::URLErrorServerCertificateUntrusted}};
    for (const auto& c : cases) {
        c.server->script("/file", {200, "secret", "application/octet-stream"});
        auto URI = "https://127-0-0-1.abc.vorn.direct:" + std::to_string(c.server->port());
        devices->setConnection(
            device, VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice,
                                                                       vornDescriptor("127.0.0.1", c.server->port(), true, URI)));
        size_t outcomes = owner->completions() + owner->failures();
        download("/file", "secure.bin");
        ASSERT_TRUE(waitFor([&] { return owner->completions() + owner->failures() > outcomes; }));
        if (c.failure == 0) {
            EXPECT_EQ(downloaded("secure.bin"), "secret");
        } else {
            ASSERT_EQ(owner->failures(), 1u);
            EXPECT_EQ(owner->failed[0].second->code(), c.failure);
        }
    }
}

// The server manager's servers as the transfer managers see them. A server's facts and state are
// announced far more often than its connection changes (every refresh of its description, every
// test of its connections); only a change of connection may restart its transfers, or each
// announcement cuts the running downloads and uploads and sends them again.
class ServerTransferDevicesTest : public ServerTest {
protected:
    struct Heard : VNKDataTransferDeviceObserver {
        void deviceActiveConnectionDidChange(const VNKDataTransferDevicePtr&) override { ++changes; }
        std::atomic<int> changes{0};
    };
    ~ServerTransferDevicesTest() override {
        if (manager_) manager_->saveScheduler()->scheduleSync([] {});
    }
    static void settle() { platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(50)); }
    std::shared_ptr<VNKServerManager> manager_ = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
};

TEST_F(ServerTransferDevicesTest, OnlyAChangeOfConnectionIsPassedOnAsOne) {
    FakeMediaServer den(std::nullopt, "den");
    auto devices = VNKServerTransferDeviceManager::create(manager_);
    auto heard = std::make_shared<Heard>();
    devices->addDeviceObserver(heard);
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("den", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto connection = vornDescriptor("127.0.0.1", den.port(), den.secure());
    manager_->addConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(manager_->deviceWithIdentifier("den"));
    ASSERT_TRUE(server);
    auto announce = [&](const char* name) {
        manager_->updateDeviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("den", name, VNKDeviceKind::Server, VNKDeviceType::Standard));
        settle();
    };
    ASSERT_TRUE(pumpUntil([&] { return devices->deviceWithIdentifier("den")->activeTransferConnection() != nullptr; }));
    // The first connection is heard of with the server's addition or, at the latest, its next announcement.
    announce("Den");
    const int connected = heard->changes;
    EXPECT_LE(connected, 1);

    for (const char* name : {"Den", "Den Renamed", "Den Renamed"}) announce(name);
    EXPECT_EQ(heard->changes, connected) << "new facts about a server on the same connection";

    server->connectionManager()->removeConnectionWithDescriptor(connection);
    ASSERT_TRUE(pumpUntil([&] { return heard->changes == connected + 1; }));
    EXPECT_FALSE(devices->deviceWithIdentifier("den")->activeTransferConnection());
    settle();
    EXPECT_EQ(heard->changes, connected + 1);
}

// A server whose last connection went away leaves the manager, and comes back as a new server
// object when it is found again (the network back, the user signed in again): its transfers must
// reach it through the new one, or they are held for good as if it had no connection.
TEST_F(ServerTransferDevicesTest, AServerThatLeftAndCameBackIsReachedAgain) {
    FakeMediaServer den(std::nullopt, "den");
    auto devices = VNKServerTransferDeviceManager::create(manager_);
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("den", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto connection = vornDescriptor("127.0.0.1", den.port(), den.secure());
    auto connected = [&] {
        auto device = devices->deviceWithIdentifier("den");
        return device && device->activeTransferConnection() != nullptr;
    };
    manager_->addConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    ASSERT_TRUE(pumpUntil(connected));
    auto first = manager_->deviceWithIdentifier("den");

    manager_->removeConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    ASSERT_FALSE(manager_->deviceWithIdentifier("den"));
    manager_->addConnectionDescriptorForDeviceWithDescriptor(connection, descriptor);
    auto second = manager_->deviceWithIdentifier("den");
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    first.reset();
    EXPECT_TRUE(pumpUntil(connected));
}

TEST(DataTransferDestination, StaysInsideItsFolder) {
    auto folder = fs::temp_directory_path() / ("vorn-destination-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "inside");
    fs::create_directories(folder.string() + "-outside");
    fs::create_directory_symlink(folder.string() + "-outside", folder / "out");
    fs::create_directory_symlink(folder / "inside", folder / "alias");
    auto canonical = fs::canonical(folder).string();
    struct Case {
        std::string destination;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases{
        {"a/b.bin", canonical + "/a/b.bin"},
        {folder.string() + "/inside/c.bin", canonical + "/inside/c.bin"},
        {"alias/d.bin", canonical + "/inside/d.bin"},
        {"../x.bin", std::nullopt},
        {"a/../../x.bin", std::nullopt},
        {"a/../b.bin", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"out/e.bin", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VNKDataTransferDestinationInFolder(folder.string(), c.destination), c.expected) << c.destination;
    }
    fs::remove_all(folder);
    fs::remove_all(folder.string() + "-outside");
}

TEST(DataTransferTask, RecordKeepsWhatRebuildsTheRequest) {
    VNKDataTransferTask::registerForArchiving();
    auto task = VNKDataTransferTask::create(nullptr, nullptr, "server-1", "POST", "/upload", Dictionary{{"a", Value("1")}},
                                            Dictionary{{"X-Extra", Value("yes")}}, std::string("/tmp/origin"), Value("owner data"));
    task->setStarted(true);
    EXPECT_EQ(task->state(), -1);
    EXPECT_EQ(task->type(), VNKDataTransferType::Download) << "no session task: a download, even with an origin";
    task->resume();  // nothing to resume: no effect, no crash

    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(task));
    ASSERT_TRUE(data);
    auto decoded =
        std::dynamic_pointer_cast<VNKDataTransferTask>(platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*data).object());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->UUID(), task->UUID());
    EXPECT_EQ(decoded->deviceIdentifier(), "server-1");
    EXPECT_EQ(decoded->method(), "POST");
    EXPECT_EQ(decoded->URLString(), "/upload");
    EXPECT_EQ(decoded->parameters(), task->parameters());
    EXPECT_EQ(decoded->requestHeaders(), task->requestHeaders());
    EXPECT_EQ(decoded->origin(), "/tmp/origin");
    EXPECT_EQ(decoded->userInfo(), Value("owner data"));
    EXPECT_FALSE(decoded->started());
    EXPECT_FALSE(decoded->progress());
    EXPECT_NE(decoded->description().find("progress=0"), std::string::npos);
}

}  // namespace
