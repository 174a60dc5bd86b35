/*
 * Holds the current dictionary, a bounded record of past ones and the observers behind one mutex,
 * so calls may come from several threads. Setting a value stores and records it first, then tells
 * the observers with the mutex released, so an observer may call back into the centre.
 */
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
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        info_ = info;
        // Room is made before the push, so the record stays within its limit: the 101st value
        // pushes out the first.
        if (history_.size() >= historyLimit) history_.erase(history_.begin());
        history_.push_back(info);
        // The copied pointers keep an observer alive through this round even if another one
        // removes it meanwhile.
        for (const auto& entry : observers_) observers.push_back(entry.second);
    }
    for (const auto& observer : observers) (*observer)(info);
}

uint64_t NowPlayingInfoCenter::addObserver(std::function<void(const std::optional<foundation::Dictionary>&)> observer) {
    std::lock_guard lock(mutex_);
    uint64_t token = nextObserver_++;
    observers_.emplace_back(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

void NowPlayingInfoCenter::removeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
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
