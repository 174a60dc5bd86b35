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
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, ("begin immediate;" + statement + ";commit").c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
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

// Films that leave the library while a queue plays them: the queue plays on from the film after
// the one that went, and its up-next area ends at the last film left in it, or ends altogether
// when none is left after the playing one.
TEST_F(SectionDeletion, AQueuePlaysOnWhenItsPlayingOrLastAddedFilmLeavesTheLibrary) {
    std::vector<std::string> films;
    // The last films of the section: the test above queues its first and trashes its second.
    for (int offset = 3; offset >= 0; --offset)
        films.push_back(
            sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id desc limit 1 offset " +
                std::to_string(offset)));
    ASSERT_FALSE(films.front().empty());
    XmlAnswer created = answer("POST", "/playQueues?type=video&uri=" + queuedItemUri(films[0]));
    const std::string queue = created.value("/MediaContainer/@playQueueID");
    for (std::size_t i = 1; i < films.size(); ++i) answer("PUT", "/playQueues/" + queue + "?uri=" + queuedItemUri(films[i]));
    const auto trash = [&](const std::string& film) {
        writeOutside("update media_items set deleted_at='2020-01-01 00:00:00' where metadata_item_id=" + film);
        ASSERT_EQ(server_->request("PUT", "/library/sections/1/emptyTrash").status, 200);
    };

    // The playing film and the last one added go.
    trash(films[0]);
    trash(films[3]);
    XmlAnswer after = answer("GET", "/playQueues/" + queue);
    EXPECT_EQ(after.values("/MediaContainer/Video/@ratingKey"), (std::vector<std::string>{films[1], films[2]}));
    EXPECT_EQ(after.value("/MediaContainer/@playQueueSelectedMetadataItemID"), films[1]);
    EXPECT_EQ(after.value("/MediaContainer/@playQueueSelectedItemID"),
              after.value("/MediaContainer/Video[@ratingKey='" + films[1] + "']/@playQueueItemID"));
    EXPECT_EQ(after.value("/MediaContainer/@playQueueLastAddedItemID"),
              after.value("/MediaContainer/Video[@ratingKey='" + films[2] + "']/@playQueueItemID"));

    trash(films[2]);
    XmlAnswer last = answer("GET", "/playQueues/" + queue);
    EXPECT_EQ(last.values("/MediaContainer/Video/@ratingKey"), std::vector<std::string>{films[1]});
    EXPECT_EQ(last.count("/MediaContainer[@playQueueLastAddedItemID]"), 0u);
}

}  // namespace vorn::test
