// The small text and path helpers the migrations rely on, including the server-wide ones
// they share with the library and request handlers.
#include "tests/server/schema/SchemaTestSupport.h"

#include "server/base/Dates.h"
#include "server/base/Digest.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/NetworkServices.h"
#include "server/base/Uuid.h"

#include <stdexcept>

using namespace vorn::server;

using namespace MigrationSupport;
using schematest::SchemaTest;

TEST(MigrationSupport, RelativeDirectoryUnderRoot)
{
    struct Case
    {
        const char* file;
        const char* root;
        const char* expected;
    };
    const Case cases[] = {
        {"/media/films/Alien/alien.mkv", "/media/films", "Alien"},
        {"/media/films/alien.mkv", "/media/films", ""},
        {"/media/films/A/B/x.mkv", "/media/films/", "A/B"},
        {"/media//films/A//x.mkv", "/media/films", "A"},
        {"/other/place/A/x.mkv", "/media/films", "A"}, // only the number of root pieces counts
        {"x.mkv", "/media", ""},
        {"/a/b/x.mkv", "", "/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeDirectoryUnderRoot(c.file, c.root), c.expected) << c.file << " under " << c.root;
}

TEST(MigrationSupport, StrictIntegerParsing)
{
    EXPECT_EQ(parseStrictInt("7"), 7);
    EXPECT_EQ(parseStrictInt("-3"), -3);
    EXPECT_EQ(parseStrictInt("+4"), 4);
    EXPECT_EQ(parseStrictInt("2147483647"), 2147483647);
    for (const char* bad : {"", "1.5", "abc", "2147483648", "+-1", " 1", "1 ", "-", "+"})
        EXPECT_THROW(parseStrictInt(bad), std::runtime_error) << bad;
}

TEST(MigrationSupport, UriDecodingThenEncoding)
{
    EXPECT_EQ(decodeUriComponent("%2F%2f%25%2C%3A"), "/%2f%,:");
    EXPECT_EQ(decodeUriComponent("%252F"), "%2F"); // "%25" is decoded last, once
    EXPECT_EQ(urlEncode("a/b c.d?\xC3\xA9~_-"), "a%2Fb%20c%2Ed%3F%C3%A9~_-");
    EXPECT_EQ(urlEncode("#%&+:<=>\\\x01"), "%23%25%26%2B%3A%3C%3D%3E%5C%01");
}

TEST(MigrationSupport, DateParsing)
{
    std::tm t = parseDateTime("2014-03-05", true);
    EXPECT_EQ(t.tm_year, 114);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 0);
    t = parseDateTime("2014-03-05 10:11:12", true);
    EXPECT_EQ(t.tm_hour, 10);
    EXPECT_EQ(t.tm_sec, 12);
    EXPECT_EQ(parseDateTime("2014-03-05 10:11:12", false).tm_hour, 0);
    EXPECT_EQ(parseDateTime("yesterday", true).tm_year, 0);
    EXPECT_EQ(parseDateTime("", true).tm_year, 0);
}

TEST(MigrationSupport, Sha1AndUuidTexts)
{
    EXPECT_EQ(CryptoHash(CryptoHash::SHA1, "abc").getText(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::string uuid = generateUuid();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, generateUuid());
}

TEST_F(SchemaTest, BundlePathsStayInsideTheBundleFolder)
{
    const std::string path = bundlePathForHash("3fa9c0");
    EXPECT_EQ(path, getApplicationSupportDirectory() + "Media/localhost/3/fa9c0.bundle");
    EXPECT_TRUE(std::filesystem::is_directory(getApplicationSupportDirectory() + "Media/localhost/3"));
    EXPECT_EQ(bundlePathForHash(""), "");
    EXPECT_EQ(bundlePathForHash("../../etc"), "");
    EXPECT_EQ(bundlePathForHash("ab/cd"), "");
}
