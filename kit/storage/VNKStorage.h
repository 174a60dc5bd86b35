#pragma once
// Persistent entries addressed by scope (whose data), group (which component) and name. A
// provider turns scopes into user identifiers, makes the storage of a group and announces when
// the signed-in user's data goes away and when the next user's is there.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Stored and compared as a plain number: values other than these three exist only as mistakes.
using VNKStorageScope = int64_t;
constexpr VNKStorageScope VNKStorageScopeCurrentUser = 1;
constexpr VNKStorageScope VNKStorageScopePrimaryUser = 2;  // read-only
constexpr VNKStorageScope VNKStorageScopeAllUsers = 3;

inline const std::string VNKStorageProviderWillUnloadUserData = "VNKStorageProviderWillUnloadUserData";
inline const std::string VNKStorageProviderDidLoadUserData = "VNKStorageProviderDidLoadUserData";

// The user identifier of the all-users scope and of the current-user scope when signed out.
inline const std::string VNKStorageGlobalUserIdentifier = "_Global";
inline const std::string VNKStorageNoAccountUserIdentifier = "_NoAccount";

using VNKStorageGroup = std::optional<std::string>;

class VNKStorage;
class VNKKeyedArchiver;
class VNKKeyedUnarchiver;

class VNKStorageProvider : public platform::runtime::Object {
    VN_CLASS(VNKStorageProvider, Object)

    virtual std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const = 0;
    // A new storage for the group (none: entries sit directly in the scope).
    virtual std::shared_ptr<VNKStorage> storageWithGroup(const VNKStorageGroup& group) = 0;
    // The path or key component of a scope; nothing (after the "Unreachable code" assertion) for
    // a value that is no scope, so that no caller can address the storage's root by mistake.
    virtual std::optional<std::string> userIdentifierForScope(VNKStorageScope scope) const = 0;
    virtual bool currentUserIsPrimaryUser() const = 0;

    // Post the user-data notifications on notificationCenter(), with the provider as object.
    virtual void willUnloadUserData();
    virtual void didLoadUserData();

    static bool supportsFileStorage() { return false; }
};

// Where an entry of a scope lives for one particular user. Work that finishes later (an archive
// written on a save queue) keeps the location it was given, so an account change in between
// cannot send one user's data into another user's folder.
struct VNKStorageLocation {
    VNKStorageScope scope = 0;
    std::string userIdentifier;
};

class VNKStorage : public platform::runtime::Object {
    VN_CLASS(VNKStorage, Object)

    virtual std::shared_ptr<VNKStorageProvider> storageProvider() const = 0;

    virtual platform::foundation::Value unarchiveObjectWithName(const std::string& name, VNKStorageScope scope) = 0;
    virtual bool archiveObjectWithName(const platform::foundation::Value& object, const std::string& name, VNKStorageScope scope) = 0;
    virtual std::shared_ptr<VNKKeyedArchiver> keyedArchiverWithName(const std::string& name, VNKStorageScope scope) = 0;
    virtual std::shared_ptr<VNKKeyedUnarchiver> keyedUnarchiverWithName(const std::string& name, VNKStorageScope scope) = 0;

    virtual std::optional<platform::foundation::Dictionary> dictionaryWithName(const std::string& name, VNKStorageScope scope) = 0;
    // Nothing removes the entry. False when the entry could not be written (already logged).
    virtual bool writeDictionaryWithName(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name,
                                         VNKStorageScope scope) = 0;
    virtual std::optional<platform::foundation::Data> dataWithName(const std::string& name, VNKStorageScope scope) = 0;
    virtual bool writeDataWithName(const std::optional<platform::foundation::Data>& data, const std::string& name,
                                   VNKStorageScope scope) = 0;

    // The scope's user, resolved now.
    virtual std::optional<VNKStorageLocation> locationForScope(VNKStorageScope scope) const = 0;
    virtual bool writeDataWithNameAtLocation(const std::optional<platform::foundation::Data>& data, const std::string& name,
                                             const VNKStorageLocation& location) = 0;

    // File operations: only where supportsFileStorage() answers true.
    virtual std::optional<std::string> pathForFileWithComponents(const std::vector<std::string>& components, VNKStorageScope scope) = 0;
    virtual std::optional<platform::foundation::Dictionary> fileSystemAttributes() = 0;
    virtual bool excludeFilesFromBackup() = 0;
    virtual void setExcludeFilesFromBackup(bool exclude) = 0;

    virtual const VNKStorageGroup& group() const = 0;
    // The class-level answer of the storage's class.
    virtual bool supportsFileStorage() const = 0;
};
