/*
 * Builds the hub rows of one library section, with a separate builder for movies, shows, music,
 * home videos and photos. A builder first takes its options out of the request, then pairs filter
 * queries with titles and keys and adds the resulting rows to the answer in code order. Some rows
 * rest on random draws, others on seeds: a query for recently viewed shows or albums yields
 * genres, studios and artists that later rows filter by. A row whose tag, period or seed is
 * missing is skipped. The most-played albums come from recorded plays instead, counted month by
 * month.
 */
#include <soci/soci.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>

#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/LibraryRandom.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace {

// These tag types serve two lookups that must agree: the tags map of an item and the tag searches
// in the database.
constexpr int kGenreTag = 1;
constexpr int kDirectorTag = 4;
constexpr int kActorTag = 6;
constexpr int kOnDeckLimit = 40;
constexpr int kPopularAlbumsDefault = 100;
// Months are counted back from 0, the current one, so the candidates number eleven at most.
constexpr int kLastPopularMonth = 10;

// What every section builder starts from: the hub count, the base key and the restriction,
// with count and onlyTransient taken out of the request so that they filter nothing.
struct SectionHubs {
    // Keeps references to its four arguments, so it must not outlive the call that made it.
    // Constructing it already changes the request: later code has to read n and onlyTransient from
    // here, since the parameters are gone.
    SectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer)
        : db(db),
          section(section),
          request(request),
          answer(answer),
          n(hubs::hubCount(hubs::takeIntParameter(request, "count", 6))),
          onlyTransient(hubs::takeBoolParameter(request, "onlyTransient", false)),
          key(hubs::sectionAllKey(section)),
          restriction(hubs::restrictionFor(request, section.section_type)) {}

    // query selects the items shown now, keyQuery goes into the hub's key. They often differ: a
    // row may be a random sample while its key lists the same filter by rating.
    void query(const char* hubIdentifier, const char* type, const std::string& title, const std::string& query, const std::string& keyQuery,
               HubQueryFlags flags = {}) {
        HubsRequestHandler::addQueryHub(db, answer, request, section, restriction, hubIdentifier, type, title, query, key + keyQuery, n,
                                        flags);
    }
    std::string text(const char* message) const { return translate(message, request.locale); }
    std::string titled(const char* message, const std::string& value) const { return hubs::titled(message, value, request.locale); }

    Database& db;
    const LibrarySection& section;
    HttpRequest& request;
    MediaContainer& answer;
    uint64_t n;
    bool onlyTransient;
    std::string key;
    std::string restriction;
};

template <typename Set>
const typename Set::value_type& pickFrom(const Set& values) {
    // The set must not be empty, or the iterator would be dereferenced at its end; callers test
    // that first. Set iterators can't jump, so the pick walks step by step. The reference returned
    // points into the set and is valid as long as the element stays there.
    auto it = values.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(libraryRandom(values.size())));
    return *it;
}

// An empty string means no genre; callers test for it so that it never enters their sets.
std::string firstGenreOf(const MetadataItem& item) {
    auto genres = item.tags.find(kGenreTag);
    if (genres == item.tags.end() || genres->second.empty()) return "";
    return genres->second.front()->tag;
}

// Year, decade and day-or-month rows of personal media (home videos and photos).
void addPersonalSectionHubs(SectionHubs& hubs, bool video) {
    if (hubs.onlyTransient) return;
    const char* area = video ? "video" : "photo";
    const std::string kind = video ? "clip" : "photo";
    auto id = [&](const char* name) { return std::string(area) + "." + name; };
    // id returns a temporary string whose c_str() lives until the end of the full call, which is
    // long enough here. Storing that pointer in a variable first would leave it dangling.
    hubs.query(id("recent").c_str(), kind.c_str(), hubs.text("Recently Added"), "sort=addedAt:desc", "sort=addedAt:desc");

    std::vector<int> years;
    // Limits years and decades to items the account may see; otherwise a row could be drawn for a
    // year in which it finds nothing.
    const SqlFragment allowed =
        LibrarySection::restrictedItems(hubs.db, hubs.request.accountId, hubs.restriction, hubs.section.section_type);
    hubs.section.getYears(hubs.db, hubs.request.accountId, years, allowed);
    if (!years.empty()) {
        const std::string year = std::to_string(years[static_cast<std::size_t>(libraryRandom(years.size()))]);
        hubs.query(id("random.year").c_str(), kind.c_str(), hubs.titled(video ? "Videos from {1}" : "Photos from {1}", year),
                   "year=" + year + "&sort=random", "year=" + year);
    }
    std::vector<int> decades;
    hubs.section.getDecades(hubs.db, hubs.request.accountId, decades, allowed);
    // Videos need two different years for a decade row, as with a single year it would cover the
    // same videos as the year row. Photos get one whenever a decade exists.
    if (!decades.empty() && (video ? years.size() >= 2 : true)) {
        const int decade = decades[static_cast<std::size_t>(libraryRandom(decades.size()))];
        const std::string range = "year>=" + std::to_string(decade) + "&year<=" + std::to_string(decade + 9);
        hubs.query(id("random.decade").c_str(), kind.c_str(),
                   hubs.titled(video ? "Videos from the {1}s" : "Photos from the {1}s", std::to_string(decade)), range + "&sort=random",
                   range);
    }
    std::string title;
    std::time_t from = 0, to = 0;
    if (HubsRequestHandler::pickRandomDateRange(hubs.db, hubs.request, hubs.restriction, hubs.section, title, from, to)) {
        // The picked range excludes its end, while this filter uses <=, so one second is taken
        // off: a day ending at midnight is filtered up to 23:59:59.
        const std::string range = "originallyAvailableAt>=" + std::to_string(from) + "&originallyAvailableAt<=" + std::to_string(to - 1);
        hubs.query(id("random.dayormonth").c_str(), kind.c_str(), title, range + "&sort=random", range);
    }
    // Photos end here; the last two rows depend on playback state.
    if (!video) return;
    hubs.query("video.inprogress", "clip", hubs.text("Continue Watching"), "sort=viewUpdatedAt:desc&viewOffset>=300",
               "sort=viewUpdatedAt:desc&viewOffset>=300");
    hubs.query("video.unwatched.random", "clip", hubs.text("Unwatched videos"), "unwatched=1&sort=random", "unwatched=1");
}

}  // namespace

void HubsRequestHandler::addMovieSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer) {
    SectionHubs hubs(db, section, request, answer);
    if (!hubs.onlyTransient) {
        const std::string released = "sort=originallyAvailableAt:desc&originallyAvailableAt>=-1y";
        hubs.query("movie.recentlyreleased", "movie", hubs.text("Recently Released Movies"), released + "&sort=random", released);
        // Without a popular unwatched genre pickRandomTag returns null and the row is left out.
        if (auto genre = pickRandomTag(db, section, kGenreTag, request.accountId)) {
            const std::string filter = "unwatched=1&rating>=7&genre=" + std::to_string(genre->id);
            hubs.query("movie.genre", "movie", hubs.titled("Top Movies in {1}", genre->tag), filter + "&sort=random",
                       filter + "&sort=rating:desc");
        }
        // One draw settles tag type, filter, identifier and title together, so they can't
        // disagree. If no tag of the drawn type is found, the other type is not tried.
        const bool director = libraryRandom(2) == 1;
        if (auto person = pickRandomTag(db, section, director ? kDirectorTag : kActorTag, request.accountId)) {
            const std::string filter = std::string(director ? "unwatched=1&director=" : "unwatched=1&actor=") + std::to_string(person->id);
            hubs.query(director ? "movie.director" : "movie.actor", "movie",
                       hubs.titled(director ? "Top Movies by {1}" : "Top Movies with {1}", person->tag), filter + "&sort=random",
                       filter + "&sort=rating:desc");
        }
        hubs.query("movie.topunwatched", "movie", hubs.text("Top Unwatched Movies"), "unwatched=1&rating>=7&sort=random",
                   "unwatched=1&rating>=7&sort=rating:desc");
    }
    // From here on the rows depend on what the account has been watching, and they are built even
    // when onlyTransient is set.
    const std::string inProgress = "sort=viewUpdatedAt:desc&viewOffset>=300";
    hubs.query("movie.inprogress", "movie", hubs.text("Continue Watching"), inProgress, inProgress);
    const std::string viewed = "sort=lastViewedAt:desc&unwatched=0&viewOffset=0";
    hubs.query("movie.recentlyviewed", "movie", hubs.text("Recently Viewed Movies"), viewed, viewed);
}

void HubsRequestHandler::addShowSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer) {
    SectionHubs hubs(db, section, request, answer);
    // Home-screen options sent along must not filter a section's hubs.
    for (const char* name : {"excludeMusic", "excludePlaylists", "excludePlaylist", "excludePhotos"}) request.parameters.erase(name);

    std::vector<std::shared_ptr<LibrarySection>> showSections;
    for (const auto& any : LibrarySection::findAll(db))
        if (any->section_type == 2) showSections.push_back(any);
    // Counts the show sections of the whole library, not just this one: with a single show section
    // the On Deck row is not built.
    if (showSections.size() >= 2) {
        // Built after the option parameters have been erased, because what remains in the request
        // becomes the filter for the On Deck items.
        LibraryRequest listing = hubs::libraryRequestOf(request);
        auto query = section.queryForRequest(db, listing, 0, -1);
        Items onDeck;
        MetadataItem::getOnDeck(db, onDeck, section.id, kOnDeckLimit, true, request.accountId, query->getWhere());
        MediaContainer found;
        for (const auto& item : onDeck) found.addChild(item);
        // Added directly, not through addQueryHub, so this hub is present even when no item is on
        // deck. Up to forty items are requested, and the hub gets n as its count.
        answer.addChild(std::make_shared<Hub>("tv.ondeck", "episode", "/library/sections/" + std::to_string(section.id) + "/onDeck",
                                              hubs.text("On Deck"), found, hubs.n));
    }
    // With onlyTransient, On Deck is the one row a show section can give.
    if (hubs.onlyTransient) return;

    const HubQueryFlags episodes{true, -1};
    hubs.query("tv.recentlyaired", "episode", hubs.text("Recently Aired TV"), "type=4&sort=originallyAvailableAt:desc",
               "type=4&sort=originallyAvailableAt:desc", episodes);
    hubs.query("tv.startwatching", "show", hubs.text("Start Watching"), "type=2&viewedLeafCount=0&sort=random", "type=2&viewedLeafCount=0");
    const std::string rediscover = "type=2&lastViewedAt<=-6w&lastViewedAt>=5y&unwatchedLeaves=1&viewedLeafCount>=1";
    hubs.query("tv.rediscover", "show", hubs.text("Rediscover"), rediscover + "&sort=random", rediscover);

    Items seeds;
    // The five most recently viewed shows serve as seeds for the network and genre rows below.
    findRecentlyViewed(db, request, section, hubs.restriction, 2, 5, seeds);
    // Sets drop repeats, so a network seen in four of the five shows is as likely to be drawn as
    // one seen once.
    std::set<std::string> networks, genres;
    for (const auto& show : seeds) {
        if (!show->studio.empty()) networks.insert(show->studio);
        const std::string genre = firstGenreOf(*show);
        if (!genre.empty()) genres.insert(genre);
    }
    if (!networks.empty()) {
        const std::string& network = pickFrom(networks);
        // Encoded because a studio name is free text: an ampersand in it would end the value and
        // start another parameter.
        const std::string filter = "type=2&unwatchedLeaves=1&studio=" + urlEncode(network);
        hubs.query("tv.morefromnetwork", "show", hubs.titled("More from {1}", network), filter + "&sort=random", filter);
    }
    hubs.query("tv.toprated", "show", hubs.text("Top Rated"), "type=2&unwatchedLeaves=1&rating>=7&sort=random",
               "type=2&unwatchedLeaves=1&rating>=7&sort=rating:desc");
    if (!genres.empty()) {
        const std::string& text = pickFrom(genres);
        // The seed gives only the genre's name, while the filter needs its id. If no tag of that
        // name is found, the row is skipped.
        if (auto genre = Tag::findByTypeAndName(db, kGenreTag, text)) {
            const std::string filter = "type=2&unwatchedLeaves=1&genre=" + std::to_string(genre->id);
            hubs.query("tv.moreingenre", "show", hubs.titled("More in {1}", genre->tag), filter + "&sort=random", filter);
        }
    }
    const std::string viewed = "sort=lastViewedAt:desc&unwatched=0&viewOffset=0&type=4";
    hubs.query("tv.recentlyviewed", "episode", hubs.text("Recently Viewed Episodes"), viewed, viewed, episodes);
}

void HubsRequestHandler::addMusicSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer) {
    SectionHubs hubs(db, section, request, answer);
    // A music section has no transient rows, so nothing is added in that case.
    if (hubs.onlyTransient) return;
    const HubQueryFlags artists{true, -1};
    const HubQueryFlags albums{false, 9};
    const std::string played = "viewCount>=1&type=8&sort=lastViewedAt:desc";
    hubs.query("music.recent.played", "artist", hubs.text("Recently Played"), played, played, artists);

    Items seeds;
    // Twenty recently viewed albums are the seeds; their studios, first genres and parent ids feed
    // the label, genre and artist rows.
    findRecentlyViewed(db, request, section, hubs.restriction, 9, 20, seeds);
    std::set<std::string> labels, genres;
    std::set<int> artistIds;
    for (const auto& album : seeds) {
        if (!album->studio.empty()) labels.insert(album->studio);
        const std::string genre = firstGenreOf(*album);
        if (!genre.empty()) genres.insert(genre);
        if (album->parent_id > 0) artistIds.insert(album->parent_id);
    }
    // The seeds give only ids, so the artist is loaded for its title. If the lookup finds nothing
    // the row is skipped, without a second draw.
    if (!artistIds.empty())
        if (auto artist = MetadataItem::find(db, pickFrom(artistIds))) {
            const std::string byArtist = "type=9&artist.id=" + std::to_string(artist->id) + "&sort=year";
            hubs.query("music.recent.artist", "album", hubs.titled("More by {1}", artist->title), byArtist, byArtist, albums);
        }
    int year = 0;
    bool decade = false;
    std::string periodTitle, period;
    pickTopAlbumsPeriod(db, request, section, hubs.restriction, year, decade, periodTitle, period);
    // The period string is both query and key, so opening the row lists the same albums in the
    // same order.
    if (!period.empty()) hubs.query("music.top.period", "album", periodTitle, period, period, albums);
    if (!genres.empty())
        if (auto genre = Tag::findByTypeAndName(db, kGenreTag, pickFrom(genres))) {
            const std::string filter = "type=9&genre=" + std::to_string(genre->id);
            hubs.query("music.recent.genre", "album", hubs.titled("More in {1}", genre->tag), filter + "&sort=random", filter, artists);
        }

    MediaContainer popular;
    // -1 asks addPopularAlbums to choose a month. It writes the chosen one back, and the hub's key
    // needs it: with month 3 the key ends in "monthsAgo=3", so it leads to the month the title
    // names.
    int month = -1;
    std::string popularTitle;
    addPopularAlbums(db, request, section, hubs.restriction, hubs::hubFetchCount(hubs.n), month, popular, popularTitle);
    if (!popular.children.empty())
        answer.addChild(std::make_shared<Hub>(
            "music.popular", "album", "/hubs/sections/" + std::to_string(section.id) + "/popular?monthsAgo=" + std::to_string(month),
            popularTitle, popular, hubs.n));

    // Ends in a bare minus on purpose: the branches append amount and unit, so 3 years becomes
    // "lastViewedAt<=-3y" and 4 months "lastViewedAt<=-4mon".
    const std::string vault = "type=8&viewCount>=50&lastViewedAt!=-1&lastViewedAt<=-";
    // The sum runs from 2 to 5, and 3 and 5 choose years, so years and months have even chances. A
    // fresh draw then sets the amount, 2 to 5 years or 2 to 11 months, and the same number goes
    // into title and filter.
    if ((2 + libraryRandom(4)) % 2 == 1) {
        const std::string years = std::to_string(2 + libraryRandom(4));
        hubs.query("music.vault", "artist", hubs.titled("Haven't played in {1} years", years), vault + years + "y&sort=random",
                   vault + years + "y&sort=random", artists);
    } else {
        const std::string months = std::to_string(2 + libraryRandom(10));
        hubs.query("music.vault", "artist", hubs.titled("Haven't played in {1} months", months), vault + months + "mon&sort=random",
                   vault + months + "mon&sort=random", artists);
    }
    if (!labels.empty()) {
        const std::string& label = pickFrom(labels);
        const std::string filter = "type=9&studio=" + urlEncode(label);
        hubs.query("music.recent.label", "album", hubs.titled("More from {1}", label), filter + "&sort=random", filter);
    }
    // Tours announced within the last day.
    const std::string touring = "type=8&tagType=306&taggingCreatedAt>=" + std::to_string(std::time(nullptr) - 86400);
    hubs.query("music.touring", "artist", hubs.text("Artists on tour"), touring + "&sort=random", touring);

    // %3E is the URL-encoded form of >, which here belongs to the parameter's name, as in the
    // "addedAt>" filter of addRecentlyAdded. The row samples at random, while its key lists the
    // newest first.
    const std::string popularVideos = "extraType=4&type=8&extra.limit=25&extra.originallyAvailableAt%3E=-2mon&extra.ratingCount%3E=10000";
    // The extras rows replace the request's parameters with their own, so a step that needs the
    // earlier ones has to come before them.
    addExtrasHub(db, answer, request, section, "music.videos.popular.new", "clip", hubs.text("Popular New Music Videos"),
                 popularVideos + "&extra.sort=random", popularVideos + "&extra.sort=originallyAvailableAt:desc", hubs.n);
    const std::string recentArtists = "extraType=4&lastViewedAt>=-2w&type=8&extra.sort=random&extra.limit=50";
    addExtrasHub(db, answer, request, section, "music.videos.recent.artists", "clip", hubs.text("Music Videos For Recent Artists"),
                 recentArtists, recentArtists, hubs.n);
}

void HubsRequestHandler::addHomeVideoSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request,
                                                 MediaContainer& answer) {
    SectionHubs hubs(db, section, request, answer);
    addPersonalSectionHubs(hubs, true);
}

void HubsRequestHandler::addPhotoSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer) {
    SectionHubs hubs(db, section, request, answer);
    addPersonalSectionHubs(hubs, false);
}

// monthsAgo goes both ways: -1 asks for a random month, any other value for that month alone. It
// and title are written only when a month with plays is found; otherwise they and target stay as
// they were.
void HubsRequestHandler::addPopularAlbums(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& restriction,
                                          uint64_t limit, int& monthsAgo, MediaContainer& target, std::string& title) {
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    std::vector<int> candidates;
    if (monthsAgo == -1) {
        // The current month only counts once a week of it has passed.
        for (int m = today.tm_mday < 8 ? 1 : 0; m <= kLastPopularMonth; ++m) candidates.push_back(m);
        // The months are tried in random order and the first one with plays is used, so quiet
        // months cost an extra query but don't lose the row.
        libraryShuffle(candidates);
    } else {
        candidates.push_back(monthsAgo);
    }
    // A limit of 0 means the default of 100. The clamp comes before the cast, as a larger unsigned
    // value would turn negative in int64_t.
    const int64_t rows = limit == 0 ? kPopularAlbumsDefault : static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX));
    const SqlFragment allowed = LibrarySection::restrictedItems(db, request.accountId, restriction, 10);
    for (int m : candidates) {
        // Counted back in whole months of 64 bits: a client's number near the ends of int would
        // overflow, and a month outside the years 1 to 9999 holds no plays.
        const int64_t months = (int64_t{today.tm_year} + 1900) * 12 + today.tm_mon - m;
        if (months < 12 || months >= int64_t{10000} * 12) continue;
        // From the midnight that opens the month: the time of day of the asking would leave out
        // the first day's earlier plays and count the next month's first day up to that hour.
        std::tm start{};
        start.tm_mday = 1;
        start.tm_year = static_cast<int>(months / 12) - 1900;
        start.tm_mon = static_cast<int>(months % 12);
        start.tm_isdst = -1;
        // Copied before either is normalised, so both begin from the same first day with tm_isdst
        // at -1.
        std::tm end = start;
        end.tm_mon += 1;
        // mktime carries months below January and above December into the neighbouring years.
        std::mktime(&start);
        // Needed for its effect on the fields: for a December start, end holds month 12 until
        // mktime turns it into January, and formatDateTime is given those fields.
        std::mktime(&end);
        SqlFragment sql(
            "select metadata_items.parent_id from metadata_item_views join metadata_items on "
            "metadata_items.guid=metadata_item_views.guid where metadata_items.library_section_id=");
        sql.bind(int64_t{section.id});
        sql.append(" and account_id=").bind(int64_t{request.accountId});
        sql.append(" and viewed_at>=").bind(formatDateTime(start, true));
        sql.append(" and viewed_at<").bind(formatDateTime(end, true));
        // The rows are plays of tracks: the limit chooses among the tracks.
        if (!allowed.empty()) sql.append(" and ").append(allowed);
        // Grouping by the track's parent gives one row per album, and count(*) is the number of
        // its plays in the month, so ids runs from most to least played.
        sql.append(" group by metadata_items.parent_id order by count(*) desc limit ").bind(rows);
        std::vector<int> ids;
        modelrows::forEachRow(db, sql, [&](const soci::row& row) { ids.push_back(static_cast<int>(modelrows::cellNumber(row, 0))); });
        if (ids.empty()) continue;

        MediaContainer albums;
        MetadataItem::findByQuery(db, albums, 9, SqlFragment("metadata_items.id in (" + joinIds(ids) + ")"), "", request.accountId, true,
                                  "", "");
        Items ordered = hubs::itemsOf(albums);
        // Selecting with "in" says nothing about order, so the albums are arranged by ids, which
        // holds the play-count order.
        MetadataItem::orderByIds(ordered, ids);
        for (const auto& album : ordered) target.addChild(album);

        char month[64];
        // Writes the month's full name from start, the month actually counted; titled then puts it
        // in place of the whole placeholder.
        std::strftime(month, sizeof month, "%B", &start);
        title = hubs::titled("Most Played in {1,ftime='%B'}", month, request.locale);
        monthsAgo = m;
        return;
    }
}

}  // namespace vorn::server
