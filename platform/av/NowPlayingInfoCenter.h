#pragma once
// What the lock screen, the control centre and external accessories show of the playing item:
// one process-wide dictionary the app replaces as a whole (or clears). Nothing displays it
// here; every value handed over is recorded so tests can read what the system would have shown.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::av {

inline const std::string MediaItemPropertyTitle = "MPMediaItemPropertyTitle";
inline const std::string MediaItemPropertyAlbumTitle = "MPMediaItemPropertyAlbumTitle";
inline const std::string MediaItemPropertyArtist = "MPMediaItemPropertyArtist";
inline const std::string MediaItemPropertyAlbumTrackNumber = "MPMediaItemPropertyAlbumTrackNumber";
inline const std::string MediaItemPropertyAlbumTrackCount = "MPMediaItemPropertyAlbumTrackCount";
inline const std::string MediaItemPropertyPlaybackDuration = "MPMediaItemPropertyPlaybackDuration";
inline const std::string MediaItemPropertyArtwork = "MPMediaItemPropertyArtwork";
inline const std::string NowPlayingInfoPropertyPlaybackQueueIndex = "MPNowPlayingInfoPropertyPlaybackQueueIndex";
inline const std::string NowPlayingInfoPropertyPlaybackQueueCount = "MPNowPlayingInfoPropertyPlaybackQueueCount";
inline const std::string NowPlayingInfoPropertyElapsedPlaybackTime = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
inline const std::string NowPlayingInfoPropertyPlaybackRate = "MPNowPlayingInfoPropertyPlaybackRate";

// The picture shown with the item. The image is whatever bitmap object the caller draws with;
// an artwork without one is the blank picture.
class MediaItemArtwork : public runtime::Object {
    VN_CLASS(MediaItemArtwork, Object)
    explicit MediaItemArtwork(std::shared_ptr<runtime::Object> image = nullptr) : image_(std::move(image)) {}
    const std::shared_ptr<runtime::Object>& image() const { return image_; }
    bool isEmpty() const { return image_ == nullptr; }

private:
    std::shared_ptr<runtime::Object> image_;
};

class NowPlayingInfoCenter : public runtime::Object {
    VN_CLASS(NowPlayingInfoCenter, Object)

    static std::shared_ptr<NowPlayingInfoCenter> defaultCenter();

    // Nothing while no information is shown.
    std::optional<foundation::Dictionary> nowPlayingInfo() const;
    void setNowPlayingInfo(std::optional<foundation::Dictionary> info);

    // The values set, oldest first (a clear is an empty optional); cleared by resetHistory. Only
    // the latest are kept: the centre lives as long as the app and playback writes to it every
    // few seconds, artwork included.
    std::vector<std::optional<foundation::Dictionary>> history() const;
    static constexpr size_t historyLimit = 100;
    void resetHistory();

    // Whatever displays the information (the desktop's media controls) hears each value set, on
    // the setter's thread, after it is stored. Answers a token for the removal.
    uint64_t addObserver(std::function<void(const std::optional<foundation::Dictionary>&)> observer);
    void removeObserver(uint64_t token);

private:
    using Observer = std::function<void(const std::optional<foundation::Dictionary>&)>;
    mutable std::mutex mutex_;
    uint64_t nextObserver_ = 1;
    std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> observers_;
    std::optional<foundation::Dictionary> info_;
    std::vector<std::optional<foundation::Dictionary>> history_;
};

}  // namespace platform::av
