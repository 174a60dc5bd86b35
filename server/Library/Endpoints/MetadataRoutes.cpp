#include "server/Library/Endpoints/MetadataRoutes.h"

#include <algorithm>
#include <stdexcept>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/Directory.h"

namespace vorn::server {

namespace {

// The whole component as a 32-bit id; anything else is a malformed request.
int routeId(const std::string& text) {
    int id = 0;
    if (!tryParseInt32(text, id)) throw std::invalid_argument("Item id is not an integer: " + text);
    return id;
}

bool isPlayableType(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 13; }

bool visible(const HttpRequest& request, const std::shared_ptr<MetadataItem>& item) {
    return item && allowsSection(request, item->library_section_id);
}

// What the item routes show: a playlist only to its owner, as under /playlists.
bool shown(Database& db, const HttpRequest& request, const std::shared_ptr<MetadataItem>& item) {
    return visible(request, item) && mayShowPlaylist(db, request, *item);
}

void setSectionAttributesOf(Database& db, MediaContainer& container, int sectionID) {
    if (auto section = LibrarySection::find(db, sectionID))
        setLibrarySectionAttributes(container, section->id, section->uuid, section->name);
}

HttpReplyPtr serveItems(Database& db, HttpRequest& request, const std::string& idText, MediaContainer& container) {
    const int accountID = request.requestAccountID();
    if (idText.find(',') == std::string::npos) {
        auto item = MetadataItem::findFull(db, routeId(idText), accountID);
        if (!shown(db, request, item)) return HttpReply::create(404);
        const int type = item->metadata_type;
        if (isPlayableType(type) && request.getIntParameter("checkFiles", 0) == 1) item->checkFiles();
        setSectionAttributesOf(db, container, item->library_section_id);
        container.addChild(item);
        return nullptr;
    }
    std::vector<int> ids;
    if (!parseIdList(idText, ids)) return HttpReply::create(400);
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findFullByIds(db, ids, items, accountID);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    for (const auto& item : items)
        if (!shown(db, request, item)) return HttpReply::create(404);
    if (!items.empty()) setSectionAttributesOf(db, container, items.front()->library_section_id);
    for (auto& item : items) container.addChild(item);
    return nullptr;
}

HttpReplyPtr serveAllLeaves(Database& db, HttpRequest& request, int id, MediaContainer& container) {
    auto item = MetadataItem::find(db, id);
    if (!shown(db, request, item)) return HttpReply::create(403);
    auto section = LibrarySection::find(db, item->library_section_id);
    if (!section) return nullptr;
    std::vector<std::shared_ptr<MetadataItem>> leaves;
    // Each account sees its own watch state, as the unwatched filter below reads it.
    item->findLeavesOfGrandparent(db, leaves, SqlFragment(), request.requestAccountID());
    std::shared_ptr<MetadataItem> parent, grandparent;
    setListingAttributes(db, request, container, *section, id, parent, grandparent);
    const bool unwatchedOnly = request.parameters.count("unwatched") > 0;
    for (auto& leaf : leaves)
        if (!unwatchedOnly || !isWatched(*leaf, db, request.requestAccountID())) container.addChild(leaf);
    container.setAttribute("viewMode", "");
    container.setAttribute("mixedParents", "1");
    container.setAttribute("viewGroup", metadataTypeName(MetadataItem::leafTypeFor(section->section_type)));
    setLibrarySectionAttributes(container, section->id, section->uuid, section->name);
    return nullptr;
}

HttpReplyPtr serveItemSubRoute(Database& db, HttpRequest& request, int id, const std::string& name, MediaContainer& container) {
    const int accountID = request.requestAccountID();
    if (name == "children") {
        auto item = MetadataItem::find(db, id);
        if (!shown(db, request, item)) return HttpReply::create(403);
        auto section = LibrarySection::find(db, item->library_section_id);
        if (!section) return HttpReply::create(404);
        listChildren(db, request, container, *section, id);
        setLibrarySectionAttributes(container, section->id, section->uuid, section->name);
        return nullptr;
    }
    if (name == "extras") {
        auto item = MetadataItem::find(db, id);
        if (!shown(db, request, item)) return HttpReply::create(404);
        std::vector<std::shared_ptr<MetadataItem>> extras;
        MetadataRelation::findRelated(db, id, extras, -1, accountID);
        for (auto& extra : extras) container.addChild(extra);
        return nullptr;
    }
    if (name == "similar") {
        auto item = MetadataItem::findFull(db, id, accountID);
        if (!shown(db, request, item)) return HttpReply::create(404);
        const int type = item->metadata_type;
        return type == 1 || type == 2 || type == 8 ? nullptr : HttpReply::create(404);
    }
    if (name == "allLeaves") return serveAllLeaves(db, request, id, container);
    if (name == "thumbs" || name == "arts" || name == "banners" || name == "posters" || name == "themes" || name == "subtitles") {
        auto item = MetadataItem::findWithMedia(db, id, accountID);
        if (!shown(db, request, item)) return HttpReply::create(404);
        std::vector<std::shared_ptr<Serializable>> images;
        item->getImageList(db, name, images);
        for (auto& image : images) container.addChild(image);
        return nullptr;
    }
    // Any other name: the prepared container.
    return nullptr;
}

}  // namespace

bool allowsSection(const HttpRequest& request, int sectionID) {
    return !request.accessFilter || request.accessFilter->allowsSection(request.headerMap, sectionID);
}

bool mayShowPlaylist(Database& db, const HttpRequest& request, const MetadataItem& item) {
    constexpr int playlistType = 15;
    return item.metadata_type != playlistType || findItemOwnerAccount(db, item.id) == request.accountId;
}

bool isWatched(const MetadataItem& item, Database& db, int accountID) {
    if (item.metadata_type == 3) return item.getLeafCount(db) == item.getViewedLeafCount(db, accountID);
    if (item.metadata_type == 4) return item.setting && item.setting->view_count > 0;
    return false;
}

int setListingAttributes(Database& db, HttpRequest&, MediaContainer& container, const LibrarySection& section, int parentID,
                         std::shared_ptr<MetadataItem>& parent, std::shared_ptr<MetadataItem>& grandparent) {
    int childType = section.section_type;
    if (parentID == -1) {
        container.setAttribute("title1", section.name);
        if (section.section_type != 1) container.setAttribute("nocache", "1");
    } else if ((parent = MetadataItem::find(db, parentID))) {
        childType = childTypeOf(parent->metadata_type);
        container.setAttribute("key", std::to_string(parentID));
        if (!parent->user_art_url.empty()) container.setAttribute("art", parent->buildImageUrl("art", parent->user_art_url));
        if (!parent->user_banner_url.empty() && !container.hasAttribute("banner"))
            container.setAttribute("banner", parent->buildImageUrl("banner", parent->user_banner_url));
        if (!parent->user_music_url.empty()) container.setAttribute("theme", parent->buildImageUrl("theme", parent->user_music_url));
        container.setAttribute("parentIndex", std::to_string(parent->index));
        container.setAttribute("parentTitle", parent->title);
        if (parent->year > 0) container.setAttribute("parentYear", std::to_string(parent->year));
        if (parent->parent_id <= 0) {
            container.setAttribute("title1", section.name);
            container.setAttribute("title2", parent->getElementTitle(std::locale()));
            container.setAttribute("nocache", "1");
        } else if ((grandparent = MetadataItem::find(db, parent->parent_id))) {
            container.setAttribute("title1", grandparent->getElementTitle(std::locale()));
            container.setAttribute("title2", parent->getElementTitle(std::locale()));
            container.setAttribute("nocache", "1");
            if (!grandparent->user_music_url.empty()) {
                const std::string theme = grandparent->buildImageUrl("theme", grandparent->user_music_url);
                container.setAttribute("theme", theme);
                container.setAttribute("grandparentTheme", theme);
            }
            if (!container.hasAttribute("art") && !grandparent->user_art_url.empty())
                container.setAttribute("art", grandparent->buildImageUrl("art", grandparent->user_art_url));
            if (!container.hasAttribute("banner") && !grandparent->user_banner_url.empty())
                container.setAttribute("banner", grandparent->buildImageUrl("banner", grandparent->user_banner_url));
            container.setAttribute("grandparentTitle", grandparent->title);
        }
    }
    auto art = container.attributes.find("art");
    if (art == container.attributes.end() || art->second.empty())
        container.setAttribute("art",
                               LibrarySection::getArtUrl(section.id, section.section_type, section.user_art_url, section.updated_at));
    return childType;
}

int childTypeOf(int parentType) {
    switch (parentType) {
        case 2: return 3;
        case 3: return 4;
        case 8: return 9;
        case 9: return 10;
        case 14: return 13;
        default: return -1;
    }
}

void listChildren(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, int parentID) {
    std::shared_ptr<MetadataItem> parent, grandparent;
    const int childType = setListingAttributes(db, request, container, section, parentID, parent, grandparent);
    const int accountID = request.requestAccountID();
    const bool unwatched = request.parameters.count("unwatched") > 0;
    std::vector<std::shared_ptr<MetadataItem>> children;
    if (childType == 9 || childType == 10 || childType == 13) {
        // These lists grow long, so the database pages them.
        if (request.headerMap.count("X-Vorn-Container-Start")) applyContainerPaging(request, container, -1);
        LibraryRequest query;
        query.parameters = request.parameters;
        query.accountID = accountID;
        if (childType == 9) {
            auto artist = MetadataItem::find(db, parentID);
            if (artist && artist->title == "Various Artists")
                query.parameters.erase("sort");
            else
                query.parameters["sort"] = Preferences::instance()->getString("AlbumSort");
        }
        query.parameters["parent"] = std::to_string(parentID);
        auto emitted = clientQueryFor(db, section, query, childType);
        // The children are listed with the joins of their type: a filter on a table those lack
        // (the media of an artist's albums) is the client's mistake.
        if (emitted) requireJoinedTables(*emitted, childType, accountID, true);
        if (emitted)
            MetadataItem::findByQuery(db, container, childType, emitted->getWhere(), emitted->getOrderBy(), accountID, false, "", "");
    } else {
        MetadataItem::findChildren(db, children, section.id, parentID, accountID);
    }

    if (children.size() >= 2 && childType == 3) {
        auto show = MetadataItem::find(db, children.front()->parent_id);
        if (show && !request.getFlagParameter("excludeAllLeaves", false)) {
            const int leaves = show->getLeafCount(db);
            const int viewed = show->getViewedLeafCount(db, accountID);
            if (unwatched ? leaves != viewed : leaves != 0) {
                auto all = std::make_shared<Directory>(
                    "/library/metadata/" + std::to_string(parentID) + "/allLeaves" + (unwatched ? "?unwatched=1" : ""),
                    "All " + metadataTypeName(4) + "s");
                if (request.getHeader("X-Vorn-Client-Platform") == "iOS") all->setAttribute("type", metadataTypeName(childType));
                all->setAttribute("thumb", show->buildImageUrl("thumb", show->user_thumb_url));
                all->setAttribute("leafCount", std::to_string(leaves));
                all->setAttribute("viewedLeafCount", std::to_string(viewed));
                container.addChild(all);
            }
        }
    }
    if (parent && !parent->summary.empty()) container.setAttribute("summary", parent->summary);
    if (parent && !parent->user_thumb_url.empty()) container.setAttribute("thumb", parent->buildImageUrl("thumb", parent->user_thumb_url));
    if (grandparent && !grandparent->studio.empty()) container.setAttribute("grandparentStudio", grandparent->studio);
    if (grandparent && !grandparent->content_rating.empty())
        container.setAttribute("grandparentContentRating", grandparent->content_rating);
    for (auto& child : children) {
        if (unwatched) {
            if (isWatched(*child, db, accountID)) continue;
            if (!isPlayableType(child->metadata_type)) child->keySuffix = "unwatched=1";
        }
        container.addChild(child);
    }
}

HttpReplyPtr unmatchItem(LibraryRequestHandler& handler, HttpRequest& request, const std::string& idText) {
    const int id = routeId(idText);
    if (!request.hasFullAccess()) return HttpReply::create(403);
    if (request.method != "PUT") return HttpReply::create(405);
    // The item is saved whole: beside an image pick or a tag edit of it, one save would undo the other.
    LibraryRequestHandler::ItemLock lock(handler, id);
    if (!lock.held()) return HttpReply::create(503);
    Database db;
    // Read under the transaction lock the saves take, so that a bulk edit of the section (which
    // takes no item lock) saved meanwhile is not undone.
    bool found = false;
    DATABASE_TRANSACTION_BEGIN(db)
    auto item = MetadataItem::find(db, id);
    // An item of a section the request may not see is not there for it, as on the other routes.
    found = visible(request, item);
    if (found) item->unmatch(db);
    DATABASE_TRANSACTION_END()
    if (!found) return HttpReply::create(404);
    return nullptr;
}

HttpReplyPtr serveMetadataRoute(HttpRequest& request, const std::vector<std::string>& c, MediaContainer& container) {
    Database db;
    if (c.size() == 2) return serveItems(db, request, c[1], container);
    return serveItemSubRoute(db, request, routeId(c[1]), c[2], container);
}

}  // namespace vorn::server
