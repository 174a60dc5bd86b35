#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/playback/manager/VNKPlayerResource.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/storage/VNKStorageController.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::test {
namespace {

class SwitchPlayer : public VNKPlayer {
public:
    VN_CLASS(SwitchPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    static std::shared_ptr<SwitchPlayer> make(const std::string& id, bool local) {
        auto player = std::make_shared<SwitchPlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>(id, id, VNKDeviceKind::Player, VNKDeviceType::Standard), nullptr,
            plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        player->local = local;
        return player;
    }
    bool isLocalPlayer() const override { return local; }
    void playWithRequestCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, PlayCompletion completion) override {
        requests.push_back(request);
        if (completion) completion(nullptr, nullptr);
    }
    void stopWithContentTypeReasonCompletionHandler(int64_t type, VNKPlaybackStopReason reason, Completion) override {
        stops.push_back(std::to_string(type) + " " + std::to_string(int64_t(reason)));
    }
    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto it = states.find(type);
        return it == states.end() ? VNKPlayerState::Stopped : it->second;
    }
    std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t) const override { return nullptr; }
    void completedVASTAdPlaybackForContentType(const platform::foundation::Array& ads, int64_t type) override {
        completedAds.emplace_back(ads.size(), type);
    }
    bool local = false;
    std::vector<std::pair<size_t, int64_t>> completedAds;
    std::vector<std::shared_ptr<VNKPlayRequest>> requests;
    std::vector<std::string> stops;
    std::map<int64_t, VNKPlayerState> states;
};

struct Coordinator : VNKPlayerManagerDelegate {
    bool takesQuestion = true;
    int questions = 0;
    int adWaits = 0;
    void playerManagerPlayerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayerManager&, VNKPlayer&, int64_t,
                                                                       const platform::foundation::Array&) override {
        ++adWaits;
    }
    DecisionBlock decision;
    std::vector<std::pair<std::string, bool>> changes;
    bool playerManagerShouldContinuePlaybackFromPlayerInPlayerChangeReasonWithDecisionBlock(VNKPlayerManager&,
                                                                                            const std::shared_ptr<VNKPlayer>&,
                                                                                            const std::shared_ptr<VNKPlayer>&,
                                                                                            VNKDeviceSelectionReason,
                                                                                            DecisionBlock block) override {
        ++questions;
        decision = std::move(block);
        return takesQuestion;
    }
    void playerManagerDidChangeActivePlayerWillContinuePlayback(VNKPlayerManager&, const std::shared_ptr<VNKPlayer>& player,
                                                                bool cont) override {
        changes.emplace_back(player ? player->deviceIdentifier().value_or("") : "", cont);
    }
};

class PlayerManagerTest : public StorageTest {
protected:
    PlayerManagerTest() {
        local = SwitchPlayer::make("local", true);
        other = SwitchPlayer::make("other", false);
        auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        manager = vn::make<VNKPlayerManager>("Player", storage, nullptr, nullptr, std::vector<std::shared_ptr<VNKResourceController>>{},
                                             nullptr, local, nullptr, nullptr, nullptr);
        manager->setPlayerManagerDelegate(coordinator);
        EXPECT_TRUE(pumpUntil([&] { return manager->selectedDevice() == local && !manager->isSwitchingPlayer(); }));
        coordinator->changes.clear();
    }
    ~PlayerManagerTest() override {
        manager->scheduler()->scheduleSync([] {});
        // A save still queued would write into the sandbox after it is gone.
        manager->saveScheduler()->scheduleSync([] {});
    }

    // Selects and waits for the selection's completion.
    bool select(const std::shared_ptr<VNKDeviceBase>& device, VNKDeviceSelectionReason reason = VNKDeviceSelectionReason::Picker) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        manager->selectDevice(device, reason, [done] { *done = true; });
        return pumpUntil([done] { return done->load(); });
    }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<SwitchPlayer> local, other;
    std::shared_ptr<Coordinator> coordinator = std::make_shared<Coordinator>();
    std::shared_ptr<VNKPlayerManager> manager;
};

TEST_F(PlayerManagerTest, SwitchingFromAnIdlePlayerAsksNothingAndSelectingTheActiveOneCompletesAtOnce) {
    bool ran = false;
    manager->selectDevice(local, VNKDeviceSelectionReason::Picker, [&] { ran = true; });
    EXPECT_TRUE(ran);  // at once, on the caller's stack
    ASSERT_TRUE(select(other));
    EXPECT_EQ(manager->activePlayer(), other);
    EXPECT_EQ(coordinator->questions, 0);
    ASSERT_EQ(coordinator->changes.size(), 1u);
    EXPECT_EQ(coordinator->changes[0], std::make_pair(std::string("other"), false));
    ASSERT_TRUE(select(nullptr));  // nil means the local player
    EXPECT_EQ(manager->activePlayer(), local);
}

// An item's pre-roll ads wait for whoever shows them; with nobody to show them the player is told
// they have played, on a later turn, so the item starts instead of waiting paused for good. A
// question for the user with nobody to ask it gets the cautious answer.
TEST_F(PlayerManagerTest, WithoutAnAdPlayerOrSomeoneToAskNothingWaitsForAnAnswer) {
    const platform::foundation::Array ads{platform::foundation::Value(std::string("ad-1")),
                                          platform::foundation::Value(std::string("ad-2"))};
    manager->playerContentTypeWillWaitForVASTAdPlaybackForAds(*local, 1, ads);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(coordinator->adWaits, 1);
    EXPECT_TRUE(local->completedAds.empty()) << "the ad player ends the wait";

    manager->setPlayerManagerDelegate(std::weak_ptr<VNKPlayerManagerDelegate>());
    manager->playerContentTypeWillWaitForVASTAdPlaybackForAds(*local, 1, ads);
    EXPECT_TRUE(local->completedAds.empty()) << "not inside the engine's start step";
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(local->completedAds, (std::vector<std::pair<size_t, int64_t>>{{2u, 1}}));

    // Likewise a player's question whether to give up a secure connection is answered "no".
    std::vector<bool> answers;
    manager->playerWantsToDowngradeSecurityForServerWithResponseHandler(*other, nullptr, [&](bool allowed) { answers.push_back(allowed); });
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(PlayerManagerTest, AcceptedSwitchHandsTheVideoQueueOverThenStopsEverythingOnTheOldPlayer) {
    local->states = {{1, VNKPlayerState::Paused}, {2, VNKPlayerState::Playing}};
    bool done = false;
    manager->selectDevice(other, VNKDeviceSelectionReason::Picker, [&] { done = true; });
    ASSERT_EQ(coordinator->questions, 1);
    // A second switch while the first waits is dropped, its completion run at once.
    bool secondDone = false;
    manager->selectDevice(local, VNKDeviceSelectionReason::Picker, [&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(manager->selectedDevice(), local);
    coordinator->decision(true);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    coordinator->decision(false);  // a second answer changes nothing
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->activePlayer(), other);
    ASSERT_EQ(other->requests.size(), 1u);
    auto request = std::dynamic_pointer_cast<VNKPlayerContentPlayRequest>(other->requests[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->contentType(), 1);
    EXPECT_EQ(request->startType(), 1);
    EXPECT_EQ(local->stops, (std::vector<std::string>{"3 5", "1 5", "2 5"}));
    EXPECT_EQ(coordinator->changes, (std::vector<std::pair<std::string, bool>>{{"other", true}}));
}

TEST_F(PlayerManagerTest, DeclinedOrUnansweredSwitchStopsOnlyALocalPreviousPlayer) {
    // Declined away from the local player: it stops all three types.
    local->states = {{2, VNKPlayerState::Buffering}};
    bool done = false;
    manager->selectDevice(other, VNKDeviceSelectionReason::Picker, [&] { done = true; });
    coordinator->decision(false);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(local->stops, (std::vector<std::string>{"3 5", "1 5", "2 5"}));
    EXPECT_TRUE(other->requests.empty());
    // A delegate that does not take the question: decided NO at once, the remote player keeps playing.
    other->states = {{1, VNKPlayerState::Playing}};
    coordinator->takesQuestion = false;
    ASSERT_TRUE(select(local));
    EXPECT_EQ(manager->activePlayer(), local);
    EXPECT_TRUE(other->stops.empty());
    EXPECT_FALSE(manager->isSwitchingPlayer());
}

// A switch the user has not answered yet when the account changes was asked for the account that
// left: the new one still starts on the local player, and the late answer moves nothing.
TEST_F(PlayerManagerTest, AUserChangeWhileASwitchAwaitsItsAnswerStartsOnTheLocalPlayer) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        local->states = {{2, VNKPlayerState::Playing}};
        bool done = false;
        manager->selectDevice(other, VNKDeviceSelectionReason::Picker, [&] { done = true; });
        ASSERT_TRUE(coordinator->decision);
        auto decision = std::exchange(coordinator->decision, nullptr);
        signIn(answer ? 42 : 0);
        // Past the clearing of the leaving user's selection, the local player reads as selected
        // only once it has been chosen again.
        manager->scheduler()->scheduleSync([] {});
        EXPECT_TRUE(pumpUntil([&] { return manager->activePlayer() == local && !manager->isSwitchingPlayer(); }))
            << "active: " << (manager->activePlayer() ? manager->activePlayer()->deviceIdentifier().value_or("") : "none");
        local->stops.clear();
        decision(answer);
        ASSERT_TRUE(drainMainQueue());
        manager->scheduler()->scheduleSync([] {});
        ASSERT_TRUE(drainMainQueue());
        EXPECT_TRUE(done);
        EXPECT_EQ(manager->activePlayer(), local);
        EXPECT_EQ(manager->preferredDeviceIdentifier(), "local");
        EXPECT_TRUE(other->requests.empty());
        EXPECT_TRUE(local->stops.empty());
        // Switches are taken again.
        ASSERT_TRUE(select(local));
        EXPECT_FALSE(manager->isSwitchingPlayer());
    }
}

// The user who leaves has the selection cleared on the manager's queue. With that queue still busy
// when the new user's data is in, the new user still ends on the local player.
TEST_F(PlayerManagerTest, AUserChangeWhileTheManagersQueueIsBusyEndsOnTheLocalPlayer) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    manager->scheduler()->scheduleAsync([gate] {
        std::unique_lock lock(gate->m);
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
    });
    signIn(42);
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    manager->scheduler()->scheduleSync([] {});
    EXPECT_TRUE(pumpUntil([&] { return manager->activePlayer() == local && !manager->isSwitchingPlayer(); }))
        << "active: " << (manager->activePlayer() ? manager->activePlayer()->deviceIdentifier().value_or("") : "none");
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->activePlayer(), local);
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "local");
}

// A player the new user picks while the leaving user's selection is still to be cleared is the
// one selected and the one remembered as preferred: the local player chosen after the clearing
// does not take its place.
TEST_F(PlayerManagerTest, APlayerPickedJustAfterAUserChangeStaysPreferred) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    manager->scheduler()->scheduleAsync([gate] {
        std::unique_lock lock(gate->m);
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
    });
    signIn(42);
    auto done = std::make_shared<std::atomic<bool>>(false);
    manager->selectDevice(other, VNKDeviceSelectionReason::Picker, [done] { *done = true; });
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // The main thread is busy while the queue clears the selection and makes the pick.
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(pumpUntil([done] { return done->load(); }));
    manager->scheduler()->scheduleSync([] {});
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->activePlayer(), other);
    EXPECT_EQ(manager->preferredDeviceIdentifier(), "other");
}

TEST_F(PlayerManagerTest, LosingTheActiveRemotePlayerFallsBackToTheLocalOne) {
    ASSERT_TRUE(select(other));
    auto bystander = SwitchPlayer::make("bystander", false);
    manager->remotePlayerDidDisconnectWithError(*bystander, nullptr);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->activePlayer(), other);
    coordinator->changes.clear();
    manager->remotePlayerDidFailToConnectWithError(*other, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return manager->activePlayer() == local && !manager->isSwitchingPlayer(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(coordinator->changes, (std::vector<std::pair<std::string, bool>>{{"local", false}}));
}

// A followed player's timeline names the server of what it plays; a port that can be none is
// refused before any server is looked up or made for it, as a controller's is.
TEST_F(PlayerManagerTest, AFollowedPlayersServerIsLookedUpOnlyAtAPort) {
    struct Provider : VNKRemoteControlServerProvider {
        std::vector<int64_t> ports;
        void serverWithIdentifierAddressPortProtocolTokenCompletionHandler(const std::string&, const std::string&, int64_t port,
                                                                           const std::string&, const std::optional<std::string>&,
                                                                           ServerCompletion completion) override {
            ports.push_back(port);
            completion(nullptr);
        }
    };
    auto provider = std::make_shared<Provider>();
    auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    auto players = vn::make<VNKPlayerManager>("Player", storage, provider, nullptr, std::vector<std::shared_ptr<VNKResourceController>>{},
                                              nullptr, SwitchPlayer::make("home", true), nullptr, nullptr, nullptr);
    for (int64_t port :
         {int64_t(0), int64_t(-1), int64_t(65536), std::numeric_limits<int64_t>::max(), int64_t(1), int64_t(32400), int64_t(65535)}) {
        VNKRemoteTimeline timeline;
        timeline.machineIdentifier = "media";
        timeline.address = "127.0.0.1";
        timeline.protocol = "http";
        timeline.port = port;
        int answers = 0;
        players->remotePlayerServerForTimelineCompletionHandler(*other, timeline, [&](const std::shared_ptr<VNKServer>& server) {
            ++answers;
            EXPECT_FALSE(server);
        });
        EXPECT_EQ(answers, 1) << port;
    }
    EXPECT_EQ(provider->ports, (std::vector<int64_t>{1, 32400, 65535}));
    players->scheduler()->scheduleSync([] {});
    players->saveScheduler()->scheduleSync([] {});
}

TEST(PlayerResourceTest, CapabilitiesReadAndWriteAsNamesInBitOrder) {
    struct Case {
        const char* text;
        uint64_t bits;
    };
    for (const auto& c : {Case{"timeline,playback,playqueues", 22}, Case{"timeline,teleport,navigation", 17}, Case{"", 0}}) {
        auto element =
            platform::foundation::XMLElement::elementWithXMLString(std::string("<Player protocolCapabilities=\"") + c.text + "\"/>");
        auto resource = VNKModel::createWithXMLElement<VNKPlayerResource>(element);
        ASSERT_TRUE(resource);
        EXPECT_EQ(resource->protocolCapabilities, c.bits) << c.text;
    }
    auto resource = vn::make<VNKPlayerResource>();
    resource->protocolCapabilities = 31;
    resource->protocol = "vorn";
    auto written = resource->XMLElement();
    EXPECT_EQ(written.name(), "Player");
    EXPECT_EQ(written.attributeForName("protocolCapabilities"), "navigation,playback,playqueues,mirror,timeline");
}

}  // namespace
}  // namespace vorn::test
