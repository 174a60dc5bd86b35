#include "app/widgetdata/VNExtensionDataManager.h"

#include "app/widgetdata/VNExtensionSharedKeychain.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"

using platform::security::Keychain;

namespace {

constexpr int64_t kStateOnline = 3;

bool writeOrDelete(Keychain& keychain, const std::optional<std::string>& value, const std::string& key) {
    return value ? keychain.setStringForKey(*value, key) : keychain.removeItemForKey(key);
}

// An IPv6 address goes in brackets, or its colons read as the start of the port.
std::string hostForURL(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

}  // namespace

std::optional<std::string> VNExtensionDataManager::serverURLForServer(const VNExtensionServerState& server) {
    if (server.state != kStateOnline || !server.scheme || !server.host || server.host->empty()) return std::nullopt;
    if (server.isSecure && !server.isVerified) {
        // Never hand the widget a plain-http form of a TLS connection: only the address the
        // certificate names can be verified by the widget.
        if (!server.certificateNamedURL) return std::nullopt;
        auto url = platform::foundation::URL::URLWithString(*server.certificateNamedURL);
        if (!url || url->scheme() != "https" || !url->host()) return std::nullopt;
        return "https://" + hostForURL(*url->host()) + ":" + std::to_string(url->port().value_or(443));
    }
    return *server.scheme + "://" + hostForURL(*server.host) + ":" + std::to_string(server.port);
}

void VNExtensionDataManager::sendActiveConnectionToExtension() {
    auto keychain = VNExtensionSharedKeychain::keychain();
    VNExtensionSharedKeychain::UnitLock unit(true);
    const bool automaticallySignIn = environment_->automaticallySignIn();
    const auto homeUser = environment_->activeHomeUser();
    const bool unprotected = !homeUser || !homeUser->hasPIN;
    keychain.setStringForKey(homeUser && homeUser->restricted ? "YES" : "NO", VNExtensionKeychainUserIsManagedKey);

    if (!automaticallySignIn && !unprotected) {
        keychain.removeItemForKey(VNExtensionKeychainServerURLKey);
        keychain.removeItemForKey(VNExtensionKeychainServerNameKey);
        keychain.removeItemForKey(VNExtensionKeychainServerTokenKey);
        keychain.setStringForKey("YES", VNExtensionKeychainServerRequiresPinKey);
        VN_LOG_DEBUG("VNExtensionDataManager: Disabling Extensions");
        return;
    }

    const auto server = environment_->selectedServer();
    const auto serverURL = server ? serverURLForServer(*server) : std::nullopt;
    // Name, token and URL form one unit (under the unit lock); the URL also goes first and comes
    // back last, so a reader without the lock sees it missing while its partners change.
    // A URL that cannot be taken away would stay beside the next server's token, and one written
    // beside a name or token that failed would hand the widget the previous server's: either way
    // the widget would send a token to a server it does not belong to. The unit waits for the next
    // state change instead.
    const bool urlRemoved = keychain.removeItemForKey(VNExtensionKeychainServerURLKey);
    keychain.setStringForKey("NO", VNExtensionKeychainServerRequiresPinKey);
    const bool partnersStored = urlRemoved &&
                                writeOrDelete(keychain, server ? server->name : std::nullopt, VNExtensionKeychainServerNameKey) &&
                                writeOrDelete(keychain, server ? server->token : std::nullopt, VNExtensionKeychainServerTokenKey);
    if (partnersStored && serverURL && server->token) {
        keychain.setStringForKey(*serverURL, VNExtensionKeychainServerURLKey);
        VN_LOG_DEBUG("Shelf Coordinator: Sending active server and connection to shelf " + server->name.value_or("") + " (" +
                     (homeUser ? homeUser->title : std::string()) + ") : " + *serverURL);
    }

    std::weak_ptr<VNExtensionDataManager> weak = std::static_pointer_cast<VNExtensionDataManager>(shared_from_this());
    environment_->observeSelectedServerState([weak] {
        if (auto self = weak.lock()) self->sendActiveConnectionToExtension();
    });
}

std::optional<std::string> VNExtensionDataManager::lastMediaTypeForMetadata(int64_t type, bool isExtra, int64_t extraType) {
    switch (type) {
        case 1: return "movie";
        case 2:
        case 3:
        case 4: return "television";
        case 8:
        case 9:
        case 10: return "music";
        default: break;
    }
    if (!isExtra) return std::nullopt;
    switch (extraType) {
        case 1:
        case 2:
        case 6:
        case 10:
        case 11: return "movie";
        case 4:
        case 7:
        case 8:
        case 9: return "music";
        default: return std::nullopt;
    }
}

void VNExtensionDataManager::updateLastPlayedMetadata(int64_t type, bool isExtra, int64_t extraType) {
    auto kind = lastMediaTypeForMetadata(type, isExtra, extraType);
    if (!kind) return;
    auto keychain = VNExtensionSharedKeychain::keychain();
    keychain.setStringForKey(*kind, VNExtensionKeychainLastMediaTypeKey);
}

void VNExtensionDataManager::saveNowPlayingToKeychain(int64_t audioState, const std::optional<VNExtensionAudioItem>& currentItem) {
    auto keychain = VNExtensionSharedKeychain::keychain();
    if (audioState != 2 && audioState != 4) {
        keychain.removeItemForKey(VNExtensionKeychainNowPlayingInfoKey);
        lastSavedNowPlayingInfo_.reset();
        headsUpShelfMusicStateChanged();
        return;
    }
    if (!currentItem) return;
    auto info = std::make_shared<VNExtensionNowPlayingInfo>(currentItem->title, currentItem->parentTitle, currentItem->thumb);
    if (lastSavedNowPlayingInfo_ && lastSavedNowPlayingInfo_->isEqual(*info)) return;
    auto archive = platform::foundation::KeyedArchiver::archivedDataWithRootObject(platform::foundation::Value(info));
    if (!archive) return;
    // Remembered only once it is stored: a record taken as written would keep every later event of
    // the same track from writing it, and the widget would show the previous track throughout.
    if (!keychain.setDataForKey(*archive, VNExtensionKeychainNowPlayingInfoKey)) return;
    lastSavedNowPlayingInfo_ = info;
    headsUpShelfMusicStateChanged();
}
