#pragma once
// A server as the factory makes it, on loopback: the factory with test identity, tokens,
// reachability and no Wi-Fi, a device info store on disk, and helpers to activate a server and
// collect a task's answer.

#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"

#include <atomic>

namespace vorn::test {

struct NoWifi : VNKNetworkInterfaceProvider {
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
};

// Every holder gets a controller of its own over the one account manager, as in the app: a
// controller has one delegate, so a shared one would be taken over by the last holder.
struct ControllerProvider : VNKAccountControllerProvider {
    std::shared_ptr<VNKAccountController> accountController() override {
        return controller ? vn::make<FakeAccountController>(controller->accountManager()) : nullptr;
    }
    std::shared_ptr<VNKAccountController> controller;
};

struct TaskAnswer {
    std::atomic<int> calls{0};
    VNKResponseObject object;
    platform::ErrorPtr error;
};

class ServerTest : public StorageTest {
protected:
    ServerTest() {
        sources_->tokens["server-1"] = "server-token-1";
        controllers_->controller = controller;
        infoManager_ = vn::make<VNKDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
    }
    ~ServerTest() override {
        servers_.clear();
        infoManager_->saveScheduler()->scheduleSync([] {});
    }

    std::shared_ptr<VNKServerDevice> serverFor(const FakeService& service, VNKDeviceType type = VNKDeviceType::Standard,
                                               std::string identifier = "server-1") {
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(std::move(identifier), "Den", VNKDeviceKind::Server, type));
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (!server) return nullptr;
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()));
        servers_.push_back(server);
        return server;
    }
    platform::ErrorPtr activate(const std::shared_ptr<VNKServerDevice>& server) {
        // Shared, so that an activation completing after the wait gave up writes nowhere stale.
        struct Outcome {
            std::atomic<bool> done{false};
            platform::ErrorPtr error;
        };
        auto outcome = std::make_shared<Outcome>();
        server->whenActivationComplete([outcome](const platform::ErrorPtr& error) {
            outcome->error = error;
            outcome->done = true;
        });
        if (!pumpUntil([&] { return outcome->done.load(); })) {
            ADD_FAILURE() << "the server's activation did not complete";
            return platform::Error::make("ServerTest", -1);
        }
        // The device takes the facts of the answer that activated it (its version among them) on
        // the main queue only after the waiting blocks were handed there, from the same turn of
        // its connection manager: once that turn is over and the main queue has run what it then
        // held, the device reads as it will from now on.
        if (const auto& manager = server->connectionManager())
            if (auto scheduler = manager->scheduler()) scheduler->scheduleSync([] {});
        drainMainQueue();
        return outcome->error;
    }
    VNKServerDevice::NetworkTaskCompletion into(TaskAnswer& answer) {
        return [&answer](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const platform::ErrorPtr& error) {
            answer.object = object;
            answer.error = error;
            ++answer.calls;
        };
    }
    // What the service heard, without the activity polls a server in use makes on its own.
    static std::vector<RecordedRequest> requestsWithoutPolls(const FakeService& service) {
        auto requests = service.requests();
        std::erase_if(requests, [](const RecordedRequest& r) { return r.path == "/activities"; });
        return requests;
    }
    // "METHOD path" per line, for a failure message that names what a service heard.
    static std::string requestLines(const std::vector<RecordedRequest>& requests) {
        std::string lines;
        for (const auto& request : requests) lines += request.method + " " + request.path + "\n";
        return lines;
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
};

}  // namespace vorn::test
