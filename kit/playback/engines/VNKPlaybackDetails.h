#pragma once
// The technical facts of one player's current playback of one content type, for screens that
// show them: how it is played, codecs, bit rates, sizes, and, for a transcoded item, the
// server's transcode session (fetched on request and whenever the player reports changed
// details). Everything else is read live from the player.

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>

class VNKPlaybackDetails;
class VNKTranscodeSession;

class VNKPlaybackDetailsDelegate {
public:
    virtual ~VNKPlaybackDetailsDelegate() = default;
    virtual void playbackDetailsWillUpdate(VNKPlaybackDetails&) {}
    virtual void playbackDetailsDidUpdate(VNKPlaybackDetails&) {}
};

class VNKPlaybackDetails : public platform::runtime::Object {
    VN_CLASS(VNKPlaybackDetails, Object)

    static std::shared_ptr<VNKPlaybackDetails> initWithPlayerContentType(std::shared_ptr<VNKPlayer> player, int64_t contentType);
    VNKPlaybackDetails(std::shared_ptr<VNKPlayer> player, int64_t contentType) : player_(std::move(player)), contentType_(contentType) {}
    void init() override;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    int64_t contentType() const { return contentType_; }
    std::shared_ptr<VNKPlaybackDetailsDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackDetailsDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isUpdating() const { return updating_; }
    const std::shared_ptr<VNKTranscodeSession>& transcodeSession() const { return transcodeSession_; }

    int64_t playbackDecision() const { return player_ ? player_->currentPlaybackDecisionWithContentType(contentType_) : 0; }
    int64_t videoDecision() const { return player_ ? player_->currentVideoDecisionWithContentType(contentType_) : 0; }
    int64_t audioDecision() const { return player_ ? player_->currentAudioDecisionWithContentType(contentType_) : 0; }
    std::optional<std::string> videoCodec() const {
        return player_ ? player_->currentVideoCodecWithContentType(contentType_) : std::nullopt;
    }
    std::optional<std::string> audioCodec() const {
        return player_ ? player_->currentAudioCodecWithContentType(contentType_) : std::nullopt;
    }
    int64_t audioChannels() const { return player_ ? player_->currentAudioChannelsWithContentType(contentType_) : 0; }
    int64_t bitrate() const { return player_ ? player_->currentBitrateWithContentType(contentType_) : 0; }
    float estimatedBitrate() const { return player_ ? player_->currentEstimatedBitrateWithContentType(contentType_) : 0; }
    int64_t originalBitrate() const { return player_ ? player_->originalBitrateWithContentType(contentType_) : 0; }
    VNKPlayerSize size() const { return player_ ? player_->currentSizeWithContentType(contentType_) : VNKPlayerSize{}; }
    VNKPlayerSize originalSize() const { return player_ ? player_->originalSizeWithContentType(contentType_) : VNKPlayerSize{}; }
    std::optional<std::string> resolutionDescription() const {
        return player_ ? player_->currentResolutionDescriptionWithContentType(contentType_) : std::nullopt;
    }
    std::optional<std::string> originalResolutionDescription() const {
        return player_ ? player_->originalResolutionDescriptionWithContentType(contentType_) : std::nullopt;
    }
    VNKConnectionRoute connectionRoute() const {
        return player_ ? player_->currentConnectionRouteWithContentType(contentType_) : VNKConnectionRoute::Unknown;
    }
    float transcodeSpeed() const;
    bool transcodeThrottled() const;

    void updateWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> handler);
    std::string description() const override;

private:
    std::shared_ptr<VNKPlayer> player_;
    int64_t contentType_;
    std::weak_ptr<VNKPlaybackDetailsDelegate> delegate_;
    bool updating_ = false;
    // Counts updates: only the latest one's answer holds the session.
    uint64_t updates_ = 0;
    std::shared_ptr<VNKTranscodeSession> transcodeSession_;
    platform::foundation::NotificationToken detailsObserver_;
};
