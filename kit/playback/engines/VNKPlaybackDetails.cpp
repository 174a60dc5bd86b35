#include "kit/playback/engines/VNKPlaybackDetails.h"

#include "kit/model/VNKAccountModels.h"

#include <cstdio>

namespace {
constexpr int64_t kDetailsTranscodeDecision = 2;
}

std::shared_ptr<VNKPlaybackDetails> VNKPlaybackDetails::initWithPlayerContentType(std::shared_ptr<VNKPlayer> player, int64_t contentType) {
    return vn::make<VNKPlaybackDetails>(std::move(player), contentType);
}

void VNKPlaybackDetails::init() {
    if (!player_) return;
    std::weak_ptr<VNKPlaybackDetails> weak = std::static_pointer_cast<VNKPlaybackDetails>(shared_from_this());
    detailsObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayerPlaybackDetailsDidChange, player_.get(), [weak](const platform::foundation::Notification& notification) {
            auto me = weak.lock();
            if (!me) return;
            auto type = notification.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey);
            if ((type.isNil() ? 0 : type.intValue()) != me->contentType_ || me->updating_) return;
            me->updateWithCompletionHandler(nullptr);
        });
}

float VNKPlaybackDetails::transcodeSpeed() const {
    return playbackDecision() == kDetailsTranscodeDecision && transcodeSession_ ? transcodeSession_->speed : 0;
}

bool VNKPlaybackDetails::transcodeThrottled() const {
    return playbackDecision() == kDetailsTranscodeDecision && transcodeSession_ && transcodeSession_->throttled;
}

void VNKPlaybackDetails::updateWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> handler) {
    if (auto d = delegate()) d->playbackDetailsWillUpdate(*this);
    updating_ = true;
    transcodeSession_ = nullptr;
    std::weak_ptr<VNKPlaybackDetails> weak = std::static_pointer_cast<VNKPlaybackDetails>(shared_from_this());
    // The owner may ask again while a lookup is on its way: the earlier answer, however late,
    // neither ends the later update nor replaces its session with an older one.
    const uint64_t update = ++updates_;
    auto finish = [weak, handler, update](const platform::ErrorPtr& error) {
        auto me = weak.lock();
        if (me && me->updates_ == update) me->updating_ = false;
        if (handler) handler(error);
        if (me) {
            if (auto d = me->delegate()) d->playbackDetailsDidUpdate(*me);
        }
    };
    if (!player_ || playbackDecision() != kDetailsTranscodeDecision) {
        finish(nullptr);
        return;
    }
    player_->transcodeSessionWithContentTypeCompletionHandler(
        contentType_, [weak, finish, update](const std::shared_ptr<VNKTranscodeSession>& session, const platform::ErrorPtr& error) {
            if (auto me = weak.lock(); me && me->updates_ == update) me->transcodeSession_ = session;
            finish(error);
        });
}

std::string VNKPlaybackDetails::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    const auto s = size();
    auto text = [](const std::optional<std::string>& value) { return value.value_or("(null)"); };
    return std::string("<") + className() + ":" + address + " audioChannels=" + std::to_string(audioChannels()) +
           " audioCodec=" + text(audioCodec()) + " audioDecision=" + std::to_string(audioDecision()) +
           " contentType=" + std::to_string(contentType_) + " estimatedBitrate=" + std::to_string(estimatedBitrate()) + " size={" +
           std::to_string(int64_t(s.width)) + ", " + std::to_string(int64_t(s.height)) + "} videoCodec=" + text(videoCodec()) +
           " videoDecision=" + std::to_string(videoDecision()) + ">";
}
