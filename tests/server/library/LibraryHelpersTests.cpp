// The shared library helpers: map readers, guid paths, bound LIKE prefixes, item URLs and the
// leaf-count cache over a migrated library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

TEST(LibraryHelpers, MapReadersFallBackOnMissingEmptyAndUnreadableValues) {
    const std::map<std::string, std::string> map = {{"n", "12"}, {"e", ""}, {"x", "12x"}, {"s", "-3"}};
    struct Case {
        const char* key;
        std::string text;
        int number;
    } const cases[] = {{"n", "12", 12}, {"e", "dflt", 7}, {"x", "12x", 7}, {"s", "-3", -3}, {"missing", "dflt", 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(getMapValueOr(map, c.key, "dflt"), c.text) << c.key;
        EXPECT_EQ(getMapIntOr(map, c.key, 7), c.number) << c.key;
    }
}

TEST(LibraryHelpers, DropLastPathComponentsKeepsTheQuery) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    } const cases[] = {
        {"agent://123/1/2?lang=en", 2, "agent://123?lang=en"},
        {"agent://123/1/2?lang=en", 1, "agent://123/1?lang=en"},
        {"agent://123/1/2", 0, "agent://123/1/2"},
        {"a/b?q=/x/y", 1, "a?q=/x/y"},
        {"a/b?q", 2, "?q"},
        {"a/b?q", 9, "?q"},
    };
    for (const Case& c : cases) EXPECT_EQ(dropLastPathComponents(c.text, c.n), c.expected) << c.text << " " << c.n;
}

TEST(LibraryHelpers, ItemKeysFollowTheTypeAndCarryTheKeyQuery) {
    struct Case {
        int type;
        const char* suffix;
        const char* expected;
    } const cases[] = {
        {1, "", "/library/metadata/7"},
        {4, "", "/library/metadata/7"},
        {10, "", "/library/metadata/7"},
        {12, "", "/library/metadata/7"},
        {13, "", "/library/metadata/7"},
        {15, "", "/playlists/7/items"},
        {16, "", "/playlists?parent=7"},
        {2, "", "/library/metadata/7/children"},
        {3, "unwatched=1", "/library/metadata/7/children?unwatched=1"},
    };
    for (const Case& c : cases) {
        MetadataItem item;
        item.id = 7;
        item.metadata_type = c.type;
        item.keySuffix = c.suffix;
        EXPECT_EQ(item.buildKey(), c.expected) << c.type;
    }
    EXPECT_EQ(MetadataItem::playlistTypeName(1), "video");
    EXPECT_EQ(MetadataItem::playlistTypeName(10), "audio");
    EXPECT_EQ(MetadataItem::playlistTypeName(13), "photo");
    EXPECT_EQ(MetadataItem::playlistTypeName(4), "");
}

// One leading article goes, nothing is trimmed after it, and the rest keeps its case.
TEST(LibraryHelpers, SortTitlesDropOneLeadingArticle) {
    struct Case {
        const char* title;
        const char* sortTitle;
    } const cases[] = {
        {"The Matrix", "Matrix"}, {"A Man", "Man"},   {"An Apple", "Apple"},       {"La Haine", "Haine"},
        {"Theater", "Theater"},   {"The", "The"},     {"  'The Thing'", "Thing'"}, {"[(Hello", "Hello"},
        {"\u00c9t\u00e9", "Ete"}, {"THE END", "END"}, {"The  Two", " Two"},        {"Der Tunnel", "Tunnel"},
    };
    for (const Case& c : cases) EXPECT_EQ(MetadataItem::makeSortTitle(c.title), c.sortTitle) << c.title;
}

TEST(LibraryHelpers, ImageUrlsNameTheChangeTimeAndNeverTheStoredReference) {
    MetadataItem item;
    item.id = 9;
    EXPECT_EQ(item.buildImageUrl("thumb", ""), "");
    item.updated_at = parseDateTime("2015-01-02 10:00:00", true);
    std::tm copy = item.updated_at;
    const std::string stamp = std::to_string(static_cast<long long>(mktime(&copy)));
    EXPECT_EQ(item.buildImageUrl("art", "file:///secret/path.jpg"), "/library/metadata/9/art/" + stamp);
}

TEST(LibraryHelpers, TheFixedLocalIdentifierAlwaysNamesThisServer) {
    EXPECT_TRUE(isLocalServer("0000000000000000100000000000000000000000"));
    // An element without an identifier names no server, this one included.
    EXPECT_FALSE(isLocalServer(""));
    EXPECT_EQ(VornServerInfo::GetLocal().baseUrl, "http://127.0.0.1:32400/");
    EXPECT_FALSE(isLocalServer("someone-else"));
}

namespace {

using LibraryHelpersDb = ViewingLibraryTest;

int likeMatchCount(Database& db, const std::string& typed) {
    std::vector<int> ids;
    modelrows::fetchIntColumn(db, "select id from metadata_items where " + likePrefixCondition("title", typed), ids);
    return static_cast<int>(ids.size());
}

}  // namespace

// Typed wildcards are dropped and quotes are plain letters: the value is bound, never pasted.
TEST_F(LibraryHelpersDb, LikePrefixesMatchTypedLettersOnly) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, title) values "
        "(100,1,1,'50 Cent'),(101,1,1,'O''Brienx'),(102,1,1,'O''Brien_y'),(103,1,1,'Anything')");
    EXPECT_EQ(sqlLikeEscape("50% O'Brien_x"), "50 O'Brienx");
    Database db;
    struct Case {
        const char* typed;
        int matches;
    } const cases[] = {{"50%", 1}, {"O'Brien_x", 1}, {"%", 22}, {"_nything", 0}, {"x' or '1'='1", 0}};
    for (const Case& c : cases) EXPECT_EQ(likeMatchCount(db, c.typed), c.matches) << c.typed;
}

TEST_F(LibraryHelpersDb, LeafCountsReloadAfterAClearOrACommitOfTheirTables) {
    exec("insert into metadata_item_settings (account_id, guid, view_count) values (1,'g22',1),(1,'g26',2),(1,'g27',0),(2,'g32',1)");
    LeafCountCache& cache = *LeafCountCache::instance();
    cache.clear();
    struct Case {
        int show, account, leaves, viewed, children;
    } const cases[] = {{20, 1, 5, 2, 2}, {30, 1, 2, 0, 1}, {30, 2, 2, 1, 1}, {20, 2, 5, 0, 2}, {999, 1, 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(cache.getLeafCount(c.show), c.leaves) << c.show;
        EXPECT_EQ(cache.getViewedLeafCount(c.show, c.account), c.viewed) << c.show << "/" << c.account;
        EXPECT_EQ(cache.getChildCount(c.show), c.children) << c.show;
    }
    exec("insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid) values (28,2,25,4,'g28')");
    EXPECT_EQ(cache.getLeafCount(20), 6) << "a commit that no clear came with (the sync engine's) reaches the counts";
    cache.clear();
    EXPECT_EQ(cache.getLeafCount(20), 6);
    cache.clear();
}

// A reader without a database session of its own (an answer serialized after its handler let go
// of one) waits for a session before it takes the lock of the load: a reader holding a session
// must still get its counts meanwhile, or with every session held by such readers none would be
// answered again.
TEST_F(LibraryHelpersDb, AReaderWaitingForASessionKeepsNoReaderThatHoldsOneWaiting) {
    LeafCountCache& cache = *LeafCountCache::instance();
    cache.clear();
    auto within = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    // Five sessions are held here, the sixth by a reader that asks for its counts once told to.
    std::vector<std::unique_ptr<Database>> held;
    for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<Database>(Database::Unbound));
    std::promise<void> ask;
    std::shared_future<void> asked = ask.get_future().share();
    std::future<int> holding = std::async(std::launch::async, [&cache, asked] {
        Database db;
        asked.wait();
        return cache.getLeafCount(20);
    });
    ASSERT_TRUE(within([] { return databasetesting::sessionsLeased() == 6; }));
    std::future<int> without = std::async(std::launch::async, [&cache] { return cache.getLeafCount(20); });
    ASSERT_TRUE(within([] { return databasetesting::threadsWaitingForSession() == 1; }));
    ask.set_value();
    const bool answered = holding.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Lets the reader without a session go on, whatever the one holding a session did.
    held.clear();
    EXPECT_TRUE(answered);
    EXPECT_EQ(holding.get(), 5);
    EXPECT_EQ(without.get(), 5);
    cache.clear();
}

// Request threads read while item changes clear: every read sees a loaded count, never the
// empty maps between a clear and the next load.
TEST_F(LibraryHelpersDb, LeafCountReadsRacingClearsNeverSeeAnEmptyCache) {
    LeafCountCache& cache = *LeafCountCache::instance();
    cache.clear();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t == 0) cache.clear();
                if (cache.getLeafCount(20) != 5 || cache.getChildCount(30) != 1) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    cache.clear();
}
