// The last play queue kept across launches, against a fake media server on loopback and a real
// local player: the keys it writes, the restore at creation for the account it was saved under,
// the retries on the manual clock and where they stop, and what a missing queue does.

#include "kit/playback/coordination/VNKLastPlayingStateController.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/playback/system/VNKPlayerBackgroundTaskManager.h"
#include "kit/servermanager/VNKServerManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/coordination/PlayerStateTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Value;

// One-entry answer for queue 12: the container selects item 45, which is the id of its single
// Video entry. Some tests derive other queues from this text by find and replace with fixed
// lengths, so the spelling and spacing of the attributes matter.
const std::string kQueue = R"(<MediaContainer size="1" playQueueID="12" playQueueSelectedItemID="45" playQueueSelectedItemOffset="0" )"
                           R"(playQueueVersion="1" playQueueShuffled="0" playQueueTotalCount="1" playQueueSourceURI="library://x/item/5">)"
                           R"(<Video ratingKey="5" key="/library/metadata/5" type="movie" title="Film" playQueueItemID="45"/>)"
                           R"(</MediaContainer>)";

// The keys that saved() looks at. The content provider key is among them, so a value stored there
// by mistake would show up as an extra entry in a comparison.
const std::vector<std::string> kKeys = {VNKLastPlayingDeviceIdentifierKey,    VNKLastPlayingContentProviderIdentifierKey,
                                        VNKLastPlayingPlayQueueIdentifierKey, VNKLastPlayingPlayQueueContentTypeKey,
                                        VNKLastPlayingPlayQueueRepeatModeKey, VNKLastPlayingAccountIdentifierKey};

struct RestoreQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

// Collects the reported content types in order, so a test can tell no report, one report and a
// repeated report apart and see which type was named.
struct RecordingDelegate : VNKLastPlayingStateControllerDelegate {
    void lastPlayingStateControllerDidRestorePlayQueueWithContentType(int64_t contentType) override { restored.push_back(contentType); }
    std::vector<int64_t> restored;
};

// A test scripts the server's answers, creates `list`, leaves a saved state with writeState() and
// calls make(), which brings the server online and creates the controller. The first restore
// attempt begins during creation, so the settings and `account` must be in place before it.
// Answers arrive through the main loop, hence pumpUntil(); retries wait on the manual clock, hence
// step(). The constructor leaves `list` null, so a test has to assign it before it builds a
// controller.
class LastPlayingStateTest : public ContentTest {
protected:
    LastPlayingStateTest() {
        media.script("/playQueues/12", {200, kQueue});
        // The repeat mode the restore sets answers the queue as well.
        media.scriptDefault({200, kQueue});
        manager = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
        // The identifier "server-1" has to match the device identifier that writeState() saves,
        // since that is how the saved state names the queue's server.
        manager->addConnectionDescriptorForDeviceWithDescriptor(
            vornDescriptor("127.0.0.1", media.port(), media.secure()),
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        device = std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier("server-1"));
        RestoreQueues queues;
        localPlayer = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                             vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
        // Recording engines stand in for real ones: a restore should only prepare the queue, and a
        // call that starts playback would show in their `calls`.
        localPlayer->setPlaybackEnginesFromArray({audio, video, image});
        // Local and active player are the same object, so what a test plays as the user runs on
        // the very player that a restore would fill.
        players->local = players->active = localPlayer;
    }
    // This body runs before the members are destroyed. The controller goes first, then blocks
    // still waiting on the main loop are dropped so that none runs against a destroyed fixture,
    // and the empty synchronous block holds the destructor until the save scheduler has got to it.
    ~LastPlayingStateTest() override {
        controller.reset();
        platform::dispatch::RunLoop::main().discardPending();
        manager->saveScheduler()->scheduleSync([] {});
    }

    // Writes the state as an earlier launch would have left it. The `false` picks the same global
    // store that saved() reads. Content type and repeat mode go in as numbers, the identifiers as
    // text.
    void writeState(const std::string& queueID, int64_t contentType, int64_t repeat, std::optional<int64_t> savedAccount) {
        settings->setObjectForKey(Value(std::string("server-1")), VNKLastPlayingDeviceIdentifierKey, false);
        settings->setObjectForKey(Value(queueID), VNKLastPlayingPlayQueueIdentifierKey, false);
        settings->setObjectForKey(Value(contentType), VNKLastPlayingPlayQueueContentTypeKey, false);
        settings->setObjectForKey(Value(repeat), VNKLastPlayingPlayQueueRepeatModeKey, false);
        // A missing account is written as an empty value instead of being skipped, so that a 7
        // from an earlier case is replaced; saved() then leaves the key out.
        settings->setObjectForKey(savedAccount ? Value(*savedAccount) : Value(), VNKLastPlayingAccountIdentifierKey, false);
    }
    // Connects first, so that the restore can start while the controller is being created. Tests
    // about a server that is still offline at launch call the initializer themselves. The delegate
    // is set only afterwards, which is early enough because the queue's answer needs the main loop
    // to run again.
    std::shared_ptr<VNKLastPlayingStateController> make() {
        connectServer();
        auto made = VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
            settings, players, list, manager, nullptr, [this] { return account; });
        made->setDelegate(delegate);
        return made;
    }
    // Activates the device only once per test, because tests that loop over cases call make()
    // repeatedly for the same device.
    void connectServer() {
        if (!activated) {
            EXPECT_FALSE(activate(device));
            // The device's state follows its connection a tenth of a second later.
            EXPECT_TRUE(pumpUntil([&] {
                // The manual clock stands still while the loop is pumped, so each poll moves it on
                // by the tenth of a second that the state change waits for.
                clock->advance(0.1);
                return device->state() == VNKDeviceState::Online;
            }));
        }
        activated = true;
    }
    // Loads of the queue (the restore's repeat change goes to the same path with another method).
    size_t loads(const std::string& queueID = "12") const {
        size_t n = 0;
        for (const auto& request : requestsFor("/playQueues/" + queueID)) n += request.method == "GET";
        return n;
    }
    // Reads the stored values as text and leaves out empty ones, so an empty map means that
    // nothing is kept. A number 7 and the text "7" look the same here; the kind has to be checked
    // on the raw value.
    std::map<std::string, std::string> saved() const {
        std::map<std::string, std::string> out;
        for (const auto& key : kKeys)
            if (auto value = settings->objectForKey(key, false)) out[key] = value.description();
        return out;
    }
    // Fires the timers that are due and then drains the main loop. It does not wait for an answer
    // from the loopback server, so a check on a load's result needs pumpUntil() afterwards.
    void step(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }
    // Tells whether a restore is still pending: the controller holds this task while it waits for
    // the server, while a load is out and between two retries.
    static bool holdsTask() {
        auto names = platform::foundation::BackgroundTasks::activeNames();
        return std::find(names.begin(), names.end(), VNKPlayerBackgroundTaskName) != names.end();
    }

    // Members are built in this order, so the manual clock is installed before the settings,
    // engines and players exist and stays until they are gone. What the constructor body builds
    // runs on manual time too.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<platform::foundation::Application> application = platform::foundation::Application::resetSharedApplication();
    std::shared_ptr<TestStorageControllerProvider> provider = std::make_shared<TestStorageControllerProvider>(factory, center);
    std::shared_ptr<VNKAppSettings> settings = VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    std::shared_ptr<VNKServerManager> manager;
    std::shared_ptr<VNKServerListController> list;
    std::shared_ptr<VNKServerDevice> device;
    std::shared_ptr<RecordingEngine> audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    std::shared_ptr<RecordingEngine> video = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<RecordingEngine> image = vn::make<RecordingEngine>(VNKContentTypeImage);
    std::shared_ptr<VNKLocalPlayer> localPlayer;
    std::shared_ptr<ScriptedPlayers> players = vn::make<ScriptedPlayers>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // The controllers get a lambda that reads this field when it is called, so a test changes who
    // is signed in by assigning it. An empty value means signed out.
    std::optional<int64_t> account = 7;
    bool activated = false;
    std::shared_ptr<VNKLastPlayingStateController> controller;
    LogCapture log;
};

// Follows one state through a restore, a save and a removal. It starts with repeat mode 1 and is
// saved with 2, so a 2 in the settings can come only from that save.
TEST_F(LastPlayingStateTest, ARestoredQueueIsSavedAgainUnderTheFiveGlobalKeysAndTheAccount) {
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 1, 7);
    controller = make();
    EXPECT_FALSE(list->shouldActivateServers()) << "the controller only listens";
    ASSERT_TRUE(pumpUntil([&] { return !delegate->restored.empty(); }));
    EXPECT_EQ(delegate->restored, std::vector<int64_t>{VNKContentTypeVideo});
    EXPECT_EQ(log.count("Play queue restored successfully"), 1u);
    EXPECT_FALSE(holdsTask()) << "the background task ends with the restore";
    auto queue = localPlayer->playQueueWithContentType(VNKContentTypeVideo);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->iden(), "12");
    EXPECT_TRUE(video->calls.empty()) << "prepared, not played";

    // Saved again with another repeat mode: the identifiers as texts, the numbers as numbers, the
    // account with them, all in the global store.
    queue->setRepeatNotifyingServer(2, false);
    controller->savePlayQueue(queue);
    // Five of the six keys in kKeys: the content provider key must be absent, and comparing whole
    // maps checks that as well.
    const std::map<std::string, std::string> expected = {{VNKLastPlayingDeviceIdentifierKey, "server-1"},
                                                         {VNKLastPlayingPlayQueueIdentifierKey, "12"},
                                                         {VNKLastPlayingPlayQueueContentTypeKey, "1"},
                                                         {VNKLastPlayingPlayQueueRepeatModeKey, "2"},
                                                         {VNKLastPlayingAccountIdentifierKey, "7"}};
    EXPECT_EQ(saved(), expected);
    // saved() has turned the value into text, so only the raw value shows that a number was
    // stored.
    EXPECT_TRUE(settings->objectForKey(VNKLastPlayingPlayQueueContentTypeKey, false).isNumber());

    // A photo queue is never saved; forgetting another type keeps the state, forgetting its own
    // type clears every key.
    controller->savePlayQueue(localPlayer->playQueueWithContentType(VNKContentTypeImage));
    EXPECT_EQ(saved(), expected);
    controller->removeLastPlayingStateWithContentType(VNKContentTypeAudio);
    EXPECT_EQ(saved(), expected);
    controller->removeLastPlayingStateWithContentType(VNKContentTypeVideo);
    EXPECT_TRUE(saved().empty());
    EXPECT_FALSE(controller->hasLastPlayingState());

    // Later server-list updates restore nothing more.
    writeState("12", VNKContentTypeVideo, 1, 7);
    // Reads the state just written into the controller, so it has something to restore again. The
    // update below must still start no load, because this controller has already done its restore.
    controller->loadLastPlayingState();
    // The first restore has loaded the queue already, so the check compares with this count and
    // not with zero.
    const size_t before = loads();
    controller->serverListControllerDidUpdateServers(*list);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(loads(), before);
}

// Creation and a later server-list update are both chances to restore, and each case goes through
// both. A mismatch has to stop both, whether the saved account or the current one is missing,
// without deleting the state.
TEST_F(LastPlayingStateTest, AQueueGoesBackOnlyToTheAccountItWasSavedUnder) {
    list = vn::make<VNKServerListController>(manager);
    struct Case {
        const char* name;
        std::optional<int64_t> saved, current;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"another account is signed in", 7, 8, false},
        {"nobody is signed in", 7, std::nullopt, false},
        {"saved signed out, now signed in", std::nullopt, 7, false},
        {"the same account", 7, 7, true},
    };
    // The server's record of requests runs on through the cases, so this total does too: it stays
    // 0 for the three mismatches and becomes 1 for the matching account.
    size_t expectedLoads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeState("12", VNKContentTypeAudio, 0, c.saved);
        // Has to be set before make(), because the restore attempt during creation already asks
        // for the account.
        account = c.current;
        delegate->restored.clear();
        controller = make();
        // For the matching account this update comes while the load is still out and must not
        // start a second one.
        controller->serverListControllerDidUpdateServers(*list);
        if (c.restored) {
            ++expectedLoads;
            ASSERT_TRUE(pumpUntil([&] { return !delegate->restored.empty(); }));
        }
        platform::dispatch::RunLoop::main().drain();
        EXPECT_EQ(loads(), expectedLoads);
        EXPECT_EQ(saved().count(VNKLastPlayingPlayQueueIdentifierKey), 1u) << "kept for its own account";
    }
}

// Each failure is followed by ten seconds of virtual time. After failure 1 the count of loads is
// still 1 at 9.9 seconds, and the last 0.1 lets load 2 go out. Once six failures are counted the
// same step starts nothing, so the total stays 6.
TEST_F(LastPlayingStateTest, FailedLoadsRetryEveryTenSecondsAndStopAfterSixWithTheStateKept) {
    media.script("/playQueues/12", {500, "broken", "text/plain"});
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 0, 7);
    controller = make();
    for (size_t attempt = 1; attempt <= 6; ++attempt) {
        SCOPED_TRACE(attempt);
        // Waits for the counted failure and not just for the request: the ten seconds belong to a
        // failure that has been handled, and time stepped while the answer is still out would not
        // count towards them.
        ASSERT_TRUE(pumpUntil([&] { return controller->failedRestorationCount() == int(attempt); }));
        EXPECT_EQ(loads(), attempt);
        // Nothing before the ten seconds are up, not even on a server-list update.
        controller->serverListControllerDidUpdateServers(*list);
        step(9.9);
        EXPECT_EQ(loads(), attempt);
        step(0.1);
    }
    // Six more intervals without a load show that the retries have ended, and the update after
    // them shows that it cannot start them again.
    step(60);
    controller->serverListControllerDidUpdateServers(*list);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(loads(), 6u);
    EXPECT_EQ(saved().at(VNKLastPlayingPlayQueueIdentifierKey), "12") << "kept for the next launch";
    // Once it has given up, the controller lets go of the task, although the saved state stays.
    EXPECT_FALSE(holdsTask());
    EXPECT_TRUE(delegate->restored.empty());
}

// A 404 is final, unlike a 500: the state is cleared after the first load and the task ends
// without a retry.
TEST_F(LastPlayingStateTest, AQueueTheServerNoLongerHasIsForgottenAndNotAskedForAgain) {
    media.script("/playQueues/99", {404, "", "text/plain"});
    list = vn::make<VNKServerListController>(manager);
    writeState("99", VNKContentTypeAudio, 1, 7);
    controller = make();
    ASSERT_TRUE(pumpUntil([&] { return saved().empty(); }));
    EXPECT_EQ(log.count("Play queue not found. Play Queue estoration failed."), 1u);
    EXPECT_FALSE(holdsTask());
    // Long enough for three retries at ten seconds each.
    step(30);
    EXPECT_EQ(loads("99"), 1u);
    EXPECT_TRUE(delegate->restored.empty());
}

// The user starts other playback while the restore is still out: what is saved by then belongs
// to that playback, whatever the server answers for the old queue.
TEST_F(LastPlayingStateTest, AQueueSavedWhileARestoreRunsOutlivesItsAnswer) {
    media.script("/playQueues/99", {404, "", "text/plain"});
    list = vn::make<VNKServerListController>(manager);
    struct Case {
        const char* name;
        std::string restoring;
        bool found;
    };
    // The two ways the old load can end. A 404 would normally clear the settings and a found queue
    // is reported to the delegate; neither may touch the state that names queue 34 by then.
    const std::vector<Case> cases = {{"the old queue is gone", "99", false}, {"the old queue is prepared", "12", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->restored.clear();
        // Log lines of earlier cases stay counted, so the wait below looks for a rise above this
        // number.
        const size_t notFound = log.count("Play queue not found. Play Queue estoration failed.");
        writeState(c.restoring, VNKContentTypeAudio, 0, 7);
        controller = make();
        // Stands for the save made by the other playback, with its own queue, type and repeat
        // mode. loadLastPlayingState() then makes the controller hold that state while its load of
        // the old queue is still out.
        writeState("34", VNKContentTypeVideo, 2, 7);
        controller->loadLastPlayingState();
        ASSERT_TRUE(pumpUntil([&] {
            return c.found ? !delegate->restored.empty() : log.count("Play queue not found. Play Queue estoration failed.") > notFound;
        }));
        platform::dispatch::RunLoop::main().drain();
        // On a missing key the brackets yield an empty text, so a lost state fails this comparison
        // instead of throwing as at() would.
        EXPECT_EQ(saved()[VNKLastPlayingPlayQueueIdentifierKey], "34");
        EXPECT_EQ(saved()[VNKLastPlayingPlayQueueContentTypeKey], "1");
        EXPECT_TRUE(controller->hasLastPlayingState());
        // The delegate must hear audio, the type of the queue that was loaded, although the
        // controller's saved state says video by now.
        const std::vector<int64_t> reported = c.found ? std::vector<int64_t>{VNKContentTypeAudio} : std::vector<int64_t>{};
        EXPECT_EQ(delegate->restored, reported) << "the queue that was prepared";
        EXPECT_FALSE(holdsTask());
    }
}

// The user plays something of the same type while the restore's load is still out: the restore is
// over, its background task ends, and nothing later puts the old queue back over the user's.
TEST_F(LastPlayingStateTest, ARestoreThatTheUsersOwnPlayReplacesEndsItsTaskAndIsNotRetried) {
    // The last argument delays the answer, so the restore is still loading when the user's play
    // begins. The two asserts before that play depend on it.
    media.script("/playQueues/12", ScriptedAnswer(200, kQueue, "text/xml", {}, 0.5));
    std::string other = kQueue;
    // 16 is the length of playQueueID="12" with its quotes, so just the queue's id changes; the
    // entry and the selected item stay as they are.
    other.replace(other.find("playQueueID=\"12\""), 16, "playQueueID=\"34\"");
    media.script("/playQueues/34", {200, other});
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 0, 7);
    controller = make();
    ASSERT_TRUE(localPlayer->isLoadingContentWithType(VNKContentTypeVideo));
    ASSERT_TRUE(holdsTask());

    int played = 0;
    localPlayer->playWithRequestCompletionHandler(
        vn::make<VNKRestorePlayQueuePlayRequest>(device->defaultContentSource(), VNKContentTypeVideo, std::string("34"), nullptr),
        [&](const std::shared_ptr<VNKNetworkTask>&, const platform::ErrorPtr&) { ++played; });
    // No virtual time is stepped here: the task has to end because the restore was replaced, not
    // because a retry came due.
    ASSERT_TRUE(pumpUntil([&] { return played == 1 && !holdsTask(); })) << "the background task is still held";
    auto queue = localPlayer->playQueueWithContentType(VNKContentTypeVideo);
    EXPECT_EQ(queue->iden(), "34");

    // Ten seconds is the retry interval. If the replaced load had been taken for a failed one, a
    // second "Restoring play queue" would be logged now.
    step(10);
    controller->serverListControllerDidUpdateServers(*list);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(log.count("Restoring play queue"), 1u) << "restored again over the user's play";
    EXPECT_FALSE(localPlayer->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(queue->iden(), "34");
    EXPECT_TRUE(delegate->restored.empty());
}

TEST_F(LastPlayingStateTest, WithNothingSavedNoBackgroundTaskIsKept) {
    list = vn::make<VNKServerListController>(manager);
    controller = make();
    EXPECT_FALSE(controller->hasLastPlayingState());
    EXPECT_FALSE(holdsTask());
    // Checks the controller's own record as well as the list of active tasks: with nothing to
    // restore, neither may show a task.
    EXPECT_EQ(controller->backgroundTaskIdentifier(), platform::foundation::BackgroundTaskInvalid);
}

TEST_F(LastPlayingStateTest, AfterCancelNoUpdateStartsARestore) {
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 0, 7);
    // The server is not connected yet: the first attempt waits for an update.
    controller = VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
        settings, players, list, manager, nullptr, [this] { return account; });
    // The attempt during creation found the server offline and keeps the task while it waits.
    EXPECT_TRUE(holdsTask());
    controller->cancel();
    EXPECT_FALSE(holdsTask());
    // With the server online, the account matching and an update sent, the conditions for a
    // restore are met; only the earlier cancel() holds it back.
    connectServer();
    controller->serverListControllerDidUpdateServers(*list);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(loads(), 0u);
}

// The saved queue's server comes back only after the user started something of their own in this
// launch: what plays by then is the user's choice, and the old queue is not put back over it.
struct UsersOwnPlayback {
    // Becomes part of the test's name through the generator below, and gtest accepts only letters,
    // digits and underscores there.
    const char* name;
    int64_t contentType;
    std::optional<VNKPlayerState> state;  // none: the user's queue is still loading
};

// LastPlayingStateTest already brings gtest's Test base, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class LastPlayingAfterUsersPlayTest : public LastPlayingStateTest, public ::testing::WithParamInterface<UsersOwnPlayback> {};

TEST_P(LastPlayingAfterUsersPlayTest, TheSavedQueueIsNotPutBackOverIt) {
    const auto& c = GetParam();
    std::string users = kQueue;
    users.replace(users.find("playQueueID=\"12\""), 16, "playQueueID=\"34\"");
    // The music case needs a track as its entry. The replaced span runs from "<Video" through the
    // first "/>", and the new entry keeps id 45 because the container still selects that item.
    if (c.contentType == VNKContentTypeAudio)
        users.replace(users.find("<Video"), users.find("/>") + 2 - users.find("<Video"),
                      R"(<Track ratingKey="6" key="/library/metadata/6" type="track" title="Song" playQueueItemID="45"/>)");
    // Without a state the answer is delayed, which keeps queue 34 loading until after the first
    // server-list update.
    media.script("/playQueues/34", c.state ? ScriptedAnswer(200, users) : ScriptedAnswer(200, users, "text/xml", {}, 0.5));
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 0, 7);
    // The server is not connected at launch: nothing is restored yet.
    controller = VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
        settings, players, list, manager, nullptr, [this] { return account; });
    controller->setDelegate(delegate);
    ASSERT_TRUE(holdsTask());
    connectServer();

    int played = 0;
    localPlayer->playWithRequestCompletionHandler(
        vn::make<VNKRestorePlayQueuePlayRequest>(device->defaultContentSource(), c.contentType, std::string("34"), nullptr),
        [&](const std::shared_ptr<VNKNetworkTask>&, const platform::ErrorPtr&) { ++played; });
    if (c.state) {
        // Queue 34 has to be in place before the engine's state is set and passed on to the
        // player, so the play's completion is awaited first.
        ASSERT_TRUE(pumpUntil([&] { return played == 1; }));
        (c.contentType == VNKContentTypeAudio ? audio : video)->setEngineState(*c.state);
        localPlayer->stateDidChangeWithContentType(c.contentType);
    } else {
        ASSERT_TRUE(localPlayer->isLoadingContentWithType(c.contentType));
    }

    controller->serverListControllerDidUpdateServers(*list);
    // Already true in the playing and paused cases. In the loading case the answer arrives here,
    // after the first update has been handled.
    ASSERT_TRUE(pumpUntil([&] { return played == 1; }));
    step(10);
    controller->serverListControllerDidUpdateServers(*list);
    platform::dispatch::RunLoop::main().drain();
    // Counting the log line as well as the loads catches an attempt that began but sent no
    // request.
    EXPECT_EQ(log.count("Restoring play queue"), 0u);
    EXPECT_EQ(loads("12"), 0u);
    EXPECT_EQ(localPlayer->playQueueWithContentType(c.contentType)->iden(), "34");
    EXPECT_TRUE(delegate->restored.empty());
    EXPECT_FALSE(holdsTask()) << "nothing is left to restore in this launch";
}

// Three cases use the saved queue's own type, video, at different stages; the music case shows
// that playback of another type holds the restore back as well.
INSTANTIATE_TEST_SUITE_P(Playback, LastPlayingAfterUsersPlayTest,
                         ::testing::Values(UsersOwnPlayback{"FilmPlaying", VNKContentTypeVideo, VNKPlayerState::Playing},
                                           UsersOwnPlayback{"FilmPaused", VNKContentTypeVideo, VNKPlayerState::Paused},
                                           UsersOwnPlayback{"FilmLoading", VNKContentTypeVideo, std::nullopt},
                                           UsersOwnPlayback{"MusicPlaying", VNKContentTypeAudio, VNKPlayerState::Playing}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server still has the queue but names no entry of it as the one playing (the last entry,
// playing, was removed): nothing is prepared, so the restore is no success and is tried again.
TEST_F(LastPlayingStateTest, AQueueWithoutAnEntryToPlayIsNotReportedRestored) {
    std::string nothingSelected = kQueue;
    // 29 characters are the attribute playQueueSelectedItemID="45" and the space after it. The
    // entry itself stays, so the queue is not empty; it just selects nothing.
    nothingSelected.erase(nothingSelected.find("playQueueSelectedItemID=\"45\" "), 29);
    media.script("/playQueues/12", {200, nothingSelected});
    // Requests without a script of their own get the same text, so no other answer brings a
    // selection back.
    media.scriptDefault({200, nothingSelected});
    list = vn::make<VNKServerListController>(manager);
    writeState("12", VNKContentTypeVideo, 0, 7);
    controller = make();
    // Stops on either outcome, so a wrongly reported restore fails the next check instead of
    // running into the time limit.
    ASSERT_TRUE(pumpUntil([&] { return controller->failedRestorationCount() == 1 || !delegate->restored.empty(); }));
    EXPECT_TRUE(delegate->restored.empty());
    EXPECT_EQ(log.count("Play queue restored successfully"), 0u);
    EXPECT_EQ(log.count("Couldn't prepare to play restored play queue"), 1u);
    EXPECT_TRUE(holdsTask()) << "held for the next attempt";
    // The second failure after ten seconds shows that this case is retried like a failed load. The
    // state is kept as well, where a 404 would clear it.
    step(10);
    EXPECT_TRUE(pumpUntil([&] { return controller->failedRestorationCount() == 2; }));
    EXPECT_EQ(saved().at(VNKLastPlayingPlayQueueIdentifierKey), "12");
}

}  // namespace
}  // namespace vorn::test
