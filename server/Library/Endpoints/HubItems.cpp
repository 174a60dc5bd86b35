/*
 * Builds the hubs that belong to a single item: related films, shows and artists, what to offer
 * after playback, and an artist's own tracks, albums and videos. Most rows are a filter string
 * that is run against the item's section and also appended to the section's key, so the client can
 * open the longer list behind the row. Similar artists, extras and on-deck episodes come from
 * lookups of their own and are wrapped in a Hub directly. Each builder appends to the answer, so
 * the order of calls is the order the client receives.
 */
#include <soci/soci.h>

#include <algorithm>

#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace {

// These tag types are the keys under which an item's tags are grouped; tagsOf looks them up.
constexpr int kRelatedGenreTag = 1;
constexpr int kRelatedDirectorTag = 4;
constexpr int kRelatedActorTag = 6;
constexpr int kSimilarArtistTag = 305;
// Fixed for the two track rows of an artist, whatever count the client asks for.
constexpr uint64_t kArtistTrackHubCount = 10;

// What the related builders share: the item's section, base key, restriction and count, and
// the condition that leaves the item itself out.
struct RelatedHubs {
    // Keeps references to all four arguments, so it must not outlive the call that made it. If the
    // section isn't found, key, restriction and notItself stay empty and query must not be called,
    // as it dereferences section; the builders therefore return first.
    RelatedHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer)
        : db(db), item(item), request(request), answer(answer), section(LibrarySection::find(db, item.library_section_id)) {
        n = hubs::hubCount(hubs::takeIntParameter(request, "count", 6));
        if (!section) return;
        key = hubs::sectionAllKey(*section);
        restriction = hubs::restrictionFor(request, section->section_type);
        // Starts with "&" because it is appended to another condition: for item 42 and actor 7 the
        // filter becomes "actor=7&id!=42".
        notItself = "&id!=" + std::to_string(item.id);
    }

    // Returns a reference, so a type the item has no tags for needs an empty list that outlives
    // the call, hence the static. Using find keeps the lookup from adding an empty entry to the
    // item's tags.
    const std::vector<std::shared_ptr<Tag>>& tagsOf(int type) const {
        static const std::vector<std::shared_ptr<Tag>> kNone;
        auto found = item.tags.find(type);
        return found == item.tags.end() ? kNone : found->second;
    }
    // The first query fills the row, while keyQuery is appended to the section's key for the full
    // list. They may differ: the genre hubs leave the item out of the row but not out of the list
    // behind it.
    void query(const std::string& hubIdentifier, const char* type, const std::string& title, const std::string& query,
               const std::string& keyQuery) {
        HubsRequestHandler::addQueryHub(db, answer, request, *section, restriction, hubIdentifier, type, title, query, key + keyQuery, n,
                                        HubQueryFlags{});
    }
    std::string titled(const char* message, const std::string& value) const { return hubs::titled(message, value, request.locale); }

    Database& db;
    MetadataItem& item;
    HttpRequest& request;
    MediaContainer& answer;
    std::shared_ptr<LibrarySection> section;
    uint64_t n = 6;
    std::string key;
    std::string restriction;
    std::string notItself;
};

// Hubs of the item's actors, numbered from 0, at most `most` of them.
void addActorHubs(RelatedHubs& hubs, const char* area, std::size_t most) {
    // Fewer tags than the maximum simply give fewer hubs. Converting one side to std::string makes
    // the area test compare text; two plain char pointers would be compared by address.
    const auto& actors = hubs.tagsOf(kRelatedActorTag);
    for (std::size_t i = 0; i < std::min(most, actors.size()); ++i) {
        const std::string filter = "actor=" + std::to_string(actors[i]->id) + hubs.notItself;
        hubs.query(std::string(area) + ".same.actor." + std::to_string(i), area == std::string("tv") ? "show" : "movie",
                   hubs.titled("More with {1}", actors[i]->tag), filter, filter);
    }
}

}  // namespace

// Films and shows have no similar-item source yet, so neither gets a "similar" hub.
void HubsRequestHandler::addRelatedMovieHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer) {
    RelatedHubs hubs(db, item, request, answer);
    if (!hubs.section) return;
    const auto& genres = hubs.tagsOf(kRelatedGenreTag);
    // The position, not the genre's id, goes into the identifier, so the first two genres give
    // "movie.same.genre.0" and "movie.same.genre.1" for any film.
    for (std::size_t i = 0; i < std::min<std::size_t>(2, genres.size()); ++i) {
        const std::string genre = "genre=" + std::to_string(genres[i]->id);
        hubs.query("movie.same.genre." + std::to_string(i), "movie", hubs.titled("More in {1}", genres[i]->tag), genre + hubs.notItself,
                   genre);
    }
    const auto& directors = hubs.tagsOf(kRelatedDirectorTag);
    // Only the first director gets a hub, so its identifier carries no number.
    if (!directors.empty()) {
        const std::string filter = "director=" + std::to_string(directors.front()->id) + hubs.notItself;
        hubs.query("movie.same.director", "movie", hubs.titled("More by {1}", directors.front()->tag), filter, filter);
    }
    addActorHubs(hubs, "movie", 3);
}

void HubsRequestHandler::addRelatedShowHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer) {
    RelatedHubs hubs(db, item, request, answer);
    if (!hubs.section) return;
    // A show with no network stored has none to show more of: asked with an empty value, the
    // query would gather every other show without one under a title naming nobody.
    if (!item.studio.empty()) {
        // The name is free text: an unencoded "&" in it would end the value and start another
        // parameter.
        const std::string network = "type=2&studio=" + urlEncode(item.studio);
        hubs.query("tv.morefromnetwork", "show", hubs.titled("More from {1}", item.studio), network, network);
    }
    addActorHubs(hubs, "tv", 6);
}

// Works in two steps: the similar-artist tags give ids in order of relevance to the tagging, then
// a section query loads those ids under the request's restriction, which may drop some. The first
// step's order is restored afterwards.
void HubsRequestHandler::addRelatedArtistHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer) {
    RelatedHubs hubs(db, item, request, answer);
    if (!hubs.section) return;
    std::vector<int> ids;
    // The local variable hubs doesn't hide the namespace of that name, because a name before "::"
    // is looked up only among namespaces and types.
    findSimilarArtistIds(db, ids, hubs.section->id, item.id, hubs::hubFetchCount(hubs.n));
    std::string query = "id=";
    // Ids 12 and 15 give "id=12,15".
    for (std::size_t i = 0; i < ids.size(); ++i) query += (i ? "," : "") + std::to_string(ids[i]);
    MediaContainer found;
    runSectionQuery(db, request, *hubs.section, query, hubs.restriction, hubs::hubFetchCount(hubs.n), found, HubQueryFlags{});
    // The query isn't told to keep the order of the ids, so the items are rearranged to follow
    // them. They are then written back into found, because the hub is built from that container
    // and cuts it from the end.
    Items similar = hubs::itemsOf(found);
    MetadataItem::orderByIds(similar, ids);
    found.children.assign(similar.begin(), similar.end());
    if (found.children.empty()) return;
    answer.addChild(std::make_shared<Hub>("artist.similar", "artist", "/library/metadata/" + std::to_string(item.id) + "/similar",
                                          translate("Similar Artists", request.locale), found, hubs.n));
}

// Goes from the artist's similar-artist tags to artists in the same section whose title matches
// the tag text, ordered by the tag's index. A tag naming nobody in the section yields no row,
// while two artists sharing a title both match and use up two places of the limit. Ids are
// appended, so the caller passes an empty vector.
void HubsRequestHandler::findSimilarArtistIds(Database& db, std::vector<int>& ids, int sectionId, int artistId, uint64_t limit) {
    SqlFragment sql(
        "select similar_metadata_items.id,similar_metadata_items.title from tags join taggings on taggings.tag_id=tags.id and "
        "tags.tag_type=");
    // Each piece of SQL stops where a value belongs and the bind after it supplies that value, so
    // these calls must keep their order.
    sql.bind(int64_t{kSimilarArtistTag});
    sql.append(" join metadata_items on metadata_items.id=taggings.metadata_item_id and metadata_items.id=").bind(int64_t{artistId});
    // Titles match ignoring case, so a similar tag may name the artist itself: it is no artist
    // similar to itself, and must not take one of the places the limit leaves the others.
    sql.append(
        " join metadata_items as similar_metadata_items on similar_metadata_items.title like tags.tag and "
        "similar_metadata_items.metadata_type=8 and similar_metadata_items.id!=metadata_items.id where "
        "similar_metadata_items.library_section_id=");
    sql.bind(int64_t{sectionId});
    // The limit is unsigned but bound as a signed number; without the cap, a value above INT64_MAX
    // would turn negative in the cast.
    sql.append(" order by taggings.`index` limit ").bind(static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
    modelrows::forEachRow(db, sql, [&](const soci::row& row) { ids.push_back(static_cast<int>(modelrows::cellNumber(row, 0))); });
}

void HubsRequestHandler::addMoviePostPlayHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer) {
    const uint64_t n = hubs::hubCount(hubs::takeIntParameter(request, "count", 6));
    Items extras;
    MetadataRelation::findRelated(db, item.id, extras, 1, request.accountId);
    if (extras.empty()) return;
    answer.addChild(std::make_shared<Hub>(
        "movie.extras", "clip",
        "/library/sections/" + std::to_string(item.library_section_id) + "/extras/all?extraType!=1&id=" + std::to_string(item.id),
        translate("Extras", request.locale), extras, n));
}

// Splits one on-deck list into two hubs: the first item becomes Up Next, and the others form On
// Deck. With a single item on deck only Up Next is added, with none neither is.
void HubsRequestHandler::addEpisodePostPlayHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer) {
    const int count = hubs::takeIntParameter(request, "count", 6);
    const uint64_t n = hubs::hubCount(count);
    Items onDeck;
    MetadataItem::getOnDeck(db, onDeck, item.library_section_id, count, true, request.accountId, SqlFragment());
    if (onDeck.empty()) return;
    // A copy of the pointer, not a reference into onDeck: the erase below shifts the elements, yet
    // the id of this item is still compared while it runs.
    const std::shared_ptr<MetadataItem> upNext = onDeck.front();
    // One item with a count of 1, so more stays false; the empty key means that no key attribute
    // is written.
    auto hub = std::make_shared<Hub>("tv.upnext", "episode", "", translate("Up Next", request.locale), Items{upNext}, 1);
    hub->setAttribute("upNext", "1");
    answer.addChild(hub);
    // Removes by id, so a repeated entry for the same episode would go as well and not reappear
    // under On Deck.
    onDeck.erase(std::remove_if(onDeck.begin(), onDeck.end(), [&](const auto& other) { return other->id == upNext->id; }), onDeck.end());
    if (onDeck.empty()) return;
    answer.addChild(std::make_shared<Hub>("tv.ondeck", "episode",
                                          "/library/sections/" + std::to_string(item.library_section_id) + "/onDeck",
                                          translate("On Deck", request.locale), onDeck, n));
}

// Adds the artist rows in table order, followed by the music videos. The item's id goes into the
// artist.id filter that all of these queries share.
void HubsRequestHandler::addItemHubs(Database& db, const LibrarySection& section, MetadataItem& item, HttpRequest& request,
                                     MediaContainer& answer) {
    const uint64_t n = hubs::hubCount(hubs::takeIntParameter(request, "count", 6));
    const std::string restriction = hubs::restrictionFor(request, section.section_type);
    const std::string key = hubs::sectionAllKey(section);
    const std::string artist = "artist.id=" + std::to_string(item.id);
    // itemType repeats the number after "type=" in the query, 10 for the track rows and 9 for
    // albums, and reaches addQueryHub through the flags; change both together.
    struct Row {
        const char* hubIdentifier;
        const char* type;
        const char* title;
        std::string query;
        uint64_t count;
        int itemType;
    };
    const Row rows[] = {
        {"artist.mostplayedtracks", "track", "Most Played", artist + "&type=10&sort=viewCount:desc&viewCount>=10", kArtistTrackHubCount,
         10},
        {"artist.mostpopulartracks", "track", "Most Popular Tracks", artist + "&type=10&sort=ratingCount:desc&group=title",
         kArtistTrackHubCount, 10},
        {"artist.albums", "album", "Albums", artist + "&type=9&sort=year:desc", n, 9},
    };
    // The same text fills the row and extends the key, so for artist 42 the albums key ends in
    // "artist.id=42&type=9&sort=year:desc" and opens the list with the row's own filter and
    // sorting.
    for (const Row& row : rows)
        addQueryHub(db, answer, request, section, restriction, row.hubIdentifier, row.type, translate(row.title, request.locale), row.query,
                    key + row.query, row.count, HubQueryFlags{false, row.itemType});
    // Music videos are stored as extras, so they go through addExtrasHub instead of the table
    // above, again with one string for both row and key.
    const std::string videos = "extraType=4&type=8&" + artist;
    addExtrasHub(db, answer, request, section, "music.videos.popular.new", "clip", translate("Music Videos", request.locale), videos,
                 videos, n);
}

}  // namespace vorn::server
