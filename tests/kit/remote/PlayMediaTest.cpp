// "playMedia" from a controller reaches this device's own local player: the handler finds the
// named server (a server this app knows keeps its own connection), fetches the item and the
// local player builds its queue and starts its engine.

#include "kit/model/VNKMetadata.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientResourceManager.h"
#include "kit/servermanager/VNKTransientServerFactory.h"
#include "kit/servers/VNKTokenManager.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/security/Keychain.h"
#include "tests/kit/remote/CompanionTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

std::string film(const std::string& ratingKey, const std::string& title) {
    return R"(<MediaContainer size="1"><Video ratingKey=")" + ratingKey + R"(" key="/library/metadata/)" + ratingKey +
           R"(" type="movie" title=")" + title +
           R"("><Media id="1" duration="100000"><Part id="11" key="/library/parts/11/file.mp4" )"
           R"(duration="100000"/></Media></Video></MediaContainer>)";
}

class PlayMediaTest : public ServerTest {
protected:
    PlayMediaTest() {
        // Set before the known server's connection is first tested, on another thread.
        sources_->tokens["known-server"] = "owner-token";
        transient_ = VNKTransientResourceManager::initWithAccountController(accounts_);
        serverManager_ = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{vn::make<VNKResourceController>(transient_, VNKDeviceKind::Server)},
            components_, nullptr, nullptr, nullptr);
        provider_ = vn::make<VNKRemoteControlServerProvider>(serverManager_, nullptr,
                                                             vn::make<VNKTransientServerFactory>(serverManager_, tokens_, transient_));
        player_ = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("receiver-id", "Kitchen"), nullptr,
                                         plainQueueGroup(), vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr),
                                         vn::make<VNKAirPlayManager>());
        player_->setPlaybackEnginesFromArray({audio_, image_, video_});
        receiver_ = std::make_unique<CompanionReceiver>(
            player_, VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), provider_);
        known_.script("/library/metadata/1", ScriptedAnswer(200, film("1", "Known")));
        elsewhere_.script("/library/metadata/1", ScriptedAnswer(200, film("1", "Elsewhere")));
        serverManager_->addConnectionDescriptorForDeviceWithDescriptor(
            vornDescriptor("127.0.0.1", known_.port()),
            std::make_shared<VNKDeviceDescriptor>("known-server", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
    }
    ~PlayMediaTest() override {
        receiver_.reset();
        serverManager_->saveScheduler()->scheduleSync([] {});
        drainMainQueue();
    }

    std::shared_ptr<FakeAccountController> accounts_ = vn::make<FakeAccountController>(manager);
    std::shared_ptr<VNKTokenManager> tokens_ =
        vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::InMemoryKeychainBackend>());
    std::shared_ptr<VNKTransientResourceManager> transient_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKRemoteControlServerProvider> provider_;
    std::shared_ptr<RecordingEngine> video_ = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<RecordingEngine> audio_ = vn::make<RecordingEngine>(VNKContentTypeAudio);
    std::shared_ptr<RecordingEngine> image_ = vn::make<RecordingEngine>(VNKContentTypeImage);
    std::shared_ptr<VNKLocalPlayer> player_;
    std::unique_ptr<CompanionReceiver> receiver_;
    FakeMediaServer known_{std::nullopt, "known-server"};
    FakeMediaServer elsewhere_{std::nullopt, "elsewhere"};
    // Where a controller names the known server: it must never hear from this device.
    FakeService decoy_;
};

TEST_F(PlayMediaTest, TheLocalPlayerPlaysTheItemFromTheServerItResolves) {
    struct Case {
        const char* what;
        std::string identifier;
        int namedPort;
        std::optional<std::string> token;
        FakeService* answering;
        std::string title;
        std::string offset = "5000";
        double viewOffset = 5.0;
    };
    const Case cases[] = {
        {"a known server over its own connection", "known-server", decoy_.port(), std::nullopt, &known_, "Known"},
        {"a token for a known server goes to its own address", "known-server", decoy_.port(), "controller-token", &known_, "Known"},
        {"an unknown server where it is named", "elsewhere", elsewhere_.port(), "controller-token", &elsewhere_, "Elsewhere"},
        {"an offset before the start starts at the beginning", "known-server", decoy_.port(), std::nullopt, &known_, "Known", "-5000", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        known_.clearRequests();
        elsewhere_.clearRequests();
        video_->calls.clear();
        const std::string target =
            "/player/playback/playMedia?machineIdentifier=" + c.identifier + "&address=127.0.0.1&port=" + std::to_string(c.namedPort) +
            "&key=/library/metadata/1&offset=" + c.offset + (c.token ? "&token=" + *c.token : std::string()) + "&commandID=4";
        auto answer = companionGet(receiver_->server->port(), target);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(countOf(*c.answering, "/library/metadata/1"), 1u);
        ASSERT_FALSE(video_->calls.empty());
        EXPECT_EQ(video_->calls.back().rfind("play ", 0), 0u) << video_->calls.back();
        auto queue = player_->playQueueWithContentType(VNKContentTypeVideo);
        ASSERT_TRUE(queue && queue->currentObject());
        EXPECT_EQ(queue->currentObject()->title(), std::optional<std::string>(c.title));
        EXPECT_DOUBLE_EQ(queue->currentObject()->viewOffset, c.viewOffset);
    }
    EXPECT_EQ(decoy_.requestCount(), 0u) << "the named address of a known server hears nothing, its token least of all";
}

// A play queue named as the container is restored on its server, from the item the controller
// names; this app's own controllers name it with the query they load it with.
TEST_F(PlayMediaTest, APlayQueueContainerIsRestoredAtTheNamedItem) {
    auto entry = [](int itemID, int ratingKey, const std::string& title) {
        return R"(<Video playQueueItemID=")" + std::to_string(itemID) + R"(" ratingKey=")" + std::to_string(ratingKey) +
               R"(" key="/library/metadata/)" + std::to_string(ratingKey) + R"(" type="movie" title=")" + title +
               R"("><Media id="1" duration="100000"><Part id="11" key="/library/parts/11/file.mp4" duration="100000"/></Media></Video>)";
    };
    known_.script("/playQueues/1234", ScriptedAnswer(200, R"(<MediaContainer size="2" playQueueID="1234" playQueueVersion="1" )"
                                                          R"(playQueueSelectedItemID="11" playQueueTotalCount="2">)" +
                                                              entry(11, 1, "First") + entry(12, 2, "Second") + "</MediaContainer>"));
    for (const char* containerKey : {"/playQueues/1234", "/playQueues/1234%3Fown%3D1%26window%3D200"}) {
        SCOPED_TRACE(containerKey);
        video_->calls.clear();
        auto answer = companionGet(receiver_->server->port(),
                                   "/player/playback/playMedia?machineIdentifier=known-server"
                                   "&address=127.0.0.1&port=" +
                                       std::to_string(decoy_.port()) + "&key=/library/metadata/2&offset=5000&containerKey=" + containerKey);
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto queue = player_->playQueueWithContentType(VNKContentTypeVideo);
        ASSERT_TRUE(queue && queue->currentObject());
        EXPECT_EQ(queue->iden(), std::optional<std::string>("1234"));
        EXPECT_EQ(queue->currentObject()->title(), std::optional<std::string>("Second"));
        ASSERT_FALSE(video_->calls.empty());
        EXPECT_EQ(video_->calls.back().rfind("play ", 0), 0u) << video_->calls.back();
    }
}

// The music engine starts only on a server whose state says online, and a device's state
// follows its new connection a moment after the activation completes: the server a command
// made is handed on once its state has caught up.
TEST_F(PlayMediaTest, AServerMadeForACommandIsHandedOnOnceItsStateSaysOnline) {
    std::shared_ptr<VNKDeviceBase> found;
    std::optional<VNKDeviceState> stateOnArrival;
    provider_->serverWithIdentifierAddressPortProtocolTokenCompletionHandler("elsewhere", "127.0.0.1", elsewhere_.port(), "http",
                                                                             std::nullopt, [&](const std::shared_ptr<VNKServer>& server) {
                                                                                 found = std::dynamic_pointer_cast<VNKDeviceBase>(server);
                                                                                 if (found) stateOnArrival = found->state();
                                                                             });
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return found != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(found->name(), std::optional<std::string>("transient-server-elsewhere"));
    EXPECT_EQ(stateOnArrival, VNKDeviceState::Online);
}

TEST_F(PlayMediaTest, AnItemThatCannotBeFetchedLeavesTheLocalPlayerAlone) {
    struct Case {
        const char* what;
        std::string identifier;
        int port;
        std::string inBody;
    };
    const Case cases[] = {
        {"nothing at the key", "known-server", decoy_.port(), "The container &#39;/library/metadata/2&#39; couldn&#39;t be retrieved"},
        {"an unknown server without the item", "nowhere", decoy_.port(),
         "The container &#39;/library/metadata/2&#39; couldn&#39;t be retrieved"},
    };
    known_.script("/library/metadata/2", ScriptedAnswer(404));
    decoy_.script("/library/metadata/2", ScriptedAnswer(404));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer =
            companionGet(receiver_->server->port(), "/player/playback/playMedia?machineIdentifier=" + c.identifier +
                                                        "&address=127.0.0.1&port=" + std::to_string(c.port) + "&key=/library/metadata/2");
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(video_->calls.empty());
    EXPECT_FALSE(player_->playQueueWithContentType(VNKContentTypeVideo)->currentObject());
}

// Two items picked one after the other: the first one's item, fetched last, must not take the
// place of the one picked after it.
TEST_F(PlayMediaTest, AnOvertakenCommandLeavesTheLaterItemPlaying) {
    ScriptedAnswer slow(200, film("3", "Picked first"));
    slow.heldUntilReleased = true;
    known_.script("/library/metadata/3", slow);
    known_.script("/library/metadata/2", ScriptedAnswer(200, film("2", "Picked next")));
    auto playMedia = [&](const std::string& key) {
        return "/player/playback/playMedia?machineIdentifier=known-server&address=127.0.0.1&port=" + std::to_string(decoy_.port()) +
               "&key=" + key;
    };
    auto first = sendCompanionRequest(receiver_->server->port(), playMedia("/library/metadata/3"), companionControllerHeaders());
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return countOf(known_, "/library/metadata/3") == 1; },
                                                             std::chrono::seconds(30)));
    auto next = companionGet(receiver_->server->port(), playMedia("/library/metadata/2"));
    ASSERT_EQ(next.status, 200) << next.body;
    known_.releaseAnswers("/library/metadata/3");
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil(
        [&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
    EXPECT_NE(first.get().status, 200) << "the first item was not played";
    auto queue = player_->playQueueWithContentType(VNKContentTypeVideo);
    ASSERT_TRUE(queue && queue->currentObject());
    EXPECT_EQ(queue->currentObject()->title(), std::optional<std::string>("Picked next"));
    ASSERT_FALSE(video_->calls.empty());
    EXPECT_EQ(video_->calls.back().rfind("play ", 0), 0u) << video_->calls.back();
}

// A controller may name any identifier. A server a failed command made and never reached goes
// with the command, token and all: kept, each would hold its connection's session (a thread and
// descriptors) until the account changes. One that answered stays for the next command.
TEST_F(PlayMediaTest, AFailedCommandLetsGoOfTheServerItMadeAndNeverReached) {
    elsewhere_.script("/library/metadata/2", ScriptedAnswer(404));
    struct Case {
        const char* what;
        std::string identifier;
        int port;
        bool stays;
    };
    // The impostor comes first: afterwards "elsewhere" is a server of its own at that address.
    const Case cases[] = {
        {"nothing listens where it is named", "nowhere-1", closedPort(), false},
        {"a server of another identifier answers there", "impostor", elsewhere_.port(), false},
        {"the server answers, but not with the item", "elsewhere", elsewhere_.port(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = companionGet(receiver_->server->port(), "/player/playback/playMedia?machineIdentifier=" + c.identifier +
                                                                  "&address=127.0.0.1&port=" + std::to_string(c.port) +
                                                                  "&key=/library/metadata/2&token=controller-token");
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(serverManager_->deviceWithIdentifierTransient(c.identifier, true) != nullptr, c.stays);
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(c.identifier, c.identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        EXPECT_EQ(tokens_->tokenForDeviceWithDescriptorTransient(descriptor, true).has_value(), c.stays);
    }
}

// The container a controller names for a known server is read with the server's token only from
// that server: a key that names another host, however it is written, carries no token there.
TEST_F(PlayMediaTest, AContainerKeyNamingAnotherHostGetsNoTokenOfAKnownServer) {
    const std::string decoy = "127.0.0.1:" + std::to_string(decoy_.port());
    const std::string known = "127.0.0.1:" + std::to_string(known_.port());
    const std::string keys[] = {
        "http://" + decoy + "/library/metadata/1",
        "//" + decoy + "/library/metadata/1",
        "http://" + known + "@" + decoy + "/library/metadata/1",
        "http:%2F%2F" + decoy + "%2Flibrary%2Fmetadata%2F1",
        "/library/metadata/1%23@" + decoy,
        "/../../" + decoy + "/library/metadata/1",
        "/library/metadata/1",
    };
    for (const auto& containerKey : keys) {
        SCOPED_TRACE(containerKey);
        known_.clearRequests();
        companionGet(receiver_->server->port(),
                     "/player/playback/playMedia?machineIdentifier=known-server&address=127.0.0.1&port=" + std::to_string(decoy_.port()) +
                         "&key=/library/metadata/1&containerKey=" + containerKey);
        for (const auto& request : known_.requests())
            EXPECT_EQ(request.header("X-Vorn-Token"), std::optional<std::string>("owner-token")) << request.target;
        if (containerKey == "/library/metadata/1") {
            EXPECT_EQ(countOf(known_, "/library/metadata/1"), 1u) << "the key of a path is read";
        }
    }
    for (const auto& request : decoy_.requests()) {
        EXPECT_FALSE(request.hasHeader("X-Vorn-Token")) << request.target;
        EXPECT_EQ(request.target.find("owner-token"), std::string::npos) << request.target;
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("owner-token"), std::string::npos) << name;
    }
}

// Each command plays with the token it carries: a controller signed in as someone else, or one
// whose earlier token has expired, must not play with the token of the first command that named
// the server. The server's content source reads the token stored for it at each request.
TEST_F(PlayMediaTest, ALaterCommandsTokenIsTheOneItsServerIsAskedWith) {
    struct Case {
        const char* what;
        std::string identifier;
        int namedPort;
    };
    const Case cases[] = {
        {"an unknown server", "elsewhere", elsewhere_.port()},
        {"a known server", "known-server", decoy_.port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(c.identifier, c.identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        for (const std::string token : {"first-controller", "second-controller", "first-controller"}) {
            SCOPED_TRACE(token);
            auto answer = companionGet(receiver_->server->port(), "/player/playback/playMedia?machineIdentifier=" + c.identifier +
                                                                      "&address=127.0.0.1&port=" + std::to_string(c.namedPort) +
                                                                      "&key=/library/metadata/1&token=" + token);
            ASSERT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(tokens_->tokenForDeviceWithDescriptorTransient(descriptor, true), std::optional<std::string>(token));
        }
    }
}

// A port no server can listen on is refused before any server is looked for or made with it.
TEST_F(PlayMediaTest, APortThatIsNoPortIsRefused) {
    const std::string ports[] = {"0", "-1", std::to_string(elsewhere_.port() + 65536), "99999999999999999999", "http"};
    for (const auto& port : ports) {
        SCOPED_TRACE(port);
        const std::string target = "/player/playback/playMedia?machineIdentifier=elsewhere&address=127.0.0.1&port=" + port +
                                   "&key=/library/metadata/1&token=controller-token";
        auto answer = companionGet(receiver_->server->port(), target);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find("Parameter &#39;port&#39; is not a port"), std::string::npos) << answer.body;
        EXPECT_FALSE(provider_->knowsServerWithIdentifier("elsewhere"));
    }
    EXPECT_EQ(elsewhere_.requestCount(), 0u);
    EXPECT_TRUE(video_->calls.empty());
}

// What letting go of a transient server frees: the server itself, with its connection's session.
TEST_F(PlayMediaTest, AForgottenTransientServerIsReleased) {
    std::weak_ptr<VNKServer> made;
    bool answered = false;
    provider_->serverWithIdentifierAddressPortProtocolTokenCompletionHandler("nowhere", "127.0.0.1", closedPort(), "http", std::nullopt,
                                                                             [&](const std::shared_ptr<VNKServer>& server) {
                                                                                 made = server;
                                                                                 answered = true;
                                                                             });
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return answered; }, std::chrono::seconds(30)));
    ASSERT_FALSE(made.expired());
    EXPECT_TRUE(provider_->knowsServerWithIdentifier("nowhere"));
    provider_->forgetTransientServerWithIdentifier("nowhere");
    EXPECT_FALSE(provider_->knowsServerWithIdentifier("nowhere"));
    EXPECT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return made.expired(); }, std::chrono::seconds(10)));
}

// Controllers and the remote players this app follows name servers by any identifier they like,
// and each server made for one holds its connection's session (a thread and descriptors) until
// the account changes: only the most recently named few are kept.
TEST_F(PlayMediaTest, OnlyTheMostRecentlyNamedTransientServersAreKept) {
    const size_t kept = VNKRemoteControlServerProvider::kMaximumTransientServers;
    const int closed = closedPort();
    auto lookUp = [&](const std::string& identifier) {
        bool answered = false;
        provider_->serverWithIdentifierAddressPortProtocolTokenCompletionHandler(
            identifier, "127.0.0.1", closed, "http", "controller-token", [&](const std::shared_ptr<VNKServer>&) { answered = true; });
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return answered; }, std::chrono::seconds(30))) << identifier;
    };
    for (size_t i = 0; i < kept + 4; ++i) {
        lookUp("named-" + std::to_string(i));
        // The first one named stays in use: naming it again keeps it among the recent ones.
        if (i >= 1) lookUp("named-0");
    }
    size_t known = 0;
    for (size_t i = 0; i < kept + 4; ++i) {
        const std::string identifier = "named-" + std::to_string(i);
        const bool stays = serverManager_->deviceWithIdentifierTransient(identifier, true) != nullptr;
        known += stays;
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        EXPECT_EQ(tokens_->tokenForDeviceWithDescriptorTransient(descriptor, true).has_value(), stays) << identifier;
    }
    EXPECT_EQ(known, kept);
    EXPECT_TRUE(serverManager_->deviceWithIdentifierTransient("named-0", true));
    EXPECT_TRUE(serverManager_->deviceWithIdentifierTransient("named-" + std::to_string(kept + 3), true));
    EXPECT_FALSE(serverManager_->deviceWithIdentifierTransient("named-1", true));
    EXPECT_TRUE(provider_->knowsServerWithIdentifier("known-server")) << "a server of the account is never let go";
}

}  // namespace
}  // namespace vorn::test
