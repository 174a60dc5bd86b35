#include "kit/accounts/VNKAccountFactory.h"
#include "kit/accounts/VNKManagerAccountController.h"
#include "kit/camera-upload/VNKCameraUploadController.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/VNKKeyedArchiver.h"
#include "platform/base/Clock.h"
#include "platform/base/FileContents.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/security/Keychain.h"
#include "platform/testing/AppHarness.h"
#include "tests/kit/camera-upload/CameraUploadTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/CameraRollFixture.h"
#include "tests/support/WithoutFileRights.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

// Named, so that the helpers stay apart from the other files of a unity batch.
namespace camera_upload_engine_test {

bool waitFor(const std::function<bool()>& predicate, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return platform::dispatch::RunLoop::main().runUntil(predicate, limit);
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> queryOf(const RecordedRequest& request) {
    std::map<std::string, std::string> params;
    size_t start = 0;
    while (start < request.query.size()) {
        size_t end = request.query.find('&', start);
        auto pair = request.query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto eq = pair.find('=');
        if (eq != std::string::npos) params[percentDecoded(pair.substr(0, eq))] = percentDecoded(pair.substr(eq + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return params;
}

// How a request to the route reads in a test: "Check", "ResumeCheck", "Upload" or
// "Upload bytes a-b/size".
std::string kindOf(const RecordedRequest& request) {
    auto range = request.header("Content-Range");
    if (request.bodySize == 0) return range ? "ResumeCheck" : "Check";
    return range ? "Upload " + *range : "Upload";
}

std::string sha256Hex(const std::string& bytes) {
    auto digest = platform::foundation::sha256(bytes);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (auto b : digest) hex += std::string{digits[b >> 4], digits[b & 15]};
    return hex;
}

// Every engine notification, as it was posted.
struct NotificationLog {
    NotificationLog() {
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        token = center->addObserver("", nullptr, [this](const platform::foundation::Notification& n) {
            if (n.name.rfind("VNKCameraUploadEngine", 0) != 0) return;
            std::lock_guard g(m);
            names.push_back(n.name);
            if (n.name == VNKCameraUploadEngineDidChangeStateNotification)
                states.push_back(n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyState).intValue());
            if (n.name == VNKCameraUploadEngineDidUploadAssetNotification)
                uploaded.push_back(n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyAsset).objectAs<VNKAsset>());
            if (n.name == VNKCameraUploadEngineDidEncounterErrorNotification)
                errors.push_back(VNKCameraUploadErrorFromValue(n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyError)));
            if (n.name == VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification)
                albumErrors.push_back(
                    VNKCameraUploadErrorFromValue(n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyError)));
        });
    }
    // Runs that went from scanning or uploading back to idle.
    size_t runsEnded() {
        std::lock_guard g(m);
        size_t ended = 0;
        for (size_t i = 1; i < states.size(); ++i)
            if (states[i] == VNKCameraUploadEngineStatusIdle && states[i - 1] >= VNKCameraUploadEngineStatusScanning) ++ended;
        return ended;
    }
    template <class F>
    auto get(F f) -> decltype(f()) {
        std::lock_guard g(m);
        return f();
    }
    size_t count(const std::string& name) {
        std::lock_guard g(m);
        return size_t(std::count(names.begin(), names.end(), name));
    }
    std::mutex m;
    std::vector<std::string> names;
    std::vector<int64_t> states;
    std::vector<std::shared_ptr<VNKAsset>> uploaded;
    std::vector<ErrorPtr> errors;
    // The error of every available-albums notice (null for none).
    std::vector<ErrorPtr> albumErrors;
    platform::foundation::NotificationToken token;
};

struct ProcessorProvider : VNKCameraRollAssetsProcessorProvider {
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithAssetType(int64_t type) override {
        return VNKCameraRollAssetsProcessor::create(type, nullptr, nullptr, std::make_shared<VNKPhotosAuthorizationHelper>());
    }
};

struct ControllerProvider : VNKCameraUploadControllerProvider {
    std::shared_ptr<VNKCameraUploadController> cameraUploadController() override {
        return VNKCameraUploadController::initWithCameraUploadEngine(engine.lock());
    }
    std::weak_ptr<VNKCameraUploadEngine> engine;
};

struct RecordingDelegate : VNKCameraUploadControllerDelegate {
    void cameraUploadControllerDidChangeStatus(VNKCameraUploadController&, int64_t status) override {
        EXPECT_TRUE(platform::dispatch::DispatchQueue::main()->isCurrent());
        statuses.push_back(status);
    }
    void cameraUploadControllerDidEncounterAnError(VNKCameraUploadController&, const ErrorPtr& error) override { errors.push_back(error); }
    std::vector<int64_t> statuses;
    std::vector<ErrorPtr> errors;
};

// The roll as the engine sees it, with deliveries of the walk that a test holds back and lets go later.
struct HeldDeliveriesSource : VNKCameraUploadEngineDataSource {
    using Assets = std::vector<std::shared_ptr<VNKAsset>>;
    explicit HeldDeliveriesSource(std::shared_ptr<VNKCameraUploadEngineDataSource> roll) : roll(std::move(roll)) {}
    int64_t currentServiceCode() override { return roll->currentServiceCode(); }
    uint64_t cameraUploadEngineTotalNumberOfAssets(VNKCameraUploadEngine& e) override {
        return roll->cameraUploadEngineTotalNumberOfAssets(e);
    }
    uint64_t cameraUploadEngineIndexOfAsset(VNKCameraUploadEngine& e, const std::shared_ptr<VNKAsset>& asset) override {
        return roll->cameraUploadEngineIndexOfAsset(e, asset);
    }
    void cameraUploadEngineLoadDataForAsset(VNKCameraUploadEngine& e, const std::shared_ptr<VNKAsset>& asset,
                                            std::function<void(double)> progress, std::function<void()> completion) override {
        roll->cameraUploadEngineLoadDataForAsset(e, asset, std::move(progress), std::move(completion));
    }
    void cameraUploadEngineProcessAssetsInRange(VNKCameraUploadEngine& e, uint64_t location, uint64_t length,
                                                std::function<void(Assets)> completion) override {
        roll->cameraUploadEngineProcessAssetsInRange(e, location, length, [this, completion](Assets assets) {
            std::unique_lock g(m);
            if (hold) {
                held.emplace_back([completion, assets] { completion(assets); });
                return;
            }
            g.unlock();
            completion(std::move(assets));
        });
    }
    void cameraUploadEngineRetrievefileURLForAsset(VNKCameraUploadEngine& e, const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                                   std::function<void(std::optional<std::string>)> completion) override {
        roll->cameraUploadEngineRetrievefileURLForAsset(e, asset, offset, std::move(completion));
    }
    size_t heldCount() {
        std::lock_guard g(m);
        return held.size();
    }
    // Lets every held delivery go, in the order they were held, and holds nothing more.
    void releaseAll() {
        std::vector<std::function<void()>> deliveries;
        {
            std::lock_guard g(m);
            hold = false;
            deliveries.swap(held);
        }
        for (auto& deliver : deliveries) deliver();
    }
    std::shared_ptr<VNKCameraUploadEngineDataSource> roll;
    std::mutex m;
    bool hold = true;
    std::vector<std::function<void()>> held;
};

// Passes the first upload's file on at once and holds the answer of every later one until the
// test lets it go; the walk is never held.
struct HeldRetryFileSource : HeldDeliveriesSource {
    explicit HeldRetryFileSource(std::shared_ptr<VNKCameraUploadEngineDataSource> roll) : HeldDeliveriesSource(std::move(roll)) {
        hold = false;
    }
    void cameraUploadEngineRetrievefileURLForAsset(VNKCameraUploadEngine& e, const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                                   std::function<void(std::optional<std::string>)> completion) override {
        roll->cameraUploadEngineRetrievefileURLForAsset(e, asset, offset, [this, completion](std::optional<std::string> file) {
            std::unique_lock g(m);
            if (++answers > 1) {
                held.emplace_back([completion, file] { completion(file); });
                return;
            }
            g.unlock();
            completion(std::move(file));
        });
    }
    size_t answers = 0;
};

constexpr double kStart = kMarch2nd2016;

CameraUploadScript script(const std::function<void(CameraUploadScript&)>& edit) {
    CameraUploadScript s;
    edit(s);
    return s;
}

// Cellular data the test switches as the user does, telling the transfer manager of each change.
struct SwitchableUploadSettings : VNKDataTransferSettings {
    bool boolForKey(const std::string&) const override { return cellular.load(); }
    void observeKey(const std::string&, std::weak_ptr<void>, std::function<void()> block) override {
        std::lock_guard g(m);
        observers.push_back(std::move(block));
    }
    void switchOver() {
        cellular = !cellular.load();
        std::vector<std::function<void()>> told;
        {
            std::lock_guard g(m);
            told = observers;
        }
        for (auto& block : told) block();
    }
    std::atomic<bool> cellular{true};
    std::mutex m;
    std::vector<std::function<void()>> observers;
};

class CameraUploadEngineTest : public StorageTest {
protected:
    CameraUploadEngineTest() : roll(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        server.serveCameraUpload();
        device->connection = VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice,
                                                                                vornDescriptor("127.0.0.1", server.port()));
        devices->known[device->identifier] = device;
        env->addServer({"server-1", "Home Server", VNKCameraUploadServerStateConnected, VNKCameraUploadRouteLAN, true, true, device});
        env->libraries = {VNKCameraUploadLibrary{"2", "music-uuid", "Music", 8, 1}, photoLibrary()};
        storage = VNKStorageController::initWithStorageProvider(factory, "CameraUpload", VNKStorageScopeAllUsers, center);
        files = std::make_shared<VNKCameraUploadStorageManager>(storage);
    }
    ~CameraUploadEngineTest() override {
        quit();
        platform::photos::PhotoLibrary::setShared(nullptr);
        server.stop();
    }

    // Five photos (the second over 4 MB) and, when clips can be made, two videos.
    void writeRoll(bool withVideos = true) {
        std::vector<RollItem> items;
        roll.writeJPEG("small.jpg", 320, 240);
        roll.writeJPEG("big.jpg", 2400, 1700);
        for (int i = 0; i < 5; ++i)
            items.push_back({"P" + std::to_string(i), 1, kStart + 60 * i, i == 1 ? "big.jpg" : "small.jpg", "public.jpeg"});
        if (withVideos && roll.writeClip("clip.mov", {"red", "lime"})) {
            items.push_back({"V0", 2, kStart + 30, "clip.mov", "com.apple.quicktime-movie", false, 2});
            items.push_back({"V1", 2, kStart + 400, "clip.mov", "com.apple.quicktime-movie", false, 2});
        }
        platform::photos::PhotoLibrary::setShared(roll.write(items));
        VNKAssetController::start();
        VNKAssetController::dirScheduler()->sync([] {});
        ids.clear();
        for (const auto& item : items) ids[item.id] = item.file;
    }

    // An engine, its transfer manager and its data source, as a new process builds them.
    void launch() {
        auto options = VNKDataTransferManager::defaultSessionOptions();
        options.networkLossRetries = 0;
        manager =
            VNKDataTransferManager::create("CameraUpload", devices, storage, uploadSettings, "CameraUploadUseCellularData", 1, options);
        ASSERT_TRUE(waitFor([&] { return manager->hasLoadedTaskData(); }));
        engineFiles = std::make_shared<VNKCameraUploadStorageManager>(storage);
        engine = VNKCameraUploadEngine::create(env, harness.application(), manager, engineFiles);
        controllers->engine = engine;
        assets = VNKCameraUploadAssetsController::initWithCameraRollAssetProcessorProvider(processors, controllers, env);
        engine->setDataSource(assets);
        controller = VNKCameraUploadController::initWithCameraUploadEngine(engine);
        settle();
        // The processor builds its fetch of the roll in the background.
        if (platform::photos::PhotoLibrary::shared()) {
            ASSERT_TRUE(waitFor([&] { return assets->currentServiceCode() == 2000; }));
        }
    }
    // A launch that finds the server it was registered for and settles, as after a relaunch.
    bool launchedUntilIdle() {
        launch();
        return !HasFatalFailure() && waitFor([&] {
            settle();
            return !engine->isWaitingOnLastActiveServer() && engine->status() == VNKCameraUploadEngineStatusIdle;
        });
    }
    void quit() {
        if (engine) settle();
        controller.reset();
        assets.reset();
        engine.reset();
        if (manager) manager->saveQueue()->sync([] {});
        manager.reset();
    }
    // The process ends mid-asset: the engine goes first, then the held answer comes to nobody; the
    // server then answers the next process in full.
    void endTheProcessWhileAnUploadIsHeld() {
        settle();
        controller.reset();
        assets.reset();
        engine.reset();
        server.releaseHeld(false);
        ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 0; }));
        quit();
        server.scriptCameraUpload(CameraUploadScript());
        server.clearRequests();
    }
    // Once the engine is idle, every photo is sent again, the server holding the run's first request.
    void startAHeldRun() {
        ASSERT_TRUE(waitFor([&] {
            settle();
            return engine->status() == VNKCameraUploadEngineStatusIdle;
        }));
        controller->resetUploadedPhotos();
        settle();
        controller->setEnabled(true);
        settle();
        server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
        controller->upload();
        ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    }
    // Longer than a route takes to settle, the run startAHeldRun began is still going as it was
    // (no run ended since `ended`, its request held, its status `status`); then it is let go to
    // its end.
    void expectTheHeldRunGoesOn(size_t ended, int64_t status) {
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(1500));
        settle();
        EXPECT_EQ(log.runsEnded(), ended);
        EXPECT_EQ(server.heldRequests(), 1u);
        EXPECT_EQ(engine->status(), status);
        server.scriptCameraUpload(CameraUploadScript());
        server.releaseHeld(false);
        ASSERT_TRUE(waitFor([&] {
            settle();
            return engine->status() == VNKCameraUploadEngineStatusIdle;
        }));
    }
    // The kit's server manager holding the registered server "server-1", reached at home.
    std::shared_ptr<VNKServerManager> managerHolding(const FakeMediaServer& home) {
        auto sources = std::make_shared<TestSources>();
        sources->tokens["server-1"] = "server-token-1";
        auto accounts = std::make_shared<vorn::test::ControllerProvider>();
        accounts->controller = StorageSandbox::controller;
        auto infoManager = vn::make<VNKDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        auto components = vn::make<VNKDeviceComponentFactory>(accounts, sources, infoManager, std::make_shared<TestReachability>(),
                                                              vn::make<VNKWifiConnectionManager>(std::make_shared<NoWifi>(), "en0"));
        auto servers = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{}, components, nullptr, nullptr, nullptr);
        auto descriptor = std::make_shared<VNKDeviceDescriptor>("server-1", "Home Server", VNKDeviceKind::Server, VNKDeviceType::Standard);
        servers->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", home.port(), home.secure()), descriptor);
        return servers;
    }
    // Lets queued engine and storage work run out.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            engine->uploadScheduler()->sync([] {});
            harness.pump();
        }
    }
    // The library chosen while off, then camera upload switched on.
    void enable() {
        ASSERT_EQ(controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary())), nullptr);
        settle();
        controller->setEnabled(true);
        settle();
        ASSERT_TRUE(controller->isEnabled());
    }
    void runOnce() {
        size_t before = log.runsEnded();
        controller->upload();
        ASSERT_TRUE(waitFor([&] { return log.runsEnded() > before; }));
        settle();
    }
    std::vector<std::string> kindsFor(const std::string& filename) {
        std::vector<std::string> kinds;
        for (const auto& request : server.requests())
            if (request.path == "/library/metadata" && queryOf(request)["filename"] == filename) kinds.push_back(kindOf(request));
        return kinds;
    }
    // A run over the written roll whose first request the server holds.
    bool runHeldAtItsFirstRequest() {
        writeRoll(false);
        launch();
        enable();
        server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
        controller->upload();
        return waitFor([&] { return server.heldRequests() == 1; });
    }
    // Every asset of the roll was checked, resume-checked and uploaded once, and nothing more.
    void expectEachAssetSentOnce() {
        for (const auto& [id, file] : ids) {
            auto asset = uploadedAsset(id);
            ASSERT_TRUE(asset) << id;
            EXPECT_EQ(kindsFor(asset->filename()), (std::vector<std::string>{"Check", "ResumeCheck", "Upload"})) << id;
        }
        EXPECT_EQ(server.cameraUploadCount(), ids.size());
    }
    // A cut upload reaches the engine either as a failed transfer (the asset is retried from its
    // Check) or as an answer (it goes on with its ResumeCheck), depending on whether the client
    // read the fake's reply before the connection closed; both are sound.
    std::vector<std::string> kindsAfterACutFor(const std::string& filename) {
        auto kinds = kindsFor(filename);
        if (kinds.size() > 3 && kinds[2].rfind("Upload", 0) == 0 && kinds[3] == "Check") kinds.erase(kinds.begin() + 3);
        return kinds;
    }
    // A known server whose library, album "Trip" and one uploaded photo were saved when it was
    // selected before.
    void saveChoicesOfOtherServer(const std::string& id, const std::string& libraryUUID) {
        const VNKCameraUploadLibrary library{"9", libraryUUID, "Holiday", VNKCameraUploadPhotoLibraryType, 4};
        Dictionary saved;
        saved.setObjectForKey(Value(library.encode()), "library");
        saved.setObjectForKey(Value(std::string("Trip")), "album");
        saved.setObjectForKey(Value(platform::foundation::Array{Value(std::string("P9"))}), "uploadedAssetIds");
        files->saveStorageInfoForServer(saved, id);
        ASSERT_TRUE(files->hasStorageInfoForServer(id));
        env->addServer({id, "Other " + id, VNKCameraUploadServerStateConnected, VNKCameraUploadRouteLAN, true, true, device}, false);
    }
    // Selects each server in turn, as the selection monitor reports it, without waiting between.
    void selectWhileOff(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            auto from = env->selectedServer();
            {
                std::lock_guard g(env->m);
                env->selected = id;
            }
            engine->selectedDeviceDidChange(from, env->selectedServer());
        }
        ASSERT_TRUE(waitFor([&] {
            settle();
            return !engine->isLoadingServerStorageInfo();
        }));
        settle();
    }
    // What the file of a server holds once the engine's writes queued so far are done.
    std::string storedLibraryUUID(const std::string& id) {
        if (engineFiles) engineFiles->scheduler()->sync([] {});
        auto info = VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier(id));
        const auto* library = info.objectForKey("library").dictionary();
        return library ? library->objectForKey("uuid").stringValue() : std::string("(none)");
    }
    std::shared_ptr<VNKAsset> uploadedAsset(const std::string& id) {
        std::lock_guard g(log.m);
        for (const auto& asset : log.uploaded)
            if (asset && asset->uniqueID() == id) return asset;
        return nullptr;
    }
    void expectStoredPhotosMatchTheirSources() {
        for (const auto& [id, file] : ids) {
            auto asset = uploadedAsset(id);
            ASSERT_TRUE(asset) << id;
            auto stored = server.cameraUploadStored("7", asset->filename());
            EXPECT_TRUE(server.cameraUploadComplete("7", asset->filename())) << id;
            if (id[0] == 'P')
                EXPECT_EQ(sha256Hex(stored), sha256Hex(vorn::test::readFile(roll.dir / file))) << id;
            else
                EXPECT_EQ(stored.size(), asset->fileSize()) << id;  // the export of the clip
        }
    }

    CameraRollFixture roll;
    std::map<std::string, std::string> ids;
    platform::testing::AppHarness harness{std::make_shared<platform::foundation::ApplicationDelegate>()};
    FakeMediaServer server;
    std::shared_ptr<TestConnectionFactory> connections = std::make_shared<TestConnectionFactory>();
    std::shared_ptr<TestReachability> reachability = std::make_shared<TestReachability>();
    std::shared_ptr<TestDevice> connectionDevice = std::make_shared<TestDevice>("server-1");
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<TestUploadEnvironment> env = std::make_shared<TestUploadEnvironment>();
    std::shared_ptr<ProcessorProvider> processors = std::make_shared<ProcessorProvider>();
    std::shared_ptr<ControllerProvider> controllers = std::make_shared<ControllerProvider>();
    std::shared_ptr<VNKStorageController> storage;
    NotificationLog log;
    std::shared_ptr<VNKDataTransferSettings> uploadSettings = std::make_shared<UploadSettings>();
    VNKDataTransferManagerPtr manager;
    std::shared_ptr<VNKCameraUploadEngine> engine;
    std::shared_ptr<VNKCameraUploadAssetsController> assets;
    std::shared_ptr<VNKCameraUploadController> controller;
    // The same files as the engine's, read and written from the test.
    std::shared_ptr<VNKCameraUploadStorageManager> files;
    std::shared_ptr<VNKCameraUploadStorageManager> engineFiles;
};

TEST_F(CameraUploadEngineTest, RollUploadsThroughTheFacadeResumingACutAssetAndASecondRunSendsNothing) {
    writeRoll();
    launch();
    enable();
    // 40 % of the big photo.
    auto bigSize = fs::file_size(roll.dir / "big.jpg");
    ASSERT_GE(bigSize, 4'000'000u);
    size_t cut = size_t(bigSize * 0.4);
    server.scriptCameraUpload(script([&](CameraUploadScript& s) {
        s.cutAfterBytes = cut;
        s.cutMinimumBytes = 4'000'000;
    }));

    runOnce();

    auto big = uploadedAsset("P1");
    ASSERT_TRUE(big);
    const std::string resumed = "Upload bytes " + std::to_string(cut) + "-" + std::to_string(bigSize - 1) + "/" + std::to_string(bigSize);
    EXPECT_EQ(kindsAfterACutFor(big->filename()), (std::vector<std::string>{"Check", "ResumeCheck", "Upload", "ResumeCheck", resumed}));
    EXPECT_EQ(kindsFor(uploadedAsset("P0")->filename()), (std::vector<std::string>{"Check", "ResumeCheck", "Upload"}));
    expectStoredPhotosMatchTheirSources();
    // Every upload names the library, its location, the type and the creation time.
    auto query = queryOf(server.requests().back());
    EXPECT_EQ(query["sectionID"], "7");
    EXPECT_EQ(query["locationID"], "3");
    EXPECT_EQ(query.count("subdirectory"), 0u);
    EXPECT_TRUE(query["type"] == "13" || query["type"] == "12");
    // Photos go as photos (13), clips as clips (12).
    std::set<std::string> clips;
    for (const auto& [id, file] : ids)
        if (auto asset = uploadedAsset(id); asset && asset->type() == VNKAssetTypeVideo) clips.insert(asset->filename());
    for (const auto& request : server.requests()) {
        if (request.path != "/library/metadata" || request.bodySize == 0) continue;
        auto sent = queryOf(request);
        EXPECT_EQ(sent["type"], clips.count(sent["filename"]) ? "12" : "13") << sent["filename"];
    }

    // The batch event counts the uploads of the run.
    auto events = env->get([&] { return env->events; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "cameraupload:batch");
    EXPECT_EQ(events[0].second.objectForKey("itemCount").intValue(), int64_t(ids.size()));
    EXPECT_TRUE(events[0].second.contains("duration"));
    EXPECT_EQ(events[0].second.objectForKey("serverType").stringValue(), "owned");

    auto requestsBefore = server.requestCount();
    runOnce();
    EXPECT_EQ(server.requestCount(), requestsBefore);
    EXPECT_EQ(env->get([&] { return env->events.size(); }), 1u);  // nothing uploaded, no event
    // The temporary exports are gone once the run is over.
    // The folder may go while it is looked at: a missing folder counts as empty.
    EXPECT_TRUE(waitFor([&] {
        std::error_code missing;
        const bool empty = fs::is_empty(VNKAssetController::temporaryStoragePath(), missing);
        return missing || empty;
    }));
}

TEST_F(CameraUploadEngineTest, ADroppedPartialIsUploadedWholeAgain) {
    writeRoll(false);
    launch();
    enable();
    auto bigSize = fs::file_size(roll.dir / "big.jpg");
    server.scriptCameraUpload(script([&](CameraUploadScript& s) {
        s.cutAfterBytes = size_t(bigSize * 0.4);
        s.keepPartial = false;
        s.cutMinimumBytes = 4'000'000;
    }));

    runOnce();

    auto big = uploadedAsset("P1");
    ASSERT_TRUE(big);
    EXPECT_EQ(kindsAfterACutFor(big->filename()), (std::vector<std::string>{"Check", "ResumeCheck", "Upload", "ResumeCheck", "Upload"}));
    expectStoredPhotosMatchTheirSources();
}

TEST_F(CameraUploadEngineTest, APermanent416FailsTheAssetAfterOneRecheck) {
    writeRoll(false);
    launch();
    enable();
    auto bigSize = fs::file_size(roll.dir / "big.jpg");
    server.scriptCameraUpload(script([&](CameraUploadScript& s) {
        s.cutAfterBytes = size_t(bigSize * 0.4);
        s.cutMinimumBytes = 4'000'000;
        s.permanent416 = true;
    }));

    runOnce();

    std::string filename;
    for (const auto& request : server.requests())
        if (request.bodySize >= 4'000'000) filename = queryOf(request)["filename"];
    // A cut heard as a failed transfer puts the asset back at the end of the walk, from its Check;
    // heard as an answer, its ResumeCheck follows at once. Either way the same re-check rule holds.
    auto kinds = kindsAfterACutFor(filename);
    ASSERT_GE(kinds.size(), 7u);
    const auto ranged = kinds[4];
    EXPECT_EQ(ranged.rfind("Upload bytes ", 0), 0u);
    // One re-check after the first 416, then the asset fails for this walk.
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 7),
              (std::vector<std::string>{"Check", "ResumeCheck", "Upload", "ResumeCheck", ranged, "ResumeCheck", ranged}));
    // Its one retry at the end of the walk gets no second re-check.
    EXPECT_LE(kinds.size(), 10u);
    EXPECT_LE(std::count(kinds.begin(), kinds.end(), ranged), 3);
    EXPECT_GE(log.count(VNKCameraUploadEngineFailedToUploadAssetNotification), 1u);
    EXPECT_EQ(server.cameraUploadCount(), 4u);
}

TEST_F(CameraUploadEngineTest, ANewEngineOnTheSameSandboxResumesMidAsset) {
    writeRoll(false);
    launch();
    enable();
    auto bigSize = fs::file_size(roll.dir / "big.jpg");
    size_t cut = size_t(bigSize * 0.4);
    server.scriptCameraUpload(script([&](CameraUploadScript& s) {
        s.cutAfterBytes = cut;
        s.cutMinimumBytes = 4'000'000;
        s.holdAfterCut = true;
    }));
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    ASSERT_NO_FATAL_FAILURE(endTheProcessWhileAnUploadIsHeld());

    launch();
    ASSERT_TRUE(waitFor([&] { return !engine->isWaitingOnLastActiveServer(); }));
    ASSERT_TRUE(engine->isEnabled());
    runOnce();

    // The new engine walks on from the last recorded asset: the cut asset is checked again and only
    // its missing part is sent; it is never sent whole a second time.
    auto big = uploadedAsset("P1");
    ASSERT_TRUE(big);
    auto kinds = kindsFor(big->filename());
    // The ended "process" shares this one's transfer layer, whose retry of the cut upload can still
    // reach the server after the clear; the new engine's walk begins at its Check.
    auto walk = std::find(kinds.begin(), kinds.end(), "Check");
    ASSERT_NE(walk, kinds.end());
    kinds.erase(kinds.begin(), walk);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Upload"), 0);
    const std::string resumed = "Upload bytes " + std::to_string(cut) + "-" + std::to_string(bigSize - 1) + "/" + std::to_string(bigSize);
    if (kinds.size() > 1) {
        EXPECT_EQ(kinds, (std::vector<std::string>{"Check", "ResumeCheck", resumed}));
    }
    EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", big->filename())), sha256Hex(vorn::test::readFile(roll.dir / "big.jpg")));
    EXPECT_EQ(server.cameraUploadCount(), 5u);
}

// The app told it terminates while the run waits on its first photo's check: the check is given up
// unanswered, so the next launch's walk begins at that photo and the run ends with every photo sent.
TEST_F(CameraUploadEngineTest, AQuitWhileAPhotoIsCheckedLeavesItForTheNextLaunch) {
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    harness.terminate();
    ASSERT_TRUE(waitFor([&] {
        settle();
        return engine->status() == VNKCameraUploadEngineStatusIdle;
    }));
    ASSERT_NO_FATAL_FAILURE(endTheProcessWhileAnUploadIsHeld());

    launch();
    ASSERT_TRUE(waitFor([&] { return !engine->isWaitingOnLastActiveServer(); }));
    runOnce();
    expectEachAssetSentOnce();
}

// Each case on a fresh walk of the same roll.
TEST_F(CameraUploadEngineTest, ServerAnswersThatEndOrSkip) {
    struct Case {
        const char* name;
        CameraUploadScript script;
        size_t expectedUploadRequests;
        size_t stored;
    };
    const Case cases[] = {
        // 409 counts as done; every asset goes Check, ResumeCheck, Upload.
        {"409", script([&](CameraUploadScript& s) { s.forceUploadStatus = 409; }), 5, 0},
        // An upload answered 404 fails the asset (retried once at the end) and the walk goes on.
        {"404 to upload", script([&](CameraUploadScript& s) { s.forceUploadStatus = 404; }), 10, 0},
        // 500 ends the run at the first upload.
        {"500", script([&](CameraUploadScript& s) { s.forceUploadStatus = 500; }), 1, 0},
        // An upload answered 308 is sent once more; answered so again it fails, and so does its one
        // retry at the end of the walk, so a server that never takes the bytes cannot keep the run
        // sending them.
        {"308 to upload", script([&](CameraUploadScript& s) { s.forceUploadStatus = 308; }), 15, 0},
    };
    writeRoll(false);
    launch();
    enable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptCameraUpload(c.script);
        server.clearRequests();
        engine->resetUploadedPhotos();
        settle();
        controller->setEnabled(true);
        settle();
        runOnce();
        size_t uploads = 0;
        for (const auto& request : server.requests()) uploads += request.bodySize > 0 ? 1 : 0;
        EXPECT_EQ(uploads, c.expectedUploadRequests);
        EXPECT_EQ(server.cameraUploadCount(), c.stored);
        EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    }
}

// A failed asset is kept across launches, so the walk meets it again as a new object of the same
// camera-roll item (here the walk starts over, as it does when its last asset left the roll): that
// is its retry, and it must not be tried once more at the end of the walk.
TEST_F(CameraUploadEngineTest, AFailedAssetMetAgainOnTheWalkIsKnownByItsIdentifier) {
    writeRoll(false);
    launch();
    enable();
    quit();
    engineFiles->scheduler()->sync([] {});
    const auto path = files->pathForServerWithIdentifier("server-1");
    auto saved = VNKCameraUploadStorageManager::readInfo(path);
    ASSERT_TRUE(saved.objectForKey("uploadedAssetIds").array());
    ASSERT_FALSE(saved.contains("lastUploadedAsset"));
    Dictionary failed;
    failed.setObjectForKey(Value(std::string("P2")), "uniqueID");
    failed.setObjectForKey(Value(int64_t(VNKAssetFileNameFormatCreationDate)), "fileNameFormat");
    failed.setObjectForKey(Value(uint64_t(0)), "fileSize");
    saved.setObjectForKey(Value(platform::foundation::Array{Value(failed)}), "failedAssets");
    files->saveStorageInfoForServer(saved, "server-1");
    files->scheduler()->sync([] {});

    launch();
    ASSERT_TRUE(waitFor([&] { return !engine->isWaitingOnLastActiveServer(); }));
    runOnce();

    auto retried = uploadedAsset("P2");
    ASSERT_TRUE(retried);
    EXPECT_EQ(kindsFor(retried->filename()), (std::vector<std::string>{"Check", "ResumeCheck", "Upload"}));
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
    engineFiles->scheduler()->sync([] {});
    EXPECT_FALSE(VNKCameraUploadStorageManager::readInfo(path).contains("failedAssets"));
}

// The last asset of the walk fails and is retried at once on the export it already has, while the
// notice of its failure still waits for the main thread: that notice, handled while the retry is
// under way, must not take the file from the retry's upload.
TEST_F(CameraUploadEngineTest, ALastAssetRetriedAtOnceKeepsItsExportWhileTheNoticeOfItsFailureIsLate) {
    roll.writeJPEG("small.jpg", 320, 240);
    const std::vector<RollItem> items{{"P0", 1, kStart, "small.jpg", "public.jpeg"}};
    platform::photos::PhotoLibrary::setShared(roll.write(items));
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    launch();
    enable();
    auto source = std::make_shared<HeldRetryFileSource>(assets);
    engine->setDataSource(source);
    server.scriptCameraUpload(script([](CameraUploadScript& s) { s.forceUploadStatus = 404; }));
    auto exports = [] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(VNKAssetController::temporaryStoragePath(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) found.push_back(it->path());
        return found;
    };
    // Without pumping the main queue: every notice of the run waits there.
    auto waitUnpumped = [](const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
        for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
            if (predicate()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return predicate();
    };
    const size_t before = log.runsEnded();
    controller->upload();
    ASSERT_TRUE(waitUnpumped([&] { return source->heldCount() == 1; }, std::chrono::seconds(90)));
    server.scriptCameraUpload(CameraUploadScript());
    const auto exported = exports();
    ASSERT_EQ(exported.size(), 1u);

    harness.pump();
    // A removal made for the late notice lands on the export controller's own queue.
    waitUnpumped([&] { return !fs::exists(exported.front()); }, std::chrono::seconds(1));
    source->releaseAll();
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > before; }));
    settle();

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto filename = queryOf(requests.front())["filename"];
    EXPECT_EQ(kindsFor(filename), (std::vector<std::string>{"Check", "ResumeCheck", "Upload", "Check", "ResumeCheck", "Upload"}));
    EXPECT_TRUE(uploadedAsset("P0"));
    EXPECT_TRUE(server.cameraUploadComplete("7", filename));
    EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", filename)), sha256Hex(vorn::test::readFile(roll.dir / "small.jpg")));
    // What was kept for the retry is gone once the run is over.
    EXPECT_TRUE(waitFor([&] { return exports().empty(); }));
}

// A photo edited before camera upload reached it (its entry in the roll now names the new
// version's file) is uploaded as the new version, not as the original it replaced.
TEST_F(CameraUploadEngineTest, APhotoEditedBeforeItsUploadIsUploadedAsItsNewVersion) {
    roll.writeJPEG("IMG_0001.JPG", 320, 240);
    roll.writeJPEG("IMG_0001 edited.JPG", 320, 240);
    std::vector<RollItem> items{{"P0", 1, kStart, "IMG_0001.JPG", "public.jpeg"}};
    auto library = roll.write(items);
    platform::photos::PhotoLibrary::setShared(library);
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    launch();
    enable();
    items[0].file = "IMG_0001 edited.JPG";
    roll.write(items);
    ASSERT_TRUE(library->reloadFromFolder());

    runOnce();

    auto asset = uploadedAsset("P0");
    ASSERT_TRUE(asset);
    EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", asset->filename())),
              sha256Hex(vorn::test::readFile(roll.dir / "IMG_0001 edited.JPG")));
}

// Photos taken in one second (a burst, an edited copy kept beside its original, two screenshots)
// would share their creation-date name, and the server knows an upload by its name alone: each
// must reach it under a name of its own, the first of the second under the plain one, and a walk
// that has forgotten what it sent (a new install) must find every one of them there again. A
// library still tracked by file name sends a name it has met before straight to its partial check.
class CameraUploadOneSecondTest : public CameraUploadEngineTest {
protected:
    void uploadPhotosOfOneSecond(bool trackedByFileName);
};

TEST_F(CameraUploadOneSecondTest, EachPhotoReachesTheServerUnderANameOfItsOwn) { uploadPhotosOfOneSecond(false); }
TEST_F(CameraUploadOneSecondTest, EachPhotoReachesTheServerUnderANameOfItsOwnWhileTrackedByFileName) { uploadPhotosOfOneSecond(true); }

void CameraUploadOneSecondTest::uploadPhotosOfOneSecond(bool trackedByFileName) {
    std::vector<RollItem> items;
    auto photo = [&](const std::string& id, double created, const std::string& extension, const char* uti) {
        const std::string file = id + "." + extension;
        roll.writeJPEG(file, 64 + 8 * int(items.size()), 48);
        items.push_back({id, 1, created, file, uti});
    };
    photo("B0", kStart + 0.1, "JPG", "public.jpeg");
    photo("B1", kStart + 0.4, "JPG", "public.jpeg");
    photo("B2", kStart + 0.7, "JPG", "public.jpeg");
    photo("E0", kStart + 5, "JPG", "public.jpeg");
    photo("E1", kStart + 5, "JPG", "public.jpeg");  // the edited copy keeps its original's date
    photo("S0", kStart + 10.2, "png", "public.png");
    photo("S1", kStart + 10.6, "png", "public.png");
    photo("L0", kStart + 20, "JPG", "public.jpeg");
    const bool withClip = roll.writeClip("clip.mov", {"red", "lime"});
    if (withClip) items.push_back({"V0", 2, kStart + 20.5, "clip.mov", "com.apple.quicktime-movie", false, 2});
    // Listed out of their order in time, as a library that took the later ones in first would.
    std::swap(items[0], items[2]);
    platform::photos::PhotoLibrary::setShared(roll.write(items));
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    for (const auto& item : items) ids[item.id] = item.file;
    launch();
    enable();
    env->setBoolSetting("legacyLibraryWithServerSideTracking", trackedByFileName);

    runOnce();

    std::map<std::string, std::string> names;
    for (const auto& [id, file] : ids) {
        auto asset = uploadedAsset(id);
        ASSERT_TRUE(asset) << id;
        names[id] = asset->filename();
    }
    const std::map<std::string, std::string> expected{{"B0", "2016-03-02 14.05.09.JPG"},   {"B1", "2016-03-02 14.05.09-1.JPG"},
                                                      {"B2", "2016-03-02 14.05.09-2.JPG"}, {"E0", "2016-03-02 14.05.14.JPG"},
                                                      {"E1", "2016-03-02 14.05.14-1.JPG"}, {"S0", "2016-03-02 14.05.19.png"},
                                                      {"S1", "2016-03-02 14.05.19-1.png"}, {"L0", "2016-03-02 14.05.29.JPG"}};
    for (const auto& [id, name] : expected) EXPECT_EQ(names[id], name) << id;
    if (withClip) {
        EXPECT_EQ(names["V0"], "2016-03-02 14.05.29.mov");
    }
    expectEachAssetSentOnce();
    for (const auto& [id, name] : names) {
        if (id == "V0") continue;  // the export of the clip, not its file
        EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", name)), sha256Hex(vorn::test::readFile(roll.dir / ids[id]))) << id;
    }

    // Without the record of what was sent, every name is found on the server and nothing goes twice.
    server.clearRequests();
    engine->resetUploadedPhotos();
    settle();
    controller->setEnabled(true);
    settle();
    runOnce();
    for (const auto& [id, name] : names) EXPECT_EQ(kindsFor(name), (std::vector<std::string>{"Check"})) << id;
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
}

// A walk step that comes back after its run has ended belongs to no run: it must not walk the roll
// beside the next run, which would send every request twice.
TEST_F(CameraUploadEngineTest, AnEndedRunsLateDeliveryDoesNotWalkBesideTheNextRun) {
    writeRoll(false);
    launch();
    enable();
    auto source = std::make_shared<HeldDeliveriesSource>(assets);
    engine->setDataSource(source);
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return source->heldCount() == 1; }));
    controller->cancelUpload();
    settle();
    ASSERT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    const size_t ended = log.runsEnded();
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return source->heldCount() == 2; }));

    source->releaseAll();
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > ended && engine->status() == VNKCameraUploadEngineStatusIdle; }));
    settle();
    expectEachAssetSentOnce();
}

// Asking for an upload while a run is walking the roll (a second tap, or a start decided just
// before the run began) must not start a second walk beside it: every asset would be checked and
// uploaded twice.
TEST_F(CameraUploadEngineTest, AManualStartWhileARunIsUnderWayDoesNotWalkBesideIt) {
    writeRoll(false);
    launch();
    enable();
    server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
    const size_t ended = log.runsEnded();
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    controller->upload();
    settle();
    server.releaseHeld(true);
    ASSERT_TRUE(
        waitFor([&] { return log.runsEnded() > ended && engine->status() == VNKCameraUploadEngineStatusIdle; }, std::chrono::seconds(30)));
    settle();
    expectEachAssetSentOnce();
}

// A roll whose index lists one identifier twice: the walk finds its place by that identifier, so
// a second item of it would send the walk back to the first and round again without end.
TEST_F(CameraUploadEngineTest, ARollListingAnIdentifierTwiceIsWalkedToItsEnd) {
    roll.writeJPEG("small.jpg", 320, 240);
    const std::vector<RollItem> items{{"P0", 1, kStart, "small.jpg", "public.jpeg"},
                                      {"P1", 1, kStart + 60, "small.jpg", "public.jpeg"},
                                      {"P0", 1, kStart + 120, "small.jpg", "public.jpeg"}};
    platform::photos::PhotoLibrary::setShared(roll.write(items));
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    launch();
    enable();
    EXPECT_EQ(engine->totalNumberOfAssets(), 2u);

    const size_t before = log.runsEnded();
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > before; }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(server.cameraUploadCount(), 2u);
    EXPECT_EQ(log.count(VNKCameraUploadEngineDidUploadAssetNotification), 2u);
}

// Switching camera upload off while a request is in flight starts the next walk at the first
// asset: the cancelled request's late outcome must not record its asset as the last one again.
TEST_F(CameraUploadEngineTest, SwitchingOffMidRequestStartsTheNextWalkAtTheFirstAsset) {
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    controller->setEnabled(false);
    ASSERT_TRUE(waitFor(
        [&] {
            settle();
            return !controller->isEnabled() && engine->status() == VNKCameraUploadEngineStatusIdle;
        },
        std::chrono::seconds(20)));
    settle();
    EXPECT_NE(engine->description().find("lastUploadedAsset=(null) "), std::string::npos) << engine->description();
    engineFiles->scheduler()->sync([] {});
    auto saved = VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier("server-1"));
    EXPECT_TRUE(saved.objectForKey("lastUploadedAsset").isNilOrNull());
    server.releaseHeld(false);
}

// Switching cellular data while a check is on its way moves the transfers to a new session, which
// ends that check: the photo is checked again and sent, not passed over as if it had been.
TEST_F(CameraUploadEngineTest, ACheckEndedByANewTransferSessionIsMadeAgain) {
    auto cellular = std::make_shared<SwitchableUploadSettings>();
    uploadSettings = cellular;
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    const size_t before = log.runsEnded();
    cellular->switchOver();
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 2; }));
    server.releaseHeld(true);
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > before; }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
    for (const auto& [id, file] : ids) EXPECT_TRUE(uploadedAsset(id)) << id;
}

// Switching camera upload off between runs makes the next walk start at the first asset, also when
// the system ends the app later without telling it: the stored state must stop naming the last
// asset then, and keep the record of what is on the server.
TEST_F(CameraUploadEngineTest, SwitchingOffBetweenRunsForgetsTheStoredLastAsset) {
    writeRoll(false);
    Dictionary global;
    global.setObjectForKey(Value(true), "enabled");
    global.setObjectForKey(Value(std::string("server-1")), "registeredServerIdentifier");
    files->saveGlobalStorageInfo(global);
    Dictionary last;
    last.setObjectForKey(Value(std::string("P2")), "uniqueID");
    last.setObjectForKey(Value(int64_t(VNKAssetFileNameFormatCreationDate)), "fileNameFormat");
    Dictionary saved;
    saved.setObjectForKey(Value(photoLibrary().encode()), "library");
    saved.setObjectForKey(Value(last), "lastUploadedAsset");
    saved.setObjectForKey(Value(platform::foundation::Array{Value(std::string("P0")), Value(std::string("P1")), Value(std::string("P2"))}),
                          "uploadedAssetIds");
    files->saveStorageInfoForServer(saved, "server-1");
    files->scheduler()->sync([] {});

    ASSERT_TRUE(launchedUntilIdle());
    ASSERT_TRUE(controller->isEnabled());
    ASSERT_EQ(engine->description().find("lastUploadedAsset=(null) "), std::string::npos) << engine->description();

    controller->setEnabled(false);
    ASSERT_TRUE(waitFor([&] {
        settle();
        return !controller->isEnabled();
    }));
    engineFiles->scheduler()->sync([] {});
    auto stored = VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier("server-1"));
    EXPECT_FALSE(stored.contains("lastUploadedAsset"));
    ASSERT_TRUE(stored.objectForKey("uploadedAssetIds").array());
    EXPECT_EQ(stored.objectForKey("uploadedAssetIds").array()->size(), 3u);
}

// A library an earlier release tracked on the server keeps no record of what was sent in its file.
// Read by this release, every photo is looked for by its name first: none is sent a second time,
// and once the walk has passed them all the record is complete and the tracking by name ends.
TEST_F(CameraUploadEngineTest, ALibraryAnEarlierReleaseTrackedOnTheServerSendsNothingTwice) {
    writeRoll(false);
    launch();
    enable();
    runOnce();
    ASSERT_EQ(server.cameraUploadCount(), ids.size());
    std::map<std::string, std::string> names;
    for (const auto& [id, file] : ids) {
        auto asset = uploadedAsset(id);
        ASSERT_TRUE(asset) << id;
        names[id] = asset->filename();
    }
    quit();
    engineFiles->scheduler()->sync([] {});  // the engine's last save, before the file is rewritten

    const std::string path = files->pathForServerWithIdentifier("server-1");
    Dictionary older;
    for (const auto& [key, value] : VNKCameraUploadStorageManager::readInfo(path))
        if (key != "uploadedAssetIds") older.setObjectForKey(value, key);
    ASSERT_TRUE(older.contains("library"));
    files->saveStorageInfoForServer(older, "server-1");
    files->scheduler()->sync([] {});
    server.clearRequests();

    ASSERT_TRUE(launchedUntilIdle());
    const std::string legacy = "legacyLibraryWithServerSideTracking";
    EXPECT_TRUE(env->boolSetting(legacy));
    ASSERT_TRUE(engine->library());
    EXPECT_EQ(engine->library()->uuid, photoLibrary().uuid);

    runOnce();
    for (const auto& [id, name] : names) EXPECT_EQ(kindsFor(name), (std::vector<std::string>{"Check"})) << id;
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
    EXPECT_FALSE(env->boolSetting(legacy));
    engineFiles->scheduler()->sync([] {});
    auto stored = VNKCameraUploadStorageManager::readInfo(path);
    ASSERT_TRUE(stored.objectForKey("uploadedAssetIds").array());
    EXPECT_EQ(stored.objectForKey("uploadedAssetIds").array()->size(), ids.size());
}

// Each caller that asks for the end of a run hears of it, also one that asks while the run is
// already waiting for its cancelled request to come back.
TEST_F(CameraUploadEngineTest, EveryCompletionOfAnEndedRunIsCalled) {
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    std::atomic<int> first{0}, second{0};
    // Both are queued before the cancelled request can report back, so the second meets the run cancelling.
    engine->endUploadWithCompletionHandler([&] { ++first; });
    engine->endUploadWithCompletionHandler([&] { ++second; });
    EXPECT_TRUE(waitFor([&] { return first.load() > 0 && second.load() > 0; }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    server.releaseHeld(false);
}

// The registered server's route changes while a request of the run is in flight: the run ends, and
// starts again on the new route unless that is cellular with cellular data off, where nothing more
// is sent.
TEST_F(CameraUploadEngineTest, ARouteChangeMidRunRestartsItUnlessCellularIsNotAllowed) {
    struct Case {
        const char* name;
        int64_t route;
        bool cellularAllowed;
        bool restarts;
    };
    const Case cases[] = {
        {"to cellular, cellular data off", VNKCameraUploadRouteCellular, false, false},
        {"to cellular, cellular data on", VNKCameraUploadRouteCellular, true, true},
        {"to wan", VNKCameraUploadRouteWAN, false, true},
    };
    writeRoll(false);
    launch();
    enable();
    auto setRoute = [&](int64_t route) {
        std::lock_guard g(env->m);
        env->servers["server-1"].route = route;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->resetUploadedPhotos();
        settle();
        controller->setEnabled(true);
        settle();
        setRoute(VNKCameraUploadRouteLAN);
        controller->setUseCellularData(c.cellularAllowed);
        const size_t uploadedBefore = log.count(VNKCameraUploadEngineDidUploadAssetNotification);
        server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
        controller->upload();
        ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
        const size_t ended = log.runsEnded();
        setRoute(c.route);
        engine->selectedDeviceRouteDidChange(env->selectedServer(), c.route);
        ASSERT_TRUE(waitFor([&] { return log.runsEnded() > ended; }, std::chrono::seconds(20)));
        server.scriptCameraUpload(CameraUploadScript());
        server.releaseHeld(false);
        if (!c.restarts) {
            const size_t requests = server.requestCount();
            platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
            settle();
            EXPECT_EQ(server.requestCount(), requests);
            EXPECT_EQ(log.count(VNKCameraUploadEngineDidUploadAssetNotification), uploadedBefore);
            EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
            continue;
        }
        // The restarted run goes on over the new route; the asset whose request was cut waits for
        // the walk after it.
        ASSERT_TRUE(waitFor([&] {
            settle();
            return log.runsEnded() > ended + 1 && engine->status() == VNKCameraUploadEngineStatusIdle;
        }));
        EXPECT_GT(log.count(VNKCameraUploadEngineDidUploadAssetNotification), uploadedBefore);
        runOnce();
        std::set<std::string> uploaded;
        log.get([&] {
            for (size_t i = uploadedBefore; i < log.uploaded.size(); ++i)
                if (log.uploaded[i]) uploaded.insert(log.uploaded[i]->uniqueID());
            return 0;
        });
        EXPECT_EQ(uploaded.size(), ids.size());
    }
}

// The selected server's working connection is tested again, as the connection manager does at a
// change of the network's address: for that moment the server has no route. The run goes on when
// the same route is back at once; it is no move to another network.
TEST_F(CameraUploadEngineTest, AQuickRetestOfTheServersConnectionLeavesTheRunGoing) {
    writeRoll(false);
    launch();
    enable();
    // The registered server, its connection in use.
    ScopedFeatureAssistantProvider assistants;
    FakeMediaServer home{std::nullopt, "server-1"};
    auto servers = managerHolding(home);
    auto den = std::dynamic_pointer_cast<VNKServerDevice>(servers->deviceWithIdentifier("server-1"));
    ASSERT_TRUE(den);
    bool selected = false;
    servers->selectDevice(den, VNKDeviceSelectionReason::Picker, [&] { selected = true; });
    const auto& connections = den->connectionManager();
    connections->startActivity();
    ASSERT_TRUE(waitFor([&] { return selected && den->state() == VNKDeviceState::Online; }, std::chrono::seconds(20)));
    VNKCameraUploadKitEnvironment::Collaborators k;
    k.serverManager = servers;
    auto kitEnvironment = VNKCameraUploadKitEnvironment::create(std::move(k));
    kitEnvironment->attachEngine(engine);
    startAHeldRun();
    ASSERT_FALSE(HasFatalFailure());
    const size_t ended = log.runsEnded();
    const auto status = engine->status();

    // The test takes long enough for the app to see the server between connections.
    home.script("/",
                ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0"/>)", "text/xml", {}, 0.3));
    connections->connectionDidDisconnectWithError(connections->activeConnection(), nullptr);
    ASSERT_TRUE(waitFor([&] { return den->state() == VNKDeviceState::Connecting; }, std::chrono::seconds(5)));
    ASSERT_TRUE(waitFor([&] { return den->state() == VNKDeviceState::Online; }, std::chrono::seconds(20)));
    expectTheHeldRunGoesOn(ended, status);
    connections->stopActivity();
    kitEnvironment.reset();
}

// The selected server comes online: its state and its first route arrive together, and a run the
// user starts then goes on. That route is no move from one network to another; hearing of it a
// moment later ended the run and started it over.
TEST_F(CameraUploadEngineTest, ARunStartedAsTheSelectedServerComesOnlineGoesOnWhenItsRouteSettles) {
    writeRoll(false);
    launch();
    enable();
    ScopedFeatureAssistantProvider assistants;
    FakeMediaServer home{std::nullopt, "server-1"};
    // Slow enough an answer for the selection to be seen while the server has no route yet.
    home.script("/",
                ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0"/>)", "text/xml", {}, 0.3));
    auto servers = managerHolding(home);
    auto den = std::dynamic_pointer_cast<VNKServerDevice>(servers->deviceWithIdentifier("server-1"));
    ASSERT_TRUE(den);
    VNKCameraUploadKitEnvironment::Collaborators k;
    k.serverManager = servers;
    auto kitEnvironment = VNKCameraUploadKitEnvironment::create(std::move(k));
    kitEnvironment->attachEngine(engine);
    bool selected = false;
    servers->selectDevice(den, VNKDeviceSelectionReason::Picker, [&] { selected = true; });
    const auto& connections = den->connectionManager();
    connections->startActivity();
    ASSERT_TRUE(waitFor([&] { return selected && den->state() == VNKDeviceState::Online; }, std::chrono::seconds(20)));
    startAHeldRun();
    ASSERT_FALSE(HasFatalFailure());
    const size_t ended = log.runsEnded();
    const auto status = engine->status();

    expectTheHeldRunGoesOn(ended, status);
    connections->stopActivity();
    kitEnvironment.reset();
}

// The server's connection drops while a request of the run is in flight: the transfer layer holds
// the task until the server can be reached again.
class CameraUploadHeldTaskTest : public CameraUploadEngineTest {
protected:
    void loseTheConnectionMidRequest() {
        writeRoll(false);
        launch();
        enable();
        server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
        controller->upload();
        ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
        devices->setConnection(device, nullptr);
        ASSERT_EQ(manager->pendingTasks().size(), 1u);
    }
    std::shared_ptr<VNKVornConnection> newConnection() {
        return VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice,
                                                                  vornDescriptor("127.0.0.1", server.port()));
    }
};

TEST_F(CameraUploadHeldTaskTest, EndingTheRunEndsItsHeldTaskAndReachesIdle) {
    loseTheConnectionMidRequest();
    controller->cancelUpload();
    ASSERT_TRUE(waitFor([&] { return engine->status() == VNKCameraUploadEngineStatusIdle; }, std::chrono::seconds(20)));
    EXPECT_TRUE(manager->pendingTasks().empty());

    // The ended run's request is not sent again once the server is back.
    server.releaseHeld(false);
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 0; }));
    const size_t before = server.requestCount();
    devices->setConnection(device, newConnection());
    settle();
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), before);
}

// A held task comes back as a new transfer with the same user information; the run goes on with it.
TEST_F(CameraUploadHeldTaskTest, TheRunFollowsItsTaskRestartedWhenTheServerIsBack) {
    loseTheConnectionMidRequest();
    const size_t ended = log.runsEnded();
    devices->setConnection(device, newConnection());
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 2; }));
    server.releaseHeld(true);

    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > ended; }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
}

TEST(CameraUploadResumePoint, OnlyAPlainRangeInsideTheFileResumes) {
    struct Case {
        std::optional<std::string> range;
        uint64_t size;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"bytes=0-999", 5000, 999},
        {"0-999", 5000, 999},
        {std::nullopt, 5000, std::nullopt},
        {"", 5000, std::nullopt},
        {"0", 5000, std::nullopt},
        {"0-1-2", 5000, std::nullopt},
        {"bytes=0-0", 5000, std::nullopt},
        {"bytes=0-4998", 5000, 4998},  // one byte left
        {"bytes=0-4999", 5000, std::nullopt},
        {"bytes=0-99999", 5000, std::nullopt},
        {"bytes=10-999", 5000, std::nullopt},
        {"bytes=0-99999999999999999999", 5000, std::nullopt},
        {"bytes=0-999 ", 5000, std::nullopt},
        {"bytes=0-999\n", 5000, std::nullopt},
        {"bytes=0-4997", 5000, 4997},
    };
    for (const auto& c : cases) EXPECT_EQ(VNKCameraUploadResumePointFromRange(c.range, c.size), c.expected) << c.range.value_or("(none)");
}

TEST_F(CameraUploadEngineTest, CanDoRulesGiveTheirCodesWithServerAndOwnerNames) {
    writeRoll(false);
    launch();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<int64_t> code;
    };
    auto select = [&](std::string id, int64_t state, bool supported) {
        std::lock_guard g(env->m);
        env->servers[id] = {id, id == "server-1" ? "Home Server" : "Other", state, VNKCameraUploadRouteLAN, supported, true, device};
        env->selected = id;
    };
    // Off.
    const Case off[] = {
        {"ready", [&] { select("server-1", 3, true); }, std::nullopt},
        {"testing", [&] { select("server-1", 2, true); }, 1004},
        {"unsupported", [&] { select("server-1", 3, false); }, 1005},
        {"signed out", [&] { env->signedIn = false; }, 1002},
        {"no server", [&] { env->signedIn = true, env->selected.reset(); }, 1005},
    };
    for (const auto& c : off) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ErrorPtr error;
        EXPECT_EQ(controller->canToggleEnabledStateWithError(&error), !c.code);
        EXPECT_EQ(error ? std::optional<int64_t>(error->code()) : std::nullopt, c.code);
        if (error) {
            EXPECT_EQ(error->domain(), VNKCameraUploadEngineErrorDomain);
        }
    }
    select("server-1", 3, true);
    enable();
    const Case on[] = {
        {"other server selected", [&] { select("server-2", 3, true); }, 1006},
        {"owned by another user",
         [&] {
             std::lock_guard g(env->m);
             env->ownedByMe = false;
             env->ownerName = "Anna";
         },
         1008},
    };
    for (const auto& c : on) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ErrorPtr error;
        EXPECT_FALSE(controller->canToggleEnabledStateWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), *c.code);
        EXPECT_EQ(error->userInfo().objectForKey(VNKCameraUploadEngineUserInfoRegisteredServerNameKey).stringValue(), "Home Server");
    }
    ErrorPtr error;
    controller->canToggleEnabledStateWithError(&error);
    EXPECT_EQ(error->userInfo().objectForKey(VNKCameraUploadEngineUserInfoOwnerNameKey).stringValue(), "Anna");

    // Another user's camera upload is neither switched off nor changed from here.
    controller->setEnabled(false);
    settle();
    EXPECT_TRUE(controller->isEnabled());
    ASSERT_FALSE(log.errors.empty());
    EXPECT_EQ(log.errors.back()->code(), 1008);
    EXPECT_NE(controller->setAlbum("Trip"), nullptr);
    EXPECT_NE(controller->setLibrary(nullptr), nullptr);
    EXPECT_NE(controller->resetUploadedPhotos(), nullptr);
    EXPECT_NE(controller->resetLibrary(), nullptr);
    settle();
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_NE(controller->library(), nullptr);
}

// Camera upload can be off while another user still owns it (its owner's switch-off could not be
// stored, or the switch state was lost): switched on from here it would stay that user's, and so
// neither upload for the user who switched it on nor let that user switch it off again.
TEST_F(CameraUploadEngineTest, CameraUploadThatAnotherUserOwnsIsNotSwitchedOnHere) {
    writeRoll(false);
    launch();
    {
        std::lock_guard g(env->m);
        env->ownedFlag = true;
        env->ownedByMe = false;
        env->ownerName = "Anna";
    }
    ErrorPtr error;
    EXPECT_FALSE(controller->canToggleEnabledStateWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VNKCameraUploadEngineErrorOwnedByOtherUser);
    EXPECT_EQ(error->userInfo().objectForKey(VNKCameraUploadEngineUserInfoOwnerNameKey).stringValue(), "Anna");
    controller->setEnabled(true);
    settle();
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_EQ(env->get([&] { return env->ownerName; }), "Anna");

    // The owner may switch it on again.
    {
        std::lock_guard g(env->m);
        env->ownedByMe = true;
    }
    EXPECT_TRUE(controller->canToggleEnabledStateWithError(nullptr));
    enable();
}

// A chosen library that the server no longer lists blocks every change with the library error;
// forgetting that library is the way out, so it switches camera upload off for a new choice.
// Within a home only its administrator may add a photo library from camera upload: the kit's
// environment answers for the active home member the account service listed.
TEST_F(CameraUploadEngineTest, OnlyTheHomesAdministratorMayCreateALibrary) {
    struct Case {
        int64_t signedIn;
        bool admin;
    };
    for (const auto& c : {Case{7, true}, Case{8, false}, Case{9, false}}) {
        SCOPED_TRACE(c.signedIn);
        auto accounts = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeAllUsers, center);
        auto writer = accounts->keyedArchiverWithName(VNKAccountManagerArchiveName);
        ASSERT_TRUE(writer);
        auto account = std::make_shared<VNKAccount>();
        account->iden = c.signedIn;
        account->belongsToHome = true;
        writer->encodeObjectForKey(Value(account), "account");
        // Ann administers the home, Bob is a member; 9 is not listed.
        platform::foundation::Array members;
        for (auto [iden, admin] : {std::pair<int64_t, bool>{7, true}, {8, false}}) {
            auto user = vn::make<VNKUser>();
            user->iden = iden;
            user->admin = admin;
            members.push_back(Value(user));
        }
        writer->encodeObjectForKey(Value(members), "homeUsers");
        writer->encodeIntegerForKey(7, "primaryUserID");
        writer->finishEncoding();
        auto manager = VNKSignedInAccountManager::create(
            std::make_shared<VNKDefaultAccountFactory>(), accounts,
            vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::InMemoryKeychainBackend>()));
        ASSERT_TRUE(manager->account());
        VNKCameraUploadKitEnvironment::Collaborators k;
        k.accountController = VNKManagerAccountController::create(manager);
        auto kit = VNKCameraUploadKitEnvironment::create(std::move(k));
        EXPECT_TRUE(kit->accountBelongsToHome());
        EXPECT_EQ(kit->activeHomeUserIsAdmin(), c.admin);
        manager->stopAccountDataAutorefresh();
    }
}

TEST_F(CameraUploadEngineTest, ForgettingALibraryTheServerLostSwitchesCameraUploadOff) {
    writeRoll(false);
    launch();
    enable();
    {
        std::lock_guard g(env->m);
        env->libraries = {VNKCameraUploadLibrary{"2", "music-uuid", "Music", 8, 1}};
    }
    controller->reloadLibraryInformation();
    settle();
    ErrorPtr error;
    ASSERT_FALSE(controller->canToggleEnabledStateWithError(&error));
    ASSERT_TRUE(error);
    ASSERT_EQ(error->code(), VNKCameraUploadEngineErrorLibraryError);

    EXPECT_EQ(controller->resetLibrary(), nullptr);
    settle();
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_EQ(controller->library(), nullptr);
    EXPECT_EQ(log.count(VNKCameraUploadEngineDidDisableNotification), 1u);
    // Off, with the library forgotten, camera upload may be set up again.
    EXPECT_TRUE(controller->canToggleEnabledState());
}

TEST_F(CameraUploadEngineTest, AlbumNamesThatCannotBeFoldersAreRefused) {
    for (const char* bad : {"", ".", "..", "/", "\\", "a\nb", "tab\there"})
        EXPECT_FALSE(VNKCameraUploadEngine::isValidAlbumName(bad)) << bad;
    for (const char* good : {"Trip", "2016 Summer", "Ünïcode", "a.b"}) EXPECT_TRUE(VNKCameraUploadEngine::isValidAlbumName(good)) << good;
}

TEST_F(CameraUploadEngineTest, StateSurvivesARelaunchAndTheAlbumGoesAsSubdirectory) {
    writeRoll(false);
    launch();
    env->albums = {{"Trip", "501"}, {"Camera", "502"}};
    enable();
    ASSERT_EQ(controller->setAlbum("Uploads"), nullptr);
    settle();
    EXPECT_EQ(controller->availableAlbumsForSelectedLibrary(), (std::vector<std::string>{"Camera", "Trip", "Uploads"}));
    // The engine's description names the choice and where the walk stands.
    EXPECT_NE(engine->description().find(" enabled=1 registeredServer=server-1 library=Photos album=Uploads lastUploadedAsset=(null) "
                                         "numberOfAssetsRemaining=5>"),
              std::string::npos)
        << engine->description();
    quit();

    launch();
    ASSERT_TRUE(waitFor([&] { return !engine->isWaitingOnLastActiveServer(); }));
    settle();
    EXPECT_TRUE(engine->isEnabled());
    ASSERT_TRUE(engine->library());
    EXPECT_EQ(engine->library()->uuid, "lib-uuid-7");
    EXPECT_EQ(engine->album(), "Uploads");
    EXPECT_EQ(engine->registeredServer()->identifier, "server-1");
    runOnce();
    EXPECT_EQ(queryOf(server.requests().back())["subdirectory"], "Uploads");
}

// The first upload into an album the server has yet to make is followed by a reload of the
// library's content that learns the album's key; the walk after it is the same run, and its batch
// event counts every upload of it.
TEST_F(CameraUploadEngineTest, LearningANewAlbumsKeyMidRunKeepsTheRunsBatch) {
    writeRoll(false);
    launch();
    enable();
    ASSERT_EQ(controller->setAlbum("Uploads"), nullptr);
    settle();
    auto releaseAlbumLoad = [&](std::vector<VNKCameraUploadAlbum> albums) {
        TestUploadEnvironment::AlbumsCompletion held;
        ASSERT_TRUE(waitFor([&] { return env->get([&] { return !env->heldAlbumLoads.empty(); }); }));
        {
            std::lock_guard g(env->m);
            held = std::move(env->heldAlbumLoads.front());
            env->heldAlbumLoads.erase(env->heldAlbumLoads.begin());
        }
        held(std::move(albums), nullptr);
    };
    {
        std::lock_guard g(env->m);
        env->holdAlbumLoads = true;
    }
    const size_t before = log.runsEnded();
    controller->upload();
    releaseAlbumLoad({});                                   // the run's own load: no "Uploads" yet
    releaseAlbumLoad({{"Uploads", "55"}, {"Trip", "56"}});  // after the first upload
    {
        std::lock_guard g(env->m);
        env->holdAlbumLoads = false;
    }
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > before; }));
    settle();

    EXPECT_EQ(engine->albumRatingKey(), "55");
    EXPECT_EQ(server.cameraUploadCount(), ids.size());
    auto events = env->get([&] { return env->events; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.objectForKey("itemCount").intValue(), int64_t(ids.size()));
}

// The album was deleted on the server, and the next upload made a new folder of that name: camera
// upload follows the new folder as it followed the old one, so a rename of it on the server is where
// the photos go next, not a third folder under the old name.
TEST_F(CameraUploadEngineTest, AnAlbumDeletedOnTheServerIsFollowedAgainOnceItsFolderIsMadeAnew) {
    roll.writeJPEG("small.jpg", 320, 240);
    std::vector<RollItem> items{{"P0", 1, kStart, "small.jpg", "public.jpeg"}};
    auto library = roll.write(items);
    platform::photos::PhotoLibrary::setShared(library);
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    launch();
    env->albums = {{"Trip", "501"}};
    enable();
    ASSERT_EQ(controller->setAlbum("Trip"), nullptr);
    settle();
    runOnce();
    ASSERT_EQ(engine->albumRatingKey(), "501");

    auto takeNewPhoto = [&](const std::string& id, double created) {
        items.push_back({id, 1, created, "small.jpg", "public.jpeg"});
        roll.write(items);
        ASSERT_TRUE(library->reloadFromFolder());
    };
    env->albums = {};  // deleted on the server
    takeNewPhoto("P1", kStart + 60);
    runOnce();
    env->albums = {{"Trip", "601"}};  // the upload made it again
    runOnce();
    EXPECT_EQ(engine->albumRatingKey(), "601");
    env->albums = {{"Holiday", "601"}};  // renamed on the server
    takeNewPhoto("P2", kStart + 120);
    runOnce();

    EXPECT_EQ(engine->album(), "Holiday");
    auto sent = uploadedAsset("P2");
    ASSERT_TRUE(sent);
    std::string subdirectory;
    for (const auto& request : server.requests())
        if (queryOf(request)["filename"] == sent->filename()) subdirectory = queryOf(request)["subdirectory"];
    EXPECT_EQ(subdirectory, "Holiday");
}

// Another library chosen while a run sends to the first: the first library's albums are not offered
// as the new one's, and the next run offers the new library's own.
TEST_F(CameraUploadEngineTest, ALibraryChosenMidRunDoesNotOfferThePreviousLibrarysAlbums) {
    env->libraries.push_back(VNKCameraUploadLibrary{"8", "lib-uuid-8", "Holiday", VNKCameraUploadPhotoLibraryType, 4});
    env->albums = {{"Trip", "501"}};
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    ASSERT_EQ(controller->availableAlbumsForSelectedLibrary(), (std::vector<std::string>{"Trip"}));

    auto holiday = env->get([&] {
        env->albums = {{"Beach", "801"}};
        return env->libraries.back();
    });
    ASSERT_EQ(controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(holiday)), nullptr);
    settle();
    EXPECT_TRUE(controller->availableAlbumsForSelectedLibrary().empty());

    const size_t ended = log.runsEnded();
    server.scriptCameraUpload(CameraUploadScript());
    server.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > ended; }));
    settle();
    EXPECT_TRUE(controller->availableAlbumsForSelectedLibrary().empty());
    runOnce();
    EXPECT_EQ(controller->availableAlbumsForSelectedLibrary(), (std::vector<std::string>{"Beach"}));
}

// A load of the library's content that was cancelled learned nothing of the albums: the run ends
// before it sends anything, the albums known from the load before stay offered, and the screens
// are told of no failure.
TEST_F(CameraUploadEngineTest, ACancelledAlbumLoadEndsTheRunAndKeepsTheKnownAlbums) {
    writeRoll(false);
    launch();
    env->albums = {{"Trip", "501"}, {"Camera", "502"}};
    enable();
    ASSERT_EQ(controller->setAlbum("Uploads"), nullptr);
    settle();
    ASSERT_EQ(controller->availableAlbumsForSelectedLibrary(), (std::vector<std::string>{"Camera", "Trip", "Uploads"}));
    {
        std::lock_guard g(env->m);
        env->holdAlbumLoads = true;
    }
    server.clearRequests();
    const size_t noticesBefore = log.get([&] { return log.albumErrors.size(); });
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return env->get([&] { return !env->heldAlbumLoads.empty(); }); }));
    auto held = env->get([&] { return env->heldAlbumLoads.front(); });
    held({}, VNKCameraUploadLoadCancelledError());
    settle();

    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    EXPECT_EQ(controller->availableAlbumsForSelectedLibrary(), (std::vector<std::string>{"Camera", "Trip", "Uploads"}));
    EXPECT_FALSE(engine->albumRatingKey());
    settle();
    EXPECT_TRUE(server.requests().empty());
    auto notices = log.get([&] { return log.albumErrors; });
    ASSERT_EQ(notices.size(), noticesBefore + 1);
    EXPECT_EQ(notices.back(), nullptr);
}

// A library still tracked by file name on the server keeps that tracking until a walk has passed
// every asset: a run that could not read the camera roll at all has not, and without the tracking
// the assets it never reached would be looked for, and uploaded again, under other names.
TEST_F(CameraUploadEngineTest, ARunThatCannotReadTheRollKeepsTrackingByFileNameUntilAWalkCompletes) {
    writeRoll(false);
    launch();
    enable();
    runOnce();
    ASSERT_TRUE(engine->hasAlreadyUploadedSomePhotos());
    const std::string legacy = "legacyLibraryWithServerSideTracking";
    env->setBoolSetting(legacy, true);

    platform::photos::PhotoLibrary::shared()->setAuthorizationStatus(platform::photos::AuthorizationStatus::Denied);
    runOnce();
    ASSERT_FALSE(log.get([&] { return log.errors; }).empty());
    EXPECT_EQ(log.get([&] { return log.errors.back()->code(); }), VNKCameraRollServiceCodeDenied);
    EXPECT_TRUE(env->boolSetting(legacy));

    platform::photos::PhotoLibrary::shared()->setAuthorizationStatus(platform::photos::AuthorizationStatus::Authorized);
    runOnce();
    EXPECT_FALSE(env->boolSetting(legacy));
}

TEST_F(CameraUploadEngineTest, ChoosingAnotherServerWhileOffAndLoadingKeepsEachServersOwnChoices) {
    writeRoll(false);
    launch();
    saveChoicesOfOtherServer("server-2", "lib-uuid-9");

    // Off, with a library chosen for the first server whose content is still loading.
    {
        std::lock_guard g(env->m);
        env->holdAlbumLoads = true;
    }
    ASSERT_EQ(controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary())), nullptr);
    settle();
    ASSERT_EQ(engine->status(), VNKCameraUploadEngineStatusLoading);

    selectWhileOff({"server-2"});

    // The second server's choices come back as it left them, and its file still holds them.
    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    ASSERT_TRUE(engine->library());
    EXPECT_EQ(engine->library()->uuid, "lib-uuid-9");
    EXPECT_EQ(engine->album(), "Trip");
    EXPECT_TRUE(engine->hasAlreadyUploadedSomePhotos());
    EXPECT_EQ(storedLibraryUUID("server-2"), "lib-uuid-9");
    EXPECT_EQ(storedLibraryUUID("server-1"), "lib-uuid-7");
}

// Off, the library list belongs to the selected server: one asked of the server selected before
// and answered after another was chosen is not offered as the new server's libraries, and does
// not stand in for the new server's own list when that comes.
TEST_F(CameraUploadEngineTest, ALibraryListAnsweredAfterAnotherServerWasChosenIsNotOffered) {
    writeRoll(false);
    launch();
    saveChoicesOfOtherServer("server-2", "lib-uuid-9");
    {
        std::lock_guard g(env->m);
        env->holdLibraryLoads = true;
    }
    controller->reloadLibraryInformation();
    settle();
    ASSERT_EQ(engine->status(), VNKCameraUploadEngineStatusLoading);

    selectWhileOff({"server-2"});
    ASSERT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    auto answer = [&](const std::string& server, std::vector<VNKCameraUploadLibrary> list) {
        std::vector<std::pair<std::string, VNKCameraUploadEnvironment::LibrariesCompletion>> held;
        {
            std::lock_guard g(env->m);
            held.swap(env->heldLibraryLoads);
        }
        for (auto& [asked, completion] : held) {
            if (asked == server) completion(list, nullptr);
        }
        settle();
    };
    auto offered = [&] {
        std::vector<std::string> uuids;
        for (const auto& library : engine->availableLibrariesForActiveServer()) uuids.push_back(library.uuid);
        return uuids;
    };
    answer("server-1", {photoLibrary("7", "lib-uuid-7")});
    EXPECT_EQ(offered(), std::vector<std::string>{});
    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    ASSERT_TRUE(engine->library());
    EXPECT_EQ(engine->library()->uuid, "lib-uuid-9");

    controller->reloadLibraryInformation();
    settle();
    answer("server-2", {photoLibrary("9", "lib-uuid-9")});
    EXPECT_EQ(offered(), std::vector<std::string>{"lib-uuid-9"});
    EXPECT_EQ(storedLibraryUUID("server-2"), "lib-uuid-9");
}

TEST_F(CameraUploadEngineTest, QuickServerChoicesWhileOffKeepEachServersOwnChoices) {
    writeRoll(false);
    launch();
    saveChoicesOfOtherServer("server-2", "lib-uuid-9");
    saveChoicesOfOtherServer("server-3", "lib-uuid-10");
    env->addServer({"server-4", "Fresh", VNKCameraUploadServerStateConnected, VNKCameraUploadRouteLAN, true, true, device}, false);
    ASSERT_EQ(controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary())), nullptr);
    settle();

    // Each later choice comes before the saved state of the one before has been read.
    struct Case {
        std::vector<std::string> choices;
        std::string library;
    };
    const Case cases[] = {
        {{"server-2", "server-3"}, "lib-uuid-10"}, {{"server-2", "server-4"}, "(none)"},  // a server without saved state starts empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choices.back());
        selectWhileOff(c.choices);
        EXPECT_EQ(engine->library() ? engine->library()->uuid : std::string("(none)"), c.library);
        EXPECT_EQ(storedLibraryUUID("server-1"), "lib-uuid-7");
        EXPECT_EQ(storedLibraryUUID("server-2"), "lib-uuid-9");
        EXPECT_EQ(storedLibraryUUID("server-3"), "lib-uuid-10");
    }
}

TEST_F(CameraUploadEngineTest, WhileTheRegisteredServerIsNotFoundYetTheSelectedServersChoicesAreLeftAlone) {
    writeRoll(false);
    // On for a server that this launch has not found (yet); another server is selected.
    Dictionary global;
    global.setObjectForKey(Value(true), "enabled");
    global.setObjectForKey(Value(std::string("server-9")), "registeredServerIdentifier");
    files->saveGlobalStorageInfo(global);
    saveChoicesOfOtherServer("server-1", "lib-uuid-9");
    launch();
    ASSERT_TRUE(engine->isWaitingOnLastActiveServer());

    // The app is ended before the registered server turns up.
    engine->endUpload();
    settle();

    EXPECT_EQ(storedLibraryUUID("server-1"), "lib-uuid-9");
}

// A folder of the test's own for the storage files, made empty and removed with them at the end.
struct CameraUploadStorageFolder {
    explicit CameraUploadStorageFolder(const std::string& name)
        : dir(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~CameraUploadStorageFolder() { fs::remove_all(dir); }
    CameraUploadStorageFolder(const CameraUploadStorageFolder&) = delete;
    CameraUploadStorageFolder& operator=(const CameraUploadStorageFolder&) = delete;
    fs::path dir;
};

// A storage file the app may not read (its permissions) still holds which photos went where: it
// is not taken for a damaged one and moved aside, and no save writes over it.
TEST(CameraUploadStorage, AFileThatMayNotBeReadIsNeitherMovedAsideNorWrittenOver) {
    const CameraUploadStorageFolder folder("vorn-cu-rights");
    const fs::path& dir = folder.dir;
    if (!vorn::test::permissionsAreEnforced(dir.string())) GTEST_SKIP() << "file permissions are not enforced for this process";
    auto storage = VNKCameraUploadStorageManager::createInDirectory(dir.string());
    const std::string path = storage->pathForGlobalStorage();
    Dictionary info;
    info.setObjectForKey(Value(std::string("Trip")), "album");
    ASSERT_TRUE(VNKCameraUploadStorageManager::writeInfo(info, path));
    const auto before = platform::readFileContents(path);
    ASSERT_TRUE(before.has_value());

    vorn::test::giveToUnprivilegedUser(dir.string());
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const int status = vorn::test::runWithoutFileRights([&] {
        int failures = 0;
        if (!VNKCameraUploadStorageManager::readInfo(path).empty()) failures |= 1;
        Dictionary other;
        other.setObjectForKey(Value(std::string("Other")), "album");
        if (VNKCameraUploadStorageManager::writeInfo(other, path)) failures |= 2;
        return failures;
    });
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(platform::readFileContents(path), before);
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(path).objectForKey("album").stringValue(), "Trip");
}

// A storage file that cannot be read for a while (the process has no descriptor left) still
// holds which photos went where: it is not taken for a damaged one and moved aside, and no save
// of a state begun without it writes over it. Once it is read again, saves go through.
TEST(CameraUploadStorage, AFileThatCannotBeReadForAWhileIsNeitherMovedAsideNorWrittenOver) {
    const CameraUploadStorageFolder folder("vorn-cu-emfile");
    const fs::path& dir = folder.dir;
    auto storage = VNKCameraUploadStorageManager::createInDirectory(dir.string());
    const std::string path = storage->pathForGlobalStorage();
    ASSERT_TRUE(VNKCameraUploadStorageManager::writeInfo(Dictionary{{"album", Value("Trip")}}, path));
    const auto before = platform::readFileContents(path);
    ASSERT_TRUE(before.has_value());

    // Every descriptor below a lowered limit taken, as a process at its limit has them.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    for (int fd; taken.back() >= 0 && taken.size() < 4096 && (fd = ::dup(taken.front())) >= 0;) taken.push_back(fd);
    const Dictionary readMeanwhile = VNKCameraUploadStorageManager::readInfo(path);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_GE(taken.front(), 0);
    EXPECT_TRUE(readMeanwhile.empty());
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
    const Dictionary other{{"album", Value("Other")}};
    EXPECT_FALSE(VNKCameraUploadStorageManager::writeInfo(other, path));
    EXPECT_EQ(platform::readFileContents(path), before);
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(path).objectForKey("album").stringValue(), "Trip");
    EXPECT_TRUE(VNKCameraUploadStorageManager::writeInfo(other, path));
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(path).objectForKey("album").stringValue(), "Other");
}

// A reset deletes the server files, those that could not be read among them: the server
// registered again afterwards gets its new file, and its progress is kept from then on.
TEST(CameraUploadStorage, AFileThatCouldNotBeReadIsWrittenAnewOnceAResetHasRemovedIt) {
    const CameraUploadStorageFolder folder("vorn-cu-reset-unread");
    auto storage = VNKCameraUploadStorageManager::createInDirectory(folder.dir.string());
    const std::string path = storage->pathForServerWithIdentifier("server-1");
    ASSERT_TRUE(VNKCameraUploadStorageManager::writeInfo(Dictionary{{"album", Value("Trip")}}, path));

    // Read while the process has no descriptor left.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    for (int fd; taken.back() >= 0 && taken.size() < 4096 && (fd = ::dup(taken.front())) >= 0;) taken.push_back(fd);
    const Dictionary readMeanwhile = VNKCameraUploadStorageManager::readInfo(path);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(readMeanwhile.empty());

    std::atomic<int> done = 0;
    storage->removeStorageInfoForAllServersWithCompletion([&] { ++done; });
    storage->saveStorageInfoForServer(Dictionary{{"album", Value("Holiday")}}, "server-1", [&] { ++done; });
    EXPECT_TRUE(storage->hasStorageInfoForServer("server-1"));
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(path).objectForKey("album").stringValue(), "Holiday");
}

// Nor is one behind a link that leads to no file for now (a disk not mounted): a state begun
// without it is not written over the link, and once the file is back it is read and saved again.
TEST(CameraUploadStorage, AFileBehindALinkToNoFileIsNotWrittenOverUntilItIsBack) {
    const CameraUploadStorageFolder folder("vorn-cu-link");
    const fs::path& dir = folder.dir;
    auto storage = VNKCameraUploadStorageManager::createInDirectory(dir.string());
    const std::string path = storage->pathForGlobalStorage(), target = (dir / "unmounted" / "global").string();
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);

    EXPECT_TRUE(VNKCameraUploadStorageManager::readInfo(path).empty());
    EXPECT_FALSE(VNKCameraUploadStorageManager::writeInfo(Dictionary{{"album", Value("Other")}}, path));
    EXPECT_TRUE(fs::is_symlink(path));

    fs::create_directories(dir / "unmounted");
    ASSERT_TRUE(VNKCameraUploadStorageManager::writeInfo(Dictionary{{"album", Value("Trip")}}, target));
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(path).objectForKey("album").stringValue(), "Trip");
    EXPECT_TRUE(VNKCameraUploadStorageManager::writeInfo(Dictionary{{"album", Value("Other")}}, path));
}

TEST(CameraUploadStorage, FilesAreWrittenWholeNamedSafelyAndACorruptFileIsMovedAside) {
    auto dir = fs::temp_directory_path() / ("vorn-cu-storage-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "AssetData");
    auto storage = VNKCameraUploadStorageManager::createInDirectory(dir.string());
    EXPECT_FALSE(fs::exists(dir / "AssetData"));
    EXPECT_TRUE(fs::is_directory(dir / "CameraUploadServerStorage"));

    // Plain identifiers name their file; anything else is hashed and stays inside the folder.
    EXPECT_EQ(VNKCameraUploadStorageManager::fileNameForServerIdentifier("abc-1.2_3"), "abc-1.2_3");
    for (const char* odd : {"..", ".", "../../etc", "a/b", ""}) {
        auto name = VNKCameraUploadStorageManager::fileNameForServerIdentifier(odd);
        EXPECT_EQ(name.size(), 40u) << odd;
        EXPECT_EQ(fs::path(storage->pathForServerWithIdentifier(odd)).parent_path(), dir / "CameraUploadServerStorage");
    }
    EXPECT_EQ(VNKCameraUploadStorageManager::fileNameForServerIdentifier(std::string(129, 'a')).size(), 40u);

    Dictionary info;
    info.setObjectForKey(Value(std::string("Trip")), "album");
    std::atomic<bool> saved = false;
    storage->saveStorageInfoForServer(info, "../../evil", [&] { saved = true; });
    EXPECT_TRUE(storage->hasStorageInfoForServer("../../evil"));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(fs::exists(dir.parent_path() / "evil"));

    // A failed write keeps the previous file.
    platform::foundation::setAtomicWriteFaultHook([](const std::string&) { return false; });
    Dictionary other;
    other.setObjectForKey(Value(std::string("Other")), "album");
    std::atomic<bool> completed = false;
    storage->saveStorageInfoForServer(other, "s1", [&] { completed = true; });
    EXPECT_FALSE(storage->hasStorageInfoForServer("s1"));  // waits for the write
    EXPECT_TRUE(completed);                                // the completion runs all the same
    platform::foundation::setAtomicWriteFaultHook(nullptr);
    storage->saveStorageInfoForServer(info, "s1");
    EXPECT_TRUE(storage->hasStorageInfoForServer("s1"));
    platform::foundation::setAtomicWriteFaultHook([](const std::string&) { return false; });
    storage->saveStorageInfoForServer(other, "s1");
    EXPECT_TRUE(storage->hasStorageInfoForServer("s1"));
    platform::foundation::setAtomicWriteFaultHook(nullptr);
    EXPECT_EQ(VNKCameraUploadStorageManager::readInfo(storage->pathForServerWithIdentifier("s1")).objectForKey("album").stringValue(),
              "Trip");

    // An undecodable file reads empty and is kept aside.
    std::ofstream(storage->pathForGlobalStorage()) << "not an archive";
    EXPECT_TRUE(VNKCameraUploadStorageManager::readInfo(storage->pathForGlobalStorage()).empty());
    EXPECT_TRUE(fs::exists(storage->pathForGlobalStorage() + ".corrupt"));
    EXPECT_FALSE(fs::exists(storage->pathForGlobalStorage()));
    // A second damaged file is kept beside the first, not over it.
    std::ofstream(storage->pathForGlobalStorage()) << "damaged again";
    EXPECT_TRUE(VNKCameraUploadStorageManager::readInfo(storage->pathForGlobalStorage()).empty());
    EXPECT_EQ(platform::readFileContents(storage->pathForGlobalStorage() + ".corrupt").value_or(""), "not an archive");
    EXPECT_EQ(platform::readFileContents(storage->pathForGlobalStorage() + ".corrupt-1").value_or(""), "damaged again");

    std::atomic<bool> removed = false;
    storage->removeStorageInfoForAllServersWithCompletion([&] { removed = true; });
    EXPECT_FALSE(storage->hasStorageInfoForServer("s1"));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(fs::is_directory(dir / "CameraUploadServerStorage"));
    fs::remove_all(dir);
}

// A run saves its whole state, every identifier uploaded so far, after each asset. On a large
// roll those saves come faster than the disk takes them; each waiting one must not be written in
// turn, while every completion still comes and a read queued between two saves sees the first.
TEST(CameraUploadStorage, SavesFasterThanTheDiskEndWithTheLastStateAndEveryCompletion) {
    auto dir = fs::temp_directory_path() / ("vorn-cu-saves-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto storage = VNKCameraUploadStorageManager::createInDirectory(dir.string());
    constexpr int64_t kSaves = 50000, kIdentifiers = 8000;
    platform::foundation::Array identifiers;
    for (int64_t i = 0; i < kIdentifiers; ++i) identifiers.push_back(Value("L" + std::to_string(i)));
    Dictionary info;
    info.setObjectForKey(Value(identifiers), "uploadedAssetIds");
    std::mutex m;
    std::vector<int64_t> completed;
    for (int64_t save = 0; save < kSaves; ++save) {
        info.setObjectForKey(Value(save), "numberOfAssetsRemaining");
        storage->saveStorageInfoForServer(info, "s1", [&, save] {
            std::lock_guard g(m);
            completed.push_back(save);
        });
    }
    std::atomic<int64_t> read = -1;
    storage->loadStorageInfoForServer("s1", [&](Dictionary stored) { read = stored.objectForKey("numberOfAssetsRemaining").intValue(); });
    info.setObjectForKey(Value(kSaves), "numberOfAssetsRemaining");
    storage->saveStorageInfoForServer(info, "s1");
    EXPECT_TRUE(storage->hasStorageInfoForServer("s1"));  // waits for the queue
    EXPECT_EQ(read.load(), kSaves - 1);
    {
        std::lock_guard g(m);
        ASSERT_EQ(completed.size(), size_t(kSaves));
        for (int64_t save = 0; save < kSaves; ++save) ASSERT_EQ(completed[size_t(save)], save);
    }
    auto stored = VNKCameraUploadStorageManager::readInfo(storage->pathForServerWithIdentifier("s1"));
    EXPECT_EQ(stored.objectForKey("numberOfAssetsRemaining").intValue(), kSaves);
    ASSERT_TRUE(stored.objectForKey("uploadedAssetIds").array());
    EXPECT_EQ(stored.objectForKey("uploadedAssetIds").array()->size(), size_t(kIdentifiers));
    fs::remove_all(dir);
}

TEST_F(CameraUploadEngineTest, TwoControllersEachTellTheirDelegateOnTheMainThread) {
    writeRoll(false);
    launch();
    auto first = std::make_shared<RecordingDelegate>();
    auto second = std::make_shared<RecordingDelegate>();
    controller->setDelegate(first);
    auto copy = controller->copy();
    copy->setDelegate(second);
    EXPECT_EQ(copy->cameraUploadEngine(), engine);

    ASSERT_EQ(controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary())), nullptr);
    settle();
    ASSERT_TRUE(waitFor([&] { return !first->statuses.empty() && !second->statuses.empty(); }));
    EXPECT_EQ(first->statuses, second->statuses);
    EXPECT_EQ(first->statuses.front(), VNKCameraUploadEngineStatusLoading);

    // Switching videos off narrows the processor to photos at once.
    env->setBoolSetting("includeVideos", false);
    EXPECT_EQ(assets->assetsProcessor()->assetType(), VNKCameraRollAssetsProcessorAssetTypePhoto);
    env->setBoolSetting("includeVideos", true);
    EXPECT_EQ(assets->assetsProcessor()->assetType(), 3);

    // The settings are reset even when the engine may not reset.
    env->setBoolSetting("uploadAutomatically", true);
    env->setBoolSetting("includeiCloudPhotos", false);
    controller->reset();
    EXPECT_FALSE(env->boolSetting("uploadAutomatically"));
    EXPECT_TRUE(env->boolSetting("includeiCloudPhotos"));
}

// Background time runs on a manual clock.
class CameraUploadBackgroundTest : public CameraUploadEngineTest {
protected:
    CameraUploadBackgroundTest() { platform::dispatch::Clock::setShared(clock); }
    ~CameraUploadBackgroundTest() override {
        quit();
        platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::SystemClock>());
    }
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
};

TEST_F(CameraUploadBackgroundTest, LittleBackgroundTimeEndsTheRunAndAFetchHearsTheOutcome) {
    writeRoll(false);
    launch();
    enable();
    env->setBoolSetting("uploadAutomatically", true);

    // In the foreground a fetch fails at once.
    std::optional<int64_t> foreground;
    engine->uploadWithBackgroundCompletionHandler([&](int64_t result) { foreground = result; });
    EXPECT_EQ(foreground, 2);

    harness.setBackgroundTimeBudget(180);
    harness.background();
    server.scriptCameraUpload(script([&](CameraUploadScript& s) { s.hold = true; }));
    std::atomic<int64_t> result{-1};
    engine->uploadWithBackgroundCompletionHandler([&](int64_t r) { result = r; });
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    // A second fetch while one is pending fails at once.
    std::atomic<int64_t> second{-1};
    engine->uploadWithBackgroundCompletionHandler([&](int64_t r) { second = r; });
    settle();
    EXPECT_EQ(second.load(), 2);

    // With 4.5 s left, the outcome of the transfer in flight ends the run.
    clock->advance(175.5);
    EXPECT_NEAR(harness.backgroundTimeRemaining(), 4.5, 0.01);
    server.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);  // New Data at the run's end
    EXPECT_EQ(server.requestCount(), 1u);
    settle();
    EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
    EXPECT_EQ(harness.openBackgroundTaskCount(), 0u);
}

TEST_F(CameraUploadBackgroundTest, AFetchThatCannotUploadFailsAndNoBackgroundTaskStaysOpen) {
    writeRoll(false);
    launch();
    enable();  // automatic upload off
    harness.background();
    std::optional<int64_t> result;
    engine->uploadWithBackgroundCompletionHandler([&](int64_t r) { result = r; });
    settle();
    EXPECT_EQ(result, 2);

    // A pause holds background time for the resume; a play before it ends that time at once.
    env->paused = true;
    engine->playerStateDidChange();
    settle();
    EXPECT_EQ(harness.openBackgroundTaskCount(), 1u);
    env->paused = false;
    env->playing = true;
    engine->playerStateDidChange();
    settle();
    EXPECT_EQ(harness.openBackgroundTaskCount(), 0u);
    env->playing = false;
    env->paused = true;
    engine->playerStateDidChange();
    settle();
    clock->advance(std::chrono::seconds(16));
    // The held time ends on a timer thread's beat: wait for it rather than for one pass.
    EXPECT_TRUE(waitFor(
        [&] {
            settle();
            return harness.openBackgroundTaskCount() == 0u;
        },
        std::chrono::seconds(10)));
}

// The wall clock set back an hour while a run uploads (a time-zone-free correction of the system
// time) must not make the batch event report a negative duration.
TEST_F(CameraUploadBackgroundTest, ABatchReportsItsRunningTimeWhenTheWallClockIsSetBack) {
    ASSERT_TRUE(runHeldAtItsFirstRequest());
    const size_t ended = log.runsEnded();
    clock->advance(90.0);
    clock->setNow(clock->now() - std::chrono::hours(1));
    server.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return log.runsEnded() > ended; }));
    settle();
    auto events = env->get([&] { return env->events; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.objectForKey("duration").intValue(), 90);
}

// A video cut part-way is exported again after a relaunch (the temporary folder is emptied at
// launch): only its missing part is sent, and the server ends up with the same file as a copy of
// the clip sent whole.
// Videos switched off leave on the device every video the walk had already met: the one whose
// check is under way, and one that failed before and waits, in the stored state, for its retry.
class CameraUploadVideosOffTest : public CameraUploadEngineTest {
protected:
    // Camera upload on for the server, with the given photos on it and the given assets failed.
    void launchWithStored(const std::vector<std::string>& uploaded, const std::vector<std::string>& failed) {
        auto encoded = [](const std::string& id) {
            Dictionary asset;
            asset.setObjectForKey(Value(id), "uniqueID");
            asset.setObjectForKey(Value(int64_t(VNKAssetFileNameFormatCreationDate)), "fileNameFormat");
            return Value(asset);
        };
        Dictionary global;
        global.setObjectForKey(Value(true), "enabled");
        global.setObjectForKey(Value(std::string("server-1")), "registeredServerIdentifier");
        files->saveGlobalStorageInfo(global);
        Dictionary saved;
        saved.setObjectForKey(Value(photoLibrary().encode()), "library");
        platform::foundation::Array uploadedIds, failedAssets;
        for (const auto& id : uploaded) uploadedIds.push_back(Value(id));
        for (const auto& id : failed) failedAssets.push_back(encoded(id));
        saved.setObjectForKey(Value(uploadedIds), "uploadedAssetIds");
        if (!failedAssets.empty()) saved.setObjectForKey(Value(failedAssets), "failedAssets");
        files->saveStorageInfoForServer(saved, "server-1");
        files->scheduler()->sync([] {});
        ASSERT_TRUE(launchedUntilIdle());
        ASSERT_TRUE(controller->isEnabled());
    }
    std::string filenameOf(const std::string& id) {
        return VNKAsset::assetWithSystemAsset(platform::photos::PhotoLibrary::shared()->fetchAssetsWithLocalIdentifiers({id}).firstObject(),
                                              VNKAssetFileNameFormatCreationDate)
            ->filename();
    }
    void expectOnlyPhotosSent(const std::vector<std::string>& videoKinds) {
        EXPECT_EQ(kindsFor(filenameOf("V0")), videoKinds);
        EXPECT_TRUE(kindsFor(filenameOf("V1")).empty());
        for (const auto& id : {"P1", "P2", "P3", "P4"}) EXPECT_TRUE(server.cameraUploadComplete("7", filenameOf(id))) << id;
        EXPECT_EQ(server.cameraUploadCount(), 4u);
        engineFiles->scheduler()->sync([] {});
        EXPECT_FALSE(VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier("server-1")).contains("failedAssets"));
    }
};

TEST_F(CameraUploadVideosOffTest, AVideoWhoseCheckIsUnderWayIsNotSent) {
    writeRoll();
    if (ids.count("V0") == 0) GTEST_SKIP() << "ffmpeg is not installed";
    // P0 is on the server already, so the walk's first request is the check of V0, which follows it.
    ASSERT_NO_FATAL_FAILURE(launchWithStored({"P0"}, {}));
    server.scriptCameraUpload(script([](CameraUploadScript& s) { s.hold = true; }));
    const size_t before = log.runsEnded();
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    ASSERT_EQ(kindsFor(filenameOf("V0")), (std::vector<std::string>{"Check"}));
    env->setBoolSetting("includeVideos", false);
    server.releaseHeld();
    ASSERT_TRUE(waitFor([&] {
        settle();
        return log.runsEnded() > before && engine->status() == VNKCameraUploadEngineStatusIdle;
    }));
    expectOnlyPhotosSent({"Check"});
}

TEST_F(CameraUploadVideosOffTest, AStoredFailedVideoIsNotRetried) {
    writeRoll();
    if (ids.count("V0") == 0) GTEST_SKIP() << "ffmpeg is not installed";
    env->setBoolSetting("includeVideos", false);
    ASSERT_NO_FATAL_FAILURE(launchWithStored({"P0"}, {"V0"}));
    runOnce();
    expectOnlyPhotosSent({});
}

TEST_F(CameraUploadEngineTest, AVideoCutBeforeARelaunchIsExportedAgainAndCompleted) {
    writeRoll();
    if (ids.count("V0") == 0) GTEST_SKIP() << "ffmpeg is not installed";
    launch();
    enable();
    auto v0 =
        VNKAsset::assetWithSystemAsset(platform::photos::PhotoLibrary::shared()->fetchAssetsWithLocalIdentifiers({"V0"}).firstObject(),
                                       VNKAssetFileNameFormatCreationDate);
    ASSERT_GT(fs::file_size(roll.dir / "clip.mov"), 12000u);
    server.scriptCameraUpload(script([&](CameraUploadScript& s) {
        s.cutAfterBytes = 12000;
        s.cutFilename = v0->filename();
        s.holdAfterCut = true;
    }));
    controller->upload();
    ASSERT_TRUE(waitFor([&] { return server.heldRequests() == 1; }));
    ASSERT_NO_FATAL_FAILURE(endTheProcessWhileAnUploadIsHeld());
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});

    launch();
    ASSERT_TRUE(waitFor([&] { return !engine->isWaitingOnLastActiveServer(); }));
    runOnce();

    auto cut = uploadedAsset("V0");
    auto whole = uploadedAsset("V1");
    ASSERT_TRUE(cut && whole);
    auto kinds = kindsFor(cut->filename());
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back().rfind("Upload bytes 12000-", 0), 0u) << kinds.back();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Upload"), 0);
    EXPECT_TRUE(server.cameraUploadComplete("7", cut->filename()));
    EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", cut->filename())), sha256Hex(server.cameraUploadStored("7", whole->filename())));
    EXPECT_TRUE(waitFor([&] {
        std::error_code missing;
        const bool empty = fs::is_empty(VNKAssetController::temporaryStoragePath(), missing);
        return missing || empty;
    }));
}

// The server knows a photo by its name alone, and a photo's name in a busy second follows the
// photos around it: one taken earlier in that second arriving later, or the first of the second
// deleted, hands a name the server holds for one photo to another. That photo must still reach
// the server, with its own bytes, and the first keeps the copy it has there.
TEST_F(CameraUploadEngineTest, APhotoGivenTheNameOfAnotherAlreadySentStillReachesTheServer) {
    struct Case {
        const char* name;
        std::vector<RollItem> first;   // the roll of the first run
        std::vector<RollItem> second;  // the roll of the second run
    };
    // Each case in a second of its own, as the server keeps what the one before sent.
    const auto photo = [](const char* id, double created) { return RollItem{id, 1, created, std::string(id) + ".jpg", "public.jpeg"}; };
    const Case cases[] = {
        {"an earlier photo of the second arrives", {photo("L", kStart + 0.7)}, {photo("L", kStart + 0.7), photo("E", kStart + 0.2)}},
        {"the first photo of the second is deleted", {photo("E", kStart + 60.2)}, {photo("L", kStart + 60.7)}},
    };
    roll.writeJPEG("E.jpg", 64, 48);
    roll.writeJPEG("L.jpg", 72, 48);
    std::vector<RollItem> items = cases[0].first;
    auto library = roll.write(items);
    platform::photos::PhotoLibrary::setShared(library);
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    launch();
    enable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->resetUploadedPhotos();
        settle();
        controller->setEnabled(true);
        settle();
        roll.write(c.first);
        library->reloadFromFolder();
        {
            std::lock_guard g(log.m);
            log.uploaded.clear();
        }
        runOnce();
        const auto sent = uploadedAsset(c.first.front().id);
        ASSERT_TRUE(sent);
        const auto firstName = sent->filename();
        roll.write(c.second);
        ASSERT_TRUE(library->reloadFromFolder());
        {
            std::lock_guard g(log.m);
            log.uploaded.clear();
        }
        runOnce();
        for (const auto& item : c.second) {
            if (item.id == c.first.front().id) continue;
            auto asset = uploadedAsset(item.id);
            ASSERT_TRUE(asset) << item.id;
            EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", asset->filename())), sha256Hex(vorn::test::readFile(roll.dir / item.file)))
                << item.id << " under " << asset->filename();
        }
        EXPECT_EQ(sha256Hex(server.cameraUploadStored("7", firstName)), sha256Hex(vorn::test::readFile(roll.dir / c.first.front().file)));
    }
}

// Seeded random steps over one roll and one server: photos added (some in a second another photo
// already has), edited and deleted, runs under server faults, camera upload switched off and on,
// and the process ended and launched again over the same stored state. After every step the
// engine is idle, the server holds only whole copies of the roll's bytes under names the roll
// gave them, no photo is held under two names, and two clean runs leave every photo of the roll
// on the server. VORN_CU_SEED and VORN_CU_STEPS replay a failing walk.
TEST_F(CameraUploadEngineTest, RandomStepsLeaveTheServerHoldingEachPhotoOnceUnderItsName) {
    const unsigned seed = std::getenv("VORN_CU_SEED") ? unsigned(std::strtoul(std::getenv("VORN_CU_SEED"), nullptr, 10)) : 5u;
    const int steps = std::getenv("VORN_CU_STEPS") ? std::atoi(std::getenv("VORN_CU_STEPS")) : 40;
    std::printf("camera upload seed %u, %d steps (VORN_CU_SEED, VORN_CU_STEPS)\n", seed, steps);
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };

    struct Photo {
        double created;
        std::set<std::string> versions;  // digests of every content the photo has had
        std::set<std::string> names;     // every name the roll has given it
    };
    std::map<std::string, Photo> photos;  // the roll as it is now
    std::map<std::string, std::string> ownerOfVersion;
    std::vector<RollItem> items;
    int made = 0;
    // An edit is a new file of the item, as the library keeps an edited version beside the original.
    int filesWritten = 0;
    const auto writeContent = [&](const std::string& id) {
        const std::string file = id + "-" + std::to_string(filesWritten++) + ".jpg";
        roll.writeJPEG(file, 48 + 8 * std::uniform_int_distribution<int>(0, 6)(random), 40);
        const auto digest = sha256Hex(vorn::test::readFile(roll.dir / file));
        photos[id].versions.insert(digest);
        ownerOfVersion[digest] = id;
        return file;
    };
    const auto addPhoto = [&] {
        const std::string id = "R" + std::to_string(made++);
        double created = kStart + 60 * made + 0.5;
        // A burst: the second of a photo already in the roll.
        if (!photos.empty() && chance(40)) {
            auto other = std::next(photos.begin(), std::uniform_int_distribution<size_t>(0, photos.size() - 1)(random));
            created = std::floor(other->second.created) + std::uniform_int_distribution<int>(1, 9)(random) / 10.0;
        }
        photos[id].created = created;
        items.push_back({id, 1, created, writeContent(id), "public.jpeg"});
    };
    const auto nameOf = [&](const std::string& id) {
        VNKAssetArchive archive;
        archive.uniqueID = id;
        archive.fileNameFormat = VNKAssetFileNameFormatCreationDate;
        auto asset = VNKAsset::decode(archive, *platform::photos::PhotoLibrary::shared());
        return asset ? asset->filename() : std::string();
    };
    const auto rollChanged = [&] {
        roll.write(items);
        ASSERT_TRUE(platform::photos::PhotoLibrary::shared()->reloadFromFolder());
        settle();
        for (auto& [id, photo] : photos) photo.names.insert(nameOf(id));
    };

    for (int i = 0; i < 4; ++i) addPhoto();
    platform::photos::PhotoLibrary::setShared(roll.write(items));
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});
    for (auto& [id, photo] : photos) photo.names.insert(nameOf(id));
    launch();
    enable();

    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(engine->status(), VNKCameraUploadEngineStatusIdle);
        // The engine may send a photo under another name than the roll's, and says so.
        log.get([&] {
            for (const auto& asset : log.uploaded)
                if (asset && photos.count(asset->uniqueID())) photos[asset->uniqueID()].names.insert(asset->filename());
        });
        std::map<std::string, std::vector<std::string>> namesHolding;  // photo -> names on the server
        for (const auto& [id, photo] : photos) {
            for (const auto& name : photo.names) {
                if (!server.cameraUploadComplete("7", name)) continue;
                const auto stored = sha256Hex(server.cameraUploadStored("7", name));
                auto owner = ownerOfVersion.find(stored);
                // Whole bytes of a photo the roll named so.
                ASSERT_NE(owner, ownerOfVersion.end()) << name << " holds bytes no photo had";
                if (owner->second == id) namesHolding[id].push_back(name);
            }
        }
        for (const auto& [id, names] : namesHolding) EXPECT_EQ(names.size(), 1u) << id << " is on the server " << names.size() << " times";
        // What the engine stored as sent is on the server (a deleted photo's stays there too).
        engineFiles->scheduler()->sync([] {});
        const auto info = VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier("server-1"));
        if (const auto* sent = info.objectForKey("uploadedAssetIds").array()) {
            for (const auto& value : *sent) {
                const auto id = value.stringValue();
                if (!photos.count(id)) continue;
                EXPECT_TRUE(namesHolding.count(id)) << id << " is stored as sent but the server lacks it";
            }
        }
    };
    const auto cleanRun = [&] {
        server.scriptCameraUpload(CameraUploadScript());
        runOnce();
    };

    for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        std::string what;
        if (kind <= 1) {
            what = "add";
            addPhoto();
            rollChanged();
        } else if (kind == 2 && !photos.empty()) {
            auto victim = std::next(photos.begin(), std::uniform_int_distribution<size_t>(0, photos.size() - 1)(random))->first;
            what = "delete " + victim;
            photos.erase(victim);
            std::erase_if(items, [&](const RollItem& item) { return item.id == victim; });
            rollChanged();
        } else if (kind == 3 && !photos.empty()) {
            auto edited = std::next(photos.begin(), std::uniform_int_distribution<size_t>(0, photos.size() - 1)(random))->first;
            what = "edit " + edited;
            const auto file = writeContent(edited);
            for (auto& item : items)
                if (item.id == edited) item.file = file;
            rollChanged();
        } else if (kind == 4) {
            what = "fault run";
            CameraUploadScript s;
            switch (std::uniform_int_distribution<int>(0, 3)(random)) {
                case 0:
                    s.forceUploadStatus = 500;
                    what += " 500";
                    break;
                case 1:
                    s.forceUploadStatus = 409;
                    what += " 409";
                    break;
                case 2:
                    s.forceUploadStatus = 403;
                    what += " 403";
                    break;
                default:
                    s.cutAfterBytes = 300;
                    s.keepPartial = chance(50);
                    what += s.keepPartial ? " cut kept" : " cut dropped";
            }
            server.scriptCameraUpload(s);
            runOnce();
            server.scriptCameraUpload(CameraUploadScript());
        } else if (kind == 5) {
            what = "relaunch";
            quit();
            ASSERT_TRUE(launchedUntilIdle());
        } else if (kind == 6) {
            what = "off and on";
            controller->setEnabled(false);
            settle();
            controller->setEnabled(true);
            settle();
        } else {
            what = "run";
            cleanRun();
        }
        check("step " + std::to_string(step) + ": " + what);
    }
    // Two clean runs reach every photo of the roll, however the walk stood.
    cleanRun();
    cleanRun();
    check("after two clean runs");
    // A third walk finds everything sent and sends nothing.
    server.clearRequests();
    cleanRun();
    EXPECT_EQ(server.requestCount(), 0u);
    for (const auto& [id, photo] : photos) {
        const bool held = std::any_of(photo.names.begin(), photo.names.end(), [&, &id = id](const std::string& name) {
            return server.cameraUploadComplete("7", name) && ownerOfVersion[sha256Hex(server.cameraUploadStored("7", name))] == id;
        });
        EXPECT_TRUE(held) << id << " (" << nameOf(id) << ") never reached the server";
    }
}

}  // namespace camera_upload_engine_test
