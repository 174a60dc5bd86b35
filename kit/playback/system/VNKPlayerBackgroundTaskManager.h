#pragma once
// Keeps local playback alive and audible once the app leaves the foreground, and gives the audio
// session back when playback is over. From the local player's state it decides the audio session
// category (playback while audio or video loads or has not stopped, a home video among photos
// included; ambient otherwise), with the reception of remote-control events, and a background
// task held while audio or video loads, plays or buffers. Both switch on at once and off only
// after ten seconds of staying off, so a skip or a restart never drops the session. One per
// process, on the main thread.

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <vector>

class VNKBlockDebouncer;

inline const std::string VNKPlayerBackgroundTaskName = "VNKLastPlayingStateControllerBackground";

class VNKPlayerBackgroundTaskManager : public platform::runtime::Object {
    VN_CLASS(VNKPlayerBackgroundTaskManager, Object)

    static constexpr double kSwitchOffDelay = 10.0;

    // The player's photo engine is found through its engine interface, when it offers one.
    explicit VNKPlayerBackgroundTaskManager(std::shared_ptr<VNKPlayer> localPlayer);
    void init() override;
    ~VNKPlayerBackgroundTaskManager() override;

    const std::shared_ptr<VNKPlayer>& localPlayer() const { return localPlayer_; }
    platform::foundation::BackgroundTaskIdentifier backgroundTaskIdentifier() const { return backgroundTaskIdentifier_; }
    const std::shared_ptr<VNKBlockDebouncer>& delayedEndDebouncer() const { return delayedEndDebouncer_; }
    const std::shared_ptr<VNKBlockDebouncer>& delayedAmbientDebouncer() const { return delayedAmbientDebouncer_; }

    void updatePlaybackSessionState();
    // Pauses audio, then video, then photos.
    void pause();

    bool shouldEnablePlaybackAudioSessionCategory() const;
    bool shouldEnablePlaybackAudioSessionCategoryForContentType(int64_t contentType) const;
    bool isLocalPlaybackSessionStarted() const;
    bool isLocalPlaybackSessionStartedForContentType(int64_t contentType) const;

    void updateAudioSession();
    void setAudioSessionWithPlayback(bool playback);
    void delayedSetAudioSessionAmbientCategory();
    void updateBackgroundTask();
    void startBackgroundTask();
    void endBackgroundTask();
    void delayedEndBackgroundTask();

private:
    bool isLoadingAudioOrVideoContentWithType(int64_t contentType) const;
    bool photoEngineHasVideoContent() const;
    std::weak_ptr<VNKPlayerBackgroundTaskManager> weakSelf() {
        return std::static_pointer_cast<VNKPlayerBackgroundTaskManager>(shared_from_this());
    }

    std::shared_ptr<VNKPlayer> localPlayer_;
    std::shared_ptr<VNKBlockDebouncer> delayedEndDebouncer_;
    std::shared_ptr<VNKBlockDebouncer> delayedAmbientDebouncer_;
    platform::foundation::BackgroundTaskIdentifier backgroundTaskIdentifier_ = platform::foundation::BackgroundTaskInvalid;
    std::vector<platform::foundation::NotificationToken> observers_;
};
