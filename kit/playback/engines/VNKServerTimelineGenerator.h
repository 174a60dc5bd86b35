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
    // Of the last report of that content type that was not a stopped report.
    int64_t lastPlayingProgress(int64_t contentType) const;
    int64_t lastPlayingDuration(int64_t contentType) const;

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

    struct LastPlaying {
        int64_t progress = 0;
        int64_t duration = 0;
    };

    std::map<int64_t, std::shared_ptr<VNKServerTimelineGeneratorState>> stateByContentType_;
    // One per content type: music plays on under a slideshow, and a photo has no position.
    std::map<int64_t, LastPlaying> lastPlayingByContentType_;
};
