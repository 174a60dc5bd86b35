// A sync process killed while a part's body is on its way: the next process on the same
// folders finds the download again and continues it from the bytes already on disk.
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/base/FileContents.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/foundation/Digest.h"
#include "tests/support/DatabaseIntegrity.h"
#include "tests/support/SandboxChild.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace vorn::test;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMappingBlock = VNKSyncServerMappingBlockSize;

std::string readAll(const fs::path& path) { return platform::readFileContents(path.string()).value_or(std::string()); }

std::string bytesOfSize(size_t size) {
    std::string body(size, '\0');
    uint32_t state = 41;
    for (auto& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return body;
}

// One run of the sandbox program, its standard output in a file beside the sandbox.
class SandboxProcess : public SandboxChild {
public:
    SandboxProcess(const std::string& sandbox, int port, const std::string& mode, int parts = 1)
        : SandboxChild({VORN_SYNC_SANDBOX_BINARY, sandbox, std::to_string(port), mode, std::to_string(parts)},
                       sandbox + "-" + mode + ".out") {}
};

// Polls until the condition holds, at most `bound`.
bool within(std::chrono::seconds bound, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// What the folder holds, for failure messages.
std::string filesIn(const std::string& folder) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) out += "\n" + it->path().string() + " " + std::to_string(it->file_size(sizeError));
    }
    return out;
}

bool someFileHasSize(const std::string& folder, uintmax_t size) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && it->file_size(sizeError) == size) return true;
    }
    return false;
}

// The transfer manager keeps its tasks in a file "Tasks", written on a queue of its own after a
// task starts, while the body may already be arriving: a process killed before the task is in it
// has no download to go on with, and one killed before the record holds the file's version
// (written once the body has begun) starts the body over.
bool partTaskRecorded(const std::string& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "Tasks") continue;
        auto records = platform::readFileContents(it->path().string()).value_or("");
        if (records.find("/library/parts/7/file.mp4") != std::string::npos && records.find("part-7") != std::string::npos) return true;
    }
    return false;
}

// The size of the file of `folder`, not a database's, that holds between `least` and `most` bytes;
// 0 when none does.
uintmax_t sizeOfFileBetween(const std::string& folder, uintmax_t least, uintmax_t most) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        const auto name = it->path().filename().string();
        if (!it->is_regular_file(sizeError) || name.ends_with(".db") || name.ends_with("-wal") || name.ends_with("-shm")) continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError && size >= least && size <= most) return size;
    }
    return 0;
}

}  // namespace

class SyncKillTest : public ::testing::Test {
protected:
    SyncKillTest() {
        std::string pattern = (fs::temp_directory_path() / "vorn-sync-kill-XXXXXX").string();
        sandbox = ::mkdtemp(pattern.data());
        fs::copy_file(VORN_GENERATED_SEED, sandbox + "/library.db");
    }
    ~SyncKillTest() override {
        media.stop();
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }

    std::string heard() const {
        std::string out;
        for (auto& r : media.requests()) out += "\n" + r.method + " " + r.path + "?" + r.query;
        return out;
    }
    std::vector<RecordedRequest> partRequests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : media.requests())
            if (r.path == "/library/parts/7/file.mp4") out.push_back(r);
        return out;
    }
    // Where part 7 lands, relative to Application Support as the library names it.
    static std::string landedPartFile() { return "_Global/Sync/media_parts/" + std::to_string(kMappingBlock + 7) + "/key.mp4"; }
    // Part 7's file, whole or by range.
    void servePartBody(const std::string& body) {
        media.scriptResponder("/library/parts/7/file.mp4", [body](const RecordedRequest&) {
            ScriptedAnswer answer(200, body, "video/mp4", {{"ETag", "\"part-7\""}});
            answer.servesRanges = true;
            return answer;
        });
    }
    // The change stream of one film whose part 7 has `size` bytes; the device's reports are taken.
    void serveOnePart(size_t size) {
        media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
        auto pages = std::make_shared<std::atomic<int>>(0);
        const std::string changes =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MediaContainer size=\"1\"><Change changestamp=\"1\">"
            "<Add id=\"5\" meta:table=\"metadata_items\" title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\"/>"
            "<Add id=\"6\" meta:table=\"media_items\" metadata_item_id=\"5\"/>"
            "<Add id=\"7\" meta:table=\"media_parts\" media_item_id=\"6\" size=\"" +
            std::to_string(size) + "\" meta:key=\"/library/parts/7/file.mp4\"/></Change></MediaContainer>";
        media.scriptResponder("/sync/client-1/package", [pages, changes](const RecordedRequest& r) {
            if (r.method == "PUT") return ScriptedAnswer(200, "");
            if (r.query.find("onlyDeletes=1") != std::string::npos || (*pages)++ > 0)
                return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
            return ScriptedAnswer(200, changes);
        });
    }
    // One change set of `films` films of one part each, parts 7 on; each body comes after a
    // little wait, so that kills fall between and inside downloads too. Until an acknowledgement
    // is taken, the server sends the change set again from changestamp 0. The bodies, in order.
    std::vector<std::string> serveFilms(int films) {
        std::vector<std::string> bodies;
        std::string changes = "<MediaContainer size=\"1\"><Change changestamp=\"1\">";
        for (int i = 0; i < films; ++i) {
            bodies.push_back(bytesOfSize(size_t(96 * 1024 * (i + 1) + i)));
            const auto part = std::to_string(7 + i);
            const auto key = "/library/parts/" + part + "/file.mp4";
            media.scriptResponder(key, [body = bodies.back(), part](const RecordedRequest&) {
                ScriptedAnswer answer(200, body, "video/mp4", {{"ETag", "\"part-" + part + "\""}}, 0.03);
                answer.servesRanges = true;
                return answer;
            });
            changes += "<Add id=\"" + std::to_string(100 + i) +
                       "\" meta:table=\"metadata_items\" title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\"/>"
                       "<Add id=\"" +
                       std::to_string(200 + i) + "\" meta:table=\"media_items\" metadata_item_id=\"" + std::to_string(100 + i) +
                       "\"/><Add id=\"" + part + "\" meta:table=\"media_parts\" media_item_id=\"" + std::to_string(200 + i) + "\" size=\"" +
                       std::to_string(bodies.back().size()) + "\" meta:key=\"" + key + "\"/>";
        }
        changes += "</Change></MediaContainer>";
        auto acknowledged = std::make_shared<std::atomic<bool>>(false);
        media.scriptResponder("/sync/client-1/package", [acknowledged, changes](const RecordedRequest& r) {
            if (r.method == "PUT") {
                *acknowledged = true;
                return ScriptedAnswer(200, "");
            }
            if (r.query.find("onlyDeletes=1") != std::string::npos || *acknowledged)
                return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
            return ScriptedAnswer(200, changes);
        });
        return bodies;
    }
    size_t fetchesOf(int64_t part) const {
        size_t n = 0;
        for (auto& r : media.requests())
            if (r.path == "/library/parts/" + std::to_string(part) + "/file.mp4") ++n;
        return n;
    }
    size_t partRecords() {
        return VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata")
            ->downloadTaskRecordsWithActionTableActionID("media_parts", kMappingBlock + 7)
            .size();
    }
    platform::data::Rows partRows() {
        auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(sandbox + "/library.db");
        platform::data::Rows rows;
        queue->inDatabase([&](platform::data::Database& db) {
            rows =
                db.executeQuery("SELECT id, file FROM media_parts WHERE id >= ?", {Value(kMappingBlock)}).value_or(platform::data::Rows());
        });
        return rows;
    }

    std::string sandbox;
    FakeMediaServer media{std::nullopt, "server-1"};
};

TEST_F(SyncKillTest, AProcessKilledMidBodyIsContinuedByTheNextFromThePartialLength) {
    const auto body = bytesOfSize(4 * 1024 * 1024 + 3);
    const size_t cut = 1024 * 1024 + 1;
    auto served = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/library/parts/7/file.mp4", [body, cut, served](const RecordedRequest&) {
        // The media server names the version of the file, which the next process continues under.
        ScriptedAnswer answer(200, body, "video/mp4", {{"ETag", "\"part-7\""}});
        answer.servesRanges = true;
        if ((*served)++ == 0) answer.dropAfterBytes = cut;
        return answer;
    });
    serveOnePart(body.size());

    {
        SandboxProcess first(sandbox, media.port(), "sync");
        ASSERT_TRUE(first.started());
        // The body broke off mid-way and what came of it is on disk: the process ends while it
        // waits to ask again.
        ASSERT_TRUE(within(std::chrono::seconds(60),
                           [&] { return partRequests().size() == 1 && someFileHasSize(sandbox, cut) && partTaskRecorded(sandbox); }))
            << first.output() << heard() << filesIn(sandbox);
        first.killNow();
        EXPECT_EQ(first.output(), "jobs=0\n");
    }
    // The part's row waits for its file; its record stays for the next process.
    EXPECT_TRUE(partRows().empty());
    EXPECT_EQ(partRecords(), 1u);

    SandboxProcess again(sandbox, media.port(), "resume");
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.waitForExit(std::chrono::seconds(120)), 0) << again.output();
    EXPECT_EQ(again.output(), "jobs=1\nlanded\n");

    auto requests = partRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range").value_or(""), "");
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=" + std::to_string(cut) + "-");
    const auto landed = sandbox + "/Library/Application Support/" + landedPartFile();
    auto rows = partRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), landedPartFile());
    EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(body));
}

// The process dies while the source still holds the body open mid-file: whatever reached the disk
// is where the next process goes on from.
TEST_F(SyncKillTest, AProcessKilledWhileTheBodyIsHeldIsContinuedByTheNextFromWhatReachedTheDisk) {
    const auto body = bytesOfSize(4 * 1024 * 1024 + 5);
    const size_t cut = 2 * 1024 * 1024 + 7;
    // Bytes a writer may still hold in memory when the process dies.
    const size_t buffered = 256 * 1024;
    auto served = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/library/parts/7/file.mp4", [body, cut, served](const RecordedRequest&) {
        // The media server names the version of the file, which the next process continues under.
        ScriptedAnswer answer(200, body, "video/mp4", {{"ETag", "\"part-7\""}});
        answer.servesRanges = true;
        if ((*served)++ == 0) {
            answer.dropAfterBytes = cut;
            answer.holdAtCut = true;
        }
        return answer;
    });
    serveOnePart(body.size());

    uintmax_t partial = 0;
    {
        SandboxProcess first(sandbox, media.port(), "sync");
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(within(std::chrono::seconds(60),
                           [&] { return sizeOfFileBetween(sandbox, cut - buffered, cut) > 0 && partTaskRecorded(sandbox); }))
            << first.output() << heard() << filesIn(sandbox);
        first.killNow();
        partial = sizeOfFileBetween(sandbox, cut - buffered, cut);
        EXPECT_EQ(first.output(), "jobs=0\n");
    }
    ASSERT_GT(partial, 0u);
    EXPECT_EQ(partRequests().size(), 1u);
    EXPECT_TRUE(partRows().empty());
    EXPECT_EQ(partRecords(), 1u);

    SandboxProcess again(sandbox, media.port(), "resume");
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.waitForExit(std::chrono::seconds(120)), 0) << again.output() << heard();
    EXPECT_EQ(again.output(), "jobs=1\nlanded\n");

    auto requests = partRequests();
    ASSERT_EQ(requests.size(), 2u) << heard();
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=" + std::to_string(partial) + "-");
    const auto landed = sandbox + "/Library/Application Support/" + landedPartFile();
    auto rows = partRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), landedPartFile());
    EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(body));
}

// Killed once the change set was applied, while the server had not yet taken its acknowledgement:
// the next process reads the change set again, lands the part whole in the server's own block and
// reports it.
TEST_F(SyncKillTest, AProcessKilledBeforeItsAcknowledgementWasTakenLandsThePartWholeWhenItsNextRunReadsTheChangesAgain) {
    const auto body = bytesOfSize(256 * 1024 + 9);
    servePartBody(body);
    serveOnePart(body.size());
    // The first acknowledgement is never answered; until one is, the server sends the change set
    // again from changestamp 0.
    auto acks = std::make_shared<std::atomic<int>>(0);
    auto pages = std::make_shared<std::atomic<int>>(0);
    const std::string changes =
        "<MediaContainer size=\"1\"><Change changestamp=\"1\">"
        "<Add id=\"5\" meta:table=\"metadata_items\" title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\"/>"
        "<Add id=\"6\" meta:table=\"media_items\" metadata_item_id=\"5\"/>"
        "<Add id=\"7\" meta:table=\"media_parts\" media_item_id=\"6\" size=\"" +
        std::to_string(body.size()) + "\" meta:key=\"/library/parts/7/file.mp4\"/></Change></MediaContainer>";
    media.scriptResponder("/sync/client-1/package", [acks, pages, changes](const RecordedRequest& r) {
        if (r.method == "PUT") return ScriptedAnswer(200, "", "text/xml", {}, (*acks)++ == 0 ? 60 : 0);
        if (r.query.find("onlyDeletes=1") != std::string::npos || r.query.find("changestamp=0") == std::string::npos)
            return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
        ++*pages;
        return ScriptedAnswer(200, changes);
    });
    {
        SandboxProcess first(sandbox, media.port(), "sync");
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return *acks == 1; })) << first.output() << heard() << filesIn(sandbox);
        first.killNow();
    }
    SandboxProcess again(sandbox, media.port(), "sync");
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.waitForExit(std::chrono::seconds(120)), 0) << again.output() << heard();
    EXPECT_EQ(pages->load(), 2);
    const auto landed = sandbox + "/Library/Application Support/" + landedPartFile();
    auto rows = partRows();
    ASSERT_EQ(rows.size(), 1u) << filesIn(sandbox);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), landedPartFile());
    EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(body));
    EXPECT_EQ(partRecords(), 0u) << heard();
}

// Killed after the part landed, while the server was being told the item is downloaded: the next
// process tells it again without fetching the part a second time.
TEST_F(SyncKillTest, AProcessKilledWhileTellingTheServerOfADownloadTellsItAgainWithoutFetchingThePart) {
    const auto body = bytesOfSize(256 * 1024 + 9);
    servePartBody(body);
    serveOnePart(body.size());
    auto told = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/sync/client-1/item/5/downloaded",
                          [told](const RecordedRequest&) { return ScriptedAnswer(200, "", "text/xml", {}, (*told)++ == 0 ? 60 : 0); });
    {
        SandboxProcess first(sandbox, media.port(), "sync");
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return *told == 1; })) << first.output() << heard() << filesIn(sandbox);
        first.killNow();
    }
    ASSERT_EQ(partRecords(), 1u);
    SandboxProcess again(sandbox, media.port(), "sync");
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.waitForExit(std::chrono::seconds(120)), 0) << again.output() << heard();
    EXPECT_EQ(partRequests().size(), 1u) << heard();
    EXPECT_EQ(told->load(), 2) << heard();
    EXPECT_EQ(partRecords(), 0u);
    const auto landed = sandbox + "/Library/Application Support/" + landedPartFile();
    EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(body));
}

// Killed while it applied the change set of several films: the download records of the parts it
// had met are stored, but the library's rows of the change set went with the process and the
// server never had it acknowledged. The next process lands the parts, reads the change set again
// for their items, lands the rest and reports them all, fetching no part over and over.
TEST_F(SyncKillTest, AProcessAfterOneKilledMidChangeSetLandsEveryPartAndFetchesNoneOverAndOver) {
    constexpr int kParts = 6;
    const auto bodies = serveFilms(kParts);
    {
        auto metadata = VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata");
        for (int i = 0; i < kParts - 1; ++i) {
            metadata->addMappingWithMetadataItemIDSyncItemID(kMappingBlock + 100 + i, 42);
            ASSERT_TRUE(metadata->addDownloadTaskRecordForServerIdentifier(
                "key", "/library/parts/" + std::to_string(7 + i) + "/file.mp4", kMappingBlock + 7 + i, "media_parts",
                platform::foundation::Dictionary{{"media_item_id", Value(std::to_string(kMappingBlock + 200 + i))},
                                                 {"size", Value(std::to_string(bodies[size_t(i)].size()))}},
                "server-1"));
        }
    }
    ASSERT_TRUE(partRows().empty());

    SandboxProcess next(sandbox, media.port(), "sync", kParts);
    ASSERT_TRUE(next.started());
    ASSERT_EQ(next.waitForExit(std::chrono::seconds(120)), 0) << next.output() << filesIn(sandbox);
    auto metadata = VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata");
    for (int i = 0; i < kParts; ++i) {
        SCOPED_TRACE("part " + std::to_string(7 + i));
        // The change set that comes again asks for the parts it names once more.
        EXPECT_LE(fetchesOf(7 + i), 2u);
        const auto landed =
            sandbox + "/Library/Application Support/_Global/Sync/media_parts/" + std::to_string(kMappingBlock + 7 + i) + "/key.mp4";
        EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(bodies[size_t(i)]));
        EXPECT_EQ(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kMappingBlock + 7 + i).size(), 0u);
    }
    EXPECT_EQ(partRows().size(), size_t(kParts));
}

// Several films synced by processes killed after a seeded random number of milliseconds, each
// started again on the same folders: every database stays whole after each kill, a part that has
// landed is not fetched again, and the last process lands every part whole with its row.
TEST_F(SyncKillTest, ProcessesKilledAtRandomMomentsLeaveEveryPartLandedWholeOnce) {
    constexpr int kParts = 6;
    const unsigned seed = std::getenv("VORN_KILL_SEED") ? unsigned(std::strtoul(std::getenv("VORN_KILL_SEED"), nullptr, 10)) : 7u;
    const int rounds = std::getenv("VORN_KILL_ROUNDS") ? std::atoi(std::getenv("VORN_KILL_ROUNDS")) : 5;
    std::printf("kill seed %u, %d rounds (VORN_KILL_SEED, VORN_KILL_ROUNDS)\n", seed, rounds);
    std::mt19937 random(seed);

    const auto bodies = serveFilms(kParts);
    // A part has landed once its row names its file and the whole body lies there. The row is
    // written first and the body moved in after it: a process killed between the two leaves a row
    // whose file is still to come, which the next process fetches. A part whose record waits again
    // (its change set came again) is still to land, whatever file its row names.
    const auto landedRows = [&] {
        std::set<int64_t> out;
        auto metadata = VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata");
        for (auto& row : partRows()) {
            const auto file = row.objectForKey("file").stringValue();
            const auto part = row.objectForKey("id").intValue() - kMappingBlock;
            if (file.empty() || part < 7 || part >= 7 + kParts) continue;
            const auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kMappingBlock + part);
            if (std::any_of(records.begin(), records.end(),
                            [](const auto& record) { return record->status() == VNKSyncDownloadTaskStatus::Downloading; }))
                continue;
            std::error_code ec;
            const auto size = fs::file_size(sandbox + "/Library/Application Support/" + file, ec);
            if (!ec && size == bodies[size_t(part - 7)].size()) out.insert(part);
        }
        return out;
    };

    // A change set read again before it was acknowledged (the process that applied it was killed
    // first) sets every part it names waiting once more, landed or not: the fetch after the
    // `landed`-th of the part follows such a read.
    const auto changeSetReadBefore = [&](int64_t part, size_t landed) {
        const auto path = "/library/parts/" + std::to_string(part) + "/file.mp4";
        size_t fetches = 0;
        bool read = false;
        for (auto& r : media.requests()) {
            if (r.path == path && ++fetches > landed) return read;
            if (fetches == landed && r.method == "GET" && r.path == "/sync/client-1/package" &&
                r.query.find("onlyDeletes=1") == std::string::npos)
                read = true;
        }
        return true;
    };
    std::map<int64_t, size_t> fetchedWhenLanded;
    for (int round = 0; round < rounds; ++round) {
        const int delay = std::uniform_int_distribution<int>(0, 400)(random);
        {
            SandboxProcess killed(sandbox, media.port(), "sync", kParts);
            ASSERT_TRUE(killed.started());
            // The moment of the kill, not a wait for work.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            killed.killNow();
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " ms");
        EXPECT_EQ(damagedDatabasesUnder(sandbox), "");
        for (auto part : landedRows()) {
            const auto fetched = fetchesOf(part);
            auto [known, fresh] = fetchedWhenLanded.emplace(part, fetched);
            if (!fresh && fetched != known->second) {
                EXPECT_TRUE(changeSetReadBefore(part, known->second)) << "part " << part << " fetched again after it landed";
                known->second = fetched;
            }
        }
    }

    SandboxProcess last(sandbox, media.port(), "sync", kParts);
    ASSERT_TRUE(last.started());
    ASSERT_EQ(last.waitForExit(std::chrono::seconds(120)), 0) << last.output() << heard() << filesIn(sandbox);
    EXPECT_EQ(damagedDatabasesUnder(sandbox), "");
    EXPECT_EQ(landedRows().size(), size_t(kParts)) << filesIn(sandbox);
    for (int i = 0; i < kParts; ++i) {
        const auto landed =
            sandbox + "/Library/Application Support/_Global/Sync/media_parts/" + std::to_string(kMappingBlock + 7 + i) + "/key.mp4";
        EXPECT_EQ(platform::foundation::sha256(readAll(landed)), platform::foundation::sha256(bodies[size_t(i)])) << "part " << 7 + i;
        EXPECT_EQ(VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata")
                      ->downloadTaskRecordsWithActionTableActionID("media_parts", kMappingBlock + 7 + i)
                      .size(),
                  0u)
            << "part " << 7 + i;
    }
}
