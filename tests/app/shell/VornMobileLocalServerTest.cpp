// VornMobile's local web server as a client on the network meets it, over plain HTTP on loopback:
// the camera roll as the Photos and Videos channels, the embedded media server relayed under this
// device's identity, who is let through, and a known server's media fetched through /serverproxy.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/CameraRollFixture.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vornmobile;
using vorn::test::Answer;
using vorn::test::XmlAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Bytes that don't decode as an image give an empty Mat, which is why callers check `empty()`
// before they look at sizes or pixels. `IMREAD_COLOR` makes the result three 8-bit channels in BGR
// order whatever the file holds, and the `Vec3b` access to the clip's thumbnail relies on that.
cv::Mat decodedImage(const std::string& bytes) {
    std::vector<uchar> data(bytes.begin(), bytes.end());
    return cv::imdecode(data, cv::IMREAD_COLOR);
}

// Turns a missing header into text, so a comparison with an expected value fails with a readable
// "(none)" and no empty optional is dereferenced. Two missing headers compare equal.
std::string headerText(const std::optional<std::string>& value) { return value.value_or("(none)"); }

// Percent-encodes everything but letters, digits and "-_.~", so that an address with a query of
// its own can travel as one query value: "/:/cameraroll/photo?uri=P1" becomes
// "%2F%3A%2Fcameraroll%2Fphoto%3Furi%3DP1". Left as they are, its "?", "=" or "&" could be read as
// part of the outer query.
std::string queryEncoded(const std::string& text) {
    std::string out;
    // Unsigned, because `isalnum` is undefined for negative values and a negative char would print
    // as eight hex digits: the byte C3 must come out as "%C3", not as the cut-off start of
    // "%FFFFFFC3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            // A percent sign, two hex digits and the terminating null: exactly four.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// VornMobile on a fresh sandbox whose camera roll holds two photos and a three-second clip.
class VornMobileLocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves SetUp and the test body doesn't run, but TearDown still does; it
        // finds no app and returns.
        if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
        roll_.writeJPEG("IMG_0001.JPG", 640, 480);
        roll_.writeJPEG("IMG_0002.JPG", 480, 640);
        // Three red entries for a three-second clip: the thumbnail test later expects red at the
        // centre of the frame.
        ASSERT_TRUE(roll_.writeClip("IMG_0003.MP4", {"red", "red", "red"}));
        const double day = vorn::test::kMarch2nd2016;
        // The third values lie a minute apart, which gives the items a definite order: P2 is 60
        // seconds newer than P1 and so must be listed before it. The clip's length is given in
        // seconds here (3) and is served in milliseconds (3000).
        roll_.write({{"P1", 1, day, "IMG_0001.JPG", "public.jpeg", false, 0, 640, 480},
                     {"P2", 1, day + 60, "IMG_0002.JPG", "public.jpeg", false, 0, 480, 640},
                     {"V1", 2, day + 120, "IMG_0003.MP4", "public.mpeg-4", false, 3, 64, 48}});
    }
    // A test that fails halfway still has its app stopped here, while the sandbox and the camera
    // roll it uses exist.
    void TearDown() override { stop(); }

    // Starts the app, the settings named (by their stored keys) on by default, and waits until
    // the relay reaches the embedded server.
    void launch(const std::vector<std::string>& settingsOn = {}, const std::vector<std::string>& moreEnvironment = {}) {
        // A test may launch several times on the same sandbox. The former app has to be gone
        // before its resources are replaced below and before another process takes over its
        // folder.
        stop();
        std::vector<std::string> environment{"VORN_PHOTO_LIBRARY=" + roll_.dir.string()};
        environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
        if (!settingsOn.empty()) {
            // The kit bundle's defaults, edited in a copy of the resources.
            const auto resources = std::filesystem::path(sandbox_.path) / "resources";
            // A second launch finds the copy the first one edited. Kept, it would make the copy
            // below fail on files that already exist, and the setting switched on before would
            // still be on.
            std::filesystem::remove_all(resources);
            std::filesystem::copy(VORN_SERVER_RESOURCES_DIR, resources, std::filesystem::copy_options::recursive);
            const auto defaults = resources / "VornKit.bundle" / "DefaultAppSettings.plist";
            std::string plist = vorn::test::readFile(defaults);
            for (const auto& key : settingsOn) {
                // The text must match to the byte, newline and tab included. Key and value are
                // searched together because `<false/>` alone would find whichever setting comes
                // first.
                const std::string off = "<key>" + key + "</key>\n\t<false/>";
                auto at = plist.find(off);
                // Stops when the key is absent, already on or laid out differently, so a test
                // can't run with a setting it believes is on. An ASSERT leaves just this function,
                // which is why the tests wrap `launch` in `ASSERT_NO_FATAL_FAILURE`.
                ASSERT_NE(at, std::string::npos) << key;
                plist.replace(at, off.size(), "<key>" + key + "</key>\n\t<true/>");
            }
            // The stream is a temporary: it is flushed and closed at the end of this statement, so
            // the file is complete before the app starts and reads it.
            std::ofstream(defaults, std::ios::trunc) << plist;
            environment.push_back("VORN_RESOURCES_DIR=" + resources.string());
        }
        mediaPort_ = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        // The two ports are picked independently and could turn out the same, in which case the
        // two servers couldn't both listen.
        ASSERT_NE(mediaPort_, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_.path, mediaPort_, webPort_, std::vector<std::string>{}, environment);
        // This line in the output speaks for the local web server alone. The request after it goes
        // through the relay, so its 200 shows that the embedded server answers too.
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << recentErrors();
        ASSERT_EQ(firstAnswer(webPort_, "/library/sections").status, 200) << recentErrors();
    }
    void stop() {
        // With no app running this does nothing, so `launch` and TearDown can both call it without
        // knowing the state.
        if (!app_) return;
        app_->signal(SIGTERM);
        // Every test that launched an app thereby also checks that it ends with status 0 when told
        // to terminate. The log has to be read here, before the process object is dropped.
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << recentErrors();
        app_.reset();
    }

    // One request from `source` (a loopback address) to the web server; sent again while the app
    // restarts its servers (see answerAcrossRestarts).
    Answer get(const std::string& target, const Headers& headers = {}, const std::string& source = "127.0.0.1") {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        Answer answer;
        while (Clock::now() < deadline) {
            answer = vorn::test::exchange(source, webPort_, "GET", target, headers);
            // Status 0 means that no HTTP answer came, and only that is tried again. A refusal
            // such as 403 or 404 is an answer and is returned at once. If nothing answers in 30
            // seconds, the caller gets status 0 and its own expectation fails.
            if (answer.status != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return answer;
    }
    // The end of the app's log, for failure messages.
    std::string recentErrors() const {
        std::string errors = app_ ? app_->errors() : std::string();
        size_t at = errors.size();
        // Steps back one newline at a time from the end. In "a\nb\nc" it stops at index 3, then 1,
        // then finds none, and the whole text is returned. The `at > 0` test keeps `at - 1` from
        // wrapping around when the log is empty or begins with a newline.
        for (int lines = 0; lines < 40 && at != std::string::npos && at > 0; ++lines) at = errors.rfind('\n', at - 1);
        return at == std::string::npos ? errors : errors.substr(at);
    }
    std::string file(const std::string& name) const { return vorn::test::readFile(roll_.dir / name); }

    // Named after the running test, so tests don't share a camera roll folder. The test info
    // exists by now because the fixture is constructed once its test has begun.
    vorn::test::CameraRollFixture roll_{std::string("local-server-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    vorn::test::TempDir sandbox_{"vorn-mobile-local"};
    uint16_t mediaPort_ = 0;
    uint16_t webPort_ = 0;
    // Declared last and so destroyed first, ahead of the folders the process works in.
    std::unique_ptr<AppProcess> app_;
};

// Walks the answers as a player does: channel list, page, item, then thumbnail and part, with each
// of these addresses taken from an earlier answer. A key that is handed out but can't be served
// therefore fails here.
TEST_F(VornMobileLocalServer, ServesTheCameraRollAsPhotoAndVideoChannels) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto channels = get("/channels/all");
    ASSERT_EQ(channels.status, 200) << channels.body << recentErrors();
    XmlAnswer list(channels.body);
    ASSERT_TRUE(list.parsed()) << channels.body;
    EXPECT_EQ(list.value("/MediaContainer/Directory[@title='Photos']/@key"), "/photos/cameraroll?page=1") << channels.body;
    EXPECT_EQ(list.value("/MediaContainer/Directory[@title='Videos']/@key"), "/video/cameraroll?page=1") << channels.body;
    // The channels' artwork comes from the kit's bundle.
    for (const auto& icon : list.values("/MediaContainer/Directory/@thumb")) {
        auto image = get(icon);
        EXPECT_EQ(image.status, 200) << icon;
        EXPECT_EQ(headerText(image.headers.valueForField("Content-Type")), "image/jpeg") << icon;
        EXPECT_FALSE(decodedImage(image.body).empty()) << icon;
    }

    // The Photos channel's first page: both photos, newest first, and no further page.
    auto page = get(list.value("/MediaContainer/Directory[@title='Photos']/@key"));
    ASSERT_EQ(page.status, 200) << page.body << recentErrors();
    // The roll holds three items. A total of 2 shows that the clip isn't counted among the photos.
    EXPECT_EQ(headerText(page.headers.valueForField("X-Vorn-Container-Total-Size")), "2");
    XmlAnswer photos(page.body);
    EXPECT_EQ(photos.values("/MediaContainer/Photo/@ratingKey"), (std::vector<std::string>{"P2", "P1"})) << page.body;
    EXPECT_EQ(photos.count("/MediaContainer/Directory"), 0u) << page.body;

    // What a player follows from an item: its info answer, thumbnail and full image.
    const std::string info = photos.value("/MediaContainer/Photo[@ratingKey='P1']/@key");
    auto described = get(info);
    ASSERT_EQ(described.status, 200) << info;
    XmlAnswer item(described.body);
    EXPECT_EQ(item.value("/MediaContainer/Photo/@ratingKey"), "P1") << described.body;
    EXPECT_EQ(item.value("/MediaContainer/Photo/@type"), "photo") << described.body;

    auto thumbnail = get(item.value("/MediaContainer/Photo/@thumb"));
    ASSERT_EQ(thumbnail.status, 200) << described.body;
    EXPECT_EQ(headerText(thumbnail.headers.valueForField("Content-Type")), "image/jpeg");
    cv::Mat thumb = decodedImage(thumbnail.body);
    ASSERT_FALSE(thumb.empty());
    EXPECT_LE(std::max(thumb.cols, thumb.rows), 1024);

    auto photo = get(item.value("/MediaContainer/Photo/Media/Part/@key"));
    ASSERT_EQ(photo.status, 200) << described.body;
    EXPECT_EQ(headerText(photo.headers.valueForField("Content-Type")), "image/jpeg");
    // Compared inside `EXPECT_TRUE` so that a mismatch prints the size and not the raw image
    // bytes.
    EXPECT_TRUE(photo.body == file("IMG_0001.JPG")) << "the photo as stored, " << photo.body.size() << " bytes";

    // The Videos channel: the clip with what a player decides by, its first frame as thumbnail.
    auto videoPage = get(list.value("/MediaContainer/Directory[@title='Videos']/@key"));
    ASSERT_EQ(videoPage.status, 200) << videoPage.body;
    XmlAnswer videos(videoPage.body);
    // Compares the whole list, so a photo that slipped into the video channel would fail it as
    // surely as a missing clip.
    ASSERT_EQ(videos.values("/MediaContainer/Video/@ratingKey"), std::vector<std::string>{"V1"}) << videoPage.body;
    EXPECT_EQ(videos.value("/MediaContainer/Video/@type"), "clip");
    EXPECT_EQ(videos.value("/MediaContainer/Video/@duration"), "3000");
    EXPECT_EQ(videos.value("/MediaContainer/Video/Media/@container"), "mp4");
    EXPECT_EQ(videos.value("/MediaContainer/Video/Media/@width"), "64");
    EXPECT_EQ(videos.value("/MediaContainer/Video/Media/@videoCodec"), "h264");
    auto videoInfo = get(videos.value("/MediaContainer/Video/@key"));
    // The page and the info answer must name the same part, or a player would fetch different
    // media depending on which one it read.
    EXPECT_EQ(XmlAnswer(videoInfo.body).value("/MediaContainer/Video/Media/Part/@key"),
              videos.value("/MediaContainer/Video/Media/Part/@key"))
        << videoInfo.body;

    auto frame = get(videos.value("/MediaContainer/Video/@thumb"));
    ASSERT_EQ(frame.status, 200) << recentErrors();
    EXPECT_EQ(headerText(frame.headers.valueForField("Content-Type")), "image/jpeg");
    cv::Mat still = decodedImage(frame.body);
    ASSERT_FALSE(still.empty());
    auto centre = still.at<cv::Vec3b>(still.rows / 2, still.cols / 2);  // BGR
    // Video and JPEG compression both shift colours a little, so red is checked by bounds (red
    // above 180, green below 80) and not as exactly 255 and 0.
    EXPECT_GT(centre[2], 180);
    EXPECT_LT(centre[1], 80);

    // What the embedded server reads from the camera roll for a player that asks this device: how
    // to play the clip (as it is) and a photo scaled down.
    const Headers player = {{"X-Vorn-Platform", "iOS"},
                            {"X-Vorn-Platform-Version", "16.1"},
                            {"X-Vorn-Device", "iPhone"},
                            {"X-Vorn-Model", "9,3"},
                            {"X-Vorn-Client-Identifier", "player-1"}};
    // The request offers both direct play and direct stream, and the headers describe the player,
    // so the answer is the server's own choice for that device.
    auto decision = get("/video/:/transcode/universal/decision?protocol=hls&directPlay=1&directStream=1&path=" +
                            queryEncoded(videos.value("/MediaContainer/Video/@key")),
                        player);
    ASSERT_EQ(decision.status, 200) << decision.body << recentErrors();
    XmlAnswer decided(decision.body);
    EXPECT_EQ(decided.value("/MediaContainer/Video/@ratingKey"), "V1") << decision.body;
    EXPECT_EQ(decided.value("/MediaContainer/Video/Media/Part/@decision"), "directplay") << decision.body;
    auto scaled = get("/photo/:/transcode?width=100&height=100&url=" + queryEncoded(item.value("/MediaContainer/Photo/Media/Part/@key")));
    ASSERT_EQ(scaled.status, 200) << scaled.body;
    EXPECT_EQ(headerText(scaled.headers.valueForField("Content-Type")), "image/jpeg");
    cv::Mat small = decodedImage(scaled.body);
    ASSERT_FALSE(small.empty());
    // A 640 by 480 photo fitted into 100 by 100 becomes 100 by 75. Checking the longer side proves
    // the scaling without depending on how the shorter one is rounded.
    EXPECT_EQ(std::max(small.cols, small.rows), 100);

    // The clip's bytes: any range, and the whole file (as a range from 0 as well).
    const std::string clip = file("IMG_0003.MP4");
    const std::string total = std::to_string(clip.size());
    const std::string part = videos.value("/MediaContainer/Video/Media/Part/@key");
    struct Case {
        std::string range;
        size_t first, last;
    };
    // Both ends are inclusive, as in Content-Range. For a clip of 5000 bytes, "bytes=1000-" means
    // 1000 to 4999 and "bytes=-10", the last ten bytes, means 4990 to 4999. The clip has to be
    // longer than 1000 bytes for the second case to make sense.
    for (const Case& c : {Case{"bytes=0-99", 0, 99}, Case{"bytes=1000-", 1000, clip.size() - 1}, Case{"", 0, clip.size() - 1},
                          Case{"bytes=-10", clip.size() - 10, clip.size() - 1}}) {
        SCOPED_TRACE(c.range);
        // The case with an empty range sends no Range header at all, and the route is still
        // expected to answer 206 with a Content-Range that spans the file.
        auto bytes = get(part, c.range.empty() ? Headers{} : Headers{{"Range", c.range}});
        ASSERT_EQ(bytes.status, 206) << recentErrors();
        EXPECT_EQ(headerText(bytes.headers.valueForField("Content-Range")),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + total);
        EXPECT_EQ(headerText(bytes.headers.valueForField("Accept-Ranges")), "bytes");
        EXPECT_EQ(headerText(bytes.headers.valueForField("Content-Type")), "video/mp4");
        // The `+ 1` is there because `last` is inclusive: 0 to 99 is 100 bytes.
        EXPECT_TRUE(bytes.body == clip.substr(c.first, c.last - c.first + 1)) << bytes.body.size() << " bytes";
    }
}

// Resources named relative to where the app was started (as in "VORN_RESOURCES_DIR=resources")
// are still found once the app has moved into its Application Support folder.
TEST_F(VornMobileLocalServer, ResourcesNamedRelativeToTheStartingFolderServeTheChannelArtwork) {
    // Worked out from the test program's current folder.
    const auto relative = std::filesystem::relative(VORN_SERVER_RESOURCES_DIR);
    ASSERT_TRUE(relative.is_relative()) << relative;
    // No settings are passed, because `launch` would then add a `VORN_RESOURCES_DIR` of its own,
    // an absolute path that defeats the purpose here.
    ASSERT_NO_FATAL_FAILURE(launch({}, {"VORN_RESOURCES_DIR=" + relative.string()}));
    for (const std::string uri : {"channel-art", "channel-photo-icon", "channel-video-icon"}) {
        auto image = get("/:/cameraroll/photo?uri=" + uri);
        EXPECT_EQ(image.status, 200) << uri << recentErrors();
        EXPECT_FALSE(decodedImage(image.body).empty()) << uri;
    }
}

TEST_F(VornMobileLocalServer, RelaysTheEmbeddedServerUnderThisDevicesIdentity) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto relayed = get("/library/sections");
    ASSERT_EQ(relayed.status, 200) << relayed.body;
    // Sent with `exchange` and not `get`, which talks to the web server's port. The same request
    // on both ports shows whether the relay changes the body.
    auto direct = vorn::test::exchange("127.0.0.1", mediaPort_, "GET", "/library/sections");
    ASSERT_EQ(direct.status, 200) << direct.body;
    EXPECT_EQ(relayed.body, direct.body);
    EXPECT_EQ(headerText(relayed.headers.valueForField("Content-Type")), headerText(direct.headers.valueForField("Content-Type")));
    const auto device = relayed.headers.valueForField("X-Vorn-Client-Identifier");
    // Has to stop the test if the header is missing, since the optional is dereferenced below.
    ASSERT_TRUE(device);

    auto root = get("/");
    ASSERT_EQ(root.status, 200) << root.body;
    XmlAnswer mine(root.body);
    XmlAnswer embedded(vorn::test::exchange("127.0.0.1", mediaPort_, "GET", "/").body);
    // The root is where the relay doesn't pass the body through unchanged: the identifier must be
    // this device's, the same one the relayed answer carried in its header, while the version and
    // the directories are still the embedded server's.
    EXPECT_EQ(mine.value("/MediaContainer/@machineIdentifier"), *device) << root.body;
    EXPECT_NE(mine.value("/MediaContainer/@machineIdentifier"), embedded.value("/MediaContainer/@machineIdentifier"));
    EXPECT_EQ(mine.value("/MediaContainer/@version"), embedded.value("/MediaContainer/@version")) << root.body;
    EXPECT_FALSE(mine.value("/MediaContainer/@friendlyName").empty()) << root.body;
    EXPECT_EQ(mine.value("/MediaContainer/@allowChannelAccess"), "1") << root.body;
    EXPECT_EQ(mine.value("/MediaContainer/@transcoderPhoto"), "1") << root.body;
    EXPECT_EQ(mine.values("/MediaContainer/Directory/@key"), embedded.values("/MediaContainer/Directory/@key")) << root.body;
    // Nothing else of the embedded server's own description leaves.
    const std::set<std::string> presented = {"allowChannelAccess", "friendlyName",      "machineIdentifier", "myVornUsername", "platform",
                                             "platformVersion",    "readOnlyPlaylists", "transcoderPhoto",   "version",        "size"};
    // The set is an upper limit, not a required list: an attribute may be absent, but one outside
    // the set fails and is named in the message.
    for (const auto& name : mine.values("/MediaContainer/@*/name()")) EXPECT_TRUE(presented.count(name)) << name << "\n" << root.body;
}

// Neither this device nor the player it controls, with sharing off: a device elsewhere on the
// network (another loopback address) and web pages in a browser on this device.
TEST_F(VornMobileLocalServer, AnswersOnlyThisDeviceWhileSharingIsOff) {
    ASSERT_NO_FATAL_FAILURE(launch());
    struct Stranger {
        std::string name, source;
        Headers headers;
    };
    const std::vector<Stranger> strangers = {
        {"another device", "127.0.0.2", {}},
        {"a web page's request", "127.0.0.1", {{"Origin", "http://pages.example"}}},
        {"a cross-site fetch", "127.0.0.1", {{"Sec-Fetch-Site", "cross-site"}}},
        {"a rebound name", "127.0.0.1", {{"Host", "rebound.example:" + std::to_string(webPort_)}}},
    };
    struct Route {
        std::string target;
        int refused;
    };
    // The status depends on the route: the relay refuses with 403, while the camera roll answers
    // 404 with an empty body, as if nothing were there.
    const std::vector<Route> routes = {
        {"/library/sections", 403},
        {"/", 403},
        {"/library/parts/1/file.mp4", 403},
        {"/photos/cameraroll?page=1", 404},
        {"/video/cameraroll", 404},
        {"/:/cameraroll/photo/info?uri=P1", 404},
        {"/:/cameraroll/photo/thumb?uri=P1", 404},
        {"/:/cameraroll/photo?uri=P1", 404},
        {"/:/cameraroll/video?uri=V1", 404},
        {"/serverproxy/0000-abcd//library/parts/1/file.mp4", 400},
    };
    for (const auto& stranger : strangers) {
        SCOPED_TRACE(stranger.name);
        for (const auto& route : routes) {
            auto answer = get(route.target, stranger.headers, stranger.source);
            EXPECT_EQ(answer.status, route.refused) << route.target << "\n" << answer.body;
            if (route.refused == 404) {
                EXPECT_EQ(answer.body, "") << route.target;
            }
        }
        // The channel list answers, without the camera roll.
        auto channels = get("/channels/all", stranger.headers, stranger.source);
        EXPECT_EQ(channels.status, 200) << channels.body;
        // Matched by prefix because the keys carry a query, as in "/photos/cameraroll?page=1".
        EXPECT_EQ(XmlAnswer(channels.body)
                      .count("/MediaContainer/Directory[starts-with(@key,'/photos/cameraroll') or "
                             "starts-with(@key,'/video/cameraroll')]"),
                  0u)
            << channels.body;
    }
    // This device itself, with the same requests.
    EXPECT_EQ(get("/:/cameraroll/photo/info?uri=P1").status, 200);
    // Together with the request above, this is the counterpart to the refusals: the same addresses
    // answer 200 here, so it was the caller that was refused and not the address.
    EXPECT_EQ(get("/").status, 200);
}

// Either sharing setting opens the relay to the network; only sharing the camera roll opens the
// camera roll. The server proxy stays this device's own.
TEST_F(VornMobileLocalServer, SharingLetsTheNetworkIn) {
    struct Setting {
        std::string key;
        bool cameraRoll;
    };
    // Each round launches anew from an unedited copy of the defaults, so exactly one of the two
    // settings is on at a time.
    for (const Setting& setting : {Setting{"SettingKeySharingPhotos", true}, Setting{"SettingKeySharingSyncedContent", false}}) {
        SCOPED_TRACE(setting.key);
        ASSERT_NO_FATAL_FAILURE(launch({setting.key}));
        const std::string other = "127.0.0.2";
        EXPECT_EQ(get("/library/sections", {}, other).status, 200);
        auto root = get("/", {}, other);
        EXPECT_EQ(root.status, 200);
        EXPECT_EQ(XmlAnswer(root.body).value("/MediaContainer/@machineIdentifier"),
                  headerText(root.headers.valueForField("X-Vorn-Client-Identifier")));
        const int cameraRoll = setting.cameraRoll ? 200 : 404;
        EXPECT_EQ(get("/photos/cameraroll?page=1", {}, other).status, cameraRoll);
        // Ten bytes are enough to tell: a served range answers 206, so the expected status differs
        // from the 200 of the page above.
        EXPECT_EQ(get("/:/cameraroll/video?uri=V1", {{"Range", "bytes=0-9"}}, other).status, setting.cameraRoll ? 206 : 404);
        auto channels = get("/channels/all", {}, other);
        EXPECT_EQ(channels.status, 200);
        EXPECT_EQ(XmlAnswer(channels.body).count("/MediaContainer/Directory"), setting.cameraRoll ? 2u : 0u) << channels.body;
        // Nor through the embedded server, which reads the camera roll here as this device.
        auto scaled = get("/photo/:/transcode?width=50&height=50&url=" + queryEncoded("/:/cameraroll/photo?uri=P1"), {}, other);
        // The embedded server would fetch the photo from this device itself, as a local caller.
        // The refusal has to come earlier, when the relay sees who asks, hence the relay's 403 and
        // not the camera roll's 404.
        EXPECT_EQ(scaled.status, setting.cameraRoll ? 200 : 403) << scaled.body;
        EXPECT_EQ(get("/serverproxy/0000-abcd//library/parts/1/file.mp4", {}, other).status, 400);
    }
}

TEST_F(VornMobileLocalServer, FetchesAKnownServersMediaThroughTheServerProxy) {
    vorn::test::MediaPartServer media(vorn::test::MediaFixtures::shared().film(),
                                      vorn::test::MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(media.ready()) << media.error() << media.server().process().log();
    const std::string serverIdentifier = XmlAnswer(media.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    ASSERT_FALSE(serverIdentifier.empty());
    // The double slash is meant: after the identifier and its slash comes the complete path on the
    // other server, with a leading slash of its own.
    const std::string proxied = "/serverproxy/" + serverIdentifier + "//library/parts/9700/file.mp4";
    ASSERT_NO_FATAL_FAILURE(launch());

    // Unknown until a controller names it: the app knows no server without an account.
    EXPECT_EQ(get(proxied).status, 400);

    auto resources = get("/resources");
    // The controller's commands below must name the player they are for, and this is where a
    // controller learns its identifier.
    const std::string player = XmlAnswer(resources.body).value("/MediaContainer/Player/@machineIdentifier");
    ASSERT_FALSE(player.empty()) << resources.body;
    const Headers controller = {
        {"X-Vorn-Target-Client-Identifier", player}, {"X-Vorn-Client-Identifier", "controller-1"}, {"X-Vorn-Device-Name", "Phone"}};
    // This command carries the server's identifier with its address, port and protocol, which is
    // what turns the 400 above into an answer below. The key is the encoded form of
    // "/library/metadata/9700".
    auto play =
        get("/player/playback/playMedia?machineIdentifier=" + serverIdentifier + "&address=127.0.0.1&port=" + std::to_string(media.port()) +
                "&protocol=http&key=%2Flibrary%2Fmetadata%2F9700&offset=0&commandID=1",
            controller);
    ASSERT_EQ(play.status, 200) << play.body << recentErrors();
    // Playback itself isn't needed. The proxy requests that follow come after the stop, so the
    // server has to stay known once playing has ended.
    EXPECT_EQ(get("/player/playback/stop?type=video&commandID=2", controller).status, 200);

    const std::string film = vorn::test::MediaFixtures::read(vorn::test::MediaFixtures::shared().film());
    auto whole = get(proxied);
    // Without a Range header the proxy is expected to answer a plain 200, unlike the camera roll's
    // video route, which answers 206.
    ASSERT_EQ(whole.status, 200) << whole.body << recentErrors();
    // Checked apart from the content so that a truncated film shows up as two numbers, without the
    // bytes being printed.
    EXPECT_EQ(whole.body.size(), film.size());
    EXPECT_TRUE(whole.body == film);

    auto slice = get(proxied, {{"Range", "bytes=1000-1999"}});
    ASSERT_EQ(slice.status, 206) << recentErrors();
    EXPECT_EQ(headerText(slice.headers.valueForField("Content-Range")), "bytes 1000-1999/" + std::to_string(film.size()));
    // 1000 to 1999 inclusive is 1000 bytes, hence `substr(1000, 1000)`.
    EXPECT_TRUE(slice.body == film.substr(1000, 1000)) << slice.body.size() << " bytes";

    // Only this device's own player may use it.
    EXPECT_EQ(get(proxied, {}, "127.0.0.2").status, 400);
}

}  // namespace
