/*
 * Follows the queue player's current item and translates what happens to it into delegate calls
 * and log lines. A change of current item is the pivot: the handler installed at creation tears
 * down the watching of the item that left, reports how it ended, then sets up the same watching
 * for the item that came. Between two such changes, item observations feed buffering news straight
 * to the delegate, while notifications first hop to the main queue. Handlers hold the player
 * weakly and look it up when they run.
 */
#include "kit/playback/engines/VNKAVQueuePlayer.h"

#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/engines/VNKAVPlayerItemAccessLogController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

using platform::av::PlayerItem;
using platform::av::PlayerItemPtr;
using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::runtime::KeyValueChangeNewKey;
using platform::runtime::KeyValueChangeOldKey;
using platform::runtime::ObjectPtr;

// Creation takes two steps because startObservingSelf calls shared_from_this, which works only
// once a shared_ptr owns the object; from the constructor it would throw.
std::shared_ptr<VNKAVQueuePlayer> VNKAVQueuePlayer::create() {
    auto player = std::shared_ptr<VNKAVQueuePlayer>(new VNKAVQueuePlayer());
    player->startObservingSelf();
    return player;
}

VNKAVQueuePlayer::~VNKAVQueuePlayer() {
    currentItemObservation_.invalidate();
    statusObservation_.invalidate();
}

void VNKAVQueuePlayer::startObservingSelf() {
    // The tokens for these handlers are stored in the player itself, so a strong capture would
    // form a cycle and the player would never be destroyed.
    std::weak_ptr<VNKAVQueuePlayer> weak = std::static_pointer_cast<VNKAVQueuePlayer>(shared_from_this());
    // Both values are requested because the handler needs the old item to report its end and the
    // new one to start watching it.
    currentItemObservation_ =
        addObserverForKeyPath("currentItem", platform::runtime::KeyValueObservingOptionOld | platform::runtime::KeyValueObservingOptionNew,
                              [weak](const ObjectPtr&, const std::string&, const Dictionary& change) {
                                  auto me = weak.lock();
                                  if (!me) return;
                                  // A null marker counts as no item.
                                  auto oldItem = change.objectForKey(KeyValueChangeOldKey).objectAs<PlayerItem>();
                                  auto newItem = change.objectForKey(KeyValueChangeNewKey).objectAs<PlayerItem>();
                                  me->currentItemDidChange(oldItem, newItem);
                              });
    // No values are requested, since the handler reads nothing from the change; a delegate that
    // wants the status asks the player it is handed.
    statusObservation_ = addObserverForKeyPath("status", 0, [weak](const ObjectPtr&, const std::string&, const Dictionary&) {
        auto me = weak.lock();
        if (!me) return;
        if (auto delegate = me->delegate()) delegate->avQueuePlayerStatusDidChange(*me);
    });
}

void VNKAVQueuePlayer::addItemsFromArray(const std::vector<PlayerItemPtr>& items) {
    // A null predecessor means the end of the queue, so inserting a, b, c one after another keeps
    // that order behind whatever is already queued.
    for (const auto& item : items) insertItemAfterItem(item, nullptr);
}

// Leaves both lists empty, so observerCount() is 0 until the next item is watched. The
// notification tokens are invalidated before they are dropped.
void VNKAVQueuePlayer::stopObservingItem() {
    itemObservations_.clear();
    for (auto& observer : observers_) observer.invalidate();
    observers_.clear();
}

// Only appends to the two lists, so the previous item's entries must have been cleared by
// stopObservingItem first; otherwise two items would report at once. Afterwards four notification
// observers and two key-value observations are held.
void VNKAVQueuePlayer::startObservingItem(const PlayerItemPtr& item) {
    std::weak_ptr<VNKAVQueuePlayer> weak = std::static_pointer_cast<VNKAVQueuePlayer>(shared_from_this());
    // Reported as a status change whichever way the flag went, so the delegate hears both of a
    // buffer running dry and of one filling again.
    itemObservations_.push_back(item->addObserverForKeyPath("playbackBufferEmpty", platform::runtime::KeyValueObservingOptionNew,
                                                            [weak](const ObjectPtr&, const std::string&, const Dictionary&) {
                                                                auto me = weak.lock();
                                                                if (!me) return;
                                                                if (auto delegate = me->delegate())
                                                                    delegate->avQueuePlayerStatusDidChange(*me);
                                                            }));
    // The item must not be kept alive by handlers registered on it, so they get a weak reference
    // and check it when they run.
    std::weak_ptr<PlayerItem> weakItem = item;
    itemObservations_.push_back(item->addObserverForKeyPath("playbackLikelyToKeepUp", platform::runtime::KeyValueObservingOptionNew,
                                                            [weak, weakItem](const ObjectPtr&, const std::string&, const Dictionary&) {
                                                                auto me = weak.lock();
                                                                auto observed = weakItem.lock();
                                                                if (!me) return;
                                                                // The live flag is read here, not the change's
                                                                // value. When it is true the delegate gets two
                                                                // calls, likely-to-keep-up first and then the status
                                                                // change; when it is false, or the item is gone,
                                                                // only the status change.
                                                                if (observed && observed->isPlaybackLikelyToKeepUp())
                                                                    if (auto delegate = me->delegate())
                                                                        delegate->avQueuePlayerCurrentItemPlaybackIsLikelyToKeepUp(*me);
                                                                if (auto delegate = me->delegate())
                                                                    delegate->avQueuePlayerStatusDidChange(*me);
                                                            }));

    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // Notifications are delivered on the thread that posts them, so the work is moved to the main
    // queue. It runs later, when the player may already be gone, which is why each job locks the
    // weak pointer itself.
    auto onMain = [](std::function<void()> job) { platform::dispatch::DispatchQueue::main()->async(std::move(job)); };
    observers_.push_back(
        center->addObserver(platform::av::PlayerItemPlaybackStalledNotification, item.get(), [weak, onMain](const Notification&) {
            onMain([weak] {
                auto me = weak.lock();
                if (!me) return;
                VN_LOG_INFO("Current item did stall");
                if (auto delegate = me->delegate()) delegate->avQueuePlayerCurrentItemPlaybackDidStall(*me);
            });
        }));
    observers_.push_back(
        center->addObserver(platform::av::PlayerItemDidPlayToEndTimeNotification, item.get(), [weak, onMain](const Notification&) {
            // The end itself is reported by the next change of the current item.
            onMain([weak] {
                if (weak.lock()) VN_LOG_INFO("Current item did play to end");
            });
        }));
    observers_.push_back(center->addObserver(
        platform::av::PlayerItemFailedToPlayToEndTimeNotification, item.get(), [weak, onMain](const Notification& notification) {
            // The error is turned into text before the hop, so the job carries a plain string and
            // does not need the notification any more.
            auto error = notification.userInfo.objectForKey(platform::av::PlayerItemFailedToPlayToEndTimeErrorKey).description();
            onMain([weak, error] {
                if (weak.lock()) VN_LOG_INFO("Current item failed to play to end with error: " + error);
            });
        }));
    observers_.push_back(center->addObserver(platform::av::PlayerItemNewErrorLogEntryNotification, item.get(),
                                             [weak, weakItem, onMain](const Notification&) {
                                                 onMain([weak, weakItem] {
                                                     auto item = weakItem.lock();
                                                     if (!weak.lock() || !item) return;
                                                     // Read when the job runs, so the line logged is the
                                                     // newest entry at that moment.
                                                     auto log = item->errorLog();
                                                     if (log.empty()) return;
                                                     VN_LOG_ERROR("New error log entry: " + vnk_logDescription(*log.back()));
                                                 });
                                             }));
}

// The order of the calls is fixed: the old item's end, the new item's start or the end of the
// queue, then the general change. Going from A to B gives played-to-end(A), started(B), changed(B,
// A). Going from B to nothing gives played-to-end(B), queue finished, changed(null, B). The first
// item of an empty player gives only started and changed.
void VNKAVQueuePlayer::currentItemDidChange(const PlayerItemPtr& oldItem, const PlayerItemPtr& newItem) {
    if (oldItem) {
        // Done before any delegate call, so a delegate told of the old item's end finds no
        // observers and no access-log controller left from it.
        stopObservingItem();
        currentItemAccessLogController_.reset();
        if (oldItem->status() == platform::av::PlayerItemStatus::Failed) {
            std::string entries;
            for (const auto& event : oldItem->errorLog()) {
                // The separator goes before each entry but the first, so the joined text has no
                // trailing newline and stays empty for an empty log.
                if (!entries.empty()) entries += "\n";
                entries += vnk_logDescription(*event);
            }
            VN_LOG_ERROR("Current item did finish playing with status FAILED. Error: " +
                         (oldItem->error() ? oldItem->error()->description() : std::string("(null)")) + "\n\nError log entries:\n" +
                         entries + "\n");
            if (auto delegate = this->delegate()) delegate->avQueuePlayerDidFinishPlayingItemWithFailedStatus(*this, oldItem);
        } else if (auto delegate = this->delegate()) {
            // An item that leaves without having failed counts as played to its end.
            delegate->avQueuePlayerCurrentItemDidPlayToEndTime(*this, oldItem);
        }
    }
    if (newItem) {
        // Watching is in place before the delegate hears of the start, so whatever the delegate
        // does in that call is already observed.
        startObservingItem(newItem);
        currentItemAccessLogController_ = VNKAVPlayerItemAccessLogController::initWithItem(newItem);
        if (auto delegate = this->delegate()) delegate->avQueuePlayerDidStartPlayingItem(*this, newItem);
    } else if (auto delegate = this->delegate()) {
        delegate->avQueuePlayerDidFinishPlayingQueue(*this);
    }
    // The delegate is fetched again for each call, because an earlier callback may have replaced
    // or released it.
    if (auto delegate = this->delegate()) delegate->avQueuePlayerCurrentItemDidChangeToFrom(*this, newItem, oldItem);
}
