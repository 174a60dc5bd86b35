#pragma once
// Keeps the system's now-playing information (lock screen, control centre, accessories) in step
// with one player: title, album, artist, place in the queue, elapsed time, duration, rate and
// artwork of the music or video item it has, music first. Start, stop and state changes rewrite
// it at once; progress rewrites it at most every three seconds. The artwork of one image URL is
// fetched once, through the item's content source. Main thread only.

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/av/NowPlayingInfoCenter.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAirPlayManager;
class VNKMetadata;

class VNKNowPlayingManager : public platform::runtime::Object {
    VN_CLASS(VNKNowPlayingManager, Object)

    static constexpr double kProgressUpdateDelay = 3.0;
    static constexpr double kArtworkSize = 512;

    VNKNowPlayingManager(std::shared_ptr<VNKAirPlayManager> airPlayManager, std::shared_ptr<VNKPlayer> player);
    void init() override;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    const std::shared_ptr<VNKAirPlayManager>& airPlayManager() const { return airPlayManager_; }
    // Nothing while an image is being fetched.
    const std::shared_ptr<platform::av::MediaItemArtwork>& artwork() const { return artwork_; }
    const std::optional<std::string>& lastImageURLString() const { return lastImageURLString_; }

    void updateNowPlayingInfo();
    void debouncedUpdateNowPlayingInfo();
    std::optional<platform::foundation::Dictionary> nowPlayingInfoForContentType(int64_t contentType);
    static std::optional<std::string> artworkURLStringForMetadata(const VNKMetadata& metadata);
    bool isPlayingWithContentType(int64_t contentType) const;

private:
    void updateArtworkForMetadata(const std::shared_ptr<VNKMetadata>& metadata);

    std::shared_ptr<VNKAirPlayManager> airPlayManager_;
    std::shared_ptr<VNKPlayer> player_;
    std::shared_ptr<platform::av::MediaItemArtwork> artwork_;
    std::optional<std::string> lastImageURLString_;
    std::optional<std::string> lastImageServer_;
    std::vector<platform::foundation::NotificationToken> observers_;
};
