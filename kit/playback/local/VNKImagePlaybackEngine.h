#pragma once
// The local player's engine for photo queues. Showing a photo only moves the current item and
// the state; the short video clips of photo libraries play through a private child video engine,
// and while a clip is active every query and command goes to that child.

// The engine headers name the server class without declaring it.
#include "kit/servers/VNKServer.h"

#include "kit/playback/engines/VNKPlaybackEngine.h"

#include <memory>

class VNKImagePlaybackEngine;

// What the local player hears of an image engine beyond the engine reports: a clip's video
// starts and stops (music pauses under it).
class VNKImagePlaybackEngineDelegate : public VNKPlaybackEngineDelegate {
public:
    virtual void imagePlaybackEngineWillStartPlayingVideo(VNKImagePlaybackEngine&) {}
    virtual void imagePlaybackEngineDidStopPlayingVideo(VNKImagePlaybackEngine&) {}
};

class VNKImagePlaybackEngine : public VNKPlaybackEngine, public VNKPlaybackEngineDelegate {
public:
    VN_CLASS(VNKImagePlaybackEngine, VNKPlaybackEngine)

    static constexpr uint64_t kPhotoControllableOptions = 2244;

    VNKImagePlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider,
                           std::shared_ptr<VNKPlaybackEngine> childVideoPlaybackEngine)
        : VNKPlaybackEngine(std::move(playbackSessionProvider)), videoPlaybackEngine_(std::move(childVideoPlaybackEngine)) {}
    void init() override;

    int64_t contentType() const override { return VNKContentTypeImage; }
    const std::shared_ptr<VNKPlaybackEngine>& videoPlaybackEngine() const { return videoPlaybackEngine_; }
    bool isChildVideoPlaybackEngineActive() const;
    // The child while a clip is active, else this engine.
    VNKPlaybackEngine& activePlaybackEngine();
    const VNKPlaybackEngine& activePlaybackEngine() const;
    VNKPlayerState state() const;
    void setPhotoState(VNKPlayerState state);

    void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKAppContext>& appContext) override;
    void pause() override;
    void resume() override;
    void seekTo(double seconds) override;
    void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) override;
    double progress() const override;
    double duration() const override;
    uint64_t controllableOptions() const override;
    // The clip's picture while one plays.
    VNKPlayerSize currentSize() const override;
    float currentEstimatedBitrate() const override;
    bool shouldSendPlaybackNotificationsFromPlaybackEngineForMetadata(VNKPlaybackEngine& engine,
                                                                      const std::shared_ptr<VNKMetadata>& metadata) const override;

    // MARK: The child's reports
    void playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                       const std::shared_ptr<VNKPart>& part) override;
    void playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                      VNKPlaybackStopReason reason, bool continuing) override;
    void playbackEngineProgressDidChange(VNKPlaybackEngine&) override { progressDidChange(); }
    void playbackEngineStateDidChange(VNKPlaybackEngine&) override { stateDidChange(); }
    void playbackEngineWillWaitForFirstFrame(VNKPlaybackEngine&) override { willWaitForFirstFrame(); }
    void playbackEngineDidStall(VNKPlaybackEngine&) override { didStall(); }
    void playbackEngineBufferedTimeDidChange(VNKPlaybackEngine&) override { bufferedTimeDidChange(); }
    void playbackEngineDidUpdatePlaybackDetails(VNKPlaybackEngine&) override;
    void playbackEngineDidReceiveErrorPlayingMetadata(VNKPlaybackEngine&, const platform::ErrorPtr& error,
                                                      const std::shared_ptr<VNKMetadata>& metadata) override {
        didReceiveErrorPlayingMetadata(error, metadata);
    }
    void playbackEngineDidFailToLoadMetadataWithError(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>& metadata,
                                                      const platform::ErrorPtr& error) override {
        didFailToLoadMetadataWithError(metadata, error);
    }
    // Clips play without pre-roll ads: the child is told at once that they have been shown.
    void playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlaybackEngine& engine, int64_t contentType,
                                                                  const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) override;

private:
    std::shared_ptr<VNKImagePlaybackEngineDelegate> imageDelegate() const;
    bool currentItemIsClip() const;

    std::shared_ptr<VNKPlaybackEngine> videoPlaybackEngine_;
    VNKPlayerState photoState_ = VNKPlayerState::Unknown;
};
