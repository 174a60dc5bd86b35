// Compiled once in the tests' support library instead of in every batch that builds a fixture.
#include "tests/support/LibraryFixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/base/Digest.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/runtime/Paths.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// The steps depend on their order: the variable names the new data root before any path is asked
// for, the databases folder exists before the seed is copied into it, and fill() has closed its
// own connection before the first Database is made. The seed file itself is only read.
LibraryFixture::LibraryFixture(const std::string& seed, const LibraryFixtureOptions& options) : options_(options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-libraryfixture-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name over the XXXXXX in place, which is why
    // pattern is not const and is stored only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    dataRootRestored_ = std::make_unique<DataRootRestored>();
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root_ + "/data").c_str(), 1);
    vorn::server::setResourcesDirectory(std::filesystem::path(seed).parent_path().string());
    std::filesystem::create_directories(vorn::server::getDatabasesDirectory());
    file_ = vorn::server::getDatabasesDirectory() + "com.vornapp.plugins.library.db";
    std::filesystem::copy_file(seed, file_);
    fill();
    { vorn::server::Database first; }
}
// The database is reset while its files are still there; the folder goes afterwards. The
// error_code form of remove_all reports a failure instead of throwing out of the destructor.
LibraryFixture::~LibraryFixture() {
    vorn::server::databasetesting::resetDatabase();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Writes all rows in one transaction on a raw connection of its own, which spares a commit for
// each row. check() throws at the first error, so a half-filled library does not pass for a
// finished one.
void LibraryFixture::fill() {
    sqlite3* db = nullptr;
    check(sqlite3_open(file_.c_str(), &db), db);
    // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN. The mode is
    // stored in the file and holds for later connections too.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "BEGIN IMMEDIATE");
    // The mixed library takes only scale and seed from the options; items, genres and sectionID
    // are read by the Films path below.
    if (options_.scale != LibraryScale::Films) {
        writeLibraryContent(db, root_, LibraryContent::shapeOf(options_.scale), options_.seed);
        exec(db, "COMMIT");
        exec(db, "ANALYZE");
        sqlite3_close(db);
        return;
    }
    const std::string section = std::to_string(options_.sectionID);
    exec(db, "insert into library_sections (id, name, section_type, agent, uuid) values (" + section +
                 ",'Films',1,'com.vornapp.agents.none','fixture-films-" + section + "')");
    // Statements are prepared once and reused for each row. A statement that has been stepped must
    // be reset before it takes new bindings, hence the sqlite3_reset at the head of each round.
    sqlite3_stmt* tag = prepare(db,
                                "insert into tags (id, tag, tag_type, created_at, updated_at) values (?,?,1,"
                                "'2015-01-01 10:00:00','2015-01-01 10:00:00')");
    for (int g = 0; g < options_.genres; ++g) {
        sqlite3_reset(tag);
        sqlite3_bind_int(tag, 1, options_.firstGenreID + g);
        const std::string name = "Genre " + std::to_string(g);
        sqlite3_bind_text(tag, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(tag), db);
    }
    sqlite3_finalize(tag);
    // The section id is spliced into the text, so it takes no parameter number: 1 is the id, 2 the
    // guid, 3 and 4 the titles, 5 the year, 6 the minutes, 7 the genre names and 8 the hash. In
    // SQL % binds before +, so film 25 gets 2000 + 5 = 2005.
    sqlite3_stmt* item = prepare(db,
                                 "insert into metadata_items (id, library_section_id, metadata_type, guid, title, "
                                 "title_sort, summary, year, duration, added_at, created_at, updated_at, "
                                 "media_item_count, \"index\", extra_data, tags_genre, hash) values (?," +
                                     section +
                                     ",1,?,?,?,"
                                     "'A summary long enough to look like one.',2000 + ? % 20,5400000,"
                                     "datetime('2015-01-01 10:00:00', ? || ' minutes'),'2015-01-01 10:00:00',"
                                     "'2015-01-02 10:00:00',1,1,'at%3AratingImage=x',?,?)");
    sqlite3_stmt* media = prepare(db,
                                  "insert into media_items (id, library_section_id, metadata_item_id, width, height, "
                                  "size, duration, bitrate, container, video_codec, audio_codec, display_aspect_ratio, "
                                  "frames_per_second, audio_channels, created_at, updated_at) values (?," +
                                      section +
                                      ",?,1920,1080,"
                                      "4000000000,5400000,8000000,'matroska,webm','h264','aac',1.78,23.976,6,"
                                      "'2015-01-01 10:00:00','2015-01-01 10:00:00')");
    sqlite3_stmt* part = prepare(db,
                                 "insert into media_parts (id, media_item_id, hash, file, size, duration, extra_data, created_at, "
                                 "updated_at) values (?,?,?,?,4000000000,5400000,'ma%3Acontainer=mkv','2015-01-01 10:00:00',"
                                 "'2015-01-01 10:00:00')");
    sqlite3_stmt* tagging = prepare(db,
                                    "insert into taggings (metadata_item_id, tag_id, \"index\", created_at) values "
                                    "(?,?,?,'2015-01-01 10:00:00')");
    for (int i = 1; i <= options_.items; ++i) {
        const std::string guid = "com.vornapp.agents.none://" + std::to_string(i);
        const std::string title = "Film " + std::to_string(i);
        const std::string file = "/media/films/" + title + ".mkv";
        // With 20 genres film 21 gets 21 / 7 = 3 and 21 / 3 + 5 = 12. Without genres the test
        // avoids a remainder by zero.
        const int genreA = options_.genres > 0 ? (i / 7) % options_.genres : 0;
        const int genreB = options_.genres > 0 ? (i / 3 + 5) % options_.genres : 0;
        const std::string genreNames = options_.genres > 0 ? "Genre " + std::to_string(genreA) + "|Genre " + std::to_string(genreB) : "";
        char hash[41];
        // Forty hex digits and the closing zero fill the 41 bytes; film 255 gives 38 zeros and
        // "ff", so each film has its own hash.
        std::snprintf(hash, sizeof hash, "%040x", i);
        sqlite3_reset(item);
        sqlite3_bind_int(item, 1, i);
        sqlite3_bind_text(item, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 4, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(item, 5, i);
        // Widened to 64 bits before the product, which would pass the int range from film 271182
        // on. With 1000 films, film 1 is added 919 minutes after the start, film 2 838 and film
        // 1000 none.
        sqlite3_bind_int64(item, 6, static_cast<int64_t>(i) * 7919 % options_.items);
        sqlite3_bind_text(item, 7, genreNames.c_str(), -1, SQLITE_TRANSIENT);
        // The hash the server's start-up repair would otherwise write into every item.
        const std::string itemHash = vorn::server::CryptoHash(1, guid).getText();
        sqlite3_bind_text(item, 8, itemHash.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(item), db);
        sqlite3_reset(media);
        // The media version and the part reuse the film's id, so the three rows of film i are
        // linked by i alone.
        sqlite3_bind_int(media, 1, i);
        sqlite3_bind_int(media, 2, i);
        check(sqlite3_step(media), db);
        sqlite3_reset(part);
        sqlite3_bind_int(part, 1, i);
        sqlite3_bind_int(part, 2, i);
        sqlite3_bind_text(part, 3, hash, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(part, 4, file.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(part), db);
        if (options_.genres == 0) continue;
        const int genres[] = {genreA, genreB};
        // When both genres fall together, as for film 78 of 20 genres (11 and 11), a single
        // tagging is written.
        for (int k = 0; k < (genreA == genreB ? 1 : 2); ++k) {
            sqlite3_reset(tagging);
            sqlite3_bind_int(tagging, 1, i);
            sqlite3_bind_int(tagging, 2, options_.firstGenreID + genres[k]);
            sqlite3_bind_int(tagging, 3, k);
            check(sqlite3_step(tagging), db);
        }
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so all four are
    // finalized first.
    sqlite3_finalize(item);
    sqlite3_finalize(media);
    sqlite3_finalize(part);
    sqlite3_finalize(tagging);
    exec(db, "COMMIT");
    // Runs after the rows are in, so that the planner's statistics describe the filled tables.
    // Connections opened later load them with the schema.
    exec(db, "ANALYZE");
    sqlite3_close(db);
}

// The caller owns the statement and must finalize it before closing db.
sqlite3_stmt* LibraryFixture::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
    return statement;
}

}  // namespace vorn::test
