// VornMobile as the companion player of music and photos: a controller names an album or a photo
// album on a real media server, and follows the running program's timelines through the
// transport commands it sends.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/AudioAlbumServer.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LibraryServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace vornmobile;
using vorn::test::XmlAnswer;

std::string attribute(const XmlAnswer& timelines, const std::string& type, const std::string& name) {
    return timelines.value("/MediaContainer/Timeline[@type='" + type + "']/@" + name);
}

int64_t number(const std::string& text) { return std::atoll(text.c_str()); }

// One running app and a controller that names it: its commands carry the controller's headers
// and a running command number.
class VornMobileCompanion : public ::testing::Test {
protected:
    // Starts the app beside a media server already listening on `serverPort`.
    void launch(int serverPort) {
        sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-companion");
        const uint16_t mediaPort = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort, webPort_);
        ASSERT_NE(int(mediaPort), serverPort);
        ASSERT_NE(int(webPort_), serverPort);
        app_ = std::make_unique<AppProcess>(sandbox_->path, mediaPort, webPort_);
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app_->errors();
        // Until the app reaches its own embedded server it restarts both servers on every failed
        // test of that connection, dropping the commands in flight; a command sent again then
        // runs twice, and playMedia is not one to run twice (the second play replaces the first,
        // whose caller waits out the command's bound).
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        auto resources = firstAnswer(webPort_, "/resources");
        ASSERT_EQ(resources.status, 200) << app_->errors();
        player_ = XmlAnswer(resources.body).value("/MediaContainer/Player/@machineIdentifier");
        ASSERT_FALSE(player_.empty()) << resources.body;
        controller_ = {
            {"X-Vorn-Target-Client-Identifier", player_}, {"X-Vorn-Client-Identifier", "controller-1"}, {"X-Vorn-Device-Name", "Phone"}};
    }
    void TearDown() override {
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << app_->errors();
    }

    int command(const std::string& path) {
        const char* join = path.find('?') == std::string::npos ? "?" : "&";
        auto answer = answerAcrossRestarts(webPort_, path + join + "commandID=" + std::to_string(++commandID_), controller_);
        return answer.status;
    }
    // playMedia of an item of the server, as a controller browsing it names it.
    int playMedia(const std::string& serverIdentifier, int serverPort, const std::string& query) {
        return command("/player/playback/playMedia?machineIdentifier=" + serverIdentifier +
                       "&address=127.0.0.1&port=" + std::to_string(serverPort) + "&protocol=http&" + query);
    }
    // The timelines once `done` holds for them, else the last ones polled.
    XmlAnswer timelinesWhere(const std::function<bool(const XmlAnswer&)>& done, std::chrono::seconds timeout = std::chrono::seconds(15)) {
        last_ = pollVideoTimelineUntil(webPort_, controller_, commandID_, done, timeout);
        return XmlAnswer(last_);
    }
    // What a failed expectation prints: the last timelines and the app's log.
    std::string context() const { return last_ + "\n" + (app_ ? app_->errors() : std::string()); }

    std::unique_ptr<vorn::test::TempDir> sandbox_;
    std::unique_ptr<AppProcess> app_;
    uint16_t webPort_ = 0;
    std::string player_;
    std::vector<std::pair<std::string, std::string>> controller_;
    int commandID_ = 0;
    std::string last_;
};

std::function<bool(const XmlAnswer&)> music(const std::string& state, const std::string& key = "") {
    return [state, key](const XmlAnswer& t) {
        return attribute(t, "music", "state") == state && (key.empty() || attribute(t, "music", "key") == key);
    };
}

std::function<bool(const XmlAnswer&)> photo(const std::string& state, const std::string& key = "") {
    return [state, key](const XmlAnswer& t) {
        return attribute(t, "photo", "state") == state && (key.empty() || attribute(t, "photo", "key") == key);
    };
}

TEST_F(VornMobileCompanion, PlaysAnAlbumFromTheServersPlayQueueAndFollowsTheTransportCommands) {
    if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    vorn::test::AudioAlbumServer album(vorn::test::AudioFixtures::album(".flac"), "flac");
    ASSERT_TRUE(album.ready()) << album.error() << album.server().process().log();
    const std::string server = XmlAnswer(album.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    ASSERT_FALSE(server.empty());
    const std::string first = "/library/metadata/" + std::to_string(vorn::test::AudioAlbumServer::firstTrackID);
    const std::string second = "/library/metadata/" + std::to_string(vorn::test::AudioAlbumServer::firstTrackID + 1);

    // The controller makes the album into a queue on the server and names the queue.
    auto made =
        album.server().request("POST",
                               "/playQueues?type=audio&uri=library%3A%2F%2Ffixture-section-4%2Fitem%2F%252Flibrary%252Fmetadata%252F" +
                                   std::to_string(vorn::test::AudioAlbumServer::albumID),
                               {"X-Vorn-Client-Identifier: controller-1"});
    XmlAnswer queue(made.body);
    const std::string queueID = queue.value("/MediaContainer/@playQueueID");
    const auto entries = queue.values("/MediaContainer/Track/@playQueueItemID");
    ASSERT_FALSE(queueID.empty()) << made.body;
    ASSERT_EQ(entries.size(), 2u) << made.body;

    launch(album.port());
    ASSERT_FALSE(HasFatalFailure());
    TimelineListener listener;
    ASSERT_EQ(command("/player/timeline/subscribe?port=" + std::to_string(listener.port())), 200) << app_->errors();
    ASSERT_EQ(playMedia(server, album.port(), "type=music&key=" + first + "&containerKey=%2FplayQueues%2F" + queueID + "&offset=0"), 200)
        << app_->errors();
    auto playing = timelinesWhere(music("playing", first));
    ASSERT_EQ(attribute(playing, "music", "state"), "playing") << context();
    EXPECT_EQ(attribute(playing, "music", "ratingKey"), std::to_string(vorn::test::AudioAlbumServer::firstTrackID)) << context();
    EXPECT_EQ(attribute(playing, "music", "machineIdentifier"), server);
    EXPECT_EQ(attribute(playing, "music", "port"), std::to_string(album.port()));
    EXPECT_EQ(attribute(playing, "music", "playQueueID"), queueID);
    EXPECT_EQ(attribute(playing, "music", "playQueueItemID"), entries[0]);
    EXPECT_EQ(attribute(playing, "music", "containerKey"), "/playQueues/" + queueID);
    EXPECT_EQ(attribute(playing, "music", "duration"), "12000") << context();
    EXPECT_EQ(attribute(playing, "video", "state"), "stopped");
    EXPECT_EQ(attribute(playing, "photo", "state"), "stopped");
    EXPECT_EQ(playing.value("/MediaContainer/@location"), "fullScreenMusic");
    // The subscribed controller hears of it too, and the server lists the track as played here.
    EXPECT_FALSE(listener.nextWhere(music("playing", first)).empty()) << context();
    // Each post names this player, so the controller can tell whose timelines it hears.
    for (const auto& sender : listener.senders()) EXPECT_EQ(sender, player_);
    std::string played;
    for (int i = 0; i < 200 && played != "Tone A"; ++i) {
        XmlAnswer sessions(album.server().get("/status/sessions").body);
        if (sessions.value("/MediaContainer/Track/Player/@machineIdentifier") == player_)
            played = sessions.value("/MediaContainer/Track/@title");
        if (played != "Tone A") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(played, "Tone A");

    // Time moves while it plays and stands while it is paused.
    auto moved = timelinesWhere([](const XmlAnswer& t) { return number(attribute(t, "music", "time")) >= 500; });
    EXPECT_GE(number(attribute(moved, "music", "time")), 500) << context();
    ASSERT_EQ(command("/player/playback/pause?type=music"), 200);
    auto paused = timelinesWhere(music("paused"));
    ASSERT_EQ(attribute(paused, "music", "state"), "paused") << context();
    const std::string pausedAt = attribute(paused, "music", "time");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(attribute(timelinesWhere(music("paused")), "music", "time"), pausedAt) << context();

    // Seeks while paused move the position only: to an offset, then ten seconds back.
    const std::pair<const char*, const char*> seeks[] = {{"seekTo?type=music&offset=11000", "11000"}, {"stepBack?type=music", "1000"}};
    for (const auto& [path, time] : seeks) {
        ASSERT_EQ(command(std::string("/player/playback/") + path), 200) << path;
        auto sought = timelinesWhere([time = std::string(time)](const XmlAnswer& t) { return attribute(t, "music", "time") == time; });
        EXPECT_EQ(attribute(sought, "music", "time"), time) << path << context();
        EXPECT_EQ(attribute(sought, "music", "state"), "paused") << path << context();
    }

    ASSERT_EQ(command("/player/playback/play?type=music"), 200);
    auto resumed = timelinesWhere([](const XmlAnswer& t) { return music("playing")(t) && number(attribute(t, "music", "time")) > 1000; });
    EXPECT_EQ(attribute(resumed, "music", "state"), "playing") << context();
    EXPECT_GT(number(attribute(resumed, "music", "time")), 1000) << context();

    // The volume and the repeat mode a controller sets come back in the music timeline; repeating
    // the one track keeps the short second track playing for the rest of the test.
    ASSERT_EQ(command("/player/playback/setParameters?type=music&volume=40&repeat=1"), 200);
    auto set = timelinesWhere(
        [](const XmlAnswer& t) { return attribute(t, "music", "volume") == "40" && attribute(t, "music", "repeat") == "1"; });
    EXPECT_EQ(attribute(set, "music", "volume"), "40") << context();
    EXPECT_EQ(attribute(set, "music", "repeat"), "1") << context();

    ASSERT_EQ(command("/player/playback/skipNext?type=music"), 200);
    auto next = timelinesWhere(music("playing", second));
    EXPECT_EQ(attribute(next, "music", "key"), second) << context();
    EXPECT_EQ(attribute(next, "music", "ratingKey"), std::to_string(vorn::test::AudioAlbumServer::firstTrackID + 1));
    EXPECT_EQ(attribute(next, "music", "playQueueItemID"), entries[1]) << context();
    EXPECT_EQ(attribute(next, "music", "duration"), "2500") << context();

    ASSERT_EQ(command("/player/playback/skipPrevious?type=music"), 200);
    auto previous = timelinesWhere(music("playing", first));
    EXPECT_EQ(attribute(previous, "music", "key"), first) << context();
    EXPECT_EQ(attribute(previous, "music", "playQueueItemID"), entries[0]) << context();

    ASSERT_EQ(command("/player/playback/stop?type=music"), 200);
    auto stopped = timelinesWhere(music("stopped"));
    EXPECT_EQ(attribute(stopped, "music", "state"), "stopped") << context();
    EXPECT_EQ(attribute(stopped, "music", "key"), "") << context();
}

TEST_F(VornMobileCompanion, PlaysATrackOfAnAlbumsListingInTheAlbumsOrder) {
    if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    vorn::test::AudioAlbumServer album(vorn::test::AudioFixtures::album(".flac"), "flac");
    ASSERT_TRUE(album.ready()) << album.error() << album.server().process().log();
    const std::string server = XmlAnswer(album.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    const std::string tracks = "/library/metadata/" + std::to_string(vorn::test::AudioAlbumServer::albumID) + "/children";
    const std::string first = "/library/metadata/" + std::to_string(vorn::test::AudioAlbumServer::firstTrackID);
    const std::string second = "/library/metadata/" + std::to_string(vorn::test::AudioAlbumServer::firstTrackID + 1);

    // Without a queue on the server the player builds one of its own from the listing the
    // controller names, starting at the track it names.
    launch(album.port());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(playMedia(server, album.port(), "type=music&key=" + first + "&containerKey=" + tracks), 200) << app_->errors();
    auto playing = timelinesWhere(music("playing", first));
    ASSERT_EQ(attribute(playing, "music", "key"), first) << context();
    EXPECT_EQ(attribute(playing, "music", "state"), "playing") << context();
    EXPECT_EQ(attribute(playing, "music", "machineIdentifier"), server);
    EXPECT_EQ(attribute(playing, "music", "containerKey"), tracks) << context();
    EXPECT_EQ(attribute(playing, "music", "playQueueID"), "") << context();

    ASSERT_EQ(command("/player/playback/skipNext?type=music"), 200);
    auto next = timelinesWhere(music("playing", second));
    EXPECT_EQ(attribute(next, "music", "key"), second) << context();
    // A controller's list of the queue names an entry by its key.
    ASSERT_EQ(command("/player/playback/skipTo?type=music&key=" + first), 200);
    auto back = timelinesWhere(music("playing", first));
    EXPECT_EQ(attribute(back, "music", "key"), first) << context();
    ASSERT_EQ(command("/player/playback/stop?type=music"), 200);
    EXPECT_EQ(attribute(timelinesWhere(music("stopped")), "music", "state"), "stopped") << context();
}

TEST_F(VornMobileCompanion, ShowsThePhotosOfAnAlbumAndMovesToTheNext) {
    vorn::test::LibraryServer library(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, vorn::test::closedPort());
    ASSERT_TRUE(library.waitUntilStarted()) << library.process().log();
    const std::string server = XmlAnswer(library.get("/").body).value("/MediaContainer/@machineIdentifier");
    const std::string photos = std::to_string(vorn::test::LibraryContent::kPhotos);
    const auto albums = XmlAnswer(library.get("/library/sections/" + photos + "/all").body).values("/MediaContainer/*/@ratingKey");
    ASSERT_FALSE(albums.empty());
    const std::string album = "/library/metadata/" + albums[0];
    const auto keys = XmlAnswer(library.get(album + "/children").body).values("/MediaContainer/Photo/@key");
    ASSERT_GE(keys.size(), 2u) << album;

    launch(library.port());
    ASSERT_FALSE(HasFatalFailure());
    // Named in the album's listing, as a controller browsing the album does.
    ASSERT_EQ(playMedia(server, library.port(), "type=photo&key=" + keys[0] + "&containerKey=" + album + "%2Fchildren"), 200)
        << app_->errors();
    auto shown = timelinesWhere(photo("playing", keys[0]));
    ASSERT_EQ(attribute(shown, "photo", "key"), keys[0]) << context();
    EXPECT_EQ(attribute(shown, "photo", "state"), "playing") << context();
    EXPECT_EQ(attribute(shown, "photo", "machineIdentifier"), server);
    EXPECT_EQ(attribute(shown, "photo", "containerKey"), album + "/children") << context();
    EXPECT_EQ(attribute(shown, "music", "state"), "stopped");
    EXPECT_EQ(shown.value("/MediaContainer/@location"), "fullScreenPhoto");

    ASSERT_EQ(command("/player/playback/skipNext?type=photo"), 200);
    auto next = timelinesWhere(photo("playing", keys[1]));
    EXPECT_EQ(attribute(next, "photo", "key"), keys[1]) << context();

    // A slideshow the controller made on the server, in the server's order: the entry the
    // controller names is the one shown, and the next is the queue's next.
    auto made = library.request("POST",
                                "/playQueues?type=photo&uri=library%3A%2F%2Ffixture-section-" + photos +
                                    "%2Fdirectory%2F%252Flibrary%252Fmetadata%252F" + albums[0] + "%252Fchildren",
                                {"X-Vorn-Client-Identifier: controller-1"});
    XmlAnswer queue(made.body);
    const std::string queueID = queue.value("/MediaContainer/@playQueueID");
    const auto queued = queue.values("/MediaContainer/Photo/@key");
    const auto entries = queue.values("/MediaContainer/Photo/@playQueueItemID");
    ASSERT_FALSE(queueID.empty()) << made.body;
    ASSERT_GE(queued.size(), 3u) << made.body;
    ASSERT_EQ(entries.size(), queued.size()) << made.body;
    ASSERT_EQ(playMedia(server, library.port(), "type=photo&key=" + queued[1] + "&containerKey=%2FplayQueues%2F" + queueID), 200)
        << app_->errors();
    auto named = timelinesWhere(
        [&](const XmlAnswer& t) { return photo("playing", queued[1])(t) && attribute(t, "photo", "playQueueID") == queueID; });
    EXPECT_EQ(attribute(named, "photo", "playQueueID"), queueID) << context();
    EXPECT_EQ(attribute(named, "photo", "playQueueItemID"), entries[1]) << context();
    ASSERT_EQ(command("/player/playback/skipNext?type=photo"), 200);
    auto after = timelinesWhere(photo("playing", queued[2]));
    EXPECT_EQ(attribute(after, "photo", "key"), queued[2]) << context();
    EXPECT_EQ(attribute(after, "photo", "playQueueItemID"), entries[2]) << context();

    ASSERT_EQ(command("/player/playback/stop?type=photo"), 200);
    EXPECT_EQ(attribute(timelinesWhere(photo("stopped")), "photo", "state"), "stopped") << context();
}

}  // namespace
