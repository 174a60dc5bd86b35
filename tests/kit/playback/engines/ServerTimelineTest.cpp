// Timeline reports from a scripted player to a fake media server on loopback: when reports are
// due (throttled while playing, repeated while paused, one stop per item), what they carry, the
// servers' answers handed back, and reports kept in order behind a slow server.

#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/engines/VNKServerTimelineGenerator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/engines/ScriptedPlayer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// The report's own parameters, without the identity the connection adds to every request.
std::map<std::string, std::string> timelineQuery(const RecordedRequest& request) {
    std::map<std::string, std::string> out;
    for (auto& item : platform::foundation::URLComponents::componentsWithString("http://h/?" + request.query)
                          ->queryItems()
                          .value_or(std::vector<platform::foundation::URLQueryItem>{}))
        if (!item.name.starts_with("X-Vorn-")) out[item.name] = item.value.value_or("");
    return out;
}

std::string rootAnswer(bool decisionEngine, const std::string& identifier = "server-1") {
    return R"(<MediaContainer size="0" machineIdentifier=")" + identifier + R"(" version="1.40.0.0" )" +
           (decisionEngine ? R"(streamingTenzoVersion="1" )" : "") + "/>";
}

class ServerTimelineTest : public ContentTest {
protected:
    ServerTimelineTest() { scriptItem(media, false); }
    static void scriptItem(FakeMediaServer& service, bool decisionEngine, const std::string& identifier = "server-1") {
        service.script("/", {200, rootAnswer(decisionEngine, identifier)});
        service.script("/library/metadata/5",
                       {200, R"(<MediaContainer size="1"><Video ratingKey="5" key="/library/metadata/5" type="movie" title="Film"/>)"
                             R"(</MediaContainer>)"});
        service.script("/:/timeline", {200, "<MediaContainer/>"});
    }
    void start() {
        ASSERT_FALSE(activate(server));
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/5", collect(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        ASSERT_TRUE(answer.container);
        container = answer.container;
        queue = player->playQueueWithContentType(VNKContentTypeVideo);
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        item = queue->currentObject();
        ASSERT_TRUE(item);
        item->setPlayQueueItemID("45");
    }
    std::vector<RecordedRequest> timelines() const {
        std::vector<RecordedRequest> out;
        for (auto& request : service->requests())
            if (request.path == "/:/timeline") out.push_back(request);
        return out;
    }
    // Waits for that many reports, then lets anything more that was due arrive.
    bool reports(size_t count) {
        bool reached = pumpUntil([&] { return timelines().size() >= count; });
        platform::dispatch::RunLoop::main().drain();
        return reached && timelines().size() == count;
    }
    void advance(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    std::shared_ptr<VNKServerTimelineGenerator> generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    std::shared_ptr<VNKContainer> container;
    std::shared_ptr<VNKPlayQueue> queue;
    std::shared_ptr<VNKPlayQueueMetadata> item;
    FakeMediaServer* service = &media;
};

TEST_F(ServerTimelineTest, PlayingReportsCarryTheQueryAndComeAtMostEveryFiveSeconds) {
    start();
    player->progress = 0.9996;
    player->duration = 100;
    player->buffered = 7.9;
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    const std::map<std::string, std::string> expected = {{"state", "playing"},      {"time", "999"},      {"duration", "100000"},
                                                         {"playQueueItemID", "45"}, {"ratingKey", "5"},   {"key", "/library/metadata/5"},
                                                         {"location", "lan"},       {"bufferedTime", "7"}};
    EXPECT_EQ(timelineQuery(timelines()[0]), expected);
    EXPECT_EQ(timelines()[0].method, "GET");
    EXPECT_EQ(timelines()[0].header("X-Vorn-Token").value_or(""), "server-token-1");

    // Progress within the interval is dropped, not deferred; at the interval it reports again.
    for (int second = 1; second < 5; ++second) {
        advance(1);
        player->post(VNKPlayerProgressDidChange);
        EXPECT_TRUE(reports(1)) << second << " s after the report";
    }
    advance(1);
    player->progress = 5;
    player->post(VNKPlayerProgressDidChange);
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(timelineQuery(timelines()[1])["time"], "5000");
    // Buffering is reported at once, every time.
    player->setState(VNKPlayerState::Buffering);
    player->post(VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(4));
    EXPECT_EQ(timelineQuery(timelines()[3])["state"], "buffering");
    // Playback goes on while the player buffers: its progress is reported too.
    player->post(VNKPlayerProgressDidChange);
    ASSERT_TRUE(reports(5));
}

// A wall clock set back while playing leaves the next report's date far ahead: the reports go on
// at their interval rather than waiting until the clock catches up.
TEST_F(ServerTimelineTest, PlayingReportsGoOnWhenTheWallClockIsSetBack) {
    start();
    player->duration = 100;
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    clock->setNow(clock->now() - std::chrono::hours(1));
    advance(5);
    player->progress = 5;
    player->post(VNKPlayerProgressDidChange);
    ASSERT_TRUE(reports(2)) << "no report for an hour";
    advance(1);
    player->post(VNKPlayerProgressDidChange);
    EXPECT_TRUE(reports(2)) << "the interval still holds after the change";
}

// The position and length come from the item's media or its server and may be any number.
TEST_F(ServerTimelineTest, APositionOrLengthPastAnyCountOfMillisecondsIsReportedAtItsEdge) {
    start();
    player->progress = -1e300;
    player->duration = 1e300;
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    EXPECT_EQ(timelineQuery(timelines()[0])["time"], "-9200000000000000000");
    EXPECT_EQ(timelineQuery(timelines()[0])["duration"], "9200000000000000000");
    player->progress = std::numeric_limits<double>::infinity();
    player->duration = std::nan("");
    player->setState(VNKPlayerState::Buffering);
    player->post(VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(3));
    EXPECT_EQ(timelineQuery(timelines()[2])["time"], "0") << "none past every time";
    EXPECT_EQ(timelineQuery(timelines()[2])["duration"], "0");
}

TEST_F(ServerTimelineTest, PausedReportsAtOnceThenEveryTwentySecondsUntilResumed) {
    start();
    player->setState(VNKPlayerState::Paused);
    ASSERT_TRUE(reports(1));
    EXPECT_EQ(timelineQuery(timelines()[0])["state"], "paused");
    advance(19);
    EXPECT_TRUE(reports(1));
    advance(1);
    ASSERT_TRUE(reports(2));
    advance(20);
    ASSERT_TRUE(reports(3));
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(4));
    EXPECT_FALSE(generator->hasPausedTimer());
    advance(40);
    EXPECT_TRUE(reports(4));
}

// Music left paused while a slideshow plays is still reported every twenty seconds: the photos'
// reports are of another content type, and without those repeats the server drops the paused
// track from what this device plays.
TEST_F(ServerTimelineTest, PausedMusicIsStillReportedWhileASlideshowPlays) {
    start();
    media.script("/library/metadata/7",
                 {200, R"(<MediaContainer size="1"><Photo ratingKey="7" key="/library/metadata/7" type="photo" title="Beach"/>)"
                       R"(</MediaContainer>)"});
    media.script("/library/metadata/8",
                 {200, R"(<MediaContainer size="1"><Track ratingKey="8" key="/library/metadata/8" type="track" title="Song"/>)"
                       R"(</MediaContainer>)"});
    for (const auto& [path, type] : {std::pair<std::string, int64_t>{"/library/metadata/7", VNKContentTypeImage},
                                     std::pair<std::string, int64_t>{"/library/metadata/8", VNKContentTypeAudio}}) {
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler(path, collect(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        ASSERT_TRUE(answer.container);
        player->playQueueWithContentType(type)->populateVirtuallyWithContainerMetadata(
            answer.container, std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front()));
    }
    auto pausedTrackReports = [&] {
        size_t count = 0;
        for (const auto& request : timelines())
            if (auto query = timelineQuery(request); query["key"] == "/library/metadata/8" && query["state"] == "paused") ++count;
        return count;
    };
    player->stateByType[VNKContentTypeAudio] = VNKPlayerState::Paused;
    player->postAs(VNKContentTypeAudio, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(1));
    player->stateByType[VNKContentTypeImage] = VNKPlayerState::Playing;
    player->postAs(VNKContentTypeImage, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(2));
    advance(20);
    ASSERT_TRUE(pumpUntil([&] { return pausedTrackReports() == 2; })) << "no paused report after the photo's";
    // Pausing the slideshow too repeats both, each once a cycle.
    player->stateByType[VNKContentTypeImage] = VNKPlayerState::Paused;
    player->postAs(VNKContentTypeImage, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(4));
    advance(20);
    ASSERT_TRUE(reports(6));
    EXPECT_EQ(pausedTrackReports(), 3u);
    player->stateByType[VNKContentTypeAudio] = VNKPlayerState::Playing;
    player->stateByType[VNKContentTypeImage] = VNKPlayerState::Playing;
    player->postAs(VNKContentTypeAudio, VNKPlayerStateDidChange);
    player->postAs(VNKContentTypeImage, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(8));
    EXPECT_FALSE(generator->hasPausedTimer());
}

TEST_F(ServerTimelineTest, FirstFrameWaitIsReportedOnceInWholeSeconds) {
    start();
    player->post(VNKPlayerWillWaitForFirstFrame);
    advance(1);
    // Only a playing report tells the wait, which goes on while the player buffers.
    player->setState(VNKPlayerState::Buffering);
    ASSERT_TRUE(reports(1));
    EXPECT_FALSE(timelineQuery(timelines()[0]).count("timeToFirstFrame"));
    advance(1.6);
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(timelineQuery(timelines()[1])["timeToFirstFrame"], "2");
    advance(5);
    player->post(VNKPlayerProgressDidChange);
    ASSERT_TRUE(reports(3));
    EXPECT_FALSE(timelineQuery(timelines()[2]).count("timeToFirstFrame"));
}

TEST_F(ServerTimelineTest, AStoppedItemIsReportedOnceWithTheLastPlayingPosition) {
    start();
    player->progress = 42;
    player->duration = 100;
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    // The player has already let go of the position, and goes on with another item.
    player->progress = 0;
    player->duration = 0;
    player->state = VNKPlayerState::Buffering;
    player->post(VNKPlayerDidStopPlaying, {{VNKPlayerMetadataUserInfoKey, Value(item)}});
    ASSERT_TRUE(reports(2));
    auto stopped = timelineQuery(timelines()[1]);
    EXPECT_EQ(stopped["state"], "stopped");
    EXPECT_EQ(stopped["time"], "42000");
    EXPECT_EQ(stopped["duration"], "100000");
    EXPECT_EQ(stopped["continuing"], "1");
    // Nothing more for that item until it is current again.
    player->setState(VNKPlayerState::Stopped);
    EXPECT_TRUE(reports(2));
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueCurrentObjectDidChange, queue);
    player->setState(VNKPlayerState::Paused);
    ASSERT_TRUE(reports(3));
    // Reports go out in order: a report of the stop's state change would come before this one.
    EXPECT_EQ(timelineQuery(timelines()[2])["state"], "paused");
}

// A player that reports its stop only by its state is as silent afterwards about the item.
TEST_F(ServerTimelineTest, AnItemStoppedByItsStateIsNotReportedAgainUntilItIsCurrentAgain) {
    start();
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    player->setState(VNKPlayerState::Stopped);
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(timelineQuery(timelines()[1])["state"], "stopped");
    player->setState(VNKPlayerState::Paused);
    player->setState(VNKPlayerState::Stopped);
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueCurrentObjectDidChange, queue);
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(3));
    EXPECT_EQ(timelineQuery(timelines()[2])["state"], "playing");
}

// A seek within the reporting interval sends nothing, yet it is where the user left the item.
TEST_F(ServerTimelineTest, AStoppedReportGivesThePositionReachedAfterTheLastReport) {
    start();
    player->progress = 30;
    player->duration = 90;
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(reports(1));
    advance(1);
    player->progress = 89;
    player->post(VNKPlayerProgressDidChange);
    EXPECT_TRUE(reports(1));
    player->progress = 0;
    player->duration = 0;
    player->state = VNKPlayerState::Stopped;
    player->post(VNKPlayerDidStopPlaying, {{VNKPlayerMetadataUserInfoKey, Value(item)}});
    ASSERT_TRUE(reports(2));
    auto stopped = timelineQuery(timelines()[1]);
    EXPECT_EQ(stopped["state"], "stopped");
    EXPECT_EQ(stopped["time"], "89000");
    EXPECT_EQ(stopped["duration"], "90000");
}

// Music goes on under a slideshow, and a photo has no position or length of its own. The stop of
// either must not carry what the other last reported: the server would keep the music's place as
// the photo's (marking it played past nine tenths), and the music's place would be lost.
TEST_F(ServerTimelineTest, AStoppedReportKeepsToThePositionOfItsOwnContentType) {
    start();
    media.script("/library/metadata/7",
                 {200, R"(<MediaContainer size="1"><Photo ratingKey="7" key="/library/metadata/7" type="photo" title="Beach"/>)"
                       R"(</MediaContainer>)"});
    media.script("/library/metadata/9",
                 {200, R"(<MediaContainer size="1"><Photo ratingKey="9" key="/library/metadata/9" type="photo" title="Dunes"/>)"
                       R"(</MediaContainer>)"});
    media.script("/library/metadata/8",
                 {200, R"(<MediaContainer size="1"><Track ratingKey="8" key="/library/metadata/8" type="track" title="Song"/>)"
                       R"(</MediaContainer>)"});
    auto entryOf = [&](const std::string& path, int64_t type) -> std::shared_ptr<VNKPlayQueueMetadata> {
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler(path, collect(answer));
        if (!pumpUntil([&] { return answer.calls == 1; }) || !answer.container) return nullptr;
        auto typed = player->playQueueWithContentType(type);
        typed->populateVirtuallyWithContainerMetadata(answer.container,
                                                      std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front()));
        return typed->currentObject();
    };
    auto photo = entryOf("/library/metadata/7", VNKContentTypeImage);
    auto track = entryOf("/library/metadata/8", VNKContentTypeAudio);
    ASSERT_TRUE(photo && track);
    auto reportsOf = [&](const std::string& key) {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& request : timelines())
            if (auto query = timelineQuery(request); query["key"] == key) out.push_back(query);
        return out;
    };

    player->stateByType[VNKContentTypeAudio] = VNKPlayerState::Playing;
    player->progressByType[VNKContentTypeAudio] = 95;
    player->durationByType[VNKContentTypeAudio] = 200;
    player->postAs(VNKContentTypeAudio, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(1));
    player->stateByType[VNKContentTypeImage] = VNKPlayerState::Playing;
    player->postAs(VNKContentTypeImage, VNKPlayerStateDidChange);
    ASSERT_TRUE(reports(2));
    player->progressByType[VNKContentTypeAudio] = 190;
    player->postAs(VNKContentTypeAudio, VNKPlayerProgressDidChange);
    ASSERT_TRUE(reports(3));

    // The slideshow moves on to its next photo.
    player->postAs(VNKContentTypeImage, VNKPlayerDidStopPlaying, {{VNKPlayerMetadataUserInfoKey, Value(photo)}});
    ASSERT_TRUE(reports(4));
    auto photoStop = reportsOf("/library/metadata/7").back();
    EXPECT_EQ(photoStop["state"], "stopped");
    EXPECT_EQ(photoStop["time"], "0");
    EXPECT_EQ(photoStop["duration"], "0");

    // The next photo is reported while the track ends and the player lets go of its place.
    ASSERT_TRUE(entryOf("/library/metadata/9", VNKContentTypeImage));
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueCurrentObjectDidChange,
                                                                    player->playQueueWithContentType(VNKContentTypeImage));
    ASSERT_TRUE(reports(5));
    player->stateByType[VNKContentTypeAudio] = VNKPlayerState::Stopped;
    player->progressByType[VNKContentTypeAudio] = 0;
    player->durationByType[VNKContentTypeAudio] = 0;
    player->postAs(VNKContentTypeAudio, VNKPlayerDidStopPlaying, {{VNKPlayerMetadataUserInfoKey, Value(track)}});
    ASSERT_TRUE(reports(6));
    auto trackStop = reportsOf("/library/metadata/8").back();
    EXPECT_EQ(trackStop["state"], "stopped");
    EXPECT_EQ(trackStop["time"], "190000");
    EXPECT_EQ(trackStop["duration"], "200000");
}

TEST_F(ServerTimelineTest, OnlyServersWithTheDecisionEngineHandTheirAnswersBack) {
    struct Case {
        std::string name;
        bool decisionEngine;
        std::string answer;
        size_t responses;
        bool terminates;
    };
    const std::vector<Case> cases = {
        {"termination", true, R"(<MediaContainer terminationCode="2001" terminationText="Transcoder stopped"/>)", 1, true},
        {"ignored code", true, R"(<MediaContainer terminationCode="2004"/>)", 1, false},
        {"no decision engine", false, R"(<MediaContainer terminationCode="2001"/>)", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string identifier = "server-" + std::to_string(&c - cases.data() + 2);
        FakeMediaServer other{std::nullopt, identifier};
        scriptItem(other, c.decisionEngine, identifier);
        other.script("/:/timeline", {200, c.answer});
        sources_->tokens[identifier] = "token-" + identifier;
        server = serverFor(other, VNKDeviceType::Standard, identifier);
        source = server->defaultContentSource();
        service = &other;
        player->responses.clear();
        start();
        player->setState(VNKPlayerState::Paused);
        ASSERT_TRUE(reports(1));
        ASSERT_TRUE(pumpUntil([&] { return player->responses.size() >= c.responses; }));
        platform::dispatch::RunLoop::main().drain();
        ASSERT_EQ(player->responses.size(), c.responses);
        if (!c.responses) continue;
        auto response = player->responses[0];
        EXPECT_EQ(response->shouldTerminate(), c.terminates);
        EXPECT_EQ(response->metadata(), item);
        EXPECT_EQ(response->playQueue(), queue);
        if (c.terminates) {
            EXPECT_EQ(response->terminationError()->code(), 2001);
        }
    }
    service = &media;
}

TEST_F(ServerTimelineTest, ASlowServerDelaysLaterReportsInOrderWithoutOverlap) {
    // The first answer is held until the test has asked for the later reports. The fake server
    // keeps its request log locked while it answers, so the test counts arrivals on its own
    // rather than reading that log while the answer is held.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        std::atomic<int> arrived{0}, inFlight{0};
        std::atomic<bool> overlapped{false};
    };
    auto hold = std::make_shared<Hold>();
    media.scriptResponder("/:/timeline", [hold](const RecordedRequest&) {
        if (++hold->inFlight > 1) hold->overlapped = true;
        if (++hold->arrived == 1) {
            std::unique_lock lock(hold->m);
            hold->cv.wait_for(lock, std::chrono::minutes(2), [&] { return hold->released; });
        }
        --hold->inFlight;
        return ScriptedAnswer(200, "<MediaContainer/>");
    });
    auto release = [hold] {
        std::lock_guard lock(hold->m);
        hold->released = true;
        hold->cv.notify_all();
    };
    // A failed assertion below still lets the server thread go.
    std::shared_ptr<void> releaseOnExit(nullptr, [release](void*) { release(); });
    start();
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(pumpUntil([&] { return hold->arrived.load() == 1; }));
    player->setState(VNKPlayerState::Paused);
    player->setState(VNKPlayerState::Buffering);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(hold->arrived.load(), 1) << "later reports wait for the first answer";
    release();
    ASSERT_TRUE(reports(3));
    EXPECT_FALSE(hold->overlapped.load());
    std::vector<std::string> states;
    for (const auto& request : timelines()) states.push_back(timelineQuery(request)["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"playing", "paused", "buffering"}));
}

// A server that takes longer to answer than the generator waits: the client times out and sends
// the report again, and that attempt must not tell the server the item plays after it was told
// the item stopped.
TEST_F(ServerTimelineTest, AReportGivenUpOnIsCalledOffSoNoOlderStateFollowsTheStop) {
    // With the decision engine every report's end comes back to the player, the given-up one too.
    scriptItem(media, true);
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/:/timeline", [arrivals](const RecordedRequest&) {
        return ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, ++*arrivals == 1 ? 30 : 0);
    });
    start();
    auto connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
    ASSERT_TRUE(connection);
    connection->sessionManager()->requestSerializer()->setTimeoutInterval(1);
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(pumpUntil([&] { return arrivals->load() == 1; }));
    player->state = VNKPlayerState::Stopped;
    player->post(VNKPlayerDidStopPlaying, {{VNKPlayerMetadataUserInfoKey, Value(item)}});
    advance(VNKTimelineGenerator::kSerialEventWatchdog);
    ASSERT_TRUE(pumpUntil([&] { return player->responses.size() == 2; }));
    platform::dispatch::RunLoop::main().drain();
    std::vector<std::string> states;
    for (const auto& request : timelines()) states.push_back(timelineQuery(request)["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"playing", "stopped"}));
}

TEST_F(ServerTimelineTest, AReportWhoseAnswerNeverComesIsGivenUpAfterAMinute) {
    auto later = std::make_shared<std::atomic<bool>>(false);
    generator->addSerialQueueEvent([](VNKTimelineGenerator::EventCompletion) {});
    generator->addSerialQueueEvent([later](VNKTimelineGenerator::EventCompletion completion) {
        *later = true;
        completion();
    });
    advance(59);
    platform::dispatch::DispatchQueue::main()->async([] {});
    EXPECT_FALSE(later->load());
    advance(1);
    EXPECT_TRUE(pumpUntil([&] { return later->load(); }));
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A remote controller's generator as the companion receiver will register it.
class RecordingRemoteTimelineGenerator : public VNKTimelineGenerator {
public:
    VN_CLASS(RecordingRemoteTimelineGenerator, VNKTimelineGenerator)
    using VNKTimelineGenerator::VNKTimelineGenerator;
    void generateInitialTimelines() override { ++initial; }
    int initial = 0;
};

TEST(TimelineGenerationManager, AddingAGeneratorTwiceAsksForItsInitialTimelinesOnce) {
    auto player = ScriptedPlayer::make();
    auto manager = vn::make<VNKTimelineGenerationManager>();
    auto generator = vn::make<RecordingRemoteTimelineGenerator>(player, 1.0);
    manager->addGenerator(generator);
    manager->addGenerator(generator);
    EXPECT_EQ(generator->initial, 1);
    EXPECT_EQ(generator->manager(), manager);
    EXPECT_EQ(manager->allGenerators().size(), 1u);
    manager->removeGenerator(generator);
    EXPECT_FALSE(generator->manager());
    EXPECT_TRUE(manager->allGenerators().empty());
}

}  // namespace
}  // namespace vorn::test
