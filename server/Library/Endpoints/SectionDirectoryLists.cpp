// The "by" lists of a section: one Directory per distinct value among the items the request's
// filters select, each keyed to the value listing that opens it.
#include <string>
#include <vector>

#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/Endpoints/ValueListings.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/serialization/Directory.h"

namespace vorn::server {

namespace {

struct TagListRow {
    const char* name;
    int tagType;
    const char* title;
};

const TagListRow* tagListFor(const std::string& subsection) {
    static const TagListRow kRows[] = {
        {"genre", 1, "By Genre"},
        {"collection", 2, "By Collection"},
        {"director", 4, "By Director"},
        {"writer", 5, "By Writer"},
        {"actor", 6, "By Starring Actor"},
        {"country", 8, "By Country"},
        {"make", 200, "By Camera Make"},
        {"model", 201, "By Camera Model"},
        {"aperture", 202, "By Aperture"},
        {"mood", 300, "By Mood"},
        {"exposure", 203, "By Shutter Speed"},
        {"iso", 204, "By ISO"},
        {"lens", 205, "By Lens"},
        {"label", 11, "By Label"},
    };
    for (const TagListRow& row : kRows)
        if (subsection == row.name) return &row;
    return nullptr;
}

std::string spacesEncoded(const std::string& url) {
    std::string out;
    for (char c : url) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// The items of the client's view, whose values a list collects: its filter may test watch state,
// the media or relatives, which the value statements do not join.
SqlFragment itemsOfView(Database& db, const HttpRequest& request, const LibrarySection& section, int type) {
    const auto query = sectionQueryFor(db, request, section, type);
    return chosenItems(*query, listingTypeOf(request, type == -1 ? section.section_type : type), request.requestAccountID());
}

void addEntry(MediaContainer& container, const std::string& key, const std::string& title) {
    container.addChild(std::make_shared<Directory>(key, title, false));
}

void addTagDirectories(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, int tagType) {
    // Moods belong to tracks and albums alike, so an album browser sees them all.
    if (tagType == 300 && request.getIntParameter("type", -1) == 9) request.parameters.erase("type");
    if (tagType == 1 && request.parameters.count("type") == 0) request.parameters["type"] = std::to_string(section.section_type);
    std::vector<std::shared_ptr<Tag>> tags;
    if (tagType == 11) {
        Tag::findByType(db, tagType, tags);
    } else {
        // Only the leading actors of an item stand for it.
        section.getTagsOfType(db, tagType, tags, tagType == 6 ? 2 : -1, itemsOfView(db, request, section, -1));
    }
    for (const auto& tag : tags) {
        auto entry = std::make_shared<Directory>(std::to_string(tag->id), tag->tag, false);
        if (!tag->user_thumb_url.empty())
            entry->setAttribute("thumb", spacesEncoded(tag->user_thumb_url));
        else if (tagType == 6)
            entry->setAttribute("thumb", "/:/resources/actor-icon.png?t=" + std::to_string(localSecondsSinceEpoch(tag->updated_at)));
        if (tagType == 1) entry->type = "genre";
        container.addChild(entry);
    }
}

std::string resolutionTitle(const std::string& value) {
    int number = 0;
    if (tryParseInt32(value, number)) return value + "p";
    std::string upper = value;
    for (char& c : upper) c = upperAscii(c);
    return upper;
}

}  // namespace

bool addValueDirectories(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                         const std::string& subsection) {
    if (const TagListRow* row = tagListFor(subsection)) {
        addTagDirectories(db, request, container, section, row->tagType);
        container.setAttribute("title2", row->title);
        return true;
    }
    if (subsection == "rating" || subsection == "userRating") {
        static const std::pair<const char*, const char*> kRatings[] = {{"10", "5 stars"}, {"8", "4 stars"}, {"6", "3 stars"},
                                                                       {"4", "2 stars"},  {"2", "1 star"},  {"-1", "Not rated"}};
        for (const auto& [key, title] : kRatings) addEntry(container, key, title);
        container.setAttribute("title2", "By Rating");
        return true;
    }
    if (subsection == "year" || subsection == "decade") {
        // Only the years of the items an entry opens onto: a photo album or an episode has a
        // year of its own, and an entry for it alone would open an empty listing. A client that
        // names another level than the section's own (the episodes of a show section) filters
        // that level by year, so it is offered that level's years.
        const int named = listingTypeOf(request, section.section_type);
        SqlFragment chosen("metadata_items.metadata_type=");
        chosen.bind(int64_t{named == section.section_type ? yearListingType(section) : named});
        if (const SqlFragment ofView = itemsOfView(db, request, section, -1); !ofView.empty()) chosen += " and " + ofView;
        std::vector<int> values;
        const bool decades = subsection == "decade";
        if (decades)
            section.getDecades(db, request.accountId, values, chosen);
        else
            section.getYears(db, request.accountId, values, chosen);
        for (int value : values) addEntry(container, std::to_string(value), std::to_string(value) + (decades ? "s" : ""));
        container.setAttribute("title2", decades ? "By Decade" : "By Year");
        return true;
    }
    if (subsection == "studio" || subsection == "contentRating") {
        std::vector<std::string> values;
        if (subsection == "studio") {
            section.getStudios(db, request.accountId, values, itemsOfView(db, request, section, -1));
        } else {
            // Ratings belong to the shows and albums, not to their episodes and tracks.
            if (section.section_type == 8) request.parameters["type"] = "9";
            if (section.section_type == 2) request.parameters["type"] = "2";
            section.getContentRatings(db, request.accountId, values, itemsOfView(db, request, section, -1));
        }
        for (const std::string& value : values) addEntry(container, urlEncode(value), value);
        container.setAttribute("title2", subsection == "studio" ? "By Studio" : "By Content Rating");
        return true;
    }
    if (subsection == "resolution") {
        std::vector<std::string> values;
        section.getResolutions(db, request.accountId, values,
                               itemsOfView(db, request, section, MetadataItem::leafTypeFor(section.section_type)));
        for (const std::string& value : values) addEntry(container, value, resolutionTitle(value));
        container.setAttribute("title2", "By Resolution");
        return true;
    }
    if (subsection == "firstCharacter") {
        std::vector<std::pair<std::string, int>> values;
        section.getFirstCharacters(db, request.requestAccountID(), values, itemsOfView(db, request, section, -1));
        for (const auto& [character, count] : values) {
            auto entry = std::make_shared<Directory>(urlEncode(character), character, false);
            entry->setAttribute("size", std::to_string(count));
            container.addChild(entry);
        }
        container.setAttribute("title2", "By First Letter");
        return true;
    }
    return false;
}

}  // namespace vorn::server
