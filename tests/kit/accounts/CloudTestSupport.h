/*
 * Builds the surroundings for tests that need a cloud device. The suite setup issues one
 * certificate for the service names; the constructor starts both fakes with it and gives the
 * component factory a session configuration that trusts the test root and redirects the service
 * names to loopback ports. makeCloud then creates the device over that factory, and tests script
 * answers, start operations and pump the main loop until their callbacks have run. The account
 * domain is process-wide state, so the destructor puts the previous one back.
 */
#pragma once
// The account service and its node service as loopback https fakes under one test authority,
// and a cloud device whose sessions reach them by name.

#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace vorn::test {

// The empty list is an answer, unlike nullopt: a Wi-Fi manager built over this can read the
// interfaces and finds no "en0" among them.
struct NoWifiInterfaces : VNKNetworkInterfaceProvider {
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
};

struct ControllerSource : VNKAccountControllerProvider {
    std::shared_ptr<VNKAccountController> accountController() override { return controller; }
    // Null until a test assigns it. The factory holds this source rather than a controller, so one
    // assigned later is returned by the next accountController call.
    std::shared_ptr<VNKAccountController> controller;
};

// Filled by the completion that into() returns. The count goes up last, after the plain fields are
// written, so a test that has seen it rise can read the rest.
struct NetworkAnswer {
    std::atomic<int> calls{0};
    VNKResponseObject object;
    platform::ErrorPtr error;
    int64_t status = 0;
};

class CloudTest : public StorageTest {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = (std::filesystem::temp_directory_path() / ("vorn-kit-cloud-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir_);
        pki_ = new TestPki(dir_);
        leaf_ = pki_->makeLeaf("services", {"accounts.vorn.test", "node.vorn.test", "pubsub.vorn.test"});
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
        std::filesystem::remove_all(dir_);
    }

    CloudTest() {
        previousDomain_ = VNKVornConnection::accountServiceDomain();
        previousConnectionDomain_ = VNKVornConnection::connectionDomain();
        // The setter takes both domains, so the connection domain is passed back as it was and
        // just the account domain changes.
        VNKVornConnection::setAccountServiceDomains("vorn.test", previousConnectionDomain_);
        accounts_ = std::make_unique<FakeAccountService>(FakeService::Tls{leaf_.certificatePath, leaf_.keyPath}, "accounts.vorn.test");
        node_ = std::make_unique<FakeAccountService>(FakeService::Tls{leaf_.certificatePath, leaf_.keyPath}, "node.vorn.test");
        platform::net::URLSessionConfiguration configuration;
        configuration.certificateAuthorityFile = pki_->rootPath();
        configuration.connectTo.insert(accounts_->connectTo());
        // The device asks for port 32400 while the fake listens on its own port. The key has to
        // match the node URL in testHosts, or requests would miss the fake.
        configuration.connectTo.insert({"node.vorn.test:32400", "127.0.0.1:" + std::to_string(node_->port())});
        infoManager_ = vn::make<VNKDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
        components_->setSessionConfiguration(configuration);
    }
    ~CloudTest() override {
        // The device goes first, while the fakes and the info manager it was built on still exist.
        // The empty block then makes the destructor wait for the save scheduler before the storage
        // members are destroyed.
        cloud_.reset();
        infoManager_->saveScheduler()->scheduleSync([] {});
        VNKVornConnection::setAccountServiceDomains(previousDomain_, previousConnectionDomain_);
    }

    static VNKCloudHosts testHosts() { return {"accounts.vorn.test", 443, "https://node.vorn.test:32400", "pubsub.vorn.test"}; }

    // Without the server components, as most tests want it: such a cloud sends no request of
    // its own (its providers' list) and has no event channel until a test gives it one.
    std::shared_ptr<VNKCloudDevice> makeCloud(bool withComponents = false) {
        auto info = std::static_pointer_cast<VNKServerInfo>(
            components_->infoForDeviceWithDescriptor(VNKCloudDevice::cloudDeviceDescriptor(testHosts())));
        VNKServerComponentProviders components;
        if (withComponents) components = {components_, components_, components_, components_, components_};
        cloud_ = VNKCloudDevice::create(components_, info, "client-1", testHosts(), components);
        return cloud_;
    }

    static VNKCloudDevice::NetworkTaskCompletion into(NetworkAnswer& answer) {
        // The answer is captured by reference and must outlive the task. A missing task or
        // response leaves status 0, which no HTTP answer carries.
        return [&answer](const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const platform::ErrorPtr& error) {
            answer.object = object;
            answer.error = error;
            auto response = task ? task->response() : std::nullopt;
            answer.status = response ? response->statusCode : 0;
            ++answer.calls;
        };
    }

    // Starts an operation that reports only an error and waits for that report.
    static platform::ErrorPtr run(const std::function<void(std::function<void(const platform::ErrorPtr&)>)>& start) {
        // A null result stands for success. If the pump gives up before the report, the result is
        // null too, but the failed expectation has already marked the test.
        bool done = false;
        platform::ErrorPtr result;
        start([&](const platform::ErrorPtr& error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return result;
    }

    inline static std::string dir_;
    inline static TestPki* pki_ = nullptr;
    inline static TestPki::Leaf leaf_;

    ScopedFeatureAssistantProvider assistants_;
    std::string previousDomain_, previousConnectionDomain_;
    std::unique_ptr<FakeAccountService> accounts_, node_;
    std::shared_ptr<TestSources> sources_ = std::make_shared<TestSources>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<VNKWifiConnectionManager> wifi_ = vn::make<VNKWifiConnectionManager>(std::make_shared<NoWifiInterfaces>(), "en0");
    std::shared_ptr<ControllerSource> controllers_ = std::make_shared<ControllerSource>();
    std::shared_ptr<VNKDeviceInfoManager> infoManager_;
    std::shared_ptr<VNKDeviceComponentFactory> components_;
    std::shared_ptr<VNKCloudDevice> cloud_;
};

}  // namespace vorn::test
