/*
 * Plays a list of tracks through a platform queue player and reports to a delegate. The front of
 * items_ is the current track; of those behind it, only the next is made ahead and put into the
 * platform queue, so that it can follow without a gap. Making a platform item is asynchronous, so
 * answers are checked against the list as it stands before they touch the player. Platform events
 * and a periodic tick keep the progress and the flags from which currentState() derives one state,
 * and setState() reports its changes. Starting a new track or stopping replaces the whole platform
 * player.
 */
#include "kit/playback/engines/VNKAudioPlayer.h"

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "platform/av/AudioOutput.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace {

std::string describeAudio(const std::shared_ptr<platform::runtime::Object>& object) { return object ? object->description() : "(null)"; }
std::string describeAudio(const platform::ErrorPtr& error) { return error ? error->description() : "(null)"; }

// Runs the job on the main thread while its player is still there.
void onMainWithPlayer(const std::weak_ptr<VNKAudioPlayer>& weak, std::function<void(VNKAudioPlayer&)> job) {
    // Queued even when the caller is already on the main thread, so the job runs in a later turn
    // and must check again whatever it relies on. The weak pointer keeps a waiting job from
    // prolonging the player's life.
    platform::dispatch::DispatchQueue::main()->async([weak, job = std::move(job)] {
        if (auto me = weak.lock()) job(*me);
    });
}

}  // namespace

std::shared_ptr<VNKAudioPlayer> VNKAudioPlayer::create() { return vn::make<VNKAudioPlayer>(); }

// createPlayer() hands out shared and weak pointers to this object, which a constructor cannot do
// yet, so the set-up happens here.
void VNKAudioPlayer::init() {
    Object::init();
    playbackProgressingDebouncer_ = VNKBlockDebouncer::create();
    playbackProgressingDebouncer_->setDelay(kPlaybackProgressingDelay);
    prepareNextItemDebouncer_ = VNKBlockDebouncer::create();
    prepareNextItemDebouncer_->setDelay(kPrepareNextItemDelay);
    state_ = VNKPlayerState::Stopped;
    createPlayer();
}

VNKAudioPlayer::~VNKAudioPlayer() {
    if (playbackProgressingDebouncer_) playbackProgressingDebouncer_->dismissBlock();
    if (prepareNextItemDebouncer_) prepareNextItemDebouncer_->dismissBlock();
    platform::dispatch::RunLoop::main().cancelPerforms(autoResumeOwner_.get(), "VNKAudioPlayer.autoResume");
    releasePlayer();
}

bool VNKAudioPlayer::appInForeground() const {
    // A probe, when set, answers instead of the application.
    if (foregroundProbe_) return foregroundProbe_();
    // Only an active app is in front of the user: an inactive one (a call or a system sheet over
    // it) retries what fails, as in the background.
    auto application = platform::foundation::Application::sharedApplication();
    // Without an application object the player counts as being in the foreground.
    return !application || application->applicationState() == platform::foundation::ApplicationState::Active;
}

bool VNKAudioPlayer::isPlayingInForeground() const { return appInForeground(); }

// MARK: - Platform player

void VNKAudioPlayer::releasePlayer() {
    // There is no player yet when init() creates the first one.
    if (!player_) return;
    // The delegate goes first, so that emptying the queue below isn't taken for tracks ending or
    // starting.
    player_->setDelegate({});
    // A time observer has to be removed from the very player that issued it, hence before player_
    // is replaced.
    if (periodicTimeObserver_) player_->removeTimeObserver(periodicTimeObserver_);
    periodicTimeObserver_ = nullptr;
    player_->setVolume(0);
    player_->removeAllItems();
    itemObservations_.clear();
}

void VNKAudioPlayer::createPlayer() {
    releasePlayer();
    // Acts on whatever items_ holds at the time of the call. Starting a new track therefore
    // replaces the list after this call, while stop() clears it before.
    for (const auto& item : items_) item->invalidate();
    player_ = VNKAVQueuePlayer::create();
    player_->setAllowsExternalPlayback(false);
    player_->setDelegate(std::static_pointer_cast<VNKAVQueuePlayerDelegate>(self()));
    std::weak_ptr<VNKAudioPlayer> weak = self();
    // Ticks three times per second of playback. The platform player keeps the block and this
    // object keeps the platform player, so a strong capture would be a cycle.
    periodicTimeObserver_ =
        player_->addPeriodicTimeObserverForInterval(platform::av::MediaTime::make(1, 3), nullptr, [weak](platform::av::MediaTime) {
            if (auto me = weak.lock()) me->progressDidChange();
        });
    // The device's sound goes out through this player from now on.
    platform::av::AudioOutput::shared()->attachPlayer(player_);
}

// For changes to the platform queue that this class makes itself and that must not come back as
// playback events. It needs a player_, and the delegate found on entry is put back afterwards.
void VNKAudioPlayer::performWithoutPlayerNotifications(const std::function<void()>& block) {
    auto delegate = player_->delegate();
    player_->setDelegate({});
    block();
    player_->setDelegate(delegate);
}

// MARK: - Starting and queueing

void VNKAudioPlayer::playAudioDataSourceWithQueueItemID(const VNKAudioDataSourcePtr& dataSource, const std::string& queueItemID) {
    paused_ = false;
    // Runs while items_ still holds the old tracks, so that these are invalidated before the new
    // list takes their place.
    createPlayer();
    lastKnownProgress_ = 0;
    previousProgress_ = 0;
    auto item = VNKAudioPlayerItem::itemWithQueueItemIDAudioDataSource(queueItemID, dataSource);
    item->setDelegate(std::static_pointer_cast<VNKAudioPlayerItemDelegate>(self()));
    items_ = {item};
    playAudioPlayerItem(item);
}

void VNKAudioPlayer::playAudioPlayerItem(const VNKAudioPlayerItemPtr& item) {
    // Noted at the time of the request: it decides whether a failure is reported or tried again,
    // even if the app changes sides before the answer comes.
    bool wasInForeground = appInForeground();
    loadingItem_ = true;
    // A seek kept for an earlier load must not move the start of this one.
    seekWhileLoading_.reset();
    // The same item can be loaded more than once, so comparing items doesn't tell an old answer
    // from a new one. If load 4 is followed by load 5 of the same item, the answer to 4 finds the
    // counter at 5 and is dropped.
    const uint64_t load = ++currentItemLoad_;
    std::weak_ptr<VNKAudioPlayer> weak = self();
    item->prepareForPlaybackWithCompletionHandler(
        [weak, item, wasInForeground, load](const VNKAVPlayerItemPtr& avItem, const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (!me || me->currentItem() != item || me->currentItemLoad_ != load) return;
            me->loadingItem_ = false;
            me->playPreparedCurrentItem(item, avItem, error, wasInForeground);
        });
    updateState();
}

void VNKAudioPlayer::playPreparedCurrentItem(const VNKAudioPlayerItemPtr& item, const VNKAVPlayerItemPtr& avItem,
                                             const platform::ErrorPtr& error, bool wasInForeground) {
    // A seek made during loading wins over the item's own offset, and is used up here. With an
    // offset of 30, a seek to 75 starts the track at 75; a seek to 0 counts too, because the
    // optional then holds a value.
    const double start = std::exchange(seekWhileLoading_, std::nullopt).value_or(item->startOffset());
    if (error) {
        VN_LOG_ERROR("Error requesting AVPlayerItem: " + describeAudio(error));
        failToPrepareCurrentItem(item, error, wasInForeground, start);
    } else if (avItem) {
        playAudioWithAVPlayerItemStartOffset(avItem, start);
    } else {
        VN_LOG_ERROR("Couldn't generate AVPlayerItem with no error");
        failToPrepareCurrentItem(item, nullptr, wasInForeground, start);
    }
}

void VNKAudioPlayer::failToPrepareCurrentItem(const VNKAudioPlayerItemPtr& item, const platform::ErrorPtr& error, bool wasInForeground,
                                              double start) {
    // In the foreground the failure goes to the delegate and nothing more is tried here. Otherwise
    // the track is handled as invalidated, with the intended start passed on so that the position
    // isn't lost.
    if (wasInForeground) {
        if (auto delegate = this->delegate())
            delegate->audioPlayerDidFailToGenerateAudioURLForQueueItemWithIDError(*this, item->queueItemID(), error);
        updateState();
        return;
    }
    handleCurrentItemWasInvalidatedAtProgress(start);
}

void VNKAudioPlayer::playAudioWithAVPlayerItemStartOffset(const VNKAVPlayerItemPtr& avItem, double startOffset) {
    performWithoutPlayerNotifications([&] { player_->removeAllItems(); });
    // Keeps the jump to the offset from counting as playback. For a start at 90, a first tick at
    // 90 gives a difference of 0, and only the next one, at about 90.33, shows progress.
    previousProgress_ = startOffset;
    player_->insertItemAfterItem(avItem, nullptr);
    // The user may have paused while the track was being made; that choice is kept.
    if (paused_) {
        pause();
    } else {
        resume();
    }
    // Comes after the insertion, because seekTo() on an empty platform queue only stores the
    // target for a later start.
    if (startOffset > 0) seekTo(startOffset);
    updateState();
}

// Sets what follows the current track, which itself stays in place. An empty list changes nothing;
// clearQueue() is the way to drop what is queued.
void VNKAudioPlayer::setQueuedAudioDataSourcesWithQueueItemIDs(const std::vector<VNKAudioDataSourcePtr>& dataSources,
                                                               const std::vector<std::string>& queueItemIDs) {
    if (dataSources.size() != queueItemIDs.size()) {
        VN_LOG_ERROR("Number of audio data sources and queue item IDs mismatch");
        VNK_ASSERT(false, "Shouldn't happen");
        return;
    }
    if (dataSources.empty()) return;
    // With nothing playing, the first source is started and the rest is queued by a second call,
    // which then finds a current track and goes no deeper.
    if (items_.empty()) {
        playAudioDataSourceWithQueueItemID(dataSources.front(), queueItemIDs.front());
        setQueuedAudioDataSourcesWithQueueItemIDs({dataSources.begin() + 1, dataSources.end()},
                                                  {queueItemIDs.begin() + 1, queueItemIDs.end()});
        return;
    }
    auto previousNext = nextItem();
    std::optional<std::string> previousNextID = previousNext ? std::optional(previousNext->queueItemID()) : std::nullopt;
    std::vector<VNKAudioPlayerItemPtr> list{items_.front()};
    for (size_t i = 0; i < queueItemIDs.size(); ++i) {
        // Items already known are reused by ID with what they have prepared, and the source passed
        // for them is ignored. The search includes the current track, so a single repeated track
        // stands in the list twice as the same object.
        auto existing =
            std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item->queueItemID() == queueItemIDs[i]; });
        if (existing != items_.end()) {
            list.push_back(*existing);
            continue;
        }
        auto item = VNKAudioPlayerItem::itemWithQueueItemIDAudioDataSource(queueItemIDs[i], dataSources[i]);
        item->setDelegate(std::static_pointer_cast<VNKAudioPlayerItemDelegate>(self()));
        list.push_back(item);
    }
    items_ = std::move(list);
    auto newNext = nextItem();
    std::optional<std::string> newNextID = newNext ? std::optional(newNext->queueItemID()) : std::nullopt;
    // Only a different next track empties the platform queue behind the playing item. With A, B, C
    // in the list, queueing C, D gives A, C, D: the next changes from B to C, so B is taken out.
    // Queueing B, D would leave B enqueued and ready.
    if (newNextID != previousNextID) {
        auto platformItems = player_->items();
        for (size_t i = 1; i < platformItems.size(); ++i) player_->removeItem(platformItems[i]);
    }
    prepareNextQueueItemIfNeeded();
}

// The current track plays on: both loops start behind the front. A preparation still pending for a
// removed track is dropped when it finds that its item is no longer the next.
void VNKAudioPlayer::clearQueue() {
    if (items_.size() > 1) items_.erase(items_.begin() + 1, items_.end());
    auto platformItems = player_->items();
    for (size_t i = 1; i < platformItems.size(); ++i) player_->removeItem(platformItems[i]);
}

// MARK: - Preparing ahead

void VNKAudioPlayer::prepareNextQueueItemIfNeeded() {
    auto captured = nextItem();
    std::weak_ptr<VNKAudioPlayer> weak = self();
    // Held weakly, so a track taken out of the queue isn't kept alive by the delay.
    std::weak_ptr<VNKAudioPlayerItem> weakCaptured = captured;
    // A call within the delay replaces the pending one: quick skips make nothing ahead.
    prepareNextItemDebouncer_->callBlock([weak, weakCaptured] {
        onMainWithPlayer(weak, [weakCaptured](VNKAudioPlayer& me) { me.prepareNextItemNow(weakCaptured.lock()); });
    });
}

void VNKAudioPlayer::prepareNextItemNow(const VNKAudioPlayerItemPtr& captured) {
    auto current = currentItem();
    // The queue may have changed during the delay. The current track must be prepared first; if it
    // isn't, handleItemStartedPlaying() asks again once it starts. An item already being prepared
    // isn't asked twice.
    if (!captured || captured != nextItem() || !current || !current->prepared() || captured->preparing()) return;
    // A prepared item still in the platform queue needs nothing, but one that was taken out is
    // prepared and inserted again. A single track repeating itself also stops here while it plays,
    // since its platform item is the one in the queue; it is restarted when it ends.
    if (captured->prepared()) {
        auto platformItems = player_->items();
        if (std::find(platformItems.begin(), platformItems.end(), captured->avPlayerItem()) != platformItems.end()) return;
    }
    VN_LOG_INFO("Preparing next audio item " + describeAudio(captured) + " for playback");
    std::weak_ptr<VNKAudioPlayer> weak = self();
    captured->prepareForPlaybackWithCompletionHandler([weak, captured](const VNKAVPlayerItemPtr& avItem, const platform::ErrorPtr& error) {
        auto me = weak.lock();
        if (!me) return;
        if (captured != me->nextItem()) {
            // The track before it ended while this one was still being made: it is the current
            // track now, and the end left starting it to this answer, as nothing else will.
            if (captured == me->currentItem() && !me->loadingItem_ && me->player_->items().empty()) {
                // Preparing ahead noted no foreground state, so the present one decides how a
                // failure is handled.
                me->playPreparedCurrentItem(captured, avItem, error, me->appInForeground());
                return;
            }
            VN_LOG_DEBUG("We got audio URL for next item, but it's not the next item anymore :_(");
            return;
        }
        // A failure ahead of time is only logged. The track stays next in items_, and it is
        // requested again when the current one ends and leaves the platform queue empty.
        if (error) {
            VN_LOG_ERROR("Error preparing next audio item for playback: " + describeAudio(error));
        } else if (!avItem) {
            VN_LOG_ERROR("No AVPlayerItem generated for next item");
        } else if (auto current = me->currentItem();
                   !current || !current->avPlayerItem() || me->player_->currentItem() != current->avPlayerItem()) {
            // The current track is being made again (a transient error replaced the platform
            // player meanwhile): enqueued now, this one would play in its place. It is made again
            // once the current track has started.
            VN_LOG_DEBUG("Next audio item is ready, but the current one isn't playing anymore");
        } else {
            // A null predecessor appends the item at the end of the platform queue, behind the one
            // playing.
            me->player_->insertItemAfterItem(avItem, nullptr);
            VN_LOG_DEBUG("Added next audio AVPlayer item " + describeAudio(avItem) + " for playback");
        }
    });
}

// MARK: - Platform player events

void VNKAudioPlayer::observeLoadedTimeRanges(const platform::av::PlayerItemPtr& item) {
    std::weak_ptr<VNKAudioPlayer> weak = self();
    std::weak_ptr<platform::av::PlayerItem> weakItem = item;
    auto token = item->addObserverForKeyPath(
        "loadedTimeRanges", 0,
        [weak, weakItem](const platform::runtime::ObjectPtr&, const std::string&, const platform::foundation::Dictionary&) {
            auto me = weak.lock();
            auto observed = weakItem.lock();
            if (!me || !observed) return;
            double ahead = vnk_secondsLoadedAhead(observed);
            // Enough loaded ahead ends a wait without waiting for the platform to resume by
            // itself.
            if (me->state_ == VNKPlayerState::Buffering && ahead >= kImmediateResumeLoadedAhead) {
                std::ostringstream text;
                text << ahead;
                VN_LOG_DEBUG("Still buffering, but already loaded " + text.str() + " seconds ahead. Resuming...");
                me->actuallyTryToResumePlaybackWhenBuffering();
            }
            if (auto delegate = me->delegate()) delegate->audioPlayerDidUpdateBufferedTime(*me);
        });
    // The raw pointer serves only as a key for unobserveItem() to compare.
    itemObservations_.emplace_back(item.get(), std::move(token));
}

void VNKAudioPlayer::unobserveItem(const platform::av::PlayerItem* item) {
    std::erase_if(itemObservations_, [item](const auto& entry) { return entry.first == item; });
}

void VNKAudioPlayer::avQueuePlayerDidStartPlayingItem(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr& item) {
    if (item) observeLoadedTimeRanges(item);
    handleItemStartedPlaying();
}

void VNKAudioPlayer::handleItemStartedPlaying() {
    auto current = currentItem();
    if (current) {
        auto avItem = current->avPlayerItem();
        // A track reported while it is still being made has no platform item yet, so its start is
        // reported with a null part.
        auto sessionItem = avItem ? avItem->playbackSessionItem() : nullptr;
        if (auto delegate = this->delegate())
            delegate->audioPlayerDidStartPlayingItemWithQueueItemIDDecisionPart(*this, current->queueItemID(),
                                                                                sessionItem ? sessionItem->part() : nullptr);
    }
    prepareNextQueueItemIfNeeded();
    // Waiting is switched off for the start and comes back with the first tick that shows
    // progress, in setPlaybackProgressing(). Until that tick the track counts as buffering.
    vnk_setAutomaticallyWaitsToMinimizeStalling(player_, false);
    setPlaybackProgressing(false);
    if (auto delegate = this->delegate()) delegate->audioPlayerWillWaitForFirstFrame(*this);
}

void VNKAudioPlayer::avQueuePlayerCurrentItemDidPlayToEndTime(VNKAVQueuePlayer&, const platform::av::PlayerItemPtr& item) {
    if (item) unobserveItem(item.get());
    // The platform's clock says where the item stopped, however long ago the last tick was.
    auto current = currentItem();
    // The larger value wins: a last tick at 200.1 and a clock at 200.4 give 200.4, while a clock
    // that can't be read gives 0 and leaves 200.1.
    if (current && item && current->avPlayerItem() == item) lastKnownProgress_ = std::max(lastKnownProgress_, progressForItem(current));
    handleItemFinishedPlaying();
}

void VNKAudioPlayer::handleItemFinishedPlaying() {
    auto finished = currentItem();
    VN_LOG_DEBUG("Current player item " + describeAudio(finished) + " finished playing…");
    if (!finished) return updateState();
    // Checked before anything is reset: the track is still at the front with its progress, and no
    // end is reported from here.
    if (isTooSoonToFinish()) {
        handleCurrentItemFinishedTooSoon();
        return;
    }
    // Until its end is reported the finished track's position is where it ended: the report of
    // its end (the server's play count) reads it there, not at 0.
    finishedProgress_ = lastKnownProgress_;
    lastKnownProgress_ = 0;
    previousProgress_ = 0;
    // Removed before the report, so a queue the delegate sets in response is built behind the next
    // track and not behind the finished one.
    items_.erase(items_.begin());
    if (auto delegate = this->delegate())
        delegate->audioPlayerDidFinishPlayingItemWithQueueItemIDReason(*this, finished->queueItemID(),
                                                                       VNKAudioPlayerFinishReason::PlayedToEnd);
    finishedProgress_.reset();
    // Read after the report, because the delegate may have changed the list or started a track in
    // it. A track still loading from such a start has loadingItem_ set and isn't started a second
    // time below.
    auto next = currentItem();
    // Its platform item was not there in time: it starts by itself, reported at once and again
    // when the platform player really starts it. One still being made ahead starts when it is
    // made, and is reported at once all the same: until then the delegate takes the ended track
    // for the one playing, and a queue change meanwhile would queue this track behind itself.
    if (next && !loadingItem_ && player_->items().empty()) {
        if (!next->preparing()) {
            playAudioPlayerItem(next);
            // The track follows itself (repeat all over a single track): it starts over, not
            // where it was first started.
            if (next == finished && loadingItem_) seekWhileLoading_ = 0.0;
        }
        handleItemStartedPlaying();
    }
    updateState();
}

// MARK: - Progress

void VNKAudioPlayer::progressDidChange() {
    if (player_->currentItem()) {
        if (auto current = currentItem()) lastKnownProgress_ = progressForItem(current);
    } else {
        lastKnownProgress_ = 0;
        previousProgress_ = 0;
    }
    // Only forward movement counts. From 10 to 10.33 is progress; standing still is not, and
    // neither is a jump back to 4, after which 4.33 counts again because the previous value
    // follows each tick.
    if (lastKnownProgress_ - previousProgress_ > std::numeric_limits<double>::epsilon()) {
        setPlaybackProgressing(true);
        currentItemStalled_ = false;
    }
    previousProgress_ = lastKnownProgress_;
    if (auto delegate = this->delegate()) delegate->audioPlayerDidUpdateProgress(*this);
    std::weak_ptr<VNKAudioPlayer> weak = self();
    // Each tick puts this off again. When ticks stop for the length of the delay, playback no
    // longer counts as progressing and the state can fall back to buffering.
    playbackProgressingDebouncer_->callBlock(
        [weak] { onMainWithPlayer(weak, [](VNKAudioPlayer& me) { me.setPlaybackProgressing(false); }); });
    updateState();
}

void VNKAudioPlayer::setPlaybackProgressing(bool value) {
    // Stands before the early return, so each advancing tick puts waiting back on, even when the
    // flag is already set.
    if (value) vnk_setAutomaticallyWaitsToMinimizeStalling(player_, true);
    if (value == playbackProgressing_) return;
    playbackProgressing_ = value;
    updateState();
}

double VNKAudioPlayer::progressForItem(const VNKAudioPlayerItemPtr& item) const {
    if (!item) {
        VN_LOG_WARNING("Trying to get progress from no item");
        return 0;
    }
    auto avItem = item->avPlayerItem();
    if (!avItem) {
        VN_LOG_WARNING("Trying to get progress from item " + describeAudio(item) + " without AVPlayerItem");
        return 0;
    }
    auto time = avItem->currentTime();
    // An invalid or indefinite time has no usable number of seconds.
    if (!time.isNumeric()) {
        VN_LOG_WARNING("Trying to get progress from AVPlayerItem of " + describeAudio(item) + " without valid currentTime");
        return 0;
    }
    double seconds = time.seconds();
    double length = durationForItem(item);
    // The result is kept between 0 and the length: for a track of 180, a clock at 180.4 gives 180.
    // An unknown length of 0 sets no upper bound, as it would pin the progress to 0.
    if (length > 0) seconds = std::min(seconds, length);
    return std::max(0.0, seconds);
}

double VNKAudioPlayer::durationForItem(const VNKAudioPlayerItemPtr& item) const {
    if (!item) return 0;
    auto avItem = item->avPlayerItem();
    if (avItem) {
        auto time = vnk_duration(avItem);
        // The platform may not know the length until the item has loaded; until then the item's
        // estimate is used.
        if (time.isValid() && !time.isIndefinite() && time.isNumeric()) return time.seconds();
    }
    return item->estimatedDuration();
}

double VNKAudioPlayer::progress() const {
    // Set only while the end of a track is being reported, when the front of items_ is already the
    // next one.
    if (finishedProgress_) return *finishedProgress_;
    return currentItem() ? lastKnownProgress_ : 0;
}
double VNKAudioPlayer::duration() const { return durationForItem(currentItem()); }

double VNKAudioPlayer::bufferedTime() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    return item ? vnk_secondsLoadedAhead(item) : 0;
}

std::optional<std::string> VNKAudioPlayer::currentlyPlayingQueueItemID() const {
    auto current = currentItem();
    return current ? std::optional(current->queueItemID()) : std::nullopt;
}

bool VNKAudioPlayer::isCurrentTimeLoaded() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    return item && vnk_isCurrentTimeLoaded(item);
}

bool VNKAudioPlayer::isBuffering() const {
    auto item = player_ ? player_->currentItem() : nullptr;
    // Progress seen by the ticks overrules the platform's buffer flags, which are then not
    // consulted.
    if (playbackProgressing_ || !item) return false;
    // All three must agree: an empty buffer alone isn't buffering while the current time is loaded
    // or the platform expects to keep up.
    return item->isPlaybackBufferEmpty() && !item->isPlaybackLikelyToKeepUp() && !vnk_isCurrentTimeLoaded(item);
}

// MARK: - Transport

void VNKAudioPlayer::pause() {
    // Without a track the flag must stay unset, because currentState() looks at paused_ first and
    // would report a pause of nothing. During loading the state is not Stopped, so a pause is
    // accepted and applied when the track is ready.
    if (state_ == VNKPlayerState::Stopped || state_ == VNKPlayerState::Error) return;
    paused_ = true;
    VN_LOG_DEBUG("Pausing music playback");
    player_->pause();
    updateState();
}

void VNKAudioPlayer::resume() {
    if (state_ == VNKPlayerState::Stopped || state_ == VNKPlayerState::Error) return;
    paused_ = false;
    VN_LOG_DEBUG("Resuming music playback");
    vnk_playImmediately(player_);
    updateState();
}

void VNKAudioPlayer::seekTo(double seconds) {
    std::ostringstream text;
    text << seconds;
    VN_LOG_DEBUG("Seeking music to " + text.str());
    // A track still being made has nothing in the platform player to seek (the player of a retried
    // track is a new, empty one): the seek waits for the track, which then starts there.
    if (auto current = currentItem(); current && (loadingItem_ || player_->items().empty())) {
        const double target = VNKAudioSeekTarget(seconds, duration());
        seekWhileLoading_ = target;
        // progress() answers with the target at once, and equal values keep the jump from looking
        // like playback.
        lastKnownProgress_ = previousProgress_ = target;
        return updateState();
    }
    vnk_seekToSeconds(player_, seconds);
    updateState();
}

void VNKAudioPlayer::stop() {
    VN_LOG_DEBUG("Stopping music playback");
    // Left set, it would make the final state Paused instead of Stopped.
    paused_ = false;
    // Reported while the track is still at the front, so the delegate can read its ID, position
    // and length during the report.
    if (auto current = currentItem()) {
        if (auto delegate = this->delegate())
            delegate->audioPlayerDidFinishPlayingItemWithQueueItemIDReason(*this, current->queueItemID(),
                                                                           VNKAudioPlayerFinishReason::Stopped);
    }
    // Released, not invalidated: their sessions end with their data sources. A track still being
    // made, or a retry still waiting, now belongs to no item: nothing is loading any more.
    items_.clear();
    loadingItem_ = false;
    createPlayer();
    updateState();
}

// MARK: - State

VNKPlayerState VNKAudioPlayer::currentState() const {
    // The order of these checks is the rule. A pause outranks loading, so a track paused while
    // being made shows as Paused; loading outranks a failed platform player and an empty list.
    if (paused_) return VNKPlayerState::Paused;
    if (loadingItem_ || currentItemStalled_) return VNKPlayerState::Buffering;
    if (player_ && player_->status() == platform::av::PlayerStatus::Failed) return VNKPlayerState::Error;
    if (!currentItem()) return VNKPlayerState::Stopped;
    if (isBuffering()) return VNKPlayerState::Buffering;
    // A positive rate is only the intention to play. Playing also needs ticks that advance; until
    // then, the state is Buffering.
    if (player_ && player_->rate() > 0) return playbackProgressing_ ? VNKPlayerState::Playing : VNKPlayerState::Buffering;
    // A rate of 0 without a pause asked for here is a wait, not a pause.
    return VNKPlayerState::Buffering;
}

// Has to be called after a change to anything currentState() reads, since the stored state doesn't
// follow by itself.
void VNKAudioPlayer::updateState() { setState(currentState()); }

void VNKAudioPlayer::setState(VNKPlayerState state) {
    if (state == state_) return;
    // Stored before the calls below, so a delegate that calls back, for instance to pause, meets
    // the new state, and a nested update with the same result ends at the check above.
    state_ = state;
    scheduleAttemptToResumePlaybackWhenBufferingIfNeeded();
    if (auto delegate = this->delegate()) delegate->audioPlayerDidChangeState(*this);
}
