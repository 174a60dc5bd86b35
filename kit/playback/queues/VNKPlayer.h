/*
 * Declares the base class of all players with the notification names, option bits, error codes and
 * delegate interface used around it. A play request comes in with a completion, passes through an
 * evaluator or straight into a queue load, and ends in startPlayingWithPlayQueuePlayRequest, which
 * a concrete player can override. Concrete players send their news back through the report
 * methods. State is kept in maps keyed by content type, where a number per type tells a current
 * load from a replaced one. Construction takes two steps, and methods that need a shared pointer
 * to the player work only after a shared pointer owns it.
 */
#pragma once
// A device that plays: this one or another controlled from here. A player turns play requests
// into playing play queues (one queue per content type: dispatching a request by its kind,
// evaluating the rest, loading server queues), keeps a loading record per content type, posts
// the notifications every player posts, and answers one control interface addressed per content
// type, so the screens and controllers need not know which player they talk to. The operations
// a concrete player lacks log that they are not implemented and answer zero. A main-thread object.

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKPlaybackServices.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "kit/servers/VNKDevice.h"
#include "kit/servers/VNKDeviceBase.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::av {
// A forward declaration is enough because the methods below handle this type only through shared
// pointers. Code that looks inside an option must include the platform's own header.
class MediaSelectionOption;
}

// These types appear below only as pointers, references or template arguments, so the header needs
// no full definitions. VNKPlayer itself must be declared this early because VNKPlayerDelegate
// takes a VNKPlayer& before the class is defined.
class VNKAppContext;
class VNKContentSource;
class VNKLivePlayQueuePlayRequest;
class VNKMediaEncodingQuality;
class VNKMediaSelectionOptions;
class VNKMetadata;
class VNKNetworkTask;
class VNKPlayQueue;
class VNKPlayQueueGroup;
class VNKPlayQueueMetadata;
class VNKPlayQueuePlayRequest;
class VNKPlayRequest;
class VNKPlayer;
class VNKPlayerContentPlayRequest;
class VNKRestorePlayQueuePlayRequest;
class VNKServer;
class VNKStream;
class VNKTranscodeSession;
class VNKVirtualPlayQueuePlayRequest;

// The keys under which player and engine notifications carry their data.
inline const std::string VNKPlayerContentTypeUserInfoKey = "VNKPlayerContentTypeUserInfoKey";
// Each key's text equals its identifier, so a key seen in a logged dictionary can be searched for
// directly. Being inline, each one is a single object shared by the whole program, however many
// sources include this header.
inline const std::string VNKPlayerMetadataUserInfoKey = "VNKPlayerMetadataUserInfoKey";
inline const std::string VNKPlayerPartUserInfoKey = "VNKPlayerPartUserInfoKey";
inline const std::string VNKPlayerStopReasonUserInfoKey = "VNKPlayerStopReasonUserInfoKey";
inline const std::string VNKPlayerContinuingUserInfoKey = "VNKPlayerContinuingUserInfoKey";
inline const std::string VNKPlayerErrorUserInfoKey = "VNKPlayerErrorUserInfoKey";
inline const std::string VNKPlayerSeekToUserInfoKey = "VNKPlayerSeekToUserInfoKey";

// Names for postPlayerNotification, which takes the content type next to the name. A listener
// therefore has to check which type a notification concerns before it updates anything.
inline const std::string VNKPlayerWillLoadContent = "VNKPlayerWillLoadContent";
inline const std::string VNKPlayerDidCancelContentLoad = "VNKPlayerDidCancelContentLoad";
inline const std::string VNKPlayerDidStartPlaying = "VNKPlayerDidStartPlaying";
inline const std::string VNKPlayerDidStopPlaying = "VNKPlayerDidStopPlaying";
inline const std::string VNKPlayerDidSeekNotification = "VNKPlayerDidSeekNotification";
inline const std::string VNKPlayerProgressDidChange = "VNKPlayerProgressDidChange";
inline const std::string VNKPlayerBufferedTimeDidChange = "VNKPlayerBufferedTimeDidChange";
inline const std::string VNKPlayerStateDidChange = "VNKPlayerStateDidChange";
inline const std::string VNKPlayerVolumeDidChange = "VNKPlayerVolumeDidChange";
inline const std::string VNKPlayerStreamsDidChange = "VNKPlayerStreamsDidChange";
inline const std::string VNKPlayerNeedsTimelineProbe = "VNKPlayerNeedsTimelineProbe";
inline const std::string VNKPlayerPlaybackDetailsDidChange = "VNKPlayerPlaybackDetailsDidChange";
inline const std::string VNKPlayerWillWaitForFirstFrame = "VNKPlayerWillWaitForFirstFrame";
inline const std::string VNKPlayerDidStall = "VNKPlayerDidStall";
inline const std::string VNKPlayerPlaybackRequestedNotification = "VNKPlayerPlaybackRequestedNotification";

// The codes below have a meaning only within this domain. Code 1 of another domain is a different
// error, so compare domain and code together.
inline const std::string VNKPlayerErrorDomain = "VNKPlayerErrorDomain";
constexpr int64_t VNKPlayerErrorCodeGeneric = 1;
constexpr int64_t VNKPlayerErrorCodeAirPlayNotSupported = 2;

// What a player accepts for a content type.
enum VNKControllableOptions : uint64_t {
    // Each option is its own power of two, so a set is built with | and tested with &. For example
    // SeekTo, Stop and PlayPause give 256 + 2048 + 4096 = 6400; 6400 & 128 is 0, so skipping to
    // the next item is not offered, while 6400 & 256 is 256, so seeking is.
    VNKControllableOptionsVolume = 1,
    VNKControllableOptionsShuffle = 2,
    VNKControllableOptionsRepeat = 4,
    VNKControllableOptionsAudioStream = 8,
    VNKControllableOptionsVideoStream = 16,
    VNKControllableOptionsSubtitleStream = 32,
    VNKControllableOptionsSkipPrevious = 64,
    VNKControllableOptionsSkipNext = 128,
    VNKControllableOptionsSeekTo = 256,
    VNKControllableOptionsStepBack = 512,
    VNKControllableOptionsStepForward = 1024,
    VNKControllableOptionsStop = 2048,
    // The highest bit in use. All thirteen options together make 8191, and the next free value is
    // 8192; a value that is not a power of two would overlap existing options.
    VNKControllableOptionsPlayPause = 4096,
};

// The numbers are written out, so the names can be reordered without changing the value that each
// one converts to. The enum is scoped, so turning a kind into an integer needs an explicit cast.
enum class VNKPlayerKind : int64_t { Phone = 0, Tablet = 1, HTPC = 2, Cast = 3, Other = 4 };

// A default size is 0 by 0. That is also what an unset size looks like, so check for it before
// dividing to get an aspect ratio.
struct VNKPlayerSize {
    double width = 0, height = 0;
    // Compares both doubles exactly, with no tolerance: 1920 by 1080 equals 1920 by 1080 but not
    // 1920 by 1080.5. The compiler derives != from it.
    bool operator==(const VNKPlayerSize&) const = default;
};

// What a player knows of the load of one content type: the task, the item being loaded.
class VNKPlayerLoadingContentInfo : public platform::runtime::Object {
    VN_CLASS(VNKPlayerLoadingContentInfo, Object)
    explicit VNKPlayerLoadingContentInfo(int64_t contentType) : contentType_(contentType) {}
    // Set in the constructor and without a setter, so a record cannot move to another content
    // type. A load of another type needs a record of its own.
    int64_t contentType() const { return contentType_; }
    const std::shared_ptr<VNKNetworkTask>& task() const { return task_; }
    // Replaces the pointer and nothing more: the earlier task gets no cancel call from here, so a
    // caller who wants it stopped must cancel it first. Null is accepted and clears the task.
    void setTask(std::shared_ptr<VNKNetworkTask> task) { task_ = std::move(task); }
    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }
    void setMetadata(std::shared_ptr<VNKMetadata> metadata) { metadata_ = std::move(metadata); }
    bool loading() const { return loading_; }
    // The flag is independent of the task and the metadata, and no setter touches the others'
    // fields. Whoever starts or ends a load has to keep the three in step; a new record starts
    // with false and null pointers.
    void setLoading(bool loading) { loading_ = loading; }

private:
    int64_t contentType_;
    std::shared_ptr<VNKNetworkTask> task_;
    std::shared_ptr<VNKMetadata> metadata_;
    bool loading_ = false;
};

// The player manager's side of a player. Every method is optional.
class VNKPlayerDelegate {
public:
    // Virtual so that a delegate can be destroyed through a pointer to this interface.
    virtual ~VNKPlayerDelegate() = default;
    // The empty bodies let a delegate implement only what it needs. They also mean that an
    // override with a slightly different signature compiles and is never called, so mark each one
    // with override.
    virtual void playerWillLoadContentWithTypeMetadata(VNKPlayer&, int64_t, const std::shared_ptr<VNKMetadata>&) {}
    virtual void playerWillStartPlayingContentWithType(VNKPlayer&, int64_t) {}
    virtual void playerDidFailToLoadPlayQueueWithErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) {}
    virtual void playerDidFailToLoadMetadataWithErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) {}
    virtual void playerDidReceivePlaybackErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) {}
    // Two unnamed integers of the same type, so the compiler accepts them in either order. The
    // method's name gives the order: repeat mode first, then content type.
    virtual void playerDidChangeRepeatModeToContentType(VNKPlayer&, int64_t, int64_t) {}
    virtual void playerDidChangeToTimelineLocation(VNKPlayer&, int64_t) {}
    // Three answers are possible: yes, no, and none from a delegate that does not implement the
    // method. Testing the optional itself only asks whether there is an answer, so a reply of
    // false would count as true; look at the value inside.
    virtual std::optional<bool> playerShouldWaitForPostPlayActionWithPostPlayController(VNKPlayer&,
                                                                                        const std::shared_ptr<platform::runtime::Object>&) {
        return std::nullopt;
    }
    virtual void playerWillWaitForPostPlayActionWithPostPlayController(VNKPlayer&, const std::shared_ptr<platform::runtime::Object>&) {}
    virtual void playerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayer&, int64_t, const platform::foundation::Array&) {}
    virtual void playerWillEvaluatePlayRequestWithEvaluator(VNKPlayer&, VNKPlayRequestEvaluator&) {}
    virtual void playerDidEvaluatePlayRequestWithEvaluatorError(VNKPlayer&, const std::shared_ptr<VNKPlayRequest>&,
                                                                VNKPlayRequestEvaluator&, const platform::ErrorPtr&) {}
    // The answer goes through the handler and is not returned, which lets the delegate reply after
    // this call has ended, for instance once a user has decided.
    virtual void playerWantsToDowngradeSecurityForServerWithResponseHandler(VNKPlayer&, const std::shared_ptr<VNKServer>&,
                                                                            std::function<void(bool)>) {}
    // Carries no handler, unlike the method above: the delegate is told and has nothing to decide.
    virtual void playerIsUnableToDowngradeSecurityForServer(VNKPlayer&, const std::shared_ptr<VNKServer>&) {}
};

// VNKDevice is the parent in the runtime class chain, as VN_CLASS states below. As a
// VNKPlayRequestEvaluatorDelegate the player also receives the start and end of each evaluation it
// is the delegate of.
class VNKPlayer : public VNKDevice, public VNKDeviceBase, public VNKPlayRequestEvaluatorDelegate {
public:
    VN_CLASS(VNKPlayer, VNKDevice)

    using PlayCompletion = std::function<void(const std::shared_ptr<VNKNetworkTask>& task, const platform::ErrorPtr& error)>;
    using Completion = std::function<void(const platform::ErrorPtr& error)>;
    using TranscodeSessionCompletion = std::function<void(const std::shared_ptr<VNKTranscodeSession>&, const platform::ErrorPtr&)>;

    // The second phase (`initPlayer`) must follow, once a shared pointer owns the player.
    VNKPlayer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
              std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
              std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory);
    ~VNKPlayer() override;

    // MARK: VNKDevice
    bool owned() const override { return deviceOwned(); }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return deviceDescriptor(); }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override;
    VNKConnectionRoute connectionRoute() const override;

    // MARK: Properties
    std::shared_ptr<VNKPlayerDelegate> delegate() const { return delegate_.lock(); }
    // Kept weakly, so something else must own the delegate. Once it is gone delegate() returns
    // null; test the result, and hold the returned pointer for the length of the call.
    void setDelegate(std::weak_ptr<VNKPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKPlayQueueGroup>& playQueueGroup() const { return playQueueGroup_; }
    // Only swaps the pointer. Nothing here stops what is playing from the earlier group or posts a
    // notification about the change.
    void setPlayQueueGroup(std::shared_ptr<VNKPlayQueueGroup> group) { playQueueGroup_ = std::move(group); }
    const std::shared_ptr<VNKPlayRequestEvaluatorFactory>& playRequestEvaluatorFactory() const { return playRequestEvaluatorFactory_; }
    // Returns a reference to the member, not a copy. A caller about to do something that may set
    // another evaluator should copy the shared pointer first, or the reference will show the new
    // evaluator or null.
    const std::shared_ptr<VNKPlayRequestEvaluator>& playRequestEvaluator() const { return playRequestEvaluator_; }
    // Cancels the previous evaluator when it is another one.
    void setPlayRequestEvaluator(std::shared_ptr<VNKPlayRequestEvaluator> evaluator);
    // Worked out from the pointer, so there is no separate flag to keep in step. It follows that
    // the evaluator must be set back to null when evaluation ends, or the player goes on reporting
    // that it evaluates.
    bool isEvaluatingPlayRequest() const { return playRequestEvaluator_ != nullptr; }
    // This is the live map. A caller that loops over it must not let a load of the same player
    // remove a record meanwhile, since erasing an entry invalidates iterators to it; loop over a
    // copy in that case.
    const std::map<int64_t, std::shared_ptr<VNKPlayerLoadingContentInfo>>& loadingContentInfo() const { return loadingContentInfo_; }
    // Zero means that no capability bit is set, so a player with nothing to announce need not
    // override it.
    virtual uint64_t capabilities() const { return 0; }
    virtual std::optional<std::string> product() const;
    virtual std::optional<std::string> deviceClass() const;

    // MARK: Playing
    virtual void playWithRequestCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, PlayCompletion completion);
    // The entry points for particular request types are not virtual. A subclass changes how it
    // plays by overriding playWithRequestCompletionHandler or
    // startPlayingWithPlayQueuePlayRequest, not these.
    void playWithNewPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKPlayQueuePlayRequest>& request, PlayCompletion completion);
    void playWithVirtualPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKVirtualPlayQueuePlayRequest>& request,
                                                          PlayCompletion completion);
    void playWithLivePlayQueueRequestCompletionHandler(const std::shared_ptr<VNKLivePlayQueuePlayRequest>& request,
                                                       PlayCompletion completion);
    void playWithRestoredPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKRestorePlayQueuePlayRequest>& request,
                                                           PlayCompletion completion);
    void playWithPlayerContentRequestCompletionHandler(const std::shared_ptr<VNKPlayerContentPlayRequest>& request,
                                                       PlayCompletion completion);
    // The content type and the repeat mode are neighbouring integers of the same type, so swapping
    // them compiles without a word. Keep to the order in the method's name.
    void prepareToPlayWithPlayQueueIDContentTypeRepeatModeContentSourceAppContextCompletionHandler(
        const std::string& playQueueID, int64_t contentType, int64_t repeatMode, const std::shared_ptr<VNKContentSource>& contentSource,
        const std::shared_ptr<VNKAppContext>& appContext, PlayCompletion completion);
    // The base does nothing here, so a player with nothing to prepare can ignore it and an
    // override need not call it.
    virtual void prepareToPlayMetadataInPlayQueueWithMediaSelectionOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>&,
                                                                                     const std::shared_ptr<VNKPlayQueue>&,
                                                                                     const std::shared_ptr<VNKMediaSelectionOptions>&,
                                                                                     const std::shared_ptr<VNKAppContext>&) {}
    virtual void startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& playQueue,
                                                      const std::shared_ptr<VNKPlayRequest>& request);
    virtual std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const;

    // MARK: Loading record
    std::shared_ptr<VNKPlayerLoadingContentInfo> loadingInfoWithContentType(int64_t contentType) const;
    // The lookups in this group are const, so asking about a type without a record cannot add one.
    // Their bodies have to use find, because the map's operator[] inserts and is not available on
    // a const map.
    bool isLoadingContentWithType(int64_t contentType) const;
    std::shared_ptr<VNKMetadata> loadingMetadataWithContentType(int64_t contentType) const;
    // Opens the loading record of a type; didLoadContentWithType or cancelLoadingContentWithType
    // closes it. A path that opens a load must reach one of the two, or the type goes on looking
    // as if it were loading.
    void willLoadContentWithTypeMetadata(int64_t contentType, const std::shared_ptr<VNKMetadata>& metadata);
    void didLoadContentWithType(int64_t contentType);
    // Raises the type's number in loadGenerations_, and that is how a reply still on its way is
    // recognised as late. Other content types keep their own numbers, so their loads carry on
    // undisturbed.
    void cancelLoadingContentWithType(int64_t contentType);

    // MARK: Reports of subclasses
    void willStartPlayingContentWithType(int64_t contentType);
    // News travels upwards here: a concrete player calls these when something has happened. They
    // are not virtual, so a subclass cannot change what is reported, only when it is reported.
    void didStartPlayingWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    void didStopPlayingWithContentTypeReasonContinuing(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                       VNKPlaybackStopReason reason, bool continuing);
    // The seconds come first. A double and an int64_t convert to each other silently, so swapped
    // arguments still compile: (90.5, 2) given as (2, 90.5) would report a seek to second 2 of
    // content type 90.
    void playerDidSeekToWithContentType(double seconds, int64_t contentType);
    void progressDidChangeWithContentType(int64_t contentType);
    void bufferedTimeDidChangeWithContentType(int64_t contentType);
    void stateDidChangeWithContentType(int64_t contentType);
    void volumeDidChangeWithContentType(int64_t contentType);
    void streamsDidChangeWithContentType(int64_t contentType);
    // The only report in this group without a content type: the location belongs to the player as
    // a whole, as timelineLocation below does.
    void didChangeToTimelineLocation(int64_t location);
    void didFailToRetrievePlayQueueWithContentTypeError(int64_t contentType, const platform::ErrorPtr& error);

    // MARK: VNKPlayRequestEvaluatorDelegate
    void playRequestEvaluatorWillBeginEvaluation(VNKPlayRequestEvaluator& evaluator) override;
    // Comparing the evaluator's address with the held playRequestEvaluator_ shows whether the
    // report comes from the current evaluation or from one that has since been replaced.
    void playRequestEvaluatorDidEndEvaluationWithPlayRequestError(VNKPlayRequestEvaluator& evaluator,
                                                                  const std::shared_ptr<VNKPlayRequest>& request,
                                                                  const platform::ErrorPtr& error) override;
    // MARK: From the player connections
    void playerConnectionWantsToDowngradeSecurityForServerWithResponseHandler(const std::shared_ptr<VNKServer>& server,
                                                                              std::function<void(bool)> handler);
    void playerConnectionIsUnableToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server);

    // MARK: Control interface: transport and position
    virtual void resumeWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    virtual void pauseWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    // Cancels evaluation and loading, resets the type's queue; subclasses call it first.
    virtual void stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason reason, Completion completion);
    // Reports the seek; subclasses seek, call their block, then call this.
    virtual void seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion completion);
    // Stepping is not virtual, unlike seeking. A subclass can influence it only through the
    // virtual methods that the shared code calls.
    void stepBackWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    void stepForwardWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    virtual void skipNextWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    virtual void skipPreviousWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    virtual void skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                        Completion completion);
    virtual double durationWithContentType(int64_t contentType) const;
    virtual double progressWithContentType(int64_t contentType) const;
    // Zero reads as nothing buffered, which is the answer of a player that does not keep track of
    // it.
    virtual double bufferedTimeWithContentType(int64_t) const { return 0; }
    virtual VNKPlayerState stateWithContentType(int64_t contentType) const;
    std::shared_ptr<VNKPlayQueueMetadata> currentObjectWithContentType(int64_t contentType) const;
    // A combination of VNKControllableOptions bits, so test one option with & and never the whole
    // value with ==. It can differ between content types of one player.
    virtual uint64_t controllableOptionsWithContentType(int64_t contentType) const;
    // Takes no content type because it picks one, for callers that have none to pass to the
    // methods around it.
    int64_t bestAutomaticContentType() const;
    // Ask this before using the three dates below, whose defaults are empty optionals. A player
    // that answers true should override the dates and seekToDateWithContentType along with it;
    // reading the value of an empty optional is undefined behaviour.
    virtual bool usesDateBasedSeekingForContentType(int64_t) const { return false; }
    virtual std::optional<platform::foundation::Date> currentDateForContentType(int64_t) const { return std::nullopt; }
    virtual std::optional<platform::foundation::Date> earliestSeekableDateForContentType(int64_t) const { return std::nullopt; }
    virtual std::optional<platform::foundation::Date> latestSeekableDateForContentType(int64_t) const { return std::nullopt; }
    virtual void seekToDateWithContentType(const platform::foundation::Date& date, int64_t contentType);

    // MARK: Volume, repeat and shuffle
    virtual uint64_t volumeWithContentType(int64_t contentType) const;
    // The volume is unsigned, so lowering it below zero wraps round: 3 - 5 gives
    // 18446744073709551614, not a negative number. Compare before subtracting when turning the
    // volume down by a step.
    virtual void setVolumeWithContentType(uint64_t volume, int64_t contentType);
    // Reading is not virtual but setting is, here and for shuffle. A subclass may act differently
    // on a change, yet it cannot give its own answer when asked for the current mode.
    int64_t repeatWithContentType(int64_t contentType) const;
    virtual void setRepeatWithContentType(int64_t repeat, int64_t contentType);
    bool shuffleWithContentType(int64_t contentType) const;
    virtual void setShuffleWithContentType(bool shuffle, int64_t contentType);

    // MARK: Streams
    virtual std::vector<std::shared_ptr<VNKStream>> availableStreamsWithTypeContentType(int64_t streamType, int64_t contentType) const;
    virtual int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const;
    // Three integers of one type in a row: stream ID, stream type, content type. The compiler
    // cannot catch a mix-up, so check each call against the method's name.
    virtual void selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                        Completion completion);
    virtual void selectStreamWithTypeContentTypeCompletionHandler(const std::shared_ptr<VNKStream>& stream, int64_t streamType,
                                                                  int64_t contentType, Completion completion);
    // Tracks carried inside the media itself, as the platform's player offers them.
    virtual std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> embeddedMediaSelectionOptionsWithTypeContentType(
        int64_t streamType, int64_t contentType) const;
    virtual std::shared_ptr<platform::av::MediaSelectionOption> selectedEmbeddedMediaSelectionOptionWithTypeContentType(
        int64_t streamType, int64_t contentType) const;
    // Has no completion, unlike the stream selection above. A caller that wants to know the
    // outcome has to ask for the selected option afterwards.
    virtual void selectEmbeddedMediaSelectionOptionWithTypeContentType(const std::shared_ptr<platform::av::MediaSelectionOption>& option,
                                                                       int64_t streamType, int64_t contentType);

    // MARK: Playback settings of the current item (every concrete player overrides the getters)
    virtual int64_t audioBitrateWithContentType(int64_t contentType) const;
    // The setters can report a failure through their completion, but the getters cannot. A zero or
    // false from a base getter would look like a real setting, which is why concrete players need
    // their own.
    virtual void setAudioBitrateWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion);
    virtual int64_t audioBoostWithContentType(int64_t contentType) const;
    virtual void setAudioBoostWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion);
    virtual bool autoAdjustQualityWithContentType(int64_t contentType) const;
    // The value comes before the content type, and a bool and an integer convert to each other
    // silently. (true, 3) passed the wrong way round becomes true for content type 1.
    virtual void setAutoAdjustQualityWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion);
    virtual bool directPlayWithContentType(int64_t contentType) const;
    virtual void setDirectPlayWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion);
    virtual bool directStreamWithContentType(int64_t contentType) const;
    virtual void setDirectStreamWithContentTypeCompletionHandler(bool value, int64_t contentType, Completion completion);
    virtual int64_t subtitleSizeWithContentType(int64_t contentType) const;
    virtual void setSubtitleSizeWithContentTypeCompletionHandler(int64_t value, int64_t contentType, Completion completion);

    // MARK: Quality and decision details
    virtual bool canChangeVideoEncodingQualityWithContentType(int64_t contentType) const;
    virtual std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualitiesWithContentType(int64_t contentType) const;
    virtual std::shared_ptr<VNKMediaEncodingQuality> selectedVideoEncodingQualityWithContentType(int64_t contentType) const;
    virtual void setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                         int64_t contentType, Completion completion);
    virtual void resetVideoEncodingQualityWithContentType(int64_t contentType);
    virtual bool supportsAutomaticBitrateWithContentType(int64_t contentType) const;
    // The block holds several quality changes made together. Because the method is virtual, a
    // player can surround the block with its own work and apply the changes once instead of once
    // per setter.
    virtual void performBatchQualityChangesContentType(std::function<void()> changes, int64_t contentType);
    virtual int64_t currentPlaybackDecisionWithContentType(int64_t contentType) const;
    virtual int64_t currentVideoDecisionWithContentType(int64_t contentType) const;
    virtual int64_t currentAudioDecisionWithContentType(int64_t contentType) const;
    // The route for one content type's current playback, whereas connectionRoute above is asked of
    // the device as a whole.
    virtual VNKConnectionRoute currentConnectionRouteWithContentType(int64_t contentType) const;
    // An empty optional says that no codec is known, which is different from an empty string.
    // Check it before showing the text.
    virtual std::optional<std::string> currentVideoCodecWithContentType(int64_t contentType) const;
    virtual std::optional<std::string> currentAudioCodecWithContentType(int64_t contentType) const;
    // Current and original values come in pairs, so that a screen can show what conversion did. An
    // original of 3840 by 2160 next to a current 1920 by 1080 compares unequal and means the
    // picture was scaled down.
    virtual VNKPlayerSize currentSizeWithContentType(int64_t contentType) const;
    virtual VNKPlayerSize originalSizeWithContentType(int64_t contentType) const;
    virtual int64_t currentBitrateWithContentType(int64_t contentType) const;
    virtual int64_t originalBitrateWithContentType(int64_t contentType) const;
    virtual std::optional<std::string> currentResolutionDescriptionWithContentType(int64_t contentType) const;
    virtual std::optional<std::string> originalResolutionDescriptionWithContentType(int64_t contentType) const;
    // A float, while the bitrates above are integers. It holds whole numbers exactly only up to
    // 16777216; 20000001, for example, becomes 20000000. Compare the two with a tolerance, not
    // with ==.
    virtual float currentEstimatedBitrateWithContentType(int64_t contentType) const;
    virtual float currentFrameRateWithContentType(int64_t contentType) const;
    virtual int64_t currentAudioChannelsWithContentType(int64_t contentType) const;
    virtual std::shared_ptr<VNKServer> currentServerWithContentType(int64_t contentType) const;
    virtual std::optional<std::string> transcodeSessionKeyWithContentType(int64_t contentType) const;
    // Not virtual: players may differ in the key they return just above, but not in this call.
    void transcodeSessionWithContentTypeCompletionHandler(int64_t contentType, TranscodeSessionCompletion completion);

    // MARK: Play-queue editing (the block gets the queue's error only; a player of another device
    // also has that device reload the queue)
    virtual void addPlayQueueMetadataPlayNextContentTypeCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, bool playNext,
                                                                          int64_t contentType, Completion completion);
    // Both items have the same pointer type: first the one that moves, then the one it goes
    // behind. In a queue A, B, C, moving C after A gives A, C, B.
    virtual void movePlayQueueMetadataAfterContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                        const std::shared_ptr<VNKPlayQueueMetadata>& after,
                                                                        int64_t contentType, Completion completion);
    virtual void removePlayQueueMetadataContentTypeWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                         int64_t contentType, Completion completion);
    virtual void clearPlayQueueWithContentTypeCompletionHandler(int64_t contentType, Completion completion);
    virtual void refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t contentType,
                                                                    Completion completion);

    // MARK: Remote navigation
    virtual void moveUpWithCompletionHandler(Completion completion);
    // The navigation calls down to showDetailsForMetadataWithCompletionHandler have no content
    // type, because they act on the device's interface and not on one of its queues.
    virtual void moveDownWithCompletionHandler(Completion completion);
    virtual void moveLeftWithCompletionHandler(Completion completion);
    virtual void moveRightWithCompletionHandler(Completion completion);
    virtual void goBackWithCompletionHandler(Completion completion);
    virtual void goHomeWithCompletionHandler(Completion completion);
    virtual void selectWithCompletionHandler(Completion completion);
    virtual void showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, Completion completion);

    // MARK: Picture in picture and the rest
    virtual bool isPictureInPictureSupported() const;
    virtual bool isPictureInPictureActive() const;
    // Neither starting nor stopping returns a result or takes a completion. Read
    // isPictureInPictureActive to learn what came of it.
    virtual void startPictureInPicture();
    virtual void stopPictureInPicture();
    // The return leg of the delegate's playerContentTypeWillWaitForVASTAdPlaybackForAds, which
    // carries the same kind of array and a content type.
    virtual void completedVASTAdPlaybackForContentType(const platform::foundation::Array& ads, int64_t contentType);
    // The response comes as a plain runtime object, so an override must check its class before
    // using it as a particular response.
    virtual void handleTimelineResponseContentType(const std::shared_ptr<platform::runtime::Object>& response, int64_t contentType);
    virtual bool isLocalPlayer() const { return false; }
    virtual int64_t timelineLocation() const;
    virtual VNKPlayerKind playerKind() const;

protected:
    // The second construction phase: the connection manager needs the player's weak self.
    void initPlayer(const std::shared_ptr<VNKPlayer>& self, const std::shared_ptr<VNKConnectionManagerProvider>& provider);
    // Needs a shared pointer that already owns the player: in the constructor shared_from_this
    // throws std::bad_weak_ptr, which is why set-up that needs the player itself waits for
    // initPlayer. The static cast is enough because the object is known to be a VNKPlayer.
    std::shared_ptr<VNKPlayer> selfPlayer() { return std::static_pointer_cast<VNKPlayer>(shared_from_this()); }
    // Goes through selfPlayer, so it cannot be used in the constructor or the destructor either.
    // Capture this form in blocks that the player stores, directly or through something it owns; a
    // strong pointer there would form a cycle and keep the player alive.
    std::weak_ptr<VNKPlayer> weakPlayer() { return selfPlayer(); }
    // "<selector> is not implemented in <class>" at warning level.
    void notImplemented(const char* selector) const;
    // The dictionary defaults to empty, so a notification that says no more than its name and type
    // needs none.
    void postPlayerNotification(const std::string& name, int64_t contentType, platform::foundation::Dictionary userInfo = {});

private:
    // Takes the number that the load began with, along with its result. By the time a queue
    // arrives, another play may own the type's record, and without the number an old result could
    // start playing over the newer request.
    void finishPlayQueueLoad(int64_t contentType, uint64_t load, const std::shared_ptr<VNKPlayQueue>& queue,
                             const std::shared_ptr<VNKPlayRequest>& request, const std::shared_ptr<VNKNetworkTask>& task,
                             const platform::ErrorPtr& error, const PlayCompletion& completion);
    // A load of a content type ends its caller's wait even when a newer play of that type
    // replaced it: the caller hears it was cancelled, and the newer load's record stays as it is.
    uint64_t currentLoadWithContentType(int64_t contentType) const;
    // There is one slot per content type, so the previous completion has to be answered before a
    // new one takes its place, or that caller waits for ever. Move a completion out of the slot
    // before calling it: the caller may start another play of the same type, which writes to the
    // same slot.
    void awaitLoadWithContentType(int64_t contentType, const PlayCompletion& completion);
    // Compares a load's own number with the type's current one. If a load began at 7 and a second
    // play raised the number to 8, the first load's result finds 7 against 8 and counts as
    // replaced, while the second finds 8 and goes on.
    bool loadWasReplaced(int64_t contentType, uint64_t load);

    // Weak, so that a delegate which owns its player does not form a cycle with it.
    std::weak_ptr<VNKPlayerDelegate> delegate_;
    std::shared_ptr<VNKPlayQueueGroup> playQueueGroup_;
    std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory_;
    // Belongs together with evaluationCompletion_ below. Change one without the other and the
    // result of one request would be reported to the caller of another.
    std::shared_ptr<VNKPlayRequestEvaluator> playRequestEvaluator_;
    // The completion of the play whose request that evaluator evaluates.
    PlayCompletion evaluationCompletion_;
    // The records are shared, so one handed out earlier stays valid after it leaves the map,
    // though it may then describe a load that is over. Ask again by content type for the present
    // state.
    std::map<int64_t, std::shared_ptr<VNKPlayerLoadingContentInfo>> loadingContentInfo_;
    // Raised on the main thread by every cancellation of a type's load, which each new load begins with.
    std::map<int64_t, uint64_t> loadGenerations_;
    // Per type, the completion of the load under way.
    std::map<int64_t, PlayCompletion> pendingLoads_;
};

// The player's error of a code with a description and an underlying error.
platform::ErrorPtr VNKPlayerError(int64_t code, const std::optional<std::string>& description = std::nullopt,
                                  platform::ErrorPtr underlying = nullptr);
// The cancellation a play hears when a later request or a stop came before it could start.
platform::ErrorPtr VNKPlayerCancelledPlayError(const std::string& description);
