// A change-stream page from a server fed arbitrary text, read as the sync client reads it and
// applied to a real library file; nothing may crash, tables the sync never writes (and the schema)
// stay as they were, and a refused page leaves the whole file as it was.

#include "bench/fuzz/LibraryFuzzSupport.h"
#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKServer.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/log/LogFacility.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

class PageServer : public VNKServer {
public:
    VN_CLASS(PageServer, VNKServer)
    PageServer()
        : descriptor_(std::make_shared<VNKDeviceDescriptor>("server-1", std::nullopt, VNKDeviceKind::Server, VNKDeviceType::Standard)) {}
    bool owned() const override { return true; }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return descriptor_; }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return nullptr; }
    VNKConnectionRoute connectionRoute() const override { return VNKConnectionRoute(); }
    bool supportsLiveTV() const override { return false; }
    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string&, const std::string&,
                                                                                         const platform::foundation::Dictionary*,
                                                                                         RequestModifier, DataTaskCompletion) override {
        return nullptr;
    }

private:
    std::shared_ptr<VNKDeviceDescriptor> descriptor_;
};

// One client over a working copy of the library, rebuilt from the pristine copy every few
// hundred pages so that what the pages wrote stays bounded.
class PageWorld {
public:
    static PageWorld& shared() {
        static PageWorld world;
        return world;
    }

    void apply(const VNKSyncClient::ChangeList& changes) {
        if (++runs_ % 256 == 0) reopen();
        const std::string before = digest(false), fixedBefore = digest(true);
        platform::ErrorPtr error;
        const bool applied = client_->applyDatabaseChangesFromServer(changes, *server_, nullptr, &error);
        if (digest(true) != fixedBefore) fail("a page changed a table the sync never writes, or the schema");
        if (!applied && digest(false) != before) fail("a refused page left some of its rows behind");
    }

private:
    PageWorld() {
        platform::log::LogFacility::shared().setLevelMask(0);
        auto& library = vorn::fuzz::FuzzLibrary::instance();
        (void)library;
        const std::string source = vorn::server::getDatabasesDirectory() + "com.vornapp.plugins.library.db";
        folder_ = std::filesystem::path(source).parent_path().string();
        pristine_ = folder_ + "/pristine-sync.db";
        work_ = folder_ + "/sync-library.db";
        sqlite3* db = nullptr;
        sqlite3_open(source.c_str(), &db);
        const std::string copy = "VACUUM INTO '" + pristine_ + "'";
        const int rc = sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) fail("cannot copy the library");
        server_ = std::make_shared<PageServer>();
        mapping_ = VNKSyncServerMappingManager::initWithStorageController(nullptr);
        mapping_->registerServerWithIdentifier("server-1");
        reopen();
    }

    void reopen() {
        client_.reset();
        database_.reset();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(work_ + suffix, ignored);
        std::filesystem::copy_file(pristine_, work_, ignored);
        database_ = VNKDatabaseManager::initWithPath(work_);
        if (!database_) fail("cannot open the working library");
        client_ = VNKSyncClient::initWithIdentifier("client-1", database_, nullptr, mapping_, nullptr);
    }

    // Every row of every table the sync writes (or, with `fixed`, of every other table and of the
    // schema), in a stable order.
    std::string digest(bool fixed) {
        std::string out;
        database_->inDatabase([&](platform::data::Database& db) {
            auto tables = db.executeQuery("SELECT name, sql FROM sqlite_master ORDER BY name");
            if (!tables) fail("cannot list the tables");
            // The embedded server's triggers keep counters and change logs of the library tables:
            // their writes follow the sync's own, as do SQLite's own counters of the rows added, so
            // those tables are no fixed ones.
            std::string triggers;
            for (auto& table : *tables)
                if (table.objectForKey("sql").stringValue().rfind("CREATE TRIGGER", 0) == 0)
                    triggers += table.objectForKey("sql").stringValue();
            for (auto& table : *tables) {
                const std::string name = table.objectForKey("name").stringValue();
                if (fixed) out += name + ":" + table.objectForKey("sql").stringValue() + "\n";
                if (table.objectForKey("sql").stringValue().rfind("CREATE TABLE", 0) != 0) continue;
                const bool written =
                    VNKLibraryTableIsSyncable(name) || triggers.find("'" + name + "'") != std::string::npos || name == "sqlite_sequence";
                if (written == fixed) continue;
                auto rows = db.executeQuery("SELECT * FROM " + platform::data::Database::quoteIdentifier(name) + " ORDER BY rowid");
                if (!rows) continue;
                out += "[" + name + "]\n";
                for (auto& row : *rows) out += platform::foundation::Value(row).description() + "\n";
            }
        });
        return out;
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "change stream page: %s\n", what);
        std::abort();
    }

    uint64_t runs_ = 0;
    std::string folder_, pristine_, work_;
    std::shared_ptr<PageServer> server_;
    std::shared_ptr<VNKSyncServerMappingManager> mapping_;
    std::shared_ptr<VNKDatabaseManager> database_;
    std::shared_ptr<VNKSyncClient> client_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& world = PageWorld::shared();
    auto container = VNKModel::modelWithXMLString<VNKContainer>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!container) return 0;
    auto changes = container->childrenOfKind<VNKDatabaseChange>();
    if (changes.empty()) return 0;
    world.apply(changes);
    return 0;
}
