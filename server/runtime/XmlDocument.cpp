#include "server/runtime/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <charconv>
#include <stdexcept>

#include "platform/runtime/UntrustedXml.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// Default options, minus everything that lets a document reach beyond its own bytes: no
// network, no DTD fetched or applied, entities left as references. The parser's own messages
// would go to stderr; the failure is logged by the caller of the parse instead.
constexpr int kXmlParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void ignoreXmlError(void*, xmlErrorPtr) {}

std::string xmlText(const xmlChar* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

}  // namespace

XmlNodeList XmlNode::getChildElements() const {
    XmlNodeList children;
    if (!node_) return children;
    for (xmlNodePtr child = node_->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) children.push_back(std::make_shared<XmlNode>(child));
    return children;
}

std::string XmlNode::getAttribute(const std::string& name) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return std::string();
    xmlChar* value = xmlGetProp(node_, reinterpret_cast<const xmlChar*>(name.c_str()));
    std::string result = xmlText(value);
    xmlFree(value);
    return result;
}

int32_t XmlNode::getIntAttribute(const std::string& name, int32_t defaultValue) const {
    std::string value = getAttribute(name);
    const char* begin = value.data();
    const char* end = begin + value.size();
    // from_chars takes a minus but not a plus.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return defaultValue;
    }
    if (begin == end) return defaultValue;
    int32_t result = 0;
    auto [stop, error] = std::from_chars(begin, end, result, 10);
    if (error != std::errc() || stop != end) return defaultValue;
    return result;
}

std::string XmlNode::getText() const {
    if (!node_) return std::string();
    for (xmlNodePtr child = node_->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE) return xmlText(child->content);
    return std::string();
}

XmlDocument::XmlDocument(const std::string& text, bool fromFile) {
    // The parser's global state must be set up once before threads share it.
    static const bool parserReady = (xmlInitParser(), true);
    (void)parserReady;
    std::string content;
    if (fromFile) {
        // One byte past the cap is enough to know the file is too large to parse.
        content = readFile(text, 0, static_cast<long long>(kMaxInputBytes) + 1);
        if (content.empty()) throw std::runtime_error("Empty or non-existant file.");
    }
    const std::string& bytes = fromFile ? content : text;
    if (bytes.size() <= kMaxInputBytes)
        document_ = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kXmlParseOptions);
    if (document_ && platform::runtime::declaresEntities(document_)) {
        xmlFreeDoc(document_);
        document_ = nullptr;
    }
    if (!document_) {
        if (fromFile)
            logMessage(LOG_LEVEL_ERROR, "Error parsing content from file '%s'", text.c_str());
        else
            logMessage(LOG_LEVEL_ERROR, "Error parsing content.");
        throw std::runtime_error("Error parsing file");
    }
}

XmlDocument::~XmlDocument() {
    if (document_) xmlFreeDoc(document_);
}

XmlNodePtr XmlDocument::getRootNode() const { return std::make_shared<XmlNode>(xmlDocGetRootElement(document_)); }

void XmlDocument::evaluateXPath(const std::string& expression, XmlNodeList& nodes, const XmlNodePtr& context) const {
    xmlXPathContextPtr xpath = xmlXPathNewContext(document_);
    if (!xpath) return;
    xpath->error = ignoreXmlError;
    if (context) xpath->node = context->native();
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath);
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(std::make_shared<XmlNode>(result->nodesetval->nodeTab[i]));
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(xpath);
}

XmlNodeList XmlDocument::findNodes(const std::string& expression, const XmlNodePtr& context) const {
    XmlNodeList nodes;
    evaluateXPath(expression, nodes, context);
    return nodes;
}

}  // namespace vorn::server
