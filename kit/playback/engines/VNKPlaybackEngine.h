#pragma once
// The base of the engines that play one content type on this device. It keeps what every engine
// shares (the play queue of its type, the current item, the session, the state), turns what a
// subclass reports into delegate calls and engine notifications with start and stop paired,
// moves between queue items, restarts on new playback options and acts on the servers' replies
// to timeline reports. Everything that touches the platform's players is the subclasses'.

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKPlaybackServices.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAppContext;
class VNKContentController;
class VNKPlayQueue;
class VNKPlaybackEngine;
class VNKVASTLinearAd;
class VNKPostPlayController;

inline const std::string VNKPlaybackEngineDidStartPlaying = "VNKPlaybackEngineDidStartPlaying";
inline const std::string VNKPlaybackEngineDidStopPlaying = "VNKPlaybackEngineDidStopPlaying";
inline const std::string VNKPlaybackEngineDidReceiveError = "VNKPlaybackEngineDidReceiveError";
inline const std::string VNKPlaybackEngineDidFailToLoadMetadata = "VNKPlaybackEngineDidFailToLoadMetadata";
inline const std::string VNKPlaybackEngineStateDidChange = "VNKPlaybackEngineStateDidChange";
inline const std::string VNKPlaybackEngineDidRestartPlayback = "VNKPlaybackEngineDidRestartPlayback";
constexpr int64_t VNKPlaybackEngineErrorConnectionLost = 1;
constexpr int64_t VNKPlaybackEngineErrorTerminated = 3;

// What an engine needs of the local player that owns it.
class VNKEngineLocalPlayer : public VNKExternalRouteSource {
public:
    // Null for a type the player keeps no queue of.
    virtual std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const = 0;
    // A new play request is on its way: every stop is a skip to what follows.
    virtual bool isEvaluatingPlayRequest() const = 0;
    // The engine that plays a content type; null when the player keeps none for it.
    virtual std::shared_ptr<VNKPlaybackEngine> playbackEngineWithContentType(int64_t) const { return nullptr; }
};

// A server's answer to a timeline report, as the engines read it.
class VNKServerTimelineResponse : public platform::runtime::Object {
    VN_CLASS(VNKServerTimelineResponse, Object)

    static constexpr int64_t kIgnoredTerminationCode = 2004;

    VNKServerTimelineResponse(std::shared_ptr<VNKContainer> container, std::shared_ptr<VNKPlayQueueMetadata> metadata,
                              std::shared_ptr<VNKPlayQueue> playQueue)
        : container_(std::move(container)), metadata_(std::move(metadata)), playQueue_(std::move(playQueue)) {}
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    const std::shared_ptr<VNKPlayQueueMetadata>& metadata() const { return metadata_; }
    const std::shared_ptr<VNKPlayQueue>& playQueue() const { return playQueue_; }
    bool shouldTerminate() const;
    platform::ErrorPtr terminationError() const;
    bool hasPlayDecision() const;
    std::string description() const override;

private:
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKPlayQueueMetadata> metadata_;
    std::shared_ptr<VNKPlayQueue> playQueue_;
};

// The local player's side of an engine. Every method is optional.
class VNKPlaybackEngineDelegate {
public:
    virtual ~VNKPlaybackEngineDelegate() = default;
    virtual void playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>&,
                                                               const std::shared_ptr<VNKPart>&) {}
    virtual void playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>&,
                                                              VNKPlaybackStopReason, bool) {}
    virtual void playbackEngineWillWaitForFirstFrame(VNKPlaybackEngine&) {}
    virtual void playbackEngineDidStall(VNKPlaybackEngine&) {}
    virtual void playbackEngineProgressDidChange(VNKPlaybackEngine&) {}
    virtual void playbackEngineBufferedTimeDidChange(VNKPlaybackEngine&) {}
    virtual void playbackEngineStateDidChange(VNKPlaybackEngine&) {}
    virtual void playbackEngineNeedsTimelineProbe(VNKPlaybackEngine&) {}
    virtual void playbackEngineDidUpdatePlaybackDetails(VNKPlaybackEngine&) {}
    virtual void playbackEngineDidReceiveErrorPlayingMetadata(VNKPlaybackEngine&, const platform::ErrorPtr&,
                                                              const std::shared_ptr<VNKMetadata>&) {}
    virtual void playbackEngineDidFailToLoadMetadataWithError(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>&,
                                                              const platform::ErrorPtr&) {}
    // The item's pre-roll ads are to be shown; the engine waits for completedVASTAdPlayback.
    virtual void playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlaybackEngine&, int64_t,
                                                                          const std::vector<std::shared_ptr<VNKVASTLinearAd>>&) {}

    // MARK: The end of a video item (post-play)
    // Whether to hold the finished item until the user picks what follows; no by default.
    virtual bool playbackEngineShouldWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine&,
                                                                                 const std::shared_ptr<VNKPostPlayController>&) {
        return false;
    }
    virtual void playbackEngineWillWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine&,
                                                                               const std::shared_ptr<VNKPostPlayController>&) {}
    virtual void playbackEngineWantsToPlayMetadataWithContentController(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>&,
                                                                        const std::shared_ptr<VNKContentController>&) {}
};

class VNKPlaybackEngine : public platform::runtime::Object {
    VN_CLASS(VNKPlaybackEngine, Object)

    static constexpr double kSkipPreviousRestartThreshold = 3;

    explicit VNKPlaybackEngine(std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider)
        : playbackSessionProvider_(std::move(playbackSessionProvider)) {}
    void init() override;

    // 0 here; each engine answers its own type.
    virtual int64_t contentType() const { return 0; }

    std::shared_ptr<VNKPlaybackEngineDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackEngineDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKPlaybackSessionProvider>& playbackSessionProvider() const { return playbackSessionProvider_; }
    std::shared_ptr<VNKEngineLocalPlayer> localPlayer() const { return localPlayer_.lock(); }
    void setLocalPlayer(const std::shared_ptr<VNKEngineLocalPlayer>& localPlayer);
    const std::shared_ptr<VNKPlayQueue>& playQueue() const { return playQueue_; }
    // Changes are announced to key-value observers of "currentObject".
    const std::shared_ptr<VNKPlayQueueMetadata>& currentObject() const { return currentObject_; }
    void setCurrentObject(const std::shared_ptr<VNKPlayQueueMetadata>& object);
    const std::shared_ptr<VNKContainer>& currentContainer() const { return currentContainer_; }
    const std::shared_ptr<VNKMediaSelectionOptions>& currentMediaSelectionOptions() const { return currentMediaSelectionOptions_; }
    void setCurrentMediaSelectionOptions(std::shared_ptr<VNKMediaSelectionOptions> options) {
        currentMediaSelectionOptions_ = std::move(options);
    }
    // The version the user chose for an item that extras play before (cinema trailers before a
    // film): the extras play without it, and it is kept for the first entry after them that is
    // no extra, reached at an extra's end or by a skip. Each new play request sets it anew.
    void holdMediaSelectionOptionsForEntryAfterExtras(std::shared_ptr<VNKMediaSelectionOptions> options) {
        heldMediaSelectionOptions_ = std::move(options);
    }
    const std::shared_ptr<VNKAppContext>& currentAppContext() const { return currentAppContext_; }
    void setCurrentAppContext(std::shared_ptr<VNKAppContext> context) { currentAppContext_ = std::move(context); }
    const VNKPlaybackSessionPtr& playbackSession() const { return playbackSession_; }
    std::shared_ptr<VNKPlaybackOptions> playbackOptions() const;
    VNKPlayerState state() const { return state_; }
    virtual double bufferedTime() const { return bufferedTime_; }
    bool preparedToPlay() const { return preparedToPlay_; }
    bool preparedToPlayAfterFailure() const { return preparedToPlayAfterFailure_; }
    bool playbackStarted() const { return playbackStarted_; }
    const std::shared_ptr<VNKMetadata>& lastNotifiedMetadata() const { return lastNotifiedMetadata_; }
    bool shouldHandleTimelineNotifications() const { return shouldHandleTimelineNotifications_; }
    void setShouldHandleTimelineNotifications(bool value) { shouldHandleTimelineNotifications_ = value; }

    // MARK: For subclasses to override (the base logs that it is not implemented)
    virtual void pause();
    virtual void resume();
    virtual void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler);
    virtual void seekTo(double seconds);
    virtual void seekToDate(const platform::foundation::Date& date);
    virtual double progress() const;
    virtual double duration() const;
    virtual uint64_t controllableOptions() const;
    virtual void handleTimelinePlayDecisionWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response);
    virtual VNKPlayerSize currentSize() const;
    virtual float currentEstimatedBitrate() const;
    virtual float currentFrameRate() const;
    virtual std::optional<std::string> currentAudioCodec() const;
    virtual std::optional<std::string> currentVideoCodec() const;
    virtual int64_t currentAudioChannels() const;

    // MARK: Quiet defaults
    virtual std::vector<std::shared_ptr<VNKStream>> availableStreamsWithType(int64_t) const { return {}; }
    virtual std::shared_ptr<VNKStream> selectedStreamWithType(int64_t) const { return nullptr; }
    virtual std::optional<platform::foundation::Date> currentDate() const { return std::nullopt; }
    virtual std::optional<platform::foundation::Date> earliestSeekableDate() const { return std::nullopt; }
    virtual std::optional<platform::foundation::Date> latestSeekableDate() const { return std::nullopt; }
    virtual bool usesDateBasedSeeking() const { return false; }
    virtual std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> embeddedMediaSelectionOptionsWithType(int64_t) const {
        return {};
    }
    virtual std::shared_ptr<platform::av::MediaSelectionOption> selectedEmbeddedMediaSelectionOptionWithType(int64_t) const {
        return nullptr;
    }
    virtual void selectEmbeddedMediaSelectionOptionWithType(const std::shared_ptr<platform::av::MediaSelectionOption>&, int64_t) {}
    // Video engines only. The server's stream replaces the platform player's own track choice: the
    // session asks the server for it and restarts playback; `completion` runs once it has answered
    // (at once when nothing plays).
    void selectStreamWithIDTypeCompletionHandler(int64_t streamID, int64_t streamType, std::function<void()> completion);
    virtual bool shouldSendPlaybackNotificationsFromPlaybackEngineForMetadata(VNKPlaybackEngine&,
                                                                              const std::shared_ptr<VNKMetadata>&) const {
        return true;
    }
    virtual void restartCurrentSessionWithNewPlaybackOptions() {}
    // The app's ad player has finished the ads the engine waited for.
    virtual void completedVASTAdPlayback(const std::vector<std::shared_ptr<VNKVASTLinearAd>>&) {}
    virtual void playQueueDidUpdate(const std::shared_ptr<VNKPlayQueue>&) {}
    virtual void playQueueCurrentObjectDidChange(const std::shared_ptr<VNKPlayQueue>&) {}

    // MARK: Extended by subclasses (call the base first)
    virtual void prepareToPlayMetadataWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                          const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                          const std::shared_ptr<VNKAppContext>& appContext);
    virtual void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                        const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                        const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                        const std::shared_ptr<VNKAppContext>& appContext);
    void stopWithReason(VNKPlaybackStopReason reason) { stopWithReasonItemUsageEndedHandler(reason, nullptr); }

    // MARK: Events reported by subclasses
    void didStartPlayingDecisionPart(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPart>& part) {
        didStartPlayingDecisionPartInPlaybackEngine(metadata, part, *this);
    }
    void didStopPlayingReasonContinuing(const std::shared_ptr<VNKMetadata>& metadata, VNKPlaybackStopReason reason, bool continuing) {
        didStopPlayingReasonContinuingInPlaybackEngine(metadata, reason, continuing, *this);
    }
    void didStartPlayingDecisionPartInPlaybackEngine(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPart>& part,
                                                     VNKPlaybackEngine& engine);
    void didStopPlayingReasonContinuingInPlaybackEngine(const std::shared_ptr<VNKMetadata>& metadata, VNKPlaybackStopReason reason,
                                                        bool continuing, VNKPlaybackEngine& engine);
    void willWaitForFirstFrame();
    void willWaitForPostPlayActionWithPostPlayController(const std::shared_ptr<VNKPostPlayController>& controller);
    void didStall();
    void progressDidChange();
    void bufferedTimeDidChange();
    void stateDidChange();
    void playbackDidFailWithError(const platform::ErrorPtr& error);
    void didReceiveErrorPlayingMetadata(const platform::ErrorPtr& error, const std::shared_ptr<VNKMetadata>& metadata);
    void didFailToLoadMetadataWithError(const std::shared_ptr<VNKMetadata>& metadata, const platform::ErrorPtr& error);

    // MARK: Navigation
    virtual void skipNext();
    void skipPrevious();
    void skipTo(const std::shared_ptr<VNKPlayQueueMetadata>& target);

    // MARK: Timeline replies
    virtual void handleTimelineResponse(const std::shared_ptr<VNKServerTimelineResponse>& response);
    void handleTimelineTerminationWithResponse(const std::shared_ptr<VNKServerTimelineResponse>& response);

protected:
    void setState(VNKPlayerState state) { state_ = state; }
    void setBufferedTime(double seconds) { bufferedTime_ = seconds; }
    // Announced to key-value observers of "playbackSession" (the local player follows it).
    void setPlaybackSession(VNKPlaybackSessionPtr session) {
        if (session == playbackSession_) return;
        willChangeValueForKey("playbackSession");
        playbackSession_ = std::move(session);
        didChangeValueForKey("playbackSession");
    }
    void setPreparedToPlay(bool value) { preparedToPlay_ = value; }
    // The options an entry the queue moves on to is played with: those held for it when it is the
    // first entry after the extras, else none.
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptionsForNextEntry(const std::shared_ptr<VNKPlayQueueMetadata>& entry);
    void notImplemented(const char* selector) const;
    std::string engineDescription() const;

private:
    std::shared_ptr<VNKPlaybackEngine> self() { return std::static_pointer_cast<VNKPlaybackEngine>(shared_from_this()); }
    void post(const std::string& name, platform::foundation::Dictionary userInfo = {});
    static bool isLive(const std::shared_ptr<VNKMetadata>& metadata);

    std::weak_ptr<VNKPlaybackEngineDelegate> delegate_;
    std::shared_ptr<VNKPlaybackSessionProvider> playbackSessionProvider_;
    std::weak_ptr<VNKEngineLocalPlayer> localPlayer_;
    std::shared_ptr<VNKPlayQueue> playQueue_;
    std::shared_ptr<VNKPlayQueueMetadata> currentObject_;
    std::shared_ptr<VNKContainer> currentContainer_;
    std::shared_ptr<VNKMediaSelectionOptions> currentMediaSelectionOptions_;
    std::shared_ptr<VNKMediaSelectionOptions> heldMediaSelectionOptions_;
    std::shared_ptr<VNKAppContext> currentAppContext_;
    VNKPlaybackSessionPtr playbackSession_;
    VNKPlayerState state_ = VNKPlayerState::Unknown;
    double bufferedTime_ = 0;
    bool preparedToPlay_ = false;
    bool preparedToPlayAfterFailure_ = false;
    bool playbackStarted_ = false;
    std::shared_ptr<VNKMetadata> lastNotifiedMetadata_;
    bool shouldHandleTimelineNotifications_ = false;
    platform::foundation::NotificationToken playbackOptionsObserver_;
    platform::foundation::NotificationToken playQueueDidUpdateObserver_;
    platform::foundation::NotificationToken playQueueCurrentObjectDidChangeObserver_;
};
