/*
 * Moves files kept by the v1 sync into the current sync storage, so that they need not be
 * downloaded again. migrate walks the old data folder server by server, translates each server's
 * item and part numbers into local ones through the mapping manager, and moves the files under
 * those numbers. Two lists, of moved paths and of handled servers, record what was taken over;
 * they are saved through the storage controller and read back by init. Other code asks the
 * hasMigratedData methods about an entry and acknowledges it, which strikes it from its list.
 * mutex_ guards both lists.
 */
#include "kit/sync/VNKSyncDataMigrator.h"

#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/base/Value.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <filesystem>

using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

// Sits beside the server folders in the old data folder, so serverIdentifiers has to skip it;
// migrate deletes it with the rest.
const char* const oldIndexName = "index.xml.gz";

// The first entry of a folder in name order (directory order is not stable across file systems).
std::optional<fs::path> firstEntry(const fs::path& folder) {
    // With an error code given, a missing or unreadable folder yields an empty iteration instead
    // of an exception, so callers may ask for folders that do not exist and get nullopt.
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
    if (entries.empty()) return std::nullopt;
    std::sort(entries.begin(), entries.end());
    return entries.front();
}

// A missing folder gives an empty list. Sorting also fixes the order in which migrate registers
// new servers with the mapping manager.
std::vector<fs::path> sortedEntries(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Accepts plain decimal digits only, so "57" gives 57 while "-5", "57a" and an empty name give
// nullopt. The limit of 18 digits keeps stoll from throwing, since the largest int64_t has 19.
std::optional<int64_t> identifierOf(const std::string& name) {
    if (name.empty() || name.size() > 18 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(name);
}

// A missing value or one that is not an array gives an empty list, and entries that are not
// strings are dropped, so a damaged record costs entries but does not stop loading.
std::vector<std::string> stringsOf(const Value& value) {
    std::vector<std::string> out;
    if (auto* array = value.array())
        for (auto& text : *array)
            if (text.isString()) out.push_back(text.stringValue());
    return out;
}

Array arrayOf(const std::vector<std::string>& texts) {
    Array array;
    for (auto& text : texts) array.push_back(Value(text));
    return array;
}

}  // namespace

std::shared_ptr<VNKSyncDataMigrator> VNKSyncDataMigrator::initWithOldDataPath(std::string oldDataPath, int64_t userID, std::string userName,
                                                                              std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                              std::shared_ptr<VNKStorageController> storageController) {
    return vn::make<VNKSyncDataMigrator>(std::move(oldDataPath), userID, std::move(userName), std::move(mappingManager),
                                         std::move(storageController));
}

VNKSyncDataMigrator::VNKSyncDataMigrator(std::string oldDataPath, int64_t userID, std::string userName,
                                         std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                         std::shared_ptr<VNKStorageController> storageController)
    : oldDataPath_(std::move(oldDataPath)),
      userID_(userID),
      userName_(std::move(userName)),
      mappingManager_(std::move(mappingManager)),
      storageController_(std::move(storageController)) {}

// Without a storage controller or a stored record both lists stay as they are. Loading replaces
// their contents rather than adding to them, so it belongs before any migration.
void VNKSyncDataMigrator::init() {
    if (!storageController_) return;
    auto stored = storageController_->dictionaryWithName(VNKSyncMigrationFileName);
    if (!stored) return;
    std::lock_guard lock(mutex_);
    migratedPaths_ = stringsOf(stored->objectForKey("migratedPaths"));
    migratedServerIdentifiers_ = stringsOf(stored->objectForKey("migratedServerIdentifiers"));
}

// saveLock_ is held across both the snapshot and the write, so two threads saving at once cannot
// leave the older snapshot on disk. mutex_ is held for the copy alone, which lets readers go on
// during the write. Callers must have released mutex_ first, because it is taken again here.
void VNKSyncDataMigrator::save() {
    if (!storageController_) return;
    std::lock_guard saving(saveLock_);
    Dictionary stored;
    {
        std::lock_guard lock(mutex_);
        stored = Dictionary{{"migratedPaths", Value(arrayOf(migratedPaths_))},
                            {"migratedServerIdentifiers", Value(arrayOf(migratedServerIdentifiers_))}};
    }
    storageController_->writeDictionaryWithName(stored, VNKSyncMigrationFileName);
}

// Returns a copy, so the caller can walk the list while another thread changes it.
std::vector<std::string> VNKSyncDataMigrator::migratedPaths() const {
    std::lock_guard lock(mutex_);
    return migratedPaths_;
}

std::vector<std::string> VNKSyncDataMigrator::migratedServerIdentifiers() const {
    std::lock_guard lock(mutex_);
    return migratedServerIdentifiers_;
}

std::string VNKSyncDataMigrator::storageRoot() const {
    auto root = storageController_ ? storageController_->pathForFileWithComponents({}) : std::nullopt;
    return root.value_or("");
}

bool VNKSyncDataMigrator::hasDataToMigrate() const {
    std::error_code ec;
    return !oldDataPath_.empty() && fs::is_directory(oldDataPath_, ec);
}

// Looks at the parent of the old data folder. migrate removes just the folder itself, so the
// parent still stands as a trace afterwards; the answer is also true while the data is still
// waiting.
bool VNKSyncDataMigrator::dataWasMigrated() const {
    std::error_code ec;
    return !oldDataPath_.empty() && fs::is_directory(fs::path(oldDataPath_).parent_path(), ec);
}

std::vector<std::string> VNKSyncDataMigrator::serverIdentifiers() const {
    std::vector<std::string> identifiers;
    for (auto& entry : sortedEntries(oldDataPath_)) {
        auto name = entry.filename().string();
        if (name != oldIndexName) identifiers.push_back(name);
    }
    return identifiers;
}

// A run that was cut short leaves the old folder in place, so the next call continues with the
// files still in it. The folder is removed only after every server has been visited, and whatever
// was not moved by then is deleted with it.
void VNKSyncDataMigrator::migrate() {
    if (!hasDataToMigrate()) return;
    VN_LOG_INFO("Migrating v1 sync data to v2");
    for (auto& identifier : serverIdentifiers()) migrateServerWithIdentifier(identifier);
    VN_LOG_INFO("Removing leftover v1 sync data");
    std::error_code ec;
    fs::remove_all(oldDataPath_, ec);
    VN_LOG_INFO("Migration from sync v1 to v2 is complete");
}

// Moves one file to the place named by the components and records it; false means nothing was
// recorded. The error of create_directories is not examined, because rename overwrites ec and
// fails itself if the folder is absent.
bool VNKSyncDataMigrator::moveFile(const std::string& from, const std::vector<std::string>& components) {
    if (!storageController_) return false;
    auto destination = storageController_->pathForFileWithComponents(components);
    if (!destination) return false;
    std::error_code ec;
    fs::create_directories(fs::path(*destination).parent_path(), ec);
    fs::rename(from, *destination, ec);
    if (ec) {
        // Another file system: copy beside the destination and rename it into place once whole.
        // A copy cut short (the disk full) would otherwise be adopted as the downloaded file.
        const std::string partial = *destination + ".migrating";
        ec.clear();
        fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(partial, *destination, ec);
        if (ec) {
            VN_LOG_ERROR("Could not copy " + from + " into the sync storage: " + ec.message());
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
        fs::remove(from, ec);
    }
    // The path is recorded only once a regular file stands at the destination, since
    // hasMigratedDataWithRelativePath offers recorded paths for adoption. Saving after each file
    // keeps the record close to the disk if the run stops midway.
    if (!fs::is_regular_file(*destination, ec)) {
        VN_LOG_ERROR("Could not move " + from + " into the sync storage");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        migratedPaths_.push_back(relativePathWithStoragePath(*destination));
    }
    save();
    return true;
}

void VNKSyncDataMigrator::migrateServerWithIdentifier(const std::string& identifier) {
    VN_LOG_INFO("Migrating synced content for server with identifier " + identifier);
    if (!mappingManager_) return;
    // A server that is already known keeps its mapping, so its numbers stay the same. The index is
    // looked up again afterwards because registration can fail when no slot is free.
    if (mappingManager_->indexForServerWithIdentifier(identifier) == platform::NotFound)
        mappingManager_->registerServerWithIdentifier(identifier);
    const bool mapped = mappingManager_->indexForServerWithIdentifier(identifier) != platform::NotFound;
    if (!mapped) VN_LOG_ERROR("No free slot for server " + identifier + ": its earlier files are left to be downloaded again");
    // Turns a number used by the server into the local one as text, or nullopt, on which both
    // loops below skip the entry.
    auto local = [&](int64_t original) -> std::optional<std::string> {
        // An identifier too large for a block would land among another server's rows.
        if (!mapped || original >= VNKSyncServerMappingBlockSize) return std::nullopt;
        auto iden = mappingManager_->mappedIDForOriginalIDServerIdentifier(original, identifier);
        if (iden == platform::NotFound || iden <= 0) return std::nullopt;
        return std::to_string(iden);
    };
    const fs::path server = fs::path(oldDataPath_) / identifier / "library";
    static const std::pair<const char*, const char*> kinds[] = {
        {"art", "user_art_url"}, {"banner", "user_banner_url"}, {"theme", "user_music_url"}, {"thumb", "user_thumb_url"}};
    // For example, metadata/57/thumb/x.jpg with 57 mapped to 1057 goes to
    // metadata_items/1057/user_thumb_url. The file's own name and extension are dropped, and one
    // file is taken per kind.
    for (auto& item : sortedEntries(server / "metadata")) {
        auto original = identifierOf(item.filename().string());
        auto iden = original ? local(*original) : std::nullopt;
        if (!iden) continue;
        for (auto& [kind, column] : kinds) {
            auto file = firstEntry(item / kind);
            if (file) moveFile(file->string(), {"metadata_items", *iden, column});
        }
        VN_LOG_DEBUG("Migrated metadata with ID " + item.filename().string());
    }
    // \A and \z anchor at the ends of the whole text: $ would also accept a trailing newline.
    static const auto extension = platform::foundation::RegularExpression::regularExpressionWithPattern(R"(\A[A-Za-z0-9]{1,8}\z)");
    // Parts lie one level deeper than metadata: parts/a/57/film.mkv with 57 mapped to 1057 goes to
    // media_parts/1057/key.mkv. The number comes from the inner folder, not from the outer one.
    for (auto& folder : sortedEntries(server / "parts")) {
        auto part = firstEntry(folder);
        auto file = part ? firstEntry(*part) : std::nullopt;
        if (!part || !file) continue;
        auto original = identifierOf(part->filename().string());
        auto iden = original ? local(*original) : std::nullopt;
        if (!iden) continue;
        auto ext = file->extension().string();
        // extension() includes the leading dot, which the pattern would reject. A missing,
        // overlong or unusual extension gives the plain name "key".
        if (!ext.empty()) ext.erase(0, 1);
        std::string name = extension->firstMatchInString(ext) ? "key." + ext : "key";
        if (moveFile(file->string(), {"media_parts", *iden, name})) VN_LOG_DEBUG("Migrated part with ID " + part->filename().string());
    }
    {
        // The server is noted even if none of its files could be moved, and only once if a
        // repeated run meets it again.
        std::lock_guard lock(mutex_);
        if (std::find(migratedServerIdentifiers_.begin(), migratedServerIdentifiers_.end(), identifier) == migratedServerIdentifiers_.end())
            migratedServerIdentifiers_.push_back(identifier);
    }
    save();
    VN_LOG_INFO("Synced content migration for server with identifier " + identifier + " is complete");
}

// The lock is released before the disk is touched, so a slow file check does not hold up other
// threads.
bool VNKSyncDataMigrator::hasMigratedDataWithRelativePath(const std::string& relativePath) const {
    {
        std::lock_guard lock(mutex_);
        if (std::find(migratedPaths_.begin(), migratedPaths_.end(), relativePath) == migratedPaths_.end()) return false;
    }
    // A recorded file that has gone since is downloaded again rather than adopted.
    if (relativePath.find("..") != std::string::npos) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(storageRoot()) / relativePath, ec);
}

// Removes every copy of the path, as moveFile may have recorded it more than once. The file itself
// stays; an unknown path changes nothing.
void VNKSyncDataMigrator::acknowledgeMigratedDataWithRelativePath(const std::string& relativePath) {
    {
        std::lock_guard lock(mutex_);
        migratedPaths_.erase(std::remove(migratedPaths_.begin(), migratedPaths_.end(), relativePath), migratedPaths_.end());
    }
    save();
}

bool VNKSyncDataMigrator::hasMigratedDataForServerWithIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    return std::find(migratedServerIdentifiers_.begin(), migratedServerIdentifiers_.end(), identifier) != migratedServerIdentifiers_.end();
}

void VNKSyncDataMigrator::acknowledgeMigrationOfDataForServerWithIdentifier(const std::string& identifier) {
    {
        std::lock_guard lock(mutex_);
        migratedServerIdentifiers_.erase(std::remove(migratedServerIdentifiers_.begin(), migratedServerIdentifiers_.end(), identifier),
                                         migratedServerIdentifiers_.end());
    }
    save();
}

// With the root /data/sync, the path /data/sync/media_parts/1057/key.mkv becomes
// media_parts/1057/key.mkv; the extra 1 skips the separator. The min covers a path equal to the
// root, which gives an empty string instead of an exception from substr. A path that does not
// begin with the root is returned unchanged.
std::string VNKSyncDataMigrator::relativePathWithStoragePath(const std::string& path) const {
    const auto root = storageRoot();
    if (root.empty() || path.rfind(root, 0) != 0) return path;
    return path.substr(std::min(path.size(), root.size() + 1));
}
