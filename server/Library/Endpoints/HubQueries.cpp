/*
 * Turns query strings into hubs: a query is parsed into request parameters, built into SQL for one
 * section, run into a container and, if anything was found, wrapped in a Hub on the answer. Small
 * helpers supply the titles, keys, restrictions and date text. The request doubles as working
 * space, its parameters being cleared and refilled for a query, so options meant for the caller
 * have to be read out beforehand. A last step works on a finished answer and drops rows that show
 * the same items.
 */
#include <algorithm>
#include <exception>
#include <set>

#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/Log.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace hubs {

// Replaces the first placeholder, from "{1" to the next "}", so a format inside the braces goes
// with it: "Most Played in {1,ftime='%B'}" with May becomes "Most Played in May". Filling happens
// after translation, so the translated text decides where the value stands. A text without a
// complete placeholder comes back as it is.
std::string titled(const std::string& message, const std::string& value, const std::locale& locale) {
    std::string text = translate(message, locale);
    const std::size_t open = text.find("{1");
    if (open == std::string::npos) return text;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) return text;
    return text.replace(open, close - open + 1, value);
}

std::string restrictionFor(const HttpRequest& request, int type) { return RestrictionFilters::instance()->get(request.accountId, type); }

// Ends in "?" so that a filter can be appended directly: section 7 with "unwatched=1" gives
// "/library/sections/7/all?unwatched=1".
std::string sectionAllKey(const LibrarySection& section) { return "/library/sections/" + std::to_string(section.id) + "/all?"; }

// Reading also removes the parameter, so the caller must keep the value: a second call finds it
// gone.
int takeIntParameter(HttpRequest& request, const std::string& name, int defaultValue) {
    const int value = request.getIntParameter(name, defaultValue);
    request.parameters.erase(name);
    return value;
}

bool takeBoolParameter(HttpRequest& request, const std::string& name, bool defaultValue) {
    const bool value = request.getBoolParameter(name, defaultValue);
    request.parameters.erase(name);
    return value;
}

std::string formatLocalTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return formatDateTime(local, true);
}

LibraryRequest libraryRequestOf(const HttpRequest& request) {
    LibraryRequest library;
    library.parameters = request.parameters;
    library.accountID = request.accountId;
    return library;
}

// Keeps the children's order and skips those that are not MetadataItems, so the result can be
// shorter than the container.
std::vector<std::shared_ptr<MetadataItem>> itemsOf(const MediaContainer& container) {
    std::vector<std::shared_ptr<MetadataItem>> items;
    for (const auto& child : container.children)
        if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) items.push_back(std::move(item));
    return items;
}

}  // namespace hubs

void HubsRequestHandler::runSectionQuery(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& query,
                                         const std::string& restriction, uint64_t limit, MediaContainer& target, HubQueryFlags flags) {
    // Set up before the clear, while the request still holds the client's own parameters.
    RequestParametersGuard guard(request);
    request.parameters.clear();
    parseUrlParameters(query + "&limit=" + std::to_string(limit), request.parameters);
    try {
        auto emitter = LibrarySection::buildQuerySQL(db, section.id, request.accountId, request.parameters, restriction);
        // -1 stands for the section's own type; the album rows of a music section pass 9 instead.
        const int type = flags.type == -1 ? section.section_type : flags.type;
        SqlFragment where = emitter->getWhere();
        // A listing with the parents' columns joins no children, which the limit of an artist
        // or a show names (its albums, its episodes): the items are chosen with their own joins.
        if (flags.withParents && !restriction.empty()) where = MetadataItem::chosenByListing(request.accountId, type, where);
        MetadataItem::findByQuery(db, target, type, where, emitter->getOrderBy(), request.accountId, flags.withParents, emitter->getLimit(),
                                  emitter->getGroupBy());
    } catch (const std::exception& error) {
        // A failing query costs its own row and not the whole answer: the exception ends here, and
        // addQueryHub adds nothing if the container is still empty.
        logMessage(LOG_LEVEL_ERROR, "Exception fetching query for hub: %s (%s)", query.c_str(), error.what());
    }
}

// hubFetchCount(count) decides how many items are asked for, while the Hub receives count itself.
// An empty result adds no hub. The query picks the items shown; key is passed on separately and
// may sort or filter differently.
void HubsRequestHandler::addQueryHub(Database& db, MediaContainer& answer, HttpRequest& request, const LibrarySection& section,
                                     const std::string& restriction, const std::string& hubIdentifier, const std::string& type,
                                     const std::string& title, const std::string& query, const std::string& key, uint64_t count,
                                     HubQueryFlags flags) {
    MediaContainer found;
    runSectionQuery(db, request, section, query, restriction, hubs::hubFetchCount(count), found, flags);
    if (found.children.empty()) return;
    answer.addChild(std::make_shared<Hub>(hubIdentifier, type, key, title, found, count));
}

// On return the request holds the parameters of the extras query, not those it came with.
void HubsRequestHandler::runExtrasQuery(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& query,
                                        uint64_t limit, MediaContainer& target) {
    request.parameters.clear();
    parseUrlParameters(query + "&limit=" + std::to_string(limit), request.parameters);
    // Must follow the parse: it takes over the parameters the request holds at this moment.
    LibraryRequest extras = hubs::libraryRequestOf(request);
    MetadataRelation::findExtras(db, target, extras, section);
}

void HubsRequestHandler::addExtrasHub(Database& db, MediaContainer& answer, HttpRequest& request, const LibrarySection& section,
                                      const std::string& hubIdentifier, const std::string& type, const std::string& title,
                                      const std::string& query, const std::string& keyQuery, uint64_t count) {
    MediaContainer found;
    runExtrasQuery(db, request, section, query, hubs::hubFetchCount(count), found);
    if (found.children.empty()) return;
    const std::string key = "/library/sections/" + std::to_string(section.id) + "/extras/all?" + keyQuery;
    answer.addChild(std::make_shared<Hub>(hubIdentifier, type, key, title, found, count));
}

// The first hub with a given set of items stays, so earlier rows win; title and identifier play no
// part. Children that are not hubs are left out of the answer, and of several hubs without items
// one remains.
void HubsRequestHandler::removeDuplicateHubs(MediaContainer& answer) {
    std::vector<std::shared_ptr<Serializable>> kept;
    std::set<std::string> seen;
    for (const auto& child : answer.children) {
        auto hub = std::dynamic_pointer_cast<Hub>(child);
        if (!hub) continue;
        std::vector<int> ids;
        for (const auto& item : hub->items()) ids.push_back(item->id);
        // Random rows can hold the same items in different orders; sorting gives them the same
        // signature.
        std::sort(ids.begin(), ids.end());
        std::string signature;
        // The dash keeps ids apart: without it the items 1 and 23 would read the same as the
        // single item 123.
        for (int id : ids) signature += std::to_string(id) + "-";
        if (seen.insert(signature).second) kept.push_back(child);
    }
    answer.children = std::move(kept);
}

}  // namespace vorn::server
