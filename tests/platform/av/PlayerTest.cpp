// The simulated player on the manual clock: scripted media facts (no file, no network) unless a
// test reads a real fixture.
#include "platform/av/AudioOutput.h"
#include "platform/av/AudioSession.h"
#include "platform/av/Player.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace platform::av;
using platform::dispatch::Clock;
using platform::dispatch::ManualClock;
using platform::dispatch::RunLoop;
using platform::foundation::NotificationCenter;

namespace {

MediaFacts movieFacts(double duration = 100) {
    MediaFacts facts;
    facts.duration = duration;
    TrackFacts video;
    video.trackID = 1;
    video.mediaType = MediaTypeVideo;
    video.codec = "avc1";
    video.width = 1280;
    video.height = 720;
    TrackFacts audio;
    audio.trackID = 2;
    audio.mediaType = MediaTypeAudio;
    audio.codec = "mp4a";
    audio.channels = 2;
    facts.tracks = {video, audio};
    return facts;
}

// Counts the notifications of one name from one sender.
struct NotificationCount {
    NotificationCount(const std::string& name, const platform::runtime::Object* sender)
        : token(NotificationCenter::defaultCenter()->addObserver(name, sender, [this](const auto&) { ++count; })) {}
    int count = 0;
    platform::foundation::NotificationToken token;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { SimulatedMedia::removeAllScripts(); }
    void TearDown() override { SimulatedMedia::removeAllScripts(); }

    // An item of scripted media at a made-up URL, ready once the main loop has run.
    PlayerItemPtr scriptedItem(const std::string& name, MediaScript script = {}, double duration = 100) {
        if (!script.facts) script.facts = movieFacts(duration);
        std::string url = "http://127.0.0.1:9/" + name;
        SimulatedMedia::script(url, script);
        return PlayerItem::create(URLAsset::create(url));
    }
    void waitReady(const PlayerItemPtr& item) {
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
    }
    // Moves the clock in steps no longer than a frame, running what falls due at each.
    void advance(double seconds, double step = 1.0 / 30) {
        for (double done = 0; done < seconds - 1e-9; done += step) {
            clock->advance(std::min(step, seconds - done));
            RunLoop::main().drain();
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
};

TEST_F(PlayerTest, AnItemBecomesReadyAfterItsLoadDelayAndAnnouncesIt) {
    MediaScript script;
    script.loadDelay = 2;
    auto item = scriptedItem("a.mp4", script);
    std::vector<std::string> changes;
    auto observe = [&](const std::string& key) {
        return item->addObserverForKeyPath(key, 0, [&changes, key](const auto&, const auto&, const auto&) { changes.push_back(key); });
    };
    auto t1 = observe("status"), t2 = observe("tracks"), t3 = observe("playbackLikelyToKeepUp");
    NotificationCount accessEntries(PlayerItemNewAccessLogEntryNotification, item.get());
    // The load delay counts from the item's own answer: the asset answers this later request for
    // every key the item needs after it, so once this answer reaches the main loop so has the item's.
    bool answered = false;
    item->asset()->loadValuesAsynchronouslyForKeys({"duration", "tracks", "playable"},
                                                   [&answered] { RunLoop::main().perform([&answered] { answered = true; }); });
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return answered; }));
    EXPECT_EQ(item->status(), PlayerItemStatus::Unknown);
    EXPECT_FALSE(item->duration().isValid());
    EXPECT_TRUE(item->loadedTimeRanges().empty());
    advance(2.0, 0.5);
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_EQ(item->duration(), MediaTime::make(100000, 1000));
    EXPECT_EQ(changes, (std::vector<std::string>{"tracks", "status", "playbackLikelyToKeepUp"}));
    EXPECT_EQ(item->tracks().size(), 2u);
    EXPECT_EQ(item->presentationSize(), std::make_pair(1280, 720));
    ASSERT_EQ(item->loadedTimeRanges().size(), 1u);
    EXPECT_DOUBLE_EQ(item->loadedTimeRanges()[0].endSeconds(), 100);
    EXPECT_EQ(accessEntries.count, 1);
    ASSERT_EQ(item->accessLog().size(), 1u);
    EXPECT_EQ(item->accessLog()[0]->valueForKey("URI").stringValue(), "http://127.0.0.1:9/a.mp4");
    EXPECT_EQ(item->accessLog()[0]->valueForKey("playbackType").stringValue(), "VOD");
}

// A process out of threads (its limit, or too little address space for a stack) cannot start an
// asset's read: whoever asked for its keys hears back that they failed, and the process goes on.
TEST_F(PlayerTest, AnAssetThatGetsNoThreadToReadFailsItsKeysAndAnswers) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // an answer that never comes ends the child instead of the run
            MediaScript script;
            script.facts = movieFacts();
            SimulatedMedia::script("http://127.0.0.1:9/nothread.mp4", script);
            auto asset = URLAsset::create("http://127.0.0.1:9/nothread.mp4");
            // A worker of the shared queues is there before threads run out: the answer needs no new one.
            std::promise<void> warm;
            platform::dispatch::DispatchQueue::global()->async([&warm] { warm.set_value(); });
            warm.get_future().wait();
            // Less room than one thread's stack takes.
            vorn::test::AddressSpaceLimit limit(2 << 20);
            auto answered = std::make_shared<std::promise<void>>();
            try {
                asset->loadValuesAsynchronouslyForKeys({"duration"}, [answered] { answered->set_value(); });
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            if (answered->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::_Exit(3);
            limit.lift();
            platform::ErrorPtr error;
            if (asset->statusOfValueForKey("duration", &error) != KeyValueStatus::Failed || !error) std::_Exit(4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerTest, APeriodicObserverTicksEveryIntervalWhilePlaying) {
    auto item = scriptedItem("b.mp4");
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    int ticks = 0;
    MediaTime last;
    auto observer = player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 30), nullptr, [&](MediaTime t) {
        ++ticks;
        last = t;
    });
    advance(1.0);
    EXPECT_EQ(ticks, 0) << "paused";
    player->play();
    advance(1.0);
    EXPECT_EQ(ticks, 30);
    EXPECT_NEAR(last.seconds(), 1.0, 0.002);
    player->setRate(2.0);
    advance(1.0);
    EXPECT_NEAR(player->currentTime().seconds(), 3.0, 0.002);
    player->removeTimeObserver(observer);
    advance(0.5);
    EXPECT_EQ(ticks, 60);
}

// An app keeps its audio player, observer and all, from launch on: while nothing plays, the
// observer must not wake the main loop at its interval.
TEST_F(PlayerTest, APeriodicObserverLeavesTheLoopAloneWhileNothingPlays) {
    auto idleRuns = [&](double seconds) {
        size_t ran = 0;
        for (int i = 0; i < int(seconds * 30); ++i) {
            clock->advance(1.0 / 30);
            ran += RunLoop::main().drain();
        }
        return ran;
    };
    auto player = Player::create();
    int ticks = 0;
    auto observer = player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 30), nullptr, [&](MediaTime) { ++ticks; });
    player->play();
    EXPECT_EQ(idleRuns(1.0), 0u) << "no item";
    player->pause();
    auto item = scriptedItem("b-idle.mp4");
    player->replaceCurrentItemWithPlayerItem(item);
    waitReady(item);
    RunLoop::main().drain();
    EXPECT_EQ(idleRuns(1.0), 0u) << "paused";
    player->play();
    advance(1.0);
    EXPECT_EQ(ticks, 30);
    player->pause();
    RunLoop::main().drain();
    EXPECT_EQ(idleRuns(1.0), 0u) << "paused again";
    player->play();
    advance(0.5);
    EXPECT_EQ(ticks, 45) << "playing again";
    player->removeTimeObserver(observer);
}

TEST_F(PlayerTest, APeriodicObserverHearsWhereASeekLandsEvenWhilePaused) {
    auto item = scriptedItem("b-seek.mp4");
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    std::vector<double> heard;
    auto observer =
        player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), nullptr, [&](MediaTime t) { heard.push_back(t.seconds()); });
    // A seek replaced by a later one is heard once, where the later one landed.
    player->seekToTime(MediaTime::make(30, 1));
    player->seekToTime(MediaTime::make(40, 1));
    RunLoop::main().drain();
    EXPECT_EQ(heard, std::vector<double>{40});
    advance(2.0);
    EXPECT_EQ(heard.size(), 1u) << "paused, time does not move";
    player->removeTimeObserver(observer);
    player->seekToTime(MediaTime::make(10, 1));
    RunLoop::main().drain();
    EXPECT_EQ(heard.size(), 1u) << "a removed observer hears nothing";
}

TEST_F(PlayerTest, APeriodicObserverMayRemoveItselfFromItsOwnBlock) {
    // What the block holds must outlive its own call, whether a tick or a seek runs it.
    for (bool bySeek : {false, true}) {
        SCOPED_TRACE(bySeek ? "seek" : "tick");
        auto item = scriptedItem(bySeek ? "b-self-seek.mp4" : "b-self-tick.mp4");
        auto player = Player::createWithPlayerItem(item);
        waitReady(item);
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        TimeObserverPtr observer;
        int calls = 0;
        bool heldAfterRemoval = false;
        observer = player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 30), nullptr, [&, held](MediaTime) {
            ++calls;
            player->removeTimeObserver(observer);
            heldAfterRemoval = !watch.expired();
            (void)held;
        });
        held.reset();
        if (bySeek) {
            player->seekToTime(MediaTime::make(5, 1));
            RunLoop::main().drain();
        } else {
            player->play();
            advance(0.1);
        }
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(heldAfterRemoval);
        advance(0.5);
        EXPECT_EQ(calls, 1) << "a removed observer hears nothing more";
    }
}

TEST_F(PlayerTest, AScriptedStallFreezesTimeAndAnnouncesBufferEmptyThenRecovers) {
    MediaScript script;
    script.stallAt = 5;
    script.stallDuration = 3;
    auto item = scriptedItem("c.mp4", script);
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    std::vector<bool> bufferEmpty;
    auto token =
        item->addObserverForKeyPath("playbackBufferEmpty", platform::runtime::KeyValueObservingOptionNew,
                                    [&](const auto&, const auto&, const platform::foundation::Dictionary& change) {
                                        bufferEmpty.push_back(change.objectForKey(platform::runtime::KeyValueChangeNewKey).boolValue());
                                    });
    NotificationCount stalls(PlayerItemPlaybackStalledNotification, item.get());
    NotificationCount rateChanges(TimebaseEffectiveRateChangedNotification, item.get());
    player->play();
    EXPECT_EQ(rateChanges.count, 1);
    advance(6.0, 0.25);  // the stall begins at 5 s and holds the position
    EXPECT_EQ(stalls.count, 1);
    EXPECT_EQ(bufferEmpty, std::vector<bool>{true});
    EXPECT_NEAR(player->currentTime().seconds(), 5.0, 1e-3);
    EXPECT_EQ(item->timebaseRate(), 0);
    EXPECT_FALSE(item->isPlaybackLikelyToKeepUp());
    advance(2.0, 0.25);
    EXPECT_EQ(bufferEmpty, (std::vector<bool>{true, false}));
    EXPECT_TRUE(item->isPlaybackLikelyToKeepUp());
    EXPECT_EQ(rateChanges.count, 3);
    advance(1.0, 0.25);
    EXPECT_NEAR(player->currentTime().seconds(), 6.0, 1e-3);
    EXPECT_EQ(item->accessLog().back()->valueForKey("numberOfStalls").intValue(), 1);
}

TEST_F(PlayerTest, AQueuePlayerMovesOnWhenAnItemEndsEarlyOrFails) {
    MediaScript early;
    early.endAt = 4;  // a 100 s item that stops at 4 s
    MediaScript failing;
    failing.failAt = 2;
    failing.failCode = -11819;
    auto first = scriptedItem("first.mp4", early);
    auto second = scriptedItem("second.mp4", failing);
    auto third = scriptedItem("third.mp4", {}, 10);
    auto player = QueuePlayer::createWithItems({first, second, third});
    waitReady(first);
    waitReady(second);
    waitReady(third);
    std::vector<PlayerItemPtr> currentItems;
    auto token = player->addObserverForKeyPath(
        "currentItem", 0, [&](const auto&, const auto&, const auto&) { currentItems.push_back(player->currentItem()); });
    NotificationCount ended(PlayerItemDidPlayToEndTimeNotification, first.get());
    NotificationCount failed(PlayerItemFailedToPlayToEndTimeNotification, second.get());
    NotificationCount errorEntries(PlayerItemNewErrorLogEntryNotification, second.get());
    player->play();
    advance(4.5, 0.5);
    EXPECT_EQ(ended.count, 1);
    EXPECT_EQ(player->currentItem(), second);
    advance(2.0, 0.5);
    EXPECT_EQ(failed.count, 1);
    EXPECT_EQ(errorEntries.count, 1);
    EXPECT_EQ(second->status(), PlayerItemStatus::Failed);
    ASSERT_NE(second->error(), nullptr);
    EXPECT_EQ(second->error()->code(), -11819);
    ASSERT_EQ(second->errorLog().size(), 1u);
    EXPECT_EQ(second->errorLog()[0]->valueForKey("errorStatusCode").intValue(), -11819);
    EXPECT_EQ(currentItems, (std::vector<PlayerItemPtr>{second, third}));
    advance(10.5, 0.5);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(currentItems.back(), nullptr);
}

TEST_F(PlayerTest, AQueuedItemThatFailedBeforeItsTurnLeavesWhenItsTurnComes) {
    MediaScript early;
    early.endAt = 2;
    MediaScript unreadable;
    unreadable.loadFailCode = -1100;
    auto first = scriptedItem("turn-first.mp4", early);
    auto broken = scriptedItem("turn-broken.mp4", unreadable);
    auto last = scriptedItem("turn-last.mp4", {}, 10);
    auto player = QueuePlayer::createWithItems({first, broken, last});
    waitReady(first);
    waitReady(broken);
    waitReady(last);
    ASSERT_EQ(broken->status(), PlayerItemStatus::Failed);
    std::vector<PlayerItemPtr> currentItems;
    auto token = player->addObserverForKeyPath(
        "currentItem", 0, [&](const auto&, const auto&, const auto&) { currentItems.push_back(player->currentItem()); });
    player->play();
    advance(2.5, 0.5);
    EXPECT_EQ(currentItems, (std::vector<PlayerItemPtr>{broken, last})) << "the failed item is current only to leave";
    EXPECT_EQ(player->items(), std::vector<PlayerItemPtr>{last});
    EXPECT_GT(player->currentTime().seconds(), 0.0) << "the next item plays on";

    auto alone = QueuePlayer::createWithItems({broken});
    EXPECT_EQ(alone->currentItem(), nullptr);
    EXPECT_TRUE(alone->items().empty());
}

TEST_F(PlayerTest, SeeksLandWhereAskedAndALaterSeekReplacesAnEarlierOne) {
    auto item = scriptedItem("d.mp4");
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    std::vector<bool> results;
    player->seekToTime(MediaTime::make(30000, 1000), [&](bool finished) { results.push_back(finished); });
    player->seekToTime(MediaTime::make(12345, 1000), MediaTime::zero(), MediaTime::zero(),
                       [&](bool finished) { results.push_back(finished); });
    RunLoop::main().drain();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(player->currentTime(), MediaTime::make(12345, 1000));
    ASSERT_TRUE(item->lastSeek());
    EXPECT_EQ(item->lastSeek()->toleranceBefore, MediaTime::zero());
    // Past the end and before the start are held to the media.
    player->seekToTime(MediaTime::make(500, 1));
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 100);
    player->seekToTime(MediaTime::make(-5, 1));
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0);
}

TEST_F(PlayerTest, LimitedBandwidthRunsDryAndWaitsForTheStartupBuffer) {
    MediaScript script;
    script.bandwidth = 0.5;  // half a media second per second
    script.startupBuffer = 2;
    auto item = scriptedItem("e.mp4", script);
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    EXPECT_FALSE(item->isPlaybackLikelyToKeepUp());
    advance(4.0, 0.5);  // 2 s loaded
    EXPECT_NEAR(item->loadedTimeRanges().at(0).endSeconds(), 2.0, 1e-3);
    player->play();
    // Plays at 1 with 0.5 coming in: dry after 4 more seconds, at 4 s of media.
    advance(4.5, 0.25);
    EXPECT_TRUE(item->isPlaybackBufferEmpty());
    EXPECT_NEAR(player->currentTime().seconds(), 4.0, 1e-3);
    advance(4.0, 0.25);  // 2 s ahead again
    EXPECT_FALSE(item->isPlaybackBufferEmpty());
    EXPECT_GT(player->currentTime().seconds(), 4.0);
}

TEST_F(PlayerTest, LiveMediaHasNoDurationAndAMovingWindow) {
    MediaScript script;
    script.live = true;
    script.liveWindow = 60;
    script.programStart = platform::foundation::Date(1'700'000'000);
    auto item = scriptedItem("live.m3u8", script);
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    EXPECT_TRUE(item->duration().isIndefinite());
    player->play();
    advance(10, 0.5);
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_NEAR(item->seekableTimeRanges()[0].endSeconds(), 70, 1e-3);
    EXPECT_NEAR(item->currentDate()->timeIntervalSince1970(), 1'700'000'070, 1e-3);
    std::vector<bool> results;
    player->seekToDate(platform::foundation::Date(1'700'000'020), [&](bool ok) { results.push_back(ok); });
    player->seekToDate(platform::foundation::Date(1'600'000'000), [&](bool ok) { results.push_back(ok); });
    RunLoop::main().drain();
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_NEAR(item->currentDate()->timeIntervalSince1970(), 1'700'000'020, 1e-3);
}

class RealMediaPlayerTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    }
    // Threads by name: pools grow on first use, so only the loader's name says whether one is left.
    static std::vector<std::string> threadNames() {
        std::vector<std::string> names;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (auto* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name)) names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }
    static size_t loaderThreads() {
        auto names = threadNames();
        return size_t(std::count(names.begin(), names.end(), "av.asset-loader"));
    }
};

TEST_F(RealMediaPlayerTest, TheFixtureMovieShowsItsFirstFrameAndItsSelectionGroups) {
    const auto& fixtures = vorn::test::MediaFixtures::shared();
    auto item = PlayerItem::create(URLAsset::create(vorn::test::MediaFixtures::fileURL(fixtures.movie())));
    auto player = QueuePlayer::createWithItems({item});
    auto layer = PlayerLayer::playerLayerWithPlayer(player);
    int readyChanges = 0;
    auto token = layer->addObserverForKeyPath("readyForDisplay", 0, [&](const auto&, const auto&, const auto&) { ++readyChanges; });
    EXPECT_FALSE(layer->isReadyForDisplay());
    waitReady(item);
    EXPECT_TRUE(layer->isReadyForDisplay());
    EXPECT_EQ(readyChanges, 1);
    EXPECT_NEAR(item->duration().seconds(), 10.0, 0.05);
    auto asset = item->asset();
    EXPECT_EQ(asset->availableMediaCharacteristicsWithMediaSelectionOptions(),
              (std::vector<std::string>{MediaCharacteristicAudible, MediaCharacteristicLegible}));
    auto audible = asset->mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicAudible);
    auto legible = asset->mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicLegible);
    ASSERT_TRUE(audible && legible);
    EXPECT_EQ(audible->options().size(), 3u);
    ASSERT_EQ(legible->options().size(), 1u);
    EXPECT_EQ(legible->options()[0]->extendedLanguageTag(), "eng");
    EXPECT_EQ(asset->tracksWithMediaType(MediaTypeAudio)[1]->formatDescriptions()[0].mediaSubType, "mp4a");
    // Choosing the second audio option leaves only its track enabled.
    item->selectMediaOptionInMediaSelectionGroup(audible->options()[1], audible);
    std::vector<bool> enabled;
    for (const auto& track : item->tracks()) {
        if (track->assetTrack()->mediaType() == MediaTypeAudio) enabled.push_back(track->isEnabled());
    }
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(item->selectedMediaOptionInMediaSelectionGroup(audible), audible->options()[1]);
}

TEST_F(RealMediaPlayerTest, MissingOrCutMediaFailsTheItemWithAnErrorLogEntry) {
    const auto& fixtures = vorn::test::MediaFixtures::shared();
    vorn::test::FakeMediaServer server;
    server.script("/missing.mp4", vorn::test::ScriptedAnswer(404, "", "text/plain"));
    vorn::test::ScriptedAnswer cut(200, vorn::test::MediaFixtures::read(fixtures.movie()), "video/mp4");
    cut.servesRanges = true;
    cut.dropAfterBytes = 5000;
    server.script("/cut.mp4", cut);
    for (const std::string path : {"/missing.mp4", "/cut.mp4"}) {
        SCOPED_TRACE(path);
        auto item = PlayerItem::create(URLAsset::create(server.baseURL() + path));
        NotificationCount errorEntries(PlayerItemNewErrorLogEntryNotification, item.get());
        waitReady(item);
        EXPECT_EQ(item->status(), PlayerItemStatus::Failed);
        ASSERT_NE(item->error(), nullptr);
        EXPECT_EQ(errorEntries.count, 1);
        ASSERT_EQ(item->errorLog().size(), 1u);
        EXPECT_EQ(item->errorLog()[0]->valueForKey("URI").stringValue(), server.baseURL() + path);
    }
}

TEST_F(RealMediaPlayerTest, AnEventPlaylistWithoutItsEndIsLiveAndDatedByItsSegments) {
    using vorn::test::MediaFixtures;
    const double first = MediaFixtures::eventProgramDateSeconds, edge = MediaFixtures::eventDuration;
    auto item = PlayerItem::create(URLAsset::create(MediaFixtures::fileURL(MediaFixtures::shared().eventPlaylist())));
    auto player = Player::createWithPlayerItem(item);
    NotificationCount ended(PlayerItemDidPlayToEndTimeNotification, item.get());
    waitReady(item);
    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_TRUE(item->duration().isIndefinite());
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_NEAR(item->seekableTimeRanges()[0].startSeconds(), 0, 1e-6);
    EXPECT_NEAR(item->seekableTimeRanges()[0].endSeconds(), edge, 0.15) << "the segments' durations summed";
    const double end = item->seekableTimeRanges()[0].endSeconds();
    EXPECT_NEAR(item->currentTime().seconds(), end, 1e-3) << "a live item starts at its edge";
    EXPECT_NEAR(item->currentDate()->timeIntervalSince1970(), first + end, 1e-3);

    std::vector<bool> results;
    player->seekToDate(platform::foundation::Date(first + 4), [&](bool ok) { results.push_back(ok); });
    player->seekToDate(platform::foundation::Date(first + end + 30), [&](bool ok) { results.push_back(ok); });
    RunLoop::main().drain();
    EXPECT_EQ(results, (std::vector<bool>{true, false})) << "a date past the edge is not in the stream";
    EXPECT_NEAR(item->currentTime().seconds(), 4, 1e-3);
    player->play();
    advance(2, 0.5);
    EXPECT_NEAR(item->currentDate()->timeIntervalSince1970(), first + 6, 1e-3);
    // Played into the edge it waits there for segments that are still to come.
    advance(end, 1);
    EXPECT_NEAR(item->currentTime().seconds(), end, 1e-3);
    EXPECT_EQ(ended.count, 0);
}

// A server's list may claim segments of any length: a time no media time can hold reads as
// beyond any position, never as one far before the start.
TEST_F(RealMediaPlayerTest, AnEventPlaylistClaimingMoreTimeThanATimeHoldsNeverReadsAsANegativeTime) {
    using vorn::test::MediaFixtures;
    // The lists go beside the test, not into the shared fixture set, which another user may
    // have made; they name the set's segments relative to themselves, as a local list does.
    const auto folder = std::filesystem::temp_directory_path() / ("vorn-claimed-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto segments = std::filesystem::relative(MediaFixtures::shared().eventPlaylist().parent_path(), folder);
    const auto segment = [&](int n) { return (segments / ("seg" + std::to_string(n) + ".ts")).string(); };
    for (const std::string claimed : {"1e300", "1e308"}) {
        SCOPED_TRACE(claimed);
        const auto list = folder / (claimed + ".m3u8");
        std::ofstream(list, std::ios::trunc) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:EVENT\n"
                                                "#EXT-X-PROGRAM-DATE-TIME:2026-03-01T20:29:50Z\n#EXTINF:2,\n"
                                             << segment(0) << "\n#EXTINF:" << claimed << ",\n"
                                             << segment(1) << "\n#EXTINF:" << claimed << ",\n"
                                             << segment(2) << "\n";
        auto item = PlayerItem::create(URLAsset::create(MediaFixtures::fileURL(list)));
        auto player = Player::createWithPlayerItem(item);
        waitReady(item);
        std::filesystem::remove(list);
        ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
        EXPECT_FALSE(item->currentTime().seconds() < 0) << item->currentTime().description();
        ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
        EXPECT_FALSE(item->seekableTimeRanges()[0].endSeconds() < 0) << item->seekableTimeRanges()[0].duration.description();
        ASSERT_TRUE(item->currentDate());
        EXPECT_TRUE(std::isfinite(item->currentDate()->timeIntervalSince1970())) << item->currentDate()->timeIntervalSince1970();
        player->seekToTime(MediaTime::make(1, 1));
        RunLoop::main().drain();
        EXPECT_NEAR(item->currentTime().seconds(), 1, 1e-3);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(RealMediaPlayerTest, AMasterPlaylistWhoseVariantHasNoEndIsLiveLikeTheVariant) {
    using vorn::test::MediaFixtures;
    const auto& fixtures = MediaFixtures::shared();
    auto masterText = [](const std::string& variant) {
        return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240\n" + variant + "\n";
    };
    // A local list names its variant relative to itself, one served names it below itself.
    const auto masterFile = std::filesystem::temp_directory_path() / ("vorn-master-" + std::to_string(getpid())) / "start.m3u8";
    std::filesystem::create_directories(masterFile.parent_path());
    std::ofstream(masterFile, std::ios::trunc) << masterText(std::filesystem::relative(fixtures.eventPlaylist(), masterFile.parent_path()));
    const std::string master = masterText("session/7/index.m3u8");
    vorn::test::FakeMediaServer server;
    server.script("/video/:/transcode/universal/start.m3u8", vorn::test::ScriptedAnswer(200, master, "application/vnd.apple.mpegurl"));
    for (const auto& entry : std::filesystem::directory_iterator(fixtures.eventPlaylist().parent_path())) {
        vorn::test::ScriptedAnswer answer(200, MediaFixtures::read(entry.path()), "application/octet-stream");
        answer.servesRanges = true;
        server.script("/video/:/transcode/universal/session/7/" + entry.path().filename().string(), answer);
    }
    const std::vector<std::string> urls = {MediaFixtures::fileURL(masterFile),
                                           server.baseURL() + "/video/:/transcode/universal/start.m3u8?session=7&X-Vorn-Token=t"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto item = PlayerItem::create(URLAsset::create(url));
        auto player = Player::createWithPlayerItem(item);
        NotificationCount ended(PlayerItemDidPlayToEndTimeNotification, item.get());
        waitReady(item);
        ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
        EXPECT_TRUE(item->duration().isIndefinite());
        ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
        EXPECT_NEAR(item->seekableTimeRanges()[0].endSeconds(), MediaFixtures::eventDuration, 0.15);
        EXPECT_TRUE(item->currentDate());
        player->seekToTime(MediaTime::make(2, 1));
        player->play();
        advance(3, 0.5);
        EXPECT_NEAR(item->currentTime().seconds(), 5, 1e-3);
        EXPECT_EQ(ended.count, 0);
    }
    std::filesystem::remove_all(masterFile.parent_path());
}

TEST_F(RealMediaPlayerTest, TheSoundOutputLetsGoOfTheMediaOfAnItemItHasPlayed) {
    const auto file = std::filesystem::canonical(vorn::test::MediaFixtures::shared().part1());
    auto descriptorsOnFile = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            count += std::filesystem::read_symlink(entry.path(), error) == file;
        }
        return count;
    };
    auto output = AudioOutput::shared();
    auto player = QueuePlayer::create();
    output->attachPlayer(player);
    output->resetTap();
    auto item = PlayerItem::create(URLAsset::create(vorn::test::MediaFixtures::fileURL(file)));
    waitReady(item);
    player->insertItemAfterItem(item, nullptr);
    player->play();
    advance(4.5, 0.25);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return output->isSettled(); }));
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return descriptorsOnFile() == 0; })) << "the decoder's read of the file is over";
    output->attachPlayer(nullptr);
    output->resetTap();
}

// Two MP3 files joined end to end, a stereo one and then a mono one: the sound changes its
// channels on the way, and the output plays all of it.
TEST_F(RealMediaPlayerTest, TheSoundOutputPlaysATrackWhoseChannelsChangeOnTheWay) {
    using vorn::test::MediaFixtures;
    const auto folder = std::filesystem::temp_directory_path() / ("vorn-channels-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string joined;
    for (const auto& [channels, seconds] : {std::pair{2, 1}, std::pair{1, 2}}) {
        const auto part = folder / ("part" + std::to_string(channels) + ".mp3");
        MediaFixtures::run("-f lavfi -i sine=duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) +
                           " -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0" + MediaFixtures::exactFlags() + "'" + part.string() +
                           "'");
        joined += MediaFixtures::read(part);
    }
    std::ofstream(folder / "joined.mp3", std::ios::binary) << joined;
    auto output = AudioOutput::shared();
    auto player = QueuePlayer::create();
    output->attachPlayer(player);
    output->resetTap();
    auto item = PlayerItem::create(URLAsset::create(MediaFixtures::fileURL(folder / "joined.mp3")));
    waitReady(item);
    player->insertItemAfterItem(item, nullptr);
    player->play();
    advance(4.5, 0.25);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return output->isSettled(); }));
    const auto records = output->tapRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].decoded);
    EXPECT_NEAR(double(records[0].sampleCount), 3.0 * AudioOutput::sampleRate, 0.1 * AudioOutput::sampleRate);
    output->attachPlayer(nullptr);
    output->resetTap();
    std::filesystem::remove_all(folder);
}

// The tap keeps a record of every item played for as long as the app runs; the thread that
// decoded an item's sound goes when its work is done.
// A process out of threads when an item's sound is to be decoded: the item plays on, its sound
// counted as one that could not be decoded, and the process goes on.
TEST_F(RealMediaPlayerTest, TheSoundOutputPlaysOnWhenNoThreadCanDecodeAnItem) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    const auto url = vorn::test::MediaFixtures::fileURL(vorn::test::MediaFixtures::shared().part1());
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a play that never ends ends the child instead of the run
            auto output = AudioOutput::shared();
            auto player = QueuePlayer::create();
            output->attachPlayer(player);
            output->resetTap();
            auto item = PlayerItem::create(URLAsset::create(url));
            waitReady(item);
            // Less room than one thread's stack takes.
            vorn::test::AddressSpaceLimit limit(2 << 20);
            try {
                player->insertItemAfterItem(item, nullptr);
                player->play();
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            limit.lift();
            advance(4.5, 0.25);
            if (player->currentItem() != nullptr) std::_Exit(3);
            auto records = output->tapRecords();
            std::_Exit(records.size() == 1 && !records[0].decoded ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RealMediaPlayerTest, TheSoundOutputKeepsNoThreadOfTheItemsItHasPlayed) {
    // Threads' stacks, as mappings of the size a new thread's stack has.
    auto threadStacks = [] {
        pthread_attr_t attributes;
        size_t stackSize = 0;
        if (pthread_getattr_default_np(&attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stackSize);
            pthread_attr_destroy(&attributes);
        }
        std::ifstream maps("/proc/self/maps");
        size_t count = 0;
        for (std::string line; std::getline(maps, line);) {
            unsigned long from = 0, to = 0;
            char permissions[5] = {};
            if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 && std::string(permissions) == "rw-p" &&
                to - from == stackSize)
                ++count;
        }
        return count;
    };
    const auto url = vorn::test::MediaFixtures::fileURL(vorn::test::MediaFixtures::shared().part1());
    auto output = AudioOutput::shared();
    auto player = QueuePlayer::create();
    output->attachPlayer(player);
    output->resetTap();
    std::vector<size_t> stacks;
    for (int played = 0; played < 8; ++played) {
        auto item = PlayerItem::create(URLAsset::create(url));
        waitReady(item);
        player->insertItemAfterItem(item, nullptr);
        player->play();
        advance(4.5, 0.25);
        ASSERT_EQ(player->currentItem(), nullptr);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return output->isSettled(); }));
        stacks.push_back(threadStacks());
    }
    EXPECT_EQ(output->tapRecords().size(), 8u);
    EXPECT_LE(stacks.back(), stacks.front() + 1) << "a thread of each item played stays";
    output->attachPlayer(nullptr);
    output->resetTap();
}

// A process out of threads once a real-time item's media was read: the item fails with an error
// instead of waiting for a read that never starts, and the process goes on.
TEST_F(RealMediaPlayerTest, ARealTimeItemThatGetsNoThreadToReadOnFails) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    auto url = vorn::test::MediaFixtures::fileURL(vorn::test::MediaFixtures::shared().movie());
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // an item that never settles ends the child instead of the run
            MediaScript script;
            script.realTime = true;
            SimulatedMedia::script(url, script);
            auto item = PlayerItem::create(URLAsset::create(url));
            auto player = Player::createWithPlayerItem(item);
            // The asset's read is over; the item hears of it on the main loop, where it starts reading on.
            // Waited for off the main loop, so the item has not heard yet; a busy machine may take
            // its time over the read, which only the alarm above bounds.
            std::promise<void> read;
            item->asset()->loadValuesAsynchronouslyForKeys({"duration"}, [&read] { read.set_value(); });
            read.get_future().wait();
            if (item->asset()->statusOfValueForKey("duration") != KeyValueStatus::Loaded) std::_Exit(5);
            // Less room than one thread's stack takes.
            vorn::test::AddressSpaceLimit limit(2 << 20);
            try {
                if (!vorn::test::pumpUntil([&] { return item->status() != PlayerItemStatus::Unknown; })) std::_Exit(3);
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            limit.lift();
            bool failed = vorn::test::pumpUntil([&] { return item->status() == PlayerItemStatus::Failed; });
            std::_Exit(failed && item->error() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RealMediaPlayerTest, ARealTimeItemReadsAheadAsFarAsItsForwardBufferAndFromWhereItSeeks) {
    auto url = vorn::test::MediaFixtures::fileURL(vorn::test::MediaFixtures::shared().movie());
    MediaScript script;
    script.realTime = true;
    SimulatedMedia::script(url, script);
    auto item = PlayerItem::create(URLAsset::create(url));
    item->setPreferredForwardBufferDuration(3);
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    auto loaded = [&] {
        auto ranges = item->loadedTimeRanges();
        return ranges.empty() ? std::pair{-1.0, -1.0} : std::pair{ranges[0].startSeconds(), ranges[0].endSeconds()};
    };
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return loaded().second >= 3 && item->isPlaybackLikelyToKeepUp(); }));
    EXPECT_LT(loaded().second, 4);  // held there while the clock stands still
    EXPECT_FALSE(item->isPlaybackBufferFull());
    // Playing moves the window along with the position (the reader catching up after each second,
    // so that playing never runs into the end of what was read).
    player->play();
    for (int second = 1; second <= 4; ++second) {
        advance(1.0, 0.5);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return loaded().second >= second + 3; })) << second;
    }
    EXPECT_NEAR(player->currentTime().seconds(), 4.0, 1e-3);
    EXPECT_LT(loaded().second, 8);
    EXPECT_FALSE(item->isPlaybackBufferEmpty());
    // A seek past what was read reads on from there, here to the end.
    player->pause();
    player->seekToTime(MediaTime::make(8500, 1000), MediaTime::zero(), MediaTime::zero());
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return item->isPlaybackBufferFull(); }));
    EXPECT_DOUBLE_EQ(loaded().first, 8.5);
    EXPECT_NEAR(loaded().second, 10.0, 0.05);
}

TEST_F(RealMediaPlayerTest, DestroyingAPlayerMidProbeReturnsAtOnceAndLeavesNoThread) {
    vorn::test::FakeMediaServer server;
    vorn::test::ScriptedAnswer slow(200, "never sent", "video/mp4");
    slow.delaySeconds = 30;
    server.script("/slow.mp4", slow);
    size_t before = loaderThreads();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto item = PlayerItem::create(URLAsset::create(server.baseURL() + "/slow.mp4"));
        auto player = QueuePlayer::createWithItems({item});
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return server.requestCount() >= size_t(round + 1); }));
        auto start = std::chrono::steady_clock::now();
        player.reset();
        item.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // The joined loader leaves the process's task list a moment after it has ended.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return loaderThreads() <= before; }))
        << loaderThreads() << " loader threads, " << before << " before";
}

}  // namespace

// A player that plays in the playback category keeps the app running in the background; paused,
// let go of, or in another category it does not.
TEST_F(PlayerTest, PlayingInThePlaybackCategoryKeepsTheAppRunningInTheBackground) {
    auto app = platform::foundation::Application::sharedApplication();
    auto session = AudioSession::sharedInstance();
    const auto category = session->category();
    app->enterBackground();
    const auto unlimited = platform::foundation::Application::kBackgroundTimeUnlimited;
    auto item = scriptedItem("c.mp4");
    auto player = Player::createWithPlayerItem(item);
    waitReady(item);
    for (const auto& [name, keeps] : {std::pair{AudioSessionCategoryPlayback, true}, std::pair{AudioSessionCategoryAmbient, false}}) {
        ASSERT_TRUE(session->setCategory(name));
        player->play();
        EXPECT_EQ(app->backgroundTimeRemaining() == unlimited, keeps) << name;
        player->pause();
        EXPECT_LT(app->backgroundTimeRemaining(), unlimited) << name;
    }
    ASSERT_TRUE(session->setCategory(AudioSessionCategoryPlayback));
    player->play();
    EXPECT_EQ(app->backgroundTimeRemaining(), unlimited);
    player.reset();
    EXPECT_LT(app->backgroundTimeRemaining(), unlimited);
    app->enterForeground();
    session->setCategory(category);
}
