// The camera upload engine of one process over a sandbox folder, for tests that end that process
// on the way: the engine's stored state, the transfer records and the temporary exports all live
// in the sandbox, so a second run on it is the same installation started again.
//
//   vorn-camera-upload-sandbox <sandbox> <media server port> <camera roll folder>
//
// The roll folder holds the photos stand-in's "library.json" and its files. The process chooses
// library "7" and switches camera upload on unless an earlier run did, starts a run and waits
// (bounded) until a run has walked to the end of the roll with nothing left to retry, then ends
// with 0 after printing "done".

#include "kit/camera-upload/VNKAssetController.h"
#include "kit/camera-upload/VNKCameraUploadController.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/runtime/Runtime.h"
#include "platform/testing/AppHarness.h"
#include "tests/kit/camera-upload/CameraUploadTestSupport.h"
#include "tests/support/kitfakes/StorageSandbox.h"

#include <cstdio>
#include <cstdlib>

using namespace vorn::test;

namespace {

constexpr auto kWait = std::chrono::seconds(90);

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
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
    std::weak_ptr<VNKCameraUploadEngine> engine;
};

int run(const std::string& sandbox, int port, const std::string& rollFolder) {
    platform::foundation::SandboxPaths::setRoot(sandbox);
    auto center = platform::foundation::NotificationCenter::create();
    auto accounts = std::make_shared<FakeAccountManager>();
    auto accountController = vn::make<FakeAccountController>(accounts);
    auto factory =
        std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                            platform::foundation::UserDefaults::userDefaultsWithPath(sandbox + "/defaults.json"), center);
    factory->setAccountController(accountController);
    platform::testing::AppHarness harness{std::make_shared<platform::foundation::ApplicationDelegate>()};

    platform::photos::PhotoLibrary::setShared(platform::photos::PhotoLibrary::openFolder(rollFolder));
    VNKAssetController::start();
    VNKAssetController::dirScheduler()->sync([] {});

    auto connections = std::make_shared<TestConnectionFactory>();
    auto reachability = std::make_shared<TestReachability>();
    auto connectionDevice = std::make_shared<TestDevice>("server-1");
    auto device = std::make_shared<TransferDevice>("server-1");
    device->connection =
        VNKVornConnection::create<VNKVornServerConnection>(connections, reachability, connectionDevice, vornDescriptor("127.0.0.1", port));
    auto devices = std::make_shared<FakeDeviceManager>();
    devices->known[device->identifier] = device;
    auto env = std::make_shared<TestUploadEnvironment>();
    env->addServer({"server-1", "Home Server", VNKCameraUploadServerStateConnected, VNKCameraUploadRouteLAN, true, true, device});
    env->libraries = {photoLibrary()};
    // The owner is the kit's account state, which outlives the process.
    env->ownedFlag = env->ownedByMe = true;
    env->ownerName = "Me";

    auto storage = VNKStorageController::initWithStorageProvider(factory, "CameraUpload", VNKStorageScopeAllUsers, center);
    auto options = VNKDataTransferManager::defaultSessionOptions();
    options.networkLossRetries = 0;
    auto manager = VNKDataTransferManager::create("CameraUpload", devices, storage, std::make_shared<UploadSettings>(),
                                                  "CameraUploadUseCellularData", 1, options);
    auto& loop = platform::dispatch::RunLoop::main();
    if (!loop.runUntil([&] { return manager->hasLoadedTaskData(); }, kWait)) return 3;
    auto engine =
        VNKCameraUploadEngine::create(env, harness.application(), manager, std::make_shared<VNKCameraUploadStorageManager>(storage));
    auto controllers = std::make_shared<ControllerProvider>();
    controllers->engine = engine;
    auto assets =
        VNKCameraUploadAssetsController::initWithCameraRollAssetProcessorProvider(std::make_shared<ProcessorProvider>(), controllers, env);
    engine->setDataSource(assets);
    auto controller = VNKCameraUploadController::initWithCameraUploadEngine(engine);
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            engine->uploadScheduler()->sync([] {});
            harness.pump();
        }
    };
    if (!loop.runUntil([&] { return assets->currentServiceCode() == 2000; }, kWait)) return 4;
    if (!loop.runUntil(
            [&] {
                settle();
                return !engine->isWaitingOnLastActiveServer() && engine->status() == VNKCameraUploadEngineStatusIdle;
            },
            kWait))
        return 5;
    if (!controller->isEnabled()) {
        if (controller->setLibrary(std::make_shared<const VNKCameraUploadLibrary>(photoLibrary()))) return 6;
        settle();
        controller->setEnabled(true);
        settle();
        if (!controller->isEnabled()) return 7;
    }

    // A run ends at the end of the roll, or earlier on a failure; the next run goes on from where it
    // stopped, until one finds nothing left.
    bool finished = false;
    std::atomic<int> ended{0};
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKCameraUploadEngineDidChangeStateNotification, nullptr, [&](const platform::foundation::Notification& n) {
            if (n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyState).intValue() == VNKCameraUploadEngineStatusIdle)
                ++ended;
        });
    for (int runs = 0; runs < 20 && !finished; ++runs) {
        const int before = ended.load();
        controller->upload();
        if (!loop.runUntil(
                [&] {
                    settle();
                    return ended.load() > before && engine->status() == VNKCameraUploadEngineStatusIdle;
                },
                kWait))
            return 8;
        finished = engine->numberOfAssetsRemaining() == 0;
    }
    if (!finished) return 9;
    manager->saveQueue()->sync([] {});
    say("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <sandbox> <media server port> <camera roll folder>\n", argv[0]);
        return 64;
    }
    platform::runtime::Runtime::load();
    const int result = run(argv[1], std::atoi(argv[2]), argv[3]);
    platform::log::LogFacility::shared().flush();
    std::fflush(nullptr);
    // Worker pools of the kit may still run: the process ends without static destructors.
    std::_Exit(result);
}
