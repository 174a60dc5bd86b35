// The player's road from a play request to a started queue, on the fake media server: evaluation,
// the server's play-queue calls, loading records and notifications, failures, and the defaults of
// the control interface.

#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::test {

namespace {

// Records what the player hands over; its stop is the base's, as a concrete player's would be.
class TestPlayer : public VNKPlayer {
public:
    VN_CLASS(TestPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    static std::shared_ptr<TestPlayer> make(std::shared_ptr<VNKPlayRequestEvaluatorFactory> factory) {
        auto player = std::make_shared<TestPlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("player-1", "Test", VNKDeviceKind::Player, VNKDeviceType::Standard), nullptr,
            plainQueueGroup(), std::move(factory));
        player->initPlayer(player, nullptr);
        return player;
    }
    void startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& queue,
                                              const std::shared_ptr<VNKPlayRequest>& request) override {
        started.emplace_back(queue, request);
    }
    void stopWithContentTypeReasonCompletionHandler(int64_t type, VNKPlaybackStopReason reason, Completion completion) override {
        stops.push_back(std::to_string(type) + " " + std::to_string(int64_t(reason)));
        VNKPlayer::stopWithContentTypeReasonCompletionHandler(type, reason, std::move(completion));
    }
    double progressWithContentType(int64_t) const override { return progress; }
    double durationWithContentType(int64_t) const override { return duration; }
    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto it = states.find(type);
        return it == states.end() ? VNKPlayerState::Stopped : it->second;
    }
    std::optional<std::string> deviceClass() const override { return deviceClassText; }
    std::optional<std::string> transcodeSessionKeyWithContentType(int64_t) const override { return sessionKey; }

    std::vector<std::pair<std::shared_ptr<VNKPlayQueue>, std::shared_ptr<VNKPlayRequest>>> started;
    std::vector<std::string> stops;
    double progress = 0, duration = 0;
    std::map<int64_t, VNKPlayerState> states;
    std::optional<std::string> deviceClassText;
    std::optional<std::string> sessionKey;
};

struct PlayAnswer {
    int calls = 0;
    std::shared_ptr<VNKNetworkTask> task;
    platform::ErrorPtr error;
};

VNKPlayer::PlayCompletion played(PlayAnswer& answer) {
    return [&answer](const std::shared_ptr<VNKNetworkTask>& task, const platform::ErrorPtr& error) {
        ++answer.calls;
        answer.task = task;
        answer.error = error;
    };
}

class PlayerTest : public PlayQueueServerTest {
protected:
    PlayerTest() {
        VNKPlayRequestEvaluatorFactory::Makers makers;
        makers.metadata = [this](const std::shared_ptr<VNKLibraryManager>&, const std::shared_ptr<VNKMetadataPlayRequest>&) {
            evaluators.push_back(vn::make<ManualEvaluator>());
            return evaluators.back();
        };
        player = TestPlayer::make(vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr, makers));
        player->setDelegate(delegate);
    }

    std::shared_ptr<VNKMetadataPlayRequest> itemRequest() {
        auto container = VNKModel::modelWithXMLString<VNKContainer>(
            R"(<MediaContainer librarySectionUUID="S"><Video type="movie" key="/library/metadata/1" ratingKey="1"/></MediaContainer>)");
        auto item = std::dynamic_pointer_cast<VNKMetadata>(container->allChildren().front());
        return vn::make<VNKMetadataPlayRequest>(source, container, item, nullptr);
    }
    std::shared_ptr<VNKPlayQueueURIPlayRequest> uriRequest() {
        return vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeVideo, std::string("library://S/item/%2Flibrary%2Fmetadata%2F1"),
                                                    nullptr);
    }

    std::string heardPaths() const {
        std::string out;
        for (const auto& request : media.requests()) out += " " + request.method + " " + request.path;
        return out;
    }

    std::vector<std::shared_ptr<ManualEvaluator>> evaluators;
    std::shared_ptr<RecordingPlayerDelegate> delegate = std::make_shared<RecordingPlayerDelegate>();
    std::shared_ptr<TestPlayer> player;
};

TEST_F(PlayerTest, AnEvaluatedItemCreatesItsQueueOnTheServerAndStartsItOnce) {
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 3, 1, 3)));
    PlayerNotifications notes(player.get());
    PlayAnswer answer;
    auto request = itemRequest();
    player->playWithRequestCompletionHandler(request, played(answer));
    ASSERT_EQ(evaluators.size(), 1u);
    EXPECT_TRUE(player->isEvaluatingPlayRequest());
    evaluators[0]->answer(uriRequest());
    EXPECT_FALSE(player->isEvaluatingPlayRequest());
    EXPECT_TRUE(player->isLoadingContentWithType(VNKContentTypeVideo));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));

    EXPECT_FALSE(answer.error);
    EXPECT_TRUE(answer.task);
    EXPECT_EQ(queueRequests(),
              std::vector<std::string>{"POST /playQueues?shuffle=0&type=video&continuous=0&recursive=0&uri=library%3A%2F%2FS%"
                                       "2Fitem%2F%252Flibrary%252Fmetadata%252F1"});
    ASSERT_EQ(player->started.size(), 1u);
    EXPECT_EQ(player->started[0].first, player->playQueueWithContentType(VNKContentTypeVideo));
    EXPECT_EQ(player->started[0].first->iden(), "7");
    EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(notes.names, (std::vector<std::string>{"VNKPlayerDidCancelContentLoad 1", "VNKPlayerWillLoadContent 1"}));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willEvaluate", "didEvaluate", "willLoad 1"}));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(PlayerTest, ARestoredQueueIsLoadedByItsIdentifierAndStartsAtTheRequestedKey) {
    media.script("/playQueues/12", ScriptedAnswer(200, playQueueAnswer(1, 3, 1, 3, "", "12")));
    auto request = vn::make<VNKRestorePlayQueuePlayRequest>(source, VNKContentTypeVideo, std::string("12"), nullptr);
    request->setKey(std::string("/library/metadata/1002"));
    PlayAnswer answer;
    player->playWithRequestCompletionHandler(request, played(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    EXPECT_FALSE(answer.error);
    // Starting at the requested key tells the server the new centre; that request may go out
    // before or after the completion, so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return queueRequests().size() >= 2; })) << heardPaths();
    EXPECT_EQ(queueRequests(), (std::vector<std::string>{"GET /playQueues/12", "GET /playQueues/12?center=2&window=20"}));
    ASSERT_EQ(player->started.size(), 1u);
    EXPECT_EQ(player->started[0].first->currentObject()->playQueueItemID(), "2");
}

TEST_F(PlayerTest, ANewRequestCancelsTheRunningEvaluatorWhoseCallerHearsItAndWhoseLateAnswerReachesNobody) {
    for (bool honoursCancel : {true, false}) {
        evaluators.clear();
        delegate->calls.clear();
        PlayAnswer first, second;
        player->playWithRequestCompletionHandler(itemRequest(), played(first));
        evaluators[0]->honoursCancel = honoursCancel;
        player->playWithRequestCompletionHandler(itemRequest(), played(second));
        ASSERT_EQ(evaluators.size(), 2u);
        EXPECT_TRUE(evaluators[0]->isCancelled());
        EXPECT_FALSE(evaluators[1]->isCancelled());

        evaluators[0]->answer(uriRequest());
        EXPECT_EQ(first.calls, 0) << honoursCancel;
        EXPECT_TRUE(player->isEvaluatingPlayRequest()) << honoursCancel;
        EXPECT_TRUE(player->started.empty()) << honoursCancel;
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willEvaluate", "willEvaluate"})) << honoursCancel;

        // Its caller heard, on a later turn, that the play was cancelled.
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(first.calls, 1) << honoursCancel;
        ASSERT_TRUE(first.error);
        EXPECT_EQ(first.error->code(), -999);

        // An evaluation that ends with neither request nor error leaves the completion with nothing.
        evaluators[1]->answer(nullptr);
        EXPECT_EQ(second.calls, 1);
        EXPECT_FALSE(second.error);
        EXPECT_FALSE(second.task);
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(second.calls, 1) << "an evaluation that ended is not cancelled later";
    }
    EXPECT_EQ(requestsWithoutPolls(media).size(), 0u);
}

TEST_F(PlayerTest, EvaluationErrorsAndUnknownRequestsFailWithThePlayerError) {
    PlayAnswer evaluated, unknown;
    player->playWithRequestCompletionHandler(itemRequest(), played(evaluated));
    auto cause = platform::Error::make("VNKMetadataPlayRequestEvaluator", 4);
    evaluators[0]->answer(nullptr, cause);
    ASSERT_EQ(evaluated.calls, 1);
    ASSERT_TRUE(evaluated.error);
    EXPECT_EQ(evaluated.error->domain(), "VNKPlayerErrorDomain");
    EXPECT_EQ(evaluated.error->code(), 1);
    EXPECT_EQ(evaluated.error->localizedDescription(), "Error evaluating play request");
    EXPECT_EQ(evaluated.error->underlyingError(), cause);

    player->playWithRequestCompletionHandler(vn::make<VNKPlayRequest>(source, nullptr), played(unknown));
    ASSERT_EQ(unknown.calls, 1);
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->localizedDescription(), "Unknown play request");
}

TEST_F(PlayerTest, AServerErrorStopsTheTypeAndACancelledLoadReportsOnlyToItsCompletion) {
    media.script("/playQueues", ScriptedAnswer(500, "<html/>"));
    PlayAnswer failed;
    player->playWithRequestCompletionHandler(uriRequest(), played(failed));
    ASSERT_TRUE(pumpUntil([&] { return failed.calls == 1; }));
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->domain(), "VNKPlayerErrorDomain");
    EXPECT_EQ(player->stops, std::vector<std::string>{"1 3"});
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0]->code(), 1);
    EXPECT_EQ(delegate->errors[0]->localizedDescription(), "Couldn't retrieve the Play Queue");
    EXPECT_EQ(delegate->errors[0]->underlyingError(), failed.error);
    EXPECT_TRUE(player->started.empty());

    // A load cancelled while it waits for its answer reports only to its completion.
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2), "text/xml", {}, 5));
    player->stops.clear();
    delegate->errors.clear();
    PlayAnswer cancelled;
    player->playWithRequestCompletionHandler(uriRequest(), played(cancelled));
    // Only the queue's requests count: a server in use also asks for other things on its own.
    ASSERT_TRUE(pumpUntil([&] { return queueRequests().size() == 2; })) << heardPaths();
    player->cancelLoadingContentWithType(VNKContentTypeVideo);
    ASSERT_TRUE(pumpUntil([&] { return cancelled.calls == 1; }));
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code(), -999);
    EXPECT_TRUE(player->stops.empty());
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_TRUE(player->started.empty());
    EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo));
}

// A server's queue whose selected entry is not among the entries it sent leaves nothing current:
// the play fails and the type stops, rather than reporting a start while nothing plays.
TEST_F(PlayerTest, AServersQueueWithoutItsSelectedEntryFailsThePlay) {
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 3, 9, 3)));
    media.script("/playQueues/12", ScriptedAnswer(200, playQueueAnswer(1, 3, 9, 3, "", "12")));
    struct Case {
        const char* name;
        std::shared_ptr<VNKPlayRequest> request;
    } cases[] = {
        {"created", uriRequest()},
        {"restored", vn::make<VNKRestorePlayQueuePlayRequest>(source, VNKContentTypeVideo, std::string("12"), nullptr)},
    };
    for (auto& c : cases) {
        player->stops.clear();
        PlayAnswer answer;
        player->playWithRequestCompletionHandler(c.request, played(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.name;
        EXPECT_TRUE(answer.error) << c.name;
        EXPECT_TRUE(player->started.empty()) << c.name;
        EXPECT_EQ(player->stops, std::vector<std::string>{"1 3"}) << c.name;
        EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo)) << c.name;
    }
}

// A queue filled on the device replaces the queue whose server load was still running: that
// load's answer is dropped with its strategy, so the load must end there, or the type reads as
// loading for good (and the app keeps its playback audio session and background task).
TEST_F(PlayerTest, AQueueFilledOnTheDeviceEndsTheLoadItReplaces) {
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2)));
    PlayAnswer replaced, virtualPlay;
    player->playWithRequestCompletionHandler(uriRequest(), played(replaced));
    ASSERT_TRUE(player->isLoadingContentWithType(VNKContentTypeVideo));
    auto task = player->loadingInfoWithContentType(VNKContentTypeVideo)->task();
    ASSERT_TRUE(task);

    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Video type="movie" key="/library/metadata/5" title="Five"/></MediaContainer>)");
    container->setContentSource(source);
    auto item = std::dynamic_pointer_cast<VNKMetadata>(container->allChildren().front());
    player->playWithRequestCompletionHandler(VNKVirtualPlayQueuePlayRequest::create(source, container, item, nullptr), played(virtualPlay));
    EXPECT_EQ(virtualPlay.calls, 1);
    EXPECT_FALSE(virtualPlay.error);
    ASSERT_EQ(player->started.size(), 1u);

    ASSERT_TRUE(pumpUntil([&] { return task->finished() || task->cancelled(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(player->started.size(), 1u) << "the replaced queue never starts";
}

// An album opened on the device that turns out empty gives a queue of no known type: no queue of
// the player can take it, so the play fails instead of reporting a start that never happens.
TEST_F(PlayerTest, AQueueOnTheDeviceOfNoKnownTypeFailsThePlay) {
    auto empty = VNKModel::modelWithXMLString<VNKContainer>(R"(<MediaContainer size="0"/>)");
    auto request = VNKVirtualPlayQueuePlayRequest::create(source, empty, nullptr, nullptr);
    ASSERT_EQ(request->contentType(), VNKContentTypeUnknown);
    PlayAnswer answer;
    player->playWithRequestCompletionHandler(request, played(answer));
    ASSERT_EQ(answer.calls, 1);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), "VNKPlayerErrorDomain");
    EXPECT_EQ(answer.error->code(), 1);
    EXPECT_TRUE(player->started.empty());
}

// A list opened on the device whose items none can be played (none streams from its source)
// gives an empty queue: the play fails and the type stops, as for a server's empty queue, instead
// of reporting a start while nothing plays.
TEST_F(PlayerTest, AQueueOnTheDeviceWithNothingPlayableFailsThePlay) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Video type="movie" key="/library/metadata/5" title="Five"/></MediaContainer>)");
    auto item = std::dynamic_pointer_cast<VNKMetadata>(container->allChildren().front());
    ASSERT_FALSE(item->isStreamable());
    auto request = VNKVirtualPlayQueuePlayRequest::create(source, container, item, nullptr);
    ASSERT_EQ(request->contentType(), VNKContentTypeVideo);
    PlayAnswer answer;
    player->playWithRequestCompletionHandler(request, played(answer));
    ASSERT_EQ(answer.calls, 1);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), "VNKPlayerErrorDomain");
    EXPECT_TRUE(player->started.empty());
    EXPECT_EQ(player->stops, std::vector<std::string>{"1 3"});
}

// A step forward in something whose length is not known (a stream, an item still loading: a
// duration of 0) stays where it is rather than going back to the start, and its caller still
// hears the seek's answer.
TEST_F(PlayerTest, AStepForwardWithoutAKnownLengthDoesNotGoBackToTheStart) {
    PlayerNotifications notes(player.get());
    player->progress = 40;
    player->duration = 0;
    player->stepForwardWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
    ASSERT_EQ(notes.userInfos.size(), 1u);
    EXPECT_EQ(notes.userInfos[0].objectForKey(VNKPlayerSeekToUserInfoKey).doubleValue(), 40);
}

TEST_F(PlayerTest, ControlDefaultsComputeFromProgressStateAndTheQueue) {
    PlayerNotifications notes(player.get());
    player->progress = 4;
    player->duration = 100;
    player->stepBackWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    player->progress = 90;
    player->stepForwardWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    ASSERT_EQ(notes.userInfos.size(), 2u);
    EXPECT_EQ(notes.names[0], "VNKPlayerDidSeekNotification 1");
    EXPECT_EQ(notes.userInfos[0].objectForKey(VNKPlayerSeekToUserInfoKey).doubleValue(), 0);
    EXPECT_EQ(notes.userInfos[1].objectForKey(VNKPlayerSeekToUserInfoKey).doubleValue(), 100);

    struct Case {
        std::map<int64_t, VNKPlayerState> states;
        int64_t best;
    } cases[] = {
        {{}, 0},
        {{{1, VNKPlayerState::Paused}, {2, VNKPlayerState::Playing}}, 1},
        {{{2, VNKPlayerState::Buffering}, {3, VNKPlayerState::Playing}}, 2},
        {{{1, VNKPlayerState::Error}, {3, VNKPlayerState::Paused}}, 3},
    };
    for (const auto& c : cases) {
        player->states = c.states;
        EXPECT_EQ(player->bestAutomaticContentType(), c.best);
    }
    for (auto [text, kind] : std::vector<std::pair<std::optional<std::string>, VNKPlayerKind>>{{"Tablet", VNKPlayerKind::Tablet},
                                                                                               {"phone", VNKPlayerKind::Phone},
                                                                                               {"Mobile", VNKPlayerKind::Phone},
                                                                                               {"htpc", VNKPlayerKind::HTPC},
                                                                                               {"pc", VNKPlayerKind::Other},
                                                                                               {std::nullopt, VNKPlayerKind::Other}}) {
        player->deviceClassText = text;
        EXPECT_EQ(player->playerKind(), kind) << text.value_or("none");
    }

    // Abstract operations answer zero and still call their blocks.
    int blocks = 0;
    auto count = [&](const platform::ErrorPtr& error) { blocks += !error; };
    player->selectStreamWithIDWithTypeContentTypeCompletionHandler(1, 2, 1, count);
    player->pauseWithContentTypeCompletionHandler(1, count);
    player->refreshPlayQueueWithIDContentTypeCompletionHandler("7", 1, count);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(player->volumeWithContentType(1), 0u);
    EXPECT_EQ(player->currentSizeWithContentType(1), VNKPlayerSize{});
    EXPECT_TRUE(player->availableStreamsWithTypeContentType(1, 1).empty());
    EXPECT_EQ(player->controllableOptionsWithContentType(1), 0u);
}

TEST_F(PlayerTest, TheTranscodeSessionIsLookedUpOnlyWithAKeyAndAQueueSource) {
    std::vector<std::string> seen;
    auto collect = [&](const std::shared_ptr<VNKTranscodeSession>& session, const platform::ErrorPtr& error) {
        seen.push_back(session ? *session->key : error ? "error" : "none");
    };
    player->transcodeSessionWithContentTypeCompletionHandler(VNKContentTypeVideo, collect);
    EXPECT_EQ(seen, std::vector<std::string>{"none"});
    EXPECT_EQ(requestsWithoutPolls(media).size(), 0u);

    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2)));
    PlayAnswer loaded;
    player->playWithRequestCompletionHandler(uriRequest(), played(loaded));
    ASSERT_TRUE(pumpUntil([&] { return loaded.calls == 1; }));
    media.script(
        "/transcode/sessions",
        ScriptedAnswer(200, R"(<MediaContainer size="2"><TranscodeSession key="a"/><TranscodeSession key="b"/></MediaContainer>)"));
    for (std::string key : {"b", "z"}) {
        player->sessionKey = key;
        const size_t before = seen.size();
        player->transcodeSessionWithContentTypeCompletionHandler(VNKContentTypeVideo, collect);
        ASSERT_TRUE(pumpUntil([&] { return seen.size() == before + 1; }));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "b", "none"}));
    EXPECT_EQ(requestsFor("/transcode/sessions").size(), 2u);
}

// A controller can point the player at another queue while the player's own queue is still being
// created. The queue being loaded knows no server yet, so the other queue cannot be fetched; the
// refresh must fail without throwing away the load, which otherwise never ends (the type reads as
// loading for good and its caller never hears back).
TEST_F(PlayerTest, ARefreshOntoAnotherQueueDuringALoadFailsAndLeavesTheLoadToFinish) {
    auto local = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2), "text/xml", {}, 0.5));
    PlayAnswer loaded;
    local->playWithRequestCompletionHandler(uriRequest(), played(loaded));
    ASSERT_TRUE(local->isLoadingContentWithType(VNKContentTypeVideo));

    int refreshed = 0;
    platform::ErrorPtr refreshError;
    local->refreshPlayQueueWithIDContentTypeCompletionHandler("12", VNKContentTypeVideo, [&](const platform::ErrorPtr& error) {
        ++refreshed;
        refreshError = error;
    });
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(refreshError);

    ASSERT_TRUE(pumpUntil([&] { return loaded.calls == 1; }));
    EXPECT_FALSE(loaded.error);
    EXPECT_FALSE(local->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(local->playQueueWithContentType(VNKContentTypeVideo)->iden(), "7");
    EXPECT_EQ(queueRequests(),
              std::vector<std::string>{"POST /playQueues?shuffle=0&type=video&continuous=0&recursive=0&uri=library%3A%2F%2FS%"
                                       "2Fitem%2F%252Flibrary%252Fmetadata%252F1"});
}

// Once a prepared queue is loaded but still waits for the server to take its repeat mode, loading
// another queue into it drops that answer: the preparation must end there, or the type reads as
// loading for good.
TEST_F(PlayerTest, ARefreshOntoAnotherQueueEndsAPreparationStillSettingItsRepeatMode) {
    auto local = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
    media.scriptResponder("/playQueues/12", [](const RecordedRequest& request) {
        const bool settingRepeat = request.query.find("repeat=1") != std::string::npos;
        return ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2, "", "12"), "text/xml", {}, settingRepeat ? 0.5 : 0);
    });
    media.script("/playQueues/13", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2, "", "13")));
    auto queue = local->playQueueWithContentType(VNKContentTypeVideo);
    PlayAnswer prepared;
    local->prepareToPlayWithPlayQueueIDContentTypeRepeatModeContentSourceAppContextCompletionHandler("12", VNKContentTypeVideo, 2, source,
                                                                                                     nullptr, played(prepared));
    ASSERT_TRUE(pumpUntil([&] { return queue->iden() == "12"; }));
    ASSERT_TRUE(local->isLoadingContentWithType(VNKContentTypeVideo));

    PlayerNotifications notes(local.get());
    int refreshed = 0;
    platform::ErrorPtr refreshError;
    local->refreshPlayQueueWithIDContentTypeCompletionHandler("13", VNKContentTypeVideo, [&](const platform::ErrorPtr& error) {
        ++refreshed;
        refreshError = error;
    });
    ASSERT_TRUE(pumpUntil([&] { return refreshed == 1; }));
    EXPECT_FALSE(refreshError);
    EXPECT_EQ(queue->iden(), "13");
    EXPECT_FALSE(local->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(notes.count("VNKPlayerDidCancelContentLoad 1"), 1u);
}

// A preparation that a newer load or a stop of its type replaces loses its queue's answer with the
// queue's strategy; its caller (the restore of the last queue, which holds a background task until
// it hears back) must still hear once that it was cancelled, and the newer load stays untouched.
TEST_F(PlayerTest, APreparationThatAnotherLoadOrAStopReplacesTellsItsCallerItWasCancelled) {
    // Every answer about the prepared queue, its load and its repeat mode, comes late enough to be overtaken.
    media.script("/playQueues/12", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2, "", "12"), "text/xml", {}, 0.5));
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(1, 2, 1, 2)));
    struct Case {
        const char* name;
        bool whileSettingRepeat;  // else while the queue itself loads
        bool byStop;              // else by a play of the same type
    };
    const std::vector<Case> cases = {
        {"a play while the queue loads", false, false},
        {"a play while its repeat mode is set", true, false},
        {"a stop while the queue loads", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->started.clear();
        auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
        PlayAnswer prepared, replacing;
        player->prepareToPlayWithPlayQueueIDContentTypeRepeatModeContentSourceAppContextCompletionHandler(
            "12", VNKContentTypeVideo, 2, source, nullptr, played(prepared));
        if (c.whileSettingRepeat) {
            ASSERT_TRUE(pumpUntil([&] { return queue->iden() == "12"; }));
        }
        auto task = player->loadingInfoWithContentType(VNKContentTypeVideo)->task();
        ASSERT_TRUE(task);
        ASSERT_TRUE(player->isLoadingContentWithType(VNKContentTypeVideo));

        if (c.byStop)
            player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeVideo, VNKPlaybackStopReason::Stopped, nullptr);
        else
            player->playWithRequestCompletionHandler(uriRequest(), played(replacing));
        ASSERT_TRUE(pumpUntil([&] { return prepared.calls == 1; }));
        ASSERT_TRUE(prepared.error);
        EXPECT_EQ(prepared.error->code(), -999);

        // The preparation's own answer, once in, changes nothing: no second call, and the newer
        // load ends and starts by itself.
        ASSERT_TRUE(pumpUntil([&] { return task->finished() || task->cancelled(); }));
        if (!c.byStop) {
            ASSERT_TRUE(pumpUntil([&] { return replacing.calls == 1; }));
            EXPECT_FALSE(replacing.error);
            EXPECT_EQ(player->started.size(), 1u);
            EXPECT_EQ(queue->iden(), "7");
        }
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(prepared.calls, 1);
        EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo));
    }
}

}  // namespace
}  // namespace vorn::test
