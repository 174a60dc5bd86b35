// The library's route endpoints: resolving a section route before its work, refusing without
// full access, the album titles a reparenting compares, and the bulk edit's all-or-nothing
// transaction.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/Library/Endpoints/LibraryEndpoint.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/PutSectionAll.h"
#include "server/Library/LibraryHooks.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/http/HttpRequest.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/SmallStack.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

class ReadOnlyToken : public RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int) override { return true; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

class BulkSectionEdit : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        registerLibraryEndpoints();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
            "(1,1,1,'g1','Alpha','Alpha'),(2,1,1,'g2','Beta','Beta');"
            // Films are listed, and so edited, with their media.
            "insert into media_items (id, metadata_item_id, library_section_id) values (1,1,1),(2,2,1);"
            "insert into media_parts (media_item_id) values (1),(2)");
        LibraryTimeline::setObserver(
            [this](int, int itemId, int, int state, const std::string&, const std::string&, int, int) { states.push_back(state); });
    }
    void TearDown() override {
        LibraryTimeline::setObserver({});
        LibraryTest::TearDown();
    }

    HttpReplyPtr dispatch(HttpRequest request) { return dispatchEndpoints(endpointTable(), request); }

    std::vector<int> states;
};

}  // namespace

TEST(AlbumTitles, NormalizeSoVariantsOfOneTitleMatch) {
    struct Case {
        const char* title;
        const char* normalized;
    } const cases[] = {
        {"Live: 1999", "live 1999"},
        {"Live - 1999", "live 1999"},
        {"live  1999", "live 1999"},
        {"live    1999", "live  1999"},  // one pass: four spaces become two
        {"Thriller [Deluxe]", "thriller"},
        {"Abbey Road [2019 Remaster]", "abbey road [2019 remaster]"},
        {"The Album", "album"},
        {"Album", "album"},
        // Accents fold after the lower-casing: a capital folded to plain text is lowered too.
        {"\xC3\x89t\xC3\xA9 Indien", "ete indien"},
        {"\xC3\x89T\xC3\x89 INDIEN", "ete indien"},
        {"Ete indien", "ete indien"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeAlbumTitle(c.title), c.normalized) << c.title;
}

TEST_F(BulkSectionEdit, RoutesResolveBeforeTheWorkAndNeedFullAccess) {
    const HttpRequest::HeaderList limited{{"X-Vorn-Token", "guest"}};
    struct Case {
        const char* method;
        const char* uri;
        bool limitedToken;
        int status;  // 0: not an endpoint's request
    } const cases[] = {
        {"PUT", "/library/sections/99/all?type=1&title.value=X", false, 404},
        {"PUT", "/library/sections/99/all?type=1", true, 403},  // refused before the section is looked up
        {"PUT", "/library/sections/1/all?type=1&id=1", true, 403},
        {"PUT", "/library/sections/abc/all?type=1", false, 400},
        {"PUT", "/library/sections/99999999999/all?type=1", false, 400},
        {"PUT", "/library/sections/1/all?type=1&id=999", false, 200},
        {"GET", "/library/sections/1/all", false, 0},
        {"HEAD", "/library/sections/1/all", false, 0},
        {"PUT", "/library/sections/1/all/more", false, 0},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest(c.method, c.uri, c.limitedToken ? limited : HttpRequest::HeaderList{});
        if (c.limitedToken) request.accessFilter = std::make_shared<ReadOnlyToken>();
        HttpReplyPtr reply = dispatch(request);
        EXPECT_EQ(reply ? reply->status : 0, c.status) << c.method << " " << c.uri;
    }
    EXPECT_TRUE(states.empty());
}

// Parameter names come from the peer and may run to the length of a request head.
TEST_F(BulkSectionEdit, VeryLongEditNamesAreReadWithoutRunningOutOfStack) {
    const std::string name = "title." + std::string(200000, 'x');
    HttpReplyPtr reply;
    runOnSmallStack([&] { reply = dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&" + name + "=Gamma")); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(query("select title from metadata_items order by id"), "Alpha\nBeta");
}

// Edit names and values come decoded from the query: a line break hidden in one as %0A must not
// start a forged line of its own in the log.
TEST_F(BulkSectionEdit, EditNamesAndValuesWithLineBreaksAreLoggedOnOneLine) {
    for (const char* edit :
         {"title.locked=x%0AERROR%20forgedline", "title.x%0AERROR%20forgedline.y=1", "title.%0AERROR%20forgedline-=x%0AERROR%20forgedline",
          "genre[].tag.tag-=%25zz%0AERROR%20forgedline", "genre[0].x%0AERROR%20forgedline.tag=a", "genre[0].tag.x%0AERROR%20forgedline=a",
          "genre[0].tagging.x%0AERROR%20forgedline=a"}) {
        HttpReplyPtr reply = dispatch(libraryRequest("PUT", std::string("/library/sections/1/all?type=1&id=1&") + edit));
        ASSERT_TRUE(reply) << edit;
    }
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 7);
}

// A value the field cannot take (a date that does not read) is named on one line as well.
TEST_F(BulkSectionEdit, RefusedValuesWithLineBreaksAreLoggedOnOneLine) {
    HttpReplyPtr reply =
        dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&originallyAvailableAt.value=x%0D%0AERROR%20forgedline"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(log.countContainingOnOneLine("forgedline"), 2);
}

// A track moved under an album by title names that title in the query, decoded; the album keeps the
// title as sent, and the lines that report the match or the new album keep to one line each.
TEST_F(BulkSectionEdit, AlbumTitlesWithLineBreaksAreLoggedOnOneLine) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
        "(40,3,NULL,8,'g40','Artist'),(41,3,40,9,'g41','First'),(42,3,41,10,'g42','One'),(43,3,41,10,'g43','Two');"
        "insert into media_items (id, metadata_item_id, library_section_id) values (42,42,3),(43,43,3);"
        "insert into media_parts (media_item_id) values (42),(43)");
    for (const char* track : {"42", "43"}) {
        const std::string edit = std::string("/library/sections/3/all?type=10&id=") + track +
                                 "&artist.title.value=Artist&album.title.value=New%0AERROR%20forgedline";
        ASSERT_EQ(dispatch(libraryRequest("PUT", edit))->status, 200) << track;
    }
    EXPECT_EQ(query("select count(*) from metadata_items where metadata_type=9 and title='New\nERROR forgedline'"), "1");
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 3);
}

TEST_F(BulkSectionEdit, AFailureInsideTheTransactionUndoesEveryStep) {
    // The lock is written first; the title edit after it fails.
    exec(
        "create trigger refuse_title before update of title_sort on metadata_items when new.title_sort='Gamma' "
        "begin select raise(abort, 'refused'); end");
    // Sessions opened before the schema changed would refuse to read.
    databasetesting::resetDatabase();
    HttpRequest request = libraryRequest("PUT", "/library/sections/1/all?type=1&id=1,2&title.locked=1&title.value=Gamma");
    EXPECT_ANY_THROW(dispatch(request));
    EXPECT_EQ(query("select title||'|'||ifnull(user_fields,'') from metadata_items order by id"), "Alpha|\nBeta|");
    EXPECT_EQ(states, (std::vector<int>{3, 3}));  // queued, never idle

    exec("drop trigger refuse_title");
    databasetesting::resetDatabase();
    states.clear();
    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1,2&title.locked=1&title.value=Gamma"))->status, 200);
    EXPECT_EQ(query("select count(*) from metadata_items where title='Gamma' and user_fields like '%lockedFields=1%'"), "2");
    EXPECT_EQ(states, (std::vector<int>{3, 3, 5, 5}));
}

// Each edit looks for the artist it names and creates it when there is none: two edits naming one
// new artist at once must end with one artist of that name holding both albums.
TEST_F(BulkSectionEdit, EditsMovingAlbumsUnderOneNewArtistAtOnceMakeOneArtist) {
    // Both edits report from their own threads.
    LibraryTimeline::setObserver({});
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
        "(40,3,NULL,8,'g40','Artist'),(41,3,40,9,'g41','First'),(42,3,41,10,'g42','One'),(43,3,40,9,'g43','Second'),"
        "(44,3,43,10,'g44','Two')");
    const std::thread::id first = std::this_thread::get_id();
    std::future<int> second;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        // The first edit has found no such artist and is creating it.
        if (std::this_thread::get_id() != first || second.valid() || sql.rfind("insert into metadata_items", 0) != 0) return;
        second = std::async(std::launch::async, [&] {
            return dispatch(libraryRequest("PUT", "/library/sections/3/all?type=9&id=43&artist.title.value=Newcomer"))->status;
        });
        // An edit that looks and creates under one lock makes the second wait; that wait is not
        // sat out here.
        second.wait_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(dispatch(libraryRequest("PUT", "/library/sections/3/all?type=9&id=41&artist.title.value=Newcomer"))->status, 200);
    databasetesting::setStatementObserverForTests({});
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second.get(), 200);
    EXPECT_EQ(query("select count(*) from metadata_items where metadata_type=8 and title='Newcomer'"), "1");
    EXPECT_EQ(query("select count(distinct parent_id) from metadata_items where id in (41,43)"), "1");
}

// A merge reads which artists it takes before its transaction; another merge that took one of them
// meanwhile must neither fail the request nor leave the albums of the rest under an artist that
// is gone. The other merge comes once the ids are read, and once their guids are too.
TEST_F(BulkSectionEdit, MergesOfOverlappingArtistsAtOnceLeaveNoAlbumWithoutItsArtist) {
    for (const bool afterGuids : {false, true}) {
        SCOPED_TRACE(afterGuids ? "after the guids" : "after the ids");
        exec(
            "delete from metadata_items where library_section_id=3; delete from library_sections where id=3;"
            "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort) values "
            "(40,3,NULL,8,'g40','Alpha','Alpha'),(41,3,40,9,'g41','First',NULL),(45,3,NULL,8,'g45','Beta','Beta'),"
            "(46,3,45,9,'g46','Second',NULL),(47,3,NULL,8,'g47','Gamma','Gamma'),(48,3,47,9,'g48','Third',NULL),"
            "(50,3,NULL,8,'g50','Delta','Delta'),(51,3,50,9,'g51','Fourth',NULL)");
        const std::thread::id second = std::this_thread::get_id();
        bool merged = false;
        int firstStatus = 0;
        // The second merge has read its artists (Beta, the one it would keep, and Delta) and not
        // yet begun to write: the first one merges Beta into Gamma now.
        auto mergeFirst = [&] {
            if (std::this_thread::get_id() != second || merged) return;
            merged = true;
            firstStatus = std::async(std::launch::async, [&] {
                              return dispatch(libraryRequest("PUT", "/library/sections/3/all?type=8&id=40,45&title.value=Gamma"))->status;
                          }).get();
        };
        // Read under the lock of the writes, the guids leave no moment between: the first merge
        // comes at the report of the queued items then.
        databasetesting::setStatementObserverForTests([&](const std::string& sql) {
            if (!afterGuids && !Database::insideTransaction() && sql.rfind("select id,guid from metadata_items", 0) == 0) mergeFirst();
        });
        LibraryTimeline::setObserver([&](int, int, int, int state, const std::string&, const std::string&, int, int) {
            if (state == 3) mergeFirst();
        });
        const int secondStatus = dispatch(libraryRequest("PUT", "/library/sections/3/all?type=8&id=45,50&title.value=Omega"))->status;
        databasetesting::setStatementObserverForTests({});
        LibraryTimeline::setObserver({});
        ASSERT_TRUE(merged);
        EXPECT_EQ(firstStatus, 200);
        EXPECT_EQ(secondStatus, 200);
        EXPECT_EQ(query("select group_concat(id) from (select id from metadata_items where parent_id=47 order by id)"), "41,46,48");
        EXPECT_EQ(
            query("select count(*) from metadata_items where parent_id is not null and parent_id not in (select id from metadata_items)"),
            "0");
        EXPECT_EQ(query("select parents.title from metadata_items join metadata_items as parents on parents.id=metadata_items.parent_id "
                        "where metadata_items.id=51"),
                  "Omega");
    }
}

// The artist an edit moves albums under is looked up before the transaction of the move: a merge
// that took that artist away meanwhile must not leave the albums under an artist that is gone.
TEST_F(BulkSectionEdit, AMoveUnderAnArtistMergedAwayMeanwhileMovesNothing) {
    LibraryTimeline::setObserver({});
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort) values "
        "(40,3,NULL,8,'g40','Alpha','Alpha'),(41,3,40,9,'g41','First',NULL),(42,3,41,10,'g42','One',NULL),"
        "(47,3,NULL,8,'g47','Gamma','Gamma'),(48,3,47,9,'g48','Third',NULL),(49,3,48,10,'g49','Three',NULL)");
    const std::thread::id mover = std::this_thread::get_id();
    bool merged = false;
    int mergeStatus = 0;
    // The move has found Gamma and reports its album queued: Gamma is merged into Alpha now.
    LibraryTimeline::setObserver([&](int, int, int, int state, const std::string&, const std::string&, int, int) {
        if (std::this_thread::get_id() != mover || merged || state != 3) return;
        merged = true;
        mergeStatus = std::async(std::launch::async, [&] {
                          return dispatch(libraryRequest("PUT", "/library/sections/3/all?type=8&id=40,47&title.value=Alpha"))->status;
                      }).get();
    });
    const int moveStatus = dispatch(libraryRequest("PUT", "/library/sections/3/all?type=9&id=41&artist.id.value=47"))->status;
    LibraryTimeline::setObserver({});
    ASSERT_TRUE(merged);
    EXPECT_EQ(mergeStatus, 200);
    EXPECT_EQ(moveStatus, 400);
    EXPECT_EQ(query("select group_concat(id) from (select id from metadata_items where parent_id=40 order by id)"), "41,48");
    EXPECT_EQ(query("select count(*) from metadata_items where parent_id is not null and parent_id not in (select id from metadata_items)"),
              "0");
}

// An emptied title is stored as no title at all; the art lists of the section and of the library
// still list the item (and a photo without a title) instead of failing.
TEST_F(BulkSectionEdit, AnEmptiedTitleLeavesTheArtListsReadable) {
    exec(
        "update metadata_items set user_art_url='metadata://art' where id in (1,2);"
        "insert into library_sections (id, name, section_type, agent, uuid) values (5,'Photos',13,'a','u5');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (60,5,13,'g60',NULL);"
        "insert into media_items (id, metadata_item_id, library_section_id) values (60,60,5);"
        "insert into media_parts (id, media_item_id, file) values (60,60,'/photos/beach.jpg')");
    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&title.value="))->status, 200);
    ASSERT_EQ(query("select ifnull(title,'NULL') from metadata_items where id=1"), "NULL");

    LibraryRequestHandler handler;
    struct Case {
        const char* uri;
        const char* entry;
    } const cases[] = {
        {"/library/sections/1/arts", "key=\"/library/metadata/1/art/"},
        {"/library/arts", "key=\"/library/metadata/2/art/"},
        {"/library/sections/5/arts", "key=\"/library/parts/60/beach.jpg\""},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        HttpReplyPtr reply;
        EXPECT_NO_THROW(reply = handler.handle(request)) << c.uri;
        if (!reply) continue;
        EXPECT_EQ(reply->status, 200) << c.uri;
        EXPECT_NE(reply->body.find(c.entry), std::string::npos) << c.uri << "\n" << reply->body;
    }
}

// Clients that cannot send PUT post the edit and name the verb in "_method"; the endpoints answer
// only the request's own method, so such an edit reaches the library handler.
TEST_F(BulkSectionEdit, AnEditPostedWithMethodPutIsMade) {
    LibraryRequestHandler handler;
    HttpRequest request = libraryRequest("POST", "/library/sections/1/all?_method=PUT&type=1&id=1&title.value=Gamma");
    ASSERT_FALSE(dispatch(request));
    EXPECT_EQ(handler.handle(request)->status, 200);
    EXPECT_EQ(query("select title||'|'||title_sort from metadata_items order by id"), "Gamma|Gamma\nBeta|Beta");
    EXPECT_EQ(states, (std::vector<int>{3, 5}));

    HttpRequest missing = libraryRequest("POST", "/library/sections/99/all?_method=PUT&type=1&title.value=X");
    EXPECT_EQ(handler.handle(missing)->status, 404);
}

// A sort title set by hand and locked stays when the title changes; an unlocked one follows the
// new title, and one sent with the title is taken as sent.
TEST_F(BulkSectionEdit, ANewTitleKeepsALockedSortTitle) {
    exec("update metadata_items set title_sort='Alpha 1995', user_fields='lockedFields=2' where id=1");
    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&title.value=The%20Gamma"))->status, 200);
    EXPECT_EQ(query("select title||'|'||title_sort from metadata_items order by id"), "The Gamma|Alpha 1995\nThe Gamma|Gamma");

    struct Case {
        const char* edit;
        const char* expected;
    } const cases[] = {
        {"title.value=The%20Delta&titleSort.value=Delta%2C%20The", "The Delta|Delta, The"},
        {"title.value=The%20Delta&titleSort.locked=0", "The Delta|Delta"},
        {"title.value=An%20Omega&titleSort.locked=1", "An Omega|Delta"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dispatch(libraryRequest("PUT", std::string("/library/sections/1/all?type=1&id=2&") + c.edit))->status, 200) << c.edit;
        EXPECT_EQ(query("select title||'|'||title_sort from metadata_items where id=2"), c.expected) << c.edit;
    }
}

// A renamed artist or album is listed and indexed under its new name; a sort title locked by hand
// stays, and an artist merged into another keeps that one's sort title.
TEST_F(BulkSectionEdit, ARenamedArtistOrAlbumIsFiledUnderItsNewName) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, user_fields) values "
        "(40,3,NULL,8,'g40','Abba','Abba',NULL),(41,3,40,9,'g41','Arrival','Arrival',NULL),(42,3,41,10,'g42','Dancing','Dancing',NULL),"
        "(45,3,NULL,8,'g45','Blur','Blur, Band','lockedFields=2'),(50,3,NULL,8,'g50','Cure','Cure',NULL),"
        "(55,3,NULL,8,'g55','Queen','Queen Band',NULL)");
    struct Case {
        const char* edit;
        int id;
        const char* expected;
    } const cases[] = {
        {"type=8&id=40&title.value=The%20Beatles", 40, "The Beatles|Beatles"},
        {"type=9&id=41&title.value=Revolver&artist.id.value=40", 41, "Revolver|Revolver"},
        {"type=8&id=45&title.value=Oasis", 45, "Oasis|Blur, Band"},
        {"type=8&id=50&title.value=Queen", 55, "Queen|Queen Band"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dispatch(libraryRequest("PUT", std::string("/library/sections/3/all?") + c.edit))->status, 200) << c.edit;
        EXPECT_EQ(query("select title||'|'||title_sort from metadata_items where id=" + std::to_string(c.id)), c.expected) << c.edit;
    }
    EXPECT_EQ(query("select count(*) from metadata_items where id=50"), "0");
}

// An emptied sort title is the title's own again, so the item keeps its place among the names
// and its letter; only a locked one stays empty.
TEST_F(BulkSectionEdit, AnEmptiedSortTitleFollowsTheTitle) {
    exec("update metadata_items set title='The Alpha', title_sort='Alpha 1995' where id=1");
    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&titleSort.value="))->status, 200);
    EXPECT_EQ(query("select ifnull(title_sort,'NULL') from metadata_items where id=1"), "Alpha");
    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=2&title.value=Das%20Omega&titleSort.value="))->status, 200);
    EXPECT_EQ(query("select ifnull(title_sort,'NULL') from metadata_items where id=2"), "Omega");

    LibraryRequestHandler handler;
    HttpRequest letters = libraryRequest("GET", "/library/sections/1/firstCharacter");
    const std::string body = handler.handle(letters)->body;
    EXPECT_EQ(body.find("title=\"#\""), std::string::npos) << body;
    EXPECT_NE(body.find("title=\"A\""), std::string::npos) << body;

    ASSERT_EQ(dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&titleSort.value=&titleSort.locked=1"))->status, 200);
    EXPECT_EQ(query("select ifnull(title_sort,'NULL') from metadata_items where id=1"), "NULL");
}

// Tags are shown with their first letter capitalised, and that is the text a client sends back
// to take one away: a tag stored in small letters must go as well.
TEST_F(BulkSectionEdit, TagsAreRemovedAsTheyAreShown) {
    exec(
        "insert into tags (id, tag, tag_type) values (10,'drama',1),(11,'Noir',1),(12,'heist',2);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,10,0),(1,11,1),(2,10,0),(1,12,0)");
    LibraryRequestHandler handler;
    HttpRequest item = libraryRequest("GET", "/library/metadata/1");
    const std::string shown = handler.handle(item)->body;
    ASSERT_NE(shown.find("tag=\"Drama\""), std::string::npos) << shown;
    ASSERT_NE(shown.find("tag=\"Heist\""), std::string::npos) << shown;

    ASSERT_EQ(
        dispatch(libraryRequest("PUT", "/library/sections/1/all?type=1&id=1&genre[].tag.tag-=Drama&collection[].tag.tag-=Heist"))->status,
        200);
    EXPECT_EQ(query("select group_concat(link) from (select metadata_item_id||':'||tag_id as link from taggings order by 1)"), "1:11,2:10");
    EXPECT_EQ(query("select ifnull(tags_genre,'NULL')||'|'||ifnull(tags_collection,'NULL') from metadata_items where id=1"), "Noir|");
}

// A tag named in other letters than the stored one is that tag: neither an item nor the section's
// list gets a second one.
TEST_F(BulkSectionEdit, TagsNamedInOtherLettersAreTheStoredOnes) {
    exec(
        "insert into tags (id, tag, tag_type) values (10,'drama',1);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,10,0)");
    LibraryRequestHandler handler;
    auto status = [&](const std::string& method, const std::string& uri) {
        HttpRequest request = libraryRequest(method, uri);
        if (HttpReplyPtr reply = dispatch(request)) return reply->status;
        return handler.handle(request)->status;
    };
    ASSERT_EQ(status("PUT", "/library/sections/1/all?type=1&id=1&genre[0].tag.tag=Drama&genre[1].tag.tag=Noir"), 200);
    ASSERT_EQ(status("PUT", "/library/metadata/2/genre/add?tag=DRAMA"), 200);
    EXPECT_EQ(query("select count(*) from tags where tag_type=1"), "2");
    EXPECT_EQ(query("select group_concat(link) from (select metadata_item_id||':'||tag_id||'@'||`index` as link from taggings order by 1)"),
              "1:10@0,1:11@1,2:10@0");

    HttpRequest genres = libraryRequest("GET", "/library/sections/1/genre");
    const std::string body = handler.handle(genres)->body;
    EXPECT_EQ(body.find("key=\"10\""), body.rfind("key=\"10\"")) << body;
    HttpRequest drama = libraryRequest("GET", "/library/sections/1/genre/10");
    const std::string listed = handler.handle(drama)->body;
    EXPECT_NE(listed.find("ratingKey=\"2\""), std::string::npos) << listed;
}
