/*
 * Builds a player item set up for live streams and subtitle size before its loading starts, and
 * keeps the options and session item it was given alongside it.
 */
#include "kit/playback/engines/VNKAVPlayerItem.h"

#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"

VNKAVPlayerItem::VNKAVPlayerItem(platform::av::URLAssetPtr asset, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
                                 std::shared_ptr<VNKPlaybackSessionItem> playbackSessionItem)
    : PlayerItem(std::move(asset)), playbackOptions_(std::move(playbackOptions)), playbackSessionItem_(std::move(playbackSessionItem)) {
    setCanUseNetworkResourcesForLiveStreamingWhilePaused(true);
    // Without options the relative font size passed on is 0.
    int64_t size = playbackOptions_ ? playbackOptions_->subtitleSize() : 0;
    setTextStyleRules(
        {platform::foundation::Dictionary{{platform::av::TextMarkupAttributeRelativeFontSize, platform::foundation::Value(size)}}});
}

std::shared_ptr<VNKAVPlayerItem> VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(
    platform::av::URLAssetPtr asset, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
    std::shared_ptr<VNKPlaybackSessionItem> playbackSessionItem) {
    auto item =
        std::shared_ptr<VNKAVPlayerItem>(new VNKAVPlayerItem(std::move(asset), std::move(playbackOptions), std::move(playbackSessionItem)));
    // Loading starts after the constructor has finished, so the network flag and the text style
    // rules are in place before it and a shared_ptr already owns the item.
    item->startLoading();
    return item;
}
