#pragma once
// The handler of "/hubs", one for the process: the home screen's hubs, the hubs of a library
// section, the related, post-play and page hubs of an item, and three plain item lists. Each
// hub builder runs library filter queries on the client's behalf by putting the query's
// parameters into the request for the length of one query.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class Database;
class LibrarySection;
class MetadataItem;
class MediaContainer;
class Tag;

// How a hub query loads its items: with the parent and grandparent columns or not, and of which
// metadata type (-1: the section's own).
struct HubQueryFlags {
    bool withParents = false;
    int type = -1;
};

class HubsRequestHandler : public VornRequestHandler {
public:
    using Items = std::vector<std::shared_ptr<MetadataItem>>;
    using Sections = std::vector<std::shared_ptr<LibrarySection>>;

    // Created on the first call; a creation that throws is tried again by the next call. The
    // first creation also lets library items write their related hubs.
    static std::shared_ptr<HubsRequestHandler> GetSingleton();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // Hub queries. A failing section query is logged and finds nothing, and the request's
    // parameters are put back on every way out.
    static void runSectionQuery(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& query,
                                const std::string& restriction, uint64_t limit, MediaContainer& target, HubQueryFlags flags);
    static void addQueryHub(Database& db, MediaContainer& answer, HttpRequest& request, const LibrarySection& section,
                            const std::string& restriction, const std::string& hubIdentifier, const std::string& type,
                            const std::string& title, const std::string& query, const std::string& key, uint64_t count,
                            HubQueryFlags flags);
    // Leaves the parsed extras query in the request's parameters.
    static void runExtrasQuery(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& query, uint64_t limit,
                               MediaContainer& target);
    static void addExtrasHub(Database& db, MediaContainer& answer, HttpRequest& request, const LibrarySection& section,
                             const std::string& hubIdentifier, const std::string& type, const std::string& title, const std::string& query,
                             const std::string& keyQuery, uint64_t count);
    // Keeps the first of hubs showing the same set of items; drops children that are not hubs.
    static void removeDuplicateHubs(MediaContainer& answer);

    // Pickers and collectors shared by the builders.
    // Among the tags of what the account has not watched and may see.
    static std::shared_ptr<Tag> pickRandomTag(Database& db, const LibrarySection& section, int tagType, int accountID);
    static void findRecentlyViewed(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& restriction,
                                   int type, uint64_t limit, Items& out);
    static bool pickRandomDateRange(Database& db, HttpRequest& request, const std::string& restriction, const LibrarySection& section,
                                    std::string& title, std::time_t& start, std::time_t& end);
    static void collectDaysInYears(Database& db, HttpRequest& request, const std::string& restriction, const LibrarySection& section,
                                   std::vector<std::string>& titles, std::vector<std::time_t>& starts, std::vector<std::time_t>& ends);
    static void collectMonthsInYears(Database& db, HttpRequest& request, const std::string& restriction, const LibrarySection& section,
                                     std::vector<std::string>& titles, std::vector<std::time_t>& starts, std::vector<std::time_t>& ends);
    static int countReleasedBetween(Database& db, int accountId, const std::string& restriction, const LibrarySection& section,
                                    std::time_t start, std::time_t end);
    static void pickTopAlbumsPeriod(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& restriction,
                                    int& year, bool& decade, std::string& title, std::string& query);
    // The in-progress items, newest first, at most three, none updated a week ago or earlier.
    static void selectContinueWatching(Items& out, const Items& items, std::time_t now);
    static void addRecentlyAdded(Database& db, HttpRequest& request, const Sections& sections, int type, bool personal,
                                 MediaContainer& target, uint64_t limit);
    static bool compareByFirstItemAddedAt(const std::vector<std::shared_ptr<MediaContainer>>& containers, std::size_t i, std::size_t j);
    static bool isXboxOneClient(const HttpRequest& request);

    // Home hubs and their helpers.
    static void addHomeHubs(HttpRequest& request, MediaContainer& answer);
    static void filterSections(const HttpRequest& request, const Sections& sections, int type, bool personal, Sections& out);
    static void collectOnDeck(Database& db, HttpRequest& request, MediaContainer& target, Items& out, const Sections& sections,
                              uint64_t limit);
    static void handleRecentlyAdded(HttpRequest& request, MediaContainer& answer, int type, bool personal);

    // Section hubs.
    static void addMovieSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer);
    static void addShowSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer);
    static void addMusicSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer);
    static void addHomeVideoSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer);
    static void addPhotoSectionHubs(Database& db, const LibrarySection& section, HttpRequest& request, MediaContainer& answer);
    // monthsAgo -1 searches a month with plays at random and receives the month used; nothing
    // changes when no month has plays. A limit of 0 lists up to 100 albums.
    static void addPopularAlbums(Database& db, HttpRequest& request, const LibrarySection& section, const std::string& restriction,
                                 uint64_t limit, int& monthsAgo, MediaContainer& target, std::string& title);

    // Hubs around one item.
    static void addRelatedMovieHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer);
    static void addRelatedShowHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer);
    static void addRelatedArtistHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer);
    static void findSimilarArtistIds(Database& db, std::vector<int>& ids, int sectionId, int artistId, uint64_t limit);
    static void addMoviePostPlayHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer);
    static void addEpisodePostPlayHubs(Database& db, MetadataItem& item, HttpRequest& request, MediaContainer& answer);
    static void addItemHubs(Database& db, const LibrarySection& section, MetadataItem& item, HttpRequest& request, MediaContainer& answer);

private:
    HttpReplyPtr route(HttpRequest& request, MediaContainer& answer);
};

}  // namespace vorn::server
