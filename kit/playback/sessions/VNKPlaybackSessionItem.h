#pragma once
// One playable file (part) of the version a playback session chose: how it is fetched (directly
// or through a server transcode session), the query the player's URL carries, and, for a
// transcoded part, the life of its transcode session on the server: a random session key, a
// ping every 30 seconds while the part is in use, one stop when the use ends.

#include "kit/model/VNKPart.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContainer;
class VNKContentSource;
class VNKMediaSelectionOptions;
class VNKMetadata;
class VNKPlaybackOptions;
class VNKPlaybackSession;
class VNKPlaybackSessionItem;
class VNKServerDevice;
class VNKVornConnection;

namespace platform::dispatch {
class Timer;
}

class VNKPlaybackSessionItemDelegate {
public:
    virtual ~VNKPlaybackSessionItemDelegate() = default;
    virtual void playbackSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSessionItem>& item) = 0;
};

// Where session keys come from: upper-case UUID texts. Tests replace it.
using VNKUUIDSource = std::function<std::string()>;
VNKUUIDSource VNKDefaultUUIDSource();

class VNKPlaybackSessionItem : public platform::runtime::Object {
    VN_CLASS(VNKPlaybackSessionItem, Object)

    static constexpr double kPingInterval = 30;
    static constexpr int64_t kAudioSecondsPerSegment = 7;

    static std::shared_ptr<VNKPlaybackSessionItem> initWithPartItemOffsetMediaSelectionOptionsPlaybackOptions(
        const VNKPartPtr& part, double itemOffset, std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions,
        std::shared_ptr<VNKPlaybackOptions> playbackOptions, const VNKUUIDSource& uuidSource = VNKDefaultUUIDSource());
    VNKPlaybackSessionItem(VNKPartPtr part, double itemOffset, std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions,
                           std::shared_ptr<VNKPlaybackOptions> playbackOptions);
    ~VNKPlaybackSessionItem() override;

    const VNKPartPtr& part() const { return part_; }
    double itemOffset() const { return itemOffset_; }
    int64_t index() const { return index_; }
    std::shared_ptr<VNKMetadata> metadata() const { return metadata_; }
    std::shared_ptr<VNKContainer> container() const;
    std::shared_ptr<VNKContentSource> contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions() const { return mediaSelectionOptions_; }
    const std::shared_ptr<VNKPlaybackOptions>& playbackOptions() const { return playbackOptions_; }
    // The server the part is fetched from; nothing when the source is not a server's.
    std::shared_ptr<VNKServerDevice> server() const;
    bool isTranscoded() const { return part_ && part_->decision == VNKPartDecision::Transcode; }
    const std::optional<std::string>& sessionKey() const { return sessionKey_; }
    std::optional<std::string> URLString() const;
    std::optional<std::string> localFilePath() const;
    int64_t contentType() const;

    bool itemInUse() const { return itemInUse_; }
    bool hasExpired() const { return hasExpired_; }
    bool hasPingTimer() const { return pingTimer_ != nullptr; }

    std::shared_ptr<VNKPlaybackSessionItemDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackSessionItemDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VNKPlaybackSession> session() const { return session_.lock(); }
    void setSession(std::weak_ptr<VNKPlaybackSession> session) { session_ = std::move(session); }

    // The source's transcoder path for the action (ping, stop, start).
    std::string playbackURLStringWithAction(int64_t action) const;
    // The query the player's URL carries on that connection: the transcode rows for a
    // transcoded part, then the identity headers for a URL of the connection's own server.
    platform::foundation::Dictionary playbackParametersForConnection(VNKVornConnection& connection) const;

    void beginItemUsage();
    void endItemUsage() { endItemUsageWithCompletionHandler(nullptr); }
    // The handler runs once: at once for an idle or directly played part, else when the stop
    // request has finished, whatever its outcome.
    void endItemUsageWithCompletionHandler(std::function<void()> handler);

private:
    void createPingTimer();
    void destroyPingTimer();
    void ping();
    std::shared_ptr<VNKPlaybackSessionItem> self() { return std::static_pointer_cast<VNKPlaybackSessionItem>(shared_from_this()); }

    VNKPartPtr part_;
    double itemOffset_;
    int64_t index_ = 0;
    std::shared_ptr<VNKMetadata> metadata_;
    std::weak_ptr<VNKContainer> container_;
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions_;
    std::shared_ptr<VNKPlaybackOptions> playbackOptions_;
    std::optional<std::string> sessionKey_;
    bool itemInUse_ = false;
    bool hasExpired_ = false;
    std::shared_ptr<platform::dispatch::Timer> pingTimer_;
    std::weak_ptr<VNKPlaybackSessionItemDelegate> delegate_;
    std::weak_ptr<VNKPlaybackSession> session_;
};

using VNKPlaybackSessionItemPtr = std::shared_ptr<VNKPlaybackSessionItem>;
