/*
 * Writes an object as one childless element: its name, the attribute map, then whatever
 * serializeContent adds. Values must already be formatted when they reach writeAttribute, since
 * quoting and escaping happen in formatString.
 */
#include "server/serialization/Serializable.h"

#include <sqlite3.h>

#include <sstream>

#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

void Serializable::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    formatter->openElement(elementName());
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
    serializeContent(formatter);
    formatter->closeEmptyElement();
}

void Serializable::writeFieldAttribute(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name,
                                       const std::string& formattedValue) {
    if (!hasAttribute(name)) formatter->writeAttribute(name, formattedValue);
}

std::shared_ptr<MediaObject> MediaObject::createFromRow(sqlite3_stmt* statement) {
    // A null statement or an SQL NULL gives empty text.
    const unsigned char* value = statement ? sqlite3_column_text(statement, 0) : nullptr;
    return std::make_shared<MediaObject>(value ? reinterpret_cast<const char*>(value) : "");
}

// Compares bytes, so upper case sorts before lower case; neither pointer may be null.
bool sortKeyLess(const std::shared_ptr<MediaObject>& a, const std::shared_ptr<MediaObject>& b) { return a->getSortKey() < b->getSortKey(); }

std::string serializeToString(const std::shared_ptr<Serializable>& object, int format) {
    // The formatter keeps references to the request and the stream, so both must outlive it.
    SerializationRequest request;
    std::ostringstream out;
    auto formatter = createFormatter(out, format, request);
    // An unknown format or a null object gives an empty string.
    if (!formatter || !object) return "";
    object->serialize(formatter);
    return out.str();
}

}  // namespace vorn::server
