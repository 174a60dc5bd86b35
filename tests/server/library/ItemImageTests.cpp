// Who may choose an item's image, and when an item's local media counts as changed since its
// last refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/base/Clock.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/ValueListings.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/base/UrlSplitting.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

class ReadOnlyToken : public RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int) override { return true; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

class ItemImageTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, uuid) values (1,'Films',1,'u1');"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title, user_thumb_url) "
            "values (7,1,1,'g7','Film','https://img.invalid/old.jpg')");
    }

    HttpReplyPtr put(const std::string& uri, std::shared_ptr<RequestAccessFilter> filter) {
        HttpRequest request;
        request.method = "PUT";
        request.uri = uri;
        request.headers = {{"X-Vorn-Token", "shared-user"}};
        request.prepare(nullptr);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        request.accessFilter = std::move(filter);
        return handler.handle(request);
    }

    LibraryRequestHandler handler;
};

TEST_F(ItemImageTest, OnlyFullAccessPicksAnImage) {
    const std::string uri = "/library/metadata/7/thumb?url=https%3A%2F%2Fimg.invalid%2Fnew.jpg";
    EXPECT_EQ(put(uri, std::make_shared<ReadOnlyToken>())->status, 403);
    EXPECT_EQ(query("select user_thumb_url from metadata_items where id=7"), "https://img.invalid/old.jpg");
    EXPECT_EQ(put(uri, nullptr)->status, 200);
    EXPECT_EQ(query("select user_thumb_url from metadata_items where id=7"), "https://img.invalid/new.jpg");
}

// A picked image's address is the client's, decoded from its query: serving the image later
// names it on one line.
TEST_F(ItemImageTest, PickedAddressesWithLineBreaksAreLoggedOnOneLine) {
    EXPECT_EQ(put("/library/metadata/7/thumb?url=https%3A%2F%2Fimg.invalid%2Fa%0D%0AERROR%20forgedline", nullptr)->status, 200);
    HttpRequest request;
    request.method = "GET";
    request.uri = "/library/metadata/7/thumb/1";
    request.prepare(nullptr);
    splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    EXPECT_EQ(handler.handle(request)->status, 302);
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 1);
}

// Artwork the app's sync engine downloaded is stored relative to the server's working directory,
// inside its sync folder; other relative paths name nothing the server serves.
TEST_F(ItemImageTest, SyncedArtworkIsServedFromTheSyncFolderOnly) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    std::filesystem::create_directories(root + "/_Global/Sync/metadata_items/7");
    std::ofstream(root + "/_Global/Sync/metadata_items/7/thumb") << "poster";
    std::ofstream(root + "/secret") << "x";
    struct Case {
        std::string reference;
        int status;
    } const cases[] = {
        {"_Global/Sync/metadata_items/7/thumb", 200},
        {"_Global/Sync/metadata_items/8/thumb", 404},
        {"_Global/Sync/../secret", 404},
        {"secret", 404},
    };
    for (const Case& c : cases) {
        exec("update metadata_items set user_thumb_url = '" + c.reference + "' where id = 7");
        HttpRequest request;
        request.method = "GET";
        request.uri = "/library/metadata/7/thumb/1";
        request.prepare(nullptr);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        EXPECT_EQ(handler.handle(request)->status, c.status) << c.reference;
    }
    std::filesystem::current_path(previous);
}

TEST_F(ItemImageTest, OnlyFilmsAndEpisodesWhoseFoldersChangedSinceTheRefreshNeedOne) {
    const std::string folder = root + "/films";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/film.mkv") << "x";
    // A change stamped within the current second can round past "now" and read as in the future,
    // which is refused; the change here is plainly in the past.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
    std::filesystem::last_write_time(folder + "/film.mkv", past);
    std::filesystem::last_write_time(folder, past);
    auto itemWithFile = [&](int type, const std::string& refreshed) {
        auto item = std::make_shared<MetadataItem>();
        item->metadata_type = type;
        item->refreshed_at = parseDateTime(refreshed, true);
        auto media = std::make_shared<MediaItem>();
        auto part = std::make_shared<MediaPart>();
        part->file = folder + "/film.mkv";
        media->parts.push_back(part);
        item->media.push_back(media);
        return item;
    };
    const std::string later = formatDateTime(currentLocalTime(), true).replace(0, 4, "2999");
    struct Case {
        int type;
        const char* refreshed;
        const char* skip;
        bool expected;
    } const cases[] = {
        {1, "2001-01-01 00:00:00", "", true},   {4, "2001-01-01 00:00:00", "", true},
        {1, "2001-01-01 00:00:00", "1", false},  // the client asks to skip it
        {10, "2001-01-01 00:00:00", "", false}, {2, "2001-01-01 00:00:00", "", false},
        {1, later.c_str(), "", false},  // refreshed after the change
    };
    for (const Case& c : cases) {
        HttpRequest request;
        if (*c.skip) request.parameters["skipRefresh"] = c.skip;
        EXPECT_EQ(needsLocalMediaRefresh(request, *itemWithFile(c.type, c.refreshed)), c.expected) << c.type << " " << c.refreshed;
    }
}

// In the hour the clocks go back, a folder changed a moment ago is not taken for one changed in
// the future: read back from its wall time, now could be the hour before.
TEST_F(ItemImageTest, AFolderChangedJustNowNeedsARefreshInTheHourTheClocksGoBack) {
    struct ZoneGuard {
        std::optional<std::string> previous;
        ZoneGuard() {
            if (const char* set = std::getenv("TZ")) previous = set;
            ::setenv("TZ", "Europe/London", 1);
            ::tzset();
        }
        ~ZoneGuard() {
            if (previous)
                ::setenv("TZ", previous->c_str(), 1);
            else
                ::unsetenv("TZ");
            ::tzset();
        }
    } zone;
    // 31 October 2027, 01:30 GMT: the second time the clocks show 01:30 that night.
    const std::time_t now = 1824946200;
    {
        // A server that ran through the night's first 01:30 reads the zone as it was then.
        const std::time_t firstPass = now - 3600;
        std::tm local{};
        localtime_r(&firstPass, &local);
        (void)std::mktime(&local);
    }
    platform::dispatch::ScopedClock clock(std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::from_time_t(now)));
    const std::string folder = root + "/episodes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/episode.mkv") << "x";
    const auto changed = std::filesystem::file_time_type::clock::now() +
                         (std::chrono::system_clock::from_time_t(now - 10) - std::chrono::system_clock::now());
    std::filesystem::last_write_time(folder + "/episode.mkv", changed);
    std::filesystem::last_write_time(folder, changed);
    MetadataItem item;
    item.metadata_type = 4;
    item.refreshed_at = parseDateTime("2001-01-01 00:00:00", true);
    auto media = std::make_shared<MediaItem>();
    auto part = std::make_shared<MediaPart>();
    part->file = folder + "/episode.mkv";
    media->parts.push_back(part);
    item.media.push_back(media);
    HttpRequest request;
    EXPECT_TRUE(needsLocalMediaRefresh(request, item));
}

}  // namespace
}  // namespace vorn::test
