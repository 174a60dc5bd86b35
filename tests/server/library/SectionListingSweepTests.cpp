#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;

namespace vorn::test {
namespace {

// The viewing library with a photo section beside it (album 50 holding photo 51, photo 52 on its
// own), a genre, artwork on the films, shows and artist, an English audio stream and one watched
// item of each kind, so that every filter and order below meets rows.
class SectionListingSweep : public ViewingLibraryTest {
protected:
    void SetUp() override {
        ViewingLibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Photos',13,'a','u4');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, added_at) values "
            "(50,4,NULL,14,'g50','Trip','Trip','2015-01-07 10:00:00'),(51,4,50,13,'g51','Beach','Beach','2015-01-07 10:00:00'),"
            "(52,4,NULL,13,'g52','Hill','Hill','2015-01-07 11:00:00');"
            "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (51,4,51,4000,3000),"
            "(52,4,52,4000,3000);"
            "insert into media_parts (id, media_item_id, file) values (51,51,'/pics/51.jpg'),(52,52,'/pics/52.jpg');"
            "insert into media_streams (media_item_id, media_part_id, stream_type_id, language) values (1,1,2,'eng'),(22,22,2,'eng'),"
            "(42,42,2,'eng');"
            "update metadata_items set user_art_url='metadata://art' where id in (1,2,20,30,40);"
            "update metadata_items set year=1995, content_rating='PG', studio='S' where id in (1,20,41);"
            "insert into tags (id, tag, tag_type) values (1,'Drama',1);"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (1,1,0),(20,1,0),(30,1,0),(40,1,0),(41,1,0),(51,1,0);");
        setSetting(1, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(22, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(42, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(51, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
    }

    // The attribute values of every element of an answer, in order.
    static std::vector<std::string> attributeValues(const std::string& body, const std::string& name) {
        std::vector<std::string> values;
        const std::string needle = " " + name + "=\"";
        for (std::size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1))
            values.push_back(body.substr(at + needle.size(), body.find('"', at + needle.size()) - at - needle.size()));
        return values;
    }

    std::string get(const std::string& uri) {
        LibraryRequestHandler handler;
        HttpRequest request = libraryRequest("GET", uri);
        request.accountId = 1;
        const HttpReplyPtr reply = handler.handle(request);
        return reply ? reply->body : std::string();
    }

    // The status a route answers, 500 for an error that leaves the handler (the HTTP layer's).
    static int statusOf(const std::string& uri) {
        LibraryRequestHandler handler;
        HttpRequest request = libraryRequest("GET", uri);
        request.accountId = 1;
        try {
            const HttpReplyPtr reply = handler.handle(request);
            return reply ? reply->status : 200;
        } catch (const std::exception&) {
            return 500;
        }
    }
};

// The "by" lists of a view offer the values of the items the view holds, also when it is filtered
// on watch state, the media or their streams.
TEST_F(SectionListingSweep, ValueListsFollowTheViewsFilter) {
    struct Case {
        const char* uri;
        const char* attribute;
        std::vector<std::string> values;
    } const cases[] = {
        {"/library/sections/1/firstCharacter?resolution=1080", "title", {"H"}},
        {"/library/sections/1/firstCharacter?unwatched=1", "title", {"R", "S"}},
        {"/library/sections/1/genre?resolution=1080", "title", {"Drama"}},
        {"/library/sections/1/genre?unwatched=1", "title", {}},
        {"/library/sections/1/year?audioLanguage=en", "title", {"1995"}},
        {"/library/sections/1/decade?resolution=720", "title", {}},
        {"/library/sections/1/contentRating?resolution=1080", "title", {"PG"}},
        {"/library/sections/1/studio?unwatched=1", "title", {}},
        {"/library/sections/1/resolution?unwatched=1", "title", {"720p", "480p"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusOf(c.uri), 200) << c.uri;
        const std::string body = get(c.uri);
        std::vector<std::string> values = attributeValues(body, c.attribute);
        // The container's own title attributes are no entries.
        values.erase(std::remove_if(values.begin(), values.end(), [](const std::string& v) { return v == "Films"; }), values.end());
        EXPECT_EQ(values, c.values) << c.uri << "\n" << body;
    }
}

// A show section's items of one genre come in the order its sort list offers, also by the date
// its episodes were added, each show once.
TEST_F(SectionListingSweep, TagListingOfShowsOrdersByTheirEpisodes) {
    for (const auto& [sort, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"episode.addedAt", {"20", "30"}}, {"episode.addedAt:desc", {"30", "20"}}, {"titleSort", {"30", "20"}}}) {
        const std::string uri = "/library/sections/2/genre/1?sort=" + sort;
        ASSERT_EQ(statusOf(uri), 200) << uri;
        EXPECT_EQ(attributeValues(get(uri), "ratingKey"), ids) << uri;
    }
}

}  // namespace
}  // namespace vorn::test
