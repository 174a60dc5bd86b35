// PUT /library/sections/{section}/all: edits of many items at once, as the real program makes
// them in the fixture library's database.
#include <gtest/gtest.h>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// Sends PUT edits to the running server and then reads the fixture's database with SQL, so that an
// edit is judged by the rows it leaves as well as by its status. The tests go from fields, locks
// and tag positions through refused requests to the moves and merges of artists, albums and
// tracks. They look up their ids by query first, and later steps of a test build on what the
// earlier ones stored. Refused edits are checked by comparing a snapshot taken before with the
// same query run after.
template <typename Suite>
class BulkEditSuite : public LibraryServerSuite<Suite> {
protected:
    // Results are compared as text, with a line break between rows. The base class depends on the
    // template parameter, so server_ has to be named through it to be found.
    static std::string sql(const std::string& text) { return querySql(LibraryServerSuite<Suite>::server_->fixture().file(), text); }
    // The query goes into the target as it stands, so callers must percent-encode their values.
    // The answer's body is dropped; tests that need it call the server themselves.
    static long put(const std::string& section, const std::string& query) {
        return LibraryServerSuite<Suite>::server_->request("PUT", "/library/sections/" + section + "/all?" + query).status;
    }
};

// Each class passes itself to the suite template and so gets its own instantiation of it. The
// tests that rename or empty the same artists are spread over separate classes.
class LibraryBulkEdit : public BulkEditSuite<LibraryBulkEdit> {};
class LibraryBulkEditMusic : public BulkEditSuite<LibraryBulkEditMusic> {};
class LibraryBulkEditAlbumMatching : public BulkEditSuite<LibraryBulkEditAlbumMatching> {};
class LibraryBulkEditExtras : public BulkEditSuite<LibraryBulkEditExtras> {};

}  // namespace

TEST_F(LibraryBulkEdit, TitlesLocksAndFieldsOfTheSelectedFilmsOnly) {
    // The inner select sorts and limits before the ids are joined. The resulting "a,b" serves both
    // as the id filter of the request and as the list of an SQL "in".
    const std::string films =
        sql("select group_concat(id) from (select id from metadata_items where library_section_id=1 and "
            "metadata_type=1 order by id limit 2)");
    // Taken before the edit, so that the films outside the selection can be compared with
    // themselves afterwards.
    const std::string untouched =
        sql("select title||'|'||year from metadata_items where library_section_id=1 and metadata_type=1 and "
            "id not in (" +
            films + ") order by id");
    ASSERT_EQ(put("1", "type=1&id=" + films + "&title.value=The%20Long%20Night&year.value=1999&title.locked=1"), 200);

    // The request names no sort title, yet title_sort changes too: it follows the new title with
    // its article dropped, "The Long Night" to "Long Night".
    EXPECT_EQ(sql("select title||'|'||title_sort||'|'||year from metadata_items where id in (" + films + ")"),
              "The Long Night|Long Night|1999\nThe Long Night|Long Night|1999");
    // The title's lock is kept as text within user_fields. Both films must carry it, hence 2.
    EXPECT_EQ(sql("select count(*) from metadata_items where id in (" + films + ") and user_fields like '%lockedFields=1%'"), "2");
    EXPECT_EQ(sql("select title||'|'||year from metadata_items where library_section_id=1 and metadata_type=1 and id not in (" + films +
                  ") order by id"),
              untouched);

    // Unlocking is an edit of its own without a new value, and it must take the mark off both
    // films again.
    ASSERT_EQ(put("1", "type=1&id=" + films + "&title.locked=0"), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id in (" + films + ") and user_fields like '%lockedFields=1%'"), "0");
}

TEST_F(LibraryBulkEdit, TagsGoToTheirPositionsAndComeOff) {
    const std::string film = sql("select max(id) from metadata_items where library_section_id=1 and metadata_type=1");
    // The inner order makes the joined names follow the tag positions. Over no rows group_concat
    // gives null, which ifnull turns into the empty text expected after the genres are cleared.
    const std::string genres =
        "select ifnull(group_concat(tag, ','), '') from (select tags.tag from taggings join tags on tags.id=taggings.tag_id "
        "where tags.tag_type=1 and taggings.metadata_item_id=" +
        film + " order by taggings.\"index\")";
    // The film must have genres to begin with, or the checks below could not show that those
    // already there move behind the new ones.
    const std::string before = sql(genres);
    ASSERT_FALSE(before.empty());

    // Positions 0 and 1 are taken by the new tags and the old ones follow in their old order. The
    // text belongs to the link between film and tag, so it is read from taggings.
    ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[0].tag.tag=Western&genre[1].tag.tag=Noir&genre[1].tagging.text=dark"), 200);
    EXPECT_EQ(sql(genres), "Western,Noir," + before);
    EXPECT_EQ(
        sql("select taggings.text from taggings join tags on tags.id=taggings.tag_id where tags.tag='Noir' and taggings.metadata_item_id=" +
            film),
        "dark");
    // The film's row holds its genres a second time, joined by "|", and that copy must follow the
    // edit. rfind from 0 that gives 0 means "starts with".
    EXPECT_EQ(sql("select tags_genre from metadata_items where id=" + film).rfind("Western|Noir", 0), 0u);

    // The names in a removal list are decoded once more after the query is: %25 becomes %, and the
    // %69 this leaves becomes i.
    ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[].tag.tag-=Western,No%2569r"), 200);  // "No%69r" decodes to Noir
    EXPECT_EQ(sql(genres), before);
    // An empty value without an index clears every genre of the film, including those it had
    // before the test.
    ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[].tag="), 200);
    EXPECT_EQ(sql(genres), "");
}

// The genres a film has move past the highest new position. A position so high that they would
// pass the largest one a position holds is refused, and the film keeps its genres where they were.
TEST_F(LibraryBulkEdit, APositionTheTagsAlreadyThereCannotFollowChangesNothing) {
    const std::string film = sql("select min(id) from metadata_items where library_section_id=1 and metadata_type=1");
    const std::string ofFilm =
        " from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=1 and taggings.metadata_item_id=" + film;
    // Two views of the same tags: this one with positions, to show that a refused edit moved
    // nothing, and the next with names alone, since an accepted edit changes the numbers but not
    // the order.
    const std::string genres = "select group_concat(tag||'@'||position, ',') from (select tags.tag, taggings.\"index\" as position" +
                               ofFilm + " order by taggings.\"index\")";
    const std::string order = "select group_concat(tag, ',') from (select tags.tag" + ofFilm + " order by taggings.\"index\")";
    ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[0].tag.tag=Drama&genre[1].tag.tag=Noir"), 200);
    const std::string before = sql(genres), orderBefore = sql(order);
    // The highest position is read next, so the two new genres must already be in place at the
    // front.
    ASSERT_EQ(before.rfind("Drama@0,Noir@1", 0), 0u) << before;
    // A new tag at p moves the old ones up by p + 1, so the highest old position m must satisfy m
    // + p + 1 <= 2147483647. With m = 3 the last p that fits is 2147483643: the old tag at 3 lands
    // on 2147483647 exactly.
    const long lastFitting = 2147483647L - 1 - std::stol(sql("select max(taggings.\"index\")" + ofFilm));

    // The refused position is tried first, while the tags still stand where lastFitting was worked
    // out. An accepted edit would move them and make the number stale.
    EXPECT_EQ(put("1", "type=1&id=" + film + "&genre[" + std::to_string(lastFitting + 1) + "].tag.tag=Western"), 400);
    EXPECT_EQ(sql(genres), before);

    ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[" + std::to_string(lastFitting) + "].tag.tag=Western"), 200);
    EXPECT_EQ(sql(order), "Western," + orderBefore);
    // Both ends are checked: the new tag sits at the position asked for, and the last of the old
    // ones fills the highest position there is.
    EXPECT_EQ(sql("select min(taggings.\"index\")||'-'||max(taggings.\"index\")" + ofFilm), std::to_string(lastFitting) + "-2147483647");
}

// The genres an edit clears or removes before it places new ones do not move, so they cannot
// stand in the way of a high position.
TEST_F(LibraryBulkEdit, APositionTheTagsClearedOrRemovedFirstWouldNotFitIsTaken) {
    const std::string film = sql("select min(id) from metadata_items where library_section_id=1 and metadata_type=1");
    const std::string genres =
        "select group_concat(tag||'@'||position, ',') from (select tags.tag, taggings.\"index\" as position"
        " from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=1 and"
        " taggings.metadata_item_id=" +
        film + " order by taggings.\"index\")";
    // 47 below the highest position. Drama at 0 could follow, to 2147483601, but Noir at 100 would
    // have to go to 2147483701, which is too high.
    const std::string top = "genre[2147483600].tag.tag=Western";
    struct Case {
        const char* name;
        const char* first;
        // Null stands for a refusal: the status must be 400 and the genres unchanged.
        const char* expected;
    };
    const Case cases[] = {
        {"cleared", "genre[].tag=", "Western@2147483600"},
        {"removed", "genre[].tag.tag-=Noir,Drama", "Western@2147483600"},
        {"the one that would not fit kept", "genre[].tag.tag-=Drama", nullptr},
    };
    for (const Case& c : cases) {
        // The case before may have left Western at the very top. Without this clearing, placing
        // Drama and Noir would have to move it further up, and the setup itself would be refused.
        ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[].tag="), 200) << c.name;
        // Noir is far enough up that it could not follow the new one.
        ASSERT_EQ(put("1", "type=1&id=" + film + "&genre[0].tag.tag=Drama&genre[100].tag.tag=Noir"), 200) << c.name;
        const std::string before = sql(genres);
        ASSERT_EQ(before, "Drama@0,Noir@100") << c.name;
        // Removal and placement travel in one request, so the room for the new tag has to be
        // judged by the genres that remain after the removal.
        const long status = put("1", "type=1&id=" + film + "&" + c.first + "&" + top);
        if (c.expected) {
            EXPECT_EQ(status, 200) << c.name;
            EXPECT_EQ(sql(genres), c.expected) << c.name;
        } else {
            EXPECT_EQ(status, 400) << c.name;
            // Drama was to be removed in this request and must still be there: the refusal of the
            // position undoes or prevents the removal as well.
            EXPECT_EQ(sql(genres), before) << c.name;
        }
    }
}

TEST_F(LibraryBulkEdit, BadRequestsChangeNothing) {
    const std::string film = sql("select min(id) from metadata_items where library_section_id=1 and metadata_type=1");
    // One line of text holds all that these requests could touch on the film. Joining with null
    // gives null in SQL, so ifnull keeps one empty column from blanking the whole line.
    const std::string state =
        "select title||'|'||ifnull(user_fields,'')||'|'||ifnull(tags_genre,'')||'|'||"
        "(select count(*) from taggings where metadata_item_id=" +
        film + ") from metadata_items where id=" + film;
    const std::string before = sql(state);
    // Many cases carry a valid title edit next to the bad part, so that an edit applied halfway
    // would leave "Changed" behind. Rock%25ZZ passes the decoding of the query and fails as
    // Rock%ZZ in the second one. A selection without items is no error, whereas an unknown section
    // gives 404 and a malformed section number 400.
    struct Case {
        std::string section;
        std::string query;
        long status;
    } const cases[] = {
        {"1", "type=1&id=" + film + "&genre[0].tag.tag=Drama&genre[1].tag.thumb=x&title.value=Changed", 400},  // no text at 1
        {"1", "id=" + film + "&title.value=Changed", 400},                                                     // no type
        {"1", "type=1&id=" + film + "&title.locked=maybe", 400},
        {"1", "type=1&id=" + film + "&nonsense.value=1&title.value=Changed", 400},
        {"1", "type=1&id=" + film + "&year.value=soon", 400},  // the field's own check, before anything runs
        {"1", "type=1&id=" + film + "&genre[].tag.tag-=Rock%25ZZ", 400},
        {"1", "type=1&id=" + film + "&a.b-c.value=1", 400},
        {"1", "type=1&id=" + film + "&artist.title.value=Someone", 400},  // reparenting films
        {"1", "type=1&id=" + film + "&bogusField=1&title.value=Changed", 400},
        // A filter or sort on a table the selection does not join.
        {"1", "type=1&id=" + film + "&tagType=1&title.value=Changed", 400},
        {"1", "type=1&id=" + film + "&sort=account&title.value=Changed", 400},
        {"3", "type=2&mediaHeight=1&title.value=Changed", 400},
        {"1", "type=1&id=999999&title.value=Changed", 200},  // selects nothing
        {"99", "type=1&title.value=Changed", 404},
        {"1x", "type=1&title.value=Changed", 400},
    };
    for (const Case& c : cases) EXPECT_EQ(put(c.section, c.query), c.status) << c.section << " " << c.query;
    EXPECT_EQ(sql(state), before);
    // The snapshot covers one film, but some cases select by type alone or aim at another section,
    // so the title is looked for in the whole table.
    EXPECT_EQ(sql("select count(*) from metadata_items where title='Changed'"), "0");
    // Other methods on the same path are the library handler's.
    EXPECT_NE(server_->get("/library/sections/1/all").status, 404);
}

TEST_F(LibraryBulkEditMusic, AlbumsAndTracksMoveAndEmptyParentsGo) {
    const std::string firstArtist = sql("select id from metadata_items where metadata_type=8 and title='Artist 1'");
    const std::string secondArtist = sql("select id from metadata_items where metadata_type=8 and title='Artist 2'");
    const std::string movedAlbum = sql("select id from metadata_items where title='Artist 2 Album 2'");
    ASSERT_FALSE(movedAlbum.empty());

    // An artist named by a new title is made, once.
    ASSERT_EQ(put("4", "type=9&id=" + movedAlbum + "&artist.title.value=Newcomer"), 200);
    const std::string newcomer = sql("select id from metadata_items where metadata_type=8 and title='Newcomer'");
    ASSERT_FALSE(newcomer.empty());
    // The album itself is moved and keeps its id. The new artist must be its parent, and the album
    // must still belong to section 4.
    EXPECT_EQ(sql("select parent_id||'|'||library_section_id from metadata_items where id=" + movedAlbum), newcomer + "|4");
    ASSERT_EQ(put("4", "type=9&id=" + movedAlbum + "&artist.title.value=Newcomer"), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where title='Newcomer'"), "1");

    // Tracks named to an album of another artist land in that artist's album of the same title;
    // the album they leave is empty and goes.
    const std::string leftAlbum = sql("select id from metadata_items where title='Artist 1 Album 1'");
    // Left open on purpose: callers append the parent's id and the closing " order by id)". The
    // fixed order makes two lists of ids comparable as text.
    const std::string childIds = "select group_concat(id) from (select id from metadata_items where parent_id=";
    const std::string tracks = sql(childIds + leftAlbum + " order by id)");
    const std::string otherAlbum = sql("select id from metadata_items where title='Artist 1 Album 2'");
    // The two targets disagree, as otherAlbum belongs to Artist 1. The artist decides, and the
    // album lends its title to the one the tracks land in under Artist 2.
    ASSERT_EQ(put("4", "type=10&parent=" + leftAlbum + "&artist.id.value=" + secondArtist + "&album.id.value=" + otherAlbum), 200);
    const std::string counterpart = sql("select id from metadata_items where parent_id=" + secondArtist + " and title='Artist 1 Album 2'");
    ASSERT_FALSE(counterpart.empty());
    // The same ids under the new parent show that the tracks were moved and not made anew.
    EXPECT_EQ(sql(childIds + counterpart + " order by id)"), tracks);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + leftAlbum), "0");
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + firstArtist), "1");  // still has an album

    // Targets that are no artist of this section are refused before anything moves.
    const std::string film = sql("select min(id) from metadata_items where metadata_type=1");
    EXPECT_EQ(put("4", "type=9&id=" + counterpart + "&artist.id.value=" + film), 400);
    EXPECT_EQ(put("4", "type=9&id=" + counterpart + "&artist.id.value=x"), 400);
    EXPECT_EQ(put("4", "type=9&id=" + counterpart + "&title.value=Renamed"), 400);  // album rename needs its artist
    // One look after all three refusals: the album has kept both its artist and its title.
    EXPECT_EQ(sql("select parent_id||'|'||title from metadata_items where id=" + counterpart), secondArtist + "|Artist 1 Album 2");
}

TEST_F(LibraryBulkEditMusic, ArtistsMergeWithTheirAlbumsSettingsAndHistory) {
    const std::string guidOf = "select guid from metadata_items where id=";
    // The pattern takes in the numbered artists and leaves out others, such as one named Newcomer.
    // The lowest and highest id stand for the one that goes and the one that stays.
    const std::string artists = sql("select group_concat(id) from metadata_items where metadata_type=8 and title like 'Artist %'");
    const std::string first = sql("select min(id) from metadata_items where metadata_type=8 and title like 'Artist %'");
    const std::string second = sql("select max(id) from metadata_items where metadata_type=8 and title like 'Artist %'");
    ASSERT_NE(first, second);
    const std::string firstGuid = sql(guidOf + first), secondGuid = sql(guidOf + second);
    // Settings and view history hang on the guid, not on the id, so a merge has to rewrite them.
    // execSql answers with an empty text when the statements ran.
    ASSERT_EQ(execSql(server_->fixture().file(),
                      "insert into metadata_item_settings (account_id, guid, view_count, created_at, updated_at) values "
                      "(1, '" +
                          firstGuid +
                          "', 3, datetime('now'), datetime('now'));"
                          "insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, title, viewed_at) values "
                          "(1, '" +
                          firstGuid + "', 8, 4, 'Artist 1', datetime('now'))"),
              "");
    // Counted under all the selected artists before the merge, as afterwards the one that is kept
    // must hold them all.
    const std::string albums = sql("select count(*) from metadata_items where metadata_type=9 and parent_id in (" + artists + ")");

    // Listed last name first, the second artist is the one kept: the state of the first must
    // follow it to the second's guid.
    ASSERT_EQ(put("4", "type=8&id=" + artists + "&sort=titleSort:desc&title.value=Merged"), 200);
    // The query asks for all the merged ids, so a single row also proves that the others are gone.
    // The survivor keeps its id and guid and takes the new title.
    EXPECT_EQ(sql("select id||'|'||guid||'|'||title from metadata_items where metadata_type=8 and id in (" + artists + ")"),
              second + "|" + secondGuid + "|Merged");
    EXPECT_EQ(sql("select count(*) from metadata_items where metadata_type=9 and parent_id=" + second), albums);
    EXPECT_EQ(sql("select count(*) from metadata_item_settings where guid='" + firstGuid + "'"), "0");
    // The count of 3 was stored under the first artist's guid, so finding it here shows that it
    // was carried over and not lost with that artist.
    EXPECT_EQ(sql("select view_count from metadata_item_settings where account_id=1 and guid='" + secondGuid + "'"), "3");
    EXPECT_EQ(sql("select count(*) from metadata_item_views where guid='" + secondGuid + "'"), "1");

    // An artist renamed to the title of one that exists merges into it, albums and all.
    const std::string album = sql("select min(id) from metadata_items where metadata_type=9 and parent_id=" + second);
    // Moving an album to an unknown artist title is the way to get a second artist to merge. Solo
    // then holds this one album.
    ASSERT_EQ(put("4", "type=9&id=" + album + "&artist.title.value=Solo"), 200);
    const std::string solo = sql("select id from metadata_items where metadata_type=8 and title='Solo'");
    // Here the edited artist is the one that goes, and the one that already had the title stays.
    // The album must end up under the latter again.
    ASSERT_EQ(put("4", "type=8&id=" + solo + "&title.value=Merged"), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + solo), "0");
    EXPECT_EQ(sql("select parent_id from metadata_items where id=" + album), second);
}

// Tracks moved under an album named by title find the artist's album of that title however the
// client writes it, and never the album of that title under another artist.
TEST_F(LibraryBulkEditAlbumMatching, TracksNamedToAnAlbumByTitleFindTheArtistsAlbum) {
    const std::string artistOf = "select id from metadata_items where metadata_type=8 and title=";
    const std::string artist = sql(artistOf + "'Artist 1'"), other = sql(artistOf + "'Artist 2'");
    const std::string album = sql("select id from metadata_items where title='Artist 1 Album 1'");
    // Both artists get an album of the same title, so a match by title alone could pick the wrong
    // one. The hex escapes end where they should because neither "t" nor a space is a hex digit.
    ASSERT_EQ(execSql(server_->fixture().file(),
                      "update metadata_items set title='\xC3\x89t\xC3\xA9 Indien' where title in ('Artist 1 Album 1','Artist 2 Album 1')"),
              "");
    const std::string track =
        sql("select min(id) from metadata_items where parent_id=(select id from metadata_items where "
            "title='Artist 1 Album 2')");
    // This number must stay the same throughout. A title that is not matched would add an album,
    // and the album the track leaves must keep another track, since an emptied one is removed.
    const std::string albums = sql("select count(*) from metadata_items where metadata_type=9");
    // The spellings differ in case, accents, a leading article and punctuation, and all mean the
    // same album. The first request moves the track; the later ones must leave it there and make
    // no new album.
    for (const char* title : {"%C3%89t%C3%A9%20Indien", "%C3%A9t%C3%A9%20indien", "%C3%89T%C3%89%20INDIEN", "Ete%20Indien", "ete%20indien",
                              "The%20%C3%89t%C3%A9%3A%20Indien", "%C3%89t%C3%A9%20-%20Indien"}) {
        ASSERT_EQ(put("4", "type=10&id=" + track + "&artist.id.value=" + artist + "&album.title.value=" + title), 200) << title;
        EXPECT_EQ(sql("select parent_id from metadata_items where id=" + track), album) << title;
        EXPECT_EQ(sql("select count(*) from metadata_items where metadata_type=9"), albums) << title;
    }
    // Artist 2 has neither gained nor lost an album, though one of its two has the title asked
    // for.
    EXPECT_EQ(sql("select count(*) from metadata_items where metadata_type=9 and parent_id=" + other), "2");
}

// An artist that goes because its albums moved away or merged into another keeps its music video
// listed, under the artist that took its place.
TEST_F(LibraryBulkEditExtras, ExtrasOfAnArtistThatGoesFollowItsAlbums) {
    const std::string artistOf = "select id from metadata_items where metadata_type=8 and title=";
    const std::string first = sql(artistOf + "'Artist 1'");
    // The link from artist to video is a row of its own in metadata_relations. It names the artist
    // by id, so it has to be carried over when that artist goes.
    const std::string video = sql("select related_metadata_item_id from metadata_relations where metadata_item_id=" + first);
    ASSERT_FALSE(video.empty());
    // Gives the size and the key of the listed extra as one text, so "1|" and the video's id means
    // this video and nothing else. It asks the server, since the link has to show in the listing
    // too.
    const auto extrasOf = [&](const std::string& owner) {
        const LibraryReply reply = server_->get("/library/metadata/" + owner + "/extras");
        EXPECT_EQ(reply.status, 200) << owner;
        const XmlAnswer answer(reply.body);
        return answer.value("/MediaContainer/@size") + "|" + answer.value("/MediaContainer/*/@ratingKey");
    };
    const std::string albumOf = "select id from metadata_items where title=";

    // Its albums moved under another artist one by one: the last move leaves it empty.
    ASSERT_EQ(put("4", "type=9&id=" + sql(albumOf + "'Artist 1 Album 1'") + "&artist.title.value=Solo"), 200);
    const std::string solo = sql(artistOf + "'Solo'");
    // Named by id this time, so both ways of naming the target artist take part in emptying Artist
    // 1.
    ASSERT_EQ(put("4", "type=9&id=" + sql(albumOf + "'Artist 1 Album 2'") + "&artist.id.value=" + solo), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + first), "0");
    EXPECT_EQ(extrasOf(solo), "1|" + video);

    // Merged into an artist of the same name.
    ASSERT_EQ(put("4", "type=8&id=" + solo + "&title.value=Artist%202"), 200);
    const std::string second = sql(artistOf + "'Artist 2'");
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + solo), "0");
    EXPECT_EQ(extrasOf(second), "1|" + video);

    // Every track moved away: its albums go empty, and it with them.
    const std::string tracks =
        sql("select group_concat(id) from metadata_items where metadata_type=10 and parent_id in (select id from metadata_items where "
            "parent_id=" +
            second + ")");
    // Neither the artist nor the album exists yet. Both are made for the tracks, and the albums
    // left empty go first, then their artist.
    ASSERT_EQ(put("4", "type=10&id=" + tracks + "&artist.title.value=Last&album.title.value=Only"), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + second), "0");
    EXPECT_EQ(extrasOf(sql(artistOf + "'Last'")), "1|" + video);
    // The video must also have kept its media row through all the changes of owner, exactly one
    // and not a copy for each move.
    EXPECT_EQ(sql("select count(*) from media_items where metadata_item_id=" + video), "1");
}
