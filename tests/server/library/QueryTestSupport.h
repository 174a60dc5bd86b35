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

}  // namespace vorn::test
