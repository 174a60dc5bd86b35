// Filtered item listings: the joins a listing needs, paging through the id cache, related
// extras and the cached tag columns.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "server/Library/LibraryHooks.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

using namespace modelrows;

namespace {

bool mentions(const std::string& text, const char* name) { return text.find(name) != std::string::npos; }

bool hasMedia(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 13; }

const char* const kChildrenJoin = " join metadata_items as children on children.parent_id=metadata_items.id ";
const char* const kGrandchildrenJoin = " join metadata_items as grandchildren on grandchildren.parent_id=children.id ";
const char* const kTaggingsJoin = " left join taggings on taggings.metadata_item_id=metadata_items.id ";
const char* const kTagsJoin = " left join tags on taggings.tag_id=tags.id ";

long long singleNumber(Database& db, const SqlFragment& sql) {
    long long value = 0;
    forEachRow(db, sql, [&](const soci::row& row) { value = cellNumber(row, 0); });
    return value;
}

// Whether an order text ranks distinct items the same way however the rows are read: every key
// up to the item's id is a column of the item itself, so that rows of one item (one per media
// version) sort together and ties are broken by the id. Only then is the first page of a
// limited statement the head of the whole list.
const std::string kNoCase = " collate nocase";

bool ordersDistinctItems(const std::string& orderPart) {
    std::string text = orderPart;
    const std::string lead = " order by";
    if (text.rfind(lead, 0) == 0) text.erase(0, lead.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::string key = text.substr(start, end - start);
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        for (const char* direction : {" asc", " desc"})
            if (key.size() > std::strlen(direction) && key.compare(key.size() - std::strlen(direction), std::string::npos, direction) == 0)
                key.erase(key.size() - std::strlen(direction));
        if (key.size() > kNoCase.size() && key.compare(key.size() - kNoCase.size(), std::string::npos, kNoCase) == 0)
            key.erase(key.size() - kNoCase.size());
        const std::string prefix = "metadata_items.";
        if (key.rfind(prefix, 0) != 0) return false;
        const std::string column = key.substr(prefix.size());
        if (column.empty() || column.find_first_not_of("abcdefghijklmnopqrstuvwxyz_`") != std::string::npos) return false;
        if (column == "id") return true;
        start = end + 1;
    }
    return false;
}

// The word or bracket next to a place in a where text, lower-cased ("" at either end).
std::string neighbourBefore(const std::string& text, std::size_t at) {
    while (at > 0 && text[at - 1] == ' ') --at;
    if (at == 0) return "";
    std::size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) --start;
    std::string word = start == at ? text.substr(at - 1, 1) : text.substr(start, at - start);
    for (char& c : word) c = lowerAscii(c);
    return word;
}

std::string neighbourAfter(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) return "";
    std::size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    std::string word = end == at ? text.substr(at, 1) : text.substr(at, end - at);
    for (char& c : word) c = lowerAscii(c);
    return word;
}

// The bracket that closes the one opened at open, or npos.
std::size_t closingBracket(const std::string& text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i;
    }
    return std::string::npos;
}

// Whether the condition at [begin, end) of a where text is a term that "and" and "or" join, in
// brackets that are such terms too, up to the top. Only there do a false condition and an
// unknown one exclude the same rows: "in" over a list that holds a null is unknown where an
// "exists" is false, and a "not", a comparison or a function around it would tell them apart.
bool joinedByAndOrAlone(const std::string& text, std::size_t begin, std::size_t end) {
    if (text.find_first_of("'\"") != std::string::npos) return false;
    for (;;) {
        const std::string before = neighbourBefore(text, begin);
        const std::string after = neighbourAfter(text, end);
        if (!(before.empty() || before == "(" || before == "and" || before == "or")) return false;
        if (!(after.empty() || after == ")" || after == "and" || after == "or")) return false;
        std::size_t open = std::string::npos;
        int depth = 0;
        for (std::size_t i = begin; i-- > 0;) {
            if (text[i] == ')') ++depth;
            if (text[i] == '(' && depth-- == 0) {
                open = i;
                break;
            }
        }
        if (open == std::string::npos) return true;
        const std::size_t close = closingBracket(text, open);
        if (close == std::string::npos || close < end) return false;
        begin = open;
        end = close + 1;
    }
}

// The filter with each tag condition as a lookup of the item's own tagging, where the tag
// conditions only join others by "and" and "or": for a few items, or for items read one by one
// along an index, a lookup costs about the same in any size of library, while the list of every
// tagged item that "in" gathers first grows with it. Elsewhere the filter stays as it is.
SqlFragment taggedItemLookups(const SqlFragment& filtered) {
    const std::string tagCondition =
        " metadata_items.id in (select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where ";
    const std::string& text = filtered.text();
    if (text.find(tagCondition) == std::string::npos) return filtered;
    for (std::size_t at = text.find(tagCondition); at != std::string::npos; at = text.find(tagCondition, at + 1)) {
        const std::size_t close = closingBracket(text, text.find('(', at));
        if (close == std::string::npos || !joinedByAndOrAlone(text, at + 1, close + 1)) return filtered;
    }
    return filtered.replacingText(tagCondition,
                                  " exists (select 1 from taggings join tags on tags.id=taggings.tag_id where "
                                  "taggings.metadata_item_id=metadata_items.id and ");
}

// The filter in a form the planner reads in the order's index: a tag condition names item ids,
// and the planner would rather fetch every tagged item and sort them all than walk the order's
// index until the page is full. Tag conditions that stay lists after taggedItemLookups get a
// unary plus, which only keeps the index out of the comparison.
SqlFragment walkingOrderIndex(const SqlFragment& filtered) {
    return taggedItemLookups(filtered).replacingText(" metadata_items.id in (select taggings.", " +metadata_items.id in (select taggings.");
}

// Up to this many matches a listing reads them all as fast as it walks an index to its page.
constexpr int kFewMatches = 1000;

// Beyond this many written items a total is counted again rather than brought up to date.
constexpr std::size_t kMostRechecked = 10000;
// Ids up to this bound are kept as a listing's members (a bit each).
constexpr int kHighestKeptId = 1 << 26;

// Whether an item's place in a listing depends on that item's own rows alone (its row, its
// media, parts, streams, tags, settings and accounts), so that a write to another item's rows
// cannot move it: no second reading of metadata_items (parents, children, counts of leaves) and
// no nested statement other than the tag filter's, which reads the item's taggings.
bool decidedByItsOwnRows(const std::string& joins, const std::string& where) {
    for (const std::string* text : {&joins, &where}) {
        if (mentions(*text, "metadata_items as") || mentions(*text, "from metadata_items") || mentions(*text, "join metadata_items") ||
            mentions(*text, " limit ") || mentions(*text, "random("))
            return false;
    }
    if (mentions(joins, "(select")) return false;
    const std::string tagFilter = "(select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where ";
    for (std::size_t at = where.find("(select"); at != std::string::npos; at = where.find("(select", at + 1))
        if (where.compare(at, tagFilter.size(), tagFilter) != 0) return false;
    return true;
}

// The ids a listing holds, each once, in no order.
SqlFragment memberStatement(const SqlFragment& joins, const SqlFragment& where) {
    return "select distinct metadata_items.id from metadata_items " + joins + " where (" + where + ")";
}

// Counts the listing, keeping its members where the item change log can bring them up to date.
std::shared_ptr<const ListingTotal> countListing(Database& db, const Database::ChangeGenerations& generations, const SqlFragment& joins,
                                                 const SqlFragment& where, const SqlFragment& countStatement) {
    auto counted = std::make_shared<ListingTotal>();
    counted->all = generations.all;
    counted->unlogged = generations.unlogged;
    // Taken before the members are read: whatever is written after it is read again later.
    const int64_t position = generations.all != 0 && decidedByItsOwnRows(joins.text(), where.text()) ? db.itemChangePosition() : -1;
    if (position >= 0) {
        std::vector<int> ids;
        fetchIntColumn(db, memberStatement(joins, where), ids);
        counted->total = static_cast<int>(ids.size());
        const int highest = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
        if (highest < kHighestKeptId && (ids.empty() || *std::min_element(ids.begin(), ids.end()) >= 0)) {
            auto members = std::make_shared<std::vector<bool>>(static_cast<std::size_t>(highest) + 1, false);
            for (int id : ids) (*members)[static_cast<std::size_t>(id)] = true;
            counted->members = std::move(members);
            counted->logPosition = position;
        }
        return counted;
    }
    counted->total = static_cast<int>(singleNumber(db, countStatement));
    return counted;
}

// The kept total brought up to date by reading again the items written since it was counted;
// null when the log cannot tell them all.
std::shared_ptr<const ListingTotal> recheckListing(Database& db, const ListingTotal& kept, const Database::ChangeGenerations& generations,
                                                   const SqlFragment& joins, const SqlFragment& where) {
    if (!kept.members || generations.all == 0 || kept.unlogged != generations.unlogged) return nullptr;
    std::vector<int> written;
    int64_t reached = -1;
    if (!db.itemChangesSince(kept.logPosition, kMostRechecked, written, reached)) return nullptr;
    auto updated = std::make_shared<ListingTotal>(kept);
    updated->all = generations.all;
    updated->logPosition = reached;
    if (written.empty()) return updated;
    std::vector<int> held;
    fetchIntColumn(db, memberStatement(joins, taggedItemLookups(where)) + " and metadata_items.id in (" + joinIds(written) + ")", held);
    std::sort(held.begin(), held.end());
    auto members = std::make_shared<std::vector<bool>>(*kept.members);
    for (int id : written) {
        if (id < 0 || id >= kHighestKeptId) return nullptr;
        const auto index = static_cast<std::size_t>(id);
        const bool was = index < members->size() && (*members)[index];
        const bool is = std::binary_search(held.begin(), held.end(), id);
        if (was == is) continue;
        if (index >= members->size()) members->resize(index + 1, false);
        (*members)[index] = is;
        updated->total += is ? 1 : -1;
    }
    updated->members = std::move(members);
    return updated;
}

// A first page: the total (kept across commits that wrote no table it reads, brought up to date
// from the item change log after commits to logged tables, counted again otherwise) and the ids
// of the page alone, read by a statement that stops at its end.
std::shared_ptr<const QueryIdCacheEntry> readFirstPage(Database& db, int type, const SqlFragment& where, const std::string& order,
                                                       int accountID, const SqlFragment& joins, const SqlFragment& idStatement,
                                                       const std::string& orderPart, int size) {
    const uint64_t generation = db.changeGenerationOf(idStatement.text());
    auto cached = QueryIdCache::lookup(type, where, order, "", accountID);
    if (cached && cached->complete && cached->limit.empty() && generation != 0 && cached->generation == generation) return cached;

    auto fresh = std::make_shared<QueryIdCacheEntry>();
    fresh->generation = generation;
    const SqlFragment countStatement =
        "select count(*) from (select distinct(metadata_items.id) from metadata_items " + joins + " where " + where + ")";
    const Database::ChangeGenerations generations = db.changeGenerationsOf(countStatement.text());
    auto kept = ListingTotalCache::find(countStatement);
    std::shared_ptr<const ListingTotal> total;
    if (kept && generations.all != 0 && kept->all == generations.all)
        total = kept;
    else if (kept)
        total = recheckListing(db, *kept, generations, joins, where);
    if (!total) total = countListing(db, generations, joins, where, countStatement);
    if (total != kept) ListingTotalCache::store(countStatement, total);
    fresh->count = total->total;
    if (size > 0 && fresh->count > 0) {
        const SqlFragment statement = fresh->count > kFewMatches ? "select distinct metadata_items.id from metadata_items " + joins +
                                                                       " where " + walkingOrderIndex(where) + orderPart
                                                                 : idStatement;
        fetchIntColumn(db, statement + " limit " + std::to_string(size), fresh->ids);
    }
    fresh->complete = static_cast<int>(fresh->ids.size()) >= fresh->count;
    return fresh;
}

// The whole list as a client goes on through it after a first page that held only its own ids:
// those ids first, as they were shown, then the others of the list as it is now. The list read
// again from its own start would be shifted by every shown item that has since left it, moved
// past the page or been joined by a new one ahead of it, and the next page would repeat or skip
// as many items.
std::shared_ptr<QueryIdCacheEntry> continuingShownPage(const QueryIdCacheEntry& shown, std::shared_ptr<QueryIdCacheEntry> fresh) {
    const bool unchanged = fresh->ids.size() >= shown.ids.size() && std::equal(shown.ids.begin(), shown.ids.end(), fresh->ids.begin());
    if (unchanged || !fresh->entries.empty()) return fresh;
    const std::unordered_set<int> showed(shown.ids.begin(), shown.ids.end());
    std::vector<int> ids = shown.ids;
    for (int id : fresh->ids)
        if (showed.count(id) == 0) ids.push_back(id);
    fresh->ids = std::move(ids);
    fresh->count = static_cast<int>(fresh->ids.size());
    // Not what a first page of the same listing reads now: that one counts and reads afresh.
    fresh->generation = 0;
    return fresh;
}

// The loaded items in the order of a playlist's entries, one per entry: an item the playlist
// holds twice is two elements, each naming its own entry. An entry whose item is gone is left out.
void orderByEntries(std::vector<std::shared_ptr<MetadataItem>>& items, const std::vector<int>& ids, const std::vector<int>& entries) {
    std::unordered_map<int, std::shared_ptr<MetadataItem>> byId;
    for (auto& item : items) byId[item->id] = item;
    std::unordered_set<int> used;
    std::vector<std::shared_ptr<MetadataItem>> ordered;
    for (std::size_t i = 0; i < ids.size() && i < entries.size(); ++i) {
        auto it = byId.find(ids[i]);
        if (it == byId.end()) continue;
        auto item = used.insert(ids[i]).second ? it->second : std::make_shared<MetadataItem>(*it->second);
        item->play_queue_generator_id = entries[i];
        ordered.push_back(std::move(item));
    }
    items = std::move(ordered);
}

}  // namespace

namespace modelrows {

const std::string& itemSelectList() {
    static const std::string text = "select " + aliasedColumns("metadata_items", kMetadataItemColumns) + ", " +
                                    aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns);
    return text;
}

const std::string& mediaSelectList() {
    static const std::string text = "select " + aliasedColumns("media_items", kMediaItemColumns) + ", " +
                                    aliasedColumns("metadata_items", kMetadataItemColumns) + ", " +
                                    aliasedColumns("media_parts", kMediaPartColumns) + ", " +
                                    aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns);
    return text;
}

const char* const kParentColumns =
    "parents.user_thumb_url as metadata_items_parents_user_thumb_url,parents.user_art_url as "
    "metadata_items_parents_user_art_url,parents.user_music_url as metadata_items_parents_user_music_url,parents.added_at as "
    "metadata_items_parents_added_at,parents.updated_at as metadata_items_parents_updated_at,parents.`index` as "
    "metadata_items_parents_index, parents.title as metadata_items_parents_title ";

const std::string& ancestorColumns() {
    static const std::string text =
        std::string(
            "grandparents.id as metadata_items_grandparents_id, grandparents.title as metadata_items_grandparents_title, "
            "grandparents.user_thumb_url as metadata_items_grandparents_user_thumb_url, grandparents.user_art_url as "
            "metadata_items_grandparents_user_art_url, grandparents.user_music_url as "
            "metadata_items_grandparents_user_music_url, grandparents.content_rating as "
            "metadata_items_grandparents_content_rating,grandparents.updated_at as metadata_items_grandparents_updated_at, ") +
        kParentColumns;
    return text;
}

const std::string& plainItemSelectList() {
    static const std::string text = "select " + aliasedColumns("metadata_items", kMetadataItemColumns);
    return text;
}

}  // namespace modelrows

std::string MetadataItem::defaultOrderBy(int type) {
    switch (type) {
        case 3: return "metadata_items.`index`,metadata_items.title_sort";
        case 9:
            return "metadata_items.title_sort collate "
                   "nocase,metadata_items.`index`,metadata_items.id,metadata_items.originally_available_at ";
        case 1:
        case 4:
        case 10:
        case 12:
        case 13:
            return "metadata_items.absolute_index,metadata_items.`index`,metadata_items.title_sort,metadata_items.id,media_items.width "
                   "desc,metadata_items.originally_available_at ";
        default: return "metadata_items.title_sort collate nocase";
    }
}

SqlFragment MetadataItem::chosenByListing(int accountID, int type, const SqlFragment& where) {
    if (where.empty()) return where;
    SqlFragment fromJoins, filterJoins, rowJoins;
    std::string selectList;
    buildJoins(accountID, type, where, " order by " + defaultOrderBy(type), false, fromJoins, filterJoins, rowJoins, selectList);
    return "metadata_items.id in (select metadata_items.id from metadata_items " + fromJoins + filterJoins + " where " + where + ")";
}

std::string MetadataItem::orderByGreatestOfRows(const std::string& orderBy) {
    std::string text = orderBy;
    const std::string lead = "order by";
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    text.erase(0, first);
    if (text.rfind(lead, 0) == 0) text.erase(0, lead.size());
    std::vector<std::string> keys;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '(') ++depth;
        if (i < text.size() && text[i] == ')') --depth;
        if (i == text.size() || (text[i] == ',' && depth == 0)) {
            keys.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string out;
    for (std::string key : keys) {
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (key.empty()) continue;
        std::string direction;
        for (const char* word : {" asc", " desc"}) {
            const std::size_t size = std::strlen(word);
            if (key.size() > size && key.compare(key.size() - size, size, word) == 0) {
                direction = word;
                key.erase(key.size() - size);
                key.erase(key.find_last_not_of(' ') + 1);
            }
        }
        // A function's result compares in binary: the collation goes on the greatest value.
        std::string collation;
        if (key.size() > kNoCase.size() && key.compare(key.size() - kNoCase.size(), std::string::npos, kNoCase) == 0) {
            collation = kNoCase;
            key.erase(key.size() - kNoCase.size());
        }
        out += (out.empty() ? " order by " : ",") + ("max(" + key + ")") + collation + direction;
    }
    return out;
}

SqlFragment MetadataItem::firstOfEachGroup(const std::string& column, const SqlFragment& source, const std::string& grouping,
                                           const std::string& order) {
    auto keysOf = [](const std::string& clause, const std::string& lead) {
        std::string keys = clause;
        keys.erase(0, std::min(keys.size(), keys.find_first_not_of(' ')));
        if (keys.rfind(lead, 0) == 0) keys.erase(0, lead.size());
        return keys;
    };
    // A grouped statement's bare column comes from whichever of the group's rows the database
    // happens to keep: a song on two albums would be listed, and placed, by its less popular one.
    const std::string keys = keysOf(order, "order by");
    const std::string ordered = keys.find_first_not_of(' ') == std::string::npos ? "" : " order by " + keys;
    return "select chosen from (select " + column + " as chosen, row_number() over (partition by " + keysOf(grouping, "group by") +
           ordered + ") as placeInGroup, row_number() over (" + ordered + ") as place " + source +
           ") where placeInGroup=1 group by chosen order by min(place)";
}

void MetadataItem::buildJoins(int accountID, int type, const SqlFragment& whereFragment, const std::string& order, bool withAncestors,
                              SqlFragment& from, SqlFragment& filter, SqlFragment& rows, std::string& select) {
    // Plain substring tests on our own texts: "children." also matches "grandchildren.".
    const std::string& where = whereFragment.text();
    std::string rowAlias = "metadata_items";
    bool media = false;
    bool childrenJoined = false;
    bool grandchildrenJoined = false;
    switch (type) {
        case 2:
        case 8:
            if (mentions(where, "children.") || mentions(order, "children.") || mentions(where, "grandchildren.") ||
                mentions(order, "grandchildren.") || mentions(where, "children_settings.") || mentions(where, "grandchildren_settings.") ||
                mentions(order, "children_settings.")) {
                from += kChildrenJoin;
                childrenJoined = true;
            }
            if (mentions(where, "grandchildren.") || mentions(order, "grandchildren.") || mentions(where, "grandchildren_settings.") ||
                mentions(order, "grandchildren_settings.")) {
                from += kGrandchildrenJoin;
                grandchildrenJoined = true;
            }
            rowAlias = "grandchildren";
            break;
        case 3:
        case 9:
            from = SqlFragment(
                "  join metadata_items as parents on metadata_items.parent_id=parents.id  join metadata_items as children on "
                "children.parent_id=metadata_items.id ");
            childrenJoined = true;
            rowAlias = "children";
            break;
        default:
            if (type == 4 || type == 10)
                from = SqlFragment(
                    "  join metadata_items as parents on parents.id=metadata_items.parent_id  join metadata_items as grandparents on "
                    "grandparents.id=parents.parent_id ");
            // A photo's album, for a condition on it or on its watch state; a sort on the album
            // alone keeps the photos that are in none.
            if (type == 13 && (mentions(where, "parents.") || mentions(where, "parents_settings.")))
                from = SqlFragment("  join metadata_items as parents on parents.id=metadata_items.parent_id");
            else if (type == 13 && (mentions(order, "parents.") || mentions(order, "parents_settings.")))
                from = SqlFragment("  left join metadata_items as parents on parents.id=metadata_items.parent_id");
            media = hasMedia(type);
            select = media ? mediaSelectList() : itemSelectList();
            break;
    }
    if (mentions(where, "taggings.")) from += kTaggingsJoin;
    if (mentions(where, "tags.")) from += kTagsJoin;
    if (withAncestors) {
        from = SqlFragment(
            "  left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as grandparents on "
            "grandparents.id=parents.parent_id ");
        childrenJoined = grandchildrenJoined = false;
    }
    // The generator, account and relation joins meet a show's or a season's leaves through the
    // row alias, which the clauses need not have named.
    auto joinRowAlias = [&] {
        if (rowAlias == "metadata_items") return;
        if (!childrenJoined) from += kChildrenJoin;
        if (rowAlias == "grandchildren" && !grandchildrenJoined) from += kGrandchildrenJoin;
        childrenJoined = true;
        grandchildrenJoined = grandchildrenJoined || rowAlias == "grandchildren";
    };

    const std::string left = type == 13 ? " left" : "";
    if (media) {
        const std::string mediaJoins = left + " join media_items on media_items.metadata_item_id=" + rowAlias + ".id " + left +
                                       " join media_parts on media_parts.media_item_id=media_items.id ";
        filter += mediaJoins;
        rows += mediaJoins;
    }
    if (mentions(where, "media_streams.") || mentions(order, "media_streams."))
        filter += " left join media_streams on media_streams.media_part_id=media_parts.id ";
    // An order names its tables as a condition does: the statements that filter carry the order too.
    if (mentions(where, "library_sections.") || mentions(order, "library_sections."))
        filter += " join library_sections on library_sections.id=metadata_items.library_section_id ";
    if (mentions(where, "play_queue_generators.")) {
        joinRowAlias();
        // The generator join repeats the whole condition, values included.
        const SqlFragment generators =
            " join play_queue_generators on play_queue_generators.metadata_item_id=" + rowAlias + ".id and " + whereFragment;
        filter += generators;
        rows += generators;
        select += ",play_queue_generators.id as metadata_items_play_queue_generators_id ";
    }
    if (mentions(where, "metadata_item_accounts.")) {
        joinRowAlias();
        filter += " join metadata_item_accounts on metadata_item_accounts.metadata_item_id=" + rowAlias + ".id ";
    }
    if (mentions(where, "metadata_relations.")) {
        joinRowAlias();
        const std::string relations = " join metadata_relations on metadata_relations.related_metadata_item_id=" + rowAlias + ".id ";
        // The filtering statements test the relation too, not only the rows loaded for a page.
        filter += relations;
        rows += relations;
        select += ",metadata_relations.metadata_item_id as metadata_relations_metadata_item_id ";
    }
    const std::string settings =
        " left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and "
        "metadata_item_settings.account_id= " +
        std::to_string(accountID);
    rows += settings;
    if (mentions(where, "metadata_item_settings.") || mentions(order, "metadata_item_settings.")) filter += settings;
    if (mentions(where, "grandchildren_settings.") || mentions(order, "grandchildren_settings."))
        filter += settingsJoin("grandchildren_settings", "grandchildren", accountID);
    // A relative's settings by their own name, not inside a longer one: an order wraps a count
    // in a function (an untouched item's NULL counts as 0), so no space need come before it.
    for (const char* relative : {"children", "grandparents", "parents"}) {
        const std::string alias = std::string(relative) + "_settings";
        if (namesTable(where, alias) || namesTable(order, alias)) filter += settingsJoin(alias, relative, accountID);
    }
}

void MetadataItem::findByQuery(Database& db, MediaContainer& container, int type, const SqlFragment& givenWhere, const std::string& order,
                               int accountID, bool withAncestors, const std::string& limit, const std::string& groupBy) {
    const SqlFragment where = givenWhere.empty() ? SqlFragment("1") : givenWhere;
    const std::string defaultOrder = defaultOrderBy(type);
    std::string select = itemSelectList();
    std::string extra;
    if (type == 3 || type == 9) extra = std::string(",") + kParentColumns;
    if (type == 4 || type == 10 || withAncestors) extra = "," + ancestorColumns();
    SqlFragment from, filter, rows;
    buildJoins(accountID, type, where, order, withAncestors, from, filter, rows, select);

    const bool paged = container.start >= 0 && container.size >= 0;
    const std::string orderPart = order.empty() ? " order by " + defaultOrder : order + "," + defaultOrder;
    // A client's order by rows an item has several of (its versions, parts or streams, a show's
    // episodes and their watch state) places each item by its greatest value of every key, as the
    // value and art lists do; a distinct list would rank it by whichever of its rows it kept.
    const bool byRowsOfMany = mentions(order, "media_items.") || mentions(order, "media_parts.") || mentions(order, "media_streams.") ||
                              mentions(order, "children.") || mentions(order, "children_settings.");
    // A playlist lists its entries, not its items: one that holds an item twice shows it twice,
    // each time as the entry a client moves or removes. Where the entries are the leaves of the
    // listed shows, seasons, artists or albums, each of those is listed once.
    const bool byEntry =
        groupBy.empty() && mentions(where.text(), "play_queue_generators.") && type != 2 && type != 3 && type != 8 && type != 9;
    const std::string listed = byEntry ? "metadata_items.id,play_queue_generators.id" : "metadata_items.id";
    const std::string rowsOf = byEntry ? "play_queue_generators.id" : "metadata_items.id";
    const SqlFragment rowsMatched = "from metadata_items " + from + filter + " where " + where;
    const SqlFragment idStatement = !groupBy.empty() ? firstOfEachGroup(listed, rowsMatched, groupBy, orderPart)
                                    : byRowsOfMany
                                        ? "select " + listed + " " + rowsMatched + " group by " + rowsOf + orderByGreatestOfRows(orderPart)
                                        : "select distinct " + listed + " " + rowsMatched + orderPart;
    // The whole id list; its length is the total, as a count of the same rows would be.
    auto readAllIds = [&] {
        auto fresh = std::make_shared<QueryIdCacheEntry>();
        if (paged) fresh->generation = db.changeGenerationOf(idStatement.text());
        fresh->limit = limit;
        if (byEntry) {
            forEachRow(db, idStatement + limit, [&](const soci::row& row) {
                fresh->ids.push_back(static_cast<int>(cellNumber(row, 0)));
                fresh->entries.push_back(static_cast<int>(cellNumber(row, 1)));
            });
        } else {
            fetchIntColumn(db, idStatement + limit, fresh->ids);
        }
        fresh->count = static_cast<int>(fresh->ids.size());
        return fresh;
    };
    std::shared_ptr<const QueryIdCacheEntry> entry;
    if (!paged) {
        entry = readAllIds();
    } else if (container.start != 0) {
        entry = QueryIdCache::lookup(type, where, order, groupBy, accountID);
        if (entry && entry->limit != limit) entry = nullptr;
        // A first page's list serves the pages it reaches; past them the list is read whole,
        // going on from what that page showed.
        std::shared_ptr<const QueryIdCacheEntry> shown;
        if (entry && !entry->complete &&
            std::min<long long>(static_cast<long long>(container.start) + container.size, entry->count) >
                static_cast<long long>(entry->ids.size()))
            shown = std::exchange(entry, nullptr);
        if (!entry) entry = shown ? continuingShownPage(*shown, readAllIds()) : readAllIds();
    } else if (byEntry || !limit.empty() || !groupBy.empty() || !ordersDistinctItems(orderPart)) {
        entry = readAllIds();
    } else {
        entry = readFirstPage(db, type, where, order, accountID, from + filter, idStatement, orderPart, container.size);
    }
    MetadataItem prototype;
    if (type == 3 || type == 9) prototype.includeLeafCounts = false;
    const std::string head = select + extra;
    std::vector<int> page, pageEntries;
    std::vector<std::shared_ptr<MetadataItem>> list;
    auto readPage = [&] {
        if (paged) {
            container.totalSize = entry->count;
            QueryIdCache::store(type, where, order, groupBy, accountID, entry);
        }
        page.clear();
        pageEntries.clear();
        list.clear();
        const int n = static_cast<int>(entry->ids.size());
        if (!paged) {
            page = entry->ids;
            pageEntries = entry->entries;
        } else if (n > 0 && container.size > 0 && container.start < n) {
            const int first = std::min(container.start, n - 1);
            const int end = static_cast<int>(std::min<long long>(static_cast<long long>(container.start) + container.size, n));
            page.assign(entry->ids.begin() + first, entry->ids.begin() + end);
            if (byEntry) pageEntries.assign(entry->entries.begin() + first, entry->entries.begin() + end);
        }

        SqlFragment statement(head + (!head.empty() && head.back() == ' ' ? "" : " ") + "from metadata_items");
        // The page's ids have met the tag conditions already. Joined again, an item's taggings would
        // repeat each of its rows and interleave its parts, which would then be read twice.
        statement += from.replacingText(kTaggingsJoin, "").replacingText(kTagsJoin, "") + rows + " where metadata_items.id in (" +
                     joinIds(page) + ")";
        if (byEntry) {
            // One entry of each item is enough to read it; the rows of two would interleave its
            // parts and read them twice.
            std::unordered_set<int> seen;
            std::vector<int> oneEntryEach;
            for (std::size_t i = 0; i < page.size() && i < pageEntries.size(); ++i)
                if (seen.insert(page[i]).second) oneEntryEach.push_back(pageEntries[i]);
            statement += " and play_queue_generators.id in (" + joinIds(oneEntryEach) + ")";
        }
        statement += " order by " + defaultOrder;
        Binds binds;
        binds.add(statement);
        fetchAllWithTiming(db, statement.text(), binds, list, prototype, readMetadataItem);
        expandTagColumns(list);
        if (byEntry)
            orderByEntries(list, page, pageEntries);
        else
            orderByIds(list, page);
    };
    readPage();
    // A later page served from a kept list whose items have since left the library comes back
    // short, and the client, which places a page's items from its start, would then ask for the
    // rest of it at positions that list still gives to the items it just got: they would be shown
    // twice. The list is read again instead, going on from the positions before the page.
    if (paged && !byEntry && container.start > 0 && list.size() < page.size()) {
        QueryIdCacheEntry before;
        before.ids.assign(entry->ids.begin(), entry->ids.begin() + std::min<std::size_t>(container.start, entry->ids.size()));
        entry = continuingShownPage(before, readAllIds());
        readPage();
    }
    for (auto& item : list) container.children.push_back(item);
}

void MetadataItem::findRelatedExtras(Database& db, MediaContainer& container, const QueryEmitterSQL& content, const SqlFragment& where,
                                     const std::string& order, int accountID, const std::string& limit) {
    findRelatedExtras(db, container, content.getWhere(), content.getOrderBy(), where, order, accountID, limit);
}

void MetadataItem::findRelatedExtras(Database& db, MediaContainer& container, const SqlFragment& contentWhere,
                                     const std::string& contentOrderBy, const SqlFragment& where, const std::string& order, int accountID,
                                     const std::string& limit) {
    const SqlFragment related = contentWhere.replacingText("metadata_items.", "content.");
    // The order stands inside the subquery too, where only the content's alias is known (the
    // order of a set it tests membership of changes nothing).
    const std::string relatedOrder = SqlFragment(contentOrderBy).replacingText("metadata_items.", "content.").text();
    SqlFragment condition(
        "metadata_items.id in (select related.id from metadata_relations join metadata_items as related on "
        "related.id=metadata_relations.related_metadata_item_id join metadata_items as content on "
        "content.id=metadata_relations.metadata_item_id left join metadata_item_settings on metadata_item_settings.guid=content.guid "
        "and metadata_item_settings.account_id=" +
        std::to_string(accountID) + " where ");
    condition += related.empty() ? SqlFragment("1") : related;
    condition += " " + relatedOrder + ")";
    if (!where.empty()) condition += " and " + where + " ";
    const std::size_t before = container.children.size();
    findByQuery(db, container, 12, condition, order, accountID, false, limit, "");

    std::map<int, std::shared_ptr<MetadataItem>> byId;
    for (std::size_t i = before; i < container.children.size(); ++i)
        if (auto item = std::dynamic_pointer_cast<MetadataItem>(container.children[i])) byId[item->id] = item;
    if (byId.empty()) return;
    std::vector<int> ids;
    for (const auto& [id, item] : byId) ids.push_back(id);
    // An extra of an artist carries the artist's name.
    forEachRow(
        db,
        SqlFragment("select metadata_relations.related_metadata_item_id,metadata_items.title from metadata_items join "
                    "metadata_relations on metadata_items.id=metadata_relations.metadata_item_id where metadata_items.metadata_type=8 "
                    "and related_metadata_item_id in (" +
                    joinIds(ids) + ")"),
        [&](const soci::row& row) {
            auto it = byId.find(static_cast<int>(cellNumber(row, 0)));
            if (it != byId.end()) it->second->setAttribute("grandparentTitle", cellText(row, 1));
        });
}

void MetadataItem::expandTagColumns(std::vector<std::shared_ptr<MetadataItem>>& items) {
    for (auto& item : items) item->rebuildTagsFromCachedColumns();
}

void MetadataItem::splitTagColumn(const std::string& text, std::vector<std::shared_ptr<Tag>>& list) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('|', start), text.size());
        if (end > start) list.push_back(std::make_shared<Tag>(text.substr(start, end - start)));
        start = end + 1;
    }
}

int MetadataItem::getMetadataType(Database& db, int id) {
    SqlFragment sql("select metadata_type from metadata_items where id=");
    sql.bind(static_cast<int64_t>(id));
    int type = -1;
    forEachRow(db, sql, [&](const soci::row& row) { type = static_cast<int>(cellNumber(row, 0)); });
    return type;
}

}  // namespace vorn::server
