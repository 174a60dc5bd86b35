#include <gtest/gtest.h>

#include <set>

#include "server/Library/LibraryRandom.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/PhotoItem.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/database/SqlFragment.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

class SectionElementTest : public LibraryTest {
protected:
    void TearDown() override {
        setLibraryRandomSource({});
        LibraryTest::TearDown();
    }

    std::shared_ptr<LibrarySection> section(int id) {
        Database db;
        return LibrarySection::find(db, id);
    }

    std::vector<std::string> arts(int sectionId, const SqlFragment& where = SqlFragment(), const std::string& order = "") {
        Database db;
        MediaContainer container;
        section(sectionId)->getArts(db, container, where, order, 1, section(sectionId)->section_type);
        std::vector<std::string> keys;
        for (const auto& child : container.children) keys.push_back(std::static_pointer_cast<PhotoItem>(child)->key);
        return keys;
    }

    void addPhotos(int section, int count) {
        exec("insert into library_sections (id, name, section_type, agent, uuid) values (" + std::to_string(section) +
             ",'Photos',13,'a','p" + std::to_string(section) + "')");
        for (int i = 1; i <= count; ++i) {
            const std::string id = std::to_string(section * 1000 + i);
            exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (" + id + "," +
                 std::to_string(section) + ",13,'g" + id + "','Photo " + id +
                 "');"
                 "insert into media_items (id, library_section_id, metadata_item_id) values (" +
                 id + "," + std::to_string(section) + "," + id + ");insert into media_parts (id, media_item_id, file) values (" + id + "," +
                 id + ",'/pics/p" + id + ".jpg')");
        }
    }
};

TEST_F(SectionElementTest, DirectoryElementWritesComputedAttributesAndLocations) {
    exec(
        "insert into library_sections (id, name, section_type, agent, scanner, language, uuid, query_xml, query_type, created_at, "
        "updated_at) values (1,'Films',1,'com.vornapp.agents.none','S','en','u1',NULL,NULL,NULL,'2015-01-02 10:00:00'),"
        "(2,'Smart',1,'a','S','en','u2','<q/>',3,NULL,NULL);"
        "insert into section_locations (library_section_id, root_path, created_at) values (1,'/b','2015-01-02'),(1,'/a','2015-01-01');");
    auto films = section(1);
    std::tm updated = parseDateTime("2015-01-02 10:00:00", true);
    updated.tm_isdst = -1;
    const std::string t = std::to_string(static_cast<long long>(mktime(&updated)));
    EXPECT_EQ(serializeToString(films, kFormatXml),
              "<Directory art=\"/:/resources/movie-fanart.jpg\" composite=\"/library/sections/1/composite/" + t +
                  "\" thumb=\"/:/resources/video.png\" key=\"1\" type=\"movie\" title=\"Films\" agent=\"com.vornapp.agents.none\" "
                  "scanner=\"S\" language=\"en\" uuid=\"u1\" updatedAt=\"" +
                  t + "\">\n<Location id=\"2\" path=\"/a\" />\n<Location id=\"1\" path=\"/b\" />\n</Directory>\n");
    const std::string smart = serializeToString(section(2), kFormatXml);
    EXPECT_NE(smart.find("query=\"&lt;q/&gt;\" queryType=\"3\" uuid=\"u2\">"), std::string::npos) << smart;
    EXPECT_EQ(smart.find("agent="), std::string::npos);
    EXPECT_EQ(smart.find("createdAt"), std::string::npos);
    EXPECT_EQ(smart.find("theme"), std::string::npos);
    films->setAttribute("title", "Given");
    const std::string given = serializeToString(films, kFormatXml);
    EXPECT_NE(given.find("title=\"Given\""), std::string::npos);
    EXPECT_EQ(given.find("title=\"Films\""), std::string::npos);
}

TEST_F(SectionElementTest, PhotoArtIsARandomSampleOfAtMostAHundred) {
    addPhotos(5, 150);
    addPhotos(6, 20);
    uint64_t state = 7;
    setLibraryRandomSource([&](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    });
    const auto first = arts(5);
    EXPECT_EQ(first.size(), 100u);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 100u);
    EXPECT_EQ(first[0].rfind("/library/parts/", 0), 0u);
    state = 7;
    EXPECT_EQ(arts(5), first);
    EXPECT_NE(arts(5), first);
    EXPECT_EQ(arts(6).size(), 20u);
    EXPECT_EQ(arts(6, SqlFragment("metadata_items.id=6001")), std::vector<std::string>{"/library/parts/6001/p6001.jpg"});
}

TEST_F(SectionElementTest, ShowArtListsEachShowWithArtworkOnce) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (2,'Shows',2,'a','u2');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, user_art_url, added_at, updated_at) "
        "values (20,2,NULL,2,'g20','Wire','metadata://art',NULL,'2015-01-01 10:00:00'),(21,2,20,3,'g21','S1','metadata://art',NULL,NULL),"
        "(22,2,21,4,'g22','E1','',NULL,NULL),(23,2,21,4,'g23','E2','',NULL,NULL),"
        "(30,2,NULL,2,'g30','No art','',NULL,NULL);");
    std::tm updated = parseDateTime("2015-01-01 10:00:00", true);
    updated.tm_isdst = -1;
    const auto keys =
        arts(2, SqlFragment("metadata_items.library_section_id=2 and grandchildren.metadata_type=4"), " order by metadata_items.title");
    EXPECT_EQ(keys, std::vector<std::string>{"/library/metadata/20/art/" + std::to_string(static_cast<long long>(mktime(&updated)))});
}

TEST_F(SectionElementTest, PhotoItemFromRowAndItsElement) {
    auto photo = PhotoItem::fromRow(7, "image", "Beach", "Sand", 3, 10, 11, 12, "file:///pics/beach.JPG");
    EXPECT_EQ(photo->key, "7.JPG");
    EXPECT_EQ(photo->text, "/pics/beach.JPG");
    EXPECT_EQ(serializeToString(photo, kFormatXml),
              "<Photo thumb=\"/photos/iPhoto/thumbs/7.JPG\" key=\"7.JPG\" label=\"Beach\" title=\"Beach\" mediaType=\"image\" "
              "summary=\"Sand\" rating=\"3\" addDate=\"10\" modDate=\"11\" metaModDate=\"12\" />\n");
    auto art = std::make_shared<PhotoItem>("/library/metadata/1/art/5");
    art->setAttribute("title", "T");
    art->setAttribute("type", "image");
    EXPECT_EQ(serializeToString(art, kFormatXml),
              "<Photo title=\"T\" type=\"image\" key=\"/library/metadata/1/art/5\" thumb=\"\" label=\"\" mediaType=\"\" summary=\"\" "
              "rating=\"-1\" addDate=\"-1\" modDate=\"-1\" metaModDate=\"-1\" />\n");
    EXPECT_EQ(PhotoItem::fromRow(8, "", "", "", 0, 0, 0, 0, "/pics/noext")->key, "8");
}

}  // namespace
}  // namespace vorn::test
