#pragma once
// A player item that carries the playback options and the session item it was made for, and
// shows subtitles at the options' size.

#include "platform/av/PlayerItem.h"

#include <memory>

class VNKPlaybackOptions;
class VNKPlaybackSessionItem;

class VNKAVPlayerItem : public platform::av::PlayerItem {
    VN_CLASS(VNKAVPlayerItem, PlayerItem)

    static std::shared_ptr<VNKAVPlayerItem> initWithAssetPlaybackOptionsPlaybackSessionItem(
        platform::av::URLAssetPtr asset, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
        std::shared_ptr<VNKPlaybackSessionItem> playbackSessionItem);

    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions() const { return playbackOptions_; }
    const std::shared_ptr<VNKPlaybackSessionItem>& playbackSessionItem() const { return playbackSessionItem_; }

private:
    VNKAVPlayerItem(platform::av::URLAssetPtr asset, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
                    std::shared_ptr<VNKPlaybackSessionItem> playbackSessionItem);

    std::shared_ptr<VNKPlaybackOptions> playbackOptions_;
    std::shared_ptr<VNKPlaybackSessionItem> playbackSessionItem_;
};
using VNKAVPlayerItemPtr = std::shared_ptr<VNKAVPlayerItem>;
