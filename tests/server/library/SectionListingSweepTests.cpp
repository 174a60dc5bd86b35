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

    // A film of section 1 with one media of the given size; a size written as NULL is one the media lacks.
    void addFilm(int id, const std::string& width, const std::string& height) {
        const std::string n = std::to_string(id);
        exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values (" + n + ",1,1,'g" + n +
             "','F" + n + "','F" + n + "');insert into media_items (id, library_section_id, metadata_item_id, width, height) values (" + n +
             ",1," + n + "," + width + "," + height + ");insert into media_parts (id, media_item_id, file) values (" + n + "," + n +
             ",'/media/" + n + "');");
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

// A client may combine any listing of a section with a filter or an order from the section's own
// filter and sort lists for the level it browses, which must answer; any other filter or order
// it writes (a field of another level, the media of a show) is at worst refused with 400.
TEST_F(SectionListingSweep, NoSectionListingFailsOnAFilterOrAnOrder) {
    struct Section {
        int id;
        int type;
        std::vector<std::string> types;  // the levels a client browses it at ("" for the section's own)
    } const sections[] = {{1, 1, {""}}, {2, 2, {"", "4"}}, {3, 8, {"", "9", "10"}}, {4, 13, {""}}};
    const char* const routes[] = {
        "all",
        "arts",
        "firstCharacter",
        "folder",
        "genre",
        "collection",
        "director",
        "actor",
        "country",
        "year",
        "decade",
        "studio",
        "contentRating",
        "rating",
        "resolution",
        "label",
        "mood",
        "make",
        "common",
        "albums",
        "allLeaves",
        "recentlyAdded",
        "onDeck",
        "recentlyViewed",
        "recentlyViewedShows",
        "newest",
        "unwatched",
        "search",
        "genre/1",
        "genre/top",
        "year/1995",
        "decade/1990",
        "contentRating/PG",
        "resolution/1080",
        "rating/8",
        "userRating/8",
        "firstCharacter/H",
    };
    // Families of filters and orders whatever the lists offer: watch state, media, a parent's
    // field, a tag and a relative date.
    const std::vector<std::string> families = {
        "unwatched=1",
        "viewCount>=1",
        "resolution=1080",
        "audioLanguage=en",
        "show.title=Wire",
        "album.title=Album",
        "genre=1",
        "addedAt>>=-1d",
        "sort=titleSort",
        "sort=viewCount",
        "sort=lastViewedAt:desc",
        "sort=mediaHeight",
        "sort=show.titleSort",
        "sort=artist.titleSort",
        "sort=album.titleSort",
        "sort=episode.addedAt",
    };
    auto sample = [](const std::string& filter) -> std::string {
        if (filter == "resolution") return "1080";
        if (filter == "contentRating") return "PG";
        if (filter == "studio") return "S";
        if (filter == "year") return "1995";
        if (filter == "decade") return "1990";
        if (filter == "userRating") return "8";
        return "1";
    };
    std::vector<std::string> failures;
    std::size_t asked = 0;
    for (const Section& section : sections)
        for (const std::string& type : section.types) {
            const std::string base = "/library/sections/" + std::to_string(section.id) + "/";
            const std::string typed = type.empty() ? "" : "&type=" + type;
            // What the section's own lists offer for this level.
            std::vector<std::string> offered;
            const std::string filters = get(base + "filters?x=1" + typed);
            for (const std::string& filter : attributeValues(filters, "filter")) offered.push_back(filter + "=" + sample(filter));
            const std::string sorts = get(base + "sorts?x=1" + typed);
            for (const std::string& key : attributeValues(sorts, "key")) offered.push_back("sort=" + key);
            for (const std::string& key : attributeValues(sorts, "descKey")) offered.push_back("sort=" + key);
            std::vector<std::pair<std::string, bool>> choices;
            for (const std::string& choice : offered) choices.emplace_back(choice, true);
            for (const std::string& choice : families)
                if (std::find(offered.begin(), offered.end(), choice) == offered.end()) choices.emplace_back(choice, false);
            for (const char* route : routes)
                for (const auto& [choice, isOffered] : choices) {
                    std::string uri = base + route + "?" + choice + typed;
                    if (std::string(route) == "common" || std::string(route) == "search")
                        uri += (type.empty() ? "&type=" + std::to_string(section.type) : std::string()) +
                               (std::string(route) == "search" ? "&query=a" : "");
                    ++asked;
                    const int status = statusOf(uri);
                    if (status >= 500 || (isOffered && status != 200))
                        failures.push_back(std::to_string(status) + (isOffered ? " offered " : " ") + uri);
                }
        }
    for (const char* route : {"arts", "all", "recentlyAdded", "onDeck"})
        for (const std::string& choice : families) {
            const std::string uri = std::string("/library/") + route + "?" + choice;
            ++asked;
            const int status = statusOf(uri);
            if (status >= 500) failures.push_back(std::to_string(status) + " " + uri);
        }
    std::string report;
    for (const std::string& failure : failures) report += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << asked << ":\n" << report;
    // Such a refusal is the client's: the media of shows, a stream in a finder of films, the
    // children of artists in a listing with their parents.
    for (const char* uri : {"/library/sections/2/all?resolution=1080", "/library/sections/2/all?sort=mediaHeight",
                            "/library/sections/1/genre/1?audioLanguage=en", "/library/sections/2/onDeck?resolution=1080",
                            "/library/all?sort=episode.addedAt"})
        EXPECT_EQ(statusOf(uri), 400) << uri;
}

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

// A film with a second, larger version is placed once, by its largest version, when its section
// is ordered by the media, so that the two directions are each other's reverse; its art is too.
TEST_F(SectionListingSweep, OrderByTheMediaPlacesAnItemByItsLargestVersion) {
    exec(
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (60,1,3,2000,1100);"
        "insert into media_parts (id, media_item_id, file) values (60,60,'/media/60');"
        "update metadata_items set user_art_url='metadata://art' where id=3;");
    for (const auto& [sort, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{{"mediaHeight", {"2", "1", "3"}},
                                                                                                 {"mediaHeight:desc", {"3", "1", "2"}}}) {
        const std::string items = "/library/sections/1/all?sort=" + sort;
        EXPECT_EQ(attributeValues(get(items), "ratingKey"), ids) << items;
        std::vector<std::string> arts;
        for (const std::string& key : attributeValues(get("/library/sections/1/arts?sort=" + sort), "key"))
            if (key.rfind("/library/metadata/", 0) == 0) arts.push_back(key.substr(18, key.find("/art") - 18));
        EXPECT_EQ(arts, ids) << sort;
    }
}

// The most used tags of a section count the items the asking account has not watched: another
// account's marks neither hide what this one has not seen nor count an item twice.
TEST_F(SectionListingSweep, TopTagsCountTheAskingAccountsUnwatchedItems) {
    // Drama on film 1 (watched by account 1 alone) and film 2 (watched by neither, a row of each).
    exec(
        "insert into taggings (metadata_item_id, tag_id, `index`) values (2,1,0);"
        "insert into metadata_item_settings (account_id, guid, view_count) values (2,'g1',0),(2,'g2',0),(1,'g2',0);");
    LibraryRequestHandler handler;
    for (const auto& [account, counts] : std::vector<std::pair<int, std::vector<std::string>>>{{1, {"1"}}, {2, {"2"}}}) {
        HttpRequest request = libraryRequest("GET", "/library/sections/1/genre/top");
        request.accountId = account;
        const HttpReplyPtr reply = handler.handle(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(attributeValues(reply->body, "count"), counts) << account << "\n" << reply->body;
    }
}

// Each resolution the section's list offers opens the films whose media carry that resolution,
// also for sizes that fall exactly on the pixel count between two resolutions.
TEST_F(SectionListingSweep, ResolutionPickedFromItsListOpensTheFilmsOfThatResolution) {
    const std::pair<int, int> sizes[] = {{600, 500}, {800, 500}, {1000, 590}, {1500, 1000}, {2000, 1050}, {2500, 1600}, {3000, 2000}};
    int id = 70;
    for (const auto& [width, height] : sizes) addFilm(id++, std::to_string(width), std::to_string(height));
    std::vector<std::string> listed;
    for (const std::string& label : attributeValues(get("/library/sections/1/resolution"), "key")) {
        const std::string body = get("/library/sections/1/all?resolution=" + label);
        const std::vector<std::string> ids = attributeValues(body, "ratingKey");
        EXPECT_FALSE(ids.empty()) << label;
        EXPECT_EQ(attributeValues(body, "videoResolution"), std::vector<std::string>(ids.size(), label)) << label << "\n" << body;
        listed.insert(listed.end(), ids.begin(), ids.end());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed.size(), 3u + std::size(sizes));
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "a film under two resolutions";
}

// A film whose media has no picture size shows no resolution, so no resolution of the section's list
// finds it, SD included; films of a real size are found under the label their media show.
TEST_F(SectionListingSweep, FilmWithoutAPictureSizeIsFoundUnderNoResolution) {
    const struct {
        int id;
        const char* width;
        const char* height;
        const char* label;
    } films[] = {{80, "0", "0", ""},           {81, "0", "1080", ""},     {82, "1920", "0", ""},     {83, "NULL", "1080", ""},
                 {84, "-1", "-1", ""},         {85, "640", "360", "sd"},  {86, "720", "576", "576"}, {87, "1920", "800", "1080"},
                 {88, "1440", "1080", "1080"}, {89, "3840", "1600", "4k"}};
    for (const auto& film : films) addFilm(film.id, film.width, film.height);
    for (const auto& film : films) {
        const std::vector<std::string> shown = attributeValues(get("/library/metadata/" + std::to_string(film.id)), "videoResolution");
        EXPECT_EQ(shown.empty() ? "" : shown.front(), film.label) << film.width << "x" << film.height;
    }
    for (const char* label : {"sd", "576", "1080", "4k"}) {
        const std::string body = get(std::string("/library/sections/1/all?resolution=") + label);
        std::vector<std::string> expected;
        for (const auto& film : films)
            if (std::string(film.label) == label) expected.push_back(std::to_string(film.id));
        std::vector<std::string> found;
        for (const std::string& key : attributeValues(body, "ratingKey"))
            if (std::stoi(key) >= 80) found.push_back(key);
        EXPECT_EQ(found, expected) << label << "\n" << body;
    }
}

// The section's resolutions run from the largest picture to the smallest, also where the widths
// tie: a PAL film is as wide as an NTSC one.
TEST_F(SectionListingSweep, ResolutionListRunsFromTheLargestPictureDown) {
    int id = 80;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{720, 576}, {640, 360}, {3840, 1600}})
        addFilm(id++, std::to_string(width), std::to_string(height));
    EXPECT_EQ(attributeValues(get("/library/sections/1/resolution"), "key"),
              (std::vector<std::string>{"4k", "1080", "720", "576", "480", "sd"}));
}

}  // namespace
}  // namespace vorn::test
