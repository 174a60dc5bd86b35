#pragma once
// Watches one playback engine and turns its notifications into the facts usage metrics count:
// an item started (automatically or not), stopped after so many seconds of actual playing,
// restarted or failed, and a run of consecutive items ended with its count and playing time.
// Every handler runs on the thread that posts the engine's notification, in posting order.

#include "kit/model/VNKPlaybackServices.h"
#include "platform/base/Clock.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>

class VNKAppContext;
class VNKMetadata;
class VNKPart;
class VNKPlaybackEngine;

class VNKPlaybackEngineMonitor : public platform::runtime::Object, public VNKPlaybackMonitor {
    VN_CLASS(VNKPlaybackEngineMonitor, Object)

    explicit VNKPlaybackEngineMonitor(std::shared_ptr<VNKPlaybackEngine> playbackEngine);
    static std::shared_ptr<VNKPlaybackEngineMonitor> initWithPlaybackEngine(std::shared_ptr<VNKPlaybackEngine> playbackEngine);
    void init() override;

    const std::shared_ptr<VNKPlaybackEngine>& playbackEngine() const { return playbackEngine_; }
    std::shared_ptr<VNKPlaybackMonitorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackMonitorDelegate> delegate) override { delegate_ = std::move(delegate); }

    const std::shared_ptr<VNKMetadata>& currentMetadata() const { return currentMetadata_; }
    const std::shared_ptr<VNKPart>& currentPart() const { return currentPart_; }
    const std::shared_ptr<VNKAppContext>& currentAppContext() const { return currentAppContext_; }
    const std::optional<platform::foundation::Date>& playbackStartDate() const { return playbackStartDate_; }
    double playbackAdditionalTime() const { return playbackAdditionalTime_; }
    int64_t totalItemCount() const { return totalItemCount_; }
    double totalDuration() const { return totalDuration_; }
    bool playbackStartedAutomatically() const { return playbackStartedAutomatically_; }

private:
    void didStart(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPart>& part,
                  const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>& appContext);
    void didStop(const std::shared_ptr<VNKMetadata>& metadata, VNKPlaybackStopReason reason, bool continuing,
                 const std::shared_ptr<VNKAppContext>& appContext);
    void stateDidChange();
    void checkForFailure();
    void endSession(const std::shared_ptr<VNKMetadata>& lastMetadata);

    std::shared_ptr<VNKPlaybackEngine> playbackEngine_;
    std::weak_ptr<VNKPlaybackMonitorDelegate> delegate_;
    std::shared_ptr<VNKMetadata> currentMetadata_;
    std::shared_ptr<VNKPart> currentPart_;
    std::shared_ptr<VNKAppContext> currentAppContext_;
    std::optional<platform::foundation::Date> playbackStartDate_;
    // The seconds played are read on the monotonic clock, so that the wall clock set back or
    // forward while playing does not make them negative or hours long.
    platform::dispatch::Clock::TimePoint playbackStartTime_{};
    double playbackAdditionalTime_ = 0;
    int64_t totalItemCount_ = 0;
    double totalDuration_ = 0;
    bool playbackStartedAutomatically_ = false;
};
