// Pre-roll ads on the video engine, and the commands the screens may offer. An item with a
// "Vast" element first loads its ads; while the app's ad player shows them the engine waits,
// paused, with only the volume to offer, and the item's own start step runs when the app says
// the ads have played.

#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/log/LogFacility.h"

#include <utility>

namespace {

constexpr uint64_t kOptionVolume = 0x1, kOptionShuffle = 0x2, kOptionSkipNext = 0x80;
// Repeat, the three stream kinds, skip previous, seek, step back, step forward, stop, play and pause.
constexpr uint64_t kOptionsBase = 0x1F7C;
// The same without step forward: at the live edge there is nothing ahead.
constexpr uint64_t kOptionsLiveEdge = 0x1B7C;

}  // namespace

void VNKVideoPlaybackEngine::loadAdsBeforeStartingMetadataOptions(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                  const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                  std::function<void()> startStep) {
    VN_LOG_INFO("Video has VAST ads: need to load / present ads first.");
    // The ads of an item left behind may still be on screen: when they end, their start step
    // must not start that item over this one.
    waitingForAdPlayback_ = false;
    adsCompleted_ = nullptr;
    pause();
    auto controller = VNKVASTAdController::initWithVASTElement(metadata->VAST());
    currentAdController_ = controller;
    auto me = self();
    const uint64_t generation = playbackGeneration_;
    // The controller keeps this block until it has run once; it must not keep itself.
    std::weak_ptr<VNKVASTAdController> weakController = controller;
    controller->loadAdsWithCompletionHandler(
        [me, weakController, metadata, options, startStep, generation](const VNKVASTLinearAdList& ads) {
            // A stop, or another start (with ads or without), came first: these ads belong to nothing now.
            if (me->currentAdController_ != weakController.lock() || me->playbackGeneration_ != generation ||
                me->state() == VNKPlayerState::Stopped)
                return;
            if (ads.empty()) {
                VN_LOG_INFO("Provided VAST manifest contained no ads, starting playback");
                startStep();
                me->resume();
                return;
            }
            VN_LOG_INFO("Provided VAST manifest contained ads, so we lets play them now");
            me->waitingForAdPlayback_ = true;
            me->adsCompleted_ = startStep;
            if (auto d = me->delegate()) d->playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(*me, VNKContentTypeVideo, ads);
            me->setCurrentObject(metadata);
            me->setCurrentMediaSelectionOptions(options);
            me->updateState();
        });
}

void VNKVideoPlaybackEngine::completedVASTAdPlayback(const std::vector<std::shared_ptr<VNKVASTLinearAd>>&) {
    // Only a wait for ads has a start step to run; a late or repeated call changes nothing.
    if (!waitingForAdPlayback_) return;
    if (auto step = std::exchange(adsCompleted_, nullptr)) step();
    resume();
}

uint64_t VNKVideoPlaybackEngine::controllableOptions() const {
    if (waitingForAdPlayback_) return kOptionVolume;
    auto queue = playQueue();
    const bool live = isLive();
    const bool timeshifted = live && isLiveTimeshifted();
    uint64_t options = !live || timeshifted ? kOptionsBase : kOptionsLiveEdge;
    if ((queue && queue->hasNextObject()) || waitingForPostPlayAction_ || timeshifted) options |= kOptionSkipNext;
    options |= kOptionVolume;
    if (queue && queue->canShuffle()) options |= kOptionShuffle;
    return options;
}
