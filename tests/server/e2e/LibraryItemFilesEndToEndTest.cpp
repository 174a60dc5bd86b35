// Through the real program over the fixture library: the items of one value of a field, an
// item's images and resource files (and the references that try to leave the library), the
// composite pictures of albums and sections, and a real player reading a real media file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/Paths.h"
#include "tests/server/e2e/LibraryServerSuite.h"

using namespace vorn::test;
using vorn::server::splitAll;

namespace {

namespace fs = std::filesystem;

// Starts one server over a generated database, adds items 950 to 953 with their picture files, and
// checks HTTP answers against SQL run on the same database or against fixed tables. Setup runs
// once and leaves the port and the media folder in statics that the tests read. Some tests also
// write rows, and those changes stay for whatever runs after them, so expectations are mostly
// queried at the moment of comparison instead of being written down. Item 953 is kept for the test
// that picks a new image, and item 950 also carries the media part that the player test reads.
class LibraryItemFiles : public LibraryServerSuite<LibraryItemFiles> {
protected:
    // Hides the base class's setup, so it has to fill server_ and started_ itself. The port must
    // be chosen before the server is constructed with it, and the rows go in once the wait for the
    // start is over.
    static void SetUpTestSuite() {
        // The suite needs the port for a player outside libcurl.
        port_ = closedPort();
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_);
        started_ = server_->waitUntilStarted();
        const std::string root = server_->fixture().root();
        store_ = vorn::server::getApplicationSupportPath("Media/localhost");
        // An ofstream does not create missing folders, so without this both writes below would
        // silently produce nothing.
        fs::create_directories(store_ + "/img");
        std::ofstream(store_ + "/img/a.jpg", std::ios::binary) << "poster bytes";
        std::ofstream(store_ + "/img/theme.mp3", std::ios::binary) << "theme bytes";
        // This file lies in the fixture root and not under store_. Its text is what the test of
        // leaving references searches for in each answer.
        std::ofstream(root + "/secret.jpg") << "secret";
        const std::string own = "file://" + store_ + "/img/a.jpg";
        // Item 950 mixes an existing file, a web address, a missing file and a theme, and its sort
        // title gives the letter Z a match. Items 951 and 952 point at secret.jpg through
        // different schemes, plain paths and climbing paths: in 952's thumb the first ".." only
        // cancels "/img", and the other three climb above store_. The insert names no year, so
        // these films stay out of the year groups.
        sql("insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, user_thumb_url, user_art_url, "
            "user_banner_url, user_music_url, updated_at) values "
            "(950,1,1,'g950','Pictured','Zulu','" +
            own + "','https://images.invalid/art.jpg','file://" + store_ + "/img/missing.jpg','file://" + store_ +
            "/img/theme.mp3','2015-01-01 10:00:00'),"
            "(951,1,1,'g951','Escaping','Escaping','file://" +
            root + "/secret.jpg','media:///../../secret.jpg','" + root +
            "/secret.jpg','metadata://../../../../../secret.jpg','2015-01-01 10:00:00'),"
            "(952,1,1,'g952','Escaping too','Escaping too','file://" +
            store_ + "/img/../../../../secret.jpg','upload://../../../secret.jpg','id://952/thumb','file://localhost" + root +
            "/secret.jpg','2015-01-01 10:00:00'),"
            "(953,1,1,'g953','Chosen','Chosen','" +
            own + "','','','','2015-01-01 10:00:00')");
        sql("update library_sections set user_thumb_url='" + store_ + "/img/a.jpg', user_art_url='" + root +
            "/secret.jpg', user_theme_music_url='https://themes.invalid/t.mp3' where id=1");
    }

    // The error text is empty on success. ASSERT_EQ needs a function returning void and leaves
    // only this helper, so a caller still runs on after a failed statement.
    static void sql(const std::string& statement) { ASSERT_EQ(execSql(server_->fixture().file(), statement), "") << statement; }
    static std::string query(const std::string& statement) { return querySql(server_->fixture().file(), statement); }

    // Takes the children whatever their element name, since films, albums and photos are listed
    // under different ones. The set drops order and repetition, so comparisons are about
    // membership alone.
    static std::set<std::string> ratingKeys(const std::string& body) {
        std::vector<std::string> keys = XmlAnswer(body).values("/MediaContainer/*/@ratingKey");
        return {keys.begin(), keys.end()};
    }
    static std::set<std::string> rows(const std::string& statement) {
        const std::string text = query(statement);
        // No rows must become the empty set, because that is what ratingKeys gives for a container
        // without children.
        if (text.empty()) return {};
        std::vector<std::string> ids = splitAll(text, '\n');
        return {ids.begin(), ids.end()};
    }

    static inline int port_ = 0;
    static inline std::string store_;
};

TEST_F(LibraryItemFiles, ValueListingsListTheSectionItemsWithThatValue) {
    // Prepares the awkward values: a rating with a quote in it, an empty rating and a NULL star
    // rating. The doubled quote is SQL's escape, so the stored text is O'Brien.
    sql("update metadata_items set content_rating='O''Brien' where id=2;"
        "update metadata_items set content_rating='' where id=4;"
        "update metadata_items set rating=NULL where id=5");
    // Asking for the smallest year keeps the cases free of the fixture's actual dates and ensures
    // that at least one film matches.
    const std::string filmYear = query("select min(year) from metadata_items where library_section_id=1 and metadata_type=1");
    // Integer division drops the last digit: 1994 / 10 is 199, and times 10 gives 1990.
    const std::string filmDecade = std::to_string(std::stoi(filmYear) / 10 * 10);
    const std::string albumYear = query("select min(year) from metadata_items where metadata_type=9");
    const std::string albumDecade = std::to_string(std::stoi(albumYear) / 10 * 10);
    // The lowest genre id used in the section, so the choice is the same on each run and the
    // listing has a film to show.
    const std::string genre = query(
        "select tag_id from taggings join metadata_items on metadata_items.id=taggings.metadata_item_id "
        "join tags on tags.id=tag_id where library_section_id=1 and tag_type=1 order by tag_id limit 1");
    const std::string genreName = query("select tag from tags where id=" + genre);
    // Ends in "and " because each case appends its own condition.
    const std::string films = "select id from metadata_items where library_section_id=1 and metadata_type=1 and ";
    // A film with several media gives one joined row for each of them, hence the distinct.
    const std::string widths =
        "select distinct metadata_items.id from metadata_items join media_items on metadata_item_id=metadata_items.id "
        "where metadata_items.library_section_id=1 and metadata_type=1 and ";
    // Each path is paired with SQL that states the rule for its value. A star value covers two
    // points, so 8 means from 7 up to but not including 9, and 0 means no rating at all. "None"
    // covers both the empty and the NULL content rating. A decade such as 1990 runs to 1990+9,
    // both ends included.
    struct Case {
        std::string path;
        std::string expected;  // the ids as SQL
        std::string title2;
        std::string viewGroup;
    } const cases[] = {
        {"/1/year/" + filmYear, films + "year=" + filmYear, filmYear, ""},
        {"/1/decade/" + filmDecade, films + "year between " + filmDecade + " and " + filmDecade + "+9", filmDecade, ""},
        {"/4/year/" + albumYear, "select id from metadata_items where metadata_type=9 and year=" + albumYear, albumYear, "albums"},
        {"/4/decade/" + albumDecade,
         "select id from metadata_items where metadata_type=9 and year between " + albumDecade + " and " + albumDecade + "+9", albumDecade,
         "album"},
        {"/1/contentRating/PG", films + "content_rating='PG'", "Rated PG", ""},
        {"/1/contentRating/O%27Brien", films + "content_rating='O''Brien'", "Rated O'Brien", ""},
        {"/1/contentRating/None", films + "(content_rating='' or content_rating is null)", "Rated None", ""},
        {"/1/resolution/1080", widths + "width>1280 and width<=1920", "1080", ""},
        {"/1/resolution/720", widths + "width>860 and width<=1280", "720", ""},
        {"/1/resolution/1440", widths + "width>0", "1440", ""},  // not a known band: every film of known width
        {"/1/rating/8", films + "rating>=7 and rating<9", "8 Star", ""},
        {"/1/rating/7", films + "rating>=5 and rating<7", "7 Star", ""},
        {"/1/rating/0", films + "rating is null", "0 Star", ""},
        {"/1/genre/" + genre, films + "id in (select metadata_item_id from taggings where tag_id=" + genre + ")", genreName, ""},
        {"/1/firstCharacter/Z", films + "title_sort like 'Z%'", "Start with 'Z'", ""},
        {"/1/writer/1", "select 1 where 0", "", ""},  // no value listing: the section's bare container
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get("/library/sections" + c.path);
        ASSERT_EQ(reply.status, 200) << c.path;
        // The expected ids are queried only now, so they reflect the rows as the server could see
        // them for this request.
        EXPECT_EQ(ratingKeys(reply.body), rows(c.expected)) << c.path;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.value("/MediaContainer/@title2"), c.title2) << c.path;
        EXPECT_EQ(answer.value("/MediaContainer/@viewGroup"), c.viewGroup) << c.path;
        // The cases that expect a view group are the album ones, and they are also the ones that
        // expect mixed parents, so one field drives both checks.
        EXPECT_EQ(answer.value("/MediaContainer/@mixedParents"), c.viewGroup.empty() ? "" : "1") << c.path;
        // The character after the leading slash is the section, as "4" in "/4/year/...". This
        // works for one-digit sections only.
        EXPECT_EQ(answer.value("/MediaContainer/@librarySectionID"), c.path.substr(1, 1)) << c.path;
    }
    // The request's own filters narrow a value listing.
    LibraryReply narrowed = server_->get("/library/sections/1/year/" + filmYear + "?contentRating=R");
    EXPECT_EQ(ratingKeys(narrowed.body), rows(films + "year=" + filmYear + " and content_rating='R'"));

    // Values that are not whole numbers are a client error and not an empty listing. "19x0" shows
    // that a numeric beginning is not enough.
    for (const char* path : {"/1/year/abc", "/1/genre/abc", "/1/rating/x", "/1/decade/19x0"})
        EXPECT_EQ(server_->get(std::string("/library/sections") + path).status, 400) << path;

    XmlAnswer top(server_->get("/library/sections/1/genre/top").body);
    const std::vector<std::string> keys = top.values("/MediaContainer/Directory/@key");
    EXPECT_FALSE(keys.empty());
    EXPECT_LE(keys.size(), 25u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The entries
    // lead to the filtered full listing, not to a value listing.
    for (const std::string& key : keys) EXPECT_EQ(key.rfind("/library/sections/1/all?genre=", 0), 0u) << key;
}

// A "by year" or "by decade" entry opens the listing of its value: no entry may open an empty
// one, and every dated item the listings hold is under some entry. Albums of a photo section
// and episodes of a show carry years of their own that those listings never open.
TEST_F(LibraryItemFiles, EveryYearAndDecadeEntryOpensOntoItsItems) {
    // The albums get a year that no photo listing may offer because of them alone. The last photo
    // loses its year and date, so it must turn up under no entry.
    sql("update metadata_items set year=1999 where metadata_type=14;"
        "update metadata_items set year=NULL, originally_available_at=NULL where id=(select max(id) from metadata_items where "
        "metadata_type=13)");
    struct Case {
        int section;
        int listed;  // the kind of item a value listing of the section holds
    } const cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 9}, {5, 13}};
    for (const Case& c : cases) {
        const std::string sectionPath = "/library/sections/" + std::to_string(c.section);
        const std::set<std::string> dated = rows("select id from metadata_items where library_section_id=" + std::to_string(c.section) +
                                                 " and metadata_type=" + std::to_string(c.listed) + " and year>0");
        // With no dated items the set comparison below would prove nothing, so the test stops
        // here.
        ASSERT_FALSE(dated.empty()) << sectionPath;
        for (const char* kind : {"year", "decade"}) {
            const std::string list = sectionPath + "/" + kind;
            LibraryReply entries = server_->get(list);
            ASSERT_EQ(entries.status, 200) << list;
            std::set<std::string> opened;
            // The keys are relative, which is why each is appended to the path of the list it came
            // from.
            for (const std::string& key : XmlAnswer(entries.body).values("/MediaContainer/Directory/@key")) {
                const std::set<std::string> items = ratingKeys(server_->get(list + "/" + key).body);
                EXPECT_FALSE(items.empty()) << list << "/" << key << " is an empty group";
                opened.insert(items.begin(), items.end());
            }
            // Equality works both ways: a dated item that no entry opens fails, and so does an
            // undated item that some entry shows.
            EXPECT_EQ(opened, dated) << list;
        }
    }
}

TEST_F(LibraryItemFiles, ImagesAnswerTheFileARedirectOrNothing) {
    // An empty contentType or location means that header is not compared, and the body is compared
    // for status 200 only. An id that is a number but unknown expects 404, while one that is not a
    // number expects 400.
    struct Case {
        std::string path;
        long status;
        std::string contentType;
        std::string body;
        std::string location;
    } const cases[] = {
        {"/library/metadata/950/thumb", 200, "image/jpeg", "poster bytes", ""},
        {"/library/metadata/950/poster", 200, "image/jpeg", "poster bytes", ""},
        {"/library/metadata/950/theme", 200, "audio/mpeg3", "theme bytes", ""},
        {"/library/metadata/950/art", 302, "", "", "https://images.invalid/art.jpg"},
        {"/library/metadata/950/banner", 404, "", "", ""},  // the file is gone
        {"/library/metadata/99999/thumb", 404, "", "", ""},
        {"/library/metadata/x/thumb", 400, "", "", ""},
        {"/library/metadata/950/file?url=" + vorn::server::urlEncode("file://" + store_ + "/img/a.jpg"), 200, "image/jpeg", "poster bytes",
         ""},
        {"/library/metadata/950/file", 404, "", "", ""},
        {"/library/metadata/950/file?url=file%3A%2F%2F%2Fetc%2Fpasswd", 404, "", "", ""},  // not one of the item's own
        {"/library/sections/1/thumb/1", 200, "", "poster bytes", ""},
        {"/library/sections/1/theme/1", 301, "", "", "https://themes.invalid/t.mp3"},
    };
    for (const Case& c : cases) {
        // The redirect itself has to come back here, unfollowed, since the 301 and 302 cases
        // compare its status and Location.
        LibraryReply reply = server_->get(c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (!c.contentType.empty()) {
            EXPECT_EQ(reply.header("Content-Type"), c.contentType) << c.path;
        }
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body) << c.path;
        }
        if (!c.location.empty()) {
            EXPECT_EQ(reply.header("Location"), c.location) << c.path;
        }
    }
}

TEST_F(LibraryItemFiles, ReferencesLeavingTheLibraryServeNothing) {
    // This is the very address item 951 holds as its thumb, so belonging to the item does not
    // suffice to have it served. It is encoded to travel as one query value.
    const std::string own951 = vorn::server::urlEncode("file://" + server_->fixture().root() + "/secret.jpg");
    // The literals are wrapped in std::string because a braced list in a range-for must have one
    // element type, and the concatenated entries already are strings.
    for (const std::string& path :
         {std::string("/library/metadata/951/thumb"), std::string("/library/metadata/951/art"), std::string("/library/metadata/951/banner"),
          std::string("/library/metadata/951/theme"), std::string("/library/metadata/952/thumb"), std::string("/library/metadata/952/art"),
          std::string("/library/metadata/952/banner"), std::string("/library/metadata/952/theme"),
          "/library/metadata/951/file?url=" + own951, std::string("/library/metadata/951/file?url=..%2F..%2Fsecret.jpg"),
          std::string("/library/sections/1/art/1"), std::string("/library/metadata/950/thumb/..%2F..%2F..%2Fsecret.jpg")}) {
        // A 200 is accepted only with item 950's own poster, which the last path may yield when
        // the part after "thumb" is not used as a file name.
        LibraryReply reply = server_->get(path);
        // The HTTP layer refuses an encoded "/" in a path (400) before any handler sees it.
        EXPECT_TRUE(reply.status == 400 || reply.status == 404 || (reply.status == 200 && reply.body == "poster bytes"))
            << path << " " << reply.status;
        // This also fails if an error page repeats the requested path, since the file's name
        // contains the same word.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(reply.header("Location"), "") << path;
    }
}

TEST_F(LibraryItemFiles, OnlyAWriteWithAWebAddressPicksAnImage) {
    const std::string picked = "https://img.invalid/p.jpg";
    const std::string url = "?url=https%3A%2F%2Fimg.invalid%2Fp.jpg";
    // A read never changes the item.
    EXPECT_EQ(server_->get("/library/metadata/953/thumb" + url).status, 405);
    // A file address and a bare path are both turned down with 400, although a file address is
    // what the item holds already.
    EXPECT_EQ(server_->request("PUT", "/library/metadata/953/thumb?url=file%3A%2F%2F%2Fetc%2Fpasswd").status, 400);
    EXPECT_EQ(server_->request("PUT", "/library/metadata/953/thumb?url=%2Fetc%2Fpasswd").status, 400);
    // Read straight from the database after the three refused requests, to show that none of them
    // stored anything.
    EXPECT_EQ(query("select user_thumb_url from metadata_items where id=953"), "file://" + store_ + "/img/a.jpg");

    LibraryReply first = server_->request("PUT", "/library/metadata/953/poster" + url);
    ASSERT_EQ(first.status, 200);
    // The write went to "poster" but the answer names "thumb", so both names stand for one
    // picture. What follows the last slash is the part that changes with each pick.
    EXPECT_EQ(first.body.rfind("/library/metadata/953/thumb/", 0), 0u) << first.body;
    EXPECT_EQ(query("select user_thumb_url from metadata_items where id=953"), picked);
    // Besides the address, a pick leaves a lockedFields entry in the item's user_fields.
    EXPECT_NE(query("select user_fields from metadata_items where id=953").find("lockedFields=9"), std::string::npos);
    // Picked again within the same second, the address still changes so that clients refetch.
    LibraryReply again = server_->request("PUT", "/library/metadata/953/thumb" + url);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body, first.body);
    LibraryReply served = server_->get("/library/metadata/953/thumb");
    // The item answered from a local file before; with a web address stored, it redirects there.
    EXPECT_EQ(served.status, 302);
    EXPECT_EQ(served.header("Location"), picked);
}

TEST_F(LibraryItemFiles, CompositesNeedATimeStampAndDrawAnImage) {
    const std::string album = query("select id from metadata_items where metadata_type=14 limit 1");
    const std::string film = query("select id from metadata_items where metadata_type=1 limit 1");
    struct Case {
        std::string path;
        long status;
        std::string contentType;
        // The first bytes of the picture, two for JPEG and four for PNG, so the body is checked
        // apart from the declared type. The escape "\x89" ends before the P, which is not a
        // hexadecimal digit.
        std::string magic;
    } const cases[] = {
        {"/library/metadata/" + album + "/composite", 400, "", ""},
        {"/library/metadata/" + album + "/composite/abc", 400, "", ""},
        {"/library/metadata/" + album + "/composite/7", 200, "image/jpeg", "\xFF\xD8"},
        {"/library/metadata/" + album + "/composite/7?format=png&rows=1&cols=3", 200, "image/png", "\x89PNG"},
        {"/library/metadata/" + film + "/composite/7", 404, "", ""},  // only photo albums have one
        {"/library/sections/5/composite/3", 200, "image/jpeg", "\xFF\xD8"},
        {"/library/sections/5/composite/x", 400, "", ""},
        // The client's order chooses the pictures; one it names wrongly is its own mistake.
        {"/library/metadata/" + album + "/composite/7?sort=noSuchField", 400, "", ""},
        {"/library/sections/5/composite/3?sort=noSuchField", 400, "", ""},
        {"/library/sections/5/composite/3?sort=titleSort", 200, "image/jpeg", "\xFF\xD8"},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        // The refused cases leave type and magic empty, so only their status counts.
        if (c.status != 200) continue;
        EXPECT_EQ(reply.header("Content-Type"), c.contentType) << c.path;
        EXPECT_EQ(reply.body.substr(0, c.magic.size()), c.magic) << c.path;
    }
}

TEST_F(LibraryItemFiles, APlayerReadsARealMediaFileThroughItsPart) {
    // Both tools are looked up before any file or row is made, so a skipped run leaves the library
    // as it was.
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    const std::string folder = query("select root_path from section_locations where library_section_id=1");
    const std::string file = folder + "/clip.mkv";
    // Makes a one-second test picture of 64x48, the size that the probe must report at the end.
    // The path is quoted for the shell, and -y overwrites a clip left by an earlier run.
    ASSERT_EQ(
        std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=64x48:rate=10 -c:v mpeg4 '" + file + "'").c_str()), 0);
    // The media and its part are inserted directly, with no scan of the folder. The part id 960 is
    // the one in the player's address, and the media hangs on item 950 from the suite's setup.
    sql("insert into media_items (id, library_section_id, metadata_item_id) values (960,1,950);"
        "insert into media_parts (id, media_item_id, hash, file) values (960,960,'h960','" +
        file + "')");
    const std::string out = server_->fixture().root() + "/probe.txt";
    // The player asks this server itself, never a proxy the developer's environment names.
    const std::string probe =
        "env -u http_proxy ffprobe -v error -show_entries stream=codec_type,width,height -of compact 'http://127.0.0.1:" +
        std::to_string(port_) + "/library/parts/960/file.mkv' > '" + out + "'";
    // The shell waits for the player to end, so the output file is complete before it is read.
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream in(out);
    const std::string streams((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(streams.find("codec_type=video|width=64|height=48"), std::string::npos) << streams;
}

}  // namespace
