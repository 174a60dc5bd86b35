/*
 * Assembles the rows of the home screen from the library sections the request may see. The
 * sections are filtered once, and that list feeds both the on-deck collection and the recently
 * added rows. One on-deck pass serves two hubs: its flat item list is narrowed down to Continue
 * Watching, while its container becomes On Deck. Playlists follow, then the recently added rows,
 * which are all gathered before they are ordered against each other by their first items.
 */
#include <algorithm>
#include <numeric>

#include "server/Library/Endpoints/ContainerSorting.h"
#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataItemPlaylist.h"
#include "server/Library/Query.h"
#include "server/database/Database.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace {

// One recently added hub before its items are known. sectionType and personal go to
// addRecentlyAdded, while key is the address the client gets for the full list, so a change to
// what a row gathers has to be made in both.
struct RecentlyAddedRow {
    const char* hubIdentifier;
    const char* type;
    const char* key;
    const char* title;
    int sectionType;
    bool personal;
};

// The order matters only between rows that compare equal: the stable sort in addHomeHubs then
// keeps them as listed here.
constexpr RecentlyAddedRow kRecentlyAddedRows[] = {
    {"home.television.recent", "mixed", "/hubs/home/recentlyAdded?type=2", "Recently Added Television", 2, false},
    {"home.movies.recent", "movie", "/hubs/home/recentlyAdded?type=1", "Recently Added Movies", 1, false},
    {"home.videos.recent", "clip", "/hubs/home/recentlyAdded?type=1&personal=1", "Recently Added Home Videos", 1, true},
    {"home.photos.recent", "photo", "/hubs/home/recentlyAdded?type=13", "Recently Added Photos", 13, true},
    {"home.music.recent", "album", "/hubs/home/recentlyAdded?type=8", "Recently Added Music", 8, false},
};

}  // namespace

// Empties out before reading sections, so the two must not be the same list. Type -1 takes
// sections of every type and ignores personal.
void HubsRequestHandler::filterSections(const HttpRequest& request, const Sections& sections, int type, bool personal, Sections& out) {
    out.clear();
    for (const auto& section : sections) {
        if (request.accessFilter && !request.accessFilter->allowsSection(request.headerMap, section->id)) continue;
        // A section without this setting stored counts as included.
        if (!section->user_fields.getBool(SectionSettings::kGroup, SectionSettings::kIncludeInGlobal, true)) continue;
        if (type == 1 && section->section_type == 1) {
            // For film sections, having the "none" agent is what marks them as personal. With
            // personal false, a section using that agent is skipped and one with another agent is
            // kept; with personal true it is the reverse.
            if ((section->agent == hubs::kNoneAgent) != personal) continue;
        } else if (type != -1 && type != section->section_type) {
            continue;
        }
        out.push_back(section);
    }
}

// Fills two lists from the same lookups: out receives what was found in film and show sections
// alike, target only the items of show sections. Other section types are passed over.
void HubsRequestHandler::collectOnDeck(Database& db, HttpRequest& request, MediaContainer& target, Items& out, const Sections& sections,
                                       uint64_t limit) {
    // getOnDeck takes an int, so a larger limit is clamped first; a plain cast could turn
    // 4294967295 into -1.
    const int inProgressLimit = limit > 0x7fffffff ? 0x7fffffff : static_cast<int>(limit);
    for (const auto& section : sections) {
        if (section->section_type != 1 && section->section_type != 2) continue;
        // Episodes are what a show section has on deck; the type stays on this section's query only.
        LibraryRequest listing = hubs::libraryRequestOf(request);
        if (section->section_type == 2) listing.parameters["type"] = "4";
        auto query = section->queryForRequest(db, listing, 0, -1);
        Items found;
        // The limit applies to each section separately, so several show sections together can put
        // more than limit items into target.
        MetadataItem::getOnDeck(db, found, section->id, inProgressLimit, true, request.accountId, query->getWhere());
        if (section->section_type == 2)
            for (const auto& item : found) target.addChild(item);
        out.insert(out.end(), found.begin(), found.end());
    }
    // Only target is sorted; out stays in section order, with each section's items in the order
    // they were found.
    sortContainer(target, 1010, false, static_cast<std::size_t>(limit));
}

void HubsRequestHandler::handleRecentlyAdded(HttpRequest& request, MediaContainer& answer, int type, bool personal) {
    Database db;
    // This list is the answer, so the client's window pages it in the database. The home hubs
    // build the same lists into hubs of their own, which the window of the hub list must not
    // cut. Grouped television is paged only once it is grouped.
    if (type != 2 && request.hasContainerStart()) applyContainerPaging(request, answer, -1);
    addRecentlyAdded(db, request, LibrarySection::findAll(db), type, personal, answer, 0);
}

void HubsRequestHandler::addHomeHubs(HttpRequest& request, MediaContainer& answer) {
    const bool excludePlaylists = hubs::takeBoolParameter(request, "excludePlaylists", false);
    const bool excludeMusic = hubs::takeBoolParameter(request, "excludeMusic", false);
    const bool excludePhotos = hubs::takeBoolParameter(request, "excludePhotos", false);
    const uint64_t n = hubs::hubCount(hubs::takeIntParameter(request, "count", 6));
    const bool onlyTransient = hubs::takeBoolParameter(request, "onlyTransient", false);
    const std::locale& locale = request.locale;

    Database db;
    Sections sections;
    filterSections(request, LibrarySection::findAll(db), -1, false, sections);

    MediaContainer onDeck;
    Items onDeckItems;
    collectOnDeck(db, request, onDeck, onDeckItems, sections, hubs::hubFetchCount(n));
    Items continueWatching;
    // Works on the flat list rather than the container, because films are missing from the
    // container.
    selectContinueWatching(continueWatching, onDeckItems, std::time(nullptr));
    // One client release cannot show this hub.
    if (!(isXboxOneClient(request) && request.getHeader("X-Vorn-Version") == "1.0.0.9"))
        answer.addChild(std::make_shared<Hub>("home.continue", "mixed", "", translate("Continue Watching", locale), continueWatching, n));
    // Added even when nothing is on deck, unlike the recently added rows, which are left out when
    // empty. The Hub constructor cuts onDeck itself down to n.
    answer.addChild(std::make_shared<Hub>("home.ondeck", "episode", "/hubs/home/onDeck", translate("On Deck", locale), onDeck, n));

    if (!onlyTransient && !excludePlaylists) {
        LibraryRequest recent = hubs::libraryRequestOf(request);
        recent.parameters["sort"] = "lastViewedAt:desc";
        recent.parameters["type"] = "15";
        // The comparison is part of the parameter's name: written in a URL, "lastViewedAt>=-7d"
        // splits at the equals sign into this name and value.
        recent.parameters["lastViewedAt>"] = "-7d";
        recent.parameters["limit"] = std::to_string(hubs::hubFetchCount(n));
        MediaContainer playlists;
        MetadataItemPlaylist::addPlaylists(db, recent, playlists);
        answer.addChild(std::make_shared<Hub>("home.playlists", "playlist", "/playlists/all?type=15&sort=lastViewedAt:desc",
                                              translate("Recent Playlists", locale), hubs::itemsOf(playlists), n));
    }
    // With onlyTransient the answer ends after the on-deck hubs, and none of the recently added
    // queries run.
    if (onlyTransient) return;

    // rows and containers grow together, so one index names a row and its items in both. The row
    // pointers stay valid because they point into the constant table.
    std::vector<const RecentlyAddedRow*> rows;
    std::vector<std::shared_ptr<MediaContainer>> containers;
    for (const RecentlyAddedRow& row : kRecentlyAddedRows) {
        if (row.sectionType == 13 && excludePhotos) continue;
        if (row.sectionType == 8 && excludeMusic) continue;
        auto container = std::make_shared<MediaContainer>();
        addRecentlyAdded(db, request, sections, row.sectionType, row.personal, *container, hubs::hubFetchCount(n));
        // Has to come before the rows are ordered, since that comparison looks at the first item
        // of each container.
        sortContainer(*container, 100, false, 0);
        rows.push_back(&row);
        containers.push_back(container);
    }
    // Positions are sorted instead of the two vectors, which keeps them in step. An order of 2, 0,
    // 1 emits rows[2] with containers[2] first.
    std::vector<std::size_t> order(containers.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return compareByFirstItemAddedAt(containers, i, j); });
    for (std::size_t index : order) {
        if (containers[index]->children.empty()) continue;
        const RecentlyAddedRow& row = *rows[index];
        // The hub reports more only if the container still holds over n items here, which is why
        // the fetch uses hubFetchCount(n) and not n.
        answer.addChild(std::make_shared<Hub>(row.hubIdentifier, row.type, row.key, translate(row.title, locale), *containers[index], n));
    }
}

}  // namespace vorn::server
