// The audio session, the remote-control reception and the background task follow the real local
// player over recording engines, on the manual clock: on at once, off ten seconds after playback
// stopped being wanted, and never off when playback comes back within those ten seconds.

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/system/VNKPlayerBackgroundTaskManager.h"
#include "platform/av/AudioSession.h"
#include "platform/base/Clock.h"
#include "platform/foundation/Application.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/playback/system/SystemTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::AudioSession;
using platform::av::AudioSessionCategoryAmbient;
using platform::av::AudioSessionCategoryPlayback;
using platform::foundation::Application;
using platform::foundation::BackgroundTasks;

const std::vector<std::string> kOurTask{VNKPlayerBackgroundTaskName};
const std::vector<std::string> kNoTask{};

// Drives a real local player over three recording engines and reads the results from the shared
// audio session, the application and the log. Most tests leave the manager alone: they change
// engine state or announce loads on the player and check what the manager made of it. Time moves
// when a test advances the manual clock, so ten seconds cost no real waiting.
class BackgroundTaskManagerTest : public ::testing::Test {
protected:
    BackgroundTaskManagerTest() {
        // The audio session is shared by the whole process, so an earlier test's category could
        // carry over. A refusal left in force has to be cleared first, or the reset to ambient
        // below would itself be refused.
        AudioSession::sharedInstance()->setCategoryFailure(nullptr);
        AudioSession::sharedInstance()->setCategory(AudioSessionCategoryAmbient);
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
        player->setPlaybackEnginesFromArray({audio, video, image});
        manager = vn::make<VNKPlayerBackgroundTaskManager>(player);
    }
    ~BackgroundTaskManagerTest() override {
        // Some tests finish with the task still open, and the list of active tasks is static, so
        // the next test would find it there. The manager goes before the main loop is emptied, so
        // blocks queued up to that point do not run in a later test.
        application->endBackgroundTask(manager->backgroundTaskIdentifier());
        manager.reset();
        platform::dispatch::RunLoop::main().discardPending();
    }

    std::shared_ptr<RecordingEngine> engine(int64_t type) {
        return type == VNKContentTypeAudio ? audio : type == VNKContentTypeVideo ? video : image;
    }
    void set(int64_t type, VNKPlayerState state) {
        // The notification carries just the content type, so the engine must already hold the new
        // state when the player hears of it.
        engine(type)->setEngineState(state);
        player->stateDidChangeWithContentType(type);
    }
    // Lets the manual clock run on and waits until both delayed switches have run or been
    // dropped, and what they handed to the main thread has run too.
    void pass(double seconds) {
        clock->advance(seconds);
        // A switch that is not yet due would keep this waiting, so checks made before the ten
        // seconds are up advance the clock and drain the main queue directly. A failed ASSERT here
        // leaves this helper, not the test that called it.
        ASSERT_TRUE(pumpUntil(
            [&] { return !manager->delayedAmbientDebouncer()->hasBlockPending() && !manager->delayedEndDebouncer()->hasBlockPending(); }));
        ASSERT_TRUE(drainMainQueue());
    }
    std::string category() const { return AudioSession::sharedInstance()->category(); }
    bool receiving() const { return application->isReceivingRemoteControlEvents(); }
    // Ours among the background tasks still open (network tasks may hold their own).
    static std::vector<std::string> tasks() {
        // Duplicates are kept: if the task were taken twice without being ended, two names would
        // come back and the comparison with the single-entry kOurTask would fail.
        std::vector<std::string> ours;
        for (const auto& name : BackgroundTasks::activeNames())
            if (name == VNKPlayerBackgroundTaskName) ours.push_back(name);
        return ours;
    }

    // Members are built in declaration order, so the manual clock is in place before the
    // constructor body creates the player and the manager.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<Application> application = Application::resetSharedApplication();
    std::shared_ptr<RecordingEngine> audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    std::shared_ptr<RecordingEngine> video = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<RecordingEngine> image = vn::make<RecordingEngine>(VNKContentTypeImage);
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<VNKPlayerBackgroundTaskManager> manager;
    LogCapture log;
};

TEST_F(BackgroundTaskManagerTest, MusicTakesBothAtLoadPauseGivesBackTheTaskAndStopTheSession) {
    ASSERT_EQ(tasks(), kNoTask);
    player->willLoadContentWithTypeMetadata(VNKContentTypeAudio, nullptr);
    EXPECT_EQ(category(), AudioSessionCategoryPlayback);
    EXPECT_TRUE(receiving());
    EXPECT_EQ(tasks(), kOurTask) << "taken while the item loads, before it plays";

    player->didLoadContentWithType(VNKContentTypeAudio);
    set(VNKContentTypeAudio, VNKPlayerState::Buffering);
    set(VNKContentTypeAudio, VNKPlayerState::Playing);
    EXPECT_EQ(tasks(), kOurTask);
    // Loading, buffering and playing each give a reason to hold the task, yet one line each for
    // task and session shows that later reasons join what is already held.
    EXPECT_EQ(log.count("Starting playback background task..."), 1u);
    EXPECT_EQ(log.count("Setting audio session to playback"), 1u);

    set(VNKContentTypeAudio, VNKPlayerState::Paused);
    // Stops just short of the limit: 9.9 seconds after the pause the task must still be open, and
    // the further 0.2 makes 10.1. Draining the main queue gives a switch that came too early the
    // chance to show.
    clock->advance(9.9);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(tasks(), kOurTask);
    pass(0.2);
    EXPECT_EQ(tasks(), kNoTask);
    EXPECT_EQ(manager->backgroundTaskIdentifier(), platform::foundation::BackgroundTaskInvalid);
    EXPECT_EQ(log.count("Ending playback background task..."), 1u);
    EXPECT_EQ(category(), AudioSessionCategoryPlayback) << "paused is not stopped";
    EXPECT_TRUE(receiving());

    // The video and photo engines never played (their state is unknown): they hold nothing open.
    set(VNKContentTypeAudio, VNKPlayerState::Stopped);
    // The session's ten seconds count from the stop, not from the pause. With the pause at 0 and
    // the stop at 10.1, the category is still playback at 20.0 and ambient at 20.2.
    clock->advance(9.9);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(category(), AudioSessionCategoryPlayback);
    pass(0.2);
    EXPECT_EQ(category(), AudioSessionCategoryAmbient);
    EXPECT_FALSE(receiving());
    EXPECT_EQ(log.count("Setting audio session to ambient"), 1u);
}

TEST_F(BackgroundTaskManagerTest, PlayingAgainWithinTenSecondsNeverSwitchesToAmbient) {
    set(VNKContentTypeVideo, VNKPlayerState::Playing);
    set(VNKContentTypeVideo, VNKPlayerState::Stopped);
    clock->advance(5);
    ASSERT_TRUE(drainMainQueue());
    set(VNKContentTypeVideo, VNKPlayerState::Playing);
    // The stop was at 0 and playback came back at 5, so this reaches 11, past the moment the first
    // delay would have ended. The further 20 seconds below show that nothing was merely postponed.
    pass(6);
    EXPECT_EQ(category(), AudioSessionCategoryPlayback);
    EXPECT_TRUE(receiving());
    EXPECT_EQ(tasks(), kOurTask);
    pass(20);
    EXPECT_EQ(log.count("Setting audio session to ambient"), 0u);
    EXPECT_EQ(log.count("Ending playback background task..."), 0u);
    EXPECT_EQ(log.count("Starting playback background task..."), 1u);
}

TEST_F(BackgroundTaskManagerTest, APhotoSlideshowTakesNeitherUnlessItShowsAHomeVideo) {
    // Both items go through the image engine, so the engine's type cannot tell them apart; the
    // second one's own content type is video.
    auto items = queueEntries(R"(<Photo type="photo" key="/p/1" ratingKey="1"/><Video type="clip" key="/p/2" ratingKey="2"/>)");
    auto still = items[0], homeVideo = items[1];
    ASSERT_EQ(homeVideo->contentType(), VNKContentTypeVideo);
    struct Case {
        std::string name;
        // A null loading means no load is announced, and a null showing means the engine has no
        // current item. The loading rows report Stopped, so a pending load is the one thing that
        // can make them take anything.
        std::shared_ptr<VNKPlayQueueMetadata> loading, showing;
        VNKPlayerState state;
        bool takes;
    } cases[] = {
        {"still image playing", nullptr, still, VNKPlayerState::Playing, false},
        {"still image loading", still, nullptr, VNKPlayerState::Stopped, false},
        {"home video playing", nullptr, homeVideo, VNKPlayerState::Playing, true},
        {"home video loading", homeVideo, nullptr, VNKPlayerState::Stopped, true},
        {"home video paused", nullptr, homeVideo, VNKPlayerState::Paused, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The item has to be in place before the state is reported, since that report sets off the
        // decision.
        image->setCurrentObject(c.showing);
        if (c.loading) player->willLoadContentWithTypeMetadata(VNKContentTypeImage, c.loading);
        set(VNKContentTypeImage, c.state);
        EXPECT_EQ(category(), c.takes ? AudioSessionCategoryPlayback : AudioSessionCategoryAmbient);
        EXPECT_EQ(receiving(), c.takes);
        // Paused holds the session, not the task.
        EXPECT_EQ(tasks(), c.takes && c.state != VNKPlayerState::Paused ? kOurTask : kNoTask);

        // The rows share one fixture, so each must hand everything back. Without the cancel, the
        // announced load could go on counting as wanted playback after the stop. Advancing exactly
        // 10 seconds is enough: the delay is due at the limit, not after it.
        player->cancelLoadingContentWithType(VNKContentTypeImage);
        image->setCurrentObject(nullptr);
        set(VNKContentTypeImage, VNKPlayerState::Stopped);
        pass(10);
        ASSERT_EQ(category(), AudioSessionCategoryAmbient);
        ASSERT_EQ(tasks(), kNoTask);
    }
}

TEST_F(BackgroundTaskManagerTest, ExpiryPausesEveryContentTypeAndEndsTheTask) {
    set(VNKContentTypeAudio, VNKPlayerState::Buffering);
    ASSERT_EQ(tasks(), kOurTask);
    application->setBackgroundTimeBudget(30);
    application->enterBackground();
    ASSERT_TRUE(drainMainQueue());
    // Clears what the engines recorded while buffering began and the application went to the
    // background, so the lists compared below hold just the calls made on expiry.
    for (const auto& each : {audio, video, image}) each->calls.clear();
    clock->advance(30);
    ASSERT_TRUE(pumpUntil([&] { return !audio->calls.empty(); }));
    // Video and image were given no state in this test, yet they get the same single pause as
    // audio.
    for (const auto& each : {audio, video, image}) EXPECT_EQ(each->calls, std::vector<std::string>{"pause"});
    // The clock stands still after the expiry, so the task was ended at once and not through the
    // ten-second delay.
    EXPECT_EQ(manager->backgroundTaskIdentifier(), platform::foundation::BackgroundTaskInvalid);
    EXPECT_EQ(tasks(), kNoTask);
    EXPECT_EQ(log.count("Playback background task is about to expire (the player is buffering?). Pause playback and let the user try "
                        "again manually"),
              1u);
}

TEST_F(BackgroundTaskManagerTest, ACategoryAlreadySetOrRefusedLeavesTheReceptionAlone) {
    struct Case {
        std::string name;
        bool alreadyPlayback;
        bool refused;
        std::string category;
        // Counts of log lines added by the row. A refused change still writes its setting line,
        // followed up by one error line; a category that already fits writes neither.
        size_t settingLines, errorLines;
    } cases[] = {
        {"already playback", true, false, AudioSessionCategoryPlayback, 0, 0},
        {"refused", false, true, AudioSessionCategoryAmbient, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log runs on across rows, and this prefix also matches the switch back to ambient, so
        // each row compares against its own starting counts.
        auto before = log.count("Setting audio session to");
        auto errorsBefore = log.count("Error setting audio session category: ");
        if (c.alreadyPlayback) AudioSession::sharedInstance()->setCategory(AudioSessionCategoryPlayback);
        if (c.refused)
            AudioSession::sharedInstance()->setCategoryFailure(platform::Error::make(platform::av::AudioSessionErrorDomain, 560557684));
        set(VNKContentTypeAudio, VNKPlayerState::Playing);
        EXPECT_EQ(category(), c.category);
        EXPECT_FALSE(receiving());
        EXPECT_EQ(log.count("Setting audio session to") - before, c.settingLines);
        EXPECT_EQ(log.count("Error setting audio session category: ") - errorsBefore, c.errorLines);

        // The refusal is lifted before the stop, so that neither the delayed switch nor the direct
        // reset below is turned down.
        AudioSession::sharedInstance()->setCategoryFailure(nullptr);
        set(VNKContentTypeAudio, VNKPlayerState::Stopped);
        pass(10);
        AudioSession::sharedInstance()->setCategory(AudioSessionCategoryAmbient);
    }
}

TEST_F(BackgroundTaskManagerTest, WithoutAPlayerNothingIsTakenOrSwitched) {
    // This manager is called directly because it has no player to report changes to it.
    auto lone = vn::make<VNKPlayerBackgroundTaskManager>(nullptr);
    lone->updatePlaybackSessionState();
    lone->pause();
    EXPECT_EQ(category(), AudioSessionCategoryAmbient);
    EXPECT_EQ(tasks(), kNoTask);
    clock->advance(10);
    // The fixture's pass() watches the other manager's delays, so this one's has to be awaited
    // here.
    ASSERT_TRUE(pumpUntil([&] { return !lone->delayedAmbientDebouncer()->hasBlockPending(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(category(), AudioSessionCategoryAmbient);
}

}  // namespace
}  // namespace vorn::test
