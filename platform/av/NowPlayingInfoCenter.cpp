#include "platform/av/NowPlayingInfoCenter.h"

namespace platform::av {

std::shared_ptr<NowPlayingInfoCenter> NowPlayingInfoCenter::defaultCenter() {
    static const std::shared_ptr<NowPlayingInfoCenter> center = std::make_shared<NowPlayingInfoCenter>();
    return center;
}

std::optional<foundation::Dictionary> NowPlayingInfoCenter::nowPlayingInfo() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<foundation::Dictionary> info) {
    std::lock_guard lock(mutex_);
    info_ = info;
    if (history_.size() >= historyLimit) history_.erase(history_.begin());
    history_.push_back(std::move(info));
}

std::vector<std::optional<foundation::Dictionary>> NowPlayingInfoCenter::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void NowPlayingInfoCenter::resetHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

}  // namespace platform::av
