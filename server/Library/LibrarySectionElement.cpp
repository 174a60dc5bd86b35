#include <ctime>
#include <string>
#include <vector>

#include "server/Library/LibraryRandom.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/PhotoItem.h"
#include "server/Library/SectionLocation.h"
#include "server/base/Dates.h"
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

void LibrarySection::getArts(Database& db, MediaContainer& container, const SqlFragment& where, const std::string& orderTail) const {
    const SqlFragment condition = where.empty() ? SqlFragment() : " and " + where + " ";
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
            // An item without a title (a bulk edit stores an emptied title as none) is listed
            // with an empty one rather than failing the whole list.
            auto photo = std::make_shared<PhotoItem>(modelrows::cellText(row, 1) + "/" + afterLastSlash(modelrows::cellText(row, 0)));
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
    statement += "where metadata_items.metadata_type in (1,2,8) and length(metadata_items.user_art_url) > 0 ";
    statement += condition;
    statement += "group by metadata_items.id" + orderTail;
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
