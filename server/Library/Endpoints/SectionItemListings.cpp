/*
 * Fills a container with one listing of a library section, chosen by the name of the subsection.
 * Most listings follow the same path: adjust the request's parameters, build a query from a copy
 * of them, check that the tables it names are joined, then run a finder and add the results.
 * Because the query sees only that copy, every change to the parameters has to come before it is
 * built. A null reply means the container holds the answer, while a reply object is an error that
 * replaces it. Client mistakes inside the query builder surface as std::invalid_argument, which
 * rethrowAsBadRequest separates from server failures.
 */
#include "server/Library/Endpoints/SectionItemListings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <vector>

#include "server/Library/Dir.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/LibraryHelpers.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// A photo section lists its top level only while the client browses without filters.
bool hasOnlyBrowsingParameters(const HttpRequest& request) {
    // Only names are tested, so a filter with an empty value still counts as a filter. "type" is
    // not on the list, which is why listSectionItems must ask before it fills in a default type.
    for (const auto& [name, value] : request.parameters) {
        if (name.rfind("X-", 0) == 0 || name == "timelineState" || name == "sort" || name == "excludeFields") continue;
        return false;
    }
    return true;
}

// Has no fallback: a missing or unreadable number throws std::invalid_argument, the same type that
// rethrowAsBadRequest uses for a client's mistake.
int requiredIntParameter(const HttpRequest& request, const std::string& name) {
    int value = 0;
    auto it = request.parameters.find(name);
    if (it == request.parameters.end() || !tryParseInt32(it->second, value)) throw std::invalid_argument("Missing or bad " + name);
    return value;
}

// "<field>.query" with letters and dots before the suffix.
bool isCompletionParameter(const std::string& name, std::string& field) {
    static const std::string kSuffix = ".query";
    // The name must be longer than the suffix, so ".query" alone is refused and the field is never
    // empty. "genre.query" gives "genre", while a digit or underscore before the suffix fails the
    // loop below. The output is written only on success.
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
    const std::string head = name.substr(0, name.size() - kSuffix.size());
    for (char c : head)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')) return false;
    field = head;
    return true;
}

// The field to complete is part of a parameter's name, as in "title.query=ab", so all parameters
// are scanned for it. Exactly one such parameter is allowed; none or two answer 400. On success
// the matches are in the container and the reply is null.
HttpReplyPtr autocompleteSection(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    std::string field, typed, queryName;
    int limit = -1;
    for (const auto& [name, value] : request.parameters) {
        std::string candidate;
        if (isCompletionParameter(name, candidate)) {
            if (!queryName.empty()) {
                logMessage(LOG_LEVEL_ERROR, "Malformed query or more than one query specified");
                return HttpReply::create(400);
            }
            queryName = name;
            field = candidate;
            // Compared with stored values as the search compares titles: accents composed.
            typed = composedText(value);
        } else if (name == "limit" && !tryParseInt32(value, limit)) {
            // An unreadable limit is treated as not given. The value is used by the tag search
            // alone, where -1 becomes 100; the item search takes its limit from the query.
            limit = -1;
        }
    }
    if (queryName.empty()) {
        logMessage(LOG_LEVEL_ERROR, "Query string can not be empty.");
        return HttpReply::create(400);
    }
    // Removed before sectionQueryFor runs, so the completion text does not reach the builder as a
    // filter. It is done after the loop, since erasing the current entry inside a range-based loop
    // would invalidate its iterator.
    request.parameters.erase(queryName);
    int type = 0;
    auto typeIt = request.parameters.find("type");
    if (typeIt == request.parameters.end() || !tryParseInt32(typeIt->second, type)) {
        logMessage(LOG_LEVEL_ERROR, "type argument is required");
        return HttpReply::create(400);
    }
    const MetadataField fieldNumber = MetadataItem::fieldIndexForName(field);
    if (fieldNumber == -1) {
        logMessage(LOG_LEVEL_ERROR, "Invalid field %s.", field.c_str());
        return HttpReply::create(400);
    }
    const auto query = sectionQueryFor(db, request, section, -1);
    // Tag fields are completed from the tags of the items the filters select, and the answer holds
    // tags. Other fields are matched on the items themselves, and the answer holds items.
    if (MetadataItem::isTagField(fieldNumber)) {
        std::vector<std::shared_ptr<Tag>> tags;
        const SqlFragment chosen = chosenItems(*query, type, request.requestAccountID());
        Tag::search(db, MetadataItem::tagTypeForField(fieldNumber), tags, typed, chosen, limit == -1 ? 100 : limit);
        for (auto& tag : tags) container.addChild(tag);
        return nullptr;
    }
    // Fields kept per account (view counts, last views) name no column of the items to match.
    MetadataItem::loadFieldDataTypes(db);
    if (MetadataItem::dataTypeForField(fieldNumber) == FieldDataTypeUnknown) {
        logMessage(LOG_LEVEL_ERROR, "Invalid field %s.", field.c_str());
        return HttpReply::create(400);
    }
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::autocomplete(db, items, fieldNumber, typed, query->getWhere(), query->getLimit(), type, request.requestAccountID());
    for (auto& item : items) container.addChild(item);
    return nullptr;
}

HttpReplyPtr listCommonFields(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    if (request.parameters.count("type") == 0) {
        logMessage(LOG_LEVEL_ERROR, "Missing parameter %s.", "type");
        return HttpReply::create(400);
    }
    const int type = request.getIntParameter("type", -1);
    const auto query = sectionQueryFor(db, request, section, -1);
    const SqlFragment chosen = chosenItems(*query, type, request.requestAccountID());
    // With nothing to report the result is null, and the container then carries its title alone.
    if (auto common = MetadataItem::getCommonFields(db, chosen, type, request.requestAccountID())) container.addChild(common);
    container.setAttribute("title2", "Common");
    return nullptr;
}

void listSectionLeaves(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    // Overwrites whatever type the client named. With "type" present, listSectionItems neither
    // picks a default nor limits a photo section to items without a parent, so leaves at every
    // depth are listed.
    request.parameters["type"] = std::to_string(MetadataItem::leafTypeFor(section.section_type));
    listSectionItems(db, request, container, section, false);
}

// Unlike listSectionItems, the type comes from the caller and not from the request. The query is
// therefore built directly from the section, the parameters and the account's restriction, and the
// join check is made here instead of in sectionQueryFor.
void listSectionItemsOfType(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, int type) {
    std::shared_ptr<MetadataItem> parent, grandparent;
    setListingAttributes(db, request, container, section, -1, parent, grandparent);
    const int accountID = request.requestAccountID();
    // The builder works on this copy, so the request's own parameters stay as the client sent
    // them.
    std::map<std::string, std::string> parameters = request.parameters;
    std::shared_ptr<QueryEmitterSQL> query;
    try {
        query = LibrarySection::buildQuerySQL(db, section.id, accountID, parameters,
                                              RestrictionFilters::instance()->get(accountID, section.section_type));
    } catch (const std::runtime_error& error) {
        // Always throws, so the query is set whenever the code after this block runs.
        rethrowAsBadRequest(error);
    }
    requireJoined(query->getWhere().text(), {"media_items", "media_parts", "parents", "grandparents"});
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findBySectionAndType(db, items, section.id, type, query->getWhere(), "", accountID);
    // Child counts are fetched once for the whole section, keyed by parent id, instead of once per
    // item. An item missing from the map gets 0, and so does every item when its type has no child
    // type.
    std::map<int, int> counts;
    if (childTypeOf(type) != -1) MetadataItem::countChildrenByParent(db, counts, section.id, childTypeOf(type));
    for (auto& item : items) {
        auto count = counts.find(item->id);
        item->leafCount = count == counts.end() ? 0 : count->second;
        if (type == 9) setLibrarySectionAttributes(*item, section.id, section.uuid, section.name);
        container.addChild(item);
    }
    if (type == 9) {
        container.setAttribute("viewGroup", "album");
        container.setAttribute("mixedParents", "1");
    }
}

// "/media/films/" gives "films", and a name without a slash is returned whole. The path "/" keeps
// its one slash in the trimming and so gives an empty name.
std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Lists the folders directly under one folder, then the items in it. Without a "parent" it starts
// from the section's first top-level folder. An account with a restriction gets an empty
// container, not an error.
void listFolder(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    // Folders show every file, so an account with a content restriction cannot browse them.
    if (!RestrictionFilters::instance()->get(request.requestAccountID(), section.section_type).empty()) return;
    int directory = 0;
    const std::string parent = request.getParameter("parent");
    if (!parent.empty()) {
        if (!tryParseInt32(parent, directory)) throw std::invalid_argument("Folder parent is not an integer: " + parent);
        // The items are found by folder alone: a folder of another section would list that
        // section's files here, past the check of the section the client named.
        const auto folder = Dir::find(db, directory);
        // An unknown folder and one of another section are answered alike, with nothing listed.
        // This also ends a "parent" of 0 or below unless such a folder exists in the section.
        if (!folder || folder->library_section_id != section.id) return;
    } else {
        Dir::Filter roots;
        roots.parentId = -1;
        const auto tops = Dir::findBySection(db, section.id, roots);
        if (!tops.empty()) directory = tops.front()->id;
    }
    std::vector<std::shared_ptr<MediaObject>> folders;
    // Still 0 when the section has no top-level folder; no subfolders are looked up then.
    if (directory > 0) {
        Dir::Filter children;
        children.deleted = false;
        children.parentId = directory;
        for (auto& dir : Dir::findBySection(db, section.id, children)) {
            dir->title = lastPathComponent(dir->path);
            // The sort below compares sort keys, so the key is set to the shown name and not left
            // to the full path.
            dir->sortKey = dir->title;
            folders.push_back(dir);
        }
    }
    // Plain byte order: clients show upper-case names first, as a file manager would.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a->getSortKey() < b->getSortKey(); });
    for (auto& folder : folders) container.addChild(folder);
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findInDirectory(db, libraryRequestOf(request), section.id, items, directory);
    for (auto& item : items) container.addChild(item);
}

// The type is mandatory here and a missing one throws. "query" is read first and then erased, so
// that the builder below sees only the section's filters.
void searchSection(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    const std::string text = request.getParameter("query");
    const int type = requiredIntParameter(request, "type");
    request.parameters.erase("query");
    const auto query = sectionQueryFor(db, request, section, -1);
    requireJoinedTables(*query, type, request.requestAccountID(), true);
    // The text is bound, never pasted: "%" and "_" in it still match as LIKE wildcards.
    SqlFragment where("metadata_items.title like ");
    where.bind("%" + text + "%");
    // The text condition narrows the section's own filters and does not replace them; a section
    // query without a condition leaves the title test alone.
    if (!query->getWhere().empty()) where += " and " + query->getWhere();
    MetadataItem::findByQuery(db, container, type, where, query->getOrderBy(), request.requestAccountID(), false, query->getLimit(), "");
    container.setAttribute("title2", "Search for '" + text + "'");
    if (type == 4 || type == 9 || type == 10) container.setAttribute("mixedParents", "1");
}

std::string allTitleFor(const LibrarySection& section) {
    switch (section.section_type) {
        case 1: return "All " + section.name;
        case 2: return "Shows";
        case 8: return "Artists";
        case 13: return "Photos";
        default: return "";
    }
}

}  // namespace

// Must be called from inside a catch block: the bare throw at the end passes on the exception
// being handled, with its original type, and would end the program if there were none. It never
// returns normally. "Invalid sort" becomes std::invalid_argument, while a message with another
// beginning goes on unchanged. The new exception is not a std::runtime_error, so the handlers here
// do not catch it a second time.
void rethrowAsBadRequest(const std::runtime_error& error) {
    const std::string what = error.what();
    // A relative date in a unit the builder does not know ("-5q") is the client's mistake too.
    if (what.rfind("Invalid ", 0) == 0 || what.rfind("Unknown unit: ", 0) == 0) throw std::invalid_argument(what);
    throw;
}

// Tests the sort order alone, against the tables listed here. The list has to stay in step with
// what the arts statement joins: a name too many lets through an order the database cannot
// resolve, and a name too few refuses a usable one.
void requireArtOrderJoined(const QueryEmitterSQL& query) {
    requireJoined(query.getOrderBy(),
                  {"parents", "grandparents", "children", "grandchildren", "media_items", "media_parts", "media_streams",
                   "library_sections", "parents_settings", "grandparents_settings", "children_settings", "grandchildren_settings"});
}

// Turns a query's filter into a condition on the items it selects, for statements that do not join
// the tables the filter itself names.
SqlFragment chosenItems(const QueryEmitterSQL& query, int type, int accountID) {
    return MetadataItem::chosenByListing(accountID, type, query.getWhere());
}

// Takes the first of a comma-separated list: "13,14" is cut at the comma and gives 13, while "4"
// has no comma and is read whole. Text that is not a number gives the fallback.
int listingTypeOf(const HttpRequest& request, int fallback) {
    const std::string types = request.getParameter("type");
    int type = 0;
    return tryParseInt32(types.substr(0, types.find(',')), type) ? type : fallback;
}

// Takes a snapshot: what the query builder does to these parameters does not reach the HTTP
// request, and later changes to the request do not reach the snapshot.
LibraryRequest libraryRequestOf(const HttpRequest& request) {
    LibraryRequest out;
    out.parameters = request.parameters;
    out.accountID = request.requestAccountID();
    return out;
}

// Works on the caller's own LibraryRequest, so changes the builder makes to it stay visible to the
// caller. Joined tables are not checked here, unlike in sectionQueryFor.
std::shared_ptr<QueryEmitterSQL> clientQueryFor(Database& db, const LibrarySection& section, LibraryRequest& request, int type) {
    try {
        return section.queryForRequest(db, request, 0, type);
    } catch (const std::runtime_error& error) {
        rethrowAsBadRequest(error);
    }
}

std::shared_ptr<QueryEmitterSQL> sectionQueryFor(Database& db, const HttpRequest& request, const LibrarySection& section, int type) {
    LibraryRequest query = libraryRequestOf(request);
    try {
        auto emitter = section.queryForRequest(db, query, 0, type);
        // The check needs a real type even when -1 was passed. A show section without a "type" is
        // checked as 2, and with "type=4" as 4, since the request's value wins over the fallback.
        // It sits inside the try so that its runtime errors are sorted in the same way as the
        // builder's.
        requireJoinedTables(*emitter, listingTypeOf(request, type == -1 ? section.section_type : type), query.accountID, false);
        return emitter;
    } catch (const std::runtime_error& error) {
        rethrowAsBadRequest(error);
    }
    // Not reached, because rethrowAsBadRequest always throws.
    return nullptr;
}

void listSectionItems(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, bool withParentData) {
    // A list of types ("13,14", the photo section's own) is listed as its first: read as no type,
    // it took the joins of films, which drop every item without media (albums, shows, artists).
    int type = listingTypeOf(request, 1);
    // Decided before the default type is written below: once "type" is among the parameters, the
    // request no longer counts as plain browsing and a photo section would lose its top-level
    // limit.
    const std::string extra = section.section_type == 13 && hasOnlyBrowsingParameters(request) ? "metadata_items.parent_id is null" : "";
    // A film section needs no default, as the fallback above is already 1. A show section gets
    // "2", and a photo section gets "13,14" while its type stays 13.
    if (request.parameters.count("type") == 0 && section.section_type != 1) {
        type = section.section_type;
        request.parameters["type"] = std::to_string(type);
        if (section.section_type == 13) request.parameters["type"] += ",14";
    }
    const auto query = sectionQueryFor(db, request, section, -1);
    requireJoinedTables(*query, type, request.requestAccountID(), true, withParentData, true);
    // Set before the finder runs on the container. Without a start from the client nothing is
    // changed, so a range already set by the caller stays in force.
    if (request.hasContainerStart()) applyContainerPaging(request, container, -1);
    SqlFragment where = query->getWhere();
    if (!extra.empty()) where = where.empty() ? SqlFragment(extra) : where + " and " + extra;
    MetadataItem::findByQuery(db, container, type, where, query->getOrderBy(), request.requestAccountID(), withParentData,
                              query->getLimit(), query->getGroupBy());
    std::shared_ptr<MetadataItem> parent, grandparent;
    setListingAttributes(db, request, container, section, -1, parent, grandparent);
}

// Returns null when the container is the answer and an error reply otherwise. A name that no
// branch or helper knows also returns null, with nothing added. The group is an output that tells
// the caller whether the listing is one of directories or of items.
HttpReplyPtr serveSectionSubListing(HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                                    const std::string& subsection, SubListingGroup& group) {
    Database db;
    // Set before any branch, so each early return leaves a defined value; the item listings
    // overwrite it.
    group = SubListingGroup::Directory;
    auto sectionAttributes = [&] { setLibrarySectionAttributes(container, section.id, section.uuid, section.name); };
    if (subsection == "all") {
        listSectionItems(db, request, container, section, false);
        container.setAttribute("title2", allTitleFor(section));
        sectionAttributes();
        return nullptr;
    }
    if (subsection == "autocomplete") return autocompleteSection(db, request, container, section);
    if (subsection == "common") return listCommonFields(db, request, container, section);
    if (subsection == "albums") {
        listSectionItemsOfType(db, request, container, section, 9);
        container.setAttribute("viewGroup", "album");
        container.setAttribute("allowSync", "0");
        container.setAttribute("title2", "By Album");
        return nullptr;
    }
    if (subsection == "arts") {
        group = SubListingGroup::Item;
        const auto query = sectionQueryFor(db, request, section, -1);
        // sectionQueryFor has checked the query for ordinary listings, but the sort order is used
        // here in the arts statement, which has its own set of joins.
        requireArtOrderJoined(*query);
        section.getArts(db, container, query->getWhere(), query->getOrderBy(), request.requestAccountID(),
                        listingTypeOf(request, section.section_type));
        container.setAttribute("allowSync", "0");
        return nullptr;
    }
    if (subsection == "allLeaves") {
        // Some TV clients fetch every leaf of a large section at once and never page: refused,
        // as the client's choice and not a server fault.
        if (request.isLgTvClient()) {
            logMessage(LOG_LEVEL_ERROR, "Client is not allowed to call this function.");
            return HttpReply::create(403);
        }
        listSectionLeaves(db, request, container, section);
        return nullptr;
    }
    if (subsection == "folder") {
        group = SubListingGroup::Item;
        listFolder(db, request, container, section);
        container.setAttribute("title2", "By Folder");
        sectionAttributes();
        return nullptr;
    }
    if (subsection == "search") {
        group = SubListingGroup::Item;
        searchSection(db, request, container, section);
        return nullptr;
    }
    // Both helpers report whether they knew the name. The value lists are tried first and keep the
    // directory group; the group changes to items only when an activity list takes the name.
    if (addValueDirectories(db, request, container, section, subsection)) return nullptr;
    if (addActivityList(db, request, container, section, subsection)) group = SubListingGroup::Item;
    return nullptr;
}

}  // namespace vorn::server
