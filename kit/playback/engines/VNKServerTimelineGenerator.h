#pragma once
// Tells the server that owns an item what the local player does with it: playing, paused,
// buffering and stopped reports with the position, duration and buffered time, the time it took
// to show the first frame and the time spent stalled. Servers with the streaming decision engine
// answer with instructions for the running playback, which go back to the player's engine.

#include "kit/metrics/VNKStopWatch.h"
#include "kit/playback/engines/VNKTimelineGenerator.h"

#include <map>
#include <memory>

class VNKServerTimelineGeneratorState : public platform::runtime::Object {
    VN_CLASS(VNKServerTimelineGeneratorState, Object)

    VNKStopWatch& firstFrameStopWatch() { return firstFrameStopWatch_; }
    VNKStopWatch& stalledStopWatch() { return stalledStopWatch_; }

private:
    VNKStopWatch firstFrameStopWatch_;
    VNKStopWatch stalledStopWatch_;
};

class VNKServerTimelineGenerator : public VNKTimelineGenerator {
public:
    VN_CLASS(VNKServerTimelineGenerator, VNKTimelineGenerator)

    static constexpr int64_t kTimelineFeature = 3;

    VNKServerTimelineGenerator(std::shared_ptr<VNKPlayer> player, double progressInterval)
        : VNKTimelineGenerator(std::move(player), progressInterval) {}
    void init() override;

    const std::map<int64_t, std::shared_ptr<VNKServerTimelineGeneratorState>>& stateByContentType() const { return stateByContentType_; }
    int64_t lastPlayingProgress() const { return lastPlayingProgress_; }
    int64_t lastPlayingDuration() const { return lastPlayingDuration_; }

    bool shouldSendTimelinesWhilePaused() const override { return true; }
    void generateInitialTimelines() override {}
    void sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType) override;
    void sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                  VNKPlayerState state) override;

private:
    void configureStates();
    void configureAdditionalObservations();
    void handlePlayerNotificationWithStateBlock(const std::string& name,
                                                std::function<void(const std::shared_ptr<VNKServerTimelineGeneratorState>&)> block);

    std::map<int64_t, std::shared_ptr<VNKServerTimelineGeneratorState>> stateByContentType_;
    int64_t lastPlayingProgress_ = 0;
    int64_t lastPlayingDuration_ = 0;
};
