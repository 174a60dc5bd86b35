#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/webserver/VNKWebServer.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>

namespace vorn::test {
namespace {

class LocalOnlyPlayer : public VNKPlayer {
public:
    VN_CLASS(LocalOnlyPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    bool isLocalPlayer() const override { return true; }
    static std::shared_ptr<LocalOnlyPlayer> make() {
        auto player = std::make_shared<LocalOnlyPlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("local", "local", VNKDeviceKind::Player, VNKDeviceType::Standard), nullptr,
            plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }
};

struct Settings : VNKDeviceManagerSettings {
    std::atomic<bool> allowRemoteControl{false};
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override {
        return platform::foundation::Value(keyPath == VNKAllowRemoteControlSettingKeyPath && allowRemoteControl.load());
    }
    void observeSettingsWithKeyPaths(const std::vector<std::string>&, std::function<void()> block) override { block(); }
};

// Records what reaches it and answers as told.
struct Router : VNKRemoteControlRouter {
    bool processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(const std::vector<std::string>& components,
                                                                                     const platform::foundation::Dictionary&,
                                                                                     const platform::foundation::Dictionary&,
                                                                                     const std::optional<std::string>& sender,
                                                                                     VNKRemoteControlCommandResponse& response) override {
        std::lock_guard lock(mutex);
        seen.push_back(components);
        senders.push_back(sender.value_or("(none)"));
        if (!succeed) {
            response.error = platform::Error::make(kRemoteControlRouterErrorDomain, 1);
            return false;
        }
        response.hasData = true;
        response.data = "<Response code=\"200\"/>";
        response.contentType = "text/xml";
        return true;
    }
    std::mutex mutex;
    bool succeed = false;
    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> senders;
};

class PlayerWebRoutesTest : public StorageTest {
protected:
    PlayerWebRoutesTest() {
        auto local = LocalOnlyPlayer::make();
        auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        manager = vn::make<VNKPlayerManager>("Player", storage, nullptr, router, std::vector<std::shared_ptr<VNKResourceController>>{},
                                             nullptr, local, nullptr, nullptr, nullptr);
        manager->setServiceAdvertizerSettings(settings);
        VNKLocalPorts ports;
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        server =
            VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
        server->addRequestHandler(manager->webRequestHandler());
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        platform::ErrorPtr error;
        EXPECT_TRUE(server->startWithOptions(options, &error));
    }
    ~PlayerWebRoutesTest() override {
        server->stop();
        manager->scheduler()->scheduleSync([] {});
    }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<Router> router = std::make_shared<Router>();
    std::shared_ptr<VNKPlayerManager> manager;
    std::shared_ptr<VNKWebServer> server;
};

TEST_F(PlayerWebRoutesTest, PlayerCommandsAreRefusedWhileRemoteControlIsOffAndRoutedWhileOn) {
    httplib::Client client("127.0.0.1", server->port());
    auto refused = client.Get("/player/nosuch/thing?X-Vorn-Client-Identifier=abc");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(router->seen.empty());

    settings->allowRemoteControl = true;
    auto failed = client.Get("/player/playback/play");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 400);
    EXPECT_NE(failed->body.find("Error processing player command"), std::string::npos);

    router->succeed = true;
    auto answered = client.Get("/player/playback/play?commandID=3");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, "<Response code=\"200\"/>");
    std::lock_guard lock(router->mutex);
    ASSERT_EQ(router->seen.size(), 2u);
    EXPECT_EQ(router->seen[1], (std::vector<std::string>{"/", "player", "playback", "play"}));
    EXPECT_EQ(router->senders[1], "127.0.0.1");  // the host, without the port
}

TEST_F(PlayerWebRoutesTest, TimelinePostsNeedAKnownPlayerAndOtherMethodsMissBothRoutes) {
    httplib::Client client("127.0.0.1", server->port());
    auto unknown = client.Post("/:/timeline?X-Vorn-Client-Identifier=abc", "<MediaContainer/>", "text/xml");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 500);
    EXPECT_NE(unknown->body.find("Client identifier not recognized"), std::string::npos);
    settings->allowRemoteControl = true;
    // A POST to a player path is no command.
    auto posted = client.Post("/player/playback/play", "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
    std::lock_guard lock(router->mutex);
    EXPECT_TRUE(router->seen.empty());
}

}  // namespace
}  // namespace vorn::test
