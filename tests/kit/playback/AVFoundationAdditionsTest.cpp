/*
 * Checks the vnk_ playback helpers against simulated media, from durations, loaded ranges and
 * seeks to key loading, log descriptions and rate observation. Most tests follow one path: a
 * script is registered under a URL, an item is created from that same URL, and the main loop is
 * pumped until the item's status is known. The scripts are shared by the whole process, so the
 * fixture empties them around each test. Time comes from a manual clock that the tests advance
 * themselves, and handlers meant for the main thread run when the loop is pumped or drained.
 */
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

using namespace platform::av;
using platform::dispatch::ManualClock;
using platform::dispatch::RunLoop;
using vorn::test::pumpUntil;

namespace {

class AVFoundationAdditionsTest : public ::testing::Test {
protected:
    // Scripts are registered through static calls and would outlive the test, so they are cleared
    // on both sides: none leaks in from an earlier test or out to a later one.
    void SetUp() override { SimulatedMedia::removeAllScripts(); }
    void TearDown() override { SimulatedMedia::removeAllScripts(); }

    // A script with neither facts nor a failure code gets a default of 100 seconds and one video
    // track. A script that sets just a delay or the live fields therefore still describes loadable
    // media, while one with a failure code is passed on unchanged.
    PlayerItemPtr item(const std::string& name, MediaScript script = {}) {
        if (!script.facts && !script.loadFailCode) {
            MediaFacts facts;
            facts.duration = 100;
            TrackFacts video;
            video.mediaType = MediaTypeVideo;
            facts.tracks = {video};
            script.facts = facts;
        }
        auto url = "http://127.0.0.1:9/" + name;
        // The script goes in before the asset exists and under the identical URL string, which is
        // what ties the two together.
        SimulatedMedia::script(url, script);
        return PlayerItem::create(URLAsset::create(url));
    }
    // Returns on any status but Unknown, so a failed item ends the wait as well as a ready one.
    void waitForStatus(const PlayerItemPtr& item) {
        ASSERT_TRUE(pumpUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Has to stay declared after clock: members are initialised in declaration order, and this one
    // is built from the other.
    platform::dispatch::ScopedClock scopedClock{clock};
};

TEST_F(AVFoundationAdditionsTest, DurationNeverBlocksAndIsZeroUnlessKnown) {
    MediaScript delayed;
    delayed.loadDelay = 10;
    MediaScript live;
    live.live = true;
    live.liveWindow = 30;
    struct Case {
        std::string name;
        PlayerItemPtr item;
        // Kept apart from seconds because of the live row: an indefinite duration is a valid time,
        // yet it has no length to report and reads as 0 seconds.
        bool valid;
        double seconds;
    };
    auto ready = item("ready.mp4");
    auto liveItem = item("live.m3u8", live);
    waitForStatus(ready);
    waitForStatus(liveItem);
    // The slow item is created here, after both waits. Nothing pumps the loop between its creation
    // and the checks, so it is still not ready when its duration is asked for.
    std::vector<Case> cases = {
        {"not ready yet", item("slow.mp4", delayed), false, 0},
        {"no asset", PlayerItem::create(nullptr), false, 0},
        {"no item", nullptr, false, 0},
        {"live", liveItem, true, 0},
        {"ready", ready, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vnk_duration(c.item).isValid(), c.valid);
        EXPECT_EQ(vnk_durationTimeInterval(c.item), c.seconds);
    }
    EXPECT_TRUE(vnk_duration(liveItem).isIndefinite());
}

TEST_F(AVFoundationAdditionsTest, SecondsLoadedAheadCountFromTheCurrentTimeInsideALoadedRange) {
    MediaScript script;
    // Together with the 20 seconds the clock advances below, this loads the media up to 20. From a
    // current time of 5 that leaves 20 - 5 = 15 seconds ahead.
    script.bandwidth = 1;
    auto it = item("ranges.mp4", script);
    auto player = Player::createWithPlayerItem(it);
    EXPECT_TRUE(vnk_loadedTimeRanges(it).empty()) << "not ready";
    waitForStatus(it);
    clock->advance(20.0);
    RunLoop::main().drain();
    // The target lies inside the loaded part, so what was loaded is kept and the count starts from
    // the new time, not from zero.
    vnk_seekToSeconds(player, 5);
    EXPECT_TRUE(vnk_isCurrentTimeLoaded(it));
    EXPECT_NEAR(vnk_secondsLoadedAhead(it), 15, 1e-3);
    EXPECT_DOUBLE_EQ(vnk_currentTimeTimeInterval(it), 5);
    // A seek past what is loaded starts loading there: nothing is loaded at the new time yet.
    vnk_seekToSeconds(player, 50);
    EXPECT_FALSE(vnk_isCurrentTimeLoaded(it));
    EXPECT_EQ(vnk_secondsLoadedAhead(it), 0);
    EXPECT_FALSE(vnk_loadedTimeRangeContainingCurrentTime(it));
}

TEST_F(AVFoundationAdditionsTest, SeeksAreExactAtMilliseconds) {
    auto it = item("seek.mp4");
    auto player = Player::createWithPlayerItem(it);
    waitForStatus(it);
    // Milliseconds are cut off, not rounded: 12.3456 gives 12345.6 and so 12345, where rounding
    // would give 12346. In the same way 0.0009 becomes 0, and 99.9999 stays below the item's end
    // at 100.
    for (auto [seconds, value] : std::vector<std::pair<double, int64_t>>{{12.3456, 12345}, {0.0009, 0}, {99.9999, 99999}}) {
        vnk_seekToSeconds(player, seconds);
        ASSERT_TRUE(it->lastSeek());
        EXPECT_EQ(it->lastSeek()->time.value, value);
        EXPECT_EQ(it->lastSeek()->time.timescale, 1000);
        // Zero tolerance on both sides asks for exactly this time, leaving no room to settle on a
        // nearby one.
        EXPECT_EQ(it->lastSeek()->toleranceBefore, MediaTime::zero());
        EXPECT_EQ(it->lastSeek()->toleranceAfter, MediaTime::zero());
    }
    // A position from a peer or a server answer may be any number: one past every time is no
    // seek at all, one past the range of milliseconds stays on its own side of zero.
    vnk_seekToSeconds(player, 7);
    // The seek to 7 left 7000 as the last recorded value. If infinity or NaN reached the item as a
    // seek, that value would be replaced.
    for (double seconds : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        vnk_seekToSeconds(player, seconds);
        EXPECT_EQ(it->lastSeek()->time.value, 7000) << seconds;
    }
    // Times 1000 these are far beyond what a 64-bit integer holds, so the exact value is left open
    // and just the sign is compared.
    for (double seconds : {1e300, -1e300}) {
        vnk_seekToSeconds(player, seconds);
        EXPECT_EQ(it->lastSeek()->time.value > 0, seconds > 0) << seconds;
    }
    vnk_seekToSeconds(nullptr, 1);  // nothing to seek
    vnk_setAutomaticallyWaitsToMinimizeStalling(player, false);
    EXPECT_FALSE(vnk_automaticallyWaitsToMinimizeStalling(player));
    vnk_playImmediately(player);
    EXPECT_EQ(player->rate(), 1.0);
    // The helper is handed the item, yet has to report the rate of the player that holds it.
    EXPECT_EQ(vnk_rate(it), 1.0);
}

TEST_F(AVFoundationAdditionsTest, KeyLoadingAnswersAtOnceOnMainOrWithAnErrorOnTheLoader) {
    auto loaded = item("keys.mp4");
    // Loading: the answer comes later, on the main queue.
    bool answered = false;
    bool onMain = false;
    vnk_loadValuesAsynchronouslyForKeys(loaded->asset(), {"duration", "tracks"}, [&](const platform::ErrorPtr& error) {
        EXPECT_EQ(error, nullptr);
        answered = true;
        onMain = platform::runtime::Runtime::isMainThread();
    });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_TRUE(onMain);
    // Already loaded: before the call returns.
    answered = false;
    // There is no pumping between this call and the check, so the handler must have run inside the
    // call itself.
    vnk_loadValuesAsynchronouslyForKeys(loaded->asset(), {"duration"}, [&](const platform::ErrorPtr&) { answered = true; });
    EXPECT_TRUE(answered);

    MediaScript failing;
    // Having a failure code keeps item() from adding its default facts, so the load really fails.
    failing.loadFailCode = -1100;
    auto broken = item("broken.mp4", failing);
    vorn::test::LogCapture log;
    std::atomic<bool> failed{false};
    // Starts as true so that the check below can pass only if the handler ran and wrote false.
    std::atomic<bool> failedOnMain{true};
    platform::ErrorPtr error;
    vnk_loadValuesAsynchronouslyForKeys(broken->asset(), {"duration", "tracks"}, [&](const platform::ErrorPtr& e) {
        error = e;
        failedOnMain = platform::runtime::Runtime::isMainThread();
        // Must be the last write. The handler runs on another thread, and error is a plain pointer
        // that the test reads once it has seen this atomic flag set.
        failed = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return failed.load(); }));
    EXPECT_FALSE(failedOnMain);
    ASSERT_NE(error, nullptr);
    // The caller sees the helper's own domain and code, not the -1100 from the script. The message
    // names the keys in the order they were asked for.
    EXPECT_EQ(error->domain(), "AVAsset+VNKAdditionsErrorDomain");
    EXPECT_EQ(error->code(), 1000);
    EXPECT_EQ(error->localizedDescription(), "Couldn't load values for keys <duration, tracks> in asset " + broken->asset()->description());
    // Two keys were requested and the log reports each one separately, hence two of both lines.
    EXPECT_EQ(log.count("Unexpected problem loading '"), 2u);
    EXPECT_EQ(log.count("Key status: 3"), 2u);
}

// Media that cannot be had still answers: a caller waiting for the keys is never left waiting.
TEST_F(AVFoundationAdditionsTest, KeysOfMissingMediaAnswerWithAnError) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("vorn-av-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto gone = folder / "gone.mp4";
    { std::ofstream(gone) << "soon gone"; }
    auto goneAsset = URLAsset::create("file://" + gone.string());
    // Removed after the asset was created but before its keys are requested, so the load itself is
    // what meets the missing file.
    std::filesystem::remove_all(folder);
    // A listener that takes the connection and never answers keeps the read going.
    uint16_t silentPort = 0;
    const int silent = vorn::test::loopbackListener(silentPort, 4);
    ASSERT_GE(silent, 0);
    auto silentURL = "http://127.0.0.1:" + std::to_string(silentPort) + "/slow.mp4";

    struct Case {
        std::string name;
        URLAssetPtr asset;
        bool dropWhileLoading;
    };
    std::vector<Case> cases = {
        {"file gone", goneAsset, false},
        {"nothing listening", URLAsset::create("http://127.0.0.1:" + std::to_string(vorn::test::closedPort()) + "/x.mp4"), false},
        {"asset dropped while loading", URLAsset::create(silentURL), true},
        {"no asset", nullptr, false},
    };
    // Taken by reference, because resetting the asset of a copy would leave the table's own
    // reference alive.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Owned jointly with the handler, so an answer that comes after a failed assertion has
        // left the loop still writes to live memory.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto error = std::make_shared<platform::ErrorPtr>();
        vnk_loadValuesAsynchronouslyForKeys(c.asset, {"duration", "tracks"}, [answered, error](const platform::ErrorPtr& e) {
            *error = e;
            *answered = true;
        });
        // The table held the test's last reference to this asset, so the load loses its asset
        // midway and must still answer.
        if (c.dropWhileLoading) c.asset.reset();
        ASSERT_TRUE(pumpUntil([&] { return answered->load(); }));
        ASSERT_NE(*error, nullptr);
        EXPECT_EQ((*error)->domain(), "AVAsset+VNKAdditionsErrorDomain");
        EXPECT_EQ((*error)->code(), 1000);
    }
    ::close(silent);
}

TEST_F(AVFoundationAdditionsTest, LogDescriptionsListTheirKeysInOrderWithSecretsRedacted) {
    auto event = std::make_shared<PlayerItemErrorLogEvent>();
    event->setValueForKey(
        platform::foundation::Value("http://10.0.0.5:32400/video/start.m3u8?X-Vorn-Token=abc&token=def&auth_token=ghi&offset=5"), "URI");
    event->setValueForKey(platform::foundation::Value(int64_t(-12660)), "errorStatusCode");
    event->setValueForKey(platform::foundation::Value("CoreMediaErrorDomain"), "errorDomain");
    auto text = vnk_logDescription(*event);
    // A pattern is needed because the object's address differs from run to run. Fields that were
    // not set are still listed, as (null), and offset=5 shows that ordinary query parameters
    // survive the redaction.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("<PlayerItemErrorLogEvent:0x[0-9a-f]+ date=\\(null\\) "
                         "URI=http://10\\.0\\.0\\.5:32400/video/start\\.m3u8\\?X-Vorn-Token=xxxxx&token=xxxxx&auth_token=xxxxx&offset=5 "
                         "serverAddress=\\(null\\) playbackSessionID=\\(null\\) errorStatusCode=-12660 "
                         "errorDomain=CoreMediaErrorDomain errorComment=\\(null\\)>")))
        << text;

    // An access log entry of a real item, whose URI carries a token.
    auto url = "http://127.0.0.1:9/library/parts/1/file.mp4?X-Vorn-Token=secret";
    MediaScript script;
    script.facts = MediaFacts{};
    script.facts->duration = 10;
    SimulatedMedia::script(url, script);
    auto it = PlayerItem::create(URLAsset::create(url));
    waitForStatus(it);
    ASSERT_EQ(it->accessLog().size(), 1u);
    auto access = vnk_logDescription(*it->accessLog()[0]);
    EXPECT_EQ(access.find("secret"), std::string::npos) << access;
    std::vector<std::string> keys;
    // A key counts only when a space precedes it, so parameters inside the URI, which follow ? or
    // &, are not collected.
    std::regex pair(" ([A-Za-z]+)=");
    for (auto m = std::sregex_iterator(access.begin(), access.end(), pair); m != std::sregex_iterator(); ++m) keys.push_back((*m)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"numberOfMediaRequests",
                                              "playbackStartDate",
                                              "URI",
                                              "serverAddress",
                                              "numberOfServerAddressChanges",
                                              "playbackSessionID",
                                              "playbackStartOffset",
                                              "segmentsDownloadedDuration",
                                              "durationWatched",
                                              "numberOfStalls",
                                              "numberOfBytesTransferred",
                                              "transferDuration",
                                              "observedBitrate",
                                              "indicatedBitrate",
                                              "numberOfDroppedVideoFrames",
                                              "startupTime",
                                              "downloadOverdue",
                                              "observedMaxBitrate",
                                              "observedMinBitrate",
                                              "observedBitrateStandardDeviation",
                                              "playbackType",
                                              "mediaRequestsWWAN",
                                              "switchBitrate"}));
}

TEST_F(AVFoundationAdditionsTest, EffectiveRateChangesReachTheHandlerOnMainWhileThePlayerLives) {
    auto it = item("rate.mp4");
    auto player = Player::createWithPlayerItem(it);
    waitForStatus(it);
    int calls = 0;
    vnk_observeEffectiveRateChangesWithHandler(player, [&] { ++calls; });
    // A null handler must be accepted and leave the first observation as it is: the counts below
    // still rise by one for each change.
    vnk_observeEffectiveRateChangesWithHandler(player, nullptr);
    player->play();
    EXPECT_EQ(calls, 0) << "asynchronous";
    RunLoop::main().drain();
    EXPECT_EQ(calls, 1);
    player->pause();
    RunLoop::main().drain();
    EXPECT_EQ(calls, 2);
    player.reset();
    RunLoop::main().drain();
    // Releasing a playing or paused player may itself deliver a change, so the baseline is read
    // here, not assumed to be 2.
    int afterRelease = calls;
    // The observation ended with the player: another player's changes reach nobody.
    auto other = Player::createWithPlayerItem(it);
    other->play();
    RunLoop::main().drain();
    EXPECT_EQ(calls, afterRelease);
}

}  // namespace
