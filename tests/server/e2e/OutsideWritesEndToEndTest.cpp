// Rows that another program writes straight into the library file while the server runs (the
// sync engine does so) show in the listings the server answers next.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"

using namespace vorn::test;

namespace {

class OutsideWrites : public LibraryServerSuite<OutsideWrites> {
protected:
    // One commit on a connection of our own, as another program would make it.
    static void writeOutside(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server_->fixture().file().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, ("begin immediate;" + sql + ";commit").c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    static XmlAnswer getXml(const std::string& target, const std::vector<std::string>& headers = {}) {
        LibraryReply reply = server_->get(target, headers);
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body);
    }
    static std::vector<std::string> paging(int start, int size) {
        return {"X-Vorn-Container-Start: " + std::to_string(start), "X-Vorn-Container-Size: " + std::to_string(size)};
    }
};

}  // namespace

TEST_F(OutsideWrites, SectionListingsShowRowsWrittenByAnotherProgram) {
    const std::string target = "/library/sections/1/all?sort=titleSort";
    // Read every way first, so that whatever the server keeps of these listings is in place.
    XmlAnswer before = getXml(target);
    ASSERT_EQ(before.value("/MediaContainer/Video[1]/@title"), "Film 1") << before.count("/MediaContainer/Video");
    const std::string id = before.value("/MediaContainer/Video[1]/@ratingKey");
    getXml(target, paging(0, 3));
    getXml(target, paging(3, 3));
    getXml("/library/sections/1/year");

    // Film 1 now sorts last, in another video format, written as the sync engine applies a
    // change: the old rows deleted and new ones inserted.
    writeOutside("create temp table item as select * from metadata_items where id=" + id +
                 "; create temp table media as select * from media_items where metadata_item_id=" + id +
                 "; update item set title_sort='Zz Film 1'; update media set video_codec='mpeg4'"
                 "; delete from media_items where metadata_item_id=" +
                 id + "; delete from metadata_items where id=" + id +
                 "; insert into metadata_items select * from item; insert into media_items select * from media");

    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string xpath;
    } const cases[] = {
        {"whole", {}, "/MediaContainer/Video[6]"},
        {"first page", paging(0, 6), "/MediaContainer/Video[6]"},
        {"later page", paging(3, 3), "/MediaContainer/Video[3]"},
    };
    for (const Case& c : cases) {
        XmlAnswer after = getXml(target, c.headers);
        EXPECT_EQ(after.value(c.xpath + "/@ratingKey"), id) << c.name;
        EXPECT_EQ(after.value(c.xpath + "/Media/@videoCodec"), "mpeg4") << c.name;
        EXPECT_EQ(after.value("/MediaContainer/Video[1]/@title"), c.name == std::string("later page") ? "Film 5" : "Film 2") << c.name;
    }
}
