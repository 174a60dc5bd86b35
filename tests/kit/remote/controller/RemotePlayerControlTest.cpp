// This app controlling another player: a scripted player on loopback answers the commands, and
// the test posts the player's timelines to this app's local web server as the player would.

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/remote/CompanionTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/SeededDraw.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <utility>

namespace vorn::test {
namespace {

// The constructor hands this provider to the component factory among its neighbours, before the
// factory is passed to the player manager. It keeps nothing of its own: a call answers with
// whatever plainQueueGroup() returns.
struct ControllerQueues : VNKPlayQueueGroupProvider {
    std::shared_ptr<VNKPlayQueueGroup> playQueueGroup() override { return plainQueueGroup(); }
};

// The app's side of the player manager: the port of its local web server.
struct WebServerPort : VNKDeviceManagerDelegate {
    // The optional is always filled, also before a web server runs: it then holds 0 rather than
    // nothing. addPlayer stores the real port once the server has started, so a subscription sent
    // earlier would name port 0.
    std::optional<int64_t> webServerPortForDeviceManager(VNKDeviceManager&) override { return port.load(); }
    std::atomic<int64_t> port{0};
};

// This device's player, playing what the test says and noting what it is told to stop.
class ListeningHome : public HomePlayer {
public:
    // The tests use this player as the one the manager falls back on: nothing here really plays,
    // so a test sets states to say what is going on and reads stops to learn whether the manager
    // tried to halt it.
    VN_CLASS(ListeningHome, HomePlayer)
    using HomePlayer::HomePlayer;
    // Construction takes two steps. A constructor cannot hand out a shared pointer to the object
    // being built, so initPlayer gets the finished player as its own first argument and must run
    // before the player is used.
    static std::shared_ptr<ListeningHome> make() {
        auto player = std::make_shared<ListeningHome>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("local", "local", VNKDeviceKind::Player, VNKDeviceType::Standard), nullptr,
            plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }
    // A content type the test has not named is Unknown, which differs from Stopped: a test that
    // needs a stopped player has to say so. The method is const, so it looks the type up with find
    // instead of the subscript, which would insert an entry.
    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto found = states.find(type);
        return found == states.end() ? VNKPlayerState::Unknown : found->second;
    }
    // Only the content type is noted. The completion is dropped without a call and states is left
    // as it was, so a caller that waits for the stop to finish would never hear from this player.
    void stopWithContentTypeReasonCompletionHandler(int64_t type, VNKPlaybackStopReason, Completion) override { stops.push_back(type); }
    std::map<int64_t, VNKPlayerState> states;
    std::vector<int64_t> stops;
};

// The app's player coordinator: holds the question of a switch until the test answers it.
struct SwitchQuestion : VNKPlayerManagerDelegate {
    // Returning true while keeping the block leaves the question open: the switch goes on when the
    // test calls decision with true or false. There is one slot, so a second question replaces the
    // first, whose block is then lost.
    bool playerManagerShouldContinuePlaybackFromPlayerInPlayerChangeReasonWithDecisionBlock(VNKPlayerManager&,
                                                                                            const std::shared_ptr<VNKPlayer>&,
                                                                                            const std::shared_ptr<VNKPlayer>&,
                                                                                            VNKDeviceSelectionReason,
                                                                                            DecisionBlock block) override {
        decision = std::move(block);
        return true;
    }
    // Each announced change is appended, so an empty list proves that no change was announced. The
    // player is noted but not the flag about continued playback.
    void playerManagerDidChangeActivePlayerWillContinuePlayback(VNKPlayerManager&, const std::shared_ptr<VNKPlayer>& player,
                                                                bool) override {
        changes.push_back(player);
    }
    DecisionBlock decision;
    std::vector<std::shared_ptr<VNKPlayer>> changes;
};

// A content source whose transient token waits until the test hands it over.
struct HeldTokenSource : FakeContentSource {
    // There is one slot for the waiting completion, and a second request replaces the first. A
    // test that needs two loads waiting at once uses a source for each, or moves the completion
    // out before asking again.
    void transientTokenWithCompletionHandler(TokenCompletion completion) override { waiting = std::move(completion); }
    TokenCompletion waiting;
};

// The constructor wires the manager, the factory and the local player, but no web server runs and
// no remote player exists until a test calls addPlayer. The receiver stands in for the controlled
// player: it records the commands it gets and gives the scripted answers. Timelines go the other
// way, through postTimeline to the app's own web server.
class RemotePlayerControlTest : public CloudTest {
protected:
    // The factory has to be built before the manager that takes it, and both neighbours have to be
    // filled in before the factory is built from them. The local player is handed to the manager
    // here too, and is the active player until a switch succeeds.
    RemotePlayerControlTest() {
        VNKDeviceComponentFactory::Neighbours neighbours;
        neighbours.remotePlayerMaker = std::make_shared<VNKRemotePlayerComponents>();
        neighbours.playQueueGroupProvider = std::make_shared<ControllerQueues>();
        factory_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_, neighbours);
        // This is what the connection test reads. The machineIdentifier has to match the
        // identifier the device was added under: addPlayer uses "abc" by default, and an answer
        // naming another player is refused, as the connection test further down shows with
        // "other".
        receiver.script(
            "/resources",
            ScriptedAnswer(200, R"(<MediaContainer size="1"><Player machineIdentifier="abc" product="Vorn HTPC" )"
                                R"(deviceClass="htpc" protocolCapabilities="timeline,playback,navigation"/></MediaContainer>)"));
        auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        home = ListeningHome::make();
        players = vn::make<VNKPlayerManager>("Player", storage, nullptr, nullptr, std::vector<std::shared_ptr<VNKResourceController>>{},
                                             factory_, home, nullptr, nullptr, nullptr);
        players->setDelegate(port);
    }
    // The body runs while the members still exist, so blocks left on the main queue by the two
    // servers can still reach them while it drains. The web server is null in a test that made its
    // connection without addPlayer.
    ~RemotePlayerControlTest() override {
        if (server) server->stop();
        receiver.stop();
        drainMainQueue();
    }

    // Port 0 leaves the choice of a free port to the system, so the real number has to be read
    // from server->port() after the start. The request handler is added before the start, so the
    // first request already finds the timeline route.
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

    // One movie of the given source.
    static std::shared_ptr<VNKContainer> movieFrom(const std::shared_ptr<VNKContentSource>& source) {
        // The parse gives null when the text is no valid container, and the null is passed on.
        // Callers check for it, and for an empty metadata list, before they take the first item.
        auto container = VNKModel::modelWithXMLString<VNKContainer>(
            R"(<MediaContainer size="1"><Video key="/library/metadata/5" ratingKey="5" type="movie" title="Five"/></MediaContainer>)");
        if (container) container->setContentSource(source);
        return container;
    }
    // The player's connection goes (its address changed, or it vanished).
    static void dropActiveConnection(VNKRemotePlayer& player) {
        // Only a weak reference is kept, because the wait below ends when the connection has been
        // destroyed. A test that still holds the shared pointer from activePlayerConnection()
        // would keep it alive, and the wait would run out.
        std::weak_ptr<VNKVornPlayerConnection> gone = player.activePlayerConnection();
        ASSERT_FALSE(gone.expired());
        // The pointer from lock() is a temporary that lives to the end of this statement. It keeps
        // the connection alive while its descriptor is used for the removal, and lets go right
        // afterwards.
        player.connectionManager()->removeConnectionWithDescriptor(gone.lock()->descriptor());
        ASSERT_TRUE(pumpUntil([&] { return gone.expired(); }));
    }

    // A player as a device of this app (the scripted one unless named), its connection tested and
    // active.
    std::shared_ptr<VNKRemotePlayer> addPlayer(const std::string& identifier = "abc", int playerPort = 0,
                                               const std::string& host = "127.0.0.1") {
        // The order matters: the server picks its port when it starts, the delegate must hold that
        // port before the player can subscribe, and the player reads it through the delegate. Each
        // call starts a new server and replaces the pointer to the former one, so a test that
        // needs a second player adds it directly to the manager.
        startServer();
        port->port = server->port();
        // A playerPort of 0 means the scripted receiver. The tests with two instances pass the
        // port of the other instance's web server instead, together with that instance's
        // identifier.
        auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered,
                                                          VNKConnectionMethod::Direct, VNKConnectionAvailability::Any, host,
                                                          playerPort ? playerPort : receiver.port(), std::nullopt, false);
        players->addConnectionDescriptorForDeviceWithDescriptor(
            descriptor, std::make_shared<VNKDeviceDescriptor>(identifier, "Den", VNKDeviceKind::Player, VNKDeviceType::Standard));
        auto player = std::dynamic_pointer_cast<VNKRemotePlayer>(players->deviceWithIdentifier(identifier));
        // The cast gives null when the manager has no such device or it is not a remote player.
        // ASSERT macros need a function returning void, so the null goes back to the caller, which
        // asserts on it.
        if (!player) return nullptr;
        // The flag is shared and captured by value because the completion may come after the wait
        // has given up and this function has returned. A local captured by reference would be gone
        // by then. Activation also completes when the connection test fails, so a returned player
        // need not have an active connection.
        auto done = std::make_shared<std::atomic<bool>>(false);
        player->whenActivationComplete([done](const platform::ErrorPtr&) { *done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done->load(); }));
        return player;
    }

    // Paths are compared whole, which works for commands with parameters because the query is kept
    // apart from the path. The result is a copy in the order the receiver recorded, and that may
    // differ from the order of the command numbers when requests travel on parallel connections.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const auto& r : receiver.requests())
            if (r.path == path) found.push_back(r);
        return found;
    }
    // The count runs from the start of the test or the last clearRequests(), not from this call.
    // More requests than asked for also satisfy it, so a test that means exactly that many checks
    // the size afterwards.
    bool waitForRequests(const std::string& path, size_t count) {
        return pumpUntil([&] { return requestsTo(path).size() >= count; });
    }

    // Posted from a helper thread while the main queue runs: the route answers from the
    // player's activation, which completes on the main thread.
    int postTimeline(const std::string& body, const std::string& from = "abc", const std::string& address = "127.0.0.1") {
        // The port is read on the test's thread and the lambda captures by value, so the helper
        // thread works on its own copies and does not touch the fixture.
        const int port = server->port();
        auto answer = std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            client.set_interface(address);
            client.set_read_timeout(30, 0);
            auto result = client.Post("/:/timeline", {{"X-Vorn-Client-Identifier", from}}, body, "text/xml");
            // No HTTP answer at all becomes -1, which no expected status equals, so a connection
            // that failed shows up in the caller's comparison.
            return result ? result->status : -1;
        });
        // The future is asked with a zero wait on each turn of the main loop. Calling get()
        // straight away would block the main thread that the route needs in order to answer, and
        // neither side could go on.
        EXPECT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const int status = answer.get();
        // Work the post left on the main queue is run before returning. That is why tests can
        // compare the player's state right after this call, and why an unchanged state means the
        // container was ignored and not merely late.
        drainMainQueue();
        return status;
    }

    // Times are in milliseconds, while the player reports seconds: 1000 here is read back as 1.0,
    // and the fixed duration is 600 s. Without a commandID the attribute is left out altogether,
    // which the controller treats differently from a high enough number. The item is always the
    // same video on a server called "srv".
    static std::string timeline(std::optional<int> commandID, const std::string& state, int time) {
        return "<MediaContainer" + (commandID ? " commandID=\"" + std::to_string(*commandID) + "\"" : std::string()) +
               "><Timeline type=\"video\" state=\"" + state + "\" time=\"" + std::to_string(time) +
               "\" duration=\"600000\" key=\"/library/metadata/9\" machineIdentifier=\"srv\"/></MediaContainer>";
    }

    // An absent parameter gives "(none)", so it can be told from one that is present but empty.
    // Callers that turn the result into a number rely on the parameter being there, since
    // std::stoi throws on this text.
    static std::string query(const RecordedRequest& request, const std::string& name) {
        httplib::Params params;
        httplib::detail::parse_query_text(request.query, params);
        auto found = params.find(name);
        return found == params.end() ? std::string("(none)") : found->second;
    }

    // Members are destroyed in reverse order, so the references to the web server and the manager
    // are released before those to the factory and the receiver they work with.
    FakeService receiver;
    std::shared_ptr<VNKDeviceComponentFactory> factory_;
    std::shared_ptr<WebServerPort> port = std::make_shared<WebServerPort>();
    std::shared_ptr<ListeningHome> home;
    std::shared_ptr<VNKPlayerManager> players;
    std::shared_ptr<VNKWebServer> server;
};

// The steps build on each other: the pause's number is the base for the later containers, the
// first item is kept to recognise its successor, and the stop reasons add up in one list. A step
// moved or left out changes what the later numbers mean.
TEST_F(RemotePlayerControlTest, SelectingThePlayerSubscribesAndItsTimelinesAreFollowed) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(player->product(), std::optional<std::string>("Vorn HTPC"));
    EXPECT_EQ(player->playerKind(), VNKPlayerKind::HTPC);

    player->becomeSelectedDevice();
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
    auto subscribe = requestsTo("/player/timeline/subscribe").front();
    // Numbering starts at 0 for a new connection, and the subscription is its first command. The
    // connection test asked for /resources before this and took no number.
    EXPECT_EQ(query(subscribe, "commandID"), "0");
    EXPECT_EQ(query(subscribe, "protocol"), "http");
    EXPECT_EQ(query(subscribe, "port"), std::to_string(server->port()));
    EXPECT_EQ(subscribe.header("X-Vorn-Target-Client-Identifier"), std::optional<std::string>("abc"));

    // Play: the item cannot be found on any server, so the player shows a made-up one.
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000)), 200);
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));
    EXPECT_DOUBLE_EQ(player->progressWithContentType(1), 1.0);
    ASSERT_TRUE(pumpUntil([&] {
        auto queue = player->playQueueWithContentType(1);
        return queue && queue->currentObject();
    }));
    auto current = player->playQueueWithContentType(1)->currentObject();
    EXPECT_EQ(current->title(), std::optional<std::string>("Unknown"));
    EXPECT_TRUE(current->isFromInaccessibleDevice());
    // The one poll shows that the player itself was asked for the item once before the made-up one
    // took its place.
    EXPECT_EQ(requestsTo("/player/timeline/poll").size(), 1u);

    // Pause: a container that predates the command is ignored, the one that saw it is applied.
    bool paused = false;
    player->pauseWithContentTypeCompletionHandler(1, [&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        paused = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return paused; }));
    auto pause = requestsTo("/player/playback/pause");
    ASSERT_EQ(pause.size(), 1u);
    // The number is taken from the request the player received and then compared with what the
    // connection remembers, so the two sides are known to agree before the number is used as the
    // dividing line below.
    const int pauseID = std::stoi(query(pause.front(), "commandID"));
    EXPECT_EQ(query(pause.front(), "type"), "video");
    EXPECT_EQ(connection->lastRelevantCommandID(), pauseID);
    // The post is answered with 200 whether or not the container is applied, so only the state
    // tells. After the pause, a container with pauseID - 1 is ignored, one without a number is
    // ignored too, and the one with pauseID itself is applied. Before the pause, a container
    // without a number was still accepted.
    ASSERT_EQ(postTimeline(timeline(pauseID - 1, "paused", 2000)), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "paused", 2000)), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);
    ASSERT_EQ(postTimeline(timeline(pauseID, "paused", 2000)), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Paused);

    // Seek: milliseconds rounded down.
    player->seekToWithContentTypeCompletionHandler(12.3456, 1, nullptr);
    ASSERT_TRUE(waitForRequests("/player/playback/seekTo", 1));
    EXPECT_EQ(query(requestsTo("/player/playback/seekTo").front(), "offset"), "12345");
    // The seek was the next command, so its number is pauseID + 1, and a container has to carry at
    // least that to be applied. Its 12345 ms come back as 12.345 s.
    ASSERT_EQ(postTimeline(timeline(pauseID + 1, "paused", 12345)), 200);
    EXPECT_DOUBLE_EQ(player->progressWithContentType(1), 12.345);

    // The player stops by itself: the item counts as completed only when it was watched.
    std::vector<int64_t> reasons;
    // Passing the player as the object limits the observer to this player's notifications. The
    // reasons are collected in a list so that the two stops below can be told apart by count.
    auto observer = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayerDidStopPlaying, player.get(), [&](const platform::foundation::Notification& notification) {
            reasons.push_back(notification.userInfo.objectForKey(VNKPlayerStopReasonUserInfoKey).intValue());
        });
    // The player stood at 12.345 s, which is about 2 percent of 600 s, so the stop counts as
    // Stopped. The duration is set on the item itself because the made-up item is what the
    // judgement is made on.
    current->duration = 600;
    ASSERT_EQ(postTimeline(timeline(pauseID + 1, "stopped", 0)), 200);
    ASSERT_TRUE(pumpUntil([&] { return reasons.size() == 1; }));
    EXPECT_EQ(reasons.back(), int64_t(VNKPlaybackStopReason::Stopped));
    ASSERT_EQ(postTimeline(timeline(pauseID + 1, "playing", 1000)), 200);
    // After the stop a new item object takes the old one's place. The old one is still held by
    // current, so its address cannot be reused and comparing pointers is sound. The duration of
    // 100 must go to the new item, hence the wait.
    ASSERT_TRUE(pumpUntil([&] {
        auto now = player->playQueueWithContentType(1)->currentObject();
        return now && now != current;
    }));
    current = player->playQueueWithContentType(1)->currentObject();
    current->duration = 100;
    // 95 of 100 seconds counts as watched. The stopped container that follows says time 0, so the
    // position that decides has to be the one from the container before it.
    ASSERT_EQ(postTimeline(timeline(pauseID + 1, "playing", 95000)), 200);
    ASSERT_EQ(postTimeline(timeline(pauseID + 1, "stopped", 0)), 200);
    ASSERT_TRUE(pumpUntil([&] { return reasons.size() == 2; }));
    EXPECT_EQ(reasons.back(), int64_t(VNKPlaybackStopReason::Completed));

    // Stop for any reason: the local queue is let go and the player is told.
    player->stopWithContentTypeReasonCompletionHandler(1, VNKPlaybackStopReason::Failed, nullptr);
    ASSERT_TRUE(waitForRequests("/player/playback/stop", 1));
    EXPECT_EQ(query(requestsTo("/player/playback/stop").front(), "type"), "video");
    EXPECT_FALSE(player->playQueueWithContentType(1)->currentObject());
}

// A player reached under its hostname of the direct-connection domain (as its secure published
// connections name it) posts its timelines from the address that hostname's first label names.
TEST_F(RemotePlayerControlTest, APlayerNamedByItsDirectConnectionHostnameIsFollowed) {
    const std::string hostname = "127-0-0-1.0123456789abcdef.vorn.direct";
    platform::net::URLSessionConfiguration configuration;
    // The mapping sends connections for this host and port to loopback, so no name has to be
    // resolved. It has to be set before addPlayer, whose connection test already uses the
    // hostname.
    configuration.connectTo.insert({hostname + ":" + std::to_string(receiver.port()), "127.0.0.1:" + std::to_string(receiver.port())});
    factory_->setSessionConfiguration(configuration);
    auto player = addPlayer("abc", 0, hostname);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->activePlayerConnection());
    player->becomeSelectedDevice();
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
    ASSERT_TRUE(pumpUntil([&] { return player->activePlayerConnection()->wantsTimelineUpdates(); }));

    // The identifier is the right one in both posts and only the address differs, so the 403 comes
    // from the address check alone. It is sent first, while the state is still Unknown, so the
    // Playing below can only stem from the accepted post.
    EXPECT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000), "abc", "127.0.0.2"), 403) << "another host is still refused";
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000)), 200);
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));
}

// Requests are not cleared between the steps, so the counts grow through the test: subscribes go
// to 1 at selection, 2 at the foreground and 3 at the web server's start, and unsubscribes to 1 at
// the background and 2 at deselection.
TEST_F(RemotePlayerControlTest, BackgroundUnsubscribesAndForegroundOrARestartedWebServerSubscribesAgain) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    ASSERT_TRUE(connection);
    player->becomeSelectedDevice();
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
    ASSERT_TRUE(pumpUntil([&] { return connection->wantsTimelineUpdates(); }));

    auto center = platform::foundation::NotificationCenter::defaultCenter();
    center->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(waitForRequests("/player/timeline/unsubscribe", 1));
    // Going to the background clears the wish for updates and the pending renewal as well. If the
    // renewal were left, its timer would subscribe again while the app is still in the background.
    EXPECT_FALSE(connection->wantsTimelineUpdates());
    EXPECT_FALSE(connection->hasPendingResubscription());
    // Nothing the player posts meanwhile is applied.
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000)), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Unknown);

    center->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 2));
    EXPECT_TRUE(connection->wantsTimelineUpdates());
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000)), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);

    // A web server that started again may listen on another port, so the player must be told anew
    // even though the subscription was never given up. No unsubscribe goes before this one.
    center->post(VNKWebServerDidStartNotification);
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 3));

    // A second background while not subscribed leaves the foreground quiet.
    player->resignSelectedDevice();
    ASSERT_TRUE(waitForRequests("/player/timeline/unsubscribe", 2));
    center->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    center->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    // The second drain runs what the first one may have queued. There is no request to wait for
    // here, since the point is that none is sent.
    drainMainQueue();
    drainMainQueue();
    EXPECT_EQ(requestsTo("/player/timeline/subscribe").size(), 3u);

    // Every command took the next number, whatever its controller (requests on parallel
    // connections may arrive out of order).
    std::vector<int> ids;
    ASSERT_TRUE(pumpUntil([&] {
        ids.clear();
        for (const auto& r : receiver.requests())
            if (r.path.rfind("/player/", 0) == 0) ids.push_back(std::stoi(query(r, "commandID")));
        // currentCommandID() is the number the next command will take, so it equals the count of
        // commands sent so far: after five commands it is 5 and the sorted numbers are 0 to 4. A
        // number used twice or left out would break the run from 0 that is checked below.
        return int64_t(ids.size()) == connection->currentCommandID();
    }));
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], int(i));
}

// The player's side of a connection made without a device manager around it.
struct LonePlayer : VNKConnectionDevice, VNKVornPlayerConnectionDelegate {
    // The connection compares this identifier with the machineIdentifier the player answers at
    // /resources, so it has to be the "abc" of the scripted answer.
    std::string connectionDeviceIdentifier() const override { return "abc"; }
    int64_t connectionDeviceKind() const override { return int64_t(VNKDeviceKind::Player); }
    int64_t connectionDeviceType() const override { return int64_t(VNKDeviceType::Standard); }
    // A fixed number, so that the test can recognise it in the port parameter of the subscribe
    // request. No timelines are posted to it in these tests.
    std::optional<int64_t> webServerPortForTimelineRequests() override { return 4321; }
    // The count matters as much as the error: a subscription that ends must be reported once, and
    // one whose failure no longer matters must not be reported at all.
    void connectionDidDisconnectWithError(const platform::ErrorPtr& error) override { disconnections.push_back(error); }
    std::vector<platform::ErrorPtr> disconnections;
};

// Time moves only when the test advances the clock, so 30 seconds are checked to the second
// without waiting. The clock is put in place before the connection is made, so that the renewal
// timer counts by it from the start.
TEST_F(RemotePlayerControlTest, TheSubscriptionIsRenewedEvery30SecondsAndAFailedRenewalEndsIt) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    auto lone = std::make_shared<LonePlayer>();
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", receiver.port(), std::nullopt, false);
    auto connection = VNKVornPlayerConnection::create(factory_, reachability_, vn::make<VNKRemoteTimelineManager>(), lone, descriptor);
    ASSERT_TRUE(connection);
    connection->setVornDelegate(std::static_pointer_cast<VNKVornPlayerConnectionDelegate>(lone));
    connection->setWantsTimelineUpdates(true);
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
    EXPECT_EQ(query(requestsTo("/player/timeline/subscribe").front(), "port"), "4321");
    EXPECT_TRUE(connection->hasPendingResubscription());
    // 29 seconds send nothing and one more sends the second subscribe, which puts the boundary at
    // exactly 30. The next 30 seconds count from that renewal and bring the third.
    clock->advance(std::chrono::seconds(29));
    drainMainQueue();
    EXPECT_EQ(requestsTo("/player/timeline/subscribe").size(), 1u);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 2));
    clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 3));
    EXPECT_TRUE(connection->wantsTimelineUpdates());
    EXPECT_TRUE(lone->disconnections.empty());

    // The new answer applies to the renewal still to come. Its refusal clears the wish and the
    // timer, sends an unsubscribe and reports one disconnection with an error, and the wait on the
    // wish comes first because the answer arrives on its own time.
    receiver.script("/player/timeline/subscribe", ScriptedAnswer(500));
    clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(pumpUntil([&] { return !connection->wantsTimelineUpdates(); }));
    EXPECT_FALSE(connection->hasPendingResubscription());
    ASSERT_TRUE(waitForRequests("/player/timeline/unsubscribe", 1));
    ASSERT_EQ(lone->disconnections.size(), 1u);
    EXPECT_TRUE(lone->disconnections.front());
    // The timeline manager forgot the player with the subscription.
    EXPECT_FALSE(connection->timelineManager()->timelineContainer());
}

// A player slow to answer a subscription may answer after the user has moved on: deselected it,
// or deselected and selected it again. A failure then speaks of an attempt nobody waits for.
TEST_F(RemotePlayerControlTest, ASubscriptionFailureThatArrivesAfterTheUserMovedOnChangesNothing) {
    // Both rounds share the receiver, so the requests are cleared and a new connection and player
    // are made each time. Otherwise the counts of the first round would leak into the second.
    for (const bool selectedAgain : {true, false}) {
        SCOPED_TRACE(selectedAgain ? "selected again" : "deselected");
        receiver.clearRequests();
        LogCapture log;
        auto lone = std::make_shared<LonePlayer>();
        auto descriptor =
            VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability::Any, "127.0.0.1", receiver.port(), std::nullopt, false);
        auto connection = VNKVornPlayerConnection::create(factory_, reachability_, vn::make<VNKRemoteTimelineManager>(), lone, descriptor);
        ASSERT_TRUE(connection);
        connection->setVornDelegate(std::static_pointer_cast<VNKVornPlayerConnectionDelegate>(lone));
        auto subscribes = std::make_shared<std::atomic<int>>(0);
        // The first subscribe is refused and later ones are accepted. The counter is shared and
        // captured by value because the responder stays with the receiver after this round's
        // locals are gone, and atomic because the receiver answers on its own threads.
        receiver.scriptResponder("/player/timeline/subscribe", [subscribes](const RecordedRequest&) {
            return ScriptedAnswer(++*subscribes == 1 ? 500 : 200, "<MediaContainer size=\"0\"/>");
        });
        // A held request is still recorded, so the test can wait until it has arrived and then
        // change the wish while its answer is outstanding. That fixes an order which would
        // otherwise depend on timing.
        receiver.holdAnswers("/player/timeline/subscribe");

        connection->setWantsTimelineUpdates(true);
        ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
        connection->setWantsTimelineUpdates(false);
        ASSERT_TRUE(waitForRequests("/player/timeline/unsubscribe", 1));
        if (selectedAgain) {
            connection->setWantsTimelineUpdates(true);
            ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 2));
        }
        receiver.releaseAnswers("/player/timeline/subscribe");
        // The stale failure is meant to change nothing, so the connection offers no state to wait
        // on. The log lines show that the answers were dealt with: one failure in both rounds, and
        // one success only when the player was selected again.
        ASSERT_TRUE(
            pumpUntil([&] { return log.count("Couldn't subscribe to") == 1 && log.count("Subscribed to") == (selectedAgain ? 1u : 0u); }));

        drainMainQueue();

        EXPECT_EQ(connection->wantsTimelineUpdates(), selectedAgain);
        EXPECT_EQ(connection->hasPendingResubscription(), selectedAgain);
        EXPECT_TRUE(lone->disconnections.empty()) << "the player was not given up for an attempt nobody waits for";
        // The one unsubscribe is the user's own. A second would mean that the late failure ended a
        // subscription it did not belong to, or ended the same one twice.
        EXPECT_EQ(requestsTo("/player/timeline/unsubscribe").size(), 1u);
    }
}

// The same connection is tested twice, first against an answer from the wrong player and then
// against the right one, which also shows that a refusal does not keep it from connecting later.
TEST_F(RemotePlayerControlTest, TheConnectionTestAndThePollReadWhatThePlayerAnswers) {
    auto lone = std::make_shared<LonePlayer>();
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", receiver.port(), std::nullopt, false);
    auto connection = VNKVornPlayerConnection::create(factory_, reachability_, vn::make<VNKRemoteTimelineManager>(), lone, descriptor);
    ASSERT_TRUE(connection);

    // The test's answer arrives on a global queue.
    auto test = [&] {
        // The promise is shared with the completion, which runs on another thread and may come
        // after this function has given up waiting.
        auto result = std::make_shared<std::promise<platform::ErrorPtr>>();
        auto task = connection->connectWithCompletionHandler([result](const platform::net::URLSessionDataTaskPtr&, const VNKResponseObject&,
                                                                      const platform::ErrorPtr& error) { result->set_value(error); });
        if (task) task->resume();
        auto answer = result->get_future();
        // Blocking the main thread is possible here only because the completion does not need it.
        // The polls below are waited for with pumpUntil instead.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    };
    receiver.script("/resources", ScriptedAnswer(200, R"(<MediaContainer size="1"><Player machineIdentifier="other"/></MediaContainer>)"));
    auto refused = test();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), VNKVornPlayerConnectionErrorDomain);
    EXPECT_EQ(refused->code(), 0);
    // The refused answer named no product, and nothing of it is kept. The accepted one below fills
    // in both the product and the capabilities, where each listed word becomes one bit:
    // "timeline,playback" gives those two bits and no others.
    EXPECT_FALSE(connection->product());
    receiver.script("/resources", ScriptedAnswer(200, R"(<MediaContainer size="1"><Player machineIdentifier="abc" product="Box" )"
                                                      R"(protocolCapabilities="timeline,playback"/></MediaContainer>)"));
    EXPECT_FALSE(test());
    EXPECT_EQ(connection->product(), std::optional<std::string>("Box"));
    EXPECT_EQ(connection->capabilities(), uint64_t(VNKPlayerCapabilitiesTimeline | VNKPlayerCapabilitiesPlayback));

    // A poll asks for the item and takes the one of the content type asked for.
    receiver.script("/player/timeline/poll",
                    ScriptedAnswer(200, R"(<MediaContainer><Timeline type="music" state="stopped"/><Timeline type="video" state="playing">)"
                                        R"(<Video key="/library/metadata/5" title="Polled"/></Timeline></MediaContainer>)"));
    struct Case {
        int64_t contentType;
        std::optional<std::string> title;  // of the item handed back
    };
    // Type 1 finds the video timeline and its item. Type 2 finds the music timeline, which has no
    // item in it, and type 3 finds no timeline at all; both give a null item without an error, so
    // a missing item is not a failure.
    for (const Case& c : {Case{1, "Polled"}, Case{2, std::nullopt}, Case{3, std::nullopt}}) {
        SCOPED_TRACE(c.contentType);
        bool answered = false;
        std::shared_ptr<VNKMetadata> item;
        platform::ErrorPtr error;
        connection->pollMetadataWithContentType(c.contentType, [&](const std::shared_ptr<VNKMetadata>& m, const platform::ErrorPtr& e) {
            item = m;
            error = e;
            answered = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return answered; }));
        EXPECT_FALSE(error);
        EXPECT_EQ(item ? item->title() : std::nullopt, c.title);
    }
    EXPECT_EQ(query(requestsTo("/player/timeline/poll").front(), "includeMetadata"), "1");
    // A refused poll differs from one that finds nothing: here the caller gets an error along with
    // the null item.
    receiver.script("/player/timeline/poll", ScriptedAnswer(500));
    bool failed = false;
    connection->pollMetadataWithContentType(1, [&](const std::shared_ptr<VNKMetadata>& m, const platform::ErrorPtr& e) {
        EXPECT_FALSE(m);
        failed = e != nullptr;
    });
    ASSERT_TRUE(pumpUntil([&] { return failed; }));
}

// The table drives commands through both the player and its connection, since both end as a
// request to the same receiver. Each case looks at one parameter and also checks that the command
// took exactly one number.
TEST_F(RemotePlayerControlTest, CommandsCarryTheirParametersAndUnknownStreamsSendNothing) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    auto item = [](VNKMetadataType type) {
        auto metadata = VNKMetadata::create();
        metadata->setType(type);
        metadata->setElementName(type == VNKMetadataType::Track ? "Track" : "Video");
        metadata->key = "/library/metadata/5";
        // The offset is in seconds and has a part below a millisecond, so the movie case also
        // shows the rounding down: 12.3456 becomes "12345". The same value on a track goes out as
        // "0".
        metadata->viewOffset = 12.3456;
        return metadata;
    };
    struct Case {
        const char* what;
        std::function<void(VNKRemotePlayer::Completion)> send;
        std::string path;
        std::string name;
        // An empty value means the parameter should equal the command's own number. The select
        // command is checked that way, as the number is only known once the loop reads it.
        std::string value;
    };
    const Case cases[] = {
        {"volume", [&](auto done) { connection->setVolumeWithContentType(40, 2, done); }, "/player/playback/setParameters", "volume", "40"},
        {"shuffle", [&](auto done) { connection->setShuffleWithContentType(true, 2, done); }, "/player/playback/setParameters", "shuffle",
         "1"},
        {"audio stream", [&](auto done) { player->selectStreamWithIDWithTypeContentTypeCompletionHandler(77, 2, 1, done); },
         "/player/playback/setStreams", "audioStreamID", "77"},
        {"skip to", [&](auto done) { connection->skipToWithContentType("/library/metadata/3", 2, done); }, "/player/playback/skipTo", "key",
         "/library/metadata/3"},
        {"select", [&](auto done) { player->selectWithCompletionHandler(done); }, "/player/navigation/select", "commandID", ""},
        {"refresh", [&](auto done) { player->refreshPlayQueueWithIDContentTypeCompletionHandler("9", 2, done); },
         "/player/playback/refreshPlayQueue", "playQueueID", "9"},
        {"a video resumes where it stood",
         [&](auto done) { connection->loadMetadataWithContentType(item(VNKMetadataType::Movie), 1, nullptr, done); },
         "/player/playback/playMedia", "offset", "12345"},
        {"music starts from the beginning",
         [&](auto done) { connection->loadMetadataWithContentType(item(VNKMetadataType::Track), 2, nullptr, done); },
         "/player/playback/playMedia", "offset", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.clearRequests();
        // Read before sending, this is the number the command is about to take. Afterwards the
        // last relevant command is id and the next number id + 1, so a command that went out twice
        // would show here.
        const int64_t id = connection->currentCommandID();
        bool done = false;
        c.send([&](const platform::ErrorPtr& error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        auto sent = requestsTo(c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(query(sent.front(), c.name), c.value.empty() ? std::to_string(id) : c.value);
        EXPECT_EQ(connection->lastRelevantCommandID(), id);
        EXPECT_EQ(connection->currentCommandID(), id + 1);
    }

    receiver.clearRequests();
    const int64_t id = connection->currentCommandID();
    platform::ErrorPtr error;
    // Stream type 4 has no parameter to be sent under. The error is asserted without running the
    // main loop, so it has to arrive during the call, and the unchanged number shows that the
    // command was turned down before one was taken.
    player->selectStreamWithIDWithTypeContentTypeCompletionHandler(5, 4, 1, [&](const platform::ErrorPtr& e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VNKVornPlayerConnectionErrorDomain);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(connection->currentCommandID(), id);
    drainMainQueue();
    // The count covers every path, so a request under another name would be noticed too. Draining
    // the main queue first gives a delayed send its chance to appear.
    EXPECT_EQ(receiver.requestCount(), 0u);

    // A failing command reaches its caller as the error.
    receiver.script("/player/playback/play", ScriptedAnswer(500));
    platform::ErrorPtr failure;
    bool answered = false;
    player->resumeWithContentTypeCompletionHandler(1, [&](const platform::ErrorPtr& e) {
        failure = e;
        answered = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_TRUE(failure);
}

// Positions come from the followed player's own timelines and from servers' answers, and either
// may name any number: a command carries one past the range of milliseconds at its edge, and a
// seek to a position that is no number is not sent at all.
TEST_F(RemotePlayerControlTest, APositionPastAnyCountOfMillisecondsIsSentAtItsEdge) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double seconds;
        const char* path;
        std::optional<std::string> offset;
    };
    // 9200000000000000000 lies just inside a signed 64-bit integer, whose largest value is
    // 9223372036854775807. Converting a double outside that range is undefined in C++, so the
    // position has to be limited before it is converted. For a value that is no number, a seek
    // fails with an error, while an item still plays and starts at 0.
    const Case cases[] = {
        {"a seek far ahead", 1e300, "/player/playback/seekTo", "9200000000000000000"},
        {"a seek far back", -kInfinity, "/player/playback/seekTo", "-9200000000000000000"},
        {"a seek to no number", std::nan(""), "/player/playback/seekTo", std::nullopt},
        {"an item resuming far ahead", kInfinity, "/player/playback/playMedia", "9200000000000000000"},
        {"an item resuming at no number", std::nan(""), "/player/playback/playMedia", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.clearRequests();
        bool done = false;
        platform::ErrorPtr error;
        auto completion = [&](const platform::ErrorPtr& e) {
            error = e;
            done = true;
        };
        // The path is a plain character pointer, so it is turned into a string to compare the text
        // and not the addresses.
        if (std::string(c.path) == "/player/playback/seekTo") {
            connection->seekToWithContentType(c.seconds, 1, completion);
        } else {
            auto metadata = VNKMetadata::create();
            metadata->setType(VNKMetadataType::Movie);
            metadata->setElementName("Video");
            metadata->key = "/library/metadata/5";
            metadata->viewOffset = c.seconds;
            connection->loadMetadataWithContentType(metadata, 1, nullptr, completion);
        }
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        auto sent = requestsTo(c.path);
        // No expected offset stands for two things at once: the caller gets an error and no
        // request goes out. Waiting for the completion first matters, because in that case there
        // is no request to wait for.
        EXPECT_EQ(bool(error), !c.offset);
        ASSERT_EQ(sent.size(), c.offset ? 1u : 0u);
        if (c.offset) {
            EXPECT_EQ(query(sent.front(), "offset"), *c.offset);
        }
    }
}

// A caller that waits on a command's completion must hear once, with an error when the command
// could not be carried out: by the companion protocol, or without any connection to the player.
TEST_F(RemotePlayerControlTest, EveryCommandCompletesOnceWithAnErrorWhenItCannotBeDone) {
    // Two ways to fail are compared. One player has a working connection but is given a setting
    // the companion protocol does not carry, and the other has no connection, so even an ordinary
    // seek fails.
    auto reachable = addPlayer();
    ASSERT_TRUE(reachable);
    // Nothing listens at this port, so the connection test fails. The device is added straight to
    // the manager because a second addPlayer would start another web server and replace the first.
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", closedPort(), std::nullopt, false);
    players->addConnectionDescriptorForDeviceWithDescriptor(
        descriptor, std::make_shared<VNKDeviceDescriptor>("gone", "Attic", VNKDeviceKind::Player, VNKDeviceType::Standard));
    auto unreachable = std::dynamic_pointer_cast<VNKRemotePlayer>(players->deviceWithIdentifier("gone"));
    ASSERT_TRUE(unreachable);
    auto activated = std::make_shared<std::atomic<bool>>(false);
    unreachable->whenActivationComplete([activated](const platform::ErrorPtr&) { *activated = true; });
    ASSERT_TRUE(pumpUntil([&] { return activated->load(); }));
    // The device stays listed after its activation failed, but has no connection to send through.
    // Waiting for the activation before this check keeps the commands from meeting a connection
    // that is still being tested.
    ASSERT_FALSE(unreachable->playerConnection());

    auto quality = VNKVideoEncodingQuality::availableEncodingQualities().front();
    struct Case {
        const char* what;
        std::function<void(VNKPlayer::Completion)> send;
    };
    const Case cases[] = {
        {"audio bitrate", [&](auto done) { reachable->setAudioBitrateWithContentTypeCompletionHandler(320, 2, done); }},
        {"video quality", [&](auto done) { reachable->setVideoEncodingQualityWithContentTypeCompletionHandler(quality, 1, done); }},
        {"seek, unreachable", [&](auto done) { unreachable->seekToWithContentTypeCompletionHandler(12, 1, done); }},
        {"audio bitrate, unreachable", [&](auto done) { unreachable->setAudioBitrateWithContentTypeCompletionHandler(320, 2, done); }},
        {"video quality, unreachable",
         [&](auto done) { unreachable->setVideoEncodingQualityWithContentTypeCompletionHandler(quality, 1, done); }},
        {"details, unreachable", [&](auto done) { unreachable->showDetailsForMetadataWithCompletionHandler(VNKMetadata::create(), done); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls are counted instead of flagged, because a second call would leave a flag
        // unchanged. The wait ends at the first one, and the drain after it gives a second one
        // time to arrive.
        int calls = 0;
        platform::ErrorPtr error;
        c.send([&](const platform::ErrorPtr& e) {
            ++calls;
            error = e;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls > 0; }));
        drainMainQueue();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(error);
    }
}

// An edit has two parts, the change of the queue and the player's reload. The caller gets one
// answer for both, and it is an error when either part failed.
TEST_F(RemotePlayerControlTest, EditingTheQueueHasThePlayerReloadItAndTheCallerHearsOfEitherFailing) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    player->becomeSelectedDevice();
    ASSERT_TRUE(waitForRequests("/player/timeline/subscribe", 1));
    ASSERT_EQ(postTimeline(timeline(std::nullopt, "playing", 1000)), 200);
    // The removal needs an item to remove, and that item appears only after the player has
    // reported one. The queue is fetched once and used by the cases through capture by reference.
    ASSERT_TRUE(pumpUntil([&] {
        auto queue = player->playQueueWithContentType(1);
        return queue && queue->currentObject();
    }));
    auto queue = player->playQueueWithContentType(1);

    struct Case {
        const char* what;
        std::function<void(VNKPlayer::Completion)> edit;
        int refreshStatus;
        bool fails;
        const char* type;
    };
    // The cases run on one queue, so their order matters: the removal needs the current item and
    // has to come before the clear. The item is looked up when the case runs, not when the table
    // is built.
    const Case cases[] = {
        {"remove", [&](auto done) { player->removePlayQueueMetadataContentTypeWithCompletionHandler(queue->currentObject(), 1, done); },
         200, false, "video"},
        {"clear, its reload failing", [&](auto done) { player->clearPlayQueueWithContentTypeCompletionHandler(1, done); }, 500, true,
         "video"},
        // The edit itself fails (nothing plays music, so there is no music queue to clear): the
        // player still reloads, and the caller is not told it worked.
        {"clear of a queue that failed", [&](auto done) { player->clearPlayQueueWithContentTypeCompletionHandler(2, done); }, 200, true,
         "music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.clearRequests();
        receiver.script("/player/playback/refreshPlayQueue", ScriptedAnswer(c.refreshStatus, "<MediaContainer/>"));
        bool answered = false;
        platform::ErrorPtr error;
        c.edit([&](const platform::ErrorPtr& e) {
            error = e;
            answered = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return answered; }));
        auto refresh = requestsTo("/player/playback/refreshPlayQueue");
        // Exactly one reload is expected in each case, also when the edit failed. A player that
        // was not told to reload could go on showing a queue that no longer matches the server's.
        ASSERT_EQ(refresh.size(), 1u);
        EXPECT_EQ(query(refresh.front(), "type"), c.type);
        // The ID is compared only for video, as there is no music queue to take one from. Since a
        // missing parameter reads as "(none)", this also requires the parameter to be present.
        if (c.type == std::string("video")) {
            EXPECT_EQ(query(refresh.front(), "playQueueID"), queue->iden().value_or(""));
        }
        EXPECT_EQ(error != nullptr, c.fails);
    }
}

// Two instances in one process: this app (A) controls the player of another (B), which answers
// through its own receiver on its own local web server.
TEST_F(RemotePlayerControlTest, AnotherInstancesPlayerIsFollowedThroughPlayPauseSeekAndTheBackground) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    auto remote = ControlledPlayer::make();
    CompanionReceiver b(remote, VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
    // "receiver-id" is the identifier B answers with, and it has to match for the connection test
    // to pass. A connects to the port of B's web server, while B posts its timelines to the port
    // of A's.
    auto player = addPlayer("receiver-id", b.server->port());
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(player->capabilities(),
              uint64_t(VNKPlayerCapabilitiesPlayback | VNKPlayerCapabilitiesPlayQueues | VNKPlayerCapabilitiesTimeline));
    // The subscriber is looked up on each call because the background ends the subscription and
    // the foreground makes a new one. Anything but exactly one subscriber gives null, so a
    // leftover from before would keep the waits from ending.
    auto subscriber = [&]() -> std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> {
        auto all = b.controllers->allSubscribers();
        return all.size() == 1 ? all.front()->subscribeTimelineGenerator() : nullptr;
    };

    player->becomeSelectedDevice();
    ASSERT_TRUE(pumpUntil([&] { return subscriber() != nullptr; }));
    EXPECT_EQ(subscriber()->descriptor()->port(), server->port());
    // B sends a container as soon as it is subscribed to, so A goes from Unknown to Stopped
    // although nothing has played yet.
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Stopped; }));

    // B plays by itself; A follows.
    remote->setPlaying(1);
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));
    EXPECT_DOUBLE_EQ(player->durationWithContentType(1), 600);

    // A pauses B; B's next container names the command.
    bool paused = false;
    player->pauseWithContentTypeCompletionHandler(1, [&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        paused = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return paused; }));
    EXPECT_EQ(remote->commands, std::vector<std::string>{"pause 1"});
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Paused; }));
    const int64_t pauseID = connection->lastRelevantCommandID();
    // The number travelled in a circle: A sent it with the pause, B put it in its next container,
    // and A kept that container. That it equals the last relevant command is what allowed A to
    // apply the container.
    auto applied = connection->timelineManager()->timelineContainer();
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->commandID, std::optional<std::string>(std::to_string(pauseID)));

    // A container B sent before it saw the pause arrives late: it is ignored.
    ASSERT_EQ(postTimeline(timeline(int(pauseID) - 1, "playing", 5000), "receiver-id"), 200);
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Paused);

    // A seeks B to 90.5 s.
    player->seekToWithContentTypeCompletionHandler(90.5, 1, nullptr);
    // Comparing with == is exact here: 90.5 s travels as 90500 ms and comes back as 90.5, which a
    // double holds without rounding.
    ASSERT_TRUE(pumpUntil([&] { return player->progressWithContentType(1) == 90.5; }));
    EXPECT_DOUBLE_EQ(remote->progress[1], 90.5);

    // A resumes B (a second on: B tells of a playing item at most once a second).
    clock->advance(1.0);
    player->resumeWithContentTypeCompletionHandler(1, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));
    EXPECT_EQ(remote->commands, (std::vector<std::string>{"pause 1", "seek 1", "play 1"}));

    // Backgrounding A ends its subscription at B; what B does meanwhile does not reach A.
    auto notifications = platform::foundation::NotificationCenter::defaultCenter();
    notifications->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(pumpUntil([&] { return b.controllers->allSubscribers().empty(); }));
    EXPECT_FALSE(connection->wantsTimelineUpdates());
    // The state is changed directly and B is then told of it, as if its own user had paused. With
    // no subscriber left, no container is sent, and A learns of the pause only after it has
    // subscribed again.
    remote->states[1] = VNKPlayerState::Paused;
    remote->stateDidChangeWithContentType(1);
    drainMainQueue();
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Unknown) << "the timelines were forgotten with the subscription";

    // The foreground subscribes again and A learns B's state from the first container.
    notifications->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(pumpUntil([&] { return subscriber() != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Paused; }));
    EXPECT_DOUBLE_EQ(player->progressWithContentType(1), 90.5);

    player->resignSelectedDevice();
    ASSERT_TRUE(pumpUntil([&] { return b.controllers->allSubscribers().empty(); }));
}

// Seeded random steps of a connection's subscription: it is wanted and let go, the app goes to
// the background and comes back, the local web server starts again, time passes (the renewal every
// 30 seconds) and the player refuses or takes subscriptions. After every step the player got the
// subscribes and unsubscribes, with their command numbers, that the lifecycle rules say, and the
// connection stands where they say. VORN_SUBSCRIPTION_SEED chooses another run.
TEST_F(RemotePlayerControlTest, RandomLifecycleStepsSubscribeAndUnsubscribeAsTheRulesSay) {
    const char* seedText = std::getenv("VORN_SUBSCRIPTION_SEED");
    // An unset or empty variable gives the fixed default, so ordinary runs repeat the same steps.
    // The trace names the seed with each failure, and setting the variable to it brings that run
    // back.
    const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw draw(seed);
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    auto lone = std::make_shared<LonePlayer>();
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", receiver.port(), std::nullopt, false);
    auto connection = VNKVornPlayerConnection::create(factory_, reachability_, vn::make<VNKRemoteTimelineManager>(), lone, descriptor);
    ASSERT_TRUE(connection);
    connection->setVornDelegate(std::static_pointer_cast<VNKVornPlayerConnectionDelegate>(lone));
    auto center = platform::foundation::NotificationCenter::defaultCenter();

    // The rules' reading of the connection.
    struct Model {
        // The model starts where a new connection does: not wanted, no renewal pending, next
        // command number 0, and a player that accepts. It counts time in its own seconds, which
        // move together with the manual clock.
        bool wants = false, resubscribeInForeground = false, accepts = true;
        std::optional<double> renewal;  // when the pending renewal is due
        double now = 0;
        int64_t next = 0;
        size_t disconnections = 0;
        std::vector<std::string> sent;
        enum Kind { First, Renewal, Restart };
        // A subscribe takes a number and sets the next renewal 30 s ahead, whatever the player
        // answers. If it is refused, the wish ends with an unsubscribe and one disconnection: with
        // 4 as the next number that gives "subscribe 4", "unsubscribe 5" and 6 as the next. A
        // refusal after a restart of the web server is let pass, and the pending renewal tries
        // again.
        void subscribe(Kind kind) {
            sent.push_back("subscribe " + std::to_string(next++));
            renewal = now + 30;
            if (accepts || kind == Restart) return;
            if (kind == First) {
                setWants(false);
                ++disconnections;
            } else {
                ++disconnections;
                setWants(false);
            }
        }
        // Setting the value it already has sends nothing and leaves the renewal where it is.
        // Giving up clears the renewal, which also undoes the one a refused subscribe has just
        // set.
        void setWants(bool value) {
            if (value == wants) return;
            wants = value;
            if (value) return subscribe(First);
            renewal.reset();
            sent.push_back("unsubscribe " + std::to_string(next++));
        }
    } model;

    // A request to /player/timeline/subscribe with number 3 becomes "subscribe 3", the form the
    // model writes. Sorting goes by the number before the text, so 10 follows 9, which sorting the
    // texts alone would get wrong.
    auto sent = [&] {
        std::vector<std::pair<int, std::string>> numbered;
        for (const auto& r : receiver.requests()) {
            if (r.path.rfind("/player/timeline/", 0) != 0) continue;
            const int id = std::stoi(query(r, "commandID"));
            numbered.emplace_back(id, r.path.substr(std::string("/player/timeline/").size()) + " " + std::to_string(id));
        }
        // Requests on parallel connections may arrive out of order.
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> texts;
        for (auto& [id, text] : numbered) texts.push_back(text);
        return texts;
    };
    int failures = 0;
    // Once connection and model differ they tend to stay apart, and each further step would then
    // use up its full wait. Three failures are enough to see where it began.
    for (int s = 0; s < 400 && failures < 3; ++s) {
        std::string step = std::to_string(s);
        const int what = draw.below(100);
        if (what < 20) {
            const bool wants = draw.chance(60);
            step += wants ? " wanted" : " let go";
            connection->setWantsTimelineUpdates(wants);
            model.setWants(wants);
        } else if (what < 30) {
            step += " background";
            center->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
            // A background while subscribed is remembered and ends the subscription. A second
            // background finds nothing wanted and clears the memory, so subscribed, background,
            // background, foreground ends without a subscribe.
            if (model.wants) {
                model.resubscribeInForeground = true;
                model.setWants(false);
            } else {
                model.resubscribeInForeground = false;
            }
        } else if (what < 40) {
            step += " foreground";
            center->post(platform::foundation::ApplicationWillEnterForegroundNotification);
            // If the subscription was wanted again during the background, setWants(true) finds it
            // already on and sends nothing. Letting go during the background does not clear the
            // memory, so the foreground still subscribes in that case.
            if (model.resubscribeInForeground) {
                model.resubscribeInForeground = false;
                model.setWants(true);
            }
        } else if (what < 55) {
            step += " web server started";
            center->post(VNKWebServerDidStartNotification);
            // The restart sends a subscribe without an unsubscribe before it and moves the pending
            // renewal to 30 s from now.
            if (model.wants) model.subscribe(Model::Restart);
        } else if (what < 65) {
            model.accepts = !model.accepts;
            step += model.accepts ? " player accepts" : " player refuses";
            // The switch affects later subscribes and sends nothing itself. A subscription that is
            // already held therefore goes on until its next renewal is refused.
            receiver.script("/player/timeline/subscribe", ScriptedAnswer(model.accepts ? 200 : 500));
        } else {
            static const int amounts[] = {5, 10, 25, 30, 45, 70};
            const int seconds = amounts[draw.below(6)];
            step += " " + std::to_string(seconds) + " s pass";
            clock->advance(std::chrono::seconds(seconds));
            model.now += seconds;
            // One advance brings at most one renewal, however long it is. With the renewal due at
            // 30, a jump to 70 sends one subscribe and sets the next for 100, because the 30
            // seconds count from the moment the renewal is sent.
            if (model.renewal && *model.renewal <= model.now) {
                model.renewal.reset();
                model.subscribe(Model::Renewal);
            }
        }
        // All the values are compared in one condition because answers arrive on their own time:
        // the requests may already match while a refusal has not yet ended the wish. The wait ends
        // only when all of them agree.
        auto settled = [&] {
            return sent() == model.sent && connection->wantsTimelineUpdates() == model.wants &&
                   connection->hasPendingResubscription() == model.renewal.has_value() &&
                   lone->disconnections.size() == model.disconnections && connection->currentCommandID() == model.next;
        };
        if (!pumpUntil(settled)) {
            std::string got, want;
            for (auto& text : sent()) got += " [" + text + "]";
            for (auto& text : model.sent) want += " [" + text + "]";
            ADD_FAILURE() << "step " << step << ":\n  sent" << got << "\n  want" << want << "\n  wants "
                          << connection->wantsTimelineUpdates() << "/" << model.wants << " renewal "
                          << connection->hasPendingResubscription() << "/" << model.renewal.has_value() << " disconnections "
                          << lone->disconnections.size() << "/" << model.disconnections;
            ++failures;
        }
    }
    // Letting go at the end leaves no renewal pending, and the drain runs what is queued while the
    // clock and the lone player still exist.
    connection->setWantsTimelineUpdates(false);
    drainMainQueue();
}

// The playback of a content type as a controller keeps it, in a form two timelines can be compared in.
std::string describeRemoteTimeline(const VNKRemoteTimeline* t) {
    // The text is used for comparing as well as for messages, so what is left out of it is not
    // checked. The stream writes six significant digits: 599.999 keeps its milliseconds, while a
    // position of 1000 s or more loses the last of them.
    if (!t) return "none";
    std::ostringstream text;
    text << "state " << t->state << " time " << t->progress << " duration " << t->duration << " key '" << t->key << "' volume " << t->volume
         << " server '" << t->machineIdentifier << "'";
    return text.str();
}

// Seeded random steps of both instances: A pauses, resumes and seeks B's player, B's player
// moves by itself and time passes (A renews its subscription). After every step A's connection
// holds B's last timelines unless they predate A's last command, as the commandIDs tell.
// VORN_TWO_INSTANCES_SEED and VORN_TWO_INSTANCES_STEPS choose another run.
TEST_F(RemotePlayerControlTest, RandomStepsOfBothInstancesLeaveAFollowingWhatBLastToldIt) {
    const char* seedText = std::getenv("VORN_TWO_INSTANCES_SEED");
    const char* stepsText = std::getenv("VORN_TWO_INSTANCES_STEPS");
    const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20270101;
    const int steps = stepsText && *stepsText ? std::atoi(stepsText) : 120;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw draw(seed);
    auto clock = std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    platform::dispatch::ScopedClock scoped(clock);
    auto remote = ControlledPlayer::make();
    CompanionReceiver b(remote, VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
    auto player = addPlayer("receiver-id", b.server->port());
    ASSERT_TRUE(player);
    auto connection = player->activePlayerConnection();
    ASSERT_TRUE(connection);
    // As in the test above, anything but one subscriber gives null, and the comparison then
    // reports that B holds no subscription of A.
    auto generator = [&]() -> std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> {
        auto all = b.controllers->allSubscribers();
        return all.size() == 1 ? all.front()->subscribeTimelineGenerator() : nullptr;
    };
    player->becomeSelectedDevice();
    ASSERT_TRUE(pumpUntil([&] { return generator() != nullptr; }));

    // What B's subscription last built, as A keeps it once applied.
    auto told = [&]() -> std::optional<std::pair<int64_t, VNKRemoteTimeline>> {
        // B's last container is written out as XML and read again, then put through the same
        // cleaning a new timeline gets at A. Comparing with B's values as they are would fail on
        // fractions the wire does not carry. A container without a number counts as 0.
        auto g = generator();
        auto built = g ? g->timelineContainer() : nullptr;
        // As it travels: the wire has whole milliseconds, and none below a second.
        auto container = built ? VNKTimelineContainer::containerWithXMLString(built->XMLDocument().XMLString()) : nullptr;
        auto video = container ? container->timelineWithContentType(1) : nullptr;
        if (!video) return std::nullopt;
        auto timeline = VNKRemoteTimeline::fromTimeline(*video);
        VNKRemoteTimelineManager::cleanNewTimeline(timeline);
        return std::make_pair(int64_t(std::stoll(container->commandID.value_or("0"))), timeline);
    };
    // This is what A held after the step before, and it stays the expected value while B's
    // containers are older than A's last command.
    std::string kept = "none";
    int failures = 0;
    for (int s = 0; s < steps && failures < 5; ++s) {
        std::string step = std::to_string(s);
        const int what = draw.below(100);
        bool done = false;
        // An error also counts as finished. The steps check what A ends up holding, so a command
        // only has to answer before the comparison. Steps that B takes by itself set the flag at
        // once.
        auto finished = [&done](const platform::ErrorPtr&) { done = true; };
        if (what < 15) {
            step += " A pauses";
            player->pauseWithContentTypeCompletionHandler(1, finished);
        } else if (what < 30) {
            step += " A resumes";
            player->resumeWithContentTypeCompletionHandler(1, finished);
        } else if (what < 42) {
            // The position is a whole number of milliseconds from 0 to 599.999 s, so it reaches B
            // without being rounded.
            const double seconds = draw.below(600000) / 1000.0;
            step += " A seeks to " + std::to_string(seconds);
            player->seekToWithContentTypeCompletionHandler(seconds, 1, finished);
        } else if (what < 55) {
            step += " B plays";
            remote->progress[1] = 0;
            remote->setPlaying(1);
            done = true;
        } else if (what < 62) {
            step += " B stops";
            remote->states[1] = VNKPlayerState::Stopped;
            remote->stateDidChangeWithContentType(1);
            done = true;
        } else if (what < 72) {
            step += " B pauses";
            // B can pause only after it has played or been given a state once. Before that the
            // step does nothing.
            if (remote->states.count(1)) {
                remote->states[1] = VNKPlayerState::Paused;
                remote->stateDidChangeWithContentType(1);
            }
            done = true;
        } else {
            static const double amounts[] = {0.25, 0.5, 1, 1.5, 3, 12, 20};
            const double seconds = amounts[draw.below(7)];
            step += " " + std::to_string(seconds) + " s pass";
            clock->advance(seconds);
            // The entry is checked before it is read, since the subscript would otherwise create
            // one. B's position moves by the same amount as the clock, as it would in real
            // playback, and B itself decides whether that is worth a container.
            if (remote->states.count(1) && remote->states[1] == VNKPlayerState::Playing) {
                remote->progress[1] += seconds;
                remote->progressDidChangeWithContentType(1);
            }
            done = true;
        }
        if (!pumpUntil([&] { return done; })) {
            ADD_FAILURE() << "step " << step << ": A's command never finished";
            ++failures;
            continue;
        }
        drainMainQueue();
        auto last = told();
        if (!last) {
            ADD_FAILURE() << "step " << step << ": B holds no subscription of A";
            ++failures;
            continue;
        }
        // If A's last command was 7, a container numbered 7 or more replaces what A holds, and one
        // numbered 6 leaves the value from the step before.
        const auto& [commandID, timeline] = *last;
        // A container built before B saw A's last command leaves A where it was.
        const std::string want = commandID >= connection->lastRelevantCommandID() ? describeRemoteTimeline(&timeline) : kept;
        auto held = [&] { return describeRemoteTimeline(connection->timelineManager()->timelineWithContentType(1)); };
        if (!pumpUntil([&] { return held() == want; })) {
            ADD_FAILURE() << "step " << step << ": A holds " << held() << ", B told " << describeRemoteTimeline(&timeline)
                          << " with commandID " << commandID << ", A's last command " << connection->lastRelevantCommandID() << ", want "
                          << want;
            ++failures;
        }
        // The value is taken from A and not from what was expected, so after a mismatch the next
        // step is judged against what A really holds.
        kept = held();
    }
    player->resignSelectedDevice();
    ASSERT_TRUE(pumpUntil([&] { return b.controllers->allSubscribers().empty(); }));
}

// A player playing an item of the account service names it "node": the item and its container are
// fetched from the account service, as from any server, not polled from the player.
TEST_F(RemotePlayerControlTest, AnItemOfTheAccountServiceIsFetchedFromIt) {
    // The fixture's receiver plays the player and the accounts service plays the source of the
    // item. Counting the requests at both shows which of the two was asked.
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto cloud = makeCloud();
    auto film = [](int ratingKey, const std::string& title) {
        return R"(<Video key="/library/metadata/)" + std::to_string(ratingKey) + R"(" ratingKey=")" + std::to_string(ratingKey) +
               R"(" type="movie" title=")" + title +
               R"("><Media id="1" duration="100000"><Part id="11" )"
               R"(key="/library/parts/11/file.mp4" duration="100000"/></Media></Video>)";
    };
    // The container holds two films and the player reports the second, so the test also shows that
    // the current item is found by its key and is not just the first in the list.
    accounts_->script("/library/sections/2/all",
                      ScriptedAnswer(200, R"(<MediaContainer size="2">)" + film(4, "Four") + film(5, "Five") + "</MediaContainer>"));
    // The change is reported straight to the player, as its connection would do after a timeline,
    // with the content type, the source, the item's key and the key of its container.
    player->playerConnectionMetadataDidChange(1, cloud, "/library/metadata/5", "/library/sections/2/all");
    ASSERT_TRUE(pumpUntil([&] {
        auto queue = player->playQueueWithContentType(1);
        return queue && queue->currentObject();
    }));
    auto current = player->playQueueWithContentType(1)->currentObject();
    EXPECT_EQ(current->title(), std::optional<std::string>("Five"));
    EXPECT_FALSE(current->isFromInaccessibleDevice());
    const auto fetched = accounts_->requests();
    EXPECT_EQ(std::count_if(fetched.begin(), fetched.end(), [](const auto& r) { return r.path == "/library/sections/2/all"; }), 1);
    EXPECT_TRUE(requestsTo("/player/timeline/poll").empty());
}

// The item a player reports is fetched from its server; a player that moves on before the fetch
// answers has its later item fetched too, and the earlier answer, when it comes last, is let go.
TEST_F(RemotePlayerControlTest, AnItemFetchOvertakenByTheNextItemIsLetGo) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto cloud = makeCloud();
    auto section = [](int ratingKey, const std::string& title) {
        return R"(<MediaContainer size="1"><Video key="/library/metadata/)" + std::to_string(ratingKey) + R"(" ratingKey=")" +
               std::to_string(ratingKey) + R"(" type="movie" title=")" + title +
               R"("><Media id="1" duration="100000"><Part id="11" key="/library/parts/11/file.mp4" duration="100000"/></Media></Video>)"
               R"(</MediaContainer>)";
    };
    accounts_->script("/library/sections/1/all", ScriptedAnswer(200, section(4, "Four")));
    accounts_->script("/library/sections/2/all", ScriptedAnswer(200, section(5, "Five")));
    // The lookup allows for a queue or an item that is not there yet and gives no title then, so
    // it can be called again and again while waiting.
    auto title = [&]() -> std::optional<std::string> {
        auto queue = player->playQueueWithContentType(1);
        auto current = queue ? queue->currentObject() : nullptr;
        return current ? current->title() : std::nullopt;
    };
    auto fetches = [&](const std::string& path) {
        const auto all = accounts_->requests();
        return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; });
    };

    // The answer is held before the first report, so the first fetch cannot finish early. The wait
    // for its request matters as well: if the second report came before the first fetch was sent,
    // nothing would have been overtaken.
    accounts_->holdAnswers("/library/sections/1/all");
    player->playerConnectionMetadataDidChange(1, cloud, "/library/metadata/4", "/library/sections/1/all");
    ASSERT_TRUE(pumpUntil([&] { return fetches("/library/sections/1/all") == 1; }));
    player->playerConnectionMetadataDidChange(1, cloud, "/library/metadata/5", "/library/sections/2/all");
    ASSERT_TRUE(pumpUntil([&] { return title() == std::optional<std::string>("Five"); }));

    accounts_->releaseAnswers("/library/sections/1/all");
    // An answer that is let go leaves nothing to wait on, so the main loop runs for a set time. An
    // earlier item that came back would replace the title in that time.
    platform::dispatch::RunLoop::main().runFor(std::chrono::seconds(2));
    EXPECT_EQ(title(), std::optional<std::string>("Five")) << "the item the player left came back";
}

// The player's connection may go (its address changed, or it vanished) while a load waits for
// the token of the item's server: the caller still hears that nothing was played.
TEST_F(RemotePlayerControlTest, ALoadWhoseConnectionWentAwayStillCompletes) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto source = std::make_shared<HeldTokenSource>();
    auto container = movieFrom(source);
    ASSERT_TRUE(container && !container->metadata().empty());
    // The load works on the queue's current item, so the queue is filled first, without a server.
    // The test takes no copy of the connection, as the removal below waits for it to be destroyed.
    auto queue = player->playQueueWithContentType(1);
    queue->populateVirtuallyWithContainerMetadata(container, std::static_pointer_cast<VNKMetadata>(container->metadata().front()));

    std::atomic<bool> done{false};
    platform::ErrorPtr error;
    player->loadMetadataWithContentTypeMediaSelectionOptions(queue->currentObject(), 1, nullptr, [&](const platform::ErrorPtr& e) {
        error = e;
        done = true;
    });
    // The token is asked for during the call, which leaves the load waiting with nothing sent yet.
    // Only then is the connection removed, and the token that follows is a good one, so the error
    // can only come from the lost connection.
    ASSERT_TRUE(source->waiting);
    dropActiveConnection(*player);
    source->waiting("transient-token", nullptr);

    ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << "the caller waits for good";
    EXPECT_TRUE(error);
    // The loading mark has to go as well, or the player would seem to be loading an item that
    // nobody will send.
    EXPECT_FALSE(player->isLoadingContentWithType(1));
    EXPECT_TRUE(requestsTo("/player/playback/playMedia").empty());
}

// An item waits for its server's token before the player is told to play it. A stop given
// meanwhile, or another item chosen meanwhile whose token comes first, is what the user asked for
// last: the waiting item is not sent after it, and its caller hears that it was called off.
TEST_F(RemotePlayerControlTest, AnItemWaitingForItsTokenIsNotSentAfterAStopOrALaterItem) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto queue = player->playQueueWithContentType(1);
    // The helper fills the queue, starts the load and moves the token's completion out of the
    // source, so the caller decides when the token comes. The answers are captured by reference
    // and must outlive the load. Each load brings its own source, and its answers are collected in
    // a list so that a second answer would show.
    auto waitingLoad = [&](const std::shared_ptr<HeldTokenSource>& source, std::vector<platform::ErrorPtr>& answers) {
        auto container = movieFrom(source);
        queue->populateVirtuallyWithContainerMetadata(container, std::static_pointer_cast<VNKMetadata>(container->metadata().front()));
        player->loadMetadataWithContentTypeMediaSelectionOptions(queue->currentObject(), 1, nullptr,
                                                                 [&answers](const platform::ErrorPtr& e) { answers.push_back(e); });
        EXPECT_TRUE(source->waiting);
        return std::exchange(source->waiting, nullptr);
    };

    auto first = std::make_shared<HeldTokenSource>();
    std::vector<platform::ErrorPtr> firstAnswers;
    auto firstToken = waitingLoad(first, firstAnswers);
    player->stopWithContentTypeReasonCompletionHandler(1, VNKPlaybackStopReason::Stopped, nullptr);
    ASSERT_TRUE(waitForRequests("/player/playback/stop", 1));
    // The token arrives without an error and the connection is still there, so the error in the
    // answer comes from the stop alone.
    firstToken("transient-token", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return firstAnswers.size() == 1; }));
    EXPECT_TRUE(firstAnswers[0]);
    drainMainQueue();
    EXPECT_TRUE(requestsTo("/player/playback/playMedia").empty()) << "the stopped item was played";

    auto older = std::make_shared<HeldTokenSource>(), newer = std::make_shared<HeldTokenSource>();
    std::vector<platform::ErrorPtr> olderAnswers, newerAnswers;
    auto olderToken = waitingLoad(older, olderAnswers);
    auto newerToken = waitingLoad(newer, newerAnswers);
    // The tokens are answered in the reverse order of the loads. If the load merely went by whose
    // token came last, the older item would be sent after the newer one.
    newerToken("newer-token", nullptr);
    ASSERT_TRUE(waitForRequests("/player/playback/playMedia", 1));
    olderToken("older-token", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return olderAnswers.size() == 1 && newerAnswers.size() == 1; }));
    EXPECT_TRUE(olderAnswers[0]);
    drainMainQueue();
    // The token parameter tells which of the two was sent, because both loads use the same movie
    // and differ only in their tokens. The older load gets an error, while the newer is only
    // required to answer once.
    auto sent = requestsTo("/player/playback/playMedia");
    ASSERT_EQ(sent.size(), 1u) << "the item left behind was played after the one chosen last";
    EXPECT_EQ(query(sent[0], "token"), "newer-token");
}

// The same for an item's details: the caller hears that nothing was shown.
TEST_F(RemotePlayerControlTest, DetailsWhoseConnectionWentAwayStillComplete) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    auto source = std::make_shared<HeldTokenSource>();
    auto container = movieFrom(source);
    ASSERT_TRUE(container && !container->metadata().empty());

    std::atomic<bool> done{false};
    platform::ErrorPtr error;
    // Unlike a load, showing details needs no queue, and the item is passed directly. It waits for
    // the token in the same way, and the connection is removed during that wait.
    player->showDetailsForMetadataWithCompletionHandler(std::static_pointer_cast<VNKMetadata>(container->metadata().front()),
                                                        [&](const platform::ErrorPtr& e) {
                                                            error = e;
                                                            done = true;
                                                        });
    ASSERT_TRUE(source->waiting);
    dropActiveConnection(*player);
    source->waiting("transient-token", nullptr);

    ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << "the caller waits for good";
    EXPECT_TRUE(error);
    EXPECT_TRUE(requestsTo("/player/mirror/details").empty());
}

// A player asked to play an item loads the container it comes from; the account service's items
// come from no container a player could load from it, so none is named for them.
TEST_F(RemotePlayerControlTest, TheContainerKeyOfAnItemOfTheAccountServiceIsNone) {
    auto cloud = makeCloud();
    ASSERT_TRUE(cloud && cloud->defaultContentSource());
    struct Case {
        const char* what;
        std::shared_ptr<VNKContentSource> source;
        std::optional<std::string> expected;
    };
    // A null source leaves the item without one, and it is treated like a server's item. Both
    // cases have the same container path, so the source alone makes the difference, and the null
    // queue means that the path comes from the item.
    const Case cases[] = {
        {"an item of a server", nullptr, "/library/sections/2/all"},
        {"an item of the account service", cloud->defaultContentSource(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = VNKMetadata::create();
        item->key = "/library/metadata/5";
        item->setContainerPath("/library/sections/2/all");
        item->setContentSource(c.source);
        EXPECT_EQ(VNKRemotePlayerUtils::containerKeyForMetadataInPlayQueue(item, nullptr), c.expected);
    }
}

// The streams a controller offers to pick on a remote player are those of the item it plays there.
TEST_F(RemotePlayerControlTest, TheStreamsOfferedAreThoseOfTheItemPlaying) {
    auto player = addPlayer();
    ASSERT_TRUE(player);
    // The ids are chosen so that the result shows which streams were picked: one stream of type 1,
    // two of type 2 and one of type 3, in this order.
    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer size="1"><Video key="/library/metadata/5" ratingKey="5" type="movie" title="Five">)"
        R"(<Media id="1" duration="100000"><Part id="11" key="/library/parts/11/file.mp4" duration="100000">)"
        R"(<Stream id="21" streamType="1"/><Stream id="22" streamType="2"/><Stream id="23" streamType="2"/>)"
        R"(<Stream id="24" streamType="3"/></Part></Media></Video></MediaContainer>)");
    ASSERT_TRUE(container && !container->metadata().empty());
    auto item = std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front());
    auto cloud = makeCloud();
    item->setContentSource(cloud->defaultContentSource());
    player->playQueueWithContentType(1)->populateVirtuallyWithContainerMetadata(container, item);
    ASSERT_TRUE(player->playQueueWithContentType(1)->currentObject());
    // The stream type comes first and the content type second. Both are plain integers, so
    // swapping them would compile and ask for something else.
    auto identifiers = [&](int64_t streamType, int64_t contentType) {
        std::vector<int64_t> found;
        for (const auto& stream : player->availableStreamsWithTypeContentType(streamType, contentType)) found.push_back(stream->iden);
        return found;
    };
    EXPECT_EQ(identifiers(2, 1), (std::vector<int64_t>{22, 23}));
    EXPECT_EQ(identifiers(3, 1), (std::vector<int64_t>{24}));
    EXPECT_TRUE(identifiers(2, 2).empty()) << "nothing plays music";
}

// A player the picker still shows may leave the list a moment before the user taps it, or while
// the user is asked whether to move playback there: the app keeps the player it has, and what
// plays here goes on playing, instead of moving to a player it can no longer reach.
TEST_F(RemotePlayerControlTest, SelectingAPlayerThatHasJustGoneAwayKeepsTheActiveOne) {
    auto question = std::make_shared<SwitchQuestion>();
    players->setPlayerManagerDelegate(question);
    for (const bool whileAsked : {false, true}) {
        SCOPED_TRACE(whileAsked ? "gone while the user was asked" : "gone before the tap");
        auto player = addPlayer();
        ASSERT_TRUE(player);
        ASSERT_EQ(players->activePlayer(), home);
        // What plays at home decides whether the question is asked: Stopped lets the switch go on
        // by itself, while Playing makes the manager ask first and leaves the switch open until
        // the decision is given.
        home->states = {{1, whileAsked ? VNKPlayerState::Playing : VNKPlayerState::Stopped}};
        question->changes.clear();
        // The device leaves the manager's list once its last connection is removed. The test still
        // holds the player, so the object lives on and can be selected just as a picker with an
        // old list would do.
        auto leave = [&] {
            auto connections = player->connectionManager()->allConnections();
            ASSERT_EQ(connections.size(), 1u);
            players->removeConnectionDescriptorForDeviceWithDescriptor(connections.front()->descriptor(), player->deviceDescriptor());
            ASSERT_TRUE(pumpUntil([&] { return !players->deviceWithIdentifier("abc"); }));
        };

        bool done = false;
        if (!whileAsked) leave();
        players->selectDevice(player, VNKDeviceSelectionReason::Picker, [&] { done = true; });
        if (whileAsked) {
            ASSERT_TRUE(question->decision);
            leave();
            // The user agrees to the move, and it still must not happen, because the player left
            // while the question stood open. The manager therefore has to look again after the
            // answer.
            question->decision(true);
        }
        // The completion has to come even though no switch took place, and the manager must not
        // stay in the middle of one, or later selections would find it busy.
        ASSERT_TRUE(pumpUntil([&] { return done && !players->isSwitchingPlayer(); }));
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(players->activePlayer(), home);
        EXPECT_TRUE(question->changes.empty()) << "no change of player is announced";
        EXPECT_TRUE(home->stops.empty()) << "what plays here is not stopped for a hand-over that went nowhere";
        // The next round's addPlayer starts a new server and replaces this pointer, so the present
        // one is stopped first.
        if (server) server->stop();
    }
}

}  // namespace
}  // namespace vorn::test
