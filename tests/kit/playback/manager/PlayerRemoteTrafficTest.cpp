// Remote-control traffic end to end: timeline posts of a listed remote player on a real loopback
// web server, pub/sub commands from the account service's channel with their replies, and the
// player list that keeps the listed players in use.

#include "kit/model/VNKEventSourceMessages.h"
#include "kit/playback/manager/VNKPlayerListController.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/servers/VNKRemotePlayer.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace vorn::test {
namespace {

struct RemoteControlSetting : VNKDeviceManagerSettings {
    std::atomic<bool> allowRemoteControl{true};
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override {
        return platform::foundation::Value(keyPath == VNKAllowRemoteControlSettingKeyPath && allowRemoteControl.load());
    }
    void observeSettingsWithKeyPaths(const std::vector<std::string>&, std::function<void()> block) override { block(); }
};

// Handles a command only when it names the player it is for, and answers without data.
struct TargetedRouter : VNKRemoteControlRouter {
    bool processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(const std::vector<std::string>& components,
                                                                                     const platform::foundation::Dictionary&,
                                                                                     const platform::foundation::Dictionary& headers,
                                                                                     const std::optional<std::string>&,
                                                                                     VNKRemoteControlCommandResponse& response) override {
        std::lock_guard lock(mutex);
        seen.push_back(components);
        const auto target = headers.objectForKey("X-Vorn-Target-Client-Identifier");
        if (!target.string()) {
            response.error = platform::Error::make(kRemoteControlRouterErrorDomain, 1);
            return false;
        }
        return true;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    std::mutex mutex;
    std::vector<std::vector<std::string>> seen;
};

// The kit's own devices, except "stuck": a player made without a connection manager, which has
// nothing to connect over.
struct Devices : VNKDeviceProvider {
    std::shared_ptr<VNKDeviceBase> deviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) override {
        if (descriptor->identifier() == std::optional<std::string>("stuck"))
            return std::make_shared<VNKRemotePlayerStandIn>(nullptr, descriptor, nullptr);
        return components->deviceWithDescriptor(descriptor);
    }
    std::shared_ptr<VNKDeviceComponentFactory> components;
};

struct ListDelegate : VNKPlayerListControllerDelegate {
    void playerListControllerDidUpdatePlayers(VNKPlayerListController&) override { ++updates; }
    int updates = 0;
};

class PlayerRemoteTrafficTest : public CloudTest {
protected:
    PlayerRemoteTrafficTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        platform::net::URLSessionConfiguration configuration;
        configuration.certificateAuthorityFile = pki_->rootPath();
        configuration.connectTo.insert(accounts_->connectTo());
        configuration.connectTo.insert({"pubsub.vorn.test:443", "127.0.0.1:" + std::to_string(accounts_->port())});
        components_->setSessionConfiguration(configuration);
        devices->components = components_;
    }
    ~PlayerRemoteTrafficTest() override {
        if (server) server->stop();
        if (auto events = cloud_ ? cloud_->server()->eventSourceManager() : nullptr) events->closeChannel();
        if (players) players->scheduler()->scheduleSync([] {});
        drainMainQueue();
    }

    void makePlayers(std::shared_ptr<VNKCloudDevice> cloud = nullptr) {
        auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        players = vn::make<VNKPlayerManager>("Player", storage, nullptr, router, std::vector<std::shared_ptr<VNKResourceController>>{},
                                             devices, HomePlayer::make(), nullptr, nullptr, cloud);
        players->setServiceAdvertizerSettings(settings);
    }

    void startServer() {
        VNKLocalPorts ports;
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        server =
            VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
        server->addRequestHandler(players->webRequestHandler());
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        platform::ErrorPtr error;
        ASSERT_TRUE(server->startWithOptions(options, &error));
    }

    std::shared_ptr<VNKDeviceBase> addPlayer(const std::string& identifier) {
        auto connection =
            VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability::Any, "127.0.0.1", 9, std::nullopt, false);
        players->addConnectionDescriptorForDeviceWithDescriptor(
            connection, std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Player, VNKDeviceType::Standard));
        return players->deviceWithIdentifier(identifier);
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    // Posts from `from` on another thread while the main queue runs, since the route answers
    // from the player's activation, which completes on the main thread.
    Answer postTimeline(const std::string& from, const std::string& target, const httplib::Headers& headers, const std::string& body) {
        const int port = server->port();
        auto answer = std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            client.set_interface(from);
            client.set_read_timeout(30, 0);
            auto result = client.Post(target.c_str(), headers, body, "text/xml");
            return result ? Answer{result->status, result->body} : Answer{-1, httplib::to_string(result.error())};
        });
        EXPECT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    std::shared_ptr<RemoteControlSetting> settings = std::make_shared<RemoteControlSetting>();
    std::shared_ptr<TargetedRouter> router = std::make_shared<TargetedRouter>();
    std::shared_ptr<Devices> devices = std::make_shared<Devices>();
    std::shared_ptr<VNKPlayerManager> players;
    std::shared_ptr<VNKWebServer> server;
};

std::optional<int64_t> storedCommandID(const std::shared_ptr<VNKDeviceBase>& player) {
    auto connection = std::dynamic_pointer_cast<VNKTimelineContainerReceiver>(player->activeConnection());
    auto container = connection ? connection->lastTimelineContainer() : nullptr;
    if (!container || !container->commandID) return std::nullopt;
    return std::stoll(*container->commandID);
}

std::string timeline(int commandID) {
    return "<MediaContainer commandID=\"" + std::to_string(commandID) +
           "\"><Timeline type=\"video\" state=\"playing\" time=\"1000\"/></MediaContainer>";
}

TEST_F(PlayerRemoteTrafficTest, TimelinePostsUpdateTheListedPlayerOnlyFromItsHostAndWithXML) {
    makePlayers();
    // Short, so the answered posts' limits pass within the test, after the server is gone.
    players->setTimelineActivationTimeout(0.3);
    startServer();
    auto player = addPlayer("abc");
    ASSERT_TRUE(player);
    struct Case {
        const char* what;
        std::string from;
        bool identifierAsHeader;
        std::string body;
        int status;
        std::optional<int64_t> stored;  // the command of the timeline the connection holds after
    };
    const Case cases[] = {
        {"from the player's host", "127.0.0.1", false, timeline(1), 200, 1},
        {"from another loopback address", "127.0.0.2", false, timeline(2), 403, 1},
        {"empty body", "127.0.0.1", false, "", 400, 1},
        {"not XML", "127.0.0.1", false, "playing at 1000", 400, 1},
        {"identifier as a header", "127.0.0.1", true, timeline(3), 200, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers;
        std::string target = "/:/timeline";
        if (c.identifierAsHeader) {
            headers.emplace("X-Vorn-Client-Identifier", "abc");
        } else {
            target += "?X-Vorn-Client-Identifier=abc";
        }
        auto answer = postTimeline(c.from, target, headers, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 400) {
            EXPECT_NE(answer.body.find("Unable to parse body XML"), std::string::npos) << answer.body;
        }
        EXPECT_EQ(storedCommandID(player), c.stored);
    }
    // A bad body is logged by its size only.
    EXPECT_EQ(log.count("playing at 1000"), 0u);
    EXPECT_EQ(log.count("(15 bytes)"), 1u);

    // The limits of answered posts pass quietly, and hold nothing of the server stopped and
    // released meanwhile: timers keep firing after them.
    server->stop();
    server.reset();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    platform::dispatch::DispatchQueue::global()->after(0.6, [fired] { *fired = true; });
    ASSERT_TRUE(pumpUntil([&] { return fired->load(); }));
    EXPECT_EQ(log.count("Timed out waiting for the player"), 0u);
}

// Its activation fails at once, so the post is answered then, not at the limit of the wait.
TEST_F(PlayerRemoteTrafficTest, ATimelineForAPlayerWithNothingToConnectOverIsAnsweredAtOnce) {
    makePlayers();
    players->setTimelineActivationTimeout(30);
    startServer();
    ASSERT_TRUE(addPlayer("stuck"));
    const auto started = std::chrono::steady_clock::now();
    auto answer = postTimeline("127.0.0.1", "/:/timeline?X-Vorn-Client-Identifier=stuck", {}, timeline(1));
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_NE(answer.body.find("Unable to connect to player"), std::string::npos) << answer.body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(log.count("Timed out waiting for the player stuck"), 0u);
}

TEST_F(PlayerRemoteTrafficTest, PubSubCommandsAreRoutedAndAnsweredOnlyOnTheAccountServicesOwnPaths) {
    auto cloud = makeCloud();
    controllers_->controller = vn::make<FakeAccountController>(manager);
    cloud->server()->setEventSourceManager(components_->eventSourceManagerForServer(cloud->server()));
    auto events = cloud->server()->eventSourceManager();
    makePlayers(cloud);
    cloud->setAccountController(controller);
    signIn(42);
    ASSERT_TRUE(pumpUntil([&] { return events->isOpen() && accounts_->openEventStreams("/sub/eventsource/") == 1; }));

    // Without a target the message carries no command element.
    auto send = [&](const std::string& endpoint, const std::optional<std::string>& target) {
        const std::string command = target ? "<Command path='/player/playback/pause' commandID='9'" + *target + "/>" : "";
        accounts_->sendEvent("/sub/eventsource/",
                             "<Message command='processRemoteControlCommand' replyEndpoint='" + endpoint + "'>" + command + "</Message>");
    };
    auto replies = [&] {
        std::vector<RecordedRequest> found;
        for (const auto& request : accounts_->requests())
            if (request.method == "POST") found.push_back(request);
        return found;
    };

    struct Case {
        const char* what;
        std::optional<std::string> target;
        std::string endpoint;
        const char* code;
        const char* status;  // nullptr: any
    };
    const Case answered[] = {
        {"no client identifier", "", "/reply/1", "400", nullptr},
        {"the router answers without data", " clientIdentifier='player-1'", "/reply/2", "200", "Ok"},
        // The controller waits for an answer whatever it sent.
        {"no command at all", std::nullopt, "/reply/0", "400", nullptr},
    };
    for (const Case& c : answered) {
        SCOPED_TRACE(c.what);
        const size_t before = replies().size();
        send(c.endpoint, c.target);
        ASSERT_TRUE(pumpUntil([&] { return replies().size() == before + 1; }));
        auto reply = replies().back();
        EXPECT_EQ(reply.path, c.endpoint);
        auto document = platform::foundation::XMLDocument::documentWithXMLString(reply.body, nullptr);
        auto root = document.rootElement();
        EXPECT_EQ(root.name(), "Response") << reply.body;
        EXPECT_EQ(root.attributeForName("code"), std::optional<std::string>(c.code)) << reply.body;
        if (c.status) {
            EXPECT_EQ(root.attributeForName("status"), std::optional<std::string>(c.status)) << reply.body;
        }
    }

    // Endpoints that name another host: the command runs, its reply goes nowhere.
    for (const char* endpoint : {"https://evil.test/x", "//evil.test/x", "/\\evil.test/x"}) send(endpoint, " clientIdentifier='player-1'");
    ASSERT_TRUE(pumpUntil([&] { return log.count("Dropped the reply to PubSub command") == 3; }));
    EXPECT_EQ(router->count(), 6u);

    // Remote control off: neither routed nor answered.
    settings->allowRemoteControl = false;
    send("/reply/3", " clientIdentifier='player-1'");
    // Dropped as it arrives; the log tells when it has.
    ASSERT_TRUE(pumpUntil([&] { return log.count("remote control is disabled") == 1; }));
    settings->allowRemoteControl = true;
    send("/reply/4", " clientIdentifier='player-1'");
    ASSERT_TRUE(pumpUntil([&] { return replies().size() == 4; }));
    std::vector<std::string> paths;
    for (const auto& reply : replies()) paths.push_back(reply.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/reply/1", "/reply/2", "/reply/0", "/reply/4"}));
    EXPECT_EQ(router->count(), 7u);
}

TEST_F(PlayerRemoteTrafficTest, ThePlayerListKeepsListedPlayersInUseAndTellsItsDelegateOfChanges) {
    makePlayers();
    auto first = addPlayer("first");
    ASSERT_TRUE(first);
    ASSERT_TRUE(drainMainQueue());
    auto list = vn::make<VNKPlayerListController>(players);
    auto delegate = std::make_shared<ListDelegate>();
    // Under a sanitizer on a busy machine a device change takes longer than the usual wait.
    auto pumpUntil = [](const std::function<bool()>& done) {
        return platform::dispatch::RunLoop::main().runUntil(done, std::chrono::seconds(30));
    };
    list->setDelegate(delegate);
    // Activity changes reach the connection manager on its own queue: read it once that has run.
    auto inUse = [](const std::shared_ptr<VNKDeviceBase>& device) {
        auto connections = device->connectionManager();
        connections->scheduler()->scheduleSync([] {});
        return connections->activityCount();
    };

    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(inUse(first), 0) << "nothing until a refresh or a device change";
    EXPECT_EQ(delegate->updates, 0);

    list->refresh();
    EXPECT_EQ(inUse(first), 1);

    auto second = addPlayer("second");
    ASSERT_TRUE(second);
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 1; }));
    EXPECT_EQ(inUse(second), 1);
    EXPECT_EQ(inUse(first), 1) << "restarted, not held twice";

    auto connection = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", 9, std::nullopt, false);
    players->removeConnectionDescriptorForDeviceWithDescriptor(
        connection, std::make_shared<VNKDeviceDescriptor>("second", "second", VNKDeviceKind::Player, VNKDeviceType::Standard));
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 2; }));
    EXPECT_EQ(inUse(second), 0);
    EXPECT_EQ(inUse(first), 1);

    // A selection change only tells.
    list->setSelectedPlayer(first);
    ASSERT_TRUE(pumpUntil([&] { return players->selectedDevice() == first && !players->isSwitchingPlayer(); }));
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates >= 3; }));
    EXPECT_EQ(inUse(second), 0);
}

}  // namespace
}  // namespace vorn::test
