// The next episode of a show, display titles, file checks, bundle folders and the resolution
// of stored image references.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Digest.h"
#include "tests/server/library/LibraryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Show 100: season 1 (110) with episodes 111-115 aired on Jan 1, 2, 3, 5 and 6; season 2 (120)
// with episode 121 aired on Jan 4, between S1E3 and S1E4. Show 200 has no episodes.
class OnDeckTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\", "
            "originally_available_at) values "
            "(100,1,NULL,2,'g100','Show',1,NULL),(200,1,NULL,2,'g200','Empty',1,NULL),"
            "(110,1,100,3,'g110','',1,NULL),(120,1,100,3,'g120','',2,NULL),"
            "(111,1,110,4,'g111','e1',1,'2010-01-01 00:00:00'),(112,1,110,4,'g112','e2',2,'2010-01-02 00:00:00'),"
            "(113,1,110,4,'g113','e3',3,'2010-01-03 00:00:00'),(114,1,110,4,'g114','e4',4,'2010-01-05 00:00:00'),"
            "(115,1,110,4,'g115','e5',5,'2010-01-06 00:00:00'),(121,1,120,4,'g121','s2e1',1,'2010-01-04 00:00:00')");
    }
};

}  // namespace

TEST_F(OnDeckTest, ChoosesTheEpisodeToWatchNext) {
    struct Case {
        const char* name;
        const char* settings;  // (account, guid, view_count, view_offset) rows
        int show;
        int expected;  // -1: none
    } const cases[] = {
        {"never touched: the first episode", "", 100, 111},
        {"in progress even when completed before", "(1,'g113',1,120000)", 100, 113},
        {"a short play does not count", "(1,'g113',0,4000)", 100, 111},
        {"after the last completed", "(1,'g111',1,NULL),(1,'g112',1,NULL),(1,'g113',1,NULL)", 100, 121},  // aired before S1E4
        {"earlier episodes are not revisited", "(1,'g111',0,NULL),(1,'g112',1,NULL),(1,'g113',1,NULL)", 100, 121},
        {"next by air date, not by number", "(1,'g121',1,NULL)", 100, 114},
        {"a started episode is skipped", "(1,'g121',1,NULL),(1,'g114',0,3000)", 100, 115},
        {"nothing left", "(1,'g121',1,NULL),(1,'g114',1,NULL),(1,'g115',1,NULL)", 100, -1},
        {"another account's state is ignored", "(2,'g113',1,NULL)", 100, 111},
        {"a show without episodes", "", 200, -1},
    };
    for (const Case& c : cases) {
        exec("delete from metadata_item_settings");
        if (*c.settings)
            exec(std::string("insert into metadata_item_settings (account_id, guid, view_count, view_offset) values ") + c.settings);
        Database db;
        auto episode = MetadataItem::findOnDeckEpisode(db, 1, c.show);
        EXPECT_EQ(episode ? episode->id : -1, c.expected) << c.name;
        if (episode) {
            EXPECT_EQ(episode->parent.index, episode->id == 121 ? 2 : 1) << c.name << ": loaded with its parent";
        }
    }
}

// Episodes without an air date, as home videos and episodes not yet dated have them, still follow
// the last one watched by their numbers.
TEST_F(OnDeckTest, EpisodesWithoutAnAirDateAreOfferedNext) {
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\", "
        "originally_available_at) values "
        "(300,1,NULL,2,'g300','Undated',1,NULL),(310,1,300,3,'g310','',1,NULL),(320,1,300,3,'g320','',2,NULL),"
        "(311,1,310,4,'g311','e1',1,NULL),(312,1,310,4,'g312','e2',2,NULL),(321,1,320,4,'g321','s2e1',1,NULL),"
        "(122,1,120,4,'g122','s2e2',2,NULL)");
    struct Case {
        const char* name;
        const char* settings;
        int show;
        int expected;
    } const cases[] = {
        {"the next by number", "(1,'g311',1,NULL)", 300, 312},
        {"across seasons", "(1,'g311',1,NULL),(1,'g312',1,NULL)", 300, 321},
        {"an undated episode behind is not revisited", "(1,'g312',1,NULL)", 300, 321},
        {"the last undated one watched", "(1,'g321',1,NULL)", 300, -1},
        {"dated ones first, then the undated one", "(1,'g121',1,NULL),(1,'g114',1,NULL)", 100, 115},
        {"an episode not yet dated after the last aired", "(1,'g121',1,NULL),(1,'g114',1,NULL),(1,'g115',1,NULL)", 100, 122},
    };
    for (const Case& c : cases) {
        exec("delete from metadata_item_settings");
        exec(std::string("insert into metadata_item_settings (account_id, guid, view_count, view_offset) values ") + c.settings);
        Database db;
        auto episode = MetadataItem::findOnDeckEpisode(db, 1, c.show);
        EXPECT_EQ(episode ? episode->id : -1, c.expected) << c.name;
    }
}

// A show numbered by air date keeps its episodes under the year with no number of their own: the
// one furthest into the show is the latest aired of those touched, the first is the first aired.
TEST_F(OnDeckTest, AShowNumberedByAirDateGoesOnFromTheLatestEpisodeTouched) {
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\", "
        "originally_available_at) values (400,1,NULL,2,'g400','Daily',1,NULL),(410,1,400,3,'g410','2015',2015,NULL),"
        "(411,1,410,4,'g411','a',0,'2015-03-01 00:00:00'),(412,1,410,4,'g412','b',0,'2015-03-02 00:00:00'),"
        "(413,1,410,4,'g413','c',0,'2015-03-03 00:00:00'),(414,1,410,4,'g414','d',0,'2015-03-04 00:00:00'),"
        "(409,1,410,4,'g409','new',0,'2015-03-05 00:00:00')");
    const struct {
        const char* name;
        const char* settings;
        int expected;
    } cases[] = {
        {"the next after the latest watched", "(1,'g411',1,NULL),(1,'g413',1,NULL)", 414},
        {"the latest one in progress", "(1,'g411',1,NULL),(1,'g413',0,120000)", 413},
        {"nothing after the latest watched", "(1,'g411',1,NULL),(1,'g409',1,NULL)", -1},
        {"never touched: the first aired", "", 411},
    };
    for (const auto& c : cases) {
        exec("delete from metadata_item_settings");
        if (*c.settings)
            exec(std::string("insert into metadata_item_settings (account_id, guid, view_count, view_offset) values ") + c.settings);
        Database db;
        auto episode = MetadataItem::findOnDeckEpisode(db, 1, 400);
        EXPECT_EQ(episode ? episode->id : -1, c.expected) << c.name;
    }
}

TEST_F(OnDeckTest, ARestrictedAccountIsOfferedOnlyEpisodesItMaySee) {
    struct ClearedFilters {
        ~ClearedFilters() { RestrictionFilters::instance()->clear(); }
    } cleared;
    exec("update metadata_items set content_rating=case when id in (111, 121) then 'TV-MA' else 'TV-PG' end where metadata_type=4");
    const struct {
        const char* name;
        const char* filter;
        const char* settings;
        int expected;
    } cases[] = {
        {"never touched: the first it may see", "episode.contentRating!=TV-MA", "", 112},
        {"after the last completed, past one it may not see", "episode.contentRating!=TV-MA", "(1,'g112',1,NULL),(1,'g113',1,NULL)", 114},
        {"a show it may not see offers nothing", "show.contentRating=TV-PG", "", -1},
        // Begun before the restriction came: the continue-watching list hides it, and so does the show.
        {"in progress but one it may not see", "episode.contentRating!=TV-MA", "(1,'g111',0,120000)", 112},
    };
    for (const auto& c : cases) {
        RestrictionFilters::instance()->set(1, 2, c.filter);
        exec("delete from metadata_item_settings");
        if (*c.settings)
            exec(std::string("insert into metadata_item_settings (account_id, guid, view_count, view_offset) values ") + c.settings);
        Database db;
        auto episode = MetadataItem::findOnDeckEpisode(db, 1, 100);
        EXPECT_EQ(episode ? episode->id : -1, c.expected) << c.name;
    }
}

TEST_F(OnDeckTest, DisplayTitles) {
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\") values "
        "(300,1,NULL,8,'g300','Joni',1),(310,1,300,9,'g310','Blue',1),(311,1,310,10,'g311','River',3),"
        "(400,1,999,4,'g400','',7),(500,1,NULL,1,'g500','Film',1)");
    struct Case {
        int id;
        const char* expected;
    } const cases[] = {{113, "Show S01 E03"}, {121, "Show S02 E01"}, {311, "Joni / Blue (track 3)"}, {400, "Episode 7"}, {500, "Film"}};
    Database db;
    for (const Case& c : cases) {
        auto item = MetadataItem::find(db, c.id);
        ASSERT_TRUE(item) << c.id;
        EXPECT_EQ(item->getDisplayTitle(db), c.expected);
    }
}

TEST_F(OnDeckTest, StoredReferencesResolveToUrlsWithinAFewHops) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, user_thumb_url, user_art_url) values "
        "(42,1,1,'g42','a','http://img/42.jpg','id://43/art'),(43,1,1,'g43','b','','id://44/art'),"
        "(44,1,1,'g44','c','','id://42/art'),(45,1,1,'g45','d','','id://46/art'),(46,1,1,'g46','e','','id://47/art'),"
        "(47,1,1,'g47','f','','id://48/art'),(48,1,1,'g48','g','','id://49/art'),(49,1,1,'g49','h','','https://img/49.jpg')");
    Database db;
    auto self = MetadataItem::find(db, 42);
    ASSERT_TRUE(self);
    MetadataItem other;
    other.id = 7;
    other.guid = "a guid/with space";
    other.metadata_type = 1;
    struct Case {
        const MetadataItem* on;
        const char* reference;
        const char* url;
        bool fromAgent;
    } const cases[] = {
        {&other, "internal://foo/bar", "/foo/bar", false},
        {&other, "https://x/y.jpg", "https://x/y.jpg", false},
        {&other, "id://42/thumb", "http://img/42.jpg", false},
        {self.get(), "id://42/thumb", "", false},
        {&other, "id://42//art", "", false},
        {&other, "id://42/art", "", false},  // 42 -> 43 -> 44 -> 42 loops
        {&other, "id://45/art", "", false},  // a longer chain than a real one ever is
        {&other, "id://48/art", "https://img/49.jpg", false},
        {&other, "ftp://x", "", false},
        {&other, "metadata://posters/a.jpg",
         "http://127.0.0.1:32400/system/agents/media/get?guid=a%20guid%2Fwith%20space&mediaType=1&url=metadata%3A%2F%2Fposters%2Fa%2Ejpg",
         true},
    };
    for (const Case& c : cases) {
        bool fromAgent = !c.fromAgent;
        EXPECT_EQ(c.on->computeMediaUrl(db, c.reference, fromAgent), c.url) << c.reference;
        EXPECT_EQ(fromAgent, c.fromAgent) << c.reference;
    }
    EXPECT_THROW(other.resolveIdReference(db, "id://x/art"), std::invalid_argument);
}

TEST_F(OnDeckTest, BundleFoldersOfSeasonsAndEpisodesAreTheirShows) {
    auto bundleOf = [](int type, const std::string& guid, bool bare, std::string& used) {
        MetadataItem item;
        item.metadata_type = type;
        item.guid = guid;
        return item.getBundlePath(used, bare);
    };
    std::string showGuid, seasonGuid, episodeGuid, movieGuid;
    const std::string show = bundleOf(2, "agent://s", true, showGuid);
    EXPECT_EQ(bundleOf(3, "agent://s/1", true, seasonGuid), show);
    EXPECT_EQ(bundleOf(4, "agent://s/1/5", true, episodeGuid), show);
    EXPECT_EQ(seasonGuid, "agent://s");
    EXPECT_EQ(episodeGuid, "agent://s");
    const std::string movie = bundleOf(1, "agent://m", false, movieGuid);
    const std::string digest = CryptoHash(CryptoHash::SHA1, "agent://m").getText();
    EXPECT_EQ(movie, getApplicationSupportPath("Metadata") + "/Movies/" + digest.substr(0, 1) + "/" + digest.substr(1) +
                         ".bundle/Contents/_combined");
    EXPECT_NE(show.find("/TV Shows/"), std::string::npos);
}

TEST_F(OnDeckTest, FileChecksMarkEveryPart) {
    const std::string present = root + "/present.mkv";
    std::ofstream(present) << "x";
    const std::string unreadable = root + "/unreadable.mkv";
    std::ofstream(unreadable) << "x";
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool runsAsRoot = geteuid() == 0;
    MetadataItem item;
    item.media.push_back(std::make_shared<MediaItem>());
    for (const std::string& file : {present, std::string(), root + "/missing.mkv", unreadable}) {
        auto part = std::make_shared<MediaPart>();
        part->file = file;
        item.media.front()->parts.push_back(part);
    }
    item.checkFiles();
    const auto& parts = item.media.front()->parts;
    const std::pair<const char*, const char*> expected[] = {{"1", "1"}, {"1", "1"}, {"0", "0"}, {"1", runsAsRoot ? "1" : "0"}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->attributes["exists"], expected[i].first) << i;
        EXPECT_EQ(parts[i]->attributes["accessible"], expected[i].second) << i;
    }
    std::string folder;
    EXPECT_GT(item.getLatestDirectoryChangeTime(folder), 0);
    EXPECT_FALSE(folder.empty());
}

// A client asks for these marks each time it opens an item: a part whose file became a pipe, a
// device or a folder must not hold the request (opening a pipe waits for a writer), and none of
// them has bytes the part's stream could send.
TEST_F(OnDeckTest, FileChecksOpenNothingButRegularFiles) {
    const std::string pipe = root + "/pipe.mkv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string folder = root + "/folder.mkv";
    std::filesystem::create_directory(folder);
    const std::string device = root + "/device.mkv";
    std::filesystem::create_symlink("/dev/zero", device);
    MetadataItem item;
    item.media.push_back(std::make_shared<MediaItem>());
    for (const std::string& file : {pipe, folder, device}) {
        auto part = std::make_shared<MediaPart>();
        part->file = file;
        item.media.front()->parts.push_back(part);
    }
    item.checkFiles();
    for (const auto& part : item.media.front()->parts) {
        EXPECT_EQ(part->attributes["exists"], "1") << part->file;
        EXPECT_EQ(part->attributes["accessible"], "0") << part->file;
    }
}

TEST_F(OnDeckTest, FileReferencesStayInsideTheLibraryFolders) {
    const std::string store = (std::filesystem::path(getApplicationSupportPath("Media")) / "localhost").string();
    std::filesystem::create_directories(store);
    std::ofstream(store + "/a b.jpg") << "x";
    std::filesystem::create_symlink("/etc", store + "/outside");
    MetadataItem item;
    item.id = 9;
    item.metadata_type = 1;
    item.guid = "agent://m";
    std::string used;
    const std::string bundle = item.getBundlePath(used, true);
    struct Case {
        std::string reference;
        std::string path;
    } const cases[] = {
        {"media://a b.jpg", store + "/a b.jpg"},
        {"file://localhost" + store + "/a%20b.jpg", store + "/a b.jpg"},
        {"metadata://posters/p.jpg", bundle + "/Contents/_combined/posters/p.jpg"},
        {"upload://posters/u.jpg", bundle + "/Uploads/posters/u.jpg"},
        {"media://../../etc/passwd", ""},
        {"media://outside/passwd", ""},
        {"upload://../../../../x", ""},
        {"metadata://../../x", ""},
        {"file:///etc/passwd", ""},
        {"file://", ""},
        {"/etc/passwd", ""},
        {"ftp://x", ""},
    };
    Database db;
    for (const Case& c : cases) EXPECT_EQ(item.libraryMediaFilePath(db, c.reference), c.path) << c.reference;
}
