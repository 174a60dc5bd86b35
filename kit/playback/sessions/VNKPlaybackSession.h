#pragma once
// A playback session turns one play-queue entry into what the platform player can play: it
// decides where the media comes from (the embedded server, a synced copy on it, or the item's
// server, asked for a decision with the route's playback options; cloud items move to an owned
// server that can transcode) and cuts the chosen version into session items, one per part.
// While playing it keeps the current session item in use and reports when the server forgets
// that item's transcode session.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAppSettings;
class VNKContainer;
class VNKContentSource;
class VNKMedia;
class VNKMetadata;
class VNKNetworkTask;
class VNKPlayQueueMetadata;
class VNKPlaybackOptions;
class VNKMediaSelectionOptions;
class VNKServerDevice;
class VNKServerManager;
class VNKSyncedMetadataSource;
class VNKPlaybackSession;

inline const std::string VNKPlaybackSessionErrorDomain = "VNKPlaybackSessionError";
constexpr int64_t VNKPlaybackSessionErrorNoDevice = 1;
// A synced copy's answer that holds no item.
constexpr int64_t VNKPlaybackSessionErrorNoSyncedMetadata = 2;
inline const std::string VNKPlaybackSessionPrefersSyncedContentSettingKey = "PlaybackSessionPrefersSyncedContent";

class VNKPlaybackSessionDelegate {
public:
    virtual ~VNKPlaybackSessionDelegate() = default;
    virtual void playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>& session,
                                                            const VNKPlaybackSessionItemPtr& item) = 0;
    virtual void playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>&) {}
};

// What the session asks of the server manager.
class VNKPlaybackSessionServers {
public:
    virtual ~VNKPlaybackSessionServers() = default;
    // The selected server's source, nothing without a selected server.
    virtual std::shared_ptr<VNKContentSource> selectedContentSource() const = 0;
    // The embedded server's default source.
    virtual std::shared_ptr<VNKContentSource> localContentSource() const = 0;
    // Another owned, standard server that transcodes audio and video; the block runs once, on the
    // main thread.
    virtual void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) = 0;
};

// The process's server manager in that role.
class VNKServerManagerPlaybackServers : public VNKPlaybackSessionServers {
public:
    explicit VNKServerManagerPlaybackServers(std::shared_ptr<VNKServerManager> serverManager) : serverManager_(std::move(serverManager)) {}
    std::shared_ptr<VNKContentSource> selectedContentSource() const override;
    std::shared_ptr<VNKContentSource> localContentSource() const override;
    void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) override;

private:
    std::shared_ptr<VNKServerManager> serverManager_;
};

class VNKPlaybackSession : public platform::runtime::Object, public VNKPlaybackSessionItemDelegate {
    VN_CLASS(VNKPlaybackSession, Object)

    using PopulateCompletion = std::function<void(const std::shared_ptr<VNKNetworkTask>& task, const platform::ErrorPtr& error)>;
    // Whether a setting of the app is on.
    using SettingReader = std::function<bool(const std::string& key)>;

    static std::shared_ptr<VNKPlaybackSession> initWithMetadata(
        std::shared_ptr<VNKPlayQueueMetadata> metadata, std::shared_ptr<VNKContainer> container,
        std::shared_ptr<VNKPlaybackSessionServers> serverManager, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
        std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions, double startOffset, SettingReader appSettings,
        std::shared_ptr<VNKSyncedMetadataSource> syncEngine, std::string preferSyncedContentSettingKey,
        VNKUUIDSource uuidSource = VNKDefaultUUIDSource());
    VNKPlaybackSession() = default;
    ~VNKPlaybackSession() override;

    const std::shared_ptr<VNKPlayQueueMetadata>& metadata() const { return metadata_; }
    void setMetadata(std::shared_ptr<VNKPlayQueueMetadata> metadata) { metadata_ = std::move(metadata); }
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    void setContainer(std::shared_ptr<VNKContainer> container) { container_ = std::move(container); }
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions() const { return playbackOptions_; }
    const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions() const { return mediaSelectionOptions_; }
    double startOffset() const { return startOffset_; }
    const std::string& preferSyncedContentSettingKey() const { return preferSyncedContentSettingKey_; }

    // The stored source once population set it, else the item's playback source.
    std::shared_ptr<VNKContentSource> contentSource() const;
    const std::shared_ptr<VNKMedia>& media() const { return media_; }
    // Rebuilds the items (observers of "items" hear of it).
    void setMedia(std::shared_ptr<VNKMedia> media);
    // Nothing until populated.
    const std::optional<std::vector<VNKPlaybackSessionItemPtr>>& items() const { return items_; }
    const VNKPlaybackSessionItemPtr& currentItem() const { return currentItem_; }
    void setCurrentItem(const VNKPlaybackSessionItemPtr& item) { setCurrentItemWithItemUsageEndedHandler(item, nullptr); }
    // Ends the old item's use (the handler runs once its transcode session is stopped), then
    // begins the new one's.
    void setCurrentItemWithItemUsageEndedHandler(const VNKPlaybackSessionItemPtr& item, std::function<void()> handler);
    std::shared_ptr<VNKPlaybackSessionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackSessionDelegate> delegate) { delegate_ = std::move(delegate); }

    int64_t contentType() const;
    std::shared_ptr<VNKServerDevice> server() const;
    bool isEligibleForTranscoding() const;
    bool supportsDecision() const;
    bool supportsTranscoding() const;
    std::shared_ptr<VNKMedia> originalMedia() const;
    bool willUseSyncedContent() const;

    // Chooses the source and version, asks for a decision where one applies, and fills media,
    // contentSource and items; the handler runs exactly once. A predefined decision replaces the
    // request of the decision step and is ignored on every other road.
    void populateItemsWithPredefinedDecisionContainerCompletionHandler(const std::shared_ptr<VNKContainer>& decision,
                                                                       PopulateCompletion completion);
    void invalidate();
    VNKPlaybackSessionItemPtr itemForOffset(double offset) const;
    std::vector<VNKStreamPtr> availableStreamsWithType(VNKStreamType type) const;
    VNKStreamPtr selectedStreamWithType(VNKStreamType type) const;
    // Audio or subtitle streams only; identifier 0 is no stream (subtitles off). The server is
    // asked only for a real change; the delegate hears of it before the handler runs. The items
    // are not rebuilt.
    void selectStreamWithIDTypeCompletionHandler(int64_t streamID, VNKStreamType type, std::function<void()> completion);

    // VNKPlaybackSessionItemDelegate
    void playbackSessionItemDidExpire(const VNKPlaybackSessionItemPtr& item) override;

    // The query of the decision request for the step's source and server.
    platform::foundation::Dictionary decisionParameters(const std::shared_ptr<VNKServerDevice>& server);

private:
    std::shared_ptr<VNKPlaybackSession> self() { return std::static_pointer_cast<VNKPlaybackSession>(shared_from_this()); }
    void rebuildItemsMarkingDirectPlay(bool markDirectPlay);
    void populateFromLocalServer(const std::shared_ptr<VNKServerDevice>& device, PopulateCompletion completion);
    void populateFromSyncedCopy(const std::string& key, PopulateCompletion completion);
    void settleCloudSourceThenDecide(const std::shared_ptr<VNKContainer>& decision, PopulateCompletion completion);
    void runDecisionStep(const std::shared_ptr<VNKContainer>& decision, PopulateCompletion completion);
    // The version the options pick by index when the item has it, else the first.
    std::shared_ptr<VNKMedia> chosenMedia() const;
    void playDirectly(const std::shared_ptr<VNKContentSource>& source, PopulateCompletion completion);
    void handleDecisionReply(const std::shared_ptr<VNKContentSource>& source, const std::shared_ptr<VNKNetworkTask>& task,
                             const std::shared_ptr<VNKContainer>& reply, const platform::ErrorPtr& error, PopulateCompletion completion);
    void setPlaybackContentSourceOfItem(const std::shared_ptr<VNKContentSource>& source);
    // True, after telling the caller it was cancelled, when a newer population or invalidate came
    // after the one numbered population.
    bool wasOvertaken(uint64_t population, const std::shared_ptr<VNKNetworkTask>& task, const PopulateCompletion& completion);
    // Brings the later files' chosen streams up to what the server now holds, then runs `then`.
    void rereadStreamSelectionThen(std::function<void()> then);

    std::shared_ptr<VNKPlayQueueMetadata> metadata_;
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKPlaybackSessionServers> serverManager_;
    SettingReader appSettings_;
    std::shared_ptr<VNKSyncedMetadataSource> syncEngine_;
    std::shared_ptr<VNKPlaybackOptions> playbackOptions_;
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions_;
    double startOffset_ = 0;
    std::string preferSyncedContentSettingKey_;
    VNKUUIDSource uuidSource_;
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKMedia> media_;
    std::optional<std::vector<VNKPlaybackSessionItemPtr>> items_;
    VNKPlaybackSessionItemPtr currentItem_;
    std::weak_ptr<VNKPlaybackSessionDelegate> delegate_;
    // Raised by every population that starts work and by invalidate.
    uint64_t population_ = 0;
    // Built from the item's own media, as the embedded server lists it, with no decision asked.
    bool playsWithoutDecision_ = false;
    // The reads of the streams after each track chosen: only a read newer than the one taken says
    // what the server holds chosen now.
    VNKAnswerOrder streamReads_;
};

using VNKPlaybackSessionPtr = std::shared_ptr<VNKPlaybackSession>;
