/*
 * Replaces the questions and commands of VNKPlayer with plain public data. Code under test asks
 * through the overridden methods and gets what the fields hold, while the commands it gives end up
 * in vectors in the order they came. Notifications go the other way: the test calls one of the
 * posting methods and observers hear it with this player as the object. Writing a field directly
 * announces nothing; setState both stores and announces. The recordings are never cleared here, so
 * a test that compares in stages has to clear them itself.
 */
#pragma once
// A player whose state, times and answers the test sets, which records the commands it is given
// and the timeline answers it is handed, over a fresh play queue per content type.

#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/av/URLAsset.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/playback/queues/TestPlayerSupport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Each call makes a new queue, even for a type asked for before. Keeping one queue per type is
// left to the caller.
struct ScriptedPlayerQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

class ScriptedPlayer : public VNKPlayer {
public:
    VN_CLASS(ScriptedPlayer, VNKPlayer)
    using VNKPlayer::initPlayer;  // for makeTestPlayer
    static std::shared_ptr<ScriptedPlayer> make() { return makeTestPlayer<ScriptedPlayer, ScriptedPlayerQueues>(); }
    explicit ScriptedPlayer(std::shared_ptr<VNKPlayQueueGroup> group)
        : VNKPlayer(nullptr, testPlayerDescriptor(), nullptr, std::move(group), nullptr) {}

    // MARK: Answers the test sets
    VNKPlayerState stateWithContentType(int64_t type) const override { return answer(stateByType, type, state); }
    double progressWithContentType(int64_t type) const override { return answer(progressByType, type, progress); }
    double durationWithContentType(int64_t type) const override { return answer(durationByType, type, duration); }
    // From here on the content type is ignored, so a player used for several types gives the same
    // answer for each.
    double bufferedTimeWithContentType(int64_t) const override { return buffered; }
    int64_t currentPlaybackDecisionWithContentType(int64_t) const override { return decision; }
    uint64_t controllableOptionsWithContentType(int64_t) const override { return options; }
    std::optional<std::string> transcodeSessionKeyWithContentType(int64_t) const override { return transcodeKey; }
    bool canChangeVideoEncodingQualityWithContentType(int64_t) const override { return qualityChangeable; }
    std::vector<std::shared_ptr<VNKStream>> availableStreamsWithTypeContentType(int64_t streamType, int64_t) const override {
        // Looked up with find, since the method is const and must not add an entry. A stream type
        // nobody filled gives an empty list.
        auto found = streams.find(streamType);
        return found == streams.end() ? std::vector<std::shared_ptr<VNKStream>>{} : found->second;
    }
    int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t) const override {
        auto found = selectedStreams.find(streamType);
        // 0 stands for no selection, so a test shouldn't use it as a stream's identifier.
        return found == selectedStreams.end() ? 0 : found->second;
    }
    std::vector<platform::av::MediaSelectionOptionPtr> embeddedMediaSelectionOptionsWithTypeContentType(int64_t streamType,
                                                                                                        int64_t) const override {
        // Only stream type 3 has embedded options; other types get none, whatever the field holds.
        return streamType == embeddedType ? embeddedOptions : std::vector<platform::av::MediaSelectionOptionPtr>{};
    }
    platform::av::MediaSelectionOptionPtr selectedEmbeddedMediaSelectionOptionWithTypeContentType(int64_t streamType,
                                                                                                  int64_t) const override {
        return streamType == embeddedType ? selectedEmbedded : nullptr;
    }

    // MARK: Commands it records
    void selectEmbeddedMediaSelectionOptionWithTypeContentType(const platform::av::MediaSelectionOptionPtr& option, int64_t streamType,
                                                               int64_t type) override {
        // The choice is also stored, so the next question for the selected option returns it.
        // Other stream types are recorded but leave it unchanged, and the option isn't checked
        // against the list.
        if (streamType == embeddedType) selectedEmbedded = option;
        commands.push_back("embedded " + std::to_string(streamType) + (option ? " option" : " none") + " type " + std::to_string(type));
    }
    void setRepeatWithContentType(int64_t value, int64_t contentType) override {
        repeats.push_back(value);
        // The value is set on the queue as well, without telling a server, so whoever reads the
        // queue's repeat sees it. Without a queue it is only recorded.
        if (auto queue = playQueueWithContentType(contentType)) queue->setRepeatNotifyingServer(value, false);
    }
    // The completion is dropped without being called, as it is for direct play below. A test can
    // check the recorded command but can't wait for the handler.
    void setAudioBitrateWithContentTypeCompletionHandler(int64_t value, int64_t type, Completion) override {
        commands.push_back("bitrate " + std::to_string(value) + " type " + std::to_string(type));
    }
    void setDirectPlayWithContentTypeCompletionHandler(bool value, int64_t type, Completion) override {
        commands.push_back(std::string("directPlay ") + (value ? "on" : "off") + " type " + std::to_string(type));
    }
    void resetVideoEncodingQualityWithContentType(int64_t type) override { commands.push_back("reset type " + std::to_string(type)); }
    void performBatchQualityChangesContentType(std::function<void()> changes, int64_t type) override {
        // Recorded before the block runs, so the commands given inside it follow the batch entry.
        // The block must not be empty, as calling an empty function throws.
        commands.push_back("batch type " + std::to_string(type));
        changes();
    }
    void goBackWithCompletionHandler(Completion completion) override {
        commands.push_back("goBack");
        // Called before the method returns, with no error, so the caller sees an immediate
        // success.
        if (completion) completion(nullptr);
    }
    void handleTimelineResponseContentType(const std::shared_ptr<platform::runtime::Object>& response, int64_t) override {
        // An answer of another class is stored as null instead of being skipped, so the size still
        // counts every answer handed over.
        responses.push_back(std::dynamic_pointer_cast<VNKServerTimelineResponse>(response));
    }

    // MARK: Announcements
    // As a video player announces; `postWithContentType` for any type or none.
    void post(const std::string& name, platform::foundation::Dictionary userInfo = {}) {
        postPlayerNotification(name, VNKContentTypeVideo, std::move(userInfo));
    }
    void postAs(int64_t type, const std::string& name, platform::foundation::Dictionary userInfo = {}) {
        postPlayerNotification(name, type, std::move(userInfo));
    }
    // Without a type the user info lacks the key altogether, which lets a test check how observers
    // treat a notification that names none.
    void postWithContentType(const std::string& name, std::optional<int64_t> type) {
        platform::foundation::Dictionary userInfo;
        if (type) userInfo.setObjectForKey(platform::foundation::Value(*type), VNKPlayerContentTypeUserInfoKey);
        // The player must be owned by a shared pointer for this, as one obtained from make() is.
        platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
    }
    void setState(VNKPlayerState value) {
        // Stored before posting, so an observer that asks for the state during the notification
        // gets the new one. An entry for video in stateByType still takes precedence over it.
        state = value;
        post(VNKPlayerStateDidChange);
    }

    VNKPlayerState state = VNKPlayerState::Stopped;
    double progress = 0, duration = 0, buffered = 0;
    // What one content type answers in place of the values above, for players of several at once.
    std::map<int64_t, VNKPlayerState> stateByType;
    std::map<int64_t, double> progressByType, durationByType;
    // The controller's tests rely on this default as a direct play and set 2 for a transcoded
    // item.
    int64_t decision = 1;
    uint64_t options = 0;
    bool qualityChangeable = true;
    std::optional<std::string> transcodeKey;
    // The keys of this map and the next are stream types, not content types as in the maps above.
    std::map<int64_t, std::vector<std::shared_ptr<VNKStream>>> streams;
    std::map<int64_t, int64_t> selectedStreams;
    static constexpr int64_t embeddedType = 3;
    std::vector<platform::av::MediaSelectionOptionPtr> embeddedOptions;
    platform::av::MediaSelectionOptionPtr selectedEmbedded;
    std::vector<int64_t> repeats;
    std::vector<std::string> commands;
    std::vector<std::shared_ptr<VNKServerTimelineResponse>> responses;

private:
    template <class Value>
    static Value answer(const std::map<int64_t, Value>& byType, int64_t type, Value otherwise) {
        // An entry wins by being there, whatever its value: a progress of 0 stored for a type
        // hides a common progress of 5.
        auto found = byType.find(type);
        return found == byType.end() ? otherwise : found->second;
    }
};

}  // namespace vorn::test
