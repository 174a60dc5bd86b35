#include "kit/servermanager/VNKProxiedResourceManager.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientResourceManager.h"
#include "kit/servermanager/VNKTransientServerFactory.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/runtime/Idioms.h"
#include "platform/security/Keychain.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vorn::test;

namespace {

// What a resource manager announced, as "+id host:port" and "-id host:port", in order.
struct AnnouncementLog : VNKResourceControllerDelegate {
    void resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                             const VNKDeviceDescriptorPtr& d) override {
        record("+", *c, *d);
    }
    void resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController&, const VNKConnectionDescriptorPtr& c,
                                                                                const VNKDeviceDescriptorPtr& d) override {
        record("-", *c, *d);
    }
    void record(const char* sign, const VNKConnectionDescriptor& c, const VNKDeviceDescriptor& d) {
        std::lock_guard lock(mutex);
        lines.push_back(sign + d.identifier().value_or("?") + " " + c.host().value_or("?") + ":" + std::to_string(c.port()));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

using Clients = std::vector<FakeMediaServer::Client>;

// A server manager fed by a transient manager, a proxied manager following its selection, and
// the factory over both, as the app wires them.
class ProxiedAndTransientTest : public ServerTest {
protected:
    ProxiedAndTransientTest() {
        transient_ = VNKTransientResourceManager::initWithAccountController(accounts_);
        auto transientController = vn::make<VNKResourceController>(transient_, VNKDeviceKind::Server);
        servers_ = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{transientController}, components_, nullptr, nullptr, nullptr);
        proxied_ = VNKProxiedResourceManager::initWithServerManager(servers_, "this-phone");
        players_ = vn::make<VNKResourceController>(proxied_, VNKDeviceKind::Player);
        players_->setDelegate(playerLog_);
        serverFactory_ = vn::make<VNKTransientServerFactory>(servers_, tokens_, transient_);
    }
    ~ProxiedAndTransientTest() override {
        servers_->saveScheduler()->scheduleSync([] {});
    }

    VNKDeviceManager::DevicePtr add(const FakeService& service, const std::string& identifier) {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        servers_->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()), descriptor);
        return servers_->deviceWithIdentifier(identifier);
    }
    void select(const VNKDeviceManager::DevicePtr& device) {
        bool done = false;
        servers_->selectDevice(device, VNKDeviceSelectionReason::Picker, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Waits for the answer to the server's n-th client-list request to have been applied.
    bool fetched(const FakeService& service, size_t n) {
        return pumpUntil([&] { return countOf(service, "/clients") >= n && !proxied_->isRefreshing(); });
    }
    std::vector<std::string> players() {
        std::vector<std::string> ids;
        for (const auto& device : proxied_->allDeviceDescriptors()) ids.push_back(device->identifier().value_or("?"));
        return ids;
    }
    // Transient servers sit on loopback ports nothing listens on: the server manager may select
    // and test them, and nothing must leave the machine.
    std::shared_ptr<VNKServerDevice> ask(const std::string& identifier, std::optional<std::string> name, int64_t port,
                                         std::optional<std::string> token = std::nullopt) {
        std::shared_ptr<VNKServerDevice> answer;
        int calls = 0;
        serverFactory_->transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
            identifier, std::move(name), "127.0.0.1", "", port, false, std::move(token), [&](const auto& server) {
                answer = server;
                ++calls;
            });
        EXPECT_EQ(calls, 1);
        return answer;
    }
    static VNKConnectionDescriptorPtr transientAt(int64_t port, VNKConnectionSource source = VNKConnectionSource::Transient) {
        return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, source, VNKConnectionMethod::Direct, VNKConnectionAvailability::Any,
                                               "127.0.0.1", port, std::nullopt, false);
    }

    std::shared_ptr<FakeAccountController> accounts_ = vn::make<FakeAccountController>(manager);
    std::shared_ptr<platform::security::InMemoryKeychainBackend> keychain_ =
        std::make_shared<platform::security::InMemoryKeychainBackend>();
    std::shared_ptr<VNKTokenManager> tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", keychain_);
    std::shared_ptr<VNKTransientResourceManager> transient_;
    std::shared_ptr<VNKServerManager> servers_;
    std::shared_ptr<VNKProxiedResourceManager> proxied_;
    std::shared_ptr<VNKResourceController> players_;
    std::shared_ptr<AnnouncementLog> playerLog_ = std::make_shared<AnnouncementLog>();
    std::shared_ptr<VNKTransientServerFactory> serverFactory_;
};

}  // namespace

// Each answer of the selected server's client list, applied in turn: this app is never a
// player, a moved player gets its new address before it loses the old one, players no longer
// listed go, and a failed answer changes nothing.
TEST_F(ProxiedAndTransientTest, ClientListsAreAppliedInOrderWithoutThisApp) {
    struct Step {
        const char* name;
        Clients clients;
        int status;
        std::vector<std::string> announced;
        std::vector<std::string> players;
    };
    const Clients first{{"alpha", "Alpha", "10.0.0.2"}, {"this-phone", "Me", "10.0.0.7"}, {"beta", "Beta", "10.0.0.3"}};
    const Clients moved{{"alpha", "Alpha", "10.0.0.9"}, {"this-phone", "Me", "10.0.0.7"}, {"gamma", "Gamma", "10.0.0.4"}};
    const Clients twice{{"alpha", "Alpha", "10.0.0.2"}, {"alpha", "Alpha", "10.0.0.5"}};
    const Step steps[] = {
        {"first list", first, 200, {"+alpha 10.0.0.2:32500", "+beta 10.0.0.3:32500"}, {"alpha", "beta"}},
        {"same list again", first, 200, {}, {"alpha", "beta"}},
        {"moved, added and gone",
         moved,
         200,
         {"+alpha 10.0.0.9:32500", "-alpha 10.0.0.2:32500", "+gamma 10.0.0.4:32500", "-beta 10.0.0.3:32500"},
         {"alpha", "gamma"}},
        {"failed answer", {}, 500, {}, {"alpha", "gamma"}},
        {"empty list", {}, 200, {"-alpha 10.0.0.9:32500", "-gamma 10.0.0.4:32500"}, {}},
        // A player the server sees on two addresses keeps both, and the same list again is no news.
        {"listed twice", twice, 200, {"+alpha 10.0.0.2:32500", "+alpha 10.0.0.5:32500"}, {"alpha"}},
        {"listed twice again", twice, 200, {}, {"alpha"}},
    };
    FakeMediaServer den(std::nullopt, "den");
    den.scriptClients(steps[0].clients);
    // The first server is selected on sight (nobody is signed in), which fetches its clients.
    add(den, "den");
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        if (i > 0) {
            if (step.status == 200)
                den.scriptClients(step.clients);
            else
                den.script("/clients", ScriptedAnswer(step.status, ""));
            proxied_->refresh();
        }
        ASSERT_TRUE(fetched(den, i + 1)) << step.name;
        EXPECT_EQ(playerLog_->taken(), step.announced) << step.name;
        EXPECT_EQ(players(), step.players) << step.name;
    }
    // Players reached through the server, as the server sees them.
    den.scriptClients(first);
    proxied_->refresh();
    ASSERT_TRUE(fetched(den, std::size(steps) + 1));
    auto alpha = proxied_->allDeviceDescriptors().at(0);
    EXPECT_EQ(alpha->name(), "Alpha");
    EXPECT_EQ(alpha->type(), VNKDeviceType::Standard);
    auto connections = proxied_->connectionDescriptorsForDeviceWithDescriptor(alpha);
    ASSERT_TRUE(connections && connections->size() == 1);
    EXPECT_TRUE(connections->at(0)->isEqualToConnectionDescriptor(
        *VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Proxy, VNKConnectionMethod::Proxied,
                                         VNKConnectionAvailability::Any, "10.0.0.2", 32500, std::nullopt, false)));
}

// Selecting another server empties the list before the new server's clients arrive; an answer
// the previous server gives after the change is dropped and the new server is asked instead.
TEST_F(ProxiedAndTransientTest, ASelectionChangeEmptiesThenRefillsTheList) {
    struct Case {
        double denDelay;
        bool waitForDen;  // else the selection moves on while the den's answer is on its way
        std::vector<std::string> announced;
    };
    const Case cases[] = {
        {0,
         true,
         {"+alpha 10.0.0.2:32500", "+beta 10.0.0.3:32500", "-alpha 10.0.0.2:32500", "-beta 10.0.0.3:32500", "+gamma 10.0.0.5:32500"}},
        {1.0, false, {"+gamma 10.0.0.5:32500"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        FakeMediaServer den(std::nullopt, "den-" + std::to_string(i)), attic(std::nullopt, "attic-" + std::to_string(i));
        den.scriptClients({{"alpha", "Alpha", "10.0.0.2"}, {"beta", "Beta", "10.0.0.3"}}, c.denDelay);
        attic.scriptClients({{"gamma", "Gamma", "10.0.0.5"}});
        auto first = add(den, den.machineIdentifier());
        auto second = add(attic, attic.machineIdentifier());
        select(first);
        if (c.waitForDen)
            ASSERT_TRUE(fetched(den, 1));
        else
            ASSERT_TRUE(pumpUntil([&] { return countOf(den, "/clients") == 1; }));
        select(second);
        ASSERT_TRUE(pumpUntil([&] { return players() == std::vector<std::string>{"gamma"} && !proxied_->isRefreshing(); }));
        EXPECT_EQ(playerLog_->taken(), c.announced);
        EXPECT_EQ(countOf(attic, "/clients"), 1u);
        // Without a selected server nothing is fetched and the list stays empty.
        select(nullptr);
        ASSERT_TRUE(pumpUntil([&] { return players().empty(); }));
        EXPECT_EQ(playerLog_->taken(), std::vector<std::string>{"-gamma 10.0.0.5:32500"});
        proxied_->refresh();
        EXPECT_TRUE(players().empty());
        EXPECT_FALSE(proxied_->isRefreshing());
        servers_->removeConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", den.port()), first->deviceDescriptor());
        servers_->removeConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", attic.port()), second->deviceDescriptor());
    }
}

// At launch a server is selected on the first address known for it, often before one that
// answers: the client list asked then fails at once, and is asked again once the server
// connects. A manager made after the selection asks the selected server too.
TEST_F(ProxiedAndTransientTest, TheClientsOfAServerSelectedBeforeItConnectsAreFetchedOnceItDoes) {
    FakeMediaServer den(std::nullopt, "den");
    den.scriptClients({{"alpha", "Alpha", "10.0.0.2"}});
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("den", "den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    // A relayed address is not tried while relaying is not allowed: the round ends at once.
    auto relayed = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Published, VNKConnectionMethod::Relayed,
                                                   VNKConnectionAvailability::Any, "127.0.0.1", 1, std::nullopt, false);
    servers_->addConnectionDescriptorForDeviceWithDescriptor(relayed, descriptor);
    ASSERT_TRUE(pumpUntil([&] { return log.count("Couldn't fetch the selected server's clients") == 1 && !proxied_->isRefreshing(); }));
    EXPECT_TRUE(players().empty());
    servers_->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", den.port(), den.secure()), descriptor);
    ASSERT_TRUE(pumpUntil([&] { return players() == std::vector<std::string>{"alpha"} && !proxied_->isRefreshing(); }));
    EXPECT_EQ(countOf(den, "/clients"), 1u);

    auto late = VNKProxiedResourceManager::initWithServerManager(servers_, "this-phone");
    ASSERT_TRUE(pumpUntil([&] { return countOf(den, "/clients") == 2 && !late->isRefreshing() && !late->allDeviceDescriptors().empty(); }));
    EXPECT_EQ(late->allDeviceDescriptors().at(0)->identifier(), "alpha");
}

// A known transient server is answered as it is; a new one is kept apart from the ordinary
// servers, named by its identifier when nameless, and its token is stored as transient.
TEST_F(ProxiedAndTransientTest, TheFactoryFindsOrMakesTransientServers) {
    auto lake = ask("lake", std::nullopt, 1, "lake-token");
    ASSERT_TRUE(lake);
    EXPECT_EQ(lake->deviceDescriptor()->name(), "lake");
    EXPECT_EQ(ask("lake", "Other Lake", 2, "other-token"), lake);
    auto connections = transient_->connectionDescriptorsForDeviceWithDescriptor(lake->deviceDescriptor());
    ASSERT_TRUE(connections && connections->size() == 1);
    EXPECT_TRUE(connections->at(0)->isEqualToConnectionDescriptor(*transientAt(1)));
    // The server keeps its first connection but takes the latest token it is named with.
    EXPECT_EQ(tokens_->tokenForDeviceWithDescriptorTransient(lake->deviceDescriptor(), true), "other-token");
    EXPECT_FALSE(tokens_->tokenForDeviceWithDescriptorTransient(lake->deviceDescriptor(), false));

    auto pond = ask("pond", "Pond", 3);
    ASSERT_TRUE(pond);
    EXPECT_EQ(pond->deviceDescriptor()->name(), "Pond");
    EXPECT_EQ(servers_->transientDevices(), (std::vector<VNKDeviceManager::DevicePtr>{lake, pond}));
    EXPECT_TRUE(servers_->devices().empty());
    EXPECT_FALSE(servers_->deviceWithIdentifier("lake"));

    // Without a server manager listening nothing is made: the caller hears so after the assertion.
    auto unheard = vn::make<VNKTransientServerFactory>(servers_, tokens_, VNKTransientResourceManager::initWithAccountController(nullptr));
    int calls = 0;
    unheard->transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler("sea", std::nullopt, "127.0.0.1", "", 4, false,
                                                                                      std::nullopt, [&](const auto& server) {
                                                                                          EXPECT_FALSE(server);
                                                                                          ++calls;
                                                                                      });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.count("Registering a transient resource should create a corresponding server object"), 1u);
}

// A server named with a token that the keychain cannot keep (its folder blocked by a file) would be
// refused every request: none is made, and the caller hears so.
TEST_F(ProxiedAndTransientTest, ATransientServerWhoseTokenCannotBeStoredIsNotMade) {
    const std::string blocked = (std::filesystem::temp_directory_path() / ("vorn-blocked-keychain-" + std::to_string(::getpid()))).string();
    std::ofstream(blocked) << "not a folder";
    tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::FileKeychainBackend>(blocked + "/items"));
    serverFactory_ = vn::make<VNKTransientServerFactory>(servers_, tokens_, transient_);
    auto lake = ask("lake", std::nullopt, 1, "lake-token");
    std::filesystem::remove(blocked);
    EXPECT_EQ(lake, nullptr);
    EXPECT_TRUE(servers_->transientDevices().empty());
}

// A device keeps one transient connection, the latest, and the server manager keeps the same
// server throughout; a connection of another source is reported and still registered.
TEST_F(ProxiedAndTransientTest, RegisteringAgainKeepsOnlyTheLatestConnection) {
    auto announced = std::make_shared<AnnouncementLog>();
    auto watcher = vn::make<VNKResourceController>(transient_, VNKDeviceKind::Server);
    watcher->setDelegate(announced);
    auto device = std::make_shared<VNKDeviceDescriptor>("lake", "Lake", VNKDeviceKind::Server, VNKDeviceType::Standard);
    struct Step {
        const char* name;
        VNKConnectionSource source;
        int64_t port;
        std::vector<std::string> announced;
        size_t assertions;
    };
    const Step steps[] = {
        {"first", VNKConnectionSource::Transient, 1, {"+lake 127.0.0.1:1"}, 0},
        {"moved", VNKConnectionSource::Transient, 2, {"+lake 127.0.0.1:2", "-lake 127.0.0.1:1"}, 0},
        {"same again", VNKConnectionSource::Transient, 2, {}, 0},
        {"not transient", VNKConnectionSource::Manual, 3, {"+lake 127.0.0.1:3", "-lake 127.0.0.1:2"}, 1},
    };
    VNKDeviceManager::DevicePtr server;
    for (const auto& step : steps) {
        int completions = 0;
        transient_->registerTransientResourceWithDeviceDescriptorConnectionDescriptorCompletionHandler(
            device, transientAt(step.port, step.source), [&] { ++completions; });
        EXPECT_EQ(completions, 1) << step.name;
        EXPECT_EQ(announced->taken(), step.announced) << step.name;
        EXPECT_EQ(log.count("connectionDescriptor.source == VNKConnectionSourceTransient"), step.assertions) << step.name;
        auto connections = transient_->connectionDescriptorsForDeviceWithDescriptor(device);
        ASSERT_TRUE(connections && connections->size() == 1) << step.name;
        EXPECT_EQ(connections->at(0)->port(), step.port) << step.name;
        if (step.source != VNKConnectionSource::Transient) continue;
        auto found = servers_->deviceWithIdentifierTransient("lake", true);
        ASSERT_TRUE(found) << step.name;
        if (!server) server = found;
        EXPECT_EQ(found, server) << step.name;
        EXPECT_EQ(found->connectionManager()->numberOfConnections(), 1u) << step.name;
    }
}

TEST_F(ProxiedAndTransientTest, ChangingTheAccountRemovesEveryTransientServer) {
    ASSERT_TRUE(ask("lake", std::nullopt, 1));
    ASSERT_TRUE(ask("pond", std::nullopt, 2));
    FakeMediaServer den(std::nullopt, "den");
    auto ordinary = add(den, "den");
    signIn(5);
    EXPECT_TRUE(servers_->transientDevices().empty());
    EXPECT_TRUE(transient_->allDeviceDescriptors().empty());
    EXPECT_EQ(servers_->devices(), (std::vector<VNKDeviceManager::DevicePtr>{ordinary}));
    // A new account starts from nothing and can make them again.
    EXPECT_TRUE(ask("lake", std::nullopt, 1));
}
