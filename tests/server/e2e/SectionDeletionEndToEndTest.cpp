// A section deleted while clients hold queues and lists made from it: what they read next holds
// nothing of it, and counts only what is left.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryFixtureContent.h"

namespace vorn::test {

namespace {

std::string queuedItemUri(const std::string& id) { return "library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F" + id; }

class SectionDeletion : public LibraryServerSuite<SectionDeletion> {
protected:
    std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
    // One commit on a connection of our own, as the sync engine makes it.
    static void writeOutside(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server_->fixture().file().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, ("begin immediate;" + statement + ";commit").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    XmlAnswer answer(const std::string& method, const std::string& target) {
        LibraryReply reply = server_->request(method, target, {"X-Vorn-Account-ID: 1", "X-Vorn-Client-Identifier: client-deletion"});
        EXPECT_EQ(reply.status, 200) << method << " " << target << "\n" << reply.body;
        return XmlAnswer(reply.body);
    }
};

}  // namespace

TEST_F(SectionDeletion, AQueueLosesTheItemsOfADeletedSectionAndCountsWhatIsLeft) {
    const std::string film = sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1");
    const std::string show = sql("select id from metadata_items where metadata_type=2 and library_section_id=3 order by id limit 1");
    XmlAnswer created = answer("POST", "/playQueues?type=video&uri=" + queuedItemUri(film));
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    XmlAnswer added = answer("PUT", "/playQueues/" + queue + "?uri=" + queuedItemUri(show));
    const std::size_t episodes = added.count("/MediaContainer/Video") - 1;
    ASSERT_GT(episodes, 0u);
    // A film whose file is gone leaves with the trash, one item, while the rest stays queued.
    const std::string gone =
        sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1 offset 1");
    answer("PUT", "/playQueues/" + queue + "?uri=" + queuedItemUri(gone));
    writeOutside("update media_items set deleted_at='2020-01-01 00:00:00' where metadata_item_id=" + gone);
    ASSERT_EQ(server_->request("PUT", "/library/sections/1/emptyTrash").status, 200);
    XmlAnswer trashed = answer("GET", "/playQueues/" + queue);
    EXPECT_EQ(trashed.count("/MediaContainer/Video[@ratingKey='" + gone + "']"), 0u);
    EXPECT_EQ(trashed.value("/MediaContainer/@playQueueTotalCount"), std::to_string(episodes + 1));

    ASSERT_EQ(server_->request("DELETE", "/library/sections/" + std::to_string(LibraryContent::kShows)).status, 200);

    XmlAnswer after = answer("GET", "/playQueues/" + queue);
    EXPECT_EQ(after.values("/MediaContainer/Video/@ratingKey"), std::vector<std::string>{film});
    EXPECT_EQ(after.value("/MediaContainer/@playQueueTotalCount"), "1");
    EXPECT_EQ(after.value("/MediaContainer/@size"), "1");
}

}  // namespace vorn::test
