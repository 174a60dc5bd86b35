#pragma once
// A small real library for the fuzz targets that read request text into listings: the shipped
// schema and every migration in a private data root (removed at exit), a few films, one show
// and one album, and a watch on the server log that stops the run at the first SQLite error.
// A refusal of bad request text is the code's own exception; an error from SQLite means request
// text reached a statement in a way the code did not mean.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/Library/LibraryHooks.h"
#include "server/database/Database.h"
#include "server/database/DatabaseMigrations.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::fuzz {

using namespace vorn::server;

class FuzzLibrary {
public:
    static FuzzLibrary& instance() {
        static FuzzLibrary library;
        return library;
    }

    // Every SQLite error logged between arm() and check() ends the run with it and the input.
    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        error_.clear();
    }
    void check(const std::string& input) {
        std::string error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = false;
            error = error_;
        }
        if (error.empty()) return;
        std::fprintf(stderr, "SQLite error for input [%s]: %s\n", input.c_str(), error.c_str());
        std::abort();
    }

    // State a request leaves behind that the next one would read: cached listings and
    // restrictions.
    void reset() {
        QueryIdCache::clear();
        RestrictionFilters::instance()->clear();
    }

private:
    FuzzLibrary() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-fuzz-library-XXXXXX").string();
        if (!mkdtemp(pattern.data())) fail("cannot make a data root");
        root_ = pattern;
        const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root_ + "/data").c_str(), 1);
        setResourcesDirectory((source / "resources").string());
        std::filesystem::create_directories(getDatabasesDirectory());
        Database::configureSQLite();
        const std::string library = getDatabasesDirectory() + "com.vornapp.plugins.library.db";
        exec(library, readText((source / "resources/schema/base.sql").string()));
        DatabaseMigrations::instance()->run();
        exec(library, kRows);
        setLogSinkForTests([this](int level, const std::string& text) {
            if (level != LOG_LEVEL_ERROR || text.rfind("SQLITE3:", 0) != 0) return;
            // "SQLITE3:<pointer>, <code>, <message>": the planner's warnings and notices on a
            // long condition are no errors.
            const std::size_t comma = text.find(", ");
            const int code = comma == std::string::npos ? -1 : std::atoi(text.c_str() + comma + 2);
            if ((code & 0xff) == SQLITE_WARNING || (code & 0xff) == SQLITE_NOTICE) return;
            std::lock_guard<std::mutex> lock(mutex_);
            if (armed_ && error_.empty()) error_ = text;
        });
    }
    ~FuzzLibrary() {
        setLogSinkForTests({});
        Database::shutdown(std::chrono::milliseconds(0));
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "fuzz library: %s\n", what.c_str());
        std::abort();
    }
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) fail("cannot read " + path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void exec(const std::string& file, const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (rc != SQLITE_OK) fail("cannot arrange the library: " + message);
    }

    // Section 1 films (1-4, 6), section 2 a show (20), its season (21) and episodes (22, 23),
    // section 3 an artist (30), album (31) and tracks (32, 33); tags, media, streams and the
    // watch state of account 1.
    static constexpr const char* kRows =
        "insert into library_sections (id, name, section_type, agent, uuid) values "
        "(1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2'),(3,'Music',8,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, studio, year, "
        "rating, content_rating, added_at, originally_available_at, `index`) values "
        "(1,1,NULL,1,'g1','Am\u00e9lie','Amelie','Claudie',2001,8.0,'R','2015-01-01 10:00:00','2001-04-25',NULL),"
        "(2,1,NULL,1,'g2','The Big Lebowski','Big Lebowski','Working Title',1998,NULL,'','2015-01-01 10:00:00',NULL,NULL),"
        "(3,1,NULL,1,'g3','Heat','Heat','O''Brien',1995,7.0,NULL,'2015-01-01 10:00:00',NULL,NULL),"
        "(4,1,NULL,1,'g4','Ran','Ran','x\" or 1=1 --',1985,6.0,'None','2015-01-01 10:00:00',NULL,NULL),"
        "(6,1,NULL,1,'g6','Solaris','Solaris','100% Vinyl',1972,5.0,'PG','2015-01-01 10:00:00',NULL,NULL),"
        "(20,2,NULL,2,'g20','Wire','Wire','HBO',2002,9.0,'TV-MA','2015-01-01 10:00:00',NULL,NULL),"
        "(21,2,20,3,'g21','Season 1','Season 1','',2002,NULL,'','2015-01-01 10:00:00',NULL,1),"
        "(22,2,21,4,'g22','Target','Target','',2002,NULL,'','2015-01-01 10:00:00','2002-06-02',1),"
        "(23,2,21,4,'g23','Detail','Detail','',2002,NULL,'','2015-01-01 10:00:00','2002-06-09',2),"
        "(30,3,NULL,8,'g30','Band','Band','',NULL,NULL,'','2015-01-01 10:00:00',NULL,NULL),"
        "(31,3,30,9,'g31','Record','Record','Label',1999,NULL,'','2015-01-01 10:00:00',NULL,1),"
        "(32,3,31,10,'g32','Song','Song','',1999,NULL,'','2015-01-01 10:00:00',NULL,1),"
        "(33,3,31,10,'g33','Other Song','Other Song','',1999,NULL,'','2015-01-01 10:00:00',NULL,2);"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height, duration, container, video_codec, "
        "audio_codec) values "
        "(1,1,1,1920,1080,7000000,'mkv','h264','aac'),(2,1,2,1280,720,6000000,'mp4','hevc','ac3'),(3,1,3,7680,4320,NULL,NULL,NULL,NULL),"
        "(22,2,22,720,480,1800000,'mkv','mpeg2video','mp2'),(23,2,23,720,480,1800000,'mkv','mpeg2video','mp2'),"
        "(32,3,32,NULL,NULL,200000,'flac',NULL,'flac'),(33,3,33,NULL,NULL,180000,'mp3',NULL,'mp3');"
        "insert into media_parts (id, media_item_id, file) values "
        "(1,1,'/films/amelie.mkv'),(2,2,'/films/lebowski.mkv'),(3,3,'/films/heat.mkv'),(22,22,'/tv/target.mkv'),"
        "(23,23,'/tv/detail.mkv'),(32,32,'/music/song.flac'),(33,33,'/music/other.mp3');"
        "insert into media_streams (id, stream_type_id, media_item_id, media_part_id, language) values "
        "(1,3,1,1,'fra'),(2,2,2,2,'eng'),(3,2,32,32,'eng');"
        "insert into tags (id, tag, tag_type) values (100,'Drama',1),(101,'Comedy',1),(102,'Rock',1),(103,'Kurosawa',4),"
        "(104,'Calm',300),(105,'Mine',2);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,100,0),(20,100,0),(2,101,0),(30,102,0),(4,103,0),"
        "(32,104,0),(3,105,0);"
        "insert into metadata_item_settings (account_id, guid, view_count, view_offset, rating, last_viewed_at) values "
        "(1,'g1',2,NULL,9.0,'2016-01-01 10:00:00'),(1,'g3',0,1000,NULL,NULL),(1,'g22',1,NULL,NULL,'2016-02-01 10:00:00'),"
        "(1,'g32',3,NULL,4.0,NULL);";

    std::string root_;
    std::mutex mutex_;
    bool armed_ = false;
    std::string error_;
};

// The first `most` lines of an input, each the text of one field of a request; missing ones empty,
// the rest of the input in the last.
inline std::vector<std::string> lines(const std::string& text, std::size_t most) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n' && out.size() < most)
            out.emplace_back();
        else
            out.back() += c;
    }
    out.resize(most);
    return out;
}

}  // namespace vorn::fuzz
