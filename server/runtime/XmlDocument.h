#pragma once
// Read access to XML the server did not write itself (account answers, other servers'
// containers, client profiles). Parsing is locked down: no network, no entity substitution, no
// DTD loading and a size cap, since every such document comes from outside.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// libxml2's own types, kept out of every includer's way.
struct _xmlDoc;
struct _xmlNode;

namespace vorn::server {

class XmlNode;
using XmlNodePtr = std::shared_ptr<XmlNode>;
using XmlNodeList = std::vector<XmlNodePtr>;

// A handle on one node of a live document; it does not keep the document alive.
class XmlNode {
public:
    explicit XmlNode(_xmlNode* node) : node_(node) {}

    // Direct children that are elements, in document order.
    XmlNodeList getChildElements() const;
    // Empty when the attribute is missing.
    std::string getAttribute(const std::string& name) const;
    // The default unless the whole value is an optional sign and decimal digits that fit 32 bits.
    int32_t getIntAttribute(const std::string& name, int32_t defaultValue) const;
    // The first direct text child, wherever it stands; empty when there is none.
    std::string getText() const;

    _xmlNode* native() const { return node_; }

private:
    _xmlNode* node_;
};

class XmlDocument {
public:
    // Larger inputs are refused before the parser sees them.
    static constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

    // When fromFile, text is a path to read; otherwise it is the XML. Throws std::runtime_error.
    XmlDocument(const std::string& text, bool fromFile);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    XmlNodePtr getRootNode() const;
    // Appends one handle per selected node; a bad expression or a non-node result adds nothing.
    // A context node makes relative expressions start there.
    void evaluateXPath(const std::string& expression, XmlNodeList& nodes, const XmlNodePtr& context = nullptr) const;
    XmlNodeList findNodes(const std::string& expression, const XmlNodePtr& context = nullptr) const;

private:
    _xmlDoc* document_ = nullptr;
};

using XmlDocumentPtr = std::shared_ptr<XmlDocument>;

}  // namespace vorn::server
