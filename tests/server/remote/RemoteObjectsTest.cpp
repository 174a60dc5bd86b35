/*
 * Builds items from small XML fragments and checks the type they get, how their properties are
 * read and changed, where their child elements land and what XML they are written back as. A
 * fragment goes through ParsedItem, which wraps it in a container element, copies the container's
 * attributes first and then works out the item's type from container and node together. Type and
 * output are checked from tables of cases, the rest on one fragment per test. Where a log line is
 * part of the expected result, the log capture is created before the item, because building the
 * item can already log.
 */
#include "server/remote/RemoteObjects.h"

#include <gtest/gtest.h>

#include <string>

#include "server/serialization/SerializationFormatter.h"
#include "tests/server/remote/RemoteTestSupport.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {
namespace {

TEST(RemoteObjects, ItemTypeOfEveryElementKind) {
    struct Case {
        const char* element;
        const char* containerAttributes;
        VornItemType expected;
    };
    // The value of type is matched with its case: 'show' gives Show, while 'Show' stays a plain
    // Directory. A container with content='plugins' turns only a directory that nothing else
    // identifies into a Plugin, so 'collection' changes there but 'show' and settings='1' do not.
    // Between the flags, settings wins over search, and a known type wins over settings.
    const Case cases[] = {
        {"<Video type='movie'/>", "", VornItemType::Movie},
        {"<Video type='episode'/>", "", VornItemType::Episode},
        {"<Video type='clip'/>", "", VornItemType::Clip},
        {"<Video/>", "", VornItemType::OtherVideo},
        {"<Video type='trailer'/>", "", VornItemType::OtherVideo},
        {"<Track/>", "", VornItemType::Track},
        {"<Photo/>", "", VornItemType::Photo},
        {"<Setting/>", "", VornItemType::Setting},
        {"<Release/>", "", VornItemType::Release},
        {"<Package/>", "", VornItemType::Package},
        {"<Timeline/>", "", VornItemType::Timeline},
        {"<Directory/>", "", VornItemType::Directory},
        {"<Directory type='collection'/>", "", VornItemType::Directory},
        {"<Directory type='Show'/>", "", VornItemType::Directory},
        {"<Directory type='collection'/>", "content='plugins'", VornItemType::Plugin},
        {"<Directory/>", "content='plugins'", VornItemType::Plugin},
        {"<Directory type='plugin'/>", "", VornItemType::Plugin},
        {"<Directory type='genre'/>", "", VornItemType::Genre},
        {"<Genre/>", "", VornItemType::Genre},
        {"<Directory type='show'/>", "content='plugins'", VornItemType::Show},
        {"<Directory type='season'/>", "", VornItemType::Season},
        {"<Directory type='movie'/>", "", VornItemType::MovieDirectory},
        {"<Directory type='artist'/>", "", VornItemType::Artist},
        {"<Artist/>", "", VornItemType::Artist},
        {"<Directory type='album'/>", "", VornItemType::Album},
        {"<Album/>", "", VornItemType::Album},
        {"<Podcast/>", "", VornItemType::Podcast},
        {"<Directory type='photo'/>", "", VornItemType::PhotoAlbum},
        {"<Directory type='photoalbum'/>", "", VornItemType::PhotoAlbum},
        {"<Playlist/>", "", VornItemType::Playlist},
        {"<Directory settings='1' search='1'/>", "", VornItemType::SettingsDirectory},
        {"<Directory search='1'/>", "", VornItemType::SearchDirectory},
        {"<Directory type='show' settings='1'/>", "", VornItemType::Show},
        {"<Directory settings='1'/>", "content='plugins'", VornItemType::SettingsDirectory},
    };
    for (const Case& c : cases) {
        // The type is already fixed when this constructor returns, so the container attributes
        // have to be passed in here and cannot be set afterwards.
        ParsedItem parsed(c.element, c.containerAttributes);
        EXPECT_EQ(parsed.item->type(), c.expected) << c.element << " in " << c.containerAttributes;
    }
}

TEST(RemoteObjects, UnknownElementIsLoggedAsUnrecognized) {
    CapturedLog log;
    // Element names are matched with their case too: 'video' is not 'Video', and the valid
    // type='movie' does not rescue it.
    ParsedItem parsed("<video type='movie'/>");
    EXPECT_EQ(parsed.item->type(), VornItemType::Unknown);
    EXPECT_EQ(log.count("getItemType - could not recognize item type for node video with type movie"), 1);
}

TEST(RemoteObjects, EmptyValuesReadAsAbsentAndBadNumbersAreLogged) {
    CapturedLog log;
    ParsedItem parsed("<Video title='' year='19x9' ratingKey='42' selected='true' neg='-3'/>");
    const VornItem& item = *parsed.item;
    // Starting from a non-empty value shows that a failed read clears the output instead of
    // leaving it alone.
    std::string text = "stale";
    EXPECT_FALSE(item.getProperty("title", text));
    EXPECT_EQ(text, "");
    // The empty attribute is still stored; it is the reading methods that treat it as absent. Code
    // that walks properties() therefore sees names that getProperty reports as missing.
    EXPECT_EQ(item.properties().count("title"), 1u);
    EXPECT_EQ(item.getPropertyOr("title", "none"), "none");
    // The first name is empty, so the second one supplies the value.
    EXPECT_TRUE(item.getEitherProperty("title", "ratingKey", text));
    EXPECT_EQ(text, "42");

    // A failed read sets the number to 0 rather than keeping the 9, and '19x9' is rejected whole
    // instead of being read as 19.
    int number = 9;
    EXPECT_FALSE(item.getIntProperty("year", number));
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(item.getIntProperty("neg", number));
    EXPECT_EQ(number, -3);
    // The word 'true' is not accepted as a boolean: it reads as false and is logged as invalid.
    EXPECT_FALSE(item.getBoolProperty("selected"));
    EXPECT_FALSE(item.getIntProperty("missing", number));
    EXPECT_EQ(log.count("get - invalid year value: 19x9"), 1);
    EXPECT_EQ(log.count("get - invalid selected value: true"), 1);
    // Two lines in total means that the empty title and the missing name were passed over
    // silently; a value that is there but malformed is what gets logged.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(RemoteObjects, MergeKeepsPresentNamesAndRemoveSaysWhetherOneWasThere) {
    ParsedItem parsed("<Video title='kept' empty=''/>");
    // Presence is decided by the name and not by the value, so 'empty' keeps its empty string
    // although the merge offers 'filled'.
    parsed.item->mergeMissingProperties({{"title", "other"}, {"empty", "filled"}, {"added", "1"}});
    EXPECT_EQ(parsed.item->properties(), (std::map<std::string, std::string>{{"added", "1"}, {"empty", ""}, {"title", "kept"}}));
    EXPECT_TRUE(parsed.item->removeProperty("added"));
    EXPECT_FALSE(parsed.item->removeProperty("added"));
}

TEST(RemoteObjects, ItemChildrenGoToTheirListsInDocumentOrder) {
    ParsedItem parsed(
        "<Video type='movie'><Genre tag='Drama'/><Media id='1'><Part id='2'><Stream id='3'/><Other/><Stream id='4'/></Part>"
        "<Extra/></Media><Location path='/p'/><Thumb url='u'/><Package name='k'/><Director tag='D'/><Media id='5'/></Video>");
    const VornItem& item = *parsed.item;
    EXPECT_EQ(item.elementName(), "Video");
    // The sizes are asserted, not just expected, since the lines below index into these lists and
    // would read past their end.
    ASSERT_EQ(item.media.size(), 2u);
    ASSERT_EQ(item.media[0]->parts.size(), 1u);
    ASSERT_EQ(item.media[0]->parts[0]->streams.size(), 2u);
    // The Other element between the two streams is not counted as one, so index 1 is the stream
    // with id 4.
    EXPECT_EQ(item.media[0]->parts[0]->streams[1]->getPropertyOr("id", ""), "4");
    EXPECT_EQ(item.locations.size(), 1u);
    EXPECT_EQ(item.thumbs.size(), 1u);
    EXPECT_EQ(item.packages.size(), 1u);
    // Elements without a list of their own end up in children(), here Genre and Director, although
    // typed elements stand between them in the source.
    ASSERT_EQ(item.children().size(), 2u);
    EXPECT_EQ(item.children()[0]->elementName(), "Genre");
    EXPECT_EQ(item.children()[1]->elementName(), "Director");
}

TEST(RemoteObjects, WritesPropertiesInByteOrderAndListsAfterThem) {
    struct Case {
        const char* element;
        const char* xml;
    };
    // Byte order puts 'Z' (0x5A) before 'a' (0x61), so Zeta leads. Both Media elements come before
    // Genre, although the source starts with Genre, and Location, Thumb and Package are not
    // written. A Media without parts still gets a separate closing tag, while the Track, whose
    // children are all of the unwritten kinds, closes itself.
    const Case cases[] = {
        {"<Video type='movie' title='T' alpha='a' Zeta='z'><Genre tag='Drama'/><Location path='/p'/><Media id='1'><Part id='2'>"
         "<Stream id='3'/></Part></Media><Thumb url='u'/><Director tag='D'/><Media id='4'/></Video>",
         "<Video Zeta=\"z\" alpha=\"a\" title=\"T\" type=\"movie\">\n"
         "<Media id=\"1\">\n<Part id=\"2\">\n<Stream id=\"3\" />\n</Part>\n</Media>\n"
         "<Media id=\"4\">\n</Media>\n"
         "<Genre tag=\"Drama\" />\n<Director tag=\"D\" />\n"
         "</Video>\n"},
        {"<Track title='t'><Location path='/p'/><Thumb url='u'/><Package name='k'/></Track>", "<Track title=\"t\" />\n"},
    };
    for (const Case& c : cases) {
        ParsedItem parsed(c.element);
        EXPECT_EQ(serializeToString(parsed.item, kFormatXml), c.xml) << c.element;
    }
}

}  // namespace
}  // namespace vorn::test
