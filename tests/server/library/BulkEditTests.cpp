// Edits over the items of a filter, the values those items share, and the distinct ids of a filter.
#include <soci/soci.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

using BulkEdit = ViewingLibraryTest;
using CommonFields = ViewingLibraryTest;

SqlFragment itemsIn(const std::string& ids) { return SqlFragment("metadata_items.id in (" + ids + ")"); }

std::string tagTexts(const MetadataItem& item) {
    std::string out;
    for (const auto& [type, list] : item.tags)
        for (const auto& tag : list) out += (out.empty() ? "" : ",") + tag->tag;
    return out;
}

}  // namespace

TEST_F(BulkEdit, AnInvalidEditRefusesTheWholeEditBeforeAnyWrite) {
    struct Case {
        MetadataItem::FieldEdit bad;
        const char* message;
    };
    const Case kCases[] = {
        {{14, "abc"}, "Couldn't validate input: abc for year"},
        {{14, "3000000000"}, "Couldn't validate input: 3000000000 for year"},
        {{5, "high"}, "Couldn't validate input: high for rating"},
        {{13, "soon"}, "Couldn't validate input: soon for originally_available_at"},
        // No column of the items' own: refused even when emptied.
        {{1000, ""}, "Couldn't validate input:  for view_count"},
    };
    Database db;
    for (const Case& c : kCases) {
        const std::vector<MetadataItem::FieldEdit> edits = {{1002, "8"}, {1, "A"}, c.bad};
        try {
            MetadataItem::bulkUpdateFields(db, edits, {1, 2}, 1);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_EQ(query("select title from metadata_items where id in (1,2) order by id"), "Heat\nRan");
    EXPECT_EQ(query("select count(*) from metadata_item_settings"), "0");
}

TEST_F(BulkEdit, EditsGoIntoOneUpdateOfTheChosenItems) {
    Database db;
    MetadataItem::bulkUpdateFields(db, {{1, ""}, {14, "1999"}, {13, "2014-03-05"}, {15, "Drama|Crime"}, {8, "R"}}, {1, 2}, 1);
    EXPECT_EQ(query("select id, ifnull(title,'NULL'), year, originally_available_at, tags_genre, content_rating from metadata_items "
                    "where id in (1,2,3) order by id"),
              "1|NULL|1999|2014-03-05 00:00:00|Drama|Crime|R\n2|NULL|1999|2014-03-05 00:00:00|Drama|Crime|R\n"
              "3|Solaris|NULL|1972-03-20 00:00:00|NULL|NULL");
}

TEST_F(BulkEdit, UserRatingGoesToTheAccountsSettingsOnly) {
    exec("insert into metadata_item_settings (account_id, guid, rating, view_count) values (1,'g1',3.0,2),(2,'g2',5.0,0)");
    const std::string before = query("select * from metadata_items order by id");
    Database db;
    MetadataItem::bulkUpdateFields(db, {{1002, "8"}}, {1, 2}, 1);
    EXPECT_EQ(query("select account_id, guid, rating, view_count from metadata_item_settings order by account_id, guid"),
              "1|g1|8.0|2\n1|g2|8.0|0\n2|g2|5.0|0");
    EXPECT_EQ(query("select * from metadata_items order by id"), before);

    MetadataItem::bulkUpdateFields(db, {{1002, ""}}, {1}, 1);
    EXPECT_EQ(query("select ifnull(rating,'NULL') from metadata_item_settings where account_id=1 and guid='g1'"), "NULL");
}

TEST_F(CommonFields, OneItemSharesEverythingWithItself) {
    exec(
        "insert into tags (id, tag, tag_type) values (100,'Crime',1);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,100,0);"
        "update metadata_items set year=1995, rating=7.5, studio='Forward' where id=1");
    Database db;
    const auto common = MetadataItem::getCommonFields(db, itemsIn("1"), 1, 1);
    EXPECT_EQ(common->metadata_type, 17);
    EXPECT_EQ(common->elementName(), "Common");
    EXPECT_EQ(common->id, 1);
    EXPECT_EQ(common->title, "Heat");
    EXPECT_EQ(common->year, 1995);
    EXPECT_DOUBLE_EQ(common->rating, 7.5);
    EXPECT_EQ(common->studio, "Forward");
    EXPECT_EQ(common->attributes["ratingKey"], "1");
    EXPECT_EQ(common->attributes["mixedFields"], "");
    EXPECT_EQ(tagTexts(*common), "Crime");
}

TEST_F(CommonFields, MixedFieldsNameWhatDiffers) {
    Database db;
    // Episodes of two seasons of one show: the show is shared, the seasons are not.
    auto episodes = MetadataItem::getCommonFields(db, itemsIn("24,26"), 4, 1);
    EXPECT_EQ(episodes->attributes["mixedFields"],
              "title,parentTitle,ratingKey,parentRatingKey,titleSort,index,parentIndex,originallyAvailableAt");
    EXPECT_EQ(episodes->attributes["grandparentTitle"], "Wire");
    EXPECT_EQ(episodes->attributes["grandparentRatingKey"], "20");
    EXPECT_EQ(episodes->id, -1);

    // Films have no parents: nothing to set and nothing mixed there.
    auto films = MetadataItem::getCommonFields(db, itemsIn("1,2"), 1, 1);
    EXPECT_EQ(films->attributes["mixedFields"], "title,ratingKey,titleSort,originallyAvailableAt");
    EXPECT_EQ(films->attributes.count("parentTitle"), 0u);
    EXPECT_EQ(films->attributes.count("grandparentRatingKey"), 0u);
    EXPECT_EQ(films->year, -1);

    // Ratings of the account's settings compare like any column.
    exec("insert into metadata_item_settings (account_id, guid, rating) values (1,'g1',8.0),(1,'g2',8.0),(2,'g2',3.0)");
    EXPECT_EQ(MetadataItem::getCommonFields(db, itemsIn("1,2"), 1, 1)->attributes["userRating"], "8");
    EXPECT_EQ(MetadataItem::getCommonFields(db, SqlFragment(), 1, 2)->attributes["userRating"], "3");
}

TEST_F(CommonFields, LockedFieldsAndTagsAreIntersected) {
    exec(
        "update metadata_items set user_fields='lockedFields=1|5' where id=1;"
        "update metadata_items set user_fields='x=1&lockedFields=1' where id=2;"
        "insert into tags (id, tag, tag_type) values (100,'a',1),(101,'b',1),(102,'c',4);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,100,0),(1,101,1),(2,101,0),(2,102,1)");
    Database db;
    auto common = MetadataItem::getCommonFields(db, itemsIn("1,2"), 1, 1);
    EXPECT_EQ(common->lockedFields, (std::map<MetadataField, bool>{{1, true}}));
    EXPECT_EQ(common->userFieldsState, UserFieldsClean);
    EXPECT_EQ(tagTexts(*common), "b");
    ASSERT_EQ(common->tags[1].size(), 1u);
    EXPECT_EQ(common->tags[1][0]->id, 101);
    ASSERT_TRUE(common->tags[1][0]->tagging);
    EXPECT_EQ(common->tags[1][0]->tagging->id, -1);

    // The first item has no tags: nothing is shared, whatever the others carry.
    auto none = MetadataItem::getCommonFields(db, itemsIn("3,1,2"), 1, 1);
    EXPECT_TRUE(none->tags.empty());
    EXPECT_EQ(none->id, -1);
    EXPECT_TRUE(none->lockedFields.empty());
}

// The bulk edit panel asks for what the items of the client's current view share; that view may
// be filtered on watch state, media or parents, which live in other tables than the items.
TEST_F(CommonFields, TheCommonRouteDescribesTheItemsOfAFilteredView) {
    exec("insert into metadata_item_settings (account_id, guid, view_count) values (1,'g1',1),(1,'g3',2)");
    struct Case {
        const char* uri;
        const char* common;  // an attribute of the Common element
    } const cases[] = {
        {"/library/sections/1/common?type=1&unwatched=1", "title=\"Ran\""},
        {"/library/sections/1/common?type=1&resolution=1080", "title=\"Heat\""},
        {"/library/sections/2/common?type=4&season.index=2&show.title=Wire", "mixedFields=\"title,ratingKey,titleSort,index,parentIndex,"},
        {"/library/sections/3/common?type=10&album.title=Album", "title=\"Track\""},
        {"/library/sections/1/common?type=1&year=1200", "mixedFields=\"\""},
    };
    LibraryRequestHandler handler;
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        request.accountId = 1;
        HttpReplyPtr reply;
        ASSERT_NO_THROW(reply = handler.handle(request)) << c.uri;
        ASSERT_EQ(reply->status, 200) << c.uri;
        EXPECT_NE(reply->body.find(c.common), std::string::npos) << c.uri << "\n" << reply->body;
    }
}

TEST_F(CommonFields, RowValuesReadAsTextByColumnType) {
    exec("update metadata_items set rating=7.5, audience_rating=0.1 where id=1");
    struct Case {
        const char* column;
        int id;
        const char* text;
    };
    const Case kCases[] = {
        {"rating", 1, "7.5"},
        {"audience_rating", 1, "0.10000000000000001"},
        {"rating", 2, "-1"},
        {"year", 2, "-1"},
        {"title", 2, "Ran"},
        {"tagline", 2, ""},
        {"refreshed_at", 2, "1900-01-01 00:00:00"},
        {"originally_available_at", 2, "1985-06-01 00:00:00"},
    };
    Database db;
    for (const Case& c : kCases) {
        soci::rowset<soci::row> rows =
            (db.session().prepare << "select " + std::string(c.column) + " from metadata_items where id=" + std::to_string(c.id));
        for (const soci::row& row : rows) EXPECT_EQ(MetadataItem::rowValueAsString(row, 0), c.text) << c.column << " of " << c.id;
    }
}

TEST_F(BulkEdit, DistinctValuesListTheFilteredIdsInOrder) {
    Database db;
    SqlFragment films("metadata_items.library_section_id=");
    films.bind(int64_t{1});
    std::vector<int> ids;
    MetadataItem::getDistinctValues(db, ids, 1, films, "", "", 1, "metadata_items.id", "");
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    ids.clear();
    MetadataItem::getDistinctValues(db, ids, 1, films, " order by metadata_items.title_sort desc", " limit 2", 1, "metadata_items.id", "");
    EXPECT_EQ(ids, (std::vector<int>{3, 2}));
    EXPECT_THROW(MetadataItem::getDistinctValues(db, ids, 1, SqlFragment(), "", "", 1, "metadata_items.id", ""), std::runtime_error);
}
