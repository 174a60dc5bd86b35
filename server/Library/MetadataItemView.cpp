/*
 * Stores plays as history rows, reads them back filtered by account, time and section, and writes
 * them out as elements with links. One column table drives the insert, the update and the select,
 * so a stored field is added there. The history query joins each row to the item that now has its
 * guid, and readHistoryRow puts the joined ids and update times into fields that are not stored.
 * Serialization depends on those fields: a view that did not come from the query keeps -1 there
 * and is written without links.
 */
#include "server/Library/MetadataItemView.h"

#include <algorithm>
#include <chrono>

#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/base/Dates.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Positions of -1 are stored as such: an entry without a season or track number is not the
// same as one numbered 0.
const RowTable<MetadataItemView> kMetadataItemViewTable{"metadata_item_views",
                                                        {{"id", &MetadataItemView::id},
                                                         {"account_id", &MetadataItemView::account_id, WriteNull::Never},
                                                         {"guid", &MetadataItemView::guid},
                                                         {"metadata_type", &MetadataItemView::metadata_type},
                                                         {"library_section_id", &MetadataItemView::library_section_id},
                                                         {"grandparent_title", &MetadataItemView::grandparent_title},
                                                         {"parent_index", &MetadataItemView::parent_index, WriteNull::Never},
                                                         {"parent_title", &MetadataItemView::parent_title},
                                                         {"index", &MetadataItemView::index, WriteNull::Never},
                                                         {"title", &MetadataItemView::title},
                                                         {"thumb_url", &MetadataItemView::thumb_url},
                                                         {"viewed_at", &MetadataItemView::viewed_at}}};

// Stored dates compare as text, which orders four-digit years only: a bound past the year 9999
// would sort before every view. Bounds are capped at the last day of that year, in every zone.
constexpr int64_t kLatestHistoryBound = 253402214400;

// Seconds since the epoch, the unit of the bounds passed to findHistory, so negative bounds can be
// added to it directly.
int64_t historyNowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A new view is stamped with local calendar time, so a bound is turned into local time as well
// before the two are compared as text.
std::string historyBoundText(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    return formatDateTime(local, true);
}

// The update time ends the path, so the address changes whenever the item does. Id 42 with
// "/thumb/" and an update at 1700000000 gives /library/metadata/42/thumb/1700000000.
std::string viewItemUrl(int id, const char* kind, const std::tm& updatedAt) {
    return "/library/metadata/" + std::to_string(id) + kind + std::to_string(localSecondsSinceEpoch(updatedAt));
}

// Reads the view's own columns through the table, then the joined ones by the aliases that
// findHistory gives them; an alias renamed in one place must be renamed in the other.
void readHistoryRow(MetadataItemView& view, const RowView& row) {
    kMetadataItemViewTable.read(view, row);
    // The left joins find nothing for an item that is gone, so a missing id falls back to -1, the
    // value serializeContent tests before it writes a link.
    auto idOf = [&](const char* alias) { return row.has(alias) ? row.getInt(alias) : -1; };
    auto timeOf = [&](const char* alias) { return row.has(alias) ? row.getTime(alias) : zeroTime(); };
    view.item_id = idOf("metadata_items_id");
    view.parent_id = idOf("parents_id");
    view.grandparent_id = idOf("grandparents_id");
    view.item_updated_at = timeOf("metadata_items_updated_at");
    view.parent_updated_at = timeOf("parents_updated_at");
    view.grandparent_updated_at = timeOf("grandparents_updated_at");
}

}  // namespace

// An id below 1 means the view is not stored yet: it is inserted and then receives its id.
// Otherwise the existing row is updated and keeps the viewed_at it holds.
void MetadataItemView::save(Database& db) {
    // Must come before the fields are written to the parameters, or the insert would store the
    // earlier value.
    if (id < 1) viewed_at = currentLocalTime();
    NamedParams params;
    kMetadataItemViewTable.write(*this, params);
    if (id >= 1) {
        executeNamed(db, updateStatement(kMetadataItemViewTable), params);
        return;
    }
    executeNamed(db, insertStatement(kMetadataItemViewTable), params);
    // A play of a synced film would otherwise take an id of its server's block, and that
    // server's next row of the history would replace it.
    id = db.keepOwnRowBelowSyncedRows("metadata_item_views");
}

// Renames the rows of all accounts in one statement. Unlike the settings, nothing has to be
// merged, since an account may have many views of one guid.
void MetadataItemView::migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid) {
    db.session() << "update metadata_item_views set guid=? where guid=?", soci::use(newGuid), soci::use(oldGuid);
}

// Attributes have to be written before beginChildren: first the extra ones attached to the object,
// then those of the view itself, and the child last.
void MetadataItemView::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    const std::string name = elementName();
    formatter->openElement(name);
    for (const auto& [attribute, value] : attributes) formatter->writeAttribute(attribute, formatter->formatString(value));
    serializeContent(formatter);
    formatter->beginChildren();
    if (child) child->serialize(formatter);
    formatter->closeElement(name);
}

void MetadataItemView::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    auto text = [&](const std::string& attribute, const std::string& value) {
        writeFieldAttribute(formatter, attribute, formatter->formatString(value));
    };
    // The three ids are tested separately, because an item can exist without a parent, and a
    // parent without a grandparent.
    if (item_id != -1) text("key", "/library/metadata/" + std::to_string(item_id));
    if (parent_id != -1) text("parentKey", "/library/metadata/" + std::to_string(parent_id));
    if (grandparent_id != -1) text("grandparentKey", "/library/metadata/" + std::to_string(grandparent_id));
    text("title", title);
    if (!parent_title.empty()) text("parentTitle", parent_title);
    if (!grandparent_title.empty()) text("grandparentTitle", grandparent_title);
    text("type", metadataTypeName(metadata_type));
    if (item_id != -1) text("thumb", viewItemUrl(item_id, "/thumb/", item_updated_at));
    if (parent_id != -1) text("parentThumb", viewItemUrl(parent_id, "/thumb/", parent_updated_at));
    if (grandparent_id != -1) {
        text("grandparentThumb", viewItemUrl(grandparent_id, "/thumb/", grandparent_updated_at));
        text("grandparentArt", viewItemUrl(grandparent_id, "/art/", grandparent_updated_at));
    }
    // Positions are written for these two types only, and only from 0 up: an index of 0 appears in
    // the output, while the -1 of an unnumbered entry is left out.
    if (metadata_type == 4 || metadata_type == 10) {
        if (index >= 0) writeFieldAttribute(formatter, "index", formatter->formatInt(index));
        if (parent_index >= 0) writeFieldAttribute(formatter, "parentIndex", formatter->formatInt(parent_index));
    }
    writeFieldAttribute(formatter, "viewedAt", formatter->formatLongLong(localSecondsSinceEpoch(viewed_at)));
}

// Builds the where clause from whichever filters apply. Values are bound by position, so the order
// of the binds (account, from, to, section) must stay the order in which the conditions are joined
// below.
void MetadataItemView::findHistory(Database& db, std::vector<std::shared_ptr<MetadataItemView>>& out, int accountId, int sectionId,
                                   int64_t fromTime, int64_t toTime) {
    Binds binds;
    std::string accountCondition, timeCondition, sectionCondition;
    if (accountId >= 0) {
        accountCondition = "metadata_item_views.account_id=?";
        binds.add(accountId);
    }
    const int64_t now = historyNowSeconds();
    // With now at 1700000000, a fromTime of -3600 becomes 1699996400, one hour ago. A value
    // reaching back beyond the epoch stays negative and sets no bound.
    if (fromTime < 0) fromTime += now;
    if (toTime < 0) toTime += now;
    // Capped after the shift from now, so that both kinds of bound, absolute and relative, pass
    // through the limit.
    fromTime = std::min(fromTime, kLatestHistoryBound);
    toTime = std::min(toTime, kLatestHistoryBound);
    if (fromTime > 0) {
        timeCondition = "metadata_item_views.viewed_at >= ?";
        binds.add(historyBoundText(fromTime));
    }
    if (toTime > 0) {
        timeCondition = joinWithAnd(timeCondition, "metadata_item_views.viewed_at <= ?");
        binds.add(historyBoundText(toTime));
    }
    if (sectionId > 0) {
        sectionCondition = "metadata_item_views.library_section_id=?";
        binds.add(sectionId);
    }
    // Any of the three parts may be empty. With no filter at all the condition stays empty and the
    // where keyword is left out, so the whole history is returned.
    std::string condition = joinWithAnd(joinWithAnd(accountCondition, timeCondition), sectionCondition);
    if (!condition.empty()) condition = "where " + condition;
    // Views of one second keep the order they were recorded in.
    const std::string order = timeCondition.empty() ? "metadata_item_views.viewed_at desc, metadata_item_views.id desc"
                                                    : "metadata_item_views.viewed_at, metadata_item_views.id";
    logMessage(LOG_LEVEL_DEBUG, "Final condition: %s", condition.c_str());

    // Left joins keep a view in the result after its item, parent or grandparent is gone. Matching
    // on the section as well as the guid keeps a copy of the item in another section from being
    // linked.
    const std::string sql =
        "select " + aliasedColumns(kMetadataItemViewTable) +
        ",metadata_items.id as metadata_items_id,metadata_items.updated_at as metadata_items_updated_at,parents.id as parents_id,"
        "parents.updated_at as parents_updated_at,grandparents.id as grandparents_id,grandparents.updated_at as "
        "grandparents_updated_at from metadata_item_views left join metadata_items on metadata_items.guid=metadata_item_views.guid "
        "and metadata_items.library_section_id=metadata_item_views.library_section_id left join metadata_items as parents on "
        "metadata_items.parent_id=parents.id left join metadata_items as grandparents on parents.parent_id=grandparents.id " +
        condition + " order by " + order;
    MetadataItemView prototype;
    // Uses readHistoryRow rather than the table's own reader, which would leave the joined ids at
    // -1 and the output without links.
    fetchAllWithTiming(db, sql, binds, out, prototype, readHistoryRow);
}

}  // namespace vorn::server
