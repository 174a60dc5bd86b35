#include "server/Library/Endpoints/LibraryWideLists.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "server/Library/Endpoints/ContainerSorting.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/database/ChangestampAllocator.h"
#include "server/database/Database.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/Directory.h"
#include "server/serialization/SettingsSerialization.h"

namespace vorn::server {

namespace {

constexpr MetadataField kAddedAtField = 100;

using SectionNames = std::map<int, std::pair<std::string, std::string>>;  // id -> (uuid, name)

bool isGlobal(const LibrarySection& section) {
    return section.user_fields.getBool(SectionSettings::kGroup, SectionSettings::kIncludeInGlobal, true);
}

// Refused only for a request without a token whose access filter is not a super token: the
// reverse of the full-access check's token test, so that shared tokens still see these lists.
bool allowsLibraryWideLists(const HttpRequest& request) {
    return request.hasToken() || !request.accessFilter || request.accessFilter->isSuperToken(request.headerMap);
}

// Items of several sections, each marked with its own section.
void appendFromSections(MediaContainer& container, std::vector<std::shared_ptr<MetadataItem>>& items, const SectionNames& names) {
    for (auto& item : items) {
        auto it = names.find(item->library_section_id);
        const std::string uuid = it == names.end() ? "" : it->second.first;
        const std::string name = it == names.end() ? "" : it->second.second;
        setLibrarySectionAttributes(*item, item->library_section_id, uuid, name);
        container.addChild(item);
    }
    container.setAttribute("mixedParents", "1");
    container.setAttribute("allowSync", "0");
}

int sectionIdOf(const std::string& text) {
    int id = 0;
    if (!tryParseInt32(text, id)) throw std::invalid_argument("Section id is not an integer: " + text);
    return id;
}

// The client's paging headers, which a section's listing reads, stand in for the window asked of
// one section at a time; the client's own are back once the sections are listed.
class ContainerWindowHeaders {
public:
    explicit ContainerWindowHeaders(HttpRequest& request) : request_(request), saved_(request.headerMap) {}
    ~ContainerWindowHeaders() { request_.headerMap = saved_; }
    ContainerWindowHeaders(const ContainerWindowHeaders&) = delete;
    ContainerWindowHeaders& operator=(const ContainerWindowHeaders&) = delete;

    void ask(int start, int size) {
        request_.headerMap[kStart] = std::to_string(start);
        request_.headerMap[kSize] = std::to_string(size);
    }
    void hide() {
        request_.headerMap.erase(kStart);
        request_.headerMap.erase(kSize);
    }

private:
    static constexpr const char* kStart = "X-Vorn-Container-Start";
    static constexpr const char* kSize = "X-Vorn-Container-Size";
    HttpRequest& request_;
    const HeaderMap saved_;
};

HttpReplyPtr replyPreferences(HttpRequest& request, const std::shared_ptr<MediaContainer>& container,
                              std::vector<std::shared_ptr<Preference>>& list) {
    StringStreamWithPreferenceStrings strings(request);
    for (auto& preference : list) {
        PreferencesSerialization::localizePreference(strings, *preference);
        container->addChild(std::make_shared<PreferenceSetting>(preference));
    }
    return createSerializedReply(container, request);
}

}  // namespace

void addLibraryRoot(MediaContainer& container) {
    container.addChild(std::make_shared<Directory>("sections", "Library Sections", false));
    container.addChild(std::make_shared<Directory>("recentlyAdded", "Recently Added Content", false));
    container.addChild(std::make_shared<Directory>("onDeck", "On Deck Content", false));
    setContainerTitles(container, "/:/resources/library-art.png", "Vorn Library", "", "", "");
    setAllowSyncOff(container);
}

HttpReplyPtr listAllSections(HttpRequest& request, MediaContainer& container) {
    const int includeAll = request.getIntParameter("includeAll", 1);
    request.parameters.erase("includeAll");
    // The client's window is one of the sections' items together, not one of each section's:
    // paged on its own, every section gave its first items to the first window, and a client
    // paging on by what it got skipped the rest. Without a re-sort each section is asked for its
    // share of the window, so that the sections still page in the database; a re-sorted list is
    // read whole and the window is cut from it when it is written.
    MediaContainer asked;
    applyContainerPaging(request, asked, -1);
    const std::string sort = request.getParameter("sort");
    const bool shared = asked.start >= 0 && asked.size >= 0 && sort.empty();
    ContainerWindowHeaders window(request);
    Database db;
    int64_t seen = 0;
    for (const auto& section : LibrarySection::findAll(db)) {
        if (!allowsSection(request, section->id)) continue;
        if (includeAll == 0 && !isGlobal(*section)) continue;
        // A section's listing may set "type" to its own; the next section starts from the
        // client's parameters again, or a film section after a show section would list shows.
        RequestParametersGuard keep(request);
        const std::size_t before = container.children.size();
        if (shared) {
            const int64_t got = static_cast<int64_t>(container.children.size());
            window.ask(static_cast<int>(std::min<int64_t>(std::max<int64_t>(asked.start - seen, 0), INT32_MAX)),
                       static_cast<int>(std::max<int64_t>(asked.size - got, 0)));
        } else {
            window.hide();
        }
        listSectionItems(db, request, container, *section, true);
        // An unpaged listing records no total: its items are all there.
        const int listed = container.totalSize >= 0 ? container.totalSize : static_cast<int>(container.children.size() - before);
        seen += listed;
        container.totalSize = -1;
    }
    // Asked for in shares, the children are the window itself; a list read whole keeps no total,
    // so that writing it cuts the window.
    if (shared) container.totalSize = static_cast<int>(std::min<int64_t>(seen, INT32_MAX));
    if (!sort.empty()) applySortParameter(container, sort);
    return nullptr;
}

HttpReplyPtr listLibraryRecentlyAdded(HttpRequest& request, MediaContainer& container) {
    if (!allowsLibraryWideLists(request)) {
        container.setAttribute("allowSync", "0");
        return nullptr;
    }
    const bool unwatched = request.getFlagParameter("unwatched", false);
    const bool stack = request.getBoolParameter("stack", true);
    const int limit = request.getIntParameter("limit", 50);
    Database db;
    SectionNames names;
    std::vector<int> ids;
    LibrarySection::collectGlobalSections(db, names, ids);
    std::vector<std::shared_ptr<MetadataItem>> items;
    for (int id : ids) {
        const auto section = LibrarySection::find(db, id);
        if (!section || !allowsSection(request, id)) continue;
        MetadataItem::findRecentlyAdded(db, items, id, "added_at", limit, false, unwatched, stack, true, request.requestAccountID(),
                                        SqlFragment());
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return MetadataItem::compareField(*a, *b, kAddedAtField); });
    std::reverse(items.begin(), items.end());
    if (limit >= 0 && items.size() > static_cast<std::size_t>(limit)) items.resize(static_cast<std::size_t>(limit));
    appendFromSections(container, items, names);
    return nullptr;
}

HttpReplyPtr listLibraryOnDeck(HttpRequest& request, MediaContainer& container) {
    if (!allowsLibraryWideLists(request)) return HttpReply::create(403);
    std::vector<int> types;
    const std::string typeText = request.parameters.count("type") ? request.getParameter("type") : "1,2";
    if (!parseIdList(typeText, types)) return HttpReply::create(400);
    const std::set<int> wanted(types.begin(), types.end());
    const bool includeInProgress = request.getIntParameter("viewOffset", -1) != 0;
    Database db;
    SectionNames names;
    std::vector<int> globalIds;
    LibrarySection::collectGlobalSections(db, names, globalIds);
    std::vector<std::shared_ptr<MetadataItem>> items;
    for (const auto& section : LibrarySection::findAll(db)) {
        if (!wanted.count(section->section_type) || !allowsSection(request, section->id) || !isGlobal(*section)) continue;
        std::vector<std::shared_ptr<MetadataItem>> onDeck;
        MetadataItem::getOnDeck(db, onDeck, section->id, 100, includeInProgress, request.requestAccountID(), SqlFragment());
        if (onDeck.size() > 100) onDeck.resize(100);
        items.insert(items.end(), onDeck.begin(), onDeck.end());
    }
    // Latest activity first; an item the account never touched (a next episode) has no
    // setting and follows the others in the order found.
    auto activity = [](const std::shared_ptr<MetadataItem>& item) {
        return item->setting ? localSecondsSinceEpoch(item->setting->updated_at) : -1LL;
    };
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return activity(a) > activity(b); });
    appendFromSections(container, items, names);
    return nullptr;
}

HttpReplyPtr listLibraryArts(HttpRequest& request, MediaContainer& container) {
    Database db;
    SectionNames names;
    std::vector<int> ids;
    LibrarySection::collectGlobalSections(db, names, ids);
    for (int id : ids) {
        if (!allowsSection(request, id)) continue;
        const auto section = LibrarySection::find(db, id);
        if (!section) continue;
        const auto query = sectionQueryFor(db, request, *section, section->section_type);
        requireArtOrderJoined(*query);
        section->getArts(db, container, query->getWhere(), query->getOrderBy(), request.requestAccountID(),
                         listingTypeOf(request, section->section_type));
    }
    const std::string sort = request.getParameter("sort");
    if (!sort.empty()) applySortParameter(container, sort);
    container.setAttribute("allowSync", "0");
    return nullptr;
}

HttpReplyPtr listPersonMedia(HttpRequest& request, MediaContainer& container, const std::string& personId) {
    int id = 0;
    if (!tryParseInt32(personId, id)) throw std::invalid_argument("Person id is not an integer: " + personId);
    Database db;
    const auto tag = Tag::find(db, id);
    if (!tag) return HttpReply::create(404);
    for (const auto& section : LibrarySection::findAll(db)) {
        if (section->section_type != 1 || !allowsSection(request, section->id) || !isGlobal(*section)) continue;
        const auto query = sectionQueryFor(db, request, *section, 1);
        // The films carrying the tag, within what the request's filters and the account's
        // restriction let it see.
        SqlFragment where("metadata_items.id in (select taggings.metadata_item_id from taggings where taggings.tag_id=");
        where.bind(static_cast<int64_t>(id));
        where += ")";
        if (!query->getWhere().empty()) where += " and " + query->getWhere();
        const std::string order = query->getOrderBy().empty() ? " order by metadata_items.title_sort" : query->getOrderBy();
        requireJoinedTables(where, order, "", 1, request.requestAccountID());
        MetadataItem::findByQuery(db, container, 1, where, order, request.requestAccountID(), false, query->getLimit(), "");
    }
    return nullptr;
}

void addChangestamp(MediaContainer& container) {
    container.setAttribute("changestamp", std::to_string(ChangestampAllocator::GetSingleton()->allocate()));
}

HttpReplyPtr replySectionTypePreferences(HttpRequest& request, const std::shared_ptr<MediaContainer>& container) {
    if (request.parameters.count("type") == 0) return HttpReply::create(400);
    if (!request.hasFullAccess()) return HttpReply::create(403);
    std::vector<std::shared_ptr<Preference>> list;
    LibrarySection::addPreferences(list, request.getIntParameter("type", -1), nullptr);
    return replyPreferences(request, container, list);
}

HttpReplyPtr replySectionPreferences(HttpRequest& request, const std::shared_ptr<MediaContainer>& container, const std::string& sectionId) {
    if (!request.hasFullAccess()) return HttpReply::create(403);
    const int id = sectionIdOf(sectionId);
    Database db;
    const auto section = LibrarySection::find(db, id);
    if (!section) return HttpReply::create(404);
    if (!allowsSection(request, id)) return HttpReply::create(403);
    std::vector<std::shared_ptr<Preference>> list;
    section->serializePreferences(list);
    return replyPreferences(request, container, list);
}

HttpReplyPtr storeSectionPreferences(HttpRequest& request, const std::string& sectionId) {
    if (!request.hasFullAccess()) return HttpReply::create(403);
    const int id = sectionIdOf(sectionId);
    Database db;
    std::shared_ptr<LibrarySection> section;
    // A section the request may not read is not one whose settings it may change.
    bool refused = false;
    // The save writes the whole row: it is read under the same transaction lock, so that a
    // setting another client stores meanwhile is not put back as it was.
    DATABASE_TRANSACTION_BEGIN(db)
    section = LibrarySection::find(db, id);
    refused = section && !allowsSection(request, id);
    if (section && !refused) {
        // Only the settings the section's type offers are stored: a request's other parameters
        // (its token, client names, typing mistakes) never become section settings.
        std::vector<std::shared_ptr<Preference>> offered;
        LibrarySection::addPreferences(offered, section->section_type, section.get());
        std::set<std::string> names;
        for (const auto& preference : offered) names.insert(preference->id);
        for (const auto& [name, value] : request.parameters)
            if (names.count(name)) section->user_fields.set(SectionSettings::kGroup, name, value);
        section->save(db);
    }
    DATABASE_TRANSACTION_END()
    if (!section) return HttpReply::create(404);
    if (refused) return HttpReply::create(403);
    return HttpReply::create(200);
}

}  // namespace vorn::server
