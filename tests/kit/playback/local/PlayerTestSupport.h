#pragma once
// Players for tests: a queue group of plain queues, an evaluator the test answers by hand, a
// player delegate that records what it is told, and a counter of player notifications by name.

#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/PlatformTestSupport.h"

#include <string>
#include <vector>

namespace vorn::test {

struct PlainQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

inline std::shared_ptr<VNKPlayQueueGroup> plainQueueGroup() {
    PlainQueues queues;
    return vn::make<VNKPlayQueueGroup>(queues);
}

// This device's player as the player manager holds it, with nothing of its own to play.
class HomePlayer : public VNKPlayer {
public:
    VN_CLASS(HomePlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    bool isLocalPlayer() const override { return true; }
    static std::shared_ptr<HomePlayer> make() {
        auto player = std::make_shared<HomePlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("local", "local", VNKDeviceKind::Player, VNKDeviceType::Standard), nullptr,
            plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }
};

// Answers when the test says so. `honoursCancel` false makes it answer even after a cancel, as
// a faulty evaluator would.
class ManualEvaluator : public platform::runtime::Object, public VNKPlayRequestEvaluator {
public:
    VN_CLASS(ManualEvaluator, Object)
    void evaluateWithCompletionHandler(Completion completion) override {
        completion_ = std::move(completion);
        if (auto d = delegate()) d->playRequestEvaluatorWillBeginEvaluation(*this);
    }
    void answer(const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error = nullptr) {
        if (isCancelled() && honoursCancel) return;
        if (auto d = delegate()) d->playRequestEvaluatorDidEndEvaluationWithPlayRequestError(*this, request, error);
        if (completion_) completion_(request, error);
    }
    bool honoursCancel = true;

private:
    Completion completion_;
};

struct RecordingPlayerDelegate : VNKPlayerDelegate {
    void playerWillLoadContentWithTypeMetadata(VNKPlayer&, int64_t type, const std::shared_ptr<VNKMetadata>&) override {
        calls.push_back("willLoad " + std::to_string(type));
    }
    void playerWillStartPlayingContentWithType(VNKPlayer&, int64_t type) override { calls.push_back("willStart " + std::to_string(type)); }
    void playerDidFailToLoadPlayQueueWithErrorContentType(VNKPlayer&, const platform::ErrorPtr& error, int64_t type) override {
        calls.push_back("failedQueue " + std::to_string(type));
        errors.push_back(error);
    }
    void playerDidFailToLoadMetadataWithErrorContentType(VNKPlayer&, const platform::ErrorPtr& error, int64_t type) override {
        calls.push_back("failedMetadata " + std::to_string(type));
        errors.push_back(error);
    }
    void playerWillEvaluatePlayRequestWithEvaluator(VNKPlayer&, VNKPlayRequestEvaluator&) override { calls.push_back("willEvaluate"); }
    void playerDidEvaluatePlayRequestWithEvaluatorError(VNKPlayer&, const std::shared_ptr<VNKPlayRequest>&, VNKPlayRequestEvaluator&,
                                                        const platform::ErrorPtr&) override {
        calls.push_back("didEvaluate");
    }
    void playerDidChangeRepeatModeToContentType(VNKPlayer&, int64_t repeat, int64_t type) override {
        calls.push_back("repeat " + std::to_string(repeat) + " " + std::to_string(type));
    }
    std::vector<std::string> calls;
    std::vector<platform::ErrorPtr> errors;
};

// Names of the player notifications posted by `object`, with their content types.
struct PlayerNotifications {
    explicit PlayerNotifications(const platform::runtime::Object* object) {
        token_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            "", object, [this](const platform::foundation::Notification& n) {
                if (!n.name.starts_with("VNKPlayer") && n.name != "VNKDeviceManagerSelectedDeviceDidChange") return;
                auto type = n.userInfo.objectForKey(VNKPlayerContentTypeUserInfoKey);
                names.push_back(n.name + (type.isNil() ? "" : " " + std::to_string(type.intValue())));
                userInfos.push_back(n.userInfo);
            });
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (auto& entry : names) n += entry == name;
        return n;
    }
    std::vector<std::string> names;
    std::vector<platform::foundation::Dictionary> userInfos;

private:
    platform::foundation::NotificationToken token_;
};

}  // namespace vorn::test
