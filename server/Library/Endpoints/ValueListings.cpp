#include "server/Library/Endpoints/ValueListings.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/base/Clock.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// How many tags the "top" value of a tag field lists.
constexpr int kTopTagCount = 25;

LibraryRequest listingRequestOf(const HttpRequest& request) {
    LibraryRequest listing;
    listing.parameters = request.parameters;
    listing.accountID = request.requestAccountID();
    return listing;
}

// Appends the items of searchType that meet the value's condition and the request's own filter
// (its query built for queryType); queryOrder: in the order the request asks for.
void appendItems(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int queryType,
                 int searchType, SqlFragment condition, bool queryOrder) {
    // A filter the client wrote wrongly is a bad request, as in the section's other listings.
    const auto emitter = sectionQueryFor(db, request, section, queryType);
    const SqlFragment where = emitter ? emitter->getWhere() : SqlFragment();
    // The finder joins the media and the ancestors, and for an order the children too.
    requireJoined(where.text(), {"media_items", "media_parts", "parents", "grandparents"});
    if (queryOrder && emitter)
        requireJoined(emitter->getOrderBy(), {"media_items", "media_parts", "parents", "grandparents", "children", "grandchildren"});
    if (!where.empty()) {
        condition += " and (";
        condition += where;
        condition += ")";
    }
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findBySectionAndType(db, items, section.id, searchType, condition, queryOrder && emitter ? emitter->getOrderBy() : "",
                                       request.requestAccountID());
    for (auto& item : items) container.addChild(item);
}

int wholeNumber(const std::string& text) {
    int value = 0;
    if (!tryParseInt32(text, value)) throw std::invalid_argument("'" + text + "' is not an integer");
    return value;
}

bool isTagListingField(const std::string& field) {
    static const char* const kFields[] = {"director", "genre",    "actor",    "collection", "country", "make",
                                          "model",    "aperture", "exposure", "iso",        "lens",    "mood"};
    for (const char* known : kFields)
        if (field == known) return true;
    return false;
}

void listPopularTags(Database& db, MediaContainer& container, const LibrarySection& section, const std::string& field, int accountID) {
    const int tagType = MetadataItem::tagTypeForField(MetadataItem::fieldIndexForName(field));
    std::vector<std::shared_ptr<Tag>> tags;
    findPopularUnwatchedTags(db, section, tagType, accountID, kTopTagCount, tags);
    for (auto& tag : tags) {
        tag->setAttribute("key", "/library/sections/" + std::to_string(section.id) + "/all?" + field + "=" + std::to_string(tag->id));
        container.addChild(tag);
    }
}

}  // namespace

void findPopularUnwatchedTags(Database& db, const LibrarySection& section, int tagType, int accountID, int limit,
                              std::vector<std::shared_ptr<Tag>>& out) {
    // A restricted account is offered the tags of what it may see, counted over those items: a
    // tag only hidden items carry would open an empty list.
    const auto visible = LibrarySection::queryForType(db, section.section_type, accountID, -1);
    Tag::findPopular(db, tagType, section.id, out, true, limit, accountID,
                     MetadataItem::chosenByListing(accountID, section.section_type, visible->getWhere()));
}

// Music sections file their years under the albums.
int yearListingType(const LibrarySection& section) { return section.section_type == 8 ? 9 : section.section_type; }

void addItemsByYear(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int year) {
    SqlFragment condition("metadata_items.year=");
    condition.bind(int64_t{year});
    const int type = yearListingType(section);
    appendItems(db, container, request, section, -1, type, condition, false);
    if (type == 9) {
        container.setAttribute("mixedParents", "1");
        container.setAttribute("viewGroup", "albums");
    }
}

void addItemsByDecade(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int decade) {
    SqlFragment condition("metadata_items.year>=");
    condition.bind(int64_t{decade});
    condition += " and metadata_items.year<=";
    condition.bind(int64_t{decade} + 9);
    const int type = yearListingType(section);
    appendItems(db, container, request, section, -1, type, condition, false);
    if (type == 9) {
        container.setAttribute("mixedParents", "1");
        container.setAttribute("viewGroup", "album");
    }
}

void addItemsByContentRating(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                             const std::string& rating) {
    std::string text;
    if (!urlDecode(rating, text, false)) text = rating;
    SqlFragment condition("(metadata_items.content_rating=");
    condition.bind(text);
    // Items the agents left without a rating are listed under "None".
    if (text == "None") condition += " or length(metadata_items.content_rating)=0 or metadata_items.content_rating is null";
    condition += ")";
    appendItems(db, container, request, section, -1, section.section_type, condition, false);
}

void addItemsByResolution(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                          const std::string& label) {
    struct Band {
        const char* label;
        const char* condition;
    };
    static const Band kBands[] = {
        {"sd", "media_items.width<=680"},
        {"480", "media_items.width>680 and media_items.width<=860 and media_items.height<=480"},
        {"576", "media_items.width>680 and media_items.width<=1100 and media_items.height>480 and media_items.height<=580"},
        {"720", "media_items.width>860 and media_items.width<=1280"},
        {"1080", "media_items.width>1280 and media_items.width<=1920"},
        {"2k", "media_items.width>1920 and media_items.width<=2048"},
        {"4k", "media_items.width>2048 and media_items.width<=3840"},
        {"8k", "media_items.width>7680"},
    };
    std::string condition = "media_items.width>0";
    for (const Band& band : kBands)
        if (label == band.label) condition = band.condition;
    appendItems(db, container, request, section, -1, 1, SqlFragment("(" + condition + ")"), false);
}

void addItemsByRating(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int stars,
                      bool userRating) {
    const std::string column = userRating ? "metadata_item_settings.rating" : "metadata_items.rating";
    SqlFragment condition;
    if (stars < 1) {
        // An account takes its rating back by giving no stars, which is stored as a rating of 0:
        // the item is unrated again, and no star list holds it.
        condition += userRating ? "(" + column + " is null or " + column + " < 1)" : column + " is null";
    } else {
        const int64_t even = stars - stars % 2;
        condition += "(" + column + " >= ";
        condition.bind(even - 1);
        condition += " and " + column + " < ";
        condition.bind(even + 1);
        condition += ")";
    }
    appendItems(db, container, request, section, -1, section.section_type, condition, false);
}

void addItemsByTag(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int tagId) {
    SqlFragment condition("metadata_items.id in (select taggings.metadata_item_id from taggings where taggings.tag_id=");
    condition.bind(int64_t{tagId});
    condition += ")";
    appendItems(db, container, request, section, section.section_type, -1, condition, true);
}

void addItemsByFirstCharacter(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                              const std::string& character) {
    const auto query = sectionQueryFor(db, request, section, -1);
    requireJoined(query->getWhere().text(), {"media_items", "media_parts", "parents", "grandparents"});
    requireJoined(query->getOrderBy(), {"media_items", "media_parts", "parents", "grandparents", "children", "grandchildren"});
    LibraryRequest listing = listingRequestOf(request);
    try {
        section.getItemsByFirstCharacter(db, listing, container, character == "#" ? "%23" : character);
    } catch (const std::runtime_error& error) {
        rethrowAsBadRequest(error);
    }
}

void listSectionValue(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                      const std::string& field, const std::string& value) {
    if (isTagListingField(field)) {
        if (value == "top") {
            listPopularTags(db, container, section, field, request.requestAccountID());
        } else if (auto tag = Tag::find(db, wholeNumber(value))) {
            addItemsByTag(db, container, request, section, tag->id);
            container.setAttribute("title2", tag->tag);
        }
    } else if (field == "year") {
        addItemsByYear(db, container, request, section, wholeNumber(value));
        container.setAttribute("title2", value);
    } else if (field == "decade") {
        addItemsByDecade(db, container, request, section, wholeNumber(value));
        container.setAttribute("title2", value);
    } else if (field == "contentRating") {
        addItemsByContentRating(db, container, request, section, value);
        std::string text;
        container.setAttribute("title2", "Rated " + (urlDecode(value, text, false) ? text : value));
    } else if (field == "resolution") {
        addItemsByResolution(db, container, request, section, value);
        container.setAttribute("title2", value);
    } else if (field == "rating" || field == "userRating") {
        addItemsByRating(db, container, request, section, wholeNumber(value), field == "userRating");
        container.setAttribute("title2", value + " Star");
    } else if (field == "firstCharacter") {
        addItemsByFirstCharacter(db, container, request, section, value);
        std::string text;
        container.setAttribute("title2", "Start with '" + (urlDecode(value, text, false) ? text : value) + "'");
    }
    std::shared_ptr<MetadataItem> parent, grandparent;
    setListingAttributes(db, request, container, section, -1, parent, grandparent);
    setLibrarySectionAttributes(container, section.id, section.uuid, section.name);
}

std::shared_ptr<MetadataItem> findItemOfPart(Database& db, const std::shared_ptr<MediaPart>& part) {
    if (!part) return nullptr;
    const std::shared_ptr<MediaItem> media = MediaItem::Find(db, part->media_item_id);
    return media ? MetadataItem::find(db, media->metadata_item_id) : nullptr;
}

bool needsLocalMediaRefresh(const HttpRequest& request, const MetadataItem& item) {
    const int type = item.metadata_type;
    if (type != 1 && type != 4 && type != 10 && type != 12 && type != 13) return false;
    // The instant itself: read back from its wall time, the hour the clocks go back would put now
    // an hour early, and a folder changed a moment ago in the future.
    const long long now = std::chrono::system_clock::to_time_t(platform::dispatch::Clock::shared()->now());
    const long long refreshed = localSecondsSinceEpoch(item.refreshed_at);
    std::string folder;
    const int64_t changed = item.getLatestDirectoryChangeTime(folder);
    if (changed > now) {
        logMessage(LOG_LEVEL_WARN, "Directory change time at: (%s) is in the future: (%s)", folder.c_str(),
                   std::to_string(changed).c_str());
        return false;
    }
    if ((type == 1 || type == 4) && request.getStringParameter("skipRefresh", "") != "1" && refreshed < changed) {
        logMessage(LOG_LEVEL_DEBUG,
                   "Last refresh (%s) appears to be older than directory change time (%s), need to refresh local media agent.",
                   formatDateTime(item.refreshed_at, true).c_str(), std::to_string(changed).c_str());
        return true;
    }
    return false;
}

}  // namespace vorn::server
