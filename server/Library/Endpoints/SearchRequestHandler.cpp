#include "server/Library/Endpoints/SearchRequestHandler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/LibraryHelpers.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/UrlCoding.h"
#include "server/database/AccentFolding.h"
#include "server/database/Database.h"
#include "server/database/SqlFragment.h"
#include "server/runtime/Paths.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

const char* const kSearchLibraryIdentifier = "com.vornapp.plugins.library";
const char* const kDefaultAlbumCover = "/:/resources/DefaultAlbumCover.png";

// The kind of section whose restrictions apply to a metadata type; -1 for types no section lists.
int searchSectionTypeFor(int metadataType) {
    switch (metadataType) {
        case 1: return 1;
        case 2:
        case 3:
        case 4: return 2;
        case 8:
        case 9:
        case 10: return 8;
        case 13:
        case 14: return 13;
        default: return -1;
    }
}

// The visible sections, and the condition that keeps items to them (empty when all are visible).
struct Visibility {
    std::vector<std::shared_ptr<LibrarySection>> sections;
    SqlFragment restriction;
};

Visibility visibleSections(Database& db, const HttpRequest& request) {
    Visibility visible;
    const auto all = LibrarySection::findAll(db);
    if (!request.accessFilter) {
        visible.sections = all;
        return visible;
    }
    std::vector<int> ids;
    for (const auto& section : all) {
        if (!request.accessFilter->allowsSection(request.headerMap, section->id)) continue;
        visible.sections.push_back(section);
        ids.push_back(section->id);
    }
    // An empty list matches nothing, which is what a request that may see no section should find.
    visible.restriction = SqlFragment(" and metadata_items.library_section_id in (" + joinIds(ids) + ") ");
    return visible;
}

// The text a title or name search looks for. A keyboard leaves a blank after a word it completes,
// and the title that ends with that word must still be found: blanks around the query are not
// part of it. A query of blanks alone is kept as it came.
std::string searchedText(const std::string& typed) {
    const char* const blanks = " \t\n\v\f\r";
    const std::size_t first = typed.find_first_not_of(blanks);
    if (first == std::string::npos) return composedText(typed);
    return composedText(typed.substr(first, typed.find_last_not_of(blanks) - first + 1));
}

// A title, or the sort title compared with the folded text, that begins with the typed text or
// has a word that does. The text is bound and matches as typed.
SqlFragment titleCondition(const std::string& typed, const std::string& folded) {
    const std::string query = sqlLikeLiteral(typed), sortQuery = sqlLikeLiteral(folded);
    SqlFragment condition("(metadata_items.title like ");
    condition.bind(query + "%");
    condition += " escape '\\' or metadata_items.title like ";
    condition.bind("% " + query + "%");
    condition += " escape '\\' or metadata_items.title_sort like ";
    condition.bind(sortQuery + "%");
    condition += " escape '\\' or metadata_items.title_sort like ";
    condition.bind("% " + sortQuery + "%");
    condition += " escape '\\') ";
    return condition;
}

void addItemSearch(Database& db, const HttpRequest& request, const SqlFragment& restriction, const std::string& query,
                   const std::string& folded, MediaContainer& container) {
    const bool tracksOnly = request.getParameter("type") == "10";
    const std::vector<int> types = tracksOnly ? std::vector<int>{10} : std::vector<int>{1, 2, 4, 8, 9};
    const SqlFragment title = titleCondition(query, folded) + restriction;

    std::vector<std::shared_ptr<MetadataItem>> results;
    for (int type : types) {
        SqlFragment where(" metadata_items.metadata_type=" + std::to_string(type) + " and ");
        where += title;
        const SqlFragment accountRestriction =
            LibrarySection::queryForType(db, searchSectionTypeFor(type), request.accountId, type)->getWhere();
        if (!accountRestriction.empty()) where += " and " + accountRestriction + " ";
        MediaContainer scratch;
        MetadataItem::findByQuery(db, scratch, type, where, "order by metadata_items.title", request.accountId, false,
                                  " limit " + std::to_string(SearchRequestHandler::kItemsPerType), "");
        for (const auto& child : scratch.children)
            if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) results.push_back(item);
    }

    std::map<int, std::pair<std::string, std::string>> sectionNames;
    std::vector<int> globalIds;
    LibrarySection::collectGlobalSections(db, sectionNames, globalIds);
    const std::string serverName = getFriendlyName();
    for (const auto& item : results) {
        item->setAttribute("personal", "1");
        item->setAttribute("sourceTitle", serverName);
        auto section = sectionNames.find(item->library_section_id);
        if (section != sectionNames.end())
            setLibrarySectionAttributes(*item, section->first, section->second.first, section->second.second);
        if (item->metadata_type == 10) {
            item->setAttribute("parentKey", "/library/metadata/" + std::to_string(item->parent_id) + "/children");
            if (item->parent.thumb.empty()) item->setAttribute("thumb", kDefaultAlbumCover);
        }
        if (item->metadata_type == 9 && item->user_thumb_url.empty()) item->setAttribute("thumb", kDefaultAlbumCover);
        container.children.push_back(item);
    }

    // Any "type" the client names, an empty one too, asks for that one kind of result alone.
    if (request.parameters.count("type")) return;
    if (request.getParameter("local") != "1")
        container.children.push_back(std::make_shared<Provider>("/system/search", "Local Network", "mixed"));
    container.children.push_back(std::make_shared<Provider>("/search?type=10", "Tracks", "tracks"));
    container.children.push_back(std::make_shared<Provider>("/search/actor", "Actors", "actors"));
    container.children.push_back(std::make_shared<Provider>("/search/director", "Directors", "directors"));
}

std::string firstPartFile(const std::shared_ptr<Serializable>& child) {
    auto item = std::dynamic_pointer_cast<MetadataItem>(child);
    if (!item || item->media.empty() || item->media.front()->parts.empty()) return "";
    return item->media.front()->parts.front()->file;
}

// Paths on disk keep their accents: a name typed as it is stored must find its file, and one typed
// without (or with other) accents still finds a path written without them. File names are full of
// "_", so the typed text is matched literally, never as a pattern.
void addFileSearch(Database& db, const HttpRequest& request, const std::vector<std::shared_ptr<LibrarySection>>& sections,
                   const std::string& typed, const std::string& folded, MediaContainer& container) {
    std::vector<std::string> texts{folded};
    if (typed != folded) texts.push_back(typed);
    for (const auto& section : sections) {
        const int leafType = MetadataItem::leafTypeFor(section->section_type);
        LibraryRequest scratch;
        scratch.accountID = request.accountId;
        // The section's own condition: its leaves, as the account may see them.
        SqlFragment where = section->queryForRequest(db, scratch, 0, leafType)->getWhere();
        if (!where.empty()) where += " and ";
        where += "(";
        for (size_t i = 0; i < texts.size(); ++i) {
            where += i == 0 ? "media_parts.file like " : " or media_parts.file like ";
            where.bind("%" + sqlLikeLiteral(texts[i]) + "%");
            where += " escape '\\'";
        }
        where += ")";
        MetadataItem::findByQuery(db, container, leafType, where, "", request.accountId, false, "", "");
    }
    // Items without a file sort first, as an empty path would.
    std::stable_sort(container.children.begin(), container.children.end(),
                     [](const auto& a, const auto& b) { return firstPartFile(a) < firstPartFile(b); });
}

// Names are stored as they are written, accents and all, and have no folded form to compare with:
// a name typed with its accents must find it as typed, one typed without them as folded.
void addPersonSearch(Database& db, const HttpRequest& request, const std::vector<std::shared_ptr<LibrarySection>>& sections,
                     const std::string& field, const std::string& query, const std::string& folded, MediaContainer& container) {
    const int tagType = MetadataItem::tagTypeForField(MetadataItem::fieldIndexForName(field));
    std::vector<std::shared_ptr<Tag>> people;
    for (const auto& section : sections) {
        LibraryRequest scratch;
        scratch.accountID = request.accountId;
        const int leafType = MetadataItem::leafTypeFor(section->section_type);
        const auto emitter = section->queryForRequest(db, scratch, 0, leafType);
        Tag::search(db, tagType, people, folded, emitter->getWhere(), SearchRequestHandler::kPeoplePerSection, query);
    }
    const std::string serverName = getFriendlyName();
    for (const auto& person : people) {
        person->setAttribute("key", "/library/people/" + std::to_string(person->id) + "/media");
        person->setAttribute("personal", "1");
        person->setAttribute("type", "person");
        person->setAttribute("sourceTitle", serverName);
        person->setAttribute("title", person->tag);
        if (person->user_thumb_url.empty())
            person->user_thumb_url = "/:/resources/actor-icon.png?t=" + std::to_string(localSecondsSinceEpoch(person->updated_at));
    }
    // A person found in several sections is listed once.
    std::stable_sort(people.begin(), people.end(), [](const auto& a, const auto& b) { return a->tag < b->tag; });
    people.erase(std::unique(people.begin(), people.end(), [](const auto& a, const auto& b) { return a->id == b->id; }), people.end());
    container.children.insert(container.children.end(), people.begin(), people.end());
}

}  // namespace

void Provider::serializeContent(const std::shared_ptr<SerializationFormatter>& f) {
    writeFieldAttribute(f, "key", f->formatString(providerKey_));
    writeFieldAttribute(f, "title", f->formatString(title_));
    writeFieldAttribute(f, "type", f->formatString(type_));
}

HttpReplyPtr SearchRequestHandler::handle(HttpRequest& request) {
    const std::string typed = request.getParameter("query");
    if (typed.empty()) return HttpReply::create(404);
    // Accents typed as separate marks compare with stored titles as the composed letters do; file
    // names are matched as they were stored on disk.
    const std::string query = searchedText(typed);
    const std::vector<std::string>& path = request.pathComponents;
    const std::string sub = path.size() == 3 ? path[2] : "";
    const bool known = path.size() == 2 || (path.size() == 3 && (sub == "file" || sub == "actor" || sub == "director"));
    if (!known || path[1] != "search") return HttpReply::create(404);

    const std::string folded = foldedSearchText(query);
    auto container = std::make_shared<MediaContainer>();
    container->setAttribute("identifier", kSearchLibraryIdentifier);
    setMediaTagAttributes(*container);
    try {
        Database db;
        const Visibility visible = visibleSections(db, request);
        if (sub.empty())
            addItemSearch(db, request, visible.restriction, query, folded, *container);
        else if (sub == "file")
            addFileSearch(db, request, visible.sections, typed, foldAccents(typed), *container);
        else
            addPersonSearch(db, request, visible.sections, sub, query, folded, *container);
        applyContainerPaging(request, *container, -1);
    } catch (const std::invalid_argument&) {
        // Paging headers that are not numbers.
        return HttpReply::create(400);
    } catch (const std::out_of_range&) {
        return HttpReply::create(400);
    }
    return createSerializedReply(container, request);
}

HttpReplyPtr SearchRequestHandler::searchHubs(HttpRequest& request, MediaContainer& answer) {
    const std::string query = searchedText(request.getParameter("query"));
    if (query.empty()) return HttpReply::create(404);
    const int limit = request.getIntParameter("limit", kItemsPerType);
    MediaContainer found;
    {
        Database db;
        const Visibility visible = visibleSections(db, request);
        addItemSearch(db, request, visible.restriction, query, foldedSearchText(query), found);
    }
    // The types come in the order the search asks for them, so the hubs keep that order too.
    struct HubKind {
        int type;
        const char* identifier;
        const char* title;
    };
    static const HubKind kKinds[] = {{1, "movie", "Movies"},   {2, "show", "Shows"},   {4, "episode", "Episodes"},
                                     {8, "artist", "Artists"}, {9, "album", "Albums"}, {10, "track", "Tracks"}};
    for (const HubKind& kind : kKinds) {
        std::vector<std::shared_ptr<MetadataItem>> items;
        for (const auto& child : found.children)
            if (auto item = std::dynamic_pointer_cast<MetadataItem>(child); item && item->metadata_type == kind.type) items.push_back(item);
        if (items.empty()) continue;
        const std::string key = "/search?query=" + urlEncode(query) + (kind.type == 10 ? "&type=10" : "");
        answer.addChild(
            std::make_shared<Hub>(kind.identifier, kind.identifier, key, kind.title, items, static_cast<uint64_t>(std::max(limit, 0))));
    }
    return nullptr;
}

void SearchRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/search"); }

std::string SearchRequestHandler::getIdentifier() const { return "com.vornapp.plugins.search"; }

}  // namespace vorn::server
