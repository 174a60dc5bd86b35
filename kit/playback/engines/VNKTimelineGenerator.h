#pragma once
// The base of everything that reports a player's timelines: it watches one player and decides
// when a report is due (at once on state and item changes, at most once per progress interval
// while an item plays, every 20 seconds while paused, once when an item stops and never again for
// it until it is current once more), then calls the subclass's send. Sends that go over the
// network are queued one at a time: the next starts when the previous one says it is done, and a
// watchdog moves on from one that never does, calling it off first.

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;
class VNKTimelineGenerationManager;

class VNKTimelineGenerator : public platform::runtime::Object {
    VN_CLASS(VNKTimelineGenerator, Object)

    static constexpr double kPausedReportInterval = 20;
    // A queued send that has not called its completion by then is given up on.
    static constexpr double kSerialEventWatchdog = 60;

    using EventCompletion = std::function<void()>;
    using SerialQueueEvent = std::function<void(EventCompletion completion)>;
    // Called, on the generator's queue, when the watchdog moves on from an event: whatever the
    // event still has on its way must not arrive after the events behind it.
    using SerialQueueGiveUp = std::function<void()>;

    VNKTimelineGenerator(std::shared_ptr<VNKPlayer> player, double progressInterval);
    void init() override;
    ~VNKTimelineGenerator() override;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    std::shared_ptr<VNKTimelineGenerationManager> manager() const { return manager_.lock(); }
    void setManager(std::weak_ptr<VNKTimelineGenerationManager> manager) { manager_ = std::move(manager); }
    double progressInterval() const { return progressInterval_; }
    const platform::dispatch::DispatchQueuePtr& queue() const { return queue_; }
    bool hasPausedTimer() const { return !pausedTimers_.empty(); }

    void generateTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    void generateStoppedTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    // Whether the item was the one last reported stopped.
    bool resetStoppedMetadataIfNeededWithMetadata(const std::shared_ptr<VNKMetadata>& metadata);
    VNKPlayerState stateWithContentType(int64_t contentType) const;
    bool isPlaybackOngoingWithContentType(int64_t contentType) const;
    bool isPausedWithContentType(int64_t contentType) const;
    virtual bool shouldSendTimelinesWhilePaused() const { return false; }
    void schedulePausedTimelinesWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    // Of one content type: music may stay paused under a slideshow that plays, or the other way round.
    void invalidatePausedTimer(int64_t contentType);
    // Runs the event on the generator's queue once every event before it has completed.
    void addSerialQueueEvent(SerialQueueEvent event, SerialQueueGiveUp giveUp = {});

    // MARK: For subclasses (the base logs that they are not implemented)
    virtual void generateInitialTimelines();
    virtual void sendTimelineWithMetadataContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType);
    virtual void sendTimelineWithMetadataContentTypeState(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                          VNKPlayerState state);

protected:
    void notImplemented(const char* selector) const;
    void observePlayer(const std::string& name, std::function<void(const platform::foundation::Notification&)> handler);
    static int64_t contentTypeOfNotification(const platform::foundation::Notification& notification);

private:
    struct SerialState;
    std::shared_ptr<VNKTimelineGenerator> self() { return std::static_pointer_cast<VNKTimelineGenerator>(shared_from_this()); }
    void configureObservations();
    void generateForCurrentObjectIfOngoing(int64_t contentType);
    static void runNextSerialEvent(const std::shared_ptr<SerialState>& state);

    std::shared_ptr<VNKPlayer> player_;
    std::weak_ptr<VNKTimelineGenerationManager> manager_;
    double progressInterval_;
    platform::dispatch::DispatchQueuePtr queue_;
    std::map<int64_t, std::shared_ptr<platform::dispatch::Timer>> pausedTimers_;
    std::optional<std::string> lastMetadataKey_, lastMetadataRatingKey_;
    platform::foundation::Date nextPlayEventDate_;
    std::optional<std::string> stoppedMetadataKey_, stoppedMetadataRatingKey_;
    std::vector<platform::foundation::NotificationToken> observers_;
    std::shared_ptr<SerialState> serial_;
};

class VNKTimelineGenerationManager : public platform::runtime::Object {
    VN_CLASS(VNKTimelineGenerationManager, Object)

    void addGenerator(const std::shared_ptr<VNKTimelineGenerator>& generator);
    void removeGenerator(const std::shared_ptr<VNKTimelineGenerator>& generator);
    std::vector<std::shared_ptr<VNKTimelineGenerator>> allGenerators() const { return generators_; }

private:
    std::vector<std::shared_ptr<VNKTimelineGenerator>> generators_;
};
