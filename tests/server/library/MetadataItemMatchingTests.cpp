/*
 * Checks how an item is turned back from an agent's match into a local one, how completion of
 * typed text finds titles and tags, and how item fields are read and written as text. The fixture
 * fills a fresh library with one film and two shows, and each test adds the rows it needs. The
 * unmatching tests change items through one database object and then read the stored rows over a
 * separate connection. The completion tests either call the model directly or send a request
 * through the library handler and inspect the reply.
 */
#include <gtest/gtest.h>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/base/Digest.h"
#include "server/database/Database.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/ScopedLocale.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Film 1 is matched (agent guid, locked fields, tags of several types, account settings).
// Show 20 (matched) has season 21, whose guid is already local, with episode 22 (matched).
// Show 30 (matched) has season 31 (matched) with episode 32 (matched).
class MetadataItemMatchingTest : public LibraryTest {
protected:
    // The base SetUp must run first, since it creates the library file that exec writes to. The
    // film and show 20 share the tag Drama, which lets a test show that clearing one item's tags
    // leaves the other's alone. The settings and the view are stored under the film's guid, not
    // its id.
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, studio, rating, "
            "audience_rating, summary, tagline, year, duration, content_rating, user_thumb_url, user_art_url, user_banner_url, "
            "user_music_url, user_fields, tags_genre, tags_star) values "
            "(1,1,NULL,1,'com.agent://1','Heat','Heat','Forward',8.0,7.5,'Cops.','Tagline',1995,100,'R','metadata://t','metadata://a',"
            "'metadata://b','metadata://m','lockedFields=1|7|9','Drama','Pacino'),"
            "(20,2,NULL,2,'com.agent://20','Wire','Wire','HBO',9.0,NULL,'Baltimore.','',2002,NULL,'','','','','','','',''),"
            "(21,2,20,3,'local://21','Season 1','Season 1','',NULL,NULL,'','',2002,NULL,'','','','','','','',''),"
            "(22,2,21,4,'com.agent://22','Target','Target','',NULL,NULL,'Pilot.','',2002,NULL,'','','','','','','',''),"
            "(30,2,NULL,2,'com.agent://30','Other','Other','',NULL,NULL,'Show.','',2005,NULL,'','','','','','','',''),"
            "(31,2,30,3,'com.agent://31','Season 1','Season 1','',NULL,NULL,'Season.','',2005,NULL,'','','','','','','',''),"
            "(32,2,31,4,'com.agent://32','Pilot','Pilot','',NULL,NULL,'Episode.','',2005,NULL,'','','','','','','','');"
            "insert into tags (id, tag, tag_type) values (1,'Drama',1),(2,'Pacino',6),(3,'Mann',4),(4,'Keyword',0);"
            "insert into taggings (metadata_item_id, tag_id) values (1,1),(1,2),(1,3),(1,4),(20,1);"
            "insert into metadata_item_settings (account_id, guid, view_count) values (1,'com.agent://1',3);"
            "insert into metadata_item_views (account_id, guid, title) values (1,'com.agent://1','Heat');");
    }

    // The database object is closed on return while the item lives on, so this suits tests that
    // only touch the item's fields in memory.
    std::shared_ptr<MetadataItem> load(int id) {
        Database db;
        return MetadataItem::find(db, id);
    }
};

TEST_F(MetadataItemMatchingTest, UnmatchingAMovieResetsEverythingTheAgentSet) {
    {
        Database db;
        auto item = MetadataItem::find(db, 1);
        // The unmatching of shows further down changes the stored rows without any save. Saving
        // here as well proves that the object's own fields were reset too; stale ones would be
        // written back over the cleared row.
        item->unmatch(db);
        item->save(db);
    }
    // The title is all that remains of the agent's data. Locked fields are no exception: the
    // summary is emptied and the locks in user_fields go with it. Cleared texts become empty
    // strings, while cleared numbers become NULL.
    EXPECT_EQ(
        query("select guid, title, studio, rating, audience_rating, summary, tagline, year, duration, content_rating, user_thumb_url, "
              "user_art_url, user_banner_url, user_music_url, user_fields, tags_genre, tags_star from metadata_items where id=1"),
        "local://1|Heat||NULL|NULL|||NULL|NULL||||||||");
    // The hash is derived from the guid, so it has to be computed anew whenever the guid changes.
    EXPECT_EQ(query("select hash from metadata_items where id=1"), CryptoHash(CryptoHash::SHA1, "local://1").getText());
    EXPECT_EQ(query("select count(*) from taggings where metadata_item_id=1"), "0");
    EXPECT_EQ(query("select count(*) from taggings where metadata_item_id=20"), "1");
    // Account settings and views refer to the item by guid. They have to move along to the new
    // one, or the view count of 3 would no longer belong to the film.
    EXPECT_EQ(query("select guid, view_count from metadata_item_settings"), "local://1|3");
    EXPECT_EQ(query("select guid from metadata_item_views"), "local://1");
}

TEST_F(MetadataItemMatchingTest, ResetKeepsLockedFieldsButNotTheImagesOfAMatchedItem) {
    Database db;
    auto item = MetadataItem::find(db, 1);
    // This lock comes on top of those stored with the film and is the one that protects the genre.
    // Unlike unmatch in the test before, this reset respects locks, so the summary survives.
    item->setFieldLocked(15, true);
    item->resetToLocal(db, item->localGuid(), false);
    EXPECT_EQ(item->summary, "Cops.");
    EXPECT_EQ(item->title, "Heat");
    EXPECT_EQ(item->user_thumb_url, "");
    EXPECT_EQ(item->studio, "");
    EXPECT_EQ(item->tags_genre, "Drama");
    EXPECT_EQ(item->tags_star, "");
    // A locked tag field keeps its tagging row as well as its text. The film's other three
    // taggings are deleted by the reset itself, as nothing is saved here.
    EXPECT_EQ(query("select tags.tag from taggings join tags on tags.id=taggings.tag_id where taggings.metadata_item_id=1"), "Drama");
}

// Season 21 is already local, so the walk down from show 20 ends there and episode 22 keeps its
// match and summary. Below show 30 everything is matched and everything is reset. Shows and
// seasons keep their titles, but episode 32 loses its own.
TEST_F(MetadataItemMatchingTest, UnmatchingAShowStopsAtChildrenThatAreAlreadyLocal) {
    {
        Database db;
        MetadataItem::find(db, 20)->unmatch(db);
        MetadataItem::find(db, 30)->unmatch(db);
    }
    EXPECT_EQ(query("select id, guid, title, summary from metadata_items where id in (20,21,22,30,31,32) order by id"),
              "20|local://20|Wire|\n"
              "21|local://21|Season 1|\n"
              "22|com.agent://22|Target|Pilot.\n"
              "30|local://30|Other|\n"
              "31|local://31|Season 1|\n"
              "32|local://32||");
}

// Being local stops the walk only for a child that is reached on the way down. Here the starting
// item itself is local: it keeps its summary, yet season 31 and episode 32 are still cleared.
TEST_F(MetadataItemMatchingTest, AlreadyLocalItemStaysButItsChildrenAreWalked) {
    exec("update metadata_items set guid='local://30' where id=30");
    {
        Database db;
        MetadataItem::find(db, 30)->resetToLocal(db, "local://30", true);
    }
    EXPECT_EQ(query("select id, summary from metadata_items where id in (30,31,32) order by id"), "30|Show.\n31|\n32|");
}

TEST_F(MetadataItemMatchingTest, AutocompleteMatchesValueAndWordStartsAndMarksTheRange) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(101,1,1,'a','The Wire','The Wire'),(102,1,1,'b','theory','theory'),(103,1,1,'c','In the Heat','In the Heat'),"
        "(104,1,1,'d','Breathe','Breathe'),(105,1,1,'e','O''Neil''s Thing','O''Neil''s Thing');"
        "insert into media_items (library_section_id, metadata_item_id) select 1, id from metadata_items where id > 100;"
        "insert into media_parts (media_item_id, file) select id, 'f' from media_items;");
    struct Case {
        std::string typed;
        // A range holds the first and last matching character, counted from 0 and both included.
        // In the title In the Heat the typed word covers 3 to 5, and o'neil covers 0 to 5. The
        // text t%he finds the same three titles as the, but does not occur in them literally, so
        // there is no range to mark. Breathe contains eath only inside a word and is not found.
        std::map<int, std::string> ranges;  // item id to range, "" for a match without range
    } cases[] = {
        {"the", {{101, "0,2"}, {102, "0,2"}, {103, "3,5"}}},
        {"THE", {{101, "0,2"}, {102, "0,2"}, {103, "3,5"}}},
        {"o'neil", {{105, "0,5"}}},
        {"t%he", {{101, ""}, {102, ""}, {103, ""}}},
        {"eath", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Database db;
        std::vector<std::shared_ptr<MetadataItem>> out;
        // The result is 1 even for the case that finds nothing, so it is not the number of
        // matches; those are in out.
        EXPECT_EQ(MetadataItem::autocomplete(db, out, 1, c.typed, SqlFragment("metadata_items.library_section_id=1"), "", 1, 1), 1);
        std::map<int, std::string> ranges;
        for (const auto& item : out) {
            // An item without a range is entered with an empty text, which keeps it apart from an
            // item that was not found at all. The map is ordered by id, so the order of the
            // matches is not checked.
            auto it = item->attributes.find("title.queryRange");
            ranges[item->id] = it == item->attributes.end() ? "" : it->second;
        }
        EXPECT_EQ(ranges, c.ranges);
    }
}

// A field kept per account (the watch count, the last view) is no column of the items: asking to
// complete it is the client's mistake, not a failure of the server.
TEST_F(MetadataItemMatchingTest, AutocompleteRefusesFieldsTheItemsDoNotStore) {
    LibraryRequestHandler handler;
    struct Case {
        const char* query;
        int status;
    } const cases[] = {
        {"title.query=he", 200},    {"studio.query=for", 200},     {"genre.query=dr", 200},
        {"viewCount.query=1", 400}, {"lastViewedAt.query=2", 400}, {"viewOffset.query=2", 400},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", std::string("/library/sections/1/autocomplete?type=1&") + c.query);
        HttpReplyPtr reply;
        // A refusal has to arrive as a reply with status 400, not as an exception. The assertion
        // also ends the test before an unset reply could be used.
        ASSERT_NO_THROW(reply = handler.handle(request)) << c.query;
        EXPECT_EQ(reply->status, c.status) << c.query;
    }
}

// The tags offered are those of the items in the client's view, which may be filtered on the
// account's watch state or on the media, kept in other tables than the tags.
TEST_F(MetadataItemMatchingTest, TagCompletionKeepsToAFilteredView) {
    // Both films have a genre starting with d. Heat has a view count of 3 for account 1, while
    // Dune has no settings and so counts as unwatched. By size, 1920x1080 falls under 1080 and
    // 1280x720 does not.
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (5,1,1,'g5','Dune');"
        "insert into tags (id, tag, tag_type) values (5,'Dance',1);"
        "insert into taggings (metadata_item_id, tag_id) values (5,5);"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (1,1,1,1920,1080),(5,1,5,1280,720);"
        "insert into media_parts (media_item_id, file) values (1,'f1'),(5,'f5')");
    LibraryRequestHandler handler;
    struct Case {
        const char* filter;
        std::vector<std::string> tags;
    } const cases[] = {
        {"", {"Dance", "Drama"}},
        {"&unwatched=1", {"Dance"}},
        {"&resolution=1080", {"Drama"}},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", std::string("/library/sections/1/autocomplete?type=1&genre.query=d") + c.filter);
        // The watch state belongs to an account, so the unwatched filter needs to know whose it
        // is.
        request.accountId = 1;
        HttpReplyPtr reply;
        // If the handler throws, reply stays null and the loop moves on, so one failing filter
        // does not hide the results of the others.
        EXPECT_NO_THROW(reply = handler.handle(request)) << c.filter;
        if (!reply) continue;
        EXPECT_EQ(reply->status, 200) << c.filter;
        std::vector<std::string> tags;
        // The searched text is 6 characters long, so the value starts at at + 6 and its length is
        // the position of the closing quote minus that start. The leading space keeps longer
        // attribute names that end in tag from matching.
        for (std::size_t at = reply->body.find(" tag=\""); at != std::string::npos; at = reply->body.find(" tag=\"", at + 1))
            tags.push_back(reply->body.substr(at + 6, reply->body.find('"', at + 6) - at - 6));
        EXPECT_EQ(tags, c.tags) << c.filter;
    }
}

// A rating edited as text and read back as text keeps its fraction under a decimal-comma locale.
// Without a limit a tag completion offers up to a hundred tags; a client's limit cuts it.
TEST_F(MetadataItemMatchingTest, TagCompletionOffersAHundredTagsUnlessLimited) {
    std::string rows =
        "insert into media_items (id, library_section_id, metadata_item_id) values (1,1,1);"
        "insert into media_parts (media_item_id, file) values (1,'f1');";
    // Ids 100 to 200 make 101 tags, one more than the default limit, so a missing limit would show
    // up as a count of 101.
    for (int n = 0; n < 101; ++n) {
        const std::string id = std::to_string(100 + n);
        rows += "insert into tags (id, tag, tag_type) values (" + id + ",'Zqgenre " + id + "',1);";
        rows += "insert into taggings (metadata_item_id, tag_id) values (1," + id + ");";
    }
    exec(rows);
    LibraryRequestHandler handler;
    // The first element spells out std::pair so that the list has a type to deduce; the second can
    // then be a plain braced pair.
    for (const auto& [limit, expected] : {std::pair{"", 100}, {"&limit=3", 3}}) {
        HttpRequest request = libraryRequest("GET", std::string("/library/sections/1/autocomplete?type=1&genre.query=zqgenre") + limit);
        request.accountId = 1;
        HttpReplyPtr reply = handler.handle(request);
        ASSERT_EQ(reply->status, 200) << limit;
        std::size_t tags = 0;
        for (std::size_t at = reply->body.find(" tag=\"Zqgenre"); at != std::string::npos; at = reply->body.find(" tag=\"Zqgenre", at + 1))
            ++tags;
        EXPECT_EQ(tags, static_cast<std::size_t>(expected)) << limit;
    }
}

TEST_F(MetadataItemMatchingTest, DecimalFieldsKeepTheirFractionUnderTheProcessLocale) {
    // The locale has to stay in force for both the parsing and the printing below. Where numbers
    // use a decimal comma, a locale-aware parser would stop at the point and read 6, and printing
    // would give 6,5.
    vorn::test::ScopedThreadLocale german("de_DE.UTF-8");
    if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    auto item = load(1);
    item->setField(30, "6.5", true);
    EXPECT_DOUBLE_EQ(item->audience_rating, 6.5);
    EXPECT_EQ(item->getFieldText(30), "6.5");
}

TEST_F(MetadataItemMatchingTest, FieldTextsAndAgentValues) {
    auto item = load(1);
    // Sets up the unset values: they still have a text form, -1 for the year and the start of 1900
    // for the date.
    item->year = -1;
    item->originally_available_at = zeroTime();
    CapturedLog captured;
    EXPECT_EQ(item->getFieldText(14), "-1");
    EXPECT_EQ(item->getFieldText(13), "1900-01-01 00:00:00");
    // A rating of 8.0 is written without a fraction, while 7.5 keeps its own.
    EXPECT_EQ(item->getFieldText(5), "8");
    EXPECT_EQ(item->getFieldText(30), "7.5");
    EXPECT_EQ(item->getFieldText(4), "Forward");
    // An unknown field number yields an empty text and exactly one error line in the log, not an
    // exception.
    EXPECT_EQ(item->getFieldText(99), "");
    EXPECT_EQ(captured.countAtLevel(LOG_LEVEL_ERROR, "Trying to get unknown field 99."), 1u);

    // Values that are not passed are cleared, as title and summary show, but a missing guid leaves
    // the old one in place. An empty year becomes -1. The release date fills both date fields,
    // with midnight as the time.
    item->setFieldsFromValues({{"released_at", "2001-05-04"}, {"year", ""}});
    EXPECT_EQ(formatDateTime(item->available_at, true), "2001-05-04 00:00:00");
    EXPECT_EQ(formatDateTime(item->originally_available_at, true), "2001-05-04 00:00:00");
    EXPECT_EQ(item->title, "");
    EXPECT_EQ(item->summary, "");
    EXPECT_EQ(item->year, -1);
    EXPECT_EQ(item->guid, "com.agent://1");

    // When given, the guid is replaced and the original date keeps its time of day. The year comes
    // from its own value, 1996, and is not taken from the date in 1995.
    item->setFieldsFromValues(
        {{"guid", "com.other://1"}, {"name", "Heat"}, {"year", "1996"}, {"originally_available_at", "1995-12-15 10:00:00"}});
    EXPECT_EQ(item->guid, "com.other://1");
    EXPECT_EQ(item->year, 1996);
    EXPECT_EQ(formatDateTime(item->originally_available_at, true), "1995-12-15 10:00:00");
}

}  // namespace
}  // namespace vorn::test
