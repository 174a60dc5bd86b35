// Every kind of listing over the small fixture library, asked with the filter, sort and group keys
// a client may send, odd operators, empty values and repeated keys: a key it cannot run is the
// client's mistake (400), never a server error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// Crosses a list of listing targets with a list of query parameters and sends each pair as one GET
// to a running server, looking only at the status. Ids that depend on the fixture are read from
// its database through first() before the targets are built, so the requests reach real rows.
// Failures are gathered across the whole run and judged once at the end. Passing the class itself
// to the base template gives this suite its own instantiation, and so its own static server_.
class ListingParameters : public LibraryServerSuite<ListingParameters> {
protected:
    // Appends the ordering and the limit itself, so the statement passed in must end where "order
    // by" may follow and must yield a column named id. The lowest id is taken, which keeps the
    // choice the same from run to run.
    static std::string first(const std::string& sql) { return querySql(server_->fixture().file(), sql + " order by id limit 1"); }
};

}  // namespace

// The alias "as id" on the first query is needed because first() orders by that name.
TEST_F(ListingParameters, NoListingAnswersAServerErrorForWhatAClientSends) {
    const std::string film = first("select metadata_item_id as id from metadata_relations");
    const std::string show = first("select id from metadata_items where metadata_type=2");
    const std::string artist = first("select id from metadata_items where metadata_type=8");
    const std::string album = first("select id from metadata_items where metadata_type=9");
    const std::string photoAlbum = first("select id from metadata_items where metadata_type=14");
    const std::string playlist = first("select id from metadata_items where metadata_type=15");
    const std::string person = first("select id from tags where tag_type=6");
    // An id that was not found would leave a hole in a path, as in "/library/metadata//children?",
    // and the requests would no longer reach the listing they are meant for.
    for (const std::string* id : {&film, &show, &artist, &album, &photoAlbum, &playlist, &person}) ASSERT_FALSE(id->empty());
    // Each ends where a parameter may follow.
    const std::vector<std::string> listings = {
        "/library/sections/1/all?",
        "/library/sections/3/all?type=4&",
        "/library/sections/4/all?",
        "/library/sections/5/all?type=13&",
        "/library/sections/1/extras/all?",
        "/library/sections/4/extras/all?",
        "/library/sections/1/genre?",
        "/library/sections/1/year/2001?",
        "/library/sections/3/genre/1?",
        "/library/sections/4/firstCharacter/A?",
        "/library/sections/1/recentlyAdded?",
        "/library/sections/3/onDeck?",
        "/library/sections/3/unwatched?",
        "/library/sections/3/newest?",
        "/library/sections/1/recentlyViewed?",
        "/library/sections/1/search?type=1&query=Film&",
        "/library/sections/1/autocomplete?type=1&genre.query=d&",
        "/library/sections/4/common?type=9&",
        "/library/sections/3/arts?",
        "/library/sections/4/albums?",
        "/library/sections/4/allLeaves?",
        "/library/sections/1/folder?",
        "/library/all?type=1&",
        "/library/recentlyAdded?",
        "/library/onDeck?",
        "/library/arts?",
        "/library/people/" + person + "/media?",
        "/library/metadata/" + show + "/children?",
        "/library/metadata/" + show + "/allLeaves?",
        "/library/metadata/" + artist + "/children?",
        "/library/metadata/" + album + "/children?",
        "/library/metadata/" + photoAlbum + "/children?",
        "/library/metadata/" + film + "/extras?",
        "/library/metadata/" + film + "?includeRelated=1&includeExtras=1&",
        "/hubs?",
        "/hubs/home/onDeck?",
        "/hubs/home/recentlyAdded?type=1&",
        "/hubs/sections/3?",
        "/hubs/sections/1/extras?",
        "/hubs/search?query=film&",
        "/hubs/metadata/" + film + "/related?",
        "/hubs/metadata/" + film + "/postplay?",
        "/playlists/all?type=15&",
        "/playlists/" + playlist + "/items?",
    };
    // Keys that reach every table a listing may join, and the forms a client may get wrong.
    std::vector<std::string> parameters = {
        "nosuch=1",
        "=1",
        "extra.=1",
        "year==2000",
        "year>>=2000",
        "year<<=2000",
        "year!!=2000",
        "year!=",
        "year=",
        "year=abc",
        "year=1,,2",
        "year=2000&year=2001",
        "title<=F",
        "genre>=1",
        "genre=",
        "addedAt>=-5q",
        "sort=",
        "sort=:desc",
        "sort=,",
        "sort=nosuch",
        "group=",
        "limit=-5",
        "limit=x",
        "extra.limit=-5",
        "type=",
        "type=99",
        "type=-1",
        "sourceType=x",
        "type=2&sourceType=4",
        "type=4&sourceType=2",
        "type=10&sourceType=8",
        "type=3&sourceType=4",
    };
    // Each name is tried in four roles: filter, descending sort, group and filter behind "extra.".
    // The 12 names add 48 entries to the 32 above, so each listing is asked 80 times.
    for (const char* key : {"tagType", "taggingCreatedAt", "mediaHeight", "audioLanguage", "agent", "account", "extraType", "viewCount",
                            "show.title", "show.viewCount", "episode.viewCount", "album.userRating"}) {
        // A std::string is needed here, since two C strings cannot be joined with +.
        const std::string name = key;
        parameters.push_back(name + "=1");
        parameters.push_back("sort=" + name + ":desc");
        parameters.push_back("group=" + name);
        // A dotted name gets a second prefix here: "show.title" becomes "extra.show.title=1".
        parameters.push_back("extra." + name + "=1");
    }
    std::string failed;
    int failures = 0;
    for (const std::string& listing : listings) {
        // Some listings already carry a key that a parameter repeats:
        // "/library/sections/3/all?type=4&" with "type=99" sends type twice.
        for (const std::string& parameter : parameters) {
            const long status = server_->get(listing + parameter, {"X-Vorn-Account-ID: 1"}).status;
            // A status of 0 counts as a failure just like 500 and above. Any other status below
            // 500 passes, so a 200 and a 400 are not told apart.
            if (status != 0 && status < 500) continue;
            // The count goes up for every failure but only the first 20 are written out, which
            // keeps the message readable when one fault breaks many pairs.
            if (++failures <= 20) failed += "\n" + std::to_string(status) + " " + listing + parameter;
        }
    }
    EXPECT_EQ(failures, 0) << failed;
}
