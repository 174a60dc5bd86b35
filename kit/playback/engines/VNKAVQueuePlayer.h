#pragma once
// A queue player that turns the platform's scattered signals about its current item (key-value
// changes, item notifications, the error log) into one delegate, and logs the access log of each
// current item. The per-item state (observations, observers, access-log controller) lives exactly
// as long as the item is current.

#include "platform/av/Player.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <vector>

class VNKAVQueuePlayer;
class VNKAVPlayerItemAccessLogController;

// Every method is optional: a delegate hears only what it overrides.
class VNKAVQueuePlayerDelegate {
public:
    virtual ~VNKAVQueuePlayerDelegate() = default;
    virtual void avQueuePlayerCurrentItemDidChangeToFrom(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr& /*newItem*/,
                                                         const platform::av::PlayerItemPtr& /*oldItem*/) {}
    virtual void avQueuePlayerStatusDidChange(VNKAVQueuePlayer&) {}
    virtual void avQueuePlayerCurrentItemPlaybackDidStall(VNKAVQueuePlayer&) {}
    virtual void avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(VNKAVQueuePlayer&) {}
    virtual void avQueuePlayerDidFinishPlayingItemWithFailedStatus(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr&) {}
    virtual void avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr&) {}
    virtual void avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr&) {}
    virtual void avQueuePlayerDidFinishPlayingQueue(VNKAVQueuePlayer&) {}
};

class VNKAVQueuePlayer : public platform::av::QueuePlayer {
    VN_CLASS(VNKAVQueuePlayer, QueuePlayer)

    static std::shared_ptr<VNKAVQueuePlayer> create();
    ~VNKAVQueuePlayer() override;

    // Appends each item in order.
    void addItemsFromArray(const std::vector<platform::av::PlayerItemPtr>& items);

    std::shared_ptr<VNKAVQueuePlayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAVQueuePlayerDelegate> delegate) { delegate_ = std::move(delegate); }

    size_t observerCount() const { return observers_.size(); }
    const std::shared_ptr<VNKAVPlayerItemAccessLogController>& currentItemAccessLogController() const {
        return currentItemAccessLogController_;
    }

private:
    VNKAVQueuePlayer() = default;
    void startObservingSelf();
    void currentItemDidChange(const platform::av::PlayerItemPtr& oldItem, const platform::av::PlayerItemPtr& newItem);
    void stopObservingItem();
    void startObservingItem(const platform::av::PlayerItemPtr& item);

    std::weak_ptr<VNKAVQueuePlayerDelegate> delegate_;
    std::vector<platform::foundation::NotificationToken> observers_;
    std::vector<platform::runtime::ObservationToken> itemObservations_;
    std::shared_ptr<VNKAVPlayerItemAccessLogController> currentItemAccessLogController_;
    platform::runtime::ObservationToken currentItemObservation_;
    platform::runtime::ObservationToken statusObservation_;
};
using VNKAVQueuePlayerPtr = std::shared_ptr<VNKAVQueuePlayer>;
