// The now-playing information of a player: the dictionary of the music or video item it has
// (music first), cleared when neither is active, rewritten at most every three seconds on
// progress, with the artwork of each image URL fetched once from the media server.

#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/system/VNKNowPlayingManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/images/ImageServerFixture.h"
#include "tests/kit/playback/system/SystemTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

namespace av = platform::av;
using platform::av::NowPlayingInfoCenter;
using platform::foundation::Dictionary;

// Reads back what the manager last wrote to the process-wide now-playing center; an empty optional
// means it was cleared. Most checks here work that way: a test changes the player, the player
// announces the change, the manager rewrites the center, and the result is read from here. Since
// the center outlives a test, both fixtures clear it before a test body runs.
std::optional<Dictionary> shown() { return NowPlayingInfoCenter::defaultCenter()->nowPlayingInfo(); }

// A null result and an empty artwork say different things, and the tests rely on that. Null means
// the dictionary has no artwork entry, as while an image is still being fetched; an artwork whose
// isEmpty() is true means there is no image to wait for, because the item has none or the server
// refused it.
std::shared_ptr<av::MediaItemArtwork> artworkOf(const Dictionary& info) {
    return info.objectForKey(av::MediaItemPropertyArtwork).objectAs<av::MediaItemArtwork>();
}

class NowPlayingManagerTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so anything written while the manager was
    // constructed is wiped too. The history is reset last, so that the clearing write is not left
    // in it.
    NowPlayingManagerTest() {
        NowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(std::nullopt);
        NowPlayingInfoCenter::defaultCenter()->resetHistory();
    }
    // A test may end with a delayed rewrite still queued. The destructor body runs before the
    // members are destroyed, so that work is dropped while the clock, player and manager still
    // exist, and it cannot run during a later test.
    ~NowPlayingManagerTest() override { platform::dispatch::RunLoop::main().discardPending(); }

    // Declaration order matters: the manual clock has to exist before the scope that installs it,
    // and both come before the manager, so that its delays are measured on this clock from the
    // start. Destruction goes the other way round.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<CommandedPlayer> player = CommandedPlayer::make();
    std::shared_ptr<VNKNowPlayingManager> manager = vn::make<VNKNowPlayingManager>(nullptr, player);
};

TEST_F(NowPlayingManagerTest, TheDictionaryDescribesTheMusicItemBeforeTheVideo) {
    // The current index is zero-based, so 1 selects the second of three tracks. Its title carries
    // spaces and a line break around the word, which have to be trimmed to give "Song", and it has
    // both an original and a grandparent title, so that the artist check shows which one wins.
    player->queue(VNKContentTypeAudio,
                  queueEntries(R"(<Track type="track" key="/t/1" ratingKey="1" title="First"/>)"
                               R"(<Track type="track" key="/t/2" ratingKey="2" title=" Song
 " parentTitle="Album" grandparentTitle="Band" originalTitle="Guest"/>)"
                               R"(<Track type="track" key="/t/3" ratingKey="3"/>)"),
                  1);
    player->queue(VNKContentTypeVideo, queueEntries(R"(<Video type="movie" key="/v/1" ratingKey="9" title="Film"/>)"), 0);
    player->progress = {{VNKContentTypeAudio, 42.5}, {VNKContentTypeVideo, 7}};
    player->duration = {{VNKContentTypeAudio, 180}, {VNKContentTypeVideo, 5400}};
    // Written straight into the map, so nothing is announced for the video. The announcement comes
    // from the audio call that follows, when both states are already in place, and the manager has
    // to choose between two active items.
    player->states[VNKContentTypeVideo] = VNKPlayerState::Paused;
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);

    auto info = shown();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyTitle).stringValue(), "Song");
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyAlbumTitle).stringValue(), "Album");
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyArtist).stringValue(), "Guest");
    // Positions are shown counting from one: index 1 in the queue becomes 2, both as the track
    // number and as the queue index, out of a count of 3.
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyAlbumTrackNumber).intValue(), 2);
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyAlbumTrackCount).intValue(), 3);
    EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyPlaybackQueueIndex).intValue(), 2);
    EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyPlaybackQueueCount).intValue(), 3);
    EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyElapsedPlaybackTime).doubleValue(), 42.5);
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyPlaybackDuration).doubleValue(), 180);
    EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyPlaybackRate).doubleValue(), 1.0);
    auto artwork = artworkOf(*info);
    ASSERT_TRUE(artwork) << "an item without an image shows the empty artwork";
    EXPECT_TRUE(artwork->isEmpty());
    // Eleven is exactly the number of keys checked above, artwork included, so an additional key
    // in the dictionary fails here.
    EXPECT_EQ(info->count(), 11u);

    // An empty title stands for a cleared center; the rate of such a case is not compared.
    struct Case {
        std::string name;
        VNKPlayerState audio, video;
        std::optional<std::string> title;
        double rate;
    } cases[] = {
        {"paused music keeps its item", VNKPlayerState::Paused, VNKPlayerState::Paused, "Song", 0.0},
        {"buffering counts as moving", VNKPlayerState::Buffering, VNKPlayerState::Paused, "Song", 1.0},
        {"video when music stopped", VNKPlayerState::Stopped, VNKPlayerState::Paused, "Film", 0.0},
        {"both stopped clear it", VNKPlayerState::Stopped, VNKPlayerState::Stopped, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The video state has to be set before the audio call, because that call announces the
        // change and the manager reads both states then. With the order reversed, the third case
        // would be judged with the video state left over from the case before it.
        player->states[VNKContentTypeVideo] = c.video;
        player->setState(VNKContentTypeAudio, c.audio);
        info = shown();
        // The presence check is an ASSERT because the lines below dereference both optionals. The
        // last case, where both are empty, leaves the loop body at the next line.
        ASSERT_EQ(info.has_value(), c.title.has_value());
        if (!info) continue;
        EXPECT_EQ(info->objectForKey(av::MediaItemPropertyTitle).stringValue(), *c.title);
        EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyPlaybackRate).doubleValue(), c.rate);
    }
}

TEST_F(NowPlayingManagerTest, MissingTitlesAndArtistsFallBack) {
    struct Case {
        std::string attributes;
        std::string title;
        std::optional<std::string> artist, album;
    } cases[] = {
        {R"(title="  ")", "Untitled", std::nullopt, std::nullopt},
        {R"(title="A" grandparentTitle="Band")", "A", "Band", std::nullopt},
        {R"(title="A" originalTitle="Guest" grandparentTitle="Band" parentTitle="LP")", "A", "Guest", "LP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        player->queue(VNKContentTypeAudio, queueEntries(R"(<Track type="track" key="/t/1" ratingKey="1" )" + c.attributes + "/>"), 0);
        // The state is Playing in each round, yet the test player announces every call without
        // comparing it with the old state. That makes the manager rebuild the dictionary from the
        // queue that was just replaced.
        player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
        auto info = shown();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->objectForKey(av::MediaItemPropertyTitle).stringValue(), c.title);
        auto artist = info->objectForKey(av::MediaItemPropertyArtist);
        // The nil check comes first so that an absent key is told apart from one holding an empty
        // string; an empty artist or album would fail here.
        EXPECT_EQ(artist.isNil() ? std::nullopt : std::optional(artist.stringValue()), c.artist);
        auto album = info->objectForKey(av::MediaItemPropertyAlbumTitle);
        EXPECT_EQ(album.isNil() ? std::nullopt : std::optional(album.stringValue()), c.album);
    }
}

TEST_F(NowPlayingManagerTest, AnItemTakenOutOfItsQueueShowsNoPositionInIt) {
    auto album = VNKModel::modelWithXMLString<VNKContainer>(R"(<MediaContainer>)"
                                                            R"(<Track type="track" key="/t/1" ratingKey="1" title="One"/>)"
                                                            R"(<Track type="track" key="/t/2" ratingKey="2" title="Two"/>)"
                                                            R"(<Track type="track" key="/t/3" ratingKey="3" title="Three"/>)"
                                                            R"(</MediaContainer>)");
    album->setContentSource(FakeContentSource::serverLibrary());
    auto queue = player->playQueueWithContentType(VNKContentTypeAudio);
    // Starts the queue at the second of three tracks, so that the removed item has a neighbour on
    // either side.
    queue->populateVirtuallyWithContainerMetadata(album, std::static_pointer_cast<VNKMetadata>(album->metadata().at(1)));
    // A queue built on the device keeps playing the item the user removed from it.
    ASSERT_EQ(queue->allObjects().size(), 3u);
    // These checks establish the starting point: three entries, a current one, and the same
    // current one after its removal. If one fails, the queue is at fault and the dictionary is not
    // examined at all.
    ASSERT_TRUE(queue->currentObject());
    queue->removeCompletionHandler(queue->currentObject(), nullptr);
    ASSERT_EQ(queue->currentObject()->title().value_or(""), "Two");
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);

    auto info = shown();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey(av::MediaItemPropertyTitle).stringValue(), "Two");
    // "Two" is no longer in the list, so it has no position there. Both position keys have to be
    // absent, rather than hold zero or the 2 it had before the removal.
    for (const auto& key : {av::MediaItemPropertyAlbumTrackNumber, av::NowPlayingInfoPropertyPlaybackQueueIndex}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(info->objectForKey(key).isNil()) << info->objectForKey(key).description();
    }
    // The count describes the queue and not the item, so it stays in the dictionary and drops from
    // 3 to the two tracks left, "One" and "Three".
    EXPECT_EQ(info->objectForKey(av::NowPlayingInfoPropertyPlaybackQueueCount).intValue(), 2);
}

TEST_F(NowPlayingManagerTest, NoQueueItemClearsAndNoPlayerDoesNothing) {
    // With no entries the index 0 is out of range, so the test player gives the queue a null
    // current item. A Playing state alone is then not enough: without an item the center is
    // cleared.
    player->queue(VNKContentTypeAudio, {}, 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(manager->nowPlayingInfoForContentType(VNKContentTypeVideo));
    EXPECT_FALSE(manager->nowPlayingInfoForContentType(VNKContentTypeUnknown));

    // Without a player, both the immediate and the delayed update have to do nothing. The clock is
    // moved by the full three seconds and the loop drained, so that a delayed update, had one been
    // queued, would run before the check.
    auto lone = vn::make<VNKNowPlayingManager>(nullptr, nullptr);
    lone->updateNowPlayingInfo();
    lone->debouncedUpdateNowPlayingInfo();
    clock->advance(3);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_FALSE(shown());
}

TEST_F(NowPlayingManagerTest, ArtworkPathsFollowTheKindOfItem) {
    // Gives each image attribute its own value, so the returned path tells which attribute was
    // chosen.
    const std::string all = R"(thumb="/own" parentThumb="/parent" grandparentThumb="/grand" art="/art" grandparentArt="/grandart")";
    // Each row removes or keeps attributes to fix one step of the order. An episode prefers the
    // grandparent's thumb, then the parent's, even when it has its own. Tracks and movies start
    // with their own thumb. A movie without one takes the grandparent's before the parent's, and a
    // track takes the grandparent's thumb before any art.
    struct Case {
        std::string element;
        std::optional<std::string> path;
    } cases[] = {
        {R"(<Track type="track" key="/1" )" + all + "/>", "/own"},
        {R"(<Video type="episode" key="/1" )" + all + "/>", "/grand"},
        {R"(<Video type="episode" key="/1" parentThumb="/parent" thumb="/own"/>)", "/parent"},
        {R"(<Video type="movie" key="/1" )" + all + "/>", "/own"},
        {R"(<Video type="movie" key="/1" parentThumb="/parent" grandparentThumb="/grand"/>)", "/grand"},
        {R"(<Track type="track" key="/1" grandparentThumb="/grand" art="/art"/>)", "/grand"},
        {R"(<Track type="track" key="/1" grandparentArt="/grandart"/>)", "/grandart"},
        {R"(<Video type="movie" key="/1"/>)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entries = queueEntries(c.element);
        ASSERT_EQ(entries.size(), 1u) << c.element;
        EXPECT_EQ(VNKNowPlayingManager::artworkURLStringForMetadata(*entries[0]), c.path) << c.element;
    }
}

TEST_F(NowPlayingManagerTest, ProgressRewritesAtMostEveryThreeSecondsAndAStateChangeCancelsThePendingOne) {
    player->queue(VNKContentTypeAudio, queueEntries(R"(<Track type="track" key="/t/1" ratingKey="1" title="Song"/>)"), 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    auto center = NowPlayingInfoCenter::defaultCenter();
    // The state change above wrote to the center at once; resetting the history leaves just the
    // writes caused by progress.
    center->resetHistory();
    std::vector<double> elapsed;
    // The first report comes at time 0 and makes a write due at 3. The reports at 1 and 2 fall
    // into that wait and add nothing. The write reads the progress when it runs, so it shows 3 and
    // not the 1 that started the wait. The report of 4 then opens the next wait, which ends at 6,
    // and so on to 9.
    for (int second = 1; second <= 9; ++second) {
        player->progress[VNKContentTypeAudio] = second;
        player->progressDidChangeWithContentType(VNKContentTypeAudio);
        clock->advance(1);
        platform::dispatch::RunLoop::main().drain();
    }
    // A cleared center is recorded as -1, so an unexpected clearing breaks the comparison instead
    // of being passed over.
    for (const auto& info : center->history())
        elapsed.push_back(info ? info->objectForKey(av::NowPlayingInfoPropertyElapsedPlaybackTime).doubleValue() : -1);
    EXPECT_EQ(elapsed, (std::vector<double>{3, 6, 9}));

    // Opens a new three-second wait, which the pause on the next line has to cancel, since that
    // writes the current values itself.
    player->progressDidChangeWithContentType(VNKContentTypeAudio);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Paused);
    // The reset has to follow the pause, whose own write is expected. Five seconds then go past
    // the cancelled wait, and the history must stay empty.
    center->resetHistory();
    clock->advance(5);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(center->history().empty());
}

// The artwork comes from the media server through the item's content source.
class NowPlayingArtworkTest : public ImageServerTest {
protected:
    NowPlayingArtworkTest() {
        NowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(std::nullopt);
        NowPlayingInfoCenter::defaultCenter()->resetHistory();
    }
    FakeMediaServer media;
    std::shared_ptr<CommandedPlayer> player = CommandedPlayer::make();
    std::shared_ptr<VNKNowPlayingManager> manager = vn::make<VNKNowPlayingManager>(vn::make<VNKAirPlayManager>(), player);
};

TEST_F(NowPlayingArtworkTest, EachImageURLIsFetchedOnceAndShownWhenItArrives) {
    // The first image is delivered and the second is refused, which covers both ways a fetch can
    // end.
    media.script("/library/metadata/1/thumb", ScriptedAnswer(200, jpegBytes(16, 16), "image/jpeg"));
    media.script("/library/metadata/2/thumb", ScriptedAnswer(404, ""));
    auto source = sourceFor(media, false);
    auto entries =
        queueEntries(R"(<Track type="track" key="/library/metadata/1" ratingKey="1" title="One" thumb="/library/metadata/1/thumb"/>)"
                     R"(<Track type="track" key="/library/metadata/2" ratingKey="2" title="Two" thumb="/library/metadata/2/thumb"/>)",
                     source);
    player->queue(VNKContentTypeAudio, entries, 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    auto first = shown();
    ASSERT_TRUE(first);
    EXPECT_FALSE(artworkOf(*first)) << "no artwork while its image is on its way";
    ASSERT_TRUE(manager->lastImageURLString());
    EXPECT_EQ(manager->lastImageURLString(), "/library/metadata/1/thumb") << "the server's path; the source resolves it";

    // Announces the same item again while its image is still on its way. This must not send a
    // second request; the request count checked further down would show it.
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    ASSERT_TRUE(pumpUntil([&] { return manager->artwork() != nullptr; }));
    auto info = shown();
    ASSERT_TRUE(info);
    auto artwork = artworkOf(*info);
    ASSERT_TRUE(artwork);
    EXPECT_FALSE(artwork->isEmpty());
    player->setState(VNKContentTypeAudio, VNKPlayerState::Paused);
    // Compares the pointers: after the pause the dictionary holds the very same artwork object,
    // not one built anew.
    EXPECT_EQ(artworkOf(*shown()), artwork);
    EXPECT_EQ(countOf(media, "/library/metadata/1/thumb"), 1u);

    // An image the server cannot give shows the empty artwork.
    player->queue(VNKContentTypeAudio, entries, 1);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    // The manager's artwork has to be null again once the item changes, or this wait would end at
    // once with the first track's image. A refused image also ends the wait, because it yields an
    // empty artwork object and not null.
    ASSERT_TRUE(pumpUntil([&] { return manager->artwork() != nullptr; }));
    EXPECT_TRUE(artworkOf(*shown())->isEmpty());
    EXPECT_EQ(countOf(media, "/library/metadata/2/thumb"), 1u);
}

// Two servers number their items alike: the same image path on another server is another image.
TEST_F(NowPlayingArtworkTest, TheSameImagePathOnAnotherServerIsFetchedFromThatServer) {
    FakeMediaServer other(std::nullopt, "fake-server-2");
    // Both servers answer the same path with images of different width, 16 and 24, so the width
    // shown tells which server the image came from.
    media.script("/library/metadata/1/thumb/100", ScriptedAnswer(200, jpegBytes(16, 16), "image/jpeg"));
    other.script("/library/metadata/1/thumb/100", ScriptedAnswer(200, jpegBytes(24, 24), "image/jpeg"));
    const std::string track =
        R"(<Track type="track" key="/library/metadata/1" ratingKey="1" title="One" thumb="/library/metadata/1/thumb/100"/>)";
    auto here = queueEntries(track, sourceFor(media, false));
    auto there = queueEntries(track, sourceFor(other, false));
    // Gives 0 whenever there is no image to measure: nothing shown, no artwork yet, or an empty
    // artwork. It can therefore be polled while a fetch is running.
    auto pixelWidthShown = [] {
        auto info = shown();
        auto artwork = info ? artworkOf(*info) : nullptr;
        auto image = artwork ? std::dynamic_pointer_cast<VNKImage>(artwork->image()) : nullptr;
        return image ? image->pixelWidth() : 0;
    };

    player->queue(VNKContentTypeAudio, here, 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    ASSERT_TRUE(pumpUntil([&] { return pixelWidthShown() == 16; }));

    player->queue(VNKContentTypeAudio, there, 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Paused);
    // Checked before the loop is pumped, so the second image may still be on its way and a width
    // of 0 is fine. Just the first server's 16 is ruled out.
    EXPECT_NE(pixelWidthShown(), 16) << "the first server's image stands for the second server's item";
    ASSERT_TRUE(pumpUntil([&] { return pixelWidthShown() == 24; }));
    EXPECT_EQ(countOf(other, "/library/metadata/1/thumb/100"), 1u);

    // Back on the first server the image is its own again.
    player->queue(VNKContentTypeAudio, here, 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    ASSERT_TRUE(pumpUntil([&] { return pixelWidthShown() == 16; }));

    // The first server's image comes late, after the user went on to the other server's item:
    // it never shows there.
    const std::string path = "/library/metadata/2/thumb/100";
    // The delays set up the race. The first server's answer arrives after 0.3 seconds, when the
    // other server's item is already current, and well before the right image at 1.0. Waiting for
    // the width of 32 therefore passes through the moment when the wrong image could appear.
    media.script(path, ScriptedAnswer(200, jpegBytes(40, 40), "image/jpeg", {}, 0.3));
    other.script(path, ScriptedAnswer(200, jpegBytes(32, 32), "image/jpeg", {}, 1.0));
    const std::string second = R"(<Track type="track" key="/library/metadata/2" ratingKey="2" title="Two" thumb=")" + path + R"("/>)";
    player->queue(VNKContentTypeAudio, queueEntries(second, sourceFor(media, false)), 0);
    // This announcement starts the fetch from the first server. The queue is replaced and
    // announced again below before the loop is pumped.
    player->setState(VNKContentTypeAudio, VNKPlayerState::Buffering);
    player->queue(VNKContentTypeAudio, queueEntries(second, sourceFor(other, false)), 0);
    player->setState(VNKContentTypeAudio, VNKPlayerState::Playing);
    auto center = NowPlayingInfoCenter::defaultCenter();
    center->resetHistory();
    ASSERT_TRUE(pumpUntil([&] { return pixelWidthShown() == 32; }));
    // Shows that the first server really was asked; without that request there would be no late
    // answer and the check below would prove nothing.
    EXPECT_EQ(countOf(media, path), 1u);
    // Goes through each write since the switch, because a wrong image shown briefly and then
    // replaced would not be seen in the final state.
    for (const auto& info : center->history()) {
        auto artwork = info ? artworkOf(*info) : nullptr;
        auto image = artwork ? std::dynamic_pointer_cast<VNKImage>(artwork->image()) : nullptr;
        EXPECT_FALSE(image && image->pixelWidth() == 40) << "the first server's late image shown for the other server's item";
    }
}

}  // namespace
}  // namespace vorn::test
