#pragma once
// Helpers the embedded server's test programs share: private temporary folders, capture of
// the server log, whole-file reads, and raw SQLite access that stands for another process
// arranging or inspecting a database file.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

using namespace vorn::server;

namespace servertest {

// A fresh empty folder below the system temporary directory, removed at destruction; path is
// empty when none could be made.
struct TempDir {
    explicit TempDir(const std::string& prefix = "vorn-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        const char* made = mkdtemp(pattern.data());
        path = made ? std::string(made) : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// Collects what logMessage produces while alive (level and text of every line).
struct CapturedLog {
    CapturedLog() {
        setLogSinkForTests([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m);
            captured.emplace_back(level, text);
        });
    }
    ~CapturedLog() { setLogSinkForTests({}); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> lock(m);
        return captured;
    }
    // Lines that are exactly text.
    int count(const std::string& text) {
        int n = 0;
        for (auto& [level, line] : lines()) n += line == text ? 1 : 0;
        return n;
    }
    // Lines that contain text.
    int countContaining(const std::string& text) {
        int n = 0;
        for (auto& [level, line] : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Lines of this level that contain needle.
    std::size_t countAtLevel(int level, const std::string& needle) {
        std::size_t n = 0;
        for (auto& [l, line] : lines()) n += (l == level && line.find(needle) != std::string::npos) ? 1 : 0;
        return n;
    }
    // The lines of this level, each followed by "\n".
    std::string linesAtLevel(int level) {
        std::string out;
        for (auto& [l, line] : lines())
            if (l == level) out += line + "\n";
        return out;
    }

    std::mutex m;
    std::vector<std::pair<int, std::string>> captured;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Points the server of this process at private folders below root: root/resources as its
// resources and root/data as its data root, with dataSubfolder made below the data root
// ahead of time. Returns the resources folder.
inline std::string usePrivateServerFolders(const std::string& root, const std::string& dataSubfolder = "") {
    const std::string resources = root + "/resources";
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(root + "/data" + dataSubfolder);
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
    setResourcesDirectoryForTests(resources);
    return resources;
}

// Runs SQL on a fresh connection to file; returns the error text, empty on success. A lock held
// by the server's own sessions is waited for briefly rather than failing at once.
inline std::string execSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 2000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = rc == SQLITE_OK ? "" : (error ? error : "error");
    sqlite3_free(error);
    sqlite3_close(db);
    return message;
}

// Rows joined by "\n", columns by "|", NULL as "NULL"; "error: ..." when the SQL does not prepare.
inline std::string querySql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        bool firstRow = true;
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!firstRow) out += "\n";
            firstRow = false;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

}  // namespace servertest
