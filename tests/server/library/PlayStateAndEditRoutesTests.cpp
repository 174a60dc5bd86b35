// Play-state reports, the view history, stream choices per part and the PUT and DELETE routes
// of the library handler, on the small viewing library.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "server/Library/Endpoints/DeleteRoutes.h"
#include "server/Library/Endpoints/LibraryEndpoint.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/PlayStateRoutes.h"
#include "server/Library/Endpoints/PutRoutes.h"
#include "server/Library/MetadataItemView.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Digest.h"
#include "server/base/UrlSplitting.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

namespace fs = std::filesystem;

class OnlySectionTwo : public RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId == 2; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

class PlayAndEdit : public ViewingLibraryTest {
protected:
    void TearDown() override {
        Preferences::resetForTests();
        ViewingLibraryTest::TearDown();
    }

    static HttpRequest makeRequest(const std::string& method, const std::string& uri, int account = 1, bool limited = false) {
        HttpRequest request;
        request.method = method;
        request.uri = uri;
        if (limited) request.headers = {{"X-Vorn-Token", "limited"}};
        request.prepare(nullptr);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        request.accountId = account;
        if (limited) request.accessFilter = std::make_shared<OnlySectionTwo>();
        return request;
    }

    int send(const std::string& method, const std::string& uri, int account = 1, bool limited = false) {
        HttpRequest request = makeRequest(method, uri, account, limited);
        return handler.handle(request)->status;
    }

    // view_count|view_offset|rating of the account's row for the item's guid ("" when none).
    std::string state(int account, int item) {
        return query(
            "select view_count||'|'||ifnull(view_offset,'NULL')||'|'||ifnull(rating,'NULL') from metadata_item_settings where "
            "account_id=" +
            std::to_string(account) + " and guid='g" + std::to_string(item) + "'");
    }

    LibraryRequestHandler handler;
    std::shared_ptr<PlayStateRecorder> recorder = libraryPlayStateRecorder();
};

}  // namespace

TEST_F(PlayAndEdit, ReportsChangeOnlyTheReportingAccountsState) {
    HttpRequest guest = makeRequest("GET", "/", 2);
    recorder->scrobble(guest, "1", "");
    EXPECT_EQ(state(2, 1), "1|NULL|NULL");
    EXPECT_EQ(state(1, 1), "");

    recorder->scrobble(guest, "library://s/directory/%2Flibrary%2Fmetadata%2F21%2Fchildren", "");
    EXPECT_EQ(query("select count(*) from metadata_item_views where account_id=2 and guid in ('g22','g23','g24')"), "3");
    recorder->scrobble(guest, "4294967296", "");  // out of range: a path that names nothing
    recorder->unscrobble(guest, "22", "");
    EXPECT_EQ(state(2, 22).substr(0, 2), "0|");

    struct Progress {
        int timeMs;
        std::string expected;
    } const progress[] = {{60000, ""}, {60001, "0|60001|NULL"}};
    for (const Progress& p : progress) {
        recorder->progress(guest, "2", "", p.timeMs, 0);
        EXPECT_EQ(state(2, 2), p.expected) << p.timeMs;
    }
    recorder->progress(guest, "999", "", 70000, 0);
    // The key comes decoded from the query: a premature report logs it on one line.
    recorder->progress(guest, "2\nERROR forgedline", "", 1000, 0);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Ignoring premature play progress for 1000 ms on item 2\\nERROR forgedline"), 1u);

    struct Rating {
        double value;
        std::string stored;
    } const ratings[] = {{12.5, "12.5"}, {0, "0.0"}};
    for (const Rating& r : ratings) {
        recorder->rate(guest, "3", "", r.value);
        EXPECT_EQ(query("select ifnull(rating,'NULL') from metadata_item_settings where account_id=2 and guid='g3'"), r.stored);
    }
    exec("insert into metadata_items (id, library_section_id, metadata_type, title) values (60,1,1,'No guid')");
    recorder->rate(guest, "60", "", 5);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Couldn't set rating on item 60"), 1u);

    EXPECT_THROW(recorder->progress(guest, "abc", "", 70000, 0), std::invalid_argument);
    EXPECT_THROW(recorder->rate(guest, "library://s/item/%2Flibrary%2Fmetadata%2F1", "", 5), std::invalid_argument);
    EXPECT_EQ(state(1, 1), "") << "account 1 never took another account's reports";
}

// A title is a media file's tag or a client's edit as it came: the lines that report what
// happens to the item keep to one line each.
TEST_F(PlayAndEdit, TitlesWithLineBreaksAreLoggedOnOneLine) {
    exec("update metadata_items set title='Film' || char(13,10) || 'ERROR forgedline' where id in (1,2,3)");
    HttpRequest guest = makeRequest("GET", "/", 2);
    recorder->scrobble(guest, "1", "");
    recorder->unscrobble(guest, "1", "");
    recorder->progress(guest, "2", "", 70000, 0);
    recorder->rate(guest, "3", "", 5);
    EXPECT_EQ(send("PUT", "/library/metadata/3/genre/add?tag=Noir"), 200);
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 5);
}

// A library path a client reports against comes from its query, and its own escapes are decoded
// again: a path that names nothing is named on one line.
TEST_F(PlayAndEdit, UnreadableLibraryPathsAreLoggedOnOneLine) {
    HttpRequest guest = makeRequest("GET", "/", 2);
    for (const char* key : {"library://s/item/%2Flibrary%2Fmetadata%2Fx%0AERROR%20forgedline",
                            "library://s/directory/%2Flibrary%2Fnothing%0AERROR%20forgedline",
                            "library://s/directory/%2Flibrary%2Fmetadata%2Fx%0AERROR%20forgedline"}) {
        try {
            recorder->scrobble(guest, key, "");
        } catch (const std::exception&) {
        }
    }
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 3);
}

// Parameters a client passes in a cookie join the request's address decoded; the refusal that
// names the address keeps to one line.
TEST_F(PlayAndEdit, RefusedUploadAddressesAreLoggedOnOneLine) {
    HttpRequest request;
    request.method = "POST";
    request.uri = "/library/metadata";
    request.headers = {{"Cookie", "vornRequestParameters=x%3D1%0D%0AERROR%20forgedline"}};
    request.prepare(nullptr);
    splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    request.accountId = 1;
    EXPECT_EQ(handler.handle(request)->status, 405);
    EXPECT_EQ(log.countContainingOnOneLine("forgedline"), 1);
}

// A request without "X-Vorn-Account-ID" acts for account 0: what it writes must come back to
// its own reads, a rating of 0 included, and never land on another account.
TEST_F(PlayAndEdit, AccountlessWritesReadBackAsWritten) {
    HttpRequest anonymous = makeRequest("GET", "/", 0);
    struct Write {
        const char* what;
        std::function<void()> write;
        const char* attribute;
    } const writes[] = {
        {"rating 0", [&] { recorder->rate(anonymous, "3", "", 0); }, "userRating=\"0.0\""},
        {"rating 7", [&] { recorder->rate(anonymous, "3", "", 7); }, "userRating=\"7.0\""},
        {"progress", [&] { recorder->progress(anonymous, "3", "", 90000, 0); }, "viewOffset=\"90000\""},
    };
    for (const Write& w : writes) {
        w.write();
        HttpRequest read = makeRequest("GET", "/library/metadata/3", 0);
        HttpReplyPtr reply = handler.handle(read);
        ASSERT_EQ(reply->status, 200) << w.what;
        EXPECT_NE(reply->body.find(w.attribute), std::string::npos) << w.what << "\n" << reply->body;
    }
    EXPECT_EQ(query("select count(*) from metadata_item_settings where account_id is null"), "0");
    EXPECT_EQ(state(1, 3), "");
}

// One client rates an item while another marks it played and a player reports its progress and
// skips: every report must keep what the others wrote, since each rewrites the whole row.
TEST_F(PlayAndEdit, ConcurrentReportsOnOneItemKeepEachOthersChanges) {
    constexpr int kRounds = 60;
    HttpRequest rater = makeRequest("GET", "/", 1);
    HttpRequest player = makeRequest("GET", "/", 1);
    HttpRequest watcher = makeRequest("GET", "/", 1);
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        for (int i = 1; i <= kRounds; ++i) recorder->rate(rater, "3", "", i);
    });
    clients.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) recorder->scrobble(watcher, "3", "");
    });
    clients.emplace_back([&] {
        Database db;
        for (int i = 0; i < kRounds; ++i) {
            recorder->progress(player, "3", "", 61000 + i, 0);
            MetadataItem::markSkipped(db, 3, 1);
        }
    });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(query("select view_count||'|'||skip_count||'|'||rating from metadata_item_settings where account_id=1 and guid='g3'"),
              std::to_string(kRounds) + "|" + std::to_string(kRounds) + "|" + std::to_string(kRounds) + ".0");
}

// A report on an item that is being unmatched at that moment belongs to the item: it must not be
// stored under the guid the item had before, which no item has afterwards.
TEST_F(PlayAndEdit, ReportsDuringAnUnmatchStayWithTheItem) {
    HttpRequest player = makeRequest("GET", "/", 1);
    struct Case {
        int item;
        std::function<void()> report;
        std::string column, expected;
    } const cases[] = {
        {1, [&] { recorder->rate(player, "1", "", 7); }, "rating", "7.0"},
        {2, [&] { recorder->progress(player, "2", "", 90000, 0); }, "view_offset", "90000"},
        {3, [&] { recorder->scrobble(player, "3", ""); }, "view_count", "1"},
        {22, [&] { recorder->unscrobble(player, "22", ""); }, "view_count", "0"},
        {23,
         [&] {
             Database db;
             MetadataItem::markSkipped(db, 23, 1);
         },
         "skip_count", "1"},
    };
    for (const Case& c : cases) {
        const std::string item = std::to_string(c.item);
        const std::thread::id unmatching = std::this_thread::get_id();
        std::future<void> report;
        databasetesting::setStatementObserverForTests([&](const std::string& sql) {
            // The unmatch is moving the item's account state to its new guid.
            if (std::this_thread::get_id() != unmatching || report.valid() ||
                sql.find("from metadata_item_settings where guid=?") == std::string::npos)
                return;
            report = std::async(std::launch::async, c.report);
            // A report that reads the item under the lock of its save waits for the unmatch; that
            // wait is not sat out here.
            report.wait_for(std::chrono::milliseconds(300));
        });
        EXPECT_EQ(send("PUT", "/library/metadata/" + item + "/unmatch"), 200) << c.column;
        databasetesting::setStatementObserverForTests({});
        ASSERT_TRUE(report.valid()) << c.column;
        report.get();
        EXPECT_EQ(query("select ifnull(" + c.column +
                        ",'NULL') from metadata_item_settings where account_id=1 and guid=(select guid from metadata_items where id=" +
                        item + ")"),
                  c.expected)
            << "item " << item;
    }
}

TEST_F(PlayAndEdit, HistoryFiltersAndLinksTheCurrentItems) {
    // The local wall time of a moment so long ago: counted back on the wall clock, an hour the
    // clocks changed in would be one too many or too few.
    auto ago = [](std::time_t seconds) {
        const std::time_t when = std::time(nullptr) - seconds;
        std::tm local{};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return "'" + std::string(text) + "'";
    };
    exec(
        "insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, grandparent_title, parent_index, "
        "parent_title, 'index', title, viewed_at) values "
        "(1,'g22',4,2,'Wire',1,'Season 1',1,'Target'," +
        ago(3 * 3600) +
        "),"
        "(0,'g1',1,1,'',-1,'',1,'Heat'," +
        ago(2 * 86400) +
        "),"
        "(1,'gone',4,2,'Wire',1,'Season 1',-1,'Lost'," +
        ago(3600) + ")");
    Database db;
    auto titles = [&](int account, int section, int64_t from, int64_t to) {
        std::vector<std::shared_ptr<MetadataItemView>> views;
        MetadataItemView::findHistory(db, views, account, section, from, to);
        std::string out;
        for (const auto& view : views) out += view->title + ";";
        return out;
    };
    EXPECT_EQ(titles(-1, -1, 0, 0), "Lost;Target;Heat;");
    EXPECT_EQ(titles(-1, -1, -86400, 0), "Target;Lost;");
    EXPECT_EQ(titles(0, -1, 0, 0), "Heat;");
    EXPECT_EQ(titles(-1, 2, 0, -7200), "Target;");

    std::vector<std::shared_ptr<MetadataItemView>> views;
    MetadataItemView::findHistory(db, views, 1, -1, 0, 0);
    ASSERT_EQ(views.size(), 2u);
    const std::string lost = serializeToString(views[0], 0);
    EXPECT_EQ(lost.find("key="), std::string::npos) << lost;
    EXPECT_EQ(lost.find("thumb="), std::string::npos) << lost;
    EXPECT_EQ(lost.find(" index="), std::string::npos) << lost;
    EXPECT_NE(lost.find("parentIndex=\"1\""), std::string::npos) << lost;
    EXPECT_NE(lost.find("type=\"episode\""), std::string::npos) << lost;
    const std::string target = serializeToString(views[1], 0);
    for (const char* expected :
         {"key=\"/library/metadata/22\"", "parentKey=\"/library/metadata/21\"", "grandparentKey=\"/library/metadata/20\"",
          "grandparentArt=\"/library/metadata/20/art/", "index=\"1\"", "viewedAt=\""})
        EXPECT_NE(target.find(expected), std::string::npos) << expected << "\n" << target;

    views.clear();
    MetadataItemView::findHistory(db, views, 0, -1, 0, 0);
    const std::string movie = serializeToString(views.at(0), 0);
    EXPECT_EQ(movie.find("index="), std::string::npos) << movie;
}

TEST_F(PlayAndEdit, PartStreamChoicesAreCheckedAgainstThePartAndSavedPerAccount) {
    exec(
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, codec, language) values "
        "(101,1,1,2,'aac','en'),(102,1,1,3,'srt','en'),(201,2,2,2,'aac','en'),(202,2,2,3,'srt','en')");
    auto saved = [&](int account) {
        return query(
            "select ifnull(selected_audio_stream_id,'NULL')||'|'||ifnull(selected_subtitle_stream_id,'NULL') from media_part_settings "
            "where media_part_id=1 and account_id=" +
            std::to_string(account));
    };
    struct Case {
        std::string query;
        int status;
        std::string stored;
    } const cases[] = {
        {"audioStreamID=101&subtitleStreamID=102", 200, "101|102"},
        {"audioStreamID=201", 400, "101|102"},  // another part's stream
        {"audioStreamID=102", 400, "101|102"},  // a subtitle named as audio
        {"audioStreamID=101&subtitleStreamID=202", 400, "101|102"},
        {"audioStreamID=&subtitleStreamID=202", 400, "101|102"},  // refused whole, the audio choice too
        {"subtitleStreamID=0", 200, "101|0"},
        {"subtitleStreamID=102", 200, "101|102"},
        {"subtitleStreamID=", 200, "101|0"},
        {"audioStreamID=abc", 400, "101|0"},
        {"audioStreamID=", 200, "-1|0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send("PUT", "/library/parts/1?" + c.query, 2), c.status) << c.query;
        EXPECT_EQ(saved(2), c.stored) << c.query;
    }
    EXPECT_EQ(saved(1), "") << "choices belong to the account that made them";
    EXPECT_EQ(send("PUT", "/library/parts/999?audioStreamID=1"), 404);
    EXPECT_EQ(send("PUT", "/library/parts/1?audioStreamID=101", 2, true), 403);
}

// A player that picks the audio and the subtitle of a part in two requests that overlap: each
// choice is saved with the part's whole row, and neither may put the other back.
TEST_F(PlayAndEdit, StreamChoicesMadeAtOnceAreBothKept) {
    exec(
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, codec, language) values "
        "(101,1,1,2,'aac','en'),(102,1,1,3,'srt','en');"
        "insert into media_part_settings (account_id, media_part_id) values (1,1)");
    const std::thread::id firstRequest = std::this_thread::get_id();
    std::once_flag secondStarted;
    std::future<int> second;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (std::this_thread::get_id() != firstRequest || sql.rfind("update media_part_settings", 0) != 0) return;
        std::call_once(secondStarted, [&] {
            second = std::async(std::launch::async, [&] { return send("PUT", "/library/parts/1?subtitleStreamID=102"); });
            // A choice that keeps the row to itself until it has saved makes the second wait; that
            // wait is not sat out here.
            second.wait_for(std::chrono::milliseconds(300));
        });
    });
    EXPECT_EQ(send("PUT", "/library/parts/1?audioStreamID=101"), 200);
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second.get(), 200);
    databasetesting::setStatementObserverForTests({});
    EXPECT_EQ(query("select selected_audio_stream_id||'|'||selected_subtitle_stream_id from media_part_settings where account_id=1"),
              "101|102");
}

// The same for a choice carried over to the other parts of the media: the carried choice lands
// in a row that another request is changing.
TEST_F(PlayAndEdit, StreamChoicesCarriedToOtherPartsKeepTheirOwnChoices) {
    exec(
        "insert into media_parts (id, media_item_id, file) values (90,1,'/media/1b');"
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, codec, language) values "
        "(101,1,1,2,'aac','en'),(901,1,90,2,'aac','en'),(902,1,90,3,'srt','en');"
        "insert into media_part_settings (account_id, media_part_id) values (1,1),(1,90)");
    const std::thread::id firstRequest = std::this_thread::get_id();
    int updates = 0;
    std::future<int> second;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (std::this_thread::get_id() != firstRequest || sql.rfind("update media_part_settings", 0) != 0) return;
        // The first update is the chosen part's, the second the carried one's.
        if (++updates != 2) return;
        second = std::async(std::launch::async, [&] { return send("PUT", "/library/parts/90?subtitleStreamID=902"); });
        second.wait_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(send("PUT", "/library/parts/1?audioStreamID=101&allParts=1"), 200);
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second.get(), 200);
    databasetesting::setStatementObserverForTests({});
    EXPECT_EQ(query("select selected_subtitle_stream_id from media_part_settings where media_part_id=90"), "902");
    EXPECT_NE(query("select selected_audio_stream_id from media_part_settings where media_part_id=90"), "-1") << "the carried choice";
}

TEST_F(PlayAndEdit, PutRoutesEditTagsAndGuardTheMaintenanceRoutes) {
    auto genres = [&](int item) {
        return query(
            "select group_concat(tags.tag) from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=1 and "
            "taggings.metadata_item_id=" +
            std::to_string(item));
    };
    EXPECT_EQ(send("PUT", "/library/metadata/1,2/genre/add?tag=Noir"), 200);
    EXPECT_EQ(genres(1), "Noir");
    EXPECT_EQ(genres(2), "Noir");
    EXPECT_EQ(send("PUT", "/library/metadata/2/genre/remove?tag=noir"), 200);
    EXPECT_EQ(genres(2), "NULL");
    exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (61,2,1,'g61','Elsewhere')");

    struct Case {
        std::string method, uri;
        bool limited;
        int status;
    } const cases[] = {
        {"PUT", "/library/metadata/1/genre/add?tag=X", true, 403},
        {"PUT", "/library/metadata/1/title/add?tag=X", false, 400},  // not a tag field
        {"PUT", "/library/metadata/1/nosuch/add?tag=X", false, 400},
        {"PUT", "/library/metadata/1,2,/genre/add?tag=X", false, 400},
        {"PUT", "/library/metadata/1/genre/toggle?tag=X", false, 400},
        {"PUT", "/library/metadata/1/genre/add", false, 400},
        {"PUT", "/library/metadata/999/genre/add?tag=X", false, 404},
        {"PUT", "/library/metadata/1,2", false, 200},
        {"PUT", "/library/metadata/1,999", false, 404},
        {"PUT", "/library/metadata/1", true, 403},
        {"PUT", "/library/items/anything", true, 200},
        {"PUT", "/library/sections/1/emptyTrash", false, 200},
        {"PUT", "/library/sections/9/emptyTrash", false, 404},
        {"PUT", "/library/sections/x/emptyTrash", false, 400},
        {"PUT", "/library/sections/1/emptyTrash", true, 403},
        {"PUT", "/library/optimize", true, 403},
        {"PUT", "/library/optimize", false, 200},
        {"PUT", "/library/clean/bundles", true, 403},
        {"PUT", "/library/metadata/1/split", false, 200},
        {"PUT", "/library/metadata/999/split", false, 404},
        {"PUT", "/library/metadata/1/merge?ids=2,3", false, 200},
        {"PUT", "/library/metadata/1/merge?ids=2,x", false, 400},
        {"POST", "/library/metadata/1/merge?ids=2,999&_method=PUT", false, 404},
        {"PUT", "/library/metadata/1/merge?ids=2,22", false, 400},  // an episode is not like a film
        {"PUT", "/library/metadata/1/merge?ids=61", false, 400},    // a film of another section
    };
    for (const Case& c : cases) EXPECT_EQ(send(c.method, c.uri, 1, c.limited), c.status) << c.method << " " << c.uri;
    EXPECT_EQ(genres(1), "Noir") << "refused edits change nothing";
}

// A tag edit saves the whole item it read: a bulk edit of the section that lands after that read
// must not be undone by the tag edit's save.
TEST_F(PlayAndEdit, TagEditKeepsABulkEditThatLandsWhileItRuns) {
    registerLibraryEndpoints();
    const std::thread::id tagEdit = std::this_thread::get_id();
    int statements = 0;
    std::future<int> bulk;
    databasetesting::setStatementObserverForTests([&](const std::string&) {
        // The item's row is read by the edit's first statement.
        if (std::this_thread::get_id() != tagEdit || ++statements != 2) return;
        bulk = std::async(std::launch::async, [&] {
            HttpRequest request = makeRequest("PUT", "/library/sections/1/all?type=1&id=1&title.value=Gamma");
            return dispatchEndpoints(endpointTable(), request)->status;
        });
        // A tag edit that reads and saves under one lock makes the bulk edit wait; that wait is
        // not sat out here.
        bulk.wait_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(send("PUT", "/library/metadata/1/genre/add?tag=Noir"), 200);
    ASSERT_TRUE(bulk.valid());
    EXPECT_EQ(bulk.get(), 200);
    databasetesting::setStatementObserverForTests({});
    EXPECT_EQ(query("select title||'|'||ifnull(tags_genre,'NULL') from metadata_items where id=1"), "Gamma|Noir");
}

// An image choice, an unmatch and the removal of a collection save the whole item they read: one
// that reads the item while a bulk edit of the section is saving it must not put back the row as
// it was before that edit.
TEST_F(PlayAndEdit, WholeItemSavesKeepABulkEditThatRunsMeanwhile) {
    registerLibraryEndpoints();
    exec(
        "insert into tags (id, tag, tag_type) values (70,'Heist',2);"
        "insert into taggings (metadata_item_id, tag_id, 'index') values (1,70,0)");
    struct Case {
        std::string method, uri, title, check, expected;
    } const cases[] = {
        // First: an unmatch takes the item's collections with it.
        {"DELETE", "/library/sections/1/collection/70", "Epsilon", "select count(*) from taggings where tag_id=70", "0"},
        {"PUT", "/library/metadata/1/thumb?url=https%3A%2F%2Fimg.invalid%2Fnew.jpg", "Gamma", "user_thumb_url",
         "https://img.invalid/new.jpg"},
        {"PUT", "/library/metadata/1/unmatch", "Delta", "guid<>'g1'", "1"},
    };
    for (const Case& c : cases) {
        const std::thread::id bulkEdit = std::this_thread::get_id();
        std::future<int> edit;
        databasetesting::setStatementObserverForTests([&](const std::string& sql) {
            // The bulk edit's write of the fields, inside its transaction.
            if (std::this_thread::get_id() != bulkEdit || edit.valid() || sql.rfind("UPDATE metadata_items SET", 0) != 0) return;
            edit = std::async(std::launch::async, [&] { return send(c.method, c.uri); });
            // An edit that reads and saves under one lock waits for the bulk edit; that wait is
            // not sat out here.
            edit.wait_for(std::chrono::milliseconds(300));
        });
        HttpRequest request = makeRequest("PUT", "/library/sections/1/all?type=1&id=1&title.value=" + c.title);
        EXPECT_EQ(dispatchEndpoints(endpointTable(), request)->status, 200) << c.uri;
        databasetesting::setStatementObserverForTests({});
        ASSERT_TRUE(edit.valid()) << c.uri;
        EXPECT_EQ(edit.get(), 200) << c.uri;
        EXPECT_EQ(query("select title||'|'||(" + c.check + ") from metadata_items where id=1"), c.title + "|" + c.expected) << c.uri;
    }
}

TEST_F(PlayAndEdit, UnmatchWaitsForOtherOperationsOnTheItem) {
    // Unmatching rewrites the whole item: run beside an image pick or a tag edit of the same
    // item, one of the two saves would undo the other.
    handler.setItemLockTimeout(std::chrono::milliseconds(20));
    {
        LibraryRequestHandler::ItemLock busy(handler, 1);
        ASSERT_TRUE(busy.held());
        EXPECT_EQ(send("PUT", "/library/metadata/1/unmatch"), 503);
        EXPECT_EQ(query("select guid from metadata_items where id=1"), "g1");
    }
    // An item the request may not see keeps its match, as it keeps everything else.
    HttpRequest hidden = makeRequest("PUT", "/library/metadata/1/unmatch");
    hidden.accessFilter = std::make_shared<OnlySectionTwo>();
    EXPECT_EQ(handler.handle(hidden)->status, 404);
    EXPECT_EQ(query("select guid from metadata_items where id=1"), "g1");
    struct Case {
        std::string method, uri;
        bool limited;
        int status;
    } const cases[] = {
        {"PUT", "/library/metadata/1/unmatch", true, 403},
        {"GET", "/library/metadata/1/unmatch", false, 405},
        {"PUT", "/library/metadata/999/unmatch", false, 404},
        {"PUT", "/library/metadata/1/unmatch", false, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(send(c.method, c.uri, 1, c.limited), c.status) << c.method << " " << c.uri;
    EXPECT_NE(query("select guid from metadata_items where id=1"), "g1");
}

TEST_F(PlayAndEdit, RemovingACollectionWaitsForOtherOperationsOnItsItems) {
    // Each item loses the tag through a save of its whole row: beside a tag edit or an image
    // choice of the same item, one of the two saves would undo the other.
    exec(
        "insert into tags (id, tag, tag_type) values (70,'Heist',2);"
        "insert into taggings (metadata_item_id, tag_id, 'index') values (1,70,0),(2,70,0)");
    handler.setItemLockTimeout(std::chrono::milliseconds(20));
    {
        LibraryRequestHandler::ItemLock busy(handler, 2);
        ASSERT_TRUE(busy.held());
        EXPECT_EQ(send("DELETE", "/library/sections/1/collection/70"), 503);
        EXPECT_EQ(query("select count(*) from taggings where tag_id=70 and metadata_item_id=2"), "1");
    }
    EXPECT_EQ(send("DELETE", "/library/sections/1/collection/70"), 200);
    EXPECT_EQ(query("select count(*) from taggings where tag_id=70"), "0");
}

// A removal waits for an item held by another request without a database session: the holder may
// need one to finish, and with every session held by such waiters it would get none until they
// gave up.
TEST_F(PlayAndEdit, RemovingACollectionWaitsForAnItemWithoutHoldingASession) {
    exec(
        "insert into tags (id, tag, tag_type) values (70,'Heist',2);"
        "insert into taggings (metadata_item_id, tag_id, 'index') values (1,70,0),(2,70,0)");
    auto within = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    handler.setItemLockTimeout(std::chrono::seconds(10));
    std::future<int> removal;
    bool answered = false;
    {
        LibraryRequestHandler::ItemLock busy(handler, 2);
        ASSERT_TRUE(busy.held());
        // Five sessions are held here; the removal may take the sixth.
        std::vector<std::unique_ptr<Database>> held;
        for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<Database>(Database::Unbound));
        removal = std::async(std::launch::async, [&] { return send("DELETE", "/library/sections/1/collection/70"); });
        // Item 1 is done; item 2 is waited for.
        ASSERT_TRUE(within([&] { return query("select count(*) from taggings where metadata_item_id=1") == "0"; }));
        // The holder of item 2 asks for a session before it lets the item go.
        std::future<void> holder = std::async(std::launch::async, [] { Database db; });
        answered = holder.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        held.clear();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(removal.get(), 200);
    EXPECT_EQ(query("select count(*) from taggings where tag_id=70"), "0");
}

TEST_F(PlayAndEdit, BundleCleanUpKeepsBundlesWhoseHashAnItemHas) {
    exec("update metadata_items set hash='abcdef' where id=1");
    const fs::path movies = fs::path(getApplicationSupportPath("Metadata")) / "Movies";
    for (const char* bundle : {"a/bcdef.bundle", "a/zzz.bundle", "b/cdef.bundle"}) fs::create_directories(movies / bundle / "Contents");
    std::ofstream(getApplicationSupportPath("Metadata") + "/loose-file") << "x";
    EXPECT_EQ(cleanMetadataBundles(), 2);
    EXPECT_TRUE(fs::exists(movies / "a/bcdef.bundle/Contents"));
    EXPECT_FALSE(fs::exists(movies / "a/zzz.bundle"));
    EXPECT_FALSE(fs::exists(movies / "b/cdef.bundle"));
    EXPECT_TRUE(fs::exists(getApplicationSupportPath("Metadata") + "/loose-file"));
}

// Items of kinds without a type folder (playlists, photos, clips) keep their bundles straight
// under the digest folders: a sweep must take those folders for bundles, not for their contents.
TEST_F(PlayAndEdit, BundleCleanUpKeepsTheBundlesOfItemsWithoutATypeFolder) {
    exec("insert into metadata_items (id, metadata_type, guid, hash, title) values (80,15,'g80','" +
         CryptoHash(CryptoHash::SHA1, "g80").getText() + "','Mix')");
    fs::path kept;
    {
        Database db;
        std::string used;
        kept = MetadataItem::find(db, 80)->getBundlePath(used, true);
    }
    fs::create_directories(kept / "Uploads");
    std::ofstream(kept / "Uploads" / "poster.jpg") << "jpeg";
    fs::create_directories(kept / "Contents" / "_combined");
    const fs::path gone = fs::path(getApplicationSupportPath("Metadata")) / "0" / "123.bundle";
    fs::create_directories(gone / "Contents");

    EXPECT_EQ(cleanMetadataBundles(), 1);
    EXPECT_TRUE(fs::exists(kept / "Uploads" / "poster.jpg"));
    EXPECT_TRUE(fs::exists(kept / "Contents" / "_combined"));
    EXPECT_FALSE(fs::exists(gone));
}

// Each sweep holds a session and walks every bundle: a client asking again and again while one
// runs must not start more beside it, and what it asked for meanwhile is still swept once.
TEST_F(PlayAndEdit, BundleCleanUpsAskedAgainAndAgainRunOneAtATime) {
    const fs::path movies = fs::path(getApplicationSupportPath("Metadata")) / "Movies";
    fs::create_directories(movies / "a/zzz.bundle/Contents");
    CapturedLog log;
    std::mutex lock;
    std::condition_variable changed;
    int sweeping = 0;
    int most = 0;
    bool released = false;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (sql.rfind("select id from metadata_items where hash", 0) != 0) return;
        std::unique_lock<std::mutex> held(lock);
        most = std::max(most, ++sweeping);
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(5), [&] { return released; });
        --sweeping;
    });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(send("PUT", "/library/clean/bundles"), 200);
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait_for(held, std::chrono::milliseconds(500), [&] { return sweeping >= 8; });
        EXPECT_EQ(most, 1);
        released = true;
        changed.notify_all();
    }
    // The sweep asked for while the first ran comes after it and finds the bundle gone.
    EXPECT_TRUE(log.waitFor("Deleted 0 metadata bundles."));
    databasetesting::setStatementObserverForTests({});
    EXPECT_EQ(log.countContaining("Deleted 1 metadata bundles."), 1);
    EXPECT_FALSE(fs::exists(movies / "a/zzz.bundle"));
}

TEST_F(PlayAndEdit, DeleteRoutesRemoveSectionsCollectionsAndOnlyAllowedMedia) {
    const fs::path media = fs::path(root) / "media";
    fs::create_directories(media);
    exec("insert into section_locations (library_section_id, root_path) values (1,'" + media.string() + "'),(2,'" + media.string() + "')");
    for (int id : {1, 22, 23, 24}) {
        std::ofstream(media / std::to_string(id)) << id;
        exec("update media_parts set file='" + (media / std::to_string(id)).string() + "' where id=" + std::to_string(id));
    }
    fs::remove(media / "23");  // the show's second episode has lost its file
    exec(
        "insert into tags (id, tag, tag_type) values (70,'Heist',2),(71,'Crime',1);"
        "insert into taggings (metadata_item_id, tag_id, 'index') values (1,70,0),(2,70,0),(1,71,0)");

    struct Case {
        std::string uri;
        bool limited;
        int status;
    } const refused[] = {
        {"/library/metadata/1", false, 403},  // media deletion is off
        {"/library/sections/abc", false, 404},
        {"/library/sections/9", false, 404},
        {"/library/sections/1", true, 403},
        {"/library/sections/1/collection/71", false, 404},  // a genre, not a collection
        {"/library/sections/1/collection/x", false, 404},
        {"/library/sections/9/indexes", false, 404},
        {"/library/anything", false, 404},
    };
    for (const Case& c : refused) EXPECT_EQ(send("DELETE", c.uri, 1, c.limited), c.status) << c.uri;
    EXPECT_TRUE(fs::exists(media / "1"));

    EXPECT_EQ(send("DELETE", "/library/sections/1/collection/70"), 200);
    EXPECT_EQ(query("select count(*) from taggings where tag_id=70"), "0");
    EXPECT_EQ(query("select count(*) from taggings where tag_id=71"), "1");

    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    EXPECT_EQ(send("DELETE", "/library/metadata/1/media/2"), 400) << "not a media item of item 1";
    EXPECT_EQ(send("DELETE", "/library/metadata/999"), 400);
    EXPECT_EQ(send("DELETE", "/library/metadata/1/media/1"), 200);
    EXPECT_FALSE(fs::exists(media / "1"));
    EXPECT_EQ(query("select count(*) from media_items where id=1"), "0");

    EXPECT_EQ(send("DELETE", "/library/metadata/21"), 400) << "stops at the episode without a file";
    EXPECT_FALSE(fs::exists(media / "22"));
    EXPECT_TRUE(fs::exists(media / "24"));

    EXPECT_EQ(send("DELETE", "/library/sections/3"), 200);
    EXPECT_EQ(query("select count(*) from library_sections where id=3"), "0");
    EXPECT_EQ(query("select count(*) from metadata_items where library_section_id=3"), "0");
}

// A deletion cut off between removing the file and dropping its records (the server killed, or
// the library file held by another writer for too long) leaves an item whose file is gone. Asked
// again, the deletion finishes instead of refusing the item for good as one whose file was lost.
TEST_F(PlayAndEdit, ADeletionCutOffAfterItsFileWentFinishesWhenAskedAgain) {
    const fs::path media = fs::path(root) / "media";
    fs::create_directories(media);
    std::ofstream(media / "1") << 1;
    exec("insert into section_locations (library_section_id, root_path) values (1,'" + media.string() +
         "');"
         "update media_parts set file='" +
         (media / "1").string() + "' where id=1");
    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    bool cut = false;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (cut || sql.rfind("update metadata_items set media_item_count=media_item_count-1", 0) != 0) return;
        cut = true;
        throw std::runtime_error("ended before the records went");
    });
    EXPECT_THROW(send("DELETE", "/library/metadata/1/media/1"), std::exception);
    databasetesting::setStatementObserverForTests({});
    ASSERT_TRUE(cut);
    ASSERT_FALSE(fs::exists(media / "1"));
    ASSERT_EQ(query("select count(*) from media_items where id=1"), "1");

    EXPECT_EQ(send("DELETE", "/library/metadata/1/media/1"), 200);
    EXPECT_EQ(query("select count(*) from media_items where id=1"), "0");
}

// The optimization after a section is deleted waits for every other writer of the library file
// (the app's sync engine shares it) and can still fail; the section is gone all the same, and the
// client that deleted it must not be told otherwise.
TEST_F(PlayAndEdit, ASectionDeletedIsReportedDoneWhenTheOptimizationAfterItFails) {
    sqlite3* writer = nullptr;
    bool locked = false;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) {
        if (sql != "analyze" || locked) return;
        locked = true;
        ASSERT_EQ(sqlite3_open(libraryPath().c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    });
    int status = 0;
    try {
        status = send("DELETE", "/library/sections/3");
    } catch (const std::exception&) {
        status = 500;  // as the HTTP layer answers what leaves the handler
    }
    databasetesting::setStatementObserverForTests({});
    ASSERT_TRUE(locked);
    sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(query("select count(*) from library_sections where id=3"), "0");
    EXPECT_EQ(query("select count(*) from metadata_items where library_section_id=3"), "0");
    EXPECT_EQ(log.countContaining("Couldn't optimize the database after deleting section 3"), 1);
}

// A stored part path names the file that goes, so only a path inside one of the section's folders
// is acted on: nothing outside the library is ever deleted, whether the path leads there
// directly, through "..", through a linked folder or relative to the server's working folder.
// A file's name is whatever the disk holds, a line break included: the refusal to delete it
// names it on one line.
TEST_F(PlayAndEdit, FileNamesWithLineBreaksAreLoggedOnOneLine) {
    const fs::path lib = fs::path(root) / "lib", outside = fs::path(root) / "outside";
    fs::create_directories(lib);
    fs::create_directories(outside);
    const fs::path file = outside / "a\r\nERROR forgedline";
    std::ofstream(file) << 1;
    exec("insert into section_locations (library_section_id, root_path) values (1,'" + lib.string() +
         "');"
         "update media_parts set file='" +
         file.string() + "' where id=1");
    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    EXPECT_EQ(send("DELETE", "/library/metadata/1"), 400);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(log.countContainingOnOneLine("forgedline"), 1);
}

TEST_F(PlayAndEdit, DeletingMediaRemovesNoFileOutsideTheSectionsFolders) {
    const fs::path lib = fs::path(root) / "lib", outside = fs::path(root) / "outside";
    fs::create_directories(lib);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, lib / "away");
    exec("insert into section_locations (library_section_id, root_path) values (1,'" + lib.string() + "')");
    const std::pair<int, fs::path> parts[] = {
        {1, outside / "1"},
        {2, lib / ".." / "outside" / "2"},
        {3, lib / "away" / "3"},
    };
    for (const auto& [id, file] : parts) {
        std::ofstream(outside / std::to_string(id)) << id;
        exec("update media_parts set file='" + file.string() + "' where id=" + std::to_string(id));
    }
    std::ofstream(outside / "4") << 4;
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (4,1,1,'g4','Relative');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (4,1,4);"
        "insert into media_parts (id, media_item_id, file) values (4,4,'" +
        fs::relative(outside / "4").string() + "')");
    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    for (int id : {1, 2, 3, 4}) {
        EXPECT_EQ(send("DELETE", "/library/metadata/" + std::to_string(id)), 400) << id;
        EXPECT_TRUE(fs::exists(outside / std::to_string(id))) << id;
        EXPECT_EQ(query("select count(*) from media_items where id=" + std::to_string(id)), "1") << id;
    }

    // An extra belongs to no section; its media item names the section whose folder holds it.
    std::ofstream(lib / "1") << 1;
    std::ofstream(lib / "5") << 5;
    exec("update media_parts set file='" + (lib / "1").string() +
         "' where id=1;"
         "insert into metadata_items (id, metadata_type, guid, title) values (5,12,'g5','Trailer');"
         "insert into media_items (id, library_section_id, metadata_item_id) values (5,1,5);"
         "insert into media_parts (id, media_item_id, file) values (5,5,'" +
         (lib / "5").string() + "')");
    for (int id : {1, 5}) {
        EXPECT_EQ(send("DELETE", "/library/metadata/" + std::to_string(id)), 200) << id;
        EXPECT_FALSE(fs::exists(lib / std::to_string(id))) << id;
    }
}

// Every kind of item that holds files of its own, or whose children or grandchildren do, is
// deleted with those files.
TEST_F(PlayAndEdit, EveryKindOfItemWithMediaIsDeletedWithItsFiles) {
    const fs::path media = fs::path(root) / "media";
    fs::create_directories(media);
    exec("insert into section_locations (library_section_id, root_path) values (1,'" + media.string() + "'),(2,'" + media.string() +
         "'),(3,'" + media.string() +
         "');"
         "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
         "(50,3,NULL,8,'g50','Other artist'),(51,3,50,9,'g51','Other album'),(52,3,51,10,'g52','Track'),(53,3,51,10,'g53','Track'),"
         "(60,1,NULL,12,'g60','Clip'),(61,1,NULL,13,'g61','Photo');"
         "insert into media_items (id, library_section_id, metadata_item_id) values (52,3,52),(53,3,53),(60,1,60),(61,1,61);"
         "insert into media_parts (id, media_item_id) values (52,52),(53,53),(60,60),(61,61);"
         "update media_parts set file='" +
         media.string() + "/' || id");
    const struct {
        int item;
        std::vector<int> parts;
    } cases[] = {
        {1, {1}},        // film
        {22, {22}},      // episode
        {25, {26, 27}},  // season
        {30, {32, 33}},  // show
        {53, {53}},      // track
        {41, {42}},      // album
        {50, {52}},      // artist
        {60, {60}},      // clip
        {61, {61}},      // photo
    };
    for (const auto& c : cases)
        for (int part : c.parts) std::ofstream(media / std::to_string(part)) << part;
    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    for (const auto& c : cases) {
        EXPECT_EQ(send("DELETE", "/library/metadata/" + std::to_string(c.item)), 200) << c.item;
        EXPECT_EQ(query("select count(*) from metadata_items where id=" + std::to_string(c.item)), "0") << c.item;
        for (int part : c.parts) EXPECT_FALSE(fs::exists(media / std::to_string(part))) << c.item << " " << part;
    }
}

// Every episode of a show lists the asking account's own watch state, as its unwatched filter reads it.
TEST_F(PlayAndEdit, AllEpisodesOfAShowCarryTheAskingAccountsWatchState) {
    setSetting(22, "1", "NULL", "NULL", "NULL");
    exec("insert into metadata_item_settings (account_id, guid, view_count) values (2,'g24',1)");
    // The episode's element as the account gets it, "" when it is not listed.
    auto episode = [&](int account, const std::string& query, int id) {
        HttpRequest request = makeRequest("GET", "/library/metadata/20/allLeaves" + query, account);
        const std::string body = handler.handle(request)->body;
        const size_t at = body.find("<Video ratingKey=\"" + std::to_string(id) + "\"");
        return at == std::string::npos ? std::string() : body.substr(at, body.find('>', at) - at);
    };
    struct Case {
        int account;
        const char* query;
        int id;
        bool listed, watched;
    } const cases[] = {
        {1, "", 22, true, true},
        {1, "", 24, true, false},
        {2, "", 22, true, false},
        {2, "", 24, true, true},
        {2, "?unwatched=1", 22, true, false},
        {2, "?unwatched=1", 24, false, false},
    };
    for (const Case& c : cases) {
        const std::string element = episode(c.account, c.query, c.id);
        EXPECT_EQ(!element.empty(), c.listed) << c.account << c.query << " " << c.id;
        EXPECT_EQ(element.find("viewCount=\"1\"") != std::string::npos, c.watched) << c.account << c.query << " " << element;
    }
}

// A choice made on one part of a film in two parts is carried to the other part as that part's
// own stream, whichever part it was made on.
// A choice carried to the other parts changes only the kind of stream chosen there, and a part
// without a like stream keeps the choice it had.
TEST_F(PlayAndEdit, StreamChoicesCarriedToOtherPartsLeaveWhatHasNoLikeThere) {
    exec(
        "insert into media_parts (id, media_item_id, file) values (90,1,'/media/1b');"
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, codec, language) values "
        "(101,1,1,2,'aac','en'),(102,1,1,3,'srt','en'),(901,1,90,2,'aac','fr'),(903,1,90,2,'aac','de'),(902,1,90,3,'srt','en');"
        "insert into media_part_settings (account_id, media_part_id, selected_audio_stream_id) values (1,90,903)");
    const auto other = [&] {
        return query(
            "select ifnull(selected_audio_stream_id,'NULL')||'|'||ifnull(selected_subtitle_stream_id,'NULL') from media_part_settings "
            "where account_id=1 and media_part_id=90");
    };
    EXPECT_EQ(send("PUT", "/library/parts/1?subtitleStreamID=102&allParts=1"), 200);
    EXPECT_EQ(other(), "903|902");
    EXPECT_EQ(send("PUT", "/library/parts/1?audioStreamID=101&allParts=1"), 200);
    EXPECT_EQ(other(), "903|902") << "no English audio there";
}

TEST_F(PlayAndEdit, StreamChoicesCarriedToOtherPartsNameThatPartsOwnStreams) {
    exec(
        "insert into media_parts (id, media_item_id, file) values (90,1,'/media/1b');"
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, codec, language) values "
        "(101,1,1,2,'aac','en'),(102,1,1,3,'srt','en'),(901,1,90,2,'aac','en'),(902,1,90,3,'srt','en')");
    struct Case {
        std::string target;
        int other;
        std::string carried;
    } const cases[] = {
        {"/library/parts/1?audioStreamID=101&subtitleStreamID=102&allParts=1", 90, "901|902"},
        {"/library/parts/90?audioStreamID=901&subtitleStreamID=902&allParts=1", 1, "101|102"},
    };
    for (const Case& c : cases) {
        exec("delete from media_part_settings");
        EXPECT_EQ(send("PUT", c.target), 200) << c.target;
        EXPECT_EQ(query("select selected_audio_stream_id||'|'||selected_subtitle_stream_id from media_part_settings where "
                        "account_id=1 and media_part_id=" +
                        std::to_string(c.other)),
                  c.carried)
            << c.target;
    }
}
