/*
 * Follows the connections that the embedded resource manager offers for the local server as the
 * web server and Wi-Fi come and go. The tests change a switchable interface list and a switchable
 * web server, whose notifications and address checks drive the manager; its connection list,
 * loopback flag and publisher answers are then compared with the expected state. The second test
 * goes one step further, through the publisher to the request that the fake account service
 * receives.
 */
#include "kit/accounts/VNKEmbeddedResourceManager.h"
#include "kit/servers/VNKLocalServer.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;

namespace {

// Lists loopback first and "wlan0" only while an address is set. Reader and writer take the same
// lock, so an address can be changed while another thread lists the interfaces.
struct SwitchableWifi : VNKNetworkInterfaceProvider {
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override {
        std::lock_guard lock(mutex);
        std::vector<VNKNetworkInterface> list{{"lo", true, true, "127.0.0.1"}};
        if (address) list.push_back({"wlan0", true, false, address});
        return list;
    }
    void set(std::optional<std::string> value) {
        std::lock_guard lock(mutex);
        address = std::move(value);
    }
    mutable std::mutex mutex;
    std::optional<std::string> address;
};

struct SwitchableWebServer : VNKWebServer {
    bool isRunning() const override { return running; }
    void setRunning(bool value) {
        // The flag changes before the notification goes out, so an observer that asks isRunning
        // from its handler gets the new state.
        running = value;
        platform::foundation::NotificationCenter::defaultCenter()->post(
            value ? VNKWebServerDidStartNotification : VNKWebServerDidStopNotification, shared_from_this());
    }
    std::atomic<bool> running{false};
};

class EmbeddedResourceManagerTest : public CloudTest {
protected:
    EmbeddedResourceManagerTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        publisher_ = VNKConnectionPublisher::create(controller);
        publisher_->setCloud(makeCloud());
        // The name has to be the one SwitchableWifi lists. This manager is separate from the base
        // fixture's wifi_, which watches "en0" and sees no interfaces.
        wifiManager_ = vn::make<VNKWifiConnectionManager>(interfaces_, "wlan0");
    }
    // Left to each test, which first chooses the Wi-Fi and web server state that the manager meets
    // when it is created.
    std::shared_ptr<VNKEmbeddedResourceManager> makeManager() {
        return VNKEmbeddedResourceManager::create(wifiManager_, publisher_, webServer_, local_);
    }
    // Host and availability of every connection the manager holds for the local server, in order.
    std::vector<std::pair<std::string, VNKConnectionAvailability>> connections(VNKEmbeddedResourceManager& manager) {
        std::vector<std::pair<std::string, VNKConnectionAvailability>> result;
        // A missing list is read as an empty one, so the callers' comparisons treat both as no
        // connections.
        for (const auto& c :
             manager.connectionDescriptorsForDeviceWithDescriptor(local_).value_or(std::vector<VNKConnectionDescriptorPtr>{})) {
            EXPECT_EQ(c->port(), 32500);
            EXPECT_EQ(c->source(), VNKConnectionSource::Static);
            EXPECT_FALSE(c->isSecure());
            result.emplace_back(c->host().value_or(""), c->availability());
        }
        return result;
    }
    void setWifi(std::optional<std::string> address) {
        interfaces_->set(std::move(address));
        // Changing the list announces nothing by itself; this call makes the Wi-Fi manager read it
        // again.
        wifiManager_->checkCurrentWifiIPAddress();
    }

    std::shared_ptr<SwitchableWifi> interfaces_ = std::make_shared<SwitchableWifi>();
    std::shared_ptr<VNKWifiConnectionManager> wifiManager_;
    std::shared_ptr<SwitchableWebServer> webServer_ = std::make_shared<SwitchableWebServer>();
    std::shared_ptr<VNKConnectionPublisher> publisher_;
    // The identifier comes back as the publisher's client identifier and ends up in the request
    // path /devices/phone-1.
    VNKDeviceDescriptorPtr local_ = VNKLocalServer::localServerDeviceDescriptorWithIdentifierName("phone-1", "Phone");
};

using Connections = std::vector<std::pair<std::string, VNKConnectionAvailability>>;

}  // namespace

// The loopback connection exists exactly while the web server runs; the Wi-Fi one while Wi-Fi is
// up as well, and it is replaced at every address change.
TEST_F(EmbeddedResourceManagerTest, ConnectionsFollowTheWebServerAndWifi) {
    const auto loopback = std::make_pair(std::string("127.0.0.1"), VNKConnectionAvailability::NotOnWiFi);
    auto wifi = [](const char* host) { return std::make_pair(std::string(host), VNKConnectionAvailability::WiFiOnly); };
    // Wi-Fi is up before the manager exists but the web server is not, so the known address alone
    // must give no connection.
    setWifi("192.168.1.5");
    auto manager = makeManager();
    EXPECT_TRUE(connections(*manager).empty());
    EXPECT_EQ(manager->connectionURIForPublisher(*publisher_), std::nullopt);
    EXPECT_EQ(manager->clientIdentifierForConnectionPublisher(*publisher_), "phone-1");

    // The steps build on one another: each starts from the state the one before it left.
    struct Step {
        const char* name;
        std::function<void()> change;
        Connections expected;
    } steps[] = {
        {"web server starts", [&] { webServer_->setRunning(true); }, {loopback, wifi("192.168.1.5")}},
        {"address changes", [&] { setWifi("192.168.1.9"); }, {loopback, wifi("192.168.1.9")}},
        {"wifi goes", [&] { setWifi(std::nullopt); }, {loopback}},
        {"wifi returns", [&] { setWifi("10.0.0.7"); }, {loopback, wifi("10.0.0.7")}},
        {"web server stops", [&] { webServer_->setRunning(false); }, {}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(connections(*manager), step.expected) << step.name;
        // Each non-empty expectation contains the loopback connection, so the flag must be true
        // exactly when something is expected.
        EXPECT_EQ(manager->loopbackConnectionEnabled(), !step.expected.empty()) << step.name;
        auto uri = step.expected.size() == 2 ? std::optional<std::string>("http://" + step.expected[1].first + ":32500") : std::nullopt;
        EXPECT_EQ(manager->connectionURIForPublisher(*publisher_), uri) << step.name;
    }
}

// Every new Wi-Fi connection is published with its own address, through the account service.
TEST_F(EmbeddedResourceManagerTest, ANewWifiAddressIsPublished) {
    signIn(42);
    webServer_->setRunning(true);
    setWifi("192.168.1.5");
    // Account, web server and address are all in place by now, so the first publication has to
    // come from creating the manager.
    auto manager = makeManager();
    ASSERT_TRUE(pumpUntil([&] { return log.count("Connection published: http://192.168.1.5:32500") == 1; }));
    setWifi("192.168.1.9");
    ASSERT_TRUE(pumpUntil([&] { return log.count("Connection published: http://192.168.1.9:32500") == 1; }));
    bool published = false;
    // The log tells what the publisher concluded; the recorded requests show that the new address
    // really reached the service under this device's path.
    for (const auto& request : accounts_->requests())
        published |= request.method == "PUT" && request.path == "/devices/phone-1" &&
                     request.query.find("uri%5D=http%3A%2F%2F192.168.1.9%3A32500") != std::string::npos;
    EXPECT_TRUE(published);
}
