/*
 * Turns a library URI first into either a query or a list of ids read directly, then runs the
 * query or narrows the ids by the account's restrictions. Several listing paths are rewritten as a
 * plain section listing, so that one route builds their query. resultType passes from the parsing
 * methods to evaluate, which derives from it the type of rows to select. Parsing resets it
 * together with collected_, so an evaluator may serve one URI after another, but not two threads
 * at once. The container fetcher is shared by the whole process and has its own lock.
 */
#include "server/Library/LibraryPathEvaluator.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <strings.h>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/Library/Query.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/base/UrlSplitting.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kIdField = 91;

// Guards gFetcher. It is held just long enough to swap or copy the function, not while the
// function runs.
std::mutex gFetcherLock;
RemoteContainerFetcher gFetcher;

// The whole text must be one decimal int: "12a" leaves next short of the end, an overflowing
// number sets the error, and "" or " 12" has no digits to start with. A leading minus is accepted.
std::optional<int> pathInteger(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end) return std::nullopt;
    return value;
}

// Runs of the separator count as one; an empty last piece is dropped.
std::vector<std::string> splitPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    bool afterSeparator = false;
    for (char c : text) {
        if (c == separator) {
            // A leading separator still yields one empty piece: "/a//b/" gives "", "a" and "b".
            if (!afterSeparator) pieces.push_back(piece);
            piece.clear();
            afterSeparator = true;
            continue;
        }
        afterSeparator = false;
        piece += c;
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction would wrap for a tail longer than the
    // text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Types taken as results in their own right. An item of another type is treated as a container and
// replaced by what lies below it.
bool isLeafMetadataType(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 13; }

// Null reads as -1, the value used here for "no type". The column's reported type is checked
// because soci throws when a 64-bit value is read as int.
int rowInteger(const soci::row& row, std::size_t column) {
    if (row.get_indicator(column) == soci::i_null) return -1;
    if (row.get_properties(column).get_data_type() == soci::dt_long_long) return static_cast<int>(row.get<long long>(column));
    return row.get<int>(column);
}

// Equality is enough because callers test before each addition, so the size cannot jump past the
// limit. A limit of 0 is full at once, and -1 is never reached.
bool full(const std::vector<int>& ids, int limit) { return limit != -1 && static_cast<int>(ids.size()) == limit; }

// uriparser leaves both pointers null for a part the URI lacks. Otherwise they point into the
// parsed text, which has no terminator there, so the piece is copied out.
std::string rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return std::string();
    return std::string(range.first, range.afterLast);
}

// How the leaves of one kind of container are listed: their type, the parameter that selects the
// container, and the sort of its own page. itemRule passes these on as listing parameters, while
// orderLeavesByContainer takes the sort apart into keys.
struct ContainerParameters {
    const char* type;
    const char* idName;
    const char* sort;
};

const ContainerParameters* parametersForContainer(int type) {
    static const ContainerParameters show{"4", "show.id", "season.index,index,originallyAvailableAt"};
    static const ContainerParameters season{"4", "season.id", "index,originallyAvailableAt"};
    // Albums of one year tie on year and index: without the album's own keys before the disc,
    // their tracks would alternate between them.
    static const ContainerParameters artist{"10", "artist.id", "album.year:desc,album.index,album.titleSort,album.id,absoluteIndex,index"};
    static const ContainerParameters album{"10", "album.id", "absoluteIndex,index"};
    static const ContainerParameters photoAlbum{"13", "photoAlbum.id", "createdAt"};
    switch (type) {
        case 2: return &show;
        case 3: return &season;
        case 8: return &artist;
        case 9: return &album;
        case 14: return &photoAlbum;
        default: return nullptr;
    }
}

// A listing of shows, seasons, artists or albums plays their leaves. The containers come in the
// order the listing shows them, and each one's leaves together in the order its own page plays
// them: the leaf type's own order would put every first episode or track before every second.
void orderLeavesByContainer(Query& query, int listedType, int leafType) {
    const ContainerParameters* container = parametersForContainer(listedType);
    // The order stays as it is when the listed type is no known container, when the leaves
    // themselves were listed, or when the container holds leaves of another type. Listed type 2
    // with leaf type 4 goes on, since its entry says "4".
    if (!container || listedType == leafType || std::to_string(leafType) != container->type) return;
    // Keys the client named without a kind ordered what it listed: the containers.
    if (query.sourceType == -1)
        for (auto& order : query.orders)
            if (order->type == -1) order->type = listedType;
    std::vector<std::shared_ptr<QueryOrder>> within;
    // The container's id goes before its sort keys, so that two containers that tie on the
    // client's keys do not mix their leaves. For listed type 9 the text is
    // "album.id,absoluteIndex,index". The keys without a prefix then get the leaf type.
    LibrarySection::parseSort(std::string(container->idName) + "," + container->sort, within);
    for (auto& order : within) {
        if (order->type == -1) order->type = leafType;
        // A key the client already gave keeps its place and direction. The comparison includes the
        // type, so an index of the container does not hide the index of the leaf.
        const bool named = std::any_of(query.orders.begin(), query.orders.end(),
                                       [&](const auto& given) { return given->field == order->field && given->type == order->type; });
        if (!named) query.orders.push_back(order);
    }
}

}  // namespace

// Replaces the fetcher for all evaluators. With an empty one the slow path logs a failure and
// yields nothing.
void LibraryPathEvaluator::setContainerFetcher(RemoteContainerFetcher fetcher) {
    std::lock_guard<std::mutex> guard(gFetcherLock);
    gFetcher = std::move(fetcher);
}

// The type here is that of a section, not of an item.
std::string LibraryPathEvaluator::restrictionFor(int type) const { return RestrictionFilters::instance()->get(accountID, type); }

void LibraryPathEvaluator::evaluate(Database& db, const std::string& uri, std::vector<int>& out, int limit) {
    Parsed parsed = parse(db, uri, limit);
    // Ids read directly are cut while they are gathered, but a query has to carry the limit into
    // its statement. It is added beside the limits the listing already has.
    if (limit > 0 && parsed.query) {
        auto cut = std::make_shared<QueryLimit>();
        cut->count = limit;
        parsed.query->limits.push_back(cut);
    }
    // Id lists and expanded containers were read without the account's filter, so it is applied
    // here. Queries had it built in when they were made.
    if (!parsed.ids.empty()) {
        const std::vector<int> permitted = permittedIds(db, parsed.ids);
        out.insert(out.end(), permitted.begin(), permitted.end());
        return;
    }
    // Neither ids nor a query means that the path gave nothing to run, and out keeps what the
    // caller had in it.
    if (!parsed.query) return;
    QueryEmitterSQL emitter(accountID);
    parsed.query->emit(emitter);
    // For a single container resultType is the container's own type, so it is mapped to the type
    // of its leaves before rows are selected.
    const int listed = MetadataItem::leafTypeFor(resultType);
    // The listing's clauses may name a table that the statement for its rows does not join.
    requireJoinedTables(emitter, listed, accountID, true, false, true);
    SqlFragment where = emitter.getWhere();
    // The statement needs some condition, and 1 holds for every row.
    if (where.empty()) where = SqlFragment("1");
    MetadataItem::getDistinctValues(db, out, listed, where, emitter.getOrderBy(), emitter.getLimit(), accountID, "metadata_items.id",
                                    emitter.getGroupBy());
}

LibraryPathEvaluator::Parsed LibraryPathEvaluator::parse(Database& db, const std::string& text, int limit) {
    // Leftovers from an earlier URI would do harm: collect would drop ids that the previous
    // evaluation had already returned.
    resultType = -1;
    collected_.clear();
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return {};
    // Releases the parsed URI on every return below. It is set up after the parse has succeeded,
    // as uriparser leaves nothing to free when it fails.
    struct Free {
        UriUriA& uri;
        ~Free() { uriFreeUriMembersA(&uri); }
    } freeAtEnd{uri};

    if (!equalsIgnoreCase(rangeText(uri.scheme), "library")) {
        logMessage(LOG_LEVEL_ERROR, "Only library URIs are allowed right now.");
        return {};
    }
    std::string path;
    // The segments are joined while still percent-encoded. An encoded inner path such as
    // "/item/%2Flibrary%2Fmetadata%2F5" thus keeps its prefix recognisable, and its own slashes
    // appear only on decoding.
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) path += "/" + rangeText(segment->text);

    static const std::string kItem = "/item/";
    static const std::string kDirectory = "/directory/";
    if (path.rfind(kItem, 0) == 0) {
        std::string decoded;
        urlDecode(path.substr(kItem.size()), decoded, false);
        const std::vector<std::string> pieces = splitPieces(decoded, '/');
        // Only the last piece counts: "/library/metadata/5" splits into "", "library", "metadata"
        // and "5", and the item is 5.
        const std::optional<int> id = pieces.empty() ? std::nullopt : pathInteger(pieces.back());
        if (!id) {
            logMessage(LOG_LEVEL_ERROR, "Invalid path: %s", loggableRequestText(decoded).c_str());
            return {};
        }
        return itemRule(db, *id);
    }
    if (path.rfind(kDirectory, 0) == 0) {
        std::string decoded;
        urlDecode(path.substr(kDirectory.size()), decoded, false);
        return parseDirectory(db, decoded, rangeText(uri.query), limit);
    }
    return {};
}

// A library path is a client's (a report's key, a queue's source), decoded twice over, once from
// the query and once from the URI: the lines below log it escaped.
LibraryPathEvaluator::Parsed LibraryPathEvaluator::parseDirectory(Database& db, const std::string& decoded, const std::string& uriQuery,
                                                                  int limit) {
    // The listing's parameters may be encoded inside the directory part or stand as the URI's own
    // query. Joining them gives one address to split: "/library/sections/2/all" with "type=8"
    // becomes "/library/sections/2/all?type=8".
    const std::string target = uriQuery.empty() ? decoded : decoded + "?" + uriQuery;
    // The tail tests below look at the path without its query, which would otherwise hide an
    // ending such as "/allLeaves".
    const std::string pathOnly = decoded.substr(0, decoded.find('?'));
    std::vector<std::string> p;
    std::map<std::string, std::string> q;
    std::string queryText;
    if (!splitUrl(target, p, q, queryText)) return {};
    // A run of slashes separates once, as in an item path: only the piece before the leading
    // slash stays empty.
    if (!p.empty()) p.erase(std::remove_if(p.begin() + 1, p.end(), [](const std::string& piece) { return piece.empty(); }), p.end());

    auto invalid = [&]() -> Parsed {
        logMessage(LOG_LEVEL_ERROR, "Invalid path: %s", loggableRequestText(decoded).c_str());
        // An id list may have set resultType through collect before a bad piece turned up, so it
        // is cleared again.
        resultType = -1;
        return {};
    };

    // Five pieces are four names and the empty piece before the leading slash: "", "library",
    // "sections", "2", "all". The rewrites below change p and q but not target, so a path that
    // still matches no known listing reaches the slow path as the client sent it.
    const bool five = p.size() == 5;
    if (five && endsWith(pathOnly, "/recentlyAdded") && targetType == 10) {
        p[4] = "all";
        // The assignments replace any sort or limit the client sent. Albums are put newest first
        // by their own date, not by that of their tracks.
        q["sort"] = "album.addedAt:desc";
        q["limit"] = "200";
    } else if (five && endsWith(pathOnly, "/allLeaves") && targetType == 1) {
        const std::optional<int> id = pathInteger(p[3]);
        if (!id) return invalid();
        if (auto item = MetadataItem::find(db, *id)) {
            // With item 50 in section 2, "/library/metadata/50/allLeaves" becomes the listing
            // "/library/sections/2/all" with show.id=50, sorted by date. If the item is not found,
            // nothing is rewritten and the path falls through.
            p[2] = "sections";
            p[3] = std::to_string(item->library_section_id);
            p[4] = "all";
            q["sort"] = "originallyAvailableAt";
            q["show.id"] = std::to_string(*id);
        }
    } else if (five && p[1] == "library" && p[2] == "metadata" && p[4] == "children") {
        const std::optional<int> id = pathInteger(p[3]);
        if (!id) return invalid();
        auto item = MetadataItem::find(db, *id);
        // A season's children become a section listing filtered by season.id, which keeps the
        // client's other parameters. For other types the path stays as it is and itemRule answers
        // it further down, without those parameters.
        if (item && item->metadata_type == 3) {
            p[2] = "sections";
            p[3] = std::to_string(item->library_section_id);
            p[4] = "all";
            q["season.id"] = std::to_string(*id);
        }
    } else if (p.size() == 4 && p[1] == "library" && p[2] == "metadata" && p[3].find(',') != std::string::npos) {
        Parsed parsed;
        std::vector<int> visiting;
        for (const std::string& piece : splitPieces(p[3], ',')) {
            if (full(parsed.ids, limit)) break;
            const std::optional<int> id = pathInteger(piece);
            if (!id) return invalid();
            const int type = MetadataItem::getMetadataType(db, *id);
            // An id with no item is passed over and the rest of the list still counts, whereas a
            // piece that is not a number rejects the whole path.
            if (type == -1) continue;
            if (isLeafMetadataType(type)) {
                collect(parsed.ids, *id, type);
            } else {
                expand(db, *id, parsed.ids, limit, visiting);
            }
        }
        return parsed;
    }

    if (p.size() == 5 && p[1] == "library" && p[2] == "sections" && p[4] == "onDeck") {
        const std::optional<int> id = pathInteger(p[3]);
        if (!id) return invalid();
        return onDeckListing(db, *id, q, limit);
    }
    if (p.size() == 5 && p[1] == "library" && p[2] == "sections" && p[4] == "all") {
        const std::optional<int> id = pathInteger(p[3]);
        if (!id) return invalid();
        return sectionListing(db, *id, q);
    }
    // "/library/metadata/5" and "/library/metadata/5/children" mean the same here: the item itself
    // if it is a leaf, else its leaves.
    const bool children = p.size() == 5 && p[4] == "children";
    if ((children || p.size() == 4) && p[1] == "library" && p[2] == "metadata") {
        const std::optional<int> id = pathInteger(p[3]);
        if (!id) return invalid();
        return itemRule(db, *id);
    }
    // The slow path asks this server itself: a path that is not rooted here (an address with a
    // scheme, a protocol-relative one) would make it fetch from wherever the URI says.
    if (target.empty() || target[0] != '/' || target.rfind("//", 0) == 0) return invalid();
    logMessage(LOG_LEVEL_WARN, "LibraryPathEvaluator: falling back to slow path evaluation: %s", loggableRequestText(decoded).c_str());
    return slowPath(db, target, limit);
}

// The section a listing names, with the listing typed to the section's playable items; null
// (logged) when there is no such section.
std::shared_ptr<LibrarySection> LibraryPathEvaluator::listedSection(Database& db, int sectionID,
                                                                    std::map<std::string, std::string>& parameters) {
    auto section = LibrarySection::find(db, sectionID);
    if (!section) {
        logMessage(LOG_LEVEL_ERROR, "Unknown section %d.", sectionID);
        return nullptr;
    }
    resultType = MetadataItem::leafTypeFor(section->section_type);
    // Overwrites the client's type, so a caller that needs it must read it before calling.
    parameters["type"] = std::to_string(resultType);
    return section;
}

LibraryPathEvaluator::Parsed LibraryPathEvaluator::sectionListing(Database& db, int sectionID,
                                                                  std::map<std::string, std::string>& parameters) {
    // Read before listedSection replaces "type" with the leaf type. Of a list such as "2,4" the
    // first number counts, and text that is not a number is treated as no type given.
    const auto given = parameters.find("type");
    const std::optional<int> asked =
        given == parameters.end() ? std::nullopt : pathInteger(given->second.substr(0, given->second.find(',')));
    auto section = listedSection(db, sectionID, parameters);
    if (!section) return {};
    Parsed parsed;
    parsed.query = LibrarySection::buildQuery(db, sectionID, accountID, parameters, restrictionFor(section->section_type));
    // Without a usable type from the client, the section's own type says which containers were
    // listed. With type=9 the tracks follow the albums' order, even in a section of type 8.
    orderLeavesByContainer(*parsed.query, asked.value_or(section->section_type), resultType);
    return parsed;
}

// The section's on-deck items under the listing's conditions, in on-deck order.
LibraryPathEvaluator::Parsed LibraryPathEvaluator::onDeckListing(Database& db, int sectionID,
                                                                 std::map<std::string, std::string>& parameters, int limit) {
    auto section = listedSection(db, sectionID, parameters);
    if (!section) return {};
    // Only the conditions of this query are used. Its order and limit are left aside because the
    // on-deck list brings its own order.
    auto emitter = LibrarySection::buildQuerySQL(db, sectionID, accountID, parameters, restrictionFor(section->section_type));
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::getOnDeck(db, items, sectionID, 20, true, accountID, emitter ? emitter->getWhere() : SqlFragment());
    Parsed parsed;
    for (const auto& item : items) parsed.ids.push_back(item->id);
    if (limit > 0 && static_cast<int>(parsed.ids.size()) > limit) parsed.ids.resize(static_cast<std::size_t>(limit));
    return parsed;
}

LibraryPathEvaluator::Parsed LibraryPathEvaluator::itemRule(Database& db, int id) {
    auto item = MetadataItem::find(db, id);
    if (!item) {
        logMessage(LOG_LEVEL_ERROR, "Unknown item %d.", id);
        return {};
    }
    auto section = LibrarySection::find(db, item->library_section_id);
    resultType = item->metadata_type;
    Parsed parsed;
    if (isLeafMetadataType(item->metadata_type)) {
        // The id is already known, but going through a query lets the restriction filter join the
        // rule, so that a refused item simply matches no row.
        parsed.query = std::make_shared<Query>();
        parsed.query->type = item->metadata_type;
        parsed.query->rule = std::make_shared<RuleLeaf>(kIdField, RuleOperator::Equal, std::to_string(id), 0, item->metadata_type);
        if (section) {
            const std::string filter = restrictionFor(section->section_type);
            if (!filter.empty()) parsed.query->addRule(parseFilterString(db, filter));
        }
        return parsed;
    }
    // A container's leaves come from a listing of its section, so without one there is nothing to
    // query.
    if (!section) return {};
    std::map<std::string, std::string> parameters;
    // Item 50 of type 9 becomes type=10, album.id=50 and sort=absoluteIndex,index, just as if the
    // client had asked the section for that album's tracks.
    if (const ContainerParameters* given = parametersForContainer(item->metadata_type)) {
        parameters["type"] = given->type;
        parameters[given->idName] = std::to_string(id);
        parameters["sort"] = given->sort;
    }
    parsed.query = LibrarySection::buildQuery(db, section->id, accountID, parameters, restrictionFor(section->section_type));
    return parsed;
}

// Depth first in the order the database gives; a parent chain that loops back (a damaged
// library) is not walked twice.
void LibraryPathEvaluator::expand(Database& db, int id, std::vector<int>& out, int limit, std::vector<int>& visiting) {
    // visiting holds the chain of containers from the first one down to this one, not all those
    // seen. A container reached again by another route is therefore walked again, and collect
    // drops the repeated ids.
    if (std::find(visiting.begin(), visiting.end(), id) != visiting.end()) return;
    visiting.push_back(id);
    std::vector<std::pair<int, int>> children;
    SqlFragment statement("select id, metadata_type from metadata_items where parent_id=");
    statement.bind(static_cast<int64_t>(id));
    // All child rows are gathered before the loop, so the recursion starts its own selects after
    // this one has finished.
    modelrows::forEachRow(db, statement, [&](const soci::row& row) { children.emplace_back(rowInteger(row, 0), rowInteger(row, 1)); });
    for (const auto& [child, type] : children) {
        // This breaks instead of returning so that the pop at the end still runs and visiting
        // matches the chain again for the caller.
        if (full(out, limit)) break;
        if (isLeafMetadataType(type)) {
            collect(out, child, type);
        } else {
            expand(db, child, out, limit, visiting);
        }
    }
    visiting.pop_back();
}

// A list may name a container and items inside it (a hub of recent photos lists an album and the
// photos just added to it): each item is taken once, where it first comes, as the listing's own
// query would select it.
void LibraryPathEvaluator::collect(std::vector<int>& out, int id, int type) {
    // Set even for a repeated id, so after a mixed list the type of the last item met stands.
    resultType = type;
    if (collected_.insert(id).second) out.push_back(id);
}

// Ids read directly (an id list, expanded containers, a listing of the server's own API) are
// narrowed by the account's restrictions as a single item is, each under the filter of its own
// section's type; they keep the order they were read in.
std::vector<int> LibraryPathEvaluator::permittedIds(Database& db, const std::vector<int>& ids) {
    // SQLite caps the number of values bound to one statement, so long lists go in batches: 1200
    // ids take statements of 500, 500 and 200.
    constexpr std::size_t kIdsPerStatement = 500;
    // The filter depends on the section's type and the query on the item's type, so ids sharing
    // both can be checked together. The left join keeps items without a section, whose section
    // type reads as -1.
    std::map<std::pair<int, int>, std::vector<int>> byKind;  // (item type, section type)
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
        SqlFragment statement(
            "select metadata_items.id, metadata_items.metadata_type, library_sections.section_type from metadata_items left join "
            "library_sections on library_sections.id=metadata_items.library_section_id where metadata_items.id in (");
        for (std::size_t i = first; i < std::min(ids.size(), first + kIdsPerStatement); ++i) {
            if (i != first) statement += ",";
            statement.bind(static_cast<int64_t>(ids[i]));
        }
        statement += ")";
        modelrows::forEachRow(db, statement, [&](const soci::row& row) {
            byKind[{rowInteger(row, 1), rowInteger(row, 2)}].push_back(rowInteger(row, 0));
        });
    }
    // Gathering the refused ids instead of the permitted ones spares groups without a filter a
    // second query.
    std::set<int> refused;
    for (const auto& [kind, members] : byKind) {
        const std::string filter = restrictionFor(kind.second);
        if (filter.empty()) continue;
        std::vector<int> allowed;
        for (std::size_t first = 0; first < members.size(); first += kIdsPerStatement) {
            std::string list;
            for (std::size_t i = first; i < std::min(members.size(), first + kIdsPerStatement); ++i)
                list += (list.empty() ? "" : ",") + std::to_string(members[i]);
            Query query;
            query.type = kind.first;
            query.rule = std::make_shared<RuleLeaf>(kIdField, RuleOperator::In, list, 0, kind.first);
            query.addRule(parseFilterString(db, filter));
            QueryEmitterSQL emitter(accountID);
            query.emit(emitter);
            MetadataItem::getDistinctValues(db, allowed, kind.first, emitter.getWhere(), emitter.getOrderBy(), emitter.getLimit(),
                                            accountID, "metadata_items.id", emitter.getGroupBy());
        }
        // The comparison waits for the last batch. Made earlier, it would count members of later
        // batches as refused.
        const std::set<int> kept(allowed.begin(), allowed.end());
        for (int id : members)
            if (!kept.count(id)) refused.insert(id);
    }
    std::vector<int> permitted;
    // Walking the input again restores the order that grouping lost: 9, 4, 7 with 4 refused gives
    // 9, 7.
    for (int id : ids)
        if (!refused.count(id)) permitted.push_back(id);
    return permitted;
}

LibraryPathEvaluator::Parsed LibraryPathEvaluator::slowPath(Database& db, const std::string& path, int limit) {
    RemoteContainerFetcher fetcher;
    {
        std::lock_guard<std::mutex> guard(gFetcherLock);
        // Copied under the lock and called after its release. The fetch may take long, and a
        // request it causes may itself need this lock.
        fetcher = gFetcher;
    }
    std::optional<std::vector<RemoteContainerElement>> elements;
    if (fetcher) elements = fetcher(path, accountID);
    // A missing fetcher and a failed fetch end alike here. An empty listing is no failure and
    // passes through with no ids.
    if (!elements) {
        logMessage(LOG_LEVEL_ERROR, "Failed to get container for path: %s", loggableRequestText(path).c_str());
        return {};
    }
    Parsed parsed;
    std::vector<int> visiting;
    for (const RemoteContainerElement& element : *elements) {
        if (full(parsed.ids, limit)) break;
        // A playable element is taken with the type the listing reports, without a database read.
        // The others are expanded from the database by their key.
        if (element.playable) {
            collect(parsed.ids, element.ratingKey, element.metadataType);
        } else {
            expand(db, element.ratingKey, parsed.ids, limit, visiting);
        }
    }
    return parsed;
}

}  // namespace vorn::server
