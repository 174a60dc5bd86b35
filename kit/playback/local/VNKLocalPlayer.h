/*
 * Calls from the app arrive through the player interface with a content type, which picks the
 * engine they concern, and the engines report back through the delegate methods with a reference
 * to themselves. Play requests share state across calls: a live request that has to wait compares
 * the running request count with the one it started from, so if it began at 5 and finds 6, a newer
 * request has overtaken it. A stop of the waiting request's content type also ends the wait.
 * Alongside this, the player observes each registered engine's playback session and that session's
 * current item. An engine has to be registered before calls for its content type can reach it.
 */
#pragma once
// This device as a player: the one player that plays media itself. It fills the player's
// abstract half with one playback engine per content type (video stops music and photos, music
// and a slideshow play together), refuses video over AirPlay from servers whose secure
// connection cannot be verified, holds a live request back until the running live item is let
// go, keeps one volume for every content type (the system's), pauses music under a photo
// queue's video clip, and answers the discovery advertiser's header question. One per process.

#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServiceAdvertizer.h"
#include "platform/foundation/NotificationCenter.h"

#include <map>
#include <memory>
#include <vector>

// The names alone are enough here, because this header only passes these classes around in shared
// pointers. A source file that calls into one of them has to include its full header.
class VNKAirPlayManager;
class VNKPlaybackOptions;
class VNKVideoPlaybackEngine;

// The player base carries the control interface, and the other three bases are the faces shown to
// the engines, the photo engine and the discovery advertiser. The general engine delegate is not
// named here, so its overrides further down reach the class through one of these bases.
class VNKLocalPlayer : public VNKPlayer,
                       public VNKEngineLocalPlayer,
                       public VNKImagePlaybackEngineDelegate,
                       public VNKServiceAdvertizerDelegate {
public:
    // Names the class and its parent a second time, so a change of the first base class has to be
    // made here too.
    VN_CLASS(VNKLocalPlayer, VNKPlayer)

    static std::shared_ptr<VNKLocalPlayer> create(std::shared_ptr<VNKAccountController> accountController,
                                                  std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                  VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                  std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                  std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory,
                                                  std::shared_ptr<VNKAirPlayManager> airPlayManager);
    // Unlike create, this has no parameter for the connection manager provider, so a player built
    // directly is not handed one. Use create to get a player that was given everything it asks
    // for.
    VNKLocalPlayer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                   std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                   std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory,
                   std::shared_ptr<VNKAirPlayManager> airPlayManager);

    // The app's client identifier and the device's name; a player embedded in this device.
    static VNKDeviceDescriptorPtr localPlayerDeviceDescriptor(const std::string& clientIdentifier, const std::string& deviceName);

    // Returns a reference to the member, not a copy. Copy the shared pointer if the manager has to
    // be held beyond the life of this player.
    const std::shared_ptr<VNKAirPlayManager>& airPlayManager() const { return airPlayManager_; }
    const platform::foundation::Date& updatedAt() const { return updatedAt_; }
    bool audioWasPlaying() const { return audioWasPlaying_; }
    // Changes are announced to key-value observers of "lastActiveVideoPlayingEngine".
    const std::shared_ptr<VNKPlaybackEngine>& lastActiveVideoPlayingEngine() const { return lastActiveVideoPlayingEngine_; }
    // Change the engine through this setter and not by assigning the field, or the key-value
    // observers hear nothing. The getter returns a reference to the same field, so a reference
    // kept across this call shows the new engine; copy the pointer first if the old one is still
    // needed.
    void setLastActiveVideoPlayingEngine(const std::shared_ptr<VNKPlaybackEngine>& engine);

    // MARK: Engines
    void addPlaybackEngine(const std::shared_ptr<VNKPlaybackEngine>& engine);
    // Engines are kept one per content type, so an array with a music, a video and a photo engine
    // gives three entries, while two music engines in it cannot both stay registered.
    void setPlaybackEnginesFromArray(const std::vector<std::shared_ptr<VNKPlaybackEngine>>& engines);
    // Hands out shared ownership, so an engine a caller is working with stays alive even if
    // another takes its place in the map meanwhile.
    std::shared_ptr<VNKPlaybackEngine> playbackEngineWithContentType(int64_t contentType) const override;

    // MARK: Identity
    uint64_t capabilities() const override {
        // The flags are joined bit by bit, so test for one with a bitwise and; comparing the whole
        // value with a single flag fails because three are set.
        return VNKPlayerCapabilitiesPlayback | VNKPlayerCapabilitiesPlayQueues | VNKPlayerCapabilitiesTimeline;
    }
    // An empty optional means that there is no device class to report, which is different from a
    // class that is an empty string.
    std::optional<std::string> deviceClass() const override;
    bool isLocalPlayer() const override { return true; }
    // Change this together with hash: two players that compare equal must give the same hash, or
    // hashed collections will fail to find one by the other.
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    bool externalRouteActive() const override;

    // MARK: VNKEngineLocalPlayer
    std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const override {
        // The qualified name matters. Without it the call would come back to this override and
        // recurse without end; with it, callers that know only the engine-side interface get the
        // same queue as those that hold a player.
        return VNKPlayer::playQueueWithContentType(contentType);
    }
    // Forwards to the base by qualified name for the same reason as the queue lookup above, so
    // engines and app code see one evaluation state.
    bool isEvaluatingPlayRequest() const override { return VNKPlayer::isEvaluatingPlayRequest(); }

    // MARK: Playing
    void playWithRequestCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, PlayCompletion completion) override;
    // At this point the play queue exists and comes with the request, whereas the general play
    // call receives the request alone.
    void startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& playQueue,
                                              const std::shared_ptr<VNKPlayRequest>& request) override;
    // Not an override, so it can be called only through this class; code that holds a plain player
    // pointer cannot reach it.
    void playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
        const std::shared_ptr<VNKPlayQueueMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
        const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
        const std::shared_ptr<VNKAppContext>& appContext, Completion completion);
    // Takes no completion, so the caller gets no word through this call of when the preparation
    // ends or whether it worked.
    void prepareToPlayMetadataInPlayQueueWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                             const std::shared_ptr<VNKPlayQueue>& playQueue,
                                                                             const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                             const std::shared_ptr<VNKAppContext>& appContext) override;

    // MARK: Control interface
    void pauseWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void resumeWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void skipNextWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void skipPreviousWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    // The target is an item of the play queue, not an index, and the content type says which of
    // the queues that may be running side by side is meant.
    void skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                Completion completion) override;
    // The position is in seconds. Seeking by date has its own method below, which takes no
    // completion.
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion completion) override;
    // Besides the running item, a stop concerns a live request that is still waiting. With a live
    // video request waiting, a stop for video calls it off, while a stop for music leaves it to
    // start.
    void stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason reason, Completion completion) override;
    double durationWithContentType(int64_t contentType) const override;
    double progressWithContentType(int64_t contentType) const override;
    double bufferedTimeWithContentType(int64_t contentType) const override;
    // Music and a slideshow can play together, so there is no single state for the whole player;
    // ask for each content type separately.
    VNKPlayerState stateWithContentType(int64_t contentType) const override;
    uint64_t controllableOptionsWithContentType(int64_t contentType) const override;
    bool usesDateBasedSeekingForContentType(int64_t contentType) const override;
    // This and the two range queries below return optionals, so check for a value before using the
    // date.
    std::optional<platform::foundation::Date> currentDateForContentType(int64_t contentType) const override;
    std::optional<platform::foundation::Date> earliestSeekableDateForContentType(int64_t contentType) const override;
    std::optional<platform::foundation::Date> latestSeekableDateForContentType(int64_t contentType) const override;
    void seekToDateWithContentType(const platform::foundation::Date& date, int64_t contentType) override;
    void handleTimelineResponseContentType(const std::shared_ptr<platform::runtime::Object>& response, int64_t contentType) override;
    void setRepeatWithContentType(int64_t repeat, int64_t contentType) override;
    void setShuffleWithContentType(bool shuffle, int64_t contentType) override;
    void refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t contentType,
                                                            Completion completion) override;
    void showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>&, Completion completion) override;
    // Stream ID, stream type and content type are all 64-bit integers, so the compiler accepts
    // them in the wrong order. Check the order at each call.
    void selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                Completion completion) override;
    std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> embeddedMediaSelectionOptionsWithTypeContentType(
        int64_t streamType, int64_t contentType) const override;
    std::shared_ptr<platform::av::MediaSelectionOption> selectedEmbeddedMediaSelectionOptionWithTypeContentType(
        int64_t streamType, int64_t contentType) const override;
    void selectEmbeddedMediaSelectionOptionWithTypeContentType(const std::shared_ptr<platform::av::MediaSelectionOption>& option,
                                                               int64_t streamType, int64_t contentType) override;
    int64_t currentPlaybackDecisionWithContentType(int64_t contentType) const override;
    int64_t currentVideoDecisionWithContentType(int64_t contentType) const override;
    int64_t currentAudioDecisionWithContentType(int64_t contentType) const override;
    // The decision on the current part's chosen stream of the type; without one, the part's own.
    int64_t currentStreamDecisionWithStreamTypeContentType(int64_t streamType, int64_t contentType) const;
    VNKPlayerSize currentSizeWithContentType(int64_t contentType) const override;
    float currentEstimatedBitrateWithContentType(int64_t contentType) const override;
    float currentFrameRateWithContentType(int64_t contentType) const override;
    std::optional<std::string> currentAudioCodecWithContentType(int64_t contentType) const override;
    std::optional<std::string> currentVideoCodecWithContentType(int64_t contentType) const override;
    int64_t currentAudioChannelsWithContentType(int64_t contentType) const override;
    // Video only: the video engine's bitrates, resolutions and original size.
    VNKPlayerSize originalSizeWithContentType(int64_t contentType) const override;
    // The content type stays in the signature to fit the player interface, although these figures
    // come from the video engine alone.
    int64_t currentBitrateWithContentType(int64_t contentType) const override;
    int64_t originalBitrateWithContentType(int64_t contentType) const override;
    std::optional<std::string> currentResolutionDescriptionWithContentType(int64_t contentType) const override;
    std::optional<std::string> originalResolutionDescriptionWithContentType(int64_t contentType) const override;
    std::vector<std::shared_ptr<VNKStream>> availableStreamsWithTypeContentType(int64_t streamType, int64_t contentType) const override;
    int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const override;
    std::optional<std::string> transcodeSessionKeyWithContentType(int64_t contentType) const override;
    std::shared_ptr<VNKServer> currentServerWithContentType(int64_t contentType) const override;

    // MARK: Volume (one for every content type)
    uint64_t volumeWithContentType(int64_t contentType) const override;
    // The content type does not narrow the effect: a volume set for music is the one video plays
    // at too. The value is unsigned, so passing -1 would arrive as 18446744073709551615 and not as
    // a negative number.
    void setVolumeWithContentType(uint64_t volume, int64_t contentType) override;
    void didChangeVolume();

    // MARK: Playback options
    std::shared_ptr<VNKPlaybackOptions> playbackOptionsWithContentType(int64_t contentType) const;
    VNKConnectionRoute currentConnectionRouteWithContentType(int64_t contentType) const override;
    int64_t audioBitrateWithContentType(int64_t contentType) const override;
    void setAudioBitrateWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion) override;
    bool directPlayWithContentType(int64_t contentType) const override;
    void setDirectPlayWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion) override;
    bool directStreamWithContentType(int64_t contentType) const override;
    void setDirectStreamWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion) override;
    int64_t audioBoostWithContentType(int64_t contentType) const override;
    void setAudioBoostWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion) override;
    bool autoAdjustQualityWithContentType(int64_t contentType) const override;
    void setAutoAdjustQualityWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion) override;
    int64_t subtitleSizeWithContentType(int64_t contentType) const override;
    void setSubtitleSizeWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion) override;
    // Wrap several quality setters in this one function object when they belong together, instead
    // of calling them one after another from outside.
    void performBatchQualityChangesContentType(std::function<void()> changes, int64_t contentType) override;
    // True for video alone; music and photos get false, so ask this before offering a choice of
    // encoding quality.
    bool canChangeVideoEncodingQualityWithContentType(int64_t contentType) const override { return contentType == VNKContentTypeVideo; }
    std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualitiesWithContentType(
        int64_t contentType) const override;
    std::shared_ptr<VNKMediaEncodingQuality> selectedVideoEncodingQualityWithContentType(int64_t contentType) const override;
    void setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                 int64_t contentType, Completion completion) override;
    void resetVideoEncodingQualityWithContentType(int64_t contentType) override;
    bool supportsAutomaticBitrateWithContentType(int64_t contentType) const override;

    // MARK: VNKPlaybackEngineDelegate
    void playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                       const std::shared_ptr<VNKPart>& part) override;
    void playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                      VNKPlaybackStopReason reason, bool continuing) override;
    void playbackEngineProgressDidChange(VNKPlaybackEngine& engine) override;
    void playbackEngineBufferedTimeDidChange(VNKPlaybackEngine& engine) override;
    void playbackEngineStateDidChange(VNKPlaybackEngine& engine) override;
    void playbackEngineWillWaitForFirstFrame(VNKPlaybackEngine& engine) override;
    void playbackEngineDidStall(VNKPlaybackEngine& engine) override;
    void playbackEngineNeedsTimelineProbe(VNKPlaybackEngine& engine) override;
    void playbackEngineDidUpdatePlaybackDetails(VNKPlaybackEngine& engine) override;
    void playbackEngineDidReceiveErrorPlayingMetadata(VNKPlaybackEngine& engine, const platform::ErrorPtr& error,
                                                      const std::shared_ptr<VNKMetadata>& metadata) override;
    void playbackEngineDidFailToLoadMetadataWithError(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                      const platform::ErrorPtr& error) override;
    // The engine waits from here until the ad completion method below is called. That call finds
    // the engine by content type, so it has to carry the same type as this one.
    void playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlaybackEngine& engine, int64_t contentType,
                                                                  const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) override;
    // The app's ad player has finished: the engine of that type goes on with its item.
    void completedVASTAdPlaybackForContentType(const platform::foundation::Array& ads, int64_t contentType) override;
    // The returned answer decides whether the engine waits for the user's choice, so this is a
    // question, while the method below is the notice that the wait begins.
    bool playbackEngineShouldWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine& engine,
                                                                         const std::shared_ptr<VNKPostPlayController>& controller) override;
    void playbackEngineWillWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine& engine,
                                                                       const std::shared_ptr<VNKPostPlayController>& controller) override;
    // The item the user picked after an item ended, from the list it was offered in.
    void playbackEngineWantsToPlayMetadataWithContentController(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                                const std::shared_ptr<VNKContentController>& controller) override;
    // Forms a pair with the stop notice below: music is paused around the clip, so work added to
    // one side usually needs its counterpart in the other.
    void imagePlaybackEngineWillStartPlayingVideo(VNKImagePlaybackEngine& engine) override;
    void imagePlaybackEngineDidStopPlayingVideo(VNKImagePlaybackEngine& engine) override;

    // MARK: VNKServiceAdvertizerDelegate
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer&) override;

private:
    void setUpObservations();
    void postNotificationForPlaybackEngine(const std::string& name, VNKPlaybackEngine& engine);
    // Static, so it works from the engine alone. It gives delegate methods that receive only an
    // engine reference the content type under which the rest of the player works.
    static int64_t queueContentType(const VNKPlaybackEngine& engine);
    static VNKPlayerState engineState(const VNKPlaybackEngine& engine);
    // Const, so asking changes nothing in the player. It judges the request itself, which allows
    // the refusal to come before an engine is involved.
    bool refusesAirPlayPlaybackOfRequest(const std::shared_ptr<VNKPlayRequest>& request) const;
    std::shared_ptr<VNKServer> currentItemServer(int64_t contentType) const;
    VNKPlaybackSessionPtr playbackSessionWithContentType(int64_t contentType) const;
    std::shared_ptr<VNKVideoPlaybackEngine> videoEngineForContentType(int64_t contentType) const;
    // The key is the one under which the observations are stored, so it must match the engine's
    // entry; a wrong key would tie the session to another engine's record.
    void observePlaybackSessionOfEngine(int64_t key, const std::shared_ptr<VNKPlaybackEngine>& engine);
    // A new session makes the watch on the old session's current item out of date, while the watch
    // on the engine itself still holds.
    void playbackSessionOfEngineDidChange(int64_t key, VNKPlaybackEngine& engine);

    // Members are destroyed in reverse order of declaration, so the observations and notification
    // tokens go first, then the engine map, and this manager last. Keep that in mind when moving
    // fields.
    std::shared_ptr<VNKAirPlayManager> airPlayManager_;
    // Keyed by content type and filled only with registered engines. Look entries up with find:
    // the index operator would add a null engine for an unregistered type, and does not compile in
    // the const queries.
    std::map<int64_t, std::shared_ptr<VNKPlaybackEngine>> playbackEngines_;
    std::shared_ptr<VNKPlaybackEngine> lastActiveVideoPlayingEngine_;
    platform::foundation::Date updatedAt_;
    // Starts as false, so a reader that asks before any playback is told that no audio was
    // playing.
    bool audioWasPlaying_ = false;
    // Counts the requests that reached the player, so that a live request that waited for the
    // running item to be let go knows whether a newer one came meanwhile.
    uint64_t playRequestPasses_ = 0;
    // The content type of the live request that waits for the running item to be let go: a stop
    // of that type calls it off, or the channel would start after the user stopped.
    std::optional<int64_t> waitingRequestContentType_;
    platform::foundation::NotificationToken volumeDidChangeObserver_, airPlayConnectObserver_, airPlayDisconnectObserver_;
    // Per registered engine: its session, and that session's current item.
    struct SessionObservation {
        // Two tokens are kept because the two watches live for different spans: this one lasts as
        // long as the engine is registered, the other only as long as one session.
        platform::runtime::ObservationToken engine;
        platform::runtime::ObservationToken session;
    };
    // Uses the same keys as the engine map, so replacing an engine has to renew its entry here, or
    // the player goes on following the old engine's session.
    std::map<int64_t, SessionObservation> sessionObservations_;
};
