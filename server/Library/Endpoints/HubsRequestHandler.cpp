/*
 * Answers GET requests under "/hubs" from one MediaContainer that is passed along and filled on
 * the way. handle creates it and calls route, which matches the path, resolves ids and leaves the
 * hubs to the static builders. A null from route means the container is the answer, so handle
 * pages and serializes it; a non-null reply goes out as it is. The related-hub builders are also
 * reached through writeRelatedHubs, which GetSingleton registers for items being written.
 */
#include "server/Library/Endpoints/HubsRequestHandler.h"

#include <mutex>
#include <stdexcept>

#include "server/Library/Endpoints/ContainerSorting.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/RelatedHubs.h"
#include "server/database/Database.h"

namespace vorn::server {

namespace {

// Passed as the collecting limit for "/home/onDeck", before handle applies the client's paging.
constexpr int kHomeOnDeckLimit = 40;

void setSectionAttributes(MediaContainer& answer, const LibrarySection& section) {
    setLibrarySectionAttributes(answer, section.id, section.uuid, section.name);
}

// Library items ask for their related hubs while they are written; the hubs are built on a
// copy of the request so that the count they read does not change the rest of the answer.
void writeRelatedHubs(MetadataItem& item, const SerializationRequest& serialization, MediaContainer& hubs) {
    HttpRequest request;
    if (const auto* http = dynamic_cast<const HttpRequest*>(&serialization)) {
        // An HTTP request is copied whole, client parameters included; another kind of
        // serialization request hands over just its account and locale.
        request = *http;
    } else {
        request.accountId = serialization.requestAccountID();
        request.locale = serialization.answerLocale();
    }
    const std::string count = serialization.parameterValue("includeRelatedCount");
    // Overwrites a "count" the client sent for the outer listing: includeRelatedCount=3 gives 3,
    // and without it the hubs get 5 even when the client asked for count=50.
    request.parameters["count"] = count.empty() ? "5" : count;
    Database db;
    // An item has one type, so at most one builder runs; for other types hubs stays untouched.
    if (item.metadata_type == 1) HubsRequestHandler::addRelatedMovieHubs(db, item, request, hubs);
    if (item.metadata_type == 2) HubsRequestHandler::addRelatedShowHubs(db, item, request, hubs);
    if (item.metadata_type == 8) HubsRequestHandler::addRelatedArtistHubs(db, item, request, hubs);
}

}  // namespace

std::shared_ptr<HubsRequestHandler> HubsRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<HubsRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    // The instance is assigned once make_shared has returned, so a throw there leaves it empty for
    // the next call. The writer is registered under the same lock, which keeps concurrent first
    // calls from registering it twice.
    if (!instance) {
        instance = std::make_shared<HubsRequestHandler>();
        setRelatedHubsWriter(writeRelatedHubs);
    }
    return instance;
}

void HubsRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/hubs"); }

std::string HubsRequestHandler::getIdentifier() const { return "com.vornapp.plugins.hubs"; }

HttpReplyPtr HubsRequestHandler::handle(HttpRequest& request) {
    auto answer = std::make_shared<MediaContainer>();
    // Set before routing so that setSectionAttributes can overwrite them; "/sections/{id}/extras",
    // for one, leaves them at -1 and empty.
    setLibrarySectionAttributes(*answer, -1, "", "");
    try {
        // Paging is skipped for a finished reply, and it sits inside the try because its headers
        // can fail to parse just like an id in the path.
        if (HttpReplyPtr reply = route(request, *answer)) return reply;
        applyContainerPaging(request, *answer, -1);
    } catch (const std::invalid_argument&) {
        // An id that is not a number, or paging headers that are not numbers.
        return HttpReply::create(400);
    } catch (const std::out_of_range&) {
        // This and invalid_argument derive from std::logic_error, so the runtime_error handler
        // below would not catch either.
        return HttpReply::create(400);
    } catch (const std::runtime_error& error) {
        // The home lists read the client's own filters, as a section listing does: one the
        // query builder cannot read is a bad request there too, a database failure is not.
        try {
            // Turns an unreadable filter into invalid_argument, caught just below; another
            // exception thrown here leaves handle, since the sibling handlers above do not cover
            // it.
            rethrowAsBadRequest(error);
        } catch (const std::invalid_argument&) {
            return HttpReply::create(400);
        }
    }
    return createSerializedReply(answer, request);
}

HttpReplyPtr HubsRequestHandler::route(HttpRequest& request, MediaContainer& answer) {
    Parameters parameters;
    // Patterns are written without the "/hubs" prefix, and a match fills parameters with the
    // values of the braces.
    auto matches = [&](const char* pattern) { return matchesRoute(request, parameters, "GET", pattern); };

    if (matches("/")) {
        addHomeHubs(request, answer);
        return nullptr;
    }
    if (matches("/search")) return SearchRequestHandler::searchHubs(request, answer);
    if (matches("/home/onDeck")) {
        Database db;
        Sections sections;
        filterSections(request, LibrarySection::findAll(db), -1, false, sections);
        Items all;
        // The answer is filled through the target argument; the items gathered in all are dropped
        // on return.
        collectOnDeck(db, request, answer, all, sections, kHomeOnDeckLimit);
        return nullptr;
    }
    if (matches("/home/recentlyAdded")) {
        const bool personal = hubs::takeBoolParameter(request, "personal", false);
        // type defaults to 0 here, not to the -1 that stands for no particular type in
        // filterSections above.
        handleRecentlyAdded(request, answer, request.getIntParameter("type", 0), personal);
        return nullptr;
    }
    if (matches("/sections/{section}/popular")) {
        const int sectionId = getIntFromMap(parameters, "section");
        // Has to be a variable because addPopularAlbums writes the month it used back into it;
        // that month and the title are not used further here.
        int monthsAgo = request.getIntParameter("monthsAgo", -1);
        Database db;
        auto section = LibrarySection::find(db, sectionId);
        // An unknown or disallowed section gives an empty container here, whereas
        // "/sections/{section}" replies 404 to the same test.
        if (!section || !allowsSection(request, section->id)) return nullptr;
        std::string title;
        addPopularAlbums(db, request, *section, hubs::restrictionFor(request, section->section_type), 0, monthsAgo, answer, title);
        setSectionAttributes(answer, *section);
        return nullptr;
    }
    if (matches("/sections/{section}")) {
        const int sectionId = getIntFromMap(parameters, "section");
        Database db;
        auto section = LibrarySection::find(db, sectionId);
        if (!section || !allowsSection(request, section->id)) return HttpReply::create(404);
        // Type 1 splits on the agent, since home videos share the movie type; a section type
        // without a case yields a container with no hubs.
        switch (section->section_type) {
            case 1:
                if (section->agent == hubs::kNoneAgent)
                    addHomeVideoSectionHubs(db, *section, request, answer);
                else
                    addMovieSectionHubs(db, *section, request, answer);
                break;
            case 2: addShowSectionHubs(db, *section, request, answer); break;
            case 8: addMusicSectionHubs(db, *section, request, answer); break;
            case 13: addPhotoSectionHubs(db, *section, request, answer); break;
            default: break;
        }
        // Runs after the builders, whose adding order decides which of two equal hubs stays, and
        // before handle pages the answer, so that pages are cut from the reduced list.
        removeDuplicateHubs(answer);
        setSectionAttributes(answer, *section);
        return nullptr;
    }
    if (matches("/sections/{id}/extras")) {
        // Called for its check alone: an id that is not a number throws and becomes a 400, while a
        // number gets an empty container.
        getIntFromMap(parameters, "id");
        return nullptr;
    }
    if (matches("/metadata/{id}/related") || matches("/metadata/{id}/postplay")) {
        // Both patterns share this branch, so the first is matched again to tell which one was
        // hit.
        const bool related = matches("/metadata/{id}/related");
        const int id = getIntFromMap(parameters, "id");
        Database db;
        auto item = MetadataItem::findFull(db, id, request.accountId);
        if (item && allowsSection(request, item->library_section_id)) {
            // Type and route must both fit: an episode (4) gets post-play hubs but nothing under
            // "related", a show (2) the reverse, and a movie (1) has a builder for each.
            if (related && item->metadata_type == 2) addRelatedShowHubs(db, *item, request, answer);
            if (related && item->metadata_type == 1) addRelatedMovieHubs(db, *item, request, answer);
            if (!related && item->metadata_type == 4) addEpisodePostPlayHubs(db, *item, request, answer);
            if (!related && item->metadata_type == 1) addMoviePostPlayHubs(db, *item, request, answer);
        }
        // Post-play answers get this even when the item is missing or not allowed; related answers
        // name the section only if the account may see it.
        if (!related) {
            setAllowSyncOff(answer);
        } else if (item && allowsSection(request, item->library_section_id)) {
            if (auto section = LibrarySection::find(db, item->library_section_id)) setSectionAttributes(answer, *section);
        }
        return nullptr;
    }
    if (matches("/metadata/{id}")) {
        const int id = getIntFromMap(parameters, "id");
        Database db;
        auto item = MetadataItem::find(db, id);
        // A missing item and one in a disallowed section look alike to the client: an empty
        // container.
        if (!item || !allowsSection(request, item->library_section_id)) return nullptr;
        if (auto section = LibrarySection::find(db, item->library_section_id)) addItemHubs(db, *section, *item, request, answer);
        return nullptr;
    }
    // Reached by unknown paths and by methods other than GET.
    return HttpReply::create(404);
}

}  // namespace vorn::server
