#include "server/Library/Endpoints/SectionListings.h"

#include <string>

#include "server/Library/LibrarySection.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/Translator.h"
#include "server/serialization/Directory.h"

namespace vorn::server {

namespace {

const char* const kMusicAgent = "com.vornapp.agents.vornmusic";

struct BrowseRow {
    const char* key;
    const char* title;  // a movie section puts its name after "all" and the search prompt
    bool secondary;
    const char* prompt;
};

const std::vector<BrowseRow>* browseRowsFor(int sectionType) {
    static const std::vector<BrowseRow> kMovie = {
        {"all", "All ", false, nullptr},
        {"unwatched", "Unwatched", false, nullptr},
        {"newest", "Recently Released", false, nullptr},
        {"recentlyAdded", "Recently Added", false, nullptr},
        {"recentlyViewed", "Recently Viewed", false, nullptr},
        {"onDeck", "On Deck", false, nullptr},
        {"collection", "By Collection", true, nullptr},
        {"genre", "By Genre", true, nullptr},
        {"year", "By Year", true, nullptr},
        {"decade", "By Decade", true, nullptr},
        {"director", "By Director", true, nullptr},
        {"actor", "By Starring Actor", true, nullptr},
        {"country", "By Country", true, nullptr},
        {"contentRating", "By Content Rating", true, nullptr},
        {"rating", "By Rating", true, nullptr},
        {"resolution", "By Resolution", true, nullptr},
        {"firstCharacter", "By First Letter", true, nullptr},
        {"folder", "By Folder", false, nullptr},
        {"search?type=1", "Search...", false, "Search "},
    };
    static const std::vector<BrowseRow> kShow = {
        {"all", "All Shows", false, nullptr},
        {"unwatched", "Unwatched", false, nullptr},
        {"newest", "Recently Aired", false, nullptr},
        {"recentlyAdded", "Recently Added", false, nullptr},
        {"recentlyViewed", "Recently Viewed Episodes", false, nullptr},
        {"recentlyViewedShows", "Recently Viewed Shows", false, nullptr},
        {"onDeck", "On Deck", false, nullptr},
        {"collection", "By Collection", true, nullptr},
        {"firstCharacter", "By First Letter", true, nullptr},
        {"genre", "By Genre", true, nullptr},
        {"year", "By Year", true, nullptr},
        {"contentRating", "By Content Rating", true, nullptr},
        {"folder", "By Folder", false, nullptr},
        {"search?type=2", "Search Shows...", false, "Search for Shows"},
        {"search?type=4", "Search Episodes...", false, "Search for Episodes"},
    };
    static const std::vector<BrowseRow> kArtist = {
        {"all", "All Artists", false, nullptr},
        {"albums", "By Album", false, nullptr},
        {"genre", "By Genre", true, nullptr},
        {"decade", "By Decade", true, nullptr},
        {"year", "By Year", true, nullptr},
        {"collection", "By Collection", true, nullptr},
        {"recentlyAdded", "Recently Added", false, nullptr},
        {"folder", "By Folder", false, nullptr},
        {"search?type=8", "Search Artists...", false, "Search for Artists"},
        {"search?type=9", "Search Albums...", false, "Search for Albums"},
        {"search?type=10", "Search Tracks...", false, "Search for Tracks"},
    };
    static const std::vector<BrowseRow> kPhoto = {
        {"all", "All Photos", false, nullptr},
        {"year", "By Year", true, nullptr},
        {"recentlyAdded", "Recently Added", false, nullptr},
        {"make", "Camera Make", true, nullptr},
        {"model", "Camera Model", true, nullptr},
        {"aperture", "Aperture", true, nullptr},
        {"exposure", "Shutter Speed", true, nullptr},
        {"iso", "ISO", true, nullptr},
        {"lens", "Lens", true, nullptr},
    };
    switch (sectionType) {
        case 1: return &kMovie;
        case 2: return &kShow;
        case 8: return &kArtist;
        case 13: return &kPhoto;
        default: return nullptr;
    }
}

// When a filter or sort row is offered beyond the level it belongs to.
enum class Offer { Always, Labels, Advanced, MusicAgent, OtherAgent, PinnedClient, OtherClient };

struct Conditions {
    bool labels = false;
    bool advanced = false;
    bool musicAgent = false;
    bool pinnedClient = false;
};

bool offered(Offer offer, const Conditions& c) {
    switch (offer) {
        case Offer::Always: return true;
        case Offer::Labels: return c.labels;
        case Offer::Advanced: return c.advanced;
        case Offer::MusicAgent: return c.musicAgent;
        case Offer::OtherAgent: return !c.musicAgent;
        case Offer::PinnedClient: return c.pinnedClient;
        case Offer::OtherClient: return !c.pinnedClient;
    }
    return false;
}

struct FilterRow {
    const char* filter;
    const char* title;
    const char* filterType;
    Offer offer;
};

const std::vector<FilterRow>* filterRowsFor(int type) {
    static const std::vector<FilterRow> kMovie = {
        {"genre", "Genre", "string", Offer::Always},
        {"year", "Year", "integer", Offer::Always},
        {"decade", "Decade", "integer", Offer::Always},
        {"contentRating", "Content Rating", "string", Offer::Always},
        {"collection", "Collection", "string", Offer::Always},
        {"director", "Director", "string", Offer::Always},
        {"actor", "Actor", "string", Offer::Always},
        {"country", "Country", "string", Offer::Always},
        {"studio", "Studio", "string", Offer::Always},
        {"resolution", "Resolution", "string", Offer::Always},
        {"unwatched", "Unwatched", "boolean", Offer::Always},
        {"label", "Labels", "string", Offer::Labels},
        {"duplicate", "Duplicates", "boolean", Offer::Advanced},
    };
    static const std::vector<FilterRow> kShow = {
        {"genre", "Genre", "string", Offer::Always},
        {"year", "Year", "integer", Offer::Always},
        {"contentRating", "Content Rating", "string", Offer::Always},
        {"studio", "Network", "string", Offer::Always},
        {"collection", "Collection", "string", Offer::Always},
        {"unwatchedLeaves", "Unwatched", "boolean", Offer::Always},
        {"label", "Labels", "string", Offer::Labels},
    };
    static const std::vector<FilterRow> kEpisode = {
        {"year", "Year", "integer", Offer::Always},
        {"collection", "Collection", "string", Offer::Always},
        {"unwatched", "Unwatched", "boolean", Offer::Always},
        {"duplicate", "Duplicates", "boolean", Offer::Advanced},
    };
    static const std::vector<FilterRow> kArtist = {
        {"genre", "Genre", "string", Offer::Always},
        {"country", "Country", "string", Offer::Always},
        {"collection", "Collection", "string", Offer::Always},
    };
    static const std::vector<FilterRow> kAlbum = {
        {"genre", "Genre", "string", Offer::Always},    {"year", "Year", "integer", Offer::Always},
        {"decade", "Decade", "integer", Offer::Always}, {"studio", "Record Label", "string", Offer::Always},
        {"mood", "Mood", "string", Offer::MusicAgent},  {"label", "Labels", "string", Offer::Labels},
    };
    static const std::vector<FilterRow> kTrack = {
        {"mood", "Moods", "string", Offer::MusicAgent},
        {"userRating", "Rating", "string", Offer::Always},
    };
    static const std::vector<FilterRow> kPhoto = {
        {"year", "Year", "integer", Offer::Always},        {"collection", "Collection", "string", Offer::Always},
        {"make", "Camera Make", "string", Offer::Always},  {"model", "Camera Model", "string", Offer::Always},
        {"aperture", "Aperture", "string", Offer::Always}, {"exposure", "Shutter Speed", "string", Offer::Always},
        {"iso", "ISO", "string", Offer::Always},           {"lens", "Lens", "string", Offer::Always},
        {"label", "Labels", "string", Offer::Labels},
    };
    switch (type) {
        case 1: return &kMovie;
        case 2: return &kShow;
        case 4: return &kEpisode;
        case 8: return &kArtist;
        case 9: return &kAlbum;
        case 10: return &kTrack;
        case 13: return &kPhoto;
        default: return nullptr;
    }
}

struct SortRow {
    const char* key;
    const char* title;
    bool ascending;
    bool isDefault;
    const char* descKey;  // empty: the key with ":desc"
    Offer offer;
};

const std::vector<SortRow>* sortRowsFor(int type) {
    static const std::vector<SortRow> kMovie = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},
        {"originallyAvailableAt", "Release Date", false, false, "", Offer::Always},
        {"lastViewedAt", "Date Viewed", false, false, "", Offer::Always},
        {"titleSort", "Name", true, true, "", Offer::Always},
        {"rating", "Rating", false, false, "", Offer::Always},
        {"mediaHeight", "Resolution", true, false, "", Offer::Always},
        {"duration", "Duration", false, false, "", Offer::Always},
    };
    static const std::vector<SortRow> kShow = {
        {"episode.addedAt", "Date Added", false, false, "", Offer::Always},
        {"lastViewedAt", "Date Viewed", false, false, "", Offer::Always},
        {"originallyAvailableAt", "First Aired", false, false, "", Offer::Always},
        {"titleSort", "Name", true, true, "", Offer::Always},
        {"rating", "Rating", false, false, "", Offer::Always},
        {"unviewedLeafCount", "Unwatched", false, false, "", Offer::Always},
    };
    static const std::vector<SortRow> kSeason = {
        {"show.titleSort,index", "Season", true, true, "show.titleSort:desc,index", Offer::Always},
    };
    static const std::vector<SortRow> kEpisode = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},
        {"originallyAvailableAt", "Air Date", false, false, "", Offer::Always},
        {"lastViewedAt", "Date Viewed", false, false, "", Offer::Always},
        {"titleSort", "Show", true, true, "", Offer::PinnedClient},
        {"show.titleSort,season.index,episode.index", "Show", true, true, "show.titleSort:desc,season.index,episode.index",
         Offer::OtherClient},
        {"rating", "Rating", false, false, "", Offer::Always},
    };
    static const std::vector<SortRow> kArtist = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},   {"lastViewedAt", "Date Played", false, false, "", Offer::Always},
        {"viewCount", "Play Count", false, false, "", Offer::Always}, {"titleSort", "Name", true, true, "", Offer::Always},
        {"rating", "Rating", false, false, "", Offer::OtherAgent},
    };
    static const std::vector<SortRow> kAlbum = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},
        {"lastViewedAt", "Date Played", false, false, "", Offer::Always},
        {"viewCount", "Play Count", false, false, "", Offer::Always},
        {"originallyAvailableAt", "Release Date", false, false, "", Offer::Always},
        {"artist.titleSort,album.year", "Artist", true, true, "artist.titleSort:desc,album.year", Offer::Always},
        {"titleSort", "Name", true, false, "", Offer::Always},
        {"userRating", "Rating", false, false, "", Offer::MusicAgent},
        {"rating", "Rating", false, false, "", Offer::OtherAgent},
    };
    static const std::vector<SortRow> kTrack = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},
        {"lastViewedAt", "Date Played", false, false, "", Offer::Always},
        {"viewCount", "Play Count", false, false, "", Offer::Always},
        {"artist.titleSort,album.titleSort,track.index", "Artist", true, true, "artist.titleSort:desc,album.titleSort,track.index",
         Offer::Always},
        {"titleSort", "Name", true, false, "", Offer::Always},
        {"userRating", "Rating", false, false, "", Offer::MusicAgent},
        {"rating", "Rating", false, false, "", Offer::OtherAgent},
        {"mediaBitrate", "Bitrate", false, false, "", Offer::Always},
    };
    static const std::vector<SortRow> kPhoto = {
        {"addedAt", "Date Added", false, false, "", Offer::Always},
        {"originallyAvailableAt", "Date Taken", false, false, "", Offer::Always},
        {"titleSort", "Name", true, true, "", Offer::Always},
        {"rating", "Rating", false, false, "", Offer::Always},
    };
    switch (type) {
        case 1: return &kMovie;
        case 2: return &kShow;
        case 3: return &kSeason;
        case 4: return &kEpisode;
        case 8: return &kArtist;
        case 9: return &kAlbum;
        case 10: return &kTrack;
        case 13: return &kPhoto;
        default: return nullptr;
    }
}

}  // namespace

void addSectionList(MediaContainer& container, const HttpRequest& request, const std::vector<std::shared_ptr<LibrarySection>>& sections) {
    for (const std::shared_ptr<LibrarySection>& section : sections) {
        if (request.accessFilter && !request.accessFilter->allowsSection(request.headerMap, section->id)) continue;
        section->setAttribute("allowSync", "0");
        section->setAttribute("filters", "1");
        container.addChild(section);
    }
    container.setAttribute("title1", "Vorn Library");
}

bool addSectionDirectories(const LibrarySection& section, MediaContainer& container) {
    const std::vector<BrowseRow>* rows = browseRowsFor(section.section_type);
    if (!rows) return false;
    for (const BrowseRow& row : *rows) {
        std::string title = row.title;
        if (section.section_type == 1 && std::string(row.key) == "all") title += section.name;
        auto entry = std::make_shared<Directory>(row.key, title, row.secondary);
        if (row.prompt) {
            std::string prompt = row.prompt;
            if (section.section_type == 1) prompt += section.name;
            entry->setAttribute("search", "1");
            entry->setAttribute("prompt", prompt);
        }
        container.addChild(entry);
    }
    container.setAttribute("content", "secondary");
    return true;
}

void addSectionFilters(MediaContainer& container, const LibrarySection& section, const HttpRequest& request) {
    const std::string baseKey = "/library/sections/" + std::to_string(section.id) + "/";
    const std::vector<FilterRow>* rows = filterRowsFor(request.getIntParameter("type", section.section_type));
    if (!rows) return;
    Conditions conditions;
    conditions.advanced = request.getBoolParameter("includeAdvanced", false);
    conditions.labels = request.accountId == 1 && Preferences::instance()->getBool("VornOnlineHome");
    conditions.musicAgent = section.agent == kMusicAgent;
    for (const FilterRow& row : *rows) {
        if (!offered(row.offer, conditions)) continue;
        container.addChild(
            makeFilterDirectory(baseKey, row.filter, translate(row.title, request.locale), row.filterType, row.offer == Offer::Advanced));
    }
}

void addSectionSorts(MediaContainer& container, const LibrarySection& section, HttpRequest& request) {
    const std::vector<SortRow>* rows = sortRowsFor(request.getIntParameter("type", section.section_type));
    if (!rows) return;
    Conditions conditions;
    conditions.musicAgent = section.agent == kMusicAgent;
    // One client release orders episodes by a single key only.
    conditions.pinnedClient = request.clientPlatformName() == "iOS" && request.getClientVersion() == "3.5.1";
    for (const SortRow& row : *rows) {
        if (!offered(row.offer, conditions)) continue;
        container.addChild(
            std::make_shared<SortDirectory>(translate(row.title, request.locale), row.key, row.ascending, row.isDefault, row.descKey));
    }
}

void addExtrasSorts(MediaContainer& container, const HttpRequest& request) {
    container.addChild(std::make_shared<SortDirectory>(translate("Date Added", request.locale), "extra.addedAt", false, true, ""));
    container.addChild(std::make_shared<SortDirectory>(translate("Name", request.locale), "extra.titleSort", true, false, ""));
}

}  // namespace vorn::server
