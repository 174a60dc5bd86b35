#pragma once
// Where the app and its widget meet: one keychain access group, kept as one file under
// $VORN_SHARED_CONTAINER/keychain that both programs read and the app rewrites (each write under
// flock and by rename, so a reader sees an item either whole before or whole after a write).

#include "platform/security/Keychain.h"

#include <memory>
#include <optional>
#include <string>

// Keys of the shared items.
inline const std::string VNExtensionKeychainServerNameKey = "serverName";
inline const std::string VNExtensionKeychainServerURLKey = "serverURL";
inline const std::string VNExtensionKeychainServerTokenKey = "serverToken";
inline const std::string VNExtensionKeychainServerRequiresPinKey = "serverRequiresPin";
inline const std::string VNExtensionKeychainUserIsManagedKey = "userIsManaged";
inline const std::string VNExtensionKeychainLastMediaTypeKey = "lastMediaType";
inline const std::string VNExtensionKeychainNowPlayingInfoKey = "VNExtensionKeychainNowPlayingInfoKey";

class VNExtensionSharedKeychain {
public:
    // The bundle settings both programs carry: the extension URL scheme and the app id prefix.
    static std::optional<std::string> URIScheme();
    static std::string appIdPrefix();
    static std::string keychainName();         // "extension-<scheme>"
    static std::string keychainAccessGroup();  // "<prefix>com.vornapp.vorn.ext"
    // $VORN_SHARED_CONTAINER, else "<sandbox>/Shared" (one machine, one user: the app's own
    // sandbox stands in when no container is named).
    static std::string sharedContainerDirectory();

    // The backend of the shared group: a file backend in the shared container's "keychain"
    // folder unless a test installs another.
    static std::shared_ptr<platform::security::KeychainBackend> backend();
    static void setBackend(std::shared_ptr<platform::security::KeychainBackend> backend);

    static platform::security::Keychain keychain();
    // Holds the items that belong together (server name, token and URL) still for its life: the
    // writer takes it exclusively around a rewrite, readers shared around their reads, so a reader
    // never pairs one server's URL with another's token. A lock file beside the keychain file
    // serves every process that shares the container.
    class UnitLock {
    public:
        explicit UnitLock(bool exclusive);
        ~UnitLock();
        UnitLock(const UnitLock&) = delete;
        UnitLock& operator=(const UnitLock&) = delete;

    private:
        int fd_ = -1;
    };

    // A flag item counts only when it holds exactly "YES".
    static bool flagForKey(const platform::security::Keychain& keychain, const std::string& key);
};
