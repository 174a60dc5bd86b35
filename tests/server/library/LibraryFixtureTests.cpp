// The mixed fixture library every library API test stands on: its shape, its real files and
// its repeatability.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/base/Text.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;
using vorn::server::splitAll;

namespace {

// The scale stays fixed at Small because the count test takes its expected numbers from
// LibraryContent::kSmall; changing it here without changing the shape there makes that test fail.
// Only the seed varies between callers.
LibraryFixtureOptions mixedOptions(uint32_t seed) {
    LibraryFixtureOptions options;
    options.scale = LibraryScale::Small;
    options.seed = seed;
    return options;
}

// Every item row with its media, tags and view state, in id order: what a seed decides.
const char* const kItemDump =
    "select (select group_concat(id||':'||metadata_type||':'||title||':'||ifnull(year,'')||':'||ifnull(parent_id,''), ';') "
    "from metadata_items), (select group_concat(metadata_item_id||'-'||tag_id, ';') from taggings), (select "
    "group_concat(account_id||'-'||guid||'-'||view_count, ';') from metadata_item_settings)";

}  // namespace

TEST(LibraryFixtureContent, SmallLibraryHoldsEveryKindWithRealFiles) {
    LibraryFixture fixture(VORN_GENERATED_SEED, mixedOptions(7));
    const LibraryShape& shape = LibraryContent::kSmall;
    const int episodes = shape.shows * shape.seasonsPerShow * shape.episodesPerSeason;
    const int tracks = shape.artists * shape.albumsPerArtist * shape.tracksPerAlbum;
    // One "type|count" row per metadata type, in ascending type order to match the grouped query.
    // Films and home videos share type 1, so their counts are added; seasons, albums and photos
    // are products of their parents' counts.
    const std::string expected = "1|" + std::to_string(shape.films + shape.homeVideos) + "\n2|" + std::to_string(shape.shows) + "\n3|" +
                                 std::to_string(shape.shows * shape.seasonsPerShow) + "\n4|" + std::to_string(episodes) + "\n8|" +
                                 std::to_string(shape.artists) + "\n9|" + std::to_string(shape.artists * shape.albumsPerArtist) + "\n10|" +
                                 std::to_string(tracks) + "\n13|" + std::to_string(shape.photoAlbums * shape.photosPerAlbum) + "\n14|" +
                                 std::to_string(shape.photoAlbums) + "\n15|" + std::to_string(shape.playlists);
    // Type 12 is left out because its count is not derived from the shape; it is checked through
    // its relations below.
    EXPECT_EQ(
        querySql(fixture.file(), "select metadata_type, count(*) from metadata_items where metadata_type != 12 group by metadata_type"),
        expected);
    EXPECT_EQ(querySql(fixture.file(), "select count(distinct section_type) from library_sections"), "4");
    // The join gives one row per relation, so a type 12 item with no relation lowers the left
    // count and one with two relations raises it.
    EXPECT_EQ(querySql(fixture.file(),
                       "select count(*) from metadata_relations join metadata_items on metadata_items.id=related_metadata_item_id "
                       "where relation_type in (1,4) and metadata_type=12"),
              querySql(fixture.file(), "select count(*) from metadata_items where metadata_type=12"));
    // Fails if either relation type is absent or a third one appears.
    EXPECT_EQ(querySql(fixture.file(), "select group_concat(distinct relation_type) from metadata_relations"), "1,4");
    // SQLite yields a comparison as 1 or 0, hence the "1" expected here and in the similar checks
    // below.
    EXPECT_EQ(querySql(fixture.file(), "select count(*)>0 from play_queue_generators where uri like 'library://%'"), "1");
    EXPECT_EQ(querySql(fixture.file(), "select count(distinct account_id)>1 from metadata_item_settings"), "1");
    // The left join keeps media items without a part as rows with a null part id, so zero such
    // rows means every media item has one.
    EXPECT_EQ(querySql(fixture.file(),
                       "select count(*)=0 from media_items left join media_parts on media_item_id=media_items.id "
                       "where media_parts.id is null"),
              "1");

    // file_size throws when the file is missing, so a path without a file also fails the test.
    for (const std::string& file : splitAll(querySql(fixture.file(), "select file from media_parts"), '\n'))
        EXPECT_EQ(std::filesystem::file_size(file), 64u) << file;
    for (const std::string& url : splitAll(querySql(fixture.file(), "select distinct user_thumb_url from metadata_items"), '\n')) {
        const std::string path = url.substr(std::string("file://").size());
        // FreeImage judges the format by the file's leading bytes, so a .jpg name alone does not
        // pass.
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
        EXPECT_TRUE(format == FIF_JPEG || format == FIF_PNG) << path;
    }
}

// Each fixture lives in its own block and is gone before the next is built; only the dumped text
// is kept for comparison.
TEST(LibraryFixtureContent, TheSeedDecidesEveryRow) {
    std::string first, again, other;
    {
        LibraryFixture fixture(VORN_GENERATED_SEED, mixedOptions(7));
        first = querySql(fixture.file(), kItemDump);
    }
    {
        LibraryFixture fixture(VORN_GENERATED_SEED, mixedOptions(7));
        again = querySql(fixture.file(), kItemDump);
    }
    {
        LibraryFixture fixture(VORN_GENERATED_SEED, mixedOptions(8));
        other = querySql(fixture.file(), kItemDump);
    }
    // The dump includes ids, so the numbering of the rows has to repeat along with their content.
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}
