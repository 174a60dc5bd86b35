// A cast receiver as a remote player of this app: the device factory makes its connection,
// selecting it launches the receiver application, a load hands over the server and its token
// (with which the receiver fetches the media), the receiver's statuses become the player's
// timelines, and the player's commands reach the receiver.

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "kit/remote/cast/VNKCastPlayerConnection.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "platform/foundation/JSON.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/remote/cast/CastTestSupport.h"
#include "tests/support/services/SimulatedCastNetwork.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Set as the app's cast application and listed among the receiver's applications, so a launch
// finds it there.
constexpr const char* kCastApp = "7E3A91C4";
// The same id names the receiver on the network and the device descriptor in addPlayer(), which
// ties the player to the simulated device.
constexpr const char* kCastDevice = "cast-7";

// Source of the play queues of the players the factory makes. queueFilm() fills the one for
// content type 1, which is video throughout these tests.
struct Queues : VNKPlayQueueGroupProvider {
    std::shared_ptr<VNKPlayQueueGroup> playQueueGroup() override { return plainQueueGroup(); }
};

// options is null until the fixture's constructor fills it, which happens before the factory is
// given this provider.
struct Options : VNKPlaybackOptionsProvider {
    std::shared_ptr<VNKPlaybackOptions> playbackOptions() override { return options; }
    std::shared_ptr<VNKPlaybackOptions> options;
};

// The player's owner: answers the security questions as the test says.
struct SecurityAnswers : VNKPlayerDelegate {
    void playerWantsToDowngradeSecurityForServerWithResponseHandler(VNKPlayer&, const std::shared_ptr<VNKServer>&,
                                                                    std::function<void(bool)> handler) override {
        // The answer is given inside the call, so no further step is needed for the load to go on
        // or stop. asked and unable count the two callbacks separately, letting a test tell a
        // refused question from one that was never put.
        ++asked;
        if (handler) handler(allow);
    }
    void playerIsUnableToDowngradeSecurityForServer(VNKPlayer&, const std::shared_ptr<VNKServer>&) override { ++unable; }
    bool allow = false;
    int asked = 0, unable = 0;
};

class CastPlayerTest : public CastServerTest {
protected:
    // Puts everything in place that a player needs before one is made: the application id, the
    // receiver on the network, options kept in this test's own storage, and a factory whose
    // neighbours can build remote players and cast connections. No player exists yet; tests call
    // addPlayer() once their media server is ready.
    CastPlayerTest() {
        VNKCastPlayerUtils::setVornCastAppID(kCastApp);
        network->addDevice({kCastDevice, "Den TV", "Receiver Ultra", "127.0.0.1", 8009, {kCastApp}});
        VNKPlaybackOptions::closeSharedStores();
        options->options = VNKPlaybackOptions::initWithStorageController(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        VNKDeviceComponentFactory::Neighbours neighbours;
        neighbours.remotePlayerMaker = std::make_shared<VNKRemotePlayerComponents>();
        neighbours.castPlayerConnectionMaker = std::make_shared<VNKCastPlayerComponents>();
        neighbours.playQueueGroupProvider = std::make_shared<Queues>();
        neighbours.playbackOptionsProvider = options;
        castFactory = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_, neighbours);
    }
    ~CastPlayerTest() override {
        // Leaving the receiver queues work that still needs the network and the transport, so it
        // is run here, before the members are destroyed. The second drain is for what the first
        // one posted. player is null if a test failed before addPlayer() or reset it.
        if (player) player->resignSelectedDevice();
        drainMainQueue();
        drainMainQueue();
    }

    // The receiver as discovery would announce it, its connection tested (at once) and active.
    void addPlayer() {
        // The factory returns a general device, and the cast below proves that a cast receiver
        // became a remote player.
        auto device = castFactory->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(kCastDevice, "Den TV", VNKDeviceKind::Player, VNKDeviceType::Standard));
        player = std::dynamic_pointer_cast<VNKRemotePlayer>(device);
        ASSERT_TRUE(player);
        // The network hands out a const device. The constness is cast away so that the pointer can
        // be put into the Value in the user info.
        auto cast = std::const_pointer_cast<platform::cast::Device>(network->device(kCastDevice));
        // Has the same kind, source, method, availability and user info as a descriptor from the
        // scanner, so the connection is made as it would be after discovery, without running a
        // scan.
        player->connectionManager()->addConnectionWithDescriptor(VNKConnectionDescriptor::create(
            VNKConnectionKind::GoogleCast, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct, VNKConnectionAvailability::Any,
            "127.0.0.1", 8009, std::nullopt, false, Dictionary{{"castDevice", Value(cast)}}));
        // Shared with the handler, which may still be called after a failed wait has returned from
        // this function. A flag on the stack would be gone by then.
        auto done = std::make_shared<std::atomic<bool>>(false);
        player->whenActivationComplete([done](const platform::ErrorPtr&) { *done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done->load(); }));
        // Read after the activation, when the player has settled on an active connection. The
        // ASSERTs here leave just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop as well.
        connection = std::dynamic_pointer_cast<VNKCastPlayerConnection>(player->playerConnection());
        ASSERT_TRUE(connection);
    }
    // Selecting launches the receiver application. The wait ends when the controller has its
    // channel to that application, so a test that goes on from here has a running receiver to talk
    // to.
    void select() {
        player->becomeSelectedDevice();
        ASSERT_TRUE(pumpUntil([&] { return connection->castController()->vornChannel() != nullptr; }));
    }
    // A selected player's load of a film of media's server, held while it waits for the token.
    void startLoadWaitingForItsToken(FakeMediaServer& media, std::atomic<bool>& done, platform::ErrorPtr& error) {
        // The server says that it transcodes video itself, so the load needs no other server as
        // the primary one and waits for just this server's token.
        media.script("/", ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.2.0" )"
                                              R"(transcoderVideo="1"/>)"));
        media.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="transient-abc"/>)"));
        auto server = serverFor(media);
        ASSERT_FALSE(activate(server));
        ASSERT_TRUE(pumpUntil([&] { return server->supportsVideoTranscoding(); }));
        ASSERT_NO_FATAL_FAILURE(addPlayer());
        ASSERT_NO_FATAL_FAILURE(select());
        // Counts requests instead of looking for one, because activating the server may already
        // have asked for a token. Any request beyond tokensBefore belongs to the load.
        auto tokenRequests = [&] {
            const auto all = media.requests();
            return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path == "/security/token"; });
        };
        const auto tokensBefore = tokenRequests();
        // Has to come before the load, or the token could be answered before the test gets to act.
        media.holdAnswers("/security/token");
        // The handler writes to the caller's done and error by reference, so both must live until
        // the load completes.
        player->loadMetadataWithContentTypeMediaSelectionOptions(queueFilm(server->defaultContentSource()), 1, nullptr,
                                                                 [&done, &error](const platform::ErrorPtr& e) {
                                                                     error = e;
                                                                     done = true;
                                                                 });
        // Once the request has reached the server the load is known to be waiting for its answer,
        // and the test may pull the connection away or leave the receiver.
        ASSERT_TRUE(pumpUntil([&] { return tokenRequests() > tokensBefore; }));
    }
    // One film of the source's library as the player's video queue.
    std::shared_ptr<VNKMetadata> queueFilm(const std::shared_ptr<VNKContentSource>& source) {
        // Times are in milliseconds here and in seconds on the receiver's side: the duration of
        // 600000 becomes 600, and the viewOffset of 95700 becomes 95, with the fraction cut off.
        auto container = VNKModel::modelWithXMLString<VNKContainer>(
            R"(<MediaContainer librarySectionID="1"><Video type="movie" key="/library/metadata/41" ratingKey="41" title="Film" )"
            R"(duration="600000" viewOffset="95700"/></MediaContainer>)");
        container->setContentSource(source);
        container->setPath("/library/sections/1/all");
        // The queue belongs to the player, so addPlayer() must have run. Calling this again
        // refills the same queue, which is how a later load replaces an earlier item.
        auto queue = player->playQueueWithContentType(1);
        queue->populateVirtuallyWithContainerMetadata(container, std::static_pointer_cast<VNKMetadata>(container->metadata().at(0)));
        return queue->currentObject();
    }
    // Waits for the completion and returns its error, null when there was none. A null result does
    // not prove that anything was sent: loads that are given up also complete without an error, so
    // tests count loads() as well.
    platform::ErrorPtr load(const std::shared_ptr<VNKMetadata>& item) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto error = std::make_shared<platform::ErrorPtr>();
        player->loadMetadataWithContentTypeMediaSelectionOptions(item, 1, nullptr, [done, error](const platform::ErrorPtr& e) {
            *error = e;
            *done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done->load(); }));
        return *error;
    }
    // Returns the LOAD messages the receiver has got since the fixture was made, oldest first.
    // Tests with several rows therefore compare with a count taken before.
    std::vector<Value> loads() const { return network->jsonMessages(kCastDevice, platform::cast::MediaNamespace, "LOAD"); }
    // Just the types sent over the app's own channel. Messages in the media namespace, such as
    // LOAD and SEEK, do not appear here.
    std::vector<std::string> vornTypes() const {
        std::vector<std::string> types;
        for (const auto& m : network->jsonMessages(kCastDevice, VNKCastVornChannelNamespace))
            types.push_back(m.dictionary()->objectForKey("type").stringValue());
        return types;
    }
    static std::string json(const Value& value) { return platform::foundation::JSONStringWithObject(value); }

    // Clock and network come before the scoped objects that install them, and factory, player and
    // connection after, so these three are destroyed while the manual clock and the simulated
    // transport are still in place.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SimulatedCastNetwork> network = SimulatedCastNetwork::create();
    platform::cast::ScopedCastTransport transport{network};
    std::shared_ptr<Options> options = std::make_shared<Options>();
    std::shared_ptr<VNKDeviceComponentFactory> castFactory;
    std::shared_ptr<VNKRemotePlayer> player;
    std::shared_ptr<VNKCastPlayerConnection> connection;
    LogCapture log;
};

// Follows one film from selection to volume control. The server gives a token, the LOAD carries it
// to the receiver, the receiver fetches the item with it, its statuses come back as timelines, and
// commands then go the other way. Later steps rely on the film still playing, so their order
// matters.
TEST_F(CastPlayerTest, ALoadHandsOverTheServersTokenAndTheReceiversStatusesDriveThePlayer) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/",
                 ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.2.0" transcoderVideo="1"/>)"));
    media.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="transient-abc"/>)"));
    media.script("/library/metadata/41", ScriptedAnswer(200, R"(<MediaContainer size="1"/>)"));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    // The facts of the server's answer are written after the activation.
    ASSERT_TRUE(pumpUntil([&] { return server->version() && server->supportsVideoTranscoding(); }));

    ASSERT_NO_FATAL_FAILURE(addPlayer());
    EXPECT_EQ(player->product(), std::optional<std::string>("Receiver Ultra"));
    EXPECT_EQ(player->capabilities(), 30u);
    ASSERT_NO_FATAL_FAILURE(select());
    // Selecting the player launched the application just once.
    EXPECT_EQ(network->launchCount(kCastDevice), 1u);

    auto film = queueFilm(server->defaultContentSource());
    ASSERT_TRUE(film);
    EXPECT_FALSE(load(film));
    auto sent = loads();
    ASSERT_EQ(sent.size(), 1u);
    const Dictionary& request = *sent[0].dictionary();
    // The film's viewOffset of 95700 milliseconds arrives as 95 whole seconds, both here and as
    // the offset in the custom data.
    EXPECT_DOUBLE_EQ(request.objectForKey("currentTime").doubleValue(), 95);
    EXPECT_TRUE(request.objectForKey("autoplay").boolValue());
    const Dictionary& mediaInfo = *request.objectForKey("media").dictionary();
    EXPECT_EQ(mediaInfo.objectForKey("contentId").stringValue(), "/library/metadata/41");
    EXPECT_EQ(mediaInfo.objectForKey("streamType").stringValue(), "BUFFERED");
    EXPECT_EQ(mediaInfo.objectForKey("contentType").stringValue(), "video");
    EXPECT_DOUBLE_EQ(mediaInfo.objectForKey("duration").doubleValue(), 600);
    const Dictionary& custom = *mediaInfo.objectForKey("customData").dictionary();
    std::vector<std::string> keys;
    // Collected in iteration order and compared as a list, so this pins the order of the keys and
    // also fails on an extra one.
    for (const auto& [key, value] : custom) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "user", "audioBoost", "directPlay", "directStream", "offset", "containerKey",
                                              "bitrate", "quality", "resolution", "subtitleSize"}))
        << "no primary server: this server transcodes video itself";
    EXPECT_EQ(custom.objectForKey("offset").intValue(), 95);
    const Dictionary& serverInfo = *custom.objectForKey("server").dictionary();
    EXPECT_EQ(serverInfo.objectForKey("machineIdentifier").stringValue(), "server-1");
    EXPECT_EQ(serverInfo.objectForKey("address").stringValue(), "127.0.0.1");
    EXPECT_EQ(serverInfo.objectForKey("port").intValue(), media.port());
    // The token comes from the server's /security/token answer.
    EXPECT_EQ(serverInfo.objectForKey("accessToken").stringValue(), "transient-abc");

    // The receiver application fetched the item from the server with the token it was handed.
    ASSERT_TRUE(pumpUntil([&] { return !network->mediaFetches(kCastDevice).empty(); }));
    auto fetches = network->mediaFetches(kCastDevice);
    ASSERT_EQ(fetches.size(), 1u);
    // The address is put together from the server and the contentId of the LOAD, so it proves that
    // the receiver was told where the item lives.
    EXPECT_EQ(fetches[0].url, media.baseURL() + "/library/metadata/41");
    EXPECT_EQ(fetches[0].token, "transient-abc");
    EXPECT_EQ(fetches[0].status, 200);

    // Its status (playing) is the player's state, in a container of the three content types.
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));
    auto container = connection->timelineManager()->timelineContainer();
    ASSERT_TRUE(container);
    // The timeline of the type that plays comes last, after the stopped ones of the other two. The
    // checks with timelines().back() further down rely on that order.
    std::vector<std::pair<int64_t, VNKPlayerState>> timelines;
    for (const auto& t : container->timelines()) timelines.emplace_back(t->contentType, t->state);
    EXPECT_EQ(timelines, (std::vector<std::pair<int64_t, VNKPlayerState>>{
                             {2, VNKPlayerState::Stopped}, {3, VNKPlayerState::Stopped}, {1, VNKPlayerState::Playing}}));
    EXPECT_EQ(player->controllableOptionsWithContentType(1), 5889u);
    EXPECT_DOUBLE_EQ(player->durationWithContentType(1), 600);
    // Read instead of assumed, since the position depends on the receiver's last status. Advancing
    // the manual clock by a second has to move it on by at least as much.
    const double start = player->progressWithContentType(1);
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return player->progressWithContentType(1) >= start + 1; }));
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return player->progressWithContentType(1) >= start + 2; }));
    // A position of 720 seconds lies beyond the film's 600, and the player shows 600.
    network->sendMediaStatus(kCastDevice, platform::cast::MediaPlayerState::Playing, 720.0);
    ASSERT_TRUE(pumpUntil([&] { return player->progressWithContentType(1) == 600; })) << "never past the end";

    // The player's commands reach the receiver.
    int completed = 0;
    // Counts completions of pause, resume and seek, which must come without an error. Setting the
    // volume takes no handler, so the wait below looks at the device's volume instead.
    auto count = [&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        ++completed;
    };
    player->pauseWithContentTypeCompletionHandler(1, count);
    player->resumeWithContentTypeCompletionHandler(1, count);
    player->seekToWithContentTypeCompletionHandler(30, 1, count);
    // The player counts volume from 0 to 100 and the receiver from 0 to 1, so 70 arrives as 0.7
    // and has to come back as 70.
    player->setVolumeWithContentType(70, 1);
    ASSERT_TRUE(pumpUntil([&] { return completed == 3 && network->deviceVolume(kCastDevice) == 0.7f; }));
    // Pause and resume travel over the application's channel, in the order they were given. The
    // seek goes through the media namespace and is checked on its own.
    EXPECT_EQ(vornTypes(), (std::vector<std::string>{"PAUSE", "PLAY"}));
    auto seeks = network->jsonMessages(kCastDevice, platform::cast::MediaNamespace, "SEEK");
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(seeks[0].dictionary()->objectForKey("currentTime").doubleValue(), 30);
    // The device's volume travels with the next state.
    network->sendMediaStatus(kCastDevice);
    ASSERT_TRUE(pumpUntil([&] { return player->volumeWithContentType(1) == 70; }));

    EXPECT_EQ(log.count("transient-abc"), 0u) << "tokens are never logged";
}

// The receiver's application closed (its remote, another sender): the application is launched
// again and reports no media at all, and what the player showed playing has stopped.
TEST_F(CastPlayerTest, AReceiverThatPlaysNothingAnyMoreStopsWhatThePlayerShowedPlaying) {
    ASSERT_NO_FATAL_FAILURE(addPlayer());
    ASSERT_NO_FATAL_FAILURE(select());
    // Gives the video queue an item, so that the player has something to show as playing when the
    // state below arrives.
    ASSERT_TRUE(queueFilm(FakeContentSource::serverLibrary()));
    std::vector<int64_t> stops;
    auto observer = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayerDidStopPlaying, player.get(), [&](const platform::foundation::Notification& notification) {
            stops.push_back(notification.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey).intValue());
        });
    // Hands the state straight to the connection, as its controller would, without a load or a
    // media server. The code 2 with the type "video" reads as playing, which the next check
    // confirms.
    connection->vornCastControllerDidUpdateWithState(*connection->castController(),
                                                     vn::make<VNKVornCastState>(2, 1.0, Dictionary{{"type", Value("video")}}));
    ASSERT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);
    stops.clear();  // music and photo, heard of for the first time as stopped

    // A state of nothing in particular while nothing was known changes nothing.
    connection->vornCastControllerDidUpdateWithState(*connection->castController(), vn::make<VNKVornCastState>(2, 1.0, Dictionary()));
    EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);

    // Ends the application but not the receiver. The launch count then goes from 1, the selection,
    // to 2, and the video's stop is the one stop reported, because music and photo had stopped
    // before the list was cleared.
    network->disconnectApplication(kCastDevice, false);
    EXPECT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Stopped; }));
    EXPECT_EQ(network->launchCount(kCastDevice), 2u);
    EXPECT_EQ(stops, std::vector<int64_t>{1});
    EXPECT_EQ(player->stateWithContentType(2), VNKPlayerState::Stopped);
}

// The receiver plays on while this app is in the background or its network blips: when the
// connection comes back, or the receiver is reconnected and joined anew, the player still shows
// the film playing, and never claims in between that it stopped.
TEST_F(CastPlayerTest, AReceiverThatPlaysOnThroughASuspensionOrAReconnectIsNeverShownStopped) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/",
                 ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.2.0" transcoderVideo="1"/>)"));
    media.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="transient-abc"/>)"));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    ASSERT_TRUE(pumpUntil([&] { return server->supportsVideoTranscoding(); }));
    ASSERT_NO_FATAL_FAILURE(addPlayer());
    ASSERT_NO_FATAL_FAILURE(select());
    ASSERT_FALSE(load(queueFilm(server->defaultContentSource())));
    ASSERT_TRUE(pumpUntil([&] { return player->stateWithContentType(1) == VNKPlayerState::Playing; }));

    // Collects the video's state at each change notification, so that even a short "stopped"
    // between two checks would be caught.
    std::vector<VNKPlayerState> seen;
    auto stateObserver = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayerStateDidChange, player.get(), [&](const platform::foundation::Notification& notification) {
            if (notification.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey).intValue() == 1)
                seen.push_back(player->stateWithContentType(1));
        });
    int stops = 0;
    auto stopObserver = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayerDidStopPlaying, player.get(), [&](const platform::foundation::Notification&) { ++stops; });
    auto controller = connection->castController();

    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    const std::vector<Case> cases = {
        {"backgrounded, application rejoined",
         [&] {
             network->suspend(kCastDevice, platform::cast::ConnectionSuspendReasonAppBackgrounded);
             // The suspension has to be noticed before the network resumes. Otherwise the resume
             // could come first and the row would test nothing.
             ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
             network->resume(kCastDevice, true);
         }},
        {"network error, application joined again",
         [&] {
             network->suspend(kCastDevice, platform::cast::ConnectionSuspendReasonNetworkError);
             ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
             network->resume(kCastDevice, false);
         }},
        {"dropped without an error, reconnected", [&] { network->disconnectDevice(kCastDevice, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the interruption. A further GET_STATUS together with a running update
        // timer shows that the controller is back and has asked the receiver anew, so the checks
        // after the wait do not pass merely because nothing has happened yet.
        const auto statuses = network->jsonMessages(kCastDevice, platform::cast::MediaNamespace, "GET_STATUS").size();
        c.interrupt();
        ASSERT_TRUE(pumpUntil([&] {
            return network->jsonMessages(kCastDevice, platform::cast::MediaNamespace, "GET_STATUS").size() > statuses &&
                   controller->hasUpdateTimer();
        }));
        drainMainQueue();
        EXPECT_EQ(player->stateWithContentType(1), VNKPlayerState::Playing);
        EXPECT_EQ(stops, 0);
        // Also true for an empty list: no change notification at all is as good as ones that say
        // "playing".
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](VNKPlayerState s) { return s == VNKPlayerState::Playing; }));
    }
    EXPECT_TRUE(network->applicationRunning(kCastDevice));
}

// The load's custom data can name a second server under "primaryServer". This checks when that
// happens: the item's server cannot transcode video, and the server manager knows a different
// server that can.
TEST_F(CastPlayerTest, AServerThatCannotTranscodeVideoNamesAnotherServerThatCanAsThePrimaryOne) {
    // Builds a server's root answer. Audio transcoding is on for both kinds, so the video flag
    // alone decides whether another server is needed.
    auto root = [](const std::string& identifier, bool video) {
        return R"(<MediaContainer size="0" machineIdentifier=")" + identifier +
               R"(" version="1.40.0.0" transcoderAudio="1" transcoderVideo=")" + (video ? "1" : "0") + R"("/>)";
    };
    // The account's other server, known to the server manager, transcodes both.
    FakeMediaServer attic(std::nullopt, "attic");
    attic.script("/", ScriptedAnswer(200, root("attic", true)));
    attic.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="attic-token"/>)"));
    auto manager = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    // The manager has no resource controllers here, so the test tells it of the connection itself,
    // as a controller would after a find.
    manager->addConnectionDescriptorForDeviceWithDescriptor(
        vornDescriptor("127.0.0.1", attic.port()),
        std::make_shared<VNKDeviceDescriptor>("attic", "Attic", VNKDeviceKind::Server, VNKDeviceType::Standard));
    auto fallback = manager->deviceWithIdentifier("attic");
    ASSERT_TRUE(fallback);
    VNKDeviceActivator activator({fallback});
    ASSERT_TRUE(pumpUntil([&] {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(fallback);
        return server && server->supportsVideoTranscoding();
    }));
    // Set before addPlayer() makes the players and connections that will look for the other
    // server.
    castFactory->setServerManager(manager);

    struct Case {
        const char* name;
        const char* identifier;  // of the item's server, which cannot transcode video
        const char* primary;     // nullptr: none named
    };
    // In the second row the item's server bears the same identifier as the fallback, "attic",
    // though it is another fake server on another port. Naming it as the primary one would point
    // the receiver back to the server it already has, so none is expected.
    const Case cases[] = {{"another server", "den", "attic"}, {"the fallback is the item's own server", "attic", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMediaServer own(std::nullopt, c.identifier);
        own.script("/", ScriptedAnswer(200, root(c.identifier, false)));
        own.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="own-token"/>)"));
        auto server = serverFor(own, VNKDeviceType::Standard, c.identifier);
        ASSERT_FALSE(activate(server));
        // Waits for the version and not for the transcoding flag. That flag is false both before
        // the server's answer is read and after it, so it could not show that the answer has
        // arrived.
        ASSERT_TRUE(pumpUntil([&] { return server->version() != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(addPlayer());
        ASSERT_NO_FATAL_FAILURE(select());
        const size_t before = loads().size();
        EXPECT_FALSE(load(queueFilm(server->defaultContentSource())));
        ASSERT_EQ(loads().size(), before + 1);
        // loads() returns a temporary. Copying the value keeps the dictionary alive for the
        // reference taken from it below.
        const Value customValue = loads().back().dictionary()->objectForKey("media").dictionary()->objectForKey("customData");
        ASSERT_TRUE(customValue.dictionary());
        const Dictionary& custom = *customValue.dictionary();
        EXPECT_EQ(custom.objectForKey("server").dictionary()->objectForKey("accessToken").stringValue(), "own-token");
        if (!c.primary) {
            EXPECT_FALSE(custom.contains("primaryServer"));
        } else {
            ASSERT_TRUE(custom.contains("primaryServer"));
            const Dictionary& primary = *custom.objectForKey("primaryServer").dictionary();
            // The primary server comes with its own port and its own token, apart from those of
            // the item's server.
            EXPECT_EQ(primary.objectForKey("machineIdentifier").stringValue(), c.primary);
            EXPECT_EQ(primary.objectForKey("port").intValue(), attic.port());
            EXPECT_EQ(primary.objectForKey("accessToken").stringValue(), "attic-token");
        }
        // Leaves the receiver and drops the player, so that the next row selects a new one. The
        // fixture's destructor skips a player that is null.
        player->resignSelectedDevice();
        drainMainQueue();
        player.reset();
    }
    // An empty block run synchronously holds the test until the save scheduler has got to it,
    // before the manager and its storage go away.
    manager->saveScheduler()->scheduleSync([] {});
}

// The user moves on before the receiver was handed the first item: the server of that item is
// slower to give its token, and its LOAD must not follow the later one and take over the screen.
TEST_F(CastPlayerTest, ALoadOvertakenByALaterOneIsNeverSent) {
    auto root = [](const std::string& identifier) {
        return R"(<MediaContainer size="0" machineIdentifier=")" + identifier + R"(" version="1.40.2.0" transcoderVideo="1"/>)";
    };
    FakeMediaServer slow(std::nullopt, "slow");
    slow.script("/", ScriptedAnswer(200, root("slow")));
    // The final 1.0 delays this token, so the second load is handed its token first.
    slow.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="slow-token"/>)", "text/xml", {}, 1.0));
    FakeMediaServer quick(std::nullopt, "quick");
    quick.script("/", ScriptedAnswer(200, root("quick")));
    quick.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="quick-token"/>)"));
    auto slowServer = serverFor(slow, VNKDeviceType::Standard, "slow");
    auto quickServer = serverFor(quick, VNKDeviceType::Standard, "quick");
    ASSERT_FALSE(activate(slowServer));
    ASSERT_FALSE(activate(quickServer));
    ASSERT_TRUE(pumpUntil([&] { return slowServer->supportsVideoTranscoding() && quickServer->supportsVideoTranscoding(); }));
    ASSERT_NO_FATAL_FAILURE(addPlayer());
    ASSERT_NO_FATAL_FAILURE(select());

    int completed = 0;
    auto done = [&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        ++completed;
    };
    // Both loads are started before the test pumps again, so the second overtakes the first while
    // that one waits. queueFilm() refills the same queue, which makes the quick server's film the
    // current item.
    player->loadMetadataWithContentTypeMediaSelectionOptions(queueFilm(slowServer->defaultContentSource()), 1, nullptr, done);
    player->loadMetadataWithContentTypeMediaSelectionOptions(queueFilm(quickServer->defaultContentSource()), 1, nullptr, done);
    ASSERT_TRUE(pumpUntil([&] { return completed == 2; })) << "the overtaken load completes too";
    // Gives a late LOAD for the slow server the chance to go out before the messages are counted.
    drainMainQueue();

    auto sent = loads();
    ASSERT_EQ(sent.size(), 1u);
    const Dictionary& custom = *sent[0].dictionary()->objectForKey("media").dictionary()->objectForKey("customData").dictionary();
    EXPECT_EQ(custom.objectForKey("server").dictionary()->objectForKey("machineIdentifier").stringValue(), "quick");
}

// The receiver's connection may go (the receiver moved, or vanished) while a load waits for its
// server's token: the caller still hears that nothing was loaded, and the player stops loading.
TEST_F(CastPlayerTest, ALoadWhoseConnectionWentAwayStillCompletes) {
    FakeMediaServer media(std::nullopt, "server-1");
    std::atomic<bool> done{false};
    platform::ErrorPtr error;
    ASSERT_NO_FATAL_FAILURE(startLoadWaitingForItsToken(media, done, error));
    // A weak reference shows when the connection is really gone without keeping it alive.
    std::weak_ptr<VNKCastPlayerConnection> gone = connection;
    player->connectionManager()->removeConnectionWithDescriptor(connection->descriptor());
    // The fixture's own reference has to go too, or expired() could never become true.
    connection.reset();
    ASSERT_TRUE(pumpUntil([&] { return gone.expired(); }));
    // Released after the connection has been destroyed, so the token arrives with nobody left to
    // send the LOAD.
    media.releaseAnswers("/security/token");

    ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << "the caller waits for good";
    // An error this time, unlike a load given up by leaving the receiver: here the user did not
    // end it.
    EXPECT_TRUE(error);
    EXPECT_FALSE(player->isLoadingContentWithType(1));
    EXPECT_TRUE(loads().empty());
}

// The user leaves the receiver while a load still waits for its server's token: the load is given
// up with the session, like a command waiting when the receiver is left, and is not handed to the
// receiver when the user comes back to it later.
TEST_F(CastPlayerTest, ALoadStillWaitingForItsTokenWhenTheReceiverIsLeftIsNeverSent) {
    FakeMediaServer media(std::nullopt, "server-1");
    std::atomic<bool> done{false};
    platform::ErrorPtr error;
    ASSERT_NO_FATAL_FAILURE(startLoadWaitingForItsToken(media, done, error));
    player->resignSelectedDevice();
    // The token may be released once the session is ending. Released earlier, it could still lead
    // to a LOAD in the old session.
    ASSERT_TRUE(pumpUntil([&] { return connection->castController()->disconnecting(); }));
    media.releaseAnswers("/security/token");

    ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << "the caller hears of the load with the session it belonged to";
    EXPECT_FALSE(error) << "given up, as commands are when the receiver is left";
    EXPECT_FALSE(player->isLoadingContentWithType(1));

    // Coming back: the receiver's connection is made active again and selected.
    auto reactivated = std::make_shared<std::atomic<bool>>(false);
    player->whenActivationComplete([reactivated](const platform::ErrorPtr&) { *reactivated = true; });
    ASSERT_TRUE(pumpUntil([&] { return reactivated->load(); }));
    // Fetched again, since the player may have a different connection object after the new
    // activation.
    connection = std::dynamic_pointer_cast<VNKCastPlayerConnection>(player->playerConnection());
    ASSERT_TRUE(connection);
    ASSERT_NO_FATAL_FAILURE(select());
    // Two rounds, so that a LOAD kept from the old session would have had time to go out before
    // the check.
    drainMainQueue();
    drainMainQueue();
    EXPECT_TRUE(loads().empty()) << "the item chosen before leaving does not start on coming back";
}

// The server can be reached securely but under a name that is not verified, so loading means
// falling back to plain http. The rows go through who decides that: the server's own requirement
// first, then the user.
TEST_F(CastPlayerTest, AServerReachedOnlyOverAnUnverifiedNameLoadsOnlyWithTheUsersConsent) {
    struct Case {
        const char* name;
        int64_t attributes;
        bool allow;
        int asked, unable;
        bool loads;
    };
    // In the first row the user would agree, but the server requires secure connections, so the
    // question is never put and unable is counted instead. In the other two the question comes
    // once, and its answer decides whether a LOAD is sent.
    const Case cases[] = {
        {"a server that requires secure connections", VNKDeviceAttributeRequiresSecureConnections, true, 0, 1, false},
        {"the user refuses", 0, false, 1, 0, false},
        {"the user agrees", 0, true, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(addPlayer());
        auto answers = std::make_shared<SecurityAnswers>();
        answers->allow = c.allow;
        player->setDelegate(answers);
        ASSERT_NO_FATAL_FAILURE(select());
        // Taken per row, because the network keeps the messages of earlier rows.
        const size_t loadsBefore = loads().size();

        auto server = chosenServer(VNKDeviceType::Standard, vornDescriptor("127.0.0.9", 32443, true), c.attributes);
        auto film = queueFilm(tokenSourceFor(server));
        EXPECT_FALSE(load(film)) << "a load that cannot go on still completes without error";
        EXPECT_EQ(answers->asked, c.asked);
        EXPECT_EQ(answers->unable, c.unable);
        // The permission stays with the server, and it is given just where the load goes ahead.
        EXPECT_EQ(server->hasPermissionToDowngradeSecurity(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(loads().size(), loadsBefore) << "no LOAD reaches the receiver";
            EXPECT_FALSE(player->playQueueWithContentType(1)->currentObject()) << "the player stopped";
            continue;
        }
        ASSERT_EQ(loads().size(), loadsBefore + 1);
        const Value custom = loads().back().dictionary()->objectForKey("media").dictionary()->objectForKey("customData");
        const Dictionary& serverInfo = *custom.dictionary()->objectForKey("server").dictionary();
        // The agreed downgrade shows in the protocol handed to the receiver, which would otherwise
        // try the secure address.
        EXPECT_EQ(serverInfo.objectForKey("protocol").stringValue(), "http");
        EXPECT_EQ(serverInfo.objectForKey("accessToken").stringValue(), "transient-token-7");
        player->resignSelectedDevice();
        drainMainQueue();
    }
}

// What a details view shows of the receiver's playback: a cast player, the quality the receiver
// reports for video, and the route to the server of the item it plays.
TEST_F(CastPlayerTest, TheReceiversPlaybackIsDescribedByItsQualityAndTheRouteToTheItemsServer) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/", ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.2.0"/>)"));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    ASSERT_NO_FATAL_FAILURE(addPlayer());
    EXPECT_EQ(player->playerKind(), VNKPlayerKind::Cast);
    ASSERT_TRUE(queueFilm(server->defaultContentSource()));
    // Guards the comparison below, which two unknown routes would also satisfy.
    ASSERT_NE(server->connectionRoute(), VNKConnectionRoute::Unknown);
    EXPECT_EQ(player->currentConnectionRouteWithContentType(1), server->connectionRoute());
    EXPECT_EQ(player->currentConnectionRouteWithContentType(2), VNKConnectionRoute::Unknown) << "no music plays";

    struct Case {
        const char* customData;
        int64_t bitrate;
        std::optional<std::string> resolution;
    };
    // The bitrate decides the resolution text: 4000 reads as "720p HD". A bitrate that is no
    // number, such as the string "undefined", counts as 200000 and reads as "1080p HD".
    const Case cases[] = {
        {R"({"type":"video","bitrate":4000})", 4000, "720p HD"},
        {R"({"type":"video","bitrate":"undefined"})", 200000, "1080p HD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.customData);
        auto data = platform::foundation::JSONObjectWithString(c.customData);
        connection->vornCastControllerDidUpdateWithState(*connection->castController(),
                                                         vn::make<VNKVornCastState>(2, 1.0, *data.dictionary()));
        // The receiver reports a single bitrate, so the current and the original one are the same.
        EXPECT_EQ(player->currentBitrateWithContentType(1), c.bitrate);
        EXPECT_EQ(player->originalBitrateWithContentType(1), c.bitrate);
        EXPECT_EQ(player->currentResolutionDescriptionWithContentType(1), c.resolution);
        EXPECT_EQ(player->currentBitrateWithContentType(2), 0) << "only video has a quality";
        EXPECT_FALSE(player->currentResolutionDescriptionWithContentType(2));
    }
    EXPECT_EQ(log.count("is not implemented in VNKRemotePlayer"), 0u);
}

// The receiver is never selected here. States are turned into timelines directly on the
// connection, which needs neither a session nor a server.
TEST_F(CastPlayerTest, StatesBecomeTimelinesOnlyForKnownContentTypesWithTheirOwnControls) {
    ASSERT_NO_FATAL_FAILURE(addPlayer());
    auto source = FakeContentSource::serverLibrary();
    auto film = queueFilm(source);
    ASSERT_TRUE(film);
    struct Case {
        const char* name;
        const char* customData;
        uint64_t controllable;
    };
    // Neither state belongs to the player's own queue, as the containerKey names another. They
    // still give a timeline, with the set of controls depending on the content type.
    const Case cases[] = {
        {"another queue's video", R"({"type":"video","containerKey":"/playQueues/999"})", 5889},
        {"a photo of another queue", R"({"type":"photo","containerKey":"/playQueues/999"})", 4288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = platform::foundation::JSONObjectWithString(c.customData);
        VNKVornCastState state(2, 0.5, *data.dictionary());
        // Builds a container and returns it without storing it, which is why the timeline manager
        // still has none after this loop.
        auto container = connection->timelineContainerForState(state);
        auto timelines = container->timelines();
        ASSERT_EQ(timelines.size(), 3u);
        EXPECT_EQ(timelines.back()->controllable, c.controllable);
        // The state's volume of 0.5 becomes 50. No bitrate was given, so the timeline carries
        // 200000, as it does for an unreadable one.
        EXPECT_EQ(timelines.back()->volume, 50u);
        EXPECT_EQ(timelines.back()->videoBitrate, 200000);
    }

    // A state of no known content type changes nothing.
    connection->vornCastControllerDidUpdateWithState(*connection->castController(), vn::make<VNKVornCastState>(2, 1.0, Dictionary()));
    EXPECT_FALSE(connection->timelineManager()->timelineContainer());

    // Duration from the item; nothing known gives progress 0.
    VNKVornCastState video(3, 1.0, Dictionary{{"type", Value("video")}});
    auto timeline = connection->timelineContainerForState(video)->timelines().back();
    EXPECT_DOUBLE_EQ(timeline->duration, 600);
    EXPECT_DOUBLE_EQ(timeline->progress, 0);
    EXPECT_EQ(timeline->key, std::optional<std::string>("/library/metadata/41"));
    // The film is the queue's own object, so the change reaches the next timeline. An item without
    // a duration gives 0.
    film->duration = 0;
    EXPECT_DOUBLE_EQ(connection->timelineContainerForState(video)->timelines().back()->duration, 0);

    // Quality for music completes at once and sends nothing; unsupported commands only warn.
    int done = 0;
    // Each handler adds 1 when it is called without an error, so 3 means that the music quality
    // and both unsupported commands completed, and did so before the call returned. The empty
    // command queue shows that none was left waiting for the receiver.
    connection->setVideoEncodingQualityWithContentType(VNKVideoEncodingQuality::availableEncodingQualities().front(), 2,
                                                       [&](const platform::ErrorPtr& e) { done += !e; });
    connection->setRepeatWithContentType(1, 2, [&](const platform::ErrorPtr& e) { done += !e; });
    connection->moveUpWithCompletionHandler([&](const platform::ErrorPtr& e) { done += !e; });
    EXPECT_EQ(done, 3);
    EXPECT_EQ(connection->castController()->commandQueue()->waitingCount(), 0u);
    EXPECT_EQ(log.count("setRepeat:withContentType:completionHandler: is not implemented in VNKCastPlayerConnection"), 1u);
    EXPECT_EQ(log.count("moveUpWithCompletionHandler: is not implemented in VNKCastPlayerConnection"), 1u);
    // A stream type the connection does not know gives 0 and one line in the log.
    EXPECT_EQ(connection->selectedStreamIDWithTypeContentType(9, 1), 0);
    EXPECT_EQ(log.count("Unknown stream type 9"), 1u);
}

}  // namespace
}  // namespace vorn::test
