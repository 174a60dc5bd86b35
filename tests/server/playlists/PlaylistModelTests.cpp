// Playlists as the library stores them: listing an account's, turning a smart playlist's URI into
// a query, recounting, and removing them with their folders or their section.
#include <gtest/gtest.h>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/Playlists/PlaylistModel.h"
#include "server/database/Database.h"
#include "server/serialization/MediaContainer.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

namespace {

// Section 1 films, section 2 music with one uuid a prefix of section 3's.
constexpr const char* kLibrary =
    "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','films-uuid'),"
    "(2,'Music',8,'a','music-uuid'),(3,'More Music',8,'a','music-uuid-2');"
    "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\") values "
    "(1,1,NULL,1,'g1','Film',1),(2,2,NULL,8,'g2','Artist',1),(3,2,2,9,'g3','Album',1),(4,2,3,10,'g4','Track A',1),"
    "(5,2,3,10,'g5','Track B',2),(6,3,NULL,8,'g6','Other Artist',1),(7,3,6,9,'g7','Other Album',1),(8,3,7,10,'g8','Other Track',1);"
    "insert into media_items (metadata_item_id, library_section_id, duration) values (1,1,5400000),(1,1,6000000),(4,2,180000),"
    "(5,2,200400),(8,3,60000);"
    "insert into media_parts (media_item_id) select id from media_items;";

std::string sectionUri(const std::string& uuid, const std::string& listing) { return "library://" + uuid + "/directory/" + listing; }

}  // namespace

class PlaylistModel : public LibraryTest {
protected:
    void TearDown() override {
        MetadataItemPlaylist::setDestroyForSectionHook({});
        LibraryTest::TearDown();
    }

    // A playlist owned by the account (none for -1) whose entries are the items, or, with a
    // URI, a smart one with that one generator.
    void playlist(int id, int owner, const std::vector<int>& items, const std::string& uri = "", int parent = -1) {
        const bool smart = !uri.empty();
        const std::string title = "'List " + std::to_string(id) + "'";
        exec(
            "insert into metadata_items (id, parent_id, metadata_type, guid, title, title_sort, \"index\", absolute_index, duration, "
            "media_item_count) values (" +
            std::to_string(id) + "," + (parent == -1 ? "NULL" : std::to_string(parent)) + ",15,'pl" + std::to_string(id) + "'," + title +
            "," + title + "," + (smart ? "1" : "0") + ",10,77,9)");
        if (owner != -1)
            exec("insert into metadata_item_accounts (account_id, metadata_item_id) values (" + std::to_string(owner) + "," +
                 std::to_string(id) + ")");
        if (smart)
            exec("insert into play_queue_generators (playlist_id, uri, \"order\", created_at, updated_at) values (" + std::to_string(id) +
                 ",'" + uri + "',1000,'2015-01-01','2015-01-01')");
        for (std::size_t k = 0; k < items.size(); ++k)
            exec("insert into play_queue_generators (playlist_id, metadata_item_id, \"order\", created_at, updated_at) values (" +
                 std::to_string(id) + "," + std::to_string(items[k]) + "," + std::to_string(1000 * (k + 1)) +
                 ",'2015-01-01','2015-01-01')");
    }

    void folder(int id, int owner, int parent = -1) {
        exec("insert into metadata_items (id, parent_id, metadata_type, guid, title) values (" + std::to_string(id) + "," +
             (parent == -1 ? "NULL" : std::to_string(parent)) + ",16,'f" + std::to_string(id) + "','Folder " + std::to_string(id) +
             "'); insert into metadata_item_accounts (account_id, metadata_item_id) values (" + std::to_string(owner) + "," +
             std::to_string(id) + ")");
    }

    // A duration of zero is stored as NULL ("-").
    std::string countsOf(int id) {
        return query("select ifnull(duration, '-') || '/' || ifnull(media_item_count, '-') from metadata_items where id=" +
                     std::to_string(id));
    }

    void recount(int id) {
        Database db;
        std::shared_ptr<MetadataItem> item = MetadataItem::find(db, id);
        ASSERT_TRUE(item);
        MetadataItemPlaylist::updateDurationAndLeafCount(db, item);
    }
};

TEST_F(PlaylistModel, RecountsDurationAndEntries) {
    exec(kLibrary);
    const std::string music = sectionUri("music-uuid", "%2Flibrary%2Fsections%2F2%2Fall");
    playlist(10, 1, {1, 4, 99});  // two versions of the film, a track, an entry whose item is gone
    playlist(11, 1, {});
    playlist(12, 1, {}, music);
    playlist(13, -1, {}, music);  // no owner
    playlist(14, 1, {4}, music);  // two generators
    playlist(15, 1, {}, sectionUri("music-uuid", "%2Flibrary%2Fsections%2F2%2Fall%3Fsort%3DtitleSort%26limit%3D1"));
    for (int id : {10, 11, 12, 13, 14, 15}) recount(id);
    EXPECT_EQ(countsOf(10), "11580/2");
    EXPECT_EQ(countsOf(11), "-/0");
    EXPECT_EQ(countsOf(12), "380/2");  // 180 + 200.4 rounded
    EXPECT_EQ(countsOf(13), "77/9");
    EXPECT_EQ(countsOf(14), "77/9");
    EXPECT_EQ(countsOf(15), "180/1");  // the URI's limit holds
    // The stored duration is marked as seconds once recomputed.
    Database db;
    EXPECT_TRUE(MetadataItem::find(db, 10)->extra_data.has("pv", "durationInSeconds"));
    EXPECT_TRUE(MetadataItem::find(db, 11)->extra_data.has("pv", "durationInSeconds"));
    EXPECT_FALSE(MetadataItem::find(db, 13)->extra_data.has("pv", "durationInSeconds"));
}

// A smart playlist counts the items it lists, and each version of them once: a film split in two
// parts, or one whose audio matches the rule twice, is one entry of its one length.
TEST_F(PlaylistModel, SmartRecountCountsListedItemsOnce) {
    exec(kLibrary);
    exec(
        "insert into media_parts (media_item_id) select min(id) from media_items where metadata_item_id=1;"
        "insert into media_streams (media_part_id, stream_type_id, language) select id, 2, 'eng' from media_parts;"
        "insert into media_streams (media_part_id, stream_type_id, language) select id, 2, 'eng' from media_parts;");
    struct Case {
        std::string listing;
        std::string counts;
    };
    const Case cases[] = {
        {"%2Flibrary%2Fsections%2F1%2Fall", "11400/1"},
        {"%2Flibrary%2Fsections%2F1%2Fall%3FaudioLanguage%3Deng", "11400/1"},
        {"%2Flibrary%2Fsections%2F2%2Fall%3FaudioLanguage%3Deng", "380/2"},
    };
    int id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        playlist(id, 1, {}, sectionUri("films-uuid", c.listing));
        recount(id);
        EXPECT_EQ(countsOf(id), c.counts);
        Database db;
        MediaContainer listed;
        int type = -1;
        auto emitter = MetadataItemPlaylist::queryEmitterForURI(db, 1, sectionUri("films-uuid", c.listing), -1, &type);
        ASSERT_TRUE(emitter);
        MetadataItem::findByQuery(db, listed, type, emitter->getWhere(), emitter->getOrderBy(), 1, true, emitter->getLimit(), "");
        EXPECT_EQ(std::to_string(listed.children.size()), c.counts.substr(c.counts.find('/') + 1));
        ++id;
    }
}

// A GET of a playlist recounts the row it read before: an edit landing after that read (a new
// title, an entry added) must survive the recount's save, and the answer shows the new count.
TEST_F(PlaylistModel, RecountKeepsAnEditMadeSinceThePlaylistWasRead) {
    exec(kLibrary);
    playlist(10, 1, {1});
    Database db;
    std::shared_ptr<MetadataItem> shown = MetadataItem::find(db, 10);
    ASSERT_TRUE(shown);
    exec(
        "update metadata_items set title='Renamed' where id=10;"
        "insert into play_queue_generators (playlist_id, metadata_item_id, \"order\", created_at, updated_at) values "
        "(10,4,2000,'2015-01-01','2015-01-01')");
    MetadataItemPlaylist::updateDurationAndLeafCount(db, shown);
    EXPECT_EQ(query("select title from metadata_items where id=10"), "Renamed");
    EXPECT_EQ(countsOf(10), "11580/2");
    EXPECT_EQ(shown->media_item_count, 2);
    EXPECT_EQ(shown->duration, 11580);
}

// The playlist's cover is addressed by its updated time, so a view that finds the counts as they
// were leaves the row alone: a new address on every view had the server draw and keep another
// cover each time, and the app fetch it again. A count that moved still moves the address.
TEST_F(PlaylistModel, ARecountThatChangesNothingKeepsTheCoverAddress) {
    exec(kLibrary);
    playlist(10, 1, {1, 4});
    recount(10);
    const std::string settled = "update metadata_items set updated_at='2015-01-01 00:00:00', changed_at=5 where id=10";
    exec(settled);
    const std::string stamps = "select updated_at || '/' || changed_at from metadata_items where id=10";
    recount(10);
    EXPECT_EQ(query(stamps), "2015-01-01 00:00:00/5");
    // An entry added since, or a duration never marked as seconds, is written with a new time.
    exec(
        "insert into play_queue_generators (playlist_id, metadata_item_id, \"order\", created_at, updated_at) values "
        "(10,5,3000,'2015-01-01','2015-01-01')");
    recount(10);
    EXPECT_EQ(countsOf(10), "11780/3");
    EXPECT_NE(query(stamps), "2015-01-01 00:00:00/5");
    exec(settled + "; update metadata_items set extra_data='' where id=10");
    recount(10);
    EXPECT_NE(query(stamps), "2015-01-01 00:00:00/5");
    Database db;
    EXPECT_TRUE(MetadataItem::find(db, 10)->extra_data.has("pv", "durationInSeconds"));
}

TEST_F(PlaylistModel, LibraryUrisBecomeSectionQueries) {
    exec(kLibrary);
    struct Case {
        std::string uri;
        int type;  // asked for
        bool accepted;
        int resultType;
    };
    const Case cases[] = {
        {"LIBRARY://music-uuid/directory/%2Flibrary%2Fsections%2F2%2Fall%3Ftype%3D9", -1, true, 10},
        {"library://x/directory//library/sections/2/all", -1, true, 10},
        {"library://x/directory/%2Flibrary%2Fsections%2F2%2Fall%3Ftype%3D10", 9, true, 9},  // the caller's type wins
        {"library://x/directory/%2Flibrary%2F%2Fsections%2F1%2Fall%2F", -1, true, 1},       // repeated and trailing slashes
        {"library://x/Directory/%2Flibrary%2Fsections%2F2%2Fall", -1, false, -1},
        {"library://x/directory/%2Flibrary%2Fsections%2F2", -1, false, -1},
        {"library://x/directory/%2Flibrary%2Fsections%2F2%2Fall%2Fmore", -1, false, -1},
        {"library://x/directory/%2Flibrary%2Fsections%2F2%2FrecentlyAdded", -1, false, -1},  // another listing
        {"librar://x/directory/%2Flibrary%2Fsections%2F2%2Fall", -1, false, -1},
        {"libraryx://x/directory/%2Flibrary%2Fsections%2F2%2Fall", -1, false, -1},
        {"library://x/directory/%2Flibrary%2Fsections%2F9%2Fall", -1, false, -1},  // unknown section
        {"library://x/directory/%2Flibrary%2Fsections%2Fabc%2Fall", -1, false, -1},
        {"not a uri", -1, false, -1},
    };
    Database db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        int resultType = 0;
        std::shared_ptr<Query> query = MetadataItemPlaylist::queryForLibraryURI(db, 1, c.uri, c.type, resultType);
        EXPECT_EQ(query != nullptr, c.accepted);
        EXPECT_EQ(resultType, c.resultType);
        if (query) {
            EXPECT_EQ(query->type, c.resultType);
        }
        EXPECT_EQ(MetadataItemPlaylist::queryEmitterForURI(db, 1, c.uri, c.type) != nullptr, c.accepted);
    }
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Unknown section 9."), 2u);
}

TEST_F(PlaylistModel, ListsTheAccountsPlaylistsByTheRequestsFilters) {
    exec(kLibrary);
    folder(20, 1);
    playlist(21, 1, {4});
    playlist(22, 1, {}, sectionUri("music-uuid", "%2Flibrary%2Fsections%2F2%2Fall"));
    playlist(23, 1, {1}, "", 20);  // inside the folder
    playlist(24, 2, {5});          // another account's
    exec("update metadata_items set absolute_index=1 where id=21");
    struct Case {
        std::map<std::string, std::string> parameters;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {{}, {"Folder 20", "List 21", "List 22"}},
        {{{"type", "15"}}, {"List 21", "List 22", "List 23"}},
        {{{"playlistType", "video"}}, {"List 21"}},
        {{{"playlistType", "Audio"}}, {}},
        {{{"smart", "1"}}, {"List 22"}},
        {{{"parent", "20"}}, {"List 23"}},
        {{{"type", "15"}, {"sort", "titleSort:desc"}, {"limit", "2"}}, {"List 23", "List 22"}},
    };
    Database db;
    for (const Case& c : cases) {
        LibraryRequest request;
        request.accountID = 1;
        request.parameters = c.parameters;
        MediaContainer container;
        MetadataItemPlaylist::addPlaylists(db, request, container);
        std::vector<std::string> titles;
        for (const auto& child : container.children) titles.push_back(std::static_pointer_cast<MetadataItem>(child)->title);
        if (c.parameters.count("sort") == 0) std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, c.titles) << ::testing::PrintToString(c.parameters);
    }
    LibraryRequest guest;
    guest.accountID = 2;
    MediaContainer container;
    MetadataItemPlaylist::addPlaylists(db, guest, container);
    ASSERT_EQ(container.children.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<MetadataItem>(container.children[0])->id, 24);
}

TEST_F(PlaylistModel, DestroyingAFolderTakesEverythingInside) {
    exec(kLibrary);
    folder(30, 1);
    playlist(31, 1, {4}, "", 30);
    folder(32, 1, 30);
    playlist(33, 1, {5}, "", 32);
    playlist(34, 1, {}, sectionUri("music-uuid", "%2Flibrary%2Fsections%2F2%2Fall"), 32);
    playlist(35, 1, {4});  // outside, stays
    exec(
        "insert into metadata_item_settings (account_id, guid, view_count) values (1,'pl31',1),(1,'pl35',2);"
        "insert into metadata_item_views (account_id, guid, metadata_type, title) values (1,'pl33',15,'x'),(1,'pl35',15,'y')");
    Database db;
    MetadataItemPlaylist::destroy(db, MetadataItem::find(db, 30));
    EXPECT_EQ(query("select group_concat(id) from metadata_items where metadata_type in (15,16)"), "35");
    EXPECT_EQ(query("select group_concat(distinct playlist_id) from play_queue_generators"), "35");
    EXPECT_EQ(query("select group_concat(guid) from metadata_item_settings"), "pl35");
    EXPECT_EQ(query("select group_concat(guid) from metadata_item_views"), "pl35");
    EXPECT_EQ(query("select group_concat(metadata_item_id) from metadata_item_accounts"), "35");
}

TEST_F(PlaylistModel, DeletingASectionRemovesThePlaylistsThatDependOnIt) {
    exec(kLibrary);
    MetadataItemPlaylist::installSectionCleanup();
    playlist(40, 1, {}, sectionUri("music-uuid", "%2Flibrary%2Fsections%2F2%2Fall"));
    playlist(41, 1, {}, sectionUri("music-uuie", "%2Flibrary%2Fsections%2F3%2Fall"));    // differs in the last character
    playlist(42, 1, {}, sectionUri("music-uuid-2", "%2Flibrary%2Fsections%2F3%2Fall"));  // a longer uuid
    playlist(43, 1, {4, 5});                                                             // all in the section
    playlist(44, 1, {4, 8});                                                             // one entry elsewhere
    playlist(45, 1, {});
    exec("update metadata_items set media_item_count=0 where id=45");
    Database db;
    LibrarySection::destroy(db, 2);
    EXPECT_EQ(query("select group_concat(id) from metadata_items where metadata_type=15 order by id"), "41,42,44,45");
    EXPECT_EQ(countsOf(44), "60/1");
    EXPECT_EQ(query("select count(*) from play_queue_generators where playlist_id in (40,43)"), "0");
}

}  // namespace vorn::test
