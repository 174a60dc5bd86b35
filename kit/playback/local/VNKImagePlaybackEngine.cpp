/*
 * Runs a photo queue and hands the clips found in it to a child video engine. Showing an item sets
 * the current object and photoState_; a later resume() on a clip starts the child, and from then
 * on state, seeking, progress, duration and size come from the child until it is Stopped or
 * Unknown. The child reports back through the delegate methods at the end, which pass its news on
 * to this engine's own delegate. photoState_ keeps its value beneath a running clip, so the photo
 * is there again when the clip ends.
 */
#include "kit/playback/local/VNKImagePlaybackEngine.h"

#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/runtime/Assert.h"

// Needs a shared_ptr to own the engine already, since shared_from_this() cannot work inside the
// constructor. Until this has run, the child has no delegate from here and its reports go nowhere.
void VNKImagePlaybackEngine::init() {
    VNKPlaybackEngine::init();
    if (videoPlaybackEngine_) videoPlaybackEngine_->setDelegate(std::static_pointer_cast<VNKImagePlaybackEngine>(shared_from_this()));
}

// Null both when there is no delegate and when the delegate does not implement the image
// interface, so callers test the result before each call.
std::shared_ptr<VNKImagePlaybackEngineDelegate> VNKImagePlaybackEngine::imageDelegate() const {
    return std::dynamic_pointer_cast<VNKImagePlaybackEngineDelegate>(delegate());
}

bool VNKImagePlaybackEngine::currentItemIsClip() const { return currentObject() && currentObject()->type() == VNKMetadataType::Clip; }

// Paused and Buffering count as active, so a paused clip still receives the commands. The current
// item has to be a clip too: once a photo is current, the child is not consulted here, whatever
// its state.
bool VNKImagePlaybackEngine::isChildVideoPlaybackEngineActive() const {
    return currentItemIsClip() && videoPlaybackEngine_ && videoPlaybackEngine_->state() != VNKPlayerState::Stopped &&
           videoPlaybackEngine_->state() != VNKPlayerState::Unknown;
}

// Dereferencing the child needs no further test, because an active child is one that exists. The
// cast gives both branches the same base type, so that a reference to the engine itself is
// returned.
VNKPlaybackEngine& VNKImagePlaybackEngine::activePlaybackEngine() {
    return isChildVideoPlaybackEngineActive() ? *videoPlaybackEngine_ : static_cast<VNKPlaybackEngine&>(*this);
}

const VNKPlaybackEngine& VNKImagePlaybackEngine::activePlaybackEngine() const {
    return isChildVideoPlaybackEngineActive() ? *videoPlaybackEngine_ : static_cast<const VNKPlaybackEngine&>(*this);
}

// With the photo Playing and its clip Paused this reads Paused; when the clip stops it reads
// Playing again, without any change to photoState_.
VNKPlayerState VNKImagePlaybackEngine::state() const {
    return isChildVideoPlaybackEngineActive() ? videoPlaybackEngine_->state() : photoState_;
}

// Setting the same state twice reports nothing. photoState_ is written before stateDidChange(), so
// that a listener asking state() during the report gets the new value.
void VNKImagePlaybackEngine::setPhotoState(VNKPlayerState state) {
    if (state == photoState_) return;
    photoState_ = state;
    setState(state);
    stateDidChange();
}

void VNKImagePlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKMediaSelectionOptions>& options,
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKAppContext>& appContext) {
    // A clip still running in the child is left behind with its item: otherwise its sound goes
    // on under the next photo, and the music it paused stays paused until it ends.
    if (videoPlaybackEngine_) {
        // The child is asked directly, not through isChildVideoPlaybackEngineActive(), because
        // that answer also depends on which item is current, and here only what the child is doing
        // matters.
        const auto clipState = videoPlaybackEngine_->state();
        if (clipState != VNKPlayerState::Stopped && clipState != VNKPlayerState::Unknown)
            videoPlaybackEngine_->stopWithReason(VNKPlaybackStopReason::Skipped);
    }
    // The current object is set before the state and the start are reported, so that listeners
    // find the new item. A clip takes this path like a photo, and its video is started by
    // resume().
    VNKPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, options, playbackOptions, appContext);
    setCurrentObject(metadata);
    setPhotoState(VNKPlayerState::Playing);
    didStartPlayingDecisionPart(metadata, nullptr);
}

void VNKImagePlaybackEngine::pause() {
    if (isChildVideoPlaybackEngineActive()) return videoPlaybackEngine_->pause();
    // Nothing shown has nothing to pause: a controller's "pause" for every type would otherwise
    // make a paused slideshow of no photo, which its "play" then reports as playing.
    if (photoState_ == VNKPlayerState::Unknown || photoState_ == VNKPlayerState::Stopped) return;
    setPhotoState(VNKPlayerState::Paused);
}

// For a clip the child's item and state decide: the same clip Paused goes on where it was, the
// same clip Playing or Buffering is left alone, and anything else starts from 0. For a photo only
// Paused becomes Playing; a Stopped or Unknown one stays as it is.
void VNKImagePlaybackEngine::resume() {
    if (currentItemIsClip() && videoPlaybackEngine_) {
        auto item = currentObject();
        auto childItem = videoPlaybackEngine_->currentObject();
        const auto childState = videoPlaybackEngine_->state();
        // The child may still hold an earlier clip. Without this comparison, a paused old clip
        // would be resumed under the new item.
        if (childItem && childItem->isEqualToMetadata(*item)) {
            if (childState == VNKPlayerState::Paused) return videoPlaybackEngine_->resume();
            // Already under way: a play command must not take it back to its beginning.
            if (childState == VNKPlayerState::Playing || childState == VNKPlayerState::Buffering) return;
        }
        // A clip starts from its beginning unless it was paused.
        item->setViewOffset(0);
        videoPlaybackEngine_->playWithMediaSelectionOptionsPlaybackOptionsAppContext(item, nullptr, nullptr, currentAppContext());
        return;
    }
    if (photoState_ == VNKPlayerState::Paused) setPhotoState(VNKPlayerState::Playing);
}

void VNKImagePlaybackEngine::seekTo(double seconds) {
    if (isChildVideoPlaybackEngineActive()) videoPlaybackEngine_->seekTo(seconds);
}

void VNKImagePlaybackEngine::stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) {
    if (isChildVideoPlaybackEngineActive()) {
        videoPlaybackEngine_->stopWithReasonItemUsageEndedHandler(reason, std::move(handler));
        // Stopping the clip leaves its photo shown, unless the player emptied the queue first: then
        // the slideshow is over, and the photo type must not stay playing for it. The clip's stop
        // is the one reported.
        if (!playQueue() || playQueue()->currentObject()) return;
        setPhotoState(VNKPlayerState::Stopped);
        return;
    }
    // Kept before the state changes, because the report at the end depends on it: a photo that was
    // Paused is reported as stopped, while a second stop finds Stopped here, runs the handler and
    // reports nothing.
    auto previous = photoState_;
    setPhotoState(VNKPlayerState::Stopped);
    if (handler) handler();
    // The player empties the queue before it stops its engine: what stops is the photo this engine
    // shows, which the queue may no longer name.
    std::shared_ptr<VNKPlayQueueMetadata> item = currentObject();
    if (!item && playQueue()) item = playQueue()->currentObject();
    if (previous != VNKPlayerState::Stopped && item) didStopPlayingReasonContinuing(item, reason, false);
}

double VNKImagePlaybackEngine::progress() const { return isChildVideoPlaybackEngineActive() ? videoPlaybackEngine_->progress() : 0; }
double VNKImagePlaybackEngine::duration() const { return isChildVideoPlaybackEngineActive() ? videoPlaybackEngine_->duration() : 0; }

VNKPlayerSize VNKImagePlaybackEngine::currentSize() const {
    return isChildVideoPlaybackEngineActive() ? videoPlaybackEngine_->currentSize() : VNKPlaybackEngine::currentSize();
}

float VNKImagePlaybackEngine::currentEstimatedBitrate() const {
    return isChildVideoPlaybackEngineActive() ? videoPlaybackEngine_->currentEstimatedBitrate()
                                              : VNKPlaybackEngine::currentEstimatedBitrate();
}

uint64_t VNKImagePlaybackEngine::controllableOptions() const {
    if (isChildVideoPlaybackEngineActive()) return videoPlaybackEngine_->controllableOptions();
    // 2244 does not contain the bit 2, so a queue that can shuffle gives 2246.
    uint64_t options = kPhotoControllableOptions;
    if (playQueue() && playQueue()->canShuffle()) options |= 2;
    return options;
}

// Decided by the item's type, not by which engine is active: a video item is announced by the
// child alone and a photo by this engine alone, so neither is announced twice.
bool VNKImagePlaybackEngine::shouldSendPlaybackNotificationsFromPlaybackEngineForMetadata(
    VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata) const {
    int64_t type = metadata ? VNKContentTypeForMetadataType(int64_t(metadata->type())) : VNKContentTypeUnknown;
    if (type == VNKContentTypeVideo) return &engine == videoPlaybackEngine_.get();
    if (type == VNKContentTypeImage) return &engine == this;
    VNK_ASSERT(false, "Unreachable code");
    return false;
}

void VNKImagePlaybackEngine::playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine& engine,
                                                                           const std::shared_ptr<VNKMetadata>& metadata,
                                                                           const std::shared_ptr<VNKPart>&) {
    // The delegate hears this before the start is passed on, which lets the local player pause the
    // music first. At the stop the order is reversed, and the music returns after the report.
    if (auto d = imageDelegate()) d->imagePlaybackEngineWillStartPlayingVideo(*this);
    didStartPlayingDecisionPartInPlaybackEngine(metadata, nullptr, engine);
}

void VNKImagePlaybackEngine::playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine& engine,
                                                                          const std::shared_ptr<VNKMetadata>& metadata,
                                                                          VNKPlaybackStopReason reason, bool continuing) {
    didStopPlayingReasonContinuingInPlaybackEngine(metadata, reason, continuing, engine);
    if (auto d = imageDelegate()) d->imagePlaybackEngineDidStopPlayingVideo(*this);
}

void VNKImagePlaybackEngine::playbackEngineDidUpdatePlaybackDetails(VNKPlaybackEngine&) {
    if (auto d = delegate()) d->playbackEngineDidUpdatePlaybackDetails(*this);
}

void VNKImagePlaybackEngine::playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(
    VNKPlaybackEngine& engine, int64_t contentType, const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) {
    VNK_PARAMETER_ASSERT(contentType == VNKContentTypeVideo);
    VNK_PARAMETER_ASSERT_TEXT(&engine == videoPlaybackEngine_.get(), "playbackEngine == self.videoPlaybackEngine");
    if (videoPlaybackEngine_) videoPlaybackEngine_->completedVASTAdPlayback(ads);
}
