/*
 * Keeps the latest timeline of a remote player for each content type and tells a delegate what
 * changed. Each timeline of an incoming container is copied into a plain value, cleaned, and then
 * either stored as the first of its type or merged into the stored one. The merge returns the
 * names of the fields that differ, and those names decide which delegate calls follow. Storing
 * comes before notifying, so a delegate that asks the manager back already sees the new values.
 */
#include "kit/remote/VNKRemoteTimelineManager.h"

#include "platform/runtime/Assert.h"

#include <initializer_list>

namespace {

// The keys are compared as text with the names that updateFrom records, so a name spelled
// differently in the two places would just never match.
bool anyChanged(const std::set<std::string>& changed, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (changed.count(key)) return true;
    return false;
}

}  // namespace

// Absent texts become empty ones, so a later comparison sees no difference between a missing field
// and an empty one.
VNKRemoteTimeline VNKRemoteTimeline::fromTimeline(const VNKTimeline& t) {
    VNKRemoteTimeline r;
    r.contentType = t.contentType;
    r.state = int64_t(t.state);
    r.progress = t.progress;
    r.duration = t.duration;
    r.key = t.key.value_or("");
    r.ratingKey = t.ratingKey.value_or("");
    r.guid = t.guid.value_or("");
    r.containerKey = t.containerKey.value_or("");
    r.playQueueID = t.playQueueID.value_or("");
    r.playQueueItemID = t.playQueueItemID.value_or("");
    r.playQueueVersion = t.playQueueVersion;
    r.machineIdentifier = t.machineIdentifier.value_or("");
    r.address = t.address.value_or("");
    r.protocol = t.protocol.value_or("");
    r.token = t.token.value_or("");
    r.port = t.port;
    r.volume = t.volume;
    r.shuffle = t.shuffle;
    r.repeat = t.repeat;
    r.controllable = t.controllable;
    r.audioStreamID = t.audioStreamID;
    r.videoStreamID = t.videoStreamID;
    r.subtitleStreamID = t.subtitleStreamID;
    r.videoBitrate = t.videoBitrate;
    r.seekRange = t.seekRange.value_or("");
    return r;
}

// "/playQueues/812?own=1" is cut to "/playQueues/812" and gives "812". A key with another prefix,
// or with nothing after it, gives an empty text.
std::string VNKRemoteTimeline::playQueueIDFromContainerKey() const {
    const std::string prefix = "/playQueues/";
    const std::string path = containerKey.substr(0, containerKey.find_first_of("?#"));
    if (path.compare(0, prefix.size(), prefix) != 0) return {};
    auto slash = path.find_last_of('/');
    return path.substr(slash + 1);
}

// Copies each differing field and returns the names of those that differed; an empty set means
// nothing new. formerState receives the previous state only if the state changed, and 0 otherwise.
std::set<std::string> VNKRemoteTimeline::updateFrom(const VNKRemoteTimeline& o, int64_t* formerState) {
    std::set<std::string> changed;
    if (formerState) *formerState = 0;
    auto take = [&changed](auto& mine, const auto& theirs, const char* name) {
        if (mine == theirs) return;
        mine = theirs;
        changed.insert(name);
    };
    // Must run before the state is taken over below, which overwrites the old value.
    if (state != o.state && formerState) *formerState = state;
    take(state, o.state, "state");
    take(contentType, o.contentType, "contentType");
    take(progress, o.progress, "progress");
    take(duration, o.duration, "duration");
    take(key, o.key, "key");
    take(ratingKey, o.ratingKey, "ratingKey");
    take(guid, o.guid, "guid");
    take(containerKey, o.containerKey, "containerKey");
    take(playQueueID, o.playQueueID, "playQueueID");
    take(playQueueItemID, o.playQueueItemID, "playQueueItemID");
    take(playQueueVersion, o.playQueueVersion, "playQueueVersion");
    take(machineIdentifier, o.machineIdentifier, "machineIdentifier");
    take(address, o.address, "address");
    take(protocol, o.protocol, "protocol");
    take(token, o.token, "token");
    take(port, o.port, "port");
    take(volume, o.volume, "volume");
    take(shuffle, o.shuffle, "shuffle");
    take(repeat, o.repeat, "repeat");
    take(controllable, o.controllable, "controllable");
    take(audioStreamID, o.audioStreamID, "audioStreamID");
    take(videoStreamID, o.videoStreamID, "videoStreamID");
    take(subtitleStreamID, o.subtitleStreamID, "subtitleStreamID");
    take(videoBitrate, o.videoBitrate, "videoBitrate");
    take(seekRange, o.seekRange, "seekRange");
    return changed;
}

void VNKRemoteTimelineManager::cleanNewTimeline(VNKRemoteTimeline& t) {
    if (t.playQueueID.empty()) t.playQueueID = t.playQueueIDFromContainerKey();
    // No stored timeline has state 0 after this, which leaves 0 free to mean "state unchanged" in
    // formerState.
    if (t.state == 0) t.state = 1;
    if (t.isActive()) return;
    // A stopped or failed player plays nothing: keep only what says so.
    VNKRemoteTimeline cleared;
    // Key, queue and server identifier are among the fields left blank, so a stop also shows up as
    // a change of those fields when the timeline is merged.
    cleared.contentType = t.contentType;
    cleared.state = t.state;
    cleared.token = t.token;
    cleared.seekRange = t.seekRange;
    cleared.videoBitrate = t.videoBitrate;
    t = cleared;
}

// The pointer leads into the manager's own map: the next update may change what it shows, and
// reset makes it invalid. Copy the timeline to keep it.
const VNKRemoteTimeline* VNKRemoteTimelineManager::timelineWithContentType(int64_t contentType) const {
    auto found = timelines_.find(contentType);
    return found == timelines_.end() ? nullptr : &found->second;
}

// The next container then counts as a change of location, and each of its timelines as the first
// of its type.
void VNKRemoteTimelineManager::reset() {
    timelines_.clear();
    timelineContainer_ = nullptr;
}

void VNKRemoteTimelineManager::updateWithTimelineContainer(const std::shared_ptr<VNKTimelineContainer>& container) {
    if (!container) return;
    // A disconnect is only reported; the stored timelines stay until reset is called.
    if (container->isDisconnected()) {
        if (auto d = delegate()) d->remoteTimelineManagerDidDisconnect(*this);
        return;
    }
    const int64_t location = container->location;
    // Compared before the stored container is replaced. The first container after a start or reset
    // counts as a change.
    const bool locationChanged = !timelineContainer_ || timelineContainer_->location != location;
    timelineContainer_ = container;
    for (const auto& timeline : container->timelines())
        if (timeline) processTimeline(VNKRemoteTimeline::fromTimeline(*timeline));
    // Told after the timelines are processed, so the delegate hears of the new location when the
    // stored timelines already match it.
    if (locationChanged)
        if (auto d = delegate()) d->remoteTimelineManagerDidChangeToLocation(*this, location);
}

void VNKRemoteTimelineManager::processTimeline(VNKRemoteTimeline timeline) {
    // The content type is the key under which a timeline is stored, and 0 stands for an unknown
    // one.
    VNK_PARAMETER_ASSERT_TEXT(timeline.contentType != 0, "newTimeline.contentType != VNKContentTypeUnknown");
    cleanNewTimeline(timeline);
    const int64_t contentType = timeline.contentType;
    auto stored = timelines_.find(contentType);
    if (stored == timelines_.end()) {
        // A copy, not a reference into the map, because a delegate may reset the manager in the
        // middle of these calls.
        const VNKRemoteTimeline fresh = timelines_.emplace(contentType, std::move(timeline)).first->second;
        auto d = delegate();
        // The timeline is stored even with no delegate, so one set later does not get it reported
        // as new.
        if (!d) return;
        // A first timeline with both a queue and a key reports only the queue.
        if (!fresh.playQueueID.empty()) {
            d->remoteTimelineManagerTimelineDidChangePlayQueue(*this, fresh);
        } else if (!fresh.key.empty() || !fresh.ratingKey.empty()) {
            d->remoteTimelineManagerTimelineDidChangeCurrentMetadata(*this, fresh);
        }
        if (fresh.isActive()) d->remoteTimelineManagerTimelineDidBeginPlaying(*this, fresh);
        // State, progress and volume go out for a first timeline even when the player is stopped,
        // since the delegate has no earlier values.
        d->remoteTimelineManagerTimelineDidChangeState(*this, fresh);
        d->remoteTimelineManagerTimelineDidChangeProgress(*this, fresh);
        d->remoteTimelineManagerTimelineDidChangeVolume(*this, fresh);
        return;
    }
    VNKRemoteTimeline& current = stored->second;
    int64_t formerState = 0;
    const auto changed = current.updateFrom(timeline, &formerState);
    if (changed.empty()) return;
    const bool stateChanged = anyChanged(changed, {"state"});
    // Also false when the state did not change, because formerState is then 0; that is why began
    // tests stateChanged as well. Going from 2 to 3 is no new beginning, while going from 1 to an
    // active state is.
    const bool wasActive = formerState == 2 || formerState == 3 || formerState == 4;
    const bool began = !wasActive && stateChanged && current.isActive();
    const bool hasServer = !current.machineIdentifier.empty();
    const bool hasQueue = !current.playQueueID.empty();
    // A changed key counts as new metadata only without a queue; with one, the same change is
    // reported as a new current queue object. Both need a server identifier.
    const bool metadataChanged = anyChanged(changed, {"key", "ratingKey"}) && !hasQueue && hasServer;
    const bool queueObjectChanged = anyChanged(changed, {"playQueueItemID", "key", "ratingKey"}) && hasQueue && hasServer;
    // A new version of the same queue is reported like a new queue, as its contents may differ.
    const bool queueChanged = anyChanged(changed, {"playQueueID", "playQueueVersion"}) && hasQueue && hasServer;

    auto d = delegate();
    if (!d) return;
    // The stored timeline is the manager's own: a delegate may call back into the manager, so
    // each call gets a copy that stays valid.
    const VNKRemoteTimeline snapshot = current;
    if (began) d->remoteTimelineManagerTimelineDidBeginPlaying(*this, snapshot);
    if (stateChanged) d->remoteTimelineManagerTimelineDidChangeState(*this, snapshot);
    // When a playing item stops, cleaning has blanked its key and queue, so those count as changed
    // too. The delegate hears only of the state and not of empty metadata.
    if (!snapshot.isActive()) return;
    if (metadataChanged) d->remoteTimelineManagerTimelineDidChangeCurrentMetadata(*this, snapshot);
    // The queue goes out before its current object, so when both change the delegate knows the
    // queue before it is told of the item in it.
    if (queueChanged) d->remoteTimelineManagerTimelineDidChangePlayQueue(*this, snapshot);
    if (queueObjectChanged) d->remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(*this, snapshot);
    if (anyChanged(changed, {"progress", "duration"})) d->remoteTimelineManagerTimelineDidChangeProgress(*this, snapshot);
    if (anyChanged(changed, {"repeat"})) d->remoteTimelineManagerTimelineDidChangeRepeat(*this, snapshot);
    if (anyChanged(changed, {"shuffle"})) d->remoteTimelineManagerTimelineDidChangeShuffle(*this, snapshot);
    if (anyChanged(changed, {"volume"})) d->remoteTimelineManagerTimelineDidChangeVolume(*this, snapshot);
    // Changes to several streams in one update lead to a single call.
    if (anyChanged(changed, {"audioStreamID", "subtitleStreamID", "videoStreamID"}))
        d->remoteTimelineManagerTimelineDidChangeStreams(*this, snapshot);
}
