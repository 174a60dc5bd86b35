/*
 * Resolves a scope to a concrete user and hands the work to the subclass's location operations.
 * Object and field archives are layered on the named data operations, so a subclass supplies only
 * bytes and dictionaries for a location. When there is no provider, or it knows no user for the
 * scope, reads answer nothing and writes fail. Bytes that cannot be unarchived are offered to the
 * subclass to be set aside.
 */
#include "kit/storage/VNKAbstractStorage.h"

#include "kit/storage/VNKKeyedArchiver.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// The provider itself is the sender, which lets an observer listen to one provider only, as
// VNKDiskStorage does.
void VNKStorageProvider::willUnloadUserData() {
    if (auto center = notificationCenter()) center->post(VNKStorageProviderWillUnloadUserData, shared_from_this());
}

// The provider must already answer the new user's identifier when this is posted: VNKDiskStorage
// resolves the current user in its observer to create that user's folder.
void VNKStorageProvider::didLoadUserData() {
    if (auto center = notificationCenter()) center->post(VNKStorageProviderDidLoadUserData, shared_from_this());
}

VNKAbstractStorage::VNKAbstractStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group)
    : storageProvider_(std::move(provider)), group_(std::move(group)) {}

bool VNKAbstractStorage::isValidScopeForWriting(VNKStorageScope scope) {
    return scope == VNKStorageScopeCurrentUser || scope == VNKStorageScopeAllUsers;
}

// The location carries the user's identifier, so work done with it stays with that user even if
// another one becomes current meanwhile.
std::optional<VNKStorageLocation> VNKAbstractStorage::locationForScope(VNKStorageScope scope) const {
    if (!storageProvider_) return std::nullopt;
    auto user = storageProvider_->userIdentifierForScope(scope);
    if (!user) return std::nullopt;
    return VNKStorageLocation{scope, std::move(*user)};
}

Value VNKAbstractStorage::unarchiveObjectWithName(const std::string& name, VNKStorageScope scope) {
    auto bytes = dataWithName(name, scope);
    if (!bytes) return {};
    platform::ErrorPtr error;
    Value object = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*bytes, nullptr, &error);
    // A nil result counts as unreadable whatever the reason, and may come without an error, hence
    // the check before its text is used.
    if (object.isNil()) {
        VN_LOG_ERROR("Entry " + name + " is not a readable archive: " + (error ? error->localizedDescription() : ""));
        setAsideIfWritable(name, scope, *bytes);
    }
    return object;
}

void VNKAbstractStorage::setAsideUnreadableEntry(const std::string&, const VNKStorageLocation&, const Data&) {}

// The scope is resolved again here, so the user may have changed since the read. The bytes go
// along so that the subclass can tell whether the entry it finds is still the one that failed.
void VNKAbstractStorage::setAsideIfWritable(const std::string& name, VNKStorageScope scope, const Data& bytes) {
    if (!isValidScopeForWriting(scope)) return;
    if (auto location = locationForScope(scope)) setAsideUnreadableEntry(name, *location, bytes);
}

bool VNKAbstractStorage::archiveObjectWithName(const Value& object, const std::string& name, VNKStorageScope scope) {
    VNK_ASSERT_WRITABLE_SCOPE(scope);
    platform::ErrorPtr error;
    auto bytes = platform::foundation::KeyedArchiver::archivedDataWithRootObject(object, &error);
    // Must stop here: absent bytes mean removal further down, so passing them on would delete the
    // stored entry instead of leaving it untouched.
    if (!bytes) {
        VN_LOG_ERROR("Could not archive " + name + ": " + (error ? error->localizedDescription() : std::string()));
        return false;
    }
    return writeDataWithName(bytes, name, scope);
}

std::shared_ptr<VNKKeyedArchiver> VNKAbstractStorage::keyedArchiverWithName(const std::string& name, VNKStorageScope scope) {
    VNK_ASSERT_WRITABLE_SCOPE(scope);
    return std::make_shared<VNKKeyedArchiver>(std::static_pointer_cast<VNKStorage>(shared_from_this()), name, scope);
}

// Null stands for a missing entry as well as an unreadable one; only the latter is logged and set
// aside.
std::shared_ptr<VNKKeyedUnarchiver> VNKAbstractStorage::keyedUnarchiverWithName(const std::string& name, VNKStorageScope scope) {
    auto bytes = dataWithName(name, scope);
    if (!bytes) return nullptr;
    auto unarchiver = VNKKeyedUnarchiver::unarchiverForReadingData(*bytes);
    if (!unarchiver) {
        VN_LOG_ERROR("Entry " + name + " is not a readable field archive");
        setAsideIfWritable(name, scope, *bytes);
    }
    return unarchiver;
}

std::optional<Dictionary> VNKAbstractStorage::dictionaryWithName(const std::string& name, VNKStorageScope scope) {
    auto location = locationForScope(scope);
    return location ? dictionaryAtLocation(name, *location) : std::nullopt;
}

bool VNKAbstractStorage::writeDictionaryWithName(const std::optional<Dictionary>& dictionary, const std::string& name,
                                                 VNKStorageScope scope) {
    VNK_ASSERT_WRITABLE_SCOPE(scope);
    auto location = locationForScope(scope);
    // Without a location nothing is attempted and the result is false, even when the dictionary is
    // absent and the call was meant as a removal.
    return location && writeDictionaryAtLocation(dictionary, name, *location);
}

std::optional<Data> VNKAbstractStorage::dataWithName(const std::string& name, VNKStorageScope scope) {
    auto location = locationForScope(scope);
    return location ? dataAtLocation(name, *location) : std::nullopt;
}

bool VNKAbstractStorage::writeDataWithName(const std::optional<Data>& data, const std::string& name, VNKStorageScope scope) {
    auto location = locationForScope(scope);
    // The scope is normally asserted in writeDataWithNameAtLocation. That is not reached without a
    // location, so the assertion is made here to report a wrong scope in this case too.
    if (!location) {
        VNK_ASSERT_WRITABLE_SCOPE(scope);
        return false;
    }
    return writeDataWithNameAtLocation(data, name, *location);
}

// Takes a location resolved earlier, so a caller can still write for a user who is no longer the
// current one.
bool VNKAbstractStorage::writeDataWithNameAtLocation(const std::optional<Data>& data, const std::string& name,
                                                     const VNKStorageLocation& location) {
    VNK_ASSERT_WRITABLE_SCOPE(location.scope);
    return writeDataAtLocation(data, name, location);
}

std::optional<std::string> VNKAbstractStorage::pathForFileWithComponents(const std::vector<std::string>&, VNKStorageScope) {
    VNK_ASSERT(false, "Unreachable code");
    return std::nullopt;
}

std::optional<Dictionary> VNKAbstractStorage::fileSystemAttributes() {
    VNK_ASSERT(false, "Unreachable code");
    return std::nullopt;
}

bool VNKAbstractStorage::excludeFilesFromBackup() {
    VNK_ASSERT(false, "Unreachable code");
    return excludeFilesFromBackup_;
}

// A subclass that stores files overrides this and the three methods above; the field is shared
// with it through the protected section.
void VNKAbstractStorage::setExcludeFilesFromBackup(bool exclude) {
    VNK_ASSERT(false, "Unreachable code");
    excludeFilesFromBackup_ = exclude;
}
