/*
 * Records what a playback engine tells its surroundings, and what others tell an engine, as short
 * strings kept in call order, so a test can compare one vector with the sequence it expects. The
 * harness answers an engine's questions from public fields; on start and stop it also posts to the
 * default notification centre. The engine half derives from the real VNKPlaybackEngine, so the
 * play call still passes through base code, while pause, resume, stop and seek are only logged.
 * Neither class locks its vector, so calls must not overlap across threads.
 */
#pragma once
// Until the local player exists: a minimal local player for engines (its play queues, whether a
// play request is being evaluated, whether AirPlay is active; as engine delegate it records the
// calls and posts the player notifications), and an engine that records what it is told.

#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/queues/VNKPlayQueue.h"

#include <map>
#include <string>
#include <vector>

namespace vorn::test {

class EngineHarnessLocalPlayer : public platform::runtime::Object, public VNKEngineLocalPlayer, public VNKPlaybackEngineDelegate {
public:
    VN_CLASS(EngineHarnessLocalPlayer, Object)

    std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const override {
        // Looked up with find because the method is const and must not add an entry; a content
        // type with no registered queue gives null.
        auto it = queues.find(contentType);
        return it == queues.end() ? nullptr : it->second;
    }
    bool isEvaluatingPlayRequest() const override { return evaluatingPlayRequest; }
    bool externalRouteActive() const override { return externalRoute; }

    void playbackEngineDidStartPlayingWithDecisionPart(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                       const std::shared_ptr<VNKPart>&) override {
        // Recorded before posting, so an observer that reads the calls during the notification
        // already sees this entry.
        calls.push_back("start");
        postPlayer("VNKPlayerDidStartPlaying", engine, {{VNKPlayerMetadataUserInfoKey, platform::foundation::Value(metadata)}});
    }
    void playbackEngineDidStopPlayingReasonContinuing(VNKPlaybackEngine& engine, const std::shared_ptr<VNKMetadata>& metadata,
                                                      VNKPlaybackStopReason reason, bool continuing) override {
        // A stop with reason value 2 reads "stop 2 continuing" when the engine carries on with
        // another item, and plain "stop 2" when it does not.
        calls.push_back("stop " + std::to_string(int64_t(reason)) + (continuing ? " continuing" : ""));
        postPlayer("VNKPlayerDidStopPlaying", engine,
                   {{VNKPlayerMetadataUserInfoKey, platform::foundation::Value(metadata)},
                    {VNKPlayerStopReasonUserInfoKey, platform::foundation::Value(int64_t(reason))},
                    {VNKPlayerContinuingUserInfoKey, platform::foundation::Value(continuing)}});
    }
    void playbackEngineStateDidChange(VNKPlaybackEngine&) override { calls.push_back("state"); }
    void playbackEngineNeedsTimelineProbe(VNKPlaybackEngine&) override { calls.push_back("probe"); }
    void playbackEngineDidReceiveErrorPlayingMetadata(VNKPlaybackEngine&, const platform::ErrorPtr& error,
                                                      const std::shared_ptr<VNKMetadata>&) override {
        // A null error is written as "error 0", which reads the same as an error whose code is 0.
        calls.push_back("error " + std::to_string(error ? error->code() : 0));
    }

    std::map<int64_t, std::shared_ptr<VNKPlayQueue>> queues;
    bool evaluatingPlayRequest = false;
    bool externalRoute = false;
    std::vector<std::string> calls;

private:
    void postPlayer(const std::string& name, VNKPlaybackEngine& engine, platform::foundation::Dictionary userInfo) {
        // The content type comes from the engine and is added here, so both the start and the stop
        // notification carry it; the dictionary is taken by value so that it can be extended and
        // then moved on.
        userInfo.setObjectForKey(platform::foundation::Value(engine.contentType()), VNKPlayerContentTypeUserInfoKey);
        // The harness itself is the sender, obtained through shared_from_this, so a test has to
        // hold it in a shared_ptr before an engine reports a start or stop.
        platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
    }
};

class RecordingEngine : public VNKPlaybackEngine {
public:
    VN_CLASS(RecordingEngine, VNKPlaybackEngine)
    explicit RecordingEngine(int64_t type = 1) : VNKPlaybackEngine(nullptr), type_(type) {}

    int64_t contentType() const override { return type_; }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void stopWithReasonItemUsageEndedHandler(VNKPlaybackStopReason reason, std::function<void()> handler) override {
        calls.push_back("stop " + std::to_string(int64_t(reason)));
        // The handler runs before this call returns, after the stop has been recorded; an empty
        // handler is skipped.
        if (handler) handler();
    }
    // std::to_string writes six decimals, so a seek to 12.5 is recorded as "seek 12.500000";
    // progressSeconds does not move with it.
    void seekTo(double seconds) override { calls.push_back("seek " + std::to_string(seconds)); }
    double progress() const override { return progressSeconds; }
    void playWithMediaSelectionOptionsPlaybackOptionsAppContext(const std::shared_ptr<VNKPlayQueueMetadata>& metadata,
                                                                const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKAppContext>& appContext) override {
        // The base runs first, so anything it makes this engine record comes before the "play"
        // entry. The metadata is dereferenced below and must not be null; an item without a queue
        // ID is recorded as "play ?".
        VNKPlaybackEngine::playWithMediaSelectionOptionsPlaybackOptionsAppContext(metadata, options, playbackOptions, appContext);
        calls.push_back("play " + metadata->playQueueItemID().value_or("?"));
    }
    void setEngineState(VNKPlayerState state) { setState(state); }

    double progressSeconds = 0;
    std::vector<std::string> calls;

private:
    int64_t type_;
};

}  // namespace vorn::test
