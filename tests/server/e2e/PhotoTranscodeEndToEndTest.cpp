// /photo/:/transcode through the real program: library thumbnails fetched in-process, web
// images fetched from a loopback site, the cache on disk, and the requests it refuses.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/PhotoTestImages.h"

namespace vorn::test {
namespace {

// Images "from the web", served on loopback.
class ImageSite {
public:
    // Redirects from "/elsewhere" to that address (another service of this machine).
    explicit ImageSite(const std::string& elsewhere = "") {
        const std::string alphaPng = encodedTestImage(200, 100, true, true);
        server_.Get("/alpha.png", [alphaPng](const httplib::Request&, httplib::Response& res) { res.set_content(alphaPng, "image/png"); });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        server_.Get("/again", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/alpha.png"); });
        server_.Get("/elsewhere", [elsewhere](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere); });
        server_.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ImageSite() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::string encoded(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

class PhotoTranscodeEndToEnd : public LibraryServerSuite<PhotoTranscodeEndToEnd> {
protected:
    static LibraryReply photo(const std::string& url, const std::string& more = "&width=400&height=400") {
        return server_->get("/photo/:/transcode?url=" + encoded(url) + more);
    }
    static std::string cacheDirectory() { return server_->fixture().dataRoot() + "/Vorn Media Server/Cache/PhotoTranscoder"; }
    // The cache files holding exactly these bytes.
    static std::vector<std::string> cacheFilesHolding(const std::string& bytes) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cacheDirectory()))
            if (entry.is_regular_file() && readWholeFile(entry.path().string()) == bytes) found.push_back(entry.path().string());
        return found;
    }
    // A movie whose thumbnail is the fixture's 60 x 90 JPEG poster.
    static std::string jpegThumbOfAMovie() {
        const std::vector<std::string> ids =
            readFirstColumn(server_->fixture().file(),
                            "select id from metadata_items where metadata_type=1 and user_thumb_url like '%/poster0.jpg' limit 1");
        return ids.empty() ? "" : "/library/metadata/" + ids[0] + "/thumb/1";
    }
};

TEST_F(PhotoTranscodeEndToEnd, ResizesALibraryThumbnailAndThenServesItFromTheCache) {
    const std::string thumb = jpegThumbOfAMovie();
    ASSERT_FALSE(thumb.empty());

    const LibraryReply grown = photo(thumb, "&width=400&height=400&upscale=1");
    ASSERT_EQ(grown.status, 200) << server_->process().log();
    EXPECT_EQ(grown.header("Content-Type"), "image/jpeg");
    DecodedTestImage image = decodeTestImage(grown.body);
    EXPECT_EQ(image.format, FIF_JPEG);
    EXPECT_EQ(image.width, 267);
    EXPECT_EQ(image.height, 400);

    // Without upscale the poster already fits the box: it keeps its size (the height defaults
    // to nothing: it is required).
    const LibraryReply kept = photo(thumb);
    ASSERT_EQ(kept.status, 200);
    image = decodeTestImage(kept.body);
    EXPECT_EQ(image.width, 60);
    EXPECT_EQ(image.height, 90);

    const std::vector<std::string> files = cacheFilesHolding(grown.body);
    ASSERT_EQ(files.size(), 1u);
    const auto written = std::filesystem::last_write_time(files[0]);
    const LibraryReply again = photo(thumb, "&width=400&height=400&upscale=1");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.body, grown.body);
    EXPECT_EQ(again.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(std::filesystem::last_write_time(files[0]), written);
}

TEST_F(PhotoTranscodeEndToEnd, FlattensAWebPngWithAlphaOntoTheBackground) {
    ImageSite site;
    const LibraryReply flat = photo(site.url("/alpha.png"), "&width=400&height=400&format=jpg&background=00ff00");
    ASSERT_EQ(flat.status, 200) << server_->process().log();
    EXPECT_EQ(flat.header("Content-Type"), "image/jpeg");
    const DecodedTestImage image = decodeTestImage(flat.body);
    EXPECT_EQ(image.format, FIF_JPEG);
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 100);
    EXPECT_GT(image.pixel.rgbGreen, 200);  // the transparent half shows the background
    EXPECT_LT(image.pixel.rgbRed, 40);

    // The answer names the format it holds; an empty format keeps the PNG, in a file of its own
    // although both files end in ".jpg".
    const LibraryReply png = photo(site.url("/alpha.png"), "&width=400&height=400&format=png");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    const LibraryReply followed = photo(site.url("/alpha.png"), "&width=400&height=400");
    const LibraryReply asJpeg = photo(site.url("/alpha.png"), "&width=400&height=400&format=jpg");
    ASSERT_EQ(followed.status, 200);
    ASSERT_EQ(asJpeg.status, 200);
    EXPECT_EQ(decodeTestImage(followed.body).format, FIF_PNG);
    EXPECT_EQ(decodeTestImage(asJpeg.body).format, FIF_JPEG);
    // Under one key both answers would share a file and one of them would be gone from disk.
    auto inJpgFiles = [](const std::string& bytes) {
        std::set<std::string> names;
        for (const std::string& path : cacheFilesHolding(bytes))
            if (std::filesystem::path(path).extension() == ".jpg") names.insert(path);
        return names;
    };
    const std::set<std::string> followedFiles = inJpgFiles(followed.body), jpegFiles = inJpgFiles(asJpeg.body);
    EXPECT_FALSE(followedFiles.empty());
    EXPECT_EQ(jpegFiles.size(), 1u);
}

TEST_F(PhotoTranscodeEndToEnd, RefusesRequestsAndSourcesItMayNotUse) {
    ImageSite site;
    const std::string thumb = jpegThumbOfAMovie();
    struct Case {
        std::string url, more;
        long status;
    };
    const std::vector<Case> cases = {
        {thumb, "&width=400", 400},
        {thumb, "&height=400", 400},
        {thumb, "&width=abc&height=400", 400},
        {thumb, "&width=400&height=400&format=gif", 400},
        {thumb, "&width=400&height=400&background=-blur5", 400},
        {"file:///etc/passwd", "&width=400&height=400", 400},
        {"ftp://127.0.0.1/a.png", "&width=400&height=400", 400},
        {"gopher://127.0.0.1:70/a.png", "&width=400&height=400", 400},
        {site.url("/to-file"), "&width=400&height=400", 404},
        {site.url("/missing.png"), "&width=400&height=400", 404},
    };
    for (const Case& c : cases) EXPECT_EQ(photo(c.url, c.more).status, c.status) << c.url << c.more;
}

// A client names the source, so a site it runs could send the fetch on to services of this
// machine that trust callers from here (the app's own web server with the camera roll): a
// redirect may lead back to where the fetch began, never to another address or port here.
TEST_F(PhotoTranscodeEndToEnd, ARedirectLeadsToNoOtherServiceOfThisMachine) {
    ImageSite trusting;
    for (const std::string& elsewhere :
         {trusting.url("/alpha.png"), "http://localhost:" + trusting.url("/alpha.png").substr(std::string("http://127.0.0.1:").size())}) {
        ImageSite site(elsewhere);
        EXPECT_EQ(photo(site.url("/elsewhere")).status, 404) << elsewhere;
        EXPECT_EQ(photo(site.url("/again")).status, 200);
    }
    EXPECT_EQ(photo(trusting.url("/alpha.png")).status, 200);
}

// A photo's part address stays the same when its file is edited in place or removed, so the
// copy made of it before says nothing about the photo as it is now.
TEST_F(PhotoTranscodeEndToEnd, APhotoChangedOrGoneAfterItWasShownIsNotShownAsItWas) {
    const std::vector<std::string> rows = readFirstColumn(
        server_->fixture().file(),
        "select media_parts.id || '|' || media_parts.file from media_parts join media_items on media_items.id=media_parts.media_item_id "
        "join metadata_items on metadata_items.id=media_items.metadata_item_id where metadata_items.metadata_type=13 limit 1");
    ASSERT_EQ(rows.size(), 1u);
    const std::size_t bar = rows[0].find('|');
    const std::string part = "/library/parts/" + rows[0].substr(0, bar) + "/file.jpg", file = rows[0].substr(bar + 1);
    const std::string box = "&width=40&height=40";
    // Written before any copy below is made, so nothing of it is as new as those copies.
    const std::string kept = file + ".kept";
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << encodedTestImage(30, 120, false);

    std::ofstream(file, std::ios::binary | std::ios::trunc) << encodedTestImage(120, 60, false);
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const LibraryReply wide = photo(part, box);
    ASSERT_EQ(wide.status, 200) << server_->process().log();
    EXPECT_EQ(decodeTestImage(wide.body).width, 40);
    EXPECT_EQ(decodeTestImage(wide.body).height, 20);
    EXPECT_EQ(photo(part, box).body, wide.body);  // unchanged, from the cache

    // Turned upright in a photo editor, which writes the file anew.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << encodedTestImage(60, 120, false);
    const LibraryReply tall = photo(part, box);
    ASSERT_EQ(tall.status, 200);
    EXPECT_EQ(decodeTestImage(tall.body).width, 20);
    EXPECT_EQ(decodeTestImage(tall.body).height, 40);
    EXPECT_EQ(photo(part, box).body, tall.body);

    // Another photo moved over the name keeps the time it was taken as its modification time
    // (a copy that preserves times, or one moved in from elsewhere), older than the cached copy.
    const std::string other = file + ".incoming";
    std::ofstream(other, std::ios::binary | std::ios::trunc) << encodedTestImage(120, 30, false);
    std::filesystem::last_write_time(other, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    std::filesystem::rename(other, file);
    const LibraryReply moved = photo(part, box);
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(decodeTestImage(moved.body).width, 40);
    EXPECT_EQ(decodeTestImage(moved.body).height, 10);

    // The name made a link to a photo kept elsewhere in the library.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(kept, file);
    const LibraryReply linked = photo(part, box);
    ASSERT_EQ(linked.status, 200);
    EXPECT_EQ(decodeTestImage(linked.body).width, 10);
    EXPECT_EQ(decodeTestImage(linked.body).height, 40);

    std::filesystem::remove(file);
    EXPECT_EQ(photo(part, box).status, 404);
}

// A photo's art key ends in its file's name; the key is an address a client fetches as it is,
// directly or through the transcoder, whatever characters the name holds.
TEST_F(PhotoTranscodeEndToEnd, PhotosWhoseNamesHoldAddressCharactersAreFetchedByTheirArtKeys) {
    const std::string folder = server_->fixture().root() + "/named photos";
    std::filesystem::create_directories(folder);
    const std::string image = encodedTestImage(8, 8, false);
    const std::vector<std::string> names = {"plain.jpg", "100%.jpg", "Party #1.jpg", "why?a=1&b.jpg", "tab\tand space.jpg"};
    std::string sql =
        "insert into library_sections (id, name, section_type, uuid) values (970,'Named',13,'u970');"
        "insert into section_locations (id, library_section_id, root_path) values (970,970,'" +
        folder + "');";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::ofstream(folder + "/" + names[i], std::ios::binary) << image;
        const std::string id = std::to_string(9700 + i);
        sql += "insert into metadata_items (id, library_section_id, metadata_type, title) values (" + id + ",970,13,'P" + id +
               "');insert into media_items (id, library_section_id, metadata_item_id) values (" + id + ",970," + id +
               ");insert into media_parts (id, media_item_id, file) values (" + id + "," + id + ",'" + folder + "/" + names[i] + "');";
    }
    ASSERT_EQ(execSql(server_->fixture().file(), sql), "");
    const XmlAnswer arts(server_->get("/library/sections/970/arts").body);
    const std::vector<std::string> keys = arts.values("//Photo/@key");
    ASSERT_EQ(keys.size(), names.size());
    for (const std::string& key : keys) {
        const LibraryReply direct = server_->get(key);
        EXPECT_EQ(direct.status, 200) << key;
        EXPECT_TRUE(direct.body == image) << key;
        EXPECT_EQ(photo(key, "&width=4&height=4").status, 200) << key;
    }
}
}  // namespace
}  // namespace vorn::test
