/*
 * Builds photo entries from database rows and writes them out as attributes. createFromRow reads
 * the columns of the statement's current row and hands them to fromRow, which derives the key, the
 * file path and the thumbnail path; serializeContent writes the fields except the file path.
 */
#include "server/Library/PhotoItem.h"

#include <sqlite3.h>

#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

// "file:///a/b.jpg" and "http://host/a/b.jpg" give "/a/b.jpg"; a plain path stays as it is.
std::string pathWithoutSchemeAndHost(const std::string& path) {
    const auto scheme = path.find("://");
    if (scheme == std::string::npos) return path;
    const auto slash = path.find('/', scheme + 3);
    return slash == std::string::npos ? std::string() : path.substr(slash);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* value = sqlite3_column_text(statement, column);
    // SQLite gives a null pointer for an SQL NULL, from which a std::string must not be built.
    return value ? reinterpret_cast<const char*>(value) : std::string();
}

}  // namespace

PhotoItem::PhotoItem(const std::string& key) { this->key = key; }

void PhotoItem::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    // Looked up with find, so writing a photo without a thumb adds no entry to attributes.
    auto thumb = attributes.find("thumb");
    writeFieldAttribute(formatter, "key", formatter->formatString(key));
    writeFieldAttribute(formatter, "thumb", formatter->formatString(thumb == attributes.end() ? std::string() : thumb->second));
    writeFieldAttribute(formatter, "label", formatter->formatString(title));
    writeFieldAttribute(formatter, "title", formatter->formatString(title));
    writeFieldAttribute(formatter, "mediaType", formatter->formatString(mediaType));
    writeFieldAttribute(formatter, "summary", formatter->formatString(summary));
    writeFieldAttribute(formatter, "rating", formatter->formatInt(rating));
    writeFieldAttribute(formatter, "addDate", formatter->formatInt(addDate));
    writeFieldAttribute(formatter, "modDate", formatter->formatInt(modDate));
    writeFieldAttribute(formatter, "metaModDate", formatter->formatInt(metaModDate));
}

std::shared_ptr<PhotoItem> PhotoItem::fromRow(int id, const std::string& mediaType, const std::string& title, const std::string& summary,
                                              int rating, int addDate, int modDate, int metaModDate, const std::string& path) {
    const auto dot = path.rfind('.');
    // The key is the id plus the path from its last dot on: id 12 with "/a/b.jpg" gives "12.jpg";
    // without a dot it is "12".
    auto photo = std::make_shared<PhotoItem>(std::to_string(id) + (dot == std::string::npos ? std::string() : path.substr(dot)));
    photo->text = pathWithoutSchemeAndHost(path);
    photo->attributes["thumb"] = "/photos/iPhoto/thumbs/" + photo->key;
    photo->title = title;
    photo->mediaType = mediaType;
    photo->summary = summary;
    photo->rating = rating;
    photo->addDate = addDate;
    photo->modDate = modDate;
    photo->metaModDate = metaModDate;
    return photo;
}

std::shared_ptr<MediaObject> PhotoItem::createFromRow(sqlite3_stmt* statement) {
    // A NULL in a number column is read as 0, which replaces the field's default of -1.
    return fromRow(sqlite3_column_int(statement, 0), columnText(statement, 1), columnText(statement, 2), columnText(statement, 3),
                   sqlite3_column_int(statement, 4), sqlite3_column_int(statement, 5), sqlite3_column_int(statement, 6),
                   sqlite3_column_int(statement, 7), columnText(statement, 8));
}

}  // namespace vorn::server
