/*
 * Turns the notifications of one player and its play queue into delegate calls for one content
 * type, and passes queries and commands the other way with that type added. Notifications enter
 * through the handlers that init() registers. A change of the queue's current item also drives the
 * full-metadata load, where only the latest load may store its result. The playback details object
 * reports to the controller, which relays to the delegate. Handlers hold the controller weakly and
 * look the delegate up at each call, so either may go away between two notifications.
 */
#include "kit/playback/engines/VNKPlayerController.h"

#include "kit/content/VNKMetadataController.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servers/VNKServer.h"
#include "platform/av/URLAsset.h"

using platform::foundation::Notification;

namespace {

// Passed as the stream type in the player's stream queries. A query for the list and one for the
// selected ID must use the same number, or the ID is looked up among streams of another kind.
constexpr int64_t kControllerVideoStreamType = 1, kControllerAudioStreamType = 2, kControllerSubtitleStreamType = 3;

// A notification that carries no content type counts as VNKContentTypeUnknown, so observePlayer()
// drops it unless the controller itself was made for that type.
int64_t controllerContentTypeOf(const Notification& notification) {
    auto value = notification.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey);
    return value.isNil() ? VNKContentTypeUnknown : value.intValue();
}

// Two missing servers count as the same device, while one missing and one present do not.
// Comparing the pointers first spares the isEqual() call when both sides share one object.
bool controllerSameDevice(const std::shared_ptr<VNKServer>& a, const std::shared_ptr<VNKServer>& b) {
    if (!a || !b) return a == b;
    return a == b || a->isEqual(*b);
}

}  // namespace

std::shared_ptr<VNKPlayerController> VNKPlayerController::initWithPlayerContentType(std::shared_ptr<VNKPlayer> player,
                                                                                    int64_t contentType) {
    return vn::make<VNKPlayerController>(std::move(player), contentType);
}

std::shared_ptr<VNKPlayerController> VNKPlayerController::copy() const {
    // The copy goes through the factory and so gets its own subscriptions to the player and the
    // queue; none are shared with this controller.
    auto copy = initWithPlayerContentType(player_, contentType_);
    // The setters are used rather than plain assignment because they also start the work behind a
    // switch. With a switch on, the copy begins its own load or makes its own details object; with
    // it off, the value equals the default and the setter returns at once.
    copy->setShouldLoadFullMetadata(shouldLoadFullMetadata_);
    copy->setShouldUpdatePlaybackDetails(shouldUpdatePlaybackDetails_);
    return copy;
}

// Subscribes to one notification of this player and runs the handler only for the controller's
// content type. One player serves several types under the same notification name, so the type has
// to be compared for each delivery: a controller for audio ignores a progress change marked as
// video.
void VNKPlayerController::observePlayer(const std::string& name, std::function<void(VNKPlayerController&, const Notification&)> handler) {
    // A strong reference here would form a cycle, because the controller keeps the observer tokens
    // and the handler would keep the controller.
    std::weak_ptr<VNKPlayerController> weak = std::static_pointer_cast<VNKPlayerController>(shared_from_this());
    observers_.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        name, player_.get(), [weak, handler](const Notification& notification) {
            // The locked pointer keeps the controller alive until the handler returns, even if the
            // delegate drops its last other reference during the call.
            auto me = weak.lock();
            if (me && controllerContentTypeOf(notification) == me->contentType_) handler(*me, notification);
        }));
}

// Makes all subscriptions. It calls shared_from_this(), which works only once a shared_ptr owns
// the object, so this cannot move into the constructor. Without a player nothing is subscribed,
// the queue notifications included.
void VNKPlayerController::init() {
    if (!player_) return;
    std::weak_ptr<VNKPlayerController> weak = std::static_pointer_cast<VNKPlayerController>(shared_from_this());
    // A change of the player's own "state" is announced as a change of this object's "connecting"
    // key, which valueForKey() answers from isConnecting().
    playerStateObservation_ = forwardChangesOfKeyPath(*player_, "state", "connecting");
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // Without a queue of its type the controller hears every queue.
    auto queue = playQueue();
    // Queue notifications are not filtered by content type as those in observePlayer() are; the
    // queue object given here does the narrowing.
    observers_.push_back(center->addObserver(VNKPlayQueueDidUpdate, queue.get(), [weak](const auto&) {
        auto me = weak.lock();
        if (!me) return;
        if (auto d = me->delegate()) d->playerControllerPlayQueueDidUpdate(*me);
    }));
    observers_.push_back(center->addObserver(VNKPlayQueueCurrentObjectDidChange, queue.get(), [weak](const auto&) {
        auto me = weak.lock();
        if (!me) return;
        // The delegate hears of the new item before the metadata is brought up to date, so during
        // this call fullMetadata() can still be that of the previous item.
        if (auto d = me->delegate()) d->playerControllerPlayQueueCurrentObjectDidChange(*me);
        me->updateFullMetadata();
    }));
    // Builds a handler for delegate methods that take nothing but the controller. The call through
    // the member pointer is still virtual, so the delegate's override runs, or the empty default
    // if it has none.
    auto simple = [](void (VNKPlayerControllerDelegate::*method)(VNKPlayerController&)) {
        return [method](VNKPlayerController& me, const Notification&) {
            if (auto d = me.delegate()) (d.get()->*method)(me);
        };
    };
    observePlayer(VNKPlayerProgressDidChange, simple(&VNKPlayerControllerDelegate::playerControllerProgressDidChange));
    observePlayer(VNKPlayerBufferedTimeDidChange, simple(&VNKPlayerControllerDelegate::playerControllerBufferedTimeDidChange));
    observePlayer(VNKPlayerStateDidChange, simple(&VNKPlayerControllerDelegate::playerControllerStateDidChange));
    observePlayer(VNKPlayerDidStartPlaying, [](VNKPlayerController& me, const Notification& n) {
        // The cast gives null when the object under the key is not a VNKMetadata, so delegates
        // must be ready for null metadata.
        auto metadata = std::dynamic_pointer_cast<VNKMetadata>(
            n.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        if (auto d = me.delegate()) d->playerControllerDidStartPlaying(me, metadata);
    });
    observePlayer(VNKPlayerDidStopPlaying, [](VNKPlayerController& me, const Notification& n) {
        auto metadata = std::dynamic_pointer_cast<VNKMetadata>(
            n.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        auto reason = n.userInfo.objectForKey(VNKPlayerStopReasonUserInfoKey);
        auto continuing = n.userInfo.objectForKey(VNKPlayerContinuingUserInfoKey);
        // Missing entries get defaults: no reason is passed on as 0, and no continuing flag as
        // false.
        if (auto d = me.delegate())
            d->playerControllerDidStopPlayingReasonContinuing(me, metadata, reason.isNil() ? 0 : reason.intValue(),
                                                              !continuing.isNil() && continuing.boolValue());
    });
    observePlayer(VNKPlayerDidStall, simple(&VNKPlayerControllerDelegate::playerControllerDidStall));
    observePlayer(VNKPlayerVolumeDidChange, simple(&VNKPlayerControllerDelegate::playerControllerDidChangeVolume));
    observePlayer(VNKPlayerStreamsDidChange, simple(&VNKPlayerControllerDelegate::playerControllerDidChangeStreams));
    observePlayer(VNKPlayerDidSeekNotification, [](VNKPlayerController& me, const Notification& n) {
        auto seconds = n.userInfo.objectForKey(VNKPlayerSeekToUserInfoKey);
        // A seek notification without a target is reported as 0 seconds, which the delegate cannot
        // tell from a seek to the start.
        if (auto d = me.delegate()) d->playerControllerDidObserveSeekTo(me, seconds.isNil() ? 0 : seconds.doubleValue());
    });
}

// MARK: Queries

std::shared_ptr<VNKPlayQueue> VNKPlayerController::playQueue() const {
    // The result may be null, so the methods below that use the queue check it first.
    return player_ ? player_->playQueueWithContentType(contentType_) : nullptr;
}
VNKPlayerState VNKPlayerController::state() const {
    return player_ ? player_->stateWithContentType(contentType_) : VNKPlayerState::Unknown;
}
// A result of 0 can also mean that there is no player; the same holds for progress and buffered
// time.
double VNKPlayerController::duration() const { return player_ ? player_->durationWithContentType(contentType_) : 0; }
double VNKPlayerController::progress() const { return player_ ? player_->progressWithContentType(contentType_) : 0; }
double VNKPlayerController::bufferedTime() const { return player_ ? player_->bufferedTimeWithContentType(contentType_) : 0; }
uint64_t VNKPlayerController::controllableOptions() const {
    return player_ ? player_->controllableOptionsWithContentType(contentType_) : 0;
}
bool VNKPlayerController::isLoadingContent() const { return player_ && player_->isLoadingContentWithType(contentType_); }
std::shared_ptr<VNKMetadata> VNKPlayerController::loadingMetadata() const {
    return player_ ? player_->loadingMetadataWithContentType(contentType_) : nullptr;
}
std::vector<std::shared_ptr<VNKStream>> VNKPlayerController::audioStreams() const {
    return player_ ? player_->availableStreamsWithTypeContentType(kControllerAudioStreamType, contentType_)
                   : std::vector<std::shared_ptr<VNKStream>>{};
}
std::vector<std::shared_ptr<VNKStream>> VNKPlayerController::subtitleStreams() const {
    return player_ ? player_->availableStreamsWithTypeContentType(kControllerSubtitleStreamType, contentType_)
                   : std::vector<std::shared_ptr<VNKStream>>{};
}
std::shared_ptr<VNKStream> VNKPlayerController::currentAudioStream() const {
    // The player gives only the ID of the selected stream, so the object is searched for in the
    // list of available ones. With 7 selected and streams 5 and 7 listed, the second is returned;
    // if no listed stream has the ID, the result is null. Without a player the list is empty, so
    // the fallback ID 0 matches nothing.
    const int64_t selected = player_ ? player_->selectedStreamIDWithTypeContentType(kControllerAudioStreamType, contentType_) : 0;
    for (const auto& stream : audioStreams())
        if (stream && stream->iden == selected) return stream;
    return nullptr;
}
std::shared_ptr<VNKStream> VNKPlayerController::currentSubtitleStream() const {
    const int64_t selected = player_ ? player_->selectedStreamIDWithTypeContentType(kControllerSubtitleStreamType, contentType_) : 0;
    for (const auto& stream : subtitleStreams())
        if (stream && stream->iden == selected) return stream;
    return nullptr;
}
int64_t VNKPlayerController::selectedStreamIDWithType(int64_t streamType) const {
    return player_ ? player_->selectedStreamIDWithTypeContentType(streamType, contentType_) : 0;
}
std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> VNKPlayerController::embeddedSubtitleMediaSelectionOptions() const {
    // The current-option getter below makes the same test, so the list and the selection agree:
    // when the server offers subtitle streams, the list is empty and the selection null.
    if (!player_ || shouldIgnoreEmbeddedSubtitleMediaSelectionOptions()) return {};
    return player_->embeddedMediaSelectionOptionsWithTypeContentType(kControllerSubtitleStreamType, contentType_);
}
std::shared_ptr<platform::av::MediaSelectionOption> VNKPlayerController::currentEmbeddedSubtitleMediaSelectionOption() const {
    if (!player_ || shouldIgnoreEmbeddedSubtitleMediaSelectionOptions()) return nullptr;
    return player_->selectedEmbeddedMediaSelectionOptionWithTypeContentType(kControllerSubtitleStreamType, contentType_);
}
std::shared_ptr<VNKServer> VNKPlayerController::currentServer() const {
    return player_ ? player_->currentServerWithContentType(contentType_) : nullptr;
}
int64_t VNKPlayerController::repeat() const { return player_ ? player_->repeatWithContentType(contentType_) : 0; }
bool VNKPlayerController::shuffle() const { return player_ && player_->shuffleWithContentType(contentType_); }
uint64_t VNKPlayerController::volume() const { return player_ ? player_->volumeWithContentType(contentType_) : 0; }
bool VNKPlayerController::usesDateBasedSeeking() const { return player_ && player_->usesDateBasedSeekingForContentType(contentType_); }
std::optional<platform::foundation::Date> VNKPlayerController::currentDate() const {
    // Without a player the date is empty rather than some default date, so callers have to test it
    // before use. The two seekable limits work the same way.
    return player_ ? player_->currentDateForContentType(contentType_) : std::nullopt;
}
std::optional<platform::foundation::Date> VNKPlayerController::earliestSeekableDate() const {
    return player_ ? player_->earliestSeekableDateForContentType(contentType_) : std::nullopt;
}
std::optional<platform::foundation::Date> VNKPlayerController::latestSeekableDate() const {
    return player_ ? player_->latestSeekableDateForContentType(contentType_) : std::nullopt;
}
bool VNKPlayerController::supportsAutomaticBitrate() const {
    return player_ && player_->supportsAutomaticBitrateWithContentType(contentType_);
}

// Tells a skip refused by the station's hourly limit from one that is impossible because the queue
// has ended. It is true only when skipping is unavailable although a next item exists and the
// queue has such a limit.
bool VNKPlayerController::hasReachedSkipNextLimit() const {
    auto queue = playQueue();
    return !canControlSkipNext() && queue && queue->hasNextObject() && queue->hasStationSkipsLimitPerHour();
}

bool VNKPlayerController::canChangeVideoEncodingQuality() const {
    // The player's refusal is final; the checks further down can only take a permission away.
    if (!player_ || !player_->canChangeVideoEncodingQualityWithContentType(contentType_)) return false;
    // The player answers an empty list for "no streams yet", which still allows a change.
    (void)player_->availableStreamsWithTypeContentType(kControllerVideoStreamType, contentType_);
    auto queue = playQueue();
    auto current = queue ? queue->currentObject() : nullptr;
    auto device = current ? current->device() : nullptr;
    auto descriptor = device ? device->descriptor() : nullptr;
    // Quality is fixed only when the current item is known to come from an embedded device. If the
    // queue, item, device or descriptor is missing, the player's permission stands.
    return !(descriptor && descriptor->type() == VNKDeviceType::Embedded);
}

std::shared_ptr<VNKMetadata> VNKPlayerController::fullMetadata() const {
    return metadataController_ ? metadataController_->metadata() : nullptr;
}

// MARK: Commands

void VNKPlayerController::pauseWithCompletionHandler(Completion completion) {
    // Without a player the command is dropped and its completion is not called, so a caller must
    // not rely on the completion to end a waiting state. The commands below that go to the player
    // behave alike.
    if (player_) player_->pauseWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::resumeWithCompletionHandler(Completion completion) {
    if (player_) player_->resumeWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::skipNextWithCompletionHandler(Completion completion) {
    if (player_) player_->skipNextWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::skipPreviousWithCompletionHandler(Completion completion) {
    if (player_) player_->skipPreviousWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::stepBackWithCompletionHandler(Completion completion) {
    if (player_) player_->stepBackWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::stepForwardWithCompletionHandler(Completion completion) {
    if (player_) player_->stepForwardWithContentTypeCompletionHandler(contentType_, std::move(completion));
}
void VNKPlayerController::seekToWithCompletionHandler(double seconds, Completion completion) {
    if (player_) player_->seekToWithContentTypeCompletionHandler(seconds, contentType_, std::move(completion));
}
void VNKPlayerController::skipToWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, Completion completion) {
    if (player_) player_->skipToWithContentTypeCompletionHandler(item, contentType_, std::move(completion));
}
void VNKPlayerController::stopWithReasonCompletionHandler(VNKPlaybackStopReason reason, Completion completion) {
    if (player_) player_->stopWithContentTypeReasonCompletionHandler(contentType_, reason, std::move(completion));
}
void VNKPlayerController::setRepeat(int64_t repeat) {
    if (player_) player_->setRepeatWithContentType(repeat, contentType_);
}
void VNKPlayerController::setShuffle(bool shuffle) {
    if (player_) player_->setShuffleWithContentType(shuffle, contentType_);
}
void VNKPlayerController::setVolume(uint64_t volume) {
    if (player_) player_->setVolumeWithContentType(volume, contentType_);
}
void VNKPlayerController::selectStreamWithIDWithTypeCompletionHandler(int64_t streamID, int64_t streamType, Completion completion) {
    if (player_) player_->selectStreamWithIDWithTypeContentTypeCompletionHandler(streamID, streamType, contentType_, std::move(completion));
}

void VNKPlayerController::selectEmbeddedSubtitleMediaSelectionOption(const std::shared_ptr<platform::av::MediaSelectionOption>& option) {
    if (player_) player_->selectEmbeddedMediaSelectionOptionWithTypeContentType(option, kControllerSubtitleStreamType, contentType_);
}

void VNKPlayerController::refreshPlayQueueWithCompletionHandler(Completion completion) {
    // This command goes to the queue itself rather than to the player. With no queue there is
    // nothing to refresh, and the completion is called at once with no error.
    auto queue = playQueue();
    if (!queue) {
        if (completion) completion(nullptr);
        return;
    }
    queue->refreshWithCompletionHandler([completion](const auto&, const platform::ErrorPtr& error) {
        if (completion) completion(error);
    });
}

// Steps through the repeat values in the order 0, 2, 1 and back to 0, so three calls return to the
// start. An unknown value is left as it is. Without a player repeat() gives 0 and the resulting
// setRepeat(2) has no effect.
void VNKPlayerController::toggleRepeat() {
    switch (repeat()) {
        case 0: return setRepeat(2);
        case 2: return setRepeat(1);
        case 1: return setRepeat(0);
        default: return;
    }
}

// MARK: Full metadata and details

void VNKPlayerController::setShouldLoadFullMetadata(bool value) {
    // Setting the same value again must not reach updateFullMetadata(), which would replace a load
    // still under way with a new one.
    if (value == shouldLoadFullMetadata_) return;
    shouldLoadFullMetadata_ = value;
    updateFullMetadata();
}

// Brings the full metadata in line with the queue's current item: drops what belongs to another
// item, keeps what is still good, and otherwise starts a load. Runs when the switch changes and
// when the current item does.
void VNKPlayerController::updateFullMetadata() {
    auto queue = playQueue();
    auto current = queue ? queue->currentObject() : nullptr;
    auto isCurrent = [&](const std::shared_ptr<VNKMetadata>& item) {
        // An item is identified by device and key together, since a key alone could match an item
        // on another server. The queue can be read without a check here because a non-null current
        // item implies a queue.
        return item && current && controllerSameDevice(item->device(), queue->device()) && item->key == current->key;
    };
    // The answer of a load for an item the queue has left would stand for the current item.
    if (loadingMetadataController_ && !isCurrent(loadingMetadataItem_)) {
        // Clearing the pointer is what cancels the load for this controller: its handler compares
        // against it and then does nothing. The load itself is not stopped.
        loadingMetadataController_ = nullptr;
        loadingMetadataItem_ = nullptr;
    }
    if (metadataController_) {
        // Metadata for the current item is reused until its controller asks for an update, so a
        // repeated notification for the same item causes no new load.
        if (isCurrent(metadataController_->metadata()) && !metadataController_->needsUpdate()) return;
        // The old metadata is removed before the new load starts, so fullMetadata() is null in
        // between and does not describe the wrong item.
        setMetadataController(nullptr);
    }
    if (!current || !shouldLoadFullMetadata_) return;
    if (auto d = delegate()) d->playerControllerWillLoadFullMetadata(*this);
    auto controller = VNKMetadataController::create(current);
    // What to include depends on the content type and has to be set before the load starts. Other
    // content types keep the metadata controller's defaults.
    if (contentType_ == VNKContentTypeAudio) {
        controller->includeRelated = true;
        controller->delayRelatedContentLoad = false;
    } else if (contentType_ == VNKContentTypeImage || contentType_ == VNKContentTypeVideo) {
        controller->includeGeolocation = isPhotosV5Enabled();
    }
    std::weak_ptr<VNKPlayerController> weak = std::static_pointer_cast<VNKPlayerController>(shared_from_this());
    // Set before the load: an answer may come before it returns.
    loadingMetadataController_ = controller;
    loadingMetadataItem_ = current;
    // The handler holds the metadata controller, so its address cannot be reused by a later one
    // and the pointer comparison below reliably identifies this load. The answer's arguments are
    // not examined: whatever the load reports, the controller is stored and the delegate told.
    controller->loadFullMetadataWithCompletionHandler([weak, controller](const auto&, const auto&, const auto&) {
        auto me = weak.lock();
        // A later load, or a move to another item, took over from this one.
        if (!me || me->loadingMetadataController_ != controller) return;
        // Cleared before the announcements, so that observers and the delegate find no load under
        // way.
        me->loadingMetadataController_ = nullptr;
        me->loadingMetadataItem_ = nullptr;
        me->setMetadataController(controller);
        if (auto d = me->delegate()) d->playerControllerDidLoadFullMetadata(*me);
    });
}

// Each change of metadataController_ has to pass through here, because the two calls around the
// assignment are what tell observers of "fullMetadata". The value must change between them, so
// that the first sees the old metadata and the second the new.
void VNKPlayerController::setMetadataController(std::shared_ptr<VNKMetadataController> controller) {
    willChangeValueForKey("fullMetadata");
    metadataController_ = std::move(controller);
    didChangeValueForKey("fullMetadata");
}

// Answers the keys this class announces; others go to the base class. A new observable key needs
// both a case here and a change announcement where its value changes.
platform::foundation::Value VNKPlayerController::valueForKey(const std::string& key) const {
    if (key == "connecting") return platform::foundation::Value(isConnecting());
    if (key == "fullMetadata") return platform::foundation::Value(fullMetadata());
    return Object::valueForKey(key);
}

void VNKPlayerController::setShouldUpdatePlaybackDetails(bool value) {
    if (value == shouldUpdatePlaybackDetails_) return;
    shouldUpdatePlaybackDetails_ = value;
    if (value) {
        // A new details object is made each time the switch goes on; nothing is kept from an
        // earlier period.
        playbackDetails_ = VNKPlaybackDetails::initWithPlayerContentType(player_, contentType_);
        playbackDetails_->setDelegate(std::static_pointer_cast<VNKPlayerController>(shared_from_this()));
    } else {
        playbackDetails_ = nullptr;
    }
    // Starts the first update when the switch went on. When it went off, the guard in the called
    // method makes this do nothing.
    updatePlaybackDetailsWithCompletionHandler(nullptr);
}

void VNKPlayerController::updatePlaybackDetailsWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> handler) {
    // While details are off the handler is dropped without being called.
    if (!shouldUpdatePlaybackDetails_ || !playbackDetails_) return;
    playbackDetails_->updateWithCompletionHandler(std::move(handler));
}

// Relays the event under the controller's name: the delegate gets the controller and reads the
// details object from it.
void VNKPlayerController::playbackDetailsWillUpdate(VNKPlaybackDetails&) {
    if (auto d = delegate()) d->playerControllerWillUpdatePlaybackDetails(*this);
}

void VNKPlayerController::playbackDetailsDidUpdate(VNKPlaybackDetails&) {
    if (auto d = delegate()) d->playerControllerDidUpdatePlaybackDetails(*this);
}
