/*
 * Turns one library request into one reply. handle() picks the verb's method, and the GET side
 * prepares a MediaContainer that routeGet, routeMetadata and routeSections pass down and fill. A
 * null reply from these routers means the container is the answer, still to be paged and written;
 * a non-null one goes out as it is. A PUT that no PUT route takes goes through the same GET
 * routers. Apart from requests, the handler keeps a set of busy items, guarded by one mutex and
 * condition variable, and the play-state recorder.
 */
#include "server/Library/Endpoints/LibraryRequestHandler.h"

#include <stdexcept>

#include "server/Library/Endpoints/DeleteRoutes.h"
#include "server/Library/Endpoints/ExtrasDownload.h"
#include "server/Library/Endpoints/ItemComposites.h"
#include "server/Library/Endpoints/ItemImages.h"
#include "server/Library/Endpoints/LibraryEndpoint.h"
#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/LibraryWideLists.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/Endpoints/PutRoutes.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/Endpoints/SectionListings.h"
#include "server/Library/Endpoints/ValueListings.h"
#include "server/Library/LibraryFixups.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataRelation.h"
#include "server/base/RequestText.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// Used for the registered provider and, through getIdentifier(), for the containers handleGet
// prepares, so both carry the same text.
const char* const kLibraryIdentifier = "com.vornapp.plugins.library";

// The path components after "/library" ("/library/sections/3" gives "sections", "3").
std::vector<std::string> libraryComponents(const HttpRequest& request) {
    const std::vector<std::string>& all = request.pathComponents;
    // A split that keeps the leading slash gives "", "library", "sections", "3", so two pieces are
    // dropped; without the empty first piece only "library" is.
    const std::size_t skip = !all.empty() && all[0].empty() ? 2 : 1;
    // "/library" alone gives an empty list, so callers check the size before they index. An empty
    // path has size 0 and skip 1, and without this return the range would start past the end.
    if (all.size() <= skip) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
}

// The sub-routes of one item, in the order they are compared.
bool isItemSubRoute(const std::string& name) {
    // routeMetadata lets a third component through to serveMetadataRoute only when it is named
    // here, compared exactly. A new item listing must be added to this table, or its path answers
    // with a container without children.
    static const char* const kNames[] = {"children", "extras", "similar", "allLeaves", "thumb",  "art",       "banner", "theme",  "poster",
                                         "thumbs",   "arts",   "banners", "posters",   "themes", "subtitles", "file",   "unmatch"};
    for (const char* known : kNames)
        if (name == known) return true;
    return false;
}

// The section sub-listings whose answers come with the item, directory and activity lists.
bool isSectionSubListing(const std::string& name) {
    // "refresh", "filters" and "sorts" are absent because routeSections compares them before it
    // asks here. A name found in neither place runs no listing, and the client gets the section's
    // attributes without children.
    static const char* const kNames[] = {"all",
                                         "autocomplete",
                                         "common",
                                         "albums",
                                         "arts",
                                         "allLeaves",
                                         "genre",
                                         "collection",
                                         "director",
                                         "writer",
                                         "actor",
                                         "country",
                                         "make",
                                         "model",
                                         "aperture",
                                         "mood",
                                         "exposure",
                                         "iso",
                                         "lens",
                                         "label",
                                         "year",
                                         "decade",
                                         "studio",
                                         "contentRating",
                                         "rating",
                                         "userRating",
                                         "resolution",
                                         "firstCharacter",
                                         "recentlyAdded",
                                         "recentlyAddedGrandparents",
                                         "recentlyViewed",
                                         "recentlyViewedShows",
                                         "recentlyViewedGrandparents",
                                         "onDeck",
                                         "newest",
                                         "unwatched",
                                         "folder",
                                         "search"};
    for (const char* known : kNames)
        if (name == known) return true;
    return false;
}

}  // namespace

LibraryRequestHandler::LibraryRequestHandler(std::shared_ptr<PlayStateRecorder> recorder) : recorder_(std::move(recorder)) {
    // The handler exists before the start-up event, so the library's repairs are in place
    // for its first run.
    registerLibraryFixups();
    // The bulk section edit is an endpoint, tried before any handler gets the request.
    registerLibraryEndpoints();
    auto provider = std::make_shared<ProviderInfo>();
    provider->title = "Library";
    provider->thumb = "/:/resources/library-icon.png";
    provider->art = "/:/resources/library-art.png";
    provider->identifier = kLibraryIdentifier;
    provider->enabled = true;
    registerProvider("/library", provider);
}

// This looks at the request's own method, so a "_method" parameter does not change the limit. The
// path must be exactly "/library/metadata": "/library/metadata/5" has two components and gets the
// base class's limit.
uint64_t LibraryRequestHandler::maxRequestBody(const HttpRequest& request) const {
    const std::vector<std::string> c = libraryComponents(request);
    if (request.method == "POST" && c.size() == 1 && c[0] == "metadata") return 0;
    return VornRequestHandler::maxRequestBody(request);
}

HttpReplyPtr LibraryRequestHandler::handle(HttpRequest& request) {
    // The override only picks the operation: routes still see the request's own method.
    std::string method = request.method;
    // Only a POST can be overridden: a GET with "_method=DELETE" stays a GET and keeps the
    // parameter. A POST with an empty "_method" ends up with an empty verb, which is served as a
    // GET.
    if (method == "POST") {
        auto override = request.parameters.find("_method");
        if (override != request.parameters.end()) {
            method = override->second;
            // The verb is spent here: left in, the listings would read it as a filter of the items.
            request.parameters.erase(override);
        }
    }
    // Route code reports a malformed number by throwing, as getIntFromMap does for "abc", and the
    // two handlers below make that a 400. Other exceptions, std::runtime_error among them, are not
    // caught and pass to the caller of handle().
    try {
        if (method.empty() || method == "GET" || method == "HEAD") return handleGet(request);
        if (method == "POST") return handlePost(request);
        if (method == "DELETE") return handleDelete(request);
        if (method == "PUT") return handlePut(request);
        // Verbs are compared as written, so an override of "put" in lower case also ends here.
        return HttpReply::create(405);
    } catch (const std::invalid_argument&) {
        return HttpReply::create(400);
    } catch (const std::out_of_range&) {
        return HttpReply::create(400);
    }
}

// The common attributes are set before routing because some routes, such as the preference ones,
// write this container themselves and return the finished reply. Such a reply skips the paging
// below.
HttpReplyPtr LibraryRequestHandler::handleGet(HttpRequest& request) {
    auto container = std::make_shared<MediaContainer>();
    container->setAttribute("identifier", getIdentifier());
    setMediaTagAttributes(*container);
    if (HttpReplyPtr reply = routeGet(request, container)) return reply;
    applyContainerPaging(request, *container, -1);
    return createSerializedReply(container, request);
}

// The order of the tests is part of the routing: fixed paths under "/sections" must be compared
// before routeSections gets the request. Null means that container holds the answer, even when it
// has no children.
HttpReplyPtr LibraryRequestHandler::routeGet(HttpRequest& request, const std::shared_ptr<MediaContainer>& container) {
    const std::vector<std::string> c = libraryComponents(request);
    const std::size_t n = c.size();
    Parameters parameters;
    if (matchesPath(request, parameters, "/")) {
        addLibraryRoot(*container);
        return nullptr;
    }
    if (matchesPath(request, parameters, "/all")) return listAllSections(request, *container);
    // "/sections/all" has to be caught here, since routeSections answers 400 to that path.
    if (matchesPath(request, parameters, "/sections") || matchesPath(request, parameters, "/sections/all")) {
        Database db;
        addSectionList(*container, request, LibrarySection::findAll(db));
        return nullptr;
    }
    // Left to routeSections, "prefs" would be parsed as a section id and the request would end as
    // a 400.
    if (matchesRoute(request, parameters, "GET", "/sections/prefs")) return replySectionTypePreferences(request, container);
    if (matchesRoute(request, parameters, "GET", "/sections/{section}/prefs"))
        return replySectionPreferences(request, container, parameters["section"]);
    // A PUT arrives in this GET index when servePutRoute has returned null and handlePut has gone
    // on to handleGet.
    if (matchesRoute(request, parameters, "PUT", "/sections/{section}/prefs"))
        return storeSectionPreferences(request, parameters["section"]);
    // These three tests read the first component alone, so "/library/onDeck/x" gives the same list
    // as "/library/onDeck".
    if (n >= 1 && c[0] == "recentlyAdded") return listLibraryRecentlyAdded(request, *container);
    if (n >= 1 && c[0] == "onDeck") return listLibraryOnDeck(request, *container);
    if (n >= 1 && c[0] == "arts") return listLibraryArts(request, *container);
    if ((n == 0 || c[0] != "sections") && matchesPath(request, parameters, "/people/{personId}/media"))
        return listPersonMedia(request, *container, parameters["personId"]);
    // The file replies need the component after the name. A bare "/library/parts" fails the size
    // test and falls through to the empty container.
    if (n >= 2 && c[0] == "parts") return replyPartFile(request, c);
    if (n >= 2 && c[0] == "streams") return replyStreamFile(request, c);
    if ((n < 2 || c[0] != "metadata") && matchesRoute(request, parameters, "GET", "/changestamp")) {
        addChangestamp(*container);
        return nullptr;
    }
    // The size test is what lets routeMetadata and routeSections read c[1] without checking again.
    if (n >= 2 && c[0] == "metadata") return routeMetadata(request, container);
    if (n >= 2 && c[0] == "sections") return routeSections(request, container);
    // Any other path under /library: the prepared container with no children.
    return nullptr;
}

// Expects at least two components, "metadata" and the item's id, which routeGet has checked.
// "/metadata/5" goes straight to serveMetadataRoute, while "/metadata/5/thumb" is answered by the
// image code and never gets there.
HttpReplyPtr LibraryRequestHandler::routeMetadata(HttpRequest& request, const std::shared_ptr<MediaContainer>& container) {
    const std::vector<std::string> c = libraryComponents(request);
    // The item's files and images; every other route answers a listing.
    if (c.size() > 2) {
        const std::string& name = c[2];
        if (name == "thumb" || name == "art" || name == "banner" || name == "theme" || name == "poster")
            return replyItemImage(*this, request, c);
        if (name == "composite") return replyItemComposite(*this, request, c);
        if (name == "file") return replyItemFile(request, c);
        if (name == "unmatch") return unmatchItem(*this, request, c[1]);
    }
    // An unknown name, as in "/metadata/5/foo", leaves the container without children and is no
    // error.
    if (c.size() > 2 && !isItemSubRoute(c[2])) return nullptr;
    return serveMetadataRoute(request, c, *container);
}

// Checks the section id, the access and the section's existence in that order, then puts the
// section's title and art on the container before it compares sub-paths. The paths under "extras"
// come before the two general patterns, which would otherwise take "extras" for a listing or a
// field name.
HttpReplyPtr LibraryRequestHandler::routeSections(HttpRequest& request, const std::shared_ptr<MediaContainer>& container) {
    const std::vector<std::string> c = libraryComponents(request);
    const std::size_t n = c.size();
    // Compared before the id is parsed, because "all" is not a number. "/sections/all/refresh"
    // answers 200 and starts nothing here; other paths under "/sections/all" answer 400.
    if (c[1] == "all") return HttpReply::create(n == 3 && c[2] == "refresh" ? 200 : 400);

    // The one-entry map gives the component the strict parsing of getIntFromMap: "3" becomes 3,
    // while "3x" throws and handle() answers 400.
    Parameters header{{"sectionId", c[1]}};
    const int sectionId = getIntFromMap(header, "sectionId");
    // Asked before the database is read, so a refused request gets the same 403 whether or not the
    // section exists. Without an access filter there is no check at this point.
    if (request.accessFilter && !request.accessFilter->allowsSection(request.headerMap, sectionId)) return HttpReply::create(403);
    Database db;
    const std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionId);
    if (!section) return HttpReply::create(404);
    container->setAttribute("title1", section->name);
    container->setAttribute("art",
                            LibrarySection::getArtUrl(section->id, section->section_type, section->user_art_url, section->updated_at));
    const std::string thumb =
        LibrarySection::getThumbUrl(section->id, section->section_type, section->agent, section->user_thumb_url, section->updated_at);
    if (!thumb.empty()) container->setAttribute("thumb", thumb);
    if (section->section_type != 1) container->setAttribute("nocache", "1");

    Parameters parameters;
    if (matchesPath(request, parameters, "/sections/{sectionId}")) {
        // A section with a stored query offers the single entry "all" and returns before the
        // browse entries of its type are added.
        if (!section->query_xml.empty()) {
            container->addChild(std::make_shared<Directory>("all", "All " + section->name, false));
            container->setAttribute("content", "secondary");
            return nullptr;
        }
        // A section type without browse entries lists its top-level items.
        if (!addSectionDirectories(*section, *container)) {
            listChildren(db, request, *container, *section, -1);
            container->setAttribute("allowSync", "0");
        }
        return nullptr;
    }
    if (matchesPath(request, parameters, "/sections/{sectionId}/extras")) {
        container->addChild(std::make_shared<Directory>("all", "All " + section->name, false));
        return nullptr;
    }
    if (matchesPath(request, parameters, "/sections/{sectionId}/extras/all")) {
        // With a start header the window must be on the container before findExtras fills it; the
        // paging call in handleGet comes only after the list is complete.
        if (request.headerMap.count("X-Vorn-Container-Start")) applyContainerPaging(request, *container, -1);
        LibraryRequest extras = libraryRequestOf(request);
        // A type sent by the client wins. The default is added for sections of type 8 alone.
        if (section->section_type == 8 && !extras.parameters.count("type")) extras.parameters["type"] = "8";
        // The client's order is moved to another name: "sort=x" becomes "extra.sort=x" and "sort"
        // is gone. If the client sent both, the value of "sort" replaces the other.
        auto sort = extras.parameters.find("sort");
        if (sort != extras.parameters.end()) {
            extras.parameters["extra.sort"] = sort->second;
            extras.parameters.erase("sort");
        }
        // Only std::runtime_error is handed on here. A std::invalid_argument is a logic error in
        // the standard hierarchy, so it passes this handler and becomes a 400 in handle().
        try {
            MetadataRelation::findExtras(db, *container, extras, *section);
        } catch (const std::runtime_error& error) {
            rethrowAsBadRequest(error);
        }
        return nullptr;
    }
    if (matchesPath(request, parameters, "/sections/{sectionId}/extras/sorts")) {
        addExtrasSorts(*container, request);
        return nullptr;
    }
    if (matchesPath(request, parameters, "/sections/{sectionId}/{subsection}")) {
        const std::string& subsection = parameters["subsection"];
        if (subsection == "refresh") return HttpReply::create(200);
        container->setAttribute("allowSync", "0");
        // Filters, sorts and unknown names leave the group at Directory, so they get content
        // "secondary" below unless a viewMode was set.
        SubListingGroup group = SubListingGroup::Directory;
        if (subsection == "filters") {
            addSectionFilters(*container, *section, request);
        } else if (subsection == "sorts") {
            addSectionSorts(*container, *section, request);
        } else if (isSectionSubListing(subsection)) {
            if (HttpReplyPtr reply = serveSectionSubListing(request, *container, *section, subsection, group)) return reply;
        }
        // Every sub-listing answer carries viewMode, empty unless the listing set one.
        std::string& viewMode = container->attributes["viewMode"];
        // viewMode refers to the container's own attribute, so assigning to it changes the answer.
        // "actor" without a mode gets "131131" and no content attribute; a listing of another
        // group keeps its empty viewMode.
        if (viewMode.empty() && group == SubListingGroup::Directory) {
            if (subsection == "actor")
                viewMode = "131131";
            else
                container->setAttribute("content", "secondary");
        }
        return nullptr;
    }
    // The section's images, its composite, and the items with one value of a field.
    if (matchesPath(request, parameters, "/sections/{sectionId}/{media}/{timestamp}")) {
        // The last component is not used for these three: "/sections/3/thumb/17" and
        // "/sections/3/thumb/18" lead to the same stored address. Other names go on to the tests
        // below.
        const std::string& media = parameters["media"];
        if (media == "thumb") return replyWithResourceUrl(request, section->user_thumb_url);
        if (media == "art") return replyWithResourceUrl(request, section->user_art_url);
        if (media == "theme") return replyWithResourceUrl(request, section->user_theme_music_url);
    }
    if (matchesRoute(request, parameters, "GET", "/sections/{sectionId}/composite/{timestamp}"))
        return replySectionComposite(request, *section, parameters["timestamp"]);
    // Comes last because it takes the third component as a field name, whatever it is:
    // "/sections/3/genre/12" passes "genre" and "12". Longer paths get the section's attributes
    // alone.
    if (n == 4) listSectionValue(db, *container, request, *section, c[2], c[3]);
    return nullptr;
}

// Handles the POSTs that are really PUTs first, so "/metadata/5/match" and "/parts/9" never reach
// the full-access test below.
HttpReplyPtr LibraryRequestHandler::handlePost(HttpRequest& request) {
    const std::vector<std::string> c = libraryComponents(request);
    // Clients send matching and stream selection as POST too.
    if ((c.size() == 3 && c[0] == "metadata" && c[2] == "match") || (c.size() == 2 && c[0] == "parts")) return handlePut(request);
    // Nothing is uploaded to the library this way; the body was spooled only to be dropped.
    if (c.size() == 1 && c[0] == "metadata") {
        logMessage(LOG_LEVEL_WARN, "POST %s: the library takes no uploads here, refusing it (405).",
                   loggableRequestText(request.uri).c_str());
        return HttpReply::create(405);
    }
    // From here on full access is needed even to learn that a path is unknown: without it the
    // answer is 403, with it 405.
    if (!request.hasFullAccess()) return HttpReply::create(403);
    Parameters parameters;
    if (matchesRoute(request, parameters, "POST", "/file")) return HttpReply::create(404);
    if (matchesRoute(request, parameters, "POST", "/metadata/{id}/extras")) return postExtrasDownload(request, parameters["id"]);
    return HttpReply::create(405);
}

// Whatever serveDeleteRoute returns is the answer; a DELETE has no fallback to the GET routes.
HttpReplyPtr LibraryRequestHandler::handleDelete(HttpRequest& request) { return serveDeleteRoute(*this, request); }

// The PUT routes must be asked first. The GET index answers even unknown paths with a container,
// so a PUT route tried after it would hardly be reached.
HttpReplyPtr LibraryRequestHandler::handlePut(HttpRequest& request) {
    if (HttpReplyPtr reply = servePutRoute(*this, request)) return reply;
    return handleGet(request);
}

// Items exclude each other by id alone: a hold on 5 does not delay a request for 6. The hold does
// not nest, so a thread that locks an item it already holds waits out the timeout and gets false.
bool LibraryRequestHandler::lockItem(int itemId) {
    std::unique_lock<std::mutex> lock(busyLock_);
    // The condition is tested before any waiting, so a free item is taken at once, and again after
    // each wake-up.
    if (!busySignal_.wait_for(lock, itemLockTimeout_, [&] { return busyItems_.count(itemId) == 0; })) {
        logMessage(LOG_LEVEL_WARN, "Gave up waiting for metadata item %d, another request holds it.", itemId);
        // Nothing was inserted, so a caller that got false must not call unlockItem: that would
        // release the other request's hold.
        return false;
    }
    // The mutex is held again when the wait returns, so no second waiter can find the item free
    // between the test and this insert.
    busyItems_.insert(itemId);
    return true;
}

void LibraryRequestHandler::unlockItem(int itemId) {
    {
        // The inner scope releases the mutex before the waiters are woken, so they need not block
        // on it again.
        std::lock_guard<std::mutex> lock(busyLock_);
        busyItems_.erase(itemId);
    }
    // Waiters for different items share one condition variable. Waking just one could pick a
    // thread whose item is still busy, while the one that could go on sleeps until its timeout.
    busySignal_.notify_all();
}

void LibraryRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/library"); }

std::string LibraryRequestHandler::getIdentifier() const { return kLibraryIdentifier; }

// The recorder may be null from construction on, and this is where that shows. The reporting
// methods below reach it through this call, so a missing recorder throws before anything is
// recorded.
PlayStateRecorder& LibraryRequestHandler::recorder() {
    if (!recorder_) throw std::runtime_error("The library cannot record play state yet");
    return *recorder_;
}

void LibraryRequestHandler::scrobble(HttpRequest& request, const std::string& key, const std::string& uri) {
    recorder().scrobble(request, key, uri);
}
void LibraryRequestHandler::unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) {
    recorder().unscrobble(request, key, uri);
}
void LibraryRequestHandler::progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) {
    recorder().progress(request, key, uri, timeMs, state);
}
void LibraryRequestHandler::rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) {
    recorder().rate(request, key, uri, rating);
}

}  // namespace vorn::server
