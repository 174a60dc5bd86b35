#pragma once
// A sync client over a copy of the generated library seed, a "Sync" storage group in a
// temporary sandbox and a fake media server on loopback that scripts the change stream.

#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/data/DatabaseQueue.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/LoopbackPort.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

// One action element: element name, table, id and further attributes as written.
struct ActionXML {
    std::string element;
    std::string table;
    int64_t id;
    std::string attributes;
};

inline std::string changeXML(int64_t changestamp, const std::vector<ActionXML>& actions) {
    std::string xml = "<Change changestamp=\"" + std::to_string(changestamp) + "\">";
    for (auto& a : actions)
        xml += "<" + a.element + " id=\"" + std::to_string(a.id) + "\" meta:table=\"" + a.table + "\" " + a.attributes + "/>";
    return xml + "</Change>";
}

// An engine's parts with no embedded server: the kit's default is 127.0.0.1:32400, where a media
// server started by hand on this machine would take the engine's database optimization.
inline VNKSyncEngineDownloadParts partsWithoutEmbeddedServer() {
    VNKSyncEngineDownloadParts parts;
    parts.embeddedServerURL = "http://127.0.0.1:" + std::to_string(closedPort());
    return parts;
}

// What a server answers a request that only reports success.
inline const std::string emptyContainer = "<MediaContainer size=\"0\"/>";

inline std::string packageXML(const std::vector<std::string>& changes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MediaContainer size=\"" + std::to_string(changes.size()) + "\">";
    for (auto& c : changes) xml += c;
    return xml + "</MediaContainer>";
}

struct PageResult {
    std::atomic<int> calls{0};
    VNKSyncClient::ChangeList changes;
    bool more = false;
    platform::ErrorPtr error;
};

class SyncTest : public ServerTest {
protected:
    SyncTest() {
        libraryPath = root + "/library.db";
        std::filesystem::copy_file(VORN_GENERATED_SEED, libraryPath);
        server = serverFor(media);
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Sync"), VNKStorageScopeAllUsers, center);
        mapping = VNKSyncServerMappingManager::initWithStorageController(storage);
        database = VNKDatabaseManager::initWithPath(libraryPath);
        client = VNKSyncClient::initWithIdentifier("client-1", database, nullptr, mapping, storage);
    }
    ~SyncTest() override {
        client.reset();
        database.reset();
    }

    std::string packagePath() const { return "/sync/client-1/package"; }

    // One page read and applied; waits for its completion while the main loop runs.
    void runPage(PageResult& result, int64_t changestamp = 0, VNKSyncClient::ActionProcessor processor = nullptr,
                 std::optional<platform::foundation::Dictionary> parameters = std::nullopt) {
        client->syncFromServer(server, changestamp, parameters, std::move(processor),
                               [&result](const VNKSyncClient::ChangeList& changes, bool more, const platform::ErrorPtr& error) {
                                   result.changes = changes;
                                   result.more = more;
                                   result.error = error;
                                   ++result.calls;
                               });
        ASSERT_TRUE(pumpUntil([&] { return result.calls.load() > 0; }));
    }

    // One page of changes up to `changestamp`, read through `through` (the client of another library
    // file, say) and landed without an error; `context` says more when it does not land.
    void landPage(const std::shared_ptr<VNKSyncClient>& through, int64_t changestamp, const std::vector<ActionXML>& actions,
                  const std::function<std::string()>& context) {
        media.script(packagePath(), ScriptedAnswer(200, packageXML({changeXML(changestamp, actions)})));
        auto outcome = std::make_shared<PageResult>();
        through->syncFromServer(server, changestamp - 1, std::nullopt, nullptr,
                                [outcome](const VNKSyncClient::ChangeList&, bool, const platform::ErrorPtr& error) {
                                    outcome->error = error;
                                    ++outcome->calls;
                                });
        ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return outcome->calls.load() > 0; }, std::chrono::seconds(30)))
            << context();
        ASSERT_FALSE(outcome->error) << outcome->error->description();
    }

    // Rows of a query on a second connection to the library file.
    platform::data::Rows query(const std::string& sql, const std::vector<platform::foundation::Value>& arguments = {}) {
        auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(libraryPath);
        if (!queue) {
            ADD_FAILURE() << "The library " << libraryPath << " could not be opened";
            return {};
        }
        platform::data::Rows rows;
        queue->inDatabase([&](platform::data::Database& db) { rows = db.executeQuery(sql, arguments).value_or(platform::data::Rows()); });
        return rows;
    }

    // Every row of every table, in a stable order: two dumps are equal when the file's content is.
    std::string dump() {
        std::string out;
        for (auto& table : query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            auto name = table.objectForKey("name").stringValue();
            if (name.rfind("sqlite_", 0) == 0) continue;
            out += "[" + name + "]\n";
            for (auto& row : query("SELECT * FROM " + platform::data::Database::quoteIdentifier(name) + " ORDER BY rowid"))
                out += platform::foundation::Value(row).description() + "\n";
        }
        return out;
    }

    // The requests of that method and path, in order.
    std::vector<RecordedRequest> requestsOf(const std::string& method, const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : media.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }

    size_t requestCount(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (auto& r : media.requests()) n += r.method == method && r.path == path;
        return n;
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    std::shared_ptr<VNKServerDevice> server;
    std::string libraryPath;
    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<VNKSyncServerMappingManager> mapping;
    std::shared_ptr<VNKDatabaseManager> database;
    std::shared_ptr<VNKSyncClient> client;
};

}  // namespace vorn::test
