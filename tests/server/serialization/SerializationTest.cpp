#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>

#include "server/runtime/XmlDocument.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/Serializable.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"
#include "tests/support/ScopedLocale.h"

using namespace vorn::server;

namespace {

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

std::string write(const std::shared_ptr<Serializable>& object, int format) {
    SerializationRequest request;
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
    EXPECT_EQ(write(item, kFormatJson), "{\"_elementType\":\"Video\",\"Z\":\"1\",\"b\":\"2\",\"title\":\"stored\"}");
    auto fieldOnly = std::make_shared<Element>("Video", "field");
    fieldOnly->setAttribute("a", "1");
    EXPECT_EQ(write(fieldOnly, kFormatJson), "{\"_elementType\":\"Video\",\"a\":\"1\",\"title\":\"field\"}");
}

TEST(Serialization, JsonStaysValidWhenAContainerIsASibling) {
    auto outer = std::make_shared<MediaContainer>();
    outer->addChild(std::make_shared<Element>("Directory"));
    outer->addChild(std::make_shared<MediaContainer>());
    outer->addChild(std::make_shared<Element>("Video"));
    EXPECT_EQ(write(outer, kFormatJson),
              "{\"_elementType\":\"MediaContainer\",\"_children\": [{\"_elementType\":\"Directory\"},"
              "{\"_elementType\":\"MediaContainer\",\"_children\": []},{\"_elementType\":\"Video\"}]}");
}

// An element with children of its own (a hub and its items), even none, closes its level: the
// sibling after it still gets its comma, or the JSON answer is unreadable.
TEST(Serialization, JsonSiblingsAfterAnElementWithChildrenAreSeparated) {
    class Parent : public Serializable {
    public:
        explicit Parent(std::vector<std::shared_ptr<Serializable>> items) : items_(std::move(items)) {}
        std::string elementName() const override { return "Hub"; }
        void serialize(const std::shared_ptr<SerializationFormatter>& f) override {
            f->openElement(elementName());
            f->beginChildren();
            for (const auto& item : items_) item->serialize(f);
            f->closeElement(elementName());
        }

    private:
        std::vector<std::shared_ptr<Serializable>> items_;
    };
    auto container = std::make_shared<MediaContainer>();
    container->addChild(std::make_shared<Parent>(std::vector<std::shared_ptr<Serializable>>{}));
    container->addChild(std::make_shared<Parent>(std::vector<std::shared_ptr<Serializable>>{std::make_shared<Element>("Video")}));
    container->addChild(std::make_shared<Element>("Directory"));
    const std::string json = write(container, kFormatJson);
    EXPECT_EQ(json,
              "{\"_elementType\":\"MediaContainer\",\"_children\": [{\"_elementType\":\"Hub\",\"_children\":[]},"
              "{\"_elementType\":\"Hub\",\"_children\":[{\"_elementType\":\"Video\"}]},{\"_elementType\":\"Directory\"}]}");
    EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(Serialization, EscapesAndNumbers) {
    SerializationRequest request;
    std::ostringstream out;
    SerializationFormatterXml xml(out, request);
    SerializationFormatterJson json(out, request);
    std::string text = std::string("a\tb'c\"d<e>&\n\r\x01") + "\x7F\xC3\xA9";
    EXPECT_EQ(xml.formatString(text), "a\tb&apos;c&quot;d&lt;e&gt;&amp;&#xA;&#xD;\x7F\xC3\xA9");
    EXPECT_EQ(json.formatString(text), "\"a\\tb'c\\\"d<e>&\\n\\r\\u0001\x7F\xC3\xA9\"");
    EXPECT_EQ(json.formatString(std::string("ab\0cd", 5)), "\"ab\"");
    EXPECT_EQ(json.formatString("\\\b\f"), "\"\\\\\\b\\f\"");
    EXPECT_EQ(json.formatString("\x1F\x20"), "\"\\u001F \"");  // the last control byte too
    EXPECT_EQ(xml.formatNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(xml.formatNumber(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(xml.formatBool(true), "1");
    EXPECT_EQ(json.formatBool(true), "true");
    EXPECT_EQ(json.formatLongLong(-9000000000LL), "-9000000000");
    EXPECT_EQ(createFormatter(out, 7, request), nullptr);
}

// Names from disk or from a client need not be UTF-8; one such byte must not make the whole
// answer unreadable, so every byte that is not part of a well-formed sequence becomes U+FFFD.
TEST(Serialization, TextThatIsNotUtf8StillGivesWellFormedDocuments) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"Latin-1 byte", "caf\xE9!", "caf" + kReplacement + "!"},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + kReplacement + "b"},
        {"sequence cut by the end", "a\xE2\x82", "a" + kReplacement + kReplacement},
        {"sequence cut by ASCII",
         "\xC3"
         "a",
         kReplacement + "a"},
        {"overlong", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"0xFF", "\xFF", kReplacement},
    };
    SerializationRequest request;
    std::ostringstream unused;
    SerializationFormatterXml xml(unused, request);
    SerializationFormatterJson json(unused, request);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xml.formatString(c.in), c.out);
        EXPECT_EQ(json.formatString(c.in), "\"" + c.out + "\"");

        auto item = std::make_shared<Element>("Video", c.in);
        item->setAttribute("key", c.in);
        EXPECT_NO_THROW(XmlDocument(write(item, kFormatXml), false));
        EXPECT_NO_THROW({
            auto parsed = nlohmann::json::parse(write(item, kFormatJson));
            (void)parsed;
        });
    }
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML character: a tag or file name holding one
// must not make a whole listing unreadable. JSON carries them as they are.
TEST(Serialization, XmlReplacesTheTwoNonCharactersJsonKeepsThem) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    SerializationRequest request;
    std::ostringstream unused;
    SerializationFormatterXml xml(unused, request);
    SerializationFormatterJson json(unused, request);
    for (const std::string& nonCharacter : {std::string("\xEF\xBF\xBE"), std::string("\xEF\xBF\xBF")}) {
        const std::string text = "a" + nonCharacter + "b\xEF\xBF\xBD\xEF\xBF\xBC";
        EXPECT_EQ(xml.formatString(text), "a" + kReplacement + "b\xEF\xBF\xBD\xEF\xBF\xBC");
        EXPECT_EQ(json.formatString(text), "\"" + text + "\"");
        auto item = std::make_shared<Element>("Video", text);
        EXPECT_NO_THROW(XmlDocument(write(item, kFormatXml), false));
    }
}

// Beyond ASCII, XML takes letters and the like in names, but not punctuation, symbols or spaces
// (a key typed with a typographic apostrophe, a star), nor a combining mark first.
TEST(Serialization, AttributeNamesBeyondAsciiFollowXmlsNameRule) {
    struct Case {
        const char* name;
        bool written;
    };
    const Case cases[] = {
        {"it\xE2\x80\x99s", false},  // U+2019
        {"\xE2\x98\x85", false},     // U+2605
        {"a\xE3\x80\x80_b", false},  // U+3000
        {"a\xE2\x80\x94_b", false},  // U+2014
        {"\xCC\x81x", false},        // U+0301 first
        {"\xCD\xBE", false},         // U+037E
        {"x\xCC\x81", true},         // U+0301 later
        {"a\xC2\xB7_b", true},       // U+00B7 later
        {"\xE6\x9B\xB2", true},      // U+66F2
        {"\xF0\x9F\x8E\xB5", true},  // U+1F3B5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_shared<Element>("Stream");
        stream->setAttribute(c.name, "0");
        stream->setAttribute("gain", "1");
        const std::string xml = write(stream, kFormatXml);
        EXPECT_NO_THROW(XmlDocument(xml, false));
        EXPECT_EQ(xml.find(std::string(c.name) + "=") != std::string::npos, c.written);
        const std::string json = write(stream, kFormatJson);
        EXPECT_TRUE(nlohmann::json::accept(json));
        EXPECT_EQ(json.find("\"" + std::string(c.name) + "\"") != std::string::npos, c.written);
        EXPECT_NE(json.find("\"gain\":\"1\""), std::string::npos);
    }
}

// Attribute names come from stored extra data too (a synced library's keys, cut at their group's
// colon), where any text may stand: a name that is no XML name would make the whole listing
// unreadable in both forms, so such an attribute is left out and the others are written.
TEST(Serialization, AttributesWhoseNamesNoReaderTakesAreLeftOut) {
    auto stream = std::make_shared<Element>("Stream");
    for (const char* name : {"a\"b", "x y", "<", "", "1st", "-x", ".x", "a=b", "a>b", "a\\b", "a/b", "a\tb", "\xFF", "\xC3\x97"})
        stream->setAttribute(name, "0");
    stream->setAttribute("gain", "-6.5");
    stream->setAttribute("album_peak.2-x", "1");
    stream->setAttribute("mb:id", "2");
    stream->setAttribute("caf\xC3\xA9", "3");
    const std::string xml = write(stream, kFormatXml);
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stream album_peak.2-x=\"1\" caf\xC3\xA9=\"3\" gain=\"-6.5\" mb:id=\"2\" />\n");
    EXPECT_NO_THROW(XmlDocument(xml, false));
    const std::string json = write(stream, kFormatJson);
    EXPECT_EQ(json, "{\"_elementType\":\"Stream\",\"album_peak.2-x\":\"1\",\"caf\xC3\xA9\":\"3\",\"gain\":\"-6.5\",\"mb:id\":\"2\"}");
    EXPECT_TRUE(nlohmann::json::accept(json));
}

// Extra data is written after an element's own fields, and a synced key may name one of them
// ("ma:container" on a media item): XML allows an attribute once per element, so a repeated name
// would make the whole answer unreadable. The first one written stays, in both forms alike; JSON's
// own member names are taken before any attribute.
TEST(Serialization, AnAttributeNameRepeatedOnOneElementIsWrittenOnce) {
    class Media : public Serializable {
    public:
        explicit Media(int id) : id_(id) {}
        std::string elementName() const override { return "Media"; }
        void serializeContent(const std::shared_ptr<SerializationFormatter>& f) override {
            writeFieldAttribute(f, "id", f->formatInt(id_));
            writeFieldAttribute(f, "container", f->formatString("mp3"));
            for (const auto& [name, value] : {std::pair{"container", "mkv"}, {"gain", "-6"}, {"id", "9"}, {"_elementType", "x"}})
                f->writeAttribute(name, f->formatString(value));
        }

    private:
        int id_;
    };
    auto container = std::make_shared<MediaContainer>();
    container->addChild(std::make_shared<Media>(1));
    container->addChild(std::make_shared<Media>(2));
    const std::string xml = write(container, kFormatXml);
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"2\">\n"
              "<Media id=\"1\" container=\"mp3\" gain=\"-6\" _elementType=\"x\" />\n"
              "<Media id=\"2\" container=\"mp3\" gain=\"-6\" _elementType=\"x\" />\n"
              "</MediaContainer>\n");
    EXPECT_NO_THROW(XmlDocument(xml, false));
    // Names alike in length and in their first, middle and last letters are still two names.
    auto alike = std::make_shared<Element>("Stream");
    alike->setAttribute("abxc", "1");
    alike->setAttribute("ayxc", "2");
    EXPECT_EQ(write(alike, kFormatXml), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stream abxc=\"1\" ayxc=\"2\" />\n");
    EXPECT_EQ(
        write(container, kFormatJson),
        "{\"_elementType\":\"MediaContainer\",\"_children\": [{\"_elementType\":\"Media\",\"id\":1,\"container\":\"mp3\",\"gain\":\"-6\"},"
        "{\"_elementType\":\"Media\",\"id\":2,\"container\":\"mp3\",\"gain\":\"-6\"}]}");
}

// JSON has no words for NaN or the infinities: one such number would make a whole answer
// unreadable, so JSON writes it as null. XML keeps the words, which are plain attribute text.
TEST(Serialization, NumbersThatAreNotFiniteAreNullInJson) {
    class Measured : public Serializable {
    public:
        explicit Measured(double value) : value_(value) {}
        std::string elementName() const override { return "Stream"; }
        void serializeContent(const std::shared_ptr<SerializationFormatter>& f) override {
            writeFieldAttribute(f, "frameRate", f->formatNumber(value_));
        }

    private:
        double value_;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double value : {nan, -nan, inf, -inf}) {
        SCOPED_TRACE(value);
        auto element = std::make_shared<Measured>(value);
        const std::string json = write(element, kFormatJson);
        EXPECT_EQ(json, "{\"_elementType\":\"Stream\",\"frameRate\":null}");
        EXPECT_TRUE(nlohmann::json::accept(json));
        EXPECT_NO_THROW(XmlDocument(write(element, kFormatXml), false));
    }
    EXPECT_EQ(write(std::make_shared<Measured>(-nan), kFormatXml),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stream frameRate=\"-nan\" />\n");
    EXPECT_EQ(write(std::make_shared<Measured>(2.5), kFormatJson), "{\"_elementType\":\"Stream\",\"frameRate\":2.5}");
}

// Answers are read by parsers, not people: a process locale with a decimal comma and grouped
// thousands must not reach them ("2,5" would even split a JSON object's member in two).
TEST(Serialization, NumbersKeepOneFormUnderTheProcessLocale) {
    SerializationRequest request;
    {
        vorn::test::ScopedGlobalLocale grouping(vorn::test::ScopedGlobalLocale::decimalComma());
        std::ostringstream out;
        SerializationFormatterXml xml(out, request);
        xml.openContainer("MediaContainer", 12345);
        EXPECT_EQ(out.str(), "<MediaContainer size=\"12345\"");
    }
    vorn::test::ScopedThreadLocale german("de_DE.UTF-8");
    if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    std::ostringstream out;
    SerializationFormatterXml xml(out, request);
    SerializationFormatterJson json(out, request);
    EXPECT_EQ(xml.formatNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(json.formatNumber(2.5), "2.5");
}

TEST(Serialization, SerializeToStringHasNoHeaderAndSortKeys) {
    EXPECT_EQ(serializeToString(std::make_shared<Element>("Setting"), kFormatXml), "<Setting />\n");
    auto a = std::make_shared<MediaObject>();
    auto b = std::make_shared<MediaObject>();
    a->sortKey = "ab";
    b->sortKey = "abc";
    EXPECT_TRUE(sortKeyLess(a, b));
    EXPECT_FALSE(sortKeyLess(b, a));
    auto e1 = std::make_shared<MediaObject>(), e2 = std::make_shared<MediaObject>();
    EXPECT_FALSE(sortKeyLess(e1, e2));
    EXPECT_FALSE(sortKeyLess(e2, e1));
}
