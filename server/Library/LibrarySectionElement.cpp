#include <ctime>
#include <string>
#include <vector>

#include "server/Library/LibraryRandom.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/PhotoItem.h"
#include "server/Library/SectionLocation.h"
#include "server/base/Dates.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

constexpr std::size_t kPhotoArtLimit = 100;

long long sectionUnixTime(const std::tm& time) {
    std::tm copy = time;
    copy.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&copy));
}

std::string attributeOrEmpty(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

std::tm artRowDate(const soci::row& row, std::size_t column) {
    if (row.get_indicator(column) == soci::i_null) return zeroTime();
    if (row.get_properties(column).get_data_type() == soci::dt_date) return row.get<std::tm>(column);
    return parseDateTime(row.get<std::string>(column), true);
}

std::string afterLastSlash(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The order is any listing order of the type: it may rank by the account's watch state, the
// media or the relatives, each of which an art entry may lack, so they are joined to keep it.
std::string orderJoins(const std::string& order, int accountID, bool childrenJoined) {
    auto names = [&](const char* table) { return order.find(table) != std::string::npos; };
    auto settings = [&](const std::string& alias, const std::string& of) {
        return " left join metadata_item_settings as " + alias + " on " + alias + ".guid=" + of + ".guid and " + alias +
               ".account_id=" + std::to_string(accountID) + " ";
    };
    std::string joins;
    if (names("parents.") || names("parents_settings."))
        joins += " left join metadata_items as parents on parents.id=metadata_items.parent_id ";
    if (names("grandparents.") || names("grandparents_settings."))
        joins += " left join metadata_items as grandparents on grandparents.id=parents.parent_id ";
    if (!childrenJoined && (names("children.") || names("children_settings.")))
        joins += " left join metadata_items as children on children.parent_id=metadata_items.id ";
    if (!childrenJoined && (names("grandchildren.") || names("grandchildren_settings.")))
        joins += " left join metadata_items as grandchildren on grandchildren.parent_id=children.id ";
    if (names("media_items.") || names("media_parts.") || names("media_streams."))
        joins += " left join media_items on media_items.metadata_item_id=metadata_items.id ";
    if (names("media_parts.") || names("media_streams.")) joins += " left join media_parts on media_parts.media_item_id=media_items.id ";
    if (names("media_streams.")) joins += " left join media_streams on media_streams.media_part_id=media_parts.id ";
    if (names("library_sections.")) joins += " left join library_sections on library_sections.id=metadata_items.library_section_id ";
    if (names("metadata_item_settings.")) joins += settings("metadata_item_settings", "metadata_items");
    if (namesTable(order, "parents_settings")) joins += settings("parents_settings", "parents");
    if (namesTable(order, "grandparents_settings")) joins += settings("grandparents_settings", "grandparents");
    if (namesTable(order, "children_settings")) joins += settings("children_settings", "children");
    if (names("grandchildren_settings.")) joins += settings("grandchildren_settings", "grandchildren");
    return joins;
}

}  // namespace

std::string LibrarySection::getArt() const { return attributeOrEmpty(attributes, "art"); }
std::string LibrarySection::getThumb() const { return attributeOrEmpty(attributes, "thumb"); }
std::string LibrarySection::getTheme() const { return attributeOrEmpty(attributes, "theme"); }
std::string LibrarySection::getComposite() const { return attributeOrEmpty(attributes, "composite"); }

void LibrarySection::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    formatter->openElement(elementName());
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
    serializeContent(formatter);
    formatter->beginChildren();
    Database db;
    for (const auto& location : SectionLocation::findBySection(db, id)) location->serialize(formatter);
    formatter->closeElement(elementName());
}

void LibrarySection::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "key", formatter->formatString(std::to_string(id)));
    writeFieldAttribute(formatter, "type", formatter->formatString(metadataTypeName(section_type)));
    writeFieldAttribute(formatter, "title", formatter->formatString(name));
    if (query_xml.empty()) {
        writeFieldAttribute(formatter, "agent", formatter->formatString(agent));
        writeFieldAttribute(formatter, "scanner", formatter->formatString(scanner));
        writeFieldAttribute(formatter, "language", formatter->formatString(language));
    } else {
        writeFieldAttribute(formatter, "query", formatter->formatString(query_xml));
        writeFieldAttribute(formatter, "queryType", formatter->formatInt(query_type));
    }
    writeFieldAttribute(formatter, "uuid", formatter->formatString(uuid));
    const long long updated = sectionUnixTime(updated_at);
    if (updated > 0) writeFieldAttribute(formatter, "updatedAt", formatter->formatString(std::to_string(updated)));
    const long long created = sectionUnixTime(created_at);
    if (created > 0) writeFieldAttribute(formatter, "createdAt", formatter->formatString(std::to_string(created)));
}

void LibrarySection::getArts(Database& db, MediaContainer& container, const SqlFragment& where, const std::string& orderTail, int accountID,
                             int type) const {
    // The filter is a listing's of the type: it may test the account's watch state, the media or
    // the items' relatives, which the art statements do not join. The items it holds are chosen
    // by a subquery with the joins that listing uses.
    const SqlFragment chosen = MetadataItem::chosenByListing(accountID, type, where);
    const SqlFragment condition = chosen.empty() ? SqlFragment() : " and " + chosen + " ";
    if (section_type == 13) {
        // A uniform sample of at most 100 photos, kept while the rows stream by, so that a large
        // library is never held in memory; the library's random source makes it repeatable.
        SqlFragment statement(
            "select media_parts.file, '/library/parts/' || media_parts.id, title from media_parts join media_items on "
            "media_items.id=media_parts.media_item_id join metadata_items on metadata_items.id=media_items.metadata_item_id where "
            "media_items.library_section_id=");
        statement.bind(static_cast<int64_t>(id));
        statement += " ";
        statement += condition;
        std::vector<std::shared_ptr<PhotoItem>> sample;
        uint64_t seen = 0;
        modelrows::forEachRow(db, statement, [&](const soci::row& row) {
            ++seen;
            std::size_t slot = sample.size();
            if (sample.size() == kPhotoArtLimit) {
                slot = static_cast<std::size_t>(libraryRandom(seen));
                if (slot >= kPhotoArtLimit) return;
            }
            // The key ends in the file's name, which clients fetch as an address: "%", "#", "?",
            // blanks or line ends in it would name another path or none at all.
            auto photo = std::make_shared<PhotoItem>(modelrows::cellText(row, 1) + "/" +
                                                     pathSegmentEncode(afterLastSlash(modelrows::cellText(row, 0))));
            // An item without a title (a bulk edit stores an emptied title as none) is listed
            // with an empty one rather than failing the whole list.
            photo->attributes["title"] = modelrows::cellText(row, 2);
            photo->attributes["type"] = "image";
            if (slot == sample.size())
                sample.push_back(photo);
            else
                sample[slot] = photo;
        });
        libraryShuffle(sample);
        for (auto& photo : sample) container.children.push_back(photo);
        return;
    }
    SqlFragment statement(
        "select metadata_items.id,metadata_items.title,metadata_items.user_art_url,metadata_items.added_at,metadata_items.updated_at "
        "from metadata_items ");
    if (section_type == 2 || section_type == 8)
        statement +=
            " left join metadata_items as children on children.parent_id=metadata_items.id left join metadata_items as grandchildren on "
            "grandchildren.parent_id=children.id ";
    statement += orderJoins(orderTail, accountID, section_type == 2 || section_type == 8);
    statement += "where metadata_items.metadata_type in (1,2,8) and length(metadata_items.user_art_url) > 0 ";
    statement += condition;
    // The order may rank by rows an item has several of (its versions, a show's episodes), of
    // which a grouping would keep any one.
    statement += "group by metadata_items.id" +
                 (orderTail.empty() ? std::string() : MetadataItem::orderByGreatestOfRows(orderTail) + ",metadata_items.id");
    modelrows::forEachRow(db, statement, [&](const soci::row& row) {
        const int itemId =
            row.get_properties(0).get_data_type() == soci::dt_long_long ? static_cast<int>(row.get<long long>(0)) : row.get<int>(0);
        auto photo = std::make_shared<PhotoItem>(
            timestampedImageUrl(itemId, "art", row.get<std::string>(2), artRowDate(row, 3), artRowDate(row, 4), "/library/metadata/"));
        photo->attributes["title"] = modelrows::cellText(row, 1);
        photo->attributes["type"] = "image";
        container.children.push_back(photo);
    });
}

}  // namespace vorn::server
