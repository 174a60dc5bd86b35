/*
 * Reads an element's name and attributes directly from its libxml2 node and copies them into
 * strings, so the results do not depend on the document staying alive.
 */
#include "server/remote/RemoteXml.h"

#include <libxml/tree.h>

#include "server/runtime/XmlDocument.h"

namespace vorn::server {

std::string xmlElementName(const XmlNode& element) {
    const xmlNode* node = element.native();
    if (!node || !node->name) return "";
    return reinterpret_cast<const char*>(node->name);
}

std::vector<std::pair<std::string, std::string>> xmlAttributes(const XmlNode& element) {
    std::vector<std::pair<std::string, std::string>> attributes;
    xmlNode* node = element.native();
    if (!node || node->type != XML_ELEMENT_NODE) return attributes;
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        // libxml2 allocates this string for the caller, hence xmlFree after the copy; a null
        // result becomes empty text.
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        attributes.emplace_back(reinterpret_cast<const char*>(attribute->name), value ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    return attributes;
}

}  // namespace vorn::server
