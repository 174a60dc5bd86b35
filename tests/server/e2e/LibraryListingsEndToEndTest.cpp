// A section's item, value and activity listings and the library-wide lists, as the real
// program answers them over the small fixture library (films 1, home videos 2, shows 3, music
// 4, photos 5).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryJson.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// Requests listings from a running server and checks the count, order, titles and paging
// attributes of the XML, or the status where a request must be refused. Most tests walk a table of
// targets with their expected results, and the richer ones take the expectation from SQL on the
// fixture database or from a second, simpler request. A second suite further down adds extra
// versions of some films through SQL, to test ordering by media. Both suites derive from the same
// server base, whose server_ the tests use for requests and for the path of the database.
class LibraryListings : public LibraryServerSuite<LibraryListings> {
protected:
    // Paging travels in request headers, not in the query, so the same target can be asked for
    // with different windows.
    static std::vector<std::string> paging(int start, int size) {
        return {"X-Vorn-Container-Start: " + std::to_string(start), "X-Vorn-Container-Size: " + std::to_string(size)};
    }
    // The section's stored settings, read past the server.
    static std::string storedSettings(int section) {
        // Starts as null so that the close at the end is harmless even if the open yields no
        // handle. Any failure on the way, or a NULL column, gives an empty string.
        sqlite3* db = nullptr;
        std::string out;
        // Read-only, so looking at the settings cannot change what the running server works with.
        if (sqlite3_open_v2(server_->fixture().file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            const std::string sql = "select user_fields from library_sections where id=" + std::to_string(section);
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
                sqlite3_column_text(st, 0))
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            // Finalizing comes after the text was copied into out, because SQLite's column pointer
            // is no longer valid afterwards. If the prepare failed, st is null and this does
            // nothing.
            sqlite3_finalize(st);
        }
        // Outside the condition because SQLite can hand back a handle even when the open fails,
        // and that one has to be closed too.
        sqlite3_close(db);
        return out;
    }
};

}  // namespace

TEST_F(LibraryListings, AllItemsPageInTheDatabaseAndKeepTheirTotal) {
    // Windows over six films: one at the start, one that runs over the end (start 4, size 4 leaves
    // Films 5 and 6), one that begins just past the last film, and one of size zero, which asks
    // for the total alone.
    struct Case {
        int start, size;
        std::size_t children;
        const char* first;
    } const cases[] = {{0, 2, 2, "Film 1"}, {4, 4, 2, "Film 5"}, {6, 3, 0, ""}, {0, 0, 0, ""}};
    for (const Case& c : cases) {
        LibraryReply reply = server_->get("/library/sections/1/all?sort=titleSort", paging(c.start, c.size));
        ASSERT_EQ(reply.status, 200) << c.start;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.count("/MediaContainer/Video"), c.children) << c.start << reply.body;
        // The total stays 6 whatever the window holds, in the attribute as well as in the header,
        // so a client can plan its pages from any answer.
        EXPECT_EQ(answer.value("/MediaContainer/@totalSize"), "6") << c.start;
        EXPECT_EQ(reply.header("X-Vorn-Container-Total-Size"), "6") << c.start;
        if (c.children) {
            EXPECT_EQ(answer.value("/MediaContainer/Video[1]/@title"), c.first);
        }
    }
    // Without paging headers the whole list comes back, and the reversed order puts the last film
    // first.
    XmlAnswer whole(server_->get("/library/sections/1/all?sort=titleSort:desc").body);
    EXPECT_EQ(whole.count("/MediaContainer/Video"), 6u);
    EXPECT_EQ(whole.value("/MediaContainer/Video[1]/@title"), "Film 6");
    EXPECT_EQ(whole.value("/MediaContainer/@title2"), "All Films");
    EXPECT_EQ(whole.value("/MediaContainer/@librarySectionID"), "1");
    EXPECT_EQ(whole.value("/MediaContainer/@allowSync"), "1");
    EXPECT_EQ(whole.value("/MediaContainer/@content"), "secondary");

    nlohmann::json json = parseJson(server_->get("/library/sections/1/all", {"Accept: application/json"}).body);
    // A body that does not parse arrives as a discarded value, so the test stops before it indexes
    // into it.
    ASSERT_FALSE(json.is_discarded());
    // In JSON the items are gathered under "_children" whatever their kind, while the container's
    // attributes are plain members.
    EXPECT_EQ(json["_children"].size(), 6u);
    EXPECT_EQ(json["title2"], "All Films");
}

TEST_F(LibraryListings, ItemListingsFilterByTypeAndLevel) {
    // One answer can hold several kinds of element, so some targets appear twice: once for the
    // kind that must be there and once for the kind that must not, or for both of a mixed list.
    // The element stays empty where a refusal is expected.
    struct Case {
        const char* target;
        long status;
        const char* element;
        std::size_t children;
    } const cases[] = {
        {"/library/sections/3/all", 200, "Directory", 2},
        {"/library/sections/3/all?type=4", 200, "Video", 12},
        {"/library/sections/4/albums", 200, "Directory", 4},
        {"/library/sections/4/allLeaves", 200, "Track", 12},
        // Photos browse their top level until a filter narrows them.
        {"/library/sections/5/all", 200, "Directory", 1},
        {"/library/sections/5/all?year>=1900", 200, "Photo", 4},
        {"/library/sections/5/all?sort=titleSort", 200, "Directory", 1},  // a sort alone still browses
        {"/library/sections/5/all?sort=titleSort", 200, "Photo", 0},
        // Both kinds the section lists by default, named by the client: the albums stay beside the photos.
        {"/library/sections/5/all?type=13,14", 200, "Directory", 1},
        {"/library/sections/5/all?type=13,14", 200, "Photo", 4},
        {"/library/sections/1/all?noSuchField=1", 400, "", 0},
        {"/library/sections/1/all?sort=noSuchField", 400, "", 0},
        {"/library/sections/1/all?type=x", 400, "", 0},
        {"/library/sections/1/all?addedAt>=-5q", 400, "", 0},  // no such unit of time
        // The value listings and the extras read the same filters.
        {"/library/sections/1/year/2001?year=abc", 400, "", 0},
        {"/library/sections/1/genre/1?year=abc", 400, "", 0},
        {"/library/sections/1/firstCharacter/F?year=abc", 400, "", 0},
        {"/library/sections/1/extras/all?year=abc", 400, "", 0},
        {"/library/sections/1/extras/all?extra.year=abc", 400, "", 0},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, c.status) << c.target << reply.body;
        // A refused request is judged by its status alone, since its body is no listing.
        if (c.status != 200) continue;
        EXPECT_EQ(XmlAnswer(reply.body).count(std::string("/MediaContainer/") + c.element), c.children) << c.target << reply.body;
    }
    EXPECT_EQ(XmlAnswer(server_->get("/library/sections/3/all").body).value("/MediaContainer/@title2"), "Shows");
    XmlAnswer albums(server_->get("/library/sections/4/albums").body);
    // Four albums share the twelve tracks counted above, three on each.
    EXPECT_EQ(albums.value("/MediaContainer/Directory[1]/@leafCount"), "3");
    EXPECT_EQ(albums.value("/MediaContainer/@viewGroup"), "album");
    EXPECT_EQ(albums.value("/MediaContainer/@allowSync"), "0");
    // The same target answered 200 in the table without this header, so the refusal depends on the
    // client's platform.
    EXPECT_EQ(server_->get("/library/sections/4/allLeaves", {"X-Vorn-Client-Platform: LGTV"}).status, 403);
}

TEST_F(LibraryListings, CompletionCommonValuesFolderAndSearch) {
    struct Case {
        const char* target;
        long status;
        const char* xpath;
        std::size_t count;
    } const cases[] = {
        {"/library/sections/1/autocomplete?type=1&title.query=fil", 200, "/MediaContainer/Video", 6},
        {"/library/sections/1/autocomplete?type=1&genre.query=dra", 200, "/MediaContainer/Directory[@tag='Drama']", 1},
        {"/library/sections/1/autocomplete?type=1", 400, "", 0},
        {"/library/sections/1/autocomplete?type=1&title.query=a&studio.query=b", 400, "", 0},
        {"/library/sections/1/autocomplete?title.query=fil", 400, "", 0},
        {"/library/sections/1/autocomplete?type=1&nothing.query=fil", 400, "", 0},
        {"/library/sections/1/common?type=1", 200, "/MediaContainer[@title2='Common']/*", 1},
        {"/library/sections/1/common", 400, "", 0},
        {"/library/sections/1/search?type=1&query=Film%203", 200, "/MediaContainer/Video[@title='Film 3']", 1},
        // The text is bound: a quote is searched for, "_" still matches any one character.
        {"/library/sections/1/search?type=1&query=it's", 200, "/MediaContainer/Video", 0},
        {"/library/sections/1/search?type=1&query=F_lm", 200, "/MediaContainer/Video", 6},
        {"/library/sections/1/search?type=1&query=%27)%20or%201%3D1%20--", 200, "/MediaContainer/Video", 0},
        {"/library/sections/1/search?query=Film", 400, "", 0},
        {"/library/sections/4/search?type=10&query=Track", 200, "/MediaContainer[@mixedParents='1']", 1},
        {"/library/sections/4/search?type=8&query=Artist", 200, "/MediaContainer[@mixedParents]", 0},
        {"/library/sections/1/folder", 200, "/MediaContainer[@title2='By Folder']", 1},
        {"/library/sections/1/folder?parent=abc", 400, "", 0},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, c.status) << c.target << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(XmlAnswer(reply.body).count(c.xpath), c.count) << c.target << reply.body;
        }
    }
    // An episode search spans shows, so the container announces mixed parents, and its title
    // quotes the text searched for.
    XmlAnswer search(server_->get("/library/sections/3/search?type=4&query=S1E1").body);
    EXPECT_EQ(search.value("/MediaContainer/@title2"), "Search for 'S1E1'");
    EXPECT_EQ(search.value("/MediaContainer/@mixedParents"), "1");
    EXPECT_EQ(search.count("/MediaContainer/Video"), 2u);
}

// A client's filter, sort or grouping may name a table that the statements of that listing do
// not join: it is refused as the client's, and its neighbours that can run still answer.
TEST_F(LibraryListings, ClausesOnTablesTheListingDoesNotJoinAreRefused) {
    // The ids are read from the database, lowest first, so that the paths name items that exist
    // and are the same on each run.
    const std::string artist =
        querySql(server_->fixture().file(), "select id from metadata_items where metadata_type=8 order by id limit 1");
    const std::string album =
        querySql(server_->fixture().file(), "select id from metadata_items where metadata_type=9 order by id limit 1");
    // People are kept as tags, so the id in a people path is that of a tag.
    const std::string person = querySql(server_->fixture().file(), "select id from tags where tag_type=6 order by id limit 1");
    // Only statuses are compared. Many targets come in pairs that differ in one clause: grouping
    // by viewCount alone is refused, but with a viewCount filter beside it the needed join exists
    // and the same grouping runs.
    struct Case {
        std::string target;
        long status;
    } const cases[] = {
        // Groupings run on the joins the filter and the order made.
        {"/library/sections/1/all?group=mediaHeight", 200},
        {"/library/sections/3/all?group=mediaHeight", 400},
        {"/library/sections/3/all?group=file", 400},
        {"/library/sections/1/all?group=account", 400},
        // Watch state is joined for the filter or the order that reads it, not for a grouping alone.
        {"/library/sections/1/all?group=viewCount", 400},
        {"/library/sections/1/all?viewCount>=0&group=viewCount", 200},
        {"/library/sections/1/all?sort=lastViewedAt&group=lastViewedAt", 200},
        {"/library/sections/3/all?group=userRating", 400},
        {"/library/sections/3/all?type=4&group=viewOffset", 400},
        {"/library/all?type=1&group=account", 400},
        // A tag is reached through its tagging.
        {"/library/sections/1/all?tagType=1", 400},
        {"/library/sections/1/year?tagType=1", 400},
        {"/library/sections/1/all?tagType=1&taggingCreatedAt>=0", 200},
        // The art statement joins for its order only the relatives, the media and the section.
        {"/library/sections/1/arts?sort=mediaHeight", 200},
        {"/library/sections/3/arts?sort=show.titleSort", 200},
        {"/library/sections/1/arts?sort=account", 400},
        {"/library/sections/1/arts?sort=taggingCreatedAt", 400},
        {"/library/arts?sort=mediaHeight", 200},
        {"/library/arts?sort=account", 400},
        {"/library/arts?sort=tagType", 400},
        // The children of an artist or an album are listed with the joins of albums or tracks.
        {"/library/metadata/" + artist + "/children?year>=0", 200},
        {"/library/metadata/" + artist + "/children?mediaHeight=1080", 400},
        {"/library/metadata/" + album + "/children?mediaHeight>=0", 200},
        {"/library/metadata/" + album + "/children?tagType=1", 400},
        {"/library/metadata/" + album + "/children?sort=account", 400},
        // A relative's watch state needs the relative's settings, which the value, unwatched and
        // on-deck statements do not join.
        {"/library/sections/3/genre/1?type=4&sort=show.viewCount", 400},
        {"/library/sections/4/genre/1?sort=album.viewCount", 400},
        {"/library/sections/3/year/2005?type=4&show.viewCount=1", 400},
        {"/library/sections/3/unwatched?type=4&show.viewCount=1", 400},
        {"/library/sections/3/onDeck?show.viewCount=1", 400},
        {"/hubs/home/onDeck?show.viewCount=1", 400},
        {"/library/sections/3/all?type=4&show.viewCount>=0", 200},
        {"/library/sections/3/arts?sort=episode.viewCount", 200},
        // A person's films are read with the joins of films and of the person's taggings.
        {"/library/people/" + person + "/media?year>=0", 200},
        {"/library/people/" + person + "/media?sort=mediaHeight", 200},
        {"/library/people/" + person + "/media?sort=account", 400},
        {"/library/people/" + person + "/media?sort=tagType", 400},
        // The extras are listed with the joins of clips, whatever their owners are.
        {"/library/sections/1/extras/all?sort=titleSort", 200},
        {"/library/sections/1/extras/all?sort=account", 400},
        {"/library/sections/1/extras/all?extra.tagType=1", 400},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        // EXPECT lets the loop go on, so one run shows all targets whose joins have changed.
        EXPECT_EQ(reply.status, c.status) << c.target << reply.body;
    }
}

// A section's extras are those of the items its filters choose, read over the owners' own rows
// and settings: a filter that needs their tags, media or relatives is refused, since the owners
// are chosen in a statement that has none of those.
TEST_F(LibraryListings, ExtrasFollowTheFiltersOfTheirOwners) {
    // Takes a statement that selects the owners and returns the ids of their extras in numeric
    // order, read without the server.
    auto extrasOf = [](const std::string& owners) {
        return readFirstColumn(server_->fixture().file(),
                               "select related_metadata_item_id from metadata_relations where metadata_item_id in (" + owners +
                                   ") order by related_metadata_item_id");
    };
    // The expected values are for account 1, whose views the unwatched case reads, so the request
    // names that account.
    auto listed = [](const std::string& target) {
        LibraryReply reply = server_->get(target, {"X-Vorn-Account-ID: 1"});
        // The lambda returns a value, which rules out ASSERT here. A refused request gives an
        // empty list, and the comparison in the loop reports it.
        EXPECT_EQ(reply.status, 200) << target << reply.body;
        std::vector<std::string> ids = XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey");
        // Ids are compared as numbers because as text "10" would sort before "9", while the SQL
        // side orders them as integers. The vectors keep repeats, so an extra listed twice would
        // be noticed.
        std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        return ids;
    };
    const std::string films = "select id from metadata_items where library_section_id=1 and metadata_type=1";
    // The first item of the section that has an extra. Starting from it makes both the genre case
    // and the exclusion case touch real extras.
    const std::string owner = querySql(server_->fixture().file(),
                                       "select metadata_item_id from metadata_relations join metadata_items on "
                                       "metadata_items.id=metadata_item_id where library_section_id=1 order by metadata_item_id limit 1");
    // A genre of that same owner, so filtering by it leaves at least this owner's extras.
    const std::string genre = querySql(server_->fixture().file(),
                                       "select tags.id from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=1 and "
                                       "taggings.metadata_item_id=" +
                                           owner + " order by tags.id limit 1");
    // Both ids are pasted into statements and addresses below, and an empty one would make those
    // malformed.
    ASSERT_FALSE(owner.empty());
    ASSERT_FALSE(genre.empty());
    // Each target stands beside SQL that chooses the same owners. In a film section these are the
    // films, in the music section the artists. The unwatched case goes through the guid, since
    // watch state is stored by guid and account and not by item id.
    const struct {
        std::string target, owners;
    } cases[] = {
        {"/library/sections/1/extras/all", films},
        {"/library/sections/1/extras/all?genre=" + genre,
         films + " and id in (select taggings.metadata_item_id from taggings where taggings.tag_id=" + genre + ")"},
        {"/library/sections/1/extras/all?id!=" + owner, films + " and id<>" + owner},
        {"/library/sections/1/extras/all?unwatched=1",
         films + " and guid not in (select guid from metadata_item_settings where account_id=1 and view_count>0)"},
        // The source type orders the owners by id, which their own statement reads.
        {"/library/sections/1/extras/all?sourceType=2", films},
        {"/library/sections/4/extras/all", "select id from metadata_items where library_section_id=4 and metadata_type=8"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> expected = extrasOf(c.owners);
        // Two empty lists would compare equal, so each case must have something to list.
        EXPECT_FALSE(expected.empty()) << c.target;
        EXPECT_EQ(listed(c.target), expected) << c.target;
    }
    // Leaving one owner out has to change the result; otherwise the "id!=" case above would pass
    // even if the filter were ignored.
    EXPECT_NE(extrasOf(films + " and id<>" + owner), extrasOf(films));

    // The same sourceType=2 is accepted above on its own, but not together with type=4. The others
    // ask for tags, media, agent or relatives of the owners.
    const char* const refused[] = {
        "/library/sections/1/extras/all?tagType=1",
        "/library/sections/1/extras/all?mediaHeight=1080",
        "/library/sections/1/extras/all?audioLanguage=en",
        "/library/sections/1/extras/all?agent=com.vornapp.agents.imdb",
        "/library/sections/4/extras/all?mood=1",
        "/library/sections/3/extras/all?type=4&sourceType=3",
        "/library/sections/1/extras/all?type=4&sourceType=2",
    };
    for (const char* target : refused) {
        LibraryReply reply = server_->get(target, {"X-Vorn-Account-ID: 1"});
        EXPECT_EQ(reply.status, 400) << target << reply.body;
    }
}

// A key given again orders or groups nothing more, however often it comes: the listing answers
// as with the key once, where thousands of terms would pass what one statement may hold.
TEST_F(LibraryListings, RepeatedSortAndGroupKeysCountOnce) {
    // Joins the key to itself with commas, so repeated("a", 3) is "a,a,a". The loop starts at 1
    // because the text already holds the first copy.
    auto repeated = [](const std::string& key, int times) {
        std::string text = key;
        for (int i = 1; i < times; ++i) text += "," + key;
        return text;
    };
    // 2500 terms exceed the 2000 that SQLite accepts by default in an ORDER BY or GROUP BY, so the
    // long form can only answer if repeats are dropped first. In the second case the closing
    // "year" has no direction of its own, and the earlier "year:desc" must stay in force.
    const struct {
        std::string once, often;
    } cases[] = {
        {"/library/sections/1/all?sort=titleSort:desc", "/library/sections/1/all?sort=" + repeated("titleSort:desc", 2500)},
        {"/library/sections/1/all?sort=year:desc,titleSort",
         "/library/sections/1/all?sort=year:desc," + repeated("titleSort", 2500) + ",year"},
        {"/library/sections/1/all?group=title", "/library/sections/1/all?group=" + repeated("title", 2500)},
        {"/library/sections/1/arts?sort=titleSort:desc", "/library/sections/1/arts?sort=" + repeated("titleSort:desc", 2500)},
    };
    for (const auto& c : cases) {
        LibraryReply once = server_->get(c.once);
        LibraryReply often = server_->get(c.often);
        ASSERT_EQ(once.status, 200) << c.once;
        EXPECT_EQ(often.status, 200) << c.once;
        // The keys are compared in order, which shows that dropping repeats did not change the
        // sorting. The messages print the short target, as the long one would run to thousands of
        // words.
        EXPECT_EQ(XmlAnswer(often.body).values("/MediaContainer/*/@key"), XmlAnswer(once.body).values("/MediaContainer/*/@key")) << c.once;
    }
}

TEST_F(LibraryListings, ValueDirectoriesCloseAsSecondaryLists) {
    // An empty firstTitle leaves the first entry unchecked.
    struct Case {
        const char* target;
        const char* title2;
        std::size_t entries;  // 0: at least one
        const char* firstTitle;
    } const cases[] = {
        {"/library/sections/1/genre", "By Genre", 0, ""},
        {"/library/sections/1/director", "By Director", 0, ""},
        {"/library/sections/1/rating", "By Rating", 6, "5 stars"},
        {"/library/sections/1/userRating", "By Rating", 6, "5 stars"},
        {"/library/sections/1/firstCharacter", "By First Letter", 1, "F"},
        {"/library/sections/1/year", "By Year", 0, ""},
        {"/library/sections/1/collection", "By Collection", 0, "Collected"},
        {"/library/sections/1/label", "By Label", 0, ""},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, 200) << c.target;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.value("/MediaContainer/@title2"), c.title2) << c.target;
        EXPECT_EQ(answer.value("/MediaContainer/@content"), "secondary") << c.target;
        // Counts the attribute without looking at its value: it must be present on each of these
        // lists.
        EXPECT_EQ(answer.count("/MediaContainer/@viewMode"), 1u) << c.target;
        // The fixed counts are for lists whose entries do not grow with the library's tags or
        // years: the star lists have six entries, and the letter list has one because all the
        // films begin with F.
        if (c.entries) {
            EXPECT_EQ(answer.count("/MediaContainer/Directory"), c.entries) << c.target << reply.body;
        } else if (std::string(c.title2) != "By Label") {
            EXPECT_GE(answer.count("/MediaContainer/Directory"), 1u) << c.target << reply.body;
        }
        if (*c.firstTitle) {
            EXPECT_EQ(answer.value("/MediaContainer/Directory[1]/@title"), c.firstTitle) << c.target;
        }
    }
    // The actor list is the exception among the value lists: it has a view mode of its own and
    // does not carry the content attribute.
    XmlAnswer actors(server_->get("/library/sections/1/actor").body);
    EXPECT_EQ(actors.value("/MediaContainer/@viewMode"), "131131");
    EXPECT_EQ(actors.count("/MediaContainer/@content"), 0u);
    // Comparing the two counts requires the icon on all entries. The time stamp after "?t="
    // varies, so only the beginning of the address is matched.
    EXPECT_EQ(actors.count("/MediaContainer/Directory[starts-with(@thumb,'/:/resources/actor-icon.png?t=')]"),
              actors.count("/MediaContainer/Directory"));
    XmlAnswer decades(server_->get("/library/sections/1/decade").body);
    // Decades are shown in the manner of "1990s", so each title has to end in s.
    for (const std::string& title : decades.values("/MediaContainer/Directory/@title")) EXPECT_EQ(title.back(), 's') << title;
    XmlAnswer showGenres(server_->get("/library/sections/3/genre").body);
    // The genre must come as a single entry, whichever number of shows carries it.
    EXPECT_EQ(showGenres.count("/MediaContainer/Directory[@title='Drama' and @type='genre']"), 1u) << showGenres.count("/");
}

TEST_F(LibraryListings, ActivityListsFollowTheAccount) {
    // The list of recently viewed shows is the one here that expects allowSync to be off.
    struct Case {
        const char* target;
        const char* title2;
        const char* allowSync;
    } const cases[] = {
        {"/library/sections/1/recentlyAdded", "Recently Added", "1"},
        {"/library/sections/1/recentlyViewed", "Recently Viewed", "1"},
        {"/library/sections/3/recentlyViewedShows", "Recently Viewed Shows", "0"},
        {"/library/sections/3/onDeck", "On Deck", "1"},
        {"/library/sections/1/newest", "Recently Released", "1"},
        {"/library/sections/3/unwatched", "Unwatched", "1"},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, 200) << c.target;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.value("/MediaContainer/@title2"), c.title2) << c.target;
        EXPECT_EQ(answer.value("/MediaContainer/@allowSync"), c.allowSync) << c.target;
        // The value directories mark themselves as secondary content; these activity lists must
        // not.
        EXPECT_EQ(answer.count("/MediaContainer/@content"), 0u) << c.target;
    }
    XmlAnswer added(server_->get("/library/sections/1/recentlyAdded").body);
    EXPECT_EQ(added.count("/MediaContainer/Video"), 6u);
    XmlAnswer unwatched(server_->get("/library/sections/3/unwatched").body);
    EXPECT_EQ(unwatched.value("/MediaContainer/@viewGroup"), "show");
    // Opening a show from this list must keep the filter, so each key carries it on.
    for (const std::string& key : unwatched.values("/MediaContainer/Directory/@key")) EXPECT_NE(key.find("unwatched=1"), std::string::npos);
    // Asking a show section for films on deck must not bring in anything but episodes. An empty
    // answer also meets this.
    XmlAnswer onDeck(server_->get("/library/sections/3/onDeck?type=1").body);
    EXPECT_EQ(onDeck.count("/MediaContainer/Video[@type!='episode']"), 0u);
    // Music has no unwatched list, so the container stays without children.
    XmlAnswer music(server_->get("/library/sections/4/unwatched").body);
    EXPECT_EQ(music.count("/MediaContainer/*"), 0u);
}

TEST_F(LibraryListings, LibraryWideLists) {
    XmlAnswer root(server_->get("/library").body);
    // Compared as a vector, so the order of the three entries is fixed as well.
    EXPECT_EQ(root.values("/MediaContainer/Directory/@key"), (std::vector<std::string>{"sections", "recentlyAdded", "onDeck"}));
    EXPECT_EQ(root.value("/MediaContainer/@title1"), "Vorn Library");

    // Every section lists its own type: films, home videos, shows, artists, the photo album.
    LibraryReply all = server_->get("/library/all");
    ASSERT_EQ(all.status, 200);
    XmlAnswer allAnswer(all.body);
    // The sum follows the sections: six films, two home videos, two shows, two artists and one
    // photo album, 13 in all.
    EXPECT_EQ(allAnswer.count("/MediaContainer/*"), 6u + 2u + 2u + 2u + 1u) << all.body;
    XmlAnswer allPaged(server_->get("/library/all", paging(0, 1)).body);
    // One item was asked for, but the total still counts all sections together.
    EXPECT_EQ(allPaged.value("/MediaContainer/@totalSize"), "13");

    // The refused type lists are one with other text after the number and an empty one, although
    // leaving the type out is accepted. For people, an unknown number is 404 and a non-number 400,
    // and a missing section gives 404 as well.
    struct Case {
        const char* target;
        long status;
        std::size_t children;  // npos: any
    } const cases[] = {
        {"/library/recentlyAdded?limit=3", 200, 3},
        {"/library/recentlyAdded/x?limit=3", 200, 3},
        {"/library/onDeck", 200, std::string::npos},
        {"/library/onDeck?type=1,2", 200, std::string::npos},
        {"/library/onDeck?type=1)%20or%201%3D1%20--", 400, 0},
        {"/library/onDeck?type=", 400, 0},
        {"/library/people/10/media", 200, std::string::npos},
        {"/library/people/9999/media", 404, 0},
        {"/library/people/x/media", 400, 0},
        {"/library/sections/prefs?type=1", 200, std::string::npos},
        {"/library/sections/prefs", 400, 0},
        {"/library/sections/1/prefs", 200, std::string::npos},
        {"/library/sections/99/prefs", 404, 0},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, c.status) << c.target << reply.body;
        // npos marks answers whose number of children is not fixed here, so only their status
        // counts.
        if (c.status == 200 && c.children != std::string::npos) {
            EXPECT_EQ(XmlAnswer(reply.body).count("/MediaContainer/*"), c.children) << c.target << reply.body;
        }
    }
    XmlAnswer person(server_->get("/library/people/10/media").body);
    EXPECT_GE(person.count("/MediaContainer/Video[@type='movie']"), 1u);
    XmlAnswer prefs(server_->get("/library/sections/prefs?type=1").body);
    EXPECT_GE(prefs.count("/MediaContainer/Setting"), 1u);

    // Each call makes a new request. The stamp is read as a long long so that a large value does
    // not overflow, and a missing attribute would make stoll throw.
    auto changestamp = [] {
        return std::stoll(XmlAnswer(server_->get("/library/changestamp").body).value("/MediaContainer/@changestamp"));
    };
    const long long first = changestamp();
    // Two reads in a row must already differ: the stamp rises strictly, even if nothing was
    // changed in between.
    EXPECT_GT(changestamp(), first);
}

// A window of the list of all sections is a window of that one list, as its offset and total
// say: a client that pages on by what it got sees every item once, in order or re-sorted.
TEST_F(LibraryListings, AllSectionsPageAsOneList) {
    for (const char* target : {"/library/all", "/library/all?sort=titleSort", "/library/all?type=1"}) {
        // The answer without paging headers is the reference that all windows are cut from.
        const std::vector<std::string> whole = XmlAnswer(server_->get(target).body).values("/MediaContainer/*/@ratingKey");
        // The windows below start as far in as 3 and total - 2, so the list has to be long enough
        // for them to be meaningful.
        ASSERT_GT(whole.size(), 3u) << target;
        const int total = static_cast<int>(whole.size());
        // The edge windows are the one that overruns the end, the one that starts right after it,
        // the one of size zero, and {2, INT32_MAX}, where start plus size no longer fits in a
        // 32-bit int.
        const std::pair<int, int> windows[] = {{0, 1}, {0, 2}, {1, 1}, {3, 4}, {total - 2, 5}, {total, 1}, {0, 0}, {2, INT32_MAX}};
        for (const auto& [start, size] : windows) {
            LibraryReply reply = server_->get(target, paging(start, size));
            ASSERT_EQ(reply.status, 200) << target << " " << start;
            XmlAnswer page(reply.body);
            // Both ends are clamped to the list in std::size_t, where the largest window cannot
            // overflow. With 13 items, start 11 and size 5 give 11 and min(16, 13) = 13, so two
            // items are expected.
            const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(start), whole.size());
            const std::size_t last = std::min<std::size_t>(first + static_cast<std::size_t>(size), whole.size());
            const std::vector<std::string> expected(whole.begin() + static_cast<std::ptrdiff_t>(first),
                                                    whole.begin() + static_cast<std::ptrdiff_t>(last));
            EXPECT_EQ(page.values("/MediaContainer/*/@ratingKey"), expected) << target << " " << start << "+" << size;
            // The size is what this page holds, not what was asked for, while the total below is
            // that of the whole list.
            EXPECT_EQ(page.value("/MediaContainer/@size"), std::to_string(expected.size())) << target << " " << start;
            EXPECT_EQ(page.value("/MediaContainer/@totalSize"), std::to_string(total)) << target << " " << start;
            // The offset repeats the requested start even if the page is empty because it starts
            // at the end.
            EXPECT_EQ(page.value("/MediaContainer/@offset"), std::to_string(start)) << target;
            EXPECT_EQ(reply.header("X-Vorn-Container-Total-Size"), std::to_string(total)) << target;
        }
        // Paging through it by what each answer held gives the whole list once.
        std::vector<std::string> walked;
        // The next start is the number of items received so far, as a client would page. With 13
        // items the pages hold 3, 3, 3, 3 and 1. The cap on rounds ends the loop even if the
        // server kept answering with too little.
        for (int round = 0; round < total && static_cast<int>(walked.size()) < total; ++round) {
            XmlAnswer page(server_->get(target, paging(static_cast<int>(walked.size()), 3)).body);
            const std::vector<std::string> keys = page.values("/MediaContainer/*/@ratingKey");
            if (keys.empty()) break;
            walked.insert(walked.end(), keys.begin(), keys.end());
        }
        // An item repeated or skipped where one section's items meet the next would show up here.
        EXPECT_EQ(walked, whole) << target;
    }
    // A start that is not a number is refused, not read as zero.
    EXPECT_EQ(server_->get("/library/all", {"X-Vorn-Container-Start: x", "X-Vorn-Container-Size: 1"}).status, 400);
}

TEST_F(LibraryListings, SectionSettingsStoreOnlyWhatTheTypeOffers) {
    // Sends one setting the type offers, one it does not, and a client parameter that arrives in
    // the same query. Only the first may be stored.
    LibraryReply put = server_->request("PUT", "/library/sections/1/prefs?enableBIFGeneration=1&madeUp=1&X-Vorn-Token=abc");
    ASSERT_EQ(put.status, 200);
    // Read from the database, because the settings answer could hide an entry that had been stored
    // by mistake.
    const std::string stored = storedSettings(1);
    // The stored text is URL-encoded, so the colon after the "pr" prefix appears as %3A.
    EXPECT_NE(stored.find("pr%3AenableBIFGeneration=1"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("madeUp"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Token"), std::string::npos) << stored;
    XmlAnswer prefs(server_->get("/library/sections/1/prefs").body);
    // The value was sent as 1 and is reported as "true", so a switch is read back in its boolean
    // form.
    EXPECT_EQ(prefs.value("/MediaContainer/Setting[@id='enableBIFGeneration']/@value"), "true") << prefs.count("/");
    EXPECT_EQ(server_->request("PUT", "/library/sections/99/prefs?enableBIFGeneration=1").status, 404);
}

// The settings screens show these summaries as they stand.
TEST_F(LibraryListings, SectionSettingsCarryTheirSummaries) {
    // The texts are compared whole, so a change of wording in the server has to be made here too.
    const struct {
        const char* type;
        const char* key;
        const char* summary;
    } cases[] = {
        {"1", "includeInGlobal", "Include content from this library in On Deck, Recently Added, and global slideshows."},
        {"1", "enableCinemaTrailers", "Allow Cinema Trailers to play before items in this library."},
        {"2", "enableBIFGeneration", "Generate video preview thumbnails for items in this library when enabled in server settings."},
        {"8", "respectTags", "When scanning this library, use embedded tags if present."},
    };
    for (const auto& c : cases) {
        // The settings are asked for by type and not by section, so the summaries do not depend on
        // what a section has stored.
        XmlAnswer prefs(server_->get(std::string("/library/sections/prefs?type=") + c.type).body);
        // The key is placed between single quotes in the XPath, so it must not contain one itself.
        EXPECT_EQ(prefs.value(std::string("/MediaContainer/Setting[@id='") + c.key + "']/@summary"), c.summary) << c.key;
    }
}

TEST_F(LibraryListings, ListsAreThoseOfTheRequestingAccount) {
    // The owner watched about a third of the library and the guest a tenth, so their views differ.
    for (const char* target : {"/library/sections/3/recentlyViewed", "/library/sections/3/all?type=4&unwatched=1", "/library/onDeck"}) {
        // Masking runs on both answers first, so the values it covers cannot be what makes them
        // differ.
        const std::string owner = maskVolatile(server_->get(target, {"X-Vorn-Account-ID: 1"}).body);
        const std::string guest = maskVolatile(server_->get(target, {"X-Vorn-Account-ID: 2"}).body);
        EXPECT_NE(owner, guest) << target << "\n" << owner;
    }
}

namespace {

// Films 1-3 under a genre of their own, with art; film 1 at 240 lines and in a later 1080-line
// version, film 2 at 720 and film 3 at 480, so that an order by the media meets two rows of film 1.
class ListingsOverVersions : public LibraryServerSuite<ListingsOverVersions> {
protected:
    // Hides the base's setup but calls it first, since the statements need the database it
    // provides. If the server did not start, the genre and the ids stay empty.
    static void SetUpTestSuite() {
        LibraryServerSuite::SetUpTestSuite();
        if (!started_) return;
        // The parentheses make this a scalar subquery, so the same text serves after "=", among
        // inserted values and inside an "in" list.
        auto film = [](int n) {
            return "(select id from metadata_items where library_section_id=1 and title='Film " + std::to_string(n) + "')";
        };
        // Changes all media rows the film has at that moment. It therefore has to run before the
        // second version of Film 1 is inserted, or that one would become 240 lines high as well.
        auto size = [&](int n, int width, int height) {
            return "update media_items set width=" + std::to_string(width) + ", height=" + std::to_string(height) +
                   " where metadata_item_id=" + film(n);
        };
        const std::string stamp = "'2020-01-01 00:00:00'", films = film(1) + "," + film(2) + "," + film(3);
        // The order matters: the tag exists before the taggings look it up by name, and the media
        // row exists before its part refers to it. The art address gives each of the three films
        // an entry in the art listing.
        const std::string statements[] = {
            "insert into tags (tag, tag_type, created_at, updated_at) values ('Versions',1," + stamp + "," + stamp + ")",
            "insert into taggings (metadata_item_id, tag_id, `index`, created_at) select id, (select id from tags where tag='Versions'), "
            "0, " +
                stamp + " from metadata_items where id in (" + films + ")",
            size(1, 320, 240),
            size(2, 1280, 720),
            size(3, 720, 480),
            "insert into media_items (library_section_id, metadata_item_id, width, height, created_at, updated_at) values (1," + film(1) +
                ",1920,1080," + stamp + "," + stamp + ")",
            "insert into media_parts (media_item_id, file, created_at, updated_at) values (last_insert_rowid(),'/small/film1.mkv'," +
                stamp + "," + stamp + ")",
            "update metadata_items set user_art_url='metadata://art' where id in (" + films + ")",
        };
        // The first error is kept and the remaining statements are skipped, so the message names
        // the cause and not something that followed from it.
        for (const std::string& statement : statements)
            if (setupError_.empty()) setupError_ = execSql(server_->fixture().file(), statement);
        genre_ = querySql(server_->fixture().file(), "select id from tags where tag='Versions'");
        // Filled in title order, so ids_[0] is Film 1, the one with two versions.
        for (int n = 1; n <= 3; ++n)
            ids_.push_back(querySql(server_->fixture().file(),
                                    "select id from metadata_items where library_section_id=1 and title='Film " + std::to_string(n) + "'"));
    }
    void SetUp() override {
        LibraryServerSuite::SetUp();
        // Setup for the whole suite cannot stop a single test, so its stored error is raised here,
        // before each test body runs.
        ASSERT_EQ(setupError_, "");
    }
    // setupError_ is empty as long as all statements succeeded; genre_ is the id of the tag that
    // the three films share.
    static inline std::string setupError_, genre_;
    static inline std::vector<std::string> ids_;
};

}  // namespace

// An order by the media places each film once, by its largest version, in either direction,
// whether the films are listed by a value or only their art is.
TEST_F(ListingsOverVersions, OrdersByTheMediaPlaceEachItemOnceByItsLargestVersion) {
    // The largest heights are 1080, 720 and 480 for Films 1, 2 and 3, so ascending is 3, 2, 1.
    // Going by Film 1's smaller version of 240 lines would give 1, 3, 2 instead.
    const std::vector<std::string> ascending = {ids_[2], ids_[1], ids_[0]}, descending = {ids_[0], ids_[1], ids_[2]};
    // The first two targets choose the films by genre as the value. The third chooses them by
    // first letter and has the genre as a filter, so both ways meet the same media join.
    struct Case {
        std::string target;
        std::vector<std::string> ids;
    } const cases[] = {
        {"/library/sections/1/genre/" + genre_ + "?sort=mediaHeight", ascending},
        {"/library/sections/1/genre/" + genre_ + "?sort=mediaHeight:desc", descending},
        {"/library/sections/1/firstCharacter/F?genre=" + genre_ + "&sort=mediaHeight:desc", descending},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, 200) << c.target;
        XmlAnswer answer(reply.body);
        // Compared as a list, so a film that came once for each of its versions would fail, as
        // would a wrong order.
        EXPECT_EQ(answer.values("/MediaContainer/Video/@ratingKey"), c.ids) << c.target << "\n" << reply.body;
        // Film 1 is placed once but still shows both versions inside its entry.
        EXPECT_EQ(answer.count("/MediaContainer/Video[@ratingKey='" + ids_[0] + "']/Media"), 2u) << c.target;
    }
    // The sort text is built as a std::string so that both pairs have the same type, which the
    // braced list requires.
    for (const auto& [sort, ids] :
         {std::pair{std::string("mediaHeight"), ascending}, std::pair{std::string("mediaHeight:desc"), descending}}) {
        const std::string target = "/library/sections/1/arts?genre=" + genre_ + "&sort=" + sort;
        LibraryReply reply = server_->get(target);
        ASSERT_EQ(reply.status, 200) << target;
        std::vector<std::string> listed;
        // The art list holds no rating keys, so the id is cut from the address. In
        // "/library/metadata/12/art" the prefix is 18 characters long and "/art" is found at 20,
        // which leaves two characters, "12".
        for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/Photo/@key"))
            listed.push_back(
                key.substr(std::string("/library/metadata/").size(), key.find("/art") - std::string("/library/metadata/").size()));
        // The art follows the same order as the films themselves, again with one entry for each
        // film.
        EXPECT_EQ(listed, ids) << target << "\n" << reply.body;
    }
}
