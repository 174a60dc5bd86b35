/*
 * Runs lists of recently added episodes through LibrarySection::groupRecentlyAdded and checks
 * which rows are left. The fixture stores two shows with their seasons and episodes; its helper
 * loads the episodes of a case, gives them their added times in memory, has the container folded
 * in place and reads the ids back. Episodes of one show added less than 72000 seconds before the
 * newest of their group become one row, the season if they share it and the show otherwise, while
 * a lone episode stays as it is. The cases list episodes newest first, and a group takes the place
 * and time of its first one.
 */
#include <gtest/gtest.h>

#include <utility>

#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/serialization/MediaContainer.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Show 20 has seasons 21 (episodes 22, 23, 25, 27) and 24 (episode 26); show 30 has season 31
// (episode 32).
class RecentlyAddedGroupingTest : public LibraryTest {
protected:
    // The base class goes first, since the insert needs the library it prepares.
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (2,'Shows',2,'a','u2');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
            "(20,2,NULL,2,'g20','Wire'),(21,2,20,3,'g21','Season 1'),(24,2,20,3,'g24','Season 2'),"
            "(22,2,21,4,'g22','A'),(23,2,21,4,'g23','B'),(25,2,21,4,'g25','C'),(26,2,24,4,'g26','D'),(27,2,21,4,'g27','F'),"
            "(30,2,NULL,2,'g30','Other'),(31,2,30,3,'g31','Season 1'),(32,2,31,4,'g32','E');");
    }

    // Episodes newest first, each with its added time.
    std::vector<int> group(const std::vector<std::pair<int, std::string>>& episodes, std::string* firstAddedAt = nullptr) {
        Database db;
        MediaContainer container;
        for (const auto& [id, addedAt] : episodes) {
            auto item = MetadataItem::findFull(db, id, 1);
            // Set on the loaded object and not written back, so the cases can give the same
            // episode different times without affecting each other.
            item->added_at = parseDateTime(addedAt, true);
            container.children.push_back(item);
        }
        LibrarySection::groupRecentlyAdded(db, 1, container);
        std::vector<int> ids;
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        // For an empty container the caller's string is left as it was.
        if (firstAddedAt && !container.children.empty())
            *firstAddedAt = formatDateTime(std::static_pointer_cast<MetadataItem>(container.children[0])->added_at, true);
        return ids;
    }
};

TEST_F(RecentlyAddedGroupingTest, FoldsEpisodesAddedTogetherIntoSeasonsAndShows) {
    // The window is measured from the newest episode of a group, not from neighbour to neighbour:
    // with 25, 23 and 22 ten hours apart, 22 is 72000 seconds from 25 and stays alone, though it
    // is close to 23. Other shows in between do not end a group, so 25, 23 and 22 fold around 32
    // and season 21 takes the place of 25. When two groups both end as season 21 it is listed
    // once, but a later group of 22 and 26 spans two seasons and adds show 20.
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> episodes;
        std::vector<int> expected;
    } cases[] = {
        {"one season within an hour", {{25, "2020-03-01 12:00:00"}, {23, "2020-03-01 11:40:00"}, {22, "2020-03-01 11:00:00"}}, {21}},
        {"two seasons of one show", {{26, "2020-03-01 12:00:00"}, {22, "2020-03-01 08:00:00"}}, {20}},
        {"71999 seconds apart", {{23, "2020-03-02 07:59:59"}, {22, "2020-03-01 12:00:00"}}, {21}},
        {"72000 seconds apart", {{23, "2020-03-02 08:00:00"}, {22, "2020-03-01 12:00:00"}}, {23, 22}},
        {"an episode in between does not link the ends",
         {{25, "2020-03-02 08:00:00"}, {23, "2020-03-01 22:00:00"}, {22, "2020-03-01 12:00:00"}},
         {21, 22}},
        {"two shows stay apart in their order", {{32, "2020-03-01 12:00:00"}, {22, "2020-03-01 11:00:00"}}, {32, 22}},
        {"a swallowed episode starts no group",
         {{25, "2020-03-01 12:00:00"}, {32, "2020-03-01 11:00:00"}, {23, "2020-03-01 10:00:00"}, {22, "2020-03-01 09:00:00"}},
         {21, 32}},
        {"a season reached twice is listed once",
         {{25, "2020-03-03 12:00:00"}, {23, "2020-03-03 11:00:00"}, {22, "2020-03-01 12:00:00"}, {27, "2020-03-01 11:59:00"}},
         {21}},
        {"later episodes of the show form a group of their own",
         {{25, "2020-03-03 12:00:00"}, {23, "2020-03-03 11:00:00"}, {22, "2020-03-01 12:00:00"}, {26, "2020-03-01 11:59:00"}},
         {21, 20}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group(c.episodes), c.expected);
    }
}

TEST_F(RecentlyAddedGroupingTest, GroupTakesTheNewestEpisodesAddedTime) {
    std::string firstAddedAt;
    // The episodes come from different seasons, so the row is show 20, which was stored without an
    // added time. The 12:00 checked next is that of episode 25.
    EXPECT_EQ(group({{25, "2020-03-01 12:00:00"}, {26, "2020-03-01 10:00:00"}}, &firstAddedAt), std::vector<int>{20});
    EXPECT_EQ(firstAddedAt, "2020-03-01 12:00:00");
}

}  // namespace
}  // namespace vorn::test
