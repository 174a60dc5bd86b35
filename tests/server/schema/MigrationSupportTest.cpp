// The small path and number helpers the migrations rely on.
#include "tests/server/schema/SchemaTestSupport.h"

#include <stdexcept>

using namespace vorn::server;

using namespace MigrationSupport;
using namespace vorn::test;

// Checks path splitting and number parsing on tables of plain values, then bundle paths inside a
// private data root. The last test needs the fixture because bundlePathForHash works on real
// folders.
TEST(MigrationSupport, RelativeDirectoryUnderRoot) {
    struct Case {
        const char* file;
        const char* root;
        const char* expected;
    };
    // The root's pieces are counted and as many are dropped from the file's path, along with the
    // file name. '/other/place/A/x.mkv' minus two pieces leaves 'A'. With an empty root nothing is
    // dropped and the leading slash stays.
    const Case cases[] = {
        {"/media/films/Alien/alien.mkv", "/media/films", "Alien"},
        {"/media/films/alien.mkv", "/media/films", ""},
        {"/media/films/A/B/x.mkv", "/media/films/", "A/B"},
        {"/media//films/A//x.mkv", "/media/films", "A"},
        {"/other/place/A/x.mkv", "/media/films", "A"},  // only the number of root pieces counts
        {"x.mkv", "/media", ""},
        {"/a/b/x.mkv", "", "/a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeDirectoryUnderRoot(c.file, c.root), c.expected) << c.file << " under " << c.root;
}

TEST(MigrationSupport, StrictIntegerParsing) {
    EXPECT_EQ(parseStrictInt("7"), 7);
    EXPECT_EQ(parseStrictInt("-3"), -3);
    EXPECT_EQ(parseStrictInt("+4"), 4);
    EXPECT_EQ(parseStrictInt("2147483647"), 2147483647);
    // 2147483648 is one above the largest 32-bit int and must throw, not wrap. Blanks and lone
    // signs are refused too.
    for (const char* bad : {"", "1.5", "abc", "2147483648", "+-1", " 1", "1 ", "-", "+"})
        EXPECT_THROW(parseStrictInt(bad), std::runtime_error) << bad;
}

TEST_F(SchemaTest, BundlePathsStayInsideTheBundleFolder) {
    const std::string path = bundlePathForHash("3fa9c0");
    EXPECT_EQ(path, getApplicationSupportDirectory() + "Media/localhost/3/fa9c0.bundle");
    // The one-character folder is created by the call itself; the bundle is not.
    EXPECT_TRUE(std::filesystem::is_directory(getApplicationSupportDirectory() + "Media/localhost/3"));
    EXPECT_EQ(bundlePathForHash(""), "");
    // Text with slashes or dots yields an empty path.
    EXPECT_EQ(bundlePathForHash("../../etc"), "");
    EXPECT_EQ(bundlePathForHash("ab/cd"), "");
}
