// What a controller announces when a remote player's timelines change: each container is merged
// into the last known state and only the changes are told, in a fixed order.

#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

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
