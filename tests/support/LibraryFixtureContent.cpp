// The writer stays out of the header: it is compiled once here rather than in every test batch
// that builds a fixture library.
#include "tests/support/LibraryFixtureContent.h"

#include <FreeImage.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "server/runtime/Paths.h"

namespace vorn::test {

namespace {

// Writes the mixed library row by row over the caller's connection. The methods for each kind
// (film, show, artist and so on) draw an id through item(), then hang media, tags and view states
// on it. All chance comes from one seeded engine and all ids from running counters, so the
// sequence of calls is part of the result: a pick() or item() added in the middle changes the
// values or ids of what follows.
class LibraryContentWriter {
public:
    using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

    // The connection is borrowed and must outlive the writer, whose destructor finalizes
    // statements prepared on it. Transactions are left to the caller.
    LibraryContentWriter(sqlite3* db, const std::string& root, const LibraryShape& shape, uint32_t seed)
        : db_(db), root_(root), shape_(shape), random_(seed) {}
    ~LibraryContentWriter() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    }
    // A copy would hold the same statement pointers and finalize them a second time.
    LibraryContentWriter(const LibraryContentWriter&) = delete;
    LibraryContentWriter& operator=(const LibraryContentWriter&) = delete;

    // The order matters. Images come first because item() chooses a poster by id modulo their
    // number; sections create the folders media() writes into; tags must exist before films, shows
    // and artists index them; artists collect the tracks that playlists draw from.
    void write() {
        writeImages();
        insert("accounts", {"id", "name", "created_at", "updated_at"}, {int64_t{LibraryContent::kOwner}, "owner", kStamp, kStamp});
        insert("accounts", {"id", "name", "created_at", "updated_at"}, {int64_t{LibraryContent::kGuest}, "guest", kStamp, kStamp});
        section(LibraryContent::kFilms, "Films", 1, "com.vornapp.agents.imdb");
        section(LibraryContent::kHomeVideos, "Home Videos", 1, "com.vornapp.agents.none");
        section(LibraryContent::kShows, "Shows", 2, "com.vornapp.agents.thetvdb");
        section(LibraryContent::kMusic, "Music", 8, "com.vornapp.agents.lastfm");
        section(LibraryContent::kPhotos, "Photos", 13, "com.vornapp.agents.none");
        writeTags();
        for (int i = 0; i < shape_.films; ++i) film(LibraryContent::kFilms, "Film " + std::to_string(i + 1), true);
        for (int i = 0; i < shape_.homeVideos; ++i) film(LibraryContent::kHomeVideos, "Home Video " + std::to_string(i + 1), false);
        for (int s = 0; s < shape_.shows; ++s) show(s);
        for (int a = 0; a < shape_.artists; ++a) artist(a);
        for (int p = 0; p < shape_.photoAlbums; ++p) photoAlbum(p);
        for (int p = 0; p < shape_.playlists; ++p) playlist(p);
    }

private:
    static constexpr const char* kStamp = "2015-01-01 10:00:00";

    // Builds the statement from the column names and keeps it under its own text, so rows with the
    // same table and columns share one prepared statement. Values must match the columns one for
    // one: a reset keeps old bindings, so a value left out would repeat that of the row before.
    void insert(const std::string& table, const std::vector<std::string>& columns, const std::vector<Value>& values) {
        std::string sql = "insert into " + table + " (";
        std::string marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // The quotes are needed for columns such as index and order, which are SQL keywords.
            sql += (i ? ",`" : "`") + columns[i] + "`";
            marks += i ? ",?" : "?";
        }
        sql += ") values (" + marks + ")";
        // A reference into the map: a text seen for the first time gives a null pointer, and
        // sqlite3_prepare_v2 stores the new statement straight into the map.
        sqlite3_stmt*& statement = statements_[sql];
        if (!statement && sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(statement);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite counts parameters from 1, the vectors from 0.
            const int at = static_cast<int>(i + 1);
            if (auto number = std::get_if<int64_t>(&values[i]))
                sqlite3_bind_int64(statement, at, *number);
            else if (auto real = std::get_if<double>(&values[i]))
                sqlite3_bind_double(statement, at, *real);
            else if (auto text = std::get_if<std::string>(&values[i]))
                sqlite3_bind_text(statement, at, text->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, at);
        }
        // An insert that succeeds ends with SQLITE_DONE, so any other code is an error, such as a
        // broken constraint.
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }

    // Gives 0 to below - 1, so below must be at least 1. The sequence for a seed can differ
    // between standard libraries, because the standard leaves the distribution's method open.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    // A date-time of the fixed window 2010-2019, as the library stores it.
    std::string date() {
        char text[64];
        // pick(28) gives 0 to 27, so days end at 28 and exist in every month. Fixed widths with
        // leading zeros make the texts sort in order of time.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", 2010 + pick(10), 1 + pick(12), 1 + pick(28), pick(24), pick(60));
        return text;
    }

    void writeImages() {
        static std::once_flag once;
        // FreeImage is initialised once per process, however many writers it creates.
        std::call_once(once, [] { FreeImage_Initialise(FALSE); });
        // The server serves and draws stored images only from its own media store.
        const std::string images = vorn::server::getApplicationSupportPath("Media/localhost") + "/images";
        std::filesystem::create_directories(images);
        for (int i = 0; i < kImages; ++i) {
            // Even numbers become 24-bit JPEG files, since JPEG holds no alpha channel; odd ones
            // become 32-bit PNG files. Widths run from 60 to 90, so the four posters differ in
            // size as well as colour.
            const bool png = i % 2 == 1;
            const std::string path = images + "/poster" + std::to_string(i) + (png ? ".png" : ".jpg");
            FIBITMAP* bitmap = FreeImage_Allocate(60 + 10 * i, 90, png ? 32 : 24);
            if (!bitmap) throw std::runtime_error("FreeImage_Allocate failed");
            // The first two bytes change with i, giving 120 and 165 for i = 3. With more than
            // seven images 40 * i would pass 255 and wrap.
            RGBQUAD colour{static_cast<BYTE>(40 * i), static_cast<BYTE>(255 - 30 * i), 128, 255};
            for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y)
                for (unsigned x = 0; x < FreeImage_GetWidth(bitmap); ++x) FreeImage_SetPixelColor(bitmap, x, y, &colour);
            const bool saved = FreeImage_Save(png ? FIF_PNG : FIF_JPEG, bitmap, path.c_str(), 0);
            // The result is kept in saved so that the bitmap is released before a failure throws.
            FreeImage_Unload(bitmap);
            if (!saved) throw std::runtime_error("could not write " + path);
            images_.push_back("file://" + path);
        }
    }

    // The section's id serves as the id of its one location too, and media() relies on that when
    // it writes section_location_id. The uuid is the name by which a smart playlist's URI refers
    // to the section.
    void section(int id, const std::string& name, int type, const std::string& agent) {
        insert("library_sections", {"id", "name", "name_sort", "section_type", "agent", "language", "uuid", "created_at", "updated_at"},
               {int64_t{id}, name, name, int64_t{type}, agent, "en", "fixture-section-" + std::to_string(id), kStamp, kStamp});
        const std::string folder = root_ + "/media/section" + std::to_string(id);
        // media() opens its part files below this folder and does not create it.
        std::filesystem::create_directories(folder);
        insert("section_locations", {"id", "library_section_id", "root_path", "available", "created_at", "updated_at"},
               {int64_t{id}, int64_t{id}, folder, int64_t{1}, kStamp, kStamp});
        if (id != LibraryContent::kFilms) return;
        // The films lie in the section's folder and in one folder below it, as the scanner
        // records them: one directory row per folder, each part pointing at its own.
        insert("directories", {"id", "library_section_id", "parent_directory_id", "path", "created_at", "updated_at"},
               {int64_t{kFilmFolder}, int64_t{id}, nullptr, std::string(), kStamp, kStamp});
        insert("directories", {"id", "library_section_id", "parent_directory_id", "path", "created_at", "updated_at"},
               {int64_t{kFilmSubfolder}, int64_t{id}, int64_t{kFilmFolder}, std::string(kFilmSubfolderName), kStamp, kStamp});
        std::filesystem::create_directories(folder + "/" + kFilmSubfolderName);
    }

    // Positions in kGenres carry meaning: films draw from the first three, shows use number 2
    // (Drama), artists 3 or 4 (Rock, Classic Rock). New names belong at the end. The genres must
    // also be the first tags written in one run, because genreText() turns an id into a position
    // by subtraction.
    void writeTags() {
        static const char* const kGenres[] = {"Action", "Comedy", "Drama", "Rock", "Classic Rock", "Documentary", "Horror", "Jazz"};
        for (const char* genre : kGenres) {
            genres_.push_back(tag(genre, 1));
            genreNames_.push_back(genre);
        }
        for (int i = 0; i < 12; ++i) people_.push_back(tag("Person " + std::to_string(i + 1), 6));
        for (int i = 0; i < 4; ++i) directors_.push_back(tag("Director " + std::to_string(i + 1), 4));
        collection_ = tag("Collected", 2);
    }

    int64_t tag(const std::string& text, int type) {
        // The counter is raised before use, so genres get ids 1 to 8, people 9 to 20, directors 21
        // to 24 and the collection 25.
        insert("tags", {"id", "tag", "tag_type", "created_at", "updated_at"}, {int64_t{++lastTag_}, text, int64_t{type}, kStamp, kStamp});
        return lastTag_;
    }

    // The index counts within one kind of tag: a film's genres, directors and people each start
    // again at 0.
    void tagging(int64_t item, int64_t tagId, int index) {
        insert("taggings", {"metadata_item_id", "tag_id", "index", "created_at"}, {item, tagId, int64_t{index}, kStamp});
    }

    // Callers fill this by position, so the order of the members must not change. A section or
    // parent of 0 and a year or duration of -1 stand for "none" and are stored as NULL.
    struct Item {
        int section = 0;
        int64_t parent = 0;
        int type = 0;
        std::string title;
        int index = 1;
        int year = -1;
        int duration = -1;
        std::string genres;
    };

    // Writes one metadata row of any type and returns its id, which children take as their parent.
    // The guid is built from the id, and viewState() must build it in the same way.
    int64_t item(const Item& item) {
        const int64_t id = ++lastItem_;
        const std::string added = date();
        // The one date fills the release, added, created and updated columns. Ratings run from 1.0
        // to 1.0 + 89 / 10 = 9.9. With four images, item 5 takes images_[1]. The media count is 1
        // if the item has a duration, otherwise 0.
        insert("metadata_items",
               {"id",
                "library_section_id",
                "parent_id",
                "metadata_type",
                "guid",
                "title",
                "title_sort",
                "summary",
                "index",
                "year",
                "duration",
                "rating",
                "content_rating",
                "originally_available_at",
                "added_at",
                "created_at",
                "updated_at",
                "user_thumb_url",
                "tags_genre",
                "media_item_count"},
               {id,
                item.section > 0 ? Value(int64_t{item.section}) : Value(nullptr),
                item.parent > 0 ? Value(item.parent) : Value(nullptr),
                int64_t{item.type},
                "com.vornapp.agents.fixture://" + std::to_string(id),
                item.title,
                item.title,
                "A summary of " + item.title + ".",
                int64_t{item.index},
                item.year > 0 ? Value(int64_t{item.year}) : Value(nullptr),
                item.duration > 0 ? Value(int64_t{item.duration}) : Value(nullptr),
                1.0 + pick(90) / 10.0,
                std::string(pick(2) ? "PG" : "R"),
                added,
                added,
                added,
                added,
                images_[static_cast<std::size_t>(id) % images_.size()],
                item.genres,
                int64_t{item.duration > 0 ? 1 : 0}});
        return id;
    }

    // One version with one part (a small real file) and its streams.
    void media(int64_t itemId, int section, int type, int duration) {
        // The part below reuses this id, so version and part pair up one to one.
        const int64_t mediaId = ++lastMedia_;
        // Type 10 is a track and 13 a photo; films, episodes and clips (1, 4 and 12) count as
        // video.
        const bool video = type != 10 && type != 13;
        const int width = video ? (pick(2) ? 1920 : 1280) : type == 13 ? 4000 : 0;
        // Keeps 16:9: 1920 gives 1080 and 1280 gives 720. Tracks have no picture and store 0 by 0.
        const int height = video ? width * 9 / 16 : type == 13 ? 3000 : 0;
        const std::string extension = type == 10 ? ".mp3" : type == 13 ? ".jpg" : ".mkv";
        insert("media_items",
               {"id", "library_section_id", "section_location_id", "metadata_item_id", "width", "height", "size", "duration", "bitrate",
                "container", "video_codec", "audio_codec", "audio_channels", "created_at", "updated_at"},
               {mediaId, int64_t{section}, int64_t{section}, itemId, int64_t{width}, int64_t{height}, int64_t{64}, int64_t{duration},
                int64_t{video ? 8000000 : 320000},
                std::string(type == 10   ? "mp3"
                            : type == 13 ? "jpeg"
                                         : "mkv"),
                video ? Value(std::string("h264")) : Value(nullptr),
                type == 13 ? Value(nullptr) : Value(std::string(video ? "aac" : "mp3")), int64_t{video ? 6 : 2}, kStamp, kStamp});
        // Films of even id lie in the subfolder of the film section.
        const bool films = section == LibraryContent::kFilms && type == 1;
        // This one flag decides both the file's path and the part's directory_id, which have to
        // agree. Trailers are of type 12, so they stay in the section's own folder with no
        // directory row.
        const bool nested = films && itemId % 2 == 0;
        const std::string file = root_ + "/media/section" + std::to_string(section) +
                                 (nested ? "/" + std::string(kFilmSubfolderName) : "") + "/part" + std::to_string(mediaId) + extension;
        // Writes 64 equal letters, matching the size of 64 stored in both rows. The letter changes
        // with the id: 1 gives 'b', 26 gives 'a'.
        std::ofstream(file, std::ios::binary) << std::string(64, static_cast<char>('a' + mediaId % 26));
        char hash[41];
        std::snprintf(hash, sizeof hash, "%040llx", static_cast<unsigned long long>(mediaId));
        // The part's container as the scanner records it, which is what a playback decision reads.
        const std::string partContainer = std::string("ma%3Acontainer=") + (type == 10 ? "mp3" : type == 13 ? "jpeg" : "mkv");
        insert("media_parts",
               {"id", "media_item_id", "directory_id", "hash", "file", "size", "duration", "extra_data", "created_at", "updated_at"},
               {mediaId, mediaId, films ? Value(int64_t{nested ? kFilmSubfolder : kFilmFolder}) : Value(nullptr), std::string(hash), file,
                int64_t{64}, int64_t{duration}, partContainer, kStamp, kStamp});
        // Photos have no streams.
        if (type == 13) return;
        // Stream type 1 is video, 2 audio and 3 subtitles; only audio gets a channel count.
        auto stream = [&](int streamType, const std::string& codec, const std::string& language, int index) {
            insert(
                "media_streams",
                {"stream_type_id", "media_item_id", "media_part_id", "index", "codec", "language", "channels", "created_at", "updated_at"},
                {int64_t{streamType}, mediaId, mediaId, int64_t{index}, codec, language, int64_t{streamType == 2 ? 2 : 0}, kStamp, kStamp});
        };
        if (video) stream(1, "h264", "", 0);
        // Audio follows the video stream at index 1, but is the first stream of a track and so has
        // index 0 there. Videos get a second audio stream at 2, and about half of them subtitles
        // at 3.
        stream(2, video ? "aac" : "mp3", "eng", video ? 1 : 0);
        if (video) stream(2, "ac3", "ger", 2);
        if (video && pick(2)) stream(3, "srt", "eng", 3);
    }

    // The owner watched about a third, the guest a tenth; each watch leaves one view.
    void viewState(int64_t itemId, int section, int type, const std::string& title) {
        // Settings and views refer to the item by guid, not by id, so this text must equal the one
        // item() stores.
        const std::string guid = "com.vornapp.agents.fixture://" + std::to_string(itemId);
        for (int account : {LibraryContent::kOwner, LibraryContent::kGuest}) {
            // A roll of 0 to 29: the owner's limit of 10 gives 10 in 30, the guest's limit of 3
            // gives 3 in 30.
            const int roll = pick(30);
            if (roll >= (account == LibraryContent::kOwner ? 10 : 3)) continue;
            // Rolls 0, 3, 6 and 9 give no view and store a view offset instead, an item begun but
            // not finished. Roll 4 gives one view and no offset, roll 5 two views.
            const int views = roll % 3;
            const std::string viewed = date();
            insert("metadata_item_settings",
                   {"account_id", "guid", "view_count", "view_offset", "last_viewed_at", "created_at", "updated_at"},
                   {int64_t{account}, guid, int64_t{views}, views ? Value(nullptr) : Value(int64_t{120000}), viewed, viewed, viewed});
            for (int v = 0; v < views; ++v)
                insert("metadata_item_views", {"account_id", "guid", "metadata_type", "library_section_id", "title", "viewed_at"},
                       {int64_t{account}, guid, int64_t{type}, int64_t{section}, title, viewed});
        }
    }

    // Genre ids are consecutive, so the distance from the first one is the position of the name:
    // id 3 less id 1 gives 2, "Drama". Equal genres are named once, as film() tags them once.
    std::string genreText(int64_t first, int64_t second) {
        auto name = [&](int64_t id) { return genreNames_[static_cast<std::size_t>(id - genres_.front())]; };
        return first == second ? name(first) : name(first) + "|" + name(second);
    }

    void film(int section, const std::string& title, bool withExtras) {
        const int64_t genreA = genres_[static_cast<std::size_t>(pick(3))], genreB = genres_[static_cast<std::size_t>(pick(3))];
        // Between 80 and 139 minutes, in milliseconds.
        const int duration = 60000 * (80 + pick(60));
        // Ids come from the counter shared by all items, so they drift from the number in the
        // title: Film 3 has id 3, its trailer takes 4, and Film 4 gets 5. The tests on id below
        // follow the id, not the title.
        const int64_t id = item({section, 0, 1, title, 1, 1950 + pick(70), duration, genreText(genreA, genreB)});
        media(id, section, 1, duration);
        tagging(id, genreA, 0);
        if (genreB != genreA) tagging(id, genreB, 1);
        tagging(id, directors_[static_cast<std::size_t>(pick(4))], 0);
        // Three neighbours in the ring of twelve people, so nobody appears twice: id 11 gives
        // Person 12, Person 1 and Person 2.
        for (int k = 0; k < 3; ++k) tagging(id, people_[static_cast<std::size_t>((id + k) % people_.size())], k);
        if (id % 5 == 0) tagging(id, collection_, 0);
        viewState(id, section, 1, title);
        if (withExtras && id % 3 == 0) extra(id, section, title + " (Trailer)", 1);
    }

    // A clip outside every section, related to its owner: 1 a trailer, 4 a music video.
    void extra(int64_t owner, int section, const std::string& title, int relationType) {
        // Section 0 leaves the clip's item without a section, while its media row and file still
        // use the owner's section and therefore a folder that exists.
        const int64_t clip = item({0, 0, 12, title, 1, -1, 120000, ""});
        media(clip, section, 12, 120000);
        insert("metadata_relations", {"metadata_item_id", "related_metadata_item_id", "relation_type", "created_at", "updated_at"},
               {owner, clip, int64_t{relationType}, kStamp, kStamp});
    }

    // Shows, seasons and episodes are linked by parent id. Only episodes have a duration, a file
    // and view states. The genre text and the tag genres_[2] both say Drama and must be changed
    // together.
    void show(int number) {
        const int section = LibraryContent::kShows;
        const std::string title = "Show " + std::to_string(number + 1);
        const int64_t showId = item({section, 0, 2, title, 1, 2000 + pick(20), -1, "Drama"});
        tagging(showId, genres_[2], 0);
        for (int s = 1; s <= shape_.seasonsPerShow; ++s) {
            const int64_t seasonId = item({section, showId, 3, "Season " + std::to_string(s), s, -1, -1, ""});
            for (int e = 1; e <= shape_.episodesPerSeason; ++e) {
                const std::string episode = title + " S" + std::to_string(s) + "E" + std::to_string(e);
                const int duration = 60000 * (20 + pick(40));
                const int64_t id = item({section, seasonId, 4, episode, e, 2000 + pick(20), duration, ""});
                media(id, section, 4, duration);
                viewState(id, section, 4, episode);
            }
        }
    }

    // Artists, albums and tracks are linked as shows are, with files on the tracks only. Artists
    // 1, 3, 5 and so on (even numbers here) also get a music video.
    void artist(int number) {
        const int section = LibraryContent::kMusic;
        const std::string title = "Artist " + std::to_string(number + 1);
        const int64_t artistId = item({section, 0, 8, title, 1, -1, -1, "Rock"});
        tagging(artistId, genres_[3 + pick(2)], 0);
        if (number % 2 == 0) extra(artistId, section, title + " (Music Video)", 4);
        for (int a = 1; a <= shape_.albumsPerArtist; ++a) {
            const int64_t albumId = item({section, artistId, 9, title + " Album " + std::to_string(a), a, 1970 + pick(50), -1, ""});
            for (int t = 1; t <= shape_.tracksPerAlbum; ++t) {
                const int duration = 1000 * (120 + pick(240));
                const int64_t id = item({section, albumId, 10, "Track " + std::to_string(t), t, -1, duration, ""});
                media(id, section, 10, duration);
                // Track titles start again at 1 in each album, so the same title occurs many times
                // and only the id tells tracks apart.
                viewState(id, section, 10, "Track " + std::to_string(t));
                // Playlists draw from this list, so it has to be complete before the first one is
                // written.
                tracks_.push_back(id);
            }
        }
    }

    void photoAlbum(int number) {
        const int section = LibraryContent::kPhotos;
        const int64_t albumId = item({section, 0, 14, "Album " + std::to_string(number + 1), 1, 2010 + pick(10), -1, ""});
        for (int p = 1; p <= shape_.photosPerAlbum; ++p) {
            const int64_t id = item({section, albumId, 13, "Photo " + std::to_string(p), p, 2010 + pick(10), -1, ""});
            // Photos have no running time: the item stores NULL and the media row 0. They get no
            // view states either.
            media(id, section, 13, 0);
        }
    }

    // Owned by the owner account; odd playlists are smart (one generator with a URI).
    void playlist(int number) {
        const std::string title = "Playlist " + std::to_string(number + 1);
        // number % 2 goes into the index column, so Playlist 1 is plain and Playlist 2 is smart.
        const int64_t id = item({0, 0, 15, title, number % 2, -1, -1, ""});
        // Playlists of tracks: index 1 marks a smart one, absolute_index the kind of entries.
        const std::string kind = "update metadata_items set absolute_index=10 where id=" + std::to_string(id);
        // item() does not write absolute_index, so it is set by a second statement.
        if (sqlite3_exec(db_, kind.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        insert("metadata_item_accounts", {"account_id", "metadata_item_id"}, {int64_t{LibraryContent::kOwner}, id});
        // A smart playlist stores a query, not entries: the URI names the music section by the
        // uuid from section() and holds the encoded path of its list of tracks (type 10). It
        // returns before the counts below, which are taken from stored entries.
        if (number % 2 == 1) {
            insert("play_queue_generators", {"playlist_id", "uri", "order", "created_at", "updated_at"},
                   {id,
                    "library://fixture-section-" + std::to_string(LibraryContent::kMusic) + "/directory/%2Flibrary%2Fsections%2F" +
                        std::to_string(LibraryContent::kMusic) + "%2Fall%3Ftype%3D10",
                    1000.0, kStamp, kStamp});
            return;
        }
        // The test for tracks comes before pick(), which has no valid range for an empty list. A
        // track may be drawn more than once. Orders run 1000, 2000, 3000, which leaves room to
        // move an entry between two others.
        for (int k = 0; k < shape_.playlistItems && !tracks_.empty(); ++k)
            insert("play_queue_generators", {"playlist_id", "metadata_item_id", "order", "created_at", "updated_at"},
                   {id, tracks_[static_cast<std::size_t>(pick(static_cast<int>(tracks_.size())))], 1000.0 * (k + 1), kStamp, kStamp});
        // Listings show the stored leaf count and duration, so they must agree with the entries.
        const std::string counts =
            "update metadata_items set media_item_count=(select count(*) from play_queue_generators where playlist_id=" +
            std::to_string(id) +
            "), duration=(select coalesce(sum(round(media_items.duration/1000, 0)), 0) from play_queue_generators join media_items on "
            "media_items.metadata_item_id=play_queue_generators.metadata_item_id where playlist_id=" +
            std::to_string(id) + ") where id=" + std::to_string(id);
        // Each entry adds its track's length in whole seconds, so 245000 adds 245, and a track
        // drawn twice counts twice. A track has one media row, so the join does not multiply
        // entries; coalesce gives 0 for a playlist without any.
        if (sqlite3_exec(db_, counts.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    static constexpr int kImages = 4;
    // Ids of the two rows in directories; media() writes them into the parts of films.
    static constexpr int64_t kFilmFolder = 1, kFilmSubfolder = 2;
    static constexpr const char* kFilmSubfolderName = "Collection";
    sqlite3* db_;
    std::string root_;
    LibraryShape shape_;
    std::mt19937 random_;
    // Owned here: keyed by SQL text and finalized in the destructor.
    std::map<std::string, sqlite3_stmt*> statements_;
    std::vector<std::string> images_;
    // Ids in the order they were written; genres_ runs parallel to genreNames_.
    std::vector<int64_t> genres_, people_, directors_, tracks_;
    std::vector<std::string> genreNames_;
    int64_t collection_ = 0;
    // The last id given out in each table. Items of all types share lastItem_.
    int64_t lastTag_ = 0, lastItem_ = 0, lastMedia_ = 0;
};

}  // namespace

void writeLibraryContent(sqlite3* db, const std::string& root, const LibraryShape& shape, uint32_t seed) {
    // The writer is a temporary, destroyed at the end of this statement, even when write() throws.
    // Its statements are thus finalized before the caller commits and closes the connection.
    LibraryContentWriter(db, root, shape, seed).write();
}

}  // namespace vorn::test
