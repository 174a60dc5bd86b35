/*
 * Parses, builds, serialises and queries XML, comparing the resulting trees, strings and errors. A
 * refused document tests false and reports its reason through an optional error pointer, which is
 * reset between cases where a stale error could satisfy the next check. Inputs that declare
 * entities are judged by how much text can be read back from them. Elements built in code are
 * serialised and parsed again, so escaping is checked in both directions.
 */
#include "platform/foundation/XMLDocument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace platform::foundation;

namespace {

TEST(XMLDocument, ReadsNamesAttributesInDocumentOrderAndChildKinds) {
    platform::ErrorPtr error;
    auto doc = XMLDocument::documentWithXMLString(
        R"(<?xml version="1.0"?><MediaContainer size="2" zeta="z" alpha="a &amp; b">text<!-- note --><Video id="1"/><![CDATA[raw]]><Directory/></MediaContainer>)",
        &error);
    ASSERT_TRUE(doc) << (error ? error->localizedDescription() : "");
    auto root = doc.rootElement();
    EXPECT_EQ(root.name(), "MediaContainer");
    EXPECT_TRUE(root.hasName("MediaContainer"));

    // Pairs in a vector keep document order: a sorted container would put alpha first and hide a
    // reordering. The value of alpha also shows that &amp; is decoded on reading.
    std::vector<std::pair<std::string, std::string>> expected = {{"size", "2"}, {"zeta", "z"}, {"alpha", "a & b"}};
    EXPECT_EQ(root.attributes(), expected);
    std::vector<std::pair<std::string, std::string>> visited;
    root.forEachAttribute([&](std::string_view n, std::string_view v) { visited.emplace_back(n, v); });
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(root.attributeForName("zeta").value_or(""), "z");
    EXPECT_FALSE(root.attributeForName("missing"));

    std::vector<XMLNodeKind> kinds;
    for (auto& child : root.children()) kinds.push_back(child.kind());
    EXPECT_EQ(kinds, (std::vector<XMLNodeKind>{XMLNodeKind::Text, XMLNodeKind::Comment, XMLNodeKind::Element, XMLNodeKind::CData,
                                               XMLNodeKind::Element}));
    // Only two of the five children are elements; text, comment and CDATA nodes are left out.
    auto elements = root.childElements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].name(), "Video");
    EXPECT_EQ(elements[1].name(), "Directory");
    EXPECT_EQ(elements[0].parent().asElement().name(), "MediaContainer");
}

TEST(XMLDocument, RefusesMalformedOversizedAndTooDeepInput) {
    platform::ErrorPtr error;
    EXPECT_FALSE(XMLDocument::documentWithXMLString("<a><b></a>", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), XMLErrorDomain);
    EXPECT_FALSE(error->localizedDescription().empty());

    error.reset();
    EXPECT_FALSE(XMLDocument::documentWithXMLString("", &error));
    EXPECT_TRUE(error);

    XMLParseOptions small;
    // The input below is well formed but 31 bytes long, so the 16-byte limit alone causes the
    // refusal, reported as code 1.
    small.maxInputBytes = 16;
    error.reset();
    EXPECT_FALSE(XMLDocument::documentWithXMLString("<root attribute=\"long enough\"/>", &error, small));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);

    // Deeper than the parser's own nesting limit.
    std::string deep;
    // Opening and closing tags balance, which leaves depth as the only reason to refuse.
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    error.reset();
    EXPECT_FALSE(XMLDocument::documentWithXMLString(deep, &error));
    EXPECT_TRUE(error);

    // And deeper than a caller's tighter bound.
    XMLParseOptions shallow;
    // The root counts as depth 1 and the bound is inclusive: a, b, c reach 3 and pass, while d
    // makes 4 and fails with code 3.
    shallow.maxDepth = 3;
    EXPECT_TRUE(XMLDocument::documentWithXMLString("<a><b><c/></b></a>", nullptr, shallow));
    error.reset();
    EXPECT_FALSE(XMLDocument::documentWithXMLString("<a><b><c><d/></c></b></a>", &error, shallow));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3);
}

TEST(XMLDocument, NeverLoadsExternalEntitiesOrExpandsDeclaredOnes) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("vorn-xml-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto secret = dir / "secret.txt";
    std::ofstream(secret) << "TOP-SECRET";

    std::string text =
        "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret.string() + "\"><!ENTITY inner \"expanded\">]><r a=\"x\">&ext;|&inner;</r>";
    auto doc = XMLDocument::documentWithXMLString(text);
    // Refusing the document satisfies this test too; if it is accepted, neither the text nor the
    // serialised form may contain what the file holds.
    if (doc) {
        std::string content = doc.rootElement().stringValue();
        EXPECT_EQ(content.find("TOP-SECRET"), std::string::npos);
        EXPECT_EQ(doc.XMLString().find("TOP-SECRET"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

TEST(XMLDocument, EntityExpansionBombsStayBounded) {
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
    std::string previous = "lol";
    // Each level is ten references to the one before, so lol9 stands for 10^9 copies of lol.
    for (int level = 1; level <= 9; ++level) {
        std::string name = "lol" + std::to_string(level);
        text += "<!ENTITY " + name + " \"";
        for (int i = 0; i < 10; ++i) text += "&" + previous + ";";
        text += "\">";
        previous = name;
    }
    text += "]><lolz a=\"&" + previous + ";\">&" + previous + ";</lolz>";
    auto doc = XMLDocument::documentWithXMLString(text);
    // A refusal passes; an accepted document must read back less than 1 MiB from its text and from
    // its attribute, since entities can be expanded in either.
    if (doc) {
        // Whatever the parser kept, reading it must not blow up.
        EXPECT_LT(doc.rootElement().stringValue().size(), 1u << 20);
        EXPECT_LT(doc.rootElement().attributeForName("a").value_or("").size(), 1u << 20);
    }
}

// Nested entities below the parser's own limits still multiply what attributes and text read
// back; no document the app reads declares entities, so one that does is refused.
TEST(XMLDocument, DocumentsDeclaringEntitiesAreRefused) {
    const std::string entities =
        "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">";
    std::string items;
    // Entity c expands to 10 * 10 * 10 = 1000 characters. Used twice in each of 10000 items, it
    // would read back as 20 million.
    for (int i = 0; i < 10000; ++i) items += "<V t=\"&c;\">&c;</V>";
    const std::string text = "<!DOCTYPE r [" + entities + "]><r>" + items + "</r>";
    // Stays 0 when the document is refused, and grows if even one item yields text.
    size_t read = 0;
    if (auto doc = XMLDocument::documentWithXMLString(text))
        for (auto& child : doc.rootElement().childElements())
            read += child.attributeForName("t").value_or("").size() + child.stringValue().size();
    EXPECT_EQ(read, 0u) << "a document of " << text.size() << " bytes";

    platform::ErrorPtr error;
    // The declaration alone is enough for refusal: neither this parameter entity nor the general
    // one below is ever referenced.
    EXPECT_FALSE(XMLDocument::documentWithXMLString("<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(XMLDocument::documentWithXMLString("<!DOCTYPE r [<!ENTITY e \"x\">]><r/>"));
    // A document type without declarations, with a public identifier, and the predefined and
    // character references still read.
    auto plain = XMLDocument::documentWithXMLString(
        "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\"><r v=\"a&amp;b&#33;\"/>");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.rootElement().attributeForName("v").value_or(""), "a&b!");
}

TEST(XMLDocument, BuildsAndSerialisesElementsWithEscaping) {
    auto root = XMLElement::elementWithName("MediaContainer");
    root.addAttribute("title", "Tom & \"Jerry\" <3");
    root.addAttribute("size", "1");
    // The new value takes the old one's place, so size appears once in the text expected below.
    root.addAttribute("size", "2");  // replaces
    // The returned child is a handle into the tree: the key set through it shows up when root is
    // serialised. An element passed to addChild is copied instead, and the handle to that copy is
    // what comes back.
    auto child = root.addChildElementWithName("Video");
    child.addAttribute("key", "/library/metadata/1");

    auto standalone = XMLElement::elementWithName("Directory");
    standalone.addAttribute("key", "d");
    auto copied = root.addChild(standalone);
    standalone.addAttribute("late", "1");  // the copy in the tree does not change
    EXPECT_FALSE(copied.attributeForName("late"));

    std::string text = root.XMLString();
    // An exact comparison, so it also fixes attribute order and the absence of added whitespace or
    // an XML declaration.
    EXPECT_EQ(text,
              "<MediaContainer title=\"Tom &amp; &quot;Jerry&quot; &lt;3\" size=\"2\"><Video key=\"/library/metadata/1\"/>"
              "<Directory key=\"d\"/></MediaContainer>");

    auto reparsed = XMLElement::elementWithXMLString(text);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed.attributeForName("title").value_or(""), "Tom & \"Jerry\" <3");
    EXPECT_EQ(reparsed.childElements().size(), 2u);

    auto document = XMLDocument::documentWithRootElement(root);
    // Set before serialising, because the encoding is written into the declaration that a
    // document, unlike a bare element, puts first.
    document.setCharacterEncoding("utf-8");
    std::string serialised = document.XMLString();
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // check.
    EXPECT_EQ(serialised.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << serialised;
    EXPECT_NE(serialised.find("<Video key=\"/library/metadata/1\"/>"), std::string::npos);

    auto text2 = XMLElement::elementWithName("Note");
    // Takes plain text, not markup: escaping appears in XMLString() and stringValue() gives the
    // original back.
    text2.setStringValue("a < b & c");
    EXPECT_EQ(text2.XMLString(), "<Note>a &lt; b &amp; c</Note>");
    EXPECT_EQ(text2.stringValue(), "a < b & c");
}

TEST(XMLDocument, SelectsNodesByXPath) {
    auto doc = XMLDocument::documentWithXMLString(
        "<metrics><metric name=\"a\" enabled=\"1\"/><metric name=\"b\"/><other><metric name=\"c\"/></other></metrics>");
    ASSERT_TRUE(doc);
    // Evaluated from the document node, so the path names the root first. It misses the metric
    // nested in other, which the // form below finds as the third.
    auto direct = doc.nodesForXPath("metrics/metric");
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[1].asElement().attributeForName("name").value_or(""), "b");
    EXPECT_EQ(doc.nodesForXPath("//metric").size(), 3u);

    // Attributes are returned as nodes of their own, with the attribute's value as their string
    // value.
    auto attributes = doc.nodesForXPath("//metric/@name");
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[2].kind(), XMLNodeKind::Attribute);
    EXPECT_EQ(attributes[2].stringValue(), "c");

    auto other = doc.rootElement().elementsForName("other");
    ASSERT_EQ(other.size(), 1u);
    // Here the relative path starts at other, so only the metric inside it matches.
    EXPECT_EQ(other[0].nodesForXPath("metric").size(), 1u);

    platform::ErrorPtr error;
    // The unclosed bracket makes the expression invalid. An empty result could also mean no match,
    // so the error is what tells the two apart.
    EXPECT_TRUE(doc.nodesForXPath("//metric[", &error).empty());
    EXPECT_TRUE(error);
}

}  // namespace
