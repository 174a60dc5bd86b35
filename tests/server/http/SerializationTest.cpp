/*
 * Compares the XML and JSON that media objects produce, mostly byte for byte, because clients
 * depend on attribute order, commas and escapes. Objects are built by hand and written through a
 * formatter, either directly or through createSerializedReply(), which picks the format from the
 * request and adds the headers. The paging tests first call applyContainerPaging() on the
 * container and then look at both the body and the reply headers.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/Serializable.h"
#include "server/http/VornRequestHandler.h"

using namespace vorn::server;

namespace {

// Smallest object with a field of its own: title is written from serializeContent(), apart from
// the attributes stored with setAttribute(), so the tests can see how the two mix.
class Element : public Serializable {
public:
    explicit Element(std::string name, std::string title = "") : name_(std::move(name)), title_(std::move(title)) {}
    std::string elementName() const override { return name_; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& f) override {
        if (!title_.empty()) writeFieldAttribute(f, "title", f->formatString(title_));
    }

private:
    std::string name_;
    std::string title_;
};

// Writes the header separately, as serialize() covers the object only. The request and the stream
// are declared before the formatter that is given them, so they outlive it.
std::string write(const std::shared_ptr<Serializable>& object, int format) {
    HttpRequest request;
    std::ostringstream out;
    auto formatter = createFormatter(out, format, request);
    out << formatter->header();
    object->serialize(formatter);
    return out.str();
}

std::shared_ptr<MediaContainer> exampleContainer() {
    auto container = std::make_shared<MediaContainer>();
    container->setAttribute("identifier", "com.vornapp.plugins.library");
    auto directory = std::make_shared<Element>("Directory");
    directory->setAttribute("key", "sections");
    container->addChild(directory);
    return container;
}

}  // namespace

TEST(Serialization, ContainerWithOneChildIsByteExactInBothForms) {
    // XML gives the container a size and puts each element on its own line. JSON leaves the size
    // out, puts the children in a _children array and adds no line end.
    EXPECT_EQ(write(exampleContainer(), kFormatXml),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<MediaContainer size=\"1\" identifier=\"com.vornapp.plugins.library\">\n"
              "<Directory key=\"sections\" />\n"
              "</MediaContainer>\n");
    EXPECT_EQ(write(exampleContainer(), kFormatJson),
              "{\"_elementType\":\"MediaContainer\",\"identifier\":\"com.vornapp.plugins.library\","
              "\"_children\": [{\"_elementType\":\"Directory\",\"key\":\"sections\"}]}");
}

TEST(Serialization, PlainElementAndAttributeOrder) {
    auto bare = std::make_shared<Element>("Video");
    EXPECT_EQ(write(bare, kFormatXml), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Video />\n");
    EXPECT_EQ(write(bare, kFormatJson), "{\"_elementType\":\"Video\"}");

    // A stored attribute wins over the field and sits at its sorted place; upper case sorts first.
    auto item = std::make_shared<Element>("Video", "field");
    item->setAttribute("title", "stored");
    item->setAttribute("b", "2");
    item->setAttribute("Z", "1");
    EXPECT_EQ(write(item, kFormatJson),
              "{\"_elementType\":\"Video\",\"Z\":\"1\",\"b\":\"2\",\"title\":\"stored\"}");
    // With no stored title the field is written, and it follows the stored attribute a.
    auto fieldOnly = std::make_shared<Element>("Video", "field");
    fieldOnly->setAttribute("a", "1");
    EXPECT_EQ(write(fieldOnly, kFormatJson), "{\"_elementType\":\"Video\",\"a\":\"1\",\"title\":\"field\"}");
}

TEST(Serialization, JsonStaysValidWhenAContainerIsASibling) {
    auto outer = std::make_shared<MediaContainer>();
    outer->addChild(std::make_shared<Element>("Directory"));
    // The inner container has no children but still writes an empty array. The comma after it
    // shows that closing a nested list does not make the outer one forget that it already has
    // entries.
    outer->addChild(std::make_shared<MediaContainer>());
    outer->addChild(std::make_shared<Element>("Video"));
    EXPECT_EQ(write(outer, kFormatJson),
              "{\"_elementType\":\"MediaContainer\",\"_children\": [{\"_elementType\":\"Directory\"},"
              "{\"_elementType\":\"MediaContainer\",\"_children\": []},{\"_elementType\":\"Video\"}]}");
}

TEST(Serialization, EscapesAndNumbers) {
    HttpRequest request;
    std::ostringstream out;
    SerializationFormatterXml xml(out, request);
    SerializationFormatterJson json(out, request);
    std::string text = std::string("a\tb'c\"d<e>&\n\r\x01") + "\x7F\xC3\xA9";
    // XML drops \x01, which XML 1.0 cannot hold, and writes line ends as character references,
    // since a parser would turn plain ones inside an attribute into spaces. Bytes from \x7F up
    // pass through unchanged in both forms.
    EXPECT_EQ(xml.formatString(text), "a\tb&apos;c&quot;d&lt;e&gt;&amp;&#xA;&#xD;\x7F\xC3\xA9");
    EXPECT_EQ(json.formatString(text), "\"a\\tb'c\\\"d<e>&\\n\\r\\u0001\x7F\xC3\xA9\"");
    // The length 5 is needed for the string to hold anything after the null byte. JSON output
    // stops at that byte.
    EXPECT_EQ(json.formatString(std::string("ab\0cd", 5)), "\"ab\"");
    EXPECT_EQ(json.formatString("\\\b\f"), "\"\\\\\\b\\f\"");
    // 17 significant digits are enough to read any double back unchanged, which is why 0.1 shows
    // its rounding.
    EXPECT_EQ(xml.formatNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(xml.formatNumber(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(xml.formatBool(true), "1");
    EXPECT_EQ(json.formatBool(true), "true");
    EXPECT_EQ(json.formatLongLong(-9000000000LL), "-9000000000");
    // An unknown format gives a null pointer and does not fall back to XML.
    EXPECT_EQ(createFormatter(out, 7, request), nullptr);
}

TEST(Serialization, ChooseFormatNeedsExactFirstAcceptHeader) {
    struct Case {
        HttpRequest::HeaderList headers;
        int format;
    };
    // JSON needs the first Accept header to be exactly application/json. A charset after it, a
    // lower-case header name or an earlier Accept header all lead to XML, which is also the
    // default.
    const Case cases[] = {
        {{{"Accept", "application/json"}}, kFormatJson},
        {{{"Accept", "application/json; charset=utf-8"}}, kFormatXml},
        {{{"accept", "application/json"}}, kFormatXml},
        {{{"Accept", "text/xml"}, {"Accept", "application/json"}}, kFormatXml},
        {{}, kFormatXml},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.headers = c.headers;
        EXPECT_EQ(chooseFormat(request), c.format);
    }
}

TEST(Serialization, SerializeToStringHasNoHeaderAndSortKeys) {
    // Unlike the write() helper above, this result starts directly with the element, without the
    // XML declaration.
    EXPECT_EQ(serializeToString(std::make_shared<Element>("Setting"), kFormatXml), "<Setting />\n");
    auto a = std::make_shared<MediaObject>();
    auto b = std::make_shared<MediaObject>();
    a->sortKey = "ab";
    b->sortKey = "abc";
    EXPECT_TRUE(sortKeyLess(a, b));
    EXPECT_FALSE(sortKeyLess(b, a));
    auto e1 = std::make_shared<MediaObject>(), e2 = std::make_shared<MediaObject>();
    // Equal keys must compare as not less in both directions, or sorting with this function would
    // be undefined.
    EXPECT_FALSE(sortKeyLess(e1, e2));
    EXPECT_FALSE(sortKeyLess(e2, e1));
}

TEST(MediaContainerPaging, PagesTotalsAndHeaders) {
    struct Case {
        int children, start, size, presetTotal;
        int writtenSize, total;
        int firstIndex;
    };
    // With 25 children, start 20 and size 10, only children 20 to 24 are left, so 5 are written
    // while the total stays 25. A start past the end or a size of 0 gives an empty page with the
    // same total. In the last case the total of 500 is set beforehand: the 10 children already are
    // the page, so start 100 is reported but cuts nothing. A first index of -1 means that no child
    // is expected.
    const Case cases[] = {
        {25, 10, 10, -1, 10, 25, 10}, {25, 20, 10, -1, 5, 25, 20}, {25, 30, 10, -1, 0, 25, -1},
        {25, 0, 0, -1, 0, 25, -1},    {10, 100, 10, 500, 10, 500, 0},
    };
    for (const Case& c : cases) {
        auto container = std::make_shared<MediaContainer>();
        for (int i = 0; i < c.children; ++i) {
            auto child = std::make_shared<Element>("Video");
            child->setAttribute("i", std::to_string(i));
            container->addChild(child);
        }
        // Has to be set before paging is applied, since it decides whether the children are cut.
        if (c.presetTotal >= 0) container->totalSize = c.presetTotal;
        HttpRequest request;
        request.headerMap = {{"X-Vorn-Container-Start", std::to_string(c.start)},
                             {"X-Vorn-Container-Size", std::to_string(c.size)}};
        applyContainerPaging(request, *container, -1);
        auto reply = createSerializedReply(container, request);
        std::string expectHead = "<MediaContainer size=\"" + std::to_string(c.writtenSize) + "\" totalSize=\"" +
                                 std::to_string(c.total) + "\" offset=\"" + std::to_string(c.start) + "\">\n";
        EXPECT_NE(reply->body.find(expectHead), std::string::npos) << reply->body;
        if (c.firstIndex >= 0) {
            EXPECT_NE(reply->body.find(">\n<Video i=\"" + std::to_string(c.firstIndex) + "\" />\n"), std::string::npos);
        }
        EXPECT_EQ(reply->getHeader("X-Vorn-Container-Start"), std::to_string(c.start));
        EXPECT_EQ(reply->getHeader("X-Vorn-Container-Total-Size"), std::to_string(c.total));
        // The reply names the start and the total but does not send the requested size back.
        EXPECT_FALSE(reply->hasHeader("X-Vorn-Container-Size"));
    }
}

TEST(MediaContainerPaging, NoPagingNegativeAndBadValues) {
    auto container = exampleContainer();
    HttpRequest request;
    // A negative start turns paging off altogether: no total, no offset and no paging headers,
    // even though a size was sent.
    request.headerMap = {{"X-Vorn-Container-Start", "-1"}, {"X-Vorn-Container-Size", "10"}};
    applyContainerPaging(request, *container, -1);
    auto reply = createSerializedReply(container, request);
    EXPECT_EQ(reply->body.find("totalSize"), std::string::npos);
    EXPECT_EQ(reply->body.find("offset"), std::string::npos);
    EXPECT_FALSE(reply->hasHeader("X-Vorn-Container-Start"));

    HttpRequest bad;
    bad.headerMap = {{"X-Vorn-Container-Start", "abc"}, {"X-Vorn-Container-Size", "10"}};
    // Text that is not a number throws and is not taken as 0 or as a request without paging.
    EXPECT_THROW(applyContainerPaging(bad, *container, -1), std::invalid_argument);

    HttpRequest json;
    // Both are needed: the format is chosen from the header list, the paging values are read from
    // the map.
    json.headers = {{"Accept", "application/json"}};
    json.headerMap = {{"X-Vorn-Container-Start", "0"}, {"X-Vorn-Container-Size", "1"}};
    auto paged = exampleContainer();
    applyContainerPaging(json, *paged, -1);
    auto jsonReply = createSerializedReply(paged, json);
    // rfind() with position 0 tests the start of the body only. In JSON the total is a bare number
    // directly after the element type, with neither size nor offset before the identifier.
    EXPECT_EQ(jsonReply->body.rfind("{\"_elementType\":\"MediaContainer\",\"totalSize\":1,\"identifier\"", 0), 0u)
        << jsonReply->body;
    // Stops the test here if headers are missing, since the lines below index into the list. Their
    // order is checked too: type, length, then paging.
    ASSERT_GE(jsonReply->headers.size(), 4u);
    EXPECT_EQ(jsonReply->headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(jsonReply->headers[1].first, "Content-Length");
    EXPECT_EQ(jsonReply->headers[2].first, "X-Vorn-Container-Start");
}
