#include "kit/accounts/VNKPublishedResourceManager.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "platform/net/UDPSocket.h"
#include "tests/kit/accounts/CloudTestSupport.h"

#include <set>

using namespace vorn::test;
using platform::foundation::Dictionary;

namespace {

// "<s|p><host>:<port>[ relay] <URI>", enough to tell every descriptor of a record apart.
std::set<std::string> describe(const std::vector<VNKConnectionDescriptorPtr>& list) {
    std::set<std::string> out;
    for (const auto& c : list) {
        EXPECT_EQ(c->source(), VNKConnectionSource::Published);
        out.insert(std::string(c->isSecure() ? "s" : "p") + c->host().value_or("-") + ":" + std::to_string(c->port()) +
                   (c->method() == VNKConnectionMethod::Relayed ? " relay " : " ") + c->URI().value_or("-"));
    }
    return out;
}

VNKPublishedDeviceRecord recordWith(bool httpsRequired, VNKPublishedConnectionRecord connection) {
    VNKPublishedDeviceRecord record;
    record.identifier = "server-1";
    record.httpsRequired = httpsRequired;
    record.connections.push_back(std::move(connection));
    return record;
}

const std::string kNamed = "https://10-0-0-5.abc.direct.vorn.test:32400";

// A plain connection is derived from a secure one only for names in the service's own domain,
// a relay is used only on its certificate host, and a device requiring https gets no plain one.
TEST(PublishedRecordTest, ConnectionsFollowSecurityAndRelayRules) {
    struct Case {
        const char* what;
        bool httpsRequired;
        VNKPublishedConnectionRecord connection;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain", false, {"http", "10.0.0.5", 32400, "http://10.0.0.5:32400", false}, {"p10.0.0.5:32400 http://10.0.0.5:32400"}},
        {"plain on a secure-only device", true, {"http", "10.0.0.5", 32400, "http://10.0.0.5:32400", false}, {}},
        {"plain relay", false, {"http", "10.0.0.5", 32400, "http://10.0.0.5:32400", true}, {}},
        {"secure in the domain",
         false,
         {"https", "10.0.0.5", 32400, kNamed, false},
         {"s10.0.0.5:32400 " + kNamed, "s10-0-0-5.abc.direct.vorn.test:32400 " + kNamed, "p10.0.0.5:32400 http://10.0.0.5:32400"}},
        {"secure in the domain, secure-only device",
         true,
         {"https", "10.0.0.5", 32400, kNamed, false},
         {"s10.0.0.5:32400 " + kNamed, "s10-0-0-5.abc.direct.vorn.test:32400 " + kNamed}},
        {"secure outside the domain",
         false,
         {"https", "10.0.0.5", 32400, "https://media.example.test:32400", false},
         {"s10.0.0.5:32400 https://media.example.test:32400", "smedia.example.test:32400 https://media.example.test:32400"}},
        {"secure name merely ending like the domain",
         false,
         {"https", "10.0.0.5", 32400, "https://evildirect.vorn.test:32400", false},
         {"s10.0.0.5:32400 https://evildirect.vorn.test:32400", "sevildirect.vorn.test:32400 https://evildirect.vorn.test:32400"}},
        {"secure relay", false, {"https", "10.0.0.5", 8443, kNamed, true}, {"s10-0-0-5.abc.direct.vorn.test:8443 relay " + kNamed}},
        {"verified relay", false, {"https", "10.0.0.5", 32400, "https://10.0.0.5:32400", true}, {}},
        {"verified secure",
         false,
         {"https", "10.0.0.5", 32400, "https://10.0.0.5:32400", false},
         {"s10.0.0.5:32400 https://10.0.0.5:32400"}},
        {"secure without a usable URI", false, {"https", "10.0.0.5", 32400, "::", false}, {"s10.0.0.5:32400 ::"}},
    };
    // The connections keep the domain as a suffix with its leading dot; either form names it.
    for (const std::string domain : {"direct.vorn.test", ".direct.vorn.test"})
        for (const auto& c : cases)
            EXPECT_EQ(describe(recordWith(c.httpsRequired, c.connection).connectionDescriptors(domain)), c.expected)
                << c.what << " (" << domain << ")";
}

TEST(PublishedRecordTest, DeviceAttributesComeFromTheFlags) {
    auto element = platform::foundation::XMLElement::elementWithXMLString(
        R"(<Device clientIdentifier="s" name="Den" provides="server,,player" owned="1" synced="1" httpsRequired="1" presence="1" ownerId="7"/>)");
    auto record = VNKPublishedDeviceRecord::recordWithXMLElement(element);
    EXPECT_EQ(record.provides, (std::vector<std::string>{"server", "player"}));
    auto device = record.deviceDescriptorOfKind(VNKDeviceKind::Server);
    EXPECT_EQ(device->type(), VNKDeviceType::CloudSynced);
    EXPECT_EQ(device->attributes(), VNKDeviceAttributeRequiresSecureConnections | VNKDeviceAttributeHasPresence);
    EXPECT_EQ(device->name(), "Den");
    EXPECT_EQ(record.ownerId, 7);
}

const std::string kFirstList = R"(<MediaContainer size="4">
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="1" accessToken="den-token-aaaaaaaaaaaaaaaaaaaa" presence="1">
    <Connection protocol="https" address="10.0.0.5" port="32400" uri="https://10-0-0-5.abc.direct.vorn.test:32400" relay="0"/>
    <Connection protocol="https" address="10.0.0.9" port="8443" uri="https://10-0-0-9.abc.direct.vorn.test:8443" relay="1"/>
  </Device>
  <Device name="Attic" clientIdentifier="server-2" provides="server,player" owned="0" ownerId="7" sourceTitle="Robin" accessToken="attic-token-bbbbbbbbbbbbbbbbbb" httpsRequired="1">
    <Connection protocol="http" address="10.0.0.6" port="32400" uri="http://10.0.0.6:32400" relay="0"/>
    <Connection protocol="https" address="10.0.0.6" port="32400" uri="https://10-0-0-6.abc.direct.vorn.test:32400" relay="0"/>
  </Device>
  <Device name="Phone" clientIdentifier="player-1" provides="player" owned="1" accessToken="phone-token-cccccccccccccccccc">
    <Connection protocol="http" address="10.0.0.7" port="32500" uri="http://10.0.0.7:32500" relay="0"/>
  </Device>
  <Device name="Me" clientIdentifier="own-id" provides="player" owned="1" accessToken="own-token">
    <Connection protocol="http" address="127.0.0.1" port="32500" uri="http://127.0.0.1:32500" relay="0"/>
  </Device>
</MediaContainer>)";

// Den loses its relay and gains a plain connection; Attic is no longer listed.
const std::string kSecondList = R"(<MediaContainer size="2">
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="1" accessToken="den-token-2-aaaaaaaaaaaaaaaaaa">
    <Connection protocol="https" address="10.0.0.5" port="32400" uri="https://10-0-0-5.abc.direct.vorn.test:32400" relay="0"/>
    <Connection protocol="http" address="10.0.0.8" port="32400" uri="http://10.0.0.8:32400" relay="0"/>
  </Device>
  <Device name="Phone" clientIdentifier="player-1" provides="player" owned="1" accessToken="phone-token-cccccccccccccccccc">
    <Connection protocol="http" address="10.0.0.7" port="32500" uri="http://10.0.0.7:32500" relay="0"/>
  </Device>
</MediaContainer>)";

class PublishedResourcesTest : public CloudTest {
protected:
    PublishedResourcesTest() {
        VNKVornConnection::setAccountServiceDomains("vorn.test", "direct.vorn.test");
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        controllers_->controller = controller;
        tokens_->setAccountManager(manager);
        signIn(42);
        manager->account()->username = "alex";
        accounts_->script("/api/resources.xml", ScriptedAnswer(200, kFirstList));
        resources_ = makeManager();
    }
    ~PublishedResourcesTest() override {
        if (resources_) resources_->saveScheduler()->scheduleSync([] {});
    }

    std::shared_ptr<VNKStorageController> storage() {
        return VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    }
    std::shared_ptr<VNKPublishedResourceManager> makeManager() {
        auto made = VNKPublishedResourceManager::create(
            controller, [components = components_](const auto& d) { return components->infoForDeviceWithDescriptor(d); }, storage(),
            tokens_, "own-id");
        made->setCloud(cloud_ ? cloud_ : makeCloud());
        return made;
    }
    size_t fetches() const {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == "/api/resources.xml";
        return n;
    }
    // Refreshes and waits until the answer was applied.
    void refreshAndWait() {
        auto before = fetches();
        resources_->refresh();
        ASSERT_TRUE(pumpUntil([&] { return fetches() > before; }));
        ASSERT_TRUE(pumpUntil([&] { return !resources_->isRefreshing(); }));
        resources_->scheduler()->scheduleSync([] {});
    }
    std::set<std::string> devices() {
        std::set<std::string> out;
        for (const auto& d : resources_->allDeviceDescriptors())
            out.insert(d->identifier().value_or("-") + "/" + VNKStringFromDeviceKind(d->kind()).value_or("-"));
        return out;
    }
    std::set<std::string> connectionsOf(const std::string& identifier, VNKDeviceKind kind = VNKDeviceKind::Server) {
        auto list = resources_->connectionDescriptorsForDeviceWithDescriptor(descriptor(identifier, kind));
        return list ? describe(*list) : std::set<std::string>{};
    }
    static VNKDeviceDescriptorPtr descriptor(const std::string& identifier, VNKDeviceKind kind = VNKDeviceKind::Server) {
        return std::make_shared<VNKDeviceDescriptor>(identifier, std::nullopt, kind, VNKDeviceType::Standard);
    }
    std::optional<std::string> tokenOf(const std::string& identifier, VNKDeviceKind kind = VNKDeviceKind::Server) {
        return tokens_->tokenForDeviceWithDescriptorTransient(descriptor(identifier, kind), false);
    }

    std::shared_ptr<platform::security::InMemoryKeychainBackend> keychain_ =
        std::make_shared<platform::security::InMemoryKeychainBackend>();
    std::shared_ptr<VNKTokenManager> tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", keychain_);
    std::shared_ptr<VNKPublishedResourceManager> resources_;
};

}  // namespace

// The first answer makes descriptors per role with their connections, tokens and owners; the
// second replaces them, dropping what it no longer names; no token reaches the log.
TEST_F(PublishedResourcesTest, AListBecomesDescriptorsAndARefreshReplacesThem) {
    refreshAndWait();
    auto request = accounts_->requests().back();
    EXPECT_EQ(request.header("X-Vorn-Token"), "cloud-token-12345678901234567890");
    EXPECT_NE(request.query.find("includeHttps=1"), std::string::npos) << request.query;
    EXPECT_NE(request.query.find("includeRelay=1"), std::string::npos) << request.query;

    EXPECT_EQ(devices(), (std::set<std::string>{"server-1/server", "server-2/server", "server-2/player", "player-1/player"}));
    const std::string den = "https://10-0-0-5.abc.direct.vorn.test:32400";
    EXPECT_EQ(connectionsOf("server-1"),
              (std::set<std::string>{"s10.0.0.5:32400 " + den, "s10-0-0-5.abc.direct.vorn.test:32400 " + den,
                                     "p10.0.0.5:32400 http://10.0.0.5:32400",
                                     "s10-0-0-9.abc.direct.vorn.test:8443 relay https://10-0-0-9.abc.direct.vorn.test:8443"}));
    EXPECT_EQ(connectionsOf("server-2"), connectionsOf("server-2", VNKDeviceKind::Player));
    EXPECT_EQ(connectionsOf("server-2").size(), 2u);
    EXPECT_EQ(connectionsOf("player-1", VNKDeviceKind::Player), (std::set<std::string>{"p10.0.0.7:32500 http://10.0.0.7:32500"}));

    EXPECT_EQ(tokenOf("server-1"), "den-token-aaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(tokenOf("server-2", VNKDeviceKind::Player), "attic-token-bbbbbbbbbbbbbbbbbb");
    EXPECT_FALSE(tokenOf("own-id", VNKDeviceKind::Player));
    auto denInfo = components_->infoForDeviceWithDescriptor(descriptor("server-1"));
    EXPECT_EQ(denInfo->ownerName(), "alex");
    EXPECT_EQ(denInfo->ownerID(), 42);
    auto atticInfo = components_->infoForDeviceWithDescriptor(descriptor("server-2"));
    EXPECT_EQ(atticInfo->ownerName(), "Robin");
    EXPECT_EQ(atticInfo->ownerID(), 7);

    accounts_->script("/api/resources.xml", ScriptedAnswer(200, kSecondList));
    refreshAndWait();
    EXPECT_EQ(devices(), (std::set<std::string>{"server-1/server", "player-1/player"}));
    EXPECT_EQ(connectionsOf("server-1"),
              (std::set<std::string>{"s10.0.0.5:32400 " + den, "s10-0-0-5.abc.direct.vorn.test:32400 " + den,
                                     "p10.0.0.5:32400 http://10.0.0.5:32400", "p10.0.0.8:32400 http://10.0.0.8:32400"}));
    EXPECT_EQ(tokenOf("server-1"), "den-token-2-aaaaaaaaaaaaaaaaaa");
    // A device that left the list keeps its token for when it comes back.
    EXPECT_EQ(tokenOf("server-2"), "attic-token-bbbbbbbbbbbbbbbbbb");

    for (const auto& secret : {"den-token", "attic-token", "phone-token", "cloud-token"})
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A failed fetch changes nothing; a refresh while one runs is dropped; the next one fetches.
TEST_F(PublishedResourcesTest, FailedAndOverlappingFetchesChangeNothing) {
    refreshAndWait();
    auto before = devices();
    for (int status : {500, 401}) {
        accounts_->script("/api/resources.xml", ScriptedAnswer(status, ""));
        refreshAndWait();
        EXPECT_EQ(devices(), before) << status;
        EXPECT_EQ(tokenOf("server-1"), "den-token-aaaaaaaaaaaaaaaaaaaa") << status;
    }

    // A 200 whose document is no media container (an error envelope, an error page served as XML) is no list.
    for (const char* body :
         {"<Response code=\"503\" status=\"Service Unavailable\"/>", "<html><body>Temporarily unavailable</body></html>"}) {
        accounts_->script("/api/resources.xml", ScriptedAnswer(200, body));
        refreshAndWait();
        EXPECT_EQ(devices(), before) << body;
    }

    accounts_->script("/api/resources.xml", ScriptedAnswer(200, kSecondList, "text/xml", {}, 0.5));
    auto count = fetches();
    resources_->refresh();
    ASSERT_TRUE(pumpUntil([&] { return resources_->isRefreshing(); }));
    resources_->refresh();
    ASSERT_TRUE(pumpUntil([&] { return !resources_->isRefreshing(); }));
    resources_->scheduler()->scheduleSync([] {});
    EXPECT_EQ(fetches(), count + 1);
    EXPECT_EQ(devices(), (std::set<std::string>{"server-1/server", "player-1/player"}));
}

// Signing out empties the list without forgetting it; the same account gets it back at once.
TEST_F(PublishedResourcesTest, SignOutClearsAndTheSameAccountGetsItsListBack) {
    refreshAndWait();
    auto stored = devices();
    resources_->saveScheduler()->scheduleSync([] {});
    signIn(0);
    EXPECT_TRUE(devices().empty());
    EXPECT_FALSE(tokenOf("server-1"));  // signed out, the keychain service is another one

    // The answer is held back long enough to see the stored list first.
    accounts_->script("/api/resources.xml", ScriptedAnswer(200, kSecondList, "text/xml", {}, 1.0));
    signIn(42);
    manager->account()->username = "alex";
    EXPECT_EQ(devices(), stored);
    EXPECT_EQ(tokenOf("server-1"), "den-token-aaaaaaaaaaaaaaaaaaaa");
    ASSERT_TRUE(pumpUntil([&] { return devices().size() == 2; }));
}

// A list asked for by the account that left is not the next account's: it is dropped when it
// comes back, and the next account's own fetch is not held off by it.
TEST_F(PublishedResourcesTest, AListFetchedForTheAccountThatLeftIsDropped) {
    accounts_->holdAnswers("/api/resources.xml");
    auto before = fetches();
    resources_->refresh();
    ASSERT_TRUE(pumpUntil([&] { return fetches() > before; }));
    accounts_->script("/api/resources.xml", ScriptedAnswer(200, kSecondList));
    signIn(43);
    accounts_->releaseAnswers("/api/resources.xml");
    ASSERT_TRUE(pumpUntil([&] { return fetches() == before + 2 && !resources_->isRefreshing(); }));
    resources_->scheduler()->scheduleSync([] {});
    EXPECT_EQ(devices(), (std::set<std::string>{"server-1/server", "player-1/player"}));
    EXPECT_FALSE(tokenOf("server-2"));
}

// The stored list drops this app's own player when the manager is made again.
TEST_F(PublishedResourcesTest, ANewManagerRestoresTheListWithoutItsOwnPlayer) {
    refreshAndWait();
    resources_->saveScheduler()->scheduleSync([] {});
    auto again = VNKPublishedResourceManager::create(
        controller, [components = components_](const auto& d) { return components->infoForDeviceWithDescriptor(d); }, storage(), tokens_,
        "player-1");
    std::set<std::string> restored;
    for (const auto& d : again->allDeviceDescriptors())
        restored.insert(d->identifier().value_or("-") + "/" + VNKStringFromDeviceKind(d->kind()).value_or("-"));
    EXPECT_EQ(restored, (std::set<std::string>{"server-1/server", "server-2/server", "server-2/player"}));
}

// A device manager fed by the published list and by discovery shows one device per identifier.
TEST_F(PublishedResourcesTest, ADeviceManagerMergesPublishedAndDiscoveredDevices) {
    refreshAndWait();
    auto port = [] {
        platform::net::UDPSocket probe([](const std::string&, const std::string&, uint16_t) {});
        EXPECT_EQ(probe.bind("127.0.0.1", 0), nullptr);
        return probe.localPort();
    };
    auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", port(), port(), std::nullopt, "127.0.0.1");
    auto discovered = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, nullptr, "own-id", "direct.vorn.test");
    auto manager = vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(resources_, VNKDeviceKind::Server),
                                                            vn::make<VNKResourceController>(discovered, VNKDeviceKind::Server)},
        components_, nullptr, nullptr);
    auto record = std::make_shared<VNKDiscoveredDeviceRecord>(
        "127.0.0.1", Dictionary{{"Resource-Identifier", "server-1"}, {"Name", "Den (LAN)"}, {"Port", "7"}});
    discovered->serviceFinderDidAddService(*finder, record);
    discovered->scheduler()->scheduleSync([] {});

    EXPECT_EQ(manager->devices().size(), 2u);
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 5u);
    finder->stop();
}

// A server whose published addresses all changed (a new public address after a router restart)
// stays the same device in the device manager: the user's selection and the device object live on.
TEST_F(PublishedResourcesTest, AServerWhoseAddressesAllChangedStaysSelected) {
    refreshAndWait();
    auto manager = vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(resources_, VNKDeviceKind::Server)},
        components_, nullptr, nullptr);
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    manager->selectDevice(den, VNKDeviceSelectionReason::Picker);
    ASSERT_TRUE(pumpUntil([&] { return manager->selectedDevice() == den; }));
    ASSERT_TRUE(drainMainQueue());
    std::set<std::string> removed;
    auto removals = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKDeviceManagerDidRemoveDevice, manager.get(), [&](const platform::foundation::Notification& notification) {
            auto device = notification.userInfo.objectForKey("device").objectAs<VNKDeviceBase>();
            removed.insert(device ? device->deviceIdentifier().value_or("-") : "(none)");
        });

    accounts_->script("/api/resources.xml", ScriptedAnswer(200, R"(<MediaContainer size="1">
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="1" accessToken="den-token-3-aaaaaaaaaaaaaaaaaa">
    <Connection protocol="http" address="10.0.0.50" port="32400" uri="http://10.0.0.50:32400" relay="0"/>
  </Device>
</MediaContainer>)"));
    refreshAndWait();
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(drainMainQueue());

    EXPECT_EQ(connectionsOf("server-1"), (std::set<std::string>{"p10.0.0.50:32400 http://10.0.0.50:32400"}));
    EXPECT_EQ(manager->deviceWithIdentifier("server-1").get(), den.get());
    EXPECT_EQ(manager->selectedDevice().get(), den.get());
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 1u);
    EXPECT_EQ(removed, (std::set<std::string>{"server-2"}));  // Attic is no longer listed
    EXPECT_EQ(tokenOf("server-1"), "den-token-3-aaaaaaaaaaaaaaaaaa");
}

// The service may list one server twice (owned by the account and shared with it, each entry with
// its own connections). The kit shows one server reached on every listed connection, with the
// owned entry's token and owner, and a refresh of the same list changes nothing.
TEST_F(PublishedResourcesTest, AServerListedTwiceIsOneServerWithTheConnectionsOfBoth) {
    accounts_->script("/api/resources.xml", ScriptedAnswer(200, R"(<MediaContainer size="2">
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="0" ownerId="7" sourceTitle="Robin" accessToken="shared-token-aaaaaaaaaaaaaaaaaa">
    <Connection protocol="http" address="10.0.0.5" port="32400" uri="http://10.0.0.5:32400" relay="0"/>
    <Connection protocol="http" address="10.0.0.6" port="32400" uri="http://10.0.0.6:32400" relay="0"/>
  </Device>
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="1" accessToken="owned-token-bbbbbbbbbbbbbbbbbbb">
    <Connection protocol="http" address="10.0.0.6" port="32400" uri="http://10.0.0.6:32400" relay="0"/>
    <Connection protocol="http" address="10.0.0.8" port="32400" uri="http://10.0.0.8:32400" relay="0"/>
  </Device>
</MediaContainer>)"));
    refreshAndWait();
    auto manager = vn::make<VNKDeviceManager>(
        "Server", storage(),
        std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(resources_, VNKDeviceKind::Server)},
        components_, nullptr, nullptr);
    const std::set<std::string> all = {"p10.0.0.5:32400 http://10.0.0.5:32400", "p10.0.0.6:32400 http://10.0.0.6:32400",
                                       "p10.0.0.8:32400 http://10.0.0.8:32400"};
    EXPECT_EQ(connectionsOf("server-1"), all);
    ASSERT_EQ(manager->devices().size(), 1u);
    auto den = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(den);
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 3u);
    EXPECT_EQ(tokenOf("server-1"), "owned-token-bbbbbbbbbbbbbbbbbbb");
    auto info = components_->infoForDeviceWithDescriptor(descriptor("server-1"));
    EXPECT_EQ(info->ownerName(), "alex");
    EXPECT_EQ(info->ownerID(), 42);

    size_t changes = 0;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto count = [&](const platform::foundation::Notification&) { ++changes; };
    auto removals = center->addObserver(VNKResourceManagerDidRemoveDescriptorNotification, resources_.get(), count);
    auto additions = center->addObserver(VNKResourceManagerDidAddDescriptorNotification, resources_.get(), count);
    refreshAndWait();
    EXPECT_EQ(changes, 0u);
    EXPECT_EQ(connectionsOf("server-1"), all);
    EXPECT_EQ(den->connectionManager()->numberOfConnections(), 3u);
    EXPECT_EQ(tokenOf("server-1"), "owned-token-bbbbbbbbbbbbbbbbbbb");

    // Once the server is no longer listed it leaves the device manager: no connection stays behind.
    accounts_->script("/api/resources.xml", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    refreshAndWait();
    manager->scheduler()->scheduleSync([] {});
    EXPECT_TRUE(manager->devices().empty());
}

// A plain connection that is also the plain twin of a secure one in the service's domain is
// stored once: the list is a set of ways to reach the device, not a tally.
TEST_F(PublishedResourcesTest, AConnectionListedTwiceIsStoredOnce) {
    accounts_->script("/api/resources.xml", ScriptedAnswer(200, R"(<MediaContainer size="1">
  <Device name="Den" clientIdentifier="server-1" provides="server" owned="1" accessToken="den-token-aaaaaaaaaaaaaaaaaaaa">
    <Connection protocol="https" address="10.0.0.5" port="32400" uri="https://10-0-0-5.abc.direct.vorn.test:32400" relay="0"/>
    <Connection protocol="http" address="10.0.0.5" port="32400" uri="http://10.0.0.5:32400" relay="0"/>
  </Device>
</MediaContainer>)"));
    refreshAndWait();
    auto stored = resources_->connectionDescriptorsForDeviceWithDescriptor(descriptor("server-1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);
    EXPECT_EQ(describe(*stored).size(), 3u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("containsObject"), std::string::npos) << line;
}
