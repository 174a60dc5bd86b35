// The /library/metadata routes of the real program over the mixed fixture library.
#include <gtest/gtest.h>

#include "tests/server/e2e/E2eSupport.h"
#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryJson.h"

using namespace vorn::test;

namespace {

class LibraryMetadata : public LibraryServerSuite<LibraryMetadata> {
protected:
    // The first column of every row, read from the fixture's database file.
    static std::vector<std::string> column(const std::string& sql) { return readFirstColumn(server_->fixture().file(), sql); }
    static std::string first(const std::string& sql) {
        auto all = column(sql);
        return all.empty() ? "" : all.front();
    }
};

}  // namespace

TEST_F(LibraryMetadata, OneItemCarriesItsMediaPartsStreamsAndTagsInXmlAndJson) {
    const std::string film = first(
        "select metadata_items.id from metadata_items join media_items on media_items.metadata_item_id=metadata_items.id "
        "where metadata_type=1 and metadata_items.library_section_id=1 order by metadata_items.id limit 1");
    ASSERT_FALSE(film.empty());
    const std::string parts = first(
        "select count(*) from media_parts join media_items on media_items.id=media_parts.media_item_id "
        "where media_items.metadata_item_id=" +
        film);
    const std::string streams = first(
        "select count(*) from media_streams join media_items on media_items.id=media_streams.media_item_id "
        "where media_items.metadata_item_id=" +
        film);

    LibraryReply xml = server_->get("/library/metadata/" + film + "?checkFiles=1");
    ASSERT_EQ(xml.status, 200) << xml.body;
    XmlAnswer answer(xml.body);
    ASSERT_TRUE(answer.parsed()) << xml.body;
    EXPECT_EQ(answer.value("/MediaContainer/@librarySectionID"), "1");
    EXPECT_EQ(answer.value("/MediaContainer/@allowSync"), "1");
    EXPECT_EQ(answer.value("/MediaContainer/Video/@ratingKey"), film);
    EXPECT_EQ(answer.count("/MediaContainer/Video/Media"), 1u);
    EXPECT_EQ(std::to_string(answer.count("/MediaContainer/Video/Media/Part")), parts);
    EXPECT_EQ(std::to_string(answer.count("/MediaContainer/Video/Media/Part/Stream")), streams);
    EXPECT_EQ(answer.value("/MediaContainer/Video/Media/Part/@exists"), "1");
    EXPECT_EQ(answer.value("/MediaContainer/Video/Media/Part/@accessible"), "1");
    EXPECT_FALSE(answer.value("/MediaContainer/Video/Media/@videoResolution").empty());
    const std::string genres = first(
        "select count(*) from taggings join tags on tags.id=taggings.tag_id where tag_type=1 and "
        "taggings.metadata_item_id=" +
        film);
    EXPECT_EQ(std::to_string(answer.count("/MediaContainer/Video/Genre")), genres);
    EXPECT_EQ(answer.count("/MediaContainer/Video/Media/following-sibling::Genre"), answer.count("/MediaContainer/Video/Genre"));

    LibraryReply json = server_->get("/library/metadata/" + film, {"Accept: application/json"});
    ASSERT_EQ(json.status, 200);
    nlohmann::json document = parseJson(json.body);
    ASSERT_FALSE(document.is_discarded()) << json.body;
    const nlohmann::json& video = document["_children"][0];
    EXPECT_EQ(video["_elementType"], "Video");
    EXPECT_EQ(video["ratingKey"], std::stoi(film));
    EXPECT_EQ(video["_children"][0]["_elementType"], "Media");
}

TEST_F(LibraryMetadata, ItemListsAndBadIds) {
    const std::vector<std::string> films =
        column("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 3");
    ASSERT_EQ(films.size(), 3u);
    XmlAnswer list(server_->get("/library/metadata/" + films[2] + "," + films[0] + ",," + films[1] + ",999999").body);
    EXPECT_EQ(list.values("/MediaContainer/*/@ratingKey"), films);

    struct Case {
        std::string target;
        long status;
    } const cases[] = {
        {"/library/metadata/" + films[0] + ",x", 400},
        {"/library/metadata/abc", 400},
        {"/library/metadata/12abc/children", 400},
        {"/library/metadata/99999999999", 400},
        {"/library/metadata/999999", 404},
        {"/library/metadata/999999/children", 403},
        {"/library/metadata/999999/extras", 404},
        {"/library/metadata/999999/allLeaves", 403},
        {"/library/metadata/" + films[0] + "/similar", 200},
        {"/library/metadata/" + films[0] + "/posters", 200},
        {"/library/metadata/" + films[0] + "/whatever", 200},
        {"/library/metadata/" + films[0] + "/unmatch", 405},
    };
    for (const Case& c : cases) EXPECT_EQ(server_->get(c.target).status, c.status) << c.target;
    // Albums, tracks and photos are listed through the client's filters, which it may write wrongly.
    const std::string artist = first("select id from metadata_items where metadata_type=8 order by id limit 1");
    const std::string album = first("select id from metadata_items where metadata_type=9 order by id limit 1");
    const std::string photoAlbum = first("select id from metadata_items where metadata_type=14 order by id limit 1");
    for (const std::string& parent : {artist, album, photoAlbum}) {
        EXPECT_EQ(server_->get("/library/metadata/" + parent + "/children?year=abc").status, 400) << parent;
        EXPECT_EQ(server_->get("/library/metadata/" + parent + "/children?noSuchField=1").status, 400) << parent;
        EXPECT_EQ(server_->get("/library/metadata/" + parent + "/children").status, 200) << parent;
    }
    const std::string episode = first("select id from metadata_items where metadata_type=4 limit 1");
    EXPECT_EQ(server_->get("/library/metadata/" + episode + "/similar").status, 404);
}

TEST_F(LibraryMetadata, ShowChildrenWithAllEpisodesOnDeckAndLeaves) {
    const std::string show = first(
        "select shows.id from metadata_items as shows where metadata_type=2 and "
        "(select count(*) from metadata_items as seasons where seasons.parent_id=shows.id)>=2 order by id limit 1");
    ASSERT_FALSE(show.empty());
    const std::vector<std::string> seasons = column("select id from metadata_items where parent_id=" + show + " order by \"index\"");
    const std::string leaves =
        first("select count(*) from metadata_items as e join metadata_items as s on s.id=e.parent_id where s.parent_id=" + show);

    XmlAnswer children(server_->get("/library/metadata/" + show + "/children").body);
    EXPECT_EQ(children.value("/MediaContainer/Directory[1]/@key"), "/library/metadata/" + show + "/allLeaves");
    EXPECT_EQ(children.value("/MediaContainer/Directory[1]/@title"), "All episodes");
    EXPECT_EQ(children.value("/MediaContainer/Directory[1]/@leafCount"), leaves);
    EXPECT_EQ(children.values("/MediaContainer/Directory[position()>1]/@ratingKey"), seasons);
    EXPECT_EQ(children.value("/MediaContainer/@key"), show);
    EXPECT_EQ(children.value("/MediaContainer/@librarySectionID"), "3");
    XmlAnswer without(server_->get("/library/metadata/" + show + "/children?excludeAllLeaves=1").body);
    EXPECT_EQ(without.values("/MediaContainer/Directory/@ratingKey"), seasons);

    XmlAnswer all(server_->get("/library/metadata/" + show + "/allLeaves").body);
    EXPECT_EQ(std::to_string(all.count("/MediaContainer/Video")), leaves);
    EXPECT_EQ(all.value("/MediaContainer/@mixedParents"), "1");
    EXPECT_EQ(all.value("/MediaContainer/@viewGroup"), "episode");

    XmlAnswer item(server_->get("/library/metadata/" + show + "?includeOnDeck=1&includeExtras=1").body);
    EXPECT_EQ(item.count("/MediaContainer/Directory/OnDeck/Video"), 1u);
    EXPECT_EQ(item.value("/MediaContainer/Directory/Extras/@size"), "0");
    XmlAnswer plain(server_->get("/library/metadata/" + show).body);
    EXPECT_EQ(plain.count("/MediaContainer/Directory/OnDeck"), 0u);
}

TEST_F(LibraryMetadata, AlbumTracksArePagedInTheDatabase) {
    const std::string album = first(
        "select albums.id from metadata_items as albums where metadata_type=9 and "
        "(select count(*) from metadata_items as t where t.parent_id=albums.id)>=3 order by id limit 1");
    ASSERT_FALSE(album.empty());
    const std::vector<std::string> tracks = column("select id from metadata_items where parent_id=" + album + " order by \"index\", id");
    LibraryReply reply =
        server_->get("/library/metadata/" + album + "/children", {"X-Vorn-Container-Start: 1", "X-Vorn-Container-Size: 2"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("X-Vorn-Container-Total-Size"), std::to_string(tracks.size()));
    XmlAnswer page(reply.body);
    EXPECT_EQ(page.value("/MediaContainer/@totalSize"), std::to_string(tracks.size()));
    EXPECT_EQ(page.values("/MediaContainer/Track/@ratingKey"), (std::vector<std::string>{tracks[1], tracks[2]}));
}

TEST_F(LibraryMetadata, ExtrasOfAFilm) {
    const std::string film = first("select metadata_item_id from metadata_relations order by metadata_item_id limit 1");
    ASSERT_FALSE(film.empty());
    const std::vector<std::string> extras =
        column("select related_metadata_item_id from metadata_relations where metadata_item_id=" + film + " order by id");
    XmlAnswer list(server_->get("/library/metadata/" + film + "/extras").body);
    EXPECT_EQ(list.count("/MediaContainer/*"), extras.size());
    XmlAnswer item(server_->get("/library/metadata/" + film + "?includeExtras=1").body);
    EXPECT_EQ(item.value("/MediaContainer/*/Extras/@size"), std::to_string(extras.size()));
    EXPECT_EQ(item.count("/MediaContainer/*/Extras/*"), extras.size());
}

TEST_F(LibraryMetadata, PopularTracksOnlyForArtistsAndListsNeverNest) {
    const std::string artist = first("select id from metadata_items where metadata_type=8 order by id limit 1");
    const std::string album = first("select id from metadata_items where metadata_type=9 order by id limit 1");
    ASSERT_FALSE(artist.empty());
    XmlAnswer popular(server_->get("/library/metadata/" + artist + "?includePopularLeaves=1").body);
    const std::string key = popular.value("/MediaContainer/Directory/PopularLeaves/@key");
    EXPECT_EQ(key.rfind("/library/sections/4/all?", 0), 0u) << key;
    EXPECT_NE(key.find("limit=100"), std::string::npos) << key;
    XmlAnswer onAlbum(server_->get("/library/metadata/" + album + "?includePopularLeaves=1").body);
    EXPECT_EQ(onAlbum.count("//PopularLeaves"), 0u);

    // The extras of a film are written once, without extras of their own.
    const std::string film = first("select metadata_item_id from metadata_relations order by metadata_item_id limit 1");
    XmlAnswer extras(server_->get("/library/metadata/" + film + "?includeExtras=1&includeOnDeck=1").body);
    EXPECT_EQ(extras.count("//Extras"), 1u);
}
