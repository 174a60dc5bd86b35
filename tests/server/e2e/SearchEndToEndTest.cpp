// Searches of the real program over the mixed fixture library, after a few titles, people and
// copied tracks were written into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// Passing the class itself as the template argument gives the suite its own copy of the base's
// static members, such as started_ and server_. The tests share one running server and one edited
// library. They only read from both, so they can run in any order.
class SearchEndToEnd : public LibraryServerSuite<SearchEndToEnd> {
protected:
    // Googletest calls this once, before the first test of the suite. It hides the base's function
    // of the same name, so the base has to be called explicitly, and called first: the edits need
    // the database file that belongs to server_.
    static void SetUpTestSuite() {
        LibraryServerSuite<SearchEndToEnd>::SetUpTestSuite();
        // Without a server there is no file to edit; edits_ then stays empty and SetUp reports no
        // failed edit. The statements below depend on their order: files and taggings are attached
        // through the new titles, so the renames come first. Copied rows have 100000 added to
        // their ids, so track 50 becomes 100050, and its media and parts are shifted alike to
        // point at the copy. The album is not shifted: a copy keeps the parent_id of its original.
        if (!started_) return;
        // Titles that do and do not match "zqstar" as a word prefix; one of each searched type
        // for the order of types; two people tagged in two sections; and the tracks copied once,
        // so that the music section holds more tracks than one search answers.
        edits_ = execSql(server_->fixture().file(), R"sql(
            update metadata_items set title='Zqstar Rising', title_sort='Zqstar Rising' where id=(select id from metadata_items where title='Film 1');
            update metadata_items set title='The Zqstar Moment', title_sort='Zqstar Moment' where id=(select id from metadata_items where title='Film 2');
            update metadata_items set title='Mozqstar', title_sort='Mozqstar' where id=(select id from metadata_items where title='Film 3');
            update metadata_items set title='Zqstar''s Day', title_sort='Zqstar''s Day' where id=(select id from metadata_items where title='Film 4');
            update metadata_items set title='Zqorder Film', title_sort='Zqorder Film' where id=(select id from metadata_items where title='Film 5');
            update metadata_items set title='Zq_under 100% Zqwolf', title_sort='Zq_under 100% Zqwolf' where id=(select id from metadata_items where title='Film 6');
            update metadata_items set title='Zqorder Show', title_sort='Zqorder Show' where title='Show 1';
            update metadata_items set title='Zqorder Episode', title_sort='Zqorder Episode' where title='Show 1 S1E1';
            update metadata_items set title='Zqorder Artist', title_sort='Zqorder Artist' where title='Artist 1';
            update metadata_items set title='Zqorder Album', title_sort='Zqorder Album' where title='Artist 2 Album 1';
            update metadata_items set user_thumb_url='' where title='Artist 1 Album 1';
            update media_parts set file='/zqmedia/Zqfilm Amélie.mkv' where media_item_id in
                (select id from media_items where metadata_item_id=(select id from metadata_items where title='Zqstar Rising'));
            update media_parts set file='/zqmedia/Zqfilm_Amelie.mkv' where media_item_id in
                (select id from media_items where metadata_item_id=(select id from metadata_items where title='Zqorder Film'));
            insert into tags (id, tag, tag_type, created_at, updated_at) values
                (9001, 'Zqperson Cy', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00'),
                (9002, 'zqperson bo', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00'),
                (9003, 'Zqperson Al', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00'),
                (9004, 'Zqnoémie Accented', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00'),
                (9005, 'Zqnoemie Plain', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00');
            insert into taggings (metadata_item_id, tag_id, `index`, created_at) values
                ((select id from metadata_items where title='Zqstar Rising'), 9003, 0, '2015-01-01 10:00:00'),
                ((select id from metadata_items where title='Zqorder Episode'), 9003, 0, '2015-01-01 10:00:00'),
                ((select id from metadata_items where title='Zqorder Film'), 9002, 0, '2015-01-01 10:00:00'),
                ((select id from metadata_items where title='Zqorder Episode'), 9001, 0, '2015-01-01 10:00:00'),
                ((select id from metadata_items where title='Zqorder Film'), 9004, 0, '2015-01-01 10:00:00'),
                ((select id from metadata_items where title='Zqorder Film'), 9005, 0, '2015-01-01 10:00:00');
            create temp table copied as select * from metadata_items where metadata_type=10;
            update copied set id=id+100000, guid=guid||'-copy';
            insert into metadata_items select * from copied;
            create temp table copiedMedia as select * from media_items where metadata_item_id in (select id-100000 from copied);
            update copiedMedia set id=id+100000, metadata_item_id=metadata_item_id+100000;
            insert into media_items select * from copiedMedia;
            create temp table copiedParts as select * from media_parts where media_item_id in (select id-100000 from copiedMedia);
            update copiedParts set id=id+100000, media_item_id=media_item_id+100000;
            insert into media_parts select * from copiedParts;
        )sql");
    }

    // A failed edit is reported here, before each test, because a fatal failure in SetUp keeps
    // googletest from running the test body. Otherwise the tests would fail one by one with wrong
    // titles instead of showing the SQL error.
    void SetUp() override {
        LibraryServerSuite<SearchEndToEnd>::SetUp();
        ASSERT_EQ(edits_, "");
    }

    // The status check is an EXPECT because ASSERT macros work only in functions that return void.
    // After a wrong status the body is therefore still parsed, and the caller's own checks fail as
    // well. Requests that should be refused call server_->get directly.
    static XmlAnswer search(const std::string& target) {
        LibraryReply reply = server_->get(target);
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body);
    }
    // Sorts by bytes, for tests where the order of the answer does not matter. Expected lists
    // compared with the result must be written in that order: "Zqstar Rising" comes before
    // "Zqstar's Day" because a blank (0x20) is less than an apostrophe (0x27).
    static std::vector<std::string> sorted(std::vector<std::string> values) {
        std::sort(values.begin(), values.end());
        return values;
    }
    // Reads the library file directly, past the server, so that expectations can be derived from
    // the data. The result is text, even for counts and ids.
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }

    // Static because it is filled once for the whole suite but read by the separate fixture object
    // of each test. Empty means that the edits succeeded.
    static inline std::string edits_;
};

using Titles = std::vector<std::string>;

}  // namespace

// "Mozqstar" has to be missing from the first two results, since it contains the query only inside
// a word. A match may also run on over several words: "100%25%20zqw" decodes to "100% zqw", which
// begins at the second word of "Zq_under 100% Zqwolf" and ends within the third. The last query
// decodes to x' or '1'='1 and must be looked up as plain text, quotes included.
TEST_F(SearchEndToEnd, TitlesMatchAtTheStartOfAWordWithTheTextTakenLiterally) {
    const struct {
        const char* query;
        Titles titles;
    } cases[] = {
        {"zqstar", {"The Zqstar Moment", "Zqstar Rising", "Zqstar's Day"}},
        {"ZQSTAR", {"The Zqstar Moment", "Zqstar Rising", "Zqstar's Day"}},
        {"zq%25st_ar", {}},  // no wildcards: nothing is called that
        {"100%25%20zqw", {"Zq_under 100% Zqwolf"}},
        {"zq_under", {"Zq_under 100% Zqwolf"}},
        {"zqunder", {}},
        {"%25", {}},  // not "every title"
        {"zqstar%27s", {"Zqstar's Day"}},
        {"star", {}},  // inside a word
        {"x%27%20or%20%271%27%3D%271", {}},
    };
    for (const auto& c : cases) {
        XmlAnswer answer = search(std::string("/search?query=") + c.query);
        EXPECT_EQ(sorted(answer.values("/MediaContainer/Video/@title")), c.titles) << c.query;
        EXPECT_EQ(answer.value("/MediaContainer/@identifier"), "com.vornapp.plugins.library");
    }
    // Only "Zqstar Rising" goes on with an "r" after the blank, so the paths below name a single
    // Video without needing an index.
    XmlAnswer answer = search("/search?query=zqstar%20r");
    EXPECT_EQ(answer.value("/MediaContainer/Video/@personal"), "1");
    EXPECT_EQ(answer.value("/MediaContainer/Video/@librarySectionID"), "1");
    EXPECT_EQ(answer.value("/MediaContainer/Video/@librarySectionTitle"), "Films");
    EXPECT_FALSE(answer.value("/MediaContainer/Video/@sourceTitle").empty());
}

// A keyboard leaves a blank after a word it completes: blanks around the query are not part of it,
// so the title that ends with the word is found too.
TEST_F(SearchEndToEnd, BlanksAroundTheQueryAreNotSearchedFor) {
    // Blanks are dropped at either end, and a tab (%09) counts as one, but the blank inside
    // "zqstar r" still has to match. The path to the titles is part of each case because hubs nest
    // their items one level deeper and people come as Directory elements.
    const struct {
        const char* target;
        const char* titles;
        Titles found;
    } cases[] = {
        {"/search?query=moment%20", "/MediaContainer/Video/@title", {"The Zqstar Moment"}},
        {"/search?query=%20%20zqstar%20r", "/MediaContainer/Video/@title", {"Zqstar Rising"}},
        {"/search?query=zqstar%20moment%09", "/MediaContainer/Video/@title", {"The Zqstar Moment"}},
        {"/hubs/search?query=moment%20", "/MediaContainer/Hub/Video/@title", {"The Zqstar Moment"}},
        {"/search/actor?query=%20zqperson%20al%20", "/MediaContainer/Directory/@title", {"Zqperson Al"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(search(c.target).values(c.titles)), c.found) << c.target;
}

TEST_F(SearchEndToEnd, TypesComeInOrderFollowedByTheProviders) {
    // Selects items of whatever element name in document order. Exactly one item of each type is
    // called "Zqorder", so the order of the titles is the order of the types.
    const std::string items = "/MediaContainer/*[name()!='Provider']/@title";
    EXPECT_EQ(search("/search?query=zqorder").values(items),
              (Titles{"Zqorder Film", "Zqorder Show", "Zqorder Episode", "Zqorder Artist", "Zqorder Album"}));

    // "local=1" drops only the provider that searches the network, while a "type" parameter drops
    // them all, whatever its value.
    const struct {
        const char* parameters;
        Titles providers;
    } cases[] = {
        {"", {"/system/search", "/search?type=10", "/search/actor", "/search/director"}},
        {"&local=1", {"/search?type=10", "/search/actor", "/search/director"}},
        {"&type=1", {}},
        {"&type=", {}},  // present, even empty
    };
    for (const auto& c : cases) {
        XmlAnswer answer = search(std::string("/search?query=zqorder") + c.parameters);
        EXPECT_EQ(answer.values("/MediaContainer/Provider/@key"), c.providers) << c.parameters;
        // Counts providers that still have an item after them; zero means that they all stand at
        // the end.
        EXPECT_EQ(answer.count("/MediaContainer/Provider[following-sibling::*[name()!='Provider']]"), 0u) << c.parameters;
    }
    EXPECT_EQ(search("/search?query=zqorder").values("/MediaContainer/Provider/@title"),
              (Titles{"Local Network", "Tracks", "Actors", "Directors"}));
}

// Clients ask every server for search at "/hubs/search": one hub per type, each cut to "limit".
TEST_F(SearchEndToEnd, HubSearchGroupsTheSameItemsByTypeIntoHubs) {
    // The limit of 10 is above the single match of each type, so nothing is cut here and the hubs
    // show the plain order of types.
    XmlAnswer hubs = search("/hubs/search?query=zqorder&limit=10");
    EXPECT_EQ(hubs.values("/MediaContainer/Hub/@hubIdentifier"), (Titles{"movie", "show", "episode", "artist", "album"}));
    EXPECT_EQ(hubs.values("/MediaContainer/Hub/*/@title"),
              (Titles{"Zqorder Film", "Zqorder Show", "Zqorder Episode", "Zqorder Artist", "Zqorder Album"}));
    // Three films match "zqstar", so a limit of 2 leaves one out, and "more" has to say so.
    XmlAnswer cut = search("/hubs/search?query=zqstar&limit=2");
    EXPECT_EQ(cut.count("/MediaContainer/Hub[@hubIdentifier='movie']/Video"), 2u);
    EXPECT_EQ(cut.value("/MediaContainer/Hub[@hubIdentifier='movie']/@more"), "1");
    // A type without matches gets no hub at all, rather than an empty one.
    EXPECT_EQ(search("/hubs/search?query=nothingmatcheszq").count("/MediaContainer/Hub"), 0u);
    // A hub of tracks leads to the search of tracks.
    EXPECT_EQ(search("/hubs/search?query=track&type=10&limit=2").value("/MediaContainer/Hub/@key"), "/search?query=track&type=10");
    EXPECT_EQ(server_->get("/hubs/search").status, 404);
}

TEST_F(SearchEndToEnd, TrackSearchAnswersFifteenTracksWithTheirAlbums) {
    // With 15 tracks or fewer, the count below would hold even if the answer were not cut.
    ASSERT_GT(std::stoi(sql("select count(*) from metadata_items where metadata_type=10")), 15);
    XmlAnswer answer = search("/search?query=track&type=10");
    // The two counts together show that the 15 tracks are the only children, with no providers
    // among them.
    EXPECT_EQ(answer.count("/MediaContainer/*"), 15u);
    EXPECT_EQ(answer.count("/MediaContainer/Track"), 15u);
    // A track and its copy have the same title; equal neighbours still count as sorted.
    const Titles titles = answer.values("/MediaContainer/Track/@title");
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));

    // This is the album whose cover was emptied in the suite's setup.
    const std::string bare = sql("select id from metadata_items where title='Artist 1 Album 1'");
    for (const std::string& key : answer.values("/MediaContainer/Track/@key")) {
        // The id is what follows the last slash of the key: a key ending in "/57" gives "57".
        const std::string id = key.substr(key.rfind('/') + 1);
        const std::string album = sql("select parent_id from metadata_items where id=" + id);
        const std::string track = "/MediaContainer/Track[@key='" + key + "']";
        EXPECT_EQ(answer.value(track + "/@parentKey"), "/library/metadata/" + album + "/children");
        const bool cover = answer.value(track + "/@thumb") == "/:/resources/DefaultAlbumCover.png";
        // Checks both directions: tracks of the bare album must show the default cover, and tracks
        // of other albums must not.
        EXPECT_EQ(cover, album == bare) << id;
    }
}

// An album found shows its own cover; only one that has none is given the default one.
TEST_F(SearchEndToEnd, AnAlbumKeepsItsOwnCover) {
    const std::string cover = sql("select user_thumb_url from metadata_items where title='Zqorder Album'");
    // The first half of the test means something only if this album really has a cover in the
    // fixture.
    ASSERT_NE(cover, "");
    const std::string album = "/MediaContainer/Directory[@title='Zqorder Album']/@thumb";
    const std::string shown = search("/search?query=zqorder").value(album);
    EXPECT_NE(shown, "");
    EXPECT_NE(shown, "/:/resources/DefaultAlbumCover.png");
    EXPECT_EQ(search("/search?query=artist%201%20album").value("/MediaContainer/Directory[@title='Artist 1 Album 1']/@thumb"),
              "/:/resources/DefaultAlbumCover.png");
}

// The values are compared unsorted, so the server's own order is tested. Capitals come before
// small letters in bytes, which puts "Zqperson Cy" ahead of "zqperson bo". Person 9003 is tagged
// on both a film and an episode and must still appear once.
TEST_F(SearchEndToEnd, PeopleAreListedOnceInByteOrder) {
    XmlAnswer actors = search("/search/actor?query=zqperson");
    EXPECT_EQ(actors.values("/MediaContainer/Directory/@title"), (Titles{"Zqperson Al", "Zqperson Cy", "zqperson bo"}));
    EXPECT_EQ(actors.values("/MediaContainer/Directory/@key"),
              (Titles{"/library/people/9003/media", "/library/people/9001/media", "/library/people/9002/media"}));
    // Only the start of the address is compared, as rfind with position 0 can match nowhere else;
    // the value after "t=" is left open.
    for (const std::string& thumb : actors.values("/MediaContainer/Directory/@thumb"))
        EXPECT_EQ(thumb.rfind("/:/resources/actor-icon.png?t=", 0), 0u) << thumb;
    EXPECT_EQ(actors.values("/MediaContainer/Directory/@type"), (Titles{"person", "person", "person"}));
    // The same names must not turn up as directors. The next request also shows that a slash
    // before the query string is accepted.
    EXPECT_EQ(search("/search/director?query=zqperson").count("/MediaContainer/*"), 0u);
    EXPECT_EQ(search("/search/director/?query=director").count("/MediaContainer/Directory"), 4u);
}

// Names keep their accents and have no folded form: typed with the accents a name is found as
// written, typed without them only the names written without them are.
TEST_F(SearchEndToEnd, PeopleAreFoundByTheirNameTypedWithItsAccents) {
    // An accented query finds both spellings, an unaccented one only the plain name. "Zqnoemie" is
    // listed first because "e" is 0x65, while "é" starts with the byte 0xC3.
    const struct {
        const char* query;
        Titles people;
    } cases[] = {
        {"zqno%C3%A9mie", {"Zqnoemie Plain", "Zqnoémie Accented"}},
        {"ZQNO%C3%A9MIE", {"Zqnoemie Plain", "Zqnoémie Accented"}},
        {"zqnoe%CC%81mie", {"Zqnoemie Plain", "Zqnoémie Accented"}},  // the accent typed as a separate mark
        {"zqnoemie", {"Zqnoemie Plain"}},
        {"accented", {"Zqnoémie Accented"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search(std::string("/search/actor?query=") + c.query).values("/MediaContainer/Directory/@title"), c.people) << c.query;
}

TEST_F(SearchEndToEnd, FileSearchListsItemsByPath) {
    XmlAnswer answer = search("/search/file?query=section3");
    const Titles files = answer.values("/MediaContainer/*/Media[1]/Part[1]/@file");
    // An item without a file in its first part would make the two counts differ.
    EXPECT_EQ(files.size(), answer.count("/MediaContainer/*"));
    // Every episode, and nothing else, is expected under the "section3" directory. The count from
    // the database is text, hence the to_string.
    EXPECT_EQ(std::to_string(files.size()), sql("select count(*) from metadata_items where metadata_type=4"));
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    for (const std::string& file : files) EXPECT_NE(file.find("/section3/"), std::string::npos) << file;
}

// Paths keep the accents and the "_" they were written with on disk.
TEST_F(SearchEndToEnd, FilesAreFoundByTheirNameAsTyped) {
    // The titles tell which file was found: "Zqstar Rising" has "Zqfilm Amélie.mkv" and "Zqorder
    // Film" has "Zqfilm_Amelie.mkv". As with people, the accented query finds both and the plain
    // one only the unaccented file. "zqfilm%25" decodes to "zqfilm%" and finds nothing, as neither
    // path contains a percent sign.
    const struct {
        const char* query;
        Titles titles;
    } cases[] = {
        {"am%C3%A9lie", {"Zqstar Rising", "Zqorder Film"}},  // by path: " " before "_"
        {"Zqfilm%20Am%C3%A9lie.mkv", {"Zqstar Rising"}},
        {"amelie", {"Zqorder Film"}},
        {"zqfilm", {"Zqstar Rising", "Zqorder Film"}},
        {"zqfilm_amelie", {"Zqorder Film"}},
        {"zqfilm%25", {}},
        {"%25", {}},  // not every file
    };
    for (const auto& c : cases) {
        XmlAnswer answer = search(std::string("/search/file?query=") + c.query);
        EXPECT_EQ(answer.values("/MediaContainer/*/@title"), c.titles) << c.query;
    }
}

TEST_F(SearchEndToEnd, RefusedRequests) {
    // A missing or empty query, an unknown kind of search and an extra path segment all answer
    // 404. Malformed paging headers answer 400: one case has a start that is no number, the other
    // a size too large for 32 bits. Each is paired with a well-formed header, so the bad value
    // alone causes the refusal.
    const struct {
        const char* target;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"/search", {}, 404},
        {"/search?query=", {}, 404},
        {"/search/actor", {}, 404},
        {"/search/writer?query=a", {}, 404},
        {"/search/file/x?query=a", {}, 404},
        {"/search?query=a", {"X-Vorn-Container-Start: x", "X-Vorn-Container-Size: 5"}, 400},
        {"/search?query=a", {"X-Vorn-Container-Start: 0", "X-Vorn-Container-Size: 99999999999"}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(server_->get(c.target, c.headers).status, c.status) << c.target;
}
