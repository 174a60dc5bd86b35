#include "server/Library/ListingJoins.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// The text without its parenthesized subqueries, which join what they name themselves.
std::string outsideSubqueries(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 7, "(select") != 0) {
            out += text[at++];
            continue;
        }
        int depth = 0;
        do {
            if (text[at] == '(') ++depth;
            if (text[at] == ')') --depth;
            ++at;
        } while (at < text.size() && depth > 0);
    }
    return out;
}

// A relative's settings are a join of their own, which a statement that joins the relative
// need not make.
const char* const kJoinableTables[] = {"media_items",
                                       "media_parts",
                                       "media_streams",
                                       "parents",
                                       "grandparents",
                                       "children",
                                       "grandchildren",
                                       "taggings",
                                       "tags",
                                       "library_sections",
                                       "play_queue_generators",
                                       "metadata_item_accounts",
                                       "metadata_relations",
                                       "parents_settings",
                                       "grandparents_settings",
                                       "children_settings",
                                       "grandchildren_settings"};

}  // namespace

bool namesTable(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name + "."); at != std::string::npos; at = text.find(name + ".", at + 1)) {
        const char before = at == 0 ? ' ' : text[at - 1];
        if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_')) return true;
    }
    return false;
}

std::string settingsJoin(const std::string& settingsAlias, const std::string& of, int accountID) {
    return " left join metadata_item_settings as " + settingsAlias + " on " + settingsAlias + ".guid=" + of + ".guid and " + settingsAlias +
           ".account_id= " + std::to_string(accountID);
}

void requireJoined(const std::string& text, const std::vector<std::string>& joined) {
    const std::string named = outsideSubqueries(text);
    // A stream is reached through its part, a tag through its tagging, a relative's watch state
    // through the relative.
    const bool streams = namesTable(named, "media_streams");
    const bool tags = namesTable(named, "tags");
    for (const std::string table : kJoinableTables) {
        const bool needed = namesTable(named, table) || namesTable(named, table + "_settings") || (streams && table == "media_parts") ||
                            (tags && table == "taggings");
        if (!needed || std::find(joined.begin(), joined.end(), table) != joined.end()) continue;
        logMessage(LOG_LEVEL_ERROR, "Invalid filter or sort for this listing: it names %s.", table.c_str());
        throw std::invalid_argument("Invalid filter or sort for this listing: it names " + table);
    }
}

void requireJoinedTables(const QueryEmitterSQL& query, int type, int accountID, bool withOrder, bool withAncestors, bool withGroup) {
    // A grouping brings no joins of its own: it runs on those the filter and the order made.
    requireJoinedTables(query.getWhere(), withOrder ? query.getOrderBy() : std::string(), withGroup ? query.getGroupBy() : std::string(),
                        type, accountID, withAncestors);
}

void requireJoinedTables(const SqlFragment& where, const std::string& order, const std::string& group, int type, int accountID,
                         bool withAncestors) {
    SqlFragment from, filter, rows;
    std::string select;
    MetadataItem::buildJoins(accountID, type, where, order, withAncestors, from, filter, rows, select);
    const std::string joins = from.text() + filter.text() + rows.text();
    std::vector<std::string> joined;
    for (const std::string table : kJoinableTables)
        if (joins.find(" join " + table + " ") != std::string::npos || joins.find(" as " + table + " ") != std::string::npos)
            joined.push_back(table);
    requireJoined(where.text() + " " + order + " " + group, joined);
    // Settings are joined to the statements that filter only when the filter or the order reads
    // them (those of the rows are always in the statement that loads a page, too late for a
    // grouping): a grouping on watch state alone would name a table those statements lack.
    if (namesTable(outsideSubqueries(group), "metadata_item_settings") &&
        filter.text().find(" join metadata_item_settings ") == std::string::npos) {
        logMessage(LOG_LEVEL_ERROR, "Invalid filter or sort for this listing: it names %s.", "metadata_item_settings");
        throw std::invalid_argument("Invalid filter or sort for this listing: it names metadata_item_settings");
    }
}

}  // namespace vorn::server
