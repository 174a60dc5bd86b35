// The gapless audio player on simulated media and a manual clock: the next track is made ten
// quiet seconds after the current one starts and waits behind it, quick skips make nothing
// ahead, a late next track starts itself, and the recovery rules (retry delays and their limit,
// stalls near the end, premature ends, a paused item restored paused).

#include "platform/av/AudioOutput.h"
#include "platform/foundation/Application.h"
#include "tests/kit/playback/audio/AudioTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::MediaScript;

// The shared application active for the scope, inactive again afterwards (as the tests find it).
struct ActiveApplication {
    ActiveApplication() { platform::foundation::Application::sharedApplication()->becomeActive(); }
    ~ActiveApplication() { platform::foundation::Application::sharedApplication()->resignActive(); }
};

class AudioPlayerTest : public ::testing::Test {
protected:
    AudioPlayerTest() { player->setDelegate(recorder); }
    ~AudioPlayerTest() override {
        player->setDelegate({});
        player->stop();
    }

    std::shared_ptr<FakeAudioSource> source(const std::string& name, double seconds, MediaScript script = {}) {
        return vn::make<FakeAudioSource>(name, seconds, script);
    }
    void play(const std::shared_ptr<FakeAudioSource>& first, const std::string& id) {
        player->playAudioDataSourceWithQueueItemID(first, id);
        ASSERT_TRUE(pumpUntil([&] { return player->player()->currentItem() != nullptr; }));
    }
    size_t platformQueueLength() const { return player->player()->items().size(); }

    ScopedFeatureAssistantProvider assistants;
    ManualAudioClock time;
    std::shared_ptr<AudioPlayerRecorder> recorder = std::make_shared<AudioPlayerRecorder>();
    VNKAudioPlayerPtr player = VNKAudioPlayer::create();
};

TEST_F(AudioPlayerTest, TheNextTrackIsMadeTenSecondsAfterTheStartAndTakesOverAtTheEndWithoutAGap) {
    auto a = source("a", 30), b = source("b", 20);
    play(a, "1");
    platform::av::AudioOutput::shared()->resetTap();
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2"});
    EXPECT_EQ(player->pendingQueueCount(), 1u);

    time.advance(9.8);
    time.settle();
    EXPECT_EQ(b->requests(), 0u) << "nothing is made ahead before ten quiet seconds";
    EXPECT_EQ(platformQueueLength(), 1u);
    time.advance(0.4);
    ASSERT_TRUE(pumpUntil([&] { return platformQueueLength() == 2; }));
    EXPECT_EQ(b->requests(), 1u);
    EXPECT_EQ(player->player()->items()[1], player->nextItem()->avPlayerItem()) << "the next track waits behind the current one";
    EXPECT_EQ(player->state(), VNKPlayerState::Playing);

    // Progress ticks three times a second while the track plays.
    recorder->tickTimes.clear();
    time.advance(3);
    EXPECT_NEAR(double(recorder->tickTimes.size()), 9, 1);

    time.advance(17);  // past the end of the first track at 30 s
    ASSERT_TRUE(pumpUntil([&] { return player->currentlyPlayingQueueItemID() == "2"; }));
    EXPECT_EQ(recorder->count("finish 1 0"), 1u);
    EXPECT_EQ(recorder->count("start 2"), 1u);
    EXPECT_EQ(b->requests(), 1u) << "the track that was made ahead plays";

    // The output goes straight from the first track's last sample to the second's first.
    auto records = platform::av::AudioOutput::shared()->tapRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sampleCount, 30 * platform::av::AudioOutput::sampleRate);
    EXPECT_EQ(records[1].firstSample, records[0].lastSample + 1);
    EXPECT_EQ(platform::av::AudioOutput::shared()->silentSamples(), 0);
}

TEST_F(AudioPlayerTest, QuickSkipsMakeAtMostOneTrackAheadAndAStalePreparedTrackIsDropped) {
    LogCapture log;
    auto a = source("a", 60);
    std::vector<std::shared_ptr<FakeAudioSource>> later;
    for (int i = 0; i < 4; ++i) later.push_back(source("n" + std::to_string(i), 60));
    play(a, "1");
    // A new next track every three seconds: the ten quiet seconds never pass.
    for (int i = 0; i < 3; ++i) {
        player->setQueuedAudioDataSourcesWithQueueItemIDs({later[i]}, {"n" + std::to_string(i)});
        time.advance(3);
        time.settle();
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(later[i]->requests(), 0u) << i;

    // The last one is made, but only answers after it stopped being next.
    later[3]->hold = true;
    player->setQueuedAudioDataSourcesWithQueueItemIDs({later[3]}, {"n3"});
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return later[3]->requests() == 1; }));
    player->setQueuedAudioDataSourcesWithQueueItemIDs({later[0]}, {"n0"});
    later[3]->release();
    ASSERT_TRUE(pumpUntil([&] { return log.count("We got audio URL for next item, but it's not the next item anymore :_(") == 1; }));
    EXPECT_EQ(platformQueueLength(), 1u) << "nothing stale is enqueued";
    size_t madeAhead = 0;
    for (auto& s : later) madeAhead += s->requests();
    EXPECT_EQ(madeAhead, 1u);
}

TEST_F(AudioPlayerTest, ANextTrackNotReadyAtTheEndStartsItselfAndIsReportedTwice) {
    auto a = source("a", 5), b = source("b", 20);
    play(a, "1");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2"});
    b->hold = true;
    time.advance(5.2);
    ASSERT_TRUE(pumpUntil([&] { return player->currentlyPlayingQueueItemID() == "2"; }));
    EXPECT_EQ(recorder->count("finish 1 0"), 1u);
    EXPECT_EQ(recorder->count("start 2"), 1u) << "reported at once";
    EXPECT_EQ(player->state(), VNKPlayerState::Buffering);
    b->release();
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("start 2") == 2; })) << "and again when it really starts";
    time.advance(1);
    EXPECT_EQ(player->state(), VNKPlayerState::Playing);
}

TEST_F(AudioPlayerTest, ANextTrackStillBeingMadeWhenTheCurrentEndsPlaysOnceItIsMade) {
    auto a = source("a", 11), b = source("b", 20);
    play(a, "1");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2"});
    b->hold = true;
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return b->requests() == 1; })) << "made ahead, answer still out";
    time.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("finish 1 0") == 1; }));
    EXPECT_EQ(player->currentlyPlayingQueueItemID(), std::optional<std::string>("2"));
    EXPECT_EQ(recorder->count("start 2"), 1u) << "reported at once";

    b->release();
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("start 2") == 2; })) << "the track made ahead is the one that plays";
    time.advance(1);
    EXPECT_EQ(player->player()->currentItem(), player->currentItem()->avPlayerItem());
    EXPECT_EQ(player->state(), VNKPlayerState::Playing);
    EXPECT_EQ(b->requests(), 1u);
}

// The current track fails while the next one is being made ahead: the next track must wait for
// the retried current one, not start in its place in the fresh platform player.
TEST_F(AudioPlayerTest, ANextTrackMadeWhileTheCurrentIsRetriedWaitsBehindIt) {
    auto a = source("a", 100), b = source("b", 60);
    play(a, "1");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2"});
    b->hold = true;
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return b->requests() == 1; }));

    a->hold = true;
    a->delegate()->audioDataSourceActiveConnectionDidChange(*a);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == 2; })) << "the current track is made again at once";
    b->release();
    time.settle();
    EXPECT_TRUE(player->player()->items().empty()) << "nothing plays while the current track is made again";
    EXPECT_EQ(recorder->count("start 1"), 1u);

    a->release();
    ASSERT_TRUE(pumpUntil([&] { return player->player()->currentItem() && !player->loadingItem(); }));
    EXPECT_EQ(player->player()->currentItem(), player->currentItem()->avPlayerItem());
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return platformQueueLength() == 2; })) << "and the next track is made again behind it";
    EXPECT_EQ(player->player()->items()[1], player->nextItem()->avPlayerItem());
    EXPECT_EQ(player->currentlyPlayingQueueItemID(), "1");
}

TEST_F(AudioPlayerTest, MismatchedQueueListsChangeNothing) {
    LogCapture log;
    auto a = source("a", 30), b = source("b", 30);
    play(a, "1");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2", "3"});
    EXPECT_EQ(player->pendingQueueCount(), 0u);
    EXPECT_EQ(log.count("Number of audio data sources and queue item IDs mismatch"), 1u);
    EXPECT_EQ(log.count("Shouldn't happen"), 1u);
}

// A track that fails one second in, every time it is made.
TEST_F(AudioPlayerTest, TransientErrorsRetryAfterGrowingDelaysAndTheSixthFailsInTheForeground) {
    ActiveApplication active;
    MediaScript failing;
    failing.failAt = 1;
    auto a = source("a", 100, failing);
    play(a, "1");
    time.advance(1.1);
    // Each failure retries after min(5 n, 20) seconds; the sixth gives up.
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(pumpUntil([&] { return recorder->retryTimes.size() == size_t(n + 1); })) << n;
        const size_t before = size_t(n + 1);  // the first play and one request per earlier retry
        const double delay = std::min(5.0 * n, 20.0);
        if (delay > 0) {
            time.advance(delay - 0.2);
            time.settle();
            EXPECT_EQ(a->requests(), before) << "retry " << n << " waits " << delay << " s";
            time.advance(0.2);
        }
        ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; })) << n;
        EXPECT_NEAR(a->requestTimes.back() - recorder->retryTimes.back(), delay, 0.11) << n;
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder->failure != nullptr; }));
    EXPECT_EQ(recorder->failure->domain(), "VNKAudioPlayerErrorDomain");
    EXPECT_EQ(recorder->failure->code(), 1000);
    EXPECT_EQ(recorder->failure->localizedDescription(), "Maximum transient errors reached");
    EXPECT_EQ(recorder->retryTimes.size(), 5u);
    EXPECT_EQ(player->currentItem()->numberOfTransientErrors(), 0u) << "the count starts over after the limit";
}

// Only an active app tells the user that a track could not be made; an inactive one (a call or
// a system sheet over it, music playing on) retries as in the background.
TEST_F(AudioPlayerTest, ATrackThatCannotBeMadeIsReportedOnlyWhileTheAppIsActive) {
    auto a = source("a", 100);
    a->failure = platform::Error::make("VNKTestErrorDomain", 7);
    {
        ActiveApplication active;
        player->playAudioDataSourceWithQueueItemID(a, "1");
        ASSERT_TRUE(pumpUntil([&] { return recorder->count("no item 1") == 1; }));
        EXPECT_EQ(recorder->count("retry 1"), 0u);
    }
    ASSERT_EQ(platform::foundation::Application::sharedApplication()->applicationState(), platform::foundation::ApplicationState::Inactive);
    player->playAudioDataSourceWithQueueItemID(a, "2");
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("retry 2") == 1; }));
    EXPECT_EQ(recorder->count("no item 2"), 0u);
}

TEST_F(AudioPlayerTest, InTheBackgroundRetriesGoOnEveryTwentySeconds) {
    player->setForegroundProbe([] { return false; });
    MediaScript failing;
    failing.failAt = 1;
    auto a = source("a", 100, failing);
    play(a, "1");
    time.advance(1.1);
    for (int n = 0; n < 8; ++n) {
        ASSERT_TRUE(pumpUntil([&] { return recorder->retryTimes.size() == size_t(n + 1); })) << n;
        const size_t before = size_t(n + 1);
        time.advance(std::min(5.0 * n, 20.0));
        ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; })) << n;
    }
    EXPECT_FALSE(recorder->failure);
    EXPECT_NEAR(a->requestTimes.back() - recorder->retryTimes.back(), 20, 0.11);
}

struct StallCase {
    double stallAt;
    bool movesOn;
};

class AudioPlayerStallTest : public AudioPlayerTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(AudioPlayerStallTest, AStallInTheLastQuarterSecondMovesToTheNextTrack) {
    MediaScript stalling;
    stalling.stallAt = GetParam().stallAt;
    stalling.stallDuration = 100;
    auto a = source("a", 20, stalling), b = source("b", 20);
    play(a, "1");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({b}, {"2"});
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return platformQueueLength() == 2; }));
    time.advance(GetParam().stallAt - 10.2 + 0.3);
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("stall") == 1; }));
    if (GetParam().movesOn) {
        ASSERT_TRUE(pumpUntil([&] { return player->currentlyPlayingQueueItemID() == "2"; }));
        EXPECT_EQ(recorder->count("finish 1 0"), 1u);
    } else {
        EXPECT_TRUE(player->currentItemStalled());
        EXPECT_EQ(player->state(), VNKPlayerState::Buffering);
        EXPECT_EQ(player->currentlyPlayingQueueItemID(), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(RemainingTime, AudioPlayerStallTest,
                         ::testing::Values(StallCase{19.8, true}, StallCase{19.7, false}, StallCase{10.5, false}));

TEST_F(AudioPlayerTest, AnEndAt150Of200ReplaysFromThereAtMostThreeTimes) {
    MediaScript early;
    early.endAt = 150;
    auto a = source("a", 200, early);
    play(a, "1");
    time.advance(150.2);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(pumpUntil([&] { return recorder->retryTimes.size() == size_t(attempt); })) << attempt;
        EXPECT_NEAR(player->lastKnownProgress(), 150, 0.01) << "replayed from where it stopped";
        EXPECT_EQ(player->currentItem()->numberOfPrematureSkipAttempts(), uint64_t(attempt));
        time.advance(std::min(5.0 * (attempt - 1), 20.0) + 0.2);
        ASSERT_TRUE(pumpUntil([&] { return a->requests() == size_t(attempt + 1); })) << attempt;
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder->count("finish 1 0") == 1; })) << "the fourth end is accepted";
    EXPECT_EQ(recorder->retryTimes.size(), 3u);
    EXPECT_EQ(player->currentItem(), nullptr);
}

TEST_F(AudioPlayerTest, APausedItemIsRestoredPausedAfterItsSessionExpired) {
    auto a = source("a", 100);
    play(a, "1");
    time.advance(4);
    player->pause();
    EXPECT_EQ(player->state(), VNKPlayerState::Paused);
    const size_t before = a->requests();
    a->delegate()->audioDataSourceSessionDidExpire(*a);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; }));
    ASSERT_TRUE(pumpUntil([&] { return player->player()->currentItem() && !player->loadingItem(); }));
    EXPECT_TRUE(player->paused());
    EXPECT_EQ(player->state(), VNKPlayerState::Paused);
    EXPECT_EQ(player->player()->rate(), 0);
    EXPECT_NEAR(player->player()->currentItem()->lastSeek()->time.seconds(), 4, 0.4);
}

// The user seeks while a track is being retried: the restored track plays from where the user
// went, whether the seek came before the retry asked for the track again or while it was made.
TEST_F(AudioPlayerTest, ASeekWhileATrackIsRetriedIsWhereTheRestoredTrackPlays) {
    for (bool whileMade : {false, true}) {
        SCOPED_TRACE(whileMade ? "while the track is made again" : "before the retry runs");
        auto a = source("a", 100);
        play(a, "1");
        time.advance(4);
        const size_t before = a->requests();
        a->hold = whileMade;
        a->delegate()->audioDataSourceSessionDidExpire(*a);
        if (whileMade) {
            ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; }));
        }
        player->seekTo(50);
        a->release();
        ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1 && player->player()->currentItem() && !player->loadingItem(); }));
        ASSERT_TRUE(player->player()->currentItem()->lastSeek());
        EXPECT_NEAR(player->player()->currentItem()->lastSeek()->time.seconds(), 50, 0.4) << "the seek was lost to the retry";
        player->stop();
    }
}

// The same holds for a track made at its start, and for a next track that was still being made
// ahead when the one before it ended: neither has a platform item to seek yet.
TEST_F(AudioPlayerTest, ASeekWhileATrackIsFirstMadeIsWhereItStarts) {
    auto a = source("a", 30);
    a->hold = true;
    player->playAudioDataSourceWithQueueItemID(a, "1");
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == 1; }));
    player->seekTo(12);
    EXPECT_NEAR(player->progress(), 12, 0.01);
    a->release();
    ASSERT_TRUE(pumpUntil([&] { return player->player()->currentItem() && !player->loadingItem(); }));
    time.advance(0.5);
    EXPECT_NEAR(player->progress(), 12.5, 0.4) << "the seek was lost to the track's start";
    player->stop();

    auto c = source("c", 11), d = source("d", 20);
    play(c, "3");
    player->setQueuedAudioDataSourcesWithQueueItemIDs({d}, {"4"});
    d->hold = true;
    time.advance(10.2);
    ASSERT_TRUE(pumpUntil([&] { return d->requests() == 1; }));
    time.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return player->currentlyPlayingQueueItemID() == "4"; }));
    player->seekTo(8);
    d->release();
    ASSERT_TRUE(pumpUntil([&] { return player->player()->currentItem() != nullptr; }));
    time.advance(0.5);
    EXPECT_NEAR(player->progress(), 8.5, 0.4) << "the seek was lost to the next track made late";
}

// A second transient error of the track while the first one's retry is still under way (its
// session expired, then its server's connection changed) starts the track over once, from the
// later retry: the earlier retry's answer does not play it in between, to be torn down and
// played from the same place again when the later one comes.
TEST_F(AudioPlayerTest, ATransientErrorDuringARetryTakesOverFromIt) {
    auto a = source("a", 100);
    play(a, "1");
    time.advance(4);
    const size_t before = a->requests();
    a->hold = true;
    a->delegate()->audioDataSourceSessionDidExpire(*a);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; })) << "the first retry runs at once";
    a->delegate()->audioDataSourceActiveConnectionDidChange(*a);
    EXPECT_EQ(recorder->count("retry 1"), 2u);

    a->release();
    time.settle();
    EXPECT_TRUE(player->loadingItem()) << "the answer of the retry taken over plays nothing";
    EXPECT_FALSE(player->player()->currentItem());
    EXPECT_EQ(player->state(), VNKPlayerState::Buffering);

    time.advance(5);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 2 && player->player()->currentItem() && !player->loadingItem(); }));
    auto restored = player->player()->currentItem();
    time.advance(3);
    time.settle();
    EXPECT_EQ(player->player()->currentItem().get(), restored.get()) << "restored once";
    ASSERT_TRUE(restored->lastSeek());
    EXPECT_NEAR(restored->lastSeek()->time.seconds(), 4, 0.4);
    EXPECT_EQ(a->requests(), before + 2);
}

// The answer of a retry that a later retry took over lands after the later one already plays:
// the track still names what plays, so its progress goes on moving and a later failure of the
// platform item is still recognised as the current track's.
TEST_F(AudioPlayerTest, AnAnswerTakenOverLandingLateLeavesTheTrackOnWhatPlays) {
    auto a = source("a", 100);
    play(a, "1");
    time.advance(4);
    const size_t before = a->requests();
    a->hold = true;
    a->delegate()->audioDataSourceSessionDidExpire(*a);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 1; }));
    auto overtaken = std::move(a->pending.front());
    a->pending.clear();
    a->hold = false;
    a->delegate()->audioDataSourceActiveConnectionDidChange(*a);

    time.advance(5);
    ASSERT_TRUE(pumpUntil([&] { return a->requests() == before + 2 && player->player()->currentItem() && !player->loadingItem(); }));
    auto playing = player->player()->currentItem();
    overtaken(VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(platform::av::URLAsset::create(a->URL), nullptr, nullptr),
              nullptr);
    time.settle();
    EXPECT_EQ(player->player()->currentItem().get(), playing.get()) << "the late answer plays nothing";
    ASSERT_TRUE(player->currentItem()->avPlayerItem());
    EXPECT_EQ(static_cast<platform::av::PlayerItem*>(player->currentItem()->avPlayerItem().get()), playing.get());
    EXPECT_FALSE(player->currentItem()->preparing());

    const double progress = player->progress();
    time.advance(3);
    EXPECT_GT(player->progress(), progress + 2) << "the progress follows what plays";
}

// A stop while a track is still being made, or while a retry waits, leaves nothing loading: the
// player reads stopped at once, not buffering.
TEST_F(AudioPlayerTest, AStopWhileATrackIsBeingMadeOrRetriedReadsStopped) {
    auto a = source("a", 100);
    a->hold = true;
    player->playAudioDataSourceWithQueueItemID(a, "1");
    ASSERT_EQ(a->requests(), 1u);
    EXPECT_EQ(player->state(), VNKPlayerState::Buffering);
    player->stop();
    EXPECT_EQ(player->state(), VNKPlayerState::Stopped);
    a->release();
    time.settle();
    EXPECT_EQ(player->state(), VNKPlayerState::Stopped);

    auto b = source("b", 100);
    play(b, "2");
    time.advance(4);
    b->delegate()->audioDataSourceSessionDidExpire(*b);
    EXPECT_EQ(recorder->count("retry 2"), 1u);
    player->stop();
    EXPECT_EQ(player->state(), VNKPlayerState::Stopped);
}

TEST_F(AudioPlayerTest, PauseAndResumeDoNothingWhenStopped) {
    player->pause();
    EXPECT_FALSE(player->paused());
    player->resume();
    EXPECT_EQ(player->state(), VNKPlayerState::Stopped);
}

}  // namespace
}  // namespace vorn::test
