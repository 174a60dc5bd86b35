// Edits applied to every item of a filter, the values those items have in common, and the
// distinct ids of a filter.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <stdexcept>

#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"

namespace vorn::server {

using namespace modelrows;

namespace {

constexpr MetadataField kUserRatingField = 1002;

struct CommonField {
    CommonField(MetadataField fieldNumber, std::string fieldName, std::string tableName, std::string columnName)
        : field(fieldNumber), name(std::move(fieldName)), table(std::move(tableName)), column(std::move(columnName)) {
        if (name.empty()) name = MetadataItem::nameForField(field);
        if (table.empty()) table = "metadata_items";
        if (column.empty()) column = MetadataItem::columnForField(field);
    }
    MetadataField field;
    std::string name;
    std::string table;
    std::string column;
    bool common = true;
};

std::vector<CommonField> commonFieldCandidates() {
    return {{1, "", "", ""},
            {-1, "parentTitle", "parents", "title"},
            {-1, "grandparentTitle", "grandparents", "title"},
            {-1, "ratingKey", "", "id"},
            {-1, "parentRatingKey", "parents", "id"},
            {-1, "grandparentRatingKey", "grandparents", "id"},
            {2, "", "", ""},
            {6, "", "", ""},
            {25, "", "", ""},
            // Episodes show their absolute number where a parent's would be.
            {27, "parentIndex", "", "absolute_index"},
            {5, "", "", ""},
            {7, "", "", ""},
            {14, "", "", ""},
            {4, "", "", ""},
            {13, "", "", ""},
            {3, "", "", ""},
            {8, "", "", ""},
            {-1, "userRating", "metadata_item_settings", "rating"}};
}

const char* const kParentsJoin = " join metadata_items as parents on parents.id=metadata_items.parent_id ";
const char* const kGrandparentsJoin = " join metadata_items as grandparents on grandparents.id=parents.parent_id ";

std::set<int> tagIdsOf(Database& db, int itemID) {
    SqlFragment sql("select tag_id from taggings where metadata_item_id=");
    sql.bind(static_cast<int64_t>(itemID));
    std::set<int> ids;
    forEachRow(db, sql, [&](const soci::row& row) { ids.insert(static_cast<int>(cellNumber(row, 0))); });
    return ids;
}

}  // namespace

std::string MetadataItem::rowValueAsString(const soci::row& row, std::size_t position) {
    const bool null = row.get_indicator(position) == soci::i_null;
    switch (row.get_properties(position).get_data_type()) {
        case soci::dt_string: return null ? std::string() : row.get<std::string>(position);
        case soci::dt_date: return null ? formatDateTime(zeroTime(), true) : formatDateTime(row.get<std::tm>(position), true);
        case soci::dt_double: {
            if (null) return "-1";
            return formatString("%.*g", 17, row.get<double>(position));
        }
        case soci::dt_integer: return null ? "-1" : std::to_string(row.get<int>(position));
        case soci::dt_long_long: return null ? "-1" : std::to_string(row.get<long long>(position));
        case soci::dt_unsigned_long_long: return null ? "-1" : std::to_string(row.get<unsigned long long>(position));
        default: return std::string();
    }
}

void MetadataItem::validateFieldEdits(Database& db, std::vector<FieldEdit>& edits) {
    ensureFieldTable();
    loadFieldDataTypes(db);
    for (FieldEdit& edit : edits) {
        const std::string column = columnForField(edit.field);
        // A field without a column of its own is refused even when emptied: otherwise it would
        // only fail in the UPDATE, after the ratings were written.
        const bool valid =
            validateFieldValue(edit.field, edit.value) && !column.empty() && dataTypeForField(edit.field) != FieldDataTypeUnknown;
        if (!valid) throw std::runtime_error("Couldn't validate input: " + edit.value + " for " + column);
    }
}

void MetadataItem::bulkUpdateFields(Database& db, const std::vector<FieldEdit>& edits, const std::vector<int>& ids, int accountID) {
    std::vector<FieldEdit> checked = edits;
    validateFieldEdits(db, checked);
    if (ids.empty()) return;

    // The ids are integers rendered by us; every value is bound.
    const std::string idList = joinIds(ids);
    SqlFragment assignments;
    DATABASE_TRANSACTION_BEGIN(db)
    for (const FieldEdit& edit : checked) {
        if (edit.field == kUserRatingField) {
            std::vector<std::string> guids;
            forEachRow(db, SqlFragment("SELECT metadata_items.guid FROM metadata_items WHERE metadata_items.id in (" + idList + ")"),
                       [&](const soci::row& row) { guids.push_back(cellText(row, 0)); });
            for (const std::string& guid : guids) {
                auto setting = MetadataItemSetting::findOrCreate(db, accountID, guid);
                setting->rating = parseDoubleOr(edit.value, -1.0);
                setting->save(db);
            }
            continue;
        }
        assignments += (assignments.empty() ? "" : ", ") + columnForField(edit.field) + "=";
        if (edit.value.empty())
            assignments += "NULL";
        else
            assignments.bind(edit.value);
    }
    if (!assignments.empty()) {
        const SqlFragment update = "UPDATE metadata_items SET " + assignments + " WHERE metadata_items.id in (" + idList + ")";
        Binds binds;
        binds.add(update);
        soci::details::prepare_temp_type prepared = db.session().prepare << update.text();
        binds.apply(prepared);
        soci::statement statement(prepared);
        statement.execute(true);
    }
    DATABASE_TRANSACTION_END()
}

std::shared_ptr<MetadataItem> MetadataItem::getCommonFields(Database& db, const SqlFragment& condition, int, int accountID) {
    std::vector<CommonField> candidates = commonFieldCandidates();
    auto common = std::make_shared<MetadataItem>();
    common->index = -1;
    const SqlFragment where = condition.empty() ? SqlFragment() : " where " + condition;

    for (CommonField& candidate : candidates) {
        SqlFragment sql("SELECT " + candidate.table + "." + candidate.column);
        if (candidate.table == "parents") {
            sql += std::string(" FROM metadata_items ") + kParentsJoin + where;
        } else if (candidate.table == "grandparents") {
            sql += std::string(" FROM metadata_items ") + kParentsJoin + kGrandparentsJoin + where;
        } else if (candidate.table == "metadata_item_settings") {
            // The account belongs to the join, so that an empty condition still makes a statement.
            sql +=
                " FROM metadata_items join metadata_item_settings on metadata_item_settings.guid = metadata_items.guid and "
                "metadata_item_settings.account_id = ";
            sql.bind(static_cast<int64_t>(accountID));
            sql += where;
        } else {
            sql += " FROM metadata_items " + where;
        }
        Binds binds;
        binds.add(sql);
        soci::details::prepare_temp_type prepared = db.session().prepare << sql.text();
        binds.apply(prepared);
        soci::rowset<soci::row> rows(prepared);
        bool any = false;
        std::string first;
        for (const soci::row& row : rows) {
            const std::string value = rowValueAsString(row, 0);
            if (!any) {
                first = value;
                any = true;
            } else if (value != first) {
                candidate.common = false;
                break;
            }
        }
        if (!candidate.common || !any) continue;
        if (candidate.field != -1) {
            common->setField(candidate.field, first, false);
            continue;
        }
        long long number = 0;
        if (tryParseInt64(first, number) && number < 0) continue;
        common->setAttribute(candidate.name, first);
    }

    std::set<MetadataField> locked;
    bool firstRow = true;
    forEachRow(db, "SELECT metadata_items.user_fields  FROM metadata_items " + where, [&](const soci::row& row) {
        const std::set<MetadataField> fields = parseLockedFields(cellText(row, 0));
        if (firstRow) {
            locked = fields;
            firstRow = false;
            return;
        }
        std::set<MetadataField> both;
        std::set_intersection(locked.begin(), locked.end(), fields.begin(), fields.end(), std::inserter(both, both.begin()));
        locked = std::move(both);
    });

    std::vector<int> itemIDs;
    forEachRow(db, "select metadata_items.id from metadata_items " + where,
               [&](const soci::row& row) { itemIDs.push_back(static_cast<int>(cellNumber(row, 0))); });
    if (itemIDs.size() == 1) {
        common->id = itemIDs.front();
        loadTags(db, *common, false);
    } else if (itemIDs.size() > 1) {
        std::set<int> shared = tagIdsOf(db, itemIDs.front());
        for (std::size_t i = 1; i < itemIDs.size() && !shared.empty(); ++i) {
            const std::set<int> tags = tagIdsOf(db, itemIDs[i]);
            std::set<int> both;
            std::set_intersection(shared.begin(), shared.end(), tags.begin(), tags.end(), std::inserter(both, both.begin()));
            shared = std::move(both);
        }
        const std::string tagSelect = "select " + aliasedColumns(kTagTable) + " from tags where tags.id=? ";
        for (int tagID : shared) {
            auto tag = std::make_shared<Tag>();
            Binds binds;
            binds.add(tagID);
            if (!fetchOne(db, tagSelect, binds, *tag, readTag)) continue;
            tag->tagging = std::make_shared<Tagging>();
            common->tags[tag->tag_type].push_back(tag);
        }
    }

    common->metadata_type = 17;
    std::string mixed;
    for (const CommonField& candidate : candidates)
        if (!candidate.common) mixed += (mixed.empty() ? "" : ",") + candidate.name;
    common->setAttribute("mixedFields", mixed);
    common->lockedFields.clear();
    for (MetadataField field : locked) common->lockedFields[field] = true;
    common->userFieldsState = UserFieldsClean;
    return common;
}

void MetadataItem::getDistinctValues(Database& db, std::vector<int>& out, int type, const SqlFragment& condition,
                                     const std::string& ordering, const std::string& limit, int accountID, const std::string& column,
                                     const std::string& grouping) {
    if (condition.empty()) throw std::runtime_error("Distinct values need a condition");
    const std::string order = !ordering.empty() ? ordering + "," + defaultOrderBy(type) : " order by " + defaultOrderBy(type);
    SqlFragment from, filter, rows;
    std::string select;
    buildJoins(accountID, type, condition, order, false, from, filter, rows, select);
    const SqlFragment rowsMatched = "from metadata_items " + from + filter + " where " + condition;
    const SqlFragment sql = (grouping.empty() ? "select distinct(" + column + ") " + rowsMatched + order
                                              : firstOfEachGroup(column, rowsMatched, grouping, order)) +
                            limit;
    fetchIntColumn(db, sql, out);
}

}  // namespace vorn::server
