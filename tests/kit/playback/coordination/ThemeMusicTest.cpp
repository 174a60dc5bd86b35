// The theme tune of what is on screen, fetched from a fake media server on loopback and played
// quietly on the manual clock: which theme an item names, its volume from the setting, the fade
// once playback starts, and the states that keep it silent.

#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/coordination/VNKThemeMusicPlayer.h"
#include "platform/av/AudioPlayer.h"
#include "platform/av/AudioSession.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/coordination/PlayerStateTestSupport.h"
#include "tests/kit/playback/engines/ScriptedPlayer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace vorn::test {
namespace {

using platform::av::AudioSession;
using platform::foundation::Value;

// Differs from the container's theme/1 in the listing below, so requests counted for it can come
// only from an item that was given this path.
const std::string kThemePath = "/library/metadata/1/theme/7";

// The constructor sets up the conditions under which a theme may play: an ambient audio session,
// the volume setting at 100 and an active player that is not playing. A test takes an item from
// themed() or episodes(), hands it to setThemeWithMetadata() and waits with settled() for the
// download to end; whether a tune came of it shows in player(). Fades run on the manual clock, so
// none moves on until a test advances it.
class ThemeMusicTest : public ContentTest {
protected:
    ThemeMusicTest() {
        // The audio session is shared by the whole process. A failure set up elsewhere is cleared
        // first, since it could make the category change on the next line fail.
        AudioSession::sharedInstance()->setCategoryFailure(nullptr);
        AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryAmbient);
        media.script(kThemePath, ScriptedAnswer(200, toneWav(2), "audio/wav"));
        // Each episode lacks one more level than the one before: 11 names all three themes, 12 the
        // season's and the show's, 13 only the show's and 14 none, which leaves the container's.
        media.script(
            "/library/metadata/1/children",
            {200,
             R"(<MediaContainer size="4" theme="/library/metadata/1/theme/1">)"
             R"(<Video type="episode" ratingKey="11" key="/library/metadata/11" theme="/own" parentTheme="/season" grandparentTheme="/show"/>)"
             R"(<Video type="episode" ratingKey="12" key="/library/metadata/12" parentTheme="/season" grandparentTheme="/show"/>)"
             R"(<Video type="episode" ratingKey="13" key="/library/metadata/13" grandparentTheme="/show"/>)"
             R"(<Video type="episode" ratingKey="14" key="/library/metadata/14"/>)"
             "</MediaContainer>"});
        settings->setObjectForKey(Value(int64_t(100)), kVolumeKey);
        // The active player is in place before the theme player is created, so there is one to
        // observe from the start.
        players->local = players->active = player;
        theme = VNKThemeMusicPlayer::initWithPlayerManagerAppSettingsVolumeSettingKey(players, settings, kVolumeKey);
    }
    // Puts the shared session back for the tests that follow and drops blocks still waiting on the
    // main loop before the members they may use are destroyed.
    ~ThemeMusicTest() override {
        AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryAmbient);
        platform::dispatch::RunLoop::main().discardPending();
    }

    // Returns an empty list when the container did not load, so callers check the size before they
    // index. A child that is not a VNKMetadata comes back as a null entry.
    std::vector<std::shared_ptr<VNKMetadata>> episodes() {
        EXPECT_FALSE(activate(server));
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/1/children", collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        std::vector<std::shared_ptr<VNKMetadata>> out;
        // Items know their container only while it lives.
        loaded = answer.container;
        if (!loaded) return out;
        for (auto& child : loaded->metadata()) out.push_back(std::dynamic_pointer_cast<VNKMetadata>(child));
        return out;
    }
    // Replaces the first episode's own theme with the path that has a tune scripted. The result is
    // null when nothing was loaded, so callers assert on it first.
    std::shared_ptr<VNKMetadata> themed() {
        auto items = episodes();
        if (items.empty()) return nullptr;
        items[0]->theme = kThemePath;
        return items[0];
    }
    size_t themeRequests() const { return requestsFor(kThemePath).size(); }
    // Waits for the download to end, in a player or in nothing. The oversized case moves 20 MiB
    // over loopback, which under a sanitizer on a busy machine takes longer than the usual limit.
    bool settled() {
        // Also true at once when no download was started, which is why tests about a running
        // download assert currentTask() before they wait.
        return platform::dispatch::RunLoop::main().runUntil([&] { return !theme->currentTask(); }, std::chrono::seconds(60));
    }
    void step(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }

    const std::string kVolumeKey = VNKSettingStoredKeyThemeMusicVolume;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<TestStorageControllerProvider> provider = std::make_shared<TestStorageControllerProvider>(factory, center);
    std::shared_ptr<VNKAppSettings> settings = VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    std::shared_ptr<ScriptedPlayers> players = vn::make<ScriptedPlayers>();
    std::shared_ptr<VNKThemeMusicPlayer> theme;
    std::shared_ptr<VNKContainer> loaded;
    LogCapture log;
};

TEST_F(ThemeMusicTest, AnItemPlaysItsOwnThemeElseItsSeasonsElseItsShowsElseItsContainers) {
    // Silent at volume 0: only the chosen address is looked at, nothing is fetched.
    settings->setObjectForKey(Value(int64_t(0)), kVolumeKey);
    auto items = episodes();
    ASSERT_EQ(items.size(), 4u);
    const std::vector<std::string> expected = {"/own", "/season", "/show", "/library/metadata/1/theme/1"};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        theme->setThemeWithMetadata(items[i]);
        EXPECT_EQ(theme->device(), server);
        // The path is looked for inside the address, because the full address holds more than the
        // path.
        ASSERT_TRUE(theme->URLString());
        EXPECT_NE(theme->URLString()->find(expected[i]), std::string::npos) << *theme->URLString();
    }
    theme->stopTheme();
    EXPECT_FALSE(theme->device());
    EXPECT_FALSE(theme->URLString());
    for (const auto& path : expected) EXPECT_TRUE(requestsFor(path).empty()) << path;
}

TEST_F(ThemeMusicTest, PlaysAtAQuarterForTheTopSettingFollowsTheSettingAndFadesOutOncePlaybackStarts) {
    struct Case {
        int64_t setting;
        double volume;
    };
    // Each 25 points less leave a little over a third of the volume: 0.25, 0.0916, 0.0338, 0.0124.
    // Going on like that would give about 0.0046 at setting 0, well outside the tolerance of
    // 0.0005, so the last pair demands real silence there.
    for (auto [setting, volume] : std::vector<Case>{{100, 0.25}, {75, 0.0916}, {50, 0.0338}, {25, 0.0124}, {0, 0}}) {
        settings->setObjectForKey(Value(setting), kVolumeKey);
        EXPECT_NEAR(theme->volume(), volume, 0.0005) << setting;
    }
    // The loop ends at setting 0, where no theme is fetched, so the setting goes back to the top
    // before the download.
    settings->setObjectForKey(Value(int64_t(100)), kVolumeKey);

    auto item = themed();
    ASSERT_TRUE(item);
    theme->setThemeWithMetadata(item);
    ASSERT_TRUE(settled());
    auto tune = theme->player();
    ASSERT_TRUE(tune) << "the body is a playable tune";
    EXPECT_TRUE(tune->isPlaying());
    EXPECT_EQ(tune->numberOfLoops(), 0) << "played once";
    EXPECT_FLOAT_EQ(tune->volume(), 0.25f);
    EXPECT_EQ(themeRequests(), 1u);
    EXPECT_EQ(requestsFor(kThemePath)[0].method, "GET");

    // The same item again changes nothing; a lower setting lowers the playing tune at once.
    theme->setThemeWithMetadata(item);
    EXPECT_EQ(theme->player(), tune);
    EXPECT_EQ(themeRequests(), 1u);
    settings->setObjectForKey(Value(int64_t(50)), kVolumeKey);
    EXPECT_NEAR(tune->volume(), 0.0338, 0.0005);
    // Back to the top, so that the fade below starts from 0.25.
    settings->setObjectForKey(Value(int64_t(100)), kVolumeKey);

    // Playback on the active player fades the tune to silence within 0.43 virtual seconds.
    player->setState(VNKPlayerState::Playing);
    ASSERT_TRUE(theme->fading());
    double elapsed = 0, last = tune->volume();
    // Steps of 5 ms time the fade to that precision. The cap of 200 steps, one virtual second,
    // ends the loop if the tune does not stop.
    for (int i = 0; i < 200 && theme->player(); ++i) {
        clock->advance(0.005);
        elapsed += 0.005;
        // Each fade step lowers the volume or ends the tune.
        ASSERT_TRUE(pumpUntil([&] { return !theme->player() || tune->volume() < last; }));
        last = tune->volume();
    }
    EXPECT_FALSE(theme->player());
    EXPECT_FALSE(theme->fading());
    EXPECT_FALSE(tune->isPlaying());
    EXPECT_GT(elapsed, 0.3) << "a fade, not a cut";
    EXPECT_LE(elapsed, 0.43);

    // It does not come back by itself.
    step(5);
    EXPECT_FALSE(theme->player());
    EXPECT_EQ(themeRequests(), 1u);
}

TEST_F(ThemeMusicTest, SuspensionsAndAnAudioSessionOtherThanAmbientKeepItSilent) {
    auto item = themed();
    ASSERT_TRUE(item);
    // Outside the ambient category, choosing the theme starts no download, yet the theme stays
    // chosen: the last resume() below fetches it without another setThemeWithMetadata().
    AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryPlayback);
    theme->setThemeWithMetadata(item);
    EXPECT_FALSE(theme->currentTask());
    EXPECT_EQ(themeRequests(), 0u);
    AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryAmbient);

    // Suspensions are counted, so two calls need two resume() calls before the theme is fetched.
    theme->suspend();
    theme->suspend();
    theme->resume();
    EXPECT_FALSE(theme->currentTask()) << "still suspended once";
    theme->resume();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(theme->player());
    EXPECT_EQ(themeRequests(), 1u);
}

TEST_F(ThemeMusicTest, TheObservationsFollowTheActivePlayer) {
    auto item = themed();
    ASSERT_TRUE(item);
    theme->setThemeWithMetadata(item);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(theme->player());

    auto remote = ScriptedPlayer::make();
    players->switchTo(remote);
    // Tries both signals, the start notification and the change of state, because either of them
    // fades the theme when it comes from the active player.
    player->post(VNKPlayerDidStartPlaying);
    player->setState(VNKPlayerState::Playing);
    EXPECT_FALSE(theme->fading()) << "the old player no longer stops the theme";
    remote->state = VNKPlayerState::Paused;
    remote->post(VNKPlayerStateDidChange);
    EXPECT_FALSE(theme->fading()) << "paused is not playing";
    // The state of `remote` still says Paused here, so the start notification alone is enough to
    // begin the fade.
    remote->post(VNKPlayerDidStartPlaying);
    EXPECT_TRUE(theme->fading());
}

TEST_F(ThemeMusicTest, ADownloadStillUnderWayWhenItMayNoLongerPlayStartsNothing) {
    auto item = themed();
    ASSERT_TRUE(item);
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::function<void()> undo;
    };
    // In each case `meanwhile` takes away one condition for playing while the download is out, and
    // `undo` restores it so that the next case can start a download again.
    const std::vector<Case> cases = {
        {"the active player starts playing", [&] { player->setState(VNKPlayerState::Playing); },
         [&] { player->setState(VNKPlayerState::Stopped); }},
        {"the active player reports a start", [&] { player->post(VNKPlayerDidStartPlaying); }, [] {}},
        {"the theme is suspended", [&] { theme->suspend(); },
         [&] {
             // The theme is dropped before the suspension is lifted, because resume() with a theme
             // still chosen would fetch it again.
             theme->stopTheme();
             theme->resume();
         }},
        {"the audio session leaves ambient",
         [] { AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryPlayback); },
         [] { AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryAmbient); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lets go of the item first: setting the same item again would change nothing and start no
        // download.
        theme->stopTheme();
        ASSERT_TRUE(settled());
        theme->setThemeWithMetadata(item);
        ASSERT_TRUE(theme->currentTask());
        // The answer can land only once the main loop runs again: after the change.
        c.meanwhile();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(theme->player()) << "the tune would play over what the user listens to";
        c.undo();
        ASSERT_TRUE(settled());
        // Whatever did start fades away before the next case.
        theme->stopTheme();
        // The player is read afresh in every round because it goes away with the last fade step;
        // the count limits the loop to one virtual second.
        for (int i = 0; i < 200 && theme->player(); ++i) {
            const float last = theme->player()->volume();
            clock->advance(0.005);
            ASSERT_TRUE(pumpUntil([&] { return !theme->player() || theme->player()->volume() < last; }));
        }
        ASSERT_FALSE(theme->player());
        ASSERT_TRUE(pumpUntil([&] { return !theme->fading(); }));
    }
    // A suspension lifted fetches the theme again, and it plays.
    theme->stopTheme();
    theme->setThemeWithMetadata(item);
    theme->suspend();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(theme->player());
    theme->resume();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(theme->player());
}

// Two reasons to fade overlap here. The change of theme would go on to fetch the second tune once
// the first is silent, while the start of playback has to cancel that follow-up, so neither a
// player nor a request for the second path may remain.
TEST_F(ThemeMusicTest, PlaybackStartingWhileOneThemeFadesForAnotherStartsNeither) {
    const std::string otherPath = "/library/metadata/1/theme/8";
    media.script(otherPath, ScriptedAnswer(200, toneWav(2), "audio/wav"));
    auto items = episodes();
    ASSERT_GE(items.size(), 2u);
    items[0]->theme = kThemePath;
    items[1]->theme = otherPath;
    theme->setThemeWithMetadata(items[0]);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(theme->player());

    // The next screen's theme waits for this one to fade; meanwhile the user starts a video.
    theme->setThemeWithMetadata(items[1]);
    ASSERT_TRUE(theme->fading());
    player->setState(VNKPlayerState::Playing);
    // One fade step at a time, each waited for: a marker due with the steps runs after them.
    auto tick = [&] {
        // The flag is shared with the block, which may still be queued when the wait below times
        // out and this call has returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        platform::dispatch::DispatchQueue::main()->after(0.005, [ran] { *ran = true; });
        clock->advance(0.005);
        return pumpUntil([ran] { return ran->load(); });
    };
    for (int i = 0; i < 200 && (theme->player() || theme->fading()); ++i) ASSERT_TRUE(tick());
    ASSERT_FALSE(theme->fading());
    // The other fade's last step ends it too.
    ASSERT_TRUE(tick());
    // If a download of the second theme had started, this would wait for its end, so the two
    // checks below cannot pass merely by running too early.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(theme->player()) << "a theme would play over the video";
    EXPECT_TRUE(requestsFor(otherPath).empty());

    // The next theme change after the video starts as usual.
    player->setState(VNKPlayerState::Stopped);
    theme->setThemeWithMetadata(items[0]);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(theme->player());
}

TEST_F(ThemeMusicTest, FailedDownloadsUnreadableBodiesAndOversizedBodiesLeaveNoPlayer) {
    auto item = themed();
    ASSERT_TRUE(item);
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        const char* logged;
    };
    // The second case expects no log line, so only the missing player is checked. The oversized
    // body begins with a playable tune of 16,044 bytes (a 44-byte header and 8,000 two-byte
    // samples) followed by zeros up to the limit's own length, so it exceeds the limit by those
    // 16,044 bytes and its size is the reason it is dropped.
    const std::vector<Case> cases = {
        {"a failed download is logged", ScriptedAnswer(500, "boom", "text/plain"), "Error fetching "},
        {"bytes that are no tune", ScriptedAnswer(200, std::string(4096, 'x'), "audio/wav"), nullptr},
        {"a body above 20 MiB",
         ScriptedAnswer(200, toneWav(1) + std::string(VNKThemeMusicPlayer::kMaximumThemeBodyLength, '\0'), "audio/wav"),
         "Dropping theme music of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script(kThemePath, c.answer);
        // All cases use the same item, and stopping first makes the next call start a fresh
        // download that gets the new answer.
        theme->stopTheme();
        // The log keeps the lines of earlier cases, so the check is for one more than before.
        const size_t before = c.logged ? log.count(c.logged) : 0;
        theme->setThemeWithMetadata(item);
        ASSERT_TRUE(theme->currentTask());
        ASSERT_TRUE(settled());
        EXPECT_FALSE(theme->player());
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), before + 1);
        }
    }
}

}  // namespace
}  // namespace vorn::test
