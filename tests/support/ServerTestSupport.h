#pragma once
// Helpers the embedded server's test programs share: private temporary folders and data roots,
// capture of the server log, whole-file reads, raw SQLite access that stands for another
// process arranging or inspecting a database file, and a fresh installation per test.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "tests/support/ScopedEnv.h"

namespace vorn::test {

using namespace vorn::server;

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

// Puts the server data root back as it was when the scope ends, and drops the preference store,
// which keeps the path it was made on: a later test must not write into a folder an earlier one
// removed.
struct DataRootRestored : ScopedEnv {
    DataRootRestored() : ScopedEnv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR") {}
    ~DataRootRestored() { Preferences::resetForTests(); }
};

// The server data root of a whole test program: define one at namespace scope and everything
// the program writes goes below a private folder, set before any test runs. The folder goes once
// the tests have run too: the kit's programs end without static destructors.
struct ProgramDataRoot {
    explicit ProgramDataRoot(const std::string& prefix) : root(prefix) {
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.path.c_str(), 1);
        ::testing::AddGlobalTestEnvironment(new RemovedAfterTheTests(root.path));
    }
    TempDir root;

private:
    struct RemovedAfterTheTests : ::testing::Environment {
        explicit RemovedAfterTheTests(std::string path) : path(std::move(path)) {}
        void TearDown() override {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
};

// Collects what logMessage produces while alive (level and text of every line). The lines live
// in state shared with the sink, so that a server thread still logging after the test body
// ended never touches a destroyed object.
class CapturedLog {
public:
    CapturedLog() : state_(std::make_shared<State>()) {
        setLogSinkForTests([state = state_](int level, const std::string& text) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->lines.emplace_back(level, text);
            }
            state->added.notify_all();
        });
    }
    ~CapturedLog() { setLogSinkForTests({}); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::pair<int, std::string>> lines() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->lines;
    }
    // Lines that are exactly text.
    int count(const std::string& text) const {
        int n = 0;
        for (auto& [level, line] : lines()) n += line == text ? 1 : 0;
        return n;
    }
    // Lines that contain text.
    int countContaining(const std::string& text) const {
        int n = 0;
        for (auto& [level, line] : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool contains(const std::string& text) const { return countContaining(text) > 0; }
    // The lines that contain text (every line when it is empty), each checked to hold no line break
    // of its own before its end: a value logged raw would forge lines.
    int countContainingOnOneLine(const std::string& text) const {
        int n = 0;
        for (auto& [level, line] : lines()) {
            if (line.find(text) == std::string::npos) continue;
            ++n;
            const std::string body = line.substr(0, line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0));
            EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << line;
        }
        return n;
    }
    // Lines of this level that contain needle.
    std::size_t countAtLevel(int level, const std::string& needle) const {
        std::size_t n = 0;
        for (auto& [l, line] : lines()) n += (l == level && line.find(needle) != std::string::npos) ? 1 : 0;
        return n;
    }
    // The lines of this level, each followed by "\n".
    std::string linesAtLevel(int level) const {
        std::string out;
        for (auto& [l, line] : lines())
            if (l == level) out += line + "\n";
        return out;
    }
    // True once a line containing text was logged, false when the limit passed first. Each line
    // is looked at once, as it comes: a server that logs every request must not wait on the
    // log's lock while a test reads all it logged so far, again and again.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(state_->mutex);
        std::size_t seen = 0;
        return state_->added.wait_until(lock, deadline, [&] {
            for (; seen < state_->lines.size(); ++seen)
                if (state_->lines[seen].second.find(text) != std::string::npos) return true;
            return false;
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable added;
        std::vector<std::pair<int, std::string>> lines;
    };
    std::shared_ptr<State> state_;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bytes written as hexadecimal text ("0aff" gives two bytes).
inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Points the server of this process at private folders below root: root/resources as its
// resources and root/data as its data root, with dataSubfolder made below the data root
// ahead of time. Returns the resources folder.
inline std::string usePrivateServerFolders(const std::string& root, const std::string& dataSubfolder = "") {
    const std::string resources = root + "/resources";
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(root + "/data" + dataSubfolder);
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
    setResourcesDirectory(resources);
    return resources;
}

// Points the data root at a fresh folder and drops the process-wide preference store, so
// each test starts as a new installation.
class FreshInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        Preferences::resetForTests();
    }
    void TearDown() override { Preferences::resetForTests(); }
    TempDir root{"vorn-install"};
    ScopedEnv dataRoot{"VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.path.c_str()};
};

// Runs SQL on a fresh connection to file; returns the error text, empty on success. A lock held
// by the server's own sessions is waited for, as long as the fixture's other writers wait: a
// server that has just started still runs its start-up repairs while it answers the first
// requests, and on two busy cores their writes once kept the lock for longer than two seconds.
inline std::string execSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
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

}  // namespace vorn::test
