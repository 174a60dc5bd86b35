// Seeded random runs of one transfer manager against a loopback server that honours or ignores
// ranges, changes its bodies' validators, fails, drops connections mid-body and holds answers,
// with owner calls and relaunches in between; a plain model of what the owner may count on is
// compared after every step. VORN_TRANSFER_MODEL_SEED and VORN_TRANSFER_MODEL_STEPS choose
// another run.

#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/base/FileContents.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/SeededDraw.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

// An unset or empty variable gives the fixed seed, so a plain run repeats itself. Text that is not
// a number parses as 0, which is used as a seed like another.
uint64_t seedOfRun() {
    const char* given = std::getenv("VORN_TRANSFER_MODEL_SEED");
    return given && *given ? std::strtoull(given, nullptr, 10) : 20270101;
}

// Text that is not a number gives 0 steps: the loop is skipped and only the closing checks run.
int stepsOfRun() {
    const char* given = std::getenv("VORN_TRANSFER_MODEL_STEPS");
    return given && *given ? std::atoi(given) : 60;
}

// Takes the top byte of one draw per byte, so a body's size decides how far the sequence moves on.
// Bodies may hold zero bytes, which is why they are compared as whole strings and not as C text.
std::string bodyOf(Draw& draw, size_t size) {
    std::string body(size, '\0');
    for (auto& byte : body) byte = char(draw.next() >> 56);
    return body;
}

// Answers false for every key and drops observers, so the cellular key handed over in launch()
// reads false for the whole run.
struct NoSettings : VNKDataTransferSettings {
    bool boolForKey(const std::string&) const override { return false; }
    void observeKey(const std::string&, std::weak_ptr<void>, std::function<void()>) override {}
};

// What the fake server does with the next answers of every path.
enum class Fault { None, Status500, Status503, Drop, Slow };

// The server: per download path its body versions (the last is served, tagged by its number);
// uploads are answered 200 unless a fault says otherwise.
struct ModelServer {
    // Guards all the fields below: the responders read them while the test body changes them
    // between answers.
    std::mutex m;
    std::map<std::string, std::vector<std::string>> versions;
    bool honoursRanges = true;
    Fault fault = Fault::None;
    int faultsLeft = 0;
    size_t dropAt = 0;

    // The caller holds m. The count is shared by all paths, uploads and downloads alike: with
    // faultsLeft at 2, the next two answers on whatever paths are spoilt and the third is normal.
    ScriptedAnswer faulted(ScriptedAnswer answer) {
        if (faultsLeft <= 0) return answer;
        --faultsLeft;
        switch (fault) {
            case Fault::None: break;
            case Fault::Status500:
                answer.status = 500;
                answer.body = "failed";
                // An error goes out whole, not cut to the range that was asked for.
                answer.servesRanges = false;
                break;
            case Fault::Status503:
                answer.status = 503;
                answer.body = "busy";
                answer.servesRanges = false;
                break;
            // dropAt is drawn without regard to the body, so it can lie past the end of a short
            // one.
            case Fault::Drop: answer.dropAfterBytes = dropAt; break;
            case Fault::Slow: answer.delaySeconds = 0.05; break;
        }
        return answer;
    }
    ScriptedAnswer download(const std::string& path, const RecordedRequest& request) {
        std::lock_guard lock(m);
        // The path must already have a version, since back() on an empty list is undefined. The
        // test stores the first body before it scripts the responder.
        const auto& all = versions[path];
        // The tag follows the number of versions: one body is tagged "v1" in quotes, and a second
        // one pushed later makes it "v2". No two bodies of a path share a validator.
        std::string tag = "\"v" + std::to_string(all.size()) + "\"";
        ScriptedAnswer answer{200, all.back(), "application/octet-stream", {{"ETag", tag}}};
        // A part only under the validator of the body asked about (If-Range), as servers answer.
        auto ifRange = request.header("If-Range");
        // A download that stopped inside v1 asks with If-Range "v1"; if v2 has come since, the
        // tags differ and it gets all of v2, so bytes of two versions are never offered as one
        // body. Without If-Range the honoursRanges switch alone decides.
        answer.servesRanges = honoursRanges && (!ifRange || *ifRange == tag);
        return faulted(answer);
    }
    ScriptedAnswer upload() {
        std::lock_guard lock(m);
        return faulted(ScriptedAnswer{200, "", "text/plain"});
    }
};

// A failure leaves status at 0 and a completion leaves errorCode at 0. The launch number serves
// only the failure text, where it shows whether a repeated outcome came before or after a
// relaunch.
struct Outcome {
    bool completed = false;
    int64_t status = 0;
    int64_t errorCode = 0;
    int launch = 0;
};

// Files outcomes under the task's userInfo, which is the transfer's name. The same owner serves
// each manager in turn, so its lists span relaunches and can reveal an end told twice.
struct ModelOwner : VNKDataTransferManagerDelegate {
    std::optional<std::string> dataTransferManagerDownloadDidFinishForTask(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                                           const std::string&) override {
        // landed() reads the same relative place below the manager's destination directory; the
        // two must change together.
        return "downloads/" + *task->userInfo().string();
    }
    void dataTransferManagerTaskDidCompleteWithResponse(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                        const std::optional<platform::net::HTTPURLResponse>& response) override {
        std::lock_guard lock(m);
        outcomes[*task->userInfo().string()].push_back({true, response ? response->statusCode : 0, 0, launches.load()});
    }
    void dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                 const ErrorPtr& error) override {
        std::lock_guard lock(m);
        outcomes[*task->userInfo().string()].push_back({false, 0, error ? error->code() : 0, launches.load()});
    }
    // Hands out a copy, so the caller can walk it while callbacks go on adding outcomes.
    std::map<std::string, std::vector<Outcome>> snapshot() {
        std::lock_guard lock(m);
        return outcomes;
    }
    std::mutex m;
    std::atomic<int> launches{0};
    std::map<std::string, std::vector<Outcome>> outcomes;
};

// One transfer as the model follows it.
struct Transfer {
    bool upload = false;
    std::string path;
    std::string uploadBody;
    // The owner cancelled it while it was paused, so it could no longer complete.
    bool cancelledForSure = false;
    // The model's own switch, which picks between suspend and resume; it is not read back from the
    // task.
    bool paused = false;
};

class DataTransferModelTest : public StorageTest {
protected:
    // The device's connection points at the loopback server's port, so requests for it end at the
    // scripted responders.
    DataTransferModelTest() {
        storage = VNKStorageController::initWithStorageProvider(factory, "Sync", VNKStorageScopeAllUsers, center);
        devices->add(device);
        devices->setConnection(device, VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice,
                                                                                          vornDescriptor("127.0.0.1", server.port())));
    }
    ~DataTransferModelTest() override {
        manager.reset();
        // Stopped while the members still exist: the responders use model, which is declared after
        // server and would therefore be destroyed before it.
        server.stop();
    }

    // Lets go of the old manager before making one on the same storage, then waits until the
    // records are loaded, because live() and compare() rely on the task lists. An ASSERT here only
    // leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void launch() {
        manager.reset();
        auto options = VNKDataTransferManager::defaultSessionOptions();
        // Keeps retries after a fault short beside the waits of one to thirty seconds used below.
        options.retryDelaySeconds = 0.01;
        manager = VNKDataTransferManager::create("Sync", devices, storage, settings, "SyncUseCellularData", 2, options);
        manager->setDelegate(owner);
        ++owner->launches;
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return manager->hasLoadedTaskData(); }, std::chrono::seconds(20)));
    }
    // As an ending process: what the owner heard so far is on disk.
    void relaunch() {
        // Taken before the save queue is drained. The other way round, an outcome heard between
        // the two would count as saved although its record might still be waiting.
        auto before = owner->snapshot();
        manager->saveQueue()->sync([] {});
        std::weak_ptr<VNKDataTransferManager> ending = manager;
        // Held apart from the manager, so the queue can still be drained once the manager is gone.
        auto endingSaves = manager->saveQueue();
        manager.reset();
        // A callback of the session may hold the manager a moment longer; the next process starts
        // once this one is gone.
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return ending.expired(); }, std::chrono::seconds(20)));
        // What it queued for the disk meanwhile lands before the next process reads the records.
        endingSaves->sync([] {});
        // Heard while the process ended: its record may not have reached the disk.
        for (const auto& [name, outcomes] : owner->snapshot())
            if (!before.count(name)) racedQuit.insert(name);
        // The model starts again from running: the next pause draw for a transfer suspends it.
        for (auto& [name, transfer] : transfers) transfer.paused = false;
        launch();
    }
    // Searches by name each time, since a relaunch replaces the manager and its tasks. Null means
    // the transfer is not in allTasks(); it may still be in pendingTasks(), which compare() asks
    // separately.
    VNKDataTransferTaskPtr live(const std::string& name) const {
        for (const auto& task : manager->allTasks())
            if (task->userInfo() == Value(name)) return task;
        return nullptr;
    }
    // A missing file reads as empty. Download bodies have at least one byte, so empty never
    // matches a version.
    std::string landed(const std::string& name) const {
        return platform::readFileContents(manager->destinationDirectory() + "/downloads/" + name).value_or("");
    }

    // Locks model.m, so it must not be called with that lock held. Any version will do, not just
    // the latest, because a newer one may be added after the body has landed.
    bool landedAVersion(const std::string& name) {
        std::lock_guard lock(model.m);
        const auto& all = model.versions.at(transfers.at(name).path);
        return std::find(all.begin(), all.end(), landed(name)) != all.end();
    }
    // The promises that hold at any moment.
    void compare(const std::string& step) {
        // A transfer the manager no longer has is heard of (at once or soon), or, a download
        // handed over as the process ended, lies in its place.
        for (const auto& [name, transfer] : transfers) {
            // True only when the name is neither heard of, nor live, nor pending. The name is
            // copied into the capture because a structured binding cannot be captured directly in
            // C++17.
            auto gone = [&, name = name] {
                auto heard = owner->snapshot();
                if (heard.count(name) || live(name)) return false;
                for (const auto& task : manager->pendingTasks())
                    if (task->userInfo() == Value(name)) return false;
                return true;
            };
            // Names already settled as unheard are skipped, so the two second wait below is spent
            // once per name and not at each later step.
            if (unheardButLanded.count(name) || !gone()) continue;
            // The outcome may still be on its way to the owner, so the run loop gets time before
            // the transfer counts as unheard.
            platform::dispatch::RunLoop::main().runUntil([&] { return !gone(); }, std::chrono::seconds(2));
            if (!gone()) continue;
            unheardButLanded.insert(name);
            EXPECT_TRUE(!transfer.upload && landedAVersion(name))
                << step << ": " << name << " is gone without an outcome; landed " << landed(name).size()
                << " bytes: " << landed(name).substr(0, 20) << " requests " << requestsOf(transfer.path);
        }
        // A fresh snapshot, so outcomes that arrived during the waits above are checked in this
        // step too.
        auto heard = owner->snapshot();
        for (const auto& [name, outcomes] : heard) {
            SCOPED_TRACE(step + ": " + name);
            // A name the model never started would make at() throw.
            const auto& transfer = transfers.at(name);
            size_t allowed = 1;
            // A completion heard while the process ended may be heard once more from its record.
            if (racedQuit.count(name)) allowed = 2;
            EXPECT_LE(outcomes.size(), allowed)
                << "told of its outcome more than once: " << describe(outcomes) << (transfer.upload ? " (upload)" : " (download)");
            // If a transfer was heard of twice, the first outcome is the one judged.
            const auto& outcome = outcomes.front();
            if (transfer.cancelledForSure) {
                EXPECT_FALSE(outcome.completed) << "a cancelled transfer completed";
                EXPECT_EQ(outcome.errorCode, platform::net::URLErrorCancelled);
            }
            if (!outcome.completed) continue;
            // Other statuses, such as a completion with 500 or 503, are accepted as an end, but
            // there is no body of the server's to compare.
            if (outcome.status != 200 && outcome.status != 206) continue;
            if (transfer.upload) {
                EXPECT_EQ(lastUploadBody(transfer.path), transfer.uploadBody) << "the server got another body";
                continue;
            }
            // Held to the end of this pass, which is why the versions are searched here and not
            // through landedAVersion(), which would lock the same mutex again.
            std::lock_guard lock(model.m);
            const auto& all = model.versions.at(transfer.path);
            auto got = landed(name);
            EXPECT_TRUE(std::find(all.begin(), all.end(), got) != all.end())
                << "the landed body (" << got.size() << " bytes) is none of the server's " << all.size() << " versions";
        }
    }
    static std::string describe(const std::vector<Outcome>& outcomes) {
        std::string text;
        for (const auto& outcome : outcomes)
            text += (outcome.completed ? " completed " + std::to_string(outcome.status) : " failed " + std::to_string(outcome.errorCode)) +
                    " in launch " + std::to_string(outcome.launch);
        return text;
    }
    // Lists the range headers of each request to a path, for failure text. A request without
    // either header shows as "[ ]".
    std::string requestsOf(const std::string& path) const {
        std::string text;
        for (const auto& request : server.requests())
            if (request.path == path)
                text += "[" + request.header("Range").value_or("") + " " + request.header("If-Range").value_or("") + "]";
        return text;
    }
    // Keeps the last match, so after retries the most recent request is judged. Each transfer has
    // its own path, so no other upload can mix in; no request at all gives an empty body.
    std::string lastUploadBody(const std::string& path) const {
        std::string body;
        for (const auto& request : server.requests())
            if (request.path == path) body = request.body;
        return body;
    }

    FakeMediaServer server;
    ModelServer model;
    std::shared_ptr<TestConnectionFactory> connections = std::make_shared<TestConnectionFactory>();
    std::shared_ptr<TestReachability> reachability = std::make_shared<TestReachability>();
    std::shared_ptr<TestDevice> connectionDevice = std::make_shared<TestDevice>("server-1");
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<NoSettings> settings = std::make_shared<NoSettings>();
    std::shared_ptr<ModelOwner> owner = std::make_shared<ModelOwner>();
    std::shared_ptr<VNKStorageController> storage;
    VNKDataTransferManagerPtr manager;
    std::map<std::string, Transfer> transfers;
    // Names first heard of while a relaunch was ending the manager; compare() allows these two
    // outcomes.
    std::set<std::string> racedQuit;
    std::set<std::string> unheardButLanded;
    // Paths whose answers are held now, so that a draw on one of them releases it, and the end of
    // the test can release the rest.
    std::set<std::string> heldPaths;
    std::vector<std::string> history;
};

// Each step draws one action by weight, then checks the promises. A step whose pick does not fit,
// such as a cancel of an ended transfer, is skipped without a history line or a compare, but still
// counts as a step.
TEST_F(DataTransferModelTest, RandomTransfersEndOnceWithTheServersBytes) {
    const uint64_t seed = seedOfRun();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // No draw depends on whether a transfer is still live, so a seed gives the same choices each
    // time and fewer steps replay the beginning of a longer run. Timing can still differ, so a
    // cancel may find its task in one run and not in another.
    Draw draw(seed);
    ASSERT_NO_FATAL_FAILURE(launch());
    std::vector<std::string> names;
    // Names are never used again, so a path, a landed file and a list of outcomes belong to one
    // transfer.
    int next = 0;
    const int steps = stepsOfRun();
    for (int step = 0; step < steps; ++step) {
        std::string did;
        // Of 100: 25 start, 10 cancel, 12 pause or resume, 10 relaunch, 10 add a version, 8 switch
        // ranges, 12 set a fault, 6 hold or release, 7 let things run.
        int kind = draw.below(100);
        auto pickName = [&]() -> std::string { return names.empty() ? std::string() : draw.pick(names); };
        if (kind < 25) {
            std::string name = "t" + std::to_string(next++);
            Transfer transfer;
            transfer.upload = draw.chance(30);
            transfer.path = (transfer.upload ? "/upload/" : "/library/parts/") + name;
            ErrorPtr error;
            if (transfer.upload) {
                // An upload may be empty, unlike a download.
                transfer.uploadBody = bodyOf(draw, size_t(draw.below(200000)));
                std::string origin = root + "/" + name + ".bin";
                // The temporary stream closes at the end of this statement, so the file is
                // complete before the manager is given its path.
                std::ofstream(origin, std::ios::binary) << transfer.uploadBody;
                server.scriptResponder(transfer.path, [this](const RecordedRequest&) { return model.upload(); });
                transfers[name] = transfer;
                ASSERT_TRUE(
                    manager->addUploadTaskForDevice(device, "POST", transfer.path, std::nullopt, origin, Value(name), {}, &error, true));
            } else {
                {
                    // The lock ends with this block, before the task is added, because the
                    // responder needs it to answer.
                    std::lock_guard lock(model.m);
                    model.versions[transfer.path] = {bodyOf(draw, size_t(1 + draw.below(400000)))};
                }
                std::string path = transfer.path;
                server.scriptResponder(path, [this, path](const RecordedRequest& request) { return model.download(path, request); });
                transfers[name] = transfer;
                ASSERT_TRUE(manager->addDownloadTaskForDevice(device, "GET", transfer.path, std::nullopt, Value(name), {}, &error, true));
            }
            // Ended transfers stay in the list, so later picks may find one that is no longer
            // live.
            names.push_back(name);
            did = "start " + name;
        } else if (kind < 35) {
            auto name = pickName();
            auto task = name.empty() ? nullptr : live(name);
            if (!task) continue;
            // Read before the cancel. A running task may finish just ahead of it, so either
            // outcome is accepted then; only a suspended one must fail as cancelled.
            bool sure = task->state() == int64_t(platform::net::URLSessionTaskState::Suspended);
            task->cancel();
            // An outcome heard by now leaves the flag off, since the cancel may have come too late
            // to decide it.
            transfers[name].cancelledForSure = sure && !owner->snapshot().count(name);
            did = "cancel " + name;
        } else if (kind < 47) {
            auto name = pickName();
            auto task = name.empty() ? nullptr : live(name);
            if (!task) continue;
            if (transfers[name].paused) {
                task->resume();
            } else {
                task->suspend();
            }
            transfers[name].paused = !transfers[name].paused;
            did = (transfers[name].paused ? "suspend " : "resume ") + name;
        } else if (kind < 57) {
            ASSERT_NO_FATAL_FAILURE(relaunch());
            did = "relaunch";
        } else if (kind < 67) {
            auto name = pickName();
            if (name.empty() || transfers[name].upload) continue;
            // Ends with this branch; compare() takes the same mutex further down.
            std::lock_guard lock(model.m);
            auto& all = model.versions[transfers[name].path];
            // Added and never replaced: a body landed earlier must still be found in the list, and
            // the longer list changes the tag.
            all.push_back(bodyOf(draw, size_t(1 + draw.below(400000))));
            did = "new version of " + name;
        } else if (kind < 75) {
            std::lock_guard lock(model.m);
            model.honoursRanges = !model.honoursRanges;
            did = model.honoursRanges ? "ranges honoured" : "ranges ignored";
        } else if (kind < 87) {
            std::lock_guard lock(model.m);
            // Draws 1 to 4, so Status500 to Slow and never None. A new fault replaces what was
            // left of the one before.
            model.fault = Fault(1 + draw.below(4));
            model.faultsLeft = 1 + draw.below(4);
            model.dropAt = size_t(draw.below(300000));
            did = "fault " + std::to_string(int(model.fault)) + " x" + std::to_string(model.faultsLeft);
        } else if (kind < 93) {
            auto name = pickName();
            if (name.empty()) continue;
            const auto& path = transfers[name].path;
            if (heldPaths.count(path)) {
                server.releaseAnswers(path);
                heldPaths.erase(path);
                did = "release " + name;
            } else {
                server.holdAnswers(path);
                heldPaths.insert(path);
                did = "hold " + name;
            }
        } else {
            // Let the transfers run until one more of them ends (or a while, when none can).
            size_t ended = 0;
            for (const auto& [name, outcomes] : owner->snapshot()) ended += outcomes.size();
            platform::dispatch::RunLoop::main().runUntil(
                [&] {
                    size_t now = 0;
                    for (const auto& [name, outcomes] : owner->snapshot()) now += outcomes.size();
                    return now > ended;
                },
                std::chrono::seconds(1));
            did = "run";
        }
        // Recorded before the compare, so the failing step is the last one in the printed list.
        history.push_back(did);
        compare("step " + std::to_string(step) + " (" + did + ")");
        // Stops at the first broken promise, before later steps bury it under failures that follow
        // from it.
        if (HasFailure()) {
            std::string steps;
            for (const auto& line : history) steps += line + "; ";
            ADD_FAILURE() << "steps: " << steps;
            return;
        }
    }

    // Every transfer ends: unhold, unfault, resume, and wait for the outcomes.
    for (const auto& path : heldPaths) server.releaseAnswers(path);
    {
        std::lock_guard lock(model.m);
        // With no faults left, answers go out unchanged whatever fault is still set.
        model.faultsLeft = 0;
    }
    // Covers transfers that the steps left suspended; they would otherwise keep the wait below
    // from ending.
    manager->resumeAllTasks();
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return manager->allTasks().empty() && manager->pendingTasks().empty(); },
                                                             std::chrono::seconds(30)))
        << manager->allTasks().size() << " transfers left";
    // The owner hears of each end on this queue.
    manager->sessionManagerQueue()->sync([] {});
    compare("end");
    auto heard = owner->snapshot();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        if (heard.count(name)) continue;
        // Only a body that landed as the process ended may go unheard, and it lies in its place.
        const auto& transfer = transfers[name];
        // An upload leaves nothing in the destination to show that it ended, so for it the outcome
        // is required.
        ASSERT_FALSE(transfer.upload) << "an upload ended without its owner hearing";
        std::lock_guard lock(model.m);
        const auto& all = model.versions.at(transfer.path);
        EXPECT_TRUE(std::find(all.begin(), all.end(), landed(name)) != all.end()) << "a download ended unheard and did not land";
    }
    // Drained first, so that work still queued there is done before the folders are looked at.
    // is_empty throws for a missing path, so both folders must still exist.
    manager->saveQueue()->sync([] {});
    EXPECT_TRUE(fs::is_empty(manager->partialDownloadsPath())) << "a body stayed behind its ended transfer";
    EXPECT_TRUE(fs::is_empty(manager->temporaryStoragePath()));
}

}  // namespace
