// Camera upload processes killed at seeded random moments, each started again on the same folders
// until one walks the whole roll: every item reaches the server whole and once, and what the
// engine stored never claims an item the server does not hold.
#include "kit/camera-upload/VNKAsset.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "platform/foundation/Digest.h"
#include "tests/kit/camera-upload/CameraUploadTestSupport.h"
#include "tests/support/CameraRollFixture.h"
#include "tests/support/DatabaseIntegrity.h"
#include "tests/support/SandboxChild.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace vorn::test;
using platform::foundation::Dictionary;
namespace fs = std::filesystem;

namespace camera_upload_kill_test {

// One run of the sandbox program, its standard output and error in files beside the sandbox.
class UploadProcess : public SandboxChild {
public:
    UploadProcess(const std::string& sandbox, int port, const std::string& roll)
        : SandboxChild({VORN_CAMERA_UPLOAD_SANDBOX_BINARY, sandbox, std::to_string(port), roll}, sandbox + ".out", true) {}
};

// The engine's file for server "server-1", wherever the storage controller keeps it.
std::optional<fs::path> serverStorageFile(const std::string& sandbox) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "server-1" && it->path().parent_path().filename() == VNKCameraUploadServerStorageName)
            return it->path();
    return std::nullopt;
}

}  // namespace camera_upload_kill_test

using namespace camera_upload_kill_test;

class CameraUploadKillTest : public ::testing::Test {
protected:
    CameraUploadKillTest() : roll(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        std::string pattern = (fs::temp_directory_path() / "vorn-camera-upload-kill-XXXXXX").string();
        sandbox = ::mkdtemp(pattern.data());
        server.serveCameraUpload();
    }
    ~CameraUploadKillTest() override {
        server.stop();
        platform::photos::PhotoLibrary::setShared(nullptr);
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }

    // The asset the engine stored under the key, as this roll names it on the server.
    std::string storedFilename(const platform::foundation::Value& value) {
        const auto* d = value.dictionary();
        if (!d) return {};
        VNKAssetArchive archive;
        archive.uniqueID = d->objectForKey("uniqueID").stringValue();
        archive.fileNameFormat = d->objectForKey("fileNameFormat").intValue();
        archive.fileSize = d->objectForKey("fileSize").uintValue();
        auto asset = VNKAsset::decode(archive, *library);
        return asset ? asset->filename() : "(unknown " + archive.uniqueID + ")";
    }
    std::string nameOf(const std::string& id) {
        VNKAssetArchive archive;
        archive.uniqueID = id;
        archive.fileNameFormat = VNKAssetFileNameFormatCreationDate;
        auto asset = VNKAsset::decode(archive, *library);
        return asset ? asset->filename() : "(unknown " + id + ")";
    }
    // Requests carrying a body, by the file name they were for.
    std::map<std::string, size_t> bodiesByFilename() const {
        std::map<std::string, size_t> out;
        for (const auto& request : server.requests()) {
            if (request.path != "/library/metadata" || request.bodySize == 0) continue;
            auto at = request.query.find("filename=");
            if (at == std::string::npos) continue;
            auto end = request.query.find('&', at);
            const auto encoded = request.query.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
            std::string name;
            for (size_t i = 0; i < encoded.size(); ++i) {
                if (encoded[i] == '%' && i + 2 < encoded.size()) {
                    name += char(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    name += encoded[i] == '+' ? ' ' : encoded[i];
                }
            }
            ++out[name];
        }
        return out;
    }

    CameraRollFixture roll;
    std::string sandbox;
    FakeMediaServer server;
    std::shared_ptr<platform::photos::PhotoLibrary> library;
};

TEST_F(CameraUploadKillTest, ProcessesKilledAtRandomMomentsUploadEveryItemOnceAndStoreNoProgressPastTheServer) {
    const unsigned seed = std::getenv("VORN_KILL_SEED") ? unsigned(std::strtoul(std::getenv("VORN_KILL_SEED"), nullptr, 10)) : 11u;
    const int rounds = std::getenv("VORN_KILL_ROUNDS") ? std::atoi(std::getenv("VORN_KILL_ROUNDS")) : 12;
    std::printf("kill seed %u, %d rounds (VORN_KILL_SEED, VORN_KILL_ROUNDS)\n", seed, rounds);
    std::mt19937 random(seed);

    // Two dozen photos, one of them over 4 MB, and a video when clips can be made.
    roll.writeJPEG("small.jpg", 320, 240);
    roll.writeJPEG("big.jpg", 2400, 1700);
    std::vector<RollItem> items;
    for (int i = 0; i < 24; ++i)
        items.push_back({"P" + std::to_string(i), 1, kMarch2nd2016 + 60 * i, i == 3 ? "big.jpg" : "small.jpg", "public.jpeg"});
    if (roll.writeClip("clip.mov", {"red", "lime"}))
        items.push_back({"V0", 2, kMarch2nd2016 + 30, "clip.mov", "com.apple.quicktime-movie", false, 2});
    library = roll.write(items);
    // The big photo's first upload breaks off part way, so a partial waits on the server.
    server.scriptCameraUpload([] {
        FakeMediaServer::CameraUploadScript s;
        s.cutAfterBytes = 1'500'000;
        s.cutMinimumBytes = 4'000'000;
        return s;
    }());

    const auto checkStoredProgress = [&](const std::string& when) {
        auto file = serverStorageFile(sandbox);
        if (!file) return;
        auto info = VNKCameraUploadStorageManager::readInfo(file->string());
        EXPECT_FALSE(fs::exists(file->string() + ".corrupt")) << when;
        // An item the engine counts as uploaded is on the server whole.
        if (const auto* uploaded = info.objectForKey("uploadedAssetIds").array()) {
            for (const auto& id : *uploaded) {
                EXPECT_TRUE(server.cameraUploadComplete("7", nameOf(id.stringValue()))) << when << ": " << id.stringValue();
            }
        }
        // Everything up to the stored last item was either uploaded or is waiting for its retry.
        std::set<std::string> waiting;
        if (const auto* failed = info.objectForKey("failedAssets").array())
            for (const auto& asset : *failed) waiting.insert(storedFilename(asset));
        const auto last = storedFilename(info.objectForKey("lastUploadedAsset"));
        if (last.empty() || waiting.count(last)) return;
        EXPECT_TRUE(server.cameraUploadComplete("7", last)) << when << ": stored progress points at " << last << ", which the server lacks";
    };

    for (int round = 0; round < rounds; ++round) {
        const int delay = std::uniform_int_distribution<int>(0, 300)(random);
        {
            // The walk itself takes a fraction of a second: the clock of the kill starts at the
            // process's first request, once its launch is behind it.
            const size_t before = server.requests().size();
            UploadProcess killed(sandbox, server.port(), roll.dir.string());
            ASSERT_TRUE(killed.started());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (server.requests().size() == before && killed.running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The moment of the kill, not a wait for work.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            killed.killNow();
        }
        const auto when = "round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " ms";
        SCOPED_TRACE(when);
        EXPECT_EQ(damagedDatabasesUnder(sandbox), "");
        checkStoredProgress(when);
    }

    UploadProcess last(sandbox, server.port(), roll.dir.string());
    ASSERT_TRUE(last.started());
    ASSERT_EQ(last.waitForExit(std::chrono::seconds(120)), 0) << last.output();
    EXPECT_EQ(damagedDatabasesUnder(sandbox), "");
    checkStoredProgress("at the end");

    EXPECT_EQ(server.cameraUploadCount(), items.size());
    for (const auto& item : items) {
        const auto name = nameOf(item.id);
        EXPECT_TRUE(server.cameraUploadComplete("7", name)) << item.id << " " << name;
        if (item.id[0] == 'P') {
            EXPECT_EQ(platform::foundation::sha256(server.cameraUploadStored("7", name)),
                      platform::foundation::sha256(readFile(roll.dir / item.file)))
                << item.id;
        }
    }
    // A body sent once more after the server held the whole item is a second copy on a server
    // that does not turn it away; the cut photo is sent twice, its rest after the break.
    const auto big = nameOf("P3");
    for (const auto& [filename, bodies] : bodiesByFilename()) {
        EXPECT_LE(bodies, filename == big ? 2u : 1u) << filename;
    }
}
