/*
 * Joins two one-way paths. Player commands enter through the VNKPlayerConnection overrides, each
 * with a completion for its own outcome; playback state comes back separately through the cast
 * controller's delegate callbacks, and timelineContainerForState turns it into timelines. The
 * connection owns a share of both the controller and the timeline manager, but holds the player
 * delegate weakly, and that same delegate also serves as the receiver of timeline reports. A small
 * maker class at the end creates such connections behind an interface.
 */
#pragma once
// A cast receiver as a remote player's connection: every player command becomes a command of
// the receiver's cast controller, and every state the controller reports becomes a timeline
// container for the connection's own timeline manager, whose changes reach the player. Before a
// load it settles the server's security, gathers the dictionaries the receiver fetches media
// with and, when the server cannot transcode video, names a server that can. A main-thread
// object; only the server dictionaries are built on a background scheduler (they wait for a
// token).

#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/remote/cast/VNKVornCastController.h"
#include "kit/remote/controller/VNKPlayerConnection.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"
#include "kit/servers/VNKRemotePlayer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKAccountController;
class VNKPlaybackOptionsProvider;
class VNKServerDevice;
class VNKServerManager;
class VNKTimelineContainer;

class VNKCastPlayerConnection : public VNKConnection,
                                public VNKPlayerConnection,
                                public VNKTimelineReportForwarder,
                                public VNKVornCastControllerDelegate,
                                public VNKSchedulingParticipant {
    VN_CLASS(VNKCastPlayerConnection, VNKConnection)

    using Completion = VNKPlayerConnection::Completion;
    using DictionaryCompletion = std::function<void(const std::optional<platform::foundation::Dictionary>& info)>;

    // The way to create a connection: self() relies on shared_from_this, which works only once a
    // shared_ptr owns the object, so an instance on the stack would fail there.
    static std::shared_ptr<VNKCastPlayerConnection> initWithAccountController(
        std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKServerManager> serverManager,
        std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider, std::weak_ptr<VNKConnectionDevice> device,
        VNKConnectionDescriptorPtr descriptor);
    // Nothing that needs self() can run in here, since no shared_ptr owns the object until
    // construction is over. The device comes as a weak_ptr, so code that reads it must lock it and
    // cope with it being gone.
    VNKCastPlayerConnection(std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKServerManager> serverManager,
                            std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider, std::weak_ptr<VNKConnectionDevice> device,
                            VNKConnectionDescriptorPtr descriptor);

    // This getter and the next two return references to the fields themselves. Copy the shared_ptr
    // if it has to outlive the connection or a reassignment of the field.
    const platform::cast::DevicePtr& castDevice() const { return castDevice_; }
    const std::shared_ptr<VNKVornCastController>& castController() const { return castController_; }
    const std::shared_ptr<VNKRemoteTimelineManager>& timelineManager() const override { return timelineManager_; }
    // Null when no delegate was set or when it has been destroyed, so test the result. The
    // returned pointer keeps the delegate alive while the caller uses it.
    std::shared_ptr<VNKVornPlayerConnectionDelegate> playerDelegate() const { return playerDelegate_.lock(); }
    void setPlayerDelegate(std::weak_ptr<VNKVornPlayerConnectionDelegate> delegate);
    // Goes through schedulerProperty instead of returning the field. The name is plain text that
    // the compiler does not compare with the field, so a rename has to change both.
    std::shared_ptr<VNKConcurrentScheduler> serverInfoScheduler() const {
        return schedulerProperty(serverInfoScheduler_, "serverInfoScheduler");
    }

    // MARK: Connection
    bool isSecure() const { return false; }
    // Overridden together with hash: connections that compare equal must give the same hash, or a
    // hashed collection could hold both. Change the two as a pair.
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    void becomeSelectedConnection() override;
    void resignSelectedConnection() override;
    void didDisconnectWithError(const platform::ErrorPtr& error) override;

    // MARK: VNKPlayerConnection
    std::optional<std::string> product() const override;
    // Absent for every connection of this type, not an empty text, so callers need a branch for a
    // player without a device class.
    std::optional<std::string> deviceClass() const override { return std::nullopt; }
    uint64_t capabilities() const override { return 30; }
    // Content types are bare numbers in these commands. VNKCastPlayerUtils has a receiver text
    // only for 1 (video), 2 (music) and 3 (photo) and asserts on any other number.
    void resumeWithContentType(int64_t contentType, Completion completion) override;
    void pauseWithContentType(int64_t contentType, Completion completion) override;
    void stopWithContentType(int64_t contentType, Completion completion) override;
    void skipNextWithContentType(int64_t contentType, Completion completion) override;
    void skipPreviousWithContentType(int64_t contentType, Completion completion) override;
    // The position is in seconds and may have a fraction: 90.5 is a minute and a half plus half a
    // second.
    void seekToWithContentType(double seconds, int64_t contentType, Completion completion) override;
    void skipToWithContentType(const std::string& key, int64_t contentType, Completion completion) override;
    void refreshPlayQueueWithIDContentType(const std::string& playQueueID, int64_t contentType, Completion completion) override;
    // The volume is unsigned, so a caller that computes it by subtraction must clamp at zero
    // first: 0 - 1 would arrive as 18446744073709551615.
    void setVolumeWithContentType(uint64_t volume, int64_t contentType, Completion completion) override;
    void setRepeatWithContentType(int64_t repeat, int64_t contentType, Completion completion) override;
    void setShuffleWithContentType(bool shuffle, int64_t contentType, Completion completion) override;
    void setAudioBitrateWithContentType(int64_t bitrate, int64_t contentType, Completion completion) override;
    int64_t audioBitrateWithContentType(int64_t contentType) const;
    void selectStreamWithIDTypeContentType(int64_t streamID, int64_t streamType, int64_t contentType, Completion completion) override;
    // Preparing a load takes time, so two loads can overlap. If the first (generation 1) still
    // waits for its token when a second is asked for, loadGeneration_ is already 2, and the first
    // must be dropped when its token arrives; otherwise the older choice could replace the newer
    // one on the receiver.
    void loadMetadataWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                     const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion) override;
    void pollMetadataWithContentType(int64_t contentType, MetadataCompletion completion) override;
    // The navigation commands from here to selectWithCompletionHandler all end in notImplemented,
    // which also gets the completion. The selector text only names the command and is not checked
    // against the method, so keep the two in step.
    void moveUpWithCompletionHandler(Completion completion) override { notImplemented("moveUpWithCompletionHandler:", completion); }
    void moveDownWithCompletionHandler(Completion completion) override { notImplemented("moveDownWithCompletionHandler:", completion); }
    void moveLeftWithCompletionHandler(Completion completion) override { notImplemented("moveLeftWithCompletionHandler:", completion); }
    void moveRightWithCompletionHandler(Completion completion) override { notImplemented("moveRightWithCompletionHandler:", completion); }
    void goBackWithCompletionHandler(Completion completion) override { notImplemented("goBackWithCompletionHandler:", completion); }
    void goHomeWithCompletionHandler(Completion completion) override { notImplemented("goHomeWithCompletionHandler:", completion); }
    void selectWithCompletionHandler(Completion completion) override { notImplemented("selectWithCompletionHandler:", completion); }
    void showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) override;

    // True for every content type, music and photos included, so the answer says nothing about
    // whether a quality choice suits the current media.
    bool canChangeVideoEncodingQualityWithContentType(int64_t) const override { return true; }
    void setVideoEncodingQualityWithContentType(const std::shared_ptr<VNKMediaEncodingQuality>& quality, int64_t contentType,
                                                Completion completion) override;
    std::shared_ptr<VNKMediaEncodingQuality> currentVideoEncodingQualityWithContentType(int64_t contentType) const override;
    std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualitiesWithContentTypeInServer(
        int64_t contentType, const std::shared_ptr<VNKServer>& server) const override;

    // MARK: Security and servers (completions on the main thread)
    static bool needToDowngradeSecurityForServer(const std::shared_ptr<VNKServerDevice>& server);
    // Static, like the question before it: the answer depends on the server passed in and not on
    // the state of a connection.
    static bool canDowngradeSecurityForServer(const std::shared_ptr<VNKServerDevice>& server);
    // Has to come before the server dictionary is built: for a secure but unverified connection
    // without downgrade permission, serverInfoWithContentSource asserts and leaves the token out.
    void downgradeSecurityIfNecessaryForServer(const std::shared_ptr<VNKServerDevice>& server, std::function<void()> success,
                                               std::function<void()> failure);
    // An absent dictionary is an answer of its own, distinct from failure, which has a separate
    // callback. Test the optional before reading it.
    void findOptionalPrimaryServerInfoForServer(const std::shared_ptr<VNKServerDevice>& server, DictionaryCompletion completion,
                                                std::function<void()> failure);
    // The timelines of a cast state: the other content types stopped, then the state's own.
    std::shared_ptr<VNKTimelineContainer> timelineContainerForState(const VNKVornCastState& state) const;

    // MARK: VNKVornCastControllerDelegate
    void vornCastControllerDidFailToConnectWithError(VNKVornCastController&, const platform::ErrorPtr& error) override;
    void vornCastControllerDidDisconnectWithError(VNKVornCastController&, const platform::ErrorPtr& error) override;
    // Only this error callback carries a content type: a load concerns one kind of media, a lost
    // connection concerns them all.
    void vornCastControllerDidFailToLoadMediaWithError(VNKVornCastController&, const platform::ErrorPtr& error,
                                                       int64_t contentType) override;
    // The state comes as a pointer while timelineContainerForState takes a reference, so it has to
    // be tested before it is dereferenced.
    void vornCastControllerDidUpdateWithState(VNKVornCastController&, const std::shared_ptr<VNKVornCastState>& state) override;

    // MARK: VNKRemoteTimelineManagerDelegate
    void remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) override;
    // Locks the weak delegate anew at each call, so reports follow a later setPlayerDelegate and
    // find null once the delegate is gone.
    std::shared_ptr<VNKVornPlayerConnectionDelegate> timelineReportDelegate() const override { return playerDelegate(); }

    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override;
    void init() override;

private:
    // The unchecked cast holds because the pointer comes from this very object. A job that
    // captures the result keeps the connection alive until the job is destroyed.
    std::shared_ptr<VNKCastPlayerConnection> self() { return std::static_pointer_cast<VNKCastPlayerConnection>(shared_from_this()); }
    void notImplemented(const std::string& method, const Completion& completion) const;
    // The place for calls to serverInfoWithContentSource, which blocks and asserts that it is off
    // the main thread.
    void onServerInfoScheduler(std::function<void()> job);
    // Static, so it retains no connection by itself; a job that needs one must capture it. Work
    // that touches loadGeneration_ comes back through here.
    static void onMainThread(std::function<void()> job);

    platform::cast::DevicePtr castDevice_;
    std::shared_ptr<VNKVornCastController> castController_;
    std::shared_ptr<VNKRemoteTimelineManager> timelineManager_;
    // This and the next two are shared ownership. If one of them also held this connection
    // strongly, neither would ever be freed.
    std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider_;
    std::shared_ptr<VNKConcurrentScheduler> serverInfoScheduler_;
    // Counts the loads asked for; only the newest may reach the receiver (main thread only).
    uint64_t loadGeneration_ = 0;
    std::weak_ptr<VNKVornPlayerConnectionDelegate> playerDelegate_;
};

// Makes cast connections for the device component factory.
class VNKCastPlayerComponents : public VNKCastPlayerConnectionMaker {
public:
    // Takes the same arguments as initWithAccountController but returns the base pointer, so a
    // caller with the maker interface needs no knowledge of the cast class.
    VNKConnectionPtr castPlayerConnection(std::shared_ptr<VNKAccountController> accountController,
                                          std::shared_ptr<VNKServerManager> serverManager,
                                          std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                          std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) override;
};
