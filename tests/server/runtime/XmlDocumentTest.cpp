/*
 * Checks the XML reader from both ends: what it returns for well-formed documents and what it
 * refuses. Documents are given as text or as a file path, chosen by the constructor's second
 * argument, and a refused one throws a runtime error. Nodes are then reached from the root,
 * through child elements or through XPath. The later tests cover hostile input: external
 * references, declared entities and oversized documents.
 */
#include "server/runtime/XmlDocument.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/server/runtime/RuntimeTestSupport.h"

namespace vorn::test {
namespace {

// Turns the outcome into a string that a test can compare: the exception's message, or "parsed".
// An exception of another type is not caught and fails the test.
std::string parseFailure(const std::string& text, bool fromFile) {
    try {
        XmlDocument document(text, fromFile);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "parsed";
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read right away. Binary mode keeps the byte count exact for the size test.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A document with an element, a comment and text mixed, as answers from other servers come.
const char* kLibrary = R"(<?xml version="1.0"?>
<Library size="12" title="" ratio="1.5">
  <Section key="1"><!-- first --><Title>Movies</Title><Part key="p1"/></Section>
  text between
  <Section key="2"><Part key="p2"/><!-- no text here --></Section>
</Library>)";

TEST(XmlDocument, ChildrenAttributesAndTextIgnoreOtherNodes) {
    XmlDocument document(kLibrary, false);
    XmlNodePtr root = document.getRootNode();
    XmlNodeList sections = root->getChildElements();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->getAttribute("key"), "1");
    EXPECT_EQ(sections[1]->getAttribute("key"), "2");
    // Title and Part count; the comment in front of them does not.
    EXPECT_EQ(sections[0]->getChildElements().size(), 2u);

    // An empty attribute and a missing one look the same through getAttribute.
    EXPECT_EQ(root->getAttribute("title"), "");
    EXPECT_EQ(root->getAttribute("missing"), "");
    // The first text child counts, even after an element: here it is the whitespace before it.
    EXPECT_EQ(root->getText(), "\n  ");
    EXPECT_EQ(sections[0]->getChildElements()[0]->getText(), "Movies");
    // This section holds only an element and a comment, and a comment's content is not text.
    EXPECT_EQ(sections[1]->getText(), "");
}

TEST(XmlDocument, IntegerAttributeNeedsTheWholeValueToBeANumber) {
    struct Case {
        const char* value;
        int32_t expected;
    };
    // A value is accepted only if all of it is a decimal number within 32 bits; anything else
    // gives the default, here -1. So 2147483647 is read, while 2147483648, one more, is not. The
    // minimum is written as a subtraction because 2147483648 does not fit an int before the minus
    // is applied.
    const Case cases[] = {
        {"12", 12},
        {"-7", -7},
        {"+5", 5},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"12 ", -1},
        {" 12", -1},
        {"1.5", -1},
        {"", -1},
        {"abc", -1},
        {"12abc", -1},
        {"+-1", -1},
        {"+", -1},
        {"-", -1},
        {"2147483648", -1},
        {"-2147483649", -1},
        {"0x10", -1},
    };
    for (const Case& c : cases) {
        XmlDocument document(std::string("<r v=\"") + c.value + "\"/>", false);
        EXPECT_EQ(document.getRootNode()->getIntAttribute("v", -1), c.expected) << '"' << c.value << '"';
    }
    XmlDocument document("<r/>", false);
    // A different default shows that the caller's value is returned for a missing attribute, not a
    // fixed one.
    EXPECT_EQ(document.getRootNode()->getIntAttribute("v", 42), 42);
}

TEST(XmlDocument, XPathWithAndWithoutAContextNode) {
    XmlDocument document(kLibrary, false);
    XmlNodePtr second = document.getRootNode()->getChildElements()[1];

    EXPECT_EQ(document.findNodes("//Part").size(), 2u);
    // Absolute expressions ignore the context node; relative ones start there.
    EXPECT_EQ(document.findNodes("//Part", second).size(), 2u);
    // Only the Part directly below the second section matches, not the one in the first.
    XmlNodeList relative = document.findNodes("Part", second);
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0]->getAttribute("key"), "p2");
    // The Part elements are children of the sections, so a relative search without a context node
    // does not reach them.
    EXPECT_TRUE(document.findNodes("Part").empty());

    XmlNodeList list = document.findNodes("/Library");
    // evaluateXPath appends to the list: Library stays at index 0 and the Title lands at index 1.
    document.evaluateXPath("//Title", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->getText(), "Movies");

    // A malformed expression, a number, a string and an empty match: none yields nodes, and each
    // must leave the two earlier entries in place.
    for (const char* nothing : {"//[", "count(//Part)", "string(/Library/@size)", "//Nowhere"}) {
        document.evaluateXPath(nothing, list);
        EXPECT_EQ(list.size(), 2u) << nothing;
    }
}

TEST(XmlDocument, FailuresThrowAfterTheirLogLine) {
    TempDir dir;
    std::string broken = dir.path + "/broken.xml";
    writeText(broken, "<r><unclosed></r>");
    std::string missing = dir.path + "/missing.xml";
    writeText(dir.path + "/empty.xml", "");

    struct Case {
        std::string text;
        bool fromFile;
        std::string thrown;
        std::string logged;  // empty: no ERROR line at all
    };
    // Unparsable input is logged as an error and thrown with a general message. A missing or empty
    // file throws its own message and logs no error.
    const Case cases[] = {
        {"", false, "Error parsing file", "Error parsing content."},
        {"<r><unclosed></r>", false, "Error parsing file", "Error parsing content."},
        {"not xml", false, "Error parsing file", "Error parsing content."},
        {broken, true, "Error parsing file", "Error parsing content from file '" + broken + "'"},
        {missing, true, "Empty or non-existant file.", ""},
        {dir.path + "/empty.xml", true, "Empty or non-existant file.", ""},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        EXPECT_EQ(parseFailure(c.text, c.fromFile), c.thrown) << c.text;
        auto errors = log.linesAtLevel(LOG_LEVEL_ERROR);
        // The captured errors come as one string with a newline after each line, so equality also
        // rules out any further error line.
        EXPECT_EQ(errors, c.logged.empty() ? "" : c.logged + "\n") << c.text;
    }

    std::string good = dir.path + "/good.xml";
    writeText(good, kLibrary);
    EXPECT_EQ(XmlDocument(good, true).getRootNode()->getAttribute("size"), "12");
}

// Outside documents must not make the parser read files, fetch DTDs or expand entities.
TEST(XmlDocument, DocumentsCannotReachBeyondTheirOwnBytes) {
    TempDir dir;
    std::string secret = dir.path + "/secret.txt";
    writeText(secret, "SECRET-CONTENT");
    std::string dtd = dir.path + "/defaults.dtd";
    writeText(dtd, "<!ATTLIST r injected CDATA \"from-dtd\">");

    // A real listener, so that an attempt by the parser to fetch something over HTTP would leave a
    // trace.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one, which getsockname reads
    // back below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string http = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // External entities by file and by HTTP, external DTDs by both ways, and one entity declared
    // inside the document.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + http + "/e\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"" + http + "/x.dtd\"><r>plain</r>",
        "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>plain</r>",
        "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>",
    };
    for (const std::string& text : documents) {
        try {
            XmlDocument document(text, false);
            XmlNodePtr root = document.getRootNode();
            EXPECT_EQ(root->getText().find("SECRET"), std::string::npos) << text;
            EXPECT_EQ(root->getText().find("expanded"), std::string::npos) << text;
            // This attribute exists only as a default in the DTD file, so a value here would mean
            // the file was loaded.
            EXPECT_EQ(root->getAttribute("injected"), "") << text;
        } catch (const std::runtime_error&) {
            // Refusing the document is as good as leaving the reference alone.
        }
    }
    // The system completes a connection to a listening socket without accept being called, and the
    // socket then polls as readable. Zero ready descriptors therefore means nobody connected.
    pollfd pending{listener, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "the parser connected to " << http;
    close(listener);
}

// Attribute values expand entity references when read; nested ones multiply a small document.
TEST(XmlDocument, DocumentsDeclaringEntitiesAreRefused) {
    // Entity a is 10 characters and b is ten times a, so 100. The 2000 items of 12 bytes each
    // would expand from 24,000 bytes to 200,000 characters.
    std::string tens = "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">";
    std::string items;
    for (int i = 0; i < 2000; ++i) items += "<V t=\"&b;\"/>";
    const std::string text = "<!DOCTYPE r [" + tens + "]><r>" + items + "</r>";
    std::size_t read = 0;
    try {
        XmlDocument document(text, false);
        for (const XmlNodePtr& child : document.getRootNode()->getChildElements()) read += child->getAttribute("t").size();
    } catch (const std::runtime_error&) {
    }
    // The sum stays zero when the constructor throws, since no attribute is read then.
    EXPECT_EQ(read, 0u) << "a document of " << text.size() << " bytes";
    CapturedLog log;
    // Neither entity is used in its document: the declaration alone leads to the refusal, for
    // parameter entities as well as general ones.
    EXPECT_EQ(parseFailure("<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", false), "Error parsing file");
    EXPECT_EQ(parseFailure("<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", false), "Error parsing file");
    // A document type without declarations and the predefined references still read.
    XmlDocument plain("<!DOCTYPE r><r v=\"a&amp;b&#33;\"/>", false);
    // The predefined &amp; gives an ampersand and character 33 is the exclamation mark; neither
    // needs a declaration.
    EXPECT_EQ(plain.getRootNode()->getAttribute("v"), "a&b!");
}

TEST(XmlDocument, InputsAboveTheSizeCapAreRefused) {
    // Two comments, each below the parser's own limit on one text, so only the cap refuses.
    auto sized = [](std::size_t total) {
        // The three markup pieces take 7 bytes each, 21 together. For a total of 100 the filler is
        // 79, split into 39 and 40, so an odd filler still gives the exact size.
        std::string head = "<r><!--", middle = "--><!--", tail = "--></r>";
        std::size_t filler = total - head.size() - middle.size() - tail.size();
        return head + std::string(filler / 2, 'x') + middle + std::string(filler - filler / 2, 'x') + tail;
    };
    // A document of exactly the cap is accepted, and one byte more is refused below.
    EXPECT_EQ(parseFailure(sized(XmlDocument::kMaxInputBytes), false), "parsed");
    CapturedLog log;
    EXPECT_EQ(parseFailure(sized(XmlDocument::kMaxInputBytes + 1), false), "Error parsing file");

    TempDir dir;
    std::string big = dir.path + "/big.xml";
    writeText(big, sized(XmlDocument::kMaxInputBytes + 1));
    EXPECT_EQ(parseFailure(big, true), "Error parsing file");
    // One error from the text and one from the file: the cap applies to both ways of loading.
    EXPECT_EQ(log.countAtLevel(LOG_LEVEL_ERROR, "Error parsing content"), 2u);
}

}  // namespace
}  // namespace vorn::test
