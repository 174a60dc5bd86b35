// The trailers played before a film: which ratings may precede it, the pre-roll link, and the
// choice from the library's trailers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/Library/CinemaTrailers.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/MetadataItem.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/MediaContainer.h"
#include "tests/server/library/LibraryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

TEST(CinemaTrailerRules, RatingsAndPrerollLinks) {
    using Ratings = std::set<std::string>;
    EXPECT_EQ(MetadataRelation::allowedContentRatings("PG"), (Ratings{"G", "PG"}));
    EXPECT_EQ(MetadataRelation::allowedContentRatings("R"), (Ratings{"", "NC-17", "NR", "PG-13", "R"}));
    EXPECT_EQ(MetadataRelation::allowedContentRatings(""), (Ratings{"G", "PG", "PG-13"}));
    EXPECT_EQ(MetadataRelation::allowedContentRatings("TV-MA"), (Ratings{"G", "PG", "PG-13", "TV-MA"}));

    struct Case {
        const char* link;
        int id;
    } const cases[] = {
        {"/library/metadata/42", 42},
        {"https://app.test/#!/server/x/details?key=%2Flibrary%2Fmetadata%2F42", 42},
        {"metadata%2F42x/43", 43},  // not a number after the encoded form: the last "/" decides
        {"42", -1},
        {"/library/metadata/", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MetadataRelation::prerollItemId(c.link), c.id) << c.link;
}

namespace {

class CinemaTrailers : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Preferences::resetForTests();
        // Film 1 (PG, Drama) is the one played; films 2-5 own the trailers 12-15.
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
            "insert into tags (id, tag, tag_type) values (1,'Drama',1),(2,'Comedy',1);"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title, content_rating) values "
            "(1,1,1,'g1','Played','PG'),(2,1,1,'g2','Same genre','PG'),(3,1,1,'g3','Other genre','G'),"
            "(4,1,1,'g4','Too old','R'),(5,1,1,'g5','Seen','G');"
            "insert into metadata_items (id, metadata_type, guid, title, \"index\") values "
            "(12,12,'t2','Trailer 2',1),(13,12,'t3','Trailer 3',1),(14,12,'t4','Trailer 4',1),(15,12,'t5','Trailer 5',1),"
            "(99,12,'p','Preroll',1);"
            "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values "
            "(2,12,1),(3,13,1),(4,14,1),(5,15,1);"
            "insert into taggings (metadata_item_id, tag_id, \"index\") values (1,1,0),(2,1,0),(3,2,0),(4,1,0),(5,1,0);"
            "insert into metadata_item_settings (account_id, guid, view_count) values (1,'g5',1);"
            // Films and trailers are found with their media.
            "insert into media_items (metadata_item_id, library_section_id) values (1,1),(2,1),(3,1),(4,1),(5,1),(12,1),(13,1),(14,1),"
            "(15,1),(99,1);"
            "insert into media_parts (media_item_id) select id from media_items");
    }
    void TearDown() override {
        Preferences::resetForTests();
        LibraryTest::TearDown();
    }

    std::vector<std::string> trailersFor(unsigned count) {
        Database db;
        auto film = MetadataItem::findFull(db, 1, 1);
        EXPECT_TRUE(film);
        LibraryRequest request;
        request.accountID = 1;
        request.parameters["kept"] = "yes";
        MediaContainer container;
        MetadataRelation::addCinemaTrailers(db, container, request, *film, count);
        EXPECT_EQ(request.parameters, (std::map<std::string, std::string>{{"kept", "yes"}}));
        std::vector<std::string> titles;
        for (const auto& child : container.children) titles.push_back(std::static_pointer_cast<MetadataItem>(child)->title);
        return titles;
    }
};

}  // namespace

TEST_F(CinemaTrailers, UnwatchedFilmsOfAllowedRatingsSameGenreFirst) {
    EXPECT_EQ(trailersFor(1), (std::vector<std::string>{"Trailer 2"}));
    // Too few of the genre: the rest come from any genre, each trailer once.
    std::vector<std::string> three = trailersFor(3);
    std::sort(three.begin(), three.end());
    EXPECT_EQ(three, (std::vector<std::string>{"Trailer 2", "Trailer 3"}));

    Preferences::instance()->setFromString("CinemaTrailersPrerollID", "/library/metadata/99");
    EXPECT_EQ(trailersFor(1), (std::vector<std::string>{"Trailer 2", "Preroll"}));
    Preferences::instance()->setFromString("CinemaTrailersFromLibrary", "0");
    EXPECT_EQ(trailersFor(2), (std::vector<std::string>{"Preroll"}));
    Preferences::instance()->setFromString("CinemaTrailersFromLibrary", "1");
    Preferences::instance()->setFromString("CinemaTrailersType", "0");  // watched films count too
    three = trailersFor(3);
    std::sort(three.begin(), three.end());
    EXPECT_EQ(three, (std::vector<std::string>{"Preroll", "Trailer 2", "Trailer 3", "Trailer 5"}));
}

// A genre's name and a film's rating are a media file's tags or a client's edit, as they came:
// the lines that report the choice keep to one line each.
TEST_F(CinemaTrailers, GenresAndRatingsWithLineBreaksAreLoggedOnOneLine) {
    exec(
        "update tags set tag='Drama' || char(13,10) || 'ERROR forgedline' where id=1;"
        "update metadata_items set content_rating='PG' || char(10) || 'ERROR forgedline' where id=1");
    trailersFor(1);
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 2);
}

TEST_F(CinemaTrailers, OtherExtrasNeverPlayAsTrailers) {
    // Film 2 also owns a featurette and film 3 a music video: neither is a trailer.
    exec(
        "insert into metadata_items (id, metadata_type, guid, title, \"index\") values (16,12,'f2','Featurette',1),"
        "(17,12,'v3','Music video',1);"
        "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (2,16,5),(3,17,4);"
        "insert into media_items (metadata_item_id, library_section_id) values (16,1),(17,1);"
        "insert into media_parts (media_item_id) select id from media_items where metadata_item_id in (16,17)");
    std::vector<std::string> titles = trailersFor(5);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Trailer 2", "Trailer 3"}));
}

TEST_F(CinemaTrailers, UnratedFilmsPrecedeOnlyFilmsThatAllowThem) {
    // Film 2 is unrated with no rating stored at all, film 3 with an empty one; film 4 is R.
    exec("update metadata_items set content_rating=NULL where id=2;update metadata_items set content_rating='' where id=3");
    const struct {
        const char* rating;
        std::vector<std::string> titles;
    } kCases[] = {
        {"R", {"Trailer 2", "Trailer 3", "Trailer 4"}},
        {"PG", {}},
        {"G", {}},
    };
    for (const auto& c : kCases) {
        exec(std::string("update metadata_items set content_rating='") + c.rating + "' where id=1");
        std::vector<std::string> titles = trailersFor(5);
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, c.titles) << c.rating;
    }
}
