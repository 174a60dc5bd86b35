// Per-account item settings, the user-fields column, relations and the count queries on a
// migrated library.
#include "tests/server/library/LibraryTestSupport.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelSettings.h"
#include "server/serialization/MediaContainer.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Keeps the order of the input, so comparing the result with a literal list checks the sort order
// of a query as well as its members.
std::vector<int> relatedIdsOf(const std::vector<std::shared_ptr<MetadataItem>>& items) {
    std::vector<int> ids;
    for (const auto& item : items) ids.push_back(item->id);
    return ids;
}

}  // namespace

// In memory a missing rating or offset is -1 and in the table it is NULL, while the two counts
// start at a plain 0 on both sides.
TEST_F(LibraryTest, SettingStoresNoneAsNullAndStampsEverySave) {
    Database db;
    bool created = false;
    auto setting = MetadataItemSetting::findOrCreate(db, 1, "g://a", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(query("select rating, view_offset, view_count, skip_count from metadata_item_settings"), "NULL|NULL|0|0");
    auto read = MetadataItemSetting::find(db, 1, "g://a");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rating, -1.0);
    EXPECT_EQ(read->view_offset, -1);
    EXPECT_EQ(read->view_count, 0);
    EXPECT_EQ(read->skip_count, 0);

    // The later comparison is strict, so two saves in quick succession must still give different
    // stamps; an equal one fails.
    const int64_t first = read->changed_at;
    read->rating = 0;
    // Zero is treated differently in the two fields: a rating of 0 is stored as 0.0, but an offset
    // of 0 is stored as NULL, the same as no offset.
    read->view_offset = 0;
    read->save(db);
    EXPECT_GT(read->changed_at, first);
    EXPECT_EQ(query("select rating, view_offset from metadata_item_settings"), "0.0|NULL") << "a rating of 0 is a rating";
    // Settings are keyed by account and guid together, so account 2 finds nothing under a guid
    // that account 1 has used.
    EXPECT_FALSE(MetadataItemSetting::find(db, 2, "g://a"));

    // The flag still holds true from the first call, so findOrCreate has to write false itself
    // when the row already exists.
    auto again = MetadataItemSetting::findOrCreate(db, 1, "g://a", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again->id, setting->id);
}

// Four threads ask for the same account and guid at once. Whichever inserts first, the others must
// come back with that row's id rather than fail or add a second row.
TEST_F(LibraryTest, ConcurrentFindOrCreateLeavesOneRow) {
    std::vector<std::thread> threads;
    std::vector<int> ids(4, -1);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&ids, i] {
            Database db;
            // Each thread writes only its own element of a vector that is never resized meanwhile,
            // so the ids need no lock.
            ids[i] = MetadataItemSetting::findOrCreate(db, 3, "g://race")->id;
        });
    // Joining comes before the ids are read, and before the vector goes away: destroying a thread
    // that is still joinable ends the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(query("select count(*) from metadata_item_settings where guid='g://race'"), "1");
    for (int id : ids) EXPECT_EQ(id, ids[0]);
}

// Account 1 has a row under both guids, so row 1 folds into row 2: views 2 + 1 = 3, the offset
// 1000 fills the NULL, the skip count 1 survives a NULL, and the rating 8 and the 2016 date stay.
// Account 2 has only the old guid, so row 3 is renamed and keeps its id. Row 4 has another guid
// and is untouched.
TEST_F(LibraryTest, GuidMigrationMergesAnAccountsTwoSettings) {
    exec(
        "insert into metadata_item_settings (id, account_id, guid, view_count, view_offset, rating, skip_count, last_viewed_at) values "
        "(1, 1, 'g://a', 2, 1000, 6, 1, '2015-01-01 00:00:00'), (2, 1, 'g://b', 1, NULL, 8, NULL, '2016-01-01 00:00:00'),"
        "(3, 2, 'g://a', 4, 500, NULL, 0, NULL), (4, 1, 'g://other', 9, 9, 9, 9, NULL)");
    Database db;
    MetadataItemSetting::migrateGuid(db, "g://a", "g://b");
    EXPECT_EQ(query("select id, account_id, guid, view_count, view_offset, rating, skip_count, last_viewed_at from "
                    "metadata_item_settings order by id"),
              "2|1|g://b|3|1000|8.0|1|2016-01-01 00:00:00\n"
              "3|2|g://b|4|500|NULL|0|NULL\n"
              "4|1|g://other|9|9|9.0|9|NULL");
    std::vector<int> accounts;
    MetadataItemSetting::findAccountIds(db, accounts);
    // The test does not depend on the order of the account ids, only on each account appearing
    // once, although account 1 still owns rows 2 and 4.
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(accounts, (std::vector<int>{1, 2}));
}

TEST_F(LibraryTest, ChangingTheGuidCarriesStateAlong) {
    exec(
        "insert into metadata_items (id, metadata_type, guid, title) values (1, 1, 'g://a', 'A');"
        "insert into metadata_item_settings (account_id, guid, view_count) values (1, 'g://a', 2), (1, 'g://b', 1);"
        "insert into metadata_item_views (account_id, guid, title) values (1, 'g://a', 'A')");
    Database db;
    auto item = MetadataItem::find(db, 1);
    // Changing to the guid the item already has reports false.
    EXPECT_FALSE(item->changeGuid(db, "g://a"));
    ASSERT_TRUE(item->changeGuid(db, "g://b"));
    EXPECT_EQ(item->hash.size(), 40u);
    // One row is left for the account, with the counts of both added: 2 + 1 = 3.
    EXPECT_EQ(query("select guid, view_count from metadata_item_settings"), "g://b|3");
    EXPECT_EQ(query("select guid from metadata_item_views"), "g://b");
}

// The text is split at "&" and a piece counts only if it has exactly one "=". Empty pieces, "b"
// and "x==y" are dropped, while "z=" is kept with an empty value. The lockedFields value stays in
// the map as written, and its ids are also read into lockedFields, where the trailing "|" adds
// nothing.
TEST(MetadataItemUserFields, DecodeKeepsOnlyPlainPairs) {
    const struct {
        const char* text;
        std::map<std::string, std::string> fields;
        std::map<int, bool> locked;
    } cases[] = {
        {"a=1&&lockedFields=15|1|&b", {{"a", "1"}, {"lockedFields", "15|1|"}}, {{1, true}, {15, true}}},
        {"x==y&z=", {{"z", ""}}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        MetadataItem item;
        item.user_fields = c.text;
        item.decodeUserFields();
        EXPECT_EQ(item.userFields, c.fields) << c.text;
        EXPECT_EQ(item.lockedFields, c.locked) << c.text;
    }

    // isFieldLocked decodes on demand, so the bad id surfaces there as an exception. Id 3 was read
    // before "x" and stays in the map, 4 is never reached, and the state remains undecoded: after
    // a throw the map can be partly filled.
    MetadataItem damaged;
    damaged.user_fields = "lockedFields=3|x|4";
    EXPECT_THROW(damaged.isFieldLocked(3), std::invalid_argument);
    EXPECT_EQ(damaged.userFieldsState, UserFieldsNotDecoded);
    EXPECT_EQ(damaged.lockedFields, (std::map<int, bool>{{3, true}}));

    // Locks set to false are left out, so 3 disappears, and the ids come out ascending because the
    // map is ordered by key. The result joins the other pairs as an ordinary field.
    MetadataItem encoded;
    encoded.lockedFields = {{15, true}, {1, true}, {3, false}};
    encoded.userFields = {{"a", "1"}};
    EXPECT_EQ(encoded.encodeUserFields(), "a=1&lockedFields=1|15");
}

// The extras have no section of their own and are tied to one only through their owner. Item 99
// exists solely as a relation's target, so a query that joins the items must skip it.
class RelationTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Film 1 owns a trailer (type 1), a music video (type 4), an untyped link and a link to
        // a removed item; film 2 owns one trailer. Indexes run against the ids.
        exec(
            "insert into library_sections (id, name, section_type, uuid) values (1, 'Films', 1, 'u1');"
            "insert into tags (id, tag, tag_type) values (5, 'Drama', 1), (6, 'Comedy', 1);"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, \"index\", extra_data) values "
            "(1, 1, 1, 'g://1', 'One', 'One', 1, ''), (2, 1, 1, 'g://2', 'Two', 'Two', 1, ''),"
            "(11, NULL, 12, 'g://11', 'Trailer', 'Trailer', 3, 'ex%3AextraType=1'),"
            "(12, NULL, 12, 'g://12', 'Video', 'Video', 2, 'ex%3AextraType=4'),"
            "(13, NULL, 12, 'g://13', 'Untyped', 'Untyped', 1, ''), (21, NULL, 12, 'g://21', 'Other', 'Other', 1, 'ex%3AextraType=1');"
            "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values "
            "(1, 11, 1), (1, 12, 4), (1, 13, NULL), (1, 99, 1), (2, 21, 1);"
            "insert into taggings (metadata_item_id, tag_id, \"index\") values (1, 5, 0), (2, 6, 0);"
            "insert into media_items (id, metadata_item_id) values (11, 11), (12, 12), (13, 13), (21, 21);"
            "insert into media_parts (media_item_id, file) values (11, '/t'), (12, '/v'), (13, '/u'), (21, '/o')");
    }
};

// The order 12, 11 follows the indexes 2 and 3. Excluding -1 drops neither typed extra, yet the
// untyped link to 13 is still left out, as is the missing item 99.
TEST_F(RelationTest, RelatedItemsOwnerAndType) {
    Database db;
    const struct {
        int excluded;
        std::vector<int> ids;
    } cases[] = {{-1, {12, 11}}, {1, {12}}, {4, {11}}};
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<MetadataItem>> related;
        MetadataRelation::findRelated(db, 1, related, c.excluded, 1);
        EXPECT_EQ(relatedIdsOf(related), c.ids) << c.excluded;
    }
    // The owner is looked up from the extra's side. Film 1 is nobody's extra, so it has no owner
    // and its relation type is -1.
    EXPECT_EQ(MetadataRelation::findOwner(db, 12)->id, 1);
    EXPECT_FALSE(MetadataRelation::findOwner(db, 1));
    EXPECT_EQ(MetadataRelation::relationTypeOf(db, 12), 4);
    EXPECT_EQ(MetadataRelation::relationTypeOf(db, 1), -1);
}

// Plain parameters such as genre select the owners, those prefixed "extra." sort and limit the
// extras, and extraType filters the extras across all owners. Genre 5 leads to film 1, whose
// extras by title are Trailer, Untyped, Video: 11, 13, 12. Descending with a limit of 1 gives 12,
// so the sort must come before the limit. Unlike findRelated, this includes the untyped extra.
TEST_F(RelationTest, ExtrasFollowTheirOwnersFilterAndTheirOwnParameters) {
    Database db;
    auto section = LibrarySection::find(db, 1);
    ASSERT_TRUE(section);
    const struct {
        std::map<std::string, std::string> parameters;
        std::vector<int> ids;
    } cases[] = {
        {{{"genre", "5"}, {"extra.sort", "titleSort"}}, {11, 13, 12}},
        {{{"genre", "6"}}, {21}},
        {{{"extraType", "1"}}, {11, 21}},
        {{{"genre", "5"}, {"extra.sort", "titleSort:desc"}, {"extra.limit", "1"}}, {12}},
    };
    for (const auto& c : cases) {
        LibraryRequest request;
        request.parameters = c.parameters;
        request.accountID = 1;
        MediaContainer container;
        MetadataRelation::findExtras(db, container, request, *section);
        std::vector<int> ids;
        // The cast is unchecked and relies on findExtras adding nothing but metadata items to the
        // container.
        for (const auto& child : container.children) ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
        // Without extra.sort no order is promised, so the ids are sorted before comparing.
        if (c.parameters.count("extra.sort") == 0) std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids) << c.parameters.begin()->first;
        // The request must come back with the parameters it had, whatever findExtras does with the
        // prefixed ones while it runs.
        EXPECT_EQ(request.parameters, c.parameters);
    }
}

TEST_F(LibraryTest, LeafCountsAndRelatives) {
    // Show 1 with season 2 (episodes 10..14, two viewed by account 1) and season 3 (episodes
    // 20..24, one viewed); movie 40; a playlist-style loose item 50 without a parent.
    std::string sql =
        "insert into metadata_items (id, parent_id, metadata_type, library_section_id, guid, \"index\") values "
        "(1, NULL, 2, 1, 'g://1', 1), (2, 1, 3, 1, 'g://2', 1), (3, 1, 3, 1, 'g://3', 2), (40, NULL, 1, 1, 'g://40', 1)";
    // Season 2 is numbered backwards, episode 10 having index 5 and episode 14 index 1, while
    // season 3 runs forwards. Sorting by index therefore differs from sorting by id.
    for (int e = 0; e < 5; ++e) {
        sql += ",(" + std::to_string(10 + e) + ",2,4,1,'g://e" + std::to_string(10 + e) + "'," + std::to_string(5 - e) + ")";
        sql += ",(" + std::to_string(20 + e) + ",3,4,1,'g://e" + std::to_string(20 + e) + "'," + std::to_string(e + 1) + ")";
    }
    exec(sql);
    exec(
        "insert into metadata_item_settings (account_id, guid, view_count) values (1, 'g://e10', 1), (1, 'g://e11', 2), "
        "(1, 'g://e20', 1), (1, 'g://e21', 0), (2, 'g://e22', 1)");
    Database db;
    // Viewed leaves count episodes, not viewings: episode 11 with two views adds one, and episode
    // 21 with a count of 0 adds none. Account 1 thus has 2 + 1 = 3 for the show. A movie has no
    // leaves and does not count itself.
    const struct {
        int id;
        int leaves;
        int viewedByOne;
        int viewedByTwo;
    } cases[] = {{1, 10, 3, 1}, {2, 5, 2, 0}, {3, 5, 1, 1}, {40, 0, 0, 0}};
    for (const auto& c : cases) {
        auto item = MetadataItem::find(db, c.id);
        EXPECT_EQ(item->getLeafCount(db), c.leaves) << c.id;
        EXPECT_EQ(item->getViewedLeafCount(db, 1), c.viewedByOne) << c.id;
        EXPECT_EQ(item->getViewedLeafCount(db, 2), c.viewedByTwo) << c.id;
    }

    // Episode 12 leads through season 2 to show 1. A season has a parent but no grandparent, and a
    // show has neither, so both give null.
    EXPECT_EQ(MetadataItem::find(db, 12)->getGrandparent(db)->id, 1);
    EXPECT_FALSE(MetadataItem::find(db, 2)->getGrandparent(db));
    EXPECT_FALSE(MetadataItem::find(db, 1)->getGrandparent(db));

    // Only items of type 4 are counted, so the show has no entry for its two seasons.
    std::map<int, int> children;
    MetadataItem::countChildrenByParent(db, children, 1, 4);
    EXPECT_EQ(children, (std::map<int, int>{{2, 5}, {3, 5}}));

    std::vector<int> ids;
    // The text ends at "<" because bind supplies the operand. The names children and grandchildren
    // have to match the aliases findGrandchildIds uses in its own query.
    SqlFragment extra(" and grandchildren.`index`<");
    extra.bind(int64_t{3});
    MetadataItem::findGrandchildIds(db, 1, ids, "children.`index`, grandchildren.`index`", extra);
    // Indexes below 3 leave 14 and 13 in season 2, then 20 and 21 in season 3, ordered by season
    // first and episode second.
    EXPECT_EQ(ids, (std::vector<int>{14, 13, 20, 21}));
}

// Film 3 lies in section 2 and its extra 31 is the control: neither deletion may touch it.
TEST_F(RelationTest, DeletingRelationsTakesTheExtrasButNotTheirOwners) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, title) values (3, 2, 1, 'Elsewhere');"
        "insert into metadata_items (id, metadata_type, title) values (31, 12, 'Kept');"
        "insert into media_items (id, metadata_item_id) values (31, 31);"
        "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (3, 31, 1)");
    // Lists the remaining items, relation targets and media owners, split by slashes. The inner
    // selects sort because group_concat promises no order by itself.
    auto remaining = [&] {
        return query("select group_concat(id) from (select id from metadata_items order by id)") + " / " +
               query(
                   "select group_concat(related_metadata_item_id) from (select related_metadata_item_id from metadata_relations "
                   "order by 1)") +
               " / " + query("select group_concat(metadata_item_id) from (select metadata_item_id from media_items order by 1)");
    };
    Database db;
    // The 1 is an item id here: film 1 loses extras 11, 12 and 13 with their media, and all its
    // relations including the dangling one to 99, but the film stays.
    MetadataRelation::destroyRelatedMedia(db, 1);
    EXPECT_EQ(remaining(), "1,2,3,21,31 / 21,31 / 21,31");
    // The 1 passed next is a section id: film 2 also belongs to section 1, so its extra 21 goes,
    // while both films keep their own rows.
    DATABASE_TRANSACTION_BEGIN(db)
    MetadataRelation::destroyForSection(db, 1);
    DATABASE_TRANSACTION_END()
    EXPECT_EQ(remaining(), "1,2,3,31 / 31 / 31");
}
