#pragma once
// What this device knows of one remote player's playback: the last timeline per content type
// and the last container. Each posted container is merged into it, and the delegate (the player
// connection) hears only what changed. A main-thread object without a lock.

#include "kit/remote/VNKTimelineContainer.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

// One content type's playback on the remote player, in the controller's units: states and
// content types as numbers, times in seconds, empty texts for what the player did not say.
struct VNKRemoteTimeline {
    int64_t contentType = 0;  // 1 video, 2 audio ("music"), 3 photo, 0 unknown
    int64_t state = 0;        // 0 unknown, 1 stopped, 2 playing, 3 paused, 4 buffering, 5 error
    double progress = 0;
    double duration = 0;
    std::string key, ratingKey, guid, containerKey;
    std::string playQueueID, playQueueItemID;
    int64_t playQueueVersion = 0;
    std::string machineIdentifier, address, protocol, token;
    int64_t port = 0;
    uint64_t volume = 0;
    bool shuffle = false;
    int64_t repeat = 0;
    uint64_t controllable = 0;
    int64_t audioStreamID = 0, videoStreamID = 0, subtitleStreamID = 0;
    int64_t videoBitrate = 0;
    std::string seekRange;

    static VNKRemoteTimeline fromTimeline(const VNKTimeline& timeline);
    // The identifier at the end of a "/playQueues/..." container key (its query ignored).
    std::string playQueueIDFromContainerKey() const;
    bool isActive() const { return state == 2 || state == 3 || state == 4; }
    // Takes every value of `other` that differs; answers the names of the changed values and
    // records the former state.
    std::set<std::string> updateFrom(const VNKRemoteTimeline& other, int64_t* formerState);
};

class VNKRemoteTimelineManager;

// Every method is optional.
class VNKRemoteTimelineManagerDelegate {
public:
    virtual ~VNKRemoteTimelineManagerDelegate() = default;
    virtual void remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) {}
    virtual void remoteTimelineManagerDidChangeToLocation(VNKRemoteTimelineManager&, int64_t) {}
    virtual void remoteTimelineManagerTimelineDidBeginPlaying(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeState(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeCurrentMetadata(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangePlayQueue(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeProgress(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeRepeat(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeShuffle(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeVolume(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
    virtual void remoteTimelineManagerTimelineDidChangeStreams(VNKRemoteTimelineManager&, const VNKRemoteTimeline&) {}
};

class VNKRemoteTimelineManager : public platform::runtime::Object {
    VN_CLASS(VNKRemoteTimelineManager, Object)

    void updateWithTimelineContainer(const std::shared_ptr<VNKTimelineContainer>& container);
    // The stored timeline of a content type, or none.
    const VNKRemoteTimeline* timelineWithContentType(int64_t contentType) const;
    const std::map<int64_t, VNKRemoteTimeline>& timelines() const { return timelines_; }
    const std::shared_ptr<VNKTimelineContainer>& timelineContainer() const { return timelineContainer_; }
    // Never set here: the location travels only through the delegate.
    int64_t timelineLocation() const { return 0; }
    // Forgets every timeline and the container: the next container counts as the first.
    void reset();

    std::shared_ptr<VNKRemoteTimelineManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKRemoteTimelineManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Clears everything a timeline that is neither playing, paused nor buffering must not carry.
    static void cleanNewTimeline(VNKRemoteTimeline& timeline);

private:
    void processTimeline(VNKRemoteTimeline timeline);

    std::weak_ptr<VNKRemoteTimelineManagerDelegate> delegate_;
    std::map<int64_t, VNKRemoteTimeline> timelines_;
    std::shared_ptr<VNKTimelineContainer> timelineContainer_;
};
