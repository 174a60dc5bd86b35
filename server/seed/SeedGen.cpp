// vorn-seed-gen <base.sql> <output.db>
//
// Builds the library database that the server installs on first start: the base schema,
// then every registered migration through the same runner the server uses, so the shipped
// file and an upgraded library can never drift apart. Fails (and writes nothing) unless
// every migration was recorded.
#include "server/database/Database.h"
#include "server/database/DatabaseMigrations.h"
#include "server/database/migrations/LibraryMigrations.h"
#include "server/runtime/Paths.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vorn::server {

namespace fs = std::filesystem;

namespace {

// Has to be the file the migration runner opens, or the migrations would miss the base schema
// loaded here.
const char* const kLibraryFileName = "com.vornapp.plugins.library.db";

// Sole owner of one SQLite handle, closed when the object goes out of scope. The code below relies
// on those scopes to let go of a file before the next step uses it.
class Connection {
public:
    explicit Connection(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(db_));
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied first, because the text belongs to SQLite and is freed before the throw.
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // Throws when the table does not exist, so a library without any migration record ends the run
    // as an error.
    std::set<std::string> versions() {
        std::set<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "select version from schema_migrations", -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        while (sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the finished library into a single self-contained file (no WAL beside it).
void writeSeed(const std::string& library, const std::string& output) {
    const std::string temporary = output + ".tmp";
    // VACUUM INTO refuses a target that already has content, such as one left by an interrupted
    // run; removing a file that is not there is no error.
    fs::remove(temporary);
    {
        Connection source(library);
        sqlite3_stmt* st = nullptr;
        // Binding the path instead of pasting it into the SQL keeps quotes in a file name
        // harmless.
        if (sqlite3_prepare_v2(source.handle(), "VACUUM INTO ?", -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(source.handle()));
        sqlite3_bind_text(st, 1, temporary.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        // Finalized before the result is checked, so that the throw leaves no open statement to
        // keep the connection from closing.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("VACUUM INTO failed: ") + sqlite3_errmsg(source.handle()));
    }
    {
        Connection seed(temporary);
        seed.exec("PRAGMA journal_mode=DELETE");
    }
    // Both connections are closed by now. The temporary name lies beside the output, hence on the
    // same file system, and the rename replaces an older seed in one step: a failure before it
    // leaves that seed as it was.
    fs::rename(temporary, output);
}

int generate(const std::string& baseSql, const std::string& output) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vorn-seed-gen-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a work folder");
    const std::string work = pattern;
    // Removes the work folder on every way out of the function, exceptions included; the
    // error_code overload keeps a failed removal from throwing out of the destructor.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{work};

    // Set before the first folder lookup below, so that no path is taken from the caller's
    // environment.
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (work + "/data").c_str(), 1);
    const std::string library = getDatabasesDirectory() + kLibraryFileName;
    {
        // The block closes this connection before the migration runner starts on the library.
        Connection base(library);
        base.exec(readFile(baseSql));
    }

    DatabaseMigrations::instance()->run();
    Database::shutdown();

    // The temporary connection lasts only for this statement and is closed again before writeSeed
    // opens the library.
    std::set<std::string> recorded = Connection(library).versions();
    // Success is judged by what the library recorded, not by run() having returned. The first
    // missing version ends the run before writeSeed, so the output stays untouched.
    for (const auto& migration : libraryMigrations()) {
        if (!recorded.count(migration->version())) {
            std::fprintf(stderr, "vorn-seed-gen: migration %s did not apply (see the server log in %s)\n", migration->version().c_str(),
                         work.c_str());
            return 1;
        }
    }
    writeSeed(library, output);
    return 0;
}

}  // namespace

}  // namespace vorn::server

// Exit status 0 means the seed was written, 1 that the build failed and 2 that the arguments were
// wrong.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorn-seed-gen <base.sql> <output.db>\n");
        return 2;
    }
    try {
        return vorn::server::generate(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorn-seed-gen: %s\n", e.what());
        return 1;
    }
}
