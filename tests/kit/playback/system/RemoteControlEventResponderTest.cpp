// Remote-control events become commands of the player for the content type it is busy with;
// holding a seek button seeks every quarter second by a jump that doubles with each press.

#include "kit/playback/system/VNKRemoteControlEventResponder.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/playback/system/SystemTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::EventSubtype;
using platform::av::EventType;
using platform::av::RemoteControlEvent;

// Events go into the responder, which looks up the busy content type in the player's states and
// calls the player; the player records each call as text, and the tests compare those texts. They
// end in the number of the content type: 1 for video, 2 for audio and 3 for photos, so "resume 2"
// resumes the music.
constexpr auto kVideo = VNKContentTypeVideo;
constexpr auto kAudio = VNKContentTypeAudio;
constexpr auto kPhoto = VNKContentTypeImage;

class RemoteControlEventResponderTest : public ::testing::Test {
protected:
    // A test can end in the middle of a hold. Dropping the queued work here, before the members
    // go, keeps a repeated seek from running in a later test.
    ~RemoteControlEventResponderTest() override { platform::dispatch::RunLoop::main().discardPending(); }
    void send(EventSubtype subtype) { responder->remoteControlReceivedWithEvent(RemoteControlEvent::remoteControl(subtype)); }
    // Moves the clock by exactly one seek interval and runs what has become due, which gives one
    // seek per call during a hold. Taking the interval from the responder keeps the tests valid if
    // it changes.
    void tick() {
        clock->advance(VNKRemoteControlEventResponder::kSeekInterval);
        platform::dispatch::RunLoop::main().drain();
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<CommandedPlayer> player = CommandedPlayer::make();
    std::shared_ptr<VNKRemoteControlEventResponder> responder = vn::make<VNKRemoteControlEventResponder>(player);
};

TEST_F(RemoteControlEventResponderTest, EventsCommandTheActiveContentType) {
    using S = VNKPlayerState;
    // The whole event is stored, not just its subtype, so that one row can pair a touch event with
    // the pause subtype and show that the event type is checked as well. An empty command list
    // means the event has to be ignored.
    struct Case {
        std::string name;
        std::map<int64_t, VNKPlayerState> states;
        RemoteControlEvent event;
        std::vector<std::string> commands;
    } cases[] = {
        {"play with nothing active", {}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPlay), {}},
        {"play", {{kAudio, S::Paused}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPlay), {"resume 2"}},
        {"pause", {{kAudio, S::Playing}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPause), {"pause 2"}},
        {"stop is ignored", {{kAudio, S::Playing}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlStop), {}},
        {"toggle while playing",
         {{kAudio, S::Playing}},
         RemoteControlEvent::remoteControl(EventSubtype::RemoteControlTogglePlayPause),
         {"pause 2"}},
        {"toggle while buffering",
         {{kAudio, S::Buffering}},
         RemoteControlEvent::remoteControl(EventSubtype::RemoteControlTogglePlayPause),
         {"resume 2"}},
        {"toggle while paused",
         {{kPhoto, S::Paused}},
         RemoteControlEvent::remoteControl(EventSubtype::RemoteControlTogglePlayPause),
         {"resume 3"}},
        {"next", {{kAudio, S::Playing}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlNextTrack), {"next 2"}},
        {"previous", {{kAudio, S::Playing}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPreviousTrack), {"previous 2"}},
        {"video before music",
         {{kAudio, S::Paused}, {kVideo, S::Paused}},
         RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPlay),
         {"resume 1"}},
        {"error state is not active", {{kAudio, S::Error}}, RemoteControlEvent::remoteControl(EventSubtype::RemoteControlPlay), {}},
        {"not a remote-control event",
         {{kAudio, S::Playing}},
         RemoteControlEvent{EventType::Touches, EventSubtype::RemoteControlPause},
         {}},
        {"unknown subtype", {{kAudio, S::Playing}}, RemoteControlEvent::remoteControl(EventSubtype(110)), {}},
        {"end seeking without a hold",
         {{kAudio, S::Playing}},
         RemoteControlEvent::remoteControl(EventSubtype::RemoteControlEndSeekingForward),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The states are set without any announcement: the responder has to read them from the
        // player when the event arrives. Replacing the whole map also removes the types left by
        // the previous case.
        player->states = c.states;
        player->commands.clear();
        responder->remoteControlReceivedWithEvent(c.event);
        EXPECT_EQ(player->commands, c.commands);
        EXPECT_FALSE(responder->isSeeking());
    }
}

TEST_F(RemoteControlEventResponderTest, HoldingSeekDoublesTheJumpUpToTenSeconds) {
    player->states = {{kAudio, VNKPlayerState::Playing}};
    player->progress[kAudio] = 30;
    // The first press starts the hold with a jump of 1, so the loop below presses again from its
    // second round on.
    send(EventSubtype::RemoteControlBeginSeekingForward);
    ASSERT_TRUE(responder->isSeeking());
    std::vector<double> jumps;
    std::vector<std::string> expected;
    // The jump doubles with each press, 1, 2, 4, 8, and the next step of 16 is cut to 10, where it
    // stays. The test player records seeks without moving, so its progress remains 30 and the
    // targets run from 31000 ms to 40000 ms. One command is expected per tick, so pressing again
    // must not add a second repeating seek.
    for (double jump : {1.0, 2.0, 4.0, 8.0, 10.0, 10.0}) {
        if (!jumps.empty()) send(EventSubtype::RemoteControlBeginSeekingForward);
        jumps.push_back(responder->seekOffset());
        tick();
        expected.push_back("seek " + std::to_string(int64_t((30 + jump) * 1000)) + "ms 2");
    }
    EXPECT_EQ(jumps, (std::vector<double>{1, 2, 4, 8, 10, 10}));
    EXPECT_EQ(player->commands, expected);

    // A backward press while holding forward doubles the jump and keeps its direction.
    send(EventSubtype::RemoteControlBeginSeekingBackward);
    EXPECT_EQ(responder->seekOffset(), 10);

    // The end event for either direction ends the hold: this one is for backward, while the seek
    // was running forward.
    send(EventSubtype::RemoteControlEndSeekingBackward);
    EXPECT_FALSE(responder->isSeeking());
    player->commands.clear();
    tick();
    tick();
    EXPECT_TRUE(player->commands.empty());
    EXPECT_EQ(responder->seekOffset(), 10) << "kept until the next hold begins";

    send(EventSubtype::RemoteControlBeginSeekingBackward);
    // A new hold starts from 1 again in its own direction; the leftover 10 is neither doubled nor
    // turned round.
    EXPECT_EQ(responder->seekOffset(), -1);
    tick();
    tick();
    // Time alone does not enlarge the jump, only presses do. Two ticks after one press therefore
    // seek twice to the same place, 30 - 1 = 29 seconds.
    EXPECT_EQ(player->commands, (std::vector<std::string>{"seek 29000ms 2", "seek 29000ms 2"}));
}

TEST_F(RemoteControlEventResponderTest, AReleasedResponderStopsSeekingAndAPlayerlessOneIgnoresEvents) {
    player->states = {{kVideo, VNKPlayerState::Playing}};
    send(EventSubtype::RemoteControlBeginSeekingForward);
    // Drops the test's reference during a hold. The queued repeat must not keep the responder
    // alive or seek on its behalf, so the next tick has to leave the command list empty.
    responder.reset();
    tick();
    EXPECT_TRUE(player->commands.empty());

    auto lone = vn::make<VNKRemoteControlEventResponder>(nullptr);
    for (auto subtype :
         {EventSubtype::RemoteControlPlay, EventSubtype::RemoteControlTogglePlayPause, EventSubtype::RemoteControlBeginSeekingForward})
        lone->remoteControlReceivedWithEvent(RemoteControlEvent::remoteControl(subtype));
    // Starts a hold directly, without the event handling that first looks for a busy content type,
    // so the seek code itself has to cope with a null player.
    lone->beginSeekingWithContentTypeInitialOffset(kAudio, 1);
    tick();
    EXPECT_TRUE(player->commands.empty());
}

}  // namespace
}  // namespace vorn::test
