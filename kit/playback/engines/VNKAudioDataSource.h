#pragma once
// Where a music track's audio comes from. The gapless audio player keeps a list of audio player
// items, each holding a data source that makes a playable platform item on request, knows where
// playback starts and about how long the track is, and says when what it made stopped being
// valid (an expired transcode session, a changed or lost server connection). The one real
// source is backed by a playback session of a media server.

#include "kit/playback/VNKPlaybackServerRouteObserver.h"
#include "kit/playback/engines/VNKAVPlayerItem.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKAudioDataSource;
class VNKAudioPlayerItem;
class VNKContainer;
class VNKServer;
class VNKSyncedMetadataSource;

class VNKAudioDataSourceDelegate {
public:
    virtual ~VNKAudioDataSourceDelegate() = default;
    virtual void audioDataSourceSessionDidExpire(VNKAudioDataSource&) {}
    virtual void audioDataSourceActiveConnectionDidChange(VNKAudioDataSource&) {}
    virtual void audioDataSourceDidLoseActiveConnection(VNKAudioDataSource&) {}
};

class VNKAudioDataSource : public platform::runtime::Object {
    VN_CLASS(VNKAudioDataSource, Object)

    using Completion = std::function<void(const VNKAVPlayerItemPtr& item, const platform::ErrorPtr& error)>;

    // The completion runs once, on the main thread, with a platform item or none.
    virtual void requestAVPlayerItemWithCompletionHandler(Completion completion) = 0;
    virtual void invalidate() = 0;
    virtual double startOffset() const = 0;
    virtual double estimatedDuration() const = 0;
    std::shared_ptr<VNKAudioDataSourceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAudioDataSourceDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<VNKAudioDataSourceDelegate> delegate_;
};
using VNKAudioDataSourcePtr = std::shared_ptr<VNKAudioDataSource>;

// Makes the data source of one playback session.
class VNKAudioDataSourceProvider {
public:
    virtual ~VNKAudioDataSourceProvider() = default;
    virtual VNKAudioDataSourcePtr audioDataSourceWithPlaybackSessionPredefinedDecisionContainerStartOffset(
        const VNKPlaybackSessionPtr& session, const std::shared_ptr<VNKContainer>& decisionContainer,
        std::optional<double> startOffset) = 0;
};

class VNKAudioPlayerItemDelegate {
public:
    virtual ~VNKAudioPlayerItemDelegate() = default;
    virtual void audioPlayerItemActiveConnectionDidChange(const std::shared_ptr<VNKAudioPlayerItem>&) {}
    virtual void audioPlayerItemDidLoseActiveConnection(const std::shared_ptr<VNKAudioPlayerItem>&) {}
    virtual void audioPlayerItemPlaybackSessionDidExpire(const std::shared_ptr<VNKAudioPlayerItem>&) {}
};

// One entry of the audio player's queue.
class VNKAudioPlayerItem : public platform::runtime::Object, public VNKAudioDataSourceDelegate {
    VN_CLASS(VNKAudioPlayerItem, Object)

    static std::shared_ptr<VNKAudioPlayerItem> itemWithQueueItemIDAudioDataSource(std::string queueItemID,
                                                                                  VNKAudioDataSourcePtr dataSource);
    VNKAudioPlayerItem(std::string queueItemID, VNKAudioDataSourcePtr dataSource)
        : queueItemID_(std::move(queueItemID)), dataSource_(std::move(dataSource)) {}
    void init() override;

    const std::string& queueItemID() const { return queueItemID_; }
    const VNKAudioDataSourcePtr& dataSource() const { return dataSource_; }
    const VNKAVPlayerItemPtr& avPlayerItem() const { return avPlayerItem_; }
    bool preparing() const { return preparing_; }
    bool prepared() const { return avPlayerItem_ != nullptr; }
    double startOffset() const { return dataSource_ ? dataSource_->startOffset() : 0; }
    double estimatedDuration() const { return dataSource_ ? dataSource_->estimatedDuration() : 0; }
    uint64_t numberOfTransientErrors() const { return numberOfTransientErrors_; }
    uint64_t numberOfPrematureSkipAttempts() const { return numberOfPrematureSkipAttempts_; }
    std::shared_ptr<VNKAudioPlayerItemDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAudioPlayerItemDelegate> delegate) { delegate_ = std::move(delegate); }

    void prepareForPlaybackWithCompletionHandler(VNKAudioDataSource::Completion completion);
    void invalidate();
    void resetNumberOfTransientErrors() { numberOfTransientErrors_ = 0; }
    void increaseNumberOfTransientErrors() { ++numberOfTransientErrors_; }
    void increaseNumberOfPrematureSkipAttempts() { ++numberOfPrematureSkipAttempts_; }

    void audioDataSourceSessionDidExpire(VNKAudioDataSource& dataSource) override;
    void audioDataSourceActiveConnectionDidChange(VNKAudioDataSource& dataSource) override;
    void audioDataSourceDidLoseActiveConnection(VNKAudioDataSource& dataSource) override;

    std::string description() const override;

private:
    std::shared_ptr<VNKAudioPlayerItem> self() { return std::static_pointer_cast<VNKAudioPlayerItem>(shared_from_this()); }

    const std::string queueItemID_;
    const VNKAudioDataSourcePtr dataSource_;
    VNKAVPlayerItemPtr avPlayerItem_;
    bool preparing_ = false;
    uint64_t preparation_ = 0;  // counts the requests; names the latest
    uint64_t numberOfTransientErrors_ = 0;
    uint64_t numberOfPrematureSkipAttempts_ = 0;
    std::weak_ptr<VNKAudioPlayerItemDelegate> delegate_;
};
using VNKAudioPlayerItemPtr = std::shared_ptr<VNKAudioPlayerItem>;

// The data source of a media server's playback session: on request the session settles its items
// (by a decision container handed in, or by asking the server), its first item becomes current
// and the platform item is made for it. It watches the session's server connection and the
// session's expiry.
class VNKVornAudioDataSource : public VNKAudioDataSource, public VNKPlaybackSessionDelegate, public VNKPlaybackServerRouteObserverDelegate {
    VN_CLASS(VNKVornAudioDataSource, VNKAudioDataSource)

    VNKVornAudioDataSource(std::shared_ptr<VNKSyncedMetadataSource> syncEngine,
                           std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider, VNKPlaybackSessionPtr playbackSession,
                           std::shared_ptr<VNKContainer> predefinedDecisionContainer, std::optional<double> startOffset);
    void init() override;
    ~VNKVornAudioDataSource() override;

    const VNKPlaybackSessionPtr& session() const { return session_; }
    const std::shared_ptr<VNKContainer>& decisionContainer() const { return decisionContainer_; }
    const std::shared_ptr<VNKAVPlayerItemProvider>& avPlayerItemProvider() const { return avPlayerItemProvider_; }
    const std::shared_ptr<VNKPlaybackServerRouteObserver>& serverRouteObserver() const { return serverRouteObserver_; }
    const std::shared_ptr<VNKSyncedMetadataSource>& syncEngine() const { return syncEngine_; }

    void requestAVPlayerItemWithCompletionHandler(Completion completion) override;
    void invalidate() override;
    double startOffset() const override { return startOffset_; }
    double estimatedDuration() const override;
    void observeChangesInActiveConnectionOfServer(const std::shared_ptr<VNKServer>& server);

    void playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>& session,
                                                    const VNKPlaybackSessionItemPtr& item) override;
    void playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>& session) override;
    void playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(
        const std::shared_ptr<VNKPlaybackServerRouteObserver>& observer, const std::shared_ptr<VNKServer>& server) override;

    std::string description() const override;

private:
    std::shared_ptr<VNKVornAudioDataSource> self() { return std::static_pointer_cast<VNKVornAudioDataSource>(shared_from_this()); }

    const VNKPlaybackSessionPtr session_;
    const std::shared_ptr<VNKContainer> decisionContainer_;
    const double startOffset_;
    const std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider_;
    const std::shared_ptr<VNKSyncedMetadataSource> syncEngine_;
    std::shared_ptr<VNKPlaybackServerRouteObserver> serverRouteObserver_;
};

// Makes server-backed data sources over a platform-item provider (the playback component
// factory in the app).
class VNKAudioDataSourceFactory : public VNKAudioDataSourceProvider {
public:
    VNKAudioDataSourceFactory(std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider,
                              std::shared_ptr<VNKSyncedMetadataSource> syncEngine)
        : avPlayerItemProvider_(std::move(avPlayerItemProvider)), syncEngine_(std::move(syncEngine)) {}
    VNKAudioDataSourcePtr audioDataSourceWithPlaybackSessionPredefinedDecisionContainerStartOffset(
        const VNKPlaybackSessionPtr& session, const std::shared_ptr<VNKContainer>& decisionContainer,
        std::optional<double> startOffset) override;

private:
    std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider_;
    std::shared_ptr<VNKSyncedMetadataSource> syncEngine_;
};
