// Audio interruptions and route changes reported from a worker thread, as the system reports
// them: the listener acts on the main queue, and only while music is what plays; the AirPlay
// monitor announces each change of the route once.

#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "platform/av/AudioSession.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace vorn::test {
namespace {

using platform::av::AudioSession;
namespace av = platform::av;

// Runs `report` on a thread of its own, then lets the main queue run what it was handed.
void fromWorker(const std::function<void()>& report) {
    std::thread worker(report);
    worker.join();
    ASSERT_TRUE(drainMainQueue());
}

class InterruptionListenerTest : public ::testing::Test {
protected:
    InterruptionListenerTest() {
        fromWorker([] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({av::AudioSessionPortHeadphones}); });
        airPlay = vn::make<VNKAirPlayManager>();
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        plainQueueGroup(), nullptr, airPlay);
        player->setPlaybackEnginesFromArray({audio, video});
        listener = vn::make<VNKInterruptionListener>(player);
    }
    ~InterruptionListenerTest() override {
        fromWorker([] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({av::AudioSessionPortBuiltInSpeaker}); });
    }

    std::shared_ptr<RecordingEngine> audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    std::shared_ptr<RecordingEngine> video = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<VNKAirPlayManager> airPlay;
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<VNKInterruptionListener> listener;
};

TEST_F(InterruptionListenerTest, InterruptionsPauseMusicAndResumeOnlyWhatWasPlayingWhenAsked) {
    struct Case {
        std::string name;
        VNKPlayerState music, video;
        bool wasSuspended, shouldResume;
        std::vector<std::string> calls;
    } cases[] = {
        {"resumed", VNKPlayerState::Playing, VNKPlayerState::Stopped, false, true, {"pause", "resume"}},
        {"buffering resumes too", VNKPlayerState::Buffering, VNKPlayerState::Stopped, false, true, {"pause", "resume"}},
        {"no should-resume", VNKPlayerState::Playing, VNKPlayerState::Stopped, false, false, {"pause"}},
        {"paused by the user", VNKPlayerState::Paused, VNKPlayerState::Stopped, false, true, {"pause"}},
        {"delivered late", VNKPlayerState::Playing, VNKPlayerState::Stopped, true, true, {}},
        {"video active", VNKPlayerState::Playing, VNKPlayerState::Paused, false, true, {}},
    };
    for (const auto& c : cases) {
        audio->calls.clear();
        audio->setEngineState(c.music);
        video->setEngineState(c.video);
        fromWorker([&] { AudioSession::sharedInstance()->beginInterruption(c.wasSuspended); });
        if (c.calls.size() > 0 && !c.wasSuspended) {
            EXPECT_EQ(listener->lastContentType(), VNKContentTypeAudio) << c.name;
            EXPECT_EQ(listener->lastPlayerState(), uint64_t(c.music)) << c.name;
        } else {
            EXPECT_EQ(listener->lastContentType(), 0) << c.name;
        }
        fromWorker([&] { AudioSession::sharedInstance()->endInterruption(c.shouldResume); });
        EXPECT_EQ(audio->calls, c.calls) << c.name;
        EXPECT_EQ(listener->lastContentType(), 0) << c.name;
        EXPECT_EQ(listener->lastPlayerState(), 0u) << c.name;
    }
}

// An interruption that ends while a video plays leaves nothing of itself behind: music the user
// leaves paused afterwards is not resumed by the end of a later interruption it never paused for.
TEST_F(InterruptionListenerTest, AnInterruptionEndedDuringVideoLeavesNoPauseToResumeLater) {
    audio->setEngineState(VNKPlayerState::Playing);
    video->setEngineState(VNKPlayerState::Stopped);
    fromWorker([] { AudioSession::sharedInstance()->beginInterruption(); });
    ASSERT_EQ(audio->calls, std::vector<std::string>{"pause"});

    // The user turns to a video while the interruption lasts; it ends during the video.
    audio->setEngineState(VNKPlayerState::Paused);
    video->setEngineState(VNKPlayerState::Playing);
    fromWorker([] { AudioSession::sharedInstance()->endInterruption(true); });
    EXPECT_EQ(listener->lastContentType(), 0);
    EXPECT_EQ(listener->lastPlayerState(), 0u);

    // Another interruption begins while the video plays and ends once it has stopped, with the
    // music still paused.
    fromWorker([] { AudioSession::sharedInstance()->beginInterruption(); });
    video->setEngineState(VNKPlayerState::Stopped);
    fromWorker([] { AudioSession::sharedInstance()->endInterruption(true); });
    EXPECT_EQ(audio->calls, std::vector<std::string>{"pause"});
}

TEST_F(InterruptionListenerTest, OnlyLosingAnExternalOutputToTheSpeakerPausesMusic) {
    struct Case {
        std::string name, from, to;
        VNKPlayerState video;
        bool pauses;
    } cases[] = {
        {"headphones to speaker", av::AudioSessionPortHeadphones, av::AudioSessionPortBuiltInSpeaker, VNKPlayerState::Stopped, true},
        {"car to speaker", av::AudioSessionPortCarAudio, av::AudioSessionPortBuiltInSpeaker, VNKPlayerState::Stopped, true},
        {"headphones to AirPlay", av::AudioSessionPortHeadphones, av::AudioSessionPortAirPlay, VNKPlayerState::Stopped, false},
        {"speaker to headphones", av::AudioSessionPortBuiltInSpeaker, av::AudioSessionPortHeadphones, VNKPlayerState::Stopped, false},
        {"during video", av::AudioSessionPortHeadphones, av::AudioSessionPortBuiltInSpeaker, VNKPlayerState::Playing, false},
    };
    for (const auto& c : cases) {
        audio->setEngineState(VNKPlayerState::Playing);
        video->setEngineState(c.video);
        fromWorker([&] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({c.from}); });
        audio->calls.clear();
        fromWorker([&] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({c.to}); });
        EXPECT_EQ(audio->calls, c.pauses ? std::vector<std::string>{"pause"} : std::vector<std::string>{}) << c.name;
    }
}

// The headphones come out while a call holds the music paused: the end of the call, though it
// says to resume, leaves the music paused, or it would come out of the built-in speaker. Sound
// moved to another output (AirPlay) during the call resumes there.
TEST_F(InterruptionListenerTest, HeadphonesLostDuringAnInterruptionKeepMusicPausedAfterIt) {
    struct Case {
        std::string name, during;
        std::vector<std::string> calls;
    } cases[] = {
        {"unplugged", av::AudioSessionPortBuiltInSpeaker, {"pause", "pause"}},
        {"to AirPlay", av::AudioSessionPortAirPlay, {"pause", "resume"}},
    };
    for (const auto& c : cases) {
        fromWorker([] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({av::AudioSessionPortHeadphones}); });
        audio->calls.clear();
        audio->setEngineState(VNKPlayerState::Playing);
        video->setEngineState(VNKPlayerState::Stopped);
        fromWorker([] { AudioSession::sharedInstance()->beginInterruption(); });
        audio->setEngineState(VNKPlayerState::Paused);
        fromWorker([&] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({c.during}); });
        fromWorker([] { AudioSession::sharedInstance()->endInterruption(true); });
        EXPECT_EQ(audio->calls, c.calls) << c.name;
        EXPECT_EQ(listener->lastContentType(), 0) << c.name;
    }
}

TEST_F(InterruptionListenerTest, TheAirPlayMonitorAnnouncesEachChangeOnceOnTheMainThread) {
    std::vector<std::string> announced;
    std::vector<bool> onMain;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto record = [&](const platform::foundation::Notification& n) {
        announced.push_back(n.name);
        onMain.push_back(platform::runtime::Runtime::isMainThread());
    };
    auto connect = center->addObserver(VNKAirPlayManagerDidConnectAirPlayNotification, airPlay.get(), record);
    auto disconnect = center->addObserver(VNKAirPlayManagerDidDisconnectAirPlayNotification, airPlay.get(), record);
    PlayerNotifications notes(player.get());

    for (auto route :
         {av::AudioSessionPortAirPlay, av::AudioSessionPortAirPlay, av::AudioSessionPortBuiltInSpeaker, av::AudioSessionPortHeadphones})
        fromWorker([&] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({route}); });
    EXPECT_EQ(announced, (std::vector<std::string>{"VNKAirPlayManagerDidConnectAirPlayNotification",
                                                   "VNKAirPlayManagerDidDisconnectAirPlayNotification"}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    EXPECT_EQ(notes.count("VNKDeviceManagerSelectedDeviceDidChange"), 2u);

    // A route already on AirPlay is found when the monitor starts.
    fromWorker([] { AudioSession::sharedInstance()->changeRouteToOutputPortTypes({av::AudioSessionPortAirPlay}); });
    EXPECT_TRUE(vn::make<VNKAirPlayManager>()->isAirPlayConnected());
}

}  // namespace
}  // namespace vorn::test
