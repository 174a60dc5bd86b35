/*
 * Turns a list of library items into one titled row and writes it as a single element. Both
 * constructors cut the list to the requested count, remember whether anything was cut off, and
 * only then derive the hubKey, so it names just the items that stay. Serializing writes that state
 * as attributes and lets the items write themselves inside.
 */
#include "server/Library/Endpoints/Hub.h"

#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

Hub::Hub(std::string hubIdentifier, std::string type, std::string key, std::string title, MediaContainer& source, uint64_t count)
    : hubIdentifier_(std::move(hubIdentifier)), type_(std::move(type)), key_(std::move(key)), title_(std::move(title)) {
    // Decided before the resize, which would hide the difference: 7 children with a count of 6 set
    // more_ and leave six, while exactly 6 leave it false.
    more_ = count < static_cast<uint64_t>(source.children.size());
    if (more_) source.children.resize(static_cast<std::size_t>(count));
    for (const auto& child : source.children)
        if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) items_.push_back(std::move(item));
    setHubKey();
}

Hub::Hub(std::string hubIdentifier, std::string type, std::string key, std::string title,
         const std::vector<std::shared_ptr<MetadataItem>>& items, uint64_t count)
    : hubIdentifier_(std::move(hubIdentifier)), type_(std::move(type)), key_(std::move(key)), title_(std::move(title)), items_(items) {
    more_ = count < static_cast<uint64_t>(items_.size());
    if (more_) items_.resize(static_cast<std::size_t>(count));
    setHubKey();
}

void Hub::setHubKey() {
    std::string ids;
    // Items 12 and 15 give "/library/metadata/12,15"; a row without items leaves the bare prefix.
    for (const auto& item : items_) {
        if (!ids.empty()) ids += ",";
        ids += std::to_string(item->id);
    }
    setAttribute("hubKey", "/library/metadata/" + ids);
}

void Hub::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    formatter->openElement(elementName());
    // Holds hubKey and whatever a builder set on the hub, such as upNext. Attributes go out before
    // beginChildren because an XML element takes none once its content has begun.
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
    serializeContent(formatter);
    formatter->beginChildren();
    for (const auto& item : items_) item->serialize(formatter);
    formatter->closeElement(elementName());
}

void Hub::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    // A row with no longer list behind it, such as Up Next, is built with an empty key and gets no
    // key attribute.
    if (!key_.empty()) writeFieldAttribute(formatter, "key", formatter->formatString(key_));
    writeFieldAttribute(formatter, "type", formatter->formatString(type_));
    writeFieldAttribute(formatter, "hubIdentifier", formatter->formatString(hubIdentifier_));
    writeFieldAttribute(formatter, "size", formatter->formatInt(static_cast<int32_t>(items_.size())));
    writeFieldAttribute(formatter, "title", formatter->formatString(title_));
    writeFieldAttribute(formatter, "more", formatter->formatBool(more_));
}

}  // namespace vorn::server
