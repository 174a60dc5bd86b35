#pragma once
// Builds listings from conditions, emits them, and runs the emitted fragments on the test
// library inside one statement that joins every alias and table a fragment may name.
#include <soci/soci.h>

#include <string>
#include <utility>
#include <vector>

#include "server/Library/ModelRows.h"
#include "server/Library/Query.h"
#include "server/database/Database.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

struct Emitted {
    SqlFragment where;
    std::string orderBy, limit, offset, groupBy;
};

inline Emitted emitQuery(const Query& query, int accountID = 1) {
    QueryEmitterSQL emitter(accountID);
    query.emit(emitter);
    return {emitter.getWhere(), emitter.getOrderBy(), emitter.getLimit(), emitter.getOffset(), emitter.getGroupBy()};
}

// A query whose rule is the "all" group of the parsed conditions (tag values are ids).
inline Query queryOf(int section, int type, const std::vector<std::pair<std::string, std::string>>& conditions, int sourceType = -1) {
    Database db;
    Query query;
    query.sectionID = section;
    query.type = type;
    query.sourceType = sourceType;
    auto root = std::make_shared<RuleComposite>(kRuleAll);
    for (const auto& [name, value] : conditions) root->children.push_back(Rule::parseCondition(db, name, value, false));
    query.rule = root;
    return query;
}

inline const std::string& everyJoin() {
    static const std::string text =
        " from metadata_items left join metadata_items as parents on parents.id=metadata_items.parent_id"
        " left join metadata_items as grandparents on grandparents.id=parents.parent_id"
        " left join metadata_items as children on children.parent_id=metadata_items.id"
        " left join metadata_items as grandchildren on grandchildren.parent_id=children.id"
        " left join media_items on media_items.metadata_item_id=metadata_items.id"
        " left join media_parts on media_parts.media_item_id=media_items.id"
        " left join media_streams on media_streams.media_part_id=media_parts.id"
        " left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=1"
        " left join metadata_item_settings as parents_settings on parents_settings.guid=parents.guid and parents_settings.account_id=1"
        " left join metadata_item_settings as grandparents_settings on grandparents_settings.guid=grandparents.guid and"
        " grandparents_settings.account_id=1"
        " left join metadata_item_settings as children_settings on children_settings.guid=children.guid and children_settings.account_id=1"
        " left join metadata_item_settings as grandchildren_settings on grandchildren_settings.guid=grandchildren.guid and"
        " grandchildren_settings.account_id=1"
        " left join library_sections on library_sections.id=metadata_items.library_section_id"
        " left join taggings on taggings.metadata_item_id=metadata_items.id left join tags on tags.id=taggings.tag_id"
        " left join metadata_item_accounts on metadata_item_accounts.metadata_item_id=metadata_items.id"
        " left join metadata_relations on metadata_relations.related_metadata_item_id=metadata_items.id";
    return text;
}

// The ids a statement's first column yields, in row order.
inline std::vector<int> runIds(const SqlFragment& statement) {
    Database db;
    modelrows::Binds binds;
    binds.add(statement);
    soci::details::prepare_temp_type prepared = db.session().prepare << statement.text();
    binds.apply(prepared);
    soci::rowset<soci::row> rows(prepared);
    std::vector<int> ids;
    for (const soci::row& row : rows) {
        if (row.get_properties(0).get_data_type() == soci::dt_long_long)
            ids.push_back(static_cast<int>(row.get<long long>(0)));
        else
            ids.push_back(row.get<int>(0));
    }
    return ids;
}

// The distinct ids of the listing's rows, in the listing's own order when it has one.
inline std::vector<int> runListing(const Emitted& emitted) {
    SqlFragment statement("select metadata_items.id" + everyJoin() + " where ");
    statement += emitted.where.empty() ? SqlFragment("1") : emitted.where;
    statement += " and metadata_items.id is not null";
    statement += emitted.groupBy.empty() ? std::string(" group by metadata_items.id") : emitted.groupBy;
    statement += emitted.orderBy.empty() ? std::string(" order by metadata_items.id") : emitted.orderBy;
    statement += emitted.limit + emitted.offset;
    return runIds(statement);
}

// Section 1 holds films 1-4 and 6, section 2 one show (20) with a season (21) and two
// episodes (22, 23). Film 1 and the show are dramas (tag 100); account 1 watched film 1 twice
// and left film 3 unwatched with a row of its own.
class QueryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, studio, year, "
            "rating, content_rating, added_at) values "
            "(1,1,NULL,1,'g1','Am\u00e9lie','Amelie','Claudie',2001,8.0,'R','2015-01-01 10:00:00'),"
            "(2,1,NULL,1,'g2','The Big Lebowski','Big Lebowski','Working Title',1998,NULL,'','2015-01-01 10:00:00'),"
            "(3,1,NULL,1,'g3','Heat','Heat','O''Brien'' or ''1''=''1',1995,7.0,NULL,'2015-01-01 10:00:00'),"
            "(4,1,NULL,1,'g4','Ran','Ran','x\" or 1=1 --',1985,6.0,'None','2015-01-01 10:00:00'),"
            "(6,1,NULL,1,'g6','Solaris','Solaris','1; drop table tags',1972,5.0,'PG','2015-01-01 10:00:00'),"
            "(20,2,NULL,2,'g20','Wire','Wire','HBO',2002,9.0,'TV-MA','2015-01-01 10:00:00'),"
            "(21,2,20,3,'g21','Season 1','Season 1','',2002,NULL,'','2015-01-01 10:00:00'),"
            "(22,2,21,4,'g22','Target','Target','',2002,NULL,'','2015-01-01 10:00:00'),"
            "(23,2,21,4,'g23','Detail','Detail','',2002,NULL,'','2015-01-01 10:00:00');"
            "insert into media_items (id, library_section_id, metadata_item_id, width, height) values "
            "(1,1,1,1920,1080),(2,1,2,1280,720),(3,1,3,7680,4320),(22,2,22,720,480),(23,2,23,720,480);"
            "insert into media_parts (id, media_item_id, file) values "
            "(1,1,'/films/amelie.mkv'),(2,2,'/films/lebowski.mkv'),(3,3,'/films/heat.mkv'),(22,22,'/tv/target.mkv'),(23,23,'/tv/"
            "detail.mkv');"
            "insert into media_streams (id, stream_type_id, media_item_id, media_part_id, language) values (1,3,1,1,'fra'),(2,2,2,2,'eng');"
            "insert into tags (id, tag, tag_type) values (100,'Drama',1),(101,'Comedy',1);"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (1,100,0),(20,100,0),(2,101,0);"
            "insert into metadata_item_settings (account_id, guid, view_count, view_offset, rating) values "
            "(1,'g1',2,NULL,9.0),(1,'g3',0,1000,NULL),(1,'g22',1,NULL,NULL);");
    }
};

}  // namespace vorn::test
