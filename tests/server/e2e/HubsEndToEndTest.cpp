// The /hubs routes of the real program over the mixed fixture library: home, section, popular,
// related and post-play hubs, in XML and JSON, and the answers to paths and ids it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryJson.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

const std::string kOwner = "X-Vorn-Account-ID: 1";

class Hubs : public LibraryServerSuite<Hubs> {
protected:
    static std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        char* error = nullptr;
        EXPECT_EQ(sqlite3_open(server_->fixture().file().c_str(), &db), SQLITE_OK);
        // The server may hold the write lock for a moment after it starts.
        sqlite3_busy_timeout(db, 10000);
        const int rc = sqlite3_exec(
            db, sql.c_str(),
            [](void* target, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(target)->push_back(values[0] ? values[0] : "");
                return 0;
            },
            &out, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        return out;
    }
    static std::string first(const std::string& sql) {
        auto all = column(sql);
        return all.empty() ? "" : all.front();
    }
    static std::string localNow(long offsetSeconds = 0) {
        const std::time_t at = std::time(nullptr) + offsetSeconds;
        std::tm local{};
        localtime_r(&at, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return text;
    }

    static XmlAnswer getXml(const std::string& target, std::vector<std::string> headers = {}) {
        headers.push_back(kOwner);
        LibraryReply reply = server_->get(target, headers);
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body);
    }

    // Every hub of an answer is consistent with itself: size, children and hubKey agree, it shows
    // at most count items, and its key (when it has one) lies under the expected path. Section
    // answers (distinct) never repeat a hub's items.
    static void expectWellFormedHubs(const XmlAnswer& answer, std::size_t count, const std::string& keyStart, bool distinct) {
        const std::size_t hubs = answer.count("/MediaContainer/Hub");
        std::set<std::string> itemSets;
        for (std::size_t i = 1; i <= hubs; ++i) {
            const std::string hub = "/MediaContainer/Hub[" + std::to_string(i) + "]";
            const std::string id = answer.value(hub + "/@hubIdentifier");
            const std::vector<std::string> keys = answer.values(hub + "/*/@ratingKey");
            EXPECT_EQ(answer.value(hub + "/@size"), std::to_string(keys.size())) << id;
            EXPECT_LE(keys.size(), count) << id;
            std::string hubKey = "/library/metadata/";
            for (std::size_t k = 0; k < keys.size(); ++k) hubKey += (k ? "," : "") + keys[k];
            EXPECT_EQ(answer.value(hub + "/@hubKey"), hubKey) << id;
            const std::string key = answer.value(hub + "/@key");
            if (!key.empty()) {
                EXPECT_EQ(key.rfind(keyStart, 0), 0u) << id << " " << key;
            }
            std::vector<std::string> sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            std::string signature;
            for (const auto& k : sorted) signature += k + "-";
            if (distinct) {
                EXPECT_TRUE(itemSets.insert(signature).second) << "a section repeats a hub's items: " << id;
            }
        }
    }
};

// A server of its own: its tests change what accounts have watched.
class SectionHubPicks : public LibraryServerSuite<SectionHubPicks> {
protected:
    static std::vector<std::string> hubIdentifiers(const std::string& target, const std::string& account) {
        LibraryReply reply = server_->get(target, {"X-Vorn-Account-ID: " + account});
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body).values("/MediaContainer/Hub/@hubIdentifier");
    }
};

}  // namespace

TEST_F(Hubs, HomeStartsWithTheFixedHubsAndOrdersRecentAdditionsNewestFirst) {
    const std::string photo = first("select id from metadata_items where metadata_type=13 order by id limit 1");
    const std::string film = first("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1");
    column("update metadata_items set added_at='" + localNow(-3600) + "' where id=" + photo);
    column("update metadata_items set added_at='" + localNow(-7200) + "' where id=" + film);

    XmlAnswer home = getXml("/hubs");
    ASSERT_TRUE(home.parsed());
    EXPECT_EQ(home.value("/MediaContainer/@allowSync"), "1");
    const std::vector<std::string> ids = home.values("/MediaContainer/Hub/@hubIdentifier");
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5),
              (std::vector<std::string>{"home.continue", "home.ondeck", "home.playlists", "home.photos.recent", "home.movies.recent"}));
    EXPECT_EQ(home.count("/MediaContainer/Hub[1]/@key"), 0u);
    EXPECT_EQ(home.value("/MediaContainer/Hub[2]/@key"), "/hubs/home/onDeck");
    EXPECT_EQ(home.value("/MediaContainer/Hub[4]/Photo[1]/@ratingKey"), photo);
    EXPECT_EQ(home.value("/MediaContainer/Hub[5]/Video[1]/@ratingKey"), film);
    expectWellFormedHubs(home, 6, "/", false);

    struct Case {
        const char* target;
        std::vector<std::string> header;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/hubs/?onlyTransient=1", {}, {"home.continue", "home.ondeck"}},
        {"/hubs?excludePlaylists=1&excludePhotos=1", {}, {"home.continue", "home.ondeck", "home.movies.recent"}},
        {"/hubs?onlyTransient=1", {"X-Vorn-Platform: Xbox One", "X-Vorn-Version: 1.0.0.9"}, {"home.ondeck"}},
        {"/hubs?onlyTransient=1", {"X-Vorn-Platform: Xbox One", "X-Vorn-Version: 1.0.1.0"}, {"home.continue", "home.ondeck"}},
    };
    for (const Case& c : cases) EXPECT_EQ(getXml(c.target, c.header).values("/MediaContainer/Hub/@hubIdentifier"), c.expected) << c.target;

    LibraryReply json = server_->get("/hubs?count=1", {kOwner, "Accept: application/json"});
    ASSERT_EQ(json.status, 200);
    nlohmann::json document = parseJson(json.body);
    ASSERT_FALSE(document.is_discarded()) << json.body;
    const nlohmann::json& photos = document["_children"][3];
    EXPECT_EQ(photos["_elementType"], "Hub");
    EXPECT_EQ(photos["hubIdentifier"], "home.photos.recent");
    EXPECT_EQ(photos["size"], 1);
    EXPECT_EQ(photos["key"], "/hubs/home/recentlyAdded?type=13");

    XmlAnswer recent = getXml("/hubs/home/recentlyAdded?type=13");
    EXPECT_EQ(recent.values("/MediaContainer/Photo/@ratingKey"), std::vector<std::string>{photo});
}

TEST_F(Hubs, OnDeckHubShowsCountOfTheOnDeckListAndSaysWhenThereIsMore) {
    column("update metadata_item_settings set last_viewed_at='" + localNow(-600) + "', updated_at='" + localNow(-600) +
           "' where account_id=1");
    const std::size_t listed = getXml("/hubs/home/onDeck").count("/MediaContainer/Video");
    EXPECT_LE(listed, 40u);
    for (int count : {1, 3}) {
        XmlAnswer home = getXml("/hubs?onlyTransient=1&count=" + std::to_string(count));
        EXPECT_EQ(home.value("/MediaContainer/Hub[@hubIdentifier='home.ondeck']/@size"),
                  std::to_string(std::min<std::size_t>(listed, static_cast<std::size_t>(count))));
        EXPECT_EQ(home.value("/MediaContainer/Hub[@hubIdentifier='home.ondeck']/@more"),
                  listed > static_cast<std::size_t>(count) ? "1" : "0");
        EXPECT_LE(home.count("/MediaContainer/Hub[@hubIdentifier='home.continue']/*"), 3u);
    }
}

TEST_F(Hubs, EverySectionTypeAnswersItsOwnHubs) {
    struct Case {
        int section;
        const char* area;
        std::vector<std::string> always;
    };
    const Case cases[] = {
        {1, "movie.", {}}, {2, "video.", {"video.recent"}}, {3, "tv.", {"tv.recentlyaired"}},
        {4, "music.", {}}, {5, "photo.", {"photo.recent"}},
    };
    for (const Case& c : cases) {
        const std::string path = "/hubs/sections/" + std::to_string(c.section);
        XmlAnswer answer = getXml(path + "?count=2");
        ASSERT_TRUE(answer.parsed()) << path;
        EXPECT_EQ(answer.value("/MediaContainer/@librarySectionID"), std::to_string(c.section));
        EXPECT_EQ(answer.value("/MediaContainer/@librarySectionUUID"), "fixture-section-" + std::to_string(c.section));
        const std::vector<std::string> ids = answer.values("/MediaContainer/Hub/@hubIdentifier");
        for (const std::string& id : ids) EXPECT_EQ(id.rfind(c.area, 0), 0u) << path << " " << id;
        for (const std::string& id : c.always) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << path << " lacks " << id;
        expectWellFormedHubs(answer, 2, "/library/sections/" + std::to_string(c.section) + "/", true);
        EXPECT_EQ(answer.value("/MediaContainer/Hub[@hubIdentifier='tv.ondeck']/@size"), "")
            << "one show section has no section on-deck hub";

        LibraryReply json = server_->get(path, {kOwner, "Accept: application/json"});
        ASSERT_EQ(json.status, 200);
        nlohmann::json document = parseJson(json.body);
        ASSERT_FALSE(document.is_discarded()) << json.body;
        for (const auto& child : document["_children"]) EXPECT_EQ(child["_elementType"], "Hub") << path;
    }
    // Four photos: two shown, more to follow.
    XmlAnswer photos = getXml("/hubs/sections/5?count=2");
    EXPECT_EQ(photos.value("/MediaContainer/Hub[@hubIdentifier='photo.recent']/@more"), "1");
    EXPECT_EQ(photos.value("/MediaContainer/Hub[@hubIdentifier='photo.recent']/@key"), "/library/sections/5/all?sort=addedAt:desc");

    EXPECT_EQ(getXml("/hubs/sections/4?onlyTransient=1").count("/MediaContainer/Hub"), 0u);
    EXPECT_EQ(getXml("/hubs/sections/5?onlyTransient=1").count("/MediaContainer/Hub"), 0u);
    for (const std::string& id : getXml("/hubs/sections/1?onlyTransient=1").values("/MediaContainer/Hub/@hubIdentifier"))
        EXPECT_TRUE(id == "movie.inprogress" || id == "movie.recentlyviewed") << id;
}

TEST_F(Hubs, PopularAlbumsFollowTheMonthsPlays) {
    // First albums of two artists, so that no artist's own album row repeats the pair.
    const std::vector<std::string> albums = column("select id from metadata_items where metadata_type=9 and `index`=1 order by id limit 2");
    ASSERT_EQ(albums.size(), 2u);
    auto play = [&](const std::string& album, int times) {
        const std::string guid = first("select guid from metadata_items where parent_id=" + album + " limit 1");
        for (int i = 0; i < times; ++i)
            column("insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, title, viewed_at) values (1, '" +
                   guid + "', 10, 4, 'Track', '" + localNow() + "')");
    };
    play(albums[1], 3);
    play(albums[0], 1);

    XmlAnswer month = getXml("/hubs/sections/4/popular?monthsAgo=0");
    EXPECT_EQ(month.values("/MediaContainer/Directory/@ratingKey"), (std::vector<std::string>{albums[1], albums[0]}));
    EXPECT_EQ(month.value("/MediaContainer/@librarySectionID"), "4");
    EXPECT_EQ(getXml("/hubs/sections/4/popular?monthsAgo=3").count("/MediaContainer/Directory"), 0u);

    // A random month never tries the current one before its eighth day.
    std::tm today{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &today);
    XmlAnswer section = getXml("/hubs/sections/4");
    const std::string hub = "/MediaContainer/Hub[@hubIdentifier='music.popular']";
    if (today.tm_mday >= 8) {
        EXPECT_EQ(section.value(hub + "/@key"), "/hubs/sections/4/popular?monthsAgo=0");
        EXPECT_EQ(section.value(hub + "/Directory[1]/@ratingKey"), albums[1]);
    } else {
        EXPECT_EQ(section.count(hub), 0u);
    }
}

TEST_F(Hubs, RelatedHubsLeaveTheItemOutAndAlsoComeWithTheItem) {
    const std::string film = first(
        "select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id join metadata_items on "
        "metadata_items.id=taggings.metadata_item_id where tags.tag_type=6 and metadata_items.library_section_id=1 order by 1 limit 1");
    ASSERT_FALSE(film.empty());
    XmlAnswer related = getXml("/hubs/metadata/" + film + "/related?count=2");
    const std::vector<std::string> ids = related.values("/MediaContainer/Hub/@hubIdentifier");
    ASSERT_FALSE(ids.empty()) << "films of the fixture share genres and actors";
    EXPECT_EQ(related.value("/MediaContainer/@librarySectionID"), "1");
    expectWellFormedHubs(related, 2, "/library/sections/1/all?", false);
    EXPECT_EQ(related.count("/MediaContainer/Hub/Video[@ratingKey='" + film + "']"), 0u);
    for (const std::string& id : ids) EXPECT_EQ(id.rfind("movie.same.", 0), 0u) << id;
    const std::string director = "/MediaContainer/Hub[@hubIdentifier='movie.same.director']/@key";
    if (related.count(director)) {
        EXPECT_NE(related.value(director).find("&id!=" + film), std::string::npos);
    }

    XmlAnswer item = getXml("/library/metadata/" + film + "?includeRelated=1&includeRelatedCount=2");
    EXPECT_EQ(item.values("/MediaContainer/Video/Related/Hub/@hubIdentifier"), ids);
    EXPECT_EQ(item.values("/MediaContainer/Video/Related/Hub/@hubKey"), related.values("/MediaContainer/Hub/@hubKey"));
}

TEST_F(Hubs, PostPlayAndItemHubs) {
    const std::string trailerOnly = first(
        "select metadata_item_id from metadata_relations group by metadata_item_id having max(relation_type)=1 and "
        "min(relation_type)=1 limit 1");
    ASSERT_FALSE(trailerOnly.empty());
    XmlAnswer postPlay = getXml("/hubs/metadata/" + trailerOnly + "/postplay");
    EXPECT_EQ(postPlay.count("/MediaContainer/Hub"), 0u) << "a trailer is not an extra to show after the film";
    EXPECT_EQ(postPlay.value("/MediaContainer/@allowSync"), "0");
    EXPECT_EQ(getXml("/hubs/metadata/999999/postplay").value("/MediaContainer/@allowSync"), "0");

    const std::string artist = first("select id from metadata_items where metadata_type=8 order by id limit 1");
    XmlAnswer page = getXml("/hubs/metadata/" + artist + "?count=1");
    const std::string albums = "/MediaContainer/Hub[@hubIdentifier='artist.albums']";
    EXPECT_EQ(page.value(albums + "/@size"), "1");
    EXPECT_EQ(page.value(albums + "/@more"), "1");
    EXPECT_EQ(page.value(albums + "/@key"), "/library/sections/4/all?artist.id=" + artist + "&type=9&sort=year:desc");
}

TEST_F(Hubs, RoutesAnswerByPathMethodAndId) {
    struct Case {
        const char* method;
        const char* target;
        long status;
    };
    const Case cases[] = {
        {"GET", "/hubs/", 200},
        {"HEAD", "/hubs", 200},
        {"GET", "/hubs/home", 404},
        {"POST", "/hubs", 404},
        {"DELETE", "/hubs/sections/1", 404},
        {"GET", "/hubs/sections/999", 404},
        {"GET", "/hubs/sections/999/popular", 200},
        {"GET", "/hubs/sections/1/extras", 200},
        {"GET", "/hubs/sections/abc", 400},
        {"GET", "/hubs/sections/abc/popular", 400},
        {"GET", "/hubs/metadata/x/related", 400},
        {"GET", "/hubs/metadata/12x", 400},
        {"GET", "/hubs/metadata/999999", 200},
        // Filters the client adds to the home lists are read like a listing's.
        {"GET", "/hubs?year=abc", 400},
        {"GET", "/hubs/home/onDeck?year=abc", 400},
        {"GET", "/hubs/home/recentlyAdded?type=1&year=abc", 400},
        // The episodes on deck are found with their ancestors and watch state only.
        {"GET", "/hubs?year=2001", 200},
        {"GET", "/hubs?mediaHeight=1", 400},
        {"GET", "/hubs/home/onDeck?audioLanguage=en", 400},
        {"GET", "/hubs/home/onDeck?tagType=1", 400},
        // Recent additions of every section are listed with the joins of their type.
        {"GET", "/hubs/home/recentlyAdded?type=1&mediaHeight=1", 200},
        {"GET", "/hubs/home/recentlyAdded?type=1&tagType=1", 400},
        {"GET", "/hubs/home/recentlyAdded?type=2&mediaHeight=1", 200},  // episodes
        {"GET", "/hubs/home/recentlyAdded?type=8&mediaHeight=1", 400},  // albums
    };
    for (const Case& c : cases) EXPECT_EQ(server_->request(c.method, c.target, {kOwner}).status, c.status) << c.method << " " << c.target;
    XmlAnswer extras = getXml("/hubs/sections/1/extras");
    EXPECT_EQ(extras.count("/MediaContainer/*"), 0u);
    EXPECT_EQ(extras.value("/MediaContainer/@allowSync"), "1");
    EXPECT_EQ(getXml("/hubs/sections/999/popular").count("/MediaContainer/*"), 0u);
}

// The home row of recent playlists holds those the account played within the last week.
TEST_F(Hubs, RecentPlaylistsAreThosePlayedInTheLastWeek) {
    const std::string recent = first("select guid from metadata_items where title='Playlist 1'");
    const std::string older = first("select guid from metadata_items where title='Playlist 2'");
    ASSERT_NE(recent, "");
    ASSERT_NE(older, "");
    column("delete from metadata_item_settings where guid in ('" + recent + "','" + older + "')");
    column("insert into metadata_item_settings (account_id, guid, view_count, last_viewed_at, created_at, updated_at) values (1,'" +
           recent + "',1,'" + localNow(-2 * 86400) + "','2015-01-01','2015-01-01'),(1,'" + older + "',1,'" + localNow(-10 * 86400) +
           "','2015-01-01','2015-01-01')");
    EXPECT_EQ(getXml("/hubs").values("/MediaContainer/Hub[@hubIdentifier='home.playlists']/Playlist/@title"),
              std::vector<std::string>{"Playlist 1"});
}

// The genre, director and actor rows of a film section pick among the tags of films the asking
// account has not seen: the owner has watched every film, the guest none.
TEST_F(SectionHubPicks, GenreAndPeopleRowsFollowTheAskingAccountsWatching) {
    ASSERT_EQ(execSql(server_->fixture().file(), "update metadata_items set rating=8 where library_section_id=1 and metadata_type=1"), "");
    const std::string films =
        querySql(server_->fixture().file(), "select group_concat(id) from metadata_items where library_section_id=1 and metadata_type=1");
    std::vector<std::string> ids;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = films.find(',', at);
        ids.push_back(films.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? comma : comma + 1;
    }
    ASSERT_GE(ids.size(), 2u) << films;
    for (const std::string& film : ids)
        ASSERT_EQ(server_->get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + film, {"X-Vorn-Account-ID: 1"}).status, 200);

    auto has = [](const std::vector<std::string>& hubs, const char* id) { return std::find(hubs.begin(), hubs.end(), id) != hubs.end(); };
    // The rows are drawn at random: every draw must hold.
    for (int draw = 0; draw < 6; ++draw) {
        const std::vector<std::string> guest = hubIdentifiers("/hubs/sections/1", "2");
        EXPECT_TRUE(has(guest, "movie.genre")) << "draw " << draw;
        EXPECT_TRUE(has(guest, "movie.director") || has(guest, "movie.actor")) << "draw " << draw;
        const std::vector<std::string> owner = hubIdentifiers("/hubs/sections/1", "1");
        for (const char* unwatched : {"movie.genre", "movie.director", "movie.actor", "movie.topunwatched"})
            EXPECT_FALSE(has(owner, unwatched)) << unwatched << " for an account that has seen every film";
    }
}

// A label the user played last is the only one to pick: its row is there and its key opens that
// album, whatever characters the label holds. A track of another artist's album played once
// keeps the most played row from showing the same single album, which would hide the label's.
TEST_F(SectionHubPicks, ALabelRowOpensItsAlbumsWhateverTheLabelHolds) {
    const std::string file = server_->fixture().file();
    const std::string album =
        querySql(file, "select id from metadata_items where library_section_id=4 and metadata_type=9 order by id limit 1");
    const std::string other = querySql(file,
                                       "select min(tracks.id) from metadata_items as tracks join metadata_items as albums on "
                                       "albums.id=tracks.parent_id where albums.parent_id!=(select parent_id from metadata_items "
                                       "where id=" +
                                           album + ") and albums.metadata_type=9");
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(server_->get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + other, {"X-Vorn-Account-ID: 1"}).status, 200);
    // An album counts as played once all its tracks are.
    const std::string tracks = querySql(file, "select group_concat(id) from metadata_items where parent_id=" + album);
    ASSERT_FALSE(tracks.empty());
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = tracks.find(',', at);
        const std::string track = tracks.substr(at, comma == std::string::npos ? comma : comma - at);
        at = comma == std::string::npos ? comma : comma + 1;
        ASSERT_EQ(server_->get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + track, {"X-Vorn-Account-ID: 1"}).status, 200);
    }
    for (const char* label : {"Plain Label", "Under_Score Records", "100% Vinyl", "Ünïcode & \"Quotes\""}) {
        std::string quoted = label;
        ASSERT_EQ(execSql(file, "update metadata_items set studio=NULL where library_section_id=4; update metadata_items set studio='" +
                                    quoted + "' where id=" + album),
                  "");
        LibraryReply reply = server_->get("/hubs/sections/4", {"X-Vorn-Account-ID: 1"});
        ASSERT_EQ(reply.status, 200);
        XmlAnswer hubs(reply.body);
        const std::string row = "/MediaContainer/Hub[@hubIdentifier='music.recent.label']";
        EXPECT_EQ(hubs.values(row + "/Directory/@ratingKey"), std::vector<std::string>{album}) << label;
        const std::string key = hubs.value(row + "/@key");
        if (key.empty()) continue;
        EXPECT_EQ(XmlAnswer(server_->get(key, {"X-Vorn-Account-ID: 1"}).body).values("/MediaContainer/Directory/@ratingKey"),
                  std::vector<std::string>{album})
            << label << " " << key;
    }
}

// The same song on two albums is one entry of an artist's popular tracks: the version that the
// most people rated, placed by that count, whichever album it is on.
TEST_F(SectionHubPicks, PopularTracksShowEachSongByItsMostPopularVersion) {
    const std::string file = server_->fixture().file();
    const std::string artist = querySql(file,
                                        "select albums.parent_id from metadata_items as albums join metadata_items as tracks on "
                                        "tracks.parent_id=albums.id where albums.metadata_type=9 group by albums.parent_id having "
                                        "count(distinct albums.id)>=2 and count(distinct tracks.title)>=3 order by 1 limit 1");
    ASSERT_FALSE(artist.empty());
    const std::string byArtist =
        "from metadata_items as tracks join metadata_items as albums on albums.id=tracks.parent_id where "
        "albums.parent_id=" +
        artist + " and tracks.metadata_type=10";
    // Each title's versions get counts that alternate between the albums, so that no one album
    // (nor the first or the last row of a title) holds every title's most popular version.
    ASSERT_EQ(execSql(file,
                      "update metadata_items set rating_count=null where metadata_type=10; "
                      "update metadata_items set rating_count=(select case when (rank + titleRank) % 2 = 0 then 900 - 100 * "
                      "titleRank else 100 + 10 * titleRank end from (select tracks.id as id, dense_rank() over (order by "
                      "tracks.parent_id) as rank, dense_rank() over (order by lower(tracks.title)) as titleRank " +
                          byArtist + ") as ranked where ranked.id=metadata_items.id) where id in (select tracks.id " + byArtist + ")"),
              "");
    const std::string expected = querySql(file,
                                          "select group_concat(id) from (select tracks.id as id, tracks.rating_count as popularity, "
                                          "row_number() over (partition by lower(tracks.title) order by tracks.rating_count desc) as "
                                          "place " +
                                              byArtist + " order by popularity desc) where place=1");
    ASSERT_FALSE(expected.empty());

    // The same listing as a play queue's source, its path escaped once inside the URI and again
    // as the URI's parameter.
    const std::string listing = "%252Flibrary%252Fsections%252F4%252Fall%253Fartist.id%253D" + artist +
                                "%2526type%253D10%2526sort%253DratingCount%253Adesc%2526group%253Dtitle";
    struct Case {
        const char* method;
        std::string target;
        std::string tracks;
    };
    const Case cases[] = {
        {"GET", "/hubs/metadata/" + artist, "/MediaContainer/Hub[@hubIdentifier='artist.mostpopulartracks']/Track/@ratingKey"},
        {"GET", "/library/metadata/" + artist + "?includePopularLeaves=1", "/MediaContainer/Directory/PopularLeaves/Track/@ratingKey"},
        {"GET", "/library/sections/4/all?artist.id=" + artist + "&type=10&sort=ratingCount:desc&group=title",
         "/MediaContainer/Track/@ratingKey"},
        {"POST", "/playQueues?type=audio&uri=library%3A%2F%2Ffixture%2Fdirectory%2F" + listing, "/MediaContainer/Track/@ratingKey"},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->request(c.method, c.target, {"X-Vorn-Account-ID: 1", "X-Vorn-Client-Identifier: popular-tracks"});
        ASSERT_EQ(reply.status, 200) << c.target;
        std::string shown;
        for (const std::string& key : XmlAnswer(reply.body).values(c.tracks)) shown += (shown.empty() ? "" : ",") + key;
        EXPECT_EQ(shown, expected) << c.target;
    }
}
