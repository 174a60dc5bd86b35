// One receiver steered through the simulated cast network: connecting, launching or joining the
// receiver application, the command queue around the join, the LOAD request, the states the
// receiver's statuses become, and the ways a connection ends or comes back.

#include "kit/model/VNKMetadata.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/cast/VNKVornCastController.h"
#include "platform/base/Clock.h"
#include "platform/cast/CastError.h"
#include "platform/foundation/JSON.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/SimulatedCastNetwork.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Each test drives a real controller through a simulated network and checks three records: the
// delegate calls in ControllerEvents, the command completions in Completions, and the messages the
// simulated receiver took. Time is a manual clock that moves when a test advances it, and queued
// work runs while pumpUntil or drainMainQueue is called, so a check made right after a call sees
// what that call did by itself. The fixture installs clock and transport before it builds the
// controller and leaves the session again at the end. The records grow through a test, so repeated
// steps compare with a count taken beforehand or clear the list first.
constexpr const char* kAppID = "7E3A91C4";
constexpr const char* kDevice = "cast-1";

// Records what the controller tells its delegate. Nothing is reset between connections: a test
// that goes through several either takes the count first and waits for it to grow, or clears the
// vector itself.
struct ControllerEvents : VNKVornCastControllerDelegate {
    void vornCastControllerWillConnect(VNKVornCastController&) override { ++willConnect; }
    void vornCastControllerDidConnect(VNKVornCastController&) override { ++didConnect; }
    void vornCastControllerDidFailToConnectWithError(VNKVornCastController&, const platform::ErrorPtr& error) override {
        failedToConnect.push_back(error);
    }
    void vornCastControllerDidDisconnectWithError(VNKVornCastController&, const platform::ErrorPtr& error) override {
        disconnected.push_back(error);
    }
    void vornCastControllerDidFailToLoadMediaWithError(VNKVornCastController&, const platform::ErrorPtr& error, int64_t type) override {
        loadFailures.emplace_back(error, type);
    }
    void vornCastControllerDidUpdateWithState(VNKVornCastController&, const std::shared_ptr<VNKVornCastState>& state) override {
        states.push_back(state);
    }
    int willConnect = 0, didConnect = 0;
    // An entry may hold a null error. The size says that a session ended, the entry says how: null
    // after the app left by itself, an error after a refused launch or a lost receiver.
    std::vector<platform::ErrorPtr> failedToConnect, disconnected;
    // Pairs the error with the content type of the item that failed, for example 2 for a track.
    std::vector<std::pair<platform::ErrorPtr, int64_t>> loadFailures;
    std::vector<std::shared_ptr<VNKVornCastState>> states;
};

// What completed, in order, and with which error text ("" for none).
struct Completions {
    std::vector<std::pair<std::string, std::string>> done;
    // Makes a handler that notes its tag when it runs. The tag is copied, since the argument may
    // be a temporary, but this object is captured by pointer. It has to outlive its handlers, and
    // a Completions local to a test is gone before the fixture's destructor disconnects the
    // controller, so a handler should have run by then.
    VNKVornCastController::Completion operator()(const std::string& tag) {
        return [this, tag](const platform::ErrorPtr& error) { done.emplace_back(tag, error ? error->localizedDescription() : ""); };
    }
};

// Builds the item the LOAD and details tests share. Type 2 becomes a track and any other number a
// movie. The key and the length of 5400 are fixed, and later checks on the sent media and on the
// reported states rely on both.
std::shared_ptr<VNKMetadata> item(int64_t type, double viewOffset) {
    auto metadata = VNKMetadata::create();
    metadata->setElementName(type == 2 ? "Track" : "Video");
    metadata->setType(type == 2 ? VNKMetadataType::Track : VNKMetadataType::Movie);
    metadata->key = "/library/metadata/41";
    metadata->duration = 5400;
    metadata->viewOffset = viewOffset;
    return metadata;
}

class CastControllerTest : public ::testing::Test {
protected:
    // The order matters: the application ID is set and the device added before the controller is
    // made from that device. The scoped clock and transport are members, so they are already in
    // place when this body runs.
    CastControllerTest() {
        VNKCastPlayerUtils::setVornCastAppID(kAppID);
        network->addDevice({kDevice, "Living Room", "Receiver 2", "127.0.0.1", 8009, {kAppID}});
        controller = VNKVornCastController::initWithDevice(network->device(kDevice));
        controller->setDelegate(events);
    }
    // The delegate goes first, so that this last disconnect is not recorded as an event. The queue
    // is drained here because the network, transport and clock still exist during the destructor
    // body; work left over would run after they are gone.
    ~CastControllerTest() override {
        controller->setDelegate({});
        controller->disconnect();
        drainMainQueue();
    }

    // Connects and waits for one more didConnect than before, so it can be called again in the
    // same test. A failed ASSERT ends this helper, not the test that called it. Tests that expect
    // the connection to fail call the controller's connect directly.
    void connect() {
        const int before = events->didConnect;
        controller->connect();
        ASSERT_TRUE(pumpUntil([&] { return events->didConnect > before; }));
    }
    // Returns the messages the receiver has got on this namespace up to now, over all connections
    // of the test. The vector is a copy: call again to see later messages.
    std::vector<Value> vornMessages() const { return network->jsonMessages(kDevice, "urn:x-cast:vorn"); }
    // LOAD travels in the media namespace and so does not show up in vornMessages; tests count the
    // two apart.
    std::vector<Value> loads() const { return network->jsonMessages(kDevice, platform::cast::MediaNamespace, "LOAD"); }
    // Checks on this text compare whole strings, so the order of the keys counts as well as their
    // values.
    static std::string json(const Value& value) { return platform::foundation::JSONStringWithObject(value); }
    static std::string type(const Value& message) { return message.dictionary()->objectForKey("type").stringValue(); }
    // A status straight from the receiver.
    void sendStatus(const std::string& entry) {
        // The entry is put in as raw text, which lets a test send statuses with a null length or a
        // number for the idle reason.
        network->sendRawMessage(kDevice, platform::cast::MediaNamespace,
                                R"({"type":"MEDIA_STATUS","requestId":0,"status":[)" + entry + "]}");
        drainMainQueue();
        drainMainQueue();
    }

    // Members are built in this order and destroyed in reverse. The clock must stand before the
    // scope that installs it, the network before the transport that uses it, and both before the
    // controller, which is thereby destroyed while they are still installed.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SimulatedCastNetwork> network = SimulatedCastNetwork::create();
    platform::cast::ScopedCastTransport transport{network};
    std::shared_ptr<ControllerEvents> events = std::make_shared<ControllerEvents>();
    std::shared_ptr<VNKVornCastController> controller;
    // Catches log lines, for the outcomes that are checked by how often a text was logged.
    LogCapture log;
};

// Fires seven commands before there is a connection, then joins. They complete when they are sent,
// not when they are queued, so the list stays empty until the join and then holds the tags in
// firing order.
TEST_F(CastControllerTest, CommandsWaitForTheJoinAndThenGoOutInTheOrderTheyWereFired) {
    Completions completions;
    controller->pauseWithCompletionHandler(completions("pause"));
    // The controller's scale runs in hundredths: 40 here is expected as 0.4 on the device.
    controller->setVolumeWithCompletionHandler(40, completions("setVolume"));
    controller->skipNextWithCompletionHandler(completions("skipNext"));
    // A bitrate of 200000 is expected on the wire as the string "undefined", while 3000 below goes
    // out as the number itself.
    controller->setQualityWithBitrateCompletionHandler(200000, completions("original"));
    controller->setQualityWithBitrateCompletionHandler(3000, completions("3 Mbps"));
    // The second argument is the stream type: 3 is sent as "subtitles", 2 as "audio", and 4 has no
    // name and fails.
    controller->selectStreamWithIDTypeCompletionHandler(7, 3, completions("subtitles"));
    controller->skipToCompletionHandler("/library/metadata/12", completions("skipTo"));
    EXPECT_TRUE(completions.done.empty());
    EXPECT_TRUE(controller->commandQueue()->isPaused());

    connect();
    EXPECT_EQ(events->willConnect, 1);
    EXPECT_EQ(network->launchCount(kDevice), 1u);
    ASSERT_TRUE(controller->mediaControlChannel());
    ASSERT_TRUE(controller->vornChannel());
    // One channel for media control and one for the receiver application's own messages.
    EXPECT_EQ(controller->deviceManager()->channels().size(), 2u);
    EXPECT_EQ(controller->deviceManager()->clientPackageName(), VNKCastPlayerUtils::clientPackageName());
    // The time-out test below advances the clock by 26 seconds to get just past this value; change
    // the two together.
    EXPECT_DOUBLE_EQ(controller->deviceManager()->reconnectTimeout(), 25);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pause", ""}, {"setVolume", ""}, {"skipNext", ""}, {"original", ""}, {"3 Mbps", ""}, {"subtitles", ""}, {"skipTo", ""}};
    EXPECT_EQ(completions.done, expected);
    std::vector<std::string> sent;
    for (const auto& message : vornMessages()) sent.push_back(json(message));
    // Seven commands give six messages here: setVolume addresses the device and is missing from
    // this namespace.
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"PAUSE"})", R"({"type":"NEXT"})", R"({"type":"SETQUALITY","bitrate":"undefined"})",
                                              R"({"type":"SETQUALITY","bitrate":3000})",
                                              R"({"type":"SETSTREAM","stream":{"id":7,"type":"subtitles"}})",
                                              R"({"type":"SKIPTO","key":"/library/metadata/12"})"}));
    // The volume takes its own way to the device and may arrive after the join is reported, so it
    // is waited for.
    ASSERT_TRUE(pumpUntil([&] { return network->deviceVolume(kDevice) == 0.4f; }));

    // Once joined, a command goes out at once; a stream type the receiver has no name for fails.
    controller->selectStreamWithIDTypeCompletionHandler(3, 2, completions("audio"));
    // Type 4 fails inside the call, with no pumping needed. The last message is therefore still
    // the audio one, and the count is the six from before plus one.
    controller->selectStreamWithIDTypeCompletionHandler(3, 4, completions("unknown"));
    EXPECT_EQ(json(vornMessages().back()), R"({"type":"SETSTREAM","stream":{"id":3,"type":"audio"}})");
    EXPECT_EQ(vornMessages().size(), 7u);
    EXPECT_EQ(completions.done.back(),
              std::make_pair(std::string("unknown"), std::string("Couldn't send message \"setStream\" (0) to cast device")));
}

// Checks the offset calculation by itself first, then one LOAD from the queue to the wire, field
// by field.
TEST_F(CastControllerTest, ALoadDropsTheWaitingCommandsAndCarriesTheItemItsOffsetAndTheCustomData) {
    struct Case {
        int64_t type;
        double viewOffset;
        // The last three rows put a description here instead of a content type. The field appears
        // only in the trace text and is not compared with anything.
        const char* contentType;
        int64_t offset;
    };
    // The offset is the server's: one that is no number starts at the beginning, and one past the
    // range of whole seconds at the last of them, not at a wrapped number.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 95.7 is cut to 95, not rounded to 96, and 0.4 to 0. The track starts at 0 although it
    // carries the same 95.7 as the first row: a view offset does not apply to music.
    const Case cases[] = {{1, 95.7, "video", 95},
                          {2, 95.7, "music", 0},
                          {1, 0.4, "video", 0},
                          {1, nan, "no number", 0},
                          {1, inf, "infinity", std::numeric_limits<int64_t>::max()},
                          {1, 1e30, "a huge number", std::numeric_limits<int64_t>::max()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType + std::string(" at ") + std::to_string(c.viewOffset));
        EXPECT_EQ(VNKVornCastController::loadOffsetForMetadata(item(c.type, c.viewOffset)), c.offset);
    }

    Completions completions;
    // Two commands are left waiting on purpose, to show that the load takes their place in the
    // queue.
    controller->pauseWithCompletionHandler(completions("pause"));
    controller->stopWithCompletionHandler(completions("stop"));
    const Dictionary server{{"machineIdentifier", Value("srv")}, {"address", Value("127.0.0.1")}, {"accessToken", Value("tok")}};
    const Dictionary primary{{"machineIdentifier", Value("transcoder")}};
    // The completion of the load itself is still open after this call, since there is no
    // connection: the list checked next holds pause and stop and nothing else.
    controller->loadMetadata(item(1, 95.7), nullptr, nullptr, server, &primary, nullptr, nullptr, nullptr, completions("load"));
    EXPECT_EQ(completions.done, (std::vector<std::pair<std::string, std::string>>{{"pause", ""}, {"stop", ""}}))
        << "the waiting commands complete without error before anything is sent";
    connect();
    ASSERT_TRUE(pumpUntil([&] { return completions.done.size() == 3; }));
    EXPECT_EQ(completions.done.back(), std::make_pair(std::string("load"), std::string()));
    EXPECT_TRUE(vornMessages().empty()) << "only the LOAD goes out";
    auto sent = loads();
    ASSERT_EQ(sent.size(), 1u);
    const Dictionary& load = *sent[0].dictionary();
    EXPECT_TRUE(load.objectForKey("autoplay").boolValue());
    // The start time and the "offset" in the custom data below have to agree; both are the 95 cut
    // from 95.7.
    EXPECT_DOUBLE_EQ(load.objectForKey("currentTime").doubleValue(), 95);
    const Dictionary& media = *load.objectForKey("media").dictionary();
    EXPECT_EQ(media.objectForKey("contentId").stringValue(), "/library/metadata/41");
    EXPECT_EQ(media.objectForKey("streamType").stringValue(), "BUFFERED");
    EXPECT_EQ(media.objectForKey("contentType").stringValue(), "video");
    EXPECT_DOUBLE_EQ(media.objectForKey("duration").doubleValue(), 5400);
    EXPECT_EQ(json(media.objectForKey("metadata")), R"({"metadataType":0})");
    EXPECT_EQ(json(media.objectForKey("customData")),
              R"({"server":{"machineIdentifier":"srv","address":"127.0.0.1","accessToken":"tok"},"user":{},"audioBoost":0,)"
              R"("directPlay":false,"directStream":false,"offset":95,"primaryServer":{"machineIdentifier":"transcoder"}})")
        << "a bare item without options: no container, bit rate or quality";
    // The length is known from the item that was sent, before any status has to tell it.
    EXPECT_DOUBLE_EQ(controller->mediaControlChannel()->duration(), 5400) << "the LOAD says how long the item is";
}

// Follows the once-a-second timer from the start of play to a pause. In these tests player state 1
// is idle, 2 playing and 3 paused.
TEST_F(CastControllerTest, WhilePlayingAStateGoesOutEverySecondWithThePositionMovedOn) {
    connect();
    controller->loadMetadata(item(1, 10), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(controller->loadingMedia());
    EXPECT_EQ(controller->currentlyLoadingMediaContentType(), 1);
    // Both conditions are needed: the end of loading clears the content type checked below, and
    // the timer is what the loop further down drives.
    ASSERT_TRUE(pumpUntil([&] { return !controller->loadingMedia() && controller->hasUpdateTimer(); }));
    EXPECT_EQ(controller->playerState(), 2u);
    EXPECT_EQ(controller->currentlyLoadingMediaContentType(), 0);
    const double start = controller->approximateCurrentTime();
    EXPECT_DOUBLE_EQ(start, 10);

    const size_t before = events->states.size();
    // The clock moves one second at a time and each state is awaited before the next step, so
    // every tick is handled on its own. The position then reads 11, 12 and 13 without a new status
    // from the receiver.
    for (int second = 1; second <= 3; ++second) {
        clock->advance(1.0);
        ASSERT_TRUE(pumpUntil([&] { return events->states.size() >= before + size_t(second); }));
        EXPECT_DOUBLE_EQ(controller->approximateCurrentTime(), start + second);
    }
    auto last = events->states.back();
    EXPECT_EQ(last->playerState(), 2u);
    EXPECT_EQ(last->contentType(), 1);
    // The states name the item as well as the position, so a listener can tell from the state what
    // plays.
    EXPECT_EQ(last->key(), std::optional<std::string>("/library/metadata/41"));

    // Paused: no timer, and the position stays where the receiver put it.
    network->sendMediaStatus(kDevice, platform::cast::MediaPlayerState::Paused, 40.0);
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 3; }));
    EXPECT_FALSE(controller->hasUpdateTimer());
    // Counted after the pause has arrived. Five seconds later the count must be the same and the
    // position still 40, not 45.
    const size_t paused = events->states.size();
    clock->advance(5.0);
    drainMainQueue();
    EXPECT_EQ(events->states.size(), paused);
    EXPECT_DOUBLE_EQ(controller->approximateCurrentTime(), 40);
}

// A receiver lost for good while it played (gone with an error, its application stopped with an
// error, or not back within the reconnect time-out) plays nothing this sender knows of: no state
// goes on claiming, every second, that it plays on.
TEST_F(CastControllerTest, AReceiverLostWhilePlayingIsNoLongerReportedPlayingEverySecond) {
    // Each case loses the receiver in its own way and must end alike: one disconnect with an
    // error, then silence. The suspension has to be known to the controller before the clock moves
    // on by 26 seconds, or there would be no time-out running to pass.
    struct Case {
        const char* name;
        std::function<void()> lose;
    };
    const std::vector<Case> cases = {
        {"device lost with an error", [&] { network->disconnectDevice(kDevice, true); }},
        {"application stopped with an error", [&] { network->disconnectApplication(kDevice, true); }},
        {"suspended past the reconnect time-out",
         [&] {
             network->suspend(kDevice, platform::cast::ConnectionSuspendReasonNetworkError);
             ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
             clock->advance(26.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        controller->loadMetadata(item(1, 10), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return controller->hasUpdateTimer(); }));
        // Earlier cases leave their disconnects in the same vector, so the wait is for one more
        // than there are now.
        const size_t disconnects = events->disconnected.size();
        c.lose();
        ASSERT_TRUE(pumpUntil([&] { return events->disconnected.size() > disconnects; }));
        EXPECT_TRUE(events->disconnected.back());
        EXPECT_FALSE(controller->hasUpdateTimer());
        // Taken after the disconnect was reported. A timer still running would add three states in
        // the three seconds that follow.
        const size_t states = events->states.size();
        clock->advance(3.0);
        drainMainQueue();
        EXPECT_EQ(events->states.size(), states);
        // Puts things back for the next case. The controller leaves first, so that the application
        // stopping afterwards is not answered by launching it again; the application has to be
        // stopped separately because leaving keeps it running.
        controller->disconnect();
        drainMainQueue();
        network->disconnectApplication(kDevice, false);
        drainMainQueue();
    }
}

// The rows go through one channel in turn, and each builds on the length the row before it left.
TEST_F(CastControllerTest, OnlyAStatusThatEndedTheItemTellsItsLength) {
    connect();
    struct Case {
        const char* entry;
        double duration;
    };
    // No idle reason and CANCELLED leave the length at 0, though both carry 900. FINISHED sets
    // 1800. ERROR ends the item too, but its null length keeps the 1800. The last reason is a
    // number instead of a text and still counts as an end, so 600 is taken.
    const Case cases[] = {
        {R"({"mediaSessionId":1,"playerState":"IDLE","media":{"duration":900}})", 0},
        {R"({"mediaSessionId":1,"playerState":"IDLE","idleReason":"CANCELLED","media":{"duration":900}})", 0},
        {R"({"mediaSessionId":1,"playerState":"IDLE","idleReason":"FINISHED","media":{"duration":1800}})", 1800},
        {R"({"mediaSessionId":1,"playerState":"IDLE","idleReason":"ERROR","media":{"duration":null}})", 1800},
        {R"({"mediaSessionId":1,"playerState":"IDLE","idleReason":7,"media":{"duration":600},"currentTime":12.5})", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        sendStatus(c.entry);
        EXPECT_DOUBLE_EQ(controller->mediaControlChannel()->duration(), c.duration);
    }
    // Only the last row carries a current time.
    EXPECT_DOUBLE_EQ(controller->mediaControlChannel()->latestCurrentTime(), 12.5);
    EXPECT_TRUE(controller->shouldShowMetadataDetails());
}

TEST_F(CastControllerTest, ARefusedLaunchReportsTheOopsErrorAndAFailedLoadNamesItsContentType) {
    network->setLaunchAnswer(kDevice, SimulatedLaunch::Refuse);
    // The fixture's connect would fail here, since it waits for didConnect. The device itself is
    // reached, so the refusal comes as a disconnect and not as a failure to connect.
    controller->connect();
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    auto error = events->disconnected.front();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "VNKVornCastControllerError");
    EXPECT_EQ(error->code(), 1);
    // The text ends with the name of the device, as given when the fixture added it.
    EXPECT_EQ(error->localizedDescription(), "Oops! We are unable to launch Vorn on Chromecast device Living Room");
    EXPECT_EQ(events->didConnect, 0);

    network->setLaunchAnswer(kDevice, SimulatedLaunch::Accept);
    // The failed session is left and the queue drained before connecting anew, so nothing of the
    // old attempt mixes with the new one.
    controller->disconnect();
    drainMainQueue();
    connect();
    network->setLoadAnswer(kDevice, false);
    controller->loadMetadata(item(2, 0), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !events->loadFailures.empty(); }));
    // The type reaches the delegate as an argument because the controller's own value is already
    // back at 0 when the test looks at it.
    EXPECT_EQ(events->loadFailures.front().second, 2);
    EXPECT_FALSE(controller->loadingMedia());
    EXPECT_EQ(controller->currentlyLoadingMediaContentType(), 0);
    EXPECT_EQ(log.count("Cast media control channel did fail to load media with error: "), 1u);
}

// Goes through the ends of a connection in one session, from the ones put right quietly to the one
// that is final. The didConnect count tells the quiet repairs apart: 2 after the device dropped, 3
// after the application stopped.
TEST_F(CastControllerTest, AnUnexpectedDisconnectReconnectsSilentlyAndALoadCutBySuspensionIsOnlyLogged) {
    connect();
    network->disconnectDevice(kDevice, false);
    ASSERT_TRUE(pumpUntil([&] { return events->didConnect == 2; }));
    EXPECT_EQ(network->connectCount(kDevice), 2u);
    EXPECT_TRUE(events->disconnected.empty()) << "a silent reconnect tells nobody";

    // The application stopping cleanly is answered by launching it again.
    network->disconnectApplication(kDevice, false);
    ASSERT_TRUE(pumpUntil([&] { return events->didConnect == 3; }));
    EXPECT_TRUE(events->disconnected.empty());

    // A LOAD in flight when the connection is suspended fails with 92: only a log line.
    network->setLoadAnswer(kDevice, true);
    controller->loadMetadata(item(1, 0), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Nothing is pumped between the LOAD and this line, so the receiver's answer has not been
    // handled when the connection is suspended.
    network->suspend(kDevice, 2);
    ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
    drainMainQueue();
    EXPECT_TRUE(events->loadFailures.empty());
    // A suspension closes the queue again, as before the first join: new commands wait.
    EXPECT_TRUE(controller->commandQueue()->isPaused());
    EXPECT_EQ(log.count("did suspend connection with reason: Network Error"), 1u);
    Completions completions;
    // Two things are called resume here: this is the command to play on, which waits in the queue,
    // and the network's resume below brings the connection back and lets the command out as PLAY.
    controller->resumeWithCompletionHandler(completions("resume"));
    network->resume(kDevice, true);
    ASSERT_TRUE(pumpUntil([&] { return !completions.done.empty(); }));
    EXPECT_FALSE(controller->connectionSuspended());
    EXPECT_EQ(json(vornMessages().back()), R"({"type":"PLAY"})");

    // A disconnect with an error is final.
    network->disconnectDevice(kDevice, true);
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    EXPECT_TRUE(events->disconnected.front());
    // Still 2: the relaunch of the application used the existing connection, and the disconnect
    // with an error was not answered by a new one.
    EXPECT_EQ(network->connectCount(kDevice), 2u);
}

// A receiver that closes the session cleanly again each time it is made back is not retried for
// as long as the app runs: after a few quiet attempts in a short while the session is over, with
// an error. Drops far apart are each made good without a word.
TEST_F(CastControllerTest, AReceiverThatKeepsClosingTheSessionIsGivenUpAfterAFewQuietAttempts) {
    // The attempts are counted where each drop is repaired: new connections when the device
    // closes, new launches when the application stops.
    struct Case {
        const char* name;
        std::function<void()> drop;
        std::function<size_t()> attempts;
    };
    const std::vector<Case> cases = {
        {"the device closes the connection", [&] { network->disconnectDevice(kDevice, false); },
         [&] { return network->connectCount(kDevice); }},
        {"the receiver application stops", [&] { network->disconnectApplication(kDevice, false); },
         [&] { return network->launchCount(kDevice); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->disconnected.clear();
        connect();
        // Spaced out, each drop is a blip.
        for (int i = 0; i < 5; ++i) {
            const int connects = events->didConnect;
            // More than a minute lies between the drops, so they do not add up; five in a row stay
            // unreported.
            clock->advance(61.0);
            c.drop();
            ASSERT_TRUE(pumpUntil([&] { return events->didConnect > connects; }));
        }
        EXPECT_TRUE(events->disconnected.empty());

        const size_t before = c.attempts();
        // Now the clock stands still between drops. The loop ends at the first reported
        // disconnect, and the limit of 20 keeps it finite should the controller go on repairing.
        for (int i = 0; i < 20 && events->disconnected.empty(); ++i) {
            const int connects = events->didConnect;
            c.drop();
            ASSERT_TRUE(pumpUntil([&] { return events->didConnect > connects || !events->disconnected.empty(); }));
        }
        // Drained before counting, so that a second report of the same end would be seen.
        drainMainQueue();
        ASSERT_EQ(events->disconnected.size(), 1u);
        EXPECT_TRUE(events->disconnected.front());
        EXPECT_LE(c.attempts() - before, 3u);
        // A further half minute must bring no late attempt, from a timer for example.
        const size_t attempts = c.attempts();
        clock->advance(30.0);
        drainMainQueue();
        EXPECT_EQ(c.attempts(), attempts) << "nothing more is tried";
        controller->disconnect();
        drainMainQueue();
    }
}

// The receiver took the LOAD, then the connection dropped before its answer came. Dropped
// cleanly, it is made again without a word and the receiver is found playing the item: nothing
// failed, and nothing is loaded twice. Dropped with an error, the session is over and so is the
// load.
TEST_F(CastControllerTest, ALoadCutShortByAConnectionThatComesBackSilentlyIsNoFailure) {
    // The two cases differ in the error flag of the drop alone; the number of failures expected
    // follows from it.
    struct Case {
        bool dropWithError;
        size_t loadFailures;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.dropWithError ? "dropped with an error" : "dropped cleanly");
        connect();
        const size_t loadsBefore = loads().size();
        const int connects = events->didConnect;
        events->loadFailures.clear();
        events->disconnected.clear();
        controller->loadMetadata(item(1, 0), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The LOAD is on the wire as soon as the call returns. Dropping the connection right after
        // it, without pumping, is what leaves its answer outstanding.
        ASSERT_EQ(loads().size(), loadsBefore + 1);
        network->disconnectDevice(kDevice, c.dropWithError);
        if (c.dropWithError) {
            ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
        } else {
            // Being connected again is not enough: player state 2 shows that the controller has
            // learnt from the receiver that the item plays.
            ASSERT_TRUE(pumpUntil([&] { return events->didConnect > connects && controller->playerState() == 2; }));
            EXPECT_TRUE(events->disconnected.empty());
        }
        // Gives a late failure report the chance to arrive before the count is checked.
        drainMainQueue();
        EXPECT_EQ(events->loadFailures.size(), c.loadFailures);
        for (const auto& [error, contentType] : events->loadFailures) EXPECT_EQ(contentType, 1);
        EXPECT_EQ(loads().size(), loadsBefore + 1) << "the item is not loaded again";
        EXPECT_FALSE(controller->loadingMedia());
        controller->disconnect();
        drainMainQueue();
    }
}

// Commands wait for the join; when the receiver cannot be reached, its application will not
// start, or the receiver is lost while they wait, they were never sent: each fails with its send
// error, and none goes out at a later join. Only leaving gives them up without an error.
TEST_F(CastControllerTest, CommandsWaitingForAReceiverThatIsLostFailAndAreNeverSentLater) {
    Completions completions;
    // The tag is also the message name in the error text, so the tags in this test have to be the
    // names the controller uses, such as "skipNext".
    auto failed = [](const char* tag) {
        return std::make_pair(std::string(tag), "Couldn't send message \"" + std::string(tag) + "\" (0) to cast device");
    };
    // Stands in with "none" while nothing has completed, since back() on an empty vector is
    // undefined.
    auto last = [&] { return completions.done.empty() ? std::make_pair(std::string("none"), std::string()) : completions.done.back(); };

    network->setUnreachable(kDevice, true);
    // Queued before connecting, so that it is waiting when the attempt fails. An unreachable
    // device is reported through failedToConnect, an application that does not start through
    // disconnected.
    controller->pauseWithCompletionHandler(completions("pause"));
    controller->connect();
    ASSERT_TRUE(pumpUntil([&] { return !events->failedToConnect.empty(); }));
    EXPECT_EQ(completions.done, (std::vector{failed("pause")})) << "unreachable";

    network->setUnreachable(kDevice, false);
    network->setLaunchAnswer(kDevice, SimulatedLaunch::Fail);
    controller->skipNextWithCompletionHandler(completions("skipNext"));
    controller->connect();
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    EXPECT_EQ(last(), failed("skipNext")) << "the application did not start";

    network->setLaunchAnswer(kDevice, SimulatedLaunch::Accept);
    controller->disconnect();
    drainMainQueue();
    connect();
    drainMainQueue();
    // This join succeeds with an open queue, so pause or skipNext would appear here if either had
    // stayed in it.
    EXPECT_TRUE(vornMessages().empty()) << "a failed command never goes out";

    network->suspend(kDevice, 2);
    ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
    // Fired while the suspension is known, so it waits for the connection to come back, which the
    // next drop rules out.
    controller->resumeWithCompletionHandler(completions("resume"));
    const size_t disconnects = events->disconnected.size();
    network->disconnectDevice(kDevice, true);
    ASSERT_TRUE(pumpUntil([&] { return events->disconnected.size() > disconnects; }));
    EXPECT_EQ(last(), failed("resume")) << "lost while suspended";

    controller->disconnect();
    drainMainQueue();
    // The controller has already left, so this command waits with no connection in sight. The
    // second disconnect gives it up within the call, and the completion comes without an error.
    controller->stopWithCompletionHandler(completions("stop"));
    controller->disconnect();
    EXPECT_EQ(last(), std::make_pair(std::string("stop"), std::string())) << "left";
    EXPECT_TRUE(vornMessages().empty());
}

// Asks for the same details twice, first with an idle receiver and then with one that plays the
// item.
TEST_F(CastControllerTest, DetailsAreShownOnlyWhileTheReceiverPlaysNothing) {
    connect();
    Completions completions;
    auto film = item(1, 0);
    const Dictionary server{{"machineIdentifier", Value("srv")}};
    const Dictionary primary{{"machineIdentifier", Value("transcoder")}};
    controller->showDetailsForMetadata(film, nullptr, server, &primary, nullptr, completions("idle"));
    ASSERT_EQ(completions.done.size(), 1u);
    EXPECT_EQ(completions.done.back().second, "");
    EXPECT_EQ(json(vornMessages().back()),
              R"({"type":"SHOWDETAILS","media":{"contentId":"/library/metadata/41","contentType":"video",)"
              R"("customData":{"server":{"machineIdentifier":"srv"},"user":{},"primaryServer":{"machineIdentifier":"transcoder"}}}})");

    controller->loadMetadata(film, nullptr, nullptr, server, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 2; }));
    EXPECT_FALSE(controller->shouldShowMetadataDetails());
    // A caller must not count on the completion to go on: while something plays, it is not called.
    controller->showDetailsForMetadata(film, nullptr, server, nullptr, nullptr, completions("playing"));
    drainMainQueue();
    EXPECT_EQ(completions.done.size(), 1u) << "nothing at all while it plays, not even the completion";
    // Still the one SHOWDETAILS; the LOAD in between went out in the other namespace.
    EXPECT_EQ(vornMessages().size(), 1u);
}

// A sender that joins a receiver already playing (this app started again, or its connection came
// back) learns what plays from the receiver itself, not only at the receiver's next change.
TEST_F(CastControllerTest, JoiningAReceiverThatAlreadyPlaysFollowsItAtOnce) {
    connect();
    controller->loadMetadata(item(1, 10), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 2; }));
    // Leaves the receiver playing, which the check on the running application confirms. A second
    // controller can then find it in that state.
    controller->disconnect();
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    ASSERT_TRUE(network->applicationRunning(kDevice));

    // A fresh controller with its own event record. It has loaded nothing, so the content type and
    // key checked below can only have come from the receiver.
    auto joining = VNKVornCastController::initWithDevice(network->device(kDevice));
    auto joined = std::make_shared<ControllerEvents>();
    joining->setDelegate(joined);
    joining->connect();
    ASSERT_TRUE(pumpUntil([&] { return joined->didConnect == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return joining->playerState() == 2 && joining->hasUpdateTimer(); }));
    ASSERT_FALSE(joined->states.empty());
    EXPECT_EQ(joined->states.back()->contentType(), 1);
    EXPECT_EQ(joined->states.back()->key(), std::optional<std::string>("/library/metadata/41"));

    Completions completions;
    // Seeking completes within the call, which shows that the joined controller can steer an item
    // it did not load.
    joining->seekToWithCompletionHandler(30, completions("seek"));
    EXPECT_EQ(completions.done, (std::vector<std::pair<std::string, std::string>>{{"seek", ""}}));
    // The fixture's destructor looks after its own controller; this one needs the same order here,
    // delegate first, then disconnect and drain.
    joining->setDelegate({});
    joining->disconnect();
    drainMainQueue();
}

TEST_F(CastControllerTest, LeavingKeepsTheReceiverApplicationRunningAndTellsTheDelegateWithoutError) {
    connect();
    controller->disconnect();
    // These three hold as soon as disconnect returns, before the network has confirmed anything.
    // Code that runs in between must expect the channels to be null.
    EXPECT_TRUE(controller->disconnecting());
    EXPECT_FALSE(controller->mediaControlChannel());
    EXPECT_FALSE(controller->vornChannel());
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    // A null error is how the delegate tells leaving from losing the receiver.
    EXPECT_FALSE(events->disconnected.front());
    EXPECT_TRUE(network->applicationRunning(kDevice));
    EXPECT_FALSE(network->connected(kDevice));
    drainMainQueue();
    EXPECT_EQ(network->connectCount(kDevice), 1u) << "a disconnect the app asked for is not answered by reconnecting";
}

// Leaving a receiver that has not yet answered a LOAD gives that LOAD up: the user went elsewhere,
// and nothing failed that anyone waits for.
TEST_F(CastControllerTest, LeavingBeforeTheReceiverAnswersALoadReportsNoFailure) {
    connect();
    controller->loadMetadata(item(1, 0), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Makes sure that the LOAD is really outstanding, as otherwise the test would prove nothing.
    ASSERT_TRUE(controller->loadingMedia());
    controller->disconnect();
    ASSERT_TRUE(pumpUntil([&] { return !events->disconnected.empty(); }));
    drainMainQueue();
    EXPECT_TRUE(events->loadFailures.empty());
    EXPECT_FALSE(controller->loadingMedia());
}

// A LOAD the cast library refuses to send (the connection went before the controller heard of
// it) is no load in flight: the receiver goes on showing what it does, paused as it was, and
// details may be shown again once it plays nothing.
TEST_F(CastControllerTest, ALoadThatCouldNotBeSentLeavesNothingLoading) {
    connect();
    controller->loadMetadata(item(1, 10), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 2; }));
    // Paused at 40 is the state that must survive the failed load; the checks after the resume
    // look for exactly these values.
    network->sendMediaStatus(kDevice, platform::cast::MediaPlayerState::Paused, 40.0);
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 3; }));

    // Suspended on the network, not yet told to the controller: the send fails at once.
    network->suspend(kDevice, 2);
    Completions completions;
    // The error comes through the completion inside this call. The name in its text is
    // "loadMedia", not the LOAD of the wire, and the loading flag and content type are already
    // reset on return.
    controller->loadMetadata(item(2, 0), nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, completions("load"));
    ASSERT_EQ(completions.done.size(), 1u);
    EXPECT_EQ(completions.done.back().second, "Couldn't send message \"loadMedia\" (0) to cast device");
    EXPECT_FALSE(controller->loadingMedia());
    EXPECT_EQ(controller->currentlyLoadingMediaContentType(), 0);

    ASSERT_TRUE(pumpUntil([&] { return controller->connectionSuspended(); }));
    network->resume(kDevice, true);
    ASSERT_TRUE(pumpUntil([&] { return !controller->connectionSuspended(); }));
    // The receiver repeats its status after the resume. Were the controller still loading, it
    // would take this for the new item and not show it as paused at 40.
    network->sendMediaStatus(kDevice, platform::cast::MediaPlayerState::Paused, 40.0);
    ASSERT_TRUE(pumpUntil([&] { return !events->states.empty() && events->states.back()->playerState() == 3; }));
    EXPECT_EQ(controller->playerState(), 3u) << "paused, not buffering an item that never went out";
    EXPECT_DOUBLE_EQ(controller->approximateCurrentTime(), 40);
    network->sendMediaStatus(kDevice, platform::cast::MediaPlayerState::Idle, 0.0, "FINISHED");
    ASSERT_TRUE(pumpUntil([&] { return controller->playerState() == 1; }));
    EXPECT_TRUE(controller->shouldShowMetadataDetails());
    EXPECT_TRUE(events->loadFailures.empty()) << "the caller heard of it through its completion";
}

}  // namespace
}  // namespace vorn::test
