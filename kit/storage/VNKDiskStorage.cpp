/*
 * Stores each entry as one file in a folder per user and, if set, per group, with dictionaries
 * kept as keyed archives. Paths are built from checked components, so a name cannot lead out of
 * its folder. Reads and writes are tied together through VNKUnreadFiles: a read records whether
 * the file could be read, and a write refuses to replace one that could not. Dictionaries in the
 * older property list format are rewritten as they are read, and entries readable in neither
 * format are moved aside. init() has to follow construction, once a shared pointer owns the
 * object.
 */
#include "kit/storage/VNKDiskStorage.h"
#include "kit/storage/VNKUnreadFiles.h"

#include "platform/base/FileContents.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/SymbolicLink.h"

#include <filesystem>

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {
std::string diskErrorText(const platform::ErrorPtr& error) { return error ? error->localizedDescription() : std::string("(null)"); }
}  // namespace

VNKDiskStorage::VNKDiskStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group,
                               std::shared_ptr<platform::foundation::FileManager> fileManager, std::string basePath)
    : VNKAbstractStorage(std::move(provider), std::move(group)), fileManager_(std::move(fileManager)), basePath_(std::move(basePath)) {}

// Kept out of the constructor because shared_from_this() needs an existing owner.
void VNKDiskStorage::init() {
    // Only logged here; directoryForLocation then refuses every location, so a storage with such a
    // group neither reads nor writes entries.
    if (group() && !isSafePathComponent(*group())) VN_LOG_ERROR("Refusing storage group " + *group() + ": it could leave its folder");
    ensureDirectoryExistsForScope(VNKStorageScopeAllUsers);
    ensureDirectoryExistsForScope(VNKStorageScopeCurrentUser);
    auto provider = storageProvider();
    auto center = provider ? provider->notificationCenter() : nullptr;
    if (!center) return;
    // The storage keeps the observer's token, so a strong capture would have the observer hold its
    // own owner alive.
    std::weak_ptr<VNKDiskStorage> weak = std::static_pointer_cast<VNKDiskStorage>(shared_from_this());
    // A newly signed-in user gets a folder of its own.
    didLoadToken_ = center->addObserver(VNKStorageProviderDidLoadUserData, provider.get(), [weak](const auto&) {
        if (auto self = weak.lock()) self->ensureDirectoryExistsForScope(VNKStorageScopeCurrentUser);
    });
}

// Refuses "", ".", ".." and "a/b", but accepts "a.b" and "..a", which are ordinary names. A zero
// byte is refused because system calls end a path there: "list", a zero byte and "x" would open
// "list".
bool VNKDiskStorage::isSafePathComponent(const std::string& component) {
    return !component.empty() && component != "." && component != ".." && component.find('/') == std::string::npos &&
           component.find('\0') == std::string::npos;
}

// With base "/s", user "7" and group "g" the folder is "/s/7/g"; without a group it is "/s/7". An
// empty group name is refused, not taken as no group.
std::optional<std::string> VNKDiskStorage::directoryForLocation(const VNKStorageLocation& location) const {
    if (!isSafePathComponent(location.userIdentifier)) return std::nullopt;
    std::string path = basePath_ + "/" + location.userIdentifier;
    if (!group()) return path;
    if (!isSafePathComponent(*group())) return std::nullopt;
    return path + "/" + *group();
}

std::optional<std::string> VNKDiskStorage::entryPath(const std::string& name, const VNKStorageLocation& location) const {
    if (!isSafePathComponent(name)) {
        VN_LOG_ERROR("Refusing storage name \"" + name + "\": it could leave its folder");
        return std::nullopt;
    }
    auto directory = directoryForLocation(location);
    if (!directory) return std::nullopt;
    return *directory + "/" + name;
}

// Does nothing while the scope has no user; for the current user the observer set up in init()
// calls again after a user's data loads.
void VNKDiskStorage::ensureDirectoryExistsForScope(VNKStorageScope scope) {
    auto location = locationForScope(scope);
    auto directory = location ? directoryForLocation(*location) : std::nullopt;
    if (directory && fileManager_) fileManager_->createDirectoryAtPath(*directory, true);
}

// No components gives the scope's folder itself, which the backup methods rely on. Components
// nest, so {"a", "b"} ends in "/a/b", and one refused component refuses the whole path. Nothing
// checks that the result exists.
std::optional<std::string> VNKDiskStorage::pathForFileWithComponents(const std::vector<std::string>& components, VNKStorageScope scope) {
    auto location = locationForScope(scope);
    auto path = location ? directoryForLocation(*location) : std::nullopt;
    if (!path) return std::nullopt;
    for (const auto& component : components) {
        if (!isSafePathComponent(component)) {
            VN_LOG_ERROR("Refusing path component \"" + component + "\": it could leave its folder");
            return std::nullopt;
        }
        *path += "/" + component;
    }
    return path;
}

// Nothing is the answer both for a missing entry and for one that failed to read. The difference
// is kept in VNKUnreadFiles: a missing file leaves the way free for a write, a failed read blocks
// it.
std::optional<Data> VNKDiskStorage::dataAtLocation(const std::string& name, const VNKStorageLocation& location) {
    auto path = entryPath(name, location);
    if (!path || !fileManager_) return std::nullopt;
    if (!fileManager_->fileExistsAtPath(*path)) {
        // A link that leads to no file for now (a disk not mounted) still names the entry: taken
        // for none, the values made without it would be written over the link.
        const bool link = platform::runtime::isSymbolicLink(*path);
        VNKUnreadFiles::noteRead(*path, !link);
        if (link) VN_LOG_ERROR("Storage file " + *path + " cannot be read: it is a link to no file");
        return std::nullopt;
    }
    platform::ErrorPtr error;
    auto bytes = fileManager_->contentsAtPath(*path, &error);
    // A successful read also lifts the block left by an earlier failed one, so writing works again
    // after a passing fault.
    VNKUnreadFiles::noteRead(*path, bytes.has_value());
    if (!bytes) VN_LOG_ERROR("Storage file " + *path + " cannot be read: " + diskErrorText(error));
    return bytes;
}

bool VNKDiskStorage::writeDataAtLocation(const std::optional<Data>& data, const std::string& name, const VNKStorageLocation& location) {
    auto path = entryPath(name, location);
    if (!path || !fileManager_) return false;
    platform::ErrorPtr error;
    if (!data) {
        // Once the entry is gone nothing unread is left in it to lose: what comes after is written.
        if (!fileManager_->fileExistsAtPath(*path) || fileManager_->removeItemAtPath(*path, &error)) {
            VNKUnreadFiles::noteRead(*path, true);
            return true;
        }
        VN_LOG_ERROR("Error trying to remove file " + *path + ": " + diskErrorText(error));
        return false;
    }
    // Asks about the file as it is now, which covers one that was not read before this write. The
    // next check covers a file whose last read failed for another reason.
    if (platform::isRefusedToRead(*path)) {
        VN_LOG_ERROR("Not writing storage file " + *path + ": it is there but may not be read, and would be lost");
        return false;
    }
    if (VNKUnreadFiles::isUnread(*path)) {
        VN_LOG_ERROR("Not writing storage file " + *path + ": it could not be read at its last read, and would be lost");
        return false;
    }
    // init() prepares only the folders of all users and of the user current then, while a location
    // may name someone else, or the folder may have been deleted since.
    fileManager_->createDirectoryAtPath(std::filesystem::path(*path).parent_path().string(), true);
    if (fileManager_->writeDataAtomically(*data, *path, &error)) return true;
    VN_LOG_ERROR("Error writing file " + *path + ": " + diskErrorText(error));
    return false;
}

std::optional<Data> VNKDiskStorage::archivedDataFromDictionary(const std::optional<Dictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    return platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(*dictionary));
}

void VNKDiskStorage::moveAside(const std::string& path) {
    platform::ErrorPtr error;
    if (auto target = platform::foundation::moveFileAside(path, &error)) {
        VN_LOG_ERROR("Unreadable storage file " + path + " moved aside to " + *target);
    } else if (error) {
        VN_LOG_ERROR("Unreadable storage file " + path + " could not be moved aside: " + diskErrorText(error));
    } else {
        VN_LOG_ERROR("Unreadable storage file " + path + " left in place: too many earlier copies");
    }
}

// Tries the bytes as a keyed archive first, then as a property list. Say the first pass reads old
// content A and another queue then stores archive B: the second read differs from A, so the next
// pass starts over, decodes B and returns it, and B is neither overwritten nor moved.
std::optional<Dictionary> VNKDiskStorage::dictionaryAtLocation(const std::string& name, const VNKStorageLocation& location) {
    // Another queue may write the entry between this read and what the read decides (rewriting an
    // old file, moving an unreadable one aside); the decision stands only while the file still
    // holds what was read, else the newer entry is read in its place. Bounded: a file rewritten
    // faster than it can be read is left as it is.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto bytes = dataAtLocation(name, location);
        if (!bytes) return std::nullopt;
        Value archived = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*bytes);
        if (const auto* dictionary = archived.dictionary()) return *dictionary;
        // What follows rewrites or moves the file, which a scope that is not writable does not
        // allow.
        if (!isValidScopeForWriting(location.scope)) return std::nullopt;

        Value old = platform::foundation::PropertyListSerialization::propertyListWithData(*bytes);
        // A file deleted in between also differs, as nothing is not equal to the bytes; the next
        // pass then finds no entry and returns.
        if (dataAtLocation(name, location) != bytes) continue;
        if (const auto* dictionary = old.dictionary()) {
            // Written over the old file in one step: until the new archive is complete the old file stays.
            if (!writeDataAtLocation(archivedDataFromDictionary(*dictionary), name, location))
                VN_LOG_ERROR("Error migrating old on-disk file format to new format. Error: could not write " + name);
            // The values were read correctly, so the caller gets them even if the rewriting
            // failed.
            return *dictionary;
        }
        // Neither format gave a dictionary. Moving the file frees the name, so the next write
        // creates a new file and the old bytes survive beside it.
        if (auto path = entryPath(name, location)) moveAside(*path);
        return std::nullopt;
    }
    return std::nullopt;
}

// Reached from the object and field archive reads of the base class; dictionaryAtLocation makes
// its own comparison and moves the file directly.
void VNKDiskStorage::setAsideUnreadableEntry(const std::string& name, const VNKStorageLocation& location, const Data& bytes) {
    // An entry written since the read is another one, and readable: it stays.
    if (dataAtLocation(name, location) != bytes) return;
    if (auto path = entryPath(name, location)) moveAside(*path);
}

bool VNKDiskStorage::writeDictionaryAtLocation(const std::optional<Dictionary>& dictionary, const std::string& name,
                                               const VNKStorageLocation& location) {
    if (!dictionary) return writeDataAtLocation(std::nullopt, name, location);
    auto bytes = archivedDataFromDictionary(dictionary);
    // A missing dictionary was handled above as a removal, so absent bytes here mean that
    // archiving failed. Passed on, they would delete the entry.
    if (!bytes) {
        VN_LOG_ERROR("Could not archive the dictionary of " + name);
        return false;
    }
    return writeDataAtLocation(bytes, name, location);
}

// Describes the file system that holds the base path, so the answer does not depend on user or
// group. Without a file manager there is no error object and the log shows "(null)".
std::optional<Dictionary> VNKDiskStorage::fileSystemAttributes() {
    platform::ErrorPtr error;
    auto attributes = fileManager_ ? fileManager_->attributesOfFileSystemForPath(basePath_, &error) : std::nullopt;
    if (!attributes) VN_LOG_ERROR("Error retrieving file system attributes: " + diskErrorText(error));
    return attributes;
}

// Reads the mark from the all-users folder alone, not from the field, and answers false if that
// folder has no valid path.
bool VNKDiskStorage::excludeFilesFromBackup() {
    auto path = pathForFileWithComponents({}, VNKStorageScopeAllUsers);
    return path && fileManager_ && fileManager_->isExcludedFromBackup(*path);
}

// Marks folders, not single files. The current user is the one at the time of the call; with
// nobody signed in, that part is skipped and only the all-users folder is marked.
void VNKDiskStorage::setExcludeFilesFromBackup(bool exclude) {
    excludeFilesFromBackup_ = exclude;
    setExcludeFilesFromBackupForScope(exclude, VNKStorageScopeAllUsers);
    setExcludeFilesFromBackupForScope(exclude, VNKStorageScopeCurrentUser);
}

void VNKDiskStorage::setExcludeFilesFromBackupForScope(bool exclude, VNKStorageScope scope) {
    auto path = pathForFileWithComponents({}, scope);
    if (path && fileManager_) fileManager_->setExcludedFromBackup(*path, exclude);
}
