/*
 * Renders composite images from stored posters and checks the files that come out: their type,
 * size, colours and cache behaviour. The fixture writes the posters to disk and the rows to the
 * database, after which one helper asks for a finished file and another asks only which items
 * would be drawn. Both go to MetadataItem with a fresh Database and account 1. The pixel checks
 * rely on the order of the items, so the library's random source is replaced for the length of
 * each test and put back afterwards.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/LibraryRandom.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/MetadataItem.h"
#include "server/database/Database.h"
#include "server/runtime/Paths.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Channels are int so that a sum of three can pass 255, as the border check needs; writeImage
// narrows them to bytes, so inputs must stay within 0 to 255.
struct Colour {
    int r, g, b;
};

// Films 1-4 carry posters of one colour each (red, green, blue, white) as files; show 20 (via
// episode 22), album 31 and artist 30 (via track 32) carry image references too.
class CompositeImageTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        FreeImage_Initialise(FALSE);
        setLibraryRandomSource([](uint64_t bound) { return bound - 1; });  // keeps every order as it is
        const Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        exec("insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Mixed',2,'a','u2')");
        // Stored images are drawn only from the library's own media store.
        const std::string store = getApplicationSupportPath("Media") + "/localhost";
        std::filesystem::create_directories(store);
        // File numbers start at 0 and ids at 1: the first round writes a red poster0.png and gives
        // it to film 1.
        for (int i = 0; i < 4; ++i) {
            const std::string file = store + "/poster" + std::to_string(i) + ".png";
            writeImage(file, 12, 18, colours[i]);
            const std::string id = std::to_string(i + 1);
            exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title, user_thumb_url) values (" + id +
                 ",1,1,'g" + id + "','Film','file://" + file + "')");
        }
        // The parent chains are 22 to 21 to 20 and 32 to 31 to 30. These items sit in section 2,
        // so render, which is tied to section 1, does not draw them.
        exec(
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, user_thumb_url, user_art_url) "
            "values (20,2,NULL,2,'g20','Show','file:///x',''),(21,2,20,3,'g21','S','',''),(22,2,21,4,'g22','E','',''),"
            "(30,2,NULL,8,'g30','Artist','file:///x','file:///y'),(31,2,30,9,'g31','Album','file:///x',''),(32,2,31,10,'g32','T','','')");
    }
    void TearDown() override {
        // The random source is set through a free function and would outlast the fixture, so it is
        // replaced with an empty one here.
        setLibraryRandomSource({});
        LibraryTest::TearDown();
    }

    // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
    static void writeImage(const std::string& path, int width, int height, Colour colour) {
        FIBITMAP* image = FreeImage_Allocate(width, height, 24);
        // RGBQUAD lists blue first, then green and red, so the channels are given in reverse; in
        // the order of Colour, red and blue would be swapped.
        RGBQUAD value{static_cast<BYTE>(colour.b), static_cast<BYTE>(colour.g), static_cast<BYTE>(colour.r), 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) FreeImage_SetPixelColor(image, x, y, &value);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, path.c_str(), PNG_DEFAULT));
        FreeImage_Unload(image);
    }

    // The colour at (x, y) counted from the top left of the decoded file.
    static Colour pixel(FIBITMAP* image, int x, int y) {
        RGBQUAD value{};
        // FreeImage counts rows from the bottom. In an image 48 high, row 11 from the top is 48 -
        // 1 - 11 = 36.
        FreeImage_GetPixelColor(image, x, FreeImage_GetHeight(image) - 1 - y, &value);
        return {value.rgbRed, value.rgbGreen, value.rgbBlue};
    }

    // Returns the path of the composite for section 1. A path comes back even when nothing was
    // drawn, so callers check that the file exists where that matters.
    std::string render(const std::map<std::string, std::string>& parameters, int version = 1) {
        Database db;
        LibraryRequest request;
        request.accountID = 1;
        request.parameters = parameters;
        SqlFragment where("metadata_items.library_section_id=");
        where.bind(int64_t{1});
        return MetadataItem::renderComposite(db, request, where, version, "");
    }

    // A set leaves order out of the comparison. The limit of 8 is above the six items the widest
    // case expects, so it does not cut a result short.
    std::set<int> picks(const SqlFragment& where, int type, const std::string& media) {
        Database db;
        std::vector<int> ids;
        MetadataItem::pickCompositeItems(db, 1, ids, 8, where, "", type, media);
        return std::set<int>(ids.begin(), ids.end());
    }
};

TEST_F(CompositeImageTest, FourPostersMakeAGridThatDecodesAsJpegAndPng) {
    const Colour expected[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const char* format : {"jpg", "png"}) {
        SCOPED_TRACE(format);
        const std::string path = render({{"format", format}, {"width", "64"}, {"height", "48"}, {"border", "2"}});
        EXPECT_EQ(std::filesystem::path(path).extension().string(), std::string(".") + format);
        // The type is read from the file's contents, so the check below catches a file whose bytes
        // disagree with its extension.
        FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(FreeImage_GetFileType(path.c_str(), 0), std::string(format) == "png" ? FIF_PNG : FIF_JPEG);
        EXPECT_EQ(FreeImage_GetWidth(image), 64u);
        EXPECT_EQ(FreeImage_GetHeight(image), 48u);
        // A 2-pixel gap leaves cells of (64 - 2) / 2 = 31 by (48 - 2) / 2 = 23. The second column
        // starts at 33 and the second row at 25, giving centres at x 15 and 48, y 11 and 36,
        // listed row by row.
        const int centres[4][2] = {{15, 11}, {48, 11}, {15, 36}, {48, 36}};
        for (int cell = 0; cell < 4; ++cell) {
            const Colour c = pixel(image, centres[cell][0], centres[cell][1]);
            // The tolerance leaves room for JPEG loss and applies to PNG as well.
            EXPECT_NEAR(c.r, expected[cell].r, 40) << "cell " << cell;
            EXPECT_NEAR(c.g, expected[cell].g, 40) << "cell " << cell;
            EXPECT_NEAR(c.b, expected[cell].b, 40) << "cell " << cell;
        }
        // The border between the cells keeps the (black) background.
        const Colour border = pixel(image, 32, 11);
        // Column 32 lies in the gap between red and green, whose channels each add up to 255; a
        // sum under 120 is therefore clearly neither, even with some JPEG bleeding.
        EXPECT_LT(border.r + border.g + border.b, 120);
        FreeImage_Unload(image);
    }
}

TEST_F(CompositeImageTest, SecondRequestIsServedFromTheCacheWithoutAQuery) {
    const std::string first = render({});
    ASSERT_TRUE(std::filesystem::exists(first));
    const auto written = std::filesystem::last_write_time(first);
    // A match of rfind at position 0 means that the path starts with the cache directory.
    EXPECT_EQ(first.rfind((std::filesystem::path(getCacheDirectory()) / "PhotoTranscoder").string(), 0), 0u);
    // With the items gone a fresh render would have nothing to draw.
    exec("delete from metadata_items");
    EXPECT_EQ(render({}), first);
    // An unchanged write time shows that the file was reused, not written again under the same
    // name.
    EXPECT_EQ(std::filesystem::last_write_time(first), written);
    // The version and the drawing parameters are part of what names the file, so changing either
    // must lead to another path.
    EXPECT_NE(render({}, 2), first);
    EXPECT_NE(render({{"background", "ff0000"}}), first);
}

TEST_F(CompositeImageTest, RequestParametersAreBounded) {
    const std::string path = render({{"rows", "100000"},
                                     {"cols", "1"},
                                     {"width", "99999"},
                                     {"height", "-5"},
                                     {"border", "100000"},
                                     {"format", "../../../evil"},
                                     {"crop", "x"},
                                     {"media", "thumb_url from tags; --"}});
    const std::string base = (std::filesystem::path(getCacheDirectory()) / "PhotoTranscoder").string();
    EXPECT_EQ(path.rfind(base, 0), 0u);
    EXPECT_EQ(std::filesystem::path(path).extension(), ".jpg");
    EXPECT_EQ(path.find(".."), std::string::npos);
    // Media other than posters means background art, which no film here has: nothing drawn.
    EXPECT_FALSE(std::filesystem::exists(path));

    // With the default media the posters are drawn, so the clamped size can be read from the file:
    // a width of 99999 becomes 2048.
    const std::string bounded = render({{"rows", "100000"}, {"width", "99999"}, {"height", "20"}});
    FIBITMAP* image = FreeImage_Load(FIF_JPEG, bounded.c_str(), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(image), 2048u);
    FreeImage_Unload(image);
}

TEST_F(CompositeImageTest, PicksFollowTheFiltersTypeAndTheMedia) {
    auto typed = [](int type) {
        SqlFragment where("(metadata_items.metadata_type=");
        where.bind(int64_t{type});
        where += ")";
        return where;
    };
    // Episodes stand for their show and tracks for their album, or for their artist when art is
    // asked for. An explicit type of 8 also lifts tracks to the artist.
    EXPECT_EQ(picks(typed(4), -1, "thumb"), std::set<int>{20});
    EXPECT_EQ(picks(typed(10), -1, "thumb"), std::set<int>{31});
    EXPECT_EQ(picks(typed(10), -1, "art"), std::set<int>{30});
    EXPECT_EQ(picks(typed(10), 8, "thumb"), std::set<int>{30});
    // The same filter with its value written in the text, not bound, must give the same pick.
    EXPECT_EQ(picks(SqlFragment("(metadata_items.metadata_type=4)"), -1, "thumb"), std::set<int>{20});
    // Without a filter, films stand for themselves, and artist 30 is left out although it has a
    // thumb of its own.
    EXPECT_EQ(picks(SqlFragment(), -1, "thumb"), (std::set<int>{1, 2, 3, 4, 20, 31}));

    Database db;
    std::vector<int> ids;
    MetadataItem::pickCompositeItems(db, 1, ids, 2, SqlFragment(), "", -1, "thumb");
    EXPECT_EQ(ids.size(), 2u);
}

// A section's composite may be asked in any order a listing takes, also one by the account's
// watch state or by the media, which live in other tables than the items.
TEST_F(CompositeImageTest, ASectionCompositeTakesEveryListingOrder) {
    exec("insert into metadata_item_settings (account_id, guid, view_count) values (1,'g2',4)");
    LibraryRequestHandler handler;
    for (const char* sort : {"random", "titleSort", "viewCount", "lastViewedAt:desc", "mediaHeight"}) {
        HttpRequest request = libraryRequest("GET", std::string("/library/sections/1/composite/7?sort=") + sort);
        request.accountId = 1;
        HttpReplyPtr reply;
        // If handle throws, reply stays null; the check below then skips the status, and the
        // remaining sorts are still tried.
        EXPECT_NO_THROW(reply = handler.handle(request)) << sort;
        if (reply) {
            EXPECT_EQ(reply->status, 200) << sort;
        }
    }
}

}  // namespace
}  // namespace vorn::test
