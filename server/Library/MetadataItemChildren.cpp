// An item's whole element: its attributes, then its media, tags, attached children, locked
// fields and, on request, the lists that make a detail screen (on deck, extras, popular tracks).
#include <ctime>

#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/Library/RelatedHubs.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

namespace {

bool requestFlag(const SerializationRequest& request, const std::string& name) {
    bool value = false;
    return tryParseBool(request.parameterValue(name), value) && value;
}

bool isUnsetTm(const std::tm& date) { return date.tm_year == 0; }

struct TagChild {
    int tagType;
    const char* element;
    bool detail;
    const char* onlyWith;  // the request flag that asks for it; null: always written
};

constexpr TagChild kTagChildren[] = {
    {1, "Genre", false, nullptr},           {5, "Writer", false, nullptr},
    {4, "Director", false, nullptr},        {7, "Producer", false, nullptr},
    {8, "Country", false, nullptr},         {6, "Role", true, nullptr},
    {2, "Collection", true, nullptr},       {11, "Label", true, nullptr},
    {305, "Similar", true, nullptr},        {9, "Chapter", true, "includeChapters"},
    {10, "Review", true, "includeReviews"},
};
constexpr int kConcertTagType = 306;
constexpr int kMoodTagType = 300;
constexpr std::size_t kPopularLeavesShown = 5;

// Opens a list element under the item: the item's stored attributes, then the computed ones
// the item does not override.
void openList(const MetadataItem& item, const std::shared_ptr<SerializationFormatter>& f, const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& computed) {
    f->openElement(name);
    for (const auto& [key, value] : item.attributes) f->writeAttribute(key, f->formatString(value));
    for (const auto& [key, value] : computed)
        if (!item.hasAttribute(key)) f->writeAttribute(key, f->formatString(value));
    f->beginChildren();
}

template <typename Items>
void writeNested(const std::shared_ptr<SerializationFormatter>& f, Items& items) {
    f->setNestedList(true);
    try {
        for (auto& child : items) child->serialize(f);
    } catch (...) {
        f->setNestedList(false);
        throw;
    }
    f->setNestedList(false);
}

}  // namespace

void MetadataItem::prepareMediaForElement() {
    if (metadata_type == 13 && media.size() == 1) {
        for (const auto& [tagType, list] : tags) {
            if (list.empty()) continue;
            const std::string name = nameForField(tagType);
            if (!name.empty()) media.front()->setAttribute(name, list.front()->tag);
        }
    }
    if (metadata_type == 1 || metadata_type == 4 || metadata_type == 12) {
        for (const auto& version : media) {
            const std::string label = MediaItem::resolutionLabel(version->width, version->height);
            if (!label.empty()) version->setAttribute("videoResolution", label);
        }
    }
}

void MetadataItem::writeTagChildren(const std::shared_ptr<SerializationFormatter>& f) {
    const SerializationRequest& request = f->request();
    auto listOf = [&](int tagType) -> const std::vector<std::shared_ptr<Tag>>* {
        auto found = tags.find(tagType);
        return found == tags.end() ? nullptr : &found->second;
    };
    for (const TagChild& child : kTagChildren) {
        if (child.onlyWith && !requestFlag(request, child.onlyWith)) continue;
        if (const auto* list = listOf(child.tagType))
            for (const auto& tag : *list)
                child.detail ? tag->serializeAsDetailTag(f, child.element) : tag->serializeAsItemTag(f, child.element);
    }
    if (requestFlag(request, "includeConcerts")) {
        if (const auto* list = listOf(kConcertTagType)) {
            // Only the next concert: one that started before today's midnight is over. The
            // midnight is the local one, as the concerts' dates are: UTC's is already tomorrow
            // in an evening west of Greenwich, and tonight's concert would count as over.
            std::tm midnight = currentLocalTime();
            midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
            const std::time_t today = static_cast<std::time_t>(localSecondsSinceEpoch(midnight));
            for (const auto& tag : *list) {
                if (tag->tagging) {
                    std::tm created = tag->tagging->created_at;
                    if (std::mktime(&created) < today) continue;
                }
                tag->serializeAsDetailTag(f, "Concert");
                break;
            }
        }
    }
    if (metadata_type == 10 || metadata_type == 17)
        if (const auto* list = listOf(kMoodTagType))
            for (const auto& tag : *list) tag->serializeAsDetailTag(f, "Mood");
}

void MetadataItem::writeRequestedLists(const std::shared_ptr<SerializationFormatter>& f) {
    const SerializationRequest& request = f->request();
    const int accountID = request.requestAccountID();
    if (metadata_type == 2 && requestFlag(request, "includeOnDeck")) {
        std::shared_ptr<MetadataItem> episode;
        {
            Database db;
            episode = findOnDeckEpisode(db, accountID, id);
        }
        if (episode) {
            f->openElement("OnDeck");
            f->beginChildren();
            episode->serialize(f);
            f->closeElement("OnDeck");
        }
    }
    if (requestFlag(request, "includeExtras") && !extra_data.has("ex", "extraType")) {
        std::vector<std::shared_ptr<MetadataItem>> extras;
        {
            Database db;
            MetadataRelation::findRelated(db, id, extras, -1, accountID);
        }
        openList(*this, f, "Extras", {{"size", std::to_string(extras.size())}});
        writeNested(f, extras);
        f->closeElement("Extras");
    }
    if (requestFlag(request, "includeRelated") && (metadata_type == 1 || metadata_type == 2 || metadata_type == 8)) {
        MediaContainer hubs;
        addRelatedHubs(*this, request, hubs);
        f->openElement("Related");
        f->beginChildren();
        writeNested(f, hubs.children);
        f->closeElement("Related");
    }
    if (metadata_type == 8 && tryParseInt(request.parameterValue("includePopularLeaves"), 0) == 1) writePopularLeaves(f, accountID);
}

void MetadataItem::writePopularLeaves(const std::shared_ptr<SerializationFormatter>& f, int accountID) {
    LibraryRequest popular;
    popular.accountID = accountID;
    popular.parameters = {{"type", "10"},        {"artist.id", std::to_string(id)},
                          {"ratingCount>", "1"}, {"sort", "ratingCount:desc"},
                          {"group", "title"},    {"limit", "20"}};
    auto tracks = std::make_shared<MediaContainer>();
    int sectionID = -1;
    {
        Database db;
        auto section = LibrarySection::find(db, library_section_id);
        if (!section) return;
        sectionID = section->id;
        auto query = section->queryForRequest(db, popular, 0, 10);
        if (!query) return;
        findByQuery(db, *tracks, 10, query->getWhere(), query->getOrderBy(), accountID, false, query->getLimit(), query->getGroupBy());
    }
    std::vector<std::shared_ptr<Serializable>> shown;
    for (const auto& track : tracks->children) {
        if (shown.size() == kPopularLeavesShown) break;
        shown.push_back(track);
    }
    popular.parameters["limit"] = "100";
    const std::string key = "/library/sections/" + std::to_string(sectionID) + "/all?" + buildQueryString(popular.parameters);
    openList(*this, f, "PopularLeaves", {{"size", std::to_string(shown.size())}, {"key", key}});
    writeNested(f, shown);
    f->closeElement("PopularLeaves");
}

void MetadataItem::serialize(const std::shared_ptr<SerializationFormatter>& f) {
    ensureFieldTable();
    const std::string name = elementName();
    f->openElement(name);
    for (const auto& [key, value] : attributes) f->writeAttribute(key, f->formatString(value));
    serializeContent(f);
    extra_data.writeAttributes(f, true);
    f->beginChildren();

    prepareMediaForElement();
    for (const auto& version : media)
        if (isUnsetTm(version->deleted_at)) version->serialize(f);
    for (const auto& version : media)
        if (!isUnsetTm(version->deleted_at)) version->serialize(f);
    writeTagChildren(f);
    for (const auto& child : extraChildren) child->serialize(f);

    if (userFieldsState != UserFieldsNotDecoded) {
        for (const auto& [field, locked] : lockedFields) {
            const std::string fieldName = nameForField(field);
            if (!locked || fieldName.empty()) continue;
            f->openElement("Field");
            if (!hasAttribute("name")) f->writeAttribute("name", f->formatString(fieldName));
            if (!hasAttribute("locked")) f->writeAttribute("locked", f->formatString("1"));
            f->closeEmptyElement();
        }
    }
    if (!f->nestedList()) writeRequestedLists(f);
    f->closeElement(name);
}

}  // namespace vorn::server
