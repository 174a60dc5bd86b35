// The camera upload engine against plain curl: a camera roll of photos goes through the engine
// (existence check, partial-upload check, export to a temporary file, upload) to the loopback
// camera-upload receiver, and the same files are POSTed by libcurl, one after another over one
// connection, to the same receiver, in the same run. Every stored body is checked by SHA-256.
// Prints both times and ratio=<curl seconds / engine seconds>; 0.5 is the floor.
//
//   bench_camera_upload [--quick]     (256 photos of 4 MiB; --quick: 64)

#include "kit/camera-upload/VNKCameraUploadController.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Runtime.h"
#include "tests/kit/camera-upload/CameraUploadTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"
#include "tests/support/services/FakeService.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vorn::test;

namespace {

// Keeps every byte: binary mode, and a stream buffer iterator skips no white space. A file that
// cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ProcessorProvider : VNKCameraRollAssetsProcessorProvider {
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithAssetType(int64_t type) override {
        return VNKCameraRollAssetsProcessor::create(type, nullptr, nullptr, std::make_shared<VNKPhotosAuthorizationHelper>());
    }
};

struct ControllerProvider : VNKCameraUploadControllerProvider {
    std::shared_ptr<VNKCameraUploadController> cameraUploadController() override {
        return VNKCameraUploadController::initWithCameraUploadEngine(engine.lock());
    }
    // Weak because the engine is given the assets controller, which is given this provider: a
    // strong pointer could close a ring and keep the engine alive after main resets it.
    std::weak_ptr<VNKCameraUploadEngine> engine;
};

// Returning the full byte count tells libcurl the answer was taken; a smaller one would abort the
// transfer. Without this function libcurl would write the answers to stdout, among the figures.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Reuses one easy handle, which is what lets libcurl keep its connection between files. A failed
// upload is only reported here and the loop goes on; the comparison of stored bodies in main is
// what turns it into a failing exit code.
double curlUploads(const std::string& base, const std::vector<fs::path>& files) {
    CURL* curl = curl_easy_init();
    // The empty header stops libcurl from announcing a large body with "Expect: 100-continue",
    // which could add a wait for the interim answer to every upload.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    // A plain POST would be labelled a form, which the receiver refuses above 8 KiB.
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
        FILE* in = std::fopen(files[i].c_str(), "rb");
        auto size = curl_off_t(fs::file_size(files[i]));
        // The section "curl" keeps these bodies apart from the engine's, which main looks up under
        // "7".
        std::string url = base + "/library/metadata?sectionID=curl&filename=" + files[i].filename().string();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // With no POST fields set, libcurl pulls the body through its read callback, by default
        // fread on this file, so a photo is streamed from the disk and not held in memory.
        curl_easy_setopt(curl, CURLOPT_READDATA, in);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || status != 200)
            std::fprintf(stderr, "curl upload of %s: %s, status %ld\n", files[i].filename().c_str(), curl_easy_strerror(result), status);
        std::fclose(in);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // This thread is the program's main thread: the engine's notices and the run loop live here.
    platform::runtime::Runtime::load();
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // At 4 MiB a photo this makes 1 GiB in all, or 256 MiB with --quick, which is recognised only
    // as the first argument.
    const size_t count = quick ? 64 : 256;
    const size_t size = 4 * 1024 * 1024;

    // The process id keeps runs at the same time apart; the removal clears what an earlier process
    // with the same id may have left.
    auto root = fs::temp_directory_path() / ("vorn-bench-camera-upload-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "roll");
    platform::foundation::SandboxPaths::setRoot(root.string());

    // The roll: photos of random bytes, a minute apart.
    std::mt19937_64 random(59);
    std::vector<fs::path> files;
    std::ofstream library(root / "roll" / "library.json");
    library << "{\"assets\":[";
    for (size_t i = 0; i < count; ++i) {
        auto file = root / "roll" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        // 4 MiB / 8 gives 524288 words. The generator's seed is fixed, so every run uses the same
        // bytes, yet it runs on from photo to photo, so a body stored under the wrong name fails
        // its hash.
        std::vector<uint64_t> words(size / 8);
        for (auto& w : words) w = random();
        // The temporary stream closes at the end of this statement, so the photo is fully written
        // before anything reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
        files.push_back(file);
        // The first asset is A0 at 1456927509, the next A1 at 1456927569. The check at the end
        // finds assets again by these ids.
        library << (i ? "," : "") << "{\"id\":\"A" << i << "\",\"mediaType\":1,\"creationDate\":" << (1456927509 + 60 * i)
                << ",\"resources\":[{\"file\":\"" << file.filename().string() << "\",\"uti\":\"public.jpeg\"}]}";
    }
    library << "]}";
    // Closing flushes the JSON, which must be complete before the folder is opened as a library.
    library.close();
    platform::photos::PhotoLibrary::setShared(platform::photos::PhotoLibrary::openFolder((root / "roll").string()));
    VNKAssetController::start();

    FakeMediaServer server;
    server.serveCameraUpload();
    auto connections = std::make_shared<TestConnectionFactory>();
    // The id "server-1" ties together the device, its descriptor, the device manager's entry and
    // the upload environment's server, so it has to be the same in all of them.
    auto device = std::make_shared<TransferDevice>("server-1");
    device->connection = VNKVornConnection::create<VNKVornServerConnection>(connections, std::make_shared<TestReachability>(),
                                                                            std::make_shared<TestDevice>("server-1"),
                                                                            vornDescriptor("127.0.0.1", server.port()));
    auto devices = std::make_shared<FakeDeviceManager>();
    devices->known["server-1"] = device;
    auto env = std::make_shared<TestUploadEnvironment>();
    env->addServer({"server-1", "Bench", VNKCameraUploadServerStateConnected, VNKCameraUploadRouteLAN, true, true, device});
    env->libraries = {photoLibrary()};

    auto center = platform::foundation::NotificationCenter::create();
    auto factory = std::make_shared<VNKStorageFactory>(
        platform::foundation::FileManager::defaultManager(),
        platform::foundation::UserDefaults::userDefaultsWithPath((root / "defaults.json").string()), center);
    factory->setAccountController(vn::make<FakeAccountController>(std::make_shared<FakeAccountManager>()));
    auto storage = VNKStorageController::initWithStorageProvider(factory, "CameraUpload", VNKStorageScopeAllUsers, center);
    auto manager = VNKDataTransferManager::create("CameraUpload", devices, storage, std::make_shared<UploadSettings>(),
                                                  "CameraUploadUseCellularData", 1);
    auto& main = platform::dispatch::RunLoop::main();
    // The manager's stored tasks count as loaded only after the main loop has turned, so it runs
    // here until they are, for 30 s at most.
    main.runUntil([&] { return manager->hasLoadedTaskData(); }, std::chrono::seconds(30));
    auto application = platform::foundation::Application::resetSharedApplication();
    auto engine = VNKCameraUploadEngine::create(env, application, manager, std::make_shared<VNKCameraUploadStorageManager>(storage));
    auto controllers = std::make_shared<ControllerProvider>();
    // Set before the provider is handed to the assets controller: until then engine.lock() is null
    // and a controller would be made around no engine.
    controllers->engine = engine;
    auto assets =
        VNKCameraUploadAssetsController::initWithCameraRollAssetProcessorProvider(std::make_shared<ProcessorProvider>(), controllers, env);
    engine->setDataSource(assets);
    auto controller = VNKCameraUploadController::initWithCameraUploadEngine(engine);

    // Each round waits for a block on the upload scheduler, then runs what is pending on the main
    // loop. Work on one side can post to the other, so a few rounds let short chains settle.
    auto drain = [&] {
        for (int i = 0; i < 4; ++i) {
            engine->uploadScheduler()->sync([] {});
            main.drain();
        }
    };
    // The processor builds its fetch of the roll in the background; a run before it would end at once.
    main.runUntil([&] { return assets->currentServiceCode() == 2000; }, std::chrono::seconds(60));
    controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary()));
    drain();
    controller->setEnabled(true);
    // Settling again keeps the cost of switching uploads on out of the timed span.
    drain();

    std::atomic<bool> ended{false};
    std::atomic<bool> started{false};
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKCameraUploadEngineDidChangeStateNotification, nullptr, [&](const platform::foundation::Notification& n) {
            auto status = n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyState).intValue();
            // Idle is also a state the engine may report before it begins, so it counts as the end
            // only after a state of Scanning or above. For the notices Idle, Scanning, Idle, the
            // first changes nothing, the second sets started and the third sets ended.
            if (status >= VNKCameraUploadEngineStatusScanning) started = true;
            if (status == VNKCameraUploadEngineStatusIdle && started) ended = true;
        });
    auto start = std::chrono::steady_clock::now();
    controller->upload();
    // Waiting by running the main loop lets the engine's notices arrive on this thread. After 20
    // minutes this gives false, and the program then exits with 1 even though it still prints a
    // ratio.
    bool finished = main.runUntil([&] { return ended.load(); }, std::chrono::minutes(20));
    double engineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs after the engine's span has been measured, so the two sides do not share the receiver
    // or the disk while timed.
    double curlSeconds = curlUploads(server.baseURL(), files);

    size_t good = 0;
    for (const auto& file : files) {
        auto source = platform::foundation::sha256(readAll(file));
        // The engine names photos after their creation time; find its body by content.
        bool curlMatches = platform::foundation::sha256(server.cameraUploadStored("curl", file.filename().string())) == source;
        good += curlMatches ? 1 : 0;
    }
    size_t engineStored = 0;
    for (size_t i = 0; i < count; ++i) {
        // Asset "A3" was written from files[3], but the engine stores it under the asset's own
        // filename and not as IMG_1003.JPG, so the name is asked of the asset. An asset that is
        // not found counts as not verified.
        auto asset = assets->assetsProcessor()->assetWithUniqueID("A" + std::to_string(i));
        if (asset && platform::foundation::sha256(server.cameraUploadStored("7", asset->filename())) ==
                         platform::foundation::sha256(readAll(files[i])))
            ++engineStored;
    }
    std::printf("assets=%zu size=%zu engine_seconds=%.3f curl_seconds=%.3f engine_verified=%zu curl_verified=%zu finished=%d\n", count,
                size, engineSeconds, curlSeconds, engineStored, good, finished ? 1 : 0);
    // Above 1 the engine was the faster side: 6 s for curl and 8 s for the engine give 0.750.
    std::printf("ratio=%.3f\n", curlSeconds / engineSeconds);

    // The objects that use the engine are let go before it, and the transfer manager after it. The
    // receiver stops only then, and the shared library is cleared before its folder is deleted.
    controller.reset();
    assets.reset();
    engine.reset();
    manager.reset();
    server.stop();
    platform::photos::PhotoLibrary::setShared(nullptr);
    fs::remove_all(root);
    // The exit code tells only whether the engine ended and all bodies of both sides matched; the
    // ratio does not change it.
    return finished && engineStored == count && good == count ? 0 : 1;
}
