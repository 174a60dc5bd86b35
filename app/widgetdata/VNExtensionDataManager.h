#pragma once
// Keeps the items shared with the widget in step with the app: the selected server and how to
// reach it, whether the widget may show it, whether the user is managed, the kind of media played
// last and the music playing now. It acts only when told (its owner forwards the app's events),
// and reads the app's state through an environment, so the widget's library carries no app code.

#include "app/widgetdata/VNExtensionDataRecords.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The selected server as the writer needs it.
struct VNExtensionServerState {
    std::optional<std::string> name;
    std::optional<std::string> token;  // of the server's default content source
    int64_t state = 0;                 // 3: the server has an active connection
    // The active connection.
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    int64_t port = 0;
    bool isSecure = false;
    bool isVerified = false;
    // For a secure connection whose address the certificate does not name: the https URL of the
    // name it does carry, when the connection has one.
    std::optional<std::string> certificateNamedURL;
};

struct VNExtensionHomeUser {
    bool restricted = false;
    bool hasPIN = false;
    std::string title;
};

struct VNExtensionAudioItem {
    std::optional<std::string> title;
    std::optional<std::string> parentTitle;
    std::optional<std::string> thumb;
};

class VNExtensionDataEnvironment {
public:
    virtual ~VNExtensionDataEnvironment() = default;
    virtual bool automaticallySignIn() const = 0;
    virtual std::optional<VNExtensionHomeUser> activeHomeUser() const = 0;
    virtual std::optional<VNExtensionServerState> selectedServer() const = 0;
    // Replaces the observation of the selected server's state; no call for the current state.
    virtual void observeSelectedServerState(std::function<void()> onChange) = 0;
};

class VNExtensionDataManager : public platform::runtime::Object {
    VN_CLASS(VNExtensionDataManager, Object)

    explicit VNExtensionDataManager(std::shared_ptr<VNExtensionDataEnvironment> environment) : environment_(std::move(environment)) {}

    // The server and user items.
    void sendActiveConnectionToExtension();
    // "lastMediaType" for an item that starts playing (metadata type, extra flag and kind).
    void updateLastPlayedMetadata(int64_t type, bool isExtra, int64_t extraType);
    static std::optional<std::string> lastMediaTypeForMetadata(int64_t type, bool isExtra, int64_t extraType);
    // The now-playing record from the audio player's state (2 playing, 4 buffering) and its
    // current item.
    void saveNowPlayingToKeychain(int64_t audioState, const std::optional<VNExtensionAudioItem>& currentItem);
    virtual void headsUpShelfMusicStateChanged() {}

    const std::shared_ptr<VNExtensionNowPlayingInfo>& lastSavedNowPlayingInfo() const { return lastSavedNowPlayingInfo_; }
    const std::shared_ptr<VNExtensionDataEnvironment>& environment() const { return environment_; }

    // The "serverURL" value for a server, or nothing when it must not be offered.
    static std::optional<std::string> serverURLForServer(const VNExtensionServerState& server);

private:
    std::shared_ptr<VNExtensionDataEnvironment> environment_;
    std::shared_ptr<VNExtensionNowPlayingInfo> lastSavedNowPlayingInfo_;
};
