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
    // A flag item counts only when it holds exactly "YES".
    static bool flagForKey(const platform::security::Keychain& keychain, const std::string& key);
};
