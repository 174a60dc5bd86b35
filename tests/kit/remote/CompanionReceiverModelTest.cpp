// A seeded random run of the companion receiver against a plain model of it: several controllers
// subscribe, poll (at once or waiting), unsubscribe, restart (their command numbers go back) and
// drive the player over loopback HTTP, while the player moves by itself (time passes, an item
// ends, playback fails, a new queue starts). After every step the model's reading of what each
// controller must have been told (the posts of its subscription, the answer of its poll, the
// calls its command made on the player, the status it got) is compared with what happened.
// VORN_COMPANION_MODEL_SEED and VORN_COMPANION_MODEL_STEPS choose another run.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "platform/foundation/XMLDocument.h"
#include "tests/kit/remote/CompanionTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/SeededDraw.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {
namespace {

using platform::foundation::XMLDocument;
using platform::foundation::XMLElement;

// How long a check waits for something another thread has to bring about. The full ten seconds
// pass only when the awaited thing does not happen, so a larger value costs a passing run nothing.
constexpr auto kSettle = std::chrono::seconds(10);

// Waits by running the main loop instead of sleeping, so work queued to the main loop goes on
// while the test waits. The result says whether the predicate came true within the limit; callers
// turn false into a reported difference.
bool pumpFor(const std::function<bool()>& predicate, std::chrono::seconds limit = kSettle) {
    return platform::dispatch::RunLoop::main().runUntil(predicate, limit);
}

// A wait of zero seconds makes this a pure look that does not block. The valid() test comes first
// because waiting on a future without a shared state is undefined, which is the case before a poll
// is sent and again after get() has taken its answer; both read as not ready.
template <class T>
bool isReady(std::future<T>& future) {
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// What the player tells its observers, in the order it tells them.
struct PlayerEvent {
    // CurrentChanged is the one kind the player does not announce itself: the fixture raises it
    // from the queue's notification. The other kinds come from ScriptedPlayer::announce.
    enum Kind { CurrentChanged, Progress, Volume, Streams, State, DidStart, DidStop } kind;
    int64_t type;
    // Filled for DidStart and DidStop only, where the item meant may differ from the queue's
    // current one (on a skip the old item stops while the new one is about to start). For the
    // other kinds it is null and the model looks the current item up itself.
    std::shared_ptr<VNKMetadata> item;
};

// A player whose engines are plain fields: every transport call either acts on a content type that
// plays (or is paused) or fails, and every change is announced the way the local player does.
class ScriptedPlayer : public VNKPlayer {
public:
    VN_CLASS(ScriptedPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    // Two steps, because initPlayer is handed a shared pointer to the player itself, and that
    // pointer exists only once make_shared has returned.
    static std::shared_ptr<ScriptedPlayer> make() {
        auto player = std::make_shared<ScriptedPlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("receiver-id", "Living Room", VNKDeviceKind::Player, VNKDeviceType::Standard),
            nullptr, plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }

    // What one content type is doing (1 video, 2 music, 3 photo). Progress is in seconds, and
    // streams maps a stream type to the selected stream's id. Nothing clears volume or streams
    // when an item changes, so they carry over to the next item and the next queue.
    struct Lane {
        VNKPlayerState state = VNKPlayerState::Stopped;
        double progress = 0;
        uint64_t volume = 100;
        std::map<int64_t, int64_t> streams;
    };

    bool isLocalPlayer() const override { return true; }
    uint64_t capabilities() const override { return 22; }
    VNKPlayerState stateWithContentType(int64_t type) const override { return lane(type).state; }
    double progressWithContentType(int64_t type) const override { return lane(type).progress; }
    // An invented length that differs by position in the queue and by content type, so a timeline
    // built from the wrong item or type shows up. The first video lasts 60.25 * 1 + 0.375 = 60.625
    // s, the second track 60.25 * 2 + 0.75 = 121.25 s. The fractions also exercise the conversion
    // to milliseconds. Without a current entry it is 0.
    double durationWithContentType(int64_t type) const override {
        auto queue = playQueueWithContentType(type);
        auto current = queue ? queue->currentObject() : nullptr;
        if (!current) return 0;
        return 60.25 * double(1 + indexOf(type, current)) + 0.375 * double(type);
    }
    // A bit mask whose bit numbers index the names table of controllableText: 256 is bit 8,
    // seekTo. Music has shuffle and repeat where video has the three stream choices, and photos
    // have none, which leaves the attribute out. The mask is only reported; the transport methods
    // below do not consult it.
    uint64_t controllableOptionsWithContentType(int64_t type) const override {
        switch (type) {
            case 1: return 1 | 8 | 16 | 32 | 64 | 128 | 256 | 2048 | 4096;
            case 2: return 1 | 2 | 4 | 64 | 128 | 256 | 2048 | 4096;
            default: return 0;
        }
    }
    uint64_t volumeWithContentType(int64_t type) const override { return lane(type).volume; }
    // Zero stands for no selection made yet, and a timeline then leaves the stream's attribute
    // out.
    int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t type) const override {
        auto it = lane(type).streams.find(streamType);
        return it == lane(type).streams.end() ? 0 : it->second;
    }

    // The call is recorded before the live check, so commands that fail are in the list too; the
    // test compares the calls made, not only those that worked. Resuming something already playing
    // succeeds and announces the state again.
    void resumeWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        calls.push_back("play " + std::to_string(type));
        if (!isLive(type)) return completion(failure());
        setState(type, VNKPlayerState::Playing);
        completion(nullptr);
    }
    void pauseWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        calls.push_back("pause " + std::to_string(type));
        if (!isLive(type)) return completion(failure());
        setState(type, VNKPlayerState::Paused);
        completion(nullptr);
    }
    // The one transport method here that accepts an empty completion. The record ends in the
    // reason's number, so "stop 2 1" is music stopped for reason 1.
    void stopWithContentTypeReasonCompletionHandler(int64_t type, VNKPlaybackStopReason reason, Completion completion) override {
        calls.push_back("stop " + std::to_string(type) + " " + std::to_string(int(reason)));
        if (!isLive(type)) {
            if (completion) completion(failure());
            return;
        }
        auto item = current(type);
        // The lane is already stopped when the two announcements go out, so whoever reads the
        // player while handling them finds Stopped. On a skip or at an item's end the order
        // differs: DidStop is announced while the lane still holds its live state.
        lanes_[type].state = VNKPlayerState::Stopped;
        announce({PlayerEvent::DidStop, type, item});
        didStopPlayingWithContentTypeReasonContinuing(item, type, reason, false);
        announceState(type);
        if (completion) completion(nullptr);
    }
    void skipNextWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        calls.push_back("skipNext " + std::to_string(type));
        moveBy(type, 1, std::move(completion));
    }
    void skipPreviousWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        calls.push_back("skipPrevious " + std::to_string(type));
        moveBy(type, -1, std::move(completion));
    }
    // Moves to whatever entry it is handed without looking it up in the queue. Finding the entry
    // by key is left to the caller, which is why the test expects no call for a key outside the
    // queue.
    void skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t type,
                                                Completion completion) override {
        calls.push_back("skipTo " + item->key.value_or("?") + " " + std::to_string(type));
        if (!isLive(type)) return completion(failure());
        moveTo(type, item);
        completion(nullptr);
    }
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t type, Completion completion) override {
        // The stream's default number format, which the expected calls in the test use as well, so
        // the texts can be compared: an offset of 12500 ms gives "seek 12.5 1" on both sides.
        std::ostringstream text;
        text << "seek " << seconds << " " << type;
        calls.push_back(text.str());
        if (!isLive(type)) return completion(failure());
        // Stored without a limit. Holding a negative offset at 0 or a step forward at the duration
        // has to happen before this call, and the recorded text shows whether it did.
        lanes_[type].progress = seconds;
        announce({PlayerEvent::Progress, type, nullptr});
        progressDidChangeWithContentType(type);
        completion(nullptr);
    }
    // Neither volume, shuffle, repeat nor stream selection checks that the type is live. They act
    // on a stopped type too and never add to failedCalls.
    void setVolumeWithContentType(uint64_t volume, int64_t type) override {
        calls.push_back("volume " + std::to_string(volume) + " " + std::to_string(type));
        lanes_[type].volume = volume;
        announce({PlayerEvent::Volume, type, nullptr});
        volumeDidChangeWithContentType(type);
    }
    void setShuffleWithContentType(bool shuffle, int64_t type) override {
        calls.push_back("shuffle " + std::to_string(int(shuffle)) + " " + std::to_string(type));
        // Only the queue changes and this player announces nothing of its own for it. The model
        // reads shuffle and repeat from the queue each time it prepares a timeline, so the new
        // value shows in the next one prepared.
        if (auto queue = playQueueWithContentType(type)) queue->setShuffleNotifyingServer(shuffle, false);
    }
    void setRepeatWithContentType(int64_t repeat, int64_t type) override {
        calls.push_back("repeat " + std::to_string(repeat) + " " + std::to_string(type));
        if (auto queue = playQueueWithContentType(type)) queue->setRepeatNotifyingServer(repeat, false);
    }
    void selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t type,
                                                                Completion completion) override {
        calls.push_back("stream " + std::to_string(streamID) + " " + std::to_string(streamType) + " " + std::to_string(type));
        lanes_[type].streams[streamType] = streamID;
        announce({PlayerEvent::Streams, type, nullptr});
        streamsDidChangeWithContentType(type);
        completion(nullptr);
    }

    // MARK: The player moving by itself

    void startQueue(int64_t type, const std::shared_ptr<VNKContainer>& container) {
        // Starts at the first item, so the container must hold at least one. Whatever was playing
        // is replaced without a DidStop; the model learns of the change from the queue's notice
        // and from startAnnounced.
        auto queue = playQueueWithContentType(type);
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        lanes_[type].progress = 0;
        lanes_[type].state = VNKPlayerState::Playing;
        startAnnounced(type);
    }
    // Only a playing type moves. The position may run past the duration, since an item ends
    // through finishItem alone and not by reaching its length.
    void advance(int64_t type, double seconds) {
        if (lane(type).state != VNKPlayerState::Playing) return;
        lanes_[type].progress += seconds;
        announce({PlayerEvent::Progress, type, nullptr});
        progressDidChangeWithContentType(type);
    }
    // The item playing comes to its end: the next one plays (the same one again with repeat one,
    // the first again with repeat all), or the content type stops at the end of its queue.
    bool finishItem(int64_t type) {
        if (lane(type).state != VNKPlayerState::Playing) return false;
        auto queue = playQueueWithContentType(type);
        auto item = current(type);
        const auto content = queue->content();
        const size_t index = indexOf(type, item);
        std::shared_ptr<VNKPlayQueueMetadata> next;
        // Repeat one is asked first, so it wins in the middle of a queue as well as at its end.
        // With three items and index 2, repeat all gives the first item again and no repeat leaves
        // next empty, which ends playback.
        if (queue->repeat() == VNKPlayQueueRepeatModeOne)
            next = item;
        else if (index + 1 < content.size())
            next = content[index + 1];
        else if (queue->repeat() == VNKPlayQueueRepeatModeAll)
            next = content.front();
        announce({PlayerEvent::DidStop, type, item});
        // The last argument says whether playback goes on with another item; it is true with
        // repeat one and repeat all as well.
        didStopPlayingWithContentTypeReasonContinuing(item, type, VNKPlaybackStopReason::Completed, bool(next));
        if (!next) {
            lanes_[type].state = VNKPlayerState::Stopped;
            announceState(type);
            return true;
        }
        // Has to come before setCurrent: the queue's notice makes the model prepare a timeline
        // from this lane at once, and the finished item's position would otherwise appear under
        // the next item's key.
        lanes_[type].progress = 0;
        setCurrent(type, next);
        startAnnounced(type);
        return true;
    }
    // Buffering still counts as live, so transport commands keep working after a stall, while time
    // stops moving the position and the item cannot end until play is called again.
    bool stall(int64_t type) {
        if (lane(type).state != VNKPlayerState::Playing) return false;
        lanes_[type].state = VNKPlayerState::Buffering;
        announceState(type);
        return true;
    }
    // Error is neither live nor stopped: play, pause, stop, skip and seek fail from here until a
    // new queue starts, yet timelines for the type still carry the item and its values.
    bool fail(int64_t type) {
        if (!isLive(type)) return false;
        lanes_[type].state = VNKPlayerState::Error;
        announceState(type);
        return true;
    }

    std::shared_ptr<VNKPlayQueueMetadata> current(int64_t type) const {
        auto queue = playQueueWithContentType(type);
        return queue ? queue->currentObject() : nullptr;
    }
    // Both conditions are needed. Stopping here does not touch the queue, so a stopped type can
    // still have a current entry, and a type that has played nothing has no entry at all.
    bool isLive(int64_t type) const {
        const auto state = lane(type).state;
        return current(type) && (state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering);
    }

    // Called synchronously, before the base class is told of the same change. The model therefore
    // reads the player in exactly the state the event describes.
    std::function<void(const PlayerEvent&)> observer;
    // One text per call in the order made, failed calls included. The test empties it before each
    // command and compares the whole list, order included.
    std::vector<std::string> calls;
    // Counts per content type, not per command: a command without a type can fail three times. The
    // test compares it with the number of types addressed to decide between 200 and 400.
    size_t failedCalls = 0;

private:
    // Looks up without inserting, so a const getter leaves the map alone. A type not yet touched
    // reads as the defaults of Lane: stopped, position 0, volume 100.
    const Lane& lane(int64_t type) const {
        static const Lane none;
        auto it = lanes_.find(type);
        return it == lanes_.end() ? none : it->second;
    }
    // Making the error also counts it, so it must be called exactly once for each failed call.
    platform::ErrorPtr failure() {
        ++failedCalls;
        return platform::Error::make("scripted", 1);
    }
    // Entries are matched by key and not by pointer. A null item or a key not in the queue yields
    // 0, the same as the first entry, so the result does not tell whether the item was found. The
    // type must have a queue.
    size_t indexOf(int64_t type, const std::shared_ptr<VNKPlayQueueMetadata>& item) const {
        auto queue = playQueueWithContentType(type);
        const auto content = queue->content();
        for (size_t i = 0; i < content.size(); ++i)
            if (item && content[i]->key == item->key) return i;
        return 0;
    }
    void announce(const PlayerEvent& event) {
        if (observer) observer(event);
    }
    void announceState(int64_t type) {
        announce({PlayerEvent::State, type, nullptr});
        stateDidChangeWithContentType(type);
    }
    void setState(int64_t type, VNKPlayerState state) {
        lanes_[type].state = state;
        announceState(type);
    }
    // The queue tells its observers itself when its current entry changes.
    void setCurrent(int64_t type, const std::shared_ptr<VNKPlayQueueMetadata>& item) {
        playQueueWithContentType(type)->setCurrentObject(item);
    }
    // The caller must have put the lane in Playing and set the current entry first, because the
    // model prepares a timeline on DidStart only for a live type. The State event that follows
    // usually sends nothing more: the model holds back a second playing timeline of the same item
    // within one second.
    void startAnnounced(int64_t type) {
        auto item = current(type);
        announce({PlayerEvent::DidStart, type, item});
        didStartPlayingWithContentType(item, type);
        announceState(type);
    }
    // Goes to the neighbouring entry without wrapping, whatever the repeat mode. From the first of
    // three items a step of -1 gives index -1, from the last a step of 1 gives 3, and both fail
    // without touching the playback.
    void moveBy(int64_t type, int step, Completion completion) {
        if (!isLive(type)) return completion(failure());
        auto content = playQueueWithContentType(type)->content();
        // Converted to a signed type before the step is added; in size_t, 0 - 1 would wrap to a
        // huge index instead of going below zero.
        const long index = long(indexOf(type, current(type))) + step;
        if (index < 0 || index >= long(content.size())) return completion(failure());
        moveTo(type, content[size_t(index)]);
        completion(nullptr);
    }
    // The order is what the model relies on: the old item is reported stopped while it is still
    // current, then the lane is reset, then the entry changes, then the start is announced. A skip
    // from a paused or stalled item ends in Playing.
    void moveTo(int64_t type, const std::shared_ptr<VNKPlayQueueMetadata>& item) {
        auto old = current(type);
        announce({PlayerEvent::DidStop, type, old});
        didStopPlayingWithContentTypeReasonContinuing(old, type, VNKPlaybackStopReason::Skipped, true);
        lanes_[type].progress = 0;
        lanes_[type].state = VNKPlayerState::Playing;
        setCurrent(type, item);
        startAnnounced(type);
    }

    std::map<int64_t, Lane> lanes_;
};

// MARK: - The written form of a container, normalised for comparison

std::string renderElement(const XMLElement& element) {
    auto attributes = element.attributes();
    // Sorting makes the order in which attributes were written irrelevant. An element with size 3
    // and commandID 7 becomes "MediaContainer commandID=7 size=3", the form that updateContainer
    // builds by hand.
    std::sort(attributes.begin(), attributes.end());
    std::string text = element.name();
    for (const auto& [name, value] : attributes) text += " " + name + "=" + value;
    return text;
}

// One line for the container, one per timeline in content-type order, each followed by the names
// and keys of its children.
std::string renderContainerXML(const std::string& xml) {
    platform::ErrorPtr error;
    auto document = XMLDocument::documentWithXMLString(xml, &error);
    // Returned as text rather than reported here, so an unreadable body simply fails the
    // comparison and is shown in full in its message.
    if (error) return "unreadable: " + xml;
    auto root = document.rootElement();
    std::map<std::string, std::string> timelines;
    for (auto& child : root.childElements()) {
        std::string text = renderElement(child);
        for (auto& grandchild : child.childElements())
            text += "\n    " + grandchild.name() + " key=" + grandchild.attributeForName("key").value_or("");
        // Appended, not assigned: a second timeline of the same type stays visible as a difference
        // instead of replacing the first.
        timelines[child.attributeForName("type").value_or("?")] += text;
    }
    std::string text = renderElement(root);
    // A fixed order, so the order of timelines in the document does not matter. A type without a
    // timeline leaves an empty entry, which cannot equal the model's.
    for (const char* type : {"video", "music", "photo"}) text += "\n  " + timelines[type];
    return text;
}

// MARK: - The model

struct ModelTimeline {
    // As built by default, with its type filled in, this is the timeline of a stopped content
    // type: renderTimeline then writes nothing but the state and the type.
    VNKPlayerState state = VNKPlayerState::Stopped;
    int64_t type = 0;
    // Both in seconds, as the player gives them; renderTimeline turns them into milliseconds.
    double progress = 0, duration = 0;
    // A value that is missing or blank leaves its attribute out. The two child fields are set only
    // for a poll that asked for metadata.
    std::optional<std::string> key, ratingKey, guid, containerKey, machineIdentifier, address, protocol, seekRange, childName, childKey;
    int64_t port = 0, volume = 0, repeat = 0, audio = 0, video = 0, subtitle = 0;
    bool shuffle = false;
    uint64_t controllable = 0;
};

// Used in both directions: for the type attribute of a timeline and for the type parameter of the
// commands the test sends.
const char* typeText(int64_t type) { return type == 1 ? "video" : type == 2 ? "music" : type == 3 ? "photo" : "unknown"; }

const char* stateName(VNKPlayerState state) {
    switch (state) {
        case VNKPlayerState::Stopped: return "stopped";
        case VNKPlayerState::Playing: return "playing";
        case VNKPlayerState::Paused: return "paused";
        case VNKPlayerState::Buffering: return "buffering";
        case VNKPlayerState::Error: return "error";
        default: return "unknown";
    }
}

std::string controllableText(uint64_t options) {
    // A name's position is its bit number, so the order is part of the meaning. The mask 1 | 2 | 4
    // reads "volume,shuffle,repeat".
    static const char* names[] = {"volume",   "shuffle", "repeat",   "audioStream", "videoStream", "subtitleStream", "skipPrevious",
                                  "skipNext", "seekTo",  "stepBack", "stepForward", "stop",        "playPause"};
    std::string text;
    for (int bit = 0; bit < 13; ++bit)
        if (options & (uint64_t(1) << bit)) text += (text.empty() ? "" : ",") + std::string(names[bit]);
    return text;
}

// Whitespace alone counts as empty too, not just a missing or zero-length text.
bool blank(const std::optional<std::string>& text) { return !text || text->find_first_not_of(" \t\r\n") == std::string::npos; }

// The Timeline element as the writing rules give it: empty values left out, except the five that a
// timeline which is not stopped writes as "0".
std::string renderTimeline(const ModelTimeline& t) {
    std::vector<std::pair<std::string, std::string>> attributes;
    const bool stopped = t.state == VNKPlayerState::Stopped;
    auto text = [&](const char* name, const std::optional<std::string>& value) {
        if (!blank(value)) attributes.emplace_back(name, *value);
    };
    // For a zero the state decides: a paused timeline with volume 0 writes volume=0, a stopped one
    // leaves it out. A port or stream id of 0 is left out in either case. Not stopped includes the
    // error state.
    auto number = [&](const char* name, int64_t value, bool zeroWhenLive) {
        if (value != 0)
            attributes.emplace_back(name, std::to_string(value));
        else if (zeroWhenLive && !stopped)
            attributes.emplace_back(name, "0");
    };
    // The test for zero looks at whole seconds, not at milliseconds. A position of 0.75 s is thus
    // written as "0" while 1.25 s gives "1250", and a stopped timeline leaves the attribute out.
    auto milliseconds = [&](const char* name, double seconds) {
        if (int64_t(seconds) != 0)
            attributes.emplace_back(name, std::to_string(int64_t(seconds * 1000.0)));
        else if (!stopped)
            attributes.emplace_back(name, "0");
    };
    if (t.state != VNKPlayerState::Unknown) attributes.emplace_back("state", stateName(t.state));
    if (t.type != 0) attributes.emplace_back("type", typeText(t.type));
    milliseconds("time", t.progress);
    milliseconds("duration", t.duration);
    text("key", t.key);
    text("ratingKey", t.ratingKey);
    text("guid", t.guid);
    text("containerKey", t.containerKey);
    text("machineIdentifier", t.machineIdentifier);
    text("address", t.address);
    number("port", t.port, false);
    text("protocol", t.protocol);
    number("volume", t.volume, true);
    if (t.shuffle)
        attributes.emplace_back("shuffle", "1");
    else if (!stopped)
        attributes.emplace_back("shuffle", "0");
    number("repeat", t.repeat, true);
    if (t.controllable) attributes.emplace_back("controllable", controllableText(t.controllable));
    number("audioStreamID", t.audio, false);
    number("videoStreamID", t.video, false);
    number("subtitleStreamID", t.subtitle, false);
    text("seekRange", t.seekRange);
    // The same sort renderElement applies to what was received; without it two equal timelines
    // would compare as different.
    std::sort(attributes.begin(), attributes.end());
    std::string rendered = "Timeline";
    for (const auto& [name, value] : attributes) rendered += " " + name + "=" + value;
    if (t.childName) rendered += "\n    " + *t.childName + " key=" + t.childKey.value_or("");
    return rendered;
}

// One controller's poll or subscription as the model sees it. A client has at most one of each
// kind, and each keeps its own timelines and its own memory of what it sent last, so two
// controllers can be at different points for the same playback.
struct ModelGenerator {
    int id = 0;
    bool poll = false;
    std::string client;
    bool includeMetadata = false;
    // Set for a waiting poll until its first delivery, the one made on registration, has been
    // swallowed. The next delivery is its answer.
    bool shouldWait = false;
    // On the model's own time scale, the one ReceiverModel::now counts.
    double expiry = 0;
    uint64_t commandID = 0;
    std::map<int64_t, ModelTimeline> timelines;
    std::string container;  // as built at the last preparation
    // lastKey is the item of the last playing timeline and works together with nextPlay to space
    // those out. stoppedKey is the item last reported stopped; timelines for it are held back
    // until it becomes current or starts again.
    std::optional<std::string> lastKey, stoppedKey;
    // Minus infinity means that nothing is held back: the time left until it is never above zero.
    double nextPlay = -std::numeric_limits<double>::infinity();
    // Subscribe kind: where its posts go, and what it has had to send since the last check.
    int64_t port = 0;
    // Empty for a controller on the event channel, which has no address to post to.
    std::optional<std::string> host;
    // False when the test cannot see the posts, either because the port is closed or because there
    // is no host. Nothing is then added to sent, and checkPosts expects nothing.
    bool observed = false;
    std::vector<std::string> sent;

    ModelGenerator() {
        for (int64_t type : {1, 2, 3}) timelines[type].type = type;
    }
};

struct PollOutcome {
    bool answered = false;  // otherwise failed ("Timeline polling failed")
    std::string container;  // when answered
};

// What the receiver should be, as its rules say, and what each controller should have heard.
class ReceiverModel {
public:
    // The player is kept by reference and read anew for each timeline, so events must reach the
    // model at the moment of the change; handled later, they would describe a newer state of the
    // player.
    ReceiverModel(ScriptedPlayer& player, std::shared_ptr<VNKServer> server) : player_(player), server_(std::move(server)) {}

    // Seconds since the start of the run. It moves only in passTime, which the test calls with the
    // same amount it adds to the manual clock, so that expiry and spacing fall at the same
    // instants in both.
    double now = 0;
    std::vector<std::shared_ptr<ModelGenerator>> generators;
    // Poll outcomes that fell due, by generator id.
    std::map<int, PollOutcome> pollOutcomes;

    // Returns a list of its own, which lets unsubscribe remove generators while it walks the
    // result.
    std::vector<std::shared_ptr<ModelGenerator>> of(const std::string& client) const {
        std::vector<std::shared_ptr<ModelGenerator>> found;
        for (auto& g : generators)
            if (g->client == client) found.push_back(g);
        return found;
    }
    std::shared_ptr<ModelGenerator> kindOf(const std::string& client, bool poll) const {
        for (auto& g : generators)
            if (g->client == client && g->poll == poll) return g;
        return nullptr;
    }

    // Reaches the client's poll and its subscription alike. A container already built keeps its
    // old number, since the number is written in at the next preparation. A lower number is taken
    // as readily as a higher one, as after a controller's restart.
    void setCommandID(uint64_t commandID, const std::string& client) {
        for (auto& g : of(client)) g->commandID = commandID;
    }

    // True when the subscription is new or moved (its initial timelines go out).
    void subscribe(const std::string& client, const std::optional<std::string>& host, int64_t port, uint64_t commandID, bool observed) {
        if (auto existing = kindOf(client, false)) {
            // The same host and port only renew: the number and the expiry change, but no
            // timelines go out. Any other endpoint replaces the subscription by a fresh one, which
            // forgets what was sent before and delivers its initial timelines.
            if (existing->host == host && existing->port == port) {
                setCommandID(commandID, client);
                existing->expiry = now + 90;
                return;
            }
            remove(existing);
        }
        auto g = std::make_shared<ModelGenerator>();
        // Ids start at 1, so the waitingId of 0 that a controller begins with matches no poll.
        g->id = ++nextId_;
        g->client = client;
        g->host = host;
        g->port = port;
        g->observed = observed;
        add(g, commandID);
    }

    void unsubscribe(const std::string& client) {
        for (auto& g : of(client)) remove(g);
    }

    // The id of the poll's generator, whose outcome is in pollOutcomes once due.
    int poll(const std::string& client, bool wait, bool includeMetadata, uint64_t commandID) {
        // A client's second poll ends its first, which is recorded as failed if it was still
        // waiting. This comes before the new one is added, so both kinds stay at one per client.
        if (auto previous = kindOf(client, true)) remove(previous);
        auto g = std::make_shared<ModelGenerator>();
        g->id = ++nextId_;
        g->poll = true;
        g->client = client;
        g->includeMetadata = includeMetadata;
        g->shouldWait = wait;
        setCommandID(commandID, client);
        g->commandID = commandID;
        add(g, commandID);
        return g->id;
    }

    void passTime(double seconds) {
        now += seconds;
        // The limit itself counts as expired: with an expiry of 90, two steps of 45 s end the
        // subscription. A waiting poll that expires is recorded as failed. The loop runs over a
        // copy because remove changes the list.
        for (auto& g : std::vector(generators))
            if (g->expiry <= now) remove(g);
    }

    void onEvent(const PlayerEvent& event) {
        const int64_t type = event.type;
        // A copy again, since delivering to a poll takes it out of the list while the loop is
        // running.
        for (auto& g : std::vector(generators)) {
            if (std::find(generators.begin(), generators.end(), g) == generators.end()) continue;
            switch (event.kind) {
                case PlayerEvent::CurrentChanged: {
                    // The item that was reported stopped is current again, as when the same queue
                    // is started once more, so its mark is cleared before the timeline is
                    // generated. With the mark in place, generate would send nothing.
                    auto item = currentItem(type);
                    resetStopped(*g, item);
                    if (ongoing(type)) generate(g, type, item);
                    break;
                }
                case PlayerEvent::Progress:
                case PlayerEvent::Volume:
                case PlayerEvent::Streams:
                    if (ongoing(type)) generate(g, type, currentItem(type));
                    break;
                // Not limited to live types as the cases above are: this is how an error reaches
                // the controllers.
                case PlayerEvent::State: generate(g, type, currentItem(type)); break;
                case PlayerEvent::DidStart:
                    // Sends only when the start lifts a stop mark. With repeat one, DidStop marks
                    // the item and DidStart clears the mark and sends the playing timeline. For an
                    // item that was not marked, the change of the current entry or the State event
                    // does the sending.
                    if (resetStopped(*g, event.item) && ongoing(type)) generate(g, type, event.item);
                    break;
                case PlayerEvent::DidStop:
                    g->lastKey.reset();
                    g->nextPlay = -std::numeric_limits<double>::infinity();
                    // Keeps one stop from being told twice. After a stop command DidStop delivers
                    // the stopped timeline, and the State event right behind it finds the same key
                    // here and sends nothing.
                    g->stoppedKey = event.item ? event.item->key : std::nullopt;
                    // The state is given as Stopped instead of being asked from the player, which
                    // during a skip or at an item's end is still playing. This path bypasses the
                    // one-second spacing, so a stop goes out at once.
                    prepare(*g, type, event.item, VNKPlayerState::Stopped);
                    deliver(g);
                    break;
            }
        }
    }

private:
    std::shared_ptr<VNKMetadata> currentItem(int64_t type) const { return player_.current(type); }
    // Depends on the state alone and does not ask for a current item, unlike the player's isLive.
    bool ongoing(int64_t type) const {
        const auto state = player_.stateWithContentType(type);
        return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
    }
    // A missing key equals nothing, not even another missing key, so an item without one is never
    // held back.
    static bool sameItem(const std::shared_ptr<VNKMetadata>& item, const std::optional<std::string>& key) {
        return item && item->key && key && *item->key == *key;
    }
    // The result says whether a mark was lifted, which DidStart uses to decide whether there is
    // something to send.
    static bool resetStopped(ModelGenerator& g, const std::shared_ptr<VNKMetadata>& item) {
        if (!sameItem(item, g.stoppedKey)) return false;
        g.stoppedKey.reset();
        return true;
    }

    // The order matters: the generator must be in the list before setCommandID runs, or it would
    // not receive the number itself, and the number must be set before the preparations write it
    // into the container. Since prepare is used and not generate, lastKey stays empty and the next
    // event of a playing item goes out even within the same second.
    void add(const std::shared_ptr<ModelGenerator>& g, uint64_t commandID) {
        g->expiry = now + 90;
        generators.push_back(g);
        setCommandID(commandID, g->client);
        for (int64_t type : {1, 2, 3}) prepare(*g, type, currentItem(type), player_.stateWithContentType(type));
        // One call, three results: a subscription gets its initial timelines, a poll without wait
        // is answered on the spot, and a waiting poll uses up its shouldWait.
        deliver(g);
    }
    void remove(const std::shared_ptr<ModelGenerator>& g) {
        generators.erase(std::remove(generators.begin(), generators.end(), g), generators.end());
        // Leaving the list without an answer is a failure for a poll, whether it was replaced,
        // unsubscribed or expired. A subscription has no outcome to record.
        if (g->poll && !pollOutcomes.count(g->id)) pollOutcomes[g->id] = PollOutcome{false, ""};
    }

    // Decides whether a change is worth sending. A mark of the stopped item blocks it outright;
    // playing timelines of one item are spaced a second apart; any other state goes out at once.
    void generate(const std::shared_ptr<ModelGenerator>& g, int64_t type, const std::shared_ptr<VNKMetadata>& item) {
        if (sameItem(item, g->stoppedKey)) return;
        const auto state = player_.stateWithContentType(type);
        if (state == VNKPlayerState::Playing) {
            const double untilNext = g->nextPlay - now;
            // Sent at 10, a playing item has nextPlay 11: events at 10 (1 s left) and 10.25 (0.75
            // s left) are held, one at 11 goes out. There is one lastKey for all content types, so
            // when a video and a track play together each timeline replaces the other's key and
            // neither is held back.
            if (item && sameItem(item, g->lastKey) && untilNext > 0 && untilNext <= 1) return;
            g->lastKey = item ? item->key : std::nullopt;
            g->nextPlay = now + 1;
        } else {
            // Leaving Playing clears the spacing, so a pause and a resume within one second are
            // both told.
            g->lastKey.reset();
            g->nextPlay = -std::numeric_limits<double>::infinity();
            if (state == VNKPlayerState::Stopped) g->stoppedKey = item ? item->key : std::nullopt;
        }
        prepare(*g, type, item, state);
        deliver(g);
    }

    // Brings one content type's timeline up to date and rebuilds the container. A live timeline is
    // updated in place, so fields for which no new value is found keep the last one; only a stop
    // wipes them.
    void prepare(ModelGenerator& g, int64_t type, const std::shared_ptr<VNKMetadata>& item, VNKPlayerState state) {
        auto& t = g.timelines[type];
        // An unknown state is treated as a stop. The item is not written in this branch, so a
        // stopped timeline does not name what stopped.
        if (state == VNKPlayerState::Unknown || state == VNKPlayerState::Stopped) {
            t = ModelTimeline();
            t.type = type;
        } else {
            auto connection = server_->connectionDescriptor();
            // The endpoint is named only for an item that belongs to the receiver's own server,
            // and only while that server has a connection.
            if (item && item->contentSource() && item->contentSource()->server() == server_ && connection) {
                std::optional<std::string> host;
                if (connection->URI())
                    if (auto url = platform::foundation::URL::URLWithString(*connection->URI())) host = url->host();
                // The host in the connection's URI comes first, and the connection's own host
                // serves when there is no URI, or none that parses.
                t.address = host ? host : connection->host();
                t.machineIdentifier = server_->descriptor()->identifier();
                t.port = connection->port();
                t.protocol = connection->baseURL() ? connection->baseURL()->scheme() : std::nullopt;
            }
            t.type = type;
            if (item) {
                t.guid = item->guid;
                t.key = item->key;
                t.ratingKey = item->ratingKey;
            }
            t.progress = player_.progressWithContentType(type);
            t.duration = player_.durationWithContentType(type);
            // The end is the duration in whole milliseconds, rounded down: 60.625 s gives
            // "0-60625". A negative duration would give "0-0".
            t.seekRange = "0-" + std::to_string(uint64_t(std::floor(std::max(0.0, t.duration * 1000.0))));
            t.containerKey = item ? item->containerPath().value_or("") : std::string();
            auto queue = player_.playQueueWithContentType(type);
            t.repeat = queue ? queue->repeat() : 0;
            t.shuffle = queue && queue->shuffle();
            t.state = state;
            t.controllable = player_.controllableOptionsWithContentType(type);
            // The first argument is the stream type: 1 video, 2 audio, 3 subtitle. It is easily
            // confused with the content type that follows it.
            t.subtitle = player_.selectedStreamIDWithTypeContentType(3, type);
            t.audio = player_.selectedStreamIDWithTypeContentType(2, type);
            t.video = player_.selectedStreamIDWithTypeContentType(1, type);
            t.volume = int64_t(player_.volumeWithContentType(type));
            if (g.includeMetadata && item) {
                t.childName = type == 1 ? "Video" : type == 2 ? "Track" : "Photo";
                t.childKey = item->key;
            }
        }
        updateContainer(g);
    }

    // Writes down the complete container from the three timelines as they stand, so preparing one
    // type also carries the last known values of the other two.
    static void updateContainer(ModelGenerator& g) {
        auto live = [&](int64_t type) {
            const auto state = g.timelines[type].state;
            return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
        };
        // Photos come before video and video before music: a video over paused music is
        // "fullScreenVideo". A type in the error state counts as not live, and with none live the
        // attribute is missing.
        const char* location = live(3) ? "fullScreenPhoto" : live(1) ? "fullScreenVideo" : live(2) ? "fullScreenMusic" : nullptr;
        // The attributes are added in alphabetical order by hand (commandID, location, size),
        // which is the order renderElement sorts the received ones into.
        std::string text = "MediaContainer commandID=" + std::to_string(g.commandID);
        if (location) text += std::string(" location=") + location;
        text += " size=3";
        for (int64_t type : {1, 2, 3}) text += "\n  " + renderTimeline(g.timelines[type]);
        g.container = text;
    }

    // Subscriptions live on after a delivery; a poll is good for one answer and then leaves the
    // list. It is erased here directly and not through remove, which is for polls that end without
    // one.
    void deliver(const std::shared_ptr<ModelGenerator>& g) {
        if (!g->poll) {
            if (g->observed) g->sent.push_back(g->container);
            return;
        }
        if (g->shouldWait) {
            g->shouldWait = false;
            return;
        }
        pollOutcomes[g->id] = PollOutcome{true, g->container};
        generators.erase(std::remove(generators.begin(), generators.end(), g), generators.end());
    }

    ScriptedPlayer& player_;
    std::shared_ptr<VNKServer> server_;
    int nextId_ = 0;
};

// MARK: - The controllers

// A controller's own web server for the timelines it subscribes to, on its loopback address.
class TimelineListener {
public:
    // The port is bound before the thread starts, so port() is known as soon as the constructor
    // returns. The handler runs on the web server's threads, hence the lock around the bodies.
    explicit TimelineListener(const std::string& address) : address_(address) {
        server_.Post("/:/timeline", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
        });
        port_ = server_.bind_to_any_port(address);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // Stopping comes first because the thread stays in listen_after_bind until the server stops;
    // joining before that would not return.
    ~TimelineListener() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // Hands out a copy taken under the lock, so the caller can go through it while further posts
    // arrive.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    std::string address_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

struct Controller {
    std::string identifier, address;
    std::unique_ptr<TimelineListener> listener;
    // Set for the controller that sends its commands straight to the router instead of over HTTP.
    bool eventChannel = false;
    // Goes up with each numbered request and falls back to 0 or 1 when the controller restarts.
    uint64_t nextCommandID = 1;
    // How many of the listener's bodies were already compared. The bodies are kept, so this is the
    // index where the next check begins.
    size_t postsChecked = 0;
    std::string lastPost;
    // The waiting poll this controller has out, with its generator's id in the model.
    std::future<CompanionAnswer> waiting;
    int waitingId = 0;
};

// A fixed default makes an ordinary run repeat exactly. An empty variable counts as not set, and
// one that does not start with a number gives seed 0.
uint64_t seedOfRun() {
    const char* given = std::getenv("VORN_COMPANION_MODEL_SEED");
    return given && *given ? std::strtoull(given, nullptr, 10) : 20270101;
}

int stepsOfRun() {
    const char* given = std::getenv("VORN_COMPANION_MODEL_STEPS");
    return given && *given ? std::atoi(given) : 400;
}

class CompanionReceiverModelTest : public StorageTest {
protected:
    CompanionReceiverModelTest() {
        // The player and the model are members that exist before this body runs, so the observer
        // can refer to both.
        player->observer = [this](const PlayerEvent& event) { model.onEvent(event); };
        // The queue's own notice of a new current entry reaches the receiver before the player's
        // next announcement; the model hears of it at the same point.
        for (int64_t type : {1, 2, 3}) {
            queueTokens.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(
                VNKPlayQueueCurrentObjectDidChange, player->playQueueWithContentType(type).get(), [this, type](const auto&) {
                    model.onEvent({PlayerEvent::CurrentChanged, type, nullptr});
                }));
        }
    }
    // Runs before any member is destroyed, so work still queued on the main loop finds the player,
    // receiver and model in place.
    ~CompanionReceiverModelTest() override { drainMainQueue(); }

    // New items, or (`again`) the items of the last queue of that type played once more.
    std::shared_ptr<VNKContainer> queueOf(int64_t type, int count, bool again) {
        static const char* elements[] = {"", "Video", "Track", "Photo"};
        static const char* kinds[] = {"", "movie", "track", "photo"};
        std::string xml = R"(<MediaContainer>)";
        auto& last = lastQueue[type];
        // When the last queue is played again its numbers are kept and count is ignored. The keys
        // are then the same as before, which is what puts the model's stop mark to the test. If
        // there was no earlier queue of the type, new items are made after all.
        if (!again || last.empty()) {
            last.clear();
            // The number rises over the whole run and across content types, so two items share a
            // key only when a queue is deliberately repeated.
            for (int i = 0; i < count; ++i) last.push_back(++itemNumber);
        }
        for (int number : last) {
            const std::string id = std::to_string(number);
            xml += std::string("<") + elements[type] + " type=\"" + kinds[type] + "\" key=\"/library/metadata/" + id + "\" ratingKey=\"" +
                   id + "\" guid=\"vorn://item/" + id + "\"><Media><Part key=\"/p/" + id + "\"/></Media></" + elements[type] + ">";
        }
        xml += "</MediaContainer>";
        auto container = VNKModel::modelWithXMLString<VNKContainer>(xml);
        container->updateParentReferencesForAllChildObjects();
        // The source is built on the same server the model holds, which is the condition for a
        // timeline to name an address.
        container->setContentSource(source);
        return container;
    }

    ScopedFeatureAssistantProvider assistants_;
    // The members from here on depend on their order. The clock and its scope come before the
    // player and the receiver, so both are built under manual time and are destroyed before it
    // ends.
    std::shared_ptr<platform::dispatch::ManualClock> clock =
        std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    CompanionReceiver receiver{player,
                               VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center)};
    std::shared_ptr<FakeServer>& localServer = receiver.localServer;
    std::shared_ptr<FakeContentSource> source = FakeContentSource::serverLibrary(receiver.localServer);
    // Declared after the receiver, whose server it takes, and after the player it refers to.
    ReceiverModel model{*player, receiver.localServer};
    std::vector<platform::foundation::NotificationToken> queueTokens;
    int itemNumber = 0;
    std::map<int64_t, std::vector<int>> lastQueue;
};

TEST_F(CompanionReceiverModelTest, RandomControllersHearWhatTheReceiversRulesSay) {
    const uint64_t seed = seedOfRun();
    const int steps = stepsOfRun();
    // Every choice of the run comes from this one generator, so a seed repeats the run. Adding or
    // removing a single draw shifts all choices that follow it.
    Draw draw(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int port = receiver.server->port();
    // A port where nothing listens, for subscriptions whose posts lead nowhere and for the server
    // that playMedia names.
    const std::string closed = std::to_string(closedPort());

    // The last one reaches the receiver through the account service's event channel: no address,
    // so its subscription has nowhere to post to, and it is known by the channel's own name.
    std::vector<Controller> controllers(4);
    for (size_t i = 0; i < controllers.size(); ++i) {
        controllers[i].identifier = "ctl-" + std::to_string(i);
        // The second controller uses another loopback address than the rest, both for its listener
        // and for its requests, so the receiver sees more than one host.
        controllers[i].address = i == 1 ? "127.0.0.2" : "127.0.0.1";
        controllers[i].listener = std::make_unique<TimelineListener>(controllers[i].address);
        ASSERT_GT(controllers[i].listener->port(), 0);
    }
    controllers[3].identifier = "PubSub Controller";
    controllers[3].eventChannel = true;
    auto headersOf = [](const Controller& c) {
        httplib::Headers headers{{"X-Vorn-Client-Identifier", c.identifier},
                                 {"X-Vorn-Device-Name", "Phone " + c.identifier},
                                 {"X-Vorn-Target-Client-Identifier", "receiver-id"}};
        return headers;
    };
    // A command of the event channel goes to the router as the player manager hands it on, from a
    // thread of its own.
    auto sendThroughChannel = [&](const std::string& target) {
        // launch::async is needed: a deferred call would not run until get(), and isReady would
        // never see it as ready.
        return std::async(std::launch::async, [this, target] {
            const auto question = target.find('?');
            const std::string path = target.substr(0, question);
            std::vector<std::string> components = {"/"};
            // Splits the path at its slashes behind a leading "/" entry: "/player/timeline/poll"
            // becomes "/", "player", "timeline", "poll". The min turns a slash that was not found
            // into the end of the path, which also ends the loop.
            for (size_t at = 1; at < path.size();) {
                const auto next = std::min(path.find('/', at), path.size());
                components.push_back(path.substr(at, next - at));
                at = next + 1;
            }
            platform::foundation::Dictionary query;
            if (question != std::string::npos) {
                std::stringstream pairs(target.substr(question + 1));
                for (std::string pair; std::getline(pairs, pair, '&');) {
                    const auto equals = pair.find('=');
                    // Skips what is not a name and a value, such as the empty piece in front of a
                    // leading "&". Values are taken as written, without percent decoding.
                    if (pair.empty() || equals == std::string::npos) continue;
                    query.setObjectForKey(platform::foundation::Value(pair.substr(equals + 1)), pair.substr(0, equals));
                }
            }
            platform::foundation::Dictionary headers;
            for (const char* name : {"X-Vorn-Client-Identifier", "X-Vorn-Device-Name"})
                headers.setObjectForKey(platform::foundation::Value(std::string("PubSub Controller")), name);
            headers.setObjectForKey(platform::foundation::Value(std::string("receiver-id")), "X-Vorn-Target-Client-Identifier");
            VNKRemoteControlCommandResponse response;
            const bool done = receiver.router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
                components, query, headers, std::nullopt, response);
            // Brings the router's result into the shape of an HTTP answer, with the error's text
            // as the body, so the checks can treat this controller like the others.
            return CompanionAnswer{done ? 200 : 400, done ? response.data : (response.error ? response.error->localizedDescription() : "")};
        });
    };
    auto send = [&](Controller& c, const std::string& target) {
        return c.eventChannel ? sendThroughChannel(target) : sendCompanionRequest(port, target, headersOf(c), c.address);
    };
    auto request = [&](Controller& c, const std::string& target) {
        auto answer = send(c, target);
        // The main loop has to run while the answer is on its way, because the receiver's handling
        // may need it; blocking in get() from the start could leave both sides waiting.
        EXPECT_TRUE(pumpFor([&] { return isReady(answer); }, std::chrono::seconds(60)));
        return answer.get();
    };
    auto registered = [&](const std::string& client, bool poll, uint64_t commandID) {
        auto subscriber = receiver.controllers->subscriberForClientIdentifier(client);
        if (!subscriber) return false;
        // The number is compared because a poll the client sent earlier may still be registered;
        // its presence alone would not show that the new one has arrived.
        if (poll) return subscriber->pollTimelineGenerator() && subscriber->pollTimelineGenerator()->commandID() == commandID;
        return bool(subscriber->subscribeTimelineGenerator());
    };

    int failures = 0;
    std::string step;
    // Subscriptions that ended during the step: their last posts are still checked.
    std::vector<std::shared_ptr<ModelGenerator>> retired;
    // Records the difference without ending the test, so one run can show several. The main loop
    // gives up after five.
    auto differ = [&](const std::string& what) {
        ADD_FAILURE() << "step " << step << ": " << what;
        ++failures;
    };

    // Every waiting poll the model says has an outcome must have it, and only those.
    auto checkPolls = [&] {
        for (auto& c : controllers) {
            if (!c.waiting.valid()) continue;
            auto outcome = model.pollOutcomes.find(c.waitingId);
            if (outcome == model.pollOutcomes.end()) {
                // A look without waiting: it catches an answer that is already there. One that
                // comes too early but later than this look is caught by the check after a
                // following step.
                if (isReady(c.waiting)) {
                    auto got = c.waiting.get();
                    differ(c.identifier + "'s waiting poll answered " + std::to_string(got.status) + " while the model waits:\n" +
                           (got.status == 200 ? renderContainerXML(got.body) : got.body));
                }
                continue;
            }
            // Here an answer is due, so it is waited for. Afterwards get() leaves the future
            // invalid, and this poll is not checked again.
            if (!pumpFor([&] { return isReady(c.waiting); })) {
                differ(c.identifier + "'s waiting poll never answered; the model " +
                       (outcome->second.answered ? "answered:\n" + outcome->second.container : std::string("failed it")));
                c.waiting = {};
                continue;
            }
            auto got = c.waiting.get();
            if (outcome->second.answered) {
                if (got.status != 200)
                    differ(c.identifier + "'s waiting poll failed: " + got.body + "\nthe model answered:\n" + outcome->second.container);
                else if (renderContainerXML(got.body) != outcome->second.container)
                    differ(c.identifier + "'s waiting poll answered\n" + renderContainerXML(got.body) + "\nthe model:\n" +
                           outcome->second.container);
            } else if (got.status != 400 || got.body.find("Timeline polling failed") == std::string::npos) {
                differ(c.identifier + "'s waiting poll should have failed, answered " + std::to_string(got.status) + ":\n" +
                       renderContainerXML(got.body));
            }
        }
    };
    // The posts of every subscription: each one something the model sent, in order, the last one
    // the newest the model sent.
    auto checkPosts = [&] {
        for (auto& c : controllers) {
            auto g = model.kindOf(c.identifier, false);
            std::vector<std::string> sent;
            // The posts of subscriptions that ended come before those of the current one, which
            // keeps the list in the order of sending.
            for (auto& old : retired)
                if (old->client == c.identifier) sent.insert(sent.end(), old->sent.begin(), old->sent.end());
            if (g && g->observed) sent.insert(sent.end(), g->sent.begin(), g->sent.end());
            // Posts that arrive although nothing was due are not lost: postsChecked stays where it
            // is, and they are compared the next time this controller has something to receive.
            if (sent.empty()) continue;
            // Two changes may leave the same timelines: the second delivery can land after the
            // check that saw the first.
            if (!c.lastPost.empty()) sent.insert(sent.begin(), c.lastPost);
            const std::string newest = sent.back();
            // Waits for the newest text to be the last body, not merely for some new body, since
            // earlier deliveries may still be arriving.
            const bool arrived = pumpFor([&] {
                auto bodies = c.listener->bodies();
                return bodies.size() > c.postsChecked && renderContainerXML(bodies.back()) == newest;
            });
            auto bodies = c.listener->bodies();
            size_t at = 0;
            for (size_t i = c.postsChecked; i < bodies.size(); ++i) {
                const std::string got = renderContainerXML(bodies[i]);
                size_t found = at;
                while (found < sent.size() && sent[found] != got) ++found;
                if (found == sent.size()) {
                    differ(c.identifier + " was posted\n" + got + "\nthe model sent (newest):\n" + newest);
                    break;
                }
                // The search goes on from the matched text itself and not from the one behind it,
                // so a repeated post is accepted. Gaps are accepted too: of A, B, C sent,
                // receiving A, C passes, while C, A is reported.
                at = found;
            }
            if (!arrived) differ(c.identifier + " never got the newest timelines\n" + newest);
            c.postsChecked = bodies.size();
            // Carried into the next check, where a late second copy of the same timelines may
            // still land.
            c.lastPost = newest;
            if (g) g->sent.clear();
        }
        retired.clear();
    };

    auto typeQuery = [&](int64_t& type) {
        // Gives back the text for the request and, through the reference, the type it stands for.
        // An unknown name yields 0 like no name at all, because the command is then expected to
        // address all three types.
        type = draw.below(5);  // 0 for none, 4 for an unknown name
        if (type == 0) return std::string();
        if (type == 4) {
            type = 0;
            return std::string("&type=audio");
        }
        return std::string("&type=") + typeText(type);
    };
    // Without a type the order is photo, music, video. It matters, since the list of calls is
    // compared in order.
    auto typesOf = [](int64_t type) { return type ? std::vector<int64_t>{type} : std::vector<int64_t>{3, 2, 1}; };

    // Each round draws one controller and one action, works out what the model expects, carries
    // the action out and then compares polls and posts. It ends early after five differences.
    for (int s = 0; s < steps && failures < 5; ++s) {
        step = std::to_string(s);
        Controller& c = controllers[size_t(draw.below(int(controllers.size())))];
        // Read as a percentage: 30 playback commands, 15 subscribes, 7 unsubscribes, 15 polls, 13
        // passing time, 6 items ending, 3 stalls or failures, 7 new queues and 4 restarts.
        const int what = draw.below(100);
        // Subscriptions that leave hand their last posts to the check after this step.
        auto before = model.generators;

        if (what < 30) {
            // A playback command, with its command number (mostly).
            const bool numbered = draw.chance(85);
            const uint64_t commandID = numbered ? c.nextCommandID++ : 0;
            const std::string number = numbered ? "&commandID=" + std::to_string(commandID) : "";
            // Must come before the request is sent: the command changes the player while the
            // request is running, and the containers the model builds then already carry the new
            // number. Without a number the previous one stays in force.
            if (numbered) model.setCommandID(commandID, c.identifier);
            int64_t type = 0;
            const std::string typed = typeQuery(type);
            std::string command;
            std::string query;
            std::vector<std::string> wantCalls;
            const int pick = draw.below(11);
            static const char* simple[] = {"play", "pause", "stop", "skipNext", "skipPrevious"};
            if (pick < 5) {
                command = simple[pick];
                for (int64_t t : typesOf(type)) {
                    std::string name = pick == 0 ? "play" : command;
                    // A stop is recorded with its reason, and 1 is the one expected from a
                    // command: "stop 3 1".
                    wantCalls.push_back(name + " " + std::to_string(t) + (pick == 2 ? " 1" : ""));
                }
            } else if (pick == 5) {
                command = "seekTo";
                // From -20000 to 379999 ms, so some offsets lie before the start and some beyond
                // the item's end. A negative one is expected as 0, one past the end unchanged.
                const int offset = draw.below(400000) - 20000;
                query = "&offset=" + std::to_string(offset);
                for (int64_t t : typesOf(type)) {
                    std::ostringstream text;
                    text << "seek " << std::max(0.0, offset / 1000.0) << " " << t;
                    wantCalls.push_back(text.str());
                }
            } else if (pick == 6) {
                command = "skipTo";
                // Numbers from 1 to two past the newest item, so the key may belong to a current
                // queue, to an older one or to no item at all.
                const std::string key = "/library/metadata/" + std::to_string(1 + draw.below(std::max(1, itemNumber + 2)));
                query = "&key=" + key;
                for (int64_t t : typesOf(type)) {
                    auto queue = player->playQueueWithContentType(t);
                    bool inQueue = false;
                    for (auto& item : queue->content()) inQueue = inQueue || item->key == key;
                    // Whether the type is live does not matter here: the call is made for any
                    // queue that holds the key, and the player then fails it if nothing is on.
                    if (inQueue) wantCalls.push_back("skipTo " + key + " " + std::to_string(t));
                }
            } else if (pick == 7) {
                command = "setParameters";
                std::optional<int> volume, shuffle, repeat;
                // From -10 to 119. Values below zero are expected as 0, while those above 100 are
                // passed on as they are.
                if (draw.chance(60)) volume = draw.below(130) - 10;
                if (draw.chance(50)) shuffle = draw.below(4);
                if (draw.chance(50)) repeat = draw.below(4);
                if (volume) query += "&volume=" + std::to_string(*volume);
                if (shuffle) query += "&shuffle=" + std::to_string(*shuffle);
                if (repeat) query += "&repeat=" + std::to_string(*repeat);
                // Repeat mode 3 refuses the request as a whole, so the volume and shuffle sent
                // along with it must not reach the player either.
                if (!repeat || *repeat <= 2)
                    for (int64_t t : typesOf(type)) {
                        if (volume) wantCalls.push_back("volume " + std::to_string(std::max(0, *volume)) + " " + std::to_string(t));
                        if (shuffle) wantCalls.push_back("shuffle " + std::to_string(*shuffle & 1) + " " + std::to_string(t));
                        if (repeat) wantCalls.push_back("repeat " + std::to_string(*repeat) + " " + std::to_string(t));
                    }
            } else if (pick == 10) {
                // This receiver knows no server to fetch from: the item is refused, the player untouched.
                command = "playMedia";
                query = "&machineIdentifier=elsewhere&address=127.0.0.1&port=" + closed + "&key=/library/metadata/1";
            } else if (pick == 9) {
                const bool forward = draw.chance(50);
                command = forward ? "stepForward" : "stepBack";
                for (int64_t t : typesOf(type)) {
                    // Read before the request, because the command itself changes the position.
                    // Forward from 50 s in an item of 60.625 s stops at 60.625, back from 3 s
                    // stops at 0, and without a duration forward stays where it is.
                    const double progress = player->progressWithContentType(t), duration = player->durationWithContentType(t);
                    const double target =
                        forward ? (duration > 0 ? std::min(progress + 30, duration) : progress) : std::max(progress - 10, 0.0);
                    std::ostringstream text;
                    text << "seek " << target << " " << t;
                    wantCalls.push_back(text.str());
                }
            } else {
                command = "setStreams";
                std::vector<std::pair<const char*, int>> streams;
                for (auto [name, streamType] : {std::pair{"audioStreamID", 2}, {"subtitleStreamID", 3}, {"videoStreamID", 1}})
                    if (draw.chance(50)) {
                        // From -1 to 4; the ids are expected to reach the player unchanged, -1 and
                        // 0 included.
                        const int id = draw.below(6) - 1;
                        query += std::string("&") + name + "=" + std::to_string(id);
                        streams.emplace_back(name, id);
                    }
                for (int64_t t : typesOf(type)) {
                    // Walks the drawn streams beside the fixed order audio, subtitle, video and
                    // advances only on a match, so the streams left out of the request are left
                    // out of the expected calls.
                    size_t i = 0;
                    for (auto [name, streamType] : {std::pair{"audioStreamID", 2}, {"subtitleStreamID", 3}, {"videoStreamID", 1}})
                        if (i < streams.size() && std::string(streams[i].first) == name)
                            wantCalls.push_back("stream " + std::to_string(streams[i++].second) + " " + std::to_string(streamType) + " " +
                                                std::to_string(t));
                }
            }
            step += " " + c.identifier + " " + command + typed + query + number;
            player->calls.clear();
            player->failedCalls = 0;
            // The typed part begins with "&", which is cut off because the "?" is already there.
            auto answer = request(c, "/player/playback/" + command + "?" + typed.substr(typed.empty() ? 0 : 1) + query + number);
            if (player->calls != wantCalls) {
                std::string got, want;
                for (auto& call : player->calls) got += " [" + call + "]";
                for (auto& call : wantCalls) want += " [" + call + "]";
                differ("the player was called" + got + ", the model calls" + want);
            }
            // Transport commands succeed when one content type did (an item outside the queue
            // counts as done); the parameters and streams always, but for a repeat mode the
            // player does not know.
            int want = 200;
            // Fails only when each addressed type failed. Without a type, three failures give 400.
            // A skipTo whose key is in one queue of three, with nothing live, fails once and still
            // gives 200.
            if ((pick <= 6 || pick == 9) && player->failedCalls == typesOf(type).size()) want = 400;
            if (pick == 7 && query.find("&repeat=3") != std::string::npos) want = 400;
            if (pick == 10) want = 400;
            if (answer.status != want)
                differ(command + " answered " + std::to_string(answer.status) + ", want " + std::to_string(want) + ": " + answer.body);
        } else if (what < 45) {
            const bool numbered = draw.chance(70);
            const uint64_t commandID = numbered ? c.nextCommandID++ : 0;
            const bool elsewhere = draw.chance(10);
            const std::string target = elsewhere ? closed : std::to_string(c.listener->port());
            step += " " + c.identifier + " subscribe port " + (elsewhere ? "closed" : "own") +
                    (numbered ? " commandID " + std::to_string(commandID) : "");
            // Gives the number to what the client already has registered. For an unnumbered
            // subscribe, model.subscribe below sets it to 0 instead.
            if (numbered) model.setCommandID(commandID, c.identifier);
            auto answer = request(
                c, "/player/timeline/subscribe?port=" + target + (numbered ? "&commandID=" + std::to_string(commandID) : std::string()));
            if (answer.status != 200) differ("subscribe answered " + std::to_string(answer.status) + ": " + answer.body);
            // The last argument marks the posts as not observable when they go to the closed port
            // or the controller has no address.
            model.subscribe(c.identifier, c.eventChannel ? std::nullopt : std::optional<std::string>(c.address), std::stoll(target),
                            commandID, !elsewhere && !c.eventChannel);
        } else if (what < 52) {
            step += " " + c.identifier + " unsubscribe";
            auto answer = request(c, "/player/timeline/unsubscribe");
            if (answer.status != 200) differ("unsubscribe answered " + std::to_string(answer.status));
            // Takes the client's poll along with its subscription, so a poll still waiting is now
            // expected to fail.
            model.unsubscribe(c.identifier);
        } else if (what < 67) {
            const bool wait = draw.chance(45);
            const bool metadata = draw.chance(40);
            const bool numbered = draw.chance(70);
            const uint64_t commandID = numbered ? c.nextCommandID++ : 0;
            step += " " + c.identifier + " poll" + (wait ? " wait" : "") + (metadata ? " includeMetadata" : "") +
                    (numbered ? " commandID " + std::to_string(commandID) : "");
            if (numbered) model.setCommandID(commandID, c.identifier);
            const std::string target = "/player/timeline/poll?wait=" + std::string(wait ? "1" : "0") +
                                       "&includeMetadata=" + (metadata ? "1" : "0") +
                                       (numbered ? "&commandID=" + std::to_string(commandID) : std::string());
            // Runs before the request, while the player stands still, and so also records the
            // failure of a poll that was waiting. When the new poll does not wait, its own outcome
            // is there on return, and checkPolls deals with the earlier one.
            const int id = model.poll(c.identifier, wait, metadata, commandID);
            if (!wait) {
                auto answer = request(c, target);
                auto outcome = model.pollOutcomes[id];
                if (answer.status != 200)
                    differ("poll answered " + std::to_string(answer.status) + ": " + answer.body);
                else if (renderContainerXML(answer.body) != outcome.container)
                    differ("poll answered\n" + renderContainerXML(answer.body) + "\nthe model:\n" + outcome.container);
                model.pollOutcomes.erase(id);
            } else {
                // The earlier waiting poll is cancelled by this one; it is checked below.
                Controller previous;
                std::swap(previous.waiting, c.waiting);
                previous.waitingId = c.waitingId;
                previous.identifier = c.identifier;
                c.waiting = send(c, target);
                c.waitingId = id;
                // The poll has to be registered before the next step moves the player. If it
                // arrived later, it would start from a newer state than the model's and the two
                // would diverge. A ready answer ends the wait as well, since a poll that was
                // answered may no longer be registered.
                if (!pumpFor([&] { return registered(c.identifier, true, commandID) || isReady(c.waiting); }))
                    differ("the waiting poll never reached the registry");
                if (previous.waiting.valid()) {
                    if (!pumpFor([&] { return isReady(previous.waiting); }))
                        differ("the cancelled poll never answered");
                    else if (auto got = previous.waiting.get(); got.status != 400)
                        differ("the cancelled poll answered " + std::to_string(got.status));
                }
            }
        } else if (what < 80) {
            // Chosen around the two limits in the model: less than, exactly and more than the one
            // second between playing timelines, and toward the 90 s of an expiry, which two steps
            // of 45 s reach exactly and 91 passes at once.
            static const double amounts[] = {0.25, 0.5, 1, 1.25, 3, 20, 45, 91};
            const double seconds = amounts[draw.below(8)];
            step += " " + std::to_string(seconds) + " s pass";
            // The order counts: the clock moves, work due on the main loop runs, the model drops
            // what has expired, and only then does the player report progress. Controllers that
            // expired therefore hear nothing of it on either side.
            clock->advance(seconds);
            platform::dispatch::RunLoop::main().drain();
            model.passTime(seconds);
            for (int64_t type : {1, 2, 3}) player->advance(type, seconds);
        } else if (what < 86) {
            const int64_t type = 1 + draw.below(3);
            step += std::string(" the ") + typeText(type) + " item ends";
            // Has no effect unless the type is playing; such a step still runs the checks and
            // shows that nothing was sent.
            player->finishItem(type);
        } else if (what < 89) {
            const int64_t type = 1 + draw.below(3);
            const bool stalls = draw.chance(50);
            step += std::string(" the ") + typeText(type) + (stalls ? " playback stalls" : " playback fails");
            if (stalls)
                player->stall(type);
            else
                player->fail(type);
        } else if (what < 96) {
            const int64_t type = 1 + draw.below(3);
            const int count = 1 + draw.below(4);
            const bool again = draw.chance(35);
            step +=
                std::string(" a ") + typeText(type) + (again ? " queue starts again" : " queue of " + std::to_string(count) + " starts");
            player->startQueue(type, queueOf(type, count, again));
        } else {
            step += " " + c.identifier + " restarts";
            // Nothing is sent: the subscription and a waiting poll stay in place, and the next
            // numbered request simply comes with 0 or 1.
            c.nextCommandID = draw.below(2);
        }

        // Finds the subscriptions that were there before the step and are gone now, whether they
        // were unsubscribed, expired or replaced by another endpoint.
        for (auto& g : before)
            if (!g->poll && std::find(model.generators.begin(), model.generators.end(), g) == model.generators.end() && g->observed)
                retired.push_back(g);
        checkPolls();
        // Outcomes belong to one step. The clearing also drops those that checkPolls does not look
        // up, such as that of a poll cancelled by a newer waiting one.
        model.pollOutcomes.clear();
        checkPosts();
    }

    // Whatever is left ends with the run.
    for (auto& c : controllers) {
        // Ending a client also fails its waiting poll, which is why the answer expected below is
        // 400.
        request(c, "/player/timeline/unsubscribe");
        if (c.waiting.valid()) {
            EXPECT_TRUE(pumpFor([&] { return isReady(c.waiting); }));
            // Asked again because the expectation above does not end the test, and get() on an
            // unanswered poll would block.
            if (isReady(c.waiting)) {
                EXPECT_EQ(c.waiting.get().status, 400);
            }
        }
    }
    // Both kinds count: a subscriber left over here would mean that a poll or a subscription
    // outlived its client's unsubscribe.
    EXPECT_TRUE(receiver.controllers->allSubscribers().empty());
}

}  // namespace
}  // namespace vorn::test
