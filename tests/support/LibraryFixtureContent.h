#pragma once
// The mixed library of LibraryFixture: a section of every type (films, home videos, shows,
// music, photos) with media, parts and streams, tags and taggings, two accounts with settings
// and view history, trailers of films and music videos of artists, and playlists (odd ones smart). Sizes come from a
// scale; what is random comes from one fixed seed, so every run writes the same library.
// Part files are small real files and images real JPEG and PNG files under the fixture's root.
#include <cstdint>
#include <string>

struct sqlite3;

namespace vorn::test {

enum class LibraryScale {
    Films,            // the original single film section, sized by LibraryFixtureOptions::items
    Small,            // the hand-written mixed library of LibraryContent::kSmall
    TenThousand,      // about 10k items
    HundredThousand,  // about 100k items; build it only where it is measured
};

// How many of each kind a mixed library holds.
struct LibraryShape {
    int films, homeVideos, shows, seasonsPerShow, episodesPerSeason, artists, albumsPerArtist, tracksPerAlbum, photoAlbums, photosPerAlbum,
        playlists, playlistItems;
};

// Fixed ids and sections of the mixed library, for tests that name them.
struct LibraryContent {
    static constexpr int kFilms = 1, kHomeVideos = 2, kShows = 3, kMusic = 4, kPhotos = 5;
    static constexpr int kOwner = 1, kGuest = 2;
    static constexpr LibraryShape kSmall{6, 2, 2, 2, 3, 2, 2, 3, 1, 4, 2, 4};
    // Counting every row (trailers of a third of the films, seasons, albums) as an item.
    static constexpr LibraryShape kTenThousand{800, 50, 120, 5, 10, 15, 10, 10, 10, 50, 5, 50};
    static constexpr LibraryShape kHundredThousand{8000, 500, 1200, 5, 10, 150, 10, 10, 100, 50, 20, 100};

    static const LibraryShape& shapeOf(LibraryScale scale) {
        return scale == LibraryScale::HundredThousand ? kHundredThousand : scale == LibraryScale::TenThousand ? kTenThousand : kSmall;
    }
};

// Writes the mixed library of the given shape into an open library database, inside the
// caller's transaction; part files and images go under root.
void writeLibraryContent(sqlite3* db, const std::string& root, const LibraryShape& shape, uint32_t seed);

}  // namespace vorn::test
