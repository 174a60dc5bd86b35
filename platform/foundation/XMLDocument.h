#pragma once
// A small XML DOM: parse a document from bytes or text, walk elements, attributes and child
// nodes, build new elements and documents, serialise them, and select nodes by XPath.
//
// Parsing is hardened for documents that come from the network: no network access, no entity
// substitution, no DTD loading, a cap on the input size and a bounded nesting depth. Parser
// diagnostics go to the log at verbose level; the caller gets one error value and decides what
// to report.
//
// Handles are cheap to copy; every handle keeps the document it belongs to alive. The parser
// library stays in the .cpp.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation {

inline const std::string XMLErrorDomain = "VornXMLErrorDomain";

enum class XMLNodeKind { Element, Text, CData, Comment, ProcessingInstruction, Attribute, Document, Other };

struct XMLParseOptions {
    // Larger inputs are refused before the parser sees them.
    size_t maxInputBytes = 64u * 1024u * 1024u;
    // Deeper nesting is refused (the parser library also stops at its own limit).
    int maxDepth = 256;
};

class XMLElement;
class XMLDocument;

namespace detail {
struct XMLDocHolder;
}

class XMLNode {
public:
    XMLNode() = default;
    explicit operator bool() const { return node_ != nullptr; }

    XMLNodeKind kind() const;
    bool isElement() const { return kind() == XMLNodeKind::Element; }
    // The element or attribute name; empty for other kinds.
    std::string name() const;
    // Text content (of an element: all descendant text concatenated).
    std::string stringValue() const;
    // The node as an element; an empty handle when it is not one.
    XMLElement asElement() const;

    XMLNode nextSibling() const;
    XMLNode parent() const;
    // Serialised text of this node.
    std::string XMLString() const;

    bool operator==(const XMLNode& other) const { return node_ == other.node_; }

protected:
    friend class XMLDocument;
    friend class XMLElement;
    friend struct XMLAccess;
    XMLNode(std::shared_ptr<detail::XMLDocHolder> holder, void* node) : holder_(std::move(holder)), node_(node) {}

    std::shared_ptr<detail::XMLDocHolder> holder_;
    void* node_ = nullptr;
};

class XMLElement : public XMLNode {
public:
    XMLElement() = default;

    // A new element, not yet in any document tree of the caller's.
    static XMLElement elementWithName(const std::string& name);
    // Parses text holding exactly one element (with its subtree). Empty handle and an error on failure.
    static XMLElement elementWithXMLString(std::string_view text, ErrorPtr* outError = nullptr, const XMLParseOptions& options = {});

    // Name as written, prefix included.
    std::string name() const;
    // Fast name test without building a string.
    bool hasName(std::string_view name) const;

    // Attributes in document order, as (name, text).
    std::vector<std::pair<std::string, std::string>> attributes() const;
    // The same, without copying: the views are valid only during the call.
    void forEachAttribute(const std::function<void(std::string_view name, std::string_view value)>& visit) const;
    size_t attributeCount() const;
    std::optional<std::string> attributeForName(const std::string& name) const;
    // Sets (adds or replaces) an attribute.
    void addAttribute(const std::string& name, const std::string& value);
    void removeAttributeForName(const std::string& name);

    // Child nodes of every kind, in document order.
    std::vector<XMLNode> children() const;
    XMLNode firstChild() const;
    size_t childCount() const;
    // Child elements only, in document order; optionally only those with the given name.
    std::vector<XMLElement> childElements() const;
    std::vector<XMLElement> elementsForName(const std::string& name) const;

    // Appends a deep copy of `child` (the handle passed in keeps its own tree) and returns the copy.
    XMLElement addChild(const XMLElement& child);
    // Appends a new empty child element and returns it; cheaper than addChild for building trees.
    XMLElement addChildElementWithName(const std::string& name);
    void addTextChild(const std::string& text);
    // Replaces the content with one text node.
    void setStringValue(const std::string& text);

    // Nodes selected by an XPath expression evaluated with this element as the context node.
    std::vector<XMLNode> nodesForXPath(const std::string& xpath, ErrorPtr* outError = nullptr) const;

private:
    friend class XMLNode;
    friend class XMLDocument;
    friend struct XMLAccess;
    XMLElement(std::shared_ptr<detail::XMLDocHolder> holder, void* node) : XMLNode(std::move(holder), node) {}
};

class XMLDocument {
public:
    XMLDocument() = default;
    explicit operator bool() const { return holder_ != nullptr; }

    // Parses a whole document. Empty handle and an error on failure.
    static XMLDocument documentWithData(const Data& data, ErrorPtr* outError = nullptr, const XMLParseOptions& options = {});
    static XMLDocument documentWithBytes(const void* bytes, size_t length, ErrorPtr* outError = nullptr,
                                         const XMLParseOptions& options = {});
    static XMLDocument documentWithXMLString(std::string_view text, ErrorPtr* outError = nullptr, const XMLParseOptions& options = {});
    // A new document with a deep copy of `root` as its root element.
    static XMLDocument documentWithRootElement(const XMLElement& root);

    XMLElement rootElement() const;
    void setRootElement(const XMLElement& root);

    std::string characterEncoding() const;
    void setCharacterEncoding(const std::string& encoding);
    std::string version() const;

    // The serialised document, declaration included.
    std::string XMLString() const;
    Data XMLData() const;

    std::vector<XMLNode> nodesForXPath(const std::string& xpath, ErrorPtr* outError = nullptr) const;

private:
    explicit XMLDocument(std::shared_ptr<detail::XMLDocHolder> holder) : holder_(std::move(holder)) {}
    std::shared_ptr<detail::XMLDocHolder> holder_;
};

}  // namespace platform::foundation
