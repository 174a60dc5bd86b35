// The player wrappers on the media stand-in and the manual clock: the queue player's delegate
// sequences, the proxy's pause and resume reports, auto-resume after a stall, and the access-log
// lines.

#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/engines/VNKAVPlayerAutoResumeController.h"
#include "kit/playback/engines/VNKAVPlayerItemAccessLogController.h"
#include "kit/playback/engines/VNKAVPlayerProxy.h"
#include "kit/playback/engines/VNKAVQueuePlayer.h"
#include "platform/base/Clock.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using namespace platform::av;
using platform::dispatch::RunLoop;

// Scripts, the main run loop and the log facility are shared by the whole process, so this base
// fixture resets them around a test. The manual clock is in force for as long as the fixture
// lives.
class AVWrappersTest : public ::testing::Test {
protected:
    AVWrappersTest() { SimulatedMedia::removeAllScripts(); }
    // This body runs after a derived fixture's members are gone but before the clock members below
    // go. Work still queued is dropped here, so it can't run in the next test. Verbose logging is
    // switched off because some tests turn it on and leave it on.
    ~AVWrappersTest() override {
        SimulatedMedia::removeAllScripts();
        RunLoop::main().discardPending();
        platform::log::LogFacility::shared().setVerbose(false);
    }

    // A 100 s video item that needs no file or network; the URL's query carries a token.
    PlayerItemPtr item(const std::string& name, MediaScript script = {}) {
        // The default facts are filled in only when the script has neither facts nor a load error.
        // A script that sets just a bandwidth still gets the 100 s video, while one with load
        // error 404 stays without facts.
        if (!script.facts && !script.loadFailCode) {
            MediaFacts facts;
            facts.duration = 100;
            TrackFacts video;
            video.mediaType = MediaTypeVideo;
            video.bitRate = 2000000;
            facts.tracks = {video};
            script.facts = facts;
        }
        // The script and the asset must use the same URL string, since that string is what ties
        // them together. The log tests search the captured lines for the token and expect to find
        // none.
        auto url = "http://127.0.0.1:9/" + name + "?X-Vorn-Token=secret-token";
        SimulatedMedia::script(url, script);
        return PlayerItem::create(URLAsset::create(url));
    }
    void drain() {
        // One pass can queue work for the next, so the loop repeats until a pass reports nothing
        // run. The limit of ten passes keeps work that requeues itself from hanging the test.
        for (int i = 0; i < 10 && RunLoop::main().drain() > 0; ++i) {
        }
    }

    // The clock must be declared before the scoped clock: members are initialised in the order of
    // their declaration, and the scoped clock takes this pointer in its initialiser.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
};

// Writes down every call with the names of the items it names.
struct RecordingQueueDelegate : VNKAVQueuePlayerDelegate {
    // The keys are raw pointers, so a test has to hold its items for as long as it compares names.
    std::map<const PlayerItem*, std::string> names;
    std::vector<std::string> calls;
    // A null item reads "nil". An item the test never named reads as an empty text, because the
    // map lookup adds a blank entry for it.
    std::string name(const PlayerItemPtr& item) { return item ? names[item.get()] : "nil"; }
    void avQueuePlayerCurrentItemDidChangeToFrom(VNKAVQueuePlayer&, const PlayerItemPtr& to, const PlayerItemPtr& from) override {
        calls.push_back("changed " + name(to) + " from " + name(from));
    }
    void avQueuePlayerStatusDidChange(VNKAVQueuePlayer&) override { calls.push_back("status"); }
    void avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer&) override { calls.push_back("stall"); }
    void avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer&) override { calls.push_back("keep up"); }
    void avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer&, const PlayerItemPtr& item) override {
        calls.push_back("failed " + name(item));
    }
    void avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer&, const PlayerItemPtr& item) override { calls.push_back("start " + name(item)); }
    void avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer&, const PlayerItemPtr& item) override {
        calls.push_back("end " + name(item));
    }
    void avQueuePlayerDidFinishPlayingQueue(VNKAVQueuePlayer&) override { calls.push_back("finished queue"); }
    // The calls without the status and keep-up signals of items becoming ready.
    std::vector<std::string> itemCalls() const {
        // Stalls stay in the list. Leaving out the two readiness signals lets a test compare the
        // exact order of starts, ends and item changes whatever the loading does in between.
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c != "status" && c != "keep up") out.push_back(c);
        return out;
    }
};

TEST_F(AVWrappersTest, QueuePlayerReportsStartsEndsAndTheEndOfTheQueue) {
    auto player = VNKAVQueuePlayer::create();
    auto delegate = std::make_shared<RecordingQueueDelegate>();
    player->setDelegate(delegate);
    auto a = item("a.mp4"), b = item("b.mp4");
    // The names must be set before the items are added, because the delegate turns items into text
    // at the moment a call arrives.
    delegate->names = {{a.get(), "a"}, {b.get(), "b"}};

    // The first item placed in an empty queue starts, with no old item.
    player->addItemsFromArray({a, b});
    // Nothing pumps the run loop between adding and checking, so both calls are made inside
    // addItemsFromArray, the start before the change.
    EXPECT_EQ(delegate->itemCalls(), (std::vector<std::string>{"start a", "changed a from nil"}));
    // Four observers are registered while an item is current. The count falls to 0 further down
    // when the queue runs empty, which shows that observing ends with the last item.
    EXPECT_EQ(player->observerCount(), 4u);
    ASSERT_TRUE(player->currentItemAccessLogController());
    EXPECT_EQ(player->currentItemAccessLogController()->item(), a);

    // Ready: likely to keep up, then the status.
    ASSERT_TRUE(pumpUntil([&] { return a->status() == PlayerItemStatus::ReadyToPlay; }));
    EXPECT_NE(std::find(delegate->calls.begin(), delegate->calls.end(), "keep up"), delegate->calls.end());
    EXPECT_EQ(delegate->calls.back(), "status");

    // Skipping an item that still plays reports it as played to its end; the last leaving ends the queue.
    delegate->calls.clear();
    // The first skip goes from a to b and gives end, start, changed. The second goes from b to
    // nothing, so "finished queue" takes the place of a start. Item b is reported as ended
    // although the test never waited for it to become ready.
    player->advanceToNextItem();
    player->advanceToNextItem();
    EXPECT_EQ(delegate->itemCalls(),
              (std::vector<std::string>{"end a", "start b", "changed b from a", "end b", "finished queue", "changed nil from b"}));
    EXPECT_EQ(player->observerCount(), 0u);
    EXPECT_FALSE(player->currentItemAccessLogController());
}

// A failed item is reported as failed and not also as ended, and the player moves on by itself:
// the test never calls advanceToNextItem.
TEST_F(AVWrappersTest, QueuePlayerReportsAFailedItemOnceWithItsErrorLog) {
    LogCapture log;
    MediaScript broken;
    // With a load error set, item() adds no default facts, so this item can't turn into a normal
    // 100 s video.
    broken.loadFailCode = 404;
    auto player = VNKAVQueuePlayer::create();
    auto delegate = std::make_shared<RecordingQueueDelegate>();
    player->setDelegate(delegate);
    auto bad = item("bad.mp4", broken), good = item("good.mp4");
    delegate->names = {{bad.get(), "bad"}, {good.get(), "good"}};
    player->addItemsFromArray({bad, good});
    ASSERT_TRUE(pumpUntil([&] { return player->currentItem() == good; }));
    // The wait ends as soon as the good item is current. Draining lets calls still queued behind
    // that change arrive, so that a second failure report would show up in the comparison.
    drain();
    EXPECT_EQ(delegate->itemCalls(),
              (std::vector<std::string>{"start bad", "changed bad from nil", "failed bad", "start good", "changed good from bad"}));
    // Each count is exactly one, so logging the same failure twice breaks the test just as a
    // missing line does. The last check covers all captured lines, since the item's URL carries
    // the token.
    EXPECT_EQ(log.count("Current item did finish playing with status FAILED. Error: "), 1u);
    EXPECT_EQ(log.count("Error log entries:\n<"), 1u);
    EXPECT_EQ(log.count("New error log entry: "), 1u);
    EXPECT_EQ(log.count("secret-token"), 0u);
}

// No names are set here, so item calls end in a blank name. That does no harm because the test
// counts nothing but "stall" entries.
TEST_F(AVWrappersTest, QueuePlayerStallsComeFromTheCurrentItemOnly) {
    auto player = VNKAVQueuePlayer::create();
    auto delegate = std::make_shared<RecordingQueueDelegate>();
    player->setDelegate(delegate);
    auto a = item("a.mp4"), b = item("b.mp4");
    player->addItemsFromArray({a, b});
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    center->post(PlayerItemPlaybackStalledNotification, a);
    // Item b is in the queue but not current, so of these two posts just the one for a may count.
    center->post(PlayerItemPlaybackStalledNotification, b);
    drain();
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "stall"), 1);

    // Once the item has left, its stalls reach nobody; a stall queued before the player went is dropped.
    player->advanceToNextItem();
    center->post(PlayerItemPlaybackStalledNotification, a);
    // By now b is current, so its stall would raise the count to 2 if it were delivered. The
    // player is released before the loop is drained, and the count must therefore stay at 1.
    center->post(PlayerItemPlaybackStalledNotification, b);
    player.reset();
    drain();
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "stall"), 1);
}

TEST_F(AVWrappersTest, QueuePlayerWithASilentDelegateOrNoneWorks) {
    // Silent overrides nothing, so the calls land in the interface's own default bodies. The
    // second pass of the loop sets no delegate at all.
    struct Silent : VNKAVQueuePlayerDelegate {};
    // The delegate is created outside the loop, so it outlives the player that is given it.
    auto silent = std::make_shared<Silent>();
    for (bool withDelegate : {true, false}) {
        auto player = VNKAVQueuePlayer::create();
        if (withDelegate) player->setDelegate(silent);
        auto a = item("a.mp4");
        player->addItemsFromArray({a});
        ASSERT_TRUE(pumpUntil([&] { return a->status() == PlayerItemStatus::ReadyToPlay; }));
        player->advanceToNextItem();
        EXPECT_FALSE(player->currentItem());
    }
}

TEST_F(AVWrappersTest, ProxyReportsPauseAndResumeOnVersionTenAndLater) {
    struct Recorder : VNKAVPlayerProxyDelegate {
        std::vector<std::string> calls;
        void playerProxyDidPause(VNKAVPlayerProxy&) override { calls.push_back("pause"); }
        void playerProxyDidResume(VNKAVPlayerProxy&) override { calls.push_back("resume"); }
    };
    auto device = platform::device::Device::currentDevice();
    // The current device is shared with other tests, so its version is put back at the end. The
    // loop uses EXPECT and not ASSERT, so a mismatch doesn't return before the version is
    // restored.
    const auto savedVersion = device->systemVersion();
    struct Case {
        std::string version;
        double rate;
        std::vector<std::string> calls;
    };
    // On 10.3 a rate of 0 reports a pause and 1 a resume, while 2 reports nothing, nor does 0.5 on
    // 11.0. The 9.3 rows also guard against comparing versions as text, where "9.3" would sort
    // after "10.3" and be taken for the later one.
    for (const auto& c : std::vector<Case>{
             {"10.3", 0, {"pause"}}, {"10.3", 1, {"resume"}}, {"11.0", 0.5, {}}, {"10.3", 2, {}}, {"9.3", 0, {}}, {"9.3", 1, {}}}) {
        SCOPED_TRACE(c.version + " rate " + std::to_string(c.rate));
        device->setSystemVersion(c.version);
        auto player = Player::create();
        // The starting rate is neither 0 nor 1 nor any other rate in the table, so setting the
        // case's rate is a real change every time.
        player->setRate(0.25);
        auto proxy = VNKAVPlayerProxy::initWithPlayer(player);
        auto recorder = std::make_shared<Recorder>();
        proxy->setProxyDelegate(recorder);
        proxy->setRate(c.rate);
        // The rate has to reach the wrapped player in every case, including those where the
        // delegate hears nothing.
        EXPECT_EQ(player->rate(), c.rate);
        EXPECT_EQ(recorder->calls, c.calls);
    }
    device->setSystemVersion(savedVersion);
}

TEST_F(AVWrappersTest, ProxyForwardsWhatThePlayerUnderstandsAndDropsTheRest) {
    auto player = Player::create();
    auto proxy = VNKAVPlayerProxy::initWithPlayer(player);
    // A plain player has no queue: the call has no effect and answers nothing.
    proxy->send(&QueuePlayer::advanceToNextItem);
    // A call the player can't take still has to return something: here it is an empty list, the
    // default value of the result type.
    EXPECT_TRUE(proxy->send(&QueuePlayer::items).empty());
    proxy->send(&Player::setVolume, 0.5f);
    EXPECT_EQ(player->volume(), 0.5f);

    EXPECT_TRUE(proxy->isKindOfClassNamed("Player"));
    // The proxy answers to its own class name as well as to that of the player it wraps.
    // "QueuePlayer" is refused because the wrapped object is a plain player.
    EXPECT_TRUE(proxy->isKindOfClassNamed("VNKAVPlayerProxy"));
    EXPECT_FALSE(proxy->isKindOfClassNamed("QueuePlayer"));
    EXPECT_TRUE(proxy->isEqual(*proxy));
    // Equality looks through the proxy to the wrapped player, so a different player isn't equal
    // even though it is of the same class.
    EXPECT_TRUE(proxy->isEqual(*player));
    EXPECT_FALSE(proxy->isEqual(*Player::create()));
    EXPECT_TRUE(proxy->description().starts_with("<VNKAVPlayerProxy:0x")) << proxy->description();
    // The description is the proxy's own class and address followed by the player's full
    // description in brackets.
    EXPECT_TRUE(proxy->description().ends_with(">(" + player->description() + ")")) << proxy->description();
}

// The owner the auto-resume controller asks and tells.
struct Owner : VNKAVPlayerAutoResumeControllerDelegate {
    // A test flips these fields to change the answers. The defaults describe an owner that is
    // buffering, neither paused nor loading, which is the state in which the controller is
    // expected to resume or arm an attempt.
    bool paused = false, loading = false;
    VNKPlayerState state = VNKPlayerState::Buffering;
    int pauses = 0, resumes = 0;
    bool isPlayerPausedForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return paused; }
    bool isPlayerLoadingItemForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return loading; }
    VNKPlayerState playerStateForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return state; }
    std::string currentItemDescriptionForAVPlayerAutoResumeController(VNKAVPlayerAutoResumeController&) override { return "Film"; }
    void AVPlayerAutoResumeControllerNeedsToPause(VNKAVPlayerAutoResumeController&) override { ++pauses; }
    void AVPlayerAutoResumeControllerNeedsToResume(VNKAVPlayerAutoResumeController&) override { ++resumes; }
};

// The tests call the controller's handlers by hand and count what the owner is told. A fatal
// failure in SetUp keeps the test body from running, so the bodies can rely on a ready item and a
// controller.
class AutoResumeTest : public AVWrappersTest {
protected:
    // A paused player whose item loads one media second per clock second.
    void SetUp() override {
        MediaScript slow;
        slow.bandwidth = 1;
        current = item("slow.mp4", slow);
        player = Player::createWithPlayerItem(current);
        ASSERT_TRUE(pumpUntil([&] { return current->status() == PlayerItemStatus::ReadyToPlay; }));
        controller = VNKAVPlayerAutoResumeController::initWithAVPlayer(player);
        // These are the two ways out of a stall that the tests tell apart: 5 s of media loaded
        // ahead resumes at once, while an armed attempt resumes after 10 s whatever has been
        // loaded.
        controller->setMinimumBufferTimeToResumeAfterStall(5);
        controller->setMaximumBufferingTimeBeforeTryingToResume(10);
        controller->setDelegate(owner);
    }
    // Moves virtual time on and runs what became due.
    void advance(double seconds) {
        // Advancing the clock makes timers due and draining runs what they queued, so a test sees
        // the effect of an attempt only after both.
        clock->advance(seconds);
        drain();
    }

    PlayerItemPtr current;
    PlayerPtr player;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    VNKAVPlayerAutoResumeControllerPtr controller;
};

TEST_F(AutoResumeTest, ResumesOnceEnoughIsLoadedAhead) {
    for (double loaded : {4.9, 5.0}) {
        SCOPED_TRACE(loaded);
        // Advancing by the difference puts the loaded time exactly on the wanted value, as the
        // item loads one second per clock second: first up to 4.9, then 0.1 more to 5.0. At 4.9
        // nothing resumes and at 5.0 it does, so the limit itself counts as enough.
        clock->advance(loaded - vnk_secondsLoadedAhead(current));
        controller->handleBufferedTimeChangedForItem(current);
        EXPECT_EQ(owner->resumes, loaded >= 5 ? 1 : 0);
    }
    // Not buffering: nothing to resume.
    owner->state = VNKPlayerState::Paused;
    // Still 5 s are loaded ahead and just the state differs, so the count staying at 1 shows that
    // the state alone holds the resume back.
    controller->handleBufferedTimeChangedForItem(current);
    EXPECT_EQ(owner->resumes, 1);
}

TEST_F(AutoResumeTest, AnAttemptIsArmedOnlyOnceLoadingHasEnded) {
    // An item that never loads enough to keep up.
    MediaScript starved;
    // On the scale where 1 loads a second per second, the 20 s this test runs load about 0.2 s of
    // media. That is far below the 5 s limit, so the resumes counted here come from timed
    // attempts.
    starved.bandwidth = 0.01;
    auto slow = item("starved.mp4", starved);
    // The item is swapped after the controller was made, so the controller has to work with the
    // player's current item and not the one it started with.
    player->replaceCurrentItemWithPlayerItem(slow);
    ASSERT_TRUE(pumpUntil([&] { return slow->status() == PlayerItemStatus::ReadyToPlay; }));
    owner->loading = true;
    // The owner is buffering here too, so loading is the one thing that prevents arming.
    controller->handlePlayerStateChanged();
    EXPECT_FALSE(controller->hasScheduledAutoResume());
    owner->loading = false;
    controller->handlePlayerStateChanged();
    // The repeated call must not arm a second attempt: after 10 s the owner is told to resume
    // once, not twice.
    controller->handlePlayerStateChanged();
    EXPECT_TRUE(controller->hasScheduledAutoResume());
    advance(9.9);
    EXPECT_EQ(owner->resumes, 0);
    // The attempt at 10 s resumes; the item still not likely to keep up while buffering arms exactly one more.
    advance(0.1);
    // This is the condition for arming again. If the item could keep up, the checks below would
    // have no reason to expect another attempt.
    ASSERT_FALSE(slow->isPlaybackLikelyToKeepUp());
    EXPECT_EQ(owner->resumes, 1);
    EXPECT_TRUE(controller->hasScheduledAutoResume());
    advance(10);
    EXPECT_EQ(owner->resumes, 2);
}

// The attempt is armed while buffering and the state changes afterwards, so this tests the state
// read when the attempt fires, not when it was armed.
TEST_F(AutoResumeTest, AttemptsFindingThePlayerPausedOrStoppedDoNothing) {
    for (auto state : {VNKPlayerState::Paused, VNKPlayerState::Stopped}) {
        owner->state = VNKPlayerState::Buffering;
        controller->handlePlayerStateChanged();
        ASSERT_TRUE(controller->hasScheduledAutoResume());
        owner->state = state;
        advance(10);
        // The counter isn't reset between the two passes, so 0 covers both states. The attempt
        // also arms no successor, unlike one that fires while still buffering.
        EXPECT_EQ(owner->resumes, 0);
        EXPECT_FALSE(controller->hasScheduledAutoResume());
    }
    // Without a delegate the state is unknown: nothing is armed.
    owner->state = VNKPlayerState::Buffering;
    controller->setDelegate({});
    controller->handlePlayerStateChanged();
    EXPECT_FALSE(controller->hasScheduledAutoResume());
}

TEST_F(AutoResumeTest, LikelyToKeepUpResumesUnlessTheOwnerPaused) {
    owner->paused = true;
    controller->handleAVPlayerIsLikelyToKeepUp();
    // With the owner paused, the controller asks for a pause instead of a resume. The second call,
    // with the owner no longer paused, adds a resume and leaves the pause count at 1.
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_EQ(owner->resumes, 0);
    owner->paused = false;
    controller->handleAVPlayerIsLikelyToKeepUp();
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_EQ(owner->resumes, 1);
}

TEST_F(AutoResumeTest, ReadyPlayerAndItemWhileBufferingArmAnAttempt) {
    LogCapture log;
    // The base fixture's destructor switches verbose logging off again.
    platform::log::LogFacility::shared().setVerbose(true);
    controller->handleAVPlayerStatusChanged();
    EXPECT_TRUE(controller->hasScheduledAutoResume());
    EXPECT_EQ(
        log.count("Both AVPlayer and AVPlayerItem are ready to play, and current state is 'buffering', so trying to resume playback..."),
        1u);
    // The 10 in this line is the maximum buffering time given in SetUp.
    EXPECT_EQ(log.count("Scheduling auto resume after 10 seconds"), 1u);
}

class AccessLogTest : public AVWrappersTest {};

TEST_F(AccessLogTest, NumbersAndGrowthAreWrittenPlainlyAndUnknownAsNA) {
    struct Case {
        double value;
        std::string text;
    };
    // At most two decimals are kept and trailing zeros dropped, so 1.234 gives "1.23" and 0.5
    // stays "0.5". Large values get no grouping and no exponent, and a negative value counts as
    // unknown.
    for (const auto& c :
         std::vector<Case>{{2500000, "2500000"}, {1.234, "1.23"}, {0.5, "0.5"}, {7, "7"}, {-1, "n/a"}, {1234567.891, "1234567.89"}})
        EXPECT_EQ(VNKAVPlayerItemAccessLogController::formattedNumber(c.value), c.text) << c.value;
    EXPECT_EQ(VNKAVPlayerItemAccessLogController::formattedGrowth(12.5, 10), "2.5");
    // An unknown value on either side makes the growth unknown. Plain subtraction would give -11
    // here and 11 on the next line, both of which would look like real figures.
    EXPECT_EQ(VNKAVPlayerItemAccessLogController::formattedGrowth(-1, 10), "n/a");
    EXPECT_EQ(VNKAVPlayerItemAccessLogController::formattedGrowth(10, -1), "n/a");
}

TEST_F(AccessLogTest, TicksLogTheGrowthOfTheLastFiveSecondsFromTheSecondOn) {
    platform::log::LogFacility::shared().setVerbose(true);
    LogCapture log;
    auto it = item("log.mp4");
    auto controller = VNKAVPlayerItemAccessLogController::initWithItem(it);
    // The entry appears once the item has loaded. Draining afterwards lets the controller handle
    // it before the line is counted.
    ASSERT_TRUE(pumpUntil([&] { return !it->accessLog().empty(); }));
    drain();
    EXPECT_EQ(log.count("New access log entry: <"), 1u);
    ASSERT_TRUE(controller->logTimer());

    auto event = it->accessLog().back();
    // Adding to the present value, and not setting a fixed one, makes the growth between two ticks
    // equal the amount given here whatever the entry held before.
    auto bump = [&](const std::string& key, double by) {
        event->setValueForKey(platform::foundation::Value(event->valueForKey(key).doubleValue() + by), key);
    };
    clock->advance(5);
    drain();
    EXPECT_EQ(log.count("Current access log entry: "), 0u) << "no previous event at the first tick";

    // These changes fall between the first and second tick, so they must come out as growth: 4096
    // bytes, 2 requests and 5 seconds played. Fields left alone show 0.
    bump("numberOfBytesTransferred", 4096);
    bump("numberOfMediaRequests", 2);
    bump("durationWatched", 5);
    // This value is set outright and not added to, as -1 marks the speed as unknown and must be
    // written as "n/a".
    event->setValueForKey(platform::foundation::Value(-1.0), "observedBitrate");
    clock->advance(5);
    drain();
    auto lines = log.lines();
    auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Current access log entry: "); });
    ASSERT_NE(line, lines.end());
    EXPECT_NE(line->find(". Overall speed: n/a bps (σ=0). Downloaded in last 5s: 4096 bytes (2 reqs, taking 0 sec, adding 0 sec of media). "
                         "Played in last 5s: 5 sec (0 dropped frames, 0 stalls)"),
              std::string::npos)
        << *line;
    EXPECT_EQ(log.count("secret-token"), 0u);

    // Gone with its controller: no more ticks.
    controller.reset();
    // A running timer would tick a third time here. The count stays at the one line written by the
    // second tick.
    clock->advance(5);
    drain();
    EXPECT_EQ(log.count("Current access log entry: "), 1u);
}

}  // namespace
}  // namespace vorn::test
