// The camera roll as other players and the embedded server read it through the local web server:
// a roll of 450 photos and 3 videos, the real assets processor, and requests over loopback.

#include "kit/Foundation/DataAdditions.h"
#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "kit/core/VNKCameraRollRequestHandler.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/XMLDocument.h"
#include "tests/support/CameraRollFixture.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

using platform::foundation::XMLDocument;
using platform::foundation::XMLElement;
using platform::photos::Asset;
using platform::photos::AuthorizationStatus;
using platform::photos::MediaType;
using vorn::test::exchange;

namespace {

// Makes a new processor for each request for one, all sharing a single authorization helper. The
// two null arguments mean the processors work from the shared photo library that the fixture
// installs.
class Processors : public VNKCameraRollAssetsProcessorProvider {
public:
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithAssetType(int64_t type) override {
        return VNKCameraRollAssetsProcessor::create(type, nullptr, nullptr, helper);
    }
    std::shared_ptr<VNKPhotosAuthorizationHelper> helper = std::make_shared<VNKPhotosAuthorizationHelper>();
};

// Stands for the player manager, of which these tests use just the active player's host. The host
// is read on the server's threads while a test may change it, so both sides take the mutex.
class Players : public VNKAppPlayerManager {
public:
    std::shared_ptr<platform::runtime::Object> localPlayer() override { return nullptr; }
    void refresh() override {}
    std::optional<std::string> activePlayerHost() const override {
        std::lock_guard lock(mutex);
        return host;
    }
    // Mutable because activePlayerHost() is const and still has to lock.
    mutable std::mutex mutex;
    std::optional<std::string> host;
};

// Looks at direct children only and keeps their document order, which the tests use when they
// index channels and streams.
std::vector<XMLElement> childrenNamed(const XMLElement& element, const std::string& name) {
    std::vector<XMLElement> out;
    for (const auto& child : element.childElements())
        if (child.hasName(name)) out.push_back(child);
    return out;
}

// Gives an empty matrix when the bytes are no image OpenCV can read, so callers check for that or
// compare sizes.
cv::Mat decoded(const std::string& bytes) {
    std::vector<uchar> data(bytes.begin(), bytes.end());
    return cv::imdecode(data, cv::IMREAD_COLOR);
}

// Runs two real servers on loopback: upstream_ plays the embedded server, and server_ carries the
// handler under test. The atomics and the host in players_ are the switches a test may flip while
// both are running. roll_ is declared first and so destroyed last, which keeps its files in place
// until the servers and the library are gone.
class CameraRollRequestHandlerTest : public ::testing::Test {
protected:
    static constexpr size_t kPhotos = 450;
    static constexpr size_t kVideoBytes = 1000;

    CameraRollRequestHandlerTest() : roll_("handler") {
        platform::foundation::SandboxPaths::setRoot((roll_.dir / "sandbox").string());
        // The channel artwork comes from the kit bundle among the source tree's resources.
        platform::foundation::Bundle::setMainBundlePath(std::string(VORN_RESOURCES_DIR));
        // The kit bundle is looked up through the main bundle, so each change of the main bundle
        // path in these tests is followed by this reset; otherwise a bundle found earlier could
        // still be used.
        vnk_resetVornKitBundle();
        roll_.writeJPEG("photo.jpg", 1600, 1200);
        roll_.writeBytes("clip.mp4", kVideoBytes);
        library_ = platform::photos::PhotoLibrary::createEmpty(roll_.dir.string());
        for (size_t i = 0; i < kPhotos; ++i) {
            Asset photo;
            photo.localIdentifier = "p" + std::to_string(i);
            photo.mediaType = MediaType::Image;
            // Dates rise with the index, so p449 is the newest photo and p0 the oldest. The page
            // tests derive their first items from this.
            photo.creationDate = 1000.0 + double(i);
            photo.pixelWidth = 1600;
            photo.pixelHeight = 1200;
            // All 450 photos share one file on disk; they differ in identifier and date alone.
            photo.resources = {{"photo.jpg", "public.jpeg", (roll_.dir / "photo.jpg").string()}};
            library_->addAsset(photo);
        }
        for (int i = 0; i < 3; ++i) {
            Asset video;
            video.localIdentifier = "v" + std::to_string(i);
            video.mediaType = MediaType::Video;
            // Later than any photo, whose dates end at 1449. A photo page that let videos in would
            // therefore start with one.
            video.creationDate = 5000.0 + i;
            video.duration = 12.5;
            video.pixelWidth = 1920;
            video.pixelHeight = 1080;
            // The newest video is kept only in the cloud.
            video.inCloudOnly = i == 2;
            // The cloud-only video v2 has a resource without a local path, which leaves the video
            // route no file to serve.
            video.resources = {{"clip.mp4", "public.mpeg-4", i == 2 ? std::string() : (roll_.dir / "clip.mp4").string()}};
            library_->addAsset(video);
        }
        platform::photos::PhotoLibrary::setShared(library_);

        // Registered before the server starts, so the route is there for the first request. The
        // flag is read on a server thread at each request, which is why it is atomic.
        upstream_.addHandlerForMethodPath("GET", "/channels/all", platform::net::WebServerRequestKind::Plain,
                                          [this](const platform::net::WebServerRequestPtr&) -> platform::net::WebServerResponsePtr {
                                              // The embedded server itself has no channel list.
                                              if (!upstreamLists_)
                                                  return std::make_shared<platform::net::WebServerErrorResponse>(404, "Not Found");
                                              return std::make_shared<platform::net::WebServerDataResponse>(
                                                  R"(<MediaContainer size="1"><Directory key="/x" title="Other"/></MediaContainer>)",
                                                  "text/xml");
                                          });
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        EXPECT_TRUE(upstream_.startWithOptions(options, nullptr));

        VNKLocalPorts ports;
        // Read after the start, so it is the port the upstream server really listens on. Starting
        // server_ with a port taken any earlier would point it at nothing.
        ports.embeddedServer = upstream_.port();
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        server_ =
            VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
        // The lookup answers true for the sharing key while sharing_ is set and false for any
        // other key. It is asked anew rather than fixed at construction, so a test can turn
        // sharing on between two requests.
        handler_ = std::make_shared<VNKCameraRollRequestHandler>(
            [this](const std::string& keyPath) {
                return platform::foundation::Value(keyPath == VNKCameraRollRequestHandler::kSharingKeyPath && sharing_.load());
            },
            processors_, nullptr, players_);
        server_->addRequestHandler(handler_);
        EXPECT_TRUE(server_->startWithOptions(options, nullptr));
    }
    ~CameraRollRequestHandlerTest() override {
        // The servers stop before the shared library, the sandbox root and the bundle path are
        // reset, so that no request is answered from half-removed state. A test may have stopped
        // upstream_ already.
        server_->stop();
        upstream_.stop();
        platform::photos::PhotoLibrary::setShared(nullptr);
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
    }

    // Sends a GET from the given loopback address, so that different addresses can play different
    // devices. The request runs on another thread, and this call returns only when it has its
    // answer, which keeps the references captured by the lambda valid.
    vorn::test::Answer get(const std::string& target, const std::string& from = "127.0.0.1",
                           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        // Some answers are made on the main queue: keep it turning while the request is out.
        auto pending = std::async(std::launch::async, [&] { return exchange(from, server_->port(), "GET", target, headers); });
        // A zero wait just asks whether the answer is there. Blocking on the future here instead
        // would stop the main queue, and an answer made on that queue would never come.
        vorn::test::pumpUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return pending.get();
    }
    // A body that does not parse is reported as a failure with its text, and an empty element is
    // returned so the caller's later checks can still run.
    XMLElement xml(const vorn::test::Answer& answer) {
        auto document = XMLDocument::documentWithXMLString(answer.body);
        EXPECT_TRUE(document) << answer.body;
        return document ? document.rootElement() : XMLElement();
    }

    vorn::test::CameraRollFixture roll_;
    std::shared_ptr<platform::photos::PhotoLibrary> library_;
    platform::net::WebServer upstream_;
    std::shared_ptr<VNKWebServer> server_;
    std::shared_ptr<Processors> processors_ = std::make_shared<Processors>();
    std::shared_ptr<Players> players_ = std::make_shared<Players>();
    std::atomic<bool> sharing_{false};
    // While true the upstream server lists a channel of its own; while false it answers 404 for
    // the list.
    std::atomic<bool> upstreamLists_{true};
    std::shared_ptr<VNKCameraRollRequestHandler> handler_;
};

TEST_F(CameraRollRequestHandlerTest, PagesListTwoHundredNewestFirstWithAMoreEntry) {
    struct Case {
        std::string query;
        size_t items;
        uint64_t start;
        std::optional<std::string> more;
        std::string first;
    };
    // A page starts at (page − 1) × 200, held to the total of 450. Page 2 starts at 200 and so
    // with p249; page 3 starts at 400 and has the last 50, from p49 down; page 4 would start at
    // 600 and becomes an empty page at 450. Page 0, or a page whose predecessor cannot be
    // represented, is treated as page 1.
    for (const auto& c : std::vector<Case>{{"", 200, 0, "/photos/cameraroll?page=2", "p449"},
                                           {"?page=0", 200, 0, "/photos/cameraroll?page=2", "p449"},
                                           {"?page=1", 200, 0, "/photos/cameraroll?page=2", "p449"},
                                           // The page before the lowest one is no number at all.
                                           {"?page=-9223372036854775808", 200, 0, "/photos/cameraroll?page=2", "p449"},
                                           {"?page=2", 200, 200, "/photos/cameraroll?page=3", "p249"},
                                           {"?page=3", 50, 400, std::nullopt, "p49"},
                                           {"?page=4", 0, 450, std::nullopt, ""},
                                           // 200 times this page wraps round to item 384.
                                           {"?page=92233720368547761", 0, 450, std::nullopt, ""}}) {
        SCOPED_TRACE(c.query);
        auto answer = get("/photos/cameraroll" + c.query);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.valueForField("X-Vorn-Container-Start"), std::to_string(c.start));
        EXPECT_EQ(answer.headers.valueForField("X-Vorn-Container-Size"), std::to_string(c.items));
        // The total counts photos alone and is the same for all pages, so a client can page
        // without adding up sizes.
        EXPECT_EQ(answer.headers.valueForField("X-Vorn-Container-Total-Size"), "450");
        auto root = xml(answer);
        EXPECT_EQ(root.attributeForName("identifier"), "com.vornapp.ios.cameraroll");
        auto photos = childrenNamed(root, "Photo");
        ASSERT_EQ(photos.size(), c.items);
        auto more = childrenNamed(root, "Directory");
        // The "More" entry is present just when items remain after this page. Page 3 ends exactly
        // at 450 and has none.
        EXPECT_EQ(more.size(), c.more ? 1u : 0u);
        // The second condition guards the index below: the EXPECT above does not stop the test
        // when the entry is missing.
        if (c.more && !more.empty()) {
            EXPECT_EQ(more[0].attributeForName("key"), *c.more);
            EXPECT_EQ(more[0].attributeForName("title"), "More");
            EXPECT_EQ(more[0].attributeForName("thumb"), "/:/cameraroll/photo?uri=channel-photo-icon");
        }
        // An empty page is still a 200 with valid headers but has no first photo to look at.
        if (c.items == 0) continue;
        const auto& first = photos[0];
        EXPECT_EQ(first.attributeForName("ratingKey"), c.first);
        // The same identifier appears under three routes: the item's key leads to its description,
        // thumb to the small image and the Part's key to the file itself.
        EXPECT_EQ(first.attributeForName("key"), "/:/cameraroll/photo/info?uri=" + c.first);
        EXPECT_EQ(first.attributeForName("type"), "photo");
        EXPECT_EQ(first.attributeForName("thumb"), "/:/cameraroll/photo/thumb?uri=" + c.first);
        EXPECT_EQ(first.attributeForName("art"), first.attributeForName("thumb"));
        auto media = childrenNamed(first, "Media");
        ASSERT_EQ(media.size(), 1u);
        EXPECT_EQ(media[0].attributeForName("origin"), "scanner");
        auto parts = childrenNamed(media[0], "Part");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].attributeForName("key"), "/:/cameraroll/photo?uri=" + c.first);
    }
}

TEST_F(CameraRollRequestHandlerTest, VideoInfoDescribesTheClipAndStaysAnsweredFromTheTable) {
    auto answer = get("/:/cameraroll/video/info?uri=v1");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto videos = childrenNamed(xml(answer), "Video");
    ASSERT_EQ(videos.size(), 1u);
    const auto& video = videos[0];
    EXPECT_EQ(video.attributeForName("type"), "clip");
    // Milliseconds, from the asset's 12.5 seconds.
    EXPECT_EQ(video.attributeForName("duration"), "12500");
    EXPECT_EQ(video.attributeForName("thumb"), "/:/cameraroll/video/thumb?uri=v1");
    auto media = childrenNamed(video, "Media");
    ASSERT_EQ(media.size(), 1u);
    // The resolution is named by the height of the 1920 by 1080 clip.
    EXPECT_EQ(media[0].attributeForName("videoResolution"), "1080");
    EXPECT_EQ(media[0].attributeForName("width"), "1920");
    EXPECT_EQ(media[0].attributeForName("audioChannels"), "2");
    EXPECT_EQ(media[0].attributeForName("origin"), "scanner");
    auto parts = childrenNamed(media[0], "Part");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].attributeForName("key"), "/:/cameraroll/video?uri=v1");
    auto streams = childrenNamed(parts[0], "Stream");
    ASSERT_EQ(streams.size(), 2u);
    // The first stream's position is written, so a reader does not take it for "no position".
    EXPECT_EQ(streams[0].attributeForName("index"), "0");
    EXPECT_EQ(streams[0].attributeForName("streamType"), "1");
    EXPECT_EQ(streams[1].attributeForName("index"), "1");
    EXPECT_EQ(streams[1].attributeForName("channels"), "2");

    // Listed once, an item is described from the table, even on the photo route and after the
    // library lost it.
    library_->deleteAsset("v1");
    auto again = get("/:/cameraroll/photo/info?uri=v1");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(childrenNamed(xml(again), "Video").size(), 1u);
    // An identifier that names nothing is 404, while a request without the uri parameter is 400.
    EXPECT_EQ(get("/:/cameraroll/photo/info?uri=nothing").status, 404);
    EXPECT_EQ(get("/:/cameraroll/photo/info").status, 400);
}

TEST_F(CameraRollRequestHandlerTest, ImagesAnswerJPEGAtTheirSizes) {
    auto thumb = get("/:/cameraroll/photo/thumb?uri=p3");
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.headers.valueForField("Content-Type"), "image/jpeg");
    auto image = decoded(thumb.body);
    ASSERT_FALSE(image.empty());
    // The source is 1600 by 1200, so both bounds hold only if the thumbnail was really scaled
    // down.
    EXPECT_LE(image.cols, 1024);
    EXPECT_LE(image.rows, 1024);
    EXPECT_EQ(get("/:/cameraroll/photo/thumb?uri=nothing").status, 404);
    EXPECT_EQ(get("/:/cameraroll/photo?uri=nothing").status, 404);
    EXPECT_EQ(get("/:/cameraroll/photo").status, 400);

    auto full = get("/:/cameraroll/photo?uri=p3");
    ASSERT_EQ(full.status, 200);
    // The photo route without "thumb" keeps the full width.
    EXPECT_EQ(decoded(full.body).cols, 1600);

    // Channel artwork comes from the kit's bundle, as JPEG at the image's own size.
    auto bundle = vornKitBundle();
    ASSERT_TRUE(bundle);
    // The expected size is read from the artwork file itself, so the check still holds when the
    // artwork is replaced by one of another size.
    cv::Mat png = cv::imread(bundle->bundlePath() + "/Images/cameraroll_art.png");
    ASSERT_FALSE(png.empty());
    // "channel-art" is a reserved name rather than an asset identifier, yet it is served by the
    // same route as photos.
    auto art = get("/:/cameraroll/photo?uri=channel-art");
    ASSERT_EQ(art.status, 200);
    auto artImage = decoded(art.body);
    EXPECT_EQ(artImage.cols, png.cols);
    EXPECT_EQ(artImage.rows, png.rows);
    EXPECT_EQ(get("/:/cameraroll/photo?uri=channel-video-icon").status, 200);
}

TEST_F(CameraRollRequestHandlerTest, ChannelArtworkThatCannotBeLookedAtIsMissingArtwork) {
    // A kit bundle whose artwork is a link to itself: looking at it fails with a link loop.
    const auto resources = roll_.dir / "resources";
    const auto images = resources / "VornKit.bundle" / "Images";
    std::filesystem::create_directories(images);
    // The relative target is resolved from the link's own folder, so the link leads back to
    // itself. A query such as std::filesystem::exists reports this as an error, which its throwing
    // form raises as an exception instead of returning false.
    std::filesystem::create_symlink("cameraroll_art.png", images / "cameraroll_art.png");
    // The path changes while the servers are already running; the fixture's destructor sets it
    // back.
    platform::foundation::Bundle::setMainBundlePath(resources.string());
    vnk_resetVornKitBundle();

    // Taken as an image the bundle lacks, the identifier goes on as any other and names no asset.
    EXPECT_EQ(get("/:/cameraroll/photo?uri=channel-art").status, 404);
    // The server is still there for the next request.
    EXPECT_EQ(get("/:/cameraroll/photo?uri=p3").status, 200);
}

TEST_F(CameraRollRequestHandlerTest, VideoFilesAnswerRanges) {
    auto whole = get("/:/cameraroll/video?uri=v0");
    // A request without a Range header is answered as a range too: status 206 with the whole file
    // named in Content-Range.
    ASSERT_EQ(whole.status, 206);
    EXPECT_EQ(whole.body.size(), kVideoBytes);
    EXPECT_EQ(whole.headers.valueForField("Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(whole.headers.valueForField("Accept-Ranges"), "bytes");

    auto two = get("/:/cameraroll/video?uri=v0", "127.0.0.1", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(two.status, 206);
    // Both ends of a byte range are included, so 0-1 means two bytes.
    EXPECT_EQ(two.body.size(), 2u);

    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::optional<std::string> contentRange;
    };
    // A range past the end names the size, so a player seeking there learns where the end is.
    for (const auto& c : std::vector<Case>{{"/:/cameraroll/video?uri=v0", {{"Range", "bytes=5000-"}}, 416, "bytes */1000"},
                                           {"/:/cameraroll/video?uri=v0", {{"Range", "bytes=-0"}}, 416, "bytes */1000"},
                                           {"/:/cameraroll/video?uri=v2", {}, 400, std::nullopt},
                                           {"/:/cameraroll/video?uri=nothing", {}, 400, std::nullopt},
                                           {"/:/cameraroll/video", {}, 400, std::nullopt}}) {
        SCOPED_TRACE(c.target);
        auto answer = get(c.target, "127.0.0.1", c.headers);
        EXPECT_EQ(answer.status, c.status);
        // For the cases without an expected value this checks that the header is absent, not
        // merely empty.
        EXPECT_EQ(answer.headers.valueForField("Content-Range"), c.contentRange);
    }
}

// A player asks for a file's head alone before it plays it: the head is the one the GET has.
TEST_F(CameraRollRequestHandlerTest, AHeadOfAnImageOrAVideoAnswersAsItsGet) {
    // Covers the file, thumbnail, clip, description and page routes, since their answers are built
    // in different ways.
    for (const std::string target : {"/:/cameraroll/photo?uri=p3", "/:/cameraroll/photo/thumb?uri=p3", "/:/cameraroll/video?uri=v0",
                                     "/:/cameraroll/photo/info?uri=p3", "/photos/cameraroll"}) {
        SCOPED_TRACE(target);
        auto whole = get(target);
        // Sent by hand because get() knows only the GET method; the main queue is kept turning for
        // the same reason as there.
        auto pending = std::async(std::launch::async, [&] { return exchange("127.0.0.1", server_->port(), "HEAD", target); });
        vorn::test::pumpUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        auto head = pending.get();
        // Accepts the whole 2xx class, as the video route answers 206 where the others answer 200.
        // A failed GET would make the comparison below meaningless.
        ASSERT_EQ(whole.status / 100, 2);
        EXPECT_EQ(head.status, whole.status);
        EXPECT_EQ(head.headers.valueForField("Content-Type"), whole.headers.valueForField("Content-Type"));
        // The length is that of the GET's body even though the HEAD carries none, so a player
        // learns the file's size from it.
        EXPECT_EQ(head.headers.valueForField("Content-Length"), std::to_string(whole.body.size()));
        EXPECT_EQ(head.body, "");
    }
}

TEST_F(CameraRollRequestHandlerTest, OtherDevicesNeedSharingOrToBeTheActivePlayer) {
    vorn::test::LogCapture log;
    // Asks for the channel list as the given device and keeps its Directory entries, which is how
    // each channel is written.
    auto channels = [&](const std::string& from) { return childrenNamed(xml(get("/channels/all", from)), "Directory"); };

    auto own = channels("127.0.0.1");
    // Just the two camera roll channels: the "Other" entry from the upstream server's own list is
    // not passed on.
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].attributeForName("key"), "/photos/cameraroll?page=1");
    EXPECT_EQ(own[0].attributeForName("title"), "Photos");
    EXPECT_EQ(own[0].attributeForName("thumb"), "/:/cameraroll/photo?uri=channel-photo-icon");
    EXPECT_EQ(own[0].attributeForName("art"), "/:/cameraroll/photo?uri=channel-art");
    EXPECT_EQ(own[0].attributeForName("identifier"), "com.vornapp.ios.cameraroll");
    EXPECT_FALSE(own[0].attributeForName("hasPrefs").has_value());
    EXPECT_EQ(own[1].attributeForName("key"), "/video/cameraroll?page=1");
    EXPECT_EQ(own[1].attributeForName("title"), "Videos");

    // The channel list is not refused to a foreign device but comes back without channels. It also
    // writes no "Unauthorized" line, so the count below is one, from the photo page alone.
    EXPECT_TRUE(channels("127.0.0.2").empty());
    EXPECT_EQ(get("/photos/cameraroll", "127.0.0.2").status, 404);
    EXPECT_EQ(log.count("Unauthorized Camera Roll request: "), 1u);
    // A refused peer's token stays out of the log.
    EXPECT_EQ(get("/:/cameraroll/photo/thumb?uri=p1&X-Vorn-Token=peer-secret", "127.0.0.2").status, 404);
    EXPECT_EQ(log.count("Unauthorized Camera Roll request: "), 2u);
    EXPECT_EQ(log.count("peer-secret"), 0u);
    // A web page on this device is not the device.
    EXPECT_EQ(get("/:/cameraroll/photo?uri=p1", "127.0.0.1", {{"Origin", "http://example.test"}}).status, 404);

    {
        // The server's threads read the host while handling requests, so it is set under the same
        // mutex.
        std::lock_guard lock(players_->mutex);
        players_->host = "127.0.0.2";
    }
    // Being the active player opens the camera roll to that one address; the third device stays
    // shut out until sharing is turned on.
    EXPECT_EQ(get("/photos/cameraroll", "127.0.0.2").status, 200);
    EXPECT_EQ(get("/photos/cameraroll", "127.0.0.3").status, 404);
    // Takes effect with the next request, without a restart, since the handler asks for the
    // setting again.
    sharing_ = true;
    EXPECT_EQ(get("/photos/cameraroll", "127.0.0.3").status, 200);
    EXPECT_EQ(channels("127.0.0.3").size(), 2u);
}

// The list is the camera roll's whether or not the embedded server lists channels; only an
// embedded server that does not answer at all fails it.
TEST_F(CameraRollRequestHandlerTest, TheChannelListDoesNotNeedOneFromTheEmbeddedServer) {
    // From here the upstream server answers 404 for its list, which is still an answer and so does
    // not fail the request.
    upstreamLists_ = false;
    auto listed = get("/channels/all");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.headers.valueForField("Content-Type"), "text/xml");
    auto channels = childrenNamed(xml(listed), "Directory");
    ASSERT_EQ(channels.size(), 2u) << listed.body;
    EXPECT_EQ(channels[0].attributeForName("key"), "/photos/cameraroll?page=1");
    EXPECT_EQ(channels[1].attributeForName("key"), "/video/cameraroll?page=1");

    // Now nothing listens on the upstream port, and the same request turns from 200 into 500.
    upstream_.stop();
    auto down = get("/channels/all");
    EXPECT_EQ(down.status, 500);
    EXPECT_NE(down.body.find("Error accessing Vorn Media Server"), std::string::npos) << down.body;
}

TEST_F(CameraRollRequestHandlerTest, ALibraryThatCannotBeReadAnswers500WithItsCode) {
    vorn::test::LogCapture log;
    // Set on the library already in use, so the failure arises when the handler counts the assets
    // for the page. The error code ends up in the log line.
    library_->setAuthorizationStatus(AuthorizationStatus::Denied);
    EXPECT_EQ(get("/photos/cameraroll").status, 500);
    EXPECT_EQ(log.count("Couldn't retrieve number of assets (photo) with error code: 2002"), 1u);
}

// Pages and info answers write and read the description table from many threads at once.
TEST_F(CameraRollRequestHandlerTest, ConcurrentPagesAndInfoShareTheTable) {
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                // Each client visits all three pages, starting at different ones: client 1 asks
                // for pages 2, 3 and 1. Together they write the descriptions of all 450 photos
                // several times over.
                auto page = get("/photos/cameraroll?page=" + std::to_string(1 + (t + i) % 3));
                // Each client asks for photos of its own, 50 apart, such as p50 to p52 for client
                // 1. These are on the pages as well, so the same entries are written from both
                // sides.
                auto info = get("/:/cameraroll/photo/info?uri=p" + std::to_string(t * 50 + i));
                if (page.status != 200 || info.status != 200) ++failures;
            }
        });
    }
    // All clients are joined before the results are read, so the table is complete when it is
    // counted.
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    // Exactly one entry per photo: repeated descriptions replace each other instead of adding up,
    // and none is lost to a concurrent write.
    EXPECT_EQ(handler_->assetMetadataCount(), kPhotos);
}

}  // namespace
