#pragma once
// A real server device on the fake media server, a content source of it, and the shared image
// cache over a temporary folder, for the tests of image loading and presenting.

#include "kit/Foundation/VNKContentSource.h"
#include "kit/images/VNKImage.h"
#include "kit/images/VNKImageCache.h"
#include "kit/images/VNKImageOperation.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/device/Device.h"
#include "tests/kit/images/StubContentSource.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn::test {

// The server's own library, as a content source for images.
struct ImageServerSource : StubContentSource {
    explicit ImageServerSource(std::shared_ptr<VNKServer> server) : StubContentSource("library", std::move(server)) {}
    bool supportsFeature(int64_t feature) const override {
        auto device = std::dynamic_pointer_cast<VNKServerDevice>(server_);
        return feature == VNKContentSourceFeatureImageTranscoding && device && device->supportsPhotoTranscoding();
    }
    std::string pathForFeature(int64_t feature) const override {
        return feature == VNKContentSourceFeatureImageTranscoding ? VNKContentSourceImageTranscoderPath : std::string();
    }
};

inline std::string imageFixture(const std::string& name) {
    std::ifstream in(std::string(VORN_TEST_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JPEG of the given pixel size.
inline std::string jpegBytes(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x80);
    auto image = VNKImage::imageWithPixels(width, height, std::move(pixels), VNKImageAlphaInfo::NoneSkipLast);
    auto data = image->vnk_jpgRepresentation(0.8);
    return std::string(data.begin(), data.end());
}

class ImageServerTest : public StorageTest {
protected:
    struct NoWifi : VNKNetworkInterfaceProvider {
        std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
    };
    struct ControllerProvider : VNKAccountControllerProvider {
        std::shared_ptr<VNKAccountController> accountController() override { return controller; }
        std::shared_ptr<VNKAccountController> controller;
    };

    ImageServerTest() {
        platform::device::Screen::mainScreen()->setScale(2);
        controllers_->controller = controller;
        infoManager_ = vn::make<VNKDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
        cacheRoot_ = std::filesystem::path(root) / "Caches";
        relaunchCache();
    }
    ~ImageServerTest() override {
        // Loads finish on the main thread, so the run loop turns while they end.
        EXPECT_TRUE(pumpUntil([] { return VNKImageOperation::sharedImageOperationQueue()->operationCount() == 0; }));
        VNKImageOperation::sharedImageDiskCacheOperationQueue()->waitUntilAllOperationsAreFinished();
        platform::dispatch::RunLoop::main().drain();
        VNKImageCache::sharedImageCache()->setImageCache(nullptr);
        servers_.clear();
        infoManager_->saveScheduler()->scheduleSync([] {});
    }

    // A new object cache over the same folder, as after a relaunch: the memory part is empty.
    void relaunchCache() { VNKImageCache::sharedImageCache()->setImageCache(std::make_shared<VNKMemoryDiskCache>("Vorn", cacheRoot_)); }
    std::shared_ptr<VNKMemoryDiskCache> objectCache() { return VNKImageCache::sharedImageCache()->imageCache(); }

    // A server on the media server; with `transcodes` its root container offers the photo transcoder.
    std::shared_ptr<ImageServerSource> sourceFor(FakeMediaServer& media, bool transcodes = true) {
        media.script("/", ScriptedAnswer(200, "<MediaContainer size=\"0\" machineIdentifier=\"" + media.machineIdentifier() +
                                                  "\" version=\"1.40.0.0\" transcoderPhoto=\"" + (transcodes ? "1" : "0") + "\"/>"));
        auto device = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(media.machineIdentifier(), "Den", VNKDeviceKind::Server, VNKDeviceType::Standard)));
        device->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port()));
        bool done = false;
        device->whenActivationComplete([&](const platform::ErrorPtr&) { done = true; });
        // The server's facts (the transcoder among them) are kept a moment after activation.
        EXPECT_TRUE(pumpUntil([&] { return done && device->activeConnection() != nullptr && device->version() != nullptr; }));
        servers_.push_back(device);
        return std::make_shared<ImageServerSource>(device);
    }

    static size_t countOf(const FakeService& service, const std::string& path) {
        size_t n = 0;
        for (const auto& request : service.requests()) n += request.path == path;
        return n;
    }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<TestSources> sources_ = std::make_shared<TestSources>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<VNKWifiConnectionManager> wifi_ = vn::make<VNKWifiConnectionManager>(std::make_shared<NoWifi>(), "en0");
    std::shared_ptr<ControllerProvider> controllers_ = std::make_shared<ControllerProvider>();
    std::shared_ptr<VNKDeviceInfoManager> infoManager_;
    std::shared_ptr<VNKDeviceComponentFactory> components_;
    std::vector<std::shared_ptr<VNKServerDevice>> servers_;
    std::filesystem::path cacheRoot_;
};

}  // namespace vorn::test
