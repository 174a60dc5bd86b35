/*
 * Turns XML bytes into a libxml2 tree and back, and hands out light handles onto that tree. Bytes
 * and text all pass through one parse function, which must accept the input before a handle to it
 * exists. A handle pairs a raw node pointer with a shared holder of the document, so the tree
 * lives until its last handle goes. Building calls create nodes inside the receiver's document and
 * deep-copy subtrees passed in. Handles to one document see each other's changes, and no lock
 * guards the tree, so threads that change it need their own.
 */
#include "platform/foundation/XMLDocument.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/UntrustedXml.h"

// parser.h first: dict.h uses xmlChar without including its own definition.
#include <libxml/parser.h>

#include <libxml/dict.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::foundation {

namespace detail {
// Sole owner of a libxml2 document. xmlFreeDoc releases the whole tree, so node pointers in
// handles are never freed on their own, and copying is deleted because two holders would free the
// same document twice.
struct XMLDocHolder {
    explicit XMLDocHolder(xmlDocPtr d) : doc(d) {}
    ~XMLDocHolder() {
        if (doc) xmlFreeDoc(doc);
    }
    XMLDocHolder(const XMLDocHolder&) = delete;
    XMLDocHolder& operator=(const XMLDocHolder&) = delete;
    xmlDocPtr doc;
};
}  // namespace detail

using detail::XMLDocHolder;

// Gives the handle classes' private constructors to the helpers below.
struct XMLAccess {
    // A null node becomes a default handle without a holder, so callers can pass on libxml2's null
    // for "no such node" unchecked.
    static XMLNode node(const std::shared_ptr<XMLDocHolder>& h, xmlNodePtr n) { return n ? XMLNode(h, n) : XMLNode(); }
    static XMLElement element(const std::shared_ptr<XMLDocHolder>& h, xmlNodePtr n) { return n ? XMLElement(h, n) : XMLElement(); }
};

namespace {

// Parser flags for untrusted input: never touch the network, never substitute entities, never
// load or apply external DTDs.
constexpr int kParseFlags = XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_NOWARNING;

// Called before each parse, new document or XPath evaluation. call_once makes concurrent first
// callers wait until the library's global setup has finished.
void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const char* cstr(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xstr(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

xmlNodePtr asNode(void* p) { return static_cast<xmlNodePtr>(p); }

// libxml2 ends its messages with a newline, which would break up the log line and the error text.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

ErrorPtr makeXMLError(int64_t code, const std::string& message) {
    return Error::make(XMLErrorDomain, code, Dictionary{{LocalizedDescriptionKey, message}});
}

// Codes used here: 1 input too large, 2 not parsed or refused for its entities, 3 nested too deep,
// 4 no root element, 5 XPath failure. A caller that passes no error pointer still sees the failure
// as an empty result.
void setError(ErrorPtr* out, int64_t code, const std::string& message) {
    if (out) *out = makeXMLError(code, message);
}

// Collects the parser's diagnostics: every one goes to the log at verbose level (they are the
// caller's to report), the first error becomes the returned error's text.
struct DiagnosticCollector {
    std::string firstError;
};

void structuredErrorHandler(void* userData, xmlErrorPtr error) {
    if (!error) return;
    std::string message = error->message ? trimmed(error->message) : std::string("unknown XML error");
    std::string line = "XML parser: " + message + " (line " + std::to_string(error->line) + ")";
    VN_LOG_VERBOSE(line);
    // The parser passes its own context as user data, so the collector travels in the context's
    // _private field, which parse sets.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (!ctxt || !ctxt->_private) return;
    auto* collector = static_cast<DiagnosticCollector*>(ctxt->_private);
    // Warnings are logged but not kept. Later errors often just follow from the first, so the
    // first one stays.
    if (error->level >= XML_ERR_ERROR && collector->firstError.empty()) collector->firstError = line;
}

void xpathErrorHandler(void* userData, xmlErrorPtr error) {
    if (!error) return;
    std::string message = error->message ? trimmed(error->message) : std::string("unknown XPath error");
    VN_LOG_VERBOSE("XPath: " + message);
    // Here the user data is the collector itself, unlike in the parser's handler.
    auto* collector = static_cast<DiagnosticCollector*>(userData);
    if (collector && collector->firstError.empty()) collector->firstError = message;
}

// Depth of the element tree below `node`, counting `node` as 1. The parser library already stops
// at its own nesting limit, so the recursion is bounded.
int depthOf(xmlNodePtr node) {
    // Only elements count: a root holding an element that holds another gives 3, whatever text or
    // comments lie between them.
    int deepest = 0;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) deepest = std::max(deepest, depthOf(c));
    }
    return deepest + 1;
}

std::shared_ptr<XMLDocHolder> parse(const char* bytes, size_t length, ErrorPtr* outError, const XMLParseOptions& options) {
    ensureInitialised();
    if (length > options.maxInputBytes) {
        setError(
            outError, 1,
            "XML input of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(options.maxInputBytes) + " bytes");
        return nullptr;
    }
    // The parser takes the length as an int, so 2147483648 bytes would turn negative in the cast.
    // With the default 64 MiB cap the check above refuses such input first; this one matters when
    // a caller raises the cap.
    if (length > size_t(INT32_MAX)) {
        setError(outError, 1, "XML input too large");
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        setError(outError, 2, "Could not create an XML parser");
        return nullptr;
    }
    DiagnosticCollector collector;
    ctxt->_private = &collector;
    ctxt->sax->serror = structuredErrorHandler;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    // An empty view may carry a null pointer, so an empty string takes its place. Empty input then
    // fails as a parse error with code 2.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes ? bytes : "", int(length), nullptr, nullptr, kParseFlags);
    // Read before the context is freed. This flag and the presence of a tree decide the outcome,
    // not the collector: an error that leaves the document well-formed is logged, yet the document
    // is accepted.
    bool wellFormed = ctxt->wellFormed != 0;
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);

    if (!doc || !wellFormed) {
        if (doc) xmlFreeDoc(doc);
        setError(outError, 2, collector.firstError.empty() ? std::string("The XML text could not be parsed") : collector.firstError);
        return nullptr;
    }
    // From here the holder owns the document, so each early return below frees it.
    auto holder = std::make_shared<XMLDocHolder>(doc);
    if (platform::runtime::declaresEntities(doc)) {
        setError(outError, 2, "The XML document declares entities");
        return nullptr;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) {
        setError(outError, 4, "The XML document has no root element");
        return nullptr;
    }
    // The tree is walked only for limits from 1 to 255; other values leave nesting to the parser's
    // own limit. With a limit of 2, a root with a child and a grandchild has depth 3 and is
    // refused.
    if (options.maxDepth > 0 && options.maxDepth < 256 && depthOf(root) > options.maxDepth) {
        setError(outError, 3, "The XML document is nested deeper than " + std::to_string(options.maxDepth) + " levels");
        return nullptr;
    }
    return holder;
}

// Serves both element and document queries; a null context means the document. The returned
// handles share the holder, so they keep the tree alive after the query's own objects are freed.
std::vector<XMLNode> evaluateXPath(const std::shared_ptr<XMLDocHolder>& holder, xmlNodePtr context, const std::string& xpath,
                                   ErrorPtr* outError) {
    std::vector<XMLNode> out;
    if (!holder || !holder->doc) return out;
    ensureInitialised();
    xmlXPathContextPtr xctx = xmlXPathNewContext(holder->doc);
    if (!xctx) {
        setError(outError, 5, "Could not create an XPath context");
        return out;
    }
    DiagnosticCollector collector;
    // The handler is a libxml2 setting outside this context and points at a local collector, so it
    // is cleared right after the evaluation, before any return can leave it dangling.
    xmlSetStructuredErrorFunc(&collector, xpathErrorHandler);
    // A document query starts at the document node, so "root/child" paths work as written.
    xctx->node = context ? context : reinterpret_cast<xmlNodePtr>(holder->doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xstr(xpath), xctx);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!result) {
        setError(outError, 5, collector.firstError.empty() ? "Invalid XPath expression: " + xpath : collector.firstError);
        xmlXPathFreeContext(xctx);
        return out;
    }
    // An expression that yields a number, string or boolean, such as count(item), gives an empty
    // list and no error.
    if (result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = result->nodesetval->nodeTab[i];
            // Namespace nodes in a node set are not real tree nodes; they cannot be handed out.
            if (n && n->type != XML_NAMESPACE_DECL) out.push_back(XMLAccess::node(holder, n));
        }
    }
    // Frees the result and its node array; the tree nodes belong to the document and stay.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(xctx);
    return out;
}

// A parsed name with a bound prefix is stored in two parts, prefix and local name, and joined
// here. An element created here as "a:b" keeps that whole string as its name with no namespace, so
// both read back as "a:b". Attributes may be cast to nodes for this call because libxml2 lays out
// both structs alike up to the ns field; content and properties lie beyond it.
std::string qualifiedName(xmlNodePtr n) {
    if (!n || !n->name) return {};
    if (n->ns && n->ns->prefix) return std::string(cstr(n->ns->prefix)) + ":" + cstr(n->name);
    return cstr(n->name);
}

std::string attributeValue(xmlAttrPtr a) {
    xmlNodePtr c = a->children;
    if (!c) return {};
    // The usual attribute has a single text child, which is read straight from the tree without a
    // temporary libxml2 string.
    if (!c->next && c->type == XML_TEXT_NODE && c->content) return cstr(c->content);
    // With several children or an entity reference, libxml2 joins the pieces; the last argument 1
    // asks for the references' content instead of their written form.
    xmlChar* v = xmlNodeListGetString(a->doc, c, 1);
    std::string s = v ? cstr(v) : "";
    if (v) xmlFree(v);
    return s;
}

std::shared_ptr<XMLDocHolder> newHolder() {
    ensureInitialised();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    // Names are interned as the parser does it: a built tree repeats the same few names a lot.
    if (doc && !doc->dict) doc->dict = xmlDictCreate();
    return std::make_shared<XMLDocHolder>(doc);
}

}  // namespace

// MARK: XMLNode

XMLNodeKind XMLNode::kind() const {
    if (!node_) return XMLNodeKind::Other;
    switch (asNode(node_)->type) {
        case XML_ELEMENT_NODE: return XMLNodeKind::Element;
        case XML_TEXT_NODE: return XMLNodeKind::Text;
        case XML_CDATA_SECTION_NODE: return XMLNodeKind::CData;
        case XML_COMMENT_NODE: return XMLNodeKind::Comment;
        case XML_PI_NODE: return XMLNodeKind::ProcessingInstruction;
        case XML_ATTRIBUTE_NODE: return XMLNodeKind::Attribute;
        case XML_DOCUMENT_NODE: return XMLNodeKind::Document;
        default: return XMLNodeKind::Other;
    }
}

std::string XMLNode::name() const {
    if (!node_) return {};
    auto k = kind();
    // libxml2 gives text and comment nodes internal names such as "text", which must not pass for
    // names from the document.
    if (k != XMLNodeKind::Element && k != XMLNodeKind::Attribute && k != XMLNodeKind::ProcessingInstruction) return {};
    return qualifiedName(asNode(node_));
}

std::string XMLNode::stringValue() const {
    if (!node_) return {};
    // The content comes back as a new allocation that has to go to xmlFree, hence the copy into a
    // string first.
    xmlChar* content = xmlNodeGetContent(asNode(node_));
    std::string s = content ? cstr(content) : "";
    if (content) xmlFree(content);
    return s;
}

XMLElement XMLNode::asElement() const {
    if (!node_ || asNode(node_)->type != XML_ELEMENT_NODE) return {};
    return XMLElement(holder_, node_);
}

XMLNode XMLNode::nextSibling() const {
    // An attribute's next pointer leads to the next attribute, not to a node among the element's
    // children, so attributes report no sibling.
    if (!node_ || asNode(node_)->type == XML_ATTRIBUTE_NODE) return {};
    return XMLAccess::node(holder_, asNode(node_)->next);
}

XMLNode XMLNode::parent() const {
    if (!node_) return {};
    xmlNodePtr p = asNode(node_)->parent;
    // The root's parent is the document node, which is not handed out, so a loop climbing through
    // parents ends at the root. An attribute's parent is its element.
    if (!p || p->type == XML_DOCUMENT_NODE) return {};
    return XMLAccess::node(holder_, p);
}

std::string XMLNode::XMLString() const {
    if (!node_ || !holder_) return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    // Growing by doubling keeps serialising a large tree linear.
    xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
    // Level 0 and format 0 add no indentation, so whitespace inside the node comes out as it
    // stands in the tree.
    xmlNodeDump(buffer, holder_->doc, asNode(node_), 0, 0);
    std::string s(cstr(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return s;
}

// MARK: XMLElement

XMLElement XMLElement::elementWithName(const std::string& name) {
    // Even a lone element gets a document of its own, with the element as root: the holder then
    // frees it, and the building methods can rely on holder_->doc.
    auto holder = newHolder();
    xmlNodePtr node = xmlNewDocNode(holder->doc, nullptr, xstr(name), nullptr);
    xmlDocSetRootElement(holder->doc, node);
    return XMLElement(holder, node);
}

XMLElement XMLElement::elementWithXMLString(std::string_view text, ErrorPtr* outError, const XMLParseOptions& options) {
    auto holder = parse(text.data(), text.size(), outError, options);
    if (!holder) return {};
    return XMLElement(holder, xmlDocGetRootElement(holder->doc));
}

std::string XMLElement::name() const { return qualifiedName(asNode(node_)); }

bool XMLElement::hasName(std::string_view name) const {
    xmlNodePtr n = asNode(node_);
    if (!n || !n->name) return false;
    // Only a prefixed element pays for a joined string; a plain name is compared in place.
    if (n->ns && n->ns->prefix) return qualifiedName(n) == name;
    return name == cstr(n->name);
}

std::vector<std::pair<std::string, std::string>> XMLElement::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!node_) return out;
    // Namespace declarations in parsed text are kept by libxml2 apart from this list, so xmlns
    // entries do not show up among the attributes.
    for (xmlAttrPtr a = asNode(node_)->properties; a; a = a->next) {
        out.emplace_back(qualifiedName(reinterpret_cast<xmlNodePtr>(a)), attributeValue(a));
    }
    return out;
}

void XMLElement::forEachAttribute(const std::function<void(std::string_view, std::string_view)>& visit) const {
    if (!node_ || !visit) return;
    // The next pointer is read after the visitor returns, so the visitor must not remove
    // attributes from this element.
    for (xmlAttrPtr a = asNode(node_)->properties; a; a = a->next) {
        xmlNodePtr c = a->children;
        std::string_view name = cstr(a->name);
        // Declared outside the branch because name may view it until the visitor has returned.
        std::string prefixed;
        if (a->ns && a->ns->prefix) {
            prefixed = qualifiedName(reinterpret_cast<xmlNodePtr>(a));
            name = prefixed;
        }
        if (!c) {
            visit(name, std::string_view());
        } else if (!c->next && c->type == XML_TEXT_NODE && c->content) {
            visit(name, std::string_view(cstr(c->content)));
        } else {
            std::string value = attributeValue(a);
            visit(name, value);
        }
    }
}

size_t XMLElement::attributeCount() const {
    size_t n = 0;
    if (!node_) return 0;
    for (xmlAttrPtr a = asNode(node_)->properties; a; a = a->next) ++n;
    return n;
}

std::optional<std::string> XMLElement::attributeForName(const std::string& name) const {
    if (!node_) return std::nullopt;
    for (xmlAttrPtr a = asNode(node_)->properties; a; a = a->next) {
        // Compares the full written name: "href" does not match a prefixed "xlink:href". An
        // attribute present but empty gives an empty string, an absent one nullopt.
        if (qualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return attributeValue(a);
    }
    return std::nullopt;
}

void XMLElement::addAttribute(const std::string& name, const std::string& value) {
    if (!node_) return;
    // The value is taken as literal text; special characters are escaped when the tree is
    // serialised.
    xmlSetProp(asNode(node_), xstr(name), xstr(value));
}

void XMLElement::removeAttributeForName(const std::string& name) {
    if (!node_) return;
    xmlAttrPtr a = xmlHasProp(asNode(node_), xstr(name));
    if (a) xmlRemoveProp(a);
}

std::vector<XMLNode> XMLElement::children() const {
    std::vector<XMLNode> out;
    if (!node_) return out;
    for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) out.push_back(XMLAccess::node(holder_, c));
    return out;
}

XMLNode XMLElement::firstChild() const {
    if (!node_) return {};
    return XMLAccess::node(holder_, asNode(node_)->children);
}

size_t XMLElement::childCount() const {
    size_t n = 0;
    if (!node_) return 0;
    // libxml2 stores no count, so each call walks the list; a loop over the children does better
    // with firstChild and nextSibling.
    for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) ++n;
    return n;
}

std::vector<XMLElement> XMLElement::childElements() const {
    std::vector<XMLElement> out;
    if (!node_) return out;
    for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) out.push_back(XMLAccess::element(holder_, c));
    }
    return out;
}

std::vector<XMLElement> XMLElement::elementsForName(const std::string& name) const {
    std::vector<XMLElement> out;
    if (!node_) return out;
    for (xmlNodePtr c = asNode(node_)->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && qualifiedName(c) == name) out.push_back(XMLAccess::element(holder_, c));
    }
    return out;
}

XMLElement XMLElement::addChild(const XMLElement& child) {
    if (!node_ || !child.node_) return {};
    // A node can belong to one tree only, and the child may come from another document or even
    // contain this element. Copying into this document first avoids both a shared node and a
    // cycle. Later changes to the child passed in do not reach the copy.
    xmlNodePtr copy = xmlDocCopyNode(asNode(child.node_), holder_->doc, 1);
    if (!copy) return {};
    xmlAddChild(asNode(node_), copy);
    return XMLElement(holder_, copy);
}

XMLElement XMLElement::addChildElementWithName(const std::string& name) {
    if (!node_) return {};
    // The node is made in this document from the start, so there is no temporary document and no
    // subtree copy as with addChild.
    xmlNodePtr child = xmlNewDocNode(holder_->doc, nullptr, xstr(name), nullptr);
    xmlAddChild(asNode(node_), child);
    return XMLElement(holder_, child);
}

void XMLElement::addTextChild(const std::string& text) {
    if (!node_) return;
    // xmlAddChild merges text into a text node that is already last: adding "ab" and then "cd"
    // leaves one child holding "abcd". No escaping is needed here, unlike in setStringValue,
    // because this constructor takes raw text.
    xmlAddChild(asNode(node_), xmlNewDocTextLen(holder_->doc, xstr(text), int(text.size())));
}

void XMLElement::setStringValue(const std::string& text) {
    if (!node_) return;
    // The content setter takes entity syntax; escaping first keeps the text literal.
    xmlChar* escaped = xmlEncodeSpecialChars(holder_->doc, xstr(text));
    xmlNodeSetContent(asNode(node_), escaped);
    if (escaped) xmlFree(escaped);
}

std::vector<XMLNode> XMLElement::nodesForXPath(const std::string& xpath, ErrorPtr* outError) const {
    // On an empty handle the holder is null, and the query returns an empty list without setting
    // an error.
    return evaluateXPath(holder_, asNode(node_), xpath, outError);
}

// MARK: XMLDocument

XMLDocument XMLDocument::documentWithData(const Data& data, ErrorPtr* outError, const XMLParseOptions& options) {
    return documentWithBytes(data.bytes().data(), data.length(), outError, options);
}

XMLDocument XMLDocument::documentWithBytes(const void* bytes, size_t length, ErrorPtr* outError, const XMLParseOptions& options) {
    auto holder = parse(static_cast<const char*>(bytes), length, outError, options);
    if (!holder) return {};
    return XMLDocument(holder);
}

XMLDocument XMLDocument::documentWithXMLString(std::string_view text, ErrorPtr* outError, const XMLParseOptions& options) {
    return documentWithBytes(text.data(), text.size(), outError, options);
}

XMLDocument XMLDocument::documentWithRootElement(const XMLElement& root) {
    auto holder = newHolder();
    XMLDocument document(holder);
    // With an empty root handle nothing is set: the returned document still tests true, but its
    // rootElement is an empty handle.
    document.setRootElement(root);
    return document;
}

XMLElement XMLDocument::rootElement() const {
    if (!holder_) return {};
    return XMLAccess::element(holder_, xmlDocGetRootElement(holder_->doc));
}

void XMLDocument::setRootElement(const XMLElement& root) {
    if (!holder_ || !root) return;
    // Copied before the old root is released, so the new root may be the current one or an element
    // inside it.
    xmlNodePtr copy = xmlDocCopyNode(static_cast<xmlNodePtr>(root.node_), holder_->doc, 1);
    if (!copy) return;
    xmlNodePtr old = xmlDocSetRootElement(holder_->doc, copy);
    // xmlDocSetRootElement only unlinks the previous root and returns it, which leaves freeing it
    // to the caller.
    if (old) xmlFreeNode(old);
}

std::string XMLDocument::characterEncoding() const {
    if (!holder_ || !holder_->doc->encoding) return {};
    return cstr(holder_->doc->encoding);
}

void XMLDocument::setCharacterEncoding(const std::string& encoding) {
    if (!holder_) return;
    if (holder_->doc->encoding) xmlFree(const_cast<xmlChar*>(holder_->doc->encoding));
    // xmlFreeDoc later releases this string with xmlFree, so it has to be libxml2's own copy. The
    // setting affects only the serialised form, since libxml2 holds the tree's text as UTF-8
    // whatever the encoding.
    holder_->doc->encoding = encoding.empty() ? nullptr : xmlStrdup(xstr(encoding));
}

std::string XMLDocument::version() const {
    if (!holder_ || !holder_->doc->version) return {};
    return cstr(holder_->doc->version);
}

std::string XMLDocument::XMLString() const {
    if (!holder_) return {};
    xmlChar* memory = nullptr;
    int size = 0;
    // A document parsed from ISO-8859-1 is written back in ISO-8859-1, so the returned bytes are
    // UTF-8 only if that is the declared encoding or none is. An encoding name libxml2 does not
    // know leaves memory null and gives an empty string.
    const char* encoding = holder_->doc->encoding ? cstr(holder_->doc->encoding) : "UTF-8";
    xmlDocDumpMemoryEnc(holder_->doc, &memory, &size, encoding);
    std::string s = memory ? std::string(cstr(memory), size_t(size)) : std::string();
    if (memory) xmlFree(memory);
    return s;
}

Data XMLDocument::XMLData() const { return Data::fromString(XMLString()); }

std::vector<XMLNode> XMLDocument::nodesForXPath(const std::string& xpath, ErrorPtr* outError) const {
    // The null context makes the document node the starting point, so a relative path begins with
    // the root's name; from an element it begins with a child's.
    return evaluateXPath(holder_, nullptr, xpath, outError);
}

}  // namespace platform::foundation
