#pragma once
// The player on another device, controlled from here like the local one: every command goes to
// the device's active companion connection, and the player's own state (play queues, current
// item, progress, repeat and shuffle) is rebuilt from what that connection reports. A main-thread
// object.

#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class VNKContainer;

// What a remote player asks of the player manager that holds it. Every method is optional.
class VNKRemotePlayerDelegate {
public:
    using ServerCompletion = std::function<void(const std::shared_ptr<VNKServer>& server)>;
    virtual ~VNKRemotePlayerDelegate() = default;
    virtual std::optional<int64_t> webServerPortForVornTimelineRequestsWithRemotePlayer(VNKDeviceBase&) { return std::nullopt; }
    virtual void remotePlayerServerForTimelineCompletionHandler(VNKDeviceBase&, const VNKRemoteTimeline&, ServerCompletion completion) {
        if (completion) completion(nullptr);
    }
    virtual void remotePlayerDidFailToConnectWithError(VNKDeviceBase&, const platform::ErrorPtr&) {}
    virtual void remotePlayerDidDisconnectWithError(VNKDeviceBase&, const platform::ErrorPtr&) {}
};

class VNKRemotePlayerUtils {
public:
    // Where the item comes from, so the player can fetch its neighbours: the queue's own path when
    // it has one, else the item's container path, but nothing for items of the cloud service.
    static std::optional<std::string> containerKeyForMetadataInPlayQueue(const std::shared_ptr<VNKMetadata>& metadata,
                                                                         const std::shared_ptr<VNKPlayQueue>& playQueue);
};

class VNKRemotePlayer : public VNKPlayer, public VNKVornPlayerConnectionDelegate {
public:
    VN_CLASS(VNKRemotePlayer, VNKPlayer)

    static std::shared_ptr<VNKRemotePlayer> create(std::shared_ptr<VNKAccountController> accountController,
                                                   const std::shared_ptr<VNKConnectionManagerProvider>& connectionManagerProvider,
                                                   VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                   std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                   std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory);
    using VNKPlayer::VNKPlayer;

    std::shared_ptr<VNKVornPlayerConnection> activePlayerConnection() const;
    // The active connection of either kind (companion or cast).
    std::shared_ptr<VNKPlayerConnection> playerConnection() const;
    std::shared_ptr<VNKRemotePlayerDelegate> remotePlayerDelegate() const { return remoteDelegate_.lock(); }
    void setRemotePlayerDelegate(std::weak_ptr<VNKRemotePlayerDelegate> delegate) { remoteDelegate_ = std::move(delegate); }

    uint64_t capabilities() const override;
    std::optional<std::string> product() const override;
    std::optional<std::string> deviceClass() const override;
    bool isPlayingAnyContentType() const;
    // The streams of the item the player plays, as the queue knows it.
    std::vector<std::shared_ptr<VNKStream>> availableStreamsWithTypeContentType(int64_t streamType, int64_t contentType) const override;

    // MARK: Forwarded to the connection
    void resumeWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void pauseWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void skipNextWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void skipPreviousWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    void skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                Completion completion) override;
    void refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t contentType,
                                                            Completion completion) override;
    void selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                Completion completion) override;
    void setAudioBitrateWithContentTypeCompletionHandler(int64_t bitrate, int64_t contentType, Completion completion) override;
    void moveUpWithCompletionHandler(Completion completion) override;
    void moveDownWithCompletionHandler(Completion completion) override;
    void moveLeftWithCompletionHandler(Completion completion) override;
    void moveRightWithCompletionHandler(Completion completion) override;
    void goBackWithCompletionHandler(Completion completion) override;
    void goHomeWithCompletionHandler(Completion completion) override;
    void selectWithCompletionHandler(Completion completion) override;
    double durationWithContentType(int64_t contentType) const override;
    double progressWithContentType(int64_t contentType) const override;
    VNKPlayerState stateWithContentType(int64_t contentType) const override;
    uint64_t volumeWithContentType(int64_t contentType) const override;
    int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const override;
    uint64_t controllableOptionsWithContentType(int64_t contentType) const override;
    int64_t audioBitrateWithContentType(int64_t) const override { return 0; }
    bool canChangeVideoEncodingQualityWithContentType(int64_t contentType) const override;
    std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualitiesWithContentType(
        int64_t contentType) const override;
    std::shared_ptr<VNKMediaEncodingQuality> selectedVideoEncodingQualityWithContentType(int64_t contentType) const override;
    int64_t timelineLocation() const override;
    // What a details view shows of a remote playback: the quality the device reports (video
    // only), the route to the server of the item it plays, and whether it is a cast receiver.
    VNKConnectionRoute currentConnectionRouteWithContentType(int64_t contentType) const override;
    int64_t currentBitrateWithContentType(int64_t contentType) const override;
    int64_t originalBitrateWithContentType(int64_t contentType) const override { return currentBitrateWithContentType(contentType); }
    std::optional<std::string> currentResolutionDescriptionWithContentType(int64_t contentType) const override;
    VNKPlayerKind playerKind() const override;

    // MARK: Commands with local effects
    void startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& playQueue,
                                              const std::shared_ptr<VNKPlayRequest>& request) override;
    void loadMetadataWithContentTypeMediaSelectionOptions(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                          const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion);
    // Whatever the reason, the remote player stops as the user asked it to.
    void stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason reason, Completion completion) override;
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion completion) override;
    void setVolumeWithContentType(uint64_t volume, int64_t contentType) override;
    void setRepeatWithContentType(int64_t repeat, int64_t contentType) override;
    void setShuffleWithContentType(bool shuffle, int64_t contentType) override;
    void showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) override;
    void setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                 int64_t contentType, Completion completion) override;
    // The base edit of the local queue; then, whatever its result, the device reloads that queue.
    // The caller hears of the edit's failure, else of how the reload went.
    void addPlayQueueMetadataPlayNextContentTypeCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, bool playNext,
                                                                  int64_t contentType, Completion completion) override;
    void movePlayQueueMetadataAfterContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                const std::shared_ptr<VNKPlayQueueMetadata>& after, int64_t contentType,
                                                                Completion completion) override;
    void removePlayQueueMetadataContentTypeWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                                 Completion completion) override;
    void clearPlayQueueWithContentTypeCompletionHandler(int64_t contentType, Completion completion) override;
    bool supportsAutomaticBitrateWithContentType(int64_t) const override { return false; }
    int64_t currentPlaybackDecisionWithContentType(int64_t) const override { return 0; }
    int64_t currentVideoDecisionWithContentType(int64_t) const override { return 0; }
    int64_t currentAudioDecisionWithContentType(int64_t) const override { return 0; }
    void performBatchQualityChangesContentType(std::function<void()> changes, int64_t) override {
        if (changes) changes();
    }

    // A made-up item for a player whose item cannot be found.
    static std::shared_ptr<VNKMetadata> artificialMetadataWithContentType(int64_t contentType);

    // MARK: VNKVornPlayerConnectionDelegate
    void playerConnectionDidBeginPlayingWithContentType(int64_t contentType) override;
    void playerConnectionStateDidChangeWithContentType(int64_t contentType) override;
    void playerConnectionMetadataDidChange(int64_t contentType, const std::shared_ptr<VNKServer>& device, const std::string& key,
                                           const std::string& containerKey) override;
    void playerConnectionCurrentObjectDidChangeWithPlayQueueItemID(int64_t contentType, const std::shared_ptr<VNKServer>& device,
                                                                   const std::string& playQueueID,
                                                                   const std::string& playQueueItemID) override;
    void playerConnectionCurrentObjectDidChangeWithMetadataKey(int64_t contentType, const std::shared_ptr<VNKServer>& device,
                                                               const std::string& playQueueID, const std::string& key) override;
    void playerConnectionPlayQueueDidChange(int64_t contentType, const std::shared_ptr<VNKServer>& device, const std::string& playQueueID,
                                            int64_t repeat, bool shuffle) override;
    void playerConnectionRepeatDidChange(int64_t repeat, int64_t contentType) override;
    void playerConnectionShuffleDidChange(bool shuffle, int64_t contentType) override;
    void playerConnectionProgressDidChangeWithContentType(int64_t contentType) override;
    void playerConnectionDidChangeToTimelineLocation(int64_t location) override;
    void playerConnectionVolumeDidChangeWithContentType(int64_t contentType) override;
    void playerConnectionStreamsDidChangeWithContentType(int64_t contentType) override;
    void playerConnectionDidFailToLoadMediaWithError(const platform::ErrorPtr& error, int64_t contentType) override;
    std::shared_ptr<VNKPlayQueue> playerConnectionPlayQueueWithContentType(int64_t contentType) override;
    void playerConnectionServerForTimeline(const VNKRemoteTimeline& timeline, ServerCompletion completion) override;
    std::optional<int64_t> webServerPortForTimelineRequests() override;
    void connectionDidDisconnectWithError(const platform::ErrorPtr& error) override;
    void playerConnectionWantsToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server,
                                                           std::function<void(int64_t answer)> responseHandler) override;
    void playerConnectionIsUnableToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server) override;

private:
    std::shared_ptr<VNKRemotePlayer> selfRemotePlayer() { return std::static_pointer_cast<VNKRemotePlayer>(shared_from_this()); }
    void fallBackToVirtualPlayQueueWithContentType(int64_t contentType, const std::shared_ptr<VNKServer>& device);
    void playVirtually(int64_t contentType, const std::shared_ptr<VNKContainer>& container, const std::shared_ptr<VNKMetadata>& item);
    // A completion for a queue edit that has the device reload the queue of `contentType`.
    Completion refreshingAfterEdit(int64_t contentType, Completion completion);

    // Counts the reports of each content type's current item: an earlier report's fetch that
    // answers after a later one's must not put back the item the player has since left.
    uint64_t nextItemReport(int64_t contentType) { return ++itemReports_[contentType]; }
    bool isLatestItemReport(int64_t contentType, uint64_t report) const;
    std::weak_ptr<VNKRemotePlayerDelegate> remoteDelegate_;
    std::map<int64_t, uint64_t> itemReports_;
};
