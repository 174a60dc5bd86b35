/*
 * Drives one current item: rate and seeks go down to the item, while its status, end and failure
 * come back up and change the player's state. A change of item or rate also re-evaluates the
 * background audio claim and the observers' timers, which both depend on the two together. The
 * queue player keeps a list whose front is the current item and acts by changing that front. The
 * layer follows the player's current item, then that item's status, to tell whether a picture can
 * be shown. Objects must be owned by a shared pointer, since they hand out weak references to
 * themselves.
 */
#include "platform/av/Player.h"

#include "platform/av/AudioSession.h"
#include "platform/foundation/Application.h"

#include "platform/dispatch/RunLoop.h"

#include <algorithm>

namespace platform::av {

using foundation::Value;

struct TimeObserver::State {
    std::shared_ptr<dispatch::Timer> timer;
    double interval = 0;
    std::function<void(dispatch::Timer&)> fire;
    dispatch::DispatchQueuePtr queue;
    std::function<void(MediaTime)> block;  // null once removed

    void tell(MediaTime time) const {
        if (!block) return;
        // A copy runs: a block that removes its own observer lets go of `block` while it runs.
        auto run = block;
        // Without a queue, or with the main one, the block runs inside this call on the caller's
        // thread. Another queue gets it later, with the time as it was when told.
        if (!queue || queue->kind() == dispatch::DispatchQueue::Kind::Main) return run(time);
        queue->async([run = std::move(run), time] { run(time); });
    }
};

// The player's list shares ownership of the observer, so dropping the caller's pointer alone does
// not stop a listed one.
TimeObserver::~TimeObserver() {
    if (state && state->timer) state->timer->invalidate();
}

std::shared_ptr<Player> Player::create() { return std::shared_ptr<Player>(new Player()); }

std::shared_ptr<Player> Player::createWithPlayerItem(PlayerItemPtr item) {
    auto player = create();
    player->replaceCurrentItemWithPlayerItem(std::move(item));
    return player;
}

// The clean-up is done directly rather than through setCurrentItem, which would notify observers
// and may need shared_from_this, no longer usable in a destructor.
Player::~Player() {
    if (playingBackgroundAudio_) foundation::Application::sharedApplication()->endPlayingBackgroundAudio(this);
    for (auto& observer : timeObservers_) {
        if (observer->state->timer) observer->state->timer->invalidate();
    }
    if (currentItem_) currentItem_->detachFromPlayer();
}

void Player::replaceCurrentItemWithPlayerItem(PlayerItemPtr item) { setCurrentItem(std::move(item)); }

void Player::setCurrentItem(PlayerItemPtr item) {
    if (item == currentItem_) return;
    willChangeValueForKey("currentItem");
    // The old item is released before the new one is attached, and both happen between the two
    // notifications, so observers told of the change find the new item already attached.
    if (currentItem_) currentItem_->detachFromPlayer();
    currentItem_ = std::move(item);
    if (currentItem_) currentItem_->attachToPlayer(std::static_pointer_cast<Player>(shared_from_this()));
    didChangeValueForKey("currentItem");
    updateBackgroundAudio();
    updateTimeObserverTimers();
    // This copy keeps the item alive and lets the last check notice when a status observer has
    // switched to another item in the meantime.
    auto current = currentItem_;
    if (!current) return;
    // An item that became ready before it was current still makes the player ready here.
    itemStatusDidChange(current);
    // An item that failed while it waited for its turn fails now, as the current item: a queue
    // player would otherwise stay on it for good.
    if (current->status() == PlayerItemStatus::Failed && currentItem_ == current) currentItemDidFail(current);
}

void Player::setRate(double rate) {
    if (rate != rate_) {
        willChangeValueForKey("rate");
        rate_ = rate;
        didChangeValueForKey("rate");
    }
    // The rate is handed down even when it has not changed; only the notifications depend on a
    // difference.
    if (currentItem_) currentItem_->setPlayerRate(rate_);
    updateBackgroundAudio();
    updateTimeObserverTimers();
}

void Player::updateBackgroundAudio() {
    const bool playing = rate_ != 0 && currentItem_ && AudioSession::sharedInstance()->category() == AudioSessionCategoryPlayback;
    // Begin and end calls stay paired: going from rate 1 to 2 changes nothing here, while going to
    // 0 ends the claim once.
    if (playing == playingBackgroundAudio_) return;
    playingBackgroundAudio_ = playing;
    auto application = foundation::Application::sharedApplication();
    if (playing) {
        application->beginPlayingBackgroundAudio(this);
    } else {
        application->endPlayingBackgroundAudio(this);
    }
}

void Player::playImmediatelyAtRate(double rate) { setRate(rate); }

void Player::setExternalPlaybackActive(bool active) {
    if (active == externalPlaybackActive_) return;
    willChangeValueForKey("externalPlaybackActive");
    externalPlaybackActive_ = active;
    didChangeValueForKey("externalPlaybackActive");
}

MediaTime Player::currentTime() const { return currentItem_ ? currentItem_->currentTime() : MediaTime::zero(); }

void Player::seekToTime(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter, SeekCompletion completion) {
    // A later seek outdates earlier ones. If two are made before the main loop runs their
    // completions, the first finds generation 2 instead of its own 1 and reports false; the second
    // reports true.
    uint64_t generation = ++seekGeneration_;
    if (currentItem_) currentItem_->seekTo(time, toleranceBefore, toleranceAfter);
    bool hadItem = currentItem_ != nullptr;
    // With an item the task is queued even without a completion, because the time observers must
    // still hear of the jump.
    if (!hadItem && !completion) return;
    // The weak reference does not prolong the player's life; if it is gone by then, the completion
    // still runs, with false.
    std::weak_ptr<Player> weak = std::static_pointer_cast<Player>(shared_from_this());
    dispatch::RunLoop::main().perform([weak, generation, hadItem, completion = std::move(completion)] {
        auto player = weak.lock();
        const bool landed = player && hadItem && player->seekGeneration_ == generation;
        // A seek is a jump in time: the periodic observers hear where it landed, paused or not,
        // as they would at their next tick while playing.
        if (landed) player->timeDidJump();
        if (completion) completion(landed);
    });
}

void Player::timeDidJump() {
    if (!currentItem_) return;
    const auto time = currentTime();
    const auto observers = timeObservers_;  // a block may remove observers
    for (const auto& observer : observers) observer->state->tell(time);
}

void Player::seekToTime(MediaTime time, SeekCompletion completion) {
    seekToTime(time, MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), std::move(completion));
}

// Turns a date into item time by its distance from the item's current date: at 40 s, a date ten
// seconds later than the current one gives 50 s. Items without a date refuse the seek, and the
// refusal is reported through the main loop as other results are.
void Player::seekToDate(const foundation::Date& date, SeekCompletion completion) {
    auto item = currentItem_;
    auto now = item ? item->currentDate() : std::nullopt;
    if (!item || !now) {
        if (completion) dispatch::RunLoop::main().perform([completion] { completion(false); });
        return;
    }
    double target = item->currentTime().seconds() + date.timeIntervalSinceDate(*now);
    auto ranges = item->seekableTimeRanges();
    // Only the first seekable range counts, with a millisecond of slack for rounding: for 0 to 60
    // s, 60.0005 is accepted and 60.002 refused.
    bool inside = !ranges.empty() && target >= ranges.front().startSeconds() - 1e-3 && target <= ranges.front().endSeconds() + 1e-3;
    if (!inside) {
        if (completion) dispatch::RunLoop::main().perform([completion] { completion(false); });
        return;
    }
    seekToTime(MediaTime::withSeconds(target, 1000), MediaTime::zero(), MediaTime::zero(), std::move(completion));
}

TimeObserverPtr Player::addPeriodicTimeObserverForInterval(MediaTime interval, dispatch::DispatchQueuePtr queue,
                                                           std::function<void(MediaTime)> block) {
    auto observer = std::make_shared<TimeObserver>();
    observer->state = std::make_shared<TimeObserver::State>();
    // An unusable interval or a missing block gives back an observer that is never listed and
    // never fires; passing it to removeTimeObserver does no harm.
    if (!block || !interval.isNumeric() || interval.seconds() <= 0) return observer;
    observer->state->queue = std::move(queue);
    observer->state->block = std::move(block);
    std::weak_ptr<Player> weak = std::static_pointer_cast<Player>(shared_from_this());
    // The state owns this closure and the timer, so a strong reference back to the state would
    // form a cycle that keeps both alive.
    std::weak_ptr<TimeObserver::State> weakState = observer->state;
    auto fire = [weak, weakState](dispatch::Timer&) {
        auto player = weak.lock();
        auto state = weakState.lock();
        // A tick stays silent while the item's timebase stands still, even if the player's rate is
        // not zero.
        if (!player || !state || !player->currentItem_ || player->currentItem_->timebaseRate() == 0) return;
        state->tell(player->currentTime());
    };
    observer->state->interval = interval.seconds();
    observer->state->fire = std::move(fire);
    timeObservers_.push_back(observer);
    updateTimeObserverTimers();
    return observer;
}

// The observers' timers run only while the player plays an item: an idle player (an app keeps
// one from launch on) would otherwise wake the main loop at every interval for nothing.
void Player::updateTimeObserverTimers() {
    const bool moving = rate_ != 0 && currentItem_;
    for (const auto& observer : timeObservers_) {
        auto& state = *observer->state;
        // A running timer is left alone, so going from rate 1 to 2 does not restart its interval.
        // After a pause a new timer starts with a full interval.
        const bool armed = state.timer && state.timer->isValid();
        if (moving && !armed && state.block) {
            state.timer = dispatch::Timer::scheduledTimer(state.interval, true, state.fire);
            if (!dispatch::RunLoop::main().isCurrent()) dispatch::RunLoop::main().addTimer(state.timer);
        } else if (!moving && armed) {
            state.timer->invalidate();
            state.timer = nullptr;
        }
    }
}

void Player::removeTimeObserver(const TimeObserverPtr& observer) {
    if (!observer) return;
    if (observer->state && observer->state->timer) observer->state->timer->invalidate();
    // Clearing the block also silences the observer in a round of timeDidJump that is still
    // walking its copy of the list. A call already handed to a queue has its own copy of the block
    // and still runs.
    if (observer->state) observer->state->block = nullptr;
    std::erase(timeObservers_, observer);
}

Value Player::valueForKey(const std::string& key) const {
    if (key == "currentItem") return Value(currentItem_);
    if (key == "rate") return Value(rate_);
    if (key == "status") return Value(int64_t(status_));
    if (key == "externalPlaybackActive") return Value(externalPlaybackActive_);
    return Object::valueForKey(key);
}

void Player::itemStatusDidChange(const PlayerItemPtr& item) {
    if (item != currentItem_) return;
    // The player's status moves once, from unknown to ready; later items do not set it back.
    if (item->status() == PlayerItemStatus::ReadyToPlay && status_ == PlayerStatus::Unknown) {
        willChangeValueForKey("status");
        status_ = PlayerStatus::ReadyToPlay;
        didChangeValueForKey("status");
    }
}

void Player::currentItemDidPlayToEnd(const PlayerItemPtr&) {
    if (actionAtItemEnd_ == PlayerActionAtItemEnd::Pause) setRate(0);
}

// A plain player stays on the failed item; the queue player overrides this to move on.
void Player::currentItemDidFail(const PlayerItemPtr&) {}

// ---- queue player

std::shared_ptr<QueuePlayer> QueuePlayer::create() { return std::shared_ptr<QueuePlayer>(new QueuePlayer()); }

std::shared_ptr<QueuePlayer> QueuePlayer::createWithItems(std::vector<PlayerItemPtr> items) {
    auto player = create();
    // Each item is appended, and the first accepted one becomes current at once. Null and repeated
    // items are skipped.
    for (auto& item : items) player->insertItemAfterItem(std::move(item), nullptr);
    return player;
}

// Keeps the rule that the current item is the front of the list, so changes to the front must end
// here. An empty list clears the current item, and an unchanged front does nothing.
void QueuePlayer::makeFrontCurrent() { setCurrentItem(items_.empty() ? nullptr : items_.front()); }

void QueuePlayer::advanceToNextItem() {
    if (items_.empty()) return;
    items_.erase(items_.begin());
    makeFrontCurrent();
}

bool QueuePlayer::canInsertItemAfterItem(const PlayerItemPtr& item, const PlayerItemPtr& afterItem) const {
    if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return false;
    return !afterItem || std::find(items_.begin(), items_.end(), afterItem) != items_.end();
}

void QueuePlayer::insertItemAfterItem(PlayerItemPtr item, const PlayerItemPtr& afterItem) {
    if (!canInsertItemAfterItem(item, afterItem)) return;
    // The check above has found afterItem in the list, so one past it is a valid position: C after
    // A turns A, B into A, C, B.
    auto at = afterItem ? std::find(items_.begin(), items_.end(), afterItem) + 1 : items_.end();
    items_.insert(at, std::move(item));
    if (!currentItem()) makeFrontCurrent();
}

void QueuePlayer::removeItem(const PlayerItemPtr& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    bool wasCurrent = it == items_.begin();
    items_.erase(it);
    if (wasCurrent) makeFrontCurrent();
}

void QueuePlayer::removeAllItems() {
    // The list is emptied first, so those told of the item change already see an empty queue.
    items_.clear();
    setCurrentItem(nullptr);
}

void QueuePlayer::replaceCurrentItemWithPlayerItem(PlayerItemPtr item) {
    // Only the front is exchanged: X turns A, B into X, B, while null leaves B, which then becomes
    // current.
    if (!items_.empty()) items_.erase(items_.begin());
    if (item) items_.insert(items_.begin(), item);
    makeFrontCurrent();
}

void QueuePlayer::currentItemDidPlayToEnd(const PlayerItemPtr& item) {
    if (actionAtItemEnd() != PlayerActionAtItemEnd::Advance) return Player::currentItemDidPlayToEnd(item);
    removeItem(item);
}

// Removal makes the next item current, and setCurrentItem checks that one for failure too. With A
// and B failed and C good, the queue therefore steps through B and settles on C.
void QueuePlayer::currentItemDidFail(const PlayerItemPtr& item) { removeItem(item); }

// ---- player layer

std::shared_ptr<PlayerLayer> PlayerLayer::playerLayerWithPlayer(PlayerPtr player) {
    auto layer = std::shared_ptr<PlayerLayer>(new PlayerLayer());
    // This has to wait until the shared pointer exists, because setPlayer takes a weak reference
    // to the layer.
    layer->setPlayer(std::move(player));
    return layer;
}

void PlayerLayer::setPlayer(PlayerPtr player) {
    // Both observations end before the switch, so the previous player and its item can no longer
    // refresh this layer.
    playerObservation_.invalidate();
    itemObservation_.invalidate();
    player_ = std::move(player);
    if (player_) {
        std::weak_ptr<PlayerLayer> weak = std::static_pointer_cast<PlayerLayer>(shared_from_this());
        playerObservation_ = player_->addObserverForKeyPath(
            "currentItem", 0, [weak](const runtime::ObjectPtr&, const std::string&, const foundation::Dictionary&) {
                if (auto layer = weak.lock()) layer->observeCurrentItem();
            });
    }
    // Covers the item that is already current, and with a null player brings the layer back to not
    // ready.
    observeCurrentItem();
}

void PlayerLayer::observeCurrentItem() {
    // The status observation belongs to one item, so it is renewed whenever the current item
    // changes.
    itemObservation_.invalidate();
    auto item = player_ ? player_->currentItem() : nullptr;
    if (item) {
        std::weak_ptr<PlayerLayer> weak = std::static_pointer_cast<PlayerLayer>(shared_from_this());
        itemObservation_ =
            item->addObserverForKeyPath("status", 0, [weak](const runtime::ObjectPtr&, const std::string&, const foundation::Dictionary&) {
                if (auto layer = weak.lock()) layer->refresh();
            });
    }
    refresh();
}

void PlayerLayer::refresh() {
    auto item = player_ ? player_->currentItem() : nullptr;
    bool ready = item && item->hasVideoFrame();
    // Observers hear only real changes, however often an item's status is reported.
    if (ready == readyForDisplay_) return;
    willChangeValueForKey("readyForDisplay");
    readyForDisplay_ = ready;
    didChangeValueForKey("readyForDisplay");
}

Value PlayerLayer::valueForKey(const std::string& key) const {
    if (key == "readyForDisplay") return Value(readyForDisplay_);
    if (key == "player") return Value(player_);
    return Object::valueForKey(key);
}

}  // namespace platform::av
