#include "server/Library/CinemaTrailers.h"

#include <map>
#include <random>
#include <vector>

#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelSettings.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

namespace {

constexpr int kGenreTagType = 1;

std::string joinTexts(const std::vector<std::string>& texts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? separator : "") + texts[i];
    return joined;
}

// The whole text as a number, else -1.
int wholeNumber(const std::string& text) {
    int value = -1;
    return tryParseInt32(text, value) ? value : -1;
}

}  // namespace

std::set<std::string> MetadataRelation::allowedContentRatings(const std::string& rating) {
    static const std::map<std::string, std::set<std::string>> kTable = {
        {"G", {"G"}},
        {"PG", {"PG", "G"}},
        {"PG-13", {"PG-13", "PG", "G"}},
        {"R", {"NC-17", "R", "PG-13", "NR", ""}},
        {"NC-17", {"NC-17", "R", "PG-13", "NR", ""}},
        {"NR", {"PG", "PG-13", "G"}},
        {"", {"PG", "PG-13", "G"}},
    };
    auto found = kTable.find(rating);
    if (found != kTable.end()) return found->second;
    std::set<std::string> allowed = kTable.at("");
    allowed.insert(rating);
    return allowed;
}

int MetadataRelation::prerollItemId(const std::string& link) {
    static const std::string kEncoded = "metadata%2F";
    const std::size_t encoded = link.rfind(kEncoded);
    if (link.size() >= 11 && encoded != std::string::npos) {
        const int id = wholeNumber(link.substr(encoded + kEncoded.size()));
        if (id != -1) return id;
    }
    const std::size_t slash = link.rfind('/');
    return slash == std::string::npos ? -1 : wholeNumber(link.substr(slash + 1));
}

void MetadataRelation::addCinemaTrailers(Database& db, MediaContainer& container, const LibraryRequest& request, const MetadataItem& film,
                                         unsigned count) {
    Preferences& preferences = *Preferences::instance();
    const bool unwatched = preferences.getInt("CinemaTrailersType") == 1;
    const bool fromLibrary = preferences.getBool("CinemaTrailersFromLibrary");
    const bool fromTheater = preferences.getBool("CinemaTrailersFromTheater");
    const bool fromBluRay = preferences.getBool("CinemaTrailersFromBluRay");
    const int preroll = prerollItemId(preferences.getString("CinemaTrailersPrerollID"));

    const auto section = LibrarySection::find(db, film.library_section_id);
    if (!section) return;
    const std::set<std::string> allowed = allowedContentRatings(film.content_rating);
    std::set<std::string> usedGuids{film.guid};
    logMessage(
        LOG_LEVEL_DEBUG,
        "Extras: Looking for extras for item %s with unwatched: %d fromLibrary: %d fromTheater: %d fromBluray: %d and prerollID: %d.",
        loggableRequestText(film.guid).c_str(), unwatched, fromLibrary, fromTheater, fromBluRay, preroll);
    const std::vector<std::string> ratings(allowed.begin(), allowed.end());
    // Ratings, genres and titles are media files' tags or clients' edits, as they came: these lines
    // take them escaped.
    logMessage(LOG_LEVEL_DEBUG, "Extras: Using allowable content ratings: %s.", loggableRequestText(joinTexts(ratings, ", ")).c_str());

    std::vector<std::shared_ptr<MetadataItem>> candidates;
    if (fromLibrary) {
        // The query reads a copy: the caller's request stays as it came, whatever happens.
        LibraryRequest query;
        query.accountID = request.accountID;
        // Only trailers: a film's featurettes, interviews or music videos do not belong before
        // another film.
        query.parameters["extraType"] = "1";
        query.parameters["id!"] = std::to_string(film.id);
        if (unwatched) query.parameters["unwatched"] = "1";
        query.parameters["extra.index"] = "1";
        query.parameters["extra.sort"] = "random";
        query.parameters["extra.limit"] = std::to_string(count);
        // An unrated film stores an empty rating or none at all, and a listing's rating filter
        // matches neither, so the allowed ratings are compared here.
        SqlFragment rated("coalesce(metadata_items.content_rating,'') in (");
        for (std::size_t i = 0; i < ratings.size(); ++i) {
            if (i) rated += ",";
            rated.bind(ratings[i]);
        }
        rated += ")";
        std::vector<std::string> genreIds, genreNames;
        auto genres = film.tags.find(kGenreTagType);
        if (genres != film.tags.end()) {
            for (const auto& genre : genres->second) {
                if (genreIds.size() == 2) break;
                genreIds.push_back(std::to_string(genre->id));
                genreNames.push_back(genre->tag);
            }
        }
        query.parameters["genre"] = joinTexts(genreIds, ",");
        logMessage(LOG_LEVEL_DEBUG, "Extras: Using genres: %s.", loggableRequestText(joinTexts(genreNames, ", ")).c_str());
        MediaContainer found;
        // A film without genres still gets trailers, from the query without them.
        if (!genreIds.empty()) MetadataRelation::findExtras(db, found, query, *section, rated);
        if (found.children.size() < count) {
            query.parameters.erase("genre");
            MetadataRelation::findExtras(db, found, query, *section, rated);
        }
        logMessage(LOG_LEVEL_DEBUG, "Extras: Found %zu extras from library.", found.children.size());
        for (const auto& child : found.children)
            if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) candidates.push_back(item);
    }

    // Of the three sources only the library supplies trailers; the others are tried in turn
    // and give nothing. A pass that adds nothing ends the filling.
    thread_local std::mt19937 chance{std::random_device{}()};
    int source = static_cast<int>(chance() % 3);
    std::vector<std::shared_ptr<MetadataItem>> chosen;
    while (chosen.size() < count) {
        bool added = false;
        for (int attempt = 0; attempt < 3; ++attempt, source = (source + 1) % 3) {
            logMessage(LOG_LEVEL_DEBUG, "Extras: Attempting to add extra from source %d.", source);
            if (source != 0 || !fromLibrary) continue;
            // A repeat (the second query finds the first one's trailers again) is passed over
            // rather than ending the filling.
            std::shared_ptr<MetadataItem> candidate;
            while (!candidate && !candidates.empty()) {
                if (usedGuids.insert(candidates.back()->guid).second) candidate = candidates.back();
                candidates.pop_back();
            }
            if (!candidate) continue;
            logMessage(LOG_LEVEL_DEBUG, "Extras: Adding library extra: %s.", candidate->loggableTitle().c_str());
            chosen.push_back(candidate);
            added = true;
        }
        if (!added) break;
    }
    if (chosen.size() > count) chosen.resize(count);
    for (const auto& item : chosen) container.addChild(item);
    if (preroll != -1) {
        if (auto item = MetadataItem::find(db, preroll)) container.addChild(item);
    }
}

}  // namespace vorn::server
