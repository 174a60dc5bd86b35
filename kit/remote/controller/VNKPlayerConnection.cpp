/*
 * Answers a player's state questions from the timelines that a connection's own timeline manager
 * holds, so a concrete connection only has to supply that manager. The getters look the timeline
 * up again on each call and store nothing here; a missing manager or timeline reads as zero.
 */
#include "kit/remote/controller/VNKPlayerConnection.h"

#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/VNKRemoteTimelineManager.h"
#include "platform/runtime/Assert.h"

// Default for connections that do not override it: the refusal reaches the completion before this
// returns.
void VNKPlayerConnection::setAudioBitrateWithContentType(int64_t, int64_t, Completion completion) {
    if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player cannot change its audio bit rate"));
}

int64_t VNKPlayerConnection::timelineLocation() const {
    const auto& manager = timelineManager();
    return manager ? manager->timelineLocation() : 0;
}

// The pointer is borrowed from the manager. The getters below read one field from it and let it
// go; do not store it.
const VNKRemoteTimeline* VNKPlayerConnection::timelineWithContentType(int64_t contentType) const {
    const auto& manager = timelineManager();
    return manager ? manager->timelineWithContentType(contentType) : nullptr;
}

int64_t VNKPlayerConnection::stateWithContentType(int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    return t ? t->state : 0;
}
double VNKPlayerConnection::progressWithContentType(int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    return t ? t->progress : 0;
}
double VNKPlayerConnection::durationWithContentType(int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    return t ? t->duration : 0;
}
uint64_t VNKPlayerConnection::volumeWithContentType(int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    return t ? t->volume : 0;
}
uint64_t VNKPlayerConnection::controllableOptionsWithContentType(int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    return t ? t->controllable : 0;
}
// Types 1, 2 and 3 are video, audio and subtitle. The type is checked even without a timeline, so
// an unknown one asserts either way.
int64_t VNKPlayerConnection::selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const {
    auto t = timelineWithContentType(contentType);
    switch (streamType) {
        case 1: return t ? t->videoStreamID : 0;
        case 2: return t ? t->audioStreamID : 0;
        case 3: return t ? t->subtitleStreamID : 0;
        default: VNK_ASSERT(false, "Unknown stream type " + std::to_string(streamType)); return 0;
    }
}
