// Folders, part saves, index files and the section-wide media finders on a migrated library.
#include "tests/server/library/LibraryTestSupport.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "server/Library/Dir.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/ModelHelpers.h"
#include "server/base/Dates.h"
#include "server/database/migrations/MigrationSupport.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/SerializationFormatter.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Serializes into a string and removes the line breaks, so that an expected element can be written
// as one literal.
std::string directoryXmlOf(const std::shared_ptr<Serializable>& object) {
    std::ostringstream out;
    HttpRequest request;
    auto formatter = std::make_shared<SerializationFormatterXml>(out, request);
    object->serialize(formatter);
    std::string text = out.str();
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// Keeps the order the finder returned, so comparisons with a vector check the order as well as the
// ids.
std::vector<int> idsOf(const std::vector<std::shared_ptr<Dir>>& dirs) {
    std::vector<int> ids;
    for (const auto& d : dirs) ids.push_back(d->id);
    return ids;
}

}  // namespace

TEST_F(LibraryTest, DirFindersReadRowsAndRefuseANullCreationTime) {
    // Folder 3 is marked deleted, 4 belongs to another section, and 5 has no creation time. Folder
    // 5 gets a section to itself so that its failing read does not disturb the finds in section 3.
    exec(
        "insert into directories (id, library_section_id, parent_directory_id, path, created_at, updated_at, "
        "deleted_at) values (1,3,NULL,'/m','2015-01-01 00:00:00','2015-01-02 03:04:05',NULL),"
        "(2,3,1,'/m/a','2015-01-01 00:00:00',NULL,NULL),(3,3,1,'/m/b','2015-01-01 00:00:00',NULL,"
        "'2015-02-01 00:00:00'),(4,4,NULL,'/n','2015-01-01 00:00:00',NULL,NULL),(5,5,NULL,'/bad',NULL,NULL,NULL)");
    Database db;
    auto root = Dir::find(db, 1);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->library_section_id, 3);
    // A NULL parent is read as -1, and the same -1 passed as parentId below selects the top-level
    // folders.
    EXPECT_EQ(root->parent_directory_id, -1);
    EXPECT_EQ(root->path, "/m");
    EXPECT_EQ(formatDateTime(root->updated_at, true), "2015-01-02 03:04:05");
    // A NULL time leaves the tm zeroed, so a tm_year of 0 means that the folder is not deleted.
    EXPECT_EQ(root->deleted_at.tm_year, 0);
    EXPECT_FALSE(Dir::find(db, 99));

    // Without options the finder returns deleted folders too; 3 drops out only when deleted is
    // given as false.
    EXPECT_EQ(idsOf(Dir::findBySection(db, 3)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(idsOf(Dir::findBySection(db, 3, {.parentId = -1})), std::vector<int>{1});
    EXPECT_EQ(idsOf(Dir::findBySection(db, 3, {.parentId = 1})), (std::vector<int>{2, 3}));
    EXPECT_EQ(idsOf(Dir::findBySection(db, 3, {.deleted = false, .parentId = 1})), std::vector<int>{2});
    EXPECT_EQ(idsOf(Dir::findBySection(db, 3, {.deleted = true})), std::vector<int>{3});
    // Counting log lines before and after shows that a section without folders is an ordinary
    // empty result, which logs nothing.
    const std::size_t before = log.lines().size();
    EXPECT_TRUE(Dir::findBySection(db, 42).empty());
    EXPECT_EQ(log.lines().size(), before);

    try {
        Dir::find(db, 5);
        // ADD_FAILURE records the failure without throwing, so the handler below sees only what
        // the read itself threw.
        ADD_FAILURE() << "a NULL created_at must fail the read";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Null value not allowed for this type"), std::string::npos) << e.what();
    }
    EXPECT_ANY_THROW(Dir::findBySection(db, 5));

    // Folder 1 is the only row with an updated_at, so once section 3 is flushed the count over the
    // whole table must be 0.
    Dir::flushModificationTimeCache(db, 3);
    EXPECT_EQ(query("select count(*) from directories where updated_at is not null"), "0");
}

TEST_F(LibraryTest, DirDestroyTakesItsMediaButLeavesChildFolders) {
    // Parts 20 and 21 lie in folder 1 and share media item 10. Part 22 lies in child folder 2
    // under media item 11, which must survive along with its stream and its film.
    exec(
        "insert into directories (id, library_section_id, parent_directory_id, path, created_at) values "
        "(1,1,NULL,'/m','2015-01-01 00:00:00'),(2,1,1,'/m/a','2015-01-01 00:00:00'),"
        "(3,1,1,'/m/b','2015-01-01 00:00:00');"
        "insert into metadata_items (id, library_section_id, metadata_type, title, media_item_count) values "
        "(1,1,1,'Two parts',1),(2,1,1,'Elsewhere',1);"
        "insert into media_items (id, library_section_id, metadata_item_id) values (10,1,1),(11,1,2);"
        "insert into media_parts (id, media_item_id, directory_id) values (20,10,1),(21,10,1),(22,11,2);"
        "insert into media_streams (media_item_id, media_part_id) values (10,20),(10,21),(11,22);");
    Database db;
    Dir::destroy(db, 1);
    EXPECT_EQ(query("select group_concat(id) from directories"), "2,3");
    EXPECT_EQ(query("select group_concat(id) from media_items"), "11");
    EXPECT_EQ(query("select group_concat(id) from media_parts"), "22");
    EXPECT_EQ(query("select count(*) from media_streams"), "1");
    EXPECT_EQ(query("select group_concat(id) from metadata_items"), "2");  // its last media went
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Deleting directory [/m] (1)"), 1u);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Deleting media item 10."), 2u);  // once per part in the folder

    Dir::destroy(db, 3);  // no media at all
    EXPECT_EQ(query("select group_concat(id) from directories"), "2");
    Dir::destroy(db, 3);  // already gone: nothing to do
    // Each destroy, including the one that found no folder, must have released any transaction
    // lock it took.
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
}

// Needs no database: the element is built from the object alone, with section 3 and id 17 both
// going into the key.
TEST(DirElement, KeyAndTitleUnlessTheAttributeMapHasThem) {
    auto dir = std::make_shared<Dir>(3, "/m/a");
    dir->id = 17;
    EXPECT_EQ(directoryXmlOf(dir), "<Directory key=\"/library/sections/3/folder?parent=17\" title=\"\" />");
    dir->title = "a & b";
    // An attribute set by hand replaces the computed key, while the title still comes from the
    // field and is escaped, "&" becoming "&amp;".
    dir->setAttribute("key", "/own");
    EXPECT_EQ(directoryXmlOf(dir), "<Directory key=\"/own\" title=\"a &amp; b\" />");
}

TEST_F(LibraryTest, PartSaveInsertsThenUpdatesEveryColumn) {
    // Stands in for real file hashing, so the paths need not exist; "/unreadable" makes it throw,
    // to exercise the failure path further down.
    MigrationSupport::setFileHashFunction([](const std::string& file, std::string& hash, std::string& subtitle) {
        if (file == "/unreadable") throw std::runtime_error("cannot open");
        hash = std::string(40, 'c');
        subtitle = "00000000000000ff";
    });
    Database db;
    MediaPart part("/m/film.mkv");
    part.media_item_id = 10;
    part.index = 2;
    // Larger than a 32-bit integer can hold, so a narrowing anywhere between the field and the
    // column would show up in the query.
    part.size = 5000000000LL;
    part.extra_data.set("ma", "container", "mkv");
    part.save(db);
    // The insert stores the new row id in the object, and the second save relies on that id to
    // update the row instead of adding another.
    ASSERT_GT(part.id, 0);
    EXPECT_EQ(part.hash, std::string(40, 'c'));
    const std::string where = " from media_parts where id=" + std::to_string(part.id);
    // Fields left unset are stored as NULL, not as a placeholder number. In extra_data the group
    // and key are joined by a colon, which is percent-encoded: "ma" and "container" become
    // ma%3Acontainer.
    EXPECT_EQ(query("select media_item_id, directory_id is null, hash, open_subtitle_hash, file, \"index\", size, "
                    "duration is null, created_at is null, extra_data" +
                    where),
              "10|1|" + std::string(40, 'c') + "|00000000000000ff|/m/film.mkv|2|5000000000|1|1|ma%3Acontainer=mkv");
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Added new media part with ID=" + std::to_string(part.id)), 1u);

    // The update must reach every column, the quoted "index" among them.
    part.index = 5;
    part.directory_id = 4;
    part.duration = 60000;
    part.file = "/m/renamed.mkv";
    // The stub would return forty times "c", so finding this text in the row shows that an update
    // keeps the hash it is given.
    part.hash = "kept as given";
    part.created_at = parseDateTime("2015-01-02 03:04:05", true);
    part.extra_data.clear();
    part.save(db);
    EXPECT_EQ(query("select directory_id, hash, file, \"index\", duration, created_at, extra_data" + where),
              "4|kept as given|/m/renamed.mkv|5|60000|2015-01-02 03:04:05|");
    EXPECT_EQ(query("select count(*) from media_parts"), "1");

    // A hash that cannot be computed leaves the part without one, and the insert still happens.
    MediaPart unreadable("/unreadable");
    unreadable.save(db);
    EXPECT_GT(unreadable.id, part.id);
    EXPECT_EQ(unreadable.hash, "");
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception computing file hashes: cannot open"), 1u);
    // The hash function is set globally; without this reset, later tests in the same process would
    // still get the stub.
    MigrationSupport::setFileHashFunction({});
}

TEST_F(LibraryTest, DeleteIndexFileRemovesOnlyTheBundleIndexAndForgetsIndexData) {
    Database db;
    // Six characters plus thirty-four make the 40 hex digits of a digest, the form from which a
    // bundle path can be built.
    const std::string hash = "3fa9c0" + std::string(34, '1');
    MediaPart part("/m/film.mkv");
    part.hash = hash;
    part.extra_data.set("mi", "indexes", "sd");
    part.extra_data.set("ma", "container", "mkv");
    part.save(db);
    const std::string bundle = MediaPart::bundlePathForHash(hash);
    // The first digit names a folder and the rest names the bundle, so this hash leads to 3/fa9c0
    // followed by the ones and ".bundle".
    EXPECT_EQ(bundle, getApplicationSupportPath("Media/") + "localhost/3/" + hash.substr(1) + ".bundle");
    std::filesystem::create_directories(bundle + "/Contents/Indexes");
    const std::string index = bundle + "/Contents/Indexes/index-sd.bif";
    std::ofstream(index) << "bif";
    std::ofstream(bundle + "/Contents/Indexes/other.bif") << "keep";

    // Success does two things: the index file goes, and the "mi" entry is dropped from the stored
    // extra_data. The neighbouring file and the "ma" entry must both remain.
    EXPECT_TRUE(part.deleteIndexFile(db));
    EXPECT_FALSE(std::filesystem::exists(index));
    EXPECT_TRUE(std::filesystem::exists(bundle + "/Contents/Indexes/other.bif"));
    EXPECT_EQ(query("select extra_data from media_parts where id=" + std::to_string(part.id)), "ma%3Acontainer=mkv");

    // The entry is put back in memory only. The file is already gone, so the call returns false
    // and logs that, and the stored row must still have no index entry.
    part.extra_data.set("mi", "indexes", "sd");
    EXPECT_FALSE(part.deleteIndexFile(db));
    EXPECT_EQ(countLogs(LOG_LEVEL_VERBOSE, "deleteIndexFile, didn't remove " + index), 1u);
    EXPECT_EQ(query("select extra_data from media_parts where id=" + std::to_string(part.id)), "ma%3Acontainer=mkv");

    // A stored hash that is not a digest addresses no bundle: nothing outside is touched.
    const std::string outside = root + "/outside.bif";
    std::ofstream(outside) << "x";
    MediaPart hostile("/m/x.mkv");
    hostile.hash = "../../../../outside";
    hostile.save(db);
    EXPECT_FALSE(hostile.deleteIndexFile(db));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(LibraryTest, SectionMediaFindersKeepToTheSection) {
    // Section 1 has two live items with parts, a deleted one with a part, and one without parts;
    // item 13 is deleted too, but in section 2.
    exec(
        "insert into media_items (id, library_section_id, width, deleted_at) values (10,1,1920,NULL),"
        "(11,1,1280,NULL),(12,1,640,'2015-01-01 00:00:00'),(13,2,720,'2015-01-01 00:00:00'),(14,1,320,NULL);"
        "insert into media_parts (id, media_item_id, file) values (20,10,'/a1'),(21,10,'/a2'),(22,11,'/b'),"
        "(23,12,'/c'),(24,13,'/d');");
    Database db;
    auto withParts = MediaItem::findWithPartsInSection(db, 1);
    ASSERT_EQ(withParts.size(), 3u);  // 14 has no part, 13 is elsewhere
    // Sorted by id here, so the checks by position do not depend on the order in which the finder
    // returns the items.
    std::sort(withParts.begin(), withParts.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    EXPECT_EQ(withParts[0]->id, 10);
    ASSERT_EQ(withParts[0]->parts.size(), 2u);
    EXPECT_EQ(withParts[0]->parts[0]->file, "/a1");
    EXPECT_EQ(withParts[0]->parts[1]->file, "/a2");
    EXPECT_EQ(withParts[1]->parts.size(), 1u);
    // Item 12 is marked deleted and still listed: this finder selects by section and parts, not by
    // deletion state.
    EXPECT_EQ(withParts[2]->id, 12);
    EXPECT_TRUE(MediaItem::findWithPartsInSection(db, 9).empty());

    auto existing = std::make_shared<MediaItem>();
    existing->id = 12;  // the same id as the first row fetched must not replace it
    std::vector<std::shared_ptr<MediaItem>> deleted{existing};
    // The finder appends to the list it is given. The object already there stays first, and the
    // fetched row 12 becomes a second, separate object.
    MediaItem::findDeletedInSection(db, deleted, 1);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0], existing);
    EXPECT_EQ(deleted[1]->id, 12);
    EXPECT_EQ(deleted[1]->width, 640);
    // Item 12 does have part 23, but this finder returns items without loading their parts.
    EXPECT_TRUE(deleted[1]->parts.empty());
    // tm_year counts from 1900, so 2015 is read as 115.
    EXPECT_EQ(deleted[1]->deleted_at.tm_year, 115);
}

TEST_F(LibraryTest, PartsOfAMediaItemComeInTheirIndexOrder) {
    // Ids in the order the rows were written, indexes in the order the parts play; 33 and 34
    // carry no index and keep their places after the parts written before them. Each part's
    // stream rows must still fold into that one part.
    exec(
        "insert into media_items (id, library_section_id) values (10,1),(11,1);"
        "insert into media_parts (id, media_item_id, file, \"index\") values (30,10,'/third',3),(31,10,'/second',2),"
        "(32,10,'/first',1),(33,11,'/a',NULL),(34,11,'/b',NULL),(35,11,'/c',1);"
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id) values (40,10,30,1),(41,10,30,2),"
        "(42,10,31,1),(43,10,32,1),(44,10,32,2),(45,10,32,3);");
    Database db;
    struct Case {
        int media;
        std::vector<std::string> files;
    } const cases[] = {
        {10, {"/first", "/second", "/third"}},
        {11, {"/a", "/b", "/c"}},
    };
    // Item 10 was written third, second, first, so its files come out reversed. In item 11 the
    // parts without an index come before "/c", although that one has index 1.
    for (const Case& c : cases) {
        auto media = MediaItem::Find(db, c.media);
        ASSERT_TRUE(media) << c.media;
        std::vector<std::string> files;
        for (const auto& part : media->parts) files.push_back(part->file);
        EXPECT_EQ(files, c.files) << c.media;
    }
    // The section-wide finder must give the same part order as the lookup of a single item.
    auto inSection = MediaItem::findWithPartsInSection(db, 1);
    ASSERT_EQ(inSection.size(), 2u);
    auto first = std::find_if(inSection.begin(), inSection.end(), [](const auto& m) { return m->id == 10; });
    ASSERT_NE(first, inSection.end());
    // Item 10 has six stream rows: two for part 30, one for 31 and three for 32. A count of three
    // shows that the rows of one part were folded together, not turned into repeated parts.
    ASSERT_EQ((*first)->parts.size(), 3u);
    EXPECT_EQ((*first)->parts.front()->file, "/first");
}
