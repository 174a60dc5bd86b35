// The local player's own rules over recording engines: which content stops which, the AirPlay
// refusal, live requests waiting for the running item, the shared volume, the discovery headers,
// music under a photo clip, the image engine's photo and clip states, the item an engine asks for
// after post-play, and a chosen stream reaching the server.

#include "kit/Foundation/DataAdditions.h"
#include "kit/content/VNKContentController.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/engines/VNKTimelineGenerator.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/av/AudioSession.h"
#include "platform/av/SystemVolume.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineTestParts.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace vorn::test {
namespace {

using platform::av::AudioSession;

// A video engine that lets go of its item only when the test says so.
class HoldingEngine : public RecordingEngine {
public:
    VN_CLASS(HoldingEngine, RecordingEngine)
    HoldingEngine() : RecordingEngine(VNKContentTypeVideo) {}
    // Records the stop but does not run the handler, so the player faces an engine that was told
    // to stop and still uses its item. The test decides when the item is let go by running the
    // stored function itself.
    void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) override {
        calls.push_back("stop " + std::to_string(int64_t(reason)));
        // This copy has to come before the move on the next line, or held would receive a function
        // that was already moved from.
        held = handler;
        everyHeld.push_back(std::move(handler));
    }
    // The handler of the latest stop only; a second stop overwrites it. A test with several
    // waiting requests uses everyHeld instead.
    std::function<void()> held;
    // Handlers in the order the stops arrived, so index 0 belongs to the first request that had to
    // wait and index 1 to the second. That lets a test release them in the opposite order.
    std::vector<std::function<void()>> everyHeld;
};

// An engine that knows what it plays: its details and streams.
class DescribingEngine : public RecordingEngine {
public:
    VN_CLASS(DescribingEngine, RecordingEngine)
    DescribingEngine() : RecordingEngine(VNKContentTypeVideo) {}
    // These answers are fixed and differ from the zero and empty answers given for a type without
    // an engine, so a test can tell that the player really asked this engine.
    VNKPlayerSize currentSize() const override { return {1280, 720}; }
    float currentEstimatedBitrate() const override { return 2500; }
    float currentFrameRate() const override { return 25; }
    std::optional<std::string> currentAudioCodec() const override { return "aac"; }
    std::optional<std::string> currentVideoCodec() const override { return "h264"; }
    int64_t currentAudioChannels() const override { return 6; }
    std::vector<std::shared_ptr<VNKStream>> availableStreamsWithType(int64_t type) const override {
        return type == 2 ? streams : std::vector<std::shared_ptr<VNKStream>>{};
    }
    // The selected stream of type 2 is the last one added, so streams must hold at least one entry
    // before type 2 is asked for; back() on an empty vector is undefined. Other types answer null,
    // which the player turns into stream ID 0.
    std::shared_ptr<VNKStream> selectedStreamWithType(int64_t type) const override { return type == 2 ? streams.back() : nullptr; }
    std::vector<std::shared_ptr<VNKStream>> streams;
};

// A server that requires secure connections and is reached over a secure connection whose
// certificate names no host of it.
class SecureServer : public FakeServer {
public:
    VN_CLASS(SecureServer, FakeServer)
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return descriptor_; }
    // The connection and the descriptor work as a pair: the server demands secure connections, and
    // this is how it is reached. Together they make the case in which the player refuses video
    // while AirPlay is connected.
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return connection_; }
    // Both descriptors are built once for each server and handed out as shared pointers, so
    // repeated questions get the same objects.
    std::shared_ptr<VNKDeviceDescriptor> descriptor_ = std::make_shared<VNKDeviceDescriptor>(
        "secure-1", "Vault", VNKDeviceKind::Server, VNKDeviceType::Standard, VNKDeviceAttributeRequiresSecureConnections);
    std::shared_ptr<VNKConnectionDescriptor> connection_ =
        VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Unknown, VNKConnectionMethod::Direct,
                                        VNKConnectionAvailability::Any, std::string("10.0.0.5"), 32400, std::nullopt, true);
};

// Takes the children as plain text so that items can be joined, for example movie() followed by
// another Video element for a list of two. The text must parse, as the result is used without a
// null check.
std::shared_ptr<VNKContainer> listOf(const std::string& children) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>("<MediaContainer>" + children + "</MediaContainer>");
    // Parsing is followed by this pass over the children, so that the items handed to the player
    // refer back to the list they came from.
    container->updateParentReferencesForAllChildObjects();
    return container;
}

class LocalPlayerTest : public ::testing::Test {
protected:
    LocalPlayerTest() {
        // The audio session is shared by the whole process, and a new AirPlay monitor takes up the
        // route it finds. The route is therefore put on the speaker before the monitor is made, or
        // a test that ended on AirPlay would decide how this one starts.
        AudioSession::sharedInstance()->changeRouteToOutputPortTypes({platform::av::AudioSessionPortBuiltInSpeaker});
        drainMainQueue();
        airPlay = vn::make<VNKAirPlayManager>();
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr), airPlay);
        // The delegate is made by its member initialiser, which has run before this constructor
        // body, so the pointer is not null here.
        player->setDelegate(delegate);
    }
    // Puts the shared route back for whichever test comes next and lets the main queue deal with
    // the change while the monitor and the player still exist, since members are destroyed after
    // this body.
    ~LocalPlayerTest() override {
        AudioSession::sharedInstance()->changeRouteToOutputPortTypes({platform::av::AudioSessionPortBuiltInSpeaker});
        drainMainQueue();
    }

    // Not part of the constructor, because many tests install engines of their own. Until it is
    // called, video, audio and image are null and the player has no engine for any type.
    void addRecordingEngines() {
        video = vn::make<RecordingEngine>(VNKContentTypeVideo);
        audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
        image = vn::make<RecordingEngine>(VNKContentTypeImage);
        player->setPlaybackEnginesFromArray({audio, image, video});
    }
    // A request for items of one type, queued on the device.
    std::shared_ptr<VNKVirtualPlayQueuePlayRequest> requestFor(const std::string& children, std::shared_ptr<VNKContentSource> from) {
        // The first child becomes the item to play and the rest are queued behind it, so the text
        // must hold at least one item. With photo(3) + clip() the request starts at the photo and
        // the clip comes second.
        auto container = listOf(children);
        // Copies the source here and moves it only in the return statement; the other way round,
        // the container would be given an empty pointer.
        container->setContentSource(from);
        auto item = std::dynamic_pointer_cast<VNKMetadata>(container->allChildren().front());
        return VNKVirtualPlayQueuePlayRequest::create(std::move(from), container, item, VNKAppContext::homeContext());
    }
    static std::string movie() { return R"(<Video type="movie" key="/library/metadata/1" ratingKey="1" title="Film"/>)"; }
    static std::string track() { return R"(<Track type="track" key="/library/metadata/2" ratingKey="2" title="Song"/>)"; }
    // The id goes into both the key and the ratingKey, so photo(5) has the key
    // "/library/metadata/5". Tests find an item in the queue by that key, so ids within one list
    // have to differ, and 4 is taken by clip().
    static std::string photo(int id = 3) {
        return R"(<Photo type="photo" key="/library/metadata/)" + std::to_string(id) + R"(" ratingKey=")" + std::to_string(id) + R"("/>)";
    }
    static std::string clip() { return R"(<Video type="clip" key="/library/metadata/4" ratingKey="4" title="Clip"/>)"; }
    // Changing the route is not enough, since the monitor hears of it later on the main queue. The
    // helper pumps until the monitor agrees. A failed ASSERT here leaves only this helper, so the
    // calling test would go on.
    void connectAirPlay(bool connected) {
        AudioSession::sharedInstance()->changeRouteToOutputPortTypes(
            {connected ? platform::av::AudioSessionPortAirPlay : platform::av::AudioSessionPortBuiltInSpeaker});
        ASSERT_TRUE(pumpUntil([&] { return airPlay->isAirPlayConnected() == connected; }));
    }

    std::shared_ptr<VNKAirPlayManager> airPlay;
    std::shared_ptr<RecordingPlayerDelegate> delegate = std::make_shared<RecordingPlayerDelegate>();
    std::shared_ptr<VNKLocalPlayer> player;
    // Null until addRecordingEngines() or the constructor of a derived fixture fills them in.
    std::shared_ptr<RecordingEngine> video, audio, image;
    std::shared_ptr<FakeContentSource> library = FakeContentSource::serverLibrary(FakeServer::withBaseURL("http://127.0.0.1:1"));
};

// Each row lists the calls expected from the three engines. A film stops both music and photos,
// while a song or a photo stops just the video: the empty lists say that music does not touch the
// photo engine and a photo does not touch the music engine.
TEST_F(LocalPlayerTest, VideoStopsMusicAndPhotosWhichPlayTogether) {
    addRecordingEngines();
    struct Case {
        std::string name, item;
        std::vector<std::string> video, audio, image;
    } cases[] = {
        {"video", movie(), {"play 0"}, {"stop 1"}, {"stop 1"}},
        {"music", track(), {"stop 1"}, {"play 0"}, {}},
        {"photo", photo(), {"stop 1"}, {}, {"play 0"}},
    };
    for (const auto& c : cases) {
        // The engines live through all three rows, so their records are emptied first; otherwise
        // the "play 0" of the film would still be there when the song is checked.
        video->calls.clear(), audio->calls.clear(), image->calls.clear();
        delegate->calls.clear();
        int completions = 0;
        auto request = requestFor(c.item, library);
        // The handler counts only calls without an error. It has run by the time the play call
        // returns, which is why the count is checked with no pumping of the main queue in between.
        player->playWithRequestCompletionHandler(request, [&](const auto&, const platform::ErrorPtr& error) { completions += !error; });
        EXPECT_EQ(completions, 1) << c.name;
        EXPECT_EQ(video->calls, c.video) << c.name;
        EXPECT_EQ(audio->calls, c.audio) << c.name;
        EXPECT_EQ(image->calls, c.image) << c.name;
        // An exact list, so the delegate must hear of the start once, with the content type of the
        // request, and of nothing else.
        EXPECT_EQ(delegate->calls, std::vector<std::string>{"willStart " + std::to_string(request->contentType())}) << c.name;
    }
}

TEST_F(LocalPlayerTest, AirPlayRefusesVideoFromAnUnverifiedSecureServerOnly) {
    addRecordingEngines();
    auto vault = FakeContentSource::serverLibrary(std::make_shared<SecureServer>());
    // The observer is in place before the route changes, so the count starts at zero: connecting
    // brings it to 1 and disconnecting, further down, to 2.
    PlayerNotifications notes(player.get());
    connectAirPlay(true);
    EXPECT_TRUE(player->externalRouteActive());
    EXPECT_EQ(notes.count("VNKDeviceManagerSelectedDeviceDidChange"), 1u);

    struct Case {
        std::string name, item;
        std::shared_ptr<VNKContentSource> source;
        bool refused;
    } cases[] = {
        {"video from the vault", movie(), vault, true},
        {"music from the vault", track(), vault, false},
        {"video from a plain server", movie(), library, false},
    };
    // Refusal needs both conditions, video and the secure server. The other two rows change one of
    // them each: music from the same server, and video from the plain one.
    for (const auto& c : cases) {
        delegate->errors.clear();
        platform::ErrorPtr result;
        int completions = 0;
        player->playWithRequestCompletionHandler(requestFor(c.item, c.source), [&](const auto&, const platform::ErrorPtr& error) {
            ++completions;
            result = error;
        });
        EXPECT_EQ(completions, 1) << c.name;
        EXPECT_EQ(bool(result), c.refused) << c.name;
        if (!c.refused) continue;
        EXPECT_EQ(result->domain(), "VNKPlayerErrorDomain");
        EXPECT_EQ(result->code(), 2);
        EXPECT_EQ(result->userInfo().count(), 0u);
        ASSERT_EQ(delegate->errors.size(), 1u);
        // The completion handler and the delegate must be given the same error object, not two
        // equal ones, since the pointers are compared.
        EXPECT_EQ(delegate->errors[0], result);
    }
    // Traced over the three rows: the refused film left no call at all, the song stopped the video
    // with "stop 1", and the film from the plain server gave "play 0". A refusal thus happens
    // before the engine is touched.
    EXPECT_EQ(video->calls, (std::vector<std::string>{"stop 1", "play 0"}));

    connectAirPlay(false);
    EXPECT_EQ(notes.count("VNKDeviceManagerSelectedDeviceDidChange"), 2u);
    // Starts with an error on purpose. Only a completion that really ran and passed no error can
    // clear it, so the check below cannot pass just because the handler was never called.
    platform::ErrorPtr result = platform::Error::make("x", 0);
    player->playWithRequestCompletionHandler(requestFor(movie(), vault),
                                             [&](const auto&, const platform::ErrorPtr& error) { result = error; });
    EXPECT_FALSE(result);
}

TEST_F(LocalPlayerTest, ALiveRequestWaitsUntilTheActiveVideoLetsGoOfItsItem) {
    auto holding = vn::make<HoldingEngine>();
    audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    player->setPlaybackEnginesFromArray({audio, holding});
    auto live = FakeContentSource::mediaProvider("tv.vorn.provider.epg", {VNKContentSourceProtocolLiveTV});
    PlayerNotifications notes(player.get());
    const std::string liveMovie = R"(<Video type="movie" key="/library/metadata/1" ratingKey="1" live="1"/>)";

    int completions = 0;
    // A paused video counts as active as well, so the live request has to stop it and wait.
    holding->setEngineState(VNKPlayerState::Paused);
    player->playWithRequestCompletionHandler(requestFor(liveMovie, live), [&](const auto&, const auto&) { ++completions; });
    // The engine was told to stop but has not released its item, so there must be no "play 0" yet
    // and no answer to the caller. The recorded reason is 2, where a stop with
    // VNKPlaybackStopReason::Stopped is recorded as 1.
    EXPECT_EQ(holding->calls, std::vector<std::string>{"stop 2"});
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(holding->held);
    // The state goes to Stopped before the handler runs, so that the waiting request finds no
    // active video when its turn comes. Running the handler then starts the new item and completes
    // the request within the same call.
    holding->setEngineState(VNKPlayerState::Stopped);
    holding->held();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(holding->calls, (std::vector<std::string>{"stop 2", "play 0"}));

    // With no video active the request goes on at once; either way the request is announced.
    holding->calls.clear();
    // The engine is still Stopped from above, so there is nothing to wait for: the record holds
    // "play 0" with no stop before it, and the completion count goes from 1 to 2 at once.
    player->playWithRequestCompletionHandler(requestFor(liveMovie, live), [&](const auto&, const auto&) { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(holding->calls, std::vector<std::string>{"play 0"});
    EXPECT_EQ(notes.count("VNKPlayerPlaybackRequestedNotification 1"), 2u);
}

// Channel surfing: the first channel waits for the running one to let go of its item (a transcode
// stop on its way to the server); the video is stopped by then, so the second goes on at once, or
// waits as well when the video still plays. The first one's late turn must not take the screen
// back from the channel chosen last.
TEST_F(LocalPlayerTest, ALiveRequestWaitingForTheVideoToLetGoLosesToALaterRequest) {
    for (bool secondWaitsToo : {false, true}) {
        SCOPED_TRACE(secondWaitsToo ? "the second waits too" : "the second goes on at once");
        auto holding = vn::make<HoldingEngine>();
        player->setPlaybackEnginesFromArray({holding});
        auto live = FakeContentSource::mediaProvider("tv.vorn.provider.epg", {VNKContentSourceProtocolLiveTV});
        const std::string first = R"(<Video type="movie" key="/library/metadata/1" ratingKey="1" live="1"/>)";
        const std::string second = R"(<Video type="movie" key="/library/metadata/7" ratingKey="7" live="1"/>)";

        // Begins the count from nothing after the engine was installed; the test depends on
        // handler indexes and on the exact number of plays.
        holding->calls.clear();
        holding->everyHeld.clear();
        holding->setEngineState(VNKPlayerState::Playing);
        std::vector<platform::ErrorPtr> firstAnswers, secondAnswers;
        player->playWithRequestCompletionHandler(requestFor(first, live),
                                                 [&](const auto&, const platform::ErrorPtr& error) { firstAnswers.push_back(error); });
        // This line separates the two rounds. With the video already stopped, the second request
        // asks for no stop and starts at once, leaving one held handler; with the video still
        // playing, it asks for a stop of its own, which makes two.
        if (!secondWaitsToo) holding->setEngineState(VNKPlayerState::Stopped);
        player->playWithRequestCompletionHandler(requestFor(second, live),
                                                 [&](const auto&, const platform::ErrorPtr& error) { secondAnswers.push_back(error); });
        ASSERT_EQ(holding->everyHeld.size(), secondWaitsToo ? 2u : 1u);
        holding->setEngineState(VNKPlayerState::Stopped);
        // The later request is released first, so the handler of the first one always runs after
        // the second channel has started. That is the order in which a stale handler could replace
        // the newer item.
        if (secondWaitsToo) holding->everyHeld[1]();
        holding->everyHeld[0]();
        drainMainQueue();

        ASSERT_EQ(secondAnswers.size(), 1u);
        EXPECT_FALSE(secondAnswers[0]);
        ASSERT_EQ(firstAnswers.size(), 1u) << "the first request is answered, as a replaced play";
        // The replaced request still gets exactly one answer, an error with code -999, the same
        // code a waiting request gets when the user stops the video. A caller that waits for its
        // handler is therefore not left hanging.
        EXPECT_TRUE(firstAnswers[0] && firstAnswers[0]->code() == -999);
        // Counts over both requests: one play in total. Two would mean that the late handler had
        // started the first channel too.
        EXPECT_EQ(std::count(holding->calls.begin(), holding->calls.end(), "play 0"), 1);
        auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
        ASSERT_TRUE(queue && queue->currentObject());
        // The queue is checked besides the engine, because a late first request could also refill
        // the queue with item 1 and leave the engine and the queue in disagreement.
        EXPECT_EQ(queue->currentObject()->key, "/library/metadata/7");
    }
}

// The user stops the video while a channel waits for the running one to let go of its item: the
// channel must not start once the old item is let go, and its caller hears that it was called off.
TEST_F(LocalPlayerTest, ALiveRequestWaitingForTheVideoToLetGoDoesNotStartAfterAStop) {
    auto holding = vn::make<HoldingEngine>();
    player->setPlaybackEnginesFromArray({holding});
    auto live = FakeContentSource::mediaProvider("tv.vorn.provider.epg", {VNKContentSourceProtocolLiveTV});
    const std::string channel = R"(<Video type="movie" key="/library/metadata/7" ratingKey="7" live="1"/>)";

    holding->setEngineState(VNKPlayerState::Playing);
    std::vector<platform::ErrorPtr> answers;
    player->playWithRequestCompletionHandler(requestFor(channel, live),
                                             [&](const auto&, const platform::ErrorPtr& error) { answers.push_back(error); });
    ASSERT_EQ(holding->everyHeld.size(), 1u);
    // The stop arrives while the request is waiting, before the held handler has run. The player
    // has to remember that the request was called off, as the handler itself runs all the same two
    // lines below.
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeVideo, VNKPlaybackStopReason::Stopped, nullptr);
    holding->setEngineState(VNKPlayerState::Stopped);
    holding->everyHeld[0]();
    drainMainQueue();

    EXPECT_EQ(std::count(holding->calls.begin(), holding->calls.end(), "play 0"), 0) << "the stopped channel started";
    // One answer and not two: the request must not be answered once by the stop and again when the
    // old item is let go.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0] && answers[0]->code() == -999);

    // A later channel plays as ever.
    answers.clear();
    // The engine is Stopped now, so this request does not wait. It shows that calling off the
    // earlier one left no mark that would cancel the next.
    player->playWithRequestCompletionHandler(requestFor(channel, live),
                                             [&](const auto&, const platform::ErrorPtr& error) { answers.push_back(error); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(std::count(holding->calls.begin(), holding->calls.end(), "play 0"), 1);
}

TEST_F(LocalPlayerTest, OneVolumeForEveryTypeFollowsTheSystemVolume) {
    addRecordingEngines();
    auto system = platform::av::SystemVolume::sharedInstance();
    // Volumes are whole percentages on the player and fractions on the system, so 55 becomes 0.55.
    // The value is set for audio and read back for video, as there is one volume behind all types.
    player->setVolumeWithContentType(55, VNKContentTypeAudio);
    EXPECT_FLOAT_EQ(system->volume(), 0.55f);
    EXPECT_EQ(player->volumeWithContentType(VNKContentTypeVideo), 55u);
    // 0.557 is 55.7 percent and must read as 55: the fraction is cut off. Rounding to the nearest
    // number would give 56.
    system->setVolume(0.557f);
    EXPECT_EQ(player->volumeWithContentType(VNKContentTypeImage), 55u);

    // Made after the earlier volume changes, so that the list holds the notices of the one change
    // below: one for each content type, in the order 1, 2, 3.
    PlayerNotifications notes(player.get());
    system->setVolume(0.2f);
    EXPECT_EQ(notes.names,
              (std::vector<std::string>{"VNKPlayerVolumeDidChange 1", "VNKPlayerVolumeDidChange 2", "VNKPlayerVolumeDidChange 3"}));
}

TEST_F(LocalPlayerTest, DiscoveryHeadersAndIdentity) {
    auto advertizer = VNKServiceAdvertizer::create("PlayerService", 0, "127.0.0.1");
    auto headers = player->headersForServiceAdvertizer(*advertizer);
    EXPECT_EQ(headers.objectForKey("Name").stringValue(), "Kitchen");
    EXPECT_EQ(headers.objectForKey("Content-Type").stringValue(), "vorn/media-player");
    EXPECT_EQ(headers.objectForKey("Device-Class").stringValue(), "phone");
    EXPECT_EQ(headers.objectForKey("Protocol").stringValue(), "vorn");
    EXPECT_EQ(headers.objectForKey("Protocol-Capabilities").stringValue(), "playback,playqueues,timeline");
    EXPECT_EQ(headers.objectForKey("Protocol-Version").stringValue(), "1");
    EXPECT_EQ(headers.objectForKey("Resource-Identifier").stringValue(), "client-7");
    // The header value stays a date object, not text. It is turned into text only when the header
    // lines are built, and the pattern below pins that text, including the +0000 offset at its
    // end.
    auto updatedAt = headers.objectForKey("Updated-At");
    ASSERT_TRUE(updatedAt.date());
    // The line a discovery answer carries: the date's default text.
    EXPECT_TRUE(std::regex_match(vnk_HTTPHeadersStringValue(platform::foundation::Dictionary{{"Updated-At", updatedAt}}),
                                 std::regex(R"(Updated-At: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\r\n)")));
    EXPECT_EQ(player->capabilities(), 22u);
    EXPECT_TRUE(player->isLocalPlayer());

    // Built with the same device descriptor but without an evaluator factory. It must still be
    // equal and have the same hash, so those parts do not count towards identity.
    auto second = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                         plainQueueGroup(), nullptr, airPlay);
    EXPECT_TRUE(player->isEqual(*second));
    EXPECT_EQ(player->hash(), second->hash());
    EXPECT_FALSE(player->isEqual(*airPlay));
}

// No engines are installed here, so each call below meets a type without one. Commands must still
// report success, or a caller that waits for the handler would never go on.
TEST_F(LocalPlayerTest, WithoutEnginesQueriesAnswerZeroAndCommandsStillComplete) {
    int completions = 0;
    // Counts answers without an error only, so the 6 below means that all six commands completed
    // and that none of them failed.
    auto done = [&](const platform::ErrorPtr& error) { completions += !error; };
    player->pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, done);
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeAudio, done);
    player->skipNextWithContentTypeCompletionHandler(VNKContentTypeVideo, done);
    player->seekToWithContentTypeCompletionHandler(5, VNKContentTypeVideo, done);
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, done);
    player->setAudioBoostWithContentTypeCompletionHandler(3, VNKContentTypeAudio, done);
    EXPECT_EQ(completions, 6);
    // A type without an engine is Unknown, not Stopped, so callers can tell a missing engine from
    // an idle one.
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeVideo), VNKPlayerState::Unknown);
    EXPECT_EQ(player->durationWithContentType(VNKContentTypeVideo), 0);
    // A boost of 3 was set a few lines above and completed, yet 0 comes back: without an engine
    // the player does not keep the value.
    EXPECT_EQ(player->audioBoostWithContentType(VNKContentTypeAudio), 0);
    EXPECT_FALSE(player->transcodeSessionKeyWithContentType(VNKContentTypeVideo));
    EXPECT_EQ(player->currentVideoDecisionWithContentType(VNKContentTypeVideo), 0);
    EXPECT_EQ(player->currentAudioDecisionWithContentType(VNKContentTypeVideo), 0);
    EXPECT_TRUE(player->availableVideoEncodingQualitiesWithContentType(VNKContentTypeAudio).empty());
    EXPECT_FALSE(player->canChangeVideoEncodingQualityWithContentType(VNKContentTypeImage));
    EXPECT_EQ(player->bestAutomaticContentType(), 0);
}

// Adds the real image engine to the fixture. It has a child engine that plays the clips of a photo
// queue. The child is not in the player's own list, where a separate recording engine serves the
// video type, so calls on child show what the image engine passed on.
class ImageEngineTest : public LocalPlayerTest {
protected:
    ImageEngineTest() {
        video = vn::make<RecordingEngine>(VNKContentTypeVideo);
        audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
        child = vn::make<RecordingEngine>(VNKContentTypeVideo);
        photos = vn::make<VNKImagePlaybackEngine>(nullptr, child);
        player->setPlaybackEnginesFromArray({audio, photos, video});
    }
    // Photos and a clip queued on the device, shown from the first.
    void showPhotos(const std::string& children, const std::string& showKey) {
        // A request starts at its first item. When another one is wanted, the loop looks it up by
        // key and plays it within the same queue. For the first item the loop does nothing more,
        // so the photo is not started twice, which would upset the counts of start notices.
        auto request = requestFor(children, library);
        player->playWithRequestCompletionHandler(request, nullptr);
        auto queue = player->playQueueWithContentType(VNKContentTypeImage);
        for (auto& item : queue->allObjects())
            if (item->key == showKey && item != queue->currentObject())
                player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
                    item, queue, nullptr, nullptr, VNKAppContext::homeContext(), nullptr);
    }

    std::shared_ptr<RecordingEngine> child;
    std::shared_ptr<VNKImagePlaybackEngine> photos;
};

TEST_F(ImageEngineTest, APhotoTogglesBetweenPlayingAndPausedAndOffersNavigationOnly) {
    PlayerNotifications notes(player.get());
    showPhotos(photo(3) + photo(5), "/library/metadata/3");
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
    EXPECT_EQ(notes.count("VNKPlayerDidStartPlaying 3"), 1u);
    player->pauseWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Paused);
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    // Resumed twice on purpose: the second call meets a photo that plays already and must leave it
    // playing, not flip it back to paused.
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
    // A photo has no position to seek to. The command must also not slip through to the child
    // engine, which would otherwise be told to seek while no clip is shown.
    player->seekToWithContentTypeCompletionHandler(4, VNKContentTypeImage, nullptr);
    EXPECT_TRUE(child->calls.empty());
    // The bit of value 2 is masked out, so it may be set or not; the remaining bits must match
    // exactly.
    EXPECT_EQ(player->controllableOptionsWithContentType(VNKContentTypeImage) & ~uint64_t(2), 2244u);

    photos->stopWithReason(VNKPlaybackStopReason::Stopped);
    EXPECT_EQ(notes.count("VNKPlayerDidStopPlaying 3"), 1u);
    int handled = 0;
    // This second stop finds no photo shown. The handler must still run, and before the call
    // returns, since the player may be waiting on it to go on; but no second stop notice may be
    // sent.
    photos->stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason::Stopped, [&] { ++handled; });
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(notes.count("VNKPlayerDidStopPlaying 3"), 1u);
}

// A controller's "pause" and "play" without a type reach the photos too: with no photo shown,
// they must not make a slideshow out of nothing that controllers then show as paused or playing.
TEST_F(ImageEngineTest, PausingAndResumingWithNoPhotoShownLeavesThePhotosStopped) {
    PlayerNotifications notes(player.get());
    // Two starting points for the same check: in round 0 no photo has been shown yet, and in round
    // 1 a slideshow was shown and stopped at the end of the round before.
    for (int round = 0; round < 2; ++round) {
        const auto before = player->stateWithContentType(VNKContentTypeImage);
        ASSERT_TRUE(before == VNKPlayerState::Unknown || before == VNKPlayerState::Stopped) << round;
        // Pause and resume are each checked against the state found at the start of the round.
        // Checking only after both would let a pause that wrongly took effect be hidden by the
        // resume.
        player->pauseWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), before) << round;
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), before) << round;
        // The second round: after a slideshow that was stopped.
        showPhotos(photo(3), "/library/metadata/3");
        player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, nullptr);
    }
    // One notice for each of the two slideshows shown at the end of the rounds. A higher count
    // would mean that a pause or resume had made up a slideshow which was then stopped.
    EXPECT_EQ(notes.count("VNKPlayerDidStopPlaying 3"), 2u);
}

// The player empties the photo queue before it stops the engine: the stop of the photo shown is
// still reported, once, so the slideshow does not stay playing for the server and the screens.
TEST_F(ImageEngineTest, StoppingAPhotoQueueThroughThePlayerReportsTheStopOnce) {
    PlayerNotifications notes(player.get());
    showPhotos(photo(3) + photo(5), "/library/metadata/3");
    ASSERT_EQ(notes.count("VNKPlayerDidStartPlaying 3"), 1u);
    // The second pass stops a type that is stopped already. Its completion still has to run, but
    // the count of stop notices stays at 1.
    for (int stop = 0; stop < 2; ++stop) {
        int completions = 0;
        player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped,
                                                           [&](const platform::ErrorPtr& error) { completions += !error; });
        EXPECT_EQ(completions, 1) << stop;
        EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Stopped) << stop;
        EXPECT_EQ(notes.count("VNKPlayerDidStopPlaying 3"), 1u) << stop;
    }
    // The next slideshow starts cleanly after the reported stop.
    showPhotos(photo(6), "/library/metadata/6");
    // The first slideshow gave one start notice and this one gives the second, so the earlier stop
    // left nothing that suppresses a new start.
    EXPECT_EQ(notes.count("VNKPlayerDidStartPlaying 3"), 2u);
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
}

// What a timeline generator decides to report of the photos, as "state key".
class PhotoReports : public VNKTimelineGenerator {
public:
    VN_CLASS(PhotoReports, VNKTimelineGenerator)
    using VNKTimelineGenerator::VNKTimelineGenerator;
    // The form without a state looks the state up and passes everything to the form below, so both
    // ways of reporting end in one list. Nothing goes to a server, as neither override calls its
    // base.
    void sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t type) override {
        sendTimelineWithMetadataContentTypeState(metadata, type, stateWithContentType(type));
    }
    void sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t type,
                                                  VNKPlayerState state) override {
        // Reports for music and video are dropped. A photo that plays is written as "playing
        // /library/metadata/3"; without metadata the part after the space is empty.
        if (type == VNKContentTypeImage)
            sent.push_back(VNKStringFromPlayerState(uint64_t(state)).value_or("?") + " " + (metadata ? metadata->key.value_or("") : ""));
    }
    std::vector<std::string> sent;
};

// A photo goes from stopped to playing in one step, before its start is announced: shown again
// after the slideshow closed on it, its start is what says it plays once more.
TEST_F(ImageEngineTest, APhotoShownAgainAfterItsSlideshowClosedIsReportedPlaying) {
    // Made before the first photo is shown, because the generator reports what the player
    // announces while it exists.
    auto reports = vn::make<PhotoReports>(player, 5.0);
    showPhotos(photo(3) + photo(5), "/library/metadata/3");
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, nullptr);
    ASSERT_FALSE(reports->sent.empty());
    // Confirms the starting point: the last word on this photo is that it stopped. Without it, a
    // "playing" left from the first slideshow could be taken for the new report.
    ASSERT_EQ(reports->sent.back(), "stopped /library/metadata/3");
    showPhotos(photo(3) + photo(5), "/library/metadata/3");
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
    EXPECT_EQ(reports->sent.back(), "playing /library/metadata/3");
    // One "playing" report for each time the photo was shown. Three would mean a start reported
    // twice, and one that the second start was lost.
    EXPECT_EQ(std::count(reports->sent.begin(), reports->sent.end(), "playing /library/metadata/3"), 2);
}

TEST_F(ImageEngineTest, AClipPausesPlayingMusicUnderItAndResumesItAfterwards) {
    // With music playing, the clip must pause it and resume it afterwards. With music that was
    // already paused, the audio engine must get no call at all, or the end of the clip would start
    // music the user had paused.
    for (auto musicState : {VNKPlayerState::Playing, VNKPlayerState::Paused}) {
        audio->calls.clear();
        child->calls.clear();
        child->setEngineState(VNKPlayerState::Stopped);
        audio->setEngineState(musicState);
        showPhotos(photo(3) + clip(), "/library/metadata/4");
        EXPECT_TRUE(child->calls.empty()) << "a clip that is only shown does not start";

        // Moving to the clip only shows it; it takes a resume on the photo type to start the child
        // engine.
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        ASSERT_EQ(child->calls, std::vector<std::string>{"play 1"});
        child->setEngineState(VNKPlayerState::Playing);
        // The recording child does not announce its start by itself, so the test does it, and this
        // announcement is what leads to the music being paused. If the child holds no item, the
        // one the image engine shows is used.
        child->didStartPlayingDecisionPart(child->currentObject() ? child->currentObject() : photos->currentObject(), nullptr);
        // The player must name the image engine and not the child, as the child is not among the
        // engines it was given.
        EXPECT_EQ(player->lastActiveVideoPlayingEngine(), photos);
        EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
        // While the clip runs, progress and seeking belong to the child, so the 2 set here comes
        // back through the photo type. With a still photo, a seek does not reach the child.
        child->progressSeconds = 2;
        EXPECT_EQ(player->progressWithContentType(VNKContentTypeImage), 2);
        player->seekToWithContentTypeCompletionHandler(1, VNKContentTypeImage, nullptr);

        // Stopping while the clip plays stops only the child.
        player->playbackEngineWithContentType(VNKContentTypeImage)->stopWithReason(VNKPlaybackStopReason::Stopped);
        EXPECT_EQ(child->calls, (std::vector<std::string>{"play 1", "seek 1.000000", "stop 1"}));
        // The state has to change before the notice is sent, so that whoever handles the notice
        // finds the clip no longer active. The notice is what triggers the resume of the music.
        child->setEngineState(VNKPlayerState::Stopped);
        child->didStopPlayingReasonContinuing(photos->currentObject(), VNKPlaybackStopReason::Stopped, false);
        if (musicState == VNKPlayerState::Playing)
            EXPECT_EQ(audio->calls, (std::vector<std::string>{"pause", "resume"}));
        else
            EXPECT_TRUE(audio->calls.empty());
        EXPECT_FALSE(player->audioWasPlaying());
        // The end of the clip does not end the slideshow: with the child stopped, the state is
        // that of the photo queue again, and that is still playing.
        EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);
    }
}

// Music a clip paused is paused again for a reason of its own while the clip plays: the user
// pauses it after playing it under the clip, or the headphones come out, which would send it to
// the built-in speaker. The clip's end leaves it paused.
TEST_F(ImageEngineTest, MusicPausedAgainDuringAClipStaysPausedWhenTheClipEnds) {
    // The player alone does not react to lost headphones. The listener sends that pause, so it has
    // to stay alive through all the cases.
    auto listener = vn::make<VNKInterruptionListener>(player);
    auto reportRoute = [](const std::string& port) {
        AudioSession::sharedInstance()->changeRouteToOutputPortTypes({port});
        ASSERT_TRUE(drainMainQueue());
    };
    struct Case {
        std::string name;
        std::function<void()> duringClip;
        std::vector<std::string> calls;
    } cases[] = {
        {"left alone", [] {}, {"pause", "resume"}},
        {"the user plays and pauses it",
         [&] {
             player->resumeWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
             // The engine's state is set by hand to follow the command, so that the user's pause
             // on the next line meets music that plays.
             audio->setEngineState(VNKPlayerState::Playing);
             player->pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
             audio->setEngineState(VNKPlayerState::Paused);
         },
         {"pause", "resume", "pause"}},
        {"the headphones come out", [&] { reportRoute(platform::av::AudioSessionPortBuiltInSpeaker); }, {"pause", "pause"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the headphones in before each case, since the speaker can only count as a loss when
        // an external output was there. It comes before the record is cleared, so it cannot add
        // calls to the expected list.
        reportRoute(platform::av::AudioSessionPortHeadphones);
        audio->calls.clear();
        child->setEngineState(VNKPlayerState::Stopped);
        audio->setEngineState(VNKPlayerState::Playing);
        showPhotos(photo(3) + clip(), "/library/metadata/4");
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        child->setEngineState(VNKPlayerState::Playing);
        child->didStartPlayingDecisionPart(child->currentObject() ? child->currentObject() : photos->currentObject(), nullptr);
        // Completes the pause the clip asked for. In the headphones case the music is therefore
        // paused already, and the listener pauses it once more: that second "pause" is what
        // cancels the pending resume.
        audio->setEngineState(VNKPlayerState::Paused);
        // The player remembers that it owes the music a resume. Each case starts from this point,
        // and what happens during the clip decides whether the debt is kept or dropped.
        ASSERT_TRUE(player->audioWasPlaying());

        c.duringClip();
        photos->stopWithReason(VNKPlaybackStopReason::Stopped);
        child->setEngineState(VNKPlayerState::Stopped);
        child->didStopPlayingReasonContinuing(photos->currentObject(), VNKPlaybackStopReason::Stopped, false);
        EXPECT_EQ(audio->calls, c.calls);
        EXPECT_FALSE(player->audioWasPlaying());
        // Clears the child's item and ends the slideshow, so that the next case starts from a
        // fresh photo queue and not from the clip of this one.
        child->setCurrentObject(nullptr);
        player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, nullptr);
    }
    reportRoute(platform::av::AudioSessionPortBuiltInSpeaker);
}

// A play command for a clip that plays already (a remote's play button, a headset) leaves it
// where it is; only a paused clip resumes, and one that is over starts again.
TEST_F(ImageEngineTest, ResumingAClipThatPlaysDoesNotRestartIt) {
    // Buffering counts as running just as Playing does; a clip that waits for data must not be
    // started over by a second play command.
    for (auto running : {VNKPlayerState::Playing, VNKPlayerState::Buffering}) {
        child->calls.clear();
        child->setEngineState(VNKPlayerState::Stopped);
        showPhotos(photo(3) + clip(), "/library/metadata/4");
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        ASSERT_EQ(child->calls, std::vector<std::string>{"play 1"});
        // Gives the child the clip the image engine shows, so that the later commands meet a child
        // that already holds this very item.
        child->setCurrentObject(photos->currentObject());
        child->setEngineState(running);
        // An offset of 12 serves as a marker. A restart sets it to 0, as the last step of this
        // round shows, so a 12 that survives the resume proves that the clip was left alone.
        photos->currentObject()->setViewOffset(12);

        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        EXPECT_EQ(child->calls, std::vector<std::string>{"play 1"});
        EXPECT_EQ(photos->currentObject()->viewOffset, 12);
        child->setEngineState(VNKPlayerState::Paused);
        // From a pause the child gets "resume" and keeps its position. A few lines below, with the
        // child stopped, the same command gives a new "play 1" instead and the offset goes back to
        // 0.
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        EXPECT_EQ(child->calls, (std::vector<std::string>{"play 1", "resume"}));
        child->setEngineState(VNKPlayerState::Stopped);
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
        EXPECT_EQ(child->calls, (std::vector<std::string>{"play 1", "resume", "play 1"}));
        EXPECT_EQ(photos->currentObject()->viewOffset, 0);
        child->setCurrentObject(nullptr);
        child->setEngineState(VNKPlayerState::Stopped);
        player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, nullptr);
    }
}

// Closing a slideshow while one of its clips plays ends the slideshow, not only the clip: the photo
// type does not stay playing for an emptied queue.
TEST_F(ImageEngineTest, StoppingAPhotoQueueThroughThePlayerWhileAClipPlaysEndsTheSlideshow) {
    child->setEngineState(VNKPlayerState::Stopped);
    showPhotos(photo(3) + clip(), "/library/metadata/4");
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    child->setEngineState(VNKPlayerState::Playing);
    child->didStartPlayingDecisionPart(photos->currentObject(), nullptr);
    ASSERT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Playing);

    // Goes through the player, which empties the queue and ends the slideshow. A stop sent
    // straight to the image engine while a clip plays ends just the clip and leaves the photos
    // playing.
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeImage, VNKPlaybackStopReason::Stopped, nullptr);
    EXPECT_EQ(child->calls, (std::vector<std::string>{"play 1", "stop 1"}));
    // The child is set to Stopped by hand before the state is read; while it still plays, the
    // photo type would answer with the clip's state.
    child->setEngineState(VNKPlayerState::Stopped);
    EXPECT_EQ(player->stateWithContentType(VNKContentTypeImage), VNKPlayerState::Stopped);
    // Zero means that no content type is left to act on by default. A photo type stuck in playing
    // would be picked here.
    EXPECT_EQ(player->bestAutomaticContentType(), 0);
}

// Moving on from a clip that plays (skip next, say) leaves it behind: its video stops, or its sound
// would go on under the next photo while the music it paused stayed paused.
TEST_F(ImageEngineTest, MovingOnFromAPlayingClipStopsIt) {
    child->setEngineState(VNKPlayerState::Stopped);
    showPhotos(photo(3) + clip() + photo(5), "/library/metadata/4");
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    ASSERT_EQ(child->calls, std::vector<std::string>{"play 1"});
    child->setEngineState(VNKPlayerState::Playing);
    child->didStartPlayingDecisionPart(photos->currentObject(), nullptr);

    // Skips from the clip, second of three items, to photo 5. The child must be stopped by the
    // move itself, with reason 2, since nothing else in this test tells it to stop.
    player->skipNextWithContentTypeCompletionHandler(VNKContentTypeImage, nullptr);
    ASSERT_TRUE(photos->currentObject());
    EXPECT_EQ(photos->currentObject()->key, "/library/metadata/5");
    EXPECT_EQ(child->calls, (std::vector<std::string>{"play 1", "stop 2"}));
}

TEST_F(LocalPlayerTest, DetailsAndStreamsComeFromTheEngineOfTheContentType) {
    auto engine = vn::make<DescribingEngine>();
    // Two streams with different IDs, so that the answer 12 below shows the selected stream, the
    // last one, being reported and not just the first in the list.
    for (int64_t iden : {11, 12}) {
        auto stream = vn::make<VNKStream>();
        stream->iden = iden;
        engine->streams.push_back(stream);
    }
    player->setPlaybackEnginesFromArray({engine});
    EXPECT_EQ(player->currentSizeWithContentType(VNKContentTypeVideo), (VNKPlayerSize{1280, 720}));
    EXPECT_EQ(player->currentEstimatedBitrateWithContentType(VNKContentTypeVideo), 2500);
    EXPECT_EQ(player->currentFrameRateWithContentType(VNKContentTypeVideo), 25);
    EXPECT_EQ(player->currentAudioCodecWithContentType(VNKContentTypeVideo), "aac");
    EXPECT_EQ(player->currentVideoCodecWithContentType(VNKContentTypeVideo), "h264");
    EXPECT_EQ(player->currentAudioChannelsWithContentType(VNKContentTypeVideo), 6);
    EXPECT_EQ(player->availableStreamsWithTypeContentType(2, VNKContentTypeVideo), engine->streams);
    EXPECT_EQ(player->selectedStreamIDWithTypeContentType(2, VNKContentTypeVideo), 12);
    EXPECT_EQ(player->selectedStreamIDWithTypeContentType(3, VNKContentTypeVideo), 0) << "no stream of that type is chosen";
    // A type without an engine answers nothing.
    EXPECT_EQ(player->currentSizeWithContentType(VNKContentTypeAudio), VNKPlayerSize{});
    EXPECT_FALSE(player->currentVideoCodecWithContentType(VNKContentTypeAudio));
    EXPECT_TRUE(player->availableStreamsWithTypeContentType(2, VNKContentTypeAudio).empty());
}

// While a clip of a photo queue plays, the photo type's details are the clip's.
TEST_F(LocalPlayerTest, APlayingClipOfAPhotoQueueGivesItsPictureDetails) {
    auto child = vn::make<DescribingEngine>();
    auto photos = vn::make<VNKImagePlaybackEngine>(nullptr, child);
    // The image engine is the only one installed. The details checked below can thus come from
    // nowhere but its child, even though the size and bitrate are asked of the photo type.
    player->setPlaybackEnginesFromArray({photos});
    player->playWithRequestCompletionHandler(requestFor(photo(3) + clip(), library), nullptr);
    auto queue = player->playQueueWithContentType(VNKContentTypeImage);
    ASSERT_TRUE(queue && queue->allObjects().size() == 2);
    player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
        queue->allObjects().back(), queue, nullptr, nullptr, VNKAppContext::homeContext(), nullptr);
    // Being the current item is not enough for the child to count as active; it has to be playing.
    // Stopping it further down switches the details back to the photo's, though the clip is still
    // the current item.
    child->setEngineState(VNKPlayerState::Playing);
    ASSERT_TRUE(photos->isChildVideoPlaybackEngineActive());
    EXPECT_EQ(player->currentSizeWithContentType(VNKContentTypeImage), (VNKPlayerSize{1280, 720}));
    EXPECT_EQ(player->currentEstimatedBitrateWithContentType(VNKContentTypeImage), 2500);
    child->setEngineState(VNKPlayerState::Stopped);
    EXPECT_EQ(player->currentSizeWithContentType(VNKContentTypeImage), VNKPlayerSize{}) << "a photo has no picture details";
}

// A video engine whose session holds the version of the film the test chose.
class VersionedVideoEngine : public VNKVideoPlaybackEngine {
public:
    VN_CLASS(VersionedVideoEngine, VNKVideoPlaybackEngine)
    VersionedVideoEngine() : VNKVideoPlaybackEngine(nullptr, nullptr, nullptr) {}
    // Opens the engine's session setter to the test, so the details can be checked without
    // starting real playback.
    void useSession(VNKPlaybackSessionPtr session) { setPlaybackSession(std::move(session)); }
};

TEST_F(LocalPlayerTest, TheOriginalAndCurrentVideoDetailsComeFromTheVideoEngine) {
    auto engine = vn::make<VersionedVideoEngine>();
    player->setPlaybackEnginesFromArray({engine});
    auto list = listOf(R"(<Video type="movie" key="/library/metadata/1" ratingKey="1" title="Film">)"
                       R"(<Media id="7" bitrate="8000" width="1920" height="1080" videoResolution="1080"/></Video>)");
    // The parsed film is turned into a play queue item, the form in which sessions hold what they
    // play. The session is then filled completely before the engine gets it.
    auto film = VNKModel::createWithModel<VNKPlayQueueMetadata>(*list->allChildren().front());
    ASSERT_EQ(film->medias().size(), 1u);
    auto session = vn::make<VNKPlaybackSession>();
    session->setMetadata(film);
    session->setMedia(film->medias().front());
    engine->useSession(session);

    EXPECT_EQ(player->originalBitrateWithContentType(VNKContentTypeVideo), 8000);
    EXPECT_EQ(player->originalSizeWithContentType(VNKContentTypeVideo), (VNKPlayerSize{1920, 1080}));
    // The text is compared with the engine's own answer, not with fixed wording. Checking first
    // that there is one matters, because two missing values would also be equal.
    ASSERT_TRUE(engine->originalResolutionDescription());
    EXPECT_EQ(player->originalResolutionDescriptionWithContentType(VNKContentTypeVideo), engine->originalResolutionDescription());
    ASSERT_TRUE(engine->currentResolutionDescription());
    EXPECT_EQ(player->currentResolutionDescriptionWithContentType(VNKContentTypeVideo), engine->currentResolutionDescription());
    EXPECT_EQ(player->currentBitrateWithContentType(VNKContentTypeVideo), engine->currentBitrate());
    // Other content types have no video details.
    EXPECT_EQ(player->originalBitrateWithContentType(VNKContentTypeAudio), 0);
    EXPECT_EQ(player->originalSizeWithContentType(VNKContentTypeImage), VNKPlayerSize{});
    EXPECT_FALSE(player->originalResolutionDescriptionWithContentType(VNKContentTypeAudio));
    EXPECT_FALSE(player->currentResolutionDescriptionWithContentType(VNKContentTypeAudio));
}

// An engine that takes a new session for each item it plays, as the music engine does.
class MusicSessionEngine : public RecordingEngine {
public:
    VN_CLASS(MusicSessionEngine, RecordingEngine)
    MusicSessionEngine() : RecordingEngine(VNKContentTypeAudio) {}
    // Lets the test swap sessions directly, which the music engine would otherwise do as it moves
    // between items.
    void useSession(VNKPlaybackSessionPtr session) { setPlaybackSession(std::move(session)); }
};

TEST_F(LocalPlayerTest, PlaybackDetailsChangeWithTheEnginesSessionAndItsItem) {
    auto music = vn::make<MusicSessionEngine>();
    player->setPlaybackEnginesFromArray({music});
    PlayerNotifications notes(player.get());
    const std::string changed = "VNKPlayerPlaybackDetailsDidChange 2";
    auto first = vn::make<VNKPlaybackSession>();
    auto second = vn::make<VNKPlaybackSession>();

    // The count grows by one for each session given to the engine and each item change within the
    // current session. Passing null as the item counts as a change too, so no real item is needed.
    music->useSession(first);
    EXPECT_EQ(notes.count(changed), 1u) << "a new session";
    first->setCurrentItem(nullptr);
    EXPECT_EQ(notes.count(changed), 2u) << "the session moved to another item";
    music->useSession(second);
    EXPECT_EQ(notes.count(changed), 3u);
    // Here the player must have stopped following the first session. If it still listened, details
    // would be announced for music that is no longer playing, and the count would be 4 already.
    first->setCurrentItem(nullptr);
    EXPECT_EQ(notes.count(changed), 3u) << "a session the engine let go of is not followed";
    second->setCurrentItem(nullptr);
    EXPECT_EQ(notes.count(changed), 4u);
    // Taking the session away is a change as well, since the details then fall back to nothing.
    music->useSession(nullptr);
    EXPECT_EQ(notes.count(changed), 5u);

    // An engine replaced by another of its type is no longer followed.
    auto next = vn::make<MusicSessionEngine>();
    // The new engine has the same content type, audio, so it takes the place of the old one. The
    // unchanged count of 5 below also shows that adding it raises no notice by itself.
    player->addPlaybackEngine(next);
    music->useSession(first);
    first->setCurrentItem(nullptr);
    EXPECT_EQ(notes.count(changed), 5u);
    next->useSession(second);
    EXPECT_EQ(notes.count(changed), 6u);
}

// The list a post-play suggestion came from, as its controller holds it.
class ListController : public VNKContentController {
public:
    VN_CLASS(ListController, VNKContentController)
    ListController(std::shared_ptr<VNKContentSource> source, ContainerPtr list)
        : VNKContentController(std::move(source)), list(std::move(list)) {}
    ContainerPtr container() const override { return list; }
    int64_t contentType() const override { return VNKContentTypeVideo; }
    int64_t metadataType() const override { return int64_t(VNKMetadataType::Movie); }
    // The constructor parameter has the same name. In the initialiser above, the name inside the
    // parentheses is the parameter and the one outside is this member.
    ContainerPtr list;
};

TEST_F(LocalPlayerTest, AnItemAnEngineAsksForAfterPostPlayIsPlayedFromItsList) {
    addRecordingEngines();
    std::vector<std::shared_ptr<VNKMetadataPlayRequest>> asked;
    // Holds its answer until the test gives it, so the request can be inspected before anything
    // plays.
    auto evaluator = vn::make<ManualEvaluator>();
    VNKPlayRequestEvaluatorFactory::Makers makers;
    // Replaces how the factory makes evaluators for metadata requests. It captures local variables
    // by reference, so it may be called only while this test body runs.
    makers.metadata = [&](const std::shared_ptr<VNKLibraryManager>&, const std::shared_ptr<VNKMetadataPlayRequest>& request) {
        asked.push_back(request);
        return std::static_pointer_cast<VNKPlayRequestEvaluator>(evaluator);
    };
    player->playRequestEvaluatorFactory()->setMakers(makers);
    auto list = listOf(movie() + R"(<Video type="movie" key="/library/metadata/5" ratingKey="5" title="Next"/>)");
    list->setContentSource(library);
    auto upNext = std::dynamic_pointer_cast<VNKMetadata>(list->allChildren().back());

    // Calls the player through the engine's delegate pointer, the same path a video engine uses
    // when its post-play choice is taken.
    video->delegate()->playbackEngineWantsToPlayMetadataWithContentController(*video, upNext, vn::make<ListController>(library, list));
    ASSERT_EQ(asked.size(), 1u) << "the item is played as any item a screen plays";
    EXPECT_EQ(asked[0]->metadata(), upNext);
    EXPECT_EQ(asked[0]->container(), list);
    EXPECT_EQ(asked[0]->contentSource(), library);
    ASSERT_TRUE(asked[0]->appContext());
    EXPECT_EQ(asked[0]->appContext()->metricsContext(), "postplay");
    // Answers with a queue built on the device, which lets the player go on without a server.
    // Until this line the video engine has received no call.
    evaluator->answer(VNKVirtualPlayQueuePlayRequest::create(library, list, upNext, VNKAppContext::postPlayContext()));
    EXPECT_EQ(video->calls, std::vector<std::string>{"play 1"});
}

// A video engine that writes down the version choice each item is played with.
class ChoiceEngine : public RecordingEngine {
public:
    VN_CLASS(ChoiceEngine, RecordingEngine)
    ChoiceEngine() : RecordingEngine(VNKContentTypeVideo) {}
    void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKAppContext>& appContext) override {
        // Calls the base as well, so the engine keeps recording its plays in the usual way besides
        // noting the choice.
        RecordingEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, options, playbackOptions, appContext);
        // A missing choice is stored as null, not skipped, so there is one entry for each play and
        // a choice that was withheld can be told from a play that never happened.
        choices.push_back(options);
    }
    std::vector<std::shared_ptr<VNKMediaSelectionOptions>> choices;
};

TEST_F(LocalPlayerTest, AVersionPickedForAFilmIsNotAskedOfTheTrailersPlayedBeforeIt) {
    auto engine = vn::make<ChoiceEngine>();
    player->setPlaybackEnginesFromArray({engine});
    const std::string trailer = R"(<Video type="clip" extraType="1" key="/library/metadata/9" ratingKey="9" title="Trailer"/>)";
    struct Case {
        std::string name, first;
        int64_t extrasPrefixCount;
        bool choiceGiven;
    } cases[] = {
        {"trailer before the film", trailer, 1, false},
        {"the film itself", movie(), 1, true},
        {"no trailers asked for", movie(), 0, true},
    };
    // The choice is withheld only when trailers were asked for and the first item is one. In the
    // second row the count is 1 but the film itself comes first, and in the third no trailers were
    // requested, so both pass the choice on.
    for (const auto& c : cases) {
        engine->choices.clear();
        auto list = listOf(c.first + movie());
        list->setContentSource(library);
        auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
        // Fills the queue by hand in the order a server would return it, so the player can be
        // started on it without a request.
        queue->populateVirtuallyWithContainerMetadata(list, std::dynamic_pointer_cast<VNKMetadata>(list->allChildren().front()));
        // The user picked the film's second version; the server put the trailers first.
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(library, VNKContentTypeVideo,
                                                            std::string("library://xyz/item/%2Flibrary%2Fmetadata%2F1"), nullptr);
        request->setExtrasPrefixCount(c.extrasPrefixCount);
        // Indexes count from zero, so 1 is the second version. Applied to a trailer, it would ask
        // for a version picked from another item's list.
        request->setMediaSelectionOptions(VNKMediaSelectionOptions::initWithPreferredMediaIndex(1));
        player->startPlayingWithPlayQueuePlayRequest(queue, request);
        ASSERT_EQ(engine->choices.size(), 1u) << c.name;
        EXPECT_EQ(engine->choices[0] != nullptr, c.choiceGiven) << c.name;
    }
}

// A video engine whose playback session is the test's.
class SessionEngine : public RecordingEngine {
public:
    VN_CLASS(SessionEngine, RecordingEngine)
    SessionEngine() : RecordingEngine(VNKContentTypeVideo) {}
    void useSession(VNKPlaybackSessionPtr session) { setPlaybackSession(std::move(session)); }
    // Writes down whether an option was passed and for which stream type. "embedded none 2" means
    // that the engine was told to drop its own choice for type 2.
    void selectEmbeddedMediaSelectionOptionWithType(const std::shared_ptr<platform::av::MediaSelectionOption>& option,
                                                    int64_t type) override {
        calls.push_back(std::string("embedded ") + (option ? "some" : "none") + " " + std::to_string(type));
    }
};

class LocalPlayerStreamsTest : public ContentTest {
protected:
    LocalPlayerStreamsTest() {
        media.script("/", {200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0"/>)"});
        // The film has one version with one part, which carries two streams of type 2 and two of
        // type 3. The first of each is selected, so choosing 202 or 302 is a real change.
        media.script("/library/metadata/6",
                     {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie" title="Film">)"
                           R"(<Media id="8" duration="40000"><Part id="81" key="/library/parts/81/file.mkv" duration="40000">)"
                           R"(<Stream id="201" streamType="2" selected="1"/><Stream id="202" streamType="2"/>)"
                           R"(<Stream id="301" streamType="3" selected="1"/><Stream id="302" streamType="3"/>)"
                           R"(</Part></Media></Video></MediaContainer>)"});
        // Answers the request that stores a stream choice. It goes to the part, not to the film,
        // which is why the part's ID 81 is in the path.
        media.script("/library/parts/81", {200, R"(<MediaContainer size="0"/>)"});
        servers->selected = source;
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr),
                                        vn::make<VNKAirPlayManager>());
        player->setPlaybackEnginesFromArray({engine});
    }
    // The playback options use stores shared beyond this fixture; closing them keeps the choices
    // of one test out of the next.
    ~LocalPlayerStreamsTest() override { VNKPlaybackOptions::closeSharedStores(); }

    // The film as the engine plays it: a session over its first version.
    bool play() {
        // activate() answers with an error, so a set value means failure. The helper returns false
        // then, and the test stops at its ASSERT.
        if (activate(server)) return false;
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/6", collect(answer));
        if (!pumpUntil([&] { return answer.calls == 1; }) || !answer.container) return false;
        auto film = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
        auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*film);
        entry->setParent(answer.container);
        list = answer.container;
        // The session is made from the film as the server described it, because the player looks
        // up the chosen stream and its part in the version this session holds.
        auto session = playbackComponents(servers)->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
            entry, nullptr, nullptr, options, 0);
        session->setMedia(entry->medias().front());
        engine->useSession(session);
        return true;
    }
    std::vector<std::string> selections() const {
        std::vector<std::string> out;
        // Other requests may touch the same path, so only PUT counts as a choice. The queries are
        // decoded and kept in the order sent, which makes the last entry the latest choice.
        for (const auto& request : requestsFor("/library/parts/81"))
            if (request.method == "PUT") out.push_back(percentDecodedQueryText(request.query));
        return out;
    }

    std::shared_ptr<SelectedServers> servers = std::make_shared<SelectedServers>();
    std::shared_ptr<VNKPlaybackOptions> options = freshPlaybackOptions(factory, center);
    std::shared_ptr<SessionEngine> engine = vn::make<SessionEngine>();
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<VNKContainer> list;
};

TEST_F(LocalPlayerStreamsTest, AChosenStreamIsAskedOfTheServerBeforeTheChoiceCompletes) {
    ASSERT_TRUE(play());
    struct Case {
        int64_t streamID, streamType;
        std::string sent;
    } cases[] = {{202, 2, "audioStreamID=202"}, {302, 3, "subtitleStreamID=302"}, {0, 3, "subtitleStreamID="}};
    // The stream type decides the parameter: 202 of type 2 goes out as "audioStreamID=202" and 302
    // of type 3 as "subtitleStreamID=302". The last row passes ID 0, no stream at all, and must
    // still reach the server.
    for (const auto& c : cases) {
        engine->calls.clear();
        int completions = 0;
        platform::ErrorPtr error;
        player->selectStreamWithIDWithTypeContentTypeCompletionHandler(c.streamID, c.streamType, VNKContentTypeVideo,
                                                                       [&](const platform::ErrorPtr& e) {
                                                                           error = e;
                                                                           ++completions;
                                                                       });
        // The completion arrives only after the server was asked, so the main queue has to be
        // pumped. The request is looked for straight afterwards, without waiting again, which is
        // how the test proves the order.
        ASSERT_TRUE(pumpUntil([&] { return completions == 1; })) << c.sent;
        EXPECT_FALSE(error) << c.sent;
        ASSERT_FALSE(selections().empty()) << c.sent;
        EXPECT_NE(selections().back().find(c.sent), std::string::npos) << selections().back();
        EXPECT_EQ(engine->calls, std::vector<std::string>{"embedded none " + std::to_string(c.streamType)})
            << "a stream of the server's replaces the player's own track choice";
    }
    // One request for each of the three choices, so no choice was sent twice or left out.
    EXPECT_EQ(selections().size(), 3u);
}

// A child video engine that records the end of its wait for pre-roll ads.
class AdWaitingChild : public RecordingEngine {
public:
    VN_CLASS(AdWaitingChild, RecordingEngine)
    AdWaitingChild() : RecordingEngine(VNKContentTypeVideo) {}
    // Notes how many ads came back. The call itself is what lets a waiting engine go on, so an
    // empty list here would mean a clip stuck before its start.
    void completedVASTAdPlayback(const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) override { completed.push_back(ads.size()); }
    std::vector<size_t> completed;
};

TEST_F(LocalPlayerTest, AClipOfAPhotoQueueDoesNotWaitForAds) {
    auto child = vn::make<AdWaitingChild>();
    player->setPlaybackEnginesFromArray({vn::make<VNKImagePlaybackEngine>(nullptr, child)});
    ASSERT_TRUE(child->delegate());
    // The child's delegate takes the wait and must answer it within this call: no ad player is
    // involved and the main queue is not pumped before the check. The one ad sent out comes back
    // as a count of 1.
    child->delegate()->playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(*child, VNKContentTypeVideo, {vn::make<VNKVASTLinearAd>()});
    EXPECT_EQ(child->completed, std::vector<size_t>{1}) << "the clip goes on at once, without its ads";
}

}  // namespace
}  // namespace vorn::test
