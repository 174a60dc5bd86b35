// Playback sessions against fake media servers on loopback: the decision request and its
// answer, the session items' URLs and queries, pings and the stop, synced copies, and the
// factory's asset URLs.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "kit/webserver/VNKServerProxyURLProvider.h"
#include "platform/av/URLAsset.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineTestParts.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAnsweringCloud.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Two parts of 40 s and 60 s; the item's own version is 7.
std::string itemAnswer(const std::string& attributes = "", const std::string& ratingKey = "5") {
    // Both arguments are spliced into the XML as they stand, so attributes must be well-formed
    // name="value" text and ratingKey must need no escaping. One ratingKey fills both the
    // attribute and the key path, which lets a test ask for a second item, such as "900", whose
    // key still agrees with it.
    return R"(<MediaContainer size="1"><Video ratingKey=")" + ratingKey + R"(" key="/library/metadata/)" + ratingKey +
           R"(" type="movie" title="Film" )" + attributes +
           R"(><Media id="7" duration="100000"><Part id="71" key="/library/parts/71/file.mp4" duration="40000"/>)"
           R"(<Part id="72" key="/library/parts/72/file.mp4" duration="60000"/></Media></Video></MediaContainer>)";
}

// A decision answer: part 71 played directly, part 72 transcoded and without a key.
std::string decisionAnswer(int code) {
    // The code is the verdict the session reads: the tests treat 1000 as a usable decision and
    // 2000 or 2001 as a failed one, all inside an answer with HTTP status 200. The item and
    // version ids match those of itemAnswer, so the decision's parts can be paired with the item's
    // own.
    return R"(<MediaContainer size="1" generalDecisionCode=")" + std::to_string(code) +
           R"(" generalDecisionText="ok"><Video ratingKey="5" key="/library/metadata/5" type="movie">)"
           R"(<Media id="7"><Part id="71" key="/library/parts/71/file.mp4" decision="directplay" duration="40000"/>)"
           R"(<Part id="72" decision="transcode" duration="60000"/></Media></Video></MediaContainer>)";
}

// Stands in for the lookup of servers. The fields are read at each call, so a test may change
// selected, local or fallback between two populations and the next one sees the new value.
struct Servers : VNKPlaybackSessionServers {
    std::shared_ptr<VNKContentSource> selected, local;
    std::shared_ptr<VNKServerDevice> fallback;
    int searches = 0;
    std::shared_ptr<VNKContentSource> selectedContentSource() const override { return selected; }
    std::shared_ptr<VNKContentSource> localContentSource() const override { return local; }
    void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) override {
        // The completion runs inside the call, before it returns, and a null fallback means that
        // no server was found. The count lets a test prove that a search was made, or that none
        // was needed.
        ++searches;
        completion(fallback);
    }
};

// One optional answers both questions, so they can't contradict each other. The metadata argument
// is ignored: once key is set, any item asked about counts as having a synced copy, and the
// fixture's default of no key keeps synced copies out of the other tests.
struct Synced : VNKSyncedMetadataSource {
    std::optional<std::string> key;
    bool hasSyncedMetadata(const VNKMetadata&) const override { return key.has_value(); }
    std::optional<std::string> localServerKeyForMetadata(const VNKMetadata&) const override { return key; }
};

// Counts notifications rather than remembering a flag, so a test can tell one expiry from two
// reported for the same item.
struct ExpiryDelegate : VNKPlaybackSessionDelegate {
    int expiries = 0;
    void playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>&, const VNKPlaybackSessionItemPtr&) override {
        ++expiries;
    }
};

// The outcome of one population. calls stays 0 until the completion has run, which separates "not
// finished" from "finished without an error".
struct Populated {
    int calls = 0;
    platform::ErrorPtr error;
};

// A bare query is no URL, so a dummy host is put before it for the parser. A name without a value
// maps to an empty string, and of a repeated name the last value stays. Reading a missing name
// with [] also gives an empty string and inserts it, so tests that care about absence use count.
std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> out;
    for (auto& item : platform::foundation::URLComponents::componentsWithString("http://h/?" + query)
                          ->queryItems()
                          .value_or(std::vector<platform::foundation::URLQueryItem>{}))
        out[item.name] = item.value.value_or("");
    return out;
}

class PlaybackSessionTest : public ContentTest {
protected:
    // The members below are already built when this body runs, so servers can be filled in here.
    // The root answer is scripted before any test activates the server, and its transcoder flags
    // are what later makes parts count as transcodable. The server's source is the selected one
    // until a test replaces it.
    PlaybackSessionTest() {
        media.script("/", {200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0" streamingTenzoVersion="1" )"
                                R"(transcoderVideo="1" transcoderAudio="1" transcoderSubtitles="1"/>)"});
        media.script("/library/metadata/5", {200, itemAnswer()});
        servers->selected = source;
    }
    // The options' stores are shared beyond one fixture. They are closed here and again before the
    // next fixture opens its own, so a setting written by one test, such as a subtitle size,
    // doesn't stay open into the next.
    ~PlaybackSessionTest() override { VNKPlaybackOptions::closeSharedStores(); }

    // The item as a play-queue entry of its loaded container.
    std::shared_ptr<VNKPlayQueueMetadata> loadItem(const std::shared_ptr<VNKServerContentSource>& from, const std::string& path,
                                                   const std::string& playQueueItemID = "") {
        // The load is asynchronous, so the main loop is pumped until the answer has arrived. A
        // load without a container gives null. A container must hold at least one item, as its
        // first one is taken without a check.
        ContainerAnswer answer;
        from->containerWithPathCompletionHandler(path, collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        if (!answer.container) return nullptr;
        auto first = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
        // The entry is a new model made from the loaded item, so it has no parent of its own yet.
        // The parent set next leads it back to the server: an entry without one fails to populate
        // with code 1, as a test below shows.
        auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
        entry->setParent(answer.container);
        if (!playQueueItemID.empty()) entry->setPlayQueueItemID(playQueueItemID);
        // Keeps the container alive for the whole test, however the entry refers to its parent.
        containers.push_back(answer.container);
        return entry;
    }
    std::shared_ptr<VNKPlaybackSession> sessionFor(const std::shared_ptr<VNKPlayQueueMetadata>& item, double startOffset = 0,
                                                   std::shared_ptr<VNKMediaSelectionOptions> selection = nullptr) {
        // The container argument is null, so the item has to find its container through its
        // parent. All sessions of one test share the same options object, and a change a session
        // makes there is visible to the next.
        return components->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(item, nullptr, selection,
                                                                                                               options, startOffset);
    }
    // Starts a population and waits for its end, which suits tests where nothing may overtake it.
    // A null decision leaves the session to get its own; a container given here is used in place
    // of the request.
    Populated populate(const std::shared_ptr<VNKPlaybackSession>& session, const std::shared_ptr<VNKContainer>& decision = nullptr) {
        Populated result;
        session->populateItemsWithPredefinedDecisionContainerCompletionHandler(decision, [&](const auto&, const platform::ErrorPtr& error) {
            result.error = error;
            ++result.calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return result.calls == 1; }));
        return result;
    }
    std::vector<RecordedRequest> transcoderRequests(const std::string& action) const {
        return requestsFor("/video/:/transcode/universal/" + action);
    }
    // Moves virtual time on and lets what it started answer.
    void advance(double seconds, const std::string& action, size_t expected) {
        // Virtual time only makes timers due; draining the main loop runs them, and the request
        // then still has to travel over loopback, hence the pumping. expected is the total number
        // of requests for that action recorded so far, not the number this step adds, so
        // successive calls pass 1, 2, 3.
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
        EXPECT_TRUE(pumpUntil([&] { return transcoderRequests(action).size() == expected; }));
    }
    std::shared_ptr<VNKVornConnection> activeConnection() {
        std::shared_ptr<VNKVornConnection> out;
        bool done = false;
        // The connection arrives through a callback, so the loop is pumped until it has run. The
        // result is null when there is no connection or it is of another class, and callers check
        // for that before they dereference it.
        server->connectionManager()->withConnection([&](const VNKConnectionPtr& c, const platform::ErrorPtr&) {
            out = std::dynamic_pointer_cast<VNKVornConnection>(c);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return out;
    }

    // Declared before scopedClock, which takes it in its initializer. Members are built in this
    // order and destroyed in reverse, so the clock outlives the scope that installs it.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<Servers> servers = std::make_shared<Servers>();
    std::shared_ptr<Synced> synced = std::make_shared<Synced>();
    // Read through a lambda each time the factory asks for the preference, so it takes effect at
    // once. True alone changes nothing: a copy is used only if synced also has a key.
    bool preferSynced = true;
    // Numbers the generated session keys: the first is 00000001-AAAA-4BBB-8CCC-DDDDDDDDDDDD. The
    // tests compare against that exact text, so drawing an extra identifier earlier would shift
    // the keys they expect. The first group keeps its eight digits up to the ninth identifier.
    int uuids = 0;
    std::shared_ptr<VNKPlaybackOptions> options = [this] {
        // Closing comes before opening, so these options are built on this fixture's own storage
        // and not on a store still open from elsewhere.
        VNKPlaybackOptions::closeSharedStores();
        return VNKPlaybackOptions::initWithStorageController(
            VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
    }();
    // Depends on servers, synced, preferSynced and uuids, so it has to stay below them in the
    // class. The two lambdas hold this and read the fixture's current values, while servers and
    // synced are shared objects that a test can go on changing after the factory exists.
    std::shared_ptr<VNKPlaybackComponentFactory> components = vn::make<VNKPlaybackComponentFactory>(
        [this](const std::string& key) { return preferSynced && key == "PlaybackSessionPrefersSyncedContent"; }, nullptr,
        std::weak_ptr<VNKExternalRouteSource>(), servers, nullptr, synced,
        [this] { return "0000000" + std::to_string(++uuids) + "-AAAA-4BBB-8CCC-DDDDDDDDDDDD"; });
    std::vector<std::shared_ptr<VNKContainer>> containers;
};

TEST_F(PlaybackSessionTest, DecisionRequestTurnsPartsIntoDirectAndTranscodeItems) {
    ASSERT_FALSE(activate(server));
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    // The item has two parts, from 0 to 40 s and from 40 to 100 s. The start at 50 s therefore
    // falls 10 s into the second one, which is what the part index of the request has to say.
    auto item = loadItem(source, "/library/metadata/5", "45");
    auto session = sessionFor(item, 50);
    auto result = populate(session);
    ASSERT_FALSE(result.error);

    auto decisions = requestsFor("/video/:/transcode/universal/decision");
    ASSERT_EQ(decisions.size(), 1u);
    auto query = queryOf(decisions[0].query);
    EXPECT_EQ(query["protocol"], "hls");
    EXPECT_EQ(query["path"], "/library/metadata/5");
    EXPECT_EQ(query["partIndex"], "1");  // 50 s lies in the second part
    EXPECT_EQ(query["location"], "lan");
    // Here the token travels as a header of the decision request; the URL parameters handed to the
    // player, checked further down, carry it as a parameter.
    EXPECT_EQ(decisions[0].header("X-Vorn-Token").value_or(""), "server-token-1");
    // Only the presence of directPlay is checked here, because its value comes from the options.
    // The test for live items checks the values where they are forced.
    EXPECT_TRUE(query.count("directPlay"));
    EXPECT_TRUE(query["X-Vorn-Client-Profile-Extra"].starts_with("add-transcode-target(type=musicProfile"));
    // No version was chosen, so none may be named. Sending an index anyway would turn a default
    // into an explicit choice.
    EXPECT_FALSE(query.count("mediaIndex"));

    ASSERT_TRUE(session->items());
    auto& items = *session->items();
    // One decision yields one session item per part, in part order. The direct one takes the
    // part's key as its URL and has no session key; the transcoded one takes the transcoder's
    // start path and the first generated identifier, which shows that the direct part used none
    // up.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->URLString().value_or(""), "/library/parts/71/file.mp4");
    EXPECT_FALSE(items[0]->sessionKey());
    EXPECT_EQ(items[1]->URLString().value_or(""), "/video/:/transcode/universal/start.m3u8");
    EXPECT_EQ(items[1]->sessionKey().value_or(""), "00000001-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
    EXPECT_EQ(items[1]->part()->key.value_or(""), "/library/parts/72/file.mp4");  // taken from the item's own part
    // The offset is where the part begins in the whole film: the first part's 40000 ms, as 40 s.
    EXPECT_DOUBLE_EQ(items[1]->itemOffset(), 40);
    // Past the end is the last part; a resume point that is no time at all (a server's or a
    // remote player's "nan") is the start, as the decision's part index reads it.
    for (auto [offset, index] : {std::pair{0.0, 0}, {50.0, 1}, {500.0, 1}, {-5.0, 0}, {std::nan(""), 0}})
        EXPECT_EQ(session->itemForOffset(offset), items[size_t(index)]) << offset;

    // Parameters are made for a given connection, since the token they may carry belongs to that
    // connection's server.
    auto connection = activeConnection();
    ASSERT_TRUE(connection);
    auto direct = items[0]->playbackParametersForConnection(*connection);
    // A directly played file has no transcode session on the server, so naming one would be
    // meaningless. The token is still needed to fetch the file.
    EXPECT_FALSE(direct.contains("session"));
    EXPECT_EQ(direct.objectForKey("X-Vorn-Token").stringValue(), "server-token-1");
    auto transcoded = items[1]->playbackParametersForConnection(*connection);
    EXPECT_EQ(transcoded.objectForKey("session").stringValue(), "00000001-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
    EXPECT_EQ(transcoded.objectForKey("partIndex").intValue(), 1);
    EXPECT_TRUE(transcoded.objectForKey("fastSeek").boolValue());
    EXPECT_EQ(transcoded.objectForKey("protocol").stringValue(), "hls");

    // A second population keeps what the first built and asks nothing.
    EXPECT_FALSE(populate(session).error);
    // The total is still the one request of the first population, so the second was answered from
    // the items already made.
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 1u);
}

TEST_F(PlaybackSessionTest, FailuresLeaveTheSessionUnpopulated) {
    ASSERT_FALSE(activate(server));
    auto item = loadItem(source, "/library/metadata/5");

    // Without a device.
    auto orphan = VNKModel::createWithModel<VNKPlayQueueMetadata>(*item);
    // The orphan was copied from the entry without being given the parent, so nothing leads from
    // it to a device. The session must report that as its own error instead of going on to ask for
    // a decision.
    auto noDevice = populate(sessionFor(orphan));
    ASSERT_TRUE(noDevice.error);
    EXPECT_EQ(noDevice.error->domain(), "VNKPlaybackSessionError");
    EXPECT_EQ(noDevice.error->code(), 1);

    // An unsuccessful decision, asked or predefined.
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(2000)});
    // The answer arrives with status 200 and a well-formed body, so the failure can only be read
    // from the decision code. The items stay unset, not empty, which is how a caller can tell an
    // unpopulated session.
    auto asked = sessionFor(item);
    auto failed = populate(asked);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), "VNKPlayDecisionErrorDomain");
    EXPECT_FALSE(asked->items());

    media.clearRequests();
    auto predefined = VNKContainer::modelWithXMLString<VNKContainer>(decisionAnswer(2001));
    auto withPredefined = sessionFor(loadItem(source, "/library/metadata/5"));
    // Cleared after the load, so that from here on the record holds just what the population
    // itself sends. The decision request of the session above is dropped with it.
    media.clearRequests();
    // A predefined decision is judged by the same code as one asked for. Its failure ends the
    // population and doesn't make the session ask the server for a second opinion.
    auto predefinedFailure = populate(withPredefined, predefined);
    ASSERT_TRUE(predefinedFailure.error);
    EXPECT_EQ(predefinedFailure.error->domain(), "VNKPlayDecisionErrorDomain");
    EXPECT_TRUE(requestsFor("/video/:/transcode/universal/decision").empty());
}

// The engine populates a session again (a predefined decision from the server, or after invalidating
// it) while an earlier population still waits for its decision: only the latest population's answer
// makes the items, and nothing at all is built once the session is invalidated.
TEST_F(PlaybackSessionTest, APopulationOvertakenByANewerOneOrByInvalidateBuildsNothing) {
    ASSERT_FALSE(activate(server));
    // The first decision transcodes part 72 and comes late; any later one plays both parts directly.
    const std::string direct = R"(<MediaContainer size="1" generalDecisionCode="1000" generalDecisionText="ok">)"
                               R"(<Video ratingKey="5" key="/library/metadata/5" type="movie"><Media id="7">)"
                               R"(<Part id="71" key="/library/parts/71/file.mp4" decision="directplay" duration="40000"/>)"
                               R"(<Part id="72" key="/library/parts/72/file.mp4" decision="directplay" duration="60000"/>)"
                               R"(</Media></Video></MediaContainer>)";
    // Shared between the test and the responder, which answers while the test is waiting, so the
    // counter is atomic and owned by both.
    auto asked = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/video/:/transcode/universal/decision", [asked, direct](const RecordedRequest&) {
        // fetch_add returns the value before the addition, so 0 marks the first request of a case.
        // That one is answered with a delay, long enough for the test to overtake it, and later
        // ones without one.
        if (asked->fetch_add(1) == 0) return ScriptedAnswer(200, decisionAnswer(1000), "text/xml", {}, 0.5);
        return ScriptedAnswer(200, direct);
    });
    struct Case {
        const char* name;
        // The two flags choose what happens while the first decision is pending. With both set,
        // the session is invalidated first and then populated afresh.
        bool invalidate;
        bool populateAgain;  // asking the server, or with a predefined decision when not invalidated
    };
    const std::vector<Case> cases = {
        {"a predefined decision while the first waits", false, true},
        {"invalidated and asked again", true, true},
        {"invalidated", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the next request the slow one again. Without the reset, only the first case would
        // have a late answer to overtake.
        asked->store(0);
        media.clearRequests();
        auto session = sessionFor(loadItem(source, "/library/metadata/5"));
        Populated first, second;
        // The populate helper can't be used here, as it waits for the completion. This population
        // has to be still pending when the next step runs.
        session->populateItemsWithPredefinedDecisionContainerCompletionHandler(nullptr, [&](const auto&, const platform::ErrorPtr& error) {
            first.error = error;
            ++first.calls;
        });
        // Waits until the server has seen the request. Otherwise the invalidation or the newer
        // population could come before the first one had asked anything, and nothing would be
        // overtaken in flight.
        ASSERT_TRUE(pumpUntil([&] { return asked->load() == 1; }));
        if (c.invalidate) session->invalidate();
        if (c.populateAgain) {
            // Null makes the second population ask the server, which gives the fast, all-direct
            // answer. In the case without invalidation the same answer is passed in as a
            // container, so no second request is needed.
            auto predefined = c.invalidate ? nullptr : VNKContainer::modelWithXMLString<VNKContainer>(direct);
            second = populate(session, predefined);
            EXPECT_FALSE(second.error);
        }
        // Being overtaken doesn't swallow the completion: the first caller is still told, with an
        // error, so it isn't left waiting.
        ASSERT_TRUE(pumpUntil([&] { return first.calls == 1; }));
        // Lets anything still queued on the main loop run before counting, so that a second call
        // of the completion would show in the next check.
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(first.calls, 1);
        EXPECT_EQ(first.error ? first.error->code() : 0, -999) << "the overtaken population did not end as cancelled";
        if (!c.populateAgain) {
            EXPECT_FALSE(session->items()) << "items built after invalidate";
            continue;
        }
        ASSERT_TRUE(session->items());
        ASSERT_EQ(session->items()->size(), 2u);
        // Part 72 tells the two decisions apart: the late answer marks it as transcode, the newer
        // one as direct play. The part at index 0 is direct in both and would prove nothing.
        EXPECT_EQ((*session->items())[1]->part()->decision, VNKPartDecision::DirectPlay) << "the older decision won";
    }
}

TEST_F(PlaybackSessionTest, ItemsWithoutADecisionPlayDirectlyByWhatTheServerTranscodes) {
    ASSERT_FALSE(activate(server));
    // No key: no decision; the server transcodes video, so the parts are marked for it.
    media.script("/library/metadata/9",
                 {200, R"(<MediaContainer size="1"><Video type="movie" title="Keyless"><Media id="3">)"
                       R"(<Part id="31" key="/library/parts/31/f.mp4" duration="5000"/></Media></Video></MediaContainer>)"});
    // The item has neither a ratingKey nor a key, so there is no path to put into a decision
    // request. The session builds its items from the item's own parts instead, and marks them from
    // the transcoder flags in the fixture's root answer.
    auto keyless = sessionFor(loadItem(source, "/library/metadata/9"));
    ASSERT_FALSE(populate(keyless).error);
    ASSERT_TRUE(keyless->items());
    EXPECT_EQ((*keyless->items())[0]->part()->decision, VNKPartDecision::Transcode);

    // A version chosen by index past the end still asks with that index.
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    // The item has a single version, so index 4 names none. The number is passed on unchanged and
    // not clamped, while the part index falls back to the parts that are there and is 0 for a
    // start at 0 s.
    auto indexed = sessionFor(loadItem(source, "/library/metadata/5"), 0, VNKMediaSelectionOptions::initWithPreferredMediaIndex(4));
    ASSERT_FALSE(populate(indexed).error);
    EXPECT_EQ(queryOf(requestsFor("/video/:/transcode/universal/decision").back().query)["mediaIndex"], "4");
    EXPECT_EQ(queryOf(requestsFor("/video/:/transcode/universal/decision").back().query)["partIndex"], "0");
}

// The server reads the part index among the parts of the version the media index names: a
// resume point counted in another version's parts asks about the wrong file, or about one that
// version does not have, which the server refuses.
TEST_F(PlaybackSessionTest, TheDecisionsPartIndexCountsThePartsOfTheVersionChosen) {
    ASSERT_FALSE(activate(server));
    // Version 7: three parts of 20 s; version 8: two parts of 40 s and 20 s; version 9: one file.
    media.script("/library/metadata/6",
                 {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie" title="Cuts">)"
                       R"(<Media id="7" duration="60000"><Part id="71" key="/library/parts/71/a.mp4" duration="20000"/>)"
                       R"(<Part id="72" key="/library/parts/72/b.mp4" duration="20000"/>)"
                       R"(<Part id="73" key="/library/parts/73/c.mp4" duration="20000"/></Media>)"
                       R"(<Media id="8" duration="60000"><Part id="81" key="/library/parts/81/a.mp4" duration="40000"/>)"
                       R"(<Part id="82" key="/library/parts/82/b.mp4" duration="20000"/></Media>)"
                       R"(<Media id="9" duration="60000"><Part id="91" key="/library/parts/91/a.mp4" duration="60000"/></Media>)"
                       R"(</Video></MediaContainer>)"});
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    struct Case {
        const char* name;
        // No value means that no choice was made, which differs from choosing index 0: both count
        // the first version's parts, but only the choice puts mediaIndex into the request.
        std::optional<uint64_t> mediaIndex;
        double offset;
        const char* partIndex;
    };
    // The start at 45 s shows the difference. In the first version the parts begin at 0, 20 and 40
    // s, so it lies in index 2; in the second they begin at 0 and 40 s, giving 1; the third is one
    // file, giving 0. Reusing the first version's 2 for the second would name a part it doesn't
    // have.
    const std::vector<Case> cases = {
        {"no choice: the first version's parts", std::nullopt, 45, "2"},
        {"the first version chosen", 0, 45, "2"},
        {"the second version chosen", 1, 45, "1"},
        {"the second version, within its first part", 1, 25, "0"},
        {"a one-file version", 2, 45, "0"},
        {"an index past the versions: the first version's parts", 5, 45, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must find exactly one decision request, so those of the previous case are
        // removed first.
        media.clearRequests();
        auto selection = c.mediaIndex ? VNKMediaSelectionOptions::initWithPreferredMediaIndex(*c.mediaIndex) : nullptr;
        ASSERT_FALSE(populate(sessionFor(loadItem(source, "/library/metadata/6"), c.offset, selection)).error);
        auto decisions = requestsFor("/video/:/transcode/universal/decision");
        ASSERT_EQ(decisions.size(), 1u);
        auto query = queryOf(decisions[0].query);
        EXPECT_EQ(query["partIndex"], c.partIndex);
        // Uses count, since reading mediaIndex with [] would add it to the map and hide its
        // absence.
        EXPECT_EQ(query.count("mediaIndex"), c.mediaIndex ? 1u : 0u);
    }
}

TEST_F(PlaybackSessionTest, LiveItemsForceTranscodeAndKeepTheOverrides) {
    ASSERT_FALSE(activate(server));
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    auto item = loadItem(source, "/library/metadata/5");
    // The entry was loaded from the ordinary server, and only its source is swapped for one that
    // counts as live. The check after it makes sure the swap took effect, as the rest would
    // otherwise test a normal item.
    item->setContentSource(std::make_shared<LiveSource>(source));
    ASSERT_TRUE(item->isFromLiveTVProvider());
    ASSERT_FALSE(populate(sessionFor(item)).error);
    auto query = queryOf(requestsFor("/video/:/transcode/universal/decision").back().query);
    // All three must be 0 together: if one stayed on, the server could still answer with a stream
    // that is played or copied without transcoding.
    EXPECT_EQ(query["directPlay"], "0");
    EXPECT_EQ(query["directStream"], "0");
    EXPECT_EQ(query["directStreamAudio"], "0");
    // The session's options are the fixture's own object, so the state left by the population can
    // be read here: direct play is still off for this route after the decision has been answered.
    EXPECT_FALSE(options->directPlayForConnectionRoute(1));
}

TEST_F(PlaybackSessionTest, TranscodeSessionIsPingedWhileInUseAndStoppedOnce) {
    ASSERT_FALSE(activate(server));
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    auto session = sessionFor(loadItem(source, "/library/metadata/5"));
    ASSERT_FALSE(populate(session).error);
    auto delegate = std::make_shared<ExpiryDelegate>();
    session->setDelegate(delegate);
    auto transcoded = (*session->items())[1];

    // A directly played part starts no timer and ends without a request.
    session->setCurrentItem((*session->items())[0]);
    EXPECT_FALSE((*session->items())[0]->hasPingTimer());
    session->setCurrentItem(transcoded);
    transcoded->beginItemUsage();  // a second begin makes no second timer
    EXPECT_TRUE(transcoded->hasPingTimer());
    EXPECT_TRUE(transcoderRequests("stop").empty());

    // Brackets the ping interval: nothing at 29.9 s, the first ping at 30 s. Beginning the use
    // therefore sends no ping at once.
    advance(29.9, "ping", 0);
    advance(0.1, "ping", 1);
    // The ping has to name the same session key the item was given, as that is how the server
    // finds the transcode to keep alive.
    EXPECT_EQ(queryOf(transcoderRequests("ping")[0].query)["session"], "00000001-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
    advance(30, "ping", 2);

    // 500 is ignored; each 404 marks the item expired and tells the delegate.
    media.script("/video/:/transcode/universal/ping", {500, ""});
    advance(30, "ping", 3);
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    EXPECT_FALSE(transcoded->hasExpired());
    media.script("/video/:/transcode/universal/ping", {404, ""});
    // The timer goes on after a 404, so the fifth ping is still sent and reported. The request is
    // recorded before its answer has been handled, which is why the delegate's count needs a wait
    // of its own.
    advance(30, "ping", 4);
    EXPECT_TRUE(pumpUntil([&] { return delegate->expiries == 1; }));
    advance(30, "ping", 5);
    EXPECT_TRUE(pumpUntil([&] { return delegate->expiries == 2; }));
    EXPECT_TRUE(transcoded->hasExpired());

    bool ended = false;
    // Setting no current item ends the use of the transcoded one. itemInUse turns false at once,
    // while the handler runs later, so a caller that needs the server to be done must wait for the
    // handler.
    session->setCurrentItemWithItemUsageEndedHandler(nullptr, [&] { ended = true; });
    EXPECT_FALSE(transcoded->itemInUse());
    EXPECT_TRUE(pumpUntil([&] { return ended; }));
    ASSERT_EQ(transcoderRequests("stop").size(), 1u);
    EXPECT_EQ(queryOf(transcoderRequests("stop")[0].query)["session"], "00000001-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
    // Moves four ping intervals on. The total stays at 5, so ending the use has also ended the
    // timer; otherwise the pings would go on for a session that was stopped.
    clock->advance(120);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(transcoderRequests("ping").size(), 5u);
    transcoded->endItemUsage();  // idle: nothing more is sent
    EXPECT_EQ(transcoderRequests("stop").size(), 1u);
}

TEST_F(PlaybackSessionTest, SyncedCopyPlaysFromTheEmbeddedServerAndKeepsTheQueueEntry) {
    FakeMediaServer embedded{std::nullopt, "embedded-1"};
    auto local = serverFor(embedded, VNKDeviceType::Standard, "embedded-1");
    ASSERT_FALSE(activate(server));
    ASSERT_FALSE(activate(local));
    // The copy is looked for on this source, while the entry itself still comes from the selected
    // server. The two servers have different identifiers and both are active, so a mix-up would be
    // visible.
    servers->local = local->defaultContentSource();
    embedded.script("/library/metadata/900", {200, itemAnswer("", "900")});
    // From here on any item counts as synced, and its copy has another key than the original. That
    // difference lets the checks below tell which of the two the session ended up with.
    synced->key = "/library/metadata/900";

    auto item = loadItem(source, "/library/metadata/5", "45");
    auto session = sessionFor(item);
    ASSERT_FALSE(populate(session).error);
    // The session's metadata is a blend: the content is the copy's, with rating key 900, but the
    // place in the play queue is still the original's 45. Losing that would cut the playing item
    // off from its queue entry.
    EXPECT_EQ(session->metadata()->playQueueItemID().value_or(""), "45");
    EXPECT_EQ(session->metadata()->ratingKey.value_or(""), "900");
    EXPECT_EQ(session->contentSource(), servers->local);
    ASSERT_EQ(session->items()->size(), 2u);
    // The copy's parts carry no decision of their own, so the session has marked them itself. A
    // file that is already local needs no server to decide about it.
    for (auto& each : *session->items()) EXPECT_EQ(each->part()->decision, VNKPartDecision::DirectPlay);
    EXPECT_TRUE(requestsFor("/video/:/transcode/universal/decision").empty());

    // A version chosen by index is never replaced by the copy.
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    // An index counts the versions the selected server lists, and the copy needn't have the same
    // ones. Even index 0 is such a choice, so the session stays with the server and asks it for a
    // decision, although synced still has a key.
    auto indexed = sessionFor(loadItem(source, "/library/metadata/5"), 0, VNKMediaSelectionOptions::initWithPreferredMediaIndex(0));
    ASSERT_FALSE(populate(indexed).error);
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 1u);

    // An answer without an item is an error, not an empty model.
    embedded.script("/library/metadata/900", {200, R"(<MediaContainer size="0"/>)"});
    // The copy's load succeeds here but brings nothing to play. The population must end with an
    // error, since there is no first item to take over.
    auto empty = populate(sessionFor(loadItem(source, "/library/metadata/5")));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code(), VNKPlaybackSessionErrorNoSyncedMetadata);
}

TEST_F(PlaybackSessionTest, CloudItemsMoveOnlyToOwnedServersThatTranscode) {
    FakeMediaServer embedded{std::nullopt, "embedded-1"};
    auto local = serverFor(embedded, VNKDeviceType::Embedded, "embedded-1");
    ASSERT_FALSE(activate(server));
    // States the precondition of what follows: the item may move to the selected server only
    // because that server belongs to the account.
    ASSERT_TRUE(server->owned());
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    // Makes a new entry for each session, so that a move made by one population can't influence
    // the next. The container is built from text and not loaded, as its source is a fake cloud; it
    // is kept in containers for the same reason as a loaded one.
    auto cloudItem = [&] {
        auto cloudSource = FakeContentSource::serverLibrary(vn::make<FakeAnsweringCloud>());
        cloudSource->token_ = "account-token";
        auto container = VNKModel::modelWithXMLString<VNKContainer>(itemAnswer());
        container->setContentSource(cloudSource);
        auto item = VNKModel::createWithModel<VNKPlayQueueMetadata>(*std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        item->setParent(container);
        containers.push_back(container);
        return item;
    };

    // The selected server is owned: the item moves there and its decision is asked there.
    auto moved = sessionFor(cloudItem());
    ASSERT_FALSE(populate(moved).error);
    // The selected server already qualifies, so the search for another one isn't started. The
    // playback source of the session's metadata now points at that server.
    EXPECT_EQ(servers->searches, 0);
    EXPECT_EQ(moved->metadata()->playbackContentSource(), source);
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 1u);
    // The owned server asked for the cloud item's decision gets the account's token with it.
    EXPECT_EQ(queryOf(requestsFor("/video/:/transcode/universal/decision").back().query)["X-Vorn-Token"], "account-token");

    // The embedded server selected: an owned server that transcodes is searched for.
    servers->selected = local->defaultContentSource();
    // The embedded server doesn't qualify, so the session has to search. The search yields the
    // fixture's server again, which means that the second decision request is counted in the same
    // place as the first.
    servers->fallback = server;
    auto fallback = sessionFor(cloudItem());
    ASSERT_FALSE(populate(fallback).error);
    EXPECT_EQ(servers->searches, 1);
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 2u);

    // None found: the item plays directly from the account service, which is never asked.
    servers->fallback = nullptr;
    // With no server to move to, the search is made and comes back empty. The decision total stays
    // at 2, and the two items are built straight from the item's own parts, so a missing server
    // doesn't make playback fail.
    auto direct = sessionFor(cloudItem());
    ASSERT_FALSE(populate(direct).error);
    EXPECT_EQ(servers->searches, 2);
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 2u);
    ASSERT_TRUE(direct->items());
    EXPECT_EQ(direct->items()->size(), 2u);
}

// A provider's item asks for its decision where the provider's answer says, and the provider's
// token rides in that request's query. A decision key naming another host in full must not take
// the token there; the provider's own host, named by a path or in full, still gets it.
TEST_F(PlaybackSessionTest, AProvidersTokenGoesWithItsDecisionOnlyToTheProvidersOwnHost) {
    // With the fixture's server there are three hosts: the one the account's items live on, one
    // that the provider names as its base, and one that has nothing to do with either. Each
    // records its requests separately, so the token can be followed to where it went.
    FakeMediaServer remote{std::nullopt, "remote-provider"};
    FakeMediaServer foreign{std::nullopt, "foreign-host"};
    remote.script("/library/metadata/5", {200, itemAnswer()});
    ASSERT_FALSE(activate(server));
    struct Case {
        std::string baseURL;  // empty for a provider the server hosts
        std::string decisionKey;
        FakeMediaServer* asked;
        // No value means that the token must be absent from both the query and the header, not
        // merely empty.
        std::optional<std::string> token;
    };
    const std::string remoteBase = remote.baseURL() + "/provider";
    // The cases pair a provider hosted by the server, or one with its own base address, with a
    // decision key given as a path or in full. What counts is the host that results: the same
    // foreign address gets no token in either pairing, and a full address of the server itself
    // still does.
    const std::vector<Case> cases{
        {"", "/tv/decision/1", &media, "provider-token"},
        {"", media.baseURL() + "/tv/decision/2", &media, "provider-token"},
        {"", foreign.baseURL() + "/decide/3", &foreign, std::nullopt},
        {remoteBase, "/arts/decision/4", &remote, "provider-token"},
        {remoteBase, foreign.baseURL() + "/decide/5", &foreign, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = c.decisionKey.substr(c.decisionKey.find('/', c.decisionKey.starts_with("/") ? 0 : c.decisionKey.find("//") + 2));
        c.asked->script(path, {200, decisionAnswer(1000)});
        auto model = VNKModel::modelWithXMLString<VNKMediaProviderModel>(
            R"(<MediaProvider identifier="tv.vorn.providers.test" title="Test" protocols="stream" token="provider-token" )" +
            (c.baseURL.empty() ? std::string() : "baseURL=\"" + c.baseURL + "\" ") + R"(><Feature type="decision" key=")" + c.decisionKey +
            R"("/></MediaProvider>)");
        ASSERT_TRUE(model);
        // The item is loaded through the provider, so its decision key and token come from the
        // model just parsed and not from the server's own settings.
        auto provider = vn::make<VNKMediaProviderContentSource>(model, server);
        auto session = sessionFor(loadItem(provider, "/library/metadata/5"));
        ASSERT_FALSE(populate(session).error) << c.decisionKey;
        std::vector<RecordedRequest> seen;
        // The host asked differs from case to case, so its requests are filtered here. The path is
        // unique to the case, which keeps item loads and earlier cases out of the count.
        for (auto& request : c.asked->requests())
            if (request.path == path) seen.push_back(request);
        ASSERT_EQ(seen.size(), 1u) << c.decisionKey;
        auto query = queryOf(seen[0].query);
        // count comes first and guards the lookup, so a missing token is compared as no value and
        // not as an empty string.
        EXPECT_EQ(query.count("X-Vorn-Token") ? std::optional<std::string>(query["X-Vorn-Token"]) : std::nullopt, c.token) << c.decisionKey;
        EXPECT_EQ(seen[0].header("X-Vorn-Token"), c.token) << c.decisionKey;
        // Leaving the token out must not stop the request: the foreign host's decision is still
        // accepted and turned into items.
        ASSERT_TRUE(session->items()) << c.decisionKey;
    }
}

TEST_F(PlaybackSessionTest, EmbeddedServerItemsPlayDirectlyWithoutARequest) {
    FakeMediaServer embedded{std::nullopt, "embedded-1"};
    auto local = serverFor(embedded, VNKDeviceType::Embedded, "embedded-1");
    ASSERT_TRUE(local);
    servers->local = local->defaultContentSource();
    // Only the first part comes with a decision, and it says transcode. This shows that the
    // embedded server's items are played directly even against a mark already in the metadata.
    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer size="1"><Video ratingKey="5" key="/library/metadata/5" type="movie"><Media id="7">)"
        R"(<Part id="1" key="/library/parts/1/a.mp4" duration="40000" decision="transcode"/><Part id="2" key="/library/parts/2/b.mp4" duration="25000"/>)"
        R"(<Part id="3" key="/library/parts/3/c.mp4" duration="5000"/></Media></Video></MediaContainer>)");
    container->setContentSource(local->defaultContentSource());
    auto item = VNKModel::createWithModel<VNKPlayQueueMetadata>(*std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
    item->setParent(container);
    // The server's own connection test may still be on its way: let it land before listening.
    ASSERT_FALSE(activate(local));
    // From here on the record belongs to the population, so any request other than a poll would
    // count against it.
    embedded.clearRequests();

    auto session = sessionFor(item, 50);
    ASSERT_FALSE(populate(session).error);
    ASSERT_TRUE(session->items());
    std::vector<double> offsets;
    for (auto& each : *session->items()) {
        offsets.push_back(each->itemOffset());
        EXPECT_EQ(each->part()->decision, VNKPartDecision::DirectPlay);
    }
    // Each item begins where the parts before it end: 0, then 40, then 40 + 25 = 65 s. The last
    // part's own 5 s don't enter into any offset.
    EXPECT_EQ(offsets, (std::vector<double>{0, 40, 65}));
    // The first part was marked for transcoding when its item was made, so it keeps a session key.
    EXPECT_TRUE((*session->items())[0]->sessionKey());
    EXPECT_EQ(session->contentSource(), servers->local);
    // A server in use polls its activities on its own, whenever that poll comes.
    EXPECT_EQ(requestLines(requestsWithoutPolls(embedded)), "");
    EXPECT_TRUE(requestsFor("/video/:/transcode/universal/decision").empty());
}

// Two tracks chosen one after the other on a film of the embedded server in two files: each
// choice reads the film's streams back from the server, and the first read, answered last, must
// not put back the track chosen before the second.
TEST_F(PlaybackSessionTest, AnOvertakenStreamReadLeavesTheLaterChoice) {
    FakeMediaServer embedded{std::nullopt, "embedded-1"};
    auto local = serverFor(embedded, VNKDeviceType::Embedded, "embedded-1");
    ASSERT_TRUE(local);
    servers->local = local->defaultContentSource();
    // Builds the film with the chosen track marked in both files. Track 1 is stream 201 in the
    // first file and 211 in the second; track 2 is 202 and 212. The pairing is what lets a choice
    // made in one file be recognised in the other.
    auto film = [](int64_t chosen) {
        auto stream = [chosen](int64_t iden, int64_t track) {
            return "<Stream id=\"" + std::to_string(iden) + "\" streamType=\"2\"" + (track == chosen ? " selected=\"1\"" : "") + "/>";
        };
        return R"(<MediaContainer size="1"><Video ratingKey="5" key="/library/metadata/5" type="movie"><Media id="7">)"
               R"(<Part id="1" key="/library/parts/1/a.mkv" duration="40000">)" +
               stream(201, 1) + stream(202, 2) + R"(</Part><Part id="2" key="/library/parts/2/b.mkv" duration="25000">)" + stream(211, 1) +
               stream(212, 2) + "</Part></Media></Video></MediaContainer>";
    };
    auto container = VNKModel::modelWithXMLString<VNKContainer>(film(1));
    container->setContentSource(local->defaultContentSource());
    auto item = VNKModel::createWithModel<VNKPlayQueueMetadata>(*std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
    item->setParent(container);
    ASSERT_FALSE(activate(local));
    auto session = sessionFor(item);
    ASSERT_FALSE(populate(session).error);

    auto reads = std::make_shared<std::atomic<int>>(0);
    // Scripted after the population, so the counter sees only the reads that the choices cause.
    // The first read is held back with track 2 marked, the state of the first choice; later ones
    // answer at once with track 1.
    embedded.scriptResponder("/library/metadata/5", [reads, film](const RecordedRequest&) {
        if (++*reads > 1) return ScriptedAnswer(200, film(1));
        ScriptedAnswer first(200, film(2));
        first.heldUntilReleased = true;
        return first;
    });
    bool firstDone = false, secondDone = false;
    session->selectStreamWithIDTypeCompletionHandler(202, VNKStreamType::Audio, [&] { firstDone = true; });
    // The second choice may only be made once the first one's read has reached the server.
    // Otherwise the reads could arrive in the other order and the wrong one would be held.
    ASSERT_TRUE(pumpUntil([&] { return *reads == 1; }));
    session->selectStreamWithIDTypeCompletionHandler(201, VNKStreamType::Audio, [&] { secondDone = true; });
    ASSERT_TRUE(pumpUntil([&] { return secondDone; }));
    // Released after the second choice is complete, so the outdated answer is certain to be the
    // last to arrive. The first choice's handler must still run, even though its answer no longer
    // counts.
    embedded.releaseAnswers("/library/metadata/5");
    ASSERT_TRUE(pumpUntil([&] { return firstDone; }));

    ASSERT_TRUE(session->selectedStreamWithType(VNKStreamType::Audio));
    EXPECT_EQ(session->selectedStreamWithType(VNKStreamType::Audio)->iden, 201);
    // The second file is checked as well, because the choice named a stream of the first one only.
    // Had the late answer been applied, 212 would be marked here instead of 211.
    auto parts = item->medias().front()->parts();
    ASSERT_EQ(parts.size(), 2u);
    std::vector<int64_t> chosenInSecondFile;
    for (const auto& stream : parts[1]->streams())
        if (stream->selected) chosenInSecondFile.push_back(stream->iden);
    EXPECT_EQ(chosenInSecondFile, std::vector<int64_t>{211});
}

TEST_F(PlaybackSessionTest, IdentityParametersGoOnlyToTheConnectionsOwnServer) {
    ASSERT_FALSE(activate(server));
    auto connection = activeConnection();
    ASSERT_TRUE(connection);
    const std::string own = media.baseURL();
    // The false cases each differ from the server in one way: a key with two leading slashes looks
    // like a path but names a host, the next has another address with the same port, one merely
    // begins with the server's base URL as text, and the last has the same host and port under
    // another scheme. Comparing prefixes of strings would let some of them through.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/library/parts/1/f.mp4", true}, {own + "/library/parts/1/f.mp4", true},
        {"//evil.example/x", false},      {"http://127.0.0.2:" + std::to_string(media.port()) + "/x", false},
        {own + ".evil.example/x", false}, {"https://127.0.0.1:" + std::to_string(media.port()) + "/x", false},
    };
    for (const auto& [key, identity] : cases) {
        media.script("/library/metadata/6", {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie">)"
                                                  R"(<Media id="1"><Part id="1" key=")" +
                                                      key +
                                                      R"(" decision="directplay" duration="1000"/>)"
                                                      R"(</Media></Video></MediaContainer>)"});
        auto item = loadItem(source, "/library/metadata/6");
        auto part = item->firstMedia()->firstPart();
        // The session item is made straight from the part, without a session or a decision
        // request, so the decision has to be set by hand. The direct kind is needed, as its URL is
        // the part's key and thus the address under test.
        part->decision = VNKPartDecision::DirectPlay;
        auto sessionItem = VNKPlaybackSessionItem::initWithPartItemOffsetMediaSelectionOptionsPlaybackOptions(part, 0, nullptr, options);
        auto parameters = sessionItem->playbackParametersForConnection(*connection);
        EXPECT_EQ(parameters.contains("X-Vorn-Token"), identity) << key;
    }
}

TEST_F(PlaybackSessionTest, FactoryAssetURLsAndNoTokenInTheLog) {
    // The log facility is shared by the process, so verbose output is turned on for this test and
    // off again at its end. The capture starts after that and before the first request, so it sees
    // whatever the requests log too.
    platform::log::LogFacility::shared().setVerbose(true);
    LogCapture log;
    ASSERT_FALSE(activate(server));
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    auto session = sessionFor(loadItem(source, "/library/metadata/5"), 95.7);
    ASSERT_FALSE(populate(session).error);
    auto assetURL = [&](const VNKPlaybackSessionItemPtr& item, double offset) {
        // Tells three results apart: a dash if the completion never ran, an empty string if it ran
        // without an asset, and otherwise the URL.
        std::string url = "-";
        bool done = false;
        components->createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(
            item, offset, [&](const std::shared_ptr<platform::av::URLAsset>& asset, const platform::ErrorPtr&) {
                url = asset ? asset->URL() : "";
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return url;
    };
    auto transcoded = assetURL((*session->items())[1], 95.7);
    EXPECT_TRUE(transcoded.starts_with(media.baseURL() + "/video/:/transcode/universal/start.m3u8?")) << transcoded;
    // The offset is cut to whole seconds, not rounded, so 95.7 becomes 95. It counts from the
    // start of the film: the part's own beginning at 40 s isn't subtracted.
    EXPECT_EQ(queryOf(transcoded.substr(transcoded.find('?') + 1))["offset"], "95");
    // A start at zero leaves the parameter out. Both URLs share everything up to the question
    // mark, so the position found in the first also fits the second.
    EXPECT_FALSE(queryOf(assetURL((*session->items())[1], 0).substr(transcoded.find('?') + 1)).count("offset"));
    // A resume position from a server answer may be any number: none past every time, a huge one
    // never turning negative.
    for (const auto& [offset, expected] : std::vector<std::pair<double, std::string>>{{std::numeric_limits<double>::infinity(), ""},
                                                                                      {std::numeric_limits<double>::quiet_NaN(), ""},
                                                                                      {1e300, "9223372036854775807"}}) {
        auto url = assetURL((*session->items())[1], offset);
        auto query = queryOf(url.substr(url.find('?') + 1));
        // An empty expected text stands for no parameter at all. Infinity and NaN are dropped,
        // while 1e300, which no 64-bit integer can hold, ends at the largest one; converting it
        // without that limit would be undefined in C++.
        EXPECT_EQ(query.count("offset") ? query["offset"] : "", expected) << offset;
    }
    auto direct = assetURL((*session->items())[0], 95.7);
    // For a directly played file the start position stays out of the URL, since the server hands
    // out the file as it is and produces no stream that could begin later.
    EXPECT_TRUE(direct.starts_with(media.baseURL() + "/library/parts/71/file.mp4")) << direct;
    EXPECT_EQ(direct.find("offset="), std::string::npos);

    // The player's URL carries the token; no log line does.
    EXPECT_NE(transcoded.find("server-token-1"), std::string::npos);
    // Proves that the asset's log line was written and captured. Without it, the count of 0 for
    // the token would also hold for an empty log.
    EXPECT_GT(log.count("Generating asset with URL"), 0u);
    EXPECT_EQ(log.count("server-token-1"), 0u);
    platform::log::LogFacility::shared().setVerbose(false);
}

// A part's key comes from the server's answer: only the server's own web resources may become the
// player's asset, never a file on this device or another scheme the media reader would open.
TEST_F(PlaybackSessionTest, APartKeyNamingAFileOrAnotherSchemeMakesNoAsset) {
    ASSERT_FALSE(activate(server));
    // The file really exists, so a missing asset in the file cases comes from refusing the address
    // and not from failing to find anything there.
    writeFile("secret.mp4", "not for the server to read");
    const std::string secret = base + "/secret.mp4";
    // The file address is written in several ways on purpose: with two slashes, with none, with a
    // host name, and with the scheme in capitals, which URLs treat as the same scheme. A check for
    // one spelling would miss the others.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/library/parts/1/f.mp4", true},     {media.baseURL() + "/library/parts/1/f.mp4", true},
        {"file://" + secret, false},          {"file:" + secret, false},
        {"file://localhost" + secret, false}, {"FILE://" + secret, false},
        {"ftp://127.0.0.1/f.mp4", false},     {"data:video/mp4;base64,AAAA", false},
    };
    for (const auto& [key, allowed] : cases) {
        media.script("/library/metadata/6", {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie">)"
                                                  R"(<Media id="1"><Part id="1" key=")" +
                                                      key +
                                                      R"(" decision="directplay" duration="1000"/>)"
                                                      R"(</Media></Video></MediaContainer>)"});
        auto item = loadItem(source, "/library/metadata/6");
        ASSERT_TRUE(item) << key;
        auto part = item->firstMedia()->firstPart();
        part->decision = VNKPartDecision::DirectPlay;
        auto sessionItem = VNKPlaybackSessionItem::initWithPartItemOffsetMediaSelectionOptionsPlaybackOptions(part, 0, nullptr, options);
        std::shared_ptr<platform::av::URLAsset> made;
        platform::ErrorPtr refusal;
        bool done = false;
        components->createAVAssetWithPlaybackSessionItemStartOffsetCompletionHandler(
            sessionItem, 0, [&](const std::shared_ptr<platform::av::URLAsset>& asset, const platform::ErrorPtr& error) {
                made = asset;
                refusal = error;
                done = true;
            });
        ASSERT_TRUE(pumpUntil([&] { return done; })) << key;
        // An asset and an error exclude each other: an allowed key gives the first, a refused one
        // the second, so a caller never gets neither.
        EXPECT_EQ(made != nullptr, allowed) << key << " -> " << (made ? made->URL() : std::string("none"));
        EXPECT_EQ(refusal != nullptr, !allowed) << key;
        if (made) {
            // A path and the full address of the same file must end at the same URL. Only the
            // beginning is compared, because parameters may follow.
            EXPECT_TRUE(made->URL().starts_with(media.baseURL() + "/library/parts/1/f.mp4")) << made->URL();
        }
    }
}

TEST_F(PlaybackSessionTest, FactoryPlayerItemsCarryTheOptionsAndTheSessionItem) {
    ASSERT_FALSE(activate(server));
    media.script("/video/:/transcode/universal/decision", {200, decisionAnswer(1000)});
    auto session = sessionFor(loadItem(source, "/library/metadata/5"));
    ASSERT_FALSE(populate(session).error);
    // Set before the player item is made, since the text style is worked out from the options at
    // that time.
    options->setSubtitleSize(150);
    auto sessionItem = (*session->items())[0];
    VNKAVPlayerItemPtr made;
    int calls = 0;
    components->createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        sessionItem, options, 0, [&](const VNKAVPlayerItemPtr& item, const platform::ErrorPtr&) {
            made = item;
            ++calls;
        });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    ASSERT_TRUE(made);
    // Identity is checked, not equality: the player item has to lead back to the very session item
    // and options it was made from.
    EXPECT_EQ(made->playbackSessionItem(), sessionItem);
    EXPECT_EQ(made->playbackOptions(), options);
    EXPECT_TRUE(made->asset()->URL().starts_with(media.baseURL() + "/library/parts/71/file.mp4")) << made->asset()->URL();
    EXPECT_TRUE(made->canUseNetworkResourcesForLiveStreamingWhilePaused());
    // The subtitle size becomes the one style rule, as a relative font size, with 150 passed on
    // unchanged.
    ASSERT_EQ(made->textStyleRules().size(), 1u);
    EXPECT_EQ(made->textStyleRules()[0].objectForKey(platform::av::TextMarkupAttributeRelativeFontSize).intValue(), 150);

    auto queuePlayer = components->avQueuePlayer();
    ASSERT_TRUE(queuePlayer);
    // Two calls give two players, so state left in one can't show up in the next.
    EXPECT_NE(queuePlayer, components->avQueuePlayer());
}

TEST_F(PlaybackSessionTest, StreamSelectionAsksTheServerOnlyForARealChange) {
    LogCapture log;
    media.script("/library/metadata/6",
                 {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie" title="Film">)"
                       R"(<Media id="8" duration="40000"><Part id="81" key="/library/parts/81/file.mkv" duration="40000">)"
                       R"(<Stream id="201" streamType="2" selected="1"/><Stream id="202" streamType="2"/>)"
                       R"(<Stream id="301" streamType="3" selected="1"/><Stream id="302" streamType="3"/>)"
                       R"(</Part></Media></Video></MediaContainer>)"});
    // The answer to the request that stores a selection. It is addressed to the part, 81, and not
    // to the item.
    media.script("/library/parts/81", {200, R"(<MediaContainer size="0"/>)"});
    ASSERT_FALSE(activate(server));
    auto item = loadItem(source, "/library/metadata/6");
    auto session = sessionFor(item);
    // Extends the delegate above with the one further callback needed here and counts its calls.
    struct Changes : ExpiryDelegate {
        int changes = 0;
        void playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>&) override { ++changes; }
    };
    auto delegate = std::make_shared<Changes>();
    session->setDelegate(delegate);
    // The handler must run exactly once whatever the outcome, including a choice that is refused
    // or changes nothing, so the wait works for all the calls below.
    auto select = [&](int64_t id, VNKStreamType type) {
        int handled = 0;
        session->selectStreamWithIDTypeCompletionHandler(id, type, [&] { ++handled; });
        EXPECT_TRUE(pumpUntil([&] { return handled == 1; }));
    };
    auto selections = [&] {
        size_t n = 0;
        // Only PUT requests count as selections, so any reading of the same path is left out.
        for (const auto& request : requestsFor("/library/parts/81")) n += request.method == "PUT";
        return n;
    };

    select(301, VNKStreamType::Subtitle);  // before the session has media
    EXPECT_EQ(log.count("Unable to select stream: playback session has no media."), 1u);
    // The media is set directly, as the streams are all this test needs; no population and no
    // decision are involved.
    session->setMedia(item->medias().front());
    select(301, VNKStreamType::Subtitle);  // already selected
    select(999, VNKStreamType::Audio);     // not in the media
    EXPECT_EQ(log.count("Unable to select stream: media doesn't contain stream with ID 999."), 1u);
    // Covers the three calls so far: none was a real change, so neither the server nor the
    // delegate may hear of them.
    EXPECT_EQ(selections(), 0u);
    EXPECT_EQ(delegate->changes, 0);

    // Stream id 0 stands for no stream. It is a real change here because 301 was selected, so it
    // is stored and reported once; repeating it below isn't.
    select(0, VNKStreamType::Subtitle);  // subtitles off
    ASSERT_EQ(selections(), 1u);
    EXPECT_EQ(queryOf(requestsFor("/library/parts/81").back().query)["subtitleStreamID"], "");
    EXPECT_EQ(delegate->changes, 1);
    EXPECT_FALSE(session->selectedStreamWithType(VNKStreamType::Subtitle));
    select(0, VNKStreamType::Subtitle);  // none selected, none asked for
    EXPECT_EQ(selections(), 1u);

    select(202, VNKStreamType::Audio);
    ASSERT_EQ(selections(), 2u);
    EXPECT_EQ(queryOf(requestsFor("/library/parts/81").back().query)["audioStreamID"], "202");
    // The new choice is already visible in the session when the handler has run, without loading
    // the item again.
    EXPECT_EQ(session->selectedStreamWithType(VNKStreamType::Audio)->iden, 202);
    EXPECT_EQ(delegate->changes, 2);
}

// Keeps just the path, still percent-encoded, and puts it under a fixed proxy address. The query
// is dropped and the server argument ignored, so the rewrite can be tested without a server.
struct Proxy : VNKServerProxyURLProvider {
    std::optional<platform::foundation::URL> proxiedURLWithURLServer(const platform::foundation::URL& url,
                                                                     const std::shared_ptr<VNKServer>&) const override {
        return platform::foundation::URL::URLWithString("http://127.0.0.1:9/serverproxy/server-1" + url.percentEncodedPath());
    }
};

TEST(PlaybackComponentFactoryRewrites, RulesOfTheAssetURL) {
    auto factory = vn::make<VNKPlaybackComponentFactory>(nullptr, nullptr, std::weak_ptr<VNKExternalRouteSource>(), nullptr,
                                                         std::make_shared<Proxy>(), nullptr);
    struct Case {
        const char* name;
        std::string url;
        // Filled by position in the cases, so the order of the flags matters. Going by the cases,
        // the second goes with AirPlay, the third with a server that insists on https, and the
        // fourth with the phone server; the last member is the part's key.
        VNKPlaybackComponentFactory::RewriteFacts facts;
        std::string expected;  // empty: refused
    };
    // The AirPlay fallback changes the scheme alone: port 32400 and the query stay. The phone
    // server's rule changes the port from 32500 to 32400 only for the library key, while /video/x
    // keeps its port, and without that flag the library key keeps it too.
    const std::vector<Case> cases = {
        {"verified stays", "https://10.0.0.5:32400/library/parts/1/f.mp4?a=1", {}, "https://10.0.0.5:32400/library/parts/1/f.mp4?a=1"},
        {"AirPlay falls back to http", "https://10.0.0.5:32400/p?a=1", {true, true, false, false, "/p"}, "http://10.0.0.5:32400/p?a=1"},
        {"https required refuses", "https://10.0.0.5:32400/p", {true, true, true, false, "/p"}, ""},
        {"proxy without AirPlay",
         "https://10.0.0.5:32400/library/parts/1/f.mp4",
         {true, false, false, false, "/library/parts/1/f.mp4"},
         "http://127.0.0.1:9/serverproxy/server-1/library/parts/1/f.mp4"},
        {"phone server library port",
         "http://10.0.0.5:32500/library/parts/1/f.mp4",
         {false, false, false, true, "/library/parts/1/f.mp4"},
         "http://10.0.0.5:32400/library/parts/1/f.mp4"},
        {"phone server other key",
         "http://10.0.0.5:32500/video/x",
         {false, false, false, true, "/video/x"},
         "http://10.0.0.5:32500/video/x"},
        {"other platform",
         "http://10.0.0.5:32500/library/parts/1/f.mp4",
         {false, false, false, false, "/library/parts/1/f.mp4"},
         "http://10.0.0.5:32500/library/parts/1/f.mp4"},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        auto url = factory->assetURLForRequestURL(*platform::foundation::URL::URLWithString(c.url), c.facts, nullptr, &error);
        // A missing URL is compared as an empty string, which is how the table marks a refusal.
        EXPECT_EQ(url ? url->absoluteString() : "", c.expected) << c.name;
        if (c.expected.empty()) {
            // A refusal must also say why, as the caller otherwise has nothing but a missing URL.
            // The ASSERT keeps the next lines from reading through a null error.
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->code(), 2);
            EXPECT_EQ(error->localizedDescription(), "Server requires secure connections");
        }
    }
}

TEST(PlaybackLogRedaction, ParameterDictionariesHideSecrets) {
    Dictionary parameters{{"path", Value("/library/metadata/5")}, {"X-Vorn-Token", Value("secret-1")}, {"session", Value("a&token=x")}};
    auto text = VNKRedactedParametersDescription(parameters);
    EXPECT_EQ(text.find("secret-1"), std::string::npos) << text;
    // The name stays readable beside a fixed replacement, so a log still shows that a token was
    // sent. The path, which is no secret, has to come through unchanged to keep the line useful.
    EXPECT_NE(text.find("X-Vorn-Token=xxxxx"), std::string::npos) << text;
    EXPECT_NE(text.find("path=/library/metadata/5"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::test
