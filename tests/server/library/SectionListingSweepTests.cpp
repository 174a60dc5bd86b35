#include <gtest/gtest.h>

#include <string>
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
            "insert into media_streams (media_item_id, media_part_id, stream_type_id, language) values (1,1,2,'en'),(22,22,2,'en'),"
            "(42,42,2,'en');"
            "update metadata_items set user_art_url='metadata://art' where id in (1,2,20,30,40);"
            "update metadata_items set year=1995, content_rating='PG', studio='S' where id in (1,20,41);"
            "insert into tags (id, tag, tag_type) values (1,'Drama',1);"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (1,1,0),(20,1,0),(40,1,0),(41,1,0),(51,1,0);");
        setSetting(1, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(22, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(42, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
        setSetting(51, "1", "0", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
    }

    // Every route that answered 500 (a thrown error the HTTP layer turns into one, or the status).
    std::vector<std::string> serverErrors(const std::vector<std::string>& uris) {
        LibraryRequestHandler handler;
        std::vector<std::string> failures;
        for (const std::string& uri : uris) {
            HttpRequest request = libraryRequest("GET", uri);
            request.accountId = 1;
            try {
                const HttpReplyPtr reply = handler.handle(request);
                if (reply && reply->status >= 500) failures.push_back(uri + " -> " + std::to_string(reply->status));
            } catch (const std::exception& error) {
                failures.push_back(uri + " -> " + error.what());
            }
        }
        return failures;
    }
};

// The art behind a section (or the whole library) follows the client's current view: filtered
// on watch state or the media, ordered by either, as the view's listing is.
TEST_F(SectionListingSweep, ArtListsFollowTheViewsFilterAndOrder) {
    struct Case {
        const char* uri;
        std::vector<std::string> ids;  // the items whose art is listed, in order
    } const cases[] = {
        {"/library/sections/1/arts?unwatched=1", {"2"}},
        {"/library/sections/1/arts?resolution=1080", {"1"}},
        {"/library/sections/1/arts?sort=viewCount", {"2", "1"}},
        {"/library/sections/1/arts?sort=lastViewedAt:desc", {"1", "2"}},
        {"/library/sections/1/arts?sort=mediaHeight", {"2", "1"}},
        {"/library/sections/1/arts?sort=mediaHeight:desc&unwatched=1", {"2"}},
        {"/library/sections/2/arts?sort=lastViewedAt:desc", {"20", "30"}},
        {"/library/sections/3/arts?sort=viewCount:desc", {"40"}},
        {"/library/arts?unwatched=1", {"2", "40", "20", "30"}},  // sections by name; the photo is a part
    };
    LibraryRequestHandler handler;
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        request.accountId = 1;
        HttpReplyPtr reply;
        ASSERT_NO_THROW(reply = handler.handle(request)) << c.uri;
        ASSERT_TRUE(reply) << c.uri;
        EXPECT_EQ(reply->status, 200) << c.uri;
        std::vector<std::string> ids;
        static const std::string kKey = "key=\"/library/metadata/";
        for (std::size_t at = reply->body.find(kKey); at != std::string::npos; at = reply->body.find(kKey, at + 1))
            ids.push_back(reply->body.substr(at + kKey.size(), reply->body.find('/', at + kKey.size()) - at - kKey.size()));
        EXPECT_EQ(ids, c.ids) << c.uri << "\n" << reply->body;
    }
}

}  // namespace
}  // namespace vorn::test
