// The lists of a section that follow what happened to its items: recently added and viewed,
// on deck, newest and unwatched, for the request's account.
#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/database/Database.h"

namespace vorn::server {

namespace {

// Section types 2, 8 and 13 answer true and a film section (1) false. The "newest" list makes its
// own narrower test, which leaves 13 out.
bool hasMixedParents(int sectionType) { return sectionType == 2 || sectionType == 8 || sectionType == 13; }

void appendAll(MediaContainer& container, std::vector<std::shared_ptr<MetadataItem>>& items) {
    for (auto& item : items) container.addChild(item);
}

// Type 8 and a show section grouped by grandparent get 25 entries, all other cases 100: a show
// section asked for "recentlyAdded" lists up to 100, for "recentlyAddedGrandparents" up to 25.
void addRecentlyAdded(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, bool byGrandparent) {
    const int type = section.section_type;
    const int limit = type == 8 || (type == 2 && byGrandparent) ? 25 : 100;
    std::vector<std::shared_ptr<MetadataItem>> items;
    // The request contributes the three flags and the account here. The condition passed last is
    // empty, so no other filter of the client narrows this list.
    MetadataItem::findRecentlyAdded(db, items, section.id, "added_at", limit, byGrandparent, request.getFlagParameter("unwatched", false),
                                    request.getFlagParameter("stack", false), request.getFlagParameter("includeParentData", false),
                                    request.requestAccountID(), SqlFragment());
    appendAll(container, items);
    // Entries grouped by grandparent are not marked, whatever the section type.
    if (hasMixedParents(type) && !byGrandparent) container.setAttribute("mixedParents", "1");
}

void addRecentlyViewedShows(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    // Without a start from the client the list is held to 25 entries. listSectionItems sets paging
    // only when the client sent a start, so this range survives the call below.
    if (!request.hasContainerStart()) container.setSerializationRange(0, 25, container.totalSize);
    container.setAttribute("librarySectionID", std::to_string(section.id));
    container.setAttribute("librarySectionUUID", section.uuid);
    container.setAttribute("librarySectionTitle", section.name);
    // Replaces any sort the client sent, and must come before listSectionItems, which copies the
    // parameters when it builds its query. "sort" counts as a browsing parameter, so setting it
    // does not turn off the top-level rule for photo sections.
    request.parameters["sort"] = "lastViewedAt:desc";
    listSectionItems(db, request, container, section, false);
    if (hasMixedParents(section.section_type)) container.setAttribute("mixedParents", "1");
    container.setAttribute("viewGroup", metadataTypeName(section.section_type));
}

void addOnDeck(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    // Written before the query is built, because sectionQueryFor reads "type" from the request:
    // the filter and its join check are then made for episodes (4), not shows (2).
    if (section.section_type == 2) request.parameters["type"] = "4";
    const auto query = sectionQueryFor(db, request, section, -1);
    // A show's on-deck statements join the episodes' ancestors and watch state only (a film
    // section's list follows no filter).
    if (section.section_type == 2) requireJoined(query->getWhere().text(), {"parents", "grandparents"});
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::getOnDeck(db, items, section.id, 20, true, request.requestAccountID(), query->getWhere());
    // Twenty is asked for above, and the cut keeps the list to that length even if more items come
    // back.
    if (items.size() > 20) items.resize(20);
    appendAll(container, items);
    if (section.section_type == 2 || section.section_type == 8) container.setAttribute("mixedParents", "1");
}

void addUnwatched(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section) {
    const int accountID = request.requestAccountID();
    const auto query = sectionQueryFor(db, request, section, -1);
    requireJoined(query->getWhere().text(), {"media_items", "media_parts", "parents", "grandparents"});
    std::vector<std::shared_ptr<MetadataItem>> items;
    // No single type is asked for, so the loop below decides by each item's own type. Items other
    // than shows and films are passed over.
    MetadataItem::findBySectionAndType(db, items, section.id, -1, query->getWhere(), "", accountID);
    LeafCountCache& counts = *LeafCountCache::instance();
    for (auto& item : items) {
        if (item->metadata_type == 2) {
            // A show counts as unwatched while the two counts differ: 10 episodes with 7 viewed is
            // listed, 10 with 10 is not, and neither is a show where both counts are 0.
            if (counts.getLeafCount(item->id) != counts.getViewedLeafCount(item->id, accountID)) {
                item->keySuffix = "unwatched=1";
                container.addChild(item);
            }
            // Set for every show met, even one left out as fully viewed, so the view group does
            // not depend on a show being listed.
            container.setAttribute("viewGroup", "show");
        } else if (item->metadata_type == 1 && (!item->setting || item->setting->view_count == 0)) {
            // A film without a settings object for the account has never been counted as viewed,
            // so it is listed like one whose view count is 0.
            container.addChild(item);
        }
    }
}

}  // namespace

// Returns true once a name is recognised, even if its list came out empty, and false with the
// container untouched otherwise. The caller uses the result to choose the item group.
bool addActivityList(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                     const std::string& subsection) {
    const int type = section.section_type;
    const int accountID = request.requestAccountID();
    auto sectionAttributes = [&] { setLibrarySectionAttributes(container, section.id, section.uuid, section.name); };
    if (subsection == "recentlyAdded" || subsection == "recentlyAddedGrandparents") {
        addRecentlyAdded(db, request, container, section, subsection == "recentlyAddedGrandparents");
        if (type == 8) container.setAttribute("viewGroup", "album");
        container.setAttribute("title2", "Recently Added");
        sectionAttributes();
        return true;
    }
    if (subsection == "recentlyViewed") {
        std::vector<std::shared_ptr<MetadataItem>> items;
        MetadataItem::findInProgress(db, items, section.id, 100, false, SqlFragment(), accountID);
        appendAll(container, items);
        if (hasMixedParents(type)) container.setAttribute("mixedParents", "1");
        container.setAttribute("title2", type == 1 ? "Recently Viewed" : "Recently Viewed Episodes");
        sectionAttributes();
        return true;
    }
    if (subsection == "recentlyViewedShows" || subsection == "recentlyViewedGrandparents") {
        // This branch does not call sectionAttributes, because the helper writes the section's id,
        // UUID and title itself.
        addRecentlyViewedShows(db, request, container, section);
        container.setAttribute("title2", "Recently Viewed Shows");
        return true;
    }
    if (subsection == "onDeck") {
        addOnDeck(db, request, container, section);
        container.setAttribute("title2", "On Deck");
        sectionAttributes();
        return true;
    }
    if (subsection == "newest") {
        std::vector<std::shared_ptr<MetadataItem>> items;
        // Uses the same finder as the recently added list, but ordered by release date, with a
        // fixed limit of 70 and parent data included. The client's "unwatched" and "stack" flags
        // are not read here.
        MetadataItem::findRecentlyAdded(db, items, section.id, "originally_available_at", 70, false, false, false, true, accountID,
                                        SqlFragment());
        appendAll(container, items);
        if (type == 2 || type == 8) container.setAttribute("mixedParents", "1");
        container.setAttribute("title2", type == 1 ? "Recently Released" : "Recently Aired");
        sectionAttributes();
        return true;
    }
    if (subsection == "unwatched") {
        addUnwatched(db, request, container, section);
        container.setAttribute("title2", "Unwatched");
        sectionAttributes();
        return true;
    }
    return false;
}

}  // namespace vorn::server
