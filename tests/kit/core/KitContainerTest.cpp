// The kit's own thirteen assemblies, loaded and launched as the app does, with every outside
// address pointed at loopback ports nobody answers on.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKMessageForwardingAssistant.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/Settings/VNKSettingsController.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/accounts/VNKEmbeddedResourceManager.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKPublishedResourceManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/camera-upload/VNKAssetController.h"
#include "kit/camera-upload/VNKCameraUploadController.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/config/VNKRemoteConfiguration.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKChannelsAndTags.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKSearchController.h"
#include "kit/content/VNKTimelineContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/core/VNKAppDelegate.h"
#include "kit/core/VNKCameraRollRequestHandler.h"
#include "kit/core/VNKCoreComponentAssemblies.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNKServerProxyRequestHandler.h"
#include "kit/images/VNKMemoryDiskCache.h"
#include "kit/metrics/VNKAppSessionManager.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKRecordingSchedule.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/playback/coordination/VNKInlinePlayerAutoFullscreenSettingModel.h"
#include "kit/playback/coordination/VNKLastPlayingStateController.h"
#include "kit/playback/coordination/VNKThemeMusicPlayer.h"
#include "kit/playback/engines/VNKAudioPlaybackEngine.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKTimelineGenerator.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/playback/monitor/VNKPlaybackEngineMonitor.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/system/VNKNowPlayingManager.h"
#include "kit/playback/system/VNKRemoteControlEventResponder.h"
#include "kit/playback/view/VNKVideoPlaybackTimeController.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientResourceManager.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKManuallyConfiguredResourceManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServiceFinder.h"
#include "kit/servers/VNKTokenManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Idioms.h"
#include "platform/security/Keychain.h"
#include "platform/testing/AppHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/LoopbackKitOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <set>
#include <thread>

using platform::testing::AppHarness;

namespace {

// Stands in for the app's delegate and supplies the assemblies the launch composes: the kit's own,
// built from the test options, and one more that fills in what the kit expects of an application.
class KitAppDelegate : public VNKAppDelegate {
public:
    // Static because the registered factory makes the delegate without arguments, so the options
    // cannot be passed in. They must be set before a harness is created. The tests later compare
    // the wired objects against these same values.
    static inline VNKKitAssemblyOptions nextOptions;
    std::vector<std::shared_ptr<platform::di::Assembly>> kitAssemblies() override { return VNKAssembly::allAssemblies(nextOptions); }
    std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() override {
        return {std::make_shared<VNKKitOnlyRequirementsAssembly>()};
    }
};

// Inside one request of the container (an initializer that builds participants), a participant
// that went and the next one the allocator places in its memory ask for their assistants.
struct ReusedMemoryAnswer {
    VNKFeatureAssistantPtr first, second;
    // Worked out while the participant still exists and stored as a plain bool, since the
    // participant is destroyed when the initializer's loop step ends and the test reads the
    // answers only afterwards.
    bool secondKnowsItsParticipant = false;
};

class ReusedParticipantMemoryAssembly : public platform::di::Assembly {
public:
    // The initializer runs inside the container and has no other way to hand its findings to the
    // test. Being static, the list outlives a single test, so a reader clears it before making the
    // request.
    static inline std::vector<ReusedMemoryAnswer> answers;
    std::string assemblyName() const override { return "ReusedParticipantMemoryAssembly"; }
    void registerDefinitions(platform::di::Registry& r) override {
        // With the prototype scope the initializer runs for the request itself. One request
        // therefore appends one answer for each kind in the loop, two in all.
        r.define<platform::runtime::Object>("participantsInReusedMemory")
            .scope(platform::di::Scope::Prototype)
            .initializer([](platform::di::Container& c) {
                using platform::runtime::Object;
                // A fixed buffer makes the reuse of the address certain, where two ordinary
                // allocations would only sometimes land in the same place. The alignment is that
                // of the object built in it.
                alignas(Object) static unsigned char memory[sizeof(Object)];
                // Placement new builds the object in the buffer, and the deleter runs the
                // destructor without freeing, because the buffer was not allocated. The
                // shared_ptr's control block is separate, so two participants can have the same
                // address and still be different owners.
                auto participantInMemory = [] { return std::shared_ptr<Object>(new (memory) Object(), [](Object* o) { o->~Object(); }); };
                for (const char* kind : {NSNotificationCenterAssistant::staticClassName(), VNKSchedulingAssistant::staticClassName()}) {
                    // Asks the same container that is running this initializer, so the lookup is
                    // nested in the outer request. That nesting is the situation under test.
                    auto ask = [&](const std::shared_ptr<Object>& participant) {
                        return c.get<VNKFeatureAssistant>(
                            "featureAssistantOfKind:forParticipant:",
                            {platform::foundation::Value(std::string(kind)), platform::foundation::Value(participant)});
                    };
                    ReusedMemoryAnswer answer;
                    auto participant = participantInMemory();
                    answer.first = ask(participant);
                    // The first participant has to be destroyed before the second is built, or two
                    // live objects would occupy the one buffer. The first assistant stays alive in
                    // the answer, so a second assistant at another address is certainly another
                    // object.
                    participant.reset();
                    participant = participantInMemory();
                    answer.second = ask(participant);
                    // Comparing shared_ptrs compares addresses, and both participants have the
                    // same one. This check alone could not tell them apart, which is why the test
                    // also requires the two assistants to differ.
                    answer.secondKnowsItsParticipant = answer.second && answer.second->participant() == participant;
                    answers.push_back(answer);
                }
                // The result carries no information. It only lets the caller assert that the
                // request was answered, while the findings travel through the static list.
                return std::make_shared<Object>();
            });
    }
};

// Launches the same kit with one more assembly. It starts from the base class's list, so the
// requirements that KitAppDelegate fills stay filled.
class ReusedParticipantMemoryAppDelegate : public KitAppDelegate {
public:
    std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() override {
        auto assemblies = KitAppDelegate::applicationAssemblies();
        assemblies.push_back(std::make_shared<ReusedParticipantMemoryAssembly>());
        return assemblies;
    }
};

// Gives each test a private file root, an in-memory keychain and loopback options before an
// application exists. The harness is a local of each test body, so it is destroyed before TearDown
// takes these away.
class KitContainerTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox / "tmp");
        platform::foundation::SandboxPaths::setRoot(sandbox.string());
        // The in-memory backend keeps accounts and tokens out of the machine's real keychain, and
        // a new one for each test means nothing carries over from the test before.
        platform::security::Keychain::setDefaultBackend(std::make_shared<platform::security::InMemoryKeychainBackend>());
        // The harness finds the delegate class by this string, so the name must match the one
        // given to AppHarness in the tests.
        platform::foundation::Application::registerDelegateClass("KitAppDelegate", [] { return vn::make<KitAppDelegate>(); });
        KitAppDelegate::nextOptions = kitfakes::loopbackKitAssemblyOptions();
    }
    void TearDown() override {
        // Waits for an empty job on the asset controller's directory scheduler before the root is
        // reset and the directory removed. Doing it later would be pointless, because the files
        // would already be gone.
        VNKAssetController::dirScheduler()->sync([] {});
        platform::security::Keychain::setDefaultBackend(nullptr);
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        // The camera upload's transfer queue may still be saving its task list there.
        std::error_code ignored;
        // This overload reports a failure through the error code instead of throwing, so a file
        // that appears during the removal does not fail the test. The outcome is deliberately not
        // looked at.
        std::filesystem::remove_all(sandbox, ignored);
    }

    // The name depends only on the process, so the tests of one run use the same path one after
    // another, each creating it in SetUp and removing it in TearDown.
    std::filesystem::path sandbox = std::filesystem::temp_directory_path() / ("vorn-kit-container-" + std::to_string(::getpid()));
};

}  // namespace

// Launches the kit once and walks its object graph. Most checks reach one object by two routes, by
// its key and through a neighbour that should hold it, and require the same pointer, so a
// collaborator built twice by mistake shows up.
TEST_F(KitContainerTest, TheWholeKitLoadsLaunchesAndWiresItsSharedObjects) {
    // Captures from before the harness exists, so messages logged during loading are counted. The
    // comparison below holds only if the product name accounts for all assertion messages: if it
    // is reported twice, both counts are 2, and one other assertion would make it 3 against 2.
    vorn::test::LogCapture log;
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    // The reference borrows the container from the delegate, which the local above keeps alive for
    // the whole test.
    auto& c = *delegate->factory();
    // Every definition found what it asked for: no cycle, no missing collaborator. (The test
    // bundle names no product, which is reported on its own.)
    EXPECT_EQ(log.count("Assertion failure"), log.count("VNKProductName must be present"));

    // One cloud for every receiver, the factory's among them.
    auto cloud = c.get<VNKCloudDevice>("cloud");
    ASSERT_TRUE(cloud);
    // Shows that the options given in SetUp reached the cloud device, which would otherwise be
    // aimed at a real service.
    EXPECT_EQ(cloud->hosts().vornTVHost, "127.0.0.1");
    auto factory = c.get<VNKDeviceComponentFactory>("deviceComponentFactory");
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->cloud(), cloud);
    // The token manager reaches the servers' content sources; node items are told apart by the
    // configured node service.
    EXPECT_EQ(factory->tokenManager(), c.get<VNKTokenManager>("tokenManager"));
    // Needed beside the comparison above, since two null pointers are equal and would pass it.
    EXPECT_TRUE(factory->tokenManager());
    // This value is static, so it is compared with the option that the launch was given and not
    // read from an object in the container.
    EXPECT_EQ(VNKMetadataController::nodeServiceBaseURL(), KitAppDelegate::nextOptions.cloudHosts.nodeServiceBaseURL);
    // One Wi-Fi monitor, the factory's and the server components' alike.
    EXPECT_EQ(factory->wifiConnectionManager(), c.get<VNKWifiConnectionManager>("wifiConnectionManager"));
    auto published = c.get<VNKPublishedResourceManager>("publishedResourceManager");
    ASSERT_TRUE(published);
    EXPECT_EQ(published->cloud(), cloud);
    auto friends = c.get<VNKFriendManager>("friendManager");
    ASSERT_TRUE(friends);
    auto announcements = c.get<VNKAnnouncementsManager>("announcementsManager");
    ASSERT_TRUE(announcements);
    EXPECT_EQ(announcements->cloud(), cloud);

    // Three account controllers of their own, over the one account manager.
    auto transient = c.get<VNKTransientResourceManager>("transientResourceManager");
    ASSERT_TRUE(transient);
    // A set of raw pointers drops repeats, so a size of 3 means three different values. If two of
    // the owners had the same controller, the size would be 2.
    std::set<VNKAccountController*> controllers{cloud->accountController().get(), published->accountController().get(),
                                                transient->accountController().get()};
    EXPECT_EQ(controllers.size(), 3u);
    // Null counts as a value in the set: two real controllers and one null would also give a size
    // of 3, and this line rules that out.
    EXPECT_FALSE(controllers.count(nullptr));
    auto accountManager = c.get<VNKSignedInAccountManager>("accountManager");
    for (auto* controller : controllers) EXPECT_EQ(controller->accountManager(), accountManager);

    auto manual = c.get<VNKManuallyConfiguredResourceManager>("manuallyConfiguredResourceManager");
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->deviceProvider(), factory);
    EXPECT_TRUE(c.get<VNKResourceManager>("embeddedResourceManager"));

    // The players the factory makes get the app's queues and evaluators; its connections get the
    // playback options and the embedded server's manager.
    auto remote = std::dynamic_pointer_cast<VNKRemotePlayer>(factory->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>("remote-1", "Den", VNKDeviceKind::Player, VNKDeviceType::Standard)));
    // A descriptor of kind Player must produce a VNKRemotePlayer. With any other class the cast
    // gives null and the test stops here, before the members are read.
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->playQueueGroup());
    EXPECT_EQ(remote->playRequestEvaluatorFactory(), c.get<VNKPlayRequestEvaluatorFactory>("playRequestEvaluatorFactory"));
    // The neighbours are the collaborators the factory holds for the devices it makes. They are
    // checked on the factory itself, so no connection has to be opened.
    ASSERT_TRUE(factory->neighbours().playbackOptionsProvider);
    EXPECT_TRUE(factory->neighbours().playbackOptionsProvider->playbackOptions());
    ASSERT_TRUE(factory->neighbours().embeddedServerManager);
    EXPECT_EQ(factory->neighbours().embeddedServerManager, c.get<VNKEmbeddedServerManager>("embeddedServerManager"));

    // The application controller answers the account and server managers.
    auto controller = delegate->appController();
    ASSERT_TRUE(controller);
    // The delegate is handed out under another type, so it is cast before the comparison. A
    // delegate of some other class casts to null, which cannot equal the controller that was just
    // asserted to exist.
    EXPECT_EQ(std::dynamic_pointer_cast<VNKAppController>(accountManager->delegate()), controller);
    auto servers = c.get<VNKServerManager>("serverManager");
    ASSERT_TRUE(servers);
    EXPECT_EQ(std::dynamic_pointer_cast<VNKAppController>(servers->delegate()), controller);

    // Discovery listens where it was told, not on the app's fixed port.
    auto advertizer = c.get<VNKServiceAdvertizer>("serverServiceAdvertizer");
    ASSERT_TRUE(advertizer);
    EXPECT_EQ(advertizer->port(), KitAppDelegate::nextOptions.serverDiscovery.advertizerPort);
    // The check above would also pass if the options named the app's fixed port, so this one
    // requires the two to differ.
    EXPECT_NE(advertizer->port(), VNKServerDiscoverySettings::kServerServicePort);
    // This device's player answers player searches where they are sent, on the address given.
    auto players = c.get<VNKPlayerManager>("playerManager");
    ASSERT_TRUE(players && players->serviceAdvertizer());
    EXPECT_EQ(players->serviceAdvertizer()->port(), KitAppDelegate::nextOptions.serverDiscovery.playerServicePort);
    // The bound port means something only while the advertizer runs. If it could not start, for
    // instance because the port was taken, the check is skipped and the test does not fail for
    // that.
    if (players->serviceAdvertizer()->isRunning()) {
        EXPECT_EQ(players->serviceAdvertizer()->boundPort(), players->serviceAdvertizer()->port());
    }

    // The metrics experiments name the features the remote-feature manager enabled.
    auto features = c.get<VNKRemoteFeatureManager>("remoteFeatureManager");
    ASSERT_TRUE(features);
    // Sets the list by hand and then reads it back along two routes: the delegate's accessors and
    // the experiments that the app controller builds for the metrics engine. The order is kept,
    // which is why element 0 is expected to be the Live TV identifier.
    features->setEnabledFeatureUUIDs({VNKFeatureUUIDLiveTV, VNKFeatureUUIDItemClusters});
    EXPECT_EQ(delegate->enabledFeatureUUIDs(), (std::vector<std::string>{VNKFeatureUUIDLiveTV, VNKFeatureUUIDItemClusters}));
    EXPECT_TRUE(delegate->isLiveTVFeatureEnabled());
    auto engine = c.get<VNKDefaultMetricsEngine>("metricsEngine");
    ASSERT_TRUE(engine);
    auto experiments = controller->currentExperimentsForMetricsEngine(*engine);
    ASSERT_TRUE(experiments);
    auto enabled = experiments->objectForKey("enabled_features");
    ASSERT_TRUE(enabled.array());
    // An assertion and not an expectation, because the next line indexes into the array.
    ASSERT_EQ(enabled.array()->size(), 2u);
    EXPECT_EQ((*enabled.array())[0].stringValue(), VNKFeatureUUIDLiveTV);

    // The cast checks two things at once: a cache was installed in the static slot, and it is of
    // the memory-and-disk class.
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKMemoryDiskCache>(VNKServerDevice::sharedCache()));

    // The web server's handlers: the camera roll anew for each request, the proxy once.
    auto roll = c.get<VNKWebRequestHandler>("cameraRollRequestHandler");
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKCameraRollRequestHandler>(roll));
    // The first handler is still held in roll, so a different pointer means a second object. The
    // proxy below is checked the other way round, with equality.
    EXPECT_NE(roll, c.get<VNKWebRequestHandler>("cameraRollRequestHandler"));
    auto proxy = c.get<VNKWebRequestHandler>("serverProxyRequestHandler");
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKServerProxyRequestHandler>(proxy));
    EXPECT_EQ(proxy, c.get<VNKWebRequestHandler>("serverProxyRequestHandler"));

    // One playback factory for every engine; each queue player is new.
    auto playback = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory");
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback, c.get<VNKPlaybackComponentFactory>("playbackComponentFactory"));
    auto queuePlayer = playback->avQueuePlayer();
    ASSERT_TRUE(queuePlayer);
    // The first queue player is still alive during this comparison, so the second cannot merely
    // have taken over its address.
    EXPECT_NE(queuePlayer, playback->avQueuePlayer());
    // The local player plays video through the shared video engine, a photo queue's clips
    // through the image engine's own; the server hears the local player's timelines.
    auto localPlayer = c.get<VNKLocalPlayer>("localPlayer");
    ASSERT_TRUE(localPlayer);
    // Goes through the local player's choice by content type and not through the key, so the
    // mapping from type to engine is tested along with the engine's identity.
    auto video = std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(localPlayer->playbackEngineWithContentType(VNKContentTypeVideo));
    ASSERT_TRUE(video);
    EXPECT_EQ(video, c.get<VNKVideoPlaybackEngine>("videoPlaybackEngine"));
    auto image = std::dynamic_pointer_cast<VNKImagePlaybackEngine>(localPlayer->playbackEngineWithContentType(VNKContentTypeImage));
    ASSERT_TRUE(image);
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(image->videoPlaybackEngine()));
    // The photo engine has a video engine of its own. If it were the shared one, playing a clip
    // from a photo queue would disturb the local player's video.
    EXPECT_NE(image->videoPlaybackEngine(), video);
    auto audio = std::dynamic_pointer_cast<VNKAudioPlaybackEngine>(localPlayer->playbackEngineWithContentType(VNKContentTypeAudio));
    EXPECT_TRUE(audio);
    EXPECT_EQ(audio, c.get<VNKAudioPlaybackEngine>("audioPlaybackEngine"));
    // The null test is repeated because the expectation on audio above does not stop the test when
    // it fails.
    EXPECT_TRUE(audio && audio->skipNextCountLimiter()) << "station queues limit skips";
    auto timelines = c.get<VNKTimelineGenerationManager>("timelineGenerationManager");
    ASSERT_TRUE(timelines);
    // Exactly one generator is expected once the launch is over, so the index 0 used below is
    // valid and a generator for another player would be noticed.
    ASSERT_EQ(timelines->allGenerators().size(), 1u);
    EXPECT_EQ(timelines->allGenerators()[0]->player(), localPlayer);
    EXPECT_EQ(timelines->allGenerators()[0]->progressInterval(), 5.0);
    // A playback monitor per engine, all three telling the app-session metrics; the watched-time
    // controller follows the local player.
    auto sessions = std::dynamic_pointer_cast<VNKPlaybackMonitorDelegate>(c.get<VNKAppSessionManager>("appSessionManager"));
    ASSERT_TRUE(sessions);
    const std::vector<std::pair<std::string, std::shared_ptr<VNKPlaybackEngine>>> monitored = {
        {"audioPlaybackMonitor", audio}, {"imagePlaybackMonitor", image}, {"videoPlaybackMonitor", video}};
    // The table holds the engines under their common base type, so one loop covers all three. The
    // trace adds the key to a failure message, which would otherwise not tell which monitor was
    // wrong.
    for (const auto& [key, engine] : monitored) {
        SCOPED_TRACE(key);
        auto monitor = c.get<VNKPlaybackEngineMonitor>(key);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor, c.get<VNKPlaybackEngineMonitor>(key));
        EXPECT_EQ(monitor->playbackEngine(), engine);
        // All three monitors must report to the one session manager. It was cast above to the
        // delegate interface so that both sides of the comparison have the same type.
        EXPECT_EQ(monitor->delegate(), sessions);
    }
    auto watched = c.get<VNKVideoPlaybackTimeController>("videoPlaybackTimeController");
    ASSERT_TRUE(watched && watched->playerController());
    EXPECT_EQ(watched->playerController()->player(), localPlayer);
    // The value is wrapped as int64_t so that the Value holds an integer of a definite width. The
    // same argument is used for both requests, which shows that equal arguments do not lead to a
    // shared processor.
    auto photos = c.get<VNKCameraRollAssetsProcessor>("assetsProcessorWithAssetType:", {platform::foundation::Value(int64_t(1))});
    auto again = c.get<VNKCameraRollAssetsProcessor>("assetsProcessorWithAssetType:", {platform::foundation::Value(int64_t(1))});
    ASSERT_TRUE(photos && again);
    EXPECT_NE(photos, again);
    // The processors differ but the helper behind them does not, so the photo authorization is
    // kept in one place however many processors are made.
    EXPECT_EQ(photos->photosAuthorizationHelper(), again->photosAuthorizationHelper());

    // One web server: the one the embedded server's manager restarts, the one the embedded
    // server's resources name and the one the proxy builds its URLs on.
    auto webServer = c.get<VNKWebServer>("webServer");
    ASSERT_TRUE(webServer);
    auto embedded = c.get<VNKEmbeddedServerManager>("embeddedServerManager");
    ASSERT_TRUE(embedded);
    // The next checks compare three holders with the same webServer pointer. If one of them had a
    // server of its own, addresses given out by one part would lead to a server that another part
    // does not control.
    EXPECT_EQ(embedded->webServer(), webServer);
    auto embeddedResources = std::dynamic_pointer_cast<VNKEmbeddedResourceManager>(c.get<VNKResourceManager>("embeddedResourceManager"));
    ASSERT_TRUE(embeddedResources);
    EXPECT_EQ(embeddedResources->webServer(), webServer);
    EXPECT_EQ(std::dynamic_pointer_cast<VNKServerProxyRequestHandler>(proxy)->webServer(), webServer);
}

// Follows the links that run back from the engines to their player, then uses the objects around
// the player manager: saving a play queue, routing a remote command and changing a setting.
TEST_F(KitContainerTest, TheEnginesKnowTheirLocalPlayerAndThePlayerManagersFollowersAreMadeOnce) {
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    auto& c = *delegate->factory();
    auto localPlayer = c.get<VNKLocalPlayer>("localPlayer");
    ASSERT_TRUE(localPlayer);
    auto video = c.get<VNKVideoPlaybackEngine>("videoPlaybackEngine");
    auto image = c.get<VNKImagePlaybackEngine>("imagePlaybackEngine");
    std::vector<std::shared_ptr<VNKPlaybackEngine>> engines = {c.get<VNKAudioPlaybackEngine>("audioPlaybackEngine"), image, video};
    for (const auto& engine : engines) {
        ASSERT_TRUE(engine);
        EXPECT_EQ(std::dynamic_pointer_cast<VNKLocalPlayer>(engine->localPlayer()), localPlayer) << engine->className();
        // Closes the circle: the engine names its content type, and asking the local player for
        // that type must lead back to the same engine.
        EXPECT_EQ(localPlayer->playbackEngineWithContentType(engine->contentType()), engine);
    }
    // The factory asks the local player whether AirPlay is active before it rewrites a URL.
    auto factory = c.get<VNKPlaybackComponentFactory>("playbackComponentFactory");
    ASSERT_TRUE(factory);
    EXPECT_EQ(std::dynamic_pointer_cast<VNKLocalPlayer>(factory->localPlayer()), localPlayer);
    // The photo engine's clips play on a video engine of its own, made anew at each request and
    // without a local player.
    auto child = c.get<VNKVideoPlaybackEngine>("childVideoPlaybackEngine");
    ASSERT_TRUE(child);
    EXPECT_NE(child, c.get<VNKVideoPlaybackEngine>("childVideoPlaybackEngine"));
    // Three different engines are compared here: the shared one and two children made by separate
    // requests.
    EXPECT_NE(child, video);
    EXPECT_FALSE(child->localPlayer());
    ASSERT_TRUE(image->videoPlaybackEngine());
    EXPECT_NE(image->videoPlaybackEngine(), video);
    EXPECT_FALSE(image->videoPlaybackEngine()->localPlayer());

    auto settings = c.get<VNKAppSettings>("appSettings");
    auto theme = c.get<VNKThemeMusicPlayer>("themeMusicPlayer");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme, c.get<VNKThemeMusicPlayer>("themeMusicPlayer"));
    EXPECT_EQ(theme->appSettings(), settings);
    EXPECT_EQ(theme->volumeSettingKey(), "ThemeMusicVolume");
    ASSERT_TRUE(theme->playerManager());
    // Reaches the local player through the theme player's own manager, so the manager it was given
    // is shown to be one over the shared player.
    EXPECT_EQ(theme->playerManager()->localPlayer(), localPlayer);
    auto lastPlaying = c.get<VNKLastPlayingStateController>("lastPlayingStateController");
    ASSERT_TRUE(lastPlaying);
    EXPECT_EQ(lastPlaying, c.get<VNKLastPlayingStateController>("lastPlayingStateController"));
    EXPECT_EQ(lastPlaying->appSettings(), settings);
    EXPECT_EQ(lastPlaying->serverManager(), c.get<VNKServerManager>("serverManager"));
    EXPECT_TRUE(lastPlaying->serverListController());
    EXPECT_FALSE(lastPlaying->contentProviderManager());
    // Confirms the starting point. Without it, a state left by something else could make the
    // checks after savePlayQueue pass.
    EXPECT_FALSE(lastPlaying->hasLastPlayingState());
    // A queue is saved under the account signed in when it plays, and goes back to that account only.
    auto account = std::make_shared<VNKAccount>();
    // The account has to be set before the queue is saved, because saving records whoever is
    // signed in at that moment. Account 7 is set and the queue saved, so the stored identifier is
    // 7. Once account 8 takes over, the state stays but no longer belongs to the current account.
    account->iden = 7;
    c.get<VNKSignedInAccountManager>("accountManager")->setAccount(account);
    lastPlaying->savePlayQueue(
        c.get<VNKPlayQueue>("playQueueWithContentType:", {platform::foundation::Value(int64_t(VNKContentTypeAudio))}));
    EXPECT_EQ(lastPlaying->lastPlayingAccountIdentifier(), std::optional<int64_t>(7));
    auto other = std::make_shared<VNKAccount>();
    other->iden = 8;
    c.get<VNKSignedInAccountManager>("accountManager")->setAccount(other);
    EXPECT_FALSE(lastPlaying->belongsToCurrentAccount());

    // The companion receiver: the manager's router hands "timeline" and "playback" commands to
    // their handlers, the controller registry is one, and the resources answer is the real one.
    auto players = c.get<VNKPlayerManager>("playerManager");
    ASSERT_TRUE(players);
    auto router = players->remoteControlRouter();
    ASSERT_TRUE(router);
    EXPECT_EQ(router, c.get<VNKRemoteControlRouter>("remoteControlRouter"));
    EXPECT_EQ(router->commandHandlers().count("timeline"), 1u);
    // Asserted because at() in the next line throws when the key is missing.
    ASSERT_EQ(router->commandHandlers().count("playback"), 1u);
    EXPECT_EQ(router->commandHandlers().at("playback").size(), 4u);
    EXPECT_TRUE(players->remoteControlServerProvider());
    // Players on the local network are searched for on the player port and listed, this
    // device's own player excepted.
    auto discovered = c.get<VNKDiscoveredResourceManager>("discoveredPlayerResourceManager");
    ASSERT_TRUE(discovered);
    EXPECT_EQ(discovered->serviceFinder()->name(), "PlayerService");
    EXPECT_EQ(discovered->deviceKind(), VNKDeviceKind::Player);
    // Looks for the manager among all of the player manager's controllers, since its position in
    // the list is not part of what is promised here.
    EXPECT_TRUE(std::any_of(players->resourceControllers().begin(), players->resourceControllers().end(),
                            [&](const auto& controller) { return controller->resourceManager() == discovered; }));
    EXPECT_EQ(c.get<VNKRemoteControllerManager>("remoteControllerManager"), c.get<VNKRemoteControllerManager>("remoteControllerManager"));
    // A transport command's number reaches the registry through that router: what a subscribed
    // controller is sent next answers its latest command, not its subscription.
    {
        auto controllers = c.get<VNKRemoteControllerManager>("remoteControllerManager");
        auto info = c.get<VNKAppInfo>("appInfo");
        ASSERT_TRUE(controllers && info);
        // Subscribes with command number 1. The request below carries 9, so the two possible
        // answers can be told apart: 9 if the command reached the registry, 1 if only the
        // subscription counted.
        ASSERT_TRUE(controllers->subscribeRemoteControllerWithDescriptorCommandID(
            VNKRemoteControllerSubscriptionDescriptor::descriptorWithIdentifierNameHostPortProtocol("ctl", "Phone", std::nullopt, 32400,
                                                                                                    "http"),
            1));
        // Query values are text, as they would be in a URL, so the number is given as the string
        // "9" and must come out as the integer 9.
        platform::foundation::Dictionary query{{"commandID", platform::foundation::Value(std::string("9"))},
                                               {"type", platform::foundation::Value(std::string("music"))}};
        // The target header carries this app's own client identifier and the other one names the
        // sender. The sender must be "ctl", the identifier subscribed above, or the number could
        // not be matched to that subscriber.
        platform::foundation::Dictionary headers{
            {VNKRemoteControlTargetClientIdentifierHeader, platform::foundation::Value(info->clientIdentifier())},
            {VNKRemoteControlClientIdentifierHeader, platform::foundation::Value(std::string("ctl"))}};
        VNKRemoteControlCommandResponse response;
        router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse({"/", "player", "playback", "pause"}, query,
                                                                                            headers, std::nullopt, response);
        auto subscriber = controllers->subscriberForClientIdentifier("ctl");
        ASSERT_TRUE(subscriber && subscriber->subscribeTimelineGenerator());
        EXPECT_EQ(subscriber->subscribeTimelineGenerator()->commandID(), 9u);
        // Removes the subscriber again, so the registry holds no phone that does not exist while
        // the rest of the test runs.
        controllers->unsubscribeRemoteControllerWithIdentifier("ctl");
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKResourcePublisher>(c.get<VNKWebRequestHandler>("resourcePublisher")));

    // The auto-fullscreen setting is the local player's, stored on the device; sending it asks no
    // server.
    auto fullscreen = vn::make<VNKInlinePlayerAutoFullscreenSettingModel>();
    EXPECT_EQ(fullscreen->iden, "autoFullscreen");
    EXPECT_EQ(fullscreen->key, "/private/settings/autoFullscreen");
    EXPECT_EQ(fullscreen->type, VNKServerSettingTypeBoolean);
    EXPECT_EQ(fullscreen->label, "Auto Switch to Fullscreen");
    EXPECT_EQ(fullscreen->summary, "Automatically switch to the full screen player when the mini player is active but idle for 30 seconds");
    // Both directions of change are covered whatever the default is. The last value is true, and
    // the check through the base pointer below relies on that.
    for (bool value : {true, false, true}) {
        fullscreen->setBoolValue(value);
        EXPECT_EQ(fullscreen->boolValue(), value);
        EXPECT_EQ(settings->boolForKey(VNKSettingStoredKeyInlinePlayerAutoFullscreen), value);
    }
    // Uses the model through its base type, as code that handles settings in general would, so the
    // overrides must be reached by virtual dispatch.
    std::shared_ptr<VNKServerSettingModel> asSetting = fullscreen;
    EXPECT_TRUE(asSetting->boolValue());
    int sent = 0;
    // The handler captures the counter by reference, which works because it is expected to run
    // before the call returns. A count of 0 would mean the completion was put off, and 2 that it
    // ran twice.
    asSetting->sendValueWithCompletionHandler([&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        ++sent;
    });
    EXPECT_EQ(sent, 1) << "completed at once";
}

// Keeps every item it is asked for: the video engine's player stays, as while an item loads.
struct PendingPlayerItems : VNKAVPlayerItemProvider {
    // The completions are moved in here and not called. Their number tells the test how many items
    // the engine asked for.
    std::vector<VNKAVPlayerItemCompletion> pending;
    void createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        const VNKPlaybackSessionItemPtr&, std::shared_ptr<VNKPlaybackOptions>, double, VNKAVPlayerItemCompletion completion) override {
        pending.push_back(std::move(completion));
    }
};

// Drives two independent flags, external playback and the AirPlay connection, and reads the
// resulting display status from the metrics engine after each change.
TEST_F(KitContainerTest, MetricsEventsTellWhenVideoGoesToAnExternalScreen) {
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    auto& c = *delegate->factory();
    auto engine = c.get<VNKDefaultMetricsEngine>("metricsEngine");
    auto localPlayer = c.get<VNKLocalPlayer>("localPlayer");
    auto airPlay = c.get<VNKAirPlayManager>("airPlayManager");
    ASSERT_TRUE(engine && localPlayer && airPlay);
    // The starting value, with neither flag set. The later checks are meaningful only as changes
    // from it.
    EXPECT_EQ(engine->currentDisplayStatus(), "device");

    // A film begins to load on the local player's video engine.
    auto items = std::make_shared<PendingPlayerItems>();
    // Built by hand and not taken from the container, so that the item provider can be replaced by
    // the one that leaves its requests open.
    auto video = vn::make<VNKVideoPlaybackEngine>(nullptr, nullptr, items);
    // The local player must be given this engine before playback begins, so that the player
    // created below belongs to the engine the local player now has.
    localPlayer->setPlaybackEnginesFromArray({video});
    // The smallest chain a session needs here: a part with a key, a media that has the part as its
    // child, and a session over that media.
    auto part = VNKPart::create();
    part->key = "/library/parts/1/file.mkv";
    auto media = VNKMedia::create();
    media->setChildren(std::vector<VNKModelPtr>{part});
    auto session = vn::make<VNKPlaybackSession>();
    session->setMedia(media);
    video->createPlayerWithSessionStartOffsetCompletionHandler(session, 0, {});
    ASSERT_TRUE(video->player());
    // One open request shows that the engine went through the replaced provider, and that the
    // player exists although its item has not arrived.
    ASSERT_EQ(items->pending.size(), 1u);

    // The status depends on both flags. External playback alone gives "hdmi", external playback
    // with AirPlay connected gives "airplay", and AirPlay without external playback gives
    // "device".
    video->player()->setExternalPlaybackActive(true);
    EXPECT_EQ(engine->currentDisplayStatus(), "hdmi");
    airPlay->setAirPlayConnected(true);
    EXPECT_EQ(engine->currentDisplayStatus(), "airplay");
    // An event of another thread carries what the main thread last saw.
    std::string offMain;
    // The thread is joined in the same statement, so the string is complete before the main thread
    // reads it and needs no lock.
    std::thread([&] { offMain = engine->currentDisplayStatus(); }).join();
    EXPECT_EQ(offMain, "airplay");
    video->player()->setExternalPlaybackActive(false);
    EXPECT_EQ(engine->currentDisplayStatus(), "device") << "an AirPlay connection alone shows nothing outside";
    airPlay->setAirPlayConnected(false);
}

// Covers the keys that take a receiver or another argument: assistants for a participant, the
// camera upload with its settings, and controllers over a given source. New objects are expected
// where each request has its own state, and shared ones behind them.
TEST_F(KitContainerTest, FeatureAssistantsCameraUploadAndControllersFollowTheirReceiverTables) {
    vorn::test::LogCapture log;
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    auto& c = *delegate->factory();
    using platform::foundation::Value;

    // Six assistant kinds, each a new assistant of its own class for the participant.
    auto participant = std::make_shared<platform::runtime::Object>();
    // Pairs a class name, which goes into the request, with a cast that recognises the result. The
    // name is only a string to the container, so the cast is what shows that it led to the right
    // class.
    struct Kind {
        const char* className;
        std::function<bool(const std::shared_ptr<VNKFeatureAssistant>&)> isKind;
    };
    const Kind kinds[] = {
        {NSNotificationCenterAssistant::staticClassName(),
         [](auto a) { return bool(std::dynamic_pointer_cast<NSNotificationCenterAssistant>(a)); }},
        {VNKMessageForwardingAssistant::staticClassName(),
         [](auto a) { return bool(std::dynamic_pointer_cast<VNKMessageForwardingAssistant>(a)); }},
        {VNKMetricsAssistant::staticClassName(), [](auto a) { return bool(std::dynamic_pointer_cast<VNKMetricsAssistant>(a)); }},
        {VNKRemoteFeatureManagerAssistant::staticClassName(),
         [](auto a) { return bool(std::dynamic_pointer_cast<VNKRemoteFeatureManagerAssistant>(a)); }},
        {VNKSchedulingAssistant::staticClassName(), [](auto a) { return bool(std::dynamic_pointer_cast<VNKSchedulingAssistant>(a)); }},
        {VNKSettingsAssistant::staticClassName(), [](auto a) { return bool(std::dynamic_pointer_cast<VNKSettingsAssistant>(a)); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.className);
        // Positions matter: the kind comes first and the participant second, in the order the key
        // names them. The same arguments serve both requests, so the two assistants differ
        // although nothing in the request does.
        const platform::di::Arguments arguments{Value(std::string(kind.className)), Value(participant)};
        auto first = c.get<VNKFeatureAssistant>("featureAssistantOfKind:forParticipant:", arguments);
        auto second = c.get<VNKFeatureAssistant>("featureAssistantOfKind:forParticipant:", arguments);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(kind.isKind(first));
        EXPECT_NE(first, second);
        EXPECT_EQ(first->participant(), participant);
    }
    auto metrics = std::dynamic_pointer_cast<VNKMetricsAssistant>(c.get<VNKFeatureAssistant>(
        "featureAssistantOfKind:forParticipant:", {Value(std::string(VNKMetricsAssistant::staticClassName())), Value(participant)}));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->metricsEngine(), c.get<VNKMetricsEngine>("metricsEngine"));

    // The real upload engine, with its own transfer and ownership managers under "CameraUpload".
    auto engine = c.get<VNKCameraUploadEngine>("cameraUploadEngine");
    ASSERT_TRUE(engine);
    // The key answers a base type that the inert engine also satisfies, so a non-null result is
    // not enough. The cast must fail to show that the working engine was installed.
    EXPECT_FALSE(std::dynamic_pointer_cast<VNKInertCameraUploadEngine>(engine));
    EXPECT_EQ(engine, c.get<VNKCameraUploadEngine>("cameraUploadEngine"));
    auto transfers = engine->dataTransferManager();
    ASSERT_TRUE(transfers);
    // The manager inside the engine must be the one registered under its own key. Otherwise
    // settings applied through the container would miss the transfers the engine starts.
    EXPECT_EQ(transfers, c.get<VNKDataTransferManager>("cameraUploadDataTransferManager"));
    EXPECT_EQ(transfers->name(), "CameraUpload");
    EXPECT_EQ(transfers->cellularDataSettingKey(), "CameraUploadUseCellularData");
    EXPECT_EQ(transfers->maximumConnectionsPerHost(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKServerTransferDeviceManager>(transfers->deviceManager()));
    auto owner = c.get<VNKOwnershipManager>("cameraUploadOwnershipManager");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name(), "CameraUpload");
    EXPECT_TRUE(owner->accountController());
    auto environment = std::dynamic_pointer_cast<VNKCameraUploadKitEnvironment>(engine->environment());
    ASSERT_TRUE(environment);
    // The upload hears the local player: any content type playing or buffering counts as playing,
    // any paused one as paused; with no player nothing plays.
    EXPECT_FALSE(environment->playerIsPlaying() || environment->playerIsPaused());
    // Each row gives a state for the three content types and the two expected answers. In the
    // second row buffering audio alone gives playing, in the third a paused photo alone gives
    // paused, and in the fourth an error counts as neither.
    struct PlayerCase {
        VNKPlayerState video, audio, photo;
        bool playing, paused;
    } playerCases[] = {{VNKPlayerState::Playing, VNKPlayerState::Stopped, VNKPlayerState::Stopped, true, false},
                       {VNKPlayerState::Stopped, VNKPlayerState::Buffering, VNKPlayerState::Unknown, true, false},
                       {VNKPlayerState::Stopped, VNKPlayerState::Stopped, VNKPlayerState::Paused, false, true},
                       {VNKPlayerState::Stopped, VNKPlayerState::Error, VNKPlayerState::Stopped, false, false}};
    PlayerCase now = playerCases[0];
    // The reader captures now by reference, so assigning a row to it changes what the environment
    // sees without installing a new reader. A type other than video or audio falls through to the
    // photo state.
    environment->setPlayerStateReader([&now](int64_t type) {
        return type == VNKContentTypeVideo ? now.video : type == VNKContentTypeAudio ? now.audio : now.photo;
    });
    // The loop variable c hides the container reference of the same name until the loop ends.
    for (const auto& c : playerCases) {
        now = c;
        // The row is assigned first and the change announced after it, because the answers checked
        // below are those the environment gives after this notice.
        environment->playerStateDidChange();
        EXPECT_EQ(environment->playerIsPlaying(), c.playing) << int(c.video) << int(c.audio) << int(c.photo);
        EXPECT_EQ(environment->playerIsPaused(), c.paused) << int(c.video) << int(c.audio) << int(c.photo);
    }
    // Takes the reader away again, since it refers to a local of this test and must not be called
    // once that local is gone.
    environment->setPlayerStateReader(nullptr);
    // The engine's options are the ones the settings screens change, and what the engine changes
    // the screens see.
    auto settings = c.get<VNKSettingsController>("settingsControllerWithProtocol:", {Value(VNKSettings::protocol()->name)});
    ASSERT_TRUE(settings);
    // Joins a settings key path to the engine getter that should follow it, so a path wired to the
    // wrong option is caught.
    struct Option {
        const char* keyPath;
        std::function<bool()> read;
    };
    const Option options[] = {{"cameraUpload.includeVideos", [&] { return engine->includeVideos(); }},
                              {"cameraUpload.uploadAutomatically", [&] { return engine->uploadAutomatically(); }},
                              {"cameraUpload.useCellularData", [&] { return engine->useCellularData(); }},
                              {"cameraUpload.includeiCloudPhotos", [&] { return engine->includeiCloudPhotos(); }}};
    for (const auto& option : options) {
        // With both values written, at least one write is a change whatever the default was. An
        // engine that ignored the setting would fail on one of the two.
        for (bool value : {true, false}) {
            settings->setObjectForSettingWithKeyPath(Value(value), option.keyPath);
            EXPECT_EQ(option.read(), value) << option.keyPath;
        }
    }
    // The same link in the other direction: the engine writes and the settings controller reads.
    // The option is switched off again afterwards.
    engine->setUploadAutomatically(true);
    EXPECT_TRUE(settings->objectForSettingWithKeyPath("cameraUpload.uploadAutomatically").boolValue());
    engine->setUploadAutomatically(false);
    // The legacy tracking the engine switches on is the one the camera roll reads to name old
    // photos as the server knows them.
    // It belongs to the account, as the settings keep it.
    for (bool value : {true, false}) {
        // Writes the opposite value first so that the call under test has something to change. For
        // true, the setting is stored as false, the environment sets it to true, and both the
        // settings controller and the environment must then read true.
        settings->setObjectForSettingWithKeyPath(Value(!value), "cameraUpload.legacyLibraryWithServerSideTracking");
        environment->setBoolSetting("legacyLibraryWithServerSideTracking", value);
        EXPECT_EQ(settings->objectForSettingWithKeyPath("cameraUpload.legacyLibraryWithServerSideTracking").boolValue(), value);
        EXPECT_EQ(environment->boolSetting("legacyLibraryWithServerSideTracking"), value);
    }
    // Camera upload and sync each need an ownership manager of their own, so the two keys must not
    // lead to the same object.
    EXPECT_NE(owner, c.get<VNKOwnershipManager>("syncOwnershipManager"));
    // The camera roll is what the engine walks.
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKCameraUploadAssetsController>(engine->dataSource()));
    // Nobody signed in: the engine cannot be switched on, and says why.
    platform::ErrorPtr error;
    // The reason comes back through the out parameter, so the error is asserted to exist before
    // its code is read.
    EXPECT_FALSE(engine->canToggleEnabledStateWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VNKCameraUploadEngineErrorNoAccount);

    // Each camera-upload controller is new, over the one engine.
    auto first = c.get<VNKCameraUploadController>("cameraUploadController");
    auto second = c.get<VNKCameraUploadController>("cameraUploadController");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Both controllers are new, yet they point at the engine resolved earlier, so a change made
    // through one of them concerns the same upload as the other.
    EXPECT_EQ(first->cameraUploadEngine(), engine);
    EXPECT_EQ(second->cameraUploadEngine(), engine);

    // A new library list for each request, over the shared library manager and the given source.
    auto source = vn::make<VNKServerContentSource>(std::weak_ptr<VNKServerDevice>());
    // The source is cast to the runtime's base object because that is the pointer type the Value
    // is built from. It was made over an empty weak pointer, so the list controller is created
    // here without a server.
    auto list = c.get<VNKLibraryListController>("libraryListControllerWithContentSource:",
                                                {Value(std::static_pointer_cast<platform::runtime::Object>(source))});
    auto otherList = c.get<VNKLibraryListController>("libraryListControllerWithContentSource:",
                                                     {Value(std::static_pointer_cast<platform::runtime::Object>(source))});
    ASSERT_TRUE(list && otherList);
    EXPECT_NE(list, otherList);
    EXPECT_EQ(list->libraryManager(), c.get<VNKLibraryManager>("libraryManager"));
    EXPECT_EQ(list->contentSource(), std::static_pointer_cast<VNKContentSource>(source));
    auto search = c.get<VNKSearchController>("searchController");
    ASSERT_TRUE(search);
    // Both sides are brought to the type VNKDeviceManager, so the comparison is between pointers
    // of one type.
    EXPECT_EQ(search->serverManager(), std::static_pointer_cast<VNKDeviceManager>(c.get<VNKServerManager>("serverManager")));
    EXPECT_NE(search, c.get<VNKSearchController>("searchController"));
    // A photo library's timeline asks for the library's cluster answer.
    auto photos = VNKLibrary::create();
    // The expected path is made of these two parts: the container path /library/sections, then the
    // key 7, then the cluster request with its zoom level.
    photos->key = "7";
    photos->setContainerPath("/library/sections");
    // The key names two arguments but only the library is passed. The controller must be made all
    // the same, without a library controller.
    auto timeline = c.get<VNKTimelineContentController>("timelineContentControllerWithLibrary:libraryController:",
                                                        {Value(std::static_pointer_cast<platform::runtime::Object>(photos))});
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->path(), "/library/sections/7/cluster?clusterZoomLevel=1");
    EXPECT_EQ(timeline->library(), photos);
    // A controller asked without its argument answers none, without an assertion.
    EXPECT_FALSE(c.get<platform::runtime::Object>("channelListControllerForContentSource:", {}));
    // Channel lists and recording controllers are new for each request, over what was given.
    auto channels = c.get<VNKChannelListController>("channelListControllerForContentSource:",
                                                    {Value(std::static_pointer_cast<platform::runtime::Object>(source))});
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->contentSource(), std::static_pointer_cast<VNKContentSource>(source));
    EXPECT_NE(channels, c.get<VNKChannelListController>("channelListControllerForContentSource:",
                                                        {Value(std::static_pointer_cast<platform::runtime::Object>(source))}));
    auto operation = vn::make<VNKMediaGrabOperationModel>();
    operation->mediaSubscriptionID = "12";
    // Kept in a local so that both requests receive the very same operation, which makes the final
    // comparison depend on the scope alone.
    const platform::di::Arguments scheduled{Value(std::static_pointer_cast<platform::runtime::Object>(operation))};
    auto recording = c.get<VNKMediaSubscriptionController>("mediaSubscriptionControllerForMediaGrabOperation:", scheduled);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->grabOperation(), operation);
    EXPECT_NE(recording, c.get<VNKMediaSubscriptionController>("mediaSubscriptionControllerForMediaGrabOperation:", scheduled));
    // (A plain object declares no settings, which its settings assistant reports.)
    EXPECT_EQ(log.count("Assertion failure"),
              log.count("VNKProductName must be present") + log.count("Unable to create settings controller"));
}

// Sends one request whose initializer does the work, then reads the answers it left. The danger
// covered is an assistant being found by its participant's address, which would hand the assistant
// of a destroyed participant to a new one at the same place.
TEST_F(KitContainerTest, AParticipantMadeWhereAGoneOneLivedGetsItsOwnAssistants) {
    // SetUp registers only KitAppDelegate, so this class is registered here before the harness
    // asks for it by name. The loopback options still apply, since the static member is inherited
    // from the base delegate.
    platform::foundation::Application::registerDelegateClass("ReusedParticipantMemoryAppDelegate",
                                                             [] { return vn::make<ReusedParticipantMemoryAppDelegate>(); });
    AppHarness harness("ReusedParticipantMemoryAppDelegate");
    auto delegate = harness.delegateAs<ReusedParticipantMemoryAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    // Cleared after the launch and just before the request, so the answers counted below come from
    // this one request.
    ReusedParticipantMemoryAssembly::answers.clear();
    ASSERT_TRUE(delegate->factory()->get<platform::runtime::Object>("participantsInReusedMemory"));
    // One answer for each of the two assistant kinds. Without this check an empty list would let
    // the loop below pass without testing anything.
    ASSERT_EQ(ReusedParticipantMemoryAssembly::answers.size(), 2u);
    for (const auto& answer : ReusedParticipantMemoryAssembly::answers) {
        ASSERT_TRUE(answer.first && answer.second);
        EXPECT_NE(answer.first.get(), answer.second.get());
        EXPECT_TRUE(answer.secondKnowsItsParticipant);
    }
}

// Looks first at the helpers the launch made and the delegate kept, then at what later requests
// return, and last at the shared objects for remote configuration and for accounts.
TEST_F(KitContainerTest, TheLaunchBindsThePerPlayerHelpersToTheLocalPlayerAndEachRequestMakesNewOnes) {
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    auto& c = *delegate->factory();
    auto localPlayer = c.get<VNKLocalPlayer>("localPlayer");
    ASSERT_TRUE(localPlayer);
    auto players = c.get<VNKPlayerManager>("playerManager");
    ASSERT_TRUE(players);
    EXPECT_EQ(players->localPlayer(), localPlayer);

    // The delegate hands these out under other types, so they are cast before use. A helper of the
    // wrong class becomes null and stops the test at the assertion below.
    auto listener = std::dynamic_pointer_cast<VNKInterruptionListener>(delegate->interruptionListener());
    auto nowPlaying = std::dynamic_pointer_cast<VNKNowPlayingManager>(delegate->nowPlayingManager());
    auto responder = delegate->remoteControlEventResponder();
    ASSERT_TRUE(listener && nowPlaying && responder);
    EXPECT_EQ(listener->player(), localPlayer);
    EXPECT_EQ(nowPlaying->player(), localPlayer);
    EXPECT_EQ(nowPlaying->airPlayManager(), c.get<VNKAirPlayManager>("airPlayManager"));
    EXPECT_EQ(responder->player(), localPlayer);

    // Object-graph helpers: the same player asked for twice gives two, neither the launch's.
    const platform::di::Arguments player{platform::foundation::Value(std::static_pointer_cast<platform::runtime::Object>(localPlayer))};
    using platform::runtime::Object;
    // Held under the common base type so that one loop can cover three unrelated classes. The kept
    // pointers are the launch's own helpers, against which the new ones are compared.
    const std::vector<std::pair<std::string, std::shared_ptr<Object>>> helpers = {
        {"interruptionListenerWithPlayer:", listener},
        {"nowPlayingManagerWithPlayer:", nowPlaying},
        {"remoteControlEventResponderWithPlayer:", responder},
    };
    for (const auto& [key, kept] : helpers) {
        SCOPED_TRACE(key);
        auto first = c.get<Object>(key, player);
        auto second = c.get<Object>(key, player);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        // Sharing the launch's helper would be wrong as well, so each new object is compared with
        // it and not only with the other new one.
        EXPECT_NE(first, kept);
        // Resolved as the base type, so the class name is what shows that the key made the same
        // sort of helper as the launch did.
        EXPECT_EQ(first->className(), kept->className());
    }

    // The URI generator is lazy, yet a singleton names it: the one made at load is everybody's.
    EXPECT_EQ(c.scopeOf("URIGenerator"), platform::di::Scope::LazySingleton);
    auto evaluators = c.get<VNKPlayRequestEvaluatorFactory>("playRequestEvaluatorFactory");
    // Both the factory and its generator are asserted, because the next comparison would also hold
    // between two null pointers.
    ASSERT_TRUE(evaluators && evaluators->URIGenerator());
    EXPECT_EQ(evaluators->URIGenerator(), c.get<VNKURIGenerator>("URIGenerator"));

    auto bundle = platform::foundation::Bundle::mainBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(c.get<VNKTokenManager>("tokenManager")->appIdentifier(), bundle->bundleIdentifier().value_or(""));

    // The app asks for the remote configuration by class; its profile comes from the account
    // service the kit was configured with.
    auto configuration = c.getByType<VNKRemoteConfigurationManager>();
    ASSERT_TRUE(configuration);
    // The lookup by type and the lookup by key must end at one object, or settings fetched through
    // one would be unknown to the other.
    EXPECT_EQ(configuration, c.get<VNKRemoteConfigurationManager>("remoteConfigurationManager"));
    auto updater = c.get<VNKRemoteProfileUpdater>("remoteProfileUpdater");
    ASSERT_TRUE(updater);
    EXPECT_EQ(configuration->remoteProfileUpdater(), updater);
    ASSERT_TRUE(configuration->remoteConfigurationStorage());
    EXPECT_EQ(configuration->remoteConfigurationStorage()->userDefaults(), platform::foundation::UserDefaults::standardUserDefaults());
    EXPECT_EQ(updater->remoteProfile(), c.get<VNKRemoteProfile>("remoteProfile"));
    const auto& hosts = KitAppDelegate::nextOptions.cloudHosts;
    // The port is taken from the options the kit was launched with, so the expected address
    // follows them and no port is fixed in the test.
    EXPECT_EQ(updater->profileURL(), "https://127.0.0.1:" + std::to_string(hosts.port) + "/api/ios/profile");

    // The account manager's accounts come from the container, a new one for each element given.
    auto document = platform::foundation::XMLDocument::documentWithXMLString(R"(<user id="7" username="ann"/>)");
    // The XML element is not a runtime object itself, so it is wrapped in an argument object,
    // which is then cast to the base type that a Value accepts. The same wrapped element serves
    // both account requests.
    const platform::di::Arguments element{platform::foundation::Value(
        std::static_pointer_cast<platform::runtime::Object>(std::make_shared<VNKXMLElementArgument>(document.rootElement())))};
    auto account = c.get<VNKAccount>("accountWithXMLElement:", element);
    ASSERT_TRUE(account);
    // The attribute id="7" is text in the document and must arrive as the number 7.
    EXPECT_EQ(account->iden, 7);
    EXPECT_EQ(account->username, "ann");
    EXPECT_NE(account, c.get<VNKAccount>("accountWithXMLElement:", element));
}

// Changes one setting and reads the headers again after each change, which shows that the
// capabilities are worked out at the time of the request while the client identifier stays the
// app's own.
TEST_F(KitContainerTest, AdRequestsCarryTheAppsOwnIdentityWithTheCapabilitiesTheSettingsGive) {
    using platform::foundation::Value;
    AppHarness harness("KitAppDelegate");
    auto delegate = harness.delegateAs<KitAppDelegate>();
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(harness.launch());
    auto& c = *delegate->factory();
    auto settings = c.get<VNKSettingsController>("settingsControllerWithProtocol:", {Value(VNKSettings::protocol()->name)});
    auto info = c.get<VNKAppInfo>("appInfo");
    ASSERT_TRUE(settings && info);
    // The host is built under the domain that the ad controller itself reports, so the test
    // follows that domain and does not repeat it.
    const std::string adURL = "https://ads." + VNKVASTAdController::accountServiceDomain() + "/vast";
    // Started after the launch on purpose. The report about the product name made while loading is
    // left out, so a count of 0 at the end means that building the headers did not cause it again.
    vorn::test::LogCapture log;
    for (bool on : {true, false}) {
        // With remote control allowed, the list gains player and pubsub-player after its first
        // three entries. With it off, only client, controller and sync-target remain.
        settings->setObjectForSettingWithKeyPath(Value(on), "localPlayer.allowRemoteControl");
        auto headers = VNKVASTAdController::identityHeadersForURL(adURL);
        EXPECT_EQ(headers.objectForKey("X-Vorn-Provides").stringValue(),
                  on ? "client,controller,sync-target,player,pubsub-player" : "client,controller,sync-target");
        EXPECT_EQ(headers.objectForKey("X-Vorn-Client-Identifier").stringValue(), info->clientIdentifier());
        // Only the presence of this header is checked, not its value.
        EXPECT_TRUE(headers.contains("X-Vorn-Advertising-DoNotTrack"));
    }
    // The identity is the one made at load, not one made again (and its missing product name
    // reported again) for every ad document.
    EXPECT_EQ(log.count("VNKProductName must be present"), 0u);
}

// Nothing the launch wires holds the application: a kit left behind would hear the lifecycle
// notices of the next application and begin background tasks for it.
TEST_F(KitContainerTest, ALaunchedKitGoesWithItsApplication) {
    // Weak pointers watch the three objects without keeping them alive. A strong copy left outside
    // the block would make the test fail by itself.
    std::weak_ptr<KitAppDelegate> weakDelegate;
    std::weak_ptr<platform::di::Container> weakFactory;
    std::weak_ptr<platform::foundation::Application> weakApplication;
    {
        AppHarness harness("KitAppDelegate");
        auto delegate = harness.delegateAs<KitAppDelegate>();
        ASSERT_TRUE(delegate);
        ASSERT_TRUE(harness.launch());
        // Taken while the launch is still in force. The strong references, the harness and the
        // delegate, are locals of this block and go when it closes.
        weakDelegate = delegate;
        weakFactory = delegate->factory();
        weakApplication = harness.application();
    }
    // Puts another application in place, one without a delegate, and runs its loop. Work the old
    // kit had left on the main queue gets its turn and can let go of what it holds.
    AppHarness next(std::shared_ptr<platform::foundation::ApplicationDelegate>{});
    next.pump();
    // A job of the old kit's still running on a queue may hold it for a moment longer; a kit held
    // for good stays held past the wait.
    platform::dispatch::RunLoop::main().runUntil(
        [&] { return weakDelegate.expired() && weakFactory.expired() && weakApplication.expired(); });
    // The wait above can end without the objects being gone, so each is checked separately. The
    // owner count in the message tells how many references are left on the one that stayed.
    EXPECT_TRUE(weakDelegate.expired()) << weakDelegate.use_count() << " owners";
    EXPECT_TRUE(weakFactory.expired()) << weakFactory.use_count() << " owners";
    EXPECT_TRUE(weakApplication.expired()) << weakApplication.use_count() << " owners";
}
