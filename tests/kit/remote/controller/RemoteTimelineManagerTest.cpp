// What a controller announces when a remote player's timelines change: each container is merged
// into the last known state and only the changes are told, in a fixed order.

#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/SeededDraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

const char* typeName(int64_t contentType) {
    switch (contentType) {
        case 1: return "video";
        case 2: return "music";
        case 3: return "photo";
        default: return "unknown";
    }
}

struct Recorder : VNKRemoteTimelineManagerDelegate {
    void add(const std::string& what, const VNKRemoteTimeline& t) { calls.push_back(what + " " + typeName(t.contentType)); }
    void remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) override { calls.push_back("disconnect"); }
    void remoteTimelineManagerDidChangeToLocation(VNKRemoteTimelineManager&, int64_t location) override {
        calls.push_back("location " + std::to_string(location));
    }
    void remoteTimelineManagerTimelineDidBeginPlaying(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { add("began", t); }
    void remoteTimelineManagerTimelineDidChangeState(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { add("state", t); }
    void remoteTimelineManagerTimelineDidChangeCurrentMetadata(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("item", t);
    }
    void remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("queueItem", t);
    }
    void remoteTimelineManagerTimelineDidChangePlayQueue(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("queue " + t.playQueueID, t);
    }
    void remoteTimelineManagerTimelineDidChangeProgress(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("progress", t);
    }
    void remoteTimelineManagerTimelineDidChangeRepeat(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { add("repeat", t); }
    void remoteTimelineManagerTimelineDidChangeShuffle(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("shuffle", t);
    }
    void remoteTimelineManagerTimelineDidChangeVolume(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { add("volume", t); }
    void remoteTimelineManagerTimelineDidChangeStreams(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        add("streams", t);
    }
    std::vector<std::string> calls;
};

std::shared_ptr<VNKTimelineContainer> container(const std::string& xml) {
    auto parsed = VNKTimelineContainer::containerWithXMLString(xml);
    EXPECT_TRUE(parsed) << xml;
    return parsed;
}

std::string mc(const std::string& timelines, const std::string& attributes = "") {
    return "<MediaContainer" + attributes + ">" + timelines + "</MediaContainer>";
}

const std::string kPlaying =
    R"(<Timeline type="video" state="playing" time="1000" duration="60000" key="/library/metadata/1" machineIdentifier="srv" volume="50"/>)";
const std::string kPaused =
    R"(<Timeline type="video" state="paused" time="1000" duration="60000" key="/library/metadata/1" machineIdentifier="srv" volume="50"/>)";
const std::string kStopped = R"(<Timeline type="video" state="stopped" key="/library/metadata/1" machineIdentifier="srv" volume="50"/>)";

TEST(RemoteTimelineManager, AnnouncesOnlyWhatChangedInEachContainer) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // containers applied first
        std::string container;
        std::vector<std::string> expected;  // calls of the last container
    };
    const Case cases[] = {
        {"first playing item",
         {},
         mc(kPlaying),
         {"item video", "began video", "state video", "progress video", "volume video", "location 0"}},
        {"the same container twice calls nothing", {mc(kPlaying)}, mc(kPlaying), {}},
        {"a first stopped timeline names no item", {}, mc(kStopped), {"state video", "progress video", "volume video", "location 0"}},
        {"playing then stopped: only the state", {mc(kPlaying)}, mc(kStopped), {"state video"}},
        {"stopped then playing again announces the beginning and the item",
         {mc(kPlaying), mc(kStopped)},
         mc(kPlaying),
         {"began video", "state video", "item video", "progress video", "volume video"}},
        {"paused then playing: a state change, no beginning", {mc(kPaused)}, mc(kPlaying), {"state video"}},
        {"a later timeline without a server names no new item",
         {mc(kPlaying)},
         mc(R"(<Timeline type="video" state="playing" time="2000" duration="60000" key="/library/metadata/2" volume="50"/>)"),
         {"progress video"}},
        {"a container key of a play queue names the queue",
         {},
         mc(R"(<Timeline type="music" state="playing" containerKey="/playQueues/42?own=1&amp;window=200" key="/library/metadata/7" machineIdentifier="srv"/>)"),
         {"queue 42 music", "began music", "state music", "progress music", "volume music", "location 0"}},
        {"the next item of the queue",
         {mc(R"(<Timeline type="music" state="playing" playQueueID="42" playQueueItemID="1" key="/k/1" machineIdentifier="srv" repeat="0"/>)")},
         mc(R"(<Timeline type="music" state="playing" playQueueID="42" playQueueItemID="2" key="/k/2" machineIdentifier="srv" repeat="2" shuffle="1" audioStreamID="5"/>)"),
         {"queueItem music", "repeat music", "shuffle music", "streams music"}},
        {"a disconnected container only disconnects", {mc(kPaused)}, mc(kPlaying, R"( disconnected="1")"), {"disconnect"}},
        {"two content types, one location",
         {},
         mc(R"(<Timeline type="music" state="playing" key="/k/1" machineIdentifier="srv"/><Timeline type="photo" state="stopped"/>)",
            R"( location="fullScreenMusic")"),
         {"item music", "began music", "state music", "progress music", "volume music", "state photo", "progress photo", "volume photo",
          "location 3"}},
        {"a new location alone", {mc(kPlaying)}, mc(kPlaying, R"( location="navigation")"), {"location 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto manager = vn::make<VNKRemoteTimelineManager>();
        auto recorder = std::make_shared<Recorder>();
        manager->setDelegate(recorder);
        for (const auto& xml : c.before) manager->updateWithTimelineContainer(container(xml));
        recorder->calls.clear();
        manager->updateWithTimelineContainer(container(c.container));
        EXPECT_EQ(recorder->calls, c.expected);
    }
}

TEST(RemoteTimelineManager, AStoppedTimelineKeepsNoItemAndResetStartsAfresh) {
    auto manager = vn::make<VNKRemoteTimelineManager>();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    manager->updateWithTimelineContainer(container(mc(kPlaying)));
    manager->updateWithTimelineContainer(container(mc(kStopped)));
    const auto* stored = manager->timelineWithContentType(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, 1);
    EXPECT_EQ(stored->key, "");
    EXPECT_EQ(stored->machineIdentifier, "");
    EXPECT_EQ(stored->volume, 0u);

    // A disconnection leaves what was known as it was.
    manager->updateWithTimelineContainer(container(mc(kPlaying, R"( disconnected="1")")));
    EXPECT_EQ(manager->timelineWithContentType(1)->state, 1);

    manager->reset();
    EXPECT_FALSE(manager->timelineWithContentType(1));
    EXPECT_FALSE(manager->timelineContainer());
    recorder->calls.clear();
    manager->updateWithTimelineContainer(container(mc(kStopped)));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"state video", "progress video", "volume video", "location 0"}));
}

// What a player's timelines report waits for the server of the item; the servers of two reports
// may be found in either order, and only the report of the item the player is on now counts.
TEST(TimelineReportForwarder, AServerFoundLateForAnItemOrQueueThePlayerHasLeftIsNotReported) {
    struct Player : VNKVornPlayerConnectionDelegate {
        void playerConnectionServerForTimeline(const VNKRemoteTimeline&, ServerCompletion completion) override {
            waiting.push_back(std::move(completion));
        }
        void playerConnectionMetadataDidChange(int64_t type, const std::shared_ptr<VNKServer>&, const std::string& key,
                                               const std::string&) override {
            reported.push_back("item " + key + " " + typeName(type));
        }
        void playerConnectionCurrentObjectDidChangeWithPlayQueueItemID(int64_t type, const std::shared_ptr<VNKServer>&, const std::string&,
                                                                       const std::string& itemID) override {
            reported.push_back("queueItem " + itemID + " " + typeName(type));
        }
        void playerConnectionPlayQueueDidChange(int64_t type, const std::shared_ptr<VNKServer>&, const std::string& queueID, int64_t,
                                                bool) override {
            reported.push_back("queue " + queueID + " " + typeName(type));
        }
        std::vector<ServerCompletion> waiting;
        std::vector<std::string> reported;
    };
    struct Forwarder : VNKTimelineReportForwarder {
        std::shared_ptr<Player> player = std::make_shared<Player>();
        std::shared_ptr<VNKVornPlayerConnectionDelegate> timelineReportDelegate() const override { return player; }
    };
    enum Report { Item, QueueItem, Queue };
    auto timeline = [](int64_t type, const std::string& name) {
        VNKRemoteTimeline t;
        t.contentType = type;
        t.key = "/k/" + name;
        t.playQueueID = "q" + name;
        t.playQueueItemID = name;
        return t;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<Report, VNKRemoteTimeline>> reports;  // servers found in the reverse order
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a later item", {{Item, timeline(1, "a")}, {Item, timeline(1, "b")}}, {"item /k/b video"}},
        {"a later item of the queue", {{QueueItem, timeline(2, "a")}, {QueueItem, timeline(2, "b")}}, {"queueItem b music"}},
        {"an item outside the queue after one in it", {{QueueItem, timeline(2, "a")}, {Item, timeline(2, "b")}}, {"item /k/b music"}},
        {"items of two content types", {{Item, timeline(1, "a")}, {Item, timeline(2, "b")}}, {"item /k/b music", "item /k/a video"}},
        {"a later queue", {{Queue, timeline(2, "a")}, {Queue, timeline(2, "b")}}, {"queue qb music"}},
        {"a queue and its item, told together",
         {{Queue, timeline(2, "a")}, {QueueItem, timeline(2, "a")}},
         {"queueItem a music", "queue qa music"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forwarder forwarder;
        auto manager = vn::make<VNKRemoteTimelineManager>();
        for (const auto& [report, t] : c.reports) {
            if (report == Item) forwarder.remoteTimelineManagerTimelineDidChangeCurrentMetadata(*manager, t);
            if (report == QueueItem) forwarder.remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(*manager, t);
            if (report == Queue) forwarder.remoteTimelineManagerTimelineDidChangePlayQueue(*manager, t);
        }
        ASSERT_EQ(forwarder.player->waiting.size(), c.reports.size());
        for (auto it = forwarder.player->waiting.rbegin(); it != forwarder.player->waiting.rend(); ++it) (*it)(nullptr);
        EXPECT_EQ(forwarder.player->reported, c.expected);
    }
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// What a controller must announce, as the merge rules read: each timeline as named values after
// cleaning (missing ones read as empty or 0), and the calls each container makes.
class AnnouncementModel {
public:
    using Values = std::map<std::string, std::string>;
    // The values that are numbers: one the player leaves out reads as 0.
    static const std::set<std::string>& numbers() {
        static const std::set<std::string> names = {"state",         "progress",         "duration",    "playQueueVersion", "port",
                                                    "volume",        "shuffle",          "repeat",      "controllable",     "audioStreamID",
                                                    "videoStreamID", "subtitleStreamID", "videoBitrate"};
        return names;
    }

    std::vector<std::string> apply(bool disconnected, const std::optional<int64_t>& location, const std::vector<Values>& timelines) {
        std::vector<std::string> calls;
        if (disconnected) return {"disconnect"};
        const int64_t newLocation = location.value_or(0);
        const bool locationChanged = !hasContainer_ || location_ != newLocation;
        hasContainer_ = true;
        location_ = newLocation;
        for (const auto& received : timelines) process(clean(received), calls);
        if (locationChanged) calls.push_back("location " + std::to_string(newLocation));
        return calls;
    }
    void reset() {
        stored_.clear();
        hasContainer_ = false;
    }

private:
    static bool active(const std::string& state) { return state == "2" || state == "3" || state == "4"; }
    static Values clean(Values t) {
        if (t["playQueueID"].empty()) {
            const std::string key = t["containerKey"];
            const std::string path = key.substr(0, key.find_first_of("?#"));
            if (path.rfind("/playQueues/", 0) == 0) t["playQueueID"] = path.substr(path.find_last_of('/') + 1);
        }
        if (t["state"] == "0") t["state"] = "1";
        if (active(t["state"])) return t;
        // Everything else goes back to empty, or to 0 for a number.
        static const std::set<std::string> kept = {"contentType", "state", "token", "seekRange", "videoBitrate"};
        for (auto& [name, value] : t)
            if (!kept.count(name)) value = numbers().count(name) ? "0" : "";
        return t;
    }
    static std::string typeOf(Values& t) {
        const std::string& type = t["contentType"];
        return type == "1" ? "video" : type == "2" ? "music" : type == "3" ? "photo" : "unknown";
    }
    void process(Values t, std::vector<std::string>& calls) {
        const std::string type = typeOf(t);
        auto found = stored_.find(t["contentType"]);
        if (found == stored_.end()) {
            stored_[t["contentType"]] = t;
            if (!t["playQueueID"].empty())
                calls.push_back("queue " + t["playQueueID"] + " " + type);
            else if (!t["key"].empty() || !t["ratingKey"].empty())
                calls.push_back("item " + type);
            if (active(t["state"])) calls.push_back("began " + type);
            for (const char* what : {"state ", "progress ", "volume "}) calls.push_back(what + type);
            return;
        }
        Values& s = found->second;
        std::set<std::string> changed;
        for (auto& [name, value] : t)
            if (s[name] != value) changed.insert(name);
        for (auto& [name, value] : s)
            if (t[name] != value) changed.insert(name);
        if (changed.empty()) return;
        const std::string former = changed.count("state") ? s["state"] : "0";
        for (const auto& name : changed) s[name] = t[name];
        auto any = [&](std::initializer_list<const char*> names) {
            for (const char* name : names)
                if (changed.count(name)) return true;
            return false;
        };
        const bool hasServer = !s["machineIdentifier"].empty(), hasQueue = !s["playQueueID"].empty();
        if (!active(former) && any({"state"}) && active(s["state"])) calls.push_back("began " + type);
        if (any({"state"})) calls.push_back("state " + type);
        if (!active(s["state"])) return;
        if (any({"key", "ratingKey"}) && !hasQueue && hasServer) calls.push_back("item " + type);
        if (any({"playQueueID", "playQueueVersion"}) && hasQueue && hasServer) calls.push_back("queue " + s["playQueueID"] + " " + type);
        if (any({"playQueueItemID", "key", "ratingKey"}) && hasQueue && hasServer) calls.push_back("queueItem " + type);
        if (any({"progress", "duration"})) calls.push_back("progress " + type);
        if (any({"repeat"})) calls.push_back("repeat " + type);
        if (any({"shuffle"})) calls.push_back("shuffle " + type);
        if (any({"volume"})) calls.push_back("volume " + type);
        if (any({"audioStreamID", "subtitleStreamID", "videoStreamID"})) calls.push_back("streams " + type);
    }

    std::map<std::string, Values> stored_;
    bool hasContainer_ = false;
    int64_t location_ = 0;
};

// Seeded random containers from a few values each, so that timelines repeat, change one value at a
// time and come back; every container's calls are compared with the model's.
// VORN_TIMELINE_MANAGER_SEED chooses another run.
TEST(RemoteTimelineManager, RandomContainersAnnounceWhatTheMergeRulesSay) {
    const char* seedText = std::getenv("VORN_TIMELINE_MANAGER_SEED");
    const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw draw(seed);
    auto manager = vn::make<VNKRemoteTimelineManager>();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    AnnouncementModel model;

    struct Attribute {
        const char* name;                                          // on the wire
        const char* value;                                         // named value in the model
        std::vector<std::pair<std::string, std::string>> choices;  // wire text, model value
    };
    const std::vector<Attribute> attributes = {
        {"state", "state", {{"playing", "2"}, {"paused", "3"}, {"buffering", "4"}, {"stopped", "1"}, {"error", "5"}, {"Playing", "0"}}},
        {"time", "progress", {{"0", "0"}, {"1000", "1000"}, {"2500", "2500"}}},
        {"duration", "duration", {{"60000", "60000"}, {"90000", "90000"}}},
        {"key", "key", {{"/library/metadata/1", "/library/metadata/1"}, {"/library/metadata/2", "/library/metadata/2"}}},
        {"ratingKey", "ratingKey", {{"1", "1"}, {"2", "2"}}},
        {"guid", "guid", {{"vorn://a", "vorn://a"}}},
        {"containerKey",
         "containerKey",
         {{"/playQueues/7?own=1", "/playQueues/7?own=1"}, {"/library/sections/1/all", "/library/sections/1/all"}}},
        {"playQueueID", "playQueueID", {{"7", "7"}, {"8", "8"}}},
        {"playQueueItemID", "playQueueItemID", {{"11", "11"}, {"12", "12"}}},
        {"playQueueVersion", "playQueueVersion", {{"1", "1"}, {"2", "2"}}},
        {"machineIdentifier", "machineIdentifier", {{"srv", "srv"}, {"other", "other"}}},
        {"address", "address", {{"127.0.0.1", "127.0.0.1"}}},
        {"port", "port", {{"32400", "32400"}}},
        {"protocol", "protocol", {{"http", "http"}}},
        {"token", "token", {{"t1", "t1"}}},
        {"volume", "volume", {{"0", "0"}, {"50", "50"}, {"100", "100"}}},
        {"shuffle", "shuffle", {{"1", "1"}, {"0", "0"}, {"true", "0"}}},
        {"repeat", "repeat", {{"0", "0"}, {"1", "1"}, {"2", "2"}}},
        {"controllable", "controllable", {{"playPause,seekTo", "4352"}}},
        {"audioStreamID", "audioStreamID", {{"5", "5"}, {"6", "6"}}},
        {"videoStreamID", "videoStreamID", {{"3", "3"}}},
        {"subtitleStreamID", "subtitleStreamID", {{"9", "9"}, {"0", "0"}}},
        {"videoBitrate", "videoBitrate", {{"2000", "2000"}}},
        {"seekRange", "seekRange", {{"0-60000", "0-60000"}}},
    };
    const std::vector<std::pair<std::string, std::string>> types = {{"video", "1"}, {"music", "2"}, {"photo", "3"}, {"audio", "0"}};
    const std::vector<std::pair<std::string, int64_t>> locations = {
        {"fullScreenVideo", 1}, {"fullScreenMusic", 3}, {"navigation", 4}, {"elsewhere", 0}};

    int failures = 0;
    for (int step = 0; step < 600 && failures < 5; ++step) {
        if (draw.chance(3)) {
            manager->reset();
            model.reset();
            continue;
        }
        std::string xml = "<MediaContainer";
        const bool disconnected = draw.chance(4);
        if (disconnected) xml += R"( disconnected="1")";
        std::optional<int64_t> location;
        if (draw.chance(60)) {
            const auto& [text, value] = draw.pick(locations);
            xml += " location=\"" + text + "\"";
            location = value;
        }
        xml += ">";
        std::vector<AnnouncementModel::Values> timelines;
        for (int i = 1 + draw.below(3); i > 0; --i) {
            AnnouncementModel::Values values;
            const auto& [typeText, typeValue] = draw.pick(types);
            xml += "<Timeline type=\"" + typeText + "\"";
            values["contentType"] = typeValue;
            for (const auto& attribute : attributes) {
                // The state is nearly always there, the rest often.
                if (!draw.chance(std::string(attribute.name) == "state" ? 95 : 55)) continue;
                const auto& [text, value] = draw.pick(attribute.choices);
                xml += std::string(" ") + attribute.name + "=\"" + text + "\"";
                values[attribute.value] = value;
            }
            xml += "/>";
            for (const auto& attribute : attributes) {
                auto& value = values[attribute.value];
                if (value.empty() && AnnouncementModel::numbers().count(attribute.value)) value = "0";
            }
            timelines.push_back(values);
        }
        xml += "</MediaContainer>";
        recorder->calls.clear();
        manager->updateWithTimelineContainer(container(xml));
        const auto want = model.apply(disconnected, location, timelines);
        if (recorder->calls != want) {
            std::string got, expected;
            for (auto& call : recorder->calls) got += " [" + call + "]";
            for (auto& call : want) expected += " [" + call + "]";
            ADD_FAILURE() << "step " << step << ": " << xml << "\n  calls" << got << "\n  model" << expected;
            ++failures;
        }
    }
}

}  // namespace
}  // namespace vorn::test
