// The last play queue against the real embedded server: a film of the fixture library plays, its
// queue is saved, and a new local player gets it back at the next "launch" through the server
// manager's local device; a queue the server no longer has is forgotten.

#include "kit/model/VNKMetadata.h"
#include "kit/playback/coordination/VNKLastPlayingStateController.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servermanager/VNKServerManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "tests/kit/playback/coordination/PlayerStateTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Value;

struct FilmQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

// Keeps the reported content types in order; an empty list means that no restore was reported.
struct RestoredTypes : VNKLastPlayingStateControllerDelegate {
    void lastPlayingStateControllerDidRestorePlayQueueWithContentType(int64_t contentType) override { types.push_back(contentType); }
    std::vector<int64_t> types;
};

// A local player over recording engines, as a fresh launch makes it.
struct Launch {
    Launch() {
        FilmQueues queues;
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
        player->setPlaybackEnginesFromArray({audio, video});
        // Both roles go to the same player, so the controller meets it whether it asks for the
        // local or the active one.
        players->local = players->active = player;
    }
    // The default initialisers of these members run before the constructor body, which is why the
    // body can already use the engines and players.
    std::shared_ptr<RecordingEngine> audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    std::shared_ptr<RecordingEngine> video = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<ScriptedPlayers> players = vn::make<ScriptedPlayers>();
    std::shared_ptr<RestoredTypes> restored = std::make_shared<RestoredTypes>();
};

class LastPlayingEmbeddedServerTest : public ServerTest {
protected:
    // Every launch shares the fixture's settings and manager and differs only in its players, so
    // saved state passes from one launch to the next through the settings. The manager must be set
    // before this is called.
    std::shared_ptr<VNKLastPlayingStateController> controllerFor(Launch& launch) {
        auto controller =
            VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
                settings, launch.players, vn::make<VNKServerListController>(manager), manager, nullptr,
                [] { return std::optional<int64_t>(42); });
        // Set after creation, so only restores reported from here on reach the launch's list.
        controller->setDelegate(launch.restored);
        return controller;
    }

    ScopedFeatureAssistantProvider features;
    std::shared_ptr<platform::foundation::Application> application = platform::foundation::Application::resetSharedApplication();
    // Order matters in these members: the provider uses the base fixture's factory and center, and
    // the settings use the provider.
    std::shared_ptr<TestStorageControllerProvider> provider = std::make_shared<TestStorageControllerProvider>(factory, center);
    std::shared_ptr<VNKAppSettings> settings = VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    std::shared_ptr<VNKServerManager> manager;
};

// Each block is one launch and relies on the settings left by the block before it. The scopes
// destroy the controller and then the player before the next launch, so a restored queue cannot
// come from a player that is still alive.
TEST_F(LastPlayingEmbeddedServerTest, AQueueSavedWhileAFilmPlaysComesBackInANewLocalPlayerAndAMissingOneIsForgotten) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer media(MediaFixtures::shared().movie());
    ASSERT_TRUE(media.ready()) << media.error();
    // Taken from the server's own answer, as the same identifier must key the token, name the
    // device and later match the one saved in the settings.
    const std::string identifier = XmlAnswer(media.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    sources_->tokens[identifier] = "server-token-1";
    // The cast gives null for a missing device or one of another kind, which the assertion below
    // catches.
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>(identifier, "This device", VNKDeviceKind::Server, VNKDeviceType::Standard)));
    ASSERT_TRUE(server);
    // Added before activation, so that the device has an address to try.
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port()));
    servers_.push_back(server);
    auto activation = activate(server);
    ASSERT_FALSE(activation) << activation->description();
    // A null activation error is not enough: the online state may arrive through later main queue
    // work, so the test pumps until it shows.
    ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online; }));
    // The embedded server is the manager's local device, known by no other list.
    manager = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, server, nullptr, nullptr);

    // Declared outside the blocks so that the second launch can compare its queue with the first
    // one's.
    std::string savedID;
    {
        Launch first;
        auto controller = controllerFor(first);
        // Shows that the settings start empty, so what is found later was put there by this test.
        EXPECT_FALSE(controller->hasLastPlayingState());
        // The key's slashes are escaped to keep it a single path segment:
        // %2Flibrary%2Fmetadata%2F9700 stands for /library/metadata/9700, and 9700 is the rating
        // key expected after the restore.
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(server->defaultContentSource(), VNKContentTypeVideo,
                                                            std::string("library://fixture/item/%2Flibrary%2Fmetadata%2F9700"), nullptr);
        int completions = 0;
        platform::ErrorPtr result;
        // The callback writes to locals of this block by reference, so the test waits for it
        // before going on.
        first.player->playWithRequestCompletionHandler(request, [&](const auto&, const platform::ErrorPtr& error) {
            ++completions;
            result = error;
        });
        ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
        ASSERT_FALSE(result) << result->description();
        auto queue = first.player->playQueueWithContentType(VNKContentTypeVideo);
        // The identifier is optional and is dereferenced next, so an unset one must stop the test
        // here.
        ASSERT_TRUE(queue && queue->iden());
        savedID = *queue->iden();
        controller->savePlayQueue(queue);
        // The four values are read straight after the save with no pumping, so the save has to
        // write them before it returns.
        EXPECT_EQ(settings->objectForKey(VNKLastPlayingDeviceIdentifierKey, false).stringValue(), identifier);
        EXPECT_EQ(settings->objectForKey(VNKLastPlayingPlayQueueIdentifierKey, false).stringValue(), savedID);
        EXPECT_EQ(settings->integerForKey(VNKLastPlayingPlayQueueContentTypeKey, false), VNKContentTypeVideo);
        // This is the account number that the lambda in controllerFor returns.
        EXPECT_EQ(settings->integerForKey(VNKLastPlayingAccountIdentifierKey, false), 42);
        controller->cancel();
    }

    {
        Launch second;
        auto controller = controllerFor(second);
        // Nothing here asks for a restore: creating the controller is enough to start it, and the
        // delegate's report marks its end.
        ASSERT_TRUE(pumpUntil([&] { return !second.restored->types.empty(); }));
        EXPECT_EQ(second.restored->types, std::vector<int64_t>{VNKContentTypeVideo});
        auto queue = second.player->playQueueWithContentType(VNKContentTypeVideo);
        ASSERT_TRUE(queue);
        // An unset optional compares unequal to the string, so no separate check is needed.
        EXPECT_EQ(queue->iden(), savedID);
        auto current = queue->currentObject();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->ratingKey, "9700");
        EXPECT_TRUE(second.video->calls.empty()) << "prepared, not played";
    }

    {
        // Only the queue identifier changes. The device, content type and account still come from
        // the first launch, so the lookup goes to the same server and fails on the queue alone.
        settings->setObjectForKey(Value(std::string("987654")), VNKLastPlayingPlayQueueIdentifierKey, false);
        Launch third;
        auto controller = controllerFor(third);
        // No delegate call is expected this time, so the removal of the key is the sign to wait
        // for.
        ASSERT_TRUE(pumpUntil([&] { return !settings->objectForKey(VNKLastPlayingPlayQueueIdentifierKey, false); }));
        EXPECT_FALSE(settings->objectForKey(VNKLastPlayingDeviceIdentifierKey, false));
        // Checked after the removal, because an empty list before it would only show that the
        // lookup had not finished.
        EXPECT_TRUE(third.restored->types.empty());
        EXPECT_FALSE(controller->hasLastPlayingState());
    }

    // The block is empty because only the wait for its turn on the save scheduler matters; the
    // manager is released after it.
    manager->saveScheduler()->scheduleSync([] {});
    manager.reset();
    // The fixture's list and the local pointer both own the server, so both are dropped before the
    // final drain.
    servers_.clear();
    server.reset();
    // Runs while the media server and the fixture still exist, so leftover main queue work does
    // not outlive what it may use.
    EXPECT_TRUE(drainMainQueue());
}

}  // namespace
}  // namespace vorn::test
