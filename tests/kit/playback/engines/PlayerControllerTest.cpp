// The player controller over a player the test scripts: what reaches its delegate, the repeat
// cycle, copies, and the playback details it keeps on request.

#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/engines/ScriptedPlayer.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Each callback appends one short word to a single vector, so a test can check in one comparison
// which callbacks came and in what order. The controller and metadata arguments are ignored.
struct RecordingControllerDelegate : VNKPlayerControllerDelegate {
    void playerControllerPlayQueueDidUpdate(VNKPlayerController&) override { calls.push_back("queue"); }
    void playerControllerProgressDidChange(VNKPlayerController&) override { calls.push_back("progress"); }
    void playerControllerStateDidChange(VNKPlayerController&) override { calls.push_back("state"); }
    void playerControllerDidStopPlayingReasonContinuing(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&, int64_t reason,
                                                        bool continuing) override {
        // The reason and the flag are kept in the word: reason 2 with continuing set gives "stop 2
        // continuing", and without it "stop 2".
        calls.push_back("stop " + std::to_string(reason) + (continuing ? " continuing" : ""));
    }
    void playerControllerWillUpdatePlaybackDetails(VNKPlayerController&) override { calls.push_back("willUpdate"); }
    void playerControllerDidUpdatePlaybackDetails(VNKPlayerController&) override { calls.push_back("didUpdate"); }
    void playerControllerWillLoadFullMetadata(VNKPlayerController&) override { calls.push_back("willLoad"); }
    void playerControllerDidLoadFullMetadata(VNKPlayerController&) override { calls.push_back("didLoad"); }
    std::vector<std::string> calls;
};

// Members are initialised in the order they are declared, so the player must stay above the
// controller that is built from it. The constructor body runs after all three exist, which is why
// the delegate can be attached there.
class PlayerControllerTest : public ::testing::Test {
protected:
    PlayerControllerTest() { controller->setDelegate(delegate); }
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    std::shared_ptr<VNKPlayerController> controller = VNKPlayerController::initWithPlayerContentType(player, VNKContentTypeVideo);
    std::shared_ptr<RecordingControllerDelegate> delegate = std::make_shared<RecordingControllerDelegate>();
};

// Films as the controller's queue, the one at `current` playing; the attributes go to the queue.
std::shared_ptr<VNKContainer> films(int count, const std::string& attributes = "") {
    // The attributes are pasted in as they are, so they must already be well-formed XML. The
    // numbers in keys and titles start at 1 while list positions start at 0: films(2) puts
    // "/library/metadata/1" at position 0 and "/library/metadata/2" at position 1. A count of 0
    // gives a container without items.
    std::string xml = "<MediaContainer " + attributes + ">";
    for (int i = 1; i <= count; ++i)
        xml += R"(<Video type="movie" ratingKey=")" + std::to_string(i) + R"(" key="/library/metadata/)" + std::to_string(i) +
               R"(" title="Film )" + std::to_string(i) + R"("><Media id=")" + std::to_string(i) + R"("><Part id=")" + std::to_string(i) +
               R"(" key="/library/parts/)" + std::to_string(i) + R"(/file.mp4"/></Media></Video>)";
    return VNKModel::modelWithXMLString<VNKContainer>(xml + "</MediaContainer>");
}
// The position counts from 0, and one past the end throws from at() instead of starting an empty
// queue.
void playFrom(VNKPlayQueue& queue, const std::shared_ptr<VNKContainer>& list, size_t current) {
    queue.populateVirtuallyWithContainerMetadata(list, std::dynamic_pointer_cast<VNKMetadata>(list->metadata().at(current)));
}

// The controller here is made for video. Progress and state changes of audio, of images and of no
// type at all must stop at the controller, while a queue update is let through without naming a
// type.
TEST_F(PlayerControllerTest, OnlyItsOwnContentTypeReachesTheDelegateButEveryQueueUpdateDoes) {
    player->postWithContentType(VNKPlayerProgressDidChange, VNKContentTypeAudio);
    player->postWithContentType(VNKPlayerProgressDidChange, std::nullopt);
    player->postWithContentType(VNKPlayerStateDidChange, VNKContentTypeImage);
    // Checked before anything acceptable is posted, so a call that slipped through can't be
    // mistaken for one of the expected ones below.
    EXPECT_TRUE(delegate->calls.empty());
    player->postWithContentType(VNKPlayerProgressDidChange, VNKContentTypeVideo);
    player->postWithContentType(VNKPlayerStateDidChange, VNKContentTypeVideo);
    // The dictionary is built by hand because postWithContentType can only add the content type,
    // and a stop also needs its reason and the continuing flag. The 1 is the number the player's
    // recorded commands show for video.
    Dictionary stop{{VNKPlayerContentTypeUserInfoKey, Value(int64_t(1))},
                    {VNKPlayerStopReasonUserInfoKey, Value(int64_t(2))},
                    {VNKPlayerContinuingUserInfoKey, Value(true)}};
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayerDidStopPlaying, player, stop);
    // The object of this notification is the controller's queue, not the player, and it carries no
    // user info.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueDidUpdate, controller->playQueue());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"progress", "state", "stop 2 continuing", "queue"}));
}

// A fresh queue starts at 0, and three toggles ask the player for 2 (all), 1 (one) and 0 (none) in
// turn. The scripted player records each value and also sets it on its queue, so the repeat read
// at the end has gone the whole way round.
TEST_F(PlayerControllerTest, RepeatCyclesFromNoneToAllToOneAndBack) {
    auto list = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Video type="movie" key="/library/metadata/1" title="One"/></MediaContainer>)");
    controller->playQueue()->populateVirtuallyWithContainerMetadata(list, std::dynamic_pointer_cast<VNKMetadata>(list->metadata().at(0)));
    for (int i = 0; i < 3; ++i) controller->toggleRepeat();
    EXPECT_EQ(player->repeats, (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(controller->repeat(), 0);
}

// The scripted player's decision is 1 unless a test changes it, and with that value no server is
// asked. The whole update is over when the setter returns, so this test never has to pump the run
// loop.
TEST_F(PlayerControllerTest, DetailsOfADirectPlayUpdateAtOnceAndCopiesKeepTheSwitchesOnly) {
    controller->setShouldUpdatePlaybackDetails(true);
    ASSERT_TRUE(controller->playbackDetails());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willUpdate", "didUpdate"}));
    EXPECT_EQ(controller->playbackDetails()->transcodeSpeed(), 0);
    EXPECT_FALSE(controller->playbackDetails()->transcodeThrottled());
    // Holding the first object keeps it alive, so a replacement couldn't get the same address and
    // pass the comparison below by chance.
    auto details = controller->playbackDetails();
    controller->setShouldUpdatePlaybackDetails(true);
    EXPECT_EQ(controller->playbackDetails(), details) << "the same value makes no second object";

    // The handler runs before the delegate hears the update ended.
    std::vector<std::string> order;
    // Cleared so that the copy taken inside the handler shows this update alone. A handler that
    // ran after the update's end would also copy "didUpdate", and one that didn't run before the
    // check would leave the order empty.
    delegate->calls.clear();
    controller->updatePlaybackDetailsWithCompletionHandler([&](const platform::ErrorPtr&) { order = delegate->calls; });
    EXPECT_EQ(order, std::vector<std::string>{"willUpdate"});

    // The copy takes over the switch and therefore has details, but in an object of its own;
    // sharing one would tie the two controllers' updates together. The delegate is not taken over.
    auto copy = controller->copy();
    EXPECT_TRUE(copy->shouldUpdatePlaybackDetails());
    EXPECT_TRUE(copy->playbackDetails());
    EXPECT_NE(copy->playbackDetails(), controller->playbackDetails());
    EXPECT_FALSE(copy->delegate());
}

TEST_F(PlayerControllerTest, QualityChangesCarryItsContentTypeAndNavigationNone) {
    // The scripted player records the batch before it runs the block, and runs the block before
    // returning. That is why "batch type 1" comes ahead of the two changes made inside it.
    controller->performBatchQualityChanges([&] {
        controller->setAudioBitrate(320);
        controller->setDirectPlay(false);
    });
    controller->resetVideoEncodingQuality();
    bool navigated = false;
    // The flag turns true only if the handler is called and gets no error, so a handler that was
    // dropped on the way would show as false.
    controller->goBackWithCompletionHandler([&](const platform::ErrorPtr& error) { navigated = !error; });
    EXPECT_EQ(player->commands,
              (std::vector<std::string>{"batch type 1", "bitrate 320 type 1", "directPlay off type 1", "reset type 1", "goBack"}));
    EXPECT_TRUE(navigated);
    EXPECT_FALSE(controller->isConnecting()) << "a player without connections being tested";
}

// Each case sets the server's subtitle streams on the same player and asks the controller again. A
// single server stream is enough to hide the tracks in the media, whether or not it is selected.
TEST_F(PlayerControllerTest, ServerSubtitleStreamsHideTheSubtitleTracksInsideTheMedia) {
    auto track = [](int32_t id) {
        platform::av::TrackFacts facts;
        facts.trackID = id;
        facts.mediaType = platform::av::MediaTypeSubtitle;
        return vn::make<platform::av::MediaSelectionOption>(facts, std::vector<std::string>{platform::av::MediaCharacteristicLegible});
    };
    auto stream = [](int64_t iden) {
        auto made = VNKStream::create();
        made->iden = iden;
        return made;
    };
    // The second track stays selected in the player through all the cases. When the controller
    // reports no embedded track, that comes from the server streams and not from a missing
    // selection.
    player->embeddedOptions = {track(1), track(2)};
    player->selectedEmbedded = player->embeddedOptions[1];
    // A selected value of 0 means that no server stream is selected; the other values are stream
    // identifiers. The last three members are what the controller should answer.
    struct Case {
        std::string name;
        std::vector<int64_t> serverSubtitles;
        int64_t selected;
        size_t embeddedListed;
        bool embeddedCurrent;
        std::optional<int64_t> currentSubtitle;
    };
    // In the third case the server offers 7 and 8 with neither selected: the list of embedded
    // tracks is empty, no embedded track is current, and there is no current subtitle either. The
    // controller doesn't fall back to the track the player still has selected.
    const std::vector<Case> cases = {
        {"only tracks in the media", {}, 0, 2, true, std::nullopt},
        {"one server subtitle, selected", {7}, 7, 0, false, 7},
        {"server subtitles, none selected", {7, 8}, 0, 0, false, std::nullopt},
        {"server subtitles, the second selected", {7, 8}, 8, 0, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The player is shared by the cases, so the streams of the case before must go first. The
        // key 3 is the subtitle stream type, the same number as ScriptedPlayer::embeddedType.
        player->streams[3].clear();
        for (auto iden : c.serverSubtitles) player->streams[3].push_back(stream(iden));
        player->selectedStreams[3] = c.selected;
        EXPECT_EQ(controller->embeddedSubtitleMediaSelectionOptions().size(), c.embeddedListed);
        // The two comparisons belong together. This one alone would accept any wrong option where
        // none is expected; the next one demands null there.
        EXPECT_EQ(controller->currentEmbeddedSubtitleMediaSelectionOption() == player->selectedEmbedded, c.embeddedCurrent);
        EXPECT_EQ(controller->currentEmbeddedSubtitleMediaSelectionOption() != nullptr, c.embeddedCurrent);
        auto current = controller->currentSubtitleStream();
        EXPECT_EQ(current ? std::optional<int64_t>(current->iden) : std::nullopt, c.currentSubtitle);
        EXPECT_FALSE(controller->currentAudioStream()) << "no audio streams";
    }
    // A null option switches the embedded subtitles off and is recorded as "none". The full list
    // of commands is compared, which also shows that none of the questions asked above sent the
    // player a command.
    controller->selectEmbeddedSubtitleMediaSelectionOption(nullptr);
    EXPECT_EQ(player->commands, std::vector<std::string>{"embedded 3 none type 1"});
}

// The observed key belongs to the controller, while the change is announced on the player's
// "state". The prior option doubles the calls, so one change gives true for the call before it and
// false for the call after it.
TEST_F(PlayerControllerTest, ConnectingIsAnnouncedAroundEveryChangeOfThePlayersState) {
    std::vector<bool> prior;
    auto token = controller->addObserverForKeyPath(
        "connecting", platform::runtime::KeyValueObservingOptionPrior | platform::runtime::KeyValueObservingOptionNew,
        [&](const auto&, const std::string&, const Dictionary& change) {
            prior.push_back(change.objectForKey(platform::runtime::KeyValueChangeNotificationIsPriorKey).boolValue());
            // The new value is looked at only in the call after the change, since the earlier call
            // comes before there is a new value to report.
            if (!prior.back()) {
                EXPECT_FALSE(change.objectForKey(platform::runtime::KeyValueChangeNewKey).boolValue());
            }
        });
    // The pair is sent by hand and the state itself stays as it was: what counts is the
    // announcement, not a different value.
    player->willChangeValueForKey("state");
    player->didChangeValueForKey("state");
    EXPECT_EQ(prior, (std::vector<bool>{true, false}));
    // This drops the fixture's reference, and the player outlives the controller. If the
    // observation kept the controller alive, the second pair would raise the count from 2 to 4.
    controller.reset();
    player->willChangeValueForKey("state");
    player->didChangeValueForKey("state");
    EXPECT_EQ(prior.size(), 2u) << "a released controller hears nothing";
}

// The controller over items of a fake media server: their full metadata, and which may change quality.
class PlayerControllerOnServerTest : public ContentTest {
protected:
    // The scripted answers carry a summary and titles starting with "Full", which the items made
    // by films() lack. A test can thus tell loaded metadata from the item in the queue.
    PlayerControllerOnServerTest() {
        controller->setDelegate(delegate);
        for (const char* key : {"1", "2"})
            media.script(
                std::string("/library/metadata/") + key,
                {200, std::string(R"(<MediaContainer size="1"><Video type="movie" ratingKey=")") + key + R"(" key="/library/metadata/)" +
                          key + R"(" title="Full )" + key + R"(" summary="Whole"/></MediaContainer>)"});
    }
    // The content source ties the items to the given server, so that a load has somewhere to send
    // its request. Position 0 is item 1 and position 1 is item 2.
    std::shared_ptr<VNKContainer> list(const std::shared_ptr<VNKServerDevice>& on) {
        auto made = films(2);
        made->setContentSource(on->defaultContentSource());
        return made;
    }
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    std::shared_ptr<VNKPlayerController> controller = VNKPlayerController::initWithPlayerContentType(player, VNKContentTypeVideo);
    std::shared_ptr<RecordingControllerDelegate> delegate = std::make_shared<RecordingControllerDelegate>();
};

TEST_F(PlayerControllerOnServerTest, FullMetadataIsLoadedOnRequestAndFollowsTheCurrentItem) {
    ASSERT_FALSE(activate(server));
    int announced = 0;
    // With no options set there is one call per change and none beforehand, so the counter equals
    // the number of times the value was replaced.
    auto token =
        controller->addObserverForKeyPath("fullMetadata", 0, [&](const auto&, const std::string&, const Dictionary&) { ++announced; });
    controller->setShouldLoadFullMetadata(true);
    EXPECT_TRUE(delegate->calls.empty()) << "no current item, nothing to load";

    auto queue = controller->playQueue();
    playFrom(*queue, list(server), 1);
    // Whatever filling the queue told the delegate is forgotten here, so the list checked below
    // holds only what the change of current item causes.
    delegate->calls.clear();
    queue->setCurrentObject(queue->allObjects().at(0));
    ASSERT_TRUE(pumpUntil([&] { return controller->fullMetadata() != nullptr; }));
    EXPECT_EQ(controller->fullMetadata()->summary.value_or(""), "Whole");
    EXPECT_EQ(controller->fullMetadata()->key.value_or(""), "/library/metadata/1");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willLoad", "didLoad"}));
    EXPECT_EQ(announced, 1);

    // Switched off and on while the held metadata still matches: nothing is loaded again.
    controller->setShouldLoadFullMetadata(false);
    // The metadata of item 1 survives being switched off. Switching on again finds that it fits
    // the current item, so the calls stay at 2 and the requests at 1.
    controller->setShouldLoadFullMetadata(true);
    EXPECT_EQ(delegate->calls.size(), 2u);
    EXPECT_EQ(requestsFor("/library/metadata/1").size(), 1u);

    // Another item drops the held metadata at once and loads its own.
    queue->setCurrentObject(queue->allObjects().at(1));
    // Checked without pumping, because the old value has to be gone as soon as the item changes.
    // The wait on the next line relies on it: with the old value still there it would end at once.
    EXPECT_FALSE(controller->fullMetadata());
    ASSERT_TRUE(pumpUntil([&] { return controller->fullMetadata() != nullptr; }));
    EXPECT_EQ(controller->fullMetadata()->key.value_or(""), "/library/metadata/2");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willLoad", "didLoad", "willLoad", "didLoad"}));
    // One change from the first load, one when the value is dropped and one when the second item's
    // metadata is stored make 3.
    EXPECT_EQ(announced, 3) << "dropped, then stored";
}

TEST_F(PlayerControllerOnServerTest, TheFullMetadataOfAnItemLeftBehindArrivesTooLateToBeKept) {
    ASSERT_FALSE(activate(server));
    controller->setShouldLoadFullMetadata(true);
    auto queue = controller->playQueue();
    playFrom(*queue, list(server), 1);
    media.holdAnswers("/library/metadata/1");
    queue->setCurrentObject(queue->allObjects().at(0));
    // The move to the next item has to wait until the server has the request. Otherwise there
    // might be no answer under way to arrive late.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/metadata/1").size() == 1; }));

    // The user moves on while the first item's answer is still on its way.
    queue->setCurrentObject(queue->allObjects().at(1));
    // Only the path of item 1 is held back, so item 2 is answered in the meantime.
    ASSERT_TRUE(pumpUntil([&] { return controller->fullMetadata() != nullptr; }));
    ASSERT_EQ(controller->fullMetadata()->key.value_or(""), "/library/metadata/2");
    delegate->calls.clear();

    media.releaseAnswers("/library/metadata/1");
    // A request sent after the release answers after the released one.
    ContainerAnswer probe;
    // What the probe brings back doesn't matter, only that it has been answered.
    source->containerWithPathCompletionHandler("/probe", collect(probe));
    ASSERT_TRUE(pumpUntil([&] { return probe.calls == 1; }));
    // Runs what is still waiting on the main queue, so a late store has had its chance before the
    // checks that nothing changed.
    ASSERT_TRUE(drainMainQueue());
    ASSERT_TRUE(controller->fullMetadata());
    EXPECT_EQ(controller->fullMetadata()->key.value_or(""), "/library/metadata/2") << "the current item's metadata stays";
    EXPECT_TRUE(delegate->calls.empty());

    // Moving to an item with nothing to load leaves no earlier load to land either.
    media.holdAnswers("/library/metadata/1");
    queue->setCurrentObject(queue->allObjects().at(0));
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/metadata/1").size() == 2; }));
    // Switching off before moving on means no newer load takes the place of the one under way. The
    // change of item must make the held answer void by itself.
    controller->setShouldLoadFullMetadata(false);
    queue->setCurrentObject(queue->allObjects().at(1));
    media.releaseAnswers("/library/metadata/1");
    ContainerAnswer second;
    source->containerWithPathCompletionHandler("/probe", collect(second));
    ASSERT_TRUE(pumpUntil([&] { return second.calls == 1; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(controller->fullMetadata()) << "nothing is loaded for the second item, and the first item's answer is not it";
}

// Places of photos and videos are asked for while the account has the new photo features, as the
// account has them at each load: one switched on while playing counts from the next item.
TEST_F(PlayerControllerOnServerTest, PlacesAreAskedForWhileTheAccountHasTheNewPhotoFeatures) {
    ScopedFeatureAssistantProvider assistants;
    auto features = vn::make<VNKRemoteFeatureManager>(nullptr, nullptr);
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKRemoteFeatureManagerAssistant>(),
        [features](const VNKParticipantPtr& p) { return std::make_shared<VNKRemoteFeatureManagerAssistant>(p, features); });
    // Looks at the latest request for the path and returns the parameter with its one-digit value.
    // A request that was never sent and a request without the parameter give different texts, so a
    // failure shows which of them happened.
    auto asked = [&](const std::string& path) {
        auto sent = requestsFor(path);
        if (sent.empty()) return std::string("(not asked)");
        const auto& query = sent.back().query;
        auto at = query.find("includeGeolocation=");
        return at == std::string::npos ? std::string("(absent)") : query.substr(at, std::string("includeGeolocation=0").size());
    };
    ASSERT_FALSE(activate(server));
    controller->setShouldLoadFullMetadata(true);
    auto queue = controller->playQueue();
    playFrom(*queue, list(server), 1);
    queue->setCurrentObject(queue->allObjects().at(0));
    ASSERT_TRUE(pumpUntil([&] { return controller->fullMetadata() != nullptr; }));
    EXPECT_EQ(asked("/library/metadata/1"), "includeGeolocation=0");

    // The feature is switched on after item 1 has been loaded. Only the request for item 2 is made
    // with it, so the value goes from 0 to 1 between the two.
    features->setEnabledFeatureUUIDs({VNKFeatureUUIDPhotosV5});
    queue->setCurrentObject(queue->allObjects().at(1));
    ASSERT_TRUE(pumpUntil([&] { return controller->fullMetadata() != nullptr; }));
    EXPECT_EQ(asked("/library/metadata/2"), "includeGeolocation=1");
}

// Three things must hold together: the player doesn't offer skip next, the station has a limit per
// hour, and there is an item to skip to. Each case that expects false breaks exactly one of them.
TEST_F(PlayerControllerOnServerTest, TheSkipLimitIsReachedOnlyOnALimitedStationWithANextItem) {
    struct Case {
        std::string name;
        uint64_t options;
        std::string attributes;
        size_t current;
        int64_t repeat;
        bool reached;
    };
    // The station has three films, so position 2 is the last. Without repeat nothing follows it
    // and no limit is reported; with repeat 2 the first film follows and the limit counts again.
    const std::vector<Case> cases = {
        {"limited station with a next item", 0, R"(stationSkipsPerHour="6")", 0, 0, true},
        {"skip next still allowed", VNKPlayerControllableOptionSkipNext, R"(stationSkipsPerHour="6")", 0, 0, false},
        {"end of a station without repeat", 0, R"(stationSkipsPerHour="6")", 2, 0, false},
        {"end of a station repeating all", 0, R"(stationSkipsPerHour="6")", 2, 2, true},
        {"no limit per hour", 0, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->options = c.options;
        auto queue = controller->playQueue();
        auto station = films(3, c.attributes);
        station->setContentSource(server->defaultContentSource());
        playFrom(*queue, station, c.current);
        // Set in every case, including 0, because the queue is reused and the repeat of the case
        // before would otherwise remain. It goes straight to the queue, so the player records
        // nothing.
        queue->setRepeatNotifyingServer(c.repeat, false);
        EXPECT_EQ(controller->hasReachedSkipNextLimit(), c.reached);
    }
}

// The player and the item's server both have a say. In the last case the player allows the change,
// so the refusal can only come from the embedded server.
TEST_F(PlayerControllerOnServerTest, QualityOfAnItemFromTheEmbeddedServerCannotChange) {
    auto embedded = serverFor(media, VNKDeviceType::Embedded, "server-embedded");
    ASSERT_TRUE(embedded);
    struct Case {
        std::string name;
        bool embedded, playerAllows, changeable;
    };
    const std::vector<Case> cases = {
        {"standard server", false, true, true},
        {"player refuses", false, false, false},
        {"embedded server", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->qualityChangeable = c.playerAllows;
        // The queue is filled again for each case because the answer depends on the server of the
        // current item.
        playFrom(*controller->playQueue(), list(c.embedded ? embedded : server), 0);
        EXPECT_EQ(controller->canChangeVideoEncodingQuality(), c.changeable);
    }
}

TEST_F(PlayerControllerOnServerTest, ATranscodedItemsDetailsCarryItsServerSessionAfterEachReportedChange) {
    ASSERT_FALSE(activate(server));
    // The session that isn't wanted comes first, so taking the first entry would give speed 9.
    // Only a search by the key "abc" finds speed 1.5 and the throttled flag.
    media.script("/transcode/sessions", {200, R"(<MediaContainer size="2"><TranscodeSession key="other" speed="9" throttled="0"/>)"
                                              R"(<TranscodeSession key="abc" speed="1.5" throttled="1"/></MediaContainer>)"});
    playFrom(*controller->playQueue(), list(server), 0);
    // Decision 2 sends the update to the server's sessions, unlike the default of 1, which
    // finishes at once. The key on the next line names the session to pick out.
    player->decision = 2;
    player->transcodeKey = "abc";
    controller->setShouldUpdatePlaybackDetails(true);
    auto details = controller->playbackDetails();
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->isUpdating());
    EXPECT_EQ(details->transcodeSpeed(), 0) << "no session while updating";
    ASSERT_TRUE(pumpUntil([&] { return !details->isUpdating(); }));
    EXPECT_FLOAT_EQ(details->transcodeSpeed(), 1.5f);
    EXPECT_TRUE(details->transcodeThrottled());
    EXPECT_EQ(requestsFor("/transcode/sessions").size(), 1u);

    // Changed details of another type start nothing; of its own type a new lookup.
    player->postWithContentType(VNKPlayerPlaybackDetailsDidChange, VNKContentTypeAudio);
    // An update shows as running as soon as it starts, as the check after the next post confirms,
    // so there is no need to pump before looking here.
    EXPECT_FALSE(details->isUpdating());
    player->post(VNKPlayerPlaybackDetailsDidChange);
    EXPECT_TRUE(details->isUpdating());
    // Posted while the lookup is still running. The total of 2 requests is the first update plus
    // one for the two reports of the video type.
    player->post(VNKPlayerPlaybackDetailsDidChange);
    ASSERT_TRUE(pumpUntil([&] { return !details->isUpdating(); }));
    EXPECT_EQ(requestsFor("/transcode/sessions").size(), 2u) << "a change reported during an update is dropped";

    // A failed lookup leaves no session, hands the error on and still ends the update.
    media.script("/transcode/sessions", {500, ""});
    platform::ErrorPtr failure;
    // The details object stays the same and still holds the session found before, so the checks
    // below also show that a failure clears the old speed of 1.5.
    delegate->calls.clear();
    controller->updatePlaybackDetailsWithCompletionHandler([&](const platform::ErrorPtr& error) { failure = error; });
    ASSERT_TRUE(pumpUntil([&] { return !details->isUpdating(); }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(details->transcodeSession());
    EXPECT_EQ(details->transcodeSpeed(), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willUpdate", "didUpdate"}));
}

// The owner asks again while a lookup is on its way (the screen opened while the player reported
// a change). Whichever lookup answers first, the update runs until the later one's answer, and
// only that answer is the session: the earlier one holds an older state of the transcoder.
TEST_F(PlayerControllerOnServerTest, OnlyTheLatestSessionLookupEndsTheUpdateAndHoldsTheSession) {
    ASSERT_FALSE(activate(server));
    playFrom(*controller->playQueue(), list(server), 0);
    player->decision = 2;
    player->transcodeKey = "abc";
    for (const bool firstIsSlow : {true, false}) {
        SCOPED_TRACE(firstIsSlow ? "the earlier lookup answers last" : "the earlier lookup answers first");
        // Switching off between the rounds makes the later switching on start a new lookup, which
        // is the first one of that round.
        controller->setShouldUpdatePlaybackDetails(false);
        std::atomic<int> asked{0};
        media.scriptResponder("/transcode/sessions", [&asked, firstIsSlow](const RecordedRequest&) {
            // The counter is raised and read in one step, so exactly one request per round is the
            // first. The speeds, 1 for the first and 7 for the later, show whose answer was
            // stored.
            const bool first = ++asked == 1;
            const std::string body = std::string(R"(<MediaContainer size="1"><TranscodeSession key="abc" speed=")") + (first ? "1" : "7") +
                                     R"(" throttled="0"/></MediaContainer>)";
            // The earlier one waits a little even when it is to answer first: the later one is
            // asked for meanwhile.
            const double delay = first ? (firstIsSlow ? 1.0 : 0.3) : (firstIsSlow ? 0 : 1.0);
            return ScriptedAnswer(200, body, "text/xml", {}, delay);
        });
        delegate->calls.clear();
        controller->setShouldUpdatePlaybackDetails(true);
        auto details = controller->playbackDetails();
        ASSERT_TRUE(details);
        // The second lookup may only be asked for once the server has the first. Otherwise the two
        // could arrive swapped and get each other's speed and delay.
        ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
        int answered = 0;
        // A direct call starts another lookup even while one is running, unlike a change reported
        // by the player, which is dropped in that situation.
        controller->updatePlaybackDetailsWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
        auto updates = [&] { return std::count(delegate->calls.begin(), delegate->calls.end(), "didUpdate"); };
        ASSERT_TRUE(pumpUntil([&] { return updates() == 1; }));
        // The first "didUpdate" belongs to whichever lookup answered first. If that was the later
        // one the update is already over; if it was the earlier one the update must still be
        // running.
        EXPECT_EQ(details->isUpdating(), !firstIsSlow) << "the later lookup is still on its way";
        // Both answers are awaited, so the check of the speed comes after the earlier lookup has
        // had its chance to overwrite the 7 with its 1.
        ASSERT_TRUE(pumpUntil([&] { return updates() == 2 && answered == 1; }));
        EXPECT_FALSE(details->isUpdating());
        EXPECT_FLOAT_EQ(details->transcodeSpeed(), 7.0f) << "the later lookup's session";
    }
}

}  // namespace
}  // namespace vorn::test
