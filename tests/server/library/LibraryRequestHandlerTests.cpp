// The /library handler's frame: verb dispatch, the route index, container answers with their
// paging, the item lock, the request helpers and the browse entries they list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/LibrarySection.h"
#include "server/base/UrlSplitting.h"
#include "server/database/DatabaseTesting.h"
#include "server/serialization/Directory.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Compares names exactly and returns the first match. A missing header and an empty one both give
// "", which the paging test uses to say that no start was sent back.
std::string replyHeader(const HttpReply& reply, const std::string& name) {
    for (const auto& [key, value] : reply.headers)
        if (key == name) return value;
    return "";
}

std::string browseEntryXml(const std::shared_ptr<Serializable>& element) { return serializeToString(element, 0); }

// Routes open the library, so every test gets one of its own rather than whatever an earlier
// test left configured.
using LibraryHandler = LibraryTest;

}  // namespace

// The library holds no sections or items here, which is why the rows naming one answer 404. Since
// an unknown path gets the bare container with status 200, a 200 alone does not show which route
// answered.
TEST_F(LibraryHandler, DispatchesByVerbAndRoutesByPath) {
    LibraryRequestHandler handler;
    struct Case {
        const char* method;
        const char* uri;
        int status;
    } const cases[] = {
        {"GET", "/library", 200},
        {"GET", "/library/", 200},
        {"HEAD", "/library", 200},
        {"", "/library", 200},
        {"GET", "/library?_method=DELETE", 200},  // only a POST may name another verb
        {"POST", "/library?_method=GET", 200},    // "/" takes any method
        {"POST", "/library?_method=", 200},       // an empty override also reads
        {"POST", "/library?_method=PATCH", 405},
        {"PATCH", "/library", 405},
        {"PUT", "/library/anything", 200},       // PUT falls through to GET
        {"GET", "/library/anything/else", 200},  // unknown paths: the bare container
        {"GET", "/library/metadata", 200},
        {"GET", "/library/metadata/12/bogus", 200},
        {"GET", "/library/metadata/12/composite", 400},  // a composite needs its time stamp
        {"GET", "/library/sections", 200},
        {"GET", "/library/sections/3", 404},  // no such section in this library
        {"GET", "/library/sections/all/refresh", 200},
        {"GET", "/library/sections/all/x", 400},
        {"GET", "/library/sections/all/refresh/x", 400},
        {"GET", "/library/changestamp", 200},
        {"POST", "/library/changestamp?_method=GET", 200},  // a GET-only route needs a real GET
        {"HEAD", "/library/changestamp", 200},
        {"GET", "/library/parts/3/file.mkv", 404},  // no such part
        {"GET", "/library/parts", 200},
        {"POST", "/library/metadata/1/extras", 404},  // no such item
        {"POST", "/library/metadata", 405},           // no uploads here: the client's mistake, not a 500
        {"DELETE", "/library/sections/1", 404},       // no such section
        {"DELETE", "/library/elsewhere", 404},
    };
    for (const Case& c : cases) {
        // Each row gets a request of its own, because the handler takes it by reference and the
        // check on the method below looks at what the call left behind.
        HttpRequest request = libraryRequest(c.method, c.uri);
        EXPECT_EQ(handler.handle(request)->status, c.status) << c.method << " " << c.uri;
        // The override picks the verb for dispatch only: after POST with _method=GET the request
        // must still say POST.
        EXPECT_EQ(request.method, c.method) << "the override must not change the request";
    }
}

TEST_F(LibraryHandler, ContainerAnswersCarryTheHandlerAttributesInXmlAndJson) {
    LibraryRequestHandler handler;
    // An unknown path is enough here, since even the bare container has to carry the handler's
    // attributes.
    HttpRequest xml = libraryRequest("GET", "/library/unknown");
    const std::string body = handler.handle(xml)->body;
    for (const char* attribute :
         {"identifier=\"com.vornapp.plugins.library\"", "mediaTagPrefix=\"/system/bundle/media/flags/\"", "mediaTagVersion=\"1\""})
        EXPECT_NE(body.find(attribute), std::string::npos) << attribute << "\n" << body;
    // The Accept header alone switches the answer to JSON; the path needs no change.
    HttpRequest json = libraryRequest("GET", "/library", {{"Accept", "application/json"}});
    HttpReplyPtr reply = handler.handle(json);
    EXPECT_NE(reply->body.find("\"identifier\":\"com.vornapp.plugins.library\""), std::string::npos) << reply->body;
}

// Paging takes effect when both headers are there and usable. A start without a size, or a start
// of -1, is ignored and the whole answer goes out with 200. Text that is no number, or a size such
// as 99999999999 that does not fit a 32-bit int, is refused with 400.
TEST_F(LibraryHandler, PagingHeadersNarrowTheAnswerOrAreRefused) {
    LibraryRequestHandler handler;
    struct Case {
        HttpRequest::HeaderList headers;
        int status;
        const char* start;
    } const cases[] = {
        {{{"X-Vorn-Container-Start", "10"}, {"X-Vorn-Container-Size", "5"}}, 200, "10"},
        {{{"X-Vorn-Container-Start", "10"}}, 200, ""},
        {{{"X-Vorn-Container-Start", "-1"}, {"X-Vorn-Container-Size", "5"}}, 200, ""},
        {{{"X-Vorn-Container-Start", "abc"}, {"X-Vorn-Container-Size", "5"}}, 400, ""},
        {{{"X-Vorn-Container-Start", "0"}, {"X-Vorn-Container-Size", "99999999999"}}, 400, ""},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", "/library", c.headers);
        HttpReplyPtr reply = handler.handle(request);
        EXPECT_EQ(reply->status, c.status) << c.headers[0].second;
        // The start comes back only when paging was applied, so this tells the row that was paged
        // from the rows that were answered in full.
        EXPECT_EQ(replyHeader(*reply, "X-Vorn-Container-Start"), c.start) << c.headers[0].second;
    }
}

TEST_F(LibraryHandler, ItemLockSerializesOneItemAndGivesUpAfterItsTimeout) {
    LibraryRequestHandler handler;
    // Short, because the refused attempt below has to sit out the full timeout.
    handler.setItemLockTimeout(std::chrono::milliseconds(20));
    {
        LibraryRequestHandler::ItemLock first(handler, 7);
        ASSERT_TRUE(first.held());
        // The attempt comes from another thread, as a second request would, while this one holds
        // item 7. Calling get() waits for it to give up, so the lock is still held throughout the
        // attempt.
        EXPECT_FALSE(std::async(std::launch::async, [&] { return handler.lockItem(7); }).get());
        LibraryRequestHandler::ItemLock other(handler, 8);
        EXPECT_TRUE(other.held()) << "other items never wait";
    }
    // Raised before the waiter starts, so that a result obtained promptly cannot be the short
    // timeout running out.
    handler.setItemLockTimeout(std::chrono::seconds(30));
    LibraryRequestHandler::ItemLock again(handler, 7);
    EXPECT_TRUE(again.held()) << "the scope released the item";
    // A waiter is woken by the release rather than by its timeout.
    auto waiter = std::async(std::launch::async, [&] { return handler.lockItem(8); });
    // Without a name the lock object ends with this very statement. A named one would keep item 8
    // until the end of the test, past the point where the waiter's result is collected.
    LibraryRequestHandler::ItemLock(handler, 8);
    EXPECT_TRUE(waiter.get());
}

// Number parsing is strict: "1x" is refused rather than read as 1, and a missing key fails in the
// same way as an empty value. Only the variant with a default gets by without the key.
TEST(LibraryRequestHelpers, RouteValuesAndIdLists) {
    std::map<std::string, std::string> values = {{"id", "12"}, {"bad", "1x"}};
    EXPECT_EQ(getIntFromMap(values, "id"), 12);
    EXPECT_THROW(getIntFromMap(values, "bad"), std::invalid_argument);
    EXPECT_THROW(getIntFromMap(values, "missing"), std::invalid_argument);
    EXPECT_EQ(values.count("missing"), 1u) << "a missing key is read as empty and added";
    EXPECT_EQ(getIntFromMapOr(values, "absent", 4), 4);

    // On failure the ids read so far stay in the list: "1,a" gives false with 1 already stored, so
    // a caller has to look at the result before using the ids. An empty part is skipped between
    // two numbers but fails at either end, signs are accepted, and a number too big for an int
    // stops the parse.
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> ids;
    } const cases[] = {
        {"12", true, {12}}, {"1,,2", true, {1, 2}}, {"1,a", false, {1}},      {"", false, {}},
        {"1,", false, {1}}, {",1", false, {}},      {"-3,+4", true, {-3, 4}}, {"1,99999999999", false, {1}},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        EXPECT_EQ(parseIdList(c.text, ids), c.ok) << c.text;
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

// The guard restores the parameters when it is destroyed, so code that rewrites them for an inner
// query needs no clean-up on its error paths.
TEST(LibraryRequestHelpers, ParametersComeBackOnEveryWayOut) {
    HttpRequest request = libraryRequest("GET", "/library?type=1");
    try {
        // Declared inside the try block so that unwinding destroys it before the handler is
        // entered; the check after the block then sees the restored map.
        RequestParametersGuard guard(request);
        request.parameters["type"] = "4";
        request.parameters["extra"] = "x";
        throw std::runtime_error("query failed");
    } catch (const std::runtime_error&) {
    }
    // Both kinds of change are undone: type goes from 4 back to 1, and extra, which was not there
    // before, is gone rather than empty.
    EXPECT_EQ(request.parameters, (std::map<std::string, std::string>{{"type", "1"}}));
}

TEST(LibraryRequestHelpers, ContainerAttributes) {
    auto container = std::make_shared<MediaContainer>();
    // A section id of -1 means there is no section: the uuid and title passed along are dropped
    // and only allowSync is written.
    setLibrarySectionAttributes(*container, -1, "u", "t");
    EXPECT_EQ(container->attributes, (std::map<std::string, std::string>{{"allowSync", "1"}}));
    setLibrarySectionAttributes(*container, 3, "u", "Films");
    // Of the three empty arguments, two still show up as empty attributes, art and title2, while
    // the third leaves no attribute at all.
    setContainerTitles(*container, "", "Films", "", "secondary", "");
    // Runs last because allowSync was set to 1 by the section attributes; the later write is the
    // one that stays.
    setAllowSyncOff(*container);
    EXPECT_EQ(container->attributes, (std::map<std::string, std::string>{{"allowSync", "0"},
                                                                         {"art", ""},
                                                                         {"content", "secondary"},
                                                                         {"librarySectionID", "3"},
                                                                         {"librarySectionTitle", "Films"},
                                                                         {"librarySectionUUID", "u"},
                                                                         {"title1", "Films"},
                                                                         {"title2", ""}}));
}

using LibraryOwner = LibraryTest;

// The owner is read from the link table alone, as no item 5 is created here. An item without a row
// there has owner -1.
TEST_F(LibraryOwner, OwnerAccountOfAnItem) {
    exec("insert into metadata_item_accounts (metadata_item_id, account_id) values (5, 3)");
    Database db;
    EXPECT_EQ(findItemOwnerAccount(db, 5), 3);
    EXPECT_EQ(findItemOwnerAccount(db, 6), -1);
}

// Attributes set by name are written first in alphabetical order, then the members. For the sort
// entries, both flags true give default="asc" and ascending, both false drop default and give
// descending; an empty last argument derives the descending key as titleSort plus ":desc". Filter
// entries join the path prefix and the filter name, so the prefix has to end in a slash, and they
// leave out an empty filter type.
TEST(BrowseEntries, MembersWriteOnlyWhatTheyHoldAndAttributesWin) {
    struct Case {
        std::function<std::shared_ptr<Directory>()> make;
        const char* xml;
    } const cases[] = {
        {[] { return std::make_shared<Directory>("all", "All"); }, "<Directory key=\"all\" title=\"All\" />"},
        {[] { return std::make_shared<Directory>("k", "T", true); }, "<Directory secondary=\"1\" key=\"k\" title=\"T\" />"},
        {[] {
             // Zero does not mean the same for every member: a share of 0 is written out, while a
             // last access time of 0 counts as not set and is left out.
             auto d = std::make_shared<Directory>("k", "T");
             d->share = 0;
             d->lastAccessedAt = 0;
             d->type = "genre";
             return d;
         },
         "<Directory key=\"k\" title=\"T\" share=\"0\" type=\"genre\" />"},
        {[] {
             // An attribute with a member's name replaces it instead of appearing twice: type
             // becomes mood and title becomes Own, and only key still comes from its member.
             auto d = std::make_shared<Directory>("k", "T");
             d->type = "genre";
             d->setAttribute("type", "mood");
             d->setAttribute("title", "Own");
             return d;
         },
         "<Directory title=\"Own\" type=\"mood\" key=\"k\" />"},
        {[]() -> std::shared_ptr<Directory> { return std::make_shared<SortDirectory>("Title", "titleSort", true, true, ""); },
         "<Directory default=\"asc\" defaultDirection=\"asc\" descKey=\"titleSort:desc\" key=\"titleSort\" title=\"Title\" />"},
        {[]() -> std::shared_ptr<Directory> { return std::make_shared<SortDirectory>("Year", "year", false, false, "year:rev"); },
         "<Directory defaultDirection=\"desc\" descKey=\"year:rev\" key=\"year\" title=\"Year\" />"},
        {[] { return makeFilterDirectory("/library/sections/1/", "genre", "Genre", "", false); },
         "<Directory filter=\"genre\" type=\"filter\" key=\"/library/sections/1/genre\" title=\"Genre\" />"},
        {[] { return makeFilterDirectory("/s/", "year", "Year", "integer", true); },
         "<Directory advanced=\"1\" filter=\"year\" filterType=\"integer\" type=\"filter\" key=\"/s/year\" title=\"Year\" />"},
        {[] {
             // The key is given separately, while title, thumb and identifier are taken from the
             // provider. The share of 0 is written although nothing here sets it.
             ProviderInfo provider;
             provider.title = "Library";
             provider.thumb = "/t.png";
             provider.identifier = "com.vornapp.plugins.library";
             return Directory::createWithKeyAndProvider("library", provider);
         },
         "<Directory thumb=\"/t.png\" key=\"library\" title=\"Library\" share=\"0\" identifier=\"com.vornapp.plugins.library\" />"},
    };
    for (const Case& c : cases) {
        // Line breaks and spaces at the end of the serialized text are trimmed next, so the rows
        // compare the element alone.
        std::string xml = browseEntryXml(c.make());
        while (!xml.empty() && (xml.back() == '\n' || xml.back() == ' ')) xml.pop_back();
        EXPECT_EQ(xml, c.xml);
    }
}

// Clients that cannot send PUT post with "_method": a section setting must then be stored just
// as a PUT stores it, never answered 200 with nothing kept.
TEST_F(LibraryHandler, SectionSettingsAreStoredThroughTheMethodOverrideToo) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1')");
    LibraryRequestHandler handler;
    // The rows run in order on one section and store different values: after the PUT has left 1,
    // the POST must turn it into 0, so a POST that keeps nothing would be caught by the old value.
    struct Case {
        const char* method;
        const char* uri;
        const char* stored;
    } const cases[] = {
        {"PUT", "/library/sections/1/prefs?enableBIFGeneration=1", "pr%3AenableBIFGeneration=1"},
        {"POST", "/library/sections/1/prefs?_method=PUT&enableBIFGeneration=0", "pr%3AenableBIFGeneration=0"},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest(c.method, c.uri);
        EXPECT_EQ(handler.handle(request)->status, 200) << c.uri;
        // The whole column is compared, which also shows that _method is not kept as a setting.
        // The key is stored with its colon escaped, pr: becoming pr%3A.
        EXPECT_EQ(query("select user_fields from library_sections where id=1"), c.stored) << c.uri;
    }
}

// A request that may not see a section cannot read its settings, and must not change them either.
TEST_F(LibraryHandler, SectionSettingsOfARefusedSectionAreNeitherShownNorStored) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Open',1,'a','u2')");
    // Decides by section id alone, ignoring the headers, and grants no super token that could lift
    // the limit.
    class OnlySectionTwo : public RequestAccessFilter {
    public:
        bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId == 2; }
        bool isSuperToken(const HeaderMap&) override { return false; }
    };
    LibraryRequestHandler handler;
    // Section 9 answers 404 although the filter would refuse it too, so the section is looked up
    // before access is checked. The POST row makes sure that the method override meets the same
    // refusal as a real PUT.
    struct Case {
        const char* method;
        const char* uri;
        int status;
    } const cases[] = {
        {"GET", "/library/sections/1/prefs", 403},
        {"PUT", "/library/sections/1/prefs?enableBIFGeneration=0", 403},
        {"POST", "/library/sections/1/prefs?_method=PUT&enableBIFGeneration=0", 403},
        {"PUT", "/library/sections/9/prefs?enableBIFGeneration=0", 404},
        {"PUT", "/library/sections/2/prefs?enableBIFGeneration=0", 200},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest(c.method, c.uri);
        // Set on each request, since the filter travels with the request and not with the handler.
        request.accessFilter = std::make_shared<OnlySectionTwo>();
        EXPECT_EQ(handler.handle(request)->status, c.status) << c.method << " " << c.uri;
    }
    // The column may be NULL when nothing was ever stored, so ifnull lets unset and empty count as
    // the same.
    EXPECT_EQ(query("select ifnull(user_fields,'') from library_sections where id=1"), "");
    // The same filter and the same kind of request do store for section 2, so the empty column of
    // section 1 comes from the refusal and not from a store that never works.
    EXPECT_EQ(query("select user_fields from library_sections where id=2"), "pr%3AenableBIFGeneration=0");
}

// Each store writes the section's whole row: a second client's store that lands between the first
// one's read and its save must keep its setting, and the first one's too.
TEST_F(LibraryHandler, SectionSettingsStoredByTwoClientsAtOnceAreBothKept) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1')");
    LibraryRequestHandler handler;
    // The observer also sees statements of the second client's thread. Comparing thread ids keeps
    // that client's own update from being taken for the first one's.
    const std::thread::id firstClient = std::this_thread::get_id();
    std::once_flag secondStarted;
    // Declared after the handler and so destroyed before it. A future from std::async waits for
    // its task when destroyed, which means the task cannot outlive the handler it uses.
    std::future<int> second;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        // Searching backwards from position 0 can match only at the start, so this passes just the
        // statements that begin with the section update.
        if (std::this_thread::get_id() != firstClient || sql.rfind("update library_sections", 0) != 0) return;
        // Starts one second client even if the first store should update the section more than
        // once.
        std::call_once(secondStarted, [&] {
            second = std::async(std::launch::async, [&] {
                HttpRequest request = libraryRequest("PUT", "/library/sections/1/prefs?enableCinemaTrailers=0");
                return handler.handle(request)->status;
            });
            // A store that keeps the section to itself until it has saved makes the second wait;
            // that wait is not sat out here.
            second.wait_for(std::chrono::milliseconds(300));
        });
    });
    HttpRequest first = libraryRequest("PUT", "/library/sections/1/prefs?enableBIFGeneration=0");
    EXPECT_EQ(handler.handle(first)->status, 200);
    // An invalid future means that the observer never saw an update, so the two stores never met;
    // calling get() on it would be undefined.
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second.get(), 200);
    // Cleared only after the second client has finished, as its thread still passes through the
    // observer until then, and before the locals that the observer refers to go out of scope.
    databasetesting::setStatementObserverForTests({});
    const std::string stored = query("select user_fields from library_sections where id=1");
    // Each setting is searched for by itself, so the test does not depend on the order in which
    // the two are stored.
    EXPECT_NE(stored.find("pr%3AenableBIFGeneration=0"), std::string::npos) << stored;
    EXPECT_NE(stored.find("pr%3AenableCinemaTrailers=0"), std::string::npos) << stored;
}

// Deleting a section's indexes switches their generation off with a save of the section's whole
// row: a setting a client stores while it runs must stay beside it.
TEST_F(LibraryHandler, DeletingIndexesKeepsASettingStoredMeanwhile) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1')");
    LibraryRequestHandler handler;
    const std::thread::id client = std::this_thread::get_id();
    std::future<void> deletion;
    // The thread test comes first, so the future is looked at only by the client's thread that
    // also assigns it. Its valid() then serves as the mark that the deletion has been started.
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        // The client's store is saving, inside its transaction.
        if (std::this_thread::get_id() != client || deletion.valid() || sql.rfind("update library_sections", 0) != 0) return;
        // Runs on its own thread so that the client's store can go on and finish even if the
        // deletion has to wait for it.
        deletion = std::async(std::launch::async, [] { LibrarySection::deleteIndexes(1); });
        // A deletion that reads the section under the lock of its save waits for the store; that
        // wait is not sat out here.
        deletion.wait_for(std::chrono::milliseconds(300));
    });
    HttpRequest store = libraryRequest("PUT", "/library/sections/1/prefs?enableCinemaTrailers=0");
    EXPECT_EQ(handler.handle(store)->status, 200);
    databasetesting::setStatementObserverForTests({});
    ASSERT_TRUE(deletion.valid());
    // Waits for the deletion to finish before the row is read, and passes on an exception it may
    // have thrown.
    deletion.get();
    const std::string stored = query("select user_fields from library_sections where id=1");
    // The client sent only enableCinemaTrailers, so this value can come from nowhere but the
    // deletion.
    EXPECT_NE(stored.find("pr%3AenableBIFGeneration=0"), std::string::npos) << stored;
    EXPECT_NE(stored.find("pr%3AenableCinemaTrailers=0"), std::string::npos) << stored;
}

// The library-wide recently added list takes the newest of every section. A show section's
// seasons, merged into the list, must not cut the items earlier sections already gave it
// (the sections come in name order: the older films, the newer ones, then the shows).
TEST_F(LibraryHandler, LibraryWideRecentlyAddedKeepsTheNewestOfEverySection) {
    // The films of section 1 date from January, those of section 2 from March, and the show from
    // February, so by date the show belongs between two sections that are read before it.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values "
        "(1,'A films',1,'a','u1'),(2,'B films',1,'a','u2'),(3,'C shows',2,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, added_at) values "
        "(1,1,NULL,1,'g1','Old 1','2020-01-01 10:00:00'),(2,1,NULL,1,'g2','Old 2','2020-01-02 10:00:00'),"
        "(3,2,NULL,1,'g3','New 3','2020-03-01 10:00:00'),(4,2,NULL,1,'g4','New 4','2020-03-02 10:00:00'),"
        "(10,3,NULL,2,'g10','Show','2020-02-01 10:00:00'),(11,3,10,3,'g11','Season 1','2020-02-01 10:00:00'),"
        "(12,3,11,4,'g12','Episode','2020-02-01 10:00:00')");
    LibraryRequestHandler handler;
    // With limit 3 the season takes the third place without pushing out New 4 or New 3; with limit
    // 4 the next one is Old 2, the newer of the two old films. The episode is represented by its
    // season, and neither it nor the show is listed.
    struct Case {
        const char* uri;
        std::vector<std::string> titles;
    } const cases[] = {
        {"/library/recentlyAdded?limit=2", {"New 4", "New 3"}},
        {"/library/recentlyAdded?limit=3", {"New 4", "New 3", "Season 1"}},
        {"/library/recentlyAdded?limit=4", {"New 4", "New 3", "Season 1", "Old 2"}},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        request.accountId = 1;
        const std::string body = handler.handle(request)->body;
        std::vector<std::string> titles;
        // Reads the titles straight out of the XML in document order. The leading space keeps out
        // attributes whose names merely end in title, and the equals sign keeps out title1 and
        // title2.
        for (std::size_t at = body.find(" title=\""); at != std::string::npos; at = body.find(" title=\"", at + 1)) {
            // Skips the eight characters of the search text: the space, the five letters, the
            // equals sign and the opening quote.
            const std::size_t begin = at + 8;
            titles.push_back(body.substr(begin, body.find('"', begin) - begin));
        }
        EXPECT_EQ(titles, c.titles) << c.uri << "\n" << body;
    }
}

// A season in the list stands for its newest episode and says when that one was added, in summer
// time as in winter.
TEST_F(LibraryHandler, ARecentlyAddedSeasonCarriesItsEpisodesTimeInSummer) {
    const char* previous = std::getenv("TZ");
    // Copied before TZ is changed, because the pointer from getenv may no longer be good after
    // setenv. The optional keeps a variable that was not set apart from one that was set but
    // empty.
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // The stored times carry no zone and are read as local time. On 1 July Berlin is two hours
    // ahead of UTC, so 10:00 is 08:00 UTC, or 1593590400; reckoning with the winter offset of one
    // hour would give 1593594000, an hour too late.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Shows',2,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, added_at) values "
        "(10,3,NULL,2,'g10','Show','2020-07-01 10:00:00'),(11,3,10,3,'g11','Season 1','2020-07-01 10:00:00'),"
        "(12,3,11,4,'g12','Episode','2020-07-01 10:00:00')");
    LibraryRequestHandler handler;
    HttpRequest request = libraryRequest("GET", "/library/recentlyAdded");
    request.accountId = 1;
    const std::string body = handler.handle(request)->body;
    const std::size_t season = body.find("title=\"Season 1\"");
    ASSERT_NE(season, std::string::npos) << body;
    // Going back to the nearest opening bracket and on to the next closing one cuts out the
    // season's own tag, so an addedAt on another element cannot satisfy the check.
    const std::size_t element = body.rfind('<', season);
    const std::string attributes = body.substr(element, body.find('>', season) - element);
    EXPECT_NE(attributes.find(" addedAt=\"1593590400\""), std::string::npos) << attributes;  // 10:00 CEST
    // The zone belongs to the whole process. A variable that was not set before is removed rather
    // than left empty, and the tzset() at the end makes the change take effect for later tests.
    if (restore)
        ::setenv("TZ", restore->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
