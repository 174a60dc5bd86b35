// What a home member whose content is limited meets in the listings the library builds of its
// own: the rows and hubs keep to the member's limits and answer, whatever those limits name.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Playlists/PlaylistModel.h"
#include "server/Playlists/PlaylistRequestHandler.h"
#include "server/database/Database.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;

namespace vorn::test {
namespace {

constexpr int kOwner = 1;
constexpr int kMember = 2;

// The viewing library with a second album 43 (labelled Kids, track 44) beside the unlabelled
// album 41 of artist 40, an artist 45 whose only album 46 (track 47) is unlabelled, and a photo
// section 4 with photos 51 from 2001 and 53 from 2003 labelled Family and photo 52 from 1999.
// The member may see albums labelled Kids and photos labelled Family.
class RestrictedAccount : public ViewingLibraryTest {
protected:
    void SetUp() override {
        ViewingLibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Photos',13,'a','u4');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, year, "
            "originally_available_at, added_at) values "
            "(43,3,40,9,'g43','Kids Album','Kids Album',2,2001,NULL,'2015-01-07 10:00:00'),"
            "(44,3,43,10,'g44','Song','Song',1,NULL,NULL,'2015-01-07 10:00:00'),"
            "(45,3,NULL,8,'g45','Other','Other',1,NULL,NULL,'2015-01-08 10:00:00'),"
            "(46,3,45,9,'g46','Late','Late',1,1990,NULL,'2015-01-08 10:00:00'),"
            "(47,3,46,10,'g47','Tune','Tune',1,NULL,NULL,'2015-01-08 10:00:00'),"
            "(51,4,NULL,13,'g51','Beach','Beach',1,2001,'2001-06-01 10:00:00','2015-01-07 10:00:00'),"
            "(52,4,NULL,13,'g52','Hill','Hill',1,1999,'1999-06-01 10:00:00','2015-01-07 11:00:00'),"
            "(53,4,NULL,13,'g53','Dune','Dune',1,2003,'2003-06-01 10:00:00','2015-01-07 09:00:00');"
            "update metadata_items set year=1995 where id=41;"
            "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (44,3,44,0,0),(47,3,47,0,0),"
            "(51,4,51,4000,3000),(52,4,52,4000,3000),(53,4,53,4000,3000);"
            "insert into media_parts (id, media_item_id, file) values (44,44,'/media/44'),(47,47,'/media/47'),(51,51,'/pics/51.jpg'),"
            "(52,52,'/pics/52.jpg'),(53,53,'/pics/53.jpg');"
            "insert into tags (id, tag, tag_type) values (5,'Kids',11),(6,'Family',11);"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (43,5,0),(51,6,0),(53,6,0);"
            "insert into accounts (id, name) values (2,'member');");
        RestrictionFilters::instance()->set(kMember, 8, "album.label=Kids");
        RestrictionFilters::instance()->set(kMember, 13, "label=Family");
    }
    void TearDown() override {
        RestrictionFilters::instance()->clear();
        ViewingLibraryTest::TearDown();
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    // The answer of a handler of the real server for the account; 500 for an error that leaves
    // it, as the HTTP layer answers.
    template <class Handler>
    static Answer get(const std::string& uri, int account) {
        Handler handler;
        HttpRequest request = libraryRequest("GET", uri);
        request.accountId = account;
        try {
            const HttpReplyPtr reply = handler.handle(request);
            return reply ? Answer{reply->status, reply->body} : Answer{200, ""};
        } catch (const std::exception&) {
            return Answer{500, ""};
        }
    }
    // Noon on the 15th of the month that many months before this one, as the library stores it.
    static std::string midMonthAgo(int months) {
        const time_t now = time(nullptr);
        std::tm when{};
        localtime_r(&now, &when);
        when.tm_mon -= months;
        when.tm_mday = 15;
        when.tm_hour = 12;
        when.tm_min = when.tm_sec = 0;
        when.tm_isdst = -1;
        mktime(&when);
        return vorn::server::formatDateTime(when, true);
    }
    static std::vector<std::string> ratingKeys(const std::string& body) {
        std::vector<std::string> keys;
        static const std::regex kKey(" ratingKey=\"([0-9]+)\"");
        for (std::sregex_iterator it(body.begin(), body.end(), kKey), end; it != end; ++it) keys.push_back((*it)[1]);
        return keys;
    }
};

}  // namespace

// An artist listed with its parents' columns (grouped recently added) is tested against the
// member's album limit through its albums, as the plain artist listing is.
TEST_F(RestrictedAccount, ArtistsListedWithTheirAncestorsKeepToTheAlbumLimit) {
    const struct {
        int account;
        std::vector<std::string> artists;
    } cases[] = {{kOwner, {"45", "40"}}, {kMember, {"40"}}};
    for (const auto& c : cases) {
        const Answer answer = get<LibraryRequestHandler>("/library/sections/3/recentlyAddedGrandparents", c.account);
        ASSERT_EQ(answer.status, 200) << c.account;
        EXPECT_EQ(ratingKeys(answer.body), c.artists) << c.account << "\n" << answer.body;
    }
    // The music hubs list artists with their parents' columns too ("Recently Played").
    Database db;
    const auto section = LibrarySection::find(db, 3);
    ASSERT_TRUE(section);
    for (const auto& c : cases) {
        HttpRequest request = libraryRequest("GET", "/hubs/sections/3");
        request.accountId = c.account;
        MediaContainer found;
        HubsRequestHandler::runSectionQuery(db, request, *section, "type=8&sort=addedAt:desc",
                                            RestrictionFilters::instance()->get(c.account, 8), 10, found, HubQueryFlags{true, -1});
        std::vector<std::string> ids;
        for (const auto& child : found.children)
            if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) ids.push_back(std::to_string(item->id));
        EXPECT_EQ(ids, c.artists) << c.account;
    }
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception fetching query for hub"), 0u);
}

// The hubs' statements of their own (years and days to pick from, the most played albums) take
// the member's limit as the listings do, not as text of their own: they answer, and offer only
// what the member may see.
TEST_F(RestrictedAccount, SectionHubsAnswerWithinTheMembersLimits) {
    const std::string played = midMonthAgo(2);
    exec("insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, viewed_at) values (2,'g42',10,3,'" +
         played + "'),(2,'g44',10,3,'" + played + "'),(2,'g47',10,3,'" + played + "'),(1,'g42',10,3,'" + played + "')");
    for (int account : {kOwner, kMember}) {
        const Answer photos = get<HubsRequestHandler>("/hubs/sections/4", account);
        ASSERT_EQ(photos.status, 200) << account;
        const Answer music = get<HubsRequestHandler>("/hubs/sections/3", account);
        EXPECT_EQ(music.status, 200) << account;
        if (account != kMember) continue;
        // The year and decade rows pick among the member's photos only, never 1999.
        EXPECT_NE(photos.body.find("hubIdentifier=\"photo.random.year\""), std::string::npos) << photos.body;
        EXPECT_EQ(photos.body.find("1999"), std::string::npos) << photos.body;
        EXPECT_EQ(photos.body.find("1990"), std::string::npos) << photos.body;
        EXPECT_EQ(photos.body.find("ratingKey=\"52\""), std::string::npos) << photos.body;
        for (const char* refused : {"41", "42", "45", "46", "47"})
            EXPECT_EQ(music.body.find(std::string("ratingKey=\"") + refused + "\""), std::string::npos) << refused << "\n" << music.body;
    }
    const struct {
        int account;
        std::vector<std::string> albums;
    } cases[] = {{kOwner, {"41"}}, {kMember, {"43"}}};
    for (const auto& c : cases) {
        const Answer popular = get<HubsRequestHandler>("/hubs/sections/3/popular?monthsAgo=2", c.account);
        ASSERT_EQ(popular.status, 200) << c.account;
        EXPECT_EQ(ratingKeys(popular.body), c.albums) << c.account << "\n" << popular.body;
    }
}

// A smart playlist is a section listing kept under a name: the member's lists, and counts, only
// what the member's listing of the section would.
TEST_F(RestrictedAccount, SmartPlaylistsHoldOnlyWhatTheirOwnersListingWould) {
    exec(
        "insert into metadata_items (id, metadata_type, guid, title, title_sort, `index`) values "
        "(60,15,'pl60','Tracks','Tracks',1),(61,15,'pl61','Tracks','Tracks',1),(62,15,'pl62','Photos','Photos',1);"
        "insert into metadata_item_accounts (account_id, metadata_item_id) values (2,60),(1,61),(2,62);"
        "insert into play_queue_generators (playlist_id, uri, `order`, created_at, updated_at) values "
        "(60,'library://u3/directory/%2Flibrary%2Fsections%2F3%2Fall',1000,'2015-01-01','2015-01-01'),"
        "(61,'library://u3/directory/%2Flibrary%2Fsections%2F3%2Fall',1000,'2015-01-01','2015-01-01'),"
        "(62,'library://u4/directory/%2Flibrary%2Fsections%2F4%2Fall%3Fsort%3Did',1000,'2015-01-01','2015-01-01');");
    const struct {
        int account;
        int playlist;
        std::vector<std::string> items;
        std::string count;
    } cases[] = {{kMember, 60, {"44"}, "1"}, {kOwner, 61, {"42", "44", "47"}, "3"}, {kMember, 62, {"51", "53"}, "2"}};
    Database db;
    for (const auto& c : cases) {
        const std::string target = "/playlists/" + std::to_string(c.playlist) + "/items";
        const Answer answer = get<PlaylistRequestHandler>(target, c.account);
        ASSERT_EQ(answer.status, 200) << target;
        std::vector<std::string> items = ratingKeys(answer.body);
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.items) << target << "\n" << answer.body;
        MetadataItemPlaylist::updateDurationAndLeafCount(db, MetadataItem::find(db, c.playlist));
        EXPECT_EQ(query("select media_item_count from metadata_items where id=" + std::to_string(c.playlist)), c.count) << c.playlist;
    }
}

}  // namespace vorn::test
