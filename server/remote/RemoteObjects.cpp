/*
 * Turns XML elements into a tree of objects and writes that tree back through a formatter. Each
 * constructor copies the element's attributes into the property map and builds its child objects
 * from the child elements, so creating an item creates its media, parts and streams as well.
 * Readers then go through getProperty, which the other getters build on, while serialize walks the
 * same tree downwards through virtual calls. The type passed to an item's constructor is the kind
 * of value getItemType works out from the container and the element.
 */
#include "server/remote/RemoteObjects.h"

#include <exception>

#include "server/base/RequestText.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/XmlDocument.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

bool PropertyContainer::getProperty(const std::string& name, std::string& value) const {
    auto found = properties_.find(name);
    if (found == properties_.end() || found->second.empty()) {
        // A miss clears value, so a variable reused for several lookups never keeps the text of an
        // earlier one.
        value.clear();
        return false;
    }
    value = found->second;
    return true;
}

bool PropertyContainer::getEitherProperty(const std::string& first, const std::string& second, std::string& value) const {
    // An empty first property also falls through to the second; if both miss, value is empty.
    return getProperty(first, value) || getProperty(second, value);
}

std::string PropertyContainer::getPropertyOr(const std::string& name, const std::string& fallback) const {
    std::string value;
    return getProperty(name, value) ? value : fallback;
}

bool PropertyContainer::getIntProperty(const std::string& name, int& value) const {
    value = 0;
    std::string text;
    if (!getProperty(name, text)) return false;
    try {
        // When the parse throws, this assignment does not happen and value keeps the 0 set at the
        // top.
        value = preferenceParseInt(text);
        return true;
    } catch (const std::exception&) {
        // The value is another server's text, as its answer gave it.
        logMessage(LOG_LEVEL_ERROR, "%s - invalid %s value: %s", "get", name.c_str(), loggableRequestText(text).c_str());
        return false;
    }
}

// Missing, empty, malformed and "0" all give false; "1" and "-1" give true. A malformed text is
// also logged by getIntProperty.
bool PropertyContainer::getBoolProperty(const std::string& name) const {
    int value = 0;
    return getIntProperty(name, value) && value != 0;
}

void PropertyContainer::mergeMissingProperties(const std::map<std::string, std::string>& other) {
    // insert keeps the value of a name already present.
    properties_.insert(other.begin(), other.end());
}

void PropertyContainer::setPropertiesFrom(const XmlNode& element) {
    // Replaces properties of the same name and leaves the others, so it can be applied to an
    // object that already has some.
    for (auto& [name, value] : xmlAttributes(element)) properties_[name] = value;
}

void VornObject::writeProperties(const std::shared_ptr<SerializationFormatter>& formatter) {
    for (const auto& [name, value] : properties()) formatter->writeAttribute(name, formatter->formatString(value));
}

void VornObject::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    formatter->openElement(elementName());
    writeProperties(formatter);
    formatter->closeEmptyElement();
}

namespace {

// Open, properties, the given children, close by name: the form of every object with a list.
template <typename List>
void serializeWithChildren(VornObject& object, const std::shared_ptr<SerializationFormatter>& formatter, const List& first,
                           const std::vector<std::shared_ptr<VornObject>>* second = nullptr) {
    formatter->openElement(object.elementName());
    // Goes through the public properties() because writeProperties is protected and out of reach
    // for a free function. Attributes have to be written before beginChildren, as they belong to
    // the opening tag.
    for (const auto& [name, value] : object.properties()) formatter->writeAttribute(name, formatter->formatString(value));
    formatter->beginChildren();
    // The virtual serialize lets each child write its own subtree, so a media writes its parts and
    // they write their streams.
    for (const auto& child : first) child->serialize(formatter);
    if (second)
        for (const auto& child : *second) child->serialize(formatter);
    formatter->closeElement(object.elementName());
}

}  // namespace

VornStream::VornStream(const XmlNode& element) { setPropertiesFrom(element); }

// Keeps only the "Stream" children; other child elements are dropped and so do not appear when the
// part is written back.
VornPart::VornPart(const XmlNode& element) {
    setPropertiesFrom(element);
    for (const XmlNodePtr& child : element.getChildElements())
        if (xmlElementName(*child) == "Stream") streams.push_back(std::make_shared<VornStream>(*child));
}

void VornPart::serialize(const std::shared_ptr<SerializationFormatter>& formatter) { serializeWithChildren(*this, formatter, streams); }

VornMedia::VornMedia(const XmlNode& element) {
    setPropertiesFrom(element);
    for (const XmlNodePtr& child : element.getChildElements())
        if (xmlElementName(*child) == "Part") parts.push_back(std::make_shared<VornPart>(*child));
}

void VornMedia::serialize(const std::shared_ptr<SerializationFormatter>& formatter) { serializeWithChildren(*this, formatter, parts); }

// In the initializer the inner name is the parameter, which is moved from; the body must not read
// it. Only the attributes are kept, not child elements.
VornTag::VornTag(std::string name, const XmlNode& element) : name(std::move(name)) { setPropertiesFrom(element); }

VornLocation::VornLocation(const XmlNode& element) { setPropertiesFrom(element); }

VornThumb::VornThumb(const XmlNode& element) { setPropertiesFrom(element); }

VornPackage::VornPackage(const XmlNode& element) { setPropertiesFrom(element); }

VornItem::VornItem(std::shared_ptr<RemoteDocument> document, VornItemType type, std::string containerUrl, const XmlNode& element)
    : document_(std::move(document)), type_(type), containerUrl_(std::move(containerUrl)) {
    // Remembers the element's own name, so that the item is written back under the name it was
    // read with.
    elementName_ = xmlElementName(element);
    setPropertiesFrom(element);
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string name = xmlElementName(*child);
        if (name == "Media") {
            media.push_back(std::make_shared<VornMedia>(*child));
        } else if (name == "Location") {
            locations.push_back(std::make_shared<VornLocation>(*child));
        } else if (name == "Thumb") {
            thumbs.push_back(std::make_shared<VornThumb>(*child));
        } else if (name == "Package") {
            packages.push_back(std::make_shared<VornPackage>(*child));
        } else {
            // Child elements of any other name are kept as tags in children_, which serialize
            // writes after the media.
            addChild(std::make_shared<VornTag>(name, *child));
        }
    }
}

// Media come first, then tags, whatever their order in the source. An item holding only locations,
// thumbs or packages is written as an empty element, because those lists are not looked at.
void VornItem::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    if (media.empty() && children_.empty()) return VornObject::serialize(formatter);
    serializeWithChildren(*this, formatter, media, &children_);
}

void VornContainer::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    // Only items decide the form and are written; objects added with addChild are not part of a
    // container's output.
    if (items.empty()) return VornObject::serialize(formatter);
    serializeWithChildren(*this, formatter, items);
}

namespace {

// The type text wins if it is in the table. The settings and search flags count only when type is
// empty, settings before search. What remains depends on the container: content "plugins" gives
// Plugin, anything else Directory, so this never returns Unknown.
VornItemType directoryType(const VornContainer& container, const XmlNode& element, const std::string& type) {
    static const std::pair<const char*, VornItemType> kTypes[] = {
        {"show", VornItemType::Show},
        {"season", VornItemType::Season},
        {"movie", VornItemType::MovieDirectory},
        {"artist", VornItemType::Artist},
        {"album", VornItemType::Album},
        {"photo", VornItemType::PhotoAlbum},
        {"photoalbum", VornItemType::PhotoAlbum},
        {"genre", VornItemType::Genre},
        {"plugin", VornItemType::Plugin},
    };
    for (const auto& [text, code] : kTypes)
        if (type == text) return code;
    if (type.empty()) {
        if (element.getAttribute("settings") == "1") return VornItemType::SettingsDirectory;
        if (element.getAttribute("search") == "1") return VornItemType::SearchDirectory;
    }
    return container.getPropertyOr("content", "") == "plugins" ? VornItemType::Plugin : VornItemType::Directory;
}

}  // namespace

// The element name decides first. A "Video" with an unlisted type still becomes OtherVideo, and a
// "Directory" is settled by directoryType; for other names the type attribute is only used in the
// log line. Comparisons are exact, including case.
VornItemType getItemType(const VornContainer& container, const XmlNode& element) {
    const std::string name = xmlElementName(element);
    const std::string type = element.getAttribute("type");
    if (name == "Video") {
        if (type == "movie") return VornItemType::Movie;
        if (type == "episode") return VornItemType::Episode;
        if (type == "clip") return VornItemType::Clip;
        return VornItemType::OtherVideo;
    }
    if (name == "Directory") return directoryType(container, element, type);
    static const std::pair<const char*, VornItemType> kElements[] = {
        {"Podcast", VornItemType::Podcast}, {"Artist", VornItemType::Artist},     {"Album", VornItemType::Album},
        {"Track", VornItemType::Track},     {"Playlist", VornItemType::Playlist}, {"Genre", VornItemType::Genre},
        {"Photo", VornItemType::Photo},     {"Setting", VornItemType::Setting},   {"Release", VornItemType::Release},
        {"Package", VornItemType::Package}, {"Timeline", VornItemType::Timeline},
    };
    for (const auto& [text, code] : kElements)
        if (name == text) return code;
    logMessage(LOG_LEVEL_ERROR, "%s - could not recognize item type for node %s with type %s", "getItemType", name.c_str(),
               loggableRequestText(type).c_str());
    return VornItemType::Unknown;
}

}  // namespace vorn::server
