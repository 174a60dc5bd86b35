/*
 * Follows one local player and adjusts two system resources to it: the audio session's category
 * and a background task. Both are taken as soon as the player needs them, but given up only
 * through a debouncer, whose block checks the condition again when it runs. The conditions differ:
 * a paused item keeps the playback category but not the background task. init must run before any
 * update, since it creates the debouncers that the updates use.
 */
#include "kit/playback/system/VNKPlayerBackgroundTaskManager.h"

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "platform/av/AudioSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/log/LogFacility.h"

using platform::av::AudioSession;
using platform::foundation::Application;
using platform::foundation::BackgroundTaskInvalid;

VNKPlayerBackgroundTaskManager::VNKPlayerBackgroundTaskManager(std::shared_ptr<VNKPlayer> localPlayer)
    : localPlayer_(std::move(localPlayer)) {}

void VNKPlayerBackgroundTaskManager::init() {
    Object::init();
    delayedEndDebouncer_ = VNKBlockDebouncer::create();
    delayedEndDebouncer_->setDelay(kSwitchOffDelay);
    // Each resource has its own debouncer, so that a delayed release of one does not displace that
    // of the other.
    delayedAmbientDebouncer_ = VNKBlockDebouncer::create();
    delayedAmbientDebouncer_->setDelay(kSwitchOffDelay);
    if (!localPlayer_) return;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto weak = weakSelf();
    // The two loading notifications matter besides the state: resources are taken when loading is
    // announced, before anything plays, and looked at again when it is cancelled.
    for (const auto& name : {VNKPlayerStateDidChange, VNKPlayerWillLoadContent, VNKPlayerDidCancelContentLoad}) {
        observers_.push_back(center->addObserver(name, localPlayer_.get(), [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->updatePlaybackSessionState();
        }));
    }
}

VNKPlayerBackgroundTaskManager::~VNKPlayerBackgroundTaskManager() {
    // Blocks still waiting are dropped with the manager. The pointers are null if init has not
    // run.
    if (delayedEndDebouncer_) delayedEndDebouncer_->dismissBlock();
    if (delayedAmbientDebouncer_) delayedAmbientDebouncer_->dismissBlock();
}

void VNKPlayerBackgroundTaskManager::updatePlaybackSessionState() {
    updateAudioSession();
    updateBackgroundTask();
}

void VNKPlayerBackgroundTaskManager::pause() {
    if (!localPlayer_) return;
    // Images are included because a video may be playing among the photos.
    for (int64_t type : {VNKContentTypeAudio, VNKContentTypeVideo, VNKContentTypeImage})
        localPlayer_->pauseWithContentTypeCompletionHandler(type, nullptr);
}

// MARK: Deciding

bool VNKPlayerBackgroundTaskManager::isLoadingAudioOrVideoContentWithType(int64_t contentType) const {
    // Loading counts for audio and video as such, but in the image type only when the item being
    // loaded is a video. A photo needs neither resource, and unknown metadata counts as a photo.
    if (!localPlayer_ || !localPlayer_->isLoadingContentWithType(contentType)) return false;
    if (contentType != VNKContentTypeImage) return true;
    auto loading = localPlayer_->loadingMetadataWithContentType(contentType);
    return loading && loading->contentType() == VNKContentTypeVideo;
}

bool VNKPlayerBackgroundTaskManager::photoEngineHasVideoContent() const {
    // A player of another class has no engine to ask, so the cast leads to false; its image type
    // then counts only while a video is loading.
    auto engines = std::dynamic_pointer_cast<VNKEngineLocalPlayer>(localPlayer_);
    auto engine = engines ? engines->playbackEngineWithContentType(VNKContentTypeImage) : nullptr;
    auto current = engine ? engine->currentObject() : nullptr;
    return current && current->contentType() == VNKContentTypeVideo;
}

// An engine that has never played reports the unknown state; like stopped, it holds nothing
// open, or the session would never go back to ambient after music on a device that never
// played a video.
bool VNKPlayerBackgroundTaskManager::shouldEnablePlaybackAudioSessionCategoryForContentType(int64_t contentType) const {
    if (!localPlayer_) return false;
    if (isLoadingAudioOrVideoContentWithType(contentType)) return true;
    if (contentType == VNKContentTypeImage && !photoEngineHasVideoContent()) return false;
    auto state = localPlayer_->stateWithContentType(contentType);
    // Every state but these two holds the category. Music paused for a while therefore stays in
    // the playback category, although the test for the background task below already says no.
    return state != VNKPlayerState::Stopped && state != VNKPlayerState::Unknown;
}

bool VNKPlayerBackgroundTaskManager::isLocalPlaybackSessionStartedForContentType(int64_t contentType) const {
    if (!localPlayer_) return false;
    if (isLoadingAudioOrVideoContentWithType(contentType)) return true;
    if (contentType == VNKContentTypeImage && !photoEngineHasVideoContent()) return false;
    auto state = localPlayer_->stateWithContentType(contentType);
    // Narrower than the category test: just playing and buffering count, so a pause lets the
    // background task end after the delay.
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Buffering;
}

bool VNKPlayerBackgroundTaskManager::shouldEnablePlaybackAudioSessionCategory() const {
    // One content type in need is enough, so stopping a video does not take the category away from
    // music that is paused.
    return shouldEnablePlaybackAudioSessionCategoryForContentType(VNKContentTypeAudio) ||
           shouldEnablePlaybackAudioSessionCategoryForContentType(VNKContentTypeVideo) ||
           shouldEnablePlaybackAudioSessionCategoryForContentType(VNKContentTypeImage);
}

bool VNKPlayerBackgroundTaskManager::isLocalPlaybackSessionStarted() const {
    return isLocalPlaybackSessionStartedForContentType(VNKContentTypeAudio) ||
           isLocalPlaybackSessionStartedForContentType(VNKContentTypeVideo) ||
           isLocalPlaybackSessionStartedForContentType(VNKContentTypeImage);
}

// MARK: Audio session

void VNKPlayerBackgroundTaskManager::updateAudioSession() {
    if (shouldEnablePlaybackAudioSessionCategory()) {
        // A delayed switch to ambient may still be waiting and is not cancelled here; its block
        // will find the category needed and do nothing.
        setAudioSessionWithPlayback(true);
        return;
    }
    delayedSetAudioSessionAmbientCategory();
}

void VNKPlayerBackgroundTaskManager::delayedSetAudioSessionAmbientCategory() {
    auto weak = weakSelf();
    delayedAmbientDebouncer_->callBlock([weak] {
        auto self = weak.lock();
        // The state may have changed during the delay. If one track stops and the next starts
        // loading before the block runs, the session stays in playback without a switch back and
        // forth.
        if (self && !self->shouldEnablePlaybackAudioSessionCategory()) self->setAudioSessionWithPlayback(false);
    });
}

void VNKPlayerBackgroundTaskManager::setAudioSessionWithPlayback(bool playback) {
    const auto& category = playback ? platform::av::AudioSessionCategoryPlayback : platform::av::AudioSessionCategoryAmbient;
    auto session = AudioSession::sharedInstance();
    // Every state change leads here, so an unchanged category must end the call. It also means
    // remote control events are begun or ended only along with a real change of category.
    if (session->category() == category) return;
    VN_LOG_INFO(std::string("Setting audio session to ") + (playback ? "playback" : "ambient"));
    platform::ErrorPtr error;
    if (!session->setCategory(category, &error)) {
        VN_LOG_ERROR("Error setting audio session category: " + (error ? error->description() : std::string("(null)")));
        // After a failure the remote control events stay as they were. The next update compares
        // the categories again and can retry.
        return;
    }
    auto application = Application::sharedApplication();
    if (!application) return;
    if (playback)
        application->beginReceivingRemoteControlEvents();
    else
        application->endReceivingRemoteControlEvents();
}

// MARK: Background task

void VNKPlayerBackgroundTaskManager::updateBackgroundTask() {
    // As with the category, starting does not wait, while ending goes through the delay.
    if (isLocalPlaybackSessionStarted()) {
        startBackgroundTask();
        return;
    }
    delayedEndBackgroundTask();
}

void VNKPlayerBackgroundTaskManager::delayedEndBackgroundTask() {
    auto weak = weakSelf();
    delayedEndDebouncer_->callBlock([weak] {
        auto self = weak.lock();
        // A short gap between two items does not end the task: if playback has resumed by now, the
        // task is kept.
        if (self && !self->isLocalPlaybackSessionStarted()) self->endBackgroundTask();
    });
}

void VNKPlayerBackgroundTaskManager::startBackgroundTask() {
    // One task is held at a time. Starting a second would overwrite the identifier of the first,
    // which could then no longer be ended.
    if (backgroundTaskIdentifier_ != BackgroundTaskInvalid) return;
    auto application = Application::sharedApplication();
    if (!application) return;
    VN_LOG_INFO("Starting playback background task...");
    auto weak = weakSelf();
    backgroundTaskIdentifier_ = application->beginBackgroundTaskWithNameExpirationHandler(VNKPlayerBackgroundTaskName, [weak] {
        // The handler just queues the work, so that the player and the identifier are touched on
        // the main queue.
        platform::dispatch::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            VN_LOG_INFO(
                "Playback background task is about to expire (the player is buffering?). Pause playback and let the user try again "
                "manually");
            // Pausing comes first, so that playback is halted before its background time is given
            // back. The task is then ended directly, because the system does not wait for the
            // debouncer's delay once the time has run out.
            self->pause();
            self->endBackgroundTask();
        });
    });
}

void VNKPlayerBackgroundTaskManager::endBackgroundTask() {
    if (backgroundTaskIdentifier_ == BackgroundTaskInvalid) return;
    if (auto application = Application::sharedApplication()) application->endBackgroundTask(backgroundTaskIdentifier_);
    // The reset allows a later start, and turns a second call into a no-op, such as the delayed
    // end that follows the pause on expiry.
    backgroundTaskIdentifier_ = BackgroundTaskInvalid;
    VN_LOG_INFO("Ending playback background task...");
}
