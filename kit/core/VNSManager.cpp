#include "kit/core/VNSManager.h"

#include "kit/Foundation/DataAdditions.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SqliteLeftovers.h"
#include "platform/runtime/SymbolicLink.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::mutex& entryPointsMutex() {
    static std::mutex m;
    return m;
}
VNSServerEntryPoints& entryPoints() {
    static VNSServerEntryPoints points;
    return points;
}

std::atomic<bool> gServerQueued{false};

std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}
std::string& cachedDatabasePath() {
    static std::string path;
    return path;
}

// The starter writes to the plain system log (standard error), not through the kit's log.
void starterSystemLog(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

const bool kSQLiteLoadStep = [] {
    platform::runtime::Runtime::addLoadStep("VNSManager", [] { VNSManager::configureSQLite(); });
    return true;
}();

}  // namespace

void VNSManager::setServerEntryPoints(VNSServerEntryPoints points) {
    std::lock_guard lock(entryPointsMutex());
    entryPoints() = std::move(points);
}

void VNSManager::configureSQLite() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (int rc = sqlite3_config(SQLITE_CONFIG_MULTITHREAD); rc != SQLITE_OK) {
            starterSystemLog("Error setting multithreaded mode for SQLite3 (" + std::to_string(rc) + ")");
        }
        if (int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); rc != SQLITE_OK) {
            starterSystemLog("Error disabling memory status mode for SQLite3 (" + std::to_string(rc) + ")");
        }
    });
}

std::shared_ptr<VNSManager> VNSManager::create() {
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto manager = std::make_shared<VNSManager>();
    platform::ErrorPtr error;
    if (!manager->installDatabaseWithError(&error)) {
        starterSystemLog("Error installing database: " + (error ? error->localizedDescription() : std::string("(null)")));
        return nullptr;
    }
    return manager;
}

std::string VNSManager::databasePath() {
    std::lock_guard lock(pathMutex());
    auto& path = cachedDatabasePath();
    if (path.empty()) {
        path = (std::filesystem::path(platform::foundation::SandboxPaths::applicationSupportDirectory()) / "Vorn Media Server" /
                "Plug-in Support" / "Databases" / "com.vornapp.plugins.library.db")
                   .string();
    }
    return path;
}

void VNSManager::resetDatabasePathForTests() {
    std::lock_guard lock(pathMutex());
    cachedDatabasePath().clear();
}

bool VNSManager::installDatabaseWithError(platform::ErrorPtr* error) {
    auto files = platform::foundation::FileManager::defaultManager();
    std::string path = databasePath();
    if (files->fileExistsAtPath(path)) return true;
    // A link that leads to no file for now (a disk not mounted) still names the user's library:
    // the seed renamed over it, and the library's log removed beside it, would replace it for good.
    if (platform::runtime::isSymbolicLink(path)) {
        if (error) {
            *error = platform::Error::make(
                "NSCocoaErrorDomain", 516,
                platform::foundation::Dictionary{
                    {platform::LocalizedDescriptionKey,
                     platform::foundation::Value("The library database at " + path + " is a link to no file; it is left as it is")}});
        }
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (!files->fileExistsAtPath(folder) && !files->createDirectoryAtPath(folder, true, error)) return false;
    if (!files->setExcludedFromBackup(folder, true, error)) return false;
    auto bundle = vornKitBundle();
    auto seed = bundle ? bundle->pathForResourceOfType("com.vornapp.plugins.library", "db") : std::nullopt;
    std::ifstream in(seed.value_or(""), std::ios::binary);
    if (!seed || !in) {
        if (error) {
            *error = platform::Error::make(
                "NSCocoaErrorDomain", 260,
                platform::foundation::Dictionary{
                    {platform::LocalizedDescriptionKey,
                     platform::foundation::Value(std::string("The seed library database is missing from the kit bundle"))}});
        }
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    for (const std::string& leftover : platform::runtime::removeLeftoversOfGoneDatabase(path))
        starterSystemLog("Removed " + leftover + ", left behind by a library database that is gone");
    return platform::foundation::writeFileAtomically(platform::foundation::Data::fromString(bytes.str()), path, error);
}

bool VNSManager::runWithError(platform::ErrorPtr*) {
    std::lock_guard lock(mutex_);
    // Relative paths of synced files resolve against Application Support.
    std::string supportDirectory = std::filesystem::path(databasePath()).parent_path().parent_path().parent_path().parent_path().string();
    if (::chdir(supportDirectory.c_str()) != 0) starterSystemLog("Could not change to " + supportDirectory);
    VNSServerEntryPoints points;
    {
        std::lock_guard entryLock(entryPointsMutex());
        points = entryPoints();
    }
    auto queue = platform::dispatch::DispatchQueue::createSerial("VornMediaServer");
    serverQueue_ = queue;
    gServerQueued = true;
    std::weak_ptr<VNSManager> weak = std::static_pointer_cast<VNSManager>(shared_from_this());
    queue->async([weak, queue, serverMain = points.serverMain] {
        if (serverMain) serverMain();
        auto strong = weak.lock();
        if (!strong) return;
        std::lock_guard lock(strong->mutex_);
        if (strong->serverQueue_ == queue) strong->serverQueue_ = nullptr;
    });
    return true;
}

bool VNSManager::hasQueuedServer() { return gServerQueued; }

void VNSManager::restart() {
    starterSystemLog("Restarting Vorn Media Server");
    std::function<void()> restartServer;
    {
        std::lock_guard lock(entryPointsMutex());
        restartServer = entryPoints().restartServer;
    }
    if (restartServer) restartServer();
}

platform::dispatch::DispatchQueuePtr VNSManager::serverQueue() const {
    std::lock_guard lock(mutex_);
    return serverQueue_;
}

bool VNSManager::isStarting() const {
    if (!serverQueue()) return false;
    std::function<bool()> isServing;
    {
        std::lock_guard lock(entryPointsMutex());
        isServing = entryPoints().isServing;
    }
    return isServing && !isServing();
}
