#pragma once
// The desktop's counterpart of the phone's lock screen, control centre and headphone controls:
// the media-player interfaces on the user's session bus, which media keys, lock screens and the
// headset bridge speak. While the application receives remote-control events the bridge owns
// the player's well-known name there, turns the transport calls it gets into remote-control
// events for the application's delegate (on the main run loop, as the phone's application
// delivers them), and shows the now-playing centre's information as the player's properties.
// Without a session bus it says so once and does nothing; the centre records as before.

#include "platform/av/NowPlayingInfoCenter.h"
#include "platform/foundation/Application.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::sessionbus {

class MediaPlayerBridge {
public:
    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.vorn";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // The encoded picture (JPEG) of an artwork's image, or nothing: the platform cannot draw the
    // images its callers hand it, so the caller that knows them encodes them.
    using ArtworkEncoder = std::function<std::optional<std::vector<uint8_t>>(const std::shared_ptr<runtime::Object>& image)>;

    struct Options {
        // A D-Bus address; empty: there is no session bus.
        std::string address;
        // Without one, or without a folder, the information carries no picture.
        ArtworkEncoder artworkEncoder;
        std::string artworkDirectory;
    };

    // DBUS_SESSION_BUS_ADDRESS, empty when unset.
    static std::string sessionBusAddressFromEnvironment();

    // Connects and follows the application's reception and the centre's information until
    // destroyed. Nothing (after one log line) when the bus cannot be reached.
    static std::unique_ptr<MediaPlayerBridge> start(std::shared_ptr<foundation::Application> application,
                                                    std::shared_ptr<av::NowPlayingInfoCenter> center, Options options);
    ~MediaPlayerBridge();
    MediaPlayerBridge(const MediaPlayerBridge&) = delete;
    MediaPlayerBridge& operator=(const MediaPlayerBridge&) = delete;

    // The well-known name held right now; empty while none is.
    std::string ownedName() const;

    struct Impl;

private:
    explicit MediaPlayerBridge(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::sessionbus
